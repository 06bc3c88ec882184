// CMS identifiers, attribute sets, content infos, signer infos, signatures
// and the transfer encodings of every CMS message.
#include "security/pki/QbCMS.h"

#include <algorithm>
#include <cstring>

#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

using valuetext::SameTextAscii;

using D = TQbASN1Description;
using DT = TQbASN1DataType;

namespace {

[[noreturn]] void WrongFormat() { RaiseQbError(TQbErrorCode::seWrongDataFormat); }

// Yields the alternative that is really present in a CHOICE. A null lexem raises here instead of
// being dereferenced.
TQbLexemInfo* Chosen(TQbLexemInfo* lexem) {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return lexem->GetChoiceLexem();
}

AnsiString LowerHex(const TBytes& bytes) { return BytesToHexStr(bytes); }

// Parsing a description without data gives an empty element tree. The encoders below fill it in by
// element name and then call Build.
void CompileOrFail(TQbASN1Compiler& c, D description) {
  if (!c.Parse(description) || !c.GetRoot()) WrongFormat();
}

// Reads issuer and serial number, or a subject key identifier, or a key
// identifier with its date, from a chosen CHOICE alternative. False for any
// other alternative.
bool ParseIdentifierAlternative(TQbLexemInfo* alt, TQbDistinguishedName* issuer, AnsiString& serial,
                                AnsiString& keyId, TDateTime* date, int& kind) {
  // The name of the alternative decides what is read. Outputs that belong to the other
  // alternatives stay untouched, so callers clear their fields first. Callers cast kind straight
  // to their own enum, so 0, 1 and 2 must stay in step with the order of the enumerators.
  const AnsiString& name = alt->Name();
  if (SameTextAscii(name, "IssuerAndSerialNumber")) {
    kind = 0;
    TQbASNUtils::Parse(issuer, alt->LexemByName("Issuer"));
    serial = alt->LexemByName("SerialNumber")->GetAsString();
    return true;
  }
  if (SameTextAscii(name, "SubjectKeyIdentifier")) {
    kind = 1;
    keyId = LowerHex(alt->GetAsBytes());
    return true;
  }
  // A null date switches this alternative off. The originator parser relies on that to refuse it.
  if (date && SameTextAscii(name, "KeyId")) {
    kind = 2;
    keyId = LowerHex(alt->LexemByName("SubjectKeyIdentifier")->GetAsBytes());
    // The date is optional. A missing one becomes a zero TDateTime, which Encode in turn reads as
    // "no date".
    TQbLexemInfo* d = alt->LexemByName("Date");
    *date = d->GetIsNull() ? TDateTime() : d->GetAsDateTime();
    return true;
  }
  return false;
}

TBytes EncodeIssuerAndSerial(const TQbDistinguishedName* issuer, const AnsiString& serial) {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_ISSUER_AND_SERIAL_NUMBER_DESC);
  // The name arrives already encoded, so it goes in as finished data instead of being built up
  // element by element.
  c.GetRoot()->LexemByName("Issuer")->SetEncodedData(issuer->Encode());
  c.GetRoot()->LexemByName("SerialNumber")->SetAsString(serial);
  return c.Build();
}

TBytes EncodeKeyIdentifier(const AnsiString& keyId) {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_SUBJECT_KEY_IDENTIFIER_DESC);
  // Key identifiers are held as hex text in these classes and turn into raw bytes only on the way
  // out.
  c.GetRoot()->SetAsBytes(HexToBytes(keyId));
  return c.Build();
}

// A certificate without a key counts as too small. The 1024 bit floor skips elliptic curve keys,
// whose sizes run far lower for comparable strength.
bool KeyIsTooSmall(TQbCertificate* certificate) {
  TQbKey* key = certificate->GetKey();
  return !key || (key->GetAlgorithm() != TQbAsymmetricAlgorithm::aaEC && key->GetBitCount() < 1024);
}

// Upper bound in bytes for one read while hashing a stream, so memory use does not grow with the
// content.
constexpr int32_t kHashBlock = 65536;

void CheckRange(const TBytes& data, int32_t offset, int32_t count) {
  // Negative values must be ruled out first, because the casts would turn them into huge numbers.
  // Adding as size_t keeps the sum from overflowing int32_t: offset 2147483647 with count 1 is
  // rejected instead of wrapping round.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

}  // namespace

// ---------------------------------------------------------------- TQbCMSSubjectIdentifier

TQbCMSSubjectIdentifier::TQbCMSSubjectIdentifier() : FIssuer(std::make_unique<TQbDistinguishedName>()) {}
TQbCMSSubjectIdentifier::~TQbCMSSubjectIdentifier() = default;

void TQbCMSSubjectIdentifier::CheckReadOnly() const {
  if (FReadOnly) RaiseQbError(TQbErrorCode::seChangingReadOnlyObject);
}

// Issuer, serial number and key identifier are all filled in whatever the type, and the type
// selects which of them is matched and encoded. Both key identifier types need a certificate that
// has such an identifier. That test comes last, so when it raises the fields have already changed.
void TQbCMSSubjectIdentifier::Init(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate) {
  CheckReadOnly();
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FType = type;
  FIssuer->Assign(certificate->GetIssuerName());
  FSerialNumber = certificate->GetSerialNumber();
  FSubjectKeyIdentifier = certificate->GetSubjectKeyIdentifier();
  if (type != TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber && FSubjectKeyIdentifier.empty())
    RaiseQbError(TQbErrorCode::seNullSubjectKeyIdentifier);
}

// Unlike the overload with a type, this accepts a certificate without a subject key identifier,
// since issuer and serial number are enough here.
void TQbCMSSubjectIdentifier::Init(TQbCertificate* certificate) {
  CheckReadOnly();
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FType = TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber;
  FIssuer->Assign(certificate->GetIssuerName());
  FSerialNumber = certificate->GetSerialNumber();
  FSubjectKeyIdentifier = certificate->GetSubjectKeyIdentifier();
}

// The read-only flag of the source is not taken over; it belongs to each object.
void TQbCMSSubjectIdentifier::Assign(const TQbCMSSubjectIdentifier* other) {
  CheckReadOnly();
  if (!other) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FType = other->FType;
  FIssuer->Assign(other->FIssuer.get());
  FSerialNumber = other->FSerialNumber;
  FSubjectKeyIdentifier = other->FSubjectKeyIdentifier;
  FDate = other->FDate;
}

// Compares only the fields the current type relies on. Both key identifier types compare hex text
// without regard to case, so "0A" equals "0a". An empty stored identifier matches nothing; without
// that test it would match any certificate that lacks one.
bool TQbCMSSubjectIdentifier::CheckCertificateMatching(TQbCertificate* certificate) const {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FType == TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber)
    return FIssuer->Equals(certificate->GetIssuerName()) && FSerialNumber == certificate->GetSerialNumber();
  const AnsiString keyId = certificate->GetSubjectKeyIdentifier();
  return !FSubjectKeyIdentifier.empty() && SameTextAscii(FSubjectKeyIdentifier, keyId);
}

void TQbCMSSubjectIdentifier::Parse(TQbLexemInfo* lexem) {
  // Everything is reset first because the parser sets only the fields of the alternative it finds.
  // Values from an earlier parse would otherwise survive beside the new ones.
  FSerialNumber.clear();
  FSubjectKeyIdentifier.clear();
  FDate = TDateTime();
  FIssuer->Clear();
  int kind = 0;
  if (!ParseIdentifierAlternative(Chosen(lexem), FIssuer.get(), FSerialNumber, FSubjectKeyIdentifier, &FDate, kind))
    WrongFormat();
  FType = static_cast<TQbCMSSubjectIdentifierType>(kind);
}

TBytes TQbCMSSubjectIdentifier::Encode() const {
  // Each type has its own ASN.1 description. A type outside the three leaves the switch and raises
  // at the end.
  switch (FType) {
    case TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber:
      return EncodeIssuerAndSerial(FIssuer.get(), FSerialNumber);
    case TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier:
      return EncodeKeyIdentifier(FSubjectKeyIdentifier);
    case TQbCMSSubjectIdentifierType::sitKeyIdentifier: {
      TQbASN1Compiler c;
      CompileOrFail(c, D::asn1_RECIPIENT_KEY_IDENTIFIER_DESC);
      c.GetRoot()->LexemByName("SubjectKeyIdentifier")->SetAsBytes(HexToBytes(FSubjectKeyIdentifier));
      // The optional date is left out when it is zero, which mirrors how Parse reports a missing
      // one.
      if (FDate.Value != 0) c.GetRoot()->LexemByName("Date")->SetAsDateTime(FDate);
      return c.Build();
    }
  }
  RaiseQbError(TQbErrorCode::seInvalidIdentifierType);
}

// ---------------------------------------------------------------- TQbCMSOriginatorIdentifierOrKey

TQbCMSOriginatorIdentifierOrKey::TQbCMSOriginatorIdentifierOrKey()
    : FIssuer(std::make_unique<TQbDistinguishedName>()), FAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()) {}
TQbCMSOriginatorIdentifierOrKey::~TQbCMSOriginatorIdentifierOrKey() = default;

// A certificate cannot initialise the public key form: that form needs an algorithm and key bytes,
// which are filled in by Parse or Assign.
void TQbCMSOriginatorIdentifierOrKey::Init(TQbCMSOriginatorIdentifierOrKeyType type, TQbCertificate* certificate) {
  if (!certificate || type == TQbCMSOriginatorIdentifierOrKeyType::oitPublicKeyInfo)
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FType = type;
  FIssuer->Assign(certificate->GetIssuerName());
  FSerialNumber = certificate->GetSerialNumber();
  FSubjectKeyIdentifier = certificate->GetSubjectKeyIdentifier();
}

void TQbCMSOriginatorIdentifierOrKey::Init(TQbCertificate* certificate) {
  Init(TQbCMSOriginatorIdentifierOrKeyType::oitIssuerAndSerialNumber, certificate);
}

void TQbCMSOriginatorIdentifierOrKey::Assign(const TQbCMSOriginatorIdentifierOrKey* other) {
  if (!other) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FType = other->FType;
  FIssuer->Assign(other->FIssuer.get());
  FSerialNumber = other->FSerialNumber;
  FSubjectKeyIdentifier = other->FSubjectKeyIdentifier;
  FAlgorithm->Assign(other->FAlgorithm.get());
  FPublicKey = other->FPublicKey;
}

void TQbCMSOriginatorIdentifierOrKey::Parse(TQbLexemInfo* lexem) {
  FSerialNumber.clear();
  FSubjectKeyIdentifier.clear();
  FPublicKey.clear();
  FAlgorithm->Clear();
  FIssuer->Clear();
  TQbLexemInfo* alt = Chosen(lexem);
  // The public key form is handled first because ParseIdentifierAlternative knows nothing of it.
  if (SameTextAscii(alt->Name(), "PublicKey")) {
    FType = TQbCMSOriginatorIdentifierOrKeyType::oitPublicKeyInfo;
    TQbASNUtils::Parse(FAlgorithm.get(), alt->LexemByName("Algorithm"));
    FPublicKey = alt->LexemByName("PublicKey")->GetAsBytes();
    return;
  }
  int kind = 0;
  // With a null date kind can only come back as 0 or 1, so the cast below cannot produce the
  // public key type by accident.
  if (!ParseIdentifierAlternative(alt, FIssuer.get(), FSerialNumber, FSubjectKeyIdentifier, nullptr, kind))
    WrongFormat();
  FType = static_cast<TQbCMSOriginatorIdentifierOrKeyType>(kind);
}

TBytes TQbCMSOriginatorIdentifierOrKey::Encode() const {
  switch (FType) {
    case TQbCMSOriginatorIdentifierOrKeyType::oitIssuerAndSerialNumber:
      return EncodeIssuerAndSerial(FIssuer.get(), FSerialNumber);
    case TQbCMSOriginatorIdentifierOrKeyType::oitSubjectKeyIdentifier:
      return EncodeKeyIdentifier(FSubjectKeyIdentifier);
    case TQbCMSOriginatorIdentifierOrKeyType::oitPublicKeyInfo: {
      TQbASN1Compiler c;
      CompileOrFail(c, D::asn1_PUBLIC_KEY_DESC);
      TQbLexemInfo* alg = c.GetRoot()->LexemByName("Algorithm");
      alg->LexemByName("Algorithm")->SetAsOID(FAlgorithm->Algorithm()->Value());
      // Parameters are optional in an algorithm identifier. They are held in encoded form and go
      // in unchanged.
      if (!FAlgorithm->Parameters().empty()) alg->LexemByName("Parameters")->SetEncodedData(FAlgorithm->Parameters());
      c.GetRoot()->LexemByName("PublicKey")->SetAsBytes(FPublicKey);
      return c.Build();
    }
  }
  RaiseQbError(TQbErrorCode::seInvalidIdentifierType);
}

// ---------------------------------------------------------------- TQbCMSSMIMEAttributes

void TQbCMSSMIMEAttributes::Decode(const TBytes& data) {
  // Empty input raises before Clear, so the list keeps its items. Data that fails to parse raises
  // after Clear and leaves the list empty.
  if (data.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Clear();
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_SMIME_ATTRIBUTE_DESC, data)) WrongFormat();
  TQbLexemInfo* attrs = c.GetValueByName("Attrs");
  for (int32_t i = 0; i < attrs->GetValueCount(); ++i) {
    TQbLexemInfo* item = attrs->GetValue(i);
    TQbLexemInfo* value = item->LexemByName("AttrValue");
    // The data type is stored with the value so that Encode can write the value back under the
    // same ASN.1 type.
    Add(std::make_unique<TQbASN1Attribute>(item->LexemByName("AttrType")->GetAsOID(), value->GetAsBytes(),
                                           value->GetDataType()));
  }
}

TBytes TQbCMSSMIMEAttributes::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_SMIME_ATTRIBUTE_DESC);
  TQbLexemInfo* attrs = c.GetValueByName("Attrs");
  // The slots must exist before GetValue(i) can hand them out for filling.
  attrs->SetValueCount(GetCount());
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TQbASN1Attribute* a = GetAttribute(i);
    TQbLexemInfo* item = attrs->GetValue(i);
    item->LexemByName("AttrType")->SetAsOID(a->OId()->Value());
    // An untyped attribute with no value is written with its type alone; AttrValue stays unset.
    // Setting it would put an empty value where none was.
    if (a->DataType() == DT::dtAny && a->Value().empty()) continue;
    TQbLexemInfo* value = item->LexemByName("AttrValue");
    value->SetDataType(a->DataType());
    value->SetAsBytes(a->Value());
  }
  return c.Build();
}

// ---------------------------------------------------------------- TQbCMSContentInfo

TQbCMSContentInfo::TQbCMSContentInfo() : FContentType(std::make_unique<TQbOId>(CMS_OID_DATA)) {}
TQbCMSContentInfo::~TQbCMSContentInfo() = default;

// The content type object carries its own flag, so it has to follow. Otherwise it could still be
// changed through its own setters.
void TQbCMSContentInfo::SetReadOnly(bool value) {
  FReadOnly = value;
  TQbASNUtils::SetReadOnly(FContentType.get(), value);
}

void TQbCMSContentInfo::CheckReadOnly() const {
  if (FReadOnly) RaiseQbError(TQbErrorCode::seChangingReadOnlyObject);
}

// Content lives either in FContent or in a slice of a stream. Both are reset, and the type falls
// back to plain data.
void TQbCMSContentInfo::Clear() {
  FContentType->SetValue(CMS_OID_DATA);
  FContent.clear();
  FContentStream.Init(nullptr, 0, 0);
}

void TQbCMSContentInfo::Init(const TQbOId* contentType, const TBytes& content) {
  CheckReadOnly();
  if (!contentType) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FContentType->Assign(contentType);
  FContent = content;
  // Dropping the slice matters: GetContentData prefers a stream when there is one, so an old slice
  // would hide the new bytes.
  FContentStream.Init(nullptr, 0, 0);
}

// Nothing is read here. Only the slice is recorded, so the stream must outlive this object or the
// next Init or Clear.
void TQbCMSContentInfo::Init(const TQbOId* contentType, TStream* stream) {
  CheckReadOnly();
  if (!contentType || !stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FContentType->Assign(contentType);
  FContent.clear();
  // Content runs from the current position to the end. A stream of 100 bytes standing at 30 gives
  // a slice of 70 bytes at position 30.
  const int64_t position = stream->GetPosition();
  FContentStream.Init(stream, position, stream->GetSize() - position);
}

void TQbCMSContentInfo::Init(const TBytes& content) {
  const TQbOId data(CMS_OID_DATA);
  Init(&data, content);
}

void TQbCMSContentInfo::Init(TStream* stream) {
  const TQbOId data(CMS_OID_DATA);
  Init(&data, stream);
}

// With stream content both objects end up referring to the same stream, so reading through one
// moves the position seen by the other.
void TQbCMSContentInfo::Assign(const TQbCMSContentInfo* other) {
  CheckReadOnly();
  if (!other) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FContentType->Assign(other->FContentType.get());
  FContent = other->FContent;
  FContentStream = other->FContentStream;
}

// Loads the whole slice into memory. The stream is left standing behind the slice, not at its
// former position.
TBytes TQbCMSContentInfo::GetContentData() const {
  if (!FContentStream.Stream) return FContent;
  // The upper limit keeps a single buffer within int32_t sizes. Larger content has to be processed
  // from the stream.
  if (FContentStream.Size < 0 || FContentStream.Size > INT32_MAX) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TBytes result(static_cast<size_t>(FContentStream.Size));
  FContentStream.Stream->SetPosition(FContentStream.Position);
  FContentStream.Stream->ReadBuffer(result.data(), FContentStream.Size);
  return result;
}

// ---------------------------------------------------------------- TQbCMSSignerInfo

QB_DEFINE_PERSISTENT_CLASS(TQbCMSSignerInfo, TQbPersistent)

TQbCMSSignerInfo::TQbCMSSignerInfo()
    : FDigestAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()),
      FSignerIdentifier(std::make_unique<TQbCMSSubjectIdentifier>()),
      FSignedAttributes(std::make_unique<TQbCMSSignedAttributes>()),
      FUnsignedAttributes(std::make_unique<TQbCMSUnsignedAttributes>()),
      FSignatureAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()),
      FSMIMEAttributes(std::make_unique<TQbCMSSMIMEAttributes>()) {
  // Defaults for a new signer are SHA-256 as digest and RSA as signature algorithm.
  const TQbOId sha256(CipherFactory::HashAlgorithmToOid(TQbHashAlgorithm::haSHA2_256));
  FDigestAlgorithm->SetOID(&sha256);
  FSignatureAlgorithm->InitAsRSA();
  // These flags only announce what is wanted; no attribute exists yet. CheckIncludedAttributes
  // creates the missing ones at signing time, when the content to be digested is known.
  FIncludedAttributes.Include(TQbCMSIncludedAttribute::ciaContentType);
  FIncludedAttributes.Include(TQbCMSIncludedAttribute::ciaMessageDigest);
  FIncludedAttributes.Include(TQbCMSIncludedAttribute::ciaSigningTime);
}

// Delegating to the default constructor builds the member objects first, so FSignerIdentifier
// exists when Init is called. Only a pointer to the certificate is kept, and the certificate must
// outlive its use here.
TQbCMSSignerInfo::TQbCMSSignerInfo(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate) : TQbCMSSignerInfo() {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FCertificate = certificate;
  FSignerIdentifier->Init(type, certificate);
}

TQbCMSSignerInfo::TQbCMSSignerInfo(TQbCertificate* certificate) : TQbCMSSignerInfo() {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FCertificate = certificate;
  FSignerIdentifier->Init(certificate);
}

TQbCMSSignerInfo::~TQbCMSSignerInfo() = default;

std::unique_ptr<TQbPersistent> TQbCMSSignerInfo::Clone() const { return QbCloneByAssign(this); }

// A source of another class raises. The target must not be read-only, because the assignment to
// the signer identifier checks its own flag and raises. That is why TQbCMSSignature::Clone lifts
// the flag around this call. The certificate is shared, not duplicated.
void TQbCMSSignerInfo::Assign(const TQbPersistent* source) {
  const auto* s = dynamic_cast<const TQbCMSSignerInfo*>(source);
  if (!s) RaiseAssignError(source);
  FDigestAlgorithm->Assign(s->FDigestAlgorithm.get());
  FSignerIdentifier->Assign(s->FSignerIdentifier.get());
  FSignedAttributes->Assign(s->FSignedAttributes.get());
  FUnsignedAttributes->Assign(s->FUnsignedAttributes.get());
  FSignatureAlgorithm->Assign(s->FSignatureAlgorithm.get());
  FSMIMEAttributes->Assign(s->FSMIMEAttributes.get());
  FCertificate = s->FCertificate;
  FIncludedAttributes = s->FIncludedAttributes;
}

// The flag is passed on to the member objects that can be changed on their own. The attribute
// lists are not included, so attribute values can still be set on a read-only signer.
void TQbCMSSignerInfo::SetReadOnly(bool value) {
  FReadOnly = value;
  TQbASNUtils::SetReadOnly(FDigestAlgorithm.get(), value);
  FSignerIdentifier->SetReadOnly(value);
  TQbASNUtils::SetReadOnly(FSignatureAlgorithm.get(), value);
}

void TQbCMSSignerInfo::CheckReadOnly() const {
  if (FReadOnly) RaiseQbError(TQbErrorCode::seChangingReadOnlyObject);
}

// CMS ties the version to the identifier: 1 for issuer and serial number, 3 for a subject key
// identifier. The form with a date has no place in a signer info and raises.
int32_t TQbCMSSignerInfo::GetVersion() const {
  switch (FSignerIdentifier->IdentifierType()) {
    case TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber: return 1;
    case TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier: return 3;
    default: RaiseQbError(TQbErrorCode::seInvalidIdentifierType);
  }
}

TBytes TQbCMSSignerInfo::CalcHash(const TBytes& data) const {
  return CipherFactory::CreateHash(GetDigestAlgorithm())->ComputeHash(data);
}

TBytes TQbCMSSignerInfo::CalcHash(TStream* stream, int64_t count) const {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // A count below 1 means the whole stream from position 0. A positive count starts at the current
  // position, so the caller has to place the stream first.
  if (count < 1) {
    stream->SetPosition(0);
    count = stream->GetSize();
  }
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(GetDigestAlgorithm());
  hash->Initialize();
  TBytes block(static_cast<size_t>(std::min<int64_t>(count, kHashBlock)));
  // Reads in blocks: 150000 bytes are hashed as 65536, 65536 and 18928. The buffer is sized to the
  // smaller of count and block, so short content needs only a short buffer.
  while (count > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, kHashBlock));
    stream->ReadBuffer(block.data(), n);
    hash->HashCore(block.data(), 0, n);
    count -= n;
  }
  return hash->HashFinal();
}

void TQbCMSSignerInfo::CheckHash(const TBytes& data) const {
  // The digest is looked up before any hashing, so a missing attribute gets its own error and
  // costs no pass over the data.
  const TBytes stored = GetMessageDigest();
  if (stored.empty()) RaiseQbError(TQbErrorCode::seMessageDigestNotExists);
  if (!ct::Equal(stored, CalcHash(data))) RaiseQbError(TQbErrorCode::seInvalidMessageDigest);
}

void TQbCMSSignerInfo::CheckHash(TStream* stream, int64_t count) const {
  const TBytes stored = GetMessageDigest();
  if (stored.empty()) RaiseQbError(TQbErrorCode::seMessageDigestNotExists);
  if (!ct::Equal(stored, CalcHash(stream, count))) RaiseQbError(TQbErrorCode::seInvalidMessageDigest);
}

void TQbCMSSignerInfo::SetCertificate(TQbCertificate* certificate) {
  CheckReadOnly();
  FCertificate = certificate;
  // A certificate resets the identifier to issuer and serial number. To identify the signer by key
  // identifier, set the identifier after this call. Null drops the certificate and leaves the
  // identifier as it is.
  if (certificate) FSignerIdentifier->Init(certificate);
}

void TQbCMSSignerInfo::SetDigestAlgorithmIdentifier(const TQbASN1AlgorithmIdentifier* identifier) {
  CheckReadOnly();
  FDigestAlgorithm->Assign(identifier);
}

void TQbCMSSignerInfo::SetSignatureAlgorithmIdentifier(const TQbASN1AlgorithmIdentifier* identifier) {
  CheckReadOnly();
  FSignatureAlgorithm->Assign(identifier);
}

void TQbCMSSignerInfo::SetSignerIdentifier(const TQbCMSSubjectIdentifier* identifier) {
  CheckReadOnly();
  FSignerIdentifier->Assign(identifier);
}

TQbHashAlgorithm TQbCMSSignerInfo::GetDigestAlgorithm() const {
  return CipherFactory::OidToHashAlgorithm(FDigestAlgorithm->Algorithm()->Value());
}

void TQbCMSSignerInfo::SetDigestAlgorithm(TQbHashAlgorithm hash) {
  CheckReadOnly();
  const TQbOId oid(CipherFactory::HashAlgorithmToOid(hash));
  FDigestAlgorithm->SetOID(&oid);
}

TQbSignatureAlgorithm TQbCMSSignerInfo::GetSignatureAlgorithm() const {
  return CipherFactory::OidToSignatureAlgorithm(FSignatureAlgorithm->Algorithm()->Value());
}

void TQbCMSSignerInfo::SetSignatureAlgorithm(TQbSignatureAlgorithm algorithm) {
  CheckReadOnly();
  const TQbOId oid(CipherFactory::SignatureAlgorithmToOid(algorithm));
  FSignatureAlgorithm->SetOID(&oid);
}

void TQbCMSSignerInfo::SetIncludedAttributes(TQbCMSIncludedAttributes value) {
  // The former set is needed to tell added flags from kept ones. Flags that were set and stay set
  // leave their attributes alone, so an existing signing time is not replaced by the current one.
  const TQbCMSIncludedAttributes old = FIncludedAttributes;
  if (old == value) return;
  FIncludedAttributes = value;
  using A = TQbCMSIncludedAttribute;
  // Entered when the flag is added, removed or absent from both sets. In the last case the call
  // merely removes an attribute, if there is one. A newly added content type starts out as plain
  // data.
  if (!(old.Contains(A::ciaContentType) && value.Contains(A::ciaContentType)))
    SetContentType(value.Contains(A::ciaContentType) ? AnsiString(CMS_OID_DATA) : AnsiString());
  // A message digest is only removed here. It cannot be created yet because its value depends on
  // the content; CheckIncludedAttributes adds it.
  if (!value.Contains(A::ciaMessageDigest)) SetMessageDigest(TBytes());
  if (!(old.Contains(A::ciaSigningTime) && value.Contains(A::ciaSigningTime)))
    SetSigningTime(value.Contains(A::ciaSigningTime) ? NowUTC() : TDateTime());
  // The setters above include and exclude flags themselves, so the requested set is stored again
  // as the final state.
  FIncludedAttributes = value;
}

// Searches the signed attributes alone and returns the first match, or null. The list keeps
// ownership of the result.
TQbPKCS7Attribute* TQbCMSSignerInfo::FindAttributeByOID(const AnsiString& oid) const {
  for (int32_t i = 0; i < FSignedAttributes->GetCount(); ++i)
    if (FSignedAttributes->GetAttribute(i)->OId()->Value() == oid) return FSignedAttributes->GetAttribute(i);
  return nullptr;
}

void TQbCMSSignerInfo::SetAttribute(const char* oid, TQbCMSIncludedAttribute flag,
                                    std::unique_ptr<TQbASN1Attribute> value) {
  // Keeps the flag and the list in step: a null value removes both the flag and the attribute, any
  // other value sets both. The read-only flag is not tested, which lets a signature, read-only by
  // default, complete its attributes while signing.
  TQbPKCS7Attribute* attribute = FindAttributeByOID(oid);
  if (!value) {
    FIncludedAttributes.Exclude(flag);
    if (attribute) FSignedAttributes->Remove(attribute);
    return;
  }
  FIncludedAttributes.Include(flag);
  if (attribute) {
    // An existing attribute is reused with its old values dropped, so it ends up with exactly one
    // value.
    attribute->ClearValues();
  } else {
    auto created = std::make_unique<TQbPKCS7Attribute>();
    const TQbOId id(oid);
    created->SetOId(&id);
    // The pointer is taken before the move, since created is empty afterwards while the object
    // lives on in the list.
    attribute = created.get();
    FSignedAttributes->Add(std::move(created));
  }
  attribute->AddValue(std::move(value));
}

AnsiString TQbCMSSignerInfo::GetContentType() const {
  TQbPKCS7Attribute* a = FindAttributeByOID(CMS_OID_CONTENT_TYPE);
  // An attribute without values is treated like a missing one, which also keeps GetValue(0) within
  // range.
  if (!a || a->GetValueCount() == 0) return AnsiString();
  const TBytes& v = a->GetValue(0)->Value();
  return TQbASN1Reader::DecodeOID(v.data(), v.size());
}

void TQbCMSSignerInfo::SetContentType(const AnsiString& oid) {
  // An empty OID asks for removal, so SetAttribute gets null in that case.
  SetAttribute(CMS_OID_CONTENT_TYPE, TQbCMSIncludedAttribute::ciaContentType,
               oid.empty() ? nullptr
                           : std::make_unique<TQbASN1Attribute>(AnsiString(CMS_OID_CONTENT_TYPE), oid,
                                                                DT::dtObjectIdentifier));
}

TBytes TQbCMSSignerInfo::GetMessageDigest() const {
  TQbPKCS7Attribute* a = FindAttributeByOID(CMS_OID_MESSAGE_DIGEST);
  // Empty stands for "no digest"; the checking methods turn it into a separate error.
  if (!a || a->GetValueCount() == 0) return TBytes();
  return a->GetValue(0)->Value();
}

void TQbCMSSignerInfo::SetMessageDigest(const TBytes& digest) {
  SetAttribute(CMS_OID_MESSAGE_DIGEST, TQbCMSIncludedAttribute::ciaMessageDigest,
               digest.empty() ? nullptr
                              : std::make_unique<TQbASN1Attribute>(AnsiString(CMS_OID_MESSAGE_DIGEST), digest,
                                                                   DT::dtOctetString));
}

TDateTime TQbCMSSignerInfo::GetSigningTime() const {
  TQbPKCS7Attribute* a = FindAttributeByOID(CMS_OID_SIGNING_TIME);
  if (!a || a->GetValueCount() == 0) return TDateTime();
  // The stored data type goes along because the decoder needs to know which ASN.1 time form the
  // bytes are in.
  return TQbASN1Reader::DecodeTime(a->GetValue(0)->DataType(), a->GetValue(0)->Value());
}

void TQbCMSSignerInfo::SetSigningTime(TDateTime time) {
  std::unique_ptr<TQbASN1Attribute> value;
  // Zero is the mark for "no time" and removes the attribute, matching what GetSigningTime returns
  // when there is none.
  if (time.Value != 0) {
    TQbLexemData data;
    data.DataType = DT::dtUTCTime;
    TQbASN1Writer::SetAsDateTime(data, time);
    value = std::make_unique<TQbASN1Attribute>(AnsiString(CMS_OID_SIGNING_TIME), data.Data, DT::dtUTCTime);
  }
  SetAttribute(CMS_OID_SIGNING_TIME, TQbCMSIncludedAttribute::ciaSigningTime, std::move(value));
}

// ---------------------------------------------------------------- TQbCMSSignature

QB_DEFINE_PERSISTENT_CLASS(TQbCMSSignature, TQbCMSSignerInfo)

TQbCMSSignature::TQbCMSSignature() { SetReadOnly(true); }
TQbCMSSignature::~TQbCMSSignature() = default;

// A signature is read-only from construction on, so the copy has to be opened before the base
// class can assign to it. It is closed again on both paths. The qualified call selects the
// assignment of the signer info explicitly.
std::unique_ptr<TQbPersistent> TQbCMSSignature::Clone() const {
  auto copy = std::make_unique<TQbCMSSignature>();
  copy->SetReadOnly(false);
  try {
    copy->TQbCMSSignerInfo::Assign(this);
  } catch (...) {
    copy->SetReadOnly(true);
    throw;
  }
  copy->SetReadOnly(true);
  return copy;
}

// Content of zero bytes counts as no content, both for a stream slice and for a buffer.
bool TQbCMSSignature::HasContent() const {
  return (FContentStream.Stream && FContentStream.Size >= 1) || !FContent.empty();
}

// Two different hashes come from here. With true it is the hash of the content, which is what the
// message digest attribute stores. With false it is the hash the signature covers: the encoded
// signed attributes if there are any, otherwise the content. Both use the digest algorithm of the
// signer.
TBytes TQbCMSSignature::CalcContentHash(bool ignoreSignedAttributes) {
  if (ignoreSignedAttributes || FSignedAttributes->GetCount() == 0) {
    // The slice size must be positive: CalcHash takes a count below 1 as the whole stream from its
    // start, which would hash bytes outside the slice. Positioning is needed because earlier reads
    // may have moved the stream.
    if (FContentStream.Stream && FContentStream.Size > 0) {
      FContentStream.Stream->SetPosition(FContentStream.Position);
      return CalcHash(FContentStream.Stream, FContentStream.Size);
    }
    if (FContent.empty()) RaiseQbError(TQbErrorCode::seContentDataNotFound);
    return CalcHash(FContent);
  }
  TBytes encoded = FSignedAttributes->Encode();
  if (encoded.empty()) RaiseQbError(TQbErrorCode::seContentDataNotFound);
  // CMS carries the signed attributes in the message under an implicit context tag but has them
  // hashed under the tag of a SET, 0x31. Only this local copy is changed; the lengths and the
  // content bytes stay the same.
  encoded[0] = 0x31;
  return CalcHash(encoded);
}

// FCertificate must be set, as the PSS branch uses its key without a test. Both callers check for
// it first.
void TQbCMSSignature::GetSignatureAlgorithms(TQbHashAlgorithm& hash, TQbPaddingMode& padding) const {
  const TQbSignatureAlgorithm algorithm = GetSignatureAlgorithm();
  if (algorithm == TQbSignatureAlgorithm::saRSA_PSS_Encryption) {
    TQbPSSParams* params = FCertificate->GetKey()->GetPSSParams();
    // Parameters carried by the signature take effect over those the key already has, so they must
    // be decoded before the hash is read from them.
    if (!FSignatureAlgorithm->Parameters().empty()) params->Decode(FSignatureAlgorithm->Parameters());
    hash = params->HashAlgorithm;
    padding = TQbPaddingMode::pmPSS;
  } else {
    hash = CipherFactory::GetHashAlgFromSignAlg(algorithm);
    padding = TQbPaddingMode::pmPKCS1;
  }
  // Some signature algorithms name no hash of their own; the digest algorithm of the signer then
  // fills the gap.
  if (hash == TQbHashAlgorithm::haNone) hash = GetDigestAlgorithm();
}

void TQbCMSSignature::CheckIncludedAttributes() {
  using A = TQbCMSIncludedAttribute;
  // Works on a copy because the setters below change FIncludedAttributes as they go.
  const TQbCMSIncludedAttributes inc = FIncludedAttributes;
  if (inc.Contains(A::ciaContentType)) {
    if (!FindAttributeByOID(CMS_OID_CONTENT_TYPE)) SetContentType(CMS_OID_DATA);
  } else if (FindAttributeByOID(CMS_OID_CONTENT_TYPE)) {
    SetContentType(AnsiString());
  }
  if (inc.Contains(A::ciaMessageDigest)) {
    // The digest is taken over the content itself, hence true. An attribute that is already there
    // keeps its value, so a digest set beforehand is not computed anew.
    if (!FindAttributeByOID(CMS_OID_MESSAGE_DIGEST)) SetMessageDigest(CalcContentHash(true));
  } else if (FindAttributeByOID(CMS_OID_MESSAGE_DIGEST)) {
    SetMessageDigest(TBytes());
  }
  if (inc.Contains(A::ciaSigningTime)) {
    if (!FindAttributeByOID(CMS_OID_SIGNING_TIME)) SetSigningTime(NowUTC());
  } else if (FindAttributeByOID(CMS_OID_SIGNING_TIME)) {
    SetSigningTime(TDateTime());
  }
}

// Needs a certificate whose key can sign. The result replaces FSignatureValue; the content is only
// read.
void TQbCMSSignature::ComputeSignature() {
  if (!FCertificate) RaiseQbError(TQbErrorCode::seCertificateNotExists);
  if (KeyIsTooSmall(FCertificate)) RaiseQbError(TQbErrorCode::seSmallCertificateKeyLength);
  // Has to come before the final hash: the signature covers the encoded attributes, so one added
  // or changed afterwards would make the signature fail.
  CheckIncludedAttributes();
  TQbHashAlgorithm hash;
  TQbPaddingMode padding;
  GetSignatureAlgorithms(hash, padding);
  FSignatureValue = FCertificate->SignHash(CalcContentHash(false), hash, padding);
}

// Returns normally only when the signature verifies; any failure raises with its own error code.
// FCertificate comes from Parse, which looks it up in the certificate list, or from
// SetCertificate.
void TQbCMSSignature::CheckSignature() {
  if (!FCertificate) RaiseQbError(TQbErrorCode::seCertificateNotExists);
  if (FSignatureValue.empty()) RaiseQbError(TQbErrorCode::seSignatureNotFound);
  // With signed attributes the signature covers the attributes only, so the
  // message digest is what binds the content: it must be there and match the
  // content. A signature checked without its content proves nothing about
  // any content: a detached message is checked with the content the caller
  // supplies.
  if (!HasContent()) RaiseQbError(TQbErrorCode::seContentDataNotFound);
  if (FSignedAttributes->GetCount() > 0) {
    const TBytes stored = GetMessageDigest();
    if (stored.empty()) RaiseQbError(TQbErrorCode::seMessageDigestNotExists);
    if (!ct::Equal(stored, CalcContentHash(true))) RaiseQbError(TQbErrorCode::seInvalidMessageDigest);
  }
  TQbHashAlgorithm hash;
  // The second link: the verified hash covers the attributes, which contain the digest just
  // compared. Without signed attributes CalcContentHash(false) hashes the content itself and this
  // step alone ties it to the signature.
  TQbPaddingMode padding;
  GetSignatureAlgorithms(hash, padding);
  if (!FCertificate->VerifyHashSign(CalcContentHash(false), FSignatureValue, hash, padding))
    RaiseQbError(TQbErrorCode::seInvalidSignature);
}

void TQbCMSSignature::Parse(TQbLexemInfo* lexem) {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The members refuse changes while read-only, so the flag is lifted for the parse and put back
  // on success and on failure alike.
  SetReadOnly(false);
  try {
    // State from an earlier parse is dropped. A certificate left over would stop the lookup below
    // before it starts, because the loop runs only while FCertificate is null.
    FCertificate = nullptr;
    FIncludedAttributes = TQbCMSIncludedAttributes();
    FSMIMEAttributes->Clear();
    FSignerIdentifier->Parse(lexem->LexemByName("Sid"));
    TQbASNUtils::Parse(FDigestAlgorithm.get(), lexem->LexemByName("DigestAlgorithm"));
    TQbASNUtils::Parse(FSignatureAlgorithm.get(), lexem->LexemByName("SignatureAlgorithm"));
    TQbASNUtils::Parse(FSignedAttributes.get(), lexem->LexemByName("SignedAttrs"));
    TQbASNUtils::Parse(FUnsignedAttributes.get(), lexem->LexemByName("UnsignedAttrs"));
    FSignatureValue = lexem->LexemByName("Signature")->GetAsBytes();
    using A = TQbCMSIncludedAttribute;
    for (int32_t i = 0; i < FSignedAttributes->GetCount(); ++i) {
      TQbPKCS7Attribute* a = FSignedAttributes->GetAttribute(i);
      // Values are read by index 0 further down, and the getters treat an attribute without values
      // as missing, so its flag stays off too.
      if (a->GetValueCount() == 0) continue;
      const AnsiString& oid = a->OId()->Value();
      if (oid == CMS_OID_CONTENT_TYPE) FIncludedAttributes.Include(A::ciaContentType);
      if (oid == CMS_OID_MESSAGE_DIGEST) FIncludedAttributes.Include(A::ciaMessageDigest);
      if (oid == CMS_OID_SIGNING_TIME) FIncludedAttributes.Include(A::ciaSigningTime);
      if (oid == CMS_OID_SMIME_CAPABILITIES) {
        FIncludedAttributes.Include(A::ciaSMIMEAttribute);
        FSMIMEAttributes->Decode(a->GetValue(0)->Value());
      }
    }
    // Links the signer to the first certificate in the list that fits its identifier. Finding none
    // is not an error here; FCertificate stays null and ComputeSignature and CheckSignature raise
    // later.
    if (FCertificateList) {
      const bool byKeyId =
          FSignerIdentifier->IdentifierType() == TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier;
      for (int32_t i = 0; i < FCertificateList->GetCount() && !FCertificate; ++i) {
        TQbCertificate* c = FCertificateList->GetCertificate(i);
        if (byKeyId ? SameTextAscii(c->GetSubjectKeyIdentifier(), FSignerIdentifier->SubjectKeyIdentifier())
                    : (c->GetSerialNumber() == FSignerIdentifier->SerialNumber() &&
                       c->GetIssuerName()->Equals(FSignerIdentifier->Issuer())))
          FCertificate = c;
      }
    }
  } catch (...) {
    // Raising midway leaves the fields partly filled, but the object is locked again before the
    // error travels on.
    SetReadOnly(true);
    throw;
  }
  SetReadOnly(true);
}

TBytes TQbCMSSignature::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_SIGNER_INFO_DESC);
  TQbLexemInfo* root = c.GetRoot();
  // GetVersion raises for an identifier type that a signer info cannot carry, so such a signer is
  // refused before anything is built.
  root->LexemByName("Version")->SetAsInteger(GetVersion());
  root->LexemByName("Sid")->SetEncodedData(FSignerIdentifier->Encode());
  TQbLexemInfo* digest = root->LexemByName("DigestAlgorithm");
  digest->LexemByName("Algorithm")->SetAsOID(FDigestAlgorithm->Algorithm()->Value());
  if (!FDigestAlgorithm->Parameters().empty())
    digest->LexemByName("Parameters")->SetEncodedData(FDigestAlgorithm->Parameters());
  // These bytes go into the message as Encode returns them. The change of the leading tag in
  // CalcContentHash is for hashing only and must not appear here.
  const TBytes signedAttrs = FSignedAttributes->Encode();
  if (!signedAttrs.empty()) root->LexemByName("SignedAttrs")->SetEncodedData(signedAttrs);
  TQbLexemInfo* sig = root->LexemByName("SignatureAlgorithm");
  sig->LexemByName("Algorithm")->SetAsOID(FSignatureAlgorithm->Algorithm()->Value());
  static const TBytes kNull{0x05, 0x00};
  const TQbSignatureAlgorithm algorithm = GetSignatureAlgorithm();
  TBytes params;
  // PSS parameters are taken from the signature if it has them, so a parsed signature is written
  // with the ones it came with. Otherwise those of the key are used. A verifier needs them to
  // repeat the padding.
  if (algorithm == TQbSignatureAlgorithm::saRSA_PSS_Encryption) {
    if (!FSignatureAlgorithm->Parameters().empty())
      params = FSignatureAlgorithm->Parameters();
    else if (FCertificate && FCertificate->GetKey())
      params = FCertificate->GetKey()->GetPSSParams()->Encode();
    else
      params = kNull;
  } else if (algorithm == TQbSignatureAlgorithm::saRSA_Encryption) {
    // Plain RSA is identified with an explicit NULL as parameters, the two bytes 05 00. Algorithms
    // outside these two branches are written without any.
    params = kNull;
  }
  if (!params.empty()) sig->LexemByName("Parameters")->SetEncodedData(params);
  root->LexemByName("Signature")->SetAsBytes(FSignatureValue);
  const TBytes unsignedAttrs = FUnsignedAttributes->Encode();
  // The field is optional and is left out entirely when there are no unsigned attributes.
  if (FUnsignedAttributes->GetCount() > 0 && !unsignedAttrs.empty())
    root->LexemByName("UnsignedAttrs")->SetEncodedData(unsignedAttrs);
  return c.Build();
}

void TQbCMSSignatures::SetSignatures(int32_t index, std::unique_ptr<TQbCMSSignature> signature) {
  QbPutItem(*this, index, std::move(signature));
}

// ---------------------------------------------------------------- TQbCMSData

namespace {

// Room for whole output lines of 64 characters and a line feed. EncodeBlock writes the buffer out
// once another line might not fit: after 1344 lines it holds 87360 bytes, and the limit is 87424 -
// 65 = 87359.
constexpr int32_t kLineBufferSize = 87424;
constexpr const char* kPEMHeader = "-----BEGIN CMS-----";
constexpr const char* kPEMFooter = "-----END CMS-----";

// Turns Base64 lines back into bytes: CR and LF end lines; under PEM a line
// that begins with "-" must be the footer; characters outside the alphabet
// are skipped and decoding stops at the first "=". Memory stays bounded
// whatever the line lengths.
class TCMSTextDecoder {
public:
  explicit TCMSTextDecoder(bool pem) : FPem(pem) {}

  // Input may be cut at any point between calls, since the line state and the open group are
  // members. Whatever follows the footer is ignored. Decoded bytes are appended to out, which the
  // caller empties.
  void Feed(const uint8_t* p, size_t n, TBytes& out) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = p[i];
      if (FFooterSeen) return;
      if (b == '\n' || b == '\r') {
        EndLine();
        continue;
      }
      if (FLineStart) {
        FLineStart = false;
        // The first character decides the fate of the whole line: after "-" it is collected for
        // comparison and not decoded.
        FDashLine = b == '-';
      }
      if (FDashLine) {
        // The footer has 17 characters, so 64 are enough to tell it from any longer line, and a
        // line without an end cannot fill memory.
        if (FLine.size() < 64) FLine.push_back(static_cast<char>(b));
        continue;
      }
      DecodeChar(b, out);
    }
  }

  void Finish(TBytes& out) {
    // Closing the line first lets a footer count even when no line break follows it.
    EndLine();
    // Accepts a last group without "=" padding. A single leftover character holds only 6 bits, too
    // few for a byte, and is dropped.
    if (!FFinal && FGroupLen > 1) Flush(out);
    if (FPem && !FFooterSeen) WrongFormat();
  }

private:
  void EndLine() {
    if (FDashLine) {
      // Outside PEM there is no footer, so any line starting with "-" is an error there.
      if (!FPem || !SameTextAscii(FLine, kPEMFooter)) WrongFormat();
      FFooterSeen = true;
    }
    FLine.clear();
    FLineStart = true;
    FDashLine = false;
  }

  static int Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }

  void DecodeChar(uint8_t c, TBytes& out) {
    if (FFinal) return;
    if (c == '=') {
      // Padding ends the data. For "QQ==" the group holds two characters when the first "="
      // arrives, and Flush emits one byte; the second "=" is ignored because FFinal is set.
      if (FGroupLen > 1) Flush(out);
      FGroupLen = 0;
      FFinal = true;
      return;
    }
    const int v = Value(c);
    if (v < 0) return;
    // Gathers 6 bits per character, the first one ending up highest. After four characters the 24
    // bits are split into three bytes.
    FGroup = (FGroup << 6) | static_cast<uint32_t>(v);
    if (++FGroupLen == 4) {
      out.push_back(static_cast<uint8_t>(FGroup >> 16));
      out.push_back(static_cast<uint8_t>(FGroup >> 8));
      out.push_back(static_cast<uint8_t>(FGroup));
      FGroup = 0;
      FGroupLen = 0;
    }
  }

  // A last group of 2 or 3 characters.
  void Flush(TBytes& out) {
    // Shifts the short group to where it would stand if it were complete. "QQ" is 16 and 16,
    // giving 16 * 64 + 16 = 1040; shifted by 12 that is 0x410000, so the byte is 0x41. Callers
    // make sure that FGroupLen is 2 or 3.
    const uint32_t g = FGroup << (6 * (4 - FGroupLen));
    out.push_back(static_cast<uint8_t>(g >> 16));
    if (FGroupLen == 3) out.push_back(static_cast<uint8_t>(g >> 8));
    FGroup = 0;
    FGroupLen = 0;
  }

  bool FPem;
  bool FFooterSeen = false;
  bool FFinal = false;
  bool FLineStart = true;
  bool FDashLine = false;
  std::string FLine;
  uint32_t FGroup = 0;
  int FGroupLen = 0;
};

TQbCMSEncoding Recognise(const uint8_t* p, size_t n) {
  // The lengths 19 and 12 are those of the two compared texts and must change with them. Whatever
  // matches neither is taken as DER without looking at its bytes; the ASN.1 parser judges it
  // later.
  if (n >= 19 && SameTextAscii(std::string_view(reinterpret_cast<const char*>(p), 19), kPEMHeader))
    return TQbCMSEncoding::cePEM;
  if (n >= 12 && SameTextAscii(std::string_view(reinterpret_cast<const char*>(p), 12), "MIME-Version"))
    return TQbCMSEncoding::ceSMIME;
  return TQbCMSEncoding::ceDER;
}

// Finds the end of a MIME header block: the byte after the first empty line
// (LF LF, CR LF CR LF also accepted). State carries across pieces.
struct THeaderEnd {
  // Line feeds since the last ordinary character. A carriage return neither counts nor resets, so
  // in "a", CR, LF, CR, LF the second line feed at index 4 completes the empty line and the result
  // is 5.
  int Breaks = 0;
  // The index just past the empty line within the piece, or -1.
  int64_t Scan(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == '\n') {
        if (++Breaks == 2) return static_cast<int64_t>(i + 1);
      } else if (p[i] != '\r') {
        Breaks = 0;
      }
    }
    return -1;
  }
};

}  // namespace

TQbCMSData::TQbCMSData()
    : FLineBuffer(kLineBufferSize), FCertificates(std::make_unique<TQbCertificateList>(nullptr)) {}

TQbCMSData::~TQbCMSData() { ClearCertificateList(); }

// The list mixes certificates made by AddDecodedCertificate with ones added from elsewhere. All
// are removed, but only those whose name starts with the marker are deleted, as only they belong
// to this object.
void TQbCMSData::ClearCertificateList() {
  const AnsiString marker(CertificateMarker);
  // Runs from the end so that a removal does not shift items still to be visited.
  for (int32_t i = FCertificates->GetCount() - 1; i >= 0; --i) {
    TQbStorageItem* item = FCertificates->GetItem(i);
    // The name is read while the item is certainly alive and still in the list.
    const bool ours = item->GetItemName().compare(0, marker.size(), marker) == 0;
    FCertificates->Remove(item);
    if (ours) delete item;
  }
}

// Only PEM has a frame here. For the other encodings the result is empty and WriteHeader writes
// nothing.
TBytes TQbCMSData::GetHeader() const {
  if (TransferEncoding != TQbCMSEncoding::cePEM) return TBytes();
  TBytes b(kPEMHeader, kPEMHeader + std::strlen(kPEMHeader));
  b.push_back('\n');
  return b;
}

TBytes TQbCMSData::GetFooter() const {
  if (TransferEncoding != TQbCMSEncoding::cePEM) return TBytes();
  TBytes b(kPEMFooter, kPEMFooter + std::strlen(kPEMFooter));
  b.push_back('\n');
  return b;
}

void TQbCMSData::WriteHeader(TStream* stream) const {
  const TBytes b = GetHeader();
  if (!b.empty()) stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

void TQbCMSData::WriteFooter(TStream* stream) const {
  const TBytes b = GetFooter();
  if (!b.empty()) stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
}

TBytes TQbCMSData::EncodeBlock(const TBytes& data, int32_t offset, int32_t count) const {
  if (TransferEncoding == TQbCMSEncoding::ceDER) return data;
  if (count <= 0) return TBytes();
  CheckRange(data, offset, count);
  // A generous bound, cut to size at the end. For 100 bytes it reserves 34 * 4 * 2 + 2 = 274,
  // while the lines take 65 + 65 + 9 = 139.
  TBytes out(static_cast<size_t>((count + 2) / 3 * 4 * 2 + 2));
  int32_t pos = 0;
  while (count > 0) {
    const int32_t n = std::min(count, 48);
    int32_t len = 0;
    TBase64::InternalEncode(data.data(), offset, n, out.data(), pos, len);
    pos += len;
    out[static_cast<size_t>(pos++)] = '\n';
    offset += n;
    count -= n;
  }
  out.resize(static_cast<size_t>(pos));
  return out;
}

// Writes Base64 in lines of 48 input bytes. Unless last is set, an incomplete line is held back
// and its size returned in rest; the caller has to put those bytes in front of the next piece, or
// padding would land in the middle of the text. With 100 bytes, 96 are written and rest is 4. DER
// goes out directly and rest stays 0.
void TQbCMSData::EncodeBlock(const TBytes& data, int32_t offset, int32_t count, TStream* output, bool last,
                             int32_t& rest) {
  rest = 0;
  if (!output) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (count > 0) CheckRange(data, offset, count);
  if (TransferEncoding == TQbCMSEncoding::ceDER) {
    if (count > 0) output->WriteBuffer(data.data() + offset, count);
    return;
  }
  int32_t pos = 0;
  while (count >= 48) {
    int32_t len = 0;
    TBase64::InternalEncode(data.data(), offset, 48, FLineBuffer.data(), pos, len);
    // 48 bytes make exactly 64 characters without padding. The position arithmetic below depends
    // on it.
    if (len != 64) RaiseQbError(TQbErrorCode::seInternalError);
    pos += 64;
    FLineBuffer[static_cast<size_t>(pos++)] = '\n';
    offset += 48;
    count -= 48;
    if (pos >= kLineBufferSize - 65) {
      output->WriteBuffer(FLineBuffer.data(), pos);
      pos = 0;
    }
  }
  if (pos > 0) output->WriteBuffer(FLineBuffer.data(), pos);
  if (!last) {
    rest = count;
    return;
  }
  if (count > 0) {
    int32_t len = 0;
    TBase64::InternalEncode(data.data(), offset, count, FLineBuffer.data(), 0, len);
    FLineBuffer[static_cast<size_t>(len)] = '\n';
    output->WriteBuffer(FLineBuffer.data(), len + 1);
  }
}

TBytes TQbCMSData::DecodeData(const TBytes& data, TQbCMSEncoding& encoding) {
  if (data.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The minimum length also guarantees that index 19, the character after a PEM header, can be
  // read.
  if (data.size() <= 40) WrongFormat();
  encoding = Recognise(data.data(), data.size());
  if (encoding == TQbCMSEncoding::ceDER) return data;
  size_t body;
  if (encoding == TQbCMSEncoding::cePEM) {
    if (data[19] != '\r' && data[19] != '\n') WrongFormat();
    // Decoding starts at the line break itself, which the decoder takes as an empty line.
    body = 19;
  } else {
    THeaderEnd header;
    // The scan starts behind the 12 matched characters, so its result is relative to them and 12
    // is added back. A header block with no body after it is refused.
    const int64_t end = header.Scan(data.data() + 12, data.size() - 12);
    if (end < 0 || static_cast<size_t>(end) + 12 >= data.size()) WrongFormat();
    body = static_cast<size_t>(end) + 12;
  }
  TBytes out;
  // Four characters give three bytes, so this is an upper bound and out does not have to grow.
  out.reserve(data.size() * 3 / 4);
  TCMSTextDecoder decoder(encoding == TQbCMSEncoding::cePEM);
  decoder.Feed(data.data() + body, data.size() - body, out);
  decoder.Finish(out);
  return out;
}

void TQbCMSData::DecodeData(TStream* input, TStream* output, TQbCMSEncoding& encoding) {
  if (!input || !output || input == output) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Decoding begins at the current position of the input, which need not be its start.
  const int64_t start = input->GetPosition();
  if (input->GetSize() - start <= 40) WrongFormat();
  TBytes buffer(67584);
  // 21 bytes cover the PEM header of 19 characters and a line break of up to two.
  input->ReadBuffer(buffer.data(), 21);
  encoding = Recognise(buffer.data(), 21);
  if (encoding == TQbCMSEncoding::ceDER) {
    // DER needs no decoding: the input goes back to where it was and output receives nothing. The
    // caller has to look at encoding and go on with the input stream.
    input->SetPosition(start);
    return;
  }
  TCMSTextDecoder decoder(encoding == TQbCMSEncoding::cePEM);
  TBytes out;
  out.reserve(49152 + 3);
  bool bodySeen = false;
  // Hands a piece to the decoder and writes the result at once, so out stays within one read:
  // 65536 characters give 49152 bytes.
  auto pass = [&](const uint8_t* p, size_t n) {
    bodySeen = bodySeen || n > 0;
    decoder.Feed(p, n, out);
    if (!out.empty()) output->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
    out.clear();
  };
  if (encoding == TQbCMSEncoding::cePEM) {
    if (buffer[19] != '\r' && buffer[19] != '\n') WrongFormat();
    // Both bytes after the header are passed on. With a bare line feed the second one is already
    // the first character of the body.
    pass(buffer.data() + 19, 2);
  } else {
    THeaderEnd header;
    // The 9 bytes behind "MIME-Version" were read along with it and may hold part of the empty
    // line. The same THeaderEnd is used for the later reads, so a line split between two pieces is
    // still found.
    int64_t end = header.Scan(buffer.data() + 12, 9);
    if (end >= 0) {
      pass(buffer.data() + 12 + end, static_cast<size_t>(9 - end));
    } else {
      for (;;) {
        const int32_t n = input->Read(buffer.data(), 65536);
        if (n <= 0) WrongFormat();
        end = header.Scan(buffer.data(), static_cast<size_t>(n));
        if (end >= 0) {
          pass(buffer.data() + end, static_cast<size_t>(n - end));
          break;
        }
      }
    }
    // An empty line with nothing after it is no message.
    if (input->GetPosition() >= input->GetSize() && !bodySeen) WrongFormat();
  }
  for (;;) {
    const int32_t n = input->Read(buffer.data(), 65536);
    if (n <= 0) break;
    pass(buffer.data(), static_cast<size_t>(n));
  }
  // Flushes a last short group and insists on the footer under PEM. Since output is written as it
  // is decoded, it may already hold data when this raises.
  decoder.Finish(out);
  if (!out.empty()) output->WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

void TQbCMSData::AddDecodedCertificate(TQbLexemInfo* desc) {
  TQbLexemInfo* alt = Chosen(desc);
  // Other members of the certificate CHOICE cannot be turned into a TQbCertificate.
  if (!SameTextAscii(alt->Name(), "Certificate")) RaiseQbError(TQbErrorCode::seUnknownCertFormat);
  auto certificate = std::make_unique<TQbCertificate>();
  // The marker in the name is what lets ClearCertificateList recognise the certificate as one to
  // delete, so it must be set before the object is handed over.
  certificate->SetItemName(AnsiString(CertificateMarker) + std::to_string(FCertificates->GetCount() + 1));
  certificate->SetRawData(nullptr, nullptr, alt->GetEncodedData());
  FCertificates->Add(certificate.get(), true);
  // Ownership is given up only after Add has succeeded. If anything before raises, the unique_ptr
  // still frees the certificate.
  certificate.release();
}

// Writes a built message whose content is supplied by a callback at offset. Without an offset or a
// writer the message goes out as it is. The built buffer serves as scratch space and is changed.
void TQbCMSData::WriteAround(TStream* stream, TBytes& built, int64_t offset, TContentWriter writer, void* self) {
  int32_t rest = 0;
  if (offset < 0 || !writer) {
    EncodeBlock(built, 0, static_cast<int32_t>(built.size()), stream, true, rest);
    return;
  }
  const int32_t at = static_cast<int32_t>(offset);
  EncodeBlock(built, 0, at, stream, false, rest);
  // The writer gets the bytes held back before the split and must output them ahead of its
  // content. What it cannot write as a full line comes back as tail. For offset 100 under Base64,
  // 96 bytes are out and the writer receives position 96 and count 4.
  const TBytes tail = writer(self, stream, built, at - rest, rest);
  if (static_cast<int64_t>(tail.size()) > offset) RaiseQbError(TQbErrorCode::seInternalError);
  // The tail is laid directly in front of the rest, over bytes already written, so both are
  // encoded as one run without a break in the lines. A tail of 10 bytes at offset 100 occupies 90
  // to 99 and encoding resumes at 90. It has to fit before the split, hence the size check.
  const int32_t from = at - static_cast<int32_t>(tail.size());
  if (!tail.empty()) std::memcpy(built.data() + from, tail.data(), tail.size());
  EncodeBlock(built, from, static_cast<int32_t>(built.size()) - from, stream, true, rest);
}

namespace {

// Position and size of one element in the stream; its value is not loaded.
struct TDerHeader {
  int64_t Pos = 0;
  uint8_t Tag = 0;
  int32_t HeaderSize = 0;
  int64_t Length = 0;
  int64_t End() const { return Pos + HeaderSize + Length; }
};

// Reads tag and length at pos, and fails unless the whole element ends at or before limit. It
// moves the stream. Example: 30 82 01 0A has two length bytes, so HeaderSize is 4 and Length is
// 266.
bool ReadDerHeader(TStream* stream, int64_t pos, int64_t limit, TDerHeader& h) {
  if (pos < 0 || limit - pos < 2) return false;
  uint8_t b[10];
  stream->SetPosition(pos);
  const int32_t n = stream->Read(b, static_cast<int32_t>(std::min<int64_t>(10, limit - pos)));
  // Tags with all five low bits set continue in further bytes, which this reader does not handle.
  if (n < 2 || (b[0] & 0x1F) == 0x1F) return false;
  h.Pos = pos;
  h.Tag = b[0];
  if (b[1] < 0x80) {
    h.Length = b[1];
    h.HeaderSize = 2;
  } else {
    const int k = b[1] & 0x7F;
    // Zero length bytes mean the indefinite form, which DER does not allow. At most seven keep the
    // value within 56 bits, so it stays positive in int64_t. The last test catches a header cut
    // off by the limit.
    if (k == 0 || k > 7 || 2 + k > n) return false;
    int64_t length = 0;
    for (int i = 0; i < k; ++i) length = (length << 8) | b[2 + i];
    h.Length = length;
    h.HeaderSize = 2 + k;
  }
  return h.Length <= limit - pos - h.HeaderSize;
}

// Steps over the direct children until the tag fits, without entering them. Each header is at
// least two bytes, so the loop advances even over empty elements. A child that does not fit into
// its parent ends the search.
bool FindDerChild(TStream* stream, const TDerHeader& parent, uint8_t tag, TDerHeader& child) {
  for (int64_t p = parent.Pos + parent.HeaderSize; p < parent.End(); p = child.End()) {
    if (!ReadDerHeader(stream, p, parent.End(), child)) return false;
    if (child.Tag == tag) return true;
  }
  return false;
}

void PutDerHeader(TBytes& out, uint8_t tag, uint64_t length) {
  out.push_back(tag);
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  // Long form: k counts the length bytes, which follow with the highest first. A length of 300 is
  // 0x012C and is written as 82 01 2C.
  int k = 0;
  for (uint64_t l = length; l; l >>= 8) ++k;
  out.push_back(static_cast<uint8_t>(0x80 | k));
  for (int i = k - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
}

// Copies the message with the innermost element of chain emptied. Each level keeps the siblings
// before and after the next link and gets a new length, since its inside has shrunk. Only these
// siblings are loaded, so memory does not depend on the size of the content.
TBytes RebuildWithout(TStream* stream, const std::vector<TDerHeader>& chain, size_t level) {
  const TDerHeader& h = chain[level];
  TBytes out;
  if (level + 1 == chain.size()) {
    // A leaf 04 82 01 2C with 300 bytes becomes 04 00, which makes it 302 bytes shorter.
    PutDerHeader(out, h.Tag, 0);
    return out;
  }
  const TDerHeader& child = chain[level + 1];
  const TBytes before = TQbASN1Reader::ReadRange(stream, h.Pos + h.HeaderSize, child.Pos - h.Pos - h.HeaderSize);
  const TBytes inner = RebuildWithout(stream, chain, level + 1);
  const TBytes after = TQbASN1Reader::ReadRange(stream, child.End(), h.End() - child.End());
  PutDerHeader(out, h.Tag, before.size() + inner.size() + after.size());
  out.insert(out.end(), before.begin(), before.end());
  out.insert(out.end(), inner.begin(), inner.end());
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

}  // namespace

// Locates the content in the stream by walking the DER headers, and returns the message without
// it. False means that the expected layout was not found; skeleton and content are then left as
// they were.
bool TQbCMSData::CutContent(TStream* stream, bool signedData, TBytes& skeleton, TQbStreamInfo& content) {
  const int64_t start = stream->GetPosition();
  const int64_t size = stream->GetSize();
  std::vector<TDerHeader> chain(1);
  bool found = ReadDerHeader(stream, start, size, chain[0]) && chain[0].Tag == 0x30;
  // ContentInfo, [0], the message SEQUENCE, its first SEQUENCE child (the
  // encapsulated or encrypted content info), then the content element.
  const uint8_t path[] = {0xA0, 0x30, 0x30};
  for (uint8_t tag : path) {
    if (!found) break;
    chain.emplace_back();
    // The parent is looked up by index after emplace_back, because growing the vector may move its
    // elements and would leave an earlier reference dangling.
    found = FindDerChild(stream, chain[chain.size() - 2], tag, chain.back());
  }
  // Signed content sits in an OCTET STRING inside an explicit [0]; encrypted content is itself
  // tagged as a primitive [0]. Content split into several strings has a constructed tag, matches
  // neither, and leads to the full parse.
  if (found && signedData) {
    chain.emplace_back();
    found = FindDerChild(stream, chain[chain.size() - 2], 0xA0, chain.back());
    if (found) {
      chain.emplace_back();
      found = FindDerChild(stream, chain[chain.size() - 2], 0x04, chain.back());
    }
  } else if (found) {
    chain.emplace_back();
    found = FindDerChild(stream, chain[chain.size() - 2], 0x80, chain.back());
  }
  if (found) {
    const TDerHeader& leaf = chain.back();
    // The slice covers the value alone, without tag and length.
    content.Init(stream, leaf.Pos + leaf.HeaderSize, leaf.Length);
    skeleton = RebuildWithout(stream, chain, 0);
  }
  // The walk has moved the stream. Putting it back lets ParseFromStream read the message from the
  // same place when nothing was cut.
  stream->SetPosition(start);
  return found;
}

bool TQbCMSData::ParseFromStream(TQbASN1Compiler& compiler, TStream* stream, TQbASN1Description description,
                                 bool signedData, TQbStreamInfo& slice) {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TBytes skeleton;
  // When true is returned, the parsed tree has an empty content element and the real bytes are
  // those in slice, so the stream must stay open while they are needed. When false, the compiler
  // has parsed the stream itself and slice holds nothing new.
  const bool cut = CutContent(stream, signedData, skeleton, slice);
  if (!(cut ? compiler.Parse(description, skeleton) : compiler.Parse(description, stream))) WrongFormat();
  return cut;
}

}  // namespace ombrix
