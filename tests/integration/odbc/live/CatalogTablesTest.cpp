// The catalog functions of MySQL connections against the harness's MariaDB,
// in process through the exported functions: SQLGetTypeInfoW, SQLTablesW
// (catalogs, table types, the tables of one database or of a catalog
// pattern, type filters) and SQLTablePrivilegesW, with names that need
// quoting and escaping.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/ODBC_Statement.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLMetaData.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

using test::DiagRecords;
using test::T;
using test::U;

// One fetched row: each column as text, or none for NULL.
using TRow = std::vector<std::optional<std::string>>;

constexpr int16_t kAllTypes = 0, kTypeTimestamp = 93, kTypeDate = 9;
constexpr int16_t kCWChar = -8, kVarChar = 12, kWVarChar = -9, kLongVarChar = -1, kWLongVarChar = -10,
                  kVarBinary = -3;
constexpr SQLLEN kNullData = -1;
constexpr int32_t kCurrentCatalog = 109;  // SQL_ATTR_CURRENT_CATALOG
constexpr uint16_t kClose = 0;

class CatalogTablesTest : public test::LiveOdbcTest {
protected:
  CatalogTablesTest() { FConnectOnSetUp = false; }
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    FDbc = Connect(FDb.User, FDb.Password, FDb.Database);
    ASSERT_NE(FDbc, nullptr);
    // Databases of this process: tests may run side by side. The second
    // name needs escaping as a literal and as a backquoted name.
    const std::string pid = std::to_string(getpid());
    FDb1 = "odbc_cat_" + pid;
    // The user of the privilege test too: every test drops it when it ends.
    FUserName = "odbc_cat_u" + pid;
    FUser = "'" + FUserName + "'@'%'";
    FDb2 = "odbccat" + pid + "q'z`w";
    for (const std::string& db : {FDb1, FDb2}) Exec("DROP DATABASE IF EXISTS " + Quoted(db));
    Exec("CREATE DATABASE " + Quoted(FDb1));
    Exec("CREATE DATABASE " + Quoted(FDb2));
    Exec("CREATE TABLE " + Quoted(FDb1) + ".t_b (id INT) COMMENT 'second table'");
    Exec("CREATE TABLE " + Quoted(FDb1) + ".t_a (id INT) COMMENT 'first table'");
    Exec("CREATE VIEW " + Quoted(FDb1) + ".v_a AS SELECT id FROM " + Quoted(FDb1) + ".t_a");
    Exec("CREATE TABLE " + Quoted(FDb2) + ".`it's` (id INT)");
    Exec("CREATE TABLE " + Quoted(FDb2) + ".`back``tick` (id INT)");
    Exec("CREATE TABLE " + Quoted(FDb2) + ".`b\\s` (id INT)");
  }
  void TearDown() override {
    if (FDbc) {
      for (const std::string& db : {FDb1, FDb2}) {
        if (db.empty()) continue;
        try {
          Exec("DROP DATABASE IF EXISTS " + Quoted(db));
        } catch (...) {
        }
      }
      try {
        Exec("DROP USER IF EXISTS " + FUser);
      } catch (...) {
      }
    }
    LiveOdbcTest::TearDown();
  }

  // A connection of its own as this user; nullptr when it fails.
  SQLHANDLE Connect(const std::string& user, const std::string& password, const std::string& database) {
    SQLHANDLE dbc = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc), SQL_SUCCESS);
    std::u16string in = U(ConnectionString(database, user, password));
    SQLRETURN r = SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0);
    EXPECT_EQ(r, SQL_SUCCESS) << DiagRecords(SQL_HANDLE_DBC, dbc);
    if (r != SQL_SUCCESS) {
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      return nullptr;
    }
    return dbc;
  }

  static std::string Quoted(const std::string& name) {
    std::string out = "`";
    for (char c : name) {
      out += c;
      if (c == '`') out += '`';
    }
    return out + "`";
  }
  SQLHANDLE NewStmt(SQLHANDLE dbc = nullptr) {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc ? dbc : FDbc, &h), SQL_SUCCESS);
    return h;
  }

  // Every row of the statement's result, read through SQLGetData as text.
  static std::vector<TRow> Rows(SQLHANDLE h) {
    std::vector<TRow> rows;
    int16_t cols = 0;
    EXPECT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
    for (;;) {
      SQLRETURN r = SQLFetch(h);
      if (r == SQL_NO_DATA) break;
      EXPECT_EQ(r, SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
      if (r != SQL_SUCCESS) break;
      TRow row;
      for (int16_t c = 1; c <= cols; ++c) {
        char16_t buf[512] = {};
        SQLLEN ind = 0;
        // A text cut inside a character reads with the warning of its
        // replaced character.
        const SQLRETURN got = SQLGetData(h, static_cast<uint16_t>(c), kCWChar, buf, sizeof buf, &ind);
        if (got != SQL_SUCCESS) {
          const std::string diag = DiagRecords(SQL_HANDLE_STMT, h);
          EXPECT_TRUE(got == 1 /* with info */ && diag.find("01S07") != std::string::npos) << got << " " << diag;
        }
        if (ind == kNullData)
          row.push_back(std::nullopt);
        else
          row.push_back(T(buf));
      }
      rows.push_back(row);
    }
    SQLFreeStmt(h, kClose);
    return rows;
  }

  // SQLTablesW with each argument a text, or NULL for none.
  std::vector<TRow> Tables(std::optional<std::string> catalog, std::optional<std::string> schema,
                           std::optional<std::string> table, std::optional<std::string> types,
                           SQLRETURN expect = SQL_SUCCESS) {
    SQLHANDLE h = NewStmt();
    std::u16string c = U(catalog.value_or("")), s = U(schema.value_or("")), t = U(table.value_or("")),
                   y = U(types.value_or(""));
    SQLRETURN r = SQLTablesW(h, catalog ? c.data() : nullptr, SQL_NTS, schema ? s.data() : nullptr, SQL_NTS,
                             table ? t.data() : nullptr, SQL_NTS, types ? y.data() : nullptr, SQL_NTS);
    EXPECT_EQ(r, expect) << DiagRecords(SQL_HANDLE_STMT, h);
    std::vector<TRow> rows;
    if (r == SQL_SUCCESS) {
      int16_t cols = 0;
      EXPECT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS);
      EXPECT_EQ(cols, 5);
      rows = Rows(h);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return rows;
  }

  // The (catalog, name, type) of rows, for comparison.
  static std::vector<std::string> Names(const std::vector<TRow>& rows) {
    std::vector<std::string> out;
    for (const TRow& r : rows) {
      EXPECT_FALSE(r[1].has_value()) << "TABLE_SCHEM is always NULL";
      out.push_back(r[0].value_or("NULL") + "|" + r[2].value_or("NULL") + "|" + r[3].value_or("NULL"));
    }
    return out;
  }

  std::vector<std::string> DescribedColumns(const std::string& db, const std::string& table);

  std::string FDb1, FDb2;
  std::string FUserName, FUser;
};

// SQLGetTypeInfoW: every MySQL type ordered by DATA_TYPE, and the timestamp
// types with room for microseconds.
TEST_F(CatalogTablesTest, TypeInfo) {
  SQLHANDLE h = NewStmt();
  ASSERT_EQ(SQLGetTypeInfoW(h, kAllTypes), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
  int16_t cols = 0;
  ASSERT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 19);
  std::vector<TRow> rows = Rows(h);
  ASSERT_EQ(rows.size(), 63u);
  EXPECT_EQ(rows.front()[0], "tinytext");  // SQL_WLONGVARCHAR (-10)
  EXPECT_EQ(rows.back()[0], "timestamp");  // SQL_TYPE_TIMESTAMP (93)
  for (const TRow& r : rows) {
    // Binary types compare byte by byte.
    const int type = std::stoi(r[1].value_or("0"));
    EXPECT_EQ(r[7], type >= -4 && type <= -2 ? "1" : "0") << *r[0];
    if (r[0] == "datetime" || r[0] == "timestamp") {
      EXPECT_EQ(r[1], "93");
      EXPECT_EQ(r[2], "26");
      EXPECT_EQ(r[3], "'");
      EXPECT_EQ(r[15], "9");
      EXPECT_EQ(r[16], "3");
    }
    if (r[0] == "varbinary") {
      EXPECT_EQ(r[3], "0x");
      EXPECT_EQ(r[4], "");  // empty, not NULL
      EXPECT_EQ(r[5], "length");
      EXPECT_FALSE(r[9].has_value());
    }
  }

  // The lengths of the variable-length types let an application build a
  // table of several such columns from them, in a four-byte character set.
  std::string ddl;
  for (int16_t type : {kVarChar, kVarChar, kVarChar, kVarBinary, kWVarChar}) {
    ASSERT_EQ(SQLGetTypeInfoW(h, type), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
    rows = Rows(h);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], type == kVarBinary ? "varbinary" : "varchar");
    EXPECT_EQ(rows[0][2], "255");
    EXPECT_EQ(rows[0][5], "length");
    ddl += ", c" + std::to_string(ddl.size()) + " " + *rows[0][0] + "(" + *rows[0][2] + ")";
  }
  Exec("CREATE TABLE " + Quoted(FDb1) + ".from_type_info (id INT" + ddl + ") CHARACTER SET utf8mb4");

  // What pyodbc asks before it binds a datetime parameter.
  ASSERT_EQ(SQLGetTypeInfoW(h, kTypeTimestamp), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
  rows = Rows(h);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "datetime");
  EXPECT_EQ(rows[0][2], "26");
  EXPECT_EQ(rows[1][0], "timestamp");

  // An ODBC 3 application asking for the ODBC 2 code finds nothing.
  ASSERT_EQ(SQLGetTypeInfoW(h, kTypeDate), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
  EXPECT_TRUE(Rows(h).empty());
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(CatalogTablesTest, CatalogsAndTableTypes) {
  std::vector<TRow> rows = Tables("%", "", "", std::nullopt);
  std::vector<std::string> catalogs;
  for (const TRow& r : rows) {
    ASSERT_TRUE(r[0].has_value());
    for (int c = 1; c < 5; ++c) EXPECT_FALSE(r[static_cast<size_t>(c)].has_value());
    catalogs.push_back(*r[0]);
  }
  EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), FDb1), catalogs.end());
  EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), FDb2), catalogs.end());
  EXPECT_NE(std::find(catalogs.begin(), catalogs.end(), "information_schema"), catalogs.end());
  // Sorted as binary text.
  EXPECT_TRUE(std::is_sorted(catalogs.begin(), catalogs.end()));

  // Without schemas, a NULL schema is the empty one of the enumerations.
  // Tests running beside this one create and drop databases, so only the
  // catalogs this test owns are compared between the two enumerations.
  auto owned = [this](std::vector<TRow> list) {
    std::erase_if(list, [this](const TRow& r) {
      return !r[0].has_value() || (*r[0] != FDb1 && *r[0] != FDb2 && *r[0] != "information_schema");
    });
    return list;
  };
  EXPECT_EQ(owned(Tables("%", std::nullopt, "", std::nullopt)), owned(rows));
  EXPECT_EQ(owned(rows).size(), 3u);

  for (std::optional<std::string> schema : {std::optional<std::string>(""), std::optional<std::string>()}) {
    rows = Tables("", schema, "", "%");
    std::vector<std::string> types;
    for (const TRow& r : rows) types.push_back(r[3].value_or("NULL"));
    EXPECT_EQ(types, (std::vector<std::string>{"SYSTEM VIEW", "TABLE", "VIEW"}));
  }
}

// After the application's USE, the current catalog, the database name and
// the catalog functions without a catalog follow the server's database.
TEST_F(CatalogTablesTest, UseChangesTheCurrentCatalog) {
  SQLHANDLE h = NewStmt();
  std::u16string use = U("USE " + Quoted(FDb1));
  ASSERT_EQ(SQLExecDirectW(h, use.data(), SQL_NTS), SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  char16_t name[128] = {};
  int32_t len = 0;
  ASSERT_EQ(SQLGetConnectAttrW(FDbc, kCurrentCatalog, name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_EQ(T(name), FDb1);
  int16_t infoLen = 0;
  ASSERT_EQ(SQLGetInfoW(FDbc, 16 /* SQL_DATABASE_NAME */, name, sizeof name, &infoLen), SQL_SUCCESS);
  EXPECT_EQ(T(name), FDb1);
  EXPECT_EQ(Names(Tables(std::nullopt, std::nullopt, "%", std::nullopt)),
            (std::vector<std::string>{FDb1 + "|t_a|TABLE", FDb1 + "|t_b|TABLE", FDb1 + "|v_a|VIEW"}));
  h = NewStmt();
  std::u16string table = U("t_a");
  ASSERT_EQ(SQLColumnsW(h, nullptr, 0, nullptr, 0, table.data(), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, h);
  std::vector<TRow> rows = Rows(h);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], FDb1);
  SQLFreeHandle(SQL_HANDLE_STMT, h);

  // Back to the database the connection was opened with, by the attribute.
  std::u16string first = U(FDb.Database);
  ASSERT_EQ(SQLSetConnectAttrW(FDbc, kCurrentCatalog, first.data(), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(ServerValue("SELECT DATABASE()"), FDb.Database);
  ASSERT_EQ(SQLGetInfoW(FDbc, 16, name, sizeof name, &infoLen), SQL_SUCCESS);
  EXPECT_EQ(T(name), FDb.Database);
}

// SQL_DBMS_VER: ##.##.#### of the server's version.
TEST_F(CatalogTablesTest, DbmsVersionHasFourReleaseDigits) {
  int major = 0, minor = 0, release = 0;
  ASSERT_EQ(std::sscanf(ServerValue("SELECT VERSION()").c_str(), "%d.%d.%d", &major, &minor, &release), 3);
  char want[32];
  std::snprintf(want, sizeof want, "%02d.%02d.%04d", major, minor, release);
  char16_t text[64] = {};
  int16_t len = 0;
  ASSERT_EQ(SQLGetInfoW(FDbc, 18 /* SQL_DBMS_VER */, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_EQ(T(text), want);
}

// A plain catalog name reads that database; no catalog the current one.
TEST_F(CatalogTablesTest, TablesOfOneDatabase) {
  std::vector<TRow> rows = Tables(FDb1, std::nullopt, "%", std::nullopt);
  EXPECT_EQ(Names(rows), (std::vector<std::string>{FDb1 + "|t_a|TABLE", FDb1 + "|t_b|TABLE", FDb1 + "|v_a|VIEW"}));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][4], "first table");

  // The table name is a pattern; the underscore is escaped here.
  EXPECT_EQ(Names(Tables(FDb1, std::nullopt, "t\\_b", std::nullopt)),
            (std::vector<std::string>{FDb1 + "|t_b|TABLE"}));

  // The current database.
  Exec("CREATE TABLE " + Quoted(FDb.Database) + ".odbc_cat_here_" + std::to_string(getpid()) + " (id INT)");
  std::vector<std::string> names = Names(Tables(std::nullopt, std::nullopt, "odbc\\_cat\\_here\\_%", std::nullopt));
  Exec("DROP TABLE " + Quoted(FDb.Database) + ".odbc_cat_here_" + std::to_string(getpid()));
  EXPECT_EQ(names, (std::vector<std::string>{FDb.Database + "|odbc_cat_here_" + std::to_string(getpid()) + "|TABLE"}));

  // A database that does not exist gives no rows.
  EXPECT_TRUE(Tables("odbcnosuchdb" + std::to_string(getpid()), std::nullopt, "%", std::nullopt).empty());
}

// A catalog pattern reads INFORMATION_SCHEMA.TABLES: tables of every
// matching database, sorted by type, catalog and name.
TEST_F(CatalogTablesTest, CatalogPatternAndTypeFilters) {
  const std::string pattern = "odbc%cat%" + std::to_string(getpid()) + "%";
  std::vector<std::string> names = Names(Tables(pattern, std::nullopt, "%", std::nullopt));
  EXPECT_EQ(names, (std::vector<std::string>{FDb2 + "|b\\s|TABLE", FDb2 + "|back`tick|TABLE",
                                             FDb2 + "|it's|TABLE", FDb1 + "|t_a|TABLE", FDb1 + "|t_b|TABLE",
                                             FDb1 + "|v_a|VIEW"}));

  // Views only; the types may come quoted.
  EXPECT_EQ(Names(Tables(pattern, std::nullopt, "%", "'VIEW'")), (std::vector<std::string>{FDb1 + "|v_a|VIEW"}));
  EXPECT_EQ(Names(Tables(FDb1, std::nullopt, "%", "VIEW")), (std::vector<std::string>{FDb1 + "|v_a|VIEW"}));
  EXPECT_EQ(Names(Tables(FDb1, std::nullopt, "%", "'TABLE', 'VIEW'")).size(), 3u);
  // A type that is none of the three names enables nothing.
  EXPECT_TRUE(Tables(FDb1, std::nullopt, "%", "BASE TABLE").empty());
  // The server's own views, whatever engine holds them; a MEMORY table of
  // another database is a table, by name and by pattern.
  for (const char* view : {"TABLES", "COLUMNS", "ROUTINES"}) {
    SCOPED_TRACE(view);
    std::vector<TRow> system = Tables("information\\_schema", std::nullopt, view, "SYSTEM VIEW");
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0][3], "SYSTEM VIEW");
    EXPECT_TRUE(Tables("information\\_schema", std::nullopt, view, "TABLE").empty());
  }
  Exec("CREATE TABLE " + Quoted(FDb1) + ".t_mem (id INT) ENGINE=MEMORY");
  EXPECT_EQ(Names(Tables(FDb1, std::nullopt, "t\\_mem", "TABLE")), (std::vector<std::string>{FDb1 + "|t_mem|TABLE"}));
  EXPECT_EQ(Names(Tables(pattern, std::nullopt, "t\\_mem", "TABLE")),
            (std::vector<std::string>{FDb1 + "|t_mem|TABLE"}));
  EXPECT_TRUE(Tables(FDb1, std::nullopt, "t\\_mem", "SYSTEM VIEW").empty());
}

// A catalog pattern's result (its query's rows, fetched as the rows of any
// query) against the results the driver builds row by row (the tables of one
// database, the table types): the same column descriptions, the same texts
// whichever way they are read (a long remark cut at 128 bytes, its last
// character cut in two), and SQL_ATTR_MAX_ROWS below the rowset size.
TEST_F(CatalogTablesTest, PatternResultAsTheBuiltOnes) {
  // 'a' and 100 two-byte characters: the 128th byte is the first half of one.
  std::string remark = "a";
  for (int i = 0; i < 100; ++i) remark += "\xC3\xA9";
  Exec("CREATE TABLE " + Quoted(FDb2) + ".t_long (id INT) COMMENT '" + remark + "'");
  Exec("CREATE TABLE " + Quoted(FDb1) + ".t_long (id INT) COMMENT '" + remark + "'");
  const std::string pattern = "odbc%cat%" + std::to_string(getpid()) + "%";

  // The description of every column, as SQLColAttributeW and SQLDescribeColW
  // give it.
  auto describe = [&](std::optional<std::string> catalog, std::optional<std::string> table,
                      std::optional<std::string> types) {
    SQLHANDLE h = NewStmt();
    std::u16string c = U(catalog.value_or("")), e = U(""), t = U(table.value_or("")), y = U(types.value_or(""));
    EXPECT_EQ(SQLTablesW(h, catalog ? c.data() : nullptr, SQL_NTS, types ? e.data() : nullptr, SQL_NTS,
                         table ? t.data() : nullptr, SQL_NTS, types ? y.data() : nullptr, SQL_NTS),
              SQL_SUCCESS)
        << DiagRecords(SQL_HANDLE_STMT, h);
    std::vector<std::string> out;
    for (uint16_t col = 1; col <= 5; ++col) {
      for (uint16_t field : {1011 /* NAME */, 18 /* LABEL */, 22 /* BASE_COLUMN_NAME */, 23 /* BASE_TABLE_NAME */,
                             15 /* TABLE_NAME */, 17 /* CATALOG_NAME */, 16 /* SCHEMA_NAME */, 14 /* TYPE_NAME */,
                             27 /* LITERAL_PREFIX */, 28 /* LITERAL_SUFFIX */, 29 /* LOCAL_TYPE_NAME */}) {
        char16_t buf[128] = {};
        SQLSMALLINT bytes = 0;
        EXPECT_EQ(SQLColAttributeW(h, col, field, buf, sizeof buf, &bytes, nullptr), SQL_SUCCESS) << field;
        out.push_back(std::to_string(col) + "." + std::to_string(field) + "=" + T(buf));
      }
      for (uint16_t field : {2 /* CONCISE_TYPE */, 1002 /* TYPE */, 1003 /* LENGTH */, 1013 /* OCTET_LENGTH */,
                             1005 /* PRECISION */, 6 /* DISPLAY_SIZE */, 1008 /* NULLABLE */, 10 /* UPDATABLE */,
                             1012 /* UNNAMED */, 13 /* SEARCHABLE */, 12 /* CASE_SENSITIVE */, 8 /* UNSIGNED */,
                             9 /* FIXED_PREC_SCALE */, 11 /* AUTO_UNIQUE_VALUE */, 3 /* SQL_COLUMN_LENGTH */}) {
        SQLLEN v = -12345;
        EXPECT_EQ(SQLColAttributeW(h, col, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
        out.push_back(std::to_string(col) + "." + std::to_string(field) + "=" + std::to_string(v));
      }
      char16_t name[64] = {};
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      EXPECT_EQ(SQLDescribeColW(h, col, name, 64, &nameLen, &type, &size, &digits, &nullable), SQL_SUCCESS);
      out.push_back(T(name) + " " + std::to_string(type) + " " + std::to_string(size) + " " +
                    std::to_string(digits) + " " + std::to_string(nullable));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return out;
  };
  const std::vector<std::string> built = describe(FDb2, "%", std::nullopt);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(describe("", "", "%"), built);
  EXPECT_EQ(describe(pattern, "%", std::nullopt), built);
  EXPECT_EQ(describe(pattern, "t\\_long", "VIEW"), built);
  EXPECT_EQ(describe(FDb1, "t\\_long", std::nullopt), built);

  // The long remark, through SQLGetData and through bound wide rowsets, as
  // the tables of one database give it.
  std::vector<TRow> one = Tables(FDb2, std::nullopt, "t\\_long", std::nullopt);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_TRUE(one[0][4].has_value());
  std::vector<TRow> matched = Tables(pattern, std::nullopt, "t\\_long", std::nullopt);
  ASSERT_EQ(matched.size(), 2u);
  for (const TRow& r : matched) EXPECT_EQ(r[4], one[0][4]) << r[0].value_or("NULL");

  constexpr SQLLEN kRowset = 3;
  struct TCase {
    const char* Name;
    SQLLEN MaxRows;
    size_t Rows;
  };
  for (const TCase& k : {TCase{"whole", 0, 1000}, TCase{"max rows below the rowset", 2, 2},
                         TCase{"max rows above the rowset", 4, 4}}) {
    SCOPED_TRACE(k.Name);
    SQLHANDLE h = NewStmt();
    ASSERT_EQ(SQLSetStmtAttrW(h, 1 /* MAX_ROWS */, reinterpret_cast<SQLPOINTER>(k.MaxRows), 0), SQL_SUCCESS);
    std::u16string c = U(pattern), t = U("%");
    ASSERT_EQ(SQLTablesW(h, c.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << DiagRecords(SQL_HANDLE_STMT, h);
    SQLULEN fetched = 0;
    char16_t names[kRowset][64] = {}, remarks[kRowset][160] = {};
    SQLLEN nameInd[kRowset] = {}, remarkInd[kRowset] = {};
    ASSERT_EQ(SQLSetStmtAttrW(h, 27 /* ROW_ARRAY_SIZE */, reinterpret_cast<SQLPOINTER>(kRowset), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(h, 26 /* ROWS_FETCHED_PTR */, &fetched, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h, 3, kCWChar, names, sizeof names[0], nameInd), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(h, 5, kCWChar, remarks, sizeof remarks[0], remarkInd), SQL_SUCCESS);
    std::vector<std::string> got;
    // A fetch past the rows must say so: at most as many rowsets as rows.
    for (int calls = 0; calls <= 8; ++calls) {
      SQLRETURN r = SQLFetchScroll(h, 1 /* NEXT */, 0);
      if (r == SQL_NO_DATA) break;
      ASSERT_TRUE(r == SQL_SUCCESS || r == 1 /* with info */) << DiagRecords(SQL_HANDLE_STMT, h);
      ASSERT_LE(fetched, static_cast<SQLULEN>(kRowset));
      for (SQLULEN i = 0; i < fetched; ++i) {
        got.push_back(T(names[i]));
        if (got.back() == "t_long") {
          EXPECT_EQ(T(remarks[i]), one[0][4].value()) << "bound";
        }
      }
    }
    std::vector<std::string> want;
    for (const TRow& r : Tables(pattern, std::nullopt, "%", std::nullopt)) want.push_back(r[2].value_or("NULL"));
    want.resize(std::min(want.size(), k.Rows));
    EXPECT_EQ(got, want);
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
}

// A session whose character set is not UTF-8: the names and remarks of a
// catalog pattern's result read as those of one database's tables.
TEST_F(CatalogTablesTest, PatternResultInALatin1Session) {
  const std::string name = "t_\xC3\xBCn\xC3\xAF", remark = "\xC3\xBCn\xC3\xAF code";
  Exec("CREATE TABLE " + Quoted(FDb1) + "." + Quoted(name) + " (id INT) COMMENT '" + remark + "'");
  Exec("CREATE TABLE " + Quoted(FDb2) + "." + Quoted(name) + " (id INT) COMMENT '" + remark + "'");
  SQLHANDLE dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc), SQL_SUCCESS);
  std::u16string in = U(ConnectionString(FDb.Database, FDb.User, FDb.Password, ";Charset=latin1"));
  ASSERT_EQ(SQLDriverConnectW(dbc, nullptr, in.data(), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_DBC, dbc);
  const std::string pattern = "odbc%cat%" + std::to_string(getpid()) + "%";
  for (const std::string& catalog : {pattern, FDb2}) {
    // Read as wide text and as 8-bit text (UTF-8 here).
    for (int16_t cType : {kCWChar, int16_t(1) /* SQL_C_CHAR */}) {
      SCOPED_TRACE(catalog + " " + std::to_string(cType));
      SQLHANDLE h = NewStmt(dbc);
      std::u16string c = U(catalog), t = U("t\\_%");
      ASSERT_EQ(SQLTablesW(h, c.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS, nullptr, 0), SQL_SUCCESS)
          << DiagRecords(SQL_HANDLE_STMT, h);
      std::vector<std::string> got;
      for (int calls = 0; calls < 20 && SQLFetch(h) == SQL_SUCCESS; ++calls) {
        std::string line;
        for (uint16_t col : {3, 5}) {
          char16_t w[128] = {};
          char a[256] = {};
          SQLLEN ind = 0;
          EXPECT_EQ(cType == kCWChar ? SQLGetData(h, col, cType, w, sizeof w, &ind)
                                     : SQLGetData(h, col, cType, a, sizeof a, &ind),
                    SQL_SUCCESS)
              << DiagRecords(SQL_HANDLE_STMT, h);
          line += (ind == kNullData ? std::string("NULL") : cType == kCWChar ? T(w) : std::string(a)) + "|";
        }
        if (line.rfind("t_\xC3", 0) == 0) got.push_back(line);
      }
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      EXPECT_EQ(got, std::vector<std::string>(catalog == pattern ? 2 : 1, name + "|" + remark + "|"));
    }
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// Quotes, backquotes and backslashes in the arguments reach the server as
// data, never as SQL.
// Tables over many record blocks, their remarks empty, short and longer
// than the column (cut at 128 characters), read whole, under MAX_ROWS, and
// beside SQLColumns on a second statement of the connection, the two
// fetched row by row in turn.
TEST_F(CatalogTablesTest, ManyTablesKeepTheirRemarks) {
  constexpr int kTables = 80;
  auto remark = [](int i) {
    if (i % 3 == 0) return std::string();
    if (i % 3 == 1) return "remark " + std::to_string(i);
    return "long remark " + std::to_string(i) + ":" + std::string(200, static_cast<char>('a' + i % 26));
  };
  std::vector<std::string> want;
  for (int i = 0; i < kTables; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m_%03d", i);
    Exec("CREATE TABLE " + Quoted(FDb1) + "." + name + " (id INT, note VARCHAR(10)) COMMENT '" + remark(i) + "'");
    want.push_back(FDb1 + "|" + name + "|TABLE|" + remark(i).substr(0, 128));
  }
  want.push_back(FDb1 + "|t_a|TABLE|first table");
  want.push_back(FDb1 + "|t_b|TABLE|second table");
  want.push_back(FDb1 + "|v_a|VIEW|VIEW");
  auto line = [](const TRow& r) {
    return r[0].value_or("NULL") + "|" + r[2].value_or("NULL") + "|" + r[3].value_or("NULL") + "|" +
           r[4].value_or("NULL");
  };
  // The catalog is a pattern (its underscores): INFORMATION_SCHEMA.TABLES.
  std::vector<std::string> got;
  for (const TRow& r : Tables(FDb1, std::nullopt, "%", std::nullopt)) got.push_back(line(r));
  EXPECT_EQ(got, want);

  // At most MAX_ROWS rows.
  {
    SQLHANDLE h = NewStmt();
    ASSERT_EQ(SQLSetStmtAttrW(h, 1, reinterpret_cast<SQLPOINTER>(intptr_t(5)), 0), SQL_SUCCESS);
    std::u16string c = U(FDb1), t = U("%");
    ASSERT_EQ(SQLTablesW(h, c.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << DiagRecords(SQL_HANDLE_STMT, h);
    got.clear();
    for (const TRow& r : Rows(h)) got.push_back(line(r));
    EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.begin() + 5));
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }

  // Two catalog results of one connection, fetched in turn.
  SQLHANDLE tables = NewStmt(), columns = NewStmt();
  std::u16string c = U(FDb1), t = U("%");
  ASSERT_EQ(SQLTablesW(tables, c.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, tables);
  ASSERT_EQ(SQLColumnsW(columns, c.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS, t.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, columns);
  auto next = [](SQLHANDLE h, std::vector<int> cols, std::string& out) {
    SQLRETURN r = SQLFetch(h);
    if (r == SQL_NO_DATA) return false;
    EXPECT_EQ(r, SQL_SUCCESS) << DiagRecords(SQL_HANDLE_STMT, h);
    if (r != SQL_SUCCESS) return false;
    out.clear();
    for (int col : cols) {
      char16_t buf[512] = {};
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(h, static_cast<uint16_t>(col), kCWChar, buf, sizeof buf, &ind), SQL_SUCCESS);
      out += (ind == kNullData ? std::string("NULL") : T(buf)) + "|";
    }
    out.pop_back();
    return true;
  };
  std::vector<std::string> tableRows, columnRows;
  bool moreTables = true, moreColumns = true;
  while (moreTables || moreColumns) {
    std::string row;
    if (moreTables && (moreTables = next(tables, {1, 3, 4, 5}, row))) tableRows.push_back(row);
    if (moreColumns && (moreColumns = next(columns, {3, 4, 6, 12, 17}, row))) columnRows.push_back(row);
  }
  EXPECT_EQ(tableRows, want);
  std::vector<std::string> wantColumns;
  for (int i = 0; i < kTables; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m_%03d", i);
    wantColumns.push_back(std::string(name) + "|id|int||1");
    wantColumns.push_back(std::string(name) + "|note|varchar||2");
  }
  for (const char* name : {"t_a", "t_b", "v_a"}) wantColumns.push_back(std::string(name) + "|id|int||1");
  EXPECT_EQ(columnRows, wantColumns);
  SQLFreeHandle(SQL_HANDLE_STMT, tables);
  SQLFreeHandle(SQL_HANDLE_STMT, columns);
}

TEST_F(CatalogTablesTest, NamesNeedingEscapes) {
  // An exact catalog name with a quote and a backquote (SHOW TABLE STATUS
  // FROM a backquoted name).
  std::vector<std::string> names = Names(Tables(FDb2, std::nullopt, "%", std::nullopt));
  EXPECT_EQ(names, (std::vector<std::string>{FDb2 + "|b\\s|TABLE", FDb2 + "|back`tick|TABLE", FDb2 + "|it's|TABLE"}));
  EXPECT_EQ(Names(Tables(FDb2, std::nullopt, "it's", std::nullopt)), (std::vector<std::string>{FDb2 + "|it's|TABLE"}));
  // A backslash of a name is escaped by a backslash in a pattern.
  EXPECT_EQ(Names(Tables(FDb2, std::nullopt, "b\\\\s", std::nullopt)), (std::vector<std::string>{FDb2 + "|b\\s|TABLE"}));
  // The same through the catalog pattern.
  const std::string pattern = "odbccat" + std::to_string(getpid()) + "q'%";
  EXPECT_EQ(Names(Tables(pattern, std::nullopt, "back`tick", std::nullopt)),
            (std::vector<std::string>{FDb2 + "|back`tick|TABLE"}));
  // Attempts to leave the literal find nothing and break nothing.
  for (const std::string& evil : {std::string("x' OR '1'='1"), std::string("x\\' OR 1=1 -- "),
                                  std::string("x%' OR '1'='1"), std::string("x` OR 1=1 -- ")}) {
    SCOPED_TRACE(evil);
    EXPECT_TRUE(Tables(evil, std::nullopt, "%", std::nullopt).empty());
    EXPECT_TRUE(Tables(FDb1, std::nullopt, evil, std::nullopt).empty());
  }
  // The databases are still there.
  EXPECT_EQ(Names(Tables(FDb1, std::nullopt, "t_a", std::nullopt)).size(), 1u);
}

// A session without backslash escapes: quotes are doubled, and a backslash
// is an ordinary character of a literal.
TEST_F(CatalogTablesTest, NamesNeedingEscapesWithoutBackslashEscapes) {
  Exec("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  ASSERT_EQ(Conn().QueryValue("SELECT 'a\\b'").AsAnsiString(), "a\\b");
  EXPECT_EQ(Names(Tables(FDb2, std::nullopt, "it's", std::nullopt)), (std::vector<std::string>{FDb2 + "|it's|TABLE"}));
  const std::string pattern = "odbccat" + std::to_string(getpid()) + "q'%";
  EXPECT_EQ(Names(Tables(pattern, std::nullopt, "back`tick", std::nullopt)),
            (std::vector<std::string>{FDb2 + "|back`tick|TABLE"}));
  for (const std::string& evil : {std::string("x' OR '1'='1"), std::string("x\\' OR 1=1 -- "),
                                  std::string("x\\"), std::string("x%' OR '1'='1")}) {
    SCOPED_TRACE(evil);
    EXPECT_TRUE(Tables(evil, std::nullopt, "%", std::nullopt).empty());
    EXPECT_TRUE(Tables(FDb1, std::nullopt, evil, std::nullopt).empty());
    EXPECT_TRUE(Tables(FDb1 + "%", std::nullopt, evil, std::nullopt).empty());
  }
  SQLHANDLE h = NewStmt();
  std::u16string cat = U(FDb2), table = U("it's");
  ASSERT_EQ(SQLTablePrivilegesW(h, cat.data(), SQL_NTS, nullptr, 0, table.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, h);
  std::vector<TRow> rows = Rows(h);
  EXPECT_FALSE(rows.empty());
  for (const TRow& r : rows) EXPECT_EQ(r[2], "it's");
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

TEST_F(CatalogTablesTest, TablePrivileges) {
  Exec("DROP USER IF EXISTS " + FUser);
  Exec("CREATE USER " + FUser + " IDENTIFIED BY 'pw'");
  // The harness's user may not GRANT: the grant goes into the privilege
  // table itself, as GRANT would write it.
  Exec("INSERT INTO mysql.tables_priv (Host, Db, User, Table_name, Grantor, Table_priv) VALUES ('%', '" +
       FDb1 + "', '" + FUserName + "', 't_a', 'ombrix@%', 'Select,Insert')");
  Exec("FLUSH PRIVILEGES");

  SQLHANDLE h = NewStmt();
  std::u16string cat = U(FDb1), table = U("t_a");
  ASSERT_EQ(SQLTablePrivilegesW(h, cat.data(), SQL_NTS, nullptr, 0, table.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, h);
  int16_t cols = 0;
  ASSERT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 7);
  // GRANTEE and PRIVILEGE describe as variable-length character columns.
  int16_t type = 0;
  ASSERT_EQ(SQLDescribeColW(h, 5, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_TRUE(type == kVarChar || type == kWVarChar || type == kLongVarChar || type == kWLongVarChar)
      << type;
  std::vector<TRow> rows = Rows(h);
  std::vector<std::string> got;
  // Grantees as SQLColumnPrivileges names them: 'user'@'host' (the
  // harness's user is 'user'@'%').
  const std::string me = "'" + FDb.User + "'@'%'";
  for (const TRow& r : rows) {
    EXPECT_EQ(r[0], FDb1);
    EXPECT_FALSE(r[1].has_value());
    EXPECT_EQ(r[2], "t_a");
    got.push_back(r[4].value_or("NULL") + ":" + r[5].value_or("NULL") + ":" + r[6].value_or("NULL"));
  }
  // The explicit grant of the other user, a row for each of its privileges,
  // and the five implicit privileges of the connected user.
  for (const char* p : {"SELECT", "INSERT"})
    EXPECT_NE(std::find(got.begin(), got.end(), FUser + ":" + p + ":NO"), got.end())
        << p << ::testing::PrintToString(got);
  EXPECT_EQ(std::find(got.begin(), got.end(), FUser + ":Select,Insert:NO"), got.end())
      << ::testing::PrintToString(got);
  for (const char* p : {"SELECT", "INSERT", "UPDATE", "DELETE", "REFERENCES"})
    EXPECT_NE(std::find(got.begin(), got.end(), me + ":" + p + ":NO"), got.end()) << p;

  // A user who may not read mysql.tables_priv sees the server's
  // INFORMATION_SCHEMA view of its grants.
  SQLHANDLE other = Connect(FUserName, "pw", FDb1);
  ASSERT_NE(other, nullptr);
  SQLHANDLE h2 = NewStmt(other);
  ASSERT_EQ(SQLTablePrivilegesW(h2, cat.data(), SQL_NTS, nullptr, 0, table.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, h2);
  rows = Rows(h2);
  got.clear();
  for (const TRow& r : rows) got.push_back(r[4].value_or("NULL") + ":" + r[5].value_or("NULL"));
  EXPECT_NE(std::find(got.begin(), got.end(), FUser + ":SELECT"), got.end()) << ::testing::PrintToString(got);
  EXPECT_NE(std::find(got.begin(), got.end(), FUser + ":INSERT"), got.end()) << ::testing::PrintToString(got);
  SQLFreeHandle(SQL_HANDLE_STMT, h2);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);

  // Names that need escaping.
  std::u16string cat2 = U(FDb2), evil = U("it's");
  ASSERT_EQ(SQLTablePrivilegesW(h, cat2.data(), SQL_NTS, nullptr, 0, evil.data(), SQL_NTS), SQL_SUCCESS)
      << DiagRecords(SQL_HANDLE_STMT, h);
  rows = Rows(h);
  ASSERT_FALSE(rows.empty());
  for (const TRow& r : rows) EXPECT_EQ(r[2], "it's");
  // Markers and escape braces inside the values stay data: the privilege
  // query runs as the statement's own SQL.
  for (const std::string& odd : {std::string("x?y"), std::string("{fn user()}"), std::string("x' OR '1'='1"),
                                 std::string("x\\' -- ")}) {
    SCOPED_TRACE(odd);
    std::u16string t = U(odd);
    ASSERT_EQ(SQLTablePrivilegesW(h, cat.data(), SQL_NTS, nullptr, 0, t.data(), SQL_NTS), SQL_SUCCESS)
        << DiagRecords(SQL_HANDLE_STMT, h);
    EXPECT_TRUE(Rows(h).empty());
  }
  SQLFreeHandle(SQL_HANDLE_STMT, h);
}

// The type columns of a column list that a query put into the statement's
// result, rewritten from the MySQL column types (the DT column), as the
// column, special-column and procedure-column catalogs use it. One line per
// column: COLUMN_NAME: DATA_TYPE TYPE_NAME COLUMN_SIZE BUFFER_LENGTH
// DECIMAL_DIGITS NUM_PREC_RADIX SQL_DATA_TYPE SQL_DATETIME_SUB
// CHAR_OCTET_LENGTH.
std::vector<std::string> CatalogTablesTest::DescribedColumns(const std::string& db, const std::string& table) {
  auto& meta = dynamic_cast<TODBCMySQLMetaData&>(Conn().MetaData());
  SQLHANDLE h = NewStmt();
  auto& stmt = static_cast<TODBCStatement&>(*IsValidHandle(h, THandleType::htStatement, false));
  stmt.ResetForCatalog();
  stmt.SetSQL(
      "SELECT TABLE_SCHEMA TABLE_CAT, NULL TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, CAST(0 AS SIGNED) DATA_TYPE,"
      " DATA_TYPE TYPE_NAME, (IFNULL(CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION) & 2147483647) COLUMN_SIZE,"
      " CAST(0 AS SIGNED) BUFFER_LENGTH, CAST(IFNULL(NUMERIC_SCALE, DATETIME_PRECISION) AS SIGNED)"
      " DECIMAL_DIGITS, CAST(NULL AS SIGNED) NUM_PREC_RADIX, CAST(1 AS SIGNED) NULLABLE, NULL REMARKS,"
      " NULL COLUMN_DEF, CAST(0 AS SIGNED) SQL_DATA_TYPE, CAST(NULL AS SIGNED) SQL_DATETIME_SUB,"
      " CAST(NULL AS SIGNED) CHAR_OCTET_LENGTH, CAST(ORDINAL_POSITION AS SIGNED) ORDINAL_POSITION,"
      " IS_NULLABLE, COLUMN_TYPE DT FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" + db +
      "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION");
  stmt.ExecuteStatement();
  meta.DescribeColumnRow(stmt);
  // DT is hidden from the application.
  int16_t cols = 0;
  EXPECT_EQ(SQLNumResultCols(h, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 18);
  auto text = [](const std::optional<std::string>& v) { return v.value_or("NULL"); };
  std::vector<std::string> got;
  for (const TRow& r : Rows(h)) {
    std::string line = text(r[3]) + ":";
    for (int c : {4, 5, 6, 7, 8, 9, 13, 14, 15}) line += " " + text(r[static_cast<size_t>(c)]);
    got.push_back(line);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  return got;
}

TEST_F(CatalogTablesTest, DescribeColumnRowFromColumnTypes) {
  Exec("CREATE TABLE " + Quoted(FDb1) + ".cols (c_intu INT UNSIGNED, c_int INT, c_med MEDIUMINT UNSIGNED,"
       " c_big BIGINT, c_bigu BIGINT UNSIGNED, c_tinyu TINYINT UNSIGNED, c_float FLOAT, c_double DOUBLE,"
       " c_dec DECIMAL(10,2), c_dt6 DATETIME(6), c_date DATE, c_vc VARCHAR(100), c_char CHAR(7),"
       " c_enum ENUM('a','bb','ccc'), c_ltext LONGTEXT, c_lblob LONGBLOB, c_text TEXT, c_vbin VARBINARY(20))"
       " DEFAULT CHARSET=utf8mb4");
  std::vector<std::string> got = DescribedColumns(FDb1, "cols");
  ASSERT_EQ(got.size(), 18u);
  // A long text holds as many characters as an ODBC length can say, as
  // the column descriptions give it.
  const std::string ltext = "2147483647";
  // Character columns are narrow or wide by the connection's options; their
  // byte counts are those of the column descriptions: narrow characters in
  // the application's code set (four bytes each in the test's UTF-8 or C
  // locale), wide ones four bytes each, whatever the connection's set.
  const std::string w = got[11].substr(6, 2) == "-9" ? "-9" : "12";
  const std::string c = w == "-9" ? "-8" : "1", lw = w == "-9" ? "-10" : "-1";
  auto octets = [](int64_t size) { return std::to_string(std::min<int64_t>(4 * size, 2147483647)); };
  // BUFFER_LENGTH for every column; CHAR_OCTET_LENGTH only for character
  // and binary columns.
  const std::vector<std::string> want = {
      "c_intu: 4 int unsigned 10 4 0 10 4 NULL NULL",
      "c_int: 4 int 10 4 0 10 4 NULL NULL",
      "c_med: 4 mediumint unsigned 8 4 0 10 4 NULL NULL",
      "c_big: -5 bigint 19 8 0 10 -5 NULL NULL",
      "c_bigu: -5 bigint unsigned 20 8 0 10 -5 NULL NULL",
      "c_tinyu: -6 tinyint unsigned 3 1 0 10 -6 NULL NULL",
      "c_float: 7 float 7 4 NULL 10 7 NULL NULL",
      "c_double: 8 double 15 8 NULL 10 8 NULL NULL",
      "c_dec: 3 decimal 10 12 2 10 3 NULL NULL",
      "c_dt6: 93 datetime 26 16 6 NULL 9 3 NULL",
      "c_date: 91 date 10 6 NULL NULL 9 1 NULL",
      "c_vc: " + w + " varchar 100 " + octets(100) + " NULL NULL " + w + " NULL " + octets(100),
      "c_char: " + c + " char 7 " + octets(7) + " NULL NULL " + c + " NULL " + octets(7),
      // The length of an enum is the longest value's.
      "c_enum: " + w + " enum 3 " + octets(3) + " NULL NULL " + w + " NULL " + octets(3),
      "c_ltext: " + lw + " longtext " + ltext + " " + octets(2147483647) + " NULL NULL " + lw + " NULL " +
          octets(2147483647),
      "c_lblob: -4 longblob 2147483647 2147483647 NULL NULL -4 NULL 2147483647",
      "c_text: " + lw + " text 65535 " + octets(65535) + " NULL NULL " + lw + " NULL " + octets(65535),
      "c_vbin: -3 varbinary 20 20 NULL NULL -3 NULL 20",
  };
  EXPECT_EQ(got, want);
}

// An application recognised as signature 2 sees unsigned integers one type
// wider, long varchars as long texts, wide decimals as wide texts, and with
// "Mapping TimeStamp as VarChar" timestamps as varchars.
TEST_F(CatalogTablesTest, DescribeColumnRowForSignature2) {
  Exec("CREATE TABLE " + Quoted(FDb1) + ".cols2 (c_tinyu TINYINT UNSIGNED, c_smallu SMALLINT UNSIGNED,"
       " c_medu MEDIUMINT UNSIGNED, c_intu INT UNSIGNED, c_bigu BIGINT UNSIGNED, c_vc VARCHAR(3000),"
       " c_dec DECIMAL(65,2), c_ts TIMESTAMP(3) NULL, c_ts0 TIMESTAMP NULL) DEFAULT CHARSET=latin1");
  Env().AppSignature2 = true;
  Conn().SetConnectProperty(prMappingTimeStampAsVarChar, Variant(true));
  std::vector<std::string> got = DescribedColumns(FDb1, "cols2");
  Env().AppSignature2 = false;
  ASSERT_EQ(got.size(), 9u);
  const std::string all = ::testing::PrintToString(got);
  auto type = [](const std::string& line) { return line.substr(line.find(':') + 2, line.find(' ', line.find(':') + 2) - line.find(':') - 2); };
  EXPECT_EQ(type(got[0]), "5") << all;
  EXPECT_EQ(type(got[1]), "4") << all;
  EXPECT_EQ(type(got[2]), "4") << all;  // a mediumint unsigned stays an integer
  EXPECT_EQ(type(got[3]), "-5") << all;
  EXPECT_EQ(type(got[4]), "-5") << all;
  EXPECT_TRUE(type(got[5]) == "-1" || type(got[5]) == "-10") << all;
  EXPECT_EQ(type(got[6]), "-9") << all;
  EXPECT_EQ(got[7].substr(0, 22), "c_ts: 12 timestamp 23 ") << all;
  EXPECT_EQ(got[8].substr(0, 23), "c_ts0: 12 timestamp 19 ") << all;
}

}  // namespace
}  // namespace ombrix
