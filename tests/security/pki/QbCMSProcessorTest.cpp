// The CMS processor against openssl cms: encryption and decryption for every
// accepted cipher, signatures attached and detached, signing and encrypting,
// each through byte arrays, streams and files; the certificate taken directly
// or by name from a storage, and the transfer-encoding helpers.
#include <gtest/gtest.h>

#include <string>

#include "CMSTestSupport.h"
#include "common/OracleShell.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/QbCMSProcessor.h"

namespace ombrix {
namespace {

using test::CodeOf;
using test::InForm;
using test::ReadFileBytes;
using test::Shell;
using test::TTestCA;
using test::WriteFileBytes;
using E = TQbCMSEncoding;
using S = TQbSymmetricAlgorithm;

// Passes messages between the processor and the openssl command line through files in the
// fixture's directory. RunForm applies one operation through byte arrays, streams or files and
// leaves its result in a file, which openssl then opens or verifies; openssl's own messages go the
// opposite way. The recovered content is compared with the bytes that Pattern made. File names are
// reused from round to round, so the order of writing, removing and reading them matters. The
// processor receives plain pointers to certificates and storages, which the tests go on owning.
TBytes Pattern(size_t n, uint8_t seed) {
  TBytes b(n);
  // The i / 255 term keeps the pattern from repeating every 256 bytes: with seed 7, byte 0 is 7
  // and byte 256 is 8, since 256 * 131 adds nothing to the low byte.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed + i / 255) & 0xFF);
  return b;
}

// The three ways to call each operation; RunForm chooses among its callables by this value.
enum class TForm { Bytes, Stream, File };
const char* FormName(TForm f) { return f == TForm::Bytes ? "bytes" : f == TForm::Stream ? "stream" : "file"; }

class CMSProcessor : public test::TCMSTest<CMSProcessor> {
protected:
  // Runs once before the suite's first test, so the tests share these keys and certificates.
  static void SetUpTestSuite() {
    // The key usage covers both roles, since "me" signs messages and also receives encrypted ones.
    // "other" serves as a certificate that does not belong to the message or the storage.
    MakeSigners({{"me", "rsa2048"}, {"other", "rsa"}},
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n");
  }
};

// The operation run through one of the three forms: in.bin -> out.bin.
template <class FBytes, class FStream, class FFile>
void RunForm(TForm form, const std::string& in, const std::string& out, FBytes&& bytes, FStream&& stream,
             FFile&& file) {
  // Only the callable of the chosen form runs. The byte form returns its result and the stream
  // form fills a memory stream, both saved to out here; the file form gets the two names and
  // writes out itself.
  switch (form) {
    case TForm::Bytes:
      WriteFileBytes(out, bytes(ReadFileBytes(in)));
      break;
    case TForm::Stream: {
      TFileStream i(in, fm::fmOpenRead);
      TBytesStream o;
      stream(i, o);
      WriteFileBytes(out, o.Bytes());
      break;
    }
    case TForm::File:
      file(AnsiString(in), AnsiString(out));
      break;
  }
}

// Each round makes new content, encrypts it with the processor for openssl to decrypt, then has
// openssl encrypt the same plain.bin for the processor to decrypt.
TEST_F(CMSProcessor, EncryptionBothWaysWithOpenSslForEveryCipher) {
  auto me = Load("me");
  TQbCMSProcessor p;
  p.SetCertificate(me.get());
  struct TCipher {
    S Algorithm;
    const char* OpenSsl;
  };
  const TCipher ciphers[] = {{S::saAES128_cbc, "-aes128"}, {S::saAES192_cbc, "-aes192"},
                             {S::saAES256_cbc, "-aes256"}, {S::saTripleDES_cbc, "-des3"}};
  const E encodings[] = {E::ceDER, E::cePEM, E::ceSMIME};
  int round = 0;
  for (const TCipher& c : ciphers)
    for (TForm form : {TForm::Bytes, TForm::Stream, TForm::File}) {
      // Three forms per cipher keep round in step with the encodings: bytes go with DER, streams
      // with PEM and files with S/MIME. A change in the number of forms or encodings shifts these
      // pairs.
      const E enc = encodings[round++ % 3];
      SCOPED_TRACE(std::string(c.OpenSsl) + " " + FormName(form) + " " + InForm(enc));
      // round has already been advanced, so the first content has 1037 bytes and seed 1, and the
      // twelfth has 1444 bytes and seed 12.
      const TBytes content = Pattern(1000 + static_cast<size_t>(round) * 37, static_cast<uint8_t>(round));
      Write("plain.bin", content);
      p.SetEncryptionAlgorithm(c.Algorithm);
      // ours -> openssl
      RunForm(
          form, Dir("plain.bin"), Dir("enc.raw"), [&](const TBytes& d) { return p.Encrypt(d, enc); },
          [&](TStream& i, TStream& o) { p.Encrypt(&i, &o, enc); },
          [&](const AnsiString& i, const AnsiString& o) { p.Encrypt(i, o, enc); });
      WriteMessage("enc.msg", Read("enc.raw"), enc);
      // Removed first, so that a file left by the round before cannot stand in for this round's
      // output.
      std::remove(Dir("dec.bin").c_str());
      ASSERT_TRUE(Shell(std::string("openssl cms -decrypt -binary -inform ") + InForm(enc) + " -in '" + Dir("enc.msg") +
                        "' -inkey '" + Dir("me.key") + "' -out '" + Dir("dec.bin") + "'"));
      EXPECT_EQ(Read("dec.bin"), content);
      // Decryption alone would succeed with any cipher openssl knows, so the algorithm is also
      // read from the printed structure, where its name is on the line after the heading.
      const std::string alg = test::ShellOutput("openssl cms -cmsout -print -inform " + std::string(InForm(enc)) +
                                                " -in '" + Dir("enc.msg") + "' | grep -A1 contentEncryptionAlgorithm");
      EXPECT_NE(alg.find(c.Algorithm == S::saTripleDES_cbc ? "des-ede3-cbc"
                         : c.Algorithm == S::saAES128_cbc  ? "aes-128-cbc"
                         : c.Algorithm == S::saAES192_cbc  ? "aes-192-cbc"
                                                           : "aes-256-cbc"),
                std::string::npos)
          << alg;
      // openssl -> ours
      ASSERT_TRUE(Shell(std::string("openssl cms -encrypt -binary ") + c.OpenSsl + " -outform " + InForm(enc) +
                        " -in '" + Dir("plain.bin") + "' -out '" + Dir("theirs.msg") + "' '" + Dir("me.pem") + "'"));
      // Decrypt is not told the encoding, so it has to recognise DER, PEM and S/MIME from the
      // message itself.
      RunForm(
          form, Dir("theirs.msg"), Dir("ours.bin"), [&](const TBytes& d) { return p.Decrypt(d); },
          [&](TStream& i, TStream& o) { p.Decrypt(&i, &o); },
          [&](const AnsiString& i, const AnsiString& o) { p.Decrypt(i, o); });
      EXPECT_EQ(Read("ours.bin"), content);
    }
  // The file forms leave no slice of their closed files behind, and the
  // byte-array form keeps no copy of the content.
  EXPECT_TRUE(p.EnvelopedData()->ContentInfo()->GetContentData().empty());
  // The loop ended with the file form, so the byte-array form runs once more before the content is
  // looked at again.
  p.Encrypt(Pattern(10, 1), E::ceDER);
  EXPECT_TRUE(p.EnvelopedData()->ContentInfo()->GetContentData().empty());
}

TEST_F(CMSProcessor, SignaturesBothWaysWithOpenSsl) {
  auto me = Load("me");
  TQbCMSProcessor p;
  p.SetCertificate(me.get());
  // Not the default SHA-256, so finding sha384 in the printed message shows that the setting was
  // used.
  p.SetDigestAlgorithm(TQbHashAlgorithm::haSHA2_384);
  const TBytes content = Pattern(3000, 7);
  Write("plain.bin", content);
  struct TCase {
    TForm Form;
    bool Attached;
    E Encoding;
  };
  // Six of the eighteen combinations, chosen so that each form and each encoding occurs once
  // attached and once detached.
  const TCase cases[] = {{TForm::Bytes, true, E::ceDER},    {TForm::Bytes, false, E::cePEM},
                         {TForm::Stream, true, E::cePEM},   {TForm::Stream, false, E::ceSMIME},
                         {TForm::File, true, E::ceSMIME},   {TForm::File, false, E::ceDER}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(FormName(c.Form)) + (c.Attached ? " attached " : " detached ") + InForm(c.Encoding));
    RunForm(
        c.Form, Dir("plain.bin"), Dir("sig.raw"), [&](const TBytes& d) { return p.Sign(d, c.Attached, c.Encoding); },
        [&](TStream& i, TStream& o) { p.Sign(&i, &o, c.Attached, c.Encoding); },
        [&](const AnsiString& i, const AnsiString& o) { p.Sign(i, o, c.Attached, c.Encoding); });
    WriteMessage("sig.msg", Read("sig.raw"), c.Encoding);
    // The content is the same in every case here, so an old verified.bin would compare equal.
    std::remove(Dir("verified.bin").c_str());
    // -noverify skips only the check of the signer's certificate chain; the signature and digest
    // are still verified. A detached message carries no content, so openssl is given plain.bin for
    // it.
    ASSERT_TRUE(Shell(std::string("openssl cms -verify -noverify -binary -inform ") + InForm(c.Encoding) + " -in '" +
                      Dir("sig.msg") + "' -out '" + Dir("verified.bin") + "'" +
                      (c.Attached ? "" : " -content '" + Dir("plain.bin") + "'")));
    EXPECT_EQ(Read("verified.bin"), content);
    const std::string printed = test::ShellOutput(std::string("openssl cms -cmsout -print -inform ") +
                                                  InForm(c.Encoding) + " -in '" + Dir("sig.msg") + "'");
    EXPECT_NE(printed.find("sha384"), std::string::npos);
    // openssl prints this text just when the message carries no content, so its absence must agree
    // with Attached.
    EXPECT_EQ(printed.find("eContent: <ABSENT>") == std::string::npos, c.Attached) << printed;

    // openssl's attached signature checked by ours.
    ASSERT_TRUE(Shell(std::string("openssl cms -sign -nodetach -binary -md sha256 -outform ") + InForm(c.Encoding) +
                      " -in '" + Dir("plain.bin") + "' -signer '" + Dir("me.pem") + "' -inkey '" + Dir("me.key") +
                      "' -out '" + Dir("theirs.sig") + "'"));
    RunForm(
        c.Form, Dir("theirs.sig"), Dir("checked.der"),
        [&](const TBytes& d) {
          // The byte form of CheckSignature has no output, so checked.der becomes an empty file in
          // this form.
          p.CheckSignature(d);
          return TBytes();
        },
        [&](TStream& i, TStream& o) { p.CheckSignature(&i, &o); },
        [&](const AnsiString& i, const AnsiString& o) { p.CheckSignature(i, o); });
    if (c.Form == TForm::Bytes) {
      // Without an output, the checked content is read from the processor's signed data instead.
      EXPECT_EQ(p.SignedData()->ContentInfo()->GetContentData(), content);
    }
    if (c.Form != TForm::Bytes) {  // the second stream or file got the message's DER
      EXPECT_EQ(Read("checked.der"), TQbCMSProcessor::DecodeData(Read("theirs.sig")));
    }
    // A changed byte of the content fails the check.
    TBytes theirs = Read("theirs.sig");
    // Only in DER do the content bytes stand in the message as they are; the text encodings hold
    // them in base64. The first 16 bytes of the pattern locate the content, and its sixth byte is
    // then changed.
    if (c.Encoding == E::ceDER) {
      const auto at = std::search(theirs.begin(), theirs.end(), content.begin(), content.begin() + 16);
      ASSERT_NE(at, theirs.end());
      *(at + 5) ^= 1;
      EXPECT_NE(CodeOf([&] { p.CheckSignature(theirs); }), TQbErrorCode::seSuccess);
    }
  }
  // Another certificate is no signer of these messages.
  auto other = Load("other");
  // theirs.sig still holds the last case's unaltered message, because only the copy in memory was
  // changed, so the refusal comes from the certificate.
  p.SetCertificate(other.get());
  EXPECT_NE(CodeOf([&] { p.CheckSignature(Read("theirs.sig")); }), TQbErrorCode::seSuccess);
}

TEST_F(CMSProcessor, SignAndEncrypt) {
  auto me = Load("me");
  TQbCMSProcessor p;
  p.SetCertificate(me.get());
  p.SetEncryptionAlgorithm(S::saAES256_cbc);
  const TBytes content = Pattern(70000, 3);  // more than one block of the stream forms
  Write("plain.bin", content);
  for (TForm form : {TForm::Bytes, TForm::Stream, TForm::File}) {
    SCOPED_TRACE(FormName(form));
    // The extra argument is null in the stream form and a file name in the file form, so both ways
    // of calling are run.
    RunForm(
        form, Dir("plain.bin"), Dir("se.msg"), [&](const TBytes& d) { return p.SignAndEncrypt(d, E::cePEM); },
        [&](TStream& i, TStream& o) { p.SignAndEncrypt(&i, &o, nullptr, E::cePEM); },
        [&](const AnsiString& i, const AnsiString& o) { p.SignAndEncrypt(i, o, AnsiString(Dir("se.tmp")), E::cePEM); });
    // openssl decrypts the envelope and verifies the signed message inside.
    std::remove(Dir("inner.der").c_str());
    // Only the envelope is PEM. The signed message inside is DER, which is why the next command
    // reads inner.der with -inform DER.
    ASSERT_TRUE(Shell("openssl cms -decrypt -binary -inform PEM -in '" + Dir("se.msg") + "' -inkey '" + Dir("me.key") +
                      "' -out '" + Dir("inner.der") + "'"));
    std::remove(Dir("verified.bin").c_str());
    ASSERT_TRUE(Shell("openssl cms -verify -noverify -binary -inform DER -in '" + Dir("inner.der") + "' -out '" +
                      Dir("verified.bin") + "'"));
    EXPECT_EQ(Read("verified.bin"), content);
    // And ours reads it back.
    RunForm(
        form, Dir("se.msg"), Dir("back.bin"), [&](const TBytes& d) { return p.DecryptAndCheckSignature(d); },
        [&](TStream& i, TStream& o) { p.DecryptAndCheckSignature(&i, &o, nullptr); },
        [&](const AnsiString& i, const AnsiString& o) { p.DecryptAndCheckSignature(i, o, AnsiString(Dir("dc.tmp"))); });
    EXPECT_EQ(Read("back.bin"), content);
  }
  // A signed message without its content, encrypted: nothing is verified,
  // so no content comes back as verified.
  {
    // SignAndEncrypt is not given a choice between attached and detached, so this message is put
    // together by hand from a detached signature and an envelope.
    const TBytes detached = p.Sign(content, false, E::ceDER);
    const TQbOId signedData(CMS_OID_SIGNED_DATA);
    TQbCMSContentInfo info;
    // The envelope declares its content as signed data, so the failure below is about the absent
    // content and not about the type.
    info.Init(&signedData, detached);
    TQbCMSEnvelopedData envelope;
    envelope.Init(&info, S::saAES128_cbc);
    TQbCMSRecipient recipient;
    // The recipient is the processor's own certificate, so decryption itself can succeed.
    recipient.Init(me.get());
    envelope.Encrypt(&recipient);
    const TBytes message = envelope.Encode();
    EXPECT_EQ(CodeOf([&] { p.DecryptAndCheckSignature(message); }), TQbErrorCode::seContentDataNotFound);
    TBytesStream in(message), out;
    EXPECT_EQ(CodeOf([&] { p.DecryptAndCheckSignature(&in, &out, nullptr); }), TQbErrorCode::seContentDataNotFound);
    // The error must come before anything is written, so that a caller never finds unverified
    // bytes in the output.
    EXPECT_EQ(out.GetSize(), 0);
    // The detached signature itself checks only with its content.
    EXPECT_EQ(CodeOf([&] { p.CheckSignature(detached); }), TQbErrorCode::seContentDataNotFound);
    EXPECT_EQ(CodeOf([&] { p.CheckSignature(detached, content); }), TQbErrorCode::seSuccess);
    TBytes changed = content;
    // One flipped bit gives another digest than the signed one, and the error names the digest
    // rather than the signature.
    changed[100] ^= 1;
    EXPECT_EQ(CodeOf([&] { p.CheckSignature(detached, changed); }), TQbErrorCode::seInvalidMessageDigest);
  }
  // A message that was only encrypted is no signed message.
  const TBytes encrypted = p.Encrypt(content, E::ceDER);
  // Decryption works here, but what comes out is plain content and not a signed message, which
  // counts as a wrong format in both forms.
  EXPECT_EQ(CodeOf([&] { p.DecryptAndCheckSignature(encrypted); }), TQbErrorCode::seWrongDataFormat);
  TBytesStream in(encrypted), out;
  EXPECT_EQ(CodeOf([&] { p.DecryptAndCheckSignature(&in, &out, nullptr); }), TQbErrorCode::seWrongDataFormat);
}

TEST_F(CMSProcessor, CertificateSourcesAndSettings) {
  const TBytes content = Pattern(100, 9);
  auto me = Load("me");
  TQbCMSProcessor p;
  EXPECT_EQ(p.GetDigestAlgorithm(), TQbHashAlgorithm::haSHA2_256);
  EXPECT_EQ(p.GetEncryptionAlgorithm(), S::saAES192_cbc);
  // With neither a certificate nor a storage the error is about the storage; once a storage is set
  // and the name is not found in it, the error is about the certificate.
  EXPECT_EQ(CodeOf([&] { p.Encrypt(content, E::ceDER); }), TQbErrorCode::seStorageNoSet);
  {
    // Lives only in this block while p lives on, which sets up the check after it that p lets go
    // of a destroyed storage.
    TQbMemoryStorage storage;
    // Released from its unique_ptr because the storage takes the pointer itself; the later
    // comparison with stored relies on it being the same object.
    auto* stored = Load("me").release();
    stored->SetItemName("Mine");
    storage.GetCertificates()->Add(stored, true);
    p.SetStorage(&storage);
    p.SetCertificateName("nothing");
    EXPECT_EQ(CodeOf([&] { p.Sign(content, true, E::ceDER); }), TQbErrorCode::seCertificateNotDefined);
    p.SetCertificateName("mine");  // found without regard to case
    const TBytes message = p.Encrypt(content, E::ceDER);
    EXPECT_EQ(p.Decrypt(message), content);
    // A certificate given directly wins and empties the name; a name set
    // afterwards forgets the certificate.
    auto other = Load("other");
    p.SetCertificate(other.get());
    EXPECT_EQ(p.GetCertificateName(), "");
    EXPECT_EQ(p.GetCertificate(), other.get());
    p.SetCertificateName("Mine");
    EXPECT_EQ(p.GetCertificate(), stored);
    // AssignTo has to carry over both the storage and the choice of certificate, or the copy could
    // not find the private key for message.
    TQbCMSProcessor copy;
    p.AssignTo(copy);
    EXPECT_EQ(copy.GetStorage(), &storage);
    EXPECT_EQ(copy.Decrypt(message), content);
  }
  // The storage is gone: the processor has none.
  EXPECT_EQ(p.GetStorage(), nullptr);
  // The first two bytes read as a SEQUENCE of 0x30 = 48 bytes, just filling the 50, but the one
  // nested in it claims 48 where 46 remain. The format error is reported although there is no
  // certificate either.
  EXPECT_EQ(CodeOf([&] { p.Decrypt(TBytes(50, 0x30)); }), TQbErrorCode::seWrongDataFormat);
  EXPECT_EQ(CodeOf([&] { p.Encrypt(content, E::ceDER); }), TQbErrorCode::seStorageNoSet);
  // Refused settings keep the old value.
  EXPECT_EQ(CodeOf([&] { p.SetDigestAlgorithm(TQbHashAlgorithm::haNone); }), TQbErrorCode::seUnknownHashAlgorithm);
  EXPECT_EQ(p.GetDigestAlgorithm(), TQbHashAlgorithm::haSHA2_256);
  // AES-128 and AES-256 are accepted in CBC mode and refused here in CTR mode, so the mode counts
  // as well as the cipher.
  for (S bad : {S::saAES256_ctr, S::saAES128_ctr, S::saBlowfish_cbc, S::saCast128_cbc, S::saBlowfish_ctr})
    EXPECT_EQ(CodeOf([&] { p.SetEncryptionAlgorithm(bad); }), TQbErrorCode::seCipherNotSupported);
  EXPECT_EQ(p.GetEncryptionAlgorithm(), S::saAES192_cbc);
}

TEST_F(CMSProcessor, TransferEncodingHelpers) {
  // 48 bytes make exactly 64 base64 characters, one full line. The PEM text is then 20 bytes of
  // header, 65 of line and newline and 18 of footer, 103 in all, with the footer starting at 85.
  const TBytes data = Pattern(48, 1);
  EXPECT_EQ(TQbCMSProcessor::EncodeData(data, E::ceDER), data);
  const TBytes pem = TQbCMSProcessor::EncodeData(data, E::cePEM);
  const std::string text(pem.begin(), pem.end());
  EXPECT_EQ(text.substr(0, 20), "-----BEGIN CMS-----\n");
  EXPECT_EQ(text.size(), 20u + 65u + 18u);
  EXPECT_EQ(text.substr(20 + 64, 1), "\n");
  EXPECT_EQ(text.substr(85), "-----END CMS-----\n");
  // The stream form writes the same text for content of several blocks.
  const TBytes big = Pattern(200000, 2);
  // 200000 leaves 2 when divided by 3, so padding is due at the very end; padding at an inner
  // block boundary would make the two results differ.
  for (E enc : {E::cePEM, E::ceSMIME, E::ceDER}) {
    SCOPED_TRACE(InForm(enc));
    TBytesStream in(big), out;
    TQbCMSProcessor::EncodeData(&in, &out, enc);
    EXPECT_EQ(out.Bytes(), TQbCMSProcessor::EncodeData(big, enc));
  }
  // DER from a stream is copied from its position to the end.
  auto me = Load("me");
  TQbCMSProcessor p;
  p.SetCertificate(me.get());
  TBytes message = p.Sign(Pattern(100, 4), true, E::ceDER);
  TBytes withPrefix{1, 2, 3};
  withPrefix.insert(withPrefix.end(), message.begin(), message.end());
  TBytesStream in(withPrefix), out;
  // Skips the three prefix bytes, which must not appear in the output.
  in.SetPosition(3);
  TQbCMSProcessor::DecodeData(&in, &out);
  EXPECT_EQ(out.Bytes(), message);
  const TBytes pemMessage = p.Sign(Pattern(100, 4), true, E::cePEM);
  // Only sizes are compared, because this message comes from a Sign call of its own. An RSA
  // signature has the length of its modulus each time, so the sizes can agree.
  EXPECT_EQ(TQbCMSProcessor::DecodeData(pemMessage).size(), message.size());
}

}  // namespace
}  // namespace ombrix
