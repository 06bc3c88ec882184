// Entry point shared by the libFuzzer target date_number_fuzz and the
// replay test DateNumberFuzzReplay (label runtime): arbitrary text through
// the Internet date reader, the SQL timestamp readers, and the integer,
// float, currency, Boolean and BCD readers. The Try forms raise nothing;
// the raising forms raise only their documented conversion errors.
// Properties: a number read and written back reads as the same value
// (integers, currency, BCD exactly; doubles through 17 digits). A failed
// property throws std::logic_error.
//
// Input: one byte (the sub-second digits for the timestamp readers), then
// the text.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "runtime/NXConvert.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXFunctionsTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix::fuzz {

namespace datenum {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("date/number property: " + what);
}

template <class Fn>
inline void AllowConvertError(Fn&& fn) {
  try {
    fn();
  } catch (const EConvertError&) {
  }
}

}  // namespace datenum

inline void FuzzDateNumber(const uint8_t* data, size_t size) {
  using namespace datenum;
  if (size == 0) return;
  const int digits = data[0] % 10;
  const std::string_view s(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string text(s);

  // Internet dates and zones.
  (void)StrToDay(s);
  (void)StrToMonth(s);
  (void)TimeZoneNameToOffset(s);
  (void)StrToTimeZoneOffset(s);
  {
    AnsiString rest = text;
    TDateTime dt{};
    if (TryInternetStrToDateTime(rest, dt)) Require(rest.size() <= text.size(), "rest grew");
    (void)InternetStrToDateTime(s);
    AllowConvertError([&] { (void)GMTToLocalDateTime(s); });
  }

  // SQL timestamps.
  {
    TSQLTimeStamp t{};
    if (TryStrToSQLTimeStamp(s, t, digits) && IsValidSQLTimeStamp(t) && !IsSQLTimeStampBlank(t))
      AllowConvertError([&] { (void)SQLTimeStampToDateTime(t); });
    AllowConvertError([&] { (void)StrToSQLTimeStamp(s, digits); });
    TSQLTimeStampOffset o{};
    AllowConvertError([&] { (void)TryStrToSQLTimeStampOffset(s, o, digits); });
    AllowConvertError([&] { (void)StrToSQLTimeStampOffset(s, digits); });
    (void)ExtractMSecFromString(s, FormatSettings(), digits);
  }

  // Integers.
  {
    int32_t i32 = 0;
    if (TryStrToInt(s, i32)) {
      int32_t again = 0;
      Require(TryStrToInt(IntToStr(i32), again) && again == i32, "int round trip");
    }
    int64_t i64 = 0;
    if (TryStrToInt64(s, i64)) {
      int64_t again = 0;
      Require(TryStrToInt64(IntToStr(i64), again) && again == i64, "int64 round trip");
    }
    uint64_t u64 = 0;
    if (TryStrToUInt64(s, u64)) {
      uint64_t again = 0;
      Require(TryStrToUInt64(UIntToStr(u64), again) && again == u64, "uint64 round trip");
    }
    AllowConvertError([&] { (void)StrToInt64(s); });
  }

  // Floats, currency, Booleans.
  {
    double d = 0;
    if (TryStrToFloat(s, d) && std::isfinite(d)) {
      double again = 0;
      const AnsiString w = FloatToStrDigits(d, 17);
      Require(TryStrToFloat(w, again) && again == d, "float round trip via " + w);
      (void)FloatToStr(d);
    }
    Extended e = 0;
    if (TryStrToExtended(s, e)) (void)ExtendedToStr(e);
    Currency c = 0;
    if (TryStrToCurr(s, c)) {
      Currency again = 0;
      Require(TryStrToCurr(CurrToStr(c), again) && again == c, "currency round trip");
    }
    bool b = false;
    (void)TryStrToBool(s, b);
    AllowConvertError([&] { (void)StrToFloat(s); });
  }

  // Packed decimals.
  {
    TBcd bcd{};
    if (TryStrToBcd(s, bcd)) {
      const AnsiString w = BcdToStr(bcd);
      TBcd again{};
      Require(TryStrToBcd(w, again) && BcdCompare(again, bcd) == 0, "BCD round trip via " + w);
      (void)BcdToDouble(bcd);
      int64_t i = 0;
      (void)TryBcdToInt64(bcd, i);
      Currency c = 0;
      (void)TryBCDToCurrency(bcd, c);
      try {
        (void)BcdRound(bcd, digits);
        (void)BcdMultiply(bcd, bcd);
        (void)BcdAdd(bcd, bcd);
        (void)BcdDivide(bcd, bcd);
      } catch (const EBcdException&) {
      }
    }
    try {
      (void)StrToBcd(s);
    } catch (const EBcdException&) {
    }
  }
}

}  // namespace ombrix::fuzz
