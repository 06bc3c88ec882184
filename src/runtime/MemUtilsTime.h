// The memory-utility functions that work on Variants and dates: the
// by-pointer Variant helpers and, gathered from their modules, the
// time-stamp encoding and the record store's Variant equality.
#pragma once

#include "runtime/NXDateTime.h"  // TimeStampToDateTime, TryEncodeDate, TryEncodeTime, EncodeDateTime, ...
#include "runtime/Variant.h"     // VarEqual

namespace ombrix {

// Sets the Variant at P to empty, releasing what it held.
void OleVarClear(Variant* p);
// A copy of the Variant at P.
Variant GetOleVariant(const Variant* p);
// Copies Value into the Variant at P.
void SetOleVariant(Variant* p, const Variant& value);

}  // namespace ombrix
