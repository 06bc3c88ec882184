// The signature of a certificate against its issuer's key, the checks of a
// certificate against its issuer, and the checks of a whole chain.
#include <algorithm>
#include <atomic>

#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXUtf8.h"
#include "security/crypto/QbHash.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

AnsiString CertificateAddressText(const std::vector<uint8_t>& bytes) {
  AnsiString text;
  if (bytes.size() == 4) {
    for (size_t i = 0; i < 4; ++i) text += (i ? "." : "") + std::to_string(bytes[i]);
    return text;
  }
  static const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    if (i) text += ':';
    const int group = bytes[i] * 256 + bytes[i + 1];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (group >> shift) & 15;
      if (nibble || started || shift == 0) {
        text += hex[nibble];
        started = true;
      }
    }
  }
  return text;
}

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

bool TQbCertificate::AllowsKeyPurpose(std::string_view purpose, bool anyPurpose) {
  if (purpose.empty()) return true;
  TQbExtensions* list = GetExtensions();
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    TQbCertificateExtension* e = list->GetExtension(i);
    if (e->OID()->Value() != "2.5.29.37") continue;
    const auto* usage = dynamic_cast<const TQbCertExtendedKeyUsageExtension*>(e);
    if (!usage || !usage->KeyPurposes()) return false;
    for (int32_t j = 0; j < usage->KeyPurposes()->GetCount(); ++j) {
      const AnsiString& oid = usage->KeyPurposes()->GetOId(j)->Value();
      if (oid == purpose || (anyPurpose && oid == "2.5.29.37.0")) return true;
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
    // Name constraints: the chain check applies them.
    if (e->OID()->Value() == "2.5.29.30") continue;
    status.Include(S::csUnknownCriticalExtension);
  }
}

namespace {

// ---- rules over the whole chain

// One DER element: its tag and the bytes of its contents.
struct TDer {
  uint8_t Tag = 0;
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  const uint8_t* Start = nullptr;  // the element's tag
};

// Reads the element at from (definite lengths only); false when it runs
// past the end.
bool ReadDer(const uint8_t* data, size_t size, size_t& from, TDer& out) {
  if (from + 2 > size) return false;
  out.Start = data + from;
  out.Tag = data[from++];
  size_t length = data[from++];
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || from + bytes > size) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | data[from++];
  }
  if (length > size - from) return false;
  out.Data = data + from;
  out.Size = length;
  from += length;
  return true;
}

// The elements inside a constructed element; false when malformed.
bool Children(const TDer& parent, std::vector<TDer>& out) {
  out.clear();
  size_t at = 0;
  while (at < parent.Size) {
    TDer child;
    if (!ReadDer(parent.Data, parent.Size, at, child)) return false;
    out.push_back(child);
  }
  return true;
}

// The general-name forms, by their context tags.
constexpr uint8_t kOtherNameTag = 0xA0, kEmailTag = 0x81, kDNSNameTag = 0x82, kX400Tag = 0xA3,
                  kDirectoryNameTag = 0xA4, kEdiPartyTag = 0xA5, kURITag = 0x86, kIPAddressTag = 0x87,
                  kRegisteredIDTag = 0x88;

// The name of a form whose constraints are not checked here.
const char* UncheckedFormName(uint8_t tag) {
  switch (tag) {
    case kOtherNameTag: return "otherName";
    case kX400Tag: return "x400Address";
    case kEdiPartyTag: return "ediPartyName";
    case kRegisteredIDTag: return "registeredID";
    default: return "unknown";
  }
}

// The names of a certificate that name constraints bind.
struct TCertificateNames {
  std::vector<std::string> DNSNames;
  std::vector<std::vector<uint8_t>> Addresses;
  std::vector<std::string> Emails;  // of the alternative names and the subject's emailAddress
  std::vector<std::string> URIs;
  std::vector<uint8_t> UncheckedForms;  // tags of the alternative names of other forms
};

struct TSubtrees {
  std::vector<std::string> DNSNames;
  std::vector<std::vector<uint8_t>> Addresses;  // address then mask
  std::vector<std::string> Emails;
  std::vector<std::string> URIs;
  std::vector<std::vector<uint8_t>> DirectoryNames;  // the DER of each Name
  std::vector<uint8_t> UncheckedForms;
};

struct TNameConstraints {
  TSubtrees Permitted, Excluded;
  bool Critical = false;
};

TQbCertificateExtension* ExtensionByOID(TQbCertificate* certificate, std::string_view oid) {
  TQbExtensions* list = certificate->GetExtensions();
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (list->GetExtension(i)->OID()->Value() == oid) return list->GetExtension(i);
  return nullptr;
}

// A common name that is a DNS name (letters, digits, hyphens and at least
// one dot between labels), as it is checked when there is no DNS name.
bool LooksLikeDNSName(const AnsiString& text) {
  bool dot = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (i == 0 || i + 1 == text.size() || text[i - 1] == '.') return false;
      dot = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 (c == '*' && i == 0))) {
      return false;
    }
  }
  return dot;
}

std::string TextOf(const TDer& item) { return std::string(reinterpret_cast<const char*>(item.Data), item.Size); }

// The DER of the certificate's subject name as the certificate holds it
// (empty when the signed part cannot be read).
std::vector<uint8_t> SubjectDer(TQbCertificate* certificate) {
  const TBytes tbs = certificate->GetTBSCertificate();
  size_t at = 0;
  TDer whole;
  std::vector<TDer> fields;
  if (!ReadDer(tbs.data(), tbs.size(), at, whole) || whole.Tag != 0x30 || !Children(whole, fields)) return {};
  // [0] version, serial number, signature, issuer, validity, subject.
  const size_t subject = !fields.empty() && fields[0].Tag == 0xA0 ? 5 : 4;
  if (fields.size() <= subject || fields[subject].Tag != 0x30) return {};
  return std::vector<uint8_t>(fields[subject].Start, fields[subject].Data + fields[subject].Size);
}

// The attributes of a Name (SEQUENCE OF SET OF AttributeTypeAndValue) by
// RDN; false when malformed.
bool ReadRDNs(const std::vector<uint8_t>& der, std::vector<std::vector<TDer>>& rdns) {
  rdns.clear();
  size_t at = 0;
  TDer name;
  std::vector<TDer> sets, attributes;
  if (!ReadDer(der.data(), der.size(), at, name) || name.Tag != 0x30 || at != der.size() || !Children(name, sets))
    return false;
  for (const TDer& set : sets) {
    if (set.Tag != 0x31 || !Children(set, attributes) || attributes.empty()) return false;
    for (const TDer& attribute : attributes) {
      std::vector<TDer> parts;
      if (attribute.Tag != 0x30 || !Children(attribute, parts) || parts.size() != 2 || parts[0].Tag != 0x06)
        return false;
    }
    rdns.push_back(attributes);
  }
  return true;
}

// The names of the certificate: the alternative names, the subject's
// e-mail addresses and, with commonName, the common names that are DNS
// names when there is no DNS name. False when they cannot be read.
bool NamesOf(TQbCertificate* certificate, bool commonName, TCertificateNames& names) {
  if (TQbCertificateExtension* e = ExtensionByOID(certificate, "2.5.29.17")) {
    const TBytes& raw = e->RawData();
    size_t at = 0;
    TDer sequence;
    std::vector<TDer> items;
    if (!ReadDer(raw.data(), raw.size(), at, sequence) || sequence.Tag != 0x30 || !Children(sequence, items))
      return false;
    for (const TDer& item : items) {
      switch (item.Tag) {
        case kDNSNameTag: names.DNSNames.push_back(TextOf(item)); break;
        case kIPAddressTag: names.Addresses.emplace_back(item.Data, item.Data + item.Size); break;
        case kEmailTag: names.Emails.push_back(TextOf(item)); break;
        case kURITag: names.URIs.push_back(TextOf(item)); break;
        case kDirectoryNameTag: break;  // directory names are checked through the subject
        default: names.UncheckedForms.push_back(item.Tag); break;
      }
    }
  }
  const TQbDistinguishedName* subject = certificate->GetSubjectName();
  for (int32_t r = 0; r < subject->GetCount(); ++r) {
    const TQbRelativeDistinguishedName* rdn = subject->GetItem(r);
    for (int32_t a = 0; a < rdn->GetCount(); ++a) {
      const TQbASN1Attribute* attribute = rdn->GetItem(a);
      if (attribute->OId() && attribute->OId()->Value() == "1.2.840.113549.1.9.1")
        names.Emails.emplace_back(attribute->Value().begin(), attribute->Value().end());
    }
  }
  if (commonName && names.DNSNames.empty()) {
    for (int32_t i = 0; i < subject->GetValueCount(); ++i)
      if (subject->GetName(i) == "2.5.4.3" || subject->GetName(i) == "CN")
        if (LooksLikeDNSName(subject->GetValueFromIndex(i))) names.DNSNames.push_back(subject->GetValueFromIndex(i));
  }
  return true;
}

bool ReadSubtrees(const TDer& node, TSubtrees& out) {
  std::vector<TDer> subtrees, parts;
  if (!Children(node, subtrees)) return false;
  for (const TDer& subtree : subtrees) {
    if (subtree.Tag != 0x30 || !Children(subtree, parts) || parts.empty()) return false;
    const TDer& base = parts[0];
    switch (base.Tag) {
      case kDNSNameTag: out.DNSNames.push_back(TextOf(base)); break;
      case kIPAddressTag:
        if (base.Size != 8 && base.Size != 32) return false;
        out.Addresses.emplace_back(base.Data, base.Data + base.Size);
        break;
      case kEmailTag: out.Emails.push_back(TextOf(base)); break;
      case kURITag: out.URIs.push_back(TextOf(base)); break;
      case kDirectoryNameTag: {
        std::vector<uint8_t> name(base.Data, base.Data + base.Size);
        std::vector<std::vector<TDer>> rdns;
        if (!ReadRDNs(name, rdns)) return false;
        out.DirectoryNames.push_back(std::move(name));
        break;
      }
      default: out.UncheckedForms.push_back(base.Tag); break;
    }
  }
  return true;
}

// The certificate's name constraints; false when it has none, malformed
// counts as having them (malformed set).
bool NameConstraintsOf(TQbCertificate* certificate, TNameConstraints& constraints, bool& malformed) {
  malformed = false;
  TQbCertificateExtension* e = ExtensionByOID(certificate, "2.5.29.30");
  if (!e) return false;
  constraints.Critical = e->Critical();
  const TBytes& raw = e->RawData();
  size_t at = 0;
  TDer sequence;
  std::vector<TDer> parts;
  if (!ReadDer(raw.data(), raw.size(), at, sequence) || sequence.Tag != 0x30 || at != raw.size() ||
      !Children(sequence, parts)) {
    malformed = true;
    return true;
  }
  for (const TDer& part : parts) {
    const bool ok = part.Tag == 0xA0   ? ReadSubtrees(part, constraints.Permitted)
                    : part.Tag == 0xA1 ? ReadSubtrees(part, constraints.Excluded)
                                       : false;
    if (!ok) malformed = true;
  }
  return true;
}

char LowerAsciiChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWithIgnoringCase(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && valuetext::SameTextAscii(text.substr(text.size() - tail.size()), tail);
}

// A DNS name inside a subtree: the base itself or a name below it (a base
// with a leading dot: only names below it); an empty base holds every name.
bool DNSNameWithin(const std::string& name, const std::string& base) {
  if (base.empty()) return true;
  if (name.size() < base.size()) return false;
  const size_t offset = name.size() - base.size();
  if (offset > 0 && base[0] != '.' && name[offset - 1] != '.') return false;
  return valuetext::SameTextAscii(std::string_view(name).substr(offset), base);
}

bool AddressWithin(const std::vector<uint8_t>& address, const std::vector<uint8_t>& subtree) {
  const size_t n = address.size();
  if (subtree.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i)
    if ((address[i] & subtree[n + i]) != (subtree[i] & subtree[n + i])) return false;
  return true;
}

// An e-mail address inside a subtree: a base with "@" is one mailbox (the
// local part as written, the host in any case; nothing before the "@": any
// mailbox of the host); a base with a leading dot
// holds the addresses of every host below that domain; any other base the
// addresses of that one host.
bool EmailWithin(std::string_view email, std::string_view base) {
  const size_t at = email.rfind('@');
  const std::string_view local = email.substr(0, at), host = email.substr(at + 1);
  const size_t baseAt = base.rfind('@');
  if (baseAt != std::string_view::npos)
    return (baseAt == 0 || local == base.substr(0, baseAt)) &&
           valuetext::SameTextAscii(host, base.substr(baseAt + 1));
  if (!base.empty() && base[0] == '.') return host.size() > base.size() && EndsWithIgnoringCase(host, base);
  return valuetext::SameTextAscii(host, base);
}

bool EmailReadable(std::string_view email) {
  const size_t at = email.rfind('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size();
}

// The host of a URI (after "scheme://" and any user information, up to the
// port, path, query or fragment; an IPv6 literal without its brackets);
// empty when the URI names none.
std::string_view URIHost(std::string_view uri) {
  const size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  std::string_view authority = uri.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  const size_t user = authority.rfind('@');
  if (user != std::string_view::npos) authority = authority.substr(user + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

// A URI inside a subtree, by its host: a base with a leading dot holds the
// hosts below that domain, any other base that one host.
bool URIWithin(std::string_view host, std::string_view base) {
  if (!base.empty() && base[0] == '.') return host.size() > base.size() && EndsWithIgnoringCase(host, base);
  return valuetext::SameTextAscii(host, base);
}

// An attribute value compared as directory names compare: strings in
// UTF-8, ASCII letters in one case, white space trimmed and runs of it made
// one blank; other values as their DER.
std::string CanonicalValue(const TDer& value) {
  std::string text;
  switch (value.Tag) {
    case 0x0C: case 0x12: case 0x13: case 0x14: case 0x16: case 0x1A: case 0x1B:
      text = TextOf(value);
      break;
    case 0x1E:  // BMPString
    case 0x1C: {  // UniversalString
      const size_t width = value.Tag == 0x1E ? 2 : 4;
      if (value.Size % width != 0) return "\x01" + TextOf(value);
      for (size_t i = 0; i < value.Size; i += width) {
        char32_t c = 0;
        for (size_t k = 0; k < width; ++k) c = (c << 8) | value.Data[i + k];
        AppendUtf8(text, c);
      }
      break;
    }
    default: {
      std::string der(1, '\x01');
      der += static_cast<char>(value.Tag);
      return der + TextOf(value);
    }
  }
  std::string out(1, '\x00');
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) {
      blank = out.size() > 1;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += LowerAsciiChar(c);
  }
  return out;
}

// Whether two RDNs hold the same attributes (in any order), values
// compared by CanonicalValue.
bool SameRDN(const std::vector<TDer>& a, const std::vector<TDer>& b) {
  if (a.size() != b.size()) return false;
  std::vector<bool> used(b.size(), false);
  for (const TDer& x : a) {
    std::vector<TDer> xp;
    Children(x, xp);
    bool found = false;
    for (size_t k = 0; k < b.size() && !found; ++k) {
      if (used[k]) continue;
      std::vector<TDer> yp;
      Children(b[k], yp);
      if (TextOf(xp[0]) == TextOf(yp[0]) && CanonicalValue(xp[1]) == CanonicalValue(yp[1])) found = used[k] = true;
    }
    if (!found) return false;
  }
  return true;
}

// A directory name inside a subtree: the base's RDNs are the first RDNs of
// the name.
bool DirectoryNameWithin(const std::vector<std::vector<TDer>>& name, const std::vector<uint8_t>& baseDer) {
  std::vector<std::vector<TDer>> base;
  if (!ReadRDNs(baseDer, base) || base.size() > name.size()) return false;
  for (size_t i = 0; i < base.size(); ++i)
    if (!SameRDN(base[i], name[i])) return false;
  return true;
}

AnsiString SubtreeText(const std::vector<uint8_t>& subtree) {
  const size_t n = subtree.size() / 2;
  int bits = 0;
  for (size_t i = n; i < subtree.size(); ++i)
    for (int b = 7; b >= 0; --b) bits += (subtree[i] >> b) & 1;
  return CertificateAddressText(std::vector<uint8_t>(subtree.begin(), subtree.begin() + static_cast<std::ptrdiff_t>(n))) +
         "/" + std::to_string(bits);
}

AnsiString DirectoryNameText(const std::vector<uint8_t>& der) {
  TQbDistinguishedName name;
  name.Decode(der, 0, static_cast<int32_t>(der.size()));
  return name.ToString();
}

// One line of printable characters, of bounded length.
AnsiString Shown(AnsiString text) {
  constexpr size_t kMaxShown = 200;
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  if (text.size() > kMaxShown) text = text.substr(0, kMaxShown) + "...";
  return text;
}

AnsiString CertificateText(TQbCertificate* certificate) {
  return "'" + Shown(certificate->GetSubjectName()->ToString()) + "'";
}

// One form of names against its subtrees: the text of the first name that
// is excluded or outside the permitted subtrees (what, the name's text and
// the subtree's), empty when none is.
template <class TName, class TBase, class TWithin, class TText, class TBaseText>
AnsiString FormBreach(const std::vector<TName>& names, const std::vector<TBase>& permitted,
                      const std::vector<TBase>& excluded, const AnsiString& what, const AnsiString& plural,
                      TWithin within, TText text, TBaseText baseText, const AnsiString& about, const AnsiString& of) {
  for (const TName& name : names) {
    for (const TBase& base : excluded)
      if (within(name, base))
        return about + "the " + what + " " + text(name) + ", which the name constraints" + of + " exclude (" +
               baseText(base) + ")";
    if (permitted.empty()) continue;
    bool inside = false;
    for (const TBase& base : permitted) inside = inside || within(name, base);
    if (!inside)
      return about + "the " + what + " " + text(name) + ", outside the " + plural + " the name constraints" + of +
             " permit";
  }
  return {};
}

// The first name of the certificate outside the CA's constraints: the
// text; empty when all are inside.
AnsiString ConstraintBreach(TQbCertificate* certificate, bool leaf, TQbCertificate* ca,
                            const TNameConstraints& constraints) {
  TCertificateNames names;
  const AnsiString about = "the certificate " + CertificateText(certificate) + " holds ";
  const AnsiString of = " of the CA certificate " + CertificateText(ca);
  if (!NamesOf(certificate, leaf, names))
    return "the certificate " + CertificateText(certificate) +
           " has names that cannot be read, under the name constraints" + of;
  const TSubtrees& p = constraints.Permitted;
  const TSubtrees& x = constraints.Excluded;
  auto quoted = [](const std::string& s) { return "'" + Shown(s) + "'"; };
  AnsiString breach = FormBreach(names.DNSNames, p.DNSNames, x.DNSNames, "DNS name", "DNS names", DNSNameWithin, quoted, quoted,
                                 about, of);
  if (breach.empty())
    breach = FormBreach(
        names.Addresses, p.Addresses, x.Addresses, "address", "addresses", AddressWithin,
        [](const std::vector<uint8_t>& a) { return CertificateAddressText(a); }, SubtreeText, about, of);
  if (breach.empty() && (!p.Emails.empty() || !x.Emails.empty())) {
    for (const std::string& email : names.Emails)
      if (!EmailReadable(email))
        return about + "the e-mail address '" + Shown(email) + "', which cannot be checked against the name constraints" +
               of;
    breach = FormBreach(
        names.Emails, p.Emails, x.Emails, "e-mail address", "e-mail addresses",
        [](const std::string& e, const std::string& b) { return EmailWithin(e, b); }, quoted, quoted, about, of);
  }
  if (breach.empty() && (!p.URIs.empty() || !x.URIs.empty())) {
    for (const std::string& uri : names.URIs)
      if (URIHost(uri).empty())
        return about + "the URI '" + Shown(uri) + "', which names no host to check against the name constraints" + of;
    breach = FormBreach(
        names.URIs, p.URIs, x.URIs, "URI", "URIs",
        [](const std::string& u, const std::string& b) { return URIWithin(URIHost(u), b); }, quoted, quoted, about,
        of);
  }
  if (breach.empty() && (!p.DirectoryNames.empty() || !x.DirectoryNames.empty())) {
    std::vector<std::vector<TDer>> subject;
    const std::vector<uint8_t> subjectDer = SubjectDer(certificate);
    ReadRDNs(subjectDer, subject);
    if (!subject.empty()) {
      const std::vector<std::vector<std::vector<TDer>>> one{subject};
      breach = FormBreach(
          one, p.DirectoryNames, x.DirectoryNames, "subject name", "subject names", DirectoryNameWithin,
          [&](const std::vector<std::vector<TDer>>&) { return CertificateText(certificate); },
          [](const std::vector<uint8_t>& b) { return "'" + Shown(DirectoryNameText(b)) + "'"; }, "the certificate has ",
          of);
    }
  }
  if (breach.empty())
    for (uint8_t form : names.UncheckedForms) {
      const auto constrains = [form](const std::vector<uint8_t>& forms) {
        return std::find(forms.begin(), forms.end(), form) != forms.end();
      };
      if (constrains(p.UncheckedForms) || constrains(x.UncheckedForms))
        return AnsiString(constraints.Critical ? "the critical" : "the") + " name constraints" + of + " constrain " +
               UncheckedFormName(form) +
               " names, a form this driver does not check, and the certificate " + CertificateText(certificate) +
               " holds one";
    }
  return breach;
}

bool SelfIssued(TQbCertificate* certificate) {
  return certificate->GetIssuerName()->Equals(certificate->GetSubjectName());
}

}  // namespace

AnsiString TQbCertificateChain::ShortRSAKey(const std::vector<TQbCertificate*>& certificates, int32_t minimumBits,
                                            size_t from) {
  for (size_t i = from; i < certificates.size(); ++i) {
    TQbKey* key = nullptr;
    try {
      key = certificates[i]->GetKey();
    } catch (const Exception&) {
      continue;
    }
    if (!key || key->GetAlgorithm() != TQbAsymmetricAlgorithm::aaRSA || key->GetBitCount() >= minimumBits) continue;
    return Format("The %s certificate %s has a %d-bit RSA key, shorter than the %d bits required of every "
                  "certificate of the chain: the CA must issue its certificates with a longer key",
                  {AnsiString(i == 0 ? "server's" : i + 1 == certificates.size() ? "CA" : "intermediate CA"),
                   CertificateText(certificates[i]), key->GetBitCount(), minimumBits});
  }
  return {};
}

static AnsiString KeyPurposeText(std::string_view purpose) {
  return purpose == "1.3.6.1.5.5.7.3.1"   ? AnsiString("server authentication")
         : purpose == "1.3.6.1.5.5.7.3.2" ? AnsiString("client authentication")
                                          : AnsiString(purpose);
}

void TQbCertificateChain::VerifyChain(const TQbObtainCRLEvent& obtainCRL,
                                      const std::vector<TQbCertificate*>& certificates,
                                      TQbCertificateStatusSet& status, std::string_view leafPurpose,
                                      TQbChainRuleFinding* finding, std::vector<TQbCertificateStatusSet>* each) {
  status = TQbCertificateStatusSet();
  status.Include(S::csUntrustedRoot);
  const size_t count = certificates.size();
  if (each) each->assign(count, TQbCertificateStatusSet());
  if (count == 0) return;
  auto found = [&](S what, const AnsiString& text) {
    if (finding && finding->Status == S::csValid && !status.Contains(what)) *finding = {what, text};
    status.Include(what);
  };
  // The leaf's own extended key usage must name the purpose: any purpose
  // alone does not do for the certificate that is used.
  if (!leafPurpose.empty() && !certificates[0]->AllowsKeyPurpose(leafPurpose, false))
    found(S::csInvalidKeyUsage, "The certificate " + CertificateText(certificates[0]) +
                                    " has an extended key usage that does not name " + KeyPurposeText(leafPurpose) +
                                    " (unsuitable certificate purpose)");
  for (size_t i = 0; i < count; ++i) {
    TQbCertificateStatusSet own;
    own.Include(S::csUntrustedRoot);
    certificates[i]->VerifyCertificateChain(obtainCRL, i + 1 < count ? certificates[i + 1] : nullptr, own);
    if (each) {
      (*each)[i] = own;
      (*each)[i].Exclude(S::csUntrustedRoot);
    }
    if (i + 1 < count || own.Contains(S::csUntrustedRoot)) own.Exclude(S::csUntrustedRoot);
    else status.Exclude(S::csUntrustedRoot);
    status.Bits = static_cast<uint16_t>(status.Bits | own.Bits);
  }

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

  // Name constraints bind every certificate below the CA that sets them.
  for (size_t i = 1; i < count; ++i) {
    TNameConstraints constraints;
    bool malformed = false;
    if (!NameConstraintsOf(certificates[i], constraints, malformed)) continue;
    if (malformed) {
      found(S::csInvalidBasicConstraints,
            "The name constraints of the CA certificate " + CertificateText(certificates[i]) + " cannot be read");
      continue;
    }
    for (size_t j = 0; j < i; ++j) {
      if (j > 0 && SelfIssued(certificates[j])) continue;
      const AnsiString breach = ConstraintBreach(certificates[j], j == 0, certificates[i], constraints);
      if (!breach.empty()) {
        found(S::csInvalidBasicConstraints, "Name constraints violated: " + breach);
        break;
      }
    }
  }
  // A CA whose extended key usage is given must allow the leaf's purpose.
  if (!leafPurpose.empty())
    for (size_t i = 1; i < count; ++i)
      if (!certificates[i]->AllowsKeyPurpose(leafPurpose)) {
        found(S::csInvalidKeyUsage, "The CA certificate " + CertificateText(certificates[i]) +
                                        " has an extended key usage that does not allow " +
                                        KeyPurposeText(leafPurpose) + " (unsuitable certificate purpose): it may not issue this certificate");
        break;
      }
}

}  // namespace ombrix
