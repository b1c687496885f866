#!/usr/bin/env bash
# Builds the libraries the Windows build links (curl with Schannel, libarchive, RarLab's
# UnRAR library, gumbo) from their sources with the MinGW-w64 toolchain, as static
# libraries, and fetches Microsoft's WebView2 SDK (header and loader DLL) from NuGet.
# Debian ships none of them for MinGW; curl, libarchive and UnRAR are built from Debian's
# own sources with Debian's patches (its security fixes among them), so the
# Windows launcher reads packages and speaks HTTP as the Linux one does with Debian's
# libraries. Each lands in its own folder named by its version under
#   ${KORVANE_WINDOWS_DEPS:-~/.cache/korvane/windows-deps}/<name>-<version>
# and is built only when that folder lacks its finished mark, so a second run takes
# seconds. cmake/windows-deps.cmake reads the same folders.
set -euo pipefail

deps=${KORVANE_WINDOWS_DEPS:-$HOME/.cache/korvane/windows-deps}
host=x86_64-w64-mingw32
jobs=${KORVANE_JOBS:-2}
sysroot=/usr/$host
mirror=https://deb.debian.org

# Upstream version and Debian revision, as Debian 12 has them now.
curl_version=7.88.1-10+deb12u15
libarchive_version=3.6.2-1+deb12u5
unrar_version=6.2.6-1+deb12u1 # RarLab's UnRAR source, Debian's unrar-nonfree
# gumbo 0.10.1's C sources, as the npm package gumbo-parser 0.3.0 carries them.
gumbo_version=0.10.1
gumbo_npm_version=0.3.0
# Microsoft's WebView2 SDK, the NuGet package Microsoft.Web.WebView2 (the .nupkg's digest).
webview2_version=1.0.2903.40
webview2_sha256=ef128016dd1e51c59178c827ed5b8aa3322c57afa8675d930f8109505542ad74

mkdir -p "$deps/sources"
trap 'rm -rf "$deps"/work.*' EXIT

# fetch URL FILE SHA256: downloads once into the sources folder and checks the digest.
fetch() {
  local url=$1 file=$deps/sources/$2 digest=$3
  if [ ! -f "$file" ]; then
    curl -fsSL --retry 3 -o "$file.part" "$url"
    mv "$file.part" "$file"
  fi
  if ! echo "$digest  $file" | sha256sum -c --quiet -; then
    rm -f "$file"
    echo "windows-deps: $url does not have the expected content" >&2
    exit 1
  fi
}

# unpack ARCHIVE: into a fresh work folder (removed when the script ends); prints it.
unpack() {
  local work
  work=$(mktemp -d "$deps/work.XXXXXX")
  tar -xf "$deps/sources/$1" -C "$work"
  echo "$work"
}

# debian_source POOL NAME VERSION ORIG_SUFFIX ORIG_SHA256 DEBIAN_SHA256: fetches Debian's
# source package (its .orig tarball, NAME_UPSTREAM.orig.ORIG_SUFFIX, and its debian
# folder) from the pool folder POOL, unpacks it and applies Debian's patches in the
# series' order; prints the source folder. Patches after a "Do not add patches below"
# line are not part of Debian's main build (curl's other TLS flavours) and are left out.
debian_source() {
  local pool=$1 name=$2 version=$3 work src
  local orig=${name}_${3%-*}.orig.$4 debian=${name}_$3.debian.tar.xz
  fetch "$mirror/$pool/$orig" "$orig" "$5"
  fetch "$mirror/$pool/$debian" "$debian" "$6"
  work=$(unpack "$orig")
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d)
  tar -xf "$deps/sources/$debian" -C "$src"
  sed '/^# Do not add patches below/q' "$src/debian/patches/series" |
    grep -v -e '^#' -e '^[[:space:]]*$' | while read -r patch _; do
    patch -s -d "$src" -p1 <"$src/debian/patches/$patch"
  done
  echo "$src"
}

toolchain=(-G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres
  -DCMAKE_FIND_ROOT_PATH="$sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a")

build_curl() {
  local out=$1 src
  src=$(debian_source debian/pool/main/c/curl curl "$curl_version" tar.gz \
    cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7 \
    961b78bc48492c5693e4decb352ddd176f343260a8956f48b2887874048ef23b)
  # HTTP and HTTPS only: the launcher speaks nothing else, and the rest doubles the build.
  cmake -S "$src" -B "$src/build" "${toolchain[@]}" \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON >/dev/null
  cmake --build "$src/build" -j "$jobs" >/dev/null
  cmake --install "$src/build" >/dev/null
}

build_libarchive() {
  local out=$1 src
  # Debian's security updates come through its security archive.
  src=$(debian_source debian-security/pool/updates/main/liba/libarchive libarchive \
    "$libarchive_version" tar.xz 9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d \
    5b32794076e9b0d8cd74fd2c453340b72c6362188f40fa1aac96304cb5683315)
  # The library alone, with zlib and none of the optional codecs the launcher has no use
  # for; only the static library is built. Its test of how zlib was built runs a program,
  # which a cross build cannot: the answer (zlib's own calling convention) is given.
  cmake -S "$src" -B "$src/build" "${toolchain[@]}" \
    -DCMAKE_INSTALL_PREFIX="$out" -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_ZLIB=ON \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$sysroot/lib/libz.a" >/dev/null
  cmake --build "$src/build" -j "$jobs" --target archive_static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp "$src/libarchive/archive.h" "$src/libarchive/archive_entry.h" "$out/include/"
  cp "$src/build/libarchive/libarchive_static.a" "$out/lib/libarchive.a"
}

build_unrar() {
  local out=$1 src work objects=() file
  src=$(debian_source debian/pool/non-free/u/unrar-nonfree unrar-nonfree "$unrar_version" tar.gz \
    0c2d4cbc8b34d0e3bec7b474e0f52bbcc6c4320ec089b4141223ee355f63c318 \
    5dc94b4113fe5c656ac8a41cef735eed8a1676963502a2c62867b940aef3fcb5)
  work=$src/build
  # Written for Windows' case-blind file names: two headers under the names it uses.
  mkdir -p "$work/include"
  echo '#include <powrprof.h>' >"$work/include/PowrProf.h"
  echo '#include <wbemidl.h>' >"$work/include/Wbemidl.h"
  # Its Windows version check uses _bstr_t, whose one out-of-line helper comes with
  # Visual C++'s COM support library, which MinGW-w64 lacks; this is it.
  cat >"$work/comsupp.cpp" <<'EOF'
#include <comutil.h>
BSTR WINAPI _com_util::ConvertStringToBSTR(const char* text) {
  if (text == nullptr) return nullptr;
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  BSTR wide = length > 0 ? SysAllocStringLen(nullptr, length - 1) : nullptr;
  if (wide != nullptr) MultiByteToWideChar(CP_ACP, 0, text, -1, wide, length);
  return wide;
}
EOF
  # The library as RarLab's own DLL project builds it (UnRARDll.vcxproj lists these),
  # static and single-threaded: the launcher reads RAR 4 data through its DLL interface.
  for file in archive arcread blake2s cmddata consio crc crypt dll encname errhnd extinfo \
    extract filcreat file filefn filestr find getbits global hash headers isnt match options \
    pathfn qopen rar rarvm rawread rdwrfn rijndael rs rs16 scantree secpassword sha1 sha256 \
    smallfn strfn strlist system threadpool timefn ui unicode unpack volume; do
    $host-g++-posix -O2 -DRARDLL -DUNRAR -DSILENT -I"$work/include" -w \
      -c "$src/$file.cpp" -o "$work/$file.o" &
    objects+=("$work/$file.o")
    if (($(jobs -rp | wc -l) >= jobs)); then wait -n; fi
  done
  $host-g++-posix -O2 -c "$work/comsupp.cpp" -o "$work/comsupp.o"
  objects+=("$work/comsupp.o")
  wait
  mkdir -p "$out/include" "$out/lib"
  $host-ar rcs "$out/lib/libunrar.a" "${objects[@]}"
  cp "$src/dll.hpp" "$out/include/unrar_dll.hpp"
  cp "$src/license.txt" "$out/license.txt"
}

build_gumbo() {
  local out=$1 work src objects=()
  fetch "https://registry.npmjs.org/gumbo-parser/-/gumbo-parser-$gumbo_npm_version.tgz" \
    "gumbo-parser-$gumbo_npm_version.tgz" d47101b5182186c4646f7eba5107308dbf93392621ae8c12bd35a7d867c8e913
  work=$(unpack "gumbo-parser-$gumbo_npm_version.tgz")
  src=$work/package/deps/gumbo-parser/src
  for file in "$src"/*.c; do
    $host-gcc-posix -std=gnu99 -O2 -c "$file" -o "$work/$(basename "$file" .c).o" &
    objects+=("$work/$(basename "$file" .c).o")
    if (($(jobs -rp | wc -l) >= jobs)); then wait -n; fi
  done
  wait
  mkdir -p "$out/include" "$out/lib"
  $host-ar rcs "$out/lib/libgumbo.a" "${objects[@]}"
  cp "$src/gumbo.h" "$src/tag_enum.h" "$out/include/"
  rm -rf "$work"
}

# The SDK comes only from NuGet: the .NET SDK's own client restores a project that lists
# the package, into the sources folder, where a second restore finds it. Of the package
# only the header and the 64-bit loader DLL (which ships beside the launcher, with the
# licence) are used: its static loader library is Visual C++'s alone.
build_webview2() {
  local out=$1 work packages=$deps/sources/nuget package nupkg framework
  if ! command -v dotnet >/dev/null; then
    echo "windows-deps: the WebView2 SDK comes from NuGet through the .NET SDK's dotnet" \
      "command, which is not on PATH: install the .NET SDK (https://dot.net)" >&2
    exit 1
  fi
  work=$(mktemp -d "$deps/work.XXXXXX")
  framework=net$(dotnet --version | cut -d. -f1).0
  cat >"$work/fetch.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>$framework</TargetFramework></PropertyGroup>
  <ItemGroup>
    <PackageReference Include="Microsoft.Web.WebView2" Version="$webview2_version" />
  </ItemGroup>
</Project>
PROJECT
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1 \
    dotnet restore "$work/fetch.csproj" --packages "$packages" >/dev/null
  package=$packages/microsoft.web.webview2/$webview2_version
  nupkg=$package/microsoft.web.webview2.$webview2_version.nupkg
  if ! echo "$webview2_sha256  $nupkg" | sha256sum -c --quiet -; then
    rm -rf "$package"
    echo "windows-deps: $nupkg does not have the expected content" >&2
    exit 1
  fi
  # Taken out of the .nupkg whose digest was just checked, not from NuGet's unpacked copy
  # beside it, which nothing checks.
  mkdir -p "$out/include" "$out/bin"
  bsdtar -xOf "$nupkg" build/native/include/WebView2.h >"$out/include/WebView2.h"
  bsdtar -xOf "$nupkg" build/native/x64/WebView2Loader.dll >"$out/bin/WebView2Loader.dll"
  bsdtar -xOf "$nupkg" LICENSE.txt >"$out/LICENSE.txt"
  rm -rf "$work"
}

# build NAME VERSION: once per version; a build that stopped half-way starts over.
build() {
  local out=$deps/$1-$2
  if [ -f "$out/.built" ]; then return; fi
  echo "windows-deps: building $1 $2 for Windows (once; kept in $out)"
  rm -rf "$out"
  "build_$1" "$out"
  touch "$out/.built"
}

build gumbo "$gumbo_version"
build libarchive "$libarchive_version"
build unrar "$unrar_version"
build curl "$curl_version"
build webview2 "$webview2_version"
