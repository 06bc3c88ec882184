#!/usr/bin/env python3
"""Writes the seed corpus of ssh_public_key_fuzz into corpus/ssh_public_key.

Keys of every SSH type made by ssh-keygen: each public key as its OpenSSH
line (first byte 0: with a comment of two words, without a comment, with a
line break) and as an RFC 4716 block exported by ssh-keygen -e (first byte
1), one block with a quoted comment header continued over two lines and a
Subject header. See fuzz/SSHPublicKeyFuzzEntry.h. Run from any folder:
    python3 fuzz/make_ssh_public_key_corpus.py
"""
import os
import subprocess
import tempfile

from seed_corpus import write


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


seeds = {}
with tempfile.TemporaryDirectory() as tmp:
    for name, args in (("rsa", ["-t", "rsa", "-b", "1024"]), ("dsa", ["-t", "dsa"]),
                       ("ecdsa256", ["-t", "ecdsa", "-b", "256"]), ("ecdsa384", ["-t", "ecdsa", "-b", "384"]),
                       ("ecdsa521", ["-t", "ecdsa", "-b", "521"]), ("ed25519", ["-t", "ed25519"])):
        path = os.path.join(tmp, name)
        run("ssh-keygen", "-q", *args, "-N", "", "-C", "user@host", "-f", path)
        line = open(path + ".pub", "rb").read()
        kind, blob = line.split(b" ")[:2]
        seeds[name + "_line"] = b"\x00" + line.rstrip(b"\n") + b" two words"
        seeds[name + "_bare"] = b"\x00" + kind + b" " + blob
        seeds[name + "_crlf"] = b"\x00" + kind + b" " + blob + b" c\r\n"
        block = run("ssh-keygen", "-e", "-m", "RFC4716", "-f", path + ".pub")
        seeds[name + "_rfc4716"] = b"\x01" + block
    # Headers: a quoted comment continued with a backslash, another header.
    block = seeds["ed25519_rfc4716"][1:].split(b"\n")
    body = [l for l in block[1:] if l and not l.startswith(b"----") and b":" not in l]
    seeds["headers_rfc4716"] = (b"\x01" + block[0] + b"\n" + b'Comment: "a comment that \\\n goes on"\n' +
                                b"Subject: someone\n" + b"\n".join(body) + b"\n" + b"---- END SSH2 PUBLIC KEY ----\n")

write("ssh_public_key", seeds)
