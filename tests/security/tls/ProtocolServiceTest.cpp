// The TLS 1.0 to 1.2 protocol services: the PRFs against openssl's TLS1-PRF,
// master secrets, key blocks, Finished and the default session tickets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "LayersTestUtil.h"
#include "runtime/NXFunctionsBcd.h"
#include <cctype>
#include <tuple>
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace {

using test::TRecordingHandshakeLayer;

TBytes RandomBytes(int32_t n) { return SystemRandom()->RandomBytes(n); }

// openssl kdf TLS1-PRF: the seed it takes is label || seed.
TBytes OpenSSLPrf(const std::string& digest, const TBytes& secret, const std::string& label, const TBytes& seed,
                  int length) {
  const std::string cmd = "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                          " -kdfopt hexsecret:" + BytesToHexStr(secret) + " -kdfopt hexseed:" +
                          BytesToHexStr(TBytes(label.begin(), label.end())) + BytesToHexStr(seed) + " TLS1-PRF 2>/dev/null";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    for (int c; (c = std::fgetc(p)) != EOF;)
      if (std::isxdigit(c)) text += static_cast<char>(c);
    ::pclose(p);
  }
  return HexToBytes(text);
}

TEST(Prf, MatchesOpenSSLAndReadsAsAStream) {
  struct {
    TPseudoRandomDeriveBytesClassRef Class;
    TQbHashAlgorithm Hash;
    const char* Digest;
    int32_t SecretLength;
  } cases[] = {
      {TPseudoRandomDeriveBytes1::ClassRef(), TQbHashAlgorithm::haSHA1, "MD5-SHA1", 48},
      {TPseudoRandomDeriveBytes1::ClassRef(), TQbHashAlgorithm::haSHA1, "MD5-SHA1", 47},  // halves share a byte
      {TPseudoRandomDeriveBytes1::ClassRef(), TQbHashAlgorithm::haMD5, "MD5-SHA1", 1},
      {TPseudoRandomDeriveBytes12::ClassRef(), TQbHashAlgorithm::haSHA2_256, "SHA256", 48},
      {TPseudoRandomDeriveBytes12::ClassRef(), TQbHashAlgorithm::haSHA1, "SHA256", 33},  // SHA-1 suites use SHA-256
      {TPseudoRandomDeriveBytes12::ClassRef(), TQbHashAlgorithm::haSHA2_384, "SHA384", 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Digest) + " " + std::to_string(c.SecretLength));
    const TBytes secret = RandomBytes(c.SecretLength), seed = RandomBytes(64);
    const TBytes expected = OpenSSLPrf(c.Digest, secret, "key expansion", seed, 150);
    ASSERT_EQ(expected.size(), 150u) << "openssl kdf failed";
    auto whole = c.Class->Create(secret, "key expansion", seed, c.Hash);
    EXPECT_EQ(whole->GetBytes(150), expected);
    // Pieces of odd sizes across block borders give the same stream.
    auto pieces = c.Class->Create(secret, "key expansion", seed, c.Hash);
    TBytes joined;
    for (int32_t n : {20, 12, 0, 1, 47, 70}) {
      const TBytes part = pieces->GetBytes(n);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, expected);
  }
  EXPECT_THROW(TPseudoRandomDeriveBytes12::ClassRef()->Create(RandomBytes(4), "", RandomBytes(4),
                                                              TQbHashAlgorithm::haSHA2_256),
               EQbError);
  EXPECT_THROW(TExpansionDeriveBytes(THash_SHA1::ClassRef(), RandomBytes(4), {}), EQbError);
  TExpansionDeriveBytes p(THash_SHA1::ClassRef(), RandomBytes(4), RandomBytes(4));
  EXPECT_THROW(p.GetBytes(-1), EQbError);
}

// A record layer whose handshake layer carries randoms and a session.
struct TSide {
  TQbSecurityOptions Options;
  TQbSSLSessionInfo Session;
  std::unique_ptr<TRecordLayer> Layer;
  TSide(TQbSSLConnectionEnd end, TQbSSLCipherAlgorithm suite, const TBytes& random) {
    Options.ConnectionEnd = end;
    Options.SessionInfo = &Session;
    Session.CipherAlgorithm = suite;
    Layer = std::make_unique<TRecordLayer>(Options, TRecordingHandshakeLayer::ClassRef());
    Layer->HandshakeLayer().Random = random;
  }
  THandshakeLayer& Handshake() { return Layer->HandshakeLayer(); }
};

std::unique_ptr<TTlsCustomHandshakeProtocol> MakeService(TQbSSLProtocol protocol, THandshakeLayer& layer,
                                                         TQbSSLConnectionEnd end) {
  switch (protocol) {
    case TQbSSLProtocol::spTls1: return std::make_unique<TTls10HandshakeProtocol>(layer, end);
    case TQbSSLProtocol::spTls11: return std::make_unique<TTls11HandshakeProtocol>(layer, end);
    default: return std::make_unique<TTls12HandshakeProtocol>(layer, end);
  }
}

TEST(ProtocolService, MasterSecretOverRandomsOrTranscript) {
  const TBytes random = RandomBytes(64), pre = RandomBytes(48);
  for (auto [protocol, suite, digest] :
       {std::tuple{TQbSSLProtocol::spTls1, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, "MD5-SHA1"},
        std::tuple{TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, "SHA256"},
        std::tuple{TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caECDHE_RSA_AES_256_GCM_SHA384, "SHA384"}}) {
    SCOPED_TRACE(digest);
    TSide side(TQbSSLConnectionEnd::ceClient, suite, random);
    auto service = MakeService(protocol, side.Handshake(), TQbSSLConnectionEnd::ceClient);
    service->MakeMasterSecret(pre);
    EXPECT_EQ(service->MasterSecret(), OpenSSLPrf(digest, pre, "master secret", random, 48));
    // Extended master secret: the transcript hash is the seed.
    const TBytes hello = RandomBytes(300);
    service->StoreNegotiationData(hello.data(), 0, 300);
    side.Handshake().ExtendedMasterSecret = true;
    service->MakeMasterSecret(pre);
    TBytes hash;
    service->TranscriptHash(hash);
    EXPECT_EQ(hash.size(), digest == std::string("SHA384") ? 48u : digest == std::string("SHA256") ? 32u : 36u);
    const TBytes ems = service->MasterSecret();
    EXPECT_EQ(ems, OpenSSLPrf(digest, pre, "extended master secret", hash, 48));
    side.Handshake().Random = RandomBytes(64);  // the randoms do not count
    service->MakeMasterSecret(pre);
    EXPECT_EQ(service->MasterSecret(), ems);
    const uint8_t more = 1;  // another handshake byte does
    service->StoreNegotiationData(&more, 0, 1);
    service->MakeMasterSecret(pre);
    EXPECT_NE(service->MasterSecret(), ems);
  }
}

TEST(ProtocolService, KeyBlockOrderAndCrosswiseKeys) {
  struct {
    TQbSSLProtocol Protocol;
    TQbSSLCipherAlgorithm Suite;
    const char* Digest;
  } cases[] = {
      {TQbSSLProtocol::spTls1, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, "MD5-SHA1"},
      {TQbSSLProtocol::spTls11, TQbSSLCipherAlgorithm::caRSA_3DES_168_CBC_SHA, "MD5-SHA1"},
      {TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caRSA_AES_256_CBC_SHA256, "SHA256"},
      {TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, "SHA256"},
      {TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caRSA_AES_256_GCM_SHA384, "SHA384"},
      {TQbSSLProtocol::spTls12, TQbSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256, "SHA256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(TCipherSuites::CipherAlgorithmToName(c.Suite));
    const TCipherDefinition& def = SSLCipherDefinitions(c.Suite);
    const TBytes random = RandomBytes(64), master = RandomBytes(48);
    TSide client(TQbSSLConnectionEnd::ceClient, c.Suite, random), server(TQbSSLConnectionEnd::ceServer, c.Suite, random);
    client.Handshake().SetProtocol(c.Protocol);
    server.Handshake().SetProtocol(c.Protocol);
    auto cs = MakeService(c.Protocol, client.Handshake(), TQbSSLConnectionEnd::ceClient);
    auto ss = MakeService(c.Protocol, server.Handshake(), TQbSSLConnectionEnd::ceServer);
    cs->SetMasterSecret(master);
    ss->SetMasterSecret(master);
    std::unique_ptr<TCipherSuite> ck = cs->InitializeCipherSuite(def), sk = ss->InitializeCipherSuite(def);

    const bool aead = def.CipherMode == TCipherMode::cmGCM;
    const int32_t mac = aead ? 0 : CipherFactory::GetHashSize(def.HashAlgorithm);
    TBytes seed(random.begin() + 32, random.end());
    seed.insert(seed.end(), random.begin(), random.begin() + 32);
    const TBytes block = OpenSSLPrf(c.Digest, master, "key expansion", seed, 2 * (mac + def.KeySize + def.IVSize));
    ASSERT_FALSE(block.empty());
    const auto slice = [&](int32_t from, int32_t n) { return TBytes(block.begin() + from, block.begin() + from + n); };
    const int32_t keys = 2 * mac, ivs = keys + 2 * def.KeySize;
    EXPECT_EQ(ck->LocalIV, slice(ivs, def.IVSize));
    EXPECT_EQ(ck->RemoteIV, slice(ivs + def.IVSize, def.IVSize));
    EXPECT_EQ(sk->LocalIV, ck->RemoteIV);
    if (aead) {
      EXPECT_EQ(ck->LocalHMAC, nullptr);
    } else {
      EXPECT_EQ(static_cast<THMAC&>(*ck->LocalHMAC).Key, slice(0, mac));
      EXPECT_EQ(static_cast<THMAC&>(*sk->LocalHMAC).Key, slice(mac, mac));
    }
    // The client's write key: the suite's cipher and one keyed from the
    // block agree on a block of data.
    auto reference = def.CipherClass()->Create();
    reference->SetMode(def.CipherMode);
    reference->SetKey(slice(keys, def.KeySize));
    TBytes a(32, 0x5A), b = a;
    if (aead) {
      const TBytes nonce = RandomBytes(12);
      ck->LocalCipher->SetIV(nonce.data(), 0, 12);
      reference->SetIV(nonce.data(), 0, 12);
    } else {
      reference->Set_IV(slice(ivs, def.IVSize));
    }
    ck->LocalCipher->EncodeBuffer(a.data(), a.data(), 32);
    reference->EncodeBuffer(b.data(), b.data(), 32);
    EXPECT_EQ(a, b);

    // Record layers keyed from the two suites talk to each other.
    client.Layer->ChangeLocalState(*ck);
    server.Layer->ChangeRemoteState(*sk);
    const TBytes data = RandomBytes(500);
    client.Layer->EncryptAndStore(data.data(), 500, TQbContentType::ctApplicationData);
    TRecordMessage in;
    test::Feed(in, test::DrainPipe(*client.Layer));
    TReceiveBuffer received(1024);
    int32_t needed = 0;
    ASSERT_EQ(server.Layer->ProcessMessage(in, received, needed), TQbSSLStatus::ssOK);
    TBytes got(500);
    EXPECT_EQ(received.Read(got.data(), 0, 500), 500);
    EXPECT_EQ(got, data);
  }
}

TEST(ProtocolService, FinishedIsCheckedByLengthAndContent) {
  for (TQbSSLProtocol protocol : {TQbSSLProtocol::spTls1, TQbSSLProtocol::spTls12}) {
    const TBytes random = RandomBytes(64), master = RandomBytes(48), transcript = RandomBytes(700);
    const auto suite = TQbSSLCipherAlgorithm::caRSA_AES_256_GCM_SHA384;
    TSide client(TQbSSLConnectionEnd::ceClient, suite, random), server(TQbSSLConnectionEnd::ceServer, suite, random);
    auto cs = MakeService(protocol, client.Handshake(), TQbSSLConnectionEnd::ceClient);
    auto ss = MakeService(protocol, server.Handshake(), TQbSSLConnectionEnd::ceServer);
    for (auto* s : {cs.get(), ss.get()}) {
      s->SetMasterSecret(master);
      s->StoreNegotiationData(transcript.data(), 0, 700);
    }
    THandshakeMessage finished;
    finished.Init(TQbHandshakeType::htFinished);
    cs->WriteFinishedMessage(finished);
    ASSERT_EQ(finished.WriteOffset - finished.StartOffset, 12);
    const uint8_t* verify = finished.Data().data() + finished.StartOffset;
    // RFC 5246 7.4.9 with the transcript hash of the version.
    auto hash = cs->CreateHMACHash();
    const TBytes digest = hash->ComputeHash(transcript);
    EXPECT_EQ(TBytes(verify, verify + 12),
              OpenSSLPrf(protocol == TQbSSLProtocol::spTls1 ? "MD5-SHA1" : "SHA384", master, "client finished", digest, 12));
    EXPECT_NO_THROW(ss->VerifyFinishedMessage(verify, 0, 12));
    TBytes wrong(verify, verify + 13);
    wrong[5] ^= 1;
    struct {
      int32_t Count;
      TQbErrorCode Code;
    } cases[] = {{11, TQbErrorCode::seInvalidMessage},
                 {13, TQbErrorCode::seInvalidMessage},
                 {12, TQbErrorCode::seHashVerificationNotCorrespond}};
    for (const auto& c : cases) {
      TSide fresh(TQbSSLConnectionEnd::ceServer, suite, random);
      auto s = MakeService(protocol, fresh.Handshake(), TQbSSLConnectionEnd::ceServer);
      s->SetMasterSecret(master);
      s->StoreNegotiationData(transcript.data(), 0, 700);
      try {
        s->VerifyFinishedMessage(wrong.data(), 0, c.Count);
        ADD_FAILURE() << "accepted " << c.Count;
      } catch (const EQbAlertError& e) {
        EXPECT_EQ(e.ErrorCode(), c.Code);
      }
      // The alert record went out: decode_error 50 or decrypt_error 51.
      const TBytes alert = test::DrainPipe(*fresh.Layer);
      ASSERT_EQ(alert.size(), 7u);
      EXPECT_EQ(alert[6], c.Count == 12 ? 51 : 50);
    }
  }
}

// A server side for ticket tests, optionally with its own ticket password.
struct TTicketServer : TSide {
  TTls12HandshakeProtocol Service;
  explicit TTicketServer(const TBytes* password = nullptr)
      : TSide(TQbSSLConnectionEnd::ceServer, TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, RandomBytes(64)),
        Service(Handshake(), TQbSSLConnectionEnd::ceServer) {
    if (password) {
      const TBytes name(16, 0x4B), pw = *password;
      Options.OnGetTicketKeyNameAndPassword = [name, pw](void*, TBytes& n, TBytes& p) {
        n = name;
        p = pw;
      };
      Options.OnGetPasswordByTicketKeyName = [name, pw](void*, const TBytes& n, TBytes& p) {
        if (n.size() >= 16 && std::equal(name.begin(), name.end(), n.begin())) p = pw;
      };
    }
  }
};

void FillSession(TQbSSLSessionInfo& s) {
  s.Protocol = TQbSSLProtocol::spTls12;
  s.CipherAlgorithm = TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
  s.SessionId = RandomBytes(32);
  s.SetMasterSecret(RandomBytes(48));
}

TEST(SessionTicket, RoundTripAndDamagedTicketsAreRefusedSilently) {
  TTicketServer server;
  TQbSSLSessionInfo session;
  FillSession(session);
  const auto ticket = server.Service.CreateNewSessionTicket(session);
  ASSERT_EQ(ticket->Ticket.size(), 192u);
  {
    TQbNewSessionTicket in;
    in.Ticket = ticket->Ticket;
    TQbSSLSessionInfo decoded;
    ASSERT_TRUE(server.Service.DecodeAndCheckTicket(in, decoded));
    EXPECT_EQ(decoded.Protocol, session.Protocol);
    EXPECT_EQ(decoded.CipherAlgorithm, session.CipherAlgorithm);
    EXPECT_EQ(decoded.SessionId, session.SessionId);
    EXPECT_EQ(decoded.MasterSecret(), session.MasterSecret());
    EXPECT_EQ(in.AgeAdd, ticket->AgeAdd);
  }
  struct {
    const char* Name;
    void (*Edit)(TBytes&);
  } cases[] = {
      {"191 bytes", [](TBytes& t) { t.pop_back(); }},
      {"last HMAC byte", [](TBytes& t) { t[191] ^= 1; }},
      {"encrypted byte", [](TBytes& t) { t[100] ^= 1; }},
      {"unknown key name", [](TBytes& t) { t[0] ^= 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbNewSessionTicket in;
    in.Ticket = ticket->Ticket;
    c.Edit(in.Ticket);
    TQbSSLSessionInfo decoded;
    EXPECT_FALSE(server.Service.DecodeAndCheckTicket(in, decoded));
    EXPECT_TRUE(decoded.MasterSecret().empty());
  }
  // No alert for any of them.
  EXPECT_FALSE(server.Layer->Closed());
  EXPECT_TRUE(test::DrainPipe(*server.Layer).empty());
  // The process keeps one key name for a day.
  const auto second = server.Service.CreateNewSessionTicket(session);
  EXPECT_TRUE(std::equal(ticket->Ticket.begin(), ticket->Ticket.begin() + 16, second->Ticket.begin()));
  EXPECT_NE(ticket->Ticket, second->Ticket);
}

// Rewrites the creation time inside a default ticket made under password.
void SetCreationTime(TBytes& t, const TBytes& password, uint32_t time) {
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCBC);
  aes.SetKey(password);
  aes.SetIV(t.data(), 16, 16);
  aes.DecodeBuffer(t.data() + 32, t.data() + 32, 128);
  for (int i = 0; i < 4; ++i) t[size_t(32 + i)] = uint8_t(time >> (8 * i));
  aes.SetIV(t.data(), 16, 16);
  aes.EncodeBuffer(t.data() + 32, t.data() + 32, 128);
  THMAC mac(THash_SHA2_256::ClassRef(), password);
  const TBytes m = mac.ComputeHash(t.data(), 0, 160);
  std::copy(m.begin(), m.end(), t.begin() + 160);
}

TEST(SessionTicket, LifetimeBounds) {
  const TBytes password = RandomBytes(16);
  TTicketServer server(&password);
  TQbSSLSessionInfo session;
  FillSession(session);
  const auto ticket = server.Service.CreateNewSessionTicket(session);
  const uint32_t lifetime = static_cast<uint32_t>(server.Options.SessionTicketLifetime);
  struct {
    int64_t Age;
    bool Valid;
  } cases[] = {{0, true}, {int64_t(lifetime) - 2, true}, {int64_t(lifetime) + 1, false}, {-100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Age);
    TQbNewSessionTicket in;
    in.Ticket = ticket->Ticket;
    SetCreationTime(in.Ticket, password, static_cast<uint32_t>(int64_t(GetUnixTime()) - c.Age));
    TQbSSLSessionInfo decoded;
    EXPECT_EQ(server.Service.DecodeAndCheckTicket(in, decoded), c.Valid);
  }
  // A TLS 1.3 style obfuscated age beyond the lifetime is refused.
  TQbNewSessionTicket in;
  in.Ticket = ticket->Ticket;
  in.Lifetime = ticket->AgeAdd + (lifetime + 1) * 1000;
  TQbSSLSessionInfo decoded;
  EXPECT_FALSE(server.Service.DecodeAndCheckTicket(in, decoded));
  in.Lifetime = ticket->AgeAdd + 500;
  EXPECT_TRUE(server.Service.DecodeAndCheckTicket(in, decoded));
}

TEST(SessionTicket, NewSessionTicketMessageCarriesTheMasterSecret) {
  TTicketServer server;
  TQbSSLSessionInfo serverSession;
  FillSession(serverSession);
  const TBytes master = RandomBytes(48);
  server.Service.SetMasterSecret(master);
  THandshakeMessage message;
  message.Init(TQbHandshakeType::htNewSessionTicket);
  server.Service.MakeNewSessionTicketMessage(message, serverSession);
  message.Complete();
  TBytes bytes(message.Data().begin(), message.Data().begin() + message.WriteOffset);

  TSide client(TQbSSLConnectionEnd::ceClient, serverSession.CipherAlgorithm, RandomBytes(64));
  TTls12HandshakeProtocol clientService(client.Handshake(), TQbSSLConnectionEnd::ceClient);
  clientService.SetMasterSecret(master);
  THandshakeMessage in(bytes, 0);
  TQbSSLSessionInfo clientSession;
  clientService.ParseNewSessionTicketMessage(in, clientSession);
  ASSERT_EQ(clientSession.Tickets.Count(), 1);
  EXPECT_EQ(clientSession.Tickets.Items(0)->Lifetime, 600u);
  EXPECT_EQ(clientSession.MasterSecret(), master);

  // The client offers it back in its hello: the server resumes with it.
  TTLSHelloExtensions offer;
  offer.FindOrCreate<TTLSSessionTicketExtension>()->Ticket = clientSession.Tickets.Items(0)->Ticket;
  TTls12HandshakeProtocol resumed(server.Handshake(), TQbSSLConnectionEnd::ceServer);
  TQbSSLSessionInfo resumedSession;
  int32_t index = 5;
  resumed.DecodeAndVerifyTicket(offer, resumedSession, index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(resumed.MasterSecret(), master);
  offer.FindOrCreate<TTLSSessionTicketExtension>()->Ticket.back() ^= 1;
  TTls12HandshakeProtocol refused(server.Handshake(), TQbSSLConnectionEnd::ceServer);
  refused.DecodeAndVerifyTicket(offer, resumedSession, index);
  EXPECT_EQ(index, -1);
  EXPECT_TRUE(refused.MasterSecret().empty());
}

TEST(ProtocolService, SuccessorTakesOverTranscriptAndMasterSecret) {
  TSide side(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, RandomBytes(64));
  TTls10HandshakeProtocol first(side.Handshake(), TQbSSLConnectionEnd::ceClient);
  const TBytes data = RandomBytes(20000), master = RandomBytes(48);
  first.StoreNegotiationData(data.data(), 0, 20000);  // grows past the first 16384 bytes
  first.SetMasterSecret(master);
  TTls12HandshakeProtocol next(&first, TQbSSLConnectionEnd::ceClient);
  EXPECT_EQ(next.MasterSecret(), master);
  EXPECT_EQ(next.TranscriptLength(), 20000);
  EXPECT_TRUE(first.MasterSecret().empty());
  EXPECT_EQ(first.TranscriptLength(), 0);
  TBytes hash;
  next.TranscriptHash(hash);
  THash_SHA2_256 sha;
  EXPECT_EQ(hash, sha.ComputeHash(data));
  EXPECT_THROW(TTls12HandshakeProtocol(nullptr, TQbSSLConnectionEnd::ceClient), EQbError);
}

}  // namespace
}  // namespace ombrix
