/*
 * Loads a MySQL or MariaDB client library with dlopen at run time and passes the calls of the C
 * API on to it. LoadLibraryLocked fills FFunctions by index from kFunctionNames, and each wrapper
 * fetches its entry through Function, which throws when the library or the entry is missing.
 * CheckMySQLLib has to run before statements are bound, because it sets FBinds503, which decides
 * whether bind records are converted to the library's layout. _mysql_stmt_execute turns the
 * command's parameters into such records, binds them and executes. FLibLock guards loading and
 * freeing, FMetadataLock the result descriptions remembered per statement.
 */
#include "mysql/client/MySqlApiClient.h"

#include <dlfcn.h>

#include <cstring>

#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

// The library functions, in binding order.
enum TMySQLAPIClient::TFunction : int {
  // The values index both kFunctionNames and FFunctions, so a new function goes at the same
  // position in this list and in the name table.
  f_num_fields, f_fetch_field_direct, f_field_count, f_affected_rows, f_insert_id, f_errno, f_error,
  f_info, f_thread_id, f_character_set_name, f_init, f_ssl_set, f_real_connect, f_close, f_select_db,
  f_real_query, f_kill, f_ping, f_get_server_info, f_get_client_info, f_get_host_info, f_use_result,
  f_options, f_free_result, f_fetch_row, f_fetch_lengths, f_server_init, f_server_end, f_stmt_init,
  f_stmt_prepare, f_stmt_execute, f_stmt_param_count, f_stmt_bind_param, f_stmt_bind_result,
  f_stmt_field_count, f_stmt_close, f_stmt_free_result, f_stmt_errno, f_stmt_error, f_stmt_fetch,
  f_stmt_fetch_column, f_stmt_send_long_data, f_stmt_prepare_result, f_stmt_result_metadata,
  f_stmt_param_metadata, f_stmt_affected_rows, f_stmt_store_result, f_more_results, f_next_result,
  // Beyond the classic list: what the facade also answers.
  f_warning_count, f_sqlstate, f_stmt_sqlstate,
  // Stays last: it is the number of functions, used as the bound of the dlsym loop and in the
  // check of the name table's size.
  f_count
};

namespace {

constexpr const char* kFunctionNames[] = {
    "mysql_num_fields", "mysql_fetch_field_direct", "mysql_field_count", "mysql_affected_rows",
    "mysql_insert_id", "mysql_errno", "mysql_error", "mysql_info", "mysql_thread_id",
    "mysql_character_set_name", "mysql_init", "mysql_ssl_set", "mysql_real_connect", "mysql_close",
    "mysql_select_db", "mysql_real_query", "mysql_kill", "mysql_ping", "mysql_get_server_info",
    "mysql_get_client_info", "mysql_get_host_info", "mysql_use_result", "mysql_options",
    "mysql_free_result", "mysql_fetch_row", "mysql_fetch_lengths", "mysql_server_init",
    "mysql_server_end", "mysql_stmt_init", "mysql_stmt_prepare", "mysql_stmt_execute",
    "mysql_stmt_param_count", "mysql_stmt_bind_param", "mysql_stmt_bind_result",
    "mysql_stmt_field_count", "mysql_stmt_close", "mysql_stmt_free_result", "mysql_stmt_errno",
    "mysql_stmt_error", "mysql_stmt_fetch", "mysql_stmt_fetch_column", "mysql_stmt_send_long_data",
    "mysql_stmt_prepare_result", "mysql_stmt_result_metadata", "mysql_stmt_param_metadata",
    "mysql_stmt_affected_rows", "mysql_stmt_store_result", "mysql_more_results", "mysql_next_result",
    "mysql_warning_count", "mysql_sqlstate", "mysql_stmt_sqlstate"};
// Catches a name added to or missing from only one of the two lists. It can't see two names in
// swapped order, which would bind a wrapper to the wrong function.
static_assert(sizeof(kFunctionNames) / sizeof(kFunctionNames[0]) == TMySQLAPIClient::f_count);

// The C API's bind record in the layout of 5.0.3 and later (MariaDB
// Connector/C keeps it).
struct TBind503 {
  // The library reads these fields by offset, so their order and widths are fixed even for those
  // that this code leaves at zero.
  unsigned long* length;
  uint8_t* is_null;
  void* buffer;
  uint8_t* error;
  uint8_t* row_ptr;
  void* store_param_func;
  void* fetch_result;
  void* skip_result;
  unsigned long buffer_length;
  unsigned long offset;
  unsigned long length_value;
  uint32_t param_number;
  uint32_t pack_length;
  int32_t buffer_type;
  uint8_t error_value;
  uint8_t is_unsigned;
  uint8_t long_data_used;
  uint8_t is_null_value;
  void* extension;
};
// On a 64-bit Linux system: eight pointers take 64 bytes, three unsigned longs 24, three 4-byte
// numbers 12, four flag bytes 4 and the extension pointer 8, together 112. Systems with another
// pointer size skip the check.
static_assert(sizeof(void*) != 8 || sizeof(TBind503) == 112, "the library's MYSQL_BIND is 112 bytes");

// One call's bind records in the library's layout; they live as long as the
// call (the library copies the records it keeps).
class TLibraryBinds {
public:
  // Without the 5.0.3 layout nothing is copied and At hands out the caller's own records. With it,
  // FCopy gets one converted record per entry, in one contiguous block that the library can walk
  // from its first element.
  TLibraryBinds(bool layout503, MYSQL_BIND* binds, size_t count) : F503(layout503), FBinds(binds) {
    if (!F503 || binds == nullptr) return;
    FCopy.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const MYSQL_BIND& b = binds[i];
      TBind503& c = FCopy[i];
      // What isn't assigned below stays zero or null: the error and row pointers, the three
      // function slots, the extension and the library's own value fields.
      std::memset(&c, 0, sizeof c);
      // Only the pointers are copied, not what they point to, so lengths, NULL flags and data are
      // still read from and written to the caller's memory.
      c.length = b.length;
      c.is_null = b.is_null;
      c.buffer = b.buffer;
      c.buffer_type = b.buffer_type;
      c.buffer_length = b.buffer_length;
      c.offset = b.offset;
      c.param_number = b.param_number;
      c.pack_length = b.pack_length;
      c.is_unsigned = b.is_unsigned;
      c.long_data_used = b.long_data_used;
    }
  }
  // Null for an empty bind list. That test comes first because FCopy has no elements then, and
  // At(0) would index past its end.
  void* At(size_t index) {
    if (FBinds == nullptr) return nullptr;
    return F503 ? static_cast<void*>(&FCopy[index]) : static_cast<void*>(&FBinds[index]);
  }

private:
  bool F503;
  MYSQL_BIND* FBinds;
  std::vector<TBind503> FCopy;
};

// Copies the text, so the result no longer depends on a buffer that the library owns and may
// overwrite in a later call. A null pointer becomes an empty string.
AnsiString Str(const char* p) { return p ? AnsiString(p) : AnsiString(); }

// Option numbers that the C API shares with the protocol's list; the
// built-in protocol's own extra option has no number in a client library.
bool LibraryOption(TMySqlOption option, int& number) {
  // On false the number is left unset; both mysql_options overloads then return 0 without calling
  // the library, so setting this option counts as done.
  if (option == TMySqlOption::MYSQL_OPT_GET_SERVER_PUBLIC_KEY) return false;
  number = static_cast<int>(option);
  return true;
}

}  // namespace

// Doesn't load anything yet: the library is opened by LoadMySQLLib or CheckMySQLLib, and the
// latter settles the versions.
TMySQLAPIClient::TMySQLAPIClient() { ClientStructVer = TClientStructVer::cv411; }

TMySQLAPIClient::~TMySQLAPIClient() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  EndAndFreeLocked();
}

void TMySQLAPIClient::EndAndFreeLocked() {
  // The library's own process-wide state goes before the library does
  // (mysql_server_end is mysql_library_end of a client library).
  if (FLib != nullptr && FFunctions[f_server_end] != nullptr) mysql_server_end();
  FreeLibraryLocked();
}

TMySQLAPIClient& MyAPIClient() {
  // Built on the first call, which C++ makes thread-safe, and destroyed at normal process exit,
  // when the destructor ends and unloads the library.
  static TMySQLAPIClient instance;
  return instance;
}

AnsiString TMySQLAPIClient::DefaultLibraryName() const { return "libmariadb.so.3"; }
AnsiString TMySQLAPIClient::FallbackLibraryName() const { return "libmysqlclient.so"; }

AnsiString TMySQLAPIClient::GetLibraryName() {
  // A configured name wins over the default. It also turns off the fallback library in
  // LoadLibraryLocked.
  const AnsiString& name = MySQLClientLibrary();
  return name.empty() ? DefaultLibraryName() : name;
}

void TMySQLAPIClient::NotLinked(const char*) {
  throw Exception("MySQL API function is not linked. You should update MySQL client library (" +
                  GetLibraryName() + ")");
}

// Never returns null, since NotLinked always throws. A function that an older library lacks
// therefore fails only when it is called, not when the library is loaded. No lock is taken here,
// so the library must not be freed while calls are running.
void* TMySQLAPIClient::Function(TFunction index) {
  void* f = FLib != nullptr ? FFunctions[index] : nullptr;
  if (f == nullptr) NotLinked(kFunctionNames[index]);
  return f;
}

// Needs FLibLock held by the caller. Returns true at once if a library is already open, so a name
// configured later takes effect only after FreeMySQLLib.
bool TMySQLAPIClient::LoadLibraryLocked() {
  if (FLib != nullptr) return true;
  auto open = [this](const AnsiString& name) {
    if (FLib == nullptr) FLib = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    // The name, then the name with a version number from 17 down to 7.
    for (int v = 17; FLib == nullptr && v >= 7; --v)
      FLib = ::dlopen((name + "." + std::to_string(v)).c_str(), RTLD_LAZY | RTLD_LOCAL);
  };
  open(GetLibraryName());
  // The second library is tried only when no name was configured; a configured one that can't be
  // opened is reported as a failure instead of being replaced silently.
  if (FLib == nullptr && MySQLClientLibrary().empty()) open(FallbackLibraryName());
  if (FLib == nullptr) return false;
  // A symbol that isn't found leaves a null entry and doesn't make loading fail; Function reports
  // it on use.
  for (int i = 0; i < f_count; ++i) FFunctions[i] = ::dlsym(FLib, kFunctionNames[i]);
  return true;
}

void TMySQLAPIClient::FreeLibraryLocked() {
  if (FLib == nullptr) return;
  ::dlclose(FLib);
  FLib = nullptr;
  {
    // Descriptions of statements the library took with it.
    std::lock_guard<std::mutex> lock(FMetadataLock);
    // The results are dropped without mysql_free_result, because the code that could free them is
    // no longer mapped.
    FMetadata.clear();
  }
  // The old addresses point into the unloaded library, and a library loaded later may lack some of
  // these functions.
  for (void*& f : FFunctions) f = nullptr;
}

bool TMySQLAPIClient::LoadedMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  return FLib != nullptr;
}

void TMySQLAPIClient::LoadMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  // The outcome is ignored here: callers that need to know use LoadedMySQLLib, or CheckMySQLLib,
  // which throws.
  LoadLibraryLocked();
}

// Connections, statements and results obtained from the library are invalid afterwards, so they
// have to be closed first.
void TMySQLAPIClient::FreeMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  EndAndFreeLocked();
}

void TMySQLAPIClient::CheckMySQLLib() {
  std::lock_guard<std::recursive_mutex> lock(FLibLock);
  // Takes FLibLock a second time on the same thread, which works only because the mutex is
  // recursive.
  LoadMySQLLib();
  if (FLib == nullptr) {
    const AnsiString name = GetLibraryName();
    AnsiString message = "MySQL client library couldn't be loaded. Please place " + name + " (" + name +
                         ".X) file to system folder (included to LD_LIBRARY_PATH) or to the folder with "
                         "executable unit of main program.";
    // The loader's reason for the last name tried.
    if (const char* reason = ::dlerror()) message += AnsiString("\r\n") + reason;
    throw Exception(message);
  }
  // MariaDB Connector/C reports its own version (3.x) but has the
  // structures of the 5.x client libraries.
  if (::dlsym(FLib, "mariadb_get_infov") != nullptr) {
    // Returns before the version test below: a reported 3.x has a major number under 5 and would
    // select the old bind layout, although this library uses the 5.0.3 one.
    ClientVer = mysql_get_client_info();
    ClientStructVer = TClientStructVer::cv411;
    FBinds503 = true;
    return;
  }
  TMySQLAPI::CheckMySQLLib();
  int32_t major, minor, release;
  bool maria;
  DecodeVersion(ClientVer, major, minor, release, maria);
  // 5.0.2 and 4.1.x give false, 5.0.3, 5.1.0 and 8.0.x give true. The minor number is tested
  // before the release, so that 5.1.0 isn't rejected for its release of 0.
  FBinds503 = major > 5 || (major == 5 && (minor > 0 || release >= 3));
}

// ---- the library's functions -------------------------------------------------------

#define CALL(fn, type) reinterpret_cast<type>(Function(fn))

// As in the wrappers below, the function type given to CALL has to match the library's C signature
// exactly: dlsym yields an untyped address, so the compiler can't notice a wrong argument or
// return type.
uint32_t TMySQLAPIClient::mysql_num_fields(MYSQL_RES res) {
  return CALL(f_num_fields, unsigned (*)(void*))(res);
}

void* TMySQLAPIClient::mysql_fetch_field_direct(MYSQL_RES res, uint32_t fieldnr) {
  return CALL(f_fetch_field_direct, void* (*)(void*, unsigned))(res, fieldnr);
}

uint32_t TMySQLAPIClient::mysql_field_count(MYSQL conn) {
  return CALL(f_field_count, unsigned (*)(void*))(conn);
}

int64_t TMySQLAPIClient::mysql_affected_rows(MYSQL conn) {
  // The C API reports failure as the largest unsigned 64-bit value, 18446744073709551615; the cast
  // turns it into -1, which callers can test for.
  return static_cast<int64_t>(CALL(f_affected_rows, unsigned long long (*)(void*))(conn));
}

int64_t TMySQLAPIClient::mysql_insert_id(MYSQL conn) {
  return static_cast<int64_t>(CALL(f_insert_id, unsigned long long (*)(void*))(conn));
}

uint32_t TMySQLAPIClient::mysql_warning_count(MYSQL conn) {
  return CALL(f_warning_count, unsigned (*)(void*))(conn);
}

uint32_t TMySQLAPIClient::mysql_errno(MYSQL conn) { return CALL(f_errno, unsigned (*)(void*))(conn); }

AnsiString TMySQLAPIClient::mysql_error(MYSQL conn) {
  return Str(CALL(f_error, const char* (*)(void*))(conn));
}

AnsiString TMySQLAPIClient::mysql_sqlstate(MYSQL conn) {
  return Str(CALL(f_sqlstate, const char* (*)(void*))(conn));
}

bool TMySQLAPIClient::mysql_isservererror(MYSQL conn) {
  // Client errors are numbered from 2000 to 2999.
  const uint32_t code = mysql_errno(conn);
  // For example 1064 and 3024 count as server errors, 2006 doesn't, and 0 means that there was no
  // error.
  return code != 0 && (code < 2000 || code > 2999);
}

AnsiString TMySQLAPIClient::mysql_info(MYSQL conn) {
  return Str(CALL(f_info, const char* (*)(void*))(conn));
}

uint32_t TMySQLAPIClient::mysql_thread_id(MYSQL conn) {
  // The C function returns an unsigned long, which is 64 bits wide on 64-bit Linux; only the low
  // 32 bits are kept.
  return static_cast<uint32_t>(CALL(f_thread_id, unsigned long (*)(void*))(conn));
}

AnsiString TMySQLAPIClient::mysql_character_set_name(MYSQL conn) {
  return Str(CALL(f_character_set_name, const char* (*)(void*))(conn));
}

MYSQL TMySQLAPIClient::mysql_init(MYSQL conn) { return CALL(f_init, void* (*)(void*))(conn); }

int32_t TMySQLAPIClient::mysql_ssl_set(MYSQL conn, const AnsiString& key, const AnsiString& cert,
                                       const AnsiString& ca, const AnsiString& capath,
                                       const AnsiString& cipher) {
  using F = char (*)(void*, const char*, const char*, const char*, const char*, const char*);
  return CALL(f_ssl_set, F)(conn, key.c_str(), cert.c_str(), ca.c_str(), capath.c_str(), cipher.c_str());
}

MYSQL TMySQLAPIClient::mysql_real_connect(MYSQL conn, const AnsiString& host, const AnsiString& user,
                                          const AnsiString& passwd, const AnsiString& db, uint32_t port,
                                          const AnsiString& unix_socket, uint32_t clientflag) {
  using F = void* (*)(void*, const char*, const char*, const char*, const char*, unsigned, const char*,
                      unsigned long);
  // No socket name: the library's default.
  return CALL(f_real_connect, F)(conn, host.c_str(), user.c_str(), passwd.c_str(), db.c_str(), port,
                                 unix_socket.empty() ? nullptr : unix_socket.c_str(), clientflag);
}

void TMySQLAPIClient::mysql_close(MYSQL conn) { CALL(f_close, void (*)(void*))(conn); }

int32_t TMySQLAPIClient::mysql_select_db(MYSQL conn, const AnsiString& db) {
  return CALL(f_select_db, int (*)(void*, const char*))(conn, db.c_str());
}

int32_t TMySQLAPIClient::mysql_real_query(MYSQL conn, const uint8_t* q, uint32_t length) {
  // The length travels with the text, so a statement may contain zero bytes and needs no
  // terminator.
  return CALL(f_real_query, int (*)(void*, const char*, unsigned long))(
      conn, reinterpret_cast<const char*>(q), length);
}

int32_t TMySQLAPIClient::mysql_kill(MYSQL conn, uint32_t pid) {
  return CALL(f_kill, int (*)(void*, unsigned long))(conn, pid);
}

int32_t TMySQLAPIClient::mysql_ping(MYSQL conn) { return CALL(f_ping, int (*)(void*))(conn); }

AnsiString TMySQLAPIClient::mysql_get_server_info(MYSQL conn) {
  return Str(CALL(f_get_server_info, const char* (*)(void*))(conn));
}

AnsiString TMySQLAPIClient::mysql_get_client_info() {
  return Str(CALL(f_get_client_info, const char* (*)())());
}

AnsiString TMySQLAPIClient::mysql_get_host_info(MYSQL conn) {
  return Str(CALL(f_get_host_info, const char* (*)(void*))(conn));
}

MYSQL_RES TMySQLAPIClient::mysql_use_result(MYSQL conn) {
  return CALL(f_use_result, void* (*)(void*))(conn);
}

int32_t TMySQLAPIClient::mysql_options(MYSQL conn, TMySqlOption option, const int32_t& value) {
  int number;
  if (!LibraryOption(option, number)) return 0;
  // The library expects a pointer to an unsigned int for numeric options. The local copy lives
  // until the call returns. Text options go through the other overload, which passes the
  // characters themselves.
  unsigned int arg = static_cast<unsigned int>(value);
  return CALL(f_options, int (*)(void*, int, const void*))(conn, number, &arg);
}

int32_t TMySQLAPIClient::mysql_options(MYSQL conn, TMySqlOption option, const AnsiString& value) {
  int number;
  if (!LibraryOption(option, number)) return 0;
  return CALL(f_options, int (*)(void*, int, const void*))(conn, number, value.c_str());
}

void TMySQLAPIClient::mysql_free_result(MYSQL_RES res) { CALL(f_free_result, void (*)(void*))(res); }

MYSQL_ROW TMySQLAPIClient::mysql_fetch_row(MYSQL_RES res) {
  return CALL(f_fetch_row, char** (*)(void*))(res);
}

void* TMySQLAPIClient::mysql_fetch_lengths(MYSQL_RES res) {
  // The result points to an array of unsigned long, one per column, so a reader must step by
  // sizeof(unsigned long), 8 bytes on 64-bit Linux, and not by 4.
  return CALL(f_fetch_lengths, unsigned long* (*)(void*))(res);
}

int32_t TMySQLAPIClient::mysql_server_init(int32_t argc, char** argv, char** groups) {
  return CALL(f_server_init, int (*)(int, char**, char**))(argc, argv, groups);
}

void TMySQLAPIClient::mysql_server_end() { CALL(f_server_end, void (*)())(); }

MYSQL_STMT TMySQLAPIClient::mysql_stmt_init(MYSQL conn) {
  return CALL(f_stmt_init, void* (*)(void*))(conn);
}

int32_t TMySQLAPIClient::mysql_stmt_prepare(MYSQL_STMT stmt, const uint8_t* query, uint32_t length) {
  // A new statement text can have other columns, and mysql_stmt_result_metadata would otherwise
  // keep returning the description of the previous one.
  FreeMetadata(stmt);
  return CALL(f_stmt_prepare, int (*)(void*, const char*, unsigned long))(
      stmt, reinterpret_cast<const char*>(query), length);
}

int32_t TMySQLAPIClient::mysql_stmt_execute(MYSQL_STMT stmt) {
  return CALL(f_stmt_execute, int (*)(void*))(stmt);
}

uint32_t TMySQLAPIClient::mysql_stmt_param_count(MYSQL_STMT stmt) {
  return static_cast<uint32_t>(CALL(f_stmt_param_count, unsigned long (*)(void*))(stmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_param(MYSQL_STMT stmt, MYSQL_BIND* bnd) {
  // The records as given, in the library's layout: the caller converts.
  return static_cast<uint8_t>(CALL(f_stmt_bind_param, char (*)(void*, void*))(stmt, bnd));
}

uint8_t TMySQLAPIClient::mysql_stmt_bind_result(MYSQL_STMT stmt, MYSQL_BIND* bnd) {
  // Like mysql_stmt_bind_param, takes records already in the library's layout;
  // _mysql_stmt_bind_result does the conversion.
  return static_cast<uint8_t>(CALL(f_stmt_bind_result, char (*)(void*, void*))(stmt, bnd));
}

uint32_t TMySQLAPIClient::mysql_stmt_field_count(MYSQL_STMT stmt) {
  return CALL(f_stmt_field_count, unsigned (*)(void*))(stmt);
}

uint8_t TMySQLAPIClient::mysql_stmt_close(MYSQL_STMT stmt) {
  // Has to precede the close: the library may give a later statement the same address, which would
  // then find this statement's description in FMetadata.
  FreeMetadata(stmt);
  return static_cast<uint8_t>(CALL(f_stmt_close, char (*)(void*))(stmt));
}

uint8_t TMySQLAPIClient::mysql_stmt_free_result(MYSQL_STMT stmt) {
  // The remembered description stays, since it belongs to the prepared text and not to the rows of
  // one execution.
  return static_cast<uint8_t>(CALL(f_stmt_free_result, char (*)(void*))(stmt));
}

uint32_t TMySQLAPIClient::mysql_stmt_errno(MYSQL_STMT stmt) {
  return CALL(f_stmt_errno, unsigned (*)(void*))(stmt);
}

AnsiString TMySQLAPIClient::mysql_stmt_error(MYSQL_STMT stmt) {
  return Str(CALL(f_stmt_error, const char* (*)(void*))(stmt));
}

AnsiString TMySQLAPIClient::mysql_stmt_sqlstate(MYSQL_STMT stmt) {
  return Str(CALL(f_stmt_sqlstate, const char* (*)(void*))(stmt));
}

bool TMySQLAPIClient::mysql_stmt_isservererror(MYSQL_STMT stmt) {
  const uint32_t code = mysql_stmt_errno(stmt);
  return code != 0 && (code < 2000 || code > 2999);
}

int32_t TMySQLAPIClient::mysql_stmt_fetch(MYSQL_STMT stmt) {
  return CALL(f_stmt_fetch, int (*)(void*))(stmt);
}

int32_t TMySQLAPIClient::mysql_stmt_fetch_column(MYSQL_STMT stmt, MYSQL_BIND* bind, uint32_t column,
                                                 unsigned long offset) {
  return CALL(f_stmt_fetch_column, int (*)(void*, void*, unsigned, unsigned long))(stmt, bind, column,
                                                                                    offset);
}

uint8_t TMySQLAPIClient::mysql_stmt_send_long_data(MYSQL_STMT stmt, uint32_t param_number,
                                                   const uint8_t* data, unsigned long length) {
  return static_cast<uint8_t>(CALL(f_stmt_send_long_data, char (*)(void*, unsigned, const char*,
                                                                   unsigned long))(
      stmt, param_number, reinterpret_cast<const char*>(data), length));
}

MYSQL_RES TMySQLAPIClient::mysql_stmt_result_metadata(MYSQL_STMT stmt) {
  // As with the built-in protocol, the description belongs to the statement
  // (the provider never frees it): one per statement, freed when the
  // statement is prepared again or closed.
  std::lock_guard<std::mutex> lock(FMetadataLock);
  auto it = FMetadata.find(stmt);
  if (it != FMetadata.end()) return it->second;
  MYSQL_RES res = CALL(f_stmt_result_metadata, void* (*)(void*))(stmt);
  // A null result, as for a statement that returns no columns, isn't remembered, so the next call
  // asks the library again.
  if (res != nullptr) FMetadata.emplace(stmt, res);
  return res;
}

// Does nothing for a statement without a remembered description. The entry is taken out under the
// lock, so only one caller can get the handle and free it; the library is called after the lock is
// released.
void TMySQLAPIClient::FreeMetadata(MYSQL_STMT stmt) {
  MYSQL_RES res = nullptr;
  {
    std::lock_guard<std::mutex> lock(FMetadataLock);
    auto it = FMetadata.find(stmt);
    if (it == FMetadata.end()) return;
    res = it->second;
    FMetadata.erase(it);
  }
  mysql_free_result(res);
}

MYSQL_RES TMySQLAPIClient::mysql_stmt_param_metadata(MYSQL_STMT stmt) {
  // Asks the library on each call; this result isn't entered in FMetadata, so FreeMetadata doesn't
  // touch it.
  return CALL(f_stmt_param_metadata, void* (*)(void*))(stmt);
}

int64_t TMySQLAPIClient::mysql_stmt_affected_rows(MYSQL_STMT stmt) {
  return static_cast<int64_t>(CALL(f_stmt_affected_rows, unsigned long long (*)(void*))(stmt));
}

uint8_t TMySQLAPIClient::mysql_more_results(MYSQL conn) {
  return static_cast<uint8_t>(CALL(f_more_results, char (*)(void*))(conn));
}

int32_t TMySQLAPIClient::mysql_next_result(MYSQL conn) {
  return CALL(f_next_result, int (*)(void*))(conn);
}

#undef CALL

// ---- binds -------------------------------------------------------------------------

uint8_t TMySQLAPIClient::_mysql_stmt_bind_param(MYSQL_STMT stmt, TMYSQL_BINDS& binds) {
  // An empty list is passed as null, since the data pointer of an empty vector isn't specified.
  // At(0) then returns null as well.
  TLibraryBinds lib(FBinds503, binds.empty() ? nullptr : binds.data(), binds.size());
  return mysql_stmt_bind_param(stmt, static_cast<MYSQL_BIND*>(lib.At(0)));
}

uint8_t TMySQLAPIClient::_mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS& binds) {
  // The converted records end with this call, but the buffers, lengths and NULL flags they point
  // to are filled by later fetches, so the caller must keep those alive and in place until then.
  TLibraryBinds lib(FBinds503, binds.empty() ? nullptr : binds.data(), binds.size());
  return mysql_stmt_bind_result(stmt, static_cast<MYSQL_BIND*>(lib.At(0)));
}

int32_t TMySQLAPIClient::_mysql_stmt_fetch_column(MYSQL_STMT stmt, TMYSQL_BINDS& binds, uint32_t column,
                                                  unsigned long offset) {
  if (column >= binds.size()) AssertionFailed("MySqlApiClient", __LINE__);
  // Only the record of the wanted column is converted, hence At(0); the library learns the
  // column's position from the separate argument.
  TLibraryBinds lib(FBinds503, &binds[column], 1);
  return mysql_stmt_fetch_column(stmt, static_cast<MYSQL_BIND*>(lib.At(0)), column, offset);
}

int32_t TMySQLAPIClient::_mysql_stmt_execute(MYSQL_STMT stmt, const TMySqlParamSource* command,
                                             bool utf8) {
  // The count comes from the library, so the statement must have been prepared before.
  const uint32_t count = mysql_stmt_param_count(stmt);
  std::vector<TMySqlParamSlot> slots;
  // A failed assignment of parameters matters only if the statement has any; with a count of 0 the
  // execution goes on.
  if (!MySqlParamSlots(command, count, slots) && count > 0) AssertionFailed("MySqlApiClient", __LINE__);
  const size_t n = slots.size();
  // One record, NULL flag, length word and value buffer per parameter; all
  // live until the execution ended.
  TMYSQL_BINDS binds(n);
  // These vectors get their full size here and don't grow later, because the bind records keep
  // pointers to their elements.
  std::vector<uint8_t> nulls(n, 0);
  std::vector<unsigned long> lengths(n, 0);
  std::vector<AnsiString> values(n);
  for (size_t i = 0; i < n; ++i) {
    const TMySqlParamDesc& p = *slots[i].Param;
    const int32_t index = slots[i].Index;
    const uint16_t dt = p.GetDataType();
    MYSQL_BIND& b = binds[i];
    b.buffer_type = ConvertInternalTypeMySQLFormat(dt);
    b.is_null = &nulls[i];
    b.length = &lengths[i];
    if (p.GetItemNull(index)) {
      nulls[i] = 1;
      // The record keeps its type, a null buffer and length 0; the NULL flag alone tells the
      // library that there is no value.
      continue;
    }
    AnsiString& value = values[i];
    // Stores the raw bytes of a number or time structure, zero bytes included, so fixed-size and
    // text values share one kind of buffer.
    auto put = [&value](const void* data, size_t size) {
      value.assign(static_cast<const char*>(data), size);
    };
    switch (dt) {
      case mydt::AStr: case mydt::WStr: case mydt::Memo: case mydt::WideMemo:
      case mydt::Bytes: case mydt::VarBytes: case mydt::Blob:
        value = MySqlParamBytes(p, index, utf8, command);
        break;
      case mydt::BCD: case mydt::FmtBCD:
        // Decimals are sent as text, which keeps digits that a double would round.
        value = BcdParamDescToStr(p.GetItemValue(index), dt);
        break;
      case mydt::Int8: {
        const int8_t x = static_cast<int8_t>(p.GetItemValue(index).AsInteger());
        put(&x, 1);
        break;
      }
      case mydt::Bool: {
        const uint8_t x = p.GetItemValue(index).AsBoolean() ? 1 : 0;
        put(&x, 1);
        break;
      }
      // UInt8 is sent in the next wider signed size: 200 doesn't fit a signed byte but fits 2
      // bytes. UInt16 (60000 in 4 bytes) and UInt32 (4000000000 in 8 bytes) follow the same rule
      // below, so none of them needs the unsigned flag.
      case mydt::Int16: case mydt::UInt8: {
        const int16_t x = static_cast<int16_t>(p.GetItemValue(index).AsInteger());
        put(&x, 2);
        break;
      }
      case mydt::Int32: case mydt::UInt16: {
        const int32_t x = p.GetItemValue(index).AsInteger();
        put(&x, 4);
        break;
      }
      case mydt::Int64: case mydt::UInt32: {
        const int64_t x = p.GetItemValue(index).AsInt64();
        put(&x, 8);
        break;
      }
      case mydt::UInt64: {
        const uint64_t x = p.GetItemValue(index).AsUInt64();
        put(&x, 8);
        // No wider integer is left for this type, so the flag is needed: without it, values from
        // 9223372036854775808 upwards would be read as negative.
        b.is_unsigned = 1;
        break;
      }
      case mydt::Single: case mydt::Float: case mydt::Currency: {
        // Single and Currency are widened to the same 8-byte double as Float, so one buffer size
        // serves all three.
        const double x = p.GetItemValue(index).AsDouble();
        put(&x, 8);
        break;
      }
      case mydt::Date: case mydt::ODBCDate: case mydt::Time: case mydt::ODBCTime:
      case mydt::DateTime: case mydt::SQLTimeStamp: {
        const MYSQL_CLIENT_TIME t = MySQLTimeToClientTime(MySqlParamTime(p, index));
        put(&t, sizeof t);
        break;
      }
      default:
        throw EAssertionFailed(Format("Invalid internal field type $%X (%d)", {dt, dt}));
    }
    // Set only after the value is complete, because assigning to the string can move its storage.
    b.buffer = value.data();
    b.buffer_length = static_cast<unsigned long>(value.size());
    lengths[i] = b.buffer_length;
  }
  if (n > 0) {
    const uint8_t r = _mysql_stmt_bind_param(stmt, binds);
    // The statement isn't executed if binding failed. The non-zero result goes to the caller, who
    // can't tell it from a failed execution by the number alone and finds the reason through
    // mysql_stmt_errno.
    if (r != 0) return r;
  }
  return mysql_stmt_execute(stmt);
}

}  // namespace ombrix
