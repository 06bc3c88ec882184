#!/usr/bin/env python3
"""Writes the seed corpus of ssh_auth_fuzz into corpus/ssh_auth.

Each seed is one byte choosing the client (see fuzz/SSHAuthFuzzEntry.h:
bits 0-1 the method, bit 2 a password, bit 3 a prompt handler, bit 4 a
"server-sig-algs" list), then the server's answers, each as a 16-bit
big-endian length and the payload (RFC 4252, RFC 4256). Run from any folder:
    python3 fuzz/make_ssh_auth_corpus.py
"""
import struct

from seed_corpus import write


def string(b):
    if isinstance(b, str):
        b = b.encode("utf-8")
    return struct.pack(">I", len(b)) + b


def failure(methods, partial=False):
    return bytes([51]) + string(methods) + bytes([1 if partial else 0])


SUCCESS = bytes([52])


def banner(text):
    return bytes([53]) + string(text) + string("")


def pk_ok(alg):
    return bytes([60]) + string(alg) + string(b"\x00\x00\x00\x13ecdsa-sha2-nistp256")


def info_request(prompts):
    out = bytes([60]) + string("name") + string("instruction") + string("") + struct.pack(">I", len(prompts))
    for text, echo in prompts:
        out += string(text) + bytes([1 if echo else 0])
    return out


def seed(mode, *answers):
    return bytes([mode]) + b"".join(struct.pack(">H", len(a)) + a for a in answers)


seeds = {
    "password": seed(0x05, failure("password,publickey"), SUCCESS),
    "password_refused": seed(0x05, failure("password"), failure("password")),
    "keyboard_interactive": seed(0x06, failure("keyboard-interactive"), info_request([("Password: ", False)]),
                                 info_request([]), SUCCESS),
    "prompt_handler": seed(0x0A, failure("keyboard-interactive"), info_request([("A: ", True), ("B: ", False)]),
                           SUCCESS),
    "public_key": seed(0x10, failure("publickey"), pk_ok("ecdsa-sha2-nistp256"), SUCCESS),
    "key_then_password": seed(0x14, failure("publickey"), pk_ok("ecdsa-sha2-nistp256"),
                              failure("password", True), SUCCESS),
    "key_then_keyboard": seed(0x14, failure("publickey"), pk_ok("ecdsa-sha2-nistp256"),
                              failure("keyboard-interactive", True), info_request([("Password: ", False)]), SUCCESS),
    "key_refused": seed(0x00, failure("publickey"), failure("publickey")),
    "banners": seed(0x05, banner("first"), banner("second"), failure("password"), SUCCESS),
}

write("ssh_auth", seeds)
