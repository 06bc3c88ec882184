// The certificate item: one X.509 certificate kept as its DER bytes with a
// parse tree, whose names, dates, extensions, signature algorithm and public
// key are made on first use; the certificate list of a storage; and the
// checks of a certificate against its issuer and of a whole chain
// (KelvaneCertificateChain.cpp).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorageItem.h"
#include "security/pki/QbCertificateExtsList.h"

namespace ombrix {

class TQbASN1Compiler;
class TQbCertificateList;
class TQbCRL;
class TQbGeneralNames;

enum class TQbCertificateEncoding : uint8_t { cfCER, cfPEM };

// Releases the handle of the same certificate in an outside store.
using TQbFreeHandleEvent = std::function<void(void* handle)>;

// The findings of the certificate checks, bit n for ordinal n.
enum class TQbCertificateStatus : uint8_t {
  csValid, csOtherError, csExpired, csInsecureSignature, csForbiddenSignature, csInvalidPolicies,
  csUnknownCriticalExtension, csCRLNotFound, csCRLIsNotValid, csCertificateIsRevoked,
  csInvalidBasicConstraints, csInvalidKeyUsage, csIssuerNotEqualSubject, csInvalidSubjectName,
  csUntrustedRoot, csInvalidSignature
};
using TQbCertificateStatusSet = TQbFlagSet16<TQbCertificateStatus>;

// The error code that stands for each status (seSuccess for csValid).
extern const std::array<TQbErrorCode, 16> CERTIFICATE_STATUS_ERROR_CODE;

// Supplies the revocation list of a distribution point: update false asks
// for the list the supplier has, true for a fresher one. The list stays the
// supplier's; null when there is none.
using TQbObtainCRLEvent =
    std::function<void(void* sender, const TQbGeneralNames* distributionPointName, bool update, TQbCRL*& crl)>;

class TQbCertificate : public TQbStorageItem, public TQbKeyClient {
public:
  explicit TQbCertificate(TQbStorageList* list = nullptr);
  ~TQbCertificate() override;

  static const TQbStorageItemClass* StaticClass();
  const TQbStorageItemClass* ClassType() const override { return StaticClass(); }

  // ---- data
  // Replaces the certificate; empty or unparsable DER raises
  // seWrongCertContext and leaves the item not ready.
  void SetRawData(void* handle, TQbFreeHandleEvent release, const TBytes& data);
  // Releases the current outside handle through its callback, then keeps the new pair.
  void SetHandle(void* handle, TQbFreeHandleEvent release);
  void* GetHandle() const { return FHandle; }
  TBytes GetRawData() const;
  bool Equals(const TQbStorageItem* item) const override;

  // PEM ("CERTIFICATE", "X509 CERTIFICATE" or "TRUSTED CERTIFICATE") or DER,
  // from the stream's position to its end; the password is not used.
  void ImportFrom(const AnsiString& fileName, const AnsiString& password = AnsiString());
  void ImportFrom(TStream& stream, const AnsiString& password = AnsiString());
  void ExportTo(const AnsiString& fileName, TQbCertificateEncoding encoding);
  void ExportTo(TStream& stream, TQbCertificateEncoding encoding);

  TQbCertificateList* GetCertificateList() const;
  void SetCertificateList(TQbCertificateList* value);

  // ---- parts
  int32_t GetVersion();
  // The serial number's content octets as upper-case hexadecimal pairs.
  AnsiString GetSerialNumber();
  TDateTime GetNotBefore();  // UTC
  TDateTime GetNotAfter();   // UTC
  TBytes GetSignature();
  TQbSignatureAlgorithmIdentifier* GetSignatureAlgorithm();
  TQbDistinguishedName* GetIssuerName();
  TQbDistinguishedName* GetSubjectName();
  AnsiString GetIssuer();
  AnsiString GetSubject();
  TQbExtensions* GetExtensions();
  // Lower-case hexadecimal; empty without the extension.
  AnsiString GetSubjectKeyIdentifier();
  TQbKey* GetKey();
  // Whether the issuer is the subject and the certificate's own key verifies
  // its signature. The answer is kept by the object and, for the same DER
  // bytes, by the process (see SelfSignatureChecksRun).
  bool GetIsSelfSigned();
  // How many self-signature verifications the process has run (answers
  // taken from earlier checks of the same bytes are not counted).
  static uint64_t SelfSignatureChecksRun();
  TBytes GetFingerprint(TQbHashAlgorithm hash);
  // Lower-case hexadecimal pairs joined by ":".
  AnsiString GetFingerprintText(TQbHashAlgorithm hash);
  // The outer signature algorithm's OID (dotted text).
  AnsiString GetOuterSignatureAlgorithmOID();
  // The complete DER encoding of the signed part.
  TBytes GetTBSCertificate();

  // Common name, else organisational unit, organisation, e-mail address,
  // else the first attribute; empty for an empty name.
  static AnsiString GetDisplayName(const TQbDistinguishedName* name);

  // ---- key operations
  TBytes Sign(const TBytes& data, TQbHashAlgorithm hash, TQbPaddingMode padding);
  TBytes SignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding);
  bool VerifySign(const TBytes& data, const TBytes& signature, TQbHashAlgorithm hash, TQbPaddingMode padding);
  bool VerifyHashSign(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                      TQbPaddingMode padding);
  TBytes Encrypt(const TBytes& data);
  TBytes Decrypt(const TBytes& data);

  // ---- signature check
  static void GetSignAndPadAlg(const TQbSignatureAlgorithmIdentifier* algorithm, TQbHashAlgorithm& hash,
                               TQbPaddingMode& padding);
  // Whether issuer's key verifies this certificate's signature. The inner
  // and outer algorithms must be equal and fit the issuer's key; PSS
  // parameters go with this check only.
  bool CheckSignature(TQbCertificate* issuer);
  // Whether issuer's key verifies signature over signedPart with the algorithm.
  static bool VerifyWithKeyOf(TQbCertificate* issuer, const TQbSignatureAlgorithmIdentifier* algorithm,
                              const TBytes& signedPart, const TBytes& signature);

  // ---- chain checks (KelvaneCertificateChain.cpp)
  // Checks this certificate against its issuer (null for the last of a
  // chain) and adds flags to status; removes only csUntrustedRoot.
  void VerifyCertificateChain(const TQbObtainCRLEvent& obtainCRL, TQbCertificate* parent,
                              TQbCertificateStatusSet& status);
  static bool CheckPolicies(const TQbCertPoliciesExtension* subject, const TQbCertPoliciesExtension* issuer);
  // Whether the certificate may serve the key purpose (an OID such as
  // serverAuth "1.3.6.1.5.5.7.3.1"): true without an extended key usage
  // extension, or when it names the purpose or (with anyPurpose)
  // anyExtendedKeyUsage; false for one that does not, or that cannot be
  // read. An empty purpose asks for nothing.
  bool AllowsKeyPurpose(std::string_view purpose, bool anyPurpose = true);
  TQbCertCRLDistributionPointsExtension* CheckCRLDistributionPointsExtension();
  void VerifyCRLRevocation(const TQbObtainCRLEvent& obtainCRL, TQbCertificate* parent,
                           TQbCertificateStatusSet& status);
  // The delta list of a base list: its entries come before the base's.
  void VerifyCertificateByDeltaCRL(const TQbObtainCRLEvent& obtainCRL, const TQbGeneralNames* distributionPointName,
                                   TQbCRL* baseCRL, TQbCertificate* parent, TQbCertificateStatusSet& status);
  // 255 when no revocation was found; else the TQbCRLReason ordinal.
  uint8_t GetRevocationReason() const { return FRevocationReason.load(std::memory_order_acquire); }
  void SetRevocationReason(uint8_t value) { FRevocationReason.store(value, std::memory_order_release); }

  // TQbKeyClient
  TKind KeyClientKind() const override { return TKind::kcCertificate; }
  void KeyChanged() override;

protected:
  void InternalAssign(const TQbStorageItem& source) override;
  void FreeData() override;

private:
  friend class TQbCertificateUtils;
  TQbLexemInfo* Lexem(const char* name) const;
  void CheckIssuerName();
  void CheckSubjectName();
  void CheckExtensions();
  void FreeKeys();
  bool VerifyWithIssuerKey(TQbKey& issuerKey);

  std::unique_ptr<TQbASN1Compiler> FParseTree;
  TBytes FRawData;
  void* FHandle = nullptr;
  std::unique_ptr<TQbDistinguishedName> FIssuerName;
  std::unique_ptr<TQbDistinguishedName> FSubjectName;
  std::unique_ptr<TQbExtensions> FExtensions;
  TQbCertCRLDistributionPointsExtension* FDistributionPoints = nullptr;
  std::unique_ptr<TQbKey> FKey;
  std::unique_ptr<TQbKey> FAcceptedKey;
  std::unique_ptr<TQbSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  std::atomic<uint8_t> FRevocationReason{255};
  TQbFreeHandleEvent FRelease;
  std::atomic<int32_t> FSelfSigned{-1};
  bool FRestoringKey = false;
};

class TQbCertificateList : public TQbStorageList {
public:
  explicit TQbCertificateList(TQbStorage* storage) : TQbStorageList(storage) {}
  const TQbStorageItemClass* GetItemClassType() const override { return TQbCertificate::StaticClass(); }
  AnsiString GetItemDefName() const override { return "crt"; }

  TQbCertificate* GetCertificate(int32_t index) { return static_cast<TQbCertificate*>(GetItem(index)); }
  void SetCertificate(int32_t index, const TQbCertificate& certificate) { SetItem(index, certificate); }
  void CheckCertificateName(const AnsiString& name) { CheckItemName(name, true); }
  TQbCertificate* FindCertificate(const AnsiString& name) { return static_cast<TQbCertificate*>(FindItem(name)); }
  TQbCertificate* CertificateByName(const AnsiString& name) {
    return static_cast<TQbCertificate*>(ItemByName(name));
  }
  void GetCertificateNames(TStringList& list) const { GetItemNames(list); }
  // The first certificate in list order whose subject equals name; null when none.
  TQbCertificate* FindCertificateBySubject(const TQbDistinguishedName* name);
};

class TQbCertificateUtils {
public:
  static void SetHandle(TQbCertificate& certificate, void* handle, TQbFreeHandleEvent release) {
    certificate.SetHandle(handle, std::move(release));
  }
};

struct TQbChainRuleFinding {
  TQbCertificateStatus Status = TQbCertificateStatus::csValid;
  AnsiString Text;
};

class TQbCertificateChain {
public:
  // Checks certificates (leaf first, each followed by its issuer). The set
  // starts as [csUntrustedRoot]; only a self-signed last certificate removes
  // it. No trust store is consulted: the caller ends the list with a
  // certificate it trusts.
  // A leaf purpose (a key purpose OID, empty for none) must be named by
  // the first certificate's extended key usage when it has one
  // (anyExtendedKeyUsage alone does not do), else csInvalidKeyUsage.
  // Rules over the whole chain (RFC 5280): the name constraints of every CA
  // (permitted and excluded, critical or not) bind every certificate below
  // it (a self-issued CA certificate below excepted): DNS names (the leaf's
  // common name counts as one when it looks like one and there is no DNS
  // name), addresses, e-mail addresses (of the alternative names and the
  // subject's emailAddress), URIs by their host, and the subject name
  // (directory-name subtrees are leading RDNs, compared without regard to
  // ASCII case and spacing); a critical extension that constrains another
  // form binds a certificate below that holds a name of that form, which
  // is refused; else csInvalidBasicConstraints. With a leaf purpose, an
  // extended key usage of a CA above the leaf must allow it (or
  // anyExtendedKeyUsage), else csInvalidKeyUsage. Finding, when given, gets
  // the first of these (csValid when none): its status and a text naming
  // the certificate and the rule. Each, when given, gets for every
  // certificate the flags of its own check against its issuer (dates,
  // issuer, signature, the issuer's constraints), csUntrustedRoot left out.
  static void VerifyChain(const TQbObtainCRLEvent& obtainCRL, const std::vector<TQbCertificate*>& certificates,
                          TQbCertificateStatusSet& status, std::string_view leafPurpose = {},
                          TQbChainRuleFinding* finding = nullptr,
                          std::vector<TQbCertificateStatusSet>* each = nullptr);
  // The first certificate of the chain from index from on (its anchor
  // included) whose RSA key is shorter than minimumBits: the text naming it
  // (the leaf, an intermediate CA or the CA at the end), empty when none.
  static AnsiString ShortRSAKey(const std::vector<TQbCertificate*>& certificates, int32_t minimumBits,
                                size_t from = 0);
};

// An address of a certificate's names as it is written: four bytes as
// 127.0.0.1, sixteen as eight groups of an IPv6 address (other lengths as
// groups of two bytes).
AnsiString CertificateAddressText(const std::vector<uint8_t>& bytes);

}  // namespace ombrix
