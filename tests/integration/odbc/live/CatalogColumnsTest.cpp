// The catalog functions of columns, keys, statistics, special columns and
// procedures against the harness's MariaDB, in process, through the exported
// functions: every test works in a database of its own, whose contents are
// compared with what the server itself says (INFORMATION_SCHEMA) or with the
// objects the test made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLSMALLINT C_WCHAR = -8;
constexpr SQLSMALLINT NTS = -3;
constexpr SQLLEN NULL_DATA = -1;
constexpr SQLUSMALLINT CLOSE = 0;

using test::T;
using test::U;

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;
const Cell Null = std::nullopt;

// An argument of a catalog function: a text, or a null pointer.
class Arg {
public:
  Arg() = default;
  Arg(const char* text) : FText(U(text)), FGiven(true) {}
  Arg(const std::string& text) : FText(U(text)), FGiven(true) {}
  SQLWCHAR* Ptr() { return FGiven ? reinterpret_cast<SQLWCHAR*>(FText.data()) : nullptr; }
  SQLSMALLINT Len() const { return FGiven ? NTS : 0; }

private:
  std::u16string FText;
  bool FGiven = false;
};

class CatalogColumnsTest : public test::LiveOdbcTest {
protected:
  CatalogColumnsTest() { FConnectOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    // A database of this test: listings hold only what the test made, and
    // tests may run side by side.
    FCatalog = "odbc_cat_" + std::to_string(getpid());
    Connect(FDb.Database);
    Exec("DROP DATABASE IF EXISTS " + FCatalog);
    Exec("CREATE DATABASE " + FCatalog + " CHARACTER SET utf8mb4");
    ASSERT_EQ(SQLDisconnect(FDbc), SQL_SUCCESS);
    Connect(FCatalog);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (FDbc) {
      if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
      FStmt = nullptr;
      try {
        Exec("DROP DATABASE IF EXISTS " + FCatalog);
        if (!FOtherCatalog.empty()) Exec("DROP DATABASE IF EXISTS " + FOtherCatalog);
      } catch (...) {
      }
    }
    LiveOdbcTest::TearDown();
  }

  // Every row of the open result, every column read as text.
  std::vector<Row> Fetch() {
    std::vector<Row> rows;
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLNumResultCols(FStmt, &count), SQL_SUCCESS) << D();
    for (;;) {
      SQLRETURN r = SQLFetch(FStmt);
      if (r == SQL_NO_DATA) break;
      EXPECT_EQ(r, SQL_SUCCESS) << D();
      if (r != SQL_SUCCESS) break;
      Row row;
      for (SQLUSMALLINT c = 1; c <= count; ++c) {
        char16_t buf[1024] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(FStmt, c, C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS) << D();
        row.push_back(ind == NULL_DATA ? Null : Cell(T(buf)));
      }
      rows.push_back(row);
    }
    EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
    return rows;
  }
  SQLSMALLINT ResultColumns() {
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLNumResultCols(FStmt, &count), SQL_SUCCESS) << D();
    return count;
  }

  // ---- the catalog functions
  std::vector<Row> Columns(Arg catalog, Arg table, Arg column, SQLSMALLINT* count = nullptr) {
    Arg schema;
    EXPECT_EQ(SQLColumnsW(FStmt, catalog.Ptr(), catalog.Len(), schema.Ptr(), schema.Len(), table.Ptr(),
                          table.Len(), column.Ptr(), column.Len()),
              SQL_SUCCESS)
        << D();
    if (count) *count = ResultColumns();
    return Fetch();
  }
  std::vector<Row> ColumnPrivileges(Arg catalog, Arg table, Arg column) {
    Arg schema;
    EXPECT_EQ(SQLColumnPrivilegesW(FStmt, catalog.Ptr(), catalog.Len(), schema.Ptr(), schema.Len(),
                                   table.Ptr(), table.Len(), column.Ptr(), column.Len()),
              SQL_SUCCESS)
        << D();
    return Fetch();
  }
  std::vector<Row> PrimaryKeys(Arg catalog, Arg table) {
    Arg schema;
    EXPECT_EQ(SQLPrimaryKeysW(FStmt, catalog.Ptr(), catalog.Len(), schema.Ptr(), schema.Len(), table.Ptr(),
                              table.Len()),
              SQL_SUCCESS)
        << D();
    return Fetch();
  }
  std::vector<Row> ForeignKeys(Arg pkTable, Arg fkTable) {
    Arg none;
    EXPECT_EQ(SQLForeignKeysW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), pkTable.Ptr(),
                              pkTable.Len(), none.Ptr(), none.Len(), none.Ptr(), none.Len(), fkTable.Ptr(),
                              fkTable.Len()),
              SQL_SUCCESS)
        << D();
    return Fetch();
  }
  std::vector<Row> Statistics(Arg table, SQLUSMALLINT unique) {
    Arg none;
    EXPECT_EQ(SQLStatisticsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), table.Ptr(), table.Len(),
                             unique, 0),
              SQL_SUCCESS)
        << D();
    return Fetch();
  }
  std::vector<Row> SpecialColumns(SQLUSMALLINT identifierType, Arg table, SQLUSMALLINT nullable,
                                  SQLSMALLINT* count = nullptr) {
    Arg none;
    EXPECT_EQ(SQLSpecialColumnsW(FStmt, identifierType, none.Ptr(), none.Len(), none.Ptr(), none.Len(),
                                 table.Ptr(), table.Len(), 2, nullable),
              SQL_SUCCESS)
        << D();
    if (count) *count = ResultColumns();
    return Fetch();
  }
  std::vector<Row> Procedures(Arg name) {
    Arg none;
    EXPECT_EQ(SQLProceduresW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), name.Ptr(), name.Len()),
              SQL_SUCCESS)
        << D();
    return Fetch();
  }
  std::vector<Row> ProcedureColumns(Arg name, Arg column, SQLSMALLINT* count = nullptr) {
    Arg none;
    EXPECT_EQ(SQLProcedureColumnsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), name.Ptr(),
                                   name.Len(), column.Ptr(), column.Len()),
              SQL_SUCCESS)
        << D();
    if (count) *count = ResultColumns();
    return Fetch();
  }

  // One column of every row.
  static std::vector<Cell> Column(const std::vector<Row>& rows, size_t index) {
    std::vector<Cell> out;
    for (const Row& r : rows) out.push_back(index < r.size() ? r[index] : Null);
    return out;
  }
  static std::vector<Cell> Cells(std::initializer_list<const char*> values) {
    std::vector<Cell> out;
    for (const char* v : values) out.push_back(v ? Cell(v) : Null);
    return out;
  }

  void CheckColumnsOfEveryType();
  void CheckAscOrDesc();

  std::string FCatalog, FOtherCatalog;
};

// ---------------------------------------------------------------- SQLColumnsW

// One column of the test table and what SQLColumnsW reports for it. The
// byte counts (BUFFER_LENGTH, and CHAR_OCTET_LENGTH for character and binary
// columns) are the room a value takes in its default C type: four bytes a
// character, in narrow texts (the test's locale is UTF-8 or C) and in wide
// ones; a TEXT of 65535 characters 262140.
struct TColumnCase {
  const char* Name;
  const char* Definition;
  int DataType;
  const char* TypeName;
  const char* ColumnSize;     // nullptr: NULL
  const char* DecimalDigits;  // nullptr: NULL
  const char* Radix;          // nullptr: NULL
  const char* BufferLength;
  const char* WideBufferLength;  // nullptr: as BufferLength
};

const TColumnCase kColumnCases[] = {
    {"id", "INT NOT NULL AUTO_INCREMENT PRIMARY KEY", 4, "int", "10", "0", "10", "4", nullptr},
    {"c_tinyu", "TINYINT UNSIGNED NOT NULL DEFAULT 7", -6, "tinyint unsigned", "3", "0", "10", "1", nullptr},
    {"c_small", "SMALLINT", 5, "smallint", "5", "0", "10", "2", nullptr},
    {"c_medium", "MEDIUMINT", 4, "mediumint", "7", "0", "10", "4", nullptr},
    {"c_intu", "INT UNSIGNED", 4, "int unsigned", "10", "0", "10", "4", nullptr},
    {"c_big", "BIGINT", -5, "bigint", "19", "0", "10", "8", nullptr},
    {"c_bigu", "BIGINT UNSIGNED", -5, "bigint unsigned", "20", "0", "10", "8", nullptr},
    {"c_float", "FLOAT", 7, "float", "7", nullptr, "10", "4", nullptr},
    {"c_double", "DOUBLE", 8, "double", "15", nullptr, "10", "8", nullptr},
    {"c_dec", "DECIMAL(10,2) DEFAULT 1.5", 3, "decimal", "10", "2", "10", "12", nullptr},
    {"c_date", "DATE", 91, "date", "10", nullptr, nullptr, "6", nullptr},
    {"c_time3", "TIME(3)", 92, "time", "12", "3", nullptr, "6", nullptr},
    {"c_dt", "DATETIME", 93, "datetime", "19", "0", nullptr, "16", nullptr},
    {"c_dt6", "DATETIME(6)", 93, "datetime", "26", "6", nullptr, "16", nullptr},
    {"c_ts", "TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP", 93, "timestamp",
     "19", "0", nullptr, "16", nullptr},
    {"c_year", "YEAR", 5, "year", "4", nullptr, "10", "2", nullptr},
    {"c_bit1", "BIT(1)", -7, "bit", "1", nullptr, "2", "1", nullptr},
    {"c_bit8", "BIT(8)", -5, "bit", "8", nullptr, "10", "8", nullptr},
    {"c_char", "CHAR(10)", 1, "char", "10", nullptr, nullptr, "40", nullptr},
    {"c_vchar", "VARCHAR(100) NOT NULL DEFAULT 'it''s'", 12, "varchar", "100", nullptr, nullptr, "400", nullptr},
    {"c_text", "TEXT COMMENT 'a remark'", -1, "text", "65535", nullptr, nullptr, "262140", nullptr},
    {"c_blob", "BLOB", -4, "blob", "65535", nullptr, nullptr, "65535", nullptr},
    {"c_vbin", "VARBINARY(40)", -3, "varbinary", "40", nullptr, nullptr, "40", nullptr},
    {"c_enum", "ENUM('a','bbb')", 12, "enum", "3", nullptr, nullptr, "12", nullptr},
};

// Texts arrive as wide characters: character columns are wide ones.
class CatalogColumnsUnicodeTest : public CatalogColumnsTest {
protected:
  std::string ExtraKeys() override { return ";Use Unicode=True"; }
};

int WideType(int type) {
  switch (type) {
    case 1: return -8;
    case 12: return -9;
    case -1: return -10;
    default: return type;
  }
}

TEST_F(CatalogColumnsTest, ColumnsAgreeWithTheServer) {
  EXPECT_FALSE(WideText());
  CheckColumnsOfEveryType();
}

TEST_F(CatalogColumnsUnicodeTest, ColumnsAgreeWithTheServer) {
  EXPECT_TRUE(WideText());
  CheckColumnsOfEveryType();
}

void CatalogColumnsTest::CheckColumnsOfEveryType() {
  std::string ddl = "CREATE TABLE typed (";
  for (const TColumnCase& c : kColumnCases) ddl += std::string(c.Name) + " " + c.Definition + ",";
  ddl.back() = ')';
  Exec(ddl);

  SQLSMALLINT count = 0;
  std::vector<Row> rows = Columns(Arg(), "typed", Arg(), &count);
  // The column of the server's full type text is not shown.
  EXPECT_EQ(count, 18);
  ASSERT_EQ(rows.size(), std::size(kColumnCases));
  for (size_t i = 0; i < rows.size(); ++i) {
    const TColumnCase& c = kColumnCases[i];
    const Row& r = rows[i];
    const int dataType = WideText() ? WideType(c.DataType) : c.DataType;
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(r.size(), 18u);
    auto server = [&](const std::string& expr) {
      return ServerValue("SELECT " + expr + " FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                         FCatalog + "' AND TABLE_NAME = 'typed' AND COLUMN_NAME = '" + c.Name + "'");
    };
    EXPECT_EQ(r[0], FCatalog);
    EXPECT_EQ(r[1], Null);
    EXPECT_EQ(r[2], "typed");
    EXPECT_EQ(r[3], c.Name);
    EXPECT_EQ(r[4], std::to_string(dataType));
    EXPECT_EQ(r[5], c.TypeName);
    EXPECT_EQ(r[6], c.ColumnSize ? Cell(c.ColumnSize) : Null);
    EXPECT_EQ(r[8], c.DecimalDigits ? Cell(c.DecimalDigits) : Null);
    EXPECT_EQ(r[9], c.Radix ? Cell(c.Radix) : Null);
    const std::string nullable = server("IS_NULLABLE");
    EXPECT_EQ(r[10], nullable == "YES" ? "1" : "0");
    EXPECT_EQ(r[17], nullable);
    EXPECT_EQ(r[11], server("COLUMN_COMMENT") == "" ? Cell("") : Cell(server("COLUMN_COMMENT")));
    const std::string def = server("COLUMN_DEFAULT");
    EXPECT_EQ(r[12], def == "NULL" && server("COLUMN_DEFAULT IS NULL") == "1" ? Null : Cell(def));
    EXPECT_EQ(r[13], std::to_string(c.DataType >= 91 && c.DataType <= 93 ? 9 : dataType));
    EXPECT_EQ(r[14], c.DataType >= 91 && c.DataType <= 93 ? Cell(std::to_string(c.DataType - 90)) : Null);
    EXPECT_EQ(r[16], server("ORDINAL_POSITION"));
    // Byte counts; CHAR_OCTET_LENGTH only for character and binary
    // columns, where binary ones hold as many bytes as the server stores.
    const char* octets = WideText() && c.WideBufferLength ? c.WideBufferLength : c.BufferLength;
    EXPECT_EQ(r[7], octets);
    const bool charOrBinary = c.DataType == 1 || c.DataType == 12 || c.DataType == -1 || c.DataType == -3 ||
                              c.DataType == -4;
    EXPECT_EQ(r[15], charOrBinary ? Cell(octets) : Null);
    if (c.DataType == -3 || c.DataType == -4) {
      EXPECT_EQ(r[15], server("CHARACTER_OCTET_LENGTH"));
    }
  }
}

// A single bit is a BIT in the column descriptions too, and its value comes
// as a bit or as text; longer bit strings stay numbers.
TEST_F(CatalogColumnsTest, OneBitIsABitEverywhere) {
  Exec("CREATE TABLE bits (b1 BIT(1), b8 BIT(8))");
  Exec("INSERT INTO bits VALUES (b'1', b'101')");
  ASSERT_EQ(ExecDirect("SELECT b1, b8, b1 FROM bits"), SQL_SUCCESS) << D();
  struct {
    SQLUSMALLINT Column;
    SQLSMALLINT Type;
    SQLULEN Size;
  } cases[] = {{1, -7, 1}, {2, -5, 8}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Column);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeColW(FStmt, c.Column, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << D();
    EXPECT_EQ(type, c.Type);
    EXPECT_EQ(size, c.Size);
    SQLLEN concise = 0;
    ASSERT_EQ(SQLColAttributeW(FStmt, c.Column, 1002 /* SQL_DESC_CONCISE_TYPE */, nullptr, 0, nullptr, &concise),
              SQL_SUCCESS);
    EXPECT_EQ(concise, c.Type);
  }
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
  unsigned char bit = 7;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLGetData(FStmt, 1, -7 /* SQL_C_BIT */, &bit, 1, &ind), SQL_SUCCESS) << D();
  EXPECT_EQ(bit, 1);
  char text[8] = {};
  ASSERT_EQ(SQLGetData(FStmt, 3, 1 /* SQL_C_CHAR */, text, sizeof text, &ind), SQL_SUCCESS) << D();
  EXPECT_STREQ(text, "1");
  int64_t n = 0;
  ASSERT_EQ(SQLGetData(FStmt, 2, -25 /* SQL_C_SBIGINT */, &n, 0, &ind), SQL_SUCCESS) << D();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
}

// Names longer than SQLGetInfo's maximum for them (64 characters) are
// refused; a pattern counts an escaped character once.
TEST_F(CatalogColumnsTest, NamesLongerThanTheMaximumAreRefused) {
  SQLUSMALLINT maxTable = 0;
  ASSERT_EQ(SQLGetInfoW(FDbc, 35 /* SQL_MAX_TABLE_NAME_LEN */, &maxTable, sizeof maxTable, nullptr), SQL_SUCCESS);
  ASSERT_EQ(maxTable, 64);
  const std::string n64(64, 'n'), n65(65, 'n'), escaped64 = "a\\_" + std::string(62, 'n');
  Arg none;
  using TCall = std::function<SQLRETURN(Arg&)>;
  struct {
    const char* Function;
    bool Pattern;
    TCall Call;
  } calls[] = {
      {"SQLTablesW catalog", true, [&](Arg& a) {
         return SQLTablesW(FStmt, a.Ptr(), a.Len(), none.Ptr(), none.Len(), none.Ptr(), none.Len(), none.Ptr(),
                           none.Len());
       }},
      {"SQLColumnsW table", true, [&](Arg& a) {
         return SQLColumnsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), a.Ptr(), a.Len(), none.Ptr(),
                            none.Len());
       }},
      {"SQLColumnsW column", true, [&](Arg& a) {
         Arg t("t");
         return SQLColumnsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), t.Ptr(), t.Len(), a.Ptr(),
                            a.Len());
       }},
      {"SQLPrimaryKeysW table", false, [&](Arg& a) {
         return SQLPrimaryKeysW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), a.Ptr(), a.Len());
       }},
      {"SQLStatisticsW catalog", false, [&](Arg& a) {
         Arg t("t");
         return SQLStatisticsW(FStmt, a.Ptr(), a.Len(), none.Ptr(), none.Len(), t.Ptr(), t.Len(), 1, 0);
       }},
      {"SQLProceduresW procedure", true, [&](Arg& a) {
         return SQLProceduresW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), a.Ptr(), a.Len());
       }},
      {"SQLColumnPrivilegesW column", true, [&](Arg& a) {
         Arg t("t");
         return SQLColumnPrivilegesW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), t.Ptr(), t.Len(),
                                     a.Ptr(), a.Len());
       }},
  };
  for (auto& c : calls) {
    SCOPED_TRACE(c.Function);
    for (const std::string& text : {n64, n65, escaped64}) {
      SCOPED_TRACE(text);
      Arg name(text);
      const bool fits = text == n64 || (text == escaped64 && c.Pattern);
      EXPECT_EQ(c.Call(name), fits ? SQL_SUCCESS : SQL_ERROR) << D();
      if (!fits) {
        EXPECT_EQ(State(), "HY090");
      }
      EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
    }
  }
}

TEST_F(CatalogColumnsTest, ColumnAndTableNamesArePatterns) {
  Exec("CREATE TABLE pat_one (c_a INT, cxb INT, other INT)");
  Exec("CREATE TABLE pat_two (c_a INT)");
  Exec("CREATE TABLE patxthree (c_a INT)");
  struct {
    Arg Table, Column;
    std::vector<std::string> Expected;  // table.column in result order
  } cases[] = {
      {"pat_one", Arg(), {"pat_one.c_a", "pat_one.cxb", "pat_one.other"}},
      {"pat_one", "c_%", {"pat_one.c_a", "pat_one.cxb"}},
      {"pat_one", "c\\_%", {"pat_one.c_a"}},
      {"pat_one", "", {"pat_one.c_a", "pat_one.cxb", "pat_one.other"}},
      {"pat_%", "c_a", {"pat_one.c_a", "pat_two.c_a", "patxthree.c_a"}},
      {"pat\\_%", "c_a", {"pat_one.c_a", "pat_two.c_a"}},
      {"`pat_two`", Arg(), {"pat_two.c_a"}},
      {"nothing_here", Arg(), {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> got;
    for (const Row& r : Columns(Arg(), c.Table, c.Column)) got.push_back(r[2].value_or("?") + "." + r[3].value_or("?"));
    // Tables come in the order of the server's collation.
    std::stable_sort(got.begin(), got.end(),
                     [](const std::string& a, const std::string& b) { return a.substr(0, a.find('.')) < b.substr(0, b.find('.')); });
    EXPECT_EQ(got, c.Expected);
  }
  // Another catalog than the current one.
  FOtherCatalog = FCatalog + "_other";
  Exec("CREATE DATABASE " + FOtherCatalog);
  Exec("CREATE TABLE " + FOtherCatalog + ".pat_one (elsewhere INT)");
  std::vector<Row> rows = Columns(FOtherCatalog, "pat_one", Arg());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], FOtherCatalog);
  EXPECT_EQ(rows[0][3], "elsewhere");
}

// With SQL_ATTR_METADATA_ID on, name arguments are identifiers: compared
// without regard to letter case and never as patterns.
TEST_F(CatalogColumnsTest, MetadataIdTakesNamesAsIdentifiers) {
  Exec("CREATE TABLE pat_one (c_a INT PRIMARY KEY, cxa INT)");
  constexpr SQLINTEGER kMetadataId = 10014;
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kMetadataId, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  // (Every argument is then given: a null one is refused.)
  EXPECT_EQ(Column(Columns(FCatalog, "PAT_ONE", "C_A"), 3), Cells({"c_a"}));
  EXPECT_TRUE(Columns(FCatalog, "pat%", "%").empty());
  EXPECT_EQ(Column(PrimaryKeys(FCatalog, "pat_one"), 3), Cells({"c_a"}));
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kMetadataId, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0), SQL_SUCCESS);
  EXPECT_EQ(Column(Columns(Arg(), "pat%", "c_a"), 3), Cells({"c_a", "cxa"}));
}

// Names with quotes, backslashes, backquotes, percent signs and underscores
// reach the server as data: the right rows, no error, nothing else run.
TEST_F(CatalogColumnsTest, NamesWithQuotesAndWildcardsAreData) {
  const std::string odd = "o'd\\d`n%a_m\"e";
  auto quoted = [](const std::string& name) {
    std::string q = "`";
    for (char ch : name) q += ch == '`' ? std::string("``") : std::string(1, ch);
    return q + "`";
  };
  Exec("CREATE TABLE " + quoted(odd) + " (" + quoted("c'ol\\1`%") + " INT PRIMARY KEY, plain INT UNIQUE)");
  Exec("CREATE TABLE " + quoted("o'd\\d`nXaYm\"e") + " (decoy INT PRIMARY KEY)");
  Exec("CREATE TABLE victim (v INT)");

  // As a pattern the wildcards are escaped with a backslash, and so is the
  // backslash itself.
  const std::string pattern = "o'd\\\\d`n\\%a\\_m\"e";
  std::vector<Row> rows = Columns(Arg(), pattern, Arg());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2], odd);
  EXPECT_EQ(rows[0][3], "c'ol\\1`%");
  EXPECT_EQ(rows[1][3], "plain");
  rows = Columns(Arg(), pattern, "c'ol\\\\1`\\%");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "c'ol\\1`%");

  // Plain names (not patterns) as they are.
  rows = PrimaryKeys(Arg(), odd);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], odd);
  EXPECT_EQ(rows[0][3], "c'ol\\1`%");
  rows = Statistics(odd, 1);
  // Unique indexes by INDEX_NAME as the server compares names: "plain"
  // before "PRIMARY".
  EXPECT_EQ(Column(rows, 8), Cells({"plain", "c'ol\\1`%"}));
  rows = SpecialColumns(1, odd, 1);
  EXPECT_EQ(Column(rows, 1), Cells({"c'ol\\1`%"}));
  EXPECT_TRUE(ColumnPrivileges(Arg(), odd, "plain").empty());  // runs, finds no grants

  // Texts that would end a literal or an identifier find nothing and run
  // nothing.
  for (const char* attack : {"x' OR '1'='1", "x\\' OR 1=1 -- ", "victim` WHERE 1; DROP TABLE victim; -- ",
                             "x`; DROP TABLE victim; SELECT `"}) {
    SCOPED_TRACE(attack);
    EXPECT_TRUE(Columns(Arg(), attack, Arg()).empty());
    EXPECT_TRUE(PrimaryKeys(Arg(), attack).empty());
    EXPECT_TRUE(Statistics(attack, 1).empty());
    EXPECT_TRUE(SpecialColumns(1, attack, 1).empty());
    EXPECT_TRUE(ColumnPrivileges(Arg(), attack, Arg()).empty());
    EXPECT_TRUE(ForeignKeys(attack, Arg()).empty());
    EXPECT_TRUE(Procedures(attack).empty());
    EXPECT_TRUE(ProcedureColumns(attack, Arg()).empty());
  }
  EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + FCatalog +
                        "' AND TABLE_NAME = 'victim'"),
            "1");
}

// With NO_BACKSLASH_ESCAPES a backslash is an ordinary character of a
// literal: names holding backslashes, quotes and question marks still reach
// the server as data.
TEST_F(CatalogColumnsTest, NamesWithoutBackslashEscapes) {
  Exec("CREATE TABLE `b\\s'l?` (`k\\'?` INT PRIMARY KEY, v INT)");
  Exec("CREATE TABLE victim (v INT)");
  Exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  ASSERT_NE(ServerValue("SELECT @@sql_mode").find("NO_BACKSLASH_ESCAPES"), std::string::npos);
  const std::string name = "b\\s'l?";
  // As a pattern the backslash is escaped: it stays the escape character of
  // LIKE in this mode.
  std::vector<Row> rows = Columns(Arg(), "b\\\\s'l?", Arg());
  EXPECT_EQ(Column(rows, 3), Cells({"k\\'?", "v"}));
  rows = PrimaryKeys(Arg(), name);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3], "k\\'?");
  EXPECT_EQ(Column(Statistics(name, 0), 8), Cells({"k\\'?"}));
  EXPECT_EQ(Column(SpecialColumns(1, name, 0), 1), Cells({"k\\'?"}));
  for (const char* attack : {"x\\' OR 1=1 -- ", "x\\'; DROP TABLE victim; -- "}) {
    SCOPED_TRACE(attack);
    EXPECT_TRUE(Columns(Arg(), attack, Arg()).empty());
    EXPECT_TRUE(Statistics(attack, 1).empty());
  }
  EXPECT_EQ(ServerValue("SELECT COUNT(*) FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = '" + FCatalog +
                        "' AND TABLE_NAME = 'victim'"),
            "1");
}

// ---------------------------------------------------------------- keys

TEST_F(CatalogColumnsTest, TheNextStatementIsDescribedAsItsOwnText) {
  Exec("CREATE TABLE sc (a INT, b VARCHAR(20))");
  // The columns of a SHOW statement (sized and typed from its text), as a
  // statement handle describes them.
  auto describe = [&](SQLHSTMT stmt) {
    std::u16string sql = U("SHOW COLUMNS FROM sc");
    EXPECT_EQ(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), NTS), SQL_SUCCESS);
    std::vector<std::pair<SQLSMALLINT, SQLULEN>> columns;
    for (SQLUSMALLINT c = 1; c <= 2; ++c) {
      SQLSMALLINT type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      EXPECT_EQ(SQLDescribeColW(stmt, c, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
      columns.emplace_back(type, size);
    }
    EXPECT_EQ(SQLFreeStmt(stmt, CLOSE), SQL_SUCCESS);
    return columns;
  };
  SQLHSTMT fresh = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &fresh), SQL_SUCCESS);
  const auto expected = describe(fresh);
  SQLFreeHandle(SQL_HANDLE_STMT, fresh);
  // The handle that ran a catalog function's query runs the application's
  // next text as that text.
  ASSERT_EQ(Columns(Arg(), "sc", "%").size(), 2u);
  EXPECT_EQ(describe(FStmt), expected);
  ASSERT_TRUE(PrimaryKeys(Arg(), "sc").empty());
  EXPECT_EQ(describe(FStmt), expected);
}

// SQLColumnsW over more rows than a block of records holds: the answer is
// the one of the call however the cursor reads it and whatever runs in
// between (another statement on the connection, tables altered by another
// connection), and reading it sends nothing to the server. An answer closed
// early leaves nothing behind for the handle's next result.
TEST_F(CatalogColumnsTest, ManyRowsReadLaterAreTheCallsAnswer) {
  constexpr SQLINTEGER kCursorType = 6, kRowNumber = 14;
  constexpr SQLULEN kForwardOnly = 0, kStatic = 3;
  constexpr SQLSMALLINT kNext = 1, kFirst = 2, kLast = 3, kPrior = 4, kAbsolute = 5, kRelative = 6;
  constexpr size_t kTables = 14;
  const size_t perTable = std::size(kColumnCases);
  const size_t total = kTables * perTable;  // 336 rows
  std::string columns;
  for (const TColumnCase& c : kColumnCases) columns += std::string(c.Name) + " " + c.Definition + ",";
  columns.back() = ')';
  auto tableName = [](size_t t) { return std::string("m") + char('a' + t / 10) + char('0' + t % 10); };
  for (size_t t = 0; t < kTables; ++t) Exec("CREATE TABLE " + tableName(t) + " (" + columns);

  // Row n (from 0) of the answer, as the call found the tables.
  auto expectRow = [&](const Row& r, size_t n) {
    const TColumnCase& c = kColumnCases[n % perTable];
    SCOPED_TRACE("row " + std::to_string(n + 1) + " " + c.Name);
    ASSERT_EQ(r.size(), 18u);
    EXPECT_EQ(r[2], tableName(n / perTable));
    EXPECT_EQ(r[3], c.Name);
    EXPECT_EQ(r[4], std::to_string(c.DataType));
    EXPECT_EQ(r[5], c.TypeName);
    EXPECT_EQ(r[6], c.ColumnSize ? Cell(c.ColumnSize) : Null);
    EXPECT_EQ(r[7], c.BufferLength);
    EXPECT_EQ(r[8], c.DecimalDigits ? Cell(c.DecimalDigits) : Null);
    EXPECT_EQ(r[9], c.Radix ? Cell(c.Radix) : Null);
    EXPECT_EQ(r[13], std::to_string(c.DataType >= 91 && c.DataType <= 93 ? 9 : c.DataType));
    EXPECT_EQ(r[14], c.DataType >= 91 && c.DataType <= 93 ? Cell(std::to_string(c.DataType - 90)) : Null);
    EXPECT_EQ(r[16], std::to_string(n % perTable + 1));
  };
  auto currentRow = [&](SQLHSTMT h) {
    Row row;
    for (SQLUSMALLINT c = 1; c <= 18; ++c) {
      char16_t buf[256] = {};
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(h, c, C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS) << D();
      row.push_back(ind == NULL_DATA ? Null : Cell(T(buf)));
    }
    return row;
  };

  // A second statement of the connection, and a connection of its own for
  // the changes.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &other), SQL_SUCCESS);
  auto otherValue = [&](const std::string& sql, int column) {
    std::u16string text = U(sql);
    EXPECT_EQ(SQLExecDirectW(other, text.data(), NTS), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, other);
    EXPECT_EQ(SQLFetch(other), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, other);
    char16_t buf[64] = {};
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(other, static_cast<SQLUSMALLINT>(column), C_WCHAR, buf, sizeof buf, &ind), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(other, CLOSE), SQL_SUCCESS);
    return T(buf);
  };
  auto questions = [&] { return std::stol(otherValue("SHOW SESSION STATUS LIKE 'Questions'", 2)); };
  SQLHDBC changer = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &changer), SQL_SUCCESS);
  std::u16string in = U(ConnectionString(FCatalog, FDb.User, FDb.Password, ""));
  ASSERT_EQ(SQLDriverConnectW(changer, nullptr, in.data(), NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << test::DiagRecords(SQL_HANDLE_DBC, changer);
  auto change = [&](const std::string& sql) {
    SQLHSTMT h = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, changer, &h), SQL_SUCCESS);
    std::u16string text = U(sql);
    EXPECT_EQ(SQLExecDirectW(h, text.data(), NTS), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  };
  // What two status reads in a row count: the reads themselves.
  const long q0 = questions();
  const long readsAlone = questions() - q0;

  struct TMove {
    SQLSMALLINT Orientation;
    SQLLEN Offset;
    size_t Row;  // the row expected, from 1
  };
  struct TCase {
    const char* Name;
    SQLULEN Cursor;
    std::vector<TMove> Moves;  // after the first rows; forward-only reads on to the end
  };
  const TCase cases[] = {
      {"forward-only", kForwardOnly, {}},
      {"static",
       kStatic,
       {{kLast, 0, total},
        {kAbsolute, 300, 300},
        {kPrior, 0, 299},
        {kAbsolute, 257, 257},
        {kRelative, -200, 57},
        {kFirst, 0, 1},
        {kAbsolute, -3, total - 2},
        {kRelative, -256, total - 258},
        {kNext, 0, total - 257}}},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, reinterpret_cast<SQLPOINTER>(k.Cursor), 0), SQL_SUCCESS) << D();
    Arg none, table("m%"), column("%");
    ASSERT_EQ(SQLColumnsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), table.Ptr(), table.Len(),
                          column.Ptr(), column.Len()),
              SQL_SUCCESS)
        << D();
    constexpr size_t kFirstRows = 7;
    for (size_t n = 0; n < kFirstRows; ++n) {
      ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
      expectRow(currentRow(FStmt), n);
    }
    // The connection serves another statement at once, and other sessions
    // change tables the answer lists further on.
    EXPECT_EQ(otherValue("SELECT COUNT(*) FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = DATABASE()", 1),
              std::to_string(total));
    change("ALTER TABLE " + tableName(3) + " ADD COLUMN zz INT FIRST");
    change("ALTER TABLE " + tableName(12) + " DROP COLUMN c_enum");
    const long before = questions();
    size_t read = kFirstRows;
    if (k.Moves.empty()) {
      for (SQLRETURN r; (r = SQLFetch(FStmt)) != SQL_NO_DATA; ++read) {
        ASSERT_EQ(r, SQL_SUCCESS) << D();
        ASSERT_LT(read, total);
        expectRow(currentRow(FStmt), read);
      }
      EXPECT_EQ(read, total);
    }
    for (const TMove& m : k.Moves) {
      SCOPED_TRACE("move " + std::to_string(m.Orientation) + " " + std::to_string(m.Offset));
      ASSERT_EQ(SQLFetchScroll(FStmt, m.Orientation, m.Offset), SQL_SUCCESS) << D();
      SQLULEN number = 0;
      EXPECT_EQ(SQLGetStmtAttrW(FStmt, kRowNumber, &number, 0, nullptr), SQL_SUCCESS) << D();
      EXPECT_EQ(number, m.Row);
      expectRow(currentRow(FStmt), m.Row - 1);
    }
    SQLLEN count = -1;
    EXPECT_EQ(SQLRowCount(FStmt, &count), SQL_SUCCESS);
    EXPECT_EQ(questions() - before, readsAlone);
    EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
    change("ALTER TABLE " + tableName(3) + " DROP COLUMN zz");
    change("ALTER TABLE " + tableName(12) + " ADD COLUMN c_enum ENUM('a','bbb')");
  }

  // Closed after a few rows: the handle's next result, a static cursor over
  // rows of other columns, holds its own values.
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, reinterpret_cast<SQLPOINTER>(kForwardOnly), 0), SQL_SUCCESS);
  EXPECT_EQ(Columns(Arg(), "m%", "%").size(), total);
  {
    Arg none, table("m%"), column("%");
    ASSERT_EQ(SQLColumnsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), table.Ptr(), table.Len(),
                          column.Ptr(), column.Len()),
              SQL_SUCCESS)
        << D();
    for (size_t n = 0; n < 3; ++n) ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
    EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
  }
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, reinterpret_cast<SQLPOINTER>(kStatic), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect("WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < 600) "
                       "SELECT n, CONCAT('v', n), n * 3, -n, n + 7, 'w', n, n, n, n, n, n, n, n, n, n, n, n FROM s"),
            SQL_SUCCESS)
      << D();
  for (int n = 1; n <= 600; ++n) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
    const Row r = currentRow(FStmt);
    ASSERT_EQ(r[0], std::to_string(n));
    ASSERT_EQ(r[1], "v" + std::to_string(n));
    ASSERT_EQ(r[2], std::to_string(n * 3));
    ASSERT_EQ(r[3], std::to_string(-n));
    ASSERT_EQ(r[4], std::to_string(n + 7));
    ASSERT_EQ(r[5], "w");
    for (size_t c = 6; c < 18; ++c) ASSERT_EQ(r[c], std::to_string(n)) << c;
  }
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
  EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, other);
  SQLDisconnect(changer);
  SQLFreeHandle(SQL_HANDLE_DBC, changer);
}

// More distinct column types than a call keeps apart (300 precisions and
// scales), over both cursors: every row is described as its own type, those
// before and after the rows whose types were kept.
TEST_F(CatalogColumnsTest, ManyDistinctTypesInOneAnswer) {
  constexpr SQLINTEGER kCursorType = 6;
  constexpr int kColumns = 300;
  auto precision = [](int i) { return 5 + i % 60; };
  auto scale = [](int i) { return i / 60; };
  auto name = [](int i) {
    char n[8];
    std::snprintf(n, sizeof n, "c%03d", i);
    return std::string(n);
  };
  std::string ddl = "CREATE TABLE decimals (";
  for (int i = 0; i < kColumns; ++i)
    ddl += name(i) + " DECIMAL(" + std::to_string(precision(i)) + "," + std::to_string(scale(i)) + ")" +
           (i % 7 == 0 ? " UNSIGNED" : "") + (i + 1 < kColumns ? "," : ")");
  Exec(ddl);
  for (SQLULEN cursor : {SQLULEN{0}, SQLULEN{3}}) {
    SCOPED_TRACE("cursor " + std::to_string(cursor));
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, reinterpret_cast<SQLPOINTER>(cursor), 0), SQL_SUCCESS) << D();
    const std::vector<Row> rows = Columns(Arg(), "decimals", "%");
    ASSERT_EQ(rows.size(), static_cast<size_t>(kColumns));
    for (int i = 0; i < kColumns; ++i) {
      const Row& r = rows[static_cast<size_t>(i)];
      SCOPED_TRACE(name(i));
      ASSERT_EQ(r.size(), 18u);
      EXPECT_EQ(r[3], name(i));
      EXPECT_EQ(r[4], "3");
      EXPECT_EQ(r[5], "decimal");
      EXPECT_EQ(r[6], std::to_string(precision(i)));
      EXPECT_EQ(r[7], std::to_string(precision(i) + 2));
      EXPECT_EQ(r[8], std::to_string(scale(i)));
      EXPECT_EQ(r[13], "3");
    }
  }
}

TEST_F(CatalogColumnsTest, PrimaryKeysInKeyOrder) {
  Exec("CREATE TABLE pk2 (a INT, b INT, c INT, PRIMARY KEY (b, a))");
  Exec("CREATE TABLE nopk (a INT)");
  std::vector<Row> rows = PrimaryKeys(Arg(), "pk2");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{FCatalog, Null, "pk2", "b", "1", "PRIMARY"}));
  EXPECT_EQ(rows[1], (Row{FCatalog, Null, "pk2", "a", "2", "PRIMARY"}));
  EXPECT_TRUE(PrimaryKeys(Arg(), "nopk").empty());
  // A table that does not exist: an empty result, no error.
  EXPECT_TRUE(PrimaryKeys(Arg(), "no_such_table").empty());
  EXPECT_TRUE(PrimaryKeys("no_such_database", "pk2").empty());

  FOtherCatalog = FCatalog + "_other";
  Exec("CREATE DATABASE " + FOtherCatalog);
  Exec("CREATE TABLE " + FOtherCatalog + ".pk2 (z INT PRIMARY KEY)");
  rows = PrimaryKeys(FOtherCatalog, "pk2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{FOtherCatalog, Null, "pk2", "z", "1", "PRIMARY"}));
}

TEST_F(CatalogColumnsTest, ForeignKeysBothWaysWithTheirRules) {
  Exec("CREATE TABLE parent (a INT, b INT, PRIMARY KEY (a, b)) ENGINE=InnoDB");
  Exec("CREATE TABLE other_parent (id INT PRIMARY KEY) ENGINE=InnoDB");
  Exec("CREATE TABLE child (id INT PRIMARY KEY, pa INT, pb INT, op INT,"
       " CONSTRAINT fk_parent FOREIGN KEY (pa, pb) REFERENCES parent (a, b)"
       "   ON DELETE CASCADE ON UPDATE SET NULL,"
       " CONSTRAINT fk_other FOREIGN KEY (op) REFERENCES other_parent (id)) ENGINE=InnoDB");
  Exec("CREATE TABLE grandchild (id INT PRIMARY KEY, c INT,"
       " CONSTRAINT fk_child FOREIGN KEY (c) REFERENCES child (id) ON DELETE RESTRICT ON UPDATE NO ACTION)"
       " ENGINE=InnoDB");

  // The keys that refer to parent.
  std::vector<Row> rows = ForeignKeys("parent", Arg());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{FCatalog, Null, "parent", "a", FCatalog, Null, "child", "pa", "1", "2", "0",
                          "fk_parent", "PRIMARY", "7"}));
  EXPECT_EQ(rows[1][3], "b");
  EXPECT_EQ(rows[1][7], "pb");
  EXPECT_EQ(rows[1][8], "2");

  // The keys of child, ordered by the table they refer to.
  rows = ForeignKeys(Arg(), "child");
  EXPECT_EQ(Column(rows, 2), Cells({"other_parent", "parent", "parent"}));
  EXPECT_EQ(Column(rows, 11), Cells({"fk_other", "fk_parent", "fk_parent"}));
  // RESTRICT and NO ACTION.
  rows = ForeignKeys(Arg(), "grandchild");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][9], "3");
  EXPECT_EQ(rows[0][10], "1");
  // Both tables: the one key between them.
  rows = ForeignKeys("other_parent", "child");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][11], "fk_other");
  EXPECT_TRUE(ForeignKeys("parent", "grandchild").empty());
}

// ---------------------------------------------------------------- statistics

TEST_F(CatalogColumnsTest, StatisticsOfUniqueAndAllIndexes) {
  Exec("CREATE TABLE indexed (id INT PRIMARY KEY, u1 INT, u2 INT, n INT, h INT,"
       " UNIQUE KEY uq (u1, u2), KEY ix_n (n DESC)) ENGINE=InnoDB");
  struct {
    SQLUSMALLINT Unique;
    std::vector<Cell> Index, Column, NonUnique, Position;
  } cases[] = {
      {0, Cells({"PRIMARY", "uq", "uq"}), Cells({"id", "u1", "u2"}), Cells({"0", "0", "0"}),
       Cells({"1", "1", "2"})},
      {1, Cells({"PRIMARY", "uq", "uq", "ix_n"}), Cells({"id", "u1", "u2", "n"}), Cells({"0", "0", "0", "1"}),
       Cells({"1", "1", "2", "1"})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Unique);
    std::vector<Row> rows = Statistics("indexed", c.Unique);
    EXPECT_EQ(Column(rows, 5), c.Index);
    EXPECT_EQ(Column(rows, 8), c.Column);
    EXPECT_EQ(Column(rows, 3), c.NonUnique);
    EXPECT_EQ(Column(rows, 7), c.Position);
    for (const Row& r : rows) {
      EXPECT_EQ(r[0], FCatalog);
      EXPECT_EQ(r[2], "indexed");
      EXPECT_EQ(r[4], Null);
      EXPECT_EQ(r[6], "3");  // SQL_INDEX_OTHER
      EXPECT_EQ(r[11], Null);
      EXPECT_EQ(r[12], Null);
      EXPECT_TRUE(r[10].has_value());
    }
  }
  CheckAscOrDesc();
}

// Indexes that keep no order (full-text, hash) have no ASC_OR_DESC.
TEST_F(CatalogColumnsTest, AscOrDescOfIndexesWithoutOrder) {
  Exec("CREATE TABLE texts (id INT PRIMARY KEY, body TEXT, FULLTEXT KEY ft (body)) ENGINE=InnoDB");
  Exec("CREATE TABLE hashed (k INT, UNIQUE KEY hk (k) USING HASH) ENGINE=MEMORY");
  struct {
    const char* Table;
    std::vector<Cell> Index, AscOrDesc, Type;
  } cases[] = {
      {"texts", Cells({"PRIMARY", "ft"}), Cells({"A", nullptr}), Cells({"3", "3"})},
      {"hashed", Cells({"hk"}), Cells({nullptr}), Cells({"2"})},  // SQL_INDEX_HASHED
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Table);
    std::vector<Row> rows = Statistics(c.Table, 1);
    EXPECT_EQ(Column(rows, 5), c.Index);
    EXPECT_EQ(Column(rows, 9), c.AscOrDesc);
    EXPECT_EQ(Column(rows, 6), c.Type);
  }
  // Servers before 5 (SHOW INDEX) likewise.
  auto& meta = dynamic_cast<TODBCMySQLMetaData&>(Conn().MetaData());
  auto& stmt = static_cast<TODBCStatement&>(*IsValidHandle(FStmt, THandleType::htStatement, false));
  stmt.ResetForCatalog();
  meta.GetStatisticsFromShow(stmt, FCatalog, "texts");
  EXPECT_EQ(Column(Fetch(), 9), Cells({"A", nullptr}));
}

TEST_F(CatalogColumnsUnicodeTest, AscOrDescIsOneCharacter) {
  Exec("CREATE TABLE indexed (id INT PRIMARY KEY, u1 INT, u2 INT, n INT, h INT,"
       " UNIQUE KEY uq (u1, u2), KEY ix_n (n DESC)) ENGINE=InnoDB");
  CheckAscOrDesc();
}

// ASC_OR_DESC: one fixed-length character.
void CatalogColumnsTest::CheckAscOrDesc() {
  std::vector<Row> rows = Statistics("indexed", 1);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][9], "A");
  EXPECT_EQ(rows[3][9], ServerValue("SELECT COLLATION FROM INFORMATION_SCHEMA.STATISTICS WHERE TABLE_SCHEMA = '" +
                                    FCatalog + "' AND INDEX_NAME = 'ix_n'"));
  Arg none, table("indexed");
  ASSERT_EQ(SQLStatisticsW(FStmt, none.Ptr(), none.Len(), none.Ptr(), none.Len(), table.Ptr(), table.Len(), 1, 0),
            SQL_SUCCESS);
  char16_t name[64] = {};
  SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColW(FStmt, 10, reinterpret_cast<SQLWCHAR*>(name), 64, &nameLen, &type, &size, &digits,
                            &nullable),
            SQL_SUCCESS)
      << D();
  EXPECT_EQ(T(name), "ASC_OR_DESC");
  EXPECT_EQ(type, 1);  // SQL_CHAR, also while texts arrive as wide characters
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(SQLFreeStmt(FStmt, CLOSE), SQL_SUCCESS);

  // The statement's next query keeps its own column types.
  std::u16string sql = U("SELECT 'xyz' AS ASC_OR_DESC");
  ASSERT_EQ(SQLExecDirectW(FStmt, reinterpret_cast<SQLWCHAR*>(sql.data()), NTS), SQL_SUCCESS) << D();
  ASSERT_EQ(SQLDescribeColW(FStmt, 1, reinterpret_cast<SQLWCHAR*>(name), 64, &nameLen, &type, &size, &digits,
                            &nullable),
            SQL_SUCCESS)
      << D();
  EXPECT_EQ(type, WideText() ? -9 : 12);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(Fetch(), (std::vector<Row>{{"xyz"}}));
}

// ---------------------------------------------------------------- special columns

TEST_F(CatalogColumnsTest, SpecialColumnsBestRowIdAndRowVersion) {
  Exec("CREATE TABLE with_pk (k1 INT NOT NULL, k2 VARCHAR(10) NOT NULL, u INT UNIQUE, v INT,"
       " PRIMARY KEY (k1, k2))");
  // (A NOT NULL unique key would count as the primary key.)
  Exec("CREATE TABLE with_unique (a INT NULL UNIQUE, b INT NULL UNIQUE, c INT NOT NULL)");
  Exec("CREATE TABLE plain (a INT)");
  Exec("CREATE TABLE versioned (id INT PRIMARY KEY,"
       " changed TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
       " created TIMESTAMP NULL DEFAULT NULL)");
  struct {
    SQLUSMALLINT Type;
    const char* Table;
    SQLUSMALLINT Nullable;
    std::vector<Cell> Columns;
  } cases[] = {
      {1, "with_pk", 1, Cells({"k1", "k2"})},       // the primary key only
      {1, "with_unique", 1, Cells({"a", "b"})},     // no primary key: the unique keys
      {1, "with_unique", 0, {}},                    // SQL_NO_NULLS
      {1, "plain", 1, {}},
      {2, "versioned", 1, Cells({"changed"})},      // set by the server on every change
      {2, "with_pk", 1, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.Table) + " " + std::to_string(c.Type) + " " + std::to_string(c.Nullable));
    SQLSMALLINT count = 0;
    std::vector<Row> rows = SpecialColumns(c.Type, c.Table, c.Nullable, &count);
    EXPECT_EQ(count, 8);
    std::vector<Cell> names = Column(rows, 1);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.Columns);
    for (const Row& r : rows) {
      EXPECT_EQ(r[0], c.Type == 1 ? Cell("2") : Null);  // SQL_SCOPE_SESSION; none for row versions
      EXPECT_EQ(r[7], "1");                              // SQL_PC_NOT_PSEUDO
    }
  }
  std::vector<Row> rows = SpecialColumns(1, "with_pk", 1);
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[1] < b[1]; });
  EXPECT_EQ(rows[0][2], "4");
  EXPECT_EQ(rows[0][3], "int");
  EXPECT_EQ(rows[0][4], "10");
  EXPECT_EQ(rows[1][2], "12");
  EXPECT_EQ(rows[1][3], "varchar");
  EXPECT_EQ(rows[1][4], "10");
  rows = SpecialColumns(2, "versioned", 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][2], "93");
  EXPECT_EQ(rows[0][3], "timestamp");
}

// ---------------------------------------------------------------- column privileges

// The privileges granted on the columns and on their tables, one row per
// grantee, privilege and column; nothing for columns without grants. (The
// harness's user may not GRANT: the grants go into the privilege tables
// themselves, as GRANT would write them.)
TEST_F(CatalogColumnsTest, ColumnPrivilegesAreTheGrantedOnes) {
  Exec("CREATE TABLE priv (a INT, bb INT, b_c INT, bxc INT)");
  Exec("CREATE TABLE nopriv (a INT)");
  const std::string user = "odbc_colpriv_" + std::to_string(getpid());
  Exec("DROP USER IF EXISTS '" + user + "'@'%'");
  Exec("CREATE USER '" + user + "'@'%'");
  Exec("INSERT INTO mysql.tables_priv (Host, Db, User, Table_name, Grantor, Table_priv, Column_priv) VALUES"
       " ('%', '" + FCatalog + "', '" + user + "', 'priv', 'ombrix@%', 'Insert,Delete', 'Select,Update')");
  Exec("INSERT INTO mysql.columns_priv (Host, Db, User, Table_name, Column_name, Column_priv) VALUES"
       " ('%', '" + FCatalog + "', '" + user + "', 'priv', 'a', 'Select,Update'),"
       " ('%', '" + FCatalog + "', '" + user + "', 'priv', 'b_c', 'Update')");
  Exec("FLUSH PRIVILEGES");
  struct TDrop {
    std::function<void()> Run;
    ~TDrop() {
      try {
        Run();
      } catch (...) {
      }
    }
  } drop{[this, user] { Exec("DROP USER IF EXISTS '" + user + "'@'%'"); }};

  const std::string grantee = "'" + user + "'@'%'";
  struct {
    Arg Catalog, Table, Column;
    std::vector<std::string> Rows;  // column:privilege, in result order
  } cases[] = {
      // DELETE is no privilege of a column.
      {Arg(), "priv", Arg(), {"a:INSERT", "a:SELECT", "a:UPDATE", "b_c:INSERT", "b_c:UPDATE", "bb:INSERT",
                              "bxc:INSERT"}},
      {FCatalog, "priv", "a", {"a:INSERT", "a:SELECT", "a:UPDATE"}},
      // The column name is a pattern, the table name is not.
      {Arg(), "priv", "b_c", {"b_c:INSERT", "b_c:UPDATE", "bxc:INSERT"}},
      {Arg(), "priv", "b\\_c", {"b_c:INSERT", "b_c:UPDATE"}},
      {Arg(), "pri_", Arg(), {}},
      // The connected user may do everything, but was granted nothing here.
      {Arg(), "nopriv", Arg(), {}},
  };
  for (auto& c : cases) {
    std::vector<Row> rows = ColumnPrivileges(c.Catalog, c.Table, c.Column);
    std::vector<std::string> got;
    for (const Row& r : rows) {
      EXPECT_EQ(r[0], FCatalog);
      EXPECT_EQ(r[1], Null);
      EXPECT_EQ(r[2], "priv");
      EXPECT_EQ(r[4], Null);  // the server does not say who granted it
      EXPECT_EQ(r[5], grantee);
      EXPECT_EQ(r[7], "NO");
      got.push_back(r[3].value_or("?") + ":" + r[6].value_or("?"));
    }
    // (Columns come in the order of the server's collation.)
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.Rows);
  }
}

// ---------------------------------------------------------------- servers before 5

// Servers before 5 are read through SHOW statements, which later servers
// still answer: the rows built from them, before their types are described.
TEST_F(CatalogColumnsTest, RowsOfOldServersFromShowStatements) {
  Exec("CREATE TABLE shown (id INT NOT NULL PRIMARY KEY, name VARCHAR(20) DEFAULT 'x',"
       " ts TIMESTAMP NULL DEFAULT NULL, n INT, KEY ix (n))");
  Exec("CREATE TABLE shown2 (k INT)");
  Exec("CREATE TABLE other_name (k INT)");
  auto& meta = dynamic_cast<TODBCMySQLMetaData&>(Conn().MetaData());
  auto& stmt = static_cast<TODBCStatement&>(*IsValidHandle(FStmt, THandleType::htStatement, false));
  auto run = [&](const std::function<void()>& build) {
    stmt.ResetForCatalog();
    build();
    return Fetch();
  };

  // Every column of the matching tables; a timestamp is never nullable.
  std::vector<Row> rows = run([&] { meta.GetColumnsFromShow(stmt, FCatalog, "shown%"); });
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(Column(rows, 2), Cells({"shown", "shown", "shown", "shown", "shown2"}));
  EXPECT_EQ(Column(rows, 3), Cells({"id", "name", "ts", "n", "k"}));
  EXPECT_EQ(Column(rows, 5), Cells({"int(11)", "varchar(20)", "timestamp", "int(11)", "int(11)"}));
  EXPECT_EQ(Column(rows, 10), Cells({"0", "1", "0", "1", "1"}));
  EXPECT_EQ(Column(rows, 17), Cells({"NO", "YES", "NO", "YES", "YES"}));
  EXPECT_EQ(Column(rows, 12), Cells({nullptr, "x", nullptr, nullptr, nullptr}));
  EXPECT_EQ(Column(rows, 16), Cells({"1", "2", "3", "4", "1"}));
  EXPECT_EQ(Column(rows, 0), Cells({FCatalog.c_str(), FCatalog.c_str(), FCatalog.c_str(), FCatalog.c_str(),
                                    FCatalog.c_str()}));
  // A database that does not exist: no tables.
  EXPECT_TRUE(run([&] { meta.GetColumnsFromShow(stmt, "no_such_database", "%"); }).empty());

  // Without a WHERE clause the rows of other keys are skipped.
  rows = run([&] { meta.GetPrimaryKeysFromShow(stmt, FCatalog, "shown", false); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Row{FCatalog, Null, "shown", "id", "1", "PRIMARY"}));
  EXPECT_TRUE(run([&] { meta.GetPrimaryKeysFromShow(stmt, FCatalog, "no_such_table", false); }).empty());

  // Every index, unique or not.
  rows = run([&] { meta.GetStatisticsFromShow(stmt, FCatalog, "shown"); });
  EXPECT_EQ(Column(rows, 5), Cells({"PRIMARY", "ix"}));
  EXPECT_EQ(Column(rows, 3), Cells({"0", "1"}));
  EXPECT_EQ(Column(rows, 6), Cells({"3", "3"}));
  EXPECT_EQ(Column(rows, 8), Cells({"id", "n"}));
  EXPECT_EQ(Column(rows, 9), Cells({"A", "A"}));

  // Another database than the current one.
  FOtherCatalog = FCatalog + "_other";
  Exec("CREATE DATABASE " + FOtherCatalog);
  Exec("CREATE TABLE " + FOtherCatalog + ".shown (elsewhere INT PRIMARY KEY)");
  rows = run([&] { meta.GetColumnsFromShow(stmt, " `" + FOtherCatalog + "` ", "shown"); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], FOtherCatalog);
  EXPECT_EQ(rows[0][3], "elsewhere");
  EXPECT_EQ(Column(run([&] { meta.GetStatisticsFromShow(stmt, FOtherCatalog, "shown"); }), 8),
            Cells({"elsewhere"}));
  EXPECT_EQ(Column(run([&] { meta.GetPrimaryKeysFromShow(stmt, FOtherCatalog, "shown", false); }), 3),
            Cells({"elsewhere"}));

  // The primary key, with the session scope.
  rows = run([&] { meta.GetSpecialColumnsFromShow(stmt, 1, FCatalog, "shown"); });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "2");
  EXPECT_EQ(rows[0][1], "id");
  EXPECT_EQ(rows[0][3], "int(11)");
  EXPECT_EQ(rows[0][7], "1");
}

// ---------------------------------------------------------------- procedures

class CatalogProceduresTest : public CatalogColumnsTest {
protected:
  void SetUp() override {
    CatalogColumnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Exec("CREATE PROCEDURE p_inout(IN a INT, INOUT b INT, OUT c VARCHAR(20)) BEGIN SET c = 'x'; END");
    Exec("CREATE PROCEDURE p_none() BEGIN SELECT 1; END");
    Exec("CREATE PROCEDURE pxnone() BEGIN SELECT 1; END");
    Exec("CREATE FUNCTION f_add(a INT, b DECIMAL(8,3)) RETURNS BIGINT COMMENT 'adds' RETURN a + b");
  }
};

TEST_F(CatalogProceduresTest, ProceduresWithTheirParameterCounts) {
  // Routines come in the order of the server's collation.
  auto sorted = [](std::vector<Row> rows) {
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a[2] < b[2]; });
    return rows;
  };
  std::vector<Row> rows = sorted(Procedures(Arg()));
  ASSERT_EQ(rows.size(), 4u);
  // PROCEDURE_CAT, PROCEDURE_SCHEM, PROCEDURE_NAME, NUM_INPUT_PARAMS,
  // NUM_OUTPUT_PARAMS, NUM_RESULT_SETS, REMARKS (the comment; NULL for
  // none), PROCEDURE_TYPE
  EXPECT_EQ(rows[0], (Row{FCatalog, Null, "f_add", "2", "0", "1", "adds", "2"}));
  EXPECT_EQ(rows[1], (Row{FCatalog, Null, "p_inout", "2", "2", "0", Null, "1"}));
  EXPECT_EQ(rows[2], (Row{FCatalog, Null, "p_none", "0", "0", "1", Null, "1"}));
  EXPECT_EQ(rows[3], (Row{FCatalog, Null, "pxnone", "0", "0", "1", Null, "1"}));
  // The name is a pattern: an underscore matches any character unless it is
  // escaped.
  EXPECT_EQ(Column(sorted(Procedures("p_none")), 2), Cells({"p_none", "pxnone"}));
  EXPECT_EQ(Column(Procedures("p\\_none"), 2), Cells({"p_none"}));
  EXPECT_EQ(Column(Procedures("f%"), 2), Cells({"f_add"}));
  EXPECT_TRUE(Procedures("nothing").empty());

  // A routine of the same name with parameters in another database hides
  // neither this procedure nor its counts.
  FOtherCatalog = FCatalog + "_other";
  Exec("CREATE DATABASE " + FOtherCatalog);
  Exec("CREATE PROCEDURE " + FOtherCatalog + ".p_none(IN x INT, OUT y INT) BEGIN SET y = x; END");
  EXPECT_EQ(Procedures("p\\_none"), (std::vector<Row>{{FCatalog, Null, "p_none", "0", "0", "1", Null, "1"}}));
  rows = Procedures(Arg());
  EXPECT_EQ(rows.size(), 4u);
}

TEST_F(CatalogProceduresTest, ProcedureColumnsOfProceduresAndFunctions) {
  SQLSMALLINT count = 0;
  std::vector<Row> rows = ProcedureColumns("f_add", Arg(), &count);
  EXPECT_EQ(count, 19);
  ASSERT_EQ(rows.size(), 3u);
  // The return value first: no name, SQL_RETURN_VALUE, position 0.
  EXPECT_EQ(rows[0][3], "");
  EXPECT_EQ(rows[0][4], "5");
  EXPECT_EQ(rows[0][5], "-5");
  EXPECT_EQ(rows[0][6], "bigint");
  EXPECT_EQ(rows[0][17], "0");
  EXPECT_EQ(rows[1][3], "a");
  EXPECT_EQ(rows[1][4], "1");
  EXPECT_EQ(rows[1][5], "4");
  EXPECT_EQ(rows[2][3], "b");
  EXPECT_EQ(rows[2][4], "1");
  EXPECT_EQ(rows[2][5], "3");
  EXPECT_EQ(rows[2][6], "decimal");
  EXPECT_EQ(rows[2][7], "8");
  EXPECT_EQ(rows[2][9], "3");
  for (const Row& r : rows) {
    EXPECT_EQ(r[0], FCatalog);
    EXPECT_EQ(r[2], "f_add");
    EXPECT_EQ(r[11], "1");  // nullable
    EXPECT_EQ(r[18], "YES");
  }

  rows = ProcedureColumns("p_inout", Arg());
  EXPECT_EQ(Column(rows, 3), Cells({"a", "b", "c"}));
  EXPECT_EQ(Column(rows, 4), Cells({"1", "2", "4"}));  // input, input-output, output
  EXPECT_EQ(Column(rows, 17), Cells({"1", "2", "3"}));
  // Byte counts: BUFFER_LENGTH, and CHAR_OCTET_LENGTH only for characters.
  EXPECT_EQ(Column(rows, 8), Cells({"4", "4", "80"}));
  EXPECT_EQ(Column(rows, 16), Cells({nullptr, nullptr, "80"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2][5], "12");
  EXPECT_EQ(rows[2][6], "varchar");
  EXPECT_EQ(rows[2][7], "20");
  // The parameter name is a pattern too.
  EXPECT_EQ(Column(ProcedureColumns("p_inout", "b"), 3), Cells({"b"}));
  EXPECT_EQ(Column(ProcedureColumns("p%", "_"), 3), Cells({"a", "b", "c"}));
  EXPECT_TRUE(ProcedureColumns("p_none", Arg()).empty());
}

}  // namespace
}  // namespace ombrix
