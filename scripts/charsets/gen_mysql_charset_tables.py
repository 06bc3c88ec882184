#!/usr/bin/env python3
"""Writes src/mysql/provider/MyCharsetTables.inc: the double-byte character
sets of the server (cp932, big5, gbk, euckr, gb2312) as the server itself
converts them, asked of a running MariaDB or MySQL server with CONVERT:

- every byte and every pair of a lead byte 0x81-0xFE with any second byte,
  each followed by a newline (a byte no set reads as a second byte), read
  into UTF-32: which bytes begin a pair, which end one, and the character of
  each byte and pair (the server's '?' for a sequence that is no character);
- every character of the Basic Multilingual Plane (and the planes above,
  which none of these sets holds) written from UTF-32 into the set: the
  bytes the server writes for it, or none where it writes its '?'.

The driver reads the table of each set, writes each character as the first
byte or pair that reads as it, and keeps the list of characters the server
writes otherwise (or not at all) beside it.

  gen_mysql_charset_tables.py HOST PORT USER PASSWORD [DATABASE]
(DATABASE, default test: any database; the sequences seq_M_to_N are
MariaDB's Sequence engine). With the test harness's server:
  bash scripts/mariadb.sh start /tmp/peers/mariadb.env && source /tmp/peers/mariadb.env
  python3 scripts/charsets/gen_mysql_charset_tables.py $OMBRIX_MYSQL_HOST $OMBRIX_MYSQL_PORT \
    $OMBRIX_MYSQL_USER $OMBRIX_MYSQL_PASSWORD $OMBRIX_MYSQL_DATABASE
"""
import os
import subprocess
import sys
import unicodedata

SETS = ["cp932", "big5", "gbk", "euckr", "gb2312"]
NEWLINE = 0x0A


def query(conn, sql):
    host, port, user, password, database = conn
    out = subprocess.run(
        ["mariadb", "-h", host, "-P", str(port), "-u", user, "-p" + password, "-N", "-B", "-e", sql, database],
        check=True, capture_output=True, text=True).stdout
    return [line.split("\t") for line in out.splitlines()]


def utf32_chars(hexstr):
    b = bytes.fromhex(hexstr)
    return [int.from_bytes(b[i:i + 4], "big") for i in range(0, len(b), 4)]


def read_set(conn, cs):
    # Single bytes and pairs, each followed by a newline.
    rows = query(conn, f"SELECT seq, HEX(CONVERT(CONVERT(CONCAT(UNHEX(LPAD(HEX(seq), 2, '0')), 0x0A) "
                       f"USING {cs}) USING utf32)) FROM seq_0_to_255")
    single = {}
    for seq, h in rows:
        b = int(seq)
        chars = utf32_chars(h)
        assert chars[-1] == NEWLINE, (cs, b, chars)
        if len(chars) == 2 and (chars[0] != 0x3F or b == 0x3F):
            single[b] = chars[0]
    for b in range(0x80):
        assert single.get(b) == b, (cs, b)
    rows = query(conn, f"SELECT seq, HEX(CONVERT(CONVERT(CONCAT(UNHEX(LPAD(HEX(seq), 4, '0')), 0x0A) "
                       f"USING {cs}) USING utf32)) FROM seq_33024_to_65279")
    unit, pair = set(), {}
    for seq, h in rows:
        code = int(seq)
        chars = utf32_chars(h)
        assert chars[-1] == NEWLINE, (cs, hex(code), chars)
        if len(chars) == 2:
            unit.add(code)
            if chars[0] != 0x3F:
                pair[code] = chars[0]
    leads = sorted({c >> 8 for c in unit})
    trails = sorted({c & 0xFF for c in unit})
    # The server reads a pair as one sequence exactly when its first byte
    # is a lead byte and its second a trail byte.
    for lead in range(0x81, 0xFF):
        for trail in range(256):
            assert ((lead << 8 | trail) in unit) == (lead in leads and trail in trails), (cs, hex(lead), hex(trail))
    for b in leads:
        assert b not in single, (cs, hex(b))
    # Each character as the server writes it.
    encode = {}
    for lo, hi in [(0, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x2FFFF)]:
        rows = query(conn, f"SELECT seq, HEX(CONVERT(CONVERT(UNHEX(LPAD(HEX(seq), 8, '0')) USING utf32) "
                           f"USING {cs})) FROM seq_{lo}_to_{hi}")
        for seq, h in rows:
            c = int(seq)
            b = bytes.fromhex(h)
            if b == b"?" and c != 0x3F:
                continue
            assert c < 0x10000 and 1 <= len(b) <= 2, (cs, hex(c), h)
            encode[c] = b[0] if len(b) == 1 else b[0] << 8 | b[1]
    return single, leads, trails, pair, encode


def ranges(values):
    out = []
    for v in values:
        if out and out[-1][1] == v - 1:
            out[-1][1] = v
        else:
            out.append([v, v])
    return out


def literal(chars):
    s = []
    for c in chars:
        if c == 0xFFFF:
            s.append("\\uFFFF")
        elif c < 0xA0:
            s.append(chr(c) if 0x20 <= c < 0x7F and chr(c) not in "\"\\?" else "\\%03o" % c)
        elif unicodedata.category(chr(c))[0] in "LNPS" and unicodedata.category(chr(c)) not in ("Co",):
            s.append(chr(c))
        else:
            s.append("\\u%04X" % c)
    return 'u"' + "".join(s) + '"'


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    conn = (sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else "test")
    version = query(conn, "SELECT VERSION()")[0][0]
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "mysql", "provider",
                       "MyCharsetTables.inc")
    lines = [
        "// The server's double-byte character sets as the server converts them",
        f"// (read from {version.split('-')[0]} MariaDB). Generated by scripts/charsets/gen_mysql_charset_tables.py.",
        "// For each set: the characters of the bytes 0x80-0xFF (0xFFFF: no character;",
        "// 0x00-0x7F are ASCII), the ranges of lead and trail bytes, one row of",
        "// characters for each lead byte (trail bytes TrailFrom to TrailTo), and the",
        "// characters the server writes otherwise than as the first byte or pair",
        "// that reads as them (TCodePageTable::kNoCode: it does not write them at all).",
        "",
    ]
    entries = []
    for cs in SETS:
        single, leads, trails, pair, encode = read_set(conn, cs)
        ident = "k" + cs[0].upper() + cs[1:]
        tfrom, tto = trails[0], trails[-1]
        high = [single.get(b, 0xFFFF) for b in range(0x80, 0x100)]
        lines.append(f"constexpr char16_t {ident}High[] = {literal(high)};")
        lines.append(f"constexpr TMyByteRange {ident}Leads[] = {{"
                     + ", ".join(f"{{0x{a:02X}, 0x{b:02X}}}" for a, b in ranges(leads)) + "};")
        lines.append(f"constexpr TMyByteRange {ident}Trails[] = {{"
                     + ", ".join(f"{{0x{a:02X}, 0x{b:02X}}}" for a, b in ranges(trails)) + "};")
        lines.append(f"constexpr const char16_t* {ident}Rows[] = {{")
        for lead in leads:
            row = [pair.get(lead << 8 | t, 0xFFFF) if t in trails else 0xFFFF for t in range(tfrom, tto + 1)]
            lines.append(f"    /* {lead:02X} */ {literal(row)},")
        lines.append("};")
        # The first sequence that reads as each character.
        first = {}
        for b in range(256):
            if b in single:
                first.setdefault(single[b], b)
        for lead in leads:
            for t in trails:
                code = lead << 8 | t
                if code in pair:
                    first.setdefault(pair[code], code)
        exceptions = []
        for c in sorted(set(first) | set(encode)):
            if encode.get(c) != first.get(c):
                exceptions.append((c, encode.get(c)))
        if exceptions:
            lines.append(f"constexpr TMyCharCode {ident}Writes[] = {{")
            for i in range(0, len(exceptions), 6):
                part = exceptions[i:i + 6]
                lines.append("    " + " ".join(
                    f"{{0x{c:04X}, {'TCodePageTable::kNoCode' if code is None else f'0x{code:04X}'}}}," for c, code in part))
            lines.append("};")
        else:
            lines.append(f"constexpr std::span<const TMyCharCode> {ident}Writes;")
        lines.append("")
        entries.append(f'    {{"{cs}", {ident}High, {ident}Leads, {ident}Trails, 0x{tfrom:02X}, 0x{tto:02X}, {ident}Rows, '
                       f'{ident}Writes}},')
        print(f"{cs}: {len(single)} single bytes, {len(leads)} lead bytes, {len(trails)} trail bytes, "
              f"{len(pair)} pairs, {len(encode)} characters written, {len(exceptions)} written otherwise")
    lines.append("constexpr TMyDoubleByteSet kDoubleByteSets[] = {")
    lines += entries
    lines.append("};")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


main()
