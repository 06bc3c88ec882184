#!/usr/bin/env python3
"""A MySQL server whose answer to the login never ends: it greets, takes the
client's TLS request and handshake (with --cert/--key; in clear text
without), reads the login packet, then sends 16 MiB frames one after the
other until the client goes (at most --frames of them). With --eager (after
TLS) the frames follow the handshake at once, while the client's login is
still on its way.

    endless_login_peer.py --ready FILE [--cert PEM --key PEM [--eager]] [--frames N]

The port it listens on is written to FILE once it listens."""
import argparse
import socket
import ssl
import struct
import threading

CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_PLUGIN_AUTH = 0x80000
FRAME = 0xFFFFFF


def packet(seq, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([seq & 0xFF]) + payload


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError("the client went")
        data += chunk
    return data


def read_packet(conn):
    head = read_exact(conn, 4)
    length = head[0] | head[1] << 8 | head[2] << 16
    return head[3], read_exact(conn, length)


def greeting(tls):
    caps = CLIENT_PROTOCOL_41 | CLIENT_SECURE_CONNECTION | CLIENT_PLUGIN_AUTH | (CLIENT_SSL if tls else 0)
    scramble = b"abcdefghijklmnopqrst"
    return (b"\x0a" + b"10.11.0-endless\x00" + struct.pack("<I", 7) + scramble[:8] + b"\x00" +
            struct.pack("<H", caps & 0xFFFF) + b"\x21" + struct.pack("<H", 2) +
            struct.pack("<H", caps >> 16) + bytes([21]) + b"\x00" * 10 + scramble[8:] + b"\x00" +
            b"mysql_native_password\x00")


def serve(conn, context, frames, eager):
    try:
        conn.sendall(packet(0, greeting(context is not None)))
        seq, payload = read_packet(conn)
        if context is not None:
            # The TLS request is the short form of the login packet.
            conn = context.wrap_socket(conn, server_side=True)
            if eager:
                # The frames go out before the login arrives, numbered as
                # the answer to it.
                seq += 1
            else:
                seq, payload = read_packet(conn)
        seq += 1
        body = b"\x00" * FRAME
        for _ in range(frames):
            conn.sendall(packet(seq, body))
            seq += 1
    except (OSError, ConnectionError, ssl.SSLError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--frames", type=int, default=64)
    parser.add_argument("--eager", action="store_true")
    args = parser.parse_args()
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    with open(args.ready, "w") as f:
        f.write("%d\n" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context, args.frames, args.eager), daemon=True).start()


if __name__ == "__main__":
    main()
