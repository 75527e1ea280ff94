#!/bin/sh
# Configures and builds one build tree; progress on stderr, the tree's path on stdout.
#   scripts/build.sh                      -> build/
#   scripts/build.sh --sanitizer address  -> build-address/ (ASan + UBSan)
#   scripts/build.sh --sanitizer thread   -> build-thread/  (TSan)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=""
if [ "${1:-}" = "--sanitizer" ]; then
  sanitizer=${2:?"--sanitizer needs address or thread"}
fi
dir="$root/build${sanitizer:+-$sanitizer}"
jobs=$(nproc 2>/dev/null || echo 2)
# Paths relative to the checkout, so a fresh clone reuses the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

cmake -S "$root" -B "$dir" -G Ninja -DTOLVANE_SANITIZER="$sanitizer" >&2
cmake --build "$dir" -j "$jobs" >&2
echo "$dir"
