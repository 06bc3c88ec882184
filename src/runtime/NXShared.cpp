#include "runtime/NXShared.h"

#include <cstdlib>
#include <cstdio>
#include <typeinfo>

#include "runtime/NXSysUtils.h"

namespace ombrix {

void TSharedObject::CheckValid() const {
  if (RefCount() == 0) throw Exception("Invalid SharedObject");
}

void TSharedObject::Release() {
  const int32_t before = FRefCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete this;
    return;
  }
  if (before < 1) {
    // A reference released more often than taken: the object may already be
    // gone, so nothing safe can continue. Say which class and count.
    std::fprintf(stderr, "MemData: shared object %s released with reference count %d\n",
                 typeid(*this).name(), static_cast<int>(before));
    std::abort();
  }
}

}  // namespace ombrix
