#!/usr/bin/python3
"""Seeds of http_response_fuzz: the option byte (bits 0-5 the receive size,
bit 6 reads of 7 bytes, bit 7 skip the body) and a server's answer."""
from seed_corpus import write


def seed(text, piece=0, small=False, skip=False):
    opt = piece | (0x40 if small else 0) | (0x80 if skip else 0)
    return bytes([opt]) + text.encode("latin-1")


seeds = {
    "length": seed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nServer: x\r\n\r\nhello"),
    "length_short": seed("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", 3),
    "no_reason": seed("HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok"),
    "to_end": seed("HTTP/1.0 200 OK\r\n\r\nuntil the end", 1, True),
    "chunked": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
                    "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n5\r\nhello\r\n0\r\nX-Trailer: done\r\n\r\n", 2),
    "chunked_small": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 0, True),
    "chunked_skip": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 5, False, True),
    "chunked_lf": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\n0\r\n\r\n"),
    "chunked_huge": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nabc\r\n"),
    "chunked_bad": seed("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n"),
    "redirect": seed("HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: a=1; b=2\r\n"
                     "Set-Cookie: c=3\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n"),
    "not_http": seed("SSH-2.0-x\r\n\r\n"),
    "bad_version": seed("HTTP/x.y 200 OK\r\n\r\n"),
}

write("http_response", seeds)
