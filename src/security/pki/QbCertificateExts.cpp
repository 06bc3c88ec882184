// Object identifiers, algorithm identifiers with the PSS and OAEP
// parameters, attributes, and the module-access operations of TQbASNUtils.
#include "security/pki/QbCertificateExts.h"

#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/pki/QbOIDs.h"

namespace ombrix {

namespace {

using D = TQbASN1Description;
using DT = TQbASN1DataType;

// The OID of MGF1, the one mask generation function accepted when decoding. It is compared as
// dotted text.
constexpr const char* kMGF1 = "1.2.840.113549.1.1.8";

// The hash of an algorithm-identifier lexem's "Algorithm", SHA-1 when absent.
TQbHashAlgorithm HashOf(TQbLexemInfo* algorithm) {
  if (!algorithm || algorithm->GetIsNull()) return TQbHashAlgorithm::haSHA1;
  return CipherFactory::OidToHashAlgorithm(algorithm->GetAsOID());
}

// Reads the common part of the PSS and OAEP parameters: the hash, the mask
// generation function (only MGF1) and its hash.
void DecodeHashAndMGF(TQbASN1Compiler& c, TQbHashAlgorithm& hash, TQbHashAlgorithm& mgfHash) {
  // The hash of the message and the hash inside the mask generation function are separate fields,
  // and each falls back to SHA-1 on its own. They need not be equal.
  hash = HashOf(c.GetValueByName("HashAlgorithm")->LexemByName("Algorithm"));
  TQbLexemInfo* mgf = c.GetValueByName("MaskGenAlgorithm");
  // Element 0 is the function's OID. When it is absent the default applies, which is MGF1, so only
  // an OID that is present and different is refused.
  TQbLexemInfo* mgfOid = mgf->AsComplex()->Element(0);
  if (!mgfOid->GetIsNull() && mgfOid->GetAsOID() != kMGF1) RaiseQbError(TQbErrorCode::seUnknownMGFId);
  mgfHash = HashOf(mgf->LexemByName("Parameters")->LexemByName("Algorithm"));
}

// Writes only what differs from the defaults, since DER leaves default values out. SHA-256 for
// both hashes sets both fields; SHA-256 with a SHA-1 mask hash sets HashAlgorithm alone. The mask
// function's OID is written only together with a hash other than SHA-1.
void EncodeHashAndMGF(TQbASN1Compiler& c, TQbHashAlgorithm hash, const AnsiString& mgfAlgorithm,
                      TQbHashAlgorithm mgfHash) {
  if (hash != TQbHashAlgorithm::haSHA1)
    c.GetValueByName("HashAlgorithm")->LexemByName("Algorithm")->SetAsOID(CipherFactory::HashAlgorithmToOid(hash));
  if (mgfHash != TQbHashAlgorithm::haSHA1) {
    TQbLexemInfo* mgf = c.GetValueByName("MaskGenAlgorithm");
    mgf->AsComplex()->Element(0)->SetAsOID(mgfAlgorithm);
    mgf->LexemByName("Parameters")->LexemByName("Algorithm")->SetAsOID(CipherFactory::HashAlgorithmToOid(mgfHash));
  }
}

// Empty input is an error here and does not stand for "all defaults"; in DER that case is an empty
// SEQUENCE, the two octets 30 00.
void ParseParams(TQbASN1Compiler& c, D description, const TBytes& data) {
  if (data.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!c.Parse(description, data)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
}

}  // namespace

void QbPutItem(TQbPersistentObjectList& list, int32_t index, std::unique_ptr<TQbPersistent> item) {
  if (!item) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  list.Put(index, std::move(item));
}

// ---------------------------------------------------------------- TQbOId

QB_DEFINE_PERSISTENT_CLASS(TQbOId, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbOId::Clone() const { return QbCloneByAssign(this); }

// The class test comes first because the static_cast below relies on it. The callbacks and the
// read-only flag are not copied: they belong to the owner of each object. Unlike SetValue, this
// calls the callbacks even when the values are equal.
void TQbOId::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  CheckReadOnly();
  if (source == this) return;
  const auto* src = static_cast<const TQbOId*>(source);
  Changing();
  FValue = src->FValue;
  FFriendlyName = src->FFriendlyName;
  Changed();
}

void TQbOId::CheckReadOnly() const {
  if (FReadOnly) RaiseQbError(TQbErrorCode::seChangingReadOnlyObject);
}

// Runs while the old value is still in place. A callback that throws therefore prevents the
// change.
void TQbOId::Changing() {
  if (FBeforeChange) FBeforeChange(this);
}

// Runs when value and friendly name are both updated, so the callback sees the new pair.
void TQbOId::Changed() {
  if (FAfterChange) FAfterChange(this);
}

void TQbOId::SetValue(const AnsiString& value) {
  CheckReadOnly();
  // An equal value triggers no callbacks and leaves a friendly name set by hand untouched. The
  // read-only check has already run, so even this call raises on a read-only OID.
  if (value == FValue) return;
  Changing();
  FValue = value;
  // Empty text has no entry to look up and simply clears the name.
  FFriendlyName = value.empty() ? AnsiString() : OidToFriendlyName(value);
  Changed();
}

void TQbOId::SetFriendlyName(const AnsiString& name) {
  CheckReadOnly();
  if (name == FFriendlyName) return;
  Changing();
  FFriendlyName = name;
  const AnsiString oid = FriendlyNameToOid(name);
  // A name that the table does not know changes just the name, and the OID keeps its value.
  if (!oid.empty()) FValue = oid;
  Changed();
}

void TQbOIds::SetOId(int32_t index, std::unique_ptr<TQbOId> oid) {
  QbPutItem(*this, index, std::move(oid));
}

// ---------------------------------------------------------------- algorithm identifiers

TQbASN1AlgorithmIdentifier::TQbASN1AlgorithmIdentifier() : FAlgorithm(std::make_unique<TQbOId>()) {}
TQbASN1AlgorithmIdentifier::~TQbASN1AlgorithmIdentifier() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbASN1AlgorithmIdentifier, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbASN1AlgorithmIdentifier::Clone() const { return QbCloneByAssign(this); }

// Copies the OID and parameters into the existing objects, so the pointer from Algorithm() stays
// valid. The source may be of a derived class; its extra fields are not copied, but each class
// derives its own in Update.
void TQbASN1AlgorithmIdentifier::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  CheckReadOnly();
  if (source == this) return;
  const auto* src = static_cast<const TQbASN1AlgorithmIdentifier*>(source);
  FAlgorithm->Assign(src->FAlgorithm.get());
  FParameters = src->FParameters;
  // Last, because an override of Update reads both the OID and the parameters.
  Update();
}

void TQbASN1AlgorithmIdentifier::CheckReadOnly() const {
  if (FReadOnly) RaiseQbError(TQbErrorCode::seChangingReadOnlyObject);
}

void TQbASN1AlgorithmIdentifier::SetReadOnly(bool value) {
  FReadOnly = value;
  // Algorithm() hands out a pointer that is not const, so the nested OID needs the flag too.
  // Otherwise it could be changed past this object, without Update.
  FAlgorithm->SetReadOnly(value);
}

void TQbASN1AlgorithmIdentifier::Clear() {
  CheckReadOnly();
  // The empty value also clears the friendly name.
  FAlgorithm->SetValue(AnsiString());
  FParameters.clear();
  Update();
}

void TQbASN1AlgorithmIdentifier::InitAsRSA() {
  CheckReadOnly();
  FAlgorithm->SetValue("1.2.840.113549.1.1.1");
  // Tag 05 with length 00, the complete DER encoding of NULL. This is not the same as an empty
  // FParameters, which means that the parameters are absent.
  FParameters = {0x05, 0x00};
  Update();
}

// Replaces only the OID. The parameters stay, and Update sees them with the new OID; in a
// signature identifier a PSS OID makes it decode them at once.
void TQbASN1AlgorithmIdentifier::SetOID(const TQbOId* oid) {
  CheckReadOnly();
  FAlgorithm->Assign(oid);
  Update();
}

void TQbASN1AlgorithmIdentifier::SetParameters(const TBytes& parameters) {
  CheckReadOnly();
  FParameters = parameters;
  Update();
}

// Works on read-only objects as well, as needed for those owned by a certificate or CMS structure.
// The flag is lifted for the reading and put back to its former state whether or not the parsing
// succeeds.
void TQbASN1AlgorithmIdentifier::Parse(TQbLexemInfo* lexem) {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const bool readOnly = FReadOnly;
  SetReadOnly(false);
  try {
    FAlgorithm->SetValue(lexem->GetValueByName("Algorithm")->GetAsOID());
    TQbLexemInfo* params = lexem->LexemByName("Parameters");
    // Keeps tag and length, not just the content, so the parameters can be written back unchanged.
    // A NULL gives 05 00, while absent parameters give no bytes.
    FParameters = params->GetIsNull() ? TBytes() : params->GetEncodedData();
    Update();
  } catch (...) {
    SetReadOnly(readOnly);
    throw;
  }
  SetReadOnly(readOnly);
}

void TQbASN1AlgorithmIdentifiers::SetAlgorithmIdentifier(int32_t index,
                                                         std::unique_ptr<TQbASN1AlgorithmIdentifier> item) {
  QbPutItem(*this, index, std::move(item));
}

// ---------------------------------------------------------------- signature algorithm identifier

QB_DEFINE_PERSISTENT_CLASS(TQbSignatureAlgorithmIdentifier, TQbASN1AlgorithmIdentifier)

void TQbSignatureAlgorithmIdentifier::Update() {
  struct TRow {
    const char* Oid;
    TQbHashAlgorithm Hash;
    TQbPaddingMode Padding;
  };
  using H = TQbHashAlgorithm;
  using P = TQbPaddingMode;
  // Maps each OID to its hash and padding. pmNone stands in the rows that are not RSA, and haNone
  // where the OID names no separate hash. The hash in the PSS row is not used, since the real one
  // comes from the parameters. For example, 1.2.840.113549.1.1.11 gives SHA-256 with PKCS #1
  // padding.
  static constexpr TRow kRows[] = {
      {"1.3.101.112", H::haNone, P::pmNone},                // Ed25519
      {"1.3.101.110", H::haNone, P::pmNone},                // X25519
      {"1.2.840.113549.1.1.5", H::haSHA1, P::pmPKCS1},      // sha1WithRSAEncryption
      {"1.2.840.10040.4.3", H::haSHA1, P::pmNone},          // dsa-with-sha1
      {"1.2.840.10045.4.1", H::haSHA1, P::pmNone},          // ecdsa-with-SHA1
      {"1.2.840.113549.1.1.10", H::haSHA1, P::pmPSS},       // RSASSA-PSS
      {"1.2.840.113549.1.1.11", H::haSHA2_256, P::pmPKCS1}, // sha256WithRSAEncryption
      {"2.16.840.1.101.3.4.3.2", H::haSHA2_256, P::pmNone}, // dsa-with-sha256
      {"1.2.840.10045.4.3.2", H::haSHA2_256, P::pmNone},    // ecdsa-with-SHA256
      {"1.2.840.113549.1.1.14", H::haSHA2_224, P::pmPKCS1}, // sha224WithRSAEncryption
      {"2.16.840.1.101.3.4.3.1", H::haSHA2_224, P::pmNone}, // dsa-with-sha224
      {"1.2.840.10045.4.3.1", H::haSHA2_224, P::pmNone},    // ecdsa-with-SHA224
      {"1.2.840.113549.1.1.13", H::haSHA2_512, P::pmPKCS1}, // sha512WithRSAEncryption
      {"1.2.840.10045.4.3.4", H::haSHA2_512, P::pmNone},    // ecdsa-with-SHA512
      {"1.2.840.113549.1.1.12", H::haSHA2_384, P::pmPKCS1}, // sha384WithRSAEncryption
      {"1.2.840.10045.4.3.3", H::haSHA2_384, P::pmNone},    // ecdsa-with-SHA384
      {"1.2.840.113549.1.1.4", H::haMD5, P::pmPKCS1},       // md5WithRSAEncryption
      {"1.2.840.113549.1.1.3", H::haMD4, P::pmPKCS1},       // md4WithRSAEncryption
      {"1.2.840.113549.1.1.2", H::haMD2, P::pmPKCS1},       // md2WithRSAEncryption
  };
  const AnsiString& oid = Algorithm()->Value();
  for (const TRow& row : kRows) {
    if (oid != row.Oid) continue;
    if (row.Padding == P::pmPSS) {
      // The parameters are read before anything changes.
      TQbPSSParams pss;
      // Raises on empty or malformed parameters. Decoding into a local object keeps the members
      // untouched in that case.
      pss.Decode(Parameters());
      FPSSParams.Assign(&pss);
      FHashAlgorithm = pss.HashAlgorithm;
    } else {
      // Resets to the defaults, so that parameters of an earlier PSS algorithm do not survive a
      // change of OID.
      FPSSParams.Init();
      FHashAlgorithm = row.Hash;
    }
    FPaddingMode = row.Padding;
    return;
  }
  // Reached when no row matches. Nothing has been assigned by then.
  RaiseQbError(TQbErrorCode::seUnknownHashAlgorithm);
}

// ---------------------------------------------------------------- PSS and OAEP parameters

void TQbPSSParams::Init() {
  // These are the defaults that RSASSA-PSS prescribes for absent fields. Encode skips the same
  // values, so the two must stay in step.
  HashAlgorithm = TQbHashAlgorithm::haSHA1;
  MGFAlgorithm = kMGF1;
  MGFHashAlgorithm = TQbHashAlgorithm::haSHA1;
  // The length of a SHA-1 hash in octets. It does not follow HashAlgorithm: after a change to
  // SHA-256 the salt stays at 20 until it is set.
  SaltLength = 20;
  TrailerField = 0;
}

void TQbPSSParams::Assign(const TQbPSSParams* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  HashAlgorithm = source->HashAlgorithm;
  MGFAlgorithm = source->MGFAlgorithm;
  MGFHashAlgorithm = source->MGFHashAlgorithm;
  SaltLength = source->SaltLength;
  TrailerField = source->TrailerField;
}

// Reads everything into locals and assigns at the end, so an exception on the way leaves the
// object as it was. MGFAlgorithm is not assigned, because the helper accepts no function but MGF1.
void TQbPSSParams::Decode(const TBytes& data) {
  TQbASN1Compiler c;
  ParseParams(c, D::asn1_RSASSA_PSS_PARAMS_DESC, data);
  TQbHashAlgorithm hash, mgfHash;
  DecodeHashAndMGF(c, hash, mgfHash);
  TQbLexemInfo* salt = c.GetValueByName("SaltLength");
  TQbLexemInfo* trailer = c.GetValueByName("TrailerField");
  // An absent field means its default: no SaltLength gives 20, an explicit 32 gives 32.
  const int32_t saltLength = salt->GetIsNull() ? 20 : static_cast<int32_t>(salt->GetAsInteger());
  const int32_t trailerField = trailer->GetIsNull() ? 0 : static_cast<int32_t>(trailer->GetAsInteger());
  HashAlgorithm = hash;
  MGFHashAlgorithm = mgfHash;
  SaltLength = saltLength;
  TrailerField = trailerField;
}

TBytes TQbPSSParams::Encode() const {
  TQbASN1Compiler c;
  c.Parse(D::asn1_RSASSA_PSS_PARAMS_DESC);
  EncodeHashAndMGF(c, HashAlgorithm, MGFAlgorithm, MGFHashAlgorithm);
  // With SHA-256 for both hashes and a salt of 32, three fields are written. With a salt of 20
  // this one is left out, and Decode restores it as the default.
  if (SaltLength != 20) c.GetValueByName("SaltLength")->SetAsInteger(SaltLength);
  // Both 0 (absent) and 1 (the default) leave the field out, so a trailer field of 1 comes back
  // from Decode as 0.
  if (TrailerField != 0 && TrailerField != 1) c.GetValueByName("TrailerField")->SetAsInteger(TrailerField);
  return c.Build();
}

void TQbOAEPParams::Assign(const TQbOAEPParams* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  SetHashAlgorithm(source->FHashAlgorithm);
  MGFAlgorithm = source->MGFAlgorithm;
  MGFHashAlgorithm = source->MGFHashAlgorithm;
  // The cached hash is derived data and is not copied. GetEmptyStrHash computes it again when
  // asked.
  FEmptyStrHash.clear();
}

void TQbOAEPParams::Decode(const TBytes& data) {
  TQbASN1Compiler c;
  ParseParams(c, D::asn1_RSAES_OAEP_PARAMS_DESC, data);
  TQbHashAlgorithm hash, mgfHash;
  DecodeHashAndMGF(c, hash, mgfHash);
  // Set directly and not through SetHashAlgorithm, which is why the cached hash has to be cleared
  // below.
  FHashAlgorithm = hash;
  MGFHashAlgorithm = mgfHash;
  FEmptyStrHash.clear();
}

TBytes TQbOAEPParams::Encode() const {
  TQbASN1Compiler c;
  c.Parse(D::asn1_RSAES_OAEP_PARAMS_DESC);
  // With SHA-1 in both places no field is set, and the decoder's defaults give the same values
  // back.
  EncodeHashAndMGF(c, FHashAlgorithm, MGFAlgorithm, MGFHashAlgorithm);
  return c.Build();
}

// Computes the hash on first use and keeps it; an empty FEmptyStrHash means "not computed yet".
// Code that changes FHashAlgorithm must clear the cache, or the value returned would belong to the
// former algorithm. The caller gets a copy.
TBytes TQbOAEPParams::GetEmptyStrHash() {
  if (FEmptyStrHash.empty()) FEmptyStrHash = CipherFactory::CreateHash(FHashAlgorithm)->ComputeHash(TBytes());
  return FEmptyStrHash;
}

void TQbOAEPParams::SetHashAlgorithm(TQbHashAlgorithm value) {
  // An unchanged algorithm keeps the cached hash, which is still right.
  if (value == FHashAlgorithm) return;
  FHashAlgorithm = value;
  FEmptyStrHash.clear();
}

// ---------------------------------------------------------------- TQbASN1Attribute

TQbASN1Attribute::TQbASN1Attribute(const AnsiString& oid, const TBytes& value, TQbASN1DataType dataType)
    : FOId(std::make_unique<TQbOId>(oid)), FDataType(dataType), FValue(value) {}

// Has the writer turn the text into content octets for the given type and then takes those octets
// over. The friendly name of the OID comes from the table, through the TQbOId constructor.
TQbASN1Attribute::TQbASN1Attribute(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType)
    : FOId(std::make_unique<TQbOId>(oid)), FDataType(dataType) {
  TQbLexemData data;
  data.DataType = dataType;
  TQbASN1Writer::SetAsString(data, value);
  // A BIT value keeps the octets after the unused-bits octet.
  if (dataType == DT::dtBit && !data.Data.empty()) data.Data.erase(data.Data.begin());
  FValue = std::move(data.Data);
}

QB_DEFINE_PERSISTENT_CLASS(TQbASN1Attribute, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbASN1Attribute::Clone() const {
  // The class has no default constructor, so QbCloneByAssign cannot be used. The friendly name is
  // looked up anew from the OID, whereas Assign copies the one held.
  return std::make_unique<TQbASN1Attribute>(FOId->Value(), FValue, FDataType);
}

void TQbASN1Attribute::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbASN1Attribute*>(source);
  // Goes first because it raises on a read-only OID; type and value are then still unchanged.
  FOId->Assign(src->FOId.get());
  FDataType = src->FDataType;
  FValue = src->FValue;
}

bool TQbASN1Attribute::Equals(const TQbASN1Attribute* other) const {
  return other && other->FDataType == FDataType && other->FValue == FValue;
}

TBytes TQbASN1Attribute::Encode() const {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_ATTR_AND_VALUE_DESC)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  c.GetValueByName("AttrType")->SetAsOID(FOId->Value());
  TQbLexemInfo* value = c.GetValueByName("AttrValue");
  // The type comes from the attribute, so the lexem must be told it before it is given the content
  // octets.
  value->SetDataType(FDataType);
  value->SetAsBytes(FValue);
  return c.Build();
}

AnsiString TQbASN1Attribute::GetAsString() const {
  TBytes content;
  // The reader expects BIT content to start with the unused-bits octet, which FValue does not
  // hold. Zero says that all bits count: a stored A0 is read as 00 A0.
  if (FDataType == DT::dtBit) content.push_back(0);
  content.insert(content.end(), FValue.begin(), FValue.end());
  TQbLexemData data;
  data.DataType = FDataType;
  // Taken before content is moved into the stream, and it includes the octet added for BIT.
  data.Size = static_cast<int64_t>(content.size());
  TBytesStream stream(std::move(content));
  return TQbASN1Reader::GetAsString(&stream, data);
}

void TQbASN1Attribute::SetOId(const TQbOId* oid) { FOId->Assign(oid); }

void TQbASN1Attributes::SetAttribute(int32_t index, std::unique_ptr<TQbASN1Attribute> attribute) {
  QbPutItem(*this, index, std::move(attribute));
}

// ---------------------------------------------------------------- TQbPKCS7Attribute

TQbPKCS7Attribute::TQbPKCS7Attribute()
    : FOId(std::make_unique<TQbOId>()), FValues(std::make_unique<TQbASN1Attributes>()) {}
TQbPKCS7Attribute::~TQbPKCS7Attribute() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbPKCS7Attribute, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbPKCS7Attribute::Clone() const { return QbCloneByAssign(this); }

void TQbPKCS7Attribute::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  // Needed before FValues->Clear(): assigning an object to itself would otherwise lose its values.
  if (source == this) return;
  const auto* src = static_cast<const TQbPKCS7Attribute*>(source);
  FOId->Assign(src->FOId.get());
  FValues->Clear();
  // Each value is cloned, so the two attributes share no objects and can be changed separately.
  for (int32_t i = 0; i < src->GetValueCount(); ++i) FValues->Add(src->GetValue(i)->Clone());
}

// Replaces the OID and all values. The OID is set before the loop since each value receives a copy
// of it. If a value fails to parse, the ones before it remain.
void TQbPKCS7Attribute::Parse(TQbLexemInfo* lexem) {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  ClearValues();
  FOId->SetValue(lexem->GetValueByName("Type")->GetAsOID());
  TQbLexemInfo* values = lexem->LexemByName("Values");
  for (int32_t i = 0; i < values->GetValueCount(); ++i) {
    TQbLexemInfo* value = values->GetValue(i)->LexemByName("Value");
    FValues->Add(std::make_unique<TQbASN1Attribute>(FOId->Value(), value->GetAsBytes(), value->GetDataType()));
  }
}

// Writes the OID once, from the attribute itself. The OIDs held by the single values are not
// written.
TBytes TQbPKCS7Attribute::Encode() const {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_ATTRIBUTE_DESC)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  c.GetValueByName("Type")->SetAsOID(FOId->Value());
  TQbLexemInfo* values = c.GetValueByName("Values");
  // Creates the slots that GetValue(i) addresses in the loop, so it must come first.
  values->SetValueCount(GetValueCount());
  for (int32_t i = 0; i < GetValueCount(); ++i) {
    TQbLexemInfo* value = values->GetValue(i)->LexemByName("Value");
    value->SetDataType(GetValue(i)->DataType());
    value->SetAsBytes(GetValue(i)->Value());
  }
  return c.Build();
}

// Takes ownership and keeps the value's own OID, even if it differs from this attribute's. The two
// overloads below build the value with the current OID instead.
void TQbPKCS7Attribute::AddValue(std::unique_ptr<TQbASN1Attribute> value) {
  if (!value) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FValues->Add(std::move(value));
}

void TQbPKCS7Attribute::AddValue(const TBytes& value, TQbASN1DataType dataType) {
  FValues->Add(std::make_unique<TQbASN1Attribute>(FOId->Value(), value, dataType));
}

void TQbPKCS7Attribute::AddValue(const AnsiString& value, TQbASN1DataType dataType) {
  FValues->Add(std::make_unique<TQbASN1Attribute>(FOId->Value(), value, dataType));
}

void TQbPKCS7Attribute::SetValue(int32_t index, std::unique_ptr<TQbASN1Attribute> value) {
  QbPutItem(*FValues, index, std::move(value));
}

// Changes only the attribute's own OID. Values added earlier keep the one they were built with,
// which does not affect Encode.
void TQbPKCS7Attribute::SetOId(const TQbOId* oid) { FOId->Assign(oid); }

void TQbPKCS7Attributes::Parse(TQbLexemInfo* lexem) {
  Clear();
  // A missing lexem counts as an empty list and is no error, so optional attribute fields can be
  // passed on directly.
  if (!lexem) return;
  for (int32_t i = 0; i < lexem->GetValueCount(); ++i) {
    auto attribute = std::make_unique<TQbPKCS7Attribute>();
    // Keeps access to the object after the unique_ptr has been moved into the list.
    TQbPKCS7Attribute* added = attribute.get();
    Add(std::move(attribute));
    added->Parse(lexem->GetValue(i));
  }
}

TBytes TQbPKCS7Attributes::Encode() const {
  TQbASN1Compiler c;
  // GetASN1Description is virtual, so a derived list is encoded with its own outer template by
  // this same code.
  if (!c.Parse(GetASN1Description()) || !c.GetRoot()) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  TQbLexemInfo* root = c.GetRoot();
  root->SetValueCount(GetCount());
  // Each attribute is encoded completely on its own, and its bytes are placed into the slot as
  // they are.
  for (int32_t i = 0; i < GetCount(); ++i) root->GetValue(i)->SetAsBytes(GetAttribute(i)->Encode());
  return c.Build();
}

void TQbPKCS7Attributes::SetAttribute(int32_t index, std::unique_ptr<TQbPKCS7Attribute> attribute) {
  QbPutItem(*this, index, std::move(attribute));
}

// ---------------------------------------------------------------- TQbASNUtils

void TQbASNUtils::Parse(TQbASN1AlgorithmIdentifier* algorithm, TQbLexemInfo* lexem) {
  // Only the target is checked here. The lexem is left to the algorithm's own Parse, which raises
  // on null.
  if (!algorithm) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  algorithm->Parse(lexem);
}

void TQbASNUtils::Parse(TQbDistinguishedName* name, TQbLexemInfo* lexem) {
  if (!name) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  name->Parse(lexem);
}

void TQbASNUtils::Parse(TQbPKCS7Attributes* attributes, TQbLexemInfo* lexem) {
  // Unlike the algorithm overload, a null lexem is accepted below and gives an empty list.
  if (!attributes) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  attributes->Parse(lexem);
}

// Replaces any earlier callback; an empty function removes it, because Changing tests before
// calling. The read-only flag is not consulted, so an owner can attach its callback to a locked
// OID.
void TQbASNUtils::SetOIDBeforeChange(TQbOId* oid, TQbOId::TNotifyEvent event) {
  if (!oid) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  oid->FBeforeChange = std::move(event);
}

void TQbASNUtils::SetOIDAfterChange(TQbOId* oid, TQbOId::TNotifyEvent event) {
  if (!oid) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  oid->FAfterChange = std::move(event);
}

void TQbASNUtils::SetReadOnly(TQbOId* oid, bool value) {
  if (!oid) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  oid->SetReadOnly(value);
}

// Goes through the identifier's own SetReadOnly, so the nested OID is switched along with it.
void TQbASNUtils::SetReadOnly(TQbASN1AlgorithmIdentifier* algorithm, bool value) {
  if (!algorithm) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  algorithm->SetReadOnly(value);
}

}  // namespace ombrix
