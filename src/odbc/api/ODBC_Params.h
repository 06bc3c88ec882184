// Parameters of a statement: binding, conversion of each value, arrays of
// parameter rows, data at execution and output parameters.
#pragma once

#include <cstdint>

namespace ombrix {

class TODBCStatement;

// Reads parameter `number` (1-based) of the current parameter row into an
// application buffer: a streamed output parameter read by SQLGetData while
// output data is available, and the bound output parameters after an
// execution. Posts its diagnostics on the statement; `noData` is set when
// the whole value was already returned.
void GetParamData(TODBCStatement& stmt, int32_t number, int16_t targetType, void* target,
                  int64_t bufferLength, int64_t* lengthPtr, bool& noData);

}  // namespace ombrix
