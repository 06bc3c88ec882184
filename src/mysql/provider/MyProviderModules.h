// The start-up and shut-down routine of the modules below the ODBC layer that
// the MySQL provider uses, in the driver's order. The driver's own routine
// runs it; so do the test programs, benchmarks and fuzz targets that use the
// provider without the ODBC layer.
#pragma once

namespace ombrix {

// Starts the run time helpers (run time, big integers, security utilities),
// then runs between (the driver starts the security library there), then
// starts the data-access core and the MySQL provider's modules.
void StartMySQLProviderModules(void (*between)() = nullptr);

// Stops the same modules in reverse order; between runs where it ran at
// start-up.
void StopMySQLProviderModules(void (*between)() = nullptr);

}  // namespace ombrix
