#!/usr/bin/env python3
"""Textbook affine elliptic-curve arithmetic, the reference of the curve tests.

Usage: ec_reference.py KIND:P:A:B:GX:GY:K:K... [...]
KIND is "fp" (y^2 = x^3 + ax + b mod p) or "f2m" (y^2 + xy = x^3 + ax^2 + b
over GF(2^m), P the reduction polynomial); numbers are hexadecimal. For each
argument prints one line for 2G, one for G + 2G, then one for each K.G; a
point is "X Y" in lower-case hexadecimal, the point at infinity "inf".
"""
import sys


def with_infinity(add):
    """The group law of two finite points, extended to None (infinity)."""
    def wrapped(P, Q):
        if P is None:
            return Q
        if Q is None:
            return P
        return add(P, Q)
    return wrapped


def prime_field(p, a):
    @with_infinity
    def add(P, Q):
        (x1, y1), (x2, y2) = P, Q
        if x1 == x2:
            if (y1 + y2) % p == 0:
                return None
            lam = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
        else:
            lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
        x3 = (lam * lam - x1 - x2) % p
        return x3, (lam * (x1 - x3) - y1) % p
    return add


def binary_field(f, a):
    m = f.bit_length() - 1

    def mul(x, y):
        r = 0
        while y:
            if y & 1:
                r ^= x
            y >>= 1
            x <<= 1
            if (x >> m) & 1:
                x ^= f
        return r

    def inv(x):
        # extended Euclid over GF(2)[t]
        u, v, g1, g2 = x, f, 1, 0
        while u != 1:
            j = u.bit_length() - v.bit_length()
            if j < 0:
                u, v, g1, g2 = v, u, g2, g1
                j = -j
            u ^= v << j
            g1 ^= g2 << j
        return g1

    @with_infinity
    def add(P, Q):
        (x1, y1), (x2, y2) = P, Q
        if x1 == x2:
            if y1 != y2 or x1 == 0:
                return None
            lam = x1 ^ mul(y1, inv(x1))
            x3 = mul(lam, lam) ^ lam ^ a
            return x3, mul(x1, x1) ^ mul(lam ^ 1, x3)
        lam = mul(y1 ^ y2, inv(x1 ^ x2))
        x3 = mul(lam, lam) ^ lam ^ x1 ^ x2 ^ a
        return x3, mul(lam, x1 ^ x3) ^ x3 ^ y1
    return add


def multiply(add, k, P):
    R = None
    for bit in bin(k)[2:] if k > 0 else "":
        R = add(R, R)
        if bit == "1":
            R = add(R, P)
    return R


def show(P):
    return "inf" if P is None else "%x %x" % P


def main():
    for arg in sys.argv[1:]:
        kind, *values = arg.split(":")
        p, a, b, gx, gy, *ks = (int(v, 16) for v in values)
        add = prime_field(p, a) if kind == "fp" else binary_field(p, a)
        G = (gx, gy)
        D = add(G, G)
        print(show(D))
        print(show(add(G, D)))
        for k in ks:
            print(show(multiply(add, k, G)))


if __name__ == "__main__":
    main()
