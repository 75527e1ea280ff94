#!/bin/sh
# Installs the dependencies, builds and runs every test with CTest.
#   scripts/test.sh                      plain build
#   scripts/test.sh --sanitizer address  ASan + UBSan build
#   scripts/test.sh --sanitizer thread   TSan build
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
dir=$("$root/scripts/build.sh" "$@" | tail -n 1)
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
