// Literals of the MySQL connection's value writer, without a server: the
// escaping table of both modes, the walk over multi-byte character sets, and
// the literal forms of every data type.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

// A connection in a given escaping mode and character set, as a connect
// would leave it.
class TestConnection : public TMySQLConnection {
public:
  TestConnection(bool backslash, const AnsiString& charset) {
    FBackslashEscapes = backslash;
    FUsedCharset = charset;
    FIsUtf8 = charset == "utf8" || charset == "utf8mb4";
    ApplyCharsetConverter();
  }
  AnsiString Literal(uint16_t type, const Variant& value, bool isNull = false, bool utf8 = false) {
    AnsiStringBuilder sb(16);
    AppendValueToSQL(sb, type, value, isNull, utf8);
    return sb.ToString();
  }
};

std::string Esc(std::string_view s, bool backslash, TMyMultiByteKind kind = TMyMultiByteKind::mbNone) {
  return MyEscapeAndQuote(s.data(), s.size(), backslash, kind);
}

TEST(MyEscaping, TableOfBothModes) {
  struct Case {
    std::string In, Backslash, Quote;
  };
  const Case cases[] = {
      {"O'Neil", "'O\\'Neil'", "'O''Neil'"},
      {"a\\b", "'a\\\\b'", "'a\\b'"},
      {std::string("\0\x1A", 2), "'\\0\\Z'", std::string("'\0\x1A'", 4)},
      {"\n\r", "'\\n\\r'", "'\n\r'"},
      {"say \"hi\"", "'say \\\"hi\\\"'", "'say \"hi\"'"},
      {"", "''", "''"},
      {"''", "'\\'\\''", "''''''"},
      {"\\'", "'\\\\\\''", "'\\'''"},
  };
  // The literal written at the end of a statement's text is the same.
  auto into = [](std::string_view in, bool backslash) {
    AnsiStringBuilder sb(4);
    sb.Append(std::string("x="));
    MyEscapeAndQuoteInto(sb, in.data(), in.size(), backslash, TMyMultiByteKind::mbNone);
    return sb.ToString();
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Esc(c.In, true), c.Backslash) << c.In;
    EXPECT_EQ(Esc(c.In, false), c.Quote) << c.In;
    EXPECT_EQ(into(c.In, true), "x=" + c.Backslash) << c.In;
    EXPECT_EQ(into(c.In, false), "x=" + c.Quote) << c.In;
    const WideString w = Utf8ToWide(c.In);
    EXPECT_EQ(WideToUtf8(MyEscapeAndQuoteWide(w.data(), w.size(), true)), c.Backslash);
    EXPECT_EQ(WideToUtf8(MyEscapeAndQuoteWide(w.data(), w.size(), false)), c.Quote);
  }
}

TEST(MyEscaping, MultiByteSetsKeepCharactersAndEscapeLoneLeadBytes) {
  using K = TMyMultiByteKind;
  struct Case {
    K Kind;
    std::string In, Out;
  };
  const Case cases[] = {
      // A complete character whose second byte is 0x5C is copied unchanged.
      {K::mbGbk, "\x81\x5C", "'\x81\x5C'"},
      {K::mbSjis, "\x95\x5C", "'\x95\x5C'"},        // U+8868 in Shift_JIS
      {K::mbCp932, "\x83\x5C", "'\x83\x5C'"},       // U+30BD in CP932
      {K::mbBig5, "\xA5\x5C", "'\xA5\x5C'"},        // U+529F in Big5
      {K::mbGb18030, "\x81\x30\x81\x30", "'\x81\x30\x81\x30'"},
      // A lone lead byte before a quote: a backslash before each.
      {K::mbGbk, "\x81'", "'\\\x81\\''"},
      {K::mbSjis, "\xE0'", "'\\\xE0\\''"},
      {K::mbBig5, "\xF9\"", "'\\\xF9\\\"'"},
      {K::mbCp932, "\x9F", "'\\\x9F'"},
      // Bytes that cannot lead are escaped by the table.
      {K::mbBig5, "\x81\\", "'\x81\\\\'"},     // 0x81 does not begin a Big5 character
      {K::mbSjis, "\xA0\\", "'\xA0\\\\'"},     // half-width range of Shift_JIS
      {K::mbGbk, "\x80'", "'\x80\\''"},
      // After a complete character the walk goes on by characters.
      {K::mbGbk, "\xB1\xED\x5C'", "'\xB1\xED\\\\\\''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Esc(c.In, true, c.Kind), c.Out) << static_cast<int>(c.Kind);
    // Quote mode never inserts a backslash.
    std::string quoted = "'";
    for (char ch : c.In) {
      quoted += ch;
      if (ch == '\'') quoted += ch;
    }
    quoted += "'";
    EXPECT_EQ(Esc(c.In, false, c.Kind), quoted);
  }
}

TEST(MyEscaping, CharsetKinds) {
  EXPECT_EQ(MultiByteKindOf("gbk"), TMyMultiByteKind::mbGbk);
  EXPECT_EQ(MultiByteKindOf("big5"), TMyMultiByteKind::mbBig5);
  EXPECT_EQ(MultiByteKindOf("sjis"), TMyMultiByteKind::mbSjis);
  EXPECT_EQ(MultiByteKindOf("cp932"), TMyMultiByteKind::mbCp932);
  EXPECT_EQ(MultiByteKindOf("gb18030"), TMyMultiByteKind::mbGb18030);
  EXPECT_EQ(MultiByteKindOf("utf8mb4"), TMyMultiByteKind::mbNone);
  EXPECT_EQ(MultiByteKindOf("latin1"), TMyMultiByteKind::mbNone);
  EXPECT_TRUE(IsKnownCharset("utf8mb4"));
  EXPECT_TRUE(IsKnownCharset("cp932"));
  EXPECT_FALSE(IsKnownCharset(""));
  EXPECT_FALSE(IsKnownCharset("UTF8"));
  EXPECT_FALSE(IsKnownCharset("utf8' OR '1"));
  for (const char* cs : {"latin1", "gbk", "sjis", "big5", "cp932", "utf8"})
    EXPECT_NE(CharsetConverter(cs), nullptr) << cs;
}

// MySQL's latin1 is code page 1252 with its five unassigned bytes as the
// control characters of the same values: every byte is a character, each
// character goes back to its byte, and the characters of 0x80 to 0x9F that
// stand for no byte are refused.
TEST(MyLiterals, Latin1IsTheServersLatin1) {
  const TCodePageConverter* conv = CharsetConverter("latin1");
  ASSERT_NE(conv, nullptr);
  const struct {
    uint8_t Byte;
    char16_t Char;
  } cases[] = {{0x41, u'A'},      {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8D, u'\u008D'}, {0x8F, u'\u008F'},
               {0x90, u'\u0090'}, {0x9D, u'\u009D'}, {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xFF, u'\u00FF'}};
  for (const auto& c : cases) {
    WideString wide;
    AnsiString bytes;
    EXPECT_TRUE(conv->TryToWide(AnsiString(1, static_cast<char>(c.Byte)), wide)) << int(c.Byte);
    EXPECT_EQ(wide, WideString(1, c.Char)) << int(c.Byte);
    EXPECT_TRUE(conv->TryFromWide(WideString(1, c.Char), bytes)) << int(c.Byte);
    EXPECT_EQ(bytes, AnsiString(1, static_cast<char>(c.Byte))) << int(c.Byte);
  }
  AnsiString all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  WideString wide;
  AnsiString back;
  ASSERT_TRUE(conv->TryToWide(all, wide));
  ASSERT_TRUE(conv->TryFromWide(wide, back));
  EXPECT_EQ(back, all);
  for (const char16_t refused : {u'\u0080', u'\u0082', u'\u009F', u'\u65E5'}) {
    EXPECT_FALSE(conv->TryFromWide(WideString(1, refused), back)) << int(refused);
    EXPECT_EQ(conv->FromWide(WideString(u"a") + refused + u"b"), "a?b") << int(refused);
  }
  EXPECT_EQ(conv->FromWide(u"a\U0001F600b"), "a?b");
}

// MySQL's sjis: JIS X 0208 in code page 932's bytes, row 1's symbols as JIS
// reads them, and no NEC or IBM extensions. A lead byte without its trail
// byte, and a pair that is no character, each read as one U+FFFD.
TEST(MyLiterals, SjisIsTheServersSjis) {
  const TCodePageConverter* conv = CharsetConverter("sjis");
  ASSERT_NE(conv, nullptr);
  EXPECT_FALSE(conv->IsSingleByte());
  const struct {
    const char* Bytes;
    const char16_t* Text;
  } both[] = {{"\x5C\x7E", u"\\~"},         {"\x81\x60\x81\x61", u"\u301C\u2016"},
              {"\x81\x7C\x81\xCA", u"\u2212\u00AC"}, {"\x93\xFA\xB1", u"\u65E5\uFF71"}};
  for (const auto& c : both) {
    WideString wide;
    AnsiString bytes;
    EXPECT_TRUE(conv->TryToWide(c.Bytes, wide)) << c.Bytes;
    EXPECT_EQ(wide, WideString(c.Text)) << c.Bytes;
    EXPECT_TRUE(conv->TryFromWide(c.Text, bytes)) << c.Bytes;
    EXPECT_EQ(bytes, AnsiString(c.Bytes)) << c.Bytes;
  }
  // 0x815F reads as the backslash, which is written as 0x5C.
  EXPECT_EQ(conv->ToWide("\x81\x5F"), u"\\");
  const struct {
    const char* Bytes;
    const char16_t* Text;
  } replaced[] = {{"a\x81", u"a\uFFFD"},       {"\x81 ", u"\uFFFD "},       {"\x87\x40" "b", u"\uFFFDb"},
                  {"\xED\x40\xFA\x40", u"\uFFFD\uFFFD"}, {"\x80\xA0\xFD", u"\uFFFD\uFFFD\uFFFD"}};
  for (const auto& c : replaced) {
    WideString wide;
    EXPECT_FALSE(conv->TryToWide(c.Bytes, wide)) << c.Bytes;
    EXPECT_EQ(conv->ToWide(c.Bytes), WideString(c.Text)) << c.Bytes;
  }
  // Code page 932's own characters are none of sjis.
  AnsiString bytes;
  for (const char16_t c : {u'\uFF3C', u'\uFF5E', u'\u2225', u'\uFF0D', u'\uFFE2', u'\u2460', u'\u2170'})
    EXPECT_FALSE(conv->TryFromWide(WideString(1, c), bytes)) << int(c);
}

TEST(MyLiterals, TextThroughTheConnection) {
  TestConnection bs(true, "utf8mb4");
  TestConnection qm(false, "utf8mb4");
  EXPECT_EQ(bs.Literal(dtAStr, Variant("O'Neil")), "'O\\'Neil'");
  EXPECT_EQ(qm.Literal(dtAStr, Variant("O'Neil")), "'O''Neil'");
  EXPECT_EQ(bs.Literal(dtWStr, Variant(u"\u00e9'\U0001F600")), "'\xC3\xA9\\'\xF0\x9F\x98\x80'");
  EXPECT_EQ(bs.Literal(dtMemo, Variant("")), "''");
  EXPECT_EQ(bs.Literal(dtBytes, Variant::FromBytes(TBytes())), "''");
  EXPECT_EQ(bs.Literal(dtBytes, Variant::FromBytes(TBytes{0, 0x27, 0xFF})), "'\\0\\'\xFF'");
  EXPECT_EQ(bs.Literal(dtInt32, Variant(1), true), "NULL");
  EXPECT_EQ(bs.Literal(dtAStr, Variant::Null(), true), "NULL");
  // A wide string keeps what follows a zero unit.
  EXPECT_EQ(bs.Literal(dtWStr, Variant(WideString(u"a\0b", 3))), "'a\\0b'");
  EXPECT_EQ(bs.Literal(dtGUID, Variant("{01234567-89AB-CDEF-0123-456789ABCDEF}")),
            "'{01234567-89AB-CDEF-0123-456789ABCDEF}'");

  // In gbk a UTF-16 text becomes gbk bytes first; a character whose second
  // byte is 0x5C then stays whole (the first such CJK character of the
  // converter).
  TestConnection gbk(true, "gbk");
  const TCodePageConverter* conv = CharsetConverter("gbk");
  ASSERT_NE(conv, nullptr);
  WideString trailing5C;
  for (char16_t c = 0x4E00; c < 0x9FA6 && trailing5C.empty(); ++c) {
    const AnsiString b = conv->FromWide(WideString(1, c));
    if (b.size() == 2 && b[1] == '\\') trailing5C = WideString(1, c);
  }
  ASSERT_FALSE(trailing5C.empty());
  const AnsiString bytes = conv->FromWide(trailing5C);
  EXPECT_EQ(gbk.Literal(dtWStr, Variant(trailing5C + u"'")), "'" + bytes + "\\''");
  // The same character in UTF-8 mode is plain UTF-8.
  EXPECT_EQ(bs.Literal(dtWStr, Variant(trailing5C), false, true), "'" + WideToUtf8(trailing5C) + "'");
}

TEST(MyLiterals, TextInTheSessionsCharacterSet) {
  TestConnection utf8(true, "utf8mb4"), latin1(true, "latin1"), sjis(true, "sjis");
  const std::string noText("\xFF\x00\x80", 3);
  struct Case {
    TestConnection* c;
    uint16_t type;
    Variant value;
    std::string literal;
  };
  const Case cases[] = {
      // 8-bit text is UTF-8; bytes that are no UTF-8 go unchanged
      {&utf8, dtAStr, Variant(noText), "'\xFF\\0\x80'"},
      {&utf8, dtAStr, Variant("Gr\xC3\xBC\xC3\x9F" "e"), "'Gr\xC3\xBC\xC3\x9F" "e'"},
      {&latin1, dtAStr, Variant("Gr\xC3\xBC\xC3\x9F" "e"), "'Gr\xFC\xDF" "e'"},
      {&latin1, dtAStr, Variant(noText), "'\xFF\\0\x80'"},
      {&latin1, dtWStr, Variant(u"\u00E9'"), "'\xE9\\''"},
      {&sjis, dtWStr, Variant(u"\u65E5\\"), "'\x93\xFA\\\\'"},
      // binary values are never converted
      {&latin1, dtBytes, Variant::FromBytes(TBytes{0xC3, 0xA9}), "'\xC3\xA9'"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.c->Literal(k.type, k.value), k.literal) << k.literal;

  // A character the set cannot hold is refused with 22018, never sent as "?".
  for (const Variant& v : {Variant(u"a\u65E5"), Variant("a\xE6\x97\xA5")}) {
    try {
      latin1.Literal(dtAStr, v);
      ADD_FAILURE() << "a character latin1 cannot hold was written";
    } catch (const EMyError& e) {
      EXPECT_EQ(e.SQLState(), "22018");
      EXPECT_NE(WideToUtf8(e.Message()).find("U+65E5"), std::string::npos);
    }
  }
  EXPECT_THROW(latin1.ToSessionText("SELECT '\xE6\x97\xA5'"), EMyError);
  EXPECT_EQ(latin1.ToSessionText("SELECT '\xC3\xA9'"), "SELECT '\xE9'");
  // The session's bytes back as the driver's UTF-8; a backslash stays one in sjis.
  EXPECT_EQ(latin1.FromSessionText("\xE9"), "\xC3\xA9");
  EXPECT_EQ(sjis.FromSessionText("\x93\xFA\\~"), "\xE6\x97\xA5\\~");
  EXPECT_EQ(utf8.FromSessionText(noText), noText);
}

TEST(MyLiterals, BlobValues) {
  TestConnection c(true, "utf8mb4");
  TBlob* empty = new TBlob(false);
  Variant v = Variant::FromSharedObject(empty);
  empty->Release();
  EXPECT_EQ(c.Literal(dtBlob, v), "''");

  TBlob* text = new TBlob(true);
  const WideString w = u"x'y";
  text->Write(0, static_cast<uint32_t>(w.size() * 2), w.data());
  Variant tv = Variant::FromSharedObject(text);
  text->Release();
  EXPECT_EQ(c.Literal(dtWideMemo, tv, false, true), "'x\\'y'");

  TBlob* bytes = new TBlob(false);
  bytes->Write(0, 3, "a\\b");
  Variant bv = Variant::FromSharedObject(bytes);
  bytes->Release();
  EXPECT_EQ(c.Literal(dtBlob, bv), "'a\\\\b'");
}

TEST(MyLiterals, Numbers) {
  TestConnection c(true, "utf8mb4");
  EXPECT_EQ(c.Literal(dtBool, Variant(true)), "1");
  EXPECT_EQ(c.Literal(dtBool, Variant(false)), "0");
  EXPECT_EQ(c.Literal(dtInt32, Variant(-5)), "-5");
  EXPECT_EQ(c.Literal(dtUInt64, Variant(18446744073709551615ull)), "18446744073709551615");
  EXPECT_EQ(c.Literal(dtInt64, Variant("123")), "123");
  for (const char* bad : {"12abc", "1 OR 1=1", "", "--1", "1e5"})
    EXPECT_THROW(c.Literal(dtInt32, Variant(bad)), Exception) << bad;
  // A double's numeral is the exact decimal of its shortest digits where
  // that has at most 65 digits and 38 after the point (an integer column
  // rounds it half away from zero, a text column keeps it), else digits
  // and an exponent.
  EXPECT_EQ(c.Literal(dtFloat, Variant(12.5)), "12.5");
  EXPECT_EQ(c.Literal(dtFloat, Variant(-1.5e-20)), "-0.000000000000000000015");
  EXPECT_EQ(c.Literal(dtFloat, Variant(1e20)), "100000000000000000000");
  EXPECT_EQ(c.Literal(dtFloat, Variant(-1.5e-40)), "-1.5E-40");
  EXPECT_EQ(c.Literal(dtFloat, Variant(1e65)), "1E65");
  EXPECT_EQ(c.Literal(dtCurrency, Variant::FromCurrency(123450)), "12.345");
  EXPECT_EQ(c.Literal(dtFmtBCD, Variant(StrToBcd("-12345678901234567890.125"))),
            "-12345678901234567890.125");
  for (const char* bad : {"1; DROP TABLE t", "NaN", "1.2.3", "e5"})
    EXPECT_THROW(c.Literal(dtFloat, Variant(bad)), Exception) << bad;

  TFormatSettings& fs = FormatSettings();
  const char saved = fs.DecimalSeparator;
  fs.DecimalSeparator = ',';
  EXPECT_EQ(c.Literal(dtFloat, Variant(12.5)), "12.5");
  EXPECT_EQ(c.Literal(dtCurrency, Variant::FromCurrency(-25000)), "-2.5");
  fs.DecimalSeparator = saved;
}

TEST(MyLiterals, DatesTimesAndTimeStamps) {
  TestConnection c(true, "utf8mb4");
  const TDateTime zero{MyZeroDate};
  EXPECT_EQ(EncodeDate(1, 1, 1).Value, MyZeroDate);
  // The zero date of a date alone is a date's text (as a prepared
  // statement sends it).
  for (uint16_t t : {dtTime, dtDateTime, dtSQLTimeStamp, dtTimeStruct})
    EXPECT_EQ(c.Literal(t, Variant(zero)), "'0000-00-00 00:00:00'") << t;
  for (uint16_t t : {dtDate, dtDateStruct}) EXPECT_EQ(c.Literal(t, Variant(zero)), "'0000-00-00'") << t;
  // A structure holds the zero date as it is; 0001-01-01 is a day.
  TSQLTimeStamp zts{0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(zts)), "'0000-00-00 00:00:00'");
  TSQLTimeStamp first{1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(first)), "'0001-01-01 00:00:00'");
  EXPECT_EQ(c.Literal(dtDate, VarSQLTimeStampCreate(first)), "'0001-01-01'");

  EXPECT_EQ(c.Literal(dtDate, Variant(EncodeDate(2024, 2, 29))), "'2024-02-29'");
  EXPECT_EQ(c.Literal(dtDateStruct, Variant(EncodeDate(999, 12, 31))), "'0999-12-31'");

  struct TimeCase {
    double Days;
    const char* Text;
  };
  // TIME literals: a date or time stamp column takes them on the current
  // date (plain '12:00:00' would read as the date 2012-00-00 there).
  const TimeCase times[] = {
      {(10 * 3600 + 0.6) / 86400.0, "TIME'10:00:00.600'"},
      {0.005 / 86400.0, "TIME'00:00:00.005'"},
      {30.0 / 24.0, "TIME'30:00:00'"},
      {-1.0 / 24.0, "TIME'-01:00:00'"},
      {(3600 * 2 + 60 * 3 + 4) / 86400.0, "TIME'02:03:04'"},
  };
  for (const TimeCase& t : times)
    EXPECT_EQ(c.Literal(dtTime, Variant(TDateTime{t.Days})), t.Text) << t.Text;

  // The fraction is cut to microseconds, as the server cuts it: never
  // rounded into the next second's digits.
  TSQLTimeStamp ts{2024, 1, 2, 3, 4, 5, 123456789};
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(ts)), "'2024-01-02 03:04:05.123456'");
  ts.Fractions = 999999999;
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(ts)), "'2024-01-02 03:04:05.999999'");
  ts.Fractions = 400;
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(ts)), "'2024-01-02 03:04:05'");
  ts.Year = 999;
  ts.Fractions = 0;
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(ts)), "'0999-01-02 03:04:05'");
  ts.Year = 99;
  EXPECT_EQ(c.Literal(dtSQLTimeStamp, VarSQLTimeStampCreate(ts)), "'0099-01-02 03:04:05'");
  EXPECT_EQ(c.Literal(dtDateTime, Variant(EncodeDateTime(2024, 1, 2, 3, 4, 5, 6))),
            "'2024-01-02 03:04:05.006000'");
  EXPECT_THROW(c.Literal(dtDate, Variant("not a date")), Exception);
}

// A value written into a batch's text straight from the application's
// buffer is the literal the parameter holding the same value gets: for each
// kind, data type, character set and escaping mode, both writers agree
// byte for byte; a kind its type is not written from is refused with
// nothing written, and text the session's set lacks is refused as the
// parameter's would be.
TEST(MyLiterals, BatchValuesAsTheirParameters) {
  struct Case {
    TBatchValueKind Kind;
    uint16_t Type;
    int64_t Integer;
    double Float;
    const char* Text;
    TSQLTimeStamp Stamp;
  };
  const Case cases[] = {
      {TBatchValueKind::bvNull, dtInt32, 0, 0, "", {}},
      {TBatchValueKind::bvNull, dtAStr, 0, 0, "", {}},
      {TBatchValueKind::bvInteger, dtInt32, -2147483647 - 1, 0, "", {}},
      {TBatchValueKind::bvInteger, dtInt64, INT64_MIN, 0, "", {}},
      {TBatchValueKind::bvInteger, dtInt16, 0, 0, "", {}},
      {TBatchValueKind::bvUnsigned, dtUInt64, -1, 0, "", {}},
      {TBatchValueKind::bvUnsigned, dtInt32, 4000000000, 0, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, 0.1, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, -1.5e-20, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, 1e300, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, 12345678.0, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, -0.0, "", {}},
      {TBatchValueKind::bvDecimal, dtFmtBCD, 0, 0, "-12.30", {}},
      {TBatchValueKind::bvDecimal, dtFmtBCD, 0, 0, "0.5", {}},
      {TBatchValueKind::bvDecimal, dtFloat, 0, 0, "7.25", {}},
      {TBatchValueKind::bvDecimal, dtFmtBCD, 0, 0,
       "1234567890123456789012345678901234567890123456789012345678901234567890123456789012", {}},
      {TBatchValueKind::bvText, dtAStr, 0, 0, "it's \\ \"x\"\n\r\x1A", {}},
      {TBatchValueKind::bvText, dtWStr, 0, 0, "Gr\xC3\xBC\xC3\x9F" "e", {}},
      {TBatchValueKind::bvText, dtAStr, 0, 0, "", {}},
      {TBatchValueKind::bvText, dtExtAStr, 0, 0, "\xE4\xB8\xAD'", {}},
      {TBatchValueKind::bvTimeStamp, dtSQLTimeStamp, 0, 0, "", {2024, 2, 29, 23, 59, 58, 123456789}},
      {TBatchValueKind::bvTimeStamp, dtDateTime, 0, 0, "", {0, 0, 0, 0, 0, 0, 0}},
      {TBatchValueKind::bvTimeStamp, dtSQLTimeStamp, 0, 0, "", {1, 1, 1, 0, 0, 0, 1000}},
      {TBatchValueKind::bvTimeStamp, dtSQLTimeStamp, 0, 0, "", {99, 12, 31, 0, 0, 0, 400}},
      {TBatchValueKind::bvTimeStamp, dtDateTime, 0, 0, "", {9999, 12, 31, 23, 59, 59, 999999999}},
      // The most each kind writes: every byte escaped, the longest numbers
      // and fields.
      {TBatchValueKind::bvText, dtAStr, 0, 0, "''", {}},
      {TBatchValueKind::bvText, dtAStr, 0, 0, "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"\n", {}},
      {TBatchValueKind::bvDecimal, dtFmtBCD, 0, 0,
       "-1234567890123456789012345678901234567890123456789012345678901234567890123456789012.5", {}},
      {TBatchValueKind::bvDecimal, dtFloat, 0, 0, "7", {}},
      {TBatchValueKind::bvUnsigned, dtUInt64, -1, 0, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, -2.2250738585072014e-308, "", {}},
      {TBatchValueKind::bvFloat, dtFloat, 0, -0.000012345678901234567, "", {}},
  };
  for (const char* charset : {"utf8mb4", "utf8", "latin1", "gbk"}) {
    for (bool backslash : {true, false}) {
      TestConnection c(backslash, charset);
      for (const Case& k : cases) {
        TBatchValue v;
        v.Kind = k.Kind;
        v.DataType = k.Type;
        v.Integer = k.Integer;
        v.Float = k.Float;
        v.Text = k.Text;
        v.TimeStamp = k.Stamp;
        Variant held;
        switch (k.Kind) {
          case TBatchValueKind::bvNull: break;
          case TBatchValueKind::bvInteger: held = Variant(k.Integer); break;
          case TBatchValueKind::bvUnsigned: held = Variant(static_cast<uint64_t>(k.Integer)); break;
          case TBatchValueKind::bvFloat: held = Variant(k.Float); break;
          case TBatchValueKind::bvDecimal:
          case TBatchValueKind::bvText: held = Variant(std::string_view(k.Text)); break;
          case TBatchValueKind::bvTimeStamp: held = VarSQLTimeStampCreate(k.Stamp); break;
          case TBatchValueKind::bvWideText: break;  // below
        }
        const std::string what = std::string(charset) + (backslash ? " backslash " : " quote ") +
                                 std::to_string(static_cast<int>(k.Kind)) + "/" + std::to_string(k.Type) + " " +
                                 k.Text;
        AnsiString want;
        bool refused = false;
        try {
          want = c.Literal(k.Type, held, k.Kind == TBatchValueKind::bvNull, c.GetIsUtf8());
        } catch (const Exception&) {
          refused = true;
        }
        AnsiStringBuilder sb(4);
        sb.Append("x");
        if (refused) {
          EXPECT_THROW(c.AppendBatchValue(sb, v), Exception) << what;
          continue;
        }
        ASSERT_TRUE(c.AppendBatchValue(sb, v)) << what;
        EXPECT_EQ(sb.ToString(), "x" + want) << what;
        // Written within the room taken for it (a builder with none to
        // spare grows by exactly that room).
        AnsiStringBuilder exact(1);
        exact.Append('x');
        ASSERT_TRUE(c.AppendBatchValue(exact, v)) << what;
        EXPECT_LE(exact.ActualLength(), exact.Capacity()) << what;
      }
      // Wide text, as the parameter holds it (characters the session's set
      // lacks, and beyond U+FFFF in utf8, refused both ways).
      const WideString wides[] = {u"it's \\ \"x\"\n", u"Gr\u00FC\u00DFe", u"", u"\u4E2D'", u"a\U0001F600"};
      for (const WideString& w : wides) {
        for (uint16_t type : {dtWStr, dtAStr, dtExtWStr}) {
          TBatchValue v;
          v.Kind = TBatchValueKind::bvWideText;
          v.DataType = type;
          v.Wide = &w;
          const std::string what = std::string(charset) + (backslash ? " backslash " : " quote ") +
                                   std::to_string(type) + " " + WideToUtf8(w);
          AnsiString want;
          bool refused = false;
          try {
            want = c.Literal(type, Variant(w), false, c.GetIsUtf8());
          } catch (const Exception&) {
            refused = true;
          }
          AnsiStringBuilder sb(4);
          if (refused) {
            EXPECT_THROW(c.AppendBatchValue(sb, v), Exception) << what;
            continue;
          }
          ASSERT_TRUE(c.AppendBatchValue(sb, v)) << what;
          EXPECT_EQ(sb.ToString(), want) << what;
        }
      }
    }
  }
  // Kinds the type is not written from: nothing is written.
  TestConnection c(true, "utf8mb4");
  const std::pair<TBatchValueKind, uint16_t> refusedKinds[] = {
      {TBatchValueKind::bvInteger, dtFloat},     {TBatchValueKind::bvFloat, dtSingle},
      {TBatchValueKind::bvDecimal, dtCurrency},  {TBatchValueKind::bvDecimal, dtBCD},
      {TBatchValueKind::bvText, dtMemo},         {TBatchValueKind::bvText, dtBlob},
      {TBatchValueKind::bvTimeStamp, dtDate},    {TBatchValueKind::bvTimeStamp, dtAStr},
      {TBatchValueKind::bvWideText, dtMemo},     {TBatchValueKind::bvWideText, dtWideMemo},
  };
  for (const auto& [kind, type] : refusedKinds) {
    TBatchValue v;
    v.Kind = kind;
    v.DataType = type;
    v.Text = "1";
    AnsiStringBuilder sb(4);
    EXPECT_FALSE(c.AppendBatchValue(sb, v)) << static_cast<int>(kind) << "/" << type;
    EXPECT_EQ(sb.ActualLength(), 0);
  }
}

// A double of a batch is written as the parameter holding it writes it,
// byte for byte, and reads back as the same double: random bit patterns,
// integers, powers of ten and their neighbours (where the fixed form turns
// into the exponent form), subnormals, the extremes and both zeros, both
// signs, under the point and the comma as decimal separator.
TEST(MyLiterals, BatchDoublesAsTheirParameters) {
  std::vector<double> doubles = {0.0,
                                 0.1,
                                 1.0 / 3,
                                 std::numeric_limits<double>::denorm_min(),
                                 std::numeric_limits<double>::min(),
                                 std::nextafter(std::numeric_limits<double>::min(), 0.0),
                                 std::numeric_limits<double>::max(),
                                 std::nextafter(std::numeric_limits<double>::max(), 0.0),
                                 std::numeric_limits<double>::epsilon(),
                                 9007199254740993.0,
                                 999999999999999.0,
                                 999999999999999.9,
                                 0.000099999999999999,
                                 0.0000099999999999999};
  for (int i = 0; i <= 2000; ++i) doubles.push_back(i);
  for (int k = 0; k < 64; ++k) {
    const double p = std::ldexp(1.0, k);
    doubles.insert(doubles.end(), {p, p - 1, p + 1});
  }
  for (int k = 1; k <= 1074; ++k) doubles.push_back(std::numeric_limits<double>::denorm_min() * k * 997);
  for (int e = -330; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    const double ten = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    for (const double d : {p, ten, 1.5 * ten, 9.99 * ten})
      doubles.insert(doubles.end(), {d, std::nextafter(d, 0.0), std::nextafter(d, HUGE_VAL)});
  }
  std::mt19937_64 bits(20261217);
  for (int i = 0; i < 100000; ++i) {
    uint64_t b = bits();
    if (i % 4 == 1) b &= 0x800FFFFFFFFFFFFFull;  // subnormal
    if (i % 4 == 2) {                            // an exponent near 1
      b = (b & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 + i % 120 - 60) << 52);
    }
    double d;
    std::memcpy(&d, &b, sizeof d);
    doubles.push_back(d);
  }
  const size_t n = doubles.size();
  for (size_t i = 0; i < n; ++i) doubles.push_back(-doubles[i]);

  TestConnection c(true, "utf8mb4");
  // A double's literal as a batch writes it.
  auto batchLiteral = [&c](double d) {
    TBatchValue v;
    v.Kind = TBatchValueKind::bvFloat;
    v.DataType = dtFloat;
    v.Float = d;
    AnsiStringBuilder sb(4);
    EXPECT_TRUE(c.AppendBatchValue(sb, v));
    return sb.ToString();
  };
  const char savedSep = FormatSettings().DecimalSeparator;
  size_t compared = 0;
  for (const char sep : {'.', ','}) {
    FormatSettings().DecimalSeparator = sep;
    for (const double d : doubles) {
      if (!std::isfinite(d)) continue;
      const AnsiString got = batchLiteral(d);
      char shown[32];
      std::snprintf(shown, sizeof shown, "%a", d);
      ASSERT_EQ(got, c.Literal(dtFloat, Variant(d))) << shown << " separator " << sep;
      char* end = nullptr;
      const double back = std::strtod(got.c_str(), &end);
      ASSERT_EQ(end, got.c_str() + got.size()) << got;
      ASSERT_TRUE(back == d && (d != 0 || !std::signbit(back))) << got << " " << shown;
      ++compared;
    }
  }
  FormatSettings().DecimalSeparator = savedSep;
  EXPECT_GT(compared, 400000u);

  const std::pair<double, const char*> known[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {-1.5e-20, "-0.000000000000000000015"},
      {1e-5, "0.00001"},
      {1e-6, "0.000001"},
      {1.25e-36, "0.00000000000000000000000000000000000125"},
      {1.25e-37, "1.25E-37"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1000000000000000"},
      {12345678.0, "12345678"},
      {9.99e64, "99900000000000000000000000000000000000000000000000000000000000000"},
      {1e65, "1E65"},
      {1e300, "1E300"},
      {std::numeric_limits<double>::denorm_min(), "5E-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157E308"},
      {-std::numeric_limits<double>::min(), "-2.2250738585072014E-308"},
  };
  for (const auto& [d, want] : known) EXPECT_EQ(batchLiteral(d), want);
}

// The digits of a double that is an exact decimal of at most 15 digits are
// written without std::to_chars: every literal is the one its shortest
// digits make, over the values near the edges of that way (16 and 17
// digits, 10^15, 2^53, the powers of ten, 1e-5) and random bits.
TEST(MyLiterals, DoubleLiteralsAsTheShortestDigits) {
  size_t compared = 0;
  auto check = [&](double d) {
    if (!std::isfinite(d)) return true;
    char got[kDoubleLiteralMax], want[kDoubleLiteralMax];
    const size_t n = PutDoubleLiteral(got, d);
    const size_t m = PutDoubleLiteralByChars(want, d);
    ++compared;
    if (std::string_view(got, n) == std::string_view(want, m)) return true;
    char shown[32];
    std::snprintf(shown, sizeof shown, "%a", d);
    ADD_FAILURE() << shown << ": " << std::string_view(got, n) << " where the shortest digits give "
                  << std::string_view(want, m);
    return false;
  };
  auto both = [&](double d) { return check(d) && check(-d); };
  auto around = [&](double d) {
    return both(d) && both(std::nextafter(d, 0.0)) && both(std::nextafter(d, HUGE_VAL));
  };
  ASSERT_TRUE(both(0.0) && both(std::numeric_limits<double>::denorm_min()) &&
              both(std::numeric_limits<double>::min()) && both(std::numeric_limits<double>::max()) &&
              both(std::numeric_limits<double>::epsilon()));
  // Quarters, hundredths and thousandths, as amounts and measures come.
  for (int64_t k = 0; k <= 1000000; ++k)
    ASSERT_TRUE(both(k / 4.0) && both(k / 100.0) && both(k / 1000.0) && both(k * 1e-5) && both(k * 1e9 + 7));
  // Integers near 2^53 and 10^15, and the powers of ten with their
  // neighbours.
  for (int64_t k = -2000; k <= 2000; ++k)
    ASSERT_TRUE(both(9007199254740992.0 + k) && both(1e15 + k) && both(1e14 + k + 0.5) && both(999999999999999.0 + k / 8.0));
  for (int e = -325; e <= 308; ++e) {
    const double ten = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    for (const double f : {1.0, 1.5, 9.99, 9.999999999999999, 1.000000000000001, 0.9999999999999999})
      ASSERT_TRUE(around(f * ten));
  }
  // Random decimals of 1 to 17 digits and 0 to 22 places, and random bits.
  std::mt19937_64 bits(20261218);
  for (int i = 0; i < 1500000; ++i) {
    const int digits = 1 + static_cast<int>(bits() % 17);
    uint64_t top = 1;
    for (int k = 0; k < digits; ++k) top *= 10;
    const double n = static_cast<double>(bits() % top);
    const int places = static_cast<int>(bits() % 23);
    ASSERT_TRUE(around(n / std::pow(10.0, places)));
  }
  for (int i = 0; i < 1000000; ++i) {
    uint64_t b = bits();
    if (i % 2 == 1) b = (b & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(1023 - 20 + i % 72) << 52);
    double d;
    std::memcpy(&d, &b, sizeof d);
    ASSERT_TRUE(check(d));
  }
  EXPECT_GT(compared, 20000000u);
}

// Integers are written two digits at a time: every count of digits, both
// signs, and the ends of the types.
TEST(MyLiterals, BatchIntegersAsTheirDigits) {
  TestConnection c(true, "utf8mb4");
  std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} + 1};
  for (uint64_t ten = 1; ten <= UINT64_MAX / 10; ten *= 10)
    for (const uint64_t v : {ten - 1, ten, ten + 1, 2 * ten - 1, 10 * ten - 1}) values.push_back(v);
  std::mt19937_64 bits(7);
  for (int i = 0; i < 20000; ++i) values.push_back(bits() >> (i % 64));
  for (const uint64_t u : values) {
    for (const bool isSigned : {true, false}) {
      TBatchValue v;
      v.Kind = isSigned ? TBatchValueKind::bvInteger : TBatchValueKind::bvUnsigned;
      v.DataType = isSigned ? dtInt64 : dtUInt64;
      v.Integer = static_cast<int64_t>(u);
      char want[24];
      const char* end = isSigned ? std::to_chars(want, want + sizeof want, static_cast<int64_t>(u)).ptr
                                 : std::to_chars(want, want + sizeof want, u).ptr;
      AnsiStringBuilder sb(1);
      ASSERT_TRUE(c.AppendBatchValue(sb, v));
      ASSERT_EQ(sb.ToString(), std::string(want, static_cast<size_t>(end - want))) << u;
      ASSERT_LE(sb.ActualLength(), sb.Capacity());
    }
  }
}

TEST(MyLiterals, WideBuilderGetsTheSameLiteral) {
  TestConnection gbk(false, "gbk");
  WideStringBuilder sb(16);
  gbk.AppendValueToSQL(sb, dtWStr, Variant(u"\u4e2d'"), false, false);
  gbk.AppendValueToSQL(sb, dtInt16, Variant(7), false, false);
  EXPECT_EQ(sb.ToString(), u"'\u4e2d'''7");
}

}  // namespace
}  // namespace ombrix
