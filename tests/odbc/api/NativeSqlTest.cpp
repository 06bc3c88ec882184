// SQLNativeSqlW through the exported function: the text comes back as the
// application wrote it, in both widths, with truncation and the full length.
#include <gtest/gtest.h>

#include <stdexcept>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/api/TestSupport.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;

struct TNativeSqlFixture {
  SQLHANDLE Env = nullptr;
  SQLHANDLE Dbc = nullptr;
  explicit TNativeSqlFixture(TUnicodeType width) {
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &Env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(3), 0),
              SQL_SUCCESS);
    THandleRef env = IsValidHandle(Env, THandleType::htEnvironment, false);
    if (!env) throw std::runtime_error("no environment");
    RootEnvironment(*env)->UnicodeInfo().SetType(width);
    RootEnvironment(*env)->UnicodeInfo().SetUnit(TUnicodeCharLength::ulInChars);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc), SQL_SUCCESS);
  }
  ~TNativeSqlFixture() {
    SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, Env);
  }
};

TEST(NativeSql, TextComesBackUnchangedInBothWidths) {
  const std::u32string text = U"SELECT {d '2024-01-31'}, {fn UCASE('\U0001F600')}";
  for (unsigned unit : {2u, 4u}) {
    TNativeSqlFixture f(unit == 4 ? TUnicodeType::utUCS4 : TUnicodeType::utUTF16);
    std::vector<uint8_t> in = AppChars(text, unit);
    std::vector<uint8_t> out(200 * unit, 0xEE);
    SQLINTEGER length = -1;
    EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), SQL_NTS, out.data(), 200, &length), SQL_SUCCESS);
    EXPECT_EQ(AppText(out.data(), unit), "SELECT {d '2024-01-31'}, {fn UCASE('\xF0\x9F\x98\x80')}");
    // Characters of the application's width: the emoji is two UTF-16 units.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(text.size() + (unit == 2 ? 1 : 0)));

    // An explicit length takes only that many characters.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), 6, out.data(), 200, &length), SQL_SUCCESS);
    EXPECT_EQ(AppText(out.data(), unit), "SELECT");
    EXPECT_EQ(length, 6);
  }
}

TEST(NativeSql, TruncationAndArgumentErrors) {
  TNativeSqlFixture f(TUnicodeType::utUTF16);
  std::vector<uint8_t> in = AppChars(U"SELECT 1", 2);
  std::vector<uint8_t> out(16, 0xEE);
  SQLINTEGER length = -1;
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), SQL_NTS, out.data(), 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(AppText(out.data(), 2), "SEL");
  EXPECT_EQ(length, 8);
  // The output buffer may be left out to learn the length. With a length of
  // 0 it holds none of the text (01004: unixODBC passes an application's
  // buffer of length 0 on as a null pointer).
  length = -1;
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), SQL_NTS, nullptr, 200, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 8);
  length = -1;
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), SQL_NTS, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 8);
  length = -1;
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), SQL_NTS, out.data(), 0, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(AppText(out.data(), 2), "SEL");
  // A null input text and a negative length are refused.
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, nullptr, SQL_NTS, out.data(), 8, &length), SQL_ERROR);
  EXPECT_EQ(SQLNativeSqlW(f.Dbc, in.data(), -7, out.data(), 8, &length), SQL_ERROR);
  EXPECT_EQ(SQLNativeSqlW(nullptr, in.data(), SQL_NTS, out.data(), 8, &length), SQL_INVALID_HANDLE);
}

}  // namespace
}  // namespace ombrix
