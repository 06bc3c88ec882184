// Literals written by the MySQL connection read back by the real server: every
// byte value and every Unicode plane, in utf8mb4, latin1, gbk, sjis, big5 and
// cp932, with backslash escapes and under NO_BACKSLASH_ESCAPES. The server's
// HEX() of each literal must give exactly the bytes that were meant, so a
// literal that ended early, swallowed an escape or changed a byte shows.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "integration/TestPeers.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXParser.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXModules.h"
#include "runtime/NXTimeStamp.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"

namespace ombrix {
namespace {

using test::MariaDbServer;

void StartModules() { test::StartDriverModules(); }

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Literal {
  uint16_t DataType;
  Variant Value;
  bool Utf8Values;
  std::string ExpectedBytes;
  std::string What;
};

class RoundTrip {
public:
  RoundTrip(const MariaDbServer& db, const std::string& charset, bool backslash) {
    C.Open("UID=" + db.User + ";PWD=\"" + db.Password + "\";Server=" + db.Host +
           ";Port=" + std::to_string(db.Port) + ";Character Set=" + charset);
    if (!backslash) C.ExecSQL("SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')");
  }

  // Sends the literals in groups of one SELECT each and compares HEX().
  void Check(const std::vector<Literal>& items, size_t group = 40) {
    for (size_t first = 0; first < items.size(); first += group) {
      const size_t last = std::min(items.size(), first + group);
      AnsiStringBuilder sql(1024);
      sql.Append(AnsiString("SELECT "));
      for (size_t i = first; i < last; ++i) {
        if (i > first) sql.Append(',');
        sql.Append(AnsiString("HEX("));
        C.AppendValueToSQL(sql, items[i].DataType, items[i].Value, false, items[i].Utf8Values);
        sql.Append(')');
      }
      const AnsiString text = sql.ToString();
      TMySQLAPI* api = C.GetMySQLAPI();
      MYSQL h = C.GetMySQL();
      ASSERT_EQ(api->mysql_real_query(h, reinterpret_cast<const uint8_t*>(text.data()),
                                      static_cast<uint32_t>(text.size())),
                0)
          << items[first].What << ": " << api->mysql_error(h);
      MYSQL_RES r = api->mysql_use_result(h);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(api->mysql_num_fields(r), last - first);
      MYSQL_ROW row = api->mysql_fetch_row(r);
      ASSERT_NE(row, nullptr);
      for (size_t i = first; i < last; ++i) {
        const std::string got = api->_mysql_fetch_value_str(row, static_cast<int32_t>(i - first));
        EXPECT_EQ(got, Hex(items[i].ExpectedBytes)) << items[i].What;
      }
      while (api->mysql_fetch_row(r)) {
      }
      api->mysql_free_result(r);
    }
  }

  TMySQLConnection C;
};

const char* const kCharsets[] = {"utf8mb4", "latin1", "gbk", "sjis", "big5", "cp932"};

// Every single byte, every byte before each character that escaping treats
// specially (a lone lead byte of a multi-byte set before a quote or a
// backslash is the classic way to end a literal early), and all 256 bytes
// in a row.
std::vector<Literal> ByteLiterals() {
  std::vector<Literal> out;
  auto add = [&](const std::string& bytes, const std::string& what) {
    out.push_back({dtBytes,
                   Variant::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                   false, bytes, what});
  };
  for (int b = 0; b < 256; ++b) add(std::string(1, static_cast<char>(b)), "byte " + std::to_string(b));
  const char specials[] = {'\\', '\'', '"', '\0', '\n', 'a'};
  for (int b = 0x80; b < 256; ++b)
    for (char s : specials) {
      std::string v;
      v += static_cast<char>(b);
      v += s;
      v += "'x";
      add(v, "byte " + std::to_string(b) + " before " + std::to_string(static_cast<int>(s)));
    }
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  add(all, "all bytes");
  add(std::string(all.rbegin(), all.rend()), "all bytes reversed");
  return out;
}

// The code points of the test: the whole BMP (without surrogates) and in each
// supplementary plane its first and last code point and every 251st between.
std::vector<char32_t> CodePoints() {
  std::vector<char32_t> out;
  for (char32_t c = 1; c < 0x10000; ++c)
    if (c < 0xD800 || c > 0xDFFF) out.push_back(c);
  for (char32_t plane = 1; plane <= 16; ++plane) {
    const char32_t base = plane << 16;
    for (char32_t c = base; c <= base + 0xFFFF; c += 251) out.push_back(c);
    out.push_back(base + 0xFFFF);
  }
  return out;
}

void AppendUtf16(WideString& s, char32_t c) {
  if (c < 0x10000) {
    s += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    s += static_cast<char16_t>(0xD800 + (c >> 10));
    s += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

// Text in chunks: as UTF-16 (converted by the connection) and as 8-bit text
// already in the connection's character set. Characters the set cannot hold
// are left out of that set's text.
std::vector<Literal> TextLiterals(TMySQLConnection& c) {
  std::vector<Literal> out;
  WideString chunk;
  size_t n = 0;
  auto flush = [&] {
    if (chunk.empty()) return;
    const std::string bytes = c.EncodeText(chunk);
    const std::string what = "text chunk " + std::to_string(out.size() / 2);
    out.push_back({dtWStr, Variant(chunk), false, bytes, what + " (UTF-16)"});
    out.push_back({dtAStr, Variant(AnsiString(bytes)), false, bytes, what + " (8-bit)"});
    if (c.GetIsUtf8())
      out.push_back({dtWideMemo, Variant(chunk), true, bytes, what + " (UTF-8 values)"});
    chunk.clear();
    n = 0;
  };
  for (char32_t cp : CodePoints()) {
    WideString one;
    AppendUtf16(one, cp);
    if (!c.GetIsUtf8() && c.DecodeText(c.EncodeText(one)) != one) continue;
    chunk += one;
    if (++n == 1500) flush();
  }
  flush();
  return out;
}

class MyLiteralRoundTrip : public ::testing::TestWithParam<std::tuple<const char*, bool>> {};

TEST_P(MyLiteralRoundTrip, BytesAndTextComeBackUnchanged) {
  StartModules();
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  const auto [charset, backslash] = GetParam();
  RoundTrip t(db, charset, backslash);
  ASSERT_EQ(t.C.GetUsedCharset(), charset);
  ASSERT_EQ(t.C.GetBackslashEscapes(), backslash);
  t.Check(ByteLiterals());
  const std::vector<Literal> text = TextLiterals(t.C);
  // A set holds at least the ASCII range and, for the multi-byte sets, many
  // thousands of characters.
  ASSERT_FALSE(text.empty());
  t.Check(text, 4);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCharsetAndMode, MyLiteralRoundTrip,
    ::testing::Combine(::testing::ValuesIn(kCharsets), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<const char*, bool>>& info) {
      return std::string(std::get<0>(info.param)) +
             (std::get<1>(info.param) ? "_Backslash" : "_NoBackslashEscapes");
    });

}  // namespace
}  // namespace ombrix
