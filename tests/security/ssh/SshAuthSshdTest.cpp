// Logging in to OpenSSH's sshd as a throwaway user: password (UsePAM no),
// keyboard-interactive (UsePAM yes), and public keys made by ssh-keygen
// (RSA with and without the server's signature list, with and without a
// passphrase, ECDSA, Ed25519), each method forced by AuthenticationMethods;
// refusals and a wrong host key end in clear errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "SshTestUtil.h"
#include "SshdPeer.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2ConnectionAuth.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix {
namespace {

using test::DialSshd;
using test::QbErrorOf;
using test::TSshd;

// A connection that can forget the server's signature list before it
// authenticates (as against a server that sends none) and keeps the
// public-key name it ended with; without either it authenticates as any
// connection does.
class TLoginConnection final : public TSsh2Connection {
public:
  TLoginConnection(const TSshConnectionParameters& p, bool Own, bool ForgetSignatureList)
      : TSsh2Connection(p), FOwn(Own), FForget(ForgetSignatureList) {}
  AnsiString SignatureAlgorithmName;

protected:
  class TLink final : public TSsh2ConnectionAuthLink {
  public:
    TLink(TSsh2Connection& c, bool Forget) : TSsh2ConnectionAuthLink(c), FForget(Forget) {}
    AnsiString AuthServerSignatureAlgorithms() override {
      return FForget ? AnsiString() : TSsh2ConnectionAuthLink::AuthServerSignatureAlgorithms();
    }

  private:
    bool FForget;
  };

  void UserAuthentication() override {
    if (!FOwn) return TSsh2Connection::UserAuthentication();
    TLink link(*this, FForget);
    TSsh2Authenticator a(link, Parameters(), this);
    try {
      a.UserAuthentication();
    } catch (...) {
      SignatureAlgorithmName = a.SignatureAlgorithmName();
      throw;
    }
    SignatureAlgorithmName = a.SignatureAlgorithmName();
  }

private:
  bool FOwn, FForget;
};

void Offer(TSshConnectionParameters& p, TQbSSHConnectionInfo& info) {
  p.KeyExchangeAlgorithms = "curve25519-sha256,ecdh-sha2-nistp256";
  p.HostKeyAlgorithms = "ssh-ed25519";
  p.CompressionClient = "none";
  p.CompressionServer = "none";
  TQbSSHCiphers ciphers;
  ciphers.SetAlgorithms(DefaultSSHCiphers());
  TQbSSHHMacAlgorithms macs;
  macs.SetAlgorithms(DefaultSSHHMacAlgorithms());
  TQbSSHConnectionInfoUtils::SetCiphersClient(info, ciphers);
  TQbSSHConnectionInfoUtils::SetCiphersServer(info, ciphers);
  TQbSSHConnectionInfoUtils::SetHMACAlgorithms(info, macs);
  p.ConnectionInfo = &info;
}

enum class TPassword : uint8_t { pwNone, pwRight, pwWrong };

struct TLoginCase {
  const char* name;
  const char* address;  // the server's address whose Match block applies
  TQbSSHAuthentication method;
  const char* key;  // the env key of the key file, or null
  TPassword password;
  bool forgetSignatureList;
  const char* finalName;  // the public-key name that logged in, or null
  TQbErrorCode code;
  bool wrongHostKey = false;
  bool pam = false;  // the server with UsePAM yes
};

// Logs in as the server's throwaway user; returns the error code.
TQbErrorCode Login(TSshd& server, const TLoginCase& c, AnsiString& finalName, std::string& message,
                   std::vector<WideString>& banners) {
  TSshConnectionParameters p;
  TQbSSHClientInfo info;
  Offer(p, info);
  p.User = Utf8ToWide(server.Value("OMBRIX_SSHD_AUTH_USER"));
  p.Authentication = c.method;
  p.OnBanner = [&](void*, const WideString& text) { banners.push_back(text); };
  if (c.password == TPassword::pwRight) p.Password = Utf8ToWide(server.Value("OMBRIX_SSHD_AUTH_PASSWORD"));
  if (c.password == TPassword::pwWrong) p.Password = u"not the password";
  // The server's own key is the one expected, unless the case expects
  // another one.
  TQbKey hostKey;
  hostKey.ImportFrom(AnsiString(server.Value(c.wrongHostKey ? "OMBRIX_SSHD_CLIENT_KEY" : "OMBRIX_SSHD_HOST_KEYS") +
                                (c.wrongHostKey ? ".pub" : "/ssh_host_ed25519_key.pub")));
  p.HostKey = &hostKey;
  TQbKey key;
  if (c.key) {
    const std::string file = server.Value(c.key);
    if (std::string(c.key) == "OMBRIX_SSHD_CLIENT_RSA_PASS_KEY")
      key.ImportFrom(AnsiString(file), AnsiString(server.Value("OMBRIX_SSHD_CLIENT_KEY_PASSPHRASE")));
    else
      key.ImportFrom(AnsiString(file));
    p.PrivateKey = &key;
  }
  auto vio = DialSshd(server.Port(), Utf8ToWide(c.address));
  TLoginConnection connection(p, c.finalName || c.forgetSignatureList, c.forgetSignatureList);
  TQbErrorCode code = TQbErrorCode::seSuccess;
  try {
    connection.Connect(vio.get());
  } catch (const EQbError& e) {
    code = e.ErrorCode();
    message = e.what();
  }
  finalName = connection.SignatureAlgorithmName;
  if (code == TQbErrorCode::seSuccess) {
    EXPECT_TRUE(connection.Connected());
    connection.Disconnect(u"done");
  }
  return code;
}

constexpr auto atPublicKey = TQbSSHAuthentication::atPublicKey;
constexpr auto atPassword = TQbSSHAuthentication::atPassword;
constexpr auto atKeyboard = TQbSSHAuthentication::atKeyboardInteractive;
constexpr auto ok = TQbErrorCode::seSuccess;
constexpr auto refused = TQbErrorCode::seAuthenticationFailed;

// Two servers, one without PAM and one with it, whose addresses force one
// method (or one pair of methods) each.
TEST(SshdLogin, EachMethodForcedByTheServer) {
  // The server without PAM greets with a banner before authentication.
  const std::string bannerFile = ::testing::TempDir() + "ombrix-sshd-banner-" + std::to_string(::getpid());
  std::ofstream(bannerFile) << "ombrix test banner\n";
  TSshd plain({"Banner " + bannerFile, "UsePAM no", "PasswordAuthentication yes", "AuthenticationMethods publickey",
               "ListenAddress 127.0.0.2", "ListenAddress 127.0.0.3", "ListenAddress 127.0.0.4",
               "ListenAddress 127.0.0.5",
               "Match LocalAddress 127.0.0.2", "AuthenticationMethods password",
               "Match LocalAddress 127.0.0.3", "PubkeyAcceptedAlgorithms rsa-sha2-512",
               "Match LocalAddress 127.0.0.4", "PubkeyAcceptedAlgorithms ssh-rsa",
               "Match LocalAddress 127.0.0.5", "AuthenticationMethods publickey,password"},
              "sshd-login");
  START_SSHD(plain);
  TSshd pam({"UsePAM yes", "KbdInteractiveAuthentication yes", "AuthenticationMethods keyboard-interactive",
             "ListenAddress 127.0.0.2", "Match LocalAddress 127.0.0.2",
             "AuthenticationMethods publickey,keyboard-interactive"},
            "sshd-pam");
  START_SSHD(pam);
  // Only root can add the login user (scripts/sshd.sh says why not).
  if (!plain.Value("OMBRIX_SSHD_AUTH_UNAVAILABLE").empty())
    GTEST_SKIP() << plain.Value("OMBRIX_SSHD_AUTH_UNAVAILABLE");
  const char* rsa = "OMBRIX_SSHD_CLIENT_RSA_KEY";
  const char* ed = "OMBRIX_SSHD_CLIENT_KEY";
  const auto none = TPassword::pwNone;
  const auto right = TPassword::pwRight;
  const auto wrong = TPassword::pwWrong;
  const TLoginCase cases[] = {
      // UsePAM no
      {"password", "127.0.0.2", atPassword, nullptr, right, false, nullptr, ok},
      {"wrong password", "127.0.0.2", atPassword, nullptr, wrong, false, nullptr, refused},
      {"RSA, server's list", "127.0.0.1", atPublicKey, rsa, none, false, "rsa-sha2-256", ok},
      {"RSA, server takes rsa-sha2-512 only", "127.0.0.3", atPublicKey, rsa, none, false, "rsa-sha2-512", ok},
      {"RSA without the server's list", "127.0.0.1", atPublicKey, rsa, none, true, "rsa-sha2-256", ok},
      {"RSA, old name, no list", "127.0.0.4", atPublicKey, rsa, none, true, "ssh-rsa", ok},
      {"RSA with passphrase", "127.0.0.1", atPublicKey, "OMBRIX_SSHD_CLIENT_RSA_PASS_KEY", none, false,
       "rsa-sha2-256", ok},
      {"ECDSA", "127.0.0.1", atPublicKey, "OMBRIX_SSHD_CLIENT_ECDSA_KEY", none, false, "ecdsa-sha2-nistp256", ok},
      {"Ed25519", "127.0.0.1", atPublicKey, ed, none, false, "ssh-ed25519", ok},
      {"key where a password is asked", "127.0.0.2", atPublicKey, ed, none, false, nullptr, refused},
      {"key and then password", "127.0.0.5", atPublicKey, ed, right, false, nullptr, ok},
      {"key and no password", "127.0.0.5", atPublicKey, ed, none, false, nullptr, refused},
      {"password where a key is asked", "127.0.0.1", atPassword, nullptr, right, false, nullptr, refused},
      {"wrong host key", "127.0.0.1", atPublicKey, ed, none, false, nullptr, TQbErrorCode::seHostKeyNotVerifed, true},
      // UsePAM yes
      {"keyboard-interactive", "127.0.0.1", atKeyboard, nullptr, right, false, nullptr, ok, false, true},
      {"wrong password, keyboard-interactive", "127.0.0.1", atKeyboard, nullptr, wrong, false, nullptr, refused,
       false, true},
      {"key and then keyboard-interactive", "127.0.0.2", atPublicKey, ed, right, false, nullptr, ok, false, true},
      {"key and nothing to answer with", "127.0.0.2", atPublicKey, ed, none, false, nullptr, refused, false, true},
  };
  for (const TLoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnsiString name;
    std::string message;
    std::vector<WideString> banners;
    EXPECT_EQ(Login(c.pam ? pam : plain, c, name, message, banners), c.code) << message;
    if (!c.pam && !c.wrongHostKey) {
      EXPECT_EQ(banners, std::vector<WideString>{u"ombrix test banner\n"});
    }
    if (c.finalName) {
      EXPECT_EQ(name, c.finalName);
    }
  }
  std::remove(bannerFile.c_str());
}

}  // namespace
}  // namespace ombrix
