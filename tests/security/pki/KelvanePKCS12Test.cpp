// PKCS#12 files made by openssl pkcs12 -export (OpenSSL 3 defaults, -legacy,
// -nomac, no encryption, no names) import with the keys and certificates
// that openssl itself reads from them; a wrong password is refused; the
// client's key goes to its own certificate only; storages name the items
// after the friendly names; and the password record of auto-login wallets.
#include <gtest/gtest.h>

#include <strings.h>

#include <cstring>
#include <functional>
#include <memory>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvanePKCS12.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/WalletFiles.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::ReadFileBytes;
using test::Shell;
using test::TempDir;
using test::WriteFileBytes;

// A CA, a client certificate it signed with the client's key, and an
// unrelated self-signed certificate, made once for the whole suite.
class PKCS12Files : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TempDir>("ombrix_p12");
    const std::string d = Dir->Path();
    const std::string ec = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ";
    Made = Shell(ec + d + "/ca.key") && Shell(ec + d + "/client.key") &&
           Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + d + "/other.key") &&
           Shell("openssl req -x509 -new -key " + d + "/ca.key -subj /CN=P12-CA -days 2 -out " + d + "/ca.pem") &&
           Shell("openssl req -new -key " + d + "/client.key -subj /CN=p12-client -out " + d + "/client.csr") &&
           Shell("openssl x509 -req -in " + d + "/client.csr -CA " + d + "/ca.pem -CAkey " + d +
                 "/ca.key -CAcreateserial -days 2 -out " + d + "/client.pem") &&
           Shell("openssl req -x509 -new -key " + d + "/other.key -subj /CN=other -days 2 -out " + d + "/other.pem");
  }
  static void TearDownTestSuite() { Dir.reset(); }

  // openssl pkcs12 -export with the options; the file's path.
  static std::string Export(const std::string& name, const std::string& options, const std::string& password) {
    const std::string path = *Dir / (name + ".p12");
    const bool ok = Shell("openssl pkcs12 -export " + options + " -passout pass:" + password + " -out " + path);
    return ok ? path : std::string();
  }

  static std::string P(const std::string& name) { return *Dir / name; }

  static std::unique_ptr<TempDir> Dir;
  static bool Made;
};
std::unique_ptr<TempDir> PKCS12Files::Dir;
bool PKCS12Files::Made = false;

// Rebuilds PFX files around CMS messages that openssl cms makes: "split"
// writes the authenticated safe of a PFX without MAC and its safes' plain
// contents; "pfx" makes a PFX whose authenticated safe is a given
// ContentInfo (signed data); "pfxdata" makes one whose safes are the given
// ContentInfos ("safe:FILE" wraps plain SafeContents as data).
constexpr const char* kPfxTool = R"PY(
import sys
def rd(b, i):
    l = b[i + 1]; j = i + 2
    if l & 0x80:
        n = l & 0x7f; l = int.from_bytes(b[j:j + n], 'big'); j += n
    return j, j + l
def enc(tag, c):
    n = len(c)
    h = bytes([n]) if n < 0x80 else (lambda lb: bytes([0x80 | len(lb)]) + lb)(n.to_bytes((n.bit_length() + 7) // 8, 'big'))
    return bytes([tag]) + h + c
DATA = bytes.fromhex('06092a864886f70d010701')
def data_ci(c): return enc(0x30, DATA + enc(0xa0, enc(0x04, c)))
def pfx(ci): return enc(0x30, bytes.fromhex('020103') + ci)
mode = sys.argv[1]
if mode == 'split':
    b = open(sys.argv[2], 'rb').read(); out = sys.argv[3]
    s, e = rd(b, 0); s, e = rd(b, s)  # the PFX, its version
    s, e = rd(b, e)                    # authSafe ContentInfo
    s, e = rd(b, s); s, e = rd(b, e); s, e = rd(b, s)  # OID, [0], OCTET STRING
    auth = b[s:e]; open(out + '/authsafe.der', 'wb').write(auth)
    s, end = rd(auth, 0); k = 0
    while s < end:
        cs, ce = rd(auth, s)
        os_, oe = rd(auth, cs); ws, we = rd(auth, oe); xs, xe = rd(auth, ws)
        open(out + '/safe%d.der' % k, 'wb').write(auth[xs:xe]); k += 1; s = ce
elif mode == 'pfx':
    open(sys.argv[3], 'wb').write(pfx(open(sys.argv[2], 'rb').read()))
else:
    cis = b''
    for a in sys.argv[3:]:
        cis += data_ci(open(a[5:], 'rb').read()) if a.startswith('safe:') else open(a, 'rb').read()
    open(sys.argv[2], 'wb').write(pfx(data_ci(enc(0x30, cis))))
)PY";

std::string Joined(const TStringList& list) {
  std::string text;
  for (int32_t i = 0; i < list.Count(); ++i) text += (i ? "," : "") + std::string(list.Strings(i));
  return text;
}

TEST_F(PKCS12Files, OpenSslExportsImportAsOpenSslReadsThem) {
  ASSERT_TRUE(Made);
  const std::string bundle = "-inkey " + P("client.key") + " -in " + P("client.pem") + " -certfile " + P("ca.pem");
  const struct {
    const char* Name;
    std::string Options;
    const char* ReadOptions;  // for openssl pkcs12 reading the file back
    bool Mac;
    bool Named;
  } cases[] = {
      {"openssl3_defaults", bundle + " -name client", "", true, true},
      {"legacy", bundle + " -name client -legacy", "-legacy", true, true},
      {"no_mac", bundle + " -name client -nomac", "", false, true},
      {"no_encryption", bundle + " -name client -keypbe NONE -certpbe NONE", "", true, true},
      {"sha512_mac_3des_unnamed", bundle + " -macalg sha512 -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES", "", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = Export(c.Name, c.Options, "p12-secret");
    ASSERT_FALSE(file.empty());
    // What openssl reads from the file: the client's certificate, the CA and the key.
    const std::string read = std::string("openssl pkcs12 ") + c.ReadOptions + " -in " + file + " -passin pass:p12-secret";
    const std::string out = Dir->Path() + "/" + c.Name;
    ASSERT_TRUE(Shell(read + " -nokeys -clcerts -out " + out + ".client.pem"));
    ASSERT_TRUE(Shell(read + " -nokeys -cacerts -out " + out + ".ca.pem"));
    ASSERT_TRUE(Shell(read + " -nocerts -nodes -out " + out + ".key.pem"));
    TQbCertificate clientOracle, caOracle;
    clientOracle.ImportFrom(AnsiString(out + ".client.pem"));
    caOracle.ImportFrom(AnsiString(out + ".ca.pem"));
    TQbKey keyOracle;
    keyOracle.ImportFrom(AnsiString(out + ".key.pem"));

    TQbPKCS12Processor p;
    p.ImportFrom(AnsiString(file), "p12-secret");
    ASSERT_EQ(p.Keys().size(), 1u);
    ASSERT_EQ(p.Certificates().size(), 2u);
    auto* key = static_cast<TQbKey*>(p.Keys()[0]->Item.get());
    EXPECT_TRUE(key->GetIsPrivate());
    EXPECT_TRUE(key->Equals(&keyOracle));
    auto* client = static_cast<TQbCertificate*>(p.Certificates()[0]->Item.get());
    auto* ca = static_cast<TQbCertificate*>(p.Certificates()[1]->Item.get());
    EXPECT_EQ(client->GetRawData(), clientOracle.GetRawData());
    EXPECT_EQ(ca->GetRawData(), caOracle.GetRawData());
    // The key goes to the client's certificate, never to the CA's.
    EXPECT_TRUE(client->GetKey()->GetIsPrivate());
    EXPECT_TRUE(client->GetKey()->Equals(&keyOracle));
    EXPECT_FALSE(ca->GetKey()->GetIsPrivate());
    EXPECT_EQ(p.Keys()[0]->FriendlyName, c.Named ? "client" : "");
    EXPECT_EQ(p.Certificates()[0]->FriendlyName, c.Named ? "client" : "");
    EXPECT_EQ(p.Certificates()[1]->FriendlyName, "");
    EXPECT_FALSE(p.Keys()[0]->LocalKeyId.empty());
    EXPECT_EQ(p.Keys()[0]->LocalKeyId, p.Certificates()[0]->LocalKeyId);

    // A wrong password: the MAC refuses it; without one, the encrypted parts do.
    const TQbErrorCode wrong = CodeOf([&] { p.ImportFrom(AnsiString(file), "p12-Secret"); });
    if (c.Mac)
      EXPECT_EQ(wrong, TQbErrorCode::sePKCS12DataBroken);
    else
      EXPECT_NE(wrong, TQbErrorCode::seSuccess);
  }
}

TEST_F(PKCS12Files, DamagedFilesAreRefused) {
  ASSERT_TRUE(Made);
  const std::string file = Export("damaged", "-inkey " + P("client.key") + " -in " + P("client.pem"), "pw");
  ASSERT_FALSE(file.empty());
  const TBytes good = ReadFileBytes(file);
  // No single-byte change and no cut goes through: the structure, the MAC
  // parameters or the MAC refuse it.
  for (size_t i = 0; i < good.size(); i += 3) {
    TBytes bad = good;
    bad[i] ^= 0x5A;
    TBytesStream stream(bad);
    TQbPKCS12Processor p;
    EXPECT_THROW(p.ImportFrom(stream, "pw"), Exception) << i;
  }
  for (size_t n : {size_t(0), size_t(1), size_t(20), good.size() / 2, good.size() - 1}) {
    TBytesStream stream(TBytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(n)));
    TQbPKCS12Processor p;
    EXPECT_ANY_THROW(p.ImportFrom(stream, "pw")) << n;
  }
  // A stream read to its end is imported from its start.
  TBytesStream stream(good);
  stream.SetPosition(static_cast<int64_t>(good.size()));
  TQbPKCS12Processor p;
  p.ImportFrom(stream, "pw");
  EXPECT_EQ(p.Certificates().size(), 1u);
}

TEST_F(PKCS12Files, StorageNamesItemsAfterFriendlyNames) {
  ASSERT_TRUE(Made);
  const std::string bundle = Export("named", "-inkey " + P("client.key") + " -in " + P("client.pem") +
                                                 " -certfile " + P("ca.pem") + " -name client", "pw");
  const std::string other = Export("other", "-nokeys -in " + P("other.pem") + " -name client", "pw");
  ASSERT_FALSE(bundle.empty());
  ASSERT_FALSE(other.empty());
  TQbMemoryStorage storage;
  storage.ImportFromPKCS12(AnsiString(bundle), "pw");
  // Again: equal items are not added twice.
  storage.ImportFromPKCS12(AnsiString(bundle), "pw");
  // A friendly name already taken becomes the default name with a number.
  storage.ImportFromPKCS12(AnsiString(other), "pw");
  TStringList keys, certificates;
  storage.GetKeys()->GetItemNames(keys);
  storage.GetCertificates()->GetItemNames(certificates);
  EXPECT_EQ(Joined(keys), "client");
  EXPECT_EQ(Joined(certificates), "client,crt0,crt1");
  auto* client = static_cast<TQbCertificate*>(storage.GetCertificates()->FindItem("client"));
  ASSERT_NE(client, nullptr);
  EXPECT_TRUE(client->GetKey()->GetIsPrivate());
  EXPECT_EQ(static_cast<TQbCertificate*>(storage.GetCertificates()->FindItem("crt1"))->GetSubject(), "other");

  const struct {
    const char* Friendly;
    const char* Expected;
  } names[] = {{"", "crt0"}, {"  ", "crt0"}, {" web ", "web"}, {"client", "crt2"}, {"CLIENT", "crt2"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.Friendly);
    const AnsiString taken[] = {"client", "crt1"};
    EXPECT_EQ(TQbStorage::PKCS12ItemName(n.Friendly, "crt",
                                         [&](const AnsiString& candidate) {
                                           for (const AnsiString& t : taken)
                                             if (strcasecmp(t.c_str(), candidate.c_str()) == 0) return true;
                                           return false;
                                         }),
              n.Expected);
  }
}

// Safes that only CMS protects: an authenticated safe signed by the CA, and a
// safe enveloped for the other certificate's key.
TEST_F(PKCS12Files, SignedAndEnvelopedSafes) {
  ASSERT_TRUE(Made);
  const std::string file = Export("plain", "-inkey " + P("client.key") + " -in " + P("client.pem") +
                                               " -nomac -keypbe NONE -certpbe NONE", "pw");
  ASSERT_FALSE(file.empty());
  test::WriteFileBytes(P("pfx.py"), TBytes(kPfxTool, kPfxTool + std::strlen(kPfxTool)));
  const std::string tool = "python3 " + P("pfx.py");
  ASSERT_TRUE(Shell(tool + " split " + file + " " + Dir->Path()));
  ASSERT_TRUE(Shell("openssl cms -sign -nodetach -binary -outform DER -in " + P("authsafe.der") + " -signer " +
                    P("ca.pem") + " -inkey " + P("ca.key") + " -out " + P("signed.ci")));
  ASSERT_TRUE(Shell(tool + " pfx " + P("signed.ci") + " " + P("signed.p12")));
  ASSERT_TRUE(Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + P("safe0.der") + " -out " +
                    P("enveloped.ci") + " " + P("other.pem")));
  ASSERT_TRUE(Shell(tool + " pfxdata " + P("enveloped.p12") + " " + P("enveloped.ci") + " safe:" + P("safe1.der")));

  TQbCertificate ca, other, client;
  ca.ImportFrom(AnsiString(P("ca.pem")));
  other.ImportFrom(AnsiString(P("other.pem")));
  TQbKey otherKey;
  otherKey.ImportFrom(AnsiString(P("other.key")));
  other.GetKey()->Assign(otherKey);
  client.ImportFrom(AnsiString(P("client.pem")));
  const struct {
    const char* Name;
    const char* File;
    TQbCertificate* Sign;
    TQbCertificate* Enc;
    TQbErrorCode Code;
  } cases[] = {
      {"signed", "signed.p12", &ca, nullptr, TQbErrorCode::seSuccess},
      {"signed, no certificate", "signed.p12", nullptr, nullptr, TQbErrorCode::seCertificateSignNotSet},
      {"signed, another signer", "signed.p12", &other, nullptr, TQbErrorCode::seSignatureNotFound},
      {"enveloped", "enveloped.p12", nullptr, &other, TQbErrorCode::seSuccess},
      {"enveloped, no certificate", "enveloped.p12", nullptr, nullptr, TQbErrorCode::seCertificateEncNotSet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbPKCS12Processor p;
    p.CertificateSign = c.Sign;
    p.CertificateEnc = c.Enc;
    const TQbErrorCode code = CodeOf([&] { p.ImportFrom(AnsiString(P(c.File)), "pw"); });
    if (c.Code != TQbErrorCode::seSuccess) {
      EXPECT_EQ(code, c.Code) << static_cast<int>(code);
      continue;
    }
    ASSERT_EQ(code, TQbErrorCode::seSuccess);
    ASSERT_EQ(p.Keys().size(), 1u);
    ASSERT_EQ(p.Certificates().size(), 1u);
    auto* certificate = static_cast<TQbCertificate*>(p.Certificates()[0]->Item.get());
    EXPECT_EQ(certificate->GetRawData(), client.GetRawData());
    EXPECT_TRUE(certificate->GetKey()->GetIsPrivate());
  }
}

TEST_F(PKCS12Files, WalletPasswordRecords) {
  ASSERT_TRUE(Made);
  TempDir dir("ombrix_sso");
  const std::string pass16 = "Wallet#Pass-2026";
  const TBytes tail = {0x30};
  const auto plain = [](const std::string& s) { return TBytes(s.begin(), s.end()); };
  TBytes padded3 = test::DesPadded("twenty-one-char-pass");  // 20 + 4 x 0x04
  padded3[21] = 3;
  padded3[22] = 3;
  padded3[23] = 2;
  TBytes zeroEnd = plain("twenty-four-byte-pass-xx");
  zeroEnd[23] = 0;
  TBytes nineEnd = zeroEnd;
  nineEnd[23] = 9;
  TBytes aesZeros = plain("abc");
  aesZeros.resize(16, 0);
  const struct {
    const char* Name;
    TBytes Record;
    bool Data;        // bytes follow the record
    const char* Password;  // nullptr: sePKCS12DataBroken
    size_t PasswordSize;
  } cases[] = {
      {"AES", test::SsoAesRecord(dir, plain(pass16)), true, "Wallet#Pass-2026", 16},
      {"AES, version 7", test::SsoAesRecord(dir, plain(pass16), '7'), true, "Wallet#Pass-2026", 16},
      {"AES, trailing zeros kept", test::SsoAesRecord(dir, aesZeros), true, "abc", 16},
      {"AES, nothing after the record", test::SsoAesRecord(dir, plain(pass16)), false, nullptr, 0},
      {"AES, version 8", test::SsoAesRecord(dir, plain(pass16), '8'), true, nullptr, 0},
      {"DES", test::SsoDesRecord(dir, test::DesPadded("des-wallet-pass1")), true, "des-wallet-pass1", 16},
      {"DES, 22 bytes", test::SsoDesRecord(dir, test::DesPadded("twenty-two-byte-passwd")), true,
       "twenty-two-byte-passwd", 22},
      {"DES, ends in 0x00", test::SsoDesRecord(dir, zeroEnd), true, "twenty-four-byte-pass-x", 24},
      {"DES, ends in 0x09", test::SsoDesRecord(dir, nineEnd), true, nullptr, 0},
      {"DES, ends in 03 03 02", test::SsoDesRecord(dir, padded3), true, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_FALSE(c.Record.empty());
    TBytes file = c.Record;
    if (c.Data) file.insert(file.end(), tail.begin(), tail.end());
    TBytesStream stream(file);
    if (!c.Password) {
      EXPECT_EQ(CodeOf([&] { TQbPKCS12Processor::ImportPasswordFromSSO(stream); }),
                TQbErrorCode::sePKCS12DataBroken);
      continue;
    }
    const AnsiString password = TQbPKCS12Processor::ImportPasswordFromSSO(stream);
    ASSERT_EQ(password.size(), c.PasswordSize);
    EXPECT_EQ(std::string(password.c_str()), c.Password);
    EXPECT_EQ(stream.GetPosition(), static_cast<int64_t>(c.Record.size()));
  }
  // Damaged records: a wrong signature, a fixed byte, an unknown variant, a
  // DES record whose text is not hexadecimal.
  TBytes base = test::SsoDesRecord(dir, test::DesPadded("des-wallet-pass1"));
  ASSERT_EQ(base.size(), 77u);
  for (size_t at : {size_t(0), size_t(2), size_t(7), size_t(11), size_t(12), size_t(20), size_t(60)}) {
    TBytes bad = base;
    bad[at] = at >= 13 ? 'z' : static_cast<uint8_t>(bad[at] ^ 0x40);
    bad.push_back(0x30);
    TBytesStream stream(bad);
    EXPECT_EQ(CodeOf([&] { TQbPKCS12Processor::ImportPasswordFromSSO(stream); }), TQbErrorCode::sePKCS12DataBroken)
        << at;
  }

  // A wallet: the record, then a PKCS#12 file under that password.
  const std::string p12 = Export("wallet", "-inkey " + P("client.key") + " -in " + P("client.pem") + " -certfile " +
                                               P("ca.pem") + " -name client", pass16);
  ASSERT_FALSE(p12.empty());
  TBytes wallet = test::SsoAesRecord(dir, plain(pass16));
  const TBytes body = ReadFileBytes(p12);
  wallet.insert(wallet.end(), body.begin(), body.end());
  TBytesStream stream(wallet);
  const AnsiString password = TQbPKCS12Processor::ImportPasswordFromSSO(stream);
  TQbMemoryStorage storage;
  storage.ImportFromPKCS12(stream, password);
  EXPECT_EQ(storage.GetCertificates()->GetCount(), 2);
  EXPECT_EQ(storage.GetKeys()->GetCount(), 1);
}

}  // namespace
}  // namespace ombrix
