// Field values as Variants: a field of a record buffer, or a raw value at a
// pointer, read into a Variant by its data-type code, and a Variant stored
// back with the conversions, length limits and rounding the code asks for.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "runtime/MemDataInternal.h"
#include "runtime/MemData.h"
#include "runtime/MemUtils.h"
#include "runtime/NXClasses.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXNumeric.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

// Being noreturn, this can end an if chain that assigns a local: the type checks below leave x
// uninitialised on this path and still compile cleanly.
[[noreturn]] void CannotConvert() { throw EConvertError(Utf8ToWide(SCannotConvertType)); }
// Adds the code to the text, so an unhandled dtUnknown reads "Cannot convert type 0".
[[noreturn]] void CannotConvert(uint16_t dataType) {
  throw EConvertError(Utf8ToWide(Format("%s %d", {SCannotConvertType, static_cast<int>(dataType)})));
}

using memdata::TTempBuf;

// A decimal value with fewer places than its field's scale takes the
// field's (61.5 into a DECIMAL(12,3) holds 61.500), as the server sends
// it; one with more keeps its own. `most` caps the digits it may take.
TBcd WithPlaces(const TBcd& bcd, uint16_t scale, int most) {
  // Only the fraction grows; the digits before the point keep their number. For 61.5 (precision 3,
  // 1 place) and scale 3, the new precision is 3 + (3 - 1) = 5, which gives 61.500.
  const int places = bcd.Places();
  const int precision = bcd.Precision + (scale - places);
  TBcd scaled;
  // Nothing is raised when the padding does not fit: the value goes back as it came. A whole
  // number of 37 digits with scale 2 would need 39, so with most = 38 it stays unpadded.
  if (places >= scale || precision > most || !NormalizeBCD(bcd, scaled, precision, scale)) return bcd;
  return scaled;
}

// Switches a blob's rollback view on for one reading when asked and useful.
class TRollbackRead {
public:
  // FOn records whether this object did the switching. A blob already in rollback view, or one
  // with nothing to roll back to, is left alone here and in the destructor.
  TRollbackRead(TBlob& blob, bool useRollback)
      : FBlob(blob), FOn(useRollback && !blob.GetUseRollback() && blob.CanRollback()) {
    if (FOn) FBlob.SetUseRollback(true);
  }
  // Runs on exceptions too, so a failed read cannot leave the blob showing its old version.
  ~TRollbackRead() {
    if (FOn) FBlob.SetUseRollback(false);
  }
  // A copy would switch the view off when the first of the two objects dies, while the other is
  // still reading.
  TRollbackRead(const TRollbackRead&) = delete;
  TRollbackRead& operator=(const TRollbackRead&) = delete;

private:
  TBlob& FBlob;
  bool FOn;
};

// Relies on the numeric order of the variant type codes: a code added inside either range counts
// as a number here. Booleans and dates fall between the two ranges, so callers that accept them
// test for them separately.
bool IsNumericKind(TVarType t) { return (t >= varSmallint && t <= varCurrency) || (t >= varShortInt && t <= varUInt64); }
bool IsTextKind(const Variant& v) { return v.IsText(); }


// Text read as an integer in [lo, hi]; the whole text is read at 64 bits so
// that a value outside the field's range is refused instead of wrapped.
int64_t TextToRange(const Variant& v, int64_t lo, int64_t hi) {
  const AnsiString s = v.AsAnsiString();
  int64_t x = 0;
  // Callers cast the result to the field's width, which loses nothing after this check. "300" for
  // a dtUInt8 field parses as 300, exceeds 255 and raises instead of being stored as 44.
  if (!TryStrToInt64(s, x) || x < lo || x > hi)
    throw EConvertError(Utf8ToWide(Format("'%s' is not a valid integer value", {s})));
  return x;
}

uint64_t TextToUInt64(const Variant& v) {
  const AnsiString s = v.AsAnsiString();
  uint64_t x = 0;
  // The unsigned reader would take "-1" as 2^64 - 1: a sign is refused first.
  const size_t first = s.find_first_not_of(" \t");
  // Text that is empty or all blanks has no first character to look at; the npos test keeps
  // s[first] in range and leaves the verdict to TryStrToUInt64.
  if ((first != AnsiString::npos && s[first] == '-') || !TryStrToUInt64(s, x))
    throw EConvertError(Utf8ToWide(Format("'%s' is not a valid integer value", {s})));
  return x;
}

Variant ByteArray(const void* p, size_t n) { return Variant::FromBytes(static_cast<const uint8_t*>(p), n); }

// The float value to store for codes 15 to 18.
double FloatToStore(const Variant& v, uint16_t scale, bool isDatabaseValue) {
  const TVarType t = v.VarType();
  // Integers have no fraction, so they skip the rounding whatever isDatabaseValue says.
  if (t == varSmallint || t == varInteger || (t >= varShortInt && t <= varUInt64)) return v.AsDouble();
  if (t == varSingle || t == varDouble || t == varCurrency) {
    const double d = v.AsDouble();
    // A value that came from the database keeps its digits as sent; one set by the application is
    // brought to the field's scale. Numeric text below follows the same rule.
    return isDatabaseValue ? d : memdata::RoundToScale(d, scale);
  }
  if (IsTextKind(v)) {
    const double d = StrToFloat(v.AsAnsiString(), FormatSettings());
    return isDatabaseValue ? d : memdata::RoundToScale(d, scale);
  }
  CannotConvert();
}

}  // namespace

// Finds where the value lies and leaves the decoding to GetDataAsVariant. A field with a parent is
// fetched through GetChildField, possibly into a temporary buffer that hold keeps for the length
// of the read; any other field is read in place from recBuf.
void TData::GetFieldAsVariant(const TFieldDesc& field, void* recBuf, Variant& value, bool useRollback) {
  // The null flag is tested before any data is looked at, because PutFieldAsVariant sets a field
  // to NULL without clearing its old bytes.
  if (GetNull(field, recBuf)) {
    value = Variant::Null();
    return;
  }
  // If the conversion below throws, the caller is left with an empty Variant and not with the
  // value of an earlier field.
  value = Variant();
  if (field.HasParent()) {
    void* buf = nullptr;
    uint16_t len = 0;
    bool isBlank = false, native = true;
    GetChildField(field, recBuf, buf, len, isBlank, native);
    TTempBuf hold(buf, native);
    GetDataAsVariant(buf, len, field.DataType(), field.SubDataType(), true, field.Fixed, value, useRollback);
    return;
  }
  // Codes with a value length keep a 16-bit word at Offset and their data at DataOffset. The word
  // counts bytes for 8-bit text and binary data, but UTF-16 units for wide text. Other codes pass
  // 0 and ignore it.
  const uint16_t len = field.HasValueLen() ? GetUnaligned<uint16_t>(BytePtr(recBuf, field.Offset)) : 0;
  GetDataAsVariant(BytePtr(recBuf, field.DataOffset), len, field.DataType(), field.SubDataType(), false,
                   field.Fixed, value, useRollback);
}

// Does not know about NULL: the caller must have ruled it out, except for blobs, which carry their
// own null state. Numbers and structures are read with GetUnaligned or memcpy because a field may
// start at any offset in the record.
void TData::GetDataAsVariant(const void* dataBuf, uint16_t len, uint16_t dataType, uint16_t /*subDataType*/,
                             bool hasParent, bool isFixed, Variant& value, bool useRollback) {
  // Only the text cases use this; binary data and GUID text come back untrimmed.
  const bool trim = isFixed ? TrimFixedChar : TrimVarChar;
  switch (dataType) {
    case dtAStr:
    case dtExtAStr: {
      // The dtExt codes keep a pointer to the characters in the slot, the plain ones the
      // characters themselves. A null pointer reads as empty text, not as NULL.
      const char* p = dataType == dtExtAStr ? static_cast<const char*>(GetUnalignedPtr(dataBuf))
                                            : static_cast<const char*>(dataBuf);
      if (!p) len = 0;
      value = trim ? Variant(StrTrimmed(p, len)) : Variant(AnsiString(p ? p : "", len));
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const void* p = dataType == dtExtWStr ? GetUnalignedPtr(dataBuf) : dataBuf;
      if (!p) len = 0;
      // The text may sit at any alignment: copied out before use.
      WideString text(len, u'\0');
      // len counts UTF-16 units, so 5 characters copy 10 bytes.
      if (len) std::memcpy(text.data(), p, len * 2u);
      value = trim ? Variant(StrTrimmedW(text.data(), len)) : Variant(text);
      break;
    }
    case dtInt8: value = Variant(GetUnaligned<int8_t>(dataBuf)); break;
    case dtUInt8: value = Variant(GetUnaligned<uint8_t>(dataBuf)); break;
    case dtInt16: value = Variant(GetUnaligned<int16_t>(dataBuf)); break;
    case dtUInt16: value = Variant(GetUnaligned<uint16_t>(dataBuf)); break;
    case dtInt32: value = Variant(GetUnaligned<int32_t>(dataBuf)); break;
    case dtUInt32: value = Variant(GetUnaligned<uint32_t>(dataBuf)); break;
    case dtInt64: value = Variant(static_cast<long long>(GetUnaligned<int64_t>(dataBuf))); break;
    case dtUInt64: value = Variant(static_cast<unsigned long long>(GetUnaligned<uint64_t>(dataBuf))); break;
    case dtSingle: value = Variant(GetUnaligned<float>(dataBuf)); break;
    case dtFloat:
    case dtCurrency: value = Variant(GetUnaligned<double>(dataBuf)); break;
    // The slot holds the ten bytes of an x87 extended value, so this depends on a long double of
    // that format. Starting from 0 clears the padding bytes that the copy does not reach, and the
    // result is narrowed to double.
    case dtExtended: {
      long double e = 0;
      std::memcpy(&e, dataBuf, 10);
      value = Variant(static_cast<double>(e));
      break;
    }
    // A Currency is a 64-bit integer scaled by 10000, so 12.5 lies here as 125000. dtCurrency
    // above, despite its name, holds a plain double.
    case dtBCD: value = Variant::FromCurrency(GetUnaligned<int64_t>(dataBuf)); break;
    case dtFmtBCD: {
      TBcd bcd;
      std::memcpy(&bcd, dataBuf, sizeof bcd);
      value = VarFMTBcdCreate(bcd);
      break;
    }
    case dtDate: {
      int32_t day = 0;
      GetDateFromBuf(dataBuf, &day, hasParent, TDateFormat::dfDate);
      // The day count starts at 1 for 1 January of year 1; subtracting DateDelta (693594) moves it
      // to the TDateTime origin. Day 693596 becomes 2.0, which is 1 January 1900.
      value = Variant(TDateTime(static_cast<double>(day) - DateDelta));
      break;
    }
    case dtTime: {
      int32_t ms = 0;
      GetDateFromBuf(dataBuf, &ms, hasParent, TDateFormat::dfTime);
      // A TDateTime counts time as a fraction of a day: 21600000 ms, six hours, becomes 0.25.
      value = Variant(TDateTime(ms / 86400000.0));
      break;
    }
    case dtDateTime: {
      double msecs = 0;
      GetDateFromBuf(dataBuf, &msecs, hasParent, TDateFormat::dfMSecs);
      // Parts of a millisecond are cut, not rounded, before the value is split into day and time:
      // 999.9 counts as 999.
      value = Variant(TimeStampToDateTime(MSecsToTimeStamp(std::trunc(msecs))));
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      TSQLTimeStamp ts{};
      std::memcpy(&ts, dataBuf, sizeof ts);
      value = VarSQLTimeStampCreate(ts);
      break;
    }
    // The slot is a 16-bit word in which any nonzero value means True; PutDataAsVariant writes the
    // same width.
    case dtBool: value = Variant(GetUnaligned<uint16_t>(dataBuf) != 0); break;
    case dtBytes: value = ByteArray(dataBuf, len); break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const void* p = dataType == dtExtVarBytes ? GetUnalignedPtr(dataBuf) : dataBuf;
      // A null pointer or zero length gives an empty byte array and not NULL, matching the null
      // pointer PutDataAsVariant stores for empty dtExtVarBytes data.
      value = (p && len) ? ByteArray(p, len) : ByteArray(nullptr, 0);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(dataBuf));
      if (!blob) {
        value = Variant::Null();
        break;
      }
      // Lives to the end of the case, so the null test, the size and the content are all taken
      // from the same version of the blob.
      TRollbackRead view(*blob, useRollback);
      if (blob->IsNull()) {
        value = Variant::Null();
      } else if (dataType == dtBlob) {
        const uint32_t size = blob->GetSize();
        TBytes bytes(size);
        if (size) blob->Read(0, size, bytes.data());
        value = Variant::FromBytes(bytes);
      } else if (dataType == dtMemo) {
        value = Variant(blob->AsString());
      } else {
        value = Variant(blob->AsWideString());
      }
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetUnalignedPtr(dataBuf));
      // A slot without an object reads as an empty Variant, not as Null.
      value = obj ? obj->Value : Variant();
      break;
    }
    case dtGUID: {
      AnsiString s(static_cast<const char*>(dataBuf), len);
      value = Variant(s.empty() ? AnsiString("{00000000-0000-0000-0000-000000000000}") : s);
      break;
    }
    case dtDateStruct: {
      const auto y = GetUnaligned<uint16_t>(dataBuf);
      const auto m = GetUnaligned<uint16_t>(BytePtr(dataBuf, 2));
      const auto d = GetUnaligned<uint16_t>(BytePtr(dataBuf, 4));
      TDateTime dt;
      // Parts that form no date, such as month 0, give this fixed value instead of raising.
      if (!TryEncodeDate(y, m, d, dt)) dt = TDateTime(-693593.99999999);
      value = Variant(dt);
      break;
    }
    case dtTimeStruct: {
      const auto h = GetUnaligned<uint16_t>(dataBuf);
      const auto n = GetUnaligned<uint16_t>(BytePtr(dataBuf, 2));
      const auto s = GetUnaligned<uint16_t>(BytePtr(dataBuf, 4));
      TDateTime dt;
      // Parts that form no time, such as hour 25, give an integer 0, so a caller cannot count on a
      // date-time type coming back from this code.
      if (TryEncodeTime(h, n, s, 0, dt))
        value = Variant(dt);
      else
        value = Variant(static_cast<signed char>(0));
      break;
    }
    case dtNumericStruct:
    case dtNumericStruct2: {
      DB_NUMERIC n;
      std::memcpy(&n, dataBuf, sizeof n);
      value = VarFMTBcdCreate(DBNumericToBCD(n));
      break;
    }
    case dtGUIDStruct: value = ByteArray(dataBuf, 16); break;
    case dtBitByte: value = Variant(GetUnaligned<uint8_t>(dataBuf)); break;
    default: CannotConvert(dataType);
  }
}

// Works like GetFieldAsVariant, but GetMappedFieldBuf supplies the buffer together with its
// length, type code and fixed flag, which may differ from the field's own after mapping. The value
// must be decoded by the returned dataType, not by field.DataType().
void TData::GetMappedFieldAsVariant(const TFieldDesc& field, void* recBuf, Variant& value, bool useRollback,
                                    bool inlineCodes) {
  uint16_t len = 0, dataType = 0;
  bool hasParent = false, fixed = false, isBlank = false, native = true;
  void* buf = GetMappedFieldBuf(recBuf, field, len, dataType, hasParent, fixed, isBlank, native);
  TTempBuf hold(buf, native);
  if (isBlank) {
    value = Variant::Null();
    return;
  }
  // Set inlineCodes only when buf holds the characters or bytes themselves. The pointer codes are
  // then swapped for their inline forms; otherwise GetDataAsVariant would take the first bytes of
  // the data for an address.
  if (inlineCodes) {
    if (dataType == dtExtAStr) dataType = dtAStr;
    else if (dataType == dtExtWStr) dataType = dtWStr;
    else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  }
  GetDataAsVariant(buf, len, dataType, field.SubDataType(), hasParent, fixed, value, useRollback);
}

// For a value outside a record buffer. There is no null flag to consult, so the caller must handle
// NULL before calling.
void TData::GetMappedDataAsVariant(const TFieldDesc& field, void* dataBuf, uint16_t len, Variant& value,
                                   bool useRollback, bool inlineCodes) {
  // Starts as the field's own code and goes through GetMappedDataBuf along with len, so that both
  // describe the buffer that is decoded below.
  uint16_t dataType = field.DataType();
  bool native = true;
  void* buf = GetMappedDataBuf(field, dataBuf, len, dataType, field.HasParent(), field.Fixed, native);
  TTempBuf hold(buf, native);
  if (inlineCodes) {
    if (dataType == dtExtAStr) dataType = dtAStr;
    else if (dataType == dtExtWStr) dataType = dtWStr;
    else if (dataType == dtExtVarBytes) dataType = dtVarBytes;
  }
  GetDataAsVariant(buf, len, dataType, field.SubDataType(), field.HasParent(), field.Fixed, value, useRollback);
}

void TData::PutFieldAsVariant(const TFieldDesc& field, void* recBuf, const Variant& value, bool isDatabaseValue) {
  // Only the flags change; the old data bytes stay in the buffer and are hidden by the null flag.
  if (value.IsEmptyOrNull()) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field.HasParent()) {
    void* buf = nullptr;
    uint16_t len = 0;
    bool isBlank = false, native = true;
    GetChildField(field, recBuf, buf, len, isBlank, native);
    TTempBuf hold(buf, native);
    if (!buf) CannotConvert();
    // Takes the length that PutDataAsVariant reports for a child value; it is not written into the
    // record buffer.
    uint16_t localLen = 0;
    PutDataAsVariant(buf, reinterpret_cast<uint8_t*>(&localLen), field.DataType(),
                     static_cast<uint16_t>(field.Length), field.Scale, true, value, isDatabaseValue);
  } else if (field.HasValueLen()) {
    PutDataAsVariant(BytePtr(recBuf, field.DataOffset), BytePtr(recBuf, field.Offset), field.DataType(),
                     static_cast<uint16_t>(field.Length), field.Scale, false, value, isDatabaseValue);
  } else {
    // These codes have no length word, so the limit is the slot size in bytes. Capping it first
    // keeps the cast from wrapping: 65536 would otherwise turn into 0.
    PutDataAsVariant(BytePtr(recBuf, field.DataOffset), nullptr, field.DataType(),
                     static_cast<uint16_t>(std::min<int32_t>(field.Size, 0xFFFF)), field.Scale, false, value,
                     isDatabaseValue);
  }
  // The flags are set after the store, so a conversion that throws leaves the field's null and
  // changed states as they were.
  SetNull(field, recBuf, false);
  SetChanged(field, recBuf, true);
}

// The meaning of limit depends on the code: the most characters for text, the most bytes for
// inline binary data, the slot width for 8-bit integers. Inline text needs room for limit + 1
// units because a NUL follows it.
void TData::PutDataAsVariant(void* dataBuf, uint8_t* lenPtr, uint16_t dataType, uint16_t limit, uint16_t scale,
                             bool hasParent, const Variant& value, bool isDatabaseValue) {
  auto setLen = [lenPtr](size_t n) {
    if (lenPtr) PutUnaligned<uint16_t>(lenPtr, static_cast<uint16_t>(n));
  };
  const TVarType vt = value.VarType();
  switch (dataType) {
    case dtAStr:
    case dtExtAStr: {
      const AnsiString s = value.AsAnsiString();
      // Text that is too long is cut without an error: with limit 10, a 12-byte string stores 10
      // bytes, a NUL at offset 10 and a length of 10.
      const size_t n = std::min<size_t>(s.size(), limit);
      if (dataType == dtAStr) {
        if (n) std::memcpy(dataBuf, s.data(), n);
        *BytePtr(dataBuf, static_cast<std::ptrdiff_t>(n)) = 0;
      } else {
        // The new string is allocated before the old one is released, so if the allocation throws,
        // the slot still points at a live string.
        char* buf = FStringHeap->AllocStr(s.data(), static_cast<int32_t>(n));
        void* old = GetUnalignedPtr(dataBuf);
        // An empty heap has no buffer that the old pointer could belong to, so the pointer is
        // overwritten without being handed to DisposeBuf.
        if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
        PutUnalignedPtr(dataBuf, buf);
      }
      setLen(n);
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const WideString s = value.AsWideString();
      const size_t n = std::min<size_t>(s.size(), limit);
      if (dataType == dtWStr) {
        if (n) std::memcpy(dataBuf, s.data(), n * 2);
        PutUnaligned<char16_t>(BytePtr(dataBuf, static_cast<std::ptrdiff_t>(n * 2)), u'\0');
      } else {
        char16_t* buf = FStringHeap->AllocWideStr(s.data(), static_cast<int32_t>(n));
        void* old = GetUnalignedPtr(dataBuf);
        if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
        PutUnalignedPtr(dataBuf, buf);
      }
      setLen(n);
      break;
    }
    case dtInt8:
    case dtUInt8: {
      int32_t x;
      if (IsTextKind(value))
        x = static_cast<int32_t>(dataType == dtInt8 ? TextToRange(value, INT8_MIN, INT8_MAX)
                                                    : TextToRange(value, 0, UINT8_MAX));
      else
        x = value.AsInteger();
      // A slot of two bytes takes the value widened; any other slot (one
      // byte, or a larger work buffer) holds it in its first byte.
      if (limit == 2)
        PutUnaligned<uint16_t>(dataBuf, static_cast<uint16_t>(x));
      else
        PutUnaligned<uint8_t>(dataBuf, static_cast<uint8_t>(x));
      break;
    }
    case dtInt16:
    case dtUInt16: {
      int32_t x;
      if (IsNumericKind(vt))
        x = value.AsInteger();
      else if (IsTextKind(value))
        x = static_cast<int32_t>(dataType == dtInt16 ? TextToRange(value, INT16_MIN, INT16_MAX)
                                                     : TextToRange(value, 0, UINT16_MAX));
      else
        CannotConvert();
      // Signed and unsigned fields share this store because the bit pattern is the same: -1 is
      // written as 0xFFFF and read back as -1 through int16_t.
      PutUnaligned<uint16_t>(dataBuf, static_cast<uint16_t>(x));
      break;
    }
    case dtInt32: {
      int32_t x;
      if (IsNumericKind(vt))
        x = value.AsInteger();
      else if (IsTextKind(value))
        x = static_cast<int32_t>(TextToRange(value, INT32_MIN, INT32_MAX));
      else
        CannotConvert();
      PutUnaligned<int32_t>(dataBuf, x);
      break;
    }
    case dtUInt32: {
      uint32_t x;
      // The getter follows the source type so that large values survive: 3000000000 in a
      // varLongWord does not fit a signed 32-bit integer and has to go through AsInt64.
      if (vt == varSmallint || vt == varInteger || vt == varShortInt || vt == varByte || vt == varWord)
        x = static_cast<uint32_t>(value.AsInteger());
      else if (vt == varSingle || vt == varDouble || vt == varCurrency || vt == varLongWord || vt == varInt64)
        x = static_cast<uint32_t>(value.AsInt64());
      else if (vt == varUInt64)
        x = static_cast<uint32_t>(value.AsUInt64());
      else if (IsTextKind(value))
        x = static_cast<uint32_t>(TextToRange(value, 0, UINT32_MAX));
      else
        CannotConvert();
      PutUnaligned<uint32_t>(dataBuf, x);
      break;
    }
    case dtInt64: {
      int64_t x;
      if (IsNumericKind(vt))
        x = value.AsInt64();
      else if (IsTextKind(value))
        x = TextToRange(value, INT64_MIN, INT64_MAX);
      else
        CannotConvert();
      PutUnaligned<int64_t>(dataBuf, x);
      break;
    }
    case dtUInt64: {
      uint64_t x;
      // Read unsigned, because values above INT64_MAX would not fit the signed getter used for the
      // other number types.
      if (vt == varUInt64)
        x = value.AsUInt64();
      else if (vt == varSmallint || vt == varInteger || vt == varSingle || vt == varDouble ||
               (vt >= varShortInt && vt <= varInt64))
        x = static_cast<uint64_t>(value.AsInt64());
      else if (IsTextKind(value))
        x = TextToUInt64(value);
      else
        CannotConvert();
      PutUnaligned<uint64_t>(dataBuf, x);
      break;
    }
    case dtBool:
    case dtBitByte: {
      int32_t x;
      if (IsNumericKind(vt))
        x = value.AsInteger();
      else if (vt == varBoolean)
        x = value.AsBoolean() ? 1 : 0;
      else if (IsTextKind(value))
        x = dataType == dtBool ? (StrToBool(value.AsAnsiString()) ? 1 : 0)
                               : static_cast<int32_t>(TextToRange(value, INT32_MIN, INT32_MAX));
      else
        CannotConvert();
      // The widths match the readers: two bytes for dtBool, one for dtBitByte. A number keeps its
      // value, so 5 is stored as 5 and a dtBool field reads it as True.
      if (dataType == dtBool)
        PutUnaligned<uint16_t>(dataBuf, static_cast<uint16_t>(x));
      else
        PutUnaligned<uint8_t>(dataBuf, static_cast<uint8_t>(x));
      break;
    }
    case dtSingle:
      PutUnaligned<float>(dataBuf, static_cast<float>(FloatToStore(value, scale, isDatabaseValue)));
      break;
    case dtFloat:
    case dtCurrency:
      PutUnaligned<double>(dataBuf, FloatToStore(value, scale, isDatabaseValue));
      break;
    case dtExtended: {
      const long double e = FloatToStore(value, scale, isDatabaseValue);
      // Writes the same ten bytes that the dtExtended read takes; the padding of a long double
      // stays out of the record.
      std::memcpy(dataBuf, &e, 10);
      break;
    }
    case dtBCD: PutUnaligned<int64_t>(dataBuf, value.AsCurrency()); break;
    case dtFmtBCD: {
      // The value passes through text, which avoids a detour through binary floating point for
      // decimal strings. 64 is the most digits a TBcd holds.
      const TBcd bcd = WithPlaces(StrToBcd(value.AsAnsiString()), scale, 64);
      std::memcpy(dataBuf, &bcd, sizeof bcd);
      break;
    }
    case dtNumericStruct:
    case dtNumericStruct2: {
      // DB_NUMERIC holds at most 38 digits, so padding stops earlier here than for dtFmtBCD.
      const DB_NUMERIC n = BCDToDBNumeric(WithPlaces(StrToBcd(value.AsAnsiString()), scale, 38));
      std::memcpy(dataBuf, &n, sizeof n);
      break;
    }
    case dtDate:
    case dtTime:
    case dtDateTime: {
      const double d = value.AsDouble();
      // All three codes hand over the Variant as days in a double and describe it as dfDateTime;
      // PutDateToBuf puts it into the slot's form.
      PutDateToBuf(dataBuf, &d, hasParent, TDateFormat::dfDateTime);
      break;
    }
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: {
      const TSQLTimeStamp ts = VarToSQLTimeStamp(value);
      std::memcpy(dataBuf, &ts, sizeof ts);
      break;
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      // Text is not converted to bytes here: anything but a byte array is refused.
      if (!value.IsByteArray()) MemDataAssert(__LINE__);  // Invalid VType
      const TBytes bytes = VarToBytes(value);
      const size_t n = bytes.size();
      if (dataType == dtExtVarBytes) {
        if (n > 0xFFFF) MemDataAssert(__LINE__);  // the length word holds no more
        // Empty data is kept as a null pointer, so no heap buffer is spent on it. As with text,
        // the old buffer is released after the new one is filled.
        void* buf = n ? FStringHeap->NewBuf(static_cast<int32_t>(n)) : nullptr;
        if (n) std::memcpy(buf, bytes.data(), n);
        void* old = GetUnalignedPtr(dataBuf);
        if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
        PutUnalignedPtr(dataBuf, buf);
      } else {
        // Unlike text, binary data over the limit is refused and not cut.
        if (n > limit) MemDataAssert(__LINE__);  // Invalid data size
        if (n) std::memcpy(dataBuf, bytes.data(), n);
      }
      setLen(n);
      break;
    }
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      auto* blob = static_cast<TBlob*>(InternalGetObject(dataBuf));
      // The blob object must already be in the slot; this code fills it but does not create one,
      // unlike the dtVariant case.
      if (!blob) MemDataAssert(__LINE__);
      if (dataType == dtWideMemo)
        blob->SetAsWideString(VarToWideStr(value));
      else if (dataType == dtBlob && value.IsByteArray())
        blob->SetAsBytes(VarToBytes(value));  // bytes are no text
      else
        blob->SetAsString(VarToStr(value));
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetUnalignedPtr(dataBuf));
      // The object is made on the first store and reused afterwards, with the slot holding the raw
      // pointer to it. A fresh buffer must therefore have a null pointer here, since leftover
      // bytes would be followed as an object.
      if (!obj) {
        obj = new TVariantObject;
        PutUnalignedPtr(dataBuf, obj);
      }
      obj->Value = value;
      break;
    }
    case dtGUID: {
      const AnsiString s = value.AsAnsiString();
      // Cut and terminated like dtAStr, so the slot needs limit + 1 bytes.
      const size_t n = std::min<size_t>(s.size(), limit);
      if (n) std::memcpy(dataBuf, s.data(), n);
      *BytePtr(dataBuf, static_cast<std::ptrdiff_t>(n)) = 0;
      setLen(n);
      break;
    }
    default: CannotConvert();
  }
}

}  // namespace ombrix
