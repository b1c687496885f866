# The local publisher: nginx on a free port of 127.0.0.1 with the download page, the ads
# page and the package, answering any host (the launcher reaches it as its HTTP proxy).
# Sourced by the demo and the package check.

# start_publisher STATE PACKAGE RATE: nginx with its state (config, logs, temp files) in
# STATE, serving PACKAGE at RATE per connection (nginx's units, 0 for no limit). Sets port
# and nginx_pid; returns 1 when no nginx answered on any port tried.
start_publisher() {
    local state=$1 package=$2 rate=$3 candidate
    local source
    source=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    port=""
    nginx_pid=""
    for _ in 1 2 3 4 5 6 7 8; do
        candidate=$((20000 + RANDOM % 40000))
        if (: <"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then continue; fi # taken
        sed -e "s|@STATE@|$state|g" -e "s|@PORT@|$candidate|g" -e "s|@SITE@|$source/site|g" \
            -e "s|@PACKAGE@|$package|g" -e "s|@RATE@|$rate|g" \
            "$source/nginx.conf.in" >"$state/nginx.conf"
        nginx -p "$state" -e "$state/error.log" -c "$state/nginx.conf" &
        nginx_pid=$!
        for _ in $(seq 50); do
            if curl -sf -o /dev/null -x "http://127.0.0.1:$candidate" \
                http://www.korvane.com/download.shtml; then
                port=$candidate
                return 0
            fi
            kill -0 "$nginx_pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    done
    return 1
}
