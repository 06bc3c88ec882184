#include "runtime/NXSysUtils.h"

#include <gtest/gtest.h>

#include "runtime/NXUtf8.h"

using namespace ombrix;

TEST(SysUtils, Utf8RoundTrip) {
  const std::string samples[] = {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC 5",
                                 "\xF0\x9F\x98\x80 smile", "\xEF\xBF\xBF"};
  for (const auto& s : samples) EXPECT_EQ(WideToUtf8(Utf8ToWide(s)), s);
  EXPECT_EQ(Utf8ToWide("\xF0\x9F\x98\x80"), (WideString{0xD83D, 0xDE00}));
}

TEST(SysUtils, BrokenUtf8BecomesReplacement) {
  struct Case { std::string in; WideString out; } cases[] = {
      {"a\xC3", u"a\uFFFD"},                 // truncated at the end
      {"\xE2\x82", u"\uFFFD"},               // truncated three-byte form
      {"\xC0\xAF", u"\uFFFD"},               // overlong
      {"\xED\xA0\x80", u"\uFFFD"},           // encoded surrogate
      {"\xFF" "b", u"\uFFFD" "b"},           // invalid lead byte
      {"\xC3" "b", u"\uFFFD" "b"},           // continuation missing, next kept
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.out) << c.in;
  EXPECT_EQ(WideToUtf8(WideString{u'x', 0xD800}), "x\xEF\xBF\xBD");
}

// One character at a time: its code point and length, or U+FFFD and the
// length of the broken piece (its longest valid start).
TEST(SysUtils, DecodeUtf8ReadsOneCharacterOrOneBrokenPiece) {
  struct Case { std::string in; char32_t cp; int32_t len; } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3},   // the replacement character itself
      {"\x80", 0xFFFD, 1},             // continuation byte alone
      {"\xC0\xA7", 0xFFFD, 1},        // overlong quote
      {"\xC1\xA0", 0xFFFD, 1},        // overlong back quote
      {"\xE0\x80\xA7", 0xFFFD, 1},   // overlong three-byte form
      {"\xF0\x80\x80\xA7", 0xFFFD, 1},
      {"\xED\xA0\x80", 0xFFFD, 1},   // encoded surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xF8\x88\x80\x80", 0xFFFD, 1},  // no such lead byte
      {"\xE2\x82", 0xFFFD, 2},        // cut at the end
      {"\xE2\x82" "A", 0xFFFD, 2},    // cut before an ASCII byte
      {"\xF0\x9F\x98", 0xFFFD, 3},
  };
  for (const auto& c : cases) {
    int32_t len = -1;
    const char32_t cp = DecodeUtf8(reinterpret_cast<const uint8_t*>(c.in.data()),
                                   static_cast<int32_t>(c.in.size()), 0, len);
    EXPECT_EQ(cp, c.cp) << c.in;
    EXPECT_EQ(len, c.len) << c.in;
  }
  // Reading starts at the index given and stops at the length given.
  const uint8_t text[] = {'a', 0xC3, 0xA9, 0xC3, 0xA9};
  int32_t len = 0;
  EXPECT_EQ(DecodeUtf8(text, 5, 1, len), char32_t{0xE9});
  EXPECT_EQ(len, 2);
  EXPECT_EQ(DecodeUtf8(text, 4, 3, len), char32_t{0xFFFD});
  EXPECT_EQ(len, 1);
}

TEST(SysUtils, FormatPlaceholders) {
  EXPECT_EQ(Format("Socket Error Code: %d($%X)", {10061, 10061}), "Socket Error Code: 10061($274D)");
  EXPECT_EQ(Format("%s%.8x", {"code ", 0x8002000B}), "code 8002000b");
  EXPECT_EQ(Format("%d|%5d|%-5d|%05d", {-42, 7, 7, -7}), "-42|    7|7    |-0007");
  EXPECT_EQ(Format(u"%s and %s", {u"\u00e9t\u00e9", "\xC3\xA9"}), u"\u00e9t\u00e9 and \u00e9");
  EXPECT_EQ(Format("100%% %u", {4000000000u}), "100% 4000000000");
  EXPECT_EQ(Format("%x", {-1}), "ffffffff");
  EXPECT_EQ(Format("%.3f", {2.5}), "2.500");
  EXPECT_EQ(Format("missing %s %d", {"one"}), "missing one ");
}

TEST(SysUtils, ExceptionMessageAndClone) {
  OMBRIX_DECLARE_EXCEPTION(ETest, Exception);
  ETest e(u"caf\u00e9");
  EXPECT_STREQ(e.what(), "caf\xC3\xA9");
  std::unique_ptr<Exception> copy(e.Clone());
  EXPECT_STREQ(copy->ClassName(), "ETest");
  EXPECT_THROW(copy->Raise(), ETest);
}

TEST(SysUtils, DefaultFormatSettings) {
  const TFormatSettings& fs = FormatSettings();
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.ThousandSeparator, ',');
  EXPECT_EQ(fs.DateSeparator, '-');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ShortDateFormat, "d/m/y");
  EXPECT_EQ(fs.LongTimeFormat, "hh:nn:ss");
}

TEST(SysUtilsText, TrimBlanksAndUpperAsciiLeaveOtherBytesAlone) {
  EXPECT_EQ(TrimBlanks(" \t\r\n a b \x01\x1f "), "a b");
  EXPECT_EQ(TrimBlanks("\x7f"), "\x7f");
  EXPECT_EQ(TrimBlanks("   "), "");
  EXPECT_EQ(TrimBlanks(std::string_view("\0x\0", 3)), "x");
  // UTF-8 sequences keep their bytes; only a-z change.
  EXPECT_EQ(UpperAscii("abz\xc3\xa9\xc3\xbf{}`~"), "ABZ\xc3\xa9\xc3\xbf{}`~");
  EXPECT_EQ(UpperAscii(""), "");
}
