#!/usr/bin/env bash
# Builds flashkiln and runs the demo firmware on the default simulated board
# twice: natively, and as the real ARM image under the CPU emulator. The two
# consoles must match byte for byte. (The programming flow itself is not
# built yet; this is the console and NAND bring-up check that stands in for
# the main job until it is.)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset host >/dev/null
cmake --build --preset host

tool=build/host/host/flashkiln
image=build/host/arm-images/tests/arm/flashkiln_demo.bin
out=build/host/run
mkdir -p "$out"

echo "== native run on the default board"
"$tool" run | tee "$out/native.txt"
echo "== emulated run of $image on the default board"
"$tool" emulate "$image" | tee "$out/emulated.txt"

if cmp -s "$out/native.txt" "$out/emulated.txt"; then
  echo "== the two consoles are byte-identical ($(wc -c <"$out/native.txt") bytes)"
else
  echo "== the consoles differ:" >&2
  diff "$out/native.txt" "$out/emulated.txt" >&2 || true
  exit 1
fi
