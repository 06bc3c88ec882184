#!/usr/bin/env python3
"""Writes the seed corpus of odbc_conn_string_fuzz into corpus/odbc_conn_string.

The replay unit test ODBCConnectionStringFuzzReplay reads the same folder, so
a seed added here (a regression case included) runs in the g++ build too.
Run from any folder:
    python3 fuzz/make_odbc_conn_string_corpus.py
"""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

SEEDS = {
    "driver": "DRIVER={Ombrix ODBC Driver};Server=127.0.0.1;Port=3306;Database=test;UID=me;PWD=secret",
    "dsn": "DSN=mysql_dsn;UID=me;PWD={a;b};Description=",
    "filedsn": "FILEDSN=/tmp/x.dsn;SAVEFILE=/tmp/y.dsn;DRIVER=;Server=h",
    "braces": "PWD={{}}some{password}}};Server={ spaced };Database={a}}b}",
    "double_quotes": "PWD=\"\"\"secret\"\"\";Description=\"x;y\";User ID=\"a\"\"b\"",
    "quote_value": "PWD={\"secret\"};Description={\"quoted\"}",
    "nul": "PWD={a\x00b};Description=\x00;Server=h",
    "scrambled": "PWD=$WrongChecksum$A00000000$;Proxy Password=$x$A12345678$",
    "unknown_keys": "NoSuchKey=1;Another Key={v;w};ODBC Behaviour=2;String Types=Unicode",
    "typed": "Port=abc;ReadOnly=maybe;Query Timeout=-1;Connection Timeout=99999999999",
    "unclosed": "DRIVER={unclosed;DSN=x",
    "junk_after": "DRIVER={a}junk;DSN=x",
    "no_name": "=value;DSN=x",
    "empty": "",
    "controls": "Description=\x01\x1f\x7f;Server=\t h \t;PWD={\r\n}",
    "duplicates": "dsn=first;DSN=second;dSn=third;DRIVER={one};DRIVER={two}",
    "semicolons": ";;;DSN=x;;;",
}


def main():
    out = os.path.join(HERE, "corpus", "odbc_conn_string")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for key, data in SEEDS.items():
        with open(os.path.join(out, key), "wb") as f:
            f.write(data.encode("latin-1"))


if __name__ == "__main__":
    main()
