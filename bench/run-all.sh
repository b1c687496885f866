#!/usr/bin/env bash
# Runs every benchmark on a release build and writes their closing figures into
# bench/README.md (between the "latest run" markers), with the full output under bench/out/.
#
#   bench/run-all.sh [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}

bash tools/setup.sh
cmake --preset release > /dev/null
cmake --build --preset release -j "$(nproc)"
mkdir -p bench/out

run() { # NAME COMMAND...
  local name=$1
  shift
  echo "== $name"
  "$@" 2>&1 | tee "bench/out/$name.txt"
}
run download bench/download/run.sh build/release "$rounds" 1024
run extract bench/extract/run.sh build/release "$rounds" 20000 1024 100000
run ui bench/ui/run.sh build/release "$rounds"
# The whole-process comparisons take longer a round: three rounds are plenty.
run whole-download bench/download/whole.py build/release 3 512
run whole-window bench/ui/compare.py build/release 3
run whole-install bench/install/run.py build/release 2 100
# The emulated link needs network namespaces of its own, which only root can make.
if [ "$(id -u)" -eq 0 ]; then
  run field bench/field/run.py --rounds "$rounds"
else
  echo "== field: skipped, it needs root" | tee bench/out/field.txt
fi

figures=$(
  echo "<!-- latest run: start -->"
  echo "Latest run of \`bench/run-all.sh $rounds\`, $(date +%F) on $(nproc) cores, $(free -g | awk '/Mem:/ { print $2 }') GiB:"
  echo
  echo '```'
  grep -hE "^(median|peak RSS)" bench/out/download.txt
  grep -hE "^(median|folderSize)" bench/out/extract.txt
  grep -hE "^(start-up|flood)" bench/out/ui.txt
  grep -hE "^(median|peak RSS|start-up|PSS)" bench/out/whole-*.txt
  grep -hE "^([0-9.]+ ms, |== field: skipped)" bench/out/field.txt
  echo '```'
  echo "<!-- latest run: end -->"
)
python3 - "$figures" <<'PY'
import re, sys
path = "bench/README.md"
text = open(path, encoding="utf-8").read()
block = sys.argv[1]
pattern = re.compile(r"<!-- latest run: start -->.*<!-- latest run: end -->", re.S)
text = pattern.sub(lambda _: block, text) if pattern.search(text) else text.rstrip() + "\n\n## Latest run\n\n" + block + "\n"
open(path, "w", encoding="utf-8").write(text)
PY
echo "figures written to bench/README.md"
