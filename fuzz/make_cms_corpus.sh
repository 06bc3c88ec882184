#!/usr/bin/env bash
# Writes the seed corpus of cms_fuzz into fuzz/corpus/cms: CMS messages made
# by the openssl command with a small RSA key: SignedData attached and
# detached, with and without signed attributes, by issuer and serial number
# or by key identifier, and EnvelopedData with AES, Triple-DES, an
# OAEP-wrapped key and recipients of all four kinds, in DER, PEM and S/MIME. The replay unit test
# CMSFuzzReplay reads the same folder. Run from any folder:
#     bash fuzz/make_cms_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/cms
tmp=$(mktemp -d)
trap 'rm -rf -- "$tmp"' EXIT
rm -rf -- "$out"
mkdir -p "$out"
cd "$tmp"

openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj /CN=fuzz -days 3650 \
  -addext subjectKeyIdentifier=hash -out c.pem 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ek.pem -subj /CN=agree \
  -days 3650 -out ec.pem 2>/dev/null
printf 'CMS seed content\n' > m.txt

sign() {  # sign <name> <outform> <options...>
  local name=$1 form=$2
  shift 2
  openssl cms -sign -binary -md sha256 -signer c.pem -inkey k.pem -in m.txt -outform "$form" -out "$out/$name" "$@"
}
sign signed_attached.der DER -nodetach
sign signed_detached.der DER
sign signed_noattr.der DER -nodetach -noattr
sign signed_keyid.pem PEM -nodetach -keyid
sign signed_detached.pem PEM -noattr
sign signed.smime SMIME -nodetach

encrypt() {  # encrypt <name> <outform> <options...>
  local name=$1 form=$2
  shift 2
  openssl cms -encrypt -binary -in m.txt -outform "$form" -out "$out/$name" "$@"
}
encrypt enveloped_aes128.der DER -aes128 c.pem
encrypt enveloped_des3.pem PEM -des3 c.pem
encrypt enveloped_keyid.der DER -aes256 -keyid c.pem
encrypt enveloped_oaep.der DER -aes192 -recip c.pem -keyopt rsa_padding_mode:oaep
encrypt enveloped.smime SMIME -aes256 c.pem
encrypt enveloped_all_kinds.der DER -aes128 -recip c.pem -recip ec.pem -secretkey 000102030405060708090A0B0C0D0E0F \
  -secretkeyid 0102 -pwri_password pw
