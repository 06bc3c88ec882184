#!/usr/bin/env python3
"""Writes prime_vectors.txt: numbers with the verdict of `openssl prime`:
known primes (Mersenne and random probable primes made by `openssl prime
-generate`), Carmichael numbers and strong pseudoprimes to base 2 whose prime
factors are all above 2000 (so trial division cannot catch them), and
products of two primes. Each line: hex-value prime|composite"""
import subprocess


def is_prime_small(n):
    if n < 2:
        return False
    i = 2
    while i * i <= n:
        if n % i == 0:
            return False
        i += 1
    return True


def strong_psp2(n):
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    x = pow(2, d, n)
    if x in (1, n - 1):
        return True
    for _ in range(s - 1):
        x = x * x % n
        if x == n - 1:
            return True
    return False


values = [2**61 - 1, 2**89 - 1, 2**107 - 1, 2**127 - 1, 2**521 - 1, 2**61 + 1, 2**127 + 1]
for bits in (64, 128, 256, 512, 1024):
    out = subprocess.run(["openssl", "prime", "-generate", "-bits", str(bits), "-hex"],
                         capture_output=True, check=True).stdout.decode().strip()
    p = int(out, 16)
    values += [p, p * 3 + 0 if False else p * 2003]
# Carmichael numbers (6k+1)(12k+1)(18k+1) with all factors prime and above 2000.
carm = []
k = 340
while len(carm) < 4:
    a, b, c = 6 * k + 1, 12 * k + 1, 18 * k + 1
    if a > 2000 and is_prime_small(a) and is_prime_small(b) and is_prime_small(c):
        carm.append(a * b * c)
    k += 1
# Strong pseudoprimes to base 2 of the form p(2p-1) with p > 2000.
spsp = []
p = 2003
while len(spsp) < 3:
    q = 2 * p - 1
    if is_prime_small(p) and is_prime_small(q) and strong_psp2(p * q):
        spsp.append(p * q)
    p += 2
values += carm + spsp + [1999 * 1997, 2003 * 2003, 1000003 * 1000033]
with open("prime_vectors.txt", "w") as f:
    for v in values:
        verdict = subprocess.run(["openssl", "prime", "-hex", format(v, "X")], capture_output=True,
                                 check=True).stdout.decode()
        f.write(f"{v:X} {'composite' if 'not prime' in verdict else 'prime'}\n")
print(len(values), carm, spsp)
