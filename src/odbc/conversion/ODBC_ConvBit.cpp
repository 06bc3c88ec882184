#include "odbc/conversion/ODBC_ConvBit.h"

#include <cstring>

#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_ConvSupport.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
using BC = TODBCBitConverters;
using odbcconv::TBytesKind;
using odbcconv::TTextKind;

uint8_t SourceByte(const TConvertInfo& i) { return *BytePtr(i.Source, 0); }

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
  return st == CS::csStringTruncated ? CS::csValueOverflow : st;
}

CS BitBytes(TConvertInfo& i, bool withLength) {
  const uint8_t b = SourceByte(i);
  i.SourceLen = 1;
  if (i.DestLen < 1) {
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
  i.DestLen = 1;
  return CS::csSuccess;
}

// ---- into the bit byte ----------------------------------------------------------------------

template <class S>
CS NumberToBit(TConvertInfo& i) {
  // NaN compares unequal to zero, so it counts as set; -0.0 as clear.
  return PutBit(i, GetUnaligned<S>(i.Source) != 0);
}

CS TextToBit(TConvertInfo& i, TTextKind kind) {
  const AnsiString text = odbcconv::SourceText(i, kind);
  int32_t v = 0;
  if (TryStrToInt(valuetext::TrimView(text), v)) return PutBit(i, v != 0);
  if (i.IgnoreConvertErrors) PutBit(i, false);
  return CS::csInvalidBooleanValue;
}

// The whole-number result of a routine into the byte.
CS WholeToBit(TConvertInfo& i, CS st, bool nonZero) {
  if (st == CS::csSuccess || i.IgnoreConvertErrors) PutBit(i, nonZero);
  return st;
}

}  // namespace

// ---- out of the bit byte ---------------------------------------------------------------------

CS BC::ODBCBitToBool(TConvertInfo& i) {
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
  NXBitConverter::ExtendedToBytes(static_cast<Extended>(SourceByte(i)), static_cast<uint8_t*>(i.Dest));
  return CS::csSuccess;
}

CS BC::ODBCBitToBCD(TConvertInfo& i) {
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
  i.SourceLen = 1;
  return DataConverters::InternalCopyToExtBytes(i.StringHeap, &b, 0, i.SourceLen, i.Dest, 0, i.DestLen, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToExtVarBytes(TConvertInfo& i) {
  const uint8_t b = SourceByte(i);
  i.SourceLen = 1;
  return DataConverters::InternalCopyToExtVarBytes(i.StringHeap, &b, 0, i.SourceLen, i.Dest, 0, i.DestLen, i.IgnoreConvertErrors);
}

CS BC::ODBCBitToBlob(TConvertInfo& i) {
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

CS BC::BoolToODBCBit(TConvertInfo& i) { return NumberToBit<uint16_t>(i); }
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

CS BC::ExtendedToODBCBit(TConvertInfo& i) {
  const Extended e = NXBitConverter::BytesToExtended(static_cast<const uint8_t*>(i.Source));
  return PutBit(i, e != 0);
}

CS BC::BCDToODBCBit(TConvertInfo& i) {
  const int64_t v = GetUnaligned<int64_t>(i.Source);
  const CS st = v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
  return WholeToBit(i, st, v / 10000 != 0);
}

CS BC::FmtBCDToODBCBit(TConvertInfo& i) {
  const TBcd bcd = GetUnaligned<TBcd>(i.Source);
  const CS st = IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
  // The whole part is read digit by digit, so that no magnitude is too
  // large for the test.
  const int digits = bcd.Precision > MaxFMTBcdFractionSize ? MaxFMTBcdFractionSize : bcd.Precision;
  const int whole = digits - bcd.Places();
  bool nonZero = false;
  for (int k = 0; k < whole && !nonZero; ++k) nonZero = bcd.Digit(k) != 0;
  return WholeToBit(i, st, nonZero);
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
  auto* holder = static_cast<const TVariantObject*>(i.Source ? GetUnalignedPtr(i.Source) : nullptr);
  int64_t v = 0;
  bool ok = holder != nullptr;
  if (ok) {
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
  return WholeToBit(i, st, v != 0);
}

CS BC::ODBCNumericToODBCBit(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = TODBCNumericConverters::InternalNumericToInt64(ReadBuffer<TSQLNumericStruct>(i.Source), v);
  // A value beyond 64 bits is not zero either.
  return WholeToBit(i, st, st == CS::csValueOutOfRange || v != 0);
}

}  // namespace ombrix
