// The frame every exported statement and descriptor function runs in, shared
// by the files that hold the exported bodies: handle validation (which also
// clears the handle's diagnostics), the call lock, the exception guard, and
// the SQLRETURN from the highest SQLSTATE index posted during the call.
#pragma once

#include <cstring>
#include <mutex>
#include <string_view>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/ODBC_Statement.h"

namespace ombrix::odbcframe {

// The work's answer when the error-level rule decides the SQLRETURN.
constexpr int FromErrorLevel = INT16_MIN;

// The connection a statement or descriptor belongs to (null for the
// environment and connection handles). Its statements share its one server
// session (the socket, the result being read, the transaction), so a call on
// a statement or descriptor holds the connection's call lock before its own:
// calls on the statements of one connection from several threads run one at
// a time. SQLCancel of a running call takes neither.
inline TODBCObject* SessionOwner(const TODBCObject& obj) noexcept {
  for (TODBCObject* o = obj.Owner(); o; o = o->Owner())
    if (o->HandleType() == THandleType::htConnection) return o;
  return nullptr;
}

inline std::unique_lock<TCallLock> LockSession(const TODBCObject& obj) {
  TODBCObject* session = SessionOwner(obj);
  return session ? std::unique_lock<TCallLock>(session->CallLock()) : std::unique_lock<TCallLock>();
}

// `call` names the manager's follow-up call this function can be: when the
// handle awaits exactly that call, the records of the call before stay (and
// make the answer SQL_SUCCESS_WITH_INFO); every other call clears them.
template <class F>
inline SQLRETURN RunFrame(SQLHANDLE handle, THandleType type, F&& work,
                          TManagerFollowUp call = TManagerFollowUp::mfNone) noexcept {
  try {
    THandleRef ref = IsValidHandle(handle, type, false);
    if (!ref) return SQL_INVALID_HANDLE;
    std::unique_lock<TCallLock> session = LockSession(*ref);
    std::lock_guard<TCallLock> serial(ref->CallLock());
    const TManagerFollowUp awaited = ref->TakeAwaitedFollowUp();
    const bool kept = call != TManagerFollowUp::mfNone && awaited == call;
    if (kept) {
      // After a connect the manager asks for the rollback behaviour next.
      if (call == TManagerFollowUp::mfCommitBehavior) ref->AwaitFollowUp(TManagerFollowUp::mfRollbackBehavior);
    } else {
      ref->ClearErrors();
    }
    const size_t keptRecords = kept ? ref->GetErrorCount() : 0;
    int own = FromErrorLevel;
    Guarded(*ref, [&] { own = work(*ref); });
    SQLRETURN result = own == FromErrorLevel ? ErrorLevelResult(*ref) : static_cast<SQLRETURN>(own);
    // The kept records are the call before's (an error of a parameter set
    // passed over among them): only what this call posted fails it.
    if (kept && result == SQL_ERROR && own == FromErrorLevel && ref->GetErrorCount() == keptRecords)
      result = SQL_SUCCESS_WITH_INFO;
    // Only a warning's records wait for the manager's call.
    if (result != SQL_SUCCESS_WITH_INFO) ref->DropAwaitedFollowUp();
    return result;
  } catch (...) {
    return SQL_ERROR;
  }
}

// Whether the driver manager makes calls of its own between a successful
// connect or execution and the application's next call: iODBC, the manager
// of 4-byte characters, whether found loaded or told by its strings. Its
// calls would otherwise clear a warning's records before the application
// reads them. (iODBC answers SQL_SUCCESS for an execution the driver answered
// with SQL_SUCCESS_WITH_INFO whatever the driver does; the records are what
// the application can still read.)
inline bool ManagerFollowsUp(TODBCObject& obj) {
  TODBCEnvironment* env = RootEnvironment(obj);
  return env && (env->IODBCLoaded || env->UnicodeInfo().Type() == TUnicodeType::utUCS4);
}

// Marks the handle to keep this call's records for the manager's call
// (RunFrame drops the mark unless the call answers SQL_SUCCESS_WITH_INFO).
inline void AwaitManagerFollowUp(TODBCObject& obj, TManagerFollowUp call) {
  if (ManagerFollowsUp(obj)) obj.AwaitFollowUp(call);
}

inline TUnicodeInfo& InfoOf(TODBCObject& obj) {
  TODBCEnvironment* env = RootEnvironment(obj);
  if (env) return env->UnicodeInfo();
  static TUnicodeInfo fallback;
  return fallback;
}

// Converts an input string and posts the result; false when the call must
// stop.
inline bool TakeString(TODBCObject& obj, const void* buffer, int32_t length, WideString& text) {
  obj.PostErrorCode(AppStringToString(InfoOf(obj), buffer, length, text));
  return obj.ErrorLevel() == 0 || obj.ErrorLevel() <= LastWarningLevel;
}

// Statement and descriptor handles come from SQLAllocHandle on a connected
// connection; the functions on them validate and answer in the frame.
inline int NoStatementSupport(TODBCObject& obj) {
  obj.AddError(TSQLState::ssIM001);
  return FromErrorLevel;
}

inline SQLRETURN StatementCall(SQLHSTMT h) {
  return RunFrame(h, THandleType::htStatement, NoStatementSupport);
}

inline SQLRETURN DescriptorCall(SQLHDESC h) {
  return RunFrame(h, THandleType::htDescriptor, NoStatementSupport);
}

// A statement's text given with a length that counts NULs ends at its
// first NUL when only NULs follow it (the terminator and the rest of a
// buffer given with its size); a NUL with other text after it is refused
// (42000) with this message, naming its position.
inline constexpr char SNulInStatement[] =
    "The statement text holds a NUL character at position %d with more text after it (a text ends at its "
    "length: give SQL_NTS or the length without the terminator)";
template <class C>
bool StatementEndsAtNul(std::basic_string_view<C> text, size_t nul) {
  for (size_t i = nul; i < text.size(); ++i)
    if (text[i] != C(0)) return false;
  return true;
}

inline void WriteInt32(void* p, int32_t v) { std::memcpy(p, &v, 4); }
inline void WriteInt64(void* p, int64_t v) { std::memcpy(p, &v, 8); }
inline int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : (v < INT16_MIN ? INT16_MIN : v));
}

inline SQLRETURN ResultOfIndex(TSQLState index) {
  if (index == TSQLState::ssSuccess) return SQL_SUCCESS;
  return static_cast<uint8_t>(index) <= LastWarningLevel ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Posts the state's refusal; false when the function may not run now.
inline bool AdmitStatement(TODBCStatement& stmt, TStatementFunction f) {
  TStateCheck check = CheckStatementState(f, stmt.State());
  if (check.Allowed) return true;
  if (check.Refusal != TSQLState::ssSuccess) stmt.AddError(check.Refusal);
  return false;
}

// How the ANSI entry points write an answer: a text into the application's
// buffer in the locale's code set (cut at a character, its whole length in
// bytes; 01004 when cut), and the bytes a character of a name can take.
struct TAnsiAnswers {
  TSQLState (*Text)(std::u16string_view text, void* buffer, int32_t bufferLength, int32_t& length);
  uint32_t BytesPerNameCharacter;
};

// The body of SQLGetInfoW, and of SQLGetInfo with `ansi`: each answer is
// written as its kind says, text through `ansi` where given and the limits
// of names in its bytes.
SQLRETURN GetInfoAnswer(SQLHDBC connectionHandle, SQLUSMALLINT infoType, SQLPOINTER infoValuePtr,
                        SQLSMALLINT bufferLength, SQLSMALLINT* stringLengthPtr, const TAnsiAnswers* ansi);

}  // namespace ombrix::odbcframe
