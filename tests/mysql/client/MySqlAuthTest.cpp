// Handshake and authentication against a scripted server on loopback: the
// handshake response, every authentication method, the switch forms, the RSA
// exchange (checked by openssl's decryption) and the failures.
#include <gtest/gtest.h>

#include "FakeMySqlServer.h"

namespace ombrix {
namespace {

using namespace ombrix::test;

// What one login attempt gave, as plain values a table row can be compared with. Code is the
// driver's or server's error number, or -1 when the exception was not a MySQL one; Server tells
// whether the server reported the error.
struct Outcome {
  bool Ok = false;
  int32_t Code = 0;
  bool Server = false;
  std::string Message;
};

// Runs one login and turns a thrown Exception into an Outcome. The EMySqlException handler stands
// first because it carries the code and the origin, which the general handler can't supply. The
// session is left as the attempt left it, so the caller can inspect it and then close it.
Outcome Connect(TMySqlSession& s, int port, const std::string& password = "pw",
                uint32_t flags = 0, const std::string& db = "shop") {
  Outcome o;
  try {
    s.Connect("127.0.0.1", "alice", password, db, port, flags);
    o.Ok = true;
  } catch (const EMySqlException& e) {
    o.Code = e.ErrorCode();
    o.Server = e.ServerError();
    o.Message = e.what();
  } catch (const Exception& e) {
    o.Code = -1;
    o.Message = std::string(e.ClassName()) + ": " + e.what();
  }
  return o;
}

// The client's next packet after a failure is the quit command of Close.
void ExpectQuitNext(ServerConn& c) {
  // A new command starts the packet numbering again at 0, whatever number the login had reached.
  c.Seq = 0;
  bool ok = false;
  TBytes q = c.Recv(&ok);
  // A connection that ends without a packet passes as well. What must not come is anything other
  // than the one-byte quit command, such as an answer holding a password.
  if (ok && q != TBytes{1}) c.Fail("expected the quit command, got " + std::to_string(q.size()) + " bytes");
}

TEST(MySqlAuth, NativeLoginAndResponseLayout) {
  std::string fail;
  HandshakeResponse r;
  LoopbackPeer peer([&](int fd) {
    // The script runs on the peer's thread and reports through fail, which the test expects to be
    // empty at the end. Numbering starts at 0 with the greeting.
    ServerConn c{fd, 0, &fail};
    c.Send(Greeting({}));
    TBytes p = c.Recv();
    if (!ParseResponse(p, kServerCaps, r)) c.Fail("response does not parse");
    if (!NativeScrambleValid(r.Auth, "pw", kScramble)) c.Fail("native scramble rejected");
    c.Send(kOk);
  });
  TMySqlSession s;
  s.CharsetName = "utf8mb4";
  // Asks for two flags that are treated differently: multi statements go to the server and bring
  // multi results with them, 0x10000 and 0x20000 together, while compression is dropped from the
  // response.
  Outcome o = Connect(s, peer.Port(), "pw", CLIENT_MULTI_STATEMENTS | CLIENT_COMPRESS);
  ASSERT_TRUE(o.Ok) << o.Message;
  s.Close();
  EXPECT_EQ(fail, "");
  EXPECT_EQ(r.User, "alice");
  // 0x40000000 is 1 GiB, the largest packet the client announces.
  EXPECT_EQ(r.MaxPacket, 0x40000000u);
  EXPECT_EQ(r.Charset, 45);
  EXPECT_EQ(r.Flags & 0x30000u, 0x30000u) << "multi statements bring multi results";
  EXPECT_EQ(r.Flags & CLIENT_COMPRESS, 0u) << "compression never reaches the server";
  EXPECT_EQ(r.Flags & CLIENT_LOCAL_FILES, 0u) << "local files only when allowed";
  EXPECT_EQ(r.Flags & CLIENT_SSL, 0u);
  // Comparing the masked value with the whole mask asks for all four bits; a test for non-zero
  // would pass with one of them.
  EXPECT_EQ(r.Flags & (CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 |
                       CLIENT_SECURE_CONNECTION),
            CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 | CLIENT_SECURE_CONNECTION);
  EXPECT_TRUE(r.HasDatabase);
  EXPECT_EQ(r.Database, "shop");
  EXPECT_EQ(r.Plugin, "mysql_native_password");
  EXPECT_EQ(s.ServerVersion, "8.0.33");
  EXPECT_EQ(s.ThreadId, 42u);
  EXPECT_EQ(s.Database, "shop");
  EXPECT_EQ(s.HostInfo, "127.0.0.1 via TCP/IP");
  EXPECT_EQ(s.AuthPacketType, TMyPacketType::ptOK);
  EXPECT_TRUE(s.IsProtocol41());
}

// The client may use only what the greeting offers. Without CLIENT_CONNECT_WITH_DB the database
// argument is not sent, and without CLIENT_PLUGIN_AUTH no method is named, so the session settles
// on mysql_native_password.
TEST(MySqlAuth, LocalInfileAndServerWithoutDatabaseOrPluginCapability) {
  const uint32_t caps = kServerCaps & ~(CLIENT_CONNECT_WITH_DB | CLIENT_PLUGIN_AUTH);
  std::string fail;
  HandshakeResponse r;
  LoopbackPeer peer([&](int fd) {
    ServerConn c{fd, 0, &fail};
    GreetingSpec g;
    g.Caps = caps;
    c.Send(Greeting(g));
    // The response has to be parsed with the capabilities that were offered, because its optional
    // fields depend on them.
    if (!ParseResponse(c.Recv(), caps, r)) c.Fail("response does not parse");
    // The whole 20-byte scramble was read although no auth-data length came.
    if (!NativeScrambleValid(r.Auth, "pw", kScramble)) c.Fail("native scramble rejected");
    c.Send(kOk);
  });
  TMySqlSession s;
  // A value set beforehand tells a database name that is kept from one overwritten by the argument
  // of Connect.
  s.Database = "earlier";
  s.LocalInfileAllowed = true;
  Outcome o = Connect(s, peer.Port(), "pw", 0, "ignored");
  ASSERT_TRUE(o.Ok) << o.Message;
  s.Close();
  EXPECT_EQ(fail, "");
  EXPECT_EQ(s.PluginName, "mysql_native_password");
  EXPECT_EQ(s.Database, "earlier") << "no database sent, the earlier one stays";
  EXPECT_NE(r.Flags & CLIENT_LOCAL_FILES, 0u);
}

TEST(MySqlAuth, CachingSha2FastPath) {
  std::string fail;
  LoopbackPeer peer([&](int fd) {
    ServerConn c{fd, 0, &fail};
    GreetingSpec g;
    g.Plugin = "caching_sha2_password";
    c.Send(Greeting(g));
    HandshakeResponse r;
    if (!ParseResponse(c.Recv(), kServerCaps, r)) c.Fail("response does not parse");
    if (!CachingScrambleValid(r.Auth, "pw", kScramble)) c.Fail("sha2 scramble rejected");
    if (r.Plugin != "caching_sha2_password") c.Fail("plugin " + r.Plugin);
    // The bytes 01 03 say that the server knew the password from its cache. They are a note and
    // not the end: the client must send nothing and wait for the OK packet.
    c.Send({0x01, 0x03});
    c.Send(kOk);
    ExpectQuitNext(c);  // nothing else was sent
  });
  TMySqlSession s;
  Outcome o = Connect(s, peer.Port());
  ASSERT_TRUE(o.Ok) << o.Message;
  s.Close();
  EXPECT_EQ(fail, "");
  EXPECT_TRUE(s.UsedCachingSha2Auth());
}

// Walks through the full exchange without TLS: the server asks for full authentication, the client
// fetches the public key, and the password comes back encrypted. The padding depends on the
// version in the greeting, with OAEP from 8.0.5 on.
TEST(MySqlAuth, CachingSha2FullPathPaddingFollowsTheServerVersion) {
  if (!ServerKey::Get().Ok()) GTEST_SKIP() << "openssl is not available";
  struct Case {
    const char* Version;
    TPaddingMode Padding;
  };
  // The rows lie around the change: 8.0.4 and 8.0.5 are neighbours, "8.0.3-rc" carries a suffix,
  // and "8.0" has no release number and so counts as 8.0.0, before the change.
  const Case cases[] = {{"8.0.4", TPaddingMode::pmPKCS2}, {"8.0.5", TPaddingMode::pmOAEP},
                        {"8.0.3-rc", TPaddingMode::pmPKCS2}, {"8.1.0", TPaddingMode::pmOAEP},
                        {"9.0.1", TPaddingMode::pmOAEP},  {"8.0", TPaddingMode::pmPKCS2}};
  for (const auto& cs : cases) {
    std::string fail, plain;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      GreetingSpec g;
      g.Version = cs.Version;
      g.Plugin = "caching_sha2_password";
      c.Send(Greeting(g));
      c.Recv();
      // 01 04 asks for full authentication. Without TLS the client answers with the single byte
      // 02, its request for the public key.
      c.Send({0x01, 0x04});
      if (c.Recv() != TBytes{0x02}) c.Fail("no public key request");
      // The key travels as a packet of its own: the byte 01 and then the PEM text.
      TBytes key = {0x01};
      std::string pem = ServerKey::Get().PublicPem();
      key.insert(key.end(), pem.begin(), pem.end());
      c.Send(key);
      TBytes cipher = c.Recv();
      // 256 bytes is one block of a 2048-bit key.
      if (cipher.size() != 256) c.Fail("ciphertext of " + std::to_string(cipher.size()) + " bytes");
      plain = ServerKey::Get().Decrypt(cipher, cs.Padding);
      c.Send(kOk);
    });
    TMySqlSession s;
    // Needed for the key request; a session left at its default gives up here with 2061.
    s.AllowPublicKeyRetrieval = true;
    Outcome o = Connect(s, peer.Port(), "secret");
    ASSERT_TRUE(o.Ok) << cs.Version << ": " << o.Message;
    s.Close();
    EXPECT_EQ(fail, "") << cs.Version;
    // The length 7 takes in the closing zero of "secret". The zero is part of what is mixed with
    // the scramble and encrypted, so the server can find the end of the password.
    EXPECT_EQ(plain, XorScramble(std::string("secret", 7), kScramble)) << cs.Version;
  }
}

TEST(MySqlAuth, Sha256PasswordWithTheServersKey) {
  if (!ServerKey::Get().Ok()) GTEST_SKIP() << "openssl is not available";
  // The method is reached in two ways: named in the greeting, so that the key request is itself
  // the auth data of the response, or by a switch, so that it is a packet of its own.
  for (bool viaSwitch : {false, true}) {
    std::string fail, plain;
    // Points at the scramble the password must be mixed with. The script moves it to newScramble
    // after a switch, so a client that still used the greeting's scramble would fail the last
    // comparison.
    const uint8_t* scramble = kScramble;
    static const uint8_t newScramble[20] = {'N', 'E', 'W', 's', 'c', 'r', 'a', 'm', 'b', 'l',
                                            'e', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      GreetingSpec g;
      g.Plugin = viaSwitch ? "mysql_native_password" : "sha256_password";
      c.Send(Greeting(g));
      HandshakeResponse r;
      if (!ParseResponse(c.Recv(), kServerCaps, r)) c.Fail("response does not parse");
      if (viaSwitch) {
        c.Send(SwitchRequest("sha256_password", TBytes(newScramble, newScramble + 20)));
        if (c.Recv() != TBytes{0x01}) c.Fail("no public key request after the switch");
        scramble = newScramble;
      } else if (r.Auth != TBytes{0x01}) {
        c.Fail("first sha256 answer is not the key request");
      }
      TBytes key = {0x01};
      std::string pem = ServerKey::Get().PublicPem();
      key.insert(key.end(), pem.begin(), pem.end());
      c.Send(key);
      plain = ServerKey::Get().Decrypt(c.Recv(), TPaddingMode::pmOAEP);
      c.Send(kOk);
    });
    TMySqlSession s;
    s.AllowPublicKeyRetrieval = true;
    Outcome o = Connect(s, peer.Port(), "secret");
    ASSERT_TRUE(o.Ok) << o.Message;
    s.Close();
    EXPECT_EQ(fail, "") << viaSwitch;
    EXPECT_EQ(plain, XorScramble(std::string("secret", 7), scramble)) << viaSwitch;
  }
}

// Each row has the server change the method after the handshake response and gives a check for the
// client's answer. The new scramble differs from the greeting's, so an answer made from the wrong
// one is noticed.
TEST(MySqlAuth, SwitchForms) {
  static const uint8_t s2[20] = {'Z', 'Y', 'X', 'W', 'V', 'U', 'T', 'S', 'R', 'Q',
                                 'P', 'O', 'N', 'M', 'L', 'K', 'J', 'I', 'H', 'G'};
  // The scramble goes out as 20 bytes and a closing zero, 21 in all. The checks use the 20 bytes
  // alone, so the client must leave the zero out of its hash.
  const TBytes s2z = [] {
    TBytes b(s2, s2 + 20);
    b.push_back(0);
    return b;
  }();
  // The 3.23 method works with 8 bytes of scramble, sent here with a closing zero.
  const TBytes old8 = [] {
    TBytes b(s2, s2 + 8);
    b.push_back(0);
    return b;
  }();
  struct Case {
    const char* Name;
    std::string Password;
    TBytes Switch;  // what the server sends after the response
    std::function<bool(const TBytes&)> Check;
    bool More;  // caching: the server then sends 01 03
  };
  const Case cases[] = {
      {"native with new scramble", "pw", SwitchRequest("mysql_native_password", s2z),
       [&](const TBytes& a) { return NativeScrambleValid(a, "pw", s2); }, false},
      {"native, capitalised name", "pw", SwitchRequest("MySQL_Native_Password", s2z),
       [&](const TBytes& a) { return NativeScrambleValid(a, "pw", s2); }, false},
      {"native, empty password", "", SwitchRequest("mysql_native_password", s2z),
       [](const TBytes& a) { return a.empty(); }, false},
      {"3.23 method by name", "pw", SwitchRequest("mysql_old_password", old8),
       [&](const TBytes& a) {
         // The 3.23 answer is the 8-byte scramble and a zero, 9 bytes in all. With an empty
         // password the scramble is empty and the zero alone remains, where the native method
         // sends an empty packet.
         TBytes e = TMySqlSession::ComputeScramble323("pw", s2);
         e.push_back(0);
         return a == e;
       }, false},
      {"3.23 method, empty password", "", SwitchRequest("mysql_old_password", old8),
       [](const TBytes& a) { return a == TBytes{0}; }, false},
      {"single 0xFE uses the greeting scramble", "pw", TBytes{0xFE},
       [](const TBytes& a) {
         TBytes e = TMySqlSession::ComputeScramble323("pw", kScramble);
         e.push_back(0);
         return a.size() == 9 && a == e;
       }, false},
      {"caching sha2 by switch", "pw", SwitchRequest("caching_sha2_password", s2z),
       [&](const TBytes& a) { return CachingScrambleValid(a, "pw", s2); }, true},
  };
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting({}));
      c.Recv();
      c.Send(cs.Switch);
      TBytes answer = c.Recv();
      if (!cs.Check(answer)) c.Fail("answer rejected (" + std::to_string(answer.size()) + " bytes)");
      // After a correct caching_sha2 answer the server still sends its fast-path note before the
      // OK.
      if (cs.More) c.Send({0x01, 0x03});
      c.Send(kOk);
    });
    TMySqlSession s;
    s.SecureAuth = false;  // the 3.23 forms are answered only when asked for
    Outcome o = Connect(s, peer.Port(), cs.Password);
    EXPECT_TRUE(o.Ok) << cs.Name << ": " << o.Message;
    s.Close();
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

// Each row ends the login at the greeting or at the first packet after the response. The peer then
// accepts nothing but the quit command, which shows that a refused method got no answer.
TEST(MySqlAuth, Failures) {
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    TBytes AfterResponse;  // empty: the client must fail before sending the response
    // Set in each row in place of the session's default. It is false where the row is about
    // another failure, so the check for the old method can't be what ends the login.
    bool SecureAuth;
    int32_t Code;
    bool Server;
    std::string Message;
  };
  // Most rows use this default greeting and let the packet after the response cause the failure.
  // The other three greetings are refused before a response is sent.
  GreetingSpec plain;
  GreetingSpec v9;
  v9.ProtocolVersion = 9;
  GreetingSpec clear;
  clear.Plugin = "mysql_clear_password";
  GreetingSpec old;
  old.Plugin = "mysql_old_password";
  // The first six characters, "#28000", are the SQL state and its marker. The client takes them
  // off, so the expected message is the text from position 6.
  const std::string denied = "#28000Access denied for user 'alice'@'localhost' (using password: YES)";
  // A packet that starts with 0xFE is judged by what follows: alone it asks for the 3.23 method,
  // with a method name it is a switch request, and the five-byte EOF form is neither and is
  // reported as unknown type 254.
  const Case cases[] = {
      {"server error", plain, ErrPacket(1045, denied), false, 1045, true, denied.substr(6)},
      {"EOF-shaped packet", plain, {0xFE, 0, 0, 2, 0}, false, 0, false, "Unknown packet type: 254"},
      {"unknown first byte", plain, {0x07, 1, 2}, false, 0, false, "Unknown packet type: 7"},
      {"more data for native is not a success", plain, {0x01, 0x03}, false, 0, false,
       "Unknown packet type: 1"},
      {"clear text without TLS", plain, SwitchRequest("mysql_clear_password", {0}), false, 2061, false,
       "The server asks for the authentication method mysql_clear_password, which sends the password as it is: the driver "
       "uses it only over TLS. Connect with Use SSL=True (the server must offer TLS), or give the account "
       "another method"},
      {"dialog without TLS", plain, SwitchRequest("dialog", {4, 'P', 'w', ':', 0}), false, 2061, false,
       "The server asks for the authentication method dialog, which sends the password as it is: the driver "
       "uses it only over TLS. Connect with Use SSL=True (the server must offer TLS), or give the account "
       "another method"},
      {"ed25519", plain, SwitchRequest("client_ed25519", TBytes(32, 'x')), false, 0, false,
       "Unsupported auth method: client_ed25519"},
      {"gssapi", plain, SwitchRequest("auth_gssapi_client", {'s', 'p', 'n', 0}), false, 0, false,
       "Unsupported auth method: auth_gssapi_client"},
      {"windows", plain, SwitchRequest("authentication_windows_client", {0}), false, 0, false,
       "Unsupported auth method: authentication_windows_client"},
      {"secure auth refuses the 3.23 switch", plain,
       SwitchRequest("mysql_old_password", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}), true, 2049,
       false, ""},
      {"secure auth refuses the single 0xFE", plain, {0xFE}, true, 2049, false, ""},
      {"protocol version 9", v9, {}, false, 2007, false,
       "Protocol mismatch. Server Version = 9 Client Version = 10"},
      {"clear-text greeting without TLS", clear, {}, false, 2061, false,
       "The server asks for the authentication method mysql_clear_password, which sends the password as it is: the driver "
       "uses it only over TLS. Connect with Use SSL=True (the server must offer TLS), or give the account "
       "another method"},
      {"secure auth and a 3.23 greeting", old, {}, true, 2049, false, ""},
  };
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting(cs.Greeting));
      if (cs.AfterResponse.empty()) {
        ExpectQuitNext(c);  // no response was sent
        return;
      }
      c.Recv();
      c.Send(cs.AfterResponse);
      ExpectQuitNext(c);  // and no answer after the refusal
    });
    TMySqlSession s;
    s.SecureAuth = cs.SecureAuth;
    Outcome o = Connect(s, peer.Port());
    s.Close();
    EXPECT_FALSE(o.Ok) << cs.Name;
    EXPECT_EQ(o.Code, cs.Code) << cs.Name << ": " << o.Message;
    EXPECT_EQ(o.Server, cs.Server) << cs.Name;
    // An empty text in the row means that the code alone is checked.
    if (!cs.Message.empty()) {
      EXPECT_EQ(o.Message, cs.Message) << cs.Name;
    }
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

TEST(MySqlAuth, TransportChoiceFailures) {
  {
    // TLS is asked for through the protocol while the options leave it off. The contradiction is
    // found before a transport is made, so port 1 is never tried.
    TMySqlSession s;
    s.Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL;
    TSSLOptions ssl;  // present but not enabled
    s.SSLOptions = &ssl;
    Outcome o = Connect(s, 1);
    EXPECT_EQ(o.Code, 2046);
    // One line: the table's text, then what the Protocol key needs.
    EXPECT_EQ(o.Message.rfind("Wrong or unknown protocol: Can't create SSL connection; the Protocol key asks for TLS", 0),
              0u)
        << o.Message;
    EXPECT_EQ(s.Net().GetVio(), nullptr) << "nothing was opened";
  }
  {
    TMySqlSession s;
    s.Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_MEMORY;
    Outcome o = Connect(s, 1);
    EXPECT_EQ(o.Code, 2046);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: 0
    // means the message starts with the text.
    EXPECT_EQ(o.Message.rfind("Wrong or unknown protocol: the Protocol key asks for a named pipe or shared memory", 0),
              0u)
        << o.Message;
  }
  {
    // A port nobody listens on.
    int port;
    { LoopbackPeer probe([](int) {}); port = probe.Port(); }
    // The probe took a free port from the system, and its destructor has closed the listener
    // again. The connection is therefore refused, which gives 2003.
    TMySqlSession s;
    Outcome o = Connect(s, port);
    EXPECT_EQ(o.Code, 2003) << o.Message;
    EXPECT_FALSE(o.Message.empty());
  }
  {
    // TLS is enabled here, but the empty hooks offer nothing to build it with. The login has to
    // fail with 2046 and not go on without encryption.
    TMySqlSession s;
    TSSLOptions ssl;
    ssl.Enabled = true;
    s.SSLOptions = &ssl;
    s.TransportHooks = TMySqlTransportHooks();  // no TLS layer in this build
    Outcome o = Connect(s, 1);
    EXPECT_EQ(o.Code, 2046) << o.Message;
  }
}

// Over the pass-through "TLS" handler: the SSL request, the switch, and the
// methods that send the password in clear only over TLS.
TEST(MySqlAuth, OverTls) {
  // A row names the method of the greeting and supplies the server's part after the response. The
  // steps up to there are the same for all rows and stand in the loop.
  struct Case {
    const char* Name;
    std::string Plugin;  // of the greeting
    std::function<void(ServerConn&, const HandshakeResponse&)> Script;
  };
  const Case cases[] = {
      {"caching sha2 full path sends the password in clear", "caching_sha2_password",
       [](ServerConn& c, const HandshakeResponse& r) {
         if (!CachingScrambleValid(r.Auth, "secret", kScramble)) c.Fail("sha2 scramble rejected");
         c.Send({0x01, 0x04});
         // Over TLS the full path needs no RSA key: the answer to 01 04 is the password itself
         // with a closing zero, 7 bytes for "secret".
         if (c.Recv() != B(std::string("secret", 7))) c.Fail("clear password expected");
         c.Send(kOk);
       }},
      {"sha256 sends the password in clear", "sha256_password",
       [](ServerConn& c, const HandshakeResponse& r) {
         if (r.Auth != B(std::string("secret", 7))) c.Fail("clear password expected in the response");
         c.Send(kOk);
       }},
      {"clear text by switch", "mysql_native_password",
       [](ServerConn& c, const HandshakeResponse&) {
         c.Send(SwitchRequest("mysql_clear_password", {}));
         if (c.Recv() != B(std::string("secret", 7))) c.Fail("clear password expected");
         c.Send(kOk);
       }},
      {"dialog with two questions", "mysql_native_password",
       [](ServerConn& c, const HandshakeResponse&) {
         c.Send(SwitchRequest("dialog", {4, 'P', 'a', 's', 's', 'w', 'o', 'r', 'd', ':', ' ', 0}));
         // The callback's answer repeats the question without its leading type byte. "answer to
         // Password: " has 20 characters, and the closing zero makes 21.
         if (c.Recv() != B(std::string("answer to Password: ", 21))) c.Fail("first answer");
         c.Send({5, 'O', 'T', 'P', ':', 0});
         if (c.Recv() != B(std::string("answer to OTP:", 15))) c.Fail("second answer");
         c.Send(kOk);
       }},
  };
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      GreetingSpec g;
      g.Caps = kServerCaps | CLIENT_SSL;
      g.Plugin = cs.Plugin;
      c.Send(Greeting(g));
      TBytes req = c.Recv();
      // The flags are the first four bytes, lowest first. The fourth is widened to uint32_t before
      // the shift, because a set top bit would not fit a signed int.
      uint32_t flags = req.size() >= 4 ? req[0] | (req[1] << 8) | (req[2] << 16) | (uint32_t(req[3]) << 24) : 0;
      // The SSL request is a handshake response cut off before the user name: 4 bytes of flags, 4
      // of packet size, 1 of charset and 23 of filler make 32.
      if (req.size() != 32 || !(flags & CLIENT_SSL)) c.Fail("no SSL request");
      // The greeting is packet 0 and the SSL request packet 1, so the next number expected is 2.
      // The full response continues the count.
      if (c.Seq != 2) c.Fail("SSL request not sequence 1");
      HandshakeResponse r;
      // The pass-through handler leaves the bytes as they are, so the peer can read the response
      // with the same code as without TLS.
      if (!ParseResponse(c.Recv(), g.Caps, r)) c.Fail("response does not parse");
      if (!(r.Flags & CLIENT_SSL)) c.Fail("response without SSL flag");
      cs.Script(c, r);
    });
    TMySqlSession s;
    TSSLOptions ssl;
    ssl.Enabled = true;
    s.SSLOptions = &ssl;
    s.TransportHooks = PassThroughHooks();
    s.DialogCallback = [](const AnsiString& q, AnsiString& a) { a = "answer to " + q; };
    Outcome o = Connect(s, peer.Port(), "secret");
    EXPECT_TRUE(o.Ok) << cs.Name << ": " << o.Message;
    EXPECT_EQ(s.HostInfo, "127.0.0.1 via SSL");
    auto* h = dynamic_cast<PassThroughTlsHandler*>(s.Handler());
    ASSERT_NE(h, nullptr);
    // The switch to TLS must happen once, between the SSL request and the response.
    EXPECT_EQ(h->SecureCalls, 1) << cs.Name;
    s.Close();
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

// When TLS is enabled and the greeting lacks CLIENT_SSL, the login ends with 2026 before the
// response, so no user name or password leaves the client. SSH is enabled as well to show how the
// two handlers are stacked.
TEST(MySqlAuth, TlsRequestedButNotOfferedAndSshUnderTls) {
  std::string fail;
  LoopbackPeer peer([&](int fd) {
    ServerConn c{fd, 0, &fail};
    c.Send(Greeting({}));  // no SSL capability
    ExpectQuitNext(c);
  });
  TMySqlSession s;
  TSSLOptions ssl;
  ssl.Enabled = true;
  TSSHOptions ssh;
  ssh.Enabled = true;
  s.SSLOptions = &ssl;
  s.SSHOptions = &ssh;
  s.TransportHooks = PassThroughHooks();
  Outcome o = Connect(s, peer.Port());
  EXPECT_EQ(o.Code, 2026);
  // The table's text, then what it means here.
  EXPECT_EQ(o.Message.rfind("SSL connection error: the server does not offer TLS", 0), 0u) << o.Message;
  // The host info and the handlers are in place even though the login failed, because the
  // transport was already open when the greeting came.
  EXPECT_EQ(s.HostInfo, "127.0.0.1 via SSL");
  auto* h = dynamic_cast<PassThroughTlsHandler*>(s.Handler());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->Inner, nullptr) << "SSH runs under TLS";
  // The TLS handler must work on the same inner handler that the session holds, not on a second
  // one.
  EXPECT_EQ(h->Inner, s.InnerHandler());
  s.Close();
  EXPECT_EQ(fail, "");
}

TEST(MySqlAuth, DialogQuestionTypeMustBeKnown) {
  std::string fail;
  LoopbackPeer peer([&](int fd) {
    ServerConn c{fd, 0, &fail};
    GreetingSpec g;
    g.Caps = kServerCaps | CLIENT_SSL;
    c.Send(Greeting(g));
    // Two packets come before the switch: the SSL request and then the handshake response.
    c.Recv();
    c.Recv();
    // The first byte of the dialog data is the question type. OverTls shows 4 and 5 being
    // answered; for 2 the login ends without calling on the user.
    c.Send(SwitchRequest("dialog", {2, 'x', 0}));
    ExpectQuitNext(c);
  });
  TMySqlSession s;
  TSSLOptions ssl;
  ssl.Enabled = true;
  s.SSLOptions = &ssl;
  s.TransportHooks = PassThroughHooks();
  Outcome o = Connect(s, peer.Port());
  EXPECT_EQ(o.Message, "Authentication plugin dialog reported error: Unsupported dialog plugin question: 2");
  EXPECT_EQ(o.Code, 0);
  s.Close();
  EXPECT_EQ(fail, "");
}

// A new session answers no request for the 3.23 password method: its hash
// is easily broken, and a server (or a machine in the middle) that asks for
// it gets nothing.
TEST(MySqlAuth, The323MethodIsRefusedByDefault) {
  GreetingSpec old;
  old.Plugin = "mysql_old_password";
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    TBytes Switch;  // empty: the client must fail before its response
  };
  const Case cases[] = {
      {"switch by name", GreetingSpec{},
       SwitchRequest("mysql_old_password", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0})},
      {"single 0xFE", GreetingSpec{}, {0xFE}},
      {"3.23 greeting", old, {}},
  };
  // SecureAuth is left untouched in this loop, since the default itself is under test. SwitchForms
  // shows the same requests being answered once it is turned off.
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting(cs.Greeting));
      // For a 3.23 greeting there is no response to read, as the client stops at the greeting.
      if (!cs.Switch.empty()) {
        c.Recv();
        c.Send(cs.Switch);
      }
      ExpectQuitNext(c);  // no scramble follows
    });
    TMySqlSession s;
    Outcome o = Connect(s, peer.Port());
    s.Close();
    EXPECT_FALSE(o.Ok) << cs.Name;
    EXPECT_EQ(o.Code, 2049) << cs.Name << ": " << o.Message;
    EXPECT_EQ(o.Message,
              "Connection using old (pre-4.1.1) authentication protocol refused (client option "
              "'secure_auth' enabled)")
        << cs.Name;
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

// Without TLS the SHA-256 methods ask for the server's RSA key, and so
// encrypt the password to a key nobody vouches for, only when allowed.
TEST(MySqlAuth, ServerKeyIsFetchedWithoutTlsOnlyWhenAllowed) {
  GreetingSpec caching;
  caching.Plugin = "caching_sha2_password";
  GreetingSpec sha256;
  sha256.Plugin = "sha256_password";
  // A key packet with just the start of a PEM text is enough, because the client must refuse
  // before it looks at the key.
  TBytes key = {0x01};
  key.insert(key.end(), {'-', '-', '-', '-', '-'});
  struct Case {
    const char* Name;
    GreetingSpec Greeting;
    std::string Password;
    TBytes AfterResponse;  // empty: the client must fail before its response
  };
  // The refusal comes at different points: for sha256 in the greeting the response itself would be
  // the key request, so none is sent, while the other rows fail on the packet after the response.
  // The last row has an empty password, so the client never asked for a key and must still not
  // accept one.
  const Case cases[] = {
      {"caching sha2 full authentication", caching, "pw", {0x01, 0x04}},
      {"sha256 in the greeting", sha256, "pw", {}},
      {"sha256 by switch", GreetingSpec{}, "pw", SwitchRequest("sha256_password", B("abcdefghijklmnopqrst"))},
      {"a key the server sends unasked", sha256, "", key},
  };
  for (const auto& cs : cases) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting(cs.Greeting));
      if (!cs.AfterResponse.empty()) {
        c.Recv();
        c.Send(cs.AfterResponse);
      }
      ExpectQuitNext(c);  // no key request, no password
    });
    // AllowPublicKeyRetrieval keeps its default here, and the refusal in each row depends on that.
    TMySqlSession s;
    Outcome o = Connect(s, peer.Port(), cs.Password);
    s.Close();
    EXPECT_FALSE(o.Ok) << cs.Name;
    EXPECT_EQ(o.Code, 2061) << cs.Name << ": " << o.Message;
    EXPECT_EQ(o.Message, "Authentication requires secure connection.") << cs.Name;
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

TEST(MySqlAuthScrambles, KnownValues) {
  // The 3.23 password hash of "secret" as MariaDB's OLD_PASSWORD() gives it.
  uint32_t h[2];
  TMySqlSession::HashPassword(reinterpret_cast<const uint8_t*>("secret"), 6, h);
  EXPECT_EQ(h[0], 0x428567f4u);
  EXPECT_EQ(h[1], 0x08994404u);
  // Spaces and tabs do not count.
  uint32_t h2[2];
  // The text is "secret" with a space and a tab put in, 8 characters, and must give the same hash.
  TMySqlSession::HashPassword(reinterpret_cast<const uint8_t*>("se cr\tet"), 8, h2);
  EXPECT_EQ(h2[0], h[0]);
  // An empty password has no scramble at all, which is why the login answers with a lone zero
  // byte.
  EXPECT_TRUE(TMySqlSession::ComputeScramble323("", kScramble).empty());
  TBytes s = TMySqlSession::ComputeScramble323("secret", kScramble);
  ASSERT_EQ(s.size(), 8u);
  // Method names are matched without regard to capitals. A name the client doesn't implement
  // becomes plOther, which the login reports as an unsupported method.
  EXPECT_EQ(TMySqlSession::PluginTypeOf(""), TMyPluginType::plOther);
  EXPECT_EQ(TMySqlSession::PluginTypeOf("MYSQL_NATIVE_PASSWORD"), TMyPluginType::plNative);
  EXPECT_EQ(TMySqlSession::PluginTypeOf("caching_sha2_password"), TMyPluginType::plCachingSha2);
  EXPECT_EQ(TMySqlSession::PluginTypeOf("sha256_password"), TMyPluginType::plSha2_256);
  EXPECT_EQ(TMySqlSession::PluginTypeOf("client_ed25519"), TMyPluginType::plOther);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// Over TLS this method puts the password into the response as it is. With its closing zero it
// takes 301 bytes, more than one length byte can express (255), so the client stops with 2000
// after the SSL request and does not send a shortened password.
TEST(MySqlAuthLimits, OverlongClearPasswordIsRefusedNotTruncated) {
  std::string fail;
  LoopbackPeer peer([&](int fd) {
    ServerConn c{fd, 0, &fail};
    GreetingSpec g;
    g.Caps = kServerCaps | CLIENT_SSL;
    g.Plugin = "sha256_password";
    c.Send(Greeting(g));
    c.Recv();  // the SSL request
    ExpectQuitNext(c);
  });
  TMySqlSession s;
  TSSLOptions ssl;
  ssl.Enabled = true;
  s.SSLOptions = &ssl;
  s.TransportHooks = PassThroughHooks();
  Outcome o = Connect(s, peer.Port(), std::string(300, 'p'));
  EXPECT_EQ(o.Code, 2000) << o.Message;
  s.Close();
  EXPECT_EQ(fail, "");
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(MySqlAuthGreeting, AuthDataLengthZeroStillReadsTheWholeScramble) {
  // 21 is the usual length, 20 bytes of scramble and a closing zero. With 0 the client has no
  // length to go by and must still collect all 20 bytes, or the native check fails.
  for (int authLen : {0, 21}) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      GreetingSpec g;
      g.AuthLen = authLen;
      c.Send(Greeting(g));
      HandshakeResponse r;
      if (!ParseResponse(c.Recv(), kServerCaps, r)) c.Fail("response does not parse");
      if (!NativeScrambleValid(r.Auth, "pw", kScramble)) c.Fail("native scramble rejected");
      c.Send(kOk);
    });
    TMySqlSession s;
    Outcome o = Connect(s, peer.Port());
    EXPECT_TRUE(o.Ok) << authLen << ": " << o.Message;
    s.Close();
    EXPECT_EQ(fail, "") << authLen;
  }
}

// The SSH handler and the HTTP tunnel come from the hooks; each gets its
// host-info suffix, and the tunnel receives the TLS handler for https.
TEST(MySqlAuthTransports, SshHandlerAndHttpTunnelThroughTheHooks) {
  // Round 0 enables SSH and round 1 the HTTP tunnel, both ending at the same plain peer.
  for (int which : {0, 1}) {
    std::string fail;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting({}));
      c.Recv();
      c.Send(kOk);
    });
    TMySqlSession s;
    TMySqlTransportHooks hooks = PassThroughHooks();
    // Filled in by the tunnel hook. It starts as null, so the comparison with the session's
    // handler also proves that the hook was called.
    TNXIOHandler* tunnelTls = nullptr;
    // The SSH handler here is a pass-through as well.
    hooks.CreateSSHIOHandler = [] { return std::make_unique<PassThroughTlsHandler>(); };
    hooks.CreateHttpVio = [&](TNXIOHandler* tls, THttpOptions* http, TProxyOptions*,
                              const WideString& host, int32_t port, TIPVersion ip) {
      tunnelTls = tls;
      EXPECT_TRUE(http && http->Enabled);
      return std::unique_ptr<TNXVio>(new TNXVioTcp(nullptr, WideString(), host, port, ip));
    };
    // The session takes its own copy, so the two hooks have to be replaced before this line.
    s.TransportHooks = hooks;
    TSSHOptions ssh;
    THttpOptions http;
    if (which == 0) {
      ssh.Enabled = true;
      s.SSHOptions = &ssh;
    } else {
      http.Enabled = true;
      s.HttpOptions = &http;
    }
    Outcome o = Connect(s, peer.Port());
    EXPECT_TRUE(o.Ok) << which << ": " << o.Message;
    EXPECT_EQ(s.HostInfo, which == 0 ? "127.0.0.1 via SSH" : "127.0.0.1 via HTTP");
    EXPECT_NE(s.Handler(), nullptr);
    if (which == 1) {
      EXPECT_EQ(tunnelTls, s.Handler());
    }
    s.Close();
    EXPECT_EQ(fail, "") << which;
  }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A server that never ends the exchange is given up after 16 rounds: switch
// requests that are each answered, or caching_sha2 notes that need none.
TEST(MySqlAuthLimits, AuthenticationEndsAfterSixteenRounds) {
  struct Case {
    const char* Name;
    TBytes Packet;  // sent again and again after the response
    bool Answered;  // the client answers each one
    std::string Message;
  };
  // The message names the first byte of the packet the client no longer accepts: 0xFE is 254, and
  // 01 is 1.
  const Case cases[] = {
      {"switch requests", SwitchRequest("mysql_native_password", B("abcdefghijklmnopqrst")), true,
       "Unknown packet type: 254"},
      {"caching sha2 fast-path notes", {0x01, 0x03}, false, "Unknown packet type: 1"},
  };
  for (const auto& cs : cases) {
    std::string fail;
    int answers = 0;
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      GreetingSpec g;
      if (!cs.Answered) g.Plugin = "caching_sha2_password";
      c.Send(Greeting(g));
      c.Recv();
      // Forty packets are well above the limit of 16, so it is the client that ends the exchange
      // and not the script.
      for (int i = 0; i < 40; ++i) {
        c.Send(cs.Packet);
        if (!cs.Answered) continue;
        // The header is read by hand because the script has to tell an answer from the quit
        // command: three bytes of length, lowest first, and then the packet number.
        std::string h = LoopbackPeer::Recv(fd, 4);
        if (h.size() < 4 || uint8_t(h[3]) == 0) break;  // the quit of a new command
        size_t len = uint8_t(h[0]) | (uint8_t(h[1]) << 8) | (uint8_t(h[2]) << 16);
        LoopbackPeer::Recv(fd, len);
        // The next packet must carry the number after the client's answer, or the client would
        // reject it for its number before the limit is reached.
        c.Seq = uint8_t(h[3]) + 1;
        ++answers;
      }
      if (!cs.Answered) ExpectQuitNext(c);
    });
    TMySqlSession s;
    Outcome o = Connect(s, peer.Port());
    s.Close();
    // Waits for the script to end, since answers and fail are written on the peer's thread.
    peer.Join();
    EXPECT_FALSE(o.Ok) << cs.Name;
    EXPECT_EQ(o.Message, cs.Message) << cs.Name;
    EXPECT_EQ(answers, cs.Answered ? 16 : 0) << cs.Name;
    EXPECT_EQ(fail, "") << cs.Name;
  }
}

// The length in the packet header is judged before the body arrives. The bytes 00 00 20 are
// 0x200000, or 2097152, with the lowest byte first, and only one byte of the body follows. A
// client that waited for the rest would not get to the expected error 2020.
TEST(MySqlAuthLimits, OversizedHandshakePacketIsRefused) {
  std::string fail;
  LoopbackPeer peer([&](int fd) {
    // Announces a 2 MiB greeting and sends only its start.
    LoopbackPeer::Send(fd, std::string("\x00\x00\x20\x00\x0a", 5));
    LoopbackPeer::Recv(fd, 1);  // until the client goes
  });
  TMySqlSession s;
  Outcome o = Connect(s, peer.Port());
  EXPECT_EQ(o.Code, 2020) << o.Message;
  // During the handshake a smaller cap applies. It must be lifted after a failure too, or later
  // packets on this session would be held to it.
  EXPECT_EQ(s.Net().GetMaxPacketSize(), MAX_ALLOWED_PACKET) << "the normal cap is back";
  s.Close();
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(MySqlSessionLife, DefaultsAndCloseOnce) {
  {
    // Nothing given and nothing stored: localhost, port 3306, over TCP.
    TMySqlSession s;
    // Keeps the test short on a machine where the attempt gets no reply.
    s.ConnectTimeout = 2;
    try {
      s.Connect("", "", "", "", 0, 0);
    } catch (const Exception&) {
      // Whether something listens there does not matter here.
    }
    // The defaults are written into the session even when the connection fails, so they can be
    // read after either outcome.
    EXPECT_EQ(s.Host, "localhost");
    EXPECT_EQ(s.Port, 3306);
    EXPECT_EQ(s.HostInfo, "localhost via TCP/IP");
  }
  std::string fail;
  int quits = 0;
  {
    // The peer is declared before the session and so is destroyed after it. Its destructor waits
    // for the script, which makes the count of quits final when the block ends.
    LoopbackPeer peer([&](int fd) {
      ServerConn c{fd, 0, &fail};
      c.Send(Greeting({}));
      c.Recv();
      c.Send(kOk);
      // Reads on until the stream ends instead of stopping at the first quit, since a second one
      // is what the test looks for.
      for (;;) {
        c.Seq = 0;
        bool ok = false;
        TBytes p = c.Recv(&ok);
        if (!ok) break;
        if (p == TBytes{1}) ++quits;
      }
    });
    TMySqlSession s;
    s.Port = peer.Port();
    Outcome o = Connect(s, 0, "pw");  // port 0: the stored one
    ASSERT_TRUE(o.Ok) << o.Message;
    s.Close();
    // The second call must find the session closed and send nothing; otherwise the peer would
    // count two quits.
    s.Close();
    EXPECT_TRUE(s.Closed);
    EXPECT_EQ(s.Net().GetVio(), nullptr) << "closing frees the transport";
  }  // the peer has seen the end of the stream
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(fail, "");
}

}  // namespace
}  // namespace ombrix
