#!/usr/bin/env python3
"""A TLS server (Python's ssl module, that is OpenSSL's libssl) that streams
a known byte sequence in records of chosen sizes.

    tls_stream_peer.py --cert PEM --key PEM --ready FILE [--version 1.2|1.3]
                       [--seed N]

For every connection it completes the handshake, then sends one record per
size of the plan below, in an order shuffled by the seed, and ends with
close_notify. Every size from 1 to 256 bytes, every size from 16129 to 16384
(the largest plaintext a record may carry) and every 61st size between them:
772 records, about 6.4 MB. Each SSL_write of at most 16384 bytes is one
record. Byte i of the stream is PATTERN[i % 65521], where
PATTERN[j] = (7 * j ^ (j >> 8)) & 255. The listening port is written to
FILE. Runs until killed.
"""
import argparse
import os
import random
import socket
import ssl
import threading

PERIOD = 65521


def plan(seed):
    sizes = list(range(1, 257)) + list(range(16129, 16385)) + list(range(257, 16129, 61))
    random.Random(seed).shuffle(sizes)
    return sizes


def pattern():
    p = bytes(((7 * j) ^ (j >> 8)) & 255 for j in range(PERIOD))
    return p + p


def serve(conn, context, seed, data):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            at = 0
            for size in plan(seed):
                start = at % PERIOD
                tls.sendall(data[start : start + size])
                at += size
            try:
                tls.unwrap()
            except (OSError, ssl.SSLError):
                pass
    except (OSError, ssl.SSLError):
        pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--version", choices=("1.2", "1.3"), default="1.2")
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(a.cert, a.key)
    version = ssl.TLSVersion.TLSv1_2 if a.version == "1.2" else ssl.TLSVersion.TLSv1_3
    context.minimum_version = version
    context.maximum_version = version
    data = pattern()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(a.ready + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(a.ready + ".tmp", a.ready)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=serve, args=(conn, context, a.seed, data), daemon=True).start()


if __name__ == "__main__":
    main()
