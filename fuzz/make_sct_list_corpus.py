#!/usr/bin/env python3
"""Writes the seed corpus of sct_list_fuzz into fuzz/corpus/sct_list: the
list of tests/security/pki/data/sct_list.py as an extension value and as
bare list bytes, each of its two SCTs alone, a version 2 item, and a few
malformed lengths. The first byte of a seed chooses the form (see
SCTListFuzzEntry.h: even = extension value, odd = bare list). The replay
test SCTListFuzzReplay reads the same folder.
Run from any folder: python3 fuzz/make_sct_list_corpus.py"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "security", "pki", "data"))
import seed_corpus  # noqa: E402
import sct_list  # noqa: E402


def bare(items, tail=b"", delta=0):
    body = b"".join(struct.pack(">H", len(i) + delta) + i for i in items) + tail
    return struct.pack(">H", len(body)) + body


items = sct_list.ITEMS
v2 = bytes([1]) + items[0][1:]
seeds = {
    "value_two": b"\x00" + sct_list.sct_list(items),
    "bare_two": b"\x01" + bare(items),
    "bare_first": b"\x01" + bare(items[:1]),
    "bare_second": b"\x01" + bare(items[1:]),
    "bare_v2": b"\x01" + bare([v2]),
    "bare_trailing_byte": b"\x01" + bare(items[:1], b"\x00"),
    "bare_item_one_short": b"\x01" + bare(items[:1], b"", -1),
    "bare_empty": b"\x01\x00\x00",
    "bare_zero_item": b"\x01\x00\x02\x00\x00",
}
seed_corpus.write("sct_list", seeds)
