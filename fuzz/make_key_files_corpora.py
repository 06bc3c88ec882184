#!/usr/bin/env python3
"""Writes the seed corpora of the key-file fuzz targets: corpus/key_der,
corpus/key_pem, corpus/openssh_key and corpus/pvk_blob.

Small keys made by openssl and ssh-keygen in the forms each reader takes;
encrypted seeds use the password "pw" of KeyFilesFuzzEntry.h and the lowest
counts (one PBKDF2 iteration, one bcrypt round) so that mutations stay fast.
The CryptoAPI blobs are built here from a key of python3's cryptography
package. Run from any folder:
    python3 fuzz/make_key_files_corpora.py
"""
import base64
import os
import subprocess
import tempfile

from cryptography.hazmat.primitives import serialization as ser

from make_ec_explicit_keys import ec_explicit_seeds
from seed_corpus import write


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def openssh_body(path):
    lines = open(path).read().splitlines()
    return base64.b64decode("".join(l for l in lines if not l.startswith("-----")))


def le(v, n):
    return v.to_bytes(n, "little")


with tempfile.TemporaryDirectory() as tmp:
    def p(name):
        return os.path.join(tmp, name)

    run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:512", "-out", p("rsa.pem"))
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", p("ec.pem"))
    run("openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:sect163k1",
        "-pkeyopt", "ec_param_enc:explicit", "-out", p("ecx.pem"))
    run("openssl", "genpkey", "-algorithm", "ED25519", "-out", p("ed.pem"))
    run("openssl", "genpkey", "-algorithm", "X25519", "-out", p("x.pem"))
    run("openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
        "-out", p("dsap.pem"))
    run("openssl", "genpkey", "-paramfile", p("dsap.pem"), "-out", p("dsa.pem"))

    der, pem = {}, {}
    for k in ("rsa", "ec", "ecx", "ed", "x", "dsa"):
        src = p(k + ".pem")
        pem[k + "_pkcs8"] = open(src, "rb").read()
        der[k + "_pkcs8"] = run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", src, "-outform", "DER")
        der[k + "_spki"] = run("openssl", "pkey", "-in", src, "-pubout", "-outform", "DER")
        pem[k + "_spki"] = run("openssl", "pkey", "-in", src, "-pubout")
    for k in ("rsa", "ec", "ecx", "dsa"):
        der[k + "_traditional"] = run("openssl", "pkey", "-in", p(k + ".pem"), "-traditional", "-outform", "DER")
        pem[k + "_traditional"] = run("openssl", "pkey", "-in", p(k + ".pem"), "-traditional")
    der["rsa_pkcs1_public"] = run("openssl", "rsa", "-in", p("rsa.pem"), "-RSAPublicKey_out", "-outform", "DER")
    pem["rsa_pkcs1_public"] = run("openssl", "rsa", "-in", p("rsa.pem"), "-RSAPublicKey_out")
    der["ec_pbes2"] = run("openssl", "pkcs8", "-topk8", "-in", p("ec.pem"), "-iter", "1", "-v2", "aes-128-cbc",
                          "-passout", "pass:pw", "-outform", "DER")
    pem["rsa_pbes2"] = run("openssl", "pkcs8", "-topk8", "-in", p("rsa.pem"), "-iter", "1", "-passout", "pass:pw")
    pem["rsa_dek_info"] = run("openssl", "rsa", "-in", p("rsa.pem"), "-aes128", "-traditional", "-passout", "pass:pw")
    pem["ec_with_parameters"] = run("openssl", "ecparam", "-name", "prime256v1", "-genkey")
    pem.update(ec_explicit_seeds(tmp))

    ssh = {}
    for name, args in (("ed25519", ["-t", "ed25519", "-N", ""]), ("ecdsa", ["-t", "ecdsa", "-N", ""]),
                       ("ed25519_bcrypt", ["-t", "ed25519", "-N", "pw", "-a", "1"]),
                       ("rsa_bcrypt", ["-t", "rsa", "-b", "1024", "-N", "pw", "-a", "1", "-Z", "aes128-ctr"])):
        run("ssh-keygen", "-q", *args, "-C", "seed", "-f", p(name))
        ssh[name] = openssh_body(p(name))
    pem["openssh_ed25519"] = open(p("ed25519"), "rb").read()

    k = ser.load_pem_private_key(open(p("rsa.pem"), "rb").read(), None)
    n = k.private_numbers()
    e, m = n.public_numbers.e, n.public_numbers.n

    def hdr(t, alg, magic, bits):
        return bytes([t, 2, 0, 0]) + le(alg, 4) + magic + le(bits, 4)

    pvk = {
        "rsa_private": hdr(7, 0xA400, b"RSA2", 512) + le(e, 4) + le(m, 64) + le(n.p, 32) + le(n.q, 32) +
        le(n.dmp1, 32) + le(n.dmq1, 32) + le(n.iqmp, 32) + le(n.d, 64),
        "rsa_public": hdr(6, 0x2400, b"RSA1", 512) + le(e, 4) + le(m, 64),
    }

write("key_der", der)
write("key_pem", pem)
write("openssh_key", ssh)
write("pvk_blob", pvk)
