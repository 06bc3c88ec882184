// Positioned operations on the rowset (SQLSetPos, SQLBulkOperations) and
// cursor names. A cursor name is kept and answered; no statement form uses
// it (positioned UPDATE and DELETE by name are not supported).
#include <atomic>
#include <mutex>
#include <string>

#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/api/ODBC_SetPos.h"

using namespace ombrix::odbcframe;
using namespace ombrix;

namespace {

// The longest cursor name, in characters (SQL_MAX_CURSOR_NAME_LEN).
constexpr size_t kMaxCursorNameLength = 64;

// Cursor names are read and written under one lock: the duplicate check
// reads the names of the connection's other statements.
std::mutex& CursorNameLock() {
  static std::mutex lock;
  return lock;
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool SameName(const WideString& a, const WideString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool StartsWithName(const WideString& name, std::u16string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (AsciiUpper(name[i]) != prefix[i]) return false;
  return true;
}

// Whether another statement of the same connection carries the name.
bool NameTaken(TODBCStatement& stmt, const WideString& name) {
  TODBCObject* conn = stmt.Owner();
  if (!conn) return false;
  bool taken = false;
  std::vector<TODBCObject*>& children = conn->LockChildren();
  for (TODBCObject* child : children) {
    if (child == &stmt || child->HandleType() != THandleType::htStatement) continue;
    if (SameName(static_cast<TODBCStatement*>(child)->CursorName, name)) {
      taken = true;
      break;
    }
  }
  conn->UnlockChildren();
  return taken;
}

// Names the driver generates begin with SQL_CUR; a number makes them unique
// in the process.
WideString GeneratedCursorName() {
  static std::atomic<uint64_t> next{1};
  const std::string digits = std::to_string(next.fetch_add(1));
  WideString name = u"SQL_CUR";
  for (char c : digits) name.push_back(static_cast<char16_t>(c));
  return name;
}

// Data at execution and positioned data in progress refuse cursor-name
// changes (HY010); an open cursor answers 24000.
bool AdmitCursorName(TODBCStatement& stmt) {
  switch (stmt.State()) {
    case TStatementState::ssNeedData:
    case TStatementState::ssParamDataComplete:
    case TStatementState::ssOutputData:
    case TStatementState::ssPosNeedData:
    case TStatementState::ssPosDataComplete: stmt.AddError(TSQLState::ssHY010); return false;
    case TStatementState::ssCursorOpen:
    case TStatementState::ssCursorAfterLast: stmt.AddError(TSQLState::ss24000); return false;
    default: return true;
  }
}

}  // namespace

extern "C" {

SQLRETURN SQLSetPos(SQLHSTMT h, SQLSETPOSIROW rowNumber, SQLUSMALLINT operation, SQLUSMALLINT) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoSetPos(static_cast<TODBCStatement&>(obj), static_cast<uint64_t>(rowNumber), operation);
  });
}

SQLRETURN SQLBulkOperations(SQLHSTMT h, SQLSMALLINT operation) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    return DoBulkOperations(static_cast<TODBCStatement&>(obj), operation);
  });
}

SQLRETURN SQLGetCursorNameW(SQLHSTMT h, SQLWCHAR* cursorName, SQLSMALLINT bufferLength,
                            SQLSMALLINT* nameLength) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (bufferLength < 0) {
      stmt.AddError(TSQLState::ssHY090);
      return FromErrorLevel;
    }
    WideString name;
    {
      std::lock_guard<std::mutex> lock(CursorNameLock());
      if (stmt.CursorName.empty()) stmt.CursorName = GeneratedCursorName();
      name = stmt.CursorName;
    }
    int32_t length = 0;
    stmt.PostErrorCode(StringToAppBuffer(InfoOf(stmt), name, cursorName, bufferLength, length));
    if (nameLength) *nameLength = Clamp16(length);
    return FromErrorLevel;
  });
}

SQLRETURN SQLSetCursorNameW(SQLHSTMT h, SQLWCHAR* cursorName, SQLSMALLINT nameLength) {
  return RunFrame(h, THandleType::htStatement, [&](TODBCObject& obj) -> int {
    auto& stmt = static_cast<TODBCStatement&>(obj);
    if (!AdmitCursorName(stmt)) return FromErrorLevel;
    WideString name;
    if (!TakeString(stmt, cursorName, nameLength, name)) return FromErrorLevel;
    // Names of the driver's own form, empty names and names beyond the
    // maximum length are invalid.
    if (name.empty() || name.size() > kMaxCursorNameLength || StartsWithName(name, u"SQLCUR") ||
        StartsWithName(name, u"SQL_CUR")) {
      stmt.AddError(TSQLState::ss34000);
      return FromErrorLevel;
    }
    std::lock_guard<std::mutex> lock(CursorNameLock());
    if (NameTaken(stmt, name)) {
      stmt.AddError(TSQLState::ss3C000);
      return FromErrorLevel;
    }
    stmt.CursorName = std::move(name);
    return FromErrorLevel;
  });
}

}  // extern "C"
