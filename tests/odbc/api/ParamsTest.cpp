// Parameters through the exported functions, on the test provider:
// SQLBindParameter's argument checks, SQLDescribeParam, the values that
// reach the command's parameters, data at execution, parameter arrays with
// their statuses and output parameters without indicator.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/api/StatementTestSupport.h"
#include "odbc/api/TestSupport.h"
#include "provider/NXAccess.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::Stmt;

// Statement attribute numbers as SQLSetStmtAttrW takes them. The offset, operation, status and
// processed attributes take the address of an application variable, so that variable has to live
// until the last execution that uses it. The bind type and the paramset size are plain integers
// and go through Int.
constexpr SQLINTEGER kParamBindOffset = 17, kParamBindType = 18, kParamOperation = 19, kParamStatus = 20,
                     kParamsProcessed = 21, kParamsetSize = 22;
// Parameter directions. The value between them, 3, is the code for a result column, which a
// parameter cannot be, so the argument tests use it as the bad direction.
constexpr SQLSMALLINT kIn = 1, kOut = 4;
constexpr SQLSMALLINT kCChar = 1, kCLong = 4, kCWChar = -8, kCDefault = 99;
constexpr SQLSMALLINT kSqlVarchar = 12, kSqlInteger = 4, kSqlDecimal = 3, kSqlWVarchar = -9;
// Codes that take the place of a byte count in a length/indicator variable. All are negative, so
// they cannot be mistaken for a real length.
constexpr SQLLEN kNTS = -3, kNullData = -1, kDataAtExec = -2;
// Maps an announced length n to -100 - n: 0 gives -100 and 5 gives -105. Values from -100
// downwards therefore mean data at execution just as kDataAtExec does.
constexpr SQLLEN LenDataAtExec(SQLLEN n) { return -100 - n; }

// Packs an integer into a pointer argument, for attributes whose value is a number and for bound
// addresses that are really offsets. The result is never meant to be dereferenced as it stands.
SQLPOINTER Int(intptr_t v) { return reinterpret_cast<SQLPOINTER>(v); }

// Gives each test its own environment, connection and prepared-to-use statement, so bindings,
// statement attributes and the server's execution count start afresh. Tests act through the
// exported functions and then look inside the driver with Param and Server.
class ParamsTest : public ::testing::Test {
protected:
  // The handles are allocated from parent to child. A failed ASSERT here keeps the test body from
  // running with a null handle.
  void SetUp() override {
    env = test::NewStatementTestEnvironment(SQL_OV_ODBC3);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override { SQLFreeHandle(SQL_HANDLE_ENV, env); }

  // Encodes the text in 2-byte characters whatever width the environment is set to, so a test that
  // switches to 4-byte characters has to prepare first. The buffer ends with this call.
  SQLRETURN Prepare(std::u32string_view sql) {
    auto text = AppChars(sql, 2);
    return SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  // Hands its arguments on unchanged. Value and indicator are deferred: their addresses are kept
  // and read at execution, so both must outlive it, and a test can change the variables afterwards
  // without binding again.
  SQLRETURN Bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT sql, SQLULEN size,
                 SQLSMALLINT digits, void* value, SQLLEN buffer, SQLLEN* ind) {
    return SQLBindParameter(stmt, n, io, c, sql, size, digits, value, buffer, ind);
  }
  std::string State() { return test::FirstState(SQL_HANDLE_STMT, stmt); }
  // Counts from 0 while ODBC numbers parameters from 1, so Param(0) is the first marker. After an
  // array has run it shows the last set that was sent.
  TParamDesc& Param(int i) { return *Stmt(stmt).Command().Params().GetItems(i); }
  // The server behind this connection. Its Executions counter is how the tests tell a value
  // refused before sending from a statement that really ran.
  test::TTestServer& Server() { return test::ServerOf(dbc); }
  // Row and column of the first diagnostic record.
  void RowAndColumn(SQLLEN& row, SQLINTEGER& column) {
    // Both are preset to a number that neither field reports in these tests, so a call that writes
    // nothing shows up as a mismatch.
    row = -99;
    column = -99;
    SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, -1248 /* SQL_DIAG_ROW_NUMBER */, &row, 0, nullptr);
    SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, -1247 /* SQL_DIAG_COLUMN_NUMBER */, &column, 0, nullptr);
  }

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
};

// ---------------------------------------------------------------- binding

TEST_F(ParamsTest, BindParameterChecksItsArgumentsInOrder) {
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  struct TCase {
    SQLUSMALLINT Number;
    SQLSMALLINT Io, C, Sql;
    SQLLEN Buffer;
    const char* State;
  };
  // The first six rows break one argument each. The last two break several: number 0, direction 3,
  // C type 3 and SQL type 0 together answer 07009, and once the number is valid the same faults
  // answer HY105. That fixes the parameter number as checked before the direction, and the
  // direction before the rest.
  const TCase cases[] = {
      {0, kIn, kCLong, kSqlInteger, 0, "07009"},
      {1, 3, kCLong, kSqlInteger, 0, "HY105"},
      {1, kIn, 3, kSqlInteger, 0, "HY003"},
      {1, kIn, kCLong, 0, 0, "HY004"},
      {1, kIn, kCLong, 13, 0, "HY004"},
      {1, kIn, kCLong, kSqlInteger, -2, "HY090"},
      // The first failing check answers.
      {0, 3, 3, 0, -1, "07009"},
      {1, 3, 3, 0, -1, "HY105"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Bind(c.Number, c.Io, c.C, c.Sql, 10, 0, &v, c.Buffer, &ind), SQL_ERROR) << c.State;
    EXPECT_EQ(State(), c.State);
  }
  // Nothing was bound by a failing call.
  EXPECT_EQ(Stmt(stmt).APD->GetCount(), 0);
  // Binding works without a prepared statement, and binding the same number again replaces the
  // earlier binding.
  EXPECT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 10, 0, &v, 0, &ind), SQL_SUCCESS);
  // The ODBC 2 date and time codes bind like their ODBC 3 forms.
  EXPECT_EQ(Bind(1, kIn, 9, 91, 10, 0, &v, 0, &ind), SQL_SUCCESS);
  // Here the older code stands on both sides, while the call above pairs an older C code with the
  // newer SQL code 91.
  EXPECT_EQ(Bind(1, kIn, 10, 10, 8, 0, &v, 0, &ind), SQL_SUCCESS);
}

// Binding number 3 first creates records 1 to 3 in both descriptors, with 1 and 2 left unbound.
// SQLNumParams still answers 1 because it counts the markers in the text, not the records.
TEST_F(ParamsTest, BindingBeyondTheMarkersGrowsTheDescriptorsOnly) {
  ASSERT_EQ(Prepare(U"SELECT ? FROM t"), SQL_SUCCESS);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(Bind(3, kIn, kCLong, kSqlInteger, 0, 0, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(Stmt(stmt).APD->GetCount(), 3);
  EXPECT_EQ(Stmt(stmt).IPD->GetCount(), 3);
  SQLSMALLINT n = -1;
  ASSERT_EQ(SQLNumParams(stmt, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
}

// Three sources of the answer are covered in turn: no prepared statement (HY010), a number outside
// 1 to 2 (07009), then a valid number, where a binding's declared type wins over the default.
TEST_F(ParamsTest, DescribeParamAnswersTheIPDAndTextForUnboundOnes) {
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  EXPECT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  ASSERT_EQ(Prepare(U"SELECT ?, ? FROM t"), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeParam(stmt, 0, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(State(), "07009");
  EXPECT_EQ(SQLDescribeParam(stmt, 3, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(State(), "07009");

  // 8-bit text of the longest VARCHAR: callers that bind what they hold
  // with the answer send bytes as bytes.
  ASSERT_EQ(SQLDescribeParam(stmt, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, kSqlVarchar);
  EXPECT_EQ(size, 65535u);
  EXPECT_EQ(nullable, 1);

  // The content of this buffer plays no part, since nothing is executed; only the type, size and
  // digits declared in the binding are reported back.
  char buf[20] = "1.5";
  SQLLEN ind = kNTS;
  ASSERT_EQ(Bind(2, kIn, kCChar, kSqlDecimal, 10, 2, buf, sizeof buf, &ind), SQL_SUCCESS);
  // An output the caller does not want may be null, here the nullability.
  ASSERT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, kSqlDecimal);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(digits, 2);
  // Timestamps report their fraction digits.
  ASSERT_EQ(Bind(2, kIn, kCChar, 93, 26, 6, buf, sizeof buf, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, 93);
  EXPECT_EQ(digits, 6);
}

// ---------------------------------------------------------------- values

TEST_F(ParamsTest, ValuesReachTheCommandParameters) {
  ASSERT_EQ(Prepare(U"SELECT ?, ?, ?, ?, ? FROM t"), SQL_SUCCESS);
  // Seven characters with a zero byte after the third, so reading to the terminator and reading
  // the whole array give different results.
  char text[16] = "abc\0def";
  SQLLEN textLen = kNTS;
  SQLINTEGER number = -42;
  // A zero length does not mean an empty value for a fixed-size C type: the size comes from the
  // type and all four bytes are read.
  SQLLEN numberLen = 0;
  // Four units for the word, two for the pair and two for the tail make 16 bytes. The 12 bytes
  // declared below leave the tail out.
  auto wide = AppChars(U"wide\U0001F600zz", 2);
  SQLLEN wideLen = 12;  // six UTF-16 units: "wide" and the whole pair
  // A real number sits in the buffer so that reading it despite the null indicator would be
  // noticed.
  SQLINTEGER nullValue = 7;
  SQLLEN nullInd = kNullData;
  char digits[] = "12345";
  SQLLEN digitsLen = 3;
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 0, 0, text, sizeof text, &textLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, kCLong, kSqlInteger, 0, 0, &number, 0, &numberLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, kIn, kCWChar, kSqlWVarchar, 0, 0, wide.data(), 0, &wideLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(4, kIn, kCLong, kSqlInteger, 0, 0, &nullValue, 0, &nullInd), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, kIn, kCChar, kSqlVarchar, 0, 0, digits, 0, &digitsLen), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
  // NTS stops at the first zero byte.
  EXPECT_EQ(Param(0).GetValue().AsAnsiString(), "abc");
  EXPECT_EQ(Param(1).GetValue().AsInt64(), -42);
  EXPECT_EQ(Param(2).GetValue().AsWideString(), u"wide\xD83D\xDE00");
  EXPECT_TRUE(Param(3).GetNull());
  // A length given counts bytes, whatever the buffer length said.
  EXPECT_EQ(Param(4).GetValue().AsAnsiString(), "123");
  // A length that ends between the halves of a pair leaves half a
  // character: no character of any set, refused (never replaced).
  wideLen = 10;
  // The SELECT's cursor has to be closed before the statement can run again. Closing keeps the
  // bindings, so the changed wideLen is picked up: 10 bytes are five units, the word plus the
  // first half of the pair.
  ASSERT_EQ(SQLFreeStmt(stmt, 0), SQL_SUCCESS);  // SQL_CLOSE
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22018");
}

// Values the column's range decides: integer text with the integer SQL
// types goes as written (without blanks, plus sign and leading zeros)
// whatever the declared type's range, up to the 64-bit integers; decimals
// with an exponent of any digit count, and binary data of a number's own
// size.
TEST_F(ParamsTest, TextAndBinaryValuesOfNumbers) {
  constexpr SQLSMALLINT kCBinary = -2, kSqlTinyint = -6, kSqlBigint = -5, kSqlDouble = 8;
  struct TCase {
    SQLSMALLINT CType, SqlType;
    SQLULEN Size;
    SQLSMALLINT Digits;
    std::string Value;  // text, or the bytes of binary data
    const char* State;  // "" for success
    const char* Sent;   // the parameter's value as text
  };
  // The 64-bit rows sit at the edges: the largest unsigned value passes, one more fails, and so
  // does one below the smallest signed value. For decimals of size 20, twenty nines pass although
  // 5 fraction digits are declared, while 1e20 needs a 21st digit; "1e" is no number at all, hence
  // 22018 and not 22003. Binary data is read in little-endian order: 04 03 02 01 is 0x01020304, or
  // 16909060. Three bytes do not match an integer's four. The explicit string lengths keep the
  // embedded zero bytes.
  const TCase cases[] = {
      {kCChar, kSqlTinyint, 3, 0, "255", "", "255"},
      {kCChar, kSqlBigint, 20, 0, "18446744073709551615", "", "18446744073709551615"},
      {kCChar, kSqlTinyint, 3, 0, "256", "", "256"},
      {kCChar, kSqlTinyint, 3, 0, "-129", "", "-129"},
      {kCChar, kSqlInteger, 10, 0, " +0042 ", "", "42"},
      {kCChar, kSqlInteger, 10, 0, "-000", "", "0"},
      {kCChar, kSqlBigint, 20, 0, "-9223372036854775809", "22003", ""},
      {kCChar, kSqlBigint, 20, 0, "18446744073709551616", "22003", ""},
      {kCChar, kSqlDecimal, 20, 5, " -1.25E2 ", "", "-125"},
      {kCChar, kSqlDecimal, 20, 5, "125e-5", "", "0.00125"},
      {kCChar, kSqlDecimal, 20, 5, "9.9999999999999999999e19", "", "99999999999999999999"},
      {kCChar, kSqlDecimal, 20, 5, "1e20", "22003", ""},
      {kCChar, kSqlDecimal, 20, 5, "1e", "22018", ""},
      {kCBinary, kSqlInteger, 10, 0, std::string("\x04\x03\x02\x01", 4), "", "16909060"},
      {kCBinary, kSqlDouble, 15, 0, std::string("\0\0\0\0\0\0\xF8\x3F", 8), "", "1.5"},
      {kCBinary, kSqlInteger, 10, 0, std::string("\x01\x02\x03", 3), "22003", ""},
  };
  ASSERT_EQ(Prepare(U"SELECT ? FROM t"), SQL_SUCCESS);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value);
    // A writable copy, because a binding takes a non-const pointer. It and len belong to this pass
    // of the loop, so each pass has to bind again before executing.
    std::string value = c.Value;
    SQLLEN len = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(Bind(1, kIn, c.CType, c.SqlType, c.Size, c.Digits, value.data(), len, &len), SQL_SUCCESS);
    const SQLRETURN r = SQLExecute(stmt);
    if (c.State[0]) {
      EXPECT_EQ(r, SQL_ERROR);
      EXPECT_EQ(State(), c.State);
    } else {
      ASSERT_EQ(r, SQL_SUCCESS) << State();
      EXPECT_EQ(Param(0).GetValue().AsAnsiString(), c.Sent);
    }
    // Closes after failing cases as well, so the next one starts from the same statement state.
    ASSERT_EQ(SQLFreeStmt(stmt, 0 /* SQL_CLOSE */), SQL_SUCCESS);
  }
}

// Twelve bytes are three characters at 4 bytes each, but would be six at 2 bytes. The value
// arrives as UTF-16, where the emoji takes two units again.
TEST_F(ParamsTest, WideLengthsCountBytesOfTheApplicationsCharacterWidth) {
  ASSERT_EQ(Prepare(U"SELECT ? FROM t"), SQL_SUCCESS);
  // Has to follow Prepare, which writes 2-byte characters.
  test::SetUCS4(env);
  auto wide = AppChars(U"ab\U0001F600cd", 4);
  SQLLEN len = 12;  // three 4-byte characters
  ASSERT_EQ(Bind(1, kIn, kCWChar, kSqlWVarchar, 0, 0, wide.data(), 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
  EXPECT_EQ(Param(0).GetValue().AsWideString(), u"ab\U0001F600");
}

// Both numbers count from 1, and a single execution reports row 1. The fault is found while the
// values are converted, so the server sees no execution at all.
TEST_F(ParamsTest, ValueFaultsCarryRowAndParameterNumbers) {
  ASSERT_EQ(Prepare(U"SELECT ?, ? FROM t"), SQL_SUCCESS);
  SQLINTEGER v = 1;
  SQLLEN vLen = 0;
  char text[] = "abcdef";
  SQLLEN textLen = kNTS;
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, &v, 0, &vLen), SQL_SUCCESS);
  // More characters than the column size the application declared.
  ASSERT_EQ(Bind(2, kIn, kCChar, kSqlVarchar, 4, 0, text, sizeof text, &textLen), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  SQLLEN row;
  SQLINTEGER column;
  RowAndColumn(row, column);
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 2);
  EXPECT_EQ(Server().Executions, 0);

  // A null data pointer is only an empty string.
  textLen = 0;
  // Length 0 with no address is a complete value for text: an empty string, not a null.
  ASSERT_EQ(Bind(2, kIn, kCChar, kSqlVarchar, 4, 0, nullptr, 0, &textLen), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
  EXPECT_EQ(Param(1).GetValue().AsAnsiString(), "");
  ASSERT_EQ(SQLFreeStmt(stmt, 0 /* SQL_CLOSE */), SQL_SUCCESS);
  // The same null address for an integer is refused, because no length can stand in for the
  // missing four bytes.
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, nullptr, 0, &vLen), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
}

// A marker without any binding and a binding whose value and indicator are both null come to the
// same 07002. With an indicator present, as in the test before, the null value pointer answers
// HY009 instead.
TEST_F(ParamsTest, InputWithoutDataAndLengthIsACountError) {
  ASSERT_EQ(Prepare(U"SELECT ?, ? FROM t"), SQL_SUCCESS);
  SQLINTEGER v = 1;
  SQLLEN len = 0;
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, &v, 0, &len), SQL_SUCCESS);
  // Only one of two markers bound.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
  ASSERT_EQ(Bind(2, kIn, kCLong, kSqlInteger, 0, 0, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
  EXPECT_EQ(Server().Executions, 0);
}

// The provider leaves the output null. Null can only be reported through the indicator, so without
// one the execution fails; with one, kNullData is written there.
TEST_F(ParamsTest, NullOutputWithoutIndicatorIs22002) {
  ASSERT_EQ(Prepare(U"SET ?"), SQL_SUCCESS);
  SQLINTEGER out = 5;
  ASSERT_EQ(Bind(1, kOut, kCLong, kSqlInteger, 0, 0, &out, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22002");
  SQLLEN ind = 0;
  ASSERT_EQ(Bind(1, kOut, kCLong, kSqlInteger, 0, 0, &out, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
  EXPECT_EQ(ind, kNullData);
}

// ---------------------------------------------------------------- data at execution

TEST_F(ParamsTest, DataAtExecutionCollectsPiecesUnderTheBoundToken) {
  // Only the address matters. SQLParamData hands it back to tell the application which parameter
  // it is asking for, and the text in it is never sent.
  char tokenBuf[4] = "tok";
  SQLPOINTER token = nullptr;
  EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  ASSERT_EQ(Prepare(U"UPDATE t SET a = ?, b = ?"), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(stmt, Int(0), 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  // Both ways of deferring a value, -100 and -2, are used side by side and must act alike.
  SQLLEN len1 = LenDataAtExec(0), len2 = kDataAtExec;
  SQLINTEGER number = 0;
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 0, 0, tokenBuf, 0, &len1), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, kCLong, kSqlInteger, 0, 0, &number, 0, &len2), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  // State 3 is the wait for data. It becomes 5 once the statement has run, and a cancelled wait
  // goes back to 2.
  EXPECT_EQ(static_cast<int>(Stmt(stmt).State()), 3);
  // The refused call must not disturb the wait: the SQLParamData after it still starts with the
  // first parameter.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(tokenBuf));
  // Pieces are appended in call order, each with its own way of giving the length: 3 bytes, then
  // up to the terminator, together "abcdefg".
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("abc"), 3), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("defg"), kNTS), SQL_SUCCESS);
  // Finishes the first value and moves on to the second, whose token is its bound address.
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(&number));
  SQLINTEGER value = 77;
  // The length is 0 here too, and the whole integer is taken because its C type fixes the size.
  ASSERT_EQ(SQLPutData(stmt, &value, 0), SQL_SUCCESS);
  EXPECT_EQ(Server().Executions, 0);
  // The last SQLParamData runs the statement and answers its result.
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << State();
  EXPECT_EQ(Server().Executions, 1);
  EXPECT_EQ(Param(0).GetValue().AsAnsiString(), "abcdefg");
  EXPECT_EQ(Param(1).GetValue().AsInt64(), 77);
  EXPECT_EQ(static_cast<int>(Stmt(stmt).State()), 5);
}

// Each piece of 3 characters fits the declared size of 5, but the total of 6 does not. Both
// SQLPutData calls therefore succeed, and the error comes from the SQLParamData that completes the
// value.
TEST_F(ParamsTest, ACollectedValueTooLongEndsTheExecution) {
  ASSERT_EQ(Prepare(U"UPDATE t SET a = ?"), SQL_SUCCESS);
  char buf[4] = "x";
  SQLLEN len = kDataAtExec;
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 5, 0, buf, 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("abc"), 3), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("def"), 3), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(stmt, &token), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  EXPECT_EQ(Server().Executions, 0);
  // Not waiting for data any more: SQLPutData is out of place.
  EXPECT_EQ(SQLPutData(stmt, const_cast<char*>("g"), 1), SQL_ERROR);
  EXPECT_EQ(State(), "HY010");
}

// Cancelling while data is still owed drops the execution without sending anything and leaves the
// statement out of the waiting state.
TEST_F(ParamsTest, CancelLeavesDataAtExecution) {
  ASSERT_EQ(Prepare(U"UPDATE t SET a = ?"), SQL_SUCCESS);
  char buf[4] = "x";
  SQLLEN len = kDataAtExec;
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 0, 0, buf, 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  ASSERT_EQ(SQLCancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(static_cast<int>(Stmt(stmt).State()), 2);
  EXPECT_EQ(Server().Executions, 0);
}

TEST_F(ParamsTest, RowsRunOneByOneRunTheFirstRowBeforeAskingForData) {
  // A statement that cannot run as a batch runs row by row.
  ASSERT_EQ(Prepare(U"SET @a = ?"), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(2), 0), SQL_SUCCESS);
  char values[2][4] = {"one", "two"};
  // The first row has its value at hand and the second defers it, so the first can run before any
  // data is asked for.
  SQLLEN lens[2] = {kNTS, kDataAtExec};
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 0, 0, values, 4, lens), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  EXPECT_EQ(Server().Executions, 1);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  // The token is the address of the row's own element: the bound address plus one buffer length of
  // 4 bytes.
  EXPECT_EQ(token, static_cast<SQLPOINTER>(values[1]));
  ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("zwei"), kNTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << State();
  EXPECT_EQ(Server().Executions, 2);
  EXPECT_EQ(Param(0).GetValue().AsAnsiString(), "zwei");
}

// ---------------------------------------------------------------- arrays

TEST_F(ParamsTest, ArraysRunOneSetAtATimeWithStatuses) {
  ASSERT_EQ(Prepare(U"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  constexpr int kRows = 4;
  SQLINTEGER values[kRows] = {1, 2, 3, 4};
  // Column-wise arrays: set r takes values[r] and lens[r]. The third set is a null, which counts
  // as a success like the others.
  SQLLEN lens[kRows] = {0, 0, kNullData, 0};
  // Preset to 99, which is no status code, so an entry that is never written fails the check
  // below.
  SQLUSMALLINT statuses[kRows] = {99, 99, 99, 99};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamStatus, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, values, 0, lens), SQL_SUCCESS);
  // (The test provider counts no affected rows.)
  const SQLRETURN rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  EXPECT_EQ(Server().Executions, kRows);
  EXPECT_EQ(processed, static_cast<SQLULEN>(kRows));
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(statuses[r], 0) << r;
  EXPECT_EQ(Param(0).GetValue().AsInt64(), 4);
}

TEST_F(ParamsTest, AFailingSetStopsTheArrayAndOnlyItIsAnError) {
  ASSERT_EQ(Prepare(U"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  constexpr int kRows = 3;
  // Elements lie 8 bytes apart, the buffer length given in the binding. The middle one has seven
  // characters against a column size of 4.
  char values[kRows][8] = {"ok", "toolong", "ok"};
  SQLLEN lens[kRows] = {kNTS, kNTS, kNTS};
  SQLUSMALLINT statuses[kRows] = {99, 99, 99};
  SQLULEN processed = 99;
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamStatus, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, kIn, kCChar, kSqlVarchar, 4, 0, values, 8, lens), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  SQLLEN row;
  SQLINTEGER column;
  RowAndColumn(row, column);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(column, 1);
  // The first set ran, the one after the failing set did not.
  EXPECT_EQ(Server().Executions, 1);
  // Status 0 is success, 5 an error and 7 a set that was not used. The processed count of 2
  // includes the failing set.
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 5);
  EXPECT_EQ(statuses[2], 7);
  EXPECT_EQ(processed, 2u);
  // The next execution starts afresh with every set's value.
  std::strcpy(values[1], "fine");
  const SQLRETURN rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  // The counter runs on across executions: one set from the failed run and three from this one.
  EXPECT_EQ(Server().Executions, 1 + kRows);
  EXPECT_EQ(processed, static_cast<SQLULEN>(kRows));
  for (int r = 0; r < kRows; ++r) EXPECT_EQ(statuses[r], 0) << r;
}

// An address is the bound one plus the offset plus the row number times the bind type. With an
// offset of two rows, set 0 reads rows[2] and set 1 reads rows[3], which gives 30 and "n3" as the
// last values sent.
TEST_F(ParamsTest, RowWiseBindingWithOffsetsReadsEachRow) {
  ASSERT_EQ(Prepare(U"INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  struct TRow {
    SQLINTEGER Id;
    SQLLEN IdLen;
    char Name[6];
    SQLLEN NameLen;
  };
  TRow rows[4] = {};
  // The bound addresses point at rows 0..; the offset moves them to row 2.
  for (int r = 0; r < 4; ++r) {
    rows[r].Id = 10 * r;
    std::snprintf(rows[r].Name, sizeof rows[r].Name, "n%d", r);
    rows[r].NameLen = kNTS;
  }
  SQLLEN offset = 2 * static_cast<SQLLEN>(sizeof(TRow));
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamBindType, Int(sizeof(TRow)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamBindOffset, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, &rows[0].Id, 0, &rows[0].IdLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, kCChar, kSqlVarchar, 5, 0, rows[0].Name, 6, &rows[0].NameLen), SQL_SUCCESS);
  // Each run leaves the values of the last set it sent.
  SQLUSMALLINT ops[2] = {0, 0};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamOperation, ops, 0), SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  EXPECT_EQ(Server().Executions, 2);
  EXPECT_EQ(Param(0).GetValue().AsInt64(), 30);
  EXPECT_EQ(Param(1).GetValue().AsAnsiString(), "n3");
  // The driver holds the address of ops, so this takes effect without setting the attribute again.
  // Only rows[2] is sent, and the count rises by one.
  ops[1] = 1;  // SQL_PARAM_IGNORE
  rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  EXPECT_EQ(Server().Executions, 3);
  EXPECT_EQ(Param(0).GetValue().AsInt64(), 20);
  EXPECT_EQ(Param(1).GetValue().AsAnsiString(), "n2");
}

// With row-wise binding and an offset, a null indicator pointer is offset 0 and not a missing
// indicator. Adding base turns it into &rows[0].Ind, and one row size more into &rows[1].Ind.
TEST_F(ParamsTest, BoundPointersAreOffsetsUnderRowWiseBindingWithAnOffset) {
  // pyodbc's fast executemany: the bound pointers are offsets into its rows,
  // the first one (an indicator) at offset 0, and the bind offset holds the
  // address of the rows.
  ASSERT_EQ(Prepare(U"INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  struct TRow {
    SQLLEN Ind;
    SQLINTEGER Value;
  };
  TRow rows[2] = {{0, 5}, {kNullData, 6}};
  // The offset variable holds a full address, so it only works with bound pointers that are small
  // offsets.
  SQLLEN base = static_cast<SQLLEN>(reinterpret_cast<intptr_t>(&rows[0]));
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamsetSize, Int(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamBindType, Int(sizeof(TRow)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamBindOffset, &base, 0), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, kIn, kCLong, kSqlInteger, 0, 0, Int(offsetof(TRow, Value)), 0, nullptr), SQL_SUCCESS);
  SQLUSMALLINT ops[2] = {0, 1};  // the second set ignored
  ASSERT_EQ(SQLSetStmtAttrW(stmt, kParamOperation, ops, 0), SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  EXPECT_EQ(Param(0).GetValue().AsInt64(), 5);
  // Swaps the ignored set, so only rows[1] is sent. Its indicator says null, and the 6 beside it
  // must not arrive; this proves that the indicator at offset 0 is really read.
  ops[0] = 1;
  ops[1] = 0;
  rc = SQLExecute(stmt);
  ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State();
  EXPECT_TRUE(Param(0).GetNull() || Param(0).GetValue().IsEmptyOrNull());
  EXPECT_EQ(Server().Executions, 2);
}

// With the default C type the buffer is read according to the SQL type, here as a 4-byte integer.
TEST_F(ParamsTest, DefaultCTypeFollowsTheParameterType) {
  ASSERT_EQ(Prepare(U"SELECT ? FROM t"), SQL_SUCCESS);
  SQLINTEGER v = 31;
  SQLLEN len = 0;
  ASSERT_EQ(Bind(1, kIn, kCDefault, kSqlInteger, 0, 0, &v, 0, &len), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << State();
  EXPECT_EQ(Param(0).GetValue().AsInt64(), 31);
}

}  // namespace
}  // namespace ombrix
