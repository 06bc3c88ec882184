#!/usr/bin/env python3
"""A TCP relay on loopback that goes silent in the middle of an answer, or
that hands the target's bytes on in random pieces.

    stall_relay.py --target HOST:PORT --ready FILE [--idle SECONDS]
                   [--mode raw|tls|split|slow] [--after BYTES] [--seed N]
                   [--delay SECONDS]

Every connection accepted is forwarded to the target in both directions.
When the client sends after its connection was quiet for SECONDS (default
1.5) in both directions, the answer to that request is cut: the relay
forwards part of it, then nothing more in either direction, and holds both
sockets open without a byte (a stalled peer).
  raw  forwards a few bytes of the answer (half its first piece, at most 16,
       at least 1): the client is left inside the answer's first frame
  tls  reads the target's bytes as TLS records (after the MySQL greeting,
       which precedes them) and forwards the header and half the body of
       the answer's first record
  With --after BYTES (raw and tls) the cut comes later: that many bytes of
  the answer pass first (tls: the whole records within them), so that the
  client has begun to read the answer (the first rows of a result) when the
  relay goes silent.
  split never stalls: every piece the target sends is passed on in pieces
       of random sizes (a tenth of them single bytes, a tenth 2 to 6
       bytes, the rest up to 20000), with a pause of a millisecond after
       the small ones, so that the client receives them apart
  slow never stalls either: every connection waits SECONDS (--delay,
       default 1) before the relay connects it to the target, then passes
       unchanged (a distant server: every connect takes that long)
A connection that is never quiet that long (a second connection that sends
KILL QUERY, say) passes untouched. The listening port is written to FILE
once the relay accepts connections. Runs until killed.
"""
import argparse
import os
import random
import socket
import threading
import time


class Link:
    def __init__(self, idle):
        self.idle = idle
        self.lock = threading.Lock()
        self.last = time.monotonic()
        self.armed = False  # the next answer is cut
        self.stalled = threading.Event()

    def client_sent(self):
        with self.lock:
            now = time.monotonic()
            if now - self.last >= self.idle:
                self.armed = True
            self.last = now

    def server_sent(self):
        with self.lock:
            self.last = time.monotonic()
            return self.armed


def pump_up(client, server, link):
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            if link.stalled.is_set():
                continue
            link.client_sent()
            server.sendall(data)
    except OSError:
        pass
    if not link.stalled.is_set():
        try:
            server.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def pump_split(server, client, seed, split=True):
    rnd = random.Random(seed)
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            if not split:
                client.sendall(data)
                continue
            at = 0
            while at < len(data):
                r = rnd.random()
                size = 1 if r < 0.1 else rnd.randint(2, 6) if r < 0.2 else rnd.randint(7, 20000)
                client.sendall(data[at : at + size])
                at += size
                if size <= 6:
                    time.sleep(0.001)
    except OSError:
        pass
    try:
        client.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def pump_down(server, client, link, mode, after):
    buffered = b""  # tls: bytes not yet forwarded, cut at frame boundaries
    greeting = True  # tls: the MySQL greeting goes before the first record
    passed = 0  # bytes of the cut answer forwarded so far
    try:
        while True:
            data = server.recv(65536)
            if not data:
                break
            if link.stalled.is_set():
                continue
            armed = link.server_sent()
            if mode == "raw":
                if armed and passed + len(data) > after:
                    keep = after - passed
                    rest = len(data) - keep
                    client.sendall(data[: keep + max(1, min(16, rest // 2))])
                    link.stalled.set()
                else:
                    client.sendall(data)
                    if armed:
                        passed += len(data)
                continue
            buffered += data
            while not link.stalled.is_set():
                if greeting:
                    if len(buffered) < 4:
                        break
                    size = 4 + (buffered[0] | buffered[1] << 8 | buffered[2] << 16)
                else:
                    if len(buffered) < 5:
                        break
                    size = 5 + ((buffered[3] << 8) | buffered[4])
                if armed and not greeting and passed + size > after:
                    half = 5 + (size - 5) // 2
                    if len(buffered) < half:
                        break
                    client.sendall(buffered[:half])
                    link.stalled.set()
                    break
                if len(buffered) < size:
                    break
                client.sendall(buffered[:size])
                buffered = buffered[size:]
                if armed and not greeting:
                    passed += size
                greeting = False
    except OSError:
        pass
    if not link.stalled.is_set():
        try:
            client.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        return
    # Silent, but open as long as the client keeps its end.
    try:
        while client.recv(65536):
            pass
    except OSError:
        pass


def serve(conn, target, idle, mode, after, seed, delay):
    if mode == "slow":
        time.sleep(delay)
    try:
        server = socket.create_connection(target)
    except OSError:
        conn.close()
        return
    for s in (conn, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    link = Link(idle)
    threading.Thread(target=pump_up, args=(conn, server, link), daemon=True).start()
    if mode == "split":
        pump_split(server, conn, seed)
    elif mode == "slow":
        pump_split(server, conn, seed, split=False)
    else:
        pump_down(server, conn, link, mode, after)
    for s in (conn, server):
        try:
            s.close()
        except OSError:
            pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--target", required=True)
    p.add_argument("--ready", required=True)
    p.add_argument("--idle", type=float, default=1.5)
    p.add_argument("--mode", choices=("raw", "tls", "split", "slow"), default="raw")
    p.add_argument("--after", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--delay", type=float, default=1.0)
    a = p.parse_args()
    host, port = a.target.rsplit(":", 1)
    target = (host, int(port))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(a.ready + ".tmp", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(a.ready + ".tmp", a.ready)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        threading.Thread(target=serve, args=(conn, target, a.idle, a.mode, a.after, a.seed * 1000 + number, a.delay),
                         daemon=True).start()


if __name__ == "__main__":
    main()
