#include "runtime/NXModules.h"

#include "runtime/CLRClasses.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

void InitRuntime() {
  // The shared encodings first: everything after them may convert text.
  InitEncodings();
  InitNXFunctions();
  // The local offset from UTC is read once, here.
  InitNXFunctionsTime();
  // The two custom Variant types of the SQL timestamp records.
  InitNXTimeStamp();
}

void FiniRuntime() {
  FiniNXTimeStamp();
  FiniNXFunctions();
  FiniEncodings();
}

}  // namespace ombrix
