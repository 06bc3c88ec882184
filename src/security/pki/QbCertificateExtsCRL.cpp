// The typed CRL and CRL-entry extensions.
#include "security/pki/QbCertificateExtsCRL.h"

#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbCertificateExtsImpl.h"

namespace ombrix {

namespace {

using D = TQbASN1Description;

// Decodes the value bytes of six CRL and CRL-entry extensions into typed fields and renders those
// fields as text. The macro-made Create builds an object and then runs Parse on its stored bytes;
// Parse compiles them against a template with a local compiler and copies the named nodes into
// members. Bytes that do not fit the template raise seWrongExtensionData. ToString reads the
// members and not the bytes, so its text is meaningful after Parse has run.
const char* BoolText(bool value) { return value ? "True" : "False"; }

// An absent flag reads as false, since DER leaves out a BOOLEAN that equals its default. The null
// test has to come first so that GetAsBoolean is not asked of a missing element.
bool FlagOf(TQbASN1Compiler& c, const char* name) {
  TQbLexemInfo* e = c.GetValueByName(name);
  return !e->GetIsNull() && e->GetAsBoolean();
}

}  // namespace

// ---------------------------------------------------------------- CRL number and delta indicator

QB_IMPLEMENT_EXTENSION(TQbCRLNumberExtension, TQbCertificateExtension)

void TQbCRLNumberExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_NUMBER_EXTENSION_DESC, data);
  // Held as text because a CRL number may be up to 20 octets long, more than a 64-bit integer can
  // take.
  CRLNumber = c.GetValueByName("CRLNumber")->GetAsString();
}

QB_IMPLEMENT_EXTENSION(TQbCRLDeltaIndicatorExtension, TQbCertificateExtension)

void TQbCRLDeltaIndicatorExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  // A base CRL number has the same syntax as a CRL number, so this shares that template; the node
  // is therefore looked up as "CRLNumber", not under the member's name.
  QbParseExtensionData(c, D::asn1_CRL_NUMBER_EXTENSION_DESC, data);
  BaseCRLNumber = c.GetValueByName("CRLNumber")->GetAsString();
}

// ---------------------------------------------------------------- issuing distribution point

QB_IMPLEMENT_EXTENSION(TQbCRLIssuingDistributionPointExtension, TQbCertificateExtension)
TQbCRLIssuingDistributionPointExtension::~TQbCRLIssuingDistributionPointExtension() = default;

void TQbCRLIssuingDistributionPointExtension::Parse(const TBytes& data) {
  // Done before the compile step, which can raise: a failed parse then leaves an empty list
  // instead of the names of an earlier value. It also makes FName non-null for the call below.
  QbResetList(FName);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC, data);
  TQbCRLDistributionPoint::ParseDistributionPointName(c.GetValueByName("IssuingDistributionPoint")->LexemByName("DistributionPoint"),
                                                      FName.get());
  // An absent element gives an empty set, and ToString then leaves out the reasons line.
  OnlySomeReasons = TQbCRLDistributionPoint::ParseReasons(c.GetValueByName("OnlySomeReasons"));
  IndirectCRL = FlagOf(c, "IndirectCRL");
  OnlyContainsUserCerts = FlagOf(c, "OnlyContainsUserCerts");
  OnlyContainsCACerts = FlagOf(c, "OnlyContainsCACerts");
  OnlyContainsAttributeCerts = FlagOf(c, "OnlyContainsAttributeCerts");
}

// A null FName means Parse has not run, and the text is empty. Otherwise the four flags are
// printed even when false, while the name and the reasons appear only when they have text.
AnsiString TQbCRLIssuingDistributionPointExtension::ToString() const {
  if (!FName) return AnsiString();
  AnsiString s = "Issuing CRL Distribution Point \r\n";
  const AnsiString name = FName->ToString();
  if (!name.empty()) s += "Distribution Point Name: \r\n" + name + "\r\n";
  // The AnsiString wrapper is needed: BoolText returns a char pointer, and two char pointers
  // cannot be added.
  s += AnsiString("Only Contains User Certs=") + BoolText(OnlyContainsUserCerts) + kCRLF_Join;
  s += AnsiString("Only Contains CA Certs=") + BoolText(OnlyContainsCACerts) + kCRLF_Join;
  const AnsiString reasons = TQbCRLDistributionPoint::ReasonsToString(OnlySomeReasons);
  if (!reasons.empty()) s += "Only Some Reasons=" + reasons + kCRLF_Join;
  s += AnsiString("Indirect CRL=") + BoolText(IndirectCRL) + kCRLF_Join;
  s += AnsiString("Only Contains Attribute Certs=") + BoolText(OnlyContainsAttributeCerts);
  return s;
}

// ---------------------------------------------------------------- reason code and invalidity date

QB_IMPLEMENT_EXTENSION(TQbCRLReasonCodeExtension, TQbCertificateExtension)

void TQbCRLReasonCodeExtension::Parse(const TBytes& data) {
  using R = TQbCRLReason;
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_REASON_EXTENSION_DESC, data);
  // RFC 5280 CRLReason values; 0, 7 and those above 10 name no reason here.
  static constexpr R kByValue[] = {R::crUnspecified,         R::crKeyCompromise,    R::crCACompromise,
                                   R::crAffiliationChanged,  R::crSuperseded,       R::crCessationOfOperation,
                                   R::crCertificateHold,     R::crUnspecified,      R::crRemoveFromCRL,
                                   R::crPrivilegeWithdrawn,  R::crAACompromise};
  // The unsigned cast lets one comparison guard both ends: -1 becomes 2^64-1 and fails the size
  // test just as 11 does.
  const auto value = static_cast<uint64_t>(c.GetValueByName("CRLReason")->GetAsInteger());
  // The encoded code is not the enum value, hence the table: code 1 gives crKeyCompromise, whose
  // name sits at index 0 of the reason names.
  Reason = value < std::size(kByValue) ? kByValue[value] : R::crUnspecified;
}

AnsiString TQbCRLReasonCodeExtension::ToString() const { return AnsiString("CRL Reason: ") + CRLReasonName(Reason); }

QB_IMPLEMENT_EXTENSION(TQbCRLInvalidityDateExtension, TQbCertificateExtension)

void TQbCRLInvalidityDateExtension::Parse(const TBytes& data) {
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC, data);
  // Digits that name no date (day 0, month 13) make no invalidity date.
  try {
    InvalidityDate = c.GetValueByName("InvalidityDate")->GetAsDateTime();
  } catch (const EConvertError&) {
    // Translated so that an impossible date fails with the same error code as bytes that miss the
    // template.
    RaiseQbError(TQbErrorCode::seWrongExtensionData);
  }
}

AnsiString TQbCRLInvalidityDateExtension::ToString() const {
  return "Invalidity Date: " + DateTimeToStr(InvalidityDate);
}

// ---------------------------------------------------------------- certificate issuer

QB_IMPLEMENT_EXTENSION(TQbCRLCertificateIssuerExtension, TQbCertificateExtension)
TQbCRLCertificateIssuerExtension::~TQbCRLCertificateIssuerExtension() = default;

void TQbCRLCertificateIssuerExtension::Parse(const TBytes& data) {
  // Emptied or created first, so that a second Parse through Assign does not append to the old
  // names.
  QbResetList(FIssuer);
  TQbASN1Compiler c;
  QbParseExtensionData(c, D::asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC, data);
  FIssuer->Parse(c.GetValueByName("CertificateIssuer"));
}

AnsiString TQbCRLCertificateIssuerExtension::ToString() const {
  // The null case is an object whose Parse has not run.
  return FIssuer ? "Certificate Issuer: \r\n" + FIssuer->ToString() : AnsiString();
}

}  // namespace ombrix
