// Statement tests: an environment class whose connections are always
// connected and run their statements on the test provider.
#pragma once

#include <string>

#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_Statement.h"
#include "common/TestProvider.h"

namespace ombrix {
class TODBCMetaDataClass;
}

namespace ombrix::test {

// What the catalog functions see of a test connection's DBMS.
struct TCatalogTraits {
  bool Catalogs = true;
  bool Schemas = true;
  bool Procedures = true;
  bool PlaceholderCatalog = false;
  bool PlaceholderSchema = false;
  // The catalog class (null: the base class); read when the connection
  // first needs its catalog object.
  const TODBCMetaDataClass* MetaDataClass = nullptr;
};
TCatalogTraits& CatalogTraits(SQLHANDLE dbc);

// A new registered environment of the statement-test class.
// With converters, values are fetched through the driver's converters.
SQLHANDLE NewStatementTestEnvironment(int32_t odbcVersion, bool converters = false);
// The provider "server" of a connection handle of that class.
TTestServer& ServerOf(SQLHANDLE dbc);
// Transaction calls the connection received, in order ("start", "rollback").
std::vector<std::string>& TransactionLog(SQLHANDLE dbc);
// Makes StartTransactionIfNeeded start a transaction.
void SetManualCommit(SQLHANDLE dbc, bool on);
// Sets the connection's "ODBC Behavior" key value.
void SetODBCBehavior(SQLHANDLE dbc, int32_t value);
// Makes the connection prepare SQL texts with the generic escape translator.
void SetTranslateSQL(SQLHANDLE dbc, bool on);
// Makes the connection run statements inside read-only transactions.
void SetReadOnly(SQLHANDLE dbc, bool on);
// Sets the environment's application wide-character width.
void SetUCS4(SQLHANDLE env);

// The live statement object behind a handle.
TODBCStatement& Stmt(SQLHANDLE h);
// The SQLSTATE of the first diagnostic record, empty when none.
std::string FirstState(SQLSMALLINT type, SQLHANDLE h);
// The number of diagnostic records.
int DiagCount(SQLSMALLINT type, SQLHANDLE h);

}  // namespace ombrix::test
