#include "runtime/NXSysUtils.h"

#include <gtest/gtest.h>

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
