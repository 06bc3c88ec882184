// User authentication against a scripted server: the request sequences of
// each method, the rsa-sha2 choice and its walk after refusals, signatures
// checked with the public key, keyboard-interactive answers, banners, the
// fallback after a refused signature, and hostile or truncated answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

#include "SshTestUtil.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2ConnectionAuth.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix {
namespace {

using test::QbErrorOf;

// The server's answers, given in advance; every request is recorded.
class TScriptedServer final : public ISsh2AuthenticationLink {
public:
  // Copies the bytes from Offset up to Offset + Count, so a recorded request stays intact whatever
  // the sender later does with its buffer.
  void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) override {
    Sent.emplace_back(Payload.begin() + Offset, Payload.begin() + Offset + Count);
  }
  TBytes ReceivePayload() override {
    // An exhausted script throws instead of blocking. No test here expects seNoPacketReceived, so
    // an authenticator that reads more answers than were scripted fails its test rather than
    // hanging it.
    if (Answers.empty()) throw EQbError(TQbErrorCode::seNoPacketReceived);
    TBytes a = Answers.front();
    Answers.pop_front();
    return a;
  }
  // The signature test reads the same SessionId when it rebuilds the signed data, so it must not
  // change during a run.
  const TBytes& AuthSessionId() override { return SessionId; }
  AnsiString AuthServerSignatureAlgorithms() override { return SigAlgs; }
  void AuthSucceeded() override { ++Succeeded; }

  // Taken from the front, one per read. The first answer that is not a banner replies to the
  // opening "none" request, which is recorded as Sent[0]; the chosen method starts at Sent[1].
  std::deque<TBytes> Answers;
  std::vector<TBytes> Sent;
  TBytes SessionId = test::Pattern(32, 3);
  // Left empty, it stands for a server that named no signature algorithms; an RSA key then starts
  // with "ssh-rsa".
  AnsiString SigAlgs;
  // A counter rather than a bool, so that a success reported twice would show as 2.
  int Succeeded = 0;
};

// Writes the type byte, the strings in order, and last a boolean if flag is 0 or 1; the default of
// -1 leaves it out. Msg(51, {"password"}, 0) gives 51, the length 0 0 0 8, the eight letters and a
// 0 byte, 14 bytes in all.
TBytes Msg(uint8_t type, std::initializer_list<AnsiString> strings = {}, int flag = -1) {
  TSSH2DataStream s;
  s.WritePacketType(type);
  for (const AnsiString& t : strings) s.WriteAStr(t);
  if (flag >= 0) s.WriteBool(flag != 0);
  return s.ToBytes();
}
// The bool converts to 0 or 1, never -1, so the partial-success byte is written even when it is
// false.
TBytes Failure(const AnsiString& methods, bool partial = false) { return Msg(51, {methods}, partial); }
TBytes Success() { return Msg(52); }
// The empty second string is the language tag that the SSH banner message carries after its text.
TBytes Banner(const AnsiString& text) { return Msg(53, {text, ""}); }
// Message number 60 depends on the method in progress: here it accepts a key, in InfoRequest it
// carries prompts, and in the hostile cases it asks for a password change.
TBytes PkOk(const AnsiString& alg) { return Msg(60, {alg, "blob"}); }
// Builds the prompt message field by field because its strings and booleans alternate, which Msg
// cannot express. The texts "name" and "instruction" are compared literally in the prompt handler
// test.
TBytes InfoRequest(const std::vector<std::pair<AnsiString, bool>>& prompts) {
  TSSH2DataStream s;
  s.WritePacketType(60);
  s.WriteAStr("name");
  s.WriteAStr("instruction");
  s.WriteAStr("");
  // The count comes before the prompts, so an empty list still gives a complete message with count
  // 0.
  s.WriteInt32(uint32_t(prompts.size()));
  for (const auto& [text, echo] : prompts) {
    s.WriteAStr(text);
    s.WriteBool(echo);
  }
  return s.ToBytes();
}

// A request read back: user, service, method and what follows.
struct TRequest {
  // Fields that the method does not carry keep their defaults. Flag has two meanings: for
  // "publickey" it says that a signature follows, for "password" that a new password follows.
  std::string User, Service, Method;
  bool Flag = false;
  std::string Algorithm;
  TBytes Blob, Signature;
  std::string Password;
};

// Decodes message 50 in wire order and checks it on the way. The checks are non-fatal, so a
// malformed request marks the test as failed and parsing goes on. A "none" request matches no
// branch and must end after the method name.
TRequest Parse(const TBytes& payload) {
  TSSH2DataReader r(payload);
  EXPECT_EQ(r.ReadPacketType(), 50);
  TRequest q;
  // Each call consumes one length-prefixed string from the shared reader, so the calls below must
  // stay in the order of the fields.
  auto str = [&] {
    const TBytes b = r.ReadString();
    return std::string(b.begin(), b.end());
  };
  q.User = str();
  q.Service = str();
  q.Method = str();
  if (q.Method == "publickey") {
    q.Flag = r.ReadBool();
    q.Algorithm = str();
    q.Blob = r.ReadString();
    // A query (flag false) ends after the key blob; reading a signature there would run past the
    // end of the packet.
    if (q.Flag) q.Signature = r.ReadString();
  } else if (q.Method == "password") {
    q.Flag = r.ReadBool();
    q.Password = str();
  } else if (q.Method == "keyboard-interactive") {
    // The language tag and the list of submethods, both sent empty.
    EXPECT_EQ(str(), "");
    EXPECT_EQ(str(), "");
  }
  // Bytes left over mean that the request had a field this parser does not know, for example a
  // second password after a true flag.
  EXPECT_EQ(r.GetRest(), 0);
  return q;
}

// Reads the answers to an information request (message 61): a count, then that many strings. Zero
// answers is a valid message and gives an empty vector.
std::vector<std::string> Responses(const TBytes& payload) {
  TSSH2DataReader r(payload);
  EXPECT_EQ(r.ReadPacketType(), 61);
  std::vector<std::string> out(r.ReadUInt32());
  for (auto& s : out) {
    const TBytes b = r.ReadString();
    s.assign(b.begin(), b.end());
  }
  EXPECT_EQ(r.GetRest(), 0);
  return out;
}

// Key files made by ssh-keygen once for the suite.
class SshAuthKeys : public ::testing::Test {
protected:
  // Runs before SetUp of the first test, even when ssh-keygen is absent. The commands then fail
  // and FMade becomes false, which does no harm because SetUp looks for the tool first and skips.
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    FDir = ::testing::TempDir() + "ombrix-sshauth-" + std::to_string(::getpid());
    std::filesystem::create_directories(FDir);
    const std::map<std::string, std::string> kinds{{"rsa", "-t rsa -b 2048"},      {"ecdsa256", "-t ecdsa -b 256"},
                                                   {"ecdsa384", "-t ecdsa -b 384"}, {"ecdsa521", "-t ecdsa -b 521"},
                                                   {"ed25519", "-t ed25519"}};
    for (const auto& [name, args] : kinds) {
      // The empty passphrase lets Load import the file without a password. With standard input
      // from /dev/null, ssh-keygen cannot wait for a reply to a question.
      const std::string cmd = "ssh-keygen -q " + args + " -N '' -C test -f '" + FDir + "/" + name + "' </dev/null";
      // The && stops at the first failure: no further keys are generated and FMade stays false for
      // the whole suite.
      FMade = FMade && std::system(cmd.c_str()) == 0;
    }
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(FDir); }
  void SetUp() override {
    // A missing tool skips the test, while a tool that is present but failed is an error. The
    // order matters, since FMade is false in both cases.
    if (std::system("command -v ssh-keygen >/dev/null") != 0) GTEST_SKIP() << "ssh-keygen is not installed";
    ASSERT_TRUE(FMade) << "ssh-keygen failed";
  }
  // The caller owns the key. The parameters receive only the raw pointer, so the returned object
  // has to outlive the authenticator that uses it.
  static std::unique_ptr<TQbKey> Load(const std::string& name) {
    auto key = std::make_unique<TQbKey>();
    key->ImportFrom(AnsiString(FDir + "/" + name));
    return key;
  }

  static inline std::string FDir;
  // Starts as true because the results of the commands are and-ed into it.
  static inline bool FMade = true;
};

// The user name holds a non-ASCII letter on purpose: U+00E9 must appear on the wire as the UTF-8
// bytes C3 A9, which the sequence and signature tests check.
TSshConnectionParameters Params(TQbSSHAuthentication method, const char16_t* password = u"") {
  TSshConnectionParameters p;
  p.User = u"al\u00e9";
  p.Password = password;
  p.Authentication = method;
  return p;
}

TEST(SshAuth, PasswordAndKeyboardInteractiveSequences) {
  {
    TScriptedServer server;
    // The first answer refuses "none" and offers methods, the second accepts the password; hence
    // exactly two requests.
    server.Answers = {Failure("password,publickey"), Success()};
    auto p = Params(TQbSSHAuthentication::atPassword, u"s\u00e9cret");
    TSsh2Authenticator a(server, p, nullptr);
    a.UserAuthentication();
    ASSERT_EQ(server.Sent.size(), 2u);
    const TRequest none = Parse(server.Sent[0]);
    EXPECT_EQ(none.User, "al\xc3\xa9");
    EXPECT_EQ(none.Service, "ssh-connection");
    EXPECT_EQ(none.Method, "none");
    const TRequest pw = Parse(server.Sent[1]);
    EXPECT_EQ(pw.Method, "password");
    EXPECT_FALSE(pw.Flag);
    // The literal is split because a hex escape takes as many hex digits as follow: "\xa9cret"
    // would read the c as part of the number.
    EXPECT_EQ(pw.Password, "s\xc3\xa9" "cret");
    EXPECT_EQ(server.Succeeded, 1);
    EXPECT_EQ(a.State(), TSsh2Authenticator::asFinished);
  }
  {
    // An empty request follows the answered prompt, as PAM sends it.
    TScriptedServer server;
    // Four answers give four requests: "none", the method request, the response "pw" and an empty
    // response.
    server.Answers = {Failure("keyboard-interactive"), InfoRequest({{"Password: ", false}}), InfoRequest({}),
                      Success()};
    auto p = Params(TQbSSHAuthentication::atKeyboardInteractive, u"pw");
    TSsh2Authenticator a(server, p, nullptr);
    a.UserAuthentication();
    ASSERT_EQ(server.Sent.size(), 4u);
    EXPECT_EQ(Parse(server.Sent[1]).Method, "keyboard-interactive");
    EXPECT_EQ(Responses(server.Sent[2]), (std::vector<std::string>{"pw"}));
    // A request with zero prompts must still be answered, with a response message whose count is
    // 0.
    EXPECT_EQ(Responses(server.Sent[3]), (std::vector<std::string>{}));
  }
  {
    // A server that takes "none" ends authentication at once.
    TScriptedServer server;
    server.Answers = {Success()};
    auto p = Params(TQbSSHAuthentication::atPassword, u"pw");
    TSsh2Authenticator a(server, p, nullptr);
    a.UserAuthentication();
    EXPECT_EQ(server.Sent.size(), 1u);
  }
}

TEST(SshAuth, WrongPasswordNamesTheServersMethods) {
  TScriptedServer server;
  // The two lists differ so that the error text shows which one is used: the list from the last
  // refusal, not the one that answered "none".
  server.Answers = {Failure("password"), Failure("publickey,password")};
  auto p = Params(TQbSSHAuthentication::atPassword, u"wrong");
  TSsh2Authenticator a(server, p, nullptr);
  try {
    a.UserAuthentication();
    // FAIL records the failure and returns from the test; it throws nothing, so the handler below
    // does not see it.
    FAIL() << "no error";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seAuthenticationFailed);
    EXPECT_STREQ(e.what(), "Authentication failed \r\npublickey,password");
  }
  EXPECT_EQ(server.Succeeded, 0);
}

// The configured password answers only a single prompt that is not echoed,
// and only when there is one; a prompt handler answers everything itself.
TEST(SshAuth, KeyboardInteractiveAnswers) {
  struct Case {
    const char* name;
    std::vector<std::pair<AnsiString, bool>> prompts;
    const char16_t* password;
    bool handler;
    std::vector<std::string> expected;
  } cases[] = {
      {"one hidden prompt", {{"Password: ", false}}, u"pw", false, {"pw"}},
      {"echoed prompt", {{"Name: ", true}}, u"pw", false, {""}},
      {"no password set", {{"Password: ", false}}, u"", false, {""}},
      {"two prompts", {{"Password: ", false}, {"Code: ", false}}, u"pw", false, {"", ""}},
      {"no prompts", {}, u"pw", false, {}},
      {"handler", {{"A: ", true}, {"B: ", false}}, u"pw", true, {"answer 0", "answer 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server;
    // One round of prompts for each case, so the responses are in Sent[2].
    server.Answers = {Failure("keyboard-interactive"), InfoRequest(c.prompts), Success()};
    auto p = Params(TQbSSHAuthentication::atKeyboardInteractive, c.password);
    std::vector<WideString> seen;
    if (c.handler) {
      p.OnAuthenticationPrompt = [&](void* sender, const WideString& name, const WideString& instruction,
                                     const std::vector<WideString>& prompts, std::vector<WideString>& responses) {
        // The sender is the third constructor argument, handed through unchanged to the handler.
        EXPECT_EQ(sender, &server);
        EXPECT_EQ(name, u"name");
        EXPECT_EQ(instruction, u"instruction");
        seen = prompts;
        // A handler that answers too many is cut to one answer per prompt.
        responses.assign(prompts.size() + 1, WideString());
        // With two prompts this makes "answer 0", "answer 1" and "answer 2"; the last must not
        // reach the server. The digit arithmetic holds for indexes up to 9.
        for (size_t i = 0; i < responses.size(); ++i) responses[i] = u"answer " + WideString(1, char16_t(u'0' + i));
      };
    }
    TSsh2Authenticator a(server, p, &server);
    a.UserAuthentication();
    ASSERT_EQ(server.Sent.size(), 3u);
    EXPECT_EQ(Responses(server.Sent[2]), c.expected);
    if (c.handler) {
      EXPECT_EQ(seen, (std::vector<WideString>{u"A: ", u"B: "}));
    }
  }
}

TEST(SshAuth, BannersAreDeliveredInOrder) {
  TScriptedServer server;
  // Both banners come before the reply to "none", so the authenticator has to read past them to
  // find the answer without taking either as one. The second also checks that the text is decoded
  // from UTF-8.
  server.Answers = {Banner("first"), Banner("second \xc3\xa9"), Failure("password"), Success()};
  auto p = Params(TQbSSHAuthentication::atPassword, u"pw");
  std::vector<WideString> banners;
  p.OnBanner = [&](void*, const WideString& text) { banners.push_back(text); };
  TSsh2Authenticator a(server, p, nullptr);
  a.UserAuthentication();
  EXPECT_EQ(banners, (std::vector<WideString>{u"first", u"second \u00e9"}));
}

TEST_F(SshAuthKeys, AlgorithmNameChoiceAndRefusalWalk) {
  auto rsa = Load("rsa");
  auto ed = Load("ed25519");
  // The client's preference is tested first, whatever the server's order.
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*rsa, "ssh-ed25519,rsa-sha2-512,rsa-sha2-256"),
            "rsa-sha2-256");
  // With rsa-sha2-256 not offered, rsa-sha2-512 is taken even though the server lists ssh-rsa
  // before it.
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*rsa, "ssh-rsa,rsa-sha2-512"), "rsa-sha2-512");
  // A name inside another name is not that name.
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*rsa, "rsa-sha2-256-cert-v01@openssh.com"), "ssh-rsa");
  // For an RSA key ssh-rsa is the fallback when neither SHA-2 name is offered. The two checks
  // after this one show that other key types use their own name whatever the list says.
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*rsa, ""), "ssh-rsa");
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*ed, "rsa-sha2-256"), "ssh-ed25519");
  EXPECT_EQ(TSsh2Authenticator::ChooseSignatureAlgorithm(*Load("ecdsa384"), ""), "ecdsa-sha2-nistp384");

  // Without "server-sig-algs" the refusals walk ssh-rsa, rsa-sha2-256,
  // rsa-sha2-512, then authentication fails.
  TScriptedServer server;
  // One refusal for "none" and one for each of the three names.
  server.Answers = {Failure("publickey"), Failure("publickey"), Failure("publickey"), Failure("publickey")};
  auto p = Params(TQbSSHAuthentication::atPublicKey);
  p.PrivateKey = rsa.get();
  TSsh2Authenticator a(server, p, nullptr);
  EXPECT_EQ(QbErrorOf([&] { a.UserAuthentication(); }), TQbErrorCode::seAuthenticationFailed);
  ASSERT_EQ(server.Sent.size(), 4u);
  std::vector<std::string> names;
  // Starts at 1 to pass over the "none" request.
  for (size_t i = 1; i < server.Sent.size(); ++i) {
    const TRequest q = Parse(server.Sent[i]);
    // Each name is only asked about, without a signature, because the server accepted none of
    // them.
    EXPECT_FALSE(q.Flag);
    // Only the algorithm name changes along the walk; the key blob is the same each time.
    EXPECT_EQ(q.Blob, TQbKeyUtils::GetSSHKeyData(*rsa));
    names.push_back(q.Algorithm);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}));

  // An Ed25519 key refused once ends authentication.
  TScriptedServer edServer;
  // The second refusal answers the only query. There is no other name to try for this key, so a
  // third request would be an error.
  edServer.Answers = {Failure("publickey"), Failure("publickey")};
  p.PrivateKey = ed.get();
  TSsh2Authenticator b(edServer, p, nullptr);
  EXPECT_EQ(QbErrorOf([&] { b.UserAuthentication(); }), TQbErrorCode::seAuthenticationFailed);
  EXPECT_EQ(edServer.Sent.size(), 2u);
}

// The signed request carries a signature over the session identifier and
// the request that the key's public half verifies, under the hash the name
// stands for.
TEST_F(SshAuthKeys, SignedRequestsVerifyWithThePublicKey) {
  // sigAlgs is what the server announces, name the algorithm expected in both the query and the
  // signed request, and hash what the verification uses. Ed25519 has haNone because that scheme
  // does its own hashing of the message.
  struct Case {
    const char* file;
    const char* sigAlgs;
    const char* name;
    TQbHashAlgorithm hash;
  } cases[] = {
      {"rsa", "rsa-sha2-512,rsa-sha2-256", "rsa-sha2-256", TQbHashAlgorithm::haSHA2_256},
      {"rsa", "rsa-sha2-512", "rsa-sha2-512", TQbHashAlgorithm::haSHA2_512},
      {"rsa", "", "ssh-rsa", TQbHashAlgorithm::haSHA1},
      {"ecdsa256", "", "ecdsa-sha2-nistp256", TQbHashAlgorithm::haSHA2_256},
      {"ecdsa384", "", "ecdsa-sha2-nistp384", TQbHashAlgorithm::haSHA2_384},
      {"ecdsa521", "", "ecdsa-sha2-nistp521", TQbHashAlgorithm::haSHA2_512},
      {"ed25519", "", "ssh-ed25519", TQbHashAlgorithm::haNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto key = Load(c.file);
    TScriptedServer server;
    server.SigAlgs = c.sigAlgs;
    // Refuses "none", accepts the query, then accepts the signature, which puts the query in
    // Sent[1] and the signed request in Sent[2].
    server.Answers = {Failure("publickey"), PkOk(c.name), Success()};
    auto p = Params(TQbSSHAuthentication::atPublicKey);
    p.PrivateKey = key.get();
    TSsh2Authenticator a(server, p, nullptr);
    ASSERT_NO_THROW(a.UserAuthentication());
    ASSERT_EQ(server.Sent.size(), 3u);
    const TRequest query = Parse(server.Sent[1]);
    const TRequest sig = Parse(server.Sent[2]);
    EXPECT_EQ(query.Algorithm, c.name);
    EXPECT_TRUE(sig.Flag);
    EXPECT_EQ(sig.Algorithm, c.name);
    EXPECT_EQ(sig.Blob, query.Blob);

    // The data, built here field by field.
    TSSH2DataStream d;
    // The session identifier goes first, as a length-prefixed string, followed by the request's
    // own fields up to the key blob. Any change in order or encoding makes the verification below
    // fail.
    d.WriteAsString(server.SessionId);
    d.WriteByte(50);
    d.WriteAStr("al\xc3\xa9");
    d.WriteAStr("ssh-connection");
    d.WriteAStr("publickey");
    d.WriteBool(true);
    d.WriteAStr(c.name);
    d.WriteAsString(sig.Blob);
    // The signature field is itself a packed pair: the algorithm name, then the signature bytes.
    TSSH2DataReader r(sig.Signature);
    const TBytes name = r.ReadString();
    EXPECT_EQ(std::string(name.begin(), name.end()), c.name);
    const TBytes signature = r.ReadString();
    EXPECT_EQ(r.GetRest(), 0);

    TQbKey pub;
    // The public half comes from its own .pub file, so the check does not depend on the key object
    // that signed.
    pub.ImportFrom(AnsiString(SshAuthKeys::FDir + "/" + c.file + ".pub"));
    if (pub.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
      // SSH carries an ECDSA signature as its own pair of numbers rather than in DER, so the
      // verifying key must be switched to that form before VerifySign.
      pub.ECData().ECCryptography->SSHFormat = true;
    }
    EXPECT_TRUE(pub.VerifySign(d.ToBytes(), signature, c.hash, TQbPaddingMode::pmPKCS1));
    TBytes other = d.ToBytes();
    // Bytes 0 to 3 are the length of the session identifier, so byte 5 is its second byte.
    // Flipping one bit there must break the signature, which proves that it is bound to the
    // session.
    other[5] ^= 1;  // another session
    EXPECT_FALSE(pub.VerifySign(other, signature, c.hash, TQbPaddingMode::pmPKCS1));
    // The key's own signature form is left as it was.
    if (key->GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC) {
      // The key belongs to the caller, who may use it for other signatures, so authentication must
      // not leave the SSH form switched on.
      EXPECT_FALSE(key->ECData().ECCryptography->SSHFormat);
    }
  }
}

// After a refused signature (here: the key was one step of two) the
// password follows only when one is set.
TEST_F(SshAuthKeys, RefusedSignatureFallsBackOnlyToAConfiguredPassword) {
  auto key = Load("ed25519");
  struct Case {
    const char* name;
    const char* methods;
    const char16_t* password;
    bool prompt;
    const char* next;  // the method sent after the signature, or null
  } cases[] = {
      {"password set", "password,keyboard-interactive", u"pw", false, "password"},
      {"no password", "password,keyboard-interactive", u"", false, nullptr},
      {"keyboard-interactive only", "keyboard-interactive", u"pw", false, "keyboard-interactive"},
      {"keyboard-interactive with a prompt handler", "keyboard-interactive", u"", true, "keyboard-interactive"},
      {"keyboard-interactive, nothing to answer", "keyboard-interactive", u"", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server;
    // The third answer refuses the signature with partial success set and offers the methods of
    // the case. The last one refuses the fallback, so each case ends with the same error and only
    // the requests sent tell them apart.
    server.Answers = {Failure("publickey"), PkOk("ssh-ed25519"), Failure(c.methods, true), Failure("none")};
    auto p = Params(TQbSSHAuthentication::atPublicKey, c.password);
    p.PrivateKey = key.get();
    // The handler does nothing because only its presence counts: the server refuses the method
    // before it sends any prompt.
    if (c.prompt) p.OnAuthenticationPrompt = [](void*, auto&, auto&, auto&, auto&) {};
    TSsh2Authenticator a(server, p, nullptr);
    EXPECT_EQ(QbErrorOf([&] { a.UserAuthentication(); }), TQbErrorCode::seAuthenticationFailed);
    if (!c.next) {
      // "none", the query and the signature; the fourth answer stays unread.
      EXPECT_EQ(server.Sent.size(), 3u);
      continue;
    }
    ASSERT_EQ(server.Sent.size(), 4u);
    const TRequest q = Parse(server.Sent[3]);
    EXPECT_EQ(q.Method, c.next);
    if (q.Method == "password") {
      EXPECT_EQ(q.Password, "pw");
    }
  }
}

TEST(SshAuth, MissingKeyAndHostileAnswersGiveClearErrors) {
  {
    TScriptedServer server;
    // Params sets no private key, so the error must come once "none" has been refused, before any
    // query could be built.
    server.Answers = {Failure("publickey")};
    auto p = Params(TQbSSHAuthentication::atPublicKey);
    TSsh2Authenticator a(server, p, nullptr);
    EXPECT_EQ(QbErrorOf([&] { a.UserAuthentication(); }), TQbErrorCode::sePrivateKeyNotFound);
  }
  TSSH2DataStream hugeCount;
  hugeCount.WritePacketType(60);
  hugeCount.WriteAStr("");
  hugeCount.WriteAStr("");
  hugeCount.WriteAStr("");
  // Announces 1,073,741,824 prompts where the packet holds one. The expected result is an
  // end-of-packet error, not an attempt to collect that many.
  hugeCount.WriteInt32(0x40000000);
  hugeCount.WriteAStr("p");
  hugeCount.WriteBool(false);
  TBytes noEcho = InfoRequest({{"Password: ", false}});
  // Removes the last byte, which is the echo flag of the only prompt.
  noEcho.pop_back();
  struct Case {
    const char* name;
    TQbSSHAuthentication method;
    // The reply to the method request. In the cases below, "failure without its list" claims nine
    // bytes and has one, and "banner cut short" claims 0xffffffff and has none.
    TBytes answer;
    TQbErrorCode code;
  } cases[] = {
      {"empty packet", TQbSSHAuthentication::atPassword, TBytes{}, TQbErrorCode::seUnexpectedEOP},
      {"failure without its list", TQbSSHAuthentication::atPassword, TBytes{51, 0, 0, 0, 9, 'a'},
       TQbErrorCode::seUnexpectedEOP},
      {"banner cut short", TQbSSHAuthentication::atPassword, TBytes{53, 0xff, 0xff, 0xff, 0xff},
       TQbErrorCode::seUnexpectedEOP},
      {"prompt count beyond the packet", TQbSSHAuthentication::atKeyboardInteractive, hugeCount.ToBytes(),
       TQbErrorCode::seUnexpectedEOP},
      {"prompt without echo flag", TQbSSHAuthentication::atKeyboardInteractive, noEcho,
       TQbErrorCode::seUnexpectedEOP},
      {"password change request", TQbSSHAuthentication::atPassword, Msg(60, {"new", ""}),
       TQbErrorCode::seUnexpectedPacketType},
      {"unknown message", TQbSSHAuthentication::atPassword, Msg(99), TQbErrorCode::seUnexpectedPacketType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server;
    // The Success at the end is bait: an authenticator that passed over the bad answer would read
    // it and report success, which the check on Succeeded would catch.
    server.Answers = {Failure("password,keyboard-interactive"), c.answer, Success()};
    auto p = Params(c.method, u"pw");
    TSsh2Authenticator a(server, p, nullptr);
    EXPECT_EQ(QbErrorOf([&] { a.UserAuthentication(); }), c.code);
    EXPECT_EQ(server.Succeeded, 0);
  }
}

// Every cut of each server message fails cleanly, or (where only fields
// that are not read were cut) goes on; never anything else.
TEST_F(SshAuthKeys, EveryTruncationOfTheServersMessagesFailsCleanly) {
  auto key = Load("ecdsa256");
  struct Case {
    const char* name;
    TQbSSHAuthentication method;
    // Answers that bring the exchange to the point where the message is due. With none, the cut
    // message itself replies to "none".
    std::vector<TBytes> before;
    TBytes message;
  } cases[] = {
      {"failure", TQbSSHAuthentication::atPassword, {}, Failure("password,publickey", true)},
      {"banner", TQbSSHAuthentication::atPassword, {}, Banner("welcome")},
      {"key accepted", TQbSSHAuthentication::atPublicKey, {Failure("publickey")}, PkOk("ecdsa-sha2-nistp256")},
      {"information request", TQbSSHAuthentication::atKeyboardInteractive, {Failure("keyboard-interactive")},
       InfoRequest({{"Password: ", false}, {"Code: ", true}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failed = 0;
    // Runs from an empty packet to one byte short of the whole. The failure message has 1 + 4 + 18
    // + 1 = 24 bytes, so its cuts are 0 to 23, and cut 23 loses only the partial-success flag.
    for (size_t cut = 0; cut < c.message.size(); ++cut) {
      TScriptedServer server;
      server.Answers.assign(c.before.begin(), c.before.end());
      server.Answers.emplace_back(c.message.begin(), c.message.begin() + cut);
      // If a cut goes unnoticed, these refusals end the run with seAuthenticationFailed instead of
      // an empty script, whose error code the check below does not allow.
      server.Answers.insert(server.Answers.end(), {Failure("none"), Failure("none")});
      auto p = Params(c.method, u"pw");
      p.PrivateKey = key.get();
      TSsh2Authenticator a(server, p, nullptr);
      const TQbErrorCode code = QbErrorOf([&] { a.UserAuthentication(); });
      EXPECT_TRUE(code == TQbErrorCode::seUnexpectedEOP || code == TQbErrorCode::seAuthenticationFailed)
          << "cut " << cut << ": " << QbErrorName(code);
      // Counts the cuts reported as a short packet; the check after the loop fails if truncation
      // was never noticed at all.
      failed += code == TQbErrorCode::seUnexpectedEOP;
    }
    EXPECT_GT(failed, 0);
  }
}

// Only the answer to a query is taken as acceptance of the key: a server
// that answers the signed request with another acceptance is an error, not
// a reason to sign again.
TEST_F(SshAuthKeys, AcceptanceOnlyAnswersTheQuery) {
  auto key = Load("ed25519");
  TScriptedServer server;
  // The first acceptance replies to "none", where no key has been asked about. The answers behind
  // it would let a wrong implementation carry on, which would show as more than one request.
  server.Answers = {PkOk("ssh-ed25519"), Failure("publickey"), PkOk("ssh-ed25519"), PkOk("ssh-ed25519")};
  auto p = Params(TQbSSHAuthentication::atPublicKey);
  p.PrivateKey = key.get();
  TSsh2Authenticator a(server, p, nullptr);
  EXPECT_EQ(QbErrorOf([&] { a.UserAuthentication(); }), TQbErrorCode::seUnexpectedPacketType);
  EXPECT_EQ(server.Sent.size(), 1u);  // the acceptance of "none" is refused too

  TScriptedServer second;
  second.Answers = {Failure("publickey"), PkOk("ssh-ed25519"), PkOk("ssh-ed25519")};
  TSsh2Authenticator b(second, p, nullptr);
  EXPECT_EQ(QbErrorOf([&] { b.UserAuthentication(); }), TQbErrorCode::seUnexpectedPacketType);
  // "none", the query and one signed request; a fourth would mean that the second acceptance had
  // led to another signature.
  EXPECT_EQ(second.Sent.size(), 3u);
}

}  // namespace
}  // namespace ombrix
