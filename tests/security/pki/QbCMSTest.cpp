// CMS SignedData and EnvelopedData against openssl cms in both directions:
// attached and detached signatures in DER, PEM and S/MIME, enveloping with
// AES-CBC and Triple-DES, OAEP-wrapped keys, the content-padding and
// message-digest rules, versions, the transfer encodings, and content of
// several hundred kilobytes streamed through fixed-size blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "CMSTestSupport.h"
#include "common/OracleShell.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbCMS.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::InForm;
using test::kMimeHeader;
using test::ReadFileBytes;
using test::Shell;
using test::TTestCA;
using test::WriteFileBytes;

// Checks CMS messages by sending them through two implementations: what the product writes goes
// through files to the openssl command line, and what openssl writes is decoded by the product,
// with the recovered bytes compared to the original content. Writing runs Init, then
// ComputeSignature or Encrypt, then Encode; reading runs DecodeData to take off PEM or S/MIME,
// then Decode, then CheckSignature or Decrypt. Refusals are provoked by changing a few bytes of a
// good message and comparing the error code that CodeOf returns. The tests share the certificates
// made for the suite, and their loops reuse file names from case to case.
TBytes Text(const std::string& s) { return TBytes(s.begin(), s.end()); }

// A pattern that shows a block out of place.
TBytes Pattern(size_t n) {
  TBytes b(n);
  // The factor 31 is odd, so the first term alone repeats every 256 bytes; i / 251 adds one more
  // every 251 bytes and breaks that. Byte 251 is 7781 + 1 = 7782, which is 102 after the mask. The
  // sum repeats only after 251 * 256 = 64256 bytes, which is no multiple of the usual block sizes,
  // so two neighbouring 65536-byte blocks differ in each byte.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + i / 251) & 0xFF);
  return b;
}

// Keys and certificates made once: an RSA signer with a subject key
// identifier and a second, unrelated one.
class CMS : public test::TCMSTest<CMS> {
protected:
  static void SetUpTestSuite() {
    // Both certificates serve as signers and as recipients of enveloped messages. They need the
    // subjectKeyIdentifier extension because several cases name the signer or recipient by key
    // identifier instead of issuer and serial number.
    MakeSigners({{"signer", "rsa"}, {"other", "rsa"}},
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nsubjectKeyIdentifier=hash\n");
  }
};

// ---------------------------------------------------------------- signing

TEST_F(CMS, ProductSignaturesVerifyWithOpenSSL) {
  struct Case {
    bool attached;
    TQbCMSEncoding encoding;
    TQbCMSSubjectIdentifierType id;
  };
  using E = TQbCMSEncoding;
  using I = TQbCMSSubjectIdentifierType;
  // Each encoding occurs attached and detached, and each way of naming the signer occurs with each
  // encoding at least once, except that DER detached and PEM attached use issuer and serial number
  // only.
  const Case cases[] = {
      {true, E::ceDER, I::sitIssuerAndSerialNumber},  {false, E::ceDER, I::sitIssuerAndSerialNumber},
      {true, E::cePEM, I::sitIssuerAndSerialNumber},  {false, E::cePEM, I::sitSubjectKeyIdentifier},
      {true, E::ceSMIME, I::sitSubjectKeyIdentifier}, {false, E::ceSMIME, I::sitIssuerAndSerialNumber},
      {true, E::ceDER, I::sitSubjectKeyIdentifier},
  };
  auto signer = Load("signer");
  // The content mixes CR LF with a bare LF on purpose: a line-end conversion on either side would
  // change the digest. This is also why openssl is called with -binary.
  const TBytes content = Text("The quick brown fox\r\njumps over the lazy dog\n");
  Write("content.txt", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(InForm(c.encoding)) + (c.attached ? " attached" : " detached") +
                 (c.id == I::sitSubjectKeyIdentifier ? " keyid" : ""));
    TQbCMSSignedData data;
    data.TransferEncoding = c.encoding;
    data.Init(content);
    TQbCMSSignerInfo info(c.id, signer.get());
    // The signature is computed over the content given to Init, so Init has to come first. Whether
    // the content travels with the message is decided only later, by the argument of Encode.
    data.ComputeSignature(&info);
    WriteMessage("p.sig", data.Encode(c.attached), c.encoding);
    // The output name is the same for each case, so a file left by the case before could otherwise
    // pass for the result of this one.
    std::remove(Dir("p.out").c_str());
    // The -noverify option leaves out the check of the certificate chain, since the test
    // certificates lead to no trusted root; the signature and the digest are still checked. A
    // detached signature needs -content to have something to check against.
    ASSERT_TRUE(Shell(std::string("openssl cms -verify -noverify -binary -inform ") + InForm(c.encoding) +
                      " -in '" + Dir("p.sig") + "' -out '" + Dir("p.out") + "'" +
                      (c.attached ? "" : " -content '" + Dir("content.txt") + "'")));
    EXPECT_EQ(Read("p.out"), content);
    // Changed content fails the same check.
    if (!c.attached) {
      // The changed text has the same length as the original, so the refusal comes from the digest
      // and not from a size.
      Write("changed.txt", Text("The quick brown fox\r\njumps over the lazy cat\n"));
      EXPECT_FALSE(Shell(std::string("openssl cms -verify -noverify -binary -inform ") + InForm(c.encoding) +
                         " -in '" + Dir("p.sig") + "' -content '" + Dir("changed.txt") + "'"));
    }
  }
}

TEST_F(CMS, OpenSSLSignaturesVerifyInProduct) {
  struct Case {
    const char* options;
    bool attached;
    const char* outform;
  };
  // The attached column must agree with -nodetach in the options. With -noattr the signature
  // covers the content directly; without it the signature covers the signed attributes, which hold
  // the content's digest. Both S/MIME cases are attached, because openssl writes a detached S/MIME
  // signature as a multipart message with a different structure.
  const Case cases[] = {
      {"-nodetach", true, "DER"},          {"", false, "DER"},
      {"-nodetach -noattr", true, "DER"},  {"-noattr", false, "PEM"},
      {"-nodetach -keyid", true, "PEM"},   {"-keyid -noattr", false, "DER"},
      {"-nodetach", true, "SMIME"},        {"-nodetach -keyid -noattr", true, "SMIME"},
  };
  auto signer = Load("signer");
  auto other = Load("other");
  const TBytes content = Pattern(3000);
  Write("content.bin", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.outform);
    ASSERT_TRUE(Shell(std::string("openssl cms -sign -binary -md sha256 ") + c.options + " -signer '" +
                      Dir("signer.pem") + "' -inkey '" + Dir("signer.key") + "' -in '" + Dir("content.bin") +
                      "' -outform " + c.outform + " -out '" + Dir("o.sig") + "'"));
    TQbCMSEncoding encoding;
    // DecodeData recognises the form by itself and reports it in encoding; Decode then works on
    // plain DER whatever the -outform was.
    const TBytes der = TQbCMSData::DecodeData(Read("o.sig"), encoding);
    TQbCMSSignedData data;
    data.Decode(der);
    ASSERT_EQ(data.Signatures()->GetCount(), 1);
    EXPECT_EQ(data.Certificates()->GetCount(), 1);
    // A detached message decodes without an error and simply has empty content.
    EXPECT_EQ(data.ContentInfo()->Content(), c.attached ? content : TBytes());
    TQbCMSSignature* signature = data.FindSignatureInfo(signer.get());
    ASSERT_NE(signature->Certificate(), nullptr);  // found among the carried certificates
    // A detached message has nothing to check until the content is set on the signature. For an
    // attached one the decoded content is used as it is.
    if (!c.attached) signature->SetContent(content);
    EXPECT_EQ(CodeOf([&] { data.CheckSignature(signer.get()); }), TQbErrorCode::seSuccess);
    // Other content, or another signer, is refused.
    TBytes changed = content;
    changed[1234] ^= 1;
    // The content set here takes the place of the carried one too, so the attached cases are
    // refused as well.
    signature->SetContent(changed);
    // The error tells which link broke. With attributes the signature over them still holds and
    // only the digest in them disagrees, giving seInvalidMessageDigest; with -noattr the content
    // is the signed data itself, so the signature fails.
    const bool attrs = std::string(c.options).find("-noattr") == std::string::npos;
    EXPECT_EQ(CodeOf([&] { data.CheckSignature(signer.get()); }),
              attrs ? TQbErrorCode::seInvalidMessageDigest : TQbErrorCode::seInvalidSignature);
    // The second certificate matches no signer in the message, so the search for the signer fails
    // and the changed content does not matter.
    EXPECT_EQ(CodeOf([&] { data.CheckSignature(other.get()); }), TQbErrorCode::seSignatureNotFound);
  }
}

// With signed attributes the message digest binds the content: a signature
// whose attributes lack it is refused even though the signature over the
// attributes is good; without content nothing is verified at all, unless the
// caller gives the detached content.
TEST_F(CMS, SignedAttributesWithoutMessageDigestAreRefused) {
  auto signer = Load("signer");
  const TBytes content = Text("content bound by the digest");
  struct Case {
    bool includeDigest;
    bool giveContent;
    TQbErrorCode expected;
  };
  // The second and fourth rows show the order of the checks: missing content is reported before a
  // missing message digest, so both give seContentDataNotFound.
  const Case cases[] = {{true, true, TQbErrorCode::seSuccess},
                        {true, false, TQbErrorCode::seContentDataNotFound},
                        {false, true, TQbErrorCode::seMessageDigestNotExists},
                        {false, false, TQbErrorCode::seContentDataNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.includeDigest) + std::to_string(c.giveContent));
    TQbCMSSignedData data;
    data.Init(content);
    TQbCMSSignerInfo info(signer.get());
    // The set replaces the default attributes, so the digest is left out only where the case asks
    // for it. Content type and signing time stay in, which keeps the message one with signed
    // attributes.
    TQbCMSIncludedAttributes set;
    set.Include(TQbCMSIncludedAttribute::ciaContentType);
    set.Include(TQbCMSIncludedAttribute::ciaSigningTime);
    if (c.includeDigest) set.Include(TQbCMSIncludedAttribute::ciaMessageDigest);
    info.SetIncludedAttributes(set);
    data.ComputeSignature(&info);
    TQbCMSSignedData back;
    // giveContent doubles as the attached flag of Encode: false yields the detached form, whose
    // content is given to CheckSignature below.
    back.Decode(data.Encode(c.giveContent));
    EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get()); }), c.expected);
    if (c.giveContent) continue;
    // The detached form: the content given by the caller is what is checked.
    TBytes changed = content;
    changed[0] ^= 1;
    // Without the digest attribute even the right content is refused: the signature over the
    // attributes says nothing about the content, so there is nothing to compare it with.
    EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get(), content); }),
              c.includeDigest ? TQbErrorCode::seSuccess : TQbErrorCode::seMessageDigestNotExists);
    EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get(), changed); }),
              c.includeDigest ? TQbErrorCode::seInvalidMessageDigest : TQbErrorCode::seMessageDigestNotExists);
    // The content stays the caller's: the message is still without it.
    EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get()); }), TQbErrorCode::seContentDataNotFound);
  }
  // A message that carries its content takes no other.
  TQbCMSSignedData data;
  data.Init(content);
  TQbCMSSignerInfo info(signer.get());
  data.ComputeSignature(&info);
  TQbCMSSignedData back;
  back.Decode(data.Encode(true));
  // The content passed in is identical to the carried one, yet the call is refused: the overload
  // with content is meant for detached messages only.
  EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get(), content); }), TQbErrorCode::seInvalidInputArgs);
}

// The signed content-type attribute names the encapsulated content's type;
// a message whose content type was changed afterwards is refused.
TEST_F(CMS, ContentTypeAttributeMatchesTheContent) {
  auto signer = Load("signer");
  struct Case {
    const char* contentType;
    bool changeType;
    TQbErrorCode expected;
  };
  // In the second row a type other than plain data is used on both sides and verifies, so the rule
  // is that the two types agree, not that the type is CMS_OID_DATA.
  const Case cases[] = {{CMS_OID_DATA, false, TQbErrorCode::seSuccess},
                        {"1.2.840.113549.1.9.16.1.4", false, TQbErrorCode::seSuccess},
                        {CMS_OID_DATA, true, TQbErrorCode::seInvalidSignature}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    TQbCMSContentInfo content;
    const TQbOId type(c.contentType);
    content.Init(&type, Text("typed content"));
    TQbCMSSignedData data;
    data.Init(&content);
    TQbCMSSignerInfo info(signer.get());
    data.ComputeSignature(&info);
    // The attribute is filled in by ComputeSignature from the type given to Init; the caller sets
    // it nowhere.
    EXPECT_EQ(data.Signatures()->GetSignatures(0)->GetContentType(), c.contentType);
    TBytes message = data.Encode(true);
    if (c.changeType) {  // the first id-data OID is eContentType: made id-envelopedData
      // Tag 06, length 09 and nine value bytes, so index 10 is the last byte of the OID. The outer
      // content type ends in 02 for signed data and does not match. Putting 03 for 01 keeps the
      // length, so the message still decodes, while the signed attribute further on still names
      // the old type.
      const TBytes oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
      auto at = std::search(message.begin(), message.end(), oid.begin(), oid.end());
      ASSERT_NE(at, message.end());
      at[10] = 0x03;
    }
    TQbCMSSignedData back;
    back.Decode(message);
    EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get()); }), c.expected);
  }
}

TEST_F(CMS, SignedDataVersionFollowsSignersAndContentType) {
  auto signer = Load("signer");
  struct Case {
    TQbCMSSubjectIdentifierType id;
    const char* contentType;
    int64_t version;
  };
  // Version 1 needs both a signer named by issuer and serial number and plain data as content.
  // Either a key identifier or another content type raises it to 3, and the last two rows change
  // one of the two at a time.
  const Case cases[] = {{TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber, CMS_OID_DATA, 1},
                        {TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier, CMS_OID_DATA, 3},
                        {TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber, "1.2.840.113549.1.9.16.1.4", 3}};
  for (const Case& c : cases) {
    TQbCMSContentInfo content;
    const TQbOId type(c.contentType);
    content.Init(&type, Text("versioned"));
    TQbCMSSignedData data;
    data.Init(&content);
    TQbCMSSignerInfo info(c.id, signer.get());
    data.ComputeSignature(&info);
    // Signing twice adds the certificate only once; a second copy would show in the count below.
    data.ComputeSignature(&info);  // the same signer certificate is carried once
    EXPECT_EQ(data.Certificates()->GetCount(), 1);
    TQbASN1Compiler compiler;
    // The version is read from the encoded bytes through the ASN.1 description, not from the
    // product's own decoded object, so it is the value another reader would see.
    ASSERT_TRUE(compiler.Parse(TQbASN1Description::asn1_SIGNED_DATA_DESC, data.Encode(true)));
    EXPECT_EQ(compiler.GetRoot()->LexemByName("Content")->LexemByName("Version")->GetAsInteger(), c.version);
  }
}

// ---------------------------------------------------------------- enveloping

TEST_F(CMS, EnvelopingWorksBothWaysWithOpenSSL) {
  struct Case {
    TQbSymmetricAlgorithm algorithm;
    const char* cipher;
    TQbCMSEncoding encoding;
    size_t size;
  };
  using A = TQbSymmetricAlgorithm;
  using E = TQbCMSEncoding;
  // The sizes sit at the edges of the block padding. Content of 0 and 16 bytes gets a full extra
  // block of 16; 4097 is 256 * 16 + 1 and gets 15 bytes; 31 gets a single byte; 1001 is 125 * 8 +
  // 1 and gets 7 bytes with the 8-byte blocks of Triple-DES.
  const Case cases[] = {{A::saAES128_cbc, "-aes128", E::ceDER, 0},   {A::saAES192_cbc, "-aes192", E::cePEM, 16},
                        {A::saAES256_cbc, "-aes256", E::ceSMIME, 4097}, {A::saTripleDES_cbc, "-des3", E::ceDER, 1001},
                        {A::saAES256_cbc, "-aes256", E::ceDER, 31}};
  auto recipient = Load("signer");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cipher) + " " + InForm(c.encoding) + " " + std::to_string(c.size));
    const TBytes content = Pattern(c.size);
    // Product to openssl.
    TQbCMSEnvelopedData data;
    data.TransferEncoding = c.encoding;
    data.Init(content, c.algorithm);
    const TQbCMSRecipient to(recipient.get());
    // Init has fixed the content and the cipher; Encrypt adds the recipient with the content key
    // wrapped for its certificate. Encode has to come after it, as it refuses data that is not
    // encrypted.
    data.Encrypt(&to);
    WriteMessage("e.msg", data.Encode(), c.encoding);
    std::remove(Dir("e.out").c_str());
    ASSERT_TRUE(Shell(std::string("openssl cms -decrypt -binary -inform ") + InForm(c.encoding) + " -in '" +
                      Dir("e.msg") + "' -inkey '" + Dir("signer.key") + "' -out '" + Dir("e.out") + "'"));
    EXPECT_EQ(Read("e.out"), content);
    // openssl to product.
    Write("e.in", content);
    ASSERT_TRUE(Shell(std::string("openssl cms -encrypt -binary ") + c.cipher + " -in '" + Dir("e.in") +
                      "' -outform " + InForm(c.encoding) + " -out '" + Dir("o.msg") + "' '" + Dir("signer.pem") +
                      "'"));
    TQbCMSEncoding encoding;
    TQbCMSEnvelopedData back;
    back.Decode(TQbCMSData::DecodeData(Read("o.msg"), encoding));
    // The recognised form has to be the one openssl was asked for, not merely one that happens to
    // decode.
    EXPECT_EQ(encoding, c.encoding);
    // The cipher is taken from the message, since back was never told which one to use.
    EXPECT_EQ(back.GetEncryptionAlgorithm(), c.algorithm);
    EXPECT_EQ(back.Decrypt(recipient.get()), content);
  }
}

// A key wrapped with OAEP is unwrapped with OAEP and its parameters; a key
// transport algorithm other than RSA is refused, not tried as PKCS#1 v1.5.
TEST_F(CMS, KeyTransportAlgorithms) {
  auto recipient = Load("signer");
  const TBytes content = Pattern(777);
  Write("k.in", content);
  struct Case {
    const char* keyopt;
  };
  // The first row uses PKCS#1 v1.5, the second OAEP with its default SHA-1. The last one sets
  // different hashes for OAEP and for its mask function, so code that takes one hash for both
  // passes the third row and fails the fourth.
  const Case cases[] = {{""},
                        {"-keyopt rsa_padding_mode:oaep"},
                        {"-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256"},
                        {"-keyopt rsa_padding_mode:oaep -keyopt rsa_oaep_md:sha256 -keyopt rsa_mgf1_md:sha384"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyopt);
    // openssl applies -keyopt to the recipient named before it, so -recip must come first on this
    // command line.
    ASSERT_TRUE(Shell(std::string("openssl cms -encrypt -binary -aes128 -in '") + Dir("k.in") +
                      "' -outform DER -out '" + Dir("k.msg") + "' -recip '" + Dir("signer.pem") + "' " + c.keyopt));
    TQbCMSEnvelopedData data;
    data.Decode(Read("k.msg"));
    EXPECT_EQ(data.Decrypt(recipient.get()), content);
  }
  // rsaEncryption's OID turned into sha256WithRSAEncryption's.
  TBytes message = Read("k.msg");
  // A new message without -keyopt is needed here: the last one of the loop names OAEP as key
  // transport algorithm, and the search below would not find rsaEncryption.
  ASSERT_TRUE(Shell(std::string("openssl cms -encrypt -binary -aes128 -in '") + Dir("k.in") + "' -outform DER -out '" +
                    Dir("k.msg") + "' '" + Dir("signer.pem") + "'"));
  message = Read("k.msg");
  const TBytes rsa = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  auto at = std::search(message.begin(), message.end(), rsa.begin(), rsa.end());
  ASSERT_NE(at, message.end());
  // Only the last byte of the OID changes, so all lengths stay right. The wrapped key itself is
  // still a good PKCS#1 v1.5 block, and trying it anyway would succeed; the refusal therefore
  // comes from the algorithm alone.
  at[10] = 0x0B;
  TQbCMSEnvelopedData data;
  data.Decode(message);
  EXPECT_EQ(CodeOf([&] { data.Decrypt(recipient.get()); }), TQbErrorCode::seUnknownAlgorithm);
  // A recipient that is not in the message.
  auto other = Load("other");
  // The message still has the changed algorithm, yet the answer is about the recipient: the
  // recipient is looked up before its algorithm is judged.
  EXPECT_EQ(CodeOf([&] { data.Decrypt(other.get()); }), TQbErrorCode::seRecipientInfoNotFound);
}

// A message for four recipients of the four kinds (key transport, key
// agreement, KEK and password) decodes; each info encodes back to the
// bytes openssl wrote, and only key transport leads to the content.
TEST_F(CMS, AllRecipientInfoKinds) {
  // An EC certificate makes openssl choose key agreement, which an RSA one cannot do. It is made
  // here because no other test needs it.
  ASSERT_TRUE(FCA->Key("agree", "ec") && FCA->Root("agree", "basicConstraints=CA:FALSE\n"));
  auto recipient = Load("signer");
  auto agree = Load("agree");
  const TBytes content = Text("for four recipients");
  Write("a.in", content);
  ASSERT_TRUE(Shell("openssl cms -encrypt -binary -aes128 -in '" + Dir("a.in") + "' -outform DER -out '" +
                    Dir("a.msg") + "' -recip '" + Dir("signer.pem") + "' -recip '" + Dir("agree.pem") +
                    "' -secretkey 000102030405060708090A0B0C0D0E0F -secretkeyid 0102 -pwri_password secret"));
  const TBytes message = Read("a.msg");
  TQbCMSEnvelopedData data;
  data.Decode(message);
  ASSERT_EQ(data.RecipientInfos()->GetCount(), 4);
  using T = TQbCMSRecipientInfoType;
  // The order follows the openssl command: the two certificates, then the secret key, then the
  // password. The versions below belong to these kinds by index.
  const T kinds[] = {T::ritKeyTransport, T::ritKeyAgreement, T::ritKEK, T::ritPassword};
  const int32_t versions[] = {0, 3, 4, 0};
  TBytes encoded;
  for (int32_t i = 0; i < 4; ++i) {
    TQbCMSRecipientInfo* info = data.RecipientInfos()->GetRecipientInfo(i);
    EXPECT_EQ(info->RecipientInfoType(), kinds[i]);
    EXPECT_EQ(info->GetVersion(), versions[i]);
    const TBytes own = info->Encode();
    auto copy = info->Clone();
    EXPECT_EQ(static_cast<TQbCMSRecipientInfo*>(copy.get())->Encode(), own);
    encoded.insert(encoded.end(), own.begin(), own.end());
  }
  // The four encodings joined together must appear as one unbroken run in the message, which
  // checks their order as well as their bytes.
  EXPECT_NE(std::search(message.begin(), message.end(), encoded.begin(), encoded.end()), message.end());
  // Index 2 is the KEK entry of kinds, so the cast fits; the two bytes are those given as
  // -secretkeyid.
  EXPECT_EQ(static_cast<TQbCMSKEKRecipientInfo*>(data.RecipientInfos()->GetRecipientInfo(2))->KeyIdentifier,
            (TBytes{0x01, 0x02}));
  EXPECT_EQ(data.Decrypt(recipient.get()), content);
  // The EC certificate is named in the message, but in the key agreement entry. Decrypt gives it
  // the same answer as a certificate that is not there at all.
  EXPECT_EQ(CodeOf([&] { data.Decrypt(agree.get()); }), TQbErrorCode::seRecipientInfoNotFound);
}

// The last plaintext block is changed through the block before it (CBC):
// padding must be 1 to block-size bytes of equal value.
TEST_F(CMS, ContentPaddingIsChecked) {
  auto recipient = Load("signer");
  const TBytes content = Pattern(16);  // 16 bytes of value 16 follow
  TQbCMSEnvelopedData data;
  data.Init(content, TQbSymmetricAlgorithm::saAES128_cbc);
  const TQbCMSRecipient to(recipient.get());
  data.Encrypt(&to);
  const TBytes message = data.Encode();
  struct Case {
    uint8_t lastByte;   // the last plaintext byte after the change
    uint8_t otherByte;  // the byte before it
    int expectedSize;   // -1: refused
  };
  // For {1, 16} one byte is taken off the 32 decrypted ones and 31 remain; {2, 2} leaves 30. The
  // values 0, 17 and 255 are outside 1 to 16. In {2, 15} the length 2 is allowed, but the byte
  // before the last is 15 and not 2.
  const Case cases[] = {{16, 16, 16}, {1, 16, 31}, {0, 16, -1}, {17, 16, -1}, {255, 16, -1}, {2, 15, -1}, {2, 2, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lastByte) + "/" + std::to_string(c.otherByte));
    TBytes changed = message;
    const size_t n = changed.size();
    // The ciphertext ends the message: its last block is at n - 16 to n - 1 and the block before
    // it ends at n - 17. In CBC that block is XORed into the last plaintext block, so the original
    // 16 becomes 16 ^ 16 ^ lastByte. For lastByte 1 the change is 17.
    changed[n - 17] ^= static_cast<uint8_t>(16 ^ c.lastByte);
    changed[n - 18] ^= static_cast<uint8_t>(16 ^ c.otherByte);
    TQbCMSEnvelopedData back;
    back.Decode(changed);
    if (c.expectedSize < 0) {
      EXPECT_EQ(CodeOf([&] { back.Decrypt(recipient.get()); }), TQbErrorCode::seIPCorruptData);
      TBytesStream out;
      EXPECT_EQ(CodeOf([&] { back.Decrypt(recipient.get(), &out); }), TQbErrorCode::seIPCorruptData);
      // The stream form must not hand out the first block before the padding of the last one has
      // been judged, so the output stays empty on refusal.
      EXPECT_EQ(out.GetSize(), 0);
    } else {
      // Only the size is compared: the changed ciphertext block itself decrypts to noise, so the
      // first 16 bytes no longer match the content.
      EXPECT_EQ(back.Decrypt(recipient.get()).size(), static_cast<size_t>(c.expectedSize));
    }
  }
}

// A wrapped key that does not unwrap goes on with a random key: the answer
// is the one of content that does not decrypt, not one of its own.
TEST_F(CMS, FailedKeyUnwrapLooksLikeWrongContent) {
  auto recipient = Load("signer");
  TQbCMSEnvelopedData data;
  data.Init(Pattern(100), TQbSymmetricAlgorithm::saAES256_cbc);
  const TQbCMSRecipient to(recipient.get());
  data.Encrypt(&to);
  TQbCMSEnvelopedData back;
  back.Decode(data.Encode());
  // The pointer leads into back itself, so a change to EncryptedKey affects the next Decrypt.
  auto* info = back.RecipientInfos()->GetRecipientInfo(0);
  int corrupt = 0;
  for (int i = 0; i < 8; ++i) {
    info->EncryptedKey[static_cast<size_t>(i)] ^= 0x5A;
    const TQbErrorCode code = CodeOf([&] { back.Decrypt(recipient.get()); });
    // Success is allowed because a random key gives valid-looking padding about once in 256 tries,
    // and the output is then noise. What must not appear is a code that tells of the failed
    // unwrap.
    EXPECT_TRUE(code == TQbErrorCode::seIPCorruptData || code == TQbErrorCode::seSuccess) << static_cast<int>(code);
    corrupt += code == TQbErrorCode::seIPCorruptData;
    // The second XOR with the same value restores the byte, so each round damages exactly one.
    info->EncryptedKey[static_cast<size_t>(i)] ^= 0x5A;
  }
  // Two chance successes in eight are tolerated. Three or more would come up about 3 times in a
  // million runs, so a lower count means the key was accepted in spite of the damage.
  EXPECT_GE(corrupt, 6);
  // The object is still usable after the refused attempts, and the restored key opens the content
  // again.
  EXPECT_EQ(back.Decrypt(recipient.get()), Pattern(100));
}

TEST_F(CMS, EnvelopedDataVersionAndRecipients) {
  auto first = Load("signer");
  auto second = Load("other");
  struct Case {
    TQbCMSSubjectIdentifierType id;
    bool carryCertificate;
    int64_t version;
  };
  // Version 0 needs recipients named by issuer and serial number and no carried certificates. The
  // second and third rows break one condition each, and either is enough for version 2.
  const Case cases[] = {{TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber, false, 0},
                        {TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier, false, 2},
                        {TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber, true, 2}};
  for (const Case& c : cases) {
    TQbCMSEnvelopedData data;
    data.Init(Text("two recipients"), TQbSymmetricAlgorithm::saAES128_cbc);
    const TQbCMSRecipient a(c.id, first.get()), b(c.id, second.get());
    data.Encrypt(&a);
    data.Encrypt(&b);
    // Encrypting for a recipient already in the message adds no entry, hence a count of 2 after
    // three calls.
    data.Encrypt(&a);
    EXPECT_EQ(data.RecipientInfos()->GetCount(), 2);
    std::unique_ptr<TQbStorageItem> copy;
    if (c.carryCertificate) {
      copy = first->Clone();
      data.Certificates()->Add(copy.get(), true);
    }
    const TBytes message = data.Encode();
    // copy still owns the certificate and, being declared after data, is destroyed before it.
    // Taking the certificate out leaves no pointer to a freed object in the list. It has to wait
    // until after Encode, which writes the carried certificates and picks the version by them.
    if (copy) data.Certificates()->Remove(copy.get());
    // Encode uses up the encrypted state, so a second message needs a new Encrypt.
    EXPECT_EQ(CodeOf([&] { data.Encode(); }), TQbErrorCode::seDataNotEncrypted);
    TQbASN1Compiler compiler;
    ASSERT_TRUE(compiler.Parse(TQbASN1Description::asn1_ENVELOPED_DATA_DESC, message));
    EXPECT_EQ(compiler.GetRoot()->LexemByName("Content")->LexemByName("Version")->GetAsInteger(), c.version);
    TQbCMSEnvelopedData back;
    back.Decode(message);
    EXPECT_EQ(back.Certificates()->GetCount(), c.carryCertificate ? 1 : 0);
    // Either private key alone opens the message: the content is encrypted once and its key
    // wrapped for each recipient.
    EXPECT_EQ(back.Decrypt(first.get()), Text("two recipients"));
    EXPECT_EQ(back.Decrypt(second.get()), Text("two recipients"));
  }
}

// ---------------------------------------------------------------- streaming

// A stream over a file that records the largest single read and write.
class TCountingStream : public TStream {
public:
  explicit TCountingStream(const std::string& path, uint16_t mode) : FFile(AnsiString(path), mode) {}
  int32_t Read(void* buffer, int32_t count) override {
    // The count asked for is recorded, not the count delivered, so a request for the whole file
    // shows even when the file is shorter.
    MaxRead = std::max(MaxRead, count);
    return FFile.Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    MaxWrite = std::max(MaxWrite, count);
    return FFile.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FFile.Seek(offset, origin); }
  void SetSize(int64_t size) override { FFile.SetSize(size); }
  int32_t MaxRead = 0;
  int32_t MaxWrite = 0;

private:
  TFileStream FFile;
};

TEST_F(CMS, LargeContentStreamsInBoundedBlocks) {
  auto signer = Load("signer");
  // The size is 4 * 65536 + 37863 and no multiple of 8 or 16, so there are several full blocks, a
  // partial last one, and padding that is not a whole block.
  const size_t size = 300007;
  const TBytes content = Pattern(size);
  Write("big.bin", content);
  struct Case {
    TQbCMSEncoding encoding;
    TQbSymmetricAlgorithm algorithm;
    const char* cipher;
  };
  const Case cases[] = {{TQbCMSEncoding::ceDER, TQbSymmetricAlgorithm::saAES256_cbc, "-aes256"},
                        {TQbCMSEncoding::cePEM, TQbSymmetricAlgorithm::saTripleDES_cbc, "-des3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(InForm(c.encoding));
    const std::string form = InForm(c.encoding);
    {  // signing, attached, content read from the file in blocks
      // The streams live only inside these braces, so the files are closed before openssl opens
      // them. They are declared before data and so outlive it, which matters because data reads
      // from in after Init.
      TCountingStream in(Dir("big.bin"), fm::fmOpenRead);
      TCountingStream out(Dir("big.sig"), fm::fmCreate);
      TQbCMSSignedData data;
      data.TransferEncoding = c.encoding;
      data.Init(&in);
      TQbCMSSignerInfo info(signer.get());
      data.ComputeSignature(&info);
      data.Encode(&out, true);
      EXPECT_LE(in.MaxRead, 65536);
      // PEM turns 48 bytes into a line of 65 characters, so a written block can be larger than the
      // block read for it. Both limits stay far below the 300007 bytes of the content.
      EXPECT_LE(out.MaxWrite, 87424);
    }
    std::remove(Dir("big.out").c_str());
    ASSERT_TRUE(Shell("openssl cms -verify -noverify -binary -inform " + form + " -in '" + Dir("big.sig") +
                      "' -out '" + Dir("big.out") + "'"));
    EXPECT_EQ(Read("big.out"), content);
    {  // the product reads its own message back from the file
      TCountingStream in(Dir("big.sig"), fm::fmOpenRead);
      TBytesStream der;
      TQbCMSEncoding encoding;
      // For PEM the decoded message goes to der. For DER nothing is written there and in keeps its
      // position, which is why the branch below decodes from in directly.
      TQbCMSData::DecodeData(&in, &der, encoding);
      EXPECT_EQ(encoding, c.encoding);
      TQbCMSSignedData back;
      if (encoding == TQbCMSEncoding::ceDER)
        back.Decode(&in);
      else
        back.Decode(der.Bytes());
      EXPECT_LE(in.MaxRead, 65536);
      EXPECT_EQ(back.ContentInfo()->GetContentData(), content);
      EXPECT_EQ(CodeOf([&] { back.CheckSignature(signer.get()); }), TQbErrorCode::seSuccess);
    }
    {  // enveloping from the file
      TCountingStream in(Dir("big.bin"), fm::fmOpenRead);
      TCountingStream out(Dir("big.env"), fm::fmCreate);
      TQbCMSEnvelopedData data;
      data.TransferEncoding = c.encoding;
      data.Init(&in, c.algorithm);
      const TQbCMSRecipient to(signer.get());
      data.Encrypt(&to);
      data.Encode(&out);
      EXPECT_LE(in.MaxRead, 65536);
      EXPECT_LE(out.MaxWrite, 87424);
    }
    std::remove(Dir("big.out").c_str());
    ASSERT_TRUE(Shell("openssl cms -decrypt -binary -inform " + form + " -in '" + Dir("big.env") + "' -inkey '" +
                      Dir("signer.key") + "' -out '" + Dir("big.out") + "'"));
    EXPECT_EQ(Read("big.out"), content);
    // openssl's message decrypted from a file into the same file.
    ASSERT_TRUE(Shell(std::string("openssl cms -encrypt -binary ") + c.cipher + " -in '" + Dir("big.bin") +
                      "' -outform DER -out '" + Dir("big.o") + "' '" + Dir("signer.pem") + "'"));
    {
      TCountingStream file(Dir("big.o"), fm::fmOpenReadWrite);
      TQbCMSEnvelopedData back;
      back.Decode(&file);
      // Decode has moved the position; going back to the start makes the plaintext overwrite the
      // message from its first byte. It is shorter than the message, so writing need not overtake
      // reading.
      file.SetPosition(0);
      back.Decrypt(signer.get(), &file);
      EXPECT_LE(file.MaxRead, 65536);
    }
    // The file must equal the content exactly, so whatever of the longer message lies behind the
    // plaintext has to be cut off.
    EXPECT_EQ(Read("big.o"), content);
  }
}

// ---------------------------------------------------------------- transfer encodings

TEST_F(CMS, TransferEncodingLines) {
  TQbCMSData data;
  data.TransferEncoding = TQbCMSEncoding::cePEM;
  struct Case {
    size_t input;
    size_t output;
  };
  // A full line holds 48 bytes as 64 characters and a line feed. So 49 bytes give 65 + 4 + 1 = 70,
  // 96 bytes give two lines or 130, and no input gives no line at all.
  for (const Case& c : {Case{0, 0}, Case{48, 65}, Case{49, 70}, Case{96, 130}}) {
    const TBytes out = data.EncodeBlock(Pattern(c.input), 0, static_cast<int32_t>(c.input));
    EXPECT_EQ(out.size(), c.output) << c.input;
  }
  TBytesStream stream;
  int32_t rest = -1;
  // When more input is to follow, only full lines are written: 96 of the 100 bytes give 130
  // characters, and rest reports the 4 bytes not taken. The caller has to pass these again in
  // front of the next block.
  data.EncodeBlock(Pattern(100), 0, 100, &stream, false, rest);
  EXPECT_EQ(stream.GetSize(), 130);
  EXPECT_EQ(rest, 4);
  data.EncodeBlock(Pattern(100), 0, 100, &stream, true, rest);
  // The last call writes everything: 130 for two full lines and 8 + 1 for the remaining 4 bytes.
  // The result is that of 100 bytes alone, so the 4 left by the first call are not remembered
  // inside data.
  EXPECT_EQ(stream.GetSize(), 130 + 139);
  EXPECT_EQ(rest, 0);
}

TEST_F(CMS, TransferEncodingRecognitionAndRefusals) {
  const TBytes der = Pattern(200);
  TQbCMSData pem;
  pem.TransferEncoding = TQbCMSEncoding::cePEM;
  const TBytes body = pem.EncodeBlock(der, 0, 200);
  auto join = [&](const std::string& head, const std::string& tail, bool crlf) {
    std::string text = head;
    for (uint8_t b : body) {
      // Only the body's line ends are converted here; head and tail bring their own, so a case
      // must write them to match.
      if (b == '\n' && crlf) text += '\r';
      text += static_cast<char>(b);
    }
    return Text(text + tail);
  };
  struct Case {
    const char* name;
    TBytes input;
    TQbErrorCode code;
    TQbCMSEncoding encoding;
  };
  // The encoding column counts only for rows that succeed. The lower-case row shows that case is
  // ignored in header and footer, while the label of both must agree. The S/MIME rows need an
  // empty line after the headers and a body behind it.
  const Case cases[] = {
      {"pem", join("-----BEGIN CMS-----\n", "-----END CMS-----\n", false), TQbErrorCode::seSuccess,
       TQbCMSEncoding::cePEM},
      {"lower case, CR LF", join("-----begin cms-----\r\n", "-----end cms-----\r\n", true), TQbErrorCode::seSuccess,
       TQbCMSEncoding::cePEM},
      {"no footer", join("-----BEGIN CMS-----\n", "", false), TQbErrorCode::seWrongDataFormat, TQbCMSEncoding::cePEM},
      {"other footer", join("-----BEGIN CMS-----\n", "-----END PKCS7-----\n", false), TQbErrorCode::seWrongDataFormat,
       TQbCMSEncoding::cePEM},
      {"header not ended", join("-----BEGIN CMS-----x", "-----END CMS-----\n", false),
       TQbErrorCode::seWrongDataFormat, TQbCMSEncoding::cePEM},
      {"smime", join("MIME-Version: 1.0\nContent-Type: application/pkcs7-mime\n\n", "", false),
       TQbErrorCode::seSuccess, TQbCMSEncoding::ceSMIME},
      {"smime without body", Text("MIME-Version: 1.0\nContent-Type: application/pkcs7-mime\n\n"),
       TQbErrorCode::seWrongDataFormat, TQbCMSEncoding::ceSMIME},
      {"smime without empty line", join("MIME-Version: 1.0\nContent-Type: application/pkcs7-mime\n", "", false),
       TQbErrorCode::seWrongDataFormat, TQbCMSEncoding::ceSMIME},
      {"short", Pattern(40), TQbErrorCode::seWrongDataFormat, TQbCMSEncoding::ceDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQbCMSEncoding encoding = TQbCMSEncoding::ceDER;
    TBytes out;
    EXPECT_EQ(CodeOf([&] { out = TQbCMSData::DecodeData(c.input, encoding); }), c.code);
    if (c.code == TQbErrorCode::seSuccess) {
      EXPECT_EQ(out, der);
      EXPECT_EQ(encoding, c.encoding);
    }
    // The streamed form agrees.
    TBytesStream in(c.input), decoded;
    EXPECT_EQ(CodeOf([&] { TQbCMSData::DecodeData(&in, &decoded, encoding); }), c.code);
    if (c.code == TQbErrorCode::seSuccess) {
      EXPECT_EQ(decoded.Bytes(), der);
    }
  }
  // DER passes through: nothing written, the position kept.
  TBytesStream in(Pattern(100)), out;
  // Recognition starts at the current position, so the stream is put at its beginning. These 100
  // bytes pass as DER although they are only a pattern: the transfer encoding is judged here, not
  // the structure, and the caller learns from encoding to go on reading in itself.
  in.SetPosition(0);
  TQbCMSEncoding encoding;
  TQbCMSData::DecodeData(&in, &out, encoding);
  EXPECT_EQ(encoding, TQbCMSEncoding::ceDER);
  EXPECT_EQ(in.GetPosition(), 0);
  EXPECT_EQ(out.GetSize(), 0);
}

}  // namespace
}  // namespace ombrix
