/*
 * Carries out the client API calls by casting each opaque handle to the protocol object behind it
 * and calling that object. A connection is made with mysql_init, configured, connected and closed
 * with mysql_close; a query then leads to mysql_use_result, row fetches and, for several answers,
 * mysql_next_result. Exchanges that can fail mostly clear the error state first and run inside
 * Capture, which turns a protocol exception into a return code plus fields that mysql_errno,
 * mysql_error and their statement twins read back. The session's Status and the more-results bit
 * of its ServerStatus decide which call may come next. Column values are not copied on a fetch: a
 * row handle holds offsets and lengths into the received row, and the value functions work from
 * those.
 */
#include "mysql/client/MySqlApiDirect.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Bit of ServerStatus saying that another result follows in the same exchange. The fetch functions
// leave Status alone after a failure while it is set, and mysql_next_result reads on only when it
// is set.
constexpr uint32_t MORE_RESULTS = 0x0008;

// The do/while makes the macro a single statement, so it can stand in an unbraced if. Unlike
// assert it does not depend on NDEBUG, and __LINE__ gives the line where the check is used.
#define CHECK(cond) \
  do {              \
    if (!(cond)) AssertionFailed("MySqlApiDirect", __LINE__); \
  } while (0)

// This and the three functions below catch only a null handle. The cast cannot tell kinds apart,
// so the caller must pass a handle of the matching kind.
TMySqlSession* Session(MYSQL conn) {
  CHECK(conn != nullptr);
  return static_cast<TMySqlSession*>(conn);
}
TMySqlResultSet* Result(MYSQL_RES res) {
  CHECK(res != nullptr);
  return static_cast<TMySqlResultSet*>(res);
}
TMySqlBinds* Row(MYSQL_ROW row) {
  CHECK(row != nullptr);
  return static_cast<TMySqlBinds*>(row);
}
TMySqlStmt* Stmt(MYSQL_STMT stmt) {
  CHECK(stmt != nullptr);
  return static_cast<TMySqlStmt*>(stmt);
}

// A template because sessions and statements keep their error state in fields of the same names.
// Capture writes nothing on success, so a call that skips this step would leave the previous error
// readable.
template <class T>
void Clear(T* s) {
  s->ErrorNumber = 0;
  s->ErrorText.clear();
  s->SqlState.clear();
}

// Runs Work; a protocol error becomes the error state of Target and its
// code is returned (a protocol error without a code counts as 2000).
template <class T, class F>
int32_t Capture(T* Target, F&& Work) {
  // Only EMySqlException and types derived from it become an error state; anything else thrown by
  // Work passes on to the caller of the API function.
  try {
    Work();
    return 0;
  } catch (const EMySqlException& e) {
    int32_t code = e.ErrorCode() != 0 ? e.ErrorCode() : CR_UNKNOWN_ERROR;
    Target->ErrorNumber = code;
    Target->ErrorText = e.MessageBytes();
    Target->ServerError = e.ServerError();
    Target->SqlState = e.SqlState();
    return code;
  }
}

const TMySqlBind& Column(const TMySqlBinds* b, int32_t column) { return b->At(column); }

// The value's bytes [offset, offset + length) must lie inside the row.
void CheckInRow(const TMySqlBinds* b, int32_t offset, int32_t length) {
  CHECK(b->Row != nullptr && offset >= 0 && length >= 0 &&
        static_cast<int64_t>(offset) + length <= b->RowLength);
}

}  // namespace

// The local static is built on the first call, and the language guarantees a single construction
// even when several threads make that call together.
TMySQLAPIDirect& MyAPIDirect() {
  static TMySQLAPIDirect instance;
  return instance;
}

TMySQLAPIDirect::TMySQLAPIDirect() {
  ClientVer = "8.0.0 Direct";
  ClientStructVer = TClientStructVer::cvDirect;
}

uint32_t TMySQLAPIDirect::mysql_num_fields(MYSQL_RES res) {
  return static_cast<uint32_t>(Result(res)->GetFieldCount());
}
uint32_t TMySQLAPIDirect::mysql_field_count(MYSQL conn) { return Session(conn)->FieldCount; }
// The unsigned count is read as signed, so the all-ones value that mysql_next_result stores before
// it reads an answer comes out as -1.
int64_t TMySQLAPIDirect::mysql_affected_rows(MYSQL conn) {
  return static_cast<int64_t>(Session(conn)->AffectedRows);
}
int64_t TMySQLAPIDirect::mysql_insert_id(MYSQL conn) { return static_cast<int64_t>(Session(conn)->InsertId); }
uint32_t TMySQLAPIDirect::mysql_warning_count(MYSQL conn) { return Session(conn)->WarningCount; }
uint32_t TMySQLAPIDirect::mysql_errno(MYSQL conn) { return static_cast<uint32_t>(Session(conn)->ErrorNumber); }
AnsiString TMySQLAPIDirect::mysql_error(MYSQL conn) { return Session(conn)->ErrorText; }
AnsiString TMySQLAPIDirect::mysql_sqlstate(MYSQL conn) { return Session(conn)->SqlState; }
bool TMySQLAPIDirect::mysql_isservererror(MYSQL conn) { return Session(conn)->ServerError; }
AnsiString TMySQLAPIDirect::mysql_info(MYSQL conn) { return Session(conn)->Info; }
uint32_t TMySQLAPIDirect::mysql_thread_id(MYSQL conn) { return Session(conn)->ThreadId; }
AnsiString TMySQLAPIDirect::mysql_character_set_name(MYSQL) { throw NotSupportedException(""); }

// The argument is ignored and a new session is made on each call. The caller owns it until
// mysql_close deletes it.
MYSQL TMySQLAPIDirect::mysql_init(MYSQL) { return new TMySqlSession(); }

// Only selects the protocol; the key, certificate and cipher arguments are not used, and the
// session's SSL options arrive through SetOptions. MYSQL_OPT_PROTOCOL and MYSQL_OPT_NAMED_PIPE
// write the same field, so the last of these calls decides.
int32_t TMySQLAPIDirect::mysql_ssl_set(MYSQL conn, const AnsiString&, const AnsiString&,
                                       const AnsiString&, const AnsiString&, const AnsiString&) {
  Session(conn)->Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL;
  return 0;
}

MYSQL TMySQLAPIDirect::mysql_real_connect(MYSQL conn, const AnsiString& host, const AnsiString& user,
                                          const AnsiString& passwd, const AnsiString& db,
                                          uint32_t port, const AnsiString&, uint32_t clientflag) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  int32_t code = Capture(s, [&] { s->Connect(host, user, passwd, db, static_cast<int32_t>(port), clientflag); });
  // A failed connect returns null but does not delete the session: the caller still reads the
  // error from its own handle and must still pass it to mysql_close.
  return code == 0 ? conn : nullptr;
}

void TMySQLAPIDirect::mysql_close(MYSQL conn) {
  if (conn == nullptr) return;
  TMySqlSession* s = static_cast<TMySqlSession*>(conn);
  // Closing must not throw at the caller, and a failure here must not keep the session from being
  // detached from its result and deleted below.
  try {
    s->Close();
  } catch (...) {
  }
  // A result handle may outlive its connection. Cutting its link to the session before the delete
  // lets a later mysql_free_result see a null session instead of a dangling pointer.
  if (s->CurrentResult != nullptr) static_cast<TMySqlResultSet*>(s->CurrentResult)->SetSession(nullptr);
  s->CurrentResult = nullptr;
  try {
    delete s;
  } catch (...) {
  }
}

int32_t TMySQLAPIDirect::mysql_select_db(MYSQL conn, const AnsiString& db) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  return Capture(s, [&] { s->SelectDB(db); });
}

int32_t TMySQLAPIDirect::mysql_real_query(MYSQL conn, const uint8_t* q, uint32_t length) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  // The lock covers only the writing of the command. The answer is read after the inner block has
  // released it, so a long wait for the server does not hold CommandLock. An error in either step
  // is captured the same way.
  return Capture(s, [&] {
    {
      std::lock_guard<std::recursive_mutex> lock(s->CommandLock);
      s->SimpleCommand(TServerCommand::scQuery, q, static_cast<int32_t>(length), true);
    }
    s->ReadQueryResult();
  });
}

int32_t TMySQLAPIDirect::mysql_kill(MYSQL conn, uint32_t pid) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  uint8_t id[4];
  // Puts the thread id into four bytes, lowest first, whatever the byte order of the machine: 258
  // (0x0102) becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(pid >> (8 * i));
  return Capture(s, [&] { s->SimpleCommand(TServerCommand::scProcessKill, id, 4, false); });
}

int32_t TMySQLAPIDirect::mysql_reset_connection(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  return Capture(s, [&] { s->ResetConnection(); });
}

int32_t TMySQLAPIDirect::mysql_ping(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  return Capture(s, [&] { s->Ping(); });
}

AnsiString TMySQLAPIDirect::mysql_get_server_info(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  return s->ServerVersion;
}

AnsiString TMySQLAPIDirect::mysql_get_client_info() { return "8.0.0 Direct"; }

AnsiString TMySQLAPIDirect::mysql_get_host_info(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  return s->HostInfo;
}

MYSQL_RES TMySQLAPIDirect::mysql_use_result(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  // Without column descriptions there is no result set to hand out. Null is returned with the
  // error state untouched, so the caller tells this from a failure by the error number.
  if (!s->FieldInfos || s->FieldInfos->empty()) return nullptr;
  TMySqlResultSet* rs = nullptr;
  Capture(s, [&] {
    if (s->Status != TMySqlStatus::msGetResult)
      throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC,
                            Format("mysql.status = %d", {static_cast<int>(s->Status)}));
    // The result set is built first: if that throws, FieldInfos and Status still describe a result
    // waiting to be fetched, and rs is still null for the return below.
    rs = new TMySqlResultSet(s);
    s->CurrentResult = rs;
    s->PendingResult = rs;
    s->FieldInfos.reset();
    // From here mysql_next_result answers "commands out of sync" until Status is back at msReady.
    s->Status = TMySqlStatus::msUseResult;
  });
  return rs;
}

void TMySQLAPIDirect::SetTimeout(MYSQL conn, int32_t seconds) {
  // As the read and the write time-out set through mysql_options.
  TMySqlSession* s = Session(conn);
  Clear(s);
  // A time-out of 0 is stored as 31536000 seconds, which is 365 days, so in practice it sets no
  // limit. mysql_options stores its value unchanged.
  s->CommandTimeout = seconds == 0 ? 31536000 : seconds;
}

int32_t TMySQLAPIDirect::mysql_options(MYSQL conn, TMySqlOption option, const int32_t& value) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  switch (option) {
    case TMySqlOption::MYSQL_OPT_CONNECT_TIMEOUT:
      s->ConnectTimeout = value;
      break;
    case TMySqlOption::MYSQL_OPT_NAMED_PIPE:
      s->Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_PIPE;
      break;
    case TMySqlOption::MYSQL_OPT_LOCAL_INFILE:
      s->LocalInfileAllowed = value != 0;
      break;
    case TMySqlOption::MYSQL_OPT_PROTOCOL:
      s->Protocol = static_cast<MYSQL_PROTOCOL_TYPE>(value);
      break;
    // Both options write the one CommandTimeout, so a read and a write limit cannot differ and the
    // one set last applies to both.
    case TMySqlOption::MYSQL_OPT_READ_TIMEOUT:
    case TMySqlOption::MYSQL_OPT_WRITE_TIMEOUT:
      s->CommandTimeout = value;
      break;
    case TMySqlOption::MYSQL_SECURE_AUTH:
      s->SecureAuth = value != 0;
      break;
    case TMySqlOption::MYSQL_OPT_GET_SERVER_PUBLIC_KEY:
      s->AllowPublicKeyRetrieval = value != 0;
      break;
    // Options not listed are ignored and still answer 0, so a caller cannot learn from the return
    // value whether an option had an effect.
    default:
      break;
  }
  return 0;
}

int32_t TMySQLAPIDirect::mysql_options(MYSQL conn, TMySqlOption option, const AnsiString& value) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  if (option == TMySqlOption::MYSQL_SET_CHARSET_NAME) s->CharsetName = value;
  return 0;
}

void TMySQLAPIDirect::mysql_free_result(MYSQL_RES res) {
  if (res == nullptr) return;
  TMySqlResultSet* rs = static_cast<TMySqlResultSet*>(res);
  // Handles from mysql_stmt_result_metadata can arrive here as well; deleting a result that its
  // statement owns would free it twice.
  if (rs->StatementOwned) return;  // the statement frees its own result
  TMySqlSession* s = rs->GetSession();
  // The session must forget the result before it is deleted, or mysql_close would later follow a
  // dangling CurrentResult. The session is null when it was closed or detached first.
  if (s != nullptr && s->CurrentResult == rs) s->CurrentResult = nullptr;
  try {
    rs->ClearBuffer();
  } catch (...) {
  }
  delete rs;
}

MYSQL_ROW TMySQLAPIDirect::mysql_fetch_row(MYSQL_RES res) {
  TMySqlResultSet* rs = Result(res);
  TMySqlSession* s = rs->GetSession();
  CHECK(s != nullptr);
  // Null is returned both after the last row and on a failure. Resetting the number first lets the
  // caller tell them apart: 0 means the rows ended.
  s->ErrorNumber = 0;
  bool got = false;
  int32_t code = Capture(s, [&] { got = rs->Fetch(rs->GetBinds()); });
  if (code != 0) {
    // A failed read ends this result, so the session is opened for the next command, unless
    // further results of the exchange are still announced.
    if (!(s->ServerStatus & MORE_RESULTS)) s->Status = TMySqlStatus::msReady;
    return nullptr;
  }
  // The row handle is the result set's own binds, which the next fetch fills again. The caller
  // must take what it needs from a row before fetching another.
  return got ? rs->GetBinds() : nullptr;
}

void* TMySQLAPIDirect::mysql_fetch_lengths(MYSQL_RES) { AssertionFailed("MySqlApiDirect", __LINE__); }
int32_t TMySQLAPIDirect::mysql_server_init(int32_t, char**, char**) {
  AssertionFailed("MySqlApiDirect", __LINE__);
}
void TMySQLAPIDirect::mysql_server_end() { AssertionFailed("MySqlApiDirect", __LINE__); }

MYSQL_STMT TMySQLAPIDirect::mysql_stmt_init(MYSQL conn) { return new TMySqlStmt(Session(conn)); }

int32_t TMySQLAPIDirect::mysql_stmt_prepare(MYSQL_STMT stmt, const uint8_t* query, uint32_t length) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  return Capture(st, [&] {
    // The lock is held through the whole prepare, answer included, so that no other command that
    // takes the lock gets between its messages.
    std::lock_guard<std::recursive_mutex> lock(st->GetSession()->CommandLock);
    st->Prepare(query, static_cast<int32_t>(length));
  });
}

uint32_t TMySQLAPIDirect::mysql_stmt_param_count(MYSQL_STMT stmt) { return Stmt(stmt)->GetParamCount(); }
uint32_t TMySQLAPIDirect::mysql_stmt_field_count(MYSQL_STMT stmt) { return Stmt(stmt)->GetColumnCount(); }

uint8_t TMySQLAPIDirect::mysql_stmt_close(MYSQL_STMT stmt) {
  delete Stmt(stmt);
  return 0;
}

// Answers 0 even when freeing fails; the failure is then found only in the statement's error
// fields.
uint8_t TMySQLAPIDirect::mysql_stmt_free_result(MYSQL_STMT stmt) {
  TMySqlStmt* st = Stmt(stmt);
  Capture(st, [&] { st->FreeResult(); });
  return 0;
}

uint32_t TMySQLAPIDirect::mysql_stmt_errno(MYSQL_STMT stmt) { return Stmt(stmt)->ErrorNumber; }
AnsiString TMySQLAPIDirect::mysql_stmt_error(MYSQL_STMT stmt) { return Stmt(stmt)->ErrorText; }
AnsiString TMySQLAPIDirect::mysql_stmt_sqlstate(MYSQL_STMT stmt) { return Stmt(stmt)->SqlState; }
bool TMySQLAPIDirect::mysql_stmt_isservererror(MYSQL_STMT stmt) { return Stmt(stmt)->ServerError; }
int32_t TMySQLAPIDirect::mysql_stmt_fetch(MYSQL_STMT) { AssertionFailed("MySqlApiDirect", __LINE__); }

uint8_t TMySQLAPIDirect::mysql_stmt_send_long_data(MYSQL_STMT stmt, uint32_t param_number,
                                                   const uint8_t* data, unsigned long length) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  // The length goes on as a signed 32-bit number, so larger blocks are refused before the
  // narrowing cast could turn them negative. Nothing is sent, and the error fields are filled by
  // hand as no exception is involved.
  if (length > 0x7FFFFFF0ul) {
    st->ErrorNumber = CR_NET_PACKET_TOO_LARGE;
    st->ErrorText = GetError(CR_NET_PACKET_TOO_LARGE);
    st->ServerError = false;
    return static_cast<uint8_t>(CR_NET_PACKET_TOO_LARGE);
  }
  return static_cast<uint8_t>(Capture(st, [&] {
    st->SendLongData(static_cast<int32_t>(param_number), data, static_cast<int32_t>(length));
  }));
}

// The handle is the statement's own result, not a copy, and the statement keeps ownership.
MYSQL_RES TMySQLAPIDirect::mysql_stmt_result_metadata(MYSQL_STMT stmt) { return Stmt(stmt)->GetResult(); }
MYSQL_RES TMySQLAPIDirect::mysql_stmt_param_metadata(MYSQL_STMT) {
  AssertionFailed("MySqlApiDirect", __LINE__);
}
int64_t TMySQLAPIDirect::mysql_stmt_affected_rows(MYSQL_STMT stmt) { return Stmt(stmt)->GetAffectedRows(); }

uint8_t TMySQLAPIDirect::mysql_more_results(MYSQL conn) {
  return (Session(conn)->ServerStatus & MORE_RESULTS) ? 1 : 0;
}

int32_t TMySQLAPIDirect::mysql_next_result(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  // The previous result must be finished first: its unread rows would otherwise be taken for the
  // next answer. The error is thrown inside Capture so that it fills the same fields as a protocol
  // error.
  if (s->Status != TMySqlStatus::msReady)
    return Capture(s, [&] {
      throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC,
                            Format("mysql.status = %d", {static_cast<int>(s->Status)}));
    });
  s->AffectedRows = static_cast<uint64_t>(-1);
  // -1 means there are no more results and is not an error; 0 means an answer was read, and a
  // positive value is an error code.
  if (!(s->ServerStatus & MORE_RESULTS)) return -1;
  return Capture(s, [&] { s->ReadQueryResult(); });
}

void TMySQLAPIDirect::CheckMySQLLib() {
  std::call_once(FLibChecked, [this] {
    ClientStructVer = TClientStructVer::cvDirect;
    ClientVer = mysql_get_client_info();
  });
}

// Reads the row at an index instead of the next one, into the same binds mysql_fetch_row uses, so
// it replaces the row fetched before.
MYSQL_ROW TMySQLAPIDirect::_mysql_read_row(MYSQL_RES res, int32_t index) {
  TMySqlResultSet* rs = Result(res);
  TMySqlSession* s = rs->GetSession();
  CHECK(s != nullptr);
  s->ErrorNumber = 0;
  int32_t code = Capture(s, [&] { rs->ReadRow(rs->GetBinds(), index); });
  return code == 0 ? rs->GetBinds() : nullptr;
}

int32_t TMySQLAPIDirect::_mysql_fetch_options(MYSQL_RES res, TMySqlFetchOption option, int32_t value) {
  TMySqlResultSet* rs = Result(res);
  CHECK(option == TMySqlFetchOption::foKeepRowCount);
  TMySqlSession* s = rs->GetSession();
  CHECK(s != nullptr);
  if (value != s->Net().GetRowCount()) s->Net().SetRowCount(value);
  return 0;
}

uint64_t TMySQLAPIDirect::_mysql_field_list_serial(MYSQL_RES res) { return Result(res)->GetFieldInfosSerial(); }

TMYSQL_FIELD_VIEW TMySQLAPIDirect::_mysql_fetch_field_view(MYSQL_RES res, uint32_t fieldnr, bool unicode) {
  TMySqlResultSet* rs = Result(res);
  CHECK(fieldnr < static_cast<uint32_t>(rs->GetFieldCount()));
  const TMySqlFieldInfos& infos = rs->GetFieldInfos();
  CHECK(fieldnr < infos.size());
  const TMySqlFieldInfo& fi = infos[fieldnr];
  TMYSQL_FIELD_VIEW f;
  f.Name = fi.Name;
  // When no base column name is present, for example for an expression, the visible name stands
  // in, so OrgName is not left empty while Name has text.
  f.OrgName = fi.BaseName.empty() ? fi.Name : fi.BaseName;
  f.Table = fi.Table;
  f.OrgTable = fi.BaseTable;
  f.Db = fi.Database;
  f.Flags = static_cast<uint32_t>(fi.Flags);
  f.FieldType = fi.Type;
  f.Length = fi.Length;
  f.CharsetNr = fi.CharsetNr;
  f.Decimals = static_cast<uint32_t>(fi.Decimals);
  TMySqlSession* s = rs->GetSession();
  // Applies to text columns of a table on a session without the 4.1 protocol when the caller wants
  // Unicode: the length is tripled, so 10 becomes 30. Columns without a table, and types outside
  // the list, keep the length as received.
  if (unicode && !fi.Table.empty() && s != nullptr && !s->IsProtocol41()) {
    switch (fi.Type) {
      case myct::Varchar: case myct::Json: case myct::Enum: case myct::Set: case myct::VarString:
      case myct::String:
        f.Length *= 3;
        break;
      default:
        break;
    }
  }
  return f;
}

void TMySQLAPIDirect::_mysql_fetch_lengths(MYSQL_RES res, TLenArr& lens) {
  TMySqlResultSet* rs = Result(res);
  TMySqlBinds* b = rs->GetBinds();
  // The caller sizes lens; it is not resized here, and entries beyond the column count keep their
  // old values.
  CHECK(lens.size() >= static_cast<size_t>(b->Count()));
  for (int32_t i = 0; i < b->Count(); ++i) lens[static_cast<size_t>(i)] = (*b)[i].Length;
}

bool TMySQLAPIDirect::_mysql_fetch_value_is_null(MYSQL_ROW row, int32_t column) {
  return Column(Row(row), column).IsNull;
}

const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, int32_t column) {
  const TMySqlBind& b = Column(Row(row), column);
  // Offset 0 marks a column with no bytes in the row, so the caller gets null rather than the
  // address of the row's start.
  if (b.Offset == 0) return nullptr;
  return Result(res)->GCHandleData() + b.Offset;
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, TBytes& dest,
                                                 int32_t offset, int32_t length) {
  // The sum is formed in size_t after both parts are known not to be negative, so two large
  // int32_t values cannot overflow and slip past the size test.
  CHECK(offset >= 0 && length >= 0 &&
        static_cast<size_t>(offset) + static_cast<size_t>(length) <= dest.size());
  _mysql_fetch_value_to_buff(row, column, dest.data() + offset, length);
}

void TMySQLAPIDirect::_mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, void* dest, int32_t length) {
  const TMySqlBinds* r = Row(row);
  const TMySqlBind& b = Column(r, column);
  // With no bytes to copy, dest is left exactly as it was; callers must not expect it to be
  // cleared.
  if (b.Offset == 0 || length == 0) return;
  CheckInRow(r, b.Offset, length);
  std::memcpy(dest, r->Row + b.Offset, static_cast<size_t>(length));
}

// dest needs room for length + 1 bytes: a length of 5 fills bytes 0 to 4 and puts the terminator
// in byte 5. For a column at offset 0 only the terminator is written.
void TMySQLAPIDirect::_mysql_fetch_value_to_str(MYSQL_ROW row, int32_t column, void* dest, int32_t length) {
  _mysql_fetch_value_to_buff(row, column, dest, length);
  static_cast<uint8_t*>(dest)[length] = 0;
}

// Gives the start of the row and the column's offset separately; the caller adds them. The length
// argument is not used.
const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_arr(MYSQL_ROW row, int32_t column, int32_t& offset,
                                                       int32_t) {
  const TMySqlBinds* r = Row(row);
  offset = Column(r, column).Offset;
  return r->Row;
}

const uint8_t* TMySQLAPIDirect::_mysql_fetch_value_in_row(MYSQL_ROW row, int32_t column, int32_t length) {
  const TMySqlBinds* r = Row(row);
  const TMySqlBind& b = Column(r, column);
  // Null stands for SQL NULL, or for an empty value when there is no row memory. An empty value in
  // a row that has memory gets a real address, so it stays distinct from NULL.
  if (b.IsNull || (length == 0 && r->Row == nullptr)) return nullptr;
  CheckInRow(r, b.Offset, length);
  return r->Row + b.Offset;
}

int32_t TMySQLAPIDirect::_mysql_fetch_row_values(MYSQL_RES res, MYSQL_ROW row, TLenArr& lens,
                                                 std::vector<const uint8_t*>& values, std::vector<uint8_t>& nulls) {
  const TMySqlBinds* r = Row(row);
  // A text result's row is its binds: the lengths are read in the same pass.
  const bool ownLengths = res && Result(res)->GetBinds() == r;
  // When the row is not the result's own binds, the lengths come from the result through
  // _mysql_fetch_lengths. Without a result, the caller must have filled lens already, and those
  // lengths are used.
  if (res && !ownLengths) _mysql_fetch_lengths(res, lens);
  if (ownLengths) CHECK(lens.size() >= static_cast<size_t>(r->Count()));
  // lens can be shorter than the row only when no own lengths are read; the extra columns are then
  // left out, and the return value tells how many entries are valid.
  const int32_t n = std::min(r->Count(), static_cast<int32_t>(lens.size()));
  CHECK(values.size() >= static_cast<size_t>(n) && nulls.size() >= static_cast<size_t>(n));
  const uint8_t* const data = r->Row;
  const int64_t rowLength = r->RowLength;
  int32_t* const lengths = lens.data();
  const uint8_t** const addresses = values.data();
  uint8_t* const nullMarks = nulls.data();
  // The check in this loop tests two signs at once: a negative number has its top bit set when
  // seen as unsigned, so offset -1 OR length 4 gives 0xFFFFFFFF, above INT32_MAX. The sum is made
  // in 64 bits, so 2147483647 + 1 cannot wrap to a negative number.
  for (int32_t i = 0; i < n; ++i) {
    const TMySqlBind& b = (*r)[i];
    const int32_t length = ownLengths ? b.Length : lengths[i];
    lengths[i] = length;
    nullMarks[i] = b.IsNull ? 1 : 0;
    if (b.IsNull || (length == 0 && data == nullptr)) {
      addresses[i] = nullptr;
      continue;
    }
    // CheckInRow's test (an offset and a length of 0 or more whose sum
    // stays within the row).
    CHECK(data != nullptr && (static_cast<uint32_t>(b.Offset) | static_cast<uint32_t>(length)) <= INT32_MAX &&
          static_cast<int64_t>(b.Offset) + length <= rowLength);
    addresses[i] = data + b.Offset;
  }
  return n;
}

AnsiString TMySQLAPIDirect::_mysql_fetch_value_str(MYSQL_ROW row, int32_t column) {
  const TMySqlBinds* r = Row(row);
  const TMySqlBind& b = Column(r, column);
  // SQL NULL and an empty value can both come back as an empty string; a caller that must tell
  // them apart asks _mysql_fetch_value_is_null.
  if (b.Length <= 0) return AnsiString();
  CheckInRow(r, b.Offset, b.Length);
  return AnsiString(reinterpret_cast<const char*>(r->Row) + b.Offset, static_cast<size_t>(b.Length));
}

int32_t TMySQLAPIDirect::_mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  int32_t result = 0;
  int32_t code = Capture(st, [&] {
    TMySqlBinds* b = nullptr;
    result = st->Fetch(b);
    // row is set only when a row was delivered. Any other result is passed on with the caller's
    // handle unchanged.
    if (result == 0) row = b;
  });
  if (code != 0) {
    // The session the rows came from (the statement's own, or the one that
    // answers for rows read ahead).
    // A result detached from the memory it was read from belongs to none.
    TMySqlResultSet* rs = st->GetResult();
    TMySqlSession* s = rs != nullptr ? rs->GetSession() : st->GetSession();
    // As in mysql_fetch_row, a failed read opens the session for new commands unless more results
    // are announced; here the session may be null and is then left out.
    if (s != nullptr && !(s->ServerStatus & MORE_RESULTS)) s->Status = TMySqlStatus::msReady;
    return code;
  }
  return result;
}

int32_t TMySQLAPIDirect::_mysql_stmt_execute(MYSQL_STMT stmt, const TMySqlParamSource* command, bool utf8) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  return Capture(st, [&] { st->Execute(command, utf8); });
}

void TMySQLAPIDirect::_mysql_stmt_execute_behind_prepare(MYSQL_STMT stmt) { Stmt(stmt)->SetExecuteBehindPrepare(); }

bool TMySQLAPIDirect::_mysql_stmt_session_ready(MYSQL_STMT stmt) {
  TMySqlSession* s = Stmt(stmt)->GetSession();
  // All three must hold: a statement still tied to a session, no result waiting or being read on
  // it, and a transport that has not been dropped.
  return s != nullptr && s->Status == TMySqlStatus::msReady && s->Net().GetVio() != nullptr;
}

uint8_t TMySQLAPIDirect::_mysql_stmt_reset_long_data(MYSQL_STMT stmt) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  return static_cast<uint8_t>(Capture(st, [&] { st->ResetLongData(); }));
}

uint8_t TMySQLAPIDirect::_mysql_stmt_bind_param(MYSQL_STMT, TMYSQL_BINDS&) { RaiseAbstractError(); }

// The caller's binds are ignored, in line with UsesCallerBinds answering false; the statement
// binds to its own result set.
uint8_t TMySQLAPIDirect::_mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS&) {
  TMySqlStmt* st = Stmt(stmt);
  Clear(st);
  return static_cast<uint8_t>(Capture(st, [&] { st->BindResult(); }));
}

int32_t TMySQLAPIDirect::_mysql_stmt_fetch_column(MYSQL_STMT, TMYSQL_BINDS&, uint32_t, unsigned long) {
  AssertionFailed("MySqlApiDirect", __LINE__);
}

void TMySQLAPIDirect::_mysql_stmt_fetch_lengths(MYSQL_ROW row, TLenArr& lens) {
  const TMySqlBinds* r = Row(row);
  CHECK(lens.size() >= static_cast<size_t>(r->Count()));
  for (int32_t i = 0; i < r->Count(); ++i) lens[static_cast<size_t>(i)] = (*r)[i].Length;
}

// Takes no row handle: it reads the row now in the statement's result, so the address belongs to
// the latest fetch only.
const uint8_t* TMySQLAPIDirect::_mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, int32_t column) {
  TMySqlResultSet* rs = Stmt(stmt)->GetResult();
  CHECK(rs != nullptr);
  const TMySqlBinds* r = rs->GetBinds();
  const TMySqlBind& b = Column(r, column);
  if (b.Offset == 0 || r->Row == nullptr) return nullptr;
  return r->Row + b.Offset;
}

void TMySQLAPIDirect::_mysql_release_row_storage(MYSQL conn) { Session(conn)->Net().ReleaseLongRowStorage(); }

MYSQL TMySQLAPIDirect::_mysql_store_rest(MYSQL conn) {
  TMySqlSession* s = Session(conn);
  Clear(s);
  std::unique_ptr<TMySqlSession> stored;
  Capture(s, [&] {
    std::lock_guard<std::recursive_mutex> lock(s->CommandLock);
    stored = s->StoreRest();
  });
  // If storing failed, stored is still empty and release gives null, with the error left in conn.
  // Otherwise ownership of the new session passes to the caller.
  return stored.release();
}

void TMySQLAPIDirect::_mysql_stmt_detach(MYSQL_STMT stmt, MYSQL conn) {
  TMySqlResultSet* rs = Stmt(stmt)->GetResult();
  // The link is cut only when the result really reads from conn; a result tied to another session
  // keeps it.
  if (rs != nullptr && conn != nullptr && rs->GetSession() == conn) rs->SetSession(nullptr);
}

void TMySQLAPIDirect::SetIOHandler(MYSQL conn, TNXIOHandler*) {
  // The session chooses its transport itself; the handler is not used.
  Session(conn);
}

void TMySQLAPIDirect::SetOptions(MYSQL conn, THttpOptions* http, TProxyOptions* proxy, TSSLOptions* ssl,
                                 TSSHOptions* ssh) {
  TMySqlSession* s = Session(conn);
  // The session receives the pointers themselves, so the option objects must stay alive for as
  // long as the session may use them.
  s->HttpOptions = http;
  s->ProxyOptions = proxy;
  s->SSLOptions = ssl;
  s->SSHOptions = ssh;
}

void TMySQLAPIDirect::SetIPVersion(MYSQL conn, TIPVersion version) { Session(conn)->IPVersion = version; }
void TMySQLAPIDirect::SetDeadline(MYSQL conn, int64_t monotonicMs) { Session(conn)->SetDeadline(monotonicMs); }
void TMySQLAPIDirect::SetConnectDeadline(MYSQL conn, int64_t monotonicMs) {
  Session(conn)->ConnectDeadlineMs = monotonicMs;
}
void TMySQLAPIDirect::SetReadIdleLimit(MYSQL conn, int32_t milliseconds) {
  Session(conn)->Net().SetReadIdleLimit(milliseconds);
}
void TMySQLAPIDirect::WatchExecution(MYSQL conn, bool on) {
  TMySqlSession* s = Session(conn);
  // The cut-off is removed whether watching starts or stops, so one set for an earlier statement
  // cannot end the waits of the next. Call SetCutOff after this, not before.
  s->Net().SetCutOff(0);
  s->Net().SetSlicedWait(on && s->IsPlainTcp());
}
void TMySQLAPIDirect::SetCutOff(MYSQL conn, int64_t monotonicMs) { Session(conn)->Net().SetCutOff(monotonicMs); }
void TMySQLAPIDirect::ExpectAnswers(MYSQL conn, int32_t count) { Session(conn)->Net().SetAnswersAhead(count); }
int32_t TMySQLAPIDirect::TakeHeldOks(MYSQL conn, uint64_t* affected, int32_t max) {
  return Session(conn)->TakeHeldOks(affected, max);
}
void TMySQLAPIDirect::QueryNamesNoFile(MYSQL conn) { Session(conn)->NextQueryNamesNoFile = true; }
void TMySQLAPIDirect::QueryExpectsAnswers(MYSQL conn, int32_t count) { Session(conn)->NextQueryAnswers = count; }
void TMySQLAPIDirect::Abandon(MYSQL conn) { Session(conn)->Abandon(); }
bool TMySQLAPIDirect::OutOfStep(MYSQL conn) { return Session(conn)->Net().GetOutOfStep(); }

void TMySQLAPIDirect::SetOnDialogAuthPlugin(MYSQL conn, TMyDialogAuthPluginEvent event) {
  Session(conn)->DialogCallback = std::move(event);
}

void TMySQLAPIDirect::SetIsUtf8(MYSQL conn, bool value) { Session(conn)->SetIsUTF8(value); }

}  // namespace ombrix
