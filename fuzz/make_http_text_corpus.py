#!/usr/bin/python3
"""Seeds of http_text_fuzz: the option byte (bits 0-2 what the bytes are,
bits 3-7 the receive size for the line reader) and the bytes."""
from seed_corpus import write


def seed(kind, text, piece=0):
    return bytes([kind | (piece << 3)]) + text.encode("latin-1")


seeds = {
    "url_full": seed(0, "http://u:p@host:8080/dir/name.ext;type=a?x=1#frag"),
    "url_ipv6": seed(0, "https://[fe80::1%25eth0]:443/"),
    "url_bare": seed(0, "host:81/x"),
    "url_at": seed(0, "//a@b@c:/d.e/"),
    "challenge": seed(1, 'realm="a,b", qop="auth,auth-int", nonce="n=1", algorithm=SHA-256'),
    "json": seed(1, '{ "k": "v:w", "n": 1, "k":2 }'),
    "json_open": seed(1, '{"a":"unterminated'),
    "headers": seed(2, "a=1\r\nb\nA=2\rc=x=y\r\n\r\n"),
    "version": seed(3, "1.2.3.4"),
    "version_bad": seed(3, "1.2.3.4.5"),
    "encode": seed(4, "a b?~&#;\xc3\xa9\xd0\x96"),
    "encode_1252": seed(4 | 8, "a b\xc3\xa9\xd0\x96\xff"),
    "lines_whole": seed(5, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody"),
    "lines_split": seed(5, "HTTP/1.1 200 OK\r\nA: b\nc\r\n\r\n", 1),
    "lines_lone_lf": seed(6, "a\nb\r\n\n\r\r\n", 3),
}

write("http_text", seeds)
