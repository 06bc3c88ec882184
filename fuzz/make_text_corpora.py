#!/usr/bin/env python3
"""Writes the seed corpora of conn_string_fuzz, sql_parser_fuzz,
base64_hex_fuzz, date_number_fuzz and proxy_reply_fuzz into corpus/<name>.

The replay unit tests read the same folders, so a seed added here (a
regression case included) runs in the g++ build too. Run from any folder:
    python3 fuzz/make_text_corpora.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

from seed_corpus import write


# Connection strings: the whole input is the text.
write("conn_string", {
    "plain": "Server=db1;Port=3307;Password=Zq9#Secret#9qZ;Compress=True;Mode=Unicode",
    "synonyms": "Host = h ; PWD = \"p;w=d\" ; Data Source=x;Description=rock and roll",
    "quoted": "Description=\" lead and trail \";Password=\"a\"\"b\"",
    "bad_port": "Port=abc;Password=TopSecret42",
    "bad_bool": "Compress=maybe;PWD=hunter2hunter2",
    "bad_enum": "Mode=fmNothing;Password=AnotherSecret",
    "unknown": "Color=blue;Password=NotShownHere",
    "no_name": "=5;Password=xyzzy1234",
    "duplicate": "Server=a;Host=b;Server=c",
    "defaults": "Protocol=tcp;Port=3306;Compress=False;Mode=fmDefault",
    "empty": "",
    "controls": "Password=a\x01\x1f;Description=\x7f tab\there",
    "ignored": "Ignored=zzz;Server=\"\"",
    "negative_port": "Port=-2147483648;Mode=2",
})

# SQL: one flag byte, then the text; a zero byte starts the condition.
F_PLAIN, F_COMMENTS, F_KEEPQ, F_LINES, F_ALT, F_DOLLAR, F_BLANKS = 0, 4, 8, 16, 32, 64, 128
sql = {
    "select": "SELECT a, b FROM t WHERE a = 1 ORDER BY b",
    "nested": "SELECT x FROM (SELECT y FROM u WHERE z=1) d WHERE e=2 GROUP BY x\0c = 'q'",
    "union": "SELECT a FROM t WHERE x=1 /* ORDER BY */ UNION SELECT b FROM u WHERE y=2\0b DESC",
    "with": "WITH c AS (SELECT 1 FROM d WHERE z) SELECT * FROM c WHERE y LIMIT 3",
    "strings": "SELECT 'it''s', \"q\"\"x\", `b``t` FROM t -- tail\nWHERE s = 'WHERE'",
    "comments": "/* lead */ SELECT # hash\n a -- line\n FROM t /* unclosed",
    "numbers": "SELECT 1, 1.5, .5, 1e10, 0x1F, 12.34.56 FROM dual",
    "macros": "SELECT a FROM t &where WHERE x=:p AND y=? ORDER BY 1\0&order",
    "dollar": "SELECT $tag$ body $tag$, $1 FROM t",
    "unclosed": "SELECT 'open string FROM t",
    "update": "UPDATE t SET a=1 WHERE b=2\0c=3",
    "symbols": "a<=>b<=c<d<>e!=f||g&&h:=i",
    "crlf": "SELECT\r\na\r\nFROM\r\nt\r\n",
    "high_bytes": "SELECT \xe9t\xe9 FROM \xc3\xa9t\xc3\xa9",
}
flags = [F_PLAIN, F_COMMENTS | F_KEEPQ, F_LINES | 1, F_ALT | F_DOLLAR | 2, F_BLANKS, 3]
seeds = {}
for i, (k, v) in enumerate(sql.items()):
    seeds[k] = bytes([flags[i % len(flags)]]) + v.encode("latin-1")
seeds["edge_stream"] = bytes([0x43]) + b"abcdefghijkl 'string over the edge' x"
write("sql_parser", seeds)

# Base64 and hex: one selector byte, then the data.
write("base64_hex", {
    "text": b"\x00TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu",
    "padded": b"\x01QQ==",
    "junk": b"\x02QU\nJD\r\n RE*VG=extra",
    "binary": b"\x03" + bytes(range(256)),
    "edge": b"\xc1QUJDRA",
    "edge2": b"\xc3Q\n\nU=",
    "hex": b"\x040123456789abcdefABCDEF",
    "hex_odd": b"\x05abc",
    "hex_bad": b"\x060x1g2h",
    "guid": b"\x07{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
    "guid_lower": b"\x08{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
})

# Dates and numbers: one byte (sub-second digits), then the text.
write("date_number", {
    "rfc1123": "\x03Sun, 06 Nov 1994 08:49:37 GMT",
    "rfc850": "\x03Sunday, 06-Nov-94 08:49:37 GMT",
    "asctime": "\x03Sun Nov  6 08:49:37 1994",
    "zone": "\x03Tue, 15 Nov 1994 08:12:31 +0530",
    "zone_colon": "\x03+05:30",
    "month_fr": "\x03 6 f\xe9vr 2001 10:00:00 CET",
    "timestamp": "\x032024-02-29 23:59:59.123",
    "timestamp9": "\x092024-02-29 23:59:59.123456789",
    "timestamp_tz": "\x062024-02-29 23:59:59.5 +05:30",
    "timestamp_bad_tz": "\x032024-02-29 23:59:59 +xx",
    # Regression: a sub-second run beyond 32 bits raised from TryStrToSQLTimeStamp.
    "timestamp_long_fraction": "\x032024-02-29 23:59:59.00009999999999",
    "int": "\x00 -2147483648 ",
    "int64": "\x00-9223372036854775808",
    "uint64": "\x0018446744073709551615",
    "hexint": "\x00$FFFFFFFF",
    "hexint2": "\x000x7fffffffffffffff",
    "float": "\x00-1.7976931348623157E308",
    "subnormal": "\x004.9e-324",
    "tiny": "\x001e-400",
    "inf": "\x00-INF",
    "curr": "\x00-922337203685477.5808",
    "curr_round": "\x001.23455",
    "bool": "\x00tRuE",
    "bcd": "\x02-123456789012345678901234567890.123456789",
    "bcd_exp": "\x021.5e-60",
    "bcd_big": "\x02" + "9" * 65,
})

# Proxy replies: one option byte, then what the proxy sends.
write("proxy_reply", {
    "http_ok": b"\x00HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\nGREETING",
    "http_auth": b"\x20HTTP/1.1 200 OK\r\n\r\n",
    "http_refused": b"\x00HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
    "http_garbage": b"\x00HTP/1.1 200\n\n",
    "socks4_ok": b"\x01\x00\x5a\x0c\xea\x7f\x00\x00\x01rest",
    "socks4_refused": b"\x05\x00\x5b\x00\x00\x00\x00\x00\x00",
    "socks4a": b"\x09\x00\x5a\x00\x00\x00\x00\x00\x00",
    "socks5_ok": b"\x02\x05\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x0c\xea",
    "socks5_name": b"\x0a\x05\x00\x05\x00\x00\x03\x09localhost\x0c\xea",
    "socks5_ipv6": b"\x16\x05\x00\x05\x00\x00\x04" + bytes(15) + b"\x01\x0c\xea",
    "socks5_user": b"\x03\x05\x02\x01\x00\x05\x00\x00\x01\x7f\x00\x00\x01\x0c\xea",
    "socks5_user_refused": b"\x03\x05\x02\x01\x01",
    "socks5_no_method": b"\x02\x05\xff",
    "socks5_fail": b"\x02\x05\x00\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00",
})
