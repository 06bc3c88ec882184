// Auto-login wallets: the wallet storage finds its file from a folder or a
// file path, loads the AES and the DES variant on first access and never
// writes the file; the driver's TLS handler takes its CA and the client's
// certificate from a wallet and logs in to the harness's TLS MariaDB.
#include <gtest/gtest.h>

#include <memory>

#include "common/OracleShell.h"
#include "integration/TestPeers.h"
#include "mysql/client/MySqlSession.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"
#include "odbc/transport/ODBC_SsoStorage.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/WalletFiles.h"

namespace ombrix::test {
namespace {

// Reads wallets through the storage class and through the TLS handler and compares what they yield
// with the files they were made from. The suite's fixture builds three wallets once in a shared
// temporary folder and records success in a flag, which the tests check before they open a wallet.
// The storage tests drive one object through path setting, first access and failure, while the TLS
// test hands only a wallet path to a session. The path test works on strings alone and needs no
// fixture.
constexpr const char* kAesPassword = "Wallet#Pass-2026";
// Each password is used twice, in the record and for openssl's PKCS#12 file, and the two uses must
// agree. It also goes unquoted into a command line, so it must not hold blanks or shell
// metacharacters.
constexpr const char* kDesPassword = "des-wallet-pass1";

// Wallets over the harness's test certificates, made once: "aes/cwallet.sso"
// and "des/ewallet.sso" with the client's key, its certificate and the test
// CA; "other/cwallet.sso" with an unrelated CA only.
class LiveWallets : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = std::make_unique<TempDir>("ombrix_wallet");
    CA = PeerValue("OMBRIX_MYSQL_SSL_CA");
    const std::string cert = PeerValue("OMBRIX_MYSQL_SSL_CERT"), key = PeerValue("OMBRIX_MYSQL_SSL_KEY");
    const std::string other = PeerValue("OMBRIX_MYSQL_SSL_OTHER_CA");
    // Leaves Made false when a certificate path is missing, so the tests stop at their first
    // assertion.
    if (CA.empty() || cert.empty() || key.empty() || other.empty()) return;
    // Only the client's certificate gets a friendly name. The CA added by -certfile has none,
    // which is why the tests look it up as "crt0".
    const std::string client = "-inkey " + key + " -in " + cert + " -certfile " + CA + " -name 'ombrix client'";
    // The && chain stops at the first failure, so Made is true only when all three wallets exist.
    Made = Make("aes", "cwallet.sso", client, kAesPassword, test::SsoAesRecord(*Dir, Bytes(kAesPassword))) &&
           Make("des", "ewallet.sso", client, kDesPassword,
                test::SsoDesRecord(*Dir, test::DesPadded(kDesPassword))) &&
           Make("other", "cwallet.sso", "-nokeys -in " + other, kAesPassword,
                test::SsoAesRecord(*Dir, Bytes(kAesPassword)));
  }
  static void TearDownTestSuite() { Dir.reset(); }

  static TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

  // The record, then openssl's PKCS#12 file under the record's password.
  static bool Make(const std::string& folder, const std::string& name, const std::string& options,
                   const std::string& password, TBytes record) {
    const std::string p12 = *Dir / (folder + ".p12");
    if (record.empty() || !Shell("openssl pkcs12 -export " + options + " -passout pass:" + password + " -out " + p12))
      return false;
    const TBytes body = ReadFileBytes(p12);
    record.insert(record.end(), body.begin(), body.end());
    std::filesystem::create_directory(*Dir / folder);
    // The / binds before the +, so this gives the folder's path followed by "/" and the file name.
    WriteFileBytes(*Dir / folder + "/" + name, record);
    return true;
  }

  static std::unique_ptr<TempDir> Dir;
  static std::string CA;
  static bool Made;
};
std::unique_ptr<TempDir> LiveWallets::Dir;
std::string LiveWallets::CA;
bool LiveWallets::Made = false;

// The cases expect the text after the last slash to be a file name only if it holds a dot.
// "/etc/wallets.d/db" has its dot in an earlier folder, so the whole text is the path and the
// default file name stays.
TEST(LiveWalletStorage, WalletPathNamesAFolderOrAFile) {
  const struct {
    const char* Text;
    const char* Path;
    const char* FileName;
  } cases[] = {
      {"/etc/wallets/", "/etc/wallets/", "cwallet.sso"},
      {"/etc/wallets/client.p12", "/etc/wallets/", "client.p12"},
      {"/etc/wallets/db", "/etc/wallets/db", "cwallet.sso"},
      {"/etc/wallets.d/db", "/etc/wallets.d/db", "cwallet.sso"},
      {"ewallet.sso", "", "ewallet.sso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    TODBCSsoFileStorage storage;
    storage.SetFullWalletPath(c.Text);
    EXPECT_EQ(storage.GetPath(), c.Path);
    EXPECT_EQ(storage.GetFileName(), c.FileName);
  }
  TODBCSsoFileStorage storage;
  EXPECT_EQ(storage.GetPath(), ".");
  EXPECT_EQ(storage.GetFileName(), "cwallet.sso");
  storage.SetPath(" ./wallets ");
  EXPECT_EQ(storage.GetPath(), "./wallets");
  // A relative path is resolved against this directory when the file name is built. The "./" is
  // kept as written, and a slash is added only if the base lacks one.
  const AnsiString base = KelvaneBaseDirectory();
  ASSERT_FALSE(base.empty());
  EXPECT_EQ(storage.WalletFileName(), base + (base.back() == '/' ? "" : "/") + "./wallets/cwallet.sso");
  storage.SetPath("/abs/w");
  EXPECT_EQ(storage.WalletFileName(), "/abs/w/cwallet.sso");
}

TEST_F(LiveWallets, LoadOnFirstAccessAndNeverWrite) {
  ASSERT_TRUE(Made) << "the harness's MariaDB runs without its test certificates";
  for (const char* path : {"aes/", "des/ewallet.sso"}) {
    SCOPED_TRACE(path);
    // "aes/" names a folder and gets the default file name added; "des/ewallet.sso" is already
    // complete.
    const std::string file = *Dir / (std::string(path) + (path[0] == 'a' ? "cwallet.sso" : ""));
    const TBytes before = ReadFileBytes(file);
    {
      // The inner scope destroys the storage before the file is compared, so a write from its
      // destructor would show too.
      TODBCSsoFileStorage storage;
      storage.SetFullWalletPath(*Dir / path);
      EXPECT_FALSE(storage.Loaded());
      TQbCertificateList* certificates = storage.GetCertificates();
      EXPECT_TRUE(storage.Loaded());
      ASSERT_EQ(certificates->GetCount(), 2);
      ASSERT_EQ(storage.GetKeys()->GetCount(), 1);
      auto* client = static_cast<TQbCertificate*>(certificates->FindItem("ombrix client"));
      ASSERT_NE(client, nullptr);
      EXPECT_TRUE(client->GetKey()->GetIsPrivate());
      auto* ca = static_cast<TQbCertificate*>(certificates->FindItem("crt0"));
      ASSERT_NE(ca, nullptr);
      EXPECT_FALSE(ca->GetKey()->GetIsPrivate());
      // A fresh import of the CA file gives the reference bytes for the wallet's copy.
      TQbCertificate fromFile;
      fromFile.ImportFrom(AnsiString(CA));
      EXPECT_EQ(ca->GetRawData(), fromFile.GetRawData());
      // Added and renamed items stay in memory.
      auto* added = new TQbCertificate();
      added->ImportFrom(AnsiString(CA));
      added->SetItemName("added");
      certificates->Add(added, true);
      certificates->RenameItem(client, "renamed");
      // Another place forgets the wallet read; the next access reads the new one.
      storage.SetFullWalletPath(*Dir / "other/");
      EXPECT_EQ(storage.GetCertificates()->GetCount(), 1);
      EXPECT_EQ(storage.GetKeys()->GetCount(), 0);
    }
    EXPECT_EQ(ReadFileBytes(file), before);
  }
}

// Every case damages one byte at a fixed offset. The AES record takes 45 bytes, so 45 + 6 is byte
// 6 of the PKCS#12 data: after a four-byte sequence header and the two bytes 02 01 comes the
// version, 3, which becomes 2.
TEST_F(LiveWallets, BrokenOrMissingWalletsFailAtFirstAccess) {
  ASSERT_TRUE(Made) << "the harness's MariaDB runs without its test certificates";
  TBytes wallet = ReadFileBytes(*Dir / "aes/cwallet.sso");
  const struct {
    const char* Name;
    size_t At;  // the byte changed
    TQbErrorCode Code;
  } cases[] = {
      {"signature", 1, TQbErrorCode::sePKCS12DataBroken},
      {"variant", 11, TQbErrorCode::sePKCS12DataBroken},
      {"password block (wrong password)", 40, TQbErrorCode::sePKCS12DataBroken},
      {"PKCS#12 version", 45 + 6, TQbErrorCode::seWrongPKCS12Context},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes bad = wallet;
    // Flipping a bit changes the byte whatever it held and keeps the file's length.
    bad[c.At] ^= 0x01;
    WriteFileBytes(*Dir / "broken.sso", bad);
    TODBCSsoFileStorage storage;
    storage.SetFullWalletPath(*Dir / "broken.sso");
    try {
      storage.GetCertificates();
      ADD_FAILURE() << "loaded";
    } catch (const EQbError& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << e.what();
    }
    EXPECT_FALSE(storage.Loaded());
  }
  TODBCSsoFileStorage missing;
  missing.SetFullWalletPath(*Dir / "nowhere/");
  // Setting a path to a folder that does not exist is accepted; the error comes with the first
  // access.
  EXPECT_THROW(missing.GetCertificates(), Exception);
}

// A login through the driver's TLS handler with only a wallet: its CA
// anchors the server's chain and its certificate is the client's.
TEST_F(LiveWallets, TlsHandlerTakesCAAndClientCertificateFromAWallet) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  ASSERT_TRUE(Made) << "the harness's MariaDB runs without its test certificates";
  const std::string x509User = PeerValue("OMBRIX_MYSQL_X509_USER");
  const std::string x509Password = PeerValue("OMBRIX_MYSQL_X509_PASSWORD");
  const struct {
    const char* Wallet;
    bool Connects;
  } cases[] = {{"aes/", true}, {"des/ewallet.sso", true}, {"other/", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Wallet);
    TMySqlSession s;
    TSSLOptions ssl;
    ssl.Enabled = true;
    ssl.WalletPath = Utf8ToWide(*Dir / c.Wallet);
    // The session is given the address, so the options must stay alive while it uses them.
    s.SSLOptions = &ssl;
    s.TransportHooks.CreateSSLIOHandler = [] { return std::make_unique<TODBCSSLIOHandler>(); };
    std::string error;
    try {
      s.Connect(db.Host, x509User, x509Password, db.Database, db.Port, 0);
    } catch (const Exception& e) {
      // The text stays empty when Connect succeeds, so one string tells both outcomes apart.
      error = e.what();
    }
    if (c.Connects) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(s.HostInfo, db.Host + " via SSL");
    } else {
      // The server's chain is refused before any login is sent.
      EXPECT_NE(error, "");
      // "Access denied" is the server's answer to a failed login, so its absence shows that the
      // refusal came earlier.
      EXPECT_EQ(error.find("Access denied"), std::string::npos) << error;
    }
    s.Close();
  }
}

}  // namespace
}  // namespace ombrix::test
