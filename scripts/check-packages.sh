#!/bin/sh
# Installs the built packages on this machine (root), checks them as a user
# and a measurement programmer would, and removes them again, also on failure.
#   scripts/package.sh && scripts/check-packages.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TOLVANE_PACKAGE_DIR:-$root/build-package}/packages
sim=/usr/lib/tolvane/sim
# The shared binding's package, named by its ABI version (libzsdk2).
runtime=$(for deb in "$dir"/libzsdk[0-9]*.deb; do dpkg-deb -f "$deb" Package; done)
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

remove() {
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q --purge \
    tolvane tolvane-sim python3-zsdk libzsdk-dev "$runtime" >/dev/null
  echo "check-packages: packages removed"
}
trap remove EXIT
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$dir"/*.deb

echo "== tolvane-cli --version"
tolvane-cli --version
echo "== tolvane-cli discover, on the installed simulator"
LD_LIBRARY_PATH=$sim tolvane-cli discover
echo "== tolvane-cli on the installed simulator's 200-sensor example, a dry run"
examples=/usr/share/doc/tolvane-sim/examples
planned=$(LD_LIBRARY_PATH=$sim QUARN_SIM_SCENARIO=$examples/fleet-200.json \
  tolvane-cli update "$examples/demo-g2-2.5.0.bin" --all --dry-run --json | grep -c '"reason": "would be updated"' || true)
[ "$planned" -eq 199 ] || { echo "check-packages: the fleet-200 example plans $planned updates, not 199" >&2; exit 1; }
echo "== the installed JSON schemas, against the same dry run's document"
schemas=/usr/share/tolvane/schemas
for doc in discover runs history inventory report policy-check error; do
  [ -f "$schemas/$doc.schema.json" ] || { echo "check-packages: no $schemas/$doc.schema.json" >&2; exit 1; }
done
LD_LIBRARY_PATH=$sim QUARN_SIM_SCENARIO=$examples/fleet-200.json \
  tolvane-cli update "$examples/demo-g2-2.5.0.bin" --all --dry-run --json |
  /usr/bin/python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(sys.stdin))' "$schemas/report.schema.json"
echo "== without the simulator: the missing-library line"
if tolvane-cli discover; then echo "check-packages: found a sensor library by accident" >&2; exit 1; fi
echo "== desktop files"
appstreamcli validate --no-net /usr/share/metainfo/org.example.tolvane.metainfo.xml
desktop-file-validate /usr/share/applications/org.example.tolvane.desktop
echo "== manual pages"
for page in tolvane tolvane-cli tolvane-sim-demo; do
  MANWIDTH=80 man -w "$page" >/dev/null && man "$page" | head -n 3
done
echo "== installed headers: public operations only"
"$root/packaging/check-private-members.sh" /usr/include/zsdk
echo "== the Python module, on the installed simulator"
# Debian's interpreter, the one python3-zsdk is for.
found=$(LD_LIBRARY_PATH=$sim /usr/bin/python3 -c "import zsdk; print(zsdk.discover())")
printf '%s\n' "$found"
case $found in
  *"<zsdk.Sensor zq-305-0001>"*) ;;
  *) echo "check-packages: the Python module found no sensor" >&2; exit 1 ;;
esac
LD_LIBRARY_PATH=$sim /usr/bin/python3 /usr/share/doc/python3-zsdk/examples/grab_profiles.py 1
echo "== consumers of the installed zsdk"
"$root/packaging/consumers/check-consumers.sh" /usr "$sim"
echo "check-packages: passed"
