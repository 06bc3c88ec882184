// The start-up and shut-down routine of the driver's modules. The driver
// library runs it when it is loaded and unloaded; the test programs that run
// the ODBC layer run the same routine, so they start the modules the driver
// starts, in the driver's order.
#pragma once

namespace ombrix {

class TODBCEnvironmentClass;

// Starts every module after the modules it uses (the run time and the
// security library first, then the data-access core, then the ODBC layer) and
// gives the driver its environment class.
void StartDriverModules(const TODBCEnvironmentClass& environmentClass);

// Stops the modules in reverse order. The ODBC layer and the event processor
// keep their state on the heap and stop in every case; the lower modules keep
// theirs in function-local statics and are left alone when staticsDestroyed
// says the run time has already destroyed those (at process exit).
void StopDriverModules(bool staticsDestroyed = false);

}  // namespace ombrix
