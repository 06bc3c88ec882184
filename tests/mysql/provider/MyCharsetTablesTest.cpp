// The server's double-byte sets as the driver converts them: the
// characters the platform's code sets of the same names read and write
// otherwise (as the server's CONVERT gives them), a character of two
// sequences written as the server writes it, and characters the server's
// set lacks refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mysql/provider/MyCharsetTables.h"
#include "mysql/provider/MyClasses.h"
#include "runtime/NXCodePage.h"

namespace ombrix {
namespace {

std::string Hex(const AnsiString& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(MyCharsetTables, WriteAndReadAsTheServer) {
  struct {
    const char* Set;
    char16_t Char;
    const char* Bytes;  // nullptr: the set lacks the character
  } cases[] = {
      {"cp932", u'\uFF5E', "8160"}, {"cp932", u'\u301C', nullptr}, {"cp932", u'\u00A5', nullptr},
      {"cp932", u'\u2212', nullptr}, {"cp932", u'\u2170', "FA40"}, {"cp932", u'\u2460', "8740"},
      {"big5", u'\u2022', "A145"},  {"big5", u'\u203E', "A1C2"},  {"big5", u'\u223C', "A1E3"},
      {"big5", u'\u20AC', nullptr}, {"big5", u'\u2027', nullptr}, {"gbk", u'\u20AC', nullptr},
      {"gbk", u'\u4E2D', "D6D0"},   {"euckr", u'\uAC02', "8141"}, {"gb2312", u'\u4E2D', "D6D0"},
  };
  for (const auto& c : cases) {
    const TCodePageConverter* conv = CharsetConverter(c.Set);
    ASSERT_NE(conv, nullptr) << c.Set;
    AnsiString bytes;
    const bool held = conv->TryFromWide(std::u16string(1, c.Char), bytes);
    EXPECT_EQ(held, c.Bytes != nullptr) << c.Set << " U+" << std::hex << static_cast<int>(c.Char);
    if (!c.Bytes || !held) continue;
    EXPECT_EQ(Hex(bytes), c.Bytes) << c.Set;
    WideString back;
    // A character of two sequences reads back from the one written.
    ASSERT_TRUE(conv->TryToWide(bytes, back)) << c.Set;
    EXPECT_EQ(back, std::u16string(1, c.Char)) << c.Set;
  }
  // Both of cp932's sequences of U+2170 read as it; bytes of no character
  // of big5 are no text.
  WideString text;
  ASSERT_TRUE(CharsetConverter("cp932")->TryToWide("\xEE\xEF", text));
  EXPECT_EQ(text, u"\u2170");
  EXPECT_FALSE(CharsetConverter("big5")->TryToWide("\xA3\xE1", text));
}

// An application's locale code set read with the server's table of the
// same characters: Shift_JIS's ASCII is ASCII and no double-byte sequence
// reads as ASCII (cp932, not sjis, whose 0x815F is the backslash); GBK's and
// Big5's byte 0x80 is no character (iconv reads it as U+20AC and U+0080);
// code sets without such a table keep iconv's.
TEST(MyCharsetTables, LocaleCodeSetsReadAsTheServer) {
  struct {
    const char* CodeSet;
    const char* Bytes;
    const char16_t* Text;  // nullptr: no text of the set
  } cases[] = {
      {"SHIFT_JIS", "C:\\~", u"C:\\~"},
      {"SJIS", "\x81\x5F\x95\x5C", u"\uFF3C\u8868"},
      {"Shift_JIS", "\xA0", nullptr},
      {"GBK", "\x80", nullptr},
      {"gbk", "\xC4\xE3", u"\u4F60"},
      {"BIG5", "\x80", nullptr},
      {"EUC-KR", "\\", u"\\"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TCodePageTable> table = MySqlLocaleTable(c.CodeSet);
    ASSERT_NE(table, nullptr) << c.CodeSet;
    const TCodePageConverter conv(CharsetNameToCodePage(c.CodeSet), c.CodeSet, std::move(*table));
    WideString text;
    EXPECT_EQ(conv.TryToWide(c.Bytes, text), c.Text != nullptr) << c.CodeSet << " " << Hex(c.Bytes);
    if (c.Text) {
      EXPECT_EQ(text, c.Text) << c.CodeSet;
    }
  }
  EXPECT_EQ(MySqlLocaleTable("ISO-8859-1"), nullptr);
  EXPECT_EQ(MySqlLocaleTable("UTF-8"), nullptr);
}

}  // namespace
}  // namespace ombrix
