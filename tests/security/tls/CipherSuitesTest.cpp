// The cipher-suite table and its look-ups, with openssl's suite list as the
// oracle for codes and IANA names, and the combined MD5 + SHA-1 digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "TlsCodecTestUtil.h"
#include "common/SourceDir.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbMD5SHA1CSP.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::Hex;

using CA = TQbSSLCipherAlgorithm;

// Returns what the command wrote to stdout. A pipe that can't be opened gives an empty string, and
// the exit status is dropped, so a caller has to judge success by the text itself.
std::string RunCommand(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

TEST(CipherSuites, GeneratedTableIsUpToDate) {
  const std::string cmd = "python3 " + test::SourceDir() + "/scripts/tls/make_cipher_suites.py --check";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "QbCipherSuiteTable.inc differs from scripts/tls/cipher_suites.txt";
}

// Every suite openssl knows by a code of ours has the IANA name that our name
// look-up turns into that very suite.
TEST(CipherSuites, CodesAndIanaNamesAgreeWithOpenSSL) {
  // Errors go to /dev/null: without a working openssl the output is empty, no line matches, and
  // the floor on matched at the end fails the test.
  const std::string out = RunCommand("openssl ciphers -stdname -V 'ALL:COMPLEMENTOFALL:@SECLEVEL=0' 2>/dev/null");
  int matched = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // "          0xC0,0x2F - TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 - ECDHE-RSA-..."
    const size_t at = line.find("0x");
    // Offsets count from the first 0x. In 0xC0,0x2F - TLS_... the comma is at 4, the second byte's
    // digits at 7, the separator at 9 and the name at 12. The digits C0 and 2F are joined below
    // and read as 0xC02F.
    if (at == std::string::npos || line.compare(at + 4, 3, ",0x") != 0 || line.compare(at + 9, 3, " - ") != 0)
      continue;
    const uint16_t code = uint16_t(std::stoi(line.substr(at + 2, 2) + line.substr(at + 7, 2), nullptr, 16));
    const std::string iana = line.substr(at + 12, line.find(' ', at + 12) - (at + 12));
    if (iana.compare(0, 4, "TLS_") != 0) continue;
    const CA suite = TCipherSuites::ToCipherAlgorithm(code);
    if (suite == CA::caNone) continue;
    // The table's own names differ from IANA's for anonymous DH and 3DES/DES.
    if (iana.find("anon") != std::string::npos || iana.find("DES") != std::string::npos) continue;
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(iana), suite) << iana;
    EXPECT_EQ(CipherSuiteCode(suite), code) << iana;
    ++matched;
  }
  // Without this floor, a changed line format would skip every line and the test would pass having
  // compared nothing.
  EXPECT_GE(matched, 20) << out;
}

TEST(CipherSuites, LookUpTable) {
  EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(0xC02F), CA::caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(0x00FF), CA::caNone);
  EXPECT_EQ(TCipherSuites::ToCipherAlgorithm(0x1303), CA::caCHACHA20_POLY1305_SHA256);
  struct NameCase {
    const char* text;
    CA suite;
  } names[] = {
      {"NONE", CA::caNone},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"ecdhe-rsa-aes_128-gcm-sha256", CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"ECDHE_RSA_AES_128_GCM_SHA256", CA::caECDHE_RSA_AES_128_GCM_SHA256},
      {"TLS_AES_256_GCM_SHA384", CA::caAES_256_GCM_SHA384},
  };
  // The names show what the look-up tolerates: either letter case, hyphens for underscores, and a
  // missing TLS_ prefix or WITH_ part.
  for (const NameCase& c : names) EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(c.text), c.suite) << c.text;
  // Tolerance ends at openssl's own spelling AES128 without a separator, at an empty name or bare
  // prefix, and at a trailing space.
  for (const char* bad : {"ECDHE-RSA-AES128-GCM-SHA256", "", "TLS_", "RSA_AES_128_CBC_SHA "})
    EXPECT_EQ(CodeOf([&] { TCipherSuites::NameToCipherAlgorithm(bad); }), TQbErrorCode::seInvalidCipherAlgorithm)
        << bad;
  // Each enum value below the count has to survive the trip to its name and back, so two suites
  // sharing a name would fail here.
  for (int i = 0; i < QbSSLCipherAlgorithmCount; ++i)
    EXPECT_EQ(TCipherSuites::NameToCipherAlgorithm(TCipherSuites::CipherAlgorithmToName(CA(i))), CA(i));

  TBytes buf(4, 0);
  // The code goes in high byte first at offset 2 and leaves the bytes before it alone. At offset
  // 3, tried next, a 4-byte buffer has room for one of the two bytes.
  TCipherSuites::CipherAlgorithmToBuf(CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, buf, 2);
  EXPECT_EQ(buf, TBytes({0, 0, 0xCC, 0xA9}));
  EXPECT_EQ(CodeOf([&] { TCipherSuites::CipherAlgorithmToBuf(CA::caNone, buf, 3); }),
            TQbErrorCode::seInvalidInputArgs);

  EXPECT_EQ(TCipherSuites::ToSignatureScheme(0x0804), uint8_t(TQbSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256));
  // Unknown values are reported in three ways here: 255 for a signature scheme, an exception for a
  // curve, and a false result for a key-exchange group.
  EXPECT_EQ(TCipherSuites::ToSignatureScheme(0x0101), 255);
  EXPECT_EQ(TCipherSuites::ToEllipticCurve(0x0017), TQbECName::secp256r1);
  EXPECT_EQ(TCipherSuites::ToEllipticCurve(29), TQbECName::x25519);
  EXPECT_EQ(CodeOf([] { TCipherSuites::ToEllipticCurve(0x0100); }), TQbErrorCode::seInvalidEllipticCurveName);
  EXPECT_EQ(TCipherSuites::OidToECName("1.2.840.10045.3.1.7"), TQbECName::secp256r1);
  EXPECT_EQ(TCipherSuites::SshIdToECName("NISTP256"), TQbECName::secp256r1);
  TQbKExNamedGroupType g;
  // ASSERT stops the test on failure, since g has no value until a look-up succeeds.
  ASSERT_TRUE(TCipherSuites::ToKExNamedGroup(0x0104, g));
  EXPECT_EQ(g, TQbKExNamedGroupType::kex_ffDHE8192);
  EXPECT_FALSE(TCipherSuites::ToKExNamedGroup(0x0A0A, g));
}

TEST(CipherSuites, DefinitionsFollowTheFamilies) {
  using PS = TQbSSLProtocol;
  const TCipherDefinition& gcm12 = SSLCipherDefinitions(CA::caECDHE_RSA_AES_256_GCM_SHA384);
  EXPECT_EQ(gcm12.CipherMode, TCipherMode::cmGCM);
  EXPECT_EQ(gcm12.KeySize, 32);
  // In TLS 1.2 GCM, 4 bytes of the nonce come from the key block and 8 travel in the record; in
  // TLS 1.3 all 12 are derived, as the AES_128_GCM_SHA256 check below expects.
  EXPECT_EQ(gcm12.IVSize, 4);
  EXPECT_EQ(gcm12.HashAlgorithm, TQbHashAlgorithm::haSHA2_384);
  EXPECT_EQ(gcm12.AllowedProtocols, TQbSSLProtocols({PS::spTls12}));
  EXPECT_EQ(gcm12.CipherClass(), TCipher_Rijndael::ClassRef());
  EXPECT_EQ(SSLCipherDefinitions(CA::caAES_128_GCM_SHA256).IVSize, 12);
  EXPECT_EQ(SSLCipherDefinitions(CA::caRSA_RC4_128_SHA).AllowedProtocols, TQbSSLProtocols({PS::spSsl3, PS::spTls1}));
  EXPECT_EQ(SSLCipherDefinitions(CA::caECDHE_ECDSA_AES_128_CBC_SHA256).AllowedProtocols,
            TQbSSLProtocols({PS::spTls1, PS::spTls11, PS::spTls12}));
  // caNone does have a definition, but its CipherClass is null and must be tested before it is
  // called.
  EXPECT_EQ(SSLCipherDefinitions(CA::caNone).CipherClass, nullptr);
  EXPECT_EQ(CodeOf([] { SSLCipherDefinitions(CA(47)); }), TQbErrorCode::seInvalidCipherAlgorithm);
}

TEST(CipherSuites, CollectionTextFormAndItems) {
  TQbSSLCipherSuites suites(nullptr);
  suites.AddSuite(CA::caAES_128_GCM_SHA256);
  suites.AddSuite(CA::caECDHE_RSA_AES_128_GCM_SHA256);
  EXPECT_EQ(suites.GetCipherSuites(), TQbSSLCipherAlgorithmArray({CA::caAES_128_GCM_SHA256,
                                                                  CA::caECDHE_RSA_AES_128_GCM_SHA256}));
  suites.SetCipherSuites(0, CA::caRSA_AES_128_CBC_SHA);
  EXPECT_EQ(suites.CipherSuites(0), CA::caRSA_AES_128_CBC_SHA);
  EXPECT_NE(suites.GetAsString().find("RSA_AES_128_CBC_SHA"), std::string::npos) << suites.GetAsString();
  TQbSSLCipherSuites copy(nullptr);
  copy.Assign(suites);
  EXPECT_EQ(copy.GetCipherSuites(), suites.GetCipherSuites());
  TQbSSLCipherSuiteItem item;
  // Unlike NameToCipherAlgorithm, the item accepts surrounding spaces. It reads back in upper case
  // without the TLS_ prefix.
  item.SetAsString("  tls_aes_256_gcm_sha384 ");
  EXPECT_EQ(item.CipherAlgorithm, CA::caAES_256_GCM_SHA384);
  EXPECT_EQ(item.GetAsString(), "AES_256_GCM_SHA384");
}

// Known answers computed with Python's hashlib (MD5 and SHA-1 of the input,
// and the SSL 3.0 MAC H(key + pad2 + H(data + key + pad1)) with key 00..2F).
TEST(MD5SHA1CSP, TlsAndSsl3Digests) {
  TMD5SHA1CryptoServiceProvider csp;
  // 16 bytes of MD5 followed by 20 of SHA-1.
  EXPECT_EQ(csp.GetHashSize(), 36);
  EXPECT_EQ(Hex(csp.ComputeHash(TBytes{})),
            "d41d8cd98f00b204e9800998ecf8427eda39a3ee5e6b4b0d3255bfef95601890afd80709");
  csp.IsTLS = false;
  TBytes key(48);
  for (int i = 0; i < 48; ++i) key[size_t(i)] = uint8_t(i);
  // With IsTLS off the digest is keyed, so the key has to be set before ComputeHash. The object is
  // reused, so the first digest must leave no state behind.
  csp.SetMasterKey(key);
  const std::string text = "handshake";
  EXPECT_EQ(Hex(csp.ComputeHash(TBytes(text.begin(), text.end()))),
            "3ab831cedd956ff934615ef7a2cf8fb7ba59d12d48d451795f77f0a8f10f50934bcd44a8");
}

}  // namespace
}  // namespace ombrix
