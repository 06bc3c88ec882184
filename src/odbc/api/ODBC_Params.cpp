#include "odbc/api/ODBC_Params.h"

#include "odbc/api/ODBC_Statement.h"

namespace ombrix {

void GetParamData(TODBCStatement& stmt, int32_t, int16_t, void*, int64_t, int64_t*, bool& noData) {
  // Output parameters are not read yet.
  noData = false;
  stmt.AddError(TSQLState::ssHYC00);
}

}  // namespace ombrix
