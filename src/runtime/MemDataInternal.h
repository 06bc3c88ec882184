// Helpers shared by the record store's source files; not for other modules.
#pragma once

#include <cstdlib>

#include "runtime/MemDataTypes.h"

namespace ombrix::memdata {

// dtFloat values put by the application are rounded to the field's scale.
double RoundToScale(double value, int scale);

// Frees a temporary value buffer on every path (a native buffer is not ours).
class TTempBuf {
public:
  TTempBuf(void* buf, bool native) : FBuf(native ? nullptr : buf) {}
  ~TTempBuf() { std::free(FBuf); }
  TTempBuf(const TTempBuf&) = delete;
  TTempBuf& operator=(const TTempBuf&) = delete;

private:
  void* FBuf;
};

}  // namespace ombrix::memdata
