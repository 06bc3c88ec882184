#include "odbc/api/ODBC_ColumnRules.h"

namespace ombrix {

namespace {

constexpr int64_t MaxInt32 = 2147483647;

// L or X: the given size when positive, else the default.
int64_t Or(int64_t l, int64_t x) { return l > 0 ? l : x; }
// D: a / b: the first when decimal digits are given, else the second.
int64_t WithDigits(int32_t d, int64_t withDigits, int64_t without) { return d > 0 ? withDigits : without; }
// Twice n, capped at the largest 32-bit length.
int64_t DoubleCapped(int64_t n) { return n > MaxInt32 / 2 ? MaxInt32 : 2 * n; }
// Four times n, capped likewise.
int64_t QuadrupleCapped(int64_t n) { return n > MaxInt32 / 4 ? MaxInt32 : 4 * n; }

bool IsCharSQLType(int16_t t) { return t == 1 || t == 12 || t == -1; }
bool IsWideSQLType(int16_t t) { return t >= -10 && t <= -8; }
bool IsBinarySQLType(int16_t t) { return t >= -4 && t <= -2; }
bool IsIntervalWithSeconds(int16_t t) { return t == 106 || t == 110 || t == 112 || t == 113; }

}  // namespace

int64_t TODBCColumnRules::DefaultWLongVarCharColumnSize() const {
  int64_t n = DefaultLongVarCharColumnSize();
  return n >= 1073741824 ? 1073741823 : n;
}

int64_t TODBCColumnRules::GetColumnSize(int16_t t, int64_t l, int32_t d, bool isUnsigned) const {
  switch (t) {
    case 1: return Or(l, DefaultCharColumnSize());
    case 12: return Or(l, DefaultVarCharColumnSize());
    case -1: return Or(l, DefaultLongVarCharColumnSize());
    case -8: return Or(l, DefaultWCharColumnSize());
    case -9: return Or(l, DefaultWVarCharColumnSize());
    case -10: return Or(l, DefaultWLongVarCharColumnSize());
    case -2: return Or(l, DefaultBinaryColumnSize());
    case -3: return Or(l, DefaultVarBinaryColumnSize());
    case -4: return Or(l, DefaultLongVarBinaryColumnSize());
    case -7: return 1;
    case -6: return 3;
    case 5: return 5;
    case 4: return 10;
    case -5: return isUnsigned ? 20 : 19;
    case 7: return 7;
    case 6: case 8: return 15;
    case 2: case 3: return Or(l, 19);
    case 9: case 91: return 10;
    case 10: case 92: return WithDigits(d, d + 9, 8);
    case 11: case 93: return WithDigits(d, d + 20, 19);
    case -11: return 36;
    case 101: case 102: case 103: case 104: case 105: return 6;
    case 106: return WithDigits(d, d + 7, 6);
    case 107: case 108: case 111: return 9;
    case 109: return 12;
    case 110: return WithDigits(d, d + 16, 15);
    case 112: return WithDigits(d, d + 13, 12);
    case 113: return WithDigits(d, d + 10, 9);
    case 0: return l > 0 ? l : (LongSizeForOtherTypes() ? DefaultLongVarCharColumnSize() : 0);
    default: return l;
  }
}

int64_t TODBCColumnRules::GetDisplaySize(int16_t t, int64_t l, int32_t d, bool isUnsigned) const {
  switch (t) {
    case -2: return DoubleCapped(Or(l, DefaultBinaryColumnSize()));
    case -3: return DoubleCapped(Or(l, DefaultVarBinaryColumnSize()));
    case -4: return DoubleCapped(Or(l, DefaultLongVarBinaryColumnSize()));
    case -7: return 1;
    case -6: return isUnsigned ? 3 : 4;
    case 5: return isUnsigned ? 5 : 6;
    case 4: return isUnsigned ? 10 : 11;
    case -5: return 20;
    case 7: return 14;
    case 6: case 8: return 24;
    case 2: case 3: return l > 0 ? l + 2 : 21;
    case 0: return l;
    default: return GetColumnSize(t, l, d, isUnsigned);
  }
}

std::optional<int64_t> TODBCColumnRules::GetOctetLengthValue(int16_t t, int64_t l) const {
  if (IsCharSQLType(t)) return GetColumnSize(t, l, 0, true);
  if (IsWideSQLType(t)) return QuadrupleCapped(GetColumnSize(t, l, 0, true));
  if (IsBinarySQLType(t)) return GetColumnSize(t, l, 0, true);
  switch (t) {
    case -6: return 1;
    case 5: return 2;
    case 4: return 4;
    case -5: return 20;
    case 7: return 4;
    case 6: case 8: return 8;
    case 2: case 3: return l > 0 ? l + 2 : 21;
    case 9: case 91: case 10: case 92: return 6;
    case 11: case 93: case -11: return 16;
    default:
      if (t >= 101 && t <= 113) return 34;
      return std::nullopt;
  }
}

std::optional<int32_t> TODBCColumnRules::GetDecimalDigitsValue(int16_t t, int32_t d) const {
  switch (t) {
    case -6: case 5: case 4: case -5: return 0;
    case 2: case 3: case 10: case 92: case 11: case 93: return d;
    default:
      if (IsIntervalWithSeconds(t)) return d;
      return std::nullopt;
  }
}

std::optional<int32_t> TODBCColumnRules::GetNumPrecRadixValue(int16_t t) const {
  switch (t) {
    case -7: return 2;
    case -6: case 5: case 4: case -5: case 7: case 6: case 8: case 2: case 3: return 10;
    default: return std::nullopt;
  }
}

TODBCTypeFacts TODBCColumnRules::GetTypeFacts(int16_t t, uint16_t, const TFieldDesc*) const {
  static const char* const kIntervals[] = {
      "interval year", "interval month", "interval day", "interval hour", "interval minute",
      "interval second", "interval year to month", "interval day to hour",
      "interval day to minute", "interval day to second", "interval hour to minute",
      "interval hour to second", "interval minute to second"};
  TODBCTypeFacts f;
  f.Searchable = 3;
  switch (t) {
    case 1: f.TypeName = "char"; break;
    case 12: f.TypeName = "varchar"; break;
    case -1: f.TypeName = "long varchar"; break;
    case -8: f.TypeName = "wchar"; break;
    case -9: f.TypeName = "wvarchar"; break;
    case -10: f.TypeName = "long wvarchar"; break;
    case -2: f.TypeName = "binary"; break;
    case -3: f.TypeName = "varbinary"; break;
    case -4: f.TypeName = "long varbinary"; break;
    case -7: f.TypeName = "bit"; break;
    case -6: f.TypeName = "tinyint"; break;
    case 5: f.TypeName = "smallint"; break;
    case 4: f.TypeName = "integer"; break;
    case -5: f.TypeName = "bigint"; break;
    case 7: f.TypeName = "real"; break;
    case 6: f.TypeName = "float"; break;
    case 8: f.TypeName = "double"; break;
    case 2: f.TypeName = "numeric"; break;
    case 3: f.TypeName = "decimal"; break;
    case 9: case 91: f.TypeName = "date"; break;
    case 10: case 92: f.TypeName = "time"; break;
    case 11: case 93: f.TypeName = "timestamp"; break;
    case -11: f.TypeName = "guid"; break;
    default:
      if (t >= 101 && t <= 113) {
        f.TypeName = kIntervals[t - 101];
      } else {
        f.TypeName = "UNKNOWN";
        f.Searchable = 0;
      }
      break;
  }
  if (IsCharSQLType(t) || IsWideSQLType(t) || (t >= 9 && t <= 11) || (t >= 91 && t <= 93) ||
      t == -11 || (t >= 101 && t <= 113)) {
    f.LiteralPrefix = "'";
    f.LiteralSuffix = "'";
  } else if (IsBinarySQLType(t)) {
    f.LiteralPrefix = "0x";
  }
  f.LocalTypeName = f.TypeName;
  return f;
}

const TODBCColumnRules& BaseColumnRules() {
  static const TODBCColumnRules rules;
  return rules;
}

}  // namespace ombrix
