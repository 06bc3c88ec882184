#!/usr/bin/python3
"""The web-server side of the driver's HTTP tunnel, for tests, on loopback.

    tunnel_peer.py --ready FILE --log FILE [--timeout SECONDS]
                   [--expire SECONDS] [--hold-keepalive SECONDS]
                   [--listen NAME] [--basic NAME USER] [--digest NAME USER]
                   [--tls NAME CERT KEY] [--listen-close NAME]...

Every option adds one listener on 127.0.0.1 (a free port): plain http
(--listen), http demanding Basic or Digest (MD5, qop auth) credentials for
USER with the password in the environment variable TUNNEL_PEER_PASSWORD, or
https with that certificate. Connections stay open across requests
(HTTP/1.1 keep-alive) as a web server keeps them, except on a --listen-close
listener (plain http), which answers "Connection: close" and closes after
every answer. All listeners share one table of sessions. Once all listen,
FILE gets one "NAME PORT" line per listener. Serves until SIGTERM; never
reads standard input.

The script has one URL, "/" (also "/tunnel.php"); the action is the query
parameter a:
  c  start: s (host) and p (port) name the server to reach, which must be
     on loopback; id (at least 32 characters) names the session. The answer
     is held until a test of the session has succeeded, and the session
     outlives the client's abort of this request.
  t  test: answers "OK:" PORT "\\n" TIMEOUT "\\n" once the session is
     connected (PORT is the local port of the peer's connection to the
     server, TIMEOUT the idle time after which the script ends a session),
     or "ER:" and the reason the connection failed. A session idle for
     --expire seconds (by default TIMEOUT) ends.
  r  read: "OK:" and the bytes the server sent (held up to a second while
     there are none); "ER:" once the server has closed and all is read.
  w  write: the body goes to the server; "OK:".
  s  data check: "OK:" when bytes are waiting (or the server closed), else
     "NO:" after up to a second.
  l  keep-alive: "OK:" (with --hold-keepalive, held that long or until the
     session ends, so that a test can close while one is on its way).
  x  close: the session ends; "OK:".
Every action after c and t must name the session by port and id; an unknown
one answers "ER:Unknown tunnel session". Each request is logged to the --log
file as "LETTER PORT" (PORT 0 before the session has one); the first request
of each connection is preceded by a "+ PORT" line, so that the connections a
session used can be counted.
"""
import argparse
import base64
import http.server
import os
import secrets
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_test_server import digest_hash, parse_auth_params  # noqa: E402

REALM = "tunnel@ombrix"
MAX_ANSWER = 4 * 1024 * 1024
LOOPBACK = {"127.0.0.1", "::1", "localhost"}

sessions = {}
sessions_lock = threading.Lock()
log_lock = threading.Lock()
args = None


def log(letter, port):
    with log_lock:
        with open(args.log, "a") as f:
            f.write(f"{letter} {port}\n")


class Session:
    def __init__(self, sid):
        self.id = sid
        self.cond = threading.Condition()
        self.data = bytearray()
        self.sock = None
        self.port = 0
        self.ready = False
        self.error = None
        self.tested = False
        self.closed = False      # the server side ended
        self.ended = False       # the session ended (close, expiry)
        self.touched = time.monotonic()

    def touch(self):
        self.touched = time.monotonic()

    def connect(self, host, port):
        try:
            if host not in LOOPBACK:
                raise OSError(f"{host} is not a loopback address")
            sock = socket.create_connection((host, port), timeout=10)
            sock.settimeout(None)
        except (OSError, ValueError) as e:
            with self.cond:
                self.error = f"Cannot connect to {host}:{port}: {e}"
                self.ready = True
                self.cond.notify_all()
            return
        with self.cond:
            self.sock = sock
            self.port = sock.getsockname()[1]
            self.ready = True
            self.cond.notify_all()
        threading.Thread(target=self.pump, daemon=True).start()

    def pump(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            with self.cond:
                if not chunk:
                    self.closed = True
                    self.cond.notify_all()
                    return
                self.data += chunk
                self.cond.notify_all()

    def end(self):
        with self.cond:
            self.ended = True
            self.closed = True
            self.cond.notify_all()
            sock, self.sock = self.sock, None
        if sock:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            sock.close()


def find(query):
    sid = query.get("id", "")
    with sessions_lock:
        s = sessions.get(sid)
    if s is None or s.ended or str(s.port) != query.get("port", ""):
        return None
    return s


def reaper():
    while True:
        time.sleep(0.5)
        now = time.monotonic()
        with sessions_lock:
            old = [s for s in sessions.values() if now - s.touched > args.expire]
            for s in old:
                del sessions[s.id]
        for s in old:
            s.end()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    first_request = True

    def log_message(self, *a):
        pass

    def note(self, letter, port):
        if self.first_request:
            self.first_request = False
            log("+", port)
        log(letter, port)

    def reply(self, code, body=b"", headers=()):
        try:
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            if self.server.close_each:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
        except OSError:
            self.close_connection = True

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def authorised(self):
        kind = self.server.auth
        if kind is None:
            return True
        user, password = self.server.user, os.environ.get("TUNNEL_PEER_PASSWORD", "")
        auth = self.headers.get("Authorization") or ""
        if kind == "basic":
            good = "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()
            if auth == good:
                return True
            challenge = f'Basic realm="{REALM}"'
        else:
            nonce = self.server.nonce
            if auth.startswith("Digest "):
                p = parse_auth_params(auth[len("Digest "):])
                ha1 = digest_hash("MD5", f"{user}:{REALM}:{password}")
                ha2 = digest_hash("MD5", f"{self.command}:{p.get('uri')}")
                expected = digest_hash("MD5", ":".join([ha1, nonce, p.get("nc", ""), p.get("cnonce", ""),
                                                        p.get("qop", ""), ha2]))
                if (p.get("username") == user and p.get("realm") == REALM and p.get("nonce") == nonce
                        and p.get("uri") == self.path and p.get("response") == expected):
                    return True
            challenge = f'Digest realm="{REALM}", qop="auth", algorithm=MD5, nonce="{nonce}", opaque="tunnel"'
        self.body()
        self.reply(401, b"credentials needed", [("WWW-Authenticate", challenge)])
        return False

    def handle_any(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path not in ("/", "/tunnel.php"):
            self.body()
            self.reply(404, b"no such script")
            return
        if not self.authorised():
            return
        try:
            pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True, strict_parsing=True)
        except ValueError:
            pairs = None
        names = [k for k, _ in pairs or []]
        if pairs is None or len(names) != len(set(names)):
            # A parameter named twice (a host holding "&p=" unencoded, say).
            self.body()
            self.reply(200, b"ER:Malformed tunnel request")
            return
        query = dict(pairs)
        action = query.get("a", "")
        handler = {"c": self.start, "t": self.test, "r": self.read, "w": self.write, "s": self.check,
                   "l": self.keepalive, "x": self.close}.get(action)
        if handler is None:
            self.body()
            self.reply(200, b"ER:Unknown tunnel action")
            return
        handler(query)

    def start(self, query):
        sid = query.get("id", "")
        if len(sid) < 32:
            self.reply(200, b"ER:A tunnel session needs an id of at least 128 bits")
            return
        try:
            port = int(query.get("p", ""))
        except ValueError:
            self.reply(200, b"ER:Invalid port")
            return
        session = Session(sid)
        with sessions_lock:
            old = sessions.get(sid)
            sessions[sid] = session
        if old:
            old.end()
        self.note("c", 0)
        session.connect(query.get("s", ""), port)
        with session.cond:
            if session.error:
                answer = ("ER:" + session.error).encode()
            else:
                # Held until a test has succeeded or the session ends.
                session.cond.wait_for(lambda: session.tested or session.ended, args.timeout)
                answer = b"OK:"
        self.reply(200, answer)

    def test(self, query):
        sid = query.get("id", "")
        deadline = time.monotonic() + 10
        session = None
        while time.monotonic() < deadline:
            with sessions_lock:
                session = sessions.get(sid)
            if session:
                break
            time.sleep(0.05)
        if session is None:
            self.reply(200, b"ER:Unknown tunnel session")
            return
        with session.cond:
            session.cond.wait_for(lambda: session.ready, max(0.0, deadline - time.monotonic()))
            if not session.ready:
                answer = b"ER:The tunnel session is not ready"
            elif session.error:
                answer = ("ER:" + session.error).encode()
            else:
                session.tested = True
                session.touch()
                session.cond.notify_all()
                answer = f"OK:{session.port}\n{args.timeout}\n".encode()
        self.note("t", session.port)
        self.reply(200, answer)

    def session_for(self, query, letter):
        session = find(query)
        self.note(letter, session.port if session else 0)
        if session is None:
            self.body()
            self.reply(200, b"ER:Unknown tunnel session")
        else:
            session.touch()
        return session

    def read(self, query):
        session = self.session_for(query, "r")
        if session is None:
            return
        with session.cond:
            session.cond.wait_for(lambda: session.data or session.closed, 1.0)
            data = bytes(session.data[:MAX_ANSWER])
            del session.data[:len(data)]
            gone = not data and session.closed
        session.touch()
        self.reply(200, b"ER:Connection closed by the database server" if gone else b"OK:" + data)

    def write(self, query):
        session = self.session_for(query, "w")
        if session is None:
            return
        data = self.body()
        try:
            with session.cond:
                sock = session.sock
            if sock is None:
                raise OSError("the session has ended")
            sock.sendall(data)
        except OSError as e:
            self.reply(200, f"ER:Cannot write to the database server: {e}".encode())
            return
        session.touch()
        self.reply(200, b"OK:")

    def check(self, query):
        session = self.session_for(query, "s")
        if session is None:
            return
        with session.cond:
            waiting = session.cond.wait_for(lambda: session.data or session.closed, 1.0)
        self.reply(200, b"OK:" if waiting else b"NO:")

    def keepalive(self, query):
        session = self.session_for(query, "l")
        if session is None:
            return
        if args.hold_keepalive > 0:
            with session.cond:
                session.cond.wait_for(lambda: session.ended, args.hold_keepalive)
        self.reply(200, b"OK:")

    def close(self, query):
        session = self.session_for(query, "x")
        if session is None:
            return
        with sessions_lock:
            if sessions.get(session.id) is session:
                del sessions[session.id]
        session.end()
        self.reply(200, b"OK:")

    do_GET = do_POST = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    auth = None
    user = None
    nonce = None
    close_each = False


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--timeout", type=int, default=60)
    parser.add_argument("--expire", type=float)
    parser.add_argument("--hold-keepalive", type=float, default=0)
    parser.add_argument("--listen", action="append", default=[])
    parser.add_argument("--basic", nargs=2, action="append", default=[])
    parser.add_argument("--digest", nargs=2, action="append", default=[])
    parser.add_argument("--tls", nargs=3, action="append", default=[])
    parser.add_argument("--listen-close", action="append", default=[])
    args = parser.parse_args()
    if args.expire is None:
        args.expire = args.timeout
    servers = []
    for name in args.listen:
        servers.append((name, Server(("127.0.0.1", 0), Handler)))
    for name in args.listen_close:
        server = Server(("127.0.0.1", 0), Handler)
        server.close_each = True
        servers.append((name, server))
    for kind, entries in (("basic", args.basic), ("digest", args.digest)):
        for name, user in entries:
            server = Server(("127.0.0.1", 0), Handler)
            server.auth, server.user, server.nonce = kind, user, secrets.token_hex(16)
            servers.append((name, server))
    for name, cert, key in args.tls:
        server = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append((name, server))
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=reaper, daemon=True).start()
    for _, server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        for name, server in servers:
            f.write(f"{name} {server.server_address[1]}\n")
    os.replace(tmp, args.ready)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
