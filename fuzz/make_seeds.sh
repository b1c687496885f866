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

cat >"$work/root.cnf" <<'CONF'
[req]
distinguished_name=dn
prompt=no
[dn]
CN=unused
[ext]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
subjectKeyIdentifier=hash
CONF
cat >"$work/publisher.cnf" <<'CONF'
[req]
distinguished_name=dn
prompt=no
[dn]
CN=unused
[ext]
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
CONF

openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/root.key"
openssl req -x509 -new -key "$work/root.key" -subj "/O=Korvane Fuzzing/CN=Korvane Fuzz Root" \
  -config "$work/root.cnf" -extensions ext -days 36500 -out "$work/ca.pem"
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$work/publisher.key"
openssl req -new -key "$work/publisher.key" -subj "/O=Korvane Fuzzing/CN=Korvane Fuzz Publisher" \
  -config "$work/publisher.cnf" -out "$work/publisher.csr"
openssl x509 -req -in "$work/publisher.csr" -CA "$work/ca.pem" -CAkey "$work/root.key" \
  -set_serial 1001 -days 36500 -extfile "$work/publisher.cnf" -extensions ext \
  -out "$work/publisher.pem"

signature="$fuzz/corpus/signature"
rm -rf "$signature"
mkdir -p "$signature"
for digest in sha256 sha1; do
  name=korvane.exe
  [ "$digest" = sha256 ] || name=korvane-$digest.exe
  osslsigncode sign -certs "$work/publisher.pem" -key "$work/publisher.key" -h "$digest" \
    -n Korvane -in "$work/unsigned.exe" -out "$signature/$name" >/dev/null
done
cp "$work/ca.pem" "$signature/ca.pem"
echo "seeds written to $fuzz/corpus"
