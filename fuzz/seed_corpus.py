"""Writes one fuzz target's seed corpus into fuzz/corpus/<name>, replacing
what was there. Shared by the make_*_corpora.py scripts."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, seeds):
    out = os.path.join(HERE, "corpus", name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    for key, data in seeds.items():
        if isinstance(data, str):
            data = data.encode("latin-1")
        with open(os.path.join(out, key), "wb") as f:
            f.write(data)
