#!/usr/bin/env bash
# Makes the generated seeds of the fuzz targets anew:
#  - corpus/extract/*.rar: small RAR 5 and RAR 4 packages, written by the tests' archive
#    writer (fuzz/rar_seeds.cpp);
#  - corpus/signature/: korvane.exe, tests/support/tiny_game.c built with MinGW and signed
#    with SHA-256 by a code-signing certificate under a root made here, the same program
#    signed with SHA-1 (korvane-sha1.exe), and that root (ca.pem), which fuzz_signature
#    trusts. The certificates are valid for a century, so the committed seeds keep
#    verifying; the keys are thrown away.
# Needs the fuzz preset's tools plus x86_64-w64-mingw32-gcc, openssl and osslsigncode.
set -euo pipefail

fuzz=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(dirname "$fuzz")
cd "$source_dir"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target korvane_fuzz_rar_seeds
rm -f "$fuzz"/corpus/extract/*.rar
mkdir -p "$fuzz/corpus/extract"
build/fuzz/bin/korvane_fuzz_rar_seeds "$fuzz/corpus/extract"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-seeds.XXXXXX")
trap 'rm -rf "$work"' EXIT

x86_64-w64-mingw32-gcc -O2 -s -o "$work/unsigned.exe" tests/support/tiny_game.c

# shellcheck source=../tools/code_signing.sh
source tools/code_signing.sh
make_code_signing_pki "$work" "/O=Korvane Fuzzing/CN=Korvane Fuzz Root" \
  "/O=Korvane Fuzzing/CN=Korvane Fuzz Publisher" 36500

signature="$fuzz/corpus/signature"
rm -rf "$signature"
mkdir -p "$signature"
for digest in sha256 sha1; do
  name=korvane.exe
  [ "$digest" = sha256 ] || name=korvane-$digest.exe
  osslsigncode sign -certs "$work/signer.pem" -key "$work/signer.key" -h "$digest" \
    -n Korvane -in "$work/unsigned.exe" -out "$signature/$name" >/dev/null
done
cp "$work/ca.pem" "$signature/ca.pem"
echo "seeds written to $fuzz/corpus"
