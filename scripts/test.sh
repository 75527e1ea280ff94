#!/bin/sh
# Installs the dependencies, builds and runs every test with CTest.
#   scripts/test.sh                      plain build
#   scripts/test.sh --sanitizer address  ASan + UBSan build
#   scripts/test.sh --sanitizer thread   TSan build
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# No pipe here: a failed build must end the script.
dir=$("$root/scripts/build.sh" "$@")
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
