#!/usr/bin/env python3
"""Writes the seed corpus of local_files_fuzz into corpus/local_files.

The first byte chooses the file and the password (see
fuzz/LocalFilesFuzzEntry.h). Storage objects ("VKP2" plain, "VKE2" under
Triple-DES with the key SHA-1("pw") zero-extended to 24 bytes and a zero
IV) around key payloads (marker 1, the private flag, the SSH blob of an
ssh-keygen key) and around user records of versions 1 to 4 named "fuzz";
the same records and key records bare; odbc.ini texts with a [fuzz]
section in the layouts the installers read. Run from any folder:
    python3 fuzz/make_local_files_corpus.py
"""
import base64
import hashlib
import os
import struct
import subprocess
import tempfile

from seed_corpus import write


def s(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack(">I", len(data)) + data


def b(flag):
    return bytes([1 if flag else 0])


def sha1hex(text):
    return hashlib.sha1(text.encode()).hexdigest()


def storage_object(payload, password=""):
    digest = hashlib.sha1(payload).digest()
    if password:
        # Whole blocks: an unknown section pads the payload.
        key = hashlib.sha1(password.encode()).digest() + b"\0" * 4
        body = subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-nopad", "-K", key.hex(), "-iv", "00" * 8],
                              input=payload, capture_output=True, check=True).stdout
        text = "VKE2"
    else:
        body = payload
        text = "VKP2"
    text += base64.b64encode(body + digest).decode()
    return "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64)).encode()


def pad_to_blocks(payload):
    for n in range(1, 9):
        if (len(payload) + 4 + n) % 8 == 0:
            return payload + s("X" * n)
    raise AssertionError


with tempfile.TemporaryDirectory() as tmp:
    blobs = {}
    for name, args in (("rsa", ["-t", "rsa", "-b", "1024"]), ("ecdsa", ["-t", "ecdsa", "-b", "256"]),
                       ("ed25519", ["-t", "ed25519"]), ("dsa", ["-t", "dsa"])):
        path = os.path.join(tmp, name)
        subprocess.run(["ssh-keygen", "-q", *args, "-N", "", "-f", path], check=True)
        blobs[name] = base64.b64decode(open(path + ".pub").read().split()[1])

seeds = {}
for name, blob in blobs.items():
    key_record = bytes([1]) + b(False) + blob
    seeds["key_object_" + name] = bytes([0]) + storage_object(key_record)
    seeds["key_record_" + name] = bytes([3]) + key_record

records = {
    "v1": bytes([1]) + s("fuzz") + b(0) + b(1) + b(0) + s("Secret1") + b(0),
    "v2": bytes([2]) + s("fuzz") + b(0) + b(1) + b(1) + s("CORP") + s("") + s(sha1hex("hunter2")) + b(0),
    "v3": bytes([3]) + s("fuzz") + b(0) + b(1) + b(0) + s("D") + s("/home/fuzz") + s("") + s("") + b(0),
    "v4_key": (bytes([4]) + s("fuzz") + b(1) + b(0) + b(0) + s("") + s("/home/fuzz") + s("") + s("") + b(1) +
               s(bytes([1]) + b(False) + blobs["ecdsa"]) + s("sshperms") + struct.pack(">I", 0x15) + s("ExtData") +
               s("hello")),
    "v4_password": bytes([4]) + s("fuzz") + b(0) + b(1) + b(0) + s("") + s("") + s("pw") + s("") + b(0),
}
for name, record in records.items():
    seeds["user_object_" + name] = bytes([1]) + storage_object(record)
    seeds["user_record_" + name] = bytes([2]) + record
seeds["user_object_v4_encrypted"] = bytes([1 | 8]) + storage_object(pad_to_blocks(records["v4_key"]), "pw")
seeds["key_object_encrypted"] = bytes([0 | 8]) + storage_object(pad_to_blocks(bytes([1, 0]) + blobs["rsa"]), "pw")

seeds["dsn_plain"] = bytes([4]) + b"[ODBC Data Sources]\nfuzz = ombrix\n\n[fuzz]\nDriver=ombrix\nServer=127.0.0.1\nPort=3306\n"
seeds["dsn_blanks"] = bytes([4]) + b"[fuzz]\nDriver = ombrix\nServer = db.example\nUser Name = me\nPassword=a;b\n"
seeds["dsn_comments"] = bytes([4]) + b"; a comment\n[Fuzz]\n# another\nServer={a=b}\nDatabase= spaced \n[other]\nx=y\n"
seeds["dsn_odd"] = bytes([4]) + b"[fuzz\n]fuzz[\n[fuzz] trailing\n  indented=1\nnoequals\n[fuzz]\nkey=\\value\n"
# Found by the fuzzer: a control byte before a bracket (a header to the
# section scanner, a key "[A]" to the file reader before), and an empty text.
seeds["dsn_control_byte_header"] = bytes([4]) + b"[fuzz]\n\x04[a]=b\n"
seeds["dsn_empty"] = bytes([4])

write("local_files", seeds)
