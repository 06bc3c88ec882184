#!/usr/bin/env python3
"""Writes the seed corpus of mysql_client_fuzz into corpus/mysql_client.

Each seed is one selector byte (odd: handshake and authentication, even:
packet framing) followed by what the server sends. Run from any folder:
    python3 fuzz/make_mysql_client_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "mysql_client")
CAPS = 0x000FF7FF & ~0x20
SCRAMBLE = b"abcdefghijklmnopqrst"
OK = bytes([0, 0, 0, 2, 0, 0, 0])


def frame(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq]) + payload


def greeting(version=b"8.0.33", caps=CAPS, plugin=b"mysql_native_password"):
    p = bytes([10]) + version + b"\0" + struct.pack("<I", 42) + SCRAMBLE[:8] + b"\0"
    p += struct.pack("<H", caps & 0xFFFF) + bytes([45]) + struct.pack("<H", 2)
    p += struct.pack("<H", caps >> 16) + bytes([21 if caps & 0x80000 else 0]) + bytes(10)
    p += SCRAMBLE[8:] + b"\0"
    if caps & 0x80000:
        p += plugin + b"\0"
    return p


def stream(g, answers):
    return frame(0, g) + b"".join(frame(seq, a) for seq, a in answers)


def switch(name, data):
    return b"\xfe" + name + b"\0" + data


seeds = {
    "native_ok": stream(greeting(), [(2, OK)]),
    "native_err": stream(greeting(), [(2, b"\xff\x15\x04#28000Access denied")]),
    "switch_native": stream(greeting(), [(2, switch(b"mysql_native_password", b"S" * 20 + b"\0")), (4, OK)]),
    "switch_old": stream(greeting(), [(2, switch(b"mysql_old_password", b"o" * 8 + b"\0")), (4, OK)]),
    "old_fe": stream(greeting(), [(2, b"\xfe"), (4, OK)]),
    "caching_fast": stream(greeting(plugin=b"caching_sha2_password"), [(2, b"\x01\x03"), (3, OK)]),
    "caching_full": stream(greeting(b"8.0.4", plugin=b"caching_sha2_password"),
                           [(2, b"\x01\x04"), (4, b"\x01-----BEGIN PUBLIC KEY-----\n")]),
    "no_plugin_auth": stream(greeting(caps=CAPS & ~0x80000), [(2, OK)]),
    "mariadb": stream(greeting(b"5.5.5-10.11.6-MariaDB"), [(2, OK)]),
}
framing = {
    "rows": frame(0, b"\x03abc\xfb\xfc\x01\x00x") + frame(1, b"\xfe\0\0\x02\0"),
    "full_header": b"\xff\xff\xff\x00" + b"\x01\x02\x03",
    "bad_sequence": frame(3, b"\0"),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, "hs_" + name), "wb") as f:
        f.write(b"\x01" + data)
for name, data in framing.items():
    with open(os.path.join(OUT, "net_" + name), "wb") as f:
        f.write(b"\x00" + data)
