// The MySQL rewrites of ODBC escape clauses and {call} escapes run on the
// real MariaDB of the test fixture: each rewritten text is sent as it would
// be sent by a statement and its result compared with the value the escape
// stands for.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlDataTypes.h"
#include "mysql/client/MySqlResultSet.h"
#include "mysql/client/MySqlSession.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXModules.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

// Whoever asks for the API first starts the modules, and later calls skip that step. In each test
// CONNECT opens its connection through here before the first PrepareSQLText, so the lexers are
// ready when a text is prepared; code that prepares a text without a connection has to call this
// first.
TMySQLAPIDirect& Api() {
  static std::once_flag once;
  // The SQL text preparation reads with the provider's lexers.
  std::call_once(once, [] { test::StartDriverModules(); });
  return MyAPIDirect();
}

// Owns one server session. Copying is deleted because the destructor closes H, and a copy would
// close the same handle again.
class TEscapeConn {
public:
  explicit TEscapeConn(const MariaDbServer& db) {
    H = Api().mysql_init(nullptr);
    Api().SetIsUtf8(H, true);
    // A failed connect is only recorded in Connected. H stays open until the destructor, so
    // CONNECT can still read the server's message through Error().
    Connected = Api().mysql_real_connect(H, db.Host, db.User, db.Password, db.Database,
                                         static_cast<uint32_t>(db.Port), "", 0) != nullptr;
    // The session talks utf8mb4, the same charset that the first test's macros report to the
    // rewriting.
    if (Connected) Rows("SET NAMES utf8mb4");
  }
  ~TEscapeConn() { Api().mysql_close(H); }
  TEscapeConn(const TEscapeConn&) = delete;
  TEscapeConn& operator=(const TEscapeConn&) = delete;

  std::string Error() { return std::to_string(Api().mysql_errno(H)) + " " + Api().mysql_error(H); }

  // Rows of one statement; NULL as "<null>". A failing statement fails the
  // test with the server's message.
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    int32_t rc = Api().mysql_real_query(H, reinterpret_cast<const uint8_t*>(sql.data()),
                                        static_cast<uint32_t>(sql.size()));
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void. The caller
    // gets an empty result and goes on.
    EXPECT_EQ(rc, 0) << sql << ": " << Error();
    if (rc != 0) return out;
    // Statements without a result set, such as CREATE or INSERT, give null here and return no
    // rows. Otherwise the rows are read from the connection as they are fetched, so the loop runs
    // to the end and the result is freed before the next statement uses H.
    MYSQL_RES r = Api().mysql_use_result(H);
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

// Puts literal values in place of a statement's markers, in marker order:
// the values a statement would bind.
std::string BindLiterals(const AnsiString& sql, const std::vector<std::string>& values) {
  // The markers are byte offsets of the "?" characters, counted from 0. For "f(?, ?)" they are 2
  // and 5: with the values 1 and 2 the loop appends "f(" and "1", goes on at 3 with ", " and "2",
  // and the tail from 6 adds ")", giving "f(1, 2)". Values go in as they are, so a string or date
  // has to bring its own quotes.
  std::vector<size_t> markers = FindParameterMarkers(sql);
  EXPECT_EQ(markers.size(), values.size()) << sql;
  std::string out;
  size_t pos = 0;
  // When the counts differ the test has already failed above; the loop then stops at the shorter
  // list, so neither is read past its end.
  for (size_t i = 0; i < markers.size() && i < values.size(); ++i) {
    out.append(sql, pos, markers[i] - pos);
    out += values[i];
    pos = markers[i] + 1;
  }
  // With no markers pos is still 0 and the whole text is copied unchanged.
  out.append(sql, pos, std::string::npos);
  return out;
}

// For use directly in a test body: the skip and the assertions return from the enclosing function,
// which they could not do for the test from inside a helper. The server record is filled before
// the connection reads it, and since the macro declares db it fits only once in a scope.
#define CONNECT(name)         \
  MariaDbServer db;           \
  OMBRIX_REQUIRE_MARIADB(db); \
  TEscapeConn name(db);       \
  ASSERT_TRUE(name.Connected) << name.Error()

TEST(ODBCEscapesMariaDb, RewrittenEscapesGiveTheirValues) {
  CONNECT(c);
  // OR REPLACE lets the test run again after one that stopped before its DROP.
  c.Rows("CREATE OR REPLACE TABLE o3b_t1 (a INT)");
  c.Rows("CREATE OR REPLACE TABLE o3b_t2 (b INT)");
  // The outer join below counts 2 because a = 1 finds its partner and a = 2 is kept with NULL; an
  // inner join would count 1.
  c.Rows("INSERT INTO o3b_t1 VALUES (1), (2)");
  c.Rows("INSERT INTO o3b_t2 VALUES (1)");
  TODBCMySQLMacros macros;
  // Version and charset are fixed here and not asked from the connection, so the rewriting has the
  // same input whichever server the fixture runs.
  macros.ServerMajorVersion = [] { return 10; };
  macros.ServerCharset = [] { return AnsiString("utf8mb4"); };
  struct Case {
    const char* Escape;
    const char* Value;
  };
  // Some expected values tell right rewriting from a near miss: LENGTH leaves out the trailing
  // blanks ('ab  ' gives 2), 12.345 rounds to 12.35 at two decimals, and one day and six hours are
  // 30 hours. The last case holds an escape inside a string, which must come back untouched.
  const Case cases[] = {
      {"SELECT {fn UCASE('abc')}", "ABC"},
      {"SELECT {fn LENGTH('ab  ')}", "2"},
      {"SELECT {fn CHAR(65)}", "A"},
      {"SELECT {d '2024-01-31'}", "2024-01-31"},
      {"SELECT {t '10:11:12'}", "10:11:12"},
      {"SELECT {ts '2024-01-31 10:11:12'}", "2024-01-31 10:11:12"},
      {"SELECT {fn CONVERT(12, SQL_VARCHAR)}", "12"},
      {"SELECT {fn CONVERT('12.345', SQL_DECIMAL(10,2))}", "12.35"},
      {"SELECT {fn CONVERT('42', SQL_INTEGER)}", "42"},
      {"SELECT {fn CONVERT('1.5', SQL_DOUBLE)}", "1.5"},
      {"SELECT {fn CONVERT('2024-01-31 10:00:00', SQL_DATE)}", "2024-01-31"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, '2024-01-01', '2024-01-31')}", "30"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2024-01-01 00:00:00'}, {ts '2024-01-02 06:00:00'})}",
       "30"},
      // A GUID is its 36 characters of text, the braces dropped.
      {"SELECT {guid '{01234567-89AB-CDEF-0123-456789ABCDEF}'}", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"SELECT 'a_c' LIKE 'a!_c' {escape '!'}, 'abc' LIKE 'a!_c' {escape '!'}", "1"},
      {"SELECT COUNT(*) FROM {oj o3b_t1 LEFT OUTER JOIN o3b_t2 ON o3b_t1.a = o3b_t2.b}", "2"},
      {"SELECT [my col] FROM (SELECT 7 AS `my col`) t", "7"},
      {"SELECT '{fn UCASE(x)}'", "{fn UCASE(x)}"},
  };
  for (const Case& k : cases) {
    // The flag true says that a backslash escapes inside strings, which is how the session reads
    // them as long as its sql_mode lacks NO_BACKSLASH_ESCAPES.
    AnsiString sql = PrepareSQLText(k.Escape, MySQLSQLTextContext(&macros, true)).Text;
    EXPECT_EQ(c.Value(sql), k.Value) << k.Escape << " -> " << sql;
  }
  // The LIKE escape case also checks that a non-match stays a non-match.
  auto rows = c.Rows(PrepareSQLText("SELECT 'abc' LIKE 'a!_c' {escape '!'}",
                                    MySQLSQLTextContext(&macros, true)).Text);
  // A fatal check, since the next line indexes the first row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "0");
  c.Rows("DROP TABLE o3b_t1, o3b_t2");
}

// The markers the preparation counts are the ones the server counts when it
// prepares the text, in both backslash modes: strings, quoted names and
// comments are read alike, executable comments hold markers, and a "#"
// comment runs to the line feed.
TEST(ODBCEscapesMariaDb, MarkersAreTheServersParameters) {
  CONNECT(c);
  TODBCMySQLMacros macros;
  macros.ServerMajorVersion = [] { return 10; };
  struct Case {
    const char* Text;
    bool Backslash;
  };
  // No count is written down, because the server's own is the reference. In the first text the
  // backslash keeps both quoted question marks inside their strings, leaving 2 markers. The "#"
  // text has none, as its carriage return does not end the comment, while the "-- " text has 1
  // after its line feed. In "--?" no blank follows the dashes, so they are two minus signs and the
  // question mark is a marker.
  const Case cases[] = {
      {"SELECT '\\'?', ?, \"\\\"?\", ?", true},
      {"SELECT `a\\`, ? FROM (SELECT 1 AS `a\\`) t", true},
      {"SELECT 'a\\', ?, 'b''?', ?", false},
      {"SELECT /*!50000 ?, */ ? /* ?, */", true},
      {"SELECT /*M!100000 ?, */ {fn UCASE(?)}", false},
      {"SELECT 1 # ?\r, ?", true},
      {"SELECT 1 -- ?\r\n, ?", true},
      {"SELECT 1 --?, `{call p(?)}` FROM (SELECT 1 AS `{call p(?)}`) t", true},
      {"SELECT [a?b] FROM (SELECT 1 AS `a?b`) t WHERE ? = 1", false},
  };
  for (bool backslash : {true, false}) {
    // The session mode, the macros and the context flag have to change together. If one lagged
    // behind, server and preparation would end strings at different quotes: 'a\' is a complete
    // string only without backslash escapes.
    c.Rows(backslash ? "SET SESSION sql_mode = ''" : "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    macros.BackslashEscapes = backslash;
    for (const Case& k : cases) {
      if (k.Backslash != backslash) continue;
      TPreparedSQLText p = PrepareSQLText(k.Text, MySQLSQLTextContext(&macros, backslash));
      MYSQL_STMT stmt = Api().mysql_stmt_init(c.H);
      ASSERT_NE(stmt, nullptr);
      int32_t rc = Api().mysql_stmt_prepare(stmt, reinterpret_cast<const uint8_t*>(p.Text.data()),
                                            static_cast<uint32_t>(p.Text.size()));
      EXPECT_EQ(rc, 0) << p.Text << ": " << c.Error();
      // A parameter count means something only after a successful prepare; the handle is closed in
      // either case.
      if (rc == 0) {
        EXPECT_EQ(Api().mysql_stmt_param_count(stmt), p.Markers.size()) << k.Text << " -> " << p.Text;
      }
      Api().mysql_stmt_close(stmt);
    }
  }
}

TEST(ODBCEscapesMariaDb, CallWithOutputParametersAsSeparateStatements) {
  CONNECT(c);
  // A procedure and a function left by a stopped run would make the CREATE statements fail.
  c.Rows("DROP PROCEDURE IF EXISTS o3b_p");
  c.Rows("DROP FUNCTION IF EXISTS o3b_f");
  // With a = 5 and d = 2024-01-31 the procedure sets b to 10 and d to 2024-02-05, the two values
  // checked at the end.
  c.Rows("CREATE PROCEDURE o3b_p(IN a INT, OUT b INT, INOUT d DATE) "
         "BEGIN SET b = a * 2; SET d = DATE_ADD(d, INTERVAL a DAY); END");
  c.Rows("CREATE FUNCTION o3b_f(x INT) RETURNS INT DETERMINISTIC RETURN x + 100");
  TODBCMySQLMacros macros;
  auto quote = [](const AnsiString& v) { return QuoteSQLLiteral(v, true); };
  using D = TParamDirection;

  TCallEscapeInfo call = PrepareSQLText("{call o3b_p(?, ?, ?)}", MySQLSQLTextContext(&macros, true)).Call;
  std::vector<TCallParamInfo> params(3);
  params[0].Direction = D::pdInput;
  params[0].DataType = dtInt32;
  params[1].Direction = D::pdOutput;
  params[1].DataType = dtInt32;
  params[2].Direction = D::pdInputOutput;
  params[2].DataType = dtDate;
  params[2].Name = "due";
  TMySQLCallRewrite r = BuildMySQLCallWithOutParams(call, params, quote);
  ASSERT_EQ(r.Statements.size(), 3u) << r.Text();
  // One literal for each parameter of the call, in call order, so whichever number a statement
  // names has a value, the output parameter included.
  const std::vector<std::string> values{"'5'", "'0'", "'2024-01-31'"};
  std::vector<std::vector<std::string>> last;
  for (const TCallStatement& s : r.Statements) {
    std::vector<std::string> bound;
    // ParamNumbers names, for each marker of this statement, the call parameter it takes, counted
    // from 1; hence the n - 1.
    for (int n : s.ParamNumbers) bound.push_back(values[static_cast<size_t>(n - 1)]);
    // All statements go through the same connection, because server variables that carry values
    // from one to the next exist only within a session. After the loop last holds the rows of the
    // final statement.
    last = c.Rows(BindLiterals(s.SQL, bound));
  }
  ASSERT_EQ(last.size(), 1u);
  // Only the OUT and INOUT values come back, in parameter order; the plain input a is not among
  // them.
  EXPECT_EQ(last[0], (std::vector<std::string>{"10", "2024-02-05"}));

  // {? = call f(?)}: the return value through a variable.
  TCallEscapeInfo fcall = PrepareSQLText("{? = call o3b_f(?)}", MySQLSQLTextContext(&macros, true)).Call;
  std::vector<TCallParamInfo> fparams(2);
  // The "?" before the "=" is parameter 1, the result, so the argument of the function is
  // parameter 2.
  fparams[0].Direction = D::pdResult;
  fparams[1].Direction = D::pdInput;
  TMySQLCallRewrite f = BuildMySQLCallWithOutParams(fcall, fparams, quote);
  ASSERT_EQ(f.Statements.size(), 2u) << f.Text();
  // The result takes no input, so this statement has a single marker, the argument 7. The function
  // adds 100, and the second statement reads back 107.
  c.Rows(BindLiterals(f.Statements[0].SQL, {"7"}));
  EXPECT_EQ(c.Value(f.Statements[1].SQL), "107");

  // A call without parameters, as counted when the text is set.
  AnsiString counted = PrepareSQLText("{call o3b_p}", MySQLSQLTextContext(&macros, true)).Text;
  // The missing parentheses are added and the name is quoted.
  EXPECT_EQ(counted, "CALL `o3b_p` ()");
  c.Rows("DROP PROCEDURE o3b_p");
  c.Rows("DROP FUNCTION o3b_f");
}

}  // namespace
}  // namespace ombrix
