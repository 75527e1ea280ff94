#!/bin/sh
# Installs the build tree into a scratch prefix and checks what a packager and
# a measurement programmer get: no Windows icon, headers only below
# include/zsdk/, libzsdk.so.N by SONAME with only zsdk's API exported, and two
# consumer programs that build against it and find the simulated sensors.
#   check_install_tree.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check_install_tree: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for doc in discover runs history inventory report policy-check error; do
  [ -f "$prefix/share/tolvane/schemas/$doc.schema.json" ] || fail "no share/tolvane/schemas/$doc.schema.json"
done

ico=$(find "$prefix" -name '*.ico')
[ -z "$ico" ] || fail "a Windows icon in the install tree: $ico"

outside=$(find "$prefix/include" -type f ! -path "$prefix/include/zsdk/*")
[ -z "$outside" ] || fail "headers outside include/zsdk/: $outside"
[ -f "$prefix/include/zsdk/export.h" ] || fail "no include/zsdk/export.h"

lib=$(find "$prefix" -name 'libzsdk.so.[0-9]*.*' -type f)
[ -n "$lib" ] || fail "no libzsdk.so.[0-9]*.* installed"
# libzsdk.so.N.0.0 carries the SONAME libzsdk.so.N, N the ABI version.
expected=$(basename "$lib" | sed 's/^\(libzsdk\.so\.[0-9]*\).*/\1/')
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "$expected" ] || fail "SONAME is '$soname', not $expected"
[ -L "$(dirname "$lib")/$expected" ] && [ -L "$(dirname "$lib")/libzsdk.so" ] ||
  fail "$expected and libzsdk.so links missing"
[ ! -x "$lib" ] || fail "the shared library is executable"

# Exported: zsdk's API, and the weak template instances of the standard
# library that its inline functions use (C++ needs those shared). Nothing of
# the binding's internals (zsdk::detail, file-local helpers).
exported=$(nm -D --defined-only -C "$lib" | awk '{ $1 = ""; $2 = ""; print substr($0, 3) }')
internal=$(printf '%s\n' "$exported" | grep -E 'zsdk::detail|anonymous namespace' || true)
[ -z "$internal" ] || fail "internal symbols exported: $internal"
other=$(printf '%s\n' "$exported" | grep -vE 'zsdk::|^std::|^(typeinfo name|typeinfo|vtable|VTT|guard variable) for (zsdk|std)::|^_(init|fini)$' || true)
[ -z "$other" ] || fail "symbols outside zsdk exported: $other"
echo "check_install_tree: $(printf '%s\n' "$exported" | grep -c 'zsdk::') zsdk symbols exported of $(printf '%s\n' "$exported" | wc -l)"

sim=$(dirname "$(find "$prefix" -name libquarn.so | head -n 1)")

# The simulator's reference and examples, enough to try a fleet with
# tolvane-cli from the install alone.
examples=$prefix/share/doc/tolvane-sim/examples
[ -f "$prefix/share/doc/tolvane-sim/README.md" ] || fail "no scenario reference in share/doc/tolvane-sim/"
planned=$(HOME=$prefix LD_LIBRARY_PATH=$sim QUARN_SIM_SCENARIO=$examples/fleet-200.json \
  "$prefix/bin/tolvane-cli" update "$examples/demo-g2-2.5.0.bin" --all --dry-run --json |
  grep -c '"reason": "would be updated"' || true)
[ "$planned" -eq 199 ] || fail "the installed fleet-200 example plans $planned sensors, not 199 (one is not connected)"
echo "check_install_tree: the installed simulator and fleet-200 example plan 199 updates"
"$source/packaging/consumers/check-consumers.sh" "$prefix" "$sim"
