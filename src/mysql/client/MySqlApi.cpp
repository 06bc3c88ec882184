/*
 * Supplies the default behaviour behind every client facade: most C API operations raise until a
 * facade overrides them, while the underscore operations are built on top of them and work on rows
 * that are arrays of value pointers. CheckMySQLLib turns the library's version text into
 * ClientStructVer, which the column description reader and SetTimeout then consult, so it has to
 * run before a library's columns are described. Row values pass from the fetched row through
 * RowValue as bare pointers, with lengths read separately, and stay in the library's memory unless
 * a copying method is used. The remaining functions convert time records and parameter types or
 * texts between the driver's form and the protocol's.
 */
#include "mysql/client/MySqlApi.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "mysql/client/MySqlDataTypes.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXFunctionsBcd.h"

namespace ombrix {

namespace {

// Used both for a version that cannot be classified and for a column read under an unsupported
// structure version.
const char* const SInvalidClientVersion = "Invalid client version";

// A client-library row: the C API's array of column-value pointers.
const uint8_t* RowValue(MYSQL_ROW row, int32_t column) {
  // A null entry stands for SQL NULL. Neither the row nor the column index is checked here, so the
  // caller must pass a fetched row and an index below its column count.
  return static_cast<const uint8_t* const*>(row)[column];
}

}  // namespace

// Being declared noreturn lets the value-returning defaults below consist of this call alone, with
// no dummy result.
void RaiseAbstractError() { throw Exception("Abstract method called"); }

// These defaults are ordinary virtual bodies rather than pure ones, so a facade can leave out
// operations it does not support; calling such an operation then throws at run time.
uint32_t TMySQLAPI::mysql_num_fields(MYSQL_RES) { RaiseAbstractError(); }
void* TMySQLAPI::mysql_fetch_field_direct(MYSQL_RES, uint32_t) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_field_count(MYSQL) { RaiseAbstractError(); }
int64_t TMySQLAPI::mysql_affected_rows(MYSQL) { RaiseAbstractError(); }
int64_t TMySQLAPI::mysql_insert_id(MYSQL) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_warning_count(MYSQL) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_errno(MYSQL) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_error(MYSQL) { RaiseAbstractError(); }
// Returns empty instead of raising, so error handling can ask for the state even when a facade has
// none to give.
AnsiString TMySQLAPI::mysql_sqlstate(MYSQL) { return AnsiString(); }
bool TMySQLAPI::mysql_isservererror(MYSQL) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_info(MYSQL) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_thread_id(MYSQL) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_character_set_name(MYSQL) { RaiseAbstractError(); }
MYSQL TMySQLAPI::mysql_init(MYSQL) { RaiseAbstractError(); }
// Reports success without storing any of the key, certificate or cipher arguments; a facade has to
// override this for them to take effect.
int32_t TMySQLAPI::mysql_ssl_set(MYSQL, const AnsiString&, const AnsiString&, const AnsiString&,
                                 const AnsiString&, const AnsiString&) {
  return 0;
}
MYSQL TMySQLAPI::mysql_real_connect(MYSQL, const AnsiString&, const AnsiString&, const AnsiString&,
                                    const AnsiString&, uint32_t, const AnsiString&, uint32_t) {
  RaiseAbstractError();
}
void TMySQLAPI::mysql_close(MYSQL) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_select_db(MYSQL, const AnsiString&) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_real_query(MYSQL, const uint8_t*, uint32_t) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_kill(MYSQL, uint32_t) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_ping(MYSQL) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_get_server_info(MYSQL) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_get_client_info() { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_get_host_info(MYSQL) { RaiseAbstractError(); }
MYSQL_RES TMySQLAPI::mysql_use_result(MYSQL) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_options(MYSQL, TMySqlOption, const int32_t&) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_options(MYSQL, TMySqlOption, const AnsiString&) { RaiseAbstractError(); }
void TMySQLAPI::mysql_free_result(MYSQL_RES) { RaiseAbstractError(); }
MYSQL_ROW TMySQLAPI::mysql_fetch_row(MYSQL_RES) { RaiseAbstractError(); }
void* TMySQLAPI::mysql_fetch_lengths(MYSQL_RES) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_server_init(int32_t, char**, char**) { RaiseAbstractError(); }
void TMySQLAPI::mysql_server_end() { RaiseAbstractError(); }
MYSQL_STMT TMySQLAPI::mysql_stmt_init(MYSQL) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_stmt_prepare(MYSQL_STMT, const uint8_t*, uint32_t) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_stmt_execute(MYSQL_STMT) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_stmt_param_count(MYSQL_STMT) { RaiseAbstractError(); }
uint8_t TMySQLAPI::mysql_stmt_bind_param(MYSQL_STMT, MYSQL_BIND*) { RaiseAbstractError(); }
uint8_t TMySQLAPI::mysql_stmt_bind_result(MYSQL_STMT, MYSQL_BIND*) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_stmt_field_count(MYSQL_STMT) { RaiseAbstractError(); }
uint8_t TMySQLAPI::mysql_stmt_close(MYSQL_STMT) { RaiseAbstractError(); }
uint8_t TMySQLAPI::mysql_stmt_free_result(MYSQL_STMT) { RaiseAbstractError(); }
uint32_t TMySQLAPI::mysql_stmt_errno(MYSQL_STMT) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_stmt_error(MYSQL_STMT) { RaiseAbstractError(); }
AnsiString TMySQLAPI::mysql_stmt_sqlstate(MYSQL_STMT) { return AnsiString(); }
bool TMySQLAPI::mysql_stmt_isservererror(MYSQL_STMT) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_stmt_fetch(MYSQL_STMT) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_stmt_fetch_column(MYSQL_STMT, MYSQL_BIND*, uint32_t, unsigned long) {
  RaiseAbstractError();
}
uint8_t TMySQLAPI::mysql_stmt_send_long_data(MYSQL_STMT, uint32_t, const uint8_t*, unsigned long) {
  RaiseAbstractError();
}
MYSQL_RES TMySQLAPI::mysql_stmt_result_metadata(MYSQL_STMT) { RaiseAbstractError(); }
MYSQL_RES TMySQLAPI::mysql_stmt_param_metadata(MYSQL_STMT) { RaiseAbstractError(); }
int64_t TMySQLAPI::mysql_stmt_affected_rows(MYSQL_STMT) { RaiseAbstractError(); }
uint8_t TMySQLAPI::mysql_more_results(MYSQL) { RaiseAbstractError(); }
int32_t TMySQLAPI::mysql_next_result(MYSQL) { RaiseAbstractError(); }
// A facade with no library to load counts as loaded, and the load and free steps below do nothing
// for it.
bool TMySQLAPI::LoadedMySQLLib() { return true; }
void TMySQLAPI::LoadMySQLLib() {}
void TMySQLAPI::FreeMySQLLib() {}

// Classifies the library by its version numbers: 4.0.x gives cv4, 4.1.0 gives cv410, and 4.1.7 or
// 5.7.30 gives cv411. Major 10 is accepted beside 5 and 6, and a major outside 3, 4, 5, 6 and 10
// raises. ClientVer is already replaced when that happens, but ClientStructVer keeps its former
// value.
void TMySQLAPI::CheckMySQLLib() {
  ClientVer = mysql_get_client_info();
  int32_t major, minor, release;
  bool maria;
  DecodeVersion(ClientVer, major, minor, release, maria);
  if (major == 3)
    ClientStructVer = TClientStructVer::cv3;
  else if (major == 4)
    ClientStructVer = minor == 0 ? TClientStructVer::cv4
                      : release == 0 ? TClientStructVer::cv410
                                     : TClientStructVer::cv411;
  else if (major == 5 || major == 6 || major == 10)
    ClientStructVer = TClientStructVer::cv411;
  else
    throw Exception(SInvalidClientVersion);
}

MYSQL_ROW TMySQLAPI::_mysql_read_row(MYSQL_RES, int32_t) { AssertionFailed("MySqlApi", __LINE__); }
// The option is ignored, and 0 is returned whatever was asked.
int32_t TMySQLAPI::_mysql_fetch_options(MYSQL_RES, TMySqlFetchOption, int32_t) { return 0; }

namespace {

// The C API's column description of 4.1 and later client libraries.
struct TClientField41 {
  // The order and widths of these members must match the library's own record, because the bytes
  // are copied over this struct as they are; inserting or reordering a member would shift all
  // those after it.
  const char* name;
  const char* org_name;
  const char* table;
  const char* org_table;
  const char* db;
  const char* catalog;
  const char* def;
  // Must stay unsigned long, whose size follows the platform's C ABI: 8 bytes on LP64, 4 on
  // Windows.
  unsigned long length;
  unsigned long max_length;
  uint32_t name_length;
  uint32_t org_name_length;
  uint32_t table_length;
  uint32_t org_table_length;
  uint32_t db_length;
  uint32_t catalog_length;
  uint32_t def_length;
  uint32_t flags;
  uint32_t decimals;
  uint32_t charsetnr;
  int32_t type;
  // Never read, but it counts in the size that is copied.
  void* extension;
};

// A null pointer becomes an empty view whatever the length says, since a view must not be built
// from null with a nonzero length.
std::string_view Text(const char* p, uint32_t length) {
  return p ? std::string_view(p, length) : std::string_view();
}

}  // namespace

// Goes through the virtual view method, so a facade that overrides only the view gets this copy as
// well. The strings are owned by the result and outlive the library's storage.
TMYSQL_FIELD TMySQLAPI::_mysql_fetch_field_direct(MYSQL_RES res, uint32_t fieldnr, bool unicode) {
  const TMYSQL_FIELD_VIEW v = _mysql_fetch_field_view(res, fieldnr, unicode);
  TMYSQL_FIELD r;
  r.Name = v.Name;
  r.OrgName = v.OrgName;
  r.Table = v.Table;
  r.OrgTable = v.OrgTable;
  r.Db = v.Db;
  r.Flags = v.Flags;
  r.FieldType = v.FieldType;
  r.Length = v.Length;
  r.CharsetNr = v.CharsetNr;
  r.Decimals = v.Decimals;
  return r;
}

uint64_t TMySQLAPI::_mysql_field_list_serial(MYSQL_RES) { return 0; }

TMYSQL_FIELD_VIEW TMySQLAPI::_mysql_fetch_field_view(MYSQL_RES res, uint32_t fieldnr, bool) {
  // Only the structures of 4.1 and later libraries are known here; those of
  // 3.x and 4.0 libraries are not read.
  if (ClientStructVer != TClientStructVer::cv410 && ClientStructVer != TClientStructVer::cv411)
    throw Exception(SInvalidClientVersion);
  // The library's own record, which belongs to the result; nothing here frees it.
  const void* p = mysql_fetch_field_direct(res, fieldnr);
  if (p == nullptr) AssertionFailed("MySqlApi", __LINE__);
  TClientField41 f;
  // Copies only the record. The name pointers inside still lead into the result's storage, which
  // is why the views built from them end with the result.
  std::memcpy(&f, p, sizeof f);
  TMYSQL_FIELD_VIEW r;
  r.Name = Text(f.name, f.name_length);
  r.OrgName = Text(f.org_name, f.org_name_length);
  // A column without an original name, such as a computed expression, reports its visible name
  // instead, so OrgName is empty only if Name is too.
  if (r.OrgName.empty()) r.OrgName = r.Name;
  r.Table = Text(f.table, f.table_length);
  r.OrgTable = Text(f.org_table, f.org_table_length);
  r.Db = Text(f.db, f.db_length);
  r.Flags = f.flags;
  r.FieldType = static_cast<TMySqlFieldType>(f.type);
  // Clamped before narrowing: on LP64 a length of 4294967296 becomes 4294967295, where a plain
  // cast would give 0.
  r.Length = static_cast<uint32_t>(std::min<unsigned long>(f.length, UINT32_MAX));
  r.CharsetNr = static_cast<int32_t>(f.charsetnr);
  r.Decimals = f.decimals;
  return r;
}

const uint8_t* TMySQLAPI::_mysql_fetch_value_in_row(MYSQL_ROW row, int32_t column, int32_t length) {
  // A library's row holds one buffer per value, as long as its length.
  if (length < 0) AssertionFailed("MySqlApi", __LINE__);
  return RowValue(row, column);
}

namespace {

// The fields both MYSQL_TIME layouts share; the fraction is set apart.
template <class From, class To>
To CopyTime(const From& t) {
  // The second_part member is not copied because its width differs between the two layouts; each
  // caller must set it afterwards.
  To r;
  r.year = t.year;
  r.month = t.month;
  r.day = t.day;
  r.hour = t.hour;
  r.minute = t.minute;
  r.second = t.second;
  r.neg = t.neg;
  r.time_type = t.time_type;
  return r;
}

}  // namespace

MYSQL_TIME ClientTimeToMySQLTime(const MYSQL_CLIENT_TIME& t) {
  MYSQL_TIME r = CopyTime<MYSQL_CLIENT_TIME, MYSQL_TIME>(t);
  // The limit is applied at full width, so 1000000 becomes 999999 and a large 64-bit value cannot
  // wrap to a small fraction.
  r.second_part = static_cast<uint32_t>(std::min<unsigned long>(t.second_part, 999999));
  return r;
}

MYSQL_CLIENT_TIME MySQLTimeToClientTime(const MYSQL_TIME& t) {
  MYSQL_CLIENT_TIME r = CopyTime<MYSQL_TIME, MYSQL_CLIENT_TIME>(t);
  // Widening from 32 bits loses nothing, so no limit is applied in this direction.
  r.second_part = t.second_part;
  return r;
}

AnsiString& MySQLClientLibrary() {
  // Created on first use and returned by reference, so an assignment through the result is seen by
  // later callers.
  static AnsiString name;
  return name;
}

// The C API gives lengths for the current row only, so call this after fetching a row and before
// fetching the next. Entries of lens past the column count keep their old values.
void TMySQLAPI::_mysql_fetch_lengths(MYSQL_RES res, TLenArr& lens) {
  uint32_t n = mysql_num_fields(res);
  if (lens.size() < n) AssertionFailed("MySqlApi", __LINE__);
  const unsigned long* l = static_cast<const unsigned long*>(mysql_fetch_lengths(res));
  for (uint32_t i = 0; i < n; ++i) lens[i] = static_cast<int32_t>(l[i]);
}

int32_t TMySQLAPI::_mysql_fetch_row_values(MYSQL_RES res, MYSQL_ROW row, TLenArr& lens,
                                           std::vector<const uint8_t*>& values, std::vector<uint8_t>& nulls) {
  // Without a result handle, lens must already hold this row's lengths.
  if (res) _mysql_fetch_lengths(res, lens);
  // The count comes from lens, not from the result, so lens must have exactly one entry per
  // column; a longer one would send the loop past the row's pointers.
  const auto n = static_cast<int32_t>(lens.size());
  if (values.size() < lens.size() || nulls.size() < lens.size()) AssertionFailed("MySqlApi", __LINE__);
  for (int32_t i = 0; i < n; ++i) {
    // NULL is a null pointer, whereas an empty string has an address and length 0; testing the
    // length would confuse the two. Both calls are virtual, so a facade's own row format is
    // honoured.
    const bool isNull = _mysql_fetch_value_is_null(row, i);
    nulls[static_cast<size_t>(i)] = isNull ? 1 : 0;
    values[static_cast<size_t>(i)] = isNull ? nullptr : _mysql_fetch_value_in_row(row, i, lens[static_cast<size_t>(i)]);
  }
  return n;
}

bool TMySQLAPI::_mysql_fetch_value_is_null(MYSQL_ROW row, int32_t column) {
  return RowValue(row, column) == nullptr;
}

const uint8_t* TMySQLAPI::_mysql_fetch_value_ptr(MYSQL_RES, MYSQL_ROW row, int32_t column) {
  return RowValue(row, column);
}

void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, TBytes& dest,
                                           int32_t offset, int32_t length) {
  // The sum is formed in size_t, so large int32 values cannot overflow it. With a 10-byte dest,
  // offset 8 accepts length 2 and rejects 3.
  if (offset < 0 || length < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > dest.size())
    AssertionFailed("MySqlApi", __LINE__);
  _mysql_fetch_value_to_buff(row, column, dest.data() + offset, length);
}

// For NULL dest is left untouched, so a caller must test for NULL separately. The length must not
// exceed the value's real length or the room in dest.
void TMySQLAPI::_mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, void* dest, int32_t length) {
  const uint8_t* p = RowValue(row, column);
  if (p != nullptr && length > 0) std::memcpy(dest, p, static_cast<size_t>(length));
}

// Copies up to the first zero byte or length bytes, then adds a terminator, so dest needs length +
// 1 bytes: "abcdef" with length 4 writes "abcd" and a zero, 5 bytes. NULL gives an empty string.
void TMySQLAPI::_mysql_fetch_value_to_str(MYSQL_ROW row, int32_t column, void* dest, int32_t length) {
  const uint8_t* p = RowValue(row, column);
  uint8_t* d = static_cast<uint8_t*>(dest);
  int32_t i = 0;
  if (p != nullptr)
    for (; i < length && p[i] != 0; ++i) d[i] = p[i];
  d[i] = 0;
}

const uint8_t* TMySQLAPI::_mysql_fetch_value_arr(MYSQL_ROW row, int32_t column, int32_t& offset, int32_t) {
  // The pointer already addresses the value's first byte.
  offset = 0;
  return RowValue(row, column);
}

// Reads up to the first zero byte, so binary data holding zeros is cut short; use the pointer and
// length for that. NULL and an empty string both come back empty.
AnsiString TMySQLAPI::_mysql_fetch_value_str(MYSQL_ROW row, int32_t column) {
  const uint8_t* p = RowValue(row, column);
  return p ? AnsiString(reinterpret_cast<const char*>(p)) : AnsiString();
}

// The row argument stays as passed, because fetched values arrive in the bound buffers.
int32_t TMySQLAPI::_mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW&) { return mysql_stmt_fetch(stmt); }
int32_t TMySQLAPI::_mysql_stmt_execute(MYSQL_STMT, const TMySqlParamSource*, bool) { RaiseAbstractError(); }

uint8_t TMySQLAPI::_mysql_stmt_bind_param(MYSQL_STMT stmt, TMYSQL_BINDS& binds) {
  // Passes null for an empty vector, whose data() has no specified value. The buffers the records
  // point to must stay alive until the statement has used them.
  return mysql_stmt_bind_param(stmt, binds.empty() ? nullptr : binds.data());
}

uint8_t TMySQLAPI::_mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS& binds) {
  return mysql_stmt_bind_result(stmt, binds.empty() ? nullptr : binds.data());
}

int32_t TMySQLAPI::_mysql_stmt_fetch_column(MYSQL_STMT stmt, TMYSQL_BINDS& binds, uint32_t column,
                                            unsigned long offset) {
  if (column >= binds.size()) AssertionFailed("MySqlApi", __LINE__);
  // The same index picks the bind record and the column, and offset lets a long value be read in
  // pieces.
  return mysql_stmt_fetch_column(stmt, &binds[column], column, offset);
}

void TMySQLAPI::_mysql_stmt_fetch_lengths(MYSQL_ROW, TLenArr&) { RaiseAbstractError(); }
const uint8_t* TMySQLAPI::_mysql_stmt_fetch_value_ptr(MYSQL_STMT, int32_t) { RaiseAbstractError(); }

void TMySQLAPI::SetTimeout(MYSQL conn, int32_t seconds) {
  // For 3.x and 4.0 libraries the call silently does nothing.
  if (ClientStructVer != TClientStructVer::cvDirect && ClientStructVer != TClientStructVer::cv410 &&
      ClientStructVer != TClientStructVer::cv411)
    return;
  // 31536000 seconds is 365 days of 86400 seconds. Negative values are passed on unchanged.
  int32_t value = seconds == 0 ? 31536000 : seconds;
  mysql_options(conn, TMySqlOption::MYSQL_OPT_READ_TIMEOUT, value);
  mysql_options(conn, TMySqlOption::MYSQL_OPT_WRITE_TIMEOUT, value);
}

// Unsigned types go one size up so that their top values fit a signed protocol type: 255 does not
// fit Tiny and goes as Short, 65535 as Long, 4294967295 as LongLong. UInt64 has no larger type and
// shares LongLong. Decimals go as text, which keeps their digits exact.
TMySqlFieldType ConvertInternalTypeMySQLFormat(uint16_t DataType) {
  using namespace mydt;
  switch (DataType) {
    case Unknown: case AStr: case ExtAStr: case WStr: case ExtWStr: case BCD: case FmtBCD:
    case Bytes: case VarBytes: case ExtVarBytes: case Blob: case Memo: case WideMemo:
      return myct::VarString;
    case Int8: case Bool:
      return myct::Tiny;
    case Int16: case UInt8:
      return myct::Short;
    case Int32: case UInt16:
      return myct::Long;
    case Int64: case UInt32: case UInt64:
      return myct::LongLong;
    case Single: case Float: case mydt::Currency:
      return myct::Double;
    case Date: case ODBCDate:
      return myct::Date;
    case Time: case ODBCTime: case MyTime:
      return myct::Time;
    case DateTime: case SQLTimeStamp:
      return myct::DateTime;
    default:
      throw EAssertionFailed(Format("Invalid internal field type $%X (%d)", {DataType, DataType}));
  }
}

AnsiString BcdParamDescToStr(const Variant& Value, uint16_t DataType) {
  // Only BCD passes through the currency type; other decimal types use the variant's own text.
  AnsiString s = DataType == mydt::BCD ? CurrToStr(Value.AsCurrency()) : Value.AsAnsiString();
  const char sep = FormatSettings().DecimalSeparator;
  if (sep != '.') {
    size_t p = s.find(sep);
    // With a comma as the local separator, "12,5" becomes "12.5", the form SQL expects. Only the
    // first match is replaced, and text without the separator is returned unchanged.
    if (p != AnsiString::npos) s[p] = '.';
  }
  return s;
}

}  // namespace ombrix
