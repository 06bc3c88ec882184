// The column-attribute rules per SQL type (column size, display size, octet
// length, decimal digits, radix) with the default sizes of the character and
// binary types, and the type facts (type name, literal prefix and suffix,
// case sensitivity, searchability) that column descriptions report.
//
// Descriptor records reach them through their descriptor object, whose class
// answers the rules of its DBMS.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class TFieldDesc;

// What a column description says about a column's type.
struct TODBCTypeFacts {
  AnsiString TypeName;
  AnsiString LocalTypeName;
  AnsiString LiteralPrefix;
  AnsiString LiteralSuffix;
  int32_t CaseSensitive = 0;  // SQL_TRUE / SQL_FALSE
  int16_t Searchable = 0;     // SQL_PRED_NONE .. SQL_SEARCHABLE
};

class TODBCColumnRules {
public:
  virtual ~TODBCColumnRules() = default;

  // Default sizes of types whose column gives no size of its own.
  virtual int64_t DefaultCharColumnSize() const { return DefaultVarCharColumnSize(); }
  virtual int64_t DefaultWCharColumnSize() const { return DefaultCharColumnSize(); }
  virtual int64_t DefaultBinaryColumnSize() const { return DefaultCharColumnSize(); }
  virtual int64_t DefaultVarCharColumnSize() const { return 0; }
  virtual int64_t DefaultWVarCharColumnSize() const { return DefaultVarCharColumnSize(); }
  virtual int64_t DefaultVarBinaryColumnSize() const { return DefaultVarCharColumnSize(); }
  virtual int64_t DefaultLongVarCharColumnSize() const { return 2147483647; }
  virtual int64_t DefaultWLongVarCharColumnSize() const;
  virtual int64_t DefaultLongVarBinaryColumnSize() const { return DefaultLongVarCharColumnSize(); }
  // Whether a column of SQL type 0 without a size gets the long default.
  virtual bool LongSizeForOtherTypes() const { return false; }

  // The column size (SQL_DESC_LENGTH, SQLDescribeColW's ColumnSize) of a
  // column of that SQL type with that size and decimal digits.
  virtual int64_t GetColumnSize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                bool isUnsigned) const;
  virtual int64_t GetDisplaySize(int16_t sqlType, int64_t columnSize, int32_t decimalDigits,
                                 bool isUnsigned) const;
  int64_t GetDefaultColumnSize(int16_t sqlType) const { return GetColumnSize(sqlType, 0, 0, true); }
  // The transfer octet length; none where the type has none. Wide character
  // types count 4 bytes per character: a character takes up to two UTF-16
  // units (a surrogate pair) or one 4-byte unit, so no value of the column
  // ever needs more.
  virtual std::optional<int64_t> GetOctetLengthValue(int16_t sqlType, int64_t columnSize) const;
  virtual std::optional<int32_t> GetDecimalDigitsValue(int16_t sqlType, int32_t decimalDigits) const;
  virtual std::optional<int32_t> GetNumPrecRadixValue(int16_t sqlType) const;

  // The type facts of a column (field given) or a parameter (field null) of
  // that SQL type and field sub type.
  virtual TODBCTypeFacts GetTypeFacts(int16_t sqlType, uint16_t subType, const TFieldDesc* field) const;
};

// The rules of a DBMS that knows no better.
const TODBCColumnRules& BaseColumnRules();

}  // namespace ombrix
