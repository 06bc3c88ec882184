// Server flights no real server sends, written here record by record and fed
// to a client handshake layer: each refusal is checked for its alert and
// error code. The same entry point runs the fuzz target's seed corpus and
// seeded mutations of it and of the flights written here.
#include <gtest/gtest.h>

#include <functional>

#include "../../../fuzz/FuzzReplay.h"
#include "../../../fuzz/TLS13ClientFlightFuzzEntry.h"
#include "../../../fuzz/TLSClientFlightFuzzEntry.h"
#include "OpenSSLPeer.h"
#include "security/crypto/QbBigInteger.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/tls/QbCipherSuites.h"

namespace ombrix {
namespace {

using CA = TQbSSLCipherAlgorithm;
using E = TQbErrorCode;
using P = TQbSSLProtocol;

// Certificates the flights carry: a P-256 and a 2048-bit RSA one.
class TFlightCertificates {
public:
  // Any failure returns early and leaves Ec and Rsa empty, so the tests assert that they are
  // filled before building flights from them.
  TFlightCertificates() {
    if (!FEc.Ok()) return;
    const std::string rsa = FEc.Path("rsa.pem");
    if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                     FEc.Path("rsa.key") + " -out " + rsa + " >/dev/null 2>&1")
                        .c_str()) != 0)
      return;
    TQbCertificate ec, r;
    ec.ImportFrom(AnsiString(FEc.Cert()));
    r.ImportFrom(AnsiString(rsa));
    Ec = ec.GetRawData();
    Rsa = r.GetRawData();
    RsaKey = FEc.Path("rsa.key");
  }
  TBytes Ec, Rsa;
  // A path, not key bytes: SignedX25519Shares imports the key from it to sign its parameters.
  std::string RsaKey;

private:
  test::TOpenSSLCertificate FEc;
};

TFlightCertificates& Certificates() {
  // Built on first use and kept for the whole run, so openssl generates the keys once for all
  // tests.
  static TFlightCertificates c;
  return c;
}

// ---- writers of server records (plaintext: no keys are in force yet)

void Put16(TBytes& b, size_t v) {
  // High byte first, as TLS orders it. Bits above the low 16 are dropped, which Put24 relies on:
  // for 0x012345 it writes 01 itself and gets 23 45 from here.
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
void Put24(TBytes& b, size_t v) {
  b.push_back(uint8_t(v >> 16));
  Put16(b, v);
}
void Append(TBytes& b, const TBytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
TBytes operator+(TBytes a, const TBytes& b) {
  Append(a, b);
  return a;
}

// Prefixes the type and a 24-bit length: an empty ServerHelloDone, type 14, becomes 0E 00 00 00.
TBytes Handshake(uint8_t type, const TBytes& body) {
  TBytes m = {type};
  Put24(m, body.size());
  Append(m, body);
  return m;
}

// Adds the 5-byte record header: Record(20, {1}) gives 14 03 03 00 01 01. The fragment is not
// split, so it has to fit the 16-bit length.
TBytes Record(uint8_t type, const TBytes& fragment, uint8_t minor = 3) {
  TBytes r = {type, 3, minor};
  Put16(r, fragment.size());
  Append(r, fragment);
  return r;
}

// The defaults describe a TLS 1.2 answer with an ECDSA suite, which goes with Certificates().Ec.
// Cases change few fields, so that a refusal points to the changed ones.
struct THello {
  uint8_t Minor = 3;
  TBytes Random = TBytes(32, 0x5A);
  TBytes SessionId;
  CA Suite = CA::caECDHE_ECDSA_AES_128_GCM_SHA256;
  uint8_t Compression = 0;
  TBytes Extensions = {0xFF, 0x01, 0x00, 0x01, 0x00};  // an empty renegotiation_info
};

TBytes ServerHello(const THello& h) {
  TBytes b = {3, h.Minor};
  Append(b, h.Random);
  b.push_back(uint8_t(h.SessionId.size()));
  Append(b, h.SessionId);
  Put16(b, CipherSuiteCode(h.Suite));
  b.push_back(h.Compression);
  Put16(b, h.Extensions.size());
  Append(b, h.Extensions);
  return Handshake(2, b);
}

// Two 24-bit lengths nest here, one for the certificate and one for the list. For the bytes 30 00
// the entry is 00 00 02 30 00 and the body starts with 00 00 05, so 8 bytes follow the handshake
// header.
TBytes CertificateMessage(const TBytes& der) {
  TBytes entry;
  Put24(entry, der.size());
  Append(entry, der);
  TBytes body;
  Put24(body, entry.size());
  Append(body, entry);
  return Handshake(11, body);
}

// ECDHE parameters with a bogus signature after them.
TBytes ECKeyExchange(uint16_t group, const TBytes& point) {
  // 3 announces a named curve; the explicit-curve case writes a 1 in this place by hand.
  TBytes b = {3};
  Put16(b, group);
  b.push_back(uint8_t(point.size()));
  Append(b, point);
  // Scheme 0403, length 2 and an empty DER sequence: well formed as a field, but no valid
  // signature.
  Append(b, {0x04, 0x03, 0x00, 0x02, 0x30, 0x00});
  return Handshake(12, b);
}

// Writes p, g and Ys in the order the message requires, each with a 16-bit length, then a two-byte
// signature that can't verify. Bad parameters must therefore be refused before the signature
// check, or their cases would see its error code instead.
TBytes DHKeyExchange(const TBigInteger& p, const TBigInteger& g, const TBigInteger& ys) {
  TBytes b;
  for (const TBigInteger* v : {&p, &g, &ys}) {
    const TBytes bytes = v->GetBytes();
    Put16(b, bytes.size());
    Append(b, bytes);
  }
  Append(b, {0x04, 0x01, 0x00, 0x02, 0x00, 0x00});
  return Handshake(12, b);
}

// The outcome of a flight: the error, and the alert the client sent (-1: none).
struct TOutcome {
  // Refused means that an exception came out of the client, Alerted that it was an EQbAlertError.
  // Code has a meaning when Refused is set.
  bool Refused = false;
  bool Alerted = false;
  E Code = E::seInternalError;
  // Read from the bytes sent, apart from Alerted, so an exception without the matching alert on
  // the wire shows up.
  int Alert = -1;
};

// Feeds the whole flight to a fresh client in one call and turns the two error types into an
// outcome; other exceptions escape and fail the test. prepare, if given, runs before the first
// byte arrives.
TOutcome RunFlight(const TBytes& flight, TQbSSLProtocols protocols = {P::spTls1, P::spTls11, P::spTls12},
             std::function<void(fuzz::TClientFlight&)> prepare = nullptr) {
  fuzz::TClientFlight client(protocols);
  if (prepare) prepare(client);
  TOutcome o;
  try {
    client.Receive(flight.data(), flight.size());
  } catch (const EQbAlertError& e) {
    o = {true, true, e.ErrorCode(), -1};
  } catch (const EQbError& e) {
    o = {true, false, e.ErrorCode(), -1};
  }
  // Drained after the catch, so an alert written before the exception is still seen. The size test
  // wants exactly 7 bytes, 5 of header and 2 of alert: anything else sent along with the alert
  // leaves Alert at -1.
  const TBytes sent = client.Drain();
  // A plaintext alert record: 21, version, length 2, level, description.
  if (sent.size() == 7 && sent[0] == 21) o.Alert = sent[6];
  return o;
}

TEST(ClientFlight, ServerHelloChoicesTheClientRefuses) {
  const auto hello = [](std::function<void(THello&)> change) {
    THello h;
    change(h);
    return Record(22, ServerHello(h));
  };
  // A server able to do better marks the last 8 bytes of its random when it negotiates lower,
  // hence offset 24 of 32. DOWNGRD followed by 0 stands for TLS 1.1 or below.
  TBytes downgrade11(32, 0x5A);
  const uint8_t sentinel[] = {'D', 'O', 'W', 'N', 'G', 'R', 'D', 0};
  std::copy(sentinel, sentinel + 8, downgrade11.begin() + 24);
  struct TCase {
    const char* Name;
    TBytes Flight;
    TQbSSLProtocols Protocols;
    bool Refused;
    bool Alerted;
    E Code;
    // The alert description as TLS numbers it, such as 10 unexpected_message, 47 illegal_parameter
    // or 50 decode_error; -1 expects none.
    int Alert;
  } cases[] = {
      {"DEFLATE", hello([](THello& h) { h.Compression = 1; }), {P::spTls12}, true, true, E::seVerifyCompressAlgFailed,
       47},
      {"a suite not offered", hello([](THello& h) { h.Suite = CA::caAES_128_GCM_SHA256; }), {P::spTls12}, true, true,
       E::seVerifyEncAlgFailed, 47},
      {"TLS 1.1 with the TLS 1.2 client's sentinel",
       hello([&](THello& h) {
         // The CBC suite is needed: with the default GCM one, TLS 1.1 would be refused over the
         // suite, as a later case shows.
         h.Minor = 2;
         h.Random = downgrade11;
         h.Suite = CA::caECDHE_ECDSA_AES_128_CBC_SHA;
       }),
       {P::spTls1, P::spTls11, P::spTls12}, true, true, E::seIllegalRandomParameter, 47},
      {"TLS 1.1 sentinel when TLS 1.1 is the top", hello([&](THello& h) {
         // The same hello is accepted when the client itself stops at TLS 1.1, because no better
         // version was lost. The expected code and alert are then just the defaults of TOutcome.
         h.Minor = 2;
         h.Random = downgrade11;
         h.Suite = CA::caECDHE_ECDSA_AES_128_CBC_SHA;
       }),
       {P::spTls1, P::spTls11}, false, false, E::seInternalError, -1},
      {"a version not offered", hello([](THello& h) { h.Minor = 1; }), {P::spTls12}, true, true,
       E::seNotAgreeOnProtocol, 70},
      {"a GCM suite in TLS 1.1", hello([](THello& h) { h.Minor = 2; }), {P::spTls11, P::spTls12}, true, true,
       E::seInvalidCipherAlgorithm, 47},
      {"HelloRetryRequest", hello([](THello& h) {
         // A HelloRetryRequest is a ServerHello told apart by this fixed random, and it belongs to
         // TLS 1.3, which this client does not offer.
         h.Random = TBytes(HelloRetryRequestId.begin(), HelloRetryRequestId.end());
       }),
       {P::spTls12}, true, true, E::seUnexpectedPacketType, 10},
      {"verify data in a first handshake",
       hello([](THello& h) { h.Extensions = {0xFF, 0x01, 0x00, 0x19, 0x18, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                             1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }),
       {P::spTls12}, true, true, E::seInvalidMessage, 40},
      {"an extension not offered (ALPN)",
       hello([](THello& h) { h.Extensions = {0x00, 0x10, 0x00, 0x05, 0x00, 0x03, 0x02, 'h', '2'}; }), {P::spTls12},
       true, false, E::seUnsupportedExtension, -1},
      {"a ServerHello longer than its fields", Record(22, [] {
         TBytes m = ServerHello(THello());
         m.push_back(0);
         // Byte 3 is the low byte of the handshake length, raised from 45 to 46 so that the extra
         // byte counts as part of the message. The framing stays consistent and the refusal has to
         // come from parsing the fields.
         m[3] = uint8_t(m[3] + 1);
         return m;
       }()),
       {P::spTls12}, true, true, E::seInvalidMessage, 50},
      {"Certificate before ServerHello", Record(22, CertificateMessage(TBytes{0x30, 0x00})), {P::spTls12}, true, true,
       E::seUnexpectedPacketType, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome o = RunFlight(c.Flight, c.Protocols);
    EXPECT_EQ(o.Refused, c.Refused);
    EXPECT_EQ(o.Alerted, c.Alerted);
    if (c.Refused) {
      EXPECT_EQ(int(o.Code), int(c.Code));
    }
    EXPECT_EQ(o.Alert, c.Alert);
  }
}

TEST(ClientFlight, KeyExchangeParametersTheClientRefuses) {
  ASSERT_FALSE(Certificates().Ec.empty());
  ASSERT_FALSE(Certificates().Rsa.empty());
  THello ecdhe;
  THello dhe;
  dhe.Suite = CA::caDHE_RSA_AES_128_GCM_SHA256;
  THello rsa;
  rsa.Suite = CA::caRSA_AES_128_GCM_SHA256;
  // The certificate's key type has to suit the suite, or the client refuses the flight over that,
  // as the case with an ECDSA certificate for an RSA suite shows.
  const auto flight = [](const THello& h, const TBytes& der, const TBytes& keyExchange) {
    return Record(22, ServerHello(h)) + Record(22, CertificateMessage(der)) + Record(22, keyExchange);
  };
  // A point of P-256 with y changed: off the curve.
  TBytes offCurve(65, 0);
  // Uncompressed form: a 4, then 32 bytes of x and 32 of y. Index 31 is the second lowest byte of
  // x, so x = 256 and y = 2.
  offCurve[0] = 4;
  offCurve[31] = 1;
  offCurve[64] = 2;
  const TBigInteger& p = FFDHE_PRIME(TQbFiniteFieldGroupType::ffDHE2048);
  // Powers of p - 1 are just 1 and p - 1, so it gives a guessable secret, as 1 does. The cases try
  // it as g and as Ys; g = 2 with Ys = 3 passes the range checks.
  const TBigInteger pMinus1 = p.Minus(1);
  // The top half of a 2048-bit prime has 1024 bits. It is made odd so that the length, not an even
  // modulus, is what the client objects to; it need not be prime for that.
  TBigInteger p1024 = p.Shr_(1024);
  if (!p1024.IsOdd()) p1024 = p1024.Add(1);
  const TBigInteger two(2);
  const TBigInteger one(1);
  struct TCase {
    const char* Name;
    TBytes Flight;
    bool Alerted;
    E Code;
    int Alert;
  } cases[] = {
      {"an EC point off the curve", flight(ecdhe, Certificates().Ec, ECKeyExchange(0x0017, offCurve)), true,
       E::seWrongECPointFormat, 47},
      {"a compressed point", flight(ecdhe, Certificates().Ec, ECKeyExchange(0x0017, [] {
         TBytes b(33, 7);
         b[0] = 2;
         return b;
       }())),
       true, E::seInvalidMessage, 50},
      {"a point of the wrong length", flight(ecdhe, Certificates().Ec, ECKeyExchange(0x001D, TBytes(31, 9))), true,
       E::seInvalidMessage, 50},
      {"a curve not offered (secp224r1)", flight(ecdhe, Certificates().Ec, ECKeyExchange(0x0015, TBytes(57, 4))),
       true, E::seInvalidEllipticCurveName, 47},
      {"an explicit curve", flight(ecdhe, Certificates().Ec, Handshake(12, {1, 0, 0})), false,
       E::seECurveDomainTypeNotSupported, -1},
      {"a 1024-bit prime", flight(dhe, Certificates().Rsa, DHKeyExchange(p1024, two, two)), true,
       E::seErrorDiffieHelmanKeyLength, 71},
      {"g = 1", flight(dhe, Certificates().Rsa, DHKeyExchange(p, one, two)), true, E::seIllegalKeyShareParameters, 47},
      {"g = p - 1", flight(dhe, Certificates().Rsa, DHKeyExchange(p, pMinus1, two)), true,
       E::seIllegalKeyShareParameters, 47},
      {"Ys = 1", flight(dhe, Certificates().Rsa, DHKeyExchange(p, two, one)), true, E::seIllegalKeyShareParameters,
       47},
      {"Ys = p - 1", flight(dhe, Certificates().Rsa, DHKeyExchange(p, two, pMinus1)), true,
       E::seIllegalKeyShareParameters, 47},
      {"Ys = p", flight(dhe, Certificates().Rsa, DHKeyExchange(p, two, p)), true, E::seIllegalKeyShareParameters, 47},
      // Parameters in range reach the signature check, which the bogus one fails.
      {"sound parameters, bad signature", flight(dhe, Certificates().Rsa, DHKeyExchange(p, two, two.Add(1))), true,
       E::seHashVerificationNotCorrespond, 51},
      {"ServerKeyExchange in an RSA exchange", flight(rsa, Certificates().Rsa, DHKeyExchange(p, two, two)), false,
       E::seErrorServerKeyExchangeNonExportable, -1},
      {"an ECDSA certificate for an RSA suite", flight(dhe, Certificates().Ec, DHKeyExchange(p, two, two)), true,
       E::seInvalidPublicKeyAlgorithm, 43},
      {"ServerHelloDone without ServerKeyExchange",
       Record(22, ServerHello(dhe)) + Record(22, CertificateMessage(Certificates().Rsa)) + Record(22, Handshake(14, {})),
       true, E::seUnexpectedPacketType, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome o = RunFlight(c.Flight);
    EXPECT_TRUE(o.Refused);
    // Two cases expect false and no alert on the wire: the explicit curve and the
    // ServerKeyExchange in an RSA exchange.
    EXPECT_EQ(o.Alerted, c.Alerted);
    EXPECT_EQ(int(o.Code), int(c.Code));
    EXPECT_EQ(o.Alert, c.Alert);
  }
}

// An x25519 share of small order, signed by the server's key: the shared
// secret is all zeros and the client refuses it before sending anything. The
// same flight with a sound share gets the client's whole answer, under a CBC
// suite followed by an empty application-data record.
TEST(ClientFlight, SignedX25519Shares) {
  ASSERT_FALSE(Certificates().Rsa.empty());
  TQbKey key;
  key.ImportFrom(AnsiString(Certificates().RsaKey));
  // Signing below needs the private half, so a key imported without it stops the test here.
  ASSERT_TRUE(key.GetIsPrivate());
  TBytes sound(32, 0);
  sound[0] = 9;  // the base point
  struct TCase {
    const char* Name;
    bool Zero;
    CA Suite;
    // 20 is ChangeCipherSpec, 21 alert, 22 handshake and 23 application data. The run 22, 20, 22
    // is thus ClientKeyExchange, ChangeCipherSpec and the encrypted Finished.
    std::vector<uint8_t> Records;  // the content types the client sends
  } cases[] = {
      {"small order", true, CA::caECDHE_RSA_AES_128_GCM_SHA256, {21}},
      {"base point, GCM", false, CA::caECDHE_RSA_AES_128_GCM_SHA256, {22, 20, 22}},
      {"base point, CBC", false, CA::caECDHE_RSA_AES_128_CBC_SHA256, {22, 20, 22, 23}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fuzz::TClientFlight client({P::spTls12});
    THello h;
    h.Suite = c.Suite;
    // Named curve, group 001D for x25519, and a length of 32. The same bytes must be signed and
    // sent, so body starts as a copy of them.
    TBytes params = {3, 0x00, 0x1D, 32};
    Append(params, c.Zero ? TBytes(32, 0) : sound);
    // The signature covers client random, server random and parameters, in that order. Signing
    // therefore has to wait until the client exists, and h.Random must be the one that
    // ServerHello(h) sends.
    TBytes signedData(client.Client().Random.begin(), client.Client().Random.begin() + 32);
    Append(signedData, h.Random);
    Append(signedData, params);
    // Hash and padding have to match the scheme 0401 written into the message, rsa_pkcs1_sha256.
    // With a signature that verifies, the small-order case can fail on nothing but its share.
    const TBytes signature = key.Sign(signedData, TQbHashAlgorithm::haSHA2_256, TQbPaddingMode::pmPKCS1);
    TBytes body = params;
    Append(body, {0x04, 0x01});
    Put16(body, signature.size());
    Append(body, signature);
    const TBytes flight = Record(22, ServerHello(h)) + Record(22, CertificateMessage(Certificates().Rsa)) +
                          Record(22, Handshake(12, body)) + Record(22, Handshake(14, {}));
    TOutcome o;
    try {
      client.Receive(flight.data(), flight.size());
    } catch (const EQbAlertError& e) {
      o = {true, true, e.ErrorCode(), -1};
    }
    EXPECT_EQ(o.Refused, c.Zero);
    const TBytes sent = client.Drain();
    std::vector<uint8_t> types;
    size_t lastLength = 0;
    // Steps from record to record: 5 header bytes, then the length held in bytes 3 and 4. After
    // the loop lastLength belongs to the last record.
    for (size_t at = 0; at + 5 <= sent.size(); at += 5 + lastLength) {
      types.push_back(sent[at]);
      lastLength = (size_t(sent[at + 3]) << 8) | sent[at + 4];
    }
    // For the zero share a lone 21 shows that no ClientKeyExchange went out before the alert.
    EXPECT_EQ(types, c.Records);
    if (c.Zero) {
      EXPECT_EQ(int(o.Code), int(E::seIllegalKeyShareParameters));
      EXPECT_EQ(sent.back(), 47);
    } else if (c.Records.size() == 4) {
      // The CBC record carries no data: an explicit IV and the 32-byte MAC
      // padded to 48 bytes.
      EXPECT_EQ(lastLength, 64u);
    }
  }
}

// The flights written above, as seeds.
std::vector<fuzz::Bytes> WrittenFlights() {
  std::vector<fuzz::Bytes> out;
  for (CA suite : {CA::caECDHE_ECDSA_AES_128_GCM_SHA256, CA::caDHE_RSA_AES_128_GCM_SHA256,
                   CA::caRSA_AES_128_CBC_SHA, CA::caAnon_AES_128_CBC_SHA}) {
    THello h;
    h.Suite = suite;
    // Fuzz inputs carry two bytes ahead of the records, unlike the flights given to RunFlight.
    TBytes f = {0, 0};
    Append(f, Record(22, ServerHello(h)));
    // An anonymous suite sends no Certificate; the others get the one whose key type fits.
    if (suite != CA::caAnon_AES_128_CBC_SHA)
      Append(f, Record(22, CertificateMessage(suite == CA::caECDHE_ECDSA_AES_128_GCM_SHA256 ? Certificates().Ec
                                                                                           : Certificates().Rsa)));
    // ServerKeyExchange is left out, which of these four suites only the plain RSA one permits.
    Append(f, Record(22, Handshake(14, {})));
    out.push_back(f);
  }
  return out;
}

TEST(TLSClientFlightFuzzReplay, CorpusAndSeededMutationsRunClean) {
  std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls_client_flight");
  ASSERT_GE(corpus.size(), 8u) << "seed corpus not found";
  for (const fuzz::Bytes& f : WrittenFlights()) corpus.push_back(f);
  // The seed is fixed, so a failure can be repeated. ASSERT_NO_THROW returns from the lambda alone
  // and prints the input that threw.
  const int runs = fuzz::ReplayCorpus(corpus, 15, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzTLSClientFlight(d.data(), d.size())) << fuzz::Show(d);
  });
  // Each input runs once as it is and 15 times mutated: 12 inputs make 192 runs.
  EXPECT_EQ(runs, 16 * int(corpus.size()));
}

// ---------------------------------------------------------------- TLS 1.3

// A TLS 1.3 flight: plaintext records and messages the harness protects.
struct TStep {
  bool Protected;
  // A whole record with its header when Protected is false; a bare handshake message, which the
  // harness puts under keys, when it is true.
  TBytes Bytes;
};

// The description of the last plaintext alert the client sent (-1: none;
// alerts under keys are not read).
int PlainAlert(const TBytes& sent) {
  int alert = -1;
  for (size_t at = 0; at + 5 <= sent.size();) {
    const size_t length = (size_t(sent[at + 3]) << 8) | sent[at + 4];
    // The record 15 03 03 00 02 02 2F gives 47. A protected TLS 1.3 record has the outer type 23
    // and is passed over. The size test keeps a cut-off record from being read past its end.
    if (sent[at] == 21 && length == 2 && at + 7 <= sent.size()) alert = sent[at + 6];
    at += 5 + length;
  }
  return alert;
}

// Takes a function instead of finished bytes, because the server must echo a session id that is
// known once the client has made its ClientHello. Steps run in order until one throws.
TOutcome RunTls13Flight(const std::function<std::vector<TStep>(const TBytes& sessionId)>& make) {
  fuzz::TTls13Flight flight;
  // The flights set the session id themselves through Hello13, so that a case can send a wrong
  // one.
  flight.EchoSessionId = false;
  // The legacy session id of the ClientHello: record and handshake headers,
  // version, random, length byte.
  const TBytes& hello = flight.Client.ClientHello;
  // Headers of 5 and 4 bytes, 2 of version and 32 of random put the length byte at 43 and the id
  // at 44.
  const TBytes sessionId(hello.begin() + 44, hello.begin() + 44 + hello[43]);
  TOutcome o;
  try {
    for (const TStep& step : make(sessionId)) {
      if (step.Protected)
        flight.Protected(step.Bytes.data(), step.Bytes.size(), TQbContentType::ctHandshake);
      else
        flight.Plain(step.Bytes.data(), step.Bytes.size());
    }
  } catch (const EQbAlertError& e) {
    o = {true, true, e.ErrorCode(), -1};
  } catch (const EQbError& e) {
    o = {true, false, e.ErrorCode(), -1};
  }
  o.Alert = PlainAlert(flight.Client.Drain());
  return o;
}

TBytes Extension(uint16_t type, const TBytes& body) {
  TBytes e;
  Put16(e, type);
  Put16(e, body.size());
  return e + body;
}

TBytes KeyShare(uint16_t group, const TBytes& key) {
  TBytes b;
  Put16(b, group);
  if (key.empty()) return Extension(0x33, b);  // a HelloRetryRequest names the group only
  // A ServerHello share is group, length and key. With a 32-byte key the body has 36 bytes, so for
  // x25519 the extension starts 00 33 00 24 00 1D 00 20.
  Put16(b, key.size());
  return Extension(0x33, b + key);
}

// TLS 1.3 is chosen by this extension, 00 2B 00 02 03 04, while the version field of the hello
// itself stays 0303 through THello::Minor.
const TBytes kVersions13 = Extension(0x2B, {3, 4});

TBytes Hello13(const TBytes& sessionId, const TBytes& extensions, CA suite = CA::caAES_128_GCM_SHA256,
               bool retry = false) {
  THello h;
  h.SessionId = sessionId;
  h.Suite = suite;
  // Replaces the default renegotiation_info, which has no place in TLS 1.3.
  h.Extensions = extensions;
  if (retry) h.Random.assign(HelloRetryRequestId.begin(), HelloRetryRequestId.end());
  return ServerHello(h);
}

TBytes Certificate13(const TBytes& der, const TBytes& context = {}) {
  TBytes entry;
  Put24(entry, der.size());
  Append(entry, der);
  // Each entry ends with its own extension block, empty here, and the body starts with a request
  // context. CertificateMessage writes neither, so the two forms can't be exchanged.
  Put16(entry, 0);
  TBytes body = {uint8_t(context.size())};
  Append(body, context);
  Put24(body, entry.size());
  return Handshake(11, body + entry);
}

TBytes Verify13(uint16_t scheme) {
  TBytes b;
  Put16(b, scheme);
  // The signature is 4 arbitrary bytes, so a scheme that passes the other checks still fails on
  // verification.
  Put16(b, 4);
  return Handshake(15, b + TBytes{1, 2, 3, 4});
}

TEST(ClientFlight, Tls13FlightsTheClientRefuses) {
  ASSERT_FALSE(Certificates().Ec.empty());
  ASSERT_FALSE(Certificates().Rsa.empty());
  TBytes base(32, 0);
  base[0] = 9;  // the x25519 base point: a share that works
  const TBytes goodShare = KeyShare(0x1D, base);
  const TBytes encrypted = Handshake(8, {0, 0});
  // Keys are in force after this hello, so the handshake messages that follow it go out as
  // protected steps.
  const auto hello = [&](const TBytes& id) { return Record(22, Hello13(id, kVersions13 + goodShare)); };
  // The valid start that the CertificateVerify and Finished cases share, which leaves the message
  // under test as the first thing wrong.
  const auto upToCertificate = [&](const TBytes& id, const TBytes& der) {
    return std::vector<TStep>{{false, hello(id)}, {true, encrypted}, {true, Certificate13(der)}};
  };
  struct TCase {
    const char* Name;
    std::function<std::vector<TStep>(const TBytes&)> Flight;
    E Code;
    int Alert;  // -1: none in plaintext (once keys are in force alerts are protected)
  } cases[] = {
      {"x25519 share of all zeros",
       [&](const TBytes& id) { return std::vector<TStep>{{false, Record(22, Hello13(id, kVersions13 + KeyShare(0x1D, TBytes(32, 0))))}}; },
       E::seIllegalKeyShareParameters, 47},
      {"legacy session id not echoed",
       [&](const TBytes&) { return std::vector<TStep>{{false, hello(TBytes(32, 0))}}; }, E::seIllegalSessionIDParameter,
       47},
      {"HelloRetryRequest without supported_versions",
       [&](const TBytes& id) {
         // Group 0x17 has not been shared yet, so asking for it is legitimate and the absent
         // version extension is the one thing wrong.
         return std::vector<TStep>{{false, Record(22, Hello13(id, KeyShare(0x17, {}), CA::caAES_128_GCM_SHA256, true))}};
       },
       E::seNotAgreeOnProtocol, 47},
      {"HelloRetryRequest for the group already shared",
       [&](const TBytes& id) {
         return std::vector<TStep>{
             {false, Record(22, Hello13(id, kVersions13 + KeyShare(0x1D, {}), CA::caAES_128_GCM_SHA256, true))}};
       },
       E::seVerifyKeyExAlgFailed, 47},
      {"a second HelloRetryRequest",
       [&](const TBytes& id) {
         // The first request is legitimate; a client may be sent back once, so the identical
         // second one is refused.
         const TBytes retry = Record(22, Hello13(id, kVersions13 + KeyShare(0x17, {}), CA::caAES_128_GCM_SHA256, true));
         return std::vector<TStep>{{false, retry}, {false, retry}};
       },
       E::seUnexpectedPacketType, 10},
      {"a ServerHello with another suite than its HelloRetryRequest",
       [&](const TBytes& id) {
         // The second hello also carries a share for 0x1D where 0x17 was asked for, but the
         // expected code pins the suite check as the one that answers.
         return std::vector<TStep>{
             {false, Record(22, Hello13(id, kVersions13 + KeyShare(0x17, {}), CA::caAES_128_GCM_SHA256, true))},
             {false, Record(22, Hello13(id, kVersions13 + goodShare, CA::caAES_256_GCM_SHA384))}};
       },
       E::seVerifyEncAlgFailed, 47},
      {"ServerHello and EncryptedExtensions in one plaintext record",
       [&](const TBytes& id) {
         // EncryptedExtensions has to come under the keys that ServerHello brings into force, so
         // nothing may follow ServerHello in its plaintext record.
         return std::vector<TStep>{{false, Record(22, Hello13(id, kVersions13 + goodShare) + encrypted)}};
       },
       E::seUnexpectedPacketType, -1},
      {"key_share in EncryptedExtensions",
       [&](const TBytes& id) {
         // The extension is well formed, 40 bytes behind their block length; it is refused for the
         // message it appears in.
         TBytes block;
         Put16(block, goodShare.size());
         return std::vector<TStep>{{false, hello(id)}, {true, Handshake(8, block + goodShare)}};
       },
       E::seWrongExtensionData, -1},
      {"ChangeCipherSpec after EncryptedExtensions",
       [&](const TBytes& id) {
         return std::vector<TStep>{{false, hello(id)}, {true, encrypted}, {false, Record(20, {1})}};
       },
       E::seUnexpectedPacketType, -1},
      {"KeyUpdate during the handshake",
       [&](const TBytes& id) {
         // KeyUpdate (24) has its place after the handshake is complete, so correct protection
         // does not help it here.
         return std::vector<TStep>{{false, hello(id)}, {true, encrypted}, {true, Handshake(24, {0})}};
       },
       E::seUnexpectedPacketType, -1},
      {"a server Certificate with a request context",
       [&](const TBytes& id) {
         return std::vector<TStep>{{false, hello(id)}, {true, encrypted}, {true, Certificate13(Certificates().Rsa, {7})}};
       },
       E::seInvalidMessage, -1},
      {"CertificateVerify with rsa_pkcs1_sha256",
       [&](const TBytes& id) {
         auto steps = upToCertificate(id, Certificates().Rsa);
         // TLS 1.3 bars PKCS #1 v1.5 from CertificateVerify although the key is RSA. In the next
         // case, with SHA-1, the error names the hash instead.
         steps.push_back({true, Verify13(0x0401)});
         return steps;
       },
       E::seInvalidSignatureSchemeAlgorithm, -1},
      {"CertificateVerify with rsa_pkcs1_sha1",
       [&](const TBytes& id) {
         auto steps = upToCertificate(id, Certificates().Rsa);
         steps.push_back({true, Verify13(0x0201)});
         return steps;
       },
       E::seInvalidHashAlgorithm, -1},
      {"CertificateVerify with the P-384 scheme for a P-256 key",
       [&](const TBytes& id) {
         auto steps = upToCertificate(id, Certificates().Ec);
         // 0503 binds ECDSA to P-384, while the certificate's key is on P-256.
         steps.push_back({true, Verify13(0x0503)});
         return steps;
       },
       E::seCertificateNotCorrespondToRequiredSignatureAlgorithms, -1},
      {"CertificateVerify whose signature does not verify",
       [&](const TBytes& id) {
         auto steps = upToCertificate(id, Certificates().Ec);
         // 0403 fits the key, so the check gets as far as the signature bytes.
         steps.push_back({true, Verify13(0x0403)});
         return steps;
       },
       E::seHashVerificationNotCorrespond, -1},
      {"Finished without a CertificateVerify",
       [&](const TBytes& id) {
         auto steps = upToCertificate(id, Certificates().Ec);
         // The zero verify data does not matter: the message type is refused because a
         // CertificateVerify has to come first.
         steps.push_back({true, Handshake(20, TBytes(32, 0))});
         return steps;
       },
       E::seUnexpectedPacketType, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TOutcome o = RunTls13Flight(c.Flight);
    EXPECT_TRUE(o.Refused);
    EXPECT_EQ(int(o.Code), int(c.Code));
    // Alerted is not compared here. For most cases -1 just says that no plaintext alert went out,
    // so the error code carries the check.
    EXPECT_EQ(o.Alert, c.Alert);
  }
}

TEST(TLS13ClientFlightFuzzReplay, CorpusAndSeededMutationsRunClean) {
  std::vector<fuzz::Bytes> corpus = fuzz::LoadCorpus("tls13_client_flight");
  ASSERT_GE(corpus.size(), 5u) << "seed corpus not found";
  const int runs = fuzz::ReplayCorpus(corpus, 15, 20261215, [](const fuzz::Bytes& d) {
    ASSERT_NO_THROW(fuzz::FuzzTLS13ClientFlight(d.data(), d.size())) << fuzz::Show(d);
  });
  // Each corpus file runs as it is and with its 15 mutations; no flights written above are added
  // to this corpus.
  EXPECT_EQ(runs, 16 * int(corpus.size()));
}

}  // namespace
}  // namespace ombrix
