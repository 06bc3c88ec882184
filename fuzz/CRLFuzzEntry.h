// The fuzz entry of the revocation-list reader. The input is a two-byte
// big-endian length, a certificate's DER of that length (none for 0), and a
// revocation list as DER or PEM. Every part of the list is read, its entries
// and extensions decoded, the certificate looked up, and a few invariants
// checked (std::logic_error when broken): a list read back from its own
// export equals it and finds the same entry, and a list is its own delta.
// Refusals with the library's error, and the run time's conversion error
// for a time that names no calendar date, are expected outcomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "runtime/NXClasses.h"
#include "security/pki/KelvaneCRL.h"

namespace ombrix::fuzz {

inline void FuzzCRL(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const size_t certSize = size_t(data[0]) << 8 | data[1];
  if (certSize > size - 2) return;
  std::unique_ptr<TQbCertificate> cert;
  try {
    if (certSize > 0) {
      cert = std::make_unique<TQbCertificate>();
      cert->SetRawData(nullptr, nullptr, TBytes(data + 2, data + 2 + certSize));
      cert->GetSerialNumber();
      cert->GetIssuerName();
    }
  } catch (const EQbError&) {
    cert.reset();
  } catch (const EConvertError&) {
    cert.reset();
  }
  TQbCRL crl;
  try {
    TBytesStream in(TBytes(data + 2 + certSize, data + size));
    crl.ImportFrom(in);
  } catch (const EQbError&) {
    return;
  }
  try {
    crl.GetVersion();
    crl.GetIssuer();
    crl.GetSignature();
    crl.GetSignatureAlgorithm();
    crl.GetThisUpdate();
    crl.GetNextUpdate();
    crl.GetExtensions();
    bool found = false;
    TQbCRLReason reason = TQbCRLReason::crUnspecified;
    if (cert) found = crl.FindCertificate(cert.get(), reason);
    TQbRevokedCertificates* entries = crl.GetRevokedCertificates();
    for (int32_t i = 0; i < entries->GetCount(); ++i) {
      TQbRevokedCertificate* entry = entries->GetRevokedCertificate(i);
      try {
        entry->GetReason();
        auto copy = entry->Clone();
        if (static_cast<TQbRevokedCertificate*>(copy.get())->SerialNumber != entry->SerialNumber)
          throw std::logic_error("an entry's copy has another serial number");
      } catch (const EQbError&) {
      }
    }
    TBytesStream out;
    crl.ExportTo(out, TQbCertificateEncoding::cfPEM);
    out.SetPosition(0);
    TQbCRL back;
    back.ImportFrom(out);
    if (!back.Equals(&crl)) throw std::logic_error("a list read back from its export differs");
    if (cert) {
      TQbCRLReason again = TQbCRLReason::crUnspecified;
      if (back.FindCertificate(cert.get(), again) != found || again != reason)
        throw std::logic_error("a list read back finds another entry");
      TQbCertificateStatusSet status;
      crl.VerifyCRLChain(cert.get(), status);
    }
    if (!crl.CheckCompliance(&back)) throw std::logic_error("a list is not its own delta");
  } catch (const EQbError&) {
  } catch (const EConvertError&) {
  }
}

}  // namespace ombrix::fuzz
