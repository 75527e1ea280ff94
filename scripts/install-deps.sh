#!/bin/sh
# Installs every system package the project needs to build, run and test.
# Idempotent: packages already present are left alone. Runs as root or via sudo.
#   scripts/install-deps.sh [package...]   also installs the packages named
#                                           (scripts/package.sh adds its own)
set -eu

PACKAGES="
  build-essential cmake ninja-build ccache pkg-config git
  libwxgtk3.2-dev libgtk-3-dev
  nlohmann-json3-dev libcli11-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev googletest
  libbenchmark-dev
  xvfb xauth x11-apps imagemagick
  clang libclang-rt-14-dev
  librsvg2-bin
  tango-icon-theme
  fonts-dejavu-core
  scdoc man-db bash-completion
  appstream desktop-file-utils
  dpkg-dev file
  python3-dev pybind11-dev python3-numpy python3-pytest python3-mypy python3-jsonschema
  abigail-tools
"
PACKAGES="$PACKAGES $*"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
