// Values written straight into an application's bound buffers: each element
// is followed by guard bytes that must stay untouched, text and bytes are
// cut to the element's capacity with their full length reported, NULL
// reports -1, and what lands in the element equals what the record path
// stores in the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {
namespace {

constexpr uint8_t kGuard = 0xCD;
constexpr int kGuardBytes = 8;
// The 4-byte-character buffer form of the ODBC layer.
constexpr uint16_t kUcs4Buffer = 180;

// One field in a record store of its own, a record buffer, and an array of
// bound elements, each followed by guard bytes.
class BoundField {
public:
  BoundField(uint16_t dataType, int length, TMySqlFieldType mysqlType, bool fixed = false,
             bool prepared = false) {
    auto f = std::make_unique<TMySQLFieldDesc>(&TData::Class());
    f->Name = "f";
    f->SetDataType(dataType);
    f->Length = static_cast<uint16_t>(length);
    f->Fixed = fixed;
    f->MySQLType = mysqlType;
    f->FieldNo = 1;
    f->ActualFieldNo = 0;
    f->Size = Data.GetBufferSize(dataType, length);
    Field = f.get();
    Data.Fields().Add(std::move(f));
    Data.InitRecordSize();
    Rec.assign(static_cast<size_t>(Data.RecordSize) + 16, 0);
    Decoder.Heap = &Data.StringHeap();
    Decoder.Options.Prepared = prepared;
    if (Field->IsComplex()) PutUnalignedPtr(Rec.data() + Field->DataOffset, nullptr);
  }
  ~BoundField() {
    if (Field->IsComplex()) Data.FreeComplexField(Rec.data(), *Field);
  }

  // Writes one value into element row of an array of elements of capacity
  // bytes; answers the reported length.
  int64_t Write(uint16_t bufType, int64_t capacity, const std::string& value, bool isNull = false,
                int row = 0) {
    const size_t stride = static_cast<size_t>(capacity) + kGuardBytes;
    if (Buf.size() < stride * (row + 1)) Buf.resize(stride * (row + 1), kGuard);
    Capacity = capacity;
    return Decoder.WriteBound(*Field, Rec.data(), Buf.data() + stride * row, bufType, capacity,
                              reinterpret_cast<const uint8_t*>(value.data()),
                              static_cast<int32_t>(value.size()), isNull);
  }
  // True when the guard bytes after every element still hold the pattern.
  bool GuardsIntact() const {
    const size_t stride = static_cast<size_t>(Capacity) + kGuardBytes;
    for (size_t i = 0; i < Buf.size(); ++i)
      if (i % stride >= static_cast<size_t>(Capacity) && Buf[i] != kGuard) return false;
    return true;
  }
  bool ElementUntouched(int row = 0) const {
    const size_t stride = static_cast<size_t>(Capacity) + kGuardBytes;
    for (size_t i = stride * row; i < stride * (row + 1); ++i)
      if (Buf[i] != kGuard) return false;
    return true;
  }
  const uint8_t* Element(int row = 0) const {
    return Buf.data() + (static_cast<size_t>(Capacity) + kGuardBytes) * row;
  }
  std::string Text(int row = 0) const { return std::string(reinterpret_cast<const char*>(Element(row))); }
  std::u16string Wide(int row = 0) const {
    std::u16string s;
    for (const uint8_t* p = Element(row);; p += 2) {
      const char16_t c = GetUnaligned<char16_t>(p);
      if (!c) break;
      s.push_back(c);
    }
    return s;
  }
  // The record path's stored bytes for the same value (the text or bytes
  // without terminator, or the fixed-size value).
  std::vector<uint8_t> RecordBytes(const std::string& value, bool& isNull) {
    isNull = Decoder.ReadValue(*Field, Rec.data(), reinterpret_cast<const uint8_t*>(value.data()),
                               static_cast<int32_t>(value.size()), false);
    const uint8_t* area = Rec.data() + Field->DataOffset;
    const uint16_t len = Field->HasValueLen() ? GetUnaligned<uint16_t>(Rec.data() + Field->Offset) : 0;
    switch (Field->DataType()) {
      case dtAStr:
      case dtBytes:
      case dtVarBytes: return std::vector<uint8_t>(area, area + len);
      case dtExtAStr:
      case dtExtVarBytes: {
        auto* p = static_cast<const uint8_t*>(GetUnalignedPtr(area));
        return std::vector<uint8_t>(p, p + len);
      }
      case dtWStr: return std::vector<uint8_t>(area, area + 2 * len);
      case dtExtWStr: {
        auto* p = static_cast<const uint8_t*>(GetUnalignedPtr(area));
        return std::vector<uint8_t>(p, p + 2 * len);
      }
      case dtBool: return std::vector<uint8_t>(area, area + 2);
      case dtInt8:
      case dtUInt8: return std::vector<uint8_t>(area, area + 1);
      default: return std::vector<uint8_t>(area, area + Field->Size);
    }
  }

  TData Data;
  TMySQLFieldDesc* Field = nullptr;
  TMyValueDecoder Decoder;
  std::vector<uint8_t> Rec;
  std::vector<uint8_t> Buf;
  int64_t Capacity = 0;
};

// Whether the converter writes exactly the text (and answers success with
// its length) for the record's value of b's field into an element of chars
// characters of form buffer; own receives the text in the element's
// characters with its terminator.
bool IsConvertedText(BoundField& b, uint16_t buffer, int64_t chars, const std::string& text,
                     std::vector<uint8_t>& own) {
  const int unit = buffer == dtWStr ? 2 : 1;
  TOnDemandConverter* conv = MyConverterManager().DetectOnDemandConverter(b.Field->DataType(), buffer);
  EXPECT_TRUE(conv && conv->Converter);
  if (!conv || !conv->Converter) return false;
  std::vector<uint8_t> out(static_cast<size_t>(chars * unit) + 8, 0);
  TConvertInfo info;
  info.Source = b.Rec.data() + b.Field->DataOffset;
  info.Dest = out.data();
  info.DestLen = static_cast<int32_t>(chars - 1);
  info.IgnoreConvertErrors = true;
  const TConvertStatus status = conv->Converter(info);
  own.assign((text.size() + 1) * unit, 0);
  for (size_t k = 0; k < text.size(); ++k) own[k * unit] = static_cast<uint8_t>(text[k]);
  return status == TConvertStatus::csSuccess && static_cast<size_t>(info.SourceLen) == text.size() &&
         std::memcmp(out.data(), own.data(), own.size()) == 0;
}

std::string LE(uint64_t v, int n) {
  std::string b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>(v >> (8 * i)));
  return b;
}

TEST(MyBoundDecode, WhichFieldsGoStraightIntoWhichBuffers) {
  struct Case {
    uint16_t Field, Buffer;
    bool Direct;
  } cases[] = {
      {dtAStr, dtAStr, true},          {dtExtAStr, dtAStr, true},     {dtWStr, dtWStr, true},
      {dtExtWStr, dtWStr, true},       {dtBytes, dtBytes, true},      {dtVarBytes, dtBytes, true},
      {dtExtVarBytes, dtBytes, true},  {dtInt32, dtInt32, true},      {dtUInt64, dtUInt64, true},
      {dtFloat, dtFloat, true},        {dtSingle, dtSingle, true},    {dtBool, dtInt16, true},
      {dtBool, dtUInt16, true},        {dtSQLTimeStamp, dtSQLTimeStamp, true},
      {dtODBCDate, dtODBCDate, true},  {dtODBCTime, dtODBCTime, true},
      // Other forms need a conversion: they stay on the record path.
      {dtAStr, dtWStr, false},         {dtWStr, dtAStr, false},       {dtWStr, kUcs4Buffer, false},
      {dtMemo, dtAStr, false},         {dtWideMemo, dtWStr, false},   {dtBlob, dtBytes, false},
      {dtInt32, dtInt64, false},       {dtInt16, dtInt32, false},     {dtFloat, dtSingle, false},
      {dtODBCDecimal, dtODBCDecimal, false}, {dtDateTime, dtDateTime, false},
      {dtBCD, dtBCD, false},           {dtAStr, 0, false},            {dtInt32, 0, false},
      {dtBytes, dtAStr, false},
  };
  for (const Case& c : cases) {
    TMySQLFieldDesc f(&TData::Class());
    f.SetDataType(c.Field);
    EXPECT_EQ(TMyValueDecoder::CanWriteBound(f, c.Buffer), c.Direct) << c.Field << " into " << c.Buffer;
  }
}

// Integer columns bound as text: the server's text goes into the element
// only where it is exactly what the converter writes from the record's
// value and fits whole with its terminator; otherwise the element's first
// character is 0 and no length is reported, so that the value is converted.
TEST(MyBoundDecode, IntegerTextGoesStraightOnlyWhenItIsTheConvertedText) {
  struct Case {
    uint16_t Type;
    const char* Text;
    TMySqlFieldType MySQLType = myct::Long;
    bool ZeroFill = false;
  } cases[] = {
      {dtInt8, "-128"}, {dtInt8, "127"}, {dtInt8, "0"}, {dtUInt8, "255"}, {dtInt16, "-32768"},
      {dtUInt16, "65535"}, {dtUInt16, "2024", myct::Year}, {dtInt32, "-2147483648"}, {dtInt32, "2147483647"},
      {dtUInt32, "4294967295"}, {dtInt64, "-9223372036854775808"}, {dtInt64, "9223372036854775807"},
      {dtUInt64, "9999999999999999999"}, {dtUInt64, "18446744073709551615"}, {dtInt32, "-0"},
      {dtInt32, "007"}, {dtInt32, "00042", myct::Long, true}, {dtInt32, "123", myct::Long, true},
      {dtInt32, "+5"}, {dtInt32, " 5"}, {dtInt32, "5 "}, {dtInt32, ""}, {dtInt32, "-"}, {dtInt32, "1e3"},
      {dtInt32, "4294967296"}, {dtInt32, "-2147483649"}, {dtInt8, "300"}, {dtUInt8, "-1"},
      {dtInt32, "5", myct::Bit}, {dtInt64, "12345678901234567890"}};
  for (const Case& c : cases) {
    for (uint16_t buffer : {dtAStr, dtWStr}) {
      const int unit = buffer == dtWStr ? 2 : 1;
      for (int64_t chars : {1, 2, 4, 5, 11, 21, 30}) {
        SCOPED_TRACE(std::string(c.Text) + " type " + std::to_string(c.Type) + " buffer " +
                     std::to_string(buffer) + " chars " + std::to_string(chars));
        BoundField b(c.Type, 0, c.MySQLType);
        b.Field->IsZeroFill = c.ZeroFill;
        ASSERT_EQ(b.Decoder.CanWriteNumberText(*b.Field, buffer), c.MySQLType != myct::Bit && !c.ZeroFill);
        if (!b.Decoder.CanWriteNumberText(*b.Field, buffer)) continue;
        bool isNull = false;
        b.RecordBytes(c.Text, isNull);
        const int64_t capacity = chars * unit;
        const int64_t n = b.Write(buffer, capacity, c.Text);
        EXPECT_TRUE(b.GuardsIntact());
        const std::string text = c.Text;
        std::vector<uint8_t> own;
        const bool same = IsConvertedText(b, buffer, chars, text, own);
        if (n == TMyValueDecoder::LengthLeft) {
          // Left for the converter: the first character is 0, and the text
          // is not the converter's (or has more digits than are checked).
          EXPECT_EQ(b.Element()[0], 0);
          EXPECT_EQ(b.Element()[unit - 1], 0);
          EXPECT_TRUE(!same || text.size() > 19);
        } else {
          EXPECT_TRUE(same);
          EXPECT_EQ(n, static_cast<int64_t>(text.size()) * unit);
          EXPECT_EQ(std::memcmp(b.Element(), own.data(), own.size()), 0);
        }
      }
    }
  }
}

// Decimals and time stamps as text: the server's text goes into the element
// only in the form the record's value reads as (the live fetch tests compare
// it with the converted text): a decimal's digits with exactly its scale and
// no negative zero, a time stamp's fixed-width fields with exactly the
// field's fraction digits and no zero month or day.
TEST(MyBoundDecode, DecimalAndTimeStampTextGoStraightOnlyInTheirPlainForm) {
  struct Case {
    uint16_t Type;
    TMySqlFieldType MySQLType;
    int Length, Scale;
    const char* Text;
    bool Direct;
  } cases[] = {
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "-12345678.1234", true},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "0.0001", true},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "0.0000", true},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "-0.0000", false},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "-0.5000", true},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "1.50", false},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "01.5000", false},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, ".5000", false},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "+1.5000", false},
      {dtODBCDecimal, myct::NewDecimal, 12, 4, "1.5000e0", false},
      {dtODBCDecimal, myct::NewDecimal, 5, 0, "-99999", true},
      {dtODBCDecimal, myct::NewDecimal, 5, 0, "0", true},
      {dtODBCDecimal, myct::NewDecimal, 5, 0, "-0", false},
      {dtODBCDecimal, myct::NewDecimal, 5, 0, "5.", false},
      {dtODBCDecimal, myct::NewDecimal, 38, 0, "99999999999999999999999999999999999999", true},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "2024-01-02 03:04:05", true},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "9999-12-31 23:59:59", true},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "0000-00-00 00:00:00", false},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "2024-00-10 10:00:00", false},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "2024-01-02T03:04:05", false},
      {dtSQLTimeStamp, myct::DateTime, 19, 0, "2024-01-02 03:04:05.5", false},
      {dtSQLTimeStamp, myct::DateTime, 26, 6, "1999-12-31 23:59:59.000001", true},
      {dtSQLTimeStamp, myct::DateTime, 26, 6, "1999-12-31 23:59:59.00000", false},
      {dtSQLTimeStamp, myct::Timestamp, 22, 2, "2024-05-06 07:08:09.12", true},
      {dtSQLTimeStamp, myct::Date, 10, 0, "2024-05-06", false},
  };
  for (const Case& c : cases) {
    for (uint16_t buffer : {dtAStr, dtWStr}) {
      SCOPED_TRACE(std::string(c.Text) + " buffer " + std::to_string(buffer));
      const int unit = buffer == dtWStr ? 2 : 1;
      BoundField b(c.Type, c.Length, c.MySQLType);
      b.Field->Scale = static_cast<uint16_t>(c.Scale);
      if (!b.Decoder.CanWriteNumberText(*b.Field, buffer)) {
        EXPECT_EQ(c.MySQLType, myct::Date);
        continue;
      }
      bool isNull = false;
      b.RecordBytes(c.Text, isNull);
      ASSERT_FALSE(isNull);
      const int64_t n = b.Write(buffer, 64 * unit, c.Text);
      EXPECT_TRUE(b.GuardsIntact());
      if (!c.Direct) {
        EXPECT_EQ(n, TMyValueDecoder::LengthLeft);
        EXPECT_EQ(b.Element()[0], 0);
        continue;
      }
      const std::string text = c.Text;
      ASSERT_EQ(n, static_cast<int64_t>(text.size()) * unit);
      if (unit == 1) EXPECT_EQ(b.Text(), text);
      else EXPECT_EQ(b.Wide(), std::u16string(text.begin(), text.end()));
      // Without room for the terminator too, nothing but a 0 is written.
      BoundField tight(c.Type, c.Length, c.MySQLType);
      tight.Field->Scale = static_cast<uint16_t>(c.Scale);
      tight.RecordBytes(c.Text, isNull);
      EXPECT_EQ(tight.Write(buffer, static_cast<int64_t>(text.size()) * unit, c.Text), TMyValueDecoder::LengthLeft);
      EXPECT_EQ(tight.Element()[0], 0);
      EXPECT_TRUE(tight.GuardsIntact());
    }
  }
}

// Doubles as text: the server's text goes into the element exactly when it
// is the converter's general text of the record's value, the exponent
// written with a small "e" as the server writes it (1.7976931348623157e308);
// edge values, texts of random digits and exponents, and the shortest texts
// of random doubles, each compared byte for byte with the converter's text.
TEST(MyBoundDecode, DoubleTextGoesStraightExactlyWhenItIsTheConvertedText) {
  std::vector<std::string> texts = {
      "0", "-0", "0.1", "-0.5", "1", "-1", "0.00001", "-0.00001234", "0.000001", "123456789012345",
      "-999999999999999", "1000000000000000", "1234567890123456", "0.123456789012345",
      "0.1234567890123456", "0.00001234567890123", "9.99999999999999", "0.30000000000000004", "1.0",
      "1.50", "01.5", ".5", "+1", "1e20", "1.5e-7", "1E3", "0.1429", "2.2250738585072014e-308",
      "1.7976931348623157e308", "5e-324", "4.9e-324", "100000000000000", "-0.0", "00", "1e15",
      "0.99999999999999999", "99999999999999.9", "-12.5", "0.0001"};
  std::mt19937_64 random(20241215);
  // Random digit strings in the plain layout, some with trailing fraction
  // zeros, around the plain form's limits of 15 digits and exponents -5 and 14.
  for (int i = 0; i < 3000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    const int exponent = -8 + static_cast<int>(random() % 26);
    std::string d;
    for (int k = 0; k < digits; ++k) d.push_back(static_cast<char>('0' + (k == 0 ? 1 + random() % 9 : random() % 10)));
    if (random() % 4 == 0) d.back() = '0';
    std::string t = random() % 2 ? "-" : "";
    if (exponent < 0) {
      t += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + d;
    } else if (digits <= exponent + 1) {
      t += d + std::string(static_cast<size_t>(exponent + 1 - digits), '0');
    } else {
      t += d.substr(0, static_cast<size_t>(exponent + 1)) + "." + d.substr(static_cast<size_t>(exponent + 1));
    }
    texts.push_back(t);
  }
  // Shortest round-trip texts of random doubles: quotients as a server's
  // arithmetic gives them, and random bit patterns, plain and general.
  for (int i = 0; i < 2000; ++i) {
    double x = static_cast<double>(static_cast<int64_t>(random() % 2000001) - 1000000) /
               static_cast<double>(1 + random() % 997);
    if (i % 2) {
      const uint64_t bits = random();
      std::memcpy(&x, &bits, sizeof x);
      if (!std::isfinite(x)) continue;
    }
    char buf[400];
    for (std::chars_format form : {std::chars_format::fixed, std::chars_format::general}) {
      const auto r = std::to_chars(buf, buf + sizeof buf, x, form);
      if (r.ec == std::errc() && r.ptr - buf <= 38) texts.emplace_back(buf, r.ptr);
    }
  }
  int straight = 0;
  for (const std::string& text : texts) {
    for (uint16_t buffer : {dtAStr, dtWStr}) {
      SCOPED_TRACE(text + " buffer " + std::to_string(buffer));
      const int unit = buffer == dtWStr ? 2 : 1;
      const int64_t chars = 40;
      BoundField b(dtFloat, 0, buffer == dtWStr ? myct::Float : myct::Double);
      ASSERT_TRUE(b.Decoder.CanWriteNumberText(*b.Field, buffer));
      bool isNull = false;
      b.RecordBytes(text, isNull);
      ASSERT_FALSE(isNull);
      std::vector<uint8_t> own, ownCapital;
      std::string capital = text;
      std::replace(capital.begin(), capital.end(), 'e', 'E');
      // The server never writes a capital "E".
      const bool same = text.find('E') == std::string::npos &&
                        (IsConvertedText(b, buffer, chars, text, own) ||
                         (capital != text && IsConvertedText(b, buffer, chars, capital, ownCapital)));
      const int64_t n = b.Write(buffer, chars * unit, text);
      EXPECT_TRUE(b.GuardsIntact());
      if (n == TMyValueDecoder::LengthLeft) {
        EXPECT_FALSE(same);
        EXPECT_EQ(b.Element()[0], 0);
        EXPECT_EQ(b.Element()[unit - 1], 0);
        continue;
      }
      ++straight;
      EXPECT_TRUE(same);
      EXPECT_EQ(n, static_cast<int64_t>(text.size()) * unit);
      EXPECT_EQ(std::memcmp(b.Element(), own.data(), own.size()), 0);
      // Without room for the terminator, the converter writes it.
      BoundField tight(dtFloat, 0, myct::Double);
      tight.RecordBytes(text, isNull);
      EXPECT_EQ(tight.Write(buffer, static_cast<int64_t>(text.size()) * unit, text), TMyValueDecoder::LengthLeft);
      EXPECT_EQ(tight.Element()[0], 0);
      EXPECT_TRUE(tight.GuardsIntact());
    }
  }
  // The plain texts of up to 15 digits are many of those above.
  EXPECT_GT(straight, 2000);
}

TEST(MyBoundDecode, TextIsCutToTheElementWithItsFullLength) {
  struct Case {
    int64_t Capacity;
    const char* Stored;
  } cases[] = {{32, "hello"}, {6, "hello"}, {5, "hell"}, {2, "h"}, {1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Capacity);
    BoundField f(dtAStr, 20, myct::VarString);
    EXPECT_EQ(f.Write(dtAStr, c.Capacity, "hello"), 5);
    EXPECT_EQ(f.Text(), c.Stored);
    EXPECT_TRUE(f.GuardsIntact());
  }
  // No room at all: nothing is written, the length is still told.
  BoundField none(dtAStr, 20, myct::VarString);
  EXPECT_EQ(none.Write(dtAStr, 0, "hello"), 5);
  EXPECT_TRUE(none.ElementUntouched());
}

TEST(MyBoundDecode, FixedCharIsPaddedAsInTheRecord) {
  BoundField f(dtAStr, 5, myct::String, true);
  EXPECT_EQ(f.Write(dtAStr, 6, "ab"), 5);
  EXPECT_EQ(f.Text(), "ab   ");
  EXPECT_TRUE(f.GuardsIntact());
  // One byte short: the padding is cut, the full length stays.
  BoundField g(dtAStr, 5, myct::String, true);
  EXPECT_EQ(g.Write(dtAStr, 5, "ab"), 5);
  EXPECT_EQ(g.Text(), "ab  ");
  EXPECT_TRUE(g.GuardsIntact());
}

TEST(MyBoundDecode, FourByteCharactersIntoUtf16Elements) {
  // "a", U+1F600 (a surrogate pair) and "z": four code units, eight bytes.
  const std::string value = "a\xF0\x9F\x98\x80z";
  const std::u16string full = u"a\U0001F600z";
  struct Case {
    int64_t Capacity;
    size_t Units;
  } cases[] = {{10, 4}, {11, 4}, {9, 3}, {8, 3}, {4, 1}, {3, 0}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Capacity);
    BoundField f(dtWStr, 20, myct::VarString);
    EXPECT_EQ(f.Write(dtWStr, c.Capacity, value), 8);
    EXPECT_EQ(f.Wide(), full.substr(0, c.Units));
    EXPECT_TRUE(f.GuardsIntact());
  }
  BoundField one(dtExtWStr, 20, myct::VarString);
  EXPECT_EQ(one.Write(dtWStr, 1, value), 8);
  EXPECT_TRUE(one.ElementUntouched());
}

TEST(MyBoundDecode, BytesAreCutToTheElement) {
  const std::string value("\x00\xFF\x01\x02", 4);
  BoundField exact(dtVarBytes, 10, myct::VarString);
  EXPECT_EQ(exact.Write(dtBytes, 4, value), 4);
  EXPECT_EQ(std::memcmp(exact.Element(), value.data(), 4), 0);
  EXPECT_TRUE(exact.GuardsIntact());
  BoundField shortBy1(dtExtVarBytes, 10, myct::VarString);
  EXPECT_EQ(shortBy1.Write(dtBytes, 3, value), 4);
  EXPECT_EQ(std::memcmp(shortBy1.Element(), value.data(), 3), 0);
  EXPECT_TRUE(shortBy1.GuardsIntact());
}

TEST(MyBoundDecode, NullWritesNothingButTheIndicator) {
  for (uint16_t dt : {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtVarBytes, dtInt32, dtSQLTimeStamp}) {
    SCOPED_TRACE(dt);
    const uint16_t buf = dt == dtExtAStr ? dtAStr : dt == dtExtWStr ? dtWStr : dt == dtVarBytes ? dtBytes : dt;
    BoundField f(dt, 20, dt == dtSQLTimeStamp ? myct::DateTime : myct::VarString);
    EXPECT_EQ(f.Write(buf, 24, "", true), -1);
    EXPECT_TRUE(f.ElementUntouched());
  }
}

TEST(MyBoundDecode, TheRecordIsNotTouched) {
  BoundField f(dtExtAStr, 100, myct::VarString);
  std::vector<uint8_t> before = f.Rec;
  EXPECT_EQ(f.Write(dtAStr, 16, "value"), 5);
  EXPECT_EQ(f.Rec, before);
}

// Every value written straight equals what the record path stores.
TEST(MyBoundDecode, ElementsHoldWhatTheRecordHolds) {
  struct Case {
    uint16_t Field;
    int Length;
    TMySqlFieldType MySQLType;
    bool Prepared;
    bool Fixed;
    uint16_t Buffer;
    std::string Value;
  } cases[] = {
      {dtAStr, 20, myct::VarString, false, false, dtAStr, "plain"},
      {dtAStr, 4, myct::VarString, false, false, dtAStr, "longer than the field"},
      {dtExtAStr, 200, myct::Blob, false, false, dtAStr, "heap text"},
      {dtWStr, 20, myct::VarString, false, false, dtWStr, "a\xF0\x9F\x98\x80z"},
      {dtWStr, 6, myct::String, false, true, dtWStr, "\xC3\xA9"},
      {dtExtWStr, 200, myct::Blob, false, false, dtWStr, "wide \xE2\x82\xAC heap"},
      {dtBytes, 4, myct::String, false, false, dtBytes, std::string("\x00\x01\x02\x03", 4)},
      {dtVarBytes, 10, myct::VarString, false, false, dtBytes, "\xDE\xAD"},
      {dtExtVarBytes, 300, myct::Blob, false, false, dtBytes, "\xBE\xEF\x00"},
      {dtInt8, 4, myct::Tiny, false, false, dtInt8, "-128"},
      {dtInt16, 6, myct::Short, true, false, dtInt16, LE(0x8000, 2)},
      {dtInt32, 11, myct::Long, false, false, dtInt32, "-2147483648"},
      {dtInt32, 11, myct::Long, true, false, dtInt32, LE(0xFFFFFFFF, 4)},
      {dtUInt32, 10, myct::Long, false, false, dtUInt32, "4294967295"},
      {dtInt64, 20, myct::LongLong, true, false, dtInt64, LE(0x8000000000000000ull, 8)},
      {dtUInt64, 20, myct::LongLong, false, false, dtUInt64, "18446744073709551615"},
      {dtUInt64, 20, myct::LongLong, true, false, dtUInt64, LE(~0ull, 8)},
      {dtSingle, 12, myct::Float, false, false, dtSingle, "1.5"},
      {dtFloat, 22, myct::Double, false, false, dtFloat, "-2.25e-300"},
      {dtFloat, 22, myct::Float, true, false, dtFloat, LE(0x3FC00000, 4)},
      {dtBool, 1, myct::Tiny, false, false, dtInt16, "1"},
      {dtBool, 1, myct::Tiny, true, false, dtUInt16, LE(1, 1)},
      {dtSQLTimeStamp, 26, myct::DateTime, false, false, dtSQLTimeStamp, "1999-12-31 12:34:56.123456"},
      {dtSQLTimeStamp, 26, myct::DateTime, true, false, dtSQLTimeStamp,
       LE(2024, 2) + "\x02\x1D\x0C\x22\x38" + LE(123456, 4)},
      {dtODBCDate, 10, myct::Date, false, false, dtODBCDate, "2024-02-29"},
      {dtODBCTime, 10, myct::Time, false, false, dtODBCTime, "-838:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Field) + (c.Prepared ? " binary" : " text"));
    BoundField f(c.Field, c.Length, c.MySQLType, c.Fixed, c.Prepared);
    bool isNull = true;
    const std::vector<uint8_t> record = f.RecordBytes(c.Value, isNull);
    ASSERT_FALSE(isNull);
    const int64_t n = f.Write(c.Buffer, 64, c.Value);
    EXPECT_EQ(n, static_cast<int64_t>(record.size()));
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::vector<uint8_t>(f.Element(), f.Element() + n), record);
    if (c.Buffer == dtAStr) {
      EXPECT_EQ(f.Element()[n], 0);
    }
    if (c.Buffer == dtWStr) {
      EXPECT_EQ(GetUnaligned<char16_t>(f.Element() + n), 0);
    }
    EXPECT_TRUE(f.GuardsIntact());
    // Written again from the record that was just read: the same element.
    const std::vector<uint8_t> first(f.Element(), f.Element() + 64);
    std::fill(f.Buf.begin(), f.Buf.begin() + 64, kGuard);
    EXPECT_EQ(f.Decoder.WriteBound(*f.Field, f.Rec.data(), f.Buf.data(), c.Buffer, 64,
                                   reinterpret_cast<const uint8_t*>(c.Value.data()),
                                   static_cast<int32_t>(c.Value.size()), false, false, true),
              n);
    EXPECT_EQ(std::vector<uint8_t>(f.Element(), f.Element() + 64), first);
    EXPECT_TRUE(f.GuardsIntact());
  }
}

// Row-wise binding: one structure per row holding an integer, its
// indicator, a text element and its indicator; strides are the
// structure's size.
TEST(MyBoundDecode, RowWiseStridesAddressEachRowsStructure) {
  struct Row {
    int32_t Value;
    int64_t ValueInd;
    char Text[6];
    int64_t TextInd;
  };
  std::vector<Row> rows(3);
  std::memset(rows.data(), 0xCD, rows.size() * sizeof(Row));

  BoundField num(dtInt32, 11, myct::Long);
  BoundField txt(dtAStr, 20, myct::VarString);
  num.Field->BoundData = &rows[0].Value;
  num.Field->BoundIndicator = &rows[0].ValueInd;
  num.Field->BoundDataStride = num.Field->BoundIndicatorStride = sizeof(Row);
  num.Field->BoundDataType = dtInt32;
  txt.Field->BoundData = rows[0].Text;
  txt.Field->BoundIndicator = &rows[0].TextInd;
  txt.Field->BoundDataStride = txt.Field->BoundIndicatorStride = sizeof(Row);
  txt.Field->BoundDataType = dtAStr;
  txt.Field->BoundDataLength = sizeof rows[0].Text;

  const char* texts[] = {"one", "threes", nullptr};
  const char* numbers[] = {"1", nullptr, "-3"};
  const TMyBoundTarget tn = TMyBoundTarget::Of(*num.Field);
  const TMyBoundTarget tt = TMyBoundTarget::Of(*txt.Field);
  for (int r = 0; r < 3; ++r) {
    const std::string n = numbers[r] ? numbers[r] : "";
    const std::string t = texts[r] ? texts[r] : "";
    PutUnaligned<int64_t>(tn.IndicatorAt(r), num.Decoder.WriteBound(*num.Field, num.Rec.data(), tn.DataAt(r),
                                                                    tn.Type, tn.Capacity,
                                                                    reinterpret_cast<const uint8_t*>(n.data()),
                                                                    static_cast<int32_t>(n.size()), !numbers[r]));
    PutUnaligned<int64_t>(tt.IndicatorAt(r), txt.Decoder.WriteBound(*txt.Field, txt.Rec.data(), tt.DataAt(r),
                                                                    tt.Type, tt.Capacity,
                                                                    reinterpret_cast<const uint8_t*>(t.data()),
                                                                    static_cast<int32_t>(t.size()), !texts[r]));
  }
  EXPECT_EQ(rows[0].Value, 1);
  EXPECT_EQ(rows[0].ValueInd, 4);
  EXPECT_STREQ(rows[0].Text, "one");
  EXPECT_EQ(rows[0].TextInd, 3);
  EXPECT_EQ(rows[1].ValueInd, -1);
  EXPECT_EQ(static_cast<uint32_t>(rows[1].Value), 0xCDCDCDCDu);
  EXPECT_STREQ(rows[1].Text, "three");
  EXPECT_EQ(rows[1].TextInd, 6);
  EXPECT_EQ(rows[2].Value, -3);
  EXPECT_EQ(rows[2].TextInd, -1);
  EXPECT_EQ(static_cast<uint8_t>(rows[2].Text[0]), 0xCD);
  num.Field->BoundData = txt.Field->BoundData = nullptr;
}

// Integers, doubles and DATETIME values read from their plain text take a
// quicker reader that marks the text as plain: the record must hold exactly
// the bytes the general readers give, a text marked plain must be one the
// full check accepts for that value, and the element written with the mark
// must equal the one written after the full check.
TEST(MyBoundDecode, PlainTextsReadAsTheGeneralReadersReadThem) {
  struct Case {
    uint16_t Type;
    TMySqlFieldType MySQLType;
    int Scale;
    std::string Text;
  };
  std::vector<Case> cases;
  const char* integers[] = {"0", "-0", "1", "-1", "007", "127", "128", "-128", "-129", "255", "256",
                            "32767", "-32768", "32768", "65535", "65536", "2147483647", "-2147483648",
                            "2147483648", "4294967295", "4294967296", "9223372036854775807",
                            "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
                            "9999999999999999999", "18446744073709551615", "+1", "1 ", ""};
  for (uint16_t t : {dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64})
    for (const char* text : integers) cases.push_back({t, myct::LongLong, 0, text});
  std::mt19937_64 random(20261215);
  for (int i = 0; i < 4000; ++i) {
    const uint16_t types[] = {dtInt8, dtInt16, dtInt32, dtInt64, dtUInt8, dtUInt16, dtUInt32, dtUInt64};
    const int digits = 1 + static_cast<int>(random() % 20);
    std::string d = random() % 3 == 0 ? "-" : "";
    for (int k = 0; k < digits; ++k) d.push_back(static_cast<char>('0' + random() % 10));
    cases.push_back({types[random() % 8], myct::LongLong, 0, d});
    // Doubles: plain and other texts of random digits around the limits.
    std::string f = random() % 2 ? "-" : "";
    const int whole = static_cast<int>(random() % 17);
    for (int k = 0; k < whole; ++k) f.push_back(static_cast<char>('0' + random() % 10));
    if (whole == 0 || random() % 2) {
      if (whole == 0) f.push_back('0');
      f.push_back('.');
      const int frac = 1 + static_cast<int>(random() % 20);
      for (int k = 0; k < frac; ++k) f.push_back(static_cast<char>('0' + (random() % 3 == 0 ? 0 : random() % 10)));
    }
    cases.push_back({dtFloat, myct::Double, 0, f});
    // Time stamps: fields in and out of range, every scale, wrong layouts.
    const int scale = static_cast<int>(random() % 7);
    char ts[40];
    std::snprintf(ts, sizeof ts, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(random() % 10000),
                  static_cast<int>(random() % 14), static_cast<int>(random() % 33), static_cast<int>(random() % 25),
                  static_cast<int>(random() % 61), static_cast<int>(random() % 61));
    std::string t = ts;
    const int fraction = random() % 5 == 0 ? scale + 1 : scale;
    if (fraction > 0) t.push_back('.');
    for (int k = 0; k < fraction; ++k) t.push_back(static_cast<char>('0' + random() % 10));
    if (random() % 9 == 0) t[static_cast<size_t>(random() % t.size())] = 'x';
    cases.push_back({dtSQLTimeStamp, random() % 4 == 0 ? myct::Timestamp : myct::DateTime, scale, t});
  }
  for (const char* text : {"0", "-0", "0.1", "1.0", "0.00001", "0.000001", "123456789012345", "1234567890123456",
                           "0.123456789012345", "0.1234567890123456", "1e5", "-12.5", "00.5", ".5"})
    cases.push_back({dtFloat, myct::Double, 0, text});
  for (const char* text : {"2024-01-02 03:04:05", "0000-00-00 00:00:00", "2024-00-10 10:00:00",
                           "2024-01-00 10:00:00", "9999-12-31 23:59:59", "2024-01-02T03:04:05"})
    cases.push_back({dtSQLTimeStamp, myct::DateTime, 0, text});
  // Decimals: DECIMAL(p, s) texts with and without the column's scale,
  // leading zeros, negative zeros, more integer digits than the precision.
  struct DecimalCase {
    int Precision, Scale;
    const char* Text;
  } decimals[] = {{12, 4, "-12345678.1234"}, {12, 4, "0.0000"}, {12, 4, "-0.0000"}, {12, 4, "-0.5000"},
                  {12, 4, "1.50"},           {12, 4, "01.5000"}, {12, 4, ".5000"},  {12, 4, "123456789.0000"},
                  {5, 0, "-99999"},          {5, 0, "0"},       {5, 0, "-0"},      {5, 0, "5."},
                  {38, 0, "99999999999999999999999999999999999999"},
                  {38, 10, "1234567890123456789012345678.0123456789"}, {20, 19, "1.0000000000000000001"}};
  for (const DecimalCase& d : decimals) cases.push_back({dtODBCDecimal, myct::NewDecimal, d.Scale, d.Text});
  for (int i = 0; i < 2000; ++i) {
    const int scale = static_cast<int>(random() % 8);
    std::string t = random() % 3 == 0 ? "-" : "";
    const int whole = 1 + static_cast<int>(random() % 12);
    for (int k = 0; k < whole; ++k) t.push_back(static_cast<char>('0' + (k == 0 && random() % 2 ? 0 : random() % 10)));
    const int frac = random() % 5 == 0 ? static_cast<int>(random() % 9) : scale;
    if (frac > 0) t.push_back('.');
    for (int k = 0; k < frac; ++k) t.push_back(static_cast<char>('0' + random() % 10));
    cases.push_back({dtODBCDecimal, myct::NewDecimal, scale, t});
  }
  int marked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text + " type " + std::to_string(c.Type) + " scale " + std::to_string(c.Scale));
    const int length = c.Type == dtSQLTimeStamp   ? 19 + (c.Scale > 0 ? c.Scale + 1 : 0)
                       : c.Type == dtODBCDecimal ? (c.Text.size() > 30 ? 38 : 8 + c.Scale)
                                                 : 20;
    BoundField b(c.Type, length, c.MySQLType);
    b.Field->Scale = static_cast<uint16_t>(c.Scale);
    const auto* v = reinterpret_cast<const uint8_t*>(c.Text.data());
    const auto len = static_cast<int32_t>(c.Text.size());
    // The general readers' bytes.
    std::vector<uint8_t> general(32, 0);
    bool generalFailed = false;
    try {
      if (c.Type == dtODBCDecimal) {
        // The plain reader of any decimal text; the texts it refuses are
        // read by the general path, which no quick reader takes.
        BoundField probe(c.Type, length, c.MySQLType);
        probe.Field->Scale = static_cast<uint16_t>(c.Scale);
        probe.RecordBytes("0", generalFailed);
        DB_NUMERIC layout;
        std::memcpy(&layout, probe.Rec.data() + probe.Field->DataOffset, sizeof layout);
        DB_NUMERIC num{};
        generalFailed = !TryPlainDecimalToDBNumeric(c.Text, layout.precision, layout.scale, num);
        std::memcpy(general.data(), &num, sizeof num);
      } else if (c.Type == dtFloat) {
        const double x = TMyValueDecoder::TextToDouble(v, len);
        std::memcpy(general.data(), &x, sizeof x);
      } else if (c.Type == dtSQLTimeStamp) {
        b.Decoder.TextToSQLTimeStamp(*b.Field, v, len, general.data());
      } else {
        TMyValueDecoder::TextToInt(c.Type, v, len, general.data());
      }
    } catch (const std::exception&) {
      generalFailed = true;
    }
    bool isNull = true;
    try {
      b.RecordBytes(c.Text, isNull);
    } catch (const std::exception&) {
      EXPECT_TRUE(generalFailed);
      EXPECT_FALSE(b.Decoder.TextIsPlain);
      continue;
    }
    if (generalFailed && c.Type == dtODBCDecimal) {
      EXPECT_FALSE(b.Decoder.TextIsPlain);
      continue;
    }
    ASSERT_FALSE(generalFailed);
    const int32_t size = TMyValueDecoder::NumberValueSize(c.Type);
    ASSERT_GT(size, 0);
    EXPECT_EQ(std::memcmp(b.Rec.data() + b.Field->DataOffset, general.data(), static_cast<size_t>(size)), 0);
    const bool plain = TMyValueDecoder::IsPlainNumberText(*b.Field, b.Rec.data(), v, len);
    if (!b.Decoder.TextIsPlain) continue;
    ++marked;
    EXPECT_TRUE(plain);
    for (uint16_t buffer : {dtAStr, dtWStr}) {
      for (int64_t capacity : {int64_t{1} * (buffer == dtWStr ? 2 : 1), static_cast<int64_t>(len), 64 + int64_t{len}}) {
        if (capacity < (buffer == dtWStr ? 2 : 1)) continue;
        std::vector<uint8_t> checked(static_cast<size_t>(capacity) + 8, 0xCD), known(checked);
        const int64_t a = b.Decoder.WriteNumberText(*b.Field, b.Rec.data(), checked.data(), buffer, capacity, v, len);
        const int64_t k =
            b.Decoder.WriteNumberText(*b.Field, b.Rec.data(), known.data(), buffer, capacity, v, len, true);
        EXPECT_EQ(a, k);
        EXPECT_EQ(checked, known);
      }
    }
  }
  // Most random integers and many doubles and time stamps are plain.
  EXPECT_GT(marked, 3000);
}

}  // namespace
}  // namespace ombrix
