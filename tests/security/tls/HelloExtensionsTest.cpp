// Hello extensions: each body in both directions, the list's block codec
// (order, padding, TLS 1.3 filter, duplicates, exact body consumption) and
// the key shares.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TlsCodecTestUtil.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"
#include "security/tls/QbHelloExtensions.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::Hex;

using End = TQbSSLConnectionEnd;

// Two hex digits make one byte, and the loop condition i + 1 < h.size() drops a lone last digit.
// An empty string gives an empty array, which stands for an empty body.
TBytes FromHex(const std::string& h) {
  TBytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Returns just the extension's own body, from StartOffset to WriteOffset, without the type code
// and length that the list writes around it. Many extensions have a client and a server form, so
// ConnectionEnd must be set before Encode. The value stays set on the object after the call.
TBytes EncodeBody(TTLSHelloExtension& e, End end) {
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htClientHello);
  e.ConnectionEnd = end;
  e.Encode(m);
  return TBytes(m.Data().begin() + m.StartOffset, m.Data().begin() + m.WriteOffset);
}

// Parses body as the extension's whole body; the parser must consume it all.
void ParseBody(TTLSHelloExtension& e, End end, const TBytes& body) {
  // Four bytes of handshake header go in front of the body: the message type, then the body length
  // as a 24-bit big-endian number.
  TBytes data(4 + body.size());
  data[0] = 1;
  data[1] = uint8_t(body.size() >> 16);
  data[2] = uint8_t(body.size() >> 8);
  data[3] = uint8_t(body.size());
  std::copy(body.begin(), body.end(), data.begin() + 4);
  THandshakeMessage m(data, 0);
  e.ConnectionEnd = end;
  e.Parse(m);
  // Leftover bytes raise the same code that a parser may raise itself. A test that expects
  // seInvalidMessage therefore passes whether the parser refused the body or just stopped early.
  if (m.RestCount() != 0) RaiseQbError(TQbErrorCode::seInvalidMessage);
}

// A message holding the extension block of the list, as a received message.
TBytes Block(const std::string& hexExtensions) {
  // Puts a correct 16-bit block length before the extensions and a 4-byte handshake header before
  // that. Block("00") gives 01 000003 0001 00: three body bytes, of which one is extension data. A
  // wrong block length can't be made here, so tests for that build their bytes by hand.
  TBytes ext = FromHex(hexExtensions);
  TBytes body = {uint8_t(ext.size() >> 8), uint8_t(ext.size())};
  body.insert(body.end(), ext.begin(), ext.end());
  TBytes data = {1, uint8_t(body.size() >> 16), uint8_t(body.size() >> 8), uint8_t(body.size())};
  data.insert(data.end(), body.begin(), body.end());
  return data;
}

TEST(HelloExtensions, BodiesInBothDirections) {
  // One row per extension form. The factory gives each row a fresh object, writer is the end that
  // encodes, and the opposite end parses. A null check means that a parse without an exception is
  // enough.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TTLSHelloExtension>()> make;
    End writer;
    const char* hex;
    // Checks the object the peer parsed from the body.
    std::function<void(TTLSHelloExtension&)> check;
  };
  const Case cases[] = {
      {"server_name", [] {
         auto e = std::make_unique<TTLSServerNameExtension>();
         // The list length 0x0011 is 17: 1 type byte, 2 length bytes and 10 characters make 13,
         // and the second name adds 1 + 2 + 1 = 4.
         e->ServerNames = {"db.example", "b"};
         return e;
       },
       End::ceClient, "0011" "00000a" "64622e6578616d706c65" "000001" "62",
       [](TTLSHelloExtension& x) {
         EXPECT_EQ(static_cast<TTLSServerNameExtension&>(x).ServerNames, std::vector<AnsiString>({"db.example", "b"}));
       }},
      {"server_name empty list", [] { return std::make_unique<TTLSServerNameExtension>(); }, End::ceClient,
       "0003000000",
       [](TTLSHelloExtension& x) {
         // With no names set, the client still writes one entry: list length 3, type 0, name
         // length 0. The peer thus reads one empty name, not an empty list.
         EXPECT_EQ(static_cast<TTLSServerNameExtension&>(x).ServerNames, std::vector<AnsiString>({""}));
       }},
      {"server_name from a server", [] {
         auto e = std::make_unique<TTLSServerNameExtension>();
         // The name is set on purpose: a server writes an empty body whatever the object holds, so
         // the client must end up with no names.
         e->ServerNames = {"x"};
         return e;
       },
       End::ceServer, "",
       [](TTLSHelloExtension& x) { EXPECT_TRUE(static_cast<TTLSServerNameExtension&>(x).ServerNames.empty()); }},
      {"max_fragment_length", [] {
         auto e = std::make_unique<TTLSMaxFragmentLengthExtension>();
         // The wire carries a one-byte code, 3 here, and the reader turns it into 2^11 = 2048
         // bytes.
         e->MaxFragmentLength = TQbMaxFragmentLengthType::mfl_2_11;
         return e;
       },
       End::ceClient, "03",
       [](TTLSHelloExtension& x) {
         EXPECT_EQ(static_cast<TTLSMaxFragmentLengthExtension&>(x).GetMaxFragmentLengthInByte(), 2048);
       }},
      {"record_size_limit", [] {
         auto e = std::make_unique<TTLSRecordSizeLimitExtension>();
         // 16385 is 0x4001, the highest value this suite expects to pass;
         // MalformedBodiesAreRefused sends 16386 and expects an error.
         e->SetRecordSizeLimit(16385);
         return e;
       },
       End::ceServer, "4001",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSRecordSizeLimitExtension&>(x).RecordSizeLimit(), 16385); }},
      {"extended_master_secret", [] { return std::make_unique<TTLSExtendedMasterSecretExtension>(); }, End::ceClient,
       "", nullptr},
      {"session_ticket", [] {
         auto e = std::make_unique<TTLSSessionTicketExtension>();
         // The ticket fills the body with no length of its own, so the reader takes its size from
         // the extension's length.
         e->Ticket = {1, 2, 3};
         return e;
       },
       End::ceClient, "010203",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSSessionTicketExtension&>(x).Ticket, TBytes({1, 2, 3})); }},
      {"signature_algorithms default", [] { return TTLSSignatureAlgorithmsExtension::CreateDefault(); },
       End::ceClient, "001a040105010601040305030603080408050806080908" "0a080b0807",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSSignatureAlgorithmsExtension&>(x).Count(), 13); }},
      {"status_request", [] { return std::make_unique<TTLSCertificateStatusRequestExtension>(); }, End::ceClient,
       "0100000000", nullptr},
      {"status_request from a server", [] { return std::make_unique<TTLSCertificateStatusRequestExtension>(); },
       End::ceServer, "", nullptr},
      {"alpn", [] {
         auto e = std::make_unique<TTLSApplicationLayerProtocolNegotiationExtension>();
         // Each name has a one-byte length: 1 + 2 for h2 and 1 + 8 for http/1.1 give the list
         // length 12, 0x000c.
         e->ProtocolNames = {"h2", "http/1.1"};
         return e;
       },
       End::ceClient, "000c02683208687474702f312e31",
       [](TTLSHelloExtension& x) {
         EXPECT_EQ(static_cast<TTLSApplicationLayerProtocolNegotiationExtension&>(x).ProtocolNames,
                   std::vector<AnsiString>({"h2", "http/1.1"}));
       }},
      {"supported_groups with GREASE", [] {
         auto e = std::make_unique<TTLSSupportedGroupsExtension>();
         e->Add(TQbECName::x25519);
         e->Add(TQbECName::secp256r1);
         e->Add(TQbFiniteFieldGroupType::ffDHE2048);
         // The GREASE value is written ahead of the added groups and counted in the list length:
         // four codes of two bytes make 8. Because the reader leaves it out, index 2 below is
         // still the third group added.
         e->Grease = TQbGreaseType::gt3A3A;
         return e;
       },
       End::ceClient, "00083a3a001d00170100",
       [](TTLSHelloExtension& x) {
         auto& g = static_cast<TTLSSupportedGroupsExtension&>(x);
         ASSERT_EQ(g.Count(), 3);  // the GREASE value is skipped
         EXPECT_EQ(g.GetKExNamedGroup(2), TQbKExNamedGroupType::kex_ffDHE2048);
       }},
      {"ec_point_formats compressed only", [] {
         auto e = std::make_unique<TTLSEllipticCurvePointFormatsExtension>();
         // Whatever the set holds, the body lists one format, 0 for uncompressed. The peer's set
         // therefore differs from the writer's, and the check compares with what was sent.
         e->PointFormats = TQbECPointFormats{TQbECPointFormat::ecpfAnsiX962CompressedPrime};
         return e;
       },
       End::ceClient, "0100",
       [](TTLSHelloExtension& x) {
         EXPECT_EQ(static_cast<TTLSEllipticCurvePointFormatsExtension&>(x).PointFormats,
                   TQbECPointFormats{TQbECPointFormat::ecpfUncompressed});
       }},
      {"renegotiation_info initial", [] { return std::make_unique<TTLSRenegotiationIndicationExtension>(); },
       End::ceClient, "00", nullptr},
      {"renegotiation_info server renegotiating", [] {
         auto e = std::make_unique<TTLSRenegotiationIndicationExtension>();
         e->Renegotiate();
         // The arguments are data, offset and length, so offset 1 drops the leading 9 and keeps
         // {1, 2}. The server writes both values behind one length byte, 04, with the client's
         // part first, and the client end splits them again.
         e->SetClientFinishedMessage({9, 1, 2}, 1, 2);
         e->SetServerFinishedMessage({3, 4}, 0, 2);
         return e;
       },
       End::ceServer, "0401020304",
       [](TTLSHelloExtension& x) {
         auto& r = static_cast<TTLSRenegotiationIndicationExtension&>(x);
         EXPECT_EQ(r.ReceivedClientVerifyData, TBytes({1, 2}));
         EXPECT_EQ(r.ReceivedServerVerifyData, TBytes({3, 4}));
       }},
      {"padding", [] {
         auto e = std::make_unique<TTLSClientHelloPaddingExtension>();
         // The body is nothing but zero bytes, and the reader gets PaddingLength back from the
         // body's size.
         e->PaddingLength = 3;
         return e;
       },
       End::ceClient, "000000",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSClientHelloPaddingExtension&>(x).PaddingLength, 3); }},
      {"supported_versions client", [] {
         auto e = std::make_unique<TTLSSupportedVersionsExtension>();
         // TLS 1.1 is in the set but not in the body, whose length byte 06 covers three codes:
         // 0304, 7f1c and 0303. The code 7f1c adds no version to the peer's set, so just TLS 1.3
         // and 1.2 come back.
         e->Versions = TQbSSLProtocols{TQbSSLProtocol::spTls13, TQbSSLProtocol::spTls12, TQbSSLProtocol::spTls11};
         return e;
       },
       End::ceClient, "0603047f1c0303",
       [](TTLSHelloExtension& x) {
         EXPECT_EQ(static_cast<TTLSSupportedVersionsExtension&>(x).Versions,
                   (TQbSSLProtocols{TQbSSLProtocol::spTls13, TQbSSLProtocol::spTls12}));
       }},
      {"supported_versions server", [] { return std::make_unique<TTLSSupportedVersionsExtension>(); },
       End::ceServer, "0304",
       [](TTLSHelloExtension& x) {
         // A server sends one bare version without a length byte. The factory sets nothing, so
         // 0304 also shows what a new object selects.
         EXPECT_EQ(static_cast<TTLSSupportedVersionsExtension&>(x).SelectedVersion, TQbSSLProtocol::spTls13);
       }},
      {"psk_key_exchange_modes", [] { return std::make_unique<TTLSPskKeyExchangeModesExtension>(); },
       End::ceClient, "020001", nullptr},
      {"psk_key_exchange_modes ECDHE", [] {
         auto e = std::make_unique<TTLSPskKeyExchangeModesExtension>();
         // The row above shows the default, two modes as 02 00 01. With one mode in the set, the
         // count byte drops to 1 and code 01 follows.
         e->Modes = TQbPskKeyExchangeModes{TQbPskKeyExchangeMode::kemPskWithECDHE};
         return e;
       },
       End::ceClient, "0101", nullptr},
      {"pre_shared_key server", [] {
         auto e = std::make_unique<TTLSPreSharedKeyExtension>();
         // A server answers with the 16-bit index of the identity it chose; the list of identities
         // and binders belongs to the client's form, tested separately below.
         e->SelectedIdentity = 2;
         return e;
       },
       End::ceServer, "0002",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSPreSharedKeyExtension&>(x).SelectedIdentity, 2); }},
      {"early_data", [] {
         auto e = std::make_unique<TTLSEarlyDataExtension>();
         // A server writes the limit as a 32-bit number. The client's parser insists on that size:
         // a two-byte body is refused in the next test.
         e->MaxEarlyDataSize = 0x4000;
         return e;
       },
       End::ceServer, "00004000",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSEarlyDataExtension&>(x).MaxEarlyDataSize, 0x4000u); }},
      {"cookie", [] {
         auto e = std::make_unique<TTLSCookieExtension>();
         e->Cookie = {0xC0, 0x0C};
         return e;
       },
       End::ceServer, "0002c00c",
       [](TTLSHelloExtension& x) { EXPECT_EQ(static_cast<TTLSCookieExtension&>(x).Cookie, TBytes({0xC0, 0x0C})); }},
      {"post_handshake_auth", [] { return std::make_unique<TTLSPostHandshakeAuthExtension>(); }, End::ceClient, "",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = c.make();
    const TBytes body = EncodeBody(*e, c.writer);
    EXPECT_EQ(Hex(body), c.hex);
    // The peer is made from the class reference, not by the factory, so it starts without the
    // writer's values. Whatever the check finds must have come through the bytes.
    auto peer = e->ClassType()->Create();
    ASSERT_NO_THROW(ParseBody(*peer, c.writer == End::ceClient ? End::ceServer : End::ceClient, body));
    // A null std::function would throw std::bad_function_call if called.
    if (c.check) c.check(*peer);
    // A copy made through the class reference writes the same body.
    auto copy = e->ClassType()->Create();
    // Encoding the copy shows that Assign carries over each field that affects the body, such as
    // Grease, Modes or the finished data. ConnectionEnd is set again by EncodeBody.
    copy->Assign(*e);
    EXPECT_EQ(Hex(EncodeBody(*copy, c.writer)), c.hex);
  }
}

TEST(HelloExtensions, MalformedBodiesAreRefused) {
  // Here reader is the end that parses, since nothing is encoded. The hex is a std::string because
  // some rows join literals with generated runs of digits.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TTLSHelloExtension>()> make;
    End reader;
    std::string hex;
    TQbErrorCode code;
  };
  // Three server_name rows use this. 0004 01 0001 00 has name type 1 instead of 0. 0006 claims six
  // bytes where four follow. 0003 claims three bytes, but its entry needs 1 + 2 + 2 = 5, so the
  // entry's end must be checked against the list and not just against the message.
  auto sn = [] { return std::make_unique<TTLSServerNameExtension>(); };
  // The bodies 003f and 4002 are 63 and 16386, one value too low and one too high by the limits
  // this test expects.
  auto rsl = [] { return std::make_unique<TTLSRecordSizeLimitExtension>(); };
  // A client reads a single entry with no list length, a server reads a list. In the
  // repeated-group row the list length 0x0048 is 72, two entries of 4 + 32 bytes, so the lengths
  // are right and the second 001d alone is at fault. In the last row 0x001f is 31, one byte less
  // than an X25519 key.
  auto ks = [] { return std::make_unique<TTLSKeyShareExtension>(); };
  // In the pre_shared_key rows the lengths add up and just the counts differ. An identity takes 2
  // + 1 + 4 = 7 bytes and a binder 1 + 1 = 2, so 0007 with 0004 is one identity with two binders,
  // and 000e with 0002 is two identities with one.
  const Case cases[] = {
      {"server_name type 1", sn, End::ceServer, "000401000100", TQbErrorCode::seWrongExtensionData},
      {"server_name list longer than the body", sn, End::ceServer, "000600000161", TQbErrorCode::seInvalidMessage},
      {"server_name list shorter than its entry", sn, End::ceServer, "00030000026162", TQbErrorCode::seInvalidMessage},
      {"max_fragment_length 5", [] { return std::make_unique<TTLSMaxFragmentLengthExtension>(); }, End::ceServer,
       "05", TQbErrorCode::seWrongExtensionData},
      {"record_size_limit 63", rsl, End::ceServer, "003f", TQbErrorCode::seWrongExtensionData},
      {"record_size_limit 16386", rsl, End::ceServer, "4002", TQbErrorCode::seWrongExtensionData},
      {"extended_master_secret with a body", [] { return std::make_unique<TTLSExtendedMasterSecretExtension>(); },
       End::ceServer, "00", TQbErrorCode::seWrongExtensionData},
      {"post_handshake_auth with a body", [] { return std::make_unique<TTLSPostHandshakeAuthExtension>(); },
       End::ceServer, "00", TQbErrorCode::seWrongExtensionData},
      {"GREASE of two bytes", [] { return std::make_unique<TTLSGreaseExtension>(); }, End::ceServer, "0000",
       TQbErrorCode::seWrongExtensionData},
      {"early_data of 2 bytes", [] { return std::make_unique<TTLSEarlyDataExtension>(); }, End::ceClient, "0000",
       TQbErrorCode::seWrongExtensionData},
      {"supported_versions 0x0303 in a ServerHello", [] { return std::make_unique<TTLSSupportedVersionsExtension>(); },
       End::ceClient, "0303", TQbErrorCode::seWrongExtensionData},
      {"status_request truncated", [] { return std::make_unique<TTLSCertificateStatusRequestExtension>(); },
       End::ceServer, "010000", TQbErrorCode::seInvalidMessage},
      {"signature_algorithms odd length", [] { return std::make_unique<TTLSSignatureAlgorithmsExtension>(); },
       End::ceServer, "00030401", TQbErrorCode::seInvalidMessage},
      {"pre_shared_key more binders than identities", [] { return std::make_unique<TTLSPreSharedKeyExtension>(); },
       End::ceServer, "0007" "0001aa" "00000001" "0004" "01bb" "01cc", TQbErrorCode::seWrongExtensionData},
      {"pre_shared_key fewer binders than identities", [] { return std::make_unique<TTLSPreSharedKeyExtension>(); },
       End::ceServer, "000e" "0001aa00000001" "0001bb00000002" "0002" "01bb", TQbErrorCode::seWrongExtensionData},
      {"key_share with two entries at a client", ks, End::ceClient,
       "001d0020" + std::string(64, '1') + "0100",
       TQbErrorCode::seInvalidEllipticCurveName},
      {"key_share of an unknown group at a client", ks, End::ceClient, "0a0a0000",
       TQbErrorCode::seInvalidEllipticCurveName},
      {"key_share length past the body", ks, End::ceClient, "001d00210101", TQbErrorCode::seWrongExtensionData},
      {"key_share repeated group at a server", ks, End::ceServer,
       "0048" "001d0020" + std::string(64, '1') + "001d0020" + std::string(64, '2'),
       TQbErrorCode::seDuplicateKExNamedGroup},
      {"key_share X25519 of 31 bytes", ks, End::ceClient, "001d001f" "00000000000000000000000000000000000000000000000000000000000000",
       TQbErrorCode::seWrongECPointFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = c.make();
    // The exact code is compared, not just the fact of a throw, so a change in the order of a
    // parser's checks can make a row fail even though the body is still refused.
    EXPECT_EQ(CodeOf([&] { ParseBody(*e, c.reader, FromHex(c.hex)); }), c.code) << c.hex;
  }
}

TEST(HelloExtensions, SignatureAndGroupListsAreCappedAndLocalDuplicatesRefused) {
  // 20 known codes: the first 15 are kept, repeats included.
  std::string hex = "0028";
  // 0x0028 is 40 bytes, 20 codes of two. Even positions get 0804 and odd ones 0403, so indexes 0
  // and 1 below show that the order on the wire is kept.
  for (int i = 0; i < 20; ++i) hex += (i % 2) ? "0403" : "0804";
  TTLSSignatureAlgorithmsExtension sa;
  ParseBody(sa, End::ceServer, FromHex(hex));
  ASSERT_EQ(sa.Count(), 15);
  EXPECT_EQ(sa.GetSignatureScheme(0), TQbSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256);
  EXPECT_EQ(sa.GetSignatureScheme(1), TQbSSLSignatureScheme::ssECDSA_SECP256r1_SHA256);
  // 15 is the first index past the kept entries; asking for it must throw and not return some
  // default scheme.
  EXPECT_THROW(sa.GetSignatureScheme(15), Exception);

  // Add is stricter than Parse: a peer's repeats are kept, while a repeat in the local list is an
  // error.
  TTLSSignatureAlgorithmsExtension local;
  local.Add(TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaRSA);
  local.Add(TQbHashAlgorithm::haSHA2_256, TQbAsymmetricAlgorithm::aaEC);
  // The pair of SHA-256 and RSA maps to the PKCS#1 scheme, not to PSS.
  EXPECT_EQ(local.GetSignatureScheme(0), TQbSSLSignatureScheme::ssRSA_PKCS1_SHA256);
  EXPECT_EQ(local.GetSignatureScheme(1), TQbSSLSignatureScheme::ssECDSA_SECP256r1_SHA256);
  // The scheme was first added as a hash and key pair. Both overloads must compare the resulting
  // scheme, or this repeat would get through.
  EXPECT_EQ(CodeOf([&] { local.Add(TQbSSLSignatureScheme::ssRSA_PKCS1_SHA256); }),
            TQbErrorCode::seDuplicateKExNamedGroup);
  // There is no scheme for MD5, so the pair is refused before anything is added under a wrong
  // code.
  EXPECT_EQ(CodeOf([&] { local.Add(TQbHashAlgorithm::haMD5, TQbAsymmetricAlgorithm::aaRSA); }),
            TQbErrorCode::seInvalidSignatureSchemeAlgorithm);
  // The default leaves the SHA-1 schemes out; a caller may add them.
  auto def = TTLSSignatureAlgorithmsExtension::CreateDefault();
  for (int i = 0; i < def->Count(); ++i) {
    EXPECT_NE(def->GetSignatureScheme(i), TQbSSLSignatureScheme::ssRSA_PKCS1_SHA1);
    EXPECT_NE(def->GetSignatureScheme(i), TQbSSLSignatureScheme::ssECDSA_SHA1);
  }
  EXPECT_NO_THROW(def->Add(TQbSSLSignatureScheme::ssRSA_PKCS1_SHA1));

  TTLSSupportedGroupsExtension groups;
  groups.Add(TQbECName::secp384r1);
  // A curve name and a named group are two ways to add to one list, so secp384r1 added through one
  // must be found through the other.
  EXPECT_EQ(CodeOf([&] { groups.Add(TQbKExNamedGroupType::kex_secp384r1); }), TQbErrorCode::seDuplicateKExNamedGroup);
}

TEST(HelloExtensions, RenegotiationCheck) {
  struct Case {
    const char* what;
    // The first flag says whether a renegotiation is under way, the second whether the connection
    // has already been marked as supporting secure renegotiation.
    bool renegotiating, secure;
    End end;
    TBytes receivedClient, receivedServer;
    TQbErrorCode code;
  };
  // c and s are the verify data the local side remembers from the finished messages. Each row
  // gives what the peer sent, to be compared with them.
  const TBytes c = {1, 2}, s = {3, 4};
  // The first handshake must carry no data, a later one must repeat what is remembered. A server
  // looks at the client's part alone, so an empty server part passes there, while a client needs
  // both. In the last row the data matches, yet the missing secure flag still leads to a denial.
  const Case cases[] = {
      {"initial, empty", false, false, End::ceClient, {}, {}, TQbErrorCode::seSuccess},
      {"initial, not empty", false, false, End::ceClient, c, {}, TQbErrorCode::seInvalidMessage},
      {"secure, matching", true, true, End::ceClient, c, s, TQbErrorCode::seSuccess},
      {"secure, server side ignores server data", true, true, End::ceServer, c, {}, TQbErrorCode::seSuccess},
      {"secure, empty", true, true, End::ceClient, {}, {}, TQbErrorCode::seInvalidMessage},
      {"secure, other client data", true, true, End::ceClient, {1, 3}, s, TQbErrorCode::seInvalidRenegotiationInfo},
      {"secure, other server data", true, true, End::ceClient, c, {3}, TQbErrorCode::seInvalidRenegotiationInfo},
      {"not secure", true, false, End::ceClient, c, s, TQbErrorCode::seRenegotiationDenied},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TTLSRenegotiationIndicationExtension local;
    local.ConnectionEnd = k.end;
    local.SecureRenegotiation = k.secure;
    local.SetClientFinishedMessage(c, 0, 2);
    local.SetServerFinishedMessage(s, 0, 2);
    local.Renegotiating = k.renegotiating;
    TTLSRenegotiationIndicationExtension received;
    // The received values are set directly, without parsing, so the rows test Check on its own.
    received.ReceivedClientVerifyData = k.receivedClient;
    received.ReceivedServerVerifyData = k.receivedServer;
    EXPECT_EQ(CodeOf([&] { local.Check(received); }), k.code);
    // An initial handshake starts with the flag false, so a true value here must have been set by
    // Check. Later renegotiations depend on it, as the row without the flag shows.
    if (!k.renegotiating && k.code == TQbErrorCode::seSuccess) {
      EXPECT_TRUE(local.SecureRenegotiation);
    }
  }
}

TEST(HelloExtensions, PreSharedKeyClientFormAndExpiry) {
  TTLSPreSharedKeyExtension psk;
  TQbNewSessionTicket t;
  t.Ticket = {0xAA, 0xBB};
  // Creation time and lifetime are in seconds, while the age sent to the server is in
  // milliseconds. A ticket created now has an age close to zero.
  t.CreateTime = GetUnixTime();
  t.Lifetime = 600;
  t.AgeAdd = 5;
  psk.Add(t);
  const TBytes body = EncodeBody(psk, End::ceClient);
  // identities (2 + 2 + 4), then 32 zero bytes of SHA-256 binder placeholder.
  ASSERT_EQ(body.size(), 2u + 8u + 2u + 33u);
  EXPECT_EQ(Hex(TBytes(body.begin(), body.begin() + 6)), "00080002aabb");
  // The ticket's two bytes end at offset 5, so the age sits at offsets 6 to 9, most significant
  // byte first. It is sent with AgeAdd added, which is why 5 is taken off again before the
  // comparison. The subtraction is unsigned, so a value below 5 would wrap to a huge number and
  // fail.
  const uint32_t obfuscated = (uint32_t(body[6]) << 24) | (uint32_t(body[7]) << 16) | (uint32_t(body[8]) << 8) | body[9];
  EXPECT_LE(obfuscated - 5, 2000u);  // age of at most a second or two, in ms
  TTLSPreSharedKeyExtension server;
  ParseBody(server, End::ceServer, body);
  ASSERT_EQ(server.GetCount(), 1);
  EXPECT_EQ(server.GetIdentity(0), TBytes({0xAA, 0xBB}));
  // The server stores the binder next to its identity, here still the zero placeholder, as nothing
  // in this test computes the real one.
  EXPECT_EQ(server.GetNewSessionTicket(0)->PskBinder, TBytes(32, 0));
  EXPECT_STREQ(server.GetNewSessionTicket(0)->ClassName(), "TQbNewSessionTicketExt");

  // 700 seconds is past the lifetime of 600, so the ticket may no longer be offered.
  psk.Tickets[0]->CreateTime = GetUnixTime() - 700;
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htClientHello);
  // Encode is called directly, not through EncodeBody, so that the message can be examined after
  // the exception. ConnectionEnd is still the client's from the earlier call.
  EXPECT_EQ(CodeOf([&] { psk.Encode(m); }), TQbErrorCode::seSesionTicketTimeExpired);
  EXPECT_EQ(m.WriteOffset, m.StartOffset);  // nothing written
}

// ---------------------------------------------------------------- the list

std::unique_ptr<TTLSHelloExtension> Unknown(uint16_t code) {
  auto e = std::make_unique<TTLSUnknownExtension>();
  e->TypeCode = code;
  e->Data = {0x55};
  return e;
}

TEST(HelloExtensionList, OrderPaddingAndTheTls13Filter) {
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
  list.Add(std::make_unique<TTLSRenegotiationIndicationExtension>());
  list.Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
  list.Add(std::make_unique<TTLSServerNameExtension>());
  list.Add(std::make_unique<TTLSEllipticCurvePointFormatsExtension>());
  list.Add(std::make_unique<TTLSSupportedGroupsExtension>());
  list.Add(std::make_unique<TTLSGreaseExtension>());
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htClientHello);
  m.SkipWrite(300 - 4 - 2 - 80);  // the hello's fixed part, so that 300 bytes precede the padding
  // Encode changes the list as well as the message: it puts the entries in sending order and
  // appends the padding. That is why the order is read back from the list afterwards.
  list.Encode(m, End::ceClient, TQbSSLProtocol::spTls12);
  m.Complete();
  EXPECT_EQ(m.WriteOffset, 512);  // header included
  std::vector<TTLSExtensionType> order;
  for (int i = 0; i < list.Count(); ++i) order.push_back(list[i]->GetType());
  using T = TTLSExtensionType;
  // GREASE was added last and extended_master_secret first; the two have traded places, the other
  // five stand where they were added, and padding closes the list.
  EXPECT_EQ(order, std::vector<T>({T::etGrease, T::etRenegotiationIndication, T::etSignatureAlgorithms,
                                   T::etServerName, T::etEllipticCurvePointFormats, T::etSupportedGroups,
                                   T::etExtendedMasterSecret, T::etClientHelloPadding}));
  // The block parses back into the same order at a server; the padding of a
  // second encode replaces the first.
  TBytes data(m.Data().begin(), m.Data().begin() + m.WriteOffset);
  THandshakeMessage in(data, 0);
  // The same 214 bytes skipped when writing must be skipped here, or the parser would not start at
  // the block length.
  in.SkipRead(300 - 4 - 2 - 80);
  TTLSHelloExtensions parsed;
  parsed.Parse(in, End::ceServer);
  EXPECT_EQ(in.RestCount(), 0);
  ASSERT_EQ(parsed.Count(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(parsed[i]->GetType(), order[size_t(i)]);
  THandshakeMessage again;
  again.Init(TQbHandshakeType::htClientHello);
  again.SkipWrite(300 - 4 - 2 - 80);
  list.Encode(again, End::ceClient, TQbSSLProtocol::spTls12);
  EXPECT_EQ(again.WriteOffset, 512);
  // Were the first padding kept as an ordinary entry, the second encode would end with nine
  // entries.
  EXPECT_EQ(list.Count(), 8);

  // [A, pre_shared_key, GREASE, B] goes out as GREASE, B, A, pre_shared_key,
  // unpadded, and the list keeps that order.
  TTLSHelloExtensions psk;
  // The result is the same as two swaps: GREASE with the first entry gives [GREASE,
  // pre_shared_key, A, B], and pre_shared_key with the last gives [GREASE, B, A, pre_shared_key].
  psk.Add(Unknown(0x1111));
  psk.Add(std::make_unique<TTLSPreSharedKeyExtension>());
  psk.Add(std::make_unique<TTLSGreaseExtension>());
  psk.Add(Unknown(0x2222));
  THandshakeMessage pm;
  pm.Init(TQbHandshakeType::htClientHello);
  psk.Encode(pm, End::ceClient, TQbSSLProtocol::spTls13);
  EXPECT_LT(pm.WriteOffset, 100);
  EXPECT_EQ(psk[0]->GetType(), T::etGrease);
  EXPECT_EQ(psk[1]->GetTypeCode(), 0x2222);
  EXPECT_EQ(psk[2]->GetTypeCode(), 0x1111);
  // TLS 1.3 requires pre_shared_key to be the last extension of a ClientHello, so nothing, padding
  // included, may come after it.
  EXPECT_EQ(psk[3]->GetType(), T::etPreSharedKey);

  // A hello of 508 bytes or more before padding, and a server, never pad.
  for (int pre : {508 - 4 - 2 - 4, 100}) {
    TTLSHelloExtensions one;
    one.Add(std::make_unique<TTLSExtendedMasterSecretExtension>());
    THandshakeMessage x;
    x.Init(TQbHandshakeType::htClientHello);
    x.SkipWrite(pre);
    one.Encode(x, pre == 100 ? End::ceServer : End::ceClient, TQbSSLProtocol::spTls12);
    // An appended padding extension would raise the count to 2.
    EXPECT_EQ(one.Count(), 1) << pre;
  }

  // TLS 1.3: a ServerHello carries only the four, EncryptedExtensions the rest.
  TTLSHelloExtensions sh;
  sh.Add(std::make_unique<TTLSServerNameExtension>());
  auto share = std::make_unique<TTLSKeyShareExtension>();
  share->Add(TQbECName::x25519);
  sh.Add(std::move(share));
  THandshakeMessage hello;
  hello.Init(TQbHandshakeType::htServerHello);
  sh.Encode(hello, End::ceServer, TQbSSLProtocol::spTls13);
  // 42 bytes: the block length, the extension's type and length, the group, the key length and the
  // 32-byte X25519 key. There is no room for server_name.
  EXPECT_EQ(hello.WriteOffset - hello.StartOffset, 2 + 4 + 2 + 2 + 32);
  // The copy starts after the handshake header. 0028 is the block length, 40, and 0033 the type of
  // key_share, which comes first because server_name was left out.
  EXPECT_EQ(Hex(TBytes(hello.Data().begin() + 4, hello.Data().begin() + 8)), "00280033");
  THandshakeMessage ee;
  ee.Init(TQbHandshakeType::htEncryptedExtensions);
  // The same list is encoded a second time. The filter must skip entries while writing and not
  // delete them, since server_name, left out of the ServerHello, has to appear here. A server
  // writes it with an empty body, hence a block of 4 bytes.
  sh.Encode(ee, End::ceServer, TQbSSLProtocol::spTls13);
  EXPECT_EQ(Hex(TBytes(ee.Data().begin() + 4, ee.Data().begin() + ee.WriteOffset)), "000400000000");
}

TEST(HelloExtensionList, ParseDuplicatesGreaseUnknownAndBounds) {
  struct Case {
    const char* what;
    std::string hex;  // the extensions, without the block length
    TQbErrorCode code;
    // Extensions parsed before an error stay in the list, and the one that failed is not added. A
    // caller that catches the error still finds the earlier ones.
    int count;
  };
  // Duplicates are judged by class, except that unknown extensions are told apart by type code,
  // and a second GREASE is accepted but leaves one entry. In the leftover row, 002b has 3 body
  // bytes and the server's form reads 2. In the row after it, 0023 claims 5 bytes where the block
  // has 2.
  const Case cases[] = {
      {"two server_name", "000000000000" "00000000", TQbErrorCode::seExtensionClassDuplicated, 1},
      {"two different unknown codes", "1111000100" "2222000100", TQbErrorCode::seSuccess, 2},
      {"one unknown code twice", "1111000100" "1111000100", TQbErrorCode::seExtensionClassDuplicated, 1},
      {"two GREASE", "0a0a0000" "fafa000100", TQbErrorCode::seSuccess, 1},
      {"body longer than its parser reads", "00170001" "00", TQbErrorCode::seWrongExtensionData, 0},
      {"leftover after a body", "002b00030304ff", TQbErrorCode::seInvalidMessage, 0},
      {"body past the block", "00230005" "0102", TQbErrorCode::seInvalidMessage, 0},
      {"type code cut off", "00", TQbErrorCode::seInvalidMessage, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes data = Block(c.hex);
    THandshakeMessage m(data, 0);
    TTLSHelloExtensions list;
    EXPECT_EQ(CodeOf([&] { list.Parse(m, End::ceClient); }), c.code);
    EXPECT_EQ(list.Count(), c.count);
    // Checked for the refused rows too, so the restoring must also happen when Parse leaves
    // through an exception.
    EXPECT_EQ(m.WriteOffset, int32_t(data.size()));  // readable end restored
  }
  // The duplicate's message names the class.
  TBytes dup = Block("000000000000" "00000000");
  THandshakeMessage m(dup, 0);
  TTLSHelloExtensions list;
  try {
    list.Parse(m, End::ceClient);
    FAIL();
  } catch (const EQbError& e) {
    EXPECT_NE(std::string(e.what()).find("TTLSServerNameExtension"), std::string::npos) << e.what();
  }
  // A block length beyond the message.
  TBytes over = {1, 0, 0, 3, 0, 9, 0};
  THandshakeMessage o(over, 0);
  EXPECT_EQ(CodeOf([&] { list.Parse(o, End::ceClient); }), TQbErrorCode::seInvalidMessage);
  // No bytes after the hello's fixed part: no extensions at all.
  TBytes none = {2, 0, 0, 0};
  THandshakeMessage n(none, 0);
  TTLSHelloExtensions empty;
  EXPECT_NO_THROW(empty.Parse(n, End::ceClient));
  EXPECT_EQ(empty.Count(), 0);
}

TEST(HelloExtensionList, FindFollowsDerivationAndAssignCopies) {
  TTLSHelloExtensions list;
  list.Add(std::make_unique<TTLSSignatureAlgorithmsCertExtension>());
  // The list holds the derived certificate variant, and a search for its base class finds it. Code
  // that needs the base extension itself must therefore check the type of what it gets.
  EXPECT_EQ(list.Find<TTLSSignatureAlgorithmsExtension>(), list[0]);
  EXPECT_EQ(list.Find<TTLSServerNameExtension>(), nullptr);
  auto* sn = list.FindOrCreate<TTLSServerNameExtension>();
  sn->ServerNames = {"h"};
  EXPECT_EQ(list.Count(), 2);
  // The second call returns the entry made by the first, so repeated calls add no duplicates. The
  // list owns the object, and the pointer is valid only as long as the entry stays in it.
  EXPECT_EQ(list.FindOrCreate<TTLSServerNameExtension>(), sn);
  TTLSHelloExtensions copy;
  copy.Assign(list);
  ASSERT_EQ(copy.Count(), 2);
  // The copy keeps the actual class of each entry, not the base class it could be found by.
  EXPECT_STREQ(copy[0]->ClassName(), "TTLSSignatureAlgorithmsCertExtension");
  EXPECT_EQ(copy.Find<TTLSServerNameExtension>()->ServerNames, std::vector<AnsiString>({"h"}));
  // Different addresses mean that the entry was cloned, so each list can free its own.
  EXPECT_NE(copy[1], list[1]);
  // Removal follows derivation as Find does: naming the base class takes out the derived entry and
  // leaves server_name.
  list.RemoveIfExists(TTLSSignatureAlgorithmsExtension::ClassRef());
  EXPECT_EQ(list.Count(), 1);
  // Codes without a class of their own, such as 0xFFFF and 0x4444, map to the unknown extension
  // and are not an error. GREASE values like 0xCACA have their own class.
  EXPECT_EQ(TTLSHelloExtensions::GetExtensionClass(0xFFFF), TTLSUnknownExtension::ClassRef());
  EXPECT_EQ(TTLSHelloExtensions::GetExtensionClass(0x0000), TTLSServerNameExtension::ClassRef());
  EXPECT_EQ(TTLSHelloExtensions::GetExtensionClass(0xCACA), TTLSGreaseExtension::ClassRef());
  EXPECT_EQ(TTLSHelloExtensions::GetExtensionClass(0x0033), TTLSKeyShareExtension::ClassRef());
  EXPECT_EQ(TTLSHelloExtensions::GetExtensionClass(0x4444), TTLSUnknownExtension::ClassRef());
}

// ---------------------------------------------------------------- key shares

TEST(KeyShare, X25519RoundTripAgreesOnTheSecret) {
  TTLSKeyShareExtension client;
  client.Add(TQbECName::x25519);
  client.Grease = TQbGreaseType::gt0A0A;
  const TBytes body = EncodeBody(client, End::ceClient);
  ASSERT_EQ(body.size(), 2u + 5u + 4u + 32u);
  // The list length 0x0029 is 41: 5 bytes for the GREASE entry 0a0a 0001 00 and 36 for the X25519
  // entry, whose group and key length end the compared part.
  EXPECT_EQ(Hex(TBytes(body.begin(), body.begin() + 11)), "00290a0a000100001d0020");
  TTLSKeyShareExtension server;
  ParseBody(server, End::ceServer, body);
  ASSERT_EQ(server.Count(), 1);
  EXPECT_EQ(server.GetKExNamedGroup(0), TQbKExNamedGroupType::kex_x25519);
  ASSERT_NE(server.GetPublicECPoints(0), nullptr);
  EXPECT_TRUE(server.GetPublicECPoints(0)->Equals(client.GetPrivateECKeys(0)->ECData().PublicPoint.get()));

  // The server's answer: its own share, one entry without a list length.
  const TBytes answer = EncodeBody(server, End::ceServer);
  ASSERT_EQ(answer.size(), 4u + 32u);
  TTLSKeyShareExtension received;
  ParseBody(received, End::ceClient, answer);
  // Both sides reach the same shared secret.
  const TQbECData* mine = &client.GetPrivateECKeys(0)->ECData();
  const TQbECData* theirs = &server.GetPrivateECKeys(0)->ECData();
  // Each side multiplies the other's public point by its own private number. The order of the two
  // multiplications does not matter, so the points must be equal.
  auto a = mine->ECCryptography->MulPoint(received.GetPublicECPoints(0), mine->PrivateKoef.get());
  auto b = theirs->ECCryptography->MulPoint(server.GetPublicECPoints(0), theirs->PrivateKoef.get());
  EXPECT_TRUE(a->Equals(b.get()));

  // A HelloRetryRequest names the group only, and a client records just that.
  server.IsHelloRetryRequest = true;
  EXPECT_EQ(Hex(EncodeBody(server, End::ceServer)), "001d");
  TTLSKeyShareExtension hrr;
  ParseBody(hrr, End::ceClient, FromHex("0017"));
  ASSERT_EQ(hrr.Count(), 1);
  EXPECT_EQ(hrr.GetKExNamedGroup(0), TQbKExNamedGroupType::kex_secp256r1);
  // The retry names a group without a key, so callers must expect a null point for such an entry.
  EXPECT_EQ(hrr.GetPublicECPoints(0), nullptr);

  // A server skips unknown groups and GREASE entries.
  TTLSKeyShareExtension skip;
  std::string hex = "0a0a000100" "4444000201" "02" "001d0020" + Hex(client.GetKeyExchange(0));
  // hex.size() counts digits, so half of it is the byte length: 5 + 6 + 36 = 47, or 0x2f. The high
  // byte is fixed at 00, so the entries must stay below 256 bytes.
  hex = "00" + Hex({uint8_t(hex.size() / 2)}) + hex;
  ParseBody(skip, End::ceServer, FromHex(hex));
  ASSERT_EQ(skip.Count(), 1);
  EXPECT_EQ(skip.GetKExNamedGroup(0), TQbKExNamedGroupType::kex_x25519);

  TTLSKeyShareExtension copy;
  copy.Assign(client);
  // The copy must hold the same key and not generate a new one, because the private half has to
  // match the share already sent.
  EXPECT_EQ(copy.GetKeyExchange(0), client.GetKeyExchange(0));
  EXPECT_EQ(CodeOf([&] { client.Add(TQbKExNamedGroupType::kex_x25519); }), TQbErrorCode::seDuplicateKExNamedGroup);
}

TEST(KeyShare, PrimeCurveSharesAgreeAndBadPointsAreRefused) {
  for (TQbECName curve : {TQbECName::secp256r1, TQbECName::secp384r1, TQbECName::secp521r1}) {
    SCOPED_TRACE(int(curve));
    TTLSKeyShareExtension client;
    client.Add(curve);
    const TBytes key = client.GetKeyExchange(0);
    const int32_t size = client.GetPrivateECKeys(0)->ECData().ECCryptography->Size;
    // An uncompressed point is the byte 4 followed by both coordinates. Size is the length of one
    // coordinate: 32 for secp256r1 gives 65 bytes, 66 for secp521r1 gives 133.
    ASSERT_EQ(key.size(), size_t(1 + 2 * size));
    EXPECT_EQ(key[0], 4);
    TTLSKeyShareExtension server;
    ParseBody(server, End::ceServer, EncodeBody(client, End::ceClient));
    TTLSKeyShareExtension received;
    ParseBody(received, End::ceClient, EncodeBody(server, End::ceServer));
    const TQbECData* mine = &client.GetPrivateECKeys(0)->ECData();
    const TQbECData* theirs = &server.GetPrivateECKeys(0)->ECData();
    auto a = mine->ECCryptography->MulPoint(received.GetPublicECPoints(0), mine->PrivateKoef.get());
    auto b = theirs->ECCryptography->MulPoint(server.GetPublicECPoints(0), theirs->PrivateKoef.get());
    EXPECT_TRUE(a->Equals(b.get()));

    // The table is indexed with the curve's own number, so the curves used here must have the same
    // positions in TQbECName as in the named groups.
    const uint16_t code = KEX_NAMED_GROUP_CODES[size_t(curve)];
    // Builds the one-entry body that a client expects: group code, 16-bit length, point. The copy
    // starts after the 4-byte handshake header.
    auto share = [&](const TBytes& point) {
      THandshakeMessage m;
      m.Init(TQbHandshakeType::htServerHello);
      m.WriteInt16(code);
      m.WriteBuf16(point);
      return TBytes(m.Data().begin() + 4, m.Data().begin() + m.WriteOffset);
    };
    TBytes offCurve = key;
    // Flipping the lowest bit of Y leaves length and prefix valid, so just the check against the
    // curve equation can catch it.
    offCurve.back() ^= 1;
    TBytes compressed(key.begin(), key.begin() + 1 + size);
    // The prefix is 2 for an even Y and 3 for an odd one, so this is a correct compressed form of
    // a valid point. It must be refused for its format alone.
    compressed[0] = 2 + (key.back() & 1);
    // The other two are the single byte 0, which is how the point at infinity is encoded, and the
    // key with its last byte cut off.
    for (const TBytes& bad : {offCurve, compressed, TBytes{0}, TBytes(key.begin(), key.end() - 1)}) {
      TTLSKeyShareExtension x;
      EXPECT_EQ(CodeOf([&] { ParseBody(x, End::ceClient, share(bad)); }), TQbErrorCode::seWrongECPointFormat)
          << bad.size();
    }
  }
}

TEST(KeyShare, FiniteFieldValuesAreChecked) {
  const TBigInteger& p = FFDHE_PRIME(TQbFiniteFieldGroupType::ffDHE2048);
  TTLSKeyShareExtension local;
  local.Add(TQbFiniteFieldGroupType::ffDHE2048);
  const TBytes y = local.GetKeyExchange(0);
  ASSERT_EQ(y.size(), 256u);
  // The public value must equal the generator raised to the private exponent modulo p, which ties
  // the sent bytes to the stored private number.
  EXPECT_TRUE(TBigInteger(y).Equal(FFDHE_G().ModPow(*local.GetPrivateDHXs(0), p)));
  // The private exponent is at most half as long as the 2048-bit prime.
  EXPECT_EQ(local.GetPrivateDHXs(0)->BitCount() <= 1024, true);

  struct Case {
    const char* what;
    TBigInteger value;
    // Values are sent at the full length of the prime, 256 bytes with leading zeros. The last row
    // holds the valid value 2 in 255 bytes and must fail for its length.
    int32_t length;
    TQbErrorCode code;
  } cases[] = {
      {"one", TBigInteger(1), 256, TQbErrorCode::seWrongExtensionData},
      {"two", TBigInteger(2), 256, TQbErrorCode::seSuccess},
      {"p - 2", p.Minus(2), 256, TQbErrorCode::seSuccess},
      {"p - 1", p.Minus(1), 256, TQbErrorCode::seWrongExtensionData},
      {"p", p, 256, TQbErrorCode::seWrongExtensionData},
      {"short", TBigInteger(2), 255, TQbErrorCode::seWrongExtensionData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htServerHello);
    m.WriteInt16(0x0100);
    m.WriteBuf16(c.value.GetBytes(c.length));
    TBytes body(m.Data().begin() + 4, m.Data().begin() + m.WriteOffset);
    TTLSKeyShareExtension received;
    EXPECT_EQ(CodeOf([&] { ParseBody(received, End::ceClient, body); }), c.code);
    if (c.code == TQbErrorCode::seSuccess) {
      EXPECT_TRUE(received.GetPublicDHYs(0)->Equal(c.value));
    }
  }
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(SecurityOptions, DefaultsAndAssign) {
  TQbSecurityOptions o;
  EXPECT_EQ(o.MinDHEKeyLength, 2048);
  EXPECT_EQ(o.SessionTicketLifetime, 600);
  EXPECT_EQ(o.ExtendedMasterSecretMode, TQbExtendedMasterSecretMode::emsmAllow);
  EXPECT_EQ(o.ConnectionEnd, TQbSSLConnectionEnd::ceClient);
  int groups = 0;
  // Contains adds 0 or 1 for each group. The total alone would miss one group exchanged for
  // another, so two groups are also checked by name below.
  for (int g = 0; g < QbKExNamedGroupCount; ++g) groups += o.SupportedNamedGroups.Contains(TQbKExNamedGroupType(g));
  EXPECT_EQ(groups, 16);
  EXPECT_TRUE(o.SupportedNamedGroups.Contains(TQbKExNamedGroupType::kex_sect571k1));
  EXPECT_FALSE(o.SupportedNamedGroups.Contains(TQbKExNamedGroupType::kex_secp224r1));

  TTLSHelloExtensions hello;
  // The options hold a plain pointer, and Assign copies the pointer itself. The list must
  // therefore outlive both objects.
  o.ClientHelloExtensions = &hello;
  o.SetCipherAlgorithms({TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256});
  o.Timeout = 1500;
  TQbSecurityOptions copy;
  copy.Assign(o);
  EXPECT_EQ(copy.ClientHelloExtensions, &hello);  // references stay references
  EXPECT_EQ(copy.Timeout, 1500);
  // The push comes after Assign, so a copy that shared the array would now show two entries.
  o.CipherAlgorithms.push_back(TQbSSLCipherAlgorithm::caNone);
  EXPECT_EQ(copy.CipherAlgorithms.size(), 1u);  // the array by value

  // A ticket with extensions copies them with the ticket's own fields.
  TQbNewSessionTicketExt ticket;
  ticket.Ticket = {7};
  ticket.Extensions.Add(std::make_unique<TTLSEarlyDataExtension>());
  // NewInstance returns the base type but must create the extended class; otherwise Assign would
  // have nowhere to put the extensions and the cast below would give null.
  std::unique_ptr<TQbNewSessionTicket> other = ticket.NewInstance();
  other->Assign(ticket);
  auto* ext = dynamic_cast<TQbNewSessionTicketExt*>(other.get());
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->Ticket, TBytes({7}));
  ASSERT_EQ(ext->Extensions.Count(), 1);
  // The tickets hold separate extension objects, so one can be destroyed without affecting the
  // other.
  EXPECT_NE(ext->Extensions[0], ticket.Extensions[0]);
}

}  // namespace
}  // namespace ombrix
