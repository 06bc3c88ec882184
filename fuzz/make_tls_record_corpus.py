#!/usr/bin/env python3
"""Writes the seed corpus of tls_record_fuzz into corpus/tls_record.

A seed is the configuration byte (which protection, see kRecordFuzzConfigs in
TLSRecordFuzzEntry.h), the delivery byte (0: all at once, else pieces of that
many bytes) and the received stream: records protected under the entry's
fixed keys (key bytes 0x4B, IV bytes 0x1F, MAC key bytes 0x6D) the way a
peer sends them (application data, a handshake message, a close_notify
alert), and hand-made faults (an overlong length, a record cut short, an
unknown type). Needs python3-cryptography. Run from any folder:
    python3 fuzz/make_tls_record_corpus.py
"""
import hashlib
import hmac
import os
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305

from seed_corpus import write

warnings.filterwarnings("ignore")

# (name, kind, key size, iv size, hash, wire minor version, tls13)
CONFIGS = [
    ("plain", None, 0, 0, None, 3, False),
    ("rc4_sha_tls10", "rc4", 16, 0, hashlib.sha1, 1, False),
    ("aes_cbc_sha_tls10", "aes_cbc10", 16, 16, hashlib.sha1, 1, False),
    ("aes_cbc_sha256_tls12", "aes_cbc", 16, 16, hashlib.sha256, 3, False),
    ("3des_cbc_sha_tls11", "3des_cbc", 24, 8, hashlib.sha1, 2, False),
    ("aes_gcm_tls12", "gcm", 16, 4, None, 3, False),
    ("chacha_tls12", "chacha", 32, 12, None, 3, False),
    ("aes_gcm_tls13", "gcm13", 16, 12, None, 3, True),
    ("chacha_tls13", "chacha13", 32, 12, None, 3, True),
]


def header(t, minor, n):
    return bytes([t, 3, minor, n >> 8, n & 255])


def xor_seq(iv, seq):
    s = seq.to_bytes(12, "big")
    return bytes(a ^ b for a, b in zip(iv, s))


class Sender:
    def __init__(self, kind, key_size, iv_size, digest, minor):
        self.kind, self.digest, self.minor = kind, digest, minor
        self.key = b"\x4b" * key_size
        self.iv = b"\x1f" * iv_size
        self.mac_key = b"\x6d" * (digest().digest_size if digest else 0)
        self.seq = 0
        self.chain = self.iv
        if kind == "rc4":
            self.rc4 = Cipher(algorithms.ARC4(self.key), None).encryptor()

    def mac(self, t, plain):
        data = self.seq.to_bytes(8, "big") + header(t, self.minor, len(plain)) + plain
        return hmac.new(self.mac_key, data, self.digest).digest()

    def record(self, t, plain):
        k = self.kind
        if k is None:
            return header(t, self.minor, len(plain)) + plain
        if k == "rc4":
            body = self.rc4.update(plain + self.mac(t, plain))
        elif k in ("aes_cbc10", "aes_cbc", "3des_cbc"):
            block = 8 if k == "3des_cbc" else 16
            data = plain + self.mac(t, plain)
            pad = (block - (len(data) + 1) % block) % block
            data += bytes([pad]) * (pad + 1)
            algo = algorithms.TripleDES(self.key) if k == "3des_cbc" else algorithms.AES(self.key)
            if k == "aes_cbc10":
                enc = Cipher(algo, modes.CBC(self.chain)).encryptor()
                body = enc.update(data) + enc.finalize()
                self.chain = body[-block:]
            else:
                iv = os.urandom(block)
                enc = Cipher(algo, modes.CBC(iv)).encryptor()
                body = iv + enc.update(data) + enc.finalize()
        elif k in ("gcm", "chacha"):
            aad = self.seq.to_bytes(8, "big") + header(t, self.minor, len(plain))
            if k == "gcm":
                explicit = self.seq.to_bytes(8, "big")
                body = explicit + AESGCM(self.key).encrypt(self.iv + explicit, plain, aad)
            else:
                body = ChaCha20Poly1305(self.key).encrypt(xor_seq(self.iv, self.seq), plain, aad)
        else:  # TLS 1.3
            inner = plain + bytes([t])
            aad = header(23, 3, len(inner) + 16)
            aead = AESGCM(self.key) if k == "gcm13" else ChaCha20Poly1305(self.key)
            body = aead.encrypt(xor_seq(self.iv, self.seq), inner, aad)
            t = 23
        self.seq += 1
        return header(t, self.minor, len(body)) + body


def main():
    seeds = {}
    for index, (name, kind, key_size, iv_size, digest, minor, _) in enumerate(CONFIGS):
        s = Sender(kind, key_size, iv_size, digest, minor)
        stream = (s.record(23, b"hello record layer") + s.record(22, b"\x14\x00\x00\x0c" + b"\x01" * 12) +
                  s.record(23, b"") + s.record(23, bytes(range(256)) * 4) + s.record(21, b"\x01\x00"))
        for step in (0, 1, 7):
            seeds["%s_step%d" % (name, step)] = bytes([index, step]) + stream
        s = Sender(kind, key_size, iv_size, digest, minor)
        good = s.record(23, b"x" * 100)
        seeds[name + "_cut"] = bytes([index, 0]) + good[:-3]
        seeds[name + "_flip"] = bytes([index, 0]) + good[:-1] + bytes([good[-1] ^ 1])
    seeds["overlong"] = bytes([0, 0]) + header(23, 3, 18433)
    seeds["largest"] = bytes([0, 0]) + header(22, 3, 16384) + b"\x00" * 16384
    seeds["unknown_type"] = bytes([0, 0]) + header(99, 3, 1) + b"\x00"
    seeds["header_only"] = bytes([0, 3]) + header(22, 3, 4)
    write("tls_record", seeds)


if __name__ == "__main__":
    main()
