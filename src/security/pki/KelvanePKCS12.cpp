/*
 * Imports a PKCS#12 bundle into four lists of bags (keys, certificates, CRLs and secrets) and can
 * read a password from the record at the front of an SSO stream. ImportFrom clears the lists,
 * parses the outer structure, checks the MAC if there is one, then opens each content block by its
 * type and hands the plain bytes to ParseBagsAt, which fills the lists. PairKeys must run last, as
 * a key and its certificate may sit in different blocks. CertificateSign and CertificateEnc have
 * to be set beforehand for signed and enveloped bundles.
 */
#include "security/pki/KelvanePKCS12.h"

#include <cctype>
#include <cstring>

#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbCMS.h"

namespace ombrix {
namespace {

using D = TQbASN1Description;

// Compared as dotted text with what OidOf returns: first the content types, then the bag types,
// the two bag attributes, and the value types inside certificate and CRL bags.
constexpr const char* kOidData = "1.2.840.113549.1.7.1";
constexpr const char* kOidSignedData = "1.2.840.113549.1.7.2";
constexpr const char* kOidEnvelopedData = "1.2.840.113549.1.7.3";
constexpr const char* kOidEncryptedData = "1.2.840.113549.1.7.6";
constexpr const char* kOidKeyBag = "1.2.840.113549.1.12.10.1.1";
constexpr const char* kOidShroudedKeyBag = "1.2.840.113549.1.12.10.1.2";
constexpr const char* kOidCertBag = "1.2.840.113549.1.12.10.1.3";
constexpr const char* kOidCRLBag = "1.2.840.113549.1.12.10.1.4";
constexpr const char* kOidSecretBag = "1.2.840.113549.1.12.10.1.5";
constexpr const char* kOidSafeContentsBag = "1.2.840.113549.1.12.10.1.6";
constexpr const char* kOidFriendlyName = "1.2.840.113549.1.9.20";
constexpr const char* kOidLocalKeyId = "1.2.840.113549.1.9.21";
constexpr const char* kOidX509Certificate = "1.2.840.113549.1.9.22.1";
constexpr const char* kOidSDSICertificate = "1.2.840.113549.1.9.22.2";
constexpr const char* kOidX509CRL = "1.2.840.113549.1.9.23.1";

// Used for structures that do not parse, are of a kind not handled here or exceed a limit;
// RaiseBroken is for a wrong MAC, ciphertext of a wrong length and a malformed SSO record.
[[noreturn]] void RaiseContext() { RaiseQbError(TQbErrorCode::seWrongPKCS12Context); }
[[noreturn]] void RaiseBroken() { RaiseQbError(TQbErrorCode::sePKCS12DataBroken); }

// One DER element at the front of data: its tag, where its content starts
// and how long it is (bounds checked; an indefinite length runs to the end
// of data less its end-of-contents octets).
struct TTlv {
  uint8_t Tag = 0;
  // Offsets into the buffer given to ReadTlv, where Start + Length never passes its end. They mean
  // nothing for another buffer.
  size_t Start = 0;
  size_t Length = 0;
};

// Bytes after an element of definite length are ignored. For an indefinite length, data must hold
// that one element and nothing more, since its end is taken from the end of data.
TTlv ReadTlv(const TBytes& data) {
  TTlv t;
  // Low tag bits of all ones announce a tag number in further bytes, which this reader does not
  // take.
  if (data.size() < 2 || (data[0] & 0x1F) == 0x1F) RaiseContext();
  t.Tag = data[0];
  const uint8_t first = data[1];
  size_t pos = 2;
  if (first < 0x80) {
    t.Length = first;
  } else if (first == 0x80) {
    if (data.size() < 4 || data[data.size() - 1] != 0 || data[data.size() - 2] != 0) RaiseContext();
    t.Start = pos;
    t.Length = data.size() - pos - 2;
    return t;
  } else {
    // The low seven bits count the length bytes that follow: 82 01 2C has two of them and gives
    // 300. More than four are refused, so the shift below cannot overflow.
    const size_t n = first & 0x7F;
    if (n > 4 || data.size() < pos + n) RaiseContext();
    for (size_t i = 0; i < n; ++i) t.Length = (t.Length << 8) | data[pos + i];
    pos += n;
  }
  // Compared with the bytes that remain rather than by adding to pos, which might wrap round; pos
  // is already known to be within data.
  if (t.Length > data.size() - pos) RaiseContext();
  t.Start = pos;
  return t;
}

TBytes Content(const TBytes& data, const TTlv& t) {
  return TBytes(data.begin() + static_cast<ptrdiff_t>(t.Start),
                data.begin() + static_cast<ptrdiff_t>(t.Start + t.Length));
}

// The encoding of the element inside an explicit [0] wrapper ("Content",
// "BagValue").
TBytes Unwrap(TQbLexemInfo* lexem) {
  const TBytes outer = lexem->GetEncodedData();
  return Content(outer, ReadTlv(outer));
}

AnsiString OidOf(TQbLexemInfo* lexem) { return lexem->GetAsOID(); }

// An attribute value as text: BMPString (UTF-16 big-endian), UTF8String or
// any string type taken as its bytes.
AnsiString AttributeText(const TBytes& encoding) {
  const TTlv t = ReadTlv(encoding);
  const TBytes content = Content(encoding, t);
  // 0x1E is the BMPString tag. Two bytes make one UTF-16 unit, high byte first, so 00 41 is "A";
  // an odd last byte is left out.
  if (t.Tag == 0x1E) {
    WideString wide;
    for (size_t i = 0; i + 1 < content.size(); i += 2)
      wide.push_back(static_cast<char16_t>((content[i] << 8) | content[i + 1]));
    return WideToUtf8(wide);
  }
  return AnsiString(content.begin(), content.end());
}

TBytes AttributeBytes(const TBytes& encoding) { return Content(encoding, ReadTlv(encoding)); }

// The SEQUENCE of a certificate, CRL or secret bag: its type and value.
void ReadBagValue(const TBytes& der, AnsiString& typeId, TBytes& value, bool& isText) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_SAFE_BAG_VALUE_DESC, der)) RaiseContext();
  typeId = OidOf(c.GetValueByName("TypeID"));
  TQbLexemInfo* v = c.GetValueByName("Value");
  // Tells the caller which string type it was, since value holds bare content for both an
  // IA5String and an OCTET STRING. For other types value keeps the whole encoding, header
  // included.
  isText = v->GetDataType() == TQbASN1DataType::dtIA5String;
  if (v->GetDataType() == TQbASN1DataType::dtOctetString || isText) {
    value = v->GetAsBytes();
  } else {
    value = v->GetEncodedData();
  }
}

bool SameKeyId(const TQbPKCS12Bag& a, const TQbPKCS12Bag& b) {
  // The empty test keeps memcmp from being given the data pointer of an empty buffer, which may be
  // null.
  return a.LocalKeyId.size() == b.LocalKeyId.size() &&
         (a.LocalKeyId.empty() || std::memcmp(a.LocalKeyId.data(), b.LocalKeyId.data(), a.LocalKeyId.size()) == 0);
}

}  // namespace

TQbPKCS12Bag::TQbPKCS12Bag() = default;
TQbPKCS12Bag::~TQbPKCS12Bag() = default;

TQbPKCS12Processor::TQbPKCS12Processor() = default;
TQbPKCS12Processor::~TQbPKCS12Processor() { Clear(); }

// The lists own their bags and the items in them, so pointers taken from an earlier import are
// dead after this.
void TQbPKCS12Processor::Clear() {
  for (TQbPKCS12BagList* list : {&FKeys, &FCertificates, &FCRLs, &FSecrets}) {
    while (!list->empty()) list->pop_back();
  }
}

void TQbPKCS12Processor::ImportFrom(const AnsiString& fileName, const AnsiString& password) {
  TFileStream stream(fileName, fm::fmOpenRead);
  ImportFrom(stream, password);
}

void TQbPKCS12Processor::ImportFrom(TStream& stream, const AnsiString& password) {
  Clear();
  // A stream left at its end, for instance after being written, is read from the start; at another
  // position, reading goes on from there.
  if (stream.GetPosition() == stream.GetSize()) stream.SetPosition(0);
  TQbASN1Compiler pfx;
  if (!pfx.Parse(D::asn1_PFX_DESC, &stream)) RaiseContext();
  if (pfx.GetValueByName("Version")->GetAsInteger() != 3) RaiseContext();

  TQbLexemInfo* authSafe = pfx.GetValueByName("AuthSafe");
  const AnsiString authType = OidOf(authSafe->LexemByName("ContentType"));
  TBytes authData;
  if (authType == kOidData) {
    authData = Unwrap(authSafe->LexemByName("Content"));
  } else if (authType == kOidSignedData) {
    if (!CertificateSign) RaiseQbError(TQbErrorCode::seCertificateSignNotSet);
    TQbCMSSignedData signedData;
    // Decode gets the whole ContentInfo, unlike the plain data case, where the [0] wrapper is
    // taken off first.
    signedData.Decode(authSafe->GetEncodedData());
    signedData.CheckSignature(CertificateSign);
    authData = signedData.ContentInfo()->GetContentData();
  } else {
    RaiseContext();
  }

  TQbASN1Compiler safes;
  if (!safes.Parse(D::asn1_AUTH_SAFE_DESC_EX, authData)) RaiseContext();
  // Parsed before the MAC check because the MAC is computed over the encoding of this list.
  TQbLexemInfo* list = safes.GetValueByName("AuthSafes");

  TQbLexemInfo* macData = pfx.GetValueByName("MacData");
  if (macData && !macData->GetIsNull()) {
    const TQbHashAlgorithm hash =
        CipherFactory::OidToHashAlgorithm(OidOf(macData->LexemByName("Mac")->LexemByName("DigestAlgorithm")
                                                    ->LexemByName("Algorithm")));
    if (hash == TQbHashAlgorithm::haNone) RaiseQbError(TQbErrorCode::seUnknownHashAlgorithm);
    const TBytes expected = macData->LexemByName("Mac")->LexemByName("Digest")->GetAsBytes();
    const TBytes salt = macData->LexemByName("MacSalt")->GetAsBytes();
    TQbLexemInfo* iters = macData->LexemByName("Iters");
    // An absent or empty count means 1, the default in the PKCS#12 syntax.
    int64_t iterations = 1;
    if (iters && !iters->GetIsNull() && iters->GetSize() > 0) iterations = iters->GetAsInteger();
    // Checked before the derivation, whose running time grows with a number read from the file,
    // and before the cast to 32 bits.
    if (iterations < 1 || iterations > QbMaxPKCS12MacIterations) RaiseContext();
    const int32_t size = CipherFactory::GetHashSize(hash);
    // The MAC key is as long as the hash output and is derived for its own purpose, kpMacKey, so
    // it differs from the keys that decrypt the content.
    TBytes key = TQbKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(
        hash, password, salt, TKeyPurpose::kpMacKey, static_cast<int32_t>(iterations), size);
    THMAC hmac(CipherFactory::HashClass(hash), key);
    std::fill(key.begin(), key.end(), 0);
    const TBytes mac = hmac.ComputeHash(list->GetEncodedData());
    // A wrong password gives another key and so ends here, before any block is decrypted. The
    // sizes are compared first so that ct::Equal gets buffers of one length.
    if (mac.size() != expected.size() || !ct::Equal(mac, expected)) RaiseBroken();
  }

  // Each block names its own protection, so one bundle may mix plain, password-encrypted and
  // enveloped blocks.
  for (int32_t i = 0; i < list->GetValueCount(); ++i) {
    TQbLexemInfo* info = list->GetValue(i);
    const AnsiString type = OidOf(info->LexemByName("ContentType"));
    TBytes bags;
    if (type == kOidData) {
      bags = Unwrap(info->LexemByName("Content"));
    } else if (type == kOidEncryptedData) {
      TQbASN1Compiler enc;
      if (!enc.Parse(D::asn1_ENCRYPTED_DATA_DESC, Unwrap(info->LexemByName("Content")))) RaiseContext();
      TQbLexemInfo* eci = enc.GetValueByName("EncryptedContentInfo");
      TQbLexemInfo* algorithm = eci->LexemByName("ContentEncryptionAlgorithm");
      TQbLexemInfo* params = algorithm->LexemByName("Parameters");
      // Algorithms without parameters pass an empty buffer on.
      const TBytes paramBytes = params && !params->GetIsNull() ? params->GetEncodedData() : TBytes();
      std::unique_ptr<TSymmetricAlgorithm> cipher = TQbKeyDerivationProcessor::CreateCipherByOID(
          OidOf(algorithm->LexemByName("Algorithm")), paramBytes, password);
      if (!cipher) RaiseContext();
      TQbLexemInfo* content = eci->LexemByName("EncryptedContent");
      if (!content || content->GetIsNull()) RaiseContext();
      bags = content->GetAsBytes();
      const int32_t block = cipher->BlockSize();
      // With 8-byte blocks, 24 bytes pass and 20 are refused; a cipher of block size 1 takes any
      // length but zero.
      if (bags.empty() || (block > 1 && bags.size() % static_cast<size_t>(block) != 0)) RaiseBroken();
      // Decrypts in place and leaves the size of bags as it is, so padding stays behind the
      // SafeContents element and the parser has to accept those extra bytes.
      cipher->DecodeBuffer(bags.data(), bags.data(), static_cast<int32_t>(bags.size()));
    } else if (type == kOidEnvelopedData) {
      if (!CertificateEnc) RaiseQbError(TQbErrorCode::seCertificateEncNotSet);
      TQbCMSEnvelopedData enveloped;
      enveloped.Decode(info->GetEncodedData());
      bags = enveloped.Decrypt(CertificateEnc);
    } else {
      RaiseContext();
    }
    ParseBagsAt(bags, password, 0);
  }
  PairKeys();
}

// Adds to the lists without clearing them and does not call PairKeys, so certificates read this
// way have not been given their keys.
void TQbPKCS12Processor::ParseBags(const TBytes& data, const AnsiString& password) {
  ParseBagsAt(data, password, 0);
}

void TQbPKCS12Processor::ParseBagsAt(const TBytes& data, const AnsiString& password, int32_t depth) {
  // Bags may contain further SafeContents, so without this limit the file would decide how deep
  // the recursion goes.
  if (depth > QbMaxPKCS12NestingDepth) RaiseContext();
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_SAFE_CONTENTS_DESC_EX, data)) RaiseContext();
  TQbLexemInfo* bags = c.GetValueByName("SafeBags");
  for (int32_t i = 0; i < bags->GetValueCount(); ++i) {
    TQbLexemInfo* item = bags->GetValue(i);
    auto bag = std::make_unique<TQbPKCS12Bag>();
    TQbLexemInfo* attributes = item->LexemByName("BagAttributes");
    if (attributes && !attributes->GetIsNull()) {
      for (int32_t a = 0; a < attributes->GetValueCount(); ++a) {
        TQbLexemInfo* attribute = attributes->GetValue(a);
        TQbLexemInfo* values = attribute->LexemByName("AttrValues");
        // Only the first value of an attribute is used, and one without values is passed over. If
        // an attribute is repeated, the last one counts.
        if (values->GetValueCount() == 0) continue;
        const AnsiString id = OidOf(attribute->LexemByName("AttrId"));
        if (id == kOidFriendlyName)
          bag->FriendlyName = AttributeText(values->GetValue(0)->GetEncodedData());
        else if (id == kOidLocalKeyId)
          bag->LocalKeyId = AttributeBytes(values->GetValue(0)->GetEncodedData());
      }
    }
    const AnsiString bagId = OidOf(item->LexemByName("BagID"));
    // Done for every bag, whatever its type, so a value that cannot be unwrapped stops the import
    // even in a bag that would be skipped below.
    const TBytes value = Unwrap(item->LexemByName("BagValue"));
    if (bagId == kOidKeyBag || bagId == kOidShroudedKeyBag) {
      auto key = std::make_unique<TQbKey>();
      if (bagId == kOidKeyBag)
        TQbKeyFiles::DecodePrivateKeyFromPKCS8Format(*key, value);
      else
        TQbKeyFiles::DecodePrivateKeyFromPKCS8EncFormat(*key, value, password);
      // Comes before push_back, so a key that raises while being decoded or checked does not get
      // into FKeys.
      key->CheckReady();
      bag->Item = std::move(key);
      FKeys.push_back(std::move(bag));
    } else if (bagId == kOidCertBag || bagId == kOidCRLBag || bagId == kOidSecretBag) {
      AnsiString typeId;
      TBytes bytes;
      bool isText = false;
      ReadBagValue(value, typeId, bytes, isText);
      if (bagId == kOidCertBag) {
        TBytes der;
        // An X.509 certificate has to come as binary, while the SDSI type holds Base64 text that
        // is decoded first. An X.509 type with an IA5String value matches neither branch and
        // raises.
        if (typeId == kOidX509Certificate && !isText)
          der = std::move(bytes);
        else if (typeId == kOidSDSICertificate)
          der = TBase64::Decode(bytes);
        else
          RaiseContext();
        auto certificate = std::make_unique<TQbCertificate>();
        certificate->SetRawData(nullptr, nullptr, der);
        bag->Item = std::move(certificate);
        FCertificates.push_back(std::move(bag));
      } else if (bagId == kOidCRLBag) {
        if (typeId != kOidX509CRL || isText) RaiseContext();
        auto crl = std::make_unique<TQbCRL>();
        crl->SetRawData(bytes);
        bag->Item = std::move(crl);
        FCRLs.push_back(std::move(bag));
      } else {
        // A secret is stored as its type and bytes, and Item stays unset, so code that walks
        // FSecrets must not use it.
        bag->SecretTypeId = typeId;
        bag->SecretValue = std::move(bytes);
        FSecrets.push_back(std::move(bag));
      }
    } else if (bagId == kOidSafeContentsBag) {
      // The nested bags go into the same four lists; the attributes read for the enclosing bag are
      // dropped with it. Bag types not named here are skipped without an error.
      ParseBagsAt(value, password, depth + 1);
    }
  }
}

// A certificate gets a copy of a key when both carry the same non-empty
// local key id, or, where either has none, when the key's public part is the
// certificate's: the CA certificates of a bundle never get the client's key.
void TQbPKCS12Processor::PairKeys() {
  for (auto& certificateBag : FCertificates) {
    // The casts here and below rely on ParseBagsAt putting only certificates into FCertificates
    // and only keys into FKeys.
    auto* certificate = static_cast<TQbCertificate*>(certificateBag->Item.get());
    for (auto& keyBag : FKeys) {
      auto* key = static_cast<TQbKey*>(keyBag->Item.get());
      bool match = false;
      if (!certificateBag->LocalKeyId.empty() && !keyBag->LocalKeyId.empty()) {
        // When both ids are present they alone decide: ids 01 and 02 are no match even if the
        // public keys are equal.
        match = SameKeyId(*certificateBag, *keyBag);
      } else {
        // A certificate whose public key this library cannot read (another
        // algorithm) is no match, and stays in the bundle without a key.
        try {
          match = certificate->GetKey()->Equals(key);
        } catch (const EQbError&) {
        }
      }
      if (!match) continue;
      certificate->GetKey()->Assign(*key);
      // The first matching key wins. It stays in FKeys, so the same key can also be given to a
      // later certificate.
      break;
    }
  }
}

// The last two of the 13 header bytes choose between a binary AES record and a hexadecimal DES
// record. On success the stream stands on the first byte after the record.
AnsiString TQbPKCS12Processor::ImportPasswordFromSSO(TStream& stream) {
  static constexpr uint8_t kIV[16] = {0x5e, 0x9a, 0x27, 0xb3, 0xd0, 0x6f, 0x4c, 0x18,
                                      0xa7, 0xe2, 0x93, 0x5b, 0x0d, 0x6c, 0x4f, 0x81};
  // The shorter record takes 13 + 16 + 16 = 45 bytes and at least one must follow it. The longer
  // one, 13 + 16 + 48 = 77, is covered by its own reads.
  if (stream.GetSize() - stream.GetPosition() < 46) RaiseBroken();
  uint8_t head[13];
  if (stream.Read(head, 13) != 13) RaiseBroken();
  static constexpr uint8_t kFixed[7] = {0, 0, 0, 6, 0, 0, 0};
  // Bytes 0 to 3 are tested one by one because the fourth has two accepted values; the next seven
  // must equal kFixed.
  if (head[0] != 0xA1 || head[1] != 0xF8 || head[2] != 0x4E || (head[3] != '6' && head[3] != '7') ||
      std::memcmp(head + 4, kFixed, 7) != 0)
    RaiseBroken();
  TBytes password;
  if (head[11] == 0x21 && head[12] == 0x06) {
    TBytes key(16), block(16);
    if (stream.Read(key.data(), 16) != 16 || stream.Read(block.data(), 16) != 16) RaiseBroken();
    auto cipher = CipherFactory::CreateCipherEx(TQbSymmetricAlgorithmEx::sa_AES128, TCipherMode::cmCBC);
    cipher->SetKey(key);
    cipher->SetIV(kIV, 0, 16);
    cipher->DecodeBuffer(block.data(), block.data(), 16);
    std::fill(key.begin(), key.end(), 0);
    // All 16 decrypted bytes are the password, with no padding removed, unlike in the other form.
    password = std::move(block);
  } else if (head[11] == 'A' && head[12] == '5') {
    char keyText[16], blockText[48];
    if (stream.Read(keyText, 16) != 16 || stream.Read(blockText, 48) != 48) RaiseBroken();
    const auto isHex = [](const char* text, size_t n) {
      for (size_t i = 0; i < n; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
      return true;
    };
    // Both texts are checked before conversion, so HexToBytes sees hex digits only: 16 of them
    // make the 8-byte DES key and 48 make three 8-byte blocks.
    if (!isHex(keyText, 16) || !isHex(blockText, 48)) RaiseBroken();
    TBytes key = HexToBytes(std::string_view(keyText, 16));
    TBytes block = HexToBytes(std::string_view(blockText, 48));
    if (key.size() != 8 || block.size() != 24) RaiseBroken();
    auto cipher = CipherFactory::CreateCipherEx(TQbSymmetricAlgorithmEx::sa_DES, TCipherMode::cmCBC);
    cipher->SetKey(key);
    // The record carries no IV: the chaining starts from zeros.
    static constexpr uint8_t kZeroIV[8] = {};
    cipher->SetIV(kZeroIV, 0, 8);
    cipher->DecodeBuffer(block.data(), block.data(), 24);
    std::fill(key.begin(), key.end(), 0);
    // The last byte gives the padding length: five bytes of 05 at the end leave a password of 19
    // bytes.
    const uint8_t n = block[23];
    if (n > 8) RaiseBroken();
    for (size_t i = 24 - n; i < 24; ++i)
      if (block[i] != n) RaiseBroken();
    block.resize(24 - n);
    password = std::move(block);
  } else {
    RaiseBroken();
  }
  // Something must follow the record. From the very end, ImportFrom would go back to position 0
  // and take this record for the bundle.
  if (stream.GetPosition() >= stream.GetSize()) RaiseBroken();
  AnsiString text(password.begin(), password.end());
  // Clears the working buffer only; the returned text still holds the password and is the caller's
  // to clear.
  std::fill(password.begin(), password.end(), 0);
  return text;
}

}  // namespace ombrix
