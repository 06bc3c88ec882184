// The driver's own ODBC declarations agree with the system's ODBC headers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "odbc/api/ConstNames.h"
#include "odbc/api/ODBC_Consts.h"

namespace ombrix::test {
// Checks the driver's ODBC constants and type sizes against the system's by comparing two maps
// keyed by name. One is built here from the ombrix declarations, the other comes from
// SystemHeaderValues(), and is consulted only once SystemHeadersPresent() has said yes. The system
// headers must stay out of this file: they define names such as SQL_SUCCESS as macros, which would
// replace the text that OWN qualifies with ombrix.
bool SystemHeadersPresent();
const std::map<std::string, long>& SystemHeaderValues();

namespace {

#define OWN(name) {#name, static_cast<long>(ombrix::name)}
// The trailing comma belongs to the item because the name list expands its entries one after
// another. No comma may follow the list itself.
#define OWN_ITEM(name) OWN(name),

TEST(ODBCDeclarations, AgreeWithTheSystemHeaders) {
  if (!SystemHeadersPresent()) GTEST_SKIP() << "unixODBC headers not installed";
  const std::map<std::string, long> own = {
      OWN(SQL_SUCCESS), OWN(SQL_SUCCESS_WITH_INFO), OWN(SQL_ERROR), OWN(SQL_INVALID_HANDLE),
      OWN(SQL_STILL_EXECUTING), OWN(SQL_NEED_DATA), OWN(SQL_NO_DATA), OWN(SQL_PARAM_DATA_AVAILABLE),
      OWN(SQL_NTS), OWN(SQL_HANDLE_ENV), OWN(SQL_HANDLE_DBC), OWN(SQL_HANDLE_STMT),
      OWN(SQL_HANDLE_DESC), OWN(SQL_ATTR_ODBC_VERSION), OWN(SQL_ATTR_CONNECTION_POOLING),
      OWN(SQL_ATTR_CP_MATCH), OWN(SQL_ATTR_OUTPUT_NTS), OWN(SQL_OV_ODBC2), OWN(SQL_OV_ODBC3),
      OWN(SQL_OV_ODBC3_80), OWN(SQL_CP_STRICT_MATCH), OWN(SQL_TRUE), OWN(SQL_FALSE),
      OWN(SQL_DIAG_RETURNCODE), OWN(SQL_DIAG_NUMBER), OWN(SQL_DIAG_ROW_COUNT),
      OWN(SQL_DIAG_SQLSTATE), OWN(SQL_DIAG_NATIVE), OWN(SQL_DIAG_MESSAGE_TEXT),
      OWN(SQL_DIAG_DYNAMIC_FUNCTION), OWN(SQL_DIAG_CLASS_ORIGIN), OWN(SQL_DIAG_SUBCLASS_ORIGIN),
      OWN(SQL_DIAG_CONNECTION_NAME), OWN(SQL_DIAG_SERVER_NAME), OWN(SQL_DIAG_DYNAMIC_FUNCTION_CODE),
      OWN(SQL_DIAG_CURSOR_ROW_COUNT), OWN(SQL_DIAG_ROW_NUMBER), OWN(SQL_DIAG_COLUMN_NUMBER),
      OWN(SQL_COMMIT), OWN(SQL_ROLLBACK),
      // The type codes, parameter and cursor types and information types.
      OMBRIX_ODBC_CONST_NAMES(OWN_ITEM)
      {"sizeof(SQLLEN)", static_cast<long>(sizeof(SQLLEN))},
      {"sizeof(SQLULEN)", static_cast<long>(sizeof(SQLULEN))},
      {"sizeof(SQLSETPOSIROW)", static_cast<long>(sizeof(SQLSETPOSIROW))},
      {"sizeof(SQLINTEGER)", static_cast<long>(sizeof(SQLINTEGER))},
      {"sizeof(SQLRETURN)", static_cast<long>(sizeof(SQLRETURN))},
  };
  const auto& system = SystemHeaderValues();
  // The loop finds only own names that the system map lacks. Equal sizes also rule out the
  // reverse, so an entry must be added to both maps.
  EXPECT_EQ(own.size(), system.size());
  for (const auto& [name, value] : own) {
    auto it = system.find(name);
    // ASSERT, because the next line dereferences the iterator.
    ASSERT_NE(it, system.end()) << name;
    EXPECT_EQ(value, it->second) << name;
  }
}

}  // namespace
}  // namespace ombrix::test
