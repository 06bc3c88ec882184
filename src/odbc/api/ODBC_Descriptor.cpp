/*
 * Holds the records behind ODBC descriptor handles and translates between ODBC type codes and the
 * driver's internal types. Application and parameter records store their fields: a setter that
 * changes one calls Invalidate, and a later SetDataPtr checks the record, asks the owning
 * TODBCDescriptors for the internal type and works out the buffer capacity. Fields therefore come
 * first and the data pointer last, because on an application record a later field change drops the
 * pointer again. Result-column records store no such fields and compute each answer from their
 * FieldDesc and the owner's column rules. The owner also holds what its records share, such as the
 * array size, bind type and bind offset, and a change number renewed whenever something is
 * altered.
 */
#include "odbc/api/ODBC_Descriptor.h"

#include <algorithm>
#include <cstdint>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

const char SInvalidDescriptorType[] = "Internal error: invalid Descriptor type";
const char SInvalidDescriptorIndex[] = "Internal error: invalid Descriptor index";
const char SInvalidInternalType[] = "Internal error: invalid internal data type";

// Works for C and SQL codes alike, since ODBC gives SQL_C_NUMERIC, SQL_C_FLOAT and SQL_C_DOUBLE
// the values of SQL_NUMERIC, SQL_REAL and SQL_DOUBLE.
bool IsApproxOrNumeric(int16_t c) {
  return c == SQL_NUMERIC || c == SQL_DECIMAL || c == SQL_FLOAT || c == SQL_REAL || c == SQL_DOUBLE;
}
// Types with a fraction of a second, for which precision counts the digits of that fraction. Both
// the ODBC 2 and the ODBC 3 codes are listed, because a record can be asked under either.
bool IsSecondsType(int16_t c) {
  return c == SQL_TIME || c == SQL_TIMESTAMP || c == SQL_TYPE_TIME || c == SQL_TYPE_TIMESTAMP ||
         c == SQL_INTERVAL_SECOND || c == SQL_INTERVAL_DAY_TO_SECOND || c == SQL_INTERVAL_HOUR_TO_SECOND ||
         c == SQL_INTERVAL_MINUTE_TO_SECOND;
}
// The ranges are written as plain numbers, so they must follow any renumbering of the internal
// type codes. A code in neither this set nor the unsigned one counts as having no sign of its own.
bool IsSignedInternal(int32_t t) {
  return (t >= 7 && t <= 10) || (t >= 15 && t <= 20) || t == 153 || t == 154;
}
bool IsUnsignedInternal(int32_t t) { return t >= 11 && t <= 14; }
int64_t NonNegative(int64_t v) { return v < 0 ? 0 : v; }

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t GetCTypeOctetLength(int16_t c) {
  // Zero means "no fixed size" rather than an empty buffer: character, binary and SQL_C_DEFAULT
  // codes end there, and callers test for it before falling back to the record's length fields.
  switch (c) {
    case SQL_C_NUMERIC: case SQL_DECIMAL: return 19;
    case SQL_C_LONG: case SQL_C_FLOAT: case SQL_C_SLONG: case SQL_C_ULONG: return 4;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_FLOAT: case SQL_C_DOUBLE: case SQL_BIGINT: case SQL_C_SBIGINT: case SQL_C_UBIGINT: return 8;
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: return 6;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: case SQL_C_GUID: return 16;
    case SQL_C_TINYINT: case SQL_C_BIT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    default: return IsIntervalTypeCode(c) ? 28 : 0;
  }
}

// Same idea as GetCTypeOctetLength but keyed by internal type, for buffers bound as SQL_C_DEFAULT,
// whose C code says nothing about their size. Zero again means that the size varies or is unknown.
int32_t FixedOctets(uint16_t internalType) {
  switch (internalType) {
    case dtInt8: case dtUInt8: case dtODBCBit: return 1;
    case dtInt16: case dtUInt16: case dtBool: return 2;
    case dtInt32: case dtUInt32: case dtSingle: return 4;
    case dtInt64: case dtUInt64: case dtFloat: return 8;
    case dtODBCDate: case dtODBCTime: return 6;
    case dtSQLTimeStamp: case dtODBCGuid: return 16;
    case dtODBCNumeric: case dtODBCDecimal: return 19;
    default: return IsODBCIntervalType(internalType) ? 28 : 0;
  }
}

// Splits a concise code into the verbose type and its subcode: SQL_TYPE_TIMESTAMP becomes
// SQL_DATETIME with SQL_CODE_TIMESTAMP, and an interval code of 103 becomes SQL_INTERVAL with 3.
// Any other type is its own verbose type, with code 0 and hasCode false.
void SplitConciseType(int16_t concise, int16_t& verbose, int16_t& code, bool& hasCode) {
  hasCode = true;
  switch (concise) {
    case SQL_DATE: case SQL_TYPE_DATE: verbose = SQL_DATETIME; code = SQL_CODE_DATE; return;
    case SQL_TIME: case SQL_TYPE_TIME: verbose = SQL_DATETIME; code = SQL_CODE_TIME; return;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: verbose = SQL_DATETIME; code = SQL_CODE_TIMESTAMP; return;
    default: break;
  }
  if (IsIntervalTypeCode(concise)) {
    verbose = SQL_INTERVAL;
    code = static_cast<int16_t>(concise - 100);
    return;
  }
  verbose = concise;
  code = 0;
  hasCode = false;
}

// Gives the C integer codes that state no signedness the one of the internal type: SQL_C_LONG with
// an unsigned internal type becomes -18 (SQL_C_ULONG), with a signed one -16 (SQL_C_SLONG). A code
// that is already explicit, or an internal type in neither set, leaves cType as it was.
int16_t AdjustIntegerType(int16_t cType, uint16_t internal) {
  auto pick = [&](int16_t s, int16_t u) -> int16_t {
    if (IsSignedInternal(internal)) return s;
    if (IsUnsignedInternal(internal)) return u;
    return cType;
  };
  switch (cType) {
    case SQL_C_TINYINT: return pick(-26, -28);
    case SQL_BIGINT: return pick(-25, -27);
    case SQL_C_LONG: return pick(-16, -18);
    case SQL_C_SHORT: return pick(-15, -17);
    default: return cType;
  }
}

namespace {
// SQL_C_BOOKMARK, the unsigned 64-bit integer of a 64-bit platform.
constexpr int16_t SQL_C_BOOKMARK = SQL_C_UBIGINT;
constexpr int64_t BookmarkOctets = 8;
}  // namespace

bool IsBookmarkCType(int16_t c) { return c == SQL_C_BOOKMARK || c == SQL_C_BINARY || c == SQL_C_DEFAULT; }

// The type is judged before the length, so a wrong type with a short buffer reports 07006.
// SQL_C_BOOKMARK has a fixed size, so its length is not looked at; a binary or default buffer of 7
// octets gets HY090, one of 8 passes.
TSQLState BookmarkBufferState(int16_t cType, int64_t octetLength) {
  if (!IsBookmarkCType(cType)) return TSQLState::ss07006;
  if (cType != SQL_C_BOOKMARK && octetLength < BookmarkOctets) return TSQLState::ssHY090;
  return TSQLState::ssSuccess;
}

// ---------------------------------------------------------------- TODBCDescriptor

bool TODBCDescriptor::Assign(const TODBCBaseDescriptor& source) {
  // Comes before the fields are copied, so that nothing resolved for the old type survives beside
  // the new one.
  Invalidate();
  Type = source.GetType();
  DatetimeIntervalCode = source.GetDatetimeIntervalCode();
  Length = source.GetLength();
  // Marks the octet length as unset, so GetOctetLength derives it from the copied Length.
  // TAppDesc::Assign puts a real value back afterwards where the buffer needs one.
  OctetLength = -1;
  Precision = source.GetPrecision();
  Scale = source.GetScale();
  // The base interface offers no access to this flag, hence the cast. A source that is not a
  // TODBCDescriptor leaves it false.
  auto* record = dynamic_cast<const TODBCDescriptor*>(&source);
  PrecisionScaleSet = record && record->PrecisionScaleSet;
  DatetimeIntervalPrecision = source.GetDatetimeIntervalPrecision();
  return true;
}

// Reverses the split that SetConciseType makes: SQL_DATETIME with code 3 reads as 93, SQL_INTERVAL
// with code 3 as 103. In ODBC the verbose codes SQL_DATETIME and SQL_INTERVAL have the same values
// as the old SQL_DATE and SQL_TIME, so Type must hold only the verbose meaning.
int16_t TODBCDescriptor::GetConciseType() const {
  if (Type == SQL_DATETIME) return static_cast<int16_t>(90 + DatetimeIntervalCode);
  if (Type == SQL_INTERVAL) return static_cast<int16_t>(100 + DatetimeIntervalCode);
  return Type;
}

// Length and OctetLength describe the same size, and -1 marks the one that was not set. An unset
// Length is worked out from the octets less the terminator: 11 octets of SQL_CHAR or 22 of
// SQL_WCHAR both give 10 characters.
int64_t TODBCDescriptor::GetLength() const {
  if (Length != -1) return Length;
  if (OctetLength < 1) return 0;
  if (IsCharTypeCode(Type)) return OctetLength - 1;
  if (IsWideCharTypeCode(Type)) return OctetLength / 2 - 1;
  return OctetLength;
}

// The reverse of GetLength: a Length of 10 gives 11 octets for narrow text and 22 for wide text,
// terminator included. Binary and other types have no terminator and return Length itself.
int64_t TODBCDescriptor::GetOctetLength() const {
  if (OctetLength != -1) return OctetLength;
  if (IsCharTypeCode(Type)) return Length + 1;
  if (IsWideCharTypeCode(Type)) return (Length + 1) * 2;
  return Length;
}

int32_t TODBCDescriptor::GetNumPrecRadix() const {
  return IsApproxOrNumeric(GetConciseType()) ? 10 : 0;
}

namespace {
bool PrecisionApplies(int16_t c) {
  return IsApproxOrNumeric(c) || IsSecondsType(c) || c == SQL_C_DEFAULT || c == SQL_INTEGER || c == SQL_SMALLINT ||
         c == SQL_TINYINT || c == SQL_BIGINT;
}
bool ScaleApplies(int16_t c) { return IsApproxOrNumeric(c) || c == SQL_C_DEFAULT; }
}  // namespace

// The stored value is kept but reads as 0 for a type to which precision does not apply, so a
// leftover from an earlier type does not show.
int16_t TODBCDescriptor::GetPrecision() const {
  return PrecisionApplies(GetConciseType()) ? Precision : 0;
}

int16_t TODBCDescriptor::GetScale() const { return ScaleApplies(GetConciseType()) ? Scale : 0; }

bool TODBCDescriptor::IsSigned() const {
  int32_t internal = InternalType;
  if (FOwner) {
    uint16_t sub = 0;
    internal = FOwner->SQLTypeToInternalType(GetConciseType(), sub);
  }
  return IsSignedInternal(internal);
}

int32_t TODBCDescriptor::GetDatetimeIntervalPrecision() const {
  return Type == SQL_INTERVAL ? DatetimeIntervalPrecision : 0;
}

// The plain record has no buffer to attach, so the pointer is ignored and only the consistency
// check remains. TAppDesc and TIPDesc replace this with the step that resolves the internal type.
bool TODBCDescriptor::SetDataPtr(void*) { return CheckConsistency(); }

void TODBCDescriptor::SetOctetLength(int64_t value) {
  if (value == OctetLength) return;
  Invalidate();
  OctetLength = value;
  // The length set last wins: with Length unset, GetLength derives it from the new octet length
  // instead of returning a stale size.
  Length = -1;
}

void TODBCDescriptor::SetType(int16_t t) {
  // SQL_C_DEFAULT goes through even when it is already set, so asking for it again invalidates the
  // record and restores its defaults.
  if (t == Type && t != SQL_C_DEFAULT) return;
  Invalidate();
  // The subcode is left alone for the two verbose types because SetConciseType stores it before
  // calling here. For every other type it would be meaningless.
  if (t != SQL_DATETIME && t != SQL_INTERVAL) DatetimeIntervalCode = 0;
  Type = t;
  PrecisionScaleSet = false;
  // The old octet length belonged to the old type, so the size has to be given again after the
  // type. Setters called before SetType lose what this block resets.
  OctetLength = -1;
  if (t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WVARCHAR || t == SQL_WCHAR) {
    Length = 1;
    Precision = 0;
  } else if (IsApproxOrNumeric(t)) {
    Precision = 38;
    Scale = 0;
  } else if (t == SQL_INTERVAL) {
    DatetimeIntervalPrecision = 2;
  } else {
    Precision = 0;
  }
  // Uses the combined code, not t, since SQL_DATETIME alone does not tell a date from a timestamp.
  // With code 3 already stored the concise type is 93 and Precision becomes 6; with code 1 it is
  // 91, a date, and stays 0.
  int16_t c = GetConciseType();
  if (IsSecondsType(c)) Precision = 6;
}

void TODBCDescriptor::SetConciseType(int16_t c) {
  // The ODBC 2 date, time and timestamp codes stand for their ODBC 3 forms.
  if (c >= SQL_DATE && c <= SQL_TIMESTAMP) c = static_cast<int16_t>(c + 82);
  int16_t type = c;
  int16_t code = 0;
  if (IsDateTimeTypeCode(c)) {
    type = SQL_DATETIME;
    code = static_cast<int16_t>(c - 90);
  } else if (IsIntervalTypeCode(c)) {
    type = SQL_INTERVAL;
    code = static_cast<int16_t>(c - 100);
  }
  // Must precede SetType, which reads the code to choose the default precision.
  if (code != DatetimeIntervalCode) {
    Invalidate();
    DatetimeIntervalCode = code;
  }
  // A change between two interval kinds keeps the verbose type: the defaults
  // of the new kind still apply.
  if (type == Type && code != 0) Type = 0;
  // With Type zeroed above, SetType does not return early for an equal type. Going from one
  // interval kind to another keeps SQL_INTERVAL, yet still resets the leading precision to 2.
  SetType(type);
}

void TODBCDescriptor::SetDatetimeIntervalCode(int16_t c) {
  if (c == DatetimeIntervalCode) return;
  Invalidate();
  DatetimeIntervalCode = c;
}

void TODBCDescriptor::SetLength(int64_t value) {
  if (value == Length) return;
  Invalidate();
  Length = value;
  // An octet length set earlier would contradict the new Length, so it is dropped unless the
  // record says that it keeps both.
  if (!KeepsOctetLength()) OctetLength = -1;
}

// Sets both sizes although each setter may clear the other. SetLengths(10, 44) on a new record
// first stores 10, then 44, which resets Length to -1, and the last line puts 10 back.
void TODBCDescriptor::SetLengths(int64_t length, int64_t octetLength) {
  SetLength(length);
  SetOctetLength(octetLength);
  if (Length == -1) Length = length;
}

void TODBCDescriptor::SetPrecision(int16_t p) {
  // A type without precision ignores the call quietly: no error is raised and the record is not
  // invalidated, so an existing binding survives.
  if (!PrecisionApplies(GetConciseType())) return;
  // No precision is negative: an application that passes an unsigned
  // 16-bit column size as the precision of its numeric structure (pyodbc's
  // fast executemany passes 65535, read here as -1) gets the largest
  // precision instead of a record that can never be bound. Positive values
  // beyond the largest still fail the consistency check.
  if (p < 0 && GetConciseType() == SQL_C_NUMERIC && dynamic_cast<TAppDesc*>(this))
    p = FOwner ? FOwner->GetMaxPrecision() : 64;
  if (p == Precision) return;
  Invalidate();
  Precision = p;
}

void TODBCDescriptor::SetScale(int16_t s) {
  // Returns before Invalidate when the scale is unchanged or does not apply, so a repeated call
  // does not unbind an application buffer.
  if (!ScaleApplies(GetConciseType()) || s == Scale) return;
  Invalidate();
  Scale = s;
}

void TODBCDescriptor::SetDatetimeIntervalPrecision(int32_t p) {
  if (Type != SQL_INTERVAL || p == DatetimeIntervalPrecision) return;
  Invalidate();
  DatetimeIntervalPrecision = p;
}

// Tests the verbose field, so 91 or 103 is refused here: those belong in Type only as SQL_DATETIME
// or SQL_INTERVAL plus a code. The remaining codes are judged by the derived record's IsValidType.
bool TODBCDescriptor::IsValidVerboseType(int16_t t) const {
  if (t == SQL_DATETIME || t == SQL_INTERVAL) return true;
  if (IsDateTimeTypeCode(t) || IsIntervalTypeCode(t)) return false;
  return IsValidType(t);
}

// Checks the stored Precision and Scale, not the getters' filtered values. A record without an
// owner is held to 64 and 38.
bool TODBCDescriptor::CheckConsistency() const {
  int16_t maxPrecision = FOwner ? FOwner->GetMaxPrecision() : 64;
  int16_t maxScale = FOwner ? FOwner->GetMaxScale() : 38;
  return IsValidVerboseType(Type) && Precision >= 0 && Precision <= maxPrecision && Scale >= 0 &&
         Scale <= maxScale;
}

// Needs the type and lengths in their final state, because BufferLength is computed once here and
// not refreshed by the field setters. It counts characters for text and octets for the rest,
// without the terminator.
void TODBCDescriptor::SetInternalType(uint16_t internalType, uint16_t subType) {
  NoteChange();
  InternalType = internalType;
  InternalSubType = subType;
  BufferLength = GetCTypeOctetLength(GetConciseType());
  if (BufferLength != 0) return;
  // Character and binary buffers: the capacity that the application's
  // buffer really has. With only a length in characters set, that length is
  // the capacity without terminator.
  if (OctetLength == -1) {
    BufferLength = NonNegative(Length);
    return;
  }
  // The terminator comes off in the unit of the internal type: 44 octets hold 43 narrow
  // characters, 21 UTF-16 units or 10 UCS-4 characters. NonNegative turns a buffer too small for
  // even the terminator into capacity 0.
  switch (internalType) {
    case dtAStr:
    case dtMemo: BufferLength = NonNegative(OctetLength - 1); break;
    case dtWStr:
    case dtWideMemo: BufferLength = NonNegative(OctetLength / 2 - 1); break;
    case dtODBCUCS4String: BufferLength = NonNegative(OctetLength / 4 - 1); break;
    default: BufferLength = NonNegative(OctetLength); break;
  }
}

// ---------------------------------------------------------------- TAppDesc

TAppDesc::TAppDesc(TODBCDescriptors* owner) : TODBCDescriptor(owner) {
  // One flag per row of the owner's array, so the owner's array size must be set before its
  // records are created.
  RowFlags.assign(owner ? owner->GetArraySize() : 1, 0);
}

// Runs on every field change and unbinds the buffer. The null DataPtr is also what makes the next
// SetDataPtr check the record and resolve its type again.
void TAppDesc::Invalidate() {
  NoteChange();
  DataPtr = nullptr;
  NeedsConverter = true;
  KeptConverter.Valid = false;
}

bool TAppDesc::Assign(const TODBCBaseDescriptor& source) {
  TODBCDescriptor::Assign(source);
  // An application buffer is described by its octet length: a copy keeps
  // the source's pair as it stands (an application record) or takes the
  // octet length a value of the column needs (an implementation record),
  // so that the copy's buffer is never taken for a smaller one.
  if (auto* app = dynamic_cast<const TAppDesc*>(&source)) {
    // Written directly, not through the setters, each of which would clear the other value. This
    // also restores a -1 that the base copy replaced with a derived length.
    Length = app->Length;
    OctetLength = app->OctetLength;
  } else if (!GetCTypeOctetLength(GetConciseType())) {
    // The column's length stays as its size; the octet length is the
    // buffer's.
    OctetLength = source.GetOctetLength();
  }
  if (auto* app = dynamic_cast<const TAppDesc*>(&source)) {
    // The data pointer goes last, since attaching it computes BufferLength from the lengths copied
    // above.
    SetLengthPointers(app->IndicatorPtr, app->OctetLengthPtr);
    return SetDataPtr(app->DataPtr);
  }
  // A source that is not an application record has no buffer to hand over, so the copy starts
  // unbound.
  return SetDataPtr(nullptr);
}

bool TAppDesc::IsValidType(int16_t t) const {
  switch (t) {
    case SQL_C_CHAR: case SQL_C_NUMERIC: case SQL_C_LONG: case SQL_C_SHORT: case SQL_C_FLOAT: case SQL_C_DOUBLE: case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_TYPE_TIMESTAMP: case SQL_C_DEFAULT: case SQL_C_GUID: case SQL_C_WCHAR: case SQL_C_BIT: case SQL_C_TINYINT: case SQL_BIGINT: case SQL_C_BINARY:
      return true;
    default:
      return IsIntervalTypeCode(t) || (t >= SQL_C_UTINYINT && t <= SQL_C_SBIGINT) ||
             (t >= SQL_C_ULONG && t <= SQL_C_SSHORT);
  }
}

// Attaches the buffer. A record going from unbound to bound is checked and resolved: SQL_C_WCHAR
// with 22 octets resolves to dtWStr and a capacity of 10. On failure DataPtr stays null. An
// already bound record merely takes the new address, as any field change would have nulled the old
// one.
bool TAppDesc::SetDataPtr(void* p) {
  NoteChange();
  bool isAPD = FOwner && FOwner->Kind() == TDescriptorKind::dkAPD;
  // An APD record is resolved even with a null pointer, because ODBC lets a parameter be bound
  // without a data buffer, for example to send NULL.
  if (!DataPtr && (p || isAPD)) {
    if (!CheckConsistency()) return false;
    // A bookmark column's buffer must take a bookmark, whichever function
    // binds it (SQLBindCol has posted its own state before).
    if (p && IsBookmarkRecord() && !TakesBookmark(GetConciseType(), GetOctetLength())) return false;
    int16_t internal = FOwner ? FOwner->CTypeToInternalType(GetConciseType()) : -1;
    if (internal < 0) return false;
    SetInternalType(static_cast<uint16_t>(internal), 0);
  }
  DataPtr = p;
  return true;
}

bool TAppDesc::IsBookmarkRecord() const { return FOwner && FOwner->BookmarkRecord() == this; }

int64_t TAppDesc::GetOctetLength() const {
  // A fixed-length C buffer is always its fixed size.
  if (int32_t fixed = GetCTypeOctetLength(GetConciseType())) return fixed;
  return TODBCDescriptor::GetOctetLength();
}

// A fixed-size C type overrides the caller's number: 100 given for SQL_C_LONG is stored as 4.
void TAppDesc::SetOctetLength(int64_t value) {
  int32_t fixed = GetCTypeOctetLength(GetConciseType());
  TODBCDescriptor::SetOctetLength(fixed != 0 ? fixed : value);
}

// Rows count from 0, and a null base stays null so that callers can tell an absent buffer. Row 2
// with 4-octet elements and a bind offset of 100 lies at base + 108.
uint8_t* TAppDesc::Address(void* base, uint64_t row, int64_t elementSize) const {
  if (!base) return nullptr;
  // Offsets are 64-bit: large arrays and bind offsets never wrap.
  int64_t offset = static_cast<int64_t>(row) * elementSize;
  // Read through the pointer on each call, so the application can move all its buffers between
  // fetches by changing the offset, without binding again.
  if (FOwner && FOwner->BindOffsetPtr) offset += ReadBuffer<int64_t>(FOwner->BindOffsetPtr);
  return static_cast<uint8_t*>(base) + offset;
}

// A nonzero BindType means row-wise binding: the stride is the size of the application's row
// structure, whatever this column's size is. Otherwise values lie side by side and the stride is
// the element's own size.
int64_t TAppDesc::DataElementSize() const {
  if (FOwner && FOwner->BindType) return FOwner->BindType;
  // A fixed-length buffer's element is its fixed size, whatever length
  // fields were left unset.
  const int64_t size = GetCTypeOctetLength(GetConciseType());
  if (size != 0) return size;
  const int64_t resolved = DefaultTypeElementSize();
  return resolved != 0 ? resolved : NonNegative(GetOctetLength());
}

// SQL_C_DEFAULT has no size of its own, so the stride comes from the resolved internal type. Zero
// sends the callers on to the octet length.
int64_t TAppDesc::DefaultTypeElementSize() const {
  return GetConciseType() == SQL_C_DEFAULT ? FixedOctets(InternalType) : 0;
}

uint8_t* TAppDesc::GetDataAddress(uint64_t row) const { return Address(DataPtr, row, DataElementSize()); }

// For callers that already have the octet length. They must pass what GetOctetLength returns,
// since a fixed-size type is not looked up here and a different number would give another stride.
uint8_t* TAppDesc::GetDataAddress(uint64_t row, int64_t octetLength) const {
  // A fixed-length buffer's octet length is its fixed size: the element
  // size is the one GetDataAddress(row) finds.
  if (FOwner && FOwner->BindType) return Address(DataPtr, row, FOwner->BindType);
  const int64_t resolved = DefaultTypeElementSize();
  return Address(DataPtr, row, resolved != 0 ? resolved : NonNegative(octetLength));
}

// Indicators and lengths are 64-bit integers in column-wise arrays; with row-wise binding they
// step by the same structure size as the data.
int64_t TAppDesc::LengthElementSize() const { return FOwner && FOwner->BindType ? FOwner->BindType : 8; }

uint8_t* TAppDesc::GetIndicatorAddress(uint64_t row) const {
  return Address(IndicatorPtr, row, LengthElementSize());
}

uint8_t* TAppDesc::GetOctetLengthAddress(uint64_t row) const {
  return Address(OctetLengthPtr, row, LengthElementSize());
}

// Leaves out Invalidate on purpose of the binding: the data pointer and converter do not depend on
// these addresses and stay in force.
void TAppDesc::SetLengthPointers(void* indicator, void* octetLength) {
  NoteChange();
  IndicatorPtr = indicator;
  OctetLengthPtr = octetLength;
}

void TAppDesc::ResizeRowFlags(uint64_t rows) {
  // An equal size keeps the flags as they are; any other size clears all of them, not just the
  // added ones.
  if (RowFlags.size() != rows) RowFlags.assign(rows, 0);
}

// ---------------------------------------------------------------- TIPDesc

TIPDesc::TIPDesc(TODBCDescriptors* owner) : TODBCDescriptor(owner) {
  // 255 marks a parameter whose internal type is still unresolved. SetDataPtr looks for this
  // value, so it must not be used as a real type here.
  InternalType = 255;
  Type = 0;
}

TIPDesc::~TIPDesc() = default;

void TIPDesc::Invalidate() {
  NoteChange();
  TypeInfoIndex = -1;
  InternalType = 255;
  ValueBuffer.clear();
  // Clearing alone keeps the vector's capacity; this asks for the memory of a large old value to
  // be given back too.
  ValueBuffer.shrink_to_fit();
}

bool TIPDesc::Assign(const TODBCBaseDescriptor& source) {
  TODBCDescriptor::Assign(source);
  if (auto* ipd = dynamic_cast<const TIPDesc*>(&source)) {
    Name = ipd->Name;
    ParameterType = ipd->ParameterType;
  } else if (auto* ird = dynamic_cast<const TIRDesc*>(&source)) {
    // A result column used as the source lends its name to the parameter. ParameterType is copied
    // only from another parameter record.
    if (ird->FieldDesc) Name = ird->FieldDesc->ResultName();
  }
  return SetDataPtr(nullptr);
}

bool TIPDesc::IsValidType(int16_t t) const {
  return t == -1000 || t == -152 || t == -150 || t == SQL_GUID || (t >= SQL_WLONGVARCHAR && t <= SQL_LONGVARCHAR) ||
         (t >= SQL_CHAR && t <= SQL_VARCHAR) || IsDateTimeTypeCode(t) || IsIntervalTypeCode(t);
}

// Parameters own no application buffer, so the pointer is ignored and the call serves to check and
// resolve the type. Once resolved it returns at once, until Invalidate puts 255 back.
bool TIPDesc::SetDataPtr(void*) {
  if (InternalType != 255) return true;
  // Type 0, the state of a new parameter, is not among the valid types but is let through:
  // SQLTypeToInternalType maps SQL_UNKNOWN_TYPE to 0, which is a usable answer, unlike -1.
  if (!CheckConsistency() && Type != 0) return false;
  uint16_t sub = 0;
  int16_t internal = FOwner ? FOwner->SQLTypeToInternalType(GetConciseType(), sub) : -1;
  if (internal == -1) return false;
  if (FOwner) FOwner->AdjustParameterType(FOwner->Statement(), internal, sub);
  SetInternalType(static_cast<uint16_t>(internal), sub);
  return true;
}

void TIPDesc::SetParameterType(int16_t t) {
  if (t == ParameterType) return;
  // Drops the resolved type, so the next SetDataPtr runs AdjustParameterType again with the new
  // parameter type in place.
  Invalidate();
  ParameterType = t;
}

// ---------------------------------------------------------------- TIRDesc

int16_t TIRDesc::GetConciseType() const {
  // Zero stands for a record with no field attached, such as one not yet filled. The getters that
  // build on this code then fall through to their own neutral answers.
  if (!FieldDesc || !FOwner) return 0;
  return FOwner->InternalTypeToSQLType(FieldDesc->DataType(), FOwner->GetFieldSubType(*FieldDesc));
}

int16_t TIRDesc::GetType() const {
  int16_t c = GetConciseType();
  if (IsDateTimeTypeCode(c)) return SQL_DATETIME;
  if (IsIntervalTypeCode(c)) return SQL_INTERVAL;
  return c;
}

int16_t TIRDesc::GetDatetimeIntervalCode() const {
  int16_t verbose, code;
  bool has;
  // SplitConciseType accepts the ODBC 2 codes as well, so a timestamp reported as SQL_TIMESTAMP
  // still yields SQL_CODE_TIMESTAMP.
  SplitConciseType(GetConciseType(), verbose, code, has);
  return has ? code : 0;
}

int64_t TIRDesc::GetLength() const { return FieldDesc ? FieldDesc->Length : 0; }

int64_t TIRDesc::GetOctetLength() const {
  // The octet length of the column's values as the application receives
  // them in their default C type.
  if (!FieldDesc || !FOwner) return 0;
  int16_t c = GetConciseType();
  std::optional<int64_t> v = FOwner->ColumnRules().GetOctetLengthValue(c, GetLength());
  // Types without a transfer length of their own (BIT) take their C buffer's.
  return NonNegative(v ? *v : GetCTypeOctetLength(c));
}

int32_t TIRDesc::GetNumPrecRadix() const {
  if (!FOwner) return 0;
  std::optional<int32_t> v = FOwner->ColumnRules().GetNumPrecRadixValue(GetConciseType());
  return v ? *v : 0;
}

int16_t TIRDesc::GetPrecision() const {
  int16_t c = GetConciseType();
  // A number's precision in its radix (10) is its column size, as
  // SQLDescribeColW answers it (3 for TINYINT, 7 for REAL, 15 for DOUBLE),
  // not the server's display width.
  if (IsApproxOrNumeric(c) || c == SQL_INTEGER || c == SQL_SMALLINT || c == SQL_TINYINT || c == SQL_BIGINT)
    return static_cast<int16_t>(std::min<int64_t>(ColumnSizeOf(*this), INT16_MAX));
  if (IsIntervalTypeCode(c)) return static_cast<int16_t>(GetLength());
  // Times and timestamps: the digits of the fraction of a second.
  if (FieldDesc && (c == SQL_TIME || c == SQL_TIMESTAMP || c == SQL_TYPE_TIME || c == SQL_TYPE_TIMESTAMP))
    return static_cast<int16_t>(FieldDesc->Scale);
  return 0;
}

int16_t TIRDesc::GetScale() const {
  int16_t c = GetConciseType();
  // For times and timestamps this is the same number as the precision: a field with Scale 6
  // answers 6 to both.
  if (FieldDesc && (IsApproxOrNumeric(c) || IsSecondsType(c)))
    return static_cast<int16_t>(FieldDesc->Scale);
  return 0;
}

bool TIRDesc::IsSigned() const { return FieldDesc && IsSignedInternal(FieldDesc->DataType()); }

int32_t TIRDesc::GetDatetimeIntervalPrecision() const { return GetType() == SQL_INTERVAL ? 2 : 0; }

// ---------------------------------------------------------------- TODBCDescriptors

TODBCDescriptors::TODBCDescriptors(THandleRef connection, TDescriptorKind kind)
    : TODBCObject(THandleType::htDescriptor, std::move(connection)),
      FKind(kind),
      FAllocType(kind == TDescriptorKind::dkExplicit ? SQL_DESC_ALLOC_USER : SQL_DESC_ALLOC_AUTO) {
  // Rejects a kind outside the enumeration's range before any record is created, since NewRecord
  // would quietly treat it as an application descriptor.
  if (static_cast<uint8_t>(kind) > 4) throw Exception(SInvalidDescriptorType);
  // Even an empty descriptor owns record 0, so GetRecord(0) works from the start.
  SetCount(0);
}

TODBCDescriptors::~TODBCDescriptors() = default;

std::unique_ptr<TODBCBaseDescriptor> TODBCDescriptors::NewRecord() {
  switch (FKind) {
    case TDescriptorKind::dkIRD: return CreateIRDRecord();
    case TDescriptorKind::dkIPD: return std::make_unique<TIPDesc>(this);
    default: return std::make_unique<TAppDesc>(this);
  }
}

std::unique_ptr<TIRDesc> TODBCDescriptors::CreateIRDRecord() { return std::make_unique<TIRDesc>(this); }

namespace {
// The last change number handed out in the process.
std::atomic<uint64_t> LastDescriptorChange{0};
}  // namespace

// Numbers come from one counter for the whole process, so two descriptors do not share one and a
// remembered number also tells one descriptor from another. Relaxed order is enough to keep them
// distinct, but it publishes no other data between threads.
void TODBCDescriptors::NoteChange() {
  FChanges.store(LastDescriptorChange.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TODBCDescriptors::SetCount(int32_t n) {
  NoteChange();
  if (n < 0) n = 0;
  // One more than the count, for record 0: three columns take four entries. A negative count has
  // become 0 by now.
  size_t want = static_cast<size_t>(n) + 1;
  // An IRD's records hold nothing of the application's and only describe
  // the current result: those a closed result drops describe the next one
  // (a statement executed again would otherwise free and make them anew).
  constexpr size_t kSpareRecords = 1024;
  const bool ird = FKind == TDescriptorKind::dkIRD;
  while (FRecords.size() > want) {
    // The move leaves an empty pointer that pop_back removes. With the spare list full, or on
    // another kind of descriptor, pop_back destroys the record itself.
    if (ird && FSpareRecords.size() < kSpareRecords) FSpareRecords.push_back(std::move(FRecords.back()));
    FRecords.pop_back();
  }
  while (FRecords.size() < want) {
    if (FSpareRecords.empty()) {
      FRecords.push_back(NewRecord());
      continue;
    }
    // The cast holds because only an IRD fills the spare list, with records made by
    // CreateIRDRecord. Reset comes before the record rejoins, so that it does not describe its
    // former column.
    static_cast<TIRDesc*>(FSpareRecords.back().get())->Reset();
    FRecords.push_back(std::move(FSpareRecords.back()));
    FSpareRecords.pop_back();
  }
}

// Index 0 is valid and n is the last one. The descriptor keeps ownership, and a SetCount that
// drops the record ends the pointer's use.
TODBCBaseDescriptor* TODBCDescriptors::GetRecord(int32_t i) const {
  if (i < 0 || i > GetCount()) throw Exception(SInvalidDescriptorIndex);
  return FRecords[static_cast<size_t>(i)].get();
}

// Calling it again keeps the existing record and its binding. Parameter descriptors have no
// bookmark column, so asking for one there throws.
void TODBCDescriptors::CreateBookmarkRecord() {
  if (FBookmarkRecord) return;
  NoteChange();
  // An explicit descriptor serves as an ARD too.
  if (FKind == TDescriptorKind::dkARD || FKind == TDescriptorKind::dkExplicit)
    FBookmarkRecord = std::make_unique<TAppDesc>(this);
  else if (FKind == TDescriptorKind::dkIRD)
    FBookmarkRecord = std::make_unique<TIBookmarkDesc>(this);
  else
    throw Exception(AnsiString("TODBCDescriptors: Internal error"));
}

// Only judges the size and posts HY024 on Target; it stores nothing. SetArraySize has no limit
// check of its own, so this must come first.
bool TODBCDescriptors::AcceptArraySize(TODBCObject& Target, uint64_t n) {
  if (n <= MaxArraySize) return true;
  Target.AddError(TSQLState::ssHY024,
                  Format(u"The array size %s is larger than the %d rows the driver accepts",
                         {Utf8ToWide(std::to_string(n)), static_cast<int>(MaxArraySize)}));
  return false;
}

void TODBCDescriptors::SetArraySize(uint64_t n) {
  NoteChange();
  std::vector<TODBCDescriptor*> records;
  for (auto& rec : FRecords)
    if (auto* d = dynamic_cast<TODBCDescriptor*>(rec.get())) records.push_back(d);
  if (auto* d = dynamic_cast<TODBCDescriptor*>(FBookmarkRecord.get())) records.push_back(d);
  // The new per-row arrays are made first: a size that cannot be allocated
  // changes nothing.
  std::vector<std::vector<uint8_t>> arrays;
  for (TODBCDescriptor* d : records) {
    auto* app = dynamic_cast<TAppDesc*>(d);
    // This condition must match the one in the second loop, in the same record order, or the swap
    // there would hand out the wrong array or run past the end.
    if (app && app->RowFlags.size() != n) arrays.emplace_back(n, 0);
  }
  size_t next = 0;
  for (TODBCDescriptor* d : records) {
    // Writes the field directly: SetOctetLength would invalidate the record and unbind the
    // application's buffers just because the array size changed.
    if (!IsCharOrBinaryTypeCode(d->Type) && d->BufferLength > 0) d->OctetLength = d->BufferLength;
    auto* app = dynamic_cast<TAppDesc*>(d);
    if (app && app->RowFlags.size() != n) app->RowFlags.swap(arrays[next++]);
  }
  FArraySize = n;
}

bool TODBCDescriptors::CopyFrom(const TODBCDescriptors& source) {
  // A copy onto itself would free the records it copies.
  if (&source == this) return true;
  NoteChange();
  RowsetSize = source.RowsetSize;
  // Set before the records are made, since each new TAppDesc sizes its row flags by it.
  FArraySize = source.GetArraySize();
  ArrayStatusPtr = source.ArrayStatusPtr;
  BindOffsetPtr = source.BindOffsetPtr;
  BindType = source.BindType;
  RowsProcessedPtr = source.RowsProcessedPtr;
  // Emptying first drops the old records, so those above 0 do not carry over the previous
  // contents.
  SetCount(0);
  SetCount(source.GetCount());
  bool ok = true;
  // Stops at the first record that fails to resolve. The result is then false and the descriptor
  // partly copied: the header fields and earlier records are new, the later ones still have their
  // defaults.
  for (int32_t i = 0; i <= GetCount() && ok; ++i) ok = GetRecord(i)->Assign(*source.GetRecord(i));
  // Records copied in keep per-row arrays of this descriptor's array size.
  for (auto& rec : FRecords)
    if (auto* app = dynamic_cast<TAppDesc*>(rec.get())) app->ResizeRowFlags(FArraySize);
  // Numbered again after the records were filled, so a number read during the copy does not pass
  // for the finished state.
  NoteChange();
  return ok;
}

uint16_t TODBCDescriptors::GetFieldSubType(const TFieldDesc& field) const {
  return field.SubDataType();
}

// Returns -1 for a code that cannot be bound, which SetDataPtr turns into a failure. 0 for
// SQL_C_DEFAULT is a valid answer meaning that the type is not fixed yet.
int16_t TODBCDescriptors::CTypeToInternalType(int16_t c) const {
  switch (c) {
    case SQL_C_CHAR: return dtAStr;
    case SQL_C_NUMERIC: return dtODBCNumeric;
    case SQL_C_LONG: case SQL_C_SLONG: return dtInt32;
    case SQL_C_SHORT: case SQL_C_SSHORT: return dtInt16;
    case SQL_C_FLOAT: return dtSingle;
    case SQL_C_DOUBLE: return dtFloat;
    // The ODBC 2 date and time codes bind like their ODBC 3 forms.
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return dtODBCDate;
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return dtODBCTime;
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return dtSQLTimeStamp;
    case SQL_C_DEFAULT: return 0;
    case SQL_C_UTINYINT: return dtUInt8;
    case SQL_C_UBIGINT: return dtUInt64;
    case SQL_C_STINYINT: case SQL_C_TINYINT: return dtInt8;
    case SQL_C_SBIGINT: case SQL_BIGINT: return dtInt64;
    case SQL_C_ULONG: return dtUInt32;
    case SQL_C_USHORT: return dtUInt16;
    case SQL_C_GUID: return dtODBCGuid;
    case SQL_C_WCHAR: {
      // The width of a wide character depends on the environment's setting. Without an environment
      // it is taken as 2 octets.
      TODBCEnvironment* env = RootEnvironment(const_cast<TODBCDescriptors&>(*this));
      bool ucs4 = env && env->UnicodeInfo().Type() == TUnicodeType::utUCS4;
      return ucs4 ? dtODBCUCS4String : dtWStr;
    }
    case SQL_C_BIT: return dtODBCBit;
    case SQL_C_BINARY: return dtBytes;
    default:
      // Interval codes map by a constant distance, 101 to 160 for example, and InternalTypeToCType
      // and InternalTypeToSQLType subtract the same 59. The three must change together.
      if (IsIntervalTypeCode(c)) return static_cast<int16_t>(c + 59);
      return -1;
  }
}

// Several internal types share one C type, so this does not exactly undo CTypeToInternalType:
// dtCurrency becomes SQL_C_DOUBLE, which leads back to dtFloat. An unknown internal type throws,
// whereas an unknown C code only gives -1.
int16_t TODBCDescriptors::InternalTypeToCType(uint16_t t) const {
  switch (t) {
    case dtAStr: case dtExtAStr: case dtFixedAStr: case dtMemo: return SQL_C_CHAR;
    case dtWStr: case dtExtWStr: case dtFixedWStr: case dtWideMemo: return SQL_C_WCHAR;
    case dtInt8: return SQL_C_STINYINT;
    case dtInt16: return SQL_C_SSHORT;
    case dtInt32: return SQL_C_SLONG;
    case dtInt64: return SQL_C_SBIGINT;
    case dtUInt8: return SQL_C_UTINYINT;
    case dtUInt16: return SQL_C_USHORT;
    case dtUInt32: return SQL_C_ULONG;
    case dtUInt64: return SQL_C_UBIGINT;
    case dtSingle: return SQL_C_FLOAT;
    case dtFloat: case dtExtended: case dtCurrency: return SQL_C_DOUBLE;
    case dtBCD: case dtFmtBCD: case dtODBCNumeric: case dtODBCDecimal: return SQL_C_NUMERIC;
    case dtDate: case dtODBCDate: return SQL_C_TYPE_DATE;
    case dtTime: case dtODBCTime: return SQL_C_TYPE_TIME;
    case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return SQL_C_TYPE_TIMESTAMP;
    case dtBool: case dtODBCBit: return SQL_C_BIT;
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: return SQL_C_BINARY;
    case dtGUID: case dtODBCGuid: return SQL_C_GUID;
    default:
      if (IsODBCIntervalType(t)) return static_cast<int16_t>(t - 59);
      throw Exception(SInvalidInternalType);
  }
}

int16_t TODBCDescriptors::SQLTypeToInternalType(int16_t s, uint16_t& sub) const {
  sub = 0;
  switch (s) {
    case SQL_UNKNOWN_TYPE: return 0;
    // The subtype keeps the fixed length that dtAStr alone would lose; InternalTypeToSQLType needs
    // it to answer SQL_CHAR rather than SQL_VARCHAR.
    case SQL_CHAR: sub = dtFixedAStr; return dtAStr;
    case SQL_VARCHAR: return dtAStr;
    case SQL_NUMERIC: case SQL_DECIMAL: return dtFmtBCD;
    case SQL_INTEGER: return dtInt32;
    case SQL_SMALLINT: return dtInt16;
    case SQL_FLOAT: case SQL_DOUBLE: return dtFloat;
    case SQL_REAL: return dtSingle;
    case SQL_DATE: case SQL_TYPE_DATE: return dtDate;
    case SQL_TIME: case SQL_TYPE_TIME: return dtTime;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return dtSQLTimeStamp;
    case SQL_GUID: return dtGUID;
    case SQL_WLONGVARCHAR: return dtWideMemo;
    case SQL_WVARCHAR: return dtWStr;
    case SQL_WCHAR: sub = dtFixedWStr; return dtWStr;
    case SQL_BIT: return dtBool;
    case SQL_TINYINT: return dtInt8;
    case SQL_BIGINT: return dtInt64;
    case SQL_LONGVARBINARY: return dtBlob;
    case SQL_VARBINARY: return dtVarBytes;
    case SQL_BINARY: return dtBytes;
    case SQL_LONGVARCHAR: return dtMemo;
    default:
      if (IsIntervalTypeCode(s)) return static_cast<int16_t>(s + 59);
      return -1;
  }
}

// Signed and unsigned integers share a SQL type, so dtUInt32 answers SQL_INTEGER and the sign must
// be asked through IsSigned. SQL_NUMERIC does not survive a round trip: it is held as dtFmtBCD,
// which reads back as SQL_DECIMAL.
int16_t TODBCDescriptors::InternalTypeToSQLType(uint16_t t, uint16_t sub) const {
  bool fixed = sub == dtFixedAStr || sub == dtFixedWStr;
  switch (t) {
    case dtAStr: case dtExtAStr: return fixed ? SQL_CHAR : SQL_VARCHAR;
    case dtWStr: case dtExtWStr: return fixed ? SQL_WCHAR : SQL_WVARCHAR;
    case dtFixedAStr: return SQL_CHAR;
    case dtFixedWStr: return SQL_WCHAR;
    case dtInt8: case dtUInt8: return SQL_TINYINT;
    case dtInt16: case dtUInt16: return SQL_SMALLINT;
    case dtInt32: case dtUInt32: return SQL_INTEGER;
    case dtInt64: case dtUInt64: return SQL_BIGINT;
    case dtSingle: return SQL_REAL;
    case dtFloat: return sub == dtSingle ? SQL_REAL : SQL_DOUBLE;
    case dtExtended: case dtCurrency: return SQL_DOUBLE;
    case dtBCD: case dtFmtBCD: return SQL_DECIMAL;
    case dtDate: case dtODBCDate: return AdjustDateTimeType(SQL_TYPE_DATE);
    case dtTime: case dtODBCTime: return AdjustDateTimeType(SQL_TYPE_TIME);
    case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return AdjustDateTimeType(SQL_TYPE_TIMESTAMP);
    case dtBool: case dtODBCBit: return SQL_BIT;
    case dtBytes: return SQL_BINARY;
    case dtVarBytes: case dtExtVarBytes: return sub == dtBytes ? SQL_BINARY : SQL_VARBINARY;
    case dtBlob: return SQL_LONGVARBINARY;
    case dtMemo: return SQL_LONGVARCHAR;
    case dtWideMemo: return SQL_WLONGVARCHAR;
    case dtGUID: case dtODBCGuid: return SQL_GUID;
    case dtODBCNumeric: return SQL_NUMERIC;
    case dtODBCDecimal: return SQL_DECIMAL;
    default:
      if (IsODBCIntervalType(t)) return static_cast<int16_t>(t - 59);
      throw Exception(SInvalidInternalType);
  }
}

// Reports dates and times in the form the application's ODBC version knows: 93 becomes 11 for an
// ODBC 2 environment, and 11 becomes 93 otherwise. With no environment the ODBC 3 form is used.
int16_t TODBCDescriptors::AdjustDateTimeType(int16_t code) const {
  TODBCEnvironment* env = RootEnvironment(const_cast<TODBCDescriptors&>(*this));
  bool odbc2 = env && env->ODBCVersion() == SQL_OV_ODBC2;
  if (odbc2) {
    if (IsDateTimeTypeCode(code)) return static_cast<int16_t>(code - 82);
  } else if (code >= SQL_DATE && code <= SQL_TIMESTAMP) {
    return static_cast<int16_t>(code + 82);
  }
  return code;
}

std::shared_ptr<TODBCDescriptors> TODBCDescriptorsClass::Create(THandleRef connection,
                                                                TDescriptorKind kind) const {
  return TODBCObject::NewHandle<TODBCDescriptors>(std::move(connection), kind);
}

const TODBCDescriptorsClass& BaseDescriptorsClass() {
  // Built on first use, once even if several threads arrive together, and kept until the process
  // ends, so the reference can be held.
  static const TODBCDescriptorsClass cls;
  return cls;
}

}  // namespace ombrix
