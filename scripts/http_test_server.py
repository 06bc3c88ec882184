#!/usr/bin/python3
"""A scripted HTTP/1.1 server for the HTTP client's tests, on loopback only.

    http_test_server.py --ready FILE [--tls CERT KEY]... [--files DIR]

binds 127.0.0.1 on a free port for plain http and one more for each --tls
(https with that certificate), writes the ports to FILE (separated by
spaces, plain first) once all listen and serves (keep-alive, one thread per
connection) until SIGTERM. Never reads standard input.

Routes (query parameters in brackets):
  /echo...            200; the body is the request as received: request line,
                      header block, empty line and the raw body (by length or
                      chunked, framing included)
  /status[code, retry_after, body]   that status, with a body when given
  /noreason           "HTTP/1.1 200" without a reason phrase
  /chunked            a chunked body with a chunk extension and a trailer
  /redirect[code, to, cookie]   that redirect status with Location: to
                      (without to: the request's own address), and with
                      Set-Cookie: cookie when given (one header each)
  /flaky[key, count, code, retry_after]   the first count requests of key
                      answer code, later ones 200 with the number of tries
  /basic[to, both]    200 with Basic user:secret (a 302 to `to` when given),
                      else 401 with a Basic challenge (after a Digest one of
                      an algorithm no client knows in the same header, with
                      both)
  /headers[count, size]   200 with count further header lines of size bytes
  /digest...[alg, userhash]   RFC 7616 Digest (qop auth) for user:secret; the
                      uri parameter must equal the request target
  /port               200; the body is the client's port (connection reuse)
  /close              200 with a length, then the server closes the
                      connection without announcing it
  /files/NAME         the file NAME of --files DIR
  /stall[seconds]     answers after that many seconds (at most 30)
"""
import argparse
import hashlib
import http.server
import os
import signal
import ssl
import sys
import threading
import time
import urllib.parse

REALM = "test@ombrix"
USER = "user"
PASSWORD = "secret"
NONCE = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v"
OPAQUE = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS"

counters = {}
counters_lock = threading.Lock()


def digest_hash(alg, text):
    name = {"MD5": "md5", "SHA-256": "sha256", "SHA-512-256": "sha512_256"}[alg]
    return hashlib.new(name, text.encode()).hexdigest()


def parse_auth_params(text):
    """name=value pairs of an Authorization header (values may be quoted)."""
    params = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        j = text.find("=", i)
        if j < 0:
            break
        name = text[i:j].strip()
        i = j + 1
        if i < len(text) and text[i] == '"':
            k = text.index('"', i + 1)
            params[name] = text[i + 1:k]
            i = k + 1
        else:
            k = text.find(",", i)
            k = len(text) if k < 0 else k
            params[name] = text[i:k].strip()
            i = k
    return params


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = None

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=(), reason=None):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def raw_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = b""
            while True:
                line = self.rfile.readline()
                data += line
                size = int(line.split(b";")[0].strip(), 16)
                if size == 0:
                    while True:
                        line = self.rfile.readline()
                        data += line
                        if line in (b"\r\n", b"\n", b""):
                            return data
                data += self.rfile.read(size + 2)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        route = url.path
        body = self.raw_body()
        if route.startswith("/echo"):
            head = self.requestline + "\r\n" + str(self.headers).replace("\n", "\r\n")
            self.reply(200, head.encode("latin-1") + body)
        elif route == "/status":
            headers = []
            if "retry_after" in query:
                headers.append(("Retry-After", query["retry_after"]))
            self.reply(int(query.get("code", "200")), query.get("body", "").encode(), headers)
        elif route == "/noreason":
            self.wfile.write(b"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok")
        elif route == "/chunked":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                             b"1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                             b"5\r\nhello\r\n0\r\nX-Trailer: done\r\n\r\n")
        elif route == "/drop":
            # Counts the request, then closes the connection unanswered.
            with counters_lock:
                counters[query["key"]] = counters.get(query["key"], 0) + 1
            self.close_connection = True
        elif route == "/count":
            with counters_lock:
                self.reply(200, str(counters.get(query["key"], 0)).encode())
        elif route == "/cut":
            # A body that ends before its length: the connection closes.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 40)
            self.wfile.flush()
            self.close_connection = True
        elif route == "/cutchunked":
            # A chunked body cut inside a chunk (at=data) or after a whole
            # chunk, before the last one (at=size).
            cut = b"1a\r\nabcdefghij" if query.get("at") == "data" else b"5\r\nhello\r\n"
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + cut)
            self.wfile.flush()
            self.close_connection = True
        elif route == "/redirect":
            here = ("https://" if self.server.secure else "http://") + self.headers["Host"] + self.path
            headers = [("Location", query.get("to", here))]
            # One Set-Cookie header for each cookie parameter.
            for cookie in urllib.parse.parse_qs(url.query, keep_blank_values=True).get("cookie", []):
                headers.append(("Set-Cookie", cookie))
            self.reply(int(query.get("code", "302")), b"", headers)
        elif route == "/headers":
            size = int(query.get("size", "10"))
            headers = [(f"X-Fill-{i}", "x" * size) for i in range(int(query.get("count", "1")))]
            self.reply(200, b"filled", headers)
        elif route == "/flaky":
            key = query["key"]
            with counters_lock:
                counters[key] = counters.get(key, 0) + 1
                tries = counters[key]
            if tries <= int(query["count"]):
                headers = []
                if "retry_after" in query:
                    headers.append(("Retry-After", query["retry_after"]))
                self.reply(int(query["code"]), b"", headers)
            else:
                self.reply(200, str(tries).encode())
        elif route == "/basic":
            import base64
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if self.headers.get("Authorization") == expected:
                if "to" in query:
                    self.reply(302, b"", [("Location", query["to"])])
                else:
                    self.reply(200, b"welcome")
            else:
                challenge = f'Basic realm="{REALM}"'
                if "both" in query:  # one header, two challenges
                    challenge = f'Digest realm="{REALM}, a", qop="auth", algorithm=SHA3, nonce="{NONCE}", ' + challenge
                self.reply(401, b"who are you", [("WWW-Authenticate", challenge)])
        elif route.startswith("/digest"):
            self.digest(query)
        elif route == "/port":
            self.reply(200, str(self.client_address[1]).encode())
        elif route == "/close":
            self.reply(200, b"bye")
            self.close_connection = True
        elif route == "/stall":
            time.sleep(min(float(query.get("seconds", "5")), 30))
            self.reply(200, b"late")
        elif route.startswith("/files/") and self.files:
            name = os.path.basename(route[len("/files/"):])
            try:
                with open(os.path.join(self.files, name), "rb") as f:
                    data = f.read()
            except OSError:
                self.reply(404, b"no such file")
                return
            self.reply(200, data, [("Content-Type", "application/pkix-crl")])
        else:
            self.reply(404, b"no such route")

    def digest(self, query):
        alg = query.get("alg", "MD5")
        userhash = query.get("userhash") == "1"
        auth = self.headers.get("Authorization") or ""
        if auth.startswith("Digest "):
            p = parse_auth_params(auth[len("Digest "):])
            name = digest_hash(alg, f"{USER}:{REALM}") if userhash else USER
            ha1 = digest_hash(alg, f"{USER}:{REALM}:{PASSWORD}")
            ha2 = digest_hash(alg, f"{self.command}:{p.get('uri')}")
            expected = digest_hash(alg, ":".join([ha1, NONCE, p.get("nc", ""), p.get("cnonce", ""),
                                                  p.get("qop", ""), ha2]))
            if (p.get("username") == name and p.get("realm") == REALM and p.get("nonce") == NONCE
                    and p.get("opaque") == OPAQUE and p.get("uri") == self.path
                    and p.get("response") == expected
                    and (p.get("userhash") == "true") == userhash):
                self.reply(200, ("digest " + alg).encode())
                return
        challenge = (f'Digest realm="{REALM}", qop="auth", algorithm={alg}, nonce="{NONCE}", '
                     f'opaque="{OPAQUE}"' + (", userhash=true" if userhash else ""))
        self.reply(401, b"digest needed", [("WWW-Authenticate", challenge)])

    do_GET = do_HEAD = do_OPTIONS = do_POST = do_PUT = do_DELETE = handle_any
    do_TRACE = do_PATCH = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), action="append", default=[])
    parser.add_argument("--files")
    args = parser.parse_args()
    Handler.files = args.files
    servers = []
    for tls in [None] + args.tls:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.secure = tls is not None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    tmp = args.ready + ".tmp"
    with open(tmp, "w") as f:
        f.write(" ".join(str(server.server_address[1]) for server in servers))
    os.replace(tmp, args.ready)
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
