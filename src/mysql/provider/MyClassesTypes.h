// The value routines of the MySQL record set: the data type in which a
// column of a MySQL type is held, whether a field or parameter holds a large
// object, and the bounded UTF-8 to UTF-16 copy used while decoding rows.
#pragma once

#include <cstdint>

#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyDataTypeMap.h"

namespace ombrix {

class TParamDesc;

// The data type a column of the MySQL type code (201-235) and column length
// is held in, and whether it is a fixed-length value. An unknown code fails
// the module's consistency check ("Unknown MySQL datatype (<code>)").
void MySQLTypeToDataType(MySQLDBTypeCode dbType, int64_t length, bool tinyIntAsBoolean,
                         bool optimizedBigInt, bool binaryAsString, bool useUnicode,
                         uint16_t& dataType, bool& fixed);

// A protocol column type of a large object: JSON (245), the four blob
// types (249-252) or geometry (255).
bool IsLargeDataTypeUsed(uint8_t mysqlFieldType);
// A field whose protocol column type is one of those.
bool IsLargeDataTypeUsed(const TMySQLFieldDesc& field);
// A parameter of type dtBlob, dtMemo or dtWideMemo.
bool IsLargeDataTypeUsed(const TParamDesc& param);

// Converts sourceSize bytes of UTF-8 into dest, which holds destSize bytes,
// as UTF-16. The room is destSize / 2 characters, one of them kept for a
// terminating zero that is always stored after the text; with terminate the
// zero counts in the answer. Answers the bytes of text written (plus the
// zero with terminate). Nothing is written past destSize; dest may lie at
// any byte offset. Broken UTF-8 (invalid bytes, overlong forms, encoded
// surrogates, a sequence cut off at the end) becomes U+FFFD for each
// longest broken start, so no byte is dropped unseen; a character (or
// surrogate pair) that does not fit whole is left out with the rest.
int32_t Utf8ToUtf16Buffer(void* dest, int32_t destSize, const void* source, int32_t sourceSize,
                          bool terminate);

}  // namespace ombrix
