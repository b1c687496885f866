#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset) and runs each one for a bounded time on a
# copy of its seed corpus, so that a run never grows the committed seeds.
#
#   fuzz/run.sh [SECONDS [TARGET...]]
#
# SECONDS is each target's time (default 60); TARGET is pack_name, html_links, extract or
# signature (default all). Exits non-zero when a target crashes or breaks a property; the
# input that did it and the target's output stay under build/fuzz/runs/<target>/.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SECONDS [TARGET...]]" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(pack_name html_links extract signature)
fi

if ! command -v clang++-16 >/dev/null; then
  echo "$0: needs clang-16, libclang-rt-16-dev, libc++-16-dev and libc++abi-16-dev" >&2
  exit 2
fi
# Debian's clang 16 runtime looks for its own llvm-symbolizer (package llvm-16) and gives
# unnamed stack frames without it; any other one on PATH will do.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ ! -x /usr/lib/llvm-16/bin/llvm-symbolizer ]; then
  if symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer); then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
  fi
fi

fuzz=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$fuzz")
cd "$source_dir"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

runs=build/fuzz/runs
failed=()
summary=()
for target in "${targets[@]}"; do
  binary=build/fuzz/bin/fuzz_$target
  if [ ! -x "$binary" ] || [ ! -d "$fuzz/corpus/$target" ]; then
    echo "unknown target: $target" >&2
    exit 2
  fi
  out=$runs/$target
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts" "$out/tmp"
  cp -R "$fuzz/corpus/$target/." "$out/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$out/artifacts/" -print_final_stats=1)
  if [ -f "$fuzz/$target.dict" ]; then
    options+=(-dict="$fuzz/$target.dict")
  fi

  echo "== fuzz_$target for ${seconds}s"
  status=0
  # The targets keep their scratch files under TMPDIR; a crash leaves them for a look.
  TMPDIR=$(realpath "$out/tmp") UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$binary" "${options[@]}" "$out/corpus" >"$out/output.log" 2>&1 || status=$?

  done_line=$(grep -a 'DONE' "$out/output.log" | tail -n 1 || true)
  runs_done=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$out/output.log" |
    grep -o '[0-9]*$' || echo "?")
  coverage=$(grep -a -o 'cov: [0-9]*' <<<"$done_line" | grep -o '[0-9]*$' || echo "?")
  if ((status == 0)); then
    rm -rf "$out/tmp"
    summary+=("$(printf '%-12s ok      %9s runs, coverage %s' "$target" "$runs_done" "$coverage")")
  else
    failed+=("$target")
    summary+=("$(printf '%-12s FAILED  exit %s, see %s' "$target" "$status" "$out")")
    echo "-- fuzz_$target failed (exit $status):"
    # From the first report line on; the progress lines before it say nothing here.
    grep -a -v '^#[0-9]' "$out/output.log" |
      awk '/^==[0-9]+==|property broken|runtime error|ERROR: libFuzzer/ { on = 1 } on' |
      head -n 80
    ls "$out/artifacts"
  fi
done

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
if ((${#failed[@]} > 0)); then
  echo "failed: ${failed[*]}"
  exit 1
fi
