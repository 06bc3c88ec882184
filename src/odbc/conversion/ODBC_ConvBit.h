// Converters between the application's bit byte (SQL_C_BIT, buffer code 156)
// and the core's values and the other structure buffers.
//
// Into the byte: 1 for a value that is not zero, 0 for zero. Out of the
// byte: the byte as the unsigned number it holds (a byte of 2 is the number
// 2, not true). Failures are statuses: csFractionTruncated for a decimal
// value with a fraction, csInvalidBooleanValue for text or a Variant that is
// not an integer, csInvalidBlobValue and csInvalidBinaryValue for large or
// binary values that are not one byte, csBinaryTruncated and csValueOverflow
// when the destination has no room. Without IgnoreConvertErrors a failed
// conversion writes nothing; with it the substitute value is written and the
// status still returned.
#pragma once

#include <string_view>

#include "conversion/NXDataTypeMapHelpers.h"

namespace ombrix {

class TODBCBitConverters {
public:
  // ---- out of the bit byte
  static TConvertStatus ODBCBitToBool(TConvertInfo& info);
  static TConvertStatus ODBCBitToInt8(TConvertInfo& info);
  static TConvertStatus ODBCBitToUInt8(TConvertInfo& info);
  static TConvertStatus ODBCBitToInt16(TConvertInfo& info);
  static TConvertStatus ODBCBitToUInt16(TConvertInfo& info);
  static TConvertStatus ODBCBitToInt32(TConvertInfo& info);
  static TConvertStatus ODBCBitToUInt32(TConvertInfo& info);
  static TConvertStatus ODBCBitToInt64(TConvertInfo& info);
  static TConvertStatus ODBCBitToUInt64(TConvertInfo& info);
  static TConvertStatus ODBCBitToSingle(TConvertInfo& info);
  // Also the converter of the Currency code, which is a double.
  static TConvertStatus ODBCBitToFloat(TConvertInfo& info);
  static TConvertStatus ODBCBitToExtended(TConvertInfo& info);
  static TConvertStatus ODBCBitToBCD(TConvertInfo& info);
  static TConvertStatus ODBCBitToFmtBCD(TConvertInfo& info);
  static TConvertStatus ODBCBitToAStr(TConvertInfo& info);
  static TConvertStatus ODBCBitToWStr(TConvertInfo& info);
  static TConvertStatus ODBCBitToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCBitToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCBitToBytes(TConvertInfo& info);
  static TConvertStatus ODBCBitToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCBitToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCBitToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCBitToBlob(TConvertInfo& info);
  static TConvertStatus ODBCBitToVariant(TConvertInfo& info);
  static TConvertStatus ODBCBitToODBCInterval(TConvertInfo& info);
  static TConvertStatus ODBCBitToODBCNumeric(TConvertInfo& info);

  // ---- into the bit byte
  static TConvertStatus BoolToODBCBit(TConvertInfo& info);
  static TConvertStatus Int8ToODBCBit(TConvertInfo& info);
  static TConvertStatus UInt8ToODBCBit(TConvertInfo& info);
  static TConvertStatus Int16ToODBCBit(TConvertInfo& info);
  static TConvertStatus UInt16ToODBCBit(TConvertInfo& info);
  static TConvertStatus Int32ToODBCBit(TConvertInfo& info);
  static TConvertStatus UInt32ToODBCBit(TConvertInfo& info);
  static TConvertStatus Int64ToODBCBit(TConvertInfo& info);
  static TConvertStatus UInt64ToODBCBit(TConvertInfo& info);
  static TConvertStatus SingleToODBCBit(TConvertInfo& info);
  static TConvertStatus FloatToODBCBit(TConvertInfo& info);
  static TConvertStatus ExtendedToODBCBit(TConvertInfo& info);
  static TConvertStatus BCDToODBCBit(TConvertInfo& info);
  static TConvertStatus FmtBCDToODBCBit(TConvertInfo& info);
  static TConvertStatus AStrToODBCBit(TConvertInfo& info);
  static TConvertStatus WStrToODBCBit(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCBit(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCBit(TConvertInfo& info);
  static TConvertStatus BlobToODBCBit(TConvertInfo& info);
  static TConvertStatus BytesToODBCBit(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCBit(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCBit(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCBit(TConvertInfo& info);
  static TConvertStatus VariantToODBCBit(TConvertInfo& info);
  static TConvertStatus ODBCIntervalToODBCBit(TConvertInfo& info);
  static TConvertStatus ODBCNumericToODBCBit(TConvertInfo& info);
};

// A MySQL bit string (a BIT(n) column, held as an integer of `sourceType`)
// as binary data: the `bytes` (ceil(n / 8), 1 to 8) low bytes of its value,
// the most significant first, as the server holds it; read in pieces from
// the source offset, cut to the destination's room (csBinaryTruncated).
// Null for a source type that is no integer or a count outside 1 to 8.
TOnDemandConverter* BitStringBytesConverter(uint16_t sourceType, int32_t bytes);

}  // namespace ombrix
