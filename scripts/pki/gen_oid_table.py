#!/usr/bin/env python3
"""Writes src/security/pki/QbOIDsTable.inc, the object-identifier name table of
the security library, from two data files of this folder:

  oid_names.txt          the names the library's text forms rely on (names,
                         extensions, purposes, policy qualifiers, access
                         methods); they win over imported names;
  oid_names_openssl.txt  the object names of OpenSSL (Apache License 2.0),
                         imported from its obj_mac.h by
                         `gen_oid_table.py import /usr/include/openssl/obj_mac.h`
                         (Debian's libssl-dev); they win over the next file;
  oid_names_dumpasn1.txt the descriptions of Peter Gutmann's dumpasn1
                         configuration, imported by `gen_oid_table.py
                         import-dumpasn1 /etc/dumpasn1/dumpasn1.cfg` (Debian's
                         dumpasn1 package).

Each data line is "<dotted OID><TAB><name>"; "#" starts a comment line.
The rows are sorted by the OID text compared character by character
("2.5.4.10" before "2.5.4.2"), the order in which the library looks names up.
A name of oid_names.txt must be found first under its own OID by a
case-insensitive look-up in table order; the script fails when another row
would shadow it."""
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OWN = os.path.join(HERE, "oid_names.txt")
IMPORTED = os.path.join(HERE, "oid_names_openssl.txt")
DUMPASN1 = os.path.join(HERE, "oid_names_dumpasn1.txt")
OUT = os.path.join(HERE, "..", "..", "src", "security", "pki", "QbOIDsTable.inc")
DOTTED = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))+$")
# Names that the own list gives to more than one OID on purpose: the first
# row in table order is the one the name maps back to.
SHARED_NAMES = {"time stamping": "1.3.6.1.4.1.311.3"}


def read_rows(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            oid, sep, name = line.partition("\t")
            if not sep or not DOTTED.match(oid) or not name or '"' in name or "\\" in name:
                sys.exit(f"{path}:{n}: malformed row {line!r}")
            rows.append((oid, name))
    return rows


def import_openssl(header):
    """OID and name (long name, else short name) of every object of obj_mac.h."""
    text = open(header, encoding="utf-8").read()
    defs = dict(re.findall(r"^#\s*define\s+OBJ_(\w+)\s+(.+?)\s*$", text, re.M))
    sn = dict(re.findall(r'^#\s*define\s+SN_(\w+)\s+"([^"]*)"', text, re.M))
    ln = dict(re.findall(r'^#\s*define\s+LN_(\w+)\s+"([^"]*)"', text, re.M))

    def resolve(key, depth=0):
        if depth > 64:
            sys.exit(f"OBJ_{key}: reference loop")
        arcs = []
        for part in defs[key].split(","):
            part = part.strip()
            if part.startswith("OBJ_"):
                arcs += resolve(part[4:], depth + 1)
            else:
                arcs.append(part.rstrip("L"))
        return arcs

    rows = {}
    for key in defs:
        name = ln.get(key) or sn.get(key)
        if not name:
            continue
        arcs = resolve(key)
        if len(arcs) < 2:
            continue  # the three roots
        oid = ".".join(arcs)
        rows.setdefault(oid, name)
    with open(IMPORTED, "w", encoding="utf-8") as f:
        f.write("# Object names of OpenSSL (Apache License 2.0), imported from its obj_mac.h\n"
                "# by scripts/pki/gen_oid_table.py; rows of oid_names.txt win over these.\n")
        for oid in sorted(rows):
            f.write(f"{oid}\t{rows[oid]}\n")
    print(f"{len(rows)} rows written to {IMPORTED}")


def import_dumpasn1(config):
    """OID and Description of every entry of dumpasn1.cfg ("OID = 1 2 3" starts
    an entry; its "Description = ..." line names it)."""
    rows = {}
    oid = None
    with open(config, encoding="latin-1") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, sep, value = line.partition("=")
            if not sep:
                continue
            key, value = key.strip(), value.strip()
            if key == "OID":
                oid = ".".join(value.split())
                if not DOTTED.match(oid):
                    sys.exit(f"{config}: malformed OID {value!r}")
            elif key == "Description" and oid:
                # The table's texts are C string literals without escapes.
                name = value.replace('"', "'").replace("\\", "/")
                if name:
                    rows.setdefault(oid, name)
                oid = None
    with open(DUMPASN1, "w", encoding="utf-8") as f:
        f.write("# OID descriptions of dumpasn1's configuration (dumpasn1.cfg by Peter Gutmann),\n"
                "# imported by scripts/pki/gen_oid_table.py; rows of oid_names.txt and\n"
                "# oid_names_openssl.txt win over these.\n")
        for oid in sorted(rows, key=lambda o: o.encode()):
            f.write(f"{oid}\t{rows[oid]}\n")
    print(f"{len(rows)} rows written to {DUMPASN1}")


def generate():
    own = read_rows(OWN)
    table = {}
    for oid, name in own:
        if oid in table:
            sys.exit(f"oid_names.txt: {oid} stands twice")
        table[oid] = name
    for path in (IMPORTED, DUMPASN1):
        for oid, name in read_rows(path):
            table.setdefault(oid, name)
    rows = sorted(table.items(), key=lambda r: r[0].encode())
    first = {}
    for oid, name in rows:
        first.setdefault(name.lower(), oid)
    for oid, name in own:
        want = SHARED_NAMES.get(name.lower(), oid)
        if first[name.lower()] != want:
            sys.exit(f"the name {name!r} of {oid} is shadowed by {first[name.lower()]}")
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("// The object-identifier name table, sorted by the OID text compared\n"
                "// character by character. Generated by scripts/pki/gen_oid_table.py from\n"
                "// scripts/pki/oid_names.txt, oid_names_openssl.txt and oid_names_dumpasn1.txt;\n"
                "// do not edit.\n")
        for oid, name in rows:
            f.write(f'{{"{oid}", "{name}"}},\n')
    print(f"{len(rows)} rows written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "import":
        import_openssl(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "import-dumpasn1":
        import_dumpasn1(sys.argv[2])
    elif len(sys.argv) == 1:
        generate()
    else:
        sys.exit("usage: gen_oid_table.py [import <obj_mac.h> | import-dumpasn1 <dumpasn1.cfg>]")
