#!/usr/bin/env python3
"""Writes the seed corpus of tls_server_hello_fuzz into corpus/tls_server_hello.

A seed is the server byte (see TServerFlight in TLSServerHelloFuzzEntry.h:
bits 0-1 the protocols, bit 2 the RSA certificate, bit 3 a client
certificate request, bit 4 tickets, bit 5 no x25519), the delivery byte
(even: all at once, odd: pieces) and the client's plaintext records: a
ClientHello of SSL 3.0, TLS 1.0, 1.2 or 1.3 with the extensions clients
send (server_name, supported_groups, point formats, signature_algorithms,
extended_master_secret, session_ticket, renegotiation_info or its signalling
suite, supported_versions, key_share with x25519, P-256 and ffdhe2048
shares, psk_key_exchange_modes, pre_shared_key with a foreign ticket,
record_size_limit, max_fragment_length), some followed by a Certificate, a
ClientKeyExchange, ChangeCipherSpec, Finished or an alert. Run from any folder:
    python3 fuzz/make_tls_server_hello_corpus.py
"""
import struct

from seed_corpus import write


def u8(n):
    return bytes([n])


def u16(n):
    return struct.pack(">H", n)


def u24(n):
    return struct.pack(">I", n)[1:]


def vec8(b):
    return u8(len(b)) + b


def vec16(b):
    return u16(len(b)) + b


def handshake(kind, body):
    return bytes([kind]) + u24(len(body)) + body


def record(kind, fragment, minor=1):
    return bytes([kind, 3, minor]) + u16(len(fragment)) + fragment


def ext(code, body):
    return u16(code) + vec16(body)


RANDOM = bytes(range(32))
SESSION = bytes(range(100, 132))
# A P-256 point (the generator) and an x25519 value (the base point 9).
P256 = bytes.fromhex(
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")
X25519 = bytes([9]) + bytes(31)
FFDHE = bytes([0]) * 255 + bytes([2])

SUITES12 = [0xC02F, 0xC030, 0xC02B, 0xC02C, 0xCCA8, 0xCCA9, 0xC013, 0xC014, 0xC009, 0xC00A,
            0x009E, 0x009F, 0x0033, 0x0039, 0x009C, 0x009D, 0x002F, 0x0035, 0x000A]
SUITES13 = [0x1301, 0x1302, 0x1303]
OLD = [0x0005, 0x0004, 0x0009, 0x0015, 0x0018, 0x001B, 0x0034, 0xC011, 0xC007, 0x002F, 0x000A]
SIGALGS = [0x0403, 0x0503, 0x0603, 0x0804, 0x0805, 0x0806, 0x0401, 0x0501, 0x0601, 0x0201, 0x0203]


def suites(codes):
    return vec16(b"".join(u16(c) for c in codes))


def common_extensions():
    return (ext(0, vec16(u8(0) + vec16(b"localhost")))
            + ext(10, vec16(b"".join(u16(g) for g in (0x001D, 0x0017, 0x0018, 0x0100))))
            + ext(11, vec8(u8(0)))
            + ext(13, vec16(b"".join(u16(s) for s in SIGALGS)))
            + ext(23, b"")
            + ext(35, b""))


def client_hello(version, codes, extensions, compression=b"\x00", session=b""):
    body = u16(version) + RANDOM + vec8(session) + suites(codes) + vec8(compression)
    if extensions is not None:
        body += vec16(extensions)
    return handshake(1, body)


def tls13_extensions(shares, psk=None):
    e = common_extensions() + ext(0xFF01, vec8(b""))
    e += ext(43, vec8(u16(0x0304) + u16(0x0303)))
    e += ext(51, vec16(b"".join(u16(g) + vec16(k) for g, k in shares)))
    e += ext(45, vec8(u8(1)))
    e += ext(28, u16(0x4001))
    if psk is not None:
        identity = vec16(psk) + struct.pack(">I", 12345)
        e += ext(41, vec16(identity) + vec16(vec8(bytes(32))))
    return e


def rsa_key_exchange():
    return handshake(16, vec16(bytes([0x5A]) * 128))


def dh_key_exchange():
    return handshake(16, vec16(bytes([0x11]) * 256))


def ec_key_exchange():
    return handshake(16, vec8(X25519))


CCS = record(20, b"\x01", 3)
FINISHED = record(22, handshake(20, bytes(12)), 3)

seeds = {}
tls12 = client_hello(0x0303, SUITES12 + SUITES13, common_extensions() + ext(0xFF01, vec8(b"")))
seeds["tls12_full"] = b"\x01\x00" + record(22, tls12)
seeds["tls12_pieces_rsa"] = b"\x05\x07" + record(22, tls12)
seeds["tls12_rsa_key_exchange"] = (b"\x05\x00" + record(22, client_hello(0x0303, [0x002F], common_extensions()))
                                   + record(22, rsa_key_exchange(), 3) + CCS + FINISHED)
seeds["tls12_dhe_key_exchange"] = (b"\x05\x00" + record(22, client_hello(0x0303, [0x009E], common_extensions()))
                                   + record(22, dh_key_exchange(), 3) + CCS + FINISHED)
seeds["tls12_ecdhe_key_exchange"] = (b"\x01\x00" + record(22, client_hello(0x0303, [0xC02B], common_extensions()))
                                     + record(22, ec_key_exchange(), 3) + CCS + FINISHED)
seeds["tls12_client_certificate"] = (b"\x09\x00" + record(22, tls12)
                                     + record(22, handshake(11, u24(0)), 3) + record(22, ec_key_exchange(), 3))
seeds["tls12_ticket"] = b"\x11\x00" + record(22, client_hello(
    0x0303, SUITES12, common_extensions()[:-4] + ext(35, bytes(192)), session=SESSION))
seeds["tls12_scsv_deflate"] = b"\x01\x00" + record(22, client_hello(
    0x0303, SUITES12 + [0x00FF], common_extensions(), compression=b"\x01\x00"))
seeds["tls12_max_fragment"] = b"\x01\x00" + record(22, client_hello(
    0x0303, SUITES12, common_extensions() + ext(1, u8(2))))
seeds["tls10_old_suites"] = b"\x03\x00" + record(22, client_hello(0x0301, OLD, common_extensions()))
seeds["ssl3_no_extensions"] = b"\x03\x00" + record(22, client_hello(0x0300, OLD, None), 0)
seeds["tls13_x25519"] = b"\x02\x00" + record(22, client_hello(
    0x0303, SUITES13, tls13_extensions([(0x001D, X25519)]), session=SESSION))
seeds["tls13_p256_ffdhe"] = b"\x02\x00" + record(22, client_hello(
    0x0303, SUITES13, tls13_extensions([(0x0017, P256), (0x0100, FFDHE)]), session=SESSION))
seeds["tls13_retry"] = b"\x22\x00" + record(22, client_hello(
    0x0303, SUITES13, tls13_extensions([(0x001D, X25519)]), session=SESSION)) + CCS + record(22, client_hello(
        0x0303, SUITES13, tls13_extensions([(0x0017, P256)]), session=SESSION), 3)
seeds["tls13_psk"] = b"\x12\x00" + record(22, client_hello(
    0x0303, SUITES13, tls13_extensions([(0x001D, X25519)], psk=bytes(192)), session=SESSION))
seeds["tls13_then_alert"] = b"\x00\x03" + record(22, client_hello(
    0x0303, SUITES13 + SUITES12, tls13_extensions([(0x001D, X25519)]), session=SESSION)) + record(21, b"\x02\x28", 3)
write("tls_server_hello", seeds)
