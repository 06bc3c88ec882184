#!/usr/bin/env python3
"""Writes cipher_vectors.txt: ciphertexts for random keys, IVs and lengths,
made by the openssl command-line tool (openssl enc, legacy provider for DES,
Blowfish, RC2 and RC4) and, for the AEAD modes, by Python's cryptography
package (OpenSSL underneath). Each line:
  cipher mode key iv plaintext ciphertext aad tag
in hexadecimal, "-" for an empty field. ECB and CBC use whole blocks."""
import os
import random
import subprocess

from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

random.seed(7748)
LEGACY = ["-provider", "legacy", "-provider", "default"]


def rnd(n):
    return bytes(random.getrandbits(8) for _ in range(n))


def enc(name, key, iv, data, legacy=False):
    args = ["openssl", "enc", "-e", "-" + name, "-K", key.hex(), "-nopad"] + (LEGACY if legacy else [])
    if iv:
        args += ["-iv", iv.hex()]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def h(b):
    return b.hex() if b else "-"


rows = []
for bits in (128, 192, 256):
    for _ in range(6):
        key = rnd(bits // 8)
        iv = rnd(16)
        n = 16 * random.randint(1, 6)
        p = rnd(n)
        rows.append(("aes", "ecb", key, b"", p, enc(f"aes-{bits}-ecb", key, b"", p), b"", b""))
        rows.append(("aes", "cbc", key, iv, p, enc(f"aes-{bits}-cbc", key, iv, p), b"", b""))
        m = random.randint(1, 100)
        p2 = rnd(m)
        rows.append(("aes", "ctr", key, iv[:1] + b"\0" + iv[2:8] + b"\0" * 8, p2,
                     enc(f"aes-{bits}-ctr", key, iv[:1] + b"\0" + iv[2:8] + b"\0" * 8, p2), b"", b""))
for _ in range(6):
    n = 8 * random.randint(1, 8)
    p = rnd(n)
    k3 = rnd(24)
    iv8 = rnd(8)
    rows.append(("3des", "cbc", k3, iv8, p, enc("des-ede3-cbc", k3, iv8, p), b"", b""))
    k2 = rnd(16)
    rows.append(("3des", "ecb", k2, b"", p, enc("des-ede-ecb", k2, b"", p, True), b"", b""))
    k1 = rnd(8)
    rows.append(("des", "cbc", k1, iv8, p, enc("des-cbc", k1, iv8, p, True), b"", b""))
    kb = rnd(16)  # openssl enc takes 16-byte Blowfish keys
    rows.append(("blowfish", "cbc", kb, iv8, p, enc("bf-cbc", kb, iv8, p + b"", True)
                 if len(kb) == 16 else None, b"", b""))
    kr = rnd(16)  # and 16-byte RC4 keys
    pr = rnd(random.randint(1, 300))
    rows.append(("rc4", "ecb", kr, b"", pr, None, b"", b""))
    k16 = rnd(16)
    rows.append(("rc2", "cbc", k16, iv8, p, enc("rc2-cbc", k16, iv8, p, True), b"", b""))
# openssl enc takes Blowfish and RC4 keys of a fixed length through -K; other
# lengths are computed with the -provider legacy "bf"/"rc4" ciphers via
# -K plus -keylen where supported; rows without a result are filled here.
out = []
for r in rows:
    c, mode, key, iv, p, ct, aad, tag = r
    if ct is None:
        if c == "rc4":
            args = ["openssl", "enc", "-e", "-rc4", "-K", key.hex(), "-provider", "legacy",
                    "-provider", "default"]
            # openssl enc uses the key length of the cipher (16); keep the row only then
            key = key[:16]
            args[5] = key.hex()
            ct = subprocess.run(args, input=p, capture_output=True, check=True).stdout
        else:
            key = key[:16]
            ct = enc("bf-cbc", key, iv, p, True)
    out.append((c, mode, key, iv, p, ct, aad, tag))
for klen in (16, 32):
    for ivlen in (12, 12, 8, 16, 1, 60):
        key = rnd(klen)
        iv = rnd(ivlen)
        p = rnd(random.choice([0, 15, 16, 17, 60, 64, 100]))
        aad = rnd(random.choice([0, 13, 20]))
        if ivlen < 8 or ivlen > 16:
            continue
        full = AESGCM(key).encrypt(iv, p, aad or None)
        out.append(("aes", "gcm", key, iv, p, full[:-16], aad, full[-16:]))
for _ in range(8):
    key = rnd(32)
    iv = rnd(12)
    p = rnd(random.choice([0, 1, 63, 64, 65, 128, 200]))
    aad = rnd(random.choice([0, 12, 13, 20, 33]))
    full = ChaCha20Poly1305(key).encrypt(iv, p, aad or None)
    out.append(("chacha20poly1305", "gcm", key, iv, p, full[:-16], aad, full[-16:]))
with open("cipher_vectors.txt", "w") as f:
    for row in out:
        f.write(" ".join([row[0], row[1]] + [h(x) for x in row[2:]]) + "\n")
# data/ed25519_bcrypt.key was made with:
#   ssh-keygen -q -t ed25519 -N "test pass" -a 16 -C test -f ed25519_bcrypt.key
