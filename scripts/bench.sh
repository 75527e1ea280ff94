#!/bin/sh
# Builds the benchmarks (Release), runs every benchmark program and prints one
# table of goal, figure and result. Exit status 1 when a goal is missed or a
# program fails.
#   scripts/bench.sh                         every program, in build-perf/
#   scripts/bench.sh bench_proxies           only the programs named
#   scripts/bench.sh --rounds=25             options go to every program
#   TOLVANE_BENCH_DIR=<dir> scripts/bench.sh another build folder
#   TOLVANE_BENCH_BUILD_TYPE=RelWithDebInfo   the default build's flags (give it
#                                            a build folder of its own too)
# Each program's whole output is kept in <build folder>/bench-logs/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TOLVANE_BENCH_DIR:-$root/build-perf}
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

programs=""
options=""
for arg in "$@"; do
  case "$arg" in
    -*) options="$options $arg" ;;
    *) programs="$programs $arg" ;;
  esac
done

"$root/scripts/install-deps.sh" >&2
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TOLVANE_BENCH_BUILD_TYPE:-Release}" >&2
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" --target ${programs:-benchmarks} >&2

logs="$dir/bench-logs"
mkdir -p "$logs"
goals="$logs/goals.txt"
: >"$goals"
failed=0
while read -r exe; do
  name=$(basename "$exe")
  if [ -n "$programs" ]; then
    case " $programs " in *" $name "*) ;; *) continue ;; esac
  fi
  echo "bench.sh: running $name" >&2
  status=0
  # shellcheck disable=SC2086
  "$exe" $options >"$logs/$name.log" 2>&1 || status=$?
  # Goal lines, without the terminal colours the benchmark library may put
  # in front of them.
  lines=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/$name.log" | grep '^goal |' || true)
  if [ -n "$lines" ]; then printf '%s\n' "$lines" >>"$goals"; fi
  # 0: every goal met; 2: a goal missed, which its line says; else it failed.
  if [ "$status" -ne 0 ] && ! printf '%s\n' "$lines" | grep -q '| FAIL$'; then
    echo "goal | $name | the program itself (see $logs/$name.log) | exit status $status | - | - | FAIL" >>"$goals"
  fi
  if [ "$status" -ne 0 ]; then failed=1; fi
done <"$dir/bench/benchmarks.txt"

if grep -q '| FAIL$' "$goals"; then failed=1; fi
if [ ! -s "$goals" ]; then
  echo "bench.sh: no goal was measured" >&2
  exit 1
fi

# One aligned table: program, goal, figure, range over the rounds, goal, result.
{
  echo "goal | program | what | figure | range over the rounds | goal | result"
  cat "$goals"
} | awk -F' [|] ' '
  { for (i = 2; i <= NF; ++i) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END {
    for (r = 1; r <= NR; ++r) {
      line = ""
      for (i = 2; i < 7; ++i) line = line sprintf("%-" width[i] "s  ", cell[r, i])
      line = line cell[r, 7]
      print line
    }
  }'
exit "$failed"
