// Catalog answers that tools rely on, compared with what the server's
// information_schema says of the same objects, in process through the
// exported functions: SQL_ATTR_METADATA_ID in SQLTablesW, the order and
// limits of SQLGetTypeInfoW, routine comments in SQLProceduresW, the list of
// all schemas, and the order of SQLStatisticsW and of SQLTablesW.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "integration/odbc/live/LiveSupport.h"
#include "odbc/api/ODBC_Exports.h"

namespace ombrix {
namespace catalog_answers {

using test::DiagRecords;
using test::T;
using test::U;

constexpr int16_t kCWChar = -8;
constexpr SQLLEN kNullData = -1;
constexpr int32_t kMetadataId = 10014;  // SQL_ATTR_METADATA_ID
constexpr int16_t kAllTypes = 0, kNumeric = 2, kDecimal = 3, kInteger = 4, kTypeTimestamp = 93;
constexpr uint16_t kIndexAll = 1;

class CatalogAnswersTest : public test::LiveOdbcTest {
protected:
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    // A database of this process (tests may run side by side); its name
    // holds an underscore, so as a pattern it matches other names too.
    FDbName = "odbc_z8_" + std::to_string(getpid());
    const std::string db = "`" + FDbName + "`.";
    Exec("DROP DATABASE IF EXISTS `" + FDbName + "`");
    Exec("CREATE DATABASE `" + FDbName + "` CHARACTER SET utf8mb4");
    for (const char* table : {"`my_tab`", "`my%tab`", "`myXtab`", "`back\\slash`", "`b_table`"})
      Exec("CREATE TABLE " + db + table + " (id INT)");
    Exec("CREATE VIEW " + db + "a_view AS SELECT 1 AS x");
    // Unique and plain indexes, each defined before the one whose name
    // sorts first.
    Exec("CREATE TABLE " + db +
         "stats (id INT PRIMARY KEY, u2 INT, u1 INT, k2 INT, k1 INT, UNIQUE KEY u_z (u2), UNIQUE KEY u_a (u1), "
         "KEY k_z (k2), KEY k_a (k1, u1))");
    Exec("CREATE TABLE " + db + "types_t (i INT, d DECIMAL(65,38), n NUMERIC(65,38), ts TIMESTAMP NULL)");
    Exec("CREATE PROCEDURE " + db + "p_commented(IN a INT) COMMENT 'procedure remark' BEGIN END");
    Exec("CREATE FUNCTION " + db +
         "f_commented(a INT) RETURNS INT DETERMINISTIC NO SQL COMMENT 'function remark' RETURN a");
    Exec("CREATE PROCEDURE " + db + "p_plain() BEGIN END");
    // The session works in that database: a NULL catalog means it.
    SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    FStmt = nullptr;
    SQLDisconnect(FDbc);
    Connect(FDbName);
  }
  void TearDown() override {
    if (FDbc && !FDbName.empty()) {
      try {
        Exec("DROP DATABASE IF EXISTS `" + FDbName + "`");
      } catch (...) {
      }
    }
    LiveOdbcTest::TearDown();
  }

  // Runs a catalog call on a new statement (METADATA_ID on when asked) and
  // answers its rows: the given 1-based columns joined by "|", rows by ";",
  // NULL as "NULL"; a failing call answers "error " and its diagnostics.
  std::string Call(const std::function<SQLRETURN(SQLHANDLE)>& call, const std::vector<uint16_t>& columns,
                   bool metadataId = false) {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &h), SQL_SUCCESS);
    if (metadataId) {
      EXPECT_EQ(SQLSetStmtAttrW(h, kMetadataId, test::Int(1), 0), SQL_SUCCESS);
    }
    const SQLRETURN rc = call(h);
    std::string out;
    if (rc != SQL_SUCCESS) {
      out = "error " + DiagRecords(SQL_HANDLE_STMT, h);
    } else {
      bool first = true;
      while (SQLFetch(h) == SQL_SUCCESS) {
        if (!first) out += ";";
        first = false;
        for (size_t i = 0; i < columns.size(); ++i) {
          char16_t buf[512] = {};
          SQLLEN ind = 0;
          EXPECT_EQ(SQLGetData(h, columns[i], kCWChar, buf, sizeof buf, &ind), SQL_SUCCESS)
              << DiagRecords(SQL_HANDLE_STMT, h);
          if (i) out += "|";
          out += ind == kNullData ? std::string("NULL") : T(buf);
        }
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    return out;
  }

  // The first row of a column of SQLGetTypeInfoW for one type.
  std::string TypeInfo(int16_t type, const std::vector<uint16_t>& columns) {
    const std::string rows = Call([&](SQLHANDLE h) { return SQLGetTypeInfoW(h, type); }, columns);
    return rows.substr(0, rows.find(';'));
  }

  std::string Tables(const char* catalog, const char* schema, const char* table, bool metadataId,
                     const std::vector<uint16_t>& columns) {
    std::u16string c = U(catalog ? catalog : ""), s = U(schema ? schema : ""), t = U(table ? table : "");
    return Call(
        [&](SQLHANDLE h) {
          return SQLTablesW(h, catalog ? c.data() : nullptr, SQL_NTS, schema ? s.data() : nullptr, SQL_NTS,
                            table ? t.data() : nullptr, SQL_NTS, nullptr, 0);
        },
        columns, metadataId);
  }

  // A condition on this test's database as a literal.
  std::string InDb(const char* column) { return std::string(column) + " = '" + FDbName + "'"; }

  std::string FDbName;
};

// Each case: what the driver answers through the ODBC API, and what the
// server's information_schema says it must answer.
TEST_F(CatalogAnswersTest, AnswersAgreeWithInformationSchema) {
  if (!Ready()) return;
  struct TCase {
    const char* Name;
    std::function<std::string()> Driver;
    std::function<std::string()> Expected;
  };
  auto server = [this](const std::string& sql) { return [this, sql] { return Value(sql); }; };
  const std::string columnOf = "FROM information_schema.COLUMNS WHERE " + InDb("TABLE_SCHEMA") +
                               " AND TABLE_NAME = 'types_t' AND COLUMN_NAME = ";
  const TCase cases[] = {
      {"METADATA_ID on: the table name is an identifier, not a pattern",
       [&] { return Tables(FDbName.c_str(), nullptr, "my_tab", true, {1, 3}); },
       server("SELECT GROUP_CONCAT(CONCAT(TABLE_SCHEMA, '|', TABLE_NAME)) FROM information_schema.TABLES WHERE " +
              InDb("TABLE_SCHEMA") + " AND TABLE_NAME = 'my_tab'")},
      {"METADATA_ID on: a backslash is a character of the name",
       [&] { return Tables(FDbName.c_str(), nullptr, "back\\slash", true, {3}); },
       server("SELECT GROUP_CONCAT(TABLE_NAME) FROM information_schema.TABLES WHERE " + InDb("TABLE_SCHEMA") +
              " AND TABLE_NAME = CONCAT('back', CHAR(92), 'slash')")},
      {"SQLGetTypeInfo(SQL_INTEGER): the first row is the INT type", [&] { return TypeInfo(kInteger, {1}); },
       server("SELECT DATA_TYPE " + columnOf + "'i'")},
      {"SQLGetTypeInfo: rows ordered by DATA_TYPE",
       [&] { return Call([](SQLHANDLE h) { return SQLGetTypeInfoW(h, kAllTypes); }, {2}); },
       [&] {
         // The same DATA_TYPE values in ascending order.
         std::string all = Call([](SQLHANDLE h) { return SQLGetTypeInfoW(h, kAllTypes); }, {2});
         std::vector<int> types;
         for (size_t at = 0; at < all.size();) {
           const size_t end = std::min(all.find(';', at), all.size());
           types.push_back(std::stoi(all.substr(at, end - at)));
           at = end + 1;
         }
         std::stable_sort(types.begin(), types.end());
         std::string out;
         for (int t : types) out += (out.empty() ? "" : ";") + std::to_string(t);
         return out;
       }},
      {"SQLGetTypeInfo(SQL_DECIMAL): the precision and scale the server allows",
       [&] { return TypeInfo(kDecimal, {3, 15}); },
       server("SELECT CONCAT(NUMERIC_PRECISION, '|', NUMERIC_SCALE) " + columnOf + "'d'")},
      {"SQLGetTypeInfo(SQL_NUMERIC): the precision and scale the server allows",
       [&] { return TypeInfo(kNumeric, {3, 15}); },
       server("SELECT CONCAT(NUMERIC_PRECISION, '|', NUMERIC_SCALE) " + columnOf + "'n'")},
      {"SQLGetTypeInfo: TIMESTAMP accepts NULL",
       [&] {
         const std::string rows =
             Call([](SQLHANDLE h) { return SQLGetTypeInfoW(h, kTypeTimestamp); }, {1, 7});
         const size_t at = rows.find("timestamp|");
         return at == std::string::npos ? rows : rows.substr(at + 10, 1);
       },
       server("SELECT IF(IS_NULLABLE = 'YES', 1, 0) " + columnOf + "'ts'")},
      {"SQLProcedures: REMARKS is the routine's comment",
       [&] {
         std::u16string c = U(FDbName), p = U("%");
         return Call([&](SQLHANDLE h) { return SQLProceduresW(h, c.data(), SQL_NTS, nullptr, 0, p.data(), SQL_NTS); },
                     {3, 7});
       },
       server("SELECT GROUP_CONCAT(CONCAT(ROUTINE_NAME, '|', IFNULL(NULLIF(ROUTINE_COMMENT, ''), 'NULL')) ORDER BY "
              "ROUTINE_NAME SEPARATOR ';') "
              "FROM information_schema.ROUTINES WHERE " +
              InDb("ROUTINE_SCHEMA"))},
      {"SQLTables(\"\", \"%\", \"\"): the list of all schemas, empty without schemas",
       [&] { return "rows: " + Tables("", "%", "", false, {2}); },
       server("SELECT 'rows: '")},
      {"SQLStatistics: ordered by NON_UNIQUE, INDEX_NAME and ORDINAL_POSITION",
       [&] {
         std::u16string t = U("stats");
         return Call([&](SQLHANDLE h) {
           return SQLStatisticsW(h, nullptr, 0, nullptr, 0, t.data(), SQL_NTS, kIndexAll, 0);
         }, {4, 6, 8, 9});
       },
       server("SELECT GROUP_CONCAT(CONCAT_WS('|', NON_UNIQUE, INDEX_NAME, SEQ_IN_INDEX, COLUMN_NAME) ORDER BY "
              "NON_UNIQUE, INDEX_NAME, SEQ_IN_INDEX SEPARATOR ';') FROM information_schema.STATISTICS WHERE " +
              InDb("TABLE_SCHEMA") + " AND TABLE_NAME = 'stats'")},
      {"SQLTables with a NULL catalog: ordered by TABLE_TYPE, then TABLE_NAME",
       [&] { return Tables(nullptr, nullptr, nullptr, false, {1, 3, 4}); },
       server("SELECT GROUP_CONCAT(CONCAT(TABLE_SCHEMA, '|', TABLE_NAME, '|', IF(TABLE_TYPE = 'BASE TABLE', "
              "'TABLE', TABLE_TYPE)) ORDER BY IF(TABLE_TYPE = 'BASE TABLE', 'TABLE', TABLE_TYPE), "
              "cast(TABLE_NAME as binary) SEPARATOR ';') FROM information_schema.TABLES WHERE " +
              InDb("TABLE_SCHEMA"))},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string expected = c.Expected();
    ASSERT_NE(expected, "NULL") << "information_schema has no answer";
    EXPECT_EQ(c.Driver(), expected);
  }
}

}  // namespace catalog_answers
}  // namespace ombrix
