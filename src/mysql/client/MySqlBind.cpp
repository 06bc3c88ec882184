/*
 * Sizes the column array, taking a negative count as zero, and gives index-checked reads where
 * operator[] checks nothing.
 */
#include "mysql/client/MySqlBind.h"

#include "runtime/NXFunctions.h"

namespace ombrix {

TMySqlBinds::TMySqlBinds(int32_t Count) : FBinds(Count > 0 ? static_cast<size_t>(Count) : 0) {}

const TMySqlBind& TMySqlBinds::At(int32_t Index) const {
  if (Index < 0 || Index >= Count()) AssertionFailed("MySqlBind", __LINE__);
  return FBinds[static_cast<size_t>(Index)];
}

}  // namespace ombrix
