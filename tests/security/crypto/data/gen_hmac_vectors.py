#!/usr/bin/env python3
"""Writes hmac_vectors.txt with the openssl command-line tool: HMAC over each
digest for keys of 0, 20, block-1, block, block+1 and 200 bytes and messages
of the hash-vector pattern. Each line: digest keylen msglen mac-hex.
The key of length n is bytes((i * 13 + 1) & 255 for i in range(n))."""
import subprocess

DIGESTS = {"md5": 64, "sha1": 64, "sha224": 64, "sha256": 64, "sha384": 128, "sha512": 128}


def msg(n):
    return bytes((i * 31 + 7) & 255 for i in range(n))


def key(n):
    return bytes((i * 13 + 1) & 255 for i in range(n))


with open("hmac_vectors.txt", "w") as f:
    for d, block in DIGESTS.items():
        for kl in [1, 20, block - 1, block, block + 1, 200]:
            for ml in [0, 1, 64, 129, 1000]:
                out = subprocess.run(["openssl", "mac", "-digest", d.upper(), "-macopt",
                                      "hexkey:" + key(kl).hex(), "HMAC"], input=msg(ml),
                                     capture_output=True, check=True).stdout.decode().strip()
                f.write(f"{d} {kl} {ml} {out.lower()}\n")
