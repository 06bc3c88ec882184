// The role-independent handshake layer: reassembly of messages split over
// records and its size cap, where messages may stand, the ChangeCipherSpec
// switch, received alerts and the close_notify exchange. A scripted role
// records the messages the layer hands it; records arrive in plaintext.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "LayersTestUtil.h"
#include "security/crypto/QbRandom.h"
#include "security/tls/QbLayersHandshake.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace {

using test::AlertOf;
using test::DrainPipe;
using test::Feed;
using test::SplitRecords;

class TScriptedLayer final : public TCustomHandshakeLayer {
public:
  using TCustomHandshakeLayer::TCustomHandshakeLayer;
  // Plain values taken from a message while it is being processed, so the later checks do not
  // depend on the message object.
  struct TMessage {
    TQbHandshakeType Type;
    int32_t Length;
  };
  // In order of arrival. Messages handed on before a fault stay here, so its size also tells how
  // far a refused stream got.
  std::vector<TMessage> Processed;
  // Counts calls instead of sending, which separates the decision to ask for renegotiation from
  // the message itself.
  int HelloRequests = 0;

  // Writes nothing, so a client side puts no hello of its own among the records that Sent returns.
  void MakeClientHelloMessage() override {}

  // The class description is a function-local static, so the returned pointer stays valid for
  // every record layer built from it.
  static THandshakeLayerClassRef ClassRef() {
    static const THandshakeLayerClass cls{"TScriptedLayer", [](TRecordLayer& layer, TQbSecurityOptions& options) {
                                            return std::unique_ptr<THandshakeLayer>(new TScriptedLayer(layer, options));
                                          }};
    return &cls;
  }

protected:
  // The difference of the two offsets is the body without its 4-byte header: a Finished with 12
  // bytes of verify data is recorded as 12, not 16.
  void InternalProcessMessage(THandshakeMessage& message) override {
    Processed.push_back({message.HandshakeType, message.WriteOffset - message.StartOffset});
  }
  // Stays silent, so whatever a side sends comes from the shared layer or from a direct call in
  // the test.
  void ReplyToMessage(TQbHandshakeType) override {}
  void MakeHelloRequestMessage() override { ++HelloRequests; }
};

// One side of a connection whose handshake layer is scripted.
struct TSide {
  // Declared before Layer, which is built from it; members are destroyed in reverse order, so the
  // layer goes first.
  TQbSecurityOptions Options;
  // Options holds the address of this member, so a side has to stay where it was constructed.
  TQbSSLSessionInfo Session;
  std::unique_ptr<TRecordLayer> Layer;
  TRecordMessage In;
  TReceiveBuffer Data{4096};

  // The options are complete before the record layer is constructed from them. A test that changes
  // the protocols later calls Reinitialize.
  explicit TSide(TQbSSLConnectionEnd end = TQbSSLConnectionEnd::ceClient) {
    Options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls12};
    Options.ConnectionEnd = end;
    Options.SessionInfo = &Session;
    Layer = std::make_unique<TRecordLayer>(Options, TScriptedLayer::ClassRef());
  }
  // The downcast holds because the constructor passes TScriptedLayer::ClassRef() to the record
  // layer.
  TScriptedLayer& Hs() { return static_cast<TScriptedLayer&>(Layer->HandshakeLayer()); }
  // Records of the given type, one per piece, processed together.
  TQbSSLStatus Receive(TQbContentType type, const std::vector<TBytes>& pieces) {
    for (const TBytes& piece : pieces) {
      // Content type codes of the record header. A type other than handshake or alert is written
      // as 20, ChangeCipherSpec, so application data cannot be sent through here.
      const uint8_t code = type == TQbContentType::ctHandshake ? 22 : type == TQbContentType::ctAlert ? 21 : 20;
      // Type, version 3.3 and a big-endian 16-bit length: a piece of 16384 bytes gets the length
      // bytes 0x40 and 0x00.
      TBytes rec{code, 3, 3, static_cast<uint8_t>(piece.size() >> 8), static_cast<uint8_t>(piece.size())};
      rec.insert(rec.end(), piece.begin(), piece.end());
      Feed(In, rec);
    }
    // Required by the call but not checked. A single call handles all the records fed above, and
    // an error raised for one of them passes straight to the test.
    int32_t needed = 0;
    return Layer->ProcessMessage(In, Data, needed);
  }
  // The cuts are ascending offsets into the stream, and the rest after the last cut forms the
  // final record. No cuts give a single record; a cut at 8 in a 20-byte stream gives records of 8
  // and 12 bytes.
  TQbSSLStatus Handshake(const TBytes& stream, const std::vector<int32_t>& cuts) {
    std::vector<TBytes> pieces;
    int32_t from = 0;
    for (int32_t cut : cuts) {
      pieces.emplace_back(stream.begin() + from, stream.begin() + cut);
      from = cut;
    }
    pieces.emplace_back(stream.begin() + from, stream.end());
    return Receive(TQbContentType::ctHandshake, pieces);
  }
  // The plaintext of every record this side sent.
  std::vector<TBytes> Sent() {
    // Each header tells the body length, so the walk skips 5 bytes, copies the body and moves on.
    // An alert record of 7 bytes comes out as its 2-byte body. Once the local keys are on, later
    // bodies would be ciphertext.
    const TBytes bytes = DrainPipe(*Layer);
    std::vector<TBytes> out;
    size_t at = 0;
    for (const auto& h : SplitRecords(bytes)) {
      out.emplace_back(bytes.begin() + static_cast<long>(at) + 5, bytes.begin() + static_cast<long>(at) + 5 + h.Length);
      at += 5 + static_cast<size_t>(h.Length);
    }
    return out;
  }
};

// A 1-byte type and a 24-bit big-endian length, then a repeatable byte pattern. Length 300 is
// written as 0, 1, 44. The body has no valid structure, which is enough because the scripted layer
// does not parse it.
TBytes Message(uint8_t type, int32_t length) {
  TBytes m{type, static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (int32_t i = 0; i < length; ++i) m.push_back(static_cast<uint8_t>(i * 13 + 5));
  return m;
}

// Makes one stream of several messages, leaving the record boundaries to the cuts given to
// Handshake.
TBytes Join(const std::vector<TBytes>& parts) {
  TBytes out;
  for (const TBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Record boundaries every step bytes.
std::vector<int32_t> Every(int32_t step, size_t total) {
  // Cuts stay below the total, so no empty record follows. For 40004 bytes and a step of 16384
  // they are 16384 and 32768; a total not above the step gives none.
  std::vector<int32_t> cuts;
  for (int32_t at = step; static_cast<size_t>(at) < total; at += step) cuts.push_back(at);
  return cuts;
}

// Wire codes for Message, which takes the raw type byte rather than the enumeration.
constexpr uint8_t kServerHello = 2, kCertificate = 11, kServerHelloDone = 14, kFinished = 20;
// Alert bodies: the level (2 fatal, 1 warning), then the description.
const TBytes kUnexpectedMessage{2, 10}, kDecodeError{2, 50}, kCloseNotify{1, 0};

// The cap is tested at its exact value and one above it. 0xFFFFFF is the largest length the 24-bit
// field can announce.
TEST(HandshakeLayer, MessagesSplitOverRecordsAreReassembledUpToTheCap) {
  const struct {
    int32_t Length;
    bool Taken;
  } cases[] = {{40000, true}, {TCustomHandshakeLayer::MaxMessageLength, true},
               {TCustomHandshakeLayer::MaxMessageLength + 1, false}, {0xFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Length);
    TSide side;
    const TBytes certificate = Message(kCertificate, c.Length);
    const std::vector<int32_t> cuts = Every(16384, certificate.size());
    if (!c.Taken) {
      // Refused from the first record's header, before the body is held.
      TBytes first(certificate.begin(), certificate.begin() + 16384);
      // AlertOf yields the code of the error raised by the call, or seSuccess when there is none.
      EXPECT_EQ(AlertOf([&] { side.Receive(TQbContentType::ctHandshake, {first}); }),
                TQbErrorCode::seInvalidMessageLength);
      EXPECT_EQ(side.Sent(), std::vector<TBytes>{kDecodeError});
      continue;
    }
    // All but the last record leave the message pending.
    const int32_t last = cuts.back();
    // Withholds the last record. The final cut is dropped because it equals the end of the
    // shortened stream and would add an empty record. For a 40000-byte body this sends two records
    // of 16384 bytes.
    side.Handshake(TBytes(certificate.begin(), certificate.begin() + last), {cuts.begin(), cuts.end() - 1});
    EXPECT_TRUE(side.Hs().Processed.empty());
    // Pending bytes include the 4-byte message header, so the count equals the stream offset,
    // 32768 for the 40000-byte body.
    EXPECT_EQ(side.Hs().PendingLength(), last);
    side.Receive(TQbContentType::ctHandshake, {TBytes(certificate.begin() + last, certificate.end())});
    ASSERT_EQ(side.Hs().Processed.size(), 1u);
    EXPECT_EQ(side.Hs().Processed[0].Type, TQbHandshakeType::htCertificate);
    EXPECT_EQ(side.Hs().Processed[0].Length, c.Length);
    EXPECT_EQ(side.Hs().PendingLength(), 0);
    // The transcript takes header and body: 40004 bytes for a body of 40000.
    EXPECT_EQ(side.Hs().Service().TranscriptLength(), static_cast<int32_t>(certificate.size()));
    EXPECT_TRUE(side.Sent().empty());
  }
}

// A hello must be the first thing in its record, and a Finished must lie wholly within one record.
// Other messages may share or span records.
TEST(HandshakeLayer, HelloMessagesStartARecordAndFinishedStaysInOne) {
  const TBytes hello = Message(kServerHello, 70), certificate = Message(kCertificate, 300),
               done = Message(kServerHelloDone, 0), finished = Message(kFinished, 12);
  // The cuts are chosen by message size. At 2 half of the hello's header is pending; at 100 the
  // 304-byte certificate ends in the second record, with the hello behind it; at 8 the 4-byte done
  // and the header of Finished have passed, but none of its body.
  const struct {
    const char* Name;
    TBytes Stream;
    std::vector<int32_t> Cuts;
    size_t ProcessedBeforeFault;  // all of them when the stream is taken
    bool Taken;
  } cases[] = {
      {"hello alone", hello, {}, 1, true},
      {"hello then certificate in one record", Join({hello, certificate}), {}, 2, true},
      {"hello after certificate in one record", Join({certificate, hello}), {}, 1, false},
      {"hello completing pending bytes", hello, {2}, 0, false},
      {"hello after a message completed from pending bytes", Join({certificate, hello}), {100}, 1, false},
      {"finished after done in one record", Join({done, finished}), {}, 2, true},
      {"finished split over two records", finished, {6}, 0, false},
      {"finished split after its header", Join({done, finished}), {8}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide side;
    const TQbErrorCode code = AlertOf([&] { side.Handshake(c.Stream, c.Cuts); });
    // Checked for refused streams too: a certificate completed ahead of a misplaced hello has
    // already been handed on when the error is raised.
    EXPECT_EQ(side.Hs().Processed.size(), c.ProcessedBeforeFault);
    if (c.Taken) {
      EXPECT_EQ(code, TQbErrorCode::seSuccess);
      EXPECT_TRUE(side.Sent().empty());
    } else {
      EXPECT_EQ(code, TQbErrorCode::seUnexpectedPacketType);
      EXPECT_EQ(side.Sent(), std::vector<TBytes>{kUnexpectedMessage});
      EXPECT_TRUE(side.Layer->Closed());
    }
  }
}

// A client takes it after ServerHelloDone (14) or NewSessionTicket (4), a server after
// ClientKeyExchange (16). When resuming, either end takes it right after the peer's hello.
TEST(HandshakeLayer, ChangeCipherSpecSwitchesKeysOnlyWhereItMayStand) {
  const struct {
    const char* Name;
    TQbSSLConnectionEnd End;
    bool Resumption;
    std::vector<uint8_t> Before;  // handshake types received first
    // Only a single byte of value 1 is valid.
    TBytes Body;
    TQbErrorCode Code;
  } cases[] = {
      {"client after server hello done", TQbSSLConnectionEnd::ceClient, false, {2, 14}, {1}, TQbErrorCode::seSuccess},
      {"client after new session ticket", TQbSSLConnectionEnd::ceClient, false, {2, 14, 4}, {1}, TQbErrorCode::seSuccess},
      {"client resuming after server hello", TQbSSLConnectionEnd::ceClient, true, {2}, {1}, TQbErrorCode::seSuccess},
      {"client after server hello, full", TQbSSLConnectionEnd::ceClient, false, {2}, {1},
       TQbErrorCode::seUnexpectedPacketType},
      {"client before anything", TQbSSLConnectionEnd::ceClient, false, {}, {1}, TQbErrorCode::seUnexpectedPacketType},
      {"server after client key exchange", TQbSSLConnectionEnd::ceServer, false, {1, 16}, {1},
       TQbErrorCode::seSuccess},
      {"server resuming after client hello", TQbSSLConnectionEnd::ceServer, true, {1}, {1}, TQbErrorCode::seSuccess},
      {"server after client hello, full", TQbSSLConnectionEnd::ceServer, false, {1}, {1},
       TQbErrorCode::seUnexpectedPacketType},
      {"value 2", TQbSSLConnectionEnd::ceClient, false, {2, 14}, {2}, TQbErrorCode::seInvalidMessage},
      {"two bytes", TQbSSLConnectionEnd::ceClient, false, {2, 14}, {1, 1}, TQbErrorCode::seInvalidMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide side(c.End);
    // The read keys are derived from the suite and the master secret. Setting both up front leaves
    // position and body as the only things that vary between the cases.
    side.Session.CipherAlgorithm = TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
    side.Hs().Service().SetMasterSecret(SystemRandom()->RandomBytes(48));
    // Set directly, since the empty hellos below carry no session id from which resumption could
    // be found.
    side.Hs().IsResumption = c.Resumption;
    // One record per message, because a hello has to begin its record.
    for (uint8_t type : c.Before) side.Handshake(Message(type, 0), {});
    const TQbErrorCode code = AlertOf([&] { side.Receive(TQbContentType::ctChangeCipherSpec, {c.Body}); });
    EXPECT_EQ(code, c.Code);
    if (code != TQbErrorCode::seSuccess) {
      // A bad body and a bad position raise different errors and send different alerts:
      // decode_error for the first, unexpected_message for the second.
      EXPECT_EQ(side.Sent(), std::vector<TBytes>{c.Code == TQbErrorCode::seInvalidMessage ? kDecodeError
                                                                                          : kUnexpectedMessage});
      EXPECT_FALSE(side.Layer->HasRemoteCipher());
      continue;
    }
    // Receiving switches the reading direction only; the own direction waits for
    // MakeChangeCipherSpec.
    EXPECT_TRUE(side.Layer->HasRemoteCipher());
    EXPECT_FALSE(side.Layer->HasLocalCipher());
    EXPECT_EQ(side.Hs().LastMessage(), TQbHandshakeType::htChangeCipherSpec);
    // A second one in the same handshake is out of place.
    TRecordMessage again;
    // Handed to the layer directly, because a plaintext record fed through Receive would now meet
    // the new read cipher. Fragment points at the message's own Data, and the plain offset and
    // length mark the single payload byte.
    again.Data = TBytes{1};
    again.Fragment = &again.Data;
    again.PlainOffset = 0;
    again.PlainLength = 1;
    EXPECT_EQ(AlertOf([&] { side.Hs().ProcessChangeCipherSpec(again); }), TQbErrorCode::seUnexpectedPacketType);
  }
}

// The last complete message is ServerHelloDone, after which a client would accept the switch, so
// the pending bytes alone cause the refusal.
TEST(HandshakeLayer, ChangeCipherSpecIsRefusedInTheMiddleOfAMessage) {
  TSide side;
  side.Session.CipherAlgorithm = TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
  side.Hs().Service().SetMasterSecret(SystemRandom()->RandomBytes(48));
  const TBytes stream = Join({Message(kServerHello, 10), Message(kServerHelloDone, 0), Message(kCertificate, 40)});
  side.Receive(TQbContentType::ctHandshake, {TBytes(stream.begin(), stream.begin() + 30)});
  // The hello takes 14 bytes and the done 4, so 12 of the 30 bytes received belong to the
  // unfinished certificate.
  ASSERT_EQ(side.Hs().PendingLength(), 30 - 18);
  EXPECT_EQ(AlertOf([&] { side.Receive(TQbContentType::ctChangeCipherSpec, {TBytes{1}}); }),
            TQbErrorCode::seUnexpectedPacketType);
  EXPECT_FALSE(side.Layer->HasRemoteCipher());
}

TEST(HandshakeLayer, OwnChangeCipherSpecOncePerHandshake) {
  TSide side;
  side.Session.CipherAlgorithm = TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
  side.Hs().Service().SetMasterSecret(SystemRandom()->RandomBytes(48));
  side.Hs().MakeChangeCipherSpec();
  side.Hs().MakeChangeCipherSpec();
  // The second call adds no record. The body is readable because the new keys apply only to
  // records after the ChangeCipherSpec.
  EXPECT_EQ(side.Sent(), std::vector<TBytes>{TBytes{1}});
  EXPECT_TRUE(side.Layer->HasLocalCipher());
  EXPECT_FALSE(side.Layer->HasRemoteCipher());
}

TEST(HandshakeLayer, OwnFinishedIsStoredSentAndKeptForRenegotiation) {
  for (TQbSSLConnectionEnd end : {TQbSSLConnectionEnd::ceClient, TQbSSLConnectionEnd::ceServer}) {
    SCOPED_TRACE(static_cast<int>(end));
    TSide side(end);
    TTLSHelloExtensions extensions;
    // The extension is owned by the list; this pointer is kept to read the stored verify data
    // after sending.
    auto* info = extensions.FindOrCreate<TTLSRenegotiationIndicationExtension>();
    (end == TQbSSLConnectionEnd::ceClient ? side.Options.ClientHelloExtensions : side.Options.ServerHelloExtensions) =
        &extensions;
    side.Session.CipherAlgorithm = TQbSSLCipherAlgorithm::caECDHE_RSA_AES_128_GCM_SHA256;
    auto& service = static_cast<TTlsCustomHandshakeProtocol&>(side.Hs().Service());
    service.SetMasterSecret(SystemRandom()->RandomBytes(48));
    // Puts 4 bytes in the transcript, so the verify data covers something.
    side.Handshake(Message(kServerHelloDone, 0), {});
    // Taken before sending, because the Finished message joins the transcript itself and would
    // change the result.
    const TBytes expected = service.ComputeVerifyData(end);
    side.Hs().MakeChangeCipherSpec();
    side.Hs().MakeFinishedMessage();
    EXPECT_TRUE(side.Hs().FinishedSent);
    // Cleared again once Finished is out, although the ChangeCipherSpec was sent just before.
    EXPECT_FALSE(side.Hs().ChangeCipherSpecSent);
    // The done message and the Finished with its header; ChangeCipherSpec is not part of the
    // transcript.
    EXPECT_EQ(service.TranscriptLength(), 4 + 16);
    EXPECT_EQ(end == TQbSSLConnectionEnd::ceClient ? info->ClientVerifyData : info->ServerVerifyData, expected);
    // The Finished record is protected: the peer's layer opens it with the
    // crosswise keys of the same master secret.
    TSide peer(end == TQbSSLConnectionEnd::ceClient ? TQbSSLConnectionEnd::ceServer : TQbSSLConnectionEnd::ceClient);
    // Both ends must hold the same suite, master secret and random values, or the derived keys
    // would differ and the record would not open.
    peer.Session.CipherAlgorithm = side.Session.CipherAlgorithm;
    peer.Hs().Service().SetMasterSecret(service.MasterSecret());
    peer.Hs().Random = side.Hs().Random;
    // Brings the peer to a point where ChangeCipherSpec may stand: ServerHelloDone for a client,
    // ClientKeyExchange (16) for a server.
    peer.Handshake(Message(peer.Options.ConnectionEnd == TQbSSLConnectionEnd::ceClient ? kServerHelloDone : 16, 0), {});
    // The drained bytes hold the ChangeCipherSpec and the Finished; processing the first turns on
    // the keys that open the second.
    Feed(peer.In, DrainPipe(*side.Layer));
    int32_t needed = 0;
    peer.Layer->ProcessMessage(peer.In, peer.Data, needed);
    // The preparing message and the Finished. ChangeCipherSpec is not a handshake message and is
    // not recorded.
    ASSERT_EQ(peer.Hs().Processed.size(), 2u);
    EXPECT_EQ(peer.Hs().Processed[1].Type, TQbHandshakeType::htFinished);
    EXPECT_EQ(peer.Hs().Processed[1].Length, 12);
  }
}

TEST(HandshakeLayer, IdentityIsTheLastOfferedServerName) {
  const struct {
    // Two flags tell apart the ways of having no name: no extension list, a list without the
    // extension, and an extension with no names. All give an empty identity.
    bool Extensions, ServerName;
    std::vector<AnsiString> Names;
    AnsiString Identity;
  } cases[] = {
      {false, false, {}, ""},
      {true, false, {}, ""},
      {true, true, {}, ""},
      {true, true, {"db.example.com"}, "db.example.com"},
      {true, true, {"first.example.com", "db.example.com"}, "db.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Identity);
    TSide side;
    TTLSHelloExtensions extensions;
    if (c.ServerName) extensions.FindOrCreate<TTLSServerNameExtension>()->ServerNames = c.Names;
    if (c.Extensions) side.Options.ClientHelloExtensions = &extensions;
    EXPECT_EQ(side.Hs().GetIdentityDNSName(), c.Identity);
  }
}

TEST(HandshakeLayer, SentAlertsEndTheConnectionUnlessTheyOnlyDecline) {
  const struct {
    TQbAlertDescription Description;
    // The description decides the level: the two that only decline go out as warnings, the others
    // as fatal.
    TBytes Alert;
    bool Closed;
  } cases[] = {
      {TQbAlertDescription::adBadCertificate, {2, 42}, true},
      {TQbAlertDescription::adUnsupportedCertificate, {2, 43}, true},
      {TQbAlertDescription::adCertificateExpired, {2, 45}, true},
      {TQbAlertDescription::adCertificateUnknown, {2, 46}, true},
      {TQbAlertDescription::adHandshakeFailure, {2, 40}, true},
      {TQbAlertDescription::adUserCanceled, {1, 90}, false},
      {TQbAlertDescription::adNoRenegotiation, {1, 100}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Alert[1]));
    TSide side;
    // The error given by the caller is raised even for a warning; only the closing of the
    // connection depends on the level.
    EXPECT_EQ(AlertOf([&] { side.Hs().SendAlert(c.Description, TQbErrorCode::seCertificateNotValid); }),
              TQbErrorCode::seCertificateNotValid);
    EXPECT_EQ(side.Sent(), std::vector<TBytes>{c.Alert});
    EXPECT_EQ(side.Layer->Closed(), c.Closed);
  }
}

TEST(HandshakeLayer, ReceivedAlerts) {
  const struct {
    const char* Name;
    TBytes Alert;
    // Compared only when no error was raised; in the failing rows it is a filler.
    TQbSSLStatus Status;
    TQbErrorCode Code;  // of the error raised
    // Searched for as a substring, so an empty text matches any message.
    const char* Text;   // in the error's message
    // A fatal alert gets no answer, even with description 0, which then counts as a failure and
    // not as a close. A malformed one is answered with decode_error.
    std::vector<TBytes> Sent;
  } cases[] = {
      {"warning user_canceled", {1, 90}, TQbSSLStatus::ssOK, TQbErrorCode::seSuccess, "", {}},
      {"warning bad_certificate", {1, 42}, TQbSSLStatus::ssOK, TQbErrorCode::seSuccess, "", {}},
      {"fatal handshake_failure", {2, 40}, TQbSSLStatus::ssOK, TQbErrorCode::seFailureAlert, "[40]", {}},
      {"fatal close_notify", {2, 0}, TQbSSLStatus::ssOK, TQbErrorCode::seFailureAlert, "[0]", {}},
      {"three bytes", {1, 0, 0}, TQbSSLStatus::ssOK, TQbErrorCode::seInvalidMessage, "", {kDecodeError}},
      {"one byte", {1}, TQbSSLStatus::ssOK, TQbErrorCode::seInvalidMessage, "", {kDecodeError}},
      {"close_notify is answered", {1, 0}, TQbSSLStatus::ssShuttedDown, TQbErrorCode::seSuccess, "", {kCloseNotify}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TSide side;
    TQbSSLStatus status = TQbSSLStatus::ssOK;
    TQbErrorCode code = TQbErrorCode::seSuccess;
    std::string text;
    // Caught here rather than through AlertOf because the returned status and the message text are
    // needed too.
    try {
      status = side.Receive(TQbContentType::ctAlert, {c.Alert});
    } catch (const EQbError& e) {
      code = e.ErrorCode();
      text = e.what();
    }
    EXPECT_EQ(code, c.Code);
    EXPECT_NE(text.find(c.Text), std::string::npos) << text;
    if (code == TQbErrorCode::seSuccess) {
      EXPECT_EQ(status, c.Status);
    }
    EXPECT_EQ(side.Sent(), c.Sent);
  }
}

TEST(HandshakeLayer, CloseNotifyGoesOutOnceWhicheverSideBegins) {
  {
    TSide side;
    // The second call must send nothing. The peer's close_notify then completes the close without
    // a second answer, and a further call stays silent, leaving one alert in all.
    side.Hs().MakeShutdownMessage();
    side.Hs().MakeShutdownMessage();
    EXPECT_EQ(side.Hs().LastMessage(), TQbHandshakeType::htShuttdownSent);
    EXPECT_EQ(side.Receive(TQbContentType::ctAlert, {kCloseNotify}), TQbSSLStatus::ssShuttedDown);
    EXPECT_EQ(side.Hs().LastMessage(), TQbHandshakeType::htShuttedDown);
    side.Hs().MakeShutdownMessage();
    EXPECT_EQ(side.Sent(), std::vector<TBytes>{kCloseNotify});
  }
  {
    TSide side;
    EXPECT_EQ(side.Receive(TQbContentType::ctAlert, {kCloseNotify}), TQbSSLStatus::ssShuttedDown);
    // The answer already went out while the peer's alert was processed, so this adds none.
    side.Hs().MakeShutdownMessage();
    EXPECT_EQ(side.Hs().LastMessage(), TQbHandshakeType::htShuttedDown);
    EXPECT_EQ(side.Sent(), std::vector<TBytes>{kCloseNotify});
    // Nothing of a handshake is taken after the close.
    EXPECT_EQ(AlertOf([&] { side.Handshake(Message(kServerHello, 4), {}); }), TQbErrorCode::seUnexpectedPacketType);
    EXPECT_TRUE(side.Hs().Processed.empty());
  }
}

TEST(HandshakeLayer, RenegotiationIsAskedForOnceAndNotDuringAHandshake) {
  TSide side;
  // A new side counts as negotiating, so this call is dropped.
  side.Hs().MakeRenegotiateMessage();
  EXPECT_EQ(side.Hs().HelloRequests, 0);
  // Stands in for a completed handshake. Of the two calls that follow, only the first makes a
  // request.
  side.Layer->SetIsNegotiating(false);
  side.Hs().MakeRenegotiateMessage();
  side.Hs().MakeRenegotiateMessage();
  EXPECT_EQ(side.Hs().HelloRequests, 1);
  EXPECT_TRUE(side.Hs().RenegotiationRequested);
}

TEST(HandshakeLayer, ProtocolIsAgreedWithinTheOptions) {
  TSide fresh;
  fresh.Options.Protocols = TQbSSLProtocols{TQbSSLProtocol::spTls1, TQbSSLProtocol::spTls12};
  // The options were changed after construction; reinitializing starts the layer over at the
  // lowest protocol offered, here TLS 1.0.
  fresh.Layer->Reinitialize();
  EXPECT_EQ(fresh.Hs().GetProtocol(), TQbSSLProtocol::spTls1);
  // Set before the change of protocol to show that the secret survives it.
  fresh.Hs().Service().SetMasterSecret(TBytes(48, 7));
  fresh.Hs().CheckAndChangeProtocol(TQbSSLProtocol::spTls12);
  EXPECT_EQ(fresh.Hs().GetProtocol(), TQbSSLProtocol::spTls12);
  EXPECT_EQ(fresh.Session.Protocol, TQbSSLProtocol::spTls12);
  EXPECT_EQ(fresh.Hs().Service().MasterSecret(), TBytes(48, 7));
  // TLS 1.1 lies between the two allowed versions but is not in the set, so membership counts and
  // not the range.
  EXPECT_EQ(AlertOf([&] { fresh.Hs().CheckAndChangeProtocol(TQbSSLProtocol::spTls11); }),
            TQbErrorCode::seNotAgreeOnProtocol);
  TSide fixed;
  fixed.Hs().ProtocolFixed = true;
  EXPECT_NO_THROW(fixed.Hs().CheckAndChangeProtocol(TQbSSLProtocol::spTls12));
  // With TLS 1.0 now allowed by the options, the refusal can only come from ProtocolFixed.
  fixed.Options.Protocols.Include(TQbSSLProtocol::spTls1);
  EXPECT_EQ(AlertOf([&] { fixed.Hs().CheckAndChangeProtocol(TQbSSLProtocol::spTls1); }),
            TQbErrorCode::seNotAgreeOnProtocol);
}

}  // namespace
}  // namespace ombrix
