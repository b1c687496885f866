#!/usr/bin/env bash
# UI benchmarks on a virtual display: the time from process start to the launcher's window
# being shown, with a local publisher (nginx on 127.0.0.1) answering at once; and the UI
# loop's worst delay while 100,000 progress updates are posted from another thread.
#
#   bench/ui/run.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/release}
rounds=${2:-5}
launcher="$build/bin/korvane-launcher"
driver="$build/bin/korvane_window_driver"
for tool in Xvfb xdotool nginx curl; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: bash tools/setup.sh" >&2; exit 1; }
done
[ -x "$launcher" ] && [ -x "$driver" ] || { echo "build $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/korvane-ui-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
if command -v jwm >/dev/null; then jwm > /dev/null 2>&1 & pids+=($!); fi

# A publisher that answers at once.
port=$((20000 + RANDOM % 20000))
mkdir -p "$work/www/fullclient/korvanecn" "$work/logs"
head -c 1048576 /dev/urandom > "$work/www/fullclient/korvanecn/pack_2.rar"
printf '<html><body><a href="http://down.korvane.com/fullclient/korvanecn/pack_2.rar">免安装版</a></body></html>' \
  > "$work/www/download.shtml"
chmod -R a+rX "$work/www"
cat > "$work/nginx.conf" <<CONF
daemon on;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/logs;
  server { listen 127.0.0.1:$port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

millis() { date +%s%3N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

startups=()
for round in $(seq "$rounds"); do
  rm -rf "$work/prefix" "$work/home" && mkdir -p "$work/home"
  start=$(millis)
  HTTP_PROXY="http://127.0.0.1:$port" WINEPREFIX="$work/prefix" HOME="$work/home" \
    "$launcher" > "$work/launcher.log" 2>&1 &
  pid=$!
  xdotool search --sync --onlyvisible --pid "$pid" > /dev/null 2>&1 || true
  shown=$(millis)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  startups+=($((shown - start)))
  echo "round $round: window shown after $((shown - start)) ms"
done
echo "start-up to window shown: median $(printf '%s\n' "${startups[@]}" | median) ms"

printf '<html><body style="margin:0"><div id="bar" style="height:40px;width:0%%;background:#3094d2"></div></body></html>' \
  > "$work/flood.html"
"$driver" "$work/flood.html" --flood bar 100000 > "$work/driver.out" 2>&1 &
driver_pid=$!
for _ in $(seq 600); do grep -q "flood took" "$work/driver.out" && break; sleep 0.1; done
kill "$driver_pid" 2>/dev/null || true
wait "$driver_pid" 2>/dev/null || true
grep "flood took" "$work/driver.out" || { echo "the flood did not finish" >&2; cat "$work/driver.out" >&2; exit 1; }
