#!/usr/bin/env python3
"""Writes the seed corpus of mysql_result_fuzz: scripted server answers to a
text query (first byte 0) and to a prepare and execution (first byte 1).

    python3 fuzz/make_mysql_result_corpus.py fuzz/corpus/mysql_result
"""
import os
import struct
import sys


def packet(seq, payload):
    return struct.pack('<I', len(payload))[:3] + bytes([seq & 0xFF]) + payload


def lenenc(b):
    if len(b) < 251:
        return bytes([len(b)]) + b
    return b'\xfc' + struct.pack('<H', len(b)) + b


def column(name, ctype, flags=0, decimals=0):
    return (lenenc(b'def') + lenenc(b'db') + lenenc(b't') + lenenc(b't') + lenenc(name) +
            lenenc(name) + b'\x0c' + struct.pack('<hIBhB', 45, 11, ctype, flags, decimals) + b'\0\0')


def eof(status=2, warnings=0):
    return b'\xfe' + struct.pack('<HH', warnings, status)


def ok(affected=0, status=2, info=b''):
    return b'\x00' + bytes([affected, 0]) + struct.pack('<HH', status, 0) + info


def stream(packets, start=1):
    out = b''
    seq = start
    for p in packets:
        if p is None:  # a new command: the answer starts at 1 again
            seq = 1
            continue
        out += packet(seq, p)
        seq += 1
    return out


def text_result(cols, rows, status=2):
    ps = [lenenc(b'')[:0] + bytes([len(cols)])]
    ps += [column(n, t) for n, t in cols]
    ps.append(eof(status))
    for r in rows:
        ps.append(b''.join(b'\xfb' if v is None else lenenc(v) for v in r))
    ps.append(eof(status))
    return ps


def binary_row(types, values):
    n = len(types)
    bitmap = bytearray((n + 9) // 8)
    body = b''
    for i, (t, v) in enumerate(zip(types, values)):
        if v is None:
            bitmap[(i + 2) // 8] |= 1 << ((i + 2) % 8)
        elif t in (1, 2, 3, 4, 5, 8, 9, 13):
            body += v
        else:
            body += lenenc(v)
    return b'\x00' + bytes(bitmap) + body


def main(folder):
    os.makedirs(folder, exist_ok=True)
    seeds = {
        'ok': b'\0' + stream([ok(3, 2, b'Rows matched: 3')]),
        'error': b'\0' + stream([b'\xff\x28\x04#42000syntax']),
        'rows': b'\0' + stream(text_result([(b'a', 3), (b'b', 253)],
                                           [[b'1', None], [b'22', b'xyz'], [None, b'']])),
        'multi': b'\0' + stream(text_result([(b'a', 3)], [[b'1']], status=0x0a) +
                                [ok(0, 0x0a)] + text_result([(b'b', 253)], [[b'q']])),
        'infile': b'\0' + stream([b'\xfb/etc/passwd']) + packet(3, ok(0)),
        'row_error': b'\0' + stream(text_result([(b'a', 3)], [[b'1']])[:-1] +
                                    [b'\xff\x35\x05#70100killed']),
        # Answers that do not fit the protocol: more or fewer column
        # definitions than announced, an error packet cut after its first
        # byte, a local-file request to a statement that names no file.
        'more_defs': b'\0' + stream([b'\x01', column(b'a', 3), column(b'b', 3), eof(), b'\x011', eof()]),
        'fewer_defs': b'\0' + stream([b'\x03', column(b'a', 3), eof(), b'\x011', eof()]),
        'broken_err': b'\0' + stream(text_result([(b'a', 3)], [[b'1'], [b'2']])[:-1] + [b'\xff']),
        'null_count': b'\0' + stream([b'\xfb', column(b'a', 3), eof(), b'\x011', eof()]),
        'prepared': b'\1' + stream([b'\x00\x07\0\0\0\x02\0\x01\0\0\0\0', column(b'?', 253), eof(),
                                    column(b'a', 3), column(b'b', 12, 0, 6), eof(), None,
                                    b'\x02', column(b'a', 3), column(b'b', 12, 0, 6), eof(),
                                    binary_row([3, 12], [struct.pack('<i', -5),
                                                         bytes([11, 0xe8, 7, 2, 29, 13, 5, 9, 0x90, 0xd0, 3, 0])]),
                                    binary_row([3, 12], [None, b'']), eof()]),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), 'corpus', 'mysql_result'))
