// The typed extensions of revocation lists (CRL number, delta CRL
// indicator, issuing distribution point) and of their entries (reason code,
// invalidity date, certificate issuer). TQbExtensions creates them by OID.
#pragma once

#include "runtime/NXDateTime.h"
#include "security/pki/QbCertificateExtsList.h"

namespace ombrix {

class TQbCRLNumberExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLNumberExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override { return "CRL Number: " + CRLNumber; }
  // Upper-case hexadecimal digits of the INTEGER's content octets.
  AnsiString CRLNumber;
};

class TQbCRLDeltaIndicatorExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLDeltaIndicatorExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override { return "Base CRL Number: " + BaseCRLNumber; }
  AnsiString BaseCRLNumber;
};

class TQbCRLIssuingDistributionPointExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLIssuingDistributionPointExtension, TQbCertificateExtension)
public:
  ~TQbCRLIssuingDistributionPointExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbGeneralNames* DistributionPointName() const { return FName.get(); }
  TQbCRLReasons OnlySomeReasons;
  bool IndirectCRL = false;
  bool OnlyContainsUserCerts = false;
  bool OnlyContainsCACerts = false;
  bool OnlyContainsAttributeCerts = false;

private:
  std::unique_ptr<TQbGeneralNames> FName;
};

class TQbCRLReasonCodeExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLReasonCodeExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  // Values RFC 5280 does not define (0, 7, above 10) read as crUnspecified.
  TQbCRLReason Reason = TQbCRLReason::crUnspecified;
};

class TQbCRLInvalidityDateExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLInvalidityDateExtension, TQbCertificateExtension)
public:
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TDateTime InvalidityDate{0};
};

class TQbCRLCertificateIssuerExtension : public TQbCertificateExtension {
  QB_DECLARE_EXTENSION(TQbCRLCertificateIssuerExtension, TQbCertificateExtension)
public:
  ~TQbCRLCertificateIssuerExtension() override;
  void Parse(const TBytes& data) override;
  AnsiString ToString() const override;
  TQbGeneralNames* CertificateIssuer() const { return FIssuer.get(); }

private:
  std::unique_ptr<TQbGeneralNames> FIssuer;
};

}  // namespace ombrix
