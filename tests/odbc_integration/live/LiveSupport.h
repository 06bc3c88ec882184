// Shared by the in-process live tests.
#pragma once

#include "odbc/api/ODBC_Common.h"

namespace ombrix::test {
const TODBCEnvironmentClass& LiveEnvironmentClass();
}  // namespace ombrix::test
