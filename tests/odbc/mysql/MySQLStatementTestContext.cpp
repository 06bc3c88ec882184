// The MySQL text preparation for the statement tests (kept apart from the
// connection-handle headers, which the provider headers do not go with).
#include "odbc/mysql/ODBC_MySQLEscapes.h"

namespace ombrix::test {

TSQLTextContext MySQLTestTextContext(TODBCMacros* macros) { return MySQLSQLTextContext(macros, true); }

}  // namespace ombrix::test
