/*
 * Tests the general runtime helpers: string searching and splitting, code pages and UTF-8
 * conversion, hashing, pointer arithmetic, events, threads and class checks. Most tests are tables
 * of inputs and results that pin down the edge cases, such as indexes out of range, buffers too
 * small or sequences cut short. String positions count from 1, while list indexes and byte buffers
 * count from 0. Several expectations depend on how the test program is set up: its UTF-8 locale,
 * its executable name, and its being a program and not a shared library.
 */
#include "runtime/NXFunctions.h"

#include <thread>

#include <gtest/gtest.h>

#include "runtime/CLRClasses.h"

using namespace ombrix;

TEST(NXFunctions, StringHelpers) {
  // Positions count from 1 and "ab" stands at 3 and 7, so a search from 4 finds 7. A start past
  // the end finds nothing, a start below 1 counts as 1, and an empty search text gives 0.
  EXPECT_EQ(PosEx("ab", "xxabxxab", 4), 7);
  EXPECT_EQ(PosEx("ab", "xxabxxab", 9), 0);
  EXPECT_EQ(PosEx("ab", "xxabxxab", -5), 3);
  EXPECT_EQ(PosEx("", "abc", 1), 0);
  EXPECT_EQ(PosEx(WideString(u"\u00E9"), WideString(u"a\u00E9"), 1), 2);
  EXPECT_EQ(LeftStr(AnsiString("abcdef"), 2), "ab");
  EXPECT_EQ(LeftStr(AnsiString("ab"), 9), "ab");
  EXPECT_EQ(RightStr(AnsiString("abcdef"), 2), "ef");
  EXPECT_EQ(RightStr(AnsiString("ab"), 9), "ab");
  // A negative count acts as zero, and counts beyond the length return the whole string.
  EXPECT_EQ(RightStr(WideString(u"abc"), -1), u"");
  // Returns the zero-based index of the first match, case-sensitively, or -1. This differs from
  // PosEx, which counts from 1 and reports failure as 0.
  EXPECT_EQ(IndexStr("b", {"a", "b", "b"}), 1);
  EXPECT_EQ(IndexStr("B", {"a", "b"}), -1);
  EXPECT_EQ(StringOfChar('x', 3), "xxx");
  EXPECT_EQ(StringOfChar(u'\u00E9', 0), u"");
  const TSysCharSet digits = MakeCharSet("0123456789");
  EXPECT_TRUE(CharInSet('5', digits));
  EXPECT_FALSE(CharInSet('a', digits));
  // Where char is signed this value is negative, so the lookup must treat it as an unsigned byte
  // to stay inside the set.
  EXPECT_FALSE(CharInSet('\xFF', digits));
  AnsiString s = "abc";
  SetLengthA(s, 1);
  EXPECT_EQ(s, "a");
  EXPECT_EQ(LengthA(s), 1);
}

TEST(NXFunctions, Dequote) {
  // A doubled quote stands for one quote, and text after the closing quote is dropped. Without a
  // closing quote the input comes back unchanged. An empty quoted part gives an empty string on
  // its own, but "'' x" is returned as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"'abc'", "abc"},   {"'ab''c'", "ab'c"}, {"'abc' x", "abc"}, {"abc", "abc"},
      {"'abc", "'abc"},   {"''", ""},          {"'", "'"},         {"", ""},
      {"'a''", "a'"},     {"'' x", "'' x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(AnsiDequotedStr(AnsiString(in), '\''), out) << in;
  EXPECT_EQ(AnsiDequotedStr(WideString(u"\"x\"\"y\""), u'"'), u"x\"y");
}

TEST(NXFunctions, SplitAndWords) {
  // Adjacent and trailing separators produce empty parts, but an empty text produces no parts at
  // all, not a single empty one.
  EXPECT_EQ(SplitString(AnsiString("a,,b"), AnsiString(",")), (std::vector<AnsiString>{"a", "", "b"}));
  EXPECT_EQ(SplitString(AnsiString("text"), AnsiString(",")), (std::vector<AnsiString>{"text"}));
  // The second argument is a set of separator characters, and either one ends a part.
  EXPECT_EQ(SplitString(AnsiString("a;b,c,"), AnsiString(",;")), (std::vector<AnsiString>{"a", "b", "c", ""}));
  EXPECT_TRUE(SplitString(AnsiString(), AnsiString(",")).empty());
  AnsiString kv = "key=value=x";
  // Cuts the word and its delimiter out of the variable passed in, so repeated calls walk through
  // a text. Just the first "=" is used up, and without a delimiter the whole text is taken and the
  // variable ends up empty.
  EXPECT_EQ(ExtractFirstWord(kv, "="), "key");
  EXPECT_EQ(kv, "value=x");
  AnsiString none = "plain";
  EXPECT_EQ(ExtractFirstWord(none, "::"), "plain");
  EXPECT_EQ(none, "");
  EXPECT_EQ(GetFirstWord(AnsiString("a::b"), AnsiString("::")), "a");
  WideString w = u"x y";
  EXPECT_EQ(ExtractFirstWord(w, WideString(u" ")), u"x");
  EXPECT_EQ(w, u"y");
}

TEST(NXFunctions, IsNumeric) {
  // Accepts an optional sign followed by digits, provided the value fits a signed 64-bit integer.
  // The two longest entries are its exact limits, and the rejected list goes one past each.
  for (const char* yes : {"0", "-1", "+42", "9223372036854775807", "-9223372036854775808"})
    EXPECT_TRUE(IsNumeric(AnsiString(yes))) << yes;
  for (const char* no : {"", "-", "1.5", " 1", "1a", "9223372036854775808", "-9223372036854775809"})
    EXPECT_FALSE(IsNumeric(AnsiString(no))) << no;
  EXPECT_TRUE(IsNumeric(WideString(u"-12")));
}

TEST(NXFunctions, CharIndexes) {
  // The test program's default code page is UTF-8.
  const AnsiString s = "a\xC3\xA9\xE2\x82\xAC";
  // The characters take one, two and three bytes and start at 1, 2 and 4. The last call returns 7,
  // one past the final byte, which a loop can use as its end mark.
  EXPECT_EQ(NextCharIndex(s, 1), 2);
  EXPECT_EQ(NextCharIndex(s, 2), 4);
  EXPECT_EQ(NextCharIndex(s, 4), 7);
  EXPECT_EQ(NextCharIndex(AnsiString("\xE2\x82"), 1), 3);  // never past the end
  EXPECT_THROW(NextCharIndex(s, 0), EAssertionFailed);
  try {
    NextCharIndex(s, 7);
    FAIL();
  } catch (const EAssertionFailed& e) {
    // The message must name the unit and a line, but the number itself is left open so that edits
    // to the unit don't break the test.
    EXPECT_NE(std::string(e.what()).find("NXFunctions, line"), std::string::npos);
  }
  int32_t len = 0;
  // The index counts from 1, and len receives the number of string elements the character
  // occupies.
  EXPECT_EQ(ConvertToUTF32("ab", 2, len), 'b');
  EXPECT_EQ(len, 1);
  try {
    ConvertToUTF32("ab", 3, len);
    FAIL();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_STREQ(e.what(), "String index out of range (3).  Must be >= 1 and <= 2");
  }
}

TEST(NXFunctions, LocaleCodePages) {
  // The encoding suffix and the @ modifier have no effect: ru_RU.KOI8-R still gives 1251. A script
  // outranks the region, so zh-Hans_HK gives 936 although zh_HK gives 950. An unknown region falls
  // back to the language's page, and an unknown language to 1252.
  const std::pair<const char*, uint32_t> cases[] = {
      {"de_DE", 1252},      {"ru_RU", 1251},       {"zh_TW", 950},       {"zh_XY", 936},
      {"sr-Latn_RS", 1250}, {"en_US.UTF-8", 1252}, {"ru_RU.KOI8-R", 1251}, {"ja_JP.eucJP", 932},
      {"zh_HK.UTF-8", 950}, {"zh-Hans_HK", 936},   {"zx_YY", 1252},      {"C", 1252},
      {"POSIX", 1252},      {"th_TH", 874},        {"uz-Cyrl_UZ", 1251}, {"el_GR@euro", 1253},
      {"", 1252},
  };
  for (const auto& [id, page] : cases) EXPECT_EQ(LocaleCodePage(id), page) << id;
  EXPECT_EQ(DetectAnsiEncoding(), DetectAnsiEncoding());
}

TEST(NXFunctions, AnsiAndUtf8) {
  // The test program pins C.UTF-8: the locale's ANSI text is UTF-8, so
  // nothing changes and nothing is lost either way.
  EXPECT_EQ(AnsiToUTF8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(UTF8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD"), "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD");
  EXPECT_EQ(AnsiToUTF8(""), "");
  EXPECT_EQ(UTF8Decode(UTF8Encode(u"\U0001F600x")), u"\U0001F600x");
}

TEST(NXFunctions, UnicodeToUtf8Buffers) {
  const WideString s = u"a\u00E9\u20AC";  // 1 + 2 + 3 bytes
  char buf[16];
  // A null buffer just measures. The result of 7 is the six bytes of text plus the terminator.
  EXPECT_EQ(UnicodeToUTF8(nullptr, 0, s.data(), 3), 7);
  EXPECT_EQ(UnicodeToUTF8(buf, 16, s.data(), 3), 7);
  EXPECT_STREQ(buf, "a\xC3\xA9\xE2\x82\xAC");
  // A character that does not fit whole is not written.
  EXPECT_EQ(UnicodeToUTF8(buf, 5, s.data(), 3), 4);
  EXPECT_STREQ(buf, "a\xC3\xA9");

  // The filler shows whether the variant without a terminator writes past its result; the byte
  // after the text must still be "#".
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(UnicodeToUTF8WoT(nullptr, 0, s.data(), 3), 6);
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 6, s.data(), 3), 6);  // the room used to its last byte
  EXPECT_EQ(std::string(buf, 7), "a\xC3\xA9\xE2\x82\xAC#");
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 4, s.data(), 3), 4);  // last character as "?"
  EXPECT_EQ(std::string(buf, 4), "a\xC3\xA9?");
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 3, s.data(), 3), 3);  // no room left for "?"
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 8, s.data(), 0), 0);
  // A surrogate pair at the end stays one character.
  const WideString pair = u"x\U0001F600";
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 8, pair.data(), 3), 5);
  EXPECT_EQ(std::string(buf, 5), "x\xF0\x9F\x98\x80");
  // The pair needs four bytes and just three are left after "x". It is replaced as a whole by one
  // "?", so no half of it is encoded.
  EXPECT_EQ(UnicodeToUTF8WoT(buf, 4, pair.data(), 3), 2);
  EXPECT_EQ(std::string(buf, 2), "x?");
}

TEST(NXFunctions, Utf8ToUnicodeBuffers) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";
  char16_t out[8] = {};
  // Seven bytes become four UTF-16 units, because the four-byte character needs a surrogate pair.
  EXPECT_EQ(UTF8ToUnicodeWoT(nullptr, 0, s.data(), 7), 4);
  EXPECT_EQ(UTF8ToUnicodeWoT(out, 8, s.data(), 7), 4);
  EXPECT_EQ(WideString(out, 4), u"a\u00E9\U0001F600");
  // A pair that does not fit is left out whole.
  EXPECT_EQ(UTF8ToUnicodeWoT(out, 3, s.data(), 7), 2);
  // An unfinished last sequence becomes the replacement character.
  EXPECT_EQ(UTF8ToUnicodeWoT(out, 8, "ab\xE2\x82", 4), 3);
  EXPECT_EQ(WideString(out, 3), u"ab\uFFFD");
  EXPECT_EQ(UTF8ToUnicodeWoT(out, 8, "x", 0), 0);
}

TEST(NXFunctions, Utf8Endings) {
  struct Case {
    std::vector<uint8_t> bytes;
    // The zero-based index where the last character starts, complete or not.
    int32_t last;
    // How many bytes at the end belong to an unfinished sequence, or 0 if the last character is
    // whole. A caller reading in blocks can hold back that many bytes for the next one.
    int32_t broken;
  } cases[] = {
      {{0x41, 0xE2, 0x82}, 1, 2},
      {{0x41, 0xE2, 0x82, 0xAC}, 1, 0},
      {{0x41}, 0, 0},
      {{0x41, 0xC3, 0xA9}, 1, 0},
      {{0xF0, 0x9F, 0x98}, 0, 3},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 6, 0},
      {{0x41, 0xC3}, 1, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectUTF8LastChar(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.last);
    EXPECT_EQ(DetectUTF8LastBrockenChar(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.broken);
  }
  EXPECT_EQ(DetectUTF8LastChar(nullptr, 0), -1);
  EXPECT_EQ(DetectUTF8LastBrockenChar(nullptr, 0), 0);
}

TEST(NXFunctions, BigEndianBuffers) {
  uint8_t b[] = {0x00, 0x41, 0x00, 0x42};
  ConvertBigEndianBuffer(b, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x41, 0, 0x42, 0}));
  uint8_t three[] = {1, 2, 3};
  // Bytes are swapped in pairs, so an odd last byte stays where it is.
  ConvertBigEndianBuffer(three, 3);
  EXPECT_EQ(std::vector<uint8_t>(three, three + 3), (std::vector<uint8_t>{2, 1, 3}));
  uint8_t dst[3] = {9, 9, 9};
  // The buffer now holds 41 00 42 00 after the first swap. The copying form leaves the odd last
  // byte of the target unwritten, so the 9 remains.
  ConvertBigEndianBuffer(b, dst, 3);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{0, 0x41, 9}));
}

TEST(NXFunctions, BobJenkinsHash) {
  EXPECT_EQ(static_cast<uint32_t>(BobJenkinsHash("", 0, 0)), 0xDEADBEEFu);
  // The start value counts the length four times; with the initial value
  // lowered by three lengths the published lookup3 hashlittle values result.
  const char* text = "Four score and seven years ago";
  // The length is 30, so the initial value is lowered by 3 * 30 = 90.
  EXPECT_EQ(static_cast<uint32_t>(BobJenkinsHash(text, 30, -90)), 0x17770551u);
  EXPECT_EQ(static_cast<uint32_t>(BobJenkinsHash(text, 30, 1 - 90)), 0xCD628161u);
  // Alignment does not matter.
  alignas(8) char buf[40];
  std::memcpy(buf, text, 30);
  // Offset 9 is odd, so the text is misaligned for any multi-byte read. 9 + 30 = 39 bytes fit the
  // buffer of 40.
  std::memcpy(buf + 9, text, 30);
  EXPECT_EQ(BobJenkinsHash(buf + 9, 30, 5), BobJenkinsHash(text, 30, 5));
  // The second argument of the string forms is the initial value and not a length, which is taken
  // from the string.
  EXPECT_EQ(BobJenkinsHashStr("abc", 3), BobJenkinsHash("abc", 3, 3));
  // Wide text is hashed as its UTF-16 bytes, low byte first, so the result depends on the byte
  // order.
  EXPECT_EQ(BobJenkinsHashWStr(u"A", 0), BobJenkinsHash("A\0", 2, 0));
  EXPECT_EQ(BobJenkinsHashAStr("", 0), BobJenkinsHash(nullptr, 0, 0));
}

TEST(NXFunctions, PointersAndNumbers) {
  char buf[8] = {};
  EXPECT_EQ(PtrCompare(buf, buf), 0);
  EXPECT_EQ(PtrCompare(buf, buf + 1), -1);
  // The offsets are added before comparing: buf + 2 against buf + 1.
  EXPECT_EQ(PtrCompare(buf, int32_t{2}, buf + 1, int32_t{0}), 1);
  EXPECT_EQ(PtrCompare(buf, int64_t{1}, buf + 1, int64_t{0}), 0);
  EXPECT_EQ(PtrOffset(static_cast<void*>(buf), 3), buf + 3);
  EXPECT_EQ(PtrSubstract(buf + 5, buf + 2), 3);
  EXPECT_EQ(SwapCardinal(0x11223344), 0x44332211u);
  EXPECT_TRUE(ByteInSet(3, TBytes{1, 2, 3}));
  EXPECT_FALSE(ByteInSet(4, TBytes{}));
  // Finds the largest divisor that does not exceed the limit: 360 is divisible by 90 and by
  // nothing from 91 to 100. The limit itself is allowed, as with 7 and 7, and a prime above the
  // limit gives 1.
  EXPECT_EQ(GetMaxDevider(360, 100), 90);
  EXPECT_EQ(GetMaxDevider(7, 7), 7);
  EXPECT_EQ(GetMaxDevider(11, 100), 1);
  EXPECT_EQ(GetMaxDevider(64, 16), 16);
  EXPECT_EQ(GetMaxDevider(1, 100), 1);
}

TEST(NXFunctions, EventsAndThreads) {
  auto ev = CreateEvent(false);
  EXPECT_EQ(ev->WaitFor(1), TWaitResult::wrTimeout);
  // The thread may signal before or after the wait begins. Either order works, because the event
  // stays set until it is reset.
  std::thread setter([&ev] { ev->SetEvent(); });
  EXPECT_EQ(ev->WaitFor(INFINITE), TWaitResult::wrSignaled);
  setter.join();
  EXPECT_EQ(ev->WaitFor(0), TWaitResult::wrSignaled);  // manual reset: stays set
  ev->ResetEvent();
  EXPECT_EQ(ev->WaitFor(0), TWaitResult::wrTimeout);
  EXPECT_EQ(CreateEvent(true)->WaitFor(0), TWaitResult::wrSignaled);

  EXPECT_TRUE(IsMainThread());
  EXPECT_TRUE(IsThread(GetCurrentThreadId()));
  // Starts as true so that the later check proves the worker changed it. Both variables are read
  // here after join, which keeps the two threads from touching them at once.
  bool inMain = true;
  TThreadID ranOn = 0;
  std::thread worker([&] {
    inMain = IsMainThread();
    // Runs on the calling thread: a driver has no main loop to hand it to.
    SynchronizeWithMainThread([&] { ranOn = GetCurrentThreadId(); });
    EXPECT_TRUE(IsThread(ranOn));
  });
  worker.join();
  EXPECT_FALSE(inMain);
  EXPECT_NE(ranOn, GetCurrentThreadId());
}

namespace {

// A target for method pointers; n shows whether a call really took place.
struct Counter {
  int n = 0;
  void Bump() { ++n; }
  void Other() {}
};

const TClassRef kBase{"TBase", nullptr};
const TClassRef kMiddle{"TMiddle", &kBase};
const TClassRef kLeaf{"TLeaf", &kMiddle};
// Classes are told apart by the address of their TClassRef, so this one differs from kBase despite
// the equal name.
const TClassRef kOtherBase{"TBase", nullptr};  // the same name in another module

class Leaf : public TClassObject {
public:
  // The class checks start from this descriptor and follow the parent links up to TBase.
  const TClassRef* ClassType() const override { return &kLeaf; }
};

}  // namespace

TEST(NXFunctions, MethodsAndClasses) {
  Counter a, b;
  const TMethod m1 = TMethod::Of<&Counter::Bump>(&a);
  // Two method values are equal when both the object and the function match; the next two checks
  // change one of them at a time.
  EXPECT_TRUE(CompareMethods(m1, TMethod::Of<&Counter::Bump>(&a)));
  EXPECT_FALSE(CompareMethods(m1, TMethod::Of<&Counter::Bump>(&b)));
  EXPECT_FALSE(CompareMethods(m1, TMethod::Of<&Counter::Other>(&a)));
  SynchronizeWithMainThread(m1);
  EXPECT_EQ(a.n, 1);

  Leaf leaf;
  EXPECT_TRUE(GetIsClass(&leaf, &kBase));
  // The plain check goes by descriptor address and fails for the namesake, while the check by name
  // accepts it. Names match anywhere in the chain, case-sensitively, and a null object gives
  // false.
  EXPECT_FALSE(GetIsClass(&leaf, &kOtherBase));
  EXPECT_TRUE(GetIsClassByName(&leaf, &kOtherBase));
  EXPECT_TRUE(GetIsClassByName(&leaf, "TMiddle"));
  EXPECT_FALSE(GetIsClassByName(&leaf, "tmiddle"));
  EXPECT_FALSE(GetIsClassByName(nullptr, "TBase"));
  // The test program is no shared library: the ordinary test is chosen.
  ASSERT_NE(IsClass, nullptr);
  EXPECT_FALSE(IsClass(&leaf, &kOtherBase));
}

TEST(NXFunctions, LibraryPath) {
  const AnsiString name = DetectLibraryName();
  const AnsiString path = DetectLibraryPath();
  // The bare file name with no directory; renaming the test executable means changing this too.
  EXPECT_EQ(name, "test_runtime");
  // Has to stop the test on failure, as front and back are undefined for an empty string.
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(path.back(), '/');
}
