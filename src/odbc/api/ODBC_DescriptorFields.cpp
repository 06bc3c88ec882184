/*
 * Reads and writes ODBC descriptor fields, one at a time or as a group per record, and copies one
 * descriptor onto another. A single-field request passes a check of its identifier, then record
 * selection, then a switch that moves the value between the caller's untyped pointer and the typed
 * record. The get and set bodies post failures on the descriptor and return FromErrorLevel, so the
 * posted records decide the result; a read past COUNT returns SQL_NO_DATA and posts nothing. Reads
 * of an implementation row descriptor first go through TIRDRead, which locks the statement and
 * makes sure its columns are described. CopyDesc does its own handle checks and locking.
 */
#include "odbc/api/ODBC_DescriptorFields.h"

#include <cstring>
#include <mutex>

#include "odbc/api/ODBC_ExportsFrame.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"

namespace ombrix {

using namespace odbcframe;
namespace F = descfield;

namespace {

// ---------------------------------------------------------------- output helpers

void Put16(void* p, int16_t v) {
  // Copying bytes instead of assigning through a cast pointer lets the application's buffer have
  // any alignment. A null target skips the store without an error, and the other Put helpers do
  // the same.
  if (p) std::memcpy(p, &v, 2);
}
void Put32(void* p, int32_t v) {
  if (p) std::memcpy(p, &v, 4);
}
void Put64(void* p, int64_t v) {
  if (p) std::memcpy(p, &v, 8);
}
void PutPtr(void* p, void* v) {
  if (p) std::memcpy(p, &v, sizeof v);
}

// A string field of a descriptor: length in bytes into a 32-bit word.
void PutDescString(TODBCObject& obj, const AnsiString& text, void* value, int32_t bufferLength,
                   int32_t* stringLength) {
  int32_t length = 0;
  // The last argument, true, makes the buffer length and the answered length count bytes.
  // GetDescRec leaves it out and gets characters.
  obj.PostErrorCode(StringToAppBuffer(InfoOf(obj), Utf8ToWide(text), value, bufferLength, length, true));
  // Stored whatever state the conversion gave, so the caller gets the length along with a posted
  // truncation.
  if (stringLength) *stringLength = length;
}

// ---------------------------------------------------------------- records

bool IsIRD(const TODBCDescriptors& d) { return d.Kind() == TDescriptorKind::dkIRD; }
bool IsIPD(const TODBCDescriptors& d) { return d.Kind() == TDescriptorKind::dkIPD; }
// Every other kind, explicit descriptors included, counts as an application descriptor wherever
// this answers false.
bool IsImplementation(const TODBCDescriptors& d) { return IsIRD(d) || IsIPD(d); }

// sError means the diagnostic is already posted, so callers just return. sNoData posts nothing and
// comes only from SelectForRead.
enum class TSelect { sOk, sNoData, sError };

// Record 0 is the bookmark record, which parameter descriptors never have.
TSelect SelectBookmark(TODBCDescriptors& d, TODBCBaseDescriptor*& record) {
  // A row descriptor whose bookmark record does not exist yet gets the same 07009 as the kinds
  // that cannot have one. An explicit descriptor is let through to the record test.
  if (d.Kind() == TDescriptorKind::dkAPD || IsIPD(d) || !d.BookmarkRecord()) {
    d.AddError(TSQLState::ss07009);
    return TSelect::sError;
  }
  record = d.BookmarkRecord();
  return TSelect::sOk;
}

// With a COUNT of 3, record 3 is read, record 4 gives sNoData, and record -1 is an error with
// 07009. Unlike SelectForWrite, this neither creates records nor raises COUNT.
TSelect SelectForRead(TODBCDescriptors& d, int16_t n, TODBCBaseDescriptor*& record) {
  if (n < 0) {
    d.AddError(TSQLState::ss07009);
    return TSelect::sError;
  }
  // Record 0 has to be sorted out before the COUNT test, which it would always pass.
  if (n == 0) return SelectBookmark(d, record);
  if (n > d.GetCount()) return TSelect::sNoData;
  record = d.GetRecord(n);
  return TSelect::sOk;
}

// Writing beyond COUNT raises COUNT first.
TSelect SelectForWrite(TODBCDescriptors& d, int16_t n, TODBCDescriptor*& record) {
  TODBCBaseDescriptor* base = nullptr;
  if (n < 0) {
    d.AddError(TSQLState::ss07009);
    return TSelect::sError;
  }
  if (n == 0) {
    // An application row descriptor's bookmark record is there to be set,
    // bound or not yet.
    if (d.Kind() == TDescriptorKind::dkARD || d.Kind() == TDescriptorKind::dkExplicit) d.CreateBookmarkRecord();
    // Only now, after the possible creation above, can the bookmark record be looked up. The kinds
    // that may not have one are still refused here.
    if (SelectBookmark(d, base) != TSelect::sOk) return TSelect::sError;
  } else {
    // With a COUNT of 2, a write to record 5 sets COUNT to 5 first, so that GetRecord finds record
    // 5. COUNT stays raised even if the field value is refused afterwards.
    if (n > d.GetCount()) d.SetCount(n);
    base = d.GetRecord(n);
  }
  // Reads work on the base class, but writes need the setters of TODBCDescriptor. A record of
  // another class, or a null one, gives null here and ends in HY016.
  record = dynamic_cast<TODBCDescriptor*>(base);
  if (!record) {
    d.AddError(TSQLState::ssHY016);
    return TSelect::sError;
  }
  return TSelect::sOk;
}

// The error records of one handle repeated on another (the message without
// the prefixes the records were composed with).
void CopyStatementErrors(TODBCObject& from, TODBCObject& to) {
  WideString prefix = WideString(SDiagPrefix) + from.MessagePrefix();
  TODBCError rec;
  // Diagnostic records are numbered from 1, and the loop ends at the first number for which
  // GetDiagRecord answers false.
  for (int32_t i = 1; from.GetDiagRecord(i, rec); ++i) {
    // Only errors are carried over. The test compares state indexes, so it relies on every error
    // state being ranked above NoDataLevel.
    if (static_cast<uint8_t>(rec.SQLState) <= NoDataLevel) continue;
    WideString text = rec.Message;
    // The message is reduced to its bare text before it is inserted again. If the two prefixes
    // were P and Q, "PQfailed" would become "failed", while P followed by just the default text
    // would become empty. A message that starts with neither form is passed on unchanged.
    WideString defaultText = WideString(SDiagPrefix) + Utf8ToWide(SQLStateEntry(rec.SQLState).DefaultText);
    if (text == defaultText)
      text.clear();
    else if (text.compare(0, prefix.size(), prefix) == 0)
      text.erase(0, prefix.size());
    rec.Message = std::move(text);
    to.InsertRecord(std::move(rec));
  }
}

// A read of an implementation row descriptor through its handle needs its
// statement described: the statement is pinned and held for the whole call.
class TIRDRead {
public:
  // False when the read may not go on (the reason posted on poster).
  bool Admit(TODBCDescriptors& d, TODBCObject& poster) {
    // Other kinds of descriptor, and a row descriptor with no statement, are admitted without
    // taking a lock.
    if (!IsIRD(d) || !d.Statement()) return true;
    // The statement is looked up again by its handle, which gives a reference that is kept for the
    // life of this object. If the handle no longer resolves, the read goes on without a lock.
    FPin = IsValidHandle(d.Statement()->Handle(), THandleType::htStatement, false);
    if (!FPin) return true;
    auto& stmt = static_cast<TODBCStatement&>(*FPin);
    // Taken before the state is examined, so that no other call can change the statement between
    // these tests and the reads that follow.
    FLock = std::unique_lock<TCallLock>(stmt.CallLock());
    if (stmt.State() == TStatementState::ssAllocated) {
      poster.AddError(TSQLState::ssHY007);
      return false;
    }
    // The tests run from left to right, so DescribePending is reached only for a statement whose
    // prepare was put off and which does not change data. It answers false when describing fails.
    if (stmt.PrepareDeferred && !stmt.IsDataChangeStatement() && !stmt.DescribePending()) {
      CopyStatementErrors(stmt, poster);
      // The statement's records may hold no error at all, since CopyStatementErrors skips
      // warnings. HY000 then makes sure the refused read is not reported as a success.
      if (poster.ErrorLevel() <= NoDataLevel) poster.AddError(TSQLState::ssHY000);
      return false;
    }
    return true;
  }

private:
  // The order of these two members matters. Members are destroyed in reverse, so the lock is
  // released while the pin still keeps the statement alive; swapped, the unlock could touch a
  // destroyed statement.
  THandleRef FPin;
  std::unique_lock<TCallLock> FLock;
};

// ---------------------------------------------------------------- field kinds

bool IsHeaderField(int16_t f) {
  switch (f) {
    case F::ArraySize: case F::ArrayStatusPtr: case F::BindOffsetPtr: case F::BindType:
    case F::RowsProcessedPtr: case F::Count: case F::AllocType: return true;
    default: return false;
  }
}

// Tells known identifiers from unknown ones and nothing more. Whether the kind of descriptor has
// the field is decided by IsDefinedField.
bool IsReadableRecordField(int16_t f) {
  switch (f) {
    case F::ConciseType: case F::DisplaySize: case F::Unsigned: case F::FixedPrecScale:
    case F::Updatable: case F::AutoUniqueValue: case F::CaseSensitive: case F::Searchable:
    case F::TypeName: case F::TableName: case F::SchemaName: case F::CatalogName: case F::Label:
    case F::BaseColumnName: case F::BaseTableName: case F::LiteralPrefix: case F::LiteralSuffix:
    case F::LocalTypeName: case F::DatetimeIntervalPrecision: case F::NumPrecRadix:
    case F::ParameterType: case F::RowVer: case F::Type: case F::Length: case F::OctetLengthPtr:
    case F::Precision: case F::Scale: case F::DatetimeIntervalCode: case F::Nullable:
    case F::IndicatorPtr: case F::DataPtr: case F::Name: case F::Unnamed: case F::OctetLength:
      return true;
    default: return false;
  }
}

// Independent of the kind of descriptor: SetRecordField itself turns down, for example,
// ParameterType on an application record. Fields that are only derived, such as Label or
// DisplaySize, are missing here and so give HY091.
bool IsWritableRecordField(int16_t f) {
  switch (f) {
    case F::ConciseType: case F::Type: case F::DatetimeIntervalCode:
    case F::DatetimeIntervalPrecision: case F::Length: case F::OctetLength: case F::Precision:
    case F::Scale: case F::NumPrecRadix: case F::DataPtr: case F::IndicatorPtr:
    case F::OctetLengthPtr: case F::ParameterType: case F::Name: case F::Unnamed: return true;
    default: return false;
  }
}

// Whether a field is defined for the kind of descriptor: the fields that
// describe result columns only for an IRD, those that describe types for
// implementation descriptors, the buffer fields only for application
// descriptors (explicit ones included).
bool IsDefinedField(const TODBCDescriptors& d, int16_t f) {
  // DataPtr on a parameter descriptor gives false, so GetDescField answers HY091. Fields in no
  // case, such as Count or ConciseType, exist for all kinds. Only reads ask this function; the
  // setters make their own tests.
  const bool ird = IsIRD(d), ipd = IsIPD(d), app = !IsImplementation(d);
  switch (f) {
    case F::ArraySize: case F::BindOffsetPtr: case F::BindType: return app;
    case F::RowsProcessedPtr: return !app;
    case F::DisplaySize: case F::Updatable: case F::AutoUniqueValue: case F::Searchable:
    case F::TableName: case F::BaseTableName: case F::SchemaName: case F::CatalogName: case F::Label:
    case F::BaseColumnName: case F::LiteralPrefix: case F::LiteralSuffix: return ird;
    case F::Unsigned: case F::FixedPrecScale: case F::CaseSensitive: case F::TypeName:
    case F::LocalTypeName: case F::RowVer: case F::Nullable: case F::Name: case F::Unnamed: return !app;
    case F::ParameterType: return ipd;
    case F::OctetLengthPtr: case F::IndicatorPtr: case F::DataPtr: return app;
    default: return true;
  }
}

// Used for parameter records, which are judged by their concise type alone: code 3 reports 1 and
// code 4 reports 0. Column records answer through their own IsFixedPrecScale.
bool IsFixedPrecScaleType(int16_t c) { return c == 2 || c == 3 || c == 6 || c == 7 || c == 8; }

// ---------------------------------------------------------------- reading

int GetHeaderField(TODBCDescriptors& d, int16_t f, void* value) {
  // GetDescField has already refused fields the kind does not have, so the zero and null branches
  // below are a fallback. The width of each store is part of the contract with the caller: 64 bits
  // for ArraySize, 32 for BindType, 16 for Count.
  bool impl = IsImplementation(d);
  switch (f) {
    case F::ArraySize: Put64(value, impl ? 0 : static_cast<int64_t>(d.GetArraySize())); break;
    case F::ArrayStatusPtr: PutPtr(value, d.ArrayStatusPtr); break;
    case F::BindOffsetPtr: PutPtr(value, impl ? nullptr : d.BindOffsetPtr); break;
    case F::BindType: Put32(value, impl ? 0 : d.BindType); break;
    case F::RowsProcessedPtr: PutPtr(value, impl ? d.RowsProcessedPtr : nullptr); break;
    case F::Count: Put16(value, Clamp16(d.GetCount())); break;
    case F::AllocType: Put16(value, d.AllocType()); break;
    default: break;
  }
  return FromErrorLevel;
}

int GetRecordField(TODBCDescriptors& d, TODBCBaseDescriptor& rec, int16_t f, void* value,
                   int32_t bufferLength, int32_t* stringLength) {
  // The concrete class of the record decides what can be answered. For a field its class lacks,
  // the caller's value is left untouched, except that the three buffer pointers read as null.
  auto* ird = dynamic_cast<TIRDesc*>(&rec);
  auto* ipd = dynamic_cast<TIPDesc*>(&rec);
  auto* app = dynamic_cast<TAppDesc*>(&rec);
  auto str = [&](const AnsiString& text) { PutDescString(d, text, value, bufferLength, stringLength); };
  // Dereferences ipd without a test, so it may be called only where ird or ipd is known to be set.
  // Each use below sits behind such a condition; a new one must too.
  auto facts = [&]() {
    if (ird) return ird->GetTypeFacts();
    return d.ColumnRules().GetTypeFacts(ipd->GetConciseType(), ipd->InternalSubType, nullptr);
  };
  switch (f) {
    case F::ConciseType: Put16(value, rec.GetConciseType()); break;
    case F::DisplaySize:
      if (ird) Put64(value, ird->GetDisplaySize());
      break;
    case F::Unsigned:
      // The field asks the opposite of IsSigned: a signed type stores 0, an unsigned one 1.
      if (ird || ipd) Put16(value, rec.IsSigned() ? 0 : 1);
      break;
    case F::FixedPrecScale:
      if (ird) Put16(value, ird->IsFixedPrecScale() ? 1 : 0);
      else if (ipd) Put16(value, IsFixedPrecScaleType(ipd->GetConciseType()) ? 1 : 0);
      break;
    case F::Updatable:
      if (ird) Put16(value, ird->GetUpdatable());
      break;
    case F::AutoUniqueValue:
      if (ird) Put32(value, ird->IsAutoUnique() ? 1 : 0);
      break;
    case F::CaseSensitive:
      if (ird || ipd) Put32(value, facts().CaseSensitive);
      break;
    case F::Searchable:
      if (ird) Put16(value, facts().Searchable);
      break;
    case F::TypeName:
      if (ird || ipd) str(facts().TypeName);
      break;
    case F::LocalTypeName:
      if (ird || ipd) str(facts().LocalTypeName);
      break;
    case F::LiteralPrefix:
      if (ird) str(facts().LiteralPrefix);
      break;
    case F::LiteralSuffix:
      if (ird) str(facts().LiteralSuffix);
      break;
    case F::TableName:
    // Both identifiers answer with the same table name; the driver makes no distinction between
    // them here.
    case F::BaseTableName:
      if (ird) str(ird->GetTableName());
      break;
    case F::SchemaName:
      if (ird) str(ird->GetSchemaName());
      break;
    case F::CatalogName:
      if (ird) str(ird->GetCatalogName());
      break;
    case F::Label:
      if (ird) str(ird->GetName());
      break;
    case F::BaseColumnName:
      if (ird) str(ird->GetBaseColumnName());
      break;
    case F::DatetimeIntervalPrecision: Put32(value, rec.GetDatetimeIntervalPrecision()); break;
    case F::NumPrecRadix: Put32(value, rec.GetNumPrecRadix()); break;
    case F::ParameterType:
      if (ipd) Put16(value, ipd->ParameterType);
      break;
    case F::RowVer:
      if (ird || ipd) Put16(value, 0);
      break;
    case F::Type: Put16(value, rec.GetType()); break;
    // Length is the column size worked out by ColumnSizeOf, while OctetLength below is read
    // straight from the record. The two can differ for the same record.
    case F::Length: Put64(value, ColumnSizeOf(rec)); break;
    case F::OctetLengthPtr: PutPtr(value, app ? app->OctetLengthPtr : nullptr); break;
    case F::Precision: Put16(value, rec.GetPrecision()); break;
    case F::Scale: Put16(value, rec.GetScale()); break;
    case F::DatetimeIntervalCode: Put16(value, rec.GetDatetimeIntervalCode()); break;
    case F::Nullable:
      // A parameter always reports 1, while a column reports its own value.
      if (ird) Put16(value, ird->GetNullable());
      else if (ipd) Put16(value, 1);
      break;
    case F::IndicatorPtr: PutPtr(value, app ? app->IndicatorPtr : nullptr); break;
    case F::DataPtr: PutPtr(value, app ? app->DataPtr : nullptr); break;
    case F::Name:
      if (ird) str(ird->GetName());
      else if (ipd) str(ipd->Name);
      break;
    case F::Unnamed:
      // Derived from the name and not stored: an empty name gives 1, which is SQL_UNNAMED, and any
      // other gives 0.
      if (ird) Put16(value, ird->GetName().empty() ? 1 : 0);
      else if (ipd) Put16(value, ipd->Name.empty() ? 1 : 0);
      break;
    case F::OctetLength: Put64(value, rec.GetOctetLength()); break;
    default: break;
  }
  return FromErrorLevel;
}

// ---------------------------------------------------------------- writing

int SetHeaderField(TODBCDescriptors& d, int16_t f, void* value) {
  // Integer fields travel in the pointer argument itself, while pointer fields store it as an
  // address. A break out of the switch means that the field cannot be set on this kind and leads
  // to the HY091 at the end.
  auto iv = reinterpret_cast<intptr_t>(value);
  bool app = !IsImplementation(d);
  switch (f) {
    case F::ArraySize:
      // Only the parameter kind needs refusing here, because SetDescField has already turned away
      // a row descriptor for this field.
      if (IsIPD(d)) break;
      // Through SetArraySize: every record's per-row array follows.
      if (TODBCDescriptors::AcceptArraySize(d, static_cast<uint64_t>(iv)))
        d.SetArraySize(static_cast<uint64_t>(iv));
      return FromErrorLevel;
    case F::ArrayStatusPtr: d.ArrayStatusPtr = value; return FromErrorLevel;
    case F::BindOffsetPtr:
      if (!app) break;
      d.SetBindOffsetPtr(value);
      return FromErrorLevel;
    case F::BindType:
      if (!app) break;
      d.SetBindType(static_cast<int32_t>(iv));
      return FromErrorLevel;
    case F::RowsProcessedPtr:
      if (app) break;
      d.RowsProcessedPtr = value;
      return FromErrorLevel;
    case F::Count: {
      // Only the low 16 bits count, and they are cut out before the sign test: 40000 becomes
      // -25536 and is refused with 07009. Zero is accepted.
      auto n = static_cast<int16_t>(iv);
      if (n < 0) {
        d.AddError(TSQLState::ss07009);
        return FromErrorLevel;
      }
      d.SetCount(n);
      return FromErrorLevel;
    }
    default: break;
  }
  d.AddError(TSQLState::ssHY091);
  return FromErrorLevel;
}

// The bookmark column's record takes only the C types of a bookmark: any
// other is no valid type for it.
bool TypeFitsRecord(const TODBCDescriptor& rec, int16_t type) {
  // Only the bookmark record of an application descriptor is restricted; every other record
  // passes, and the caller's own validity test decides.
  auto* app = dynamic_cast<const TAppDesc*>(&rec);
  return !app || !app->IsBookmarkRecord() || IsBookmarkCType(type);
}

int SetRecordField(TODBCDescriptors& d, TODBCDescriptor& rec, int16_t f, void* value,
                   int32_t bufferLength) {
  auto iv = reinterpret_cast<intptr_t>(value);
  auto* ipd = dynamic_cast<TIPDesc*>(&rec);
  auto* app = dynamic_cast<TAppDesc*>(&rec);
  // The 16-bit fields take the low half-word of the argument. For the pointer fields and the name
  // this value means nothing and is not used.
  auto i16 = static_cast<int16_t>(iv);
  // Refused values leave by break and not by return, so the Invalidate after the switch still runs
  // and an application record is unbound even when its new value was rejected.
  switch (f) {
    case F::ConciseType:
      if (!rec.IsValidType(i16) || !TypeFitsRecord(rec, i16)) {
        d.AddError(TSQLState::ssHY021);
        break;
      }
      rec.SetConciseType(i16);
      break;
    case F::Type:
      if (!rec.IsValidVerboseType(i16) || !TypeFitsRecord(rec, i16)) {
        d.AddError(TSQLState::ssHY021);
        break;
      }
      rec.SetType(i16);
      break;
    case F::DatetimeIntervalCode: rec.SetDatetimeIntervalCode(i16); break;
    case F::DatetimeIntervalPrecision: rec.SetDatetimeIntervalPrecision(static_cast<int32_t>(iv)); break;
    case F::Length: rec.SetLength(static_cast<int64_t>(iv)); break;
    case F::OctetLength: rec.SetOctetLength(static_cast<int64_t>(iv)); break;
    case F::Precision:
      rec.SetPrecision(i16);
      // Records that precision or scale was given explicitly. Scale and SetDescRec set the same
      // flag.
      rec.PrecisionScaleSet = true;
      break;
    case F::Scale:
      rec.SetScale(i16);
      rec.PrecisionScaleSet = true;
      break;
    // Accepted without being stored, though an application record is still unbound for it below.
    case F::NumPrecRadix: break;
    case F::DataPtr:
      // A false answer means the record's description does not hold together for binding, hence
      // HY021 and not a complaint about the pointer.
      if (!rec.SetDataPtr(value)) d.AddError(TSQLState::ssHY021);
      break;
    case F::IndicatorPtr:
    case F::OctetLengthPtr:
      if (!app) {
        d.AddError(TSQLState::ssHY091);
        break;
      }
      // SetLengthPointers takes both pointers at once, so the one not being set is passed back
      // with its present value.
      if (f == F::IndicatorPtr)
        app->SetLengthPointers(value, app->OctetLengthPtr);
      else
        app->SetLengthPointers(app->IndicatorPtr, value);
      break;
    case F::ParameterType:
      if (!ipd) {
        d.AddError(TSQLState::ssHY091);
        break;
      }
      // Just these three codes are taken; 3, for instance, gives HY105.
      if (i16 != 1 && i16 != 2 && i16 != 4) {
        d.AddError(TSQLState::ssHY105);
        break;
      }
      ipd->SetParameterType(i16);
      break;
    case F::Name: {
      if (!ipd) {
        d.AddError(TSQLState::ssHY091);
        break;
      }
      WideString text;
      TSQLState state = AppStringToString(InfoOf(d), value, bufferLength, text, true);
      // Any state other than success is posted and the old name is kept, so a partly converted
      // name is never stored.
      if (state != TSQLState::ssSuccess) {
        d.AddError(state);
        break;
      }
      ipd->SetName(WideToUtf8(text));
      break;
    }
    case F::Unnamed:
      // Only SQL_UNNAMED can be set: a name comes through SQL_DESC_NAME.
      if (!ipd || i16 != 1) {
        d.AddError(TSQLState::ssHY091);
        break;
      }
      ipd->SetUnnamed(i16);
      break;
    default: d.AddError(TSQLState::ssHY091); break;
  }
  // Any field of an application record but its three pointers unbinds it,
  // even when the value stays the same: the application binds it again
  // through SQL_DESC_DATA_PTR once its description is complete.
  if (app && f != F::DataPtr && f != F::IndicatorPtr && f != F::OctetLengthPtr) app->Invalidate();
  return FromErrorLevel;
}

}  // namespace

// ---------------------------------------------------------------- the bodies

int GetDescField(TODBCDescriptors& d, int16_t recNumber, int16_t field, void* value,
                 int32_t bufferLength, int32_t* stringLength) {
  // Tested before the statement is locked or described, so an invalid identifier costs no round of
  // describing.
  if ((!IsHeaderField(field) && !IsReadableRecordField(field)) || !IsDefinedField(d, field)) {
    d.AddError(TSQLState::ssHY091);
    return FromErrorLevel;
  }
  // Must live until the function returns: its destructor releases the statement lock that protects
  // the record being read.
  TIRDRead read;
  if (!read.Admit(d, d)) return FromErrorLevel;
  // Even header fields wait for Admit, because the COUNT of a row descriptor depends on the
  // statement having been described.
  if (IsHeaderField(field)) return GetHeaderField(d, field, value);
  TODBCBaseDescriptor* rec = nullptr;
  switch (SelectForRead(d, recNumber, rec)) {
    case TSelect::sNoData: return SQL_NO_DATA;
    case TSelect::sError: return FromErrorLevel;
    case TSelect::sOk: break;
  }
  return GetRecordField(d, *rec, field, value, bufferLength, stringLength);
}

int SetDescField(TODBCDescriptors& d, int16_t recNumber, int16_t field, void* value,
                 int32_t bufferLength) {
  // On a row descriptor only the status array and the rows-processed pointer belong to the
  // application; the rest describes the result set and gives HY016.
  if (IsIRD(d) && field != F::ArrayStatusPtr && field != F::RowsProcessedPtr) {
    d.AddError(TSQLState::ssHY016);
    return FromErrorLevel;
  }
  if (IsHeaderField(field)) return SetHeaderField(d, field, value);
  // Has to come before SelectForWrite, which could otherwise raise COUNT for a field that is then
  // refused.
  if (!IsWritableRecordField(field)) {
    d.AddError(TSQLState::ssHY091);
    return FromErrorLevel;
  }
  TODBCDescriptor* rec = nullptr;
  if (SelectForWrite(d, recNumber, rec) != TSelect::sOk) return FromErrorLevel;
  return SetRecordField(d, *rec, field, value, bufferLength);
}

int GetDescRec(TODBCDescriptors& d, int16_t recNumber, void* name, int16_t bufferLength,
               int16_t* stringLength, int16_t* type, int16_t* subType, int64_t* length,
               int16_t* precision, int16_t* scale, int16_t* nullable) {
  TIRDRead read;
  if (!read.Admit(d, d)) return FromErrorLevel;
  TODBCBaseDescriptor* rec = nullptr;
  switch (SelectForRead(d, recNumber, rec)) {
    case TSelect::sNoData: return SQL_NO_DATA;
    case TSelect::sError: return FromErrorLevel;
    case TSelect::sOk: break;
  }
  auto* ird = dynamic_cast<TIRDesc*>(rec);
  auto* ipd = dynamic_cast<TIPDesc*>(rec);
  // Application records have no name, so they answer an empty string.
  AnsiString text = ird ? ird->GetName() : (ipd ? ipd->Name : AnsiString());
  int32_t chars = 0;
  d.PostErrorCode(StringToAppBuffer(InfoOf(d), Utf8ToWide(text), name, bufferLength, chars));
  if (stringLength) *stringLength = Clamp16(chars);
  if (type) *type = rec->GetType();
  if (subType) *subType = rec->GetDatetimeIntervalCode();
  if (length) WriteInt64(length, rec->GetOctetLength());
  if (precision) *precision = rec->GetPrecision();
  if (scale) *scale = rec->GetScale();
  // Application records report 0 and parameters 1; only a column has a value of its own.
  if (nullable) *nullable = ird ? ird->GetNullable() : (ipd ? 1 : 0);
  return FromErrorLevel;
}

int SetDescRec(TODBCDescriptors& d, int16_t recNumber, int16_t type, int16_t subType,
               int64_t length, int16_t precision, int16_t scale, void* data, void* stringLength,
               void* indicator) {
  if (IsIRD(d)) {
    d.AddError(TSQLState::ssHY016);
    return FromErrorLevel;
  }
  TODBCDescriptor* rec = nullptr;
  if (SelectForWrite(d, recNumber, rec) != TSelect::sOk) return FromErrorLevel;
  // The description is completed first and the data pointer set last, because SetDataPtr is the
  // step that can refuse the combination.
  rec->SetType(type);
  rec->SetDatetimeIntervalCode(subType);
  rec->SetOctetLength(length);
  rec->SetPrecision(precision);
  rec->SetScale(scale);
  rec->PrecisionScaleSet = true;
  if (!rec->SetDataPtr(data)) {
    d.AddError(TSQLState::ssHY021);
    // Leaves before the length pointers are touched, so after a refusal they are not the ones
    // passed in this call.
    return FromErrorLevel;
  }
  // SetLengthPointers takes the indicator first, the reverse of this function's parameter order.
  if (auto* app = dynamic_cast<TAppDesc*>(rec)) app->SetLengthPointers(indicator, stringLength);
  return FromErrorLevel;
}

// Nothing may leave this function as an exception, since it is noexcept; the outer catch turns
// whatever is thrown into SQL_ERROR.
SQLRETURN CopyDesc(SQLHDESC sourceHandle, SQLHDESC targetHandle) noexcept {
  try {
    THandleRef source = IsValidHandle(sourceHandle, THandleType::htDescriptor, false);
    THandleRef target = IsValidHandle(targetHandle, THandleType::htDescriptor, false);
    if (!source || !target) return SQL_INVALID_HANDLE;
    // Both handles are held for the call, locked together so that two
    // copies in opposite directions cannot block each other; their
    // connections first, as every call on a descriptor does.
    TODBCObject* sourceSession = odbcframe::SessionOwner(*source);
    TODBCObject* targetSession = odbcframe::SessionOwner(*target);
    // Declared ahead of the descriptor locks, so the connections are released last.
    std::unique_lock<TCallLock> lockSourceSession, lockTargetSession;
    // Built with defer_lock so that nothing is locked until it is known which locks exist. With
    // one shared connection the target's lock stays without a mutex, which the tests on mutex()
    // below detect.
    if (sourceSession) lockSourceSession = std::unique_lock<TCallLock>(sourceSession->CallLock(), std::defer_lock);
    if (targetSession && targetSession != sourceSession)
      lockTargetSession = std::unique_lock<TCallLock>(targetSession->CallLock(), std::defer_lock);
    if (lockSourceSession.mutex() && lockTargetSession.mutex())
      std::lock(lockSourceSession, lockTargetSession);
    else if (lockSourceSession.mutex())
      lockSourceSession.lock();
    else if (lockTargetSession.mutex())
      lockTargetSession.lock();
    std::unique_lock<TCallLock> lockSource(source->CallLock(), std::defer_lock);
    std::unique_lock<TCallLock> lockTarget(target->CallLock(), std::defer_lock);
    // A descriptor may be copied onto itself. Its single lock is then taken once; handing both
    // wrappers to std::lock would lock the same object twice.
    if (source == target)
      lockTarget.lock();
    else
      std::lock(lockSource, lockTarget);
    source->ClearErrors();
    target->ClearErrors();
    auto& src = static_cast<TODBCDescriptors&>(*source);
    auto& dst = static_cast<TODBCDescriptors&>(*target);
    // Refused before the source is read, so no statement is described for a copy that cannot
    // happen.
    if (IsIRD(dst)) {
      dst.AddError(TSQLState::ssHY016);
      return SQL_ERROR;
    }
    TIRDRead read;
    bool admitted = true;
    Guarded(src, [&] { admitted = read.Admit(src, src); });
    // admitted is assigned only if Admit returns, and otherwise keeps its initial true. The error
    // level is therefore tested as well.
    if (!admitted || src.ErrorLevel() > NoDataLevel) {
      // Applications read a copy's diagnostics on its target.
      CopyStatementErrors(src, dst);
      return SQL_ERROR;
    }
    Guarded(dst, [&] {
      if (!dst.CopyFrom(src)) dst.AddError(TSQLState::ssHY021);
    });
    return ErrorLevelResult(dst);
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // namespace ombrix
