// The fuzz entry of the PKCS#12 reader (libFuzzer target pkcs12_fuzz and the
// replay test PKCS12FuzzReplay, label pki): arbitrary bytes read as an
// auto-login wallet (its password record, then the PKCS#12 data under that
// password) and as a PKCS#12 file under the seeds' password. An import that
// goes through must hand its items to a storage under distinct names, and a
// key paired with a certificate must be that certificate's key. Refusals
// with the library's error, and the run time's conversion error for a date
// that names no calendar day, are expected outcomes; a broken invariant is
// thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "CMSFuzzEntry.h"
#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvanePKCS12.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix::fuzz {

inline void InitPKCS12Modules() { InitKeyFileModules(); }

// The password of the seed files that carry no wallet record.
constexpr const char* kPKCS12FuzzPassword = "fuzz";

inline void CheckImported(TQbPKCS12Processor& p) {
  for (auto& bag : p.Certificates()) {
    auto* certificate = static_cast<TQbCertificate*>(bag->Item.get());
    bool isPrivate = false;
    if (CMSRefused([&] { isPrivate = certificate->GetKey()->GetIsPrivate(); }) || !isPrivate) continue;
    bool paired = false;
    for (auto& keyBag : p.Keys()) paired = paired || certificate->GetKey()->Equals(keyBag->Item.get());
    if (!paired) throw std::logic_error("a certificate holds a private key that no key bag has");
  }
  const size_t items = p.Keys().size() + p.Certificates().size() + p.CRLs().size();
  TQbMemoryStorage storage;
  if (CMSRefused([&] { storage.ImportFromPKCS12(p); }))
    throw std::logic_error("a storage refuses the items of an import that went through");
  const int32_t stored = storage.GetKeys()->GetCount() + storage.GetCertificates()->GetCount() +
                         storage.GetCRLs()->GetCount();
  if (stored > static_cast<int32_t>(items)) throw std::logic_error("the storage holds more items than were read");
}

inline void FuzzPKCS12(const uint8_t* data, size_t size) {
  const TBytes input(data, data + size);
  {
    TBytesStream stream(input);
    AnsiString password;
    if (!CMSRefused([&] { password = TQbPKCS12Processor::ImportPasswordFromSSO(stream); })) {
      if (stream.GetPosition() != 45 && stream.GetPosition() != 77)
        throw std::logic_error("the wallet record ends elsewhere than at 45 or 77 bytes");
      TQbPKCS12Processor p;
      if (!CMSRefused([&] { p.ImportFrom(stream, password); })) CheckImported(p);
    }
  }
  TBytesStream stream(input);
  TQbPKCS12Processor p;
  if (!CMSRefused([&] { p.ImportFrom(stream, kPKCS12FuzzPassword); })) CheckImported(p);
}

}  // namespace ombrix::fuzz
