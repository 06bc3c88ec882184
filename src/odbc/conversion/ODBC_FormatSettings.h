// The driver-wide number and date/time format settings the C-type converters
// write and read text with: the run time's settings with the driver's fixed
// separators and formats.
#pragma once

#include "runtime/NXSysUtils.h"

namespace ombrix {

// Filled by module start-up, read-only afterwards; before start-up and after
// teardown the run time's defaults.
const TFormatSettings& DriverFormatSettings();

void InitDriverFormatSettings();
void FiniDriverFormatSettings();

}  // namespace ombrix
