// One-time passwords against RFC 6238 appendix B and python's hmac; SSH user
// items: records of versions 1 to 4 written by a python script (some
// encrypted by `openssl enc`) read through a directory storage, written
// back and read again, and the login checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "common/OracleShell.h"
#include "common/SourceDir.h"
#include "runtime/NXConvert.h"
#include "security/crypto/TestUtil.h"  // CodeOf
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneUsers.h"

namespace ombrix::test {
namespace {

using H = TQbHashAlgorithm;
using P = TQbSSHChannelPermission;
using UA = TQbUserAuthentication;

// ---------------------------------------------------------------- one-time passwords

AnsiString Base32Of(const std::string& key) { return TBase32::Encode(TBytes(key.begin(), key.end())); }

TEST(TOTPToken, RFC6238AppendixB) {
  const std::string k20 = "12345678901234567890";
  const std::string k32 = k20 + "123456789012";
  const std::string k64 = k20 + k20 + k20 + "1234";
  struct TRow {
    int64_t Time;
    int32_t Sha1, Sha256, Sha512;
  };
  const TRow rows[] = {{59, 94287082, 46119246, 90693936},
                       {1111111109, 7081804, 68084774, 25091201},
                       {1111111111, 14050471, 67062674, 99943326},
                       {1234567890, 89005924, 91819424, 93441116},
                       {2000000000, 69279037, 90698825, 38618901},
                       {20000000000, 65353130, 77737706, 47863826}};
  for (const TRow& r : rows) {
    EXPECT_EQ(TTOTPToken::GenerateAt(Base32Of(k20), 30, 8, H::haSHA1, r.Time), r.Sha1) << r.Time;
    EXPECT_EQ(TTOTPToken::GenerateAt(Base32Of(k32), 30, 8, H::haSHA2_256, r.Time), r.Sha256) << r.Time;
    EXPECT_EQ(TTOTPToken::GenerateAt(Base32Of(k64), 30, 8, H::haSHA2_512, r.Time), r.Sha512) << r.Time;
  }
}

TEST(TOTPToken, AgreesWithPythonHmac) {
  struct TRow {
    const char* Secret;
    int32_t Period, Digits;
    H Hash;
    const char* Name;
    int64_t Time;
  };
  const TRow rows[] = {{"JBSWY3DPEHPK3PXP", 30, 6, H::haSHA1, "sha1", 1765770000},
                       {"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 60, 7, H::haSHA2_256, "sha256", 1700000123},
                       {"MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43UOV3HO6DZPI", 1, 9, H::haSHA2_512, "sha512", 4102444800},
                       {"AAAAAAAAAAAAAAAA", 45, 1, H::haSHA1, "sha1", 0},
                       {"ORSXG5A", 86400, 8, H::haSHA2_256, "sha256", 1234}};
  std::string input;
  for (const TRow& r : rows)
    input += std::string(r.Secret) + " " + std::to_string(r.Period) + " " + std::to_string(r.Digits) + " " + r.Name +
             " " + std::to_string(r.Time) + "\n";
  bool ok = false;
  const std::string out =
      ShellOutput("printf '" + input + "' | python3 '" + SourceDir() + "/tests/security/pki/data/totp.py'", &ok);
  ASSERT_TRUE(ok) << out;
  std::istringstream lines(out);
  for (const TRow& r : rows) {
    int32_t expected = -1;
    lines >> expected;
    EXPECT_EQ(TTOTPToken::GenerateAt(r.Secret, r.Period, r.Digits, r.Hash, r.Time), expected) << r.Secret;
  }
  // The clock is read in UTC: now lies between two readings of the time.
  const int64_t before = GetUnixGMTTime();
  const int32_t now = TTOTPToken::Generate(rows[0].Secret, 30, 6, H::haSHA1);
  const int64_t after = GetUnixGMTTime();
  EXPECT_TRUE(now == TTOTPToken::GenerateAt(rows[0].Secret, 30, 6, H::haSHA1, before) ||
              now == TTOTPToken::GenerateAt(rows[0].Secret, 30, 6, H::haSHA1, after));
}

TEST(TOTPToken, RefusedArguments) {
  const AnsiString secret = "JBSWY3DPEHPK3PXP";
  EXPECT_EQ(TTOTPToken::GenerateAt(secret, 30, 0, H::haSHA1, 59), 0);
  struct TRow {
    int32_t Period, Digits;
    H Hash;
    TQbErrorCode Code;
  };
  const TRow rows[] = {{30, 10, H::haSHA1, TQbErrorCode::seInvalidInputArgs},
                       {30, -1, H::haSHA1, TQbErrorCode::seInvalidInputArgs},
                       {0, 6, H::haSHA1, TQbErrorCode::seInvalidInputArgs},
                       {-30, 6, H::haSHA1, TQbErrorCode::seInvalidInputArgs},
                       // 16-byte digests: the truncation would read past them
                       {30, 6, H::haMD5, TQbErrorCode::seInvalidInputArgs},
                       {30, 6, H::haMD4, TQbErrorCode::seInvalidInputArgs},
                       {30, 6, H::haNone, TQbErrorCode::seInvalidHashAlgorithm}};
  for (const TRow& r : rows)
    EXPECT_EQ(CodeOf([&] { TTOTPToken::GenerateAt(secret, r.Period, r.Digits, r.Hash, 59); }), r.Code)
        << r.Period << " " << r.Digits;
  // SHA-224 (28 bytes) and SHA-384 are long enough.
  EXPECT_EQ(CodeOf([&] { TTOTPToken::GenerateAt(secret, 30, 6, H::haSHA2_224, 59); }), TQbErrorCode::seSuccess);
  EXPECT_EQ(CodeOf([&] { TTOTPToken::GenerateAt(secret, 30, 6, H::haSHA2_384, 59); }), TQbErrorCode::seSuccess);
}

// ---------------------------------------------------------------- users

// What the SSH server records of a connecting client.
struct TClientInfo : IQbSSHClientInfo {
  explicit TClientInfo(const AnsiString& user = AnsiString()) : User(user) {}
  AnsiString GetUser() const override { return User; }
  void SetDomain(const AnsiString& v) override { Domain = v, ++Calls; }
  void SetOSAuthentication(bool v) override { OSAuth = v, ++Calls; }
  void SetHomePath(const AnsiString& v) override { HomePath = v, ++Calls; }
  void SetSSHChannelPermissions(uint32_t v) override { Permissions = v, ++Calls; }
  void SetUserExtData(const AnsiString& v) override { ExtData = v, ++Calls; }
  AnsiString User, Domain = "?", HomePath = "?", ExtData = "?";
  bool OSAuth = false;
  uint32_t Permissions = 0xFF;
  int Calls = 0;
};

bool PassOk(TQbUser* user, const AnsiString& password) {
  TClientInfo info;
  bool accept = true;
  user->CheckUserPass(info, password, accept);
  return accept;
}

std::string FileText(const std::string& path) {
  const TBytes b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

struct TUserFiles {
  TempDir Dir;
  std::string Pub;
  bool Ok = false;
  explicit TUserFiles(const char* password) {
    Pub = Dir / "id.pub";
    Ok = Dir.Ok() && Shell("ssh-keygen -q -t ed25519 -N '' -C t -f '" + (Dir / "id") + "' </dev/null") &&
         Shell("mv '" + (Dir / "id.pub") + "' '" + Pub + ".tmp' && mkdir '" + (Dir / "users") + "' && mv '" + Pub +
               ".tmp' '" + Pub + "'") &&
         Shell("python3 '" + SourceDir() + "/tests/security/pki/data/user_records.py' '" + (Dir / "users") + "' '" +
               password + "' '" + Pub + "' </dev/null");
  }
};

TEST(QbUser, RecordsOfEveryVersionFromPython) {
  TUserFiles files("storage pw");
  ASSERT_TRUE(files.Ok);
  EXPECT_EQ(FileText(files.Dir / "users/bob.usr").substr(0, 4), "VKE2");
  EXPECT_EQ(FileText(files.Dir / "users/alice.usr").substr(0, 4), "VKP2");
  TQbFileStorage storage;
  storage.SetPath(files.Dir / "users");
  storage.SetPassword("storage pw");
  TQbUserList* users = storage.GetUsers();
  ASSERT_EQ(users->GetCount(), 7);

  struct TRow {
    const char* Name;
    TQbErrorCode Code;
    const char* Domain = "";
    const char* Home = "";
    uint8_t Auth = 0;  // bits of TQbUserAuthentication
    uint32_t Permissions = 0;
    const char* ExtData = "";
    const char* Accepted = nullptr;  // a password accepted, or null for none
    const char* Refused = "";
  };
  const TRow rows[] = {
      {"alice", TQbErrorCode::seSuccess, "", "", 0x2, 0xF, "", "Secret1", "secret1"},
      {"bob", TQbErrorCode::seSuccess, "CORP", "", 0x6, 0xF, "", "hunter2", "Hunter2"},
      {"carol", TQbErrorCode::seSuccess, "D", "/home/carol", 0x2, 0xF, "", nullptr, ""},
      {"dave", TQbErrorCode::seSuccess, "", "/home/dave", 0x1, 0x5, "hello", nullptr, ""},
      {"erin", TQbErrorCode::seWrongDataFormat},
      {"frank", TQbErrorCode::seWrongDataFormat},
      {"gina", TQbErrorCode::seUnexpectedEOP},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TQbUser* user = nullptr;
    const TQbErrorCode code = CodeOf([&] {
      user = users->FindUser(r.Name);
      if (user) user->CheckAvailable();
    });
    if (r.Code != TQbErrorCode::seSuccess) {
      // The load failure is passed on as the item's own error or as "not ready".
      EXPECT_NE(code, TQbErrorCode::seSuccess);
      TQbUser probe(nullptr);
      probe.SetItemName(r.Name);
      TFileStream in(files.Dir / (std::string("users/") + r.Name + ".usr"), fm::fmOpenRead);
      EXPECT_EQ(CodeOf([&] { TQbStorage::LoadObj(in, &probe, storage.GetAlgorithm(), storage.GetPassword()); }), r.Code);
      EXPECT_FALSE(probe.GetReady());
      continue;
    }
    ASSERT_EQ(code, TQbErrorCode::seSuccess);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->GetDomain(), r.Domain);
    EXPECT_EQ(user->GetHomePath(), r.Home);
    EXPECT_EQ(user->GetAuthentications().Bits, r.Auth);
    EXPECT_EQ(TQbUser::PermissionsToBits(user->GetSSHChannelPermissions()), r.Permissions);
    EXPECT_EQ(user->GetExtData(), r.ExtData);
    EXPECT_EQ(user->GetKey() != nullptr, (r.Auth & 1) != 0);
    if (r.Accepted) {
      EXPECT_TRUE(PassOk(user, r.Accepted));
    }
    EXPECT_FALSE(PassOk(user, r.Refused));
  }
  // alice's version 1 record: the hash is computed from the password.
  EXPECT_EQ(users->FindUser("alice")->GetPasswordHash(), "2d9b7a3cf465b0dbe74d992a8ae1443496c733b7");  // SHA-1 of "Secret1"

  // dave's key is the ssh-keygen key.
  TQbKey pub(nullptr);
  pub.ImportFrom(files.Pub);
  TQbUser* dave = users->FindUser("DAVE");  // names are found without regard to case
  ASSERT_TRUE(dave);
  TClientInfo info;
  bool accept = true;
  dave->CheckUserKey(info, &pub, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(info.HomePath, "/home/dave");
  EXPECT_EQ(info.Permissions, 0x5u);
  EXPECT_EQ(info.ExtData, "hello");
  EXPECT_EQ(info.Domain, "?");  // the key check hands no domain
  TQbKey other(nullptr);
  other.GenerateEC(TQbECName::secp256r1);
  dave->CheckUserKey(info, &other, accept);
  EXPECT_FALSE(accept);
  // A user without public-key login refuses every key.
  users->FindUser("alice")->CheckUserKey(info, &pub, accept);
  EXPECT_FALSE(accept);
}

TEST(QbUser, WrittenRecordsReadBackAndPasswordChange) {
  TUserFiles files("first");
  ASSERT_TRUE(files.Ok);
  const std::string path = files.Dir / "users";
  {
    TQbFileStorage storage;
    storage.SetPath(path);
    storage.SetPassword("first");
    TQbUserList* users = storage.GetUsers();
    // Every change saves the user; dave's key is written back too.
    TQbUser* dave = users->FindUser("dave");
    ASSERT_TRUE(dave);
    dave->SetDomain("EXAMPLE");
    dave->SetExtData("line1\nline2");
    dave->SetSSHChannelPermissions({P::cpAllowSFTP});
    dave->SetAuthentications({UA::uaPublicKey, UA::uaPassword});
    dave->SetPassword("pässword");
    EXPECT_EQ(FileText(path + "/dave.usr").substr(0, 4), "VKE2");
    // A new user; with StoreUserPassword the plain password is written too.
    storage.SetStoreUserPassword(true);
    auto* zed = new TQbUser(nullptr);
    zed->SetItemName("zed");
    zed->SetAuthentications({UA::uaPassword, UA::uaOSAuthentication});
    zed->SetPassword("zpw");
    users->Add(zed, true);
    zed->SetHomePath("/z");  // saved again, now as a user of the storage
    storage.SetStoreUserPassword(false);
    storage.ChangePassword("second");
  }
  TQbFileStorage storage;
  storage.SetPath(path);
  storage.SetPassword("second");
  TQbUserList* users = storage.GetUsers();
  TQbUser* dave = users->FindUser("dave");
  ASSERT_TRUE(dave);
  dave->CheckAvailable();
  EXPECT_EQ(dave->GetDomain(), "EXAMPLE");
  EXPECT_EQ(dave->GetExtData(), "line1\nline2");
  EXPECT_EQ(TQbUser::PermissionsToBits(dave->GetSSHChannelPermissions()), 0x8u);
  EXPECT_EQ(dave->GetPassword(), "");  // only the hash was written
  EXPECT_TRUE(PassOk(dave, "pässword"));
  EXPECT_FALSE(PassOk(dave, "password"));
  TQbKey pub(nullptr);
  pub.ImportFrom(files.Pub);
  TClientInfo info;
  bool accept = true;
  dave->CheckUserKey(info, &pub, accept);
  EXPECT_TRUE(accept);
  TQbUser* zed = users->FindUser("zed");
  ASSERT_TRUE(zed);
  zed->CheckAvailable();
  EXPECT_EQ(zed->GetPassword(), "zpw");  // kept through the password change
  EXPECT_TRUE(PassOk(zed, "zpw"));
  // The old password no longer opens the records.
  TQbUser probe(nullptr);
  probe.SetItemName("zed");
  TFileStream in(path + "/zed.usr", fm::fmOpenRead);
  EXPECT_EQ(CodeOf([&] { TQbStorage::LoadObj(in, &probe, storage.GetAlgorithm(), "first"); }),
            TQbErrorCode::seWrongDataFormat);

  // The storage's checks: the user of the client's name decides, then the event.
  struct TCase {
    const char* Client;
    const char* Password;
    bool AcceptIn;
    bool Expected;
  };
  const TCase cases[] = {{"ZED", "zpw", true, true},
                         {"zed", "zpw", false, false},
                         {"zed", "ZPW", true, false},
                         {"nobody", "", true, false},
                         {"dave", "pässword", true, true}};
  int events = 0;
  storage.OnCheckUserPass = [&](TQbStorage*, IQbSSHClientInfo&, const AnsiString&, bool&) { ++events; };
  for (const TCase& c : cases) {
    TClientInfo client(c.Client);
    bool ok = c.AcceptIn;
    storage.CheckUserPass(client, c.Password, ok);
    EXPECT_EQ(ok, c.Expected) << c.Client << " " << c.Password;
    // Only a user check that ran hands zed's OS-authentication flag over.
    EXPECT_EQ(client.OSAuth, c.AcceptIn && valuetext::SameTextAscii(c.Client, "zed")) << c.Client;
  }
  EXPECT_EQ(events, static_cast<int>(std::size(cases)));
  TClientInfo keyClient("dave");
  accept = true;
  storage.CheckUserKey(keyClient, &pub, accept);
  EXPECT_TRUE(accept);
}

TEST(QbUser, ItemRules) {
  TQbUser a(nullptr), upper(nullptr);
  a.SetItemName("a");
  upper.SetItemName("A");
  EXPECT_TRUE(a.GetReady());
  EXPECT_FALSE(a.Equals(&upper));
  // No password and no hash: nothing is accepted, not even the empty text.
  a.SetAuthentications({UA::uaPassword});
  EXPECT_FALSE(PassOk(&a, ""));
  a.SetPassword("x");
  EXPECT_EQ(a.GetPasswordHash(), "11f6ad8ec52a2984abaafd7c3b516503785c2072");
  EXPECT_TRUE(PassOk(&a, "x"));
  // Without password login every password is refused, and the settings
  // still reach the client info.
  a.SetAuthentications({});
  a.SetDomain("dom");
  TClientInfo info;
  bool accept = true;
  a.CheckUserPass(info, "x", accept);
  EXPECT_FALSE(accept);
  EXPECT_EQ(info.Domain, "dom");
  EXPECT_EQ(info.Calls, 5);
  // The key exists exactly while public-key login is allowed.
  EXPECT_EQ(a.GetKey(), nullptr);
  TQbKey key(nullptr);
  key.GenerateEC(TQbECName::secp256r1);
  EXPECT_EQ(CodeOf([&] { a.SetKey(&key); }), TQbErrorCode::seKeyAuthNotSupported);
  a.SetAuthentications({UA::uaPublicKey});
  ASSERT_NE(a.GetKey(), nullptr);
  EXPECT_FALSE(a.GetKey()->GetReady());
  EXPECT_EQ(CodeOf([&] { a.SaveKeyToBytes(); }), TQbErrorCode::seKeyNotReady);
  a.SetKey(&key);
  // A private EC key is written as PKCS#8 (marker 11) and reads back equal.
  const TBytes record = a.SaveKeyToBytes();
  EXPECT_EQ(record[0], 11);
  EXPECT_EQ(record[1], 1);
  TQbUser b(nullptr);
  b.SetItemName("b");
  b.SetAuthentications({UA::uaPublicKey});
  b.LoadKeyFromBytes(record);
  EXPECT_TRUE(b.GetKey()->Equals(&key));
  EXPECT_EQ(CodeOf([&] { b.LoadKeyFromBytes(TBytes{2, 0}); }), TQbErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { b.LoadKeyFromBytes(TBytes{1}); }), TQbErrorCode::seUnexpectedEOP);
  // An RSA private key goes in the SSH2 encoding (marker 1).
  TQbKey rsa(nullptr);
  rsa.Generate(TQbAsymmetricAlgorithm::aaRSA, 1024);
  a.SetKey(&rsa);
  const TBytes rsaRecord = a.SaveKeyToBytes();
  EXPECT_EQ(rsaRecord[0], 1);
  b.LoadKeyFromBytes(rsaRecord);
  EXPECT_TRUE(b.GetKey()->Equals(&rsa));
  a.SetAuthentications({});
  EXPECT_EQ(a.GetKey(), nullptr);
  // A whole record round-trips; one copied under another name is refused.
  a.SetAuthentications({UA::uaPublicKey, UA::uaPassword});
  a.SetKey(&rsa);
  a.SetExtData("e");
  const TBytes whole = a.SaveToBytes();
  TQbUser c(nullptr);
  c.SetItemName("a");
  c.LoadFromBytes(whole);
  EXPECT_TRUE(c.GetReady());
  EXPECT_EQ(c.GetPasswordHash(), a.GetPasswordHash());
  EXPECT_EQ(c.GetPassword(), "");  // no storage that keeps passwords
  EXPECT_TRUE(c.GetKey()->Equals(&rsa));
  EXPECT_EQ(c.GetExtData(), "e");
  EXPECT_EQ(c.SaveToBytes(), whole);
  EXPECT_EQ(CodeOf([&] { b.LoadFromBytes(whole); }), TQbErrorCode::seWrongDataFormat);
  EXPECT_FALSE(b.GetReady());
  // Assign copies everything, the name too; another class is refused.
  TQbUser d(nullptr);
  d.Assign(a);
  EXPECT_EQ(d.GetItemName(), "a");
  EXPECT_TRUE(d.GetKey()->Equals(&rsa));
  EXPECT_TRUE(PassOk(&d, "x"));
  EXPECT_EQ(CodeOf([&] { d.Assign(key); }), TQbErrorCode::seAssignError);
}

}  // namespace
}  // namespace ombrix::test
