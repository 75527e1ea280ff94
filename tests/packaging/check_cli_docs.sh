#!/bin/sh
# The manual page source and the bash completion list exactly the commands
# and options that tolvane-cli's --help shows (the program and each command).
#   check_cli_docs.sh TOLVANE_CLI MAN_PAGE_SOURCE COMPLETION_SCRIPT
set -eu
cli=$1
man=$2
completion=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

options() {  # option names on the option lines of a --help text
  grep -E '^ +-' | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' | tr -d ' ,' || true
}

"$cli" --help >"$work/help"
commands=$(sed -n '/^[Ss]ubcommands:/,/^$/p' "$work/help" | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
[ -n "$commands" ] || { echo "check_cli_docs: no commands in --help" >&2; exit 1; }
options <"$work/help" >"$work/help-options"
subcommands() {  # the command names of a --help text
  sed -n '/^[Ss]ubcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p'
}
for command in $commands; do
  "$cli" "$command" --help | options >>"$work/help-options"
  # A command's own commands (policy check, policy approve).
  for sub in $("$cli" "$command" --help | subcommands); do
    "$cli" "$command" "$sub" --help | options >>"$work/help-options"
  done
done
sort -u "$work/help-options" -o "$work/help-options"

grep -v '^;' "$man" | grep -oE '\*--?[A-Za-z][A-Za-z0-9-]*\*' | tr -d '*' | sort -u >"$work/man-options"
grep -oE '^ *local [a-z_]*opts="[^"]*"' "$completion" | sed 's/.*="//; s/"$//' | tr ' ' '\n' |
  grep . | sort -u >"$work/completion-options"

status=0
compare() {  # name file: both directions against --help
  if ! diff -u "$work/help-options" "$2" >"$work/diff"; then
    echo "check_cli_docs: $1 and --help list different options (- only in --help, + only in $1):" >&2
    grep -E '^[-+](-[^-]|--[A-Za-z])' "$work/diff" >&2
    status=1
  fi
}
compare "the manual page source $man" "$work/man-options"
compare "the bash completion $completion" "$work/completion-options"

completion_commands=$(sed -n 's/^ *local commands="\([^"]*\)"/\1/p' "$completion")
for command in $commands; do
  grep -q "^## $command\b" "$man" || { echo "check_cli_docs: no section '## $command' in $man" >&2; status=1; }
  case " $completion_commands " in
    *" $command "*) ;;
    *) echo "check_cli_docs: command $command missing from the completion" >&2; status=1 ;;
  esac
done
for command in $completion_commands; do
  printf '%s\n' "$commands" | grep -qx "$command" ||
    { echo "check_cli_docs: the completion offers $command, which --help does not show" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "check_cli_docs: $(wc -l <"$work/help-options") option names and the commands $(echo $commands) match"
exit "$status"
