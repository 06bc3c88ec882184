// The bodies of the functions that read and write descriptor handles and
// describe result columns. Each runs inside the exported function's frame:
// it posts its conditions on the handle and answers odbcframe::FromErrorLevel
// (the SQLRETURN follows from the posted records) or a SQLRETURN of its own.
#pragma once

#include <cstdint>

#include "odbc/api/ODBC_Consts.h"

namespace ombrix {

class TODBCDescriptors;
class TODBCStatement;

// Descriptor field identifiers.
namespace descfield {
constexpr int16_t ConciseType = 2, DisplaySize = 6, Unsigned = 8, FixedPrecScale = 9,
                  Updatable = 10, AutoUniqueValue = 11, CaseSensitive = 12, Searchable = 13,
                  TypeName = 14, TableName = 15, SchemaName = 16, CatalogName = 17, Label = 18,
                  ArraySize = 20, ArrayStatusPtr = 21, BaseColumnName = 22, BaseTableName = 23,
                  BindOffsetPtr = 24, BindType = 25, DatetimeIntervalPrecision = 26,
                  LiteralPrefix = 27, LiteralSuffix = 28, LocalTypeName = 29, NumPrecRadix = 32,
                  ParameterType = 33, RowsProcessedPtr = 34, RowVer = 35, Count = 1001,
                  Type = 1002, Length = 1003, OctetLengthPtr = 1004, Precision = 1005,
                  Scale = 1006, DatetimeIntervalCode = 1007, Nullable = 1008,
                  IndicatorPtr = 1009, DataPtr = 1010, Name = 1011, Unnamed = 1012,
                  OctetLength = 1013, AllocType = 1099;
// The ODBC 2 column attributes SQLColAttributeW also answers.
constexpr int16_t ColumnCount = 0, ColumnName = 1, ColumnLength = 3, ColumnPrecision = 4,
                  ColumnScale = 5, ColumnNullable = 7;
// The fields (and column attributes) whose value is a text.
inline constexpr int16_t kTextFields[] = {ColumnName,  TypeName,      TableName,     SchemaName,
                                          CatalogName, Label,         BaseColumnName, BaseTableName,
                                          LiteralPrefix, LiteralSuffix, LocalTypeName, Name};
}  // namespace descfield

int GetDescField(TODBCDescriptors& d, int16_t recNumber, int16_t field, void* value,
                 int32_t bufferLength, int32_t* stringLength);
int SetDescField(TODBCDescriptors& d, int16_t recNumber, int16_t field, void* value,
                 int32_t bufferLength);
int GetDescRec(TODBCDescriptors& d, int16_t recNumber, void* name, int16_t bufferLength,
               int16_t* stringLength, int16_t* type, int16_t* subType, int64_t* length,
               int16_t* precision, int16_t* scale, int16_t* nullable);
int SetDescRec(TODBCDescriptors& d, int16_t recNumber, int16_t type, int16_t subType,
               int64_t length, int16_t precision, int16_t scale, void* data, void* stringLength,
               void* indicator);
// The whole of SQLCopyDesc (handle checks included).
SQLRETURN CopyDesc(SQLHDESC source, SQLHDESC target) noexcept;

int DescribeCol(TODBCStatement& stmt, uint16_t column, void* name, int16_t bufferLength,
                int16_t* nameLength, int16_t* dataType, uint64_t* columnSize,
                int16_t* decimalDigits, int16_t* nullable);
int ColAttribute(TODBCStatement& stmt, uint16_t column, uint16_t field, void* characterAttribute,
                 int16_t bufferLength, int16_t* stringLength, int64_t* numericAttribute);

}  // namespace ombrix
