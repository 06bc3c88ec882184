// The catalog functions against the harness's MariaDB, in process, through
// the exported functions on a MySQL connection: the argument rules of a DBMS
// with catalogs and without schemas, SQLGetTypeInfoW's result as the
// statement's result, the catalog list, and a statement that runs queries
// and catalog results by turns.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

using test::T;
using test::U;
SQLWCHAR* P(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

class LiveCatalogTest : public test::LiveOdbcTest {
protected:
  void SetUp() override { Connect(""); }
  // A new environment and connection with these keys, and its statement.
  void Connect(const std::string& extraKeys) {
    FExtraKeys = extraKeys;
    OpenConnection();
  }
  std::string ExtraKeys() override { return FExtraKeys; }
  int16_t Cols() {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumResultCols(FStmt, &n), SQL_SUCCESS);
    return n;
  }
  std::string ColumnName(SQLUSMALLINT col) {
    char16_t name[64] = {};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLDescribeColW(FStmt, col, reinterpret_cast<SQLWCHAR*>(name), 64, &len, &type, &size, &digits,
                              &nullable),
              SQL_SUCCESS);
    return T(name);
  }
  // The rows of the open result, every column as UTF-8 text ("NULL": NULL).
  std::vector<std::vector<std::string>> Rows() {
    std::vector<std::vector<std::string>> rows;
    const int16_t n = Cols();
    SQLRETURN r;
    while ((r = SQLFetch(FStmt)) == SQL_SUCCESS) {
      std::vector<std::string> row;
      for (int16_t c = 1; c <= n; ++c) {
        char16_t buf[256] = {};
        SQLLEN ind = 0;
        EXPECT_EQ(SQLGetData(FStmt, static_cast<SQLUSMALLINT>(c), -8, buf, sizeof buf, &ind), SQL_SUCCESS);
        row.push_back(ind == -1 ? std::string("NULL") : T(buf));
      }
      rows.push_back(row);
    }
    EXPECT_EQ(r, SQL_NO_DATA);
    return rows;
  }

  std::string FExtraKeys;
};

TEST_F(LiveCatalogTest, ArgumentRulesOfAServerWithoutSchemas) {
  std::u16string t = U("t"), x = U("x"), empty, percent = U("%");
  EXPECT_FALSE(Conn().MetaData().IsCatalogFunctionEnabled(TODBCMetaDataKind::mkSchemas));
  // The list of all schemas is empty; a named schema or a schema pattern
  // elsewhere is refused.
  ASSERT_EQ(SQLTablesW(FStmt, P(empty), SQL_NTS, P(percent), SQL_NTS, P(empty), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
  ASSERT_EQ(SQLCloseCursor(FStmt), SQL_SUCCESS);
  EXPECT_EQ(SQLTablesW(FStmt, nullptr, 0, P(x), SQL_NTS, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(SQLTablesW(FStmt, nullptr, 0, P(percent), SQL_NTS, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(SQLColumnsW(FStmt, nullptr, 0, P(x), SQL_NTS, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
  EXPECT_EQ(SQLSpecialColumnsW(FStmt, 3, nullptr, 0, nullptr, 0, P(t), SQL_NTS, 0, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY097");
  EXPECT_EQ(SQLStatisticsW(FStmt, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HY009");
}

TEST_F(LiveCatalogTest, EmptySchemaRefusedWhenEmptyStringsAreNotNull) {
  TearDown();
  FEnv = FDbc = FStmt = nullptr;
  Connect(";EmptyStringsAsNullInMetadata=False");
  std::u16string t = U("t"), empty;
  EXPECT_EQ(SQLColumnsW(FStmt, nullptr, 0, P(empty), SQL_NTS, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "HYC00");
}

TEST_F(LiveCatalogTest, TypeInfoIsTheStatementsResult) {
  ASSERT_EQ(SQLGetTypeInfoW(FStmt, 0), SQL_SUCCESS);
  ASSERT_EQ(Cols(), 19);
  EXPECT_EQ(ColumnName(1), "TYPE_NAME");
  EXPECT_EQ(ColumnName(3), "COLUMN_SIZE");
  EXPECT_EQ(ColumnName(19), "INTERVAL_PRECISION");
  // A cursor is open on it.
  std::u16string t = U("t");
  EXPECT_EQ(SQLColumnsW(FStmt, nullptr, 0, nullptr, 0, P(t), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // Every row of the type table but UNKNOWN, ordered by DATA_TYPE and in
  // table order within one type.
  TODBCTypeInfos table(Conn().MetaData().TypeInfos().begin() + 1, Conn().MetaData().TypeInfos().end());
  std::stable_sort(table.begin(), table.end(),
                   [](const TODBCTypeInfo& a, const TODBCTypeInfo& b) { return a.DataType < b.DataType; });
  auto rows = Rows();
  ASSERT_EQ(rows.size(), table.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], table[i].TypeName);
    EXPECT_EQ(rows[i][1], std::to_string(table[i].DataType));
  }
  // A catalog result is the only result.
  EXPECT_EQ(SQLMoreResults(FStmt), SQL_NO_DATA);

  // The statement runs a query afterwards, with the query's columns.
  std::u16string sql = U("SELECT 7, 'seven'");
  ASSERT_EQ(SQLExecDirectW(FStmt, P(sql), SQL_NTS), SQL_SUCCESS);
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"7", "seven"}));
  ASSERT_EQ(SQLCloseCursor(FStmt), SQL_SUCCESS);

  // A prepared text is replaced by the catalog result, not prepared later.
  sql = U("SELECT 1, 2, 3");
  ASSERT_EQ(SQLPrepareW(FStmt, P(sql), SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfoW(FStmt, 0), SQL_SUCCESS);
  EXPECT_EQ(Cols(), 19);
  EXPECT_EQ(ColumnName(2), "DATA_TYPE");
}

TEST_F(LiveCatalogTest, CatalogListNamesTheCurrentDatabase) {
  std::u16string empty, percent = U("%");
  ASSERT_EQ(SQLTablesW(FStmt, P(percent), SQL_NTS, P(empty), SQL_NTS, P(empty), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(Cols(), 5);
  EXPECT_EQ(ColumnName(1), "TABLE_CAT");
  bool found = false;
  for (const auto& row : Rows()) {
    EXPECT_EQ(row[1], "NULL");
    EXPECT_EQ(row[2], "NULL");
    found = found || row[0] == FDb.Database;
  }
  EXPECT_TRUE(found);
  ASSERT_EQ(SQLCloseCursor(FStmt), SQL_SUCCESS);
  // At most MAX_ROWS rows.
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, 1, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLTablesW(FStmt, P(percent), SQL_NTS, P(empty), SQL_NTS, P(empty), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(Rows().size(), 1u);
}

}  // namespace
}  // namespace ombrix
