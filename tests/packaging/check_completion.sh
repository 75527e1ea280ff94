#!/bin/bash
# Drives the bash completion of tolvane-cli as bash does on Tab, and checks
# the words it offers.
#   check_completion.sh COMPLETION_SCRIPT
set -eu
completion=$1
source /usr/share/bash-completion/bash_completion
source "$completion"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch fw-g2.bin fw-g3.frm notes.txt run.json
mkdir firmware

failed=0
complete_line() {  # words of the line, the last one being completed
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tolvane_cli tolvane-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {  # expected words, then the line
  local want=$1
  shift
  local got
  got=$(complete_line "$@")
  if [ "$got" != "$want" ]; then
    echo "check_completion: '$*<Tab>' offers '$got', expected '$want'" >&2
    failed=1
  fi
}

expect "discover" tolvane-cli di
expect "--verbose --version" tolvane-cli --ver
expect "--json" tolvane-cli discover --j
expect "firmware fw-g2.bin fw-g3.frm" tolvane-cli update ""
expect "fw-g2.bin fw-g3.frm" tolvane-cli -v update fw
expect "--sensor --stall-limit --store" tolvane-cli update fw-g2.bin --s
expect "--verbose" tolvane-cli discover --verb
expect "--yes" tolvane-cli update fw-g2.bin --y
expect "" tolvane-cli update fw-g2.bin --sensor ""
expect "firmware run.json" tolvane-cli update fw-g2.bin --report ""
expect "approve check" tolvane-cli policy ""
expect "firmware fw-g2.bin fw-g3.frm" tolvane-cli policy check ""
expect "--file-version" tolvane-cli update fw-g2.bin --file
[ "$failed" -eq 0 ] && echo "check_completion: commands, options and firmware files complete"
exit "$failed"
