// The length unit of every wide-character entry point, in both application
// widths (2-byte UTF-16 as unixODBC passes it, 4-byte UCS-4 as iODBC passes
// it): BufferLength and the reported length count bytes for attribute-like
// values (SQLGetInfoW, SQLGetConnectAttrW, SQLColAttributeW,
// SQLGetDescFieldW, SQLGetDiagFieldW, SQLGetData) and characters for names
// and texts (SQLGetDiagRecW, SQLDescribeColW, SQLDriverConnectW,
// SQLNativeSqlW, SQLGetCursorNameW, SQLGetDescRecW, catalog name
// arguments). Each output is read into a buffer with room for two
// characters and the terminator, followed by guard bytes that must stay
// untouched. Statement attributes carry no strings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "odbc/api/ODBC_Exports.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLUSMALLINT kDbmsName = 17;              // SQL_DBMS_NAME
constexpr SQLINTEGER kCurrentCatalog = 109;         // SQL_ATTR_CURRENT_CATALOG
constexpr SQLINTEGER kImpRowDesc = 10012;           // SQL_ATTR_IMP_ROW_DESC
constexpr SQLSMALLINT kDescName = 1011;             // SQL_DESC_NAME
constexpr SQLSMALLINT kDiagMessageText = 6;         // SQL_DIAG_MESSAGE_TEXT
constexpr SQLSMALLINT kCWChar = -8;                 // SQL_C_WCHAR
constexpr uint8_t kGuard = 0xA5;

bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// ASCII text as a zero-terminated application string of the given width,
// followed by some more characters that are not part of it.
std::vector<uint8_t> AppText(const std::string& s, unsigned unit, const std::string& after = "") {
  std::vector<uint8_t> out((s.size() + 1 + after.size() + 1) * unit, 0);
  auto put = [&](size_t i, char c) { out[i * unit] = static_cast<uint8_t>(c); };
  for (size_t i = 0; i < s.size(); ++i) put(i, s[i]);
  if (!after.empty()) {
    // The terminator is overwritten: only the explicit length ends the text.
    for (size_t i = 0; i < after.size(); ++i) put(s.size() + i, after[i]);
  }
  return out;
}

// An application string back as ASCII, up to its terminator or max units.
std::string FromApp(const uint8_t* p, unsigned unit, size_t max) {
  std::string s;
  for (size_t i = 0; i < max; ++i) {
    uint32_t c = 0;
    std::memcpy(&c, p + i * unit, unit);
    if (c == 0) break;
    s.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  return s;
}

SQLWCHAR* W(std::vector<uint8_t>& v) { return reinterpret_cast<SQLWCHAR*>(v.data()); }
SQLWCHAR* W(void* p) { return static_cast<SQLWCHAR*>(p); }

struct TLengthCase {
  const char* Function;
  bool InBytes;
  // Writes into Buffer with BufferLength; the length the function reports.
  std::function<SQLRETURN(void* buffer, int32_t bufferLength, int64_t& reported)> Call;
};

class LiveLengthUnitsTest : public test::LiveOdbcTest {
protected:
  LiveLengthUnitsTest() { FConnectOnSetUp = false; }

  void TearDown() override {
    for (SQLHANDLE* h : {&FDiagStmt, &FDescribeStmt})
      if (*h) SQLFreeHandle(SQL_HANDLE_STMT, *h);
    FDiagStmt = FDescribeStmt = nullptr;
    if (!FTable.empty() && FDbc) Exec("DROP TABLE IF EXISTS " + FTable);
    LiveOdbcTest::TearDown();
  }

  // The environment of the width and a connection made with a connection
  // string in that width.
  void Open(unsigned unit) {
    TearDown();
    OpenEnvironment(unit);
    if (!Ready()) return;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc), SQL_SUCCESS);
    std::vector<uint8_t> in = AppText(ConnectionString(), unit);
    ASSERT_EQ(SQLDriverConnectW(FDbc, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, 0), SQL_SUCCESS)
        << test::DiagRecords(SQL_HANDLE_DBC, FDbc);
    FTable = "odbc_live_lenunits_" + std::to_string(getpid());
    Exec("DROP TABLE IF EXISTS " + FTable);
    Exec("CREATE TABLE " + FTable + " (lenunits_column VARCHAR(40))");
    Exec("INSERT INTO " + FTable + " VALUES ('a value of some length')");
  }

  SQLRETURN ExecText(SQLHANDLE stmt, const std::string& sql) {
    std::vector<uint8_t> text = AppText(sql, FUnit);
    return SQLExecDirectW(stmt, W(text), SQL_NTS);
  }

  std::vector<TLengthCase> Cases() {
    const std::string select = "SELECT lenunits_column FROM " + FTable;
    std::vector<TLengthCase> cases;
    auto add = [&](const char* f, bool bytes, decltype(TLengthCase::Call) call) {
      cases.push_back(TLengthCase{f, bytes, std::move(call)});
    };
    add("SQLGetInfoW", true, [this](void* b, int32_t n, int64_t& r) {
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLGetInfoW(FDbc, kDbmsName, b, static_cast<SQLSMALLINT>(n), &len);
      r = len;
      return rc;
    });
    add("SQLGetConnectAttrW", true, [this](void* b, int32_t n, int64_t& r) {
      SQLINTEGER len = -1;
      SQLRETURN rc = SQLGetConnectAttrW(FDbc, kCurrentCatalog, b, n, &len);
      r = len;
      return rc;
    });
    add("SQLColAttributeW", true, [this](void* b, int32_t n, int64_t& r) {
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLColAttributeW(FDescribeStmt, 1, kDescName, b, static_cast<SQLSMALLINT>(n), &len, nullptr);
      r = len;
      return rc;
    });
    add("SQLGetDescFieldW", true, [this](void* b, int32_t n, int64_t& r) {
      SQLHDESC ird = nullptr;
      SQLGetStmtAttrW(FDescribeStmt, kImpRowDesc, &ird, 0, nullptr);
      SQLINTEGER len = -1;
      SQLRETURN rc = SQLGetDescFieldW(ird, 1, kDescName, b, n, &len);
      r = len;
      return rc;
    });
    add("SQLGetDiagFieldW", true, [this](void* b, int32_t n, int64_t& r) {
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLGetDiagFieldW(SQL_HANDLE_STMT, FDiagStmt, 1, kDiagMessageText, b,
                                      static_cast<SQLSMALLINT>(n), &len);
      r = len;
      return rc;
    });
    add("SQLGetData", true, [this, select](void* b, int32_t n, int64_t& r) {
      SQLHANDLE st = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st);
      SQLLEN len = -1;
      SQLRETURN rc = ExecText(st, select);
      if (Succeeded(rc)) rc = SQLFetch(st);
      if (Succeeded(rc)) rc = SQLGetData(st, 1, kCWChar, b, n, &len);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      r = len;
      return rc;
    });
    add("SQLGetDiagRecW", false, [this](void* b, int32_t n, int64_t& r) {
      std::vector<uint8_t> state(6 * 4, 0);
      SQLINTEGER native = 0;
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLGetDiagRecW(SQL_HANDLE_STMT, FDiagStmt, 1, W(state), &native, W(b),
                                    static_cast<SQLSMALLINT>(n), &len);
      r = len;
      return rc;
    });
    add("SQLDescribeColW", false, [this](void* b, int32_t n, int64_t& r) {
      SQLSMALLINT len = -1, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLRETURN rc = SQLDescribeColW(FDescribeStmt, 1, W(b), static_cast<SQLSMALLINT>(n), &len, &type, &size,
                                     &digits, &nullable);
      r = len;
      return rc;
    });
    add("SQLGetDescRecW", false, [this](void* b, int32_t n, int64_t& r) {
      SQLHDESC ird = nullptr;
      SQLGetStmtAttrW(FDescribeStmt, kImpRowDesc, &ird, 0, nullptr);
      SQLSMALLINT len = -1, type = 0, sub = 0, precision = 0, scale = 0, nullable = 0;
      SQLLEN length = 0;
      SQLRETURN rc = SQLGetDescRecW(ird, 1, W(b), static_cast<SQLSMALLINT>(n), &len, &type, &sub, &length,
                                    &precision, &scale, &nullable);
      r = len;
      return rc;
    });
    add("SQLNativeSqlW", false, [this](void* b, int32_t n, int64_t& r) {
      // The input, too, has an explicit length in characters.
      std::vector<uint8_t> in = AppText("SELECT 1", FUnit, " + not part of it");
      SQLINTEGER len = -1;
      SQLRETURN rc = SQLNativeSqlW(FDbc, W(in), 8, W(b), n, &len);
      r = len;
      return rc;
    });
    add("SQLDriverConnectW", false, [this](void* b, int32_t n, int64_t& r) {
      // The input connection string has an explicit length in characters;
      // what follows it would make the connect fail.
      const std::string cs = ConnectionString();
      std::vector<uint8_t> in = AppText(cs, FUnit, ";PORT=1;UID=nobody_here");
      SQLHANDLE dbc = nullptr;
      SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &dbc);
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(in), static_cast<SQLSMALLINT>(cs.size()), W(b),
                                       static_cast<SQLSMALLINT>(n), &len, 0);
      if (!Succeeded(rc)) ADD_FAILURE() << test::DiagRecords(SQL_HANDLE_DBC, dbc);
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      r = len;
      return rc;
    });
    add("SQLGetCursorNameW", false, [this](void* b, int32_t n, int64_t& r) {
      SQLSMALLINT len = -1;
      SQLRETURN rc = SQLGetCursorNameW(FDescribeStmt, W(b), static_cast<SQLSMALLINT>(n), &len);
      r = len;
      return rc;
    });
    return cases;
  }

  // The SQLSTATE of a statement's first record, read in the application's width.
  std::string StateOf(SQLHANDLE stmt) {
    std::vector<uint8_t> state(6 * 4, 0), text(64 * 4, 0);
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!Succeeded(SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, W(state), &native, W(text), 64, &len))) return "";
    return FromApp(state.data(), FUnit, 5);
  }

  std::string FTable;
  SQLHANDLE FDiagStmt = nullptr, FDescribeStmt = nullptr;
};

TEST_F(LiveLengthUnitsTest, EveryWideEntryPointCountsItsOwnUnitAndStaysInTheBuffer) {
  for (unsigned unit : {2u, 4u}) {
    SCOPED_TRACE("application characters of " + std::to_string(unit) + " bytes");
    Open(unit);
    if (!Ready()) return;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FDiagStmt), SQL_SUCCESS);
    ASSERT_EQ(ExecText(FDiagStmt, "SELECT * FROM no_such_table_here"), SQL_ERROR);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FDescribeStmt), SQL_SUCCESS);
    ASSERT_EQ(ExecText(FDescribeStmt, "SELECT lenunits_column FROM " + FTable), SQL_SUCCESS)
        << test::DiagRecords(SQL_HANDLE_STMT, FDescribeStmt);

    for (const TLengthCase& c : Cases()) {
      SCOPED_TRACE(c.Function);
      const int32_t perChar = c.InBytes ? static_cast<int32_t>(unit) : 1;
      // The whole answer.
      std::vector<uint8_t> big(4096 * unit, 0);
      int64_t full = -1;
      SQLRETURN rc = c.Call(big.data(), 4096 * perChar, full);
      if (rc == SQL_ERROR && std::string(c.Function) == "SQLGetCursorNameW" && StateOf(FDescribeStmt) == "IM001")
        continue;  // cursor names are not provided
      ASSERT_EQ(rc, SQL_SUCCESS);
      const std::string text = FromApp(big.data(), unit, 4096);
      ASSERT_GE(text.size(), 3u);
      EXPECT_EQ(full, static_cast<int64_t>(text.size()) * perChar) << text;

      // Room for two characters and the terminator, then guard bytes.
      std::vector<uint8_t> small(3 * unit + 32, kGuard);
      int64_t cut = -1;
      EXPECT_EQ(c.Call(small.data(), 3 * perChar, cut), SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(FromApp(small.data(), unit, 3), text.substr(0, 2));
      for (size_t i = 3 * unit; i < small.size(); ++i)
        ASSERT_EQ(small[i], kGuard) << "byte " << i << " after a buffer of " << 3 * unit << " bytes";
      EXPECT_EQ(cut, full);
    }

    // A catalog name argument with an explicit length in characters: the
    // characters after it are not part of the name.
    SQLHANDLE st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    std::vector<uint8_t> name = AppText(FTable, unit, "_and_more");
    ASSERT_EQ(SQLColumnsW(st, nullptr, 0, nullptr, 0, W(name), static_cast<SQLSMALLINT>(FTable.size()), nullptr, 0),
              SQL_SUCCESS)
        << test::DiagRecords(SQL_HANDLE_STMT, st);
    int rows = 0;
    while (Succeeded(SQLFetch(st))) ++rows;
    EXPECT_EQ(rows, 1) << "SQLColumnsW found no column of " << FTable;
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

}  // namespace
}  // namespace ombrix
