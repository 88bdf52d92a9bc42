#!/usr/bin/env bash
# Builds the fuzz preset (the whole tree with clang; the libFuzzer targets
# under fuzz/ with ASan and UBSan) and runs every target for a short fixed
# time, starting from its corpus in fuzz/corpus/<name>/ (seeds and the inputs
# of every crash found so far, which must keep passing). New inputs go to
# build/fuzz/findings/<name>/corpus, never into the repository; a crash,
# leak, timeout or memory overrun leaves its input in build/fuzz/findings/
# and fails the script once every target has run, and so does an input that
# breaks one of a target's invariants (what landed in the flash against what
# the run claims, a round trip, a reference check).
#
#   FUZZ_SECONDS   time per target (default 20)
#   FUZZ_TARGETS   names to run (default: all, e.g. "nand_dump nand_bring_up")
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
findings=build/fuzz/findings
targets=${FUZZ_TARGETS:-$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)}
# libFuzzer lets inputs grow a few bytes at a time. These targets' inputs
# only begin to mean something at a size (an image table of 0x624 bytes, a
# blob whose fourteen slots each hold a header, payload files, dump pages,
# a 4 KB partition table), so they may take any length up to -max_len from
# the start.
large_inputs=" program prog_firmware pack flash_reader ptb_records "
failed=()
for name in $targets; do
  out=$findings/$name
  mkdir -p "$out/corpus"
  options=()
  [[ $large_inputs == *" $name "* ]] && options+=(-len_control=0)
  echo "== fuzz_$name: ${seconds} s from fuzz/corpus/$name"
  if "$bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 "${options[@]}" \
      -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" "fuzz/corpus/$name" >"$out/log.txt" 2>&1; then
    grep -E '^stat::number_of_executed_units' "$out/log.txt" | sed 's/^stat::/   /' || true
  else
    tail -n 60 "$out/log.txt" >&2
    echo "== fuzz_$name FAILED: the input is in $out/, the whole log in $out/log.txt" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "== fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
echo "== every fuzz target ran ${seconds} s without a finding"
