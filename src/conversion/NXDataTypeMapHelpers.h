// The routines every converter shares: numeric text, text parsing, the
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

class TDataConverters {
public:
  // The status with the larger ordinal.
  static TConvertStatus Max(TConvertStatus a, TConvertStatus b) { return a > b ? a : b; }

  // ---- numeric text ----------------------------------------------------------

  static AnsiString InternalInt8ToStr(const void* source);
  static AnsiString InternalUInt8ToStr(const void* source);
  static AnsiString InternalInt16ToStr(const void* source);
  static AnsiString InternalUInt16ToStr(const void* source);
  static AnsiString InternalInt32ToStr(const void* source);
  static AnsiString InternalUInt32ToStr(const void* source);
  static AnsiString InternalInt64ToStr(const void* source);
  static AnsiString InternalUInt64ToStr(const void* source);
  // "1" for any non-zero 16-bit value, else "0".
  static AnsiString InternalBoolToStr(const void* source);

  // The general float text with the settings' separator, checked against
  // maxLen; or with the default separator, checked against precision and
  // scale. The text is produced whatever the status.
  static TConvertStatus InternalSingleToStr(const void* source, AnsiString& str, int32_t maxLen,
                                            const TFormatSettings& fs);
  static TConvertStatus InternalSingleToStr(const void* source, AnsiString& str, int32_t precision,
                                            int32_t scale);
  static TConvertStatus InternalFloatToStr(const void* source, AnsiString& str, int32_t maxLen,
                                           const TFormatSettings& fs);
  static TConvertStatus InternalFloatToStr(const void* source, AnsiString& str, int32_t precision,
                                           int32_t scale);
  static TConvertStatus InternalExtendedToStr(const void* source, AnsiString& str, int32_t maxLen,
                                              const TFormatSettings& fs);
  static TConvertStatus InternalExtendedToStr(const void* source, AnsiString& str,
                                              int32_t precision, int32_t scale);
  // dtBCD (int64 x 10000) text.
  static AnsiString BCDText(int64_t value, char separator);
  static TConvertStatus InternalBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                         int32_t maxLen, const TFormatSettings& fs);
  static TConvertStatus InternalBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                         int32_t scale);
  static TConvertStatus InternalFmtBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                            int32_t maxLen, const TFormatSettings& fs);
  static TConvertStatus InternalFmtBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                            int32_t scale);

  static TConvertStatus CheckNumericStr(const AnsiString& str, int32_t maxLen,
                                        const TFormatSettings& fs);
  static TConvertStatus CheckNumericStr(const AnsiString& str, int32_t precision, int32_t scale,
                                        const TFormatSettings& fs);
  static TConvertStatus ExtendNumericStr(AnsiString& str, int32_t scale, int32_t maxLen,
                                         const TFormatSettings& fs);
  // The first "," or "." becomes the separator.
  static void ChangeDecimalSeparator(AnsiString& str, char separator);
  static void ChangeDecimalSeparator(AnsiString& str);

  // ---- text parsing ------------------------------------------------------------

  static TConvertStatus InternalStrToNumber(const AnsiString& str, int64_t& value);
  static TConvertStatus InternalStrToUNumber(const AnsiString& str, uint64_t& value);
  static TConvertStatus InternalStrToInt8(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToUInt8(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToInt16(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToUInt16(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToInt32(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToUInt32(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToInt64(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToUInt64(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToSingle(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToFloat(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToExtended(const AnsiString& str, void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToBCD(const AnsiString& str, void* dest, int32_t precision,
                                         int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalStrToFmtBCD(const AnsiString& str, void* dest, int32_t precision,
                                            int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalStrToBool(const AnsiString& str, void* dest, bool ignoreErrors);
  // dest: a text area for 38 characters and a NUL.
  static TConvertStatus InternalStrToGUID(const AnsiString& str, int32_t& sourceLen, void* dest,
                                          int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalBytesToGUID(const void* source, int32_t& sourceLen, void* dest,
                                            int32_t& destLen, bool ignoreErrors);
  // 16 bytes from GUID text, in text order. Room below 16 gives
  // csBinaryTruncated; text with fewer than 32 hexadecimal digits gives
  // csInvalidGUIDValue (what was read is stored only when errors are
  // ignored).
  static TConvertStatus InternalGUIDToBytes(const void* source, int32_t sourceLen, void* dest,
                                            int32_t destLen, bool ignoreErrors);

  // ---- text, byte and blob copy writers ---------------------------------------

  static TConvertStatus InternalWritePAChar(const char* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* dest, int32_t destOffset,
                                            int32_t& destLen, bool ignoreErrors);
  // dest: the slot holding the string-heap buffer pointer.
  static TConvertStatus InternalWriteExtPAChar(TStringHeap* heap, const char* source,
                                               int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignoreErrors);
  static TConvertStatus InternalWritePWChar(const char16_t* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* dest, int32_t destOffset,
                                            int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalWriteExtPWChar(TStringHeap* heap, const char16_t* source,
                                               int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignoreErrors);

  static TConvertStatus InternalCopyToBytes(const void* source, int32_t sourceOffset,
                                            int32_t& sourceLen, void* dest, int32_t destOffset,
                                            int32_t& destLen, bool ignoreErrors);
  // dest: the 2-byte length word followed by the bytes.
  static TConvertStatus InternalCopyToVarBytes(const void* source, int32_t sourceOffset,
                                               int32_t& sourceLen, void* dest, int32_t destOffset,
                                               int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalCopyToExtBytes(TStringHeap* heap, const void* source,
                                               int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                               int32_t destOffset, int32_t& destLen,
                                               bool ignoreErrors);
  static TConvertStatus InternalCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                                  int32_t sourceOffset, int32_t& sourceLen,
                                                  void* dest, int32_t destOffset, int32_t& destLen,
                                                  bool ignoreErrors);
  static TConvertStatus InternalExactCopyToBytes(const void* source, int32_t& sourceLen, void* dest,
                                                 int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalExactCopyToVarBytes(const void* source, int32_t& sourceLen,
                                                    void* dest, int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalExactCopyToExtBytes(TStringHeap* heap, const void* source,
                                                    int32_t& sourceLen, void* dest, int32_t& destLen,
                                                    bool ignoreErrors);
  static TConvertStatus InternalExactCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                                       int32_t& sourceLen, void* dest,
                                                       int32_t& destLen, bool ignoreErrors);

  // A binary value whose length must equal destLen.
  static TConvertStatus InternalExactCopyFromBytes(const void* source, int32_t sourceLen, void* dest,
                                                   int32_t destLen, bool ignoreErrors);
  static TConvertStatus InternalExactCopyFromVarBytes(const void* source, void* dest,
                                                      int32_t destLen, bool ignoreErrors);

  static void InternalReadAStr(const void* source, int32_t len, AnsiString& str);
  // sourceVar: the slot holding the string-heap buffer pointer.
  static void InternalReadExtAStr(const void* sourceVar, int32_t len, AnsiString& str);
  static void InternalReadWStr(const void* source, int32_t len, WideString& str);
  static void InternalReadExtWStr(const void* sourceVar, int32_t len, WideString& str);
  static void InternalBytesToAStr(const void* source, int32_t& len, AnsiString& str);
  // len: bytes in, UTF-16 units out.
  static void InternalBytesToWStr(const void* source, int32_t& len, WideString& str);
  // The length word is unsigned: up to 65535 bytes.
  static void InternalVarBytesToAStr(const void* source, AnsiString& str, int32_t& len);
  static void InternalVarBytesToWStr(const void* source, WideString& str, int32_t& len);

  // The bytes of a Variant (a copy: the value's own bytes, the characters
  // of a string with their terminator, the bytes of a byte array).
  // csInvalidDataMapping for any other kind.
  static TConvertStatus InternalVariantToBytes(const Variant& value, TBytes& data);

  static TConvertStatus InternalCopyToBlob(const void* source, int32_t sourceOffset,
                                           int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalExactCopyToBlob(const void* source, int32_t& sourceLen, TBlob* blob,
                                                int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalAStrToMemo(const AnsiString& str, int32_t sourceOffset,
                                           int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalWStrToWideMemo(const WideString& str, int32_t sourceOffset,
                                               int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                               int32_t& destLen, bool ignoreErrors,
                                               bool checkUnicode);
  static TConvertStatus InternalExactCopyFromBlob(TBlob* blob, void* dest, int32_t destLen,
                                                  bool ignoreErrors);
  static TConvertStatus InternalCopyFromBlobToBytes(TBlob* blob, int32_t sourceOffset,
                                                    int32_t& sourceLen, void* dest,
                                                    int32_t destOffset, int32_t& destLen,
                                                    bool ignoreErrors);
  static TConvertStatus InternalCopyFromBlobToVarBytes(TBlob* blob, int32_t sourceOffset,
                                                       int32_t& sourceLen, void* dest,
                                                       int32_t destOffset, int32_t& destLen,
                                                       bool ignoreErrors);
  static TConvertStatus InternalCopyFromBlobToExtBytes(TStringHeap* heap, TBlob* blob,
                                                       int32_t sourceOffset, int32_t& sourceLen,
                                                       void* dest, int32_t destOffset,
                                                       int32_t& destLen, bool ignoreErrors);
  static TConvertStatus InternalCopyFromBlobToExtVarBytes(TStringHeap* heap, TBlob* blob,
                                                          int32_t sourceOffset, int32_t& sourceLen,
                                                          void* dest, int32_t destOffset,
                                                          int32_t& destLen, bool ignoreErrors);
  // A room (destLen - destOffset) of exactly -1 means no limit.
  static TConvertStatus InternalMemoToAStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                           int32_t destOffset, int32_t destLen, AnsiString& str);
  static TConvertStatus InternalWideMemoToWStr(TBlob* blob, int32_t& sourceOffset,
                                               int32_t& sourceLen, int32_t destOffset,
                                               int32_t destLen, WideString& str, bool checkUnicode);
  static TConvertStatus InternalMemoToWStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                           int32_t destOffset, int32_t destLen, WideString& str,
                                           bool checkUnicode);
  static TConvertStatus InternalWideMemoToAStr(TBlob* blob, int32_t& sourceOffset,
                                               int32_t& sourceLen, int32_t destOffset,
                                               int32_t destLen, AnsiString& str, bool checkUnicode);

  // ---- narrowing and BCD -------------------------------------------------------

  static TConvertStatus InternalInt32ToInt8(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToInt8(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt32ToUInt8(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToUInt8(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt32ToInt16(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToInt16(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt32ToUInt16(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToUInt16(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToInt32(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToUInt32(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt32ToUInt32(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt32ToUInt64(int32_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalInt64ToUInt64(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToInt8(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToUInt8(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToInt16(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToUInt16(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToInt32(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToUInt32(uint64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus InternalUInt64ToInt64(uint64_t value, void* dest, bool ignoreErrors);

  static TConvertStatus InternalSingleToInt64(const void* source, int64_t& value);
  static TConvertStatus InternalFloatToInt64(const void* source, int64_t& value);
  static TConvertStatus InternalExtendedToInt64(const void* source, int64_t& value);
  static TConvertStatus InternalSingleToUInt64(const void* source, uint64_t& value);
  static TConvertStatus InternalFloatToUInt64(const void* source, uint64_t& value);
  static TConvertStatus InternalExtendedToUInt64(const void* source, uint64_t& value);
  static TConvertStatus InternalBCDToInt64(const void* source, int64_t& value);
  static TConvertStatus InternalBCDToUInt64(const void* source, uint64_t& value);
  static TConvertStatus InternalFmtBCDToInt64(const void* source, int64_t& value);
  static TConvertStatus InternalFmtBCDToUInt64(const void* source, uint64_t& value);

  static TConvertStatus WriteInt64AsBCD(int64_t value, void* dest, int32_t precision, int32_t scale,
                                        bool ignoreErrors);
  static TConvertStatus WriteUInt64AsBCD(uint64_t value, void* dest, int32_t precision,
                                         int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalExtendedToBCD(Extended value, void* dest, int32_t precision,
                                              int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalCurrencyToBCD(Extended value, void* dest, int32_t precision,
                                              int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalFmtBCDToBCDAsInt64(const TBcd& bcd, void* dest, int32_t precision,
                                                   int32_t scale, bool ignoreErrors);
  static TConvertStatus InternalBCDToFmtBCD(const TBcd& bcd, void* dest, int32_t precision,
                                            int32_t scale, bool ignoreErrors);

  // Plain copies of the value at Source to Dest; always csSuccess.
  static TConvertStatus CopyByte(TConvertInfo& info);
  static TConvertStatus CopyInt16(TConvertInfo& info);
  static TConvertStatus CopyInt32(TConvertInfo& info);
  static TConvertStatus CopyInt64(TConvertInfo& info);
  static TConvertStatus CopyPtr(TConvertInfo& info);

  // ---- date and time text --------------------------------------------------------

  // source: a day number.
  static TConvertStatus InternalDateToStr(const void* source, AnsiString& str,
                                          const AnsiString& format, const TFormatSettings& fs);
  // source: milliseconds since midnight.
  static TConvertStatus InternalTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                          const AnsiString& format, const TFormatSettings& fs);
  // source: a date-time float of milliseconds. Without a format the time is
  // always written (midnight included); with one, the format alone decides.
  static TConvertStatus InternalDateTimeToStr(const void* source, int32_t scale, AnsiString& str,
                                              const AnsiString& format, const TFormatSettings& fs);
  static TConvertStatus InternalSQLTimeStampToStr(const void* source, int32_t scale,
                                                  AnsiString& str, const AnsiString& format,
                                                  const TFormatSettings& fs);
  static TConvertStatus InternalSQLTimeStampOffsetToStr(const void* source, int32_t scale,
                                                        AnsiString& str, const AnsiString& format,
                                                        const TFormatSettings& fs);
  // The format shortened towards maxLen.
  static AnsiString CheckDateTimeFormat(const AnsiString& format, int32_t maxLen);

  static bool ConvertStrToDate(const AnsiString& str, const AnsiString& format, TDateTime& value);
  static bool ConvertStrToTime(const AnsiString& str, const AnsiString& format, TDateTime& value);
  static bool ConvertStrToDateTime(const AnsiString& str, const AnsiString& format,
                                   TDateTime& value);
  // Fractions in billionths. False for unreadable text, including a
  // fraction that is not a number.
  static bool ConvertStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format,
                                       TSQLTimeStamp& value);
  static TConvertStatus InternalStrToDate(const AnsiString& str, const AnsiString& format,
                                          void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToTime(const AnsiString& str, const AnsiString& format,
                                          void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToDateTime(const AnsiString& str, const AnsiString& format,
                                              void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToSQLTimeStamp(const AnsiString& str, const AnsiString& format,
                                                  void* dest, bool ignoreErrors);
  static TConvertStatus InternalStrToSQLTimeStampOffset(const AnsiString& str,
                                                        const AnsiString& format, void* dest,
                                                        bool ignoreErrors);
  // Separates the fraction of a "date time.fraction" text (billionths;
  // digits beyond the ninth are dropped). False when the fraction holds
  // something other than digits.
  // *split tells whether a fraction was separated.
  static bool SplitTimeStampFraction(const AnsiString& str, const TFormatSettings& fs,
                                     AnsiString& text, int32_t& fraction, bool* split = nullptr);
  // The settings a parse with a format uses.
  static TFormatSettings MakeParseSettings(const AnsiString& dateFormat,
                                           const AnsiString& timeFormat, const AnsiString& format);

  // ---- timestamp values ------------------------------------------------------------

  static TConvertStatus ValidateSQLTimeStamp(TSQLTimeStamp& ts);
  static TConvertStatus ValidateSQLTimeStampOffset(TSQLTimeStampOffset& ts);
  static TConvertStatus InternalReadSQLTimeStamp(const void* source, TSQLTimeStamp& ts);
  static TConvertStatus InternalReadSQLTimeStampOffset(const void* source, TSQLTimeStampOffset& ts);
  static TConvertStatus InternalReadTimeStamp(const void* source, TTimeStamp& ts);
  static void InternalTimeStampToSQLTimeStamp(const TTimeStamp& ts, void* dest);
  static void InternalTimeStampToSQLTimeStampOffset(const TTimeStamp& ts, void* dest);
  static void InternalSQLTimeStampToSQLTimeStampOffset(const void* source, void* dest);
  // Moved into local time; a stamp that cannot be read as a date and time
  // gives csInvalidSQLTimeStampValue and stores nothing.
  static TConvertStatus InternalSQLTimeStampOffsetToSQLTimeStamp(const void* source, void* dest);
  static TConvertStatus InternalSQLTimeStampToTimeStamp(const void* source, TTimeStamp& ts);
  static TConvertStatus InternalSQLTimeStampOffsetToTimeStamp(const void* source, TTimeStamp& ts);
  static TConvertStatus InternalSQLTimeStampToDate(const void* source, int32_t& date);
  static TConvertStatus InternalSQLTimeStampToTime(const void* source, int32_t& time);

  // ---- numeric and Boolean converters --------------------------------------------------
  // Integer, Boolean, floating-point and decimal sources into numeric,
  // Boolean, text, memo, byte and blob destinations.
  static TConvertStatus Int8ToUInt8(TConvertInfo& info);
  static TConvertStatus Int8ToInt16(TConvertInfo& info);
  static TConvertStatus Int8ToUInt16(TConvertInfo& info);
  static TConvertStatus Int8ToInt32(TConvertInfo& info);
  static TConvertStatus Int8ToUInt32(TConvertInfo& info);
  static TConvertStatus Int8ToInt64(TConvertInfo& info);
  static TConvertStatus Int8ToUInt64(TConvertInfo& info);
  static TConvertStatus Int8ToSingle(TConvertInfo& info);
  static TConvertStatus Int8ToFloat(TConvertInfo& info);
  static TConvertStatus Int8ToExtended(TConvertInfo& info);
  static TConvertStatus Int8ToBCD(TConvertInfo& info);
  static TConvertStatus Int8ToFmtBCD(TConvertInfo& info);
  static TConvertStatus Int8ToBool(TConvertInfo& info);
  static TConvertStatus UInt8ToInt8(TConvertInfo& info);
  static TConvertStatus UInt8ToInt16(TConvertInfo& info);
  static TConvertStatus UInt8ToUInt16(TConvertInfo& info);
  static TConvertStatus UInt8ToInt32(TConvertInfo& info);
  static TConvertStatus UInt8ToUInt32(TConvertInfo& info);
  static TConvertStatus UInt8ToInt64(TConvertInfo& info);
  static TConvertStatus UInt8ToUInt64(TConvertInfo& info);
  static TConvertStatus UInt8ToSingle(TConvertInfo& info);
  static TConvertStatus UInt8ToFloat(TConvertInfo& info);
  static TConvertStatus UInt8ToExtended(TConvertInfo& info);
  static TConvertStatus UInt8ToBCD(TConvertInfo& info);
  static TConvertStatus UInt8ToFmtBCD(TConvertInfo& info);
  static TConvertStatus UInt8ToBool(TConvertInfo& info);
  static TConvertStatus Int16ToInt8(TConvertInfo& info);
  static TConvertStatus Int16ToUInt8(TConvertInfo& info);
  static TConvertStatus Int16ToUInt16(TConvertInfo& info);
  static TConvertStatus Int16ToInt32(TConvertInfo& info);
  static TConvertStatus Int16ToUInt32(TConvertInfo& info);
  static TConvertStatus Int16ToInt64(TConvertInfo& info);
  static TConvertStatus Int16ToUInt64(TConvertInfo& info);
  static TConvertStatus Int16ToSingle(TConvertInfo& info);
  static TConvertStatus Int16ToFloat(TConvertInfo& info);
  static TConvertStatus Int16ToExtended(TConvertInfo& info);
  static TConvertStatus Int16ToBCD(TConvertInfo& info);
  static TConvertStatus Int16ToFmtBCD(TConvertInfo& info);
  static TConvertStatus Int16ToBool(TConvertInfo& info);
  static TConvertStatus UInt16ToInt8(TConvertInfo& info);
  static TConvertStatus UInt16ToUInt8(TConvertInfo& info);
  static TConvertStatus UInt16ToInt16(TConvertInfo& info);
  static TConvertStatus UInt16ToInt32(TConvertInfo& info);
  static TConvertStatus UInt16ToUInt32(TConvertInfo& info);
  static TConvertStatus UInt16ToInt64(TConvertInfo& info);
  static TConvertStatus UInt16ToUInt64(TConvertInfo& info);
  static TConvertStatus UInt16ToSingle(TConvertInfo& info);
  static TConvertStatus UInt16ToFloat(TConvertInfo& info);
  static TConvertStatus UInt16ToExtended(TConvertInfo& info);
  static TConvertStatus UInt16ToBCD(TConvertInfo& info);
  static TConvertStatus UInt16ToFmtBCD(TConvertInfo& info);
  static TConvertStatus UInt16ToBool(TConvertInfo& info);
  static TConvertStatus Int32ToInt8(TConvertInfo& info);
  static TConvertStatus Int32ToUInt8(TConvertInfo& info);
  static TConvertStatus Int32ToInt16(TConvertInfo& info);
  static TConvertStatus Int32ToUInt16(TConvertInfo& info);
  static TConvertStatus Int32ToUInt32(TConvertInfo& info);
  static TConvertStatus Int32ToInt64(TConvertInfo& info);
  static TConvertStatus Int32ToUInt64(TConvertInfo& info);
  static TConvertStatus Int32ToSingle(TConvertInfo& info);
  static TConvertStatus Int32ToFloat(TConvertInfo& info);
  static TConvertStatus Int32ToExtended(TConvertInfo& info);
  static TConvertStatus Int32ToBCD(TConvertInfo& info);
  static TConvertStatus Int32ToFmtBCD(TConvertInfo& info);
  static TConvertStatus Int32ToBool(TConvertInfo& info);
  static TConvertStatus UInt32ToInt8(TConvertInfo& info);
  static TConvertStatus UInt32ToUInt8(TConvertInfo& info);
  static TConvertStatus UInt32ToInt16(TConvertInfo& info);
  static TConvertStatus UInt32ToUInt16(TConvertInfo& info);
  static TConvertStatus UInt32ToInt32(TConvertInfo& info);
  static TConvertStatus UInt32ToInt64(TConvertInfo& info);
  static TConvertStatus UInt32ToUInt64(TConvertInfo& info);
  static TConvertStatus UInt32ToSingle(TConvertInfo& info);
  static TConvertStatus UInt32ToFloat(TConvertInfo& info);
  static TConvertStatus UInt32ToExtended(TConvertInfo& info);
  static TConvertStatus UInt32ToBCD(TConvertInfo& info);
  static TConvertStatus UInt32ToFmtBCD(TConvertInfo& info);
  static TConvertStatus UInt32ToBool(TConvertInfo& info);
  static TConvertStatus Int64ToInt8(TConvertInfo& info);
  static TConvertStatus Int64ToUInt8(TConvertInfo& info);
  static TConvertStatus Int64ToInt16(TConvertInfo& info);
  static TConvertStatus Int64ToUInt16(TConvertInfo& info);
  static TConvertStatus Int64ToInt32(TConvertInfo& info);
  static TConvertStatus Int64ToUInt32(TConvertInfo& info);
  static TConvertStatus Int64ToUInt64(TConvertInfo& info);
  static TConvertStatus Int64ToSingle(TConvertInfo& info);
  static TConvertStatus Int64ToFloat(TConvertInfo& info);
  static TConvertStatus Int64ToExtended(TConvertInfo& info);
  static TConvertStatus Int64ToBCD(TConvertInfo& info);
  static TConvertStatus Int64ToFmtBCD(TConvertInfo& info);
  static TConvertStatus Int64ToBool(TConvertInfo& info);
  static TConvertStatus UInt64ToInt8(TConvertInfo& info);
  static TConvertStatus UInt64ToUInt8(TConvertInfo& info);
  static TConvertStatus UInt64ToInt16(TConvertInfo& info);
  static TConvertStatus UInt64ToUInt16(TConvertInfo& info);
  static TConvertStatus UInt64ToInt32(TConvertInfo& info);
  static TConvertStatus UInt64ToUInt32(TConvertInfo& info);
  static TConvertStatus UInt64ToInt64(TConvertInfo& info);
  static TConvertStatus UInt64ToSingle(TConvertInfo& info);
  static TConvertStatus UInt64ToFloat(TConvertInfo& info);
  static TConvertStatus UInt64ToExtended(TConvertInfo& info);
  static TConvertStatus UInt64ToBCD(TConvertInfo& info);
  static TConvertStatus UInt64ToFmtBCD(TConvertInfo& info);
  static TConvertStatus UInt64ToBool(TConvertInfo& info);
  static TConvertStatus BoolToInt8(TConvertInfo& info);
  static TConvertStatus BoolToUInt8(TConvertInfo& info);
  static TConvertStatus BoolToInt16(TConvertInfo& info);
  static TConvertStatus BoolToUInt16(TConvertInfo& info);
  static TConvertStatus BoolToInt32(TConvertInfo& info);
  static TConvertStatus BoolToUInt32(TConvertInfo& info);
  static TConvertStatus BoolToInt64(TConvertInfo& info);
  static TConvertStatus BoolToUInt64(TConvertInfo& info);
  static TConvertStatus BoolToSingle(TConvertInfo& info);
  static TConvertStatus BoolToFloat(TConvertInfo& info);
  static TConvertStatus BoolToExtended(TConvertInfo& info);
  static TConvertStatus BoolToBCD(TConvertInfo& info);
  static TConvertStatus BoolToFmtBCD(TConvertInfo& info);
  static TConvertStatus BoolToAStr(TConvertInfo& info);
  static TConvertStatus BoolToWStr(TConvertInfo& info);
  static TConvertStatus BoolToExtAStr(TConvertInfo& info);
  static TConvertStatus BoolToExtWStr(TConvertInfo& info);
  static TConvertStatus BoolToMemo(TConvertInfo& info);
  static TConvertStatus BoolToWideMemo(TConvertInfo& info);
  static TConvertStatus BoolToBytes(TConvertInfo& info);
  static TConvertStatus BoolToVarBytes(TConvertInfo& info);
  static TConvertStatus BoolToExtBytes(TConvertInfo& info);
  static TConvertStatus BoolToExtVarBytes(TConvertInfo& info);
  static TConvertStatus BoolToBlob(TConvertInfo& info);
  static TConvertStatus Int8ToAStr(TConvertInfo& info);
  static TConvertStatus Int8ToWStr(TConvertInfo& info);
  static TConvertStatus Int8ToExtAStr(TConvertInfo& info);
  static TConvertStatus Int8ToExtWStr(TConvertInfo& info);
  static TConvertStatus Int8ToMemo(TConvertInfo& info);
  static TConvertStatus Int8ToWideMemo(TConvertInfo& info);
  static TConvertStatus Int8ToBytes(TConvertInfo& info);
  static TConvertStatus Int8ToVarBytes(TConvertInfo& info);
  static TConvertStatus Int8ToExtBytes(TConvertInfo& info);
  static TConvertStatus Int8ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus Int8ToBlob(TConvertInfo& info);
  static TConvertStatus UInt8ToAStr(TConvertInfo& info);
  static TConvertStatus UInt8ToWStr(TConvertInfo& info);
  static TConvertStatus UInt8ToExtAStr(TConvertInfo& info);
  static TConvertStatus UInt8ToExtWStr(TConvertInfo& info);
  static TConvertStatus UInt8ToMemo(TConvertInfo& info);
  static TConvertStatus UInt8ToWideMemo(TConvertInfo& info);
  static TConvertStatus UInt8ToBytes(TConvertInfo& info);
  static TConvertStatus UInt8ToVarBytes(TConvertInfo& info);
  static TConvertStatus UInt8ToExtBytes(TConvertInfo& info);
  static TConvertStatus UInt8ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus UInt8ToBlob(TConvertInfo& info);
  static TConvertStatus Int16ToAStr(TConvertInfo& info);
  static TConvertStatus Int16ToWStr(TConvertInfo& info);
  static TConvertStatus Int16ToExtAStr(TConvertInfo& info);
  static TConvertStatus Int16ToExtWStr(TConvertInfo& info);
  static TConvertStatus Int16ToMemo(TConvertInfo& info);
  static TConvertStatus Int16ToWideMemo(TConvertInfo& info);
  static TConvertStatus Int16ToBytes(TConvertInfo& info);
  static TConvertStatus Int16ToVarBytes(TConvertInfo& info);
  static TConvertStatus Int16ToExtBytes(TConvertInfo& info);
  static TConvertStatus Int16ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus Int16ToBlob(TConvertInfo& info);
  static TConvertStatus UInt16ToAStr(TConvertInfo& info);
  static TConvertStatus UInt16ToWStr(TConvertInfo& info);
  static TConvertStatus UInt16ToExtAStr(TConvertInfo& info);
  static TConvertStatus UInt16ToExtWStr(TConvertInfo& info);
  static TConvertStatus UInt16ToMemo(TConvertInfo& info);
  static TConvertStatus UInt16ToWideMemo(TConvertInfo& info);
  static TConvertStatus UInt16ToBytes(TConvertInfo& info);
  static TConvertStatus UInt16ToVarBytes(TConvertInfo& info);
  static TConvertStatus UInt16ToExtBytes(TConvertInfo& info);
  static TConvertStatus UInt16ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus UInt16ToBlob(TConvertInfo& info);
  static TConvertStatus Int32ToAStr(TConvertInfo& info);
  static TConvertStatus Int32ToWStr(TConvertInfo& info);
  static TConvertStatus Int32ToExtAStr(TConvertInfo& info);
  static TConvertStatus Int32ToExtWStr(TConvertInfo& info);
  static TConvertStatus Int32ToMemo(TConvertInfo& info);
  static TConvertStatus Int32ToWideMemo(TConvertInfo& info);
  static TConvertStatus Int32ToBytes(TConvertInfo& info);
  static TConvertStatus Int32ToVarBytes(TConvertInfo& info);
  static TConvertStatus Int32ToExtBytes(TConvertInfo& info);
  static TConvertStatus Int32ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus Int32ToBlob(TConvertInfo& info);
  static TConvertStatus UInt32ToAStr(TConvertInfo& info);
  static TConvertStatus UInt32ToWStr(TConvertInfo& info);
  static TConvertStatus UInt32ToExtAStr(TConvertInfo& info);
  static TConvertStatus UInt32ToExtWStr(TConvertInfo& info);
  static TConvertStatus UInt32ToMemo(TConvertInfo& info);
  static TConvertStatus UInt32ToWideMemo(TConvertInfo& info);
  static TConvertStatus UInt32ToBytes(TConvertInfo& info);
  static TConvertStatus UInt32ToVarBytes(TConvertInfo& info);
  static TConvertStatus UInt32ToExtBytes(TConvertInfo& info);
  static TConvertStatus UInt32ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus UInt32ToBlob(TConvertInfo& info);
  static TConvertStatus Int64ToAStr(TConvertInfo& info);
  static TConvertStatus Int64ToWStr(TConvertInfo& info);
  static TConvertStatus Int64ToExtAStr(TConvertInfo& info);
  static TConvertStatus Int64ToExtWStr(TConvertInfo& info);
  static TConvertStatus Int64ToMemo(TConvertInfo& info);
  static TConvertStatus Int64ToWideMemo(TConvertInfo& info);
  static TConvertStatus Int64ToBytes(TConvertInfo& info);
  static TConvertStatus Int64ToVarBytes(TConvertInfo& info);
  static TConvertStatus Int64ToExtBytes(TConvertInfo& info);
  static TConvertStatus Int64ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus Int64ToBlob(TConvertInfo& info);
  static TConvertStatus UInt64ToAStr(TConvertInfo& info);
  static TConvertStatus UInt64ToWStr(TConvertInfo& info);
  static TConvertStatus UInt64ToExtAStr(TConvertInfo& info);
  static TConvertStatus UInt64ToExtWStr(TConvertInfo& info);
  static TConvertStatus UInt64ToMemo(TConvertInfo& info);
  static TConvertStatus UInt64ToWideMemo(TConvertInfo& info);
  static TConvertStatus UInt64ToBytes(TConvertInfo& info);
  static TConvertStatus UInt64ToVarBytes(TConvertInfo& info);
  static TConvertStatus UInt64ToExtBytes(TConvertInfo& info);
  static TConvertStatus UInt64ToExtVarBytes(TConvertInfo& info);
  static TConvertStatus UInt64ToBlob(TConvertInfo& info);
  static TConvertStatus SingleToInt8(TConvertInfo& info);
  static TConvertStatus SingleToUInt8(TConvertInfo& info);
  static TConvertStatus SingleToInt16(TConvertInfo& info);
  static TConvertStatus SingleToUInt16(TConvertInfo& info);
  static TConvertStatus SingleToInt32(TConvertInfo& info);
  static TConvertStatus SingleToUInt32(TConvertInfo& info);
  static TConvertStatus SingleToInt64(TConvertInfo& info);
  static TConvertStatus SingleToUInt64(TConvertInfo& info);
  static TConvertStatus SingleToFloat(TConvertInfo& info);
  static TConvertStatus SingleToExtended(TConvertInfo& info);
  static TConvertStatus SingleToBCD(TConvertInfo& info);
  static TConvertStatus SingleToFmtBCD(TConvertInfo& info);
  static TConvertStatus SingleToBool(TConvertInfo& info);
  static TConvertStatus FloatToInt8(TConvertInfo& info);
  static TConvertStatus FloatToUInt8(TConvertInfo& info);
  static TConvertStatus FloatToInt16(TConvertInfo& info);
  static TConvertStatus FloatToUInt16(TConvertInfo& info);
  static TConvertStatus FloatToInt32(TConvertInfo& info);
  static TConvertStatus FloatToUInt32(TConvertInfo& info);
  static TConvertStatus FloatToInt64(TConvertInfo& info);
  static TConvertStatus FloatToUInt64(TConvertInfo& info);
  static TConvertStatus FloatToSingle(TConvertInfo& info);
  static TConvertStatus FloatToExtended(TConvertInfo& info);
  static TConvertStatus FloatToBCD(TConvertInfo& info);
  static TConvertStatus FloatToFmtBCD(TConvertInfo& info);
  static TConvertStatus FloatToBool(TConvertInfo& info);
  static TConvertStatus ExtendedToInt8(TConvertInfo& info);
  static TConvertStatus ExtendedToUInt8(TConvertInfo& info);
  static TConvertStatus ExtendedToInt16(TConvertInfo& info);
  static TConvertStatus ExtendedToUInt16(TConvertInfo& info);
  static TConvertStatus ExtendedToInt32(TConvertInfo& info);
  static TConvertStatus ExtendedToUInt32(TConvertInfo& info);
  static TConvertStatus ExtendedToInt64(TConvertInfo& info);
  static TConvertStatus ExtendedToUInt64(TConvertInfo& info);
  static TConvertStatus ExtendedToSingle(TConvertInfo& info);
  static TConvertStatus ExtendedToFloat(TConvertInfo& info);
  static TConvertStatus ExtendedToBCD(TConvertInfo& info);
  static TConvertStatus ExtendedToFmtBCD(TConvertInfo& info);
  static TConvertStatus ExtendedToBool(TConvertInfo& info);
  static TConvertStatus CurrencyToBCD(TConvertInfo& info);
  static TConvertStatus BCDToInt8(TConvertInfo& info);
  static TConvertStatus FmtBCDToInt8(TConvertInfo& info);
  static TConvertStatus BCDToUInt8(TConvertInfo& info);
  static TConvertStatus FmtBCDToUInt8(TConvertInfo& info);
  static TConvertStatus BCDToInt16(TConvertInfo& info);
  static TConvertStatus FmtBCDToInt16(TConvertInfo& info);
  static TConvertStatus BCDToUInt16(TConvertInfo& info);
  static TConvertStatus FmtBCDToUInt16(TConvertInfo& info);
  static TConvertStatus BCDToInt32(TConvertInfo& info);
  static TConvertStatus FmtBCDToInt32(TConvertInfo& info);
  static TConvertStatus BCDToUInt32(TConvertInfo& info);
  static TConvertStatus FmtBCDToUInt32(TConvertInfo& info);
  static TConvertStatus BCDToInt64(TConvertInfo& info);
  static TConvertStatus FmtBCDToInt64(TConvertInfo& info);
  static TConvertStatus BCDToUInt64(TConvertInfo& info);
  static TConvertStatus FmtBCDToUInt64(TConvertInfo& info);
  static TConvertStatus BCDToSingle(TConvertInfo& info);
  static TConvertStatus FmtBCDToSingle(TConvertInfo& info);
  static TConvertStatus BCDToFloat(TConvertInfo& info);
  static TConvertStatus FmtBCDToFloat(TConvertInfo& info);
  static TConvertStatus BCDToExtended(TConvertInfo& info);
  static TConvertStatus FmtBCDToExtended(TConvertInfo& info);
  static TConvertStatus BCDToBCD(TConvertInfo& info);
  static TConvertStatus BCDToFmtBCD(TConvertInfo& info);
  static TConvertStatus BCDToBool(TConvertInfo& info);
  static TConvertStatus FmtBCDToBCD(TConvertInfo& info);
  static TConvertStatus FmtBCDToFmtBCD(TConvertInfo& info);
  static TConvertStatus FmtBCDToBool(TConvertInfo& info);
  static TConvertStatus SingleToAStr(TConvertInfo& info);
  static TConvertStatus SingleToWStr(TConvertInfo& info);
  static TConvertStatus SingleToExtAStr(TConvertInfo& info);
  static TConvertStatus SingleToExtWStr(TConvertInfo& info);
  static TConvertStatus SingleToMemo(TConvertInfo& info);
  static TConvertStatus SingleToWideMemo(TConvertInfo& info);
  static TConvertStatus SingleToBytes(TConvertInfo& info);
  static TConvertStatus SingleToVarBytes(TConvertInfo& info);
  static TConvertStatus SingleToExtBytes(TConvertInfo& info);
  static TConvertStatus SingleToExtVarBytes(TConvertInfo& info);
  static TConvertStatus SingleToBlob(TConvertInfo& info);
  static TConvertStatus FloatToAStr(TConvertInfo& info);
  static TConvertStatus FloatToWStr(TConvertInfo& info);
  static TConvertStatus FloatToExtAStr(TConvertInfo& info);
  static TConvertStatus FloatToExtWStr(TConvertInfo& info);
  static TConvertStatus FloatToMemo(TConvertInfo& info);
  static TConvertStatus FloatToWideMemo(TConvertInfo& info);
  static TConvertStatus FloatToBytes(TConvertInfo& info);
  static TConvertStatus FloatToVarBytes(TConvertInfo& info);
  static TConvertStatus FloatToExtBytes(TConvertInfo& info);
  static TConvertStatus FloatToExtVarBytes(TConvertInfo& info);
  static TConvertStatus FloatToBlob(TConvertInfo& info);
  static TConvertStatus ExtendedToAStr(TConvertInfo& info);
  static TConvertStatus ExtendedToWStr(TConvertInfo& info);
  static TConvertStatus ExtendedToExtAStr(TConvertInfo& info);
  static TConvertStatus ExtendedToExtWStr(TConvertInfo& info);
  static TConvertStatus ExtendedToMemo(TConvertInfo& info);
  static TConvertStatus ExtendedToWideMemo(TConvertInfo& info);
  static TConvertStatus ExtendedToBytes(TConvertInfo& info);
  static TConvertStatus ExtendedToVarBytes(TConvertInfo& info);
  static TConvertStatus ExtendedToExtBytes(TConvertInfo& info);
  static TConvertStatus ExtendedToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ExtendedToBlob(TConvertInfo& info);
  static TConvertStatus BCDToAStr(TConvertInfo& info);
  static TConvertStatus FmtBCDToAStr(TConvertInfo& info);
  static TConvertStatus BCDToWStr(TConvertInfo& info);
  static TConvertStatus FmtBCDToWStr(TConvertInfo& info);
  static TConvertStatus BCDToExtAStr(TConvertInfo& info);
  static TConvertStatus FmtBCDToExtAStr(TConvertInfo& info);
  static TConvertStatus BCDToExtWStr(TConvertInfo& info);
  static TConvertStatus FmtBCDToExtWStr(TConvertInfo& info);
  static TConvertStatus BCDToMemo(TConvertInfo& info);
  static TConvertStatus FmtBCDToMemo(TConvertInfo& info);
  static TConvertStatus BCDToWideMemo(TConvertInfo& info);
  static TConvertStatus FmtBCDToWideMemo(TConvertInfo& info);
  static TConvertStatus BCDToBytes(TConvertInfo& info);
  static TConvertStatus FmtBCDToBytes(TConvertInfo& info);
  static TConvertStatus BCDToVarBytes(TConvertInfo& info);
  static TConvertStatus FmtBCDToVarBytes(TConvertInfo& info);
  static TConvertStatus BCDToExtBytes(TConvertInfo& info);
  static TConvertStatus FmtBCDToExtBytes(TConvertInfo& info);
  static TConvertStatus BCDToExtVarBytes(TConvertInfo& info);
  static TConvertStatus FmtBCDToExtVarBytes(TConvertInfo& info);
  static TConvertStatus BCDToBlob(TConvertInfo& info);
  static TConvertStatus FmtBCDToBlob(TConvertInfo& info);

  // The Variant of the destination field's TVariantObject receives the value.
  static TConvertStatus Int8ToVariant(TConvertInfo& info);
  static TConvertStatus UInt8ToVariant(TConvertInfo& info);
  static TConvertStatus Int16ToVariant(TConvertInfo& info);
  static TConvertStatus UInt16ToVariant(TConvertInfo& info);
  static TConvertStatus Int32ToVariant(TConvertInfo& info);
  static TConvertStatus UInt32ToVariant(TConvertInfo& info);
  static TConvertStatus Int64ToVariant(TConvertInfo& info);
  static TConvertStatus UInt64ToVariant(TConvertInfo& info);
  static TConvertStatus BoolToVariant(TConvertInfo& info);
  static TConvertStatus SingleToVariant(TConvertInfo& info);
  static TConvertStatus FloatToVariant(TConvertInfo& info);
  static TConvertStatus ExtendedToVariant(TConvertInfo& info);
  static TConvertStatus BCDToVariant(TConvertInfo& info);
  static TConvertStatus FmtBCDToVariant(TConvertInfo& info);

  // ---- date and time converters -------------------------------------------------------
  // Day-number, millisecond, date-time, SQL timestamp and SQL timestamp
  // offset sources into the other date types, text, memos, bytes and blobs.
  static TConvertStatus DateToDateTime(TConvertInfo& info);
  static TConvertStatus DateToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus DateToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus DateToAStr(TConvertInfo& info);
  static TConvertStatus DateToWStr(TConvertInfo& info);
  static TConvertStatus DateToExtAStr(TConvertInfo& info);
  static TConvertStatus DateToExtWStr(TConvertInfo& info);
  static TConvertStatus DateToMemo(TConvertInfo& info);
  static TConvertStatus DateToWideMemo(TConvertInfo& info);
  static TConvertStatus DateToBytes(TConvertInfo& info);
  static TConvertStatus DateToVarBytes(TConvertInfo& info);
  static TConvertStatus DateToExtBytes(TConvertInfo& info);
  static TConvertStatus DateToExtVarBytes(TConvertInfo& info);
  static TConvertStatus DateToBlob(TConvertInfo& info);
  static TConvertStatus TimeToDateTime(TConvertInfo& info);
  static TConvertStatus TimeToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus TimeToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus TimeToAStr(TConvertInfo& info);
  static TConvertStatus TimeToWStr(TConvertInfo& info);
  static TConvertStatus TimeToExtAStr(TConvertInfo& info);
  static TConvertStatus TimeToExtWStr(TConvertInfo& info);
  static TConvertStatus TimeToMemo(TConvertInfo& info);
  static TConvertStatus TimeToWideMemo(TConvertInfo& info);
  static TConvertStatus TimeToBytes(TConvertInfo& info);
  static TConvertStatus TimeToVarBytes(TConvertInfo& info);
  static TConvertStatus TimeToExtBytes(TConvertInfo& info);
  static TConvertStatus TimeToExtVarBytes(TConvertInfo& info);
  static TConvertStatus TimeToBlob(TConvertInfo& info);
  static TConvertStatus DateTimeToDate(TConvertInfo& info);
  static TConvertStatus DateTimeToTime(TConvertInfo& info);
  static TConvertStatus DateTimeToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus DateTimeToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus DateTimeToAStr(TConvertInfo& info);
  static TConvertStatus DateTimeToWStr(TConvertInfo& info);
  static TConvertStatus DateTimeToExtAStr(TConvertInfo& info);
  static TConvertStatus DateTimeToExtWStr(TConvertInfo& info);
  static TConvertStatus DateTimeToMemo(TConvertInfo& info);
  static TConvertStatus DateTimeToWideMemo(TConvertInfo& info);
  static TConvertStatus DateTimeToBytes(TConvertInfo& info);
  static TConvertStatus DateTimeToVarBytes(TConvertInfo& info);
  static TConvertStatus DateTimeToExtBytes(TConvertInfo& info);
  static TConvertStatus DateTimeToExtVarBytes(TConvertInfo& info);
  static TConvertStatus DateTimeToBlob(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToDate(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToTime(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToDateTime(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToAStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToWStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToExtAStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToExtWStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToMemo(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToWideMemo(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToVarBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToExtBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToExtVarBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampToBlob(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToDate(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToTime(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToDateTime(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToAStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToWStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToExtAStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToExtWStr(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToMemo(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToWideMemo(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToVarBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToExtBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToExtVarBytes(TConvertInfo& info);
  static TConvertStatus SQLTimeStampOffsetToBlob(TConvertInfo& info);

  // A day-number, millisecond or date-time source as a date Variant; an
  // invalid value gives csInvalidDateTimeValue (its substitute is stored
  // only when errors are ignored).
  static TConvertStatus DateToVariant(TConvertInfo& info);
  static TConvertStatus TimeToVariant(TConvertInfo& info);
  static TConvertStatus DateTimeToVariant(TConvertInfo& info);

  // Day numbers (0001-01-01 is day 1) from and to calendar dates.
  static int32_t DayNumber(int year, int month, int day);
  static void DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);
  // The local offset as the two offset fields.
  static void LocalOffsetFields(int16_t& hour, int16_t& minute);

  // ---- text sources ------------------------------------------------------------------

  static TConvertStatus AStrToInt8(TConvertInfo& info);
  static TConvertStatus AStrToUInt8(TConvertInfo& info);
  static TConvertStatus AStrToInt16(TConvertInfo& info);
  static TConvertStatus AStrToUInt16(TConvertInfo& info);
  static TConvertStatus AStrToInt32(TConvertInfo& info);
  static TConvertStatus AStrToUInt32(TConvertInfo& info);
  static TConvertStatus AStrToInt64(TConvertInfo& info);
  static TConvertStatus AStrToUInt64(TConvertInfo& info);
  static TConvertStatus AStrToSingle(TConvertInfo& info);
  static TConvertStatus AStrToFloat(TConvertInfo& info);
  static TConvertStatus AStrToExtended(TConvertInfo& info);
  static TConvertStatus AStrToBCD(TConvertInfo& info);
  static TConvertStatus AStrToFmtBCD(TConvertInfo& info);
  static TConvertStatus AStrToBool(TConvertInfo& info);
  static TConvertStatus AStrToDate(TConvertInfo& info);
  static TConvertStatus AStrToTime(TConvertInfo& info);
  static TConvertStatus AStrToDateTime(TConvertInfo& info);
  static TConvertStatus AStrToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus AStrToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus AStrToAStr(TConvertInfo& info);
  static TConvertStatus AStrToExtAStr(TConvertInfo& info);
  static TConvertStatus AStrToWStr(TConvertInfo& info);
  static TConvertStatus AStrToExtWStr(TConvertInfo& info);
  static TConvertStatus ExtAStrToInt8(TConvertInfo& info);
  static TConvertStatus ExtAStrToUInt8(TConvertInfo& info);
  static TConvertStatus ExtAStrToInt16(TConvertInfo& info);
  static TConvertStatus ExtAStrToUInt16(TConvertInfo& info);
  static TConvertStatus ExtAStrToInt32(TConvertInfo& info);
  static TConvertStatus ExtAStrToUInt32(TConvertInfo& info);
  static TConvertStatus ExtAStrToInt64(TConvertInfo& info);
  static TConvertStatus ExtAStrToUInt64(TConvertInfo& info);
  static TConvertStatus ExtAStrToSingle(TConvertInfo& info);
  static TConvertStatus ExtAStrToFloat(TConvertInfo& info);
  static TConvertStatus ExtAStrToExtended(TConvertInfo& info);
  static TConvertStatus ExtAStrToBCD(TConvertInfo& info);
  static TConvertStatus ExtAStrToFmtBCD(TConvertInfo& info);
  static TConvertStatus ExtAStrToBool(TConvertInfo& info);
  static TConvertStatus ExtAStrToDate(TConvertInfo& info);
  static TConvertStatus ExtAStrToTime(TConvertInfo& info);
  static TConvertStatus ExtAStrToDateTime(TConvertInfo& info);
  static TConvertStatus ExtAStrToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ExtAStrToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus ExtAStrToAStr(TConvertInfo& info);
  static TConvertStatus ExtAStrToExtAStr(TConvertInfo& info);
  static TConvertStatus ExtAStrToWStr(TConvertInfo& info);
  static TConvertStatus ExtAStrToExtWStr(TConvertInfo& info);
  static TConvertStatus WStrToInt8(TConvertInfo& info);
  static TConvertStatus WStrToUInt8(TConvertInfo& info);
  static TConvertStatus WStrToInt16(TConvertInfo& info);
  static TConvertStatus WStrToUInt16(TConvertInfo& info);
  static TConvertStatus WStrToInt32(TConvertInfo& info);
  static TConvertStatus WStrToUInt32(TConvertInfo& info);
  static TConvertStatus WStrToInt64(TConvertInfo& info);
  static TConvertStatus WStrToUInt64(TConvertInfo& info);
  static TConvertStatus WStrToSingle(TConvertInfo& info);
  static TConvertStatus WStrToFloat(TConvertInfo& info);
  static TConvertStatus WStrToExtended(TConvertInfo& info);
  static TConvertStatus WStrToBCD(TConvertInfo& info);
  static TConvertStatus WStrToFmtBCD(TConvertInfo& info);
  static TConvertStatus WStrToBool(TConvertInfo& info);
  static TConvertStatus WStrToDate(TConvertInfo& info);
  static TConvertStatus WStrToTime(TConvertInfo& info);
  static TConvertStatus WStrToDateTime(TConvertInfo& info);
  static TConvertStatus WStrToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus WStrToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus WStrToAStr(TConvertInfo& info);
  static TConvertStatus WStrToExtAStr(TConvertInfo& info);
  static TConvertStatus WStrToWStr(TConvertInfo& info);
  static TConvertStatus WStrToExtWStr(TConvertInfo& info);
  static TConvertStatus ExtWStrToInt8(TConvertInfo& info);
  static TConvertStatus ExtWStrToUInt8(TConvertInfo& info);
  static TConvertStatus ExtWStrToInt16(TConvertInfo& info);
  static TConvertStatus ExtWStrToUInt16(TConvertInfo& info);
  static TConvertStatus ExtWStrToInt32(TConvertInfo& info);
  static TConvertStatus ExtWStrToUInt32(TConvertInfo& info);
  static TConvertStatus ExtWStrToInt64(TConvertInfo& info);
  static TConvertStatus ExtWStrToUInt64(TConvertInfo& info);
  static TConvertStatus ExtWStrToSingle(TConvertInfo& info);
  static TConvertStatus ExtWStrToFloat(TConvertInfo& info);
  static TConvertStatus ExtWStrToExtended(TConvertInfo& info);
  static TConvertStatus ExtWStrToBCD(TConvertInfo& info);
  static TConvertStatus ExtWStrToFmtBCD(TConvertInfo& info);
  static TConvertStatus ExtWStrToBool(TConvertInfo& info);
  static TConvertStatus ExtWStrToDate(TConvertInfo& info);
  static TConvertStatus ExtWStrToTime(TConvertInfo& info);
  static TConvertStatus ExtWStrToDateTime(TConvertInfo& info);
  static TConvertStatus ExtWStrToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ExtWStrToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus ExtWStrToAStr(TConvertInfo& info);
  static TConvertStatus ExtWStrToExtAStr(TConvertInfo& info);
  static TConvertStatus ExtWStrToWStr(TConvertInfo& info);
  static TConvertStatus ExtWStrToExtWStr(TConvertInfo& info);

  // ---- binary sources ----------------------------------------------------------------

  static TConvertStatus BytesToInt8(TConvertInfo& info);
  static TConvertStatus BytesToUInt8(TConvertInfo& info);
  static TConvertStatus BytesToInt16(TConvertInfo& info);
  static TConvertStatus BytesToUInt16(TConvertInfo& info);
  static TConvertStatus BytesToInt32(TConvertInfo& info);
  static TConvertStatus BytesToUInt32(TConvertInfo& info);
  static TConvertStatus BytesToInt64(TConvertInfo& info);
  static TConvertStatus BytesToUInt64(TConvertInfo& info);
  static TConvertStatus BytesToSingle(TConvertInfo& info);
  static TConvertStatus BytesToFloat(TConvertInfo& info);
  static TConvertStatus BytesToExtended(TConvertInfo& info);
  static TConvertStatus BytesToBCD(TConvertInfo& info);
  static TConvertStatus BytesToFmtBCD(TConvertInfo& info);
  static TConvertStatus BytesToBool(TConvertInfo& info);
  static TConvertStatus BytesToDate(TConvertInfo& info);
  static TConvertStatus BytesToTime(TConvertInfo& info);
  static TConvertStatus BytesToDateTime(TConvertInfo& info);
  static TConvertStatus BytesToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus BytesToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus BytesToAStr(TConvertInfo& info);
  static TConvertStatus BytesToExtAStr(TConvertInfo& info);
  static TConvertStatus BytesToWStr(TConvertInfo& info);
  static TConvertStatus BytesToExtWStr(TConvertInfo& info);
  static TConvertStatus BytesToBytes(TConvertInfo& info);
  static TConvertStatus BytesToVarBytes(TConvertInfo& info);
  static TConvertStatus BytesToExtBytes(TConvertInfo& info);
  static TConvertStatus BytesToExtVarBytes(TConvertInfo& info);
  static TConvertStatus BytesToBlob(TConvertInfo& info);
  static TConvertStatus BytesToVariant(TConvertInfo& info);
  static TConvertStatus BytesToGUID(TConvertInfo& info);
  static TConvertStatus VarBytesToInt8(TConvertInfo& info);
  static TConvertStatus VarBytesToUInt8(TConvertInfo& info);
  static TConvertStatus VarBytesToInt16(TConvertInfo& info);
  static TConvertStatus VarBytesToUInt16(TConvertInfo& info);
  static TConvertStatus VarBytesToInt32(TConvertInfo& info);
  static TConvertStatus VarBytesToUInt32(TConvertInfo& info);
  static TConvertStatus VarBytesToInt64(TConvertInfo& info);
  static TConvertStatus VarBytesToUInt64(TConvertInfo& info);
  static TConvertStatus VarBytesToSingle(TConvertInfo& info);
  static TConvertStatus VarBytesToFloat(TConvertInfo& info);
  static TConvertStatus VarBytesToExtended(TConvertInfo& info);
  static TConvertStatus VarBytesToBCD(TConvertInfo& info);
  static TConvertStatus VarBytesToFmtBCD(TConvertInfo& info);
  static TConvertStatus VarBytesToBool(TConvertInfo& info);
  static TConvertStatus VarBytesToDate(TConvertInfo& info);
  static TConvertStatus VarBytesToTime(TConvertInfo& info);
  static TConvertStatus VarBytesToDateTime(TConvertInfo& info);
  static TConvertStatus VarBytesToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus VarBytesToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus VarBytesToAStr(TConvertInfo& info);
  static TConvertStatus VarBytesToExtAStr(TConvertInfo& info);
  static TConvertStatus VarBytesToWStr(TConvertInfo& info);
  static TConvertStatus VarBytesToExtWStr(TConvertInfo& info);
  static TConvertStatus VarBytesToBytes(TConvertInfo& info);
  static TConvertStatus VarBytesToVarBytes(TConvertInfo& info);
  static TConvertStatus VarBytesToExtBytes(TConvertInfo& info);
  static TConvertStatus VarBytesToExtVarBytes(TConvertInfo& info);
  static TConvertStatus VarBytesToBlob(TConvertInfo& info);
  static TConvertStatus VarBytesToVariant(TConvertInfo& info);
  static TConvertStatus VarBytesToGUID(TConvertInfo& info);
  static TConvertStatus ExtBytesToInt8(TConvertInfo& info);
  static TConvertStatus ExtBytesToUInt8(TConvertInfo& info);
  static TConvertStatus ExtBytesToInt16(TConvertInfo& info);
  static TConvertStatus ExtBytesToUInt16(TConvertInfo& info);
  static TConvertStatus ExtBytesToInt32(TConvertInfo& info);
  static TConvertStatus ExtBytesToUInt32(TConvertInfo& info);
  static TConvertStatus ExtBytesToInt64(TConvertInfo& info);
  static TConvertStatus ExtBytesToUInt64(TConvertInfo& info);
  static TConvertStatus ExtBytesToSingle(TConvertInfo& info);
  static TConvertStatus ExtBytesToFloat(TConvertInfo& info);
  static TConvertStatus ExtBytesToExtended(TConvertInfo& info);
  static TConvertStatus ExtBytesToBCD(TConvertInfo& info);
  static TConvertStatus ExtBytesToFmtBCD(TConvertInfo& info);
  static TConvertStatus ExtBytesToBool(TConvertInfo& info);
  static TConvertStatus ExtBytesToDate(TConvertInfo& info);
  static TConvertStatus ExtBytesToTime(TConvertInfo& info);
  static TConvertStatus ExtBytesToDateTime(TConvertInfo& info);
  static TConvertStatus ExtBytesToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ExtBytesToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus ExtBytesToAStr(TConvertInfo& info);
  static TConvertStatus ExtBytesToExtAStr(TConvertInfo& info);
  static TConvertStatus ExtBytesToWStr(TConvertInfo& info);
  static TConvertStatus ExtBytesToExtWStr(TConvertInfo& info);
  static TConvertStatus ExtBytesToBytes(TConvertInfo& info);
  static TConvertStatus ExtBytesToVarBytes(TConvertInfo& info);
  static TConvertStatus ExtBytesToExtBytes(TConvertInfo& info);
  static TConvertStatus ExtBytesToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ExtBytesToBlob(TConvertInfo& info);
  static TConvertStatus ExtBytesToVariant(TConvertInfo& info);
  static TConvertStatus ExtBytesToGUID(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToInt8(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToUInt8(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToInt16(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToUInt16(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToInt32(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToUInt32(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToInt64(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToUInt64(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToSingle(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToFloat(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToExtended(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToBCD(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToFmtBCD(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToBool(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToDate(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToTime(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToDateTime(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToAStr(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToExtAStr(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToWStr(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToExtWStr(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToBytes(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToVarBytes(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToExtBytes(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToBlob(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToVariant(TConvertInfo& info);
  static TConvertStatus ExtVarBytesToGUID(TConvertInfo& info);

  // ---- blob and memo sources -------------------------------------------------------

  static TConvertStatus BlobToInt8(TConvertInfo& info);
  static TConvertStatus MemoToInt8(TConvertInfo& info);
  static TConvertStatus WideMemoToInt8(TConvertInfo& info);
  static TConvertStatus BlobToUInt8(TConvertInfo& info);
  static TConvertStatus MemoToUInt8(TConvertInfo& info);
  static TConvertStatus WideMemoToUInt8(TConvertInfo& info);
  static TConvertStatus BlobToInt16(TConvertInfo& info);
  static TConvertStatus MemoToInt16(TConvertInfo& info);
  static TConvertStatus WideMemoToInt16(TConvertInfo& info);
  static TConvertStatus BlobToUInt16(TConvertInfo& info);
  static TConvertStatus MemoToUInt16(TConvertInfo& info);
  static TConvertStatus WideMemoToUInt16(TConvertInfo& info);
  static TConvertStatus BlobToInt32(TConvertInfo& info);
  static TConvertStatus MemoToInt32(TConvertInfo& info);
  static TConvertStatus WideMemoToInt32(TConvertInfo& info);
  static TConvertStatus BlobToUInt32(TConvertInfo& info);
  static TConvertStatus MemoToUInt32(TConvertInfo& info);
  static TConvertStatus WideMemoToUInt32(TConvertInfo& info);
  static TConvertStatus BlobToInt64(TConvertInfo& info);
  static TConvertStatus MemoToInt64(TConvertInfo& info);
  static TConvertStatus WideMemoToInt64(TConvertInfo& info);
  static TConvertStatus BlobToUInt64(TConvertInfo& info);
  static TConvertStatus MemoToUInt64(TConvertInfo& info);
  static TConvertStatus WideMemoToUInt64(TConvertInfo& info);
  static TConvertStatus BlobToSingle(TConvertInfo& info);
  static TConvertStatus MemoToSingle(TConvertInfo& info);
  static TConvertStatus WideMemoToSingle(TConvertInfo& info);
  static TConvertStatus BlobToFloat(TConvertInfo& info);
  static TConvertStatus MemoToFloat(TConvertInfo& info);
  static TConvertStatus WideMemoToFloat(TConvertInfo& info);
  static TConvertStatus BlobToExtended(TConvertInfo& info);
  static TConvertStatus MemoToExtended(TConvertInfo& info);
  static TConvertStatus WideMemoToExtended(TConvertInfo& info);
  static TConvertStatus BlobToBCD(TConvertInfo& info);
  static TConvertStatus MemoToBCD(TConvertInfo& info);
  static TConvertStatus WideMemoToBCD(TConvertInfo& info);
  static TConvertStatus BlobToFmtBCD(TConvertInfo& info);
  static TConvertStatus MemoToFmtBCD(TConvertInfo& info);
  static TConvertStatus WideMemoToFmtBCD(TConvertInfo& info);
  static TConvertStatus BlobToBool(TConvertInfo& info);
  static TConvertStatus MemoToBool(TConvertInfo& info);
  static TConvertStatus WideMemoToBool(TConvertInfo& info);
  static TConvertStatus BlobToDate(TConvertInfo& info);
  static TConvertStatus MemoToDate(TConvertInfo& info);
  static TConvertStatus WideMemoToDate(TConvertInfo& info);
  static TConvertStatus BlobToTime(TConvertInfo& info);
  static TConvertStatus MemoToTime(TConvertInfo& info);
  static TConvertStatus WideMemoToTime(TConvertInfo& info);
  static TConvertStatus BlobToDateTime(TConvertInfo& info);
  static TConvertStatus MemoToDateTime(TConvertInfo& info);
  static TConvertStatus WideMemoToDateTime(TConvertInfo& info);
  static TConvertStatus BlobToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus MemoToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus WideMemoToSQLTimeStamp(TConvertInfo& info);
  static TConvertStatus BlobToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus MemoToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus WideMemoToSQLTimeStampOffset(TConvertInfo& info);
  static TConvertStatus MemoToAStr(TConvertInfo& info);
  static TConvertStatus MemoToExtAStr(TConvertInfo& info);
  static TConvertStatus MemoToWStr(TConvertInfo& info);
  static TConvertStatus MemoToExtWStr(TConvertInfo& info);
  static TConvertStatus WideMemoToAStr(TConvertInfo& info);
  static TConvertStatus WideMemoToExtAStr(TConvertInfo& info);
  static TConvertStatus WideMemoToWStr(TConvertInfo& info);
  static TConvertStatus WideMemoToExtWStr(TConvertInfo& info);
  static TConvertStatus BlobToWStr(TConvertInfo& info);
  static TConvertStatus BlobToExtWStr(TConvertInfo& info);
  static TConvertStatus BlobToBytes(TConvertInfo& info);
  static TConvertStatus BlobToVarBytes(TConvertInfo& info);
  static TConvertStatus BlobToExtBytes(TConvertInfo& info);
  static TConvertStatus BlobToExtVarBytes(TConvertInfo& info);
  static TConvertStatus BlobToVariant(TConvertInfo& info);

  // ---- text into large objects, bytes, Variants and GUIDs ----------------------------

  static TConvertStatus AStrToMemo(TConvertInfo& info);
  static TConvertStatus AStrToWideMemo(TConvertInfo& info);
  static TConvertStatus AStrToBytes(TConvertInfo& info);
  static TConvertStatus AStrToVarBytes(TConvertInfo& info);
  static TConvertStatus AStrToExtBytes(TConvertInfo& info);
  static TConvertStatus AStrToExtVarBytes(TConvertInfo& info);
  static TConvertStatus AStrToVariant(TConvertInfo& info);
  static TConvertStatus AStrToGUID(TConvertInfo& info);
  static TConvertStatus ExtAStrToMemo(TConvertInfo& info);
  static TConvertStatus ExtAStrToWideMemo(TConvertInfo& info);
  static TConvertStatus ExtAStrToBytes(TConvertInfo& info);
  static TConvertStatus ExtAStrToVarBytes(TConvertInfo& info);
  static TConvertStatus ExtAStrToExtBytes(TConvertInfo& info);
  static TConvertStatus ExtAStrToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ExtAStrToVariant(TConvertInfo& info);
  static TConvertStatus ExtAStrToGUID(TConvertInfo& info);
  static TConvertStatus WStrToMemo(TConvertInfo& info);
  static TConvertStatus WStrToWideMemo(TConvertInfo& info);
  static TConvertStatus WStrToBytes(TConvertInfo& info);
  static TConvertStatus WStrToVarBytes(TConvertInfo& info);
  static TConvertStatus WStrToExtBytes(TConvertInfo& info);
  static TConvertStatus WStrToExtVarBytes(TConvertInfo& info);
  static TConvertStatus WStrToVariant(TConvertInfo& info);
  static TConvertStatus WStrToGUID(TConvertInfo& info);
  static TConvertStatus ExtWStrToMemo(TConvertInfo& info);
  static TConvertStatus ExtWStrToWideMemo(TConvertInfo& info);
  static TConvertStatus ExtWStrToBytes(TConvertInfo& info);
  static TConvertStatus ExtWStrToVarBytes(TConvertInfo& info);
  static TConvertStatus ExtWStrToExtBytes(TConvertInfo& info);
  static TConvertStatus ExtWStrToExtVarBytes(TConvertInfo& info);
  static TConvertStatus ExtWStrToVariant(TConvertInfo& info);
  static TConvertStatus ExtWStrToGUID(TConvertInfo& info);
  static TConvertStatus WStrToBlob(TConvertInfo& info);
  static TConvertStatus ExtWStrToBlob(TConvertInfo& info);

  // ---- Variant and GUID sources -------------------------------------------------------

  static TConvertStatus VariantToInt8(TConvertInfo& info);
  static TConvertStatus VariantToUInt8(TConvertInfo& info);
  static TConvertStatus VariantToInt16(TConvertInfo& info);
  static TConvertStatus VariantToUInt16(TConvertInfo& info);
  static TConvertStatus VariantToInt32(TConvertInfo& info);
  static TConvertStatus VariantToUInt32(TConvertInfo& info);
  static TConvertStatus VariantToInt64(TConvertInfo& info);
  static TConvertStatus VariantToUInt64(TConvertInfo& info);
  static TConvertStatus VariantToSingle(TConvertInfo& info);
  static TConvertStatus VariantToFloat(TConvertInfo& info);
  static TConvertStatus VariantToExtended(TConvertInfo& info);
  static TConvertStatus VariantToBCD(TConvertInfo& info);
  static TConvertStatus VariantToFmtBCD(TConvertInfo& info);
  static TConvertStatus VariantToBool(TConvertInfo& info);
  static TConvertStatus VariantToDate(TConvertInfo& info);
  static TConvertStatus VariantToTime(TConvertInfo& info);
  static TConvertStatus VariantToDateTime(TConvertInfo& info);
  static TConvertStatus VariantToAStr(TConvertInfo& info);
  static TConvertStatus VariantToExtAStr(TConvertInfo& info);
  static TConvertStatus VariantToWStr(TConvertInfo& info);
  static TConvertStatus VariantToExtWStr(TConvertInfo& info);
  static TConvertStatus VariantToBytes(TConvertInfo& info);
  static TConvertStatus VariantToVarBytes(TConvertInfo& info);
  static TConvertStatus VariantToExtBytes(TConvertInfo& info);
  static TConvertStatus VariantToExtVarBytes(TConvertInfo& info);
  static TConvertStatus VariantToBlob(TConvertInfo& info);
  static TConvertStatus GUIDToAStr(TConvertInfo& info);
  static TConvertStatus GUIDToExtAStr(TConvertInfo& info);
  static TConvertStatus GUIDToWStr(TConvertInfo& info);
  static TConvertStatus GUIDToExtWStr(TConvertInfo& info);
  static TConvertStatus GUIDToBytes(TConvertInfo& info);
  static TConvertStatus GUIDToVarBytes(TConvertInfo& info);
  static TConvertStatus GUIDToExtBytes(TConvertInfo& info);
  static TConvertStatus GUIDToExtVarBytes(TConvertInfo& info);
};

}  // namespace ombrix
