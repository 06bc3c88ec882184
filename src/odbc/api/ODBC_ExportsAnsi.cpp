// The ANSI entry points: each converts its texts between the process
// locale's code set and the application's wide width and runs the wide
// function of the same name, so that both forms share one body, one set of
// checks and one set of diagnostics. Lengths of 8-bit texts count bytes.
//
// A text the wide function writes is taken whole into a wide buffer of the
// driver's own (called again, larger, when the text did not fit; only
// functions that read something do that), then written into the
// application's buffer as the code set's bytes: cut at a character, with
// its terminator, its whole length in bytes reported, and 01004 when cut.
#include "odbc/api/ODBC_ExportsAnsi.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "odbc/api/ODBC_DSN.h"
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/ODBC_ExportsFrame.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/NXCodePage.h"

using namespace ombrix;

namespace {

bool Succeeded(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

// The application's wide width and length unit, as the wide functions read
// them for the handle's environment.
struct TAppWidth {
  unsigned Unit = 2;
  bool LengthsInBytes = false;
};

TAppWidth WidthOf(SQLHANDLE handle, THandleType type) {
  TAppWidth w;
  if (THandleRef ref = IsValidHandle(handle, type, false)) {
    const TUnicodeInfo& info = odbcframe::InfoOf(*ref);
    w.Unit = info.CharSize();
    w.LengthsInBytes = info.Unit() == TUnicodeCharLength::ulInBytes;
  }
  return w;
}

bool KnownHandleType(SQLSMALLINT handleType) {
  return handleType >= SQL_HANDLE_ENV && handleType <= SQL_HANDLE_DESC;
}

// UTF-16 text as units of the application's width, zero-terminated.
std::vector<uint8_t> AppUnits(const TAppWidth& w, std::u16string_view text, size_t& count) {
  std::vector<uint8_t> out;
  if (w.Unit == 4) {
    const std::vector<uint32_t> units = UTF16ToUCS4(text);
    count = units.size() - 1;
    out.resize(units.size() * 4);
    std::memcpy(out.data(), units.data(), out.size());
  } else {
    count = text.size();
    out.resize((text.size() + 1) * 2, 0);
    if (!text.empty()) std::memcpy(out.data(), text.data(), text.size() * 2);
  }
  return out;
}

const char SUndecodableText[] =
    "The text holds bytes that are no character of the application's code set %s, from byte %d on (a text is "
    "read in the code set of the locale the application runs in)";

// How an input text ends within its length: at its length; at its first
// NUL (a connection string, as the driver managers end it); or, for a
// statement, at NULs that only NULs follow (the rest of a buffer given with
// its size), a NUL with text after it being refused.
enum class TTextEnd { teLength, teFirstNul, teStatement };

// An application's 8-bit input text as the wide function takes it. A null
// text and a negative length other than SQL_NTS go on as they are, so that
// the wide function answers them as it answers its own callers. Bytes that
// are no text of the locale's code set are refused (22018, naming the
// first), never replaced.
class TWideIn {
public:
  TWideIn(const TAppWidth& w, const void* text, int32_t length, bool inBytes = false,
          TTextEnd end = TTextEnd::teLength)
      : FLength(length) {
    if (!text) return;
    if (length < 0 && length != SQL_NTS) {
      FBuffer.assign(w.Unit, 0);
      return;
    }
    const auto* p = static_cast<const char*>(text);
    size_t n = length == SQL_NTS ? std::strlen(p) : static_cast<size_t>(length);
    if (end != TTextEnd::teLength && length != SQL_NTS) {
      const size_t nul = std::string_view(p, n).find('\0');
      if (nul != std::string_view::npos) {
        if (end == TTextEnd::teStatement && !odbcframe::StatementEndsAtNul(std::string_view(p, n), nul)) {
          FRefusal = TSQLState::ss42000;
          FMessage = Utf8ToWide(Format(odbcframe::SNulInStatement, {static_cast<int32_t>(nul + 1)}));
          return;
        }
        n = nul;
      }
    }
    WideString wide;
    size_t failedAt = 0;
    if (!DefaultTryAnsiToWide(std::string_view(p, n), wide, failedAt)) {
      FRefusal = TSQLState::ss22018;
      FMessage = Utf8ToWide(Format(SUndecodableText, {DefaultCharsetName(), static_cast<int32_t>(failedAt + 1)}));
      return;
    }
    size_t count = 0;
    FBuffer = AppUnits(w, wide, count);
    if (length != SQL_NTS) {
      const uint64_t units = (inBytes || w.LengthsInBytes) ? count * w.Unit : count;
      FLength = units > INT32_MAX ? INT32_MAX : static_cast<int32_t>(units);
    }
  }
  void* Ptr() { return FBuffer.empty() ? nullptr : FBuffer.data(); }
  int32_t Length() const { return FLength; }
  // A 16-bit length argument: a text longer than that goes by its
  // terminator.
  SQLSMALLINT Length16() const {
    if (FLength > SHRT_MAX) return static_cast<SQLSMALLINT>(SQL_NTS);
    return static_cast<SQLSMALLINT>(FLength);
  }
  // The condition the text is refused with (ssSuccess: none).
  TSQLState Refusal() const { return FRefusal; }
  const WideString& Message() const { return FMessage; }

private:
  std::vector<uint8_t> FBuffer;
  int32_t FLength;
  TSQLState FRefusal = TSQLState::ssSuccess;
  WideString FMessage;
};

// The first refusal among a call's input texts, posted on the handle as the
// wide function posts its own conditions (the records of the call before
// cleared): the call's answer, none when every text is taken.
template <class... In>
std::optional<SQLRETURN> Refused(SQLHANDLE handle, THandleType type, const In&... in) {
  const TWideIn* refused = nullptr;
  for (const TWideIn* text : {&in...}) {
    if (text->Refusal() != TSQLState::ssSuccess) {
      refused = text;
      break;
    }
  }
  if (!refused) return std::nullopt;
  return odbcframe::RunFrame(handle, type, [&](TODBCObject& obj) {
    obj.AddError(refused->Refusal(), refused->Message());
    return odbcframe::FromErrorLevel;
  });
}

// A wide buffer for a text the wide function writes.
class TWideOut {
public:
  // maxUnits: the most a length argument of the function can give room
  // for (a 16-bit byte count holds 8000 characters of 4 bytes).
  TWideOut(const TAppWidth& w, size_t units, bool inBytes, size_t maxUnits = kMax16)
      : FWidth(w), FInBytes(inBytes), FMaxUnits(maxUnits) {
    Reserve(units);
  }
  static constexpr size_t kMax16 = 8000;
  static constexpr size_t kMax32 = size_t{1} << 24;
  void Reserve(size_t units) {
    FUnits = std::clamp<size_t>(units, 1, FMaxUnits);
    FBuffer.assign((FUnits + 1) * FWidth.Unit, 0);
  }
  void* Ptr() { return FBuffer.data(); }
  // The buffer length argument: the room in characters, or in bytes where
  // the function counts bytes (or the application's lengths are bytes).
  int32_t Length() const {
    const uint64_t room = (FInBytes || FWidth.LengthsInBytes) ? (FUnits + 1) * FWidth.Unit : FUnits + 1;
    return room > INT32_MAX ? INT32_MAX : static_cast<int32_t>(room);
  }
  SQLSMALLINT Length16() const { return static_cast<SQLSMALLINT>(std::min<int32_t>(Length(), SHRT_MAX)); }
  // The units of the whole text the function reported (its length in
  // characters, or in bytes for a byte count).
  size_t UnitsOf(int64_t reported) const {
    if (reported < 0) return 0;
    return FInBytes ? static_cast<size_t>(reported) / FWidth.Unit : static_cast<size_t>(reported);
  }
  // Whether a text of that length did not fit (the call is then made again
  // with room for it).
  bool TooSmallFor(int64_t reported) {
    const size_t units = UnitsOf(reported);
    if (units <= FUnits || FUnits == FMaxUnits) return false;
    Reserve(units);
    return true;
  }
  WideString Text(int64_t reported) const {
    const size_t n = std::min(UnitsOf(reported), FUnits);
    if (FWidth.Unit == 4) {
      std::vector<uint32_t> units(n);
      if (n) std::memcpy(units.data(), FBuffer.data(), n * 4);
      return UCS4ToUTF16(units.data(), n);
    }
    WideString s(n, u'\0');
    if (n) std::memcpy(s.data(), FBuffer.data(), n * 2);
    return s;
  }

private:
  TAppWidth FWidth;
  bool FInBytes;
  size_t FMaxUnits;
  size_t FUnits = 0;
  std::vector<uint8_t> FBuffer;
};

// The room the first call gets: the application's room in bytes holds at
// most as many characters, so a text that fits it is never read twice.
size_t FirstRoom(int64_t bufferLength) { return static_cast<size_t>(std::clamp<int64_t>(bufferLength, 512, 65536)); }

// Writes text into an application's 8-bit buffer of bufferLength bytes, in
// the locale's code set, cut at a character and terminated; the whole
// length in bytes into `length`. True when the text was cut (or the buffer
// has no room for even the terminator).
bool PutAnsi(std::u16string_view text, void* buffer, int64_t bufferLength, int64_t& length) {
  const AnsiString bytes = DefaultWideToAnsi(text);
  length = static_cast<int64_t>(bytes.size());
  if (!buffer || bufferLength < 0) return false;
  if (bufferLength == 0) return true;
  auto* out = static_cast<char*>(buffer);
  const size_t room = static_cast<size_t>(bufferLength) - 1;
  if (bytes.size() <= room) {
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = 0;
    return false;
  }
  size_t cut = 0;
  if (DefaultCodePage() == CP_UTF8) {
    cut = room;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;
  } else {
    // Character by character: the longest start whose bytes fit.
    for (size_t i = 0; i < text.size();) {
      const size_t n = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() ? 2 : 1;
      const size_t next = cut + DefaultWideToAnsi(text.substr(i, n)).size();
      if (next > room) break;
      cut = next;
      i += n;
    }
  }
  std::memcpy(out, bytes.data(), cut);
  out[cut] = 0;
  return true;
}

// A cut text: 01004 on the handle (never on the diagnostic functions,
// which post nothing) and SQL_SUCCESS_WITH_INFO for a success.
SQLRETURN Truncated(SQLRETURN r, SQLHANDLE handle, THandleType type, bool post = true) {
  if (!Succeeded(r)) return r;
  if (post) {
    if (THandleRef ref = IsValidHandle(handle, type, false)) ref->AddError(TSQLState::ss01004);
  }
  return SQL_SUCCESS_WITH_INFO;
}

template <class T>
void PutLength(T* at, int64_t length) {
  if (!at) return;
  const int64_t top = std::numeric_limits<T>::max();
  *at = static_cast<T>(std::min(length, top));
}

bool IsTextConnectAttr(SQLINTEGER attribute) { return Holds(kTextConnectAttributes, attribute); }
bool IsTextDescField(SQLSMALLINT field) { return Holds(descfield::kTextFields, field); }
bool IsTextDiagField(SQLSMALLINT field) { return Holds(kTextDiagFields, field); }

// The most bytes a character of a name (MySQL names hold characters of the
// Basic Multilingual Plane) takes in the locale's code set.
uint32_t BytesPerNameCharacter() {
  return DefaultCodePage() == CP_UTF8 ? 3 : DefaultMaxCharBytes();
}

TSQLState PutAnsiAnswer(std::u16string_view text, void* buffer, int32_t bufferLength, int32_t& length) {
  int64_t whole = 0;
  const bool cut = PutAnsi(text, buffer, bufferLength, whole);
  length = static_cast<int32_t>(std::min<int64_t>(whole, INT32_MAX));
  return cut ? TSQLState::ss01004 : TSQLState::ssSuccess;
}

// A getter whose text the wide function writes into `value` with the
// length at its length pointer (bytes when inBytes): run it until the
// driver's buffer holds the whole text, then write the application's.
// The function always gets the driver's buffer, also when the application
// gives none, so that the length in bytes is known.
template <class L, class Call>
SQLRETURN GetText(SQLHANDLE handle, THandleType type, const TAppWidth& w, bool inBytes, void* value,
                  int64_t bufferLength, L* lengthPtr, bool post, Call call) {
  if (bufferLength < 0) {
    TWideOut none(w, 1, inBytes);
    L reported = 0;
    return call(none.Ptr(), static_cast<int32_t>(bufferLength), &reported);
  }
  TWideOut out(w, FirstRoom(bufferLength), inBytes,
               sizeof(L) == 2 ? TWideOut::kMax16 : TWideOut::kMax32);
  L reported = 0;
  SQLRETURN r = call(out.Ptr(), out.Length(), &reported);
  if (Succeeded(r) && out.TooSmallFor(reported)) r = call(out.Ptr(), out.Length(), &reported);
  if (!Succeeded(r)) return r;
  int64_t length = 0;
  const bool cut = PutAnsi(out.Text(reported), value, bufferLength, length);
  PutLength(lengthPtr, length);
  return cut ? Truncated(r, handle, type, post) : r;
}

}  // namespace

extern "C" {

BOOL ConfigDSN(SQLHWND, WORD, const char*, const char*) {
  // Data sources are written by the setup program, not through the driver.
  return RefuseConfigDSN();
}

SQLRETURN SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1, SQLCHAR* UserName,
                     SQLSMALLINT NameLength2, SQLCHAR* Authentication, SQLSMALLINT NameLength3) {
  const TAppWidth w = WidthOf(ConnectionHandle, THandleType::htConnection);
  TWideIn server(w, ServerName, NameLength1), user(w, UserName, NameLength2), auth(w, Authentication, NameLength3);
  if (const auto refused = Refused(ConnectionHandle, THandleType::htConnection, server, user, auth)) return *refused;
  return SQLConnectW(ConnectionHandle, server.Ptr(), server.Length16(), user.Ptr(), user.Length16(), auth.Ptr(),
                     auth.Length16());
}

SQLRETURN SQLDriverConnect(SQLHDBC ConnectionHandle, SQLHWND WindowHandle, SQLCHAR* InConnectionString,
                           SQLSMALLINT StringLength1, SQLCHAR* OutConnectionString, SQLSMALLINT BufferLength,
                           SQLSMALLINT* StringLength2Ptr, SQLUSMALLINT DriverCompletion) {
  const TAppWidth w = WidthOf(ConnectionHandle, THandleType::htConnection);
  TWideIn in(w, InConnectionString, StringLength1, false, TTextEnd::teFirstNul);
  if (const auto refused = Refused(ConnectionHandle, THandleType::htConnection, in)) return *refused;
  // A connect runs once: its completed string gets all the room it can use.
  TWideOut out(w, TWideOut::kMax16, false);
  SQLSMALLINT reported = 0;
  const bool negative = BufferLength < 0;
  SQLRETURN r = SQLDriverConnectW(ConnectionHandle, WindowHandle, in.Ptr(), in.Length16(),
                                  out.Ptr(),
                                  negative ? BufferLength : out.Length16(), &reported, DriverCompletion);
  if (!Succeeded(r) || negative) return r;
  int64_t length = 0;
  const bool cut = PutAnsi(out.Text(reported), OutConnectionString, BufferLength, length);
  PutLength(StringLength2Ptr, length);
  return cut ? Truncated(r, ConnectionHandle, THandleType::htConnection) : r;
}

SQLRETURN SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                        SQLINTEGER* NativeErrorPtr, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                        SQLSMALLINT* TextLengthPtr) {
  if (!KnownHandleType(HandleType))
    return SQLGetDiagRecW(HandleType, Handle, RecNumber, nullptr, NativeErrorPtr, nullptr, BufferLength,
                          TextLengthPtr);
  const TAppWidth w = WidthOf(Handle, static_cast<THandleType>(HandleType));
  TWideOut state(w, 5, false);
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLGetDiagRecW(HandleType, Handle, RecNumber, Sqlstate ? state.Ptr() : nullptr, NativeErrorPtr,
                          text, static_cast<SQLSMALLINT>(std::min(room, 32767)), reported);
  };
  const SQLRETURN r = GetText(Handle, static_cast<THandleType>(HandleType), w, false, MessageText, BufferLength,
                              TextLengthPtr, false, call);
  if (Succeeded(r) && Sqlstate) {
    int64_t length = 0;
    PutAnsi(state.Text(5), Sqlstate, 6, length);
  }
  return r;
}

SQLRETURN SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                          SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfoPtr, SQLSMALLINT BufferLength,
                          SQLSMALLINT* StringLengthPtr) {
  if (!KnownHandleType(HandleType) || !IsTextDiagField(DiagIdentifier))
    return SQLGetDiagFieldW(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfoPtr, BufferLength,
                            StringLengthPtr);
  const TAppWidth w = WidthOf(Handle, static_cast<THandleType>(HandleType));
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLGetDiagFieldW(HandleType, Handle, RecNumber, DiagIdentifier, text,
                            static_cast<SQLSMALLINT>(std::min(room, 32767)), reported);
  };
  return GetText(Handle, static_cast<THandleType>(HandleType), w, true, DiagInfoPtr, BufferLength, StringLengthPtr,
                 false, call);
}

SQLRETURN SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                            SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  if (!IsTextConnectAttr(Attribute))
    return SQLGetConnectAttrW(ConnectionHandle, Attribute, ValuePtr, BufferLength, StringLengthPtr);
  const TAppWidth w = WidthOf(ConnectionHandle, THandleType::htConnection);
  auto call = [&](void* text, int32_t room, SQLINTEGER* reported) {
    return SQLGetConnectAttrW(ConnectionHandle, Attribute, text, room, reported);
  };
  return GetText(ConnectionHandle, THandleType::htConnection, w, true, ValuePtr, BufferLength, StringLengthPtr, true,
                 call);
}

SQLRETURN SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                            SQLINTEGER StringLength) {
  if (!IsTextConnectAttr(Attribute)) return SQLSetConnectAttrW(ConnectionHandle, Attribute, ValuePtr, StringLength);
  const TAppWidth w = WidthOf(ConnectionHandle, THandleType::htConnection);
  TWideIn value(w, ValuePtr, StringLength, true);
  if (const auto refused = Refused(ConnectionHandle, THandleType::htConnection, value)) return *refused;
  return SQLSetConnectAttrW(ConnectionHandle, Attribute, value.Ptr(), value.Length());
}

SQLRETURN SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValuePtr,
                     SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr) {
  const odbcframe::TAnsiAnswers ansi{&PutAnsiAnswer, BytesPerNameCharacter()};
  return odbcframe::GetInfoAnswer(ConnectionHandle, InfoType, InfoValuePtr, BufferLength, StringLengthPtr, &ansi);
}

SQLRETURN SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                       SQLCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
  const TAppWidth w = WidthOf(ConnectionHandle, THandleType::htConnection);
  TWideIn in(w, InStatementText, TextLength1);
  if (const auto refused = Refused(ConnectionHandle, THandleType::htConnection, in)) return *refused;
  auto call = [&](void* text, int32_t room, SQLINTEGER* reported) {
    return SQLNativeSqlW(ConnectionHandle, in.Ptr(), in.Length(), text, room, reported);
  };
  return GetText(ConnectionHandle, THandleType::htConnection, w, false, OutStatementText, BufferLength,
                 TextLength2Ptr, true, call);
}

SQLRETURN SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return SQLGetTypeInfoW(StatementHandle, DataType);
}

SQLRETURN SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                    SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLCHAR* TableType,
                    SQLSMALLINT NameLength4) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3),
      d(w, TableType, NameLength4);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c, d)) return *refused;
  return SQLTablesW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(), d.Ptr(),
                    d.Length16());
}

SQLRETURN SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                     SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                     SQLSMALLINT NameLength4) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3),
      d(w, ColumnName, NameLength4);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c, d)) return *refused;
  return SQLColumnsW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(), d.Ptr(),
                     d.Length16());
}

SQLRETURN SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                              SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3),
      d(w, ColumnName, NameLength4);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c, d)) return *refused;
  return SQLColumnPrivilegesW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(),
                              d.Ptr(), d.Length16());
}

SQLRETURN SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                             SQLSMALLINT NameLength3) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c)) return *refused;
  return SQLTablePrivilegesW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16());
}

SQLRETURN SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c)) return *refused;
  return SQLPrimaryKeysW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16());
}

SQLRETURN SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                         SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName, SQLSMALLINT NameLength3,
                         SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName,
                         SQLSMALLINT NameLength5, SQLCHAR* FKTableName, SQLSMALLINT NameLength6) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, PKCatalogName, NameLength1), b(w, PKSchemaName, NameLength2), c(w, PKTableName, NameLength3),
      d(w, FKCatalogName, NameLength4), e(w, FKSchemaName, NameLength5), f(w, FKTableName, NameLength6);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c, d, e, f)) return *refused;
  return SQLForeignKeysW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(),
                         d.Ptr(), d.Length16(), e.Ptr(), e.Length16(), f.Ptr(), f.Length16());
}

SQLRETURN SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType, SQLCHAR* CatalogName,
                            SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                            SQLSMALLINT NameLength3, SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c)) return *refused;
  return SQLSpecialColumnsW(StatementHandle, IdentifierType, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(),
                            c.Length16(), Scope, Nullable);
}

SQLRETURN SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                        SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                        SQLUSMALLINT Reserved) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, TableName, NameLength3);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c)) return *refused;
  return SQLStatisticsW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(), Unique,
                        Reserved);
}

SQLRETURN SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                        SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, ProcName, NameLength3);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c)) return *refused;
  return SQLProceduresW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16());
}

SQLRETURN SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                              SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  TWideIn a(w, CatalogName, NameLength1), b(w, SchemaName, NameLength2), c(w, ProcName, NameLength3),
      d(w, ColumnName, NameLength4);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, a, b, c, d)) return *refused;
  return SQLProcedureColumnsW(StatementHandle, a.Ptr(), a.Length16(), b.Ptr(), b.Length16(), c.Ptr(), c.Length16(),
                              d.Ptr(), d.Length16());
}

// No statement attribute is a text.
SQLRETURN SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                         SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  return SQLGetStmtAttrW(StatementHandle, Attribute, ValuePtr, BufferLength, StringLengthPtr);
}

SQLRETURN SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER ValuePtr,
                         SQLINTEGER StringLength) {
  return SQLSetStmtAttrW(StatementHandle, Attribute, ValuePtr, StringLength);
}

SQLRETURN SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  TWideIn text(WidthOf(StatementHandle, THandleType::htStatement), StatementText, TextLength, false,
               TTextEnd::teStatement);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, text)) return *refused;
  return SQLPrepareW(StatementHandle, text.Ptr(), text.Length());
}

SQLRETURN SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  TWideIn text(WidthOf(StatementHandle, THandleType::htStatement), StatementText, TextLength, false,
               TTextEnd::teStatement);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, text)) return *refused;
  return SQLExecDirectW(StatementHandle, text.Ptr(), text.Length());
}

SQLRETURN SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                         SQLSMALLINT BufferLength, SQLSMALLINT* NameLengthPtr, SQLSMALLINT* DataTypePtr,
                         SQLULEN* ColumnSizePtr, SQLSMALLINT* DecimalDigitsPtr, SQLSMALLINT* NullablePtr) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLDescribeColW(StatementHandle, ColumnNumber, text,
                           static_cast<SQLSMALLINT>(std::min(room, 32767)), reported, DataTypePtr, ColumnSizePtr,
                           DecimalDigitsPtr, NullablePtr);
  };
  return GetText(StatementHandle, THandleType::htStatement, w, false, ColumnName, BufferLength, NameLengthPtr, true,
                 call);
}

SQLRETURN SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLUSMALLINT FieldIdentifier,
                          SQLPOINTER CharacterAttributePtr, SQLSMALLINT BufferLength, SQLSMALLINT* StringLengthPtr,
                          SQLLEN* NumericAttributePtr) {
  if (!IsTextDescField(static_cast<SQLSMALLINT>(FieldIdentifier)))
    return SQLColAttributeW(StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttributePtr, BufferLength,
                            StringLengthPtr, NumericAttributePtr);
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLColAttributeW(StatementHandle, ColumnNumber, FieldIdentifier, text,
                            static_cast<SQLSMALLINT>(std::min(room, 32767)), reported, NumericAttributePtr);
  };
  return GetText(StatementHandle, THandleType::htStatement, w, true, CharacterAttributePtr, BufferLength,
                 StringLengthPtr, true, call);
}

SQLRETURN SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                           SQLSMALLINT* NameLengthPtr) {
  const TAppWidth w = WidthOf(StatementHandle, THandleType::htStatement);
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLGetCursorNameW(StatementHandle, text,
                             static_cast<SQLSMALLINT>(std::min(room, 32767)), reported);
  };
  return GetText(StatementHandle, THandleType::htStatement, w, false, CursorName, BufferLength, NameLengthPtr, true,
                 call);
}

SQLRETURN SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
  TWideIn name(WidthOf(StatementHandle, THandleType::htStatement), CursorName, NameLength);
  if (const auto refused = Refused(StatementHandle, THandleType::htStatement, name)) return *refused;
  return SQLSetCursorNameW(StatementHandle, name.Ptr(), name.Length16());
}

SQLRETURN SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                          SQLPOINTER ValuePtr, SQLINTEGER BufferLength, SQLINTEGER* StringLengthPtr) {
  if (!IsTextDescField(FieldIdentifier))
    return SQLGetDescFieldW(DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr, BufferLength, StringLengthPtr);
  const TAppWidth w = WidthOf(DescriptorHandle, THandleType::htDescriptor);
  auto call = [&](void* text, int32_t room, SQLINTEGER* reported) {
    return SQLGetDescFieldW(DescriptorHandle, RecNumber, FieldIdentifier, text, room, reported);
  };
  return GetText(DescriptorHandle, THandleType::htDescriptor, w, true, ValuePtr, BufferLength, StringLengthPtr, true,
                 call);
}

SQLRETURN SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT FieldIdentifier,
                          SQLPOINTER ValuePtr, SQLINTEGER BufferLength) {
  if (!IsTextDescField(FieldIdentifier))
    return SQLSetDescFieldW(DescriptorHandle, RecNumber, FieldIdentifier, ValuePtr, BufferLength);
  TWideIn value(WidthOf(DescriptorHandle, THandleType::htDescriptor), ValuePtr, BufferLength, true);
  if (const auto refused = Refused(DescriptorHandle, THandleType::htDescriptor, value)) return *refused;
  return SQLSetDescFieldW(DescriptorHandle, RecNumber, FieldIdentifier, value.Ptr(), value.Length());
}

SQLRETURN SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name, SQLSMALLINT BufferLength,
                        SQLSMALLINT* StringLengthPtr, SQLSMALLINT* TypePtr, SQLSMALLINT* SubTypePtr,
                        SQLLEN* LengthPtr, SQLSMALLINT* PrecisionPtr, SQLSMALLINT* ScalePtr,
                        SQLSMALLINT* NullablePtr) {
  const TAppWidth w = WidthOf(DescriptorHandle, THandleType::htDescriptor);
  auto call = [&](void* text, int32_t room, SQLSMALLINT* reported) {
    return SQLGetDescRecW(DescriptorHandle, RecNumber, text,
                          static_cast<SQLSMALLINT>(std::min(room, 32767)), reported, TypePtr, SubTypePtr, LengthPtr,
                          PrecisionPtr, ScalePtr, NullablePtr);
  };
  return GetText(DescriptorHandle, THandleType::htDescriptor, w, false, Name, BufferLength, StringLengthPtr, true,
                 call);
}

}  // extern "C"
