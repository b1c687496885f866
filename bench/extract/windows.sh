#!/usr/bin/env bash
# The Windows build's extraction under Wine, as whole processes: one stored package of the
# same files as RAR 4 and as RAR 5 (data through RarLab's UnRAR library, as on Linux),
# each unpacked by the Windows build's platform probe in a prefix of its own on tmpfs,
# alternating, several rounds; the Linux launcher's extraction of the RAR 4 package
# beside them. The probe runs the launcher's extractArchive and nothing else.
#
#   bench/extract/windows.sh [BUILD_DIR] [WINDOWS_BUILD_DIR] [ROUNDS] [FILES] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
windows=${2:-build/windows}
rounds=${3:-3}
files=${4:-5000}
size_mib=${5:-256}
once="$build/bench/bench_extract_once"
make_rar="$build/bench/bench_make_rar"
probe="$windows/probes/korvane-platform-probe.exe"
for tool in "$once" "$make_rar" "$probe"; do
  [ -e "$tool" ] || { echo "build $tool first: the release and windows presets" >&2; exit 1; }
done

scratch=/tmp
if [ -d /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -1)" -gt $(((size_mib * 3 + 1024) * 1024)) ]; then
  scratch=/dev/shm
fi
work=$(mktemp -d "$scratch/korvane-bench-XXXXXX")
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
timed() { # COMMAND... -> "wall cpu" of one run into a fresh folder
  rm -rf "$work/out" && mkdir "$work/out"
  local start; start=$(now)
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/said" 2>&1
  awk -v a="$start" -v b="$(now)" '{ printf "%.6f %.3f\n", b - a, $1 + $2 }' "$work/time"
}
wine_extract() { timed wine 'C:\probes\korvane-platform-probe.exe' extract "D:/$1" D:/out; }

wineboot --init >/dev/null 2>&1
rm -f "$WINEPREFIX/dosdevices/z:"
ln -s "$work" "$WINEPREFIX/dosdevices/d:"
cp -r "$windows/probes" "$WINEPREFIX/drive_c/"
# The prefix's server stays up between the rounds, as it does while a player's launcher
# runs: the boot's server gives way to one that waits ten minutes after its last program.
wineserver -k
wineserver -p600 </dev/null >/dev/null 2>&1

echo "package: $files files, $size_mib MiB, stored; scratch: $scratch; rounds: $rounds"
"$make_rar" "$work/pack4.rar" "$files" "$size_mib" rar4
"$make_rar" "$work/pack5.rar" "$files" "$size_mib" rar5
wine_extract pack4.rar >/dev/null && mv "$work/out" "$work/ours"
grep -qx ok "$work/said" || { cat "$work/said" >&2; exit 1; }
timed bsdtar -xf "$work/pack4.rar" -C "$work/out" >/dev/null
diff -r "$work/ours" "$work/out" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
rm -rf "$work/ours"

unrar_ratios=() cpu_ratios=()
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    read -r four four_cpu < <(wine_extract pack4.rar)
    read -r five five_cpu < <(wine_extract pack5.rar)
  else
    read -r five five_cpu < <(wine_extract pack5.rar)
    read -r four four_cpu < <(wine_extract pack4.rar)
  fi
  read -r linux linux_cpu < <(timed "$once" extract "$work/pack4.rar" "$work/out")
  unrar_ratios+=("$(ratio "$four" "$five")")
  cpu_ratios+=("$(ratio "$four_cpu" "$five_cpu")")
  echo "round $round: Wine RAR 4 ${four}s (cpu ${four_cpu}s), Wine RAR 5 ${five}s" \
    "(cpu ${five_cpu}s), Linux RAR 4 ${linux}s (cpu ${linux_cpu}s)"
done
echo "median time ratio Wine RAR 4 / RAR 5: $(printf '%s\n' "${unrar_ratios[@]}" | median)," \
  "cpu: $(printf '%s\n' "${cpu_ratios[@]}" | median)"
