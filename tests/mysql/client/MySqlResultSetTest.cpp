// The result-set reader, commands, LOAD DATA LOCAL, prepared statements and
// the direct API facade over a scripted in-memory server: row location with
// every length checked against the message, query answers, the command
// phase, the files LOAD DATA LOCAL may send, and the bytes of an execution.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "../../../fuzz/MySqlFuzzEntry.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

using fuzz::TScriptVio;

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { InitRuntime(); });
}

TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TBytes Lenenc(const std::string& s) {
  TBytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

// A server that answers with scripted packets, numbering them from Seq.
struct Script {
  TBytes Bytes;
  uint8_t Seq = 1;
  Script& Packet(const TBytes& payload) {
    Bytes.insert(Bytes.end(), {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8),
                               static_cast<uint8_t>(payload.size() >> 16), Seq++});
    Bytes.insert(Bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  Script& Restart(uint8_t seq = 1) {
    Seq = seq;
    return *this;
  }
  Script& Column(const std::string& name, uint8_t type, uint16_t flags = 0) {
    TBytes p = Cat({Lenenc("def"), Lenenc("db"), Lenenc("t"), Lenenc("t"), Lenenc(name), Lenenc(name),
                    {0x0C, 45, 0, 11, 0, 0, 0, type, static_cast<uint8_t>(flags),
                     static_cast<uint8_t>(flags >> 8), 0, 0, 0}});
    return Packet(p);
  }
  Script& Eof(uint16_t status = 0x0002, uint16_t warnings = 0) {
    return Packet({0xFE, static_cast<uint8_t>(warnings), static_cast<uint8_t>(warnings >> 8),
                   static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8)});
  }
  Script& Ok(uint8_t affected = 0, uint16_t status = 0x0002) {
    return Packet({0x00, affected, 0x00, static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8), 0, 0});
  }
};

// A session whose transport is the scripted server.
struct Fixture {
  TMySqlSession Session;
  TScriptVio* Vio;
  explicit Fixture(const Script& s) {
    InitOnce();
    auto v = std::make_unique<TScriptVio>(s.Bytes);
    v->Connect();
    Vio = v.get();
    Session.Net().SetVio(std::move(v));
    Session.ServerCapabilities = Session.ClientFlags =
        CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS;
  }
  // Payloads the client wrote, one per packet.
  std::vector<TBytes> Sent() const {
    std::vector<TBytes> out;
    const TBytes& o = Vio->Output;
    size_t pos = 0;
    while (pos + 4 <= o.size()) {
      size_t len = o[pos] | (o[pos + 1] << 8) | (o[pos + 2] << 16);
      out.emplace_back(o.begin() + pos + 4, o.begin() + pos + 4 + len);
      pos += 4 + len;
    }
    return out;
  }
  int32_t Query(const std::string& sql) {
    return MyAPIDirect().mysql_real_query(&Session, reinterpret_cast<const uint8_t*>(sql.data()),
                                          static_cast<uint32_t>(sql.size()));
  }
};

int32_t ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EMySqlException& e) {
    return e.ErrorCode();
  } catch (const ArgumentException&) {
    return -1;
  }
  return 0;
}

// ---- row location

TEST(MySqlResultSetRows, TextRowOffsetsAndNull) {
  TBytes row = {1, '1', 0xFB, 3, 'a', 'b', 'c'};
  TMySqlBinds b(3);
  TMySqlResultSet::ParseTextRow(row.data(), static_cast<int32_t>(row.size()), b, false);
  EXPECT_FALSE(b[0].IsNull);
  EXPECT_EQ(b[0].Offset, 1);
  EXPECT_EQ(b[0].Length, 1);
  EXPECT_TRUE(b[1].IsNull);
  EXPECT_EQ(b[1].Offset, 0);
  EXPECT_EQ(b[2].Offset, 4);
  EXPECT_EQ(b[2].Length, 3);
  EXPECT_EQ(b.Row, row.data());
}

TEST(MySqlResultSetRows, EveryTruncationAndOverrunOfATextRowIsRefused) {
  TBytes row = {1, '1', 0xFB, 0xFC, 3, 0, 'a', 'b', 'c'};
  for (size_t n = 0; n < row.size(); ++n) {
    TMySqlBinds b(3);
    EXPECT_EQ(ErrorCodeOf([&] { TMySqlResultSet::ParseTextRow(row.data(), static_cast<int32_t>(n), b, false); }),
              CR_MALFORMED_PACKET)
        << "prefix of " << n << " bytes";
  }
  struct Case {
    const char* Name;
    TBytes Row;
    int32_t Code;
  } cases[] = {
      {"trailing byte", {1, 'x', 0xFB, 0, 7}, CR_MALFORMED_PACKET},
      {"length past the end", {1, 'x', 0xFB, 200, 'a'}, CR_MALFORMED_PACKET},
      {"8-byte length beyond 32 bits", {1, 'x', 0xFB, 0xFE, 1, 0, 0, 0, 1, 0, 0, 0, 'a'}, CR_MALFORMED_PACKET},
      {"0xFF length byte", {1, 'x', 0xFB, 0xFF}, CR_MALFORMED_PACKET},
  };
  for (const Case& c : cases) {
    TMySqlBinds b(3);
    EXPECT_EQ(ErrorCodeOf([&] {
                TMySqlResultSet::ParseTextRow(c.Row.data(), static_cast<int32_t>(c.Row.size()), b, false);
              }),
              c.Code)
        << c.Name;
  }
  // The message says what was wrong, in one line.
  TBytes bad = {1, 'x', 0xFF};
  TMySqlBinds b(3);
  try {
    TMySqlResultSet::ParseTextRow(bad.data(), static_cast<int32_t>(bad.size()), b, false);
    ADD_FAILURE() << "a row with the length byte 0xFF was accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(std::string(e.what()), "Malformed packet: length byte 0xFF in a row");
  }
}

TMySqlFieldInfos Types(std::initializer_list<TMySqlFieldType> types) {
  TMySqlFieldInfos infos;
  for (TMySqlFieldType t : types) {
    TMySqlFieldInfo f;
    f.Type = t;
    infos.push_back(f);
  }
  return infos;
}

TEST(MySqlResultSetRows, BinaryRowBitmapAndFixedLengths) {
  // Two columns, the first NULL: bitmap 0x04, the values start at offset 2.
  TBytes row = {0x00, 0x04, 2, 'h', 'i'};
  TMySqlBinds b(2);
  TMySqlResultSet::ParseBinaryRow(row.data(), 5, Types({3, 253}), b);
  EXPECT_TRUE(b[0].IsNull);
  EXPECT_FALSE(b[1].IsNull);
  EXPECT_EQ(b[1].Offset, 3);
  EXPECT_EQ(b[1].Length, 2);

  // Seven columns: a two-byte bitmap; column 6 is bit 0 of the second byte.
  TBytes row7 = {0x00, 0x00, 0x01, 7, 1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 0, 0, 0, 0};
  TMySqlBinds b7(7);
  TMySqlResultSet::ParseBinaryRow(row7.data(), static_cast<int32_t>(row7.size()),
                                  Types({1, 2, 3, 8, 253, 4, 5}), b7);
  EXPECT_EQ(b7[0].Offset, 3);
  EXPECT_EQ(b7[1].Offset, 4);
  EXPECT_EQ(b7[2].Offset, 6);
  EXPECT_EQ(b7[3].Offset, 10);
  EXPECT_EQ(b7[4].Offset, 19);
  EXPECT_EQ(b7[5].Offset, 20);
  EXPECT_EQ(b7[5].Length, 4);
  EXPECT_TRUE(b7[6].IsNull);

  for (size_t n = 0; n < row7.size(); ++n) {
    TMySqlBinds t(7);
    EXPECT_EQ(ErrorCodeOf([&] {
                TMySqlResultSet::ParseBinaryRow(row7.data(), static_cast<int32_t>(n),
                                                Types({1, 2, 3, 8, 253, 4, 5}), t);
              }),
              CR_MALFORMED_PACKET)
        << "prefix of " << n << " bytes";
  }
  TBytes bad = {0x01, 0x00, 1};
  TMySqlBinds one(1);
  EXPECT_EQ(ErrorCodeOf([&] { TMySqlResultSet::ParseBinaryRow(bad.data(), 3, Types({1}), one); }),
            CR_MALFORMED_PACKET);
}

// ---- commands and query answers

TEST(MySqlCommands, OkPacketFields) {
  Script s;
  s.Packet(Cat({{0x00, 3, 0, 0x02, 0x00, 1, 0}, B("Rows matched: 3")}));
  Fixture f(s);
  ASSERT_EQ(f.Query("UPDATE t SET a = 1"), 0);
  EXPECT_EQ(f.Session.AffectedRows, 3u);
  EXPECT_EQ(f.Session.InsertId, 0u);
  EXPECT_EQ(f.Session.ServerStatus, 2u);
  EXPECT_EQ(f.Session.WarningCount, 1u);
  EXPECT_EQ(f.Session.Info, "Rows matched: 3");
  EXPECT_EQ(f.Session.FieldCount, 0u);
  EXPECT_EQ(MyAPIDirect().mysql_use_result(&f.Session), nullptr);
  EXPECT_EQ(MyAPIDirect().mysql_errno(&f.Session), 0u);
  ASSERT_EQ(f.Sent().size(), 1u);
  EXPECT_EQ(f.Sent()[0], Cat({{3}, B("UPDATE t SET a = 1")}));
}

// One entry of an OK packet's session state: its type and its body.
TBytes StateEntry(uint8_t type, const TBytes& body) {
  return Cat({{type, static_cast<uint8_t>(body.size())}, body});
}

TEST(MySqlCommands, SessionStateOfOkPacketsWithTracking) {
  // With session tracking the info text has its length before it, and the
  // state follows when the flags say so: system variables (one pair an
  // entry, or several in one), the current database; other kinds are passed.
  const TBytes state = Cat({StateEntry(0, Cat({Lenenc("SQL_SELECT_LIMIT"), Lenenc("5")})),
                            StateEntry(2, Lenenc("1")),
                            StateEntry(0, Cat({Lenenc("character_set_client"), Lenenc("latin1"),
                                               Lenenc("character_set_results"), Lenenc("latin1")})),
                            StateEntry(1, Lenenc("db2"))});
  Script s;
  s.Packet(Cat({{0x00, 3, 0, 0x02, 0x40, 0, 0}, Lenenc("Rows matched: 3"),
                {static_cast<uint8_t>(state.size())}, state}));
  // A row count of 300 (read field by field), the schema alone.
  s.Restart().Packet(Cat({{0x00, 0xFC, 0x2C, 0x01, 0, 0x02, 0x40, 0, 0, 0}, {6}, StateEntry(1, Lenenc("db3"))}));
  // No state: the text alone, then nothing at all.
  s.Restart().Packet(Cat({{0x00, 1, 0, 0x02, 0x00, 0, 0}, Lenenc("done")}));
  s.Restart().Packet({0x00, 0, 0, 0x02, 0x00, 0, 0});
  Fixture f(s);
  f.Session.ServerCapabilities |= CLIENT_SESSION_TRACK;
  f.Session.ClientFlags |= CLIENT_SESSION_TRACK;
  ASSERT_EQ(f.Query("SET sql_select_limit = 5"), 0);
  EXPECT_EQ(f.Session.AffectedRows, 3u);
  EXPECT_EQ(f.Session.Info, "Rows matched: 3");
  const TMySqlTrackedVariable* limit = f.Session.TrackedVariable("sql_select_limit");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->Value, "5");
  const TMySqlTrackedVariable* client = f.Session.TrackedVariable("character_set_client");
  const TMySqlTrackedVariable* results = f.Session.TrackedVariable("character_set_results");
  ASSERT_TRUE(client != nullptr && results != nullptr);
  EXPECT_EQ(results->Value, "latin1");
  EXPECT_GT(results->Serial, client->Serial);
  EXPECT_GT(client->Serial, limit->Serial);
  EXPECT_EQ(f.Session.Database, "db2");
  EXPECT_EQ(f.Session.DatabaseSerial, f.Session.TrackSerial);
  ASSERT_EQ(f.Query("USE db3"), 0);
  EXPECT_EQ(f.Session.AffectedRows, 300u);
  EXPECT_EQ(f.Session.Info, "");
  EXPECT_EQ(f.Session.Database, "db3");
  const uint64_t serial = f.Session.TrackSerial;
  ASSERT_EQ(f.Query("DO 1"), 0);
  EXPECT_EQ(f.Session.Info, "done");
  ASSERT_EQ(f.Query("DO 2"), 0);
  EXPECT_EQ(f.Session.Info, "");
  EXPECT_EQ(f.Session.TrackSerial, serial);

  // A length past the packet, the state's or an entry's, is refused.
  f.Session.ServerStatus = 0x4002;
  const TBytes bad[] = {{5, 'a', 'b'},
                        Cat({Lenenc(""), {9}, StateEntry(1, Lenenc("x"))}),
                        Cat({Lenenc(""), {4}, {1, 9, 1, 'x'}}),
                        Cat({Lenenc(""), {5}, {0, 3, 9, 'a', 'b'}})};
  for (const TBytes& b : bad)
    EXPECT_EQ(ErrorCodeOf([&] { f.Session.ReadOkTail(b.data(), b.size()); }), CR_MALFORMED_PACKET);
}

// A transport whose reads end at the given offsets of the script (and
// nowhere else): a packet can be cut anywhere between two reads.
class TCutVio : public TScriptVio {
public:
  TCutVio(TBytes input, std::vector<size_t> ends) : TScriptVio(std::move(input)), Ends(std::move(ends)) {}
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    size_t stop = Input.size();
    for (const size_t e : Ends)
      if (e > InPos && e < stop) stop = e;
    Chunk = static_cast<int32_t>(std::max<size_t>(stop - InPos, 1));
    return TScriptVio::ReadNoWait(Buffer, Offset, Count);
  }
  std::vector<size_t> Ends;
};

// The answers of a text of statements (a query, then its further results).
// More: the flags of an answer that announces another.
TBytes BatchAnswers(bool tracks, int ending) {
  constexpr uint8_t more = 0x0A;
  auto info = [&](const std::string& text) { return tracks ? Lenenc(text) : B(text); };
  Script s;
  s.Packet(Cat({{0x00, 1, 0, more, 0, 0, 0}, info("Rows matched: 1  Changed: 1  Warnings: 0")}));
  // Numbers of two, three and eight bytes, warnings, no info text at all.
  s.Packet(Cat({{0x00, 0xFC, 0x2C, 0x01, 0xFD, 0x70, 0x11, 0x01, more, 0, 2, 0}, info("Rows matched: 300")}));
  s.Packet({0x00, 0, 0, more, 0, 0, 0});
  s.Packet(Cat({{0x00, 0xFE, 3, 0, 0, 0, 1, 0, 0, 0, 0, more, 0, 0, 0}, info("big")}));
  for (uint8_t k = 0; k < 5; ++k) s.Packet(Cat({{0x00, k, 0, more, 0, 0, 0}, info("Rows matched: " + std::to_string(k))}));
  // One that reports a change of the session's state (the schema).
  s.Packet(Cat({{0x00, 4, 0, more, 0x40, 0, 0}, tracks ? Cat({Lenenc(""), {6}, StateEntry(1, Lenenc("db7"))}) : B("x")}));
  for (uint8_t k = 5; k < 9; ++k) s.Packet(Cat({{0x00, k, 7, more, 0, 1, 0}, info("w")}));
  if (ending == 0) {
    // The last one: its status and insert id stay.
    s.Packet(Cat({{0x00, 6, 42, 0x02, 0, 3, 0}, info("Rows matched: 6")}));
    s.Restart().Ok(7);
  } else if (ending == 1) {
    // A statement fails: the text ends with its error.
    s.Packet(Cat({{0xFF, 0x26, 0x04}, B("#23000Duplicate entry '1' for key 'PRIMARY'")}));
    s.Restart().Ok(7);
  } else {
    // An answer out of order.
    s.Restart(200).Ok(1, more);
  }
  return s.Bytes;
}

struct ReadOut {
  std::map<size_t, std::string> After;  // the session's figures after answer i
  std::vector<uint64_t> Rows;           // each answer's affected rows
  std::string End;
  int32_t Held = 0;  // answers taken from the bytes held
};

// Reads the answers of BatchAnswers as a batch does: those held taken up
// to atOnce at a time (0: none), the others by mysql_next_result.
ReadOut ReadBatchAnswers(bool tracks, int ending, const std::vector<size_t>& cuts, int32_t atOnce) {
  InitOnce();
  TMySqlSession session;
  auto v = std::make_unique<TCutVio>(BatchAnswers(tracks, ending), cuts);
  v->Connect();
  session.Net().SetVio(std::move(v));
  session.ServerCapabilities = session.ClientFlags = CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS |
                                                     (tracks ? CLIENT_SESSION_TRACK : 0);
  TMySQLAPIDirect& api = MyAPIDirect();
  auto figures = [&] {
    return std::to_string(session.AffectedRows) + " " + std::to_string(session.InsertId) + " " +
           std::to_string(session.ServerStatus) + " " + std::to_string(session.WarningCount) + " [" +
           std::string(session.Info) + "] " + std::to_string(session.FieldCount) + " " +
           std::string(session.Database) + " " + std::to_string(session.Net().GetSequence()) + " " +
           std::to_string(static_cast<int>(session.Status)) + " " + std::to_string(session.ErrorNumber);
  };
  ReadOut out;
  const std::string sql = "UPDATE t SET a = 1 WHERE b = 2";
  const int32_t first = api.mysql_real_query(&session, reinterpret_cast<const uint8_t*>(sql.data()),
                                             static_cast<uint32_t>(sql.size()));
  if (first != 0) {
    out.End = "query " + std::to_string(first);
    return out;
  }
  out.Rows.push_back(session.AffectedRows);
  out.After[0] = figures();
  for (int guard = 0; guard < 100; ++guard) {
    if (atOnce > 0) {
      uint64_t affected[8];
      const int32_t n = api.TakeHeldOks(&session, affected, atOnce);
      if (n > 0) {
        out.Held += n;
        out.Rows.insert(out.Rows.end(), affected, affected + n);
        out.After[out.Rows.size() - 1] = figures();
        continue;
      }
    }
    const int32_t rc = api.mysql_next_result(&session);
    if (rc != 0) {
      out.End = std::to_string(rc) + " " + std::string(api.mysql_error(&session)) + " " +
                std::string(api.mysql_sqlstate(&session)) + " / " + figures();
      break;
    }
    if (api.mysql_use_result(&session) != nullptr) {
      out.End = "a result set";
      break;
    }
    out.Rows.push_back(session.AffectedRows);
    out.After[out.Rows.size() - 1] = figures();
  }
  // The stream is still in step: the next query's answer follows.
  if (ending < 2) {
    const int32_t next = api.mysql_real_query(&session, reinterpret_cast<const uint8_t*>("DO 1"), 4);
    out.End += " / next " + std::to_string(next) + " " + std::to_string(session.AffectedRows);
  }
  return out;
}

TEST(MySqlCommands, HeldOkAnswersReadAsOneByOneWhereverTheReadsEnd) {
  for (const bool tracks : {false, true}) {
    for (int ending = 0; ending < 3; ++ending) {
      const ReadOut one = ReadBatchAnswers(tracks, ending, {}, 0);
      const size_t length = BatchAnswers(tracks, ending).size();
      ASSERT_EQ(one.Rows.size(), ending == 0 ? 15u : 14u);
      EXPECT_EQ(one.Rows[1], 300u);
      EXPECT_EQ(one.Rows[3], 0x100000003u);
      // Cut nowhere, once at every offset, and in pieces of every length.
      std::vector<std::vector<size_t>> cuts = {{}};
      for (size_t c = 1; c < length; ++c) cuts.push_back({c});
      for (size_t k = 1; k < 40; ++k) {
        std::vector<size_t> ends;
        for (size_t c = k; c < length; c += k) ends.push_back(c);
        cuts.push_back(ends);
      }
      for (const auto& cut : cuts) {
        for (const int32_t atOnce : {1, 3, 8}) {
          const ReadOut held = ReadBatchAnswers(tracks, ending, cut, atOnce);
          const std::string where = (tracks ? "tracked, ending " : "ending ") + std::to_string(ending) + ", " +
                                    std::to_string(atOnce) + " at once, reads ending at " +
                                    (cut.empty() ? std::string("-") : std::to_string(cut.front())) + "+" +
                                    std::to_string(cut.size());
          EXPECT_EQ(held.Rows, one.Rows) << where;
          EXPECT_EQ(held.End, one.End) << where;
          for (const auto& [i, after] : held.After) EXPECT_EQ(after, one.After.at(i)) << where << ", answer " << i;
          if (cut.empty()) {
            // All but the first, the one with the session's state and what
            // follows the last plain one.
            EXPECT_EQ(held.Held, ending == 0 ? 13 : 12) << where;
          }
        }
      }
    }
  }
}

TEST(MySqlCommands, ResultSetRowsAndCommandsOutOfSync) {
  Script s;
  s.Packet({2, 9}).Column("a", 3).Column("b", 253).Eof();
  s.Packet({1, '1', 0xFB}).Packet({1, '2', 2, 'x', 'y'}).Eof(0x0002, 4);
  s.Restart().Ok(1);  // the answer of the query after the free
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  ASSERT_EQ(f.Query("SELECT a, b FROM t"), 0);
  EXPECT_EQ(f.Session.Extra, 9u);
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msGetResult);
  MYSQL_RES r = api.mysql_use_result(&f.Session);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(api.mysql_use_result(&f.Session), nullptr) << "the first call took the columns";
  EXPECT_EQ(api.mysql_errno(&f.Session), 0u);
  TMYSQL_FIELD fd = api._mysql_fetch_field_direct(r, 1, true);
  EXPECT_EQ(fd.Name, "b");
  EXPECT_EQ(fd.FieldType, 253);
  EXPECT_EQ(fd.CharsetNr, 45);
  EXPECT_EQ(fd.Length, 11u) << "protocol 4.1 leaves the length";
  MYSQL_ROW row = api.mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(api._mysql_fetch_value_str(row, 0), "1");
  EXPECT_TRUE(api._mysql_fetch_value_is_null(row, 1));
  EXPECT_EQ(api._mysql_fetch_value_ptr(r, row, 1), nullptr);
  char buf[8];
  std::memset(buf, 'q', sizeof buf);
  api._mysql_fetch_value_to_str(row, 1, buf, 3);
  EXPECT_EQ(std::string(buf, 4), std::string("qqq\0", 4)) << "only the terminating zero";

  // Another query while the rows are pending: 2014, nothing sent.
  size_t before = f.Vio->Output.size();
  EXPECT_EQ(f.Query("SELECT 1"), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_EQ(f.Vio->Output.size(), before);
  EXPECT_EQ(api.mysql_next_result(&f.Session), CR_COMMANDS_OUT_OF_SYNC);
  std::string text = api.mysql_error(&f.Session);
  EXPECT_EQ(text.substr(text.size() - 16), "mysql.status = 2");
  api.mysql_free_result(r);  // drains the second row and the EOF
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msReady);
  EXPECT_EQ(f.Query("DO 1"), 0);
  EXPECT_EQ(f.Session.AffectedRows, 1u);
  EXPECT_EQ(api.mysql_next_result(&f.Session), -1);
  EXPECT_EQ(api.mysql_affected_rows(&f.Session), -1);
}

TEST(MySqlCommands, ColumnDefinitionCountMismatch) {
  Script s;
  s.Packet({3}).Column("a", 3).Column("b", 3).Eof();
  Fixture f(s);
  // An answer outside the protocol: 2027, on which the connection closes.
  EXPECT_EQ(f.Query("SELECT"), CR_MALFORMED_PACKET);
}

TEST(MySqlCommands, ServerErrorAndRowError) {
  Script s;
  s.Packet(Cat({{0xFF, 0x28, 0x04}, B("#42000You have an error")}));
  s.Restart().Packet({1}).Column("a", 3).Eof().Packet(Cat({{0xFF, 0x35, 0x05}, B("#70100killed")}));
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  EXPECT_EQ(f.Query("SELEKT"), 1064);
  EXPECT_TRUE(api.mysql_isservererror(&f.Session));
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msReady);
  ASSERT_EQ(f.Query("SELECT a"), 0);
  MYSQL_RES r = api.mysql_use_result(&f.Session);
  EXPECT_EQ(api.mysql_fetch_row(r), nullptr);
  EXPECT_EQ(api.mysql_errno(&f.Session), 1333u);
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msReady);
  api.mysql_free_result(r);
}

TEST(MySqlCommands, KillPingStatisticsAndOptions) {
  Script s;
  s.Ok().Restart().Ok().Restart().Packet(B("Uptime: 5"));
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  EXPECT_EQ(api.mysql_kill(&f.Session, 258), 0);
  EXPECT_EQ(api.mysql_ping(&f.Session), 0);
  EXPECT_EQ(f.Session.Statistics(), "Uptime: 5");
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], (TBytes{12, 2, 1, 0, 0}));
  EXPECT_EQ(sent[1], (TBytes{14}));
  EXPECT_EQ(sent[2], (TBytes{9}));
  int32_t v30 = 30, v10 = 10, one = 1;
  api.mysql_options(&f.Session, TMySqlOption::MYSQL_OPT_READ_TIMEOUT, v30);
  api.mysql_options(&f.Session, TMySqlOption::MYSQL_OPT_WRITE_TIMEOUT, v10);
  EXPECT_EQ(f.Session.CommandTimeout, 10);
  EXPECT_EQ(api.mysql_options(&f.Session, TMySqlOption::MYSQL_OPT_COMPRESS, one), 0);
  api.SetTimeout(&f.Session, 0);
  EXPECT_EQ(f.Session.CommandTimeout, 31536000);
  EXPECT_EQ(api.mysql_get_client_info(), "8.0.0 Direct");
}

// An error reply carries no status flags: what the session knew of its
// autocommit mode and open transaction stands no longer, until a reply that
// carries them (a ping's OK packet, the EOF after rows) tells it again.
TEST(MySqlCommands, StatusFlagsNotKnownAfterAnErrorReply) {
  Script s;
  s.Ok(0, 0x0002).Restart().Packet(Cat({{0xFF, 0x7D, 0x05}, B("#45000fails after writing")}));
  s.Restart().Ok(0, 0x0001);
  s.Restart().Packet(Cat({{0xFF, 0x7D, 0x05}, B("#45000fails after writing")}));
  s.Restart().Packet({1}).Column("a", 3).Eof().Packet({1, '1'}).Eof(0x0003);
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  ASSERT_EQ(f.Query("SET autocommit=1"), 0);
  EXPECT_TRUE(f.Session.StatusKnown());
  EXPECT_EQ(f.Query("CALL p()"), 1405);
  EXPECT_FALSE(f.Session.StatusKnown());
  EXPECT_EQ(f.Session.ServerStatus, 0x0002u);
  EXPECT_EQ(api.mysql_ping(&f.Session), 0);
  EXPECT_TRUE(f.Session.StatusKnown());
  EXPECT_EQ(f.Session.ServerStatus, 0x0001u);
  EXPECT_NE(f.Query("CALL p()"), 0);
  EXPECT_FALSE(f.Session.StatusKnown());
  ASSERT_EQ(f.Query("SELECT a"), 0);
  MYSQL_RES r = api.mysql_use_result(&f.Session);
  while (api.mysql_fetch_row(r) != nullptr) {
  }
  api.mysql_free_result(r);
  EXPECT_TRUE(f.Session.StatusKnown());
  EXPECT_EQ(f.Session.ServerStatus, 0x0003u);
}

// ---- LOAD DATA LOCAL

TEST(MySqlLoadDataLocal, NamesTakenFromTheStatement) {
  struct Case {
    std::string Sql;
    bool NoBackslash;
    std::vector<AnsiString> Names;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/tmp/a.txt' INTO TABLE t", false, {"/tmp/a.txt"}},
      {"load data low_priority local infile \"b\" into table t", false, {"b"}},
      {"LOAD XML LOCAL INFILE 'x.xml' INTO TABLE t", false, {"x.xml"}},
      {"LOAD DATA INFILE '/srv/a' INTO TABLE t", false, {}},
      {"SELECT 'LOAD DATA LOCAL INFILE ''/etc/passwd'''", false, {}},
      {"-- LOAD DATA LOCAL INFILE 'c'\nSELECT 1", false, {}},
      {"/* LOAD DATA LOCAL INFILE 'c' */ SELECT 1", false, {}},
      {"/*!LOAD DATA LOCAL INFILE 'd' INTO TABLE t*/", false, {"d"}},
      {"LOAD DATA LOCAL INFILE 'it''s\\\\x' INTO TABLE t", false, {"it's\\x"}},
      {"LOAD DATA LOCAL INFILE 'a\\\\b' INTO TABLE t", true, {"a\\\\b"}},
      {"LOAD DATA LOCAL INFILE 'one' INTO TABLE t; LOAD DATA LOCAL INFILE 'two' INTO TABLE t",
       false, {"one", "two"}},
      // The word at every offset, in any case, after letters of itself.
      {"LOAD DATA LoCaL INFILE 'e' INTO TABLE t", false, {"e"}},
      {"LOAD DATA  lOcAl INFILE 'f' INTO TABLE t", false, {"f"}},
      {"LOAD DATA   local INFILE 'g' INTO TABLE t", false, {"g"}},
      {"SET @a = 'LOCALOCAL'; LOAD DATA    LOCAL INFILE 'h' INTO TABLE t", false, {"h"}},
      {"SELECT 'loca'; LOAD DATA     LOCAL INFILE 'i' INTO TABLE t", false, {"i"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TMySqlSession::LocalInfileNames(reinterpret_cast<const uint8_t*>(c.Sql.data()), c.Sql.size(),
                                              c.NoBackslash),
              c.Names)
        << c.Sql;
}

// The statement found at every offset of a longer text, after and before
// letters of its own word (and a word that is one letter short of it),
// under every case of the word: wherever the word starts against the
// blocks the scan reads, and however close to the end.
TEST(MySqlLoadDataLocal, NamesFoundAtEveryOffset) {
  const char filler[] = "lLoOcCaAx_1";
  const char* const locals[] = {"LOCAL", "local", "lOcAl", "LocaL"};
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  size_t found = 0;
  for (size_t before = 0; before < 70; ++before) {
    for (size_t after = 0; after < 24; after += 5) {
      for (const char* local : locals) {
        std::string head, tail;
        for (size_t k = 0; k < before; ++k) head.push_back(filler[next() % (sizeof filler - 1)]);
        for (size_t k = 0; k < after; ++k) tail.push_back(filler[next() % (sizeof filler - 1)]);
        const std::string sql = head + " LOAD DATA " + local + " INFILE 'n'" + (after ? " " : "") + tail;
        EXPECT_EQ(TMySqlSession::LocalInfileNames(reinterpret_cast<const uint8_t*>(sql.data()), sql.size(), false),
                  std::vector<AnsiString>{"n"})
            << sql;
        ++found;
        const std::string near = head + " LOAD DATA " + std::string(local, 4) + " INFILE 'n' " + tail;
        EXPECT_TRUE(
            TMySqlSession::LocalInfileNames(reinterpret_cast<const uint8_t*>(near.data()), near.size(), false).empty())
            << near;
      }
    }
  }
  EXPECT_EQ(found, 70u * 5 * 4);
}

TBytes InfileRequest(const std::string& name) { return Cat({{0xFB}, B(name)}); }

TEST(MySqlLoadDataLocal, RefusedWhenOffSendsOneEmptyPacket) {
  Script s;
  s.Packet(InfileRequest("/tmp/x")).Restart(3).Ok(0);
  Fixture f(s);
  ASSERT_EQ(f.Query("LOAD DATA LOCAL INFILE '/tmp/x' INTO TABLE t"), 0);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].empty());
  EXPECT_EQ(f.Vio->Output[f.Vio->Output.size() - 1], 2) << "sequence continues from the request";
}

std::string TempFile(size_t size) {
  char name[] = "/tmp/m3_unit_XXXXXX";
  int fd = mkstemp(name);
  std::string data(size, 'r');
  EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
  close(fd);
  return name;
}

TEST(MySqlLoadDataLocal, NamedFileSentInChunks) {
  const std::string file = TempFile(20000);
  Script s;
  s.Packet(InfileRequest(file)).Restart(6).Ok(7);
  Fixture f(s);
  f.Session.LocalInfileAllowed = true;
  ASSERT_EQ(f.Query("LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE t"), 0)
      << MyAPIDirect().mysql_error(&f.Session);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1].size(), 8192u);
  EXPECT_EQ(sent[2].size(), 8192u);
  EXPECT_EQ(sent[3].size(), 3616u);
  EXPECT_TRUE(sent[4].empty());
  EXPECT_EQ(f.Session.AffectedRows, 7u);
  unlink(file.c_str());
}

TEST(MySqlLoadDataLocal, ATextKnownToNameNoFileIsNotScannedForTheNextQueryOnly) {
  const std::string file = TempFile(100);
  const std::string load = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE t";
  {
    // Said to name none: a request for a file answers nothing it sent, as
    // for any text that names none, and nothing of the file goes.
    Script s;
    s.Packet(InfileRequest(file));
    Fixture f(s);
    f.Session.LocalInfileAllowed = true;
    MyAPIDirect().QueryNamesNoFile(&f.Session);
    EXPECT_EQ(f.Query(load), CR_MALFORMED_PACKET);
    EXPECT_EQ(f.Sent().size(), 1u);
    EXPECT_FALSE(f.Session.NextQueryNamesNoFile);
  }
  {
    // Said for one query: the next one is scanned again.
    Script s;
    s.Ok(0).Restart().Packet(InfileRequest(file)).Restart(4).Ok(7);
    Fixture f(s);
    f.Session.LocalInfileAllowed = true;
    MyAPIDirect().QueryNamesNoFile(&f.Session);
    ASSERT_EQ(f.Query("UPDATE t SET a = 1"), 0);
    ASSERT_EQ(f.Query(load), 0) << MyAPIDirect().mysql_error(&f.Session);
    auto sent = f.Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2].size(), 100u);
    EXPECT_EQ(f.Session.AffectedRows, 7u);
  }
  unlink(file.c_str());
}

TEST(MySqlLoadDataLocal, FileTheStatementDidNotNameIsNeverSent) {
  const std::string file = TempFile(100);
  Script s;
  s.Packet(InfileRequest(file)).Restart(3).Ok(0);
  Fixture f(s);
  f.Session.LocalInfileAllowed = true;
  EXPECT_EQ(f.Query("LOAD DATA LOCAL INFILE 'other.txt' INTO TABLE t"), 2068);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].empty());
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msReady);
  unlink(file.c_str());
}

TEST(MySqlLoadDataLocal, MissingFileRaisesAfterTheExchange) {
  Script s;
  s.Packet(InfileRequest("/nonexistent/m3")).Restart(3).Ok(0);
  Fixture f(s);
  f.Session.LocalInfileAllowed = true;
  EXPECT_ANY_THROW(f.Query("LOAD DATA LOCAL INFILE '/nonexistent/m3' INTO TABLE t"));
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].empty());
  EXPECT_EQ(f.Vio->InPos, f.Vio->Input.size()) << "the server's answer was read";
}

// ---- prepared statements

struct Param : TMySqlParamDesc {
  uint16_t Type;
  Variant Value;
  bool Null;
  bool Result = false;
  bool Ahead = false;
  // The value is read in place instead of as a copy.
  bool InPlace = false;
  bool GetItemSentAhead(int32_t) const override { return Ahead; }
  const Variant* GetItemRef(int32_t) const override { return InPlace ? &Value : nullptr; }
  Param(uint16_t t, Variant v, bool null = false) : Type(t), Value(std::move(v)), Null(null) {}
  uint16_t GetDataType() const override { return Type; }
  bool IsResult() const override { return Result; }
  bool GetItemNull(int32_t) const override { return Null; }
  Variant GetItemValue(int32_t) const override { return Value; }
  int32_t GetSize() const override { return 0; }
};

struct Params : TMySqlParamSource {
  std::vector<Param> Items;
  int32_t GetParamCount() const override { return static_cast<int32_t>(Items.size()); }
  const TMySqlParamDesc* GetParam(int32_t i) const override { return &Items[static_cast<size_t>(i)]; }
};

// The execute packet of a statement of one placeholder that takes P: a
// statement prepared on a scripted server and executed once.
TBytes ExecutePacket(const Param& p, bool utf8 = true) {
  Script s;
  s.Packet({0x00, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}).Column("?", 253).Eof();
  s.Restart().Ok(1);
  Fixture f(s);
  TMySqlStmt st(&f.Session);
  st.Prepare(AnsiString("DO ?"));
  struct One : TMySqlParamSource {
    const Param* P;
    int32_t GetParamCount() const override { return 1; }
    const TMySqlParamDesc* GetParam(int32_t) const override { return P; }
  } one;
  one.P = &p;
  st.Execute(&one, utf8);
  return f.Sent().at(1);
}

// The bytes of P's value in its execute packet, after the type pair the
// packet announces for it.
TBytes ValueBytes(const Param& p, bool utf8 = true) {
  const TBytes packet = ExecutePacket(p, utf8);
  // Command, id, flags, iteration count, NULL bitmap, new-types flag.
  const TBytes head = {23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1};
  EXPECT_GE(packet.size(), head.size() + 2);
  if (packet.size() < head.size() + 2) return {};
  EXPECT_EQ(TBytes(packet.begin(), packet.begin() + head.size()), head);
  const uint16_t pair = TMySqlStmt::TypePair(p.Type);
  EXPECT_EQ(packet[head.size()], static_cast<uint8_t>(pair));
  EXPECT_EQ(packet[head.size() + 1], static_cast<uint8_t>(pair >> 8));
  return TBytes(packet.begin() + head.size() + 2, packet.end());
}

TEST(MySqlStmtValues, Encodings) {
  InitOnce();
  TSQLTimeStamp cut{2024, 1, 2, 3, 4, 5, 999600};
  TSQLTimeStamp top{2024, 1, 2, 3, 4, 5, 999999600};
  struct Case {
    const char* Name;
    Param P;
    TBytes Bytes;
  } cases[] = {
      {"True is 1", Param(mydt::Bool, Variant(true)), {1}},
      {"False is 0", Param(mydt::Bool, Variant(false)), {0}},
      {"datetime", Param(mydt::DateTime, Variant(EncodeDateTime(2024, 2, 29, 13, 5, 9, 250))),
       {11, 0xE8, 0x07, 2, 29, 13, 5, 9, 0x90, 0xD0, 0x03, 0x00}},
      {"timestamp fraction cut to 999 us", Param(mydt::SQLTimeStamp, VarSQLTimeStampCreate(cut)),
       {11, 0xE8, 0x07, 1, 2, 3, 4, 5, 0xE7, 0x03, 0, 0}},
      {"timestamp fraction never a whole second", Param(mydt::SQLTimeStamp, VarSQLTimeStampCreate(top)),
       {11, 0xE8, 0x07, 1, 2, 3, 4, 5, 0x3F, 0x42, 0x0F, 0}},
      {"year 50 stays 50", Param(mydt::Date, Variant(EncodeDate(50, 6, 7))), {4, 50, 0, 6, 7}},
      {"time", Param(mydt::Time, Variant(EncodeTime(1, 2, 3, 4))), {12, 0, 0, 0, 0, 0, 1, 2, 3, 0xA0, 0x0F, 0, 0}},
      {"uint8 as short", Param(mydt::UInt8, Variant(200)), {200, 0}},
      {"uint64 keeps its top bit", Param(mydt::UInt64, Variant(18446744073709551615ull)),
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"wide text as UTF-8", Param(mydt::WStr, Variant(u"\u00e9\U0001F600")), {6, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}},
      {"decimal text", Param(mydt::FmtBCD, Variant("12.5")), {4, '1', '2', '.', '5'}},
      {"int8", Param(mydt::Int8, Variant(-2)), {0xFE}},
      {"int16", Param(mydt::Int16, Variant(-2)), {0xFE, 0xFF}},
      {"int32", Param(mydt::Int32, Variant(0x01020304)), {4, 3, 2, 1}},
      {"uint16 as long", Param(mydt::UInt16, Variant(65535)), {0xFF, 0xFF, 0, 0}},
      {"int64", Param(mydt::Int64, Variant(int64_t{-3})), {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"uint32 as longlong", Param(mydt::UInt32, Variant(4294967295u)), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"double", Param(mydt::Float, Variant(0.25)), {0, 0, 0, 0, 0, 0, 0xD0, 0x3F}},
      {"single as double", Param(mydt::Single, Variant(0.5f)), {0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"ODBC date structure", Param(mydt::ODBCDate, Variant::FromBytes(TBytes{0xE8, 0x07, 12, 0, 31, 0})),
       {4, 0xE8, 0x07, 12, 31}},
      {"8-bit text", Param(mydt::AStr, Variant("abc")), {3, 'a', 'b', 'c'}},
      {"8-bit text with a zero byte", Param(mydt::Memo, Variant(AnsiString("a\0b", 3))), {3, 'a', 0, 'b'}},
      {"empty text", Param(mydt::AStr, Variant("")), {0}},
      {"text of 300 bytes", Param(mydt::AStr, Variant(AnsiString(300, 'x'))),
       Cat({{0xFC, 0x2C, 0x01}, TBytes(300, 'x')})},
      {"bytes", Param(mydt::VarBytes, Variant::FromBytes(TBytes{0, 0xFF})), {2, 0, 0xFF}},
  };
  // Each value read as a copy and in place.
  for (Case& c : cases) {
    EXPECT_EQ(ValueBytes(c.P), c.Bytes) << c.Name;
    c.P.InPlace = true;
    EXPECT_EQ(ValueBytes(c.P), c.Bytes) << c.Name << " (in place)";
  }
  // A double that a decimal parameter holds goes as the double it is, type
  // and bytes, read as a copy and in place.
  for (const bool inPlace : {false, true}) {
    Param p(mydt::FmtBCD, Variant(2.25));
    p.InPlace = inPlace;
    const TBytes packet = ExecutePacket(p);
    ASSERT_EQ(packet.size(), 12u + 2u + 8u) << inPlace;
    EXPECT_EQ(packet[12], TMySqlStmt::TypePair(mydt::Float)) << inPlace;
    EXPECT_EQ(TBytes(packet.begin() + 14, packet.end()), (TBytes{0, 0, 0, 0, 0, 0, 2, 0x40})) << inPlace;
  }
  EXPECT_EQ(TMySqlStmt::TypePair(mydt::UInt64), 0x8008);
  EXPECT_EQ(TMySqlStmt::TypePair(mydt::Bool), 1);
  EXPECT_THROW(ConvertInternalTypeMySQLFormat(mydt::ExtBytes), EAssertionFailed);
  EXPECT_EQ(ConvertInternalTypeMySQLFormat(mydt::Bool), 1);
}

struct BlobParam : Param {
  TMySqlBlobValue Blob;
  BlobParam(uint16_t t, bool unicode, TBytes data) : Param(t, Variant()) {
    Blob.IsUnicode = unicode;
    Blob.Data = std::move(data);
  }
  bool GetItemBlob(int32_t, TMySqlBlobValue& b) const override {
    b = Blob;
    return true;
  }
};

TEST(MySqlStmtValues, BlobValues) {
  InitOnce();
  auto bytes = [](const Param& p, bool utf8) { return ValueBytes(p, utf8); };
  // A UTF-16 blob always goes as UTF-8.
  BlobParam wide(mydt::WideMemo, true, {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE});
  EXPECT_EQ(bytes(wide, false), (TBytes{6, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}));
  // An 8-bit binary blob goes unchanged, also with the UTF-8 switch.
  BlobParam bin(mydt::Blob, false, {0x00, 0xFF, 0x80});
  EXPECT_EQ(bytes(bin, true), (TBytes{3, 0x00, 0xFF, 0x80}));
  // A long blob takes the 3-byte length form.
  BlobParam big(mydt::Blob, false, TBytes(70000, 7));
  TBytes b = bytes(big, false);
  ASSERT_EQ(b.size(), 70004u);
  EXPECT_EQ(TBytes(b.begin(), b.begin() + 4), (TBytes{0xFD, 0x70, 0x11, 0x01}));
}

// Records which array index each value was asked for.
struct IndexParam : Param {
  mutable std::vector<int32_t> Asked;
  IndexParam() : Param(mydt::Int8, Variant()) {}
  Variant GetItemValue(int32_t i) const override {
    Asked.push_back(i);
    return Variant(i);
  }
};

TEST(MySqlStmt, BatchPlaceholdersTakeEntriesRowByRow) {
  InitOnce();
  Script s;
  s.Packet({0x00, 4, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0});
  for (int i = 0; i < 4; ++i) s.Column("?", 1);
  s.Eof().Restart().Ok(2);
  Fixture f(s);
  TMySqlStmt st(&f.Session);
  st.Prepare(AnsiString("INSERT INTO t VALUES (?, ?), (?, ?)"));
  // Entry 0 answers its array index as the value; entry 1 a constant.
  struct Batch : TMySqlParamSource {
    IndexParam First;
    Param Second{mydt::Int16, Variant(9)};
    int32_t GetParamCount() const override { return 0; }
    const TMySqlParamDesc* GetParam(int32_t) const override { return nullptr; }
    int32_t GetBatchEntryCount() const override { return 2; }
    const TMySqlParamDesc* GetBatchEntry(int32_t i) const override {
      return i == 0 ? static_cast<const TMySqlParamDesc*>(&First) : &Second;
    }
    int32_t GetBatchOffset() const override { return 10; }
  } batch;
  st.Execute(&batch, true);
  EXPECT_EQ(batch.First.Asked, (std::vector<int32_t>{10, 11}));
  EXPECT_EQ(f.Sent()[1], (TBytes{23, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 1, 0, 2, 0, 1, 0, 2, 0,
                                 10, 9, 0, 11, 9, 0}));
}

// An execution sent behind its prepare whose answer is past the client's
// limit: the next command does not go out over the rest of that answer
// (which holds what looks like an OK packet), it fails with 2020.
TEST(MySqlStmt, AnOversizedAnswerBehindThePrepareIsNotReadPast) {
  InitOnce();
  Script s;
  s.Packet({0x00, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  TBytes big = {7, 0, 0, 1, 0x00, 5, 0, 2, 0, 0, 0};
  big.resize(200, 0);
  s.Restart().Packet(big);
  s.Restart().Ok(1);
  Fixture f(s);
  f.Session.ServerVersion = "10.11.6-MariaDB";
  f.Session.Net().SetMaxPacketSize(64);
  TMySqlStmt st(&f.Session);
  st.SetExecuteBehindPrepare();
  st.Prepare(AnsiString("DO 1"));
  const size_t sent = f.Sent().size();
  EXPECT_EQ(f.Query("DO 2"), CR_NET_PACKET_TOO_LARGE);
  EXPECT_NE(f.Session.AffectedRows, 5u);
  EXPECT_EQ(f.Sent().size(), sent) << "nothing sent after the unreadable answer";
}

TEST(MySqlStmtValues, DecimalTextUsesAPoint) {
  InitOnce();
  TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = ',';
  AnsiString s = BcdParamDescToStr(Variant(12.5), mydt::FmtBCD);
  // A decimal text with the separator in force goes with a point, whether
  // read as a copy or in place.
  Param text(mydt::FmtBCD, Variant("-3,75"));
  const TBytes copied = ValueBytes(text);
  text.InPlace = true;
  const TBytes inPlace = ValueBytes(text);
  FormatSettings() = saved;
  EXPECT_EQ(s, "12.5");
  const TBytes expected = {5, '-', '3', '.', '7', '5'};
  EXPECT_EQ(copied, expected);
  EXPECT_EQ(inPlace, expected);
}

TEST(MySqlStmt, PrepareExecuteTypesOnceAndNullBitmap) {
  Script s;
  // Prepare: id 7, 0 columns, 3 parameters.
  s.Packet({0x00, 7, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0})
      .Column("?", 253).Column("?", 253).Column("?", 253).Eof();
  s.Restart().Ok(1).Restart().Ok(1);
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL_STMT st = api.mysql_stmt_init(&f.Session);
  const std::string sql = "INSERT INTO t VALUES (?, ?, ?)";
  ASSERT_EQ(api.mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                   static_cast<uint32_t>(sql.size())), 0)
      << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_param_count(st), 3u);
  Params p;
  p.Items.emplace_back(mydt::Bool, Variant(true));
  p.Items.emplace_back(mydt::Int16, Variant(-2));
  p.Items.emplace_back(mydt::Int32, Variant(5), true);
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(api.mysql_stmt_affected_rows(st), 1);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 3u);
  // (The NULL goes typed NULL, which a column of any type takes.)
  EXPECT_EQ(sent[1], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x04, 1, 1, 0, 2, 0, 6, 0, 1, 0xFE, 0xFF}));
  EXPECT_EQ(sent[2], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x04, 0, 1, 0xFE, 0xFF}));
  api.mysql_stmt_close(st);
  EXPECT_EQ(f.Sent().back(), (TBytes{25, 7, 0, 0, 0}));
}

// A value of 1 MiB or more goes ahead as long data in packets of at most
// 64 KiB, and the execute packet carries no bytes of it. Long data the
// statement sent stands for its placeholder at the next execution (and
// only that one); a value claimed as sent that the server does not hold
// refuses the execution; dropping the long data sends COM_STMT_RESET.
TEST(MySqlStmt, LongValuesGoAheadAsLongData) {
  Script s;
  s.Packet({0x00, 7, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}).Column("?", 253).Column("?", 253).Eof();
  s.Restart().Ok(1).Restart().Ok(1).Restart().Ok(1).Restart().Ok(0).Restart().Ok(1);
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL_STMT st = api.mysql_stmt_init(&f.Session);
  const std::string sql = "INSERT INTO t VALUES (?, ?)";
  ASSERT_EQ(api.mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                   static_cast<uint32_t>(sql.size())), 0)
      << api.mysql_stmt_error(st);
  TBytes big(kMySqlLongDataPiece + 10);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  Params p;
  p.Items.emplace_back(mydt::Int32, Variant(5));
  p.Items.emplace_back(mydt::Blob, Variant::FromBytes(big));
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  auto sent = f.Sent();
  // The value in packets of kMySqlLongDataPacket bytes, the rest in the last.
  const size_t packets = (big.size() + kMySqlLongDataPacket - 1) / kMySqlLongDataPacket;
  ASSERT_EQ(sent.size(), 2 + packets);
  TBytes joined;
  for (size_t k = 1; k <= packets; ++k) {
    const TBytes head = {24, 7, 0, 0, 0, 1, 0};
    ASSERT_GE(sent[k].size(), head.size());
    EXPECT_EQ(TBytes(sent[k].begin(), sent[k].begin() + 7), head);
    EXPECT_EQ(sent[k].size() - 7, k < packets ? kMySqlLongDataPacket : big.size() % kMySqlLongDataPacket);
    joined.insert(joined.end(), sent[k].begin() + 7, sent[k].end());
  }
  EXPECT_EQ(joined, big);
  // The binary value that went ahead is declared as a BLOB (0xFC).
  EXPECT_EQ(sent[1 + packets], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 0xFC, 0, 5, 0, 0, 0}));

  // Pieces sent stand for the placeholder; the next execution sends the
  // value again.
  const uint8_t piece[3] = {1, 2, 3};
  ASSERT_EQ(api.mysql_stmt_send_long_data(st, 1, piece, 3), 0);
  p.Items[1].Value = Variant::FromBytes(piece, 2);
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  sent = f.Sent();
  ASSERT_EQ(sent.size(), packets + 5);
  EXPECT_EQ(sent[packets + 2], (TBytes{24, 7, 0, 0, 0, 1, 0, 1, 2, 3}));
  EXPECT_EQ(sent[packets + 3], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 5, 0, 0, 0}));
  // A short binary value goes with the execution, as a string again: the
  // types are sent anew.
  EXPECT_EQ(sent[packets + 4], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 0xFD, 0, 5, 0, 0, 0, 2, 1, 2}));

  // Claimed as sent, but the server holds nothing: refused, nothing sent.
  p.Items[1].Ahead = true;
  EXPECT_NE(api._mysql_stmt_execute(st, &p, true), 0);
  EXPECT_EQ(f.Sent().size(), packets + 5);
  p.Items[1].Ahead = false;

  // Long data dropped: COM_STMT_RESET, then the value goes with the execution.
  EXPECT_EQ(api._mysql_stmt_reset_long_data(st), 0);
  EXPECT_EQ(f.Sent().size(), packets + 5) << "nothing to drop, nothing sent";
  ASSERT_EQ(api.mysql_stmt_send_long_data(st, 1, piece, 3), 0);
  EXPECT_EQ(api._mysql_stmt_reset_long_data(st), 0) << api.mysql_stmt_error(st);
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  sent = f.Sent();
  ASSERT_EQ(sent.size(), packets + 8);
  EXPECT_EQ(sent[packets + 6], (TBytes{26, 7, 0, 0, 0}));
  EXPECT_EQ(sent[packets + 7], (TBytes{23, 7, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 5, 0, 0, 0, 2, 1, 2}));
  api.mysql_stmt_close(st);
}

TEST(MySqlStmt, ResultParameterIsSkippedAndFetchNeedsBindResult) {
  Script s;
  s.Packet({0x00, 9, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0}).Column("?", 253).Eof().Column("c", 3).Eof();
  s.Restart().Packet({1}).Column("c", 3).Eof().Packet({0x00, 0x00, 5, 0, 0, 0}).Eof();
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL_STMT st = api.mysql_stmt_init(&f.Session);
  ASSERT_EQ(api.mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>("SELECT ?"), 8), 0);
  Params p;
  p.Items.emplace_back(mydt::Int32, Variant(0));
  p.Items[0].Result = true;
  p.Items.emplace_back(mydt::Int32, Variant(5));
  ASSERT_EQ(api._mysql_stmt_execute(st, &p, true), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(f.Sent()[1], (TBytes{23, 9, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 5, 0, 0, 0}));
  MYSQL_ROW row = nullptr;
  EXPECT_EQ(api._mysql_stmt_fetch(st, row), CR_NULL_POINTER) << "rows before BindResult";
  api.mysql_stmt_close(st);
}

TEST(MySqlStmt, BinaryRowsThroughTheFacade) {
  Script s;
  s.Packet({0x00, 9, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}).Column("a", 3).Column("b", 253).Eof();
  s.Restart().Packet({2}).Column("a", 3).Column("b", 253).Eof();
  s.Packet({0x00, 0x00, 5, 0, 0, 0, 2, 'o', 'k'}).Packet({0x00, 0x08, 0, 0, 0, 0}).Eof();
  Fixture f(s);
  TMySQLAPIDirect& api = MyAPIDirect();
  MYSQL_STMT st = api.mysql_stmt_init(&f.Session);
  ASSERT_EQ(api.mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>("SELECT a, b"), 11), 0);
  ASSERT_EQ(api._mysql_stmt_execute(st, nullptr, true), 0) << api.mysql_stmt_error(st);
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msUseResult);
  TMYSQL_BINDS none;
  ASSERT_EQ(api._mysql_stmt_bind_result(st, none), 0);
  MYSQL_ROW row = nullptr;
  ASSERT_EQ(api._mysql_stmt_fetch(st, row), 0);
  TLenArr lens(2);
  api._mysql_stmt_fetch_lengths(row, lens);
  EXPECT_EQ(lens[0], 4);
  EXPECT_EQ(lens[1], 2);
  EXPECT_EQ(api._mysql_stmt_fetch_value_ptr(st, 0)[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(api._mysql_stmt_fetch_value_ptr(st, 1)), 2), "ok");
  ASSERT_EQ(api._mysql_stmt_fetch(st, row), 0);
  EXPECT_TRUE(api._mysql_fetch_value_is_null(row, 1));
  EXPECT_EQ(api._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  EXPECT_EQ(f.Session.Status, TMySqlStatus::msReady);
  // The statement's result is its own: freeing it through the facade
  // leaves it in place.
  api.mysql_free_result(api.mysql_stmt_result_metadata(st));
  EXPECT_NE(api.mysql_stmt_result_metadata(st), nullptr);
  api.mysql_stmt_close(st);
}

TEST(MySqlStmt, PreparingAgainReleasesTheEarlierStatement) {
  Script s;
  s.Packet({0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  s.Restart().Packet({0x00, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Fixture f(s);
  {
    TMySqlStmt st(&f.Session);
    st.Prepare(AnsiString("DO 1"));
    st.Prepare(AnsiString("DO 2"));
    EXPECT_EQ(st.GetStatementId(), 4u);
  }
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], (TBytes{25, 3, 0, 0, 0}));
  EXPECT_EQ(sent[2], Cat({{22}, B("DO 2")}));
  EXPECT_EQ(sent[3], (TBytes{25, 4, 0, 0, 0}));
}

// A statement prepared again starts without types: its first execution
// sends them, even when they are those the statement before it sent.
TEST(MySqlStmt, PreparedAgainSendsTheTypesAgain) {
  Script s;
  s.Packet({0x00, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}).Column("?", 253).Eof();
  s.Restart().Ok(1);
  s.Restart().Packet({0x00, 4, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}).Column("?", 253).Eof();
  s.Restart().Ok(1);
  Fixture f(s);
  Params p;
  p.Items.emplace_back(mydt::Int32, Variant(5));
  TMySqlStmt st(&f.Session);
  st.Prepare(AnsiString("DO ?"));
  st.Execute(&p, true);
  st.Prepare(AnsiString("DO ?"));
  st.Execute(&p, true);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], (TBytes{23, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 5, 0, 0, 0}));
  EXPECT_EQ(sent[2], (TBytes{25, 3, 0, 0, 0}));
  EXPECT_EQ(sent[4], (TBytes{23, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 5, 0, 0, 0}));
}

// A source that answers a parameters version: the placeholders' parameters
// are looked up again when it changes, and the values at every execution.
TEST(MySqlStmt, ParametersFoundAgainWhenTheirVersionChanges) {
  Script s;
  s.Packet({0x00, 9, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}).Column("?", 253).Column("?", 253).Eof();
  s.Restart().Ok(1).Restart().Ok(1).Restart().Ok(1);
  Fixture f(s);
  struct Versioned : TMySqlParamSource {
    std::vector<const Param*> Items;
    uint64_t Version = 1;
    int32_t GetParamCount() const override { return static_cast<int32_t>(Items.size()); }
    const TMySqlParamDesc* GetParam(int32_t i) const override { return Items[static_cast<size_t>(i)]; }
    uint64_t GetParamsVersion() const override { return Version; }
  } source;
  Param a(mydt::Int32, Variant(1)), b(mydt::Int32, Variant(2)), c(mydt::Int32, Variant(3)),
      d(mydt::Int32, Variant(4));
  c.InPlace = true;
  TMySqlStmt st(&f.Session);
  st.Prepare(AnsiString("DO ?, ?"));
  source.Items = {&a, &b};
  st.Execute(&source, true);
  source.Items = {&c, &d};
  source.Version = 2;
  st.Execute(&source, true);
  c.Value = Variant(7);
  st.Execute(&source, true);
  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1], (TBytes{23, 9, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 1, 3, 0, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(sent[2], (TBytes{23, 9, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
  EXPECT_EQ(sent[3], (TBytes{23, 9, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0, 7, 0, 0, 0, 4, 0, 0, 0}));
}

TEST(MySqlStmt, BindResultChecks) {
  Script s;
  s.Packet({0x00, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Fixture f(s);
  TMySqlStmt st(&f.Session);
  EXPECT_EQ(ErrorCodeOf([&] { st.BindResult(); }), CR_NO_PREPARE_STMT);
  st.Prepare(AnsiString("DO 1"));
  EXPECT_EQ(ErrorCodeOf([&] { st.BindResult(); }), CR_UNKNOWN_ERROR);
}

}  // namespace
}  // namespace ombrix
