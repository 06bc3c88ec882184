#!/usr/bin/env python3
"""EC private keys with explicit curve parameters for corpus/key_pem, made
with the openssl CLI: binary-field curves of a trinomial basis (sect233k1)
and of a pentanomial basis (sect163k1, c2pnb163v1), traditional and PKCS#8
PEM, a compressed point; and keys whose parameters give an order that is not
the base point's while the cofactor says 1 (the order raised by 2), on a
binary and on a prime field: these are refused (their names start with
"refused_"), where their public point would come out differently from one
reading to the next. make_key_files_corpora.py takes them with its seeds;
run alone it adds them to corpus/key_pem:
    python3 fuzz/make_ec_explicit_keys.py
"""
import base64
import os
import subprocess
import tempfile


def _run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def _der(pem):
    lines = pem.decode().splitlines()
    return bytearray(base64.b64decode("".join(l for l in lines if not l.startswith("-----"))))


def _pem(label, der):
    b = base64.b64encode(bytes(der)).decode()
    body = "\n".join(b[i:i + 64] for i in range(0, len(b), 64))
    return ("-----BEGIN %s-----\n%s\n-----END %s-----\n" % (label, body, label)).encode()


def _order_not_base(der, order):
    """The order INTEGER raised by 2 (same length), the cofactor after it set
    to 1."""
    order = bytes.fromhex(order)
    at = der.find(b"\x02" + bytes([len(order)]) + order)
    assert at > 0, "the order is not in the key"
    value = int.from_bytes(order, "big") + 2
    der[at + 2:at + 2 + len(order)] = value.to_bytes(len(order), "big")
    cof = at + 2 + len(order)
    assert der[cof:cof + 2] == b"\x02\x01", "no one-byte cofactor after the order"
    der[cof + 2] = 1
    return der


# The orders of the curves, as the keys' DER holds them.
ORDERS = {
    "sect163k1": "04000000000000000000020108A2E0CC0D99F8A5EF",
    "sect233k1": "008000000000000000000000000000069D5BB915BCD46EFB1AD5F173ABDF",
    "prime256v1": "00FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551",
}


def ec_explicit_seeds(tmp):
    def p(name):
        return os.path.join(tmp, name)

    def key(curve):
        _run("openssl", "ecparam", "-name", curve, "-param_enc", "explicit", "-genkey", "-noout", "-out", p(curve))
        return open(p(curve), "rb").read()

    def pkcs8(path):
        return _run("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", path)

    seeds = {}
    for curve in ("sect233k1", "sect163k1", "c2pnb163v1", "prime256v1"):
        key(curve)
    seeds["ecx_trinomial_traditional"] = open(p("sect233k1"), "rb").read()
    seeds["ecx_pentanomial_c2pnb163v1_pkcs8"] = pkcs8(p("c2pnb163v1"))
    seeds["ecx_pentanomial_compressed_traditional"] = _run(
        "openssl", "ec", "-in", p("sect163k1"), "-conv_form", "compressed", "-param_enc", "explicit")
    for curve, name, forms in (("sect163k1", "ecx_pentanomial", ("traditional", "pkcs8")),
                               ("sect233k1", "ecx_trinomial", ("pkcs8",)),
                               ("prime256v1", "ec_explicit", ("traditional",))):
        if "traditional" in forms:
            seeds["refused_%s_order_not_base_traditional" % name] = _pem(
                "EC PRIVATE KEY", _order_not_base(_der(open(p(curve), "rb").read()), ORDERS[curve]))
        if "pkcs8" in forms:
            seeds["refused_%s_order_not_base_pkcs8" % name] = _pem(
                "PRIVATE KEY", _order_not_base(_der(pkcs8(p(curve))), ORDERS[curve]))
    return seeds


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "key_pem")
    with tempfile.TemporaryDirectory() as tmp:
        for name, data in ec_explicit_seeds(tmp).items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
