// Fetching from the harness's MariaDB, in process: every MySQL column type
// into SQL_C_CHAR, SQL_C_WCHAR (2- and 4-byte characters) and its native C
// type, through SQLExecDirect and through SQLPrepare/SQLExecute; text with
// characters outside ASCII and outside the BMP; buffers one byte too small,
// with guard bytes after them; rowsets with NULLs and zero dates.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_DescriptorFields.h"
#include "odbc/api/ODBC_Exports.h"
#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

constexpr SQLSMALLINT C_CHAR = 1, C_WCHAR = -8, C_SLONG = -16, C_ULONG = -18, C_SSHORT = -15,
                      C_STINYINT = -26, C_UTINYINT = -28, C_SBIGINT = -25, C_UBIGINT = -27, C_FLOAT = 7,
                      C_DOUBLE = 8, C_BINARY = -2, C_TYPE_DATE = 91, C_TYPE_TIME = 92,
                      C_TYPE_TIMESTAMP = 93;
constexpr SQLINTEGER kRowArraySize = 27, kRowStatusPtr = 25, kRowsFetchedPtr = 26;
constexpr SQLUSMALLINT kRowSuccess = 0, kRowError = 5, kRowSuccessWithInfo = 6;
constexpr uint8_t kGuard = 0xA5;

using test::U;

size_t CodePoints(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

#pragma pack(push, 1)
struct TDate {
  int16_t year;
  uint16_t month, day;
};
struct TTime {
  uint16_t hour, minute, second;
};
struct TTimestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;
};
#pragma pack(pop)

// A column of the test table with its value, the text the value reads as,
// and its native C type.
struct TTypeCase {
  const char* Column;
  const char* Definition;
  const char* Literal;
  const char* Text;  // UTF-8; nullptr: binary, not compared as text
  SQLSMALLINT Native;
};

const TTypeCase kTypes[] = {
    {"c_tiny", "TINYINT", "-100", "-100", C_STINYINT},
    {"c_tinyu", "TINYINT UNSIGNED", "200", "200", C_UTINYINT},
    {"c_small", "SMALLINT", "-30000", "-30000", C_SSHORT},
    {"c_medium", "MEDIUMINT", "-8000000", "-8000000", C_SLONG},
    {"c_int", "INT", "-2000000000", "-2000000000", C_SLONG},
    {"c_intu", "INT UNSIGNED", "4000000000", "4000000000", C_ULONG},
    {"c_big", "BIGINT", "-9000000000000000000", "-9000000000000000000", C_SBIGINT},
    {"c_bigu", "BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615", C_UBIGINT},
    {"c_float", "FLOAT", "1.5", "1.5", C_FLOAT},
    {"c_double", "DOUBLE", "-2.25", "-2.25", C_DOUBLE},
    {"c_decimal", "DECIMAL(10,2)", "12345.67", "12345.67", C_DOUBLE},
    {"c_year", "YEAR", "2024", "2024", C_SSHORT},
    {"c_date", "DATE", "'2024-02-29'", "2024-02-29", C_TYPE_DATE},
    {"c_time", "TIME", "'12:34:56'", "12:34:56", C_TYPE_TIME},
    {"c_datetime", "DATETIME", "'2024-02-29 12:34:56'", "2024-02-29 12:34:56", C_TYPE_TIMESTAMP},
    {"c_timestamp", "TIMESTAMP NULL", "'2021-03-04 05:06:07'", "2021-03-04 05:06:07", C_TYPE_TIMESTAMP},
    {"c_char", "CHAR(10)", "'abc'", "abc", C_CHAR},
    {"c_varchar", "VARCHAR(40)", "'gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80'", "gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80",
     C_CHAR},
    {"c_tinytext", "TINYTEXT", "'tiny \xE2\x82\xAC'", "tiny \xE2\x82\xAC", C_CHAR},
    {"c_text", "TEXT", "'text \xF0\x9F\x8C\x8D'", "text \xF0\x9F\x8C\x8D", C_CHAR},
    {"c_mediumtext", "MEDIUMTEXT", "'medium'", "medium", C_CHAR},
    {"c_longtext", "LONGTEXT", "'long \xC3\xA9'", "long \xC3\xA9", C_CHAR},
    {"c_enum", "ENUM('red','green')", "'green'", "green", C_CHAR},
    {"c_set", "SET('x','y','z')", "'x,z'", "x,z", C_CHAR},
    {"c_binary", "BINARY(4)", "X'00FF1041'", nullptr, C_BINARY},
    {"c_varbinary", "VARBINARY(10)", "X'DEADBEEF'", nullptr, C_BINARY},
    {"c_blob", "BLOB", "X'0102030405'", nullptr, C_BINARY},
};

// Whether the ODBC buffer converters (numeric structures, 4-byte
// characters) joined the provider's registry, as the driver's start-up does.
bool BufferConvertersRegistered() {
  TConverterManager& m = MyConverterManager();
  return m.DetectOnDemandConverter(dtODBCDecimal, dtAStr) &&
         m.DetectOnDemandConverter(dtAStr, dtODBCUCS4String);
}

class LiveFetchTest : public test::LiveOdbcTest {
protected:
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    Exec("DROP TABLE IF EXISTS " + T);
    std::string create = "CREATE TABLE " + T + " (id INT PRIMARY KEY";
    std::string insert = "INSERT INTO " + T + " VALUES (1";
    for (const TTypeCase& t : kTypes) {
      create += std::string(", ") + t.Column + " " + t.Definition;
      insert += std::string(", ") + t.Literal;
    }
    Exec(create + ") DEFAULT CHARSET=utf8mb4");
    Exec(insert + ")");
    Exec("INSERT INTO " + T + " (id) VALUES (2)");
  }
  // Closes the cursor, unbinds the columns and gives the statement back its
  // one-row rowset without status or count buffers and a forward-only cursor.
  void CloseAndUnbindRowset() {
    SQLFreeStmt(FStmt, 0);
    SQLFreeStmt(FStmt, 2);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0), SQL_SUCCESS);
  }
  void TearDown() override {
    if (FStmt) {
      SQLFreeStmt(FStmt, 0);
      try {
        Exec("DROP TABLE IF EXISTS " + T);
        Exec("DROP TABLE IF EXISTS " + R);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
    LiveOdbcTest::TearDown();
  }

  std::vector<uint8_t> AppString(const std::string& utf8) {
    std::u16string w = U(utf8);
    std::vector<uint8_t> out;
    if (FUnit == 2) {
      out.resize(2 * (w.size() + 1), 0);
      std::memcpy(out.data(), w.data(), 2 * w.size());
      return out;
    }
    for (size_t i = 0; i < w.size(); ++i) {
      uint32_t c = w[i];
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < w.size()) c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
      out.resize(out.size() + 4);
      std::memcpy(out.data() + out.size() - 4, &c, 4);
    }
    out.resize(out.size() + 4, 0);
    return out;
  }
  std::string FromApp(const uint8_t* p, size_t units) {
    std::u16string w;
    for (size_t i = 0; i < units; ++i) {
      uint32_t c = 0;
      std::memcpy(&c, p + FUnit * i, FUnit);
      if (c >= 0x10000) {
        c -= 0x10000;
        w.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
        w.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
      } else {
        w.push_back(static_cast<char16_t>(c));
      }
    }
    return WideToUtf8(w);
  }
  std::string Diag(SQLSMALLINT type, SQLHANDLE h) {
    std::array<uint8_t, 64> state{};
    std::vector<uint8_t> msg(4096, 0);
    int32_t native = 0;
    int16_t len = 0;
    if (SQLGetDiagRecW(type, h, 1, state.data(), &native, msg.data(), 1000, &len) < 0) return {};
    return FromApp(state.data(), 5) + " " + FromApp(msg.data(), static_cast<size_t>(len));
  }
  // The statement's diagnostic records, at most max of them.
  struct TDiagRecord {
    std::string State, Message;
    SQLLEN Row = 0;
    SQLINTEGER Column = 0;
  };
  std::vector<TDiagRecord> DiagRecords(SQLHSTMT st, int max) {
    std::vector<TDiagRecord> out;
    for (SQLSMALLINT i = 1; i <= max; ++i) {
      std::array<uint8_t, 64> state{};
      std::vector<uint8_t> msg(4096, 0);
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      const SQLRETURN got = SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, state.data(), &native, msg.data(), 1000, &len);
      if (got != SQL_SUCCESS && got != SQL_SUCCESS_WITH_INFO) break;
      TDiagRecord r;
      SQLGetDiagFieldW(SQL_HANDLE_STMT, st, i, -1248, &r.Row, 0, nullptr);
      SQLGetDiagFieldW(SQL_HANDLE_STMT, st, i, -1247, &r.Column, 0, nullptr);
      r.State = FromApp(state.data(), 5);
      r.Message = FromApp(msg.data(), static_cast<size_t>(len));
      out.push_back(std::move(r));
    }
    return out;
  }
  std::string AllDiags() {
    std::string out;
    for (const TDiagRecord& r : DiagRecords(FStmt, 9))
      out += r.State + " row " + std::to_string(r.Row) + " col " + std::to_string(r.Column) + " " + r.Message + "\n";
    return out;
  }
  std::string State() {
    std::string d = Diag(SQL_HANDLE_STMT, FStmt);
    return d.substr(0, 5);
  }
  // Opens the cursor: directly, or prepared and executed.
  void Open(const std::string& sql, bool prepared) {
    SQLFreeStmt(FStmt, 0);
    auto text = AppString(sql);
    if (prepared) {
      ASSERT_EQ(SQLPrepareW(FStmt, text.data(), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
      ASSERT_EQ(SQLExecute(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    } else {
      ASSERT_EQ(SQLExecDirectW(FStmt, text.data(), SQL_NTS), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    }
  }

  // SQLGetData into a buffer of `size` bytes followed by guard bytes.
  struct TGot {
    SQLRETURN Rc;
    SQLLEN Len;
    std::vector<uint8_t> Data;
  };
  TGot Get(SQLUSMALLINT column, SQLSMALLINT type, size_t size) {
    TGot g;
    g.Data.assign(size + 16, kGuard);
    g.Len = -99;
    g.Rc = SQLGetData(FStmt, column, type, g.Data.data(), static_cast<SQLLEN>(size), &g.Len);
    for (size_t k = size; k < g.Data.size(); ++k)
      EXPECT_EQ(g.Data[k], kGuard) << "written past the buffer at " << k;
    return g;
  }

  // Tables of this process: tests run in parallel on one database.
  const std::string T = "t_fetch_types_" + std::to_string(getpid());
  const std::string R = "t_fetch_rows_" + std::to_string(getpid());
};

// The native value of a case, compared with what its text says.
void CheckNative(const TTypeCase& t, const std::vector<uint8_t>& d, SQLLEN len) {
  auto as = [&](auto v) {
    std::memcpy(&v, d.data(), sizeof v);
    EXPECT_EQ(len, static_cast<SQLLEN>(sizeof v)) << t.Column;
    return v;
  };
  const std::string text = t.Text ? t.Text : "";
  switch (t.Native) {
    case C_STINYINT: EXPECT_EQ(as(int8_t{}), std::stoi(text)) << t.Column; break;
    case C_UTINYINT: EXPECT_EQ(as(uint8_t{}), std::stoi(text)) << t.Column; break;
    case C_SSHORT: EXPECT_EQ(as(int16_t{}), std::stoi(text)) << t.Column; break;
    case C_SLONG: EXPECT_EQ(as(int32_t{}), std::stol(text)) << t.Column; break;
    case C_ULONG: EXPECT_EQ(as(uint32_t{}), std::stoul(text)) << t.Column; break;
    case C_SBIGINT: EXPECT_EQ(as(int64_t{}), std::stoll(text)) << t.Column; break;
    case C_UBIGINT: EXPECT_EQ(as(uint64_t{}), std::stoull(text)) << t.Column; break;
    case C_FLOAT: EXPECT_FLOAT_EQ(as(float{}), std::stof(text)) << t.Column; break;
    case C_DOUBLE: EXPECT_DOUBLE_EQ(as(double{}), std::stod(text)) << t.Column; break;
    case C_TYPE_DATE: {
      TDate v = as(TDate{});
      EXPECT_EQ(text, std::to_string(v.year) + "-" + (v.month < 10 ? "0" : "") + std::to_string(v.month) + "-" +
                          std::to_string(v.day));
      break;
    }
    case C_TYPE_TIME: {
      TTime v = as(TTime{});
      EXPECT_EQ(v.hour * 3600 + v.minute * 60 + v.second, 12 * 3600 + 34 * 60 + 56) << t.Column;
      break;
    }
    case C_TYPE_TIMESTAMP: {
      TTimestamp v = as(TTimestamp{});
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u", v.year, v.month, v.day, v.hour, v.minute,
                    v.second);
      EXPECT_EQ(std::string(buf), text) << t.Column;
      EXPECT_EQ(v.fraction, 0u);
      break;
    }
    default: break;
  }
}

TEST_F(LiveFetchTest, EveryColumnTypeAsCharWideAndNative) {
  ASSERT_TRUE(BufferConvertersRegistered()) << "the ODBC buffer converters are not registered";
  std::string select = "SELECT id";
  for (const TTypeCase& t : kTypes) select += std::string(", ") + t.Column;
  select += " FROM " + T + " ORDER BY id";
  enum class TAs { aChar, aWide, aNative };
  for (bool prepared : {false, true}) {
    for (unsigned unit : {2u, 4u}) {
      for (TAs as : {TAs::aChar, TAs::aWide, TAs::aNative}) {
        if (unit == 4 && as != TAs::aWide) continue;
        SCOPED_TRACE(std::string(prepared ? "prepared" : "direct") + " unit " + std::to_string(unit) + " as " +
                     std::to_string(static_cast<int>(as)));
        Width(unit);
        Open(select, prepared);
        ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
        for (size_t i = 0; i < std::size(kTypes); ++i) {
          const TTypeCase& t = kTypes[i];
          const auto col = static_cast<SQLUSMALLINT>(i + 2);
          SCOPED_TRACE(t.Column);
          if (as == TAs::aChar) {
            TGot c = Get(col, C_CHAR, 256);
            ASSERT_EQ(c.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
            if (t.Text) {
              EXPECT_EQ(std::string(reinterpret_cast<char*>(c.Data.data())), t.Text);
              EXPECT_EQ(c.Len, static_cast<SQLLEN>(std::strlen(t.Text)));
            } else {
              EXPECT_GT(c.Len, 0);
            }
          } else if (as == TAs::aWide) {
            TGot w = Get(col, C_WCHAR, 256 * unit);
            ASSERT_EQ(w.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
            ASSERT_GE(w.Len, 0);
            if (t.Text) {
              EXPECT_EQ(FromApp(w.Data.data(), static_cast<size_t>(w.Len) / unit), t.Text);
            } else {
              EXPECT_GT(w.Len, 0);
            }
          } else {
            TGot n = Get(col, t.Native, 64);
            ASSERT_EQ(n.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
            if (t.Native == C_BINARY) {
              EXPECT_GT(n.Len, 0);
            } else if (t.Native != C_CHAR) {
              CheckNative(t, n.Data, n.Len);
            }
          }
        }
        // The row of NULLs.
        ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
        for (size_t i = 0; i < std::size(kTypes); ++i) {
          SQLSMALLINT type = as == TAs::aChar ? C_CHAR : as == TAs::aWide ? C_WCHAR : kTypes[i].Native;
          TGot c = Get(static_cast<SQLUSMALLINT>(i + 2), type, 64);
          EXPECT_EQ(c.Rc, SQL_SUCCESS) << kTypes[i].Column;
          EXPECT_EQ(c.Len, -1) << kTypes[i].Column;
        }
        EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
      }
    }
  }
}

TEST_F(LiveFetchTest, BinaryValuesAsBytes) {
  Open("SELECT c_binary, c_varbinary, c_blob FROM " + T + " WHERE id = 1", false);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
  const std::vector<std::vector<uint8_t>> expected = {
      {0x00, 0xFF, 0x10, 0x41}, {0xDE, 0xAD, 0xBE, 0xEF}, {1, 2, 3, 4, 5}};
  for (size_t i = 0; i < expected.size(); ++i) {
    TGot g = Get(static_cast<SQLUSMALLINT>(i + 1), C_BINARY, 16);
    ASSERT_EQ(g.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    ASSERT_EQ(g.Len, static_cast<SQLLEN>(expected[i].size()));
    EXPECT_EQ(std::vector<uint8_t>(g.Data.begin(), g.Data.begin() + g.Len), expected[i]);
  }
}

// Buffers one byte too small for the value and its terminator: the value
// is cut, 01004 is posted, the whole length is reported, and nothing is
// written past the buffer. Then the rest comes in a second piece.
TEST_F(LiveFetchTest, OneByteTooSmallThroughGetData) {
  const std::string value = "gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80";  // 11 bytes, 8 UTF-16 units, 7 characters
  for (bool prepared : {false, true}) {
    for (unsigned unit : {2u, 4u}) {
      SCOPED_TRACE(std::string(prepared ? "prepared" : "direct") + " unit " + std::to_string(unit));
      Width(unit);
      for (const char* column : {"c_varchar", "c_text"}) {
        SCOPED_TRACE(column);
        const std::string expected = std::string(column) == "c_text" ? "text \xF0\x9F\x8C\x8D" : value;
        Open(std::string("SELECT ") + column + " FROM " + T + " WHERE id = 1", prepared);
        ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
        TGot c = Get(1, C_CHAR, expected.size());
        EXPECT_EQ(c.Rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(State(), "01004");
        EXPECT_EQ(c.Len, static_cast<SQLLEN>(expected.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(c.Data.data())), expected.substr(0, expected.size() - 1));
        TGot rest = Get(1, C_CHAR, 8);
        EXPECT_EQ(rest.Rc, SQL_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.Data.data())), expected.substr(expected.size() - 1));

        Open(std::string("SELECT ") + column + " FROM " + T + " WHERE id = 1", prepared);
        ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
        const size_t units = unit == 2 ? U(expected).size() : CodePoints(expected);  // in the buffer's width
        TGot w = Get(1, C_WCHAR, units * unit + unit - 1);
        EXPECT_EQ(w.Rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(State(), "01004");
        EXPECT_EQ(w.Len, static_cast<SQLLEN>(units * unit));
        // The pieces joined unit by unit (a piece may end inside a
        // surrogate pair).
        std::vector<uint8_t> joined(w.Data.begin(), w.Data.begin() + (units - 1) * unit);
        TGot wrest = Get(1, C_WCHAR, 8 * unit);
        EXPECT_EQ(wrest.Rc, SQL_SUCCESS);
        ASSERT_GE(wrest.Len, 0);
        joined.insert(joined.end(), wrest.Data.begin(), wrest.Data.begin() + wrest.Len);
        EXPECT_EQ(FromApp(joined.data(), joined.size() / unit), expected);
      }
    }
  }
}

// Bound columns over a rowset: values, NULLs with and without indicator,
// a zero date, and a text buffer one byte too small in every row.
TEST_F(LiveFetchTest, BoundRowsetWithNullsZeroDatesAndShortBuffers) {
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("CREATE TABLE " + R + " (id INT, name VARCHAR(20), d DATE, w VARCHAR(20)) DEFAULT CHARSET=utf8mb4");
  Exec("SET SESSION sql_mode = ''");
  Exec("INSERT INTO " + R + " VALUES (1, 'abcd', '2020-01-02', '\xC3\xA9\xC3\xA9'), "
       "(2, NULL, '0000-00-00', 'x'), (3, '\xF0\x9F\x98\x80', '1999-12-31', NULL), (4, 'zz', NULL, 'yy'), "
       "(5, 'last', '2001-01-01', 'end')");
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    Width(2);
    SQLFreeStmt(FStmt, 2);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(3)), 0), SQL_SUCCESS);
    std::array<SQLUSMALLINT, 3> status{};
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
    std::array<int32_t, 3> ids{};
    // Four bytes per row: one byte too small for "abcd"; guard bytes follow
    // the last row.
    std::vector<uint8_t> names(3 * 4 + 8, kGuard);
    std::array<SQLLEN, 3> nameLen{};
    std::array<TDate, 3> dates{};
    std::vector<uint8_t> wide(3 * 6 + 8, kGuard);
    std::array<SQLLEN, 3> wideLen{};
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, ids.data(), 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, names.data(), 4, nameLen.data()), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 3, C_TYPE_DATE, dates.data(), 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 4, C_WCHAR, wide.data(), 6, wideLen.data()), SQL_SUCCESS);
    Open("SELECT id, name, d, w FROM " + R + " ORDER BY id", prepared);

    EXPECT_EQ(SQLFetch(FStmt), SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, FStmt);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(ids, (std::array<int32_t, 3>{1, 2, 3}));
    // Row 1: "abcd" cut to "abc"; row 2: the zero date has no indicator;
    // row 3: the emoji is 4 bytes, cut to 3.
    EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{6, 5, 6}));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data())), "abc");
    EXPECT_EQ(nameLen[0], 4);
    EXPECT_EQ(nameLen[1], -1);
    EXPECT_EQ(nameLen[2], 4);
    EXPECT_EQ(dates[0].year, 2020);
    EXPECT_EQ(dates[0].day, 2);
    EXPECT_EQ(dates[2].year, 1999);
    EXPECT_EQ(FromApp(wide.data(), 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(wideLen[0], 4);
    EXPECT_EQ(wideLen[2], -1);
    for (size_t k = 12; k < names.size(); ++k) ASSERT_EQ(names[k], kGuard);
    for (size_t k = 18; k < wide.size(); ++k) ASSERT_EQ(wide[k], kGuard);

    EXPECT_EQ(SQLFetch(FStmt), SQL_SUCCESS_WITH_INFO) << AllDiags();
    EXPECT_EQ(fetched, 2u);
    // Row 4: a NULL date without indicator; row 5: "last" cut to "las".
    EXPECT_EQ(status, (std::array<SQLUSMALLINT, 3>{5, 6, 3}));
    EXPECT_EQ(ids[1], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(names.data() + 4), 3), "las");
    EXPECT_EQ(dates[1].year, 2001);
    EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
    SQLFreeStmt(FStmt, 2);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  }
}

// Many rows in blocks: every row arrives once, in order.
// MySQL's zero date (also with a time part, and a date with a zero month
// or day) reads as its text into a character buffer and as NULL into every
// other buffer, in every fetch path: SQLGetData, bound columns fetched row
// by row, and SQLExtendedFetch over a static cursor.
TEST_F(LiveFetchTest, ZeroDatesAreTextOrNullInEveryPathAndBuffer) {
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("CREATE TABLE " + R + " (id INT, d DATE, dt DATETIME, dt3 DATETIME(3), ts TIMESTAMP NULL)");
  Exec("SET SESSION sql_mode = ''");
  Exec("INSERT INTO " + R + " VALUES (1, '0000-00-00', '0000-00-00 00:00:00', '0000-00-00 00:00:00.000', "
       "'0000-00-00 00:00:00'), (2, '2020-00-10', '0000-00-00 10:11:12', '2020-05-00 10:11:12.500', NULL)");
  struct Column {
    const char* Name;
    const char* Texts[2];  // of rows 1 and 2 (nullptr: NULL)
  } columns[] = {
      {"d", {"0000-00-00", "2020-00-10"}},
      {"dt", {"0000-00-00 00:00:00", "0000-00-00 10:11:12"}},
      {"dt3", {"0000-00-00 00:00:00.000", "2020-05-00 10:11:12.500"}},
      {"ts", {"0000-00-00 00:00:00", nullptr}},
  };
  const SQLSMALLINT types[] = {C_TYPE_DATE, C_TYPE_TIME, C_TYPE_TIMESTAMP, C_BINARY, C_CHAR};
  enum class Path { GetData, Bound, Extended };
  for (Path path : {Path::GetData, Path::Bound, Path::Extended}) {
    for (const Column& col : columns) {
      for (SQLSMALLINT type : types) {
        // (A DATE column has no time to give.)
        if (type == C_TYPE_TIME && std::string(col.Name) == "d") continue;
        SCOPED_TRACE(std::string(col.Name) + " as C type " + std::to_string(type) + " through path " +
                     std::to_string(static_cast<int>(path)));
        SQLFreeStmt(FStmt, 0);
        SQLFreeStmt(FStmt, 2);
        ASSERT_EQ(SQLSetStmtAttrW(FStmt, 6 /* SQL_ATTR_CURSOR_TYPE */,
                                  reinterpret_cast<SQLPOINTER>(intptr_t(path == Path::Extended ? 3 : 0)), 0),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttrW(FStmt, 9 /* SQL_ROWSET_SIZE */,
                                  reinterpret_cast<SQLPOINTER>(intptr_t(path == Path::Extended ? 2 : 1)), 0),
                  SQL_SUCCESS);
        Open(std::string("SELECT ") + col.Name + " FROM " + R + " ORDER BY id", false);
        std::array<std::array<uint8_t, 32>, 2> data{};
        std::array<SQLLEN, 2> len{-99, -99};
        if (path == Path::GetData) {
          for (size_t r = 0; r < 2; ++r) {
            ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << AllDiags();
            EXPECT_EQ(SQLGetData(FStmt, 1, type, data[r].data(), 32, &len[r]), SQL_SUCCESS) << AllDiags();
          }
        } else if (path == Path::Bound) {
          std::array<uint8_t, 32> bound{};
          SQLLEN boundLen = -99;
          ASSERT_EQ(SQLBindCol(FStmt, 1, type, bound.data(), 32, &boundLen), SQL_SUCCESS);
          for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << AllDiags();
            data[r] = bound;
            len[r] = boundLen;
          }
        } else {
          ASSERT_EQ(SQLBindCol(FStmt, 1, type, data.data(), 32, len.data()), SQL_SUCCESS);
          SQLULEN fetched = 0;
          std::array<SQLUSMALLINT, 2> status{};
          EXPECT_EQ(SQLExtendedFetch(FStmt, 1, 0, &fetched, status.data()), SQL_SUCCESS) << AllDiags();
          EXPECT_EQ(fetched, 2u);
        }
        for (size_t r = 0; r < 2; ++r) {
          if (type == C_CHAR && col.Texts[r]) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data[r].data())), col.Texts[r]) << "row " << r + 1;
          } else {
            EXPECT_EQ(len[r], -1) << "row " << r + 1;
          }
        }
      }
    }
  }
  SQLFreeStmt(FStmt, 0);
  SQLFreeStmt(FStmt, 2);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, 9, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0), SQL_SUCCESS);
}

TEST_F(LiveFetchTest, ManyRowsInRowsets) {
  Open("SELECT seq, CONCAT('row ', seq) FROM seq_1_to_1000", false);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(64)), 0), SQL_SUCCESS);
  std::vector<int64_t> seq(64);
  std::vector<char> text(64 * 16);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SBIGINT, seq.data(), 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, text.data(), 16, nullptr), SQL_SUCCESS);
  int64_t next = 1;
  SQLRETURN rc;
  while ((rc = SQLFetch(FStmt)) == SQL_SUCCESS) {
    for (SQLULEN r = 0; r < fetched; ++r, ++next) {
      ASSERT_EQ(seq[r], next);
      ASSERT_EQ(std::string(&text[16 * r]), "row " + std::to_string(next));
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, FStmt);
  EXPECT_EQ(next, 1001);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
}

// Results that end anywhere around the record set's blocks (none, one row,
// the first one-row block, 64-row blocks read ahead, rowsets of 64 and 7):
// every row comes once, in order, through bound columns and SQLGetData, the
// end answers SQL_NO_DATA on every later fetch, and the statement runs again.
TEST_F(LiveFetchTest, ResultsEndingAroundBlocksReadWholeInEveryMode) {
  for (const int rows : {0, 1, 2, 63, 64, 65, 128, 129}) {
    for (const int mode : {0, 1, 2, 3}) {  // bound row by row, SQLGetData, rowsets of 64, rowsets of 7
      SCOPED_TRACE("rows " + std::to_string(rows) + ", mode " + std::to_string(mode));
      const SQLULEN rowset = mode == 2 ? 64 : mode == 3 ? 7 : 1;
      ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
      std::vector<int64_t> seq(rowset);
      std::vector<SQLLEN> ind(rowset);
      SQLULEN fetched = 0;
      ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
      SQLFreeStmt(FStmt, 2);  // SQL_UNBIND
      if (mode != 1) {
        ASSERT_EQ(SQLBindCol(FStmt, 1, C_SBIGINT, seq.data(), 0, ind.data()), SQL_SUCCESS);
      }
      for (int run = 0; run < 2; ++run) {
        Open(rows == 0 ? "SELECT seq FROM seq_1_to_5 WHERE seq > 5" : "SELECT seq FROM seq_1_to_" + std::to_string(rows),
             run == 1);
        int64_t next = 1;
        SQLRETURN rc;
        while ((rc = SQLFetch(FStmt)) == SQL_SUCCESS) {
          if (mode == 1) {
            ASSERT_EQ(SQLGetData(FStmt, 1, C_SBIGINT, seq.data(), 0, ind.data()), SQL_SUCCESS);
            fetched = 1;
          }
          ASSERT_GE(fetched, 1u);
          for (SQLULEN r = 0; r < fetched; ++r, ++next) ASSERT_EQ(seq[r], next);
        }
        EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, FStmt);
        EXPECT_EQ(next, rows + 1);
        EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
        EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
        EXPECT_EQ(SQLMoreResults(FStmt), SQL_NO_DATA);
      }
      SQLFreeStmt(FStmt, 0);
      ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
    }
  }
  SQLFreeStmt(FStmt, 2);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
}

// A column written straight into its bound buffer reads again through
// SQLGetData, and the next rowsets line up with the blocks.
TEST_F(LiveFetchTest, BoundColumnsReadAgainThroughGetData) {
  Open("SELECT seq, CONCAT('v', seq) FROM seq_1_to_7", false);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  int64_t seq = 0;
  char text[8] = {};
  SQLLEN len = 0;
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SBIGINT, &seq, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, text, sizeof text, &len), SQL_SUCCESS);
  for (int64_t row = 1; row <= 7; ++row) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    EXPECT_EQ(seq, row);
    EXPECT_EQ(std::string(text), "v" + std::to_string(row));
    EXPECT_EQ(len, 2);
    TGot again = Get(2, C_CHAR, 8);
    ASSERT_EQ(again.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(again.Data.data())), "v" + std::to_string(row));
  }
  EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
}

// Row by row with columns bound before the execute, the cursor reads ahead
// in blocks; every fetch moves its row into the buffers as they are bound at
// that fetch: a new buffer, a new C type and an unbound column take effect
// at the next row, in the middle of a block and across blocks.
TEST_F(LiveFetchTest, BoundRowByRowFollowsEachBindingChange) {
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    char num[8] = {}, text[4] = {}, other[16] = {};
    SQLLEN numLen = 0, textLen = 0, otherLen = 0;
    int32_t asInt = 0;
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_CHAR, num, sizeof num, &numLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, text, sizeof text, &textLen), SQL_SUCCESS);
    Open("SELECT seq, IF(seq % 10 = 0, NULL, CONCAT('row', seq)) FROM seq_1_to_150", prepared);
    for (int row = 1; row <= 150; ++row) {
      SCOPED_TRACE(row);
      if (row == 50) {
        ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, other, sizeof other, &otherLen), SQL_SUCCESS);
      }
      if (row == 90) {
        ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, &asInt, 0, nullptr), SQL_SUCCESS);
      }
      if (row == 120) {
        ASSERT_EQ(SQLBindCol(FStmt, 2, C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
      }
      const bool null = row % 10 == 0;
      // "rowN" is cut to "row" in the four-byte buffer (01004).
      const bool cut = row < 50 && !null;
      ASSERT_EQ(SQLFetch(FStmt), cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
      if (row < 90) {
        EXPECT_EQ(std::string(num), std::to_string(row));
        EXPECT_EQ(numLen, static_cast<SQLLEN>(std::to_string(row).size()));
      } else {
        EXPECT_EQ(asInt, row);
        EXPECT_EQ(std::string(num), "89");
      }
      const std::string want = "row" + std::to_string(row);
      if (row < 50) {
        EXPECT_EQ(textLen, null ? SQLLEN{-1} : static_cast<SQLLEN>(want.size()));
        if (!null) {
          EXPECT_EQ(std::string(text), "row");
        }
      } else if (row < 120) {
        EXPECT_EQ(std::string(text), "row");
        EXPECT_EQ(otherLen, null ? SQLLEN{-1} : static_cast<SQLLEN>(want.size()));
        if (!null) {
          EXPECT_EQ(std::string(other), want);
        }
      } else {
        EXPECT_EQ(std::string(other), "row119");
      }
    }
    EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
    ASSERT_EQ(SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */), SQL_SUCCESS);
  }
}

// Row by row with nothing bound the cursor reads ahead in blocks; binding a
// column in the middle of such a block, and then a larger rowset, go on with
// the next row, every row once, in order.
TEST_F(LiveFetchTest, RowByRowThenBoundThenRowsets) {
  Open("SELECT seq, CONCAT('r', seq) FROM seq_1_to_300", false);
  int64_t next = 1;
  auto getRow = [&] {
    TGot a = Get(1, C_SBIGINT, 8);
    ASSERT_EQ(a.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    int64_t v = 0;
    std::memcpy(&v, a.Data.data(), 8);
    EXPECT_EQ(v, next);
    TGot b = Get(2, C_CHAR, 16);
    ASSERT_EQ(b.Rc, SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data.data())), "r" + std::to_string(next));
    EXPECT_EQ(Get(2, C_CHAR, 16).Rc, SQL_NO_DATA);
  };
  // Across a block boundary, SQLGetData only.
  for (; next <= 100; ++next) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    getRow();
  }
  // A bound column, from a row in the middle of a block on.
  // The buffer of one row (of the column's own type, so that the record
  // set writes it), with guard values behind it that no fetch may touch.
  std::vector<int64_t> seq(80, -7);
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_UBIGINT, seq.data(), 0, nullptr), SQL_SUCCESS);
  for (; next <= 200; ++next) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    EXPECT_EQ(seq[0], next);
    for (size_t k = 1; k < seq.size(); ++k) ASSERT_EQ(seq[k], -7) << "written past the buffer at row " << next;
    getRow();
  }
  // Nothing bound again, then rowsets of five.
  ASSERT_EQ(SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */), SQL_SUCCESS);
  for (; next <= 230; ++next) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    getRow();
  }
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(5)), 0), SQL_SUCCESS);
  std::vector<int64_t> rows(5);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(FStmt, 1, C_SBIGINT, rows.data(), 0, nullptr), SQL_SUCCESS);
  SQLRETURN rc;
  while ((rc = SQLFetch(FStmt)) == SQL_SUCCESS) {
    for (SQLULEN r = 0; r < fetched; ++r, ++next) ASSERT_EQ(rows[r], next);
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, FStmt);
  EXPECT_EQ(next, 301);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */), SQL_SUCCESS);
  // A cursor closed early, in the middle of a block of a large result,
  // leaves the connection ready for the next statement.
  Open("SELECT seq FROM seq_1_to_1000000", false);
  for (next = 1; next <= 10; ++next) {
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
    TGot a = Get(1, C_SBIGINT, 8);
    int64_t v = 0;
    std::memcpy(&v, a.Data.data(), 8);
    EXPECT_EQ(v, next);
  }
  ASSERT_EQ(SQLCloseCursor(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
  Open("SELECT 42", false);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
  TGot a = Get(1, C_SBIGINT, 8);
  int64_t v = 0;
  std::memcpy(&v, a.Data.data(), 8);
  EXPECT_EQ(v, 42);
}

// Numbers, dates and times as text are the same through every fetch path:
// rowsets written while fetching (forward-only), row by row from the rows
// read ahead, and a static cursor's rows converted from its records. Edge
// values of each type, NULL, zero dates, and buffers from too small for a
// digit to roomy, as 8-bit and UTF-16 text; every byte of the elements,
// every length word (also the ones left alone), every row status and every
// diagnostic with its row and column must agree.
TEST_F(LiveFetchTest, ValuesAsTextAreTheSameInEveryFetchPath) {
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("SET SESSION sql_mode = ''");
  Exec("CREATE TABLE " + R + " (id INT, ti TINYINT, tu TINYINT UNSIGNED, tb TINYINT(1), sm SMALLINT, "
       "z INT(6) ZEROFILL, i INT, iu INT UNSIGNED, bi BIGINT, bu BIGINT UNSIGNED, bt BIT(8), yr YEAR, "
       "fl FLOAT, db DOUBLE, dc DECIMAL(12,4), dz DECIMAL(5,0), d DATE, dt DATETIME, dt6 DATETIME(6), "
       "tm TIME, tm3 TIME(3), vc VARCHAR(12), tsp TIMESTAMP(2) NULL DEFAULT NULL, d2 DOUBLE)");
  Exec("INSERT INTO " + R + " VALUES "
       "(1, -128, 255, 1, -32768, 42, -2147483648, 4294967295, -9223372036854775808, 18446744073709551615, "
       "b'10100101', 2024, -1.5, -0e0, -12345678.1234, -0, '2024-02-29', '2024-01-02 03:04:05', "
       "'1999-12-31 23:59:59.000001', '-838:59:59', '100:00:00.5', '-0', '2024-05-06 07:08:09.12', 123456789012345), "
       "(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, b'0', 1901, 0, 1e300, 0.0001, 12345, '0000-00-00', "
       "'0000-00-00 00:00:00', '2024-00-10 10:00:00.5', '00:00:00', '25:00:00.125', '', '0000-00-00 00:00:00', 0.00001), "
       "(3, 127, 7, 5, 32767, 123456, 2147483647, 7, 9223372036854775807, 9, NULL, NULL, 3.4e38, "
       "0.1, -0.5, -99999, NULL, NULL, NULL, NULL, NULL, NULL, '2038-01-19 03:14:07.99', 0.000001), "
       "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
       "NULL, NULL, NULL, NULL, NULL, 'x', NULL, -99999999999999.9), "
       "(5, -1, 1, -1, -7, 1, -5, 5, -50, 50, b'1', 2155, 1e-10, -2.2250738585072014e-308, 99999999.9999, 1, "
       "'9999-12-31', '9999-12-31 23:59:59', '1000-01-01 00:00:00.999999', '838:59:59', '-00:00:01.5', "
       "'last value!!', '1970-01-01 00:00:01', 1 / 3e0)");
  // The last column is a decimal expression rounding small negative values to zero.
  const int columns = 25;
  struct TRun {
    std::vector<std::vector<uint8_t>> Cells;  // per row: every column's element and length word
    std::vector<SQLUSMALLINT> Status;
    std::vector<std::string> Diags;
  };
  Width(2);
  // With `getdata`, nothing is bound: each row's columns are read with
  // SQLGetData into the same buffers, and a row's status is the worst of
  // its columns' answers. With `pieces` every column is read in pieces
  // until SQL_NO_DATA (or an error), each answer (return code, element and
  // length word) kept; with `ardType` through SQL_ARD_TYPE, the ARD's
  // records (not bound) giving the C type.
  auto run = [&](SQLSMALLINT type, size_t chars, SQLULEN rowset, bool scrollable, bool getdata = false,
                 bool pieces = false, bool ardType = false) {
    TRun out;
    SQLFreeStmt(FStmt, 0);
    SQLFreeStmt(FStmt, 2);
    if (ardType) {
      SQLHDESC ard = nullptr;
      EXPECT_EQ(SQLGetStmtAttrW(FStmt, 10010 /* SQL_ATTR_APP_ROW_DESC */, &ard, 0, nullptr), SQL_SUCCESS);
      for (int c = 1; c <= columns; ++c)
        EXPECT_EQ(SQLSetDescFieldW(ard, static_cast<SQLSMALLINT>(c), 1002 /* SQL_DESC_TYPE */,
                                   reinterpret_cast<SQLPOINTER>(intptr_t(type)), 0),
                  SQL_SUCCESS);
    }
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(scrollable ? 3 : 0)), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    std::vector<SQLUSMALLINT> status(rowset);
    SQLULEN fetched = 0;
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
    const size_t element = chars * (type == C_WCHAR ? FUnit : 1);
    std::vector<std::vector<uint8_t>> data(columns, std::vector<uint8_t>(rowset * element + 16));
    std::vector<std::vector<SQLLEN>> lengths(columns, std::vector<SQLLEN>(rowset));
    for (int c = 0; c < columns && !getdata; ++c)
      EXPECT_EQ(SQLBindCol(FStmt, static_cast<SQLUSMALLINT>(c + 1), type, data[c].data(),
                           static_cast<SQLLEN>(element), lengths[c].data()),
                SQL_SUCCESS);
    auto collectDiags = [&] {
      for (const TDiagRecord& r : DiagRecords(FStmt, 499)) {
        const SQLLEN absolute = r.Row > 0 ? r.Row + static_cast<SQLLEN>(out.Status.size()) : r.Row;
        out.Diags.push_back(r.State + " row " + std::to_string(absolute) + " col " + std::to_string(r.Column));
      }
    };
    Open("SELECT *, ROUND(id * -0.00001, 4) FROM " + R + " ORDER BY id", false);
    for (int fetch = 0; fetch < 10; ++fetch) {
      for (int c = 0; c < columns; ++c) {
        std::fill(data[c].begin(), data[c].end(), kGuard);
        std::fill(lengths[c].begin(), lengths[c].end(), -12345);
      }
      const SQLRETURN rc = SQLFetch(FStmt);
      if (rc == SQL_NO_DATA) break;
      collectDiags();
      std::vector<uint8_t> answers;
      if (getdata) {
        status[0] = kRowSuccess;
        for (int c = 0; c < columns; ++c) {
          for (int call = 0;; ++call) {
            if (pieces) {
              // A buffer with room for the terminator only never gets further.
              if (call == 40) break;
              std::fill(data[c].begin(), data[c].end(), kGuard);
              lengths[c][0] = -12345;
            }
            const SQLRETURN got =
                SQLGetData(FStmt, static_cast<SQLUSMALLINT>(c + 1), ardType ? SQLSMALLINT{-99} : type,
                           data[c].data(), static_cast<SQLLEN>(element), lengths[c].data());
            if (got == SQL_ERROR) status[0] = kRowError;
            if (got == SQL_SUCCESS_WITH_INFO && status[0] == kRowSuccess) status[0] = kRowSuccessWithInfo;
            collectDiags();
            if (!pieces) break;
            answers.push_back(static_cast<uint8_t>(got));
            answers.push_back(static_cast<uint8_t>(call));
            answers.insert(answers.end(), data[c].begin(), data[c].begin() + static_cast<ptrdiff_t>(element));
            const auto* l = reinterpret_cast<const uint8_t*>(&lengths[c][0]);
            answers.insert(answers.end(), l, l + sizeof(SQLLEN));
            if (got == SQL_NO_DATA || got == SQL_ERROR) break;
          }
        }
      }
      for (SQLULEN r = 0; r < fetched; ++r) {
        std::vector<uint8_t> cells;
        for (int c = 0; c < columns; ++c) {
          const uint8_t* e = data[c].data() + r * element;
          cells.insert(cells.end(), e, e + element);
          const auto* l = reinterpret_cast<const uint8_t*>(&lengths[c][r]);
          cells.insert(cells.end(), l, l + sizeof(SQLLEN));
        }
        cells.insert(cells.end(), answers.begin(), answers.end());
        out.Cells.push_back(cells);
        out.Status.push_back(status[r]);
      }
      for (int c = 0; c < columns; ++c)
        for (size_t k = rowset * element; k < data[c].size(); ++k)
          EXPECT_EQ(data[c][k], kGuard) << "column " << c + 1 << " written past its elements";
    }
    // Diagnostics are ordered by severity within a fetch: compared as a set.
    std::sort(out.Diags.begin(), out.Diags.end());
    CloseAndUnbindRowset();
    return out;
  };
  // SQL_C_WCHAR as UTF-16 and as 4-byte characters.
  const std::pair<SQLSMALLINT, unsigned> kinds[] = {{C_CHAR, 2}, {C_WCHAR, 2}, {C_WCHAR, 4}};
  for (const auto& [type, unit] : kinds) {
    Width(unit);
    for (size_t chars : {1, 2, 4, 6, 11, 40}) {
      SCOPED_TRACE((type == C_CHAR ? "SQL_C_CHAR, " : "SQL_C_WCHAR of " + std::to_string(unit) + " bytes, ") +
                   std::to_string(chars) + " characters");
      const TRun converted = run(type, chars, 3, true);
      ASSERT_EQ(converted.Status.size(), 5u);
      for (SQLULEN rowset : {1, 2, 3}) {
        SCOPED_TRACE("forward-only rowsets of " + std::to_string(rowset));
        const TRun forward = run(type, chars, rowset, false);
        ASSERT_EQ(forward.Status, converted.Status);
        ASSERT_EQ(forward.Cells.size(), converted.Cells.size());
        for (size_t r = 0; r < converted.Cells.size(); ++r)
          EXPECT_EQ(forward.Cells[r], converted.Cells[r]) << "row " << r + 1;
        EXPECT_EQ(forward.Diags, converted.Diags);
      }
      SCOPED_TRACE("SQLGetData");
      const TRun got = run(type, chars, 1, false, true);
      ASSERT_EQ(got.Status, converted.Status);
      ASSERT_EQ(got.Cells.size(), converted.Cells.size());
      for (size_t r = 0; r < converted.Cells.size(); ++r)
        EXPECT_EQ(got.Cells[r], converted.Cells[r]) << "row " << r + 1;
      EXPECT_EQ(got.Diags, converted.Diags);
      // Every piece of every value until SQL_NO_DATA, named by the C type
      // and through SQL_ARD_TYPE: the rows read ahead answer as the static
      // cursor's records do.
      for (bool ardType : {false, true}) {
        SCOPED_TRACE(ardType ? "in pieces, SQL_ARD_TYPE" : "in pieces");
        const TRun staticPieces = run(type, chars, 1, true, true, true, ardType);
        const TRun forwardPieces = run(type, chars, 1, false, true, true, ardType);
        ASSERT_EQ(staticPieces.Status.size(), converted.Status.size());
        ASSERT_EQ(forwardPieces.Status, staticPieces.Status);
        ASSERT_EQ(forwardPieces.Cells.size(), staticPieces.Cells.size());
        for (size_t r = 0; r < staticPieces.Cells.size(); ++r)
          EXPECT_EQ(forwardPieces.Cells[r], staticPieces.Cells[r]) << "row " << r + 1;
        EXPECT_EQ(forwardPieces.Diags, staticPieces.Diags);
      }
    }
  }
  Width(2);
  // The roomy 8-bit buffers hold the values' texts: the plain integers as
  // the server wrote them, ZEROFILL without its zeros.
  const TRun wide = run(C_CHAR, 40, 2, false);
  ASSERT_EQ(wide.Cells.size(), 5u);
  auto text = [&](size_t row, int column) {
    return std::string(reinterpret_cast<const char*>(wide.Cells[row].data() + (column - 1) * (40 + sizeof(SQLLEN))));
  };
  const struct {
    size_t Row;
    int Column;
    const char* Text;
  } expected[] = {{0, 7, "-2147483648"}, {0, 9, "-9223372036854775808"}, {0, 10, "18446744073709551615"},
                  {0, 6, "42"}, {2, 6, "123456"}, {1, 2, "0"}, {0, 15, "-12345678.1234"}, {2, 15, "-0.5000"},
                  {0, 18, "2024-01-02 03:04:05"}, {0, 19, "1999-12-31 23:59:59.000001"},
                  {0, 23, "2024-05-06 07:08:09.12"}, {0, 25, "0.0000"}, {0, 13, "-1.5"},
                  {2, 14, "0.1"}, {0, 24, "123456789012345"}, {1, 24, "0.00001"}, {2, 24, "1e-6"},
                  {3, 24, "-99999999999999.9"}, {4, 24, "0.3333333333333333"}};
  for (const auto& e : expected) EXPECT_EQ(text(e.Row, e.Column), e.Text) << "row " << e.Row + 1 << " column " << e.Column;
}

// Values bound as native C types (numbers, time stamps, 8-bit text and
// bytes, as the ANSI API binds them) answer the same whichever way they
// are moved: forward-only rowsets of 1 (rows read ahead, moved from the
// records) and of 2 and 3 (written while fetching), a static cursor's rows
// converted from its records, and SQLGetData. Tricky texts: blanks around
// numbers, signs, exponents, 15 to 17 digit doubles, negative zero,
// overflow (22003), no number at all (22018), cut text (01004), NULL and
// zero dates. Every byte, length word, row status and diagnostic agrees.
TEST_F(LiveFetchTest, NativeValuesAreTheSameInEveryFetchPath) {
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("SET SESSION sql_mode = ''");
  Exec("CREATE TABLE " + R + " (id INT, i INT, bi BIGINT, db DOUBLE, dl DOUBLE, dc DECIMAL(18,4), vc VARCHAR(24), "
       "dt DATETIME, bl BLOB)");
  Exec("INSERT INTO " + R + " VALUES "
       "(1, -2147483648, 9223372036854775807, -0e0, 1 / 3e0, -12345678901234.5678, ' 12 ', "
       "'2024-02-29 23:59:59', 'abc'), "
       "(2, 2147483647, -9223372036854775808, 1.7976931348623157e308, 2 / 3e0, 0.0001, '-0', "
       "'0000-00-00 00:00:00', ''), "
       "(3, 0, 2147483648, 5e-324, 0.1, -0.5, '1e3', '1000-01-01 00:00:00', NULL), "
       "(4, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
       "(5, -1, -2147483649, -2.2250738585072014e-308, 123456789012345678, 99999999999999.9999, "
       "'  +7.50e1  ', '2038-01-19 03:14:07', 'a longer blob value'), "
       "(6, 42, 255, 1e22, 9007199254740993, 0, 'x12', '2024-00-10 10:00:00', 'z'), "
       "(7, 7, -128, -1.5, 0.30000000000000004, 1.5, '', '9999-12-31 23:59:59', '0123456789')");
  // Each column's C type and element size; the small ones cut or overflow.
  const struct {
    const char* Expr;
    SQLSMALLINT Type;
    size_t Size;
  } cols[] = {{"id", C_SLONG, 4},  {"i", C_SLONG, 4},         {"bi", C_SBIGINT, 8},     {"bi", C_SLONG, 4},
              {"bi", C_STINYINT, 1}, {"db", C_DOUBLE, 8},     {"db", C_FLOAT, 4},       {"dl", C_DOUBLE, 8},
              {"dc", C_CHAR, 24},  {"dc", C_CHAR, 6},         {"dc", C_DOUBLE, 8},      {"vc", C_CHAR, 25},
              {"vc", C_CHAR, 2},   {"vc", C_SLONG, 4},        {"vc", C_DOUBLE, 8},      {"dt", C_TYPE_TIMESTAMP, 16},
              {"dt", C_CHAR, 20},  {"bl", C_BINARY, 8},       {"i", C_DOUBLE, 8},       {"dl", C_CHAR, 12}};
  const int columns = static_cast<int>(std::size(cols));
  std::string select = "SELECT ";
  for (int c = 0; c < columns; ++c) select += std::string(c ? ", " : "") + cols[c].Expr;
  select += " FROM " + R + " ORDER BY id";
  struct TRun {
    std::vector<std::vector<uint8_t>> Cells;
    std::vector<SQLUSMALLINT> Status;
    std::vector<std::string> Diags;
  };
  auto run = [&](SQLULEN rowset, bool scrollable, bool getdata) {
    TRun out;
    SQLFreeStmt(FStmt, 0);
    SQLFreeStmt(FStmt, 2);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(scrollable ? 3 : 0)), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(rowset), 0), SQL_SUCCESS);
    std::vector<SQLUSMALLINT> status(rowset);
    SQLULEN fetched = 0;
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowStatusPtr, status.data(), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
    std::vector<std::vector<uint8_t>> data(columns);
    std::vector<std::vector<SQLLEN>> lengths(columns, std::vector<SQLLEN>(rowset));
    for (int c = 0; c < columns; ++c) {
      data[c].assign(rowset * cols[c].Size + 16, kGuard);
      if (!getdata) {
        EXPECT_EQ(SQLBindCol(FStmt, static_cast<SQLUSMALLINT>(c + 1), cols[c].Type, data[c].data(),
                             static_cast<SQLLEN>(cols[c].Size), lengths[c].data()),
                  SQL_SUCCESS);
      }
    }
    auto collectDiags = [&] {
      for (const TDiagRecord& r : DiagRecords(FStmt, 499)) {
        const SQLLEN absolute = r.Row > 0 ? r.Row + static_cast<SQLLEN>(out.Status.size()) : r.Row;
        out.Diags.push_back(r.State + " row " + std::to_string(absolute) + " col " + std::to_string(r.Column));
      }
    };
    Open(select, false);
    for (int fetch = 0; fetch < 10; ++fetch) {
      for (int c = 0; c < columns; ++c) {
        std::fill(data[c].begin(), data[c].end(), kGuard);
        std::fill(lengths[c].begin(), lengths[c].end(), -12345);
      }
      const SQLRETURN rc = SQLFetch(FStmt);
      if (rc == SQL_NO_DATA) break;
      collectDiags();
      if (getdata) {
        status[0] = kRowSuccess;
        for (int c = 0; c < columns; ++c) {
          const SQLRETURN got = SQLGetData(FStmt, static_cast<SQLUSMALLINT>(c + 1), cols[c].Type, data[c].data(),
                                           static_cast<SQLLEN>(cols[c].Size), lengths[c].data());
          if (got == SQL_ERROR) status[0] = kRowError;
          if (got == SQL_SUCCESS_WITH_INFO && status[0] == kRowSuccess) status[0] = kRowSuccessWithInfo;
          collectDiags();
        }
      }
      for (SQLULEN r = 0; r < fetched; ++r) {
        std::vector<uint8_t> cells;
        for (int c = 0; c < columns; ++c) {
          const uint8_t* e = data[c].data() + r * cols[c].Size;
          // A value in error leaves its element as it was: only the length word tells.
          const bool failed = std::any_of(out.Diags.begin(), out.Diags.end(), [&](const std::string& d) {
            return d.rfind("22", 0) == 0 && d.find(" row " + std::to_string(out.Status.size() + 1) + " col " +
                                                   std::to_string(c + 1)) != std::string::npos;
          });
          // Nor does a NULL (a zero date read as NULL included) tell by its element.
          const bool null = lengths[c][r] == -1;
          if (!failed && !null) cells.insert(cells.end(), e, e + cols[c].Size);
          const auto* l = reinterpret_cast<const uint8_t*>(&lengths[c][r]);
          if (!failed) cells.insert(cells.end(), l, l + sizeof(SQLLEN));
          cells.push_back(failed ? 1 : 0);
        }
        out.Cells.push_back(cells);
        out.Status.push_back(status[r]);
      }
      for (int c = 0; c < columns; ++c)
        for (size_t k = rowset * cols[c].Size; k < data[c].size(); ++k)
          EXPECT_EQ(data[c][k], kGuard) << "column " << c + 1 << " written past its elements";
    }
    std::sort(out.Diags.begin(), out.Diags.end());
    CloseAndUnbindRowset();
    return out;
  };
  const TRun converted = run(3, true, false);
  ASSERT_EQ(converted.Status.size(), 7u);
  // The cases the table is for do occur: overflow, no number, cut text.
  auto has = [&](const std::string& state, int column) {
    const std::string tail = " col " + std::to_string(column);
    return std::any_of(converted.Diags.begin(), converted.Diags.end(), [&](const std::string& d) {
      return d.rfind(state, 0) == 0 && d.size() >= tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0;
    });
  };
  EXPECT_TRUE(has("22003", 4)) << "BIGINT into SQL_C_SLONG";
  EXPECT_TRUE(has("22003", 5)) << "BIGINT into SQL_C_STINYINT";
  EXPECT_TRUE(has("22018", 14)) << "'x12' into SQL_C_SLONG";
  EXPECT_TRUE(has("01004", 13)) << "VARCHAR into 2 bytes";
  for (const auto& [rowset, getdata] : {std::pair<SQLULEN, bool>{1, false}, {2, false}, {3, false}, {1, true}}) {
    SCOPED_TRACE((getdata ? "SQLGetData, rowsets of " : "forward-only rowsets of ") + std::to_string(rowset));
    const TRun other = run(rowset, false, getdata);
    ASSERT_EQ(other.Status, converted.Status);
    ASSERT_EQ(other.Cells.size(), converted.Cells.size());
    for (size_t r = 0; r < converted.Cells.size(); ++r)
      for (size_t k = 0; k < converted.Cells[r].size(); ++k)
        ASSERT_EQ(other.Cells[r][k], converted.Cells[r][k]) << "row " << r + 1 << " byte " << k;
    EXPECT_EQ(other.Diags, converted.Diags);
  }
  // A few values as the server's texts read.
  Open(select, false);
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
  double d = 1;
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(FStmt, 8, C_DOUBLE, &d, 8, &len), SQL_SUCCESS);
  EXPECT_EQ(d, 1 / 3e0);
  int32_t n = 0;
  ASSERT_EQ(SQLGetData(FStmt, 14, C_SLONG, &n, 4, &len), SQL_SUCCESS);
  EXPECT_EQ(n, 12) << "blanks around a number";
  ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(FStmt, 15, C_DOUBLE, &d, 8, &len), SQL_SUCCESS);
  EXPECT_EQ(d, 0) << "'-0'";
  ASSERT_EQ(SQLGetData(FStmt, 8, C_DOUBLE, &d, 8, &len), SQL_SUCCESS);
  EXPECT_EQ(d, 2 / 3e0);
  SQLFreeStmt(FStmt, 0);
}

// Bound columns changed between two fetches of one result, by every way an
// application has: SQLBindCol (another type, buffer, length, length word,
// unbinding), the ARD's fields (data, indicator and octet-length pointers,
// octet length, type, precision and scale, count), the statement's bind
// offset (its pointer and the value it points to), row array size and bind
// type, an explicit ARD (set, changed, shared with another statement and
// rebound through it, copied onto), SQLGetData between the fetches. Every
// fetch after the change must give what a new statement bound the same way
// gives for the same rows: every buffer byte, length word, return code, row
// count, row status and diagnostic; and the change must show (where it can)
// against a statement that did not make it.
TEST_F(LiveFetchTest, BoundColumnsChangedBetweenFetchesReadAsOnANewStatement) {
  constexpr SQLSMALLINT C_NUMERIC = 2;
  constexpr SQLINTEGER kBindType = 5, kBindOffsetPtr = 23, kCursorType = 6, kAppRowDesc = 10010;
  constexpr int kColumns = 8, kRows = 80;
  namespace F = descfield;
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("SET SESSION sql_mode = ''");
  Exec("CREATE TABLE " + R + " (id INT PRIMARY KEY, i INT, b BIGINT, d DOUBLE, n DECIMAL(18,4), s VARCHAR(20), "
       "dt DATETIME, bl BLOB)");
  Exec("INSERT INTO " + R + " SELECT seq, IF(seq % 9 = 0, NULL, CAST(seq AS SIGNED) * 7 - 300), IF(seq % 9 = 0, NULL, seq * 1000003), "
       "IF(seq % 9 = 0, NULL, seq / 7), IF(seq % 9 = 0, NULL, CAST(seq AS SIGNED) * 1.2345 - 20), "
       "IF(seq % 9 = 0, NULL, CONCAT('value number ', seq)), "
       "IF(seq % 9 = 0, NULL, IF(seq % 13 = 0, '0000-00-00 00:00:00', "
       "TIMESTAMP('2024-01-01 00:00:00') + INTERVAL seq * 3601 SECOND)), "
       "IF(seq % 9 = 0, NULL, UNHEX(MD5(seq))) FROM seq_1_to_" + std::to_string(kRows));
  const std::string select = "SELECT id, i, b, d, n, s, dt, bl FROM " + R;

  struct TArea {
    uint8_t Data[kColumns][4][48];
    SQLLEN Ind[kColumns][24];
    uint8_t Spare[4][48];
    SQLLEN SpareInd[24];
  };
  // One statement's buffers and the handles a case made for it.
  struct TSide {
    TArea Area;
    SQLLEN Offset = 0;
    SQLULEN Fetched = 0;
    SQLUSMALLINT Status[4] = {};
    SQLHDESC Desc = nullptr;
    SQLHSTMT Other = nullptr;
  };
  using TStep = std::function<void(LiveFetchTest&, SQLHSTMT, TSide&)>;
  auto ard = [](SQLHSTMT st) {
    SQLHDESC d = nullptr;
    EXPECT_EQ(SQLGetStmtAttrW(st, kAppRowDesc, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  };
  auto setField = [](SQLHDESC d, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value) {
    ASSERT_EQ(SQLSetDescFieldW(d, rec, field, value, 0), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_DESC, d);
  };
  auto bind = [](SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT type, void* data, SQLLEN length, SQLLEN* ind) {
    ASSERT_EQ(SQLBindCol(st, column, type, data, length, ind), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, st);
  };
  // The fifth column (DECIMAL(18,4)) as a numeric structure of precision 18
  // and the given scale.
  auto numericStructure = [&](SQLSMALLINT scale) -> TStep {
    return [&, scale](LiveFetchTest&, SQLHSTMT st, TSide& s) {
      SQLHDESC d = ard(st);
      setField(d, 5, F::Type, test::Int(C_NUMERIC));
      setField(d, 5, F::Precision, test::Int(18));
      setField(d, 5, F::Scale, test::Int(scale));
      setField(d, 5, F::DataPtr, s.Area.Data[4]);
    };
  };
  auto attr = [](SQLHSTMT st, SQLINTEGER attribute, SQLPOINTER value) {
    ASSERT_EQ(SQLSetStmtAttrW(st, attribute, value, 0), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, st);
  };
  // Every column as text of 40 bytes, the second as a 4-byte integer.
  auto bindAll = [&](SQLHSTMT st, TSide& s) {
    for (SQLUSMALLINT c = 1; c <= kColumns; ++c)
      bind(st, c, c == 2 ? C_SLONG : C_CHAR, s.Area.Data[c - 1], c == 2 ? 4 : 40, s.Area.Ind[c - 1]);
  };
  // An explicit ARD for the statement, shared with a second statement
  // (both bound through it from then on).
  auto explicitARD = [&](SQLHSTMT st, TSide& s) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, FDbc, &s.Desc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &s.Other), SQL_SUCCESS);
    attr(st, kAppRowDesc, s.Desc);
    attr(s.Other, kAppRowDesc, s.Desc);
  };
  struct TCase {
    const char* Name;
    TStep Setup;   // applied to every statement before the execute
    TStep Change;  // between two fetches; before the execute on the new statement
    int At = 3;    // fetches before the change
    bool Differs = true;
  };
  const TCase cases[] = {
      {"nothing changed", nullptr, nullptr, 3, false},
      {"a column bound to another type", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 4, C_DOUBLE, s.Area.Data[3], 8, s.Area.Ind[3]); }},
      {"a column bound to another type at a block's end", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 3, C_SBIGINT, s.Area.Data[2], 8, s.Area.Ind[2]); }, 64},
      {"a column bound to another buffer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 6, C_CHAR, s.Area.Spare, 40, s.Area.Ind[5]); }},
      {"a column bound with a shorter buffer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 6, C_CHAR, s.Area.Data[5], 7, s.Area.Ind[5]); }},
      {"a number bound with a buffer too short for it", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 4, C_CHAR, s.Area.Data[3], 4, s.Area.Ind[3]); }},
      {"a column bound with another length word", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 5, C_CHAR, s.Area.Data[4], 40, s.Area.SpareInd); }},
      {"a column bound with a length word only", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 7, C_CHAR, nullptr, 0, s.Area.Ind[6]); }},
      {"a column unbound", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { bind(st, 7, C_CHAR, nullptr, 0, nullptr); }},
      {"every column unbound, two bound again", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         ASSERT_EQ(SQLFreeStmt(st, 2 /* SQL_UNBIND */), SQL_SUCCESS);
         bind(st, 8, C_CHAR, s.Area.Data[7], 40, s.Area.Ind[7]);
         bind(st, 1, C_CHAR, s.Area.Data[0], 40, s.Area.Ind[0]);
       }},
      {"the ARD's data pointer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { setField(ard(st), 3, F::DataPtr, s.Area.Spare); }},
      {"the ARD's octet length", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { setField(ard(st), 6, F::OctetLength, test::Int(5)); }},
      {"the ARD's octet length and data pointer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         setField(ard(st), 3, F::OctetLength, test::Int(6));
         setField(ard(st), 3, F::DataPtr, s.Area.Data[2]);
       }},
      {"a record set through SQLSetDescRec", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         ASSERT_EQ(SQLSetDescRec(ard(st), 4, C_CHAR, 0, 5, 0, 0, s.Area.Spare, s.Area.SpareInd, s.Area.Ind[3]),
                   SQL_SUCCESS);
       }},
      {"the ARD's indicator pointer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { setField(ard(st), 5, F::IndicatorPtr, s.Area.SpareInd); }},
      {"the ARD's octet-length pointer cleared", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { setField(ard(st), 6, F::OctetLengthPtr, nullptr); }},
      {"the ARD's indicator and octet-length pointers cleared", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) {
         setField(ard(st), 4, F::IndicatorPtr, nullptr);
         setField(ard(st), 4, F::OctetLengthPtr, nullptr);
       }},
      {"a column bound to a type it cannot take", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 8, C_TYPE_DATE, s.Area.Data[7], 6, s.Area.Ind[7]); }},
      {"an unbound column bound again",
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { bind(st, 7, C_CHAR, nullptr, 0, nullptr); },
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 7, C_CHAR, s.Area.Data[6], 40, s.Area.Ind[6]); }},
      {"an unbound column given length words in the ARD",
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { bind(st, 7, C_CHAR, nullptr, 0, nullptr); },
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         setField(ard(st), 7, F::IndicatorPtr, s.Area.Ind[6]);
         setField(ard(st), 7, F::OctetLengthPtr, s.Area.SpareInd);
       }},
      {"the ARD's type and data pointer", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         setField(ard(st), 3, F::ConciseType, test::Int(C_SBIGINT));
         setField(ard(st), 3, F::DataPtr, s.Area.Data[2]);
       }},
      {"the ARD's type alone", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { setField(ard(st), 4, F::Type, test::Int(C_DOUBLE)); }},
      {"a time stamp bound as a structure", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         bind(st, 7, C_TYPE_TIMESTAMP, s.Area.Data[6], 16, s.Area.Ind[6]);
       }},
      {"a decimal as a numeric structure",
       nullptr,
       numericStructure(4)},
      {"a numeric structure's scale",
       numericStructure(4),
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         setField(ard(st), 5, F::Scale, test::Int(1));
         setField(ard(st), 5, F::DataPtr, s.Area.Data[4]);
       }},
      {"a numeric structure's precision",
       numericStructure(2),
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         setField(ard(st), 5, F::Precision, test::Int(3));
         setField(ard(st), 5, F::DataPtr, s.Area.Data[4]);
       }},
      {"the ARD's count lowered", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { setField(ard(st), 0, F::Count, test::Int(4)); }},
      {"a bind offset set", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         s.Offset = 48;
         attr(st, kBindOffsetPtr, &s.Offset);
       }},
      {"the bind offset's value",
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         s.Offset = 0;
         attr(st, kBindOffsetPtr, &s.Offset);
       },
       [&](LiveFetchTest&, SQLHSTMT, TSide& s) { s.Offset = 96; }},
      {"a larger row array", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { attr(st, kRowArraySize, test::Int(3)); }},
      {"rowsets of three bound to another type", [&](LiveFetchTest&, SQLHSTMT st, TSide&) {
         attr(st, kRowArraySize, test::Int(3));
       },
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 2, C_CHAR, s.Area.Data[1], 40, s.Area.Ind[1]); }},
      {"row-wise binding", [&](LiveFetchTest&, SQLHSTMT st, TSide&) { attr(st, kRowArraySize, test::Int(2)); },
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { attr(st, kBindType, test::Int(48)); }},
      {"a static cursor bound to another buffer",
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { attr(st, kCursorType, test::Int(3)); },
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) { bind(st, 8, C_CHAR, s.Area.Spare, 40, s.Area.Ind[7]); }},
      {"an explicit ARD set", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         explicitARD(st, s);
         bind(st, 2, C_CHAR, s.Area.Data[1], 40, s.Area.Ind[1]);
         bind(st, 6, C_CHAR, s.Area.Data[5], 10, s.Area.Ind[5]);
       }},
      {"an explicit ARD changed through another statement sharing it",
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         explicitARD(st, s);
         bindAll(st, s);
       },
       [&](LiveFetchTest&, SQLHSTMT, TSide& s) { bind(s.Other, 6, C_CHAR, s.Area.Spare, 9, s.Area.SpareInd); }},
      {"an explicit ARD's field", [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         explicitARD(st, s);
         bindAll(st, s);
       },
       [&](LiveFetchTest&, SQLHSTMT, TSide& s) { setField(s.Desc, 4, F::OctetLength, test::Int(3)); }},
      {"an explicit ARD dropped",
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         explicitARD(st, s);
         bind(st, 3, C_CHAR, s.Area.Data[2], 40, s.Area.Ind[2]);
       },
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { attr(st, kAppRowDesc, nullptr); }},
      {"another statement's ARD copied onto the ARD", nullptr,
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &s.Other), SQL_SUCCESS);
         bind(s.Other, 1, C_SBIGINT, s.Area.Data[0], 8, s.Area.Ind[0]);
         bind(s.Other, 4, C_CHAR, s.Area.Spare, 12, s.Area.SpareInd);
         ASSERT_EQ(SQLCopyDesc(ard(s.Other), ard(st)), SQL_SUCCESS);
       }},
      {"an unbound column read through SQLGetData",
       [&](LiveFetchTest&, SQLHSTMT st, TSide&) { bind(st, 8, C_CHAR, nullptr, 0, nullptr); },
       [&](LiveFetchTest&, SQLHSTMT st, TSide& s) {
         // Before the execute there is nothing to read (and the new
         // statement is refused).
         SQLGetData(st, 8, C_BINARY, s.Area.Spare, 16, s.Area.SpareInd);
         SQLGetData(st, 7, C_TYPE_TIMESTAMP, s.Area.Spare[1], 16, s.Area.SpareInd);
       },
       3, false},
  };

  // The fetch's answer, diagnostics and every byte the application gave.
  auto snapshot = [&](SQLHSTMT st, SQLRETURN rc, const TSide& s) {
    std::string out = "rc " + std::to_string(rc) + " fetched " + std::to_string(s.Fetched) + " status";
    for (SQLUSMALLINT x : s.Status) out += " " + std::to_string(x);
    for (const TDiagRecord& r : DiagRecords(st, 19))
      out += " | " + r.State + " row " + std::to_string(r.Row) + " col " + std::to_string(r.Column);
    out += "\n";
    out.append(reinterpret_cast<const char*>(&s.Area), sizeof s.Area);
    return out;
  };
  // A statement bound as the case says, on the rows after `skip`: the
  // snapshots of its fetches from the change on (`change`: made before the
  // execute; otherwise after `at` fetches, which also give `skip`).
  struct TRun {
    std::vector<std::string> Fetches;
    int Skipped = 0;
  };
  auto run = [&](const TCase& k, bool change, bool afterFetches, int skip) {
    TRun r;
    auto s = std::make_unique<TSide>();
    SQLHSTMT st = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &st), SQL_SUCCESS);
    attr(st, kRowsFetchedPtr, &s->Fetched);
    attr(st, kRowStatusPtr, s->Status);
    bindAll(st, *s);
    if (k.Setup) k.Setup(*this, st, *s);
    if (change && !afterFetches && k.Change) k.Change(*this, st, *s);
    std::string sql = select + (afterFetches ? "" : " WHERE id > " + std::to_string(skip)) + " ORDER BY id";
    auto text = AppString(sql);
    EXPECT_EQ(SQLExecDirectW(st, text.data(), SQL_NTS), SQL_SUCCESS) << test::DiagRecords(SQL_HANDLE_STMT, st);
    for (int f = 0;; ++f) {
      if (afterFetches && f == k.At && change && k.Change) k.Change(*this, st, *s);
      std::memset(&s->Area, 0x55, sizeof s->Area);
      std::memset(s->Status, 0x77, sizeof s->Status);
      s->Fetched = 0x5555;
      const SQLRETURN rc = SQLFetch(st);
      if (!afterFetches || f >= k.At) r.Fetches.push_back(snapshot(st, rc, *s));
      else if (rc != SQL_NO_DATA) r.Skipped += static_cast<int>(s->Fetched);
      // A fetch refused as a whole does not move the cursor.
      if (rc == SQL_NO_DATA || r.Fetches.size() == kRows + 5) break;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (s->Other) SQLFreeHandle(SQL_HANDLE_STMT, s->Other);
    if (s->Desc) SQLFreeHandle(SQL_HANDLE_DESC, s->Desc);
    return r;
  };
  // The first fetch where two runs differ, with the bytes around the first
  // difference.
  auto firstDifference = [](const TRun& a, const TRun& b) -> std::string {
    for (size_t f = 0; f < std::min(a.Fetches.size(), b.Fetches.size()); ++f) {
      const std::string& x = a.Fetches[f];
      const std::string& y = b.Fetches[f];
      if (x == y) continue;
      size_t at = 0;
      while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
      auto hex = [&](const std::string& v) {
        std::string h;
        char buf[4];
        for (size_t i = at; i < std::min(v.size(), at + 24); ++i) {
          std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v[i]));
          h += buf;
        }
        return h;
      };
      return "fetch " + std::to_string(f) + " byte " + std::to_string(at) + ":\n" + x.substr(0, x.find('\n')) +
             "\n" + y.substr(0, y.find('\n')) + "\n" + hex(x) + "\n" + hex(y);
    }
    return a.Fetches.size() == b.Fetches.size() ? "" : "fetch counts differ";
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    const TRun changed = run(k, true, true, 0);
    ASSERT_GT(changed.Skipped, 0);
    const TRun fresh = run(k, true, false, changed.Skipped);
    const TRun unchanged = run(k, false, false, changed.Skipped);
    ASSERT_GT(fresh.Fetches.size(), 10u);
    EXPECT_EQ(firstDifference(changed, fresh), "");
    EXPECT_EQ(changed.Fetches != unchanged.Fetches, k.Differs) << firstDifference(changed, unchanged);
  }
  Exec("DROP TABLE " + R);
}

// Blob values of rows read ahead in blocks: a block's blobs serve the rows
// of the next block, so every row must hold its own value whatever the
// previous row at that place held: NULL, empty, short, long (past the piece
// a reused blob keeps) values in turn, read row by row bound and through
// SQLGetData (some in two parts), in rowsets, through a static cursor, and
// by a second statement on the same handle.
TEST_F(LiveFetchTest, BlobsOfReusedBlocksHoldEachRowsValue) {
  constexpr int kRows = 150;
  static constexpr int kLength[7] = {-1, 0, 5, 900, 3000, 1024, 1025};
  auto expected = [](int id) -> std::pair<bool, std::string> {
    const int len = kLength[id % 7];
    if (len < 0) return {false, {}};
    if (len == 0) return {true, {}};
    return {true, std::string("\x00\xFF", 2) + std::string(static_cast<size_t>(len), static_cast<char>('A' + id % 26))};
  };
  Exec("DROP TABLE IF EXISTS " + R);
  Exec("CREATE TABLE " + R + " (id INT PRIMARY KEY, b MEDIUMBLOB, n INT)");
  Exec("INSERT INTO " + R +
       " SELECT seq, CASE seq % 7 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE CONCAT(UNHEX('00FF'), REPEAT(CHAR(65 + seq % 26), "
       "ELT(seq % 7 - 1, 5, 900, 3000, 1024, 1025))) END, seq * 3 FROM seq_1_to_" +
       std::to_string(kRows));
  auto check = [&](int id, SQLLEN len, const uint8_t* data, const std::string& how) {
    const auto want = expected(id);
    SCOPED_TRACE(how + " id " + std::to_string(id));
    if (!want.first) {
      EXPECT_EQ(len, -1);
      return;
    }
    ASSERT_EQ(len, static_cast<SQLLEN>(want.second.size()));
    EXPECT_EQ(std::memcmp(data, want.second.data(), want.second.size()), 0);
  };
  const std::string select = "SELECT id, b, n FROM " + R + " ORDER BY id";
  // Row by row, bound.
  {
    Open(select, false);
    int32_t id = 0, n = 0;
    std::vector<uint8_t> b(4000);
    SQLLEN bLen = 0;
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_BINARY, b.data(), static_cast<SQLLEN>(b.size()), &bLen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 3, C_SLONG, &n, 0, nullptr), SQL_SUCCESS);
    for (int row = 1; row <= kRows; ++row) {
      ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
      ASSERT_EQ(id, row);
      EXPECT_EQ(n, 3 * row);
      check(row, bLen, b.data(), "bound");
    }
    EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
    SQLFreeStmt(FStmt, 2);
  }
  // Row by row through SQLGetData, every fifth value in two parts; then the
  // same through a static cursor.
  for (bool isStatic : {false, true}) {
    SQLFreeStmt(FStmt, 0);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(isStatic ? 3 : 0)), 0), SQL_SUCCESS);
    Open(select, false);
    for (int row = 1; row <= kRows; ++row) {
      ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
      const auto want = expected(row);
      std::vector<uint8_t> whole;
      SQLLEN len = 0;
      if (row % 5 == 0 && want.first && want.second.size() > 10) {
        TGot first = Get(2, C_BINARY, 10);
        ASSERT_EQ(first.Rc, SQL_SUCCESS_WITH_INFO) << Diag(SQL_HANDLE_STMT, FStmt);
        EXPECT_EQ(first.Len, static_cast<SQLLEN>(want.second.size()));
        whole.assign(first.Data.begin(), first.Data.begin() + 10);
        TGot rest = Get(2, C_BINARY, 4000);
        ASSERT_EQ(rest.Rc, SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
        ASSERT_EQ(rest.Len, static_cast<SQLLEN>(want.second.size() - 10));
        whole.insert(whole.end(), rest.Data.begin(), rest.Data.begin() + rest.Len);
        len = static_cast<SQLLEN>(whole.size());
      } else {
        TGot all = Get(2, C_BINARY, 4000);
        ASSERT_TRUE(all.Rc == SQL_SUCCESS) << Diag(SQL_HANDLE_STMT, FStmt);
        whole = all.Data;
        len = all.Len;
      }
      check(row, len, whole.data(), isStatic ? "static, SQLGetData" : "SQLGetData");
      TGot n = Get(3, C_CHAR, 16);
      ASSERT_EQ(n.Rc, SQL_SUCCESS);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(n.Data.data())), std::to_string(3 * row));
    }
    EXPECT_EQ(SQLFetch(FStmt), SQL_NO_DATA);
  }
  SQLFreeStmt(FStmt, 0);
  ASSERT_EQ(SQLSetStmtAttrW(FStmt, 6, reinterpret_cast<SQLPOINTER>(intptr_t(0)), 0), SQL_SUCCESS);
  // Rowsets of 9 rows, then a second statement on the same handle reading
  // the rows backwards, in the same blocks.
  for (bool backwards : {false, true}) {
    Open(backwards ? "SELECT id, b FROM " + R + " ORDER BY id DESC" : "SELECT id, b FROM " + R + " ORDER BY id",
         false);
    constexpr int kSet = 9;
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(kSet)), 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, &fetched, 0), SQL_SUCCESS);
    std::vector<int32_t> ids(kSet);
    std::vector<uint8_t> b(kSet * 4000);
    std::vector<SQLLEN> bLen(kSet);
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, ids.data(), 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(FStmt, 2, C_BINARY, b.data(), 4000, bLen.data()), SQL_SUCCESS);
    int seen = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(FStmt)) == SQL_SUCCESS) {
      for (SQLULEN r = 0; r < fetched; ++r, ++seen) {
        const int want = backwards ? kRows - seen : seen + 1;
        ASSERT_EQ(ids[r], want);
        check(want, bLen[r], b.data() + 4000 * r, backwards ? "second statement" : "rowsets");
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << Diag(SQL_HANDLE_STMT, FStmt);
    EXPECT_EQ(seen, kRows);
    SQLFreeStmt(FStmt, 2);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowsFetchedPtr, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, reinterpret_cast<SQLPOINTER>(intptr_t(1)), 0), SQL_SUCCESS);
    SQLFreeStmt(FStmt, 0);
  }
}

// Manual-commit mode: a statement run while another statement's result is
// still streamed runs in the application's session (it sees the session's
// temporary table, and the transaction's rollback undoes it); the streamed
// result is read on from memory, every value as the server sent it, through
// SQLGetData in pieces, SQLMoreResults and the server's errors.
class LiveStoredRowsTest : public test::LiveOdbcTest {
protected:
  static constexpr SQLINTEGER kAutocommit = 102;
  void SetUp() override {
    LiveOdbcTest::SetUp();
    if (!Ready()) return;
    Exec("CREATE TEMPORARY TABLE odbc_live_stored (v INT) ENGINE=InnoDB");
    ASSERT_EQ(SQLSetConnectAttrW(FDbc, kAutocommit, test::Int(0), 0), SQL_SUCCESS);
  }
  void TearDown() override {
    for (SQLHANDLE h : FMore) SQLFreeHandle(SQL_HANDLE_STMT, h);
    if (FDbc) SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
    LiveOdbcTest::TearDown();
  }
  SQLHANDLE NewStmt() {
    SQLHANDLE h = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &h), SQL_SUCCESS);
    FMore.push_back(h);
    return h;
  }
  static std::string Diag(SQLHANDLE st) { return test::DiagRecords(SQL_HANDLE_STMT, st); }
  static SQLRETURN Run(SQLHANDLE st, const std::string& sql, bool prepared) {
    std::u16string text = U(sql);
    if (!prepared) return SQLExecDirectW(st, text.data(), SQL_NTS);
    SQLRETURN rc = SQLPrepareW(st, text.data(), SQL_NTS);
    return rc == SQL_SUCCESS ? SQLExecute(st) : rc;
  }
  // One value of a one-row query on another statement of the connection.
  std::string One(const std::string& sql) {
    SQLHANDLE st = NewStmt();
    EXPECT_EQ(Run(st, sql, false), SQL_SUCCESS) << Diag(st);
    char buf[64] = {};
    SQLLEN len = 0;
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS) << Diag(st);
    EXPECT_EQ(SQLGetData(st, 1, C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS) << Diag(st);
    SQLFreeStmt(st, 0);
    return buf;
  }
  // The next row of "seq, pad" (the pad 48 letters chosen by seq), read
  // with SQLGetData, the pad in pieces of 7 characters as SQL_C_CHAR or
  // SQL_C_WCHAR; false at the end.
  bool NextRow(SQLHANDLE st, int64_t want, bool wide) {
    SQLRETURN rc = SQLFetch(st);
    if (rc == SQL_NO_DATA) return false;
    EXPECT_EQ(rc, SQL_SUCCESS) << Diag(st);
    if (rc != SQL_SUCCESS) return false;
    int64_t seq = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(st, 1, C_SBIGINT, &seq, 0, &ind), SQL_SUCCESS) << Diag(st);
    EXPECT_EQ(seq, want);
    std::string pad;
    for (;;) {
      SQLLEN len = 0;
      if (wide) {
        char16_t buf[8] = {};  // 7 characters and the terminator (2-byte units)
        rc = SQLGetData(st, 2, C_WCHAR, buf, sizeof buf, &len);
        if (rc == SQL_NO_DATA) break;
        for (int i = 0; i < 7 && buf[i]; ++i) pad += static_cast<char>(buf[i]);
      } else {
        char buf[8] = {};
        rc = SQLGetData(st, 2, C_CHAR, buf, sizeof buf, &len);
        if (rc == SQL_NO_DATA) break;
        pad += buf;
      }
      EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << Diag(st);
      if (rc == SQL_SUCCESS || !(rc == SQL_SUCCESS_WITH_INFO)) break;
    }
    EXPECT_EQ(pad, std::string(48, static_cast<char>('A' + want % 26))) << "row " << want;
    return seq == want;
  }
  std::vector<SQLHANDLE> FMore;
};

const char* const kStoredBig = "SELECT seq, REPEAT(CHAR(65 + seq % 26 USING ascii), 48) FROM seq_1_to_100000";

TEST_F(LiveStoredRowsTest, AStatementWhileAResultStreamsRunsInTheSession) {
  for (bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "direct");
    SQLHANDLE a = NewStmt(), c = NewStmt();
    ASSERT_EQ(Run(a, kStoredBig, prepared), SQL_SUCCESS) << Diag(a);
    int64_t ra = 0, rc = 0;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(NextRow(a, ++ra, i % 2 == 1));
    SQLHANDLE b = NewStmt();
    ASSERT_EQ(Run(b, "INSERT INTO odbc_live_stored VALUES (1)", !prepared), SQL_SUCCESS) << Diag(b);
    EXPECT_EQ(One("SELECT COUNT(*) FROM odbc_live_stored"), "1");
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(NextRow(a, ++ra, false));
    // A second streamed result, then the end of the transaction while it
    // streams: the cursors stay (SQL_CB_PRESERVE).
    ASSERT_EQ(Run(c, kStoredBig, !prepared), SQL_SUCCESS) << Diag(c);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(NextRow(c, ++rc, true));
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK), SQL_SUCCESS)
        << test::DiagRecords(SQL_HANDLE_DBC, FDbc);
    EXPECT_EQ(One("SELECT COUNT(*) FROM odbc_live_stored"), "0");
    // In turn to the end, every value checked.
    bool moreA = true, moreC = true;
    while (moreA || moreC) {
      if (moreA) {
        moreA = NextRow(a, ra + 1, ra % 3 == 0);
        ra += moreA ? 1 : 0;
      }
      if (moreC) {
        moreC = NextRow(c, rc + 1, rc % 5 == 0);
        rc += moreC ? 1 : 0;
      }
      if (HasFailure()) return;
    }
    EXPECT_EQ(ra, 100000);
    EXPECT_EQ(rc, 100000);
    EXPECT_EQ(SQLFetch(a), SQL_NO_DATA);
    SQLFreeStmt(a, 0);
    SQLFreeStmt(c, 0);
  }
}

TEST_F(LiveStoredRowsTest, TheResultsOfACallBeingReadComeAfterTheStatement) {
  Exec("DROP PROCEDURE IF EXISTS odbc_live_stored_two");
  Exec("DROP PROCEDURE IF EXISTS odbc_live_stored_fails");
  Exec(std::string("CREATE PROCEDURE odbc_live_stored_two() BEGIN ") + kStoredBig +
       "; SELECT seq * 2 FROM seq_1_to_30000; SELECT COUNT(*) FROM odbc_live_stored; END");
  Exec(std::string("CREATE PROCEDURE odbc_live_stored_fails() BEGIN ") + kStoredBig +
       "; SELECT * FROM odbc_live_stored_no_such_table; END");
  struct TCase {
    const char* Call;
    bool Fails;
  } cases[] = {{"{CALL odbc_live_stored_two()}", false}, {"{CALL odbc_live_stored_fails()}", true}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Call);
    SQLHANDLE a = NewStmt(), b = NewStmt();
    ASSERT_EQ(Run(a, k.Call, false), SQL_SUCCESS) << Diag(a);
    int64_t ra = 0;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(NextRow(a, ++ra, i % 2 == 0));
    ASSERT_EQ(Run(b, "INSERT INTO odbc_live_stored VALUES (1)", false), SQL_SUCCESS) << Diag(b);
    EXPECT_EQ(One("SELECT COUNT(*) FROM odbc_live_stored"), "1");
    while (NextRow(a, ra + 1, ra % 2 == 0)) ++ra;
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(ra, 100000);
    if (k.Fails) {
      // The server's error of the call's next statement is the cursor's.
      EXPECT_EQ(SQLMoreResults(a), SQL_ERROR);
      EXPECT_EQ(test::FirstState(SQL_HANDLE_STMT, a), "42S02") << Diag(a);
    } else {
      ASSERT_EQ(SQLMoreResults(a), SQL_SUCCESS) << Diag(a);
      int64_t n = 0, sum = 0, v = 0;
      SQLLEN ind = 0;
      ASSERT_EQ(SQLBindCol(a, 1, C_SBIGINT, &v, 0, &ind), SQL_SUCCESS);
      while (SQLFetch(a) == SQL_SUCCESS) {
        ++n;
        sum += v;
      }
      EXPECT_EQ(n, 30000);
      EXPECT_EQ(sum, int64_t(30000) * 30001);
      ASSERT_EQ(SQLMoreResults(a), SQL_SUCCESS) << Diag(a);
      ASSERT_EQ(SQLFetch(a), SQL_SUCCESS) << Diag(a);
      // The call was read to its end before the insert ran.
      EXPECT_EQ(v, 0);
      SQLRETURN rc;
      while ((rc = SQLMoreResults(a)) == SQL_SUCCESS) {
      }
      EXPECT_EQ(rc, SQL_NO_DATA) << Diag(a);
      SQLFreeStmt(a, 3);  // SQL_UNBIND
    }
    SQLFreeStmt(a, 0);
    // The connection goes on, the insert still in the transaction.
    EXPECT_EQ(One("SELECT COUNT(*) FROM odbc_live_stored"), "1");
    ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(One("SELECT COUNT(*) FROM odbc_live_stored"), "0");
  }
  Exec("DROP PROCEDURE odbc_live_stored_two");
  Exec("DROP PROCEDURE odbc_live_stored_fails");
}

}  // namespace
}  // namespace ombrix
