#!/usr/bin/env bash
# The main job: build flashkiln, pack the sample image set behind the
# programmer's ARM image, and program the default simulated board with it
# twice, natively (the firmware linked into the host program) and as the
# real ARM image under the CPU emulator, then check that both runs left the
# same console, the same NAND contents and the same result record.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { printf '\n== %s\n' "$*"; }

build_log=$(mktemp)
trap 'rm -f "$build_log"' EXIT
say "Building flashkiln (host preset; the ARM programmer image comes from a nested cross build)"
if ! { cmake --preset host && cmake --build --preset host; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
echo "built."

tool=build/host/host/flashkiln
programmer=build/host/arm-images/flashkiln_programmer.bin
samples=build/host/samples
out=build/host/run
mkdir -p "$out"
rm -f "$out"/*
if [ ! -f "$programmer" ] || [ ! -f "$samples/pri.bin" ]; then
  echo "run.sh: the programmer's ARM image or the sample payloads are missing; the build makes them" >&2
  echo "        only with the ARM cross compiler (arm-none-eabi-g++, installed by scripts/setup.sh)" >&2
  exit 1
fi

say "Packing the sample set behind $programmer"
echo "Payloads made at build time from fixed seeds: a three-variant boot-strap, bld, hal, pri (8 MB),"
echo "rom (12 MB) and dsp (3.5 MB), which fill the 24 MB image area of the packed file."
"$tool" pack "$programmer" -o "$out/fw.bin" \
  --image "bst=$samples/bst0.bin,$samples/bst1.bin,$samples/bst2.bin" \
  --image "bld=$samples/bld.bin" --image "hal=$samples/hal.bin" --image "pri=$samples/pri.bin" \
  --image "rom=$samples/rom.bin" --image "dsp=$samples/dsp.bin" --version 1.0 --date 2026-12-18 \
  --mem-addr bld=0xc0008000 --mem-addr hal=0xc00f0000 --mem-addr pri=0xc0208000 --mem-addr dsp=0xc3000000

status=0
say "Native run: the programmer's main linked into flashkiln, on the default board"
echo "(NAND boot, one 128 MB chip with 2 KB pages; the console follows as the firmware prints it)"
echo
"$tool" run "$out/fw.bin" --json "$out/native.json" --dump "$out/native.nand" --console "$out/native.console" ||
  status=1

say "Emulated run: $out/fw.bin as the ARM image under Unicorn, on the same board (console captured)"
"$tool" emulate "$out/fw.bin" -q --json "$out/emulated.json" --dump "$out/emulated.nand" \
  --console "$out/emulated.console" || status=1

# The result record's part of a summary (the JSON is written with sorted keys
# and two-space indentation).
result_record() { awk '/^  "result_record": \{/,/^  \},?$/' "$1"; }

say "Comparing the two runs"
compare() {
  if cmp -s "$2" "$3"; then
    echo "  $1: identical"
  else
    echo "  $1: DIFFERENT ($2 vs $3)"
    status=1
  fi
}
compare "console      " "$out/native.console" "$out/emulated.console"
compare "NAND dump    " "$out/native.nand" "$out/emulated.nand"
result_record "$out/native.json" >"$out/native.result"
result_record "$out/emulated.json" >"$out/emulated.result"
compare "result record" "$out/native.result" "$out/emulated.result"
if ! grep -q '"magic_ok": true' "$out/native.result"; then
  echo "  the native run left no result record"
  status=1
elif grep -q '"outcome": "failed"' "$out/native.result"; then
  echo "  some partitions failed (see the report above)"
  status=1
fi

say "Where things are"
echo "  packed file        $out/fw.bin"
echo "  NAND dumps         $out/native.nand, $out/emulated.nand (each page's main bytes, then its spare)"
echo "  JSON summaries     $out/native.json, $out/emulated.json (result record per partition, bad block"
echo "                     tables, meta record and partition table read back from the dump)"
echo "  console logs       $out/native.console, $out/emulated.console"
if [ "$status" -eq 0 ]; then
  say "OK: every image programmed, and both runs agree byte for byte"
else
  say "FAILED: see above"
fi
exit "$status"
