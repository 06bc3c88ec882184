#!/usr/bin/env python3
"""Writes the seed corpus of ssh_connection_fuzz into corpus/ssh_connection.

Each seed is one byte choosing what the client does first (see
fuzz/SSHConnectionFuzzEntry.h: bit 0 a session with a shell, bit 1 a
direct-tcpip channel, bit 2 a port forwarding request, bit 3 a request and
EOF on the channels), then the server's identification line and the
messages it sends after the login (RFC 4254), as unencrypted binary
packets. The client's channels are numbered from 0. Run from any folder:
    python3 fuzz/make_ssh_connection_corpus.py
"""
import struct

from make_ssh_packet_corpus import packet
from seed_corpus import write


def u32(v):
    return struct.pack(">I", v)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


IDENT = b"SSH-2.0-OpenSSH_9.2p1\r\n"


def confirm(local, remote=7, window=2097152, maxpacket=32768):
    return bytes([91]) + u32(local) + u32(remote) + u32(window) + u32(maxpacket)


def data(local, text):
    return bytes([94]) + u32(local) + string(text)


def seed(mode, *payloads):
    return bytes([mode]) + IDENT + b"".join(packet(p) for p in payloads)


seeds = {
    "shell_session": seed(0x01, confirm(0), bytes([93]) + u32(0) + u32(65536), bytes([99]) + u32(0),
                          data(0, "$ hello\n"), bytes([95]) + u32(0) + u32(1) + string("stderr\n"),
                          bytes([98]) + u32(0) + string("exit-status") + b"\x00" + u32(3),
                          bytes([96]) + u32(0), bytes([97]) + u32(0)),
    "exit_signal": seed(0x09, confirm(0), bytes([98]) + u32(0) + string("exit-signal") + b"\x00" + string("TERM") +
                        b"\x01" + string("killed") + string("en"), bytes([97]) + u32(0)),
    "open_failure": seed(0x03, bytes([92]) + u32(0) + u32(2) + string("refused") + string(""), confirm(1),
                         data(1, b"\x00" * 300)),
    "direct_tcpip_data": seed(0x02, confirm(0, window=16, maxpacket=8), data(0, "x" * 40),
                              bytes([93]) + u32(0) + u32(0xFFFFFFFF)),
    "port_forwarding": seed(0x04, bytes([81]) + u32(33060),
                            bytes([90]) + string("forwarded-tcpip") + u32(5) + u32(65536) + u32(32768) +
                            string("127.0.0.1") + u32(33060) + string("10.0.0.1") + u32(40000)),
    "refused_forwarding": seed(0x04, bytes([82]), bytes([90]) + string("x11") + u32(6) + u32(1) + u32(1) +
                               string("1.2.3.4") + u32(1)),
    "global_requests": seed(0x00, bytes([80]) + string("keepalive@openssh.com") + b"\x01",
                            bytes([80]) + string("hostkeys-00@openssh.com") + b"\x00" + string("blob"),
                            bytes([81]), bytes([82])),
    "transport_messages": seed(0x01, bytes([2]) + string("ignored"), bytes([4, 0]) + string("msg") + string(""),
                               bytes([3]) + u32(9), confirm(0), bytes([1]) + u32(11) + string("bye") + string("")),
    "unknown_channel": seed(0x01, data(5, "nobody"), bytes([97]) + u32(9), confirm(0), bytes([97]) + u32(0),
                            bytes([97]) + u32(0)),
    "rekey": seed(0x01, confirm(0), bytes([20]) + bytes(16) + string("curve25519-sha256") + string("ssh-ed25519") +
                  string("aes128-ctr") * 2 + string("hmac-sha2-256") * 2 + string("none") * 2 + string("") * 2 +
                  b"\x00" + u32(0), data(0, "during rekey")),
}

write("ssh_connection", seeds)
