#!/usr/bin/env python3
"""Writes the seed corpus of crl_fuzz into fuzz/corpus/crl. Each seed is a
two-byte big-endian length, a certificate's DER of that length (the
certificate looked up in the list; none for length 0), then a revocation
list as DER or PEM: lists from `openssl ca -gencrl` with entry reasons, with
an issuing distribution point (indirect) and a delta indicator, and a
hand-made indirect list whose entries carry certificate-issuer extensions
and serial numbers in longer-than-needed encodings. The replay test
CRLFuzzReplay reads the same folder. Run from any folder:
python3 fuzz/make_crl_corpus.py"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import seed_corpus  # noqa: E402

CA_CONFIG = """[ca]
default_ca = d
[d]
database = {d}/index.txt
new_certs_dir = {d}
serial = {d}/serial
certificate = {d}/ca.pem
private_key = {d}/ca.key
default_md = sha256
default_crl_days = 30
policy = anything
[anything]
commonName = supplied
[idp]
issuingDistributionPoint = critical, @idps
[idps]
fullname = URI:http://127.0.0.1/ca.crl
indirectCRL = TRUE
[delta]
2.5.29.27 = critical, DER:02:01:05
freshestCRL = URI:http://127.0.0.1/delta.crl
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Test CA
"""

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def name(cn):
    return seq(tlv(0x31, seq(tlv(0x06, bytes.fromhex("550403")), tlv(0x0C, cn.encode()))))


def extension(oid_hex, value, critical=False):
    return seq(tlv(0x06, bytes.fromhex(oid_hex)), *([tlv(0x01, b"\xff")] if critical else []),
               tlv(0x04, value))


def indirect_list():
    """An indirect list: entries of another issuer after a certificate-issuer
    extension, serial numbers with redundant leading octets."""
    when = tlv(0x17, b"261201120000Z")
    other = seq(tlv(0xA4, name("Other CA")))
    issuer_ext = extension("551d1d", other, True)
    reason = extension("551d15", tlv(0x0A, b"\x01"))
    entries = seq(
        seq(tlv(0x02, b"\x10\x00"), when, seq(extension("551d15", tlv(0x0A, b"\x08")))),
        seq(tlv(0x02, b"\x00\x10\x01"), when, seq(issuer_ext, reason)),
        seq(tlv(0x02, b"\xff\xff\x80"), when))
    alg = seq(tlv(0x06, bytes.fromhex("2a8648ce3d040302")))
    idp = extension("551d1c", seq(tlv(0x84, b"\xff")), True)
    tbs = seq(tlv(0x02, b"\x01"), alg, name("Test CA"), when, tlv(0x17, b"270101000000Z"), entries,
              tlv(0xA0, seq(idp)))
    return seq(tbs, alg, tlv(0x03, b"\x00" + bytes(8)))


def main():
    seeds = {}
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "ca.cnf"), "w").write(CA_CONFIG.format(d=d))
        open(os.path.join(d, "index.txt"), "w").close()
        open(os.path.join(d, "serial"), "w").write("1000\n")
        ca = ["openssl", "ca", "-batch", "-config", os.path.join(d, "ca.cnf")]
        run("openssl", "req", "-x509", "-config", os.path.join(d, "ca.cnf"), *EC, "-keyout",
            os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.pem"), "-days", "3")
        certs = []
        for i, reason in enumerate(["keyCompromise", "certificateHold", "removeFromCRL", "superseded"]):
            u = os.path.join(d, "u%d" % i)
            run("openssl", "req", "-new", *EC, "-keyout", u + ".key", "-subj", "/CN=user%d" % i, "-out", u + ".csr")
            run(*ca, "-in", u + ".csr", "-out", u + ".pem", "-days", "2", "-notext")
            run(*ca, "-revoke", u + ".pem", "-crl_reason", reason)
            run("openssl", "x509", "-in", u + ".pem", "-outform", "DER", "-out", u + ".der")
            certs.append(open(u + ".der", "rb").read())

        def gencrl(exts, pem=False):
            out = os.path.join(d, "l.pem")
            run(*ca, "-gencrl", *(["-crlexts", exts] if exts else []), "-out", out)
            if pem:
                return open(out, "rb").read()
            run("openssl", "crl", "-in", out, "-outform", "DER", "-out", os.path.join(d, "l.der"))
            return open(os.path.join(d, "l.der"), "rb").read()

        def seed(cert, crl):
            return len(cert).to_bytes(2, "big") + cert + crl

        seeds["reasons_der"] = seed(certs[0], gencrl(None))
        seeds["reasons_pem"] = seed(certs[1], gencrl(None, pem=True))
        seeds["indirect_idp"] = seed(certs[2], gencrl("idp"))
        seeds["delta"] = seed(certs[3], gencrl("delta"))
        seeds["no_certificate"] = seed(b"", gencrl(None))
        seeds["hand_made_indirect"] = seed(certs[0], indirect_list())
        # Found by the fuzzer: an element of another type (tag 0x19) in the
        # place of the entries. The header's reading skipped it and found
        # the extensions, the full reading lost them; such a list is refused.
        unnamed = bytearray(seeds["hand_made_indirect"])
        unnamed[2 + len(certs[0]) + 71] = 0x19
        seeds["refused_unnamed_element"] = bytes(unnamed)
    seed_corpus.write("crl", seeds)
    print(len(seeds), "seeds written")


if __name__ == "__main__":
    main()
