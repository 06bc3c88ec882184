/*
 * Pins down the edge behaviour of low-level text, hex, collation and byte-copy helpers, using
 * small buffers whose results can be worked out by hand. Several buffers are reused from one check
 * to the next, so statement order matters: a later call often relies on the bytes an earlier one
 * left behind. Filler values such as 0xEE and 'X' sit where a helper must not write or read.
 */
#include "runtime/MemUtils.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/NXCodePage.h"

using namespace ombrix;

TEST(MemUtils, Trimming) {
  // Trimming walks back from index 4: blank, NUL and blank are all dropped, 'b' stops it, and the
  // new length is 2. The 'X' at index 5 lies outside the count and would stop the walk at once if
  // it were looked at.
  char five[6] = {'a', 'b', ' ', '\0', ' ', 'X'};
  EXPECT_EQ(StrTrim(five, 5), 2);
  EXPECT_EQ(five[2], '\0');
  char blanks[6] = "     ";
  EXPECT_EQ(StrTrim(blanks, 5), 0);
  EXPECT_EQ(blanks[0], '\0');
  // A length of -1 means the text runs to its terminator.
  EXPECT_EQ(StrTrimmed("abc  ", -1), "abc");
  EXPECT_EQ(StrTrimmed("ab \0 c", 4), "ab");
  EXPECT_EQ(StrTrimmed("   ", 3), "");
  EXPECT_EQ(StrTrimmed(nullptr, -1), "");
  char16_t w[6] = {u'x', u' ', 0, u' ', u' ', u'Z'};
  // The copying form is checked first, while w still holds its blank, because StrTrimW then cuts
  // the array in place.
  EXPECT_EQ(StrTrimmedW(w, 5), u"x");
  EXPECT_EQ(StrTrimW(w, 5), 1);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(StrTrimmedW(u"ok ", -1), u"ok");
}

TEST(MemUtils, WideCStrings) {
  char16_t dst[8];
  StrCopyW(dst, u"abc");
  EXPECT_EQ(StrLenW(dst), 3);
  EXPECT_EQ(WideString(dst), u"abc");
  // The limit counts characters without the terminator. dst still holds "abc" here, so reading
  // back "ab" shows that a NUL was written over the 'c'.
  StrLCopyW(dst, u"abcdef", 2);
  EXPECT_EQ(WideString(dst), u"ab");
  StrLCopyW(dst, u"a", 5);
  EXPECT_EQ(WideString(dst), u"a");
  EXPECT_EQ(StrLenW(nullptr), 0);
}

TEST(MemUtils, Hexadecimal) {
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // The result counts whole bytes written. Conversion stops at the first "z", so out[2] keeps its
  // 0xEE filler.
  EXPECT_EQ(HexToBinA("0A1bzz", out, 3), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0x1B);
  EXPECT_EQ(out[2], 0xEE);
  // "G" lies between '0' and 'f' without being a hex digit: such a pair is still consumed and
  // counted, and here stores zero.
  EXPECT_EQ(HexToBinA("GG", out, 1), 1);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(HexToBinA("ZZ", out, 1), 1);
  EXPECT_EQ(HexToBinA("1", out, 1), 0);  // stops at the NUL, reads no further
  EXPECT_EQ(HexToBinA("0g", out, 1), 0);  // "g" lies above the range
  EXPECT_EQ(HexToBinW(u"fF00", out, 2), 2);
  EXPECT_EQ(out[0], 0xFF);
  // The low byte of U+0661 is 0x61, the code of 'a', so a reader that narrowed characters before
  // checking them would wrongly accept this as 0x0A.
  EXPECT_EQ(HexToBinW(u"0\u0661", out, 1), 0);
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  // Six digits plus one element that stays zero from the initialiser, which ends the text whether
  // or not the converter writes a terminator.
  char16_t text[7] = {};
  BinToHexW(bytes, text, 3);
  EXPECT_EQ(WideString(text), u"00ABFF");
  char a[7] = {};
  BinToHexA(bytes, a, 3);
  EXPECT_STREQ(a, "00ABFF");
  uint8_t back[3];
  EXPECT_EQ(HexToBinA(a, back, 3), 3);
  EXPECT_EQ(std::memcmp(back, bytes, 3), 0);
}

TEST(MemUtils, Collation) {
  EXPECT_EQ(AnsiStrLCompWS(u"abc", u"abd", 2), 0);
  EXPECT_LT(AnsiStrLCompWS(u"abc", u"abd", 3), 0);
  EXPECT_LT(AnsiStrCompWS(u"a", u"b"), 0);
  EXPECT_GT(AnsiStrCompWS(u"b", u"a"), 0);
  EXPECT_NE(AnsiStrCompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"abc", u"ABC"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"stra\u00DFe", u"STRA\u00DFE"), 0);
  EXPECT_EQ(AnsiStrICompWS(u"\u00E9t\u00E9", u"\u00C9T\u00C9"), 0);
  EXPECT_EQ(AnsiStrLICompWS(u"abX", u"ABy", 2), 0);
  // The accented letters differ in their second UTF-8 byte (A9 against 89), so folding only 7-bit
  // letters would not make these equal.
  EXPECT_EQ(AnsiCompareTextS("caf\xC3\xA9", "CAF\xC3\x89"), 0);
  EXPECT_NE(AnsiCompareStrS("caf\xC3\xA9", "CAF\xC3\x89"), 0);
  EXPECT_EQ(AnsiStrICompS("Key", "kEY"), 0);
  EXPECT_LT(AnsiStrCompS("a", "b"), 0);
  EXPECT_EQ(AnsiStrCompS(nullptr, ""), 0);
}

// Names compared without a case give the order and the equality of the
// locale's collation of their upper-cased characters, whichever way they
// are compared (7-bit names are compared without converting them).
TEST(MemUtils, TextComparedAsTheLocaleCollatesIt) {
  // The punctuation matters because '_' (0x5F) lies after 'B' but before 'b' in code order, so
  // folding to the wrong case or comparing raw codes can change the order. The entries with
  // embedded NULs need the explicit lengths.
  const std::string names[] = {"", "a", "A", "b", "_", "a_b", "A_B", "ab", "AB", "a b", "ab_", "a[", "a`", "a~",
                               "Z", "z", "TABLE_CAT", "table_cat", "TABLE_CATALOG", "col1", "COL10", "col2",
                               std::string("a\0b", 3), std::string("a\0c", 3), std::string("ab\0", 3),
                               "caf\xC3\xA9", "CAF\xC3\x89", "cafe", "\x7F", "\x01"};
  for (const std::string& x : names)
    for (const std::string& y : names) {
      const int32_t expected = AnsiStrICompWS(DefaultAnsiToWide(x), DefaultAnsiToWide(y));
      // The full result is compared, not just its sign, so both routes must return the same number
      // for each ordered pair.
      EXPECT_EQ(AnsiCompareTextS(x, y), expected) << "'" << x << "' against '" << y << "'";
    }
}

TEST(MemUtils, CopiesAndArrays) {
  char buf[8] = {};
  CopyBufferAnsi(AnsiString(), buf, 1);  // the empty text's NUL
  EXPECT_EQ(buf[0], '\0');
  CopyBufferAnsi("abc", buf, 3);
  EXPECT_EQ(std::string(buf, 3), "abc");
  // The count is in bytes, so 4 covers two UTF-16 units. Finding 'i' at buf[2] relies on
  // little-endian storage.
  CopyBufferUni(u"hi", buf, 4);
  EXPECT_EQ(buf[0], 'h');
  EXPECT_EQ(buf[2], 'i');
  CopyBuffer(buf, buf + 1, 3);  // overlapping
  EXPECT_EQ(buf[1], 'h');
  EXPECT_EQ(BytesOf("xyz", 2), (TBytes{'x', 'y'}));
  EXPECT_TRUE(BytesOf("xyz", 0).empty());
  FillChar(buf, 4, 0x20);
  EXPECT_EQ(std::string(buf, 4), "    ");
  // A char array is cut at its first NUL, losing 'c', whereas the TBytes overload below takes its
  // input whole.
  EXPECT_EQ(DynArrayCreate(std::vector<char>{'a', 'b', '\0', 'c'}), (TBytes{'a', 'b'}));
  EXPECT_EQ(DynArrayCreate(std::vector<char>{'\xC3', '\xA9'}), (TBytes{0xC3, 0xA9}));
  EXPECT_EQ(DynArrayCreate(TBytes{1, 2}), (TBytes{1, 2}));
  TBytes dst(4, 0);
  ArrayCopy(TBytes{1, 2, 3}, 1, dst, 2, 2);
  EXPECT_EQ(dst, (TBytes{0, 0, 2, 3}));
  EXPECT_EQ(Reverse2(0x0102), 0x0201);
  EXPECT_EQ(Reverse4(0x01020304), 0x04030201u);
  EXPECT_EQ(Reverse8(0x0102030405060708LL), 0x0807060504030201LL);
  int v = 5;
  EXPECT_EQ(&AllocOrdinal(v), &v);
  EXPECT_EQ(&OrdinalToPtr(v), &v);
  EXPECT_EQ(AllocGCHandle(&v, true), &v);
  void* p = AllocValueBuffer(1000);
  std::memset(p, 0, 8);
  FreeValueBuffer(p);
}
