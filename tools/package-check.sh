#!/usr/bin/env bash
# Installs the Debian package into a clean Debian 12 root, as a player's `apt install` on a
# fresh machine would (Depends only, no Recommends), then runs an install inside it from a
# local publisher: the packaged launcher, beside the headless window module, clicks install
# and must download, unpack, check the signature, start the game through Wine in its own
# prefix and leave the shortcut and the log file. Not part of tools/run-tests.sh: it
# downloads Debian's packages. Needs root (debootstrap, chroot, mounts) and Debian's
# archive; each stage's time is printed.
#
#   tools/package-check.sh             make the package (tools/package.sh), then check it
#   tools/package-check.sh --no-build  check what build/release and build/package hold
#   tools/package-check.sh --keep      leave the root in build/package-check/root
#
# KORVANE_DEBIAN_MIRROR sets the archive (http://deb.debian.org/debian); debootstrap keeps
# what it downloads in ~/.cache/korvane/debootstrap.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=code_signing.sh
source "$repo/tools/code_signing.sh"
# shellcheck source=publisher/nginx.sh
source "$repo/tools/publisher/nginx.sh"
build=1
keep=0
for arg in "$@"; do
    case $arg in
    --no-build) build=0 ;;
    --keep) keep=1 ;;
    -h | --help)
        sed -n '2,15s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "package-check: unknown option $arg (try --help)" >&2
        exit 2
        ;;
    esac
done

say() { printf '\033[1mpackage-check:\033[0m %s\n' "$*"; }
die() {
    printf 'package-check: %s\n' "$*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || die "needs root: debootstrap and chroot"
for tool in debootstrap nginx curl osslsigncode x86_64-w64-mingw32-gcc; do
    command -v "$tool" >/dev/null || die "$tool is missing: run bash tools/setup.sh"
done

times=()
stage_start=$SECONDS
lap() {
    times+=("$1: $((SECONDS - stage_start)) s")
    say "$1: $((SECONDS - stage_start)) s"
    stage_start=$SECONDS
}

if ((build)); then bash "$repo/tools/package.sh"; fi
mapfile -t debs < <(ls "$repo"/build/package/korvane-launcher_*_amd64.deb 2>/dev/null)
((${#debs[@]} == 1)) || die "want one package in build/package, found ${#debs[@]}"
deb=${debs[0]}
headless_module=$repo/build/release/headless/korvane-engine.so
make_package=$repo/build/release/tools/korvane_make_package
[ -s "$headless_module" ] && [ -x "$make_package" ] || die "build the release preset first"

check=$repo/build/package-check
root=$check/root
mirror=${KORVANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${HOME:-/root}/.cache/korvane/debootstrap
mkdir -p "$check" "$cache"

nginx_pid=""
unmount_all() {
    local point
    for point in "$root/dev/pts" "$root/dev" "$root/proc"; do
        if mountpoint -q "$point" 2>/dev/null; then umount -l "$point" || true; fi
    done
}
cleanup() {
    if [ -d "$root/home/player" ] && mountpoint -q "$root/proc" 2>/dev/null; then
        chroot "$root" env HOME=/home/player WINEPREFIX=/home/player/.local/share/korvane/prefix \
            wineserver -k 2>/dev/null || true
    fi
    unmount_all
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    if ((!keep)) && [ -d "$root" ] && ! mountpoint -q "$root/proc"; then rm -rf "$root"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- 1. a clean Debian 12 -----------------------------------------------------------------

unmount_all
rm -rf "$root"
say "debootstrap bookworm (minbase) from $mirror"
debootstrap --variant=minbase --cache-dir="$cache" bookworm "$root" "$mirror" \
    >"$check/debootstrap.log" 2>&1 || die "debootstrap failed; see $check/debootstrap.log"
lap "debootstrap"

mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# ---- 2. the player's one command ------------------------------------------------------------

cp "$deb" "$root/tmp/"
say "apt install ./$(basename "$deb")"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"; }
{
    in_root apt-get update -q &&
        in_root DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
            "/tmp/$(basename "$deb")"
} >"$check/apt.log" 2>&1 || die "apt install failed; see $check/apt.log"
lap "apt install (Depends only)"
say "installed: $(in_root du -sh --total /usr | tail -n 1 | cut -f1) under /usr in all"
[ "$(in_root readlink -f /usr/bin/korvane-launcher)" = /usr/lib/korvane-launcher/korvane-launcher ] ||
    die "no korvane-launcher command in /usr/bin"
[ -s "$root/usr/share/applications/korvane-launcher.desktop" ] || die "no menu entry"
# The window module is not run here (no display), but all it links must be there.
for file in korvane-launcher korvane-engine.so; do
    if in_root ldd "/usr/lib/korvane-launcher/$file" | grep 'not found'; then
        die "$file links libraries that apt did not bring"
    fi
done

# ---- 3. the publisher, on this machine's loopback (the root shares it) -------------------

work=$check/publisher
mkdir -p "$work/pki" "$work/state/temp"
say "making a signed game and a 20 MB package"
make_code_signing_pki "$work/pki" "/O=Korvane Check/CN=Korvane Check Root CA" \
    "/O=Korvane Studio/CN=Korvane Studio Code Signing" 2
x86_64-w64-mingw32-gcc -O2 -s -o "$work/unsigned.exe" "$repo/tools/publisher/korvane_game.c"
rm -f "$work/korvane.exe"
osslsigncode sign -certs "$work/pki/signer.pem" -key "$work/pki/signer.key" -h sha256 \
    -n "Korvane Online" -in "$work/unsigned.exe" -out "$work/korvane.exe" >/dev/null
"$make_package" --game "$work/korvane.exe" --out "$work/pack_2.rar" --megabytes 20 --files 200 \
    >/dev/null

start_publisher "$work/state" "$work/pack_2.rar" 0 || die "nginx did not start; see $work/state/error.log"
lap "publisher"

# ---- 4. a headless install inside the root ----------------------------------------------------

# The installed program, beside the headless module instead of the window one.
mkdir -p "$root/opt/headless" "$root/home/player"
cp "$root/usr/lib/korvane-launcher/korvane-launcher" "$root/opt/headless/"
cp "$headless_module" "$root/opt/headless/korvane-engine.so"
cp "$work/pki/ca.pem" "$root/tmp/ca.pem"
printf 'call installPack\nwait 300000\n' >"$root/tmp/script"
say "the launcher installs the game inside the root"
set +e
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/home/player LANG=C.UTF-8 \
    HTTP_PROXY="http://127.0.0.1:$port" SSL_CERT_FILE=/tmp/ca.pem \
    KORVANE_HEADLESS_SCRIPT=/tmp/script WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 600 /opt/headless/korvane-launcher >"$check/launcher.out" 2>"$check/launcher.err"
status=$?
set -e
lap "headless install (download, unpack, Wine's first boot, the game)"

home=$root/home/player
own=$home/.local/share/korvane/prefix
failed() {
    tail -n 20 "$check/launcher.err" >&2
    die "$1"
}
((status == 0)) || failed "the launcher ended with status $status"
for line in 下载完成 "start unrar" "end unrar" "Korvane Online client"; do
    grep -q "$line" "$check/launcher.err" || failed "no \"$line\" in the launcher's log"
done
cmp -s "$work/pack_2.rar" "$own/drive_c/pack_2/pack_2.rar" || failed "the package is not whole"
[ -d "$own/drive_c/windows/system32" ] || failed "Wine did not make its prefix in $own"
[ ! -e "$home/.wine" ] || failed "~/.wine was made"
cmp -s "$check/launcher.err" "$home/.local/state/korvane/launcher.log" ||
    failed "the log file does not hold what standard error got"
grep -q 'WINEPREFIX=/home/player/.local/share/korvane/prefix' "$home/Desktop/korvane.exe.desktop" ||
    failed "the desktop entry does not name the launcher's prefix"
say "the game ran in $own; shortcut and log file in place"

echo
say "times"
printf '  %s\n' "${times[@]}"
