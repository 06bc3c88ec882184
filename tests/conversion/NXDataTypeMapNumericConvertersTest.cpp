// Integer, Boolean, floating-point and decimal converters, called through
// the converter manager by their pair of type codes.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapNumeric.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"

using namespace ombrix;
using CS = TConvertStatus;
namespace DC = DataConverters;

namespace {

// Runs the numeric converters over tables of values and checks the status, the stored bytes and
// the lengths they report. Most calls go through one helper that looks a pair of type codes up in
// a shared converter manager, fills in the conversion record and runs the forward routine; memo,
// blob and some string-heap routines are called directly. Cases are usually tried in two modes:
// strict, where a failed conversion is normally expected to write nothing, and lenient, where
// errors are ignored and a clamped or cut value is stored. Destination buffers are filled with a
// marker beforehand so that unwanted writes show up.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// A destination filled with 0xAB. If all 80 bytes still hold the marker, nothing was written. It
// is also larger than any single result stored in it, so bytes just past a value can be checked.
struct Buf {
  uint8_t b[80];
  Buf() { std::memset(b, 0xAB, sizeof b); }
  bool Untouched() const {
    for (uint8_t x : b)
      if (x != 0xAB) return false;
    return true;
  }
  // Copies the bytes out instead of casting the pointer, which keeps the read valid whatever the
  // alignment of T.
  template <class T>
  T As() const {
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
};

struct Call {
  TConvertInfo info;
  CS status = CS::csSuccess;
};

// Runs the forward routine of the pair (source, dest) on `source`.
CS Convert(uint16_t sourceType, uint16_t destType, const void* source, void* dest, bool ignore,
       int32_t destLen = 0, int32_t destScale = 0, TConvertInfo* out = nullptr) {
  // A missing entry is recorded as a failure but does not end the test. The helper then returns a
  // mapping error, so the remaining rows of the caller's table still run.
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(sourceType, destType);
  EXPECT_NE(e, nullptr) << sourceType << "->" << destType;
  if (!e || !e->Converter) return CS::csInvalidDataMapping;
  TConvertInfo info;
  info.Source = source;
  info.Dest = dest;
  info.DestLen = destLen;
  info.DestScale = destScale;
  // Selects the mode: false is the strict call, which reports the error, and true is the lenient
  // one, which reports the same error but also stores the best value it can.
  info.IgnoreConvertErrors = ignore;
  info.FormatSettings = &FormatSettings();
  const CS st = e->Converter(info);
  // Copied after the call because routines write the lengths they used back into the record.
  if (out) *out = info;
  return st;
}

TBcd Bcd(const char* text) { return StrToBcd(text); }

// The limits are 128 bits wide so that one type can hold both the signed and unsigned 64-bit
// ranges, and so that one below the minimum or one above the maximum does not overflow.
struct IntType {
  uint16_t code;
  int width;
  bool isSigned;
  __int128 min, max;
};

// Other tests pick rows by position, for example 0 for dtInt8 and 7 for dtUInt64, so new rows
// belong at the end.
const IntType kInts[] = {
    {dtInt8, 1, true, -128, 127},
    {dtUInt8, 1, false, 0, 255},
    {dtInt16, 2, true, -32768, 32767},
    {dtUInt16, 2, false, 0, 65535},
    {dtInt32, 4, true, INT32_MIN, INT32_MAX},
    {dtUInt32, 4, false, 0, UINT32_MAX},
    {dtInt64, 8, true, INT64_MIN, INT64_MAX},
    {dtUInt64, 8, false, 0, static_cast<__int128>(UINT64_MAX)},
};

// Stores the low bytes of the two's complement value. This depends on the least significant byte
// coming first in memory.
void PutInt(uint8_t* p, const IntType& t, __int128 v) {
  const uint64_t bits = static_cast<uint64_t>(v);
  std::memcpy(p, &bits, static_cast<size_t>(t.width));
}

// Reads only as many bytes as the type has, with the rest starting at zero. A signed value is then
// moved to the top of the 64 bits and shifted back down to copy its sign: the single byte 0xFE
// goes up by 56 bits and comes back as -2.
__int128 ReadInt(const uint8_t* p, const IntType& t) {
  uint64_t bits = 0;
  std::memcpy(&bits, p, static_cast<size_t>(t.width));
  if (!t.isSigned) return bits;
  const int shift = 64 - 8 * t.width;
  return static_cast<int64_t>(bits << shift) >> shift;
}

}  // namespace

// ---- integers ------------------------------------------------------------------------------

TEST(IntegerConverters, EveryPairAtAndBeyondItsLimits) {
  for (const IntType& s : kInts) {
    for (const IntType& d : kInts) {
      if (s.code == d.code) continue;
      // Tries the limits of both types, 0 and -1, and the values just outside the destination's
      // range.
      for (__int128 v : {s.min, s.max, static_cast<__int128>(0), static_cast<__int128>(-1), d.min, d.max,
                         d.min - 1, d.max + 1}) {
        // Skips values that the source type itself cannot hold.
        if (v < s.min || v > s.max) continue;
        uint8_t src[8];
        PutInt(src, s, v);
        // The expected outcome is computed independently of the converters. For -129 from dtInt16
        // to dtInt8, the strict call must leave its buffer alone, while the lenient one reports
        // the same status and stores -128.
        const bool fits = v >= d.min && v <= d.max;
        const __int128 clamped = v < d.min ? d.min : v > d.max ? d.max : v;
        Buf strict, lenient;
        const CS expect = fits ? CS::csSuccess : CS::csValueOutOfRange;
        EXPECT_EQ(Convert(s.code, d.code, src, strict.b, false), expect)
            << s.code << "->" << d.code << " " << static_cast<long double>(v);
        EXPECT_EQ(Convert(s.code, d.code, src, lenient.b, true), expect);
        EXPECT_EQ(ReadInt(lenient.b, d), clamped) << s.code << "->" << d.code << " " << static_cast<long double>(v);
        if (fits) {
          EXPECT_EQ(ReadInt(strict.b, d), v);
        } else {
          EXPECT_TRUE(strict.Untouched());
        }
        EXPECT_EQ(lenient.b[d.width], 0xAB);  // nothing beyond the destination's width
      }
    }
  }
}

TEST(IntegerConverters, FloatsBcdFmtBcdAndBooleans) {
  Buf d;
  // 2147483647 needs 31 bits and a float keeps 24, so it rounds up to 2147483648 and still counts
  // as a success. In the same way the largest 64-bit value becomes 2 to the 64th as a double,
  // while the extended type has a 64-bit mantissa and holds it exactly.
  const int32_t i32max = INT32_MAX;
  EXPECT_EQ(Convert(dtInt32, dtSingle, &i32max, d.b, false), CS::csSuccess);
  EXPECT_EQ(d.As<float>(), 2147483648.0f);
  const uint64_t u64max = UINT64_MAX;
  EXPECT_EQ(Convert(dtUInt64, dtFloat, &u64max, d.b, false), CS::csSuccess);
  EXPECT_EQ(d.As<double>(), 18446744073709551616.0);
  EXPECT_EQ(Convert(dtUInt64, dtExtended, &u64max, d.b, false), CS::csSuccess);
  EXPECT_EQ(NXBitConverter::BytesToExtended(d.b), 18446744073709551615.0L);
  EXPECT_EQ(Convert(dtUInt64, dtCurrency, &u64max, d.b, false), CS::csSuccess);  // a Float routine
  EXPECT_EQ(d.As<double>(), 18446744073709551616.0);

  // A dtBCD value is a 64-bit integer scaled by 10000. 922337203685477 is the largest whole number
  // that fits, since one more times 10000 passes the 64-bit maximum. The lenient call stores that
  // largest whole number with the matching sign, not the 64-bit limit itself. A destination scale
  // of 2 does not change the scaling, so -1 is still stored as -10000.
  struct BcdCase {
    uint16_t type;
    int64_t v;
    int32_t scale;
    bool ignore;
    CS status;
    bool stored;
    int64_t result;
  } bcds[] = {
      {dtInt64, 922337203685477, 0, false, CS::csSuccess, true, 9223372036854770000},
      {dtInt64, 922337203685478, 0, false, CS::csValueOutOfRange, false, 0},
      {dtInt64, 922337203685478, 0, true, CS::csValueOutOfRange, true, 9223372036854770000},
      {dtInt64, -922337203685478, 0, true, CS::csValueOutOfRange, true, -9223372036854770000},
      {dtInt32, -1, 2, false, CS::csSuccess, true, -10000},
      {dtUInt64, 922337203685478, 0, true, CS::csValueOutOfRange, true, 9223372036854770000},
  };
  for (const auto& c : bcds) {
    Buf b;
    // v is always 64 bits wide. For the dtInt32 row the routine reads just the first four bytes,
    // which are the low half and still mean -1.
    EXPECT_EQ(Convert(c.type, dtBCD, &c.v, b.b, c.ignore, 10, c.scale), c.status) << c.v;
    if (c.stored) {
      EXPECT_EQ(b.As<int64_t>(), c.result) << c.v;
    } else {
      EXPECT_TRUE(b.Untouched());
    }
  }

  // len is the total number of digits and scale the number after the point. An overflow is
  // replaced by the largest number of that shape: 999 for 3 and 0, 99.99 for 4 and 2, 0.999 for 2
  // and 3. With length 0 and scale 2 only zero fits, so 5 becomes 0.00. With scale 0, a length of
  // 0 or -1 sets no limit.
  struct FmtCase {
    int32_t v;
    int32_t len, scale;
    bool ignore;
    CS status;
    const char* stored;  // nullptr: nothing
  } fmts[] = {
      {12345, 3, 0, false, CS::csValueOutOfRange, nullptr},
      {12345, 3, 0, true, CS::csValueOutOfRange, "999"},
      {-12345, 4, 2, true, CS::csValueOutOfRange, "-99.99"},
      {12345, 2, 3, true, CS::csValueOutOfRange, "0.999"},
      {12345, 5, 0, false, CS::csSuccess, "12345"},
      {1200, 3, 0, true, CS::csValueOutOfRange, "999"},
      {5, 0, 2, true, CS::csValueOutOfRange, "0.00"},
      {0, 0, 2, false, CS::csSuccess, "0"},
      {12345, 0, 0, false, CS::csSuccess, "12345"},
      {12345, -1, 0, false, CS::csSuccess, "12345"},
  };
  for (const auto& c : fmts) {
    Buf b;
    EXPECT_EQ(Convert(dtInt32, dtFmtBCD, &c.v, b.b, c.ignore, c.len, c.scale), c.status) << c.v;
    if (c.stored) {
      EXPECT_EQ(BcdToStr(b.As<TBcd>()), c.stored) << c.v;
    } else {
      EXPECT_TRUE(b.Untouched());
    }
  }
  // All 20 digits must survive, which rules out passing the value through a signed 64-bit integer
  // or a double.
  const uint64_t big = 18446744073709551615ULL;
  Buf fb;
  EXPECT_EQ(Convert(dtUInt64, dtFmtBCD, &big, fb.b, false), CS::csSuccess);
  EXPECT_EQ(BcdToStr(fb.As<TBcd>()), "18446744073709551615");

  // True is stored as a 16-bit -1, whatever the nonzero source was.
  const int8_t m1 = -1, z = 0;
  EXPECT_EQ(Convert(dtInt8, dtBool, &m1, d.b, false), CS::csSuccess);
  EXPECT_EQ(d.As<int16_t>(), -1);
  EXPECT_EQ(Convert(dtUInt64, dtBool, &u64max, d.b, false), CS::csSuccess);
  EXPECT_EQ(d.As<int16_t>(), -1);
  EXPECT_EQ(Convert(dtInt8, dtBool, &z, d.b, false), CS::csSuccess);
  EXPECT_EQ(d.As<int16_t>(), 0);
}

TEST(BooleanConverters, TruthNumberEverywhere) {
  // Any nonzero word counts as true, and true becomes the number 1. The source's own value, such
  // as 2 or 0xFFFF, must not leak into the result.
  for (uint16_t src : {0xFFFF, 1, 2, 0}) {
    const int t = src != 0 ? 1 : 0;
    for (const IntType& d : kInts) {
      Buf b;
      EXPECT_EQ(Convert(dtBool, d.code, &src, b.b, false), CS::csSuccess);
      EXPECT_EQ(ReadInt(b.b, d), t) << src << "->" << d.code;
    }
    Buf f;
    EXPECT_EQ(Convert(dtBool, dtSingle, &src, f.b, false), CS::csSuccess);
    EXPECT_EQ(f.As<float>(), static_cast<float>(t));
    EXPECT_EQ(Convert(dtBool, dtCurrency, &src, f.b, false), CS::csSuccess);
    EXPECT_EQ(f.As<double>(), static_cast<double>(t));
    EXPECT_EQ(Convert(dtBool, dtExtended, &src, f.b, false), CS::csSuccess);
    EXPECT_EQ(NXBitConverter::BytesToExtended(f.b), static_cast<Extended>(t));
    EXPECT_EQ(Convert(dtBool, dtBCD, &src, f.b, false), CS::csSuccess);
    // The scaled form of 1 is 10000.
    EXPECT_EQ(f.As<int64_t>(), t * 10000);
    char text[8];
    EXPECT_EQ(Convert(dtBool, dtAStr, &src, text, false, 5), CS::csSuccess);
    EXPECT_STREQ(text, t ? "1" : "0");
  }
  // With length 0 and scale 2 there is no room for a whole digit, so 1 is out of range while 0
  // still converts. Length 1 with scale 0 is just enough.
  const uint16_t yes = 1, no = 0;
  Buf b;
  EXPECT_EQ(Convert(dtBool, dtFmtBCD, &yes, b.b, false, 0, 2), CS::csValueOutOfRange);
  EXPECT_TRUE(b.Untouched());
  EXPECT_EQ(Convert(dtBool, dtFmtBCD, &yes, b.b, true, 0, 2), CS::csValueOutOfRange);
  EXPECT_EQ(BcdToStr(b.As<TBcd>()), "0.00");
  EXPECT_EQ(Convert(dtBool, dtFmtBCD, &no, b.b, false, 0, 2), CS::csSuccess);
  EXPECT_EQ(Convert(dtBool, dtFmtBCD, &yes, b.b, false, 1, 0), CS::csSuccess);
  EXPECT_EQ(BcdToStr(b.As<TBcd>()), "1");

  // With no room for the digit, the strict call leaves the text alone and the lenient one writes
  // only the terminator.
  char text[8] = "xxxxxxx";
  EXPECT_EQ(Convert(dtBool, dtAStr, &yes, text, false, 0), CS::csValueOverflow);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(Convert(dtBool, dtAStr, &yes, text, true, 0), CS::csValueOverflow);
  EXPECT_EQ(text[0], 0);

  // The byte form of a Boolean is its two bytes. One byte of room is a truncation: strict writes
  // nothing, and lenient writes the first byte and leaves the second at its marker value.
  Buf bytes;
  TConvertInfo info;
  EXPECT_EQ(Convert(dtBool, dtBytes, &yes, bytes.b, false, 1, 0, &info), CS::csBinaryTruncated);
  EXPECT_TRUE(bytes.Untouched());
  EXPECT_EQ(Convert(dtBool, dtBytes, &yes, bytes.b, true, 1, 0, &info), CS::csBinaryTruncated);
  EXPECT_EQ(bytes.b[0], 1);
  EXPECT_EQ(bytes.b[1], 0xAB);
  EXPECT_EQ(Convert(dtBool, dtBytes, &yes, bytes.b, false, 2, 0, &info), CS::csSuccess);
  EXPECT_EQ(bytes.b[1], 0);
  EXPECT_EQ(info.SourceLen, 2);
  Buf var;
  // The variable-length form puts a 16-bit byte count in front of the data, so the value starts at
  // offset 2.
  EXPECT_EQ(Convert(dtBool, dtVarBytes, &yes, var.b, false, 4), CS::csSuccess);
  EXPECT_EQ(var.As<uint16_t>(), 2);
  EXPECT_EQ(var.b[2], 1);
  EXPECT_EQ(var.b[3], 0);
}

TEST(IntegerConverters, TextMemoAndBytes) {
  // The most negative value has no positive counterpart in 16 bits, so it catches a conversion
  // that negates before writing digits. Both lengths come back as 6, the number of characters
  // written, sign included.
  const int16_t i16min = -32768;
  char text[32];
  TConvertInfo info;
  EXPECT_EQ(Convert(dtInt16, dtAStr, &i16min, text, false, 10, 0, &info), CS::csSuccess);
  EXPECT_STREQ(text, "-32768");
  EXPECT_EQ(info.SourceLen, 6);
  EXPECT_EQ(info.DestLen, 6);

  const int32_t neg = -12345;
  // A number that does not fit is an overflow, since losing digits changes its value. Lenient mode
  // keeps the first three characters, sign included, and ends them with a terminator.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(Convert(dtInt32, dtAStr, &neg, text, false, 3), CS::csValueOverflow);
  EXPECT_EQ(text[0], 'x');
  EXPECT_EQ(Convert(dtInt32, dtAStr, &neg, text, true, 3), CS::csValueOverflow);
  EXPECT_STREQ(text, "-12");

  const uint64_t u64max = UINT64_MAX;
  char16_t wtext[32];
  // The value has exactly 20 digits, so the length counts characters, and the terminator needs
  // room of its own.
  EXPECT_EQ(Convert(dtUInt64, dtWStr, &u64max, wtext, false, 20), CS::csSuccess);
  EXPECT_EQ(std::u16string(wtext), u"18446744073709551615");
  const int64_t m1 = -1;
  EXPECT_EQ(Convert(dtInt64, dtWStr, &m1, wtext, false, 20), CS::csSuccess);
  EXPECT_EQ(std::u16string(wtext), u"-1");

  TStringHeap heap;
  // The destination is a pointer slot, not a character buffer. The routine puts a string from the
  // heap into it, and the test has to give that string back to the same heap.
  void* slot[1] = {nullptr};
  TConvertInfo ext;
  ext.Source = &neg;
  ext.Dest = slot;
  ext.DestLen = 10;
  ext.StringHeap = &heap;
  EXPECT_EQ(DC::Int32ToExtAStr(ext), CS::csSuccess);
  EXPECT_STREQ(static_cast<char*>(slot[0]), "-12345");
  heap.DisposeBuf(slot[0]);

  // Byte forms: the value's own bytes, least significant first.
  const int16_t v258 = 258;
  Buf b;
  // 258 is 1 times 256 plus 2, so the bytes are 2 and then 1.
  EXPECT_EQ(Convert(dtInt16, dtBytes, &v258, b.b, false, 2, 0, &info), CS::csSuccess);
  EXPECT_EQ(b.b[0], 2);
  EXPECT_EQ(b.b[1], 1);
  Buf b1;
  EXPECT_EQ(Convert(dtInt16, dtBytes, &v258, b1.b, false, 1, 0, &info), CS::csBinaryTruncated);
  EXPECT_TRUE(b1.Untouched());
  // The full source size is reported even though the conversion failed, so a caller can tell how
  // much room is needed.
  EXPECT_EQ(info.SourceLen, 2);
  EXPECT_EQ(Convert(dtInt16, dtBytes, &v258, b1.b, true, 1, 0, &info), CS::csBinaryTruncated);
  EXPECT_EQ(b1.b[0], 2);
  EXPECT_EQ(b1.b[1], 0xAB);
  Buf var;
  EXPECT_EQ(Convert(dtInt16, dtVarBytes, &v258, var.b, false, 8, 0, &info), CS::csSuccess);
  EXPECT_EQ(var.As<uint16_t>(), 2);
  // The destination length stays at the 8 passed in, unlike text, where it becomes the length
  // written.
  EXPECT_EQ(info.DestLen, 8);
  // Clears the settings left by the earlier string conversion. The slot is nulled as well, because
  // its old buffer has already been returned to the heap.
  ext = TConvertInfo();
  const int64_t v64 = 0x0102030405060708;
  slot[0] = nullptr;
  ext.Source = &v64;
  ext.Dest = slot;
  ext.DestLen = 8;
  ext.StringHeap = &heap;
  EXPECT_EQ(DC::Int64ToExtBytes(ext), CS::csSuccess);
  EXPECT_EQ(ext.DestLen, 8);
  EXPECT_EQ(std::memcmp(slot[0], &v64, 8), 0);
  heap.DisposeBuf(slot[0]);
}

TEST(IntegerConverters, Memos) {
  // The smart pointer owns the blob and the slot holds only a raw pointer to it, so the blob has
  // to stay in scope for as long as the slot is used.
  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  blob->SetAsAnsiString("old contents");
  void* slot[1] = {blob.Get()};
  // The rows share one blob and depend on their order: the strict failure in the second row must
  // leave the -5 written by the first. A destination length of 0 sets no limit. A source offset of
  // 1 skips the first character, so 42 is stored as 2 with a length of 1.
  struct Case {
    int32_t value, sourceOffset, destLen;
    bool ignore;
    CS status;
    const char* after;
    int32_t sourceLen, destLenAfter;
  } cases[] = {
      {-5, 0, 0, false, CS::csSuccess, "-5", 2, 2},
      {12345, 0, 3, false, CS::csStringTruncated, "-5", 5, 3},
      {12345, 0, 3, true, CS::csStringTruncated, "123", 5, 3},
      {42, 1, 0, false, CS::csSuccess, "2", 1, 1},
  };
  for (const auto& c : cases) {
    TConvertInfo info;
    info.Source = &c.value;
    info.Dest = slot;
    info.SourceOffset = c.sourceOffset;
    info.DestLen = c.destLen;
    info.IgnoreConvertErrors = c.ignore;
    EXPECT_EQ(DC::Int32ToMemo(info), c.status) << c.value;
    EXPECT_EQ(blob->AsAnsiString(), c.after) << c.value;
    EXPECT_EQ(info.SourceLen, c.sourceLen) << c.value;
    EXPECT_EQ(info.DestLen, c.destLenAfter) << c.value;
  }
  auto wide = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  void* wslot[1] = {wide.Get()};
  const int32_t seven = 7;
  TConvertInfo info;
  info.Source = &seven;
  info.Dest = wslot;
  EXPECT_EQ(DC::Int32ToWideMemo(info), CS::csSuccess);
  // Writing wide text switches the blob to Unicode. One character takes 2 bytes there, but the
  // reported length counts characters.
  EXPECT_TRUE(wide->IsUnicode());
  EXPECT_EQ(wide->GetSize(), 2u);
  EXPECT_EQ(info.DestLen, 1);
  // Reached through the table as the reverse routine of (Memo, Int32).
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtMemo, dtInt32);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ReverseConverter, &DC::Int32ToMemo);
}

// ---- floating point ---------------------------------------------------------------------------

TEST(FloatConverters, IntoEveryIntegerWidth) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  for (const IntType& d : kInts) {
    // The unsigned 64-bit destination differs from the narrower unsigned ones for -0.5 and for
    // NaN, so it gets rows of its own.
    const bool u64 = d.code == dtUInt64;
    struct Case {
      double v;
      CS status;
      __int128 lenient;
    };
    // In the third row, 8-byte limits need no extra 1, because converting them to double already
    // rounds up to 2 to the 63rd or 64th. Values just past a narrow type are clamped to its
    // maximum, such as 256 to 255, but infinity, 1e30 and values past a 64-bit destination store
    // 0.
    std::vector<Case> cases = {
        {2.5, CS::csFractionTruncated, 2},
        {0.0, CS::csSuccess, 0},
        {static_cast<double>(d.max) + (d.width < 8 ? 1.0 : 0.0), CS::csValueOutOfRange, d.width < 8 ? d.max : 0},
        {inf, CS::csValueOutOfRange, 0},
        {-inf, CS::csValueOutOfRange, 0},
        {1e30, CS::csValueOutOfRange, 0},
    };
    if (u64) {
      cases.push_back({-0.5, CS::csValueOutOfRange, 0});
      // NaN is reported as a cut fraction, and the lenient result is 2 to the 63rd. Signed
      // destinations get their minimum and the narrower unsigned ones get 0.
      cases.push_back({nan, CS::csFractionTruncated, static_cast<__int128>(9223372036854775808ULL)});
      cases.push_back({1e19, CS::csSuccess, static_cast<__int128>(10000000000000000000ULL)});
    } else {
      // Fractional with a whole part below an unsigned range or beyond a
      // narrow one: out of range (0 or the limit stored), not a fraction cut.
      cases.push_back({-2.7, d.isSigned ? CS::csFractionTruncated : CS::csValueOutOfRange, d.isSigned ? -2 : 0});
      cases.push_back({nan, CS::csFractionTruncated, d.isSigned ? d.min : 0});
      // The status depends on the width: 300 fits in 16 bits and up, so only the .5 is lost there,
      // while an 8-bit type reports the range and stores 127 or 255.
      if (d.width < 8) cases.push_back({300.5, d.max >= 300 ? CS::csFractionTruncated : CS::csValueOutOfRange,
                                        d.max >= 300 ? 300 : d.max});
    }
    // Here the whole part is 0, which fits, so just the fraction is reported.
    if (!d.isSigned && !u64) cases.push_back({-0.5, CS::csFractionTruncated, 0});
    for (const auto& c : cases) {
      Buf strict, lenient;
      EXPECT_EQ(Convert(dtFloat, d.code, &c.v, strict.b, false), c.status) << d.code << " " << c.v;
      EXPECT_EQ(Convert(dtFloat, d.code, &c.v, lenient.b, true), c.status) << d.code << " " << c.v;
      EXPECT_EQ(ReadInt(lenient.b, d), c.lenient) << d.code << " " << c.v;
      if (c.status != CS::csSuccess) {
        EXPECT_TRUE(strict.Untouched()) << d.code << " " << c.v;
      }
      // The same through the single and extended members.
      const float f = static_cast<float>(c.v);
      Buf sb;
      EXPECT_EQ(Convert(dtSingle, d.code, &f, sb.b, true), c.status) << d.code << " " << c.v;
      uint8_t ext[10];
      NXBitConverter::ExtendedToBytes(static_cast<Extended>(c.v), ext);
      Buf eb;
      EXPECT_EQ(Convert(dtExtended, d.code, ext, eb.b, true), c.status) << d.code << " " << c.v;
      EXPECT_EQ(ReadInt(eb.b, d), c.lenient) << d.code << " " << c.v;
    }
  }
  // Beyond 64 bits: 0, not the maximum. The narrow destination gets 0 too.
  const double big = 1e19;
  Buf b;
  EXPECT_EQ(Convert(dtFloat, dtInt64, &big, b.b, true), CS::csValueOutOfRange);
  EXPECT_EQ(b.As<int64_t>(), 0);
  // This is exactly one more than the largest signed 64-bit value. The extended source below holds
  // that largest value exactly and must succeed.
  const float two63 = 9223372036854775808.0f;
  EXPECT_EQ(Convert(dtSingle, dtInt64, &two63, b.b, false), CS::csValueOutOfRange);
  uint8_t ext[10];
  NXBitConverter::ExtendedToBytes(9223372036854775807.0L, ext);
  EXPECT_EQ(Convert(dtExtended, dtInt64, ext, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<int64_t>(), INT64_MAX);
  // 40000 is beyond a signed 16-bit integer but inside the unsigned range, so it must not go
  // through a signed 16-bit step.
  const float f40000 = 40000.0f, fm1 = -1.0f;
  EXPECT_EQ(Convert(dtSingle, dtUInt16, &f40000, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<uint16_t>(), 40000);
  EXPECT_EQ(Convert(dtSingle, dtUInt16, &fm1, b.b, true), CS::csValueOutOfRange);
  EXPECT_EQ(b.As<uint16_t>(), 0);
}

TEST(FloatConverters, FloatsBcdFmtBcdAndBooleans) {
  Buf b;
  // The largest float is about 3.4028e38, so 1e39 is refused, or clamped in lenient mode, while
  // 3.4e38 and 3.40282e38 pass.
  const double d1e39 = 1e39, d34 = 3.4e38;
  EXPECT_EQ(Convert(dtFloat, dtSingle, &d1e39, b.b, false), CS::csValueOutOfRange);
  EXPECT_TRUE(b.Untouched());
  EXPECT_EQ(Convert(dtFloat, dtSingle, &d1e39, b.b, true), CS::csValueOutOfRange);
  EXPECT_EQ(b.As<float>(), std::numeric_limits<float>::max());
  EXPECT_EQ(Convert(dtFloat, dtSingle, &d34, b.b, false), CS::csSuccess);
  const double d340282 = 3.40282e38;
  EXPECT_EQ(Convert(dtFloat, dtSingle, &d340282, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<float>(), 3.40282e38f);
  // NaN is not treated as out of range and stays NaN.
  const double dnan = std::nan("");
  EXPECT_EQ(Convert(dtFloat, dtSingle, &dnan, b.b, false), CS::csSuccess);
  EXPECT_TRUE(std::isnan(b.As<float>()));
  uint8_t ext[10];
  // Too large for a double. Going to double reports success and gives infinity, while going to
  // single reports the range error.
  NXBitConverter::ExtendedToBytes(1e400L, ext);
  EXPECT_EQ(Convert(dtExtended, dtFloat, ext, b.b, false), CS::csSuccess);
  EXPECT_TRUE(std::isinf(b.As<double>()));
  EXPECT_EQ(Convert(dtExtended, dtSingle, ext, b.b, true), CS::csValueOutOfRange);
  const float f01 = 0.1f;
  EXPECT_EQ(Convert(dtSingle, dtFloat, &f01, b.b, false), CS::csSuccess);
  // Widening keeps the float's exact binary value, which is not the double nearest to 0.1.
  EXPECT_EQ(b.As<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(Convert(dtSingle, dtCurrency, &f01, b.b, false), CS::csSuccess);

  // Results are scaled by 10000 and cut toward zero, so 1.23456 gives 12345 and -1.5 at scale 0
  // gives -10000. The single 0.1 is not reported as inexact although its binary value is. A
  // currency source tolerates a tiny remainder: 0.000009 becomes 0 with success, while 0.00001 is
  // a cut fraction. A Float source reports both.
  struct BcdCase {
    uint16_t type;
    double v;
    int32_t len, scale;
    bool ignore;
    CS status;
    bool stored;
    int64_t result;
  } bcds[] = {
      {dtSingle, 0.1, 0, 0, false, CS::csSuccess, true, 1000},
      {dtFloat, 1.23456, 0, 0, false, CS::csFractionTruncated, false, 0},
      {dtFloat, 1.23456, 0, 0, true, CS::csFractionTruncated, true, 12345},
      {dtFloat, 922337203685477.0, 0, 0, false, CS::csSuccess, true, 9223372036854770000},
      {dtFloat, 922337203685478.0, 0, 0, false, CS::csValueOutOfRange, false, 0},
      {dtFloat, 922337203685478.0, 0, 0, true, CS::csValueOutOfRange, true, 9223372036854770000},
      {dtFloat, 1.5, 10, 0, false, CS::csInvalidValueScale, false, 0},
      {dtFloat, 1.5, 10, 0, true, CS::csInvalidValueScale, true, 10000},
      {dtFloat, -1.5, 10, 0, true, CS::csInvalidValueScale, true, -10000},
      {dtCurrency, 0.000009, 0, 0, false, CS::csSuccess, true, 0},
      {dtCurrency, 0.00001, 0, 0, false, CS::csFractionTruncated, false, 0},
      {dtFloat, 0.000009, 0, 0, false, CS::csFractionTruncated, false, 0},
      {dtFloat, 0.00001, 0, 0, false, CS::csFractionTruncated, false, 0},
  };
  for (const auto& c : bcds) {
    Buf d;
    // A dtSingle source has to be read from a real float, because the first four bytes of a double
    // are not one.
    const float f = static_cast<float>(c.v);
    const void* src = c.type == dtSingle ? static_cast<const void*>(&f) : &c.v;
    EXPECT_EQ(Convert(c.type, dtBCD, src, d.b, c.ignore, c.len, c.scale), c.status) << c.type << " " << c.v;
    if (c.stored) {
      EXPECT_EQ(d.As<int64_t>(), c.result) << c.type << " " << c.v;
    } else {
      EXPECT_TRUE(d.Untouched());
    }
  }
  // The currency pair has its own routine; the reverse reads the Float.
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtCurrency, dtBCD);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Converter, &DC::CurrencyToBCD);
  EXPECT_EQ(e->ReverseConverter, &DC::BCDToFloat);
  e = Manager().DetectOnDemandConverter(dtBCD, dtCurrency);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Converter, &DC::BCDToFloat);
  EXPECT_EQ(e->ReverseConverter, &DC::FloatToBCD);
  EXPECT_EQ(e->CalcLength, nullptr);
  e = Manager().DetectOnDemandConverter(dtInt8, dtFmtBCD);
  ASSERT_NE(e, nullptr);
  // This entry does have a length function, which answers 0 for a length of 12, whereas the entry
  // above has none.
  EXPECT_EQ(e->CalcLength(12), 0);

  // Digits are cut, not rounded: 123.456 with 5 digits and scale 2 gives 123.45. When the whole
  // part does not fit either, the range error wins over the scale error and 99.99 is stored. A
  // single 0.1 converts to the short text 0.1, not to its longer binary expansion, and so fits
  // scale 2. NaN is out of range, and lenient mode stores 0.00 for it.
  struct FmtCase {
    uint16_t type;
    double v;
    int32_t len, scale;
    bool ignore;
    CS status;
    const char* stored;
  } fmts[] = {
      {dtFloat, 123.456, 5, 2, false, CS::csInvalidValueScale, nullptr},
      {dtFloat, 123.456, 5, 2, true, CS::csInvalidValueScale, "123.45"},
      {dtFloat, 123.456, 4, 2, true, CS::csValueOutOfRange, "99.99"},
      {dtFloat, -123.456, 4, 2, true, CS::csValueOutOfRange, "-99.99"},
      {dtFloat, 1e20, 0, 0, false, CS::csSuccess, "100000000000000000000"},
      {dtFloat, std::nan(""), 0, 0, false, CS::csValueOutOfRange, nullptr},
      {dtFloat, std::nan(""), 0, 0, true, CS::csValueOutOfRange, "0.00"},
      {dtSingle, 0.1, 0, 0, false, CS::csSuccess, "0.1"},
      {dtSingle, 0.1, 18, 2, false, CS::csSuccess, "0.1"},
      {dtSingle, 1.0 / 3, 18, 2, false, CS::csInvalidValueScale, nullptr},
      {dtSingle, 1.0 / 3, 18, 2, true, CS::csInvalidValueScale, "0.33"},
      {dtFloat, 0.1, 18, 2, false, CS::csSuccess, "0.1"},
      {dtFloat, 1.0 / 3, 0, 0, false, CS::csSuccess, "0.3333333333333333"},
  };
  for (const auto& c : fmts) {
    Buf d;
    const float f = static_cast<float>(c.v);
    const void* src = c.type == dtSingle ? static_cast<const void*>(&f) : &c.v;
    EXPECT_EQ(Convert(c.type, dtFmtBCD, src, d.b, c.ignore, c.len, c.scale), c.status) << c.v;
    if (c.stored) {
      EXPECT_EQ(BcdToStr(d.As<TBcd>()), c.stored) << c.v;
    } else {
      EXPECT_TRUE(d.Untouched());
    }
  }

  // Negative zero is false, so the sign bit is not taken for a value. NaN is true.
  const double negZero = -0.0;
  EXPECT_EQ(Convert(dtFloat, dtBool, &negZero, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<int16_t>(), 0);
  EXPECT_EQ(Convert(dtFloat, dtBool, &dnan, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<int16_t>(), -1);
}

// ---- decimals ---------------------------------------------------------------------------------

TEST(DecimalConverters, BcdSources) {
  // type tells how to read the stored bytes back and has to describe the same integer as dest.
  struct Case {
    int64_t v;
    uint16_t dest;
    const IntType* type;
    bool ignore;
    CS status;
    __int128 stored;  // checked when written
    bool written;
  };
  const IntType& i8 = kInts[0];
  const IntType& u8 = kInts[1];
  const IntType& i32 = kInts[4];
  const IntType& i64 = kInts[6];
  const IntType& u64 = kInts[7];
  // Sources are scaled by 10000, so 25000 is 2.5. A fraction is reported ahead of a range error:
  // 300 into dtUInt8 is out of range, while 300.5 is a cut fraction, though both store 255. Float
  // sources behave differently and call 300.5 out of range. The largest 64-bit source is
  // 922337203685477.5807, so its fraction is cut too.
  const Case cases[] = {
      {25000, dtInt32, &i32, false, CS::csFractionTruncated, 0, false},
      {25000, dtInt32, &i32, true, CS::csFractionTruncated, 2, true},
      {-25000, dtInt8, &i8, true, CS::csFractionTruncated, -2, true},
      {3000000, dtUInt8, &u8, false, CS::csValueOutOfRange, 0, false},
      {3000000, dtUInt8, &u8, true, CS::csValueOutOfRange, 255, true},
      {3005000, dtUInt8, &u8, true, CS::csFractionTruncated, 255, true},
      {-10000, dtUInt64, &u64, true, CS::csValueOutOfRange, 0, true},
      {-5000, dtUInt64, &u64, true, CS::csFractionTruncated, 0, true},
      {INT64_MAX, dtInt64, &i64, true, CS::csFractionTruncated, 922337203685477, true},
      {50000, dtInt64, &i64, false, CS::csSuccess, 5, true},
  };
  for (const auto& c : cases) {
    Buf b;
    EXPECT_EQ(Convert(dtBCD, c.dest, &c.v, b.b, c.ignore), c.status) << c.v << "->" << c.dest;
    if (c.written) {
      EXPECT_EQ(ReadInt(b.b, *c.type), c.stored) << c.v << "->" << c.dest;
    } else {
      EXPECT_TRUE(b.Untouched());
    }
  }
  Buf b;
  const int64_t v12345 = 12345;
  EXPECT_EQ(Convert(dtBCD, dtFloat, &v12345, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<double>(), 1.2345);
  EXPECT_EQ(Convert(dtBCD, dtSingle, &v12345, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<float>(), 1.2345f);
  EXPECT_EQ(Convert(dtBCD, dtCurrency, &v12345, b.b, false), CS::csSuccess);
  EXPECT_EQ(b.As<double>(), 1.2345);
  // Even with the same type on both sides the destination scale applies: 1.2345 at scale 2 becomes
  // 1.23, stored as 12300.
  EXPECT_EQ(Convert(dtBCD, dtBCD, &v12345, b.b, false, 10, 2), CS::csInvalidValueScale);
  EXPECT_EQ(Convert(dtBCD, dtBCD, &v12345, b.b, true, 10, 2), CS::csInvalidValueScale);
  EXPECT_EQ(b.As<int64_t>(), 12300);

  // Without a length or scale, all four decimals are kept, so 10000 prints as 1.0000. With length
  // 0 and scale 2, 1.2345 has a whole digit that does not fit and is out of range, but 0.0025 only
  // loses places and gets a scale error. Both store 0.00.
  struct FmtCase {
    int64_t v;
    int32_t len, scale;
    bool ignore;
    CS status;
    const char* stored;
  } fmts[] = {
      {12345, 0, 0, false, CS::csSuccess, "1.2345"},
      {12345, 10, 2, false, CS::csInvalidValueScale, nullptr},
      {12345, 10, 2, true, CS::csInvalidValueScale, "1.23"},
      {12345, 0, 2, true, CS::csValueOutOfRange, "0.00"},  // no precision: nothing fits
      {25, 0, 2, true, CS::csInvalidValueScale, "0.00"},
      {25, 0, 0, false, CS::csSuccess, "0.0025"},
      {10000, 0, 0, false, CS::csSuccess, "1.0000"},
      {-25000, 0, 0, false, CS::csSuccess, "-2.5000"},
  };
  for (const auto& c : fmts) {
    Buf d;
    EXPECT_EQ(Convert(dtBCD, dtFmtBCD, &c.v, d.b, c.ignore, c.len, c.scale), c.status) << c.v;
    if (c.stored) {
      EXPECT_EQ(BcdToStr(d.As<TBcd>()), c.stored) << c.v;
    } else {
      EXPECT_TRUE(d.Untouched());
    }
  }
  // 1.5 is true, yet the lost half is still reported as a cut fraction. Lenient mode stores the
  // usual -1.
  const int64_t v15 = 15000;
  EXPECT_EQ(Convert(dtBCD, dtBool, &v15, b.b, false), CS::csFractionTruncated);
  EXPECT_EQ(Convert(dtBCD, dtBool, &v15, b.b, true), CS::csFractionTruncated);
  EXPECT_EQ(b.As<int16_t>(), -1);
}

TEST(DecimalConverters, FmtBcdSources) {
  // typeIndex is a position in kInts and has to match dest. A decimal of 1E30 is clamped to the
  // maximum of the destination, 127 for dtInt8, whereas a floating-point 1e30 stores 0. For 300.5
  // the fraction is reported before the range, and the clamped 255 is stored.
  struct Case {
    const char* text;
    uint16_t dest;
    int typeIndex;
    bool ignore;
    CS status;
    __int128 stored;
    bool written;
  } cases[] = {
      {"12.75", dtInt16, 2, false, CS::csFractionTruncated, 0, false},
      {"12.75", dtInt16, 2, true, CS::csFractionTruncated, 12, true},
      {"-12.75", dtInt16, 2, true, CS::csFractionTruncated, -12, true},
      {"1E30", dtInt64, 6, false, CS::csValueOutOfRange, 0, false},
      {"1E30", dtInt64, 6, true, CS::csValueOutOfRange, INT64_MAX, true},
      {"1E30", dtInt8, 0, true, CS::csValueOutOfRange, 127, true},
      {"-3", dtUInt64, 7, false, CS::csValueOutOfRange, 0, false},
      {"-3", dtUInt64, 7, true, CS::csValueOutOfRange, 0, true},
      {"300.5", dtUInt8, 1, true, CS::csFractionTruncated, 255, true},
      {"18446744073709551615", dtUInt64, 7, false, CS::csSuccess, static_cast<__int128>(UINT64_MAX), true},
  };
  for (const auto& c : cases) {
    const TBcd src = Bcd(c.text);
    Buf b;
    EXPECT_EQ(Convert(dtFmtBCD, c.dest, &src, b.b, c.ignore), c.status) << c.text << "->" << c.dest;
    if (c.written) {
      EXPECT_EQ(ReadInt(b.b, kInts[c.typeIndex]), c.stored) << c.text << "->" << c.dest;
    } else {
      EXPECT_TRUE(b.Untouched());
    }
  }
  // Trailing zeros do not count as lost places, so 1.250 equals 12500. A fifth decimal that is not
  // zero is a cut fraction. 1E15 times 10000 is past the 64-bit maximum, and both of its rows
  // expect that maximum in the buffer.
  struct BcdCase {
    const char* text;
    bool ignore;
    CS status;
    int64_t stored;
    bool written;
  } bcds[] = {
      {"1.0", false, CS::csSuccess, 10000, true},
      {"1.25", false, CS::csSuccess, 12500, true},
      {"1.250", false, CS::csSuccess, 12500, true},
      {"1.23456", false, CS::csFractionTruncated, 0, false},
      {"1.23456", true, CS::csFractionTruncated, 12345, true},
      {"1E15", false, CS::csValueOutOfRange, INT64_MAX, true},
      {"1E15", true, CS::csValueOutOfRange, INT64_MAX, true},
  };
  for (const auto& c : bcds) {
    const TBcd src = Bcd(c.text);
    Buf b;
    EXPECT_EQ(Convert(dtFmtBCD, dtBCD, &src, b.b, c.ignore), c.status) << c.text;
    if (c.written) {
      EXPECT_EQ(b.As<int64_t>(), c.stored) << c.text;
    } else {
      EXPECT_TRUE(b.Untouched());
    }
  }
  // Converting a decimal to its own type still applies the length and scale: 5 and 2 cut to
  // 123.45, 4 and 2 clamp to 99.99, and 0 and 0 keep the value as it is.
  const TBcd v = Bcd("123.456");
  Buf f;
  EXPECT_EQ(Convert(dtFmtBCD, dtFmtBCD, &v, f.b, false, 5, 2), CS::csInvalidValueScale);
  EXPECT_TRUE(f.Untouched());
  EXPECT_EQ(Convert(dtFmtBCD, dtFmtBCD, &v, f.b, true, 5, 2), CS::csInvalidValueScale);
  EXPECT_EQ(BcdToStr(f.As<TBcd>()), "123.45");
  EXPECT_EQ(Convert(dtFmtBCD, dtFmtBCD, &v, f.b, true, 4, 2), CS::csValueOutOfRange);
  EXPECT_EQ(BcdToStr(f.As<TBcd>()), "99.99");
  EXPECT_EQ(Convert(dtFmtBCD, dtFmtBCD, &v, f.b, false, 0, 0), CS::csSuccess);
  EXPECT_EQ(BcdToStr(f.As<TBcd>()), "123.456");
  EXPECT_EQ(Convert(dtFmtBCD, dtFloat, &v, f.b, false), CS::csSuccess);
  EXPECT_EQ(f.As<double>(), 123.456);

  // Truth is taken from the whole part, so a lenient 0.5 gives false. 1E30 is out of range as a
  // number but still true.
  const TBcd half = Bcd("0.5");
  Buf b;
  EXPECT_EQ(Convert(dtFmtBCD, dtBool, &half, b.b, false), CS::csFractionTruncated);
  EXPECT_TRUE(b.Untouched());
  EXPECT_EQ(Convert(dtFmtBCD, dtBool, &half, b.b, true), CS::csFractionTruncated);
  EXPECT_EQ(b.As<int16_t>(), 0);
  const TBcd huge = Bcd("1E30");
  EXPECT_EQ(Convert(dtFmtBCD, dtBool, &huge, b.b, true), CS::csValueOutOfRange);
  EXPECT_EQ(b.As<int16_t>(), -1);
}

// ---- floats and decimals to text, memo and bytes ------------------------------------------------

TEST(NumberText, FloatsAndDecimals) {
  // Each row uses one of fv, bv and fmt, chosen by its type; the other two are ignored.
  struct Case {
    uint16_t type;
    double fv;      // float sources
    int64_t bv;     // dtBCD sources
    const char* fmt;  // dtFmtBCD sources
    // destLen counts from the start of the buffer, so with an offset of 2 and a length of 4 only
    // two characters of 1.5 fit, giving ##1. and no more. A sourceScale of 2 pads to two places,
    // as in 1.50 from 15000, while 0 drops trailing zeros for dtBCD but keeps those a dtFmtBCD
    // value already has.
    int32_t sourceScale, destOffset, destLen;
    bool ignore;
    char separator;
    // Losing only decimals is csStringTruncated, as when 123.456 is cut to 123.4. Cutting into the
    // whole part or the exponent form is csValueOverflow, as in 12 or 1E2, because the shorter
    // text would be a different number.
    CS status;
    const char* text;  // nullptr: nothing written
  } cases[] = {
      {dtFloat, 1.5, 0, nullptr, 0, 0, 10, false, '.', CS::csSuccess, "1.5"},
      {dtFloat, 123.456, 0, nullptr, 0, 0, 5, false, '.', CS::csStringTruncated, nullptr},
      {dtFloat, 123.456, 0, nullptr, 0, 0, 5, true, '.', CS::csStringTruncated, "123.4"},
      {dtFloat, 123.456, 0, nullptr, 0, 0, 2, true, '.', CS::csValueOverflow, "12"},
      {dtFloat, 1e20, 0, nullptr, 0, 0, 3, true, '.', CS::csValueOverflow, "1E2"},
      {dtFloat, 1.5, 0, nullptr, 0, 2, 4, true, '.', CS::csStringTruncated, "##1."},
      {dtFloat, 1.5, 0, nullptr, 0, 0, 10, false, ',', CS::csSuccess, "1,5"},
      {dtFloat, std::nan(""), 0, nullptr, 0, 0, 10, false, '.', CS::csSuccess, "Nan"},
      {dtSingle, 0.1, 0, nullptr, 0, 0, 20, false, '.', CS::csSuccess, "0.1"},
      {dtBCD, 0, 15000, nullptr, 0, 0, 10, false, '.', CS::csSuccess, "1.5"},
      {dtBCD, 0, 15000, nullptr, 2, 0, 10, false, '.', CS::csSuccess, "1.50"},
      {dtBCD, 0, 15000, nullptr, 0, 0, 10, false, ',', CS::csSuccess, "1,5"},
      {dtBCD, 0, -2500, nullptr, 0, 0, 10, false, '.', CS::csSuccess, "-0.25"},
      {dtBCD, 0, 30000, nullptr, 2, 0, 10, false, '.', CS::csSuccess, "3.00"},
      {dtBCD, 0, 0, nullptr, 2, 0, 10, false, '.', CS::csSuccess, "0.00"},
      {dtFmtBCD, 0, 0, "1.50", 0, 0, 10, false, '.', CS::csSuccess, "1.50"},
      {dtFmtBCD, 0, 0, "1.50", 3, 0, 10, false, '.', CS::csSuccess, "1.500"},
      {dtFmtBCD, 0, 0, "0.5", 0, 0, 10, false, '.', CS::csSuccess, "0.5"},
  };
  for (const auto& c : cases) {
    // Each row needs its own separator, so the settings are copied. The conversion record keeps a
    // pointer to this copy, which therefore has to outlive both conversions.
    TFormatSettings fs = FormatSettings();
    fs.DecimalSeparator = c.separator;
    const float f = static_cast<float>(c.fv);
    TBcd bcd{};
    if (c.fmt) {
      // Keep the places the text shows (1.50 has two).
      const std::string t = c.fmt;
      // For 1.50 the dot is at index 1 in a text of 4 characters, which gives 2 places and 3
      // digits in total.
      const size_t dot = t.find('.');
      const int places = dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
      const int digits = static_cast<int>(t.size()) - (dot == std::string::npos ? 0 : 1);
      ASSERT_TRUE(NormalizeBCD(Bcd(c.fmt), bcd, digits, places));
    }
    // Points at the one variable that holds the source in the layout its type code promises.
    const void* src = c.type == dtSingle ? static_cast<const void*>(&f)
                      : c.type == dtFloat ? static_cast<const void*>(&c.fv)
                      : c.type == dtBCD   ? static_cast<const void*>(&c.bv)
                                          : static_cast<const void*>(&bcd);
    char text[32];
    // The fill shows both a refused write and the characters before the destination offset, which
    // must stay as they are.
    std::memset(text, '#', sizeof text);
    TConvertInfo info;
    info.Source = src;
    info.Dest = text;
    info.DestOffset = c.destOffset;
    info.DestLen = c.destLen;
    info.SourceScale = c.sourceScale;
    info.IgnoreConvertErrors = c.ignore;
    info.FormatSettings = &fs;
    const TOnDemandConverter* e = Manager().DetectOnDemandConverter(c.type, dtAStr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Converter(info), c.status) << c.type << " " << (c.text ? c.text : "");
    if (c.text) {
      EXPECT_EQ(std::string(text), c.text);
    } else {
      EXPECT_EQ(text[0], '#');
    }
    // The UTF-16 destination writes the same characters.
    if (c.destOffset == 0) {
      char16_t wtext[32];
      info.Dest = wtext;
      // The narrow conversion may have replaced the length with the number of characters it wrote,
      // so it is set again before the record is reused.
      info.DestLen = c.destLen;
      const TOnDemandConverter* w = Manager().DetectOnDemandConverter(c.type, dtWStr);
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->Converter(info), c.status);
      if (c.text) {
        const std::string expect = c.text;
        // Copying character by character is enough because the expected texts are plain ASCII.
        EXPECT_EQ(std::u16string(wtext), std::u16string(expect.begin(), expect.end()));
      }
    }
  }
  const double d15 = 1.5;
  char text[8];
  TConvertInfo info;
  EXPECT_EQ(Convert(dtFloat, dtAStr, &d15, text, false, 10, 0, &info), CS::csSuccess);
  // Both lengths are the three characters of the text, not the 8 bytes of the double or the room
  // of 10.
  EXPECT_EQ(info.SourceLen, 3);
  EXPECT_EQ(info.DestLen, 3);
}

TEST(NumberText, MemosAndBytes) {
  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  blob->SetAsAnsiString("old");
  void* slot[1] = {blob.Get()};
  TConvertInfo info;
  const double d25 = 2.5, d123 = 123.456;
  info.Source = &d25;
  info.Dest = slot;
  EXPECT_EQ(DC::FloatToMemo(info), CS::csSuccess);
  EXPECT_EQ(blob->AsAnsiString(), "2.5");
  EXPECT_EQ(info.DestLen, 3);
  info = TConvertInfo();
  info.Source = &d123;
  info.Dest = slot;
  info.DestLen = 5;
  // A memo reports the lost decimals as csFractionTruncated, whereas a string destination reports
  // the same loss as csStringTruncated. The strict call leaves the earlier 2.5 in the blob.
  EXPECT_EQ(DC::FloatToMemo(info), CS::csFractionTruncated);
  EXPECT_EQ(blob->AsAnsiString(), "2.5");
  // Set again because the failed call may have changed the length in the record.
  info.DestLen = 5;
  info.IgnoreConvertErrors = true;
  EXPECT_EQ(DC::FloatToMemo(info), CS::csFractionTruncated);
  EXPECT_EQ(blob->AsAnsiString(), "123.4");

  uint8_t ext[10];
  NXBitConverter::ExtendedToBytes(1.25L, ext);
  Buf b;
  // The byte form of an extended value is its 10 stored bytes. With room for 8, lenient mode
  // copies the first 8 and leaves the ninth byte of the buffer alone.
  EXPECT_EQ(Convert(dtExtended, dtBytes, ext, b.b, false, 10, 0, &info), CS::csSuccess);
  EXPECT_EQ(std::memcmp(b.b, ext, 10), 0);
  Buf b8;
  EXPECT_EQ(Convert(dtExtended, dtBytes, ext, b8.b, false, 8, 0, &info), CS::csBinaryTruncated);
  EXPECT_TRUE(b8.Untouched());
  EXPECT_EQ(info.SourceLen, 10);
  EXPECT_EQ(Convert(dtExtended, dtBytes, ext, b8.b, true, 8, 0, &info), CS::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(b8.b, ext, 8), 0);
  EXPECT_EQ(b8.b[8], 0xAB);
  const TBcd v = Bcd("12.5");
  Buf var;
  EXPECT_EQ(Convert(dtFmtBCD, dtVarBytes, &v, var.b, false, 40), CS::csSuccess);
  // The decimal record is 34 bytes, written after its 16-bit byte count.
  EXPECT_EQ(var.As<uint16_t>(), 34);
  EXPECT_EQ(std::memcmp(var.b + 2, &v, 34), 0);

  auto bin = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  // The old text is longer than the new value, so a size of 8 shows that the blob was replaced and
  // not merely overwritten at its start.
  bin->SetAsAnsiString("previous contents");
  void* bslot[1] = {bin.Get()};
  info = TConvertInfo();
  const int64_t scaled = 12345;
  info.Source = &scaled;
  info.Dest = bslot;
  EXPECT_EQ(DC::BCDToBlob(info), CS::csSuccess);
  EXPECT_EQ(bin->GetSize(), 8u);
}

TEST(ConverterTable, EveryNumericConverterIsRegistered) {
  const uint16_t numeric[] = {dtBool, dtInt8, dtUInt8, dtInt16, dtUInt16, dtInt32, dtUInt32, dtInt64, dtUInt64,
                              dtSingle, dtFloat, dtCurrency, dtExtended, dtBCD, dtFmtBCD};
  // Split by direction: types in the first list have a forward routine from each numeric type.
  // Memo, wide memo, blob and heap bytes are registered the other way round, with the writing
  // routine as the reverse one.
  const uint16_t text[] = {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtBytes, dtVarBytes, dtExtVarBytes};
  const uint16_t reverseOnly[] = {dtMemo, dtWideMemo, dtBlob, dtExtBytes};
  for (uint16_t s : numeric) {
    for (uint16_t d : numeric) {
      // Among the numeric types, just the two decimal types are expected to have an entry to
      // themselves, as those apply a length and scale.
      if (s == d && s != dtBCD && s != dtFmtBCD) continue;
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
      ASSERT_NE(e, nullptr) << s << "->" << d;
      EXPECT_NE(e->Converter, nullptr) << s << "->" << d;
      EXPECT_NE(e->ReverseConverter, nullptr) << s << "->" << d;
    }
    for (uint16_t d : text) {
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
      ASSERT_NE(e, nullptr) << s << "->" << d;
      EXPECT_NE(e->Converter, nullptr) << s << "->" << d;
    }
    for (uint16_t d : reverseOnly) {
      EXPECT_EQ(Manager().DetectOnDemandConverter(s, d), nullptr) << s << "->" << d;
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(d, s);
      ASSERT_NE(e, nullptr) << d << "->" << s;
      EXPECT_NE(e->ReverseConverter, nullptr) << d << "->" << s;
    }
  }
  // Exact totals, so adding or dropping an entry in the built-in table has to be matched here.
  EXPECT_EQ(BuiltInConverterCount(), 748);
  EXPECT_EQ(Manager().DetectOnDemandConverter(dtInt8, dtMemo), nullptr);
  EXPECT_EQ(Manager().DetectOnDemandConverter(dtDate, dtTime), nullptr);
  EXPECT_EQ(Manager().DetectOnDemandConverter(dtGUID, dtGUID), nullptr);
  // Float routines serve Currency.
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(dtInt8, dtCurrency);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Converter, &DC::Int8ToFloat);
  EXPECT_EQ(e->ReverseConverter, &DC::FloatToInt8);
  e = Manager().DetectOnDemandConverter(dtExtBytes, dtInt8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->ReverseConverter, &DC::Int8ToExtBytes);
  EXPECT_EQ(Manager().OnDemandConverters().SlotCount(), 4096);
}

TEST(VariantDestinations, NumbersAndBooleans) {
  // The variant holder is reached through a pointer slot, just like a blob, and every conversion
  // replaces the value inside this one object.
  auto holder = TSharedPtr<TVariantObject>::Adopt(new TVariantObject(Variant(AnsiString("old"))));
  void* slot[1] = {holder.Get()};
  // The source is given as 64 raw bits, of which each routine reads its own width from the low
  // end: 0xFB is -5 as an 8-bit signed number. Integers keep a variant type of their own width and
  // sign, while dtBCD becomes a double.
  struct Case {
    uint16_t type;
    uint64_t bits;  // the source's bytes
    TVarType varType;
    double value;
  } cases[] = {
      {dtInt8, 0xFB, varShortInt, -5},      {dtUInt8, 200, varByte, 200},
      {dtInt16, 0xFFFE, varSmallint, -2},   {dtUInt16, 65535, varWord, 65535},
      {dtInt32, 0xFFFFFFFF, varInteger, -1}, {dtUInt32, 4000000000u, varLongWord, 4000000000.0},
      {dtInt64, static_cast<uint64_t>(-7), varInt64, -7}, {dtUInt64, 1ULL << 63, varUInt64, 9223372036854775808.0},
      {dtBool, 0, varBoolean, 0},           {dtBCD, 12345, varDouble, 1.2345},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(c.type, dtVariant, &c.bits, slot, false), CS::csSuccess) << c.type;
    EXPECT_EQ(holder->Value.VarType(), c.varType) << c.type;
    EXPECT_EQ(holder->Value.AsDouble(), c.value) << c.type;
  }
  const float f = 0.1f;
  EXPECT_EQ(Convert(dtSingle, dtVariant, &f, slot, false), CS::csSuccess);
  EXPECT_EQ(holder->Value.VarType(), varDouble);
  // The single is widened bit for bit and shows its rounding error, while the decimal 0.1 below
  // becomes the double nearest to 0.1.
  EXPECT_EQ(holder->Value.AsDouble(), 0.10000000149011612);
  const TBcd tenth = Bcd("0.1");
  EXPECT_EQ(Convert(dtFmtBCD, dtVariant, &tenth, slot, false), CS::csSuccess);
  EXPECT_EQ(holder->Value.AsDouble(), 0.1);
  const double cur = 2.5;
  EXPECT_EQ(Convert(dtCurrency, dtVariant, &cur, slot, false), CS::csSuccess);
  EXPECT_EQ(holder->Value.AsDouble(), 2.5);
  // The conversions must not keep a reference to the holder.
  EXPECT_EQ(holder->RefCount(), 1);
}

TEST(NumberText, ExactFitAndEmptyDestinations) {
  // The length leaves out the terminator, so -32768 fits in exactly 6. One character less is an
  // overflow for an integer. For 1.5 the status depends on what is lost: with room for 2 only
  // decimals go, and with 0 the whole part goes as well.
  struct Case {
    uint16_t type;
    int64_t bits;
    int32_t destLen;
    CS status;
  } cases[] = {
      {dtInt16, -32768, 6, CS::csSuccess},       {dtInt16, -32768, 5, CS::csValueOverflow},
      {dtUInt8, 255, 3, CS::csSuccess},          {dtUInt8, 255, 2, CS::csValueOverflow},
      {dtBCD, 15000, 3, CS::csSuccess},          {dtBCD, 15000, 2, CS::csStringTruncated},
      {dtBCD, 15000, 0, CS::csValueOverflow},
  };
  for (const auto& c : cases) {
    char text[16];
    std::memset(text, '#', sizeof text);
    TConvertInfo info;
    EXPECT_EQ(Convert(c.type, dtAStr, &c.bits, text, false, c.destLen, 0, &info), c.status)
        << c.type << " " << c.bits << " " << c.destLen;
    if (c.status == CS::csSuccess) {
      EXPECT_EQ(static_cast<int32_t>(std::strlen(text)), c.destLen);
      EXPECT_EQ(info.DestLen, c.destLen);
    } else {
      EXPECT_EQ(text[0], '#');
    }
  }
  const double d15 = 1.5;
  char text[8];
  EXPECT_EQ(Convert(dtFloat, dtAStr, &d15, text, false, 3), CS::csSuccess);
  EXPECT_STREQ(text, "1.5");

  // A string-heap destination without a buffer yet, and a memo field
  // without its blob (an internal error, never a silent write).
  TStringHeap heap;
  void* slot[1] = {nullptr};
  TConvertInfo info;
  info.Source = &d15;
  info.Dest = slot;
  info.DestLen = 10;
  info.StringHeap = &heap;
  // The slot starts as null and the routine has to allocate the buffer itself.
  EXPECT_EQ(DC::FloatToExtWStr(info), CS::csSuccess);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(slot[0])), u"1.5");
  heap.DisposeBuf(slot[0]);
  void* noBlob[1] = {nullptr};
  // Starts from a clean record so that the heap and length of the previous call cannot affect the
  // memo call.
  info = TConvertInfo();
  info.Source = &d15;
  info.Dest = noBlob;
  EXPECT_THROW(DC::FloatToMemo(info), Exception);
  // A missing variant holder raises in the same way as a missing blob.
  EXPECT_THROW(DC::FloatToVariant(info), Exception);
}
