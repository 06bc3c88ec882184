// The routines every converter shares (namespace DataConverters; the
// converters themselves are declared by family in NXDataTypeMapNumeric.h,
// NXDataTypeMapDateTime.h, NXDataTypeMapText.h, NXDataTypeMapBinary.h,
// NXDataTypeMapBlob.h and NXDataTypeMapVariant.h): numeric text, text parsing, the
// byte, text and blob copy writers, narrowing and BCD helpers, date and time
// text and the timestamp value helpers. None of them raises for a bad value:
// each reports through a TConvertStatus and, where it says so, still leaves
// the truncated, clamped or substitute value for a converter that ignores
// errors. Internal consistency failures (a missing blob, a blob of the other
// text kind) raise EAssertionFailed naming "NXDataTypeMap".
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMap.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

class TBlob;
class Variant;
namespace DataConverters {

// The status with the larger ordinal.
inline TConvertStatus Max(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

// ---- numeric text ----------------------------------------------------------

AnsiString InternalInt8ToStr(const void* source);
AnsiString InternalUInt8ToStr(const void* source);
AnsiString InternalInt16ToStr(const void* source);
AnsiString InternalUInt16ToStr(const void* source);
AnsiString InternalInt32ToStr(const void* source);
AnsiString InternalUInt32ToStr(const void* source);
AnsiString InternalInt64ToStr(const void* source);
AnsiString InternalUInt64ToStr(const void* source);
// "1" for any non-zero 16-bit value, else "0".
AnsiString InternalBoolToStr(const void* source);

// The general float text with the settings' separator, checked against
// maxLen; or with the default separator, checked against precision and
// scale. The text is produced whatever the status.
TConvertStatus InternalSingleToStr(const void* source, AnsiString& str, int32_t maxLen,
                                          const TFormatSettings& fs);
TConvertStatus InternalSingleToStr(const void* source, AnsiString& str, int32_t precision,
                                          int32_t scale);
TConvertStatus InternalFloatToStr(const void* source, AnsiString& str, int32_t maxLen,
                                         const TFormatSettings& fs);
TConvertStatus InternalFloatToStr(const void* source, AnsiString& str, int32_t precision,
                                         int32_t scale);
TConvertStatus InternalExtendedToStr(const void* source, AnsiString& str, int32_t maxLen,
                                            const TFormatSettings& fs);
TConvertStatus InternalExtendedToStr(const void* source, AnsiString& str,
                                            int32_t precision, int32_t scale);
// dtBCD (int64 x 10000) text.
AnsiString BCDText(int64_t value, char separator);
TConvertStatus InternalBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                       int32_t maxLen, const TFormatSettings& fs);
TConvertStatus InternalBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                       int32_t scale);
TConvertStatus InternalFmtBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                          int32_t maxLen, const TFormatSettings& fs);
TConvertStatus InternalFmtBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                          int32_t scale);

TConvertStatus CheckNumericStr(const AnsiString& str, int32_t maxLen,
                                      const TFormatSettings& fs);
TConvertStatus CheckNumericStr(const AnsiString& str, int32_t precision, int32_t scale,
                                      const TFormatSettings& fs);
TConvertStatus ExtendNumericStr(AnsiString& str, int32_t scale, int32_t maxLen,
                                       const TFormatSettings& fs);
// The first "," or "." becomes the separator.
void ChangeDecimalSeparator(AnsiString& str, char separator);
void ChangeDecimalSeparator(AnsiString& str);

// ---- text parsing ------------------------------------------------------------

TConvertStatus InternalStrToNumber(const AnsiString& str, int64_t& value);
TConvertStatus InternalStrToUNumber(const AnsiString& str, uint64_t& value);
TConvertStatus InternalStrToInt8(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToUInt8(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToInt16(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToUInt16(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToInt32(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToUInt32(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToInt64(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToUInt64(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToSingle(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToFloat(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToExtended(const AnsiString& str, void* dest, bool ignoreErrors);
TConvertStatus InternalStrToBCD(const AnsiString& str, void* dest, int32_t precision,
                                       int32_t scale, bool ignoreErrors);
TConvertStatus InternalStrToFmtBCD(const AnsiString& str, void* dest, int32_t precision,
                                          int32_t scale, bool ignoreErrors);
TConvertStatus InternalStrToBool(const AnsiString& str, void* dest, bool ignoreErrors);
// dest: a text area for 38 characters and a NUL.
TConvertStatus InternalStrToGUID(const AnsiString& str, int32_t& sourceLen, void* dest,
                                        int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalBytesToGUID(const void* source, int32_t& sourceLen, void* dest,
                                          int32_t& destLen, bool ignoreErrors);
// 16 bytes from GUID text, in text order. Room below 16 gives
// csBinaryTruncated; text with fewer than 32 hexadecimal digits gives
// csInvalidGUIDValue (what was read is stored only when errors are
// ignored).
TConvertStatus InternalGUIDToBytes(const void* source, int32_t sourceLen, void* dest,
                                          int32_t destLen, bool ignoreErrors);

// ---- text, byte and blob copy writers ---------------------------------------

TConvertStatus InternalWritePAChar(const char* source, int32_t sourceOffset,
                                          int32_t& sourceLen, void* dest, int32_t destOffset,
                                          int32_t& destLen, bool ignoreErrors);
// dest: the slot holding the string-heap buffer pointer.
TConvertStatus InternalWriteExtPAChar(TStringHeap* heap, const char* source,
                                             int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                             int32_t destOffset, int32_t& destLen,
                                             bool ignoreErrors);
TConvertStatus InternalWritePWChar(const char16_t* source, int32_t sourceOffset,
                                          int32_t& sourceLen, void* dest, int32_t destOffset,
                                          int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalWriteExtPWChar(TStringHeap* heap, const char16_t* source,
                                             int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                             int32_t destOffset, int32_t& destLen,
                                             bool ignoreErrors);

TConvertStatus InternalCopyToBytes(const void* source, int32_t sourceOffset,
                                          int32_t& sourceLen, void* dest, int32_t destOffset,
                                          int32_t& destLen, bool ignoreErrors);
// dest: the 2-byte length word followed by the bytes.
TConvertStatus InternalCopyToVarBytes(const void* source, int32_t sourceOffset,
                                             int32_t& sourceLen, void* dest, int32_t destOffset,
                                             int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalCopyToExtBytes(TStringHeap* heap, const void* source,
                                             int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                             int32_t destOffset, int32_t& destLen,
                                             bool ignoreErrors);
TConvertStatus InternalCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                                int32_t sourceOffset, int32_t& sourceLen,
                                                void* dest, int32_t destOffset, int32_t& destLen,
                                                bool ignoreErrors);
TConvertStatus InternalExactCopyToBytes(const void* source, int32_t& sourceLen, void* dest,
                                               int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalExactCopyToVarBytes(const void* source, int32_t& sourceLen,
                                                  void* dest, int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalExactCopyToExtBytes(TStringHeap* heap, const void* source,
                                                  int32_t& sourceLen, void* dest, int32_t& destLen,
                                                  bool ignoreErrors);
TConvertStatus InternalExactCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                                     int32_t& sourceLen, void* dest,
                                                     int32_t& destLen, bool ignoreErrors);

// A binary value whose length must equal destLen.
TConvertStatus InternalExactCopyFromBytes(const void* source, int32_t sourceLen, void* dest,
                                                 int32_t destLen, bool ignoreErrors);
TConvertStatus InternalExactCopyFromVarBytes(const void* source, void* dest,
                                                    int32_t destLen, bool ignoreErrors);

void InternalReadAStr(const void* source, int32_t len, AnsiString& str);
// sourceVar: the slot holding the string-heap buffer pointer.
void InternalReadExtAStr(const void* sourceVar, int32_t len, AnsiString& str);
void InternalReadWStr(const void* source, int32_t len, WideString& str);
void InternalReadExtWStr(const void* sourceVar, int32_t len, WideString& str);
void InternalBytesToAStr(const void* source, int32_t& len, AnsiString& str);
// len: bytes in, UTF-16 units out.
void InternalBytesToWStr(const void* source, int32_t& len, WideString& str);
// The length word is unsigned: up to 65535 bytes.
void InternalVarBytesToAStr(const void* source, AnsiString& str, int32_t& len);
void InternalVarBytesToWStr(const void* source, WideString& str, int32_t& len);

// The bytes of a Variant (a copy: the value's own bytes, the characters
// of a string with their terminator, the bytes of a byte array).
// csInvalidDataMapping for any other kind.
TConvertStatus InternalVariantToBytes(const Variant& value, TBytes& data);

TConvertStatus InternalCopyToBlob(const void* source, int32_t sourceOffset,
                                         int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                         int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalExactCopyToBlob(const void* source, int32_t& sourceLen, TBlob* blob,
                                              int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalAStrToMemo(const AnsiString& str, int32_t sourceOffset,
                                         int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                         int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalWStrToWideMemo(const WideString& str, int32_t sourceOffset,
                                             int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                             int32_t& destLen, bool ignoreErrors,
                                             bool checkUnicode);
TConvertStatus InternalExactCopyFromBlob(TBlob* blob, void* dest, int32_t destLen,
                                                bool ignoreErrors);
TConvertStatus InternalCopyFromBlobToBytes(TBlob* blob, int32_t sourceOffset,
                                                  int32_t& sourceLen, void* dest,
                                                  int32_t destOffset, int32_t& destLen,
                                                  bool ignoreErrors);
TConvertStatus InternalCopyFromBlobToVarBytes(TBlob* blob, int32_t sourceOffset,
                                                     int32_t& sourceLen, void* dest,
                                                     int32_t destOffset, int32_t& destLen,
                                                     bool ignoreErrors);
TConvertStatus InternalCopyFromBlobToExtBytes(TStringHeap* heap, TBlob* blob,
                                                     int32_t sourceOffset, int32_t& sourceLen,
                                                     void* dest, int32_t destOffset,
                                                     int32_t& destLen, bool ignoreErrors);
TConvertStatus InternalCopyFromBlobToExtVarBytes(TStringHeap* heap, TBlob* blob,
                                                        int32_t sourceOffset, int32_t& sourceLen,
                                                        void* dest, int32_t destOffset,
                                                        int32_t& destLen, bool ignoreErrors);
// A room (destLen - destOffset) of exactly -1 means no limit.
TConvertStatus InternalMemoToAStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                         int32_t destOffset, int32_t destLen, AnsiString& str);
TConvertStatus InternalWideMemoToWStr(TBlob* blob, int32_t& sourceOffset,
                                             int32_t& sourceLen, int32_t destOffset,
                                             int32_t destLen, WideString& str, bool checkUnicode);
TConvertStatus InternalMemoToWStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                         int32_t destOffset, int32_t destLen, WideString& str,
                                         bool checkUnicode);
TConvertStatus InternalWideMemoToAStr(TBlob* blob, int32_t& sourceOffset,
                                             int32_t& sourceLen, int32_t destOffset,
                                             int32_t destLen, AnsiString& str, bool checkUnicode);

// ---- narrowing and BCD -------------------------------------------------------

TConvertStatus InternalInt32ToInt8(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToInt8(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt32ToUInt8(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToUInt8(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt32ToInt16(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToInt16(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt32ToUInt16(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToUInt16(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToInt32(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToUInt32(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt32ToUInt32(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt32ToUInt64(int32_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalInt64ToUInt64(int64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToInt8(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToUInt8(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToInt16(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToUInt16(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToInt32(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToUInt32(uint64_t value, void* dest, bool ignoreErrors);
TConvertStatus InternalUInt64ToInt64(uint64_t value, void* dest, bool ignoreErrors);

TConvertStatus InternalSingleToInt64(const void* source, int64_t& value);
TConvertStatus InternalFloatToInt64(const void* source, int64_t& value);
TConvertStatus InternalExtendedToInt64(const void* source, int64_t& value);
TConvertStatus InternalSingleToUInt64(const void* source, uint64_t& value);
TConvertStatus InternalFloatToUInt64(const void* source, uint64_t& value);
TConvertStatus InternalExtendedToUInt64(const void* source, uint64_t& value);
TConvertStatus InternalBCDToInt64(const void* source, int64_t& value);
TConvertStatus InternalBCDToUInt64(const void* source, uint64_t& value);
TConvertStatus InternalFmtBCDToInt64(const void* source, int64_t& value);
TConvertStatus InternalFmtBCDToUInt64(const void* source, uint64_t& value);

TConvertStatus WriteInt64AsBCD(int64_t value, void* dest, int32_t precision, int32_t scale,
                                      bool ignoreErrors);
TConvertStatus WriteUInt64AsBCD(uint64_t value, void* dest, int32_t precision,
                                       int32_t scale, bool ignoreErrors);
TConvertStatus InternalExtendedToBCD(Extended value, void* dest, int32_t precision,
                                            int32_t scale, bool ignoreErrors);
TConvertStatus InternalCurrencyToBCD(Extended value, void* dest, int32_t precision,
                                            int32_t scale, bool ignoreErrors);
TConvertStatus InternalFmtBCDToBCDAsInt64(const TBcd& bcd, void* dest, int32_t precision,
                                                 int32_t scale, bool ignoreErrors);
TConvertStatus InternalBCDToFmtBCD(const TBcd& bcd, void* dest, int32_t precision,
                                          int32_t scale, bool ignoreErrors);

// Plain copies of the value at Source to Dest; always csSuccess.
TConvertStatus CopyByte(TConvertInfo& info);
TConvertStatus CopyInt16(TConvertInfo& info);
TConvertStatus CopyInt32(TConvertInfo& info);
TConvertStatus CopyInt64(TConvertInfo& info);
TConvertStatus CopyPtr(TConvertInfo& info);

// ---- date and time text --------------------------------------------------------

// source: a day number.
TConvertStatus InternalDateToStr(const void* source, AnsiString& str,
                                        const AnsiString& format, const TFormatSettings& fs);
// source: milliseconds since midnight.
TConvertStatus InternalTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                        const AnsiString& format, const TFormatSettings& fs);
// source: a date-time float of milliseconds. Without a format the time is
// always written (midnight included); with one, the format alone decides.
TConvertStatus InternalDateTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                            const AnsiString& format, const TFormatSettings& fs);
TConvertStatus InternalSQLTimeStampToStr(const void* source, int32_t scale,
                                                AnsiString& str, const AnsiString& format,
                                                const TFormatSettings& fs);
TConvertStatus InternalSQLTimeStampOffsetToStr(const void* source, int32_t scale,
                                                      AnsiString& str, const AnsiString& format,
                                                      const TFormatSettings& fs);
// The format shortened towards maxLen.
AnsiString CheckDateTimeFormat(const AnsiString& format, int32_t maxLen);

bool ConvertStrToDate(const AnsiString& str, const AnsiString& format, TDateTime& value);
bool ConvertStrToTime(const AnsiString& str, const AnsiString& format, TDateTime& value);
bool ConvertStrToDateTime(const AnsiString& str, const AnsiString& format,
                                 TDateTime& value);
// Fractions in billionths. False for unreadable text, including a
// fraction that is not a number.
bool ConvertStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format,
                                     TSQLTimeStamp& value);
TConvertStatus InternalStrToDate(const AnsiString& str, const AnsiString& format,
                                        void* dest, bool ignoreErrors);
TConvertStatus InternalStrToTime(const AnsiString& str, const AnsiString& format,
                                        void* dest, bool ignoreErrors);
TConvertStatus InternalStrToDateTime(const AnsiString& str, const AnsiString& format,
                                            void* dest, bool ignoreErrors);
TConvertStatus InternalStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format,
                                                void* dest, bool ignoreErrors);
TConvertStatus InternalStrToSQLTimeStampOffset(const AnsiString& str,
                                                      const AnsiString& format, void* dest,
                                                      bool ignoreErrors);
// Separates the fraction of a "date time.fraction" text (billionths;
// digits beyond the ninth are dropped). False when the fraction holds
// something other than digits.
// *split tells whether a fraction was separated.
bool SplitTimeStampFraction(const AnsiString& str, const TFormatSettings& fs,
                                   AnsiString& text, int32_t& fraction, bool* split = nullptr);
// The settings a parse with a format uses.
TFormatSettings MakeParseSettings(const AnsiString& dateFormat,
                                         const AnsiString& timeFormat, const AnsiString& format);

// ---- timestamp values ------------------------------------------------------------

TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& ts);
TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts);
TConvertStatus InternalReadSQLTimeStamp(const void* source, TSQLTimeStamp& ts);
TConvertStatus InternalReadSQLTimeStampOffset(const void* source, TSQLTimeStampOffset& ts);
TConvertStatus InternalReadTimeStamp(const void* source, TTimeStamp& ts);
void InternalTimeStampToSQLTimeStamp(const TTimeStamp& ts, void* dest);
void InternalTimeStampToSQLTimeStampOffset(const TTimeStamp& ts, void* dest);
void InternalSQLTimeStampToSQLTimeStampOffset(const void* source, void* dest);
// Moved into local time; a stamp that cannot be read as a date and time
// gives csInvalidSQLTimeStampValue and stores nothing.
TConvertStatus InternalSQLTimeStampOffsetToSQLTimeStamp(const void* source, void* dest);
TConvertStatus InternalSQLTimeStampToTimeStamp(const void* source, TTimeStamp& ts);
TConvertStatus InternalSQLTimeStampOffsetToTimeStamp(const void* source, TTimeStamp& ts);
TConvertStatus InternalSQLTimeStampToDate(const void* source, int32_t& date);
TConvertStatus InternalSQLTimeStampToTime(const void* source, int32_t& time);

}  // namespace DataConverters
}  // namespace ombrix
