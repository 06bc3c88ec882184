/*
 * Builds the default product texts from the driver's core name.
 */
#include "odbc/api/ODBC_Consts.h"

namespace ombrix {

WideString TODBCDriverInfo::ProductName() const { return u"ODBC Driver for " + ProductCoreName(); }

// An overridden ProductName carries through here.
WideString TODBCDriverInfo::ProductFullName() const { return u"Ombrix " + ProductName(); }

}  // namespace ombrix
