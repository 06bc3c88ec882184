// The signature of a certificate against its issuer's key, the checks of a
// certificate against its issuer, and the checks of a whole chain.
#include <atomic>

#include "runtime/NXDateTime.h"
#include "security/crypto/QbHash.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/QbASN1.h"

namespace ombrix {
namespace {

using S = TQbCertificateStatus;
using TLock = std::unique_lock<std::recursive_mutex>;

bool StartsWith(const AnsiString& text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// The kind of key a signature algorithm needs.
enum class TSignerKind { skUnknown, skRSA, skDSA, skECDSA, skEd25519 };

TSignerKind SignerKindOf(const AnsiString& oid) {
  if (oid == "1.2.840.113549.1.1.1") return TSignerKind::skUnknown;  // a key algorithm, not a signature
  if (StartsWith(oid, "1.2.840.113549.1.1.")) return TSignerKind::skRSA;
  if (oid == "1.2.840.10040.4.3" || StartsWith(oid, "2.16.840.1.101.3.4.3.")) return TSignerKind::skDSA;
  if (StartsWith(oid, "1.2.840.10045.4.")) return TSignerKind::skECDSA;
  if (oid == "1.3.101.112") return TSignerKind::skEd25519;
  return TSignerKind::skUnknown;
}

bool KeyFits(TSignerKind kind, const TQbKey& key) {
  const auto* curve25519 = key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC
                               ? dynamic_cast<const TQbECCryptographyX25519*>(key.ECData().ECCryptography.get())
                               : nullptr;
  const bool x25519 = curve25519 != nullptr;
  switch (kind) {
    case TSignerKind::skRSA: return key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA;
    case TSignerKind::skDSA: return key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaDSA;
    case TSignerKind::skECDSA: return key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC && !x25519;
    case TSignerKind::skEd25519: return x25519 && curve25519->PreHashType == TQbX25519PreHashType::phHash;
    case TSignerKind::skUnknown: break;
  }
  return false;
}

// A DER Dss-Sig-Value as r || s, each as long as Q; empty when malformed.
// Only the one DER encoding of (r, s) is taken: no bytes after the
// SEQUENCE, no negative or padded integers (as ECDSA signatures are read).
TBytes DSASignatureFromDER(const TBytes& der, const TQbKey& key) {
  TQbASN1Compiler c;
  if (!key.DSAData().Q || !c.Parse(TQbASN1Description::asn1_EC_SIGN_DESC, der)) return TBytes();
  const int32_t half = (key.DSAData().Q->BitCount() + 7) / 8;
  const TBigInteger r(c.GetValueByName("R")->GetAsBigInteger());
  const TBigInteger s(c.GetValueByName("S")->GetAsBigInteger());
  if (r.IsZero() || s.IsZero() || r.BitCount() > half * 8 || s.BitCount() > half * 8) return TBytes();
  TQbASN1Compiler exact;
  if (!exact.Parse(TQbASN1Description::asn1_EC_SIGN_DESC)) return TBytes();
  exact.GetValueByName("R")->SetAsBigInteger(r.GetBytes());
  exact.GetValueByName("S")->SetAsBigInteger(s.GetBytes());
  if (exact.Build() != der) return TBytes();
  TBytes out = r.GetBytes(half);
  const TBytes sb = s.GetBytes(half);
  out.insert(out.end(), sb.begin(), sb.end());
  return out;
}

bool IsExactly(const TQbPersistent* object, const TQbPersistentClass* cls) {
  return object && object->ClassType() == cls;
}

}  // namespace

void TQbCertificate::GetSignAndPadAlg(const TQbSignatureAlgorithmIdentifier* algorithm, TQbHashAlgorithm& hash,
                                      TQbPaddingMode& padding) {
  padding = algorithm->PaddingMode();
  hash = padding == TQbPaddingMode::pmPSS ? algorithm->PSSParams().HashAlgorithm : algorithm->HashAlgorithm();
}

bool TQbCertificate::CheckSignature(TQbCertificate* issuer) {
  if (!issuer) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  TQbSignatureAlgorithmIdentifier* algorithm = GetSignatureAlgorithm();
  // The algorithm inside the signed part and the one outside must agree, in
  // OID and parameters, and fit the issuer's key.
  {
    TLock lock(ItemLock());
    TQbLexemInfo* inner = FParseTree->GetValueByName("TBSCertificate")->GetValueByName("Signature");
    TQbLexemInfo* outer = FParseTree->GetValueByName("SignatureAlgorithm");
    if (inner->GetEncodedData() != outer->GetEncodedData()) return false;
  }
  return VerifyWithKeyOf(issuer, algorithm, GetTBSCertificate(), GetSignature());
}

bool TQbCertificate::VerifyWithKeyOf(TQbCertificate* issuer, const TQbSignatureAlgorithmIdentifier* algorithm,
                                     const TBytes& signedPart, const TBytes& signatureBits) {
  const TSignerKind kind = SignerKindOf(algorithm->Algorithm()->Value());
  TQbKey* issuerKey = issuer->GetKey();
  if (!KeyFits(kind, *issuerKey)) return false;
  TQbHashAlgorithm hash;
  TQbPaddingMode padding;
  GetSignAndPadAlg(algorithm, hash, padding);
  TBytes signature = signatureBits;
  if (kind == TSignerKind::skDSA) {
    signature = DSASignatureFromDER(signature, *issuerKey);
    if (signature.empty()) return false;
  }
  if (padding != TQbPaddingMode::pmPSS) return issuerKey->VerifySign(signedPart, signature, hash, padding);
  // PSS parameters belong to this check: a copy of the issuer's key carries them.
  std::unique_ptr<TQbStorageItem> copy = issuerKey->Clone();
  auto* key = static_cast<TQbKey*>(copy.get());
  key->SetPSSParams(&algorithm->PSSParams());
  return key->VerifySign(signedPart, signature, hash, padding);
}

TQbCertCRLDistributionPointsExtension* TQbCertificate::CheckCRLDistributionPointsExtension() {
  TQbExtensions* list = GetExtensions();
  TLock lock(ItemLock());
  if (!FDistributionPoints)
    FDistributionPoints = static_cast<TQbCertCRLDistributionPointsExtension*>(
        list->FindExtensionByClass(TQbCertCRLDistributionPointsExtension::StaticClass()));
  return FDistributionPoints;
}

namespace {

// The supplier's list, held for the running check; null when it has none
// or raises.
TQbCRL* ObtainQuietly(const TQbObtainCRLEvent& obtainCRL, TQbCertificate* sender, const TQbGeneralNames* names,
                      bool update) {
  TQbCRL* crl = nullptr;
  try {
    obtainCRL(sender, names, update, crl);
  } catch (...) {
    return nullptr;
  }
  TQbCRLCheckContext::Keep(crl);
  return crl;
}

constexpr uint8_t kRemoveFromCRL = static_cast<uint8_t>(TQbCRLReason::crRemoveFromCRL);

}  // namespace

void TQbCertificate::VerifyCRLRevocation(const TQbObtainCRLEvent& obtainCRL, TQbCertificate* parent,
                                         TQbCertificateStatusSet& status) {
  if (!obtainCRL) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCertCRLDistributionPointsExtension* points = CheckCRLDistributionPointsExtension();
  if (!points) return;
  auto* freshest = static_cast<TQbCertFreshestCRLExtension*>(
      GetExtensions()->FindExtensionByClass(TQbCertFreshestCRLExtension::StaticClass()));
  SetRevocationReason(255);
  // Lists are downloaded only for a certificate whose issuer's signature
  // verified, and must be signed by that issuer.
  bool verified = false;
  if (parent) {
    try {
      verified = CheckSignature(parent);
    } catch (const Exception&) {
    }
  }
  TQbCRLCheckContext context(parent, verified);
  const TQbCRLDistributionPointList* list = points->CRLDistributionPoints();
  bool obtained = false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    SetRevocationReason(255);
    const TQbCRLDistributionPoint* point = list->GetCRLDistributionPoint(i);
    if (point->DistributionPointName()->GetCount() == 0) continue;
    TQbCRL* crl = ObtainQuietly(obtainCRL, this, point->DistributionPointName(), false);
    if (!crl) continue;
    if (crl->GetNextUpdate() < NowUTC()) {
      crl = ObtainQuietly(obtainCRL, this, point->DistributionPointName(), true);
      if (!crl) continue;
      // Still past its next update: the list may miss recent revocations.
      if (crl->GetNextUpdate() < NowUTC()) status.Include(S::csCRLIsNotValid);
    }
    obtained = true;
    if (!crl->CheckCompliance(this, point)) status.Include(S::csCRLIsNotValid);
    if (freshest && freshest->CRLDistributionPoints()->GetCount() > i) {
      const TQbCRLDistributionPoint* delta = freshest->CRLDistributionPoints()->GetCRLDistributionPoint(i);
      if (delta->DistributionPointName()->GetCount() == 0) {
        status.Include(S::csCRLIsNotValid);
        continue;
      }
      VerifyCertificateByDeltaCRL(obtainCRL, delta->DistributionPointName(), crl, parent, status);
    }
    if (auto* own = static_cast<TQbCertFreshestCRLExtension*>(
            crl->GetExtensions()->FindExtensionByClass(TQbCertFreshestCRLExtension::StaticClass()))) {
      for (int32_t k = 0; k < own->CRLDistributionPoints()->GetCount(); ++k) {
        const TQbGeneralNames* names = own->CRLDistributionPoints()->GetCRLDistributionPoint(k)->DistributionPointName();
        if (names->GetCount() == 0) status.Include(S::csCRLIsNotValid);
        else VerifyCertificateByDeltaCRL(obtainCRL, names, crl, parent, status);
      }
    }
    if (parent) crl->VerifyCRLChain(parent, status);
    TQbCRLReason reason;
    if (crl->FindCertificate(this, reason) && GetRevocationReason() != kRemoveFromCRL)
      SetRevocationReason(static_cast<uint8_t>(reason));
    if (GetRevocationReason() != 255 && GetRevocationReason() != kRemoveFromCRL) {
      status.Include(S::csCertificateIsRevoked);
      return;
    }
  }
  if (!obtained && list->GetCount() > 0) status.Include(S::csCRLNotFound);
}

void TQbCertificate::VerifyCertificateByDeltaCRL(const TQbObtainCRLEvent& obtainCRL,
                                                 const TQbGeneralNames* distributionPointName, TQbCRL* baseCRL,
                                                 TQbCertificate* parent, TQbCertificateStatusSet& status) {
  if (!baseCRL || !obtainCRL) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TQbCRLCheckContext context(parent, TQbCRLCheckContext::Current() && TQbCRLCheckContext::Current()->AllowDownload());
  TQbCRL* delta = ObtainQuietly(obtainCRL, this, distributionPointName, false);
  if (!delta) return;
  if (delta->GetNextUpdate() < NowUTC()) {
    delta = ObtainQuietly(obtainCRL, this, distributionPointName, true);
    if (!delta) {
      status.Include(S::csCRLNotFound);
      return;
    }
    if (delta->GetNextUpdate() < NowUTC()) status.Include(S::csCRLIsNotValid);
  }
  if (!baseCRL->CheckCompliance(delta)) status.Include(S::csCRLIsNotValid);
  if (parent) delta->VerifyCRLChain(parent, status);
  TQbCRLReason reason;
  if (delta->FindCertificate(this, reason) && GetRevocationReason() != kRemoveFromCRL)
    SetRevocationReason(static_cast<uint8_t>(reason));
}

bool TQbCertificate::CheckPolicies(const TQbCertPoliciesExtension* subject, const TQbCertPoliciesExtension* issuer) {
  if (!subject || !issuer) return false;
  const TQbPolicyList* theirs = issuer->Policies();
  for (int32_t i = 0; i < theirs->GetCount(); ++i)
    if (theirs->GetPolicy(i)->PolicyIdentifier == "2.5.29.32.0") return true;
  const TQbPolicyList* ours = subject->Policies();
  for (int32_t i = 0; i < ours->GetCount(); ++i) {
    bool found = false;
    for (int32_t j = 0; j < theirs->GetCount() && !found; ++j)
      found = theirs->GetPolicy(j)->PolicyIdentifier == ours->GetPolicy(i)->PolicyIdentifier;
    if (!found) return false;
  }
  return true;
}

bool TQbCertificate::AllowsKeyPurpose(std::string_view purpose) {
  if (purpose.empty()) return true;
  TQbExtensions* list = GetExtensions();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TQbCertificateExtension* e = list->GetExtension(i);
    if (e->OID()->Value() != "2.5.29.37") continue;
    const auto* usage = dynamic_cast<const TQbCertExtendedKeyUsageExtension*>(e);
    if (!usage || !usage->KeyPurposes()) return false;
    for (int32_t j = 0; j < usage->KeyPurposes()->GetCount(); ++j) {
      const AnsiString& oid = usage->KeyPurposes()->GetOId(j)->Value();
      if (oid == purpose || oid == "2.5.29.37.0") return true;
    }
    return false;
  }
  return true;
}

void TQbCertificate::VerifyCertificateChain(const TQbObtainCRLEvent& obtainCRL, TQbCertificate* parent,
                                            TQbCertificateStatusSet& status) {
  const TDateTime now = NowUTC();
  if (now < GetNotBefore() || now > GetNotAfter()) status.Include(S::csExpired);

  if (parent) {
    if (!GetIssuerName()->Equals(parent->GetSubjectName())) status.Include(S::csIssuerNotEqualSubject);
    const TQbCertPoliciesExtension* pending = nullptr;
    if (auto* own = static_cast<TQbCertPoliciesExtension*>(
            GetExtensions()->FindExtensionByClass(TQbCertPoliciesExtension::StaticClass()));
        own && own->Critical())
      pending = own;
    bool basicConstraints = false;
    TQbExtensions* theirs = parent->GetExtensions();
    for (int32_t i = 0; i < theirs->GetCount(); ++i) {
      TQbCertificateExtension* e = theirs->GetExtension(i);
      if (auto* bc = dynamic_cast<TQbCertBasicConstraintsExtension*>(e)) {
        basicConstraints = true;
        if (!bc->CA) status.Include(S::csInvalidBasicConstraints);
      } else if (auto* ku = dynamic_cast<TQbCertKeyUsageExtension*>(e)) {
        if (!ku->KeyUsageFlags.Contains(TQbKeyUsageFlag::kfKeyCertSign)) status.Include(S::csInvalidKeyUsage);
      } else if (auto* policies = dynamic_cast<TQbCertPoliciesExtension*>(e)) {
        if (pending && !CheckPolicies(pending, policies)) status.Include(S::csInvalidPolicies);
        pending = nullptr;
      }
    }
    if (!basicConstraints) status.Include(S::csInvalidBasicConstraints);
    if (pending && !parent->GetIsSelfSigned() && !parent->GetIssuerName()->Equals(parent->GetSubjectName()))
      status.Include(S::csInvalidPolicies);
    if (!CheckSignature(parent)) status.Include(S::csInvalidSignature);
  } else if (GetIsSelfSigned()) {
    status.Exclude(S::csUntrustedRoot);
    return;
  }

  // Weak hashes, judged by the signature algorithm whatever the key: pure
  // EdDSA hashes inside the scheme and is not weak.
  if (GetSignatureAlgorithm()->Algorithm()->Value() != "1.3.101.112") {
    TQbHashAlgorithm hash;
    TQbPaddingMode padding;
    GetSignAndPadAlg(GetSignatureAlgorithm(), hash, padding);
    switch (hash) {
      case TQbHashAlgorithm::haNone:
      case TQbHashAlgorithm::haMD5:
      case TQbHashAlgorithm::haMD4:
      case TQbHashAlgorithm::haMD2: status.Include(S::csForbiddenSignature); break;
      case TQbHashAlgorithm::haSHA1: status.Include(S::csInsecureSignature); break;
      default: break;
    }
  }

  if (obtainCRL) VerifyCRLRevocation(obtainCRL, parent, status);

  TQbExtensions* own = GetExtensions();
  for (int32_t i = 0; i < own->GetCount(); ++i) {
    const TQbCertificateExtension* e = own->GetExtension(i);
    if (!e->Critical()) continue;
    if (IsExactly(e, TQbCertBasicConstraintsExtension::StaticClass()) ||
        IsExactly(e, TQbCertKeyUsageExtension::StaticClass()) ||
        IsExactly(e, TQbCertExtendedKeyUsageExtension::StaticClass()) ||
        IsExactly(e, TQbCertSubjectAlternativeNameExtension::StaticClass()) ||
        IsExactly(e, TQbCertPoliciesExtension::StaticClass()) ||
        IsExactly(e, TQbCertCRLDistributionPointsExtension::StaticClass()))
      continue;
    status.Include(S::csUnknownCriticalExtension);
  }
}

void TQbCertificateChain::VerifyChain(const TQbObtainCRLEvent& obtainCRL,
                                      const std::vector<TQbCertificate*>& certificates,
                                      TQbCertificateStatusSet& status, std::string_view leafPurpose) {
  status = TQbCertificateStatusSet();
  status.Include(S::csUntrustedRoot);
  const size_t count = certificates.size();
  if (count == 0) return;
  if (!leafPurpose.empty() && !certificates[0]->AllowsKeyPurpose(leafPurpose)) status.Include(S::csInvalidKeyUsage);
  for (size_t i = 0; i + 1 < count; ++i)
    certificates[i]->VerifyCertificateChain(obtainCRL, certificates[i + 1], status);
  certificates[count - 1]->VerifyCertificateChain(obtainCRL, nullptr, status);

  // Path length: a CA with a length constraint of n may have at most n
  // intermediate CAs below it that are not self-issued (RFC 5280, 4.2.1.9).
  int32_t below = 0;  // non-self-issued CAs between the leaf and certificate i
  for (size_t i = 1; i < count; ++i) {
    TQbCertificate* ca = certificates[i];
    TQbExtensions* list = ca->GetExtensions();
    for (int32_t j = 0; j < list->GetCount(); ++j)
      if (auto* bc = dynamic_cast<TQbCertBasicConstraintsExtension*>(list->GetExtension(j)))
        if (bc->CA && bc->HasPathLengthConstraint && below > bc->PathLengthConstraint)
          status.Include(S::csInvalidBasicConstraints);
    if (!ca->GetIssuerName()->Equals(ca->GetSubjectName())) ++below;
  }
}

}  // namespace ombrix
