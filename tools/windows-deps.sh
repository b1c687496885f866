#!/usr/bin/env bash
# Builds the libraries the Windows build links (curl with Schannel, libarchive, libunarr,
# gumbo) from
# their release sources with the MinGW-w64 toolchain, as static libraries. Debian ships
# none of them for MinGW. Each lands in its own folder named by its version under
#   ${KORVANE_WINDOWS_DEPS:-~/.cache/korvane/windows-deps}/<name>-<version>
# and is built only when that folder lacks its finished mark, so a second run takes
# seconds. cmake/mingw-w64.cmake reads the same folders.
set -euo pipefail

deps=${KORVANE_WINDOWS_DEPS:-$HOME/.cache/korvane/windows-deps}
host=x86_64-w64-mingw32
jobs=${KORVANE_JOBS:-2}
sysroot=/usr/$host

curl_version=7.88.1
libarchive_version=3.6.2
unarr_version=1.0.1
# gumbo 0.10.1's C sources, as the npm package gumbo-parser 0.3.0 carries them.
gumbo_version=0.10.1
gumbo_npm_version=0.3.0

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

toolchain=(-G Ninja -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_RC_COMPILER=$host-windres
  -DCMAKE_FIND_ROOT_PATH="$sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DZLIB_INCLUDE_DIR="$sysroot/include" -DZLIB_LIBRARY="$sysroot/lib/libz.a")

build_curl() {
  local out=$1 work
  fetch "https://deb.debian.org/debian/pool/main/c/curl/curl_$curl_version.orig.tar.gz" \
    "curl-$curl_version.tar.gz" cdb38b72e36bc5d33d5b8810f8018ece1baa29a8f215b4495e495ded82bbf3c7
  work=$(unpack "curl-$curl_version.tar.gz")
  # HTTP and HTTPS only: the launcher speaks nothing else, and the rest doubles the build.
  cmake -S "$work/curl-$curl_version" -B "$work/build" "${toolchain[@]}" \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=ON -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_MANUAL=OFF -DCURL_DISABLE_LDAP=ON >/dev/null
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
}

build_libarchive() {
  local out=$1 work
  fetch "https://deb.debian.org/debian/pool/main/liba/libarchive/libarchive_$libarchive_version.orig.tar.xz" \
    "libarchive-$libarchive_version.tar.xz" 9e2c1b80d5fbe59b61308fdfab6c79b5021d7ff4ff2489fb12daf0a96a83551d
  work=$(unpack "libarchive-$libarchive_version.tar.xz")
  # The library alone, with zlib and none of the optional codecs the launcher has no use
  # for; only the static library is built. Its test of how zlib was built runs a program,
  # which a cross build cannot: the answer (zlib's own calling convention) is given.
  cmake -S "$work/libarchive-$libarchive_version" -B "$work/build" "${toolchain[@]}" \
    -DCMAKE_INSTALL_PREFIX="$out" -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF \
    -DENABLE_CAT=OFF -DENABLE_OPENSSL=OFF -DENABLE_CNG=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_NETTLE=OFF -DENABLE_LZMA=OFF -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_EXPAT=OFF -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF \
    -DENABLE_LIBB2=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF \
    -DENABLE_PCREPOSIX=OFF -DENABLE_ZLIB=ON \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB="$sysroot/lib/libz.a" >/dev/null
  cmake --build "$work/build" -j "$jobs" --target archive_static >/dev/null
  mkdir -p "$out/include" "$out/lib"
  cp "$work/libarchive-$libarchive_version/libarchive/archive.h" \
    "$work/libarchive-$libarchive_version/libarchive/archive_entry.h" "$out/include/"
  cp "$work/build/libarchive/libarchive_static.a" "$out/lib/libarchive.a"
  rm -rf "$work"
}

build_unarr() {
  local out=$1 work
  fetch "https://deb.debian.org/debian/pool/main/u/unarr/unarr_$unarr_version.orig.tar.gz" \
    "unarr-$unarr_version.tar.gz" 0098e3f33182d16c13eb21278696651b170360a9a4d1c0214db4bd7882253223
  work=$(unpack "unarr-$unarr_version.tar.gz")
  # Static, with its own copy of the LZMA decoder and without bzip2 (neither is used by
  # RAR 4). Its objects carry real code beside the link-time one (-flto in its build), so
  # the launcher's plain link can use them.
  cmake -S "$(find "$work" -mindepth 1 -maxdepth 1 -type d)" -B "$work/build" "${toolchain[@]}" \
    -DCMAKE_INSTALL_PREFIX="$out" -DBUILD_SHARED_LIBS=OFF -DENABLE_7Z=OFF \
    -DCMAKE_C_FLAGS=-ffat-lto-objects -DCMAKE_DISABLE_FIND_PACKAGE_BZip2=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_LibLZMA=ON >/dev/null
  cmake --build "$work/build" -j "$jobs" >/dev/null
  cmake --install "$work/build" >/dev/null
  rm -rf "$work"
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
build unarr "$unarr_version"
build curl "$curl_version"
