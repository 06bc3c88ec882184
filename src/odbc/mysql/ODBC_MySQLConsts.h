// The product texts of the MySQL driver.
#pragma once

#include "odbc/api/ODBC_Consts.h"

namespace ombrix {

class TODBCMySQLDriverInfo final : public TODBCDriverInfo {
public:
  WideString ProductCoreName() const override;
  WideString ProductVersion() const override;
  // The one instance.
  static const TODBCMySQLDriverInfo& Info();
};

}  // namespace ombrix
