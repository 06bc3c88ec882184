// The Cryptographic Message Syntax (RFC 5652): signer and recipient
// identifiers, the attribute sets of a signer, content infos, signer infos
// and signatures, the transfer encodings shared by all messages (DER, PEM,
// S/MIME Base64 lines), SignedData (QbCMSSignedData.cpp), the recipient infos
// and EnvelopedData (QbCMSEnveloped.cpp). Content may stay in a stream and
// pass through signing, enveloping and decryption in fixed-size blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/QbCertificateExts.h"
#include "security/pki/QbCertificateExtsNames.h"

namespace ombrix {

class TQbASN1Compiler;

// ---------------------------------------------------------------- identifiers

enum class TQbCMSSubjectIdentifierType : uint8_t { sitIssuerAndSerialNumber, sitSubjectKeyIdentifier, sitKeyIdentifier };

// A certificate named by issuer and serial number or by subject key identifier.
class TQbCMSSubjectIdentifier {
public:
  TQbCMSSubjectIdentifier();
  ~TQbCMSSubjectIdentifier();
  // Copying is off because FIssuer is uniquely owned; Assign is the way to take over another
  // identifier's contents.
  TQbCMSSubjectIdentifier(const TQbCMSSubjectIdentifier&) = delete;
  TQbCMSSubjectIdentifier& operator=(const TQbCMSSubjectIdentifier&) = delete;

  // Setting the flag only records it. SetDate, for one, writes FDate without looking at it, so a
  // change that has to respect the flag goes through CheckReadOnly first.
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool ReadOnly() const { return FReadOnly; }
  void CheckReadOnly() const;
  void Init(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate);
  void Init(TQbCertificate* certificate);
  void Assign(const TQbCMSSubjectIdentifier* other);
  bool CheckCertificateMatching(TQbCertificate* certificate) const;
  // The identifier's CHOICE node ("Sid", "RecipientIdentifier", "Rid").
  void Parse(TQbLexemInfo* lexem);
  TBytes Encode() const;

  TQbCMSSubjectIdentifierType IdentifierType() const { return FType; }
  // The name stays owned by this object, so the pointer must not be deleted and is dead once the
  // identifier is destroyed or FIssuer is replaced.
  TQbDistinguishedName* Issuer() const { return FIssuer.get(); }
  const AnsiString& SerialNumber() const { return FSerialNumber; }
  const AnsiString& SubjectKeyIdentifier() const { return FSubjectKeyIdentifier; }
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime value) { FDate = value; }

private:
  // Both classes keep issuer, serial number and subject key identifier in fields of the same
  // types; friendship lets the originator reach this class's private ones directly.
  friend class TQbCMSOriginatorIdentifierOrKey;
  // Tells which of the fields below name the certificate. Read it before using the accessors,
  // which return their field whatever the type is.
  TQbCMSSubjectIdentifierType FType = TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber;
  std::unique_ptr<TQbDistinguishedName> FIssuer;
  AnsiString FSerialNumber;
  AnsiString FSubjectKeyIdentifier;
  TDateTime FDate;
  bool FReadOnly = false;
};

// The first two values line up with TQbCMSSubjectIdentifierType, but value 2 is sitKeyIdentifier
// there and oitPublicKeyInfo here, so a numeric cast between the two enums gives a wrong meaning.
enum class TQbCMSOriginatorIdentifierOrKeyType : uint8_t { oitIssuerAndSerialNumber, oitSubjectKeyIdentifier, oitPublicKeyInfo };

// The originator of a key-agreement recipient info.
class TQbCMSOriginatorIdentifierOrKey {
public:
  TQbCMSOriginatorIdentifierOrKey();
  ~TQbCMSOriginatorIdentifierOrKey();
  TQbCMSOriginatorIdentifierOrKey(const TQbCMSOriginatorIdentifierOrKey&) = delete;
  TQbCMSOriginatorIdentifierOrKey& operator=(const TQbCMSOriginatorIdentifierOrKey&) = delete;

  void Init(TQbCMSOriginatorIdentifierOrKeyType type, TQbCertificate* certificate);
  void Init(TQbCertificate* certificate);
  void Assign(const TQbCMSOriginatorIdentifierOrKey* other);
  void Parse(TQbLexemInfo* lexem);
  TBytes Encode() const;

  TQbCMSOriginatorIdentifierOrKeyType IdentifierType() const { return FType; }
  TQbDistinguishedName* Issuer() const { return FIssuer.get(); }
  const AnsiString& SerialNumber() const { return FSerialNumber; }
  const AnsiString& SubjectKeyIdentifier() const { return FSubjectKeyIdentifier; }
  TQbASN1AlgorithmIdentifier* Algorithm() const { return FAlgorithm.get(); }
  const TBytes& PublicKey() const { return FPublicKey; }

private:
  TQbCMSOriginatorIdentifierOrKeyType FType = TQbCMSOriginatorIdentifierOrKeyType::oitIssuerAndSerialNumber;
  std::unique_ptr<TQbDistinguishedName> FIssuer;
  AnsiString FSerialNumber;
  AnsiString FSubjectKeyIdentifier;
  // FAlgorithm and FPublicKey belong to oitPublicKeyInfo, where the originator is given by a bare
  // public key in place of a reference to a certificate.
  std::unique_ptr<TQbASN1AlgorithmIdentifier> FAlgorithm;
  TBytes FPublicKey;
};

// ---------------------------------------------------------------- attribute sets

class TQbCMSSignedAttributes : public TQbPKCS7Attributes {
public:
  // This template id is the sole difference from TQbCMSUnsignedAttributes. The inherited code asks
  // for it through the virtual call, so the tagging of the set depends on the object's real class.
  TQbASN1Description GetASN1Description() const override { return TQbASN1Description::asn1_SIGNED_ATTRS_DESC; }
};

// Holds attributes that the signature does not cover, so they can be added after signing.
// TQbCMSEnvelopedData uses the same class for its unprotected attributes.
class TQbCMSUnsignedAttributes : public TQbPKCS7Attributes {
public:
  TQbASN1Description GetASN1Description() const override { return TQbASN1Description::asn1_UNSIGNED_ATTRS_DESC; }
};

// The S/MIME capabilities of one signed attribute: OID, parameter type and bytes.
class TQbCMSSMIMEAttributes : public TQbASN1Attributes {
public:
  TQbCMSSMIMEAttributes() = default;
  // Decodes during construction, so if Decode throws, no half-filled object is left behind.
  explicit TQbCMSSMIMEAttributes(const TBytes& data) { Decode(data); }
  void Decode(const TBytes& data);
  TBytes Encode() const;
};

// ---------------------------------------------------------------- content info

constexpr const char* CMS_OID_DATA = "1.2.840.113549.1.7.1";
constexpr const char* CMS_OID_SIGNED_DATA = "1.2.840.113549.1.7.2";
constexpr const char* CMS_OID_ENVELOPED_DATA = "1.2.840.113549.1.7.3";

// The content of a message: a content type with bytes or a stream slice.
class TQbCMSContentInfo {
public:
  TQbCMSContentInfo();
  ~TQbCMSContentInfo();
  TQbCMSContentInfo(const TQbCMSContentInfo&) = delete;
  TQbCMSContentInfo& operator=(const TQbCMSContentInfo&) = delete;

  void SetReadOnly(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void CheckReadOnly() const;
  void Clear();
  void Init(const TQbOId* contentType, const TBytes& content);
  // The stream comes in as a plain pointer and is read later, for instance by GetContentData, so
  // it has to stay open and alive as long as this content info is used.
  void Init(const TQbOId* contentType, TStream* stream);
  void Init(const TBytes& content);
  void Init(TStream* stream);
  void Assign(const TQbCMSContentInfo* other);
  // The bytes, or the slice read from its stream.
  TBytes GetContentData() const;
  // Content() returns FContent without regard to a slice. Where this is true, fetch the bytes with
  // GetContentData, or work through ContentStream block by block.
  bool HasStream() const { return FContentStream.Stream != nullptr; }

  TQbOId* ContentType() const { return FContentType.get(); }
  const TBytes& Content() const { return FContent; }
  const TQbStreamInfo& ContentStream() const { return FContentStream; }

private:
  // The two message classes can write the fields below directly, past CheckReadOnly, so a change
  // to how these fields fit together must also be carried into both of them.
  friend class TQbCMSSignedData;
  friend class TQbCMSEnvelopedData;
  std::unique_ptr<TQbOId> FContentType;
  TBytes FContent;
  TQbStreamInfo FContentStream;
  bool FReadOnly = false;
};

// ---------------------------------------------------------------- signer infos

enum class TQbCMSIncludedAttribute : uint8_t { ciaContentType, ciaMessageDigest, ciaSigningTime, ciaSMIMEAttribute };

// A set of flags in one byte, where the ordinal of each enum value is its bit number. Reordering
// the enum changes what stored bits mean.
struct TQbCMSIncludedAttributes {
  uint8_t Bits = 0;
  // With Bits = 6, ciaMessageDigest (1) gives 6 >> 1 = 3, whose low bit is 1, so it is present;
  // ciaContentType (0) gives 6 & 1 = 0, so it is absent.
  bool Contains(TQbCMSIncludedAttribute a) const { return (Bits >> static_cast<int>(a)) & 1; }
  // Starting from 0, including ciaMessageDigest gives 2 and then ciaSigningTime gives 6. The byte
  // has room for ordinals 0 to 7; ordinal 8 would yield 256 and vanish in the cast.
  void Include(TQbCMSIncludedAttribute a) { Bits = static_cast<uint8_t>(Bits | (1u << static_cast<int>(a))); }
  // Clears one bit and keeps the rest: 6 without ciaMessageDigest is 6 & ~2 = 4. Excluding an
  // attribute that is not in the set changes nothing.
  void Exclude(TQbCMSIncludedAttribute a) { Bits = static_cast<uint8_t>(Bits & ~(1u << static_cast<int>(a))); }
  bool operator==(const TQbCMSIncludedAttributes&) const = default;
};

// These four identifiers pair with the values of TQbCMSIncludedAttribute in the same order. The
// last arc jumps from 5 to 15, so an OID cannot be computed from the ordinal.
constexpr const char* CMS_OID_CONTENT_TYPE = "1.2.840.113549.1.9.3";
constexpr const char* CMS_OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4";
constexpr const char* CMS_OID_SIGNING_TIME = "1.2.840.113549.1.9.5";
constexpr const char* CMS_OID_SMIME_CAPABILITIES = "1.2.840.113549.1.9.15";

// The description of a signer: algorithms, identifier and attributes, without content or signature
// value. TQbCMSSignedData::ComputeSignature takes one as const input, while the derived
// TQbCMSSignature carries the results.
class TQbCMSSignerInfo : public TQbPersistent {
public:
  TQbCMSSignerInfo();
  TQbCMSSignerInfo(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate);
  explicit TQbCMSSignerInfo(TQbCertificate* certificate);
  ~TQbCMSSignerInfo() override;

  static const TQbPersistentClass* StaticClass();
  // Reports the class of the actual object through a base pointer. A further subclass needs its
  // own StaticClass, ClassType and Clone, or its instances pass for this class.
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  // The caller owns the copy. Being virtual, it lets code that holds just a TQbPersistent pointer
  // copy the object with its real type.
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  virtual void SetReadOnly(bool value);
  bool ReadOnly() const { return FReadOnly; }
  void CheckReadOnly() const;
  int32_t GetVersion() const;

  TBytes CalcHash(const TBytes& data) const;
  // The count is 64-bit, so slices larger than 2 GB can be hashed without loading them. Though the
  // method is const, reading moves the position of the caller's stream.
  TBytes CalcHash(TStream* stream, int64_t count) const;
  // There is no result to test: a digest that does not match can reach the caller only as an
  // exception, so a normal return means the check passed.
  void CheckHash(const TBytes& data) const;
  void CheckHash(TStream* stream, int64_t count) const;

  TQbCertificate* Certificate() const { return FCertificate; }
  void SetCertificate(TQbCertificate* certificate);
  TQbCertificateList* CertificateList() const { return FCertificateList; }
  // Stores the pointer alone and does not free the previous list. The list remains the caller's
  // and must outlive its use here.
  void SetCertificateList(TQbCertificateList* list) { FCertificateList = list; }
  void SetDigestAlgorithmIdentifier(const TQbASN1AlgorithmIdentifier* identifier);
  void SetSignatureAlgorithmIdentifier(const TQbASN1AlgorithmIdentifier* identifier);
  void SetSignerIdentifier(const TQbCMSSubjectIdentifier* identifier);
  // No field holds the enum value; it has to be worked out from the algorithm identifier, which is
  // what goes into the message.
  TQbHashAlgorithm GetDigestAlgorithm() const;
  void SetDigestAlgorithm(TQbHashAlgorithm hash);
  TQbSignatureAlgorithm GetSignatureAlgorithm() const;
  void SetSignatureAlgorithm(TQbSignatureAlgorithm algorithm);

  TQbCMSIncludedAttributes IncludedAttributes() const { return FIncludedAttributes; }
  void SetIncludedAttributes(TQbCMSIncludedAttributes value);
  TQbPKCS7Attribute* FindAttributeByOID(const AnsiString& oid) const;
  AnsiString GetContentType() const;
  void SetContentType(const AnsiString& oid);
  TBytes GetMessageDigest() const;
  void SetMessageDigest(const TBytes& digest);
  TDateTime GetSigningTime() const;
  void SetSigningTime(TDateTime time);

  TQbASN1AlgorithmIdentifier* DigestAlgorithm() const { return FDigestAlgorithm.get(); }
  TQbCMSSubjectIdentifier* SignerIdentifier() const { return FSignerIdentifier.get(); }
  TQbCMSSignedAttributes* SignedAttributes() const { return FSignedAttributes.get(); }
  TQbCMSUnsignedAttributes* UnsignedAttributes() const { return FUnsignedAttributes.get(); }
  TQbASN1AlgorithmIdentifier* SignatureAlgorithm() const { return FSignatureAlgorithm.get(); }
  TQbCMSSMIMEAttributes* SMIMEAttributes() const { return FSMIMEAttributes.get(); }

protected:
  // Takes over the value. The OID and the flag must describe the same attribute, such as
  // CMS_OID_SIGNING_TIME with ciaSigningTime; otherwise FIncludedAttributes would claim something
  // other than what FSignedAttributes holds.
  void SetAttribute(const char* oid, TQbCMSIncludedAttribute flag, std::unique_ptr<TQbASN1Attribute> value);

  std::unique_ptr<TQbASN1AlgorithmIdentifier> FDigestAlgorithm;
  std::unique_ptr<TQbCMSSubjectIdentifier> FSignerIdentifier;
  std::unique_ptr<TQbCMSSignedAttributes> FSignedAttributes;
  std::unique_ptr<TQbCMSUnsignedAttributes> FUnsignedAttributes;
  std::unique_ptr<TQbASN1AlgorithmIdentifier> FSignatureAlgorithm;
  TQbCertificate* FCertificate = nullptr;
  TQbCertificateList* FCertificateList = nullptr;
  // Kept beside the attribute set itself and empty at the start (Bits = 0), so code that adds or
  // removes one of the four known attributes must update both.
  TQbCMSIncludedAttributes FIncludedAttributes;
  std::unique_ptr<TQbCMSSMIMEAttributes> FSMIMEAttributes;
  bool FReadOnly = false;
};

// A signer info with its content and signature value.
class TQbCMSSignature : public TQbCMSSignerInfo {
public:
  TQbCMSSignature();
  ~TQbCMSSignature() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;

  // In CMS a signer with signed attributes signs their DER encoding, and the content is bound in
  // through the message digest attribute; without them the content's digest is signed directly.
  // The flag asks for the hash as if there were no signed attributes.
  TBytes CalcContentHash(bool ignoreSignedAttributes);
  // Hash and padding come back together because a single signature algorithm identifier may fix
  // both, as the RSA ones that name a hash do.
  void GetSignatureAlgorithms(TQbHashAlgorithm& hash, TQbPaddingMode& padding) const;
  void CheckIncludedAttributes();
  // Takes no arguments and works from the object's state, so certificate, algorithms, attributes
  // and content have to be set beforehand. Changing the content or signed attributes afterwards
  // makes the signature value stale.
  void ComputeSignature();
  void CheckSignature();
  void Parse(TQbLexemInfo* lexem);
  TBytes Encode() const;

  // Replaces the bytes and leaves FContentStream as it was; SetContentStream likewise leaves
  // FContent. Reusing an object with the other kind of content means resetting the first kind.
  void SetContent(const TBytes& content) { FContent = content; }
  // Copies the slice description, while the stream it points to is shared and must live until the
  // signature has been computed or checked.
  void SetContentStream(const TQbStreamInfo& stream) { FContentStream = stream; }
  const TBytes& Content() const { return FContent; }
  const TQbStreamInfo& ContentStream() const { return FContentStream; }
  const TBytes& SignatureValue() const { return FSignatureValue; }

private:
  bool HasContent() const;
  TBytes FContent;
  TQbStreamInfo FContentStream;
  TBytes FSignatureValue;
};

class TQbCMSSignatures : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbCMSSignature::StaticClass(); }
  // The cast is unchecked and relies on GetItemClassType and SetSignatures keeping objects of
  // other classes out of the list.
  TQbCMSSignature* GetSignatures(int32_t index) const { return static_cast<TQbCMSSignature*>(Get(index)); }
  void SetSignatures(int32_t index, std::unique_ptr<TQbCMSSignature> signature);
};

// ---------------------------------------------------------------- data envelope

enum class TQbCMSEncoding : uint8_t { cePEM, ceSMIME, ceDER };

// The transfer encoding and the carried certificates every message shares.
class TQbCMSData {
public:
  TQbCMSData();
  virtual ~TQbCMSData();
  TQbCMSData(const TQbCMSData&) = delete;
  TQbCMSData& operator=(const TQbCMSData&) = delete;

  // The prefix of the item names of certificates a decoder creates.
  static constexpr const char* CertificateMarker = "{84A2AFA4-B460-41EB-8DC4-9E270B9AAF62}";

  void ClearCertificateList();
  TBytes GetHeader() const;
  TBytes GetFooter() const;
  void WriteHeader(TStream* stream) const;
  void WriteFooter(TStream* stream) const;
  TBytes EncodeBlock(const TBytes& data, int32_t offset, int32_t count) const;
  // Base64 turns 3 bytes into 4 characters, so a 4096-byte block (3 * 1365 + 1) leaves one byte
  // that cannot be closed off without padding in mid-text. What is unfinished is carried to the
  // next call, hence the same rest variable must be passed for the whole message, and last set on
  // the final block alone.
  void EncodeBlock(const TBytes& data, int32_t offset, int32_t count, TStream* output, bool last, int32_t& rest);
  static TBytes DecodeData(const TBytes& data, TQbCMSEncoding& encoding);
  // The encoding is passed by reference so that the form found in the input can be handed back to
  // the caller along with the decoded DER.
  static void DecodeData(TStream* input, TStream* output, TQbCMSEncoding& encoding);

  TQbCMSEncoding TransferEncoding = TQbCMSEncoding::ceDER;
  TQbCertificateList* Certificates() const { return FCertificates.get(); }
  // Switches the parts a message keeps read-only outside Init and Decode.
  virtual void SetReadOnly(bool /*value*/) {}

protected:
  // Lifts the read-only flag for a scope and sets it again at its end.
  class TWritableScope {
  public:
    // Calls the virtual SetReadOnly, so the parts of the derived message are unlocked. Inside the
    // constructor of TQbCMSData it would reach just the empty base version.
    explicit TWritableScope(TQbCMSData& owner) : FOwner(owner) { FOwner.SetReadOnly(false); }
    // Runs on exceptions too, so a failed Init or Decode does not leave the message writable. It
    // sets true rather than the earlier state: when a nested scope ends, the message is locked
    // although the outer scope is still open. SetReadOnly must not throw here, as that would end
    // the program.
    ~TWritableScope() { FOwner.SetReadOnly(true); }
    // A copy would lock the message again at its own end, before the original scope is finished.
    TWritableScope(const TWritableScope&) = delete;
    TWritableScope& operator=(const TWritableScope&) = delete;

  private:
    TQbCMSData& FOwner;
  };
  // Parses a message from the stream's position with the template. True
  // when the content was left in the stream (the slice says where) and only
  // the message around it was parsed; false when the whole message was
  // parsed from the stream.
  static bool ParseFromStream(TQbASN1Compiler& compiler, TStream* stream, TQbASN1Description description,
                              bool signedData, TQbStreamInfo& slice);
  // A new marked certificate from the "CertificateDesc" CHOICE of a message.
  void AddDecodedCertificate(TQbLexemInfo* desc);
  // Writes the built DER around content that the writer streams into the gap
  // at offset; the writer gets the rest bytes and returns the tail.
  using TContentWriter = TBytes (*)(void* self, TStream* output, const TBytes& rest, int32_t offset, int32_t count);
  // DER puts lengths ahead of content, so the headers in built must already count the octets that
  // the writer will add. The writer is a plain function pointer and cannot be a capturing lambda;
  // self brings its object along.
  void WriteAround(TStream* stream, TBytes& built, int64_t offset, TContentWriter writer, void* self);
  // Finds the content octets of a definite-length DER message at the
  // stream's position (eContent of SignedData, EncryptedContent of
  // EnvelopedData) without reading them, and gives the message's DER with
  // those octets left out. False when the message has another layout; the
  // caller then reads it whole.
  static bool CutContent(TStream* stream, bool signedData, TBytes& skeleton, TQbStreamInfo& content);

  // State of the line encoding between calls of the streaming EncodeBlock. Because it lives in the
  // message object, one message cannot be encoded to two outputs in alternation.
  TBytes FLineBuffer;
  std::unique_ptr<TQbCertificateList> FCertificates;
};

// ---------------------------------------------------------------- SignedData

class TQbCMSSignedData : public TQbCMSData {
public:
  TQbCMSSignedData();
  ~TQbCMSSignedData() override;

  // TWritableScope calls this at both ends of a scope, so a new part that is to be locked outside
  // Init and Decode has to be switched here as well.
  void SetReadOnly(bool value) override;
  void Init(const TQbCMSContentInfo* contentInfo);
  void Init(const TBytes& content);
  void Init(TStream* stream);
  TQbCMSSignature* FindSignatureInfo(TQbCertificate* certificate);
  // The signer info is const and serves as a pattern; the outcome is kept as a TQbCMSSignature in
  // FSignatures. Calling it for several signers gives one message with several signatures over the
  // same content.
  void ComputeSignature(const TQbCMSSignerInfo* signerInfo);
  // Checks the signature of that signer over the content the message
  // carries; a message without content fails (seContentDataNotFound).
  void CheckSignature(TQbCertificate* certificate);
  // A detached signature: checks it over the content given here. A message
  // that carries content of its own is refused (seInvalidInputArgs).
  void CheckSignature(TQbCertificate* certificate, const TBytes& detachedContent);
  void Decode(const TBytes& data);
  void Decode(TStream* stream);
  // Works on a message that is already parsed. keepStreamSlice corresponds to a true result of
  // ParseFromStream: the parsed DER then lacks the content octets, and the slice in the content
  // info must not be replaced by that gap.
  void Decode(TQbASN1Compiler& compiler, bool keepStreamSlice);
  // With false the content is left out and the result is a detached signature, which the receiver
  // checks with the CheckSignature overload that takes the content separately.
  TBytes Encode(bool includeContent);
  void Encode(TStream* stream, bool includeContent);
  void EncodeContentData(TStream* output, const TBytes& data, int32_t offset, int32_t count, TBytes& tail);

  TQbCMSContentInfo* ContentInfo() const { return FContentInfo.get(); }
  const std::vector<AnsiString>& DigestAlgorithms() const { return FDigestAlgorithms; }
  TQbCMSSignatures* Signatures() const { return FSignatures.get(); }

private:
  void AddDigestAlgorithm(const AnsiString& oid);
  std::unique_ptr<TQbCMSContentInfo> FContentInfo;
  // In SignedData these identifiers stand before the content, so a reader that goes through the
  // message once knows which hashes to run while the content passes by.
  std::vector<AnsiString> FDigestAlgorithms;
  std::unique_ptr<TQbCMSSignatures> FSignatures;
};

// ---------------------------------------------------------------- recipients

enum class TQbCMSRecipientInfoType : uint8_t { ritKeyTransport, ritKeyAgreement, ritKEK, ritPassword, ritUnknown };

// A recipient on the encrypting side: a certificate and how to name it.
class TQbCMSRecipient {
public:
  TQbCMSRecipient() = default;
  TQbCMSRecipient(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate)
      : Certificate(certificate), IdentifierType(type) {}
  // Leaves IdentifierType at its default, so the recipient is named by issuer and serial number.
  explicit TQbCMSRecipient(TQbCertificate* certificate) : Certificate(certificate) {}
  void Init(TQbCMSSubjectIdentifierType type, TQbCertificate* certificate);
  void Init(TQbCertificate* certificate);

  // Not owned: the class has no destructor and copies share the pointer, so the certificate has to
  // outlive each copy of the recipient.
  TQbCertificate* Certificate = nullptr;
  TQbCMSSubjectIdentifierType IdentifierType = TQbCMSSubjectIdentifierType::sitIssuerAndSerialNumber;
};

// Common part of the recipient kinds. Parse and Encode are pure, so an actual object is one of the
// subclasses, each with its own way of protecting the same content key.
class TQbCMSRecipientInfo : public TQbPersistent {
public:
  TQbCMSRecipientInfo();
  ~TQbCMSRecipientInfo() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  void Assign(const TQbPersistent* source) override;
  virtual int32_t GetVersion() const;
  // The element of a RecipientInfos set.
  virtual void Parse(TQbLexemInfo* lexem) = 0;
  virtual TBytes Encode() const = 0;

  TQbCMSRecipientInfoType RecipientInfoType() const { return FRecipientInfoType; }
  TQbASN1AlgorithmIdentifier* KeyEncryptionAlgorithm() const { return FKeyEncryptionAlgorithm.get(); }
  // The content key as encrypted for this one recipient. The content itself is encrypted once,
  // whatever the number of recipients.
  TBytes EncryptedKey;

protected:
  TQbLexemInfo* Alternative(TQbLexemInfo* lexem, const char* name) const;
  TQbCMSRecipientInfoType FRecipientInfoType = TQbCMSRecipientInfoType::ritUnknown;
  std::unique_ptr<TQbASN1AlgorithmIdentifier> FKeyEncryptionAlgorithm;
};

class TQbCMSKeyTransRecipientInfo : public TQbCMSRecipientInfo {
public:
  TQbCMSKeyTransRecipientInfo();
  ~TQbCMSKeyTransRecipientInfo() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;
  // Computed, where the other recipient kinds return a constant: CMS uses version 0 when the
  // recipient is named by issuer and serial number and 2 when it is named by subject key
  // identifier.
  int32_t GetVersion() const override;
  void Parse(TQbLexemInfo* lexem) override;
  TBytes Encode() const override;
  void Init(const TQbCMSRecipient* recipient);
  void Init(const TQbCMSRecipient* recipient, const TBytes& encryptedKey);

  TQbCMSSubjectIdentifier* RecipientIdentifier() const { return FRecipientIdentifier.get(); }

private:
  std::unique_ptr<TQbCMSSubjectIdentifier> FRecipientIdentifier;
};

class TQbCMSKeyAgreeRecipientInfo : public TQbCMSRecipientInfo {
public:
  TQbCMSKeyAgreeRecipientInfo();
  ~TQbCMSKeyAgreeRecipientInfo() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;
  int32_t GetVersion() const override { return 3; }
  void Parse(TQbLexemInfo* lexem) override;
  TBytes Encode() const override;

  // One identifier goes with the one inherited EncryptedKey, so an object of this class describes
  // a single recipient.
  TQbCMSSubjectIdentifier* RecipientIdentifier() const { return FRecipientIdentifier.get(); }
  TQbCMSOriginatorIdentifierOrKey* Originator() const { return FOriginator.get(); }
  TBytes UserKeyingMaterial;

private:
  std::unique_ptr<TQbCMSSubjectIdentifier> FRecipientIdentifier;
  std::unique_ptr<TQbCMSOriginatorIdentifierOrKey> FOriginator;
};

class TQbCMSKEKRecipientInfo : public TQbCMSRecipientInfo {
public:
  TQbCMSKEKRecipientInfo();
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;
  int32_t GetVersion() const override { return 4; }
  void Parse(TQbLexemInfo* lexem) override;
  TBytes Encode() const override;

  // The key-encryption key is shared beforehand and named by these bytes, so this kind has no
  // certificate identifier.
  TBytes KeyIdentifier;
  TDateTime Date;
};

class TQbCMSPasswordRecipientInfo : public TQbCMSRecipientInfo {
public:
  TQbCMSPasswordRecipientInfo();
  ~TQbCMSPasswordRecipientInfo() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;
  int32_t GetVersion() const override { return 0; }
  void Parse(TQbLexemInfo* lexem) override;
  TBytes Encode() const override;

  // Two steps protect the content key: this algorithm turns the password into a key, and the
  // inherited KeyEncryptionAlgorithm uses that key to encrypt the content key.
  TQbASN1AlgorithmIdentifier* KeyDerivationAlgorithm() const { return FKeyDerivationAlgorithm.get(); }

private:
  std::unique_ptr<TQbASN1AlgorithmIdentifier> FKeyDerivationAlgorithm;
};

class TQbCMSRecipientInfos : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbCMSRecipientInfo::StaticClass(); }
  // The cast goes to the common base. Look at RecipientInfoType or ClassType before casting
  // further, since one list can mix the kinds.
  TQbCMSRecipientInfo* GetRecipientInfo(int32_t index) const { return static_cast<TQbCMSRecipientInfo*>(Get(index)); }
  void SetRecipientInfo(int32_t index, std::unique_ptr<TQbCMSRecipientInfo> info);
};

// ---------------------------------------------------------------- EnvelopedData

class TQbCMSEnvelopedData : public TQbCMSData {
public:
  TQbCMSEnvelopedData();
  ~TQbCMSEnvelopedData() override;

  void SetReadOnly(bool value) override;
  void ClearSessionKey();
  void Clear();
  void Init(const TQbCMSContentInfo* contentInfo, const TQbASN1AlgorithmIdentifier* algorithm);
  void Init(const TQbCMSContentInfo* contentInfo, TQbSymmetricAlgorithm algorithm);
  void Init(const TBytes& content, TQbSymmetricAlgorithm algorithm);
  void Init(TStream* stream, TQbSymmetricAlgorithm algorithm);
  TQbSymmetricAlgorithm GetEncryptionAlgorithm() const;
  // The same session key is encrypted anew for each recipient, so it has to remain in place until
  // the last one has been added.
  void Encrypt(const TQbCMSRecipient* recipient);
  void CreateIfNotExistsRecipientInfo(const TQbCMSRecipient* recipient);
  TQbCMSRecipientInfo* FindRecipientInfo(TQbCertificate* certificate) const;
  // The DER length precedes the content, so the size is needed before the first block is
  // encrypted. CMS padding adds 1 byte up to a full block: with 16-byte blocks, 100 bytes become
  // 112 and 112 become 128.
  int64_t CalcEncryptedSize() const;
  void EncryptContentData(TStream* output, const TBytes& data, int32_t offset, int32_t count, TBytes& tail);
  // The caller owns the returned cipher and can run the encrypted content through it in blocks of
  // its own.
  std::unique_ptr<TSymmetricAlgorithm> CreateDecCipher(TQbCertificate* certificate);
  TBytes Decrypt(TQbCertificate* certificate);
  // Padding can be judged at the last block alone, so on a late failure the output may already
  // hold decrypted data, which the caller should discard.
  void Decrypt(TQbCertificate* certificate, TStream* output);
  void Decode(const TBytes& data);
  void Decode(TStream* stream);
  void Decode(TQbASN1Compiler& compiler, bool keepStreamSlice);
  TBytes Encode();
  void Encode(TStream* stream);

  TQbASN1AlgorithmIdentifier* ContentEncryptionAlgorithm() const { return FContentEncryptionAlgorithm.get(); }
  TQbCMSContentInfo* ContentInfo() const { return FContentInfo.get(); }
  TQbCMSRecipientInfos* RecipientInfos() const { return FRecipientInfos.get(); }
  TQbCMSUnsignedAttributes* UnprotectedAttributes() const { return FUnprotectedAttributes.get(); }
  bool HasSessionKey() const { return !FSessionKey.empty(); }

private:
  std::unique_ptr<TQbASN1AlgorithmIdentifier> FContentEncryptionAlgorithm;
  std::unique_ptr<TQbCMSContentInfo> FContentInfo;
  std::unique_ptr<TQbCMSRecipientInfos> FRecipientInfos;
  std::unique_ptr<TQbCMSUnsignedAttributes> FUnprotectedAttributes;
  // The plain content key stays in memory until it is cleared, and HasSessionKey judges by its
  // length alone.
  TBytes FSessionKey;
  // Must agree with the vector written in the parameters of FContentEncryptionAlgorithm, because
  // the recipient takes it from there to decrypt.
  TBytes FIV;
};

}  // namespace ombrix
