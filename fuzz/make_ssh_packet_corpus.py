#!/usr/bin/env python3
"""Writes the seed corpus of ssh_packet_fuzz into corpus/ssh_packet.

Each seed is one byte choosing the keys in force (0: none; 1, 2, 3: the
cipher and MAC pairs of fuzz/SSHPacketFuzzEntry.h), then what a server sends
first: lines, its identification line and binary packets. The first seed is
what OpenSSH's sshd sends (started by scripts/sshd.sh on loopback; skipped
when it cannot run); the rest are made here. Run from any folder:
    python3 fuzz/make_ssh_packet_corpus.py
"""
import os
import socket
import struct
import subprocess
import tempfile

from seed_corpus import write

HERE = os.path.dirname(os.path.abspath(__file__))


def packet(payload, block=8, padding=None):
    """An unencrypted SSH-2 binary packet without MAC."""
    if padding is None:
        padding = block - (5 + len(payload)) % block
        if padding < 4:
            padding += block
    body = bytes([padding]) + payload + bytes(range(padding % 256))[:padding].ljust(padding, b"\x00")
    return struct.pack(">I", len(body)) + body


def from_sshd():
    with tempfile.TemporaryDirectory() as tmp:
        env = os.path.join(tmp, "sshd.env")
        script = os.path.join(HERE, "..", "scripts", "sshd.sh")
        if subprocess.run(["bash", script, "start", env]).returncode != 0:
            return None
        try:
            values = dict(line.strip().split("=", 1) for line in open(env) if "=" in line)
            if "OMBRIX_SSHD_PORT" not in values:
                return None
            port = int(values["OMBRIX_SSHD_PORT"].strip("'"))
            s = socket.create_connection(("127.0.0.1", port), 5)
            s.sendall(b"SSH-2.0-corpus\r\n")
            data = b""
            s.settimeout(2)
            try:
                while len(data) < 4096:
                    chunk = s.recv(4096)
                    if not chunk:
                        break
                    data += chunk
            except socket.timeout:
                pass
            s.close()
            return data
        finally:
            subprocess.run(["bash", script, "stop", env])


def main():
    ident = b"SSH-2.0-Seed_1.0\r\n"
    kexinit = bytes([20]) + bytes(16) + b"".join(
        struct.pack(">I", len(n)) + n for n in [b"curve25519-sha256", b"ssh-ed25519", b"aes128-ctr", b"aes128-ctr",
                                                  b"hmac-sha2-256", b"hmac-sha2-256", b"none", b"none", b"", b""]
    ) + b"\x00" + bytes(4)
    seeds = {
        "lines_then_identification": b"\x00" + b"Welcome\r\nplease wait\n" + ident + packet(kexinit),
        "two_packets": b"\x00" + ident + packet(b"\x05\x00\x00\x00\x0cssh-userauth") + packet(b"\x02\x00"),
        "identification_lf_only": b"\x00SSH-1.99-Old\n" + packet(b"\x01"),
        "identification_without_version": b"\x00SSH-2.0\r\n",
        "zero_length": b"\x00" + ident + b"\x00\x00\x00\x00" + bytes(12),
        "huge_length": b"\x00" + ident + b"\x7f\xff\xff\xf0" + bytes(12),
        "short_padding": b"\x00" + ident + packet(b"\x15", padding=3),
        "aes128_ctr_hmac_sha1": b"\x01" + ident + bytes(range(64)),
        "aes256_cbc_etm": b"\x02" + ident + b"\x00\x00\x00\x20" + bytes(range(64)),
        "3des_cbc_hmac_md5": b"\x03" + ident + bytes(range(48)),
    }
    captured = from_sshd()
    if captured:
        seeds["sshd_identification_and_kexinit"] = b"\x00" + captured
    write("ssh_packet", seeds)


if __name__ == "__main__":
    main()
