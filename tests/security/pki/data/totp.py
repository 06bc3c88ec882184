#!/usr/bin/env python3
"""RFC 6238 one-time passwords with the standard library, one per line of
standard input: "<base32 secret> <period> <digits> <sha1|sha256|sha512> <unix time>"."""
import base64
import hashlib
import hmac
import struct
import sys

for line in sys.stdin:
    secret, period, digits, alg, when = line.split()
    key = base64.b32decode(secret + "=" * (-len(secret) % 8))
    h = hmac.new(key, struct.pack(">Q", int(when) // int(period)), getattr(hashlib, alg)).digest()
    o = h[-1] & 0x0F
    code = (struct.unpack(">I", h[o:o + 4])[0] & 0x7FFFFFFF) % (10 ** int(digits))
    print(code)
