#!/usr/bin/env bash
# The one-command demo: builds the launcher, makes a publisher on this machine (nginx on
# 127.0.0.1 with the download page, the ads page and a signed ~200 MB game package) and
# runs the launcher against it through HTTP_PROXY, in a Wine prefix and home folder of its
# own, so nothing of the user's is touched. With a display the player clicks install;
# without one the demo drives the window on a virtual X server itself, stops and resumes
# the download, and saves screenshots of each state.
#
#   tools/demo.sh             run (a second run resumes: the prefix is kept)
#   tools/demo.sh --fresh     start over with a new Wine prefix and home folder
#   tools/demo.sh --xvfb      drive the window on a virtual X server even with a display
#   tools/demo.sh --no-build  skip tools/setup.sh and the build: use what is built
#
# KORVANE_DEMO_DIR sets the demo folder (build/demo), KORVANE_DEMO_RATE the publisher's
# pace per connection (8m, in nginx's units: eight connections bring 64 MB/s, slow enough
# for each state of the download to be seen).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=code_signing.sh
source "$repo/tools/code_signing.sh"
# shellcheck source=publisher/nginx.sh
source "$repo/tools/publisher/nginx.sh"
publisher_src=$repo/tools/publisher
fresh=0
use_xvfb=0
build=1
for arg in "$@"; do
    case $arg in
    --fresh) fresh=1 ;;
    --xvfb) use_xvfb=1 ;;
    --no-build) build=0 ;;
    -h | --help)
        sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "demo: unknown option $arg (try --help)" >&2
        exit 2
        ;;
    esac
done
if [ -z "${DISPLAY:-}" ]; then use_xvfb=1; fi

demo=${KORVANE_DEMO_DIR:-$repo/build/demo}
rate=${KORVANE_DEMO_RATE:-8m}
package_megabytes=200
package_files=3000
package_seed=2

say() { printf '\033[1mdemo:\033[0m %s\n' "$*"; }
die() {
    printf 'demo: %s\n' "$*" >&2
    exit 1
}
now() { date +%s.%N; }

# ---- 1. packages and the release build ------------------------------------------------

if ((build)); then
    say "installing what is missing (tools/setup.sh)"
    bash "$repo/tools/setup.sh"
    say "building the release preset"
    (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release)
fi
launcher=$repo/build/release/bin/korvane-launcher
[ -x "$launcher" ] || die "no launcher at $launcher after the build"
[ -e "$repo/build/release/bin/korvane-engine.so" ] || die "no engine module next to $launcher"

make_package=$repo/build/release/tools/korvane_make_package
[ -x "$make_package" ] || die "no package maker at $make_package after the build"

# ---- 2. the demo folder: certificates, the signed game, the package -------------------

prefix=$demo/prefix
home=$demo/home
shots=$demo/screenshots
log=$demo/launcher.log
install_dir=$prefix/drive_c/pack_2
mkdir -p "$demo"
if ((fresh)); then
    say "--fresh: a new Wine prefix and home folder"
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    rm -rf "$prefix" "$home" "$shots" "$log"
fi
mkdir -p "$demo/pki" "$demo/game" "$demo/publisher" "$home/Desktop" "$shots"

pki=$demo/pki
if [ ! -s "$pki/signer.pem" ] || ! openssl x509 -checkend 86400 -noout -in "$pki/signer.pem" >/dev/null ||
    ! openssl x509 -checkend 86400 -noout -in "$pki/ca.pem" >/dev/null; then
    say "making the demo CA and the publisher's code-signing certificate"
    make_code_signing_pki "$pki" "/O=Korvane Demo/CN=Korvane Demo Root CA" \
        "/O=Korvane Studio/CN=Korvane Studio Code Signing" 1825
    rm -f "$demo/game/inputs" # a new signer means a new signature
fi

game=$demo/game/korvane.exe
game_inputs="$(sha256sum <"$publisher_src/korvane_game.c") $(sha256sum <"$pki/signer.pem")"
if [ ! -s "$game" ] || [ "$(cat "$demo/game/inputs" 2>/dev/null)" != "$game_inputs" ]; then
    say "building and signing korvane.exe"
    x86_64-w64-mingw32-gcc -O2 -s -o "$demo/game/unsigned.exe" "$publisher_src/korvane_game.c"
    rm -f "$game"
    osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -h sha256 \
        -n "Korvane Online" -i "https://www.korvane.com/" \
        -in "$demo/game/unsigned.exe" -out "$game" >/dev/null
    printf '%s' "$game_inputs" >"$demo/game/inputs"
fi

package=$demo/publisher/pack_2.rar
package_inputs="$(sha256sum <"$game") $(sha256sum <"$make_package") \
$package_megabytes $package_files $package_seed"
if [ -s "$package" ] && [ "$(cat "$package.inputs" 2>/dev/null)" == "$package_inputs" ]; then
    say "package up to date: $package"
else
    say "making the package ($package_megabytes MB in about $package_files files)"
    "$make_package" --game "$game" --out "$package" --megabytes "$package_megabytes" \
        --files "$package_files" --seed "$package_seed"
    printf '%s' "$package_inputs" >"$package.inputs"
    # A download of an earlier package must not be resumed with this one's bytes.
    if [ -d "$install_dir" ]; then
        say "the package changed: removing the earlier download in $install_dir"
        rm -rf "$install_dir"
    fi
fi
package_size=$(stat -c %s "$package")

# ---- cleanup of everything the demo starts ---------------------------------------------

nginx_pid=""
launcher_pid=""
x_pids=()
cleanup() {
    local pid
    if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
        kill "$launcher_pid" 2>/dev/null || true
    fi
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; fi
    for pid in "${x_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 3. the publisher -------------------------------------------------------------------

state=$demo/nginx
mkdir -p "$state/temp"
# Each run gets its own request log, which the summary reads.
if [ -s "$state/access.log" ]; then mv "$state/access.log" "$state/access.previous.log"; fi
start_publisher "$state" "$package" "$rate" || die "nginx did not start; see $state/error.log"
say "publisher: nginx on 127.0.0.1:$port (pid $nginx_pid), serving the package at $rate/s"

# ---- 4. the player's environment --------------------------------------------------------

export WINEPREFIX=$prefix HOME=$home SSL_CERT_FILE=$pki/ca.pem
export HTTP_PROXY=http://127.0.0.1:$port http_proxy=http://127.0.0.1:$port
unset HTTPS_PROXY https_proxy ALL_PROXY all_proxy NO_PROXY no_proxy
# Folders that would otherwise still point into the real home.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_DESKTOP_DIR
# Quiet Wine, and no offer to download Mono or Gecko, which the game does not need.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/system.reg" ]; then
    say "setting up the Wine prefix $prefix (once)"
    DISPLAY="" timeout 300 wineboot -i >"$demo/wineboot.log" 2>&1 ||
        die "wineboot failed; see $demo/wineboot.log"
fi

local_size=0
if [ -f "$install_dir/pack_2.rar" ]; then local_size=$(stat -c %s "$install_dir/pack_2.rar"); fi
if ((local_size >= package_size)); then
    say "the package is downloaded already: the launcher will find nothing left to fetch"
elif ((local_size > 0)); then
    say "resuming: $local_size of $package_size bytes are stored in $install_dir"
fi

# ---- 5. the launcher --------------------------------------------------------------------

seen() { grep -q -- "$1" "$log" 2>/dev/null; }
launcher_running() { kill -0 "$launcher_pid" 2>/dev/null; }
launcher_failed() {
    printf 'demo: %s; the end of %s:\n' "$1" "$log" >&2
    tail -n 20 "$log" >&2 || true
    exit 1
}

t_install1="" t_stop="" t_install2="" t_done=""
status=0
if ((!use_xvfb)); then
    say "starting the launcher on $DISPLAY: click 立即安装 (the red badge) to install;"
    say "the stop button in its place pauses, a new click resumes. Log: $log"
    rm -f "$log"
    set +e
    (cd "$home" && exec "$launcher") 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
else
    x=$demo/x
    mkdir -p "$x"
    rm -f "$x/Xvfb_screen0" "$x/display"
    # Xvfb picks a free display and names it on descriptor 3; -fbdir keeps the screen in
    # a file, the only place a see-through window's picture can be read back under Xvfb.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -fbdir "$x" \
        3>"$x/display" >"$x/xvfb.log" 2>&1 &
    x_pids+=($!)
    for _ in $(seq 100); do
        [ -s "$x/display" ] && break
        sleep 0.1
    done
    [ -s "$x/display" ] || die "Xvfb did not start; see $x/xvfb.log"
    export DISPLAY=":$(head -n 1 "$x/display")" GDK_BACKEND=x11
    unset WAYLAND_DISPLAY
    # A window manager paints the desktop (and tells the compositor about it); the
    # compositor gives the launcher's see-through window its shape.
    if command -v jwm >/dev/null; then
        printf '%s\n' '<?xml version="1.0"?>' '<JWM><Desktops width="1" height="1">' \
            '<Background type="solid">#26324a</Background></Desktops></JWM>' >"$x/jwmrc"
        jwm -f "$x/jwmrc" >"$x/jwm.log" 2>&1 &
        x_pids+=($!)
        for _ in $(seq 100); do
            xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
            sleep 0.1
        done
    fi
    if command -v xcompmgr >/dev/null; then
        xcompmgr >"$x/xcompmgr.log" 2>&1 &
        x_pids+=($!)
    fi
    xdotool mousemove 1023 767 # the pointer in a corner, off the window
    say "virtual X server on $DISPLAY"

    rm -f "$log" "$shots"/*.png
    (cd "$home" && exec "$launcher" >"$log" 2>&1) &
    launcher_pid=$!
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Korvane$' | head -n 1) ||
        launcher_failed "the launcher's window did not show"

    # The window, as the compositor drew it, cropped out of the screen.
    shot() {
        local geometry X Y WIDTH HEIGHT
        geometry=$(xdotool getwindowgeometry --shell "$window") || return 0
        eval "$geometry"
        convert "xwd:$x/Xvfb_screen0" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
            "png:$shots/$1.png" && say "screenshot $shots/$1.png"
    }
    # The install badge, and the stop button in its place.
    click_badge() {
        xdotool mousemove --window "$window" 650 540 click 1
        sleep 0.2
        xdotool mousemove 1023 767 # away, so the shot shows the button as it rests
    }
    wait_for() { # text in the log, limit in seconds
        local limit=$(($2 * 10))
        while ((limit-- > 0)); do
            seen "$1" && return 0
            launcher_running || return 1
            sleep 0.1
        done
        return 1
    }

    # Start-up values are on the page before the window shows; the ads frame comes later,
    # through the proxy or from WebKit's cache. It has arrived when the banner's moon is
    # on the screen; one that can't be loaded is waited for 20 seconds at most.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    for _ in $(seq 40); do
        moon=$(convert "xwd:$x/Xvfb_screen0" -crop "1x1+$((X + 562))+$((Y + 170))" +repage \
            -format '%[hex:p{0,0}]' info: 2>/dev/null) || true
        [[ $moon == [EF]?[EF]?* ]] && break
        launcher_running || launcher_failed "the launcher ended during start-up"
        sleep 0.5
    done
    sleep 0.5
    shot 1-startup

    t_install1=$(now)
    click_badge
    if ((local_size < package_size)); then
        # Large packages come over several connections: the download is quicker than one
        # connection's pace, so each state is shot soon after it begins.
        sleep 1.5
        if ! seen 下载完成; then
            shot 2-downloading
            t_stop=$(now)
            click_badge
            say "stopped the download"
            sleep 2
            shot 3-stopped
            t_install2=$(now)
            click_badge
            say "resumed the download"
            sleep 1.5
            seen 下载完成 || shot 4-downloading-again
        fi
    fi
    wait_for 下载完成 600 || launcher_failed "the download did not finish"
    t_done=$(now)
    # The size text shows 解压中 from here until the game starts.
    sleep 0.5
    shot 5-extracting

    for _ in $(seq 1800); do
        launcher_running || break
        sleep 0.1
    done
    if launcher_running; then launcher_failed "the launcher did not end within 3 minutes"; fi
    set +e
    wait "$launcher_pid"
    status=$?
    set -e
    launcher_pid=""
fi

# ---- 6. summary -------------------------------------------------------------------------

# The time of day of the first log entry that contains the text.
log_time() {
    local line
    line=$(grep -m 1 -- "$1" "$log" 2>/dev/null) || return 1
    cut -c 12-19 <<<"$line"
}
seconds_of() { date -d "1970-01-01 $1 UTC" +%s; }
megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

echo
say "summary"
printf '  package         %s (%s bytes, %s)\n' "$(megabytes "$package_size")" "$package_size" "$package"
# The download as the publisher saw it: its ranged answers, bytes sent and time taken.
transfers=$(grep -o '"GET [^"]*pack_2.rar[^"]*" [0-9]* [0-9]* range="[^"]*" seconds=[0-9.]*' \
    "$state/access.log" 2>/dev/null | awk '$6 != "range=\"-\""' || true)
if [ -n "$transfers" ]; then
    awk '{ sub("seconds=", "", $7); sub("range=", "", $6)
           if ($4 == 206) { bytes += $5; seconds += $7; parts++ }
           requests = requests sprintf("%s%s %s", sep, $4, $6); sep = ", " }
         END { if (parts > 0)
                   printf "  download        %.1f MB sent in %.1f s (%.1f MB/s), %d part%s\n",
                          bytes / 1048576, seconds, bytes / 1048576 / seconds, parts, (parts > 1 ? "s" : "")
               else
                   printf "  download        nothing left to fetch\n"
               printf "  requests        %s\n", requests }' <<<"$transfers"
fi
if [ -n "$t_done" ]; then
    if [ -n "$t_stop" ]; then
        awk -v a="$t_install1" -v b="$t_stop" -v c="$t_install2" -v d="$t_done" 'BEGIN {
            printf "  install clicks  下载完成 %.1f s after the first click, stopped for %.1f s\n", d - a, c - b }'
    else
        awk -v a="$t_install1" -v d="$t_done" 'BEGIN {
            printf "  install click   下载完成 %.1f s after it\n", d - a }'
    fi
fi
if t0=$(log_time 下载完成) && t1=$(log_time "start unrar") && t2=$(log_time "end unrar"); then
    printf '  extraction      %d s by the log (whole seconds): 下载完成 %s, start unrar %s, end unrar %s\n' \
        $((($(seconds_of "$t2") - $(seconds_of "$t0") + 86400) % 86400)) "$t0" "$t1" "$t2"
fi
printf '  launcher        exit status %s\n' "$status"
if grep -q "Korvane Online client" "$log" 2>/dev/null; then
    printf '  game output\n'
    sed -n '/Korvane Online client/,/^realm /{s/^.*>Korvane/Korvane/;s/^/    /;p}' "$log"
else
    printf '  game output     none (see the log)\n'
fi
printf '  log             %s\n' "$log"
if ((use_xvfb)); then
    printf '  screenshots     %s\n' "$shots"
fi
printf '  shortcut.bat    %s\n' "$([ -f "$install_dir/shortcut.bat" ] && echo "$install_dir/shortcut.bat" || echo missing)"
entry=$home/Desktop/korvane.exe.desktop
printf '  desktop entry   %s\n' "$([ -f "$entry" ] && echo "$entry" || echo missing)"
printf '  publisher log   %s\n' "$state/access.log"
exit "$status"
