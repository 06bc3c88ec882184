#!/usr/bin/env python3
"""Writes the seed corpus of ssh_kex_fuzz into corpus/ssh_kex.

Each seed is one byte choosing the client's offer (see
fuzz/SSHKexFuzzEntry.h: bits 0-2 the key exchange, bits 3-4 the host-key
algorithms), then what a server sends: its identification line, KEXINIT,
for a group exchange the group (RFC 4419), the reply with its value, host
key and signature (RFC 4253 8, RFC 5656 4, RFC 8731), and NEWKEYS, as
unencrypted binary packets. Host keys and server values are real ones made
by python3's cryptography package; the signatures are well formed but over
another hash (the client's value is random, so none can verify). Run from
any folder:
    python3 fuzz/make_ssh_kex_corpus.py
"""
import os
import struct

from cryptography.hazmat.primitives import hashes, serialization as ser
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa, x25519, utils

from make_ssh_packet_corpus import packet
from seed_corpus import write

# RFC 3526 group 14.
P14 = int("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
          "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
          "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
          "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
          "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
          "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def mpint(v):
    if v == 0:
        return string(b"")
    b = v.to_bytes((v.bit_length() + 8) // 8, "big")
    return string(b)


def namelist(*names):
    return string(",".join(names))


def kexinit(kex, hostkey, cipher="aes128-ctr", mac="hmac-sha2-256"):
    return (bytes([20]) + os.urandom(16) + namelist(*kex) + namelist(*hostkey) + namelist(cipher) * 2 +
            namelist(mac) * 2 + namelist("none") * 2 + namelist() * 2 + b"\x00" + b"\x00" * 4)


def hostkey_and_signature(kind):
    h = os.urandom(32)
    if kind == "ssh-ed25519":
        k = ed25519.Ed25519PrivateKey.generate()
        pub = k.public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw)
        return string(kind) + string(pub), string(kind) + string(k.sign(h))
    if kind.startswith("ecdsa-sha2-"):
        curve, digest = {"nistp256": (ec.SECP256R1(), hashes.SHA256()), "nistp384": (ec.SECP384R1(), hashes.SHA384()),
                         "nistp521": (ec.SECP521R1(), hashes.SHA512())}[kind[11:]]
        k = ec.generate_private_key(curve)
        point = k.public_key().public_bytes(ser.Encoding.X962, ser.PublicFormat.UncompressedPoint)
        r, s = utils.decode_dss_signature(k.sign(h, ec.ECDSA(digest)))
        return string(kind) + string(kind[11:]) + string(point), string(kind) + string(mpint(r) + mpint(s))
    k = rsa.generate_private_key(65537, 1024)
    n = k.public_key().public_numbers()
    alg, digest = {"rsa-sha2-256": ("rsa-sha2-256", hashes.SHA256()), "ssh-rsa": ("ssh-rsa", hashes.SHA1())}[kind]
    return string("ssh-rsa") + mpint(n.e) + mpint(n.n), string(alg) + string(k.sign(h, padding.PKCS1v15(), digest))


def reply(value, kind):
    key, sig = hostkey_and_signature(kind)
    return bytes([31]) + string(key) + value + string(sig)


def x25519_value():
    return string(x25519.X25519PrivateKey.generate().public_key().public_bytes(ser.Encoding.Raw, ser.PublicFormat.Raw))


def ecdh_value(curve):
    return string(ec.generate_private_key(curve).public_key().public_bytes(ser.Encoding.X962,
                                                                           ser.PublicFormat.UncompressedPoint))


def dh_value():
    return mpint(pow(2, int.from_bytes(os.urandom(32), "big"), P14))


IDENT = b"SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"
NEWKEYS = packet(bytes([21]))


def seed(mode, *payloads, banner=b""):
    return bytes([mode]) + banner + IDENT + b"".join(packet(p) for p in payloads)


seeds = {
    "curve25519_ed25519": seed(0x00, kexinit(["curve25519-sha256"], ["ssh-ed25519"]),
                               reply(x25519_value(), "ssh-ed25519"), bytes([21])),
    "nistp256_ecdsa": seed(0x09, kexinit(["ecdh-sha2-nistp256"], ["ecdsa-sha2-nistp256"]),
                           reply(ecdh_value(ec.SECP256R1()), "ecdsa-sha2-nistp256"), bytes([21])),
    "nistp384_ecdsa384": seed(0x0A, kexinit(["ecdh-sha2-nistp384"], ["ecdsa-sha2-nistp384"]),
                              reply(ecdh_value(ec.SECP384R1()), "ecdsa-sha2-nistp384"), bytes([21])),
    "nistp521_ecdsa521": seed(0x0A, kexinit(["ecdh-sha2-nistp521"], ["ecdsa-sha2-nistp521"]),
                              reply(ecdh_value(ec.SECP521R1()), "ecdsa-sha2-nistp521"), bytes([21])),
    "group14_rsa": seed(0x13, kexinit(["diffie-hellman-group14-sha256"], ["rsa-sha2-256"]),
                        reply(dh_value(), "rsa-sha2-256"), bytes([21])),
    "gex_rsa": seed(0x14, kexinit(["diffie-hellman-group-exchange-sha256"], ["rsa-sha2-256"]),
                    bytes([31]) + mpint(P14) + mpint(2), bytes([33]) + reply(dh_value(), "rsa-sha2-256")[1:],
                    bytes([21])),
    "group1_ssh_rsa": seed(0x1E, kexinit(["diffie-hellman-group1-sha1"], ["ssh-rsa"]),
                           reply(dh_value(), "ssh-rsa"), bytes([21])),
    "lines_before": seed(0x00, kexinit(["curve25519-sha256", "ext-info-s"], ["ssh-ed25519", "rsa-sha2-512"],
                                       "aes256-gcm@openssh.com", "hmac-sha2-512-etm@openssh.com"),
                         reply(x25519_value(), "ssh-ed25519"), bytes([21]), banner=b"Welcome\r\nto the server\r\n"),
    "ignore_debug": seed(0x00, bytes([2]) + string("x"), bytes([4, 1]) + string("debug") + string(""),
                         kexinit(["curve25519-sha256"], ["ssh-ed25519"]), reply(x25519_value(), "ssh-ed25519")),
    "no_common": seed(0x00, kexinit(["sntrup761x25519-sha512@openssh.com"], ["ssh-ed25519"])),
    "disconnect": seed(0x00, bytes([1]) + struct.pack(">I", 11) + string("bye") + string("")),
}

write("ssh_kex", seeds)
