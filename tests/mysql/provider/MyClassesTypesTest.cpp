/*
 * Checks how MySQL column types map to the driver's data types, which types count as large, and
 * how UTF-8 is converted into a caller's fixed UTF-16 buffer. The mapping is driven by a table of
 * type codes, lengths and option flags, and then by a sweep over the code range and values outside
 * it. The conversion tests write into a Guarded buffer, whose filled margins reveal a write
 * outside the size passed. Together they fix the byte count returned, the closing zero, and what
 * happens to text that is cut short or malformed.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "mysql/provider/MyClassesTypes.h"
#include "provider/NXAccess.h"
#include "runtime/NXFunctions.h"

namespace ombrix {
namespace {

// One call of MySQLTypeToDataType: the type code, length and four option flags go in, dataType and
// fixed are the expected outputs, and what names the case in a failure message.
struct TypeCase {
  uint16_t dbType;
  int64_t length;
  bool tinyIntAsBool;
  bool optimizedBigInt;
  bool binaryAsString;
  bool useUnicode;
  uint16_t dataType;
  bool fixed;
  const char* what;
};

// Rows come in pairs around the points where the result changes. With optimizedBigInt, BIT(31)
// becomes dtInt32 but BIT(32) needs dtUInt64, and a BIGINT of length 11 narrows to dtInt32 while
// length 20 stays 64-bit. DECIMAL is numeric up to length 38 and text from 39 on. TINYINT is
// Boolean only with length 1 and the flag set.
const TypeCase kTypeCases[] = {
    {201, 31, false, true, false, false, dtInt32, false, "BIT(31) optimized"},
    {201, 32, false, true, false, false, dtUInt64, false, "BIT(32) optimized"},
    {201, 1, false, false, false, false, dtUInt64, false, "BIT(1) not optimized"},
    {202, 1, true, false, false, false, dtBool, false, "TINYINT(1) as Boolean"},
    {202, 1, false, false, false, false, dtInt8, false, "TINYINT(1) as integer"},
    {202, 4, true, false, false, false, dtInt8, false, "TINYINT(4)"},
    {203, 1, true, false, false, false, dtBool, false, "TINYINT UNSIGNED(1) as Boolean"},
    {203, 3, true, false, false, false, dtUInt8, false, "TINYINT UNSIGNED(3)"},
    {204, 6, false, false, false, false, dtInt16, false, "SMALLINT"},
    {205, 5, false, false, false, false, dtUInt16, false, "SMALLINT UNSIGNED"},
    {219, 4, false, false, false, false, dtUInt16, false, "YEAR"},
    {206, 9, false, false, false, false, dtInt32, false, "MEDIUMINT"},
    {207, 8, false, false, false, false, dtInt32, false, "MEDIUMINT UNSIGNED"},
    {208, 11, false, false, false, false, dtInt32, false, "INT"},
    {209, 10, false, false, false, false, dtUInt32, false, "INT UNSIGNED"},
    {210, 11, false, true, false, false, dtInt32, false, "BIGINT(11) optimized"},
    {210, 20, false, true, false, false, dtInt64, false, "BIGINT(20) optimized"},
    {210, 11, false, false, false, false, dtInt64, false, "BIGINT(11)"},
    {211, 20, false, true, false, false, dtUInt64, false, "BIGINT UNSIGNED(20)"},
    {211, 11, false, true, false, false, dtInt32, false, "BIGINT UNSIGNED(11) optimized"},
    {212, 12, false, false, false, true, dtSingle, false, "FLOAT"},
    {213, 22, false, false, false, true, dtFloat, false, "DOUBLE"},
    {214, 38, false, false, false, false, dtODBCDecimal, false, "DECIMAL(38)"},
    {214, 39, false, false, false, false, dtAStr, false, "DECIMAL(39)"},
    {214, 66, false, false, false, true, dtWStr, false, "DECIMAL(65) Unicode"},
    {215, 10, false, false, false, false, dtODBCDate, false, "DATE"},
    {216, 10, false, false, false, false, dtMyTime, false, "TIME"},
    {217, 19, false, false, false, false, dtSQLTimeStamp, false, "DATETIME"},
    {218, 19, false, false, false, false, dtSQLTimeStamp, false, "TIMESTAMP"},
    {220, 10, false, false, false, false, dtAStr, true, "CHAR"},
    {220, 10, false, false, false, true, dtWStr, true, "CHAR Unicode"},
    {228, 1, false, false, false, false, dtAStr, true, "ENUM"},
    {229, 5, false, false, false, true, dtWStr, true, "SET Unicode"},
    {221, 30, false, false, false, false, dtAStr, false, "VARCHAR"},
    {235, 30, false, false, false, true, dtWStr, false, "235"},
    {222, 16, false, false, false, false, dtBytes, true, "BINARY(16)"},
    {222, 16, false, false, true, false, dtAStr, true, "BINARY(16) as string"},
    {222, 16, false, false, true, true, dtWStr, true, "BINARY(16) as string, Unicode"},
    {223, 16, false, false, false, false, dtVarBytes, false, "VARBINARY"},
    {223, 16, false, false, true, false, dtAStr, false, "VARBINARY as string"},
    {224, 255, false, false, false, true, dtBlob, false, "TINYBLOB (Unicode keeps blobs)"},
    {225, 65535, false, false, false, false, dtBlob, false, "BLOB"},
    {230, 0, false, false, false, false, dtBlob, false, "LONGBLOB"},
    {231, 0, false, false, false, false, dtBlob, false, "MEDIUMBLOB"},
    {226, 255, false, false, false, false, dtMemo, false, "TINYTEXT"},
    {227, 0, false, false, false, true, dtWideMemo, false, "TEXT Unicode"},
    {232, 0, false, false, false, false, dtMemo, false, "LONGTEXT"},
    {233, 0, false, false, false, false, dtMemo, false, "MEDIUMTEXT"},
    {234, 0, false, false, false, true, dtWideMemo, false, "JSON Unicode"},
};

TEST(MySQLTypeToDataType, TableOfTypes) {
  for (const TypeCase& c : kTypeCases) {
    // Both outputs start with values that differ from the expected ones, so a call that leaves
    // either of them unset fails the comparison.
    uint16_t dataType = 0xFFFF;
    bool fixed = !c.fixed;
    MySQLTypeToDataType(c.dbType, c.length, c.tinyIntAsBool, c.optimizedBigInt, c.binaryAsString,
                        c.useUnicode, dataType, fixed);
    EXPECT_EQ(dataType, c.dataType) << c.what;
    EXPECT_EQ(fixed, c.fixed) << c.what;
  }
}

TEST(MySQLTypeToDataType, EveryRegisteredCodeHasATypeAndOthersFail) {
  // The codes 201 to 235 have no gaps. A new code needs a mapping as well as a wider range here,
  // and 236 would then have to leave the list of failing codes below.
  for (uint16_t code = 201; code <= 235; ++code) {
    uint16_t dataType = 0;
    bool fixed = false;
    EXPECT_NO_THROW(MySQLTypeToDataType(code, 10, true, true, false, true, dataType, fixed)) << code;
    EXPECT_NE(dataType, 0) << code;
  }
  for (uint16_t code : {0, 200, 236, 101, 65535}) {
    uint16_t dataType = 0;
    bool fixed = false;
    // A try block is used in place of EXPECT_THROW because the message is checked too: it must
    // carry the rejected code, for example 236.
    try {
      MySQLTypeToDataType(code, 10, false, false, false, false, dataType, fixed);
      ADD_FAILURE() << code;
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(AnsiString(e.what()), "Unknown MySQL datatype (" + std::to_string(code) + ")");
    }
  }
}

TEST(IsLargeDataTypeUsed, ProtocolTypesAndParameters) {
  // The whole byte range is walked, so neighbours of the large types such as 248 and 253 are shown
  // to be excluded. The counter is an int because a uint8_t would wrap from 255 to 0 and never end
  // the loop.
  for (int t = 0; t <= 255; ++t) {
    const bool large = t == 245 || t == 249 || t == 250 || t == 251 || t == 252 || t == 255;
    EXPECT_EQ(IsLargeDataTypeUsed(static_cast<uint8_t>(t)), large) << t;
  }
  TMySQLFieldDesc field(nullptr);
  field.MySQLType = 252;
  EXPECT_TRUE(IsLargeDataTypeUsed(field));
  field.MySQLType = 253;
  EXPECT_FALSE(IsLargeDataTypeUsed(field));
  // A parameter is judged by its data type, whereas the field above is judged by its protocol
  // type.
  TParamDesc p;
  for (uint16_t dt : {dtBlob, dtMemo, dtWideMemo}) {
    p.SetDataType(dt);
    EXPECT_TRUE(IsLargeDataTypeUsed(p)) << dt;
  }
  for (uint16_t dt : {dtAStr, dtWStr, dtBytes, dtVarBytes, dtInt32}) {
    p.SetDataType(dt);
    EXPECT_FALSE(IsLargeDataTypeUsed(p)) << dt;
  }
}

// A destination with guard bytes on both sides.
struct Guarded {
  static constexpr int kGuard = 8;
  // 64 usable bytes between two margins of 8, 80 in all. Tests must not pass a destination size
  // above 64, or the rear margin would count as writable.
  std::array<uint8_t, 64 + 2 * kGuard> bytes;
  Guarded() { bytes.fill(0xCC); }
  uint8_t* dest() { return bytes.data() + kGuard; }
  // Everything past destSize counts as guard, including the unused rest of the 64 bytes. With
  // destSize 7, indexes 0 to 7 and 15 to 79 must still hold the fill byte.
  bool GuardsIntact(int destSize) const {
    for (int i = 0; i < kGuard; ++i)
      if (bytes[static_cast<size_t>(i)] != 0xCC) return false;
    for (size_t i = static_cast<size_t>(kGuard + destSize); i < bytes.size(); ++i)
      if (bytes[i] != 0xCC) return false;
    return true;
  }
  // byteCount must be even: the string gets byteCount / 2 units, but byteCount bytes are copied
  // into it.
  std::u16string Text(int32_t byteCount) {
    std::u16string s(static_cast<size_t>(byteCount / 2), u'\0');
    std::memcpy(s.data(), dest(), static_cast<size_t>(byteCount));
    return s;
  }
};

// The source is 3 bytes but 2 characters, so the text takes 4 bytes and the zero 2 more. The flag
// changes only the count returned, 6 or 4.
TEST(Utf8ToUtf16Buffer, TerminateCountsTheZero) {
  const char src[] = "a\xC3\xA9";  // a, e-acute
  Guarded g;
  EXPECT_EQ(Utf8ToUtf16Buffer(g.dest(), 64, src, 3, true), 6);
  EXPECT_EQ(g.Text(6), std::u16string(u"a\u00E9\0", 3));
  Guarded h;
  EXPECT_EQ(Utf8ToUtf16Buffer(h.dest(), 64, src, 3, false), 4);
  EXPECT_EQ(h.Text(6), std::u16string(u"a\u00E9\0", 3));  // the zero is stored anyway
}

struct BufferCase {
  const char* source;
  int32_t sourceSize;
  int32_t destSize;
  bool terminate;
  std::u16string expected;  // the text written (without the zero)
  const char* what;
};

TEST(Utf8ToUtf16Buffer, NeverWritesPastTheBufferAndReplacesBrokenBytes) {
  // Room for text is the size rounded down to even, less 2 bytes for the zero: 8 leaves three
  // units, 7 leaves two, 2 and 3 leave none. A surrogate pair needs 4 bytes of text, so it fits in
  // 6 and is dropped whole in 4. Malformed input is replaced, not refused: a cut-off sequence
  // gives one U+FFFD, the overlong C0 AF two, and an encoded surrogate three.
  const BufferCase cases[] = {
      {"abcdef", 6, 8, false, u"abc", "room for 3 and the zero"},
      {"abcdef", 6, 8, true, u"abc", "terminated"},
      {"abcdef", 6, 7, false, u"ab", "odd size rounds down"},
      {"abcdef", 6, 2, true, u"", "room for the zero only"},
      {"abcdef", 6, 3, false, u"", "odd room for the zero only"},
      {"\xF0\x9F\x98\x80z", 5, 6, false, u"\U0001F600", "surrogate pair that fits"},
      {"\xF0\x9F\x98\x80z", 5, 4, false, u"", "surrogate pair never split"},
      {"a\xF0\x9F\x98\x80", 5, 6, false, u"a", "pair left out whole"},
      {"ab\xC3", 3, 64, false, u"ab\uFFFD", "truncated sequence"},
      {"a\xFF" "b", 3, 64, false, u"a\uFFFDb", "invalid byte"},
      {"\xC0\xAF", 2, 64, false, u"\uFFFD\uFFFD", "overlong encoding"},
      {"\xED\xA0\x80x", 4, 64, false, u"\uFFFD\uFFFD\uFFFDx", "encoded surrogate"},
      {"abc", 0, 64, true, u"", "empty source"},
      {"abc", -5, 64, false, u"", "negative source size"},
  };
  for (const BufferCase& c : cases) {
    Guarded g;
    const int32_t n = Utf8ToUtf16Buffer(g.dest(), c.destSize, c.source, c.sourceSize, c.terminate);
    // The size counts UTF-16 units, so a surrogate pair makes 4 bytes here.
    const int32_t textBytes = static_cast<int32_t>(c.expected.size()) * 2;
    EXPECT_EQ(n, textBytes + (c.terminate ? 2 : 0)) << c.what;
    EXPECT_LE(n, c.destSize) << c.what;
    EXPECT_TRUE(g.GuardsIntact(c.destSize)) << c.what;
    EXPECT_EQ(g.Text(textBytes), c.expected) << c.what;
    // The zero is expected right after the text in both modes, even when the returned count leaves
    // it out.
    EXPECT_EQ(g.dest()[textBytes], 0) << c.what;
    EXPECT_EQ(g.dest()[textBytes + 1], 0) << c.what;
  }
}

TEST(Utf8ToUtf16Buffer, NoRoomWritesNothing) {
  // Below 2 bytes not even the zero fits, so the result is 0 although termination is asked for.
  // GuardsIntact(0) then demands that the whole buffer is untouched.
  for (int32_t size : {-4, 0, 1}) {
    Guarded g;
    EXPECT_EQ(Utf8ToUtf16Buffer(g.dest(), size, "abc", 3, true), 0);
    EXPECT_TRUE(g.GuardsIntact(0));
  }
  EXPECT_EQ(Utf8ToUtf16Buffer(nullptr, 64, "abc", 3, true), 0);
  // An odd destination address is written byte-wise.
  Guarded g;
  // The text starts one byte into the area, so its units land on odd offsets 1 and 3. The final
  // guard check allows 9 bytes: the one skipped plus the 8 passed as the size.
  EXPECT_EQ(Utf8ToUtf16Buffer(g.dest() + 1, 8, "xy", 2, true), 6);
  EXPECT_EQ(g.dest()[1], 'x');
  EXPECT_EQ(g.dest()[3], 'y');
  EXPECT_TRUE(g.GuardsIntact(9));
}

}  // namespace
}  // namespace ombrix
