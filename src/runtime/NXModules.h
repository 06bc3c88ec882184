// Start and end of the runtime's modules, in their fixed order. The driver's
// start-up routine (and each test program that needs the modules) calls
// InitRuntime once; FiniRuntime undoes it in reverse order.
#pragma once

namespace ombrix {

void InitRuntime();
void FiniRuntime();

}  // namespace ombrix
