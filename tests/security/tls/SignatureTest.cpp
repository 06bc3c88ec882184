// Certificates and signatures of the protocol services: the Certificate
// message over real certificates, and ServerKeyExchange and CertificateVerify
// signatures that openssl made, checked in the TLS 1.0 and TLS 1.2 forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "LayersTestUtil.h"
#include "OpenSSLPeer.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbLayersProtocol.h"

namespace ombrix {
namespace {

using test::TRecordingHandshakeLayer;

TBytes RandomBytes(int32_t n) { return SystemRandom()->RandomBytes(n); }

// Key and certificate files are made once for the suite, while googletest builds a new fixture
// object for each test. A test can therefore change its certificates, offer or record layer
// without affecting the next one. The helpers all write to the same in.bin and sig.bin in Dir, so
// a second call overwrites the files of the first.
class Signatures : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X characters in place, so the path has to be a writable array. If
    // it fails, Dir stays empty and the chain below stops before it runs openssl.
    char tmpl[] = "/tmp/ombrix_sig_XXXXXX";
    if (::mkdtemp(tmpl)) Dir = tmpl;
    // The commands run in dependency order: the two key and certificate pairs first, then the DER
    // keys and public keys derived from them. The first nonzero exit status ends the chain and
    // leaves Ok false. The -traditional option makes openssl write the RSA key as PKCS#1 instead
    // of PKCS#8, the form AddPrivateKeys decodes.
    Ok = !Dir.empty() &&
         std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=rsa -keyout " + Dir +
                      "/rsa.key -out " + Dir + "/rsa.pem >/dev/null 2>&1")
                         .c_str()) == 0 &&
         std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=ec "
                      "-keyout " + Dir + "/ec.key -out " + Dir + "/ec.pem >/dev/null 2>&1")
                         .c_str()) == 0 &&
         std::system(("openssl rsa -in " + Dir + "/rsa.key -traditional -outform DER -out " + Dir +
                      "/rsa.der >/dev/null 2>&1 && openssl ec -in " + Dir + "/ec.key -outform DER -out " + Dir +
                      "/ec.der >/dev/null 2>&1 && openssl x509 -in " + Dir + "/rsa.pem -pubkey -noout > " + Dir +
                      "/rsa.pub && openssl x509 -in " + Dir + "/ec.pem -pubkey -noout > " + Dir + "/ec.pub")
                         .c_str()) == 0;
  }
  static void TearDownTestSuite() {
    // The error_code overload reports a failed removal without throwing, so cleanup cannot turn
    // into a test error. An empty Dir means nothing was created.
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps googletest from running the test body, so with missing key
    // files every test fails here and not later with a confusing signature error.
    ASSERT_TRUE(Ok);
    Rsa.ImportFrom(AnsiString(Dir + "/rsa.pem"));
    Ec.ImportFrom(AnsiString(Dir + "/ec.pem"));
    // Options keeps a pointer to Offer, not its contents, so tests can refill Offer between cases
    // after the layer has been built.
    Options.ClientHelloExtensions = &Offer;
    Layer = std::make_unique<TRecordLayer>(Options, TRecordingHandshakeLayer::ClassRef());
    // These are the client and server randoms, 32 bytes each. A ServerKeyExchange signature covers
    // them ahead of the parameters, so signer and verifier must see the same 64 bytes.
    Layer->HandshakeLayer().Random = RandomBytes(64);
  }
  // Gives the certificates their private keys (for the signing tests).
  void AddPrivateKeys() {
    // The tuples hold pointers to the fixture's certificates, so the key is assigned to the
    // members themselves even though each tuple is copied by the loop.
    for (auto [cert, file, algorithm] : {std::tuple{&Rsa, "rsa.der", TQbAsymmetricAlgorithm::aaRSA},
                                         std::tuple{&Ec, "ec.der", TQbAsymmetricAlgorithm::aaEC}}) {
      const std::string der = test::ReadFile(Dir + "/" + file);
      TQbKey key;
      // The PEM files read in SetUp hold certificates only, so the private halves have to come
      // from the separate DER key files.
      TQbKeyFiles::DecodeKeyFromPKCS1Format(key, TBytes(der.begin(), der.end()), algorithm, false);
      cert->GetKey()->Assign(key);
      ASSERT_TRUE(cert->GetKey()->GetIsPrivate());
    }
  }
  // openssl dgst with the given options checks a signature of data.
  static bool OpenSSLVerifies(const std::string& pub, const std::string& options, const TBytes& data,
                              const TBytes& signature) {
    for (auto [name, bytes] : {std::pair{"in.bin", &data}, std::pair{"sig.bin", &signature}}) {
      // The stream is closed at the end of each pass, which flushes both files before openssl
      // reads them.
      std::ofstream out(Dir + "/" + name, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    }
    const std::string cmd = "openssl dgst " + options + " -verify " + Dir + "/" + pub + " -signature " + Dir +
                            "/sig.bin " + Dir + "/in.bin >/dev/null 2>&1";
    // openssl dgst -verify exits with a nonzero status when the signature does not match, so the
    // exit status is the whole answer.
    return std::system(cmd.c_str()) == 0;
  }
  // openssl dgst with the given options signs data with a key file.
  static TBytes Sign(const std::string& key, const std::string& options, const TBytes& data) {
    {
      // The inner block closes the stream, and so flushes in.bin, before the command below reads
      // it.
      std::ofstream out(Dir + "/in.bin", std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    const std::string cmd = "openssl dgst " + options + " -sign " + Dir + "/" + key + " -out " + Dir + "/sig.bin " +
                            Dir + "/in.bin >/dev/null 2>&1";
    // The status is checked before sig.bin is read, because the file may still hold the signature
    // of an earlier call. An empty result marks the failure.
    if (std::system(cmd.c_str()) != 0) return {};
    const std::string s = test::ReadFile(Dir + "/sig.bin");
    return TBytes(s.begin(), s.end());
  }
  // A ServerKeyExchange of parameters, scheme (none below 0) and signature,
  // read up to the end of its parameters.
  static TBytes KeyExchange(const TBytes& params, int32_t code, const TBytes& signature) {
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htServerKeyExchange);
    // The parameters go in without a length prefix, while WriteBuf16 puts a two-byte length before
    // the signature. With 69 parameter bytes, a scheme and a 256-byte RSA signature the message
    // has 4 + 69 + 2 + 2 + 256 = 333 bytes.
    m.WriteBuf0(params);
    // A negative code leaves the two scheme bytes out altogether, which is the form used before
    // TLS 1.2.
    if (code >= 0) m.WriteInt16(uint16_t(code));
    m.WriteBuf16(signature);
    m.Complete();
    // WriteOffset marks the end of what was written, so the copy takes the buffer only up to
    // there.
    return TBytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
  }
  // The alert description the call sent (0 for none), its error in code.
  template <class F>
  int AlertOf(F&& call, TQbErrorCode& code) {
    // The code is reset first, so callers may pass an uninitialized variable and a call that does
    // not throw reports seSuccess.
    code = TQbErrorCode::seSuccess;
    try {
      call();
    } catch (const EQbAlertError& e) {
      code = e.ErrorCode();
    }
    const TBytes out = test::DrainPipe(*Layer);
    // A lone unencrypted alert takes 7 bytes: a 5-byte record header, the level and the
    // description, so index 6 is the description. Output of any other length counts as no alert.
    return out.size() == 7 ? out[6] : 0;
  }

  // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object.
  static std::string Dir;
  static bool Ok;
  TQbCertificate Rsa, Ec;
  TTLSHelloExtensions Offer;
  TQbSecurityOptions Options;
  // Declared after Offer and Options, so it is destroyed before them and the extensions it can
  // reach through Options outlive it.
  std::unique_ptr<TRecordLayer> Layer;
};
std::string Signatures::Dir;
bool Signatures::Ok = false;

// Each case signs the same randoms and parameters with openssl, wraps the result in a message and
// lets a client verify it. Both the alert and the error code are compared, because several cases
// share alert 51 but differ in the error.
TEST_F(Signatures, Tls12ServerKeyExchangeOnlyWithAnOfferedScheme) {
  const TBytes params = RandomBytes(69);
  // Kept as a copy because signed_ is built from it once, and each reinitialized handshake layer
  // needs the same value again.
  const TBytes random = Layer->HandshakeLayer().Random;
  TBytes signed_(random);
  signed_.insert(signed_.end(), params.begin(), params.end());
  // TLS fixes the PSS salt length to the hash length, 32 bytes for SHA-256, so openssl is told to
  // use the digest size.
  const std::string pss = "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";
  struct {
    const char* Name;
    bool Ec;
    std::vector<uint16_t> Offered;  // empty: no signature_algorithms sent
    int32_t Code;
    std::string SignOptions;
    bool Damage;
    // 47 is illegal_parameter, for a known scheme the client did not offer. 51 is decrypt_error,
    // for a signature that fails, a scheme of the wrong key type or an unknown code.
    int Alert;  // 0: accepted
    TQbErrorCode Error;
  } cases[] = {
      {"pkcs1 sha256", false, {0x0401}, 0x0401, "-sha256", false, 0, TQbErrorCode::seSuccess},
      {"pss rsae sha256", false, {0x0804, 0x0401}, 0x0804, pss, false, 0, TQbErrorCode::seSuccess},
      {"pkcs1 sha384", false, {0x0501}, 0x0501, "-sha384", false, 0, TQbErrorCode::seSuccess},
      {"ecdsa sha256", true, {0x0403}, 0x0403, "-sha256", false, 0, TQbErrorCode::seSuccess},
      {"ecdsa sha1 offered", true, {0x0203, 0x0403}, 0x0203, "-sha1", false, 0, TQbErrorCode::seSuccess},
      {"scheme not offered", false, {0x0804}, 0x0401, "-sha256", false, 47, TQbErrorCode::seInvalidSignatureSchemeAlgorithm},
      {"no list: sha1 only", false, {}, 0x0201, "-sha1", false, 0, TQbErrorCode::seSuccess},
      {"no list: sha256 refused", false, {}, 0x0401, "-sha256", false, 47, TQbErrorCode::seInvalidSignatureSchemeAlgorithm},
      {"scheme of another key type", false, {0x0403}, 0x0403, "-sha256", false, 51,
       TQbErrorCode::seHashVerificationNotCorrespond},
      {"unknown scheme", false, {0x0401}, 0x0999, "-sha256", false, 51, TQbErrorCode::seInvalidSignatureSchemeAlgorithm},
      {"damaged signature", false, {0x0401}, 0x0401, "-sha256", true, 51, TQbErrorCode::seHashVerificationNotCorrespond},
      {"pkcs1 signature under pss code", false, {0x0804}, 0x0804, "-sha256", false, 51,
       TQbErrorCode::seHashVerificationNotCorrespond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Offer.Clear();
    // The extension is created only for a nonempty list. The two cases without a list need it to
    // be absent, since that is when TLS 1.2 falls back to SHA-1: 0x0201 passes and 0x0401 is
    // refused.
    if (!c.Offered.empty()) {
      auto* list = Offer.FindOrCreate<TTLSSignatureAlgorithmsExtension>();
      for (uint16_t code : c.Offered)
        list->Add(static_cast<TQbSSLSignatureScheme>(TCipherSuites::ToSignatureScheme(code)));
    }
    TBytes signature = Sign(c.Ec ? "ec.key" : "rsa.key", c.SignOptions, signed_);
    ASSERT_FALSE(signature.empty());
    // Flipping one bit keeps the length, so the message still parses and the failure has to come
    // from the signature check.
    if (c.Damage) signature[10] ^= 1;
    TBytes bytes = KeyExchange(params, c.Code, signature);
    THandshakeMessage in(bytes, 0);
    // The verifier gets no separate parameter argument, so the read position tells it where the
    // signed parameters end. The skip must equal the size of params, and the next bytes read are
    // the scheme.
    in.SkipRead(69);
    TTls12HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    TQbErrorCode error;
    EXPECT_EQ(AlertOf([&] { service.VerifyServerKeyExchange(in, c.Ec ? &Ec : &Rsa); }, error), c.Alert);
    EXPECT_EQ(error, c.Error);
    Layer->Reinitialize();
    // Without the old randoms the next signature, made over signed_, would not match what the
    // service hashes.
    Layer->HandshakeLayer().Random = random;
  }
  {
    // A forged signature: the message names the certificate whose key it
    // does not fit, and what that means.
    Offer.Clear();
    // The scheme is offered, so the refusal comes from the signature and not from the scheme
    // check.
    Offer.FindOrCreate<TTLSSignatureAlgorithmsExtension>()->Add(
        static_cast<TQbSSLSignatureScheme>(TCipherSuites::ToSignatureScheme(0x0401)));
    TBytes signature = Sign("rsa.key", "-sha256", signed_);
    ASSERT_FALSE(signature.empty());
    signature[10] ^= 1;
    TBytes bytes = KeyExchange(params, 0x0401, signature);
    THandshakeMessage in(bytes, 0);
    in.SkipRead(69);
    TTls12HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    std::string message;
    // AlertOf keeps only the error code, so the exception is caught here for its text. If nothing
    // is thrown, message stays empty and the searches below fail.
    try {
      service.VerifyServerKeyExchange(in, &Rsa);
    } catch (const EQbError& e) {
      message = WideToUtf8(e.Message());
    }
    EXPECT_NE(message.find("The signature received does not verify"), std::string::npos) << message;
    const std::string subject = Rsa.GetSubjectName()->ToString();
    EXPECT_NE(message.find("not signed by the key of its certificate '" + subject), std::string::npos) << message;
    EXPECT_NE(message.find("do not belong together"), std::string::npos) << message;
    Layer->Reinitialize();
    Layer->HandshakeLayer().Random = random;
  }
  TTls12HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
  TBytes bytes = KeyExchange(params, 0x0401, {});
  THandshakeMessage in(bytes, 0);
  // A missing certificate has to end in an exception, not in a null dereference or an accepted
  // message.
  EXPECT_THROW(service.VerifyServerKeyExchange(in, nullptr), EQbError);
}

// Before TLS 1.2 the message names no scheme and the key type fixes the hash: RSA signs the MD5
// and SHA-1 digests joined together, ECDSA signs SHA-1 alone. An RSA signature over SHA-256
// therefore fails with 51 just like a damaged one.
TEST_F(Signatures, Tls10ServerKeyExchangeSignsMd5Sha1) {
  const TBytes params = RandomBytes(40);
  const TBytes random = Layer->HandshakeLayer().Random;
  TBytes signed_(random);
  signed_.insert(signed_.end(), params.begin(), params.end());
  struct {
    bool Ec;
    std::string Options;
    bool Damage;
    int Alert;
  } cases[] = {{false, "-md5-sha1", false, 0}, {true, "-sha1", false, 0}, {false, "-md5-sha1", true, 51},
               {false, "-sha256", false, 51}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Options + (c.Damage ? " damaged" : ""));
    TBytes signature = Sign(c.Ec ? "ec.key" : "rsa.key", c.Options, signed_);
    ASSERT_FALSE(signature.empty());
    if (c.Damage) signature.back() ^= 1;
    // The code -1 omits the scheme, so the signature length follows directly after the 40
    // parameter bytes.
    TBytes bytes = KeyExchange(params, -1, signature);
    THandshakeMessage in(bytes, 0);
    in.SkipRead(40);
    TTls10HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    TQbErrorCode error;
    EXPECT_EQ(AlertOf([&] { service.VerifyServerKeyExchange(in, c.Ec ? &Ec : &Rsa); }, error), c.Alert);
    Layer->Reinitialize();
    Layer->HandshakeLayer().Random = random;
  }
}

// The server side checks a client's CertificateVerify. A correctly made SHA-1 signature is still
// refused, with 71 (insufficient_security), while a scheme that does not fit the RSA key or a
// wrong hash gives 51 and an empty signature gives 50 (decode_error).
TEST_F(Signatures, Tls12CertificateVerifyRefusesSha1) {
  const TBytes transcript = RandomBytes(500);
  struct {
    int32_t Code;
    std::string Options;
    bool Empty;
    int Alert;
    TQbErrorCode Error;
  } cases[] = {
      {0x0401, "-sha256", false, 0, TQbErrorCode::seSuccess},
      {0x0201, "-sha1", false, 71, TQbErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {0x0403, "-sha256", false, 51, TQbErrorCode::seCertificateNotCorrespondToRequiredSignatureAlgorithms},
      {0x0401, "-sha256", true, 50, TQbErrorCode::seInvalidMessage},
      {0x0401, "-sha384", false, 51, TQbErrorCode::seHashVerificationNotCorrespond},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Code);
    TTls12HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
    // The signature covers the handshake transcript, which is not part of the message, so it must
    // be stored in the service before the check.
    service.StoreNegotiationData(transcript.data(), 0, 500);
    // openssl gets the raw transcript and hashes it itself. For the 0x0401 case signed with
    // SHA-384, the digest therefore differs from the SHA-256 one the code announces.
    const TBytes signature = c.Empty ? TBytes() : Sign("rsa.key", c.Options, transcript);
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htCertificateVerify);
    m.WriteInt16(uint16_t(c.Code));
    m.WriteBuf16(signature);
    m.Complete();
    TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
    THandshakeMessage in(bytes, 0);
    TQbErrorCode error;
    EXPECT_EQ(AlertOf([&] { service.VerifyCertificateMessage(in, &Rsa); }, error), c.Alert);
    EXPECT_EQ(error, c.Error);
    Layer->Reinitialize();
  }
}

TEST_F(Signatures, SchemeListsOfCertificateRequests) {
  TTls12HandshakeProtocol server(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htCertificateRequest);
  server.WriteSignatureAndHash(m);
  m.Complete();
  TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
  // 4 header bytes, a 2-byte list length and 13 schemes of 2 bytes each. The size is asserted
  // because the lines below index up to byte 31.
  ASSERT_EQ(bytes.size(), 4u + 2 + 26);
  EXPECT_EQ(bytes[5], 26);
  EXPECT_EQ((bytes[6] << 8) | bytes[7], 0x0401);
  // The schemes start at byte 6, so the thirteenth is at 6 + 12 * 2 = 30.
  EXPECT_EQ((bytes[30] << 8) | bytes[31], 0x0807);
  TTls12HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
  THandshakeMessage in(bytes, 0);
  client.ReadSignatureAndHash(in);
  ASSERT_EQ(client.RequestedSignatureSchemes.size(), 13u);
  EXPECT_EQ(client.RequestedSignatureSchemes[12], TQbSSLSignatureScheme::ssEd25519);
  // Unknown codes are dropped; an empty list changes nothing.
  TBytes mixed = {13, 0, 0, 8, 0, 6, 0x09, 0x99, 0x08, 0x04, 0x02, 0x01};
  // The list announces 6 bytes, which are the codes 0x0999, 0x0804 and 0x0201. The first is
  // unknown, and the other two replace the 13 schemes read before instead of being added to them.
  THandshakeMessage in2(mixed, 0);
  client.ReadSignatureAndHash(in2);
  EXPECT_EQ(client.RequestedSignatureSchemes,
            (std::vector<TQbSSLSignatureScheme>{TQbSSLSignatureScheme::ssRSA_PSS_RSAE_SHA256,
                                                TQbSSLSignatureScheme::ssRSA_PKCS1_SHA1}));
  TBytes empty = {13, 0, 0, 2, 0, 0};
  THandshakeMessage in3(empty, 0);
  client.ReadSignatureAndHash(in3);
  // The two schemes of the previous message are still there, so a zero-length list does not clear
  // the earlier result.
  EXPECT_EQ(client.RequestedSignatureSchemes.size(), 2u);
}

// A request written by the server is first read back by a client, then hand-built bodies probe the
// reader: certificate types it cannot use, empty name lists and broken lengths.
TEST_F(Signatures, CertificateRequestNamesAndTypes) {
  TQbDistinguishedNameList names;
  names.Add(Rsa.GetSubjectName()->Clone());
  names.Add(Ec.GetSubjectName()->Clone());
  TTls12HandshakeProtocol server(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htCertificateRequest);
  server.MakeCertificateRequestMessage(m, &names);
  m.Complete();
  const TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
  {
    TBytes copy = bytes;
    THandshakeMessage in(copy, 0);
    TTls12HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    std::unique_ptr<TQbDistinguishedNameList> read = client.ParseCertificateRequestMessage(in);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->GetCount(), 2);
    // Checking index 1 shows that the names keep the order in which they were added.
    EXPECT_TRUE(read->GetName(1)->Equals(Ec.GetSubjectName()));
    EXPECT_EQ(client.RequestedSignatureSchemes.size(), 13u);
  }
  // The body after the header: types (4 bytes), schemes (28), names.
  const TBytes names0(bytes.begin() + 4 + 3 + 28, bytes.end());
  // Builds a whole message around the given types, one scheme (0x0401) and the raw bytes that
  // follow. For body({1}, {0, 0}) the body is 1, 1, 0, 2, 4, 1, 0, 0, which gives the header 13,
  // 0, 0, 8. The header length is always right, so a decode error stems from the contents.
  const auto body = [&](std::vector<uint8_t> types, const TBytes& rest) {
    TBytes b = {uint8_t(types.size())};
    b.insert(b.end(), types.begin(), types.end());
    b.insert(b.end(), {0, 2, 4, 1});
    b.insert(b.end(), rest.begin(), rest.end());
    TBytes msg = {13, 0, uint8_t(b.size() >> 8), uint8_t(b.size())};
    msg.insert(msg.end(), b.begin(), b.end());
    return msg;
  };
  struct {
    const char* Name;
    TBytes Message;
    // Null and an empty list are different answers: a request for dss_sign alone gives null even
    // with names present, while rsa_sign or ecdsa_sign without names gives a list of zero. In the
    // first broken case a name claims 9 bytes where 3 remain; in the second, 0x04 0x00 is an empty
    // octet string where a name must be a sequence.
    int Result;  // 0: null, n >= 1: n - 1 names, -1: decode_error
  } cases[] = {
      {"dss_sign only, names present", body({2}, names0), 0},
      {"ecdsa_sign, nothing after the schemes", body({64}, {}), 1},
      {"rsa_sign, empty name list", body({1}, {0, 0}), 1},
      {"name length past the end", body({1}, {0, 5, 0, 9, 0x30, 0, 0}), -1},
      {"bytes that are no name", body({1}, {0, 4, 0, 2, 0x04, 0x00}), -1},
      {"truncated total", body({1}, {0}), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A failing case has sent an alert, so each case starts from a reinitialized layer and builds
    // its service after that.
    Layer->Reinitialize();
    TTls12HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    TBytes copy = c.Message;
    THandshakeMessage in(copy, 0);
    std::unique_ptr<TQbDistinguishedNameList> read;
    TQbErrorCode error;
    const int alert = AlertOf([&] { read = client.ParseCertificateRequestMessage(in); }, error);
    if (c.Result < 0) {
      EXPECT_EQ(alert, 50);
      EXPECT_EQ(error, TQbErrorCode::seInvalidMessage);
    } else if (c.Result == 0) {
      EXPECT_FALSE(read);
    } else {
      ASSERT_TRUE(read);
      EXPECT_EQ(read->GetCount(), c.Result - 1);
    }
  }
}

TEST_F(Signatures, CertificateMessageCarriesCertificates) {
  TTls12HandshakeProtocol service(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
  TQbCertificateList list(nullptr);
  // The list receives released clones, so the fixture's own certificates stay with the fixture and
  // can be compared below.
  list.Add(Rsa.Clone().release(), false);
  list.Add(Ec.Clone().release(), false);
  THandshakeMessage m;
  m.Init(TQbHandshakeType::htCertificate);
  service.WriteCertificateMessage(m, &list);
  m.Complete();
  TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
  THandshakeMessage in(bytes, 0);
  TQbCertificateList read(nullptr);
  service.ReadCertificateMessage(in, read);
  ASSERT_EQ(read.GetCount(), 2);
  // Equal raw data shows that the encoded certificate came through byte for byte.
  EXPECT_EQ(read.GetCertificate(0)->GetRawData(), Rsa.GetRawData());
  EXPECT_EQ(read.GetCertificate(1)->GetSubject(), "ec");
  EXPECT_EQ(read.GetCertificate(1)->GetItemName(), "1");

  // A total one byte beyond the message, and an entry that is no certificate.
  TBytes overlong = bytes;
  // Bytes 4 to 6 hold the three-byte total of the certificate list, so this raises its lowest
  // byte.
  overlong[6] = uint8_t(overlong[6] + 1);
  // The lengths agree with each other: 9 = 3 + 6 for the body and 6 = 3 + 3 for the list. Only the
  // 3-byte entry itself is wrong, so the error has to come from parsing the certificate.
  TBytes garbage = {11, 0, 0, 9, 0, 0, 6, 0, 0, 3, 0x30, 0x01, 0x00};
  for (TBytes* b : {&overlong, &garbage}) {
    Layer->Reinitialize();  // a fresh handshake layer and service for each
    TTls12HandshakeProtocol fresh(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    THandshakeMessage bad(*b, 0);
    TQbCertificateList none(nullptr);
    TQbErrorCode error;
    EXPECT_EQ(AlertOf([&] { fresh.ReadCertificateMessage(bad, none); }, error), 50);
    EXPECT_EQ(error, TQbErrorCode::seInvalidMessage);
    // The overlong message starts with two good certificates, yet after the error the caller's
    // list must hold none of them.
    EXPECT_EQ(none.GetCount(), 0);
  }
}

TEST_F(Signatures, Tls12SigningPicksTheScheme) {
  AddPrivateKeys();
  const TBytes transcript = RandomBytes(300);
  using S = TQbSSLSignatureScheme;
  // CertificateVerify: the first requested scheme that fits key and padding.
  struct {
    // Schemes are tried in the order requested. The RSA key here is a plain one, so the PSS_PSS
    // scheme, meant for keys restricted to PSS, is passed over for 0x0401. The P-256 key takes the
    // secp384r1 scheme, since in TLS 1.2 the code 0x0503 names ECDSA with SHA-384 and not a curve.
    // No match, or no schemes at all, means refusal.
    std::vector<S> Requested;
    bool Ec;
    int32_t Code;  // 0: refused with unsupported_certificate
    const char* Options;
  } verifies[] = {
      {{S::ssRSA_PSS_PSS_SHA256, S::ssRSA_PKCS1_SHA256}, false, 0x0401, "-sha256"},
      {{S::ssECDSA_SECP256r1_SHA256, S::ssRSA_PSS_RSAE_SHA384}, false, 0x0805,
       "-sha384 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest"},
      {{S::ssRSA_PKCS1_SHA512, S::ssECDSA_SECP384r1_SHA384}, true, 0x0503, "-sha384"},
      {{S::ssECDSA_SECP256r1_SHA256}, false, 0, ""},
      {{}, false, 0, ""},
  };
  for (const auto& c : verifies) {
    SCOPED_TRACE(c.Code);
    Layer->Reinitialize();
    TTls12HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    client.StoreNegotiationData(transcript.data(), 0, 300);
    client.RequestedSignatureSchemes = c.Requested;
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htCertificateVerify);
    TQbErrorCode error;
    const int alert = AlertOf([&] { client.WriteCertificateVerifyMessage(m, c.Ec ? &Ec : &Rsa); }, error);
    if (c.Code == 0) {
      // 43 is unsupported_certificate. No signature was written, so the rest of the pass is
      // skipped.
      EXPECT_EQ(alert, 43);
      EXPECT_EQ(error, TQbErrorCode::seCertificateNotCorrespondToCertificateRequest);
      continue;
    }
    m.Complete();
    TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
    EXPECT_EQ((bytes[4] << 8) | bytes[5], c.Code);
    // After the 4-byte header come the scheme (bytes 4 and 5) and the signature length (6 and 7),
    // so the signature starts at byte 8.
    const TBytes signature(bytes.begin() + 8, bytes.end());
    EXPECT_TRUE(OpenSSLVerifies(c.Ec ? "ec.pub" : "rsa.pub", c.Options, transcript, signature));
    // openssl has shown that the signature is correct; this shows that the project's own verifier
    // accepts it too, with its own copy of the transcript.
    TTls12HandshakeProtocol server(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
    server.StoreNegotiationData(transcript.data(), 0, 300);
    THandshakeMessage in(bytes, 0);
    EXPECT_NO_THROW(server.VerifyCertificateMessage(in, c.Ec ? &Ec : &Rsa));
  }
  // ServerKeyExchange: the client's first non-SHA-1 scheme for the key, else
  // the key type's default.
  struct {
    // SHA-1 offers are skipped even when they fit the key. With only SHA-1 on offer the server
    // falls back to 0x0401 for RSA and 0x0403 for EC. In the third case the ECDSA entry does not
    // fit the RSA key, so the PSS scheme 0x0806 wins over the later PKCS#1 one.
    std::vector<S> Offered;
    bool Ec;
    int32_t Code;
  } exchanges[] = {
      {{S::ssRSA_PKCS1_SHA1, S::ssECDSA_SHA1}, false, 0x0401},
      {{S::ssRSA_PKCS1_SHA1, S::ssECDSA_SHA1}, true, 0x0403},
      {{S::ssECDSA_SECP384r1_SHA384, S::ssRSA_PSS_RSAE_SHA512, S::ssRSA_PKCS1_SHA256}, false, 0x0806},
      {{S::ssRSA_PKCS1_SHA1, S::ssECDSA_SECP521r1_SHA512}, true, 0x0603},
  };
  for (const auto& c : exchanges) {
    SCOPED_TRACE(c.Code);
    Layer->Reinitialize();
    Layer->HandshakeLayer().Random = RandomBytes(64);
    Offer.Clear();
    auto* list = Offer.FindOrCreate<TTLSSignatureAlgorithmsExtension>();
    for (S s : c.Offered) list->Add(s);
    TTls12HandshakeProtocol server(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
    const TBytes params = RandomBytes(33);
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htServerKeyExchange);
    m.WriteBuf0(params);
    server.WriteServerKeyExchangeSign(m, c.Ec ? &Ec : &Rsa);
    m.Complete();
    TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
    // The scheme follows the 4 header bytes and 33 parameter bytes, at bytes 37 and 38.
    EXPECT_EQ((bytes[4 + 33] << 8) | bytes[5 + 33], c.Code);
    // A client that offered the scheme accepts the signature.
    const auto chosen = static_cast<S>(TCipherSuites::ToSignatureScheme(uint16_t(c.Code)));
    bool present = false;
    for (int32_t i = 0; i < list->Count(); ++i) present = present || list->GetSignatureScheme(i) == chosen;
    // In the two fallback cases the chosen scheme was never offered, and the client would refuse
    // it with illegal_parameter. It is added only after the server has signed, so it cannot
    // influence the choice.
    if (!present) list->Add(chosen);
    TTls12HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    THandshakeMessage in(bytes, 0);
    in.SkipRead(33);
    EXPECT_NO_THROW(client.VerifyServerKeyExchange(in, c.Ec ? &Ec : &Rsa));
  }
}

// For each key type, both signed messages are made in the form without a scheme, checked by
// openssl and then by the verifying side of the protocol.
TEST_F(Signatures, Tls10SigningAsOpenSSLChecksIt) {
  AddPrivateKeys();
  for (bool ec : {false, true}) {
    SCOPED_TRACE(ec);
    Layer->Reinitialize();
    Layer->HandshakeLayer().Random = RandomBytes(64);
    TTls10HandshakeProtocol server(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
    const TBytes params = RandomBytes(50);
    THandshakeMessage m;
    m.Init(TQbHandshakeType::htServerKeyExchange);
    m.WriteBuf0(params);
    server.WriteServerKeyExchangeSign(m, ec ? &Ec : &Rsa);
    m.Complete();
    TBytes bytes(m.Data().begin(), m.Data().begin() + m.WriteOffset);
    // Rebuilds the signed bytes independently: the randoms, then the parameters as sent.
    TBytes data = Layer->HandshakeLayer().Random;
    data.insert(data.end(), params.begin(), params.end());
    // Without a scheme only the two-byte length lies between the parameters and the signature,
    // which therefore starts at 4 + 50 + 2 = 56.
    const TBytes signature(bytes.begin() + 4 + 50 + 2, bytes.end());
    EXPECT_TRUE(OpenSSLVerifies(ec ? "ec.pub" : "rsa.pub", ec ? "-sha1" : "-md5-sha1", data, signature));
    TTls10HandshakeProtocol client(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    THandshakeMessage in(bytes, 0);
    in.SkipRead(50);
    EXPECT_NO_THROW(client.VerifyServerKeyExchange(in, ec ? &Ec : &Rsa));

    // CertificateVerify over the transcript, checked by the server side.
    const TBytes transcript = RandomBytes(200);
    // The TLS 1.1 service is used for CertificateVerify, and the expected digests are the same as
    // in the exchange above. The signature covers the transcript alone, without the randoms, and
    // starts at byte 6, after the header and its length.
    TTls11HandshakeProtocol signer(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceClient);
    signer.StoreNegotiationData(transcript.data(), 0, 200);
    THandshakeMessage cv;
    cv.Init(TQbHandshakeType::htCertificateVerify);
    signer.WriteCertificateVerifyMessage(cv, ec ? &Ec : &Rsa);
    cv.Complete();
    TBytes cvBytes(cv.Data().begin(), cv.Data().begin() + cv.WriteOffset);
    EXPECT_TRUE(OpenSSLVerifies(ec ? "ec.pub" : "rsa.pub", ec ? "-sha1" : "-md5-sha1", transcript,
                                TBytes(cvBytes.begin() + 6, cvBytes.end())));
    TTls11HandshakeProtocol checker(Layer->HandshakeLayer(), TQbSSLConnectionEnd::ceServer);
    checker.StoreNegotiationData(transcript.data(), 0, 200);
    THandshakeMessage cvIn(cvBytes, 0);
    EXPECT_NO_THROW(checker.VerifyCertificateMessage(cvIn, ec ? &Ec : &Rsa));
  }
}

}  // namespace
}  // namespace ombrix
