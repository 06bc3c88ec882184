// The extension base, the extension list, the flag names, the item classes
// and the typed certificate extensions.
#include "security/pki/QbCertificateExtsList.h"

#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCertificateExtsCRL.h"
#include "security/pki/QbCertificateExtsImpl.h"
#include "security/pki/QbCertificateExtsSCT.h"
#include "security/pki/QbOIDs.h"

namespace ombrix {

namespace {

using D = TQbASN1Description;

// Turns the encoded extensions of certificates and CRLs into typed objects and readable text.
// TQbExtensions::Parse walks the decoded list and passes each OID, critical flag and value to
// QbCreateExtension, which picks a class by OID; that class's Create constructs the object and
// runs its Parse on the stored bytes. Parse methods fill members through a local compiler, and the
// typed ToString methods read those members. Cloning or assigning an extension carries over the
// raw bytes and parses them again. The name tables are indexed by enum value, so their order must
// follow the enums.
constexpr const char* kKeyUsageNames[] = {
    "Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment", "Key Agreement",
    "Certificate Signing", "CRL Signing", "Encipher Only", "Decipher Only"};
// Indexed by TQbCRLReason. The first eight follow bits 1 to 8 of the ReasonFlags bit string; the
// last two have no flag bit and arise only as the reason code of a CRL entry.
constexpr const char* kReasonNames[] = {
    "Key Compromise",    "CA Compromise",       "Affiliation Changed", "Superseded",      "Cessation Of Operation",
    "Certificate Hold", "Privilege Withdrawn", "AA Compromise",       "Remove From CRL", "Unspecified"};

// The two policy qualifier ids that the policies extension accepts: a pointer to a practice
// statement and a user notice. Another id makes its Parse raise.
constexpr const char* kCPS = "1.3.6.1.5.5.7.2.1";
constexpr const char* kUserNotice = "1.3.6.1.5.5.7.2.2";

// The empty text for a null node, else its text.
AnsiString TextOrEmpty(TQbLexemInfo* e) { return e->GetIsNull() ? AnsiString() : e->GetAsString(); }

// Reads the access descriptions of an information-access extension.
void ParseAccess(TQbInfoAccessList& list, TQbLexemInfo* node) {
  for (int32_t i = 0; i < node->GetValueCount(); ++i) {
    auto access = std::make_unique<TQbInfoAccess>();
    // Taken before the move, which leaves the unique_ptr null. The object itself stays at the same
    // address, so it can be filled through this pointer once the list owns it.
    TQbInfoAccess* added = access.get();
    list.Add(std::move(access));
    TQbLexemInfo* description = node->GetValue(i)->LexemByName("AccessDescription");
    added->AccessMethod()->SetValue(description->LexemByName("AccessMethod")->GetAsOID());
    added->AccessLocation()->Parse(description->GetValueByName("AccessLocation"));
  }
}

// Shared by the authority and the subject variant, which differ in the title. A null list, as
// before the first Parse, gives an empty text. Entries are numbered from 1 while the index runs
// from 0, so the first starts with "[1]Authority Info Access".
AnsiString AccessText(const TQbInfoAccessList* list, const char* title) {
  AnsiString s;
  if (!list) return s;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    const TQbInfoAccess* a = list->GetInfoAccess(i);
    if (i > 0) s += kCRLF_Join;
    s += "[" + IntToStr(i + 1) + "]" + title + " \r\n";
    // The dotted OID follows the friendly name so that the method stays identifiable whatever the
    // name lookup yields.
    s += "Access Method=" + a->AccessMethod()->GetFriendlyName() + " (" + a->AccessMethod()->Value() + "); \r\n";
    s += "Alternative Name: " + a->AccessLocation()->ToString();
  }
  return s;
}

}  // namespace

// A value outside the table gives an empty string, not null, so callers can append the result
// without a test.
const char* KeyUsageFlagName(TQbKeyUsageFlag flag) {
  const auto i = static_cast<size_t>(flag);
  return i < std::size(kKeyUsageNames) ? kKeyUsageNames[i] : "";
}

// The same bounds rule as for key usage flags: an index past the table gives an empty string. The
// CRL reason code extension adds the result straight to its text.
const char* CRLReasonName(TQbCRLReason reason) {
  const auto i = static_cast<size_t>(reason);
  return i < std::size(kReasonNames) ? kReasonNames[i] : "";
}

AnsiString QbFriendlyName(const AnsiString& oid) {
  const AnsiString name = OidToFriendlyName(oid);
  return name.empty() ? oid : name;
}

void QbParseExtensionData(TQbASN1Compiler& compiler, TQbASN1Description description, const TBytes& data) {
  if (!compiler.Parse(description, data)) RaiseQbError(TQbErrorCode::seWrongExtensionData);
}

// ---------------------------------------------------------------- extension base

const TQbPersistentClass* TQbCertificateExtension::StaticClass() {
  // One descriptor, built on the first call and kept for the life of the program. Its address
  // serves as the class identity that FindExtensionByClass compares, and Clone and
  // QbCreateExtension cast it back to this descriptor type to reach Create. An extension class
  // must therefore return a TQbCertificateExtensionClass here, not a plain TQbPersistentClass.
  static const TQbCertificateExtensionClass cls{
      {"TQbCertificateExtension", TQbPersistent::StaticClass()},
      [](const AnsiString& oid, bool critical, const TBytes& rawData) { return Create(oid, critical, rawData); }};
  return &cls;
}

// Construction and parsing are two steps because Parse is virtual: called from the base
// constructor it would run the base version and leave derived fields unset. Code that constructs
// an extension directly gets an unparsed object.
std::unique_ptr<TQbCertificateExtension> TQbCertificateExtension::Create(const AnsiString& oid, bool critical,
                                                                         const TBytes& rawData) {
  std::unique_ptr<TQbCertificateExtension> e(new TQbCertificateExtension(oid, critical, rawData));
  e->Parse(e->RawData());
  return e;
}

TQbCertificateExtension::TQbCertificateExtension(const AnsiString& oid, bool critical, const TBytes& rawData)
    : FOID(std::make_unique<TQbOId>(oid)), FCritical(critical), FRawData(rawData) {}

TQbCertificateExtension::~TQbCertificateExtension() = default;

// Goes through the descriptor of the object's real class, so the copy has the same type. The copy
// is rebuilt from OID, critical flag and raw bytes; a typed field edited after parsing is not
// carried over. A timestamp list that was kept raw has the base class here and so is cloned raw
// too.
std::unique_ptr<TQbPersistent> TQbCertificateExtension::Clone() const {
  const auto* cls = static_cast<const TQbCertificateExtensionClass*>(ClassType());
  return cls->Create(FOID->Value(), FCritical, FRawData);
}

void TQbCertificateExtension::Assign(const TQbPersistent* source) {
  // The test is against the base extension class, so an extension of another type passes it. The
  // bytes are then read by this object's own Parse, whatever class they came from.
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbCertificateExtension*>(source);
  FOID->Assign(src->FOID.get());
  FCritical = src->FCritical;
  FRawData = src->FRawData;
  // Must come last: the basic constraints and authority key identifier classes choose their
  // template from the OID, so the new OID has to be in place before the bytes are read.
  Parse(FRawData);
}

// The base class stands for extensions whose OID has no typed class. It accepts whatever bytes it
// is given, and QbCreateExtension relies on that for its fallback.
void TQbCertificateExtension::Parse(const TBytes&) {}

// Without a typed reading the hexadecimal bytes are all there is to show.
AnsiString TQbCertificateExtension::ToString() const { return BytesToHexStr(FRawData); }

// ---------------------------------------------------------------- extension list

std::unique_ptr<TQbCertificateExtension> QbCreateExtension(const AnsiString& oid, bool critical,
                                                           const TBytes& rawData) {
  static constexpr const char* kSCTListOid = "1.3.6.1.4.1.11129.2.4.2";
  struct TRow {
    const char* Oid;
    const TQbPersistentClass* (*Class)();
  };
  static constexpr TRow kRows[] = {
      {"2.5.29.19", &TQbCertBasicConstraintsExtension::StaticClass},
      {"2.5.29.10", &TQbCertBasicConstraintsExtension::StaticClass},
      {"2.5.29.15", &TQbCertKeyUsageExtension::StaticClass},
      {"2.5.29.37", &TQbCertExtendedKeyUsageExtension::StaticClass},
      {"2.5.29.14", &TQbCertSubjectKeyIdExtension::StaticClass},
      {"2.5.29.35", &TQbCertAuthorityKeyIdExtension::StaticClass},
      {"2.5.29.1", &TQbCertAuthorityKeyIdExtension::StaticClass},
      {"2.5.29.17", &TQbCertSubjectAlternativeNameExtension::StaticClass},
      {"2.5.29.18", &TQbCertIssuerAlternativeNameExtension::StaticClass},
      {"2.5.29.9", &TQbCertSubjectDirectoryAttributesExtension::StaticClass},
      {"2.5.29.32", &TQbCertPoliciesExtension::StaticClass},
      {"2.5.29.33", &TQbCertPolicyMappingsExtension::StaticClass},
      {"2.5.29.31", &TQbCertCRLDistributionPointsExtension::StaticClass},
      {"2.5.29.46", &TQbCertFreshestCRLExtension::StaticClass},
      {"1.3.6.1.5.5.7.1.1", &TQbCertAuthorityInfoAccessExtension::StaticClass},
      {"1.3.6.1.5.5.7.1.11", &TQbCertSubjectInfoAccessExtension::StaticClass},
      {"2.5.29.20", &TQbCRLNumberExtension::StaticClass},
      {"2.5.29.27", &TQbCRLDeltaIndicatorExtension::StaticClass},
      {"2.5.29.28", &TQbCRLIssuingDistributionPointExtension::StaticClass},
      {"2.5.29.21", &TQbCRLReasonCodeExtension::StaticClass},
      {"2.5.29.24", &TQbCRLInvalidityDateExtension::StaticClass},
      {"2.5.29.29", &TQbCRLCertificateIssuerExtension::StaticClass},
      {kSCTListOid, &TQbCertSignedCertificateTimestampListExtension::StaticClass},
  };
  // The default for an OID without a row: the extension is kept as raw bytes instead of being
  // refused.
  const TQbPersistentClass* cls = TQbCertificateExtension::StaticClass();
  for (const TRow& row : kRows)
    if (oid == row.Oid) {
      cls = row.Class();
      break;
    }
  const auto* extClass = static_cast<const TQbCertificateExtensionClass*>(cls);
  // For these extensions a parse error goes to the caller. That includes a critical timestamp
  // list, because a critical extension that cannot be read must not be passed over silently.
  if (critical || oid != kSCTListOid) return extClass->Create(oid, critical, rawData);
  // Every public CA adds the timestamp list; a malformed one that is not
  // critical must not make the certificate unreadable, so it stays raw.
  try {
    return extClass->Create(oid, critical, rawData);
  } catch (const EQbError&) {
    // bytes that are no DER or no list of timestamps
  }
  // The base class does not interpret the bytes, so what failed above is kept and shown as
  // hexadecimal. The result is then not found by a search for the timestamp list class.
  return static_cast<const TQbCertificateExtensionClass*>(TQbCertificateExtension::StaticClass())
      ->Create(oid, critical, rawData);
}

void TQbExtensions::Parse(TQbLexemInfo* lexem) {
  // Comes before the null test, so a certificate without extensions leaves an empty list and not
  // the entries of an earlier parse.
  Clear();
  if (!lexem || lexem->GetIsNull()) return;
  for (int32_t i = 0; i < lexem->GetValueCount(); ++i) {
    TQbLexemInfo* item = lexem->GetValue(i);
    const AnsiString oid = item->LexemByName("ExtnID")->GetAsOID();
    TQbLexemInfo* critical = item->LexemByName("Critical");
    // The critical field defaults to FALSE and DER omits it in that case, so a null node means not
    // critical.
    const bool isCritical = !critical->GetIsNull() && critical->GetAsBoolean();
    // The value is the content of an OCTET STRING, which itself holds the DER of the extension;
    // the chosen class decodes that inner layer. If one extension raises, the loop ends and those
    // already added stay in the list.
    Add(QbCreateExtension(oid, isCritical, item->LexemByName("ExtnValue")->GetAsBytes()));
  }
}

// Matches the exact class, not its descendants: a search for the CRL distribution points class
// does not return a freshest CRL extension, though that derives from it. Of several matches the
// first is returned, and null when there is none. The list keeps ownership of the result.
TQbCertificateExtension* TQbExtensions::FindExtensionByClass(const TQbPersistentClass* cls) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetExtension(i)->ClassType() == cls) return GetExtension(i);
  return nullptr;
}

void TQbExtensions::SetExtension(int32_t index, std::unique_ptr<TQbCertificateExtension> extension) {
  QbPutItem(*this, index, std::move(extension));
}

void TQbASNUtils::Parse(TQbExtensions* extensions, TQbLexemInfo* lexem) {
  // A missing target list is an error, while a null lexem is not: TQbExtensions::Parse takes it as
  // no extensions and empties the list.
  if (!extensions) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  extensions->Parse(lexem);
}

// ---------------------------------------------------------------- item classes

QB_DEFINE_PERSISTENT_CLASS(TQbPolicy, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbPolicy::Clone() const { return QbCloneByAssign(this); }

void TQbPolicy::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  const auto* src = static_cast<const TQbPolicy*>(source);
  PolicyIdentifier = src->PolicyIdentifier;
  Qualifiers = src->Qualifiers;
}

void TQbPolicyList::SetPolicy(int32_t index, std::unique_ptr<TQbPolicy> policy) {
  QbPutItem(*this, index, std::move(policy));
}

// Both constructors create both OIDs, so Assign and the text code use them without a null test. A
// further constructor has to do the same.
TQbPolicyMapping::TQbPolicyMapping() : FIssuer(std::make_unique<TQbOId>()), FSubject(std::make_unique<TQbOId>()) {}
TQbPolicyMapping::TQbPolicyMapping(const AnsiString& issuerPolicy, const AnsiString& subjectPolicy)
    : FIssuer(std::make_unique<TQbOId>(issuerPolicy)), FSubject(std::make_unique<TQbOId>(subjectPolicy)) {}
TQbPolicyMapping::~TQbPolicyMapping() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbPolicyMapping, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbPolicyMapping::Clone() const { return QbCloneByAssign(this); }

void TQbPolicyMapping::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  const auto* src = static_cast<const TQbPolicyMapping*>(source);
  // Copies into the OID objects already owned instead of replacing them, so pointers handed out by
  // the accessors stay valid.
  FIssuer->Assign(src->FIssuer.get());
  FSubject->Assign(src->FSubject.get());
}

void TQbPolicyMappingList::SetPolicyMapping(int32_t index, std::unique_ptr<TQbPolicyMapping> mapping) {
  QbPutItem(*this, index, std::move(mapping));
}

// Both name lists exist from construction on, unlike the lists of the extension classes, which
// appear with the first Parse. Assign and the distribution point text depend on this and do not
// test for null.
TQbCRLDistributionPoint::TQbCRLDistributionPoint()
    : FName(std::make_unique<TQbGeneralNames>()), FIssuer(std::make_unique<TQbGeneralNames>()) {}
TQbCRLDistributionPoint::~TQbCRLDistributionPoint() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbCRLDistributionPoint, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbCRLDistributionPoint::Clone() const { return QbCloneByAssign(this); }

void TQbCRLDistributionPoint::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbCRLDistributionPoint*>(source);
  FName->Assign(src->FName.get());
  Reasons = src->Reasons;
  FIssuer->Assign(src->FIssuer.get());
}

// Reads a ReasonFlags bit string, in which bit 0 is the top bit of the first byte. Null or absent
// input gives the empty set.
TQbCRLReasons TQbCRLDistributionPoint::ParseReasons(TQbLexemInfo* lexem) {
  using R = TQbCRLReason;
  TQbCRLReasons reasons;
  if (!lexem || lexem->GetIsNull()) return reasons;
  const TBytes bits = lexem->GetAsBytes();
  if (!bits.empty()) {
    // The masks start at 0x40 because bit 0 (0x80) is an unused position in ReasonFlags. A first
    // byte of 0x60 has bits 1 and 2 set and gives key compromise and CA compromise.
    static constexpr std::pair<uint8_t, R> kFirst[] = {
        {0x40, R::crKeyCompromise},         {0x20, R::crCACompromise},    {0x10, R::crAffiliationChanged},
        {0x08, R::crSuperseded},            {0x04, R::crCessationOfOperation}, {0x02, R::crCertificateHold},
        {0x01, R::crPrivilegeWithdrawn}};
    for (const auto& [mask, reason] : kFirst)
      if (bits[0] & mask) reasons.Include(reason);
  }
  // Bit 8 is the top bit of the second byte. DER drops trailing zero bits, so that byte may well
  // be missing and the size is tested first.
  if (bits.size() >= 2 && (bits[1] & 0x80)) reasons.Include(R::crAACompromise);
  return reasons;
}

// Lists the reasons in enum order, whatever order they were included in. An empty set gives an
// empty text, which callers use as the sign to leave out the whole line.
AnsiString TQbCRLDistributionPoint::ReasonsToString(TQbCRLReasons reasons) {
  AnsiString s;
  for (size_t i = 0; i < std::size(kReasonNames); ++i) {
    if (!reasons.Contains(static_cast<TQbCRLReason>(i))) continue;
    if (!s.empty()) s += ", ";
    s += kReasonNames[i];
  }
  return s;
}

void TQbCRLDistributionPoint::ParseDistributionPointName(TQbLexemInfo* choice, TQbGeneralNames* names) {
  // Null or absent input, or an alternative of another name, returns with the list untouched, so
  // callers hand in a list that is already empty. The list pointer itself is not tested and must
  // not be null.
  if (!choice) return;
  // An absent element has no chosen alternative.
  TQbLexemInfo* alt = choice->GetChoiceLexem();
  if (alt == choice || alt->GetIsNull()) return;
  if (valuetext::SameTextAscii(alt->Name(), "FullName")) {
    names->Parse(alt);
  } else if (valuetext::SameTextAscii(alt->Name(), "NameRelativeToCRLIssuer")) {
    // The relative form is a single name component to be appended to the CRL issuer's name. It is
    // no general name of its own, so it is stored as one text item labelled "Relative Name"; the
    // issuer's name is not joined on here.
    TQbRelativeDistinguishedName rdn;
    rdn.Parse(alt);
    TQbGeneralName* item = names->AddNew();
    item->Name = "Relative Name";
    item->Value = rdn.ToString();
  }
}

void TQbCRLDistributionPointList::SetCRLDistributionPoint(int32_t index,
                                                          std::unique_ptr<TQbCRLDistributionPoint> point) {
  QbPutItem(*this, index, std::move(point));
}

TQbInfoAccess::TQbInfoAccess() : FMethod(std::make_unique<TQbOId>()), FLocation(std::make_unique<TQbGeneralName>()) {}
TQbInfoAccess::~TQbInfoAccess() = default;

QB_DEFINE_PERSISTENT_CLASS(TQbInfoAccess, TQbPersistent)

std::unique_ptr<TQbPersistent> TQbInfoAccess::Clone() const { return QbCloneByAssign(this); }

void TQbInfoAccess::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  const auto* src = static_cast<const TQbInfoAccess*>(source);
  FMethod->Assign(src->FMethod.get());
  FLocation->Assign(src->FLocation.get());
}

void TQbInfoAccessList::SetInfoAccess(int32_t index, std::unique_ptr<TQbInfoAccess> access) {
  QbPutItem(*this, index, std::move(access));
}

// ---------------------------------------------------------------- basic constraints

QB_IMPLEMENT_EXTENSION(TQbCertBasicConstraintsExtension, TQbCertificateExtension)

void TQbCertBasicConstraintsExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  // This OID is the obsolete form of the extension, where the subject type is a bit string; the
  // current form has a BOOLEAN instead. Both branches must set CA, since the object may be parsed
  // again with another OID by Assign.
  if (OID()->Value() == "2.5.29.10") {
    QbParseExtensionData(c, D::asn1_BASIC_CONSTRAINTS_EXTENSION_DESC, data);
    TQbLexemInfo* type = c.GetValueByName("SubjectType");
    const TBytes bits = type->GetIsNull() ? TBytes() : type->GetAsBytes();
    // The top bit means CA: a first byte of 0x80 gives true, while 0x40, the end entity bit alone,
    // gives false. An absent or empty bit string also gives false.
    CA = !bits.empty() && (bits[0] & 0x80);
  } else {
    QbParseExtensionData(c, D::asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC, data);
    TQbLexemInfo* ca = c.GetValueByName("CA");
    CA = !ca->GetIsNull() && ca->GetAsBoolean();
  }
  // Both templates use the name "Len", so one lookup serves either form.
  TQbLexemInfo* len = c.GetValueByName("Len");
  // Recorded apart from the number because 0 is a real constraint, allowing no further
  // intermediate CA below this one, whereas an absent length means no limit. Test this flag before
  // using PathLengthConstraint, which is 0 in both cases.
  HasPathLengthConstraint = !len->GetIsNull();
  PathLengthConstraint = HasPathLengthConstraint ? static_cast<int32_t>(static_cast<uint32_t>(len->GetAsInteger())) : 0;
}

AnsiString TQbCertBasicConstraintsExtension::ToString() const {
  return AnsiString("Subject Type=") + (CA ? "CA" : "End Entity") + "; Path Length Constraint=" +
         (HasPathLengthConstraint ? IntToStr(PathLengthConstraint) : AnsiString("None"));
}

// ---------------------------------------------------------------- key usage

QB_IMPLEMENT_EXTENSION(TQbCertKeyUsageExtension, TQbCertificateExtension)

void TQbCertKeyUsageExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_KEY_USAGE_EXTENSION_DESC, data);
  const TBytes bits = c.GetValueByName("Data")->GetAsBytes();
  // Include only adds flags, so the set has to be emptied for an object that is parsed again
  // through Assign.
  KeyUsageFlags = TQbKeyUsageFlags();
  // Bit i of the string is mask 0x80 >> i and also enum value i, so the enum must keep the order
  // of the standard's bits. A byte of 0x06 matches at i = 5 and i = 6: certificate signing and CRL
  // signing.
  if (!bits.empty())
    for (int i = 0; i < 8; ++i)
      if (bits[0] & (0x80 >> i)) KeyUsageFlags.Include(static_cast<TQbKeyUsageFlag>(i));
  // The ninth flag does not fit the first byte and sits in the top bit of the second, which an
  // encoder leaves out when the flag is clear.
  if (bits.size() >= 2 && (bits[1] & 0x80)) KeyUsageFlags.Include(TQbKeyUsageFlag::kfDecipherOnly);
}

AnsiString TQbCertKeyUsageExtension::ToString() const {
  AnsiString s;
  // Runs in enum order: a first byte of 0xA0 sets bits 0 and 2 and reads "Digital Signature, Key
  // Encipherment".
  for (size_t i = 0; i < std::size(kKeyUsageNames); ++i) {
    if (!KeyUsageFlags.Contains(static_cast<TQbKeyUsageFlag>(i))) continue;
    if (!s.empty()) s += ", ";
    s += kKeyUsageNames[i];
  }
  return s;
}

// ---------------------------------------------------------------- extended key usage

QB_IMPLEMENT_EXTENSION(TQbCertExtendedKeyUsageExtension, TQbCertificateExtension)
TQbCertExtendedKeyUsageExtension::~TQbCertExtendedKeyUsageExtension() = default;

void TQbCertExtendedKeyUsageExtension::Parse(const TBytes& data) {
  // Precedes the compile step, so an error there leaves an empty list, and a second Parse does not
  // add to the purposes of the first.
  QbResetList(FKeyPurposes);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC, data);
  TQbLexemInfo* usage = c.GetValueByName("Usage");
  for (int32_t i = 0; i < usage->GetValueCount(); ++i)
    FKeyPurposes->Add(std::make_unique<TQbOId>(usage->GetValue(i)->LexemByName("ID")->GetAsOID()));
}

AnsiString TQbCertExtendedKeyUsageExtension::ToString() const {
  AnsiString s;
  if (!FKeyPurposes) return s;
  for (int32_t i = 0; i < FKeyPurposes->GetCount(); ++i) {
    const TQbOId* p = FKeyPurposes->GetOId(i);
    if (i > 0) s += ", ";
    // The OID in brackets tells apart purposes whose friendly name says too little.
    s += p->GetFriendlyName() + " (" + p->Value() + ")";
  }
  return s;
}

// ---------------------------------------------------------------- key identifiers

QB_IMPLEMENT_EXTENSION(TQbCertSubjectKeyIdExtension, TQbCertificateExtension)

void TQbCertSubjectKeyIdExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_SUBJECT_KEY_ID_EXTENSION_DESC, data);
  // Uses the same hexadecimal form as the authority key identifier, so the two can be compared as
  // strings when looking for a certificate's issuer.
  KeyIdentifier = BytesToHexStr(c.GetValueByName("Data")->GetAsBytes());
}

QB_IMPLEMENT_EXTENSION(TQbCertAuthorityKeyIdExtension, TQbCertificateExtension)
TQbCertAuthorityKeyIdExtension::~TQbCertAuthorityKeyIdExtension() = default;

void TQbCertAuthorityKeyIdExtension::Parse(const TBytes& data) {
  QbResetList(FIssuer);
  // Selects between the current encoding and the older one under 2.5.29.1. The constructor and
  // Assign both store the OID before Parse runs, which this depends on.
  const bool current = OID()->Value() == "2.5.29.35";
  TQbASN1Compiler c;
  QbParseExtensionData(
      c, current ? D::asn1_AUTHORITY_KEY_ID_EXTENSION_DESC : D::asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2, data);
  TQbLexemInfo* keyId = c.GetValueByName("KeyID");
  // Key identifier, serial number and issuer are each optional; an absent key identifier or serial
  // number becomes an empty string, replacing what an earlier parse left there.
  KeyIdentifier = keyId->GetIsNull() ? AnsiString() : BytesToHexStr(keyId->GetAsBytes());
  SerialNumber = TextOrEmpty(c.GetValueByName("SerialNumber"));
  TQbLexemInfo* issuer = c.GetValueByName("Issuer");
  if (current) {
    FIssuer->Parse(issuer);
  } else if (!issuer->GetIsNull()) {
    // The older form is a list whose entries are read as directory names only, so the general
    // names are built by hand, one for each entry.
    for (int32_t i = 0; i < issuer->GetValueCount(); ++i) {
      TQbGeneralName* name = FIssuer->AddNew();
      name->DirectoryName()->Parse(issuer->GetValue(i)->LexemByName("DirectoryName"));
      // The text value has to be set here as well, because the general name's own Parse, used for
      // the current form, is bypassed.
      name->Value = name->DirectoryName()->ToString();
    }
  }
}

AnsiString TQbCertAuthorityKeyIdExtension::ToString() const {
  AnsiString s = "KeyID=" + KeyIdentifier;
  // The list is null before the first Parse and may be empty after it; either way the issuer title
  // is left out. The "KeyID=" label above is printed even with no identifier.
  if (FIssuer && FIssuer->GetCount() > 0) s += "; \r\nCertificate Issuer: \r\n" + FIssuer->ToString();
  if (!SerialNumber.empty()) s += "; \r\nCertificate SerialNumber=" + SerialNumber;
  return s;
}

// ---------------------------------------------------------------- policies

QB_IMPLEMENT_EXTENSION(TQbCertPoliciesExtension, TQbCertificateExtension)
TQbCertPoliciesExtension::~TQbCertPoliciesExtension() = default;

void TQbCertPoliciesExtension::Parse(const TBytes& data) {
  QbResetList(FPolicies);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CERTIFICATE_POLICIES_EXTENSION_DESC, data);
  TQbLexemInfo* policies = c.GetValueByName("Policies");
  for (int32_t i = 0; i < policies->GetValueCount(); ++i) {
    auto policy = std::make_unique<TQbPolicy>();
    // The raw pointer is taken before the move hands the policy to the list, and it is used to
    // fill the object in place.
    TQbPolicy* p = policy.get();
    FPolicies->Add(std::move(policy));
    TQbLexemInfo* item = policies->GetValue(i);
    p->PolicyIdentifier = item->LexemByName("Identifier")->GetAsOID();
    TQbLexemInfo* qualifiers = item->LexemByName("Qualifiers");
    // Qualifiers are optional, so a policy made up of an identifier alone gets a count of 0 and
    // skips the inner loop.
    const int32_t count = qualifiers->GetIsNull() ? 0 : qualifiers->GetValueCount();
    // Sized once before the loop, so the reference q taken in each round is not invalidated by the
    // vector growing.
    p->Qualifiers.resize(static_cast<size_t>(count));
    for (int32_t j = 0; j < count; ++j) {
      TQbQualifier& q = p->Qualifiers[static_cast<size_t>(j)];
      TQbLexemInfo* qitem = qualifiers->GetValue(j);
      q.QualifierId = qitem->LexemByName("QualifierId")->GetAsOID();
      TQbLexemInfo* value = qitem->GetValueByName("Qualifier");
      if (q.QualifierId == kCPS) {
        // The qualifier id and the alternative found in the data must agree: a practice statement
        // id followed by a user notice is refused here instead of being read as the wrong kind.
        if (value->Name() != "CPSuri") RaiseQbError(TQbErrorCode::seWrongExtensionData);
        q.CPSuri = value->GetAsString();
      } else if (q.QualifierId == kUserNotice) {
        if (value->Name() != "UserNotice") RaiseQbError(TQbErrorCode::seWrongExtensionData);
        TQbLexemInfo* ref = value->LexemByName("NoticeRef");
        // The notice reference is itself optional, so its organization is looked up only after the
        // null test. An absent organization and an absent explicit text both end up as empty
        // strings.
        q.Organization = ref->GetIsNull() ? AnsiString() : TextOrEmpty(ref->GetValueByName("Organization"));
        q.ExplicitText = TextOrEmpty(value->GetValueByName("ExplicitText"));
      } else {
        // An unknown qualifier id fails the whole extension, not just this policy, and the error
        // passes on through QbCreateExtension.
        RaiseQbError(TQbErrorCode::seWrongExtensionData);
      }
    }
  }
}

AnsiString TQbCertPoliciesExtension::ToString() const {
  AnsiString s;
  if (!FPolicies) return s;
  for (int32_t n = 0; n < FPolicies->GetCount(); ++n) {
    const TQbPolicy* p = FPolicies->GetPolicy(n);
    // Numbers count from 1. The second qualifier of the first policy is headed "[1,2]Policy
    // Qualifier Info", with n = 0 and m = 1.
    const AnsiString no = IntToStr(n + 1);
    if (n > 0) s += kCRLF_Join;
    s += "[" + no + "]Certificate Policy: \r\nPolicy Identifier=" + QbFriendlyName(p->PolicyIdentifier);
    for (size_t m = 0; m < p->Qualifiers.size(); ++m) {
      const TQbQualifier& q = p->Qualifiers[m];
      s += kCRLF_Join;
      s += "[" + no + "," + IntToStr(static_cast<int32_t>(m + 1)) + "]Policy Qualifier Info: \r\n";
      s += "Policy Qualifier Id=" + QbFriendlyName(q.QualifierId) + "; Qualifier: ";
      // Parse lets through two ids, so a parsed qualifier that is no practice statement is a user
      // notice.
      if (q.QualifierId == kCPS) {
        s += q.CPSuri;
      } else {
        if (!q.Organization.empty()) s += "Organization=" + q.Organization + "; ";
        s += "Explicit Text=" + q.ExplicitText;
      }
    }
  }
  return s;
}

QB_IMPLEMENT_EXTENSION(TQbCertPolicyMappingsExtension, TQbCertificateExtension)
TQbCertPolicyMappingsExtension::~TQbCertPolicyMappingsExtension() = default;

void TQbCertPolicyMappingsExtension::Parse(const TBytes& data) {
  QbResetList(FMappings);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_POLICY_MAPPINGS_EXTENSION_DESC, data);
  TQbLexemInfo* mappings = c.GetValueByName("PolicyMappings");
  for (int32_t i = 0; i < mappings->GetValueCount(); ++i) {
    TQbLexemInfo* item = mappings->GetValue(i);
    // The argument order matters: issuer policy first, subject policy second. Both are plain OIDs,
    // so exchanging them would compile and silently reverse the mapping.
    FMappings->Add(std::make_unique<TQbPolicyMapping>(item->LexemByName("IssuerDomainPolicy")->GetAsOID(),
                                                      item->LexemByName("SubjectDomainPolicy")->GetAsOID()));
  }
}

AnsiString TQbCertPolicyMappingsExtension::ToString() const {
  AnsiString s;
  if (!FMappings) return s;
  for (int32_t i = 0; i < FMappings->GetCount(); ++i) {
    const TQbPolicyMapping* m = FMappings->GetPolicyMapping(i);
    if (i > 0) s += kCRLF_Join;
    // Prints friendly names without the dotted OIDs; those remain available through the mapping
    // objects.
    s += "Issuer Domain Policy=" + m->IssuerDomainPolicy()->GetFriendlyName() +
         ", Subject Domain Policy=" + m->SubjectDomainPolicy()->GetFriendlyName();
  }
  return s;
}

// ---------------------------------------------------------------- alternative names

QB_IMPLEMENT_EXTENSION(TQbCertAlternativeNameExtension, TQbCertificateExtension)
QB_IMPLEMENT_EXTENSION(TQbCertSubjectAlternativeNameExtension, TQbCertAlternativeNameExtension)
QB_IMPLEMENT_EXTENSION(TQbCertIssuerAlternativeNameExtension, TQbCertAlternativeNameExtension)
TQbCertAlternativeNameExtension::~TQbCertAlternativeNameExtension() = default;

// The subject and issuer variants inherit this unchanged, as both encode a list of general names.
// They are separate classes so that a search by class can tell them apart.
void TQbCertAlternativeNameExtension::Parse(const TBytes& data) {
  QbResetList(FNames);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_ALTERNATIVE_NAME_EXTENSION_DESC, data);
  FNames->Parse(c.GetValueByName("GeneralNames"));
}

AnsiString TQbCertAlternativeNameExtension::ToString() const { return FNames ? FNames->ToString() : AnsiString(); }

// ---------------------------------------------------------------- subject directory attributes

QB_IMPLEMENT_EXTENSION(TQbCertSubjectDirectoryAttributesExtension, TQbCertificateExtension)
TQbCertSubjectDirectoryAttributesExtension::~TQbCertSubjectDirectoryAttributesExtension() = default;

void TQbCertSubjectDirectoryAttributesExtension::Parse(const TBytes& data) {
  QbResetList(FAttributes);
  TQbASN1Compiler c;
  // RFC 5280 writes the attributes as a SEQUENCE OF, which the SET OF of
  // the template does not take: that form is read as well.
  if (!c.Parse(D::asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC, data) &&
      !c.ParseText("\"Attributes\" SEQ[] {SEQ {\"Type\" OID, \"Values\" SET[] {\"Value\" ANY}}}", data))
    RaiseQbError(TQbErrorCode::seWrongExtensionData);
  // Both templates name their root "Attributes", so this lookup works whichever of them matched;
  // the name in the fallback text must stay the same.
  FAttributes->Parse(c.GetValueByName("Attributes"));
}

AnsiString TQbCertSubjectDirectoryAttributesExtension::ToString() const {
  AnsiString s;
  if (!FAttributes) return s;
  for (int32_t i = 0; i < FAttributes->GetCount(); ++i) {
    const TQbPKCS7Attribute* a = FAttributes->GetAttribute(i);
    if (i > 0) s += kCRLF_Join;
    s += a->OId()->GetFriendlyName() + ": ";
    // An attribute can hold several values; they follow its name separated by commas, while the
    // attributes themselves are separated by the line join.
    for (int32_t j = 0; j < a->GetValueCount(); ++j) {
      if (j > 0) s += ", ";
      s += a->GetValue(j)->GetAsString();
    }
  }
  return s;
}

// ---------------------------------------------------------------- distribution points

QB_IMPLEMENT_EXTENSION(TQbCertCRLDistributionPointsExtension, TQbCertificateExtension)
QB_IMPLEMENT_EXTENSION(TQbCertFreshestCRLExtension, TQbCertCRLDistributionPointsExtension)
TQbCertCRLDistributionPointsExtension::~TQbCertCRLDistributionPointsExtension() = default;

// Also serves the freshest CRL extension, which derives from this class and has the same syntax: a
// list of distribution points.
void TQbCertCRLDistributionPointsExtension::Parse(const TBytes& data) {
  QbResetList(FPoints);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC, data);
  TQbLexemInfo* points = c.GetValueByName("CRLDistributionPoints");
  for (int32_t i = 0; i < points->GetValueCount(); ++i) {
    auto point = std::make_unique<TQbCRLDistributionPoint>();
    TQbCRLDistributionPoint* p = point.get();
    FPoints->Add(std::move(point));
    TQbLexemInfo* item = points->GetValue(i);
    TQbCRLDistributionPoint::ParseDistributionPointName(item->LexemByName("DistributionPoint"),
                                                        p->DistributionPointName());
    // An empty set results when the field is absent, which by the standard means that the CRL
    // covers all reasons, not none.
    p->Reasons = TQbCRLDistributionPoint::ParseReasons(item->LexemByName("Reasons"));
    p->CRLIssuer()->Parse(item->LexemByName("CRLIssuer"));
  }
}

AnsiString TQbCertCRLDistributionPointsExtension::ToString() const {
  AnsiString s;
  if (!FPoints) return s;
  for (int32_t n = 0; n < FPoints->GetCount(); ++n) {
    const TQbCRLDistributionPoint* p = FPoints->GetCRLDistributionPoint(n);
    if (n > 0) s += kCRLF_Join;
    s += "[" + IntToStr(n + 1) + "]CRL Distribution Point \r\n";
    // Name, reasons and issuer are each optional, and each title is added only together with its
    // content.
    const AnsiString name = p->DistributionPointName()->ToString();
    if (!name.empty()) s += "Distribution Point Name: \r\n" + name;
    const AnsiString reasons = TQbCRLDistributionPoint::ReasonsToString(p->Reasons);
    if (!reasons.empty()) s += "; \r\nCRL Reasons=" + reasons;
    const AnsiString issuer = p->CRLIssuer()->ToString();
    if (!issuer.empty()) s += "; \r\nCRL Issuer: \r\n" + issuer;
  }
  return s;
}

// ---------------------------------------------------------------- information access

QB_IMPLEMENT_EXTENSION(TQbCertAuthorityInfoAccessExtension, TQbCertificateExtension)
TQbCertAuthorityInfoAccessExtension::~TQbCertAuthorityInfoAccessExtension() = default;

void TQbCertAuthorityInfoAccessExtension::Parse(const TBytes& data) {
  QbResetList(FAccess);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC, data);
  // Both information access extensions share the reader; just the template and the name of the
  // root node differ. The reset above guarantees the list being dereferenced.
  ParseAccess(*FAccess, c.GetValueByName("AuthorityInfoAccess"));
}

AnsiString TQbCertAuthorityInfoAccessExtension::ToString() const {
  return AccessText(FAccess.get(), "Authority Info Access");
}

QB_IMPLEMENT_EXTENSION(TQbCertSubjectInfoAccessExtension, TQbCertificateExtension)
TQbCertSubjectInfoAccessExtension::~TQbCertSubjectInfoAccessExtension() = default;

void TQbCertSubjectInfoAccessExtension::Parse(const TBytes& data) {
  // As in the authority variant, the list must exist before ParseAccess receives it by reference,
  // and it must be empty because that helper only appends.
  QbResetList(FAccess);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC, data);
  ParseAccess(*FAccess, c.GetValueByName("SubjectInfoAccess"));
}

AnsiString TQbCertSubjectInfoAccessExtension::ToString() const {
  return AccessText(FAccess.get(), "Subject Info Access");
}

}  // namespace ombrix
