#!/usr/bin/env python3
"""Writes the seed corpora of app_strings_fuzz, param_text_fuzz,
server_charset_fuzz and catalog_text_fuzz into corpus/<name>.

The replay unit tests read the same folders, so a seed added here (a
regression case included) runs in the g++ build too. Run from any folder:
    python3 fuzz/make_value_corpora.py
"""
import struct


from seed_corpus import write


def u16(s):
    return s.encode("utf-16-le")


def u32(s):
    return s.encode("utf-32-le")


# Application strings: a flag byte (1 UCS-4, 2 lengths in bytes, 4 caller
# counts bytes, 8 NTS), then the buffer.
text = "Grüße 日本 😀 end"
write("app_strings", {
    "utf16_chars": bytes([0]) + u16(text),
    "utf16_nts": bytes([8]) + u16(text),
    "utf16_bytes": bytes([2]) + u16(text),
    "utf16_caller_bytes": bytes([4]) + u16("abc"),
    "ucs4_chars": bytes([1]) + u32(text),
    "ucs4_nts": bytes([9]) + u32(text),
    "ucs4_bytes": bytes([3]) + u32(text),
    "lone_surrogates": bytes([0]) + b"\x00\xd8a\x00\x00\xdc",
    "ucs4_above_range": bytes([1]) + struct.pack("<III", 0x110000, 0xFFFFFFFF, 0x41),
    "odd_length": bytes([0]) + b"a\x00b",
    "empty": bytes([8]),
})

# Parameter text: destination index, precision/scale byte, flags (bits 0-1
# form: 0 8-bit, 1 UTF-16, 2 UCS-4; 4 NUL-terminated; 8 ignore errors), text.
DEST = {"date": 0, "time": 1, "numeric": 2, "decimal": 3, "timestamp": 4, "cdate": 5,
        "ctime": 6, "datetime": 7, "bcd": 8, "fmtbcd": 9, "guid": 10, "year": 11,
        "day_to_second": 20, "hour_to_minute": 21, "minute_to_second": 23}


def param(dest, text, form=0, flags=0, sizes=0x2A):
    enc = {0: text.encode("latin-1"), 1: u16(text), 2: u32(text)}[form]
    return bytes([DEST[dest], sizes, form | flags]) + enc


write("param_text", {
    "date": param("date", "2024-02-29"),
    "date_escape": param("date", "{d '1999-12-31'}", 1),
    "date_bad": param("date", "2023-02-30", 0, 8),
    "time": param("time", "23:59:59"),
    "time_escape": param("time", "{t '10:11:12'}", 2, 4),
    "timestamp": param("timestamp", "2024-01-31 10:20:30.123456"),
    "timestamp_escape": param("timestamp", "{ts '2000-01-01 00:00:00'}", 1, 12),
    "numeric": param("numeric", "-12345.6789", 0, 0, 0x4A),
    "numeric_long": param("numeric", "9" * 60 + ".5", 0, 8, 0xFF),
    "decimal": param("decimal", "1e-5", 1),
    "bcd": param("bcd", "0.000000000000000000000000000001", 0, 8),
    "fmtbcd": param("fmtbcd", "-99999999999999999999999999999999999999"),
    "guid": param("guid", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}"),
    "guid_bare": param("guid", " 12345678-9abc-def0-1234-56789abcdef0 ", 2),
    "interval_year": param("year", "-5"),
    "interval_escape": param("day_to_second", "{INTERVAL '3 04:05:06.7' DAY TO SECOND}"),
    "interval_hm": param("hour_to_minute", "12:30", 1, 4),
    "interval_ms": param("minute_to_second", "-59:59.999999999", 0, 8),
    "datetime": param("datetime", "1899-12-30 00:00:00", 0, 4),
    "cdate": param("cdate", "0001-01-01", 2),
    "ctime": param("ctime", "24:00:00", 0, 8),
})

# Server text: the character set's index (see ServerCharsetFuzzEntry.h),
# then the bytes.
NAMES = ["latin1", "latin2", "cp1250", "cp1251", "cp1256", "cp1257", "cp850", "cp852",
         "cp866", "koi8r", "koi8u", "greek", "hebrew", "latin5", "latin7", "tis620",
         "ascii", "macroman", "macce", "armscii8", "geostd8", "keybcs2", "big5", "gbk",
         "gb2312", "gb18030", "sjis", "cp932", "ujis", "eucjpms", "euckr", "hp8"]


def cs(name, data):
    return bytes([NAMES.index(name)]) + data


write("server_charset", {
    "latin1": cs("latin1", "Grüße, ça va? \x80\x81\xff".encode("latin-1")),
    "cp1251": cs("cp1251", "Привет".encode("cp1251") + b"\x98"),
    "koi8r": cs("koi8r", "Привет".encode("koi8_r")),
    "big5": cs("big5", "中文".encode("big5") + b"\xa1"),
    "gbk": cs("gbk", "中文\\'".encode("gbk") + b"\x81\x5c"),
    "gb18030": cs("gb18030", "😀中".encode("gb18030") + b"\x81\x30\x81"),
    "sjis": cs("sjis", "日本語".encode("shift_jis") + b"\x95\x5c\x27"),
    "cp932": cs("cp932", "ソ表".encode("cp932")),
    "ujis": cs("ujis", "日本".encode("euc_jp") + b"\x8f\xa1"),
    "euckr": cs("euckr", "한국".encode("euc_kr")),
    "ascii": cs("ascii", b"plain \x00 nul \x1a and high \xc3\xa9"),
    "greek": cs("greek", "Ελλάδα".encode("iso8859_7")),
})

# Catalog text: flag byte (1 routine definition, 2 server before 5), text.
write("catalog_text", {
    "decimal": b"\x00decimal(10,2) unsigned zerofill",
    "varchar": b"\x00varchar(255)",
    "enum": b"\x00enum('a','b,c','it''s')",
    "set_old": b"\x02set('x','y')",
    "int_old": b"\x02int(11) unsigned",
    "double": b"\x00double(22,31)",
    "bad_size": b"\x00char(99999999999999999999)",
    "unclosed": b"\x00decimal(10,",
    "bit": b"\x00bit(1)",
    "timestamp": b"\x00timestamp(6) on update current_timestamp(6)",
    "procedure": b"\x01CREATE DEFINER=`root`@`%` PROCEDURE `p`(IN a INT, OUT b VARCHAR(20) CHARSET utf8mb4, INOUT c DECIMAL(10,2))\nBEGIN SELECT 1; END",
    "function": b"\x01CREATE FUNCTION `f`(x TINYINT(1), y SET('a','b')) RETURNS decimal(10,2) unsigned DETERMINISTIC RETURN 1",
    "comments": b"\x01CREATE PROCEDURE p(/* a */ a INT -- x\n, `b``q` TEXT) SELECT 1",
    "empty_params": b"\x01CREATE PROCEDURE p() SELECT 1",
    "unclosed_params": b"\x01CREATE PROCEDURE p(a INT",
})

# Row values: the column's index (see RowValuesFuzzEntry.h), a flag byte
# (1 binary protocol, 2 Unicode, 4 UTF-8 text, 8 zero dates kept; high
# nibble: text room), then the value.
COLS = ["tiny", "short", "long", "int24", "longlong", "ulonglong", "year", "float",
        "double", "decimal", "fmtdecimal", "olddecimal", "date", "newdate", "time",
        "datetime", "timestamp", "datetime_stamp", "bit64", "bitbool", "varstring",
        "varstring_w", "string_fixed", "string_fixed_w", "blob", "json", "enum", "set"]


def row(col, value, flags=0xF0):
    if isinstance(value, str):
        value = value.encode("utf-8")
    return bytes([COLS.index(col), flags]) + value


write("row_values", {
    "tiny": row("tiny", "-128"),
    "tiny_bin": row("tiny", b"\x80", 0x51),
    "longlong": row("longlong", "-9223372036854775808"),
    "ulonglong_bin": row("ulonglong", struct.pack("<Q", 2**64 - 1), 0x31),
    "year": row("year", "2155"),
    "float": row("float", "3.4028235e38"),
    "double_bin": row("double", struct.pack("<d", -1.5e-300), 0x21),
    "double_text": row("double", "1e309"),
    "decimal": row("decimal", "-12345678.99"),
    "fmtdecimal": row("fmtdecimal", "12345678901234567890.0123456789"),
    "olddecimal": row("olddecimal", "0.5"),
    "date": row("date", "2024-02-29"),
    "date_zero": row("date", "0000-00-00", 0x18),
    "date_bin": row("date", bytes([4, 0xE8, 0x07, 2, 29]), 0x11),
    "time": row("time", "-838:59:59.999999"),
    "time_bin": row("time", bytes([12, 1, 34, 0, 0, 0, 23, 59, 59, 0x3F, 0x42, 0x0F, 0]), 0x41),
    "datetime": row("datetime", "1000-01-01 00:00:00"),
    "timestamp": row("timestamp", "2038-01-19 03:14:07.999999"),
    "timestamp_bin": row("timestamp", bytes([11, 0xE6, 0x07, 12, 31, 23, 59, 59, 1, 0, 0, 0]), 0x91),
    "datetime_stamp": row("datetime_stamp", "2024-01-31 10:20:30"),
    "bit64": row("bit64", b"\x80\x00\x00\x00\x00\x00\x00\x01"),
    "bitbool": row("bitbool", b"\x01"),
    "varstring": row("varstring", "Grüße 日本 😀", 0x74),
    "varstring_w": row("varstring_w", "Grüße 日本 😀 over forty characters of text to cut", 0x36),
    "varstring_latin": row("varstring", b"caf\xe9 \xff", 0x10),
    "fixed": row("string_fixed", "ab  ", 0x24),
    "fixed_w": row("string_fixed_w", "日本語テキストです、長い", 0x26),
    "blob": row("blob", bytes(range(0, 64)), 0x30),
    "json": row("json", '{"a": [1, 2.5, "x"]}', 0xF6),
    "enum": row("enum", "medium"),
    "set": row("set", "a,b,c"),
    "guid_text": row("varstring", "{12345678-9ABC-DEF0-1234-56789ABCDEF0}", 0xF0),
    "interval_text": row("varstring", "-3 04:05:06.789", 0xF0),
    "number_text": row("varstring", "  -0012.3400e+2 ", 0xF0),
})
