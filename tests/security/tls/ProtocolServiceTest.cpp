// The TLS 1.0 to 1.2 protocol services: the PRFs against openssl's TLS1-PRF,
// master secrets, key blocks, Finished and the default session tickets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "LayersTestUtil.h"
#include "runtime/NXFunctionsBcd.h"
#include <cctype>
#include <tuple>
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersProtocol.h"
#include "security/tls/QbLayersSsl3.h"
#include "security/tls/QbLayersTls13.h"
#include "security/pki/KelvaneCertificate.h"

namespace ombrix {
namespace {

using test::TRecordingHandshakeLayer;

// Inputs differ on every run, so expected values are computed by an independent tool during the
// run instead of being stored as constants.
TBytes RandomBytes(int32_t n) { return SystemRandom()->RandomBytes(n); }

// openssl kdf TLS1-PRF: the seed it takes is label || seed.
TBytes OpenSSLPrf(const std::string& digest, const TBytes& secret, const std::string& label, const TBytes& seed,
                  int length) {
  // Label and seed travel as one hex string without a separator: "key expansion" has 13 bytes, so
  // with a 64-byte seed the option holds 26 + 128 = 154 digits. Hex needs no shell quoting. Error
  // output is dropped, so a failing openssl is noticed only through its missing result.
  const std::string cmd = "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                          " -kdfopt hexsecret:" + BytesToHexStr(secret) + " -kdfopt hexseed:" +
                          BytesToHexStr(TBytes(label.begin(), label.end())) + BytesToHexStr(seed) + " TLS1-PRF 2>/dev/null";
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    // openssl prints the bytes as hex pairs with colons between them and a line end. Keeping the
    // hex digits alone leaves a string that HexToBytes can take.
    for (int c; (c = std::fgetc(p)) != EOF;)
      if (std::isxdigit(c)) text += static_cast<char>(c);
    ::pclose(p);
  }
  // When popen fails or the command prints nothing, text is still empty here. Callers notice this
  // by comparing the size or the whole value, not through an exception.
  return HexToBytes(text);
}

TEST(Prf, MatchesOpenSSLAndReadsAsAStream) {
  struct {
    TPseudoRandomDeriveBytesClassRef Class;
    // The hash handed to Create, which need not be the one the PRF runs on; Digest names what
    // openssl must use to get the same bytes. The rows show that the TLS 1.0 class takes MD5 and
    // SHA-1 together whichever hash it is given.
    TQbHashAlgorithm Hash;
    const char* Digest;
    // An odd length matters for the MD5 and SHA-1 PRF, which cuts the secret into two halves
    // rounded up: 47 bytes give 0 to 23 and 23 to 46. With length 1 both halves are the same byte.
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
    // 150 is no multiple of 16, 20, 32 or 48, so for each digest the last block is used only in
    // part.
    const TBytes expected = OpenSSLPrf(c.Digest, secret, "key expansion", seed, 150);
    ASSERT_EQ(expected.size(), 150u) << "openssl kdf failed";
    auto whole = c.Class->Create(secret, "key expansion", seed, c.Hash);
    EXPECT_EQ(whole->GetBytes(150), expected);
    // Pieces of odd sizes across block borders give the same stream.
    auto pieces = c.Class->Create(secret, "key expansion", seed, c.Hash);
    TBytes joined;
    // The running totals are 20, 32, 32, 33, 80 and 150. The second piece ends exactly on a
    // 32-byte block border, the empty piece must not move the stream, and the next one takes a
    // single byte of a new block.
    for (int32_t n : {20, 12, 0, 1, 47, 70}) {
      const TBytes part = pieces->GetBytes(n);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, expected);
  }
  // Refusals of the constructors and of GetBytes: an empty label here, an empty seed next, and
  // finally a negative count on an object that was built properly.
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
  // Being the last member, the layer is destroyed first, while the Options and Session it was
  // built with still exist. Keep this order when adding members.
  std::unique_ptr<TRecordLayer> Layer;
  TSide(TQbSSLConnectionEnd end, TQbSSLCipherAlgorithm suite, const TBytes& random) {
    Options.ConnectionEnd = end;
    // Points at the member next to it, so a TSide has to stay where it was built; after a move the
    // pointer would still lead to the old object.
    Options.SessionInfo = &Session;
    // The services are never told the suite directly in the master secret tests. It reaches them
    // through this session, and with it the choice between SHA-256 and SHA-384.
    Session.CipherAlgorithm = suite;
    Layer = std::make_unique<TRecordLayer>(Options, TRecordingHandshakeLayer::ClassRef());
    // 64 bytes, the client random in the first half and the server random in the second. The tests
    // below swap the halves themselves where a derivation wants the server's first.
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
  // TLS 1.0 hashes with the MD5 and SHA-1 pair. Under TLS 1.2 a suite whose MAC is SHA-1 still
  // derives with SHA-256, and only the SHA-384 suite changes the digest.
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
    // The flag is set after the first derivation, on the same service, so the second
    // MakeMasterSecret must read it anew and not reuse the earlier choice of label and seed.
    service->StoreNegotiationData(hello.data(), 0, 300);
    side.Handshake().ExtendedMasterSecret = true;
    service->MakeMasterSecret(pre);
    TBytes hash;
    service->TranscriptHash(hash);
    // 36 is 16 bytes of MD5 followed by 20 bytes of SHA-1, the transcript hash of TLS 1.0.
    EXPECT_EQ(hash.size(), digest == std::string("SHA384") ? 48u : digest == std::string("SHA256") ? 32u : 36u);
    const TBytes ems = service->MasterSecret();
    EXPECT_EQ(ems, OpenSSLPrf(digest, pre, "extended master secret", hash, 48));
    side.Handshake().Random = RandomBytes(64);  // the randoms do not count
    // Also shows that taking the transcript hash did not close the transcript: the same secret
    // comes out again, and the byte stored next still extends the same running data.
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
    // MakeService only picks the service class; the handshake layer learns the protocol
    // separately, and the two must agree on both sides.
    client.Handshake().SetProtocol(c.Protocol);
    server.Handshake().SetProtocol(c.Protocol);
    auto cs = MakeService(c.Protocol, client.Handshake(), TQbSSLConnectionEnd::ceClient);
    auto ss = MakeService(c.Protocol, server.Handshake(), TQbSSLConnectionEnd::ceServer);
    cs->SetMasterSecret(master);
    ss->SetMasterSecret(master);
    std::unique_ptr<TCipherSuite> ck = cs->InitializeCipherSuite(def), sk = ss->InitializeCipherSuite(def);

    const bool aead = def.CipherMode == TCipherMode::cmGCM;
    // An AEAD suite has no MAC secrets, so its key block starts directly with the write keys. The
    // mode alone decides this here.
    const int32_t mac = aead ? 0 : CipherFactory::GetHashSize(def.HashAlgorithm);
    // The key block is seeded with the server random first, the reverse of the order used for the
    // master secret.
    TBytes seed(random.begin() + 32, random.end());
    seed.insert(seed.end(), random.begin(), random.begin() + 32);
    const TBytes block = OpenSSLPrf(c.Digest, master, "key expansion", seed, 2 * (mac + def.KeySize + def.IVSize));
    ASSERT_FALSE(block.empty());
    const auto slice = [&](int32_t from, int32_t n) { return TBytes(block.begin() + from, block.begin() + from + n); };
    // The block holds both MAC secrets, then both keys, then both IVs, the client's before the
    // server's each time. For AES-128 CBC with SHA-1 that is 2 * (20 + 16 + 16) = 104 bytes, with
    // keys at 40 and IVs at 72, so the client's IV is 72 to 87 and the server's 88 to 103.
    const int32_t keys = 2 * mac, ivs = keys + 2 * def.KeySize;
    EXPECT_EQ(ck->LocalIV, slice(ivs, def.IVSize));
    EXPECT_EQ(ck->RemoteIV, slice(ivs + def.IVSize, def.IVSize));
    // Local and remote are seen from each end: what the client sends with, the server receives
    // with. A service that ignored its connection end would fail here.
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
      // For an AEAD suite the IV from the key block does not serve as a complete nonce here, so
      // both ciphers get the same 12 bytes by hand. A CBC cipher from the suite already holds its
      // IV, and only the reference needs one.
      const TBytes nonce = RandomBytes(12);
      ck->LocalCipher->SetIV(nonce.data(), 0, 12);
      reference->SetIV(nonce.data(), 0, 12);
    } else {
      reference->Set_IV(slice(ivs, def.IVSize));
    }
    // Cipher keys cannot be compared directly, so equal ciphertext stands in for equal keys. Both
    // buffers start with the same content and are encrypted in place.
    ck->LocalCipher->EncodeBuffer(a.data(), a.data(), 32);
    reference->EncodeBuffer(b.data(), b.data(), 32);
    EXPECT_EQ(a, b);

    // Record layers keyed from the two suites talk to each other.
    client.Layer->ChangeLocalState(*ck);
    // Only one direction is switched, the client's sending state and the server's receiving state.
    // A key, IV or MAC secret taken from the wrong half on either end would make ProcessMessage
    // fail instead of returning ssOK.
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
    // The suite names SHA-384, yet the TLS 1.0 round must still use the MD5 and SHA-1 pair, so the
    // protocol version is decided before the suite's hash.
    const auto suite = TQbSSLCipherAlgorithm::caRSA_AES_256_GCM_SHA384;
    TSide client(TQbSSLConnectionEnd::ceClient, suite, random), server(TQbSSLConnectionEnd::ceServer, suite, random);
    auto cs = MakeService(protocol, client.Handshake(), TQbSSLConnectionEnd::ceClient);
    auto ss = MakeService(protocol, server.Handshake(), TQbSSLConnectionEnd::ceServer);
    // Finished covers the master secret and the transcript. Both ends must hold the same two, or
    // the server would refuse a correct message.
    for (auto* s : {cs.get(), ss.get()}) {
      s->SetMasterSecret(master);
      s->StoreNegotiationData(transcript.data(), 0, 700);
    }
    THandshakeMessage finished;
    finished.Init(TQbHandshakeType::htFinished);
    cs->WriteFinishedMessage(finished);
    // StartOffset is the first byte of the body, after the four-byte handshake header, so the
    // difference counts the verify data alone.
    ASSERT_EQ(finished.WriteOffset - finished.StartOffset, 12);
    const uint8_t* verify = finished.Data().data() + finished.StartOffset;
    // RFC 5246 7.4.9 with the transcript hash of the version.
    auto hash = cs->CreateHMACHash();
    const TBytes digest = hash->ComputeHash(transcript);
    EXPECT_EQ(TBytes(verify, verify + 12),
              OpenSSLPrf(protocol == TQbSSLProtocol::spTls1 ? "MD5-SHA1" : "SHA384", master, "client finished", digest, 12));
    EXPECT_NO_THROW(ss->VerifyFinishedMessage(verify, 0, 12));
    TBytes wrong(verify, verify + 13);
    // The content is damaged in every case, but 11 and 13 bytes must still report an invalid
    // message: the length is checked before the content. Only the right length gets as far as the
    // hash error.
    wrong[5] ^= 1;
    struct {
      int32_t Count;
      TQbErrorCode Code;
    } cases[] = {{11, TQbErrorCode::seInvalidMessage},
                 {13, TQbErrorCode::seInvalidMessage},
                 {12, TQbErrorCode::seHashVerificationNotCorrespond}};
    for (const auto& c : cases) {
      // A refusal sends an alert through the record layer, so every case starts with a new side
      // and finds exactly one record in its pipe.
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
      // Five bytes of record header and two of alert: index 5 is the level, index 6 the
      // description.
      ASSERT_EQ(alert.size(), 7u);
      EXPECT_EQ(alert[6], c.Count == 12 ? 51 : 50);
    }
  }
}

// A server side for ticket tests, optionally with its own ticket password.
struct TTicketServer : TSide {
  TTls12HandshakeProtocol Service;
  // Service is built from the handshake layer of the base, which exists by then because bases are
  // initialized before members. Without a password no callbacks are set and the default ticket key
  // is used.
  explicit TTicketServer(const TBytes* password = nullptr)
      : TSide(TQbSSLConnectionEnd::ceServer, TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, RandomBytes(64)),
        Service(Handshake(), TQbSSLConnectionEnd::ceServer) {
    if (password) {
      // Both values are captured by copy, so the callbacks stay valid after the caller's password
      // is gone.
      const TBytes name(16, 0x4B), pw = *password;
      Options.OnGetTicketKeyNameAndPassword = [name, pw](void*, TBytes& n, TBytes& p) {
        n = name;
        p = pw;
      };
      Options.OnGetPasswordByTicketKeyName = [name, pw](void*, const TBytes& n, TBytes& p) {
        // A ticket with another key name leaves p as it was, which is how the callback says that
        // it knows no password for it.
        if (n.size() >= 16 && std::equal(name.begin(), name.end(), n.begin())) p = pw;
      };
    }
  }
};

// Sets the values a ticket has to carry. The identifier and secret are random, so a decoded
// session can match only if they really came out of the ticket.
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
  // 16 bytes of key name, 16 of IV, 128 encrypted and 32 of HMAC. The edits below and
  // SetCreationTime depend on these offsets.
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
    // Only the ticket bytes were copied into the input, so AgeAdd must have been recovered from
    // the encrypted part.
    EXPECT_EQ(in.AgeAdd, ticket->AgeAdd);
  }
  struct {
    const char* Name;
    // Each edit hits a different check: the total length, the HMAC itself, data between 32 and 159
    // that the HMAC covers, and the key name at the front.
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
    // A refused ticket must not leave a half-filled session behind, as the caller could otherwise
    // go on with a secret from it.
    EXPECT_TRUE(decoded.MasterSecret().empty());
  }
  // No alert for any of them.
  EXPECT_FALSE(server.Layer->Closed());
  EXPECT_TRUE(test::DrainPipe(*server.Layer).empty());
  // The process keeps one key name for a day.
  const auto second = server.Service.CreateNewSessionTicket(session);
  EXPECT_TRUE(std::equal(ticket->Ticket.begin(), ticket->Ticket.begin() + 16, second->Ticket.begin()));
  // Same key name but different tickets for the same session, so a ticket is not a fixed function
  // of the session and the key.
  EXPECT_NE(ticket->Ticket, second->Ticket);
}

// A key of a default ticket: HMAC-SHA-256(password, label), cut to size.
TBytes TicketKeyOracle(const TBytes& password, const std::string& label, size_t size) {
  THMAC mac(THash_SHA2_256::ClassRef(), password);
  TBytes key = mac.ComputeHash(TBytes(label.begin(), label.end()));
  // The HMAC gives 32 bytes: size 16 keeps the first half, 32 keeps all. A larger size would pad
  // with zeros, so it must not be asked for.
  key.resize(size);
  return key;
}

// Rewrites the creation time inside a default ticket made under password:
// the cipher and the MAC each take their own key derived from it.
void SetCreationTime(TBytes& t, const TBytes& password, uint32_t time) {
  // Decrypts the 128 bytes at offset 32 in place with the IV stored at 16, changes the first four,
  // encrypts again and renews the MAC. Without the new MAC a changed time would be refused as
  // damage, and the lifetime rule would never be reached.
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCBC);
  aes.SetKey(TicketKeyOracle(password, "ticket encryption key", 16));
  aes.SetIV(t.data(), 16, 16);
  aes.DecodeBuffer(t.data() + 32, t.data() + 32, 128);
  // The time is stored with its lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) t[size_t(32 + i)] = uint8_t(time >> (8 * i));
  // Decrypting moved the CBC chaining state on, so the IV has to be set again before encrypting.
  aes.SetIV(t.data(), 16, 16);
  aes.EncodeBuffer(t.data() + 32, t.data() + 32, 128);
  THMAC mac(THash_SHA2_256::ClassRef(), TicketKeyOracle(password, "ticket mac key", 32));
  // The MAC covers key name, IV and ciphertext, bytes 0 to 159, and therefore has to be computed
  // after the encryption.
  const TBytes m = mac.ComputeHash(t.data(), 0, 160);
  std::copy(m.begin(), m.end(), t.begin() + 160);
}

TEST(SessionTicket, LifetimeBounds) {
  // The test must know the password to rebuild the ticket keys, so it supplies its own instead of
  // using the default one.
  const TBytes password = RandomBytes(16);
  TTicketServer server(&password);
  TQbSSLSessionInfo session;
  FillSession(session);
  const auto ticket = server.Service.CreateNewSessionTicket(session);
  const uint32_t lifetime = static_cast<uint32_t>(server.Options.SessionTicketLifetime);
  struct {
    int64_t Age;
    // The clock may tick between stamping and checking. With a lifetime of 600 seconds, age 598
    // still passes after a tick and 601 only gets older. The last row is a ticket from 100 seconds
    // in the future, which is refused too.
    bool Valid;
  } cases[] = {{0, true}, {int64_t(lifetime) - 2, true}, {int64_t(lifetime) + 1, false}, {-100, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Age);
    TQbNewSessionTicket in;
    in.Ticket = ticket->Ticket;
    // The subtraction is done in 64 bits, so a negative age simply moves the time forward before
    // the value is narrowed.
    SetCreationTime(in.Ticket, password, static_cast<uint32_t>(int64_t(GetUnixTime()) - c.Age));
    TQbSSLSessionInfo decoded;
    EXPECT_EQ(server.Service.DecodeAndCheckTicket(in, decoded), c.Valid);
  }
  // The password itself keys neither the MAC nor the cipher.
  THMAC raw(THash_SHA2_256::ClassRef(), password);
  EXPECT_NE(raw.ComputeHash(ticket->Ticket.data(), 0, 160), TBytes(ticket->Ticket.begin() + 160, ticket->Ticket.end()));
  // A TLS 1.3 style obfuscated age beyond the lifetime is refused.
  TQbNewSessionTicket in;
  in.Ticket = ticket->Ticket;
  // Lifetime carries the peer's age here, in milliseconds with AgeAdd added. For a 600-second
  // lifetime the first value stands for 601000 ms and is refused; the second stands for 500 ms and
  // passes with the same ticket.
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
  // The session was filled with another random master secret. The ticket must carry the one of the
  // service, which the resumed service at the end confirms.
  server.Service.SetMasterSecret(master);
  THandshakeMessage message;
  message.Init(TQbHandshakeType::htNewSessionTicket);
  server.Service.MakeNewSessionTicketMessage(message, serverSession);
  message.Complete();
  TBytes bytes(message.Data().begin(), message.Data().begin() + message.WriteOffset);

  TSide client(TQbSSLConnectionEnd::ceClient, serverSession.CipherAlgorithm, RandomBytes(64));
  TTls12HandshakeProtocol clientService(client.Handshake(), TQbSSLConnectionEnd::ceClient);
  // The ticket is opaque to the client, so the master secret stored with it comes from the
  // client's own service and must be set before the message is parsed.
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
  // Starts at a value that is neither 0 nor -1, so the test notices if the call leaves it
  // untouched.
  int32_t index = 5;
  resumed.DecodeAndVerifyTicket(offer, resumedSession, index);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(resumed.MasterSecret(), master);
  // Flips a bit in the ticket's HMAC. A new service takes the check, because the previous one
  // already holds a master secret and could not show that none was set.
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
  // The successor takes the state over instead of copying it: the predecessor is left with an
  // empty secret and an empty transcript, and must not be used for hashing afterwards.
  TTls12HandshakeProtocol next(&first, TQbSSLConnectionEnd::ceClient);
  EXPECT_EQ(next.MasterSecret(), master);
  EXPECT_EQ(next.TranscriptLength(), 20000);
  EXPECT_TRUE(first.MasterSecret().empty());
  EXPECT_EQ(first.TranscriptLength(), 0);
  TBytes hash;
  next.TranscriptHash(hash);
  THash_SHA2_256 sha;
  // The bytes were stored under TLS 1.0 but are hashed with SHA-256 here. That works only because
  // the transcript keeps the messages themselves and not a running hash of the old version.
  EXPECT_EQ(hash, sha.ComputeHash(data));
  EXPECT_THROW(TTls12HandshakeProtocol(nullptr, TQbSSLConnectionEnd::ceClient), EQbError);
}

// ---------------------------------------------------------------- TLS 1.3 key schedule

namespace tls13 {

TBytes X(const char* hex) { return HexToBytes(hex); }

// A fixed block serves as the randoms, since the TLS 1.3 schedule takes them in only through the
// transcript hashes passed to its steps.
struct TTls13Side : TSide {
  TTls13HandshakeProtocol Service;
  TTls13Side(TQbSSLConnectionEnd end, TQbSSLCipherAlgorithm suite)
      : TSide(end, suite, TBytes(64)), Service(Handshake(), end) {}
};

// RFC 8448 section 3 (simple 1-RTT handshake, TLS_AES_128_GCM_SHA256).
TEST(Tls13Schedule, ReproducesTheSimpleHandshakeTrace) {
  TTls13Side client(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  TTls13HandshakeProtocol& s = client.Service;
  TBytes early;
  s.HKDFExtract(early, TBytes(), TBytes(32, 0));
  EXPECT_EQ(early, X("33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a"));
  // After each step ScheduleSecret holds the value that the next extraction uses as its salt, so
  // it differs from the extracted early secret checked just above.
  s.MakeEarlySecret(TBytes());
  EXPECT_EQ(s.ScheduleSecret(), X("6f2cff1269cdcfe8b6f36d5e1f6f04d775e2b218d78de32e7e4bff857618b673"));
  EXPECT_TRUE(s.BinderKey().empty());
  // Takes the shared key exchange secret first and the transcript hash second. It has to follow
  // MakeEarlySecret, whose result it extracts from.
  s.MakeHandshakeTrafficSecret(X("8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8"),
                               X("860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8"));
  const TBytes chs = X("b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21");
  const TBytes shs = X("b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38");
  EXPECT_EQ(s.ClientTrafficSecret(), chs);
  EXPECT_EQ(s.ServerTrafficSecret(), shs);
  EXPECT_EQ(s.ScheduleSecret(), X("43d925980968be7d44799a74f0817d9e8c9b1851d8bffd9eda96af76948d8727"));
  // The handshake keys of both directions; a client sends with its own.
  const TCipherDefinition& definition = SSLCipherDefinitions(TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  // The suite is built from the traffic secrets current at this moment, the handshake ones. Called
  // after a later schedule step, it would give other keys.
  std::unique_ptr<TCipherSuite> keys = s.InitializeCipherSuite(definition, TCipherPart::cpBoth);
  EXPECT_EQ(keys->LocalIV, X("5bd3c71b836e0b76bb73265f"));
  EXPECT_EQ(keys->RemoteIV, X("5d313eb2671276ee13000b30"));
  EXPECT_TRUE(keys->LocalCipher && keys->RemoteCipher && !keys->LocalHMAC && !keys->RemoteHMAC);
  TBytes key, finished;
  s.HKDFExpandLabel(key, chs, "key", TBytes(), 16);
  EXPECT_EQ(key, X("dbfaa693d1762c5b666af5d950258d01"));
  s.HKDFExpandLabel(key, shs, "key", TBytes(), 16);
  EXPECT_EQ(key, X("3fce516009c21727d0f2e4e86ee403bc"));
  s.HKDFExpandLabel(finished, shs, "finished", TBytes(), 32);
  EXPECT_EQ(finished, X("008d3b66f816ea559f96b537e885c31fc068bf492c652f01f288a1d8cdc19fc8"));
  // Only the receiving half for cpRemote.
  keys = s.InitializeCipherSuite(definition, TCipherPart::cpRemote);
  EXPECT_TRUE(!keys->LocalCipher && keys->RemoteCipher && keys->LocalIV.empty());

  // The master secret does not depend on the transcript hash, so any hash will do for checking it.
  // The application secrets do depend on it, which is why the trace's own values are put in by
  // hand further down.
  s.MakeApplicationTrafficSecret(TBytes(32, 0));
  EXPECT_EQ(s.ScheduleSecret(), X("18db1a5f662e4b5596f1c8aa5c2255d93cab033c884b66108ec42da368962069"));  // master
  s.MakeResumptionMasterSecret(X("209254ae1d6d4f68b2386c964a6ea158395150c137d62fb8f3997376ce434bac"));
  EXPECT_EQ(s.ResumptionMasterSecret(), X("7df9f22020c901f59ad28148a76191249b935bf89fe8c9656ec23231c28998f2"));
  // The resumption secret is the last step of the schedule, and the running secret is cleared with
  // it, so nothing further can be derived from it.
  EXPECT_TRUE(s.ScheduleSecret().empty());
  // Application traffic keys from the trace's application secrets.
  const TBytes sap = X("a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643");
  const TBytes cap = X("9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5");
  TBytes iv;
  s.HKDFExpandLabel(key, sap, "key", TBytes(), 16);
  s.HKDFExpandLabel(iv, sap, "iv", TBytes(), 12);
  EXPECT_EQ(key, X("9f02283b6c9c07efc26bb9f2ac92e356"));
  EXPECT_EQ(iv, X("cf782b88dd83549aadf1e984"));
  s.HKDFExpandLabel(key, cap, "key", TBytes(), 16);
  s.HKDFExpandLabel(iv, cap, "iv", TBytes(), 12);
  EXPECT_EQ(key, X("17422dda596ed5d9acd890e3c63f5051"));
  EXPECT_EQ(iv, X("5b78923dee08579033e523d9"));
}

// RFC 8448 section 4 (resumed handshake): the ticket's PSK, the early secret
// and the binder keys, and the binder over the trace's truncated ClientHello.
TEST(Tls13Schedule, ReproducesTheResumptionBinderTrace) {
  TTls13Side client(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  TTls13HandshakeProtocol& s = client.Service;
  const TBytes resumption = X("7df9f22020c901f59ad28148a76191249b935bf89fe8c9656ec23231c28998f2");
  TBytes psk;
  // The PSK depends on the ticket's nonce too, here two bytes, so tickets from one connection get
  // different keys.
  s.TicketPsk(psk, resumption, TBytes(2, 0));
  EXPECT_EQ(psk, X("4ecd0eb6ec3b4d87f5d6028f922ca4c5851a277fd41311c9e62d2c9492e1c4f3"));
  s.MakeEarlySecret(psk);
  EXPECT_EQ(s.BinderKey(), X("69fe131a3bbad5d63c64eebcc30e395b9d8107726a13d074e389dbc8a4e47256"));
  EXPECT_EQ(s.BinderFinishedKey(), X("5588673e72cb59c87d220caffe94f2dea9a3b1609f7d50e90a48227db9ed7eaa"));
  THMAC mac(THash_SHA2_256::ClassRef(), s.BinderFinishedKey());
  EXPECT_EQ(mac.ComputeHash(X("63224b2e4573f2d3454ca84b9d009a04f6be9e05711a8396473aefa01e924a14")),
            X("3add4fb2d8fdf822a0ca3cf7678ef5e88dae990141c5924d57bb6fa31b9e5f9d"));

  // WriteBinderKey hashes everything before the binders list and fills the
  // placeholder at the end of the message.
  THandshakeMessage hello;
  hello.Init(TQbHandshakeType::htClientHello);
  const TBytes body = RandomBytes(150);
  hello.WriteBuf0(body);
  // 33 is the length of the binders list: one length byte and a 32-byte binder. Together with
  // these two bytes the placeholder takes 35 bytes at the end.
  hello.WriteInt16(33);
  hello.WriteBuf8(TBytes(32, 0));
  // Has to come before WriteBinderKey: the handshake header with its length is part of the hashed
  // bytes.
  hello.Complete();
  s.WriteBinderKey(hello, resumption, TBytes(2, 0));
  const uint8_t* start = hello.Data().data() + hello.StartOffset - 4;
  // The body has 150 + 2 + 1 + 32 = 185 bytes. With four bytes of header and without the 35 of the
  // binders list, 154 are hashed, and the binder lies at 157 to 188.
  const int32_t hashed = hello.WriteOffset - hello.StartOffset + 4 - 35;
  THash_SHA2_256 sha;
  const TBytes digest = sha.ComputeHash(start, 0, hashed);
  THMAC binder(THash_SHA2_256::ClassRef(), s.BinderFinishedKey());
  EXPECT_EQ(TBytes(start + hashed + 3, start + hashed + 35), binder.ComputeHash(digest));
  // The list length 0x0021 and the binder length 0x20 in front of the binder must survive the
  // filling.
  EXPECT_EQ(TBytes(start + hashed, start + hashed + 3), X("002120"));
}

TEST(Tls13Schedule, StreamsUpdatesAndTheRetryTranscript) {
  TTls13Side side(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_256_GCM_SHA384);
  TTls13HandshakeProtocol& s = side.Service;
  EXPECT_EQ(s.GetHashSize(), 48);
  // HKDF-Expand reads as one stream.
  const TBytes prk = RandomBytes(48), info = RandomBytes(20);
  TBytes whole;
  s.HKDFExpand(whole, prk, info, 100);
  THMACDeriveKeyBytes stream(THash_SHA2_384::ClassRef(), prk, info);
  TBytes pieces = stream.GetBytes(48);
  // The second read covers bytes 48 to 99, all of the second 48-byte block and four bytes of the
  // third, so the stream must keep its place across a block border.
  const TBytes rest = stream.GetBytes(52);
  pieces.insert(pieces.end(), rest.begin(), rest.end());
  EXPECT_EQ(pieces, whole);
  EXPECT_THROW(THMACDeriveKeyBytes(THash_SHA2_384::ClassRef(), TBytes(), info), EQbError);
  EXPECT_THROW(THMACDeriveKeyBytes(nullptr, prk, info), EQbError);
  EXPECT_THROW(stream.GetBytes(-1), EQbError);
  // A context above 255 bytes is a decode_error.
  TBytes out;
  // The label structure stores the context length in one byte, so 255 is the largest that fits.
  EXPECT_EQ(test::AlertOf([&] { s.HKDFExpandLabel(out, prk, "key", TBytes(256), 16); }),
            TQbErrorCode::seInvalidInputArgs);

  // A key update replaces only its own side's secrets.
  s.MakeEarlySecret(TBytes());
  s.MakeHandshakeTrafficSecret(RandomBytes(32), RandomBytes(48));
  s.MakeApplicationTrafficSecret(RandomBytes(48));
  // Taken before any update, so the checks below can tell a replaced secret from one that should
  // not have changed.
  const TBytes client = s.ClientApplicationTrafficSecret(), server = s.ServerApplicationTrafficSecret();
  TBytes expected;
  s.HKDFExpandLabel(expected, client, "traffic upd", TBytes(), 48);
  s.UpdateClientApplicationTrafficSecret();
  EXPECT_EQ(s.ClientApplicationTrafficSecret(), expected);
  // The current traffic secret follows the application secret at once, so a cipher suite built
  // after the update uses the new keys.
  EXPECT_EQ(s.ClientTrafficSecret(), expected);
  EXPECT_EQ(s.ServerApplicationTrafficSecret(), server);
  EXPECT_EQ(s.ServerTrafficSecret(), server);
  s.UpdateServerApplicationTrafficSecret();
  EXPECT_NE(s.ServerTrafficSecret(), server);
  EXPECT_EQ(s.ClientTrafficSecret(), expected);

  // After a HelloRetryRequest the transcript starts with message_hash.
  const TBytes hello1 = RandomBytes(300), retry = RandomBytes(90);
  s.StoreNegotiationData(hello1.data(), 0, 300);
  // Two steps in a fixed order: the first hashes the transcript while it holds only the first
  // hello, the second puts the message made from that hash in its place. The retry message is
  // stored after both.
  s.CreateClientHello1Hash();
  s.TranscriptClientHello1Hash();
  s.StoreNegotiationData(retry.data(), 0, 90);
  THash_SHA2_384 sha;
  // Handshake type 254 and a three-byte length of 48, the SHA-384 size. With the hash and the
  // retry message the rebuilt transcript has 4 + 48 + 90 = 142 bytes.
  TBytes synthetic = {254, 0, 0, 48};
  const TBytes h1 = sha.ComputeHash(hello1);
  synthetic.insert(synthetic.end(), h1.begin(), h1.end());
  synthetic.insert(synthetic.end(), retry.begin(), retry.end());
  TBytes hash;
  s.TranscriptHash(hash);
  EXPECT_EQ(hash, THash_SHA2_384().ComputeHash(synthetic));
  // A suite that is not AEAD has no TLS 1.3 keys.
  EXPECT_THROW(s.InitializeCipherSuite(SSLCipherDefinitions(TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA),
                                       TCipherPart::cpBoth),
               EQbError);
}

TEST(Tls13Schedule, FinishedIsCheckedByLengthAndContent) {
  const auto suite = TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256;
  const TBytes shared = RandomBytes(32), transcript = RandomBytes(500), hash = RandomBytes(32);
  // Brings a side to the point where Finished can be made: the early secret, then the handshake
  // secrets, then a transcript. The hash need not belong to the transcript, as long as both sides
  // are given the same one.
  const auto prepare = [&](TTls13Side& side) {
    side.Service.MakeEarlySecret(TBytes());
    side.Service.MakeHandshakeTrafficSecret(shared, hash);
    side.Service.StoreNegotiationData(transcript.data(), 0, 500);
  };
  TTls13Side client(TQbSSLConnectionEnd::ceClient, suite), server(TQbSSLConnectionEnd::ceServer, suite);
  prepare(client);
  prepare(server);
  THandshakeMessage finished;
  finished.Init(TQbHandshakeType::htFinished);
  server.Service.WriteFinishedMessage(finished);
  // In TLS 1.3 the verify data is as long as the hash, not the 12 bytes of the earlier versions.
  ASSERT_EQ(finished.WriteOffset - finished.StartOffset, 32);
  const uint8_t* data = finished.Data().data() + finished.StartOffset;
  // verify_data = HMAC(finished key of the server's handshake secret, transcript hash).
  TBytes key;
  // The key comes from the client's copy of the server's secret, so the comparison also shows that
  // both sides derived the same one.
  server.Service.HKDFExpandLabel(key, client.Service.ServerTrafficSecret(), "finished", TBytes(), 32);
  THMAC mac(THash_SHA2_256::ClassRef(), key);
  EXPECT_EQ(TBytes(data, data + 32), mac.ComputeHash(THash_SHA2_256().ComputeHash(transcript)));
  EXPECT_NO_THROW(client.Service.VerifyFinishedMessage(data, 0, 32));
  TBytes wrong(data, data + 33);
  wrong[7] ^= 1;
  // Again the length is judged first: 31 bytes, and the 12 that TLS 1.2 would send, are invalid
  // messages although the content is damaged as well.
  for (const std::pair<int32_t, TQbErrorCode>& c : {std::pair{32, TQbErrorCode::seHashVerificationNotCorrespond},
                                                    std::pair{31, TQbErrorCode::seInvalidMessage},
                                                    std::pair{12, TQbErrorCode::seInvalidMessage}}) {
    const int32_t count = c.first;
    const TQbErrorCode code = c.second;
    TTls13Side fresh(TQbSSLConnectionEnd::ceClient, suite);
    prepare(fresh);
    EXPECT_EQ(test::AlertOf([&] { fresh.Service.VerifyFinishedMessage(wrong.data(), 0, count); }), code);
    const TBytes alert = test::DrainPipe(*fresh.Layer);
    ASSERT_EQ(alert.size(), 7u);
    EXPECT_EQ(alert[6], count == 32 ? 51 : 50);
  }
}

TEST(Tls13Messages, CertificateBodies) {
  TTls13Side client(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  // No list: an empty context and an empty list, whatever was requested.
  THandshakeMessage request;
  request.Init(TQbHandshakeType::htCertificateRequest);
  // The context from the request is remembered by the service and has to come back in the client's
  // Certificate message.
  request.WriteBuf8(TBytes{7, 7, 7});
  request.WriteInt16(0);
  client.Service.ParseCertificateRequestMessage(request);
  EXPECT_EQ(client.Service.ReceivedCertificateRequestContext(), (TBytes{7, 7, 7}));
  THandshakeMessage none;
  none.Init(TQbHandshakeType::htCertificate);
  client.Service.WriteCertificateMessage(none, nullptr);
  // One length byte for the context and three for the list, all zero. A null list drops the
  // remembered context, while an empty list object, tested next, sends it back.
  EXPECT_EQ(TBytes(none.Data().begin() + none.StartOffset, none.Data().begin() + none.WriteOffset), TBytes(4, 0));
  TQbCertificateList empty(nullptr);
  THandshakeMessage answer;
  answer.Init(TQbHandshakeType::htCertificate);
  client.Service.WriteCertificateMessage(answer, &empty);
  EXPECT_EQ(TBytes(answer.Data().begin() + answer.StartOffset, answer.Data().begin() + answer.WriteOffset),
            (TBytes{3, 7, 7, 7, 0, 0, 0}));
  // A server's Certificate carries no request context; lengths are checked.
  struct {
    const char* Name;
    // Traced in order: a one-byte context; a list claiming 9 bytes with 3 left; an entry claiming
    // 9 with 3 left. The last body has consistent lengths, 3 + 2 + 2 = 7, so it gets as far as
    // loading the certificate and fails only there.
    TBytes Body;
  } cases[] = {
      {"request context from a server", {1, 9, 0, 0, 0}},
      {"list longer than the message", {0, 0, 0, 9, 0, 0, 1}},
      {"entry longer than the list", {0, 0, 0, 6, 0, 0, 9, 1, 2, 3}},
      {"certificate that does not load", {0, 0, 0, 7, 0, 0, 2, 0x30, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TTls13Side fresh(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htCertificate);
    m.WriteBuf0(c.Body);
    // The message was written here, not received, so the read position must be set to the start of
    // the body before parsing.
    m.ReadOffset = m.StartOffset;
    TQbCertificateList list(nullptr);
    EXPECT_EQ(test::AlertOf([&] { fresh.Service.ReadCertificateMessage(m, list); }), TQbErrorCode::seInvalidMessage);
    EXPECT_EQ(list.GetCount(), 0);
  }
}

TEST(Tls13Messages, NewSessionTicketKeepsItsNonceAndTheLocalTime) {
  TTls13Side client(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htNewSessionTicket);
  // The body in wire order: lifetime, age add, nonce with one length byte, ticket with two, and
  // the extensions, here empty.
  m.WriteInt32(7200);
  m.WriteInt32(0x01020304);
  m.WriteBuf8(TBytes{0, 1});
  m.WriteBuf16(TBytes(40, 0xAB));
  m.WriteInt16(0);
  m.ReadOffset = m.StartOffset;
  TQbSSLSessionInfo session;
  const uint32_t before = GetUnixTime();
  client.Service.ParseNewSessionTicketMessage(m, session);
  ASSERT_EQ(session.Tickets.Count(), 1);
  const TQbNewSessionTicket* t = session.Tickets.Items(0);
  EXPECT_EQ(t->Lifetime, 7200u);
  EXPECT_EQ(t->AgeAdd, 0x01020304u);
  EXPECT_EQ(t->Nonce, (TBytes{0, 1}));
  EXPECT_EQ(t->Ticket, TBytes(40, 0xAB));
  // The message holds no creation time, so it comes from the local clock during parsing and must
  // lie between the two readings.
  EXPECT_GE(t->CreateTime, before);
  EXPECT_LE(t->CreateTime, GetUnixTime());
  // An empty ticket, a lifetime above seven days, trailing bytes.
  for (auto [lifetime, ticket, extra] : {std::tuple{7200u, 0, 0}, std::tuple{604801u, 4, 0}, std::tuple{7200u, 4, 1}}) {
    THandshakeMessage bad;
    bad.Init(TQbHandshakeType::htNewSessionTicket);
    bad.WriteInt32(lifetime);
    bad.WriteInt32(0);
    bad.WriteBuf8(TBytes{});
    bad.WriteBuf16(TBytes(static_cast<size_t>(ticket), 1));
    bad.WriteInt16(0);
    // A single byte after the extensions must be enough to have the whole message refused.
    if (extra) bad.WriteInt8(0);
    bad.ReadOffset = bad.StartOffset;
    TTls13Side fresh(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
    // Only asks that some alert is raised, not which one, because the three cases fail for
    // different reasons.
    EXPECT_NE(test::AlertOf([&] { fresh.Service.ParseNewSessionTicketMessage(bad, session); }), TQbErrorCode::seSuccess);
  }
  // The bad messages were parsed into the same session, so a count of 1 shows that a refused
  // ticket is never added.
  EXPECT_EQ(session.Tickets.Count(), 1);
}

}  // namespace tls13


// ---------------------------------------------------------------- SSL 3.0

namespace ssl3 {

// RFC 6101 written out with python's hashlib: the master secret, the key
// block, the record MAC and the client's Finished of fixed inputs.
constexpr const char* kOracle = R"PY(
import hashlib, sys
pre, randoms, secret, data, transcript = (bytes.fromhex(a) for a in sys.argv[1:6])
def derive(secret, salt, n):
    out = b''
    for i in range(1, 27):
        out += hashlib.md5(secret + hashlib.sha1(bytes([64 + i]) * i + secret + salt).digest()).digest()
    if n > len(out): raise SystemExit('too long')
    return out[:n]
cr, sr = randoms[:32], randoms[32:]
master = derive(pre, cr + sr, 48)
print(master.hex())
print(derive(master, sr + cr, 416).hex())
for name, pad in (('md5', 48), ('sha1', 40)):
    h = lambda b: hashlib.new(name, b).digest()
    print(h(secret + b'\x5c' * pad + h(secret + b'\x36' * pad + data)).hex())
fin = b''
for name, pad in (('md5', 48), ('sha1', 40)):
    h = lambda b: hashlib.new(name, b).digest()
    fin += h(master + b'\x5c' * pad + h(transcript + b'CLNT' + master + b'\x36' * pad))
print(fin.hex())
)PY";

std::vector<TBytes> RunOracle(const std::vector<TBytes>& args) {
  // Has to be a writable array, because mkstemp replaces the X characters with the name it chose.
  char path[] = "/tmp/ombrix_ssl3_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  const std::string script = kOracle;
  // After a short write the script is not run at all, but the function still goes on to the end so
  // that the file is removed.
  const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
  ::close(fd);
  std::string cmd = std::string("python3 ") + path;
  for (const TBytes& a : args) cmd += " " + BytesToHexStr(a);
  std::vector<TBytes> lines;
  if (FILE* p = written ? ::popen((cmd + " </dev/null").c_str(), "r") : nullptr) {
    // The longest line is the key block, 416 bytes or 832 hex digits with a line end. A line that
    // did not fit would be split into two results.
    char buffer[2048];
    while (std::fgets(buffer, sizeof buffer, p)) {
      std::string line(buffer);
      while (!line.empty() && !std::isxdigit(static_cast<unsigned char>(line.back()))) line.pop_back();
      lines.push_back(HexToBytes(line));
    }
    ::pclose(p);
  }
  ::unlink(path);
  // Empty when a step failed and shorter than expected when the script broke off, so the caller
  // has to check the number of lines before indexing.
  return lines;
}

TEST(Ssl3, DerivationMacsAndFinishedMatchTheRfc6101Oracle) {
  const TBytes pre = RandomBytes(48), randoms = RandomBytes(64), secret = RandomBytes(20), data = RandomBytes(77),
               transcript = RandomBytes(600);
  // The results in order: master secret, key block, MD5 record MAC, SHA-1 record MAC, Finished.
  // The indexes used below rely on this order.
  const std::vector<TBytes> expected = RunOracle({pre, randoms, secret, data, transcript});
  ASSERT_EQ(expected.size(), 5u) << "python3 oracle failed";

  TSide client(TQbSSLConnectionEnd::ceClient, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, randoms);
  TSsl3HandshakeProtocol service(client.Handshake(), TQbSSLConnectionEnd::ceClient);
  service.MakeMasterSecret(pre);  // the label does not count
  EXPECT_EQ(service.MasterSecret(), expected[0]);
  // The key block: server random first; 416 bytes and not one more.
  TSsl3DeriveBytes block(expected[0], randoms, false);
  // The stream is made of 16-byte MD5 blocks, and 100 ends four bytes into the seventh, so the
  // second read has to go on inside a block. The 26 rounds give 26 * 16 = 416 bytes, which the two
  // reads use up.
  TBytes first = block.GetBytes(100);
  const TBytes rest = block.GetBytes(316);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, expected[1]);
  try {
    // Caught by hand rather than with EXPECT_THROW, because the error code matters and not just
    // the type.
    block.GetBytes(1);
    ADD_FAILURE() << "a 417th byte";
  } catch (const EQbError& e) {
    EXPECT_EQ(e.ErrorCode(), TQbErrorCode::seSsl3PseudoRandomError);
  }
  EXPECT_THROW(TSsl3DeriveBytes(pre, TBytes(63), true), EQbError);

  // The record MAC, fed in pieces and reused.
  for (auto [hash, line] : {std::pair{TQbHashAlgorithm::haMD5, 2}, std::pair{TQbHashAlgorithm::haSHA1, 3}}) {
    TSsl3RecordMAC mac(hash, secret);
    // The second round repeats the first on the same object, so Initialize must bring back the
    // keyed starting state after HashFinal.
    for (int round = 0; round < 2; ++round) {
      mac.Initialize();
      mac.HashCore(data.data(), 0, 10);
      mac.HashCore(data.data(), 10, 67);
      EXPECT_EQ(mac.HashFinal(), expected[static_cast<size_t>(line)]);
    }
    EXPECT_EQ(mac.Get_HashSize(), hash == TQbHashAlgorithm::haMD5 ? 16 : 20);
  }
  EXPECT_THROW(TSsl3RecordMAC(TQbHashAlgorithm::haSHA1, TBytes()), EQbError);

  // Finished: 36 bytes over the transcript and "CLNT"; the server checks it.
  service.StoreNegotiationData(transcript.data(), 0, 600);
  THandshakeMessage finished;
  finished.Init(TQbHandshakeType::htFinished);
  service.WriteFinishedMessage(finished);
  const TBytes body(finished.Data().begin() + finished.StartOffset, finished.Data().begin() + finished.WriteOffset);
  EXPECT_EQ(body, expected[4]);
  TSide serverSide(TQbSSLConnectionEnd::ceServer, TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, randoms);
  TSsl3HandshakeProtocol server(serverSide.Handshake(), TQbSSLConnectionEnd::ceServer);
  // The server gets the master secret from the oracle, not from the client, so its check does not
  // depend on the client's derivation.
  server.SetMasterSecret(expected[0]);
  server.StoreNegotiationData(transcript.data(), 0, 600);
  EXPECT_NO_THROW(server.VerifyFinishedMessage(body.data(), 0, 36));
  EXPECT_EQ(test::AlertOf([&] { server.VerifyFinishedMessage(body.data(), 0, 12); }), TQbErrorCode::seInvalidMessage);
  TBytes wrong = body;
  // The last byte belongs to the SHA-1 half, bytes 16 to 35, so a check that compared only the MD5
  // half would let this pass.
  wrong[35] ^= 1;
  EXPECT_EQ(test::AlertOf([&] { server.VerifyFinishedMessage(wrong.data(), 0, 36); }),
            TQbErrorCode::seHashVerificationNotCorrespond);
}

TEST(Ssl3, KeyBlockGivesStreamCiphersNoIV) {
  const TBytes randoms = RandomBytes(64), master = RandomBytes(48);
  struct {
    TQbSSLCipherAlgorithm Suite;
    size_t IVSize;
  } cases[] = {{TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, 16}, {TQbSSLCipherAlgorithm::caRSA_RC4_128_SHA, 0}};
  for (const auto& c : cases) {
    const TCipherDefinition& d = SSLCipherDefinitions(c.Suite);
    // A suite whose definition has no cipher class is passed over without a message, so a passing
    // run does not prove that both rows were tested.
    if (!d.CipherClass) continue;
    TSide client(TQbSSLConnectionEnd::ceClient, c.Suite, randoms), server(TQbSSLConnectionEnd::ceServer, c.Suite, randoms);
    TSsl3HandshakeProtocol cs(client.Handshake(), TQbSSLConnectionEnd::ceClient);
    TSsl3HandshakeProtocol ss(server.Handshake(), TQbSSLConnectionEnd::ceServer);
    cs.SetMasterSecret(master);
    ss.SetMasterSecret(master);
    auto a = cs.InitializeCipherSuite(d);
    auto b = ss.InitializeCipherSuite(d);
    EXPECT_EQ(a->LocalIV.size(), c.IVSize);
    EXPECT_EQ(a->LocalIV, b->RemoteIV);
    EXPECT_EQ(a->RemoteIV, b->LocalIV);
    // The client's sending MAC is the server's receiving one.
    const TBytes data = RandomBytes(30);
    EXPECT_EQ(a->LocalHMAC->ComputeHash(data), b->RemoteHMAC->ComputeHash(data));
    // The two directions have separate MAC secrets, so the same data must give different values.
    EXPECT_NE(a->LocalHMAC->ComputeHash(data), a->RemoteHMAC->ComputeHash(data));
    // And its key block starts with the two MAC secrets (server random first).
    TSsl3DeriveBytes block(master, randoms, false);
    // The first 20 bytes of the block are the client's sending secret, SHA-1 sized. The server's
    // secret follows at 20 to 39.
    TSsl3RecordMAC mac(TQbHashAlgorithm::haSHA1, block.GetBytes(20));
    EXPECT_EQ(mac.ComputeHash(data), a->LocalHMAC->ComputeHash(data));
  }
}

}  // namespace ssl3

}  // namespace
}  // namespace ombrix
