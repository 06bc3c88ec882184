// The client API facade over a MySQL C client library loaded at run time
// ("libmariadb.so.3", MariaDB Connector/C, unless MySQLClientLibrary names
// another file) and bound function by function. Handles are the library's
// own MYSQL, MYSQL_RES, MYSQL_ROW and MYSQL_STMT pointers; the row and bind
// operations are the base ones over the library's row arrays.
//
// Bind records reach the library in its own layout: the provider's records
// are converted for each call (nothing is kept in the shared instance), and
// temporal values travel as the library's 40-byte MYSQL_TIME.
#pragma once

#include <map>
#include <mutex>

#include "mysql/client/MySqlApi.h"

namespace ombrix {

class TMySQLAPIClient : public TMySQLAPI {
public:
  TMySQLAPIClient();
  ~TMySQLAPIClient() override;

  uint32_t mysql_num_fields(MYSQL_RES res) override;
  void* mysql_fetch_field_direct(MYSQL_RES res, uint32_t fieldnr) override;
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
  int32_t mysql_stmt_execute(MYSQL_STMT stmt) override;
  uint32_t mysql_stmt_param_count(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_bind_param(MYSQL_STMT stmt, MYSQL_BIND* bnd) override;
  uint8_t mysql_stmt_bind_result(MYSQL_STMT stmt, MYSQL_BIND* bnd) override;
  uint32_t mysql_stmt_field_count(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_close(MYSQL_STMT stmt) override;
  uint8_t mysql_stmt_free_result(MYSQL_STMT stmt) override;
  uint32_t mysql_stmt_errno(MYSQL_STMT stmt) override;
  AnsiString mysql_stmt_error(MYSQL_STMT stmt) override;
  AnsiString mysql_stmt_sqlstate(MYSQL_STMT stmt) override;
  bool mysql_stmt_isservererror(MYSQL_STMT stmt) override;
  int32_t mysql_stmt_fetch(MYSQL_STMT stmt) override;
  int32_t mysql_stmt_fetch_column(MYSQL_STMT stmt, MYSQL_BIND* bind, uint32_t column,
                                  unsigned long offset) override;
  uint8_t mysql_stmt_send_long_data(MYSQL_STMT stmt, uint32_t param_number, const uint8_t* data,
                                    unsigned long length) override;
  MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt) override;
  MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt) override;
  int64_t mysql_stmt_affected_rows(MYSQL_STMT stmt) override;
  uint8_t mysql_more_results(MYSQL conn) override;
  int32_t mysql_next_result(MYSQL conn) override;
  bool LoadedMySQLLib() override;
  void LoadMySQLLib() override;
  void FreeMySQLLib() override;
  void CheckMySQLLib() override;
  int32_t _mysql_stmt_execute(MYSQL_STMT stmt, const TMySqlParamSource* command, bool utf8) override;
  uint8_t _mysql_stmt_bind_param(MYSQL_STMT stmt, TMYSQL_BINDS& binds) override;
  uint8_t _mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS& binds) override;
  int32_t _mysql_stmt_fetch_column(MYSQL_STMT stmt, TMYSQL_BINDS& binds, uint32_t column,
                                   unsigned long offset) override;

  // The file name loaded: MySQLClientLibrary when set, else the default.
  virtual AnsiString GetLibraryName();
  // Fails a call of a function the library lacks (loading succeeded).
  [[noreturn]] virtual void NotLinked(const char* function);

  // Whether bind records go in the 5.0.3 layout (every library of 5.0.3 or
  // later, MariaDB Connector/C among them); known once loaded.
  bool Binds503() const { return FBinds503; }

  enum TFunction : int;

protected:
  // The default file name, and further names tried when the default (with
  // the version suffixes) does not load.
  virtual AnsiString DefaultLibraryName() const;
  virtual AnsiString FallbackLibraryName() const;
  // Loads and binds the library under the caller's lock; answers whether it
  // is loaded.
  bool LoadLibraryLocked();
  void FreeLibraryLocked();
  // Ends the library's own state, then unloads it.
  void EndAndFreeLocked();
  void* Function(TFunction index);

  std::recursive_mutex FLibLock;

private:
  void FreeMetadata(MYSQL_STMT stmt);

  void* FLib = nullptr;
  std::mutex FMetadataLock;
  std::map<MYSQL_STMT, MYSQL_RES> FMetadata;  // result descriptions by statement
  void* FFunctions[64] = {};
  bool FBinds503 = true;
};

// The process-wide instance.
TMySQLAPIClient& MyAPIClient();

}  // namespace ombrix
