#include "mysql/provider/MyClassesOutParams.h"

#include <algorithm>

#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

// "YYYY-MM-DD HH:MM:SS" and, for a scale above 0, a point and that many
// digits of the fraction (held in nanoseconds).
AnsiString StampText(const TSQLTimeStamp& t, int32_t scale) {
  AnsiString s;
  AppendDigits(s, t.Year, 4);
  s += '-';
  AppendDigits(s, t.Month, 2);
  s += '-';
  AppendDigits(s, t.Day, 2);
  s += ' ';
  AppendDigits(s, t.Hour, 2);
  s += ':';
  AppendDigits(s, t.Minute, 2);
  s += ':';
  AppendDigits(s, t.Second, 2);
  const int digits = std::clamp<int32_t>(scale, 0, 9);
  if (digits > 0) {
    uint32_t f = t.Fractions % 1000000000u;
    for (int k = digits; k < 9; ++k) f /= 10;
    s += '.';
    AppendDigits(s, f, digits);
  }
  return s;
}

bool IsWideType(uint16_t t) { return t == dtWStr || t == dtExtWStr || t == dtWideMemo; }

}  // namespace

Variant OutParamValue(const Variant& value, uint16_t paramDataType, int32_t scale) {
  if (!VarIsSQLTimeStamp(value)) return value;
  if (paramDataType == dtSQLTimeStamp || paramDataType == dtSQLTimeStampOffset) return value;
  const TSQLTimeStamp t = VarToSQLTimeStamp(value);
  if (paramDataType == dtDate || paramDataType == dtTime || paramDataType == dtDateTime) {
    // The zero date has no date-time value: it stays as it was read.
    if (t.Year == 0 || t.Month == 0 || t.Day == 0 || !IsValidSQLTimeStamp(t)) return value;
    return Variant(SQLTimeStampNanosToDateTime(t));
  }
  const AnsiString text = StampText(t, scale);
  return IsWideType(paramDataType) ? Variant(WideString(text.begin(), text.end())) : Variant(text);
}

}  // namespace ombrix
