#!/usr/bin/env bash
# Builds the native, sanitizer and ARM builds, builds the whole tree with
# clang and runs every fuzz target briefly, then runs every test under the
# sanitizers and in the plain build, and every test program of the plain
# build once more whole, its tests shuffled with a fixed seed that it prints
# (the test runs come last, so that their summary closes the output).
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in arm host host-asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
bash scripts/fuzz.sh
ctest --preset host-asan
ctest --preset host
bash scripts/shuffled_tests.sh build/host
