#!/bin/sh
# Fuzzes the readers of outside files with libFuzzer (clang, ASan + UBSan):
# the saturation value file, the scenario file, the recent-file list and
# the site firmware policy.
#   scripts/fuzz.sh [seconds [target...]]   each target (default: all four)
#                                           runs that long (default 60)
#   FUZZ_RUNS=N scripts/fuzz.sh 0 [target...]   each runs N inputs instead
#                                           (the seconds are then ignored)
# Builds in build-fuzz-clang/, fuzzes a scratch copy of each seed corpus
# (tests/fuzz/corpus/<target>/) and keeps crashing inputs in
# build-fuzz-clang/fuzz-findings/<target>/. Exits non-zero on any finding.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$root/build-fuzz-clang"
jobs=${FUZZ_BUILD_JOBS:-2}
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DTOLVANE_FUZZ=ON \
  -DTOLVANE_BUILD_APP=OFF -DTOLVANE_BUILD_BENCH=OFF -DTOLVANE_SANITIZER=address >&2
targets="fuzz_saturation_file fuzz_scenario_file fuzz_recent_files fuzz_policy_file"
if [ $# -gt 1 ]; then
  shift
  targets="$*"
fi
limit="-max_total_time=$seconds" length="$seconds s"
if [ -n "${FUZZ_RUNS:-}" ]; then limit="-runs=$FUZZ_RUNS" length="$FUZZ_RUNS runs"; fi
# shellcheck disable=SC2086  # $targets holds several names
cmake --build "$dir" --target $targets -j "$jobs" >&2

export LD_LIBRARY_PATH="$dir/simlib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Every input is written to a scratch file; on a disk file system (ext4) each
# rewrite of the truncated file starts a write-out, which triples the time of
# an input. A memory file system avoids it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

status=0
for target in $targets; do
  work="$dir/fuzz-work/$target"
  findings="$dir/fuzz-findings/$target"
  rm -rf "$work"
  mkdir -p "$work" "$findings"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/"
  case $target in
    # The binding's log lines would flood standard output.
    fuzz_saturation_file) extra="-close_fd_mask=1 -dict=$root/tests/fuzz/saturation_file.dict" ;;
    fuzz_scenario_file) extra="-dict=$root/tests/fuzz/scenario_file.dict" ;;
    # Room for lines past MAX_RECENT_FILE_LINE (4096 bytes).
    fuzz_recent_files) extra="-max_len=8448 -dict=$root/tests/fuzz/recent_files.dict" ;;
    fuzz_policy_file) extra="-dict=$root/tests/fuzz/policy_file.dict" ;;
  esac
  echo "== $target: $length" >&2
  # -timeout: a fleet at the scenario's sensor bound takes seconds to build
  # under the sanitizers on a busy machine; a hang takes for ever.
  # shellcheck disable=SC2086  # $extra holds several options
  if ! "$dir/tests/fuzz/$target" "$limit" -timeout=30 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$findings/" $extra "$work" >&2; then
    echo "== $target: FOUND A FAULT, inputs in $findings" >&2
    status=1
  fi
done
exit $status
