#!/usr/bin/env bash
# Writes the seed corpus of asn1_fuzz into fuzz/corpus/asn1: DER made by the
# openssl command (certificate and extension values, revocation list, keys in
# their PKCS#1, SEC 1 and PKCS#8 forms, PKCS#12 layers, CMS signed and
# enveloped data) and a few indefinite-length BER inputs. Each seed is one
# byte naming the template (its TQbASN1Description ordinal), then the data.
# The replay unit test ASN1FuzzReplay reads the same folder. Run from any
# folder:
#     bash fuzz/make_asn1_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/asn1
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
rm -rf -- "$out"
mkdir -p "$out"
cd "$tmp"

seed() {  # seed <name> <template ordinal> <file>
  { printf "\\x$(printf %02x "$2")"; cat "$3"; } > "$out/$1"
}
hexseed() {  # hexseed <name> <template ordinal> <hex>
  printf '%02x%s' "$2" "$3" | xxd -r -p > "$out/$1"
}
# The content octets of the element at an asn1parse offset of a DER file.
content() {  # content <file> <offset> <out>
  local line hl l
  line=$(openssl asn1parse -inform DER -in "$1" | grep -E "^ *$2:")
  hl=$(sed -E 's/.*hl= *([0-9]+).*/\1/' <<<"$line")
  l=$(sed -E 's/.*l= *([0-9]+) .*/\1/' <<<"$line")
  dd if="$1" of="$3" bs=1 skip=$(($2 + hl)) count="$l" status=none
}

openssl ecparam -name prime256v1 -genkey -noout -out ec.pem
openssl req -x509 -key ec.pem -out ca.pem -days 3650 -subj "/CN=Seed CA/O=Ombrix" \
  -addext basicConstraints=critical,CA:TRUE,pathlen:0 -addext keyUsage=keyCertSign,cRLSign \
  -addext subjectAltName=DNS:seed.example,IP:127.0.0.1 -addext crlDistributionPoints=URI:http://seed.example/c.crl \
  -addext certificatePolicies=1.2.3.4 -addext 'authorityInfoAccess=caIssuers;URI:http://seed.example/ca.cer'
openssl x509 -in ca.pem -outform DER -out cert.der
seed certificate 0 cert.der
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.pem -subj /CN=leaf -days 2
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\ncrlnumber=%s/crlnumber\ncertificate=%s/ca.pem\nprivate_key=%s/ec.pem\ndefault_md=sha256\ndefault_crl_days=30\n' \
  "$tmp" "$tmp" "$tmp" "$tmp" > ca.cnf
: > index.txt
echo 01 > crlnumber
openssl ca -config ca.cnf -revoke leaf.pem -crl_reason keyCompromise 2>/dev/null
openssl ca -config ca.cnf -gencrl -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out crl.der
seed crl 67 crl.der
seed crl_partial 68 crl.der

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa.pem 2>/dev/null
openssl rsa -in rsa.pem -traditional -outform DER -out rsa1.der 2>/dev/null
seed rsa_pkcs1 5 rsa1.der
openssl pkcs8 -topk8 -nocrypt -in rsa.pem -outform DER -out rsa8.der
seed rsa_pkcs8 11 rsa8.der
openssl pkey -in rsa.pem -pubout -outform DER -out rsapub.der
seed rsa_spki 37 rsapub.der
openssl ec -in ec.pem -outform DER -out ec.der 2>/dev/null
seed ec_sec1 10 ec.der
openssl pkcs8 -topk8 -nocrypt -in ec.pem -outform DER -out ec8.der
seed ec_pkcs8 14 ec8.der
openssl pkey -in ec.pem -pubout -outform DER -out ecpub.der
seed ec_spki 8 ecpub.der
openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -outform DER -out ecx.der
seed ec_explicit 10 ecx.der
openssl pkcs8 -topk8 -v2 aes-128-cbc -passout pass:seed -in ec.pem -outform DER -out enc8.der
seed pkcs8_pbes2 15 enc8.der
openssl genpkey -algorithm ED25519 -outform DER -out ed8.der
seed ed25519_pkcs8 43 ed8.der

openssl pkcs12 -export -in ca.pem -inkey ec.pem -passout pass:seed -out p12.der
seed pfx 75 p12.der
content p12.der 22 authsafe.der
seed auth_safe 76 authsafe.der

echo seed > msg.txt
openssl cms -sign -in msg.txt -signer ca.pem -inkey ec.pem -nodetach -outform DER -out signed.der
seed cms_signed 28 signed.der
openssl cms -encrypt -in msg.txt -aes128 -outform DER -out env.der rsa.pem 2>/dev/null ||
  { openssl req -x509 -key rsa.pem -out rsacert.pem -subj /CN=r -days 2;
    openssl cms -encrypt -in msg.txt -aes128 -outform DER -out env.der rsacert.pem; }
seed cms_enveloped 33 env.der

# Indefinite-length BER: a signature value, a CRL number in an explicit
# wrapper, an attribute set.
hexseed ber_ec_sign 1 30800201010201020000
hexseed ber_attribute 19 3080060355040331800c014100000000
hexseed ber_pss 17 3080a28002011400000000
