#!/usr/bin/env python3
"""Writes the seed corpus of tls_client_flight_fuzz into corpus/tls_client_flight.

A seed is the protocol byte (0: TLS 1.0 to 1.2, 1: TLS 1.2, 2: TLS 1.0; see
ClientFlightProtocols in TLSClientFlightFuzzEntry.h), the delivery byte (even:
all at once, odd: pieces) and the server's plaintext records: ServerHello with
the extensions a server answers, Certificate (a throwaway RSA or P-256
certificate), ServerKeyExchange (x25519, P-256 and 2048-bit DH parameters
with a signature that does not verify), CertificateRequest, ServerHelloDone,
NewSessionTicket, ChangeCipherSpec, Finished, HelloRequest and alerts. Needs
python3-cryptography. Run from any folder:
    python3 fuzz/make_tls_client_flight_corpus.py
"""
import datetime
import os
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


def record(kind, fragment, minor=3):
    return bytes([kind, 3, minor]) + u16(len(fragment)) + fragment


def certificate(key):
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime(2026, 1, 1)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(7).not_valid_before(now).not_valid_after(now + datetime.timedelta(days=3650))
            .sign(key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.DER)


EXTENSIONS = (b"\xff\x01\x00\x01\x00"  # renegotiation_info, empty
              b"\x00\x17\x00\x00"      # extended_master_secret
              b"\x00\x23\x00\x00")     # session_ticket


def server_hello(suite, minor=3, extensions=EXTENSIONS, session_id=b""):
    body = bytes([3, minor]) + bytes(range(32)) + bytes([len(session_id)]) + session_id + u16(suite) + b"\x00"
    body += u16(len(extensions)) + extensions
    return handshake(2, body)


def certificate_message(der):
    entry = u24(len(der)) + der
    return handshake(11, u24(len(entry)) + entry)


BAD_SIGNATURE = b"\x04\x01" + u16(4) + b"\x00\x01\x02\x03"


def ec_key_exchange(group, point):
    return handshake(12, b"\x03" + u16(group) + bytes([len(point)]) + point + BAD_SIGNATURE)


FFDHE2048 = int(
    "FFFFFFFFFFFFFFFFADF85458A2BB4A9AAFDC5620273D3CF1D8B9C583CE2D3695A9E13641146433FBCC939DCE249B3EF9"
    "7D2FE363630C75D8F681B202AEC4617AD3DF1ED5D5FD65612433F51F5F066ED0856365553DED1AF3B557135E7F57C935"
    "984F0C70E0E68B77E2A689DAF3EFE8721DF158A136ADE73530ACCA4F483A797ABC0AB182B324FB61D108A94BB2C8E3FB"
    "B96ADAB760D7F4681D4F42A3DE394DF4AE56EDE76372BB190B07A7C8EE0A6D709E02FCE1CDF7E2ECC03404CD28342F61"
    "9172FE9CE98583FF8E4F1232EEF28183C3FE3B1B4C6FAD733BB5FCBC2EC22005C58EF1837D1683B2C6F34A26C1B2EFFA"
    "886B423861285C97FFFFFFFFFFFFFFFF", 16)


def dh_key_exchange(signed=True):
    p = FFDHE2048.to_bytes(256, "big")
    body = u16(len(p)) + p + u16(1) + b"\x02" + u16(256) + pow(2, 12345, FFDHE2048).to_bytes(256, "big")
    return handshake(12, body + (BAD_SIGNATURE if signed else b""))


CERTIFICATE_REQUEST = handshake(13, b"\x02\x01\x40" + u16(4) + b"\x04\x01\x04\x03" + u16(0))
DONE = handshake(14, b"")
TICKET = handshake(4, struct.pack(">I", 300) + u16(16) + bytes(16))
CCS = record(20, b"\x01")
FINISHED = record(22, handshake(20, bytes(12)))


def seed(protocols, delivery, *records):
    return bytes([protocols, delivery]) + b"".join(records)


def main():
    rsa_der = certificate(rsa.generate_private_key(public_exponent=65537, key_size=2048))
    ec_der = certificate(ec.generate_private_key(ec.SECP256R1()))
    x_point = x25519.X25519PrivateKey.generate().public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    p256_point = ec.generate_private_key(ec.SECP256R1()).public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    rsa_cert = record(22, certificate_message(rsa_der))
    ec_cert = record(22, certificate_message(ec_der))
    seeds = {
        # ECDHE_ECDSA_WITH_AES_128_GCM_SHA256 over x25519, the whole flight in one record
        "ecdhe_ecdsa_x25519": seed(0, 0, record(22, server_hello(0xC02B) + certificate_message(ec_der) +
                                                 ec_key_exchange(0x001D, x_point) + DONE)),
        # ECDHE_RSA_WITH_AES_128_CBC_SHA over P-256, TLS 1.0, in pieces
        "ecdhe_rsa_p256_tls10": seed(2, 7, record(22, server_hello(0xC013, 1), 1), record(22, certificate_message(rsa_der), 1),
                                     record(22, ec_key_exchange(0x0017, p256_point), 1), record(22, DONE, 1)),
        "dhe_rsa_request": seed(1, 0, record(22, server_hello(0x009E)), rsa_cert, record(22, dh_key_exchange()),
                                record(22, CERTIFICATE_REQUEST), record(22, DONE)),
        "rsa_finished": seed(0, 0, record(22, server_hello(0x002F)), rsa_cert, record(22, DONE), record(22, TICKET),
                             CCS, FINISHED),
        "rsa_request_pieces": seed(1, 3, record(22, server_hello(0x009C)), rsa_cert, record(22, CERTIFICATE_REQUEST),
                                   record(22, DONE)),
        "anon_dh": seed(0, 0, record(22, server_hello(0x0034)), record(22, dh_key_exchange(False)), record(22, DONE)),
        "ecdhe_ecdsa_split_certificate": seed(1, 0, record(22, server_hello(0xC02C)),
                                              record(22, certificate_message(ec_der)[:300]),
                                              record(22, certificate_message(ec_der)[300:]), record(22, DONE)),
        "tls11_with_session_id": seed(0, 0, record(22, server_hello(0x0035, 2, session_id=bytes(32)), 2),
                                      record(22, certificate_message(rsa_der), 2), record(22, DONE, 2)),
        "hello_request_first": seed(0, 0, record(22, handshake(0, b""))),
        "fatal_alert": seed(0, 0, record(21, b"\x02\x28")),
        "close_notify": seed(1, 0, record(21, b"\x01\x00")),
        "ecdhe_rsa_gcm_extensions": seed(1, 0, record(22, server_hello(
            0xC02F, extensions=EXTENSIONS + b"\x00\x0b\x00\x02\x01\x00" + b"\x00\x01\x00\x01\x02")), rsa_cert,
            record(22, ec_key_exchange(0x0017, p256_point)), record(22, DONE)),
    }
    write("tls_client_flight", seeds)


if __name__ == "__main__":
    main()
