// Buffers of 4-byte wide characters: the text of every kind of core value
// written into a buffer of a given capacity (never past it), characters
// outside the BMP counted once, piecewise reads, and text read back out of
// such buffers into core values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "odbc/conversion/ODBC_FormatSettings.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;
using UC = TODBCUCS4Converters;

// An application buffer of `capacity` characters plus the terminator, with
// guard units after it that must never change.
struct TBuffer {
  // For a capacity of 3 this makes 8 units: 0 to 2 for the text, 3 for the terminator and 4 to 7
  // as guards. The fill value is not zero, so a unit the converter left alone can be told from a
  // terminator it wrote.
  explicit TBuffer(int32_t capacity) : Capacity(capacity), Units(static_cast<size_t>(capacity) + 1 + 4, 0xEEEEEEEEu) {}
  int32_t Capacity;
  std::vector<uint32_t> Units;
  // The characters up to the terminator.
  std::u32string Text() const {
    std::u32string s;
    // The scan covers the terminator's place and goes no further. If the converter wrote no
    // terminator, the result has one character too many and the comparison fails, instead of the
    // loop running into the guards.
    for (size_t k = 0; k <= static_cast<size_t>(Capacity) && Units[k] != 0; ++k)
      s.push_back(static_cast<char32_t>(Units[k]));
    return s;
  }
  bool GuardsIntact() const {
    // Unit number Capacity belongs to the terminator, so the guards start one place after it.
    for (size_t k = static_cast<size_t>(Capacity) + 1; k < Units.size(); ++k)
      if (Units[k] != 0xEEEEEEEEu) return false;
    return true;
  }
};

// The result points into b's units, so b must outlive the call. DestLen goes in as the capacity in
// characters without the terminator. The converters report through the same structure by changing
// SourceLen and DestLen, which is why a fresh one is made for each call.
TConvertInfo Into(const void* source, TBuffer& b, bool ignore = true) {
  TConvertInfo i;
  i.Source = source;
  i.Dest = b.Units.data();
  i.DestLen = b.Capacity;
  i.IgnoreConvertErrors = ignore;
  i.FormatSettings = &DriverFormatSettings();
  return i;
}

std::u32string U32(const char* utf8) {
  std::vector<uint32_t> u = UTF16ToUCS4(Utf8ToWide(utf8));
  // UTF16ToUCS4 ends its result with a terminator, which must not become part of the expected
  // text. Even an empty text yields that one unit, so stepping back from the end is valid.
  return std::u32string(u.begin(), u.end() - 1);
}

TEST(UCS4Buffer, CapacityFromOctets) {
  // The capacity is the number of whole 4-byte units less one for the terminator: 44 octets are 11
  // units, so 10 characters; 7 octets are one unit, so 0 characters. Below 4 octets not even the
  // terminator fits, and -1 tells that apart from a buffer that can hold an empty text.
  EXPECT_EQ(UCS4CapacityOfOctets(0), -1);
  EXPECT_EQ(UCS4CapacityOfOctets(3), -1);
  EXPECT_EQ(UCS4CapacityOfOctets(4), 0);
  EXPECT_EQ(UCS4CapacityOfOctets(7), 0);
  EXPECT_EQ(UCS4CapacityOfOctets(44), 10);
}

TEST(UCS4Buffer, NumbersAndBooleans) {
  struct Case {
    uint16_t Type;
    int64_t Value;
    int32_t Capacity;
    CS Status;
    const char* Text;
    int32_t SourceLen;
  };
  // SourceLen is the length of the full text, whatever was stored: 12345 in 3 places leaves "123"
  // and reports 5. Losing whole digits counts as csValueOverflow, not as a shortened string. The
  // boolean 2 shows that a nonzero value is written as "1".
  const Case cases[] = {
      {dtInt32, 12345, 3, CS::csValueOverflow, "123", 5},
      {dtInt32, 12345, 5, CS::csSuccess, "12345", 5},
      {dtInt8, -128, 4, CS::csSuccess, "-128", 4},
      {dtInt16, -32768, 10, CS::csSuccess, "-32768", 6},
      {dtInt64, INT64_MIN, 30, CS::csSuccess, "-9223372036854775808", 20},
      {dtUInt8, 255, 3, CS::csSuccess, "255", 3},
      {dtUInt16, 65535, 5, CS::csSuccess, "65535", 5},
      {dtUInt32, 4294967295LL, 10, CS::csSuccess, "4294967295", 10},
      {dtUInt64, -1, 20, CS::csSuccess, "18446744073709551615", 20},
      {dtBool, 2, 1, CS::csSuccess, "1", 1},
      {dtBool, 0, 1, CS::csSuccess, "0", 1},
      {dtInt32, 7, 0, CS::csValueOverflow, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // All eight bytes are copied and the routine reads as many as its type has. This relies on
    // little-endian order, where the low bytes come first. The value -1 becomes eight 0xFF bytes,
    // which the unsigned 64-bit routine reads as 18446744073709551615.
    uint8_t raw[8];
    std::memcpy(raw, &c.Value, 8);
    TBuffer b(c.Capacity);
    TConvertInfo i = Into(raw, b);
    TConvertProcedure f = nullptr;
    switch (c.Type) {
      case dtInt8: f = &UC::Int8ToODBCUCS4String; break;
      case dtInt16: f = &UC::Int16ToODBCUCS4String; break;
      case dtInt32: f = &UC::Int32ToODBCUCS4String; break;
      case dtInt64: f = &UC::Int64ToODBCUCS4String; break;
      case dtUInt8: f = &UC::UInt8ToODBCUCS4String; break;
      case dtUInt16: f = &UC::UInt16ToODBCUCS4String; break;
      case dtUInt32: f = &UC::UInt32ToODBCUCS4String; break;
      case dtUInt64: f = &UC::UInt64ToODBCUCS4String; break;
      // Only dtBool is meant to arrive here. A new type in the table needs its own case, or it
      // would be tested with the boolean routine.
      default: f = &UC::BoolToODBCUCS4String; break;
    }
    EXPECT_EQ(f(i), c.Status);
    EXPECT_EQ(b.Text(), U32(c.Text));
    EXPECT_EQ(i.SourceLen, c.SourceLen);
    EXPECT_TRUE(b.GuardsIntact());
  }
  // Without ignoring errors nothing is written.
  int32_t v = 12345;
  TBuffer b(3);
  TConvertInfo i = Into(&v, b, false);
  EXPECT_EQ(UC::Int32ToODBCUCS4String(i), CS::csValueOverflow);
  // The first unit still has the fill value, so not even an empty text with its terminator was
  // stored.
  EXPECT_EQ(b.Units[0], 0xEEEEEEEEu);
}

TEST(UCS4Buffer, FloatsAndDecimals) {
  double d = 1.25;
  TBuffer b(3);
  TConvertInfo i = Into(&d, b);
  i.DestScale = 0;
  // The whole digits fit, the fraction is cut: a text cut short.
  EXPECT_EQ(UC::FloatToODBCUCS4String(i), CS::csStringTruncated);
  EXPECT_EQ(b.Text(), U"1.2");
  EXPECT_TRUE(b.GuardsIntact());
  // This buffer is used for several results in turn. Each conversion writes its own terminator, so
  // characters left from a longer earlier text do not show up in Text().
  TBuffer wide(20);
  TConvertInfo j = Into(&d, wide);
  EXPECT_EQ(UC::FloatToODBCUCS4String(j), CS::csSuccess);
  EXPECT_EQ(wide.Text(), U"1.25");
  float f = -0.5f;
  TConvertInfo k = Into(&f, wide);
  EXPECT_EQ(UC::SingleToODBCUCS4String(k), CS::csSuccess);
  EXPECT_EQ(wide.Text(), U"-0.5");
  // The division gives 12.3450, and the expected text shows that the trailing zero of the four
  // decimal places is dropped.
  int64_t bcd = 123450;  // 12.345 in units of 1/10000
  TConvertInfo m = Into(&bcd, wide);
  EXPECT_EQ(UC::BCDToODBCUCS4String(m), CS::csSuccess);
  EXPECT_EQ(wide.Text(), U"12.345");
}

TEST(UCS4Buffer, DatesTimesAndTimestamps) {
  struct Case {
    const char* Name;
    TConvertProcedure Routine;
    std::vector<uint8_t> Value;
    int32_t Scale;
    CS Status;
    const char* Text;
  };
  // Copies the raw bytes of a value, so that day numbers, milliseconds and structures fit into one
  // table and can each be handed over as an untyped source. It suits only types that may be copied
  // with memcpy.
  auto bytes = [](const auto& v) {
    std::vector<uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  };
  const int32_t day = DateTimeToTimeStamp(EncodeDate(2024, 1, 31)).Date;
  const int32_t zeroDay = 0;
  // Times are milliseconds since midnight: 36000000 + 1200000 + 30000 = 37230000 for 10:20:30.
  const int32_t ms = 10 * 3600000 + 20 * 60000 + 30 * 1000;
  const TSQLTimeStamp midnight{2024, 1, 31, 0, 0, 0, 0};
  const TSQLTimeStamp withFraction{2024, 1, 31, 10, 20, 30, 123456789};
  const TSQLTimeStamp zero{0, 0, 0, 0, 0, 0, 0};
  const uint8_t zeroDate[6] = {};
  const uint8_t badDate[6] = {0xE8, 0x07, 2, 0, 30, 0};
  const uint8_t time[6] = {10, 0, 20, 0, 30, 0};
  // SourceScale sets the number of fraction digits: 123456789 billionths with scale 3 end in
  // ".123". The two structure cases with "1899-12-30" differ only in status: an all-zero date is
  // accepted, while day 30 of month 2 is reported as invalid and the same text is stored because
  // errors are ignored.
  const Case cases[] = {
      {"date", &UC::DateToODBCUCS4String, bytes(day), 0, CS::csSuccess, "2024-01-31"},
      {"zero day", &UC::DateToODBCUCS4String, bytes(zeroDay), 0, CS::csInvalidDateTimeValue, ""},
      {"time", &UC::TimeToODBCUCS4String, bytes(ms), 0, CS::csSuccess, "10:20:30"},
      {"midnight", &UC::SQLTimeStampToODBCUCS4String, bytes(midnight), 0, CS::csSuccess,
       "2024-01-31 00:00:00"},
      {"fraction", &UC::SQLTimeStampToODBCUCS4String, bytes(withFraction), 3, CS::csSuccess,
       "2024-01-31 10:20:30.123"},
      {"zero struct", &UC::ODBCDateToODBCUCS4String, std::vector<uint8_t>(zeroDate, zeroDate + 6), 0,
       CS::csSuccess, "1899-12-30"},
      {"bad struct", &UC::ODBCDateToODBCUCS4String, std::vector<uint8_t>(badDate, badDate + 6), 0,
       CS::csInvalidDateTimeValue, "1899-12-30"},
      {"time struct", &UC::ODBCTimeToODBCUCS4String, std::vector<uint8_t>(time, time + 6), 0,
       CS::csSuccess, "10:20:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The longest expected text has 23 characters, so a capacity of 30 keeps truncation out of
    // these cases.
    TBuffer b(30);
    TConvertInfo i = Into(c.Value.data(), b);
    i.SourceScale = c.Scale;
    EXPECT_EQ(c.Routine(i), c.Status);
    EXPECT_EQ(b.Text(), U32(c.Text));
  }
  // The server's zero timestamp: a status or a text, never a crash or an
  // overrun.
  TBuffer small(4);
  TConvertInfo z = Into(&zero, small);
  (void)UC::SQLTimeStampToODBCUCS4String(z);
  EXPECT_TRUE(small.GuardsIntact());
  // A date text longer than the capacity is a different value.
  TBuffer cut(4);
  TConvertInfo d = Into(&day, cut);
  EXPECT_EQ(UC::DateToODBCUCS4String(d), CS::csValueOverflow);
  EXPECT_TRUE(cut.GuardsIntact());
}

TEST(UCS4Buffer, CharactersOutsideTheBMP) {
  // "a", U+1F600, "b", U+10348: six UTF-16 units, four characters.
  const WideString w = Utf8ToWide("a\xF0\x9F\x98\x80" "b\xF0\x90\x8D\x88");
  // The units are 1 + 2 + 1 + 2. The expected lengths below depend on this, so the test stops here
  // if the literal was decoded differently.
  ASSERT_EQ(w.size(), 6u);
  struct Case {
    int32_t Capacity;
    CS Status;
    std::u32string Text;
  };
  const Case cases[] = {
      {4, CS::csSuccess, U"a\U0001F600b\U00010348"},
      {3, CS::csStringTruncated, U"a\U0001F600b"},
      {2, CS::csStringTruncated, U"a\U0001F600"},
      {1, CS::csStringTruncated, U"a"},
      {0, CS::csStringTruncated, U""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Capacity);
    TBuffer b(c.Capacity);
    TConvertInfo i = Into(w.data(), b);
    // SourceLen changes its unit during the call: it goes in as 6 UTF-16 units and comes back as 4
    // characters.
    i.SourceLen = static_cast<int32_t>(w.size());
    EXPECT_EQ(UC::WStrToODBCUCS4String(i), c.Status);
    EXPECT_EQ(b.Text(), c.Text);
    EXPECT_EQ(i.SourceLen, 4);  // the full length in characters
    // DestLen comes back as the number of characters stored, without the terminator. The piecewise
    // reads below advance by it.
    EXPECT_EQ(i.DestLen, static_cast<int32_t>(c.Text.size()));
    EXPECT_TRUE(b.GuardsIntact());
  }
  // The same text as UTF-8 and through the string heap's slot form.
  const AnsiString a = WideToUtf8(w);
  TBuffer b(3);
  TConvertInfo i = Into(a.data(), b);
  // For this routine the incoming length is in bytes, 1 + 4 + 1 + 4 = 10, yet the length reported
  // is again 4 characters.
  i.SourceLen = static_cast<int32_t>(a.size());
  EXPECT_EQ(UC::AStrToODBCUCS4String(i), CS::csStringTruncated);
  EXPECT_EQ(b.Text(), U"a\U0001F600b");
  EXPECT_EQ(i.SourceLen, 4);
  // The slot form takes the address of a pointer to the text, not the text itself, so both this
  // variable and the string behind it must live until the call is done.
  const char* heapText = a.c_str();
  TBuffer e(4);
  TConvertInfo x = Into(&heapText, e);
  x.SourceLen = static_cast<int32_t>(a.size());
  EXPECT_EQ(UC::ExtAStrToODBCUCS4String(x), CS::csSuccess);
  EXPECT_EQ(e.Text(), U"a\U0001F600b\U00010348");
}

TEST(UCS4Buffer, PiecewiseReadsByCharacters) {
  const AnsiString ten = "0123456789";
  TBuffer b(4);
  std::u32string all;
  struct Step {
    int32_t Offset;
    CS Status;
    int32_t Remaining;
  };
  // The offset counts characters already read, and SourceLen reports what is left from there, the
  // current piece included: 10, then 6, then 2. The last two characters fit into the four places,
  // so that step ends with csSuccess.
  for (const Step& s : {Step{0, CS::csStringTruncated, 10}, Step{4, CS::csStringTruncated, 6},
                        Step{8, CS::csSuccess, 2}}) {
    TConvertInfo i = Into(ten.data(), b);
    i.SourceLen = 10;
    i.SourceOffset = s.Offset;
    EXPECT_EQ(UC::AStrToODBCUCS4String(i), s.Status) << s.Offset;
    EXPECT_EQ(i.SourceLen, s.Remaining) << s.Offset;
    all += b.Text();
  }
  EXPECT_EQ(all, U"0123456789");
  EXPECT_TRUE(b.GuardsIntact());

  // A wide memo with characters outside the BMP, read in pieces of two
  // characters: no pair is split and none repeated.
  const WideString w = Utf8ToWide("\xF0\x9F\x98\x80x\xF0\x9F\x98\x81y\xF0\x9F\x98\x82");
  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(true));
  blob->Write(0, static_cast<uint32_t>(w.size() * 2), w.data());
  // The converter's source is the address of this pointer. The shared pointer above keeps the memo
  // alive while the raw one is used.
  TBlob* slot = blob.Get();
  std::u32string pieces;
  int32_t offset = 0;
  // Three rounds are expected, at offsets 0, 2 and 4. The limit ends the loop if a converter never
  // reports success; the pieces then fail to match.
  for (int guard = 0; guard < 10; ++guard) {
    TBuffer p(2);
    TConvertInfo i = Into(&slot, p);
    i.SourceOffset = offset;
    CS st = UC::WideMemoToODBCUCS4String(i);
    pieces += p.Text();
    EXPECT_TRUE(p.GuardsIntact());
    // DestLen counts characters, as SourceOffset does. The first piece is two characters but three
    // UTF-16 units, so advancing by units would skip one character.
    offset += i.DestLen;
    if (st == CS::csSuccess) break;
    EXPECT_EQ(st, CS::csStringTruncated);
  }
  EXPECT_EQ(pieces, U"\U0001F600x\U0001F601y\U0001F602");

  // An 8-bit memo of UTF-8 text: a piece boundary never cuts a sequence.
  auto memo = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  const AnsiString u8 = "\xC3\xA9\xC3\xA8\xF0\x9F\x98\x80";
  memo->Write(0, static_cast<uint32_t>(u8.size()), u8.data());
  TBlob* mslot = memo.Get();
  TBuffer m(1);
  TConvertInfo mi = Into(&mslot, m);
  // Two characters are skipped, which are four bytes here because each takes two. Taken as a byte
  // offset, 2 would start at the second character instead of the last one.
  mi.SourceOffset = 2;
  EXPECT_EQ(UC::MemoToODBCUCS4String(mi), CS::csSuccess);
  EXPECT_EQ(m.Text(), U"\U0001F600");
  EXPECT_EQ(mi.SourceLen, 1);
}

TEST(UCS4Buffer, BytesReadOneCharacterEach) {
  // Every byte is one character: zero bytes are kept, and no two bytes are
  // read as a UTF-16 unit.
  struct Case {
    std::vector<uint8_t> Bytes;
    // With Var set the value starts with a two-byte length, which does not appear in the text: six
    // bytes go in and four characters come out. SourceLen below still counts all six.
    bool Var;
    std::u32string Text;
  };
  const Case cases[] = {
      {{0x41, 0x00, 0x42}, false, std::u32string(U"A\0B", 3)},
      {{0x41, 0x00, 0x00, 0x00}, false, std::u32string(U"A\0\0\0", 4)},
      {{0x04, 0x00, 0x41, 0x00, 0x00, 0x00}, true, std::u32string(U"A\0\0\0", 4)},
      {{0x3D, 0xD8, 0x00, 0xDE}, false, std::u32string{0x3D, 0xD8, 0x00, 0xDE}},
  };
  for (const Case& c : cases) {
    TBuffer b(5);
    TConvertInfo i = Into(c.Bytes.data(), b);
    i.SourceLen = static_cast<int32_t>(c.Bytes.size());
    EXPECT_EQ(c.Var ? UC::VarBytesToODBCUCS4String(i) : UC::BytesToODBCUCS4String(i), CS::csSuccess);
    // Text() stops at a zero character: compare the written units.
    std::u32string got(b.Units.begin(), b.Units.begin() + i.DestLen);
    EXPECT_EQ(got, c.Text);
    // The terminator has to be checked at the reported length, because a zero earlier in the
    // buffer may be data. The capacity of 5 leaves this index within the buffer for each case.
    EXPECT_EQ(b.Units[static_cast<size_t>(i.DestLen)], 0u);
  }
}

// ---- out of the buffer ---------------------------------------------------------------------

std::vector<uint32_t> Chars(const char* utf8) {
  // The terminator is removed because From takes the length from the vector's size; left in, it
  // would count as a character of the text.
  std::vector<uint32_t> u = UTF16ToUCS4(Utf8ToWide(utf8));
  u.pop_back();
  return u;
}

// The structure points into the vector passed in, so callers keep the text in a named variable
// until the conversion is done. DestLen is not set here: tests that write text or bytes set it
// themselves, while numbers, dates and memos go without it.
TConvertInfo From(const std::vector<uint32_t>& text, void* dest, bool ignore) {
  TConvertInfo i;
  i.Source = text.data();
  i.SourceLen = static_cast<int32_t>(text.size());
  i.Dest = dest;
  i.IgnoreConvertErrors = ignore;
  i.FormatSettings = &DriverFormatSettings();
  return i;
}

TEST(UCS4Text, IntoIntegers) {
  struct Case {
    const char* Text;
    CS Status;
    int8_t Stored;  // with errors ignored
  };
  // The fraction is cut, not rounded: 42.9 gives 42. Numbers outside the range are stored as the
  // nearest limit, so -129 becomes -128 and 1e3, which is 1000, becomes 127. Text that is no
  // number stores 0.
  const Case cases[] = {
      {" 42 ", CS::csSuccess, 42},     {"42.9", CS::csFractionTruncated, 42},
      {"-129", CS::csValueOutOfRange, -128}, {"1e3", CS::csValueOutOfRange, 127},
      {"abc", CS::csInvalidIntegerValue, 0}, {"-128", CS::csSuccess, -128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    auto t = Chars(c.Text);
    // The first call does not ignore errors and must leave 99 in place on any status but success.
    // The second ignores them and stores a substitute, with the same status.
    int8_t v = 99;
    TConvertInfo i = From(t, &v, false);
    EXPECT_EQ(UC::ODBCUCS4StringToInt8(i), c.Status);
    if (c.Status != CS::csSuccess) {
      EXPECT_EQ(v, 99);
    }
    TConvertInfo j = From(t, &v, true);
    EXPECT_EQ(UC::ODBCUCS4StringToInt8(j), c.Status);
    EXPECT_EQ(v, c.Stored);
  }
  uint64_t u = 7;
  auto minus = Chars("-1");
  TConvertInfo i = From(minus, &u, false);
  EXPECT_EQ(UC::ODBCUCS4StringToUInt64(i), CS::csValueOutOfRange);
  // This value is above the signed 64-bit maximum of about 9.22e18 but below the unsigned one of
  // about 1.84e19, so a way through a signed integer would lose it.
  auto big = Chars("1.8e19");
  TConvertInfo j = From(big, &u, true);
  EXPECT_EQ(UC::ODBCUCS4StringToUInt64(j), CS::csSuccess);
  EXPECT_EQ(u, 18000000000000000000ull);
}

TEST(UCS4Text, IntoFloatsBooleansAndDecimals) {
  double d = 0;
  // A single comma is read as the decimal mark. It is not accepted as a grouping mark, so
  // "1,000.5" below is invalid rather than 1000.5.
  auto comma = Chars("1,5");
  TConvertInfo i = From(comma, &d, false);
  EXPECT_EQ(UC::ODBCUCS4StringToFloat(i), CS::csSuccess);
  EXPECT_EQ(d, 1.5);
  auto grouped = Chars("1,000.5");
  TConvertInfo j = From(grouped, &d, false);
  EXPECT_EQ(UC::ODBCUCS4StringToFloat(j), CS::csInvalidNumericValue);
  float f = 0;
  // The largest float is about 3.4e38. With errors ignored the value is held at that limit instead
  // of becoming infinity.
  auto huge = Chars("5e38");
  TConvertInfo k = From(huge, &f, true);
  EXPECT_EQ(UC::ODBCUCS4StringToSingle(k), CS::csValueOutOfRange);
  EXPECT_EQ(f, std::numeric_limits<float>::max());

  struct BoolCase {
    const char* Text;
    CS Status;
    int16_t Value;
  };
  // True is stored as -1, all bits set in 16 bits, and a nonzero number such as 2 counts as true.
  // The words are matched without regard to case. An unknown word such as "yes" stores 0, and the
  // starting value 5 shows that the store took place.
  for (const BoolCase& c : {BoolCase{"yes", CS::csInvalidBooleanValue, 0}, BoolCase{"fAlSe", CS::csSuccess, 0},
                            BoolCase{"0", CS::csSuccess, 0}, BoolCase{"0.0", CS::csSuccess, 0},
                            BoolCase{"2", CS::csSuccess, -1}, BoolCase{"TRUE", CS::csSuccess, -1}}) {
    int16_t b = 5;
    auto t = Chars(c.Text);
    TConvertInfo m = From(t, &b, true);
    EXPECT_EQ(UC::ODBCUCS4StringToBool(m), c.Status) << c.Text;
    EXPECT_EQ(b, c.Value) << c.Text;
  }
  int64_t bcd = 0;
  auto dec = Chars("12,5");
  TConvertInfo n = From(dec, &bcd, false);
  EXPECT_EQ(UC::ODBCUCS4StringToBCD(n), CS::csSuccess);
  // Units of 1/10000 again: 12.5 * 10000 = 125000.
  EXPECT_EQ(bcd, 125000);
}

TEST(UCS4Text, IntoDatesAndStructures) {
  int32_t day = 0;
  auto date = Chars("2024-01-31");
  TConvertInfo i = From(date, &day, false);
  EXPECT_EQ(UC::ODBCUCS4StringToDate(i), CS::csSuccess);
  EXPECT_EQ(day, DateTimeToTimeStamp(EncodeDate(2024, 1, 31)).Date);
  TSQLTimeStamp ts{};
  auto stamp = Chars("2024-01-31 10:20:30.5");
  TConvertInfo j = From(stamp, &ts, false);
  EXPECT_EQ(UC::ODBCUCS4StringToSQLTimeStamp(j), CS::csSuccess);
  EXPECT_EQ(ts.Hour, 10);
  // Fractions are billionths of a second, so ".5" becomes 500000000.
  EXPECT_EQ(ts.Fractions, 500000000u);
  uint8_t s[6];
  // The fill shows whether the structure was touched. Dropping the time 10:00:00 gives
  // csDataTruncated in both calls, but only the one that ignores errors stores the date.
  std::memset(s, 0xEE, sizeof s);
  auto withTime = Chars("2024-01-31 10:00:00");
  TConvertInfo k = From(withTime, s, false);
  EXPECT_EQ(UC::ODBCUCS4StringToODBCDate(k), CS::csDataTruncated);
  EXPECT_EQ(s[0], 0xEE);
  TConvertInfo l = From(withTime, s, true);
  EXPECT_EQ(UC::ODBCUCS4StringToODBCDate(l), CS::csDataTruncated);
  int16_t y;
  // The year is the first two bytes of the structure. It is copied out because a byte array need
  // not be aligned for a 16-bit read.
  std::memcpy(&y, s, 2);
  EXPECT_EQ(y, 2024);
  auto bad = Chars("31.31.2024");
  TConvertInfo m = From(bad, s, false);
  EXPECT_EQ(UC::ODBCUCS4StringToODBCTime(m), CS::csInvalidDateTimeValue);
}

TEST(UCS4Text, IntoTextBytesAndMemos) {
  auto t = Chars("x\xF0\x9F\x98\x80");
  char16_t w[8];
  std::memset(w, 0xEE, sizeof w);
  TConvertInfo i = From(t, w, false);
  // The capacity of 7 leaves the last of the eight units for the terminator. It counts UTF-16
  // units here and bytes for the UTF-8 routine below.
  i.DestLen = 7;
  EXPECT_EQ(UC::ODBCUCS4StringToWStr(i), CS::csSuccess);
  EXPECT_EQ(WideString(w), Utf8ToWide("x\xF0\x9F\x98\x80"));  // the pair again
  EXPECT_EQ(i.DestLen, 3);
  char a[8] = {};
  TConvertInfo j = From(t, a, false);
  j.DestLen = 7;
  EXPECT_EQ(UC::ODBCUCS4StringToAStr(j), CS::csSuccess);
  EXPECT_STREQ(a, "x\xF0\x9F\x98\x80");
  // A value cut short ends on a whole character: no lone half of a pair, no
  // partial UTF-8 sequence; the full length is reported.
  std::memset(w, 0xEE, sizeof w);
  TConvertInfo cutW = From(t, w, true);
  // Two units would hold "x" and the first half of the pair. The converter stops after one unit
  // instead and reports 3, the units the full text needs.
  cutW.DestLen = 2;
  EXPECT_EQ(UC::ODBCUCS4StringToWStr(cutW), CS::csStringTruncated);
  EXPECT_EQ(WideString(w), u"x");
  EXPECT_EQ(cutW.DestLen, 1);
  EXPECT_EQ(cutW.SourceLen, 3);
  std::memset(a, 'z', sizeof a);
  TConvertInfo cutA = From(t, a, true);
  // The full text takes 1 + 4 = 5 bytes. Four places cannot hold the whole sequence after "x", so
  // three stay unused.
  cutA.DestLen = 4;
  EXPECT_EQ(UC::ODBCUCS4StringToAStr(cutA), CS::csStringTruncated);
  EXPECT_STREQ(a, "x");
  EXPECT_EQ(cutA.DestLen, 1);
  EXPECT_EQ(cutA.SourceLen, 5);
  uint8_t bytes[8];
  std::memset(bytes, 0xEE, sizeof bytes);
  auto ab = Chars("AB");
  TConvertInfo k = From(ab, bytes, false);
  k.DestLen = 8;
  EXPECT_EQ(UC::ODBCUCS4StringToBytes(k), CS::csSuccess);
  // Bytes receive the UTF-16 form, two per character here, with no terminator: the fifth byte
  // keeps its fill. The four bytes needed also explain why a capacity of 3 is reported as
  // truncated below.
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{0x41, 0, 0x42, 0, 0xEE}));
  TConvertInfo small = From(ab, bytes, false);
  small.DestLen = 3;
  EXPECT_EQ(UC::ODBCUCS4StringToBytes(small), CS::csBinaryTruncated);
  // An empty text clears a memo.
  auto memo = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  memo->Write(0, 3, "old");
  TBlob* slot = memo.Get();
  // The data pointer of an empty vector may be null, so the converter has to go by the length of 0
  // and not read the source.
  std::vector<uint32_t> empty;
  TConvertInfo m = From(empty, &slot, false);
  EXPECT_EQ(UC::ODBCUCS4StringToMemo(m), CS::csSuccess);
  EXPECT_EQ(memo->GetSize(), 0u);
  // A wide memo receives UTF-16 with the pair.
  auto wmemo = TSharedPtr<TBlob>::Adopt(new TBlob(true));
  TBlob* wslot = wmemo.Get();
  TConvertInfo n = From(t, &wslot, false);
  EXPECT_EQ(UC::ODBCUCS4StringToWideMemo(n), CS::csSuccess);
  // Three UTF-16 units, "x" and the pair, at two bytes each; the size of a memo is in bytes and no
  // terminator is stored.
  EXPECT_EQ(wmemo->GetSize(), 6u);
}

}  // namespace
}  // namespace ombrix
