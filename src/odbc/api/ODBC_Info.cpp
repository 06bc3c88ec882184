// The SQLGetInfo answers of the generic connection, the application
// recognition hook, and the SQLGetFunctions tables.
#include <algorithm>
#include <initializer_list>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Consts.h"

namespace ombrix {

namespace {

// Lets GetInfo test a type against a whole group that shares one answer width. The search is
// linear, which is enough for these short lists.
bool In(uint16_t v, std::initializer_list<uint16_t> list) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

// The value is kept as 32 bits, so the Int16 tag alone marks the answer as a 16-bit one. Choosing
// I16 or I32 for a type therefore matters even when the number is 0.
TInfoAnswer I16(uint32_t v) { return {TInfoAnswer::Int16, v, {}}; }
TInfoAnswer I32(uint32_t v) { return {TInfoAnswer::Int32, v, {}}; }
TInfoAnswer Txt(WideString s) { return {TInfoAnswer::Text, 0, std::move(s)}; }
// ODBC gives its yes/no answers as the texts "Y" and "N", so a flag ends up as a Text answer and
// not as a number.
TInfoAnswer YN(bool v) { return Txt(v ? u"Y" : u"N"); }

}  // namespace

// Supplies the numbers for GetInfo, which decides whether they go out as 16 or 32 bits. A value
// for a type that GetInfo wraps in I16, such as SQL_TXN_CAPABLE or SQL_GROUP_BY, must therefore
// fit in 16 bits.
uint32_t TODBCConnection::GetInfoNumber(uint16_t t) {
  switch (t) {
    case SQL_IDENTIFIER_CASE: return GetIdentifierCase();
    case SQL_TXN_CAPABLE: return 3;
    case SQL_CONVERT_FUNCTIONS: return 3;
    case SQL_NUMERIC_FUNCTIONS: return 0xFFFFFF;
    case SQL_STRING_FUNCTIONS: return 0xDF7FFF;
    case SQL_SYSTEM_FUNCTIONS: return 7;
    case SQL_TIMEDATE_FUNCTIONS: return 0x1FFFFF;
    case SQL_TXN_ISOLATION_OPTION: return 15;
    case SQL_CORRELATION_NAME: return 2;
    case SQL_NON_NULLABLE_COLUMNS: return 1;
    case SQL_GROUP_BY: return 3;
    case SQL_SCHEMA_USAGE:
    case SQL_CATALOG_USAGE: {
      // A placeholder schema or catalog counts as much as a real one here, in line with the terms
      // and the separator that GetInfoString answers.
      bool on = t == SQL_SCHEMA_USAGE ? (SupportsSchemas() || UsesPlaceholderSchema())
                        : (SupportsCatalogs() || UsesPlaceholderCatalog());
      if (!on) return 0;
      // Asking for SQL_SQL92_GRANT through this same method keeps the two answers in step: 29 is
      // 13 plus the bit 16, which is set when GRANT has a nonzero answer.
      uint32_t v = GetInfoNumber(SQL_SQL92_GRANT) != 0 ? 29 : 13;
      // Bit 2 is clear in both 13 and 29, so the addition just sets it, giving 15 or 31. With the
      // GRANT answer below, a connection with procedures gets 31 and one without gets 29.
      return SupportsProcedures() ? v + 2 : v;
    }
    case SQL_QUOTED_IDENTIFIER_CASE: return 3;
    case SQL_SUBQUERIES: return 31;
    case SQL_UNION: return 3;
    // Depends on real catalog support; a placeholder catalog alone still answers 0.
    case SQL_CATALOG_LOCATION: return SupportsCatalogs() ? 1 : 0;
    case SQL_OJ_CAPABILITIES: return 123;
    case SQL_CREATE_SCHEMA: return SupportsSchemas() ? 3 : 0;
    case SQL_CREATE_VIEW: return 15;
    case SQL_DROP_SCHEMA: return SupportsSchemas() ? 1 : 0;
    case SQL_DROP_TABLE:
    case SQL_DROP_VIEW: return 7;
    case SQL_INDEX_KEYWORDS: return 3;
    case SQL_SQL92_DATETIME_FUNCTIONS: return 7;
    case SQL_SQL92_FOREIGN_KEY_DELETE_RULE:
    case SQL_SQL92_FOREIGN_KEY_UPDATE_RULE: return 15;
    case SQL_SQL92_GRANT: return 0x1FF0;
    case SQL_SQL92_NUMERIC_VALUE_FUNCTIONS: return 63;
    case SQL_SQL92_PREDICATES: return 0x3E07;
    case SQL_SQL92_ROW_VALUE_CONSTRUCTOR: return 15;
    case SQL_SQL92_STRING_FUNCTIONS: return 255;
    case SQL_SQL92_VALUE_EXPRESSIONS: return 15;
    case SQL_AGGREGATE_FUNCTIONS: return 127;
    case SQL_DDL_INDEX: return 3;
    case SQL_INSERT_STATEMENT: return 7;
    // GetInfo sends many types here that have no case, among them the range from
    // SQL_CONVERT_BIGINT to SQL_CONVERT_LONGVARBINARY and the limits on columns and name lengths.
    // They come out as 0, which for a limit means none or unknown.
    default: return 0;
  }
}

// Supplies fixed or capability-dependent texts for GetInfo. An unsupported feature gives an empty
// text, and so does a type without a case, such as SQL_SPECIAL_CHARACTERS.
WideString TODBCConnection::GetInfoString(uint16_t t) {
  switch (t) {
    // The literal is one backslash, written twice for the C++ compiler.
    case SQL_SEARCH_PATTERN_ESCAPE: return u"\\";
    // The conditional operator binds weaker than ||, so both tests together choose between the
    // term and the empty text.
    case SQL_SCHEMA_TERM: return SupportsSchemas() || UsesPlaceholderSchema() ? u"schema" : u"";
    case SQL_PROCEDURE_TERM: return SupportsProcedures() ? u"procedure" : u"";
    case SQL_CATALOG_NAME_SEPARATOR: return SupportsCatalogs() || UsesPlaceholderCatalog() ? u"." : u"";
    case SQL_CATALOG_TERM: return SupportsCatalogs() || UsesPlaceholderCatalog() ? u"database" : u"";
    case SQL_TABLE_TERM: return u"table";
    case SQL_KEYWORDS: return GetReservedKeywords();
    default: return {};
  }
}

// Holds what the driver claims about cursors, batches and parameter arrays. These values describe
// behaviour implemented elsewhere, so a change there has to be matched here, and several of them
// must also agree with one another.
uint32_t TODBCConnection::GetInfoCursorValue(uint16_t t) {
  switch (t) {
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return 2;
    case SQL_DEFAULT_TXN_ISOLATION: return 2;
    // Read-only and optimistic by values: what SQL_ATTR_CONCURRENCY honours.
    case SQL_SCROLL_CONCURRENCY: return 9;
    case SQL_LOCK_TYPES: return 1;
    case SQL_GETDATA_EXTENSIONS: return 21;
    case SQL_BOOKMARK_PERSISTENCE: return 88;
    // Deletions and updates through the cursor show in it; a row added
    // through it shows only when the driver knows every value the server
    // stored (not always).
    case SQL_STATIC_SENSITIVITY: return 6;
    case SQL_BATCH_ROW_COUNT: return 2;
    case SQL_BATCH_SUPPORT: return 3;
    // The concurrency bits of the ..._ATTRIBUTES2 answers say the same as
    // SQL_SCROLL_CONCURRENCY.
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: return 0x19E47;
    // The lowest hex digit of each ..._ATTRIBUTES2 value is 9, the same 9 that
    // SQL_SCROLL_CONCURRENCY answers. Changing the concurrency support means changing that digit
    // in the four values as well.
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: return 0x10FD9;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: return 0x8001;
    case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: return 0xE89;
    // Differs from the static cursor's 0xF1E4F in the single bit 0x8000, which stands for the
    // SELECT ... FOR UPDATE difference described there.
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: return 0xF9E4F;
    case SQL_KEYSET_CURSOR_ATTRIBUTES2: return 0x11FD9;
    // Parameter sets run as batches (multi-row INSERT statements, texts of
    // statements) or one at a time, into one cumulative row count
    // (SQL_PARC_NO_BATCH).
    case SQL_PARAM_ARRAY_ROW_COUNTS: return 2;
    // A SELECT with parameter sets gives one result per set, the next set
    // running when SQLMoreResults asks for its result (SQL_PAS_BATCH).
    case SQL_PARAM_ARRAY_SELECTS: return 1;
    // A static cursor serves what a keyset cursor does through SQLSetPos and
    // SQLBulkOperations (position, refresh, update, delete, add and the
    // operations by bookmark); only SELECT ... FOR UPDATE stays the keyset's.
    case SQL_STATIC_CURSOR_ATTRIBUTES1: return 0xF1E4F;
    case SQL_STATIC_CURSOR_ATTRIBUTES2: return 0x1F89;
    case SQL_CURSOR_SENSITIVITY: return 1;
    default: return 0;
  }
}

// Supplies the flags that GetInfo turns into "Y" or "N". A type without a case, such as
// SQL_ROW_UPDATES, comes out as "N", so a newly supported feature needs its own case.
bool TODBCConnection::GetInfoFlag(uint16_t t) {
  switch (t) {
    case SQL_PROCEDURES: return SupportsProcedures();
    case SQL_EXPRESSIONS_IN_ORDERBY:
    case SQL_OUTER_JOINS:
    case SQL_INTEGRITY:
    case SQL_COLUMN_ALIAS:
    case SQL_LIKE_ESCAPE_CLAUSE: return true;
    case SQL_CATALOG_NAME: return SupportsCatalogs() || UsesPlaceholderCatalog();
    default: return false;
  }
}

// The name comes from the class of the environment; without an environment the answer is an empty
// text.
WideString TODBCConnection::GetDriverName() {
  TODBCEnvironment* env = Environment();
  return env ? env->Class().DriverFileName() : WideString();
}

WideString TODBCConnection::GetDriverVersion() {
  return TODBCEnvironment::DriverVersionText(u"5.1.1");
}

// The name is chosen anew at each call from the signature flags of the environment. It can
// therefore change during a connection, once TrackInfoOrder has recognised the application.
// Signature 2 wins over signature 5 when both flags are set, and without an environment the name
// is empty.
WideString TODBCConnection::GetDbmsName() {
  TODBCEnvironment* env = Environment();
  if (!env) return {};
  if (env->AppSignature2) return env->Class().Signature2DbmsName();
  if (env->AppSignature5) return env->Class().Signature5DbmsName();
  return env->Class().DbmsName();
}

// The catalog is held as UTF-8 and widened for the answer. A connection without real catalogs
// reports an empty name, even if it uses a placeholder catalog.
WideString TODBCConnection::GetDatabaseName() {
  if (SupportsCatalogs()) return Utf8ToWide(GetCatalog());
  return {};
}

WideString TODBCConnection::GetCurrentCatalogName() { return GetDatabaseName(); }

// A concrete connection has to supply the list. Until it does, a request for SQL_KEYWORDS, which
// gets here through GetInfoString, ends in this exception.
WideString TODBCConnection::GetReservedKeywords() {
  throw Exception("GetReservedKeywords must be overridden (ODBC_Common)");
}

// Feeds one SQLGetInfo type to the tracker and copies the completed marks to the environment. The
// tracker belongs to this connection but the flags to its environment, so one recognised
// connection affects the others that share it. Nothing here clears a flag again.
void TODBCConnection::TrackInfoOrder(uint16_t infoType) {
  uint8_t marks = FInfoOrder.Step(infoType);
  TODBCEnvironment* env = Environment();
  // Most calls complete no signature and leave here.
  if (!marks || !env) return;
  if (marks & TInfoOrderTracker::kSignature1) env->AppSignature1 = true;
  if (marks & TInfoOrderTracker::kSignature2) {
    // The mapping rules of signature-2 applications follow at once.
    if (!env->AppSignature2.exchange(true) && GetConnected()) AfterConnect();
  }
  if (marks & TInfoOrderTracker::kSignature3) env->AppSignature3 = true;
  if (marks & TInfoOrderTracker::kSignature4) env->AppSignature4 = true;
  if (marks & TInfoOrderTracker::kSignature5) env->AppSignature5 = true;
}

// Decides the kind of the answer (16 bits, 32 bits or text) and takes the value from a constant or
// from one of the methods above. The groups at the top are tested first, so a type listed there
// does not reach the switch; what the switch does not know falls through to the range tests at the
// end.
TInfoAnswer TODBCConnection::GetInfo(uint16_t t) {
  // Types answered 0.
  if (In(t, {SQL_MAX_DRIVER_CONNECTIONS, SQL_MAX_CONCURRENT_ACTIVITIES, SQL_ACTIVE_ENVIRONMENTS})) return I16(0);
  if (t == SQL_MAX_CURSOR_NAME_LEN) return I16(64);
  // Limits and similar numbers that go out as 16 bits. Most have no case in GetInfoNumber above
  // and answer 0.
  if (In(t, {SQL_CONCAT_NULL_BEHAVIOR, SQL_FILE_USAGE, SQL_MAX_COLUMNS_IN_GROUP_BY, SQL_MAX_COLUMNS_IN_ORDER_BY,
             SQL_MAX_COLUMNS_IN_SELECT, SQL_MAX_COLUMNS_IN_TABLE, SQL_MAX_TABLES_IN_SELECT}))
    return I16(GetInfoNumber(t));
  // The wide-character and interval SQL_CONVERT_ types are listed one by one because their ids lie
  // outside the SQL_CONVERT_BIGINT to SQL_CONVERT_LONGVARBINARY range tested at the end.
  if (In(t, {SQL_MAX_STATEMENT_LEN, SQL_MAX_CHAR_LITERAL_LEN, SQL_TIMEDATE_ADD_INTERVALS, SQL_TIMEDATE_DIFF_INTERVALS,
             SQL_MAX_BINARY_LITERAL_LEN, SQL_ALTER_DOMAIN, SQL_CONVERT_WCHAR, SQL_CONVERT_INTERVAL_DAY_TIME,
             SQL_CONVERT_INTERVAL_YEAR_MONTH, SQL_CONVERT_WLONGVARCHAR, SQL_CONVERT_WVARCHAR, SQL_CREATE_ASSERTION,
             SQL_CREATE_CHARACTER_SET, SQL_CREATE_COLLATION, SQL_CREATE_DOMAIN, SQL_CREATE_TRANSLATION,
             SQL_DROP_ASSERTION, SQL_DROP_CHARACTER_SET, SQL_DROP_COLLATION, SQL_DROP_DOMAIN, SQL_DROP_TRANSLATION}))
    return I32(GetInfoNumber(t));
  // These are 0 outright, without asking GetInfoNumber, so a change there has no effect on them.
  if (In(t, {SQL_MAX_ROW_SIZE, SQL_DTC_TRANSITION_COST, SQL_ASYNC_MODE, SQL_MAX_ASYNC_CONCURRENT_STATEMENTS}))
    return I32(0);
  switch (t) {
    case SQL_DATA_SOURCE_NAME: {
      // The name reported is the one the connection was opened with. Other ways of connecting give
      // an empty text, which is still a Text answer and differs from the empty answer for an
      // unknown type.
      switch (ConnectType()) {
        case TConnectType::ctDSN: return Txt(Utf8ToWide(DSN()));
        case TConnectType::ctFileDSN: return Txt(Utf8ToWide(FileDSN()));
        case TConnectType::ctSaveFile: return Txt(Utf8ToWide(SaveFile()));
        default: return Txt(u"");
      }
    }
    case SQL_DRIVER_NAME: return Txt(GetDriverName());
    case SQL_DRIVER_VER: return Txt(GetDriverVersion());
    case SQL_ODBC_API_CONFORMANCE: return I16(1);
    case SQL_ROW_UPDATES: return YN(GetInfoFlag(t));
    case SQL_SERVER_NAME: return Txt(GetServer());
    case SQL_SEARCH_PATTERN_ESCAPE: return Txt(GetInfoString(t));
    case SQL_ODBC_SQL_CONFORMANCE: return I16(1);
    case SQL_DATABASE_NAME:
      // Has to run before GetDatabaseName reads the catalog, so that the answer reflects the
      // settled state.
      SettleSessionState();
      return Txt(GetDatabaseName());
    case SQL_DBMS_NAME: return Txt(GetDbmsName());
    case SQL_DBMS_VER: return Txt(GetDbmsVersion());
    case SQL_ACCESSIBLE_TABLES:
    case SQL_ACCESSIBLE_PROCEDURES: return Txt(u"Y");
    case SQL_PROCEDURES: return YN(GetInfoFlag(t));
    case SQL_CURSOR_COMMIT_BEHAVIOR:
    case SQL_CURSOR_ROLLBACK_BEHAVIOR: return I16(GetInfoCursorValue(t));
    case SQL_DATA_SOURCE_READ_ONLY: return Txt(u"N");
    case SQL_DEFAULT_TXN_ISOLATION: return I32(GetInfoCursorValue(t));
    case SQL_EXPRESSIONS_IN_ORDERBY: return YN(GetInfoFlag(t));
    case SQL_IDENTIFIER_CASE: return I16(GetInfoNumber(t));
    case SQL_IDENTIFIER_QUOTE_CHAR: return Txt(GetIdentifierQuote());
    case SQL_MAX_COLUMN_NAME_LEN: case SQL_MAX_SCHEMA_NAME_LEN: case SQL_MAX_PROCEDURE_NAME_LEN: case SQL_MAX_CATALOG_NAME_LEN: case SQL_MAX_TABLE_NAME_LEN: return I16(GetInfoNumber(t));
    case SQL_MULT_RESULT_SETS: case SQL_MULTIPLE_ACTIVE_TXN: case SQL_OUTER_JOINS: return YN(GetInfoFlag(t));
    case SQL_SCHEMA_TERM: case SQL_PROCEDURE_TERM: case SQL_CATALOG_NAME_SEPARATOR: case SQL_CATALOG_TERM: return Txt(GetInfoString(t));
    case SQL_SCROLL_CONCURRENCY: return I32(GetInfoCursorValue(t));
    case SQL_SCROLL_OPTIONS: return I32(23);
    case SQL_TABLE_TERM: return Txt(GetInfoString(t));
    case SQL_TXN_CAPABLE: return I16(GetInfoNumber(t));
    case SQL_USER_NAME: return Txt(GetUserName());
    case SQL_DRIVER_ODBC_VER: return Txt(u"03.51");
    case SQL_LOCK_TYPES: return I32(GetInfoCursorValue(t));
    case SQL_POS_OPERATIONS: return I32(31);
    case SQL_INTEGRITY: return YN(GetInfoFlag(t));
    case SQL_CORRELATION_NAME: case SQL_NON_NULLABLE_COLUMNS: return I16(GetInfoNumber(t));
    case SQL_GETDATA_EXTENSIONS: case SQL_BOOKMARK_PERSISTENCE: case SQL_STATIC_SENSITIVITY: return I32(GetInfoCursorValue(t));
    case SQL_NULL_COLLATION: return I16(GetInfoNumber(t));
    case SQL_ALTER_TABLE: return I32(GetInfoNumber(t));
    case SQL_COLUMN_ALIAS: return YN(GetInfoFlag(t));
    case SQL_GROUP_BY: return I16(GetInfoNumber(t));
    case SQL_KEYWORDS: return Txt(GetInfoString(t));
    case SQL_ORDER_BY_COLUMNS_IN_SELECT: return YN(GetInfoFlag(t));
    case SQL_SCHEMA_USAGE: case SQL_CATALOG_USAGE: return I32(GetInfoNumber(t));
    case SQL_QUOTED_IDENTIFIER_CASE: return I16(GetInfoNumber(t));
    case SQL_SPECIAL_CHARACTERS: return Txt(GetInfoString(t));
    case SQL_SUBQUERIES: case SQL_UNION: return I32(GetInfoNumber(t));
    case SQL_MAX_COLUMNS_IN_INDEX: return I16(GetInfoNumber(t));
    case SQL_MAX_INDEX_SIZE: return I32(GetInfoNumber(t));
    case SQL_MAX_ROW_SIZE_INCLUDES_LONG: return Txt(u"N");
    case SQL_MAX_USER_NAME_LEN: return I16(GetInfoNumber(t));
    case SQL_NEED_LONG_DATA_LEN: case SQL_LIKE_ESCAPE_CLAUSE: return YN(GetInfoFlag(t));
    case SQL_CATALOG_LOCATION: return I16(GetInfoNumber(t));
    case SQL_OJ_CAPABILITIES: return I32(GetInfoNumber(t));
    case SQL_SQL_CONFORMANCE: return I32(4);
    case SQL_DATETIME_LITERALS: return I32(GetInfoNumber(t));
    case SQL_BATCH_ROW_COUNT: case SQL_BATCH_SUPPORT: return I32(GetInfoCursorValue(t));
    case SQL_CREATE_SCHEMA: case SQL_CREATE_TABLE: case SQL_CREATE_VIEW: case SQL_DROP_SCHEMA: case SQL_DROP_TABLE: case SQL_DROP_VIEW: return I32(GetInfoNumber(t));
    case SQL_DYNAMIC_CURSOR_ATTRIBUTES1: case SQL_DYNAMIC_CURSOR_ATTRIBUTES2: case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1: case SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2: return I32(GetInfoCursorValue(t));
    case SQL_INDEX_KEYWORDS: case SQL_INFO_SCHEMA_VIEWS: return I32(GetInfoNumber(t));
    case SQL_KEYSET_CURSOR_ATTRIBUTES1: case SQL_KEYSET_CURSOR_ATTRIBUTES2: return I32(GetInfoCursorValue(t));
    case SQL_ODBC_INTERFACE_CONFORMANCE: return I32(3);
    case SQL_PARAM_ARRAY_ROW_COUNTS: case SQL_PARAM_ARRAY_SELECTS: return I32(GetInfoCursorValue(t));
    case SQL_STANDARD_CLI_CONFORMANCE: return I32(2);
    case SQL_STATIC_CURSOR_ATTRIBUTES1: case SQL_STATIC_CURSOR_ATTRIBUTES2: return I32(GetInfoCursorValue(t));
    case SQL_DM_VER: return Txt(u"03.51");
    case SQL_XOPEN_CLI_YEAR: return Txt(u"1992");
    case SQL_CURSOR_SENSITIVITY: return I32(GetInfoCursorValue(t));
    case SQL_DESCRIBE_PARAMETER: case SQL_CATALOG_NAME: return YN(GetInfoFlag(t));
    case SQL_COLLATION_SEQ: return Txt(GetCollationName());
    case SQL_MAX_IDENTIFIER_LEN: return I16(GetInfoNumber(t));
    default: break;
  }
  // The two range tests rely on the ids lying next to each other in the ODBC headers. Types in a
  // range that GetInfoNumber has no case for, such as SQL_SQL92_REVOKE, answer 0 rather than being
  // unknown.
  if (In(t, {SQL_CONVERT_FUNCTIONS, SQL_NUMERIC_FUNCTIONS, SQL_STRING_FUNCTIONS, SQL_SYSTEM_FUNCTIONS,
             SQL_TIMEDATE_FUNCTIONS, SQL_TXN_ISOLATION_OPTION}) ||
      (t >= SQL_CONVERT_BIGINT && t <= SQL_CONVERT_LONGVARBINARY) ||
      (t >= SQL_SQL92_DATETIME_FUNCTIONS && t <= SQL_SQL92_VALUE_EXPRESSIONS) ||
      In(t, {SQL_AGGREGATE_FUNCTIONS, SQL_DDL_INDEX, SQL_INSERT_STATEMENT, SQL_CONVERT_GUID}))
    return I32(GetInfoNumber(t));
  // A type that nothing above matched gets a default-built answer instead of an exception.
  return {};
}

// ---------------------------------------------------------------- SQLGetFunctions

namespace {

// Ids answered for a single-id request and in the ODBC 3 bitmap; those
// below 100 except 6 also appear in the SQL_API_ALL_FUNCTIONS array.
constexpr uint16_t kFunctionIds[] = {
    4,    5,    6,    7,    8,    9,    11,   12,   13,   16,   17,   18,   19,   20,   21,
    24,   40,   41,   43,   44,   45,   47,   48,   49,   52,   53,   54,   56,   58,   59,
    60,   61,   62,   63,   65,   66,   67,   68,   70,   72,   1001, 1002, 1003, 1004, 1005,
    1006, 1007, 1008, 1009, 1010, 1011, 1012, 1014, 1016, 1017, 1018, 1019, 1020, 1021};

}  // namespace

// Answers from the same table as the array and the bitmap, so adding an id to kFunctionIds updates
// the three together. Id 6 is reported here although FillFunctionArray leaves it out.
bool GetFunctionSupport(uint16_t functionId) {
  for (uint16_t id : kFunctionIds)
    if (id == functionId) return true;
  return false;
}

void FillFunctionArray(uint16_t values[100]) {
  // The buffer belongs to the caller and may hold anything, and the loop writes just the supported
  // entries.
  std::fill(values, values + 100, 0);
  // The table goes up to 1021, so without the test for 100 the ODBC 3 ids would be written far
  // behind the array.
  for (uint16_t id : kFunctionIds)
    if (id < 100 && id != 6) values[id] = 1;
}

void FillFunctionBitmap(uint16_t bitmap[250]) {
  std::fill(bitmap, bitmap + 250, 0);
  // The word is id / 16 and the bit is id % 16: id 1021 sets bit 13 of word 63, and id 4 sets the
  // value 16 in word 0. The 250 words have room for ids up to 3999. Bits are OR-ed in because many
  // ids share a word.
  for (uint16_t id : kFunctionIds)
    bitmap[id >> 4] |= static_cast<uint16_t>(1u << (id & 15));
}

}  // namespace ombrix
