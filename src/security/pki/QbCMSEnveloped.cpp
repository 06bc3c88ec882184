// CMS recipient infos and EnvelopedData: a random content key wrapped for
// each recipient by RSA key transport, content encrypted with AES-CBC or
// Triple-DES-CBC while it streams into the message, and the way back.
#include <algorithm>
#include <cstring>

#include "runtime/NXConvert.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbCMS.h"

namespace ombrix {

using valuetext::SameTextAscii;

using D = TQbASN1Description;

namespace {

// EncryptContentData encrypts and writes this much per round. It has to be whole cipher blocks
// (4032 of 16 bytes, 8064 of 8) so that no padding falls in the middle, and EncodeBlock must be
// able to take it without leaving a rest, or the loop there raises.
constexpr int32_t kContentBlock = 64512;  // 1344 * 48, a multiple of 8 and 16
// Read size for streamed decryption. It must stay a multiple of the cipher block, 4096 blocks of
// 16 bytes, because each chunk goes to DecodeBuffer on its own.
constexpr int32_t kDecryptBlock = 65536;
constexpr const char* kRSAEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kRSAESOAEP = "1.2.840.113549.1.1.7";


// Loads an ASN.1 description with no data, which gives the Encode methods an empty tree to fill by
// field name. A description that does not parse, or gives no root, raises here, so callers may use
// GetRoot without a check.
void CompileOrFail(TQbASN1Compiler& c, D description) {
  if (!c.Parse(description) || !c.GetRoot()) RaiseQbError(TQbErrorCode::seWrongDataFormat);
}

// Empty parameters leave the Parameters field unset instead of writing an empty value. The
// parameters go in as data that is already encoded, such as the OCTET STRING that Encrypt builds
// for the IV.
void SetAlgorithm(TQbLexemInfo* lexem, const TQbASN1AlgorithmIdentifier* algorithm) {
  lexem->LexemByName("Algorithm")->SetAsOID(algorithm->Algorithm()->Value());
  if (!algorithm->Parameters().empty()) lexem->LexemByName("Parameters")->SetEncodedData(algorithm->Parameters());
}

// The key that stands in for a content-encryption key that does not unwrap
// (RFC 3218): derived from the encrypted key under a secret of this process,
// so that one message decrypts the same way every time and through every
// form (a random key each time let one reading pass the padding check where
// another failed), while nobody outside the process can tell it from a key
// that unwrapped.
TBytes StandInKey(const TBytes& encryptedKey, TQbSymmetricAlgorithm algorithm, int32_t keySize) {
  // Drawn once, at the first call, and kept for the life of the process. A fresh value per call
  // would break the rule that the same message gives the same key each time.
  static const TBytes secret = SystemRandom()->RandomBytes(32);
  THMAC hmac(CipherFactory::HashClass(TQbHashAlgorithm::haSHA2_256), secret);
  TBytes key;
  // Each round adds one 32-byte HMAC-SHA-256 block, and the counter makes the rounds differ. A 16,
  // 24 or 32-byte key needs one round; a 40-byte key would need two.
  for (uint8_t counter = 1; static_cast<int32_t>(key.size()) < keySize; ++counter) {
    TBytes input = encryptedKey;
    input.push_back(static_cast<uint8_t>(algorithm));
    input.push_back(counter);
    TBytes block = hmac.ComputeHash(input);
    key.insert(key.end(), block.begin(), block.end());
    ct::SecureZero(block.data(), block.size());
  }
  // Wipes the surplus before it is cut off, since resize leaves the bytes in memory. For a 24-byte
  // key, the last 8 bytes of the 32-byte block are zeroed and then dropped.
  if (static_cast<int32_t>(key.size()) > keySize) {
    ct::SecureZero(key.data() + keySize, key.size() - static_cast<size_t>(keySize));
    key.resize(static_cast<size_t>(keySize));
  }
  return key;
}

// The IV that stored parameters hold: an OCTET STRING with a one-byte length.
bool ParametersIV(const TBytes& params, TBytes& iv) {
  // The size test comes first so that the unsigned size() - 2 cannot wrap. For AES, 04 10 and 16
  // bytes make 18, and 16 > 16 is false, so it passes. Bytes after the string are ignored, and the
  // length is not compared with a cipher block here: both callers do that.
  if (params.size() < 3 || params[0] != 4 || params[1] > params.size() - 2) return false;
  iv.assign(params.begin() + 2, params.begin() + 2 + params[1]);
  return true;
}

// The pad length of decrypted content: 1 to block-size bytes that all hold
// it. The check runs over the whole last block whatever the bytes are.
int32_t CheckPadding(const uint8_t* data, int32_t size, int32_t blockSize) {
  // Refuses empty content too: padded content has at least one block, so size 0 is corrupt, not an
  // empty message. The test also keeps the loop below within the data.
  if (size < blockSize || blockSize <= 0) RaiseQbError(TQbErrorCode::seIPCorruptData);
  const uint32_t pad = data[size - 1];
  // Masks gather in bad without a branch on the pad value. A pad of 0, or one above the block size
  // such as 17 for AES, sets it.
  uint32_t bad = ct::IsZeroMask(pad) | ~ct::IsZeroMask(static_cast<uint32_t>(pad > static_cast<uint32_t>(blockSize)));
  // Visits every byte of the last block, but bytes beyond the claimed pad are masked out. With
  // 8-byte blocks ending in 03 03 03, i = 1 to 3 are compared with 3, i = 4 to 8 count for
  // nothing, and the result is 3. A large pad byte cannot push the reads past one block, as i
  // stops at blockSize.
  for (int32_t i = 1; i <= blockSize; ++i) {
    const uint32_t inPad = ~ct::IsZeroMask(static_cast<uint32_t>(static_cast<uint32_t>(i) <= pad));
    bad |= inPad & ~ct::IsZeroMask(data[size - i] ^ pad);
  }
  if (bad) RaiseQbError(TQbErrorCode::seIPCorruptData);
  return static_cast<int32_t>(pad);
}

}  // namespace

// ---------------------------------------------------------------- TQbCMSRecipient

void TQbCMSRecipient::Init(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Certificate = certificate;
  IdentifierType = type;
}

// Issuer and serial number is the default way to name a recipient; it gives the key transport info
// version 0, where a subject key identifier gives 2.
void TQbCMSRecipient::Init(TQbCertificate* certificate) {
  Init(TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber, certificate);
}

// ---------------------------------------------------------------- TQbCMSRecipientInfo

QB_DEFINE_PERSISTENT_CLASS(TQbCMSRecipientInfo, TQbPersistent)

TQbCMSRecipientInfo::TQbCMSRecipientInfo() : FKeyEncryptionAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()) {}
TQbCMSRecipientInfo::~TQbCMSRecipientInfo() = default;

// A null source or one of another class gives a null cast and goes to RaiseAssignError before a
// field changes. The derived Assign methods call this first and then copy what is their own.
void TQbCMSRecipientInfo::Assign(const TQbPersistent* source) {
  const auto* s = dynamic_cast<const TQbCMSRecipientInfo*>(source);
  if (!s) RaiseAssignError(source);
  FRecipientInfoType = s->FRecipientInfoType;
  FKeyEncryptionAlgorithm->Assign(s->FKeyEncryptionAlgorithm.get());
  EncryptedKey = s->EncryptedKey;
}

// The base class has no version to report, so asking for one is an error unless a derived class
// answers.
int32_t TQbCMSRecipientInfo::GetVersion() const { RaiseQbError(TQbErrorCode::seInvalidRecipientInfo); }

// Every Parse below enters through this check. The element wraps a CHOICE, and the chosen branch
// must carry the name the class expects, so a "kari" element handed to the key transport class
// raises before a field is read.
TQbLexemInfo* TQbCMSRecipientInfo::Alternative(TQbLexemInfo* lexem, const char* name) const {
  if (!lexem) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbLexemInfo* alt = lexem->LexemByName("RecipientInfo")->GetChoiceLexem();
  if (!SameTextAscii(alt->Name(), name)) RaiseQbError(TQbErrorCode::seInvalidRecipientInfo);
  return alt;
}

// ---------------------------------------------------------------- key transport

QB_DEFINE_PERSISTENT_CLASS(TQbCMSKeyTransRecipientInfo, TQbCMSRecipientInfo)

TQbCMSKeyTransRecipientInfo::TQbCMSKeyTransRecipientInfo()
    : FRecipientIdentifier(std::make_unique<TQbCMSSubjectIdentifier>()) {
  FRecipientInfoType = TQbCMSRecipientInfoType::ritKeyTransport;
}
TQbCMSKeyTransRecipientInfo::~TQbCMSKeyTransRecipientInfo() = default;

std::unique_ptr<TQbPersistent> TQbCMSKeyTransRecipientInfo::Clone() const { return QbCloneByAssign(this); }

void TQbCMSKeyTransRecipientInfo::Assign(const TQbPersistent* source) {
  TQbCMSRecipientInfo::Assign(source);
  if (const auto* s = dynamic_cast<const TQbCMSKeyTransRecipientInfo*>(source))
    FRecipientIdentifier->Assign(s->FRecipientIdentifier.get());
}

// The version follows from how the recipient is named, so it is computed and not stored. Encode
// writes it into the recipient info, and the message's own Encode uses it to choose the version of
// the whole.
int32_t TQbCMSKeyTransRecipientInfo::GetVersion() const {
  switch (FRecipientIdentifier->IdentifierType()) {
    case TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber: return 0;
    case TQbCMSSubjectIdentifierType::sitSubjectKeyIdentifier: return 2;
    default: RaiseQbError(TQbErrorCode::seInvalidIdentifierType);
  }
}

// Leaves EncryptedKey empty, which CreateIfNotExistsRecipientInfo takes as an entry whose key
// still has to be wrapped.
void TQbCMSKeyTransRecipientInfo::Init(const TQbCMSRecipient* recipient) { Init(recipient, TBytes()); }

void TQbCMSKeyTransRecipientInfo::Init(const TQbCMSRecipient* recipient, const TBytes& encryptedKey) {
  if (!recipient) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  FRecipientIdentifier->Init(recipient->IdentifierType, recipient->Certificate);
  FKeyEncryptionAlgorithm->InitAsRSA();
  EncryptedKey = encryptedKey;
}

// The encrypted key is stored as it comes, with no length check. A wrong length shows up in
// CreateDecCipher, which treats it as a key that does not unwrap.
void TQbCMSKeyTransRecipientInfo::Parse(TQbLexemInfo* lexem) {
  TQbLexemInfo* alt = Alternative(lexem, "ktri");
  FRecipientIdentifier->Parse(alt->LexemByName("RecipientIdentifier"));
  TQbASNUtils::Parse(FKeyEncryptionAlgorithm.get(), alt->LexemByName("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->LexemByName("EncryptedKey")->GetAsBytes();
}

// The identifier encodes itself and is inserted as a finished piece; the other fields are set
// through the description. EnvelopedData's Encode inserts this result in the same way.
TBytes TQbCMSKeyTransRecipientInfo::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_KEY_TRANS_RECIPIENT_INFO_DESC);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("Version")->SetAsInteger(GetVersion());
  root->LexemByName("RecipientIdentifier")->SetEncodedData(FRecipientIdentifier->Encode());
  SetAlgorithm(root->LexemByName("KeyEncryptionAlgorithm"), FKeyEncryptionAlgorithm.get());
  root->LexemByName("EncryptedKey")->SetAsBytes(EncryptedKey);
  return c.Build();
}

// ---------------------------------------------------------------- key agreement

QB_DEFINE_PERSISTENT_CLASS(TQbCMSKeyAgreeRecipientInfo, TQbCMSRecipientInfo)

TQbCMSKeyAgreeRecipientInfo::TQbCMSKeyAgreeRecipientInfo()
    : FRecipientIdentifier(std::make_unique<TQbCMSSubjectIdentifier>()),
      FOriginator(std::make_unique<TQbCMSOriginatorIdentifierOrKey>()) {
  FRecipientInfoType = TQbCMSRecipientInfoType::ritKeyAgreement;
}
TQbCMSKeyAgreeRecipientInfo::~TQbCMSKeyAgreeRecipientInfo() = default;

std::unique_ptr<TQbPersistent> TQbCMSKeyAgreeRecipientInfo::Clone() const { return QbCloneByAssign(this); }

void TQbCMSKeyAgreeRecipientInfo::Assign(const TQbPersistent* source) {
  TQbCMSRecipientInfo::Assign(source);
  if (const auto* s = dynamic_cast<const TQbCMSKeyAgreeRecipientInfo*>(source)) {
    FRecipientIdentifier->Assign(s->FRecipientIdentifier.get());
    FOriginator->Assign(s->FOriginator.get());
    UserKeyingMaterial = s->UserKeyingMaterial;
  }
}

// Fills the one recipient identifier and one encrypted key that this class has room for.
void TQbCMSKeyAgreeRecipientInfo::Parse(TQbLexemInfo* lexem) {
  TQbLexemInfo* alt = Alternative(lexem, "kari");
  FOriginator->Parse(alt->LexemByName("Originator"));
  UserKeyingMaterial = alt->LexemByName("Ukm")->GetAsBytes();
  TQbASNUtils::Parse(FKeyEncryptionAlgorithm.get(), alt->LexemByName("KeyEncryptionAlgorithm"));
  TQbLexemInfo* keys = alt->LexemByName("RecipientEncryptedKeys");
  // The structure allows a list of keys under one originator, but the object can hold one, so a
  // longer list is refused rather than cut short. An empty list is accepted and leaves the
  // identifier and EncryptedKey as they were.
  if (keys->GetValueCount() > 1) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  if (keys->GetValueCount() == 1) {
    TQbLexemInfo* key = keys->GetValue(0);
    FRecipientIdentifier->Parse(key->LexemByName("Rid"));
    EncryptedKey = key->LexemByName("EncryptedKey")->GetAsBytes();
  }
}

TBytes TQbCMSKeyAgreeRecipientInfo::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_KEY_AGREE_RECIPIENT_INFO_DESC);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("Version")->SetAsInteger(GetVersion());
  root->LexemByName("Originator")->SetEncodedData(FOriginator->Encode());
  // The keying material is optional, so empty means absent and the field is left out.
  if (!UserKeyingMaterial.empty()) root->LexemByName("Ukm")->SetAsBytes(UserKeyingMaterial);
  SetAlgorithm(root->LexemByName("KeyEncryptionAlgorithm"), FKeyEncryptionAlgorithm.get());
  TQbLexemInfo* keys = root->LexemByName("RecipientEncryptedKeys");
  // The entry has to be created before its fields can be set. One is written even if EncryptedKey
  // is empty, in line with Parse, which takes at most one.
  keys->SetValueCount(1);
  keys->GetValue(0)->LexemByName("Rid")->SetEncodedData(FRecipientIdentifier->Encode());
  keys->GetValue(0)->LexemByName("EncryptedKey")->SetAsBytes(EncryptedKey);
  return c.Build();
}

// ---------------------------------------------------------------- KEK

QB_DEFINE_PERSISTENT_CLASS(TQbCMSKEKRecipientInfo, TQbCMSRecipientInfo)

TQbCMSKEKRecipientInfo::TQbCMSKEKRecipientInfo() { FRecipientInfoType = TQbCMSRecipientInfoType::ritKEK; }

std::unique_ptr<TQbPersistent> TQbCMSKEKRecipientInfo::Clone() const { return QbCloneByAssign(this); }

void TQbCMSKEKRecipientInfo::Assign(const TQbPersistent* source) {
  TQbCMSRecipientInfo::Assign(source);
  if (const auto* s = dynamic_cast<const TQbCMSKEKRecipientInfo*>(source)) {
    KeyIdentifier = s->KeyIdentifier;
    Date = s->Date;
  }
}

void TQbCMSKEKRecipientInfo::Parse(TQbLexemInfo* lexem) {
  TQbLexemInfo* alt = Alternative(lexem, "kekri");
  TQbLexemInfo* id = alt->LexemByName("KEKIdentifier");
  KeyIdentifier = id->LexemByName("KeyIdentifier")->GetAsBytes();
  TQbLexemInfo* date = id->LexemByName("Date");
  // The date is optional. When absent it becomes a default TDateTime, the value that Encode tests
  // for with Date.Value != 0 to leave the field out again.
  Date = date->GetIsNull() ? TDateTime() : date->GetAsDateTime();
  TQbASNUtils::Parse(FKeyEncryptionAlgorithm.get(), alt->LexemByName("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->LexemByName("EncryptedKey")->GetAsBytes();
}

TBytes TQbCMSKEKRecipientInfo::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_KEK_RECIPIENT_INFO_DESC);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("Version")->SetAsInteger(GetVersion());
  TQbLexemInfo* id = root->LexemByName("KEKIdentifier");
  id->LexemByName("KeyIdentifier")->SetAsBytes(KeyIdentifier);
  if (Date.Value != 0) id->LexemByName("Date")->SetAsDateTime(Date);
  SetAlgorithm(root->LexemByName("KeyEncryptionAlgorithm"), FKeyEncryptionAlgorithm.get());
  root->LexemByName("EncryptedKey")->SetAsBytes(EncryptedKey);
  return c.Build();
}

// ---------------------------------------------------------------- password

QB_DEFINE_PERSISTENT_CLASS(TQbCMSPasswordRecipientInfo, TQbCMSRecipientInfo)

TQbCMSPasswordRecipientInfo::TQbCMSPasswordRecipientInfo()
    : FKeyDerivationAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()) {
  FRecipientInfoType = TQbCMSRecipientInfoType::ritPassword;
}
TQbCMSPasswordRecipientInfo::~TQbCMSPasswordRecipientInfo() = default;

std::unique_ptr<TQbPersistent> TQbCMSPasswordRecipientInfo::Clone() const { return QbCloneByAssign(this); }

void TQbCMSPasswordRecipientInfo::Assign(const TQbPersistent* source) {
  TQbCMSRecipientInfo::Assign(source);
  if (const auto* s = dynamic_cast<const TQbCMSPasswordRecipientInfo*>(source))
    FKeyDerivationAlgorithm->Assign(s->FKeyDerivationAlgorithm.get());
}

// The derivation algorithm is optional. When it is absent the member keeps what it had, which in
// Decode is the state of a newly made object.
void TQbCMSPasswordRecipientInfo::Parse(TQbLexemInfo* lexem) {
  TQbLexemInfo* alt = Alternative(lexem, "pwri");
  TQbLexemInfo* derivation = alt->LexemByName("KeyDerivationAlgorithm");
  if (!derivation->GetIsNull()) TQbASNUtils::Parse(FKeyDerivationAlgorithm.get(), derivation);
  TQbASNUtils::Parse(FKeyEncryptionAlgorithm.get(), alt->LexemByName("KeyEncryptionAlgorithm"));
  EncryptedKey = alt->LexemByName("EncryptedKey")->GetAsBytes();
}

TBytes TQbCMSPasswordRecipientInfo::Encode() const {
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_PASSWORD_RECIPIENT_INFO_DESC);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("Version")->SetAsInteger(GetVersion());
  // An empty OID stands for no derivation algorithm, and the optional field is then omitted.
  if (!FKeyDerivationAlgorithm->Algorithm()->Value().empty())
    SetAlgorithm(root->LexemByName("KeyDerivationAlgorithm"), FKeyDerivationAlgorithm.get());
  SetAlgorithm(root->LexemByName("KeyEncryptionAlgorithm"), FKeyEncryptionAlgorithm.get());
  root->LexemByName("EncryptedKey")->SetAsBytes(EncryptedKey);
  return c.Build();
}

// The list takes over ownership of the info, so the caller's pointer is empty afterwards.
void TQbCMSRecipientInfos::SetRecipientInfo(int32_t index, std::unique_ptr<TQbCMSRecipientInfo> info) {
  QbPutItem(*this, index, std::move(info));
}

// ---------------------------------------------------------------- TQbCMSEnvelopedData

TQbCMSEnvelopedData::TQbCMSEnvelopedData()
    : FContentEncryptionAlgorithm(std::make_unique<TQbASN1AlgorithmIdentifier>()),
      FContentInfo(std::make_unique<TQbCMSContentInfo>()),
      FRecipientInfos(std::make_unique<TQbCMSRecipientInfos>()),
      FUnprotectedAttributes(std::make_unique<TQbCMSUnsignedAttributes>()) {
  // A new message starts with Triple-DES-CBC until an Init or Decode replaces it. The OID must be
  // set before SetReadOnly(true) locks the algorithm.
  const TQbOId tripleDES(CipherFactory::EncryptionAlgorithmToOid(TQbSymmetricAlgorithm::saTripleDES_cbc));
  FContentEncryptionAlgorithm->SetOID(&tripleDES);
  SetReadOnly(true);
}

// Zeroes the session key before its memory is released, for a message that was encrypted but not
// encoded, or whose Encode failed part way.
TQbCMSEnvelopedData::~TQbCMSEnvelopedData() {
  ClearSessionKey();
  ClearCertificateList();
}

// The algorithm and the content info are kept locked between calls. The Init and Decode methods
// open a TWritableScope before they change them, and Encrypt unlocks just the algorithm to store
// the IV.
void TQbCMSEnvelopedData::SetReadOnly(bool value) {
  TQbASNUtils::SetReadOnly(FContentEncryptionAlgorithm.get(), value);
  FContentInfo->SetReadOnly(value);
}

// An empty FSessionKey is the mark for "not encrypted yet" that Encrypt, EncryptContentData and
// Encode test, so key and IV are dropped together. The key is overwritten first because clear()
// does not erase the bytes; the IV is not secret and needs no wipe.
void TQbCMSEnvelopedData::ClearSessionKey() {
  if (!FSessionKey.empty()) ct::SecureZero(FSessionKey.data(), FSessionKey.size());
  FSessionKey.clear();
  FIV.clear();
}

// Does not touch the certificates or the unprotected attributes; Decode clears those itself.
// Callers need the algorithm unlocked.
void TQbCMSEnvelopedData::Clear() {
  ClearSessionKey();
  FContentEncryptionAlgorithm->Clear();
  FRecipientInfos->Clear();
}

// Takes the algorithm with its parameters, so an IV given there reaches Encrypt, unlike the
// overloads that set an OID alone. The arguments are checked before Clear, so a null one leaves
// the message as it was.
void TQbCMSEnvelopedData::Init(const TQbCMSContentInfo* contentInfo, const TQbASN1AlgorithmIdentifier* algorithm) {
  if (!contentInfo || !algorithm) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TWritableScope writable(*this);
  Clear();
  FContentInfo->Assign(contentInfo);
  FContentEncryptionAlgorithm->Assign(algorithm);
}

void TQbCMSEnvelopedData::Init(const TQbCMSContentInfo* contentInfo, TQbSymmetricAlgorithm algorithm) {
  if (!contentInfo) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The OID is worked out before Clear, so an error there leaves the old message in place. Whether
  // EnvelopedData can use the cipher is decided later, in GetEncryptionAlgorithm.
  const TQbOId oid(CipherFactory::EncryptionAlgorithmToOid(algorithm));
  TWritableScope writable(*this);
  Clear();
  FContentInfo->Assign(contentInfo);
  FContentEncryptionAlgorithm->SetOID(&oid);
}

void TQbCMSEnvelopedData::Init(const TBytes& content, TQbSymmetricAlgorithm algorithm) {
  const TQbOId oid(CipherFactory::EncryptionAlgorithmToOid(algorithm));
  TWritableScope writable(*this);
  Clear();
  FContentInfo->Init(content);
  FContentEncryptionAlgorithm->SetOID(&oid);
}

void TQbCMSEnvelopedData::Init(TStream* stream, TQbSymmetricAlgorithm algorithm) {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const TQbOId oid(CipherFactory::EncryptionAlgorithmToOid(algorithm));
  TWritableScope writable(*this);
  Clear();
  FContentInfo->Init(stream);
  FContentEncryptionAlgorithm->SetOID(&oid);
}

// The one gate for ciphers, passed by encryption, decryption and the size calculation. The rest of
// the class assumes what these four share: CBC mode, an IV of one block, and padding of 1 to
// block-size bytes. Another cipher needs more than a new case here.
TQbSymmetricAlgorithm TQbCMSEnvelopedData::GetEncryptionAlgorithm() const {
  const TQbSymmetricAlgorithm a = CipherFactory::OidToEncryptionAlgorithm(FContentEncryptionAlgorithm->Algorithm()->Value());
  switch (a) {
    case TQbSymmetricAlgorithm::saAES256_cbc:
    case TQbSymmetricAlgorithm::saAES192_cbc:
    case TQbSymmetricAlgorithm::saAES128_cbc:
    case TQbSymmetricAlgorithm::saTripleDES_cbc: return a;
    default: RaiseQbError(TQbErrorCode::seCipherNotSupported);
  }
}

// The first call makes the content key and the IV; later calls for more recipients find the key
// and wrap the same one again. No content is encrypted here: that happens while Encode writes the
// message.
void TQbCMSEnvelopedData::Encrypt(const TQbCMSRecipient* recipient) {
  if (FSessionKey.empty()) {
    const TQbSymmetricAlgorithm algorithm = GetEncryptionAlgorithm();
    std::shared_ptr<IQbRandom> random = SystemRandom();
    if (!random) throw EQbError("Internal Error");
    FSessionKey = random->RandomBytes(CipherFactory::GetKeySize(algorithm));
    TBytes iv;
    const int32_t blockSize = CipherFactory::GetBlockSize(algorithm);
    // An IV supplied with the algorithm is used if it is exactly one block long. Otherwise a
    // random one is made and written back to the parameters, since the receiver reads it from
    // there.
    if (ParametersIV(FContentEncryptionAlgorithm->Parameters(), iv) && static_cast<int32_t>(iv.size()) == blockSize) {
      FIV = iv;
    } else {
      FIV = random->RandomBytes(blockSize);
      // Builds the OCTET STRING that ParametersIV reads back: tag 4, one length byte, then the IV.
      // AES gives 04 10 and 16 bytes, 18 in all; Triple-DES gives 04 08 and 8 bytes, 10 in all.
      TBytes params(FIV.size() + 2);
      params[0] = 4;
      params[1] = static_cast<uint8_t>(FIV.size());
      std::copy(FIV.begin(), FIV.end(), params.begin() + 2);
      TQbASNUtils::SetReadOnly(FContentEncryptionAlgorithm.get(), false);
      FContentEncryptionAlgorithm->SetParameters(params);
      TQbASNUtils::SetReadOnly(FContentEncryptionAlgorithm.get(), true);
    }
  }
  CreateIfNotExistsRecipientInfo(recipient);
}

// Finds or adds the key transport entry for the recipient and wraps the session key for it.
// Encrypt calls it last, because the session key must exist by then.
void TQbCMSEnvelopedData::CreateIfNotExistsRecipientInfo(const TQbCMSRecipient* recipient) {
  if (!recipient || !recipient->Certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCertificate* certificate = recipient->Certificate;
  TQbKey* key = certificate->GetKey();
  // Tested before the recipient list is touched, so a certificate with no key, or with a 512-bit
  // RSA key, adds no entry.
  if (!key || (key->GetAlgorithm() != TQbAsymmetricAlgorithm::aaEC && key->GetBitCount() < 1024))
    RaiseQbError(TQbErrorCode::seSmallCertificateKeyLength);
  TQbCMSKeyTransRecipientInfo* info = nullptr;
  for (int32_t i = 0; i < FRecipientInfos->GetCount() && !info; ++i) {
    auto* k = dynamic_cast<TQbCMSKeyTransRecipientInfo*>(FRecipientInfos->GetRecipientInfo(i));
    // Both the identifier type and the certificate must match, so one certificate named once by
    // issuer and serial number and once by key identifier gets two entries. An entry with no
    // encrypted key yet is taken up and filled.
    if (k && k->RecipientIdentifier()->IdentifierType() == recipient->IdentifierType &&
        k->RecipientIdentifier()->CheckCertificateMatching(certificate)) {
      if (!k->EncryptedKey.empty()) return;
      info = k;
    }
  }
  if (!info) {
    auto created = std::make_unique<TQbCMSKeyTransRecipientInfo>();
    created->Init(recipient);
    // The plain pointer stays good after the move, as only ownership passes to the list. If the
    // wrapping below throws, the entry remains with an empty key, and a later call for the same
    // recipient finds and fills it.
    info = created.get();
    FRecipientInfos->Add(std::move(created));
  }
  if (FSessionKey.empty()) RaiseQbError(TQbErrorCode::seInternalError);
  info->EncryptedKey = certificate->Encrypt(FSessionKey);
}

// Looks at key transport entries alone and returns the first that matches, whichever identifier
// type it uses. It raises when there is none, so callers do not have to test for null.
TQbCMSRecipientInfo* TQbCMSEnvelopedData::FindRecipientInfo(TQbCertificate* certificate) const {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  for (int32_t i = 0; i < FRecipientInfos->GetCount(); ++i) {
    auto* k = dynamic_cast<TQbCMSKeyTransRecipientInfo*>(FRecipientInfos->GetRecipientInfo(i));
    if (k && k->RecipientIdentifier()->CheckCertificateMatching(certificate)) return k;
  }
  RaiseQbError(TQbErrorCode::seRecipientInfoNotFound);
}

int64_t TQbCMSEnvelopedData::CalcEncryptedSize() const {
  const int64_t blockSize = CipherFactory::GetBlockSize(GetEncryptionAlgorithm());
  const TQbStreamInfo& slice = FContentInfo->ContentStream();
  const int64_t size = slice.Stream ? slice.Size : static_cast<int64_t>(FContentInfo->Content().size());
  // Adds the padding before any of it exists: with AES, 100 bytes give 16 * (6 + 1) = 112, 96 give
  // 112 as well because a full block of padding is added, and 0 gives 16. Encode announces this
  // length ahead of the ciphertext, so it must agree to the byte with what EncryptContentData
  // produces.
  return blockSize * (size / blockSize + 1);
}

// Writes the ciphertext into the middle of the message. The count bytes at offset in data are
// message bytes that come just before it and are not written yet; they go out unencrypted in
// front. Whatever EncodeBlock could not write at the end comes back in tail, for the caller to put
// before the rest of the message.
void TQbCMSEnvelopedData::EncryptContentData(TStream* output, const TBytes& data, int32_t offset, int32_t count,
                                             TBytes& tail) {
  // The limit of 48 matches the spare room in the stream buffer below. Offset and count are
  // widened before they are added, so the sum cannot overflow an int32_t.
  if (!output || count > 48 || count < 0 || offset < 0 ||
      static_cast<size_t>(offset) + static_cast<size_t>(count) > data.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FSessionKey.empty()) RaiseQbError(TQbErrorCode::seInternalError);
  const TQbSymmetricAlgorithm algorithm = GetEncryptionAlgorithm();
  std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipher(algorithm, FSessionKey, FIV);
  const int32_t blockSize = cipher->BlockSize();
  const TQbStreamInfo& slice = FContentInfo->ContentStream();
  TBytes buffer;
  int32_t total;
  // contentEnd counts the carried bytes and contentSize does not, because the padding depends on
  // the content alone. With 5 carried bytes and 20 of content under AES, p = 16 - 4 = 12, written
  // at 25 to 36. Content that ends on a block boundary gets a whole block.
  auto pad = [&](int32_t contentEnd, int32_t contentSize) {
    const int32_t p = blockSize - contentSize % blockSize;
    if (static_cast<size_t>(contentEnd + p) > buffer.size()) RaiseQbError(TQbErrorCode::seInternalError);
    std::memset(buffer.data() + contentEnd, p, static_cast<size_t>(p));
    return p;
  };
  if (slice.Stream) {
    // Room for the carried bytes and one full round. The last round fits too: it reads at most
    // 64511 bytes, and padding brings that to no more than 64512.
    buffer.resize(kContentBlock + 48);
    if (count > 0) std::memcpy(buffer.data(), data.data() + offset, static_cast<size_t>(count));
    slice.Stream->SetPosition(slice.Position);
    int64_t remaining = slice.Size;
    int32_t rest = 0;
    while (remaining >= kContentBlock) {
      // The content is placed behind the carried bytes and encrypted where it lies. The same
      // cipher object runs through all rounds, as the CBC chain has to continue from one to the
      // next.
      uint8_t* p = buffer.data() + count;
      slice.Stream->ReadBuffer(p, kContentBlock);
      cipher->EncodeBuffer(p, p, kContentBlock);
      // Writes from the start of the buffer, so the carried bytes go first and the last count
      // bytes of ciphertext stay behind. With count 10, that is 10 carried and 64502 encrypted
      // bytes.
      EncodeBlock(buffer, 0, kContentBlock, output, false, rest);
      if (rest != 0) RaiseQbError(TQbErrorCode::seInternalError);
      // The unwritten ciphertext becomes the carry for the next round, so count stays the same
      // throughout. This works only if EncodeBlock left no rest, hence the check before it.
      std::memmove(buffer.data(), buffer.data() + kContentBlock, static_cast<size_t>(count));
      remaining -= kContentBlock;
    }
    const int32_t n = static_cast<int32_t>(remaining);
    uint8_t* p = buffer.data() + count;
    if (n > 0) slice.Stream->ReadBuffer(p, n);
    // The remainder alone is enough to find the padding, as the rounds before were whole blocks.
    // Content of 64600 bytes leaves 88, which gets 8 bytes of padding under AES; the total of
    // 64608 is what CalcEncryptedSize announced. This step runs even when nothing remains, to add
    // the full block of padding.
    const int32_t padding = pad(count + n, n);
    cipher->EncodeBuffer(p, p, n + padding);
    total = count + n + padding;
  } else {
    const TBytes& content = FContentInfo->Content();
    const int32_t n = static_cast<int32_t>(content.size());
    buffer.resize(static_cast<size_t>(count) + content.size() + static_cast<size_t>(blockSize));
    if (count > 0) std::memcpy(buffer.data(), data.data() + offset, static_cast<size_t>(count));
    if (n > 0) std::memcpy(buffer.data() + count, content.data(), content.size());
    const int32_t padding = pad(count + n, n);
    cipher->EncodeBuffer(buffer.data() + count, buffer.data() + count, n + padding);
    total = count + n + padding;
  }
  int32_t rest = 0;
  EncodeBlock(buffer, 0, total, output, false, rest);
  // rest counts the bytes at the end that were not written. With total 50 and rest 2, tail
  // receives bytes 48 and 49.
  tail.assign(buffer.begin() + (total - rest), buffer.begin() + total);
}

// Common start of both Decrypt forms: picks the recipient entry, unwraps the content key and
// returns a cipher ready to decode. Problems with the certificate or the key algorithm raise
// before the unwrap is tried; a failed unwrap itself does not raise.
std::unique_ptr<TSymmetricAlgorithm> TQbCMSEnvelopedData::CreateDecCipher(TQbCertificate* certificate) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCMSRecipientInfo* info = FindRecipientInfo(certificate);
  const TQbSymmetricAlgorithm algorithm = GetEncryptionAlgorithm();
  const int32_t keySize = CipherFactory::GetKeySize(algorithm);
  const int32_t blockSize = CipherFactory::GetBlockSize(algorithm);

  // Key transport is RSA with PKCS#1 v1.5 or OAEP padding; any other
  // algorithm is refused rather than tried as one of them.
  const AnsiString& keyAlgorithm = info->KeyEncryptionAlgorithm()->Algorithm()->Value();
  TQbPaddingMode padding;
  TQbOAEPParams oaep;
  if (keyAlgorithm == kRSAEncryption) {
    padding = TQbPaddingMode::pmPKCS2;
  } else if (keyAlgorithm == kRSAESOAEP) {
    padding = TQbPaddingMode::pmOAEP;
    const TBytes& params = info->KeyEncryptionAlgorithm()->Parameters();
    // Absent parameters or an ASN.1 NULL keep the defaults of TQbOAEPParams. Decoding happens
    // here, outside the try block below, so malformed parameters raise as such and are not taken
    // for a failed unwrap.
    if (!params.empty() && !(params.size() == 2 && params[0] == 5)) oaep.Decode(params);
  } else {
    RaiseQbErrorFmt(TQbErrorCode::seUnknownAlgorithm, {keyAlgorithm.c_str()});
  }
  certificate->CheckAvailable();
  TQbKey* key = certificate->GetKey();
  if (!key || key->GetAlgorithm() != TQbAsymmetricAlgorithm::aaRSA)
    RaiseQbError(TQbErrorCode::seInvalidPublicKeyAlgorithm);
  key->CheckReady();
  if (!key->GetIsPrivate()) RaiseQbError(TQbErrorCode::seCannotDecryptData);

  // A key that does not unwrap, or unwraps to the wrong length, is replaced
  // (RFC 3218), so that the failure shows only as content that does not
  // decrypt, never as a separate answer.
  TBytes sessionKey;
  bool unwrapped = false;
  try {
    if (padding == TQbPaddingMode::pmOAEP) {
      // The OAEP parameters belong to the certificate's key, which outlives this call. They are
      // swapped for those of the message and put back on both the normal and the throwing path;
      // otherwise later users of the key would get this message's settings.
      TQbOAEPParams saved;
      saved.Assign(key->GetOAEPParams());
      key->SetOAEPParams(&oaep);
      try {
        sessionKey = key->Decrypt(info->EncryptedKey, padding);
      } catch (...) {
        key->SetOAEPParams(&saved);
        throw;
      }
      key->SetOAEPParams(&saved);
    } else {
      sessionKey = key->Decrypt(info->EncryptedKey, padding);
    }
    // A key of the wrong length counts as a failure too: 16 bytes do not serve for AES-256, which
    // needs 32.
    unwrapped = static_cast<int32_t>(sessionKey.size()) == keySize;
  } catch (const EQbError&) {
    unwrapped = false;
  }
  if (!unwrapped) {
    if (!sessionKey.empty()) ct::SecureZero(sessionKey.data(), sessionKey.size());
    sessionKey = StandInKey(info->EncryptedKey, algorithm, keySize);
  }
  TBytes iv;
  // Parameters that do not hold an IV are read as a zero IV of one block, while an IV of the wrong
  // length raises: 04 08 and 8 bytes fail for AES. The outcome depends on the parameters and not
  // on whether the key unwrapped.
  if (!ParametersIV(FContentEncryptionAlgorithm->Parameters(), iv)) iv.assign(static_cast<size_t>(blockSize), 0);
  if (static_cast<int32_t>(iv.size()) != blockSize) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  std::unique_ptr<TSymmetricAlgorithm> cipher = CipherFactory::CreateCipher(algorithm, sessionKey, iv);
  // Comes after CreateCipher, which needs the key; the local copy is not used again.
  ct::SecureZero(sessionKey.data(), sessionKey.size());
  return cipher;
}

TBytes TQbCMSEnvelopedData::Decrypt(TQbCertificate* certificate) {
  std::unique_ptr<TSymmetricAlgorithm> cipher = CreateDecCipher(certificate);
  TBytes result = FContentInfo->GetContentData();
  const int32_t size = static_cast<int32_t>(result.size());
  // An empty content passes this test, as 0 is a multiple of the block, and is then refused by
  // CheckPadding.
  if (size % cipher->BlockSize() != 0) RaiseQbError(TQbErrorCode::seIPCorruptData);
  cipher->DecodeBuffer(result.data(), result.data(), size);
  const int32_t pad = CheckPadding(result.data(), size, cipher->BlockSize());
  // Takes the padding off: 112 decrypted bytes that end in twelve bytes of 0C leave 100.
  result.resize(static_cast<size_t>(size - pad));
  return result;
}

void TQbCMSEnvelopedData::Decrypt(TQbCertificate* certificate, TStream* output) {
  if (!output) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  std::unique_ptr<TSymmetricAlgorithm> cipher = CreateDecCipher(certificate);
  const int32_t blockSize = cipher->BlockSize();
  const TQbStreamInfo& slice = FContentInfo->ContentStream();
  if (!slice.Stream) {
    // Content held in memory goes through the other form, which makes its own cipher; the one
    // above has served for its block size alone. The output is then cut at the end of the
    // plaintext, as in the streamed case.
    TBytes plain = Decrypt(certificate);
    if (!plain.empty()) output->WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    output->SetSize(output->GetPosition());
    return;
  }
  if (slice.Size % blockSize != 0) RaiseQbError(TQbErrorCode::seIPCorruptData);
  // Separate read and write positions let a message decrypt within its own
  // stream: the plaintext never overtakes the ciphertext still to be read.
  TStream* input = slice.Stream;
  int64_t readPos = slice.Position;
  // Writing starts wherever the output stands. To decrypt within the message's own stream, that
  // must be no later than the start of the ciphertext, or writes would hit bytes not yet read.
  int64_t writePos = output->GetPosition();
  int64_t remaining = slice.Size;
  TBytes buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(remaining, 1), kDecryptBlock)));
  // With no ciphertext the loop would not run and the call would pass for an empty message.
  // CheckPadding raises for size 0 and prevents that.
  if (remaining == 0) CheckPadding(buffer.data(), 0, blockSize);
  while (remaining > 0) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(remaining, kDecryptBlock));
    input->SetPosition(readPos);
    input->ReadBuffer(buffer.data(), n);
    readPos += n;
    remaining -= n;
    cipher->DecodeBuffer(buffer.data(), buffer.data(), n);
    int32_t keep = n;
    // Padding sits in the last chunk alone, and that chunk has at least one block: 65552 bytes
    // come as 65536 and 16. Earlier chunks are already written if this raises, so the output is to
    // be used only when the call returns.
    if (remaining == 0) keep -= CheckPadding(buffer.data(), n, blockSize);
    output->SetPosition(writePos);
    if (keep > 0) output->WriteBuffer(buffer.data(), keep);
    writePos += keep;
  }
  output->SetPosition(writePos);
  // Cuts the output after the plaintext. When a message is decrypted in place this removes the
  // leftover ciphertext and whatever else followed in the stream.
  output->SetSize(writePos);
}

void TQbCMSEnvelopedData::Decode(const TBytes& data) {
  if (data.empty()) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_ENVELOPED_DATA_DESC, data)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  Decode(c, false);
}

void TQbCMSEnvelopedData::Decode(TStream* stream) {
  TQbASN1Compiler c;
  TQbStreamInfo slice;
  // There are two outcomes: on false, the place of the content is taken from the parsed tree; on
  // true, ParseFromStream has put it in slice. In both cases Decrypt reads the ciphertext from the
  // stream later, so the stream has to live until then.
  if (!ParseFromStream(c, stream, D::asn1_ENVELOPED_DATA_DESC, false, slice)) {
    Decode(c, true);
    return;
  }
  // The content stays in the stream: only the message around it was parsed.
  Decode(c, false);
  // Must follow Decode, which clears the content info and would wipe the slice. Emptying FContent
  // leaves the stream as the one source of the content.
  FContentInfo->FContent.clear();
  FContentInfo->FContentStream = slice;
}

// Rebuilds the whole object from a parsed tree. The old state goes first, so after an error part
// way the message is incomplete and not the former one. The session key is empty afterwards, so
// Encode refuses until Encrypt has been called.
void TQbCMSEnvelopedData::Decode(TQbASN1Compiler& compiler, bool keepStreamSlice) {
  TWritableScope writable(*this);
  ClearSessionKey();
  ClearCertificateList();
  FContentEncryptionAlgorithm->Clear();
  FContentInfo->Clear();
  FRecipientInfos->Clear();
  FUnprotectedAttributes->Clear();
  TQbLexemInfo* root = compiler.GetRoot();
  if (!root) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  if (root->LexemByName("ContentType")->GetAsOID() != CMS_OID_ENVELOPED_DATA)
    RaiseQbError(TQbErrorCode::seNotEnvelopedData);
  TQbLexemInfo* content = root->LexemByName("Content");
  TQbLexemInfo* originator = content->LexemByName("OriginatorInfo");
  // The originator info is optional; its certificates are added to the list that was cleared
  // above.
  if (!originator->GetIsNull()) {
    TQbLexemInfo* certificates = originator->LexemByName("Certificates");
    for (int32_t i = 0; i < certificates->GetValueCount(); ++i)
      AddDecodedCertificate(certificates->GetValue(i)->LexemByName("CertificateDesc"));
  }
  TQbLexemInfo* infos = content->LexemByName("RecipientInfos");
  for (int32_t i = 0; i < infos->GetValueCount(); ++i) {
    TQbLexemInfo* element = infos->GetValue(i);
    // The name of the chosen branch decides the class. An unknown name refuses the whole message,
    // even if another entry would match the reader's certificate.
    const AnsiString& kind = element->LexemByName("RecipientInfo")->GetChoiceLexem()->Name();
    std::unique_ptr<TQbCMSRecipientInfo> info;
    if (SameTextAscii(kind, "ktri"))
      info = std::make_unique<TQbCMSKeyTransRecipientInfo>();
    else if (SameTextAscii(kind, "kari"))
      info = std::make_unique<TQbCMSKeyAgreeRecipientInfo>();
    else if (SameTextAscii(kind, "kekri"))
      info = std::make_unique<TQbCMSKEKRecipientInfo>();
    else if (SameTextAscii(kind, "pwri"))
      info = std::make_unique<TQbCMSPasswordRecipientInfo>();
    else
      RaiseQbError(TQbErrorCode::seInvalidRecipientInfo);
    // Kept because the move into the list empties info. The object stays at the same address, so
    // it can be parsed after it has been added.
    TQbCMSRecipientInfo* added = info.get();
    FRecipientInfos->Add(std::move(info));
    added->Parse(element);
  }
  TQbLexemInfo* encrypted = content->LexemByName("EncryptedContentInfo");
  TQbASNUtils::Parse(FContentEncryptionAlgorithm.get(), encrypted->LexemByName("ContentEncryptionAlgorithm"));
  FContentInfo->FContentType->SetValue(encrypted->LexemByName("ContentType")->GetAsOID());
  TQbLexemInfo* ciphertext = encrypted->LexemByName("EncryptedContent");
  if (!ciphertext->GetIsNull()) {
    // Either the position of the ciphertext in the source stream is kept, or its bytes are copied.
    // When the content is absent, both stay empty from the Clear above.
    if (keepStreamSlice)
      FContentInfo->FContentStream.Assign(ciphertext->GetAsStreamInfo());
    else
      FContentInfo->FContent = ciphertext->GetAsBytes();
  }
  TQbLexemInfo* attributes = content->LexemByName("UnprotectedAttributes");
  if (!attributes->GetIsNull()) TQbASNUtils::Parse(FUnprotectedAttributes.get(), attributes);
}

TBytes TQbCMSEnvelopedData::Encode() {
  TBytesStream stream;
  Encode(&stream);
  return stream.Bytes();
}

// Writes the message in one pass, with the content encrypted on the way out. Encrypt must have
// been called first to supply key, IV and recipient entries.
void TQbCMSEnvelopedData::Encode(TStream* stream) {
  if (!stream) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FSessionKey.empty()) RaiseQbError(TQbErrorCode::seDataNotEncrypted);
  TQbASN1Compiler c;
  CompileOrFail(c, D::asn1_ENVELOPED_DATA_DESC);
  TQbLexemInfo* root = c.GetRoot();
  root->LexemByName("ContentType")->SetAsOID(CMS_OID_ENVELOPED_DATA);
  TQbLexemInfo* content = root->LexemByName("Content");
  int32_t version = 0;
  if (FCertificates->GetCount() > 0) {
    TQbLexemInfo* certificates = content->LexemByName("OriginatorInfo")->LexemByName("Certificates");
    certificates->SetValueCount(FCertificates->GetCount());
    for (int32_t i = 0; i < FCertificates->GetCount(); ++i)
      certificates->GetValue(i)->SetEncodedData(FCertificates->GetCertificate(i)->GetRawData());
  }
  TQbLexemInfo* infos = content->LexemByName("RecipientInfos");
  infos->SetValueCount(FRecipientInfos->GetCount());
  for (int32_t i = 0; i < FRecipientInfos->GetCount(); ++i) {
    TQbCMSRecipientInfo* info = FRecipientInfos->GetRecipientInfo(i);
    const TQbCMSRecipientInfoType type = info->RecipientInfoType();
    // A password or unknown entry sets version 3 wherever it stands. The second branch acts only
    // while the version is 0, so a key identifier recipient after a password entry does not lower
    // 3 to 2, and one before it gives 2 and then 3.
    if (type == TQbCMSRecipientInfoType::ritPassword || type == TQbCMSRecipientInfoType::ritUnknown)
      version = 3;
    else if (version == 0 && info->GetVersion() != 0)
      version = 2;
    infos->GetValue(i)->SetEncodedData(info->Encode());
  }
  TQbLexemInfo* encrypted = content->LexemByName("EncryptedContentInfo");
  encrypted->LexemByName("ContentType")->SetAsOID(FContentInfo->ContentType()->Value());
  TQbLexemInfo* ciphertext = encrypted->LexemByName("EncryptedContent");
  // Sets just the length of the ciphertext, so the lengths of the structures around it come out
  // right although the content is not encrypted yet.
  ciphertext->SetPredefinedSize(CalcEncryptedSize());
  SetAlgorithm(encrypted->LexemByName("ContentEncryptionAlgorithm"), FContentEncryptionAlgorithm.get());
  if (FUnprotectedAttributes->GetCount() > 0)
    content->LexemByName("UnprotectedAttributes")->SetEncodedData(FUnprotectedAttributes->Encode());
  // Certificates or attributes raise a version that is still 0; a 2 or 3 from the recipients
  // stands. The version can be set this late because nothing is built until Build below.
  if (version == 0 && (FCertificates->GetCount() > 0 || FUnprotectedAttributes->GetCount() > 0)) version = 2;
  content->LexemByName("Version")->SetAsInteger(version);

  TBytes built = c.Build();
  WriteHeader(stream);
  // Passes the built message, the offset where the ciphertext belongs and a callback that produces
  // it. The lambda captures nothing and gets the object back through its first argument; the tail
  // it returns holds the bytes still to be written.
  WriteAround(
      stream, built, ciphertext->GetOffset(),
      [](void* self, TStream* output, const TBytes& rest, int32_t offset, int32_t count) {
        TBytes tail;
        static_cast<TQbCMSEnvelopedData*>(self)->EncryptContentData(output, rest, offset, count, tail);
        return tail;
      },
      this);
  WriteFooter(stream);
  // The content key serves for one encoding: a second Encode raises seDataNotEncrypted until
  // Encrypt is called again. If writing throws, this line is not reached, and the key stays until
  // the next clear or the destructor.
  ClearSessionKey();
}

}  // namespace ombrix
