#!/bin/sh
# Screenshots of the window at three font scales on a 1280x800 screen, into
# docs/: what a user with large fonts sees. Needs a build of the target
# tolvane_window_snapshot and xvfb-run.
#   scripts/window-screenshots.sh [out-dir]   (default docs/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TOLVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs}
exe=$build/tests/tolvane/tolvane_window_snapshot
if [ ! -x "$exe" ]; then
  echo "window-screenshots: $exe not found; build the target tolvane_window_snapshot" >&2
  exit 1
fi
for scale in 1.0 1.6 2.0; do
  GDK_DPI_SCALE=$scale LD_LIBRARY_PATH="$build/simlib" \
    xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$out/tolvane-window-scale-$scale.png" 12
done
