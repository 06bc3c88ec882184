#!/usr/bin/env python3
"""Writes the seed corpus of out_params_fuzz: a mode byte, a byte of the
declared types (see fuzz/OutParamsFuzzEntry.h), then the server's answer to
the call of the routine: the OK packets of the SET and the CALL, the
procedure's own results, the row of OUT values, errors; for a function its
one-row result, plain or prepared (the binary protocol).

    python3 fuzz/make_out_params_corpus.py fuzz/corpus/out_params
"""
import os
import struct
import sys

from make_mysql_result_corpus import eof, lenenc, stream

# Indexes into the entry's table of declared types.
INT, BIGINT_U, SMALLINT, DOUBLE, DECIMAL, VARCHAR, CHAR, DATE, TIME, DATETIME, DATETIME6, BLOB, TEXT = range(13)


def column(name, ctype=253, charset=45, flags=0, decimals=0, length=80):
    return (lenenc(b'def') + lenenc(b'db') + lenenc(b'') + lenenc(b'') + lenenc(name) + lenenc(name) +
            b'\x0c' + struct.pack('<HIBHB', charset, length, ctype, flags, decimals) + b'\0\0')


def ok(status=2):
    return b'\x00\x00\x00' + struct.pack('<HH', status, 0)


MORE = 0x0A  # autocommit, more results


def text_result(cols, rows, status=2):
    ps = [bytes([len(cols)])] + [column(*c) for c in cols] + [eof(status)]
    ps += [b''.join(b'\xfb' if v is None else lenenc(v) for v in row) for row in rows]
    return ps + [eof(status)]


def seed(mode, first, second, packets):
    return bytes([mode, first | (second << 4)]) + stream(packets)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        'proc_int_text': seed(0, INT, VARCHAR, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a', 8), (b'@b',)], [[b'42', b'hello']])),
        'proc_dates': seed(0, DATE, DATETIME6, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a', 10), (b'@b', 12, 63, 0, 6)], [[b'2024-02-29', b'2021-03-04 05:06:07.123456']])),
        'proc_blob_text': seed(0, BLOB, TEXT, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a', 252, 63, 0x90), (b'@b', 252)], [[b'\x00\xff\x27', b'quoted']])),
        'proc_decimal_null': seed(0, DECIMAL, DOUBLE, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a', 246, 63, 0, 2), (b'@b', 5, 63)], [[b'12.50', None]])),
        # DECIMALs of lengths past 2^31 (held as text, room for the sign
        # and the point on top of it).
        'proc_decimal_huge_length': seed(0, DECIMAL, DECIMAL, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a', 246, 63, 0x20, 2, 0xFFFFFFFF), (b'@b', 246, 63, 0, 0, 0x80000000)], [[b'12.50', b'-125']])),
        'proc_own_result': seed(0, INT, INT, [ok(MORE)] + text_result([(b'r', 3)], [[b'1'], [b'2']], MORE) +
                                [ok(MORE)] + text_result([(b'@a', 8), (b'@b', 8)], [[b'7', b'-3']])),
        'proc_error': seed(0, INT, INT, [ok(MORE), b'\xff\x6c\x06#45000signalled']),
        'proc_unicode': seed(4, VARCHAR, CHAR, [ok(MORE), ok(MORE)] + text_result(
            [(b'@a',), (b'@b',)], [['gr\u00fc\u00df'.encode(), '\u00e9t\u00e9'.encode()]])),
        'func_plain': seed(1, INT, INT, text_result([(b'`f`(5)', 8)], [[b'7']])),
        'func_prepared': seed(3, VARCHAR, INT, [
            b'\x00' + struct.pack('<IHHBH', 1, 1, 1, 0, 0), column(b'?', 253, 63), eof(),
            column(b'`f`(?)'), eof(), None,
            b'\x01', column(b'`f`(?)'), eof(), b'\x00\x00' + lenenc(b'seven'), eof()]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'out_params'))
