// Interval structures (SQL_INTERVAL_STRUCT) of the thirteen kinds: the
// interval text written and read back for every kind with signs, fractions
// and qualifiers with precisions; numbers, times, bytes and other kinds
// into and out of intervals with their statuses; destinations guarded
// against overruns.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "odbc/conversion/ConvTestSupport.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "runtime/MemData.h"

namespace ombrix {
namespace {

using CS = TConvertStatus;
using IC = TODBCIntervalConverters;
using convtest::Info;
using convtest::Magnitude;
using convtest::Num;
using convtest::TGuarded;

using TF = std::array<uint32_t, 5>;  // F1 .. F5

// Builds a structure from its kind, its sign (1 for negative) and five fields. The fields start at
// byte 8, after the type and the sign, and take 20 bytes. F1 holds years or days, F2 months or
// hours, F3 minutes, F4 seconds and F5 the fraction.
TSQLIntervalStruct Iv(int kind, int sign, TF f) {
  TSQLIntervalStruct s{};
  s.interval_type = kind;
  s.interval_sign = static_cast<int16_t>(sign);
  std::memcpy(reinterpret_cast<uint8_t*>(&s) + 8, f.data(), 20);
  return s;
}

// Takes an untyped pointer so that it can read a structure and a raw guarded buffer alike. Indexes
// are one lower than the field names: F2 is element 1.
TF FieldsOf(const void* p) {
  TF f;
  std::memcpy(f.data(), static_cast<const uint8_t*>(p) + 8, 20);
  return f;
}

// Kind runs from 1 to 13 and decides which of the five fields mean anything; Sign is 1 for a
// negative interval.
struct TextCase {
  int Kind, Sign;
  TF F;
  const char* Text;
};

// One value of every kind, with and without signs and fractions.
const TextCase kTexts[] = {
    {1, 0, {5, 0, 0, 0, 0}, "{INTERVAL '5' YEAR}"},
    {2, 1, {0, 11, 0, 0, 0}, "{INTERVAL -'11' MONTH}"},
    {3, 0, {7, 0, 0, 0, 0}, "{INTERVAL '7' DAY}"},
    {4, 0, {0, 25, 0, 0, 0}, "{INTERVAL '25' HOUR}"},
    {5, 1, {0, 0, 90, 0, 0}, "{INTERVAL -'90' MINUTE}"},
    {6, 0, {0, 0, 0, 5, 25}, "{INTERVAL '5.25' SECOND}"},
    {6, 1, {0, 0, 0, 59, 0}, "{INTERVAL -'59' SECOND}"},
    {7, 1, {1, 2, 0, 0, 0}, "{INTERVAL -'1-2' YEAR TO MONTH}"},
    {8, 0, {3, 4, 0, 0, 0}, "{INTERVAL '3 4' DAY TO HOUR}"},
    {9, 0, {3, 4, 5, 0, 0}, "{INTERVAL '3 4:5' DAY TO MINUTE}"},
    {10, 1, {1, 2, 3, 4, 0}, "{INTERVAL -'1 2:3:4' DAY TO SECOND}"},
    {10, 0, {1, 2, 3, 4, 5}, "{INTERVAL '1 2:3:4.5' DAY TO SECOND}"},
    {11, 0, {0, 12, 30, 0, 0}, "{INTERVAL '12:30' HOUR TO MINUTE}"},
    {12, 0, {0, 2, 3, 4, 0}, "{INTERVAL '2:3:4' HOUR TO SECOND}"},
    {12, 1, {0, 2, 3, 4, 123456}, "{INTERVAL -'2:3:4.123456' HOUR TO SECOND}"},
    {13, 0, {0, 0, 3, 4, 0}, "{INTERVAL '3:4' MINUTE TO SECOND}"},
    {13, 0, {0, 0, 3, 4, 5}, "{INTERVAL '3:4.5' MINUTE TO SECOND}"},
};

TEST(ODBCInterval, TextOfEveryKind) {
  for (const TextCase& c : kTexts) {
    const TSQLIntervalStruct s = Iv(99, c.Sign, c.F);  // the type field is not read
    AnsiString text;
    EXPECT_EQ(IC::IntervalToText(&s, c.Kind, text, 100), CS::csSuccess);
    EXPECT_EQ(text, c.Text);
    // Through a text destination of the exact size.
    const auto len = static_cast<int32_t>(std::strlen(c.Text));
    // One byte more than the text for its terminator, so a write past an exact fit would damage
    // the guard.
    TGuarded d(static_cast<size_t>(len) + 1);
    TConvertInfo i = Info(&s, d.Data(), false, len);
    // For an interval source the kind travels in SourceScale, and for an interval destination in
    // DestScale. Conversions in these tests depend on the caller setting it.
    i.SourceScale = c.Kind;
    EXPECT_EQ(IC::ODBCIntervalToAStr(i), CS::csSuccess);
    EXPECT_EQ(d.Text(), c.Text);
    EXPECT_TRUE(d.GuardIntact());
  }
  // Kind 0 is outside the thirteen. The writer still succeeds, taking F1 as the value and leaving
  // the qualifier empty, which explains the space before the closing brace.
  const TSQLIntervalStruct s = Iv(0, 0, {8, 0, 0, 0, 0});
  AnsiString text;
  EXPECT_EQ(IC::IntervalToText(&s, 0, text, 100), CS::csSuccess);
  EXPECT_EQ(text, "{INTERVAL '8' }");
}

// Every literal reads back into its kind and no other.
TEST(ODBCInterval, TextReadsBackIntoItsKindOnly) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.Text);
    // Tries each literal against all thirteen kinds. The qualifier in the text must match the
    // requested kind exactly: a DAY literal is refused for DAY TO HOUR even though that kind has a
    // day field.
    for (int kind = 1; kind <= 13; ++kind) {
      TSQLIntervalStruct s{};
      const CS st = IC::TextToInterval(c.Text, s, kind);
      if (kind != c.Kind) {
        EXPECT_EQ(st, CS::csInvalidIntervalValue) << kind;
        continue;
      }
      // Stops the test on a failure, since comparing the fields of a structure that was never
      // filled would only add noise.
      ASSERT_EQ(st, CS::csSuccess);
      EXPECT_EQ(s.interval_type, c.Kind);
      EXPECT_EQ(s.interval_sign, c.Sign);
      EXPECT_EQ(FieldsOf(&s), c.F);
    }
  }
}

TEST(ODBCInterval, TextForms) {
  struct Case {
    const char* Text;
    int Kind;
    CS Status;
    int Sign;
    TF F;
  };
  const CS bad = CS::csInvalidIntervalValue;
  // Text without a qualifier takes its meaning from the requested kind: 1:30 is one minute 30
  // seconds for kind 13 and one hour 30 minutes for kind 11. Once a qualifier is present the value
  // must be quoted, so 7 DAY fails. Precisions in parentheses must be numbers but do not change
  // the value. An opening brace needs its closing one, and 2147483648 is one past the largest
  // signed 32-bit number.
  const Case cases[] = {
      {"{INTERVAL '1 2:3:4.5' DAY TO SECOND}", 10, CS::csSuccess, 0, {1, 2, 3, 4, 5}},
      {"{INTERVAL '1 2:3:4.5' DAY TO SECOND}", 12, bad, 0, {}},
      {"1:30", 13, CS::csSuccess, 0, {0, 0, 1, 30, 0}},
      {"1:30", 11, CS::csSuccess, 0, {0, 1, 30, 0, 0}},
      {"'7' DAY", 3, CS::csSuccess, 0, {7, 0, 0, 0, 0}},
      {"7 DAY", 3, bad, 0, {}},
      {"7", 1, CS::csSuccess, 0, {7, 0, 0, 0, 0}},
      {"7", 2, CS::csSuccess, 0, {0, 7, 0, 0, 0}},
      {"7", 4, CS::csSuccess, 0, {0, 7, 0, 0, 0}},
      {"7", 5, CS::csSuccess, 0, {0, 0, 7, 0, 0}},
      {"7", 6, CS::csSuccess, 0, {0, 0, 0, 7, 0}},
      {"7", 7, bad, 0, {}},
      {"-7", 3, CS::csSuccess, 1, {7, 0, 0, 0, 0}},
      {"+7", 3, CS::csSuccess, 0, {7, 0, 0, 0, 0}},
      {"'1' DAY(5)", 3, CS::csSuccess, 0, {1, 0, 0, 0, 0}},
      {"'1' DAY(X)", 3, bad, 0, {}},
      {"'1.5' SECOND(2,3)", 6, CS::csSuccess, 0, {0, 0, 0, 1, 5}},
      {"'1' SECOND(2,X)", 6, bad, 0, {}},
      {"interval '3' month", 2, CS::csSuccess, 0, {0, 3, 0, 0, 0}},
      {"INTERVAL -'3:4' MINUTE TO SECOND", 13, CS::csSuccess, 1, {0, 0, 3, 4, 0}},
      {"'1 2' DAY(3) TO HOUR", 8, CS::csSuccess, 0, {1, 2, 0, 0, 0}},
      {"'1' DAY TO", 3, bad, 0, {}},
      {"'1-2' DAY TO HOUR", 8, bad, 0, {}},
      {"'1 2' HOUR TO DAY", 8, bad, 0, {}},
      {"'1' DAY garbage", 3, bad, 0, {}},
      {"'1' FOO", 3, bad, 0, {}},
      {"{INTERVAL '1' DAY", 3, bad, 0, {}},
      {"'2147483648' DAY", 3, bad, 0, {}},
      {"'1 2:3:4.5.6' DAY TO SECOND", 10, bad, 0, {}},  // nothing may follow the fraction
      {"''", 3, bad, 0, {}},
      {"", 3, bad, 0, {}},
      {"abc", 3, bad, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " kind " + std::to_string(c.Kind));
    TSQLIntervalStruct s{};
    EXPECT_EQ(IC::TextToInterval(c.Text, s, c.Kind), c.Status);
    // Refused rows carry empty placeholders for sign and fields, so only the status is compared
    // for them.
    if (c.Status != CS::csSuccess) continue;
    EXPECT_EQ(s.interval_type, c.Kind);
    EXPECT_EQ(s.interval_sign, c.Sign);
    EXPECT_EQ(FieldsOf(&s), c.F);
  }
}

TEST(ODBCInterval, TextSourceStoresOnlyAValue) {
  const std::u16string w = u"{INTERVAL '2' HOUR}";
  TGuarded d(sizeof(TSQLIntervalStruct));
  TConvertInfo i = Info(w.data(), d.Data(), false);
  i.SourceLen = static_cast<int32_t>(w.size());
  i.DestScale = 4;
  EXPECT_EQ(IC::WStrToODBCInterval(i), CS::csSuccess);
  EXPECT_EQ(FieldsOf(d.Data())[1], 2u);
  // The same HOUR text asked for as DAY. It goes to a fresh buffer because the first one already
  // holds a value and could not show that nothing was written.
  i.DestScale = 3;
  TGuarded e(sizeof(TSQLIntervalStruct));
  i.Dest = e.Data();
  EXPECT_EQ(IC::WStrToODBCInterval(i), CS::csInvalidIntervalValue);
  EXPECT_TRUE(e.Untouched());
}

TEST(ODBCInterval, TextDestinationTooShort) {
  const TSQLIntervalStruct s = Iv(6, 0, {0, 0, 0, 5, 25});  // {INTERVAL '5.25' SECOND}: 24 characters
  struct Case {
    int32_t DestLen;
    CS Status;
    const char* Stored;
  };
  // The status depends on where the cut falls. Twelve characters still hold the whole seconds, the
  // 5, so only a fraction counts as lost, even when the cut is in the qualifier. At eleven the
  // number itself is gone and the result is an overflow.
  const Case cases[] = {
      {24, CS::csSuccess, "{INTERVAL '5.25' SECOND}"},
      {20, CS::csFractionTruncated, "{INTERVAL '5.25' SEC"},
      {12, CS::csFractionTruncated, "{INTERVAL '5"},
      {11, CS::csValueOverflow, "{INTERVAL '"},
      {0, CS::csValueOverflow, ""},
  };
  for (const Case& c : cases) {
    for (bool ignore : {false, true}) {
      // With a capacity of 0 the buffer is a single byte, which can take the terminator and
      // nothing else.
      TGuarded d(static_cast<size_t>(c.DestLen) + 1);
      TConvertInfo i = Info(&s, d.Data(), ignore, c.DestLen);
      i.SourceScale = 6;
      EXPECT_EQ(IC::ODBCIntervalToAStr(i), c.Status);
      EXPECT_TRUE(d.GuardIntact());
      if (ignore || c.Status == CS::csSuccess) EXPECT_EQ(d.Text(), c.Stored);
      else EXPECT_TRUE(d.Untouched());
    }
  }
}

TEST(ODBCInterval, SingleFieldsAsNumbers) {
  const TSQLIntervalStruct sec = Iv(6, 0, {0, 0, 0, 5, 25});
  int32_t n = 0;
  TConvertInfo i = Info(&sec, &n, true);
  i.SourceScale = 6;
  EXPECT_EQ(IC::ODBCIntervalToInt32(i), CS::csFractionTruncated);
  EXPECT_EQ(n, 5);
  double d = 0;
  // The same block is reused for the next targets, with source and kind unchanged; only the
  // destination and, for BCD, its precision and scale are replaced.
  i.Dest = &d;
  EXPECT_EQ(IC::ODBCIntervalToFloat(i), CS::csSuccess);
  EXPECT_EQ(d, 5.25);
  int32_t ms = 0;
  i.Dest = &ms;
  EXPECT_EQ(IC::ODBCIntervalToTime(i), CS::csSuccess);
  // The time conversion counts F5 as milliseconds: 5 * 1000 + 25 = 5025. The text and
  // floating-point conversions read the same 25 as the decimal digits of 5.25.
  EXPECT_EQ(ms, 5025);
  int64_t bcd = 0;
  i.Dest = &bcd;
  i.DestLen = 18;
  i.DestScale = 4;
  EXPECT_EQ(IC::ODBCIntervalToBCD(i), CS::csSuccess);
  // The destination is a 64-bit integer scaled by four decimals, so 5.25 is stored as 52500.
  EXPECT_EQ(bcd, 52500);

  const TSQLIntervalStruct day = Iv(3, 1, {300, 0, 0, 0, 0});
  struct Case {
    TConvertProcedure Routine;
    size_t Size;
    CS Status;
    int64_t Stored;
  };
  // Out of range values go to the nearest limit when errors are ignored: -300 becomes -128 in a
  // signed byte and 0 in the unsigned types. Sixteen bits are enough to hold it unchanged.
  const Case cases[] = {
      {&IC::ODBCIntervalToInt8, 1, CS::csValueOutOfRange, -128},
      {&IC::ODBCIntervalToUInt8, 1, CS::csValueOutOfRange, 0},
      {&IC::ODBCIntervalToInt16, 2, CS::csSuccess, -300},
      {&IC::ODBCIntervalToUInt64, 8, CS::csValueOutOfRange, 0},
      {&IC::ODBCIntervalToInt64, 8, CS::csSuccess, -300},
  };
  for (const Case& c : cases) {
    TGuarded g(c.Size);
    TConvertInfo j = Info(&day, g.Data(), true);
    j.SourceScale = 3;
    EXPECT_EQ(c.Routine(j), c.Status);
    int64_t v = 0;
    std::memcpy(&v, g.Data(), c.Size);
    // Only the low Size bytes of v were filled, so the value is shifted up and back to extend its
    // sign. For two bytes the shift is 48, and FED4 becomes -300. The shift up is done unsigned to
    // keep it well defined.
    const unsigned shift = static_cast<unsigned>(64 - 8 * c.Size);
    EXPECT_EQ(static_cast<int64_t>(static_cast<uint64_t>(v) << shift) >> shift, c.Stored);
    EXPECT_TRUE(g.GuardIntact());
  }
  // A kind of several fields is no number.
  const TSQLIntervalStruct dts = Iv(10, 0, {1, 2, 3, 4, 0});
  TGuarded g(4);
  TConvertInfo k = Info(&dts, g.Data(), false);
  k.SourceScale = 10;
  EXPECT_EQ(IC::ODBCIntervalToInt32(k), CS::csInvalidDataMapping);
  EXPECT_TRUE(g.Untouched());
  // Into a numeric structure.
  TSQLNumericStruct num{};
  // Precision 38 and one decimal, so 300 is stored with the magnitude 3000.
  TConvertInfo m = Info(&day, &num, false, 38, 1);
  m.SourceScale = 3;
  EXPECT_EQ(IC::ODBCIntervalToODBCNumeric(m), CS::csSuccess);
  EXPECT_EQ(Magnitude(num), "3000");
  // The sign conventions are opposite: a numeric structure marks a negative number with 0, an
  // interval with 1.
  EXPECT_EQ(num.sign, 0);
}

TEST(ODBCInterval, NumbersIntoSingleFields) {
  // Int64 beyond 32 bits.
  const int64_t big = 4294967296LL;
  TGuarded d(sizeof(TSQLIntervalStruct));
  TConvertInfo i = Info(&big, d.Data(), false);
  i.DestScale = 3;
  EXPECT_EQ(IC::Int64ToODBCInterval(i), CS::csValueOutOfRange);
  EXPECT_TRUE(d.Untouched());
  i.IgnoreConvertErrors = true;
  EXPECT_EQ(IC::Int64ToODBCInterval(i), CS::csValueOutOfRange);
  EXPECT_EQ(FieldsOf(d.Data())[0], 4294967295u);

  // Int32 3 into MONTH and into SECOND: the other fields are cleared.
  const int32_t three = 3;
  // Starts with a negative sign and nines in all fields, so anything the conversion fails to reset
  // shows up in the checks below.
  TSQLIntervalStruct s = Iv(0, 1, {9, 9, 9, 9, 9});
  i = Info(&three, &s, false);
  i.DestScale = 2;
  EXPECT_EQ(IC::Int32ToODBCInterval(i), CS::csSuccess);
  EXPECT_EQ(FieldsOf(&s), (TF{0, 3, 0, 0, 0}));
  EXPECT_EQ(s.interval_type, 2);
  EXPECT_EQ(s.interval_sign, 0);
  s = Iv(0, 0, {9, 9, 9, 9, 9});
  i.DestScale = 6;
  EXPECT_EQ(IC::Int32ToODBCInterval(i), CS::csSuccess);
  EXPECT_EQ(FieldsOf(&s), (TF{0, 0, 0, 3, 0}));

  // Negative values set the sign; an invalid kind writes nothing for the
  // narrow integers even with errors ignored.
  const int16_t minus = -5;
  TGuarded e(sizeof(TSQLIntervalStruct));
  i = Info(&minus, e.Data(), true);
  i.DestScale = 5;
  EXPECT_EQ(IC::Int16ToODBCInterval(i), CS::csSuccess);
  const auto r = ReadBuffer<TSQLIntervalStruct>(e.Data());
  EXPECT_EQ(r.interval_sign, 1);
  // The field holds the magnitude, 5, at the MINUTE place; the minus is kept in the sign alone.
  EXPECT_EQ(FieldsOf(&r)[2], 5u);
  TGuarded f(sizeof(TSQLIntervalStruct));
  i = Info(&minus, f.Data(), true);
  // DAY TO MINUTE has several fields, and a single number cannot say how to fill them, so the
  // mapping is refused.
  i.DestScale = 9;
  EXPECT_EQ(IC::Int16ToODBCInterval(i), CS::csInvalidDataMapping);
  EXPECT_TRUE(f.Untouched());

  // Floating-point, BCD, Boolean and numeric sources.
  struct Case {
    TConvertProcedure Routine;
    const void* Source;
    int Kind;
    CS Status;
    int Sign;
    uint32_t Value;
  };
  // 1e19 is beyond the signed 64-bit range. Unlike the large integer above, it is stored as 0
  // rather than as the largest field value.
  const double twoHalf = 2.5, huge = 1e19;
  // BCD sources are integers scaled by four decimals: 30000 is 3, and 12345 is 1.2345, whose
  // fraction is cut to leave 1.
  const int64_t bcd3 = 30000, bcdFrac = 12345;
  const TBcd fmt = StrToBcd("-42");
  // With all bits set the Boolean counts as -1, so the interval gets a negative sign and the
  // magnitude 1.
  const uint16_t truth = 0xFFFF;
  const TSQLNumericStruct num = Num("42", 0);
  const Case cases[] = {
      {&IC::FloatToODBCInterval, &twoHalf, 3, CS::csFractionTruncated, 0, 2},
      {&IC::FloatToODBCInterval, &huge, 3, CS::csValueOutOfRange, 0, 0},
      {&IC::BCDToODBCInterval, &bcd3, 4, CS::csSuccess, 0, 3},
      {&IC::BCDToODBCInterval, &bcdFrac, 4, CS::csFractionTruncated, 0, 1},
      {&IC::FmtBCDToODBCInterval, &fmt, 5, CS::csSuccess, 1, 42},
      {&IC::BoolToODBCInterval, &truth, 1, CS::csSuccess, 1, 1},
      {&IC::ODBCNumericToODBCInterval, &num, 5, CS::csSuccess, 0, 42},
  };
  for (const Case& c : cases) {
    TSQLIntervalStruct out{};
    TConvertInfo j = Info(c.Source, &out, true);
    j.DestScale = c.Kind;
    EXPECT_EQ(c.Routine(j), c.Status);
    EXPECT_EQ(out.interval_type, c.Kind);
    EXPECT_EQ(out.interval_sign, c.Sign);
    // Finds where a single-field kind keeps its value: YEAR and DAY in F1, MONTH and HOUR in F2,
    // MINUTE in F3, SECOND in F4.
    const int place = c.Kind == 1 || c.Kind == 3 ? 0 : c.Kind == 2 || c.Kind == 4 ? 1 : c.Kind == 5 ? 2 : 3;
    EXPECT_EQ(FieldsOf(&out)[static_cast<size_t>(place)], c.Value);
  }
}

TEST(ODBCInterval, BetweenKinds) {
  struct Case {
    int From, To;
    TF F;
    CS Status;
    TF Result;  // stored without errors ignored when the status is csSuccess
  };
  // Fields both kinds have are copied, and whole fields the target lacks must be zero, else the
  // value is out of range: 1 day 5 hours does not fit DAY, 1 day 0 hours does. A place in common
  // is not enough, since YEAR and DAY both use F1 and are still refused.
  const Case cases[] = {
      {8, 3, {1, 5, 0, 0, 0}, CS::csValueOutOfRange, {}},       // DAY TO HOUR with hours into DAY
      {8, 3, {1, 0, 0, 0, 0}, CS::csSuccess, {1, 0, 0, 0, 0}},
      {10, 3, {2, 0, 0, 0, 7}, CS::csSuccess, {2, 0, 0, 0, 0}},  // a lone fraction is dropped
      {3, 10, {2, 0, 0, 0, 0}, CS::csSuccess, {2, 0, 0, 0, 0}},
      {12, 13, {0, 0, 3, 4, 5}, CS::csSuccess, {0, 0, 3, 4, 5}},
      {12, 13, {0, 1, 3, 4, 5}, CS::csValueOutOfRange, {}},
      {7, 2, {0, 11, 0, 0, 0}, CS::csSuccess, {0, 11, 0, 0, 0}},
      {1, 3, {1, 0, 0, 0, 0}, CS::csInvalidDataMapping, {}},  // YEAR into DAY
      {1, 2, {1, 0, 0, 0, 0}, CS::csInvalidDataMapping, {}},  // no field in common
      {8, 13, {1, 2, 0, 0, 0}, CS::csInvalidDataMapping, {}},
      {11, 6, {0, 1, 2, 0, 0}, CS::csInvalidDataMapping, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + " -> " + std::to_string(c.To));
    // All sources are negative, so the sign check on the results shows that it is carried over and
    // not set to a default.
    const TSQLIntervalStruct src = Iv(c.From, 1, c.F);
    TGuarded d(sizeof(TSQLIntervalStruct));
    TConvertInfo i = Info(&src, d.Data(), false);
    i.SourceScale = c.From;
    i.DestScale = c.To;
    EXPECT_EQ(IC::ODBCIntervalToODBCInterval(i), c.Status);
    EXPECT_TRUE(d.GuardIntact());
    if (c.Status != CS::csSuccess) {
      EXPECT_TRUE(d.Untouched());
      continue;
    }
    const auto r = ReadBuffer<TSQLIntervalStruct>(d.Data());
    EXPECT_EQ(r.interval_type, c.To);
    EXPECT_EQ(r.interval_sign, 1);
    EXPECT_EQ(FieldsOf(&r), c.Result);
  }
  // With errors ignored a kind that cannot map still gets its type, sign and
  // the field in its own place.
  const TSQLIntervalStruct month = Iv(2, 1, {0, 4, 0, 0, 0});
  TSQLIntervalStruct out = Iv(0, 0, {0, 0, 0, 0, 0});
  TConvertInfo i = Info(&month, &out, true);
  i.SourceScale = 2;
  i.DestScale = 4;  // HOUR: its place is F2
  EXPECT_EQ(IC::ODBCIntervalToODBCInterval(i), CS::csInvalidDataMapping);
  EXPECT_EQ(out.interval_type, 4);
  EXPECT_EQ(out.interval_sign, 1);
  EXPECT_EQ(FieldsOf(&out)[1], 4u);
}

TEST(ODBCInterval, TimesIntoIntervals) {
  const int32_t oneThirty = 90 * 60000;  // 01:30:00
  struct Case {
    int Kind;
    CS Status;
    TF F;
  };
  // A time is not rounded to fit. 01:30:00 into HOUR would lose 30 minutes, and into MINUTE TO
  // SECOND it would lose the hour, so both are out of range. DAY has no time field at all and is
  // an invalid mapping.
  const Case cases[] = {
      {4, CS::csValueOutOfRange, {}},
      {11, CS::csSuccess, {0, 1, 30, 0, 0}},
      {12, CS::csSuccess, {0, 1, 30, 0, 0}},
      {13, CS::csValueOutOfRange, {}},
      {3, CS::csInvalidDataMapping, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Kind);
    TGuarded d(sizeof(TSQLIntervalStruct));
    TConvertInfo i = Info(&oneThirty, d.Data(), false);
    i.DestScale = c.Kind;
    EXPECT_EQ(IC::TimeToODBCInterval(i), c.Status);
    if (c.Status != CS::csSuccess) {
      EXPECT_TRUE(d.Untouched());
      continue;
    }
    EXPECT_EQ(FieldsOf(d.Data()), c.F);
  }
  // A date-time on another day than the zero date loses its date.
  const double other = TimeStampToMSecs(TTimeStamp{3723004, DateDelta + 1});  // +1 day 01:02:03.004
  TSQLIntervalStruct s{};
  TConvertInfo i = Info(&other, &s, false);
  i.DestScale = 12;
  EXPECT_EQ(IC::DateTimeToODBCInterval(i), CS::csDataTruncated);
  i.IgnoreConvertErrors = true;
  EXPECT_EQ(IC::DateTimeToODBCInterval(i), CS::csDataTruncated);
  // 3723004 ms is 1 h, 2 min, 3 s and 4 ms, and the milliseconds go into F5 as the plain number 4.
  EXPECT_EQ(FieldsOf(&s), (TF{0, 1, 2, 3, 4}));
  // A negative count of milliseconds is no date-time, so it is reported as invalid and not as a
  // lost date.
  const double negative = -5.0;
  i = Info(&negative, &s, false);
  i.DestScale = 12;
  EXPECT_EQ(IC::DateTimeToODBCInterval(i), CS::csInvalidDateTimeValue);

  // Back into times: an hour of 24 is no time of day.
  const TSQLIntervalStruct h24 = Iv(4, 0, {0, 24, 0, 0, 0});
  int32_t ms = 7;
  TConvertInfo j = Info(&h24, &ms, false);
  j.SourceScale = 4;
  EXPECT_EQ(IC::ODBCIntervalToTime(j), CS::csInvalidDateTimeValue);
  EXPECT_EQ(ms, 7);
  // Nor is an interval before midnight or one of whole days: the sign and
  // the days are not dropped. A negative zero is midnight.
  const TSQLIntervalStruct notTimes[] = {Iv(12, 1, {0, 1, 2, 3, 0}), Iv(6, 1, {0, 0, 0, 0, 5}),
                                         Iv(10, 0, {1, 2, 0, 0, 0}), Iv(8, 0, {3, 0, 0, 0, 0}),
                                         Iv(9, 1, {0, 0, 1, 0, 0})};
  for (const TSQLIntervalStruct& v : notTimes) {
    // Reset for each value, so that a result stored by an earlier pass could not hide a write by a
    // later one.
    ms = 7;
    j = Info(&v, &ms, false);
    // The type field only serves here to hand the kind over; the conversion is told the kind
    // through SourceScale.
    j.SourceScale = v.interval_type;
    EXPECT_EQ(IC::ODBCIntervalToTime(j), CS::csInvalidDateTimeValue) << v.interval_type;
    EXPECT_EQ(ms, 7);
  }
  const TSQLIntervalStruct negativeZero = Iv(12, 1, {0, 0, 0, 0, 0});
  j = Info(&negativeZero, &ms, false);
  j.SourceScale = 12;
  EXPECT_EQ(IC::ODBCIntervalToTime(j), CS::csSuccess);
  EXPECT_EQ(ms, 0);
  // A kind with a day field is accepted as long as the days are zero: 2 h, 3 min, 4 s and 5 ms
  // make 7384005.
  const TSQLIntervalStruct zeroDays = Iv(10, 0, {0, 2, 3, 4, 5});
  j = Info(&zeroDays, &ms, false);
  j.SourceScale = 10;
  EXPECT_EQ(IC::ODBCIntervalToTime(j), CS::csSuccess);
  EXPECT_EQ(ms, 7384005);
  const TSQLIntervalStruct hms = Iv(12, 0, {0, 1, 2, 3, 4});
  double dt = 0;
  j = Info(&hms, &dt, false);
  j.SourceScale = 12;
  EXPECT_EQ(IC::ODBCIntervalToDateTime(j), CS::csSuccess);
  // An interval has no date of its own, so the time is placed on the zero date.
  EXPECT_EQ(dt, TimeStampToMSecs(TTimeStamp{3723004, DateDelta}));
  // The same structure declared as YEAR TO MONTH. Its bytes have not changed, but that kind has no
  // time fields and cannot become a date-time.
  j.SourceScale = 7;
  EXPECT_EQ(IC::ODBCIntervalToDateTime(j), CS::csInvalidDataMapping);
}

TEST(ODBCInterval, BytesAreTheTwentyEightBytesOfTheStructure) {
  const TSQLIntervalStruct s = Iv(10, 1, {1, 2, 3, 4, 5});
  TGuarded d(sizeof s);
  // No kind is passed, because the structure is copied byte for byte: 8 bytes up to the fields and
  // 20 bytes of fields make the 28.
  TConvertInfo i = Info(&s, d.Data(), false, 28);
  EXPECT_EQ(IC::ODBCIntervalToBytes(i), CS::csSuccess);
  EXPECT_EQ(std::memcmp(d.Data(), &s, sizeof s), 0);
  TGuarded small(20);
  i = Info(&s, small.Data(), false, 20);
  EXPECT_EQ(IC::ODBCIntervalToBytes(i), CS::csBinaryTruncated);
  EXPECT_TRUE(small.Untouched());

  uint8_t bytes[28];
  std::memcpy(bytes, &s, 28);
  TGuarded back(sizeof s);
  TConvertInfo r = Info(bytes, back.Data(), false);
  // Fewer than 28 bytes cannot be a whole structure, so the source is refused and nothing is
  // copied.
  r.SourceLen = 23;
  EXPECT_EQ(IC::BytesToODBCInterval(r), CS::csInvalidBinaryValue);
  EXPECT_TRUE(back.Untouched());
  r.SourceLen = 28;
  // The type and the sign come with the bytes, so DestScale need not be set; the full comparison
  // below covers them along with the fields.
  EXPECT_EQ(IC::BytesToODBCInterval(r), CS::csSuccess);
  EXPECT_EQ(std::memcmp(back.Data(), &s, sizeof s), 0);
}

}  // namespace
}  // namespace ombrix
