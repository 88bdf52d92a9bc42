#!/usr/bin/env bash
# Runs every test program of a build once whole, its tests shuffled. ctest
# runs each test in a process of its own; here the tests of a program share
# one, in an order set by the seed, so a test that passes only alone or only
# after another one fails. The programs are the ones the build lists in
# test_programs.txt (tests/CMakeLists.txt writes it); each runs in its own
# folder, as ctest runs it, with its output in BUILD_DIR/shuffled/.
#
#   scripts/shuffled_tests.sh [BUILD_DIR]   (default build/host)
#   TEST_SEED   the shuffle seed, 1-99999 (default 1234); printed, so that a
#               failure can be repeated
#   TEST_JOBS   programs run at once (default: the processor count)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/host}
list=$build/test_programs.txt
seed=${TEST_SEED:-1234}
jobs=${TEST_JOBS:-$(nproc)}
if [ ! -f "$list" ]; then
  echo "no $list: configure and build $build first" >&2
  exit 2
fi
logs=$build/shuffled
rm -rf "$logs"
mkdir -p "$logs"

echo "== every test program whole, shuffled with seed $seed (TEST_SEED=$seed repeats the order)"
run_one() {
  local program=$1 name
  name=$(basename "$program")
  if ! (cd "$(dirname "$program")" && "$program" --gtest_shuffle --gtest_random_seed="$seed") \
      >"$logs/$name.log" 2>&1; then
    touch "$logs/$name.failed"
  fi
}
export -f run_one
export seed logs
xargs -a "$list" -d '\n' -P "$jobs" -n 1 bash -c 'run_one "$1"' run_one

programs=$(grep -c . "$list")
failed=$(find "$logs" -name '*.failed' | sort)
if [ -n "$failed" ]; then
  for marker in $failed; do
    name=$(basename "$marker" .failed)
    program=$(grep "/$name\$" "$list")
    echo "== $name FAILED (the whole output is in $logs/$name.log):" >&2
    # The failed tests as GoogleTest lists them at the end, else the output's tail.
    grep -E '^\[  FAILED  \] [^ ]+\.' "$logs/$name.log" | grep -v ' ms)$' | sort -u >&2 ||
      tail -n 20 "$logs/$name.log" >&2
    echo "   repeat: (cd $(dirname "$program") && $program --gtest_shuffle --gtest_random_seed=$seed)" >&2
  done
  echo "== $(echo "$failed" | wc -l) of $programs test programs failed whole and shuffled (seed $seed)" >&2
  exit 1
fi
echo "== all $programs test programs passed whole and shuffled (seed $seed)"
