// Helpers of the converter tests of the structure buffers: destinations
// followed by guard bytes that must survive every conversion, and numeric
// structures built from decimal magnitudes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_FormatSettings.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"

namespace ombrix::convtest {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardSize = 16;

// A destination of `size` bytes, pre-filled with `fill`, followed by guard
// bytes.
class TGuarded {
public:
  explicit TGuarded(size_t size, uint8_t fill = 0xEE) : FSize(size), FBytes(size + kGuardSize, kGuard) {
    std::memset(FBytes.data(), fill, size);
  }
  uint8_t* Data() { return FBytes.data(); }
  const uint8_t* Data() const { return FBytes.data(); }
  size_t Size() const { return FSize; }
  bool GuardIntact() const {
    for (size_t k = FSize; k < FBytes.size(); ++k)
      if (FBytes[k] != kGuard) return false;
    return true;
  }
  bool Untouched(uint8_t fill = 0xEE) const {
    for (size_t k = 0; k < FSize; ++k)
      if (FBytes[k] != fill) return false;
    return true;
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(FBytes.data())); }

private:
  size_t FSize;
  std::vector<uint8_t> FBytes;
};

inline TConvertInfo Info(const void* source, void* dest, bool ignore, int32_t destLen = 0,
                         int32_t destScale = 0) {
  TConvertInfo i;
  i.Source = source;
  i.Dest = dest;
  i.DestLen = destLen;
  i.DestScale = destScale;
  i.IgnoreConvertErrors = ignore;
  i.FormatSettings = &DriverFormatSettings();
  return i;
}

// A structure holding the decimal magnitude `digits` (no sign, no point).
inline TSQLNumericStruct Num(const std::string& digits, int8_t scale, uint8_t sign = 1, uint8_t precision = 38) {
  TSQLNumericStruct n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = sign;
  for (char c : digits)
    if (!TODBCNumericConverters::NumericMulAdd10(n.val, static_cast<uint8_t>(c - '0'))) ADD_FAILURE() << digits;
  return n;
}

// The decimal magnitude of a structure.
inline std::string Magnitude(const TSQLNumericStruct& n) {
  __extension__ typedef unsigned __int128 U;
  U m = 0;
  for (int k = 15; k >= 0; --k) m = (m << 8) | n.val[k];
  if (m == 0) return "0";
  std::string s;
  while (m != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return s;
}

}  // namespace ombrix::convtest
