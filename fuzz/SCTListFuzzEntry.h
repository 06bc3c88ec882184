// The fuzz entry of the signed certificate timestamp list, which is read on
// every public CA's certificate. The first byte chooses the form of the
// rest: the extension value as it stands (a DER OCTET STRING), or the bytes
// of the TLS-encoded list wrapped into one. The list is read as a critical
// extension (refusals with the library's error are expected outcomes) and
// through the extension factory as a non-critical one, which must never
// fail: a malformed list stays a raw extension. std::logic_error reports a
// broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "security/pki/QbCertificateExtsSCT.h"

namespace ombrix::fuzz {

inline constexpr const char* kSCTListOid = "1.3.6.1.4.1.11129.2.4.2";

inline TBytes SCTListWrap(const uint8_t* data, size_t size) {
  TBytes der{0x04};
  if (size < 0x80) {
    der.push_back(static_cast<uint8_t>(size));
  } else {
    der.push_back(0x83);
    der.push_back(static_cast<uint8_t>(size >> 16));
    der.push_back(static_cast<uint8_t>(size >> 8));
    der.push_back(static_cast<uint8_t>(size));
  }
  der.insert(der.end(), data, data + size);
  return der;
}

inline void FuzzSCTList(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const TBytes value = data[0] & 1 ? SCTListWrap(data + 1, size - 1) : TBytes(data + 1, data + size);
  bool parsed = false;
  try {
    auto e = TQbCertSignedCertificateTimestampListExtension::Create(kSCTListOid, true, value);
    parsed = true;
    const TQbSignedCertificateTimestampList* list = e->SignedCertificateTimestamps();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      const TQbSignedCertificateTimestamp* s = list->GetSCT(i);
      // Every field lies inside the value.
      if (s->LogID.size() + s->Signature.size() > value.size())
        throw std::logic_error("an SCT holds more bytes than its extension");
      if (s->Version == 0 && (s->LogID.size() != 32 || s->Signature.empty()))
        throw std::logic_error("a version 1 SCT without log id or signature");
    }
    auto copy = e->Clone();
    if (static_cast<TQbCertificateExtension*>(copy.get())->ToString() != e->ToString())
      throw std::logic_error("a clone's text differs from the extension's");
  } catch (const EQbError&) {
  }
  // Not critical: never a failure.
  auto plain = QbCreateExtension(kSCTListOid, false, value);
  const bool typed = plain->ClassType() == TQbCertSignedCertificateTimestampListExtension::StaticClass();
  if (typed != parsed) throw std::logic_error("the factory and the class disagree on a list");
  if (plain->RawData() != value) throw std::logic_error("the raw extension lost its bytes");
}

}  // namespace ombrix::fuzz
