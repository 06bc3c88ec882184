// The value an output parameter of a stored-routine call receives from the
// row of output values.
#pragma once

#include <cstdint>

#include "runtime/Variant.h"

namespace ombrix {

// The value read from the output row (as the record store gives it) in the
// form the parameter is declared with. A DATETIME or TIMESTAMP column is
// held as an SQL time stamp, whose Variant converts to nothing else: a
// parameter declared as a date, time or date-time receives the date-time
// value, a parameter of any other type except the SQL time stamps the
// value's text as the server writes it, with `scale` fraction digits. Every
// other value is returned as it is.
Variant OutParamValue(const Variant& value, uint16_t paramDataType, int32_t scale);

}  // namespace ombrix
