# Sourced by scripts that sign a test or demo game.
#
# make_code_signing_pki FOLDER CA_SUBJECT SIGNER_SUBJECT DAYS
#   writes ca.key, ca.pem (a root CA) and signer.key, signer.pem (a code-signing
#   certificate issued by it) into FOLDER, valid for DAYS days.
make_code_signing_pki() {
  local folder=$1 ca_subject=$2 signer_subject=$3 days=$4
  local config
  config="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/code_signing.cnf"
  openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$folder/ca.key"
  openssl req -x509 -new -key "$folder/ca.key" -subj "$ca_subject" -config "$config" \
    -extensions ca -days "$days" -out "$folder/ca.pem"
  openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$folder/signer.key"
  openssl req -new -key "$folder/signer.key" -subj "$signer_subject" -config "$config" \
    -out "$folder/signer.csr"
  openssl x509 -req -in "$folder/signer.csr" -CA "$folder/ca.pem" -CAkey "$folder/ca.key" \
    -set_serial "0x$(openssl rand -hex 8)" -days "$days" -extfile "$config" \
    -extensions signer -out "$folder/signer.pem" 2>/dev/null
  rm -f "$folder/signer.csr"
}
