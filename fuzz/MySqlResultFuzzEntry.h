// Fuzz entry for the answers to queries and prepared statements: result-set
// headers, OK packets, LOAD DATA LOCAL requests, column definitions, text
// and binary rows, multiple results, read through the direct API facade as
// the provider reads them. Shared by the libFuzzer target
// (fuzz/mysql_result_fuzz.cpp) and the replay unit test.
#pragma once

#include <stdexcept>

#include "MySqlFuzzEntry.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/CLRClasses.h"

namespace ombrix::fuzz {

// A broken invariant: escapes the entry point, so the fuzzer reports it.
[[noreturn]] inline void FuzzFail(const char* what) { throw std::logic_error(what); }

// Reads every row of the current result and touches every value.
inline void DrainRows(TMySQLAPIDirect& api, MYSQL conn, int* Rows) {
  MYSQL_RES res = api.mysql_use_result(conn);
  if (res == nullptr) return;
  // The result is the caller's to free, also when a row accessor throws.
  struct TFreer {
    TMySQLAPIDirect& Api;
    MYSQL_RES Res;
    ~TFreer() {
      try {
        Api.mysql_free_result(Res);
      } catch (...) {
      }
    }
  } freer{api, res};
  const uint32_t n = api.mysql_num_fields(res);
  for (uint32_t c = 0; c < n; ++c) (void)api._mysql_fetch_field_direct(res, c, true);
  TLenArr lens(n);
  for (int i = 0; i < 256; ++i) {
    MYSQL_ROW row = api.mysql_fetch_row(res);
    if (row == nullptr) break;
    if (Rows) ++*Rows;
    api._mysql_fetch_lengths(res, lens);
    for (uint32_t c = 0; c < n; ++c) {
      if (api._mysql_fetch_value_is_null(row, static_cast<int32_t>(c))) continue;
      AnsiString v = api._mysql_fetch_value_str(row, static_cast<int32_t>(c));
      if (static_cast<int32_t>(v.size()) != lens[c]) FuzzFail("value length differs");
    }
  }
}

// A session whose server answers with the given bytes.
inline void ScriptedSession(TMySqlSession& session, const uint8_t* data, size_t size) {
  session.Net().SetMaxPacketSize(1 << 20);
  auto vio = std::make_unique<TScriptVio>(TBytes(data, data + size), 5);
  vio->Connect();
  session.Net().SetVio(std::move(vio));
  session.ServerCapabilities = session.ClientFlags =
      CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS | CLIENT_MULTI_RESULTS;
  // No statement of the fuzz entries names a file, so every LOAD DATA LOCAL
  // request is refused without opening anything.
  session.LocalInfileAllowed = true;
}

// One scripted server answer stream; the first byte picks the text query
// or the prepared statement path. Rows, when given, counts the rows read.
inline void FuzzQueryAnswer(const uint8_t* data, size_t size, int* Rows = nullptr) {
  if (size == 0) return;
  TMySQLAPIDirect& api = MyAPIDirect();
  TMySqlSession session;
  ScriptedSession(session, data + 1, size - 1);
  try {
    if ((data[0] & 1) == 0) {
      if (api.mysql_real_query(&session, reinterpret_cast<const uint8_t*>("SELECT 1"), 8) != 0) return;
      for (int r = 0; r < 8; ++r) {
        DrainRows(api, &session, Rows);
        if (api.mysql_next_result(&session) != 0) break;
      }
    } else {
      MYSQL_STMT st = api.mysql_stmt_init(&session);
      struct TCloser {
        TMySQLAPIDirect& Api;
        MYSQL_STMT St;
        ~TCloser() { Api.mysql_stmt_close(St); }
      } closer{api, st};
      if (api.mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>("SELECT ?"), 8) != 0) return;
      if (api._mysql_stmt_execute(st, nullptr, true) != 0) return;
      TMYSQL_BINDS none;
      if (api._mysql_stmt_bind_result(st, none) != 0) return;
      TMySqlResultSet* rs = static_cast<TMySqlResultSet*>(api.mysql_stmt_result_metadata(st));
      const uint32_t n = rs ? static_cast<uint32_t>(rs->GetFieldCount()) : 0;
      TLenArr lens(n);
      MYSQL_ROW row = nullptr;
      for (int i = 0; i < 256 && api._mysql_stmt_fetch(st, row) == 0; ++i) {
        if (Rows) ++*Rows;
        api._mysql_stmt_fetch_lengths(row, lens);
        for (uint32_t c = 0; c < n; ++c) {
          const TMySqlBinds* b = static_cast<const TMySqlBinds*>(row);
          if ((*b)[static_cast<int32_t>(c)].IsNull) continue;
          const uint8_t* p = api._mysql_stmt_fetch_value_ptr(st, static_cast<int32_t>(c));
          if (p == nullptr || p < b->Row || p + lens[c] > b->Row + b->RowLength)
            FuzzFail("value outside its row");
        }
      }
    }
  } catch (const ArgumentException&) {
    // a 0xFF length byte
  } catch (const EMySqlException&) {
  }
}

}  // namespace ombrix::fuzz
