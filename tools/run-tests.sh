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
  # Real-window tests drive X through timing (a hover, a drag) and can miss under load on
  # a small machine: a test gets a second run before it counts as failed.
  ctest --preset "$preset" -j "$jobs" --repeat until-pass:2
done

fuzz_seconds=${KORVANE_FUZZ_SECONDS:-60}
if [ -f fuzz/run.sh ] && [ "$fuzz_seconds" != 0 ]; then
  echo "== fuzz: ${fuzz_seconds}s per target"
  bash fuzz/run.sh "$fuzz_seconds"
fi
