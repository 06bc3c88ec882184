// The record layer: two layers keyed crosswise exchange records of every
// cipher kind and version; record sizes, length limits, nonces, the alerts
// for damaged records and the renegotiation trigger.
#include <gtest/gtest.h>

#include <cstring>

#include "LayersTestUtil.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {
namespace {

using test::AlertOf;
using test::DrainPipe;
using test::Feed;
using test::Recorder;
using test::SplitRecords;
using test::TRecordingHandshakeLayer;

TBytes RandomBytes(int32_t n) { return SystemRandom()->RandomBytes(n); }

// Each call yields a separate cipher object. The IV is set here just for CBC. In the other modes
// the caller hands it over separately, as Key does through the IV argument of the state changes,
// or sets it itself before sealing a record.
std::unique_ptr<TSymmetricAlgorithm> MakeCipher(const TCipherDefinition& def, const TBytes& key, const TBytes& iv) {
  std::unique_ptr<TSymmetricAlgorithm> c = def.CipherClass()->Create();
  c->SetMode(def.CipherMode);
  c->SetKey(key);
  if (def.CipherMode == TCipherMode::cmCBC) c->Set_IV(iv);
  return c;
}

// A GCM-mode suite gets a null MAC because its tag already authenticates the record. The other
// modes get an HMAC over the suite's hash, keyed with this direction's MAC secret.
std::unique_ptr<THashAlgorithm> MakeMac(const TCipherDefinition& def, const TBytes& key) {
  if (def.CipherMode == TCipherMode::cmGCM) return nullptr;
  return std::make_unique<THMAC>(CipherFactory::HashClass(def.HashAlgorithm), key);
}

// One direction's key material.
struct TKeys {
  TBytes Key, IV, Mac;
};

// The initializers follow the member order Key, IV, Mac, so reordering TKeys would silently swap
// the material. The lengths come from the suite's definition, and two calls give unrelated keys.
TKeys NewKeys(const TCipherDefinition& def) {
  return {RandomBytes(def.KeySize), RandomBytes(def.IVSize),
          RandomBytes(CipherFactory::GetHashSize(def.HashAlgorithm))};
}

// A client and a server record layer of one version, keyed crosswise.
struct TPair {
  // The options come before the layers, so they are built first and destroyed last. Tests also
  // change ClientOptions after construction and expect the client layer to notice, so these
  // objects have to stay in place while the layers live.
  TQbSecurityOptions ClientOptions, ServerOptions;
  std::unique_ptr<TRecordLayer> Client, Server;
  TRecordMessage ClientIn, ServerIn;
  TReceiveBuffer ClientData{4096}, ServerData{4096};
  TKeys ClientKeys, ServerKeys;
  // Null until Key has run. CbcRecord and the hand-sealed TLS 1.3 case dereference it, so they
  // need a keyed pair.
  const TCipherDefinition* Def = nullptr;

  explicit TPair(TQbSSLProtocol protocol) {
    ServerOptions.ConnectionEnd = TQbSSLConnectionEnd::ceServer;
    Client = std::make_unique<TRecordLayer>(ClientOptions, TRecordingHandshakeLayer::ClassRef());
    Server = std::make_unique<TRecordLayer>(ServerOptions, TRecordingHandshakeLayer::ClassRef());
    Client->HandshakeLayer().SetProtocol(protocol);
    Server->HandshakeLayer().SetProtocol(protocol);
  }
  // Each direction has its own keys. The client's local state matches the server's remote state
  // and the reverse, so whatever one side seals the other can open.
  void Key(TQbSSLCipherAlgorithm suite) {
    Def = &SSLCipherDefinitions(suite);
    ClientKeys = NewKeys(*Def);
    ServerKeys = NewKeys(*Def);
    // Sender and receiver get equal keys but separate cipher and MAC objects. An RC4 or TLS 1.0
    // CBC cipher carries state from record to record, so a shared object would be advanced twice
    // for each record.
    Client->ChangeLocalState(MakeCipher(*Def, ClientKeys.Key, ClientKeys.IV), ClientKeys.IV, MakeMac(*Def, ClientKeys.Mac));
    Server->ChangeRemoteState(MakeCipher(*Def, ClientKeys.Key, ClientKeys.IV), ClientKeys.IV, MakeMac(*Def, ClientKeys.Mac));
    Server->ChangeLocalState(MakeCipher(*Def, ServerKeys.Key, ServerKeys.IV), ServerKeys.IV, MakeMac(*Def, ServerKeys.Mac));
    Client->ChangeRemoteState(MakeCipher(*Def, ServerKeys.Key, ServerKeys.IV), ServerKeys.IV, MakeMac(*Def, ServerKeys.Mac));
  }
  // Moves the client's output to the server and processes it.
  TQbSSLStatus ToServer() { return Move(*Client, *Server, ServerIn, ServerData); }
  TQbSSLStatus ToClient() { return Move(*Server, *Client, ClientIn, ClientData); }
  // Takes everything the sender has queued, appends it to the receiver's input and makes a single
  // processing call. The byte count still needed is dropped here; tests that check it call
  // ProcessMessage themselves. Exceptions from the receiver pass through to the caller, which is
  // what AlertOf relies on.
  static TQbSSLStatus Move(TRecordLayer& from, TRecordLayer& to, TRecordMessage& in, TReceiveBuffer& data) {
    Feed(in, DrainPipe(from));
    int32_t needed = 0;
    return to.ProcessMessage(in, data, needed);
  }
};

// Byte i is (7i + 3) mod 256, so the data starts 3, 10, 17. As 7 is odd, the sequence repeats only
// after 256 bytes, and a shift by fewer bytes shows in a comparison.
TBytes Pattern(int32_t n) {
  TBytes b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// Reads exactly as much as is waiting, which leaves the buffer empty for the next round. An empty
// buffer gives an empty result.
TBytes ReadAll(TReceiveBuffer& buffer) {
  TBytes out(static_cast<size_t>(buffer.GetDataLength()));
  buffer.Read(out.data(), 0, static_cast<int32_t>(out.size()));
  return out;
}

struct TCase {
  // Becomes part of the generated test name, so it must be unique and hold nothing but letters,
  // digits and underscores, as gtest demands.
  const char* Name;
  TQbSSLCipherAlgorithm Suite;
  TQbSSLProtocol Protocol;
};

// The versions matter as much as the ciphers. TLS 1.0 chains the CBC IV from the previous record,
// while TLS 1.1 and 1.2 send an explicit one. The GCM and ChaCha20 suites appear in both 1.2 and
// 1.3, which build the nonce and the protected content differently.
const TCase kCases[] = {
    {"RC4_SHA_TLS10", TQbSSLCipherAlgorithm::caRSA_RC4_128_SHA, TQbSSLProtocol::spTls1},
    {"AES_CBC_SHA_TLS10", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls1},
    {"AES_CBC_SHA_TLS11", TQbSSLCipherAlgorithm::caRSA_AES_256_CBC_SHA, TQbSSLProtocol::spTls11},
    {"AES_CBC_SHA256_TLS12", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA256, TQbSSLProtocol::spTls12},
    {"3DES_CBC_SHA_TLS12", TQbSSLCipherAlgorithm::caRSA_3DES_168_CBC_SHA, TQbSSLProtocol::spTls12},
    {"AES_GCM_TLS12", TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12},
    {"AES256_GCM_TLS12", TQbSSLCipherAlgorithm::caRSA_AES_256_GCM_SHA384, TQbSSLProtocol::spTls12},
    {"CHACHA_TLS12", TQbSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls12},
    {"AES_GCM_TLS13", TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256, TQbSSLProtocol::spTls13},
    {"CHACHA_TLS13", TQbSSLCipherAlgorithm::caCHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls13},
};

class RecordRoundTrip : public ::testing::TestWithParam<TCase> {};

TEST_P(RecordRoundTrip, BothDirectionsCarryEverySize) {
  TPair p(GetParam().Protocol);
  p.Key(GetParam().Suite);
  // One pair carries all the sizes, so cipher state and sequence numbers run on between them. The
  // sizes cover an empty write, both sides of a 16-byte block, exactly one full fragment of 16384
  // bytes, and 40000 bytes, which need several.
  for (int32_t size : {0, 1, 15, 16, 17, 255, 1000, 16384, 40000}) {
    SCOPED_TRACE(size);
    const TBytes data = Pattern(size);
    p.Client->EncryptAndStore(data.data(), size, TQbContentType::ctApplicationData);
    ASSERT_EQ(p.ToServer(), TQbSSLStatus::ssOK);
    EXPECT_EQ(ReadAll(p.ServerData), data);
    // Handshake bytes the other way arrive at the handshake layer, cut at
    // the fragment limit.
    p.Server->EncryptAndStore(data.data(), size, TQbContentType::ctHandshake);
    // The recorder keeps adding to Seen, so without this the fragments of earlier sizes would be
    // joined to the current ones.
    Recorder(*p.Client).Seen.clear();
    p.ToClient();
    TBytes joined;
    for (const auto& s : Recorder(*p.Client).Seen) {
      EXPECT_EQ(s.Type, TQbContentType::ctHandshake);
      joined.insert(joined.end(), s.Plain.begin(), s.Plain.end());
    }
    EXPECT_EQ(joined, data);
  }
  // Sequence numbers advanced in step on both sides.
  EXPECT_EQ(p.Client->LocalSequence(), p.Server->RemoteSequence());
  EXPECT_EQ(p.Server->LocalSequence(), p.Client->RemoteSequence());
  // Eight sizes take at least one record each and 40000 bytes take three, so the client has sent
  // at least 11 records. A count of 9 or less would mean that fragments were not numbered one by
  // one.
  EXPECT_GT(p.Client->LocalSequence(), 9);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, RecordRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RecordLayer, FortyThousandBytesGoAsThreeFragments) {
  // Fragmenting must not depend on encryption, so the same write is made once in the clear and
  // once under GCM.
  for (bool keyed : {false, true}) {
    TPair p(TQbSSLProtocol::spTls12);
    if (keyed) p.Key(TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256);
    const TBytes data = Pattern(40000);
    p.Client->EncryptAndStore(data.data(), 40000, TQbContentType::ctHandshake);
    p.ToServer();
    const auto& seen = Recorder(*p.Server).Seen;
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Plain.size(), 16384u);
    EXPECT_EQ(seen[1].Plain.size(), 16384u);
    // Two full fragments carry 32768 bytes, which leaves 40000 - 32768 = 7232 for the last one.
    EXPECT_EQ(seen[2].Plain.size(), 7232u);
  }
}

TEST(RecordLayer, EmptyWriteIsOneRecord) {
  // The lengths leave out the five-byte header. TLS 1.2 GCM adds an 8-byte explicit nonce and a
  // 16-byte tag, giving 24. TLS 1.3 sends no nonce but encrypts one content type byte, giving 17.
  // TLS 1.2 CBC puts a 16-byte IV before the same 32 bytes that TLS 1.0 sends, giving 48.
  struct {
    TQbSSLCipherAlgorithm Suite;
    TQbSSLProtocol Protocol;
    int32_t Length;  // fragment length of the empty record
  } cases[] = {
      {TQbSSLCipherAlgorithm::caNone, TQbSSLProtocol::spTls12, 0},
      {TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12, 8 + 16},
      {TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256, TQbSSLProtocol::spTls13, 1 + 16},
      {TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls1, 32},       // MAC 20 + padding 12
      {TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls12, 16 + 32},  // explicit IV
  };
  for (const auto& c : cases) {
    TPair p(c.Protocol);
    if (c.Suite != TQbSSLCipherAlgorithm::caNone) p.Key(c.Suite);
    // A null pointer is allowed together with length 0, and the write must still produce a record.
    p.Client->EncryptAndStore(nullptr, 0, TQbContentType::ctApplicationData);
    const auto headers = SplitRecords(DrainPipe(*p.Client));
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].Length, c.Length);
  }
}

TEST(RecordLayer, GcmExplicitNoncesCountAndTls13WritesNone) {
  TPair p(TQbSSLProtocol::spTls12);
  p.Key(TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256);
  const uint8_t byte = 'x';
  for (int i = 0; i < 3; ++i) p.Client->EncryptAndStore(&byte, 1, TQbContentType::ctApplicationData);
  const TBytes out = DrainPipe(*p.Client);
  // Each record is 5 header, 8 nonce, 1 data and 16 tag bytes, so 30 in all and 90 for the three.
  ASSERT_EQ(out.size(), 3u * (5 + 8 + 1 + 16));
  uint64_t previous = 0;
  for (int i = 0; i < 3; ++i) {
    uint64_t nonce = 0;
    // Reads the nonce as a big-endian number just after the header; for the second record that is
    // bytes 35 to 42. The starting value is left open and only the step of one is checked, because
    // a repeated nonce under one key breaks GCM.
    for (int k = 0; k < 8; ++k) nonce = (nonce << 8) | out[size_t(i) * 30 + 5 + size_t(k)];
    if (i > 0) {
      EXPECT_EQ(nonce, previous + 1);
    }
    previous = nonce;
  }
  // All three records are fed at once, and a single processing call has to consume them all.
  Feed(p.ServerIn, out);
  int32_t needed = 0;
  EXPECT_EQ(p.Server->ProcessMessage(p.ServerIn, p.ServerData, needed), TQbSSLStatus::ssOK);
  EXPECT_EQ(ReadAll(p.ServerData), TBytes({'x', 'x', 'x'}));

  TPair q(TQbSSLProtocol::spTls13);
  q.Key(TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
  q.Client->EncryptAndStore(&byte, 1, TQbContentType::ctHandshake);
  const TBytes rec = DrainPipe(*q.Client);
  ASSERT_EQ(rec.size(), 5u + 1 + 1 + 16);
  // TLS 1.3 hides the real type inside the encrypted part. The handshake byte therefore travels
  // under outer type 23, application data, with the version bytes fixed at 3, 3.
  EXPECT_EQ(rec[0], 23);
  EXPECT_EQ(rec[1], 3);
  EXPECT_EQ(rec[2], 3);
}

TEST(RecordLayer, LengthLimitsBeforeAndAfterTheKeyChange) {
  struct {
    bool Keyed;
    int32_t Length;
    bool Overflow;
  } cases[] = {{false, 18432, false}, {false, 18433, true}, {true, 17408, false}, {true, 17409, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    TPair p(TQbSSLProtocol::spTls12);
    if (c.Keyed) p.Key(TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA);
    // Just the header is fed, so the limit has to be enforced before any body byte arrives. The
    // length goes out high byte first: 18432 is 0x4800 and gives 72, 0, while 18433 gives 72, 1.
    const TBytes header = {23, 3, 3, uint8_t(c.Length >> 8), uint8_t(c.Length)};
    Feed(p.ServerIn, header);
    int32_t needed = 0;
    const TQbErrorCode code = AlertOf([&] { p.Server->ProcessMessage(p.ServerIn, p.ServerData, needed); });
    if (!c.Overflow) {
      EXPECT_EQ(code, TQbErrorCode::seSuccess);
      // A length on the limit is accepted, and the layer reports the whole body as still needed.
      EXPECT_EQ(needed, c.Length);
      continue;
    }
    EXPECT_EQ(code, TQbErrorCode::seInvalidMessageLength);
    EXPECT_TRUE(p.Server->Closed());
    // The alert went out (record_overflow, fatal) under the server's keys.
    p.ToClient();
    ASSERT_EQ(Recorder(*p.Client).Seen.size(), 1u);
    EXPECT_EQ(Recorder(*p.Client).Seen[0].Type, TQbContentType::ctAlert);
    EXPECT_EQ(Recorder(*p.Client).Seen[0].Plain, TBytes({2, 22}));
  }
}

// The bytes of a record the client would send, damaged by edit.
template <class Edit>
TQbErrorCode DamagedRecordAlert(TQbSSLCipherAlgorithm suite, Edit&& edit, TPair& p) {
  // Keys come first because an edit may use the pair's keys and definition to build its own
  // record. The caller keeps the pair, so it can look at the closed server and the alert
  // afterwards.
  p.Key(suite);
  const TBytes data = Pattern(100);
  p.Client->EncryptAndStore(data.data(), 100, TQbContentType::ctApplicationData);
  TBytes rec = DrainPipe(*p.Client);
  edit(p, rec);
  Feed(p.ServerIn, rec);
  int32_t needed = 0;
  return AlertOf([&] { p.Server->ProcessMessage(p.ServerIn, p.ServerData, needed); });
}

// A TLS 1.2 CBC record of the client keys whose plaintext is given whole
// (MAC and padding included).
TBytes CbcRecord(const TPair& p, const TBytes& plain) {
  // The IV goes into the cipher and also in clear before the ciphertext, as TLS 1.2 expects. The
  // plaintext must be a multiple of 16 bytes, since nothing is padded here. For 48 bytes the
  // header length is 16 + 48 = 64.
  const TBytes iv = RandomBytes(16);
  auto cipher = MakeCipher(*p.Def, p.ClientKeys.Key, iv);
  TBytes body = plain;
  cipher->EncodeBuffer(body.data(), body.data(), static_cast<int32_t>(body.size()));
  TBytes rec = {23, 3, 3, uint8_t((16 + body.size()) >> 8), uint8_t(16 + body.size())};
  rec.insert(rec.end(), iv.begin(), iv.end());
  rec.insert(rec.end(), body.begin(), body.end());
  return rec;
}

TEST(RecordLayer, DamagedRecordsEndInBadRecordMac) {
  struct {
    const char* Name;
    TQbSSLCipherAlgorithm Suite;
    TQbSSLProtocol Protocol;
    // Edits may change bytes in place or replace the record. With 100 data bytes and a 20-byte
    // MAC, CBC pads to 128, the last byte being 7. Flipping a bit 17 bytes from the end hits the
    // last byte of the previous cipher block, which turns that 7 into 6 after decryption, so it no
    // longer agrees with the other padding bytes.
    void (*Edit)(TPair&, TBytes&);
    TQbErrorCode Code;
  } cases[] = {
      {"cbc mac byte", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) { r[5 + 16 + 3] ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"cbc padding", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) { r[r.size() - 17] ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"cbc padding longer than the record", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls12,
       [](TPair& p, TBytes& r) {
         TBytes plain(48, 0xFF);  // the last byte claims 255 bytes of padding
         r = CbcRecord(p, plain);
       },
       TQbErrorCode::seCorruptMessage},
      {"cbc not whole blocks", TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) {
         // The header must shrink with the body, or the server would simply wait for the missing
         // byte. The length drops from 144 to 143, which is not a multiple of 16.
         r.pop_back();
         r[4] = uint8_t(r[4] - 1);
       },
       TQbErrorCode::seInvalidMessageLength},
      {"stream mac", TQbSSLCipherAlgorithm::caRSA_RC4_128_SHA, TQbSSLProtocol::spTls1,
       [](TPair&, TBytes& r) { r.back() ^= 0x80; }, TQbErrorCode::seCorruptMessage},
      {"gcm tag", TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) { r.back() ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"gcm ciphertext", TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) { r[5 + 8 + 2] ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"gcm too short", TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) {
         // A GCM record needs at least 8 nonce and 16 tag bytes, so 23 is one byte too few even
         // for empty content.
         r = {23, 3, 3, 0, 23};
         r.resize(5 + 23);
       }, TQbErrorCode::seInvalidMessageLength},
      {"chacha tag", TQbSSLCipherAlgorithm::caECDHE_RSA_CHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls12,
       [](TPair&, TBytes& r) { r.back() ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"tls13 tag", TQbSSLCipherAlgorithm::caCHACHA20_POLY1305_SHA256, TQbSSLProtocol::spTls13,
       [](TPair&, TBytes& r) { r[7] ^= 1; }, TQbErrorCode::seCorruptMessage},
      {"tls13 all zero content", TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256, TQbSSLProtocol::spTls13,
       [](TPair& p, TBytes& r) {
         // Five zero bytes sealed with the client key and the first nonce.
         auto cipher = MakeCipher(*p.Def, p.ClientKeys.Key, {});
         // The client's genuine record was drained but never delivered, so the server still
         // expects sequence number 0.
         cipher->SetIV(p.ClientKeys.IV.data(), 0, 12);  // sequence 0: the IV itself
         // In TLS 1.3 the additional data is the record header, whose length of 21 includes the
         // tag. It must equal the header written below; otherwise the tag would fail and the case
         // would never reach the content check.
         cipher->AAD = {23, 3, 3, 0, 5 + 16};
         // The content type is the last nonzero byte of the decrypted content, so five zeros leave
         // none to find although the tag is valid.
         TBytes body(5, 0);
         cipher->EncodeBuffer(body.data(), body.data(), 5);
         const TBytes tag = cipher->GetAEADTag();
         r = {23, 3, 3, 0, 5 + 16};
         r.insert(r.end(), body.begin(), body.end());
         r.insert(r.end(), tag.begin(), tag.end());
       },
       TQbErrorCode::seCorruptMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPair p(c.Protocol);
    EXPECT_EQ(DamagedRecordAlert(c.Suite, c.Edit, p), c.Code);
    // A fatal bad_record_mac went out and the layer takes nothing more.
    EXPECT_TRUE(p.Server->Closed());
    p.ToClient();
    ASSERT_EQ(Recorder(*p.Client).Seen.size(), 1u);
    // The peer receives the same alert in every case, even where the local error code is
    // seInvalidMessageLength instead of seCorruptMessage.
    EXPECT_EQ(Recorder(*p.Client).Seen[0].Plain, TBytes({2, 20}));
    int32_t needed = 0;
    EXPECT_THROW(p.Server->ProcessMessage(p.ServerIn, p.ServerData, needed), EQbError);
    EXPECT_EQ(p.ServerData.GetDataLength(), 0);
  }
}

TEST(RecordLayer, ApplicationDataWhileNegotiatingAndUnknownTypesAreRefused) {
  TPair p(TQbSSLProtocol::spTls12);
  // The flag is set directly, without a handshake, so the refusal can come from nothing but the
  // negotiating state.
  p.Server->SetIsNegotiating(true);
  const uint8_t byte = 1;
  p.Client->EncryptAndStore(&byte, 1, TQbContentType::ctApplicationData);
  EXPECT_EQ(AlertOf([&] { p.ToServer(); }), TQbErrorCode::seErrorHandshakeProcedure);

  TPair q(TQbSSLProtocol::spTls12);
  // Version and length are valid and the one-byte body is complete, which leaves the type 99 as
  // the reason for refusal.
  Feed(q.ServerIn, {99, 3, 3, 0, 1, 0});
  int32_t needed = 0;
  EXPECT_EQ(AlertOf([&] { q.Server->ProcessMessage(q.ServerIn, q.ServerData, needed); }),
            TQbErrorCode::seUnknownMessageType);
}

TEST(RecordLayer, PartialRecordsWaitForTheirBytes) {
  TPair p(TQbSSLProtocol::spTls12);
  p.Key(TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA256);
  const TBytes data = Pattern(300);
  p.Client->EncryptAndStore(data.data(), 300, TQbContentType::ctApplicationData);
  const TBytes rec = DrainPipe(*p.Client);
  int32_t needed = -1;
  for (size_t i = 0; i < rec.size(); ++i) {
    Feed(p.ServerIn, TBytes(1, rec[i]));
    const TQbSSLStatus s = p.Server->ProcessMessage(p.ServerIn, p.ServerData, needed);
    if (i + 1 < rec.size()) {
      ASSERT_EQ(s, TQbSSLStatus::ssMessageIncomplete);
      // Up to the fourth byte the layer asks for the rest of the header, and from the fifth on for
      // the rest of the body. Here 300 data and 32 MAC bytes pad to 336, and the IV makes 352, so
      // after the fifth byte 352 are needed.
      ASSERT_EQ(needed, i < 4 ? int32_t(4 - i) : int32_t(rec.size() - i - 1));
    } else {
      EXPECT_EQ(s, TQbSSLStatus::ssOK);
      EXPECT_EQ(needed, 0);
    }
  }
  EXPECT_EQ(ReadAll(p.ServerData), data);
}

TEST(RecordLayer, DeflateSessionFailsTheKeyChange) {
  TQbSSLSessionInfo session;
  session.Compression = TQbCompression::csRequired;
  TPair p(TQbSSLProtocol::spTls12);
  // The session is declared before the pair and so outlives the layers that look at it through the
  // options.
  p.ClientOptions.SessionInfo = &session;
  const TCipherDefinition& def = SSLCipherDefinitions(TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA);
  const TKeys k = NewKeys(def);
  EXPECT_EQ(AlertOf([&] { p.Client->ChangeLocalState(MakeCipher(def, k.Key, k.IV), k.IV, MakeMac(def, k.Mac)); }),
            TQbErrorCode::seInvalidCompressionAlgorithm);
  // The refused change must not leave a half-installed cipher behind.
  EXPECT_FALSE(p.Client->HasLocalCipher());
  EXPECT_TRUE(p.Client->Closed());
}

TEST(RecordLayer, BadAeadIvLengthAndNullCipherAreRefused) {
  TPair p(TQbSSLProtocol::spTls12);
  const TCipherDefinition& def = SSLCipherDefinitions(TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256);
  // The 16-byte key fits the suite, so the 3-byte IV is the one wrong argument.
  EXPECT_EQ(AlertOf([&] { p.Client->ChangeLocalState(MakeCipher(def, RandomBytes(16), {}), RandomBytes(3), nullptr); }),
            TQbErrorCode::seInvalidInputArgs);
  // A new pair keeps the first failure from being the cause of the second.
  TPair q(TQbSSLProtocol::spTls12);
  EXPECT_THROW(q.Client->ChangeLocalState(nullptr, {}, nullptr), EQbError);
}

TEST(RecordLayer, SequenceLimitsTriggerRenegotiation) {
  // Sending past 2^24 records makes a server renegotiate.
  TPair p(TQbSSLProtocol::spTls12);
  p.Key(TQbSSLCipherAlgorithm::caRSA_AES_128_CBC_SHA);
  // Jumping the counters avoids sending 2^24 records. Both ends must move together because the MAC
  // covers the sequence number, and a mismatch would be reported as a damaged record.
  p.Server->SetLocalSequence(TRecordLayer::RenegotiationSequence);
  p.Client->SetRemoteSequence(TRecordLayer::RenegotiationSequence);
  const uint8_t byte = 1;
  p.Server->EncryptAndStore(&byte, 1, TQbContentType::ctApplicationData);
  EXPECT_EQ(Recorder(*p.Server).Renegotiations, 1);
  // A client does so only when asked to; then an unanswered request allows
  // 20 more records before the connection fails.
  p.ToClient();
  EXPECT_EQ(Recorder(*p.Client).Renegotiations, 0);
  p.ClientOptions.UseClientInitiatedRenegotiation = true;
  p.Server->EncryptAndStore(&byte, 1, TQbContentType::ctApplicationData);
  p.ToClient();
  EXPECT_EQ(Recorder(*p.Client).Renegotiations, 1);
  // The server's send at this position must still succeed, as it stands outside AlertOf. The error
  // is expected when the client receives the record.
  p.Server->SetLocalSequence(TRecordLayer::RenegotiationSequence + 20);
  p.Client->SetRemoteSequence(TRecordLayer::RenegotiationSequence + 20);
  p.Server->EncryptAndStore(&byte, 1, TQbContentType::ctApplicationData);
  EXPECT_EQ(AlertOf([&] { p.ToClient(); }), TQbErrorCode::seErrorHandshakeProcedure);
}

}  // namespace
}  // namespace ombrix
