#!/usr/bin/env python3
"""Writes the seed corpus of rsa_key_fuzz into corpus/rsa_key.

Seeds are RSA public keys as a server sends them (DER SubjectPublicKeyInfo
and its PEM text) made by the openssl command, and broken forms of them:
lengths that say too much or too little, another tag for the bit string,
bytes after the key. Run from any folder:
    python3 fuzz/make_rsa_key_corpus.py
"""
import base64
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "rsa_key")


def public_der(bits):
    with tempfile.TemporaryDirectory() as d:
        key = os.path.join(d, "k.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:%d" % bits, "-out", key], check=True,
                       capture_output=True)
        return subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                              check=True, capture_output=True).stdout


def pem(der):
    b64 = base64.b64encode(der).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return ("-----BEGIN PUBLIC KEY-----\n" + "\n".join(lines) +
            "\n-----END PUBLIC KEY-----\n").encode()


def changed(der, at, value):
    d = bytearray(der)
    d[at] = value
    return bytes(d)


def main():
    os.makedirs(OUT, exist_ok=True)
    k1024 = public_der(1024)
    k2048 = public_der(2048)
    seeds = {
        "der_1024": k1024,
        "der_2048": k2048,
        "pem_2048": pem(k2048),
        "pem_1024_crlf": pem(k1024).replace(b"\n", b"\r\n"),
        "der_trailing_byte": k2048 + b"\0",
        "der_outer_short": changed(k2048, 3, k2048[3] - 1),
        "der_outer_long": changed(k2048, 3, k2048[3] + 1),
        "der_octet_string": changed(k2048, 19, 0x04),
        "der_unused_bits": changed(k2048, 23, 0x01),
        "der_modulus_long": changed(k2048, 31, k2048[31] + 2),
        "der_cut": k2048[:100],
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
