// The driver's own ODBC declarations: the C types of the call interface and
// the constants the driver uses. No system ODBC header is included anywhere in
// the driver, so that no header fixes the width of the application's wide
// characters at compile time: that width (2 or 4 bytes) is decided at run time
// per environment, and wide-string arguments are handled as raw bytes.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"

namespace ombrix {

using SQLCHAR = unsigned char;
using SQLSCHAR = signed char;
using SQLSMALLINT = int16_t;
using SQLUSMALLINT = uint16_t;
using SQLINTEGER = int32_t;
using SQLUINTEGER = uint32_t;
using SQLLEN = int64_t;
using SQLULEN = uint64_t;
using SQLSETPOSIROW = uint64_t;
using SQLRETURN = int16_t;
using SQLPOINTER = void*;
using SQLHANDLE = void*;
using SQLHENV = void*;
using SQLHDBC = void*;
using SQLHSTMT = void*;
using SQLHDESC = void*;
using SQLHWND = void*;
// The application's wide character: 2-byte UTF-16 or 4-byte UCS-4 units,
// decided per environment at run time. Only ever used behind a pointer.
using SQLWCHAR = void;
using BOOL = int;
using WORD = uint16_t;

// Return codes.
constexpr SQLRETURN SQL_SUCCESS = 0;
constexpr SQLRETURN SQL_SUCCESS_WITH_INFO = 1;
constexpr SQLRETURN SQL_ERROR = -1;
constexpr SQLRETURN SQL_INVALID_HANDLE = -2;
constexpr SQLRETURN SQL_STILL_EXECUTING = 2;
constexpr SQLRETURN SQL_NEED_DATA = 99;
constexpr SQLRETURN SQL_NO_DATA = 100;
constexpr SQLRETURN SQL_PARAM_DATA_AVAILABLE = 101;

constexpr int32_t SQL_NTS = -3;

// Handle types.
constexpr SQLSMALLINT SQL_HANDLE_ENV = 1;
constexpr SQLSMALLINT SQL_HANDLE_DBC = 2;
constexpr SQLSMALLINT SQL_HANDLE_STMT = 3;
constexpr SQLSMALLINT SQL_HANDLE_DESC = 4;

// Environment attributes and values.
constexpr SQLINTEGER SQL_ATTR_ODBC_VERSION = 200;
constexpr SQLINTEGER SQL_ATTR_CONNECTION_POOLING = 201;
constexpr SQLINTEGER SQL_ATTR_CP_MATCH = 202;
constexpr SQLINTEGER SQL_ATTR_DRIVER_UNICODE_TYPE = 1065;
constexpr SQLINTEGER SQL_ATTR_OUTPUT_NTS = 10001;
constexpr SQLINTEGER SQL_OV_ODBC2 = 2;
constexpr SQLINTEGER SQL_OV_ODBC3 = 3;
constexpr SQLINTEGER SQL_OV_ODBC3_80 = 380;
constexpr SQLINTEGER SQL_CP_STRICT_MATCH = 0;
constexpr SQLINTEGER SQL_TRUE = 1;
constexpr SQLINTEGER SQL_FALSE = 0;
constexpr SQLINTEGER SQL_DM_CP_UTF16 = 1;

// Diagnostic fields.
constexpr SQLSMALLINT SQL_DIAG_RETURNCODE = 1;
constexpr SQLSMALLINT SQL_DIAG_NUMBER = 2;
constexpr SQLSMALLINT SQL_DIAG_ROW_COUNT = 3;
constexpr SQLSMALLINT SQL_DIAG_SQLSTATE = 4;
constexpr SQLSMALLINT SQL_DIAG_NATIVE = 5;
constexpr SQLSMALLINT SQL_DIAG_MESSAGE_TEXT = 6;
constexpr SQLSMALLINT SQL_DIAG_DYNAMIC_FUNCTION = 7;
constexpr SQLSMALLINT SQL_DIAG_CLASS_ORIGIN = 8;
constexpr SQLSMALLINT SQL_DIAG_SUBCLASS_ORIGIN = 9;
constexpr SQLSMALLINT SQL_DIAG_CONNECTION_NAME = 10;
constexpr SQLSMALLINT SQL_DIAG_SERVER_NAME = 11;
constexpr SQLSMALLINT SQL_DIAG_DYNAMIC_FUNCTION_CODE = 12;
constexpr SQLSMALLINT SQL_DIAG_CURSOR_ROW_COUNT = -1249;
constexpr SQLSMALLINT SQL_DIAG_ROW_NUMBER = -1248;
constexpr SQLSMALLINT SQL_DIAG_COLUMN_NUMBER = -1247;

// Transaction completion.
constexpr SQLSMALLINT SQL_COMMIT = 0;
constexpr SQLSMALLINT SQL_ROLLBACK = 1;

// The product texts of a driver: one constant instance per driver, passed by
// reference like a class. A driver names its core product and version; the
// other texts are formed from them.
class TODBCDriverInfo {
public:
  virtual ~TODBCDriverInfo() = default;
  virtual WideString ProductCoreName() const = 0;
  virtual WideString ProductVersion() const = 0;
  // "ODBC Driver for " + ProductCoreName.
  virtual WideString ProductName() const;
  // "Ombrix " + ProductName.
  virtual WideString ProductFullName() const;
};

}  // namespace ombrix
