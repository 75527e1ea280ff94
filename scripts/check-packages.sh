#!/bin/sh
# Installs the built packages on this machine (root), checks them as a user
# and a measurement programmer would, and removes them again, also on failure.
#   scripts/package.sh && scripts/check-packages.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TOLVANE_PACKAGE_DIR:-$root/build-package}/packages
sim=/usr/lib/tolvane/sim
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

remove() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge \
    tolvane tolvane-sim libzsdk1 libzsdk-dev >/dev/null
  echo "check-packages: packages removed"
}
trap remove EXIT
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$dir"/*.deb

echo "== tolvane-cli --version"
tolvane-cli --version
echo "== tolvane-cli discover, on the installed simulator"
LD_LIBRARY_PATH=$sim tolvane-cli discover
echo "== without the simulator: the missing-library line"
if tolvane-cli discover; then echo "check-packages: found a sensor library by accident" >&2; exit 1; fi
echo "== desktop files"
appstreamcli validate --no-net /usr/share/metainfo/org.example.tolvane.metainfo.xml
desktop-file-validate /usr/share/applications/org.example.tolvane.desktop
echo "== manual pages"
for page in tolvane tolvane-cli tolvane-sim-demo; do
  MANWIDTH=80 man -w "$page" >/dev/null && man "$page" | head -n 3
done
echo "== consumers of the installed zsdk"
"$root/packaging/consumers/check-consumers.sh" /usr "$sim"
echo "check-packages: passed"
