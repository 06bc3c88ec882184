// Field descriptors, the descriptor list, the data-type predicates and the
// record-buffer layout of the record store, with the date forms of a record.
#include <cmath>
#include <limits>

#include "runtime/MemData.h"
#include "runtime/MemUtils.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Names compare case-insensitively with the locale's rules.
int CompareNamesNoCase(const AnsiString& a, const AnsiString& b) { return AnsiCompareTextS(a, b); }

}  // namespace

void MemDataAssert(int line) { AssertionFailed("MemData", line); }

// ---- TFieldDesc ----

std::unique_ptr<TFieldDesc> TFieldDescClass::Create(TRecordSetClass recordSetClass) const {
  return std::make_unique<TFieldDesc>(recordSetClass);
}

const TFieldDescClass& TFieldDesc::Class() {
  static const TFieldDescClass cls;
  return cls;
}

// A null class falls back to that of TData, so SetDataType can use FRecordSetClass without a
// check.
TFieldDesc::TFieldDesc(TRecordSetClass recordSetClass)
    : FRecordSetClass(recordSetClass ? recordSetClass : &TData::Class()) {}

// Gives back the reference that SetObjectType took.
TFieldDesc::~TFieldDesc() {
  if (FObjectType) FObjectType->Release();
}

// The type flags are worked out once here and then only read, for example by PlaceField through
// HasValueLen. A type change that went round this method would leave them stale.
void TFieldDesc::SetDataType(uint16_t value) {
  FDataType = value;
  FIsBlob = FRecordSetClass->IsBlobDataType(value);
  FIsObject = FRecordSetClass->IsObjectDataType(value);
  FIsSharedObject = FRecordSetClass->IsSharedObjectDataType(value);
  FIsComplex = FRecordSetClass->IsComplexDataType(value);
  FHasValueLen = FRecordSetClass->HasValueLen(value);
}

// The new object is referenced before the old one is released, in case the old one held the last
// other reference to it. Null just drops the current object.
void TFieldDesc::SetObjectType(TSharedObject* value) {
  if (value == FObjectType) return;
  if (value) value->AddRef();
  TSharedObject* old = FObjectType;
  FObjectType = value;
  if (old) old->Release();
}

// The parent is not owned. A field with a parent gets no place of its own in InitRecordSize.
void TFieldDesc::SetParentField(TFieldDesc* value) {
  FParentField = value;
  FHasParent = value != nullptr;
}

void TFieldDesc::Assign(const TFieldDesc& source) {
  if (&source == this) return;
  Name = source.Name;
  ActualName = source.ActualName;
  GivenName = source.GivenName;
  Renamed = source.Renamed;
  // Must come before the flags are copied below, since it recomputes them from this descriptor's
  // own class.
  SetDataType(source.FDataType);
  SetSubDataType(source.FSubDataType);
  Length = source.Length;
  Scale = source.Scale;
  Size = source.Size;
  Offset = source.Offset;
  DataOffset = source.DataOffset;
  Required = source.Required;
  FieldNo = source.FieldNo;
  // The type flags are the source's, even when its class answers otherwise.
  FIsBlob = source.FIsBlob;
  FIsObject = source.FIsObject;
  FIsSharedObject = source.FIsSharedObject;
  FIsComplex = source.FIsComplex;
  FHasValueLen = source.FHasValueLen;
}

// ---- TFieldDescs ----

TFieldDesc* TFieldDescs::FindField(const AnsiString& name) const {
  // The first pass looks only at the names of top-level fields, so these win over any child or
  // actual name. If field 0 has the actual name ID and field 1 is named ID, looking up ID returns
  // field 1.
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = Items(i);
    if (f && !f->HasParent() && CompareNamesNoCase(f->Name, name) == 0) return f;
  }
  // The second pass accepts a child's name or the actual name of any field; the first hit in list
  // order wins.
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = Items(i);
    if (!f) continue;
    if (f->HasParent() && CompareNamesNoCase(f->Name, name) == 0) return f;
    if (CompareNamesNoCase(f->ActualName, name) == 0) return f;
  }
  return nullptr;
}

// Unlike FindField this never returns null: an unknown name raises.
TFieldDesc* TFieldDescs::FieldByName(const AnsiString& name) const {
  TFieldDesc* f = FindField(name);
  if (!f) throw Exception(Format(SFieldNotFound, {name}));
  return f;
}

// Returns the first match in list order, or null when no field has the number.
TFieldDesc* TFieldDescs::FieldByActualFieldNo(int32_t actualFieldNo) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TFieldDesc* f = Items(i);
    if (f && f->ActualFieldNo == actualFieldNo) return f;
  }
  return nullptr;
}

// ---- TDataClass ----

bool TDataClass::IsBlobDataType(uint16_t dt) const {
  return dt == dtBlob || dt == dtMemo || dt == dtWideMemo;
}

bool TDataClass::IsObjectDataType(uint16_t /*dt*/) const { return false; }

bool TDataClass::IsSharedObjectDataType(uint16_t dt) const {
  return IsBlobDataType(dt) || IsObjectDataType(dt);
}

bool TDataClass::IsComplexDataType(uint16_t dt) const {
  switch (dt) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
    case dtVariant:
      return true;
    default:
      // Blobs are therefore complex too, while the types listed above are complex without being
      // shared objects.
      return IsSharedObjectDataType(dt);
  }
}

// The answer shapes the layout: for these types PlaceField sets DataOffset ValueLenSize bytes past
// Offset.
bool TDataClass::HasValueLen(uint16_t dt) const {
  return (dt >= 1 && dt <= 6) || dt == dtBytes || dt == dtVarBytes || dt == dtExtVarBytes ||
         dt == dtGUID;
}

// ---- TData: layout ----

TData::TData() : FFields(std::make_unique<TFieldDescs>()), FStringHeap(std::make_unique<TStringHeap>()) {
  NewFieldsGeneration();
}

const TDataClass& TData::Class() {
  static const TDataClass cls;
  return cls;
}

// Gives the bytes a field takes in the record. With a length of 20, dtAStr needs 23 and dtWStr 44;
// types of fixed size ignore the length.
int32_t TData::GetBufferSize(uint16_t dataType, int32_t length) const {
  int64_t size;
  // Computed in 64 bits so that a huge length is caught below and does not wrap: dtWStr with
  // 1500000000 characters gives 3000000004, which is over the int32_t limit.
  const int64_t len = length;
  switch (dataType) {
    case dtAStr: size = len + 3; break;
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes: size = 10; break;
    case dtWStr: size = 2 * len + 4; break;
    case dtInt8:
    case dtInt16:
    case dtUInt8:
    case dtUInt16:
    case dtBool: size = 2; break;
    case dtInt32:
    case dtUInt32:
    case dtSingle: size = 4; break;
    case dtExtended: size = 10; break;
    case dtFmtBCD: size = 34; break;
    case dtSQLTimeStamp: size = 16; break;
    case dtSQLTimeStampOffset: size = 20; break;
    case dtBytes:
    case dtVarBytes: size = len + 2; break;
    case dtGUID: size = 41; break;
    case 151:
    case 152: size = 6; break;
    case 153:
    case 154: size = 19; break;
    case 155: size = 16; break;
    case 156: size = 1; break;
    case dtTimeSpanStruct: size = 12; break;
    default: size = 8; break;  // 8-byte numbers, dates, pointers and anything else
  }
  // Only these types are checked, because for the others the length plays no part and may hold
  // anything.
  const bool usesLength = dataType == dtAStr || dataType == dtWStr || dataType == dtBytes ||
                          dataType == dtVarBytes;
  if (usesLength && (length < 0 || size > std::numeric_limits<int32_t>::max()))
    throw EMemDataError(SValueTooLarge);
  return static_cast<int32_t>(size);
}

std::unique_ptr<TFieldDesc> TData::CreateFieldDesc() const {
  return GetFieldDescType()->Create(ClassType());
}

// Counts every descriptor in the list, including calculated and child fields that get no data area
// in InitRecordSize.
int32_t TData::GetIndicatorSize() const {
  return FFields->Count() * GetIndicatorItemSize();
}

namespace {

// Places one field area at base + used; returns the bytes it took with its pad.
int64_t PlaceField(TFieldDesc& f, int64_t base, int64_t used) {
  int64_t offset = base + used;
  int64_t pad = 0;
  // Wide strings start at an even offset. With base 0, 23 bytes used and a size of 44, the field
  // goes to offset 24 and 45 is returned, so the next field starts at 68.
  if (f.DataType() == dtWStr && (offset & 1) != 0) {
    pad = 1;
    ++offset;
  }
  // Tested before the offset is narrowed to 32 bits, so a field that does not fit raises and keeps
  // its old offsets.
  if (offset + f.Size > std::numeric_limits<int32_t>::max() || f.Size < 0)
    throw EMemDataError(SValueTooLarge);
  f.Offset = static_cast<int32_t>(offset);
  f.DataOffset = f.Offset + (f.HasValueLen() ? ValueLenSize : 0);
  return f.Size + pad;
}

}  // namespace

// Lays out the stored fields in list order from offset 0, then adds room for the indicators. Each
// Size must be set beforehand, since PlaceField only reads it.
void TData::InitRecordSize() {
  int64_t dataSize = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc& f = *FFields->Items(i);
    // Calculated fields get their own block in InitCalcDataSize, and child fields take no space
    // here.
    if (f.FieldDescKind == TFieldDescKind::fdkCalculated || f.HasParent()) continue;
    dataSize += PlaceField(f, 0, dataSize);
  }
  int64_t recordSize = dataSize + GetIndicatorSize();
  // Rounds up to an even size: 68 data bytes and 3 indicator bytes make 71, stored as 72.
  recordSize += recordSize & 1;
  if (recordSize > std::numeric_limits<int32_t>::max()) throw EMemDataError(SValueTooLarge);
  // The sizes are stored only after the checks, so a layout that is too large leaves the old ones.
  // Fields already placed do keep their new offsets.
  DataSize = static_cast<int32_t>(dataSize);
  RecordSize = static_cast<int32_t>(recordSize);
}

// Run after InitRecordSize: the calculated fields are placed right behind the record, and their
// offsets count from its start, so a later change of RecordSize would make them wrong.
void TData::InitCalcDataSize() {
  int64_t calcDataSize = 0;
  int32_t count = 0;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    TFieldDesc& f = *FFields->Items(i);
    if (f.FieldDescKind != TFieldDescKind::fdkCalculated) continue;
    calcDataSize += PlaceField(f, RecordSize, calcDataSize);
    ++count;
    // Numbers the calculated fields from 1 in list order, separately from the rest of the list.
    f.ActualFieldNo = count;
  }
  int64_t calcRecordSize = static_cast<int64_t>(count) * GetIndicatorItemSize() + calcDataSize;
  if (calcRecordSize > 0) calcRecordSize += calcRecordSize & 1;
  // Record and calculated block share one range of offsets, so their sum must fit into int32_t,
  // not just each part.
  if (RecordSize + calcRecordSize > std::numeric_limits<int32_t>::max())
    throw EMemDataError(SValueTooLarge);
  CalcDataSize = static_cast<int32_t>(calcDataSize);
  CalcRecordSize = static_cast<int32_t>(calcRecordSize);
}

bool TData::IsEqualDataType(const TFieldDesc& a, const TFieldDesc& b) const {
  if (a.DataType() != b.DataType()) return false;
  // Fixed byte fields match only at equal length; for other types the length does not count.
  if (a.DataType() == dtBytes && a.Length != b.Length) return false;
  // Blobs are never equal here, not even two of the same type.
  return !a.IsBlob();
}

// Dates go through the platform's time stamp (day number from 0001-01-01 =
// 1, milliseconds of the day); values that are no date raise EConvertError.
void TData::GetDateFromBuf(const void* buf, void* date, bool /*hasParent*/, TDateFormat format) const {
  // The output width depends on the format: dfMSecs and dfDateTime write an 8-byte double, dfTime
  // and dfDate a 4-byte integer. A stored 1.5 gives 43200000 for dfTime and 693595 for dfDate.
  const TDateTime dt(GetUnaligned<double>(buf));
  switch (format) {
    case TDateFormat::dfMSecs:
      PutUnaligned<double>(date, TimeStampToMSecs(DateTimeToTimeStamp(dt)));
      break;
    case TDateFormat::dfDateTime:
      PutUnaligned<double>(date, dt.Value);
      break;
    case TDateFormat::dfTime:
      PutUnaligned<int32_t>(date, DateTimeToTimeStamp(dt).Time);
      break;
    case TDateFormat::dfDate:
      PutUnaligned<int32_t>(date, DateTimeToTimeStamp(dt).Date);
      break;
  }
}

void TData::PutDateToBuf(void* buf, const void* date, bool /*hasParent*/, TDateFormat format) const {
  double dt = 0;
  switch (format) {
    case TDateFormat::dfMSecs:
      // The fraction of a millisecond is cut off, not rounded.
      dt = TimeStampToDateTime(MSecsToTimeStamp(std::trunc(GetUnaligned<double>(date)))).Value;
      break;
    case TDateFormat::dfDateTime:
      dt = GetUnaligned<double>(date);
      break;
    case TDateFormat::dfTime: {
      TTimeStamp ts;
      // A time has no day of its own, and DateDelta is day zero of TDateTime, so only the fraction
      // remains: 43200000 milliseconds become 0.5.
      ts.Date = DateDelta;
      ts.Time = GetUnaligned<int32_t>(date);
      dt = TimeStampToDateTime(ts).Value;
      break;
    }
    case TDateFormat::dfDate: {
      TTimeStamp ts;
      ts.Date = GetUnaligned<int32_t>(date);
      ts.Time = 0;
      dt = TimeStampToDateTime(ts).Value;
      break;
    }
  }
  // Written only after the conversion, so a value that raises leaves the buffer as it was.
  PutUnaligned<double>(buf, dt);
}

// Resets the length and the pointer of each heap-held string or byte field, but frees nothing.
// Calculated fields are not skipped, and their offsets lie behind RecordSize, so with such fields
// the buffer must include the calculated block.
void TData::ClearStringHeapRefs(void* recBuf) const {
  if (!recBuf) return;
  for (int32_t i = 0; i < FFields->Count(); ++i) {
    const TFieldDesc& f = *FFields->Items(i);
    if (f.HasParent()) continue;
    const uint16_t dt = f.DataType();
    if (dt != dtExtAStr && dt != dtExtWStr && dt != dtExtVarBytes) continue;
    PutUnaligned<uint16_t>(BytePtr(recBuf, f.Offset), 0);
    PutUnalignedPtr(BytePtr(recBuf, f.DataOffset), nullptr);
  }
}

}  // namespace ombrix
