/*
 * Converts between the one-byte ODBC bit buffer and the other data types, with a TConvertInfo
 * carrying both ends and the result given as a status. Routines out of the bit read the byte as a
 * number and write it in the target's form. Numbers, text and numeric structures going into it are
 * reduced to a few yes-or-no facts that RuledBit turns into a byte and a status, while flags,
 * variants and intervals only ask whether the value is non-zero. A separate last part turns
 * integers that hold bit strings into big-endian binary data of one to eight bytes.
 */
#include "odbc/conversion/ODBC_ConvBit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_ConvSupport.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctionsBcd.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
using BC = TODBCBitConverters;
using odbcconv::TBytesKind;
using odbcconv::TTextKind;

// The byte is taken as it is, not reduced to 0 or 1: a buffer holding 5 converts to the number 5
// and the text "5". Source must not be null.
uint8_t SourceByte(const TConvertInfo& i) { return *BytePtr(i.Source, 0); }

// Stores exactly 0 or 1 and always answers csSuccess, so callers with another status to report
// return their own.
CS PutBit(TConvertInfo& i, bool value) {
  PutUnaligned<uint8_t>(i.Dest, value ? 1 : 0);
  return CS::csSuccess;
}

// ---- out of the bit byte -------------------------------------------------------------------

template <class T>
CS BitToNumber(TConvertInfo& i) {
  PutUnaligned<T>(i.Dest, static_cast<T>(SourceByte(i)));
  return CS::csSuccess;
}

// A number cut short is another number: a truncated text is an overflow.
CS BitText(TConvertInfo& i, TTextKind kind) {
  const CS st = odbcconv::WriteText(i, kind, UIntToStr(SourceByte(i)));
  // Only the truncation status is replaced; every other status of WriteText goes through
  // unchanged.
  return st == CS::csStringTruncated ? CS::csValueOverflow : st;
}

// With withLength the target starts with a 16-bit length and the byte follows at ValueLenSize;
// without it the byte sits at the start.
CS BitBytes(TConvertInfo& i, bool withLength) {
  const uint8_t b = SourceByte(i);
  // Set before the room is checked, so the caller learns the full length even when the value does
  // not fit.
  i.SourceLen = 1;
  if (i.DestLen < 1) {
    // When errors are ignored the target is left as a valid empty value, with length prefix and
    // DestLen both 0. Otherwise the target stays untouched. The status is csBinaryTruncated either
    // way.
    if (withLength && i.IgnoreConvertErrors) PutUnaligned<uint16_t>(i.Dest, 0);
    if (i.IgnoreConvertErrors) i.DestLen = 0;
    return CS::csBinaryTruncated;
  }
  if (withLength) {
    PutUnaligned<uint16_t>(i.Dest, 1);
    *BytePtr(i.Dest, ValueLenSize) = b;
  } else {
    *BytePtr(i.Dest, 0) = b;
  }
  // Counts the data byte only, not the length prefix.
  i.DestLen = 1;
  return CS::csSuccess;
}

// ---- into the bit byte ----------------------------------------------------------------------

// ODBC's rules for a number into a bit: 0 and 1 go as they are; a value
// between 0 and 2 other than 1 goes as its whole part with
// csFractionTruncated (01S07); a value below 0 or of 2 and more is out of
// range (22003) and nothing is written.
CS RuledBit(TConvertInfo& i, bool below0, bool from2, bool whole1, bool fraction) {
  // Comes first, so whole1 and fraction matter only for values from 0 up to 2. IgnoreConvertErrors
  // is not consulted: an out-of-range value leaves the byte alone even with that flag set.
  if (below0 || from2) return CS::csValueOutOfRange;
  // The byte is written before a lost fraction is reported, so csFractionTruncated comes with a
  // usable value: 1.5 stores 1 and 0.5 stores 0.
  PutBit(i, whole1);
  return fraction ? CS::csFractionTruncated : CS::csSuccess;
}

// Picks the tests by the kind of S at compile time. An integer has no fraction to report, and an
// unsigned one cannot be below 0.
template <class S>
CS NumberToBit(TConvertInfo& i) {
  const S v = GetUnaligned<S>(i.Source);
  if constexpr (std::is_floating_point_v<S>) {
    // NaN fails every ordered comparison, so without this test it would pass as in range and be
    // stored as 0 with a truncated fraction.
    if (std::isnan(v)) return CS::csValueOutOfRange;
    // For 1.5 the facts are false, false, true, true. For -0.5 the first is true, so it is
    // rejected and not cut to 0. Negative zero compares equal to 0 and goes in as a plain 0.
    return RuledBit(i, v < 0, v >= 2, v >= 1, v != 0 && v != 1);
  } else if constexpr (std::is_signed_v<S>) {
    return RuledBit(i, v < 0, v >= 2, v == 1, false);
  } else {
    return RuledBit(i, false, v >= 2, v == 1, false);
  }
}

// A text is read as the number it spells (an integer, or a decimal or
// exponent form with "."), then the number's rules; other text is no bit.
CS TextToBit(TConvertInfo& i, TTextKind kind) {
  // Has to stay a named local: t is only a view into this string.
  const AnsiString text = odbcconv::SourceText(i, kind);
  const std::string_view t = valuetext::TrimView(text);
  int64_t whole = 0;
  // Integers are tried first. One too large for 64 bits, such as "99999999999999999999", falls
  // through to the floating-point reading below and ends there as out of range.
  if (TryStrToInt64(t, whole)) return RuledBit(i, whole < 0, whole >= 2, whole == 1, false);
  // Works on a local copy, so setting the separator affects this conversion only and "0.5" reads
  // the same under any regional settings.
  TFormatSettings fs = FormatSettings();
  fs.DecimalSeparator = '.';
  double v = 0;
  if (TryStrToFloat(t, v, fs) && !std::isnan(v)) return RuledBit(i, v < 0, v >= 2, v >= 1, v != 0 && v != 1);
  // The status is the same with or without the flag; the flag only decides whether a 0 is stored.
  if (i.IgnoreConvertErrors) PutBit(i, false);
  return CS::csInvalidBooleanValue;
}

// The whole-number result of a routine into the byte.
CS WholeToBit(TConvertInfo& i, CS st, bool nonZero) {
  // Here any non-zero value becomes 1, without the range check of RuledBit. A failed routine
  // writes the byte only when errors are ignored.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutBit(i, nonZero);
  return st;
}

}  // namespace

// ---- out of the bit byte ---------------------------------------------------------------------

CS BC::ODBCBitToBool(TConvertInfo& i) {
  // A flag is 16 bits wide and true is stored as -1, all bits set. BoolToODBCBit accepts any
  // non-zero pattern on the way back.
  PutUnaligned<int16_t>(i.Dest, SourceByte(i) != 0 ? -1 : 0);
  return CS::csSuccess;
}

CS BC::ODBCBitToInt8(TConvertInfo& i) { return BitToNumber<int8_t>(i); }
CS BC::ODBCBitToUInt8(TConvertInfo& i) { return BitToNumber<uint8_t>(i); }
CS BC::ODBCBitToInt16(TConvertInfo& i) { return BitToNumber<int16_t>(i); }
CS BC::ODBCBitToUInt16(TConvertInfo& i) { return BitToNumber<uint16_t>(i); }
CS BC::ODBCBitToInt32(TConvertInfo& i) { return BitToNumber<int32_t>(i); }
CS BC::ODBCBitToUInt32(TConvertInfo& i) { return BitToNumber<uint32_t>(i); }
CS BC::ODBCBitToInt64(TConvertInfo& i) { return BitToNumber<int64_t>(i); }
CS BC::ODBCBitToUInt64(TConvertInfo& i) { return BitToNumber<uint64_t>(i); }
CS BC::ODBCBitToSingle(TConvertInfo& i) { return BitToNumber<float>(i); }
CS BC::ODBCBitToFloat(TConvertInfo& i) { return BitToNumber<double>(i); }

CS BC::ODBCBitToExtended(TConvertInfo& i) {
  // An Extended is stored through its own byte-level writer, and ExtendedToODBCBit reads it with
  // the matching reader; the two must agree on the layout.
  NXBitConverter::ExtendedToBytes(static_cast<Extended>(SourceByte(i)), static_cast<uint8_t*>(i.Dest));
  return CS::csSuccess;
}

CS BC::ODBCBitToBCD(TConvertInfo& i) {
  // The BCD value is a 64-bit count of ten-thousandths, so a byte of 1 is stored as 10000.
  PutUnaligned<int64_t>(i.Dest, static_cast<int64_t>(SourceByte(i)) * 10000);
  return CS::csSuccess;
}

CS BC::ODBCBitToFmtBCD(TConvertInfo& i) {
  return DataConverters::InternalBCDToFmtBCD(IntegerToBcd(SourceByte(i)), i.Dest, i.DestLen, i.DestScale, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToAStr(TConvertInfo& i) { return BitText(i, TTextKind::tkAStr); }
CS BC::ODBCBitToWStr(TConvertInfo& i) { return BitText(i, TTextKind::tkWStr); }
CS BC::ODBCBitToExtAStr(TConvertInfo& i) { return BitText(i, TTextKind::tkExtAStr); }
CS BC::ODBCBitToExtWStr(TConvertInfo& i) { return BitText(i, TTextKind::tkExtWStr); }
CS BC::ODBCBitToBytes(TConvertInfo& i) { return BitBytes(i, false); }
CS BC::ODBCBitToVarBytes(TConvertInfo& i) { return BitBytes(i, true); }

CS BC::ODBCBitToExtBytes(TConvertInfo& i) {
  const uint8_t b = SourceByte(i);
  // The source is now the local one-byte copy, so length 1 and offset 0 are used whatever the
  // caller had set.
  i.SourceLen = 1;
  return DataConverters::InternalCopyToExtBytes(i.StringHeap, &b, 0, i.SourceLen, i.Dest, 0, i.DestLen, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToExtVarBytes(TConvertInfo& i) {
  const uint8_t b = SourceByte(i);
  i.SourceLen = 1;
  return DataConverters::InternalCopyToExtVarBytes(i.StringHeap, &b, 0, i.SourceLen, i.Dest, 0, i.DestLen, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToBlob(TConvertInfo& i) {
  // The destination is a slot holding the blob's pointer, so the blob must already exist; none is
  // created here.
  auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Dest));
  // A slot without its blob is reported for this value, never raised.
  if (!blob) return CS::csInvalidBlobValue;
  const uint8_t b = SourceByte(i);
  i.SourceLen = 1;
  return DataConverters::InternalCopyToBlob(&b, 0, i.SourceLen, blob, 0, i.DestLen, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToVariant(TConvertInfo& i) {
  auto* holder = static_cast<TVariantObject*>(GetUnalignedPtr(i.Dest));
  if (!holder) return CS::csInvalidDataMapping;
  // Stored as an unsigned byte value, not as a Boolean.
  holder->Value = Variant(static_cast<unsigned char>(SourceByte(i)));
  return CS::csSuccess;
}

CS BC::ODBCBitToODBCInterval(TConvertInfo& i) {
  // A kind that is not a single field writes nothing, whatever the flag.
  return TODBCIntervalConverters::InternalInt64ToInterval(SourceByte(i), i.Dest, i.DestScale, false);
}

CS BC::ODBCBitToODBCNumeric(TConvertInfo& i) {
  return TODBCNumericConverters::InternalInt64ToNumeric(SourceByte(i), i.Dest, i.DestLen, i.DestScale,
                                                        i.IgnoreConvertErrors);
}

// ---- into the bit byte -------------------------------------------------------------------------

// A flag is set or not, whatever its bits.
CS BC::BoolToODBCBit(TConvertInfo& i) { return PutBit(i, GetUnaligned<uint16_t>(i.Source) != 0); }
CS BC::Int8ToODBCBit(TConvertInfo& i) { return NumberToBit<int8_t>(i); }
CS BC::UInt8ToODBCBit(TConvertInfo& i) { return NumberToBit<uint8_t>(i); }
CS BC::Int16ToODBCBit(TConvertInfo& i) { return NumberToBit<int16_t>(i); }
CS BC::UInt16ToODBCBit(TConvertInfo& i) { return NumberToBit<uint16_t>(i); }
CS BC::Int32ToODBCBit(TConvertInfo& i) { return NumberToBit<int32_t>(i); }
CS BC::UInt32ToODBCBit(TConvertInfo& i) { return NumberToBit<uint32_t>(i); }
CS BC::Int64ToODBCBit(TConvertInfo& i) { return NumberToBit<int64_t>(i); }
CS BC::UInt64ToODBCBit(TConvertInfo& i) { return NumberToBit<uint64_t>(i); }
CS BC::SingleToODBCBit(TConvertInfo& i) { return NumberToBit<float>(i); }
CS BC::FloatToODBCBit(TConvertInfo& i) { return NumberToBit<double>(i); }

// Same rules as the floating-point branch of NumberToBit, which cannot be used because it copies
// the value straight from memory, while an Extended has to be decoded from its bytes.
CS BC::ExtendedToODBCBit(TConvertInfo& i) {
  const Extended e = NXBitConverter::BytesToExtended(static_cast<const uint8_t*>(i.Source));
  if (std::isnan(e)) return CS::csValueOutOfRange;
  return RuledBit(i, e < 0, e >= 2, e >= 1, e != 0 && e != 1);
}

// Currency: ten-thousandths.
CS BC::BCDToODBCBit(TConvertInfo& i) {
  const int64_t v = GetUnaligned<int64_t>(i.Source);
  // The limits are 1 and 2 in ten-thousandths. 15000 is 1.5: it stores 1, and the remainder 5000
  // reports the lost fraction. 20000 is 2 and is rejected.
  return RuledBit(i, v < 0, v >= 20000, v >= 10000, v % 10000 != 0);
}

CS BC::FmtBCDToODBCBit(TConvertInfo& i) {
  const TBcd bcd = GetUnaligned<TBcd>(i.Source);
  const double v = BcdToDouble(bcd);
  // The fraction test uses the decimal value, not the double, so a fraction too small for a double
  // to hold next to 1 is still reported.
  return RuledBit(i, v < 0, v >= 2, v >= 1, !IsBCDInt(bcd));
}

CS BC::AStrToODBCBit(TConvertInfo& i) { return TextToBit(i, TTextKind::tkAStr); }
CS BC::WStrToODBCBit(TConvertInfo& i) { return TextToBit(i, TTextKind::tkWStr); }
CS BC::ExtAStrToODBCBit(TConvertInfo& i) { return TextToBit(i, TTextKind::tkExtAStr); }
CS BC::ExtWStrToODBCBit(TConvertInfo& i) { return TextToBit(i, TTextKind::tkExtWStr); }

// Binary data and blobs are no bit, whatever their length.
CS BC::BlobToODBCBit(TConvertInfo&) { return CS::csInvalidDataMapping; }

CS BC::BytesToODBCBit(TConvertInfo&) { return CS::csInvalidDataMapping; }
CS BC::VarBytesToODBCBit(TConvertInfo&) { return CS::csInvalidDataMapping; }
CS BC::ExtBytesToODBCBit(TConvertInfo&) { return CS::csInvalidDataMapping; }
CS BC::ExtVarBytesToODBCBit(TConvertInfo&) { return CS::csInvalidDataMapping; }

CS BC::VariantToODBCBit(TConvertInfo& i) {
  // A null Source and a slot without a holder are treated alike, as a value that is not a Boolean.
  auto* holder = static_cast<const TVariantObject*>(i.Source ? GetUnalignedPtr(i.Source) : nullptr);
  int64_t v = 0;
  bool ok = holder != nullptr;
  if (ok) {
    // A variant that cannot be read as an integer raises an exception; it is caught here and
    // becomes a status for this one value.
    try {
      v = holder->Value.AsInt64();
    } catch (const Exception&) {
      ok = false;
    }
  }
  if (!ok) {
    if (i.IgnoreConvertErrors) PutBit(i, false);
    return CS::csInvalidBooleanValue;
  }
  // The low eight bits decide, as for a byte-sized value.
  return PutBit(i, (v & 0xFF) != 0);
}

CS BC::ODBCIntervalToODBCBit(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = TODBCIntervalConverters::InternalIntervalToInt64(i.Source, i.SourceScale, v);
  // The interval goes by zero or not zero: a count of 5 stores 1 and is not out of range.
  return WholeToBit(i, st, v != 0);
}

CS BC::ODBCNumericToODBCBit(TConvertInfo& i) {
  const TSQLNumericStruct num = ReadBuffer<TSQLNumericStruct>(i.Source);
  int64_t v = 0;
  const CS st = TODBCNumericConverters::InternalNumericToInt64(num, v);
  // Kept apart from v, because a magnitude that does not fit 64 bits has to be rejected whatever v
  // holds.
  const bool beyond = st == CS::csValueOutOfRange || st == CS::csValueOverflow;
  const bool fraction = st == CS::csFractionTruncated;
  // sign 0 is a negative value; -0.5 is below 0 although its whole part is 0.
  const bool below0 = num.sign == 0 && (beyond || v != 0 || fraction);
  // The sign decides first, so a huge negative value counts as below 0 and not also as 2 or more.
  // A structure with sign 0 and magnitude 0 is simply 0. For 1.5, v is 1 and fraction is true: 1
  // is stored and csFractionTruncated returned.
  return RuledBit(i, below0, !below0 && (beyond || v >= 2), v == 1, fraction);
}

// ---- bit strings as binary data ---------------------------------------------------------------

namespace {

// Writes the low N bytes of an integer, most significant first. N may be smaller than T, which
// drops the high bytes, or larger, which puts zero bytes in front.
template <class T, int N>
CS BitStringToBytes(TConvertInfo& i) {
  // Going through the unsigned type of the same width keeps a negative value from spreading its
  // sign: an int8_t of -1 with N of 2 gives 00 FF, not FF FF.
  const uint64_t v = static_cast<std::make_unsigned_t<T>>(GetUnaligned<T>(i.Source));
  uint8_t b[N];
  // For v of 0x0102 and N of 2 the shifts are 8 and 0, giving 01 and then 02.
  for (int k = 0; k < N; ++k) b[k] = static_cast<uint8_t>(v >> (8 * (N - 1 - k)));
  i.SourceLen = N;
  // The clamp keeps the start position within b, where N itself means that nothing is left to
  // read.
  return DataConverters::InternalCopyToBytes(b, std::clamp(i.SourceOffset, 0, N), i.SourceLen, i.Dest,
                                             i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

// Expands K from 0 to 7 into one converter for each length from 1 to 8, so the converter for a
// length sits at index length minus 1.
template <class T, uint16_t Type, size_t... K>
std::array<TOnDemandConverter, sizeof...(K)> BitStringConverters(std::index_sequence<K...>) {
  return {TOnDemandConverter(Type, dtBytes, &BitStringToBytes<T, static_cast<int>(K) + 1>, nullptr, nullptr,
                             nullptr)...};
}

template <class T, uint16_t Type>
TOnDemandConverter* BitStringConverterOf(int32_t bytes) {
  // One array for each combination of T and Type, built on first use and kept for the life of the
  // program, so the pointers given out stay valid and are shared by all callers.
  static std::array<TOnDemandConverter, 8> converters = BitStringConverters<T, Type>(std::make_index_sequence<8>{});
  // The length is not checked here; BitStringBytesConverter has already limited it to 1 to 8.
  return &converters[static_cast<size_t>(bytes - 1)];
}

}  // namespace

// Finds the converter for a bit string of the given byte length held in an integer of type
// sourceType. Answers null for a length outside 1 to 8 or a type that is not one of the eight
// integer codes. The result belongs to a static array and must not be deleted.
TOnDemandConverter* BitStringBytesConverter(uint16_t sourceType, int32_t bytes) {
  if (bytes < 1 || bytes > 8) return nullptr;
  switch (sourceType) {
    case dtInt8: return BitStringConverterOf<int8_t, dtInt8>(bytes);
    case dtUInt8: return BitStringConverterOf<uint8_t, dtUInt8>(bytes);
    case dtInt16: return BitStringConverterOf<int16_t, dtInt16>(bytes);
    case dtUInt16: return BitStringConverterOf<uint16_t, dtUInt16>(bytes);
    case dtInt32: return BitStringConverterOf<int32_t, dtInt32>(bytes);
    case dtUInt32: return BitStringConverterOf<uint32_t, dtUInt32>(bytes);
    case dtInt64: return BitStringConverterOf<int64_t, dtInt64>(bytes);
    case dtUInt64: return BitStringConverterOf<uint64_t, dtUInt64>(bytes);
    default: return nullptr;
  }
}

}  // namespace ombrix
