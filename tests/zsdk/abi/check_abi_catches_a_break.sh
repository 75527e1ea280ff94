#!/bin/sh
# The ABI check on changed copies of the library: a public function renamed
# (a removed symbol) must fail it, and pass once the SONAME moves with it.
#   check_abi_catches_a_break.sh LIBRARY BASELINE HEADERS_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
lib=$1
baseline=$2
headers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_abi_catches_a_break: $*" >&2; exit 1; }

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
major=${soname##*.}
moved=${soname%.*}.$((major + 1))

# Same-length replacements keep every offset of the file valid.
perl -0777 -pe 's/pixelsToMicrometers/pixelsToMicrometerz/g' "$lib" > "$work/broken.so"
if "$here/check_abi.sh" "$work/broken.so" "$baseline" "$headers" > "$work/out" 2>&1; then
  cat "$work/out"
  fail "a removed function passed the check"
fi
grep -q "incompatible ABI change" "$work/out" || { cat "$work/out"; fail "failed for another reason"; }

perl -0777 -pe "s/\Q$soname\E/$moved/g" "$work/broken.so" > "$work/moved.so"
"$here/check_abi.sh" "$work/moved.so" "$baseline" "$headers" > "$work/out" 2>&1 ||
  { cat "$work/out"; fail "a break with a new SONAME failed the check"; }
echo "check_abi_catches_a_break: a renamed function fails with $soname and passes with $moved"
