// The built-in on-demand converters that every converter manager starts with.
#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemData.h"

namespace ombrix {

void RegisterBuiltInConverters(TConverterManager& m) {
  using DC = TDataConverters;
  // Currency is held as a double: the two share their bits.
  m.AddOnDemandConverter(dtFloat, dtCurrency, DC::CopyInt64, DC::CopyInt64);
  m.AddOnDemandConverter(dtCurrency, dtFloat, DC::CopyInt64, DC::CopyInt64);
  // Blobs and memos share the blob object.
  m.AddOnDemandConverter(dtMemo, dtWideMemo, DC::CopyPtr, DC::CopyPtr);
  m.AddOnDemandConverter(dtWideMemo, dtMemo, DC::CopyPtr, DC::CopyPtr);
  m.AddOnDemandConverter(dtBlob, dtMemo, DC::CopyPtr, DC::CopyPtr);
  m.AddOnDemandConverter(dtBlob, dtWideMemo, DC::CopyPtr, DC::CopyPtr);
}

}  // namespace ombrix
