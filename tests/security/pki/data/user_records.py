#!/usr/bin/env python3
"""Writes SSH user records (the storage object format around the user
record) into a folder, as a directory storage keeps them:
  user_records.py <folder> <password> <ssh public key file>
Records of versions 1 to 4; those of bob and dave are "VKE2" objects
encrypted with `openssl enc -des-ede3-cbc -nopad` under the key SHA-1(password)
zero-extended to 24 bytes and a zero IV (their payloads are padded to whole
blocks with an unknown section); the others are "VKP2". erin holds a record
named "mallory", frank a record of version 5, gina a record cut short."""
import base64
import hashlib
import struct
import subprocess
import sys

folder, password, pub_file = sys.argv[1], sys.argv[2], sys.argv[3]


def s(data):
    if isinstance(data, str):
        data = data.encode()
    return struct.pack(">I", len(data)) + data


def b(flag):
    return bytes([1 if flag else 0])


def sha1hex(text):
    return hashlib.sha1(text.encode()).hexdigest()


def pad_to_blocks(payload, tail=b""):
    # An unknown section ("X" * n, nothing more is read for it) fills the
    # record to a multiple of 8 bytes together with the tail.
    for n in range(1, 9):
        if (len(payload) + 4 + n + len(tail)) % 8 == 0:
            return payload + s("X" * n) + tail
    raise AssertionError


def write(name, payload, encrypted):
    digest = hashlib.sha1(payload).digest()
    if encrypted:
        key = hashlib.sha1(password.encode()).digest() + b"\0" * 4
        body = subprocess.run(["openssl", "enc", "-des-ede3-cbc", "-nopad", "-K", key.hex(), "-iv", "00" * 8],
                              input=payload, stdout=subprocess.PIPE, stdin=None, check=True).stdout
        assert len(body) == len(payload)
        text = "VKE2"
    else:
        body = payload
        text = "VKP2"
    text += base64.b64encode(body + digest).decode()
    with open(f"{folder}/{name}.usr", "w") as f:
        for i in range(0, len(text), 64):
            f.write(text[i:i + 64] + "\n")


with open(pub_file) as f:
    key_blob = base64.b64decode(f.read().split()[1])
key_record = bytes([1]) + b(False) + key_blob

# version 1: name, three booleans, password, key flag
write("alice", bytes([1]) + s("alice") + b(0) + b(1) + b(0) + s("Secret1") + b(0), False)
# version 2: domain and a stored hash without the plain password
write("bob", pad_to_blocks(bytes([2]) + s("bob") + b(0) + b(1) + b(1) + s("CORP") + s("") + s(sha1hex("hunter2")) +
                           b(0)), True)
# version 3: home path; password allowed, neither password nor hash
write("carol", bytes([3]) + s("carol") + b(0) + b(1) + b(0) + s("D") + s("/home/carol") + s("") + s("") + b(0), False)
# version 4: a public key, sections in other letter cases, two stray bytes
dave = (bytes([4]) + s("dave") + b(1) + b(0) + b(0) + s("") + s("/home/dave") + s("") + s("") + b(1) + s(key_record) +
        s("sshperms") + struct.pack(">I", 0x15) + s("ExtData") + s("hello"))
write("dave", pad_to_blocks(dave, b"\x07\x07"), True)
write("erin", bytes([4]) + s("mallory") + b(0) + b(1) + b(0) + s("") + s("") + s("pw") + s("") + b(0), False)
write("frank", bytes([5]) + s("frank") + b(0) + b(1) + b(0) + s("") + s("") + s("pw") + s("") + b(0), False)
write("gina", bytes([4]) + s("gina") + b(0) + b(1) + b(0) + struct.pack(">I", 50) + b"short", False)
