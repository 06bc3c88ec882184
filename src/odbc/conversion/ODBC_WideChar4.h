// Converters between buffers of 4-byte wide characters (code 180: one
// 32-bit code point per character, the SQL_C_WCHAR buffers of applications
// whose wide characters are 4 bytes, as under iODBC) and the core's values.
//
// Into a buffer: DestLen is the capacity in characters without the
// terminator, so the buffer must hold DestLen + 1 units; use
// UCS4CapacityOfOctets to get it from the application's octet length.
// SourceOffset and the SourceLen reported back count 32-bit characters of
// the value's text, so that a character outside the BMP is one character
// wherever the text came from (UTF-16 pairs, UTF-8 sequences) and piecewise
// reads never split or repeat one.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "conversion/NXDataTypeMapHelpers.h"

namespace ombrix {

// UTF-16 -> zero-terminated UCS-4 (pairs combined, lone surrogates kept).
std::vector<uint32_t> UTF16ToUCS4(std::u16string_view text);
// Count UCS-4 code points -> UTF-16; a value above U+10FFFF becomes U+FFFD.
WideString UCS4ToUTF16(const uint32_t* units, size_t count);
// Number of 32-bit units before the first zero unit (unaligned buffers
// allowed); 0 for a null pointer.
size_t UCS4Length(const void* units);

// The characters (without terminator) that fit a buffer of the given octet
// length; -1 when not even the terminator fits.
int32_t UCS4CapacityOfOctets(int64_t bufferLength);

// A value whose characters were replaced (bytes that are no text as U+FFFD,
// characters the application's code page cannot hold as "?") is reported
// as changed, unless it is reported as cut.
inline TConvertStatus ReplacedStatus(TConvertStatus status, bool replaced) {
  return replaced && status == TConvertStatus::csSuccess ? TConvertStatus::csDataTruncated : status;
}

class TODBCUCS4Converters {
public:
  // Writes the characters of a terminated UCS-4 array from StartChar on into
  // Dest at DestOffset, with a 32-bit zero after them. SourceLen receives the
  // characters remaining from StartChar; DestLen is the capacity in, and
  // DestOffset plus the characters written out. csStringTruncated when not
  // all fit (nothing written without IgnoreErrors).
  static TConvertStatus InternalWritePUCS4Char(const std::vector<uint32_t>& value, int32_t startChar,
                                               int32_t& sourceLen, void* dest, int32_t destOffset,
                                               int32_t& destLen, bool ignoreErrors);

  // ---- into 4-byte characters
  static TConvertStatus BoolToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus Int8ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus Int16ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus Int32ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus Int64ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus UInt8ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus UInt16ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus UInt32ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus UInt64ToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus SingleToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus FloatToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ExtendedToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus CurrencyToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus BCDToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus FmtBCDToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus DateToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus TimeToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ODBCDateToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ODBCTimeToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus AStrToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ExtAStrToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus WStrToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ExtWStrToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus BlobToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus MemoToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus WideMemoToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus BytesToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus VarBytesToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ExtBytesToODBCUCS4String(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToODBCUCS4String(TConvertInfo& info);

  // ---- out of 4-byte characters
  static TConvertStatus ODBCUCS4StringToBool(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToInt8(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToInt16(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToInt32(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToInt64(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToUInt8(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToUInt16(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToUInt32(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToUInt64(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToSingle(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToFloat(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToExtended(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToCurrency(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToBCD(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToFmtBCD(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToDate(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToTime(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToODBCDate(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToODBCTime(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToAStr(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToExtAStr(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToWStr(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToExtWStr(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToBlob(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToMemo(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToWideMemo(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToBytes(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToVarBytes(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToExtBytes(TConvertInfo& info);
  static TConvertStatus ODBCUCS4StringToExtVarBytes(TConvertInfo& info);
};


}  // namespace ombrix
