#!/usr/bin/env bash
# Builds the native, sanitizer and ARM builds and runs every test, then
# builds the whole tree with clang and runs every fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in arm host host-asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
ctest --preset host-asan
ctest --preset host
bash scripts/fuzz.sh
