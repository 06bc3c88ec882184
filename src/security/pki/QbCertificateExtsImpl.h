// Helpers shared by the extension sources only (not part of the interface).
#pragma once

#include <memory>

#include "security/pki/QbCertificateExtsList.h"

namespace ombrix {

// The join of items in the multi-line extension texts.
inline constexpr const char* kCRLF_Join = "; \r\n";

// The friendly name of a dotted OID, or the dotted text when it has none.
AnsiString QbFriendlyName(const AnsiString& oid);
// Reads the value bytes with the template; bytes that do not match raise
// seWrongExtensionData (the compiler's own errors pass through).
void QbParseExtensionData(TQbASN1Compiler& compiler, TQbASN1Description description, const TBytes& data);

// An owned list emptied, or created on first use.
template <class L>
void QbResetList(std::unique_ptr<L>& list) {
  if (list)
    list->Clear();
  else
    list = std::make_unique<L>();
}

// The class reference and the parsing constructor of an extension class.
#define QB_IMPLEMENT_EXTENSION(T, Base)                                                               \
  const TQbPersistentClass* T::StaticClass() {                                                        \
    static const TQbCertificateExtensionClass cls{                                                    \
        {#T, Base::StaticClass()},                                                                    \
        [](const AnsiString& oid, bool critical, const TBytes& rawData) -> std::unique_ptr<TQbCertificateExtension> { \
          return Create(oid, critical, rawData);                                                      \
        }};                                                                                           \
    return &cls;                                                                                      \
  }                                                                                                   \
  std::unique_ptr<T> T::Create(const AnsiString& oid, bool critical, const TBytes& rawData) {         \
    std::unique_ptr<T> e(new T(oid, critical, rawData));                                              \
    e->Parse(e->RawData());                                                                           \
    return e;                                                                                         \
  }

}  // namespace ombrix
