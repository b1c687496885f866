#!/usr/bin/env bash
# Download benchmark: the launcher's download worker against `curl -o` on one file served
# by nginx on 127.0.0.1, alternating, several rounds. Prints the median time ratio and the
# worker's peak RSS for a small and the large file (the RSS must not grow with the size).
#
#   bench/download/run.sh [BUILD_DIR] [ROUNDS] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
rounds=${2:-5}
size_mib=${3:-1024}
small_mib=64
once="$build/bench/bench_download_once"
[ -x "$once" ] || { echo "build $once first: cmake --preset release && cmake --build --preset release" >&2; exit 1; }
command -v nginx >/dev/null || { echo "nginx is missing: bash tools/setup.sh" >&2; exit 1; }

# Files land on tmpfs where there is one, so the figures compare the clients, not disk
# write-back.
scratch=/tmp
[ -d /dev/shm ] && scratch=/dev/shm
work=$(mktemp -d "$scratch/korvane-bench-XXXXXX")
port=$((20000 + RANDOM % 20000))
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/fullclient/korvanecn" "$work/logs"
# nginx workers run as an unprivileged user: they need to reach the files.
chmod 755 "$work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/fullclient/korvanecn/big.rar"
head -c "$((small_mib * 1024 * 1024))" /dev/urandom > "$work/www/fullclient/korvanecn/small.rar"
chmod -R a+rX "$work/www"
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/logs;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

base="http://127.0.0.1:$port/fullclient/korvanecn"
worker_run() { # NAME -> "seconds cpu_seconds maxrss_kib"
  rm -rf "$work/out" && mkdir -p "$work/out"
  "$once" "$base/$1" "$work/out" |
    sed -E 's/seconds=([0-9.]+) cpu=([0-9.]+) bytes=[0-9]+ maxrss_kib=([0-9]+)/\1 \2 \3/'
}
curl_run() { # NAME -> "seconds cpu_seconds"
  rm -f "$work/curl.out"
  local wall
  wall=$(/usr/bin/time -f '%U %S' -o "$work/curl.time" \
    curl -s -o "$work/curl.out" -w '%{time_total}' "$base/$1")
  awk -v wall="$wall" '{ printf "%s %.3f\n", wall, $1 + $2 }' "$work/curl.time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "file: $size_mib MiB, rounds: $rounds, port: $port"
ratios=()
cpu_ratios=()
rss_big=0
for round in $(seq "$rounds"); do
  # Alternate who goes first, so neither always meets a warmer or colder machine.
  if ((round % 2)); then
    read -r worker_s worker_cpu rss < <(worker_run big.rar)
    read -r curl_s curl_cpu < <(curl_run big.rar)
  else
    read -r curl_s curl_cpu < <(curl_run big.rar)
    read -r worker_s worker_cpu rss < <(worker_run big.rar)
  fi
  ratio=$(awk -v a="$worker_s" -v b="$curl_s" 'BEGIN { printf "%.3f", a / b }')
  cpu_ratio=$(awk -v a="$worker_cpu" -v b="$curl_cpu" 'BEGIN { printf "%.3f", a / b }')
  ratios+=("$ratio")
  cpu_ratios+=("$cpu_ratio")
  ((rss > rss_big)) && rss_big=$rss
  echo "round $round: worker ${worker_s}s (cpu ${worker_cpu}s) curl ${curl_s}s (cpu ${curl_cpu}s) ratio $ratio cpu ratio $cpu_ratio rss ${rss} KiB"
done
read -r _ _ rss_small < <(worker_run small.rar)
echo "median time ratio worker/curl: $(printf '%s\n' "${ratios[@]}" | median)"
echo "median cpu ratio worker/curl: $(printf '%s\n' "${cpu_ratios[@]}" | median)"
echo "peak RSS: ${rss_big} KiB for $size_mib MiB, ${rss_small} KiB for $small_mib MiB"
