// The client API facade through which the MySQL provider reaches a server:
// opaque connection, result, row and statement handles, operations named as
// in the MySQL C client API that return C-style status codes and leave an
// error number and text behind, and the underscore operations that hand out
// single column values of a fetched row without copying whole rows.
//
// TMySQLAPI is abstract; MyAPIDirect (MySqlApiDirect) implements it over the
// built-in protocol, MyAPIClient (MySqlApiClient) over a MySQL client library
// loaded at run time and MyAPIEmbedded (MySqlApiEmbedded) over an
// embedded-server library. The base implementations below treat a row handle
// of a client-library facade as the C API's array of column-value pointers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mysql/client/MyCall.h"
#include "runtime/Variant.h"

namespace ombrix {

class TMySqlParamSource;
class TMySQLAPIDirect;

using MYSQL = void*;
using MYSQL_RES = void*;
using MYSQL_ROW = void*;
using MYSQL_STMT = void*;

enum class TClientStructVer : uint8_t { cvDirect, cv3, cv4, cv410, cv411 };

enum class TMySqlFetchOption : uint8_t { foKeepRowCount };

constexpr int32_t MYSQL_NO_DATA = 100;

struct TMYSQL_FIELD {
  AnsiString Name;
  AnsiString OrgName;
  AnsiString Table;
  AnsiString OrgTable;
  // The database of OrgTable (empty when the column names no table).
  AnsiString Db;
  uint32_t Flags = 0;
  TMySqlFieldType FieldType = 0;
  uint32_t Length = 0;
  int32_t CharsetNr = 0;
  uint32_t Decimals = 0;
};

// The same description as views into the result's own storage, valid while
// the result is (no copies: for comparing with a kept description).
struct TMYSQL_FIELD_VIEW {
  std::string_view Name;
  std::string_view OrgName;
  std::string_view Table;
  std::string_view OrgTable;
  std::string_view Db;
  uint32_t Flags = 0;
  TMySqlFieldType FieldType = 0;
  uint32_t Length = 0;
  int32_t CharsetNr = 0;
  uint32_t Decimals = 0;
};

using TLenArr = std::vector<int32_t>;

// The C API's bind record (4.1 layout); only client-library facades pass
// them to a library.
struct MYSQL_BIND {
  unsigned long* length = nullptr;
  uint8_t* is_null = nullptr;
  void* buffer = nullptr;
  int32_t buffer_type = 0;
  unsigned long buffer_length = 0;
  uint8_t* inter_buffer = nullptr;
  unsigned long offset = 0;
  unsigned long internal_length = 0;
  uint32_t param_number = 0;
  uint32_t pack_length = 0;
  uint8_t is_unsigned = 0;
  uint8_t long_data_used = 0;
  uint8_t internal_is_null = 0;
};
using TMYSQL_BINDS = std::vector<MYSQL_BIND>;

// MYSQL_TIME as a client library reads and writes it through a temporal
// bind: its fraction is an unsigned long, so the record is 40 bytes on LP64
// (the protocol's own MYSQL_TIME of MyCall.h keeps 32 bits).
struct MYSQL_CLIENT_TIME {
  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  unsigned long second_part = 0;  // microseconds
  uint8_t neg = 0;
  int32_t time_type = 0;  // -1 none, 0 date, 1 date and time, 2 time
};
static_assert(sizeof(unsigned long) != 8 || sizeof(MYSQL_CLIENT_TIME) == 40,
              "the client library's MYSQL_TIME is 40 bytes on LP64");
MYSQL_TIME ClientTimeToMySQLTime(const MYSQL_CLIENT_TIME& t);
MYSQL_CLIENT_TIME MySQLTimeToClientTime(const MYSQL_TIME& t);

class TMySQLAPI {
public:
  TMySQLAPI() = default;
  virtual ~TMySQLAPI() = default;
  TMySQLAPI(const TMySQLAPI&) = delete;
  TMySQLAPI& operator=(const TMySQLAPI&) = delete;

  virtual uint32_t mysql_num_fields(MYSQL_RES res);
  virtual void* mysql_fetch_field_direct(MYSQL_RES res, uint32_t fieldnr);
  virtual uint32_t mysql_field_count(MYSQL conn);
  virtual int64_t mysql_affected_rows(MYSQL conn);
  virtual int64_t mysql_insert_id(MYSQL conn);
  virtual uint32_t mysql_warning_count(MYSQL conn);
  virtual uint32_t mysql_errno(MYSQL conn);
  virtual AnsiString mysql_error(MYSQL conn);
  // The SQLSTATE the server gave with the last error; empty when none.
  virtual AnsiString mysql_sqlstate(MYSQL conn);
  virtual bool mysql_isservererror(MYSQL conn);
  virtual AnsiString mysql_info(MYSQL conn);
  virtual uint32_t mysql_thread_id(MYSQL conn);
  virtual AnsiString mysql_character_set_name(MYSQL conn);
  virtual MYSQL mysql_init(MYSQL conn);
  virtual int32_t mysql_ssl_set(MYSQL conn, const AnsiString& key, const AnsiString& cert,
                                const AnsiString& ca, const AnsiString& capath,
                                const AnsiString& cipher);
  virtual MYSQL mysql_real_connect(MYSQL conn, const AnsiString& host, const AnsiString& user,
                                   const AnsiString& passwd, const AnsiString& db, uint32_t port,
                                   const AnsiString& unix_socket, uint32_t clientflag);
  virtual void mysql_close(MYSQL conn);
  virtual int32_t mysql_select_db(MYSQL conn, const AnsiString& db);
  virtual int32_t mysql_real_query(MYSQL conn, const uint8_t* q, uint32_t length);
  virtual int32_t mysql_kill(MYSQL conn, uint32_t pid);
  virtual int32_t mysql_ping(MYSQL conn);
  virtual AnsiString mysql_get_server_info(MYSQL conn);
  virtual AnsiString mysql_get_client_info();
  virtual AnsiString mysql_get_host_info(MYSQL conn);
  virtual MYSQL_RES mysql_use_result(MYSQL conn);
  virtual int32_t mysql_options(MYSQL conn, TMySqlOption option, const int32_t& value);
  virtual int32_t mysql_options(MYSQL conn, TMySqlOption option, const AnsiString& value);
  virtual void mysql_free_result(MYSQL_RES res);
  virtual MYSQL_ROW mysql_fetch_row(MYSQL_RES res);
  virtual void* mysql_fetch_lengths(MYSQL_RES res);
  virtual int32_t mysql_server_init(int32_t argc, char** argv, char** groups);
  virtual void mysql_server_end();
  virtual MYSQL_STMT mysql_stmt_init(MYSQL conn);
  virtual int32_t mysql_stmt_prepare(MYSQL_STMT stmt, const uint8_t* query, uint32_t length);
  virtual int32_t mysql_stmt_execute(MYSQL_STMT stmt);
  virtual uint32_t mysql_stmt_param_count(MYSQL_STMT stmt);
  virtual uint8_t mysql_stmt_bind_param(MYSQL_STMT stmt, MYSQL_BIND* bnd);
  virtual uint8_t mysql_stmt_bind_result(MYSQL_STMT stmt, MYSQL_BIND* bnd);
  virtual uint32_t mysql_stmt_field_count(MYSQL_STMT stmt);
  virtual uint8_t mysql_stmt_close(MYSQL_STMT stmt);
  virtual uint8_t mysql_stmt_free_result(MYSQL_STMT stmt);
  virtual uint32_t mysql_stmt_errno(MYSQL_STMT stmt);
  virtual AnsiString mysql_stmt_error(MYSQL_STMT stmt);
  virtual AnsiString mysql_stmt_sqlstate(MYSQL_STMT stmt);
  virtual bool mysql_stmt_isservererror(MYSQL_STMT stmt);
  virtual int32_t mysql_stmt_fetch(MYSQL_STMT stmt);
  virtual int32_t mysql_stmt_fetch_column(MYSQL_STMT stmt, MYSQL_BIND* bind, uint32_t column,
                                          unsigned long offset);
  virtual uint8_t mysql_stmt_send_long_data(MYSQL_STMT stmt, uint32_t param_number,
                                            const uint8_t* data, unsigned long length);
  virtual MYSQL_RES mysql_stmt_result_metadata(MYSQL_STMT stmt);
  virtual MYSQL_RES mysql_stmt_param_metadata(MYSQL_STMT stmt);
  virtual int64_t mysql_stmt_affected_rows(MYSQL_STMT stmt);
  virtual uint8_t mysql_more_results(MYSQL conn);
  virtual int32_t mysql_next_result(MYSQL conn);
  virtual bool LoadedMySQLLib();
  virtual void LoadMySQLLib();
  virtual void FreeMySQLLib();
  virtual void CheckMySQLLib();
  virtual MYSQL_ROW _mysql_read_row(MYSQL_RES res, int32_t index);
  virtual int32_t _mysql_fetch_options(MYSQL_RES res, TMySqlFetchOption option, int32_t value);
  // A copy of the view.
  TMYSQL_FIELD _mysql_fetch_field_direct(MYSQL_RES res, uint32_t fieldnr, bool unicode);
  virtual TMYSQL_FIELD_VIEW _mysql_fetch_field_view(MYSQL_RES res, uint32_t fieldnr, bool unicode);
  // Names the result's column descriptions: two results with the same
  // number (not 0) read the same descriptions through _mysql_fetch_field_view
  // with the same arguments. 0: not known (compare the descriptions).
  virtual uint64_t _mysql_field_list_serial(MYSQL_RES res);
  virtual void _mysql_fetch_lengths(MYSQL_RES res, TLenArr& lens);
  virtual bool _mysql_fetch_value_is_null(MYSQL_ROW row, int32_t column);
  virtual const uint8_t* _mysql_fetch_value_ptr(MYSQL_RES res, MYSQL_ROW row, int32_t column);
  virtual void _mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, TBytes& dest,
                                          int32_t offset, int32_t length);
  virtual void _mysql_fetch_value_to_buff(MYSQL_ROW row, int32_t column, void* dest, int32_t length);
  virtual void _mysql_fetch_value_to_str(MYSQL_ROW row, int32_t column, void* dest, int32_t length);
  virtual const uint8_t* _mysql_fetch_value_arr(MYSQL_ROW row, int32_t column, int32_t& offset,
                                                int32_t length);
  virtual AnsiString _mysql_fetch_value_str(MYSQL_ROW row, int32_t column);
  virtual int32_t _mysql_stmt_fetch(MYSQL_STMT stmt, MYSQL_ROW& row);
  virtual int32_t _mysql_stmt_execute(MYSQL_STMT stmt, const TMySqlParamSource* command, bool utf8);
  virtual uint8_t _mysql_stmt_bind_param(MYSQL_STMT stmt, TMYSQL_BINDS& binds);
  virtual uint8_t _mysql_stmt_bind_result(MYSQL_STMT stmt, TMYSQL_BINDS& binds);
  virtual int32_t _mysql_stmt_fetch_column(MYSQL_STMT stmt, TMYSQL_BINDS& binds, uint32_t column,
                                           unsigned long offset);
  virtual void _mysql_stmt_fetch_lengths(MYSQL_ROW row, TLenArr& lens);
  virtual const uint8_t* _mysql_stmt_fetch_value_ptr(MYSQL_STMT stmt, int32_t column);

  // The address of a value of the current row whose length the caller read
  // from the length operations; nil for NULL. Fails an internal check when
  // those bytes do not lie inside the row the facade holds.
  virtual const uint8_t* _mysql_fetch_value_in_row(MYSQL_ROW row, int32_t column, int32_t length);
  // The current row's values at once, each as _mysql_fetch_value_is_null
  // and _mysql_fetch_value_in_row give it with the length from lens: nulls
  // 1 for NULL (its address nil), else 0. With res (a text result), lens
  // are first read as _mysql_fetch_lengths reads them. Returns the row's
  // column count; the arrays are at least that long.
  virtual int32_t _mysql_fetch_row_values(MYSQL_RES res, MYSQL_ROW row, TLenArr& lens,
                                          std::vector<const uint8_t*>& values, std::vector<uint8_t>& nulls);
  // Whether a prepared statement's rows come into caller-allocated binds
  // (a client library) rather than being decoded in place from the received
  // row (the built-in protocol).
  virtual bool UsesCallerBinds() const { return true; }

  // Read and write time-outs of a connection; 0 means 365 days.
  virtual void SetTimeout(MYSQL conn, int32_t seconds);
  // The built-in client's interface, or nullptr for another one.
  virtual TMySQLAPIDirect* AsDirect() { return nullptr; }

  AnsiString ClientVer;
  TClientStructVer ClientStructVer = TClientStructVer::cvDirect;
};

// The protocol type with which a value of a core data type is sent as a
// statement parameter; an unknown code fails an internal check.
TMySqlFieldType ConvertInternalTypeMySQLFormat(uint16_t DataType);
// The text of a decimal parameter value, always with "." as the separator.
AnsiString BcdParamDescToStr(const Variant& Value, uint16_t DataType);

[[noreturn]] void RaiseAbstractError();

// The file name that replaces the default library of both library-based
// facades when not empty (nothing in the driver sets it).
AnsiString& MySQLClientLibrary();

}  // namespace ombrix
