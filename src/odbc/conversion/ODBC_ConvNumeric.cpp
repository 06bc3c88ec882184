// The magnitude of a numeric structure is an unsigned 128-bit integer; the
// compiler's 128-bit arithmetic scales it. Text is the common ground with
// the core's floating-point and decimal values, so that a value converts the
// same way whichever of them it came from.
#include "odbc/conversion/ODBC_ConvNumeric.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "conversion/NXDataTypeMapNumeric.h"
#include "odbc/conversion/ODBC_ConvSupport.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/NXUnaligned.h"
#include "runtime/NXConvert.h"
#include "runtime/NXNumeric.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
using NC = TODBCNumericConverters;
using odbcconv::TBytesKind;
using odbcconv::TTextKind;

__extension__ typedef unsigned __int128 UInt128;

constexpr int32_t kNumericSize = static_cast<int32_t>(sizeof(TSQLNumericStruct));
// The most fraction digits the signed scale byte can describe.
constexpr int32_t kMaxScale = 127;
constexpr UInt128 kMaxMagnitude = ~static_cast<UInt128>(0);
constexpr UInt128 kInt64Limit = static_cast<UInt128>(1) << 63;

UInt128 Magnitude(const TSQLNumericStruct& n) {
  UInt128 m = 0;
  for (int k = 15; k >= 0; --k) m = (m << 8) | n.val[k];
  return m;
}

void SetMagnitude(TSQLNumericStruct& n, UInt128 m) {
  for (int k = 0; k < 16; ++k) {
    n.val[k] = static_cast<uint8_t>(m & 0xFF);
    m >>= 8;
  }
}

TSQLNumericStruct SourceNumeric(const TConvertInfo& i) { return ReadBuffer<TSQLNumericStruct>(i.Source); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

uint8_t PrecisionByte(int32_t p) { return static_cast<uint8_t>(p < 0 ? 0 : (p > 255 ? 255 : p)); }

// The value as text with the run-time library's separator, blanks trimmed:
// the form the run-time library's readers take.
AnsiString PlainText(const TSQLNumericStruct& n) {
  return AnsiString(valuetext::TrimView(NC::InternalNumericToStr(n, FormatSettings())));
}

// ---- out of the structure ----------------------------------------------------------------

template <class T>
CS NumericToInt(TConvertInfo& i, int64_t lo, int64_t hi) {
  const TSQLNumericStruct n = SourceNumeric(i);
  int64_t v = 0;
  const CS st = NC::InternalNumericToInt64(n, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // A value beyond 64 bits lies beyond every range: clamp it by its sign.
  if (st == CS::csValueOutOfRange)
    v = (n.sign != 1) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  if (v < lo || v > hi) {
    if (i.IgnoreConvertErrors) PutUnaligned<T>(i.Dest, static_cast<T>(v < lo ? lo : hi));
    return CS::csValueOutOfRange;
  }
  PutUnaligned<T>(i.Dest, static_cast<T>(v));
  return st;
}

enum class TFloatKind { fkSingle, fkDouble, fkExtended };

CS NumericToFloat(TConvertInfo& i, TFloatKind kind) {
  // Most values need no text: the exact division gives the parse's double.
  if (kind == TFloatKind::fkDouble) {
    double d;
    if (TryDBNumericToDoubleExact(ReadBuffer<DB_NUMERIC>(i.Source), d)) {
      PutUnaligned<double>(i.Dest, d);
      return CS::csSuccess;
    }
  }
  const AnsiString t = PlainText(SourceNumeric(i));
  Extended e = 0;
  double d = 0;
  const bool ok = kind == TFloatKind::fkDouble ? TryStrToFloat(t, d) : TryStrToExtended(t, e);
  CS st = CS::csSuccess;
  if (!ok) {
    if (!i.IgnoreConvertErrors) return CS::csInvalidNumericValue;
    st = CS::csInvalidNumericValue;
    e = 0;
    d = 0;
  }
  switch (kind) {
    case TFloatKind::fkDouble: PutUnaligned<double>(i.Dest, d); break;
    case TFloatKind::fkExtended: NXBitConverter::ExtendedToBytes(e, static_cast<uint8_t*>(i.Dest)); break;
    case TFloatKind::fkSingle: {
      constexpr Extended kSingleMax = std::numeric_limits<float>::max();
      if (e > kSingleMax || e < -kSingleMax) {
        if (!i.IgnoreConvertErrors) return CS::csValueOutOfRange;
        st = DataConverters::Max(st, CS::csValueOutOfRange);
        e = e > 0 ? kSingleMax : -kSingleMax;
      }
      PutUnaligned<float>(i.Dest, static_cast<float>(e));
      break;
    }
  }
  return st;
}

CS NumericToBCD(TConvertInfo& i, bool fmt) {
  TBcd bcd{};
  CS st = CS::csSuccess;
  if (!TryStrToBcd(PlainText(SourceNumeric(i)), bcd)) {
    if (!i.IgnoreConvertErrors) return CS::csInvalidNumericValue;
    st = CS::csInvalidNumericValue;
    bcd = BcdZero();
  }
  const CS w = fmt ? DataConverters::InternalBCDToFmtBCD(bcd, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors)
                   : DataConverters::InternalFmtBCDToBCDAsInt64(bcd, i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
  return DataConverters::Max(st, w);
}

// A text cut within its fraction is truncated data; one whose whole part
// does not fit is another number, an overflow.
CS NumericText(TConvertInfo& i, TTextKind kind) {
  const TFormatSettings& fs = odbcconv::SettingsOf(i);
  const AnsiString text = NC::InternalNumericToStr(SourceNumeric(i), fs);
  const int64_t room = static_cast<int64_t>(i.DestLen) - (i.DestOffset > 0 ? i.DestOffset : 0);
  const CS st = odbcconv::WriteText(i, kind, text);
  if (st != CS::csStringTruncated || i.SourceOffset > 0) return st;
  const size_t point = text.find(fs.DecimalSeparator);
  const size_t whole = point == AnsiString::npos ? text.size() : point;
  return static_cast<int64_t>(whole) > room ? CS::csValueOverflow : st;
}

// ---- into the structure ------------------------------------------------------------------

// A parsed structure is stored when it is whole or errors are ignored.
CS StoreParsed(TConvertInfo& i, const TSQLNumericStruct& n, CS st) {
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteBuffer(i.Dest, n);
  return st;
}

CS TextToNumeric(TConvertInfo& i, const AnsiString& text) {
  TSQLNumericStruct n{};
  const CS st = NC::InternalStrToNumeric(text, n, i.DestLen, i.DestScale);
  return StoreParsed(i, n, st);
}

// The text of a floating-point or decimal value with the status of its
// check against the destination's precision and scale. The general float
// text switches to an exponent for large and small magnitudes; such a value
// is written out in plain digits first, so that 1E20 is the number it
// stands for and not an unreadable text.
CS NumberTextToNumeric(TConvertInfo& i, AnsiString text, CS check) {
  if (text.find_first_of("eE") != AnsiString::npos) {
    TBcd bcd{};
    if (TryStrToBcd(text, bcd)) {
      text = BcdToStr(bcd);
      check = DataConverters::CheckNumericStr(text, i.DestLen, i.DestScale, FormatSettings());
    }
  }
  TSQLNumericStruct n{};
  const CS st = NC::InternalStrToNumeric(text, n, i.DestLen, i.DestScale);
  StoreParsed(i, n, st);
  return DataConverters::Max(check, st);
}

// A floating-point or decimal source through its text checked against the
// destination's precision and scale.
CS NumberToNumeric(TConvertInfo& i, CS (*toText)(const void*, AnsiString&, int32_t, int32_t)) {
  AnsiString t;
  const CS check = toText(i.Source, t, i.DestLen, i.DestScale);
  return NumberTextToNumeric(i, t, check);
}

// A float or double through the plain decimal text of the digits that
// read back as it (fixed notation whatever the magnitude: 1E-300 is 300
// places, 1.7976931348623157E308 309 digits), checked against the
// destination's precision and scale like any decimal text.
template <class F>
CS FloatToNumeric(TConvertInfo& i) {
  const F v = GetUnaligned<F>(i.Source);
  if (!std::isfinite(v)) return CS::csValueOutOfRange;
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) return CS::csValueOutOfRange;
  AnsiString t(buf, r.ptr);
  const TFormatSettings& fs = FormatSettings();
  if (fs.DecimalSeparator != '.') DataConverters::ChangeDecimalSeparator(t, fs.DecimalSeparator);
  return NumberTextToNumeric(i, t, DataConverters::CheckNumericStr(t, i.DestLen, i.DestScale, fs));
}

template <class S>
CS IntToNumeric(TConvertInfo& i) {
  return NC::InternalInt64ToNumeric(static_cast<int64_t>(GetUnaligned<S>(i.Source)), i.Dest, i.DestLen,
                                    i.DestScale, i.IgnoreConvertErrors);
}

}  // namespace

// ---- internal routines -------------------------------------------------------------------

bool NC::NumericMulAdd10(uint8_t* magnitude, uint8_t digit) {
  unsigned carry = digit;
  for (int k = 0; k < 16; ++k) {
    const unsigned t = magnitude[k] * 10u + carry;
    magnitude[k] = static_cast<uint8_t>(t & 0xFF);
    carry = t >> 8;
  }
  return carry == 0;
}

CS NC::InternalStrToNumeric(const AnsiString& text, TSQLNumericStruct& n, int32_t maxPrecision, int32_t scale) {
  n = TSQLNumericStruct{};
  int32_t precision = 0, places = 0;
  auto keep = [&]() {
    n.precision = PrecisionByte(precision);
    n.scale = static_cast<int8_t>(places);
  };
  const size_t len = text.size();
  size_t k = 0;
  while (k < len && text[k] == ' ') ++k;
  n.sign = 1;
  if (k < len && text[k] == '-') {
    n.sign = 0;
    ++k;
  } else if (k < len && text[k] == '+') {
    ++k;
  }
  bool anyDigit = false;
  while (k < len && text[k] == '0') {
    ++k;
    anyDigit = true;
  }
  bool separator = false;
  for (; k < len; ++k) {
    const char c = text[k];
    if (c == '.' || c == ',') {
      // One separator, and a digit must follow it.
      if (separator || k + 1 >= len || !IsDigit(text[k + 1])) return CS::csInvalidNumericValue;
      separator = true;
      continue;
    }
    if (!IsDigit(c)) break;
    anyDigit = true;
    // A fraction digit beyond the scale is cut before it could count
    // against the precision: 123.456 fits five digits with two places.
    if (separator) {
      if (places + 1 > scale || places + 1 > kMaxScale) {
        // Zeros beyond the scale lose nothing (4.0000 with two places is
        // 4.00): the value is whole, and the text goes on to its end.
        size_t rest = k;
        while (rest < len && text[rest] == '0') ++rest;
        if (rest < len && IsDigit(text[rest])) {
          // The value cut to the scale: its precision is the destination's,
          // as for a value that fits.
          if (precision < maxPrecision) precision = maxPrecision;
          keep();
          return CS::csFractionTruncated;
        }
        k = rest;
        break;
      }
    }
    if (precision + 1 > maxPrecision) {
      keep();
      return CS::csValueOutOfRange;
    }
    if (!NumericMulAdd10(n.val, static_cast<uint8_t>(c - '0'))) {
      keep();
      return CS::csValueOutOfRange;
    }
    ++precision;
    if (separator) ++places;
  }
  while (k < len && text[k] == ' ') ++k;
  // Anything left, or no digit at all (an empty text, a lone sign), is no
  // number.
  if (k < len || !anyDigit) return CS::csInvalidNumericValue;
  while (places < scale) {
    if (precision + 1 > maxPrecision || places + 1 > kMaxScale || !NumericMulAdd10(n.val, 0)) {
      keep();
      return CS::csValueOutOfRange;
    }
    ++precision;
    ++places;
  }
  if (precision < maxPrecision) precision = maxPrecision;
  keep();
  return CS::csSuccess;
}

AnsiString NC::InternalNumericToStr(const TSQLNumericStruct& numeric, const TFormatSettings& fs) {
  DB_NUMERIC d;
  std::memcpy(&d, &numeric, sizeof d);
  const int32_t scale = numeric.scale;
  if (scale < 0) d.scale = 0;
  AnsiString t = DBNumericToStr(d);
  // A negative scale counts whole tens: 12 with scale -2 is 1200.
  if (scale < 0 && Magnitude(numeric) != 0) t.append(static_cast<size_t>(-scale), '0');
  const char defaultSeparator = FormatSettings().DecimalSeparator;
  if (fs.DecimalSeparator != defaultSeparator) {
    const size_t p = t.find(defaultSeparator);
    if (p != AnsiString::npos) t[p] = fs.DecimalSeparator;
  }
  return t;
}

namespace {

// The whole part of the magnitude (the scale applied) and whether non-zero
// digits were cut; false when it exceeds `limit`.
bool WholePart(const TSQLNumericStruct& n, UInt128 limit, UInt128& whole, bool& cut) {
  UInt128 m = Magnitude(n);
  cut = false;
  const int32_t scale = n.scale;
  for (int32_t k = 0; k < scale && m != 0; ++k) {
    if (m % 10 != 0) cut = true;
    m /= 10;
  }
  for (int32_t k = 0; k < -scale && m != 0; ++k) {
    if (m > limit) return false;
    m *= 10;
  }
  whole = m;
  return m <= limit;
}

}  // namespace

CS NC::InternalNumericToInt64(const TSQLNumericStruct& numeric, int64_t& value) {
  value = 0;
  UInt128 whole = 0;
  bool cut = false;
  const bool negative = numeric.sign != 1;
  if (!WholePart(numeric, negative ? kInt64Limit : kInt64Limit - 1, whole, cut)) return CS::csValueOutOfRange;
  const auto m = static_cast<uint64_t>(whole);
  value = negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  return cut ? CS::csFractionTruncated : CS::csSuccess;
}

CS NC::InternalNumericToUInt64(const TSQLNumericStruct& numeric, uint64_t& value) {
  value = 0;
  if (numeric.sign != 1 && Magnitude(numeric) != 0) return CS::csValueOutOfRange;
  UInt128 whole = 0;
  bool cut = false;
  if (!WholePart(numeric, std::numeric_limits<uint64_t>::max(), whole, cut)) return CS::csValueOutOfRange;
  value = static_cast<uint64_t>(whole);
  return cut ? CS::csFractionTruncated : CS::csSuccess;
}

namespace {

// The structure of magnitude m at the scale, of at most maxPrecision
// digits (the application's precision; none given: 38), as text becomes
// one: a value of more digits is out of range, the precision field is the
// largest allowed.
CS MagnitudeToNumeric(UInt128 m, bool negative, void* dest, int32_t maxPrecision, int32_t scale, bool ignoreErrors) {
  TSQLNumericStruct n{};
  if (maxPrecision <= 0) maxPrecision = 38;
  n.precision = static_cast<uint8_t>(std::min<int32_t>(maxPrecision, UINT8_MAX));
  n.sign = negative ? 0 : 1;
  CS st = CS::csSuccess;
  int32_t places = 0;
  while (places < scale) {
    if (places >= kMaxScale || m > kMaxMagnitude / 10) {
      st = CS::csValueOutOfRange;
      break;
    }
    m *= 10;
    ++places;
  }
  int32_t digits = 0;
  for (UInt128 k = m; k != 0; k /= 10) ++digits;
  if (digits > maxPrecision) st = CS::csValueOutOfRange;
  n.scale = static_cast<int8_t>(places);
  SetMagnitude(n, m);
  if (st == CS::csSuccess || ignoreErrors) WriteBuffer(dest, n);
  return st;
}

}  // namespace

CS NC::InternalInt64ToNumeric(int64_t value, void* dest, int32_t maxPrecision, int32_t scale, bool ignoreErrors) {
  const uint64_t m = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return MagnitudeToNumeric(m, value < 0, dest, maxPrecision, scale, ignoreErrors);
}

CS NC::InternalUInt64ToNumeric(uint64_t value, void* dest, int32_t maxPrecision, int32_t scale, bool ignoreErrors) {
  return MagnitudeToNumeric(value, false, dest, maxPrecision, scale, ignoreErrors);
}

// ---- out of the structure ----------------------------------------------------------------

CS NC::ODBCNumericToInt8(TConvertInfo& i) { return NumericToInt<int8_t>(i, INT8_MIN, INT8_MAX); }
CS NC::ODBCNumericToUInt8(TConvertInfo& i) { return NumericToInt<uint8_t>(i, 0, UINT8_MAX); }
CS NC::ODBCNumericToInt16(TConvertInfo& i) { return NumericToInt<int16_t>(i, INT16_MIN, INT16_MAX); }
CS NC::ODBCNumericToUInt16(TConvertInfo& i) { return NumericToInt<uint16_t>(i, 0, UINT16_MAX); }
CS NC::ODBCNumericToInt32(TConvertInfo& i) { return NumericToInt<int32_t>(i, INT32_MIN, INT32_MAX); }
CS NC::ODBCNumericToUInt32(TConvertInfo& i) { return NumericToInt<uint32_t>(i, 0, UINT32_MAX); }
CS NC::ODBCNumericToInt64(TConvertInfo& i) { return NumericToInt<int64_t>(i, INT64_MIN, INT64_MAX); }

CS NC::ODBCNumericToUInt64(TConvertInfo& i) {
  const TSQLNumericStruct n = SourceNumeric(i);
  uint64_t v = 0;
  const CS st = InternalNumericToUInt64(n, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  if (st == CS::csValueOutOfRange && n.sign == 1) v = std::numeric_limits<uint64_t>::max();
  PutUnaligned<uint64_t>(i.Dest, v);
  return st;
}

CS NC::ODBCNumericToSingle(TConvertInfo& i) { return NumericToFloat(i, TFloatKind::fkSingle); }
CS NC::ODBCNumericToFloat(TConvertInfo& i) { return NumericToFloat(i, TFloatKind::fkDouble); }
CS NC::ODBCNumericToExtended(TConvertInfo& i) { return NumericToFloat(i, TFloatKind::fkExtended); }
CS NC::ODBCNumericToBCD(TConvertInfo& i) { return NumericToBCD(i, false); }
CS NC::ODBCNumericToFmtBCD(TConvertInfo& i) { return NumericToBCD(i, true); }

CS NC::ODBCNumericToBool(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = InternalNumericToInt64(SourceNumeric(i), v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // True as the core stores it; a value too large for 64 bits is not zero.
  const bool truth = st == CS::csValueOutOfRange || v != 0;
  PutUnaligned<int16_t>(i.Dest, truth ? -1 : 0);
  return st;
}

CS NC::ODBCNumericToODBCNumeric(TConvertInfo& i) {
  return TextToNumeric(i, InternalNumericToStr(SourceNumeric(i), FormatSettings()));
}

CS NC::ODBCNumericToAStr(TConvertInfo& i) { return NumericText(i, TTextKind::tkAStr); }
CS NC::ODBCNumericToWStr(TConvertInfo& i) { return NumericText(i, TTextKind::tkWStr); }
CS NC::ODBCNumericToExtAStr(TConvertInfo& i) { return NumericText(i, TTextKind::tkExtAStr); }
CS NC::ODBCNumericToExtWStr(TConvertInfo& i) { return NumericText(i, TTextKind::tkExtWStr); }
CS NC::ODBCNumericToBytes(TConvertInfo& i) { return odbcconv::WriteStructBytes(i, TBytesKind::bkBytes, kNumericSize); }
CS NC::ODBCNumericToVarBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkVarBytes, kNumericSize);
}
CS NC::ODBCNumericToExtBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkExtBytes, kNumericSize);
}
CS NC::ODBCNumericToExtVarBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkExtVarBytes, kNumericSize);
}

// ---- into the structure ------------------------------------------------------------------

CS NC::Int8ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<int8_t>(i); }
CS NC::UInt8ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<uint8_t>(i); }
CS NC::Int16ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<int16_t>(i); }
CS NC::UInt16ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<uint16_t>(i); }
CS NC::Int32ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<int32_t>(i); }
CS NC::UInt32ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<uint32_t>(i); }
CS NC::Int64ToODBCNumeric(TConvertInfo& i) { return IntToNumeric<int64_t>(i); }

CS NC::UInt64ToODBCNumeric(TConvertInfo& i) {
  return InternalUInt64ToNumeric(GetUnaligned<uint64_t>(i.Source), i.Dest, i.DestLen, i.DestScale,
                                 i.IgnoreConvertErrors);
}

CS NC::SingleToODBCNumeric(TConvertInfo& i) { return FloatToNumeric<float>(i); }

CS NC::FloatToODBCNumeric(TConvertInfo& i) { return FloatToNumeric<double>(i); }

CS NC::ExtendedToODBCNumeric(TConvertInfo& i) { return NumberToNumeric(i, &DataConverters::InternalExtendedToStr); }

CS NC::BCDToODBCNumeric(TConvertInfo& i) { return NumberToNumeric(i, &DataConverters::InternalBCDToStr); }

CS NC::FmtBCDToODBCNumeric(TConvertInfo& i) { return NumberToNumeric(i, &DataConverters::InternalFmtBCDToStr); }

CS NC::BoolToODBCNumeric(TConvertInfo& i) {
  return InternalInt64ToNumeric(GetUnaligned<int16_t>(i.Source), i.Dest, i.DestLen, i.DestScale,
                                i.IgnoreConvertErrors);
}

CS NC::AStrToODBCNumeric(TConvertInfo& i) { return TextToNumeric(i, odbcconv::SourceText(i, TTextKind::tkAStr)); }
CS NC::WStrToODBCNumeric(TConvertInfo& i) { return TextToNumeric(i, odbcconv::SourceText(i, TTextKind::tkWStr)); }
CS NC::ExtAStrToODBCNumeric(TConvertInfo& i) {
  return TextToNumeric(i, odbcconv::SourceText(i, TTextKind::tkExtAStr));
}
CS NC::ExtWStrToODBCNumeric(TConvertInfo& i) {
  return TextToNumeric(i, odbcconv::SourceText(i, TTextKind::tkExtWStr));
}
CS NC::BytesToODBCNumeric(TConvertInfo& i) { return odbcconv::BytesToStruct(i, TBytesKind::bkBytes, kNumericSize); }
CS NC::VarBytesToODBCNumeric(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkVarBytes, kNumericSize);
}
CS NC::ExtBytesToODBCNumeric(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkExtBytes, kNumericSize);
}
CS NC::ExtVarBytesToODBCNumeric(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkExtVarBytes, kNumericSize);
}

// ---- years as the server writes them ----------------------------------------------------------

namespace {

// The converters of one source type into the three kinds of text buffers.
struct TTextConverters {
  TOnDemandConverter Ansi, Wide, UCS4;
  TTextConverters(uint16_t source, TConvertProcedure ansi, TConvertProcedure wide, TConvertProcedure ucs4)
      : Ansi(source, dtAStr, ansi, nullptr, nullptr, nullptr),
        Wide(source, dtWStr, wide, nullptr, nullptr, nullptr),
        UCS4(source, dtODBCUCS4String, ucs4, nullptr, nullptr, nullptr) {}
  TOnDemandConverter* Of(uint16_t destType) {
    switch (destType) {
      case dtAStr: return &Ansi;
      case dtWStr: return &Wide;
      case dtODBCUCS4String: return &UCS4;
      default: return nullptr;
    }
  }
};

template <int Digits>
AnsiString YearText(const TConvertInfo& i) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*u", Digits, static_cast<unsigned>(GetUnaligned<uint16_t>(i.Source)));
  return AnsiString(text);
}

template <int Digits, odbcconv::TTextKind Kind>
TConvertStatus YearToText(TConvertInfo& i) {
  const TConvertStatus st = odbcconv::WriteText(i, Kind, YearText<Digits>(i));
  return st == TConvertStatus::csStringTruncated ? TConvertStatus::csValueOverflow : st;
}

// ASCII text (digits, sign, point) into 4-byte characters from the source
// offset on.
TConvertStatus WriteAsciiUCS4(TConvertInfo& i, const AnsiString& text) {
  std::vector<uint32_t> units(text.begin(), text.end());
  units.push_back(0);
  return TODBCUCS4Converters::InternalWritePUCS4Char(units, i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                                     i.DestLen, i.IgnoreConvertErrors);
}

template <int Digits>
TConvertStatus YearToUCS4(TConvertInfo& i) {
  const TConvertStatus st = WriteAsciiUCS4(i, YearText<Digits>(i));
  return st == TConvertStatus::csStringTruncated ? TConvertStatus::csValueOverflow : st;
}

template <int Digits>
TOnDemandConverter* YearConverterOf(uint16_t destType) {
  static TTextConverters converters(dtUInt16, &YearToText<Digits, odbcconv::TTextKind::tkAStr>,
                                    &YearToText<Digits, odbcconv::TTextKind::tkWStr>, &YearToUCS4<Digits>);
  return converters.Of(destType);
}

}  // namespace

TOnDemandConverter* YearTextConverter(uint16_t sourceType, uint16_t destType, int32_t digits) {
  if (sourceType != dtUInt16) return nullptr;
  if (digits == 4) return YearConverterOf<4>(destType);
  if (digits == 2) return YearConverterOf<2>(destType);
  return nullptr;
}

// ---- decimals held as text ------------------------------------------------------------------------

namespace {

// The text, or csValueOverflow when its whole digits (with the sign) do
// not fit the room of the first piece.
template <odbcconv::TTextKind From>
TConvertStatus DecimalText(const TConvertInfo& i, AnsiString& text) {
  text = odbcconv::SourceText(i, From);
  if (i.SourceOffset > 0) return TConvertStatus::csSuccess;
  const size_t point = text.find('.');
  const size_t whole = point == AnsiString::npos ? text.size() : point;
  return whole > static_cast<size_t>(std::max(i.DestLen, 0)) ? TConvertStatus::csValueOverflow
                                                              : TConvertStatus::csSuccess;
}

template <odbcconv::TTextKind From, odbcconv::TTextKind To>
TConvertStatus DecimalTextToText(TConvertInfo& i) {
  AnsiString text;
  const TConvertStatus st = DecimalText<From>(i, text);
  return st != TConvertStatus::csSuccess ? st : odbcconv::WriteText(i, To, text);
}

template <odbcconv::TTextKind From>
TConvertStatus DecimalTextToUCS4(TConvertInfo& i) {
  AnsiString text;
  const TConvertStatus st = DecimalText<From>(i, text);
  return st != TConvertStatus::csSuccess ? st : WriteAsciiUCS4(i, text);
}

template <uint16_t Source, odbcconv::TTextKind From>
TOnDemandConverter* DecimalConverterOf(uint16_t destType) {
  static TTextConverters converters(Source, &DecimalTextToText<From, odbcconv::TTextKind::tkAStr>,
                                    &DecimalTextToText<From, odbcconv::TTextKind::tkWStr>, &DecimalTextToUCS4<From>);
  return converters.Of(destType);
}

}  // namespace

TOnDemandConverter* DecimalTextConverter(uint16_t sourceType, uint16_t destType) {
  using K = odbcconv::TTextKind;
  switch (sourceType) {
    case dtAStr: return DecimalConverterOf<dtAStr, K::tkAStr>(destType);
    case dtExtAStr: return DecimalConverterOf<dtExtAStr, K::tkExtAStr>(destType);
    case dtWStr: return DecimalConverterOf<dtWStr, K::tkWStr>(destType);
    case dtExtWStr: return DecimalConverterOf<dtExtWStr, K::tkExtWStr>(destType);
    default: return nullptr;
  }
}

// ---- floating-point numbers as the server writes them ----------------------------------------

namespace {

// The text the general converter writes, its exponent's "E" made small.
template <TConvertProcedure General, class Unit>
TConvertStatus SmallExponent(TConvertInfo& i) {
  const int32_t start = std::max(i.DestOffset, 0), room = i.DestLen;
  const TConvertStatus st = General(i);
  const int32_t end = std::min(i.DestLen, room);
  for (int32_t k = start; i.Dest && k < end; ++k) {
    void* at = BytePtr(i.Dest, static_cast<std::ptrdiff_t>(k) * static_cast<std::ptrdiff_t>(sizeof(Unit)));
    if (GetUnaligned<Unit>(at) == static_cast<Unit>('E')) PutUnaligned<Unit>(at, static_cast<Unit>('e'));
  }
  return st;
}

template <uint16_t Source, TConvertProcedure Ansi, TConvertProcedure Wide, TConvertProcedure UCS4>
TOnDemandConverter* ServerFloatConverterOf(uint16_t destType) {
  static TTextConverters converters(Source, &SmallExponent<Ansi, uint8_t>, &SmallExponent<Wide, char16_t>,
                                    &SmallExponent<UCS4, uint32_t>);
  return converters.Of(destType);
}

}  // namespace

TOnDemandConverter* ServerFloatTextConverter(uint16_t sourceType, uint16_t destType) {
  switch (sourceType) {
    case dtFloat:
      return ServerFloatConverterOf<dtFloat, &DataConverters::FloatToAStr, &DataConverters::FloatToWStr,
                                    &TODBCUCS4Converters::FloatToODBCUCS4String>(destType);
    case dtSingle:
      return ServerFloatConverterOf<dtSingle, &DataConverters::SingleToAStr, &DataConverters::SingleToWStr,
                                    &TODBCUCS4Converters::SingleToODBCUCS4String>(destType);
    default: return nullptr;
  }
}

}  // namespace ombrix
