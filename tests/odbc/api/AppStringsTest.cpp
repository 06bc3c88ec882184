// Application strings in both widths: input lengths, terminators, truncation,
// characters outside the Basic Multilingual Plane.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "odbc/api/ODBC_AppStrings.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "odbc/api/ODBC_Consts.h"
#include "odbc/api/TestSupport.h"

namespace ombrix {
namespace {

using test::AppChars;
using test::AppText;
using test::Units;

struct TWidth {
  TUnicodeType Type;
  unsigned Unit;
};
const TWidth Widths[] = {{TUnicodeType::utUTF16, 2}, {TUnicodeType::utUCS4, 4}};

class AppStringWidth : public ::testing::TestWithParam<TWidth> {};

TEST_P(AppStringWidth, InputNullTerminatedAndExplicitLengths) {
  const TWidth w = GetParam();
  TUnicodeInfo info(w.Type, TUnicodeCharLength::ulInChars);
  auto buf = AppChars(U"Héllo😀!", w.Unit);
  WideString text;
  EXPECT_EQ(AppStringToString(info, buf.data(), SQL_NTS, text), TSQLState::ssSuccess);
  EXPECT_EQ(WideToUtf8(text), "Héllo😀!");

  // An explicit length counts characters of the application's width: the
  // emoji is two characters in UTF-16 and one in UCS-4.
  int32_t upToEmoji = w.Unit == 2 ? 7 : 6;
  EXPECT_EQ(AppStringToString(info, buf.data(), upToEmoji, text), TSQLState::ssSuccess);
  EXPECT_EQ(WideToUtf8(text), "Héllo😀");
  EXPECT_EQ(AppStringToString(info, buf.data(), 0, text), TSQLState::ssSuccess);
  EXPECT_TRUE(text.empty());

  // The same lengths given in bytes.
  EXPECT_EQ(AppStringToString(info, buf.data(), upToEmoji * static_cast<int32_t>(w.Unit), text, true),
            TSQLState::ssSuccess);
  EXPECT_EQ(WideToUtf8(text), "Héllo😀");
}

TEST_P(AppStringWidth, InputArgumentErrors) {
  const TWidth w = GetParam();
  TUnicodeInfo info(w.Type, TUnicodeCharLength::ulInChars);
  auto buf = AppChars(U"", w.Unit);
  WideString text = u"old";
  EXPECT_EQ(AppStringToString(info, nullptr, 0, text), TSQLState::ssHY009);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(AppStringToString(info, nullptr, SQL_NTS, text), TSQLState::ssHY009);
  EXPECT_EQ(AppStringToString(info, buf.data(), -1, text), TSQLState::ssHY090);
  EXPECT_EQ(AppStringToString(info, buf.data(), -100, text), TSQLState::ssHY090);
  EXPECT_EQ(AppStringToString(info, buf.data(), SQL_NTS, text), TSQLState::ssSuccess);
  EXPECT_TRUE(text.empty());
}

TEST_P(AppStringWidth, OutputTruncationAndLengths) {
  const TWidth w = GetParam();
  TUnicodeInfo info(w.Type, TUnicodeCharLength::ulInChars);
  struct TCase {
    int32_t BufferLength;
    TSQLState Result;
    const char* Written;
  } cases[] = {
      {6, TSQLState::ssSuccess, "MySQL"},
      {100, TSQLState::ssSuccess, "MySQL"},
      {5, TSQLState::ss01004, "MySQ"},
      {2, TSQLState::ss01004, "M"},
      {1, TSQLState::ss01004, ""},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> out(400, 0xEE);
    int32_t length = -7;
    EXPECT_EQ(StringToAppBuffer(info, u"MySQL", out.data(), c.BufferLength, length), c.Result)
        << c.BufferLength;
    EXPECT_EQ(length, 5);
    EXPECT_EQ(AppText(out.data(), w.Unit), c.Written);
    // Nothing is written past the buffer the application gave.
    size_t used = static_cast<size_t>(c.BufferLength < 100 ? c.BufferLength : 6) * w.Unit;
    EXPECT_EQ(out[used], 0xEE) << c.BufferLength;
  }

  // No room for the terminator: the buffer is left untouched.
  std::vector<uint8_t> out(16, 0xEE);
  int32_t length = 0;
  EXPECT_EQ(StringToAppBuffer(info, u"MySQL", out.data(), 0, length), TSQLState::ss01004);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(StringToAppBuffer(info, u"MySQL", out.data(), -1, length), TSQLState::ssHY090);
  EXPECT_EQ(out[0], 0xEE);
  // A null buffer only reports the length; with InBytes it is in bytes.
  EXPECT_EQ(StringToAppBuffer(info, u"MySQL", nullptr, 0, length), TSQLState::ssSuccess);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(StringToAppBuffer(info, u"MySQL", nullptr, 0, length, true), TSQLState::ssSuccess);
  EXPECT_EQ(length, static_cast<int32_t>(5 * w.Unit));
  // Empty text writes a terminator.
  EXPECT_EQ(StringToAppBuffer(info, u"", out.data(), 1, length), TSQLState::ssSuccess);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(Units(out.data(), 1, w.Unit)[0], 0u);
}

TEST_P(AppStringWidth, OutputOutsideTheBasicPlane) {
  const TWidth w = GetParam();
  TUnicodeInfo info(w.Type, TUnicodeCharLength::ulInChars);
  const std::u16string text = u"a😀b";  // 4 UTF-16 units, 3 code points
  std::vector<uint8_t> out(64, 0xEE);
  int32_t length = 0;
  EXPECT_EQ(StringToAppBuffer(info, text, out.data(), 10, length), TSQLState::ssSuccess);
  if (w.Unit == 4) {
    EXPECT_EQ(length, 3);
    EXPECT_EQ(Units(out.data(), 4, 4), (std::vector<uint32_t>{0x61, 0x1F600, 0x62, 0}));
  } else {
    EXPECT_EQ(length, 4);
    EXPECT_EQ(Units(out.data(), 5, 2), (std::vector<uint32_t>{0x61, 0xD83D, 0xDE00, 0x62, 0}));
  }
  // Room for two characters and the terminator: UCS-4 takes the emoji whole;
  // UTF-16 never leaves half a surrogate pair at the cut.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(StringToAppBuffer(info, text, out.data(), 3, length), TSQLState::ss01004);
  if (w.Unit == 4) {
    EXPECT_EQ(Units(out.data(), 3, 4), (std::vector<uint32_t>{0x61, 0x1F600, 0}));
  } else {
    EXPECT_EQ(Units(out.data(), 2, 2), (std::vector<uint32_t>{0x61, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Widths, AppStringWidth, ::testing::ValuesIn(Widths),
                         [](const auto& p) { return p.param.Unit == 2 ? "UTF16" : "UCS4"; });

TEST(AppStrings, FinalZeroUnitOfAnExplicitLength) {
  // Three characters and a zero unit passed with length 4: UCS-4 drops the
  // zero, UTF-16 keeps it as U+0000.
  TUnicodeInfo ucs4(TUnicodeType::utUCS4, TUnicodeCharLength::ulInChars);
  TUnicodeInfo utf16(TUnicodeType::utUTF16, TUnicodeCharLength::ulInChars);
  WideString text;
  auto b4 = AppChars(U"abc", 4);
  EXPECT_EQ(AppStringToString(ucs4, b4.data(), 4, text), TSQLState::ssSuccess);
  EXPECT_EQ(text, u"abc");
  auto b2 = AppChars(U"abc", 2);
  EXPECT_EQ(AppStringToString(utf16, b2.data(), 4, text), TSQLState::ssSuccess);
  EXPECT_EQ(text, std::u16string(u"abc\0", 4));
}

TEST(AppStrings, ByteLengthUnitOfAnEnvironment) {
  // An environment whose unit is bytes: input lengths and buffer lengths
  // count bytes; 11 bytes of UTF-16 hold 4 characters and a terminator.
  TUnicodeInfo info(TUnicodeType::utUTF16, TUnicodeCharLength::ulInBytes);
  auto buf = AppChars(U"MySQL", 2);
  WideString text;
  EXPECT_EQ(AppStringToString(info, buf.data(), 6, text), TSQLState::ssSuccess);
  EXPECT_EQ(text, u"MyS");
  std::vector<uint8_t> out(32, 0xEE);
  int32_t length = 0;
  EXPECT_EQ(StringToAppBuffer(info, u"MySQL", out.data(), 11, length), TSQLState::ss01004);
  EXPECT_EQ(AppText(out.data(), 2), "MySQ");
  EXPECT_EQ(length, 5);
}

TEST(AppStrings, LengthUnitIsCharactersWhateverTheText) {
  // A tab or newline in the first string never makes lengths count bytes.
  for (auto type : {TUnicodeType::utUTF16, TUnicodeType::utUCS4}) {
    TUnicodeInfo info(type, TUnicodeCharLength::ulUnknown);
    unsigned unit = type == TUnicodeType::utUCS4 ? 4 : 2;
    auto buf = AppChars(U"a\tb\nc", unit);
    WideString text;
    EXPECT_EQ(AppStringToString(info, buf.data(), 5, text), TSQLState::ssSuccess);
    EXPECT_EQ(text, u"a\tb\nc");
    EXPECT_EQ(info.Unit(), TUnicodeCharLength::ulInChars);
    auto later = AppChars(U"xyz", unit);
    EXPECT_EQ(AppStringToString(info, later.data(), 3, text), TSQLState::ssSuccess);
    EXPECT_EQ(text, u"xyz");
  }
}

TEST(AppStrings, UTF16AndUCS4Conversions) {
  EXPECT_EQ(UTF16ToUCS4(u"A\U0001F600"), (std::vector<uint32_t>{0x41, 0x1F600, 0}));
  // A lone surrogate at the end is taken unchanged.
  EXPECT_EQ(UTF16ToUCS4(std::u16string(1, char16_t(0xD83D))), (std::vector<uint32_t>{0xD83D, 0}));
  EXPECT_EQ(UTF16ToUCS4(u""), (std::vector<uint32_t>{0}));
  const uint32_t units[] = {0x41, 0x10FFFF, 0xFFFF, 0x110000};
  EXPECT_EQ(UCS4ToUTF16(units, 4), std::u16string(u"A\U0010FFFF\uFFFF\uFFFD"));
  EXPECT_EQ(UCS4Length(nullptr), 0u);
  const uint32_t z[] = {1, 2, 3, 0, 5};
  EXPECT_EQ(UCS4Length(z), 3u);
}

// Bytes placed at the very end of a readable page, with an inaccessible page
// after them: reading one byte past them faults.
class TGuardedBytes {
public:
  explicit TGuardedBytes(const std::vector<uint8_t>& bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    FBase = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    FSize = 2 * page;
    mprotect(FBase + page, page, PROT_NONE);
    FData = FBase + page - bytes.size();
    std::memcpy(FData, bytes.data(), bytes.size());
  }
  ~TGuardedBytes() { munmap(FBase, FSize); }
  const uint8_t* Data() const { return FData; }

private:
  uint8_t* FBase = nullptr;
  uint8_t* FData = nullptr;
  size_t FSize = 0;
};

TEST(AppStrings, BoundedWidthTrialNeverReadsPastTheString) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Buffer;  // exactly the application's string, terminator included
    int32_t Length;
    bool UCS4Manager;             // the manager announced 4-byte characters
    TUnicodeType Expected;
    std::u16string Text;          // as the connect then reads it
  };
  const TCase cases[] = {
      {"UTF-16", AppChars(U"DSN=x", 2), SQL_NTS, false, TUnicodeType::utUTF16, u"DSN=x"},
      {"UTF-16, length", AppChars(U"DSN=x", 2, false), 5, false, TUnicodeType::utUTF16, u"DSN=x"},
      {"UTF-16 after an iODBC mark", AppChars(U"DSN=x", 2), SQL_NTS, true, TUnicodeType::utUTF16, u"DSN=x"},
      // One UTF-16 character and its terminator: 4 bytes, read as UCS-4 the
      // string would go on past them.
      {"one UTF-16 character", AppChars(U"x", 2), SQL_NTS, false, TUnicodeType::utUnknown, u"x"},
      {"one UTF-16 character, length 2", AppChars(U"x", 2), 2, false, TUnicodeType::utUnknown,
       std::u16string(u"x\0", 2)},
      {"a control character second", AppChars(U"x\x01", 2), SQL_NTS, false, TUnicodeType::utUnknown,
       u"x\x01"},
      // UCS-4 text is UCS-4 only for a manager known to pass it; otherwise it
      // is read as UTF-16 up to its first 2-byte zero unit.
      {"UCS-4 from iODBC", AppChars(U"DSN=x", 4), SQL_NTS, true, TUnicodeType::utUCS4, u"DSN=x"},
      {"UCS-4 from iODBC, length", AppChars(U"DSN=x", 4, false), 5, true, TUnicodeType::utUCS4, u"DSN=x"},
      {"UCS-4 beyond the BMP", AppChars(U"\U0001F600x", 4), SQL_NTS, true, TUnicodeType::utUCS4, u"\U0001F600x"},
      {"UCS-4, no manager mark", AppChars(U"DSN=x", 4), SQL_NTS, false, TUnicodeType::utUnknown, u"D"},
      {"empty", AppChars(U"", 2), SQL_NTS, true, TUnicodeType::utUnknown, u""},
      {"length 1", AppChars(U"x", 2, false), 1, true, TUnicodeType::utUnknown, u"x"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TGuardedBytes guarded(c.Buffer);
    const TUnicodeType width = DetectUnicodeTypeByFirstUnits(guarded.Data(), c.Length, c.UCS4Manager);
    EXPECT_EQ(width, c.Expected);
    // The connect goes on in the width decided (UTF-16 while undecided).
    TUnicodeInfo info(width, TUnicodeCharLength::ulInChars);
    WideString text;
    EXPECT_EQ(AppStringToString(info, guarded.Data(), c.Length, text), TSQLState::ssSuccess);
    EXPECT_EQ(text, c.Text);
  }
  EXPECT_EQ(DetectUnicodeTypeByFirstUnits(nullptr, SQL_NTS, true), TUnicodeType::utUnknown);
}

}  // namespace
}  // namespace ombrix
