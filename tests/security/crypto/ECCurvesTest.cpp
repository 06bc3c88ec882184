/*
 * Checks the table of elliptic curve parameters against two sources: the text and DER that the
 * openssl command prints, and plain arithmetic for the x25519 row. The helpers turn openssl's
 * output into the table's own form, hexadecimal without leading zeros, so values can be compared
 * as strings. The last test covers the look-ups between curve names, object identifiers and SSH
 * names.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "TestUtil.h"
#include "common/OracleShell.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbErrors.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// The fields of `openssl ecparam -param_enc explicit -text -noout`: a
// header "Name:" with its value on the same line or on the indented lines
// that follow.
std::map<std::string, std::string> ParseEcParamText(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::istringstream in(text);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      current = line.substr(0, colon);
      fields[current] = line.substr(colon + 1);
    } else if (!current.empty()) {
      // Appended with its indent and colons still in it; Value later keeps only the digits.
      fields[current] += line;
    }
  }
  return fields;
}

// A field's value as upper-case hexadecimal without leading zeros: hex
// bytes with colons, or a small decimal number (with its hex in brackets).
std::string Value(const std::string& field) {
  std::string clean;
  // Cuts off the bracketed hex, so "2 (0x2)" leaves "2"; without a bracket find gives npos and the
  // whole text stays.
  const std::string text = field.substr(0, field.find('('));
  // The colons choose the base: "00:ff" is read as hex and gives "FF", while a value without
  // colons is read as decimal.
  bool colons = text.find(':') != std::string::npos;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) clean.push_back(c);
  // A field that openssl did not print arrives here empty and stays empty, so the comparison with
  // the row fails instead of a number being parsed from nothing.
  if (clean.empty()) return "";
  return TBigInteger(clean, colons ? 16 : 10).ToString(16);
}

// The DER body of an object identifier text.
TBytes OidBody(const std::string& oid) {
  std::vector<uint64_t> arcs;
  std::istringstream in(oid);
  std::string part;
  while (std::getline(in, part, '.')) arcs.push_back(std::stoull(part));
  TBytes out;
  // Base 128 with the lowest seven bits first, then reversed. Every byte but the last one written
  // carries 0x80: 840 = 6 * 128 + 72 gives 48, 86 and is written as 86 48.
  auto put = [&out](uint64_t v) {
    TBytes rev{static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) rev.push_back(static_cast<uint8_t>(0x80 | (v & 0x7F)));
    out.insert(out.end(), rev.rbegin(), rev.rend());
  };
  // DER packs the first two arcs into one number, so 1.2 becomes 42 (2A). The text must therefore
  // have at least two arcs.
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return out;
}

TEST(ECCurves, RowsEqualOpenSslParameters) {
  if (!Shell("openssl version")) GTEST_SKIP() << "openssl not found";
  for (int i = 1; i < QbECNameCount; ++i) {
    const TQbECParameters& row = EllipticCurvesParameters(static_cast<TQbECName>(i));
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(static_cast<int>(row.ECName), i);
    bool ok = false;
    const std::string text =
        ShellOutput(std::string("openssl ecparam -name ") + row.Name + " -param_enc explicit -text -noout", &ok);
    ASSERT_TRUE(ok);
    auto f = ParseEcParamText(text);
    const bool binary = row.Kind == TQbECKind::F2m;
    // This count has to come before the f[...] reads below, because operator[] on a map inserts a
    // missing key.
    EXPECT_EQ(binary, f.count("Polynomial") == 1);
    EXPECT_EQ(row.P, Value(f[binary ? "Polynomial" : "Prime"]));
    EXPECT_EQ(row.A, Value(f["A"]));
    EXPECT_EQ(row.B, Value(f["B"]));
    EXPECT_EQ(row.N, Value(f["Order"]));
    EXPECT_EQ(TBigInteger(row.H).ToString(16), Value(f["Cofactor"]));
    // The generator 04 || x || y, each coordinate Size bytes.
    const TBytes g = TBigInteger(Value(f["Generator (uncompressed)"]), 16).GetBytes();
    // The leading 04 is not zero, so the number keeps its full length even when x starts with zero
    // bytes.
    ASSERT_EQ(static_cast<int>(g.size()), 1 + 2 * row.Size);
    EXPECT_EQ(TBigInteger(g, 1, row.Size).ToString(16), row.Gx);
    EXPECT_EQ(TBigInteger(g, 1 + row.Size, row.Size).ToString(16), row.Gy);
    // The field size in bytes.
    const int32_t bits = TBigInteger(row.P, 16).BitCount() - (binary ? 1 : 0);
    // A reduction polynomial of degree m has m + 1 bits, hence the 1 taken off for binary curves.
    // For a 521-bit prime, (521 + 7) / 8 = 66.
    EXPECT_EQ(row.Size, (bits + 7) / 8);
    // The named-curve identifier openssl writes.
    const TBytes der =
        Hex(ShellOutput(std::string("openssl ecparam -name ") + row.Name + " -outform DER | od -An -tx1 -v"));
    // The body starts after the tag and a single length byte; this check keeps begin() + 2 inside
    // the buffer.
    ASSERT_GE(der.size(), 2u);
    EXPECT_EQ(ToHex(TBytes(der.begin() + 2, der.end())), ToHex(OidBody(row.Oid)));
  }
}

// RFC 7748's Curve25519: p = 2^255 - 19, v^2 = u^3 + 486662 u^2 + u holds
// at the base point, and the order is 2^252 + 27742317777372353535851937790883648493.
TEST(ECCurves, X25519Row) {
  const TQbECParameters& row = EllipticCurvesParameters(TQbECName::x25519);
  EXPECT_EQ(row.Kind, TQbECKind::x25519);
  EXPECT_EQ(row.Size, 32);
  const TBigInteger p = TBigInteger(1).Shl_(255).Minus(19);
  EXPECT_EQ(TBigInteger(row.P, 16).ToString(16), p.ToString(16));
  EXPECT_EQ(TBigInteger(row.A, 16).ToString(10), "486662");
  const TBigInteger u(row.Gx, 16), v(row.Gy, 16), a(row.A, 16);
  EXPECT_EQ(u.ToString(10), "9");
  const TBigInteger lhs = v.Mul(v).Mod_(p);
  // With u = 9 this is 729 + 39419622 + 9 = 39420360, already below p.
  const TBigInteger rhs = u.Mul(u).Mul(u).Add(a.Mul(u).Mul(u)).Add(u).Mod_(p);
  EXPECT_EQ(lhs.ToString(16), rhs.ToString(16));
  const TBigInteger n = TBigInteger(1).Shl_(252).Add(TBigInteger("27742317777372353535851937790883648493", 10));
  EXPECT_EQ(TBigInteger(row.N, 16).ToString(16), n.ToString(16));
  EXPECT_EQ(row.H, 8);
}

TEST(ECCurves, LookUps) {
  EXPECT_EQ(OidToECName("1.2.840.10045.3.1.7"), TQbECName::secp256r1);
  EXPECT_EQ(ECNameToOid(TQbECName::secp384r1), "1.3.132.0.34");
  EXPECT_EQ(ECNameToSshId(TQbECName::secp521r1), "nistp521");
  EXPECT_EQ(ECNameToSshId(TQbECName::sect233r1), "nistb233");
  // Where a curve has no nist name here, its SSH name is the object identifier itself.
  EXPECT_EQ(ECNameToSshId(TQbECName::sect163r1), "1.3.132.0.2");
  EXPECT_EQ(ECNameToSshId(TQbECName::x25519), "ssh-ed25519");
  EXPECT_EQ(SshIdToECName("NISTP256"), TQbECName::secp256r1);
  EXPECT_EQ(SshIdToECName("1.3.132.0.10"), TQbECName::secp256k1);
  EXPECT_EQ(SshIdToECName("ssh-ed25519"), TQbECName::x25519);
  // The round trip also shows that no two rows share an identifier or an SSH name, since one of
  // them would then come back as the other.
  for (int i = 0; i < QbECNameCount; ++i) {
    const auto name = static_cast<TQbECName>(i);
    EXPECT_EQ(OidToECName(ECNameToOid(name)), name);
    EXPECT_EQ(SshIdToECName(ECNameToSshId(name)), name);
  }
  for (const char* bad : {"1.2.3", "", "nistp999"}) {
    try {
      OidToECName(bad);
      SshIdToECName(bad);
      ADD_FAILURE() << bad;
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seUnknownEllipticCurveId);
    }
  }
  // The count is one past the last valid index and must throw, not read beyond the table.
  EXPECT_THROW(EllipticCurvesParameters(static_cast<TQbECName>(QbECNameCount)), EQbError);
}

}  // namespace
