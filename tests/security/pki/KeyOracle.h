// The oracles of the key tests: keys made by openssl are read into TQbKey
// through python3's cryptography package, and the tests' keys are written
// back as PEM files for openssl; python3 also checks generated numbers.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/OracleShell.h"
#include "security/crypto/QbECCurves.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix::test {

// Carries key numbers as hex text between TQbKey and an embedded Python script. KeyTool writes the
// script into the caller's temporary directory and runs one command per call. LoadKeyFile parses
// the single line that the dump command prints, while RSAArgs, ECArgs and DSAArgs turn a key back
// into arguments for the write and check commands. Both sides agree on the numbers by position
// alone, so a change of order in the script needs the same change in the C++ functions. A failed
// check prints what did not hold and exits with status 1, which KeyTool reports as a test failure.
inline const char* kKeyTool = R"PY(
import sys
from cryptography.hazmat.primitives import serialization as ser
from cryptography.hazmat.primitives.asymmetric import rsa, dsa, ec

def h(v): return format(v, 'x')
def i(s): return int(s, 16)
def write_private(key, path):
    open(path, 'wb').write(key.private_bytes(ser.Encoding.PEM, ser.PrivateFormat.PKCS8, ser.NoEncryption()))
def write_public(key, path):
    open(path, 'wb').write(key.public_bytes(ser.Encoding.PEM, ser.PublicFormat.SubjectPublicKeyInfo))
def probable_prime(n):
    if n < 2: return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0: return n == p
    d, s = n - 1, 0
    while d % 2 == 0: d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1): continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1: break
        else: return False
    return True
def check(cond, what):
    if not cond: print('FAILED', what); sys.exit(1)

cmd, a = sys.argv[1], sys.argv[2:]
if cmd == 'dump':
    k = ser.load_pem_private_key(open(a[0], 'rb').read(), None)
    if isinstance(k, rsa.RSAPrivateKey):
        n = k.private_numbers()
        print('rsa', h(n.public_numbers.n), h(n.public_numbers.e), h(n.d), h(n.p), h(n.q), h(n.dmp1), h(n.dmq1), h(n.iqmp))
    elif isinstance(k, ec.EllipticCurvePrivateKey):
        n = k.private_numbers()
        print('ec', k.curve.name, h(n.private_value), h(n.public_numbers.x), h(n.public_numbers.y))
    else:
        n = k.private_numbers(); p = n.public_numbers.parameter_numbers
        print('dsa', h(p.p), h(p.q), h(p.g), h(n.public_numbers.y), h(n.x))
elif cmd == 'rsa':  # n e d p q dp dq u out-private out-public
    n, e, d, p, q, dp, dq, u = map(i, a[:8])
    k = rsa.RSAPrivateNumbers(p, q, d, dp, dq, u, rsa.RSAPublicNumbers(e, n)).private_key()
    write_private(k, a[8]); write_public(k.public_key(), a[9])
elif cmd == 'dsa':  # p q g y x out-private out-public
    p, q, g, y, x = map(i, a[:5])
    k = dsa.DSAPrivateNumbers(x, dsa.DSAPublicNumbers(y, dsa.DSAParameterNumbers(p, q, g))).private_key()
    write_private(k, a[5]); write_public(k.public_key(), a[6])
elif cmd == 'ec':  # curve d x y out-private out-public
    curve = getattr(ec, a[0].upper())()
    d, x, y = map(i, a[1:4])
    k = ec.EllipticCurvePrivateNumbers(d, ec.EllipticCurvePublicNumbers(x, y, curve)).private_key()
    write_private(k, a[4]); write_public(k.public_key(), a[5])
elif cmd == 'check-ec':  # curve d x y: the point is d times the base point
    curve = getattr(ec, a[0].upper())()
    d, x, y = map(i, a[1:4])
    pub = ec.derive_private_key(d, curve).public_key().public_numbers()
    check((pub.x, pub.y) == (x, y), 'public point = d*G')
    print('ok')
elif cmd == 'check-rsa':  # bits n e d p q dp dq u
    bits = int(a[0]); n, e, d, p, q, dp, dq, u = map(i, a[1:9])
    from math import gcd
    lam = (p - 1) * (q - 1) // gcd(p - 1, q - 1)
    check(n == p * q, 'n = p*q'); check(n.bit_length() == bits, 'modulus bits')
    check(p.bit_length() == bits // 2 and q.bit_length() == bits // 2, 'prime bits')
    check(probable_prime(p) and probable_prime(q), 'p, q prime'); check(e == 65537, 'e')
    check(e * d % lam == 1, 'e*d = 1 mod lambda'); check(u * q % p == 1, 'u = q^-1 mod p')
    check(dp == d % (p - 1) and dq == d % (q - 1), 'dp, dq')
    print('ok')
elif cmd == 'check-dsa':  # bits p q g y x
    bits = int(a[0]); p, q, g, y, x = map(i, a[1:6])
    check(p.bit_length() == bits and q.bit_length() == 160, 'sizes')
    check(probable_prime(p) and probable_prime(q), 'p, q prime'); check((p - 1) % q == 0, 'q | p-1')
    check(1 < g < p and pow(g, q, p) == 1, 'g^q = 1 mod p'); check(1 < x < q - 1, 'x range')
    check(pow(g, x, p) == y, 'y = g^x mod p')
    print('ok')
)PY";

// Runs the key tool with the arguments; its output, or a test failure.
inline std::string KeyTool(const TempDir& dir, const std::string& args) {
  const std::string script = dir / "keytool.py";
  // The length stops before the literal's terminating NUL, so the file ends with the script's last
  // newline.
  WriteFileBytes(script, std::vector<uint8_t>(kKeyTool, kKeyTool + std::char_traits<char>::length(kKeyTool)));
  bool ok = false;
  // args goes into the command line as it stands, so the caller separates the words and quotes a
  // path that needs it.
  std::string out = ShellOutput("/usr/bin/python3 " + script + " " + args, &ok);
  // Not a fatal check: the output is still returned, and LoadKeyFile then stops at its own checks
  // of the kind and count.
  EXPECT_TRUE(ok) << args << ": " << out;
  return out;
}

// Base 16 without a prefix, the form that the script's h() prints: 65537 travels as 10001.
inline std::unique_ptr<TBigInteger> HexNumber(const std::string& hex) {
  return std::make_unique<TBigInteger>(hex, 16);
}

// A number the key does not hold becomes "0" rather than an empty string, so the arguments after
// it keep their places.
inline std::string HexOf(const std::unique_ptr<TBigInteger>& v) { return v ? v->ToString(16) : "0"; }

// An openssl key file read into a key.
inline void LoadKeyFile(const TempDir& dir, const std::string& pem, TQbKey& key) {
  // The dump line is the kind followed by its numbers, split at white space: "rsa" with eight,
  // "ec" with a curve name and three, "dsa" with five.
  std::istringstream in(KeyTool(dir, "dump " + pem));
  std::string kind;
  in >> kind;
  std::vector<std::string> v;
  for (std::string s; in >> s;) v.push_back(s);
  if (kind == "rsa") {
    // The count is checked before the indexing below. A fatal check leaves only this function, so
    // the caller goes on with a key that was not set.
    ASSERT_EQ(v.size(), 8u);
    TQbRSAData d;
    d.PubMod = HexNumber(v[0]);
    d.PubExp = HexNumber(v[1]);
    d.D = HexNumber(v[2]);
    d.P = HexNumber(v[3]);
    d.Q = HexNumber(v[4]);
    d.DP = HexNumber(v[5]);
    d.DQ = HexNumber(v[6]);
    d.U = HexNumber(v[7]);
    TQbKeyUtils::SetRSAData(key, std::move(d));
  } else if (kind == "ec") {
    ASSERT_EQ(v.size(), 4u);
    TQbECData d;
    bool known = false;
    // The name printed by Python, such as secp256r1, must equal the curve table's Name exactly;
    // the search ends at the first match.
    for (int n = 0; n < QbECNameCount && !known; ++n)
      if (v[0] == EllipticCurvesParameters(static_cast<TQbECName>(n)).Name) {
        d.ECName = static_cast<TQbECName>(n);
        known = true;
      }
    ASSERT_TRUE(known) << v[0];
    // Built from ECName, so the curve must have been found before this line.
    d.ECCryptography = CreateECCryptography(d.ECName);
    auto point = std::make_unique<TQbECPointBI>();
    point->X = TBigInteger(v[2], 16);
    point->Y = TBigInteger(v[3], 16);
    // X and Y come from the file as affine coordinates, and Z = 1 states the same point in three
    // coordinates.
    point->Z = TBigInteger(1);
    d.PublicPoint = std::move(point);
    d.PrivateKoef = std::make_unique<TBigIntegerField>(TBigInteger(v[1], 16));
    TQbKeyUtils::SetECData(key, std::move(d));
  } else {
    // Any other kind ends here, including the empty one left when the tool printed nothing.
    ASSERT_EQ(kind, "dsa");
    ASSERT_EQ(v.size(), 5u);
    TQbDSAData d;
    d.P = HexNumber(v[0]);
    d.Q = HexNumber(v[1]);
    d.G = HexNumber(v[2]);
    d.Y = HexNumber(v[3]);
    d.X = HexNumber(v[4]);
    TQbKeyUtils::SetDSAData(key, std::move(d));
  }
}

// The key's numbers as the tool's argument list.
inline std::string RSAArgs(const TQbKey& key) {
  // The order is n e d p q dp dq u, as the rsa command reads it. That command takes two output
  // paths after these, and check-rsa takes the bit count before them.
  const TQbRSAData& d = key.RSAData();
  return HexOf(d.PubMod) + " " + HexOf(d.PubExp) + " " + HexOf(d.D) + " " + HexOf(d.P) + " " + HexOf(d.Q) + " " +
         HexOf(d.DP) + " " + HexOf(d.DQ) + " " + HexOf(d.U);
}

// Curve name, private value and affine point of a key on a big-integer curve.
inline std::string ECArgs(const TQbKey& key) {
  const TQbECData& d = key.ECData();
  // The casts here and below are unchecked, so the key must hold big-integer types. X and Y are
  // printed without regard to Z, which is right only for a point with Z = 1, as LoadKeyFile makes
  // it.
  const auto* p = static_cast<const TQbECPointBI*>(d.PublicPoint.get());
  return std::string(EllipticCurvesParameters(d.ECName).Name) + " " +
         static_cast<const TBigIntegerField&>(*d.PrivateKoef).Value.ToString(16) + " " + p->X.ToString(16) + " " +
         p->Y.ToString(16);
}

// The order p q g y x is both what dump prints and what the dsa and check-dsa commands read; y
// comes before x.
inline std::string DSAArgs(const TQbKey& key) {
  const TQbDSAData& d = key.DSAData();
  return HexOf(d.P) + " " + HexOf(d.Q) + " " + HexOf(d.G) + " " + HexOf(d.Y) + " " + HexOf(d.X);
}

}  // namespace ombrix::test
