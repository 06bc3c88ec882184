#!/usr/bin/env python3
"""Two web servers on loopback that never give a whole answer:

    slow_web_peer.py --ready FILE

"silent" takes each connection and reads what comes, and never sends a
byte; "trickle" answers every connection with the first bytes of an HTTP
answer, one byte every 0.3 s, and never ends its header. The two listening
ports are written to FILE ("SILENT TRICKLE") once both accept connections.
Runs until killed; each connection is held until the client closes it.
"""
import argparse
import threading
import time

from loopback import listen_loopback, write_ready


def silent(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass
    conn.close()


def trickle(conn):
    answer = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + b"X-Slow: " + b"z" * 10000
    try:
        conn.setblocking(True)
        for byte in answer:
            conn.sendall(bytes([byte]))
            time.sleep(0.3)
    except OSError:
        pass
    conn.close()


def serve(listener, handler):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=handler, args=(conn,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()
    ports = []
    for handler in (silent, trickle):
        listener = listen_loopback(16)
        ports.append(listener.getsockname()[1])
        threading.Thread(target=serve, args=(listener, handler), daemon=True).start()
    write_ready(args.ready, "%d %d\n" % tuple(ports))
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
