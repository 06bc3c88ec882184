#!/usr/bin/env python3
"""Writes bigint_vectors.txt: TBigInteger results computed with Python's
integers for edge and random operands. Each line: op a b [c] result, all in
signed hexadecimal ("-" for negative values, "0" for zero).
Semantics: div truncates toward zero; mod is the least non-negative residue
modulo |b|; shr is floor division by 2^b; and/or/xor on non-negative values;
modinv "none" when there is no inverse; modpow a^b mod |c|."""
import random

random.seed(20261214)


def h(v):
    return ("-" if v < 0 else "") + format(abs(v), "X")


edge = [0, 1, 2, 3, 7, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1 << 32, (1 << 32) + 1, (1 << 32) - 5,
        (1 << 63), (1 << 64) - 1, 1 << 64, (1 << 64) + 5, (1 << 96) - 1, 1 << 127, (1 << 128) + 12345]
edge += [-v for v in edge if v]


def rnd(words):
    v = random.getrandbits(32 * words)
    if random.random() < 0.3:  # a run of all-ones or zero words inside
        v |= ((1 << 64) - 1) << (32 * random.randrange(words))
    return v


randoms = [rnd(random.randint(1, 12)) for _ in range(40)]
randoms += [-v for v in randoms[:20]]
ops = []
pairs = [(a, b) for a in edge for b in edge[::3]] + [(random.choice(randoms), random.choice(randoms + edge))
                                                      for _ in range(300)]
for a, b in pairs:
    ops.append(("add", a, b, a + b))
    ops.append(("sub", a, b, a - b))
    ops.append(("mul", a, b, a * b))
    if b != 0:
        q = abs(a) // abs(b)
        if (a < 0) != (b < 0):
            q = -q
        ops.append(("div", a, b, q))
        ops.append(("mod", a, b, a % abs(b)))
    if a >= 0 and b >= 0:
        ops.append(("and", a, b, a & b))
        ops.append(("or", a, b, a | b))
        ops.append(("xor", a, b, a ^ b))
    from math import gcd
    ops.append(("gcd", a, b, gcd(a, b)))
    if b > 1:
        try:
            ops.append(("modinv", a, b, pow(a, -1, b)))
        except ValueError:
            ops.append(("modinv", a, b, None))
for a in edge + randoms:
    for s in [1, 31, 32, 33, 64, 100]:
        ops.append(("shl", a, s, a << s if a >= 0 else -((-a) << s)))
        ops.append(("shr", a, s, a >> s))
# Long division stress: divisors with top words that make the quotient estimate wrong.
for _ in range(200):
    b = random.getrandbits(32 * random.randint(2, 6)) | (1 << 31)
    b = (b << 32 * random.randint(0, 2)) | random.choice([0, 1, 0xFFFFFFFF])
    a = b * random.getrandbits(32 * random.randint(1, 6)) + random.randrange(b)
    ops.append(("div", a, b, a // b))
    ops.append(("mod", a, b, a % b))

with open("bigint_vectors.txt", "w") as f:
    for op, a, b, r in ops:
        f.write(f"{op} {h(a)} {h(b) if op not in ('shl', 'shr') else b} {'none' if r is None else h(r)}\n")
    # Modular exponentiation: small edge cases, then 1024/2048/4096-bit moduli, odd and even.
    cases = [(4, 13, 497), (1000, 1, 7), (5, 0, 7), (0, 5, 7), (2, 100, -1000003), (3, 1 << 70, 1 << 64)]
    for bits in [64, 100, 521, 1024, 2048, 4096]:
        for odd in (True, False):
            m = random.getrandbits(bits) | (1 << (bits - 1))
            m = m | 1 if odd else m & ~1
            cases.append((random.getrandbits(bits + 17), random.getrandbits(bits), m))
            cases.append((random.getrandbits(bits - 3), 65537, m))
    for a, e, m in cases:
        f.write(f"modpow {h(a)} {h(e)} {h(m)} {h(pow(a, e, abs(m)))}\n")
