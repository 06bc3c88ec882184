#include "runtime/NXModules.h"

#include "runtime/CLRClasses.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

void InitRuntime() {
  // The shared encodings first: everything after them may convert text.
  InitEncodings();
  InitNXFunctions();
}

void FiniRuntime() {
  FiniNXFunctions();
  FiniEncodings();
}

}  // namespace ombrix
