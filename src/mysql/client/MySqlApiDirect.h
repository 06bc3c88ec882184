// The client API facade over the built-in protocol: a connection handle is
// a TMySqlSession, a result handle a TMySqlResultSet, a row handle the result
// set's TMySqlBinds and a statement handle a TMySqlStmt. Protocol errors
// become the C-API error state of the session or statement.
//
// Locking: the facade itself keeps no state that connections share, so the
// steps that must not interleave (writing a query, a whole prepare) take the
// lock of their own session; a slow server stalls only its own connection.
#pragma once

#include <mutex>

#include "mysql/client/MySqlApi.h"
#include "transport/NXVio.h"

namespace ombrix {

class TMySQLAPIDirect : public TMySQLAPI {
public:
  TMySQLAPIDirect();
  TMySQLAPIDirect* AsDirect() override { return this; }
  void SetTimeout(MYSQL conn, int32_t seconds) override;

  uint32_t mysql_num_fields(MYSQL_RES res) override;
  uint32_t mysql_field_count(MYSQL conn) override;
  int64_t mysql_affected_rows(MYSQL conn) override;
  int64_t mysql_insert_id(MYSQL conn) override;
  uint32_t mysql_warning_count(MYSQL conn) override;
  uint32_t mysql_errno(MYSQL conn) override;
  AnsiString mysql_error(MYSQL conn) override;
  AnsiString mysql_sqlstate(MYSQL conn) override;
  bool mysql_isservererror(MYSQL conn) override;
  AnsiString mysql_info(MYSQL conn) override;
  uint32_t mysql_thread_id(MYSQL conn) override;
  AnsiString mysql_character_set_name(MYSQL conn) override;
  MYSQL mysql_init(MYSQL conn) override;
  int32_t mysql_ssl_set(MYSQL conn, const AnsiString& key, const AnsiString& cert,
                        const AnsiString& ca, const AnsiString& capath,
                        const AnsiString& cipher) override;
  MYSQL mysql_real_connect(MYSQL conn, const AnsiString& host, const AnsiString& user,
                           const AnsiString& passwd, const AnsiString& db, uint32_t port,
                           const AnsiString& unix_socket, uint32_t clientflag) override;
  void mysql_close(MYSQL conn) override;
  int32_t mysql_select_db(MYSQL conn, const AnsiString& db) override;
  int32_t mysql_real_query(MYSQL conn, const uint8_t* q, uint32_t length) override;
  int32_t mysql_kill(MYSQL conn, uint32_t pid) override;
  int32_t mysql_ping(MYSQL conn) override;
  // COM_RESET_CONNECTION (servers that have it: MariaDB 10.2.4, MySQL 5.7.3 on).
  int32_t mysql_reset_connection(MYSQL conn);
  AnsiString mysql_get_server_info(MYSQL conn) override;
  AnsiString mysql_get_client_info() override;
  AnsiString mysql_get_host_info(MYSQL conn) override;
  MYSQL_RES mysql_use_result(MYSQL conn) override;
  int32_t mysql_options(MYSQL conn, TMySqlOption option, const int32_t& value) override;
  int32_t mysql_options(MYSQL conn, TMySqlOption option, const AnsiString& value) override;
  void mysql_free_result(MYSQL_RES res) override;
  MYSQL_ROW mysql_fetch_row(MYSQL_RES res) override;
  void* mysql_fetch_lengths(MYSQL_RES res) override;
  int32_t mysql_server_init(int32_t argc, char** argv, char** groups) override;
  void mysql_server_end() override;
  MYSQL_STMT mysql_stmt_init(MYSQL conn) override;
  int32_t mysql_stmt_prepare(MYSQL_STMT stmt, const uint8_t* query, uint32_t length) override;
  uint32_t mysql_stmt_param_count(MYSQL_STMT stmt) override;
  uint32_t mysql_stmt_field_count(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_close(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_free_result(MYSQL_STMT stmt) override;
  uint32_t mysql_stmt_errno(MYSQL_STMT stmt) override;
  AnsiString mysql_stmt_error(MYSQL_STMT stmt) override;
  AnsiString mysql_stmt_sqlstate(MYSQL_STMT stmt) override;
  bool mysql_stmt_isservererror(MYSQL_STMT stmt) override;
  int32_t mysql_stmt_fetch(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_send_long_data(MYSQL_STMT stmt, uint32_t param_number, const uint8_t* data,
                                    unsigned long length) override;
  MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt) override;
  MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt) override;
  int64_t mysql_stmt_affected_rows(MYSQL_STMT stmt) override;
  uint8_t mysql_more_results(MYSQL conn) override;
  int32_t mysql_next_result(MYSQL conn) override;
  void CheckMySQLLib() override;
  MYSQL_ROW _mysql_read_row(MYSQL_RES res, int32_t index) override;
  int32_t _mysql_fetch_options(MYSQL_RES res, TMySqlFetchOption option, int32_t value) override;
  TMYSQL_FIELD_VIEW _mysql_fetch_field_view(MYSQL_RES res, uint32_t fieldnr, bool unicode) override;
  uint64_t _mysql_field_list_serial(MYSQL_RES res) override;
  void _mysql_fetch_lengths(MYSQL_RES res, TLenArr& lens) override;
  bool _mysql_fetch_value_is_null(MYSQL_ROW row, int32_t column) override;
  const uint8_t* _mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, int32_t column) override;
  void _mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, TBytes& dest, int32_t offset,
                                  int32_t length) override;
  void _mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, void* dest, int32_t length) override;
  void _mysql_fetch_value_to_str(MYSQL_ROW row, int32_t column, void* dest, int32_t length) override;
  const uint8_t* _mysql_fetch_value_arr(MYSQL_ROW row, int32_t column, int32_t& offset,
                                        int32_t length) override;
  AnsiString _mysql_fetch_value_str(MYSQL_ROW row, int32_t column) override;
  int32_t _mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row) override;
  int32_t _mysql_stmt_execute(MYSQL_STMT stmt, const TMySqlParamSource* command, bool utf8) override;
  // Long data sent ahead of an execution: whether the statement's session
  // takes a command now (no result is being read), and dropping the long
  // data the server holds for the statement (0, or the error's code).
  bool _mysql_stmt_session_ready(MYSQL_STMT stmt);
  // The next prepare of the statement sends its execution behind it (one
  // round trip on a MariaDB server); the execution then reads its answer.
  void _mysql_stmt_execute_behind_prepare(MYSQL_STMT stmt);
  uint8_t _mysql_stmt_reset_long_data(MYSQL_STMT stmt);
  uint8_t _mysql_stmt_bind_param(MYSQL_STMT stmt, TMYSQL_BINDS& binds) override;
  uint8_t _mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS& binds) override;
  int32_t _mysql_stmt_fetch_column(MYSQL_STMT stmt, TMYSQL_BINDS& binds, uint32_t column,
                                   unsigned long offset) override;
  void _mysql_stmt_fetch_lengths(MYSQL_ROW row, TLenArr& lens) override;
  const uint8_t* _mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, int32_t column) override;
  const uint8_t* _mysql_fetch_value_in_row(MYSQL_ROW row, int32_t column, int32_t length) override;
  int32_t _mysql_fetch_row_values(MYSQL_RES res, MYSQL_ROW row, TLenArr& lens, std::vector<const uint8_t*>& values,
                                  std::vector<uint8_t>& nulls) override;
  bool UsesCallerBinds() const override { return false; }

  // Frees the session for another statement while a result is still being
  // read on it: the rest of the exchange is read into memory and a new
  // handle answers for it (the result being read, and the later results of
  // its exchange through mysql_next_result, read from there). The caller
  // closes that handle with mysql_close. Nil with the error in conn when the
  // connection failed meanwhile (it is then lost).
  MYSQL _mysql_store_rest(MYSQL conn);
  // The statement's result no longer reads from conn (a handle of
  // _mysql_store_rest about to be closed).
  void _mysql_stmt_detach(MYSQL_STMT stmt, MYSQL conn);
  // The rows of the result being read are all copied and none is held:
  // the session's row buffers give back what long rows made them grow to
  // (TMySqlNet::ReleaseLongRowStorage).
  void _mysql_release_row_storage(MYSQL conn);

  // What the C API has no option for (before mysql_real_connect).
  void SetIOHandler(MYSQL conn, TNXIOHandler* handler);
  void SetOptions(MYSQL conn, THttpOptions* http, TProxyOptions* proxy, TSSLOptions* ssl,
                  TSSHOptions* ssh);
  void SetIPVersion(MYSQL conn, TIPVersion version);
  // Bounds the session's reads and writes by a point on the monotonic clock
  // (0: none); a read that meets it fails with client error 2013.
  void SetDeadline(MYSQL conn, int64_t monotonicMs);
  // Bounds the next connect by a point on the monotonic clock (0: only the
  // connect time-out).
  void SetConnectDeadline(MYSQL conn, int64_t monotonicMs);
  // Bounds each wait for the server's bytes while rows are read (0: none).
  void SetReadIdleLimit(MYSQL conn, int32_t milliseconds);
  // While a statement executes: its waits for the server go in short slices
  // (plain TCP only), so that a cut-off set later ends a wait begun before.
  void WatchExecution(MYSQL conn, bool on);
  // After a cancel: a wait for the rest of the answer ends by this point on
  // the monotonic clock (0: no cut-off) with client error 2013. May be set
  // from another thread while the session's owner reads.
  void SetCutOff(MYSQL conn, int64_t monotonicMs);
  // The next result read (mysql_next_result) is the first of count answers
  // that are known to come: its wait may take several of them at once.
  void ExpectAnswers(MYSQL conn, int32_t count);
  // The further answers that are plain OK packets already received, up to
  // max, taken at once (TMySqlSession::TakeHeldOks): each one's affected
  // rows in affected; answers how many. Each stands for a mysql_next_result
  // that answered 0 and left no result to use.
  int32_t TakeHeldOks(MYSQL conn, uint64_t* affected, int32_t max);
  // The next query names no file for LOAD DATA LOCAL: its text is not
  // scanned for names (TMySqlSession::NextQueryNamesNoFile).
  void QueryNamesNoFile(MYSQL conn);
  // The next query is a text of statements that answer count times: the
  // wait for its first answer may take several (ExpectAnswers).
  void QueryExpectsAnswers(MYSQL conn, int32_t count);
  // Drops the session's transport without a word to the server (a lost
  // connection); the handle stays valid until mysql_close, and every later
  // exchange on it fails with client error 2013.
  void Abandon(MYSQL conn);
  // A message of the server was refused while it was received (client error
  // 2020): the session's stream is out of step and the session unusable.
  bool OutOfStep(MYSQL conn);
  void SetOnDialogAuthPlugin(MYSQL conn, TMyDialogAuthPluginEvent event);
  void SetIsUtf8(MYSQL conn, bool value);

private:
  // The process-wide object is shared by every connection and thread: its
  // client fields are written once, before any connection reads them.
  std::once_flag FLibChecked;
};

// The process-wide instance.
TMySQLAPIDirect& MyAPIDirect();

}  // namespace ombrix
