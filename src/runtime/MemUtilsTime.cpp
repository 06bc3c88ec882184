/*
 * Clears, copies and assigns a Variant through a pointer, which must not be null.
 */
#include "runtime/MemUtilsTime.h"

namespace ombrix {

void OleVarClear(Variant* p) { p->Clear(); }

Variant GetOleVariant(const Variant* p) { return *p; }

void SetOleVariant(Variant* p, const Variant& value) { *p = value; }

}  // namespace ombrix
