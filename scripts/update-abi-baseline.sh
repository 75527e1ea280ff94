#!/bin/sh
# Takes a new ABI baseline of the shared zsdk (zsdk/abi/libzsdk.abi) from the
# plain build, after an ABI change that came with a new ZSDK_SOVERSION (or
# after compatible additions). Commit the file with the change.
#   scripts/update-abi-baseline.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$("$root/scripts/build.sh")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$dir" --component dev --prefix "$work" >/dev/null
lib=$(find "$dir/zsdk" -maxdepth 1 -name 'libzsdk.so.*.*' -type f | head -n 1)
abidw --headers-dir "$work/include/zsdk" --drop-private-types --no-corpus-path \
  --no-comp-dir-path --no-show-locs "$lib" > "$root/zsdk/abi/libzsdk.abi"
echo "update-abi-baseline: zsdk/abi/libzsdk.abi from $(basename "$lib")"
