#!/usr/bin/python3
"""An HTTP server for the tests, on loopback only, that answers every request
with the request's raw bytes: the request line, the header block exactly as
received, the empty line and the body (Content-Length bytes).

    http_echo_peer.py --ready FILE [--challenge]

binds 127.0.0.1 on a free port, writes the port to FILE once it listens and
serves until it gets SIGTERM. The answer carries "X-Parsed-Headers": the
number of header fields that http.server parsed from the request. With
--challenge a request without an Authorization header is answered 401 with
a Basic challenge (and an empty body) instead, so that the echo of the next
request shows the credentials the client sent; a CONNECT request is then
answered as a proxy that shows too much would: without Proxy-Authorization
407 with a Basic challenge, with it 403 whose header block repeats each line
of the request (as "X-Seen: LINE") and sets the cookie
"proxysession=cookieSECRET-4711". A request for a path under /cookie/ that
passed the challenge is sent on to "/" with the cookie
"tunnelsession=cookieSECRET-4711" set, so that the echo of the next
request shows the cookie the client sent back.
"""
import argparse
import http.server
import os
import signal
import sys


class Recorder:
    """A read-side file that keeps a copy of every byte read through it."""

    def __init__(self, raw):
        self.raw = raw
        self.seen = bytearray()

    def readline(self, size=-1):
        line = self.raw.readline(size)
        self.seen += line
        return line

    def read(self, size=-1):
        data = self.raw.read(size)
        self.seen += data
        return data

    def close(self):
        self.raw.close()


class EchoHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def log_message(self, *args):
        pass

    challenge = False

    def refuse_connect(self):
        if self.headers.get("Proxy-Authorization") is None:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", 'Basic realm="echo"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(403)
        for line in bytes(self.rfile.seen).decode("latin-1").split("\r\n"):
            if line:
                self.send_header("X-Seen", line)
        self.send_header("Set-Cookie", "proxysession=cookieSECRET-4711; HttpOnly")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def echo(self):
        if self.challenge and self.command == "CONNECT":
            self.refuse_connect()
            return
        length = int(self.headers.get("Content-Length") or 0)
        if length > 0:
            self.rfile.read(length)
        if self.challenge and self.headers.get("Authorization") is None:
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Basic realm="echo"')
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.challenge and self.path.startswith("/cookie/"):
            self.send_response(302)
            self.send_header("Location", "/")
            self.send_header("Set-Cookie", "tunnelsession=cookieSECRET-4711; Path=/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = bytes(self.rfile.seen)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("X-Parsed-Headers", str(len(self.headers.items())))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_HEAD = do_OPTIONS = do_POST = do_PUT = do_DELETE = echo
    do_TRACE = do_CONNECT = do_PATCH = echo


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--challenge", action="store_true")
    args = parser.parse_args()
    EchoHandler.challenge = args.challenge
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), EchoHandler)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.ready)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
