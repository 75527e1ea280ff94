#!/bin/sh
# The newcomer's first command: installs the dependencies, builds everything and
# opens Tolvane on the simulated sensor fleet. Arguments go to tolvane.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null  # progress goes to stderr
exec "$root/scripts/run-tolvane.sh" "$@"
