#!/usr/bin/env python3
"""Writes the seed corpus of http_retrieve_fuzz into corpus/http_retrieve.

Each seed is one option byte (see fuzz/HttpRetrieveFuzzEntry.h: bit 0
credentials, bit 1 a POST, bit 2 the body in pieces), then the answers of
the web server in the order the requests arrive, each as a 16-bit
big-endian length and the bytes: redirects of every status with absolute,
relative and other-origin locations and cookies, Digest challenges (RFC
7616: MD5 and SHA-256, qop auth, stale, several challenges in one header)
and Basic ones, error answers with bodies, and final bodies by length,
chunked and to the end. Run from any folder:
    python3 fuzz/make_http_retrieve_corpus.py
"""
import struct

from seed_corpus import write


def answer(status, headers=(), body=b"", length=True):
    text = f"HTTP/1.1 {status}\r\n".encode()
    for h in headers:
        text += h.encode() + b"\r\n"
    if length:
        text += f"Content-Length: {len(body)}\r\n".encode()
    return text + b"\r\n" + body


def seed(options, *answers):
    return bytes([options]) + b"".join(struct.pack(">H", len(a)) + a for a in answers)


OK = answer("200 OK", ["Content-Type: text/plain"], b"the body")
DIGEST = ('WWW-Authenticate: Digest realm="fuzz@example", qop="auth,auth-int", algorithm=MD5, '
          'nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41"')
DIGEST256 = ('WWW-Authenticate: Digest realm="r", qop="auth", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv", '
             'stale=FALSE, Digest realm="r", algorithm=MD5, nonce="x"')

seeds = {
    "redirect_absolute": seed(0, answer("301 Moved Permanently", ["Location: http://fuzz.example/next"]), OK),
    "redirect_relative": seed(0, answer("302 Found", ["Location: /other?a=b", "Set-Cookie: id=7; Path=/"]), OK),
    "redirect_chain": seed(1, answer("303 See Other", ["Location: http://a.example:8080/x"]),
                           answer("307 Temporary Redirect", ["Location: /y"]),
                           answer("308 Permanent Redirect", ["Location: http://fuzz.example/z"]), OK),
    "redirect_https": seed(0, answer("302 Found", ["Location: https://fuzz.example/secure"]), OK),
    "redirect_loop": seed(0, *[answer("302 Found", ["Location: http://fuzz.example/start?x=1"])] * 3),
    "redirect_305": seed(0, answer("305 Use Proxy", ["Location: http://proxy.example/"])),
    "digest_md5": seed(1, answer("401 Unauthorized", [DIGEST], b"denied"), OK),
    "digest_sha256_post": seed(3, answer("401 Unauthorized", [DIGEST256]), OK),
    "digest_then_redirect": seed(1, answer("401 Unauthorized", [DIGEST]),
                                 answer("302 Found", ["Location: http://b.example/"]),
                                 answer("401 Unauthorized", [DIGEST]), OK),
    "basic": seed(1, answer("401 Unauthorized", ['WWW-Authenticate: Basic realm="x", charset="UTF-8"']), OK),
    "digest_twice": seed(1, answer("401 Unauthorized", [DIGEST]), answer("401 Unauthorized", [DIGEST])),
    "no_credentials": seed(0, answer("401 Unauthorized", [DIGEST])),
    "error_text": seed(0, answer("500 Internal Server Error", ["Content-Type: text/html"], b"<p>broken</p>" * 20)),
    "gateway": seed(0, answer("502 Bad Gateway"), OK),
    "chunked_body": seed(4, answer("200 OK", ["Transfer-Encoding: chunked"],
                                   b"5;ext=1\r\nhello\r\n0\r\nTrailer: x\r\n\r\n", length=False)),
    "body_to_end": seed(4, answer("200 OK", ["Connection: close"], b"all of it", length=False)),
    "continue": seed(2, b"HTTP/1.1 100 Continue\r\n\r\n" + OK),
}

write("http_retrieve", seeds)
