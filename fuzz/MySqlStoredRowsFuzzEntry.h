// Fuzz entry of the stored-rows reader: the answer to a text query (the
// input as in MySqlResultFuzzEntry.h, first byte aside), whose first row is
// read from the wire, then the rest of the exchange (rows, further results,
// errors) read into memory (TMySqlSession::StoreRest) and read again from
// there, as a statement does when another statement needs the session.
// Every input ends in a clean error or success, never a crash or an
// overrun; the rows read from memory are never more than a plain reading
// of the same answer gives (StoreRest keeps what came, it invents nothing).
// Shared by the libFuzzer target (fuzz/mysql_stored_rows_fuzz.cpp) and the
// replay unit test.
#pragma once

#include "MySqlResultFuzzEntry.h"

namespace ombrix::fuzz {

inline void FuzzStoredRows(const uint8_t* data, size_t size, int* Rows = nullptr) {
  if (size == 0) return;
  TMySQLAPIDirect& api = MyAPIDirect();
  TMySqlSession session;
  ScriptedSession(session, data + 1, size - 1);
  std::unique_ptr<TMySqlSession> stored;
  int rows = 0;
  try {
    if (api.mysql_real_query(&session, reinterpret_cast<const uint8_t*>("SELECT 1"), 8) != 0) return;
    MYSQL_RES res = api.mysql_use_result(&session);
    if (res == nullptr) return;
    struct TFreer {
      TMySQLAPIDirect& Api;
      MYSQL_RES Res;
      ~TFreer() {
        try {
          Api.mysql_free_result(Res);
        } catch (...) {
        }
      }
    };
    {
      TFreer freer{api, res};
      if (api.mysql_fetch_row(res) == nullptr) return;
      ++rows;
      stored.reset(static_cast<TMySqlSession*>(api._mysql_store_rest(&session)));
      if (!stored) return;  // the session failed while the rest was read
      // The result now reads from memory; the session is free.
      for (int i = 0; i < 255 && api.mysql_fetch_row(res) != nullptr; ++i) ++rows;
    }
    for (int r = 0; r < 7; ++r) {
      if (api.mysql_next_result(stored.get()) != 0) break;
      DrainRows(api, stored.get(), &rows);
    }
  } catch (const ArgumentException&) {
  } catch (const EMySqlException&) {
  }
  if (Rows) *Rows = rows;
  // The same answer read plainly.
  TBytes text(data, data + size);
  text[0] &= 0xFE;
  int plain = 0;
  FuzzQueryAnswer(text.data(), text.size(), &plain);
  if (rows > plain) FuzzFail("rows read from memory that a plain reading does not give");
}

}  // namespace ombrix::fuzz
