/*
 * Supplies the product name and version of the MySQL driver through one shared instance, made on
 * first use.
 */
#include "odbc/mysql/ODBC_MySQLConsts.h"

namespace ombrix {

WideString TODBCMySQLDriverInfo::ProductCoreName() const { return u"MySQL"; }

WideString TODBCMySQLDriverInfo::ProductVersion() const { return u"5.1.1"; }

const TODBCMySQLDriverInfo& TODBCMySQLDriverInfo::Info() {
  static const TODBCMySQLDriverInfo info;
  return info;
}

}  // namespace ombrix
