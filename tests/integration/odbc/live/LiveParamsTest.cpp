// Parameters against the harness's MariaDB, in process: every C type as an
// input parameter round-tripped through a table, text that tries to break
// out of its literal, data at execution in pieces, the count and truncation
// errors, arrays of a thousand rows with their statuses, and output and
// input-output parameters of procedure and function calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

// Values of the ODBC parameter directions: input, input-output and output. They travel through
// Bind to SQLBindParameter unchanged, so they have to match the numbers of the ODBC headers.
constexpr SQLSMALLINT kIn = 1, kInOut = 2, kOut = 4;
// Statement attributes for parameter arrays. The driver keeps the two pointers and writes through
// them during execution, so the status array and the counter must outlive the execute.
constexpr SQLINTEGER kParamStatus = 20, kParamsProcessed = 21, kParamsetSize = 22;
constexpr SQLLEN kNTS = -3, kNullData = -1;
// Encodes a length announced for data at execution. The offset of 100 keeps such values apart from
// indicators like -1 and -3: LenDataAtExec(0) is -100 and LenDataAtExec(300000) is -300100.
constexpr SQLLEN LenDataAtExec(SQLLEN n) { return -100 - n; }

using test::Int;
using test::T;
using test::U;

// Each test binds its own local variables to the fixture's FStmt and then checks through Value
// what the server stored, or looks directly at the buffers a call has written. Bindings stay on
// the statement until they are replaced or reset, so a test that binds a shorter list for its next
// call resets them first.
class LiveParamsTest : public test::LiveOdbcTest {
protected:
  // Binds marker n, counted from 1, on FStmt. ODBC binding is deferred: value and ind are
  // addresses read at execution, not copied here, so both must stay alive until then, and a
  // changed variable takes effect at the next execute without a new Bind. The argument c is the
  // type of the buffer, sql the type of the parameter.
  SQLRETURN Bind(SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT c, SQLSMALLINT sql, SQLULEN size,
                 SQLSMALLINT digits, void* value, SQLLEN buffer, SQLLEN* ind) {
    return SQLBindParameter(FStmt, n, io, c, sql, size, digits, value, buffer, ind);
  }
};

// ---------------------------------------------------------------- every C type in

TEST_F(LiveParamsTest, EveryCTypeRoundTripsThroughATable) {
  // Dropping first lets the test start from an empty table even when an earlier run left one
  // behind.
  Run("DROP TABLE IF EXISTS lp_types");
  Run("CREATE TABLE lp_types (id INT PRIMARY KEY, c VARCHAR(100), w VARCHAR(100), ci INT, "
      "i INT, si SMALLINT, ti TINYINT, bi BIGINT, ubi BIGINT UNSIGNED, ui INT UNSIGNED, "
      "us SMALLINT UNSIGNED, ut TINYINT UNSIGNED, f FLOAT, d DOUBLE, dt DATE, tm TIME, "
      "ts DATETIME(6), b VARBINARY(20), n INT, lc VARCHAR(20), g CHAR(38)) CHARACTER SET utf8mb4");
  ASSERT_EQ(Prepare("INSERT INTO lp_types VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                    "?, ?, ?, ?)"),
            SQL_SUCCESS)
      << D();
  SQLINTEGER id = 1;
  char c[] = "plain 'text' \\ \"q\"";
  // Nine characters but ten UTF-16 units, because U+1F600 needs a surrogate pair. The byte length
  // bound for it is therefore 20, while the server must count 9 characters.
  std::u16string w = u"h\u00E9llo \U0001F600 \u4E2D";
  char ci[] = "-123";
  SQLINTEGER i = -2147483647;
  SQLSMALLINT si = -32768;
  signed char ti = -128;
  int64_t bi = INT64_MIN + 1;
  uint64_t ubi = UINT64_MAX;
  uint32_t ui = 4294967295u;
  uint16_t us = 65535;
  uint8_t ut = 255;
  float f = 1.5f;
  double d = -3.25e10;
  TSQLDateStruct dt{2024, 2, 29};
  TSQLTimeStruct tm{13, 14, 15};
  // Has the member order and widths of the ODBC timestamp structure. The fraction counts
  // nanoseconds, so 123456000 is .123456 seconds, just what DATETIME(6) can hold.
  struct {
    int16_t year;
    uint16_t month, day, hour, minute, second;
    uint32_t fraction;
  } ts{2024, 1, 2, 3, 4, 5, 123456000};
  // Starts with a zero byte, so the value arrives whole only if its length comes from the
  // indicator (6) and not from a terminator.
  uint8_t b[] = {0x00, 0x01, 0xFF, 0x27, 0x5C, 0x22};
  SQLINTEGER n = 9;
  SQLINTEGER lc = 4711;
  TSQLGuid g{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // Indicators shared by many bindings. For the fixed-size C types the length plays no part, and
  // zero merely says the value is not NULL. Lengths of wide text are in bytes, hence the factor 2.
  SQLLEN nts = kNTS, zero = 0, wLen = static_cast<SQLLEN>(w.size() * 2), bLen = sizeof b, nul = kNullData;
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &id, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 1, 12, 100, 0, c, sizeof c, &nts), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, kIn, -8, -9, 100, 0, w.data(), 0, &wLen), SQL_SUCCESS);
  // The C type and the SQL type differ here: the text "-123" goes into an INT column. The buffer
  // length of 0 does no harm to an input value whose end is given by its terminator.
  ASSERT_EQ(Bind(4, kIn, 1, 4, 0, 0, ci, 0, &nts), SQL_SUCCESS);
  ASSERT_EQ(Bind(5, kIn, -16, 4, 0, 0, &i, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(6, kIn, -15, 5, 0, 0, &si, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(7, kIn, -26, -6, 0, 0, &ti, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(8, kIn, -25, -5, 0, 0, &bi, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(9, kIn, -27, -5, 0, 0, &ubi, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(10, kIn, -18, 4, 0, 0, &ui, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(11, kIn, -17, 5, 0, 0, &us, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(12, kIn, -28, -6, 0, 0, &ut, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(13, kIn, 7, 7, 0, 0, &f, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(14, kIn, 8, 8, 0, 0, &d, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(15, kIn, 91, 91, 0, 0, &dt, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(16, kIn, 92, 92, 8, 0, &tm, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(17, kIn, 93, 93, 26, 6, &ts, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(18, kIn, -2, -3, 20, 0, b, sizeof b, &bLen), SQL_SUCCESS);
  // The indicator wins over the buffer: n holds 9, yet the row must contain NULL.
  ASSERT_EQ(Bind(19, kIn, 4, 4, 0, 0, &n, 0, &nul), SQL_SUCCESS);
  // The opposite conversion to parameter 4: an integer buffer is declared as VARCHAR and must
  // arrive as the digits 4711.
  ASSERT_EQ(Bind(20, kIn, 4, 12, 20, 0, &lc, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(21, kIn, -11, -11, 0, 0, &g, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();

  // The ODBC 2 codes of dates and times and SQL_C_DEFAULT bind like their
  // ODBC 3 forms.
  id = 2;
  // Only parameters 1, 15, 16 and 17 are bound again; the other seventeen keep their bindings from
  // the first execute. The new id is needed because id is the primary key.
  ASSERT_EQ(Bind(1, kIn, 99, 4, 0, 0, &id, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(15, kIn, 9, 9, 0, 0, &dt, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(16, kIn, 10, 10, 8, 0, &tm, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(17, kIn, 11, 11, 26, 6, &ts, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();

  // Both rows must read the same, since they differ only in the type codes used to bind them.
  for (int row : {1, 2}) {
    const std::string where = " FROM lp_types WHERE id = " + std::to_string(row);
    EXPECT_EQ(Value("SELECT c" + where), c);
    EXPECT_EQ(Value("SELECT w" + where), T(w));
    // Would give 10 if the surrogate pair were stored as two characters.
    EXPECT_EQ(Value("SELECT CHAR_LENGTH(w)" + where), "9");
    EXPECT_EQ(Value("SELECT ci" + where), "-123");
    // CONCAT_WS skips NULL arguments, so a value lost as NULL shortens the list and fails the
    // comparison. The numbers sit at or next to the limits of their types, where a wrong width or
    // sign would show.
    EXPECT_EQ(Value("SELECT CONCAT_WS(',', i, si, ti, bi, ubi, ui, us, ut)" + where),
              "-2147483647,-32768,-128,-9223372036854775807,18446744073709551615,4294967295,65535,255");
    EXPECT_EQ(Value("SELECT CONCAT_WS(',', f, d)" + where), "1.5,-32500000000");
    EXPECT_EQ(Value("SELECT CONCAT_WS(',', dt, tm, ts)" + where),
              "2024-02-29,13:14:15,2024-01-02 03:04:05.123456");
    EXPECT_EQ(Value("SELECT HEX(b)" + where), "0001FF275C22");
    EXPECT_EQ(Value("SELECT n" + where), "NULL");
    EXPECT_EQ(Value("SELECT lc" + where), "4711");
    // UPPER makes the check independent of the letter case in which the GUID was written.
    EXPECT_EQ(Value("SELECT UPPER(g)" + where), "01234567-89AB-CDEF-0123-456789ABCDEF");
  }
}

TEST_F(LiveParamsTest, NumericStructuresAndBitsAsParameters) {
  Run("DROP TABLE IF EXISTS lp_num");
  Run("CREATE TABLE lp_num (id INT, n DECIMAL(20,3), m DECIMAL(20,3), bt TINYINT, c VARCHAR(30))");
  ASSERT_EQ(Prepare("INSERT INTO lp_num VALUES (?, ?, ?, ?, ?)"), SQL_SUCCESS) << D();
  SQLINTEGER id = 1;
  // 12345 with scale 0 and -987654321 with scale 0, least significant byte first.
  TSQLNumericStruct n{};
  n.precision = 10;
  n.scale = 0;
  n.sign = 1;
  // 12345 is 0x3039, so the low byte 0x39 comes first and 0x30 second.
  n.val[0] = 0x39;
  n.val[1] = 0x30;
  TSQLNumericStruct m{};
  m.precision = 10;
  m.scale = 0;
  // A sign of 0 means negative in this structure and 1 positive; the magnitude in val carries no
  // sign itself.
  m.sign = 0;
  const uint32_t mag = 987654321u;
  // Copies the integer's own bytes, which gives the required low-byte-first order on a
  // little-endian machine.
  std::memcpy(m.val, &mag, 4);
  uint8_t bit = 1;
  TSQLNumericStruct asText = n;
  SQLLEN zero = 0;
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &id, 0, &zero), SQL_SUCCESS);
  // The binding declares 3 decimal digits while the structure says scale 0. The structure's scale
  // decides the value: the row must hold 12345.000, not 12.345.
  ASSERT_EQ(Bind(2, kIn, 2, 3, 20, 3, &n, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, kIn, 2, 2, 20, 3, &m, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(4, kIn, -7, -7, 0, 0, &bit, 0, &zero), SQL_SUCCESS);
  // Same number, but sent as VARCHAR: it must become "12345" with no decimals added.
  ASSERT_EQ(Bind(5, kIn, 2, 12, 30, 0, &asText, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT CONCAT_WS(',', n, m, bt, c) FROM lp_num"), "12345.000,-987654321.000,1,12345");
}

TEST_F(LiveParamsTest, TextThatTriesToEndItsLiteralStaysText) {
  Run("DROP TABLE IF EXISTS lp_inject");
  Run("CREATE TABLE lp_inject (id INT, s VARCHAR(200)) CHARACTER SET utf8mb4");
  // Each text holds a quote that would close a carelessly built literal. The last one puts the
  // quote behind a byte that opens a multi-byte UTF-8 sequence, where a reader that skips by lead
  // byte could miss it.
  const char* attempts[] = {"x'); DROP TABLE lp_inject; --", "\\'; DELETE FROM lp_inject; #",
                            "' OR '1'='1", "\xE5\x27 ; SELECT 1"};
  int id = 0;
  for (const char* a : attempts) {
    ++id;
    std::u16string text = U(a);
    SQLLEN len = static_cast<SQLLEN>(text.size() * 2);
    SQLINTEGER key = id;
    SQLLEN zero = 0;
    ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &key, 0, &zero), SQL_SUCCESS);
    ASSERT_EQ(Bind(2, kIn, -8, -9, 200, 0, text.data(), 0, &len), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("INSERT INTO lp_inject VALUES (?, ?)"), SQL_SUCCESS) << D();
    // Compared with the converted text and not with the raw bytes of the attempt, because the last
    // attempt is not valid UTF-8 and what was bound is the result of U.
    EXPECT_EQ(Value("SELECT s FROM lp_inject WHERE id = " + std::to_string(id)), T(text)) << a;
  }
  // A DELETE that got through would leave fewer rows than inserts, and a DROP would leave no table
  // to count.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lp_inject"), std::to_string(id));
}

// ---------------------------------------------------------------- data at execution

TEST_F(LiveParamsTest, PutDataInPiecesAndLenDataAtExec) {
  Run("DROP TABLE IF EXISTS lp_dae");
  Run("CREATE TABLE lp_dae (id INT, t LONGTEXT, b LONGBLOB, w TEXT) CHARACTER SET utf8mb4");
  ASSERT_EQ(Prepare("INSERT INTO lp_dae VALUES (?, ?, ?, ?)"), SQL_SUCCESS) << D();
  SQLINTEGER id = 1;
  // Three ways to ask for data at execution: -100 with an announced length of 0, -300100
  // announcing the 300000 bytes, and the plain -2 that announces nothing.
  SQLLEN zero = 0, textLen = LenDataAtExec(0), binLen = LenDataAtExec(300000), wideLen = -2;
  // These arrays are never sent. Their addresses serve as tokens which SQLParamData hands back to
  // say whose data it wants.
  char textToken[] = "t", binToken[] = "b", wideToken[] = "w";
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &id, 0, &zero), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 1, -1, 0, 0, textToken, 0, &textLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, kIn, -2, -4, 0, 0, binToken, 0, &binLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(4, kIn, -8, -10, 0, 0, wideToken, 0, &wideLen), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(FStmt), SQL_NEED_DATA) << D();
  SQLPOINTER token = nullptr;
  std::string longText;
  std::vector<uint8_t> bytes(300000);
  // As 7 is odd, the sequence runs through all 256 byte values before it repeats, so no byte value
  // goes untested.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 7 + 3);
  std::u16string wide = u"\U0001F600 pieces \u00FC";
  // One round for each of the three parameters awaiting data. SQLParamData closes the previous
  // parameter and names the next, so a fourth call, after the loop, is needed to finish the last
  // one and run the statement.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(SQLParamData(FStmt, &token), SQL_NEED_DATA) << D();
    // Compares addresses, not characters; the order in which the parameters are requested is left
    // open.
    if (token == textToken) {
      for (int k = 0; k < 50; ++k) {
        std::string piece = "piece " + std::to_string(k) + " 'quoted' \\;";
        longText += piece;
        ASSERT_EQ(SQLPutData(FStmt, piece.data(), static_cast<SQLLEN>(piece.size())), SQL_SUCCESS);
      }
    } else if (token == binToken) {
      // 300000 bytes make four pieces of 65536 and a last one of 37856.
      for (size_t at = 0; at < bytes.size(); at += 65536) {
        size_t n = std::min<size_t>(65536, bytes.size() - at);
        ASSERT_EQ(SQLPutData(FStmt, bytes.data() + at, static_cast<SQLLEN>(n)), SQL_SUCCESS);
      }
    } else {
      ASSERT_EQ(token, static_cast<SQLPOINTER>(wideToken));
      // A surrogate pair split between two pieces.
      ASSERT_EQ(SQLPutData(FStmt, wide.data(), 2), SQL_SUCCESS);
      // Starts with the low surrogate. The driver has to hold the first unit back until this piece
      // completes the character; converting each piece alone would spoil it.
      ASSERT_EQ(SQLPutData(FStmt, wide.data() + 1, static_cast<SQLLEN>((wide.size() - 1) * 2)), SQL_SUCCESS);
    }
  }
  ASSERT_EQ(SQLParamData(FStmt, &token), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT t FROM lp_dae"), longText);
  EXPECT_EQ(Value("SELECT LENGTH(b) FROM lp_dae"), "300000");
  // Lets the server compare the stored bytes with the same bytes sent as hexadecimal text, so the
  // check does not depend on how binary results are read back.
  EXPECT_EQ(Value("SELECT MD5(b) = MD5(UNHEX('" + [&] {
              static const char* hex = "0123456789ABCDEF";
              std::string s;
              for (uint8_t v : bytes) {
                s += hex[v >> 4];
                s += hex[v & 15];
              }
              return s;
            }() + "')) FROM lp_dae"),
            "1");
  EXPECT_EQ(Value("SELECT w FROM lp_dae"), T(wide));
}

TEST_F(LiveParamsTest, CountAndTruncationErrors) {
  Run("DROP TABLE IF EXISTS lp_err");
  Run("CREATE TABLE lp_err (a INT, s VARCHAR(5))");
  ASSERT_EQ(Prepare("INSERT INTO lp_err VALUES (?, ?)"), SQL_SUCCESS);
  SQLINTEGER a = 1;
  SQLLEN zero = 0, nts = kNTS;
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &a, 0, &zero), SQL_SUCCESS);
  // The second marker has no binding yet, so the execute fails with 07002.
  EXPECT_EQ(SQLExecute(FStmt), SQL_ERROR);
  EXPECT_EQ(State(), "07002");
  char s[] = "too long";
  // Eight characters against a declared size of 5. The execute must fail and leave no row, rather
  // than store a shortened text.
  ASSERT_EQ(Bind(2, kIn, 1, 12, 5, 0, s, sizeof s, &nts), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(FStmt), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lp_err"), "0");
  // Cuts the bound text to "too l", exactly 5 characters. No new Bind is needed: the length is
  // found from the terminator at the next execute.
  s[5] = 0;
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(Value("SELECT s FROM lp_err"), "too l");
}

// ---------------------------------------------------------------- arrays

TEST_F(LiveParamsTest, AThousandSetsRunWithStatuses) {
  Run("DROP TABLE IF EXISTS lp_array");
  Run("CREATE TABLE lp_array (id INT PRIMARY KEY, name VARCHAR(10)) CHARACTER SET utf8mb4");
  constexpr int kRows = 1000;
  std::vector<SQLINTEGER> ids(kRows);
  // One block of 16 bytes for each row. The buffer length given to Bind is the distance between
  // rows, so it must be the same 16.
  std::vector<char> names(kRows * 16, 0);
  std::vector<SQLLEN> idLens(kRows, 0), nameLens(kRows, kNTS);
  // Filled with 99, a value none of the checks expects, so an entry the driver did not write
  // cannot pass for a result.
  std::vector<SQLUSMALLINT> statuses(kRows, 99);
  SQLULEN processed = 0;
  for (int r = 0; r < kRows; ++r) {
    ids[static_cast<size_t>(r)] = r + 1;
    std::snprintf(&names[static_cast<size_t>(r) * 16], 16, "n%d", r);
  }
  // Row 500 cannot be sent: its name is longer than the column allows.
  std::snprintf(&names[500 * 16], 16, "much too long");
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsetSize, Int(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamStatus, statuses.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kParamsProcessed, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(Prepare("INSERT INTO lp_array VALUES (?, ?)"), SQL_SUCCESS);
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, ids.data(), 0, idLens.data()), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 1, 12, 10, 0, names.data(), 16, nameLens.data()), SQL_SUCCESS);
  // The sets before it run, the ones after it do not.
  EXPECT_EQ(SQLExecute(FStmt), SQL_ERROR);
  EXPECT_EQ(State(), "22001");
  EXPECT_EQ(statuses[500], 5);
  EXPECT_EQ(statuses[499], 0);
  EXPECT_EQ(statuses[501], 7);
  // Counts the failed set too: sets 0 to 499 succeeded and set 500 was tried, which makes 501.
  // Status 0 marks success, 5 the error and 7 a set not used.
  EXPECT_EQ(processed, 501u);
  // The error does not take back the 500 rows inserted before it.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lp_array"), "500");

  // Without this the second execute would meet the keys 1 to 500 again.
  Exec("DELETE FROM lp_array");
  std::snprintf(&names[500 * 16], 16, "n500");
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(processed, static_cast<SQLULEN>(kRows));
  int ok = 0;
  for (SQLUSMALLINT st : statuses) ok += st == 0;
  EXPECT_EQ(ok, kRows);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lp_array"), "1000");
  EXPECT_EQ(Value("SELECT name FROM lp_array WHERE id = 1000"), "n999");
  SQLLEN count = 0;
  ASSERT_EQ(SQLRowCount(FStmt, &count), SQL_SUCCESS);
  // The row count covers the whole array, not just its last set.
  EXPECT_EQ(count, kRows);

  // A set the server refuses is in error and ends the array.
  EXPECT_EQ(ExecDirect("INSERT INTO lp_array VALUES (?, ?)"), SQL_ERROR);
  // The arrays are still bound and the table is full, so id 1 is already a duplicate key in the
  // first set. Set 1 is then never tried and the table keeps its 1000 rows.
  EXPECT_EQ(statuses[0], 5);
  EXPECT_EQ(statuses[1], 7);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM lp_array"), "1000");
}

// ---------------------------------------------------------------- output parameters

TEST_F(LiveParamsTest, OutputAndInputOutputParametersOfCalls) {
  // The name contains a space and a backtick, written doubled inside the quotes, so the driver
  // must read the quoted name correctly to find the call's parameters.
  Run("DROP PROCEDURE IF EXISTS `lp proc``s`");
  Run("DROP FUNCTION IF EXISTS `lp fn`");
  Run("CREATE PROCEDURE `lp proc``s`(IN a INT, OUT b INT, INOUT c VARCHAR(40)) "
      "BEGIN SET b = a * 2; SET c = CONCAT(c, '+', a); END");
  Run("CREATE FUNCTION `lp fn`(x VARCHAR(20)) RETURNS VARCHAR(40) DETERMINISTIC "
      "RETURN CONCAT('<', x, '>')");

  SQLINTEGER a = 21, b = 0;
  char c[40] = "it's";
  SQLLEN aLen = 0, bLen = 0, cLen = kNTS;
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &a, 0, &aLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kOut, 4, 4, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
  // The column size 40 limits the value, while sizeof c is the room for the text that comes back,
  // which may be longer than the one sent.
  ASSERT_EQ(Bind(3, kInOut, 1, 12, 40, 0, c, sizeof c, &cLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{call `lp proc``s`(?, ?, ?)}"), SQL_SUCCESS) << D();
  EXPECT_EQ(b, 42);
  EXPECT_EQ(bLen, 4);
  EXPECT_STREQ(c, "it's+21");
  // The indicator now holds the length of the returned text, 7 for "it's+21", and no longer the
  // terminator code it had on input.
  EXPECT_EQ(cLen, 7);
  // The same statement runs again with new values.
  a = 5;
  std::strcpy(c, "x");
  // Needed because the first call left 7 here; the new input "x" would otherwise be taken as seven
  // bytes long.
  cLen = kNTS;
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(b, 10);
  EXPECT_STREQ(c, "x+5");

  // The next call has two markers in other roles, so the three old bindings have to go.
  SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
  char16_t result[40] = {};
  char arg[] = "a'b";
  SQLLEN resultLen = 0, argLen = kNTS;
  // Marker 1 is the function's return value, since it stands before the call, and the argument
  // becomes marker 2.
  ASSERT_EQ(Bind(1, kOut, -8, -9, 40, 0, result, sizeof result, &resultLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 1, 12, 20, 0, arg, sizeof arg, &argLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{? = call `lp fn`(?)}"), SQL_SUCCESS) << D();
  EXPECT_EQ(T(result), "<a'b>");
  // Counted in bytes: five UTF-16 units of two bytes each.
  EXPECT_EQ(resultLen, 10);

  // A NULL output value reaches the indicator.
  SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
  // The argument's text stays in place but the indicator makes it NULL, and CONCAT with a NULL
  // argument returns NULL.
  SQLLEN nullArg = kNullData;
  ASSERT_EQ(Bind(1, kOut, -8, -9, 40, 0, result, sizeof result, &resultLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 1, 12, 20, 0, arg, sizeof arg, &nullArg), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{? = call `lp fn`(?)}"), SQL_SUCCESS) << D();
  EXPECT_EQ(resultLen, kNullData);
}

// Output values of date and time types come back from the server as text
// (user variables keep no temporal type) and still reach date, time and
// timestamp structures.
TEST_F(LiveParamsTest, TemporalOutputValuesFillTheirStructures) {
  // These local structures must keep the layout of the ODBC ones, as the driver writes into them
  // by address. TS takes 16 bytes, the length later expected in aLen.
  struct TS {
    int16_t Year;
    uint16_t Month, Day, Hour, Minute, Second;
    uint32_t Fraction;
  };
  struct DS {
    int16_t Year;
    uint16_t Month, Day;
  };
  struct TM {
    uint16_t Hour, Minute, Second;
  };
  Run("DROP PROCEDURE IF EXISTS lp_times");
  Run("DROP FUNCTION IF EXISTS lp_when");
  Run("CREATE PROCEDURE lp_times(OUT a DATETIME(6), OUT b DATE, OUT c TIME, INOUT d DATETIME) "
      "BEGIN SET a = '2021-03-05 05:06:07.123456'; SET b = '1999-12-31'; SET c = '23:59:58'; "
      "SET d = d + INTERVAL 1 DAY; END");
  Run("CREATE FUNCTION lp_when(x INT) RETURNS DATETIME(3) DETERMINISTIC "
      "RETURN TIMESTAMP('2020-02-29 12:00:00.250') + INTERVAL x HOUR");
  TS a{}, d{2024, 2, 28, 10, 11, 12, 0};
  DS b{};
  TM c{};
  SQLLEN aLen = 0, bLen = 0, cLen = 0, dLen = sizeof d;
  // The size is the length of the value written as text: 19 characters down to the seconds, plus a
  // point and 6 digits, makes 26. With 3 digits, as for the function below, it is 23.
  ASSERT_EQ(Bind(1, kOut, 93, 93, 26, 6, &a, sizeof a, &aLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kOut, 91, 91, 10, 0, &b, sizeof b, &bLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(3, kOut, 92, 92, 8, 0, &c, sizeof c, &cLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(4, kInOut, 93, 93, 19, 0, &d, sizeof d, &dLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{call lp_times(?, ?, ?, ?)}"), SQL_SUCCESS) << D();
  EXPECT_EQ(aLen, 16);
  EXPECT_EQ(std::make_tuple(a.Year, a.Month, a.Day, a.Hour, a.Minute, a.Second, a.Fraction),
            std::make_tuple(2021, 3, 5, 5, 6, 7, 123456000u));
  EXPECT_EQ(std::make_tuple(b.Year, b.Month, b.Day), std::make_tuple(1999, 12, 31));
  EXPECT_EQ(std::make_tuple(c.Hour, c.Minute, c.Second), std::make_tuple(23, 59, 58));
  // 28 February plus one day is the 29th in the leap year 2024, which shows that d went in as well
  // as came out.
  EXPECT_EQ(std::make_tuple(d.Year, d.Month, d.Day, d.Hour), std::make_tuple(2024, 2, 29, 10));

  SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
  TS r{};
  SQLINTEGER x = 2;
  SQLLEN rLen = 0, xLen = 0;
  ASSERT_EQ(Bind(1, kOut, 93, 93, 23, 3, &r, sizeof r, &rLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kIn, 4, 4, 0, 0, &x, 0, &xLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{? = call lp_when(?)}"), SQL_SUCCESS) << D();
  // 12:00:00.250 plus x = 2 hours is 14:00:00.250, and a quarter of a second is 250000000
  // nanoseconds.
  EXPECT_EQ(std::make_tuple(r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, r.Fraction),
            std::make_tuple(2020, 2, 29, 14, 0, 0, 250000000u));
}

// Without backslash escapes a backslash ends nothing: the marker after
// 'x\' is an argument of its own, and the call's parameters keep their order.
TEST_F(LiveParamsTest, CallMarkersAreReadInTheConnectionsEscapingMode) {
  Run("DROP PROCEDURE IF EXISTS lp_nbs");
  Run("CREATE PROCEDURE lp_nbs(IN a VARCHAR(20), OUT b VARCHAR(40)) SET b = CONCAT(a, '!')");
  // Appends to the session's mode instead of replacing it, so the other settings stay in force.
  Run("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  char a[] = "y";
  char b[40] = {};
  SQLLEN aLen = kNTS, bLen = 0;
  ASSERT_EQ(Bind(1, kIn, 1, 12, 20, 0, a, sizeof a, &aLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kOut, 1, 12, 40, 0, b, sizeof b, &bLen), SQL_SUCCESS);
  // The SQL text reads 'x\'. If the backslash were taken as an escape, the literal would run on
  // over both markers. Read properly, marker 1 lies inside CONCAT and marker 2 is the output,
  // giving x\y and then x\y! in b.
  ASSERT_EQ(ExecDirect("{call lp_nbs(CONCAT('x\\', ?), ?)}"), SQL_SUCCESS) << D();
  EXPECT_STREQ(b, "x\\y!");
  EXPECT_EQ(bLen, 4);
}

TEST_F(LiveParamsTest, OutputValuesOfAProcedureWithResultsFollowItsResults) {
  Run("DROP PROCEDURE IF EXISTS lp_rows");
  Run("CREATE PROCEDURE lp_rows(IN a INT, OUT b INT) "
      "BEGIN SELECT a AS x UNION ALL SELECT a + 1; SET b = a * 3; END");
  // The -1 in b is a marker value: it must survive while rows are fetched and change only when the
  // results are used up.
  SQLINTEGER a = 7, b = -1;
  SQLLEN aLen = 0, bLen = 0;
  ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &a, 0, &aLen), SQL_SUCCESS);
  ASSERT_EQ(Bind(2, kOut, 4, 4, 0, 0, &b, 0, &bLen), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("{call lp_rows(?, ?)}"), SQL_SUCCESS) << D();
  // The procedure's rows come first.
  SQLINTEGER x = 0;
  SQLLEN xLen = 0;
  ASSERT_EQ(SQLBindCol(FStmt, 1, 4, &x, 0, &xLen), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  EXPECT_EQ(x, 7);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
  EXPECT_EQ(x, 8);
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
  EXPECT_EQ(b, -1);
  // Its output values are there once its results have ended.
  SQLRETURN r = SQL_SUCCESS;
  // The limit of five keeps a driver that never answers SQL_NO_DATA from hanging the test.
  for (int i = 0; i < 5 && r != SQL_NO_DATA; ++i) r = SQLMoreResults(FStmt);
  EXPECT_EQ(r, SQL_NO_DATA) << D();
  EXPECT_EQ(b, 21);
  EXPECT_EQ(bLen, 4);
}

// The output values of a call that also returns result sets are written
// once its last result is passed (SQLMoreResults answers SQL_NO_DATA), for
// every kind of call text and whether the results are read or not; a
// binary input-output value comes back as the procedure set it.
TEST_F(LiveParamsTest, OutputValuesOfCallsWithResultsReachTheirBuffers) {
  Run("DROP PROCEDURE IF EXISTS lp_inout");
  // For the input DE AD BE EF the procedure returns the bytes reversed with 00 FF appended, six
  // bytes in all. The zero byte and the growth from 4 to 6 show up any handling as text or with
  // the old length.
  Run("CREATE PROCEDURE lp_inout(INOUT v INT, INOUT b VARBINARY(16)) "
      "BEGIN SELECT v AS got; SET v = v * 4; SET b = CONCAT(REVERSE(b), X'00FF'); SELECT 'x' AS second; END");
  for (const char* text : {"{call lp_inout(?, ?)}", "CALL lp_inout(?, ?)"}) {
    for (bool prepared : {false, true}) {
      for (bool read : {false, true}) {
        SCOPED_TRACE(std::string(text) + (prepared ? ", prepared" : ", direct") + (read ? ", rows read" : ""));
        // The statement is reused for all eight combinations. Closing it ends the previous
        // results, and the reset removes bindings to v and b of the previous pass, which no longer
        // exist.
        SQLFreeStmt(FStmt, 0);
        SQLFreeStmt(FStmt, 3 /* SQL_RESET_PARAMS */);
        SQLINTEGER v = 100;
        uint8_t b[16] = {0xDE, 0xAD, 0xBE, 0xEF};
        SQLLEN vLen = 0, bLen = 4;
        ASSERT_EQ(Bind(1, kInOut, 4, 4, 0, 0, &v, 0, &vLen), SQL_SUCCESS);
        ASSERT_EQ(Bind(2, kInOut, -2 /* SQL_C_BINARY */, -3 /* SQL_VARBINARY */, 16, 0, b, sizeof b, &bLen),
                  SQL_SUCCESS);
        if (prepared) {
          ASSERT_EQ(Prepare(text), SQL_SUCCESS) << D();
          ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
        } else {
          ASSERT_EQ(ExecDirect(text), SQL_SUCCESS) << D();
        }
        SQLRETURN r = SQL_SUCCESS;
        // Stops at the first answer other than SQL_SUCCESS, so an error is kept in r for the check
        // below; six passes are more than the two result sets need.
        for (int i = 0; i < 6 && r == SQL_SUCCESS; ++i) {
          if (read)
            while (SQLFetch(FStmt) == SQL_SUCCESS) {
            }
          r = SQLMoreResults(FStmt);
        }
        ASSERT_EQ(r, SQL_NO_DATA) << D();
        EXPECT_EQ(v, 400);
        EXPECT_EQ(vLen, 4);
        // Must hold before the next line, which copies six bytes out of b.
        ASSERT_EQ(bLen, 6);
        EXPECT_EQ(std::vector<uint8_t>(b, b + 6), (std::vector<uint8_t>{0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0xFF}));
      }
    }
  }
}

// A long value sent in pieces on SQLExecDirect of an INSERT reaches the
// server with the type it is stored as: binary data as bytes (stored in a
// latin1 text as they are), a text as a string of the session's character
// set (converted into latin1). Each value is larger than one piece of long
// data and one packet of the execution.
TEST_F(LiveParamsTest, LongValuesAtExecutionKeepTheirKind) {
  Run("DROP TABLE IF EXISTS lp_kind");
  Run("CREATE TABLE lp_kind (id INT, t LONGTEXT CHARACTER SET latin1)");
  // 1052672 bytes. The number is even, so filling value two bytes at a time ends at exactly this
  // size with no character cut in half.
  const size_t size = (size_t{1} << 20) + 4096;
  std::string value;
  while (value.size() < size) value += "\xC3\xA9";  // U+00E9 in UTF-8
  for (const bool binary : {true, false}) {
    SQLINTEGER id = binary ? 1 : 2;
    SQLLEN zero = 0, len = LenDataAtExec(static_cast<SQLLEN>(size));
    char token[] = "v";
    ASSERT_EQ(Bind(1, kIn, 4, 4, 0, 0, &id, 0, &zero), SQL_SUCCESS);
    // Both passes send the same bytes; only the pair of types tells the driver whether they are
    // binary data or text.
    ASSERT_EQ(Bind(2, kIn, binary ? -2 : 1, binary ? -4 : -1, size, 0, token, 0, &len), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("INSERT INTO lp_kind VALUES (?, ?)"), SQL_NEED_DATA) << D();
    SQLPOINTER got = nullptr;
    ASSERT_EQ(SQLParamData(FStmt, &got), SQL_NEED_DATA) << D();
    // Four pieces: three of 300000 bytes and a last one of 152672.
    for (size_t at = 0; at < size; at += 300000)
      ASSERT_EQ(SQLPutData(FStmt, value.data() + at, static_cast<SQLLEN>(std::min<size_t>(300000, size - at))),
                SQL_SUCCESS)
          << D();
    ASSERT_EQ(SQLParamData(FStmt, &got), SQL_SUCCESS) << D();
    // id, len and token end with this pass, so their bindings are removed first.
    SQLFreeStmt(FStmt, 3);
  }
  // Binary data keeps its length and its first bytes C3 A9: nothing was converted.
  EXPECT_EQ(Value("SELECT CONCAT(LENGTH(t), ' ', HEX(LEFT(t, 2))) FROM lp_kind WHERE id = 1"),
            std::to_string(size) + " C3A9");
  // As text, each two-byte character becomes the single latin1 byte E9, so 1052672 bytes shrink to
  // 526336.
  EXPECT_EQ(Value("SELECT CONCAT(LENGTH(t), ' ', HEX(LEFT(t, 2))) FROM lp_kind WHERE id = 2"),
            std::to_string(size / 2) + " E9E9");
}

}  // namespace
}  // namespace ombrix
