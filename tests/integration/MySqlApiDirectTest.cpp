// The client API facade over the built-in protocol against the real MariaDB
// of the test fixture: every column type read identically through the text
// and the binary protocol, multiple results, commands out of sync, rows above
// 16 MiB, long data in pieces, and LOAD DATA LOCAL off and on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/client/MySqlStmt.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

TMySQLAPIDirect& Api() {
  // The runtime's Variant types (SQL timestamps) are needed by the values.
  static std::once_flag once;
  // Done on first use rather than in a main function, so any single test can run alone under a
  // filter; call_once keeps later calls from repeating it.
  std::call_once(once, [] { InitRuntime(); });
  return MyAPIDirect();
}

// One parameter held by value.
struct TestParam : TMySqlParamDesc {
  uint16_t Type = mydt::AStr;
  bool Null = false;
  Variant Value;
  uint16_t GetDataType() const override { return Type; }
  bool IsResult() const override { return false; }
  // The item index is ignored here and in GetItemValue: one value stands for whatever item is
  // asked for.
  bool GetItemNull(int32_t) const override { return Null; }
  Variant GetItemValue(int32_t) const override { return Value; }
  int32_t GetSize() const override { return 0; }
};

// GetParam hands out pointers into Items, so the vector must not grow while a statement is being
// executed. The tests size it first, then fill it in.
struct TestParams : TMySqlParamSource {
  std::vector<TestParam> Items;
  int32_t GetParamCount() const override { return static_cast<int32_t>(Items.size()); }
  const TMySqlParamDesc* GetParam(int32_t i) const override { return &Items[static_cast<size_t>(i)]; }
};

// Owns one client handle. The constructor cannot use gtest's fatal assertions, so a failed connect
// only leaves Connected false, which the tests check. The destructor closes the handle in either
// case, so results and statements taken from it have to be released before the object goes out of
// scope.
class Conn {
public:
  explicit Conn(const MariaDbServer& db, bool localInfile = false) {
    H = Api().mysql_init(nullptr);
    int32_t on = localInfile ? 1 : 0;
    // Options go in before the connect, because the client announces its abilities, local files
    // among them, in the handshake. Writing 0 explicitly keeps the "off" case independent of the
    // default.
    Api().mysql_options(H, TMySqlOption::MYSQL_OPT_LOCAL_INFILE, on);
    Api().SetIsUtf8(H, true);
    // CLIENT_MULTI_STATEMENTS lets one query text hold several statements, which MultipleResults
    // needs.
    Connected = Api().mysql_real_connect(H, db.Host, db.User, db.Password, db.Database,
                                         static_cast<uint32_t>(db.Port), "",
                                         CLIENT_MULTI_STATEMENTS) != nullptr;
    // MySQL's utf8mb4 is needed for four-byte characters such as the emoji in the test data; its
    // older three-byte utf8 cannot carry them.
    if (Connected) Exec("SET NAMES utf8mb4");
  }
  ~Conn() { Api().mysql_close(H); }

  std::string Error() { return std::to_string(Api().mysql_errno(H)) + " " + Api().mysql_error(H); }

  // The length is passed along with the pointer, so the text needs no terminator. The result is 0
  // or the error number itself, which tests compare with values such as 1064.
  int32_t Query(const std::string& sql) {
    return Api().mysql_real_query(H, reinterpret_cast<const uint8_t*>(sql.data()),
                                  static_cast<uint32_t>(sql.size()));
  }
  // For statements whose rows do not matter. The rows are still read to the end, since unread ones
  // would make the next command fail as out of sync. A failed ASSERT leaves only this method, so
  // the calling test goes on.
  void Exec(const std::string& sql) {
    ASSERT_EQ(Query(sql), 0) << sql << ": " << Error();
    MYSQL_RES r = Api().mysql_use_result(H);
    if (r) {
      while (Api().mysql_fetch_row(r)) {
      }
      Api().mysql_free_result(r);
    }
  }
  // Rows of a text-protocol query; NULL as "<null>".
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    EXPECT_EQ(Query(sql), 0) << sql << ": " << Error();
    MYSQL_RES r = Api().mysql_use_result(H);
    // A statement without a result set gives no rows, and so does a failed query, which has
    // already been reported above.
    if (!r) return out;
    uint32_t n = Api().mysql_num_fields(r);
    while (MYSQL_ROW row = Api().mysql_fetch_row(r)) {
      std::vector<std::string> v;
      for (uint32_t i = 0; i < n; ++i)
        v.push_back(Api()._mysql_fetch_value_is_null(row, static_cast<int32_t>(i))
                        ? "<null>"
                        : Api()._mysql_fetch_value_str(row, static_cast<int32_t>(i)));
      out.push_back(v);
    }
    // A null row ends the loop both at the end of the data and on an error; the error number tells
    // the two apart.
    EXPECT_EQ(Api().mysql_errno(H), 0u) << Error();
    Api().mysql_free_result(r);
    return out;
  }
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
  }

  MYSQL H;
  bool Connected = false;
};

// Opens a test: it declares db and a connection under the given name, so it fits once per scope.
// It is a macro because ASSERT_TRUE has to return from the test body itself. The ## before
// __VA_ARGS__ drops the comma when no further argument is given, so CONNECT(c) makes Conn c(db).
#define CONNECT(name, ...)                              \
  MariaDbServer db;                                     \
  OMBRIX_REQUIRE_MARIADB(db);                           \
  Conn name(db, ##__VA_ARGS__);                         \
  ASSERT_TRUE(name.Connected) << name.Error()

// Reads n bytes, at most 8, with the lowest byte first, whatever the alignment or the host's byte
// order. The bytes 39 30 (hex) give 0x3039 = 12345.
uint64_t LE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The width is a minimum: Pad(7, 2) gives "07", while Pad(838, 2) keeps all three digits, which
// long TIME values need.
std::string Pad(uint64_t v, int width) {
  char b[32];
  std::snprintf(b, sizeof b, "%0*llu", width, static_cast<unsigned long long>(v));
  return b;
}

// A binary-protocol value as the text protocol shows it.
std::string BinaryToText(const TMySqlFieldInfo& f, const uint8_t* p, int32_t len) {
  const bool uns = (f.Flags & UNSIGNED_FLAG) != 0;
  // For signed types the value is shifted up until its sign bit is the top one and then back down,
  // which copies the sign. The single byte 0x80 becomes -128, or 128 for an unsigned column.
  auto integer = [&](int n) {
    uint64_t u = LE(p, n);
    if (uns) return std::to_string(u);
    int64_t s = n == 8 ? static_cast<int64_t>(u)
                       : static_cast<int64_t>(u << (64 - 8 * n)) >> (64 - 8 * n);
    return std::to_string(s);
  };
  // The text protocol shows as many fraction digits as the column declares. 999000 microseconds
  // with 3 decimals give ".999", and a column without decimals shows no point.
  auto fraction = [&](uint32_t us) {
    if (f.Decimals <= 0 || f.Decimals > 6) return std::string();
    return "." + Pad(us, 6).substr(0, static_cast<size_t>(f.Decimals));
  };
  switch (f.Type) {
    case 1: return integer(1);
    case 2: return integer(2);
    // MEDIUMINT shares this case because the binary protocol sends it in four bytes, although it
    // is a three-byte type.
    case 3: case 9: return integer(4);
    case 8: return integer(8);
    case 13: return Pad(LE(p, 2), 4);
    // Nine significant digits for a float and seventeen for a double are enough to get the same
    // number back when SameValue parses the text.
    case 4: { float x; std::memcpy(&x, p, 4); char b[64]; std::snprintf(b, sizeof b, "%.9g", x); return b; }
    case 5: { double x; std::memcpy(&x, p, 8); char b[64]; std::snprintf(b, sizeof b, "%.17g", x); return b; }
    case 10: case 12: case 7: {
      // The protocol leaves out trailing parts that are zero: a date-time at midnight has 4 bytes
      // and one without microseconds 7. The zeroed buffer supplies the rest, and min keeps the
      // copy inside it.
      uint8_t v[11] = {};
      std::memcpy(v, p, static_cast<size_t>(std::min(len, 11)));
      // Year in two bytes, then one byte each for month, day, hour, minute and second, then the
      // microseconds in four.
      std::string d = Pad(LE(v, 2), 4) + "-" + Pad(v[2], 2) + "-" + Pad(v[3], 2);
      if (f.Type == 10) return d;
      return d + " " + Pad(v[4], 2) + ":" + Pad(v[5], 2) + ":" + Pad(v[6], 2) +
             fraction(static_cast<uint32_t>(LE(v + 7, 4)));
    }
    case 11: {
      // A sign byte, the days in four bytes, then hours, minutes and seconds in one byte each, and
      // the microseconds. The value 00:00:00 may have no bytes at all and reads as zeros.
      uint8_t v[12] = {};
      std::memcpy(v, p, static_cast<size_t>(std::min(len, 12)));
      // The text form has no days, so they are folded into the hours: -838:59:59 arrives as 34
      // days and 22 hours, and 34 * 24 + 22 = 838.
      uint64_t hours = LE(v + 1, 4) * 24 + v[5];
      return std::string(v[0] ? "-" : "") + Pad(hours, 2) + ":" + Pad(v[6], 2) + ":" + Pad(v[7], 2) +
             fraction(static_cast<uint32_t>(LE(v + 8, 4)));
    }
    // The other types arrive as counted bytes, the same as in the text protocol, so they are taken
    // over unchanged, zero bytes included.
    default:
      return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  }
}

// Floating-point columns are compared as numbers, since the server may print fewer digits than
// BinaryToText does. Single-precision values are parsed with strtof, so both texts round to the
// same float.
bool SameValue(const TMySqlFieldInfo& f, const std::string& text, const std::string& binary) {
  if (f.Type == 4) return std::strtof(text.c_str(), nullptr) == std::strtof(binary.c_str(), nullptr);
  if (f.Type == 5) return std::strtod(text.c_str(), nullptr) == std::strtod(binary.c_str(), nullptr);
  return text == binary;
}

// The INSERT in the test below lists its values by position, and the test looks at columns 15 (d)
// and 23 (vc), counted from 0. A column added before those shifts the numbers.
const char* const kTypesTable =
    "CREATE TABLE m3_types (id INT PRIMARY KEY, ti TINYINT, tiu TINYINT UNSIGNED, si SMALLINT, "
    "siu SMALLINT UNSIGNED, mi MEDIUMINT, miu MEDIUMINT UNSIGNED, i INT, iu INT UNSIGNED, "
    "bi BIGINT, biu BIGINT UNSIGNED, de DECIMAL(30,10), fl FLOAT, db DOUBLE, bt BIT(12), "
    "d DATE, t TIME, t6 TIME(6), dt DATETIME, dt6 DATETIME(6), ts TIMESTAMP(3) NULL, y YEAR, "
    "c CHAR(10), vc VARCHAR(100), tx TEXT, bn BINARY(4), vb VARBINARY(10), bl BLOB, "
    "en ENUM('a','bé','c'), st SET('x','y','z'), js JSON) CHARACTER SET utf8mb4";

TEST(MySqlApiDirectMariaDb, EveryColumnTypeSameInTextAndBinary) {
  CONNECT(c);
  c.Exec("DROP TABLE IF EXISTS m3_types");
  c.Exec(kTypesTable);
  // The first row holds the limits: the lowest signed and highest unsigned value of each integer
  // width, the longest negative TIME, the last DATETIME, and text with three-byte and four-byte
  // characters.
  c.Exec(
      "INSERT INTO m3_types VALUES (1, -128, 255, -32768, 65535, -8388608, 16777215, -2147483648, "
      "4294967295, -9223372036854775808, 18446744073709551615, "
      "'-12345678901234567890.0123456789', 1.5, -2.2250738585072014e-308, b'101010101010', "
      "'0001-01-01', '-838:59:59', '12:34:56.123456', '9999-12-31 23:59:59', "
      "'2024-02-29 13:05:09.250001', '2038-01-19 03:14:07.999', 1901, 'ab', "
      "'snow \xE2\x98\x83 and \xF0\x9F\x98\x80', REPEAT('\xF0\x9F\x8E\xB5', 300), x'00FF7F80', "
      "x'', x'DEADBEEF00', 'bé', 'x,z', '{\"k\": [1, \"\xF0\x9F\x98\x80\"]}')");
  // Years below 100 must stay as they are, 0050 and not 1950 or 2050, and the zero TIME exercises
  // the shortest binary form.
  c.Exec("INSERT INTO m3_types (id, d, t, dt, y) VALUES (2, '0050-06-07', '00:00:00', "
         "'0099-01-02 03:04:05', 2155)");
  // All columns but id are NULL in the third row, so the null marks of both protocols are compared
  // too.
  c.Exec("INSERT INTO m3_types (id) VALUES (3)");

  const std::string sql = "SELECT * FROM m3_types ORDER BY id";
  // The text rows are read completely before the prepared statement starts, because both use one
  // connection. ORDER BY gives the two readings the same row order.
  auto textRows = c.Rows(sql);
  ASSERT_EQ(textRows.size(), 3u);
  // Two values are compared with literals, so that an error common to both protocols would not go
  // unseen.
  EXPECT_EQ(textRows[0][23], "snow \xE2\x98\x83 and \xF0\x9F\x98\x80");
  EXPECT_EQ(textRows[1][15], "0050-06-07");

  MYSQL_STMT st = Api().mysql_stmt_init(c.H);
  ASSERT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0)
      << Api().mysql_stmt_error(st);
  TestParams none;
  ASSERT_EQ(Api()._mysql_stmt_execute(st, &none, true), 0) << Api().mysql_stmt_error(st);
  TMYSQL_BINDS unused;
  ASSERT_EQ(Api()._mysql_stmt_bind_result(st, unused), 0) << Api().mysql_stmt_error(st);
  // The metadata handle is in fact a TMySqlResultSet; the cast gives access to the type, flags and
  // decimals that BinaryToText needs.
  TMySqlResultSet* rs = static_cast<TMySqlResultSet*>(Api().mysql_stmt_result_metadata(st));
  ASSERT_NE(rs, nullptr);
  const TMySqlFieldInfos& infos = rs->GetFieldInfos();
  size_t r = 0;
  MYSQL_ROW row = nullptr;
  while (Api()._mysql_stmt_fetch(st, row) == 0) {
    // Guards the index into textRows in case the binary protocol returns more rows than the text
    // protocol did.
    ASSERT_LT(r, textRows.size());
    TLenArr lens(infos.size());
    Api()._mysql_stmt_fetch_lengths(row, lens);
    for (size_t i = 0; i < infos.size(); ++i) {
      std::string bin = "<null>";
      // The null mark is checked first, and the value pointer is asked for only when there is a
      // value.
      if (!Api()._mysql_fetch_value_is_null(row, static_cast<int32_t>(i)))
        bin = BinaryToText(infos[i], Api()._mysql_stmt_fetch_value_ptr(st, static_cast<int32_t>(i)),
                           lens[i]);
      EXPECT_TRUE(SameValue(infos[i], textRows[r][i], bin))
          << "row " << r << " column " << infos[i].Name << ": text " << textRows[r][i]
          << " binary " << bin;
    }
    ++r;
  }
  // The fetch loop stops on any non-zero result, so the error number is needed to tell the normal
  // end from a failure.
  EXPECT_EQ(Api().mysql_stmt_errno(st), 0u) << Api().mysql_stmt_error(st);
  EXPECT_EQ(r, 3u);
  Api().mysql_stmt_close(st);
  c.Exec("DROP TABLE m3_types");
}

TEST(MySqlApiDirectMariaDb, ParametersRoundTrip) {
  CONNECT(c);
  const std::string sql = "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?";
  MYSQL_STMT st = Api().mysql_stmt_init(c.H);
  ASSERT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0)
      << Api().mysql_stmt_error(st);
  EXPECT_EQ(Api().mysql_stmt_param_count(st), 9u);
  TestParams p;
  // One placeholder for each item, all of different types; index i here is column i of the result
  // below.
  p.Items.resize(9);
  p.Items[0].Type = mydt::Bool; p.Items[0].Value = Variant(true);
  p.Items[1].Type = mydt::UInt64; p.Items[1].Value = Variant(18446744073709551615ull);
  // A NULL parameter still declares a type but has no value set.
  p.Items[2].Type = mydt::Int32; p.Items[2].Null = true;
  p.Items[3].Type = mydt::WStr; p.Items[3].Value = Variant(u"k\u00e9 \U0001F600");
  p.Items[4].Type = mydt::FmtBCD; p.Items[4].Value = Variant("-12.5");
  // The fraction, 999999600 nanoseconds, would round up to a full second at microsecond precision;
  // from 23:59:59 that would carry into the next day, 1 March 2024.
  TSQLTimeStamp ts{2024, 2, 29, 23, 59, 59, 999999600};
  p.Items[5].Type = mydt::SQLTimeStamp; p.Items[5].Value = VarSQLTimeStampCreate(ts);
  // The year is 50, meant literally; the check below expects 0050.
  p.Items[6].Type = mydt::Date; p.Items[6].Value = Variant(EncodeDate(50, 6, 7));
  p.Items[7].Type = mydt::Int8; p.Items[7].Value = Variant(-5);
  p.Items[8].Type = mydt::Float; p.Items[8].Value = Variant(0.25);
  ASSERT_EQ(Api()._mysql_stmt_execute(st, &p, true), 0) << Api().mysql_stmt_error(st);
  TMYSQL_BINDS unused;
  ASSERT_EQ(Api()._mysql_stmt_bind_result(st, unused), 0);
  TMySqlResultSet* rs = static_cast<TMySqlResultSet*>(Api().mysql_stmt_result_metadata(st));
  MYSQL_ROW row = nullptr;
  ASSERT_EQ(Api()._mysql_stmt_fetch(st, row), 0) << Api().mysql_stmt_error(st);
  TLenArr lens(9);
  Api()._mysql_stmt_fetch_lengths(row, lens);
  // Captures by reference, so the same lambda serves the second execution once rs, row and lens
  // have been filled again.
  auto val = [&](int i) {
    return BinaryToText(rs->GetFieldInfos()[static_cast<size_t>(i)],
                        Api()._mysql_stmt_fetch_value_ptr(st, i), lens[static_cast<size_t>(i)]);
  };
  EXPECT_EQ(val(0), "1");  // True arrives as 1
  EXPECT_EQ(val(1), "18446744073709551615");
  EXPECT_TRUE(Api()._mysql_fetch_value_is_null(row, 2));
  EXPECT_EQ(val(3), "k\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(val(4), "-12.5");
  EXPECT_EQ(val(5).substr(0, 19), "2024-02-29 23:59:59");  // never rolls into 24:00:00 or a new second
  EXPECT_EQ(val(6), "0050-06-07");
  EXPECT_EQ(val(7), "-5");
  EXPECT_EQ(val(8), "0.25");
  // Reading on to the end of the data finishes the result, which leaves the connection free for
  // the next execution.
  EXPECT_EQ(Api()._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  // Executing again with the same types sends no types and still works.
  p.Items[7].Value = Variant(7);
  ASSERT_EQ(Api()._mysql_stmt_execute(st, &p, true), 0) << Api().mysql_stmt_error(st);
  ASSERT_EQ(Api()._mysql_stmt_bind_result(st, unused), 0);
  // The result set is asked for again after the second execution, since val reads the field types
  // through rs.
  rs = static_cast<TMySqlResultSet*>(Api().mysql_stmt_result_metadata(st));
  ASSERT_EQ(Api()._mysql_stmt_fetch(st, row), 0);
  Api()._mysql_stmt_fetch_lengths(row, lens);
  EXPECT_EQ(val(7), "7");
  EXPECT_EQ(Api()._mysql_stmt_fetch(st, row), MYSQL_NO_DATA);
  Api().mysql_stmt_close(st);
  // The connection is in step afterwards.
  EXPECT_EQ(c.Value("SELECT 42"), "42");
}

TEST(MySqlApiDirectMariaDb, FailedConnectKeepsTheErrorInTheHandle) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  // A bare handle, since this test is about what the handle still holds after a refused login.
  MYSQL h = Api().mysql_init(nullptr);
  EXPECT_EQ(Api().mysql_real_connect(h, db.Host, db.User, db.Password + "wrong", db.Database,
                                     static_cast<uint32_t>(db.Port), "", 0),
            nullptr);
  // 1045 is the server's own refusal, so the handle has to report it as a server error and not as
  // one raised by the client.
  EXPECT_EQ(Api().mysql_errno(h), 1045u);
  EXPECT_TRUE(Api().mysql_isservererror(h));
  EXPECT_NE(Api().mysql_error(h).find("Access denied"), std::string::npos);
  // A handle whose connect failed must still be closed by its owner.
  Api().mysql_close(h);
}

TEST(MySqlApiDirectMariaDb, MultipleResults) {
  CONNECT(c);
  // Three statements in one text: one column, two columns, and a statement with no result set.
  ASSERT_EQ(c.Query("SELECT 1; SELECT 2, 3; DO 0"), 0) << c.Error();
  MYSQL_RES r = Api().mysql_use_result(c.H);
  ASSERT_NE(r, nullptr);
  // One row has been read but not the end of the rows, so the first result still occupies the
  // connection.
  ASSERT_NE(Api().mysql_fetch_row(r), nullptr);
  // The next result cannot be read while rows are pending.
  EXPECT_EQ(Api().mysql_next_result(c.H), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_NE(Api().mysql_error(c.H).find("mysql.status = 2"), std::string::npos);
  // The end of the first result is met here, and the out-of-sync error is cleared along with it,
  // as the next line checks.
  EXPECT_EQ(Api().mysql_fetch_row(r), nullptr);
  EXPECT_EQ(Api().mysql_errno(c.H), 0u);
  Api().mysql_free_result(r);
  ASSERT_EQ(Api().mysql_more_results(c.H), 1);
  ASSERT_EQ(Api().mysql_next_result(c.H), 0) << c.Error();
  r = Api().mysql_use_result(c.H);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Api().mysql_num_fields(r), 2u);
  MYSQL_ROW row = Api().mysql_fetch_row(r);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(Api()._mysql_fetch_value_str(row, 1), "3");
  EXPECT_EQ(Api().mysql_fetch_row(r), nullptr);
  Api().mysql_free_result(r);
  ASSERT_EQ(Api().mysql_next_result(c.H), 0) << c.Error();
  // DO has no columns. A null result could also mean a failure, and the field count of 0 on the
  // next line rules that out.
  EXPECT_EQ(Api().mysql_use_result(c.H), nullptr);
  EXPECT_EQ(Api().mysql_field_count(c.H), 0u);
  // -1 says that there are no more results, which is neither success (0) nor an error number.
  EXPECT_EQ(Api().mysql_next_result(c.H), -1);
  EXPECT_EQ(Api().mysql_affected_rows(c.H), -1);
  EXPECT_EQ(c.Value("SELECT 'after'"), "after");
}

// The column list of a query as the facade describes it, and its serial.
struct DescribedColumns {
  std::string Text;
  // Stays 0 when the statement gave no result set; the test treats a non-zero serial as proof that
  // a description exists.
  uint64_t Serial = 0;
};

// Runs the query and puts all attributes of its columns into one string, so two descriptions
// compare in a single check. The rows are read and the result freed, which lets the same
// connection run the next step.
DescribedColumns Describe(Conn& c, const std::string& sql) {
  DescribedColumns d;
  EXPECT_EQ(c.Query(sql), 0) << sql << ": " << c.Error();
  MYSQL_RES r = Api().mysql_use_result(c.H);
  if (!r) return d;
  d.Serial = Api()._mysql_field_list_serial(r);
  for (uint32_t i = 0; i < Api().mysql_num_fields(r); ++i) {
    const TMYSQL_FIELD_VIEW f = Api()._mysql_fetch_field_view(r, i, true);
    d.Text += std::string(f.Name) + "|" + std::string(f.OrgName) + "|" + std::string(f.Table) + "|" +
              std::string(f.OrgTable) + "|" + std::to_string(f.Flags) + "|" + std::to_string(f.FieldType) +
              "|" + std::to_string(f.Length) + "|" + std::to_string(f.CharsetNr) + "|" +
              std::to_string(f.Decimals) + ";";
  }
  while (Api().mysql_fetch_row(r)) {
  }
  Api().mysql_free_result(r);
  return d;
}

TEST(MySqlApiDirectMariaDb, ResultsWithTheSameColumnDefinitionsShareOneDescription) {
  CONNECT(c);
  c.Exec("DROP TABLE IF EXISTS m3_column_lists");
  c.Exec("CREATE TABLE m3_column_lists (a INT, b VARCHAR(10)) CHARACTER SET utf8mb4");
  c.Exec("INSERT INTO m3_column_lists VALUES (1, 'x'), (2, 'y')");
  const std::string ab = "SELECT a, b FROM m3_column_lists", ba = "SELECT b, a FROM m3_column_lists";
  // SameAs: the step whose description this one shares; -1: not the one of
  // the step before. Before: a statement run first.
  struct Step {
    const char* Before;
    std::string Sql;
    int SameAs;
  };
  // Sharing reaches back to the last column list only. Step 5 shares with 4 because DO has no
  // columns, but step 6 has the same columns as 5 and still gets a new description, since SELECT 1
  // put another list in between. Steps 3, 7 and 8 change an alias, a length and a type.
  const Step steps[] = {
      {"", ab, -1},
      {"", ab + " WHERE a > 1", 0},  // other text, the same columns
      {"", ab, 0},
      {"", "SELECT a AS x, b FROM m3_column_lists", -1},
      {"", ba, -1},
      {"DO 1", ba, 4},  // a statement without columns in between
      {"SELECT 1", ba, -1},
      {"ALTER TABLE m3_column_lists MODIFY b VARCHAR(20)", ba, -1},
      {"ALTER TABLE m3_column_lists MODIFY a BIGINT", ba, -1},
      {"", ba, 8},
  };
  // Filled once per step, so that index i is step i and SameAs can point into it.
  std::vector<DescribedColumns> seen;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.Before) + " / " + step.Sql);
    if (*step.Before) c.Exec(step.Before);
    DescribedColumns d = Describe(c, step.Sql);
    EXPECT_NE(d.Serial, 0u);
    // The same description as a connection that read no result before.
    Conn fresh(db);
    // The fresh connection has no earlier list to share, so its description is the yardstick for
    // the shared one.
    ASSERT_TRUE(fresh.Connected) << fresh.Error();
    DescribedColumns first = Describe(fresh, step.Sql);
    EXPECT_FALSE(d.Text.empty());
    EXPECT_EQ(d.Text, first.Text);
    if (step.SameAs >= 0) {
      EXPECT_EQ(d.Serial, seen[static_cast<size_t>(step.SameAs)].Serial);
    } else if (!seen.empty()) {
      // Only the step directly before is compared, which is what -1 stands for; the first step has
      // no predecessor.
      EXPECT_NE(d.Serial, seen.back().Serial);
    }
    seen.push_back(d);
  }
  c.Exec("DROP TABLE m3_column_lists");
}

TEST(MySqlApiDirectMariaDb, CommandsOutOfSyncAndErrors) {
  CONNECT(c);
  ASSERT_EQ(c.Query("SELECT 1 UNION SELECT 2"), 0);
  MYSQL_RES r = Api().mysql_use_result(c.H);
  ASSERT_NE(r, nullptr);
  // The client itself refuses while rows are unread, so this is not a server error, as the next
  // line checks.
  EXPECT_EQ(c.Query("SELECT 3"), CR_COMMANDS_OUT_OF_SYNC);
  EXPECT_FALSE(Api().mysql_isservererror(c.H));
  Api().mysql_free_result(r);  // discards the unread rows
  EXPECT_EQ(c.Value("SELECT 3"), "3");
  // A syntax error comes from the server and leaves the session usable; the query two lines on
  // proves it.
  EXPECT_EQ(c.Query("SELEKT"), 1064);
  EXPECT_TRUE(Api().mysql_isservererror(c.H));
  EXPECT_EQ(c.Value("SELECT 4"), "4");
  EXPECT_EQ(Api().mysql_ping(c.H), 0);
  EXPECT_EQ(Api().mysql_select_db(c.H, "m3_no_such_db"), 1049);
  // Returns to the test database after the refused change, so that the session does not depend on
  // what the failed call left behind.
  EXPECT_EQ(Api().mysql_select_db(c.H, db.Database), 0);
  // A connection of its own is killed over this one.
  Conn victim(db);
  ASSERT_TRUE(victim.Connected);
  EXPECT_EQ(Api().mysql_kill(c.H, Api().mysql_thread_id(victim.H)), 0) << c.Error();
  // Any error will do, because the loss can be noticed while sending or while reading.
  EXPECT_NE(victim.Query("SELECT 1"), 0);
}

// An execution sent behind its prepare (one round trip): the rows of a
// single execution; another command before Execute reads the answer away,
// and Execute then refuses (2014) rather than run the statement a second
// time; a refused prepare reads the
// refused execution's answer too; a statement that turns out to have a
// placeholder, and a statement closed before it runs, leave the connection
// in step. The server's own count of executions tells how often it ran.
TEST(MySqlApiDirectMariaDb, ExecutionBehindThePrepare) {
  CONNECT(c);
  c.Exec("DROP TABLE IF EXISTS m3_behind");
  c.Exec("CREATE TABLE m3_behind (k INT, v VARCHAR(10))");
  c.Exec("INSERT INTO m3_behind VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  // The counter belongs to the session, so other connections do not disturb it, and SHOW goes out
  // as a plain query, which does not raise it. Column 0 of the row is the counter's name, column 1
  // its value.
  auto executions = [&] { return std::stoll(c.Rows("SHOW SESSION STATUS LIKE 'Com_stmt_execute'")[0][1]); };
  struct TCase {
    const char* Name;
    const char* Sql;
    bool Between;    // a query of its own between the prepare and Execute
    bool CloseOnly;  // closed without running
    // 0 means that the server accepts the prepare; any other value is the error number the prepare
    // must return.
    int PrepareError;
    const char* Rows;   // what Execute reads ("k=v;"), nullptr: not run
    long long Runs;     // executions the server counted
  } cases[] = {
      {"rows in one round trip", "SELECT k, v FROM m3_behind ORDER BY k", false, false, 0, "1=a;2=b;3=c;", 1},
      {"a query between", "SELECT k, v FROM m3_behind WHERE k > 1 ORDER BY k", true, false, 0, nullptr, 1},
      {"refused prepare", "SELECT k FROM m3_no_such_table", false, false, 1146, nullptr, 0},
      {"closed before it runs", "SELECT k, v FROM m3_behind", false, true, 0, nullptr, 1},
      // (the execution sent without its value is refused, and not counted)
      {"a placeholder", "SELECT k, v FROM m3_behind WHERE k = ?", false, false, 0, "2=b;", 1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // Each case compares a difference, so the executions of the cases before it do not matter.
    const long long before = executions();
    MYSQL_STMT st = Api().mysql_stmt_init(c.H);
    const std::string sql = t.Sql;
    // Has to be requested before the prepare, since that call is the one that sends the execution
    // along.
    Api()._mysql_stmt_execute_behind_prepare(st);
    const int32_t prepared =
        Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()), static_cast<uint32_t>(sql.size()));
    if (t.PrepareError != 0) {
      // A refused prepare leaves no statement to execute, so the counter stays where it was, but
      // the handle still has to be closed.
      EXPECT_EQ(prepared, t.PrepareError);
      Api().mysql_stmt_close(st);
    } else {
      ASSERT_EQ(prepared, 0) << Api().mysql_stmt_error(st);
      if (t.Between) {
        // To reach its own answer this query has to get past that of the execution already sent,
        // so the statement has run by now and its rows are gone.
        EXPECT_EQ(c.Value("SELECT 7"), "7");
      }
      if (t.CloseOnly) {
        Api().mysql_stmt_close(st);
      } else {
        TestParams params;
        // Only the placeholder case takes a value. With k = 2 it selects the row "2=b;", and the
        // execution sent ahead without a value does not count.
        if (sql.find('?') != std::string::npos) {
          params.Items.resize(1);
          params.Items[0].Type = mydt::Int32;
          params.Items[0].Value = Variant(int32_t{2});
        }
        if (t.Between) {
          // The statement ran behind its prepare: it is not sent again.
          EXPECT_EQ(Api()._mysql_stmt_execute(st, &params, true), 2014);
          Api().mysql_stmt_close(st);
          EXPECT_EQ(c.Value("SELECT 42"), "42");
          EXPECT_EQ(executions() - before, t.Runs);
          continue;
        }
        ASSERT_EQ(Api()._mysql_stmt_execute(st, &params, true), 0) << Api().mysql_stmt_error(st);
        TMYSQL_BINDS unused;
        ASSERT_EQ(Api()._mysql_stmt_bind_result(st, unused), 0) << Api().mysql_stmt_error(st);
        std::string got;
        MYSQL_ROW row = nullptr;
        while (Api()._mysql_stmt_fetch(st, row) == 0) {
          TLenArr lens(2);
          Api()._mysql_stmt_fetch_lengths(row, lens);
          // The value lies inside the received row at any address, so the four bytes are read
          // without assuming alignment.
          got += std::to_string(GetUnaligned<int32_t>(Api()._mysql_stmt_fetch_value_ptr(st, 0))) + "=" +
                 std::string(reinterpret_cast<const char*>(Api()._mysql_stmt_fetch_value_ptr(st, 1)),
                             static_cast<size_t>(lens[1])) +
                 ";";
        }
        // Cases that get this far must name their rows: a null Rows belongs to those that leave
        // earlier, and comparing with it here would be undefined.
        EXPECT_EQ(got, t.Rows);
        Api().mysql_stmt_close(st);
      }
    }
    // The connection is in step, and the statement ran as often as said.
    EXPECT_EQ(c.Value("SELECT 42"), "42");
    EXPECT_EQ(executions() - before, t.Runs);
  }
  c.Exec("DROP TABLE m3_behind");
}

// An execution sent behind its prepare whose session is killed while it
// runs: the command after it meets the loss and the session is dropped, and
// Execute then answers that the server is gone, not that the session is out
// of step.
TEST(MySqlApiDirectMariaDb, ExecutionBehindThePrepareOnAKilledSession) {
  CONNECT(c);
  Conn victim(db);
  ASSERT_TRUE(victim.Connected);
  MYSQL_STMT st = Api().mysql_stmt_init(victim.H);
  // The sleep keeps the execution running on the server while the kill from the other connection
  // arrives.
  const std::string sql = "SELECT SLEEP(5)";
  Api()._mysql_stmt_execute_behind_prepare(st);
  // The prepare succeeds although the execution behind it is still sleeping: its answer is left to
  // be read later.
  ASSERT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())),
            0)
      << Api().mysql_stmt_error(st);
  EXPECT_EQ(Api().mysql_kill(c.H, Api().mysql_thread_id(victim.H)), 0) << c.Error();
  EXPECT_NE(victim.Query("SELECT 7"), 0);
  // As the connection does on a lost link: the session is dropped.
  Api().Abandon(victim.H);
  TestParams params;
  const int32_t executed = Api()._mysql_stmt_execute(st, &params, true);
  // 2006 (server has gone away) and 2013 (connection lost) both tell of a lost session; 2014,
  // commands out of sync, would be the wrong answer.
  EXPECT_TRUE(executed == 2006 || executed == 2013) << executed;
  Api().mysql_stmt_close(st);
}

TEST(MySqlApiDirectMariaDb, RowsAbove16MiB) {
  CONNECT(c);
  // A protocol packet carries at most 16777215 bytes, so this value of 17825795 bytes has to be
  // put together from two. The server's max_allowed_packet must be above this size.
  const int big = 17 * 1024 * 1024 + 3;
  ASSERT_EQ(c.Query("SELECT REPEAT('x', " + std::to_string(big) + "), 7"), 0) << c.Error();
  MYSQL_RES r = Api().mysql_use_result(c.H);
  ASSERT_NE(r, nullptr);
  MYSQL_ROW row = Api().mysql_fetch_row(r);
  ASSERT_NE(row, nullptr) << c.Error();
  TLenArr lens(2);
  Api()._mysql_fetch_lengths(r, lens);
  EXPECT_EQ(lens[0], big);
  const uint8_t* p = Api()._mysql_fetch_value_ptr(r, row, 0);
  EXPECT_EQ(p[0], 'x');
  // The first and the last byte are checked, and the 7 behind them shows that the next column is
  // found at the right place after the joined value.
  EXPECT_EQ(p[big - 1], 'x');
  EXPECT_EQ(Api()._mysql_fetch_value_str(row, 1), "7");
  EXPECT_EQ(Api().mysql_fetch_row(r), nullptr);
  Api().mysql_free_result(r);

  // The same through the binary protocol, with a 17 MiB parameter going out.
  const std::string sql = "SELECT LENGTH(?), REPEAT('y', " + std::to_string(big) + ")";
  MYSQL_STMT st = Api().mysql_stmt_init(c.H);
  ASSERT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0);
  TestParams prm;
  prm.Items.resize(1);
  // The outgoing direction: the parameter is too large for one packet as well and has to be split
  // by the client.
  prm.Items[0].Type = mydt::AStr;
  prm.Items[0].Value = Variant(AnsiString(static_cast<size_t>(big), 'z'));
  ASSERT_EQ(Api()._mysql_stmt_execute(st, &prm, false), 0) << Api().mysql_stmt_error(st);
  TMYSQL_BINDS unused;
  ASSERT_EQ(Api()._mysql_stmt_bind_result(st, unused), 0);
  MYSQL_ROW brow = nullptr;
  ASSERT_EQ(Api()._mysql_stmt_fetch(st, brow), 0) << Api().mysql_stmt_error(st);
  TLenArr blens(2);
  Api()._mysql_stmt_fetch_lengths(brow, blens);
  EXPECT_EQ(blens[1], big);
  EXPECT_EQ(Api()._mysql_stmt_fetch(st, brow), MYSQL_NO_DATA);
  Api().mysql_stmt_close(st);
}

TEST(MySqlApiDirectMariaDb, LongDataInPieces) {
  CONNECT(c);
  c.Exec("DROP TABLE IF EXISTS m3_long");
  c.Exec("CREATE TABLE m3_long (id INT, b LONGBLOB)");
  const std::string sql = "INSERT INTO m3_long VALUES (?, ?)";
  MYSQL_STMT st = Api().mysql_stmt_init(c.H);
  ASSERT_EQ(Api().mysql_stmt_prepare(st, reinterpret_cast<const uint8_t*>(sql.data()),
                                     static_cast<uint32_t>(sql.size())), 0);
  std::string expected;
  // Pieces of 100000, 100001 and 100002 bytes, 300003 in all. Different letters reveal a wrong
  // order, and the zero byte at the start of each piece shows that the data is not treated as a
  // terminated string.
  for (int piece = 0; piece < 3; ++piece) {
    std::string chunk(100000 + piece, static_cast<char>('a' + piece));
    chunk[0] = '\0';
    expected += chunk;
    // The index counts placeholders from 0, so 1 is the blob column. Pieces are appended in the
    // order sent and must all go out between the prepare and the execute.
    ASSERT_EQ(Api().mysql_stmt_send_long_data(st, 1, reinterpret_cast<const uint8_t*>(chunk.data()),
                                              chunk.size()), 0);
  }
  TestParams p;
  p.Items.resize(2);
  p.Items[0].Type = mydt::Int32;
  p.Items[0].Value = Variant(1);
  p.Items[1].Type = mydt::Blob;
  p.Items[1].Null = true;  // the value came as long data
  ASSERT_EQ(Api()._mysql_stmt_execute(st, &p, false), 0) << Api().mysql_stmt_error(st);
  EXPECT_EQ(Api().mysql_stmt_affected_rows(st), 1);
  Api().mysql_stmt_close(st);
  EXPECT_EQ(c.Value("SELECT LENGTH(b) FROM m3_long"), std::to_string(expected.size()));
  // The length check above gives a short message on failure; this one compares the content byte by
  // byte.
  EXPECT_EQ(c.Value("SELECT b FROM m3_long"), expected);
  c.Exec("DROP TABLE m3_long");
}

// Creates a file of its own for each call; the caller has to unlink it. The name must be a
// writable array, since mkstemp replaces the X characters in place.
std::string TempFile(const std::string& content) {
  char name[] = "/tmp/m3_infile_XXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  return name;
}

TEST(MySqlApiDirectMariaDb, LoadDataLocalOffAndOn) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  std::string content;
  // A line takes 7 characters plus the number twice, which makes 42780 bytes for the 3000 lines.
  for (int i = 0; i < 3000; ++i) content += std::to_string(i) + "\tline " + std::to_string(i) + "\n";
  ASSERT_GT(content.size(), 20000u);
  const std::string file = TempFile(content);
  const std::string load = "LOAD DATA LOCAL INFILE '" + file + "' INTO TABLE m3_load";
  {
    // The block closes this connection before the next one opens; the table it creates stays
    // behind for the second block.
    Conn off(db, false);
    ASSERT_TRUE(off.Connected);
    off.Exec("DROP TABLE IF EXISTS m3_load");
    off.Exec("CREATE TABLE m3_load (n INT, s VARCHAR(40))");
    // Refused: the server gets no data (or refuses the statement itself).
    off.Query(load);
    // The count decides, not the result of the query before, because the refusal may come from the
    // client or from the server.
    EXPECT_EQ(off.Value("SELECT COUNT(*) FROM m3_load"), "0");
  }
  {
    Conn on(db, true);
    ASSERT_TRUE(on.Connected);
    ASSERT_EQ(on.Query(load), 0) << on.Error();
    // The server's row count for the load, which the next query confirms from the table itself.
    EXPECT_EQ(Api().mysql_affected_rows(on.H), 3000);
    EXPECT_EQ(on.Value("SELECT COUNT(*) FROM m3_load"), "3000");
    EXPECT_EQ(on.Value("SELECT s FROM m3_load WHERE n = 2999"), "line 2999");
    // A missing file: the exchange completes and the file error follows.
    const std::string missing = "LOAD DATA LOCAL INFILE '/nonexistent/m3_nothing' INTO TABLE m3_load";
    // The error of opening the file leaves the call as an exception. The count after it shows that
    // no rows were added and that the connection still answers in step.
    EXPECT_ANY_THROW(on.Query(missing));
    EXPECT_EQ(on.Value("SELECT COUNT(*) FROM m3_load"), "3000");
    on.Exec("DROP TABLE m3_load");
  }
  unlink(file.c_str());
}

}  // namespace
}  // namespace ombrix
