#!/usr/bin/python3
"""A small SOCKS4/SOCKS5 proxy for the tests, on loopback only.

It serves both versions on one port (told apart by the first byte). SOCKS5
offers "no authentication" and, when --user/--password are given, user name
and password authentication (RFC 1929): a client that offers method 2 must
then log in with them. Targets are limited to loopback addresses; any other
target gets a failure reply. Bytes are relayed both ways until one side ends.

    SOCKS_PEER_PASSWORD=P socks_peer.py --ready FILE [--user U]

binds 127.0.0.1 on a free port, writes the port to FILE once it listens and
serves until it gets SIGTERM.
"""
import argparse
import ipaddress
import os
import selectors
import signal
import socket
import struct
import sys
import threading

from loopback import listen_loopback, write_ready


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("client closed")
        data += chunk
    return data


def recv_until_nul(sock, limit=1024):
    data = b""
    while not data.endswith(b"\0"):
        if len(data) >= limit:
            raise ConnectionError("user id too long")
        data += recv_exact(sock, 1)
    return data[:-1]


def loopback_target(host):
    """The address to connect to, or None when the target is not loopback."""
    if host == "localhost":
        return "127.0.0.1"
    try:
        addr = ipaddress.ip_address(host)
    except ValueError:
        return None
    return str(addr) if addr.is_loopback else None


def relay(a, b):
    sel = selectors.DefaultSelector()
    sel.register(a, selectors.EVENT_READ, b)
    sel.register(b, selectors.EVENT_READ, a)
    try:
        while True:
            for key, _ in sel.select():
                data = key.fileobj.recv(65536)
                if not data:
                    return
                key.data.sendall(data)
    except OSError:
        return
    finally:
        sel.close()


def connect_target(host, port):
    target = loopback_target(host)
    if target is None:
        return None
    try:
        return socket.create_connection((target, port), timeout=10)
    except OSError:
        return None


def serve_socks4(client):
    head = recv_exact(client, 7)  # after the version byte
    command, port = head[0], struct.unpack(">H", head[1:3])[0]
    host = socket.inet_ntoa(head[3:7])
    recv_until_nul(client)
    upstream = connect_target(host, port) if command == 1 else None
    if upstream is None:
        client.sendall(bytes([0, 91, 0, 0, 0, 0, 0, 0]))
        return
    client.sendall(bytes([0, 90, 0, 0, 0, 0, 0, 0]))
    with upstream:
        upstream.settimeout(None)
        relay(client, upstream)


def socks5_reply(client, code):
    client.sendall(bytes([5, code, 0, 1, 127, 0, 0, 1, 0, 0]))


def serve_socks5(client, user, password):
    count = recv_exact(client, 1)[0]
    methods = recv_exact(client, count)
    if user is not None and 2 in methods:
        client.sendall(bytes([5, 2]))
        if recv_exact(client, 1)[0] != 1:
            return
        got_user = recv_exact(client, recv_exact(client, 1)[0])
        got_password = recv_exact(client, recv_exact(client, 1)[0])
        ok = got_user == user.encode() and got_password == password.encode()
        client.sendall(bytes([1, 0 if ok else 1]))
        if not ok:
            return
    elif 0 in methods:
        client.sendall(bytes([5, 0]))
    else:
        client.sendall(bytes([5, 255]))
        return
    version, command, _, atyp = recv_exact(client, 4)
    if version != 5:
        return
    if atyp == 1:
        host = socket.inet_ntoa(recv_exact(client, 4))
    elif atyp == 3:
        host = recv_exact(client, recv_exact(client, 1)[0]).decode("utf-8", "replace")
    elif atyp == 4:
        host = socket.inet_ntop(socket.AF_INET6, recv_exact(client, 16))
    else:
        socks5_reply(client, 8)
        return
    port = struct.unpack(">H", recv_exact(client, 2))[0]
    if command != 1:
        socks5_reply(client, 7)
        return
    upstream = connect_target(host, port)
    if upstream is None:
        socks5_reply(client, 2)  # not allowed by the rule set
        return
    socks5_reply(client, 0)
    with upstream:
        upstream.settimeout(None)
        relay(client, upstream)


def serve(client, user, password):
    with client:
        try:
            client.settimeout(30)
            version = recv_exact(client, 1)[0]
            if version == 4:
                serve_socks4(client)
            elif version == 5:
                serve_socks5(client, user, password)
        except (OSError, ConnectionError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password", default=os.environ.get("SOCKS_PEER_PASSWORD", ""))
    args = parser.parse_args()

    listener = listen_loopback()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    write_ready(args.ready, str(listener.getsockname()[1]))
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, args.user, args.password),
                         daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
