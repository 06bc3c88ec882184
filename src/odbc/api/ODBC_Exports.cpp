// The bodies of the exported functions. Each runs in the common frame: handle
// validation (which also clears the handle's diagnostics), argument checks,
// string conversion, the work inside the exception guard, and the SQLRETURN
// from the highest SQLSTATE index posted during the call.
#include "odbc/api/ODBC_Exports.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"

using namespace ombrix;

namespace {

// The work's answer when the error-level rule decides the SQLRETURN.
constexpr int FromErrorLevel = INT16_MIN;

// Message of a connect attempt while this library has no MySQL connection
// layer to open one with.
const char16_t SNoConnectionLayer[] =
    u"This driver library contains no MySQL connection layer; no connection can be opened";

template <class F>
SQLRETURN RunFrame(SQLHANDLE handle, THandleType type, F&& work) noexcept {
  try {
    THandleRef ref = IsValidHandle(handle, type, false);
    if (!ref) return SQL_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> serial(ref->CallLock());
    ref->ClearErrors();
    int own = FromErrorLevel;
    Guarded(*ref, [&] { own = work(*ref); });
    return own == FromErrorLevel ? ErrorLevelResult(*ref) : static_cast<SQLRETURN>(own);
  } catch (...) {
    return SQL_ERROR;
  }
}

THandleType HandleTypeOf(SQLSMALLINT handleType, bool& known) {
  known = handleType >= SQL_HANDLE_ENV && handleType <= SQL_HANDLE_DESC;
  return static_cast<THandleType>(known ? handleType : SQL_HANDLE_ENV);
}

TUnicodeInfo& InfoOf(TODBCObject& obj) {
  TODBCEnvironment* env = RootEnvironment(obj);
  if (env) return env->UnicodeInfo();
  static TUnicodeInfo fallback;
  return fallback;
}

// Converts an input string and posts the result; false when the call must
// stop.
bool TakeString(TODBCObject& obj, const void* buffer, int32_t length, WideString& text) {
  obj.PostErrorCode(AppStringToString(InfoOf(obj), buffer, length, text));
  return obj.ErrorLevel() == 0 || obj.ErrorLevel() <= LastWarningLevel;
}

// Decides the width of an application whose driver manager was not
// identified, from the first characters of its first connect string.
void DecideWidthOnConnect(TODBCObject& conn, const void* buffer, int32_t length) {
  TODBCEnvironment* env = RootEnvironment(conn);
  if (!env || env->UnicodeInfo().Type() != TUnicodeType::utUnknown) return;
  TUnicodeType width = DetectUnicodeTypeByFirstUnits(buffer, length);
  if (width != TUnicodeType::utUnknown) {
    env->UnicodeInfo().SetType(width);
    DetectCharLength(env->UnicodeInfo());
  }
}

// Statement and descriptor handles come from SQLAllocHandle on a connected
// connection; the functions on them validate and answer in the frame.
int NoStatementSupport(TODBCObject& obj) {
  obj.AddError(TSQLState::ssIM001);
  return FromErrorLevel;
}

SQLRETURN StatementCall(SQLHSTMT h) {
  return RunFrame(h, THandleType::htStatement, NoStatementSupport);
}

SQLRETURN DescriptorCall(SQLHDESC h) {
  return RunFrame(h, THandleType::htDescriptor, NoStatementSupport);
}

void WriteInt32(void* p, int32_t v) { std::memcpy(p, &v, 4); }
void WriteInt64(void* p, int64_t v) { std::memcpy(p, &v, 8); }
int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

SQLRETURN ResultOfIndex(TSQLState index) {
  if (index == TSQLState::ssSuccess) return SQL_SUCCESS;
  return static_cast<uint8_t>(index) <= LastWarningLevel ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Pinned handle for the diagnostic readers: validated without clearing.
THandleRef DiagHandle(SQLSMALLINT handleType, SQLHANDLE handle, SQLRETURN& fail) {
  bool known;
  THandleType type = HandleTypeOf(handleType, known);
  if (!known) {
    fail = SQL_ERROR;
    return {};
  }
  THandleRef ref = IsValidHandle(handle, type, false);
  if (!ref) fail = SQL_INVALID_HANDLE;
  return ref;
}

}  // namespace

extern "C" {

BOOL ConfigDSNW(SQLHWND, WORD, const SQLWCHAR*, const SQLWCHAR*) {
  // Data sources are written by the setup program, not through the driver.
  return 0;
}

// ---------------------------------------------------------------------------
// Environment and handle allocation

SQLRETURN SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandlePtr) {
  switch (HandleType) {
    case SQL_HANDLE_ENV: {
      if (!OutputHandlePtr) return SQL_ERROR;
      try {
        const TODBCEnvironmentClass* cls = EnvironmentClass();
        if (!cls) return SQL_ERROR;
        auto env = cls->Create(nullptr);
        *OutputHandlePtr = env->Handle();
        return SQL_SUCCESS;
      } catch (...) {
        return SQL_ERROR;
      }
    }
    case SQL_HANDLE_DBC:
      return RunFrame(InputHandle, THandleType::htEnvironment, [&](TODBCObject& obj) {
        auto& env = static_cast<TODBCEnvironment&>(obj);
        if (!OutputHandlePtr) {
          env.AddError(TSQLState::ssHY009);
        } else if (env.ODBCVersion() == 0) {
          env.AddError(TSQLState::ssHY010);
        } else {
          try {
            THandleRef conn = env.NewConnection();
            *OutputHandlePtr = conn->Handle();
          } catch (...) {
            env.AddError(TSQLState::ssHY013);
          }
        }
        return FromErrorLevel;
      });
    case SQL_HANDLE_STMT:
    case SQL_HANDLE_DESC:
      return RunFrame(InputHandle, THandleType::htConnection, [&](TODBCObject& obj) {
        auto& conn = static_cast<TODBCConnection&>(obj);
        if (!OutputHandlePtr)
          conn.AddError(TSQLState::ssHY009);
        else if (!conn.GetConnected())
          conn.AddError(TSQLState::ss08003);
        else
          conn.AddError(TSQLState::ssHY013);  // no statement class to create one with
        return FromErrorLevel;
      });
    default:
      return SQL_ERROR;
  }
}

SQLRETURN SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  try {
    bool known;
    THandleType type = HandleTypeOf(HandleType, known);
    if (!known) return SQL_ERROR;
    THandleRef ref = IsValidHandle(Handle, type, false);
    if (!ref) return SQL_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> serial(ref->CallLock());
    ref->ClearErrors();
    if (type == THandleType::htDescriptor && ref->IsImplicitDescriptor()) {
      ref->AddError(TSQLState::ssHY017);
      return SQL_ERROR;
    }
    FreeHandleObject(ref);
    return SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                        SQLINTEGER, SQLINTEGER*) {
  return RunFrame(EnvironmentHandle, THandleType::htEnvironment, [&](TODBCObject& obj) -> int {
    auto& env = static_cast<TODBCEnvironment&>(obj);
    int32_t value;
    switch (Attribute) {
      case SQL_ATTR_ODBC_VERSION: value = env.ODBCVersion(); break;
      case SQL_ATTR_CP_MATCH: value = SQL_CP_STRICT_MATCH; break;
      case SQL_ATTR_DRIVER_UNICODE_TYPE:
        // The driver manager asks for the driver's wide-character type: the
        // answer is UTF-16, and from now on strings arrive in it.
        value = SQL_DM_CP_UTF16;
        env.UnicodeInfo().SetType(TUnicodeType::utUTF16);
        env.UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
        break;
      case SQL_ATTR_OUTPUT_NTS: value = SQL_TRUE; break;
      default:
        env.AddError(TSQLState::ssHYC00);
        return SQL_ERROR;
    }
    if (!ValuePtr) {
      env.AddError(TSQLState::ssHY000);
      return SQL_ERROR;
    }
    WriteInt32(ValuePtr, value);
    return FromErrorLevel;
  });
}

SQLRETURN SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                        SQLINTEGER) {
  return RunFrame(EnvironmentHandle, THandleType::htEnvironment, [&](TODBCObject& obj) -> int {
    auto& env = static_cast<TODBCEnvironment&>(obj);
    // The value is passed in the pointer argument itself.
    auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(ValuePtr));
    switch (Attribute) {
      case SQL_ATTR_ODBC_VERSION:
        if (value != SQL_OV_ODBC2 && value != SQL_OV_ODBC3 && value != SQL_OV_ODBC3_80) {
          env.AddError(TSQLState::ssHY024);
          return SQL_ERROR;
        }
        env.SetODBCVersion(value);
        return FromErrorLevel;
      case SQL_ATTR_CP_MATCH:
      case SQL_ATTR_OUTPUT_NTS:
        return FromErrorLevel;
      default:
        env.AddError(TSQLState::ssHYC00);
        return SQL_ERROR;
    }
  });
}

// ---------------------------------------------------------------------------
// Connecting

SQLRETURN SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName, SQLSMALLINT NameLength1,
                      SQLWCHAR* UserName, SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                      SQLSMALLINT NameLength3) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    DecideWidthOnConnect(conn, ServerName, NameLength1);
    WideString dsn, user, password;
    if (!TakeString(conn, ServerName, NameLength1, dsn)) return FromErrorLevel;
    if (UserName && !TakeString(conn, UserName, NameLength2, user)) return FromErrorLevel;
    if (Authentication && !TakeString(conn, Authentication, NameLength3, password))
      return FromErrorLevel;
    conn.AddError(TSQLState::ss08001, SNoConnectionLayer);
    return FromErrorLevel;
  });
}

SQLRETURN SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND, SQLWCHAR* InConnectionString,
                            SQLSMALLINT StringLength1, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                            SQLUSMALLINT) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    DecideWidthOnConnect(conn, InConnectionString, StringLength1);
    WideString text;
    if (!TakeString(conn, InConnectionString, StringLength1, text)) return FromErrorLevel;
    conn.AddError(TSQLState::ss08001, SNoConnectionLayer);
    return FromErrorLevel;
  });
}

SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    static_cast<TODBCConnection&>(obj).CloseConnection();
    return FromErrorLevel;
  });
}

// ---------------------------------------------------------------------------
// Diagnostics

SQLRETURN SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                         SQLWCHAR* Sqlstate, SQLINTEGER* NativeErrorPtr, SQLWCHAR* MessageText,
                         SQLSMALLINT BufferLength, SQLSMALLINT* TextLengthPtr) {
  try {
    SQLRETURN fail = SQL_ERROR;
    THandleRef ref = DiagHandle(HandleType, Handle, fail);
    if (!ref) return fail;
    TODBCError rec;
    if (!ref->GetDiagRecord(RecNumber, rec)) return SQL_NO_DATA;
    const TUnicodeInfo& info = InfoOf(*ref);
    if (Sqlstate) {
      std::string_view state = GetSQLState(rec.SQLState, ref->EffectiveODBCVersion());
      auto out = static_cast<uint8_t*>(Sqlstate);
      unsigned unit = info.CharSize();
      std::memset(out, 0, 6 * unit);
      for (size_t i = 0; i < 5 && i < state.size(); ++i) {
        if (unit == 4) {
          uint32_t c = static_cast<unsigned char>(state[i]);
          std::memcpy(out + 4 * i, &c, 4);
        } else {
          char16_t c = static_cast<unsigned char>(state[i]);
          std::memcpy(out + 2 * i, &c, 2);
        }
      }
    }
    // There is no native error code behind these records.
    if (NativeErrorPtr) *NativeErrorPtr = 0;
    int32_t length = 0;
    TSQLState index = StringToAppBuffer(info, rec.Message, MessageText, BufferLength, length);
    if (TextLengthPtr) *TextLengthPtr = Clamp16(length);
    return ResultOfIndex(index);
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                           SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr,
                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  try {
    SQLRETURN fail = SQL_ERROR;
    THandleRef ref = DiagHandle(HandleType, Handle, fail);
    if (!ref) return fail;
    TODBCObject& obj = *ref;
    const TUnicodeInfo& info = InfoOf(obj);
    bool isStatement = obj.HandleType() == THandleType::htStatement;

    auto writeString = [&](std::u16string_view text) -> SQLRETURN {
      int32_t length = 0;
      TSQLState index = StringToAppBuffer(info, text, DiagInfoPtr, BufferLength, length);
      // The length is reported in bytes of the application's real width.
      if (StringLengthPtr) *StringLengthPtr = Clamp16(static_cast<int64_t>(length) * info.CharSize());
      return ResultOfIndex(index);
    };

    // Header fields.
    switch (DiagIdentifier) {
      case SQL_DIAG_RETURNCODE:
        return SQL_ERROR;
      case SQL_DIAG_NUMBER:
        if (!DiagInfoPtr) return SQL_ERROR;
        WriteInt32(DiagInfoPtr, static_cast<int32_t>(obj.GetErrorCount()));
        return SQL_SUCCESS;
      case SQL_DIAG_ROW_COUNT:
        if (!isStatement || !DiagInfoPtr) return SQL_ERROR;
        WriteInt64(DiagInfoPtr, obj.DiagRowCount());
        return SQL_SUCCESS;
      case SQL_DIAG_CURSOR_ROW_COUNT:
        if (!isStatement || !DiagInfoPtr) return SQL_ERROR;
        WriteInt64(DiagInfoPtr, obj.DiagCursorRowCount());
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION:
        if (!isStatement) return SQL_ERROR;
        return writeString(u"");
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        if (!isStatement || !DiagInfoPtr) return SQL_ERROR;
        WriteInt32(DiagInfoPtr, 0);
        return SQL_SUCCESS;
      case SQL_DIAG_SQLSTATE:
      case SQL_DIAG_NATIVE:
      case SQL_DIAG_MESSAGE_TEXT:
      case SQL_DIAG_CLASS_ORIGIN:
      case SQL_DIAG_SUBCLASS_ORIGIN:
      case SQL_DIAG_CONNECTION_NAME:
      case SQL_DIAG_SERVER_NAME:
      case SQL_DIAG_ROW_NUMBER:
      case SQL_DIAG_COLUMN_NUMBER:
        break;
      default:
        return SQL_ERROR;
    }

    // Record fields.
    if (RecNumber < 1) return SQL_ERROR;
    TODBCError rec;
    if (!obj.GetDiagRecord(RecNumber, rec)) return SQL_NO_DATA;
    switch (DiagIdentifier) {
      case SQL_DIAG_SQLSTATE:
        return writeString(Utf8ToWide(GetSQLState(rec.SQLState, obj.EffectiveODBCVersion())));
      case SQL_DIAG_NATIVE:
        if (!DiagInfoPtr) return SQL_ERROR;
        WriteInt32(DiagInfoPtr, 0);
        return SQL_SUCCESS;
      case SQL_DIAG_MESSAGE_TEXT:
        return writeString(rec.Message);
      case SQL_DIAG_CLASS_ORIGIN:
      case SQL_DIAG_SUBCLASS_ORIGIN:
        return writeString(u"ODBC 3.0");
      case SQL_DIAG_CONNECTION_NAME: {
        TODBCObject* conn = &obj;
        while (conn && conn->HandleType() != THandleType::htConnection) conn = conn->Owner();
        return writeString(conn ? static_cast<TODBCConnection*>(conn)->GetServer() : WideString());
      }
      case SQL_DIAG_SERVER_NAME:
        // The data source name of a connection; none before one is connected.
        return writeString(u"");
      case SQL_DIAG_ROW_NUMBER:
        if (!DiagInfoPtr) return SQL_ERROR;
        WriteInt64(DiagInfoPtr, rec.RowNumber);
        return SQL_SUCCESS;
      case SQL_DIAG_COLUMN_NUMBER:
        if (!DiagInfoPtr) return SQL_ERROR;
        WriteInt32(DiagInfoPtr, rec.ColumnNumber);
        return SQL_SUCCESS;
      default:
        return SQL_ERROR;
    }
  } catch (...) {
    return SQL_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Connection-level functions that need an open connection

SQLRETURN SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT, SQLUSMALLINT*) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    conn.AddError(TSQLState::ssIM001);
    return FromErrorLevel;
  });
}

SQLRETURN SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER, SQLPOINTER, SQLINTEGER,
                             SQLINTEGER*) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    conn.AddError(TSQLState::ssHYC00);
    return FromErrorLevel;
  });
}

SQLRETURN SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER, SQLPOINTER, SQLINTEGER) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    conn.AddError(TSQLState::ssHYC00);
    return FromErrorLevel;
  });
}

SQLRETURN SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT) {
  if (HandleType == SQL_HANDLE_ENV) {
    // No connection of the environment is open, so no transaction is either.
    return RunFrame(Handle, THandleType::htEnvironment, [](TODBCObject&) { return FromErrorLevel; });
  }
  if (HandleType == SQL_HANDLE_DBC) {
    return RunFrame(Handle, THandleType::htConnection, [](TODBCObject& conn) {
      conn.AddError(TSQLState::ss08003);
      return FromErrorLevel;
    });
  }
  return SQL_ERROR;
}

SQLRETURN SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                      SQLSMALLINT*) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    conn.AddError(TSQLState::ssHYC00);
    return FromErrorLevel;
  });
}

SQLRETURN SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER,
                        SQLINTEGER*) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    conn.AddError(TSQLState::ss08003);
    return FromErrorLevel;
  });
}

// ---------------------------------------------------------------------------
// Statement and descriptor functions

SQLRETURN SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLTablesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                     SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLColumnsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                      SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLColumnPrivilegesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                               SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return StatementCall(h);
}
SQLRETURN SQLTablePrivilegesW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                              SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLPrimaryKeysW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLForeignKeysW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                          SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLSpecialColumnsW(SQLHSTMT h, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                             SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return StatementCall(h);
}
SQLRETURN SQLStatisticsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                         SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) { return StatementCall(h); }
SQLRETURN SQLProceduresW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                         SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLProcedureColumnsW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                               SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return StatementCall(h);
}
SQLRETURN SQLGetStmtAttrW(SQLHSTMT h, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return StatementCall(h);
}
SQLRETURN SQLSetStmtAttrW(SQLHSTMT h, SQLINTEGER, SQLPOINTER, SQLINTEGER) { return StatementCall(h); }
SQLRETURN SQLPrepareW(SQLHSTMT h, SQLWCHAR*, SQLINTEGER) { return StatementCall(h); }
SQLRETURN SQLExecute(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLExecDirectW(SQLHSTMT h, SQLWCHAR*, SQLINTEGER) { return StatementCall(h); }
SQLRETURN SQLNumParams(SQLHSTMT h, SQLSMALLINT*) { return StatementCall(h); }
SQLRETURN SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*,
                           SQLSMALLINT*) { return StatementCall(h); }
SQLRETURN SQLBindParameter(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT,
                           SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}
SQLRETURN SQLParamData(SQLHSTMT h, SQLPOINTER*) { return StatementCall(h); }
SQLRETURN SQLPutData(SQLHSTMT h, SQLPOINTER, SQLLEN) { return StatementCall(h); }
SQLRETURN SQLNumResultCols(SQLHSTMT h, SQLSMALLINT*) { return StatementCall(h); }
SQLRETURN SQLRowCount(SQLHSTMT h, SQLLEN*) { return StatementCall(h); }
SQLRETURN SQLMoreResults(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLCancel(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLCloseCursor(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT) { return StatementCall(h); }
SQLRETURN SQLDescribeColW(SQLHSTMT h, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                          SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLColAttributeW(SQLHSTMT h, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                           SQLSMALLINT*, SQLLEN*) { return StatementCall(h); }
SQLRETURN SQLBindCol(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}
SQLRETURN SQLFetch(SQLHSTMT h) { return StatementCall(h); }
SQLRETURN SQLFetchScroll(SQLHSTMT h, SQLSMALLINT, SQLLEN) { return StatementCall(h); }
SQLRETURN SQLExtendedFetch(SQLHSTMT h, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLGetData(SQLHSTMT h, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) {
  return StatementCall(h);
}
SQLRETURN SQLSetPos(SQLHSTMT h, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return StatementCall(h); }
SQLRETURN SQLBulkOperations(SQLHSTMT h, SQLSMALLINT) { return StatementCall(h); }
SQLRETURN SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*) {
  return StatementCall(h);
}
SQLRETURN SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR*, SQLSMALLINT) { return StatementCall(h); }

SQLRETURN SQLGetDescFieldW(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                           SQLINTEGER*) { return DescriptorCall(h); }
SQLRETURN SQLSetDescFieldW(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) {
  return DescriptorCall(h);
}
SQLRETURN SQLGetDescRecW(SQLHDESC h, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                         SQLSMALLINT*, SQLSMALLINT*, SQLLEN*, SQLSMALLINT*, SQLSMALLINT*,
                         SQLSMALLINT*) { return DescriptorCall(h); }
SQLRETURN SQLSetDescRec(SQLHDESC h, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLLEN, SQLSMALLINT,
                        SQLSMALLINT, SQLPOINTER, SQLLEN*, SQLLEN*) { return DescriptorCall(h); }
SQLRETURN SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  if (!IsValidHandle(SourceDescHandle, THandleType::htDescriptor, false)) return SQL_INVALID_HANDLE;
  return DescriptorCall(TargetDescHandle);
}

}  // extern "C"
