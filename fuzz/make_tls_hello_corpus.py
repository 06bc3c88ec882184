#!/usr/bin/env python3
"""Writes the seed corpus of tls_hello_fuzz into corpus/tls_hello.

Seeds are handshake messages as they arrive in a record: ClientHellos that
openssl s_client sends (TLS 1.2 and 1.3, X25519, P-256, P-384 and ffdhe2048 key
shares, SNI and ALPN), the first record of openssl s_server's answer to them
(ServerHellos and a HelloRetryRequest), and hand-made extension blocks:
GREASE, a repeated extension and a body cut short. Needs the openssl command; loopback only. Run from any folder:
    python3 fuzz/make_tls_hello_corpus.py
"""
import os
import socket
import subprocess
import tempfile
import time

from seed_corpus import write


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_record(conn):
    header = read_exactly(conn, 5)
    if len(header) != 5:
        raise RuntimeError("no record")
    return header + read_exactly(conn, (header[3] << 8) | header[4])


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def client_hello(options):
    """The first record openssl s_client sends (header included)."""
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    port = srv.getsockname()[1]
    proc = subprocess.Popen(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port] + options,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        srv.settimeout(10)
        conn, _ = srv.accept()
        conn.settimeout(10)
        record = read_record(conn)
        conn.close()
    finally:
        proc.kill()
        proc.wait()
        srv.close()
    return record


def server_answer(hello, options, cert, key):
    """The first record openssl s_server answers a ClientHello record with."""
    port = free_port()
    proc = subprocess.Popen(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-naccept", "1",
                             "-cert", cert, "-key", key] + options,
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(500):
            try:
                conn = socket.create_connection(("127.0.0.1", port), timeout=10)
                break
            except OSError:
                time.sleep(0.02)
        else:
            raise RuntimeError("s_server did not start")
        conn.sendall(hello)
        record = read_record(conn)
        conn.close()
    finally:
        proc.kill()
        proc.wait()
    return record


def message(handshake_type, body):
    return bytes([handshake_type]) + len(body).to_bytes(3, "big") + body


def block(extensions):
    return len(extensions).to_bytes(2, "big") + extensions


def main():
    seeds = {}
    clients = {
        "client_default": ["-servername", "db.test"],
        "client_tls12": ["-tls1_2", "-servername", "db.test"],
        "client_p256": ["-tls1_3", "-groups", "P-256:X25519", "-alpn", "h2,http/1.1"],
        "client_ffdhe2048": ["-tls1_3", "-groups", "ffdhe2048"],
        "client_p384": ["-tls1_3", "-groups", "P-384", "-noservername"],
    }
    hellos = {}
    for name, options in clients.items():
        hellos[name] = client_hello(options)
        seeds[name] = hellos[name][5:]
    with tempfile.TemporaryDirectory() as d:
        cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        servers = {
            "server_tls12": ("client_tls12", ["-tls1_2"]),
            "server_x25519": ("client_default", ["-tls1_3", "-groups", "X25519"]),
            "server_p256": ("client_p256", ["-tls1_3", "-groups", "P-256"]),
            "server_retry_p256": ("client_default", ["-tls1_3", "-groups", "P-256"]),
            "server_ffdhe2048": ("client_ffdhe2048", ["-tls1_3", "-groups", "ffdhe2048"]),
        }
        for name, (hello, options) in servers.items():
            seeds[name] = server_answer(hellos[hello], options, cert, key)[5:]
    grease = bytes.fromhex("0a0a0000" "fafa000100" "000a0006" "00041a1a001d" "1111000100")
    seeds["block_grease"] = block(grease)
    seeds["encrypted_extensions"] = message(8, block(bytes.fromhex("00000000" "00100005000302" "6832")))
    seeds["block_duplicate_sni"] = block(bytes.fromhex("00000000" "00000000"))
    seeds["block_short_body"] = block(bytes.fromhex("002b0003" "0304"))
    write("tls_hello", seeds)


if __name__ == "__main__":
    main()
