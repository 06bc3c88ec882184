#!/usr/bin/env bash
# Writes the seed corpus of cms_processor_fuzz into fuzz/corpus/cms_processor:
# messages made by the openssl command for the certificate and key of
# fuzz/CMSProcessorFuzzEntry.h: EnvelopedData (AES, Triple-DES) in DER, PEM
# and S/MIME, SignedData attached and detached, and a signed message
# enveloped with the signedData content type (what DecryptAndCheckSignature
# reads). The replay unit test CMSProcessorFuzzReplay reads the same folder.
# Run from any folder:
#     bash fuzz/make_cms_processor_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/cms_processor
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
rm -rf -- "$out"
mkdir -p "$out"
cd "$tmp"

pem() {  # pem <label>: that block of the header, from its BEGIN line on
  sed -n "/-----BEGIN $1-----/,/-----END $1-----/p" "$here/CMSProcessorFuzzEntry.h" | sed 's/^.*-----BEGIN/-----BEGIN/'
}
pem CERTIFICATE > c.pem
pem 'PRIVATE KEY' > k.pem
printf 'CMS processor seed content\n' > m.txt

openssl cms -encrypt -binary -aes128 -in m.txt -outform DER -out "$out/enveloped.der" c.pem
openssl cms -encrypt -binary -des3 -in m.txt -outform PEM -out "$out/enveloped_des3.pem" c.pem
openssl cms -encrypt -binary -aes256 -in m.txt -outform SMIME -out "$out/enveloped.smime" c.pem

sign() {  # sign <name> <outform> <options...>
  local name=$1 form=$2
  shift 2
  openssl cms -sign -binary -md sha256 -signer c.pem -inkey k.pem -in m.txt -outform "$form" -out "$out/$name" "$@"
}
sign signed.der DER -nodetach
sign signed.pem PEM -nodetach -keyid
sign signed.smime SMIME -nodetach
sign signed_detached.der DER

# Signed, then enveloped; openssl names the enveloped content "data", so
# the type is set to signedData afterwards (the OIDs differ in their last
# byte, and the type is not covered by the encryption).
sign inner.der DER -nodetach
mv "$out/inner.der" inner.der
openssl cms -encrypt -binary -aes192 -in inner.der -outform DER -out enveloped_data.der c.pem
python3 - enveloped_data.der "$out/signed_enveloped.der" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
data_oid = bytes.fromhex('06092a864886f70d010701')
at = data.find(data_oid)
if at < 0:
    sys.exit('no data content type in the enveloped message')
data[at + len(data_oid) - 1] = 0x02
open(sys.argv[2], 'wb').write(data)
PY
openssl cms -cmsout -inform DER -in "$out/signed_enveloped.der" -outform PEM -out "$out/signed_enveloped.pem"
