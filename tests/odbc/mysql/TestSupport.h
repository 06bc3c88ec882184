// Helpers shared by the tests of the MySQL handle classes.
#pragma once

#include "odbc/api/ODBC_Common.h"

namespace ombrix::test {

const TODBCEnvironmentClass& MySQLTestEnvironmentClass();
// Chains a stand-in for the provider's MySQL client keys (User ID, Password,
// Data Source, Database, Port, Mapping TimeStamp as VarChar) to every MySQL
// builder created afterwards.
void UseTestClientKeys();

}  // namespace ombrix::test
