#!/usr/bin/env bash
# The launcher's install step against RarLab's `unrar x`, on packages made by RarLab's rar:
# a game folder of FILES small files and one of 4 large files, SIZE_MIB each, packed stored
# (-m0) and at RAR's best (-m5). For each package the two unpack it into the same folder (the
# install folder, the package lying in it), alternating, ROUNDS times; each is a whole
# process, timed from outside with /usr/bin/time and the wall clock.
#
#   bench/extract/unrar.sh [BUILD_DIR] [ROUNDS] [FILES] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
rounds=${2:-7}
files=${3:-5000}
size_mib=${4:-256}
once="$build/bench/bench_extract_once"
[ -x "$once" ] || { echo "build $once first: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
for tool in rar unrar python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash tools/setup.sh" >&2; exit 1; }
done

# tmpfs when it has room for a game folder, its package and one unpacked copy, so the
# figures compare the unpackers rather than disk write-back.
scratch=/tmp
need_kib=$(((size_mib * 3 + 512) * 1024))
if [ -d /dev/shm ] && [ "$(df -k --output=avail /dev/shm | tail -1)" -gt "$need_kib" ]; then
  scratch=/dev/shm
fi
work=$(mktemp -d "$scratch/korvane-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Game-like data: runs of random bytes (textures, sounds) between runs of text (scripts,
# tables), so that the best compression has work to do and gains about half.
make_game() { # FOLDER COUNT
  python3 - "$1" "$2" "$size_mib" <<'EOF'
import os, random, sys
folder, count, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(7)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
         for _ in range(4000)]
text = b" ".join(rng.choice(words) for _ in range(600000))[: 4 << 20]
noise = rng.randbytes(64 << 20)
size = (size_mib << 20) // count
for i in range(count):
    path = os.path.join(folder, "data", "%03d" % (i % 100), "file%05d.bin" % i)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            source = noise if rng.random() < 0.5 else text
            start = rng.randrange(0, len(source) - 65536)
            piece = source[start : start + min(left, rng.randint(4096, 65536))]
            out.write(piece)
            left -= len(piece)
EOF
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
now() { date +%s.%N; }
timed() { # COMMAND... -> wall seconds
  local start; start=$(now)
  "$@" >/dev/null 2>&1
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.6f\n", b - a }'
}
# A fresh install folder holding the package alone.
fresh() { rm -rf "$work/install" && mkdir "$work/install" && cp "$1" "$work/install/pack_2.rar"; }
run_launcher() { fresh "$1"; timed "$once" install pack_2.rar "$work/install"; }
run_unrar() { fresh "$1"; timed unrar x -idq -o+ -y "$work/install/pack_2.rar" "$work/install/"; }

for shape in "$files files" "4 files"; do
  count=${shape%% *}
  rm -rf "$work/game" && mkdir "$work/game"
  make_game "$work/game" "$count"
  for method in -m0 -m5; do
    package="$work/pack$method.rar"
    (cd "$work/game" && rar a -ma5 -r -idq "$method" "$package" data)
    # The two must make the same tree.
    fresh "$package" && "$once" install pack_2.rar "$work/install" >/dev/null 2>&1 &&
      rm "$work/install/pack_2.rar" && mv "$work/install" "$work/ours"
    fresh "$package" && unrar x -idq -o+ -y "$work/install/pack_2.rar" "$work/install/" &&
      rm "$work/install/pack_2.rar"
    diff -r "$work/ours" "$work/install" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
    rm -rf "$work/ours"
    ratios=()
    for round in $(seq "$rounds"); do
      if ((round % 2)); then
        ours=$(run_launcher "$package"); theirs=$(run_unrar "$package")
      else
        theirs=$(run_unrar "$package"); ours=$(run_launcher "$package")
      fi
      ratios+=("$(ratio "$ours" "$theirs")")
    done
    echo "$shape, $size_mib MiB, rar $method ($(du -m "$package" | cut -f1) MiB):" \
      "median time ratio launcher/unrar $(printf '%s\n' "${ratios[@]}" | median)" \
      "(last round: launcher ${ours}s, unrar ${theirs}s)"
    rm -f "$package"
  done
done
