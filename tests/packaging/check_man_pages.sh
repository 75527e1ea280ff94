#!/bin/sh
# Each manual page renders with man -l, without a groff warning, and shows
# its NAME section and the version from project(VERSION).
#   check_man_pages.sh VERSION PAGE.1.gz...
set -eu
version=$1
shift
for page in "$@"; do
  text=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$page.warnings")
  if [ -s "$page.warnings" ]; then
    echo "check_man_pages: $page: warnings:" >&2
    cat "$page.warnings" >&2
    exit 1
  fi
  printf '%s\n' "$text" | grep -q '^NAME' || { echo "check_man_pages: $page: no NAME section" >&2; exit 1; }
  printf '%s\n' "$text" | grep -q "Tolvane $version" || { echo "check_man_pages: $page: no version $version" >&2; exit 1; }
  echo "check_man_pages: $page renders, $(printf '%s\n' "$text" | wc -l) lines"
done
