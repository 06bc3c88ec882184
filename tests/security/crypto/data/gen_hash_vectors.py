#!/usr/bin/env python3
"""Writes hash_vectors.txt: digests of a fixed byte pattern at lengths around
the block and padding boundaries, computed by the openssl command-line tool
(MD4 through its legacy provider) and, for keyed and short BLAKE2b, by
Python's hashlib. Each line: algorithm length digest-hex [key-hex digest-size].
The message of length n is bytes((i * 31 + 7) & 255 for i in range(n))."""
import hashlib
import subprocess

LENGTHS = [0, 1, 3, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 200, 256, 1000, 4097]
ALGS = {"md4": ["-md4", "-provider", "legacy", "-provider", "default"], "md5": ["-md5"],
        "sha1": ["-sha1"], "sha224": ["-sha224"], "sha256": ["-sha256"],
        "sha384": ["-sha384"], "sha512": ["-sha512"], "blake2b": ["-blake2b512"]}


def msg(n):
    return bytes((i * 31 + 7) & 255 for i in range(n))


def openssl(args, data):
    out = subprocess.run(["openssl", "dgst", "-r"] + args, input=data, capture_output=True,
                         check=True).stdout.decode()
    return out.split()[0]


with open("hash_vectors.txt", "w") as f:
    for alg, args in ALGS.items():
        for n in LENGTHS:
            f.write(f"{alg} {n} {openssl(args, msg(n))}\n")
    for n in [0, 1, 127, 128, 129, 300]:
        for size in [20, 32, 48, 64]:
            for key in [b"", bytes(range(1, 33)), bytes(range(64))]:
                h = hashlib.blake2b(msg(n), digest_size=size, key=key).hexdigest()
                f.write(f"blake2b-keyed {n} {h} {key.hex() or '-'} {size}\n")
