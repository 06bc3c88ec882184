// Result-column descriptions against the harness's MariaDB, in process:
// SQLDescribeColW, SQLColAttributeW and the implementation row descriptor
// for a table with every MySQL column type, compared with what the server
// itself says of the columns (INFORMATION_SCHEMA.COLUMNS).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/ODBC_Exports.h"
#include "mysql/provider/MyClasses.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLDescriptor.h"
#include "integration/odbc/live/LiveSupport.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix {
namespace {

namespace F = descfield;

using test::T;
using test::U;


// What INFORMATION_SCHEMA says of one column.
struct TServerColumn {
  // Text as INFORMATION_SCHEMA gives it. ColumnType is the full declaration, such as "int(10)
  // unsigned", while DataType is the bare word "int".
  std::string Name, DataType, ColumnType, Nullable, Extra, Schema, Collation;
  // A -1 stands for NULL: the query in ServerColumns turns each missing number into it, so code
  // below tests for >= 0 or > 0 before using one.
  int64_t CharMax = -1, CharOctets = -1, NumPrecision = -1, NumScale = -1, DtPrecision = -1;
  // Signedness has no field of its own here, so it is read from the declaration. A ZEROFILL column
  // passes too, since the server adds "unsigned" to its type.
  bool Unsigned() const { return ColumnType.find("unsigned") != std::string::npos; }
};

// What the driver says of one result column.
struct TDriverColumn {
  std::string Name, Label, BaseColumn, Table, BaseTable, Catalog, Schema, TypeName, Prefix;
  // Nullable and the flags below start at -1, which is neither a yes nor a no, so an answer the
  // driver did not write cannot pass for a 0.
  int16_t Type = 0, Digits = 0, Nullable = -1;
  uint64_t Size = 0;
  int64_t Octets = 0, Display = 0, Unsigned = -1, AutoUnique = -1, CaseSensitive = -1,
          Precision = 0, Scale = 0, Radix = 0;
};

// Each test gets a table with one column per type or variant. Tests put their main statement into
// FStmt, which TearDown frees; any other handle a test allocates is its own to free.
class LiveDescribeTest : public test::LiveOdbcTest {
protected:
  // The tests allocate their statements themselves, through Run or SQLAllocHandle, so one made
  // during set-up would only be overwritten.
  LiveDescribeTest() { FStatementOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    // Without a ready connection there is nothing to create the table on. TearDown makes the
    // matching check through FDbc.
    if (!Ready()) return;
    // A table of this process: tests may run side by side.
    FTable = "odbc_live_desc_" + std::to_string(getpid());
    // Process ids come round again, so a table left by an earlier run that ended early may have
    // this name.
    Exec("DROP TABLE IF EXISTS " + FTable);
    // The table has 43 columns, and CheckEveryColumnType asserts that number twice. A new column
    // means changing both, and a type not listed yet also needs a branch in Expect.
    Exec(
        "CREATE TABLE " + FTable + " ("
        " id INT NOT NULL AUTO_INCREMENT PRIMARY KEY,"
        " c_bit1 BIT(1), c_bit12 BIT(12),"
        " c_tiny TINYINT, c_tinyu TINYINT UNSIGNED NOT NULL DEFAULT 0, c_tiny1 TINYINT(1),"
        " c_small SMALLINT, c_smallu SMALLINT UNSIGNED,"
        " c_medium MEDIUMINT, c_mediumu MEDIUMINT UNSIGNED,"
        " c_int INT NOT NULL DEFAULT 0, c_intu INT UNSIGNED, c_intz INT(8) ZEROFILL,"
        " c_big BIGINT, c_bigu BIGINT UNSIGNED,"
        " c_float FLOAT, c_double DOUBLE, c_dec DECIMAL(10,2), c_decu DECIMAL(12,3) UNSIGNED,"
        " c_dec40 DECIMAL(40,5),"
        " c_date DATE, c_time TIME, c_time3 TIME(3), c_dt DATETIME, c_dt6 DATETIME(6),"
        " c_ts TIMESTAMP NULL DEFAULT NULL, c_year YEAR,"
        " c_char CHAR(10), c_vchar VARCHAR(100), c_vbin VARCHAR(20) COLLATE utf8mb4_bin,"
        " c_binary BINARY(16), c_varbinary VARBINARY(200),"
        " c_tinyblob TINYBLOB, c_blob BLOB, c_mblob MEDIUMBLOB, c_lblob LONGBLOB,"
        " c_tinytext TINYTEXT, c_text TEXT, c_mtext MEDIUMTEXT, c_ltext LONGTEXT,"
        " c_enum ENUM('a','bb','ccc'), c_set SET('x','y'),"
        " `naïve_名前` VARCHAR(5)"
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  }
  void TearDown() override {
    if (FDbc) {
      // The statement goes before the table it may still have a result on. Clearing the member
      // keeps a freed handle from being used by what runs afterwards.
      if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
      FStmt = nullptr;
      // An exception from the drop is swallowed so that the base class still gets to close the
      // connection.
      try {
        Exec("DROP TABLE IF EXISTS " + FTable);
      } catch (...) {
      }
    }
    LiveOdbcTest::TearDown();
  }

  void CheckEveryColumnType();

  std::string StmtDiag(SQLHANDLE h) { return test::DiagRecords(SQL_HANDLE_STMT, h); }
  // A statement of its own that ran (or only prepared) sql.
  SQLHANDLE Run(const std::string& sql, bool prepareOnly = false) {
    // The caller owns the handle, and gets it even when the call failed: a function with a return
    // value can use EXPECT but not ASSERT. With prepareOnly a statement the server would reject
    // still counts as a success here, which the failed-describe test relies on.
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &h), SQL_SUCCESS);
    std::u16string text = U(sql);
    SQLRETURN r = prepareOnly ? SQLPrepareW(h, text.data(), SQL_NTS) : SQLExecDirectW(h, text.data(), SQL_NTS);
    EXPECT_EQ(r, SQL_SUCCESS) << StmtDiag(h);
    return h;
  }

  std::vector<TServerColumn> ServerColumns() {
    std::vector<TServerColumn> out;
    // One query per column, because ServerValue returns a single value. Walking ORDINAL_POSITION
    // from 1 gives the columns in the order SELECT * returns them.
    for (int i = 1;; ++i) {
      // CONCAT_WS leaves out NULL arguments together with their separator, which would shift all
      // later parts. The IFNULL calls keep a row at twelve parts; an empty string is not left out.
      std::string row = ServerValue(
          "SELECT CONCAT_WS('|', COLUMN_NAME, DATA_TYPE, COLUMN_TYPE, IS_NULLABLE, EXTRA, TABLE_SCHEMA,"
          " IFNULL(COLLATION_NAME, ''), IFNULL(CHARACTER_MAXIMUM_LENGTH, -1),"
          " IFNULL(CHARACTER_OCTET_LENGTH, -1), IFNULL(NUMERIC_PRECISION, -1),"
          " IFNULL(NUMERIC_SCALE, -1), IFNULL(DATETIME_PRECISION, -1))"
          " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()"
          " AND TABLE_NAME = '" + FTable + "' AND ORDINAL_POSITION = " +
          std::to_string(i));
      // The first position past the last column has no row, and that ends the loop.
      if (row == "NULL") break;
      std::vector<std::string> parts;
      size_t at = 0;
      // Splits at the bars: for "id|int|..." the first bar is at 2, giving "id", and the search
      // goes on from 3. The text after the last bar has no bar behind it and is added after the
      // loop.
      for (size_t bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
        parts.push_back(row.substr(at, bar - at));
      parts.push_back(row.substr(at));
      EXPECT_EQ(parts.size(), 12u) << row;
      // The indexes up to 11 below need all twelve parts. A bar inside a value would give more,
      // and the fields would no longer line up.
      if (parts.size() != 12) break;
      TServerColumn c;
      c.Name = parts[0];
      c.DataType = parts[1];
      c.ColumnType = parts[2];
      c.Nullable = parts[3];
      c.Extra = parts[4];
      c.Schema = parts[5];
      c.Collation = parts[6];
      // 64-bit parsing is needed: a LONGTEXT or LONGBLOB has a length of 4294967295, beyond a
      // 32-bit signed integer.
      c.CharMax = std::stoll(parts[7]);
      c.CharOctets = std::stoll(parts[8]);
      c.NumPrecision = std::stoll(parts[9]);
      c.NumScale = std::stoll(parts[10]);
      c.DtPrecision = std::stoll(parts[11]);
      out.push_back(c);
    }
    return out;
  }

  // Asks for one column (counted from 1) both through SQLDescribeColW and field by field through
  // SQLColAttributeW, and checks on the way that the two agree on type, size and nullability.
  // Failures are recorded but do not stop the caller.
  TDriverColumn Describe(SQLHANDLE h, uint16_t col) {
    TDriverColumn c;
    char16_t name[256] = {};
    int16_t nameLen = 0;
    EXPECT_EQ(SQLDescribeColW(h, col, name, 256, &nameLen, &c.Type, &c.Size, &c.Digits, &c.Nullable),
              SQL_SUCCESS)
        << StmtDiag(h);
    c.Name = T(name);
    // SQLDescribeColW counts the name in UTF-16 units, without the terminator: 2 for "id".
    EXPECT_EQ(nameLen, static_cast<int16_t>(std::u16string(name).size()));
    auto str = [&](uint16_t field) {
      char16_t buf[256] = {};
      int16_t bytes = -1;
      EXPECT_EQ(SQLColAttributeW(h, col, field, buf, sizeof buf, &bytes, nullptr), SQL_SUCCESS) << field;
      // SQLColAttributeW counts in bytes, so the same "id" gives 4. The buffer size passed above
      // is in bytes for the same reason.
      EXPECT_EQ(bytes, static_cast<int16_t>(2 * std::u16string(buf).size())) << field;
      return T(buf);
    };
    auto num = [&](uint16_t field) {
      // A value the driver would hardly report, so that a call which succeeds without writing its
      // answer shows up in the comparisons.
      int64_t v = -99;
      EXPECT_EQ(SQLColAttributeW(h, col, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
      return v;
    };
    c.Label = str(F::Label);
    c.BaseColumn = str(F::BaseColumnName);
    c.Table = str(F::TableName);
    c.BaseTable = str(F::BaseTableName);
    c.Catalog = str(F::CatalogName);
    c.Schema = str(F::SchemaName);
    c.TypeName = str(F::TypeName);
    c.Prefix = str(F::LiteralPrefix);
    c.Octets = num(F::OctetLength);
    c.Display = num(F::DisplaySize);
    c.Unsigned = num(F::Unsigned);
    c.AutoUnique = num(F::AutoUniqueValue);
    c.CaseSensitive = num(F::CaseSensitive);
    c.Precision = num(F::Precision);
    c.Scale = num(F::Scale);
    c.Radix = num(F::NumPrecRadix);
    // Both functions describe the same column, so the attribute must repeat what SQLDescribeColW
    // returned.
    EXPECT_EQ(num(F::ConciseType), c.Type);
    EXPECT_EQ(num(F::Length), static_cast<int64_t>(c.Size));
    EXPECT_EQ(num(F::Nullable), c.Nullable);
    return c;
  }

  // Set in SetUp and unique to the process. Tests that need further tables add a suffix to it.
  std::string FTable;
};

// The SQL type, column size, decimal digits, octet length and display size
// the driver reports for a server column.
struct TExpected {
  // ODBC's concise SQL type code, for example 4 for INTEGER, 12 for VARCHAR, 93 for a timestamp.
  int16_t Type;
  int64_t Size, Digits, Octets, Display;
};

// Works out the expected answers from the server's own words alone, so the driver is never
// compared with itself. The flag wide picks the wide character types for texts and leaves the
// other types as they are. BIT(12), for instance, gives type -5 with size 12, in the 8 bytes of a
// BIGINT.
TExpected Expect(const TServerColumn& s, bool wide) {
  const bool u = s.Unsigned();
  const std::string& t = s.DataType;
  // A missing fraction precision (-1) becomes 0, which the date and time branches take as "no
  // fraction".
  const int64_t p = s.NumPrecision, d = s.NumScale, dt = s.DtPrecision > 0 ? s.DtPrecision : 0;
  // Characters take up to 4 bytes each: wide ones (a UTF-16 pair or a
  // UCS-4 unit), and narrow ones in the test's UTF-8 (or C) locale,
  // whatever set the server stores them in.
  auto text = [&](int16_t narrow, int16_t wideType) -> TExpected {
    // VARCHAR(100) gives size 100, 400 bytes and display 100. For an ENUM the server's maximum is
    // its longest member: 'a','bb','ccc' gives 3 characters and 12 bytes.
    return {wide ? wideType : narrow, s.CharMax, 0, 4 * s.CharMax, s.CharMax};
  };
  // The display size has room for the sign: "-128" takes 4 characters, while an unsigned 255 takes
  // 3. The other integer types follow the same rule.
  if (t == "tinyint") return {-6, 3, 0, 1, u ? 3 : 4};
  if (t == "smallint") return {5, 5, 0, 2, u ? 5 : 6};
  // ODBC has no 3-byte integer, so the type, octets and display size are those of an INTEGER. Only
  // the column size is the type's own: 8388607 has 7 digits, an unsigned 16777215 has 8.
  if (t == "mediumint") return {4, u ? 8 : 7, 0, 4, u ? 10 : 11};
  // The declared display width plays no part: INT(8) ZEROFILL still has size 10.
  if (t == "int") return {4, 10, 0, 4, u ? 10 : 11};
  // A BIGINT takes the 8 bytes of its C type.
  if (t == "bigint") return {-5, u ? 20 : 19, 0, 8, 20};
  // A single bit is a BIT; longer ones keep the type of their number.
  if (t == "bit") return p == 1 ? TExpected{-7, 1, 0, 1, 1} : TExpected{-5, p, 0, 8, 20};
  if (t == "float") return {7, 7, 0, 4, 14};
  if (t == "double") return {8, 15, 0, 8, 24};
  // Two more than the digits, for the sign and the decimal point: DECIMAL(10,2) gives 12. An
  // unsigned decimal is given the same room.
  if (t == "decimal") return {3, p, d, p + 2, p + 2};
  if (t == "date") return {91, 10, 0, 6, 10};
  // "hh:mm:ss" is 8 characters; a fraction adds the point and its digits, so TIME(3) gives 9 + 3 =
  // 12. The 6 bytes are those of the C time structure, whatever the fraction.
  if (t == "time") return {92, dt ? 9 + dt : 8, dt, 6, dt ? 9 + dt : 8};
  // The same rule on the 19 characters of a date and time: DATETIME(6) gives 26. The 16 bytes are
  // the C timestamp structure.
  if (t == "datetime" || t == "timestamp") return {93, dt ? 20 + dt : 19, dt, 16, dt ? 20 + dt : 19};
  // A year travels as a SMALLINT, but with the 4 digits a year has.
  if (t == "year") return {5, 4, 0, 2, 5};
  if (t == "char") return text(1, -8);
  // ENUM and SET values reach the application as plain text, so they share the VARCHAR rule.
  if (t == "varchar" || t == "enum" || t == "set") return text(12, -9);
  // Binary data is displayed as two hex digits per byte: BINARY(16) needs 32 characters.
  if (t == "binary") return {-2, s.CharMax, 0, s.CharMax, 2 * s.CharMax};
  if (t == "varbinary") return {-3, s.CharMax, 0, s.CharMax, 2 * s.CharMax};
  if (t == "tinyblob" || t == "blob" || t == "mediumblob" || t == "longblob") {
    // ODBC lengths stop at the largest signed 32-bit number, so a LONGBLOB of 4294967295 bytes is
    // described as 2147483647.
    int64_t n = std::min<int64_t>(s.CharMax, 2147483647);
    // Doubling works up to 1073741823, which gives 2147483646; beyond that the display size is
    // capped as well. A BLOB of 65535 bytes gives 131070.
    return {-4, n, 0, n, n > 1073741823 ? 2147483647 : 2 * n};
  }
  if (t == "tinytext" || t == "text" || t == "mediumtext" || t == "longtext") {
    // As many characters and bytes as an ODBC length can say.
    TExpected e = text(-1, -10);
    e.Size = std::min<int64_t>(e.Size, 2147483647);
    // Computed from the size already capped, in 64 bits, then capped itself. TINYTEXT stays below
    // the limit with 4 * 255 = 1020; LONGTEXT reaches it in both size and bytes.
    e.Octets = std::min<int64_t>(4 * e.Size, 2147483647);
    e.Display = e.Size;
    return e;
  }
  // A type without a branch fails by name here, rather than through a row of puzzling zeros.
  ADD_FAILURE() << "no expectation for " << t;
  return {};
}

// Texts arrive as wide characters.
class LiveDescribeUnicodeTest : public LiveDescribeTest {
protected:
  // The leading semicolon separates this key from the ones before it in the connection string.
  std::string ExtraKeys() override { return ";Use Unicode=True"; }
};

TEST_F(LiveDescribeTest, EveryMySQLColumnTypeAgreesWithTheServer) {
  // Makes sure the run really covers narrow texts; otherwise this test and the Unicode one could
  // check the same thing twice.
  EXPECT_FALSE(WideText());
  CheckEveryColumnType();
}

TEST_F(LiveDescribeUnicodeTest, EveryMySQLColumnTypeAgreesWithTheServer) {
  EXPECT_TRUE(WideText());
  CheckEveryColumnType();
}

// The common body of the narrow and the Unicode test; WideText tells it which set of text types to
// expect.
void LiveDescribeTest::CheckEveryColumnType() {
  std::vector<TServerColumn> server = ServerColumns();
  // Fatal, because the loop pairs column i of the result with entry i - 1 of this list. With a
  // column missing, all later comparisons would be between different columns.
  ASSERT_EQ(server.size(), 43u);
  FStmt = Run("SELECT * FROM " + FTable);
  int16_t count = 0;
  ASSERT_EQ(SQLNumResultCols(FStmt, &count), SQL_SUCCESS);
  ASSERT_EQ(count, 43);
  const bool wide = WideText();
  for (uint16_t i = 1; i <= server.size(); ++i) {
    const TServerColumn& s = server[i - 1];
    // Adds the column's name and declaration to each failure message of this round.
    SCOPED_TRACE(s.Name + " " + s.ColumnType);
    TDriverColumn c = Describe(FStmt, i);
    TExpected e = Expect(s, wide);
    EXPECT_EQ(c.Type, e.Type);
    EXPECT_EQ(static_cast<int64_t>(c.Size), e.Size);
    EXPECT_EQ(c.Digits, e.Digits);
    EXPECT_EQ(c.Octets, e.Octets);
    EXPECT_EQ(c.Display, e.Display);
    // Never fewer bytes than the server stores for a value.
    if (s.CharOctets >= 0) {
      // VARCHAR(100) in utf8mb4 stores up to 400 bytes and is described with 400. The server's
      // number is capped like the driver's, or a LONGTEXT could never pass.
      EXPECT_GE(c.Octets, std::min<int64_t>(s.CharOctets, 2147483647));
    }
    // Names: the column, its table and database; MySQL has no schemas.
    EXPECT_EQ(c.Name, s.Name);
    EXPECT_EQ(c.Label, s.Name);
    EXPECT_EQ(c.BaseColumn, s.Name);
    EXPECT_EQ(c.Table, FTable);
    EXPECT_EQ(c.BaseTable, FTable);
    EXPECT_EQ(c.Catalog, s.Schema);
    EXPECT_EQ(c.Schema, "");
    // The type name is the server's type word.
    std::string typeName = s.DataType + (s.Unsigned() && s.DataType.find("int") != std::string::npos ? " unsigned" : "");
    // Just the integer types carry the word: "int unsigned", but plain "decimal" for DECIMAL(12,3)
    // UNSIGNED.
    EXPECT_EQ(c.TypeName, typeName);
    EXPECT_EQ(c.Nullable, s.Nullable == "YES" ? 1 : 0);
    EXPECT_EQ(c.AutoUnique, s.Extra.find("auto_increment") != std::string::npos ? 1 : 0);
    // Numbers are unsigned only when declared so (ZEROFILL implies it);
    // everything else is unsigned.
    const bool numeric = s.NumPrecision >= 0 && s.DataType != "bit";
    // BIT is kept out of the numbers although the server reports a precision for it, so it is
    // expected to be unsigned like texts and dates.
    EXPECT_EQ(c.Unsigned, numeric ? (s.Unsigned() ? 1 : 0) : 1);
    // Binary strings and binary collations compare case-sensitively.
    bool binary = s.DataType.find("blob") != std::string::npos || s.DataType.find("binary") != std::string::npos ||
                  s.Collation.find("_bin") != std::string::npos;
    // The collation decides for texts: c_vbin with utf8mb4_bin is case-sensitive, c_vchar next to
    // it is not.
    EXPECT_EQ(c.CaseSensitive, binary ? 1 : 0);
    // Literals: quoted text and dates, 0x binary strings, plain numbers.
    std::string prefix = s.DataType == "binary" || s.DataType == "varbinary" ? "0x"
                         : s.NumPrecision >= 0 && s.DataType != "year" ? ""
                                                                       : "'";
    // A YEAR is written as a plain number, although the choice above would quote it. Blobs are not
    // among the 0x types and are expected with a quote, like texts.
    EXPECT_EQ(c.Prefix, s.DataType == "year" ? "" : prefix);
    // Times and timestamps: the digits of a second's fraction.
    if (e.Type == 92 || e.Type == 93) {
      // For these types Precision means the fraction digits, not the length: DATETIME(6) has a
      // size of 26 but a precision of 6.
      EXPECT_EQ(c.Precision, e.Digits);
    }
    if (e.Type == 3 || e.Type == 2) {
      EXPECT_EQ(c.Precision, s.NumPrecision);
      EXPECT_EQ(c.Scale, s.NumScale);
      EXPECT_EQ(c.Radix, 10);
    }
  }
}

TEST_F(LiveDescribeTest, AliasesAndExpressions) {
  FStmt = Run("SELECT c_int AS alias_int, c_int + 1 AS expr, t.c_vchar FROM " + FTable + " AS t");
  TDriverColumn alias = Describe(FStmt, 1);
  EXPECT_EQ(alias.Name, "alias_int");
  EXPECT_EQ(alias.Label, "alias_int");
  // The alias replaces the name and label, while the base column still leads back to the table's
  // own column.
  EXPECT_EQ(alias.BaseColumn, "c_int");
  EXPECT_EQ(alias.Table, FTable);
  EXPECT_EQ(alias.Catalog, FDb.Database);
  TDriverColumn expr = Describe(FStmt, 2);
  EXPECT_EQ(expr.Name, "expr");
  // A computed value belongs to no table, so table and catalog are empty strings, and the calls
  // asking for them still succeed.
  EXPECT_EQ(expr.Table, "");
  EXPECT_EQ(expr.Catalog, "");
  EXPECT_EQ(Describe(FStmt, 3).Table, FTable);
}

TEST_F(LiveDescribeTest, NamesAreTruncatedInCharacters) {
  FStmt = Run("SELECT `naïve_名前` FROM " + FTable);
  char16_t name[16];
  // The filler shows how far a call really wrote.
  std::fill(std::begin(name), std::end(name), u'#');
  int16_t len = 0;
  // Room for 7 UTF-16 units: six characters and the terminator at index 6. Index 7 must keep its
  // filler, and the length reported is that of the whole name, 8.
  EXPECT_EQ(SQLDescribeColW(FStmt, 1, name, 7, &len, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(T(name), "naïve_");
  EXPECT_EQ(name[7], u'#');
  EXPECT_EQ(len, 8);
  int16_t bytes = 0;
  // Here the 8 is in bytes, which is four units: three characters and the terminator. The full
  // length comes back in bytes too, 2 * 8 = 16.
  EXPECT_EQ(SQLColAttributeW(FStmt, 1, F::Name, name, 8, &bytes, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(T(name), "naï");
  EXPECT_EQ(bytes, 16);
}

TEST_F(LiveDescribeTest, PreparedStatementIRDAndCopy) {
  // Prepared but never executed, so what the descriptor knows must come from describing the
  // statement on demand.
  FStmt = Run("SELECT id, c_dec, c_vchar, c_dt6 FROM " + FTable + " WHERE id > 0", true);
  SQLHANDLE ird = nullptr;
  // 10012 is SQL_ATTR_IMP_ROW_DESC. This descriptor belongs to the statement and must not be freed
  // here, unlike the one allocated below.
  ASSERT_EQ(SQLGetStmtAttrW(FStmt, 10012, &ird, 0, nullptr), SQL_SUCCESS);
  // Reading the IRD describes the prepared statement.
  int16_t count = 0;
  // Record 0 is the header, which holds the number of columns; the columns themselves start at 1.
  ASSERT_EQ(SQLGetDescFieldW(ird, 0, F::Count, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
  int16_t type = 0;
  ASSERT_EQ(SQLGetDescFieldW(ird, 2, F::ConciseType, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, 3);
  SQLHANDLE target = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, FDbc, &target), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(ird, target), SQL_SUCCESS);
  for (int16_t rec = 1; rec <= 4; ++rec) {
    SCOPED_TRACE(rec);
    // Slots in order: type, date-time code, precision, scale. The octet lengths go to la and lb,
    // which are not compared.
    int16_t a[4] = {}, b[4] = {};
    int64_t la = 0, lb = 0;
    ASSERT_EQ(SQLGetDescRecW(ird, rec, nullptr, 0, nullptr, &a[0], &a[1], &la, &a[2], &a[3], nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescRecW(target, rec, nullptr, 0, nullptr, &b[0], &b[1], &lb, &b[2], &b[3], nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(a[0], b[0]);  // type
    EXPECT_EQ(a[1], b[1]);  // date-time code
    EXPECT_EQ(a[2], b[2]);  // precision (digits of a second's fraction too)
    if (a[0] == 3) {
      EXPECT_EQ(a[3], b[3]);  // scale, of numbers only
    }
  }
  int16_t precision = 0, scale = 0;
  ASSERT_EQ(SQLGetDescFieldW(target, 2, F::Precision, &precision, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescFieldW(target, 2, F::Scale, &scale, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 2);
  // The timestamp keeps the digits of its fraction of a second.
  ASSERT_EQ(SQLGetDescFieldW(target, 4, F::Precision, &precision, 0, nullptr), SQL_SUCCESS);
  // From DATETIME(6), so the copy kept more than the type code.
  EXPECT_EQ(precision, 6);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, target), SQL_SUCCESS);
}

// Bindings copied from one statement's row descriptor to another's fetch
// into the same buffers.
TEST_F(LiveDescribeTest, CopiedBindingsFetchIntoTheSameBuffers) {
  Exec("INSERT INTO " + FTable + " (c_int, c_vchar) VALUES (4, 'row04')");
  // Two statements with the same columns. The buffers get bound on the first alone, and only the
  // second is executed.
  SQLHANDLE first = Run("SELECT c_int, c_vchar FROM " + FTable, true);
  FStmt = Run("SELECT c_int, c_vchar FROM " + FTable, true);
  int32_t id = 0;
  char name[21] = "";
  int64_t idInd = 0, nameInd = 0;
  // -16 is SQL_C_SLONG, and the 1 on the next call is SQL_C_CHAR.
  ASSERT_EQ(SQLBindCol(first, 1, -16, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(first, 2, 1, name, sizeof name, &nameInd), SQL_SUCCESS);
  SQLHANDLE ard = nullptr, ard2 = nullptr;
  // 10010 is SQL_ATTR_APP_ROW_DESC, the descriptor SQLBindCol writes its bindings to.
  ASSERT_EQ(SQLGetStmtAttrW(first, 10010, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttrW(FStmt, 10010, &ard2, 0, nullptr), SQL_SUCCESS);
  // The copy carries the buffer addresses, not the data. FStmt never had a SQLBindCol of its own,
  // so id and name can only be filled through what is copied here.
  ASSERT_EQ(SQLCopyDesc(ard, ard2), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << StmtDiag(FStmt);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << StmtDiag(FStmt);
  EXPECT_EQ(id, 4);
  EXPECT_STREQ(name, "row04");
  EXPECT_EQ(nameInd, 5);
  // TearDown frees FStmt alone, so the second handle is released here.
  SQLFreeHandle(SQL_HANDLE_STMT, first);
}

// Applications recognised by their SQLGetInfo calls see long varchars as
// long texts and long decimals as the text that holds them.
TEST_F(LiveDescribeTest, ApplicationMarksChangeLongColumns) {
  std::string sql = "SELECT c_dec40, CAST(c_vchar AS CHAR(3000)) AS long_text, c_vchar FROM " + FTable;
  FStmt = Run(sql);
  EXPECT_EQ(Describe(FStmt, 1).Type, 3);
  EXPECT_EQ(Describe(FStmt, 2).Type, 12);
  SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
  // The mark sits on the environment and is set between two runs of the same SQL, so any
  // difference in the descriptions comes from it.
  Env().AppSignature2 = true;
  FStmt = Run(sql);
  // The DECIMAL(40,5) turns from a decimal (3) into a VARCHAR (12), and the 3000-character text
  // below into a LONGVARCHAR (-1). The VARCHAR(100) in column 3 stays as it was.
  EXPECT_EQ(Describe(FStmt, 1).Type, 12);
  EXPECT_EQ(Describe(FStmt, 2).Type, -1);
  EXPECT_EQ(Describe(FStmt, 3).Type, 12);
}

// A describe that fails on the server is reported on the descriptor that
// asked for it.
TEST_F(LiveDescribeTest, AFailedDescribeIsReportedOnTheDescriptor) {
  // Run expects the prepare to succeed, so the unknown column must come to light later, when the
  // descriptor is read.
  FStmt = Run("SELECT no_such_column FROM " + FTable, true);
  SQLHANDLE ird = nullptr;
  ASSERT_EQ(SQLGetStmtAttrW(FStmt, 10012, &ird, 0, nullptr), SQL_SUCCESS);
  int16_t count = -1;
  EXPECT_EQ(SQLGetDescFieldW(ird, 0, F::Count, &count, 0, nullptr), SQL_ERROR);
  // The output keeps its starting value when the call fails.
  EXPECT_EQ(count, -1);
  char16_t state[8] = {}, msg[1024] = {};
  int32_t native = 0;
  int16_t len = 0;
  ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_DESC, ird, 1, state, &native, msg, 1000, &len), SQL_SUCCESS);
  std::string text = T(msg);
  // The server's failure as the statement reports it: its state and number.
  EXPECT_EQ(T(state), "42S22") << text;
  // MySQL's own number for an unknown column.
  EXPECT_EQ(native, 1054) << text;
  EXPECT_NE(text.find("no_such_column"), std::string::npos) << text;
  // The message starts with the driver's prefix, and the search from position 1 shows that it was
  // not put on a second time on the way from statement to descriptor.
  EXPECT_EQ(text.rfind("[Ombrix][ODBC]", 0), 0u) << text;
  EXPECT_EQ(text.find("[Ombrix][ODBC]", 1), std::string::npos) << text;
}

TEST_F(LiveDescribeTest, MySQLUtilities) {
  EXPECT_EQ(TODBCMyUtils::FindServerSession(&Conn()), &Conn().MySQL());
  EXPECT_EQ(TODBCMyUtils::FindServerSession(nullptr), nullptr);
  // Any handle that is not a connection gives null, as a null handle does. GetServerSession throws
  // in that case instead.
  EXPECT_EQ(TODBCMyUtils::FindServerSession(&Env()), nullptr);
  try {
    TODBCMyUtils::GetServerSession(&Env());
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
  Exec("INSERT INTO " + FTable + " (c_vchar) VALUES ('one'), ('two'), (NULL)");
  std::unique_ptr<TNXRecordSet> rs = Conn().MySQL().CreateRecordSet();
  std::vector<AnsiString> list;
  // The column index counts from 0, so 1 picks c_vchar. The NULL of the third row becomes an empty
  // string, which keeps the list as long as the result.
  TODBCMyUtils::QueryToStrings("SELECT id, c_vchar FROM " + FTable + " ORDER BY id", rs.get(), &list, 1);
  EXPECT_EQ(list, (std::vector<AnsiString>{"one", "two", ""}));
  EXPECT_THROW(TODBCMyUtils::QueryToStrings("SELECT 1", nullptr, &list, 0), Exception);
  EXPECT_THROW(TODBCMyUtils::QueryToStrings("SELECT 1", rs.get(), nullptr, 0), Exception);
}


// A statement executed again describes its result again when the table
// changed in between, also when nothing else about the statement changed;
// catalog functions run on the same handle between the executes keep their
// own column descriptions and do not disturb the statement's.
TEST_F(LiveDescribeTest, ExecutingAgainFollowsTableChangesAndCatalogCalls) {
  const std::string table = FTable + "_again";
  Exec("DROP TABLE IF EXISTS " + table);
  Exec("CREATE TABLE " + table + " (id INT PRIMARY KEY, name VARCHAR(10))");
  Exec("INSERT INTO " + table + " VALUES (1, 'one'), (2, 'two')");
  const std::string sql = "SELECT * FROM " + table + " ORDER BY id";
  // Allocated once and kept for the whole test: what is being tested is a handle used again, so
  // Run, which makes a new one each time, would not do.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_SUCCESS);
  struct TColumn {
    std::string Name;
    int16_t Type;
    uint64_t Size;
  };
  // Checks the descriptions, then the rows, then closes the cursor. A fatal check in here leaves
  // this lambda only, not the test.
  auto result = [&](const std::vector<TColumn>& columns, const std::vector<std::string>& rows) {
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(FStmt, &count), SQL_SUCCESS) << D();
    ASSERT_EQ(count, static_cast<SQLSMALLINT>(columns.size()));
    for (uint16_t i = 0; i < columns.size(); ++i) {
      SCOPED_TRACE(columns[i].Name);
      const TDriverColumn c = Describe(FStmt, i + 1);
      EXPECT_EQ(c.Name, columns[i].Name);
      EXPECT_EQ(c.Label, columns[i].Name);
      EXPECT_EQ(c.Type, columns[i].Type);
      EXPECT_EQ(c.Size, columns[i].Size);
    }
    std::vector<std::string> got;
    while (SQLFetch(FStmt) == SQL_SUCCESS) {
      std::string row;
      for (uint16_t i = 1; i <= columns.size(); ++i) {
        char buf[64] = "";
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(FStmt, i, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS) << D();
        // An indicator of -1 is SQL_NULL_DATA. A row is joined with bars, as in "1|one".
        row += (i > 1 ? "|" : "") + std::string(ind == -1 ? "NULL" : buf);
      }
      got.push_back(row);
    }
    EXPECT_EQ(got, rows);
    // Option 0 is SQL_CLOSE: it ends the cursor but keeps the prepared statement, without which
    // the next SQLExecute would fail.
    EXPECT_EQ(SQLFreeStmt(FStmt, 0), SQL_SUCCESS);
  };
  const std::vector<std::string> twoRows = {"1|one", "2|two"};
  SCOPED_TRACE("prepared");
  ASSERT_EQ(Prepare(sql), SQL_SUCCESS) << D();
  // A character column describes as VARCHAR or WVARCHAR, by the connection.
  const int16_t text = Describe(FStmt, 2).Type;
  ASSERT_TRUE(text == SQL_VARCHAR || text == SQL_WVARCHAR) << text;
  const std::vector<TColumn> before = {{"id", SQL_INTEGER, 10}, {"name", text, 10}};
  const std::vector<TColumn> after = {{"id", SQL_INTEGER, 10}, {"name", text, 40}, {"extra", SQL_BIGINT, 19}};
  // The rows existed before the column was added, so they show its default, 7.
  const std::vector<std::string> afterRows = {"1|one|7", "2|two|7"};
  auto alter = [&] { Exec("ALTER TABLE " + table + " MODIFY name VARCHAR(40), ADD COLUMN extra BIGINT DEFAULT 7"); };

  // The second round has no change in between and must describe and read exactly like the first.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
    result(before, twoRows);
  }
  alter();
  ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << D();
  result(after, afterRows);
  // Puts the table back to its first form, so that the direct executions below start from the same
  // columns.
  Exec("ALTER TABLE " + table + " DROP COLUMN extra, MODIFY name VARCHAR(10)");

  // The same text run directly again, with catalog calls between.
  auto columns = [&] {
    const std::u16string name = U(table);
    ASSERT_EQ(SQLColumnsW(FStmt, nullptr, 0, nullptr, 0, const_cast<char16_t*>(name.c_str()),
                          static_cast<SQLSMALLINT>(name.size()), nullptr, 0),
              SQL_SUCCESS)
        << D();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(FStmt, &count), SQL_SUCCESS) << D();
    // ODBC defines 18 columns for the result of SQLColumns, against two for the statement itself.
    // Descriptions left over from the statement would show here.
    EXPECT_EQ(count, 18);
    EXPECT_EQ(Describe(FStmt, 4).Name, "COLUMN_NAME");
    EXPECT_EQ(Describe(FStmt, 5).Name, "DATA_TYPE");
    std::vector<std::string> got;
    while (SQLFetch(FStmt) == SQL_SUCCESS) {
      char buf[64] = "";
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(FStmt, 4, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS) << D();
      int32_t type = 0;
      EXPECT_EQ(SQLGetData(FStmt, 5, SQL_C_SLONG, &type, 0, &ind), SQL_SUCCESS) << D();
      got.push_back(std::string(buf) + "|" + std::to_string(type));
    }
    // 4 is SQL_INTEGER; the name column must be listed with the same type code the statement's
    // description gave it.
    EXPECT_EQ(got, (std::vector<std::string>{"id|4", "name|" + std::to_string(text)}));
    EXPECT_EQ(SQLFreeStmt(FStmt, 0), SQL_SUCCESS);
  };
  // The catalog call runs twice in a row, and the next round returns to the statement, so each
  // kind of result follows itself and the other one.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << D();
    result(before, twoRows);
    columns();
    columns();
  }
  ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << D();
  result(before, twoRows);
  alter();
  ASSERT_EQ(ExecDirect(sql), SQL_SUCCESS) << D();
  result(after, afterRows);
  // TearDown drops FTable alone, so this table is dropped by its own test.
  Exec("DROP TABLE " + table);
}

// Bound columns of a statement executed again: whatever changed between the
// executes (a binding, a descriptor field, the table, the cursor type), the
// row reaches the buffers as on a new statement bound the same way.
TEST_F(LiveDescribeTest, BoundColumnsExecutedAgainReadAsOnANewStatement) {
  const std::string table = FTable + "_rebind";
  std::u16string sql = U("SELECT i, d, s FROM " + table);
  struct TBuffers {
    // The buffers are bound as 16 bytes at most, so the last 8 of each column show any write past
    // the end.
    unsigned char Data[3][24];
    SQLLEN Ind[3];
  };
  using TChange = std::function<void(SQLHSTMT, TBuffers&)>;
  auto bindAll = [](SQLHSTMT st, TBuffers& b) {
    for (SQLUSMALLINT c = 1; c <= 3; ++c)
      ASSERT_EQ(SQLBindCol(st, c, SQL_C_CHAR, b.Data[c - 1], 16, &b.Ind[c - 1]), SQL_SUCCESS);
  };
  // Executes, fetches the row and closes: every buffer byte, length word,
  // return code and state.
  auto read = [&](SQLHSTMT st, TBuffers& b) {
    // Filled before the execute, so that bytes the driver leaves alone look the same on both
    // statements and a missing write becomes visible in the text.
    std::memset(&b, 0x55, sizeof b);
    std::string out;
    SQLRETURN rc = SQLExecute(st);
    out += "execute " + std::to_string(rc) + " " + test::FirstState(SQL_HANDLE_STMT, st);
    rc = SQLFetch(st);
    out += " fetch " + std::to_string(rc) + " " + test::FirstState(SQL_HANDLE_STMT, st);
    char hex[3];
    for (int c = 0; c < 3; ++c) {
      out += " |";
      // Takes all 24 bytes, not just the bound ones, so stray writes are compared too.
      for (unsigned char x : b.Data[c]) {
        std::snprintf(hex, sizeof hex, "%02x", x);
        out += hex;
      }
      out += "/" + std::to_string(static_cast<long long>(b.Ind[c]));
    }
    EXPECT_EQ(SQLFreeStmt(st, 0 /* SQL_CLOSE */), SQL_SUCCESS);
    return out;
  };
  struct TCase {
    const char* Name;
    const char* Alter;  // run between the executes ("" for none)
    // Applied alike to the statement used before and to the new one. An empty function means that
    // nothing is changed.
    TChange Change;     // applied to the statement between the executes
    // Keeps a case honest: a change without effect would let both statements agree and prove
    // nothing.
    bool Differs;       // whether the second row differs from the first
  };
  const TCase cases[] = {
      {"nothing changed", "", nullptr, false},
      {"a column bound to another type", "",
       [](SQLHSTMT st, TBuffers& b) { ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, b.Data[0], 4, &b.Ind[0]), SQL_SUCCESS); },
       true},
      {"a column bound with a shorter buffer", "",
       [](SQLHSTMT st, TBuffers& b) { ASSERT_EQ(SQLBindCol(st, 2, SQL_C_CHAR, b.Data[1], 4, &b.Ind[1]), SQL_SUCCESS); },
       true},
      {"an octet length set in the descriptor", "",
       [](SQLHSTMT st, TBuffers&) {
         // Changes the length behind SQLBindCol's back, from 16 to 4 bytes. The value 12.50 no
         // longer fits with its terminator.
         SQLHDESC ard = nullptr;
         ASSERT_EQ(SQLGetStmtAttrW(st, 10010 /* SQL_ATTR_APP_ROW_DESC */, &ard, 0, nullptr), SQL_SUCCESS);
         ASSERT_EQ(SQLSetDescFieldW(ard, 2, F::OctetLength, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
       },
       true},
      {"the columns unbound and bound again", "",
       [&](SQLHSTMT st, TBuffers& b) {
         ASSERT_EQ(SQLFreeStmt(st, 2 /* SQL_UNBIND */), SQL_SUCCESS);
         bindAll(st, b);
       },
       false},
      {"a static cursor", "",
       [](SQLHSTMT st, TBuffers&) {
         // SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC
         ASSERT_EQ(SQLSetStmtAttrW(st, 6, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
       },
       false},
      {"an indicator unbound", "",
       [](SQLHSTMT st, TBuffers& b) { ASSERT_EQ(SQLBindCol(st, 3, SQL_C_CHAR, b.Data[2], 16, nullptr), SQL_SUCCESS); },
       true},
      {"the row descriptor replaced by an explicit one", "",
       [&](SQLHSTMT st, TBuffers& b) {
         SQLHDESC desc = nullptr;
         ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, FDbc, &desc), SQL_SUCCESS);
         // SQL_ATTR_APP_ROW_DESC; the descriptor goes with the connection.
         ASSERT_EQ(SQLSetStmtAttrW(st, 10010, desc, 0), SQL_SUCCESS);
         // An explicit descriptor starts without bindings. Column 2 is left unbound on purpose, so
         // its buffer and indicator must keep the 0x55 filler.
         ASSERT_EQ(SQLBindCol(st, 1, SQL_C_SLONG, b.Data[0], 4, &b.Ind[0]), SQL_SUCCESS);
         ASSERT_EQ(SQLBindCol(st, 3, SQL_C_CHAR, b.Data[2], 16, &b.Ind[2]), SQL_SUCCESS);
       },
       true},
      {"a catalog function run on the statement", "",
       [&](SQLHSTMT st, TBuffers&) {
         const std::u16string name = U(table);
         ASSERT_EQ(SQLColumnsW(st, nullptr, 0, nullptr, 0, const_cast<char16_t*>(name.c_str()),
                               static_cast<SQLSMALLINT>(name.size()), nullptr, 0),
                   SQL_SUCCESS);
         // Names cut by the 16-byte buffers: 01004.
         const SQLRETURN fetched = SQLFetch(st);
         ASSERT_TRUE(fetched == SQL_SUCCESS || fetched == SQL_SUCCESS_WITH_INFO) << fetched;
         // The catalog result must be closed before the handle can be prepared again.
         ASSERT_EQ(SQLFreeStmt(st, 0 /* SQL_CLOSE */), SQL_SUCCESS);
         // The catalog call took the statement's place: prepared again.
         ASSERT_EQ(SQLPrepareW(st, sql.data(), SQL_NTS), SQL_SUCCESS);
       },
       false},
      {"a decimal column made double", "MODIFY d DOUBLE", nullptr, true},
      {"a decimal column given another scale", "MODIFY d DECIMAL(10,4)", nullptr, true},
      {"a text column longer than its buffer", "MODIFY s VARCHAR(40)", nullptr, false},
      {"an integer column made text", "MODIFY i VARCHAR(30)", nullptr, false},
      {"a text column made integer", "MODIFY s BIGINT", nullptr, false},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Created anew for each case, because the ALTER of the case before may have changed it.
    Exec("DROP TABLE IF EXISTS " + table);
    Exec("CREATE TABLE " + table + " (i INT, d DECIMAL(10,2), s VARCHAR(10))");
    Exec("INSERT INTO " + table + " VALUES (1234567, 12.5, '1234567890')");
    SQLHSTMT again = nullptr, fresh = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &again), SQL_SUCCESS);
    TBuffers a{}, f{};
    ASSERT_EQ(SQLPrepareW(again, sql.data(), SQL_NTS), SQL_SUCCESS);
    bindAll(again, a);
    const std::string first = read(again, a);
    // Executing again with nothing changed must already give the same bytes; otherwise the
    // comparison below would say little.
    EXPECT_EQ(read(again, a), first);
    // Runs while the cursor is closed, read having ended it, and before the change to the
    // bindings.
    if (*k.Alter) Exec("ALTER TABLE " + table + " " + k.Alter);
    if (k.Change) k.Change(again, a);
    const std::string second = read(again, a);
    // Allocated after the ALTER, so this statement has never seen the old table. It is bound
    // before it is prepared, and the bindings must outlast the prepare.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &fresh), SQL_SUCCESS);
    bindAll(fresh, f);
    if (k.Change) k.Change(fresh, f);
    ASSERT_EQ(SQLPrepareW(fresh, sql.data(), SQL_NTS), SQL_SUCCESS);
    // The heart of the test: the statement with a past must read byte for byte like the one
    // without.
    EXPECT_EQ(second, read(fresh, f));
    EXPECT_EQ(second != first, k.Differs) << first << "\n" << second;
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
    SQLFreeHandle(SQL_HANDLE_STMT, again);
  }
  Exec("DROP TABLE " + table);
}
}  // namespace
}  // namespace ombrix
