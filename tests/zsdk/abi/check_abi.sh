#!/bin/sh
# Compares the ABI of a built libzsdk with the baseline kept in the
# repository. An incompatible change fails, unless the library's SONAME
# differs from the baseline's (the ABI version has moved: take a new
# baseline with scripts/update-abi-baseline.sh).
#   check_abi.sh LIBRARY BASELINE HEADERS_DIR
#     HEADERS_DIR  the installed headers (include/zsdk): only their types count
set -eu
lib=$1
baseline=$2
headers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
base_soname=$(sed -n "s/.*<abi-corpus [^>]*soname='\([^']*\)'.*/\1/p" "$baseline" | head -n 1)
[ -n "$soname" ] && [ -n "$base_soname" ] || { echo "check_abi: no SONAME in $lib or $baseline" >&2; exit 1; }

abidw --headers-dir "$headers" --drop-private-types --no-corpus-path --no-comp-dir-path \
  --no-show-locs "$lib" > "$work/current.abi"
set +e
abidiff "$baseline" "$work/current.abi" > "$work/report" 2>&1
status=$?
set -e

if [ "$soname" != "$base_soname" ]; then
  echo "check_abi: SONAME $base_soname -> $soname: the ABI version moved, changes allowed; take a new baseline"
  exit 0
fi
if [ $((status & 3)) -ne 0 ]; then
  cat "$work/report"
  echo "check_abi: abidiff failed (status $status)" >&2
  exit 1
fi
if [ $((status & 8)) -ne 0 ]; then
  cat "$work/report"
  echo "check_abi: incompatible ABI change in $soname: raise ZSDK_SOVERSION with it" >&2
  exit 1
fi
if [ $((status & 4)) -ne 0 ]; then
  cat "$work/report"
  echo "check_abi: compatible ABI changes (additions); the baseline may be renewed"
fi
echo "check_abi: $soname keeps the ABI of its baseline"
