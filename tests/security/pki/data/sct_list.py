#!/usr/bin/env python3
"""Prints the DER (an OCTET STRING, hexadecimal) of a Certificate
Transparency SCT list (RFC 6962 section 3.3) with two timestamps: one
signed with ECDSA/SHA-256 at 2018-03-13 21:34:19.517 UTC, one with
RSA/SHA-256 at the epoch carrying three bytes of extensions.
Used by the SCT tests and by fuzz/make_sct_list_corpus.py."""
import struct


def sct(log_id, ms, ext, hash_alg, sig_alg, sig):
    return (bytes([0]) + log_id + struct.pack(">Q", ms) + struct.pack(">H", len(ext)) + ext +
            bytes([hash_alg, sig_alg]) + struct.pack(">H", len(sig)) + sig)


def der_length(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x100:
        return bytes([0x81, n])
    return bytes([0x82, n >> 8, n & 0xFF])


def sct_list(items):
    body = b"".join(struct.pack(">H", len(i)) + i for i in items)
    data = struct.pack(">H", len(body)) + body
    return b"\x04" + der_length(len(data)) + data


ITEMS = [
    sct(bytes(range(32)), 1520976859517, b"", 4, 3,
        bytes.fromhex("3045022100") + bytes(range(1, 33)) + bytes.fromhex("0220") + bytes(range(2, 34))),
    sct(bytes(range(100, 132)), 0, b"\x01\x02\x03", 4, 1, bytes(range(7, 7 + 64))),
]

if __name__ == "__main__":
    print(sct_list(ITEMS).hex())
