// Object identifiers and algorithm identifiers of X.509 and CMS structures,
// with the RSA-PSS and RSA-OAEP parameter objects, and the two attribute
// shapes (an attribute type and value, an attribute with a set of values).
// Objects that a certificate or CMS structure hands out are read-only; their
// owners switch the flag through TQbASNUtils, which also gives those modules
// the parse operations the types keep to themselves.
// Names and general names: QbCertificateExtsNames.h; X.509 extensions:
// QbCertificateExtsList.h and QbCertificateExtsCRL.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

class TQbASNUtils;
class TQbDistinguishedName;
class TQbExtensions;

// ---------------------------------------------------------------- unit helpers

// Defines the class reference of a persistent class of this unit.
#define QB_DEFINE_PERSISTENT_CLASS(T, Base)                                 \
  const TQbPersistentClass* T::StaticClass() {                              \
    static const TQbPersistentClass cls{#T, Base::StaticClass()};            \
    return &cls;                                                            \
  }

// A new object of the class, assigned from the source.
template <class T>
std::unique_ptr<TQbPersistent> QbCloneByAssign(const T* source) {
  auto copy = std::make_unique<T>();
  copy->Assign(source);
  return copy;
}

// Puts the item at the index with the list's class check; nil raises
// seInvalidInputArgs.
void QbPutItem(TQbPersistentObjectList& list, int32_t index, std::unique_ptr<TQbPersistent> item);

// ---------------------------------------------------------------- object identifiers

class TQbOId : public TQbPersistent {
public:
  using TNotifyEvent = std::function<void(TQbOId* sender)>;

  TQbOId() = default;
  explicit TQbOId(const AnsiString& value) { SetValue(value); }

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  // Value and friendly name; the copy is writable and has no callbacks.
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  const AnsiString& Value() const { return FValue; }
  // Sets the dotted text and takes the friendly name from the name table.
  void SetValue(const AnsiString& value);
  // The friendly name, or the dotted text when there is none.
  AnsiString GetFriendlyName() const { return FFriendlyName.empty() ? FValue : FFriendlyName; }
  // Sets the name; a name the table knows also sets its OID.
  void SetFriendlyName(const AnsiString& name);
  bool ReadOnly() const { return FReadOnly; }
  // Raises seChangingReadOnlyObject on a read-only OID.
  void CheckReadOnly() const;

private:
  friend class TQbASNUtils;
  friend class TQbASN1AlgorithmIdentifier;
  void SetReadOnly(bool value) { FReadOnly = value; }
  void Changing();
  void Changed();

  AnsiString FValue;
  AnsiString FFriendlyName;
  TNotifyEvent FBeforeChange;
  TNotifyEvent FAfterChange;
  bool FReadOnly = false;
};

class TQbOIds : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbOId::StaticClass(); }
  TQbOId* GetOId(int32_t index) const { return static_cast<TQbOId*>(Get(index)); }
  void SetOId(int32_t index, std::unique_ptr<TQbOId> oid);
};

// ---------------------------------------------------------------- algorithm identifiers

enum class TQbPaddingMode : uint8_t { pmPKCS1, pmPKCS2, pmOAEP, pmPSS, pmNone };

// An algorithm OID with the complete DER encoding of its parameters (empty
// when they are absent). Every change checks the read-only flag first and
// ends with Update.
class TQbASN1AlgorithmIdentifier : public TQbPersistent {
public:
  TQbASN1AlgorithmIdentifier();
  ~TQbASN1AlgorithmIdentifier() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  // Always a plain algorithm identifier, also for a derived class.
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;
  // Derives what a class keeps beside the OID and the parameters.
  virtual void Update() {}

  TQbOId* Algorithm() const { return FAlgorithm.get(); }
  const TBytes& Parameters() const { return FParameters; }
  bool ReadOnly() const { return FReadOnly; }
  void CheckReadOnly() const;

  void Clear();
  // rsaEncryption with NULL parameters.
  void InitAsRSA();
  void SetOID(const TQbOId* oid);
  void SetParameters(const TBytes& parameters);

private:
  friend class TQbASNUtils;
  void SetReadOnly(bool value);
  // Reads a lexem whose children are "Algorithm" and "Parameters".
  void Parse(TQbLexemInfo* lexem);

  std::unique_ptr<TQbOId> FAlgorithm;
  TBytes FParameters;
  bool FReadOnly = false;
};

class TQbASN1AlgorithmIdentifiers : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbASN1AlgorithmIdentifier::StaticClass(); }
  TQbASN1AlgorithmIdentifier* GetAlgorithmIdentifier(int32_t index) const {
    return static_cast<TQbASN1AlgorithmIdentifier*>(Get(index));
  }
  void SetAlgorithmIdentifier(int32_t index, std::unique_ptr<TQbASN1AlgorithmIdentifier> item);
};

// RSASSA-PSS parameters; only values other than the defaults are written.
class TQbPSSParams {
public:
  TQbPSSParams() { Init(); }
  void Init();
  // A missing source raises seInvalidInputArgs.
  void Assign(const TQbPSSParams* source);
  // Empty bytes raise seInvalidInputArgs, bytes that are no parameters
  // seWrongDataFormat, another mask generation function seUnknownMGFId.
  void Decode(const TBytes& data);
  TBytes Encode() const;

  TQbHashAlgorithm HashAlgorithm;
  AnsiString MGFAlgorithm;
  TQbHashAlgorithm MGFHashAlgorithm;
  int32_t SaltLength;
  // 0 when absent; 1, the only value RFC 8017 defines, counts as the default.
  int32_t TrailerField;
};

// RSAES-OAEP parameters (the label source is neither read nor written).
class TQbOAEPParams {
public:
  TQbOAEPParams() = default;
  void Assign(const TQbOAEPParams* source);
  void Decode(const TBytes& data);
  TBytes Encode() const;
  // The hash of the empty label under HashAlgorithm (kept until it changes).
  TBytes GetEmptyStrHash();
  TQbHashAlgorithm GetHashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TQbHashAlgorithm value);

  AnsiString MGFAlgorithm = "1.2.840.113549.1.1.8";
  TQbHashAlgorithm MGFHashAlgorithm = TQbHashAlgorithm::haSHA1;

private:
  TQbHashAlgorithm FHashAlgorithm = TQbHashAlgorithm::haSHA1;
  TBytes FEmptyStrHash;
};

// A signature algorithm identifier with the hash, padding and PSS
// parameters its OID and parameters give. An OID the signature table does
// not know raises seUnknownHashAlgorithm and leaves the derived fields.
class TQbSignatureAlgorithmIdentifier : public TQbASN1AlgorithmIdentifier {
public:
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  void Update() override;

  TQbHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  TQbPaddingMode PaddingMode() const { return FPaddingMode; }
  const TQbPSSParams& PSSParams() const { return FPSSParams; }

private:
  TQbHashAlgorithm FHashAlgorithm = TQbHashAlgorithm::haNone;
  TQbPaddingMode FPaddingMode = TQbPaddingMode::pmNone;
  TQbPSSParams FPSSParams;
};

// ---------------------------------------------------------------- attributes

// An attribute type and value: the value's content octets (for a BIT value
// those after the unused-bits octet) with its universal type.
class TQbASN1Attribute : public TQbPersistent {
public:
  TQbASN1Attribute(const AnsiString& oid, const TBytes& value, TQbASN1DataType dataType);
  // The value's octets are those the writer makes of the text for the type.
  TQbASN1Attribute(const AnsiString& oid, const AnsiString& value, TQbASN1DataType dataType);

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Same data type and same value octets; the OIDs are not compared.
  bool Equals(const TQbASN1Attribute* other) const;
  // The encoded OID followed by the encoded value.
  TBytes Encode() const;
  AnsiString GetAsString() const;
  void SetOId(const TQbOId* oid);

  TQbOId* OId() const { return FOId.get(); }
  TQbASN1DataType DataType() const { return FDataType; }
  const TBytes& Value() const { return FValue; }

private:
  std::unique_ptr<TQbOId> FOId;
  TQbASN1DataType FDataType;
  TBytes FValue;
};

class TQbASN1Attributes : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbASN1Attribute::StaticClass(); }
  TQbASN1Attribute* GetAttribute(int32_t index) const { return static_cast<TQbASN1Attribute*>(Get(index)); }
  void SetAttribute(int32_t index, std::unique_ptr<TQbASN1Attribute> attribute);
};

// An attribute with a set of values; each value's OID repeats the type.
class TQbPKCS7Attribute : public TQbPersistent {
public:
  TQbPKCS7Attribute();
  ~TQbPKCS7Attribute() override;

  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // Reads a lexem with the children "Type" and "Values".
  void Parse(TQbLexemInfo* lexem);
  TBytes Encode() const;
  void AddValue(std::unique_ptr<TQbASN1Attribute> value);
  void AddValue(const TBytes& value, TQbASN1DataType dataType);
  void AddValue(const AnsiString& value, TQbASN1DataType dataType);
  void ClearValues() { FValues->Clear(); }
  void DeleteValue(int32_t index) { FValues->Delete(index); }
  int32_t GetValueCount() const { return FValues->GetCount(); }
  TQbASN1Attribute* GetValue(int32_t index) const { return FValues->GetAttribute(index); }
  void SetValue(int32_t index, std::unique_ptr<TQbASN1Attribute> value);
  void SetOId(const TQbOId* oid);

  TQbOId* OId() const { return FOId.get(); }
  TQbASN1Attributes* Values() const { return FValues.get(); }

private:
  std::unique_ptr<TQbOId> FOId;
  std::unique_ptr<TQbASN1Attributes> FValues;
};

class TQbPKCS7Attributes : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbPKCS7Attribute::StaticClass(); }
  // The template of the whole list (the CMS lists override it).
  virtual TQbASN1Description GetASN1Description() const { return TQbASN1Description::asn1_ATTRIBUTES_DESC; }

  // Reads a SET OF attributes; a failing item stays in the list as far as
  // it was read.
  void Parse(TQbLexemInfo* lexem);
  // The SET OF attributes in list order; an empty list gives no bytes.
  TBytes Encode() const;
  TQbPKCS7Attribute* GetAttribute(int32_t index) const { return static_cast<TQbPKCS7Attribute*>(Get(index)); }
  void SetAttribute(int32_t index, std::unique_ptr<TQbPKCS7Attribute> attribute);
};

// ---------------------------------------------------------------- module access

// Class-level operations for the certificate, revocation-list, PKCS#12 and
// CMS modules: parse operations and read-only switches the types keep to
// themselves.
class TQbASNUtils {
public:
  static void Parse(TQbASN1AlgorithmIdentifier* algorithm, TQbLexemInfo* lexem);
  static void Parse(TQbDistinguishedName* name, TQbLexemInfo* lexem);
  static void Parse(TQbPKCS7Attributes* attributes, TQbLexemInfo* lexem);
  static void Parse(TQbExtensions* extensions, TQbLexemInfo* lexem);
  static void SetOIDBeforeChange(TQbOId* oid, TQbOId::TNotifyEvent event);
  static void SetOIDAfterChange(TQbOId* oid, TQbOId::TNotifyEvent event);
  static void SetReadOnly(TQbOId* oid, bool value);
  static void SetReadOnly(TQbASN1AlgorithmIdentifier* algorithm, bool value);
};

}  // namespace ombrix
