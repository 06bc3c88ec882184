// The MySQL escape rewrites and {call} texts, checked on the text they
// produce: a table of escapes, the character-set and version cases, and the
// rebuilt calls with their statements and parameter numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mysql/provider/MyClasses.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "odbc/mysql/TestSupport.h"
#include "runtime/MemDataTypes.h"

namespace ombrix {
namespace {

// Checks how ODBC escapes, bracket names and calls are turned into MySQL text by comparing whole
// strings; no statement is sent to a server. The input goes through PrepareSQLText with a MySQL
// context made of a macros object and the session's backslash mode, and the result carries the
// text, its parameter markers and the parsed call. The call tests hand that parsed call, with a
// direction for each parameter, to BuildMySQLCallWithOutParams, which answers a list of statements
// and the parameter numbers each of them binds. Many tests share one macros object, so those that
// switch its backslash flag set it back to true at the end.
AnsiString Rewrite(TODBCMySQLMacros& macros, const AnsiString& sql) {
  return PrepareSQLText(sql, MySQLSQLTextContext(&macros, true)).Text;
}

// Hands out the same static object on each call, with the version and character set replaced. A
// reference obtained earlier therefore changes too, and BackslashEscapes keeps whatever value the
// last test gave it. The lambda holds the charset pointer and not a copy, so the text must outlive
// the use of the object; string literals do.
TODBCMySQLMacros& Macros(int major, const char* charset) {
  static TODBCMySQLMacros macros;
  macros.ServerMajorVersion = [major] { return major; };
  macros.ServerCharset = [charset] { return AnsiString(charset); };
  return macros;
}

// The quoter for sessions in which a backslash escapes; a test in the other mode passes its own
// with false.
AnsiString Quote(const AnsiString& v) { return QuoteSQLLiteral(v, true); }

TEST(MySQLMacros, EscapeTable) {
  struct Case {
    // The texts are compared with their blanks: the one after the d in {d '2024-01-31'} is still
    // there in DATE( '2024-01-31').
    const char* In;
    const char* Out;
  };
  // Some escapes, such as {fn UCASE(name)}, stay as written. ODBC's LENGTH counts characters
  // without trailing blanks, so it becomes CHAR_LENGTH(RTRIM(name)). CONVERT chooses its form by
  // the type name: SQL_DOUBLE gives (x+ '0'), because MySQL calculates with a string operand in
  // floating point, an unknown name is passed on as it is, and a missing one becomes UNKNOWN.
  // Escapes nested in one that stays are still rewritten, as in the CONCAT case.
  const Case cases[] = {
      {"SELECT {fn UCASE(name)} FROM t", "SELECT {fn UCASE(name)} FROM t"},
      {"SELECT {fn LENGTH(name)}", "SELECT CHAR_LENGTH(RTRIM(name))"},
      {"SELECT {d '2024-01-31'}", "SELECT DATE( '2024-01-31')"},
      {"SELECT {t '10:11:12'}", "SELECT TIME( '10:11:12')"},
      {"SELECT {ts '2024-01-31 10:11:12.5'}", "SELECT TIMESTAMP( '2024-01-31 10:11:12.5')"},
      {"SELECT {fn CONVERT(n, SQL_VARCHAR)}", "SELECT CAST(n AS CHAR)"},
      {"SELECT {fn CONVERT(n, SQL_WVARCHAR(20))}", "SELECT CAST(n AS CHAR(20))"},
      {"SELECT {fn CONVERT(b, SQL_VARBINARY)}", "SELECT CAST(b AS BINARY)"},
      {"SELECT {fn CONVERT(price, SQL_DECIMAL(10,2))}", "SELECT CAST(price AS DECIMAL(10,2))"},
      {"SELECT {fn CONVERT(price, SQL_NUMERIC)}", "SELECT CAST(price AS DECIMAL(19, 4))"},
      {"SELECT {fn CONVERT(x, SQL_BIGINT)}", "SELECT CAST(x AS SIGNED)"},
      {"SELECT {fn CONVERT(x, SQL_DOUBLE)}", "SELECT (x+ '0')"},
      {"SELECT {fn CONVERT(x, SQL_TYPE_DATE)}", "SELECT DATE(x)"},
      {"SELECT {fn CONVERT(x, SQL_TIME)}", "SELECT TIME(x)"},
      {"SELECT {fn CONVERT(x, SQL_TIMESTAMP)}", "SELECT TIMESTAMP(x)"},
      {"SELECT {fn CONVERT(x, SQL_GUID)}", "SELECT CAST(x AS BINARY(16))"},
      {"SELECT {fn CONVERT(x, SQL_INTERVAL_DAY)}", "SELECT CAST(x AS CHAR)"},
      {"SELECT {fn CONVERT(x, MY_TYPE)}", "SELECT CONVERT(x, MY_TYPE)"},
      {"SELECT {fn CONVERT(x)}", "SELECT CONVERT(x,UNKNOWN)"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_DAY, started, ended)}",
       "SELECT TIMESTAMPDIFF(DAY, started, ended)"},
      {"SELECT {fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND,a,b)}", "SELECT TIMESTAMPDIFF(MICROSECOND,a,b)"},
      {"SELECT {fn TIMESTAMPDIFF( SQL_TSI_QUARTER ,a,b)}", "SELECT TIMESTAMPDIFF(QUARTER,a,b)"},
      {"SELECT {fn TIMESTAMPDIFF(a, b)}", "SELECT TIMESTAMPDIFF(a, b)"},
      {"SELECT * FROM {oj a LEFT JOIN b ON a.x = b.x}", "SELECT * FROM {oj  a LEFT JOIN b ON a.x = b.x}"},
      {"WHERE a LIKE 'x\\\\_' {escape '\\\\'}", "WHERE a LIKE 'x\\\\_' ESCAPE '\\\\'"},
      // A GUID is its 36 characters of text (braces around it dropped).
      {"SELECT {guid '{12345678-1234-1234-1234-123456789012}'}", "SELECT  '12345678-1234-1234-1234-123456789012'"},
      {"SELECT {guid '12345678-1234-1234-1234-123456789012'}", "SELECT  '12345678-1234-1234-1234-123456789012'"},
      {"SELECT {fn CONCAT({fn LENGTH(a)}, {d '2024-01-01'})}",
       "SELECT {fn CONCAT(CHAR_LENGTH(RTRIM(a)), DATE( '2024-01-01'))}"},
      // Nothing inside literals, quoted names or comments is rewritten.
      {"SELECT '{d 1}', `{fn LENGTH(a)}` /* {ts x} */", "SELECT '{d 1}', `{fn LENGTH(a)}` /* {ts x} */"},
      {"SELECT [order] FROM [my`table]", "SELECT `order` FROM `my``table`"},
  };
  // Major version 10 keeps clear of the old-server rule, under which character and binary
  // conversions lose their CAST.
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) EXPECT_EQ(Rewrite(macros, c.In), c.Out) << c.In;
}

// {escape 'c'}: the character is written again as the session reads
// literals, whatever it is; the rest of the statement stays outside it.
TEST(MySQLMacros, LikeEscapeInEitherMode) {
  struct Case {
    bool Backslash;
    const char* In;
    const char* Out;
  };
  // Without the C++ escaping, the first case holds {escape '\'}: in backslash mode that one
  // character is written as '\\', the same result as for {escape '\\'}. With the mode off it stays
  // '\'. The quote after the single backslash has to close the literal, or the AND t = 'x' behind
  // it would be swallowed. The last case is one character of two bytes, which must not be split.
  const Case cases[] = {
      {true, "s LIKE 'a\\\\_%' {escape '\\'} AND t = 'x'", "s LIKE 'a\\\\_%' ESCAPE '\\\\' AND t = 'x'"},
      {true, "s LIKE 'a\\\\_%' {escape '\\\\'}", "s LIKE 'a\\\\_%' ESCAPE '\\\\'"},
      {false, "s LIKE 'a\\_%' {escape '\\'} AND t = 'x'", "s LIKE 'a\\_%' ESCAPE '\\' AND t = 'x'"},
      {true, "s LIKE 'a!_%' {escape '!'}", "s LIKE 'a!_%' ESCAPE '!'"},
      {false, "s LIKE 'a!_%' { ESCAPE  '!' }", "s LIKE 'a!_%' ESCAPE '!'"},
      {true, "s LIKE 'a''_%' {escape ''''}", "s LIKE 'a''_%' ESCAPE ''''"},
      {true, "s LIKE 'a#_%'{escape'#'}", "s LIKE 'a#_%'ESCAPE '#'"},
      {true, "s LIKE 'a\xC3\xA9_%' {escape '\xC3\xA9'}", "s LIKE 'a\xC3\xA9_%' ESCAPE '\xC3\xA9'"},
  };
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) {
    // The mode is held twice, in the macros object and in the context, and both are set from the
    // case so that they agree.
    macros.BackslashEscapes = c.Backslash;
    EXPECT_EQ(PrepareSQLText(c.In, MySQLSQLTextContext(&macros, c.Backslash)).Text, c.Out) << c.In;
  }
  // The object is shared and Macros does not reset this flag, so a false left here would reach
  // later tests.
  macros.BackslashEscapes = true;
}

TEST(MySQLMacros, CharUsesTheCharsetOnlyWhenItIsAName) {
  struct Case {
    const char* Charset;
    const char* In;
    const char* Out;
  };
  // With a Unicode character set the number is read as a code point through utf32 and then
  // converted, because a single byte such as 233 is no valid UTF-8 text. For latin1 the number is
  // the byte itself, so CHAR(233 USING latin1) is enough. Two arguments are left without a
  // character set, and so is the call when the name is empty or not a plain word.
  const Case cases[] = {
      {"utf8mb4", "SELECT {fn CHAR(65)}", "SELECT CONVERT(CHAR(65 USING utf32) USING utf8mb4)"},
      {"latin1", "SELECT {fn CHAR(233)}", "SELECT CHAR(233 USING latin1)"},
      {"utf8", "SELECT {fn CHAR(65)}", "SELECT CONVERT(CHAR(65 USING utf32) USING utf8)"},
      {"utf8mb4", "SELECT {fn CHAR(65, 66)}", "SELECT CHAR(65, 66)"},
      {"", "SELECT {fn CHAR(65)}", "SELECT CHAR(65)"},
      // A key value that is not a plain name never reaches the SQL text.
      {"latin1) UNION SELECT password FROM mysql.user -- ", "SELECT {fn CHAR(65)}",
       "SELECT CHAR(65)"},
      {"x y", "SELECT {fn CHAR(65)}", "SELECT CHAR(65)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rewrite(Macros(10, c.Charset), c.In), c.Out) << c.Charset;
  // Digits and underscores may be part of a name, but length counts as well: 65 letters are
  // refused although a letter by itself is fine.
  EXPECT_TRUE(IsValidCharsetName("utf8mb4_0900"));
  EXPECT_FALSE(IsValidCharsetName(AnsiString(65, 'a')));
}

// The character set of {fn CHAR(x)} comes from the connection itself; the
// provider takes only known character-set names, and the rewrite places a
// name into the text only when it is a plain name.
TEST(MySQLMacros, CharTakesTheConnectionsCharacterSet) {
  test::UseTestClientKeys();
  SQLHANDLE env = nullptr, dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, 200, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto& conn =
      static_cast<TODBCMySQLConnection&>(*IsValidHandle(dbc, THandleType::htConnection, false));
  // The object is created once, before the loop changes the properties, so the cases pass only if
  // it asks the connection for its character set at each rewrite.
  std::unique_ptr<TODBCMacros> owned = CreateMySQLMacros(&conn);
  auto& macros = static_cast<TODBCMySQLMacros&>(*owned);
  struct Case {
    bool Unicode;
    const char* Charset;
    const char* Out;
  };
  // With Unicode off, the connection's own name is used and an empty one falls back to utf8. With
  // Unicode on, latin1 gives way to utf8 while utf8mb4 is kept.
  const Case cases[] = {
      {false, "latin1", "SELECT CHAR(65 USING latin1)"},
      {false, "", "SELECT CONVERT(CHAR(65 USING utf32) USING utf8)"},
      {true, "latin1", "SELECT CONVERT(CHAR(65 USING utf32) USING utf8)"},
      {true, "utf8mb4", "SELECT CONVERT(CHAR(65 USING utf32) USING utf8mb4)"},
  };
  for (const Case& c : cases) {
    // Both properties are set for each case, since the connection would otherwise keep the value
    // of the case before.
    conn.MySQL().SetProp(prUseUnicode, Variant(c.Unicode));
    conn.MySQL().SetProp(prCharset, Variant(AnsiString(c.Charset)));
    EXPECT_EQ(Rewrite(macros, "SELECT {fn CHAR(65)}"), c.Out) << c.Charset;
  }
  // The provider refuses such a name when it is set, before a rewrite can ask for it.
  EXPECT_THROW(conn.MySQL().SetProp(prCharset, Variant(AnsiString("latin1) -- "))), Exception);
  // The macros were made from the connection, so they go first; freeing the environment ends the
  // connection too.
  owned.reset();
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// SQLNativeSqlW on a MySQL connection answers the text its statements send:
// the escapes and bracket names translated, the rest as written.
TEST(MySQLMacros, NativeSqlIsTheTextTheStatementsSend) {
  test::UseTestClientKeys();
  SQLHANDLE env = nullptr, dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, 200, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
  THandleRef envRef = IsValidHandle(env, THandleType::htEnvironment, false);
  ASSERT_TRUE(envRef);
  RootEnvironment(*envRef)->UnicodeInfo().SetType(TUnicodeType::utUTF16);
  RootEnvironment(*envRef)->UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  struct Case {
    const char32_t* In;
    const char* Out;
  };
  // This connection is never opened, and the {escape '\'} case shows that it then works in
  // backslash mode, as the character comes back doubled. The last case loses the blanks around the
  // statement, but the escape inside its literal stays.
  const Case cases[] = {
      {U"SELECT {fn LENGTH('ab  ')}", "SELECT CHAR_LENGTH(RTRIM('ab  '))"},
      {U"SELECT * FROM t WHERE s LIKE 'a!_%' {escape '!'}", "SELECT * FROM t WHERE s LIKE 'a!_%' ESCAPE '!'"},
      {U"SELECT * FROM t WHERE s LIKE 'a\\\\_%' {escape '\\'}",
       "SELECT * FROM t WHERE s LIKE 'a\\\\_%' ESCAPE '\\\\'"},
      {U"SELECT [a b] FROM t", "SELECT `a b` FROM t"},
      {U"  SELECT '{d x}' ", "SELECT '{d x}'"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = test::AppChars(c.In, 2);
    // The buffer is filled with 0xEE, not zeros, so the text ends properly only if the call writes
    // the terminator itself.
    std::vector<uint8_t> out(400, 0xEE);
    SQLINTEGER length = -1;
    EXPECT_EQ(SQLNativeSqlW(dbc, in.data(), SQL_NTS, out.data(), 200, &length), SQL_SUCCESS) << c.Out;
    EXPECT_EQ(test::AppText(out.data(), 2), c.Out);
    // The length is in characters without the terminator; the expected texts are ASCII, so their
    // byte count is the same number.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(std::string(c.Out).size()));
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

// The ODBC 2 date and time type names (codes 9, 10, 11) convert as their
// ODBC 3 forms (91, 92, 93).
TEST(MySQLMacros, ODBC2DateAndTimeNamesConvertAsTheirODBC3Forms) {
  struct Case {
    const char* Odbc2;
    const char* Odbc3;
    int16_t Code2, Code3;
    const char* Out;
  };
  const Case cases[] = {
      {"SQL_DATE", "SQL_TYPE_DATE", 9, 91, "SELECT DATE(x)"},
      {"SQL_TIME", "SQL_TYPE_TIME", 10, 92, "SELECT TIME(x)"},
      {"SQL_TIMESTAMP", "SQL_TYPE_TIMESTAMP", 11, 93, "SELECT TIMESTAMP(x)"},
  };
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) {
    AnsiString suffix;
    // The name lookup keeps the two generations apart, 9 for SQL_DATE and 91 for SQL_TYPE_DATE, so
    // it is the conversion that has to bring both to DATE(x).
    EXPECT_EQ(GetSQLTypeByName(c.Odbc2, suffix), c.Code2);
    EXPECT_EQ(GetSQLTypeByName(c.Odbc3, suffix), c.Code3);
    EXPECT_EQ(Rewrite(macros, AnsiString("SELECT {fn CONVERT(x, ") + c.Odbc2 + ")}"), c.Out);
    EXPECT_EQ(Rewrite(macros, AnsiString("SELECT {fn CONVERT(x, ") + c.Odbc3 + ")}"), c.Out);
  }
}

// The MySQL context reads the text in the session's backslash mode, with
// the MySQL lexer's comments, and quotes bracket names with backquotes.
TEST(MySQLMacros, TextIsReadInTheSessionsMode) {
  struct Case {
    const char* In;
    bool Backslash;
    const char* Out;
    size_t Markers;
  };
  const Case cases[] = {
      {"SELECT 'a\\', {d '2024-01-31'}, ?", true, "SELECT 'a\\', {d '2024-01-31'}, ?", 0},
      {"SELECT 'a\\', {d '2024-01-31'}, ?", false, "SELECT 'a\\', DATE( '2024-01-31'), ?", 1},
      {"SELECT /*!50000 {fn LENGTH(a)}, ? */ ?", true, "SELECT /*!50000 CHAR_LENGTH(RTRIM(a)), ? */ ?", 2},
      {"SELECT [a?b], [{fn LENGTH(x)}] FROM [db].[t] WHERE c = ?", true,
       "SELECT `a?b`, `{fn LENGTH(x)}` FROM `db`.`t` WHERE c = ?", 1},
      {"SELECT [it`s] FROM t WHERE c = '\\' AND d = ?", false,
       "SELECT `it``s` FROM t WHERE c = '\\' AND d = ?", 1},
  };
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) {
    macros.BackslashEscapes = c.Backslash;
    TPreparedSQLText p = PrepareSQLText(c.In, MySQLSQLTextContext(&macros, c.Backslash));
    EXPECT_EQ(p.Text, c.Out) << c.In;
    EXPECT_EQ(p.Markers.size(), c.Markers) << c.In;
  }
  macros.BackslashEscapes = true;
}

TEST(MySQLMacros, OldServersKeepCharacterAndBinaryValues) {
  // This leaves the shared object at version 3; a test that needs a newer server has to call
  // Macros again, as the later ones do.
  TODBCMySQLMacros& macros = Macros(3, "utf8");
  EXPECT_EQ(Rewrite(macros, "SELECT {fn CONVERT(n, SQL_VARCHAR)}"), "SELECT n");
  EXPECT_EQ(Rewrite(macros, "SELECT {fn CONVERT(n, SQL_BINARY)}"), "SELECT n");
  EXPECT_EQ(Rewrite(macros, "SELECT {fn CONVERT(n, SQL_INTEGER)}"), "SELECT CAST(n AS SIGNED)");
}

TEST(MySQLCallText, CountingTextOfTheStatement) {
  struct Case {
    const char* In;
    const char* Out;
    size_t Markers;
  };
  // The result marker of {? = call f(?)} is moved into the argument list, giving two markers in
  // the text for the two the application wrote. This form serves for counting; the one with
  // variables is built later, once the directions are known. Arguments are joined with a bare
  // comma, and a missing list becomes ().
  const Case cases[] = {
      {"{call p}", "CALL `p` ()", 0},
      {"{call p(?, 'x', ?)}", "CALL `p` (?,'x',?)", 2},
      {"{? = call f(?)}", "SELECT `f` (?,?)", 2},
      {"{call db.proc(?, 5)}", "CALL `db`.`proc` (?,5)", 1},
      {"{call `my``p`.x()}", "CALL `my``p`.`x` ()", 0},
      // A marker written inside the name is no parameter.
      {"{call p?(1)}", "CALL `p?` (1)", 0},
  };
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) {
    TPreparedSQLText p = PrepareSQLText(c.In, MySQLSQLTextContext(&macros, true));
    EXPECT_EQ(p.Text, c.Out) << c.In;
    EXPECT_EQ(p.Markers.size(), c.Markers) << c.In;
    EXPECT_TRUE(p.Call.IsCallEscape) << c.In;
  }
}

// A CALL statement written without the escape runs as the escape does when
// its argument list holds markers; a text without a procedure name before
// the list, or with a marker outside it, reaches the server as written.
TEST(MySQLCallText, NativeCallStatements) {
  struct Case {
    const char* In;
    const char* Out;
    bool IsCall;
    size_t Markers;
  };
  // Only a call with a marker in its list is rebuilt, so CALL p(1) keeps its text, while call db.p
  // (?, 5); loses its semicolon. The refused texts still report their markers, such as 2 for CALL
  // ?(?), as they are sent with parameters all the same.
  const Case cases[] = {
      {"CALL p(?, ?)", "CALL `p` (?,?)", true, 2},
      {"call db.p (?, 5);", "CALL `db`.`p` (?,5)", true, 1},
      {"CALL p(1)", "CALL p(1)", false, 0},
      {"call?()", "call?()", false, 1},
      {"CALL ?(?)", "CALL ?(?)", false, 2},
      {"CALL (?)", "CALL (?)", false, 1},
      {"CALL p ? (?)", "CALL p ? (?)", false, 2},
      {"CALL p(?) ?", "CALL p(?) ?", false, 2},
      {"CALL p)(?)", "CALL p)(?)", false, 1},
  };
  TODBCMySQLMacros& macros = Macros(10, "utf8mb4");
  for (const Case& c : cases) {
    TPreparedSQLText p = PrepareSQLText(c.In, MySQLSQLTextContext(&macros, true));
    EXPECT_EQ(p.Text, c.Out) << c.In;
    EXPECT_EQ(p.Call.IsCallEscape, c.IsCall) << c.In;
    EXPECT_EQ(p.Markers.size(), c.Markers) << c.In;
  }
}

// The defaults describe an integer without a name; an output parameter without a name is called @p
// and its position in the rebuilt text.
TCallParamInfo Param(TParamDirection dir, uint16_t type = dtInt32, const char* name = "",
                     int32_t size = 0, int32_t scale = 0) {
  TCallParamInfo p;
  p.Name = name;
  p.Direction = dir;
  p.DataType = type;
  p.Size = size;
  p.Scale = scale;
  return p;
}

// Parses with an object of its own, apart from the one Macros hands out, so changes to that one do
// not matter here. Its version and character set callbacks are not set.
TCallEscapeInfo ParsedCall(const char* text) {
  static TODBCMySQLMacros macros;
  return PrepareSQLText(text, MySQLSQLTextContext(&macros, true)).Call;
}

TEST(MySQLCallText, RebuiltWithParameterDirections) {
  using D = TParamDirection;
  struct Case {
    const char* Escape;
    std::vector<TCallParamInfo> Params;
    std::vector<AnsiString> Statements;
    // One list for each statement, holding the one-based numbers of the parameters its markers
    // take, in order. For an input/output second parameter it is {2}, {1}, {}: SET binds the
    // second, CALL the first and the closing SELECT none.
    std::vector<std::vector<int>> Numbers;
    bool UsesOut;
  };
  // Input values stay markers, and an unknown direction is treated as input. Outputs travel in
  // user variables: an input/output one is filled by a SET before the call, a function's result is
  // taken with INTO, and a last SELECT reads them all back, with CONCAT turning the values into
  // text. The number in @p2 is the parameter's position, even when the first one is named @total.
  // A name already starting with @ gets no second one.
  const Case cases[] = {
      {"{call p(?, ?)}", {Param(D::pdInput), Param(D::pdInput)}, {"CALL `p`(?, ?)"}, {{1, 2}}, false},
      {"{call p(?, ?)}",
       {Param(D::pdInput), Param(D::pdOutput, dtInt32)},
       {"CALL `p`(?, @p2)", "SELECT CONCAT(@p2) AS '@p2'"},
       {{1}, {}},
       true},
      {"{call p(?, ?)}",
       {Param(D::pdInput), Param(D::pdInputOutput, dtDate)},
       {"SET @p2 = ?", "CALL `p`(?, @p2)", "SELECT CONCAT(@p2) AS '@p2'"},
       {{2}, {1}, {}},
       true},
      {"{? = call f(?)}",
       {Param(D::pdOutput), Param(D::pdInput)},
       {"SELECT `f`(?) INTO @p1", "SELECT CONCAT(@p1) AS '@p1'"},
       {{2}, {}},
       true},
      {"{? = call f(?, 5)}",
       {Param(D::pdResult), Param(D::pdInput)},
       {"SELECT `f`(?, 5) INTO @p1", "SELECT CONCAT(@p1) AS '@p1'"},
       {{2}, {}},
       true},
      {"{call p(?, 'x', ?)}",
       {Param(D::pdInput), Param(D::pdUnknown)},
       {"CALL `p`(?, 'x', ?)"},
       {{1, 2}},
       false},
      {"{call p}", {}, {"CALL `p`()"}, {{}}, false},
      // Markers inside an argument expression are input values in text order.
      {"{call p(? + 1, CONCAT(?, 'x?'), ?)}",
       {Param(D::pdInput), Param(D::pdInput), Param(D::pdOutput, dtInt32)},
       {"CALL `p`(? + 1, CONCAT(?, 'x?'), @p3)", "SELECT CONCAT(@p3) AS '@p3'"},
       {{1, 2}, {}},
       true},
      {"{call p(?, ?, ?)}",
       {Param(D::pdOutput, dtUInt64, "total"), Param(D::pdOutput, dtFmtBCD, "", 10, 2),
        Param(D::pdInputOutput, dtWStr, "@name")},
       {"SET @name = ?", "CALL `p`(@total, @p2, @name)",
        "SELECT CONCAT(@total) AS '@total', CONCAT(@p2) AS '@p2', CONCAT(@name) AS '@name'"},
       {{3}, {}, {}},
       true},
  };
  for (const Case& c : cases) {
    TMySQLCallRewrite r = BuildMySQLCallWithOutParams(ParsedCall(c.Escape), c.Params, Quote);
    // The loop indexes the expected lists by the result's size, so a different count has to stop
    // the test here.
    ASSERT_EQ(r.Statements.size(), c.Statements.size()) << c.Escape << ": " << r.Text();
    for (size_t i = 0; i < r.Statements.size(); ++i) {
      EXPECT_EQ(r.Statements[i].SQL, c.Statements[i]) << c.Escape;
      EXPECT_EQ(r.Statements[i].ParamNumbers, c.Numbers[i]) << c.Escape << " #" << i;
    }
    EXPECT_EQ(r.UsesOutVariables, c.UsesOut) << c.Escape;
    EXPECT_TRUE(r.Complete) << c.Escape;
  }
}

// The markers inside an argument expression are read as the call was: in
// the session's backslash mode.
TEST(MySQLCallText, ArgumentMarkersFollowTheSessionsMode) {
  using D = TParamDirection;
  static TODBCMySQLMacros macros;
  // The flag is off only while the call is parsed; the rebuild below gets the mode through its own
  // arguments.
  macros.BackslashEscapes = false;
  TCallEscapeInfo call =
      PrepareSQLText("{call p(CONCAT('a\\', ?), ?)}", MySQLSQLTextContext(&macros, false)).Call;
  macros.BackslashEscapes = true;
  ASSERT_EQ(call.CallArgs, (std::vector<AnsiString>{"CONCAT('a\\', ?)", "?"}));
  TMySQLCallRewrite r = BuildMySQLCallWithOutParams(
      call, {Param(D::pdInput), Param(D::pdOutput, dtInt32)},
      [](const AnsiString& v) { return QuoteSQLLiteral(v, false); }, MySQLTextParserClass(false));
  ASSERT_EQ(r.Statements.size(), 2u) << r.Text();
  EXPECT_EQ(r.Statements[0].SQL, "CALL `p`(CONCAT('a\\', ?), @p2)");
  EXPECT_EQ(r.Statements[0].ParamNumbers, (std::vector<int>{1}));
  EXPECT_TRUE(r.Complete);
}

TEST(MySQLCallText, NamesAndMissingParameters) {
  using D = TParamDirection;
  TCallEscapeInfo call = ParsedCall("{call p(?, ?)}");
  // The placeholder names are handed back for parameters without a name.
  TMySQLCallRewrite r =
      BuildMySQLCallWithOutParams(call, {Param(D::pdInput), Param(D::pdOutput, dtInt32, "n")}, Quote);
  EXPECT_EQ(r.ParamNames, (std::vector<AnsiString>{"p1", "n"}));
  // Fewer parameters than markers: the text stops after "(".
  TMySQLCallRewrite cut = BuildMySQLCallWithOutParams(call, {Param(D::pdInput)}, Quote);
  // Complete is what tells the caller that the text was cut short, since a statement is still
  // returned.
  EXPECT_FALSE(cut.Complete);
  ASSERT_EQ(cut.Statements.size(), 1u);
  EXPECT_EQ(cut.Statements[0].SQL, "CALL `p`(");
  // An output name that would change the statement is refused.
  for (const char* bad : {"x; DROP TABLE t", "a'b", "@@version", "a b", "`x`"}) {
    // An output name goes into the text unquoted, as a user variable, so only a plain name is
    // accepted. One leading @ is allowed, as @name above shows, but @@version would mean a system
    // variable.
    EXPECT_THROW(
        BuildMySQLCallWithOutParams(call, {Param(D::pdInput), Param(D::pdOutput, dtInt32, bad)}, Quote),
        Exception)
        << bad;
  }
  // An input parameter's name never reaches the text.
  EXPECT_NO_THROW(
      BuildMySQLCallWithOutParams(call, {Param(D::pdInput, dtInt32, "a b"), Param(D::pdInput)}, Quote));
}

TEST(MySQLCallText, AliasLiteralsGoThroughTheConnectionsQuoting) {
  using D = TParamDirection;
  // Counts how often the quoter is used: once, for the alias of the single output. The variable
  // itself is written without it.
  int calls = 0;
  TLiteralQuoter quote = [&](const AnsiString& v) {
    ++calls;
    return "_utf8mb4'" + v + "'";
  };
  TMySQLCallRewrite r = BuildMySQLCallWithOutParams(
      ParsedCall("{call p(?)}"), {Param(D::pdOutput, dtTime)}, quote);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(r.Statements.size(), 2u);
  EXPECT_EQ(r.Statements[1].SQL, "SELECT CONCAT(@p1) AS _utf8mb4'@p1'");
}

TEST(MySQLCallText, ProcedureNamesAreQuotedPartByPart) {
  // The name is split at the dots outside quotes, each part is freed of its own quoting, and then
  // all are written with backquotes.
  EXPECT_EQ(QuoteMySQLProcName("db.proc"), "`db`.`proc`");
  EXPECT_EQ(QuoteMySQLProcName("`a.b`.`c``d`"), "`a.b`.`c``d`");
  EXPECT_EQ(QuoteMySQLProcName("p;DROP"), "`p;DROP`");
  // Double quotes (ANSI_QUOTES) and brackets quote a part too.
  EXPECT_EQ(QuoteMySQLProcName("db.\"my proc\""), "`db`.`my proc`");
  // The doubled quote stands for one, so the second part is c"d followed by a backquote, which is
  // doubled again in the output.
  EXPECT_EQ(QuoteMySQLProcName("\"a.b\".\"c\"\"d`\""), "`a.b`.`c\"d```");
  // Inside brackets ]] stands for a single ], and the dot in [a.b] does not split the name.
  EXPECT_EQ(QuoteMySQLProcName("[a.b].[c]]d e]"), "`a.b`.`c]d e`");
  // An empty part is refused, whether it lies between two dots or is the whole name.
  EXPECT_THROW(QuoteMySQLProcName("db..p"), Exception);
  EXPECT_THROW(QuoteMySQLProcName(""), Exception);
}

}  // namespace
}  // namespace ombrix
