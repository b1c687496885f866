#!/usr/bin/env bash
# Makes the Debian package of the launcher from the release build:
# build/package/korvane-launcher_<version>_amd64.deb, the version from
# packaging/linux/changelog. A player installs it with
#     sudo apt install ./build/package/korvane-launcher_<version>_amd64.deb
#
#   tools/package.sh             build the release preset, then the package
#   tools/package.sh --no-build  package what build/release holds
#   tools/package.sh --check     then check it: its files, its dependencies and UnRAR's
#                                licence, lintian's verdict, the menu entry, and that the
#                                installed command finds its window module through its
#                                link in /usr/bin
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=1
check=0
for arg in "$@"; do
    case $arg in
    --no-build) build=0 ;;
    --check) check=1 ;;
    -h | --help)
        sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "package: unknown option $arg (try --help)" >&2
        exit 2
        ;;
    esac
done

die() {
    printf 'package: %s\n' "$*" >&2
    exit 1
}
say() { printf 'package: %s\n' "$*"; }

for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog fakeroot strip convert; do
    command -v "$tool" >/dev/null || die "$tool is missing: run bash tools/setup.sh"
done

if ((build)); then
    (cd "$repo" && cmake --preset release >/dev/null && cmake --build --preset release)
fi
release=$repo/build/release/bin
for file in korvane-launcher korvane-engine.so; do
    [ -s "$release/$file" ] || die "no $release/$file: build the release preset first"
done

packaging=$repo/packaging/linux
name=korvane-launcher
version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
out=$repo/build/package
deb=$out/${name}_${version}_amd64.deb
root=$out/root
work=$out/work
# Files and folders as a package has them: the owner writes, everyone reads.
umask 022
rm -rf "$root" "$work"
mkdir -p "$root/DEBIAN" "$work/debian"

# The program and its window module share one folder: the launcher opens the module
# beside its own executable, found through /proc/self/exe, which the link in /usr/bin
# resolves to.
lib=$root/usr/lib/$name
install -D -m 755 "$release/korvane-launcher" "$lib/korvane-launcher"
install -D -m 644 "$release/korvane-engine.so" "$lib/korvane-engine.so"
strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$lib/korvane-launcher" "$lib/korvane-engine.so"
mkdir -p "$root/usr/bin"
ln -s "../lib/$name/korvane-launcher" "$root/usr/bin/$name"

install -D -m 644 "$packaging/$name.desktop" "$root/usr/share/applications/$name.desktop"
bash "$repo/launcher/page/draw_images.sh" --icons "$root/usr/share/icons/hicolor" >/dev/null

doc=$root/usr/share/doc/$name
install -D -m 644 "$packaging/copyright" "$doc/copyright"
gzip -9n <"$packaging/changelog" >"$doc/changelog.gz"
mkdir -p "$root/usr/share/man/man6"
gzip -9n <"$packaging/$name.6" >"$root/usr/share/man/man6/$name.6.gz"
chmod 644 "$doc/changelog.gz" "$root/usr/share/man/man6/$name.6.gz"

# The libraries both files link, as Debian's packages name them, with the versions their
# symbols need.
printf '%s\n' "Source: $name" "" "Package: $name" "Architecture: amd64" >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "-e$lib/korvane-launcher" "-e$lib/korvane-engine.so" \
    2>"$work/shlibdeps.log") || {
    cat "$work/shlibdeps.log" >&2
    die "dpkg-shlibdeps failed"
}
shlibs=${shlibs#shlibs:Depends=}
[ -n "$shlibs" ] || die "dpkg-shlibdeps found no libraries"

size=$(du -s -k "$root/usr" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@INSTALLED_SIZE@|$size|" -e "s|@SHLIBS_DEPENDS@|$shlibs|" \
    "$packaging/control.in" >"$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

rm -f "$deb"
fakeroot dpkg-deb -Zxz --build "$root" "$deb" >/dev/null
say "made $deb ($(du -h "$deb" | cut -f1))"
say "Depends: $(sed -n 's/^Depends: //p' "$root/DEBIAN/control")"

((check)) || exit 0

# ---- checks ------------------------------------------------------------------------------

# Exactly these files, owned by root, the program executable.
expected=$work/expected.txt
{
    printf '%s\n' "./usr/bin/$name -> ../lib/$name/korvane-launcher" \
        "./usr/lib/$name/korvane-engine.so" "./usr/lib/$name/korvane-launcher" \
        "./usr/share/applications/$name.desktop" "./usr/share/doc/$name/changelog.gz" \
        "./usr/share/doc/$name/copyright" "./usr/share/man/man6/$name.6.gz"
    for size in 16 32 48 64 128 256; do
        echo "./usr/share/icons/hicolor/${size}x$size/apps/$name.png"
    done
} | sort >"$expected"
listing=$work/listing.txt
dpkg-deb -c "$deb" >"$listing"
awk '$1 !~ /^d/ { $1 = $1; sub(/^[^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+ /, ""); print }' "$listing" |
    sort >"$work/contents.txt"
diff -u "$expected" "$work/contents.txt" || die "the package's files are not the expected ones"
if awk '$2 != "root/root"' "$listing" | grep -q .; then
    die "files not owned by root: $(awk '$2 != "root/root"' "$listing")"
fi
grep -q "^-rwxr-xr-x .* ./usr/lib/$name/korvane-launcher$" "$listing" ||
    die "the launcher is not executable in the package"
say "files: as expected"

# Every declared dependency is a package Debian 12 has (apt can bring it).
for dep in wine fonts-wqy-microhei libwebkit2gtk-4.1-0 libcurl4 libarchive13 libssl3; do
    grep -q "^Depends:.*\b$dep\b" "$root/DEBIAN/control" || die "Depends lacks $dep"
done
# RarLab's UnRAR library is carried inside the launcher: the shared libunrar5 is in
# Debian's non-free component, which apt on a player's system may not reach, and the
# carried library's licence must be in the copyright file.
! grep -q "^Depends:.*\blibunrar" "$root/DEBIAN/control" ||
    die "Depends names libunrar, from Debian's non-free component: link libunrar.a"
grep -q "^License: UnRAR$" "$doc/copyright" || die "the copyright file lacks UnRAR's licence"
say "dependencies: as expected, UnRAR carried inside with its licence in the copyright file"

desktop-file-validate "$root/usr/share/applications/$name.desktop" ||
    die "desktop-file-validate refuses the menu entry"
say "menu entry: valid"

# The installed command, started through its link with no display: the window module
# is found and opened (else the engine-not-found message and status 255), and it is the
# window that cannot come up (status 1).
unpacked=$work/unpacked
dpkg-deb -x "$deb" "$unpacked"
mkdir -p "$work/home"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u WINEPREFIX -u XDG_DATA_HOME -u XDG_STATE_HOME \
    HOME="$work/home" HTTP_PROXY=http://127.0.0.1:9 \
    "$unpacked/usr/bin/$name" >"$work/run.out" 2>"$work/run.err"
status=$?
set -e
if ((status != 1)) || ! grep -q "Sciter CreateWindow failed" "$work/run.err"; then
    cat "$work/run.err" >&2
    die "the command in /usr/bin did not open its window module (exit status $status)"
fi
cmp -s "$work/run.err" "$work/home/.local/state/korvane/launcher.log" ||
    die "the run's log file does not hold what standard error got"
say "command: finds its window module through /usr/bin; the log file is kept"

if ! lintian --fail-on error --display-level '>=warning' "$deb" >"$work/lintian.txt" 2>&1; then
    cat "$work/lintian.txt" >&2
    die "lintian reports errors"
fi
say "lintian: no errors; its warnings, if any, in $work/lintian.txt"
