// The algorithm lists and their defaults, the connection information, the
// rekey-limit parser and the connection parameters.
#include <gtest/gtest.h>

#include "SshTestUtil.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/KelvaneUsers.h"
#include "security/ssh/QbSSHConnectionParameter.h"
#include "security/ssh/QbUtilsTCP.h"

namespace ombrix {
namespace {

using test::QbErrorOf;

// SetAlgorithms fills the list in the order given, and AsString joins the names with commas in
// that same order, so the expected text pins both the members and their preference order.
TEST(SshUtils, DefaultCipherListNeverOffersCast128) {
  TQbSSHCiphers ciphers;
  ciphers.SetAlgorithms(DefaultSSHCiphers());
  EXPECT_EQ(ciphers.AsString(),
            "aes256-ctr,aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc,blowfish-cbc,3des-cbc");
  EXPECT_TRUE(ciphers.Equals(DefaultSSHCiphers()));
  // The name stays known.
  ciphers.Item(0)->SetAsString("cast128-cbc");
  // Item(0) held aes256-ctr until the line above. The list still has eight entries, so Equals has
  // to compare the algorithms and not just the count.
  EXPECT_EQ(ciphers.Item(0)->Algorithm, TQbSymmetricAlgorithm::saCast128_cbc);
  EXPECT_FALSE(ciphers.Equals(DefaultSSHCiphers()));
}

// Each case starts from a fresh default list and makes one change: seven entries instead of eight,
// nine instead of eight, or the same eight with the first two exchanged. The last case shows that
// Equals depends on order, since preference is part of what a list means.
TEST(SshUtils, ChangedListsAreNotDefault) {
  struct Case {
    const char* Name;
    std::function<void(TQbSSHCiphers&)> Change;
  } cases[] = {
      {"removed", [](TQbSSHCiphers& c) {
         const auto& d = DefaultSSHCiphers();
         // Copies from the second default onwards, which drops aes256-ctr and leaves the shared
         // default list untouched.
         c.SetAlgorithms(std::vector<TQbSymmetricAlgorithm>(d.begin() + 1, d.end()));
       }},
      {"added", [](TQbSSHCiphers& c) { c.Add(TQbSymmetricAlgorithm::saBlowfish_ctr); }},
      {"swapped", [](TQbSSHCiphers& c) { std::swap(c.Item(0)->Algorithm, c.Item(1)->Algorithm); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    TQbSSHCiphers c;
    c.SetAlgorithms(DefaultSSHCiphers());
    k.Change(c);
    EXPECT_FALSE(c.Equals(DefaultSSHCiphers()));
  }
}

TEST(SshUtils, ListTextsAndItemNames) {
  TQbSSHKeyExchangeAlgorithms kex;
  kex.Add(TQbKeyExchangeAlgorithm::keCurve25519Sha256);
  const std::string text = kex.AsString();
  // One comma means two names, although only one algorithm was added: this key exchange is listed
  // under two names.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 1) << text;
  TQbSSHKeyExchangeAlgorithms copy;
  copy.Assign(kex);  // copies the algorithm, not the two-name text
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Item(0)->Algorithm, TQbKeyExchangeAlgorithm::keCurve25519Sha256);

  TQbSSHCipherItem item;
  // The spaces and capitals show that parsing trims the text and ignores case. An unknown name, as
  // in the aes512-cbc check below, raises an error with a code instead of leaving the item
  // silently unchanged.
  item.SetAsString("  AES128-CBC ");
  EXPECT_EQ(item.Algorithm, TQbSymmetricAlgorithm::saAES128_cbc);
  EXPECT_NE(QbErrorOf([&] { item.SetAsString("aes512-cbc"); }), TQbErrorCode::seSuccess);

  TQbSSHHMacAlgorithms macs;
  macs.SetAlgorithms(DefaultSSHHMacAlgorithms());
  EXPECT_EQ(macs.AsString(),
            "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha2-256,hmac-sha2-512");
  TQbSSHHostKeyAlgorithms hostKeys;
  hostKeys.SetAlgorithms(DefaultSSHHostKeyAlgorithms());
  EXPECT_EQ(hostKeys.AsString(), "ssh-rsa,ecdsa");
  EXPECT_EQ(DefaultSSHKeyExchangeAlgorithms().size(), 8u);
  EXPECT_EQ(TSshUtils::ClientVersionString(TQbSSHProtocol::pSSH2), "SSH-2.0-Ombrix_10.5");
}

// A number without a unit counts in units of 1024 bytes, so "100" gives 100 * 1024 = 102400, the
// same scale as "512K" = 524288. Fractions are allowed: "1.5M" is 1.5 * 1048576 = 1572864. In
// "2G5" the text after the unit letter adds nothing, and the result of 2147483648 already needs
// more than a signed 32-bit integer.
TEST(SshUtils, RekeyLimitSizes) {
  struct Case {
    const char* Text;
    int64_t Bytes;
  } cases[] = {{"", 0},          {"0", 0},           {"1K", 1024},        {"1", 1024},
               {"1G", 1073741824}, {"1.5M", 1572864}, {"100", 102400},    {"512K", 524288},
               {"2G5", 2147483648}};
  for (const Case& k : cases) EXPECT_EQ(GetRekeyLimitSize(k.Text), k.Bytes) << k.Text;
  // Unit letters are case-sensitive here, unlike cipher names. The next check has a valid unit but
  // a product far beyond 64 bits, which must raise an error and not wrap around.
  EXPECT_THROW(GetRekeyLimitSize("1g"), Exception);
  EXPECT_THROW(GetRekeyLimitSize("1e300G"), EQbError);
}

TEST(SshUtils, ConnectionInformationCallsOnFreeFirst) {
  std::vector<std::string> calls;
  {
    // The inner block ends the object's life, so the callback has run by the time calls is
    // checked. calls is declared outside the block because the callback writes to it during
    // destruction.
    auto info = std::make_unique<TQbSSHClientInfo>();
    info->CiphersClient().SetAlgorithms(DefaultSSHCiphers());
    EXPECT_EQ(info->SSHChannelPermissions(), AllSSHChannelPermissions);
    // The raw pointer is captured by value as p, so the callback does not read the unique_ptr
    // while that is being destroyed. Finding all eight ciphers through p proves that the callback
    // runs before the lists are freed.
    TQbSSHConnectionInfoUtils::SetOnFree(*info, [&, p = info.get()](void* sender) {
      calls.push_back(sender == p && p->CiphersClient().Count() == 8 ? "free, lists alive" : "?");
    });
    EXPECT_FALSE(info->GetTCPConnection().GetConnected());
  }
  EXPECT_EQ(calls, std::vector<std::string>{"free, lists alive"});
}

// The key store's user check fills the SSH connection information itself:
// the store and the SSH code share one definition of it.
TEST(SshUtils, UserCheckFillsTheConnectionInformation) {
  TQbUser user;
  user.SetItemName("dave");
  user.SetAuthentications({TQbUserAuthentication::uaPassword, TQbUserAuthentication::uaOSAuthentication});
  user.SetPassword("pw");
  user.SetDomain("corp");
  // The two bytes are the UTF-8 form of one accented letter. The check further down expects the
  // single UTF-16 unit 00E9, so the path must be decoded and not widened byte by byte.
  user.SetHomePath("/home/d\xc3\xa9");
  user.SetExtData("ext");
  user.SetSSHChannelPermissions({TQbSSHChannelPermission::cpAllowSFTP});
  TQbSSHClientInfo info;
  TQbSSHConnectionInfoUtils::SetUser(info, u"dave");
  // The same object is read through its interface, which gives the user name as narrow text
  // although it was set as wide text.
  IQbSSHClientInfo& record = info;
  EXPECT_EQ(record.GetUser(), "dave");
  // Starts as false so that a true result can only come from CheckUserPass. The later call with
  // the wrong password starts from true for the same reason.
  bool accept = false;
  user.CheckUserPass(info, "pw", accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(info.Domain(), u"corp");
  EXPECT_EQ(info.HomePath(), u"/home/d\u00e9");
  EXPECT_TRUE(info.OSAuthentication());
  EXPECT_EQ(info.UserExtData(), "ext");
  EXPECT_EQ(info.SSHChannelPermissions(), TQbSSHChannelPermissions{TQbSSHChannelPermission::cpAllowSFTP});
  // Bits beyond the four permissions are dropped.
  record.SetSSHChannelPermissions(0xF1);
  EXPECT_EQ(info.SSHChannelPermissions(), TQbSSHChannelPermissions{TQbSSHChannelPermission::cpAllowLocalForwarding});
  user.CheckUserPass(info, "wrong", accept);
  EXPECT_FALSE(accept);
}

TEST(SshParameters, CopiesShareKeysAndInformationButNotValues) {
  TSshConnectionParameters a;
  TQbSSHClientInfo info;
  TQbKey key;
  a.ConnectionInfo = &info;
  a.PrivateKey = &key;
  a.Password = u"secret";
  // The copy takes the pointers as they are, so both parameter sets refer to the same info and key
  // objects, which must outlive them. Plain values such as the password are duplicated, so the
  // change to b below leaves a at its default authentication.
  TSshConnectionParameters b(a);
  EXPECT_EQ(b.ConnectionInfo, &info);
  EXPECT_EQ(b.PrivateKey, &key);
  EXPECT_EQ(b.Password, u"secret");
  b.Authentication = TQbSSHAuthentication::atPublicKey;
  EXPECT_EQ(a.Authentication, TQbSSHAuthentication::atPassword);
  // The defaults are 1 MiB for the window, 128 KiB for a packet and 1 GiB for the rekey limit, the
  // same number that "1G" parses to.
  EXPECT_EQ(a.WindowSize, 1048576);
  EXPECT_EQ(a.MaxPacketSize, 131072);
  EXPECT_EQ(a.RekeyLimit, 1073741824);
}

TEST(SshParameters, HostKeyOfAnotherAlgorithmIsRefused) {
  TSshConnectionParameters p;
  TQbKey ec;
  ec.GenerateEC(TQbECName::secp256r1);
  // The key's own algorithm is checked against the slot it is meant for. The refusal happens
  // before anything is stored, so the RSA slot is still null afterwards.
  EXPECT_EQ(QbErrorOf([&] { p.SetHostKeys(TQbAsymmetricAlgorithm::aaRSA, &ec); }), TQbErrorCode::seBadKeyAlgorithm);
  EXPECT_EQ(p.GetHostKeys(TQbAsymmetricAlgorithm::aaRSA), nullptr);
  p.SetHostKeys(TQbAsymmetricAlgorithm::aaEC, &ec);
  // The same address comes back, so the parameters hold a pointer to the caller's key and not a
  // copy of it.
  EXPECT_EQ(p.GetHostKeys(TQbAsymmetricAlgorithm::aaEC), &ec);
}

}  // namespace
}  // namespace ombrix
