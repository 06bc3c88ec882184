#!/usr/bin/env python3
"""Writes the seed corpus of x509_exts_fuzz into fuzz/corpus/x509_exts: a
certificate made by `openssl req -x509` with every supported extension
(tests/security/pki/data/all_extensions.cnf), each
of its extension values, a revocation list from `openssl ca -gencrl
-crlexts` with list and entry extensions, its issuer name, and a few
hand-made values. Each seed is one byte choosing the reader (see
X509ExtsFuzzEntry.h: the index of an extension OID, then certificate, CRL
and name), then the bytes. The replay test X509ExtsFuzzReplay reads the same
folder. Run from any folder: python3 fuzz/make_x509_exts_corpus.py"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import seed_corpus  # noqa: E402

OIDS = ["2.5.29.19", "2.5.29.10", "2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.35", "2.5.29.1",
        "2.5.29.17", "2.5.29.18", "2.5.29.9", "2.5.29.32", "2.5.29.33", "2.5.29.31", "2.5.29.46",
        "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.20", "2.5.29.27", "2.5.29.28", "2.5.29.21",
        "2.5.29.24", "2.5.29.29", "2.5.29.30"]
CERT, CRL, NAME = len(OIDS), len(OIDS) + 1, len(OIDS) + 2


CA_CONFIG = """[ca]
default_ca = myca
[myca]
database = {d}/index.txt
new_certs_dir = {d}
serial = {d}/serial
crlnumber = {d}/crlnumber
certificate = {d}/ca.pem
private_key = {d}/ca.key
default_md = sha256
default_crl_days = 30
policy = anything
[anything]
commonName = supplied
[crlext]
issuingDistributionPoint = critical, @idp
2.5.29.27 = critical, DER:02:01:05
[idp]
fullname = URI:http://crl.example/ca.crl
onlysomereasons = keyCompromise, superseded
onlyuser = TRUE
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Test CA
O = Example
"""

EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def run(*args):
    subprocess.run(args, check=True, capture_output=True)


# openssl's object names to OIDs, from the imported name list.
OPENSSL_NAMES = {}
with open(os.path.join(HERE, "..", "scripts", "pki",
                       "oid_names_openssl.txt"), encoding="utf-8") as f:
    for row in f:
        if not row.startswith("#") and "\t" in row:
            dotted, name = row.rstrip("\n").split("\t")
            OPENSSL_NAMES.setdefault(name, dotted)


def extension_values(der_file):
    """(OID, value bytes) of each extension, from openssl asn1parse."""
    out = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", der_file],
                         check=True, capture_output=True, text=True).stdout
    values, oid = [], None
    for line in out.splitlines():
        m = re.search(r"OBJECT\s+:(.+?)\s*$", line)
        if m:
            oid = OPENSSL_NAMES.get(m.group(1), m.group(1))
            continue
        m = re.search(r"OCTET STRING\s+\[HEX DUMP\]:([0-9A-F]+)", line)
        if m and oid:
            values.append((oid, bytes.fromhex(m.group(1))))
        if "BOOLEAN" not in line:
            oid = None
    return values


def main():
    seeds = {}
    names = {o: i for i, o in enumerate(OIDS)}
    with tempfile.TemporaryDirectory() as d:
        cnf = os.path.join(d, "c.cnf")
        with open(os.path.join(HERE, "..", "tests", "security", "pki", "data", "all_extensions.cnf")) as f:
            open(cnf, "w").write(f.read())
        cert = os.path.join(d, "c.der")
        run("openssl", "req", "-x509", "-config", cnf, *EC, "-keyout", os.path.join(d, "c.key"), "-days", "2",
            "-outform", "DER", "-out", cert)
        seeds["certificate"] = bytes([CERT]) + open(cert, "rb").read()
        for oid, value in extension_values(cert):
            if oid in names:
                seeds["ext_" + oid] = bytes([names[oid]]) + value

        open(os.path.join(d, "ca.cnf"), "w").write(CA_CONFIG.format(d=d))
        open(os.path.join(d, "index.txt"), "w").close()
        open(os.path.join(d, "serial"), "w").write("1000\n")
        open(os.path.join(d, "crlnumber"), "w").write("012C\n")
        ca = ["openssl", "ca", "-batch", "-config", os.path.join(d, "ca.cnf")]
        run("openssl", "req", "-x509", "-config", os.path.join(d, "ca.cnf"), *EC, "-keyout",
            os.path.join(d, "ca.key"), "-out", os.path.join(d, "ca.pem"), "-days", "3")
        run("openssl", "req", "-new", *EC, "-keyout", os.path.join(d, "u.key"), "-subj", "/CN=user",
            "-out", os.path.join(d, "u.csr"))
        run(*ca, "-in", os.path.join(d, "u.csr"), "-out", os.path.join(d, "u.pem"), "-days", "2", "-notext")
        run(*ca, "-revoke", os.path.join(d, "u.pem"), "-crl_compromise", "20261201120000Z")
        run(*ca, "-gencrl", "-crlexts", "crlext", "-out", os.path.join(d, "crl.pem"))
        crl = os.path.join(d, "crl.der")
        run("openssl", "crl", "-in", os.path.join(d, "crl.pem"), "-outform", "DER", "-out", crl)
        seeds["crl"] = bytes([CRL]) + open(crl, "rb").read()
        for oid, value in extension_values(crl):
            if oid in names:
                seeds["crl_ext_" + oid] = bytes([names[oid]]) + value

    # Name: C=US, a multi-valued RDN (OU=A + OU=B), CN=a; b (a separator in a value).
    seeds["name"] = bytes([NAME]) + bytes.fromhex(
        "3037310b3009060355040613025553"
        "31153008060355040b0c01413009060355040b0c02422c"
        "3111300f06035504030c08613b2062204f3d78")
    # Subject directory attributes in both SET OF and SEQUENCE OF form.
    seeds["ext_sda_set"] = bytes([names["2.5.29.9"]]) + bytes.fromhex("310f300d060355040331060c0161130162")
    seeds["ext_sda_seq"] = bytes([names["2.5.29.9"]]) + bytes.fromhex("300f300d060355040331060c0161130162")
    seeds["ext_old_aki"] = bytes([names["2.5.29.1"]]) + bytes.fromhex(
        "301da1173015311330110603550403130a4f6c642049737375657282020102")
    seeds["ext_certificate_issuer"] = bytes([names["2.5.29.29"]]) + bytes.fromhex(
        "3011a40f300d310b3009060355040613025553")
    seed_corpus.write("x509_exts", seeds)
    print(len(seeds), "seeds written")


if __name__ == "__main__":
    main()
