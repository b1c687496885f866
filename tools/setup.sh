#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running the launcher need.
# Safe to run again: it only asks apt for what is missing, and updates the package lists
# at most once per run.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang-format
  # libraries of the launcher
  libcurl4-openssl-dev libgumbo-dev libssl-dev zlib1g-dev libarchive-dev
  # the window: WebKitGTK engine module, and the launcher page's Chinese text
  libwebkit2gtk-4.1-dev libgtk-3-dev fonts-wqy-microhei
  # tests; locales for a second locale, one with a decimal comma
  libgtest-dev libgmock-dev libcpp-httplib-dev locales
  # desktop entries launched as a desktop would (gio launch)
  libglib2.0-bin
  # real-window tests: a virtual X server, pointer control, screenshots
  xvfb xauth xdotool imagemagick x11-apps x11-utils x11-xserver-utils jwm xcompmgr
  # the game start: Wine's cmd runs the game in the prefix
  wine wine64
  # signed test programs for the signature check
  gcc-mingw-w64-x86-64 gcc-mingw-w64-i686 osslsigncode openssl
  # the Windows build (C++ with std::thread needs the posix flavour) and its zlib
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # fuzzing: libFuzzer with clang 16 and libc++ (libstdc++ 12 has no std::expected for clang)
  clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev
  # benchmarks and the local publisher
  nginx-light curl libarchive-tools unar
  # the Debian package: its checks, and a clean Debian 12 root to install it in
  dpkg-dev fakeroot lintian desktop-file-utils debootstrap
  # the field bench: an emulated long, lossy link between two network namespaces
  iproute2 iputils-ping vde-switch vde-wirefilter aria2
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The tests check that sizes are written with a decimal point whatever the player's locale:
# that needs a locale with a decimal comma. Debian's locales package lists them all in
# /etc/locale.gen, commented out.
second_locale=de_DE.UTF-8
if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  echo "setup: generating the $second_locale locale"
  if grep -q "^# *$second_locale UTF-8" /etc/locale.gen; then
    $sudo sed -i "s/^# *\($second_locale UTF-8\)/\1/" /etc/locale.gen
  elif ! grep -q "^$second_locale UTF-8" /etc/locale.gen; then
    echo "$second_locale UTF-8" | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen
fi

# Timestamped test programs need osslsigncode's own time-stamping (-TSA-*), which came with
# 2.7; Debian 12 has 2.5, its backports a newer one.
if ! dpkg --compare-versions "$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null)" ge 2.7; then
  echo "setup: installing osslsigncode from bookworm-backports"
  backports=/etc/apt/sources.list.d/korvane-backports.sources
  if [ ! -f "$backports" ]; then
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" \
      "Suites: bookworm-backports" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$backports" >/dev/null
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
    -t bookworm-backports osslsigncode
fi

# RarLab's own tools and library are in Debian's non-free component: rar makes test packages
# as a publisher's packer does, unrar judges them, libunrar-dev decodes them.
non_free=(rar unrar libunrar-dev)
missing=()
for package in "${non_free[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]} > 0)); then
  echo "setup: installing ${missing[*]} from Debian's non-free component"
  sources=/etc/apt/sources.list.d/korvane-non-free.sources
  if [ ! -f "$sources" ]; then
    printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" \
      "Suites: bookworm bookworm-updates" "Components: non-free" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$sources" >/dev/null
  fi
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Windows build's libraries are built from their sources by tools/windows-deps.sh, once
# per machine (tools/run-tests.sh runs it before the Windows build).

# The window's SDK on Windows (WebView2) comes only from NuGet, through the .NET SDK's
# dotnet command: Debian has no package of it, and the project's machines come with it.
if ! command -v dotnet >/dev/null; then
  echo "setup: the Windows build needs the .NET SDK's dotnet command on PATH, which is" \
    "missing: tools/windows-deps.sh fetches the WebView2 SDK from NuGet with it." \
    "Install the .NET SDK from https://dot.net (Microsoft's Debian 12 packages:" \
    "https://learn.microsoft.com/dotnet/core/install/linux-debian)" >&2
fi
