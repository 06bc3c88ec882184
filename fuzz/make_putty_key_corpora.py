#!/usr/bin/env python3
"""Writes the seed corpora of the PuTTY and SSH2 key fuzz targets:
corpus/putty_key (PuTTY key files of versions 2 and 3) and corpus/ssh2_key
(the binary SSH2 private-key blob, the body of an ssh.com key file).

Small keys made by puttygen; encrypted seeds use the password "pw" of
KeyFilesFuzzEntry.h and the lowest Argon2 costs so that mutations stay fast.
Run from any folder:
    python3 fuzz/make_putty_key_corpora.py
"""
import base64
import os
import subprocess
import tempfile

from seed_corpus import write


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


with tempfile.TemporaryDirectory() as tmp:
    def p(name):
        return os.path.join(tmp, name)

    open(p("empty"), "w").close()
    open(p("pw"), "w").write("pw\n")

    def puttygen(*args, old="empty", new="empty"):
        run("puttygen", *args, "--old-passphrase", p(old), "--new-passphrase", p(new))

    for t, b in (("rsa", "1024"), ("dsa", "1024"), ("ecdsa", "256"), ("ed25519", None)):
        puttygen("-t", t, *(["-b", b] if b else []), "-C", "seed", "-o", p(t + ".ppk"))

    putty, ssh2 = {}, {}
    forms = (("v3_plain", ["--ppk-param", "version=3"], "empty"),
             ("v2", ["--ppk-param", "version=2"], "pw"),
             ("v3_argon2id", ["--ppk-param", "kdf=argon2id,memory=32,passes=1"], "pw"),
             ("v3_argon2i", ["--ppk-param", "kdf=argon2i,memory=32,passes=1,parallelism=2"], "pw"))
    for t in ("rsa", "dsa", "ecdsa", "ed25519"):
        for name, params, new in forms:
            if t in ("rsa", "dsa") and name in ("v3_argon2i",):
                continue
            puttygen(p(t + ".ppk"), "-O", "private", *params, "-C", "seed", "-o", p("out"), new=new)
            putty[t + "_" + name] = open(p("out"), "rb").read()
    puttygen(p("ed25519.ppk"), "-O", "private", "--ppk-param", "version=2", "-C", "seed", "-o", p("out"))
    putty["ed25519_v2_plain"] = open(p("out"), "rb").read()
    for t in ("rsa", "dsa"):
        for name, new in (("plain", "empty"), ("3des", "pw")):
            puttygen(p(t + ".ppk"), "-O", "private-sshcom", "-o", p("out"), new=new)
            lines = open(p("out")).read().splitlines()
            body = "".join(l for l in lines if not l.startswith("----") and ":" not in l)
            ssh2[t + "_" + name] = base64.b64decode(body)

write("putty_key", putty)
write("ssh2_key", ssh2)
