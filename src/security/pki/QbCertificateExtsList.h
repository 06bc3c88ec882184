// X.509 version 3 extensions: the extension base (OID, critical flag, value
// bytes), the owning extension list that chooses each item's class by its
// OID, and the typed certificate extensions with their item classes. The
// typed CRL and CRL-entry extensions are in QbCertificateExtsCRL.h.
// An extension object is built parsed: Create parses the value bytes and
// raises seWrongExtensionData when they do not match the class's template.
// Text forms use CR LF line breaks and serve display only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "security/pki/QbCertificateExts.h"
#include "security/pki/QbCertificateExtsNames.h"

namespace ombrix {

// ---------------------------------------------------------------- flag sets

enum class TQbKeyUsageFlag : uint8_t {
  kfDigitalSignature, kfNonRepudiation, kfKeyEncipherment, kfDataEncipherment, kfKeyAgreement,
  kfKeyCertSign, kfCRLSign, kfEncipherOnly, kfDecipherOnly
};

enum class TQbCRLReason : uint8_t {
  crKeyCompromise, crCACompromise, crAffiliationChanged, crSuperseded, crCessationOfOperation,
  crCertificateHold, crPrivilegeWithdrawn, crAACompromise, crRemoveFromCRL, crUnspecified
};

// A set of up to 16 members, bit n for ordinal n.
template <class E>
struct TQbFlagSet16 {
  uint16_t Bits = 0;
  bool Contains(E e) const { return (Bits >> static_cast<int>(e)) & 1; }
  void Include(E e) { Bits = static_cast<uint16_t>(Bits | (1u << static_cast<int>(e))); }
  void Exclude(E e) { Bits = static_cast<uint16_t>(Bits & ~(1u << static_cast<int>(e))); }
  bool Empty() const { return Bits == 0; }
  bool operator==(const TQbFlagSet16&) const = default;
};
using TQbKeyUsageFlags = TQbFlagSet16<TQbKeyUsageFlag>;
using TQbCRLReasons = TQbFlagSet16<TQbCRLReason>;

// "Digital Signature", ... "Decipher Only", by ordinal.
const char* KeyUsageFlagName(TQbKeyUsageFlag flag);
// "Key Compromise", ... "Unspecified", by ordinal.
const char* CRLReasonName(TQbCRLReason reason);

// ---------------------------------------------------------------- extension base

class TQbCertificateExtension;

// The class reference of an extension class: name, parent and the
// constructor that parses.
struct TQbCertificateExtensionClass : TQbPersistentClass {
  std::unique_ptr<TQbCertificateExtension> (*Create)(const AnsiString& oid, bool critical, const TBytes& rawData);
};

// Declares the class reference and the parsing constructor of an extension
// class; the object constructor stays protected so no unparsed object exists.
#define QB_DECLARE_EXTENSION(T, Base)                                                           \
public:                                                                                         \
  static const TQbPersistentClass* StaticClass();                                               \
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }                \
  static std::unique_ptr<T> Create(const AnsiString& oid, bool critical, const TBytes& rawData); \
                                                                                                \
protected:                                                                                      \
  T(const AnsiString& oid, bool critical, const TBytes& rawData) : Base(oid, critical, rawData) {}

class TQbCertificateExtension : public TQbPersistent {
public:
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  static std::unique_ptr<TQbCertificateExtension> Create(const AnsiString& oid, bool critical, const TBytes& rawData);
  ~TQbCertificateExtension() override;
  // A new extension of this object's class made from the same three values,
  // so that it parses the bytes again and owns parsed objects of its own.
  std::unique_ptr<TQbPersistent> Clone() const override;
  // Takes OID, flag and bytes of any extension and parses them again.
  void Assign(const TQbPersistent* source) override;
  // Reads the value bytes into the typed fields (nothing here).
  virtual void Parse(const TBytes& data);
  // The value bytes as lower-case hexadecimal digits (typed classes: their text).
  virtual AnsiString ToString() const;

  TQbOId* OID() const { return FOID.get(); }
  bool Critical() const { return FCritical; }
  const TBytes& RawData() const { return FRawData; }

protected:
  TQbCertificateExtension(const AnsiString& oid, bool critical, const TBytes& rawData);

private:
  std::unique_ptr<TQbOId> FOID;
  bool FCritical;
  TBytes FRawData;
};

class TQbExtensions : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbCertificateExtension::StaticClass(); }
  // Reads an extensions node (a SEQUENCE OF Extension); the list is
  // replaced. A failing extension ends the parse: those before it stay.
  void Parse(TQbLexemInfo* lexem);
  // The first extension of exactly this class (subclasses do not match).
  TQbCertificateExtension* FindExtensionByClass(const TQbPersistentClass* cls) const;
  TQbCertificateExtension* GetExtension(int32_t index) const {
    return static_cast<TQbCertificateExtension*>(Get(index));
  }
  void SetExtension(int32_t index, std::unique_ptr<TQbCertificateExtension> extension);
};

// The extension made for an OID: the typed class the OID names, else the base.
std::unique_ptr<TQbCertificateExtension> QbCreateExtension(const AnsiString& oid, bool critical,
                                                           const TBytes& rawData);

// ---------------------------------------------------------------- item classes

struct TQbQualifier {
  AnsiString QualifierId;
  AnsiString CPSuri;
  AnsiString Organization;
  AnsiString ExplicitText;
};

class TQbPolicy : public TQbPersistent {
public:
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  AnsiString PolicyIdentifier;
  std::vector<TQbQualifier> Qualifiers;
};

class TQbPolicyList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbPolicy::StaticClass(); }
  TQbPolicy* GetPolicy(int32_t index) const { return static_cast<TQbPolicy*>(Get(index)); }
  void SetPolicy(int32_t index, std::unique_ptr<TQbPolicy> policy);
};

class TQbPolicyMapping : public TQbPersistent {
public:
  TQbPolicyMapping();
  TQbPolicyMapping(const AnsiString& issuerPolicy, const AnsiString& subjectPolicy);
  ~TQbPolicyMapping() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  TQbOId* IssuerDomainPolicy() const { return FIssuer.get(); }
  TQbOId* SubjectDomainPolicy() const { return FSubject.get(); }

private:
  std::unique_ptr<TQbOId> FIssuer;
  std::unique_ptr<TQbOId> FSubject;
};

class TQbPolicyMappingList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbPolicyMapping::StaticClass(); }
  TQbPolicyMapping* GetPolicyMapping(int32_t index) const { return static_cast<TQbPolicyMapping*>(Get(index)); }
  void SetPolicyMapping(int32_t index, std::unique_ptr<TQbPolicyMapping> mapping);
};

class TQbCRLDistributionPoint : public TQbPersistent {
public:
  TQbCRLDistributionPoint();
  ~TQbCRLDistributionPoint() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // The reasons of a ReasonFlags BIT STRING node (empty for a null node).
  static TQbCRLReasons ParseReasons(TQbLexemInfo* lexem);
  // Member names in ordinal order joined by ", ".
  static AnsiString ReasonsToString(TQbCRLReasons reasons);
  // Reads a DistributionPointName CHOICE node into the names: a full name
  // gives its general names, a name relative to the CRL issuer one item of
  // the kind "Relative Name" with the RDN's text.
  static void ParseDistributionPointName(TQbLexemInfo* choice, TQbGeneralNames* names);

  TQbGeneralNames* DistributionPointName() const { return FName.get(); }
  TQbCRLReasons Reasons;
  TQbGeneralNames* CRLIssuer() const { return FIssuer.get(); }

private:
  std::unique_ptr<TQbGeneralNames> FName;
  std::unique_ptr<TQbGeneralNames> FIssuer;
};

class TQbCRLDistributionPointList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbCRLDistributionPoint::StaticClass(); }
  TQbCRLDistributionPoint* GetCRLDistributionPoint(int32_t index) const {
    return static_cast<TQbCRLDistributionPoint*>(Get(index));
  }
  void SetCRLDistributionPoint(int32_t index, std::unique_ptr<TQbCRLDistributionPoint> point);
};

class TQbInfoAccess : public TQbPersistent {
public:
  TQbInfoAccess();
  ~TQbInfoAccess() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  TQbOId* AccessMethod() const { return FMethod.get(); }
  TQbGeneralName* AccessLocation() const { return FLocation.get(); }

private:
  std::unique_ptr<TQbOId> FMethod;
  std::unique_ptr<TQbGeneralName> FLocation;
};

class TQbInfoAccessList : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbInfoAccess::StaticClass(); }
  TQbInfoAccess* GetInfoAccess(int32_t index) const { return static_cast<TQbInfoAccess*>(Get(index)); }
  void SetInfoAccess(int32_t index, std::unique_ptr<TQbInfoAccess> access);
};

// ---------------------------------------------------------------- certificate extensions

// 2.5.29.19, and the older 2.5.29.10 whose subject type is a bit string.
class TQbCertBasicConstraintsExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertBasicConstraintsExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  bool CA = false;
  bool HasPathLengthConstraint = false;
  int32_t PathLengthConstraint = 0;
};

class TQbCertKeyUsageExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertKeyUsageExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbKeyUsageFlags KeyUsageFlags;
};

class TQbCertExtendedKeyUsageExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertExtendedKeyUsageExtension, TQbCertificateExtension)
public:
  ~TQbCertExtendedKeyUsageExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbOIds* KeyPurposes() const { return FKeyPurposes.get(); }

private:
  std::unique_ptr<TQbOIds> FKeyPurposes;
};

class TQbCertSubjectKeyIdExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertSubjectKeyIdExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override { return KeyIdentifier; }
  AnsiString KeyIdentifier;
};

// 2.5.29.35, and the older 2.5.29.1 whose issuer holds directory names only.
class TQbCertAuthorityKeyIdExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertAuthorityKeyIdExtension, TQbCertificateExtension)
public:
  ~TQbCertAuthorityKeyIdExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  AnsiString KeyIdentifier;
  AnsiString SerialNumber;
  TQbGeneralNames* CertificateIssuer() const { return FIssuer.get(); }

private:
  std::unique_ptr<TQbGeneralNames> FIssuer;
};

class TQbCertPoliciesExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertPoliciesExtension, TQbCertificateExtension)
public:
  ~TQbCertPoliciesExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbPolicyList* Policies() const { return FPolicies.get(); }

private:
  std::unique_ptr<TQbPolicyList> FPolicies;
};

class TQbCertPolicyMappingsExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertPolicyMappingsExtension, TQbCertificateExtension)
public:
  ~TQbCertPolicyMappingsExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbPolicyMappingList* PolicyMappings() const { return FMappings.get(); }

private:
  std::unique_ptr<TQbPolicyMappingList> FMappings;
};

// The common base of the subject and issuer alternative names; the list
// never creates it itself.
class TQbCertAlternativeNameExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertAlternativeNameExtension, TQbCertificateExtension)
public:
  ~TQbCertAlternativeNameExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbGeneralNames* GeneralNames() const { return FNames.get(); }

private:
  std::unique_ptr<TQbGeneralNames> FNames;
};

class TQbCertSubjectAlternativeNameExtension : public TQbCertAlternativeNameExtension {
  QB_DECLARE_EXTENSION(TQbCertSubjectAlternativeNameExtension, TQbCertAlternativeNameExtension)
};

class TQbCertIssuerAlternativeNameExtension : public TQbCertAlternativeNameExtension {
  QB_DECLARE_EXTENSION(TQbCertIssuerAlternativeNameExtension, TQbCertAlternativeNameExtension)
};

class TQbCertSubjectDirectoryAttributesExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertSubjectDirectoryAttributesExtension, TQbCertificateExtension)
public:
  ~TQbCertSubjectDirectoryAttributesExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbPKCS7Attributes* Attributes() const { return FAttributes.get(); }

private:
  std::unique_ptr<TQbPKCS7Attributes> FAttributes;
};

class TQbCertCRLDistributionPointsExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertCRLDistributionPointsExtension, TQbCertificateExtension)
public:
  ~TQbCertCRLDistributionPointsExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbCRLDistributionPointList* CRLDistributionPoints() const { return FPoints.get(); }

private:
  std::unique_ptr<TQbCRLDistributionPointList> FPoints;
};

class TQbCertFreshestCRLExtension : public TQbCertCRLDistributionPointsExtension {
  QB_DECLARE_EXTENSION(TQbCertFreshestCRLExtension, TQbCertCRLDistributionPointsExtension)
};

class TQbCertAuthorityInfoAccessExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertAuthorityInfoAccessExtension, TQbCertificateExtension)
public:
  ~TQbCertAuthorityInfoAccessExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbInfoAccessList* AccessDescriptions() const { return FAccess.get(); }

private:
  std::unique_ptr<TQbInfoAccessList> FAccess;
};

class TQbCertSubjectInfoAccessExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCertSubjectInfoAccessExtension, TQbCertificateExtension)
public:
  ~TQbCertSubjectInfoAccessExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbInfoAccessList* AccessDescriptions() const { return FAccess.get(); }

private:
  std::unique_ptr<TQbInfoAccessList> FAccess;
};

}  // namespace ombrix
