#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: under ASan and UBSan
# (dev preset) and optimised (release preset). Finally runs each fuzz target for a bounded
# time, when the fuzz set-up is present (KORVANE_FUZZ_SECONDS=0 skips it).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
jobs=$(nproc)
for preset in dev release; do
  echo "== $preset: build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

fuzz_seconds=${KORVANE_FUZZ_SECONDS:-60}
if [ -f fuzz/run.sh ] && [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz: ${fuzz_seconds}s per target"
  bash fuzz/run.sh "$fuzz_seconds"
fi
