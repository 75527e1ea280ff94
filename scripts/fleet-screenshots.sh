#!/bin/sh
# Screenshots of a fleet run in the window, into docs/: the Run settings
# dialog, a run at 4 at once with a failure, and the summary. Needs a build
# of the target tolvane_fleet_screenshots and xvfb-run.
#   scripts/fleet-screenshots.sh [out-dir]   (default docs/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
exe=$build/tests/tolvane/tolvane_fleet_screenshots
if [ ! -x "$exe" ]; then
  echo "fleet-screenshots: $exe not found; build the target tolvane_fleet_screenshots" >&2
  exit 1
fi
LD_LIBRARY_PATH="$build/simlib" xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$out"
