#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and tests:
#   dev      Debug under ASan and UBSan: every test
#   release  optimised: every test; then the Debian package made from it and checked
#            (tools/package.sh --check: its files, its dependencies and licences, lintian,
#            the menu entry, the command)
#   tsan     under ThreadSanitizer: the tests labelled threads
#   windows  the MinGW build (windows preset) with its libraries, and its tests (label
#            windows) run under Wine by the dev build's test program (KORVANE_WINDOWS=0
#            leaves the stage out)
# Every test must pass on its first run. Only the tests labelled window get a second run:
# they steer a real X window through timing (a hover, a drag) that a loaded machine can
# miss. No test may be skipped, as set-up installs all they need (KORVANE_ALLOW_SKIPS=1
# lets a machine that cannot provide it, e.g. without root for a tmpfs mount, through).
# Finally runs each fuzz target for a bounded time, when the fuzz set-up is present
# (KORVANE_FUZZ_SECONDS=0 skips it). Each stage's wall time is printed as it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
times=()

# Runs one stage, then notes how long it took.
stage() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  times+=("$name: $((SECONDS - start)) s")
  echo "== $name: $((SECONDS - start)) s"
}

# Runs a ctest command line; fails when a test was skipped, naming it.
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  "$@" 2>&1 | tee "$log" || status=$?
  if ((status == 0)) && [ "${KORVANE_ALLOW_SKIPS:-0}" != 1 ] && grep -q '(Skipped)$' "$log"; then
    echo "these tests were skipped, but every test must run here:" >&2
    grep '(Skipped)$' "$log" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

build() {
  cmake --preset "$1" >/dev/null
  "${@:2}" cmake --build --preset "$1" -j "$jobs"
}

tests() {
  run_ctest ctest --preset "$1" -j "$jobs" -LE window
  run_ctest ctest --preset "$1" -j "$jobs" -L '^window$' --repeat until-pass:2
}

# GCC 12's TSan keeps its shadow memory at fixed addresses. With more than 28 bits of mmap
# randomisation (vm.mmap_rnd_bits, 32 on some newer kernels) a library can land there, and
# every TSan program dies with "unexpected memory mapping". Without address randomisation
# the layout is the classic one; the flag is inherited, so the launcher that the tests
# start, and the test listing at build time, run the same way.
tsan_run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  tsan_run=(setarch "$(uname -m)" -R)
fi

stage setup bash tools/setup.sh
stage format bash tools/format.sh --check
for preset in dev release; do
  stage "$preset: build" build "$preset"
  stage "$preset: tests" tests "$preset"
done
stage "release: package" bash tools/package.sh --no-build --check
if [ "${KORVANE_WINDOWS:-1}" != 0 ]; then
  stage "windows: libraries" env KORVANE_JOBS="$jobs" bash tools/windows-deps.sh
  stage "windows: build" build windows
  stage "windows: tests" run_ctest ctest --preset dev -j "$jobs" -L '^windows$'
fi
stage "tsan: build" build tsan "${tsan_run[@]}"
stage "tsan: tests" run_ctest "${tsan_run[@]}" ctest --preset tsan -j "$jobs"

fuzz_seconds=${KORVANE_FUZZ_SECONDS:-60}
if [ -f fuzz/run.sh ] && [ "$fuzz_seconds" != 0 ]; then
  stage "fuzz: ${fuzz_seconds}s per target" bash fuzz/run.sh "$fuzz_seconds"
fi

echo "== wall times"
printf '  %s\n' "${times[@]}"
