// Field access and record editing of the record store: typed values in and
// out of record buffers with their NULL indicators, the values a record owns
// outside its buffer (string-heap buffers, blobs, Variant holders), edit /
// post / cancel, the line-break functions, and blob fields read and written in
// the caller's text form.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <limits>

#include "runtime/MemDataExpr.h"
#include "runtime/MemDataInternal.h"
#include "runtime/MemDataStore.h"
#include "runtime/MemUtils.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

constexpr const char* SNeedBlobType = "Field is not BLOB";

// For these types the record area holds only a pointer to a buffer in FStringHeap, so copying a
// record's bytes copies the pointer and not the value. Code that duplicates, overwrites or drops a
// record has to treat them separately.
bool IsHeapCode(uint16_t dt) { return dt == dtExtAStr || dt == dtExtWStr || dt == dtExtVarBytes; }

// The NULL indicator of a field: after the field areas for the stored fields,
// after the calculated areas for the calculated ones.
int32_t NullIndex(const TData& data, const TFieldDesc& f) {
  // Calculated fields are numbered by ActualFieldNo and their indicators lie behind RecordSize, in
  // the calculated part that AllocRecBuf adds to the buffer.
  if (f.FieldDescKind == TFieldDescKind::fdkCalculated)
    return data.RecordSize + data.CalcDataSize + f.ActualFieldNo - 1;
  // Field numbers start at 1, hence the subtraction: with a DataSize of 100, the field with
  // FieldNo 3 has its indicator at byte 102.
  return data.DataSize + f.FieldNo - 1;
}

// The stored length is a two-byte word at Offset, while the value sits at DataOffset. It counts
// characters for string types, not bytes, and exists only where HasValueLen is true.
uint16_t LenWord(const void* recBuf, const TFieldDesc& f) { return GetUnaligned<uint16_t>(BytePtr(recBuf, f.Offset)); }

using memdata::RoundToScale;

// Switches a blob's rollback view on for one operation and off afterwards.
class TRollbackView {
public:
  // The flag lives in the blob itself, so the destructor is what guarantees that an exception
  // during the operation doesn't leave the blob showing its rollback content. The destructor
  // switches the view off rather than restoring an earlier state, so two views on one blob must
  // not be nested.
  TRollbackView(TBlob& blob, bool on) : FBlob(blob) { FBlob.SetUseRollback(on); }
  ~TRollbackView() { FBlob.SetUseRollback(false); }
  TRollbackView(const TRollbackView&) = delete;
  TRollbackView& operator=(const TRollbackView&) = delete;

private:
  TBlob& FBlob;
};

// Owns the raw memory of one temporary record buffer. It frees only the bytes: heap strings,
// Variant holders and blobs that the buffer points to must be released or handed over by the code
// using it.
class TRecBufHolder {
public:
  explicit TRecBufHolder(const TData& data) { data.AllocRecBuf(FBuf); }
  ~TRecBufHolder() { TData::FreeRecBuf(FBuf); }
  // A copy would free the same buffer twice.
  TRecBufHolder(const TRecBufHolder&) = delete;
  TRecBufHolder& operator=(const TRecBufHolder&) = delete;
  void* Get() const { return FBuf; }

private:
  void* FBuf = nullptr;
};

// Line-break conversion over units of T; cr and lf are the units as stored.
template <class T>
int32_t AddCR(const T* s, int32_t sLen, T* d, int32_t dLen, T cr, T lf) {
  int32_t i = 0, o = 0;
  // Lengths count units of T, and d needs room for dLen + 1 units because the terminator goes in
  // after the text. Conversion ends at the source length, at a zero unit or when d is full.
  while (i < sLen && o < dLen) {
    const T c = s[i];
    // An existing CR LF pair is copied whole and skipped as one, so text that already has full
    // line breaks doesn't get a second CR.
    if (c == cr && i + 1 < sLen && s[i + 1] == lf) {
      d[o++] = cr;
      if (o < dLen) d[o] = lf;
      ++o;
      i += 2;
    } else if (c == T(0)) {
      break;
    } else if (c == lf) {
      d[o++] = cr;
      // A break may straddle the end of the room. With "a\nb" and dLen 2, the CR takes the last
      // place, the LF is not written but still counted, and o becomes 3; the clamp after the loop
      // brings it back to 2 and the terminator lands at d[2].
      if (o < dLen) d[o] = lf;
      ++o;
      ++i;
    } else {
      d[o++] = c;
      ++i;
    }
  }
  if (o > dLen) o = dLen;
  d[o] = T(0);
  return o;
}

// Reduces each CR LF pair to LF: "a\r\nb" of length 4 becomes "a\nb" and returns 3. A lone CR is
// kept, and unlike AddCR a zero unit doesn't end the text. d again needs dLen + 1 units.
template <class T>
int32_t RemoveCR(const T* s, int32_t sLen, T* d, int32_t dLen, T cr, T lf) {
  int32_t i = 0, o = 0;
  while (i < sLen && o < dLen) {
    if (s[i] == cr && i + 1 < sLen && s[i + 1] == lf) {
      d[o++] = lf;
      i += 2;
    } else {
      d[o++] = s[i++];
    }
  }
  d[o] = T(0);
  return o;
}

// Lets the big-endian variants compare units as stored, without swapping the text: CR, 0x000D, is
// looked for as 0x0D00. The zero unit is the same in either byte order.
constexpr char16_t SwapUnit(char16_t c) { return static_cast<char16_t>((c >> 8) | (c << 8)); }

}  // namespace

int32_t AddCRString(const char* source, int32_t sourceLen, char* dest, int32_t destLen) {
  return AddCR<char>(source, sourceLen, dest, destLen, '\r', '\n');
}
int32_t RemoveCRString(const char* source, int32_t sourceLen, char* dest, int32_t destLen) {
  return RemoveCR<char>(source, sourceLen, dest, destLen, '\r', '\n');
}
int32_t AddCRUnicode(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen) {
  return AddCR<char16_t>(source, sourceLen, dest, destLen, u'\r', u'\n');
}
int32_t RemoveCRUnicode(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen) {
  return RemoveCR<char16_t>(source, sourceLen, dest, destLen, u'\r', u'\n');
}
int32_t AddCRBigEndian(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen) {
  return AddCR<char16_t>(source, sourceLen, dest, destLen, SwapUnit(u'\r'), SwapUnit(u'\n'));
}
int32_t RemoveCRBigEndian(const char16_t* source, int32_t sourceLen, char16_t* dest, int32_t destLen) {
  return RemoveCR<char16_t>(source, sourceLen, dest, destLen, SwapUnit(u'\r'), SwapUnit(u'\n'));
}

// ---- value pointers ----

void* TData::GetDataBuf(void* recBuf, const TFieldDesc& field, uint8_t*& valueLenPtr) const {
  // A null valueLenPtr tells PutFieldData that the field keeps no length word, and its setLen then
  // does nothing.
  valueLenPtr = field.HasValueLen() ? BytePtr(recBuf, field.Offset) : nullptr;
  return BytePtr(recBuf, field.DataOffset);
}

// The pointer leads into the record itself for an ordinary field, so it is valid only as long as
// recBuf. For heap types it addresses the area holding the heap pointer, not the text. It is
// returned even when isBlank is set.
void* TData::GetFieldBuf(void* recBuf, const TFieldDesc& field, uint16_t& len, bool& isBlank, bool& nativeBuffer) {
  if (field.HasParent()) {
    void* value = nullptr;
    GetChildField(field, recBuf, value, len, isBlank, nativeBuffer);
    return value;
  }
  isBlank = GetNull(field, recBuf);
  len = field.HasValueLen() ? LenWord(recBuf, field) : 0;
  nativeBuffer = true;
  return BytePtr(recBuf, field.DataOffset);
}

void* TData::GetMappedFieldBuf(void* recBuf, const TFieldDesc& field, uint16_t& len, uint16_t& dataType,
                               bool& hasParent, bool& fixed, bool& isBlank, bool& nativeBuffer) {
  dataType = field.DataType();
  hasParent = field.HasParent();
  fixed = field.Fixed;
  if (hasParent) {
    void* value = nullptr;
    GetChildField(field, recBuf, value, len, isBlank, nativeBuffer);
    return value;
  }
  nativeBuffer = true;
  isBlank = GetNull(field, recBuf);
  len = 0;
  // A blank plain or heap value has nothing to map, so the caller gets null and length 0. Blank
  // blobs and Variants go on, because their area can still hold an object.
  if (isBlank && (!field.IsComplex() || IsHeapCode(dataType))) return nullptr;
  len = field.HasValueLen() ? LenWord(recBuf, field) : 0;
  return GetMappedDataBuf(field, BytePtr(recBuf, field.DataOffset), len, dataType, hasParent, fixed, nativeBuffer);
}

void* TData::GetMappedDataBuf(const TFieldDesc& /*field*/, void* dataBuf, uint16_t& /*len*/, uint16_t& /*dataType*/,
                              bool /*hasParent*/, bool /*fixed*/, bool& nativeBuffer) {
  // The default maps nothing: the buffer is returned as it is, with type and length unchanged, and
  // nativeBuffer tells the caller not to free it.
  nativeBuffer = true;
  return dataBuf;
}

void TData::GetChildField(const TFieldDesc& /*field*/, void* /*recBuf*/, void*& value, uint16_t& len,
                          bool& isBlank, bool& nativeBuffer) {
  // The default reports a child field as NULL. nativeBuffer has to be true here too, since
  // GetField frees the value when it is false.
  value = nullptr;
  len = 0;
  isBlank = true;
  nativeBuffer = true;
}

void TData::PutChildField(const TFieldDesc& /*field*/, void* /*recBuf*/, const void* /*value*/, uint16_t /*len*/) {}

bool TData::GetChildFieldIsNull(const TFieldDesc& /*field*/, void* /*recBuf*/) { return true; }

// ---- reading ----

void TData::GetFieldData(const TFieldDesc& field, void* dataBuf, uint16_t& len, void* dest, bool /*needConvert*/) {
  // len comes in as the stored length and goes out as the delivered one. Both count characters for
  // strings, and dest must have room for the terminator besides the text.
  const uint16_t dt = field.DataType();
  switch (dt) {
    case dtAStr:
    case dtExtAStr: {
      const char* src = dt == dtExtAStr ? static_cast<const char*>(GetUnalignedPtr(dataBuf))
                                        : static_cast<const char*>(dataBuf);
      char* d = static_cast<char*>(dest);
      // A heap string without a buffer reads as empty, whatever the length word says.
      if (!src) len = 0;
      // Adding CRs can lengthen the text, so the limit is field.Length and not len. Text that
      // outgrows it is cut: with Length 3, "a\nb" comes out as CR and LF after the "a", and the
      // "b" is lost.
      if (NeedConvertEOL())
        len = static_cast<uint16_t>(AddCRString(src ? src : "", len, d, field.Length));
      else {
        if (len) std::memcpy(d, src, len);
        d[len] = 0;
      }
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const void* src = dt == dtExtWStr ? GetUnalignedPtr(dataBuf) : dataBuf;
      if (!src) len = 0;
      if (NeedConvertEOL()) {
        // The record's text may sit at any alignment: convert from a copy.
        std::u16string text(len, u'\0');
        if (len) std::memcpy(text.data(), src, len * 2u);
        // One unit more than Length, for the terminator that AddCRUnicode writes even when the
        // text fills the whole limit.
        std::u16string out(static_cast<size_t>(field.Length) + 1, u'\0');
        len = static_cast<uint16_t>(AddCRUnicode(text.data(), len, out.data(), field.Length));
        std::memcpy(dest, out.data(), (len + 1u) * 2u);
      } else {
        if (len) std::memcpy(dest, src, len * 2u);
        PutUnaligned<char16_t>(BytePtr(dest, len * 2), u'\0');
      }
      break;
    }
    case dtFmtBCD:
      std::memcpy(dest, dataBuf, 34);
      break;
    case dtDate:
      GetDateFromBuf(dataBuf, dest, field.HasParent(), TDateFormat::dfDate);
      break;
    case dtTime:
      GetDateFromBuf(dataBuf, dest, field.HasParent(), TDateFormat::dfTime);
      break;
    case dtDateTime:
      GetDateFromBuf(dataBuf, dest, field.HasParent(), TDateFormat::dfMSecs);
      break;
    case dtBytes:
      if (len) std::memcpy(dest, dataBuf, len);
      break;
    case dtVarBytes:
    case dtExtVarBytes: {
      const void* src = dt == dtExtVarBytes ? GetUnalignedPtr(dataBuf) : dataBuf;
      if (!src) len = 0;
      // Binary values are delivered with their length in front: a two-byte count, then the bytes
      // from offset 2. Dest therefore needs len + 2 bytes, and PutFieldData expects the same
      // layout as its source.
      PutUnaligned<uint16_t>(dest, len);
      if (len) std::memcpy(BytePtr(dest, 2), src, len);
      break;
    }
    case dtVariant: {
      // The record holds a pointer to the Variant holder. Without a holder the caller gets an
      // empty Variant, and in either case dest must be a constructed Variant because it is
      // assigned to.
      auto* obj = static_cast<TVariantObject*>(GetUnalignedPtr(dataBuf));
      *static_cast<Variant*>(dest) = obj ? obj->Value : Variant();
      break;
    }
    case dtGUID:
      if (len) std::memcpy(dest, dataBuf, len);
      *BytePtr(dest, len) = 0;
      break;
    default:
      std::memcpy(dest, dataBuf, static_cast<size_t>(field.Size));
      break;
  }
}

void TData::GetField(const TFieldDesc& field, void* recBuf, void* dest, uint16_t& len, bool needConvert,
                     bool& isBlank) {
  len = 0;
  isBlank = GetNull(field, recBuf);
  // With a null dest the call serves as a pure NULL test: isBlank is set and len stays 0.
  if (!dest) return;
  const uint16_t dt = field.DataType();
  // Blank values leave dest untouched, except for complex types that are neither heap strings nor
  // Variants, such as blobs, whose area is still delivered because it refers to an object.
  if (isBlank && !(field.IsComplex() && !IsHeapCode(dt) && dt != dtVariant)) return;
  if (field.HasParent()) {
    void* value = nullptr;
    bool childBlank = false, native = true;
    GetChildField(field, recBuf, value, len, childBlank, native);
    // A child value that isn't native was allocated for this call and belongs to it, so it has to
    // be freed on both the normal and the failing path.
    try {
      if (value) GetFieldData(field, value, len, dest, needConvert);
    } catch (...) {
      if (!native) std::free(value);
      throw;
    }
    if (!native) std::free(value);
  } else {
    len = field.HasValueLen() ? LenWord(recBuf, field) : 0;
    GetFieldData(field, BytePtr(recBuf, field.DataOffset), len, dest, needConvert);
  }
  // Trimming runs on the copy in dest, after any line-break conversion, so the stored value keeps
  // its blanks. The mapped type decides whether the value counts as text, and Fixed chooses which
  // of the two trim options applies.
  if (!isBlank && len > 0) {
    const uint16_t mt = field.GetMapDataType();
    const bool trim = field.Fixed ? TrimFixedChar : TrimVarChar;
    if (trim && (mt == dtAStr || mt == dtExtAStr))
      len = static_cast<uint16_t>(StrTrim(static_cast<char*>(dest), len));
    else if (trim && (mt == dtWStr || mt == dtExtWStr)) {
      // dest may be unaligned for char16_t, so the trim works on an aligned copy. Only the new
      // terminator is written back; the units before it stay as they were.
      std::u16string text(len, u'\0');
      std::memcpy(text.data(), dest, len * 2u);
      len = static_cast<uint16_t>(StrTrimW(text.data(), len));
      PutUnaligned<char16_t>(BytePtr(dest, len * 2), u'\0');
    }
  }
}

// ---- writing ----

void TData::PutFieldData(const TFieldDesc& field, void* dataBuf, uint8_t* valueLenPtr, const void* source,
                         uint16_t len, bool /*needConvert*/, bool isDatabaseValue) {
  const uint16_t dt = field.DataType();
  const uint16_t maxLen = field.Length;
  // Stores the length after truncation, not the caller's len, so the length word never exceeds
  // what was copied.
  auto setLen = [valueLenPtr](uint16_t n) {
    if (valueLenPtr) PutUnaligned<uint16_t>(valueLenPtr, n);
  };
  switch (dt) {
    case dtAStr: {
      // Text longer than the field is cut without an error: a len of 12 with a Length of 10 stores
      // 10 characters. The area needs one more place for the terminator.
      const uint16_t n = std::min(len, maxLen);
      if (n) std::memcpy(dataBuf, source, n);
      *BytePtr(dataBuf, n) = 0;
      setLen(n);
      break;
    }
    case dtWStr: {
      const uint16_t n = std::min(len, maxLen);
      if (n) std::memcpy(dataBuf, source, n * 2u);
      PutUnaligned<char16_t>(BytePtr(dataBuf, n * 2), u'\0');
      setLen(n);
      break;
    }
    case dtExtAStr:
    case dtExtWStr: {
      const uint16_t n = std::min(len, maxLen);
      void* old = GetUnalignedPtr(dataBuf);
      // The field owns its old buffer and returns it before taking a new one. If the heap is
      // empty, its blocks are already gone and the old pointer must not be handed back.
      if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
      // Cleared before the allocation, so that if the allocation throws the record doesn't keep a
      // pointer to the disposed buffer.
      PutUnalignedPtr(dataBuf, nullptr);
      void* buf;
      if (dt == dtExtAStr) {
        buf = FStringHeap->AllocStr(static_cast<const char*>(source), n);
      } else {
        // The source may sit at any alignment: the heap copies from a copy.
        std::u16string text(n, u'\0');
        if (n) std::memcpy(text.data(), source, n * 2u);
        buf = FStringHeap->AllocWideStr(text.data(), n);
      }
      PutUnalignedPtr(dataBuf, buf);
      setLen(n);
      break;
    }
    case dtFloat: {
      double v = GetUnaligned<double>(source);
      // Values from the database are stored exactly as they arrive; only values set by the program
      // are rounded to the field's scale.
      if (!isDatabaseValue) v = RoundToScale(v, field.Scale);
      PutUnaligned<double>(dataBuf, v);
      break;
    }
    case dtDate:
      PutDateToBuf(dataBuf, source, field.HasParent(), TDateFormat::dfDate);
      break;
    case dtTime:
      PutDateToBuf(dataBuf, source, field.HasParent(), TDateFormat::dfTime);
      break;
    case dtDateTime:
      PutDateToBuf(dataBuf, source, field.HasParent(), TDateFormat::dfMSecs);
      break;
    case dtBytes: {
      const uint16_t n = std::min(len, maxLen);
      if (n) std::memcpy(dataBuf, source, n);
      setLen(n);
      break;
    }
    case dtVarBytes:
    case dtExtVarBytes: {
      // The length comes from the two-byte count at the start of source, not from the len
      // parameter, and is cut to the field's Length.
      uint16_t m = source ? std::min(GetUnaligned<uint16_t>(source), maxLen) : 0;
      void* target = dataBuf;
      if (dt == dtExtVarBytes) {
        void* old = GetUnalignedPtr(dataBuf);
        if (old && !FStringHeap->Empty()) FStringHeap->DisposeBuf(old);
        // An empty value takes no heap buffer and is kept as a null pointer with length 0. The
        // length is also reset when NewBuf returns null, so pointer and length word always agree.
        target = source && m ? FStringHeap->NewBuf(m) : nullptr;
        PutUnalignedPtr(dataBuf, target);
        if (!target) m = 0;
      }
      if (m) std::memcpy(target, BytePtr(source, 2), m);
      setLen(m);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(GetUnalignedPtr(dataBuf));
      // The holder is created on first write and reused after that, so everything sharing this
      // holder sees the new value.
      if (!obj) {
        obj = new TVariantObject;
        PutUnalignedPtr(dataBuf, obj);
      }
      obj->Value = *static_cast<const Variant*>(source);
      break;
    }
    case dtGUID: {
      const uint16_t n = std::min<uint16_t>(std::min(len, maxLen), 38);
      if (n) std::memcpy(dataBuf, source, n);
      *BytePtr(dataBuf, n) = 0;
      setLen(n);
      break;
    }
    default:
      std::memcpy(dataBuf, source, static_cast<size_t>(field.Size));
      break;
  }
}

void TData::PutField(const TFieldDesc& field, void* recBuf, const void* source, uint16_t len, bool needConvert,
                     bool isDatabaseValue) {
  // A constraint of this field alone is checked before anything is stored.
  if (field.FieldConstraint && !field.FieldConstraint->RefersToOtherFields)
    CheckConstraint(field, recBuf, source, len, field.FieldConstraint);
  if (!source) {
    // Only the indicator changes for a heap string: its buffer stays attached until the next write
    // or FreeComplexField returns it.
    SetNull(field, recBuf, true);
  } else if (field.HasParent()) {
    PutChildField(field, recBuf, source, len);
    return;
  } else if (field.HasValueLen()) {
    uint8_t* lenPtr = nullptr;
    void* dataBuf = GetDataBuf(recBuf, field, lenPtr);
    PutFieldData(field, dataBuf, lenPtr, source, len, needConvert, isDatabaseValue);
    const uint16_t dt = field.DataType();
    // Read back after PutFieldData has stored the final length, so a string cut to nothing counts
    // as empty as well. The range test relies on the string type codes lying together between
    // dtAStr and dtExtWStr.
    const bool emptyIsNull = dt >= dtAStr && dt <= dtExtWStr && LenWord(recBuf, field) == 0 &&
                             (EmptyStrToNull || SetEmptyStrToNull);
    SetNull(field, recBuf, emptyIsNull);
  } else {
    PutFieldData(field, BytePtr(recBuf, field.DataOffset), nullptr, source, len, needConvert, isDatabaseValue);
    SetNull(field, recBuf, false);
  }
  SetChanged(field, recBuf, true);
}

// ---- NULL indicators ----

bool TData::GetNull(const TFieldDesc& field, void* recBuf) {
  if (field.HasParent()) return GetChildFieldIsNull(field, recBuf);
  // Exactly 1 means NULL. For a blob that isn't the last word, because its object can receive
  // content without the record's indicator being updated.
  if (*BytePtr(recBuf, NullIndex(*this, field)) != 1) return false;
  return GetNullByBlob(field, recBuf);
}

bool TData::GetNullByBlob(const TFieldDesc& field, void* recBuf) {
  if (field.IsBlob()) {
    auto* blob = dynamic_cast<TBlob*>(InternalGetObject(BytePtr(recBuf, field.DataOffset)));
    if (blob && blob->GetSize() > 0) {
      // The indicator is corrected on the spot, so merely asking for NULL can write to the record
      // buffer.
      SetNull(field, recBuf, false);
      return false;
    }
  }
  return true;
}

void TData::SetNull(const TFieldDesc& field, void* recBuf, bool value) {
  if (field.HasParent()) {
    PutChildField(field, recBuf, nullptr, 0);
    return;
  }
  *BytePtr(recBuf, NullIndex(*this, field)) = value ? 1 : 0;
  // The content has to go along with the indicator: GetNullByBlob would find a size above zero and
  // turn the field back to not NULL.
  if (value && field.IsBlob()) {
    if (auto* blob = dynamic_cast<TBlob*>(InternalGetObject(BytePtr(recBuf, field.DataOffset)))) blob->Clear();
  }
}

// ---- record buffers and complex values ----

void TData::AllocRecBuf(void*& recBuf) const {
  const size_t size = static_cast<size_t>(RecordSize) + static_cast<size_t>(CalcRecordSize);
  // Asking for at least one byte makes a null result mean failure and nothing else, since
  // malloc(0) may return null. The contents are uninitialised, so InitRecord or a full copy must
  // follow.
  recBuf = std::malloc(size == 0 ? 1 : size);
  if (!recBuf) throw std::bad_alloc();
}

void TData::FreeRecBuf(void* recBuf) { std::free(recBuf); }

void TData::InitRecord(void* recBuf) {
  // Zeroing makes the pointers of complex fields null. Without it FreeComplexField or PutFieldData
  // would take leftover bytes for a buffer or object to release.
  if (HasComplexFields) std::memset(recBuf, 0, static_cast<size_t>(RecordSize) + CalcRecordSize);
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (f && !f->HasParent() && f->FieldDescKind != TFieldDescKind::fdkCalculated)
      *BytePtr(recBuf, NullIndex(*this, *f)) = 1;
  }
}

// Prepares the complex areas of a buffer without looking at what they hold: existing pointers are
// overwritten, not released. Use it on a fresh buffer, or on a copy whose values belong to another
// record. Without withBlob the blob pointers stay as they are.
void TData::CreateComplexFields(void* recBuf, bool withBlob) {
  if (!HasComplexFields || FParent) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (f && f->IsComplex() && !f->HasParent() && f->FieldDescKind != TFieldDescKind::fdkCalculated &&
        (withBlob || !f->IsBlob()))
      CreateComplexField(recBuf, *f);
  }
}

void TData::FreeComplexFields(void* recBuf, bool withBlob) {
  if (!HasComplexFields || FParent) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (f && f->IsComplex() && !f->HasParent() && f->FieldDescKind != TFieldDescKind::fdkCalculated &&
        (withBlob || !f->IsBlob()))
      FreeComplexField(recBuf, *f);
  }
}

// Gives dest its own copies of heap values and Variants. The old pointers in dest are overwritten,
// so dest should first have gone through CreateComplexFields, which also supplies the Variant
// holders the copy needs.
void TData::CopyComplexFields(void* source, void* dest, bool withBlob) {
  if (!HasComplexFields) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (f && f->IsComplex() && !f->HasParent() && f->FieldDescKind != TFieldDescKind::fdkCalculated &&
        (withBlob || !f->IsBlob()))
      CopyComplexField(source, dest, *f);
  }
}

// Takes a further reference on each value for a record that has been duplicated byte by byte, so
// that each duplicate can later be given to FreeComplexFields. withBlob doesn't exclude blobs
// here; it decides whether a missing object is created.
void TData::AddRefComplexFields(void* recBuf, bool withBlob) {
  if (!HasComplexFields || FParent) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc* f = FFields->Items(i);
    if (!f || !f->IsComplex() || f->HasParent() || f->FieldDescKind == TFieldDescKind::fdkCalculated) continue;
    void* p = GetUnalignedPtr(BytePtr(recBuf, f->DataOffset));
    if (IsHeapCode(f->DataType())) {
      FStringHeap->AddRef(p);
    } else if (p) {
      static_cast<TSharedObject*>(p)->AddRef();
    } else if (withBlob) {
      CreateComplexField(recBuf, *f);
    }
  }
}

void TData::CreateComplexField(void* recBuf, const TFieldDesc& field) {
  void* area = BytePtr(recBuf, field.DataOffset);
  switch (field.DataType()) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
      PutUnaligned<uint16_t>(BytePtr(recBuf, field.Offset), 0);
      PutUnalignedPtr(area, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      TBlob* blob = new TBlob(field.DataType() == dtWideMemo);
      // Rollback is enabled from the start, so that CancelRecord can undo the first content
      // written as well. The record keeps the new object's reference until FreeComplexField
      // releases it.
      blob->EnableRollback();
      SetBlob(field, recBuf, blob);
      break;
    }
    case dtVariant:
      PutUnalignedPtr(area, new TVariantObject);
      break;
    default:
      break;
  }
}

// The record gives up its reference to the value and no longer points to
// it, whoever else still holds the value (a changed row's kept copy, a
// rollback record): releasing the record again, or the block its slot
// belongs to, releases nothing more.
void TData::FreeComplexField(void* recBuf, const TFieldDesc& field) {
  void* area = BytePtr(recBuf, field.DataOffset);
  void* p = GetUnalignedPtr(area);
  const uint16_t dt = field.DataType();
  if (IsHeapCode(dt)) {
    // After a Clear of the heap its blocks are gone: the pointer is stale.
    if (!p || FStringHeap->Empty()) return;
    FStringHeap->DisposeBuf(p);
    PutUnalignedPtr(area, nullptr);
  } else if (field.IsSharedObject() || dt == dtVariant) {
    if (!p) return;
    static_cast<TSharedObject*>(p)->Release();
    PutUnalignedPtr(area, nullptr);
  }
}

void TData::CopyComplexField(void* source, void* dest, const TFieldDesc& field) {
  const uint16_t dt = field.DataType();
  void* srcArea = BytePtr(source, field.DataOffset);
  void* dstArea = BytePtr(dest, field.DataOffset);
  if (IsHeapCode(dt)) {
    const void* p = GetUnalignedPtr(srcArea);
    const uint16_t n = LenWord(source, field);
    if (!p) {
      PutUnaligned<uint16_t>(BytePtr(dest, field.Offset), 0);
      PutUnalignedPtr(dstArea, nullptr);
      return;
    }
    // The length word counts characters, the heap wants bytes, and strings carry their terminator:
    // for n = 3 that is 4 bytes for dtExtAStr, 8 for dtExtWStr and 3 for dtExtVarBytes.
    const int32_t size = dt == dtExtAStr ? n + 1 : dt == dtExtWStr ? 2 * (n + 1) : n;
    void* buf = FStringHeap->NewBuf(size);
    if (buf) std::memcpy(buf, p, static_cast<size_t>(size));
    PutUnaligned<uint16_t>(BytePtr(dest, field.Offset), buf ? n : 0);
    PutUnalignedPtr(dstArea, buf);
  } else if (dt == dtVariant) {
    auto* src = static_cast<TVariantObject*>(GetUnalignedPtr(srcArea));
    auto* dst = static_cast<TVariantObject*>(GetUnalignedPtr(dstArea));
    // Copies the value between two holders rather than sharing one, so a later edit of one record
    // doesn't show in the other. Blobs match neither branch, and dest keeps the blob pointer it
    // has.
    if (src && dst) dst->Value = src->Value;
  }
}

// ---- editing ----

void TData::AppendBlankRecord() {
  TRecBufHolder tmp(*this);
  InitRecord(tmp.Get());
  AppendRecord(tmp.Get());
}

void TData::EditRecord(void* recBuf) {
  CheckFetched(recBuf, nullptr);
  TRecBufHolder tmp(*this);
  GetRecord(tmp.Get());
  // The pointers that came with GetRecord must not be shared with the copy. This step replaces
  // them with null heap pointers and new Variant holders, leaving the blobs shared, and
  // CopyComplexFields then fills in separate values from recBuf.
  CreateComplexFields(tmp.Get(), false);
  try {
    CopyComplexFields(recBuf, tmp.Get(), false);
    // From here the copies belong to the stored record, so tmp frees only its raw memory. If a
    // step fails before that, the handler releases the copies.
    PutRecord(tmp.Get());
  } catch (...) {
    FreeComplexFields(tmp.Get(), false);
    throw;
  }
}

namespace {

// Calls fn for each stored blob field of the record that has a TBlob attached. Fields without an
// object are passed over, so a record whose blobs were never created is accepted.
template <class F>
void ForEachBlob(TData& data, void* recBuf, F fn) {
  if (!data.HasBlobFields) return;
  for (int32_t i = 0; i < data.Fields().Count(); ++i) {
    const TFieldDesc* f = data.Fields().Items(i);
    if (!f || !f->IsBlob() || f->HasParent() || f->FieldDescKind == TFieldDescKind::fdkCalculated) continue;
    if (auto* blob = dynamic_cast<TBlob*>(TData::InternalGetObject(BytePtr(recBuf, f->DataOffset)))) fn(*blob);
  }
}

}  // namespace

void TData::PostRecord(void* recBuf) {
  InPost = true;
  try {
    TRecBufHolder tmp(*this);
    // Must come before UpdateRecord: tmp remembers the pointers to the values about to be
    // replaced, and afterwards it is the only place from which they can be released.
    GetRecord(tmp.Get());
    UpdateRecord(recBuf);
    ForEachBlob(*this, recBuf, [](TBlob& b) { b.Commit(); });
    // Releases the replaced heap strings and Variants only after the update has succeeded. Blobs
    // are left out, because the record goes on using the same objects.
    FreeComplexFields(tmp.Get(), false);
  } catch (...) {
    // The flag is reset on the failing path too; otherwise the store would appear to be posting
    // for good.
    InPost = false;
    throw;
  }
  InPost = false;
}

void TData::CancelRecord(void* recBuf) {
  // Blobs are edited in place, so they are taken back through their own rollback data. Heap
  // strings and Variants were separate copies, and cancelling them means releasing those held by
  // recBuf.
  ForEachBlob(*this, recBuf, [](TBlob& b) { b.Cancel(); });
  FreeComplexFields(recBuf, false);
}

// ---- blob fields ----

TSharedObject* TData::InternalGetObject(const TFieldDesc& field, void* recBuf) {
  return InternalGetObject(BytePtr(recBuf, field.DataOffset));
}

TSharedObject* TData::InternalGetObject(const void* dataBuf) {
  return static_cast<TSharedObject*>(GetUnalignedPtr(dataBuf));
}

void TData::InternalSetObject(void* dataBuf, TSharedObject* obj) {
  // Overwrites the pointer without releasing an object that was there before, so a caller
  // replacing a value has to deal with the old one first.
  PutUnalignedPtr(dataBuf, obj ? obj->GetGCHandle() : nullptr);
}

TBlob* TData::GetBlob(const TFieldDesc& field, void* recBuf) {
  if (!field.IsBlob()) throw EMemDataError(SNeedBlobType);
  // The stored pointer is checked in two steps, telling a record whose complex fields were never
  // created apart from one holding an object that isn't a TBlob. The message gives the field
  // number counted from 0.
  TSharedObject* obj = InternalGetObject(field, recBuf);
  if (!obj)
    throw EAssertionFailed(Format("Object for field %s (%d) = nil", {field.Name, field.FieldNo - 1}));
  auto* blob = dynamic_cast<TBlob*>(obj);
  if (!blob) throw EMemDataError("Invalid class typecast");
  return blob;
}

void TData::SetBlob(const TFieldDesc& field, void* recBuf, TBlob* blob) {
  if (!field.IsBlob()) throw EMemDataError(SNeedBlobType);
  InternalSetObject(BytePtr(recBuf, field.DataOffset), blob);
}

namespace {

// The size of a blob's value as the caller counts it.
uint32_t SizeInForm(TBlob& blob, bool trueUnicode) {
  if (blob.IsUnicode() == trueUnicode) return blob.GetSize();
  return trueUnicode ? blob.GetSizeUni() : blob.GetSizeAnsi();
}

}  // namespace

// Position, count and the returned size are bytes in the caller's form, Unicode or ANSI, whatever
// form the blob stores. A count of 0 asks for everything from position to the end, so dest must
// then hold the whole rest.
uint32_t TData::ReadBlob(TBlob& blob, uint32_t position, uint32_t count, void* dest, bool fromRollback,
                         bool trueUnicode) {
  TRollbackView view(blob, fromRollback);
  if (blob.IsUnicode() == trueUnicode) return blob.Read(position, count, dest);
  // The destination holds count bytes, or the rest of the value in the
  // caller's form: the converted bytes are cut to that, whatever their number.
  uint32_t room = count;
  if (count == 0) {
    const uint32_t total = SizeInForm(blob, trueUnicode);
    room = total > position ? total - position : 0;
  }
  if (room == 0) return 0;
  const uint32_t size = blob.GetSize();
  // The translation takes a byte position in the caller's form, the one named in the method, and
  // gives the position in the stored bytes. If Unicode position 4 falls on stored ANSI byte 2,
  // reading starts at 2.
  const uint32_t start = trueUnicode ? blob.TranslatePositionToUni(position) : blob.TranslatePositionToAnsi(position);
  if (start >= size) return 0;
  uint32_t length = count == 0 ? size - start
                               : (trueUnicode ? blob.TranslatePositionToUni(count) : blob.TranslatePositionToAnsi(count));
  length = std::min(length, size - start);
  std::vector<uint8_t> raw(length);
  const uint32_t got = blob.Read(start, length, raw.data());
  uint32_t delivered;
  if (trueUnicode) {
    const WideString w = BlobAnsiCodec().ToWide(std::string_view(reinterpret_cast<const char*>(raw.data()), got));
    delivered = std::min<uint32_t>(static_cast<uint32_t>(w.size() * 2), room);
    std::memcpy(dest, w.data(), delivered);
  } else {
    // Copied into a u16string for alignment. An odd trailing byte doesn't make a unit and is
    // dropped.
    std::u16string units(got / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), raw.data(), units.size() * 2);
    const AnsiString a = BlobAnsiCodec().ToAnsi(units);
    delivered = std::min<uint32_t>(static_cast<uint32_t>(a.size()), room);
    std::memcpy(dest, a.data(), delivered);
  }
  return delivered;
}

uint32_t TData::ReadBlob(const TFieldDesc& field, void* recBuf, uint32_t position, uint32_t count, void* dest,
                         bool fromRollback, bool trueUnicode) {
  return ReadBlob(*GetBlob(field, recBuf), position, count, dest, fromRollback, trueUnicode);
}

void TData::WriteBlob(TBlob& blob, uint32_t position, uint32_t count, const void* source, bool trueUnicode) {
  // Comes before any change, so that the previous content is kept and Cancel can bring it back.
  blob.EnableRollback();
  if (blob.IsUnicode() == trueUnicode) {
    blob.Write(position, count, source);
    return;
  }
  if (blob.IsUnicode()) {
    // The source is converted to the blob's own form first, and the number of bytes written is
    // that of the converted text, which usually differs from count.
    const WideString w = BlobAnsiCodec().ToWide(std::string_view(static_cast<const char*>(source), count));
    const uint32_t pos = blob.TranslatePositionToAnsi(position);
    blob.Write(pos, static_cast<uint32_t>(w.size() * 2), w.data());
  } else {
    std::u16string units(count / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), source, units.size() * 2);
    const AnsiString a = BlobAnsiCodec().ToAnsi(units);
    const uint32_t pos = blob.TranslatePositionToUni(position);
    blob.Write(pos, static_cast<uint32_t>(a.size()), a.data());
  }
}

void TData::WriteBlob(const TFieldDesc& field, void* recBuf, uint32_t position, uint32_t count, const void* source,
                      bool trueUnicode) {
  WriteBlob(*GetBlob(field, recBuf), position, count, source, trueUnicode);
  // Set only after the write, so a missing blob object or a failed write leaves the indicator as
  // it was.
  SetNull(field, recBuf, false);
}

int32_t TData::TruncateBlob(TBlob& blob, uint32_t size, bool trueUnicode) {
  blob.EnableRollback();
  uint32_t used = size;
  if (blob.IsUnicode() != trueUnicode)
    used = trueUnicode ? blob.TranslatePositionToUni(size) : blob.TranslatePositionToAnsi(size);
  blob.Truncate(used);
  // The result is the size in the blob's stored form, which can differ from the size passed in
  // when the caller uses the other form.
  return static_cast<int32_t>(used);
}

int32_t TData::TruncateBlob(const TFieldDesc& field, void* recBuf, uint32_t size, bool trueUnicode) {
  const int32_t result = TruncateBlob(*GetBlob(field, recBuf), size, trueUnicode);
  // Truncating to nothing makes the field NULL, whereas SetBlobSize with 0 leaves an empty value
  // that is not NULL.
  if (result == 0) SetNull(field, recBuf, true);
  return result;
}

uint32_t TData::GetBlobSize(TBlob& blob, bool fromRollback, bool trueUnicode) {
  TRollbackView view(blob, fromRollback);
  return SizeInForm(blob, trueUnicode);
}

uint32_t TData::GetBlobSize(const TFieldDesc& field, void* recBuf, bool fromRollback, bool trueUnicode) {
  // A NULL field answers 0 before GetBlob is reached, so no blob object is needed for it.
  if (GetNull(field, recBuf)) return 0;
  return GetBlobSize(*GetBlob(field, recBuf), fromRollback, trueUnicode);
}

void TData::SetBlobSize(TBlob& blob, uint32_t newSize, bool fromRollback, bool trueUnicode) {
  TRollbackView view(blob, fromRollback);
  if (blob.IsUnicode() == trueUnicode) {
    blob.SetSize(newSize);
  } else if (trueUnicode) {
    const uint32_t current = blob.GetSizeUni();
    // Growth is added in stored bytes, one for every two the caller asks for: 5 ANSI bytes
    // counting as 10 in Unicode, set to 16, become 5 + 6 / 2 = 8. There is no text yet to
    // translate a position in, unlike when shrinking.
    if (newSize > current)
      blob.SetSize(blob.GetSize() + (newSize - current) / 2);
    else
      blob.SetSize(blob.TranslatePositionToUni(newSize));
  } else {
    const uint32_t current = blob.GetSizeAnsi();
    if (newSize > current) {
      // The opposite case needs two stored bytes for each new ANSI byte: 10 bytes counting as 5,
      // set to 8, become 10 + 2 * 3 = 16. The sum is done in 64 bits, so a size beyond 32 bits is
      // rejected instead of wrapping to a small one.
      const uint64_t grown = blob.GetSize() + 2ull * (newSize - current);
      if (grown > std::numeric_limits<uint32_t>::max()) throw EMemDataError(SBlobTooLarge);
      blob.SetSize(static_cast<uint32_t>(grown));
    } else {
      blob.SetSize(blob.TranslatePositionToAnsi(newSize));
    }
  }
}

void TData::SetBlobSize(const TFieldDesc& field, void* recBuf, uint32_t newSize, bool fromRollback,
                        bool trueUnicode) {
  SetNull(field, recBuf, false);
  SetBlobSize(*GetBlob(field, recBuf), newSize, fromRollback, trueUnicode);
}

namespace memdata {

double RoundToScale(double value, int scale) {
  if (scale <= 0) return value;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // The raw exponent is biased by 1023, so 1073 stands for 2^50. The same test lets infinities and
  // NaN through unchanged, as their exponent is 2047.
  const unsigned exponent = static_cast<unsigned>((bits >> 52) & 0x7FF);
  if (exponent == 0 || exponent >= 1073) return value;  // zero, subnormal, or 2^50 and beyond
  const double factor = std::pow(10.0, scale);
  const double v = value * factor;
  // A value that already fits the scale is returned bit for bit, rather than being multiplied and
  // divided again, which could change its last digit.
  if (v == std::trunc(v)) return value;
  // Halves round away from zero: with scale 2, 0.125 gives 12.5, then 13 and 0.13, and -0.125
  // gives -0.13 in the same way.
  return std::trunc(v < 0 ? v - 0.5 : v + 0.5) / factor;
}

}  // namespace memdata

}  // namespace ombrix
