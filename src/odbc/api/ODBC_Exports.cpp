// The bodies of the exported functions. Each runs in the common frame: handle
// validation (which also clears the handle's diagnostics), argument checks,
// string conversion, the work inside the exception guard, and the SQLRETURN
// from the highest SQLSTATE index posted during the call.
#include "odbc/api/ODBC_Exports.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <optional>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_DSN.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/api/ODBC_Params.h"
#include "mysql/provider/MyClassesInfo.h"
#include "provider/NXAccess.h"
#include "runtime/NXTypes.h"

using namespace ombrix::odbcframe;

using namespace ombrix;

namespace {

// The standard that defines a SQLSTATE's class (subclass false) or subclass
// (subclass true): ODBC itself for class IM and for the ODBC-specific
// subclasses, ISO 9075 for the others.
std::u16string_view DiagOrigin(std::string_view state, bool subclass) {
  static constexpr std::u16string_view iso = u"ISO 9075", odbc = u"ODBC 3.0";
  if (state.size() != 5) return odbc;
  if (state.substr(0, 2) == "IM") return odbc;
  if (!subclass) return iso;
  // ODBC's own subclasses: those with an S in the third place (01S00,
  // 42S02, ...), and these of class HY.
  static constexpr std::string_view odbcHY[] = {"HY095", "HY097", "HY098", "HY099", "HY100", "HY101",
                                                "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00",
                                                "HYT01"};
  if (state[2] == 'S') return odbc;
  for (std::string_view s : odbcHY)
    if (s == state) return odbc;
  return iso;
}

THandleType HandleTypeOf(SQLSMALLINT handleType, bool& known) {
  known = handleType >= SQL_HANDLE_ENV && handleType <= SQL_HANDLE_DESC;
  return static_cast<THandleType>(known ? handleType : SQL_HANDLE_ENV);
}

// Decides the width of an application whose driver manager was not
// identified, from the first characters of its first connect string.
void DecideWidthOnConnect(TODBCObject& conn, const void* buffer, int32_t length) {
  TODBCEnvironment* env = RootEnvironment(conn);
  if (!env || env->UnicodeInfo().Type() != TUnicodeType::utUnknown) return;
  TUnicodeType width = DetectUnicodeTypeByFirstUnits(buffer, length, env->UCS4ManagerSeen.load());
  if (width != TUnicodeType::utUnknown) {
    env->UnicodeInfo().SetType(width);
    DetectCharLength(env->UnicodeInfo());
  }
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

// Connection attributes.
constexpr SQLINTEGER SQL_QUERY_TIMEOUT = 0;
constexpr SQLINTEGER SQL_MAX_ROWS = 1;
constexpr SQLINTEGER SQL_ASYNC_ENABLE = 4;
constexpr SQLINTEGER SQL_ATTR_ACCESS_MODE = 101;
constexpr SQLINTEGER SQL_ATTR_AUTOCOMMIT = 102;
constexpr SQLINTEGER SQL_ATTR_LOGIN_TIMEOUT = 103;
constexpr SQLINTEGER SQL_ATTR_TXN_ISOLATION = 108;
constexpr SQLINTEGER SQL_ATTR_QUIET_MODE = 111;
constexpr SQLINTEGER SQL_ATTR_CONNECTION_TIMEOUT = 113;
constexpr SQLINTEGER SQL_ATTR_ANSI_APP = 115;
// ODBC 3.8: a driver manager sets it before it puts a connection back into
// its pool.
constexpr SQLINTEGER SQL_ATTR_RESET_CONNECTION = 116;
constexpr int32_t SQL_RESET_CONNECTION_YES = 1;
constexpr SQLINTEGER kDriverIgnoredAttribute = 1204;
// iODBC's own connect option: it passes the application's name before
// connecting.
constexpr SQLINTEGER kIODBCApplicationName = 1051;
constexpr SQLINTEGER SQL_ATTR_CONNECTION_DEAD = 1209;
constexpr SQLINTEGER SQL_ATTR_AUTO_IPD = 10001;
constexpr SQLINTEGER SQL_ATTR_METADATA_ID = 10014;
constexpr SQLUSMALLINT SQL_API_ALL_FUNCTIONS = 0;
constexpr SQLUSMALLINT SQL_API_ODBC3_ALL_FUNCTIONS = 999;

const char SCannotLoadLibrary[] = "Cannot load library: ";

// Reads a data-source section; posts IM002 (or HY000 when no installer
// library can be loaded) and answers false when it does not exist.
bool ReadDataSource(TODBCConnection& conn, TODBCEnvironment& env, const AnsiString& name,
                    AnsiString& section) {
  if (env.DSN().DSNToConnectionString(name, section, conn.StringBuilder())) return true;
  if (env.DSN().GetLibraryHandle())
    conn.AddError(TSQLState::ssIM002);
  else
    conn.AddError(TSQLState::ssHY000, Utf8ToWide(SCannotLoadLibrary + env.DSN().TriedLibraryName()));
  return false;
}

// Applies a connection string. Text that cannot be parsed or applied fails
// the call: the connection is never opened with the keys it held before.
bool ApplyConnectionString(TODBCConnection& conn, const AnsiString& text) {
  try {
    conn.SetConnectionString(text);
    return true;
  } catch (...) {
    PostCurrentException(conn, TSQLState::ssHY000);
    return false;
  }
}

const char SNulInLogin[] =
    "The user name or password holds a NUL character (a value ends at its length, never at a NUL)";

// The connection string SQLDriverConnectW applies: with DSN or FILEDSN the
// data source's keys followed by the application's other keys (which thus
// override them; empty ones are dropped), else the text unchanged.
bool ExpandConnectionString(TODBCConnection& conn, TODBCEnvironment& env, const AnsiString& text,
                            AnsiString& applied) {
  TConnectionStringType kind;
  try {
    kind = conn.StringBuilder().DetectConnectionStringType(text);
  } catch (...) {
    PostCurrentException(conn, TSQLState::ssHY000);
    return false;
  }
  const AnsiString* name = nullptr;
  const char* key = nullptr;
  if (!kind.DSN.empty()) {
    name = &kind.DSN;
    key = "DSN";
  } else if (!kind.FileDSN.empty()) {
    name = &kind.FileDSN;
    key = "FILEDSN";
  }
  if (!name) {
    applied = text;
    return true;
  }
  AnsiString section;
  if (!ReadDataSource(conn, env, *name, section)) return false;
  applied.clear();
  conn.StringBuilder().AppendParam(applied, key, *name);
  applied += ";" + section + ";" + kind.Rest;
  return true;
}

// Opens the provider connection: a failure of the data-access core gives
// 08001, any other failure HY000.
void Open(TODBCConnection& conn) {
  // A key that asks for TLS never lets the session run in clear text, nor
  // does a key the driver would drop go unheeded (INITSTMT).
  if (!conn.KeyRefusal().empty()) {
    conn.AddError(TSQLState::ss08001, Utf8ToWide(conn.KeyRefusal()));
    return;
  }
  try {
    conn.OpenConnection();
  } catch (const ENXError& e) {
    PostException(conn, TSQLState::ss08001, e);
  } catch (...) {
    PostCurrentException(conn, TSQLState::ssHY000);
  }
}

}  // namespace

namespace ombrix::odbcframe {

SQLRETURN GetInfoAnswer(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                        SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr, const TAnsiAnswers* ansi) {
  const TManagerFollowUp followUp = InfoType == SQL_CURSOR_COMMIT_BEHAVIOR ? TManagerFollowUp::mfCommitBehavior
                                    : InfoType == SQL_CURSOR_ROLLBACK_BEHAVIOR
                                        ? TManagerFollowUp::mfRollbackBehavior
                                        : TManagerFollowUp::mfNone;
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    auto& conn = static_cast<TODBCConnection&>(obj);
    conn.TrackInfoOrder(InfoType);
    TInfoAnswer answer = conn.GetInfo(InfoType);
    if (ansi && Holds(kNameLengthInfoTypes, InfoType) && answer.Type != TInfoAnswer::Text)
      answer.Number = std::min<uint32_t>(answer.Number * ansi->BytesPerNameCharacter, UINT16_MAX);
    int32_t length = 0;
    switch (answer.Type) {
      case TInfoAnswer::Unsupported:
        conn.AddError(TSQLState::ssHYC00);
        return FromErrorLevel;
      case TInfoAnswer::Int16: {
        auto v = static_cast<uint16_t>(answer.Number);
        if (InfoValuePtr) std::memcpy(InfoValuePtr, &v, 2);
        length = 2;
        break;
      }
      case TInfoAnswer::Int32:
        if (InfoValuePtr) std::memcpy(InfoValuePtr, &answer.Number, 4);
        length = 4;
        break;
      case TInfoAnswer::Text:
        conn.PostErrorCode(ansi && BufferLength >= 0
                               ? ansi->Text(answer.String, InfoValuePtr, BufferLength, length)
                               : StringToAppBuffer(InfoOf(conn), answer.String, InfoValuePtr, BufferLength,
                                                   length, true));
        break;
    }
    if (StringLengthPtr) *StringLengthPtr = Clamp16(length);
    return FromErrorLevel;
  }, followUp);
}

}  // namespace ombrix::odbcframe

extern "C" {

BOOL ConfigDSNW(SQLHWND, WORD, const SQLWCHAR*, const SQLWCHAR*) {
  // Data sources are written by the setup program, not through the driver.
  return RefuseConfigDSN();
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
        else if (conn.GetLinkLost())
          conn.PostLinkLost();
        else if (!conn.GetConnected())
          conn.AddError(TSQLState::ss08003);
        else if (THandleRef h = HandleType == SQL_HANDLE_STMT ? AllocStatementHandle(conn)
                                                             : AllocDescriptorHandle(conn))
          *OutputHandlePtr = h->Handle();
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
    std::unique_lock<TCallLock> session = LockSession(*ref);
    std::lock_guard<TCallLock> serial(ref->CallLock());
    ref->ClearErrors();
    if (type == THandleType::htDescriptor && ref->IsImplicitDescriptor()) {
      ref->AddError(TSQLState::ssHY017);
      return SQL_ERROR;
    }
    if (type == THandleType::htDescriptor)
      ReleaseExplicitDescriptor(static_cast<TODBCDescriptors&>(*ref));
    // The sets of a procedure call's array that wait to run still run.
    if (type == THandleType::htStatement) static_cast<TODBCStatement&>(*ref).RunPendingCallSets();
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
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    auto& conn = static_cast<TODBCConnection&>(obj);
    DecideWidthOnConnect(conn, ServerName, NameLength1);
    WideString dsn, user, password;
    if (!TakeString(conn, ServerName, NameLength1, dsn)) return FromErrorLevel;
    TODBCEnvironment* env = RootEnvironment(conn);
    if (!env) return FromErrorLevel;
    AnsiString section;
    if (!ReadDataSource(conn, *env, WideToUtf8(dsn), section)) return FromErrorLevel;
    if (UserName && !TakeString(conn, UserName, NameLength2, user)) return FromErrorLevel;
    if (Authentication && !TakeString(conn, Authentication, NameLength3, password))
      return FromErrorLevel;
    // A NUL inside a user name or password given with its length would be
    // sent or cut at: refused.
    if (user.find(u'\0') != WideString::npos || password.find(u'\0') != WideString::npos) {
      conn.AddError(TSQLState::ssHY000, Utf8ToWide(SNulInLogin));
      return FromErrorLevel;
    }
    if (!ApplyConnectionString(conn, section)) return FromErrorLevel;
    // The arguments override the data source's user and password.
    if (!user.empty()) conn.SetUserName(WideToUtf8(user));
    if (!password.empty()) conn.SetPassword(WideToUtf8(password));
    if (conn.ErrorLevel() > LastWarningLevel) return FromErrorLevel;
    Open(conn);
    AwaitManagerFollowUp(conn, TManagerFollowUp::mfCommitBehavior);
    return FromErrorLevel;
  });
}

SQLRETURN SQLDriverConnectW(SQLHDBC ConnectionHandle, SQLHWND, SQLWCHAR* InConnectionString,
                            SQLSMALLINT StringLength1, SQLWCHAR* OutConnectionString,
                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLength2Ptr,
                            SQLUSMALLINT) {
  // The driver never prompts: every completion mode behaves as no-prompt.
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    auto& conn = static_cast<TODBCConnection&>(obj);
    DecideWidthOnConnect(conn, InConnectionString, StringLength1);
    WideString wtext;
    if (!TakeString(conn, InConnectionString, StringLength1, wtext)) return FromErrorLevel;
    // The text ends at its first NUL within its length, as the driver
    // managers end it (a length that counts the terminator and the rest of
    // the application's buffer).
    if (const size_t nul = wtext.find(u'\0'); nul != WideString::npos) wtext.resize(nul);
    TODBCEnvironment* env = RootEnvironment(conn);
    if (!env) return FromErrorLevel;
    AnsiString applied;
    if (!ExpandConnectionString(conn, *env, WideToUtf8(wtext), applied)) return FromErrorLevel;
    if (!ApplyConnectionString(conn, applied)) return FromErrorLevel;
    if (conn.ErrorLevel() > LastWarningLevel) return FromErrorLevel;
    // The output connection string is written before the connection opens
    // (made only when the application asks for it or its length): the
    // application's keys, never what only the data source holds.
    if (OutConnectionString || StringLength2Ptr) {
      int32_t length = 0;
      AnsiString completed;
      try {
        completed = conn.StringBuilder().CompletedConnectionString(WideToUtf8(wtext));
      } catch (...) {
        PostCurrentException(conn, TSQLState::ssHY000);
        return FromErrorLevel;
      }
      TSQLState index = StringToAppBuffer(InfoOf(conn), Utf8ToWide(completed),
                                          OutConnectionString, BufferLength, length);
      conn.PostErrorCode(index);
      if (StringLength2Ptr) *StringLength2Ptr = Clamp16(length);
    }
    if (conn.ErrorLevel() > LastWarningLevel) return FromErrorLevel;
    Open(conn);
    AwaitManagerFollowUp(conn, TManagerFollowUp::mfCommitBehavior);
    return FromErrorLevel;
  });
}

SQLRETURN SQLDisconnect(SQLHDBC ConnectionHandle) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    auto& conn = static_cast<TODBCConnection&>(obj);
    // The sets of a CALL array still to run are stored before the session
    // ends (in a transaction, which the application then ends).
    TODBCStatement::RunConnectionCallSets(conn, nullptr, false);
    conn.BeforeDisconnect();
    // A lost connection's transaction ended on the server with nothing
    // committed: the handle is released all the same.
    if (!conn.GetLinkLost() && conn.InTransaction())
      conn.AddError(TSQLState::ss25000);
    else
      conn.CloseConnection();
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
      std::string_view state = RecordSQLState(rec, ref->EffectiveODBCVersion());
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
    if (NativeErrorPtr) *NativeErrorPtr = rec.NativeError;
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

    // String fields count BufferLength and the reported length in bytes of
    // the application's width.
    auto writeString = [&](std::u16string_view text) -> SQLRETURN {
      int32_t length = 0;
      TSQLState index = StringToAppBuffer(info, text, DiagInfoPtr, BufferLength, length, true);
      if (StringLengthPtr) *StringLengthPtr = Clamp16(length);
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
        return writeString(Utf8ToWide(RecordSQLState(rec, obj.EffectiveODBCVersion())));
      case SQL_DIAG_NATIVE:
        if (!DiagInfoPtr) return SQL_ERROR;
        WriteInt32(DiagInfoPtr, rec.NativeError);
        return SQL_SUCCESS;
      case SQL_DIAG_MESSAGE_TEXT:
        return writeString(rec.Message);
      case SQL_DIAG_CLASS_ORIGIN:
      case SQL_DIAG_SUBCLASS_ORIGIN:
        return writeString(DiagOrigin(GetSQLState(rec.SQLState, obj.EffectiveODBCVersion()),
                                      DiagIdentifier == SQL_DIAG_SUBCLASS_ORIGIN));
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

SQLRETURN SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                          SQLUSMALLINT* SupportedPtr) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    if (!SupportedPtr) {
      conn.AddError(TSQLState::ssHY000, u"Output buffer is missing");
      return FromErrorLevel;
    }
    if (FunctionId == SQL_API_ODBC3_ALL_FUNCTIONS) {
      uint16_t bitmap[250];
      FillFunctionBitmap(bitmap);
      std::memcpy(SupportedPtr, bitmap, sizeof bitmap);
    } else if (FunctionId == SQL_API_ALL_FUNCTIONS) {
      uint16_t values[100];
      FillFunctionArray(values);
      std::memcpy(SupportedPtr, values, sizeof values);
    } else {
      uint16_t v = GetFunctionSupport(FunctionId) ? 1 : 0;
      std::memcpy(SupportedPtr, &v, 2);
    }
    return FromErrorLevel;
  });
}

SQLRETURN SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                             SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) {
    auto& conn = static_cast<TODBCConnection&>(obj);
    auto put32 = [&](int32_t v) {
      if (ValuePtr) WriteInt32(ValuePtr, v);
    };
    auto putText = [&](const WideString& text) {
      int32_t length = 0;
      conn.PostErrorCode(StringToAppBuffer(InfoOf(conn), text, ValuePtr, BufferLength, length, true));
      if (StringLengthPtr) *StringLengthPtr = length;
    };
    switch (Attribute) {
      case SQL_QUERY_TIMEOUT:
        if (ValuePtr) WriteInt64(ValuePtr, conn.QueryTimeout());
        break;
      case SQL_MAX_ROWS: break;
      case SQL_ASYNC_ENABLE:
        if (ValuePtr) WriteInt64(ValuePtr, 0);
        break;
      case SQL_ATTR_ACCESS_MODE: put32(conn.AccessReadOnly() ? 1 : 0); break;
      case SQL_ATTR_AUTOCOMMIT: put32(conn.AutoCommit() ? 1 : 0); break;
      case SQL_ATTR_LOGIN_TIMEOUT: put32(conn.GetLoginTimeout()); break;
      case SQL_ATTR_CONNECTION_TIMEOUT: put32(conn.ConnectionTimeout()); break;
      case SQL_ATTR_TXN_ISOLATION: put32(conn.TxnIsolation()); break;
      case SQL_ATTR_CURRENT_CATALOG:
        conn.SettleSessionState();
        putText(conn.GetCurrentCatalogName());
        break;
      case SQL_ATTR_CONNECTION_DEAD: put32(conn.IsConnectionDead() ? 1 : 0); break;
      case SQL_ATTR_AUTO_IPD: put32(conn.GetAutoIPD() ? 1 : 0); break;
      case SQL_ATTR_METADATA_ID: put32(conn.MetadataID() ? 1 : 0); break;
      case kDriverStringAttribute: putText(u""); break;
      default: conn.AddError(TSQLState::ssHYC00); break;
    }
    return FromErrorLevel;
  });
}

SQLRETURN SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                             SQLINTEGER StringLength) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& obj) -> int {
    auto& conn = static_cast<TODBCConnection&>(obj);
    // Integer attributes are passed in the pointer argument itself.
    auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(ValuePtr));
    auto takeText = [&](WideString& text) {
      TSQLState index = AppStringToString(InfoOf(conn), ValuePtr, StringLength, text, true);
      conn.PostErrorCode(index);
      return index == TSQLState::ssSuccess;
    };
    switch (Attribute) {
      case SQL_QUERY_TIMEOUT: {
        // The default of new statements; a longer one than a statement holds
        // becomes the longest it holds, never a shorter one.
        const auto seconds = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ValuePtr));
        if (seconds > TODBCStatement::MaxQueryTimeout) conn.AddError(TSQLState::ss01S02);
        conn.SetQueryTimeout(static_cast<uint32_t>(std::min(seconds, TODBCStatement::MaxQueryTimeout)));
        break;
      }
      case SQL_MAX_ROWS:
      case SQL_ATTR_QUIET_MODE:
      case kDriverIgnoredAttribute: break;
      case SQL_ATTR_ACCESS_MODE:
        // Inside an open transaction the mode would change in the middle of
        // it: refused as a new isolation level is, nothing changed.
        if (conn.ReadOnlySupported() && (value == 1) != conn.AccessReadOnly() && conn.InTransaction())
          conn.AddError(TSQLState::ssHY011);
        else
          conn.SetAccessMode(value);
        break;
      case SQL_ATTR_AUTOCOMMIT: conn.SetAutoCommit(value == 1); break;
      case SQL_ATTR_LOGIN_TIMEOUT: conn.SetLoginTimeout(value); break;
      case SQL_ATTR_CONNECTION_TIMEOUT: conn.SetConnectionTimeout(value); break;
      case SQL_ATTR_TXN_ISOLATION:
        if (conn.InTransaction())
          conn.AddError(TSQLState::ssHY011);
        else if (value != SQL_TXN_READ_UNCOMMITTED && value != SQL_TXN_READ_COMMITTED &&
                 value != SQL_TXN_REPEATABLE_READ && value != SQL_TXN_SERIALIZABLE)
          conn.AddError(TSQLState::ssHY024);  // a value outside the four levels
        else
          conn.SetTxnIsolation(value);
        break;
      case SQL_ATTR_CURRENT_CATALOG: {
        WideString name;
        if (!takeText(name)) return SQL_ERROR;
        if (conn.SupportsCatalogs()) {
          // Against the database the session is in after a text still
          // being read (its USE has run).
          conn.SettleSessionState();
          conn.SetPendingCatalog(WideToUtf8(name));
          conn.SetCurrentCatalog(WideToUtf8(name));
        }
        break;
      }
      case SQL_ATTR_ANSI_APP:
        // SQL_AA_TRUE is refused without a record: this driver is a Unicode
        // driver that wants no ANSI behaviour from the driver manager.
        if (value == 1) return SQL_ERROR;
        break;
      case SQL_ATTR_METADATA_ID: {
        // A statement attribute that is also the connection's: it applies to
        // the statements the connection has and to those it allocates later.
        conn.SetMetadataID(value == 1);
        std::vector<TODBCObject*>& children = conn.LockChildren();
        for (TODBCObject* child : children)
          if (child->HandleType() == THandleType::htStatement)
            static_cast<TODBCStatement*>(child)->MetadataId.store(value == 1);
        conn.UnlockChildren();
        break;
      }
      case SQL_ATTR_RESET_CONNECTION:
        if (value != SQL_RESET_CONNECTION_YES)
          conn.AddError(TSQLState::ssHY024);
        else
          conn.ResetConnection();
        break;
      case kIODBCApplicationName:
        // Only iODBC sends it: a manager of 4-byte characters, which tells
        // the width where its library cannot be seen (linked in statically).
        // The name itself is not used.
        if (TODBCEnvironment* env = RootEnvironment(conn);
            env && env->UnicodeInfo().Type() == TUnicodeType::utUnknown)
          env->UCS4ManagerSeen = true;
        break;
      case kDriverStringAttribute: {
        WideString ignored;
        if (!takeText(ignored)) return SQL_ERROR;
        break;
      }
      default: conn.AddError(TSQLState::ssHYC00); break;
    }
    return FromErrorLevel;
  });
}

SQLRETURN SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  if (HandleType != SQL_HANDLE_ENV && HandleType != SQL_HANDLE_DBC) return SQL_ERROR;
  THandleType type = HandleType == SQL_HANDLE_ENV ? THandleType::htEnvironment
                                                  : THandleType::htConnection;
  return RunFrame(Handle, type, [&](TODBCObject& obj) {
    if (CompletionType != SQL_COMMIT && CompletionType != SQL_ROLLBACK) {
      obj.AddError(TSQLState::ssHY012);
      return FromErrorLevel;
    }
    auto complete = [&](TODBCConnection& conn) {
      // The sets of a CALL array still to run belong to the transaction
      // that ends: none runs after it.
      TODBCStatement::RunConnectionCallSets(conn, nullptr, true);
      if (!conn.TransactionToEnd()) return;
      if (CompletionType == SQL_ROLLBACK) {
        conn.Rollback();
        return;
      }
      const bool linked = !conn.GetLinkLost();
      try {
        conn.Commit();
      } catch (const ENXLinkFailure& e) {
        if (!linked) throw;
        // Lost while the COMMIT was on its way or its answer awaited: whether
        // the server committed cannot be told.
        TODBCError record;
        record.SQLState = TSQLState::ss08007;
        record.Message = e.Message();
        record.NativeError = e.ErrorCode();
        obj.InsertRecord(std::move(record));
      }
    };
    try {
      if (type == THandleType::htConnection) {
        complete(static_cast<TODBCConnection&>(obj));
      } else {
        std::vector<TODBCObject*>& children = obj.LockChildren();
        try {
          for (TODBCObject* child : children)
            if (child->HandleType() == THandleType::htConnection)
              complete(static_cast<TODBCConnection&>(*child));
        } catch (...) {
          obj.UnlockChildren();
          throw;
        }
        obj.UnlockChildren();
      }
    } catch (...) {
      PostCurrentException(obj, TSQLState::ss25S01);
    }
    return FromErrorLevel;
  });
}

SQLRETURN SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                      SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  return GetInfoAnswer(ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, nullptr);
}

// The native text is the text a statement of the connection sends for the
// application's text: its escape clauses translated as SetSQL translates
// them.
SQLRETURN SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText, SQLINTEGER TextLength1,
                        SQLWCHAR* OutStatementText, SQLINTEGER BufferLength,
                        SQLINTEGER* TextLength2Ptr) {
  return RunFrame(ConnectionHandle, THandleType::htConnection, [&](TODBCObject& conn) {
    WideString text;
    TSQLState index = AppStringToString(InfoOf(conn), InStatementText, TextLength1, text);
    if (index != TSQLState::ssSuccess) {
      conn.PostErrorCode(index);
      return static_cast<int>(SQL_ERROR);
    }
    if (TODBCStatementHost* host = StatementHostOf(conn))
      text = Utf8ToWide(NativeSQLText(*host, WideToUtf8(text)));
    int32_t length = 0;
    TSQLState written = StringToAppBuffer(InfoOf(conn), text, OutStatementText, BufferLength, length);
    // A buffer of length 0 holds none of the text, also where the manager
    // passes it on as a null pointer (unixODBC does for SQLNativeSql's).
    if (!OutStatementText && BufferLength == 0 && !text.empty()) written = TSQLState::ss01004;
    conn.PostErrorCode(written);
    if (TextLength2Ptr) WriteInt32(TextLength2Ptr, length);
    return FromErrorLevel;
  });
}

// ---------------------------------------------------------------------------
// Statement and descriptor functions

}  // extern "C"

namespace {

constexpr SQLUSMALLINT SQL_CLOSE = 0;
constexpr SQLUSMALLINT SQL_DROP = 1;
constexpr SQLUSMALLINT SQL_UNBIND = 2;
constexpr SQLUSMALLINT SQL_RESET_PARAMS = 3;


// Takes the text of SQLPrepareW or SQLExecDirectW into the statement;
// false (with the condition posted) when the call must end.
bool TakeStatementText(TODBCStatement& stmt, const void* text, int32_t length) {
  WideString wide;
  if (!TakeString(stmt, text, length, wide) || stmt.GetErrorCount() != 0) return false;
  if (const size_t nul = wide.find(u'\0'); nul != WideString::npos) {
    if (!StatementEndsAtNul(std::u16string_view(wide), nul)) {
      stmt.AddError(TSQLState::ss42000, Utf8ToWide(Format(SNulInStatement, {static_cast<int32_t>(nul + 1)})));
      return false;
    }
    wide.resize(nul);
  }
  if (HasUnpairedSurrogate(wide)) {
    // Half a character is no character: the text is refused, never sent
    // with a replacement.
    stmt.AddError(TSQLState::ss22018);
    return false;
  }
  try {
    stmt.SetSQL(WideToUtf8(wide));
  } catch (...) {
    stmt.AddError(TSQLState::ss42000);
    return false;
  }
  // The application's own statement: its result is no catalog result.
  stmt.CatalogResult = false;
  return true;
}

}  // namespace

extern "C" {

SQLRETURN SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                          SQLINTEGER, SQLINTEGER*) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) {
    static_cast<TODBCStatement&>(obj).GetAttribute(Attribute, ValuePtr);
    return FromErrorLevel;
  });
}

SQLRETURN SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                          SQLINTEGER) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) {
    static_cast<TODBCStatement&>(obj).SetAttribute(Attribute, ValuePtr);
    return FromErrorLevel;
  });
}

SQLRETURN SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!AdmitStatement(stmt, TStatementFunction::sfPrepare)) return SQL_ERROR;
    if (!TakeStatementText(stmt, StatementText, TextLength)) return SQL_ERROR;
    if (stmt.DeferPrepare())
      stmt.PrepareDeferred = true;
    else if (!stmt.DescribePending())
      return SQL_ERROR;
    return FromErrorLevel;
  });
}

SQLRETURN SQLExecute(SQLHSTMT StatementHandle) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    // The manager asks for the columns after an execution that did not
    // follow one (as it tracks the statement's state).
    const bool followedUp = stmt.State() != TStatementState::ssExecuted;
    // The application reads the count after every execution, also one that
    // fails before any set runs.
    stmt.WriteParamsProcessed(0);
    if (!AdmitStatement(stmt, TStatementFunction::sfExecute)) return SQL_ERROR;
    // The application's prepared text runs, also after a catalog function
    // used the handle in between (and ran its own query on it): its result
    // is no catalog result.
    stmt.CatalogResult = false;
    if (!stmt.RestoreApplicationText()) return SQL_ERROR;
    if (stmt.PrepareDeferred && stmt.NeedsPrepareBeforeExecute() && !stmt.DescribePending())
      return SQL_ERROR;
    const SQLRETURN result = stmt.FinishExecute();
    if (followedUp) AwaitManagerFollowUp(stmt, TManagerFollowUp::mfNumResultCols);
    return result;
  });
}

SQLRETURN SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    stmt.WriteParamsProcessed(0);
    if (!AdmitStatement(stmt, TStatementFunction::sfExecDirect)) return SQL_ERROR;
    if (!TakeStatementText(stmt, StatementText, TextLength)) return SQL_ERROR;
    stmt.PrepareForLongValues();
    stmt.PrepareForStaticCursor();
    const SQLRETURN result = stmt.FinishExecute();
    AwaitManagerFollowUp(stmt, TManagerFollowUp::mfNumResultCols);
    return result;
  });
}

SQLRETURN SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCountPtr) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!AdmitStatement(stmt, TStatementFunction::sfNumParams)) return SQL_ERROR;
    if (ParameterCountPtr) *ParameterCountPtr = Clamp16(stmt.GetParamCount());
    return FromErrorLevel;
  });
}

SQLRETURN SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCountPtr) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!AdmitStatement(stmt, TStatementFunction::sfNumResultCols)) return SQL_ERROR;
    if (stmt.PrepareDeferred && !stmt.IsDataChangeStatement() && !stmt.DescribePending())
      return SQL_ERROR;
    if (ColumnCountPtr) *ColumnCountPtr = Clamp16(stmt.IRD->GetCount());
    return FromErrorLevel;
  }, TManagerFollowUp::mfNumResultCols);
}

SQLRETURN SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCountPtr) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!AdmitStatement(stmt, TStatementFunction::sfRowCount)) return SQL_ERROR;
    if (RowCountPtr) WriteInt64(RowCountPtr, stmt.RowCount);
    return FromErrorLevel;
  });
}

SQLRETURN SQLMoreResults(SQLHSTMT StatementHandle) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!CheckStatementState(TStatementFunction::sfMoreResults, stmt.State()).Allowed)
      return SQL_NO_DATA;
    if (stmt.State() == TStatementState::ssOutputData) return SQL_PARAM_DATA_AVAILABLE;
    // The sets of a parameter array that wait to run (closing the current
    // result drops them, unless it is only the move to the next result).
    const bool setsPending = stmt.ParamSetsPending();
    // A move that a cancel or the query time-out stopped ends an array: the
    // sets not run yet stay unused.
    auto endArray = [&stmt] {
      stmt.SetParamSetsPending(false);
      stmt.DropKeptParamSets();
    };
    // A cancelled move answers HY008.
    auto cancelled = [&stmt, &endArray] {
      if (!stmt.EndCancelledCall(false)) return false;
      endArray();
      return true;
    };
    bool more = false;
    try {
      // The wait for the next result is the statement's own work, as a
      // fetch's is: SQLCancel from another thread stops the statement on
      // the server, and this call answers HY008.
      TODBCStatement::TRunning running(stmt);
      more = stmt.HasMoreResults();
      if (more) {
        stmt.SetParamSetsPending(setsPending);
        stmt.NextResult();
      }
    } catch (const ENXTimeoutExpired&) {
      // The query time-out stopped the statement as a cancel does.
      stmt.StopOpenCallSet();
      if (cancelled()) return SQL_ERROR;
      endArray();
      throw;
    } catch (...) {
      // The procedure of the set being read did not end as it should.
      stmt.StopOpenCallSet();
      if (cancelled()) return SQL_ERROR;
      throw;
    }
    // A cancel that came as the answer did: a result opened may be cut
    // short (it is closed, its set in error), and no later set runs.
    if (cancelled()) return SQL_ERROR;
    if (!more) {
      if (!setsPending) return SQL_NO_DATA;
      const SQLRETURN result = stmt.NextParamSetResult();
      // A set passed over for its error: its records wait for the manager's
      // own calls after a result opens.
      if (result == SQL_SUCCESS_WITH_INFO) AwaitManagerFollowUp(stmt, TManagerFollowUp::mfNumResultCols);
      return result;
    }
    return FromErrorLevel;
  });
}

namespace {
// A cancel that failed: the server's refusal of it (its own error, HY000
// with its number), or HY018 for a cancel that could not be asked. Beside a
// call that runs on another thread the record leaves that call's answer
// alone: the call goes on and answers for what it did.
void PostCancelFailure(TODBCStatement& stmt, bool beside) noexcept {
  try {
    try {
      throw;
    } catch (const EMyError& e) {
      if (!beside) throw;
      stmt.InsertSideRecord(ExceptionRecord(TSQLState::ssHY000, e));
    } catch (const ENXError& e) {
      TODBCError record;
      record.SQLState = TSQLState::ssHY018;
      record.Message = e.Message();
      if (beside)
        stmt.InsertSideRecord(std::move(record));
      else
        stmt.InsertRecord(std::move(record));
    }
  } catch (...) {
    PostCurrentException(stmt);
  }
}
}  // namespace

SQLRETURN SQLCancel(SQLHSTMT StatementHandle) {
  try {
    THandleRef ref = IsValidHandle(StatementHandle, THandleType::htStatement, false);
    if (!ref) return SQL_INVALID_HANDLE;
    auto& stmt = static_cast<TODBCStatement&>(*ref);
    std::unique_lock<TCallLock> serial(ref->CallLock(), std::defer_lock);
    TODBCObject* owner = SessionOwner(stmt);
    std::unique_lock<TCallLock> session;
    for (;;) {
      if (serial.try_lock()) {
        // A cancel that closes or ends the statement itself works in the
        // connection's session: it waits for a call on another statement of
        // the connection (taken after the statement's lock, so only tried).
        if (!owner) break;
        session = std::unique_lock<TCallLock>(owner->CallLock(), std::try_to_lock);
        if (session.owns_lock()) break;
        // Only closing an open cursor works in the session. A value at
        // execution is dropped by the statement alone; a statement with
        // nothing open or running has nothing to cancel, and signalling it
        // would reach the call that runs in the session for another one.
        const TStatementState s = stmt.State();
        if (s == TStatementState::ssNeedData || s == TStatementState::ssOutputData ||
            s == TStatementState::ssPosNeedData)
          break;
        if (s != TStatementState::ssCursorOpen && s != TStatementState::ssCursorAfterLast) {
          stmt.ClearErrors();
          return SQL_SUCCESS;
        }
        serial.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (!stmt.IsRunning()) {
        // Another short call holds the statement: wait for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // An execution or fetch runs on another thread: it is only signalled,
      // and it keeps its diagnostics and everything it uses.
      try {
        stmt.Cancel();
        return SQL_SUCCESS;
      } catch (...) {
        PostCancelFailure(stmt, true);
      }
      return SQL_ERROR;
    }
    stmt.ClearErrors();
    try {
      switch (stmt.State()) {
        case TStatementState::ssNeedData:
        case TStatementState::ssOutputData:
        case TStatementState::ssPosNeedData: stmt.CancelDataAtExecution(); break;
        case TStatementState::ssCursorOpen:
        case TStatementState::ssCursorAfterLast: {
          // The rest of a call's answer is stopped on the server, not
          // waited for; a server that refuses to stop it has the close
          // read it to its end.
          std::exception_ptr refused;
          try {
            stmt.StopAnswer();
          } catch (...) {
            refused = std::current_exception();
          }
          stmt.CloseCursor();
          stmt.DropKeptParamSets();
          if (refused) std::rethrow_exception(refused);
          stmt.MarkCursorCancelled();
          break;
        }
        default: stmt.Cancel(); break;
      }
    } catch (...) {
      PostCancelFailure(stmt, false);
    }
    return ErrorLevelResult(stmt);
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLRETURN SQLCloseCursor(SQLHSTMT StatementHandle) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    // A cursor that a cancel closed is closed again without complaint: a
    // driver manager that still counts it open (iODBC) has the application
    // close it.
    if (stmt.CursorCancelled()) {
      stmt.CloseCursor();
      return FromErrorLevel;
    }
    if (!AdmitStatement(stmt, TStatementFunction::sfCloseCursor)) return SQL_ERROR;
    stmt.RunPendingCallSets();
    stmt.CloseCursor();
    stmt.DropKeptParamSets();
    return FromErrorLevel;
  });
}

SQLRETURN SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return RunFrame(StatementHandle, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    switch (Option) {
      case SQL_CLOSE:
        stmt.RunPendingCallSets();
        stmt.CloseCursor();
        stmt.DropKeptParamSets();
        break;
      case SQL_DROP:
        stmt.RunPendingCallSets();
        FreeHandleObject(stmt.shared_from_this());
        return SQL_SUCCESS;
      case SQL_UNBIND:
        stmt.ARD->FreeBookmarkRecord();
        stmt.ARD->SetCount(0);
        break;
      case SQL_RESET_PARAMS: stmt.APD->SetCount(0); break;
      default: stmt.AddError(TSQLState::ssHY092); break;
    }
    return FromErrorLevel;
  });
}

}  // extern "C"
