#!/bin/sh
# Builds the Debian packages tolvane, libzsdkN, libzsdk-dev, tolvane-sim and python3-zsdk
# (Release, with Debian's build flags, in build-package/), then runs lintian
# on them. The .deb files land in build-package/packages/.
#   scripts/package.sh
# Exit status 1 when the build fails or lintian reports an error or warning.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TOLVANE_PACKAGE_DIR:-$root/build-package}
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

# The build's packages, and what only packaging needs.
"$root/scripts/install-deps.sh" lintian fakeroot >&2

# Debian's compiler and linker flags, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DTOLVANE_BUILD_TESTS=OFF -DTOLVANE_BUILD_BENCH=OFF >&2
cmake --build "$dir" -j "$jobs" >&2
rm -rf "$dir/packages"
(cd "$dir" && cpack -G DEB) >&2

echo "package.sh: packages in $dir/packages:"
for deb in "$dir"/packages/*.deb; do
  printf '  %-40s %8s bytes, installed %s KiB\n' "$(basename "$deb")" "$(stat -c %s "$deb")" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done
# Overrides, each with its reason, ride in the packages themselves.
lintian --fail-on error,warning --info "$dir"/packages/*.deb
echo "package.sh: lintian passed"
