// The server's host key: the public-key reader's caps (a hostile server or
// key file cannot make a signature check cost minutes), the expected key
// compared before any signature is checked, and the host-key algorithms
// offered with the expected key's type first, against sshd's host keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "SshTestUtil.h"
#include "SshdPeer.h"
#include "runtime/NXBase64.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneSSHKeys.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "security/ssh/QbSSHClient.h"
#include "security/ssh/QbSSHClientStorage.h"

namespace ombrix {
namespace {

using test::QbErrorOf;
using test::TSshd;

// An mpint of a positive number: Lead, then Count bytes 0xFF (a 0x00 lead
// for a number whose top bit is set).
TBytes Mpint(uint8_t Lead, size_t Count) {
  TBytes b(Count + 1, 0xFF);
  b[0] = Lead;
  return b;
}

TBytes RsaBlob(const TBytes& E, const TBytes& N) {
  TSSHDataStream s;
  s.WriteAStr("ssh-rsa");
  s.WriteAsString(E);
  s.WriteAsString(N);
  return s.ToBytes();
}

TBytes DsaBlob(const TBytes& P, const TBytes& Q, const TBytes& G, const TBytes& Y) {
  TSSHDataStream s;
  s.WriteAStr("ssh-dss");
  for (const TBytes* v : {&P, &Q, &G, &Y}) s.WriteAsString(*v);
  return s.ToBytes();
}

const TBytes E65537{0x01, 0x00, 0x01};

struct TBlobCase {
  const char* Name;
  TBytes Blob;
  bool Accepted;
};

// Every number of a public key is capped: 16384 bits, an RSA exponent of 64
// bits, a DSA group order of 512 bits; numbers out of their range fail too.
// The same blob read from a one-line public key file gives the same answer.
TEST(SshHostKeys, PublicKeyNumbersAreCapped) {
  const std::vector<TBlobCase> cases = {
      {"RSA 16384-bit modulus", RsaBlob(E65537, Mpint(0x00, 2048)), true},
      {"RSA 16385-bit modulus", RsaBlob(E65537, Mpint(0x01, 2048)), false},
      {"RSA 64-bit exponent", RsaBlob(Mpint(0x00, 8), Mpint(0x7F, 255)), true},
      {"RSA 65-bit exponent", RsaBlob(Mpint(0x01, 8), Mpint(0x7F, 255)), false},
      {"RSA exponent 1", RsaBlob(TBytes{0x01}, Mpint(0x7F, 255)), false},
      {"RSA even exponent", RsaBlob(TBytes{0x01, 0x00, 0x00}, Mpint(0x7F, 255)), false},
      {"RSA exponent above the modulus", RsaBlob(Mpint(0x7F, 7), TBytes{0x7F, 0xFF}), false},
      {"DSA 160-bit order", DsaBlob(Mpint(0x7F, 127), Mpint(0x7F, 19), TBytes{0x02}, TBytes{0x03}), true},
      {"DSA 513-bit order", DsaBlob(Mpint(0x7F, 127), Mpint(0x01, 64), TBytes{0x02}, TBytes{0x03}), false},
      {"DSA 16385-bit prime", DsaBlob(Mpint(0x01, 2048), Mpint(0x7F, 19), TBytes{0x02}, TBytes{0x03}), false},
      {"DSA generator above the prime", DsaBlob(Mpint(0x7F, 127), Mpint(0x7F, 19), Mpint(0x7F, 128), TBytes{0x03}),
       false},
  };
  const std::string file = ::testing::TempDir() + "ombrix_capped_" + std::to_string(::getpid()) + ".pub";
  for (const TBlobCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbKey key;
    EXPECT_EQ(QbErrorOf([&] { TQbKeyUtils::SetSSHKeyData(key, c.Blob); }),
              c.Accepted ? TQbErrorCode::seSuccess : TQbErrorCode::seBrokenKey);
    const TBytes text = TBase64::Encode(c.Blob);
    std::ofstream(file, std::ios::binary) << (c.Blob[8] == 'r' ? "ssh-rsa " : "ssh-dss ")
                                          << std::string(text.begin(), text.end()) << " test\n";
    TQbKey imported;
    bool imports = true;
    try {
      imported.ImportFrom(file);
    } catch (const Exception&) {
      imports = false;
    }
    EXPECT_EQ(imports, c.Accepted);
    if (c.Accepted) {
      EXPECT_TRUE(imported.Equals(&key));
    }
  }
  ::unlink(file.c_str());
}

// An exchanger that counts the signature checks of the host-key decision.
class TCountingExchanger final : public TKeyExchanger {
public:
  using TKeyExchanger::TKeyExchanger;
  int Checks = 0;
  void Decide(const TBytes& HostKey, const TBytes& Signature) {
    FHostKeyName = "ecdsa-sha2-nistp256";
    FHostKeyAlgorithm = TQbAsymmetricAlgorithm::aaEC;
    FSignatureHash = TQbHashAlgorithm::haSHA2_256;
    VerifyHostKey(HostKey, Signature, TBytes(32, 7));
  }

protected:
  bool VerifyKeySignature(TQbKey& Key, const TBytes& Signature, const TBytes& H) override {
    ++Checks;
    return TKeyExchanger::VerifyKeySignature(Key, Signature, H);
  }
};

// An expected key that differs refuses the server before its signature is
// looked at; the event only hears of keys whose signature holds.
TEST(SshHostKeys, ExpectedKeyIsComparedBeforeTheSignature) {
  TQbKey expected, shown;
  expected.GenerateEC(TQbECName::secp256r1);
  shown.GenerateEC(TQbECName::secp256r1);
  TSSHDataStream sig;
  sig.WriteAStr("ecdsa-sha2-nistp256");
  sig.WriteAsString(TBytes(72, 1));  // no valid signature
  struct TCase {
    const char* Name;
    TQbKey* Expected;
    bool Event;
    int Checks;
  } cases[] = {
      {"another key expected", &expected, false, 0},
      {"the shown key expected", &shown, false, 1},
      {"no key expected, an event", nullptr, true, 1},
      {"another key expected, an event", &expected, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSshConnectionParameters p;
    p.HostKey = c.Expected;
    int events = 0;
    if (c.Event) p.OnServerKeyValidate = [&](void*, TQbKey*, bool& accept) { ++events, accept = true; };
    TSsh2Connection connection(p);
    TCountingExchanger kex(connection, TBytes());
    EXPECT_EQ(QbErrorOf([&] { kex.Decide(shown.GetSSHKeyData(), sig.ToBytes()); }),
              TQbErrorCode::seHostKeyNotVerifed);
    EXPECT_EQ(kex.Checks, c.Checks);
    EXPECT_EQ(events, 0);
  }
}

TEST(SshHostKeys, OfferPutsTheExpectedKeysTypeFirst) {
  TQbKey rsa, p256, p384, ed;
  // An RSA public key from its numbers (the offer only reads its type).
  TQbKeyUtils::SetSSHKeyData(rsa, RsaBlob(E65537, Mpint(0x7F, 255)));
  p256.GenerateEC(TQbECName::secp256r1);
  p384.GenerateEC(TQbECName::secp384r1);
  TSSHDataStream edBlob;
  edBlob.WriteAStr("ssh-ed25519");
  edBlob.WriteAsString(TBytes{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                              0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                              0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a});  // RFC 8032 test 1
  TQbKeyUtils::SetSSHKeyData(ed, edBlob.ToBytes());
  TQbSSHHostKeyAlgorithms defaults;
  defaults.SetAlgorithms(DefaultSSHHostKeyAlgorithms());
  TQbSSHHostKeyAlgorithms withDss;
  withDss.SetAlgorithms(DefaultSSHHostKeyAlgorithms());
  withDss.Add(TQbAsymmetricAlgorithm::aaDSA);
  TQbSSHHostKeyAlgorithms rsaOnly;
  rsaOnly.Add(TQbAsymmetricAlgorithm::aaRSA);
  const char* all = "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,"
                    "rsa-sha2-256,ssh-rsa";
  struct TCase {
    const char* Name;
    TQbSSHHostKeyAlgorithms* List;
    TQbKey* Expected;
    std::string Offer;
  } cases[] = {
      {"nothing expected", &defaults, nullptr, all},
      {"RSA expected", &defaults, &rsa,
       "rsa-sha2-512,rsa-sha2-256,ssh-rsa,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521"},
      {"P-384 expected", &defaults, &p384,
       "ecdsa-sha2-nistp384,ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
      {"Ed25519 expected", &defaults, &ed, all},
      {"DSA last", &withDss, &p256,
       "ecdsa-sha2-nistp256,ssh-ed25519,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,"
       "ssh-dss"},
      {"an expected type that is not offered", &rsaOnly, &ed, "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TQbSSHClient::HostKeyOffer(*c.List, c.Expected), c.Offer);
  }
}

// Each of sshd's host keys, expected: the connection shows that key. With
// no expected key the event learns the Ed25519 key (the first of the offer),
// and that learned key is then accepted alone.
TEST(SshHostKeys, EachHostKeyOfSshdExpectedOrLearned) {
  TSshd server({});
  START_SSHD(server);
  const AnsiString user = server.Value("OMBRIX_SSHD_USER");
  TQbKey login;
  login.ImportFrom(AnsiString(server.Value("OMBRIX_SSHD_CLIENT_KEY")));
  struct TCase {
    const char* File;
    const char* Shown;
  } cases[] = {
      {"rsa", "rsa-sha2-512"},
      {"ecdsa", "ecdsa-sha2-nistp256"},
      {"ecdsa384", "ecdsa-sha2-nistp384"},
      {"ecdsa521", "ecdsa-sha2-nistp521"},
      {"ed25519", "ssh-ed25519"},
      {nullptr, "ssh-ed25519"},  // learned
  };
  TQbKey learned;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File ? c.File : "learned");
    TQbStoragePtr storage = NewMemoryKeyStorage();
    StoreSshKey(storage.get(), user, login);
    TQbKey host;
    if (c.File) {
      host.ImportFrom(AnsiString(server.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_" + c.File + "_key.pub"));
      StoreSshKey(storage.get(), "127.0.0.1", host);
    }
    TQbSSHClient client;
    client.SetHostName(u"127.0.0.1");
    client.SetPort(server.Port());
    client.SetUser(Utf8ToWide(user));
    client.SetAuthentication(TQbSSHAuthentication::atPublicKey);
    client.SetKeyStorage(storage.get());
    client.SetTimeout(20);
    int events = 0;
    if (!c.File)
      client.OnServerKeyValidate = [&](TQbSSHClient*, TQbKey* key, bool& accept) {
        ++events;
        learned.Assign(*key);
        accept = true;
      };
    ASSERT_EQ(QbErrorOf([&] { client.Connect(); }), TQbErrorCode::seSuccess);
    EXPECT_EQ(client.ClientInfo().HostKeyAlgorithmName(), c.Shown);
    EXPECT_EQ(events, c.File ? 0 : 1);
    client.Disconnect();
  }
  // The learned key, now expected.
  TQbKey ed;
  ed.ImportFrom(AnsiString(server.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_ed25519_key.pub"));
  EXPECT_TRUE(learned.Equals(&ed));
}

}  // namespace
}  // namespace ombrix
