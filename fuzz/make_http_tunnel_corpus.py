#!/usr/bin/env python3
"""Writes the seed corpus of http_tunnel_fuzz into corpus/http_tunnel.

Each seed is one option byte (see fuzz/HttpTunnelFuzzEntry.h: bit 0 write,
bit 1 small reads, bit 2 ask for data first, bit 3 credentials), then the
answers of the tunnel's script in the order the requests arrive (the start
request is held by the server and never takes one): the test answer
"OK:" with the port and the script's time-out, the answers to writes, data
checks and reads ("OK:" and the data), the answer to the close request, and
failures ("ER:" with a text, unknown flags, short answers, HTTP errors and
redirects). Run from any folder:
    python3 fuzz/make_http_tunnel_corpus.py
"""
import struct

from seed_corpus import write


def answer(body, status="200 OK", headers=()):
    text = f"HTTP/1.1 {status}\r\n".encode()
    for h in headers:
        text += h.encode() + b"\r\n"
    return text + f"Content-Length: {len(body)}\r\n\r\n".encode() + body


def seed(options, *answers):
    return bytes([options]) + b"".join(struct.pack(">H", len(a)) + a for a in answers)


TEST = answer(b"OK:3306\n60\n")
CLOSE = answer(b"OK:")

seeds = {
    "read": seed(0, TEST, answer(b"OK:\x0a\x00\x00\x00\x0a5.5.5-10.11"), CLOSE),
    "write_read": seed(1, TEST, answer(b"OK:"), answer(b"OK:reply bytes"), CLOSE),
    "small_reads": seed(2, TEST, answer(b"OK:0123456789abcdef"), CLOSE),
    "check_then_read": seed(4, TEST, answer(b"OK:"), answer(b"OK:data"), CLOSE),
    "empty_reads": seed(0, TEST, answer(b"OK:"), answer(b"OK:"), answer(b"OK:late"), CLOSE),
    "script_error": seed(0, answer(b"ER:cannot connect to the database server")),
    "unknown_flag": seed(0, answer(b"XX:what")),
    "short_answer": seed(0, answer(b"O")),
    "bad_test_answer": seed(0, answer(b"OK:port\nnever\n"), answer(b"OK:99999999999\n1\n")),
    "http_error": seed(0, answer(b"gone", "404 Not Found")),
    "auth": seed(8, answer(b"", "401 Unauthorized", ['WWW-Authenticate: Digest realm="t", nonce="n", qop="auth"']),
                 TEST, CLOSE),
    "redirect": seed(0, answer(b"", "302 Found", ["Location: http://other.example/tunnel.php"]), TEST, CLOSE),
    "read_error": seed(1, TEST, answer(b"ER:write failed"), answer(b"ER:closed")),
    "chunked": seed(0, TEST, b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nOK:\r\n4\r\ndata\r\n0\r\n\r\n",
                    CLOSE),
}

write("http_tunnel", seeds)
