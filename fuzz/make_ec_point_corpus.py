#!/usr/bin/env python3
"""Writes the seed corpus of ec_point_fuzz into corpus/ec_point.

Each seed is a curve selector byte, a form byte (bit 0: SSH signature form)
and a value the openssl command made: a public point uncompressed and
compressed, an ECDSA signature in DER and in the SSH form, and the lone
0x00 of the point at infinity. Run from any folder:
    python3 fuzz/make_ec_point_corpus.py
"""
import os
import subprocess
import tempfile

from seed_corpus import write

# Selectors of FuzzCurve in ECPointFuzzEntry.h and bytes of a coordinate.
CURVES = {"secp256r1": (0, 32), "secp521r1": (2, 66), "secp224r1": (3, 28), "sect163r1": (5, 21),
          "sect233k1": (7, 30)}


def run(*args, data=None):
    return subprocess.run(args, input=data, check=True, capture_output=True).stdout


def der_integers(sig):
    """r and s of a DER ECDSA signature (short or long form lengths)."""
    def read(at):
        length = sig[at + 1]
        at += 2
        if length & 0x80:
            n = length & 0x7F
            length = int.from_bytes(sig[at:at + n], "big")
            at += n
        return sig[at:at + length], at + length
    start = 2 if sig[1] < 0x80 else 2 + (sig[1] & 0x7F)
    r, at = read(start)
    s, _ = read(at)
    return r, s


def mpint(v):
    return len(v).to_bytes(4, "big") + v


def main():
    seeds = {}
    with tempfile.TemporaryDirectory() as d:
        key = os.path.join(d, "k.pem")
        msg = os.path.join(d, "m")
        with open(msg, "wb") as f:
            f.write(b"seed")
        for name, (sel, size) in CURVES.items():
            run("openssl", "ecparam", "-genkey", "-noout", "-name", name, "-out", key)
            full = run("openssl", "ec", "-in", key, "-pubout", "-outform", "DER")
            short = run("openssl", "ec", "-in", key, "-pubout", "-outform", "DER",
                        "-conv_form", "compressed")
            seeds["%s_point" % name] = bytes([sel, 0]) + full[-(2 * size + 1):]
            seeds["%s_compressed" % name] = bytes([sel, 0]) + short[-(size + 1):]
            sig = run("openssl", "dgst", "-sha256", "-sign", key, msg)
            seeds["%s_der" % name] = bytes([sel, 0]) + sig
            r, s = der_integers(sig)
            seeds["%s_ssh" % name] = bytes([sel, 1]) + mpint(r) + mpint(s)
    seeds["infinity"] = bytes([0, 0, 0])
    write("ec_point", seeds)


if __name__ == "__main__":
    main()
