#!/usr/bin/env bash
# Extraction benchmark: the launcher's extractArchive against `bsdtar -xf` and
# `unar -q -o` on one large stored RAR 5 package (or RAR 4; the launcher decodes both with
# RarLab's UnRAR library), alternating, several rounds; then one progress walk (folderSize) over a
# tree of many files, with `du` as the reference.
#
#   bench/extract/run.sh [BUILD_DIR] [ROUNDS] [FILES] [SIZE_MIB] [TREE_FILES] [rar5|rar4]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
rounds=${2:-5}
files=${3:-20000}
size_mib=${4:-1024}
tree_files=${5:-100000}
format=${6:-rar5}
once="$build/bench/bench_extract_once"
make_rar="$build/bench/bench_make_rar"
for tool in "$once" "$make_rar"; do
  [ -x "$tool" ] || { echo "build $tool first: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
done
for tool in bsdtar unar du; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash tools/setup.sh" >&2; exit 1; }
done

# tmpfs when it has room for the package, one unpacked copy and the tree, so the figures
# compare the unpackers rather than disk write-back.
scratch=/tmp
need_kib=$(((size_mib * 2 + 1024) * 1024))
if [ -d /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -1)" -gt "$need_kib" ]; then
  scratch=/dev/shm
fi
work=$(mktemp -d "$scratch/korvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fresh() { rm -rf "$work/out" && mkdir "$work/out"; }

# Each prints "wall_seconds cpu_seconds" of one extraction into a fresh folder.
run_launcher() {
  fresh
  "$once" extract "$work/pack.rar" "$work/out" | sed -E 's/seconds=([0-9.]+) cpu=([0-9.]+).*/\1 \2/'
}
timed() { # COMMAND... -> "wall cpu"
  local start; start=$(now)
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >/dev/null
  awk -v a="$start" -v b="$(now)" '{ printf "%.6f %.3f\n", b - a, $1 + $2 }' "$work/time"
}
run_bsdtar() { fresh; timed bsdtar -xf "$work/pack.rar" -C "$work/out"; }
run_unar() { fresh; timed unar -q -D -o "$work/out" "$work/pack.rar"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "package: $files files, $size_mib MiB, stored $format; scratch: $scratch; rounds: $rounds"
"$make_rar" "$work/pack.rar" "$files" "$size_mib" "$format"
# The launcher's result must be the same as bsdtar's.
fresh && "$once" extract "$work/pack.rar" "$work/out" >/dev/null && mv "$work/out" "$work/ours"
fresh && bsdtar -xf "$work/pack.rar" -C "$work/out"
diff -r "$work/ours" "$work/out" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
rm -rf "$work/ours" "$work/out"

bsdtar_ratios=() unar_ratios=() bsdtar_cpu_ratios=() unar_cpu_ratios=()
for round in $(seq "$rounds"); do
  # Rotate who goes first, so none always meets a warmer or colder machine.
  case $((round % 3)) in
    1) read -r ours ours_cpu < <(run_launcher); read -r bsd bsd_cpu < <(run_bsdtar); read -r un un_cpu < <(run_unar) ;;
    2) read -r bsd bsd_cpu < <(run_bsdtar); read -r un un_cpu < <(run_unar); read -r ours ours_cpu < <(run_launcher) ;;
    0) read -r un un_cpu < <(run_unar); read -r ours ours_cpu < <(run_launcher); read -r bsd bsd_cpu < <(run_bsdtar) ;;
  esac
  bsdtar_ratios+=("$(ratio "$ours" "$bsd")")
  unar_ratios+=("$(ratio "$ours" "$un")")
  bsdtar_cpu_ratios+=("$(ratio "$ours_cpu" "$bsd_cpu")")
  unar_cpu_ratios+=("$(ratio "$ours_cpu" "$un_cpu")")
  echo "round $round: launcher ${ours}s (cpu ${ours_cpu}s) bsdtar ${bsd}s (cpu ${bsd_cpu}s)" \
    "unar ${un}s (cpu ${un_cpu}s)"
done
echo "median time ratio launcher/bsdtar: $(printf '%s\n' "${bsdtar_ratios[@]}" | median)," \
  "cpu: $(printf '%s\n' "${bsdtar_cpu_ratios[@]}" | median)"
echo "median time ratio launcher/unar: $(printf '%s\n' "${unar_ratios[@]}" | median)," \
  "cpu: $(printf '%s\n' "${unar_cpu_ratios[@]}" | median)"
rm -rf "$work/out" "$work/pack.rar"

# The progress walk: a tree of small files, unpacked from a package of its own.
"$make_rar" "$work/tree.rar" "$tree_files" $((tree_files / 1000)) rar5
mkdir "$work/tree"
bsdtar -xf "$work/tree.rar" -C "$work/tree"
rm "$work/tree.rar"
walks=()
for _ in 1 2 3; do
  read -r walk bytes < <("$once" folder-size "$work/tree" pack.rar | sed -E 's/seconds=([0-9.]+) bytes=([0-9]+)/\1 \2/')
  walks+=("$walk")
done
start=$(now)
du_bytes=$(du -s -b "$work/tree" | cut -f1)
du_seconds=$(awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f", b - a }')
[ "$bytes" = "$du_bytes" ] || { echo "folderSize $bytes bytes, du $du_bytes bytes" >&2; exit 1; }
echo "folderSize over $tree_files files: median $(printf '%s\n' "${walks[@]}" | median)s (du -sb ${du_seconds}s, both $bytes bytes)"
