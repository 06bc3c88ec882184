// Converters between the application's numeric structure (SQL_NUMERIC_STRUCT,
// buffer codes 153 and 154, which share every converter) and the core's
// integers, floating-point numbers, BCD and FmtBCD values, booleans, 8-bit
// and UTF-16 text and bytes, and between two numeric structures.
//
// Conversions out of a structure take its own precision, scale and sign;
// conversions into one take the largest precision from DestLen and the
// scale the result must have from DestScale. Every failure is a status:
// csFractionTruncated for fraction digits that were cut, csValueOutOfRange
// for a value that does not fit, csInvalidNumericValue for text that is no
// number, csInvalidBinaryValue for bytes that are not a structure; a text
// destination too short for the fraction gives csStringTruncated, one too
// short for the whole part csValueOverflow. Without
// IgnoreConvertErrors a failed conversion leaves the destination as it was;
// with it the cut or clamped value is stored and the status still returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "conversion/NXDataTypeMapHelpers.h"
#include "odbc/conversion/ODBC_BufferTypes.h"

namespace ombrix {

class TODBCNumericConverters {
public:
  // Multiplies the 16-byte magnitude (least significant byte first) by 10
  // and adds the digit; false when the result does not fit 16 bytes (the
  // magnitude then holds the low 128 bits).
  static bool NumericMulAdd10(uint8_t* magnitude, uint8_t digit);

  // Decimal text ("." or "," as separator, optional sign, blanks around)
  // into a structure of at most maxPrecision digits and exactly `scale`
  // fraction digits. Extra fraction digits are cut (csFractionTruncated,
  // the structure keeps the digits before them); too many digits give
  // csValueOutOfRange, anything that is no number csInvalidNumericValue.
  // The structure is left as far as it was built in every case.
  static TConvertStatus InternalStrToNumeric(const AnsiString& text, TSQLNumericStruct& numeric,
                                             int32_t maxPrecision, int32_t scale);
  // The decimal text of a structure with the settings' decimal separator
  // ("-" when the sign is not 1 and the value is not zero; a negative scale
  // appends zeros).
  static AnsiString InternalNumericToStr(const TSQLNumericStruct& numeric, const TFormatSettings& fs);
  // The whole part as a signed 64-bit value: fraction digits cut give
  // csFractionTruncated (the truncated value is delivered), a value outside
  // the type gives 0 and csValueOutOfRange.
  static TConvertStatus InternalNumericToInt64(const TSQLNumericStruct& numeric, int64_t& value);
  // The same for an unsigned destination: a negative non-zero structure
  // gives 0 and csValueOutOfRange; a negative zero is 0.
  static TConvertStatus InternalNumericToUInt64(const TSQLNumericStruct& numeric, uint64_t& value);
  // A 64-bit value as a structure of precision 38 with `scale` fraction
  // digits, written at dest when it succeeds or errors are ignored.
  // csValueOutOfRange when the scaled value does not fit 16 bytes.
  static TConvertStatus InternalInt64ToNumeric(int64_t value, void* dest, int32_t maxPrecision,
                                               int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToNumeric(uint64_t value, void* dest, int32_t maxPrecision,
                                                int32_t scale, bool ignoreErrors);

  // ---- out of the structure
  static TConvertStatus ODBCNumericToInt8(TConvertInfo& info);
  static TConvertStatus ODBCNumericToUInt8(TConvertInfo& info);
  static TConvertStatus ODBCNumericToInt16(TConvertInfo& info);
  static TConvertStatus ODBCNumericToUInt16(TConvertInfo& info);
  static TConvertStatus ODBCNumericToInt32(TConvertInfo& info);
  static TConvertStatus ODBCNumericToUInt32(TConvertInfo& info);
  static TConvertStatus ODBCNumericToInt64(TConvertInfo& info);
  static TConvertStatus ODBCNumericToUInt64(TConvertInfo& info);
  static TConvertStatus ODBCNumericToSingle(TConvertInfo& info);
  // Also the converter of the Currency code, which is a double.
  static TConvertStatus ODBCNumericToFloat(TConvertInfo& info);
  static TConvertStatus ODBCNumericToExtended(TConvertInfo& info);
  static TConvertStatus ODBCNumericToBCD(TConvertInfo& info);
  static TConvertStatus ODBCNumericToFmtBCD(TConvertInfo& info);
  static TConvertStatus ODBCNumericToBool(TConvertInfo& info);
  static TConvertStatus ODBCNumericToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ODBCNumericToAStr(TConvertInfo& info);
  static TConvertStatus ODBCNumericToWStr(TConvertInfo& info);
  static TConvertStatus ODBCNumericToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCNumericToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCNumericToBytes(TConvertInfo& info);
  static TConvertStatus ODBCNumericToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCNumericToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCNumericToExtVarBytes(TConvertInfo& info);

  // ---- into the structure
  static TConvertStatus Int8ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus UInt8ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus Int16ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus UInt16ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus Int32ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus UInt32ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus Int64ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus UInt64ToODBCNumeric(TConvertInfo& info);
  static TConvertStatus SingleToODBCNumeric(TConvertInfo& info);
  static TConvertStatus FloatToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ExtendedToODBCNumeric(TConvertInfo& info);
  static TConvertStatus BCDToODBCNumeric(TConvertInfo& info);
  static TConvertStatus FmtBCDToODBCNumeric(TConvertInfo& info);
  static TConvertStatus BoolToODBCNumeric(TConvertInfo& info);
  static TConvertStatus AStrToODBCNumeric(TConvertInfo& info);
  static TConvertStatus WStrToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCNumeric(TConvertInfo& info);
  static TConvertStatus BytesToODBCNumeric(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCNumeric(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCNumeric(TConvertInfo& info);
};


// A MySQL year (held as an unsigned 16-bit number) as the server writes it:
// its `digits` digits (4, or 2 for a two-digit year), zero-padded, so that
// the year 0 reads "0000"; into 8-bit, UTF-16 or 4-byte-character text
// (dtAStr, dtWStr, dtODBCUCS4String), read in pieces from the source
// offset; a text cut short is another number (csValueOverflow). Null for
// other types or digit counts.
TOnDemandConverter* YearTextConverter(uint16_t sourceType, uint16_t destType, int32_t digits);

// A decimal held as its text (more digits than a numeric structure holds)
// into 8-bit, UTF-16 or 4-byte-character text, as numbers go into text:
// whole digits that do not fit the room give csValueOverflow (nothing
// written), a cut fraction csStringTruncated; read in pieces from the source
// offset. Source types dtAStr, dtExtAStr, dtWStr and dtExtWStr; null for
// others.
TOnDemandConverter* DecimalTextConverter(uint16_t sourceType, uint16_t destType);

// A MySQL FLOAT or DOUBLE (dtSingle, dtFloat) into 8-bit, UTF-16 or
// 4-byte-character text as the server writes it: the general text with a
// small "e" before an exponent (1.7976931348623157e308). Null for other
// types.
TOnDemandConverter* ServerFloatTextConverter(uint16_t sourceType, uint16_t destType);

}  // namespace ombrix
