#!/usr/bin/env bash
# Writes the seed corpus of pkcs12_fuzz into fuzz/corpus/pkcs12: PKCS#12
# files made by openssl pkcs12 -export with a small EC key, its certificate
# and a CA (OpenSSL 3 defaults, -legacy, -nomac, no encryption, SHA-512 MAC
# with Triple-DES and no names; password "fuzz"), and two auto-login wallets
# (the AES and the DES password record in front of such a file). The replay
# unit test PKCS12FuzzReplay reads the same folder. Run from any folder:
#     bash fuzz/make_pkcs12_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/pkcs12
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
rm -rf -- "$out"
mkdir -p "$out"
cd "$tmp"

ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
ec ca.key
ec client.key
openssl req -x509 -new -key ca.key -subj /CN=fuzz-ca -days 3650 -out ca.pem 2>/dev/null
openssl req -new -key client.key -subj /CN=fuzz-client -out client.csr 2>/dev/null
openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -out client.pem 2>/dev/null
bundle="-inkey client.key -in client.pem -certfile ca.pem"

export_p12() {  # export_p12 <file> <password> <options...>
  local file=$1 password=$2
  shift 2
  openssl pkcs12 -export $bundle -passout "pass:$password" -out "$file" "$@" </dev/null
}
export_p12 "$out/defaults.p12" fuzz -name client
export_p12 "$out/legacy.p12" fuzz -name client -legacy
export_p12 "$out/nomac.p12" fuzz -name client -nomac
export_p12 "$out/noenc.p12" fuzz -name client -keypbe NONE -certpbe NONE
export_p12 "$out/sha512_3des.p12" fuzz -macalg sha512 -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES

header() { printf "\xa1\xf8\x4e$1\x00\x00\x00\x06\x00\x00\x00$2"; }
aes_pass=fuzz-wallet-pass  # 16 bytes: the whole AES block
aes_key=00112233445566778899aabbccddeeff
export_p12 aes.p12 "$aes_pass" -name client
{
  header 6 '\x21\x06'
  printf '%s' "$aes_key" | xxd -r -p
  printf '%s' "$aes_pass" | openssl enc -aes-128-cbc -nopad -K "$aes_key" -iv 5e9a27b3d06f4c18a7e2935b0d6c4f81
  cat aes.p12
} > "$out/wallet_aes.sso"

des_pass=fuzz-des-wallet-pw  # 18 bytes, padded to 24 by openssl enc
des_key=0f1e2d3c4b5a6978
export_p12 des.p12 "$des_pass" -name client
{
  header 7 'A5'
  printf '%s' "$des_key"
  printf '%s' "$des_pass" | openssl enc -provider legacy -provider default -des-cbc -K "$des_key" \
    -iv 0000000000000000 | xxd -p | tr -d '\n'
  cat des.p12
} > "$out/wallet_des.sso"
