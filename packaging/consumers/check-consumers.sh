#!/bin/sh
# Builds two programs against an installed zsdk and runs them on the simulator:
# one through find_package(zsdk), one through pkg-config. Then shows that a
# C++17 build stops with one clear error.
#   packaging/consumers/check-consumers.sh PREFIX SIM_DIR
#     PREFIX   where zsdk is installed (/usr for the packages)
#     SIM_DIR  the folder holding the simulator's libquarn.so
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:?"usage: check-consumers.sh PREFIX SIM_DIR"}
sim=${2:?"usage: check-consumers.sh PREFIX SIM_DIR"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pc=$(find "$prefix/lib" "$prefix/share" -name zsdk.pc -path '*pkgconfig*' 2>/dev/null | head -n 1)
[ -n "$pc" ] || { echo "check-consumers: no zsdk.pc below $prefix" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
libdir=$(pkg-config --define-prefix --variable=libdir zsdk)
export LD_LIBRARY_PATH="$libdir:$sim"

expect_fleet() {  # the simulator's built-in fleet: four sensors
  out=$("$@")
  printf '%s\n' "$out"
  printf '%s\n' "$out" | grep -qx '4 sensors' || { echo "check-consumers: $1 did not list the fleet" >&2; exit 1; }
}

echo "== find_package(zsdk)"
cmake -S "$here/cmake" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
expect_fleet "$work/cmake/discover_cmake"

echo "== pkg-config zsdk"
# shellcheck disable=SC2046  # the flags are several words
c++ -std=c++20 -o "$work/discover_pc" "$here/discover.cpp" \
  $(pkg-config --define-prefix --cflags --libs zsdk)
expect_fleet "$work/discover_pc"

echo "== C++17"
# shellcheck disable=SC2046
if c++ -std=c++17 -c -o "$work/discover17.o" "$here/discover.cpp" \
    $(pkg-config --define-prefix --cflags zsdk) 2>"$work/cxx17.txt"; then
  echo "check-consumers: a C++17 build of a zsdk program succeeded" >&2
  exit 1
fi
cat "$work/cxx17.txt"
errors=$(grep -c 'error' "$work/cxx17.txt" || true)
if [ "$errors" -ne 1 ] || ! grep -q 'zsdk needs C++20' "$work/cxx17.txt"; then
  echo "check-consumers: expected one error that names C++20, got $errors" >&2
  exit 1
fi
echo "check-consumers: both consumers work; C++17 gets one clear error"
