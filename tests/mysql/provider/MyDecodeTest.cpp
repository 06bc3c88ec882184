// Decoding of text-protocol and binary-protocol column values into record
// buffers, with crafted values: every case also checks that nothing outside
// the field's area of the record was written.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mysql/provider/MyClassesDecode.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

// One field in a record store of its own, and a record buffer whose bytes
// outside the field's area are a known pattern.
class OneField {
public:
  // Sets up one field end to end. GetBufferSize gives the field's size from type and length, and
  // InitRecordSize has to run after the field is added, because the record buffer is sized from
  // its result.
  OneField(uint16_t dataType, int length, TMySqlFieldType mysqlType, int scale = 0, bool fixed = false) {
    auto f = std::make_unique<TMySQLFieldDesc>(&TData::Class());
    f->Name = "f";
    f->SetDataType(dataType);
    f->Length = static_cast<uint16_t>(length);
    f->Scale = static_cast<uint16_t>(scale);
    f->Fixed = fixed;
    f->MySQLType = mysqlType;
    f->FieldNo = 1;
    f->ActualFieldNo = 0;
    f->Size = Data.GetBufferSize(dataType, length);
    // The raw pointer is taken before the descriptor moves into Data.Fields(), which owns it from
    // then on; Field stays usable as long as Data keeps that entry.
    Field = f.get();
    Data.Fields().Add(std::move(f));
    Data.InitRecordSize();
    // The 64 bytes past the record carry the pattern too, so a decoder that writes a little beyond
    // the record's end shows up in OutsideUntouched instead of damaging foreign memory.
    Rec.assign(static_cast<size_t>(Data.RecordSize) + 64, 0xAB);
    // The decoder borrows the string heap of Data. Values of the dtExt types are looked up through
    // a pointer in the record, so Data has to outlive any use of HeapPtr.
    Decoder.Heap = &Data.StringHeap();
    // As the fetch does for a new block: no value object yet.
    if (Field->IsComplex()) PutUnalignedPtr(Dest(), nullptr);
  }
  ~OneField() {
    // A complex field keeps an object behind a pointer in the record, which a plain byte vector
    // would not release. Data and Rec still exist here, since members are destroyed after the
    // destructor's body.
    if (Field->IsComplex()) Data.FreeComplexField(Rec.data(), *Field);
  }

  // Decodes one column value into the record. The result tells whether the field is NULL
  // afterwards: true for isNull, and also for a value such as the zero date when the options turn
  // it into NULL.
  bool Read(const std::string& value, bool isNull = false) {
    return Decoder.ReadValue(*Field, Rec.data(), reinterpret_cast<const uint8_t*>(value.data()),
                             static_cast<int32_t>(value.size()), isNull);
  }
  bool ReadBytes(const std::vector<uint8_t>& value) {
    return Decoder.ReadValue(*Field, Rec.data(), value.data(), static_cast<int32_t>(value.size()), false);
  }
  // True when every byte outside the field's area still holds the pattern.
  bool OutsideUntouched() const {
    for (size_t i = 0; i < Rec.size(); ++i) {
      // The area runs from Offset, not DataOffset, so a length word kept at Offset counts as the
      // field's own. Bytes of the record before the field are checked as well as those behind it.
      const bool inside = static_cast<int32_t>(i) >= Field->Offset &&
                          static_cast<int32_t>(i) < Field->Offset + Field->Size;
      if (!inside && Rec[i] != 0xAB) return false;
    }
    return true;
  }
  void* Dest() { return Rec.data() + Field->DataOffset; }
  template <class T>
  T Get() {
    return GetUnaligned<T>(Dest());
  }
  // The 16-bit length sits at Offset and the characters at DataOffset. This has meaning for string
  // and byte types; for a number the same bytes would be part of the value or whatever lies there.
  uint16_t Len() const { return GetUnaligned<uint16_t>(Rec.data() + Field->Offset); }
  std::string Text() { return std::string(static_cast<const char*>(Dest()), Len()); }
  std::u16string Wide() {
    // For wide fields the length counts UTF-16 units, not bytes, hence the factor two in the copy.
    // Copying rather than casting avoids reading char16_t from a possibly unaligned place.
    std::u16string s(Len(), u'\0');
    std::memcpy(s.data(), Dest(), s.size() * 2);
    return s;
  }
  // For the dtExt string and byte types the record holds a pointer where other types hold the
  // value itself; Len still gives the length of what it points to.
  const void* HeapPtr() { return GetUnalignedPtr(Dest()); }

  // Data is declared first and so destroyed last, after the decoder that points to its string
  // heap.
  TData Data;
  TMySQLFieldDesc* Field = nullptr;
  TMyValueDecoder Decoder;
  std::vector<uint8_t> Rec;
};

// Gives the n low-order bytes of v, least significant first, the way the binary protocol sends
// numbers: LE(2020, 2) is E4 07, since 2020 is 0x07E4. n must not exceed 8, or the shift would
// leave the width of v.
std::vector<uint8_t> LE(uint64_t v, int n) {
  std::vector<uint8_t> b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// A time as a fraction of a day, the unit of dtTime values. 1:02:03.456 is 3723456 ms, divided by
// 86400000 about 0.0431. The sign is left to the caller, because it applies to the whole span and
// not to the hours alone.
double Days(int h, int m, int s, int ms) { return (h * 3600000.0 + m * 60000.0 + s * 1000.0 + ms) / 86400000.0; }

// ---- integers ----

struct IntCase {
  uint16_t DataType;
  const char* Text;
  uint64_t Bits;  // the stored bytes, zero-extended
};

TEST(MyDecodeText, IntegersStoreTheirFieldSize) {
  const IntCase cases[] = {
      {dtInt8, "127", 0x7F},
      {dtInt8, "-128", 0x80},
      {dtUInt8, "255", 0xFF},
      {dtInt16, "-32768", 0x8000},
      {dtUInt16, "65535", 0xFFFF},
      {dtInt32, "-2147483648", 0x80000000u},
      {dtUInt32, "4294967295", 0xFFFFFFFFu},
      {dtInt64, "-9223372036854775808", 0x8000000000000000ull},
      {dtInt64, "9223372036854775807", 0x7FFFFFFFFFFFFFFFull},
      {dtUInt64, "18446744073709551615", 0xFFFFFFFFFFFFFFFFull},
      {dtBool, "1", 1},
      {dtBool, "0", 0},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The column type is LongLong in every case, so the number of bytes stored can come from the
    // field's data type alone.
    OneField f(c.DataType, 0, myct::LongLong);
    EXPECT_FALSE(f.Read(c.Text));
    // Starting from zero leaves the bytes above the copied size clear, so -128 in one byte
    // compares as 0x80 and not as a sign-extended value. Copying into the low end relies on a
    // little-endian host.
    uint64_t got = 0;
    // A dtBool takes two bytes in the record, like the 16-bit integers, not one.
    const int size = c.DataType == dtInt8 || c.DataType == dtUInt8 ? 1
                     : c.DataType == dtInt16 || c.DataType == dtUInt16 || c.DataType == dtBool ? 2
                     : c.DataType == dtInt32 || c.DataType == dtUInt32 ? 4 : 8;
    std::memcpy(&got, f.Dest(), static_cast<size_t>(size));
    EXPECT_EQ(got, c.Bits);
    EXPECT_TRUE(f.OutsideUntouched());
  }
}

TEST(MyDecodeText, BitValuesAreBigEndian) {
  OneField f(dtInt64, 0, myct::Bit);
  // The first byte is the most significant: 0x02 * 256 + 0x01 = 513. Read as little-endian the
  // same bytes would give 258.
  f.ReadBytes({0x02, 0x01});
  EXPECT_EQ(f.Get<int64_t>(), 513);
  OneField b(dtBool, 0, myct::Bit);
  b.ReadBytes({0x00, 0x01});
  EXPECT_EQ(b.Get<uint16_t>(), 1);
  // The value 256 is not zero, yet it reads as false: the Boolean follows the last byte of the bit
  // string. The field still holds 1 from the read before, so the 0 must really be written.
  b.ReadBytes({0x01, 0x00});
  EXPECT_EQ(b.Get<uint16_t>(), 0);
}

TEST(MyDecodeBinary, IntegersKeepLowOrderBytes) {
  OneField u64(dtUInt64, 0, myct::LongLong);
  // Options.Prepared switches ReadValue from the text protocol to the binary one; the bytes are
  // then taken as the fixed-width layout of the column's MySQL type.
  u64.Decoder.Options.Prepared = true;
  u64.ReadBytes(LE(0xFFFFFFFFFFFFFFFFull, 8));
  EXPECT_EQ(u64.Get<uint64_t>(), std::numeric_limits<uint64_t>::max());

  OneField i8(dtInt8, 0, myct::LongLong);
  i8.Decoder.Options.Prepared = true;
  // Eight bytes arrive for a one-byte field. The lowest byte, 0xFE, is kept and the other seven
  // are dropped without spilling into neighbouring bytes, which the pattern check below confirms.
  i8.ReadBytes(LE(0x1234567890ABCDFEull, 8));
  EXPECT_EQ(i8.Get<int8_t>(), static_cast<int8_t>(0xFE));
  EXPECT_TRUE(i8.OutsideUntouched());

  OneField i32(dtInt32, 0, myct::Short);
  i32.Decoder.Options.Prepared = true;
  i32.ReadBytes(LE(0xFFFE, 2));  // -2 sign-extended
  EXPECT_EQ(i32.Get<int32_t>(), -2);

  OneField u32(dtUInt32, 0, myct::Long);
  u32.Decoder.Options.Prepared = true;
  // All bits set must stay 4294967295 in an unsigned field, the counterpart of the signed case
  // above.
  u32.ReadBytes(LE(0xFFFFFFFFu, 4));
  EXPECT_EQ(u32.Get<uint32_t>(), 0xFFFFFFFFu);

  OneField bad(dtInt32, 0, myct::Long);
  bad.Decoder.Options.Prepared = true;
  // A Long is four bytes in the binary protocol, so a three-byte value is refused by an assertion
  // instead of being read short or past its end.
  EXPECT_THROW(bad.ReadBytes({1, 2, 3}), EAssertionFailed);
}

// ---- floats ----

TEST(MyDecodeText, FloatTexts) {
  struct {
    const char* Text;
    double Value;
  } cases[] = {
      {"1.5e3", 1500.0},
      {"-0.000123", -0.000123},
      {"+42", 42.0},
      {"3.14159265358979", 3.14159265358979},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"2.2250738585072014E-308", 2.2250738585072014e-308},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.1234567890123456789012345678901234567890123", 0.1234567890123456789012345678901234567890123},
      {"0", 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    OneField f(dtFloat, 0, myct::Double);
    f.Read(c.Text);
    // This comparison tolerates a few units in the last place. Exact rounding is the subject of
    // FloatTextsAreCorrectlyRounded, which compares bits.
    EXPECT_DOUBLE_EQ(f.Get<double>(), c.Value);
  }
  OneField s(dtSingle, 0, myct::Float);
  s.Read("0.5");
  // 0.5 has an exact binary form in both widths, so plain equality is right after narrowing to
  // float.
  EXPECT_EQ(s.Get<float>(), 0.5f);
  EXPECT_TRUE(s.OutsideUntouched());
}

// Texts whose nearest double a digit-by-digit product with a power of ten
// misses; each must give exactly the compiler's reading of the literal.
TEST(MyDecodeText, FloatTextsAreCorrectlyRounded) {
  struct {
    const char* Text;
    double Value;
  } cases[] = {
      {"9007199254740993", 9007199254740993.0},        // 2^53 + 1: ties to even
      {"9223372036854775807", 9223372036854775807.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"0.1", 0.1},
      {"0.3", 0.3},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.2250738585072012e-308", 2.2250738585072012e-308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"2.4703282292062328e-324", 2.4703282292062328e-324},  // just above half the least subnormal
      {"2.4703282292062327e-324", 0.0},                       // just below it
      {"1.7976931348623158e308", 1.7976931348623158e308},
      {"7.038531e-26", 7.038531e-26},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000000000000000000001e45", 1.0},
      {"1000000000000000000000000000000000000000e-40", 0.1},
      {"8.98846567431158e307", 8.98846567431158e307},
      {"5e-324", 5e-324},
      {"1e23", 1e23},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1E+2", 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const double got = TMyValueDecoder::TextToDouble(reinterpret_cast<const uint8_t*>(c.Text),
                                                     static_cast<int32_t>(std::strlen(c.Text)));
    // The bit patterns are compared, not the values, because == would treat -0.0 and 0.0 as equal
    // and let a lost sign pass.
    uint64_t a, b;
    std::memcpy(&a, &got, 8);
    std::memcpy(&b, &c.Value, 8);
    EXPECT_EQ(a, b) << got;
  }
  // Out-of-range texts do not throw: too large a magnitude gives an infinity with the text's sign,
  // too small a one gives zero. The limit is narrow: 1.7976931348623158e308 still rounds to the
  // largest double, while ...159e308 is already infinite.
  const double inf = std::numeric_limits<double>::infinity();
  auto read = [](const char* t) {
    return TMyValueDecoder::TextToDouble(reinterpret_cast<const uint8_t*>(t), static_cast<int32_t>(std::strlen(t)));
  };
  EXPECT_EQ(read("1.7976931348623159e308"), inf);
  EXPECT_EQ(read("-1e400"), -inf);
  // The value is 1e390. A reader that looked at the exponent's sign alone, or gave up on the long
  // digit run, would miss the overflow.
  const std::string huge = "1" + std::string(400, '0') + "e-10";  // a negative exponent, still too large
  EXPECT_EQ(read(huge.c_str()), inf);
  EXPECT_EQ(read("0.00001e-400"), 0.0);
  EXPECT_EQ(read("1e-400"), 0.0);
}

TEST(MyDecodeText, ShortFloatTextsReadAsTheCorrectlyRoundedReading) {
  // Texts without exponent of up to 19 significant digits take a quick
  // reader; every one must read bit for bit as std::from_chars reads it:
  // halfway cases (exact midpoints between neighbouring doubles, which
  // round to the even one), 15- to 19-digit texts of random doubles, random
  // digit strings with the point anywhere, signs, leading and trailing
  // zeros.
  auto check = [](const std::string& text) {
    double expected = 0;
    const char* begin = text.c_str();
    // The sign is taken off for the reference and put back by negation, so "-0" expects -0.0,
    // which the bit comparison below tells apart from 0.0.
    const bool neg = text[0] == '-';
    const auto got = std::from_chars(begin + (neg ? 1 : 0), begin + text.size(), expected);
    // A failed ASSERT inside the lambda returns from the lambda, not from the test, so the loops
    // below go on to the next text.
    ASSERT_EQ(got.ec, std::errc()) << text;
    if (neg) expected = -expected;
    const double read =
        TMyValueDecoder::TextToDouble(reinterpret_cast<const uint8_t*>(begin), static_cast<int32_t>(text.size()));
    uint64_t a, b;
    std::memcpy(&a, &read, 8);
    std::memcpy(&b, &expected, 8);
    ASSERT_EQ(a, b) << text << " read " << read << ", expected " << expected;
  };
  // 9007199254740993 lies halfway between ...992 and ...994 and goes down to ...992;
  // 9007199254740995 lies halfway between ...994 and ...996 and goes up. Both directions of
  // ties-to-even are needed, since plain truncation would pass the first. The list also holds
  // texts of 20 significant digits, just past the quick reader's limit.
  for (const char* t : {"9007199254740993", "9007199254740995", "4503599627370496.5", "4503599627370497.5",
                        "2251799813685248.25", "2251799813685248.75", "1125899906842624.125",
                        "9999999999999999999", "0.0000000000000000001", "1.0000000000000000001",
                        "0.30000000000000004", "1.3333333333333333", "0.3333333333333333", "6666.666666666667",
                        "-1.6666666666666667", "0", "-0", "0.0", "00012.5000", "1", "-9223372036854775808",
                        "18446744073709551615", "0.1", "123456789.123456789"})
    check(t);
  // The fixed seed makes a text that failed come up again when the same build is run again.
  std::mt19937_64 random(75);
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    // The midpoint of two neighbouring doubles between 2^50 and 2^63,
    // (2m + 1) * 2^(e - 53): an integer, or up to three binary places (16
    // to 19 digits), written exactly.
    const int e = 50 + static_cast<int>(random() % 13);
    // Setting bit 52 and filling the 52 bits below it at random gives a full 53-bit significand m.
    // Shifting left and setting the lowest bit gives 2m + 1, one bit more than a double can hold,
    // which is what makes the number an exact midpoint.
    const uint64_t odd = (((uint64_t{1} << 52) | (random() & ((uint64_t{1} << 52) - 1))) << 1) | 1;
    std::string mid;
    if (e >= 53) {
      // The exponent is at most 62, so the 54-bit number is shifted by at most 9 and the result
      // stays below 2^63; nothing is lost from the 64-bit integer.
      mid = std::to_string(odd << (e - 53));
    } else {
      const int s = 53 - e;
      uint64_t fraction = odd & ((uint64_t{1} << s) - 1);
      // The remaining s bits stand for fraction / 2^s, which equals fraction * 5^s / 10^s, so
      // multiplying by 5 s times gives the decimal digits exactly. With s = 2 and the bits 11, 3 *
      // 25 = 75 and the text ends in ".75".
      for (int k = 0; k < s; ++k) fraction *= 5;
      std::snprintf(text, sizeof text, "%llu.%0*llu", static_cast<unsigned long long>(odd >> s), s,
                    static_cast<unsigned long long>(fraction));
      mid = text;
    }
    check(mid);
    // A random double's text of 15 to 17 significant digits in fixed form.
    double x = std::ldexp(static_cast<double>(random() >> 11), -static_cast<int>(random() % 80));
    // The precision varies from 15 to 17 digits: 17 suffice to name any double, while shorter
    // texts usually lie some way off the double they came from.
    const int digits = 15 + static_cast<int>(random() % 3);
    std::snprintf(text, sizeof text, "%.*g", digits, x);
    // The g conversion turns to exponent form for small numbers and for those with more integer
    // digits than the precision. Those texts are left out, because the quick reader under test
    // takes texts without an exponent.
    if (std::strchr(text, 'e') == nullptr) check(text);
    // Random digits with the point anywhere (up to 19 after it).
    std::string d;
    const int n = 1 + static_cast<int>(random() % 19);
    for (int k = 0; k < n; ++k) d += static_cast<char>('0' + random() % 10);
    // The position may fall on either end, and then no point is inserted. So whole numbers are
    // part of the mix, and a text with a point has at least one digit on each side of it.
    const size_t point = random() % (d.size() + 1);
    if (point > 0 && point < d.size()) d.insert(point, ".");
    if (random() % 2) d.insert(0, "-");
    check(d);
  }
}

// Integers, decimals and doubles of 1 to 19 digits are read eight and four
// digits at a time: a byte that is no digit, at any place of any such
// chunk, fails the value as the general readers fail it; the same digits
// read right.
TEST(MyDecodeText, EveryByteOfADigitRunIsChecked) {
  // '/' and ':' are the direct neighbours of '0' and '9' in ASCII, and 0xB0 and 0xB9 are those two
  // digits with the top bit set. Range checks done on several bytes at once are most easily fooled
  // by such values.
  const uint8_t bad[] = {'/', ':', ' ', 0, 0x80, 0xB0, 0xB9, 0xFF, 'a', 0x10};
  for (int digits = 1; digits <= 19; ++digits) {
    std::string text;
    // The digits run 1 to 9 and start over, so chunks joined in the wrong order or with a wrong
    // weight change the result; equal digits would hide that.
    for (int k = 0; k < digits; ++k) text.push_back(static_cast<char>('1' + k % 9));
    // As integer (BIGINT UNSIGNED takes 19 digits), as decimal with the
    // point before the last digit, and as double both ways.
    const std::string withPoint = digits > 1 ? text.substr(0, text.size() - 1) + "." + text.back() : text;
    uint64_t expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    {
      OneField f(dtUInt64, 0, myct::LongLong);
      f.Read(text);
      EXPECT_EQ(f.Get<uint64_t>(), expected) << text;
      // TextIsPlain is what the decoder reports about the text just read. It has to be true for a
      // well-formed number, since the broken texts further down are judged by it.
      EXPECT_TRUE(f.Decoder.TextIsPlain) << text;
    }
    {
      // With scale 1 the digit after the point is part of the scaled integer, so "123.4" is stored
      // as 1234 and can be compared with the same expected number as the integer text. A single
      // digit has no point and takes scale 0.
      OneField num(dtODBCDecimal, 38, myct::NewDecimal, digits > 1 ? 1 : 0);
      num.Read(withPoint);
      DB_NUMERIC n;
      std::memcpy(&n, num.Dest(), sizeof n);
      // Nineteen digits fit in 64 bits, so the low eight bytes of val hold the whole magnitude.
      uint64_t mag = 0;
      std::memcpy(&mag, n.val, 8);
      EXPECT_EQ(mag, expected) << withPoint;
      EXPECT_TRUE(num.Decoder.TextIsPlain) << withPoint;
    }
    for (const std::string& t : {text, withPoint}) {
      OneField d(dtFloat, 0, myct::Double);
      d.Read(t);
      double want = 0;
      std::from_chars(t.data(), t.data() + t.size(), want);
      EXPECT_EQ(d.Get<double>(), want) << t;
    }
    for (size_t at = 0; at < withPoint.size(); ++at) {
      // Replacing the point is a different case from a bad digit and is left out here.
      if (withPoint[at] == '.') continue;
      for (uint8_t b : bad) {
        std::string broken = withPoint, brokenInt = text;
        broken[at] = static_cast<char>(b);
        // The text with a point is one character longer, so its last position has no counterpart
        // in the integer text.
        if (at < brokenInt.size()) brokenInt[at] = static_cast<char>(b);
        SCOPED_TRACE("digits " + std::to_string(digits) + " at " + std::to_string(at) + " byte " +
                     std::to_string(b));
        OneField d(dtFloat, 0, myct::Double);
        // For doubles there is one accepted outcome, an exception. Integers and decimals may
        // instead be read by a more lenient reader, provided that TextIsPlain is false afterwards.
        EXPECT_THROW(d.Read(broken), Exception);
        OneField num(dtODBCDecimal, 38, myct::NewDecimal, digits > 1 ? 1 : 0);
        bool failed = false;
        try {
          num.Read(broken);
        } catch (const Exception&) {
          failed = true;
        }
        // What must not happen is a broken text that is read without an exception and still
        // reported as plain.
        EXPECT_TRUE(failed || !num.Decoder.TextIsPlain);
        // At this position brokenInt was left as it was, so a plain successful read would be
        // correct and there is nothing to test.
        if (at >= brokenInt.size()) continue;
        OneField i(dtUInt64, 0, myct::LongLong);
        failed = false;
        try {
          i.Read(brokenInt);
        } catch (const Exception&) {
          failed = true;
        }
        EXPECT_TRUE(failed || !i.Decoder.TextIsPlain);
      }
    }
  }
}

// A DATETIME's plain text is read eight bytes at a time: each part lands
// in its place, and a byte out of place (a separator for a digit, a digit
// for a separator, any other byte) anywhere makes it no plain text; what
// the record then holds is what the general reader makes of it.
TEST(MyDecodeText, EveryByteOfATimeStampTextIsChecked) {
  struct {
    const char* Text;
    int Scale;
    uint16_t Parts[6];
    uint32_t Fraction;
  } cases[] = {{"2024-01-02 03:04:05", 0, {2024, 1, 2, 3, 4, 5}, 0},
               {"1999-12-31 23:59:59.5", 1, {1999, 12, 31, 23, 59, 59}, 500000000u},
               {"0001-10-20 19:28:37.123456", 6, {1, 10, 20, 19, 28, 37}, 123456000u},
               {"9876-05-14 10:41:02.098", 3, {9876, 5, 14, 10, 41, 2}, 98000000u}};
  const uint8_t bad[] = {'/', ':', ' ', '-', '.', 0, 0x80, 0xB5, 0xFF, 'a'};
  for (const auto& c : cases) {
    const std::string text = c.Text;
    // Reads into a new field each time, so no earlier value can stand in for a failed write. On an
    // exception it returns false and leaves out and plain as they were; the caller may look at
    // them after true.
    const auto read = [&](const std::string& t, TSQLTimeStamp& out, bool& plain) {
      OneField f(dtSQLTimeStamp, static_cast<int>(text.size()), myct::DateTime, c.Scale);
      try {
        f.Read(t);
      } catch (const Exception&) {
        return false;
      }
      std::memcpy(&out, f.Dest(), sizeof out);
      plain = f.Decoder.TextIsPlain;
      return true;
    };
    TSQLTimeStamp v;
    bool plain = false;
    ASSERT_TRUE(read(text, v, plain)) << text;
    EXPECT_TRUE(plain) << text;
    const uint16_t got[6] = {v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.Parts[k]) << text << " part " << k;
    // Fractions count nanoseconds whatever the column's scale: ".5" is 500000000, ".098" is
    // 98000000 and ".123456" is 123456000.
    EXPECT_EQ(v.Fractions, c.Fraction) << text;
    for (size_t at = 0; at < text.size(); ++at) {
      for (uint8_t b : bad) {
        // The replacement equals the character already there, as ':' does between hours and
        // minutes, so the text would not be broken at all.
        if (static_cast<uint8_t>(text[at]) == b) continue;
        std::string broken = text;
        broken[at] = static_cast<char>(b);
        SCOPED_TRACE(text + " at " + std::to_string(at) + " byte " + std::to_string(b));
        // Either outcome is accepted, an exception or a value from the general reader, but a value
        // must come with TextIsPlain false.
        if (read(broken, v, plain)) {
          EXPECT_FALSE(plain);
        }
      }
    }
  }
}

TEST(MyDecodeText, MalformedFloatTextsFail) {
  OneField f(dtFloat, 0, myct::Double);
  try {
    f.Read("12a");
    // Reached when Read did not throw; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "\"12a\" is an invalid float");
  }
  try {
    f.Read("1e3x");
    FAIL();
  } catch (const Exception& e) {
    // The exponent is converted as an integer of its own, so the message quotes what follows the
    // "e" and not the whole text. An empty exponent, as in "1e", fails too.
    EXPECT_STREQ(e.what(), "\"3x\" is an invalid integer");
  }
  EXPECT_THROW(f.Read("1e"), Exception);
}

// A binary FLOAT reads as the server's text of it would: 6 significant
// digits for a plain FLOAT (decimals 31), else its declared decimals.
TEST(MyDecodeBinary, FloatsReadAsTheServersText) {
  // Widening a float to double directly would show its binary error: 0.1f would become
  // 0.100000001490116. Rounding to six digits first gives 0.1, and it turns 16777216 into
  // 16777200, as the text protocol would.
  struct TCase {
    float Sent;
    int32_t Decimals;
    double Read;
  } cases[] = {
      {1.25f, 31, 1.25},          {16777216.0f, 31, 16777200.0}, {0.1f, 31, 0.1},
      {-3.4028235e38f, 31, -3.40282e38}, {1.17549435e-38f, 31, 1.17549e-38},
      {1234.5677f, 3, 1234.568},  {3.0f, 0, 3.0},                {0.0f, 31, 0.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sent);
    OneField f(dtFloat, 0, myct::Float);
    // DBScale carries the declared decimals. With 3 of them 1234.5677 becomes 1234.568, which is
    // seven significant digits, so the limit of six does not apply there.
    f.Field->DBScale = c.Decimals;
    f.Decoder.Options.Prepared = true;
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &c.Sent, 4);
    f.ReadBytes(b);
    EXPECT_EQ(f.Get<double>(), c.Read);
  }
  OneField f(dtFloat, 0, myct::Float);
  f.Decoder.Options.Prepared = true;
  EXPECT_THROW(f.ReadBytes({1, 2, 3}), EAssertionFailed);
}

// ---- decimals ----

TEST(MyDecodeText, Decimals) {
  OneField cur(dtBCD, 10, myct::NewDecimal, 4);
  cur.Read("-123.4567");
  // A dtBCD is a 64-bit integer counting ten-thousandths, so -123.4567 is stored as -1234567.
  EXPECT_EQ(cur.Get<int64_t>(), -1234567);

  OneField num(dtODBCDecimal, 10, myct::NewDecimal, 2);
  num.Read("-12345678.90");
  DB_NUMERIC n;
  std::memcpy(&n, num.Dest(), sizeof n);
  EXPECT_EQ(n.scale, 2);
  // The sign byte is 0 for a negative number, and val holds the magnitude apart from it:
  // 12345678.90 with two decimals is 1234567890.
  EXPECT_EQ(n.sign, 0);
  uint64_t mag = 0;
  std::memcpy(&mag, n.val, 8);
  EXPECT_EQ(mag, 1234567890u);
  EXPECT_TRUE(num.OutsideUntouched());

  OneField fmt(dtFmtBCD, 20, myct::NewDecimal, 5);
  fmt.Read("1.5");
  TBcd b;
  std::memcpy(&b, fmt.Dest(), sizeof b);
  // The field's scale decides the number of decimals, so "1.5" is filled up to five of them.
  EXPECT_EQ(BcdToStr(b), "1.50000");
}

// ---- strings and bytes ----

TEST(MyDecodeText, FixedCharPadding) {
  OneField pad(dtAStr, 5, myct::String, 0, true);
  pad.Read("ab");
  EXPECT_EQ(pad.Text(), "ab   ");
  EXPECT_EQ(pad.Len(), 5);
  OneField trim(dtAStr, 5, myct::String, 0, true);
  // TrimFixedChar keeps the value as it came; without it a fixed-length column is filled with
  // blanks to its full length, as in the case above.
  trim.Decoder.Options.TrimFixedChar = true;
  trim.Read("ab");
  EXPECT_EQ(trim.Text(), "ab");
  EXPECT_EQ(trim.Len(), 2);
  // CHAR(5) of a 4-byte character set: 20 bytes, padded to 5 characters.
  OneField utf8(dtAStr, 20, myct::String, 0, true);
  utf8.Field->CharLength = 5;
  utf8.Decoder.Options.Utf8Text = true;
  // The text is three bytes but two characters, so three blanks are added and six bytes stored.
  // Padding by bytes would fill all 20 and give far more than the five characters of the column.
  utf8.Read("\xC3\xA9t");
  EXPECT_EQ(utf8.Text(), "\xC3\xA9t   ");
  EXPECT_TRUE(utf8.OutsideUntouched());
}

TEST(MyDecodeText, ValuesLongerThanTheFieldAreCut) {
  for (bool unicode : {false, true}) {
    OneField a(dtAStr, 4, myct::VarString);
    a.Decoder.Options.UseUnicode = unicode;
    // 70000 does not fit in the 16-bit length of the record, so the value has to be cut to the
    // field before its length is stored.
    a.Read(std::string(70000, 'x'));
    EXPECT_EQ(a.Text(), "xxxx");
    EXPECT_TRUE(a.OutsideUntouched());

    OneField b(dtVarBytes, 3, myct::VarString);
    b.Decoder.Options.UseUnicode = unicode;
    b.Read("abcdefgh");
    EXPECT_EQ(b.Len(), 3);
    EXPECT_TRUE(b.OutsideUntouched());

    OneField w(dtWStr, 3, myct::VarString);
    w.Decoder.Options.UseUnicode = unicode;
    w.Read("abcdefgh");
    // The length of a wide field counts UTF-16 units, so three characters remain, not three bytes.
    EXPECT_EQ(w.Wide(), u"abc");
    EXPECT_TRUE(w.OutsideUntouched());

    OneField fixedW(dtWStr, 3, myct::String, 0, true);
    fixedW.Read("abcdefgh");
    EXPECT_EQ(fixedW.Wide(), u"abc");
    EXPECT_TRUE(fixedW.OutsideUntouched());
  }
}

TEST(MyDecodeText, FourByteCharacters) {
  OneField w(dtWStr, 4, myct::VarString);
  // The literal is split before the b because a hex escape takes in every hex digit that follows
  // it. The emoji is four UTF-8 bytes but two UTF-16 units, so the text needs exactly the four
  // units of the field.
  w.Read("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(w.Wide(), u"a\U0001F600b");
  // A cut never leaves half a surrogate pair.
  OneField cut(dtWStr, 2, myct::VarString);
  // Two units have room for "a" and the first half of the pair. The half is dropped and the length
  // becomes 1, so the field ends up shorter than its limit.
  cut.Read("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(cut.Wide(), u"a");
  EXPECT_TRUE(cut.OutsideUntouched());

  OneField padded(dtWStr, 5, myct::String, 0, true);
  padded.Read("\xF0\x9F\x98\x80");
  // Padding of wide text counts units: the pair takes two of the five, which leaves three blanks.
  EXPECT_EQ(padded.Wide(), u"\U0001F600   ");

  OneField heap(dtExtWStr, 10, myct::VarString);
  heap.Read("x\xF0\x9F\x98\x80");
  EXPECT_EQ(heap.Len(), 3);
  std::u16string s(3, u'\0');
  std::memcpy(s.data(), heap.HeapPtr(), 6);
  EXPECT_EQ(s, u"x\U0001F600");
}

TEST(MyDecodeText, HeapValues) {
  OneField a(dtExtAStr, 40, myct::VarString);
  a.Read("hello");
  EXPECT_EQ(a.Len(), 5);
  // The string is built from the bare pointer, so this also checks that the heap copy ends in a
  // zero byte after its five characters.
  EXPECT_EQ(std::string(static_cast<const char*>(a.HeapPtr())), "hello");
  // NULL leaves no pointer behind.
  OneField n(dtExtAStr, 40, myct::VarString);
  n.Read("", true);
  EXPECT_EQ(n.HeapPtr(), nullptr);

  OneField fixed(dtExtAStr, 8, myct::String, 0, true);
  fixed.Read("ab");
  EXPECT_EQ(fixed.Len(), 8);
  EXPECT_EQ(std::string(static_cast<const char*>(fixed.HeapPtr())), "ab      ");

  OneField b(dtExtVarBytes, 40, myct::VarString);
  // The length is given explicitly because the value begins with a zero byte and would otherwise
  // be taken as empty. The heap copy is compared by length for the same reason.
  b.Read(std::string("\0\1\2", 3));
  EXPECT_EQ(b.Len(), 3);
  EXPECT_EQ(std::memcmp(b.HeapPtr(), "\0\1\2", 3), 0);
  EXPECT_TRUE(b.OutsideUntouched());
}

TEST(MyDecodeText, Blobs) {
  OneField m(dtWideMemo, 0, myct::Blob);
  m.Read("z\xF0\x9F\x98\x80");
  TBlob* blob = m.Data.GetBlob(*m.Field, m.Rec.data());
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  // The column's UTF-8 bytes are converted for a wide memo, so the blob holds UTF-16 text with the
  // emoji as a surrogate pair.
  EXPECT_EQ(blob->AsWideString(), u"z\U0001F600");

  OneField b(dtBlob, 0, myct::Blob);
  std::string big(200000, 'q');
  // The size is beyond what 16 bits can count, and the differing last byte reveals a value whose
  // tail was lost or filled with the wrong bytes.
  big[199999] = 'e';
  b.Read(big);
  EXPECT_EQ(b.Data.GetBlob(*b.Field, b.Rec.data())->AsAnsiString(), big);

  OneField n(dtMemo, 0, myct::Blob);
  // A NULL blob is reported as NULL, yet its value object is still created. Code that fetches the
  // blob of such a record therefore gets an object and no null pointer.
  EXPECT_TRUE(n.Read("", true));
  EXPECT_NE(n.Data.GetBlob(*n.Field, n.Rec.data()), nullptr);
}

// ---- temporal values (text) ----

TEST(MyDecodeText, TimeValues) {
  OneField t(dtTime, 10, myct::Time);
  EXPECT_FALSE(t.Read("-838:59:59"));
  // The sign covers minutes and seconds as well: the result is about -34.958 days, not -838 hours
  // plus 59 minutes and 59 seconds.
  EXPECT_DOUBLE_EQ(t.Get<double>(), -Days(838, 59, 59, 0));

  OneField st(dtODBCTime, 10, myct::Time);
  st.Read("-838:59:59");
  uint16_t s[3];
  std::memcpy(s, st.Dest(), 6);
  // This form is three unsigned 16-bit words with no place for a sign, so the hours come out as
  // 838 for a negative time too.
  EXPECT_EQ(s[0], 838);
  EXPECT_EQ(s[1], 59);
  EXPECT_EQ(s[2], 59);

  OneField frac(dtTime, 15, myct::Time, 3);
  frac.Read("01:02:03.456");
  EXPECT_DOUBLE_EQ(frac.Get<double>(), Days(1, 2, 3, 456));

  OneField bad(dtTime, 10, myct::Time);
  try {
    // Five hour digits are refused, and the message names the field and not the value.
    bad.Read("12345:00:00");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Wrong time format at field f");
  }
  // A value without its separators reads nothing outside itself.
  OneField shortV(dtTime, 10, myct::Time);
  shortV.Read("12");
  EXPECT_TRUE(shortV.OutsideUntouched());
}

TEST(MyDecodeText, ZeroDates) {
  OneField z(dtDateTime, 19, myct::DateTime);
  // True means NULL, which is what the default options make of the zero date. With ZeroDateAsNull
  // off the field gets the marker value MyZeroDate and is not NULL.
  EXPECT_TRUE(z.Read("0000-00-00 00:00:00"));
  OneField keep(dtDateTime, 19, myct::DateTime);
  keep.Decoder.Options.ZeroDateAsNull = false;
  EXPECT_FALSE(keep.Read("0000-00-00 00:00:00"));
  EXPECT_EQ(keep.Get<double>(), MyZeroDate);
  OneField d(dtODBCDate, 10, myct::Date);
  d.Read("0000-00-00");
  uint16_t s[3];
  std::memcpy(s, d.Dest(), 6);
  // The words are unsigned and are added as int, so the sum is zero exactly when year, month and
  // day all are.
  EXPECT_EQ(s[0] + s[1] + s[2], 0);
  OneField serial(dtDateTime, 19, myct::DateTime);
  serial.Decoder.Options.NullForZeroSerialDate = true;
  // 1899-12-30 is day zero of the serial date, so its stored value is 0.0. With this option on,
  // that value counts as NULL although it is a valid date.
  EXPECT_TRUE(serial.Read("1899-12-30 00:00:00"));
}

TEST(MyDecodeText, TimestampLayouts) {
  OneField ts(dtSQLTimeStamp, 14, myct::Timestamp);
  // Fourteen digits without separators are year, month, day, hour, minute and second run together;
  // here the field's length matches this compact form.
  ts.Read("20240131235959");
  TSQLTimeStamp v;
  std::memcpy(&v, ts.Dest(), sizeof v);
  EXPECT_EQ(v.Year, 2024);
  EXPECT_EQ(v.Month, 1);
  EXPECT_EQ(v.Day, 31);
  EXPECT_EQ(v.Hour, 23);
  EXPECT_EQ(v.Minute, 59);
  EXPECT_EQ(v.Second, 59);
  EXPECT_EQ(v.Fractions, 0u);

  OneField dt(dtDateTime, 6, myct::Timestamp);
  // Six digits are a two-digit year, month and day. 99 means 1999 while 69 means 2069, so the
  // century changes between the two.
  dt.Read("991231");
  EXPECT_EQ(dt.Get<double>(), EncodeDate(1999, 12, 31).Value);
  dt.Read("690101");
  EXPECT_EQ(dt.Get<double>(), EncodeDate(2069, 1, 1).Value);

  OneField bad(dtDateTime, 19, myct::Timestamp);
  try {
    bad.Read("2024-");
    FAIL();
  } catch (const Exception& e) {
    // The number in the message is the field's declared length, not the five bytes of the value. A
    // declared length that matches no layout, as in the next case, fails too.
    EXPECT_STREQ(e.what(), "Invalid FIELD_TYPE_TIMESTAMP Field.Length (19)");
  }
  OneField badLen(dtSQLTimeStamp, 5, myct::Timestamp);
  EXPECT_THROW(badLen.Read("12345"), Exception);
}

TEST(MyDecodeText, DateTimeFractions) {
  OneField ts(dtSQLTimeStamp, 26, myct::DateTime, 6);
  ts.Read("2024-02-29 12:34:56.123456");
  TSQLTimeStamp v;
  std::memcpy(&v, ts.Dest(), sizeof v);
  EXPECT_EQ(v.Day, 29);
  EXPECT_EQ(v.Second, 56);
  EXPECT_EQ(v.Fractions, 123456000u);

  OneField dt(dtDateTime, 26, myct::DateTime, 6);
  dt.Read("2024-02-29 12:34:56.123456");
  // A dtDateTime keeps milliseconds and drops the rest. The 456 microseconds left over would be
  // about 5e-9 of a day, well above the tolerance of 1e-10, so keeping them would fail.
  EXPECT_NEAR(dt.Get<double>(), EncodeDateTime(2024, 2, 29, 12, 34, 56, 123).Value, 1e-10);

  // A short value with a long field reads missing digits as zeros.
  OneField shortTs(dtSQLTimeStamp, 19, myct::Timestamp);
  shortTs.Read("2024");
  EXPECT_TRUE(shortTs.OutsideUntouched());
}

TEST(MyDecodeText, TimestampRaisesTheTableMaximum) {
  OneField f(dtDateTime, 19, myct::Timestamp);
  f.Field->AutoUpdateTimestamp = true;
  double seen = 0;
  f.Decoder.OnTimestamp = [&](const TMySQLFieldDesc&, double v) { seen = v; };
  f.Read("2020-01-02 03:04:05");
  // The callback receives the same number that was stored in the record.
  EXPECT_EQ(seen, f.Get<double>());
}

// The SQL time-stamp form (how the driver holds every TIMESTAMP column)
// raises the maximum too, in the text and the binary protocol, with the
// milliseconds of its fraction; a column that is not auto-updated does not.
TEST(MyDecodeText, TimestampRaisesTheTableMaximumInTheSQLTimeStampForm) {
  // The fraction .678901 counts as 678 ms. The tolerance of 1e-9 of a day is about 86
  // microseconds, so neither the remaining 901 microseconds nor rounding up to 679 would pass.
  const double expected = EncodeDateTime(2020, 1, 2, 3, 4, 5, 678).Value;
  OneField text(dtSQLTimeStamp, 26, myct::Timestamp, 6);
  text.Field->AutoUpdateTimestamp = true;
  double seen = 0;
  text.Decoder.OnTimestamp = [&](const TMySQLFieldDesc&, double v) { seen = v; };
  text.Read("2020-01-02 03:04:05.678901");
  EXPECT_NEAR(seen, expected, 1e-9);

  OneField binary(dtSQLTimeStamp, 26, myct::Timestamp, 6);
  binary.Field->AutoUpdateTimestamp = true;
  binary.Decoder.Options.Prepared = true;
  // Reset, so that the value reported for the text case cannot pass for the one from the binary
  // case.
  seen = 0;
  binary.Decoder.OnTimestamp = [&](const TMySQLFieldDesc&, double v) { seen = v; };
  std::vector<uint8_t> b = LE(2020, 2);
  // After the two year bytes come month, day, hour, minute and second in one byte each, then four
  // bytes of microseconds: eleven bytes together.
  for (uint8_t x : {1, 2, 3, 4, 5}) b.push_back(x);
  const std::vector<uint8_t> us = LE(678901, 4);
  b.insert(b.end(), us.begin(), us.end());
  binary.ReadBytes(b);
  EXPECT_NEAR(seen, expected, 1e-9);

  // The zero time stamp is no value to compare with.
  seen = -1;
  // A binary value of length zero stands for the zero time stamp. The callback is not made, so
  // seen keeps its -1.
  binary.ReadBytes({});
  EXPECT_EQ(seen, -1);

  OneField plain(dtSQLTimeStamp, 19, myct::Timestamp);
  bool called = false;
  plain.Decoder.OnTimestamp = [&](const TMySQLFieldDesc&, double) { called = true; };
  plain.Read("2020-01-02 03:04:05");
  EXPECT_FALSE(called);
}

// ---- temporal values (binary) ----

std::vector<uint8_t> BinDateTime(int y, int mo, int d, int h, int mi, int s, uint32_t us, int len) {
  std::vector<uint8_t> b = LE(static_cast<uint64_t>(y), 2);
  b.push_back(static_cast<uint8_t>(mo));
  b.push_back(static_cast<uint8_t>(d));
  // The length selects the form: 4 bytes for a date, 7 with the time of day, 11 with microseconds
  // too. Arguments beyond the chosen form are ignored.
  if (len >= 7) {
    b.push_back(static_cast<uint8_t>(h));
    b.push_back(static_cast<uint8_t>(mi));
    b.push_back(static_cast<uint8_t>(s));
  }
  if (len == 11) {
    auto u = LE(us, 4);
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

TEST(MyDecodeBinary, DateTimes) {
  OneField ts(dtSQLTimeStamp, 26, myct::DateTime, 6);
  ts.Decoder.Options.Prepared = true;
  ts.ReadBytes(BinDateTime(2024, 2, 29, 12, 34, 56, 123456, 11));
  TSQLTimeStamp v;
  std::memcpy(&v, ts.Dest(), sizeof v);
  EXPECT_EQ(v.Year, 2024);
  EXPECT_EQ(v.Fractions, 123456000u);

  OneField dt(dtDateTime, 26, myct::DateTime, 6);
  dt.Decoder.Options.Prepared = true;
  dt.ReadBytes(BinDateTime(2024, 2, 29, 12, 34, 56, 123456, 11));
  EXPECT_NEAR(dt.Get<double>(), EncodeDateTime(2024, 2, 29, 12, 34, 56, 123).Value, 1e-10);

  OneField zero(dtDateTime, 10, myct::Date);
  zero.Decoder.Options.Prepared = true;
  // The zero date is sent as no bytes at all, and NULL or MyZeroDate follows from the same option
  // as in the text protocol.
  EXPECT_TRUE(zero.ReadBytes({}));
  zero.Decoder.Options.ZeroDateAsNull = false;
  EXPECT_FALSE(zero.ReadBytes({}));
  EXPECT_EQ(zero.Get<double>(), MyZeroDate);

  OneField ds(dtODBCDate, 10, myct::Date);
  ds.Decoder.Options.Prepared = true;
  ds.ReadBytes({});
  uint16_t s[3];
  std::memcpy(s, ds.Dest(), 6);
  EXPECT_EQ(s[0] + s[1] + s[2], 0);
  // The same field is read again with the four-byte form, so the zeros of the empty value have to
  // be overwritten.
  ds.ReadBytes(BinDateTime(2001, 2, 3, 0, 0, 0, 0, 4));
  std::memcpy(s, ds.Dest(), 6);
  EXPECT_EQ(s[0], 2001);
  EXPECT_EQ(s[2], 3);

  OneField bad(dtDateTime, 19, myct::DateTime);
  bad.Decoder.Options.Prepared = true;
  try {
    // Five bytes match none of the layouts, and the error reports the length received.
    bad.ReadBytes({1, 2, 3, 4, 5});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid FIELD_TYPE_DATETIME Length = 5");
  }
}

TEST(MyDecodeBinary, Times) {
  // Negative, 1 day 2 hours.
  std::vector<uint8_t> t = {1};
  auto days = LE(1, 4);
  t.insert(t.end(), days.begin(), days.end());
  // The layout is one sign byte, four bytes of days, then hours, minutes and seconds: eight bytes
  // without a fraction.
  t.insert(t.end(), {2, 0, 0});
  OneField dt(dtTime, 10, myct::Time);
  dt.Decoder.Options.Prepared = true;
  dt.ReadBytes(t);
  EXPECT_DOUBLE_EQ(dt.Get<double>(), -(1 + 2.0 / 24));

  OneField st(dtODBCTime, 10, myct::Time);
  st.Decoder.Options.Prepared = true;
  st.ReadBytes(t);
  uint16_t s[3];
  std::memcpy(s, st.Dest(), 6);
  // Days are folded into the hours: 1 * 24 + 2 = 26. As in the text case, the sign has no place in
  // this form.
  EXPECT_EQ(s[0], 26);
  try {
    st.ReadBytes({1, 2, 3});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid FIELD_TYPE_TIME Length = 3");
  }

  OneField ts(dtSQLTimeStamp, 10, myct::Timestamp);
  ts.Decoder.Options.Prepared = true;
  std::vector<uint8_t> t12 = t;
  auto us = LE(5, 4);
  t12.insert(t12.end(), us.begin(), us.end());
  // The column type here is Timestamp, yet the twelve bytes are read in the TIME layout. The hour
  // stays 26 instead of running over into a date, the date stays zero, and 5 microseconds become
  // 5000 nanoseconds.
  ts.ReadBytes(t12);
  TSQLTimeStamp v;
  std::memcpy(&v, ts.Dest(), sizeof v);
  EXPECT_EQ(v.Hour, 26);
  EXPECT_EQ(v.Fractions, 5000u);
  EXPECT_EQ(v.Year, 0);
}

// ---- TIME spans (text and binary) ----

struct SpanCase {
  const char* Text;        // the server's text of the value
  uint16_t Hour, Minute, Second;
  uint32_t Micro;
  bool Negative;
  const char* Written;     // MyTimeText with the case's scale
  int Scale;
};

// "-00:00:00.5" is the case that needs a separate Negative flag, since zero hours cannot carry a
// minus sign. "-838:59:59" and "838:59:59.999999" stand at the ends of the range, and
// "25:00:00.123" goes past one day.
constexpr SpanCase kSpans[] = {
    {"12:34:56", 12, 34, 56, 0, false, "12:34:56", 0},
    {"10:20:49.019400", 10, 20, 49, 19400, false, "10:20:49.019400", 6},
    {"-838:59:59", 838, 59, 59, 0, true, "-838:59:59", 0},
    {"838:59:59.999999", 838, 59, 59, 999999, false, "838:59:59.999999", 6},
    {"-00:00:00.5", 0, 0, 0, 500000, true, "-00:00:00.5", 1},
    {"-01:02:03.456", 1, 2, 3, 456000, true, "-01:02:03.456", 3},
    {"25:00:00.123", 25, 0, 0, 123000, false, "25:00:00.123", 3},
    {"00:00:00", 0, 0, 0, 0, false, "00:00:00", 0},
};

// The binary protocol's TIME layout of a case (12 bytes, or 8 without a
// fraction).
std::vector<uint8_t> BinarySpan(const SpanCase& c) {
  std::vector<uint8_t> b = {static_cast<uint8_t>(c.Negative ? 1 : 0)};
  // Hours beyond a day are split as the protocol does it: 838 becomes 34 days and 22 hours. The
  // decoder has to put them together again.
  auto days = LE(c.Hour / 24, 4);
  b.insert(b.end(), days.begin(), days.end());
  b.insert(b.end(), {static_cast<uint8_t>(c.Hour % 24), static_cast<uint8_t>(c.Minute),
                     static_cast<uint8_t>(c.Second)});
  // A fraction of zero is left out altogether, which gives the short form, so the cases cover both
  // lengths.
  if (c.Micro != 0) {
    auto us = LE(c.Micro, 4);
    b.insert(b.end(), us.begin(), us.end());
  }
  return b;
}

// A TIME field held as a span.
struct SpanField : OneField {
  explicit SpanField(bool prepared) : OneField(dtMyTime, 15, myct::Time, 6) {
    // Span copies a whole TMyTimeValue out of the record, so the field's area must be at least
    // that large.
    EXPECT_GE(Field->Size, static_cast<int32_t>(sizeof(TMyTimeValue)));
    Decoder.Options.Prepared = prepared;
  }
  TMyTimeValue Span() {
    TMyTimeValue t;
    std::memcpy(&t, Dest(), sizeof t);
    return t;
  }
};

TEST(MyDecodeSpan, TextAndBinaryKeepSignHoursAndFraction) {
  for (bool prepared : {false, true}) {
    for (const SpanCase& c : kSpans) {
      SCOPED_TRACE(std::string(c.Text) + (prepared ? " binary" : " text"));
      SpanField f(prepared);
      if (prepared)
        EXPECT_FALSE(f.ReadBytes(BinarySpan(c)));
      else
        EXPECT_FALSE(f.Read(c.Text));
      const TMyTimeValue t = f.Span();
      EXPECT_EQ(t.Hour, c.Hour);
      EXPECT_EQ(t.Minute, c.Minute);
      EXPECT_EQ(t.Second, c.Second);
      EXPECT_EQ(t.Micro, c.Micro);
      EXPECT_EQ(t.Negative, c.Negative ? 1 : 0);
      // The text is written with the case's own scale, so trailing zeros of the fraction come back
      // as the server sent them: 19400 microseconds at scale 6 is ".019400".
      EXPECT_EQ(MyTimeText(t, c.Scale), c.Written);
      EXPECT_TRUE(f.OutsideUntouched());
      TMyTimeValue back;
      ASSERT_TRUE(TryParseMyTime(c.Written, back));
      // All bytes of the struct are compared, any unused ones included, so the decoder and
      // TryParseMyTime must fill them alike and not just agree on the members.
      EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
    }
  }
}

TEST(MyDecodeSpan, MalformedValuesAreRefused) {
  // A minute above 59, and a letter in the seconds or in the hours; each has to raise an error
  // rather than give a partly read span.
  const char* texts[] = {"12:61:00", "12:00:7x", "1x:00:00"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    SpanField f(false);
    EXPECT_THROW(f.Read(text), Exception);
  }
  const std::vector<uint8_t> binaries[] = {
      {0, 0, 0, 0, 0, 1, 60, 0},                // minute 60
      {0, 0xFF, 0xFF, 0, 0, 0, 0, 0},           // 65535 days
      {0, 0, 0, 0, 0, 1, 2, 3, 0x40, 0x42, 0x0F, 0},  // 1000000 microseconds
      {0, 1, 2},                                // no TIME layout
  };
  for (const auto& b : binaries) {
    SpanField f(true);
    EXPECT_THROW(f.ReadBytes(b), Exception);
    // The pattern check also runs after the exception, so a refused value must not have written
    // outside the field before it failed.
    EXPECT_TRUE(f.OutsideUntouched());
  }
  TMyTimeValue t;
  // TryParseMyTime reports a bad text by returning false. Minutes are required and take two
  // digits, a point must be followed by digits, and nothing may trail the value.
  for (const char* text : {"", "-", "12", "12:3", "12:30:", "12:30:00.", "12:30:00x", "99999:00:00", "1:60"})
    EXPECT_FALSE(TryParseMyTime(text, t)) << text;
  // Surrounding blanks, a single hour digit and missing seconds are accepted; writing the result
  // gives the full form with two digits each and zero seconds.
  ASSERT_TRUE(TryParseMyTime(" -1:02 ", t));
  EXPECT_EQ(MyTimeText(t, 0), "-01:02:00");
}

}  // namespace
}  // namespace ombrix
