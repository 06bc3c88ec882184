#!/usr/bin/env python3
"""Writes the seed corpus of tls13_client_flight_fuzz into corpus/tls13_client_flight.

A seed is the delivery byte (even: plaintext at once, odd: in pieces) and
chunks of kind (0: plaintext as it is, 1: handshake messages the harness
protects under the server keys the client derived, 2: application data the
same way), 16-bit length and bytes; see TLS13ClientFlightFuzzEntry.h. The
flights: ServerHello with an x25519 share (the harness puts the client's
legacy session id into a 32-byte one), the compatibility ChangeCipherSpec,
EncryptedExtensions, CertificateRequest, Certificate (a throwaway RSA or
P-256 certificate), CertificateVerify and Finished that do not verify, a
HelloRetryRequest for P-256, tickets, KeyUpdate and alerts. Needs
python3-cryptography. Run from any folder:
    python3 fuzz/make_tls13_client_flight_corpus.py
"""
import datetime
import struct

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa, x25519
from cryptography.x509.oid import NameOID

from seed_corpus import write


def u16(n):
    return struct.pack(">H", n)


def u24(n):
    return struct.pack(">I", n)[1:]


def handshake(kind, body):
    return bytes([kind]) + u24(len(body)) + body


def record(kind, fragment):
    return bytes([kind, 3, 3]) + u16(len(fragment)) + fragment


def extension(kind, body):
    return u16(kind) + u16(len(body)) + body


def certificate(key):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime(2026, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
            .sign(key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.DER)


HRR_RANDOM = bytes.fromhex("CF21AD74E59A6111BE1D8C021E65B891C2A211167ABB8C5E079E09E2C8A8339C")
VERSIONS = extension(0x2B, b"\x03\x04")


def server_hello(extensions, suite=0x1301, random=bytes(range(32))):
    body = b"\x03\x03" + random + b"\x20" + bytes(32) + u16(suite) + b"\x00" + u16(len(extensions)) + extensions
    return record(22, handshake(2, body))


def chunk(kind, data):
    return bytes([kind]) + u16(len(data)) + data


def certificate13(der):
    entry = u24(len(der)) + der + u16(0)
    return handshake(11, b"\x00" + u24(len(entry)) + entry)


EE = handshake(8, u16(0))
REQUEST = handshake(13, b"\x00" + u16(10) + extension(0x0D, u16(4) + b"\x08\x04\x04\x03"))
FINISHED = handshake(20, bytes(32))
TICKET = handshake(4, struct.pack(">II", 7200, 1) + b"\x02\x00\x01" + u16(16) + bytes(16) + u16(0))
CCS = record(20, b"\x01")


def verify(scheme):
    return handshake(15, u16(scheme) + u16(8) + bytes(8))


def main():
    rsa_der = certificate(rsa.generate_private_key(public_exponent=65537, key_size=2048))
    ec_der = certificate(ec.generate_private_key(ec.SECP256R1()))
    share = x25519.X25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    p256 = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    hello = server_hello(VERSIONS + extension(0x33, u16(0x1D) + u16(32) + share))
    seeds = {
        "full_rsa": b"\x00" + chunk(0, hello) + chunk(0, CCS) + chunk(1, EE) + chunk(1, certificate13(rsa_der)) +
        chunk(1, verify(0x0804)) + chunk(1, FINISHED),
        "full_ec_request_pieces": b"\x05" + chunk(0, hello) + chunk(1, EE + REQUEST) + chunk(1, certificate13(ec_der)) +
        chunk(1, verify(0x0403)) + chunk(1, FINISHED),
        "retry_p256": b"\x00" + chunk(0, server_hello(VERSIONS + extension(0x33, u16(0x17)), random=HRR_RANDOM)) +
        chunk(0, CCS) + chunk(0, server_hello(VERSIONS + extension(0x33, u16(0x17) + u16(65) + p256))) +
        chunk(1, EE),
        "aes256_ticket_keyupdate": b"\x02" + chunk(0, server_hello(VERSIONS + extension(0x33, u16(0x1D) + u16(32) + share),
                                                                  suite=0x1302)) +
        chunk(1, EE) + chunk(1, TICKET) + chunk(1, handshake(24, b"\x01")) + chunk(2, b"data"),
        "chacha_alert": b"\x00" + chunk(0, server_hello(VERSIONS + extension(0x33, u16(0x1D) + u16(32) + share),
                                                       suite=0x1303)) + chunk(1, EE) + chunk(0, record(21, b"\x02\x28")),
        "tls12_answer": b"\x00" + chunk(0, record(22, handshake(2, b"\x03\x03" + bytes(32) + b"\x00" + u16(0xC02F) +
                                                                b"\x00" + u16(5) + b"\xff\x01\x00\x01\x00"))),
    }
    write("tls13_client_flight", seeds)


if __name__ == "__main__":
    main()
