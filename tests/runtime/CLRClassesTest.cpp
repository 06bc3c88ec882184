/*
 * Checks the runtime's text encodings, code page converters, string builders, byte helpers, memory
 * stream, cancellation token and exception classes against exact bytes, sizes and messages. The
 * tests share little: the encoding objects are cached by the process, so a page requested in one
 * test may already exist in the next. Two locale tests change environment variables, run their
 * check in a child process and then put the UTF-8 setting back, which later tests rely on. The
 * token tests start threads of their own and join them before they read the results.
 */
#include "runtime/CLRClasses.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/NXCodePage.h"
#include "runtime/NXFunctions.h"

using namespace ombrix;

namespace {

// Takes ints so that character literals and values above 0x7F can stand in one braced list; each
// is then cut to a byte. For example {'a', 0xC3} gives 0x61, 0xC3.
TBytes B(std::initializer_list<int> v) {
  TBytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// A literal passed here becomes a std::string first and so ends at its first zero byte. Data with
// zeros in it has to use the list form.
TBytes B(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The samples climb from empty text through one, two and three byte UTF-8 characters to surrogate
// pairs. CP1252 can hold only the first few.
const WideString kSamples[] = {
    u"",
    u"plain ASCII",
    u"caf\u00E9 \u00FC\u00DF",
    u"\u20AC 5",
    u"\u041F\u0440\u0438\u0432\u0435\u0442",
    u"\u65E5\u672C\u8A9E",
    u"emoji \U0001F600 and \U00010437",
};

}  // namespace

// ---- encodings ----

TEST(Encoding, SharedObjectsAndCache) {
  // These comparisons are between pointers: a number and its named accessor must give the very
  // same object, not just an equal one. Convert depends on that identity when it copies without
  // decoding.
  EXPECT_EQ(Encoding::GetEncoding(65001), Encoding::Default());
  EXPECT_EQ(Encoding::UTF8(), Encoding::Default());
  EXPECT_EQ(Encoding::GetEncoding(1200), Encoding::Unicode());
  EXPECT_EQ(Encoding::GetEncoding(1201), Encoding::BigEndianUnicode());
  EXPECT_EQ(Encoding::GetEncoding(20127), Encoding::ASCII());
  // 20866 has no named accessor here, so the second request shows that objects made on demand are
  // kept as well.
  Encoding* koi = Encoding::GetEncoding(20866);
  EXPECT_EQ(Encoding::GetEncoding(20866), koi);
  EXPECT_NE(koi, Encoding::GetEncoding(1251));
  EXPECT_TRUE(koi->IsSingleByte());
  EXPECT_FALSE(Encoding::GetEncoding(932)->IsSingleByte());
  EXPECT_TRUE(Encoding::ASCII()->IsSingleByte());
  EXPECT_FALSE(Encoding::UTF8()->IsSingleByte());
  EXPECT_FALSE(Encoding::Unicode()->IsSingleByte());
  // An unsupported number raises; callers do not get a null pointer to test for.
  EXPECT_THROW(Encoding::GetEncoding(4242), NotSupportedException);
}

// No other test here asks for page 28595, so none of them has filled the cache before the eight
// threads race for it. Each thread writes its own slot, and the slots are compared after all
// joins.
TEST(Encoding, ConcurrentFirstRequestsMakeOneObject) {
  std::atomic<Encoding*> seen[8] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = Encoding::GetEncoding(28595); });
  for (auto& t : threads) t.join();
  for (auto& slot : seen) EXPECT_EQ(slot.load(), seen[0].load());
}

// Every encoding that can hold the text gives it back unchanged.
TEST(Encoding, RoundTrips) {
  struct Case {
    const char* name;
    Encoding* enc;
    bool unicode;  // holds every character
  } cases[] = {
      {"UTF-8", Encoding::UTF8(), true},
      {"UTF-16LE", Encoding::Unicode(), true},
      {"UTF-16BE", Encoding::BigEndianUnicode(), true},
      {"GB18030", Encoding::GetEncoding(54936), true},
      {"CP1252", Encoding::GetEncoding(1252), false},
  };
  for (const auto& c : cases) {
    // For CP1252 this loop checks only that GetBytes does not raise on characters the page lacks.
    // Its exact bytes are compared after the loop, with text it can hold.
    for (const WideString& s : kSamples) {
      const TBytes bytes = c.enc->GetBytes(s);
      if (c.unicode) {
        EXPECT_EQ(c.enc->GetWideString(bytes), s) << c.name;
        // The 8-bit interface carries UTF-8.
        EXPECT_EQ(c.enc->GetAnsiString(bytes), WideToUtf8(s)) << c.name;
        EXPECT_EQ(c.enc->GetBytes(WideToUtf8(s)), bytes) << c.name;
      }
    }
  }
  const WideString latin = u"caf\u00E9 \u00FC\u00DF \u20AC";
  const TBytes cp1252 = Encoding::GetEncoding(1252)->GetBytes(latin);
  // Nine characters give nine bytes, with the euro sign at 0x80, where CP1252 differs from
  // Latin-1.
  EXPECT_EQ(cp1252, B({'c', 'a', 'f', 0xE9, ' ', 0xFC, 0xDF, ' ', 0x80}));
  EXPECT_EQ(Encoding::GetEncoding(1252)->GetWideString(cp1252), latin);
  // Characters the page cannot hold become "?", one per character.
  EXPECT_EQ(Encoding::GetEncoding(1252)->GetBytes(WideString(u"a\u65E5\U0001F600b")), B("a??b"));
  // Bytes a page cannot decode become U+FFFD.
  EXPECT_EQ(Encoding::GetEncoding(932)->GetWideString(B({'a', 0x81})), u"a\uFFFD");
  EXPECT_EQ(Encoding::GetEncoding(20866)->GetWideString(B({0xF0, 0xF2})), u"\u041F\u0420");
}

TEST(Encoding, SurrogatePairs) {
  const WideString pair = u"\U0001F600";
  ASSERT_EQ(pair.size(), 2u);
  // The pair D83D DE00 is joined into one code point before encoding, so it makes a single
  // four-byte sequence and not two of three bytes. The UTF-16 forms keep the order of the two
  // units and swap only the bytes inside each.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(pair), B({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(Encoding::Unicode()->GetBytes(pair), B({0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(pair), B({0xD8, 0x3D, 0xDE, 0x00}));
  EXPECT_EQ(Encoding::UTF8()->GetWideString(B({0xF0, 0x9F, 0x98, 0x80})), pair);
  // A lone surrogate cannot be UTF-8: it becomes U+FFFD.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(WideString(1, char16_t(0xD83D))), B({0xEF, 0xBF, 0xBD}));
}

// A sequence cut short gives one U+FFFD however many of its bytes are there: E2 82 and F0 9F 98
// each count once. A stray continuation byte also gives one, and the valid text beside it
// survives.
TEST(Encoding, BrokenUtf8Endings) {
  struct Case {
    TBytes in;
    WideString out;
  } cases[] = {
      {B({'a', 0xC3}), u"a\uFFFD"},
      {B({'a', 0xE2, 0x82}), u"a\uFFFD"},
      {B({'a', 0xF0, 0x9F, 0x98}), u"a\uFFFD"},
      {B({0x80, 'b'}), u"\uFFFDb"},
      {B({0xC3, 0xA9, 0xE2}), u"\u00E9\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encoding::UTF8()->GetWideString(c.in), c.out);
    // The 8-bit form is passed through untouched.
    EXPECT_EQ(Encoding::UTF8()->GetAnsiString(c.in), AnsiString(c.in.begin(), c.in.end()));
  }
}

TEST(Encoding, Utf16ByteOrderAndOffsets) {
  EXPECT_EQ(Encoding::Unicode()->GetBytes(WideString(u"AB")), B({0x41, 0, 0x42, 0}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(WideString(u"AB")), B({0, 0x41, 0, 0x42}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideString(B({0, 0x41, 0, 0x42})), u"AB");
  // An odd last byte is dropped: three bytes hold one whole unit, so 0x42 alone yields neither a
  // character nor U+FFFD.
  EXPECT_EQ(Encoding::Unicode()->GetWideString(B({0x41, 0, 0x42})), u"A");
  // The big-endian writer swaps only what it wrote.
  TBytes buf(8, 0xEE);
  // The character position starts at 1 and the byte offset at 0. Two characters written at offset
  // 4 fill bytes 4 to 7; the 0xEE filler would show any swap that reached bytes 0 to 3.
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetBytes(WideString(u"AB"), 1, 2, buf, 4), 4);
  EXPECT_EQ(buf, B({0xEE, 0xEE, 0xEE, 0xEE, 0, 0x41, 0, 0x42}));
  EXPECT_EQ(Encoding::BigEndianUnicode()->GetWideString(buf, 4, 4), u"AB");
  EXPECT_EQ(Encoding::Unicode()->GetWideString(B({0xFF, 0xFF, 0x41, 0}), 2, 2), u"A");
  // A UTF-16 unit needs at most three UTF-8 bytes, since a pair takes four for its two units: 10
  // units give 30. For UTF-16 the char count rounds down, so 7 bytes hold 3 units.
  EXPECT_EQ(Encoding::UTF8()->GetMaxByteCount(10), 30);
  EXPECT_EQ(Encoding::Unicode()->GetMaxCharCount(7), 3);
  EXPECT_EQ(Encoding::Unicode()->GetMaxByteCount(7), 14);
  EXPECT_EQ(Encoding::ANSI()->GetMaxByteCount(7), 7);
}

TEST(Encoding, WritesIntoCallerArrays) {
  TBytes out(3, 0);
  // Position 2 with count 3 selects "bcd", because string positions count from 1 in GetBytes.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(AnsiString("abcdef"), 2, 3, out, 0), 3);
  EXPECT_EQ(out, B("bcd"));
  // é needs two bytes in UTF-8: one byte of room is refused, nothing written.
  TBytes one(1, 0x55);
  // The catch is there to compare the message, which EXPECT_THROW cannot do. FAIL leaves the test
  // if nothing was raised.
  try {
    Encoding::UTF8()->GetBytes(WideString(u"\u00E9"), 1, 1, one, 0);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid buffer length");
  }
  EXPECT_EQ(one, B({0x55}));
  TBytes two(2, 0);
  // Offset 1 leaves one byte of room. UTF-16 needs four and CP1252 two, and neither may write the
  // part that would have fitted, as the check of the array afterwards shows.
  EXPECT_THROW(Encoding::Unicode()->GetBytes(WideString(u"AB"), 1, 2, two, 1), Exception);
  EXPECT_THROW(Encoding::GetEncoding(1252)->GetBytes(WideString(u"AB"), 1, 2, two, 1), Exception);
  EXPECT_EQ(two, B({0, 0}));
  // Counts below 1 produce nothing and never raise.
  EXPECT_EQ(Encoding::UTF8()->GetBytes(AnsiString("abc"), 1, 0, two, 5), 0);
  EXPECT_EQ(Encoding::Unicode()->GetWideString(B({0x41, 0}), 0, 0), u"");
  EXPECT_EQ(Encoding::UTF8()->GetAnsiString(B("abc"), 1, -1), "");
}

TEST(Encoding, AnsiUsesTheLocalesPage) {
  // The test program pins C.UTF-8: the locale's code set, and so the ANSI
  // page, is UTF-8; ANSI text round-trips with the default conversions.
  EXPECT_EQ(ANSIEncoding::GetAnsiEncoding().CodePage(), CP_UTF8);
  EXPECT_EQ(ANSIEncoding::GetAnsiEncoding().CodePage(), DefaultCodePage());
  EXPECT_EQ(Encoding::ANSI()->GetBytes(AnsiString("caf\xC3\xA9 \xE2\x82\xAC")),
            B({'c', 'a', 'f', 0xC3, 0xA9, ' ', 0xE2, 0x82, 0xAC}));
  EXPECT_EQ(Encoding::ANSI()->GetAnsiString(B({'c', 'a', 'f', 0xC3, 0xA9})), "caf\xC3\xA9");
  EXPECT_EQ(Encoding::ANSI()->GetWideString(B({0xE2, 0x82, 0xAC})), u"\u20AC");
  EXPECT_EQ(Encoding::ANSI()->GetWideString(B({0xE2, 0x82, 0xAC})), DefaultAnsiToWide("\xE2\x82\xAC"));
  // The ASCII object converts as the ANSI one does.
  EXPECT_EQ(Encoding::ASCII()->GetBytes(WideString(u"\u00E9")), B({0xC3, 0xA9}));
  TBytes out(3, 0);
  EXPECT_EQ(Encoding::ANSI()->GetBytes(AnsiString("x\xC3\xA9y"), 2, 2, out, 0), 3);
  EXPECT_EQ(out, B({0xC3, 0xA9, 'y'}));
  // A page asked for by number is still that page.
  EXPECT_EQ(Encoding::GetEncoding(1252)->GetBytes(WideString(u"caf\u00E9")), B({'c', 'a', 'f', 0xE9}));
}

// A locale whose language used to select a Windows page (en_US.UTF-8 gave
// 1252) converts by its code set like every other conversion: nothing is
// lost. Checked in a fresh process, which reads the locale afresh.
TEST(Encoding, AnsiFollowsTheCodeSetNotTheLanguage) {
  // The threadsafe style starts the test program again for the child, where a plain fork would
  // inherit a locale that is already loaded. The variables below must therefore be set before
  // EXPECT_EXIT.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OMBRIX_TEST_KEEP_LOCALE", "1", 1);
  setenv("LC_ALL", "en_US.UTF-8", 1);
  // A failed expectation inside the child would not reach the parent's report, so the outcome
  // travels as the exit code. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        const WideString text = u"caf\u00E9 \u20AC \u4E2D";
        const AnsiString ansi = WideToUtf8(text);
        const bool ok = ANSIEncoding::GetAnsiEncoding().CodePage() == DefaultCodePage() &&
                        Encoding::ANSI()->GetWideString(Encoding::ANSI()->GetBytes(text)) == text &&
                        AnsiToUTF8(UTF8ToAnsi(ansi)) == ansi && DefaultAnsiToWide(UTF8ToAnsi(ansi)) == text;
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // setenv changes the whole process, so both variables are put back; otherwise children started
  // by later tests would inherit them.
  unsetenv("OMBRIX_TEST_KEEP_LOCALE");
  setenv("LC_ALL", "C.UTF-8", 1);
}

TEST(Encoding, Convert) {
  const TBytes src = B({'a', 0xC3, 0xA9, 'b'});
  // The range counts bytes from 0, unlike the string positions of GetBytes: start 1 and length 2
  // select C3 A9.
  EXPECT_EQ(Encoding::Convert(Encoding::ANSI(), Encoding::ANSI(), src, 1, 2), B({0xC3, 0xA9}));
  EXPECT_EQ(Encoding::Convert(Encoding::GetEncoding(1252), Encoding::UTF8(), B({'a', 0xE9, 'b'})),
            B({'a', 0xC3, 0xA9, 'b'}));
  // One character may change its byte count on the way: C3 A9 is decoded to a single character and
  // written as E9, so the result is one byte shorter than the source.
  EXPECT_EQ(Encoding::Convert(Encoding::ANSI(), Encoding::GetEncoding(1252), src), B({'a', 0xE9, 'b'}));
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::BigEndianUnicode(), B("hi")), B({0, 'h', 0, 'i'}));
  // The same object copies without decoding, broken bytes included.
  EXPECT_EQ(Encoding::Convert(Encoding::UTF8(), Encoding::UTF8(), B({0xFF, 0xC3})), B({0xFF, 0xC3}));
}

TEST(Encoding, DefaultCodePageOfAnAsciiLocaleIsUtf8) {
  // glibc reports this name as the code set of the plain C locale. It maps to 20127 here, yet the
  // default page must still come out as UTF-8, which the child process below checks. An unknown
  // name gives 0 and does not raise.
  EXPECT_EQ(CharsetNameToCodePage("ANSI_X3.4-1968"), 20127u);
  EXPECT_EQ(CharsetNameToCodePage("UTF-8"), 65001u);
  EXPECT_EQ(CharsetNameToCodePage("ISO-8859-15"), 28605u);
  EXPECT_EQ(CharsetNameToCodePage("KOI8-R"), 20866u);
  EXPECT_EQ(CharsetNameToCodePage("windows-1251"), 1251u);
  EXPECT_EQ(CharsetNameToCodePage("nonsense"), 0u);
  EXPECT_EQ(DefaultCodePage(), CP_UTF8);
  // The same in a bare C locale, checked in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("OMBRIX_TEST_KEEP_LOCALE", "1", 1);
  setenv("LC_ALL", "C", 1);
  EXPECT_EXIT(
      {
        const bool ok = DefaultCodePage() == CP_UTF8 &&
                        DefaultAnsiToWide("caf\xC3\xA9") == u"caf\u00E9";
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  unsetenv("OMBRIX_TEST_KEEP_LOCALE");
  setenv("LC_ALL", "C.UTF-8", 1);
}

// Each converter has two forms. FromWide and ToWide replace what they cannot convert and always
// give a result, while TryFromWide and TryToWide return false in the same cases.
TEST(Encoding, ExactConversionsRefuseWhatTheyWouldReplace) {
  const TCodePageConverter cp1252(1252, "CP1252"), cp1251(1251, "CP1251"), cp932(932, "CP932"),
      utf8(CP_UTF8, "UTF-8");
  struct Case {
    const TCodePageConverter* conv;
    std::u16string wide;
    std::string bytes;
    bool exact;  // both ways without a replacement
  };
  // The literal is split before "e" because a hex escape takes every hex digit that follows;
  // unsplit, \xDF and e would be read as one escape.
  const Case cases[] = {
      {&cp1252, u"Gr\u00FC\u00DFe \u20AC", "Gr\xFC\xDF" "e \x80", true},
      {&cp1252, u"\u65E5", "?", false},
      {&cp1251, u"\u041F\u0440\u0438", "\xCF\xF0\xE8", true},
      {&cp1251, u"\U0001F600", "?", false},
      {&cp932, u"\u65E5\u672C\\~", "\x93\xFA\x96\x7B\\~", true},
      {&utf8, u"\u00E9\U0001F600", "\xC3\xA9\xF0\x9F\x98\x80", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conv->CharsetName() + " " + c.bytes);
    AnsiString bytes;
    EXPECT_EQ(c.conv->TryFromWide(c.wide, bytes), c.exact);
    EXPECT_EQ(c.conv->FromWide(c.wide), c.bytes);
    // After a refusal the content of the output string is not checked, so callers should not count
    // on it.
    if (!c.exact) continue;
    EXPECT_EQ(bytes, c.bytes);
    WideString wide;
    EXPECT_TRUE(c.conv->TryToWide(c.bytes, wide));
    EXPECT_EQ(wide, c.wide);
  }
  // Bytes that are no text of the page: the lenient form replaces them, the
  // exact one names the first.
  const std::pair<const TCodePageConverter*, std::string> broken[] = {
      {&cp1251, "a\x98"}, {&cp932, "a\x93"}, {&utf8, "a\xFF"}, {&utf8, "a\xC3"}, {&utf8, "a\xE6\x97z"}};
  // The reported index is where the bad sequence starts, not where decoding noticed it. In
  // "a\xE6\x97z" the z shows that the character is incomplete, yet the index is 1, the place of
  // E6.
  for (const auto& [conv, bytes] : broken) {
    WideString wide;
    size_t at = 0;
    EXPECT_FALSE(conv->TryToWide(bytes, wide)) << conv->CharsetName();
    EXPECT_FALSE(conv->TryToWide(bytes, wide, at)) << conv->CharsetName();
    EXPECT_EQ(at, 1u) << conv->CharsetName();
    // Only the first two units are compared, since what follows differs: the last entry still has
    // a z after the replacement.
    EXPECT_EQ(conv->ToWide(bytes).substr(0, 2), u"a\uFFFD") << conv->CharsetName();
  }
  AnsiString out;
  // A lone high surrogate has no UTF-8 form, so even the page that holds every character can
  // refuse.
  EXPECT_FALSE(utf8.TryFromWide(std::u16string(1, u'\xD800'), out));
}

// Code sets whose iconv table reads printable ASCII bytes as other
// characters (Shift_JIS: 0x5C as U+00A5, 0x7E as U+203E; JOHAB: 0x5C as
// U+20A9): their ASCII is read and written as ASCII, their other characters
// as iconv has them, and a character written as a moved ASCII byte has no
// form of its own.
TEST(Encoding, AsciiStaysAsciiInCodeSetsThatMoveIt) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string wide;
  };
  // The Shift_JIS text has 0x5C twice: once as a backslash and once as the second byte of 95 5C,
  // which is U+8868. Mapping each 0x5C byte on its own would break that character.
  const Case cases[] = {
      {"SHIFT_JIS", "C:\\x~ \x95\x5C\x93\xFA", u"C:\\x~ \u8868\u65E5"},
      {"JOHAB", "a\\b", u"a\\b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TCodePageConverter> conv;
    // The constructor raises when iconv does not know the code set, which depends on the machine.
    // GTEST_SKIP then ends the whole test, not just this case.
    try {
      conv = std::make_unique<TCodePageConverter>(CharsetNameToCodePage(c.name), c.name);
    } catch (const Exception&) {
      GTEST_SKIP() << "iconv has no " << c.name;
    }
    EXPECT_TRUE(conv->AsciiMoved());
    WideString wide;
    ASSERT_TRUE(conv->TryToWide(c.bytes, wide));
    EXPECT_EQ(wide, c.wide);
    AnsiString bytes;
    ASSERT_TRUE(conv->TryFromWide(c.wide, bytes));
    EXPECT_EQ(bytes, c.bytes);
    // iconv's own character of the byte 0x5C is no character here.
    EXPECT_FALSE(conv->TryFromWide(std::string_view(c.name) == "JOHAB" ? u"\u20A9" : u"\u00A5", bytes));
    size_t at = 0;
    // The last byte begins nothing complete, so decoding stops at index 2, after the two good
    // letters.
    EXPECT_FALSE(conv->TryToWide(std::string("ab\x81", 3), wide, at));
    EXPECT_EQ(at, 2u);
  }
  const TCodePageConverter cp1252(1252, "CP1252");
  EXPECT_FALSE(cp1252.AsciiMoved());
}

TEST(Encoding, Utf8Validity) {
  // The refused entries cover a stray continuation byte, overlong forms (C0 80, E0 80 80), an
  // encoded surrogate (ED A0 80), a value just past U+10FFFF (F4 90 80 80), sequences cut short
  // and a byte UTF-8 never uses. F4 8F BF BF is U+10FFFF itself, the highest value allowed. The
  // entry with a zero byte needs its explicit length.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"abc", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\x80", false},
      {"\xC0\x80", false},
      {"\xE0\x80\x80", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xE6\x97", false},
      {"\xE6\x97" "a", false},
      {"\xFF", false},
  };
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(IsValidUtf8(bytes), valid) << bytes;
}

// ---- builders ----

TEST(StringBuilder, GrowthRule) {
  // The expected capacities fit one rule: the needed length plus half the old capacity. Here 20 +
  // 16 / 2 = 28; in the wide builder the fifth character gives 5 + 4 / 2 = 7 and the eighth 8 + 7
  // / 2 = 11.
  AnsiStringBuilder sb(16);
  sb.Append(AnsiString(20, 'x'));
  EXPECT_EQ(sb.Capacity(), 28);
  EXPECT_EQ(sb.ActualLength(), 20);
  EXPECT_EQ(sb.ToString(), AnsiString(20, 'x'));
  WideStringBuilder wb(0);
  std::vector<int32_t> caps;
  for (int i = 0; i < 5; ++i) {
    wb.Append(u'a');
    caps.push_back(wb.Capacity());
  }
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 4, 4, 7}));  // grows at 1, 2, 4, 7, 11
  wb.Append(u'a');
  wb.Append(u'a');
  wb.Append(u'a');
  EXPECT_EQ(wb.Capacity(), 11);
  EXPECT_EQ(wb.ToString(), u"aaaaaaaa");
}

TEST(StringBuilder, AppendForms) {
  AnsiStringBuilder sb(AnsiString("<"), 2);
  // The start counts from 0 here, so 2 and 3 select "cde"; the same numbers passed to
  // Encoding::GetBytes would select "bcd". Repeat counts of zero or less and a null builder add
  // nothing.
  sb.Append(AnsiString("abcdef"), 2, 3);
  sb.Append('-', 3);
  sb.Append('x', 0);
  sb.Append('y', -2);
  sb.Append(AnsiString());
  sb.Append(B("0123"), 1, 2);
  AnsiStringBuilder other(AnsiString("!"), 0);
  sb.Append(&other);
  sb.Append(static_cast<const AnsiStringBuilder*>(nullptr));
  EXPECT_EQ(sb.ToString(), "<cde---12!");
  // The source is the buffer that is being extended. Its ten characters must be added exactly
  // once, even if the append makes the storage move or the length change.
  sb.Append(&sb);
  EXPECT_EQ(sb.ToString(), "<cde---12!<cde---12!");
  // Ranges outside the source are cut to what exists.
  AnsiStringBuilder c(0);
  // Start 2 with count 10 leaves "c", start 5 lies past the end and gives nothing, and start 1
  // with count 9 leaves "y".
  c.Append(AnsiString("abc"), 2, 10);
  c.Append(AnsiString("abc"), 5, 1);
  c.Append(B("xy"), 1, 9);
  EXPECT_EQ(c.ToString(), "cy");
  WideStringBuilder w(4);
  w.Append(u'\u00E9', 2);
  w.Append(WideString(u"\U0001F600"));
  EXPECT_EQ(w.ToString(), u"\u00E9\u00E9\U0001F600");
  // The length counts UTF-16 units: two accented letters and one surrogate pair make four.
  EXPECT_EQ(w.ActualLength(), 4);
}

TEST(StringBuilder, LengthInsertAndGetChar) {
  AnsiStringBuilder sb(AnsiString("a,b,"), 4);
  // Shortening by one drops a trailing separator. Index 3 is then outside the text and GetChar
  // gives zero there, as it does for a negative index, without raising.
  sb.SetActualLength(sb.ActualLength() - 1);
  EXPECT_EQ(sb.ToString(), "a,b");
  EXPECT_EQ(sb.GetChar(3), '\0');
  EXPECT_EQ(sb.GetChar(-1), '\0');
  EXPECT_EQ(sb.GetChar(2), 'b');
  sb.Insert(0, "[");
  sb.Insert(sb.ActualLength(), "]");
  // Each insert works on the text left by the one before: "[a,b]" already has its bracket in
  // front, so index 2 falls after the "a". An index equal to the length appends.
  sb.Insert(2, "xy");
  EXPECT_EQ(sb.ToString(), "[axy,b]");
  WideStringBuilder w(0);
  w.SetActualLength(3);
  EXPECT_EQ(w.ActualLength(), 3);
  EXPECT_GE(w.Capacity(), 3);
  // The characters a longer length adds are zeros.
  w.Append(u'x');
  EXPECT_EQ(w.ToString(), WideString(u"\0\0\0x", 4));
}

TEST(StringBuilder, Replace) {
  // Matches are taken from the left without overlap, so "aaa" becomes "ba", and inserted text is
  // not searched again, or "ab" to "abab" would never end. An empty pattern, or one longer than
  // the text, changes nothing.
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"ababab", "ab", "abab", "abababababab"},
      {"aaa", "aa", "b", "ba"},
      {"hello world", "o", "0", "hell0 w0rld"},
      {"abc", "", "x", "abc"},
      {"abc", "abcd", "x", "abc"},
      {"x--y--", "--", "", "xy"},
      {"aXbXc", "X", "<sep>", "a<sep>b<sep>c"},
      {"case CASE", "case", "c", "c CASE"},
  };
  for (const auto& c : cases) {
    // Both builders start with capacity 0, so results longer than the text also exercise growth
    // during Replace.
    AnsiStringBuilder sb(AnsiString(c.text), 0);
    sb.Replace(c.from, c.to);
    EXPECT_EQ(sb.ToString(), c.result) << c.text << " " << c.from;
    WideStringBuilder wb(Utf8ToWide(c.text), 0);
    wb.Replace(Utf8ToWide(c.from), Utf8ToWide(c.to));
    EXPECT_EQ(wb.ToString(), Utf8ToWide(c.result));
  }
}

// ---- byte helpers ----

TEST(ByteHelpers, BitConverterMarshalBuffer) {
  EXPECT_EQ(BitConverter::GetBytes(uint32_t{0x01020304}), B({4, 3, 2, 1}));
  EXPECT_EQ(BitConverter::GetBytes(uint16_t{0xABCD}), B({0xCD, 0xAB}));
  EXPECT_EQ(BitConverter::GetBytes(1.0), B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(BitConverter::GetBytes(1.0f), B({0, 0, 0x80, 0x3F}));
  EXPECT_EQ(BitConverter::DoubleToInt64Bits(1.0), 0x3FF0000000000000LL);
  EXPECT_EQ(BitConverter::Int64BitsToDouble(0x4000000000000000LL), 2.0);
  const TBytes b = B({0xFF, 0x04, 0x03, 0x02, 0x81, 0, 0, 0, 0});
  // Bytes 1 to 4 are 04 03 02 81, which little-endian order reads as 0x81020304. The top bit is
  // set, so the value is negative; the unsigned literals need the casts to match.
  EXPECT_EQ(BitConverter::ToInt32(b, 1), static_cast<int32_t>(0x81020304));
  EXPECT_EQ(BitConverter::ToInt16(b, 3), static_cast<int16_t>(0x8102));
  EXPECT_EQ(BitConverter::ToUInt16(reinterpret_cast<const char*>(b.data()), 1), 0x0304);
  EXPECT_TRUE(BitConverter::IsLittleEndian());

  uint8_t raw[16] = {};
  // The offsets 3, 5 and 1 are deliberately unaligned for their types. The written ranges overlap,
  // so each value is read back before the next write destroys it.
  Marshal::WriteInt32(raw, 3, 0x11223344);
  EXPECT_EQ(Marshal::ReadByte(raw, 3), 0x44);
  EXPECT_EQ(Marshal::ReadInt32(raw + 3), 0x11223344);
  Marshal::WriteDouble(raw, 5, 2.5);
  EXPECT_EQ(Marshal::ReadDouble(raw, 5), 2.5);
  int x = 0;
  Marshal::WriteIntPtr(raw, 1, &x);
  EXPECT_EQ(Marshal::ReadIntPtr(raw, 1), &x);
  // The form with a length keeps the zero in the middle; the form without one stops at it.
  const char a_nul_b[] = {'a', 0, 'b'};
  EXPECT_EQ(Marshal::PtrToStringAnsi(a_nul_b, 3), AnsiString("a\0b", 3));
  EXPECT_EQ(Marshal::PtrToStringAnsi(a_nul_b), "a");
  EXPECT_EQ(Marshal::PtrToStringAnsi(nullptr), "");
  const char16_t w[] = {u'h', u'i', 0, u'x'};
  EXPECT_EQ(Marshal::PtrToStringUni(w), u"hi");
  EXPECT_EQ(Marshal::PtrToStringUni(w, 4), WideString(w, 4));
  // An empty string still gives a pointer to a terminating zero, so it can be dereferenced.
  EXPECT_EQ(*Marshal::StringToHGlobalAnsi(AnsiString()), '\0');
  TBytes dst(4, 9);
  Marshal::Copy(B({1, 2, 3}), 1, dst.data(), 0);
  Marshal::Copy(B({1, 2, 3}), 1, dst.data(), -3);
  EXPECT_EQ(dst, B({9, 9, 9, 9}));
  Marshal::Copy(B({1, 2, 3}), 1, dst.data() + 1, 2);
  EXPECT_EQ(dst, B({9, 2, 3, 9}));
  void* p = Marshal::AllocHGlobal(4);
  std::memcpy(p, "abcd", 4);
  // The block may move when it grows, so the old pointer must not be used after this call; the
  // first four bytes come along.
  p = Marshal::ReAllocHGlobal(p, 4096);
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  Marshal::FreeHGlobal(p);
  Marshal::FreeHGlobal(nullptr);

  std::vector<uint32_t> words = {0x04030201, 0x08070605};
  TBytes bytes(8, 0);
  // Offsets and count are in bytes even for an array of 32-bit words. The words lie in memory as
  // 01 to 08, so five bytes from offset 1 are 02 to 06.
  Buffer::BlockCopy(words, 1, bytes, 2, 5);
  EXPECT_EQ(bytes, B({0, 0, 2, 3, 4, 5, 6, 0}));
  // The result must be as if the source had been copied aside first. A plain forward byte loop
  // would overwrite bytes before reading them and repeat the 2.
  Buffer::BlockCopy(bytes, 2, bytes, 3, 4);  // overlapping
  EXPECT_EQ(bytes, B({0, 0, 2, 2, 3, 4, 5, 0}));
  TCardinalArray c(1, 0);
  Buffer::BlockCopy(bytes, 3, c, 0, 4);
  EXPECT_EQ(c[0], 0x05040302u);
  EXPECT_EQ(Buffer::GetByte(bytes.data(), 4), 3);
}

// ---- memory stream ----

TEST(MemoryStream, GrowthReadAndSeek) {
  MemoryStream ms(0);
  std::vector<int32_t> caps;
  for (uint8_t i = 1; i <= 5; ++i) {
    ms.WriteByte(i);
    caps.push_back(ms.Capacity());
  }
  // These values fit the needed length plus a quarter of the old capacity, rounded down: the fifth
  // byte finds a capacity of 4 and gives 5 + 1 = 6.
  EXPECT_EQ(caps, (std::vector<int32_t>{1, 2, 3, 4, 6}));
  EXPECT_EQ(ms.Length(), 5);
  // Reads and writes share one position, which stands at the end after the writes, so reading back
  // needs this rewind.
  ms.SetPosition(0);
  TBytes buf(10, 0);
  EXPECT_EQ(ms.Read(buf, 0, 10), 5);
  EXPECT_EQ(buf, B({1, 2, 3, 4, 5, 0, 0, 0, 0, 0}));
  // Shortened below the position: nothing to read, ToArray still gives the
  // bytes before the position.
  ms.SetLength(2);
  EXPECT_EQ(ms.Position(), 5);
  EXPECT_EQ(ms.Read(buf, 0, 10), 0);
  EXPECT_EQ(ms.ToArray().size(), 5u);
  // At the end of the data ReadByte raises, while Read above reports 0 bytes.
  EXPECT_THROW(ms.ReadByte(), InvalidDataException);
  MemoryStream five(0);
  five.Write(B({1, 2, 3, 4, 5}), 0, 5);
  // Origin 2 counts backwards from the end, so a positive offset moves towards the start: 5 - 2 =
  // 3. Targets outside the stream are clamped to 0 or the length; seeking never makes the stream
  // longer, unlike SetPosition.
  EXPECT_EQ(five.Seek(2, 2), 3);
  EXPECT_EQ(five.ReadByte(), 4);
  EXPECT_EQ(five.Seek(-9, 1), 0);
  EXPECT_EQ(five.Seek(99, 0), 5);
  EXPECT_EQ(five.Seek(1, 7), 5);
  EXPECT_EQ(five.Length(), 5);
}

TEST(MemoryStream, WritesAndBufferAccess) {
  MemoryStream ms(4);
  ms.Write(B({9, 8, 7}), 1, 2);
  ms.Write(B({1}), 0, 0);
  ms.Write(B({1, 2}), 1, 5);  // cut to the source array
  EXPECT_EQ(ms.ToArray(), B({8, 7, 2}));
  ms.SetPosition(10);  // grows the stream with zero bytes
  EXPECT_EQ(ms.Length(), 10);
  EXPECT_EQ(ms.ToArray(), B({8, 7, 2, 0, 0, 0, 0, 0, 0, 0}));
  ms.SetLength(12);
  // The pointer is taken after SetLength because growing may move the buffer, and the two bytes
  // written lie inside the new length of 12.
  std::memcpy(ms.GetBuffer() + 10, "zz", 2);
  ms.SetPosition(10);
  uint8_t two[2];
  EXPECT_EQ(ms.Read(two, 0, 2), 2);
  EXPECT_EQ(two[1], 'z');
  ms.Close();
  EXPECT_EQ(ms.Capacity(), 0);
  EXPECT_EQ(ms.Length(), 0);
  // Close empties the stream but leaves it usable: the next write starts again at position 0.
  ms.WriteByte(1);
  EXPECT_EQ(ms.ToArray(), B({1}));
}

// ---- cancellation token ----

namespace {

// Each callback logs its name before it throws, so the log shows the order of the calls even when
// they fail. The log belongs to the test and must outlive the recorder.
struct Recorder {
  std::vector<std::string>* log;
  std::string name;
  void Run() { log->push_back(name); }
  void Fail() {
    log->push_back(name);
    throw ArgumentException("bad");
  }
  void FailOther() {
    log->push_back(name);
    throw EAssertionFailed("odd");
  }
};

}  // namespace

TEST(CancellationToken, CallbacksRunOnceInOrder) {
  std::vector<std::string> log;
  Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  TQbCancellationToken t;
  EXPECT_TRUE(t.CanBeCanceled());
  // A registration is identified by method and object together. Registering a twice counts once,
  // while b and c use the same method and still count separately.
  t.Register(TMethod::Of<&Recorder::Run>(&a));
  t.Register(TMethod::Of<&Recorder::Run>(&a));  // the same method once
  t.Register(TMethod::Of<&Recorder::Run>(&b));
  t.Register(TMethod::Of<&Recorder::Run>(&c));
  t.Unregister(TMethod::Of<&Recorder::Run>(&b));
  t.Unregister(TMethod::Of<&Recorder::Run>(&b));  // absent: nothing
  t.Register(TMethod{});                           // no code: ignored
  EXPECT_FALSE(t.IsCancellationRequested());
  t.Cancel();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(t.IsCancellationRequested());
  EXPECT_EQ(t.State(), TQbCancellationTokenState::ctsCanceled);
  t.Cancel();  // a second cancel does nothing
  EXPECT_EQ(log.size(), 2u);
  t.Register(TMethod::Of<&Recorder::Run>(&b));  // after Cancel: runs at once
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_THROW(t.ThrowIfCancellationRequested(), OperationCanceledException);
  // ReInit clears the request, so the same token can be waited on and cancelled again.
  t.ReInit();
  EXPECT_FALSE(t.IsCancellationRequested());
  EXPECT_NO_THROW(t.ThrowIfCancellationRequested());
}

// Cancel runs the remaining callbacks after one has failed and raises a single exception at the
// end. The messages are joined by CR LF in call order, and the token still ends up canceled.
TEST(CancellationToken, FailingCallbacksAreAggregated) {
  std::vector<std::string> log;
  Recorder a{&log, "a"}, b{&log, "b"}, c{&log, "c"};
  TQbCancellationToken t;
  t.Register(TMethod::Of<&Recorder::Fail>(&a));
  t.Register(TMethod::Of<&Recorder::Run>(&b));
  t.Register(TMethod::Of<&Recorder::FailOther>(&c));
  try {
    t.Cancel();
    FAIL();
  } catch (const AggregateException& e) {
    EXPECT_STREQ(e.what(), "bad\r\nodd");
    ASSERT_EQ(e.InnerExceptions().size(), 2u);
    EXPECT_STREQ(e.InnerExceptions()[0]->ClassName(), "ArgumentException");
    // Classes outside the known list become the base class.
    EXPECT_STREQ(e.InnerExceptions()[1]->ClassName(), "Exception");
    // The inner exceptions must survive a copy of the aggregate, since C++ may copy an exception
    // while throwing or catching it.
    const AggregateException copy(e);
    EXPECT_STREQ(copy.InnerExceptions()[0]->what(), "bad");
  }
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(t.State(), TQbCancellationTokenState::ctsCanceled);
}

TEST(CancellationToken, DelayTimesOutOrIsCanceled) {
  TQbCancellationToken t;
  const auto start = std::chrono::steady_clock::now();
  // Running out of time is the normal end of Delay and raises nothing; only cancellation does.
  EXPECT_NO_THROW(t.Delay(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  std::thread canceller([&t] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.Cancel();
  });
  try {
    t.Delay(INFINITE);
    // FAIL would return from the test here and destroy a thread that is not yet joined, which
    // terminates the program. ADD_FAILURE records the failure and goes on to the join.
    ADD_FAILURE() << "Delay returned";
  } catch (const OperationCanceledException& e) {
    EXPECT_STREQ(e.what(), "Operation canceled");
  }
  canceller.join();
  EXPECT_THROW(t.Delay(10000), OperationCanceledException);  // at once
  t.ReInit();
  EXPECT_NO_THROW(t.Delay(1));
}

TEST(CancellationToken, CallbackMayUseTheToken) {
  struct Reentrant {
    TQbCancellationToken* token;
    bool sawRequest = false;
    void Run() {
      // The state must already say canceled when callbacks run. The token also cannot hold a
      // non-recursive lock around this call, or these two calls back into it would deadlock.
      sawRequest = token->IsCancellationRequested();
      token->Unregister(TMethod::Of<&Reentrant::Run>(this));
    }
  };
  TQbCancellationToken t;
  Reentrant r{&t};
  t.Register(TMethod::Of<&Reentrant::Run>(&r));
  t.Cancel();
  EXPECT_TRUE(r.sawRequest);
}

TEST(CancellationToken, DestroyWhileAnotherThreadWaits) {
  for (int round = 0; round < 20; ++round) {
    auto* t = new TQbCancellationToken;
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      // Destroying the token makes Delay return normally. An exception would leave the thread
      // function and end the program.
      t->Delay(INFINITE);
      returned = true;
    });
    while (t->WaiterCount() == 0) std::this_thread::yield();
    // The pause cycles through 0, 100 and 200 microseconds, so the deletion meets the waiter at
    // different stages of its wait.
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (round % 3)));
    delete t;  // wakes the waiter and waits until it has left
    waiter.join();
    EXPECT_TRUE(returned);
  }
}

TEST(CancellationToken, ConcurrentCancelRunsCallbacksOnce) {
  struct Counter {
    // The counter is atomic because any of the four threads may be the one whose Cancel runs the
    // callback.
    std::atomic<int> n{0};
    void Run() { ++n; }
  } counter;
  TQbCancellationToken t;
  t.Register(TMethod::Of<&Counter::Run>(&counter));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&t] { t.Cancel(); });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter.n.load(), 1);
}

TEST(Exceptions, ClassesAndMessages) {
  EXPECT_STREQ(ArgumentException().what(), "");
  EXPECT_STREQ(NotSupportedException("no").what(), "no");
  // The caller owns the clone. Raise must throw the object's real class even though the pointer
  // has the base type, where a plain throw of *e would cut it down to Exception.
  std::unique_ptr<Exception> e(InvalidDataException("x").Clone());
  EXPECT_STREQ(e->ClassName(), "InvalidDataException");
  EXPECT_THROW(e->Raise(), InvalidDataException);
  EXPECT_STREQ(AggregateException("one").what(), "one");
  EXPECT_TRUE(AggregateException("one").InnerExceptions().empty());
}

// Every encoding through each of the eight calls, on the same inputs. UTF-8
// alone passes 8-bit strings through as they are (invalid bytes included) and
// counts positions in an 8-bit string in bytes; the others decode 8-bit text
// first and count UTF-16 units.
TEST(Encoding, EachCallOfEachEncoding) {
  struct Case {
    const char* name;
    Encoding* enc;
    TBytes ansiWhole;  // GetBytes("a\xC3\xA9\xFF")
    TBytes ansiPart;   // GetBytes("a\xC3\xA9z", 2, 2, ...) at offset 1 of a 9-byte array
    int32_t ansiPartCount;
    TBytes wideWhole;  // GetBytes(u"a\u00E9")
    TBytes widePart;   // GetBytes(u"xa\u00E9", 2, 2, ...) at offset 1 of a 9-byte array
    AnsiString ansiOf;      // GetAnsiString(bytes)
    AnsiString ansiOfPart;  // GetAnsiString(bytes, 1, 2)
    WideString wideOf;      // GetWideString(bytes)
    WideString wideOfPart;  // GetWideString(bytes, 1, 2)
  };
  const TBytes bytes = B({'A', 0xC3, 0xA9, 0xFF});
  // The same input bytes 41 C3 A9 FF read as C341 FFA9 in little-endian order and 41C3 A9FF in
  // big-endian. In the 8-bit column FF is invalid UTF-8: UTF-8 keeps it, the UTF-16 and ANSI rows
  // write U+FFFD, and CP1252, which lacks that character, writes "?".
  const Case cases[] = {
      {"UTF-8", Encoding::UTF8(), B({'a', 0xC3, 0xA9, 0xFF}), B({0, 0xC3, 0xA9, 0, 0, 0, 0, 0, 0}), 2,
       B({'a', 0xC3, 0xA9}), B({0, 'a', 0xC3, 0xA9, 0, 0, 0, 0, 0}), "A\xC3\xA9\xFF", "\xC3\xA9", u"A\u00E9\uFFFD",
       u"\u00E9"},
      {"UTF-16LE", Encoding::Unicode(), B({'a', 0, 0xE9, 0, 0xFD, 0xFF}), B({0, 0xE9, 0, 'z', 0, 0, 0, 0, 0}), 4,
       B({'a', 0, 0xE9, 0}), B({0, 'a', 0, 0xE9, 0, 0, 0, 0, 0}), "\xEC\x8D\x81\xEF\xBE\xA9", "\xEA\xA7\x83",
       u"\uC341\uFFA9", u"\uA9C3"},
      {"UTF-16BE", Encoding::BigEndianUnicode(), B({0, 'a', 0, 0xE9, 0xFF, 0xFD}),
       B({0, 0, 0xE9, 0, 'z', 0, 0, 0, 0}), 4, B({0, 'a', 0, 0xE9}), B({0, 0, 'a', 0, 0xE9, 0, 0, 0, 0}),
       "\xE4\x87\x83\xEA\xA7\xBF", "\xEC\x8E\xA9", u"\u41C3\uA9FF", u"\uC3A9"},
      {"CP1252", Encoding::GetEncoding(1252), B({'a', 0xE9, '?'}), B({0, 0xE9, 'z', 0, 0, 0, 0, 0, 0}), 2,
       B({'a', 0xE9}), B({0, 'a', 0xE9, 0, 0, 0, 0, 0, 0}), "A\xC3\x83\xC2\xA9\xC3\xBF", "\xC3\x83\xC2\xA9",
       u"A\u00C3\u00A9\u00FF", u"\u00C3\u00A9"},
      {"ANSI (UTF-8 locale)", Encoding::ANSI(), B({'a', 0xC3, 0xA9, 0xEF, 0xBF, 0xBD}),
       B({0, 0xC3, 0xA9, 'z', 0, 0, 0, 0, 0}), 3, B({'a', 0xC3, 0xA9}), B({0, 'a', 0xC3, 0xA9, 0, 0, 0, 0, 0}),
       "A\xC3\xA9\xEF\xBF\xBD", "\xC3\xA9", u"A\u00E9\uFFFD", u"\u00E9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.enc->GetBytes(AnsiString("a\xC3\xA9\xFF")), c.ansiWhole);
    TBytes part(9, 0);
    // For UTF-8, position 2 and count 2 mean the bytes C3 A9, so z stays out. The others take two
    // decoded characters, z included: four bytes in UTF-16, two in CP1252, three in ANSI.
    EXPECT_EQ(c.enc->GetBytes(AnsiString("a\xC3\xA9z"), 2, 2, part, 1), c.ansiPartCount);
    EXPECT_EQ(part, c.ansiPart);
    EXPECT_EQ(c.enc->GetBytes(WideString(u"a\u00E9")), c.wideWhole);
    TBytes widePart(9, 0);
    c.enc->GetBytes(WideString(u"xa\u00E9"), 2, 2, widePart, 1);
    EXPECT_EQ(widePart, c.widePart);
    EXPECT_EQ(c.enc->GetAnsiString(bytes), c.ansiOf);
    EXPECT_EQ(c.enc->GetAnsiString(bytes, 1, 2), c.ansiOfPart);
    EXPECT_EQ(c.enc->GetString(bytes, 1, 2), c.ansiOfPart);
    EXPECT_EQ(c.enc->GetWideString(bytes), c.wideOf);
    EXPECT_EQ(c.enc->GetWideString(bytes, 1, 2), c.wideOfPart);
    // Positions past either end are clamped; counts below 1 give nothing.
    EXPECT_EQ(c.enc->GetWideString(bytes, -3, 5), c.enc->GetWideString(TBytes(bytes.begin(), bytes.begin() + 2)));
    EXPECT_EQ(c.enc->GetAnsiString(bytes, 3, 0), "");
    // Offset 99 lies far outside the array, but a count below 1 returns 0 before the offset
    // matters.
    EXPECT_EQ(c.enc->GetBytes(WideString(u"ab"), 1, -1, part, 99), 0);
    EXPECT_EQ(c.enc->GetBytes(AnsiString("ab"), 1, 0, part, 99), 0);
    // One byte would be room for the first letter in the 8-bit encodings, yet the call is refused
    // whole and the filler 0x55 stays.
    TBytes small(1, 0x55);
    EXPECT_THROW(c.enc->GetBytes(WideString(u"ab"), 1, 2, small, 0), Exception);
    EXPECT_THROW(c.enc->GetBytes(AnsiString("ab"), 1, 2, small, 0), Exception);
    EXPECT_EQ(small, B({0x55}));
    EXPECT_EQ(c.enc->GetBytes(WideString()), TBytes());
  }
}
