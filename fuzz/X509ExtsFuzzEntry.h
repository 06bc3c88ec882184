// The fuzz entry of the X.509 name and extension readers. The first byte
// chooses what the rest is read as: the value of one of the extension OIDs
// (each typed class and the plain one), a certificate, a revocation list, or
// a distinguished name. Every text and comparison then runs on what was
// read, and a few invariants are checked (std::logic_error when broken).
// Refusals with the library's error, and the run time's conversion error
// for a time attribute that names no calendar date, are expected outcomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>

#include "runtime/NXClasses.h"
#include "security/pki/QbCertificateExtsCRL.h"

namespace ombrix::fuzz {

inline void FuzzX509ReadExtensions(TQbLexemInfo* node) {
  TQbExtensions exts;
  exts.Parse(node);
  for (int32_t i = 0; i < exts.GetCount(); ++i) {
    const TQbCertificateExtension* e = exts.GetExtension(i);
    auto copy = e->Clone();
    if (static_cast<TQbCertificateExtension*>(copy.get())->ToString() != e->ToString())
      throw std::logic_error("a clone's text differs from the extension's");
  }
}

inline void FuzzX509Name(TQbDistinguishedName& name) {
  const AnsiString text = name.ToString();
  bool complete = name.GetCount() > 0;
  for (int32_t i = 0; i < name.GetCount(); ++i) complete = complete && name.GetItem(i)->GetCount() > 0;
  // A name is found by its own text form, attribute by attribute.
  if (complete && !QbNameMatchesText(&name, text)) throw std::logic_error("a name does not match its own text");
  auto copy = name.Clone();
  if (!static_cast<TQbDistinguishedName*>(copy.get())->Equals(&name)) throw std::logic_error("a name's copy differs");
  const TBytes der = name.Encode();
  TQbDistinguishedName back;
  back.Decode(der, 0, static_cast<int32_t>(der.size()));
  if (!back.Equals(&name)) throw std::logic_error("a name read back from its encoding differs");
}

// The extension OIDs the first byte chooses from; the three values after
// them choose certificate, CRL and name.
inline constexpr const char* kX509FuzzOids[] = {
    "2.5.29.19", "2.5.29.10", "2.5.29.15", "2.5.29.37", "2.5.29.14", "2.5.29.35", "2.5.29.1",
    "2.5.29.17", "2.5.29.18", "2.5.29.9",  "2.5.29.32", "2.5.29.33", "2.5.29.31", "2.5.29.46",
    "1.3.6.1.5.5.7.1.1", "1.3.6.1.5.5.7.1.11", "2.5.29.20", "2.5.29.27", "2.5.29.28", "2.5.29.21",
    "2.5.29.24", "2.5.29.29", "2.5.29.30"};
inline constexpr size_t kX509FuzzCert = std::size(kX509FuzzOids), kX509FuzzCRL = kX509FuzzCert + 1;

inline void FuzzX509Exts(const uint8_t* data, size_t size) {
  const auto& kOids = kX509FuzzOids;
  if (size == 0) return;
  const TBytes rest(data + 1, data + size);
  const size_t pick = data[0] % (std::size(kOids) + 3);
  try {
    if (pick < std::size(kOids)) {
      auto e = QbCreateExtension(kOids[pick], false, rest);
      auto copy = e->Clone();
      if (static_cast<TQbCertificateExtension*>(copy.get())->ToString() != e->ToString())
        throw std::logic_error("a clone's text differs from the extension's");
    } else if (pick == std::size(kOids)) {
      TQbASN1Compiler c;
      if (!c.Parse(TQbASN1Description::asn1_CERTIFICATE_DESC, rest)) return;
      TQbDistinguishedName subject;
      TQbASNUtils::Parse(&subject, c.GetValueByName("Subject"));
      FuzzX509Name(subject);
      FuzzX509ReadExtensions(c.GetValueByName("Extensions"));
    } else if (pick == std::size(kOids) + 1) {
      TQbASN1Compiler c;
      if (!c.Parse(TQbASN1Description::asn1_CERTIFICATE_LIST_DESC, rest)) return;
      FuzzX509ReadExtensions(c.GetValueByName("CrlExtensions"));
      TQbLexemInfo* revoked = c.GetValueByName("RevokedCertificates");
      for (int32_t i = 0; !revoked->GetIsNull() && i < revoked->GetValueCount(); ++i) {
        TQbLexemInfo* entry = revoked->GetValue(i)->LexemByName("CrlEntryExtensions");
        TQbASN1Compiler e;
        if (!entry->GetIsNull() && e.Parse(TQbASN1Description::asn1_EXTENSIONS_DESC, entry->GetEncodedData()))
          FuzzX509ReadExtensions(e.GetRoot());
      }
    } else {
      TQbDistinguishedName name;
      name.Decode(rest, 0, static_cast<int32_t>(rest.size()));
      FuzzX509Name(name);
    }
  } catch (const EQbError&) {
  } catch (const EConvertError&) {
    // a time value naming no calendar date, in a name's attribute
  }
}

}  // namespace ombrix::fuzz
