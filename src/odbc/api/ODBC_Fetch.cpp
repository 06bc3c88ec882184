#include "odbc/api/ODBC_Fetch.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <typeinfo>

#include "conversion/NXDataTypeMap.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapText.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_FetchText.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

namespace {

using S = TStatementState;

constexpr int16_t SQL_C_DECIMAL = 3;
// The precision SQLGetData reads a SQL_C_NUMERIC value with (the most digits
// its structure holds), as an application record of that type starts with.
constexpr int16_t kDefaultNumericPrecision = 38;

const char SNoFieldForColumn[] = "Internal error on set field map rule";
const char SCharacterNotShown[] =
    "A character of the value could not be shown and was replaced: '?' for a character the application's "
    "code set cannot hold, U+FFFD for bytes that are no character of the results' character set";

struct FreeBuf {
  void operator()(void* p) const { std::free(p); }
};

bool IsError(TSQLState s) { return static_cast<uint8_t>(s) > NoDataLevel; }
bool IsWarning(TSQLState s) {
  return s != TSQLState::ssSuccess && static_cast<uint8_t>(s) <= LastWarningLevel;
}

TSQLState Worse(TSQLState a, TSQLState b) {
  return static_cast<uint8_t>(a) >= static_cast<uint8_t>(b) ? a : b;
}

int32_t ClampInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// The width of one character of a text buffer type; 0 for other types.
int32_t TextUnit(uint16_t internalType) {
  switch (internalType) {
    case dtAStr: return 1;
    case dtWStr: return 2;
    case dtODBCUCS4String: return 4;
    default: return 0;
  }
}

// The octet length reported for a fixed-size buffer.
int64_t FixedLengthOf(TODBCStatement& stmt, const TAppDesc& app, uint16_t type) {
  int32_t n = GetCTypeOctetLength(app.GetConciseType());
  if (n == 0) n = FixedOctets(type);
  if (n == 0) n = stmt.RecordSet().GetBufferSize(type, ClampInt32(app.BufferLength));
  return n;
}

// Records of application descriptors (implicit or explicit) are all
// application records; a bookmark record exists only in an ARD or an IRD.
bool HoldsAppRecords(const TODBCDescriptors& d) {
  const TDescriptorKind k = d.Kind();
  return k == TDescriptorKind::dkARD || k == TDescriptorKind::dkAPD || k == TDescriptorKind::dkExplicit;
}

TAppDesc* AppRecord(TODBCDescriptors& d, int32_t i) {
  TODBCBaseDescriptor* rec;
  if (i == 0)
    rec = d.BookmarkRecord();
  else if (i < 1 || i > d.GetCount())
    return nullptr;
  else
    rec = d.GetRecord(i);
  if (HoldsAppRecords(d)) return static_cast<TAppDesc*>(rec);
  return dynamic_cast<TAppDesc*>(rec);
}

TIRDesc* IRDRecord(TODBCStatement& stmt, int32_t i) {
  TODBCDescriptors& ird = *stmt.IRD;
  if (i < 1 || i > ird.GetCount()) return nullptr;
  TODBCBaseDescriptor* rec = ird.GetRecord(i);
  if (ird.Kind() == TDescriptorKind::dkIRD) return static_cast<TIRDesc*>(rec);
  return dynamic_cast<TIRDesc*>(rec);
}

void PostRowError(TODBCStatement& stmt, TSQLState state, uint64_t row, int32_t column) {
  stmt.InsertError(static_cast<int64_t>(row) + 1, column, state, {});
}

// A column is bound with a data buffer, a length/indicator buffer or both.
bool IsBound(const TAppDesc& app) { return app.DataPtr || app.IndicatorPtr || app.OctetLengthPtr; }

TODBCBookmarks& BookmarksOf(TODBCStatement& stmt) {
  if (!stmt.Bookmarks) stmt.Bookmarks = std::make_shared<TODBCBookmarks>();
  return *stmt.Bookmarks;
}

}  // namespace

TConverterManager* ConverterManagerOf(TODBCStatement& stmt) {
  if (TODBCEnvironment* env = RootEnvironment(stmt))
    if (TConverterManager* m = env->Class().ProcessConverterManager()) return m;
  if (const TODBCEnvironmentClass* cls = EnvironmentClass())
    if (TConverterManager* m = cls->ProcessConverterManager()) return m;
  if (TNXMapRules* rules = stmt.RecordSet().GetDataTypeMap()) return rules->GetConverterManager();
  return nullptr;
}

const TFormatSettings& FormatSettingsOf(TODBCStatement& stmt) {
  // Only connection objects carry the connection handle type.
  TODBCObject* owner = stmt.Owner();
  if (owner && owner->HandleType() == THandleType::htConnection)
    return static_cast<TODBCConnection*>(owner)->ConnectionFormatSettings();
  return DriverFormatSettings();
}

TConvertStatus ConvertRecordValue(TODBCStatement& stmt, TFieldDesc& field, void* recBuf,
                                  TOnDemandConverter& converter, void* dest, int32_t destLen, int32_t destScale,
                                  int32_t& sourceLen) {
  TNXRecordSet& rs = stmt.RecordSet();
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = rs.GetFieldBuf(recBuf, field, len, blank, native);
  std::unique_ptr<void, FreeBuf> ownValue(native ? nullptr : value);
  if (!value) return TConvertStatus::csInvalidDataMapping;
  void* source = rs.GetBufForDataMappingConverter(value, field.DataType(), field.HasParent(), true);
  std::unique_ptr<void, FreeBuf> ownSource(source != value ? source : nullptr);
  TConvertInfo info;
  info.StringHeap = &rs.StringHeap();
  info.Source = source;
  info.SourceOffset = 0;
  info.SourceLen = field.HasValueLen() ? len : field.Length;
  info.SourceScale = field.Scale;
  info.Dest = dest;
  info.DestOffset = 0;
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &FormatSettingsOf(stmt);
  const TConvertStatus status = converter.Converter(info);
  sourceLen = info.SourceLen;
  return status;
}


TNXFieldDesc* NXFieldOf(TFieldDesc* field) {
  if (!field) return nullptr;
  // A class once found to derive from TNXFieldDesc always does: the object's
  // type_info being that class's is then proof enough.
  static std::atomic<const std::type_info*> known{nullptr};
  const std::type_info& type = typeid(*field);
  if (&type == known.load(std::memory_order_acquire)) return static_cast<TNXFieldDesc*>(field);
  auto* nx = dynamic_cast<TNXFieldDesc*>(field);
  if (nx && static_cast<TFieldDesc*>(nx) == field) known.store(&type, std::memory_order_release);
  return nx;
}

// ---------------------------------------------------------------- bookmarks

uint64_t TODBCBookmarks::GetBookmark(TItemHeader* item) {
  const uint32_t serial = ItemSerial(item);
  const auto [at, added] = FNumbers.try_emplace(item, FItems.size());
  if (!added) {
    if (FItems[static_cast<size_t>(at->second)].Serial == serial) return at->second;
    // A new row in the slot of a row the list knew.
    at->second = FItems.size();
  }
  FItems.push_back({item, serial});
  return at->second;
}

TODBCBookmarks::TEntry TODBCBookmarks::Find(uint64_t bookmark) const {
  return bookmark < FItems.size() ? FItems[static_cast<size_t>(bookmark)] : TEntry{};
}

TItemHeader* TODBCBookmarks::FindItem(uint64_t bookmark, const TMemData& store) const {
  const TEntry e = Find(bookmark);
  // (The serial number is read only from a slot in use.)
  if (!e.Item || !store.IsLiveItem(e.Item) || ItemSerial(e.Item) != e.Serial) return nullptr;
  return e.Item;
}

void TODBCBookmarks::Forget(TItemHeader* item) {
  const auto at = FNumbers.find(item);
  if (at == FNumbers.end()) return;
  FItems[static_cast<size_t>(at->second)] = {};
  FNumbers.erase(at);
}

void TODBCBookmarks::Clear() {
  FItems.clear();
  FNumbers.clear();
  FItems.push_back({});
}

void TODBCStatement::ClearFetchedRows() {
  FetchedRowArray.clear();
  ExtendedFetchRowset = false;
  ExtendedFetchStatus = nullptr;
  RowsFetched = RowsInError = 0;
  FetchFirstItem = FetchCurrentItem = nullptr;
  if (Bookmarks) Bookmarks->Clear();
  GetDataRowMark = -1;
  GetDataColumn = -1;
  GetDataOffset = 0;
  GetDataDone = false;
  GetDataKept = TGetDataKept();
  for (TGetDataColumn& c : GetDataColumns) c.Ready = false;
  ColumnsInBuffers.clear();
}

int64_t TODBCStatement::CurrentRowNumber() {
  if (RowsFetched == 0 || CurrentRow < 0 || static_cast<uint64_t>(CurrentRow) >= RowsFetched ||
      static_cast<size_t>(CurrentRow) >= FetchedRowArray.size())
    return -1;
  if (CursorKind == 0) return FetchFirstRow + CurrentRow + 1;
  TItemHeader* item = FetchedRowArray[static_cast<size_t>(CurrentRow)].Item;
  // Rows kept apart as stored rows are numbered among them.
  if (RecordSet().HoldsStoredRows()) return item ? RecordSet().StoredRowNumberOf(item) : 0;
  // Numbers count from the first row: the rows left behind come back.
  if (RecordSet().GetRowsLeftBehind()) RecordSet().FetchAll();
  return item ? std::max<int64_t>(0, RecordSet().RowNumberOf(item)) : 0;
}

// ---------------------------------------------------------------- SQLBindCol

void BindColumn(TODBCStatement& stmt, uint16_t column, int16_t targetType, void* target,
                int64_t bufferLength, void* lengthOrIndicator) {
  TAppDesc probe(nullptr);
  if (!probe.IsValidType(targetType)) {
    stmt.AddError(TSQLState::ssHY003);
    return;
  }
  if (bufferLength < 0) {
    stmt.AddError(TSQLState::ssHY090);
    return;
  }
  // Column 0 is the bookmark column, which exists only while bookmarks are on.
  if (column == 0 && stmt.UseBookmarks == TUseBookmarks::ubOff) {
    stmt.AddError(TSQLState::ss07009);
    return;
  }
  // A buffer that cannot take a bookmark is refused here, not at every
  // fetch: another C type than SQL_C_BOOKMARK or SQL_C_VARBOOKMARK (07006),
  // or a variable bookmark's buffer under its 8 bytes (HY090).
  if (column == 0 && target) {
    const TSQLState refusal = BookmarkBufferState(targetType, bufferLength);
    if (refusal != TSQLState::ssSuccess) {
      stmt.AddError(refusal);
      return;
    }
  }
  // A column beyond those of the open result cannot be bound; before the
  // result is open any column can.
  if (column > 0 && stmt.State() >= S::ssCursorOpen && column > stmt.IRD->GetCount()) {
    stmt.AddError(TSQLState::ss07009);
    return;
  }
  TODBCDescriptors& ard = *stmt.ARD;
  // A length/indicator buffer without a data buffer is a binding too: each
  // fetch writes SQL_NULL_DATA or the value's length into it.
  if (target || lengthOrIndicator) {
    TAppDesc* rec = nullptr;
    if (column == 0) {
      ard.CreateBookmarkRecord();
      rec = dynamic_cast<TAppDesc*>(ard.BookmarkRecord());
    } else {
      if (ard.GetCount() < column) ard.SetCount(column);
      rec = dynamic_cast<TAppDesc*>(ard.GetRecord(column));
    }
    if (!rec) {
      stmt.AddError(TSQLState::ssHY021);
      return;
    }
    rec->SetConciseType(targetType);
    rec->SetOctetLength(bufferLength);
    if (!target) {
      rec->SetDataPtr(nullptr);
      const int16_t internal = ard.CTypeToInternalType(rec->GetConciseType());
      if (internal < 0) {
        stmt.AddError(TSQLState::ssHY021);
        return;
      }
      rec->SetInternalType(static_cast<uint16_t>(internal), 0);
    } else if (!rec->SetDataPtr(target)) {
      stmt.AddError(TSQLState::ssHY021);
      return;
    }
    rec->SetLengthPointers(lengthOrIndicator, lengthOrIndicator);
    return;
  }
  // Unbinding.
  if (column == 0) {
    ard.FreeBookmarkRecord();
    return;
  }
  const int32_t count = ard.GetCount();
  if (column == count) {
    int32_t n = count - 1;
    while (n >= 1) {
      auto* last = dynamic_cast<TAppDesc*>(ard.GetRecord(n));
      if (last && IsBound(*last)) break;
      --n;
    }
    ard.SetCount(n);
  } else if (column < count) {
    if (auto* rec = dynamic_cast<TAppDesc*>(ard.GetRecord(column))) {
      rec->SetDataPtr(nullptr);
      rec->SetLengthPointers(nullptr, nullptr);
    }
  }
}

// ---------------------------------------------------------------- converters

bool ColumnTypesCompatible(const TAppDesc& app, uint16_t f, int32_t fieldLength, int32_t fieldScale,
                           bool fetchIntoBoundBuffers, bool dataAtExec) {
  const uint16_t a = app.InternalType;
  // The driver's 8-bit text (UTF-8) goes as it is only into a UTF-8
  // application's buffer.
  const bool text = ((f == dtAStr || f == dtExtAStr) && a == dtAStr && DefaultCodePage() == CP_UTF8) ||
                    ((f == dtWStr || f == dtExtWStr) && a == dtWStr) || (f == dtBytes && a == dtBytes) ||
                    (fetchIntoBoundBuffers && (f == dtVarBytes || f == dtExtVarBytes) && a == dtBytes);
  if (text) return !dataAtExec && app.BufferLength >= fieldLength;
  // In another code page it is converted, however short the column.
  if (f == dtAStr && a == dtAStr) return false;
  if (f == a) {
    if (f == dtODBCNumeric || f == dtODBCDecimal)
      return app.Precision == fieldLength && app.Scale == fieldScale;
    return true;
  }
  return f == dtBool && (a == dtInt16 || a == dtUInt16);
}

bool ServerTextAsConverted(TODBCStatement& stmt, uint16_t fieldType, const TAppDesc& app) {
  switch (fieldType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64:
    case dtODBCDecimal: case dtFloat: case dtSQLTimeStamp: break;
    default: return false;
  }
  const int32_t unit = app.InternalType == dtAStr ? 1 : app.InternalType == dtWStr ? 2 : 0;
  if (unit == 0 || app.GetOctetLength() < 2 * unit) return false;
  switch (fieldType) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64:
    case dtUInt8: case dtUInt16: case dtUInt32: case dtUInt64: return true;
    case dtODBCDecimal:
    case dtFloat: return FormatSettingsOf(stmt).DecimalSeparator == '.';
    case dtSQLTimeStamp: {
      const TFormatSettings& fs = FormatSettingsOf(stmt);
      return fs.ShortDateFormat == "yyyy-mm-dd" && (fs.LongTimeFormat == "hh:mm:ss" || fs.LongTimeFormat == "hh:nn:ss") &&
             fs.TimeSeparator == ':';
    }
    default: return false;
  }
}

bool SetColumnConverter(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird,
                        TOnDemandConverter*& converter) {
  TFieldDesc* field = ird.FieldDesc;
  if (!field) throw Exception(SNoFieldForColumn);
  app.NeedsConverter = false;
  converter = nullptr;
  if (!IsBound(app)) return true;
  // SQL_C_DEFAULT takes the C type of the column as it is now: a statement
  // executed again may find the column of another type.
  if (app.InternalType == 0 || app.GetConciseType() == SQL_C_DEFAULT) {
    // A column described as SQL_BIT reads as SQL_C_BIT, one byte, whatever
    // number holds it.
    int16_t cType =
        ird.GetConciseType() == SQL_BIT ? SQL_C_BIT : stmt.IRD->InternalTypeToCType(field->DataType());
    if (cType == SQL_C_NUMERIC) cType = 1;
    const int16_t internal = stmt.IRD->CTypeToInternalType(cType);
    if (internal <= 0) {
      stmt.AddError(TSQLState::ssHY021);
      return false;
    }
    if (internal != app.InternalType) app.SetInternalType(static_cast<uint16_t>(internal), 0);
  }
  // Text whose bytes may be no UTF-8 is decoded, never copied as it is.
  if ((converter = ird.CheckedTextConverter(field->DataType(), app.InternalType))) return true;
  if (ColumnTypesCompatible(app, field->DataType(), field->Length, field->Scale,
                            stmt.FetchIntoBoundBuffers, false))
    return true;
  uint16_t source = field->DataType();
  // A TIME column read as a timestamp takes the current date.
  if (app.InternalType == dtSQLTimeStamp && source == dtDateTime && ird.GetConciseType() == SQL_TYPE_TIME) {
    converter = TimeColumnToSQLTimeStampConverter();
    return true;
  }
  // Values the column reads otherwise than its record's type says.
  if ((converter = ird.ColumnConverter(source, app.InternalType))) return true;
  if (source == dtVarBytes) source = dtBytes;
  if (source == dtExtVarBytes) source = dtExtBytes;
  // Text between the 8-bit and the 16-bit forms goes through the code page
  // of 8-bit texts; the registry's pairs carry single bytes as characters.
  converter = TextTranscoder(source, app.InternalType);
  if (!converter) {
    if (TConverterManager* manager = ConverterManagerOf(stmt)) {
      converter = manager->DetectOnDemandConverter(source, app.InternalType);
      if (!converter && app.InternalType == dtODBCUCS4String) converter = UCS4ViaUTF16(source, *manager);
    }
  }
  if (!converter || !converter->Converter) {
    converter = nullptr;
    stmt.AddError(TSQLState::ss07006);
    return false;
  }
  return true;
}

namespace {

// Whether the record's last converter choice was made for this column of
// the result of this field generation.
bool ChosenFor(const TAppDesc& app, const TIRDesc& ird, uint64_t generation) {
  return app.KeptConverter.Field == ird.FieldDesc && app.KeptConverter.FieldsGeneration == generation;
}

}  // namespace

bool SetBoundColumnConverters(TODBCStatement& stmt, int32_t* refused) {
  if (stmt.State() == S::ssPosDataComplete) return true;
  const int32_t n = std::min(stmt.ARD->GetCount(), stmt.IRD->GetCount());
  const uint64_t generation = stmt.RecordSet().FieldsGeneration();
  for (int32_t c = 1; c <= n; ++c) {
    TAppDesc* app = AppRecord(*stmt.ARD, c);
    TIRDesc* ird = IRDRecord(stmt, c);
    if (!app || !ird) continue;
    // A record bound or unbound since its converter was chosen (through
    // its pointers alone) chooses again: a choice for an unbound record is
    // no converter.
    const bool bound = IsBound(*app);
    TAppDesc::TKeptConverter& kept = app->KeptConverter;
    // The record's last choice was made for this column of this result: an
    // explicit descriptor may serve other statements too, whose results
    // need their own choice.
    if (!app->NeedsConverter && kept.Bound == bound && ChosenFor(*app, *ird, generation)) continue;
    auto* field = NXFieldOf(ird->FieldDesc);
    // The choice reads this record (unchanged while the kept one is valid),
    // the field's type, length and scale (the same field of the same list)
    // and the fetch mode; the field still holds what it was given.
    if (kept.Valid && kept.Bound == bound && ChosenFor(*app, *ird, generation) &&
        kept.FetchIntoBoundBuffers == stmt.FetchIntoBoundBuffers &&
        (field ? field->MapConverter : nullptr) == kept.Converter) {
      app->NeedsConverter = false;
      continue;
    }
    kept.Valid = false;
    TOnDemandConverter* converter = nullptr;
    const size_t errors = stmt.GetErrorCount();
    kept.Bound = bound;
    kept.Field = ird->FieldDesc;
    kept.FieldsGeneration = generation;
    if (!SetColumnConverter(stmt, *app, *ird, converter)) {
      // Refused again by the next fetch.
      app->NeedsConverter = true;
      if (refused) *refused = c;
      return false;
    }
    if (field) field->MapConverter = converter;
    // A TIME column read as a timestamp also reads the IRD's type; a choice
    // that posted anything is made again.
    const uint16_t source = ird->FieldDesc->DataType();
    kept.Valid = field && stmt.GetErrorCount() == errors &&
                 !(app->InternalType == dtSQLTimeStamp && source == dtDateTime);
    kept.Converter = converter;
    kept.FetchIntoBoundBuffers = stmt.FetchIntoBoundBuffers;
  }
  return true;
}

// ---------------------------------------------------------------- one value

namespace {

// A text or binary value copied as it is, from `offset` units on, cut to
// the buffer's capacity; answers 01004 when cut.
TSQLState CopyVariableValue(TODBCStatement& stmt, TAppDesc& app, uint16_t bufferType,
                            const TFieldDesc& field, const void* value, uint16_t valueLen,
                            uint64_t row, int64_t offset, int64_t& outLength) {
  const uint16_t f = field.DataType();
  const bool ext = f == dtExtAStr || f == dtExtWStr || f == dtExtVarBytes;
  const uint8_t* data = static_cast<const uint8_t*>(ext ? GetUnalignedPtr(value) : value);
  const int32_t unit = bufferType == dtWStr ? 2 : 1;
  const bool terminated = bufferType != dtBytes;
  int64_t total = valueLen;
  if (!data) total = 0;
  int64_t remaining = std::max<int64_t>(0, total - offset);
  outLength = remaining;
  uint8_t* dest = app.GetDataAddress(row);
  int64_t capacity = app.BufferLength;
  // A character buffer too small for the terminator takes nothing.
  const bool room = !terminated || app.GetOctetLength() >= unit;
  if (!room) capacity = 0;
  const int64_t n = std::min(remaining, capacity);
  if (dest && n > 0) std::memcpy(dest, data + offset * unit, static_cast<size_t>(n * unit));
  if (dest && terminated && room) std::memset(dest + n * unit, 0, static_cast<size_t>(unit));
  (void)stmt;
  // Without a data buffer only the length is asked for: nothing is cut.
  return dest && remaining > capacity ? TSQLState::ss01004 : TSQLState::ssSuccess;
}

// A date or timestamp structure (year, month and day as 16-bit values
// first) with a zero month or day: MySQL's zero date.
bool ZeroDateAt(const void* value) {
  const uint16_t month = GetUnaligned<uint16_t>(BytePtr(value, 2));
  const uint16_t day = GetUnaligned<uint16_t>(BytePtr(value, 4));
  return month == 0 || day == 0;
}

bool IsZeroDate(TNXRecordSet& rs, const TFieldDesc& field, void* recBuf) {
  const uint16_t f = field.DataType();
  if (f != dtODBCDate && f != dtSQLTimeStamp && f != dtSQLTimeStampOffset) return false;
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = rs.GetFieldBuf(recBuf, field, len, blank, native);
  std::unique_ptr<void, FreeBuf> own(native ? nullptr : value);
  return value && !blank && ZeroDateAt(value);
}

// The indicator of a value that is not NULL: 0. Where it shares its word with
// the length, the record set may already have written the length there while
// fetching; only a NULL mark left from an earlier row is cleared then.
inline void ClearIndicator(uint8_t* ind, const uint8_t* lengthAddress) {
  if (ind && (ind != lengthAddress || ReadBuffer<int64_t>(ind) == -1)) WriteBuffer<int64_t>(ind, 0);
}

// A NULL value (or a zero date read into a buffer other than text): into the indicator,
// or 22002 for a column without one.
TSQLState MoveNullValue(TODBCStatement& stmt, TAppDesc& app, uint64_t row, int32_t column) {
  if (app.IndicatorPtr) {
    stmt.SetNullValue(app, row);
    return TSQLState::ssSuccess;
  }
  PostRowError(stmt, TSQLState::ss22002, row, column);
  return TSQLState::ss22002;
}

// A value the record set wrote into the bound buffer while fetching: a length
// beyond the buffer's capacity tells that it was cut (01004).
TSQLState CheckWrittenLength(TODBCStatement& stmt, TAppDesc& app, uint64_t row, int32_t column,
                             const uint8_t* lengthAddress) {
  if (!lengthAddress) return TSQLState::ssSuccess;
  const int64_t written = ReadBuffer<int64_t>(lengthAddress);
  const int32_t unit = TextUnit(app.InternalType);
  const int64_t units = unit > 0 ? written / unit : written;
  if (written >= 0 && units > app.BufferLength) {
    PostRowError(stmt, TSQLState::ss01004, row, column);
    return TSQLState::ss01004;
  }
  return TSQLState::ssSuccess;
}

// ODBC's rule for a date, a time or a time stamp into a character buffer:
// a buffer with room for the value up to its seconds (a date's ten
// characters, a time's eight, or more with a sign or three hour digits, a
// time stamp's 19) and the terminator receives the value with its fraction
// cut (01004); only a shorter one is out of range (22003), never a part of
// the date or time. `status` is the conversion's answer for the buffer at
// `dest` (`octets` bytes of `unit`-byte characters); the answer that
// stands is returned, with `info.SourceLen` the whole value's length when
// the value was cut here. Other values keep their answer.
TConvertStatus TemporalIntoText(TOnDemandConverter& converter, TConvertInfo& info, uint16_t fieldType,
                                int32_t unit, int64_t octets, uint8_t* dest, TConvertStatus status) {
  if (status != TConvertStatus::csValueOverflow && status != TConvertStatus::csStringTruncated) return status;
  if (unit <= 0 || !dest || info.SourceOffset != 0) return status;
  const bool stamp = fieldType == dtSQLTimeStamp || fieldType == dtDateTime || fieldType == dtSQLTimeStampOffset;
  const bool date = fieldType == dtDate || fieldType == dtDateStruct;
  const bool time = fieldType == dtTime || fieldType == dtTimeStruct || fieldType == dtTimeSpanStruct;
  if (!stamp && !date && !time) return status;
  // The whole text, into room of its own.
  alignas(8) uint8_t whole[256];
  std::memset(whole, 0, sizeof whole);
  const int64_t capacity = static_cast<int64_t>(sizeof whole) / unit - 1;
  TConvertInfo full = info;
  full.Dest = whole;
  full.DestLen = static_cast<int32_t>(capacity);
  if (converter.Converter(full) != TConvertStatus::csSuccess) return status;
  const int64_t length = full.SourceLen;
  auto at = [&](int64_t k) -> uint32_t {
    if (unit == int32_t{sizeof(uint8_t)}) return whole[k];
    if (unit == int32_t{sizeof(uint16_t)}) return GetUnaligned<uint16_t>(whole + 2 * k);
    return GetUnaligned<uint32_t>(whole + 4 * k);
  };
  if (length < 0 || length > capacity) return status;
  // (Nothing past the text is read.)
  auto ch = [&](int64_t k) -> uint32_t { return k < length ? at(k) : 0; };
  auto digit = [&](int64_t k) { return ch(k) >= '0' && ch(k) <= '9'; };
  // "yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd", or a time "hh:mm:ss" with its
  // sign and as many hour digits as it has ("-838:59:59")
  int64_t kSeconds = stamp ? 19 : 10;
  bool shaped = stamp ? ch(4) == '-' && ch(10) == ' ' && ch(13) == ':' : ch(4) == '-' && ch(7) == '-';
  if (time) {
    const int64_t sign = ch(0) == '-' ? 1 : 0;
    int64_t colon = sign;
    while (digit(colon)) ++colon;
    kSeconds = colon + 6;
    shaped = colon > sign && ch(colon) == ':' && digit(colon + 1) && digit(colon + 2) && ch(colon + 3) == ':' &&
             digit(colon + 4) && digit(colon + 5);
  }
  if (!shaped || length < kSeconds) return status;
  const int64_t room = octets / unit - 1;
  if (room < kSeconds) return TConvertStatus::csValueOverflow;
  if (ch(kSeconds) != '.') return status;
  // As many fraction digits as fit; a point without digits goes too.
  int64_t keep = std::min(length, room);
  if (keep == kSeconds + 1) keep = kSeconds;
  std::memcpy(dest, whole, static_cast<size_t>(keep * unit));
  std::memset(dest + keep * unit, 0, static_cast<size_t>(unit));
  info.SourceLen = full.SourceLen;
  return TConvertStatus::csStringTruncated;
}

// The value of a record converted into the application's element at `dest`
// (null: none), of the record's octet length `octets`, with its length
// into `lengthAddress` (null: none).
// A text column read as binary data: the bytes the server sent, in the
// session's character set, whatever the record holds the text in (UTF-16,
// or the driver's UTF-8) and whatever the process locale. False for other
// columns and buffers, and for 8-bit text that is no UTF-8 (bytes kept as
// they came).
bool SessionBytesOfText(TODBCStatement& stmt, TFieldDesc& field, const TAppDesc& app, const TConvertInfo& info,
                        AnsiString& bytes) {
  if (app.InternalType != dtBytes || !info.Source) return false;
  const uint16_t type = field.DataType();
  TODBCStatementHost& host = stmt.Host();
  if (type == dtAStr || type == dtExtAStr || type == dtMemo) {
    // In a UTF-8 session 8-bit text holds the server's bytes as they came.
    AnsiString probe;
    if (host.SessionTextBytes(u"\u00E9", probe) && probe == "\xC3\xA9") return false;
  }
  WideString text;
  switch (type) {
    case dtWStr:
    case dtExtWStr: {
      int32_t n = info.SourceLen;
      if (field.DataType() == dtWStr && n < 0) {
        const auto* p = static_cast<const char16_t*>(info.Source);
        n = 0;
        while (p[n] != 0) ++n;
      }
      if (field.DataType() == dtWStr)
        DataConverters::InternalReadWStr(info.Source, n, text);
      else
        DataConverters::InternalReadExtWStr(info.Source, n, text);
      break;
    }
    case dtWideMemo:
    case dtMemo: {
      auto* blob = static_cast<TBlob*>(GetUnalignedPtr(info.Source));
      if (!blob) return false;
      if (blob->IsUnicode()) {
        text = blob->AsWideString();
      } else {
        const AnsiString utf8 = blob->AsAnsiString();
        if (!IsValidUtf8(utf8)) return false;
        text = Utf8ToWide(utf8);
      }
      break;
    }
    case dtAStr:
    case dtExtAStr: {
      AnsiString utf8;
      if (field.DataType() == dtAStr)
        DataConverters::InternalReadAStr(info.Source, info.SourceLen, utf8);
      else
        DataConverters::InternalReadExtAStr(info.Source, info.SourceLen, utf8);
      if (!IsValidUtf8(utf8)) return false;
      text = Utf8ToWide(utf8);
      break;
    }
    default: return false;
  }
  // U+FFFD where the session's set could not read the bytes: "?", as the
  // server writes such a sequence.
  const TNXFieldDesc* nx = NXFieldOf(&field);
  if (nx && nx->TextReplaced) std::replace(text.begin(), text.end(), u'\uFFFD', u'?');
  if (host.SessionTextBytes(text, bytes)) return true;
  // A character the set lacks (U+FFFD for bytes it could not read): "?",
  // as the server writes it.
  bytes.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t n = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() ? 2 : 1;
    AnsiString one;
    bytes += host.SessionTextBytes(text.substr(i, n), one) ? one : AnsiString("?");
    i += n - 1;
  }
  return true;
}

// Bytes a character of a buffer type that a value kept converted may be
// read into takes (1 for bytes); 0 for other buffer types.
int32_t KeptUnit(uint16_t type) {
  switch (type) {
    case dtAStr:
    case dtBytes: return 1;
    case dtWStr: return 2;
    case dtODBCUCS4String: return 4;
    default: return 0;
  }
}

// The long value whose piece SQLGetData reads into `app` (the column's
// own record), converted whole once and kept for its pieces
// (TODBCStatement::TGetDataKept): made by the piece that finds the value
// longer than its buffer, or by a later piece that finds none kept for it.
// Null where nothing is kept: a value that is no blob or that its
// converter copies a range at a time, a value that fits its buffer, a
// buffer of another type, a bound column. `info` is the move's, before its
// conversion.
TODBCStatement::TGetDataKept* KeptConversion(TODBCStatement& stmt, TFieldDesc& field, const TAppDesc& app,
                                            int32_t column, TOnDemandConverter* converter,
                                            const TConvertInfo& info) {
  const int32_t unit = KeptUnit(app.InternalType);
  const uint16_t type = field.DataType();
  if (unit == 0 || !converter || !converter->Converter || !info.Source ||
      (type != dtMemo && type != dtWideMemo && type != dtBlob))
    return nullptr;
  if (column < 1 || static_cast<size_t>(column) > stmt.GetDataColumns.size() ||
      stmt.GetDataColumns[static_cast<size_t>(column - 1)].Record.get() != &app)
    return nullptr;
  auto* blob = static_cast<TBlob*>(GetUnalignedPtr(info.Source));
  if (!blob) return nullptr;
  int32_t copyUnit = 0;
  bool terminated = false;
  if (CopiesBlobRanges(converter, *blob, copyUnit, terminated)) return nullptr;
  TODBCStatement::TGetDataKept& kept = stmt.GetDataKept;
  // A later piece of the same value (the offset is reset for another row or
  // column) reads what its first piece kept.
  if (info.SourceOffset > 0 && kept.Source == blob && kept.Converter == converter && kept.Type == app.InternalType)
    return &kept;
  // The value's length in its own units bounds its converted length in
  // most cases: one no longer than the buffer's room is read whole.
  const size_t units = blob->GetSize() / (blob->IsUnicode() ? 2u : 1u);
  const int64_t room = std::max<int64_t>(int64_t{info.DestLen} - std::max(info.DestOffset, 0), 0);
  if (info.SourceOffset == 0 && static_cast<int64_t>(units) <= room) return nullptr;
  kept = TODBCStatement::TGetDataKept();
  TConvertInfo whole = info;
  whole.SourceOffset = 0;
  whole.DestOffset = 0;
  AnsiString session;
  if (SessionBytesOfText(stmt, field, app, whole, session)) {
    kept.Value.assign(session.begin(), session.end());
  } else {
    // Into room for as many units as the value has; a value that converts
    // into more (UTF-16 into UTF-8, bytes into hex) is converted once more
    // into room for its length, which the first conversion told.
    size_t capacity = units;
    TConvertStatus status = TConvertStatus::csSuccess;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (capacity >= static_cast<size_t>(INT32_MAX) / 4) return nullptr;
      kept.Value.resize((capacity + 1) * static_cast<size_t>(unit));
      whole.Dest = kept.Value.data();
      whole.DestLen = static_cast<int32_t>(capacity);
      whole.SourceLen = info.SourceLen;
      status = converter->Converter(whole);
      if (status != TConvertStatus::csStringTruncated && status != TConvertStatus::csBinaryTruncated) break;
      capacity = static_cast<size_t>(std::max(whole.SourceLen, 0));
    }
    if (status != TConvertStatus::csSuccess && status != TConvertStatus::csDataTruncated) {
      kept = TODBCStatement::TGetDataKept();
      return nullptr;
    }
    kept.Replaced = status == TConvertStatus::csDataTruncated;
    kept.Value.resize(static_cast<size_t>(std::max(whole.DestLen, 0)) * static_cast<size_t>(unit));
  }
  kept.Source = blob;
  kept.Converter = converter;
  kept.Type = app.InternalType;
  return &kept;
}

// Whether characters of `Unit` (up to their terminator) hold U+FFFD.
template <class Unit>
bool UnitsHoldReplacement(const uint8_t* dest, int64_t octets) {
  for (int64_t k = 0; k + static_cast<int64_t>(sizeof(Unit)) <= octets; k += sizeof(Unit)) {
    const Unit c = GetUnaligned<Unit>(dest + k);
    if (c == 0) return false;
    if (c == 0xFFFD) return true;
  }
  return false;
}

// Whether the text a buffer received (up to its terminator) holds U+FFFD:
// in the buffer's own characters, or as UTF-8 in the 8-bit buffer of a
// UTF-8 application (in another code page the conversion reported it).
bool WrittenTextHasReplacement(const TAppDesc& app, const uint8_t* dest, int64_t octets) {
  if (!dest || octets <= 0) return false;
  switch (app.InternalType) {
    case dtWStr: return UnitsHoldReplacement<char16_t>(dest, octets);
    case dtODBCUCS4String: return UnitsHoldReplacement<uint32_t>(dest, octets);
    case dtAStr: {
      if (DefaultCodePage() != CP_UTF8) return false;
      const auto* text = reinterpret_cast<const char*>(dest);
      const std::string_view written(text, strnlen(text, static_cast<size_t>(octets)));
      return written.find("\xEF\xBF\xBD") != std::string_view::npos;
    }
    default: return false;
  }
}

// Whether a text value holds U+FFFD as the record keeps it (UTF-8 in 8-bit
// fields, UTF-16 in wide ones).
bool ValueHoldsReplacement(TODBCStatement& stmt, TFieldDesc& field, void* recBuf) {
  Variant v;
  stmt.RecordSet().GetFieldAsVariant(field, recBuf, v);
  switch (field.DataType()) {
    case dtWStr:
    case dtExtWStr:
    case dtWideMemo: return v.AsWideString().find(u'\uFFFD') != WideString::npos;
    case dtAStr:
    case dtExtAStr:
    case dtMemo: return v.AsAnsiString().find("\xEF\xBF\xBD") != AnsiString::npos;
    default: return false;
  }
}

TSQLState ConvertColumnValue(TODBCStatement& stmt, TAppDesc& app, TFieldDesc& field, void* recBuf, uint64_t row,
                             TOnDemandConverter* converter, int64_t sourceOffset, int32_t column,
                             uint8_t* lengthAddress, int64_t octets, uint8_t* dest) {
  TNXRecordSet& rs = stmt.RecordSet();
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = rs.GetFieldBuf(recBuf, field, len, blank, native);
  std::unique_ptr<void, FreeBuf> ownValue(native ? nullptr : value);
  void* source = rs.GetBufForDataMappingConverter(value, field.DataType(), field.HasParent(), true);
  std::unique_ptr<void, FreeBuf> ownSource(source != value ? source : nullptr);
  TConvertInfo info;
  info.StringHeap = &rs.StringHeap();
  info.Source = source;
  info.SourceOffset = ClampInt32(sourceOffset);
  info.SourceLen = field.HasValueLen() ? len : field.Length;
  info.SourceScale = field.Scale;
  info.Dest = dest;
  info.DestOffset = 0;
  const int16_t concise = app.GetConciseType();
  info.DestLen = concise == SQL_C_NUMERIC || concise == SQL_C_DECIMAL ? app.Precision
                                                                       : ClampInt32(app.BufferLength);
  info.DestScale = IsODBCIntervalType(app.InternalType) ? app.DatetimeIntervalCode : app.Scale;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &FormatSettingsOf(stmt);
  // A character buffer that cannot even hold the terminator is never
  // written: the value is converted into scratch room for its length. A
  // column bound with only a length/indicator buffer is converted the
  // same way (a fixed-size value into the scratch room).
  // The scratch room takes a short text whole (a number, a date), so that
  // its length is known; a longer one reports its length when cut.
  const int32_t unit = TextUnit(app.InternalType);
  const bool noBuffer = info.Dest == nullptr;
  const bool noRoom = !noBuffer && unit > 0 && octets < unit;
  alignas(8) uint8_t scratch[256];
  if (noRoom || noBuffer) {
    std::memset(scratch, 0, sizeof scratch);
    info.Dest = scratch;
    const bool fixed = FixedOctets(app.InternalType) > 0 || GetCTypeOctetLength(concise) > 0;
    if (unit > 0)
      info.DestLen = static_cast<int32_t>(sizeof scratch) / unit - 1;
    else if (!fixed)
      info.DestLen = 0;
  }
  TConvertStatus status;
  AnsiString sessionBytes;
  const TConvertInfo input = info;
  int8_t ownMarks = -1;
  int8_t* marks = &ownMarks;
  bool mayReplace = true;
  std::string_view converted;
  if (TODBCStatement::TGetDataKept* kept = KeptConversion(stmt, field, app, column, converter, info)) {
    mayReplace = kept->Replaced;
    marks = &kept->OwnQuestionMarks;
    if (KeptUnit(kept->Type) == 1)
      converted = std::string_view(reinterpret_cast<const char*>(kept->Value.data()), kept->Value.size());
    // This piece and the ones after it are read from the value converted
    // once; the kept value goes with its last piece.
    status = CopyTextRange(info, kept->Value.data(), kept->Value.size(), KeptUnit(kept->Type), kept->Type != dtBytes,
                           kept->Replaced ? TConvertStatus::csDataTruncated : TConvertStatus::csSuccess);
    if (status != TConvertStatus::csStringTruncated && status != TConvertStatus::csBinaryTruncated)
      stmt.GetDataKept = TODBCStatement::TGetDataKept();
  } else if (SessionBytesOfText(stmt, field, app, info, sessionBytes)) {
    info.SourceLen = static_cast<int32_t>(std::min<size_t>(sessionBytes.size(), INT32_MAX));
    status = DataConverters::InternalCopyToBytes(sessionBytes.data(), info.SourceOffset, info.SourceLen, info.Dest,
                                                 info.DestOffset, info.DestLen, info.IgnoreConvertErrors);
  } else {
    status = converter->Converter(info);
    if (!noBuffer && !noRoom)
      status = TemporalIntoText(*converter, info, field.DataType(), unit, octets, dest, status);
  }
  const bool cut = status == TConvertStatus::csStringTruncated || status == TConvertStatus::csBinaryTruncated;
  if (noBuffer && cut) status = TConvertStatus::csSuccess;
  if (noRoom && status == TConvertStatus::csSuccess) status = TConvertStatus::csStringTruncated;
  TSQLState posted = ConvertStatusToSQLState(status);
  // A date or time value (not a text) that the structure cannot hold, such
  // as a TIME of 838:59:59 or below zero, overflows its fields.
  if (status == TConvertStatus::csInvalidDateTimeValue &&
      (app.InternalType == dtODBCTime || app.InternalType == dtSQLTimeStamp || app.InternalType == dtODBCDate)) {
    const uint16_t ft = field.DataType();
    const bool text = ft == dtAStr || ft == dtExtAStr || ft == dtWStr || ft == dtExtWStr || ft == dtMemo ||
                      ft == dtWideMemo || ft == dtBytes || ft == dtVarBytes || ft == dtExtBytes ||
                      ft == dtExtVarBytes || ft == dtBlob;
    if (!text) posted = TSQLState::ss22008;
  }
  const uint16_t sourceType = field.DataType();
  if (status == TConvertStatus::csDataTruncated && unit > 0 &&
      (sourceType == dtAStr || sourceType == dtExtAStr || sourceType == dtWStr || sourceType == dtExtWStr ||
       sourceType == dtMemo || sourceType == dtWideMemo))
    stmt.InsertError(static_cast<int64_t>(row) + 1, column, posted, Utf8ToWide(SCharacterNotShown));
  else if (posted != TSQLState::ssSuccess)
    PostRowError(stmt, posted, row, column);
  // A cut piece that holds a replaced character (written as "?" where the
  // application's code page lacks it, U+FFFD for bytes of the session that
  // did not decode) says so as well, as the last piece does.
  const TNXFieldDesc* nx = NXFieldOf(&field);
  const bool sessionReplaced = nx && nx->TextReplaced;
  if (cut && (mayReplace || sessionReplaced) && !noBuffer && !noRoom && info.DestLen > info.DestOffset) {
    const bool holds =
        unit == 1 ? CutPieceHoldsReplacement(converter, input, input.SourceOffset,
                                             std::string_view(reinterpret_cast<const char*>(dest) + info.DestOffset,
                                                              static_cast<size_t>(info.DestLen - info.DestOffset)),
                                             converted, sessionReplaced, *marks)
                  : sessionReplaced && WrittenTextHasReplacement(app, dest, octets);
    if (holds)
      stmt.InsertError(static_cast<int64_t>(row) + 1, column, TSQLState::ss01S07, Utf8ToWide(SCharacterNotShown));
  }
  if (!IsError(posted) && lengthAddress) {
    const int64_t n = std::max<int32_t>(0, info.SourceLen);
    int64_t out;
    switch (app.InternalType) {
      case dtAStr:
      case dtBytes: out = n; break;
      case dtWStr: out = 2 * n; break;
      case dtODBCUCS4String: out = 4 * n; break;
      default: out = FixedLengthOf(stmt, app, app.InternalType); break;
    }
    WriteBuffer<int64_t>(lengthAddress, out);
  }
  return posted;
}

TSQLState MoveColumnValueAs(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird, void* recBuf, uint64_t row,
                            bool copyValue, TOnDemandConverter* converter, int64_t sourceOffset, int32_t column);

}  // namespace

TSQLState MoveColumnValue(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird, void* recBuf,
                          uint64_t row, bool copyValue, TOnDemandConverter* converter,
                          int64_t sourceOffset, int32_t column) {
  const TSQLState posted =
      MoveColumnValueAs(stmt, app, ird, recBuf, row, copyValue, converter, sourceOffset, column);
  // A value holding characters the session's set could not decode is a
  // changed value: never handed over silently.
  const TNXFieldDesc* field = NXFieldOf(ird.FieldDesc);
  if (posted != TSQLState::ssSuccess || !field || !field->TextReplaced || !IsBound(app)) return posted;
  if (stmt.RecordSet().GetNull(*ird.FieldDesc, recBuf)) return posted;
  const int64_t octets = app.GetOctetLength();
  const bool shown = app.InternalType == dtWStr || app.InternalType == dtODBCUCS4String ||
                     (app.InternalType == dtAStr && DefaultCodePage() == CP_UTF8);
  // The last of a value's pieces says it for the value, as one that holds
  // a character the code page lacks does.
  if (sourceOffset > 0 ? !shown || !ValueHoldsReplacement(stmt, *ird.FieldDesc, recBuf)
                       : !WrittenTextHasReplacement(app, app.GetDataAddress(row, octets), octets))
    return posted;
  stmt.InsertError(static_cast<int64_t>(row) + 1, column, TSQLState::ss01S07, Utf8ToWide(SCharacterNotShown));
  return TSQLState::ss01S07;
}

namespace {

TSQLState MoveColumnValueAs(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird, void* recBuf, uint64_t row,
                            bool copyValue, TOnDemandConverter* converter, int64_t sourceOffset, int32_t column) {
  if (!IsBound(app)) return TSQLState::ssSuccess;
  TFieldDesc* field = ird.FieldDesc;
  if (!field) throw Exception(SNoFieldForColumn);
  TNXRecordSet& rs = stmt.RecordSet();
  if (rs.GetNull(*field, recBuf)) return MoveNullValue(stmt, app, row, column);
  uint8_t* lengthAddress = app.OctetLengthPtr ? app.GetOctetLengthAddress(row) : nullptr;
  ClearIndicator(app.IndicatorPtr ? app.GetIndicatorAddress(row) : nullptr, lengthAddress);
  // A converted value the record set wrote as the server's text (with its
  // length) starts with a character other than 0; otherwise the value is
  // converted from the record.
  if (converter && !copyValue) {
    const uint8_t* dest = app.GetDataAddress(row);
    if (dest && (dest[0] != 0 || (app.InternalType == dtWStr && dest[1] != 0))) return TSQLState::ssSuccess;
    copyValue = true;
  }
  // MySQL's zero date is its text for a character buffer and NULL for
  // every other buffer (a date, time or timestamp structure, the bytes of
  // one): it is no date.
  if (copyValue && IsZeroDate(rs, *field, recBuf)) {
    converter = ZeroDateText(field->DataType(), app.InternalType);
    if (!converter) return MoveNullValue(stmt, app, row, column);
  }

  // A number or time stamp of a row read ahead goes into a text element as
  // the server's text the record set kept for it, where that is exactly the
  // text converting the record's value gives and fits whole.
  if (converter && sourceOffset == 0 && ServerTextAsConverted(stmt, field->DataType(), app)) {
    const int64_t octets = app.GetOctetLength();
    if (uint8_t* dest = app.GetDataAddress(row, octets)) {
      const int64_t n = rs.WriteKeptText(recBuf, *field, dest, app.InternalType, octets);
      if (n != INT64_MIN) {
        if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, n);
        return TSQLState::ssSuccess;
      }
    }
  }

  if (converter) {
    const int64_t octets = app.GetOctetLength();
    return ConvertColumnValue(stmt, app, *field, recBuf, row, converter, sourceOffset, column, lengthAddress,
                              octets, app.GetDataAddress(row, octets));
  }

  // No converter: the buffer's type is the column's.
  const uint16_t type = app.GetConciseType() == SQL_C_DEFAULT || app.InternalType == 0
                            ? field->DataType()
                            : app.InternalType;
  const bool variable = type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr ||
                        type == dtBytes || type == dtVarBytes || type == dtExtVarBytes;
  if (!copyValue) {
    // The record set wrote the value and its length while fetching; a
    // length beyond the buffer's capacity tells that the value was cut.
    if (!variable) {
      const uint8_t* dest = app.GetDataAddress(row);
      if ((type == dtODBCDate || type == dtSQLTimeStamp) && dest && ZeroDateAt(dest))
        return MoveNullValue(stmt, app, row, column);
      if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, FixedLengthOf(stmt, app, type));
      return TSQLState::ssSuccess;
    }
    return CheckWrittenLength(stmt, app, row, column, lengthAddress);
  }
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = rs.GetFieldBuf(recBuf, *field, len, blank, native);
  std::unique_ptr<void, FreeBuf> ownValue(native ? nullptr : value);
  if (variable) {
    const uint16_t bufferType = app.InternalType != 0 ? app.InternalType : type;
    int64_t out = 0;
    TSQLState posted =
        CopyVariableValue(stmt, app, bufferType == dtExtAStr ? dtAStr
                                     : bufferType == dtExtWStr ? dtWStr
                                     : (bufferType == dtVarBytes || bufferType == dtExtVarBytes) ? dtBytes
                                                                                                 : bufferType,
                          *field, value, len, row, sourceOffset, out);
    if (posted != TSQLState::ssSuccess) PostRowError(stmt, posted, row, column);
    if (lengthAddress) {
      const bool wide = type == dtWStr || type == dtExtWStr;
      WriteBuffer<int64_t>(lengthAddress, wide ? 2 * out : out);
    }
    return posted;
  }
  const int32_t size = FixedOctets(type) != 0 ? FixedOctets(type) : GetCTypeOctetLength(app.GetConciseType());
  if (uint8_t* dest = app.GetDataAddress(row); dest && value && size > 0)
    std::memcpy(dest, value, static_cast<size_t>(size));
  if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, FixedLengthOf(stmt, app, type));
  return TSQLState::ssSuccess;
}

}  // namespace

namespace {

using TBoundMove = TODBCStatement::TBoundColumnMove;

// How a planned column's value moves when it lies in the record and is not
// NULL (TBoundColumnMove::Fast): MovePlannedValue's steps for that case
// only, without asking again what the plan already knows.
enum TFastMove : uint8_t {
  fmNone,       // MovePlannedValue
  fmFixed,      // a fixed-size value without converter
  fmBlobBytes,  // an 8-bit BLOB's bytes into a byte buffer
  fmPlainText,  // the record's 8-bit text as it is (with its converter or
                // without one)
  fmKeptText,   // the server's kept text of a number or time stamp
};

// What a fresh plan entry for column c holds.
TBoundMove PlanColumn(TODBCStatement& stmt, int32_t c) {
  TBoundMove m;
  m.ARDRecord = stmt.ARD->GetRecord(c);
  m.IRDRecord = stmt.IRD->GetRecord(c);
  m.App = AppRecord(*stmt.ARD, c);
  m.IRD = IRDRecord(stmt, c);
  m.Field = m.IRD ? m.IRD->FieldDesc : nullptr;
  m.NXField = NXFieldOf(m.Field);
  m.Converter = m.NXField ? m.NXField->MapConverter : nullptr;
  m.Bound = m.App && m.IRD && IsBound(*m.App);
  if (m.Bound && m.Field && m.App->Owner() == stmt.ARD.get()) {
    m.Octets = m.App->GetOctetLength();
    m.DataStride = m.App->DataElementSize();
    m.LengthStride = m.App->LengthElementSize();
    m.FieldType = m.Field->DataType();
    m.KeptText = m.Converter && ServerTextAsConverted(stmt, m.FieldType, *m.App);
    m.InRecord = !m.Field->HasParent();
    m.MayBeZeroDate =
        m.FieldType == dtODBCDate || m.FieldType == dtSQLTimeStamp || m.FieldType == dtSQLTimeStampOffset;
    // The converter of 8-bit text into 8-bit text writes what copying the
    // record's text writes (the same characters, terminator, length and
    // truncation), given room for the terminator.
    m.PlainTextCopy = m.Converter && m.Converter->Converter == &DataConverters::ExtAStrToAStr &&
                      (m.FieldType == dtExtAStr || m.FieldType == dtAStr) && m.App->InternalType == dtAStr &&
                      m.Octets >= 1;
    m.BlobBytesCopy = IsBlobBytesCopy(m.Converter) && m.App->InternalType == dtBytes;
    if (!m.Converter) {
      // MoveColumnValue's buffer type for a value without converter.
      const TAppDesc& app = *m.App;
      const uint16_t type =
          app.GetConciseType() == SQL_C_DEFAULT || app.InternalType == 0 ? m.FieldType : app.InternalType;
      const bool variable = type == dtAStr || type == dtExtAStr || type == dtWStr || type == dtExtWStr ||
                            type == dtBytes || type == dtVarBytes || type == dtExtVarBytes;
      m.CopyType = type;
      m.VariableCopy = variable;
      m.WrittenCheck = type == dtODBCDate || type == dtSQLTimeStamp;
      // 8-bit text into an 8-bit text buffer with room for the terminator:
      // what CopyVariableValue writes from the start of the value is what
      // MovePlainText writes.
      const uint16_t bufferType = app.InternalType != 0 ? app.InternalType : type;
      m.RecordTextCopy = (m.FieldType == dtAStr || m.FieldType == dtExtAStr) &&
                         (type == dtAStr || type == dtExtAStr) &&
                         (bufferType == dtAStr || bufferType == dtExtAStr) && m.Octets >= 1;
      if (m.RecordTextCopy) m.WrittenCheck = true;
      if (!variable) {
        m.FixedCopy = true;
        m.CopySize = FixedOctets(type) != 0 ? FixedOctets(type) : GetCTypeOctetLength(app.GetConciseType());
        m.FixedLength = FixedLengthOf(stmt, app, type);
      }
    }
    m.Planned = true;
    m.FieldNo = m.Field->FieldNo;
    m.DataOffset = m.Field->DataOffset;
    m.LengthOffset = m.Field->HasValueLen() ? m.Field->Offset : -1;
    if (m.InRecord && m.NXField && m.Field->FieldDescKind == TFieldDescKind::fdkData && m.FieldNo >= 1) {
      if (!m.Converter && m.FixedCopy)
        m.Fast = fmFixed;
      else if (m.Converter && m.BlobBytesCopy)
        m.Fast = fmBlobBytes;
      else if (m.Converter && m.PlainTextCopy)
        m.Fast = fmPlainText;
      else if (m.Converter && m.KeptText)
        m.Fast = fmKeptText;
      else if (!m.Converter && m.RecordTextCopy)
        m.Fast = fmPlainText;
    }
  }
  return m;
}

// Whether the plan and the bound columns' converters were found valid
// against the descriptors, cursor, fields and fetch mode as they are now.
// Whether a stamp was taken against the descriptors, cursor and fields as
// they are now; StampNow takes it.
bool StampHolds(const TODBCStatement& stmt, const TODBCStatement::TFetchStamp& s) {
  return s.Valid && s.ARD == stmt.ARD.get() && s.ARDChanges == stmt.ARD->Changes() &&
         s.IRDChanges == stmt.IRD->Changes() && s.CursorSerial == stmt.CursorSerial &&
         s.FieldsGeneration == stmt.RecordSet().FieldsGeneration();
}

void StampNow(const TODBCStatement& stmt, TODBCStatement::TFetchStamp& s, bool valid) {
  s.Valid = valid;
  s.ARD = stmt.ARD.get();
  s.ARDChanges = stmt.ARD->Changes();
  s.IRDChanges = stmt.IRD->Changes();
  s.CursorSerial = stmt.CursorSerial;
  s.FieldsGeneration = stmt.RecordSet().FieldsGeneration();
}

bool PlanStampHolds(const TODBCStatement& stmt) {
  const TODBCStatement::TBoundPlanStamp& p = stmt.BoundPlanStamp;
  return StampHolds(stmt, p) && p.FetchIntoBoundBuffers == stmt.FetchIntoBoundBuffers;
}

// Whether the plan and the bound columns' converters, stamped for an earlier
// result of the statement, serve the result now open as they are: the same
// application descriptor unchanged since (closing a cursor carries the stamp
// over its own change mark), the same field list generation and fetch mode,
// and per column the same descriptor records and field, the field still
// holding the plan's converter, and a converter choice that the converter
// check would keep without choosing again. A statement executed again with
// the same bindings on a result of the same columns keeps its plan.
bool PlanFitsNewResult(TODBCStatement& stmt) {
  const TODBCStatement::TBoundPlanStamp& p = stmt.BoundPlanStamp;
  TNXRecordSet& rs = stmt.RecordSet();
  const uint64_t generation = rs.FieldsGeneration();
  if (!p.Valid || p.ARD != stmt.ARD.get() || p.ARDChanges != stmt.ARD->Changes() ||
      p.FieldsGeneration != generation || p.FetchIntoBoundBuffers != stmt.FetchIntoBoundBuffers ||
      stmt.State() == S::ssPosDataComplete)
    return false;
  const std::vector<TBoundMove>& plan = stmt.BoundColumnPlan;
  const int32_t n = std::max(0, std::min(stmt.IRD->GetCount(), stmt.ARD->GetCount()));
  if (plan.size() != static_cast<size_t>(n)) return false;
  for (int32_t c = 1; c <= n; ++c) {
    const TBoundMove& m = plan[static_cast<size_t>(c - 1)];
    if (stmt.IRD->GetRecord(c) != m.IRDRecord || stmt.ARD->GetRecord(c) != m.ARDRecord) return false;
    TIRDesc* ird = IRDRecord(stmt, c);
    if (ird != m.IRD || (ird ? ird->FieldDesc : nullptr) != m.Field) return false;
    if ((m.NXField ? m.NXField->MapConverter : nullptr) != m.Converter) return false;
    const TAppDesc* app = m.App;
    if (!app || !ird) continue;
    // What SetBoundColumnConverters passes over without a new choice.
    const bool bound = IsBound(*app);
    const TAppDesc::TKeptConverter& kept = app->KeptConverter;
    if (!app->NeedsConverter && kept.Bound == bound && ChosenFor(*app, *ird, generation)) continue;
    if (!kept.Valid || kept.Bound != bound || kept.Field != m.Field || kept.FieldsGeneration != generation ||
        kept.FetchIntoBoundBuffers != stmt.FetchIntoBoundBuffers || kept.Converter != m.Converter)
      return false;
  }
  return true;
}

// The plan of the bound columns. With the stamp holding (`stamped`), the
// plan stands while every column's field still holds the plan's converter;
// otherwise it is made anew and, where the bound columns' converters were
// set up for the records as they are now (`convertersSet`), stamped.
const std::vector<TBoundMove>& BoundColumnPlan(TODBCStatement& stmt, bool stamped, bool convertersSet) {
  std::vector<TBoundMove>& plan = stmt.BoundColumnPlan;
  if (stamped) {
    bool same = true;
    for (const TBoundMove& m : plan)
      if ((m.NXField ? m.NXField->MapConverter : nullptr) != m.Converter) {
        same = false;
        break;
      }
    if (same) return plan;
  }
  const int32_t n = std::max(0, std::min(stmt.IRD->GetCount(), stmt.ARD->GetCount()));
  plan.clear();
  for (int32_t c = 1; c <= n; ++c) plan.push_back(PlanColumn(stmt, c));
  TODBCStatement::TBoundPlanStamp& p = stmt.BoundPlanStamp;
  StampNow(stmt, p, convertersSet);
  p.FetchIntoBoundBuffers = stmt.FetchIntoBoundBuffers;
  return plan;
}

// An element of an application array: row `row` of `stride` bytes each,
// moved by the bind offset.
inline uint8_t* ElementAddress(void* base, uint64_t row, int64_t stride, int64_t bindOffset) {
  if (!base) return nullptr;
  return static_cast<uint8_t*>(base) + (static_cast<int64_t>(row) * stride + bindOffset);
}

// What the transcoder writes for an 8-bit blob: its bytes, cut to the
// buffer, and its whole length.
[[gnu::always_inline]] inline TSQLState MoveBlobBytes(TODBCStatement& stmt, const TAppDesc& app, TBlob& blob,
                                                      uint8_t* dest, uint8_t* lengthAddress, uint64_t row,
                                                      int32_t column) {
  const int64_t total = blob.GetSize();
  const int64_t room = std::max<int64_t>(0, ClampInt32(app.BufferLength));
  const int64_t n = std::min(total, room);
  if (n > 0) blob.Read(0, static_cast<uint32_t>(n), dest);
  TSQLState posted = TSQLState::ssSuccess;
  if (total > room) {
    posted = ConvertStatusToSQLState(TConvertStatus::csBinaryTruncated);
    PostRowError(stmt, posted, row, column);
  }
  if (!IsError(posted) && lengthAddress) WriteBuffer<int64_t>(lengthAddress, std::min<int64_t>(total, INT32_MAX));
  return posted;
}

// The record's 8-bit text as it is (what the converter writes):
// CopyVariableValue's steps for 8-bit text into a buffer with room for the
// terminator.
[[gnu::always_inline]] inline TSQLState MovePlainText(TODBCStatement& stmt, const TAppDesc& app, const uint8_t* data,
                                                      uint16_t len, uint8_t* dest, uint8_t* lengthAddress,
                                                      uint64_t row, int32_t column) {
  const int64_t total = data ? len : 0;
  const int64_t n = std::min(total, app.BufferLength);
  if (n > 0) std::memcpy(dest, data, static_cast<size_t>(n));
  dest[n] = 0;
  TSQLState posted = TSQLState::ssSuccess;
  if (total > app.BufferLength) {
    posted = TSQLState::ss01004;
    PostRowError(stmt, posted, row, column);
  }
  if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, total);
  return posted;
}

// MoveColumnValue for a planned column (a whole value, from the start),
// with what the plan worked out from the records: the same steps in the
// same order, the addresses from the plan's strides. A zero date and a
// text or binary value copied from the record take MoveColumnValue's way.
TSQLState MovePlannedValue(TODBCStatement& stmt, const TBoundMove& m, void* recBuf, uint64_t row,
                           bool copyValue, int64_t bindOffset, int32_t column) {
  // A column whose text held undecodable bytes takes MoveColumnValue's way,
  // which reports them.
  if (!m.Planned || (m.NXField && m.NXField->TextReplaced))
    return MoveColumnValue(stmt, *m.App, *m.IRD, recBuf, row, copyValue, m.Converter, 0, column);
  TAppDesc& app = *m.App;
  TFieldDesc& field = *m.Field;
  TNXRecordSet& rs = stmt.RecordSet();
  // A data field of the record whose null mark is clear holds a value
  // (what GetNull answers, unless a record fetched by key is to complete).
  const bool surelyValue = m.InRecord && field.FieldDescKind == TFieldDescKind::fdkData &&
                           rs.SmartFetchState != TSmartFetchState::sfDataByKey &&
                           *BytePtr(recBuf, rs.DataSize + field.FieldNo - 1) != 1;
  if (!surelyValue && rs.GetNull(field, recBuf)) return MoveNullValue(stmt, app, row, column);
  uint8_t* lengthAddress = ElementAddress(app.OctetLengthPtr, row, m.LengthStride, bindOffset);
  ClearIndicator(ElementAddress(app.IndicatorPtr, row, m.LengthStride, bindOffset), lengthAddress);
  uint8_t* dest = ElementAddress(app.DataPtr, row, m.DataStride, bindOffset);
  if (!copyValue) {
    // The record set wrote the value while fetching.
    if (m.Converter) {
      // A converted value it wrote as the server's text (with its length)
      // starts with a character other than 0; otherwise it is converted
      // from the record below.
      if (dest && (dest[0] != 0 || (app.InternalType == dtWStr && dest[1] != 0))) return TSQLState::ssSuccess;
      copyValue = true;
    } else if (!m.VariableCopy) {
      if ((m.CopyType == dtODBCDate || m.CopyType == dtSQLTimeStamp) && dest && ZeroDateAt(dest))
        return MoveNullValue(stmt, app, row, column);
      if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, m.FixedLength);
      return TSQLState::ssSuccess;
    } else {
      return CheckWrittenLength(stmt, app, row, column, lengthAddress);
    }
  }
  // MySQL's zero date takes MoveColumnValue's way (the indicator is
  // already what it writes).
  // (The value is not NULL: a date in the record is read where it lies.)
  if ((m.MayBeZeroDate && (m.InRecord ? ZeroDateAt(BytePtr(recBuf, field.DataOffset)) : IsZeroDate(rs, field, recBuf))) ||
      (!m.Converter && m.VariableCopy))
    return MoveColumnValue(stmt, app, *m.IRD, recBuf, row, copyValue, m.Converter, 0, column);
  if (!m.Converter) {
    // The value as it is, in the buffer type the column's own.
    if (m.InRecord) {
      if (dest && m.CopySize > 0) CopyValueBytes(dest, BytePtr(recBuf, field.DataOffset), m.CopySize);
    } else {
      uint16_t len = 0;
      bool blank = false, native = true;
      void* value = rs.GetFieldBuf(recBuf, field, len, blank, native);
      std::unique_ptr<void, FreeBuf> ownValue(native ? nullptr : value);
      if (dest && value && m.CopySize > 0) std::memcpy(dest, value, static_cast<size_t>(m.CopySize));
    }
    if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, m.FixedLength);
    return TSQLState::ssSuccess;
  }
  if (m.BlobBytesCopy && dest && m.InRecord) {
    auto* blob = static_cast<TBlob*>(GetUnalignedPtr(BytePtr(recBuf, field.DataOffset)));
    if (blob && !blob->IsUnicode()) return MoveBlobBytes(stmt, app, *blob, dest, lengthAddress, row, column);
  }
  if (m.PlainTextCopy && dest && m.InRecord) {
    const void* value = BytePtr(recBuf, field.DataOffset);
    const uint16_t len = field.HasValueLen() ? GetUnaligned<uint16_t>(BytePtr(recBuf, field.Offset)) : 0;
    const auto* data = static_cast<const uint8_t*>(m.FieldType == dtExtAStr ? GetUnalignedPtr(value) : value);
    return MovePlainText(stmt, app, data, len, dest, lengthAddress, row, column);
  }
  if (m.KeptText && dest) {
    const int64_t n = rs.WriteKeptText(recBuf, field, dest, app.InternalType, m.Octets);
    if (n != INT64_MIN) {
      if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, n);
      return TSQLState::ssSuccess;
    }
  }
  return ConvertColumnValue(stmt, app, field, recBuf, row, m.Converter, 0, column, lengthAddress, m.Octets, dest);
}

// MovePlannedValue for a column with a fast move whose value lies in the
// record and is not NULL (the caller checked both), for the cases that
// need none of its other steps; false (nothing written) for the others,
// which take MovePlannedValue.
[[gnu::always_inline]] inline bool MoveFastValue(TODBCStatement& stmt, const TBoundMove& m, uint8_t* recBuf,
                                                 uint64_t row, bool written, int64_t bindOffset, int32_t column,
                                                 TSQLState& posted) {
  TAppDesc& app = *m.App;
  // Everything read before the first write (a write through a byte pointer
  // would make the compiler read the plan again).
  const uint8_t fast = m.Fast;
  const int64_t fixedLength = m.FixedLength;
  uint8_t* dest = ElementAddress(app.DataPtr, row, m.DataStride, bindOffset);
  uint8_t* ind = ElementAddress(app.IndicatorPtr, row, m.LengthStride, bindOffset);
  uint8_t* lengthAddress = ElementAddress(app.OctetLengthPtr, row, m.LengthStride, bindOffset);
  const uint8_t* value = recBuf + m.DataOffset;
  if (written) {
    // The record set wrote the value while fetching (a text without
    // converter has its written length checked by MovePlannedValue).
    if (m.Converter) {
      if (!dest || (dest[0] == 0 && (app.InternalType != dtWStr || dest[1] == 0))) return false;
    } else if (m.WrittenCheck && (fast == fmPlainText || (dest && ZeroDateAt(dest)))) {
      return false;
    }
  } else if (m.MayBeZeroDate && ZeroDateAt(value)) {
    return false;
  }
  if (!written) {
    switch (fast) {
      case fmFixed: break;
      case fmBlobBytes: {
        auto* blob = static_cast<TBlob*>(GetUnalignedPtr(value));
        if (!dest || !blob || blob->IsUnicode()) return false;
        break;
      }
      default:
        if (!dest) return false;
        break;
    }
  }
  const bool converted = m.Converter != nullptr;
  const int32_t copySize = m.CopySize;
  ClearIndicator(ind, lengthAddress);
  posted = TSQLState::ssSuccess;
  if (written) {
    if (!converted && lengthAddress) WriteBuffer<int64_t>(lengthAddress, fixedLength);
    return true;
  }
  switch (fast) {
    case fmFixed:
      if (dest && copySize > 0) CopyValueBytes(dest, value, copySize);
      if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, fixedLength);
      return true;
    case fmBlobBytes:
      posted = MoveBlobBytes(stmt, app, *static_cast<TBlob*>(GetUnalignedPtr(value)), dest, lengthAddress, row,
                             column);
      return true;
    case fmPlainText: {
      const uint16_t len = m.LengthOffset >= 0 ? GetUnaligned<uint16_t>(recBuf + m.LengthOffset) : 0;
      const auto* data =
          static_cast<const uint8_t*>(m.FieldType == dtExtAStr ? GetUnalignedPtr(value) : value);
      posted = MovePlainText(stmt, app, data, len, dest, lengthAddress, row, column);
      return true;
    }
    default: {
      const int64_t n = stmt.RecordSet().WriteKeptText(recBuf, *m.Field, dest, app.InternalType, m.Octets);
      if (n != INT64_MIN) {
        if (lengthAddress) WriteBuffer<int64_t>(lengthAddress, n);
        return true;
      }
      posted = ConvertColumnValue(stmt, app, *m.Field, recBuf, row, m.Converter, 0, column, lengthAddress, m.Octets,
                                  dest);
      return true;
    }
  }
}

void MovePlannedColumns(TODBCStatement& stmt, const std::vector<TBoundMove>& plan, TItemHeader* item,
                        uint64_t row) {
  void* recBuf = stmt.RecordSet().ItemRecord(item);
  TSQLState worst = TSQLState::ssSuccess;
  const size_t inBuffers = stmt.ColumnsInBuffers.size();
  // Read once a fetch: the application may move its buffers between fetches.
  const void* offsetPtr = stmt.ARD->BindOffsetPtr;
  const int64_t bindOffset = offsetPtr ? ReadBuffer<int64_t>(offsetPtr) : 0;
  TNXRecordSet& rs = stmt.RecordSet();
  // The record's null marks (what GetNull answers for a data field of the
  // record, unless a record fetched by key is to complete).
  const uint8_t* nullMarks =
      rs.SmartFetchState != TSmartFetchState::sfDataByKey ? BytePtr(recBuf, rs.DataSize - 1) : nullptr;
  // (Held here: the writes into the application's bytes would make the
  // compiler read them again for every column.)
  const uint8_t* const inBuffer = stmt.ColumnsInBuffers.data();
  const TBoundMove* const moves = plan.data();
  const size_t columns = plan.size();
  for (size_t k = 0; k < columns; ++k) {
    const TBoundMove& m = moves[k];
    if (!m.Bound) continue;
    // A column the record set could not write into its buffers (it cleared
    // the column's targets) is moved from the record.
    const bool written = k < inBuffers && inBuffer[k];
    TSQLState posted;
    if (m.Fast == fmNone || !nullMarks || nullMarks[m.FieldNo] == 1 || m.NXField->TextReplaced ||
        !MoveFastValue(stmt, m, static_cast<uint8_t*>(recBuf), row, written, bindOffset, static_cast<int32_t>(k + 1),
                       posted))
      posted = MovePlannedValue(stmt, m, recBuf, row, !written, bindOffset, static_cast<int32_t>(k + 1));
    worst = Worse(worst, posted);
  }
  uint16_t status = SQL_ROW_SUCCESS;
  if (IsError(worst))
    status = SQL_ROW_ERROR;
  else if (IsWarning(worst))
    status = SQL_ROW_SUCCESS_WITH_INFO;
  if (row < stmt.FetchedRowArray.size()) stmt.FetchedRowArray[row].Status = status;
}

}  // namespace

void MoveBoundColumns(TODBCStatement& stmt, TItemHeader* item, uint64_t row) {
  MovePlannedColumns(stmt, BoundColumnPlan(stmt, PlanStampHolds(stmt), false), item, row);
}

// ---------------------------------------------------------------- rowsets

namespace {

// The bookmark of a fetched row into the bound bookmark column.
void GetBookmarkColumn(TODBCStatement& stmt, TItemHeader* item, uint64_t row) {
  TAppDesc* rec = AppRecord(*stmt.ARD, 0);
  if (!rec || !rec->DataPtr) return;
  const uint64_t bookmark = BookmarksOf(stmt).GetBookmark(item);
  stmt.StoreBookmark(static_cast<int64_t>(bookmark), rec->GetConciseType(), rec->GetDataAddress(row),
                     rec->GetOctetLength(), rec->IndicatorPtr ? rec->GetIndicatorAddress(row) : nullptr,
                     rec->OctetLengthPtr ? rec->GetOctetLengthAddress(row) : nullptr);
}

// Scroll positions by ODBC's cursor-positioning rules, computed from row
// numbers rather than reached by stepping, so that any offset answers at
// once: 0 stands before the start, Count + 1 after the end.
struct TScrollPosition {
  int64_t Row = 0;
  bool BeforeFirstRowset = false;  // cut to row 1: 01S06
};

// The rows the record set shows, in order, every row fetched: row n is
// [n - 1]. Kept by the record set until its list changes.
const std::vector<TItemHeader*>& AllRows(TNXRecordSet& rs) {
  if (!rs.GetAllRowsFetched() && !rs.GetUniDirectional()) rs.FetchAll();
  return rs.RowsByNumber();
}

// Puts the record set on a row, or before the start or after the end.
void SetToRow(TNXRecordSet& rs, const std::vector<TItemHeader*>& rows, int64_t row) {
  if (row < 1)
    rs.SetToBegin();
  else if (row > static_cast<int64_t>(rows.size()))
    rs.SetToEnd();
  else
    rs.SetToItem(rows[static_cast<size_t>(row - 1)]);
}

// SQL_FETCH_ABSOLUTE.
TScrollPosition AbsolutePosition(int64_t offset, int64_t count, int64_t size) {
  TScrollPosition p;
  if (offset < 0) {
    if (offset >= -count)
      p.Row = count + offset + 1;
    else if (offset >= -size)
      p = {1, true};
  } else if (offset > 0) {
    p.Row = offset <= count ? offset : count + 1;
  }
  return p;
}

// From the rowset starting at Current (0 before the start, Count + 1 after
// the end).
TScrollPosition ScrollPosition(TFetchOrientation orientation, int64_t offset, int64_t current,
                               int64_t count, int64_t size, int64_t bookmarkRow) {
  const bool before = current < 1, after = current > count;
  switch (orientation) {
    case TFetchOrientation::foPrior:
      if (before) return {};
      if (after) return {count > size ? count - size + 1 : 1, false};
      if (current == 1) return {};
      if (current <= size) return {1, true};
      return {current - size, false};
    case TFetchOrientation::foLast:
      return {count > size ? count - size + 1 : 1, false};
    case TFetchOrientation::foAbsolute:
      return AbsolutePosition(offset, count, size);
    case TFetchOrientation::foRelative:
      if (before) return offset > 0 ? AbsolutePosition(offset, count, size) : TScrollPosition{};
      if (after) return offset < 0 ? AbsolutePosition(offset, count, size) : TScrollPosition{count + 1, false};
      if (offset < 0 && current == 1) return {};
      if (offset < 1 - current) return offset < -size ? TScrollPosition{} : TScrollPosition{1, true};
      if (offset > count - current) return {count + 1, false};
      return {current + offset, false};
    case TFetchOrientation::foBookmark:
      if (offset < 1 - bookmarkRow) return {};
      if (offset > count - bookmarkRow) return {count + 1, false};
      return {bookmarkRow + offset, false};
    default:
      return {};
  }
}

}  // namespace

bool FetchRows(TODBCStatement& stmt, TFetchOrientation orientation, int64_t offset) {
  TNXRecordSet& rs = stmt.RecordSet();
  stmt.ApplyRowsPerFetch();
  if (stmt.CursorKind == 0 && orientation != TFetchOrientation::foNext) {
    stmt.AddError(TSQLState::ssHY106);
    return false;
  }
  if (orientation == TFetchOrientation::foBookmark && stmt.UseBookmarks == TUseBookmarks::ubOff) {
    stmt.AddError(TSQLState::ssHY106);
    return false;
  }
  // Unchanged descriptors, cursor, fields and fetch mode leave the bound
  // columns' converters as the last fetch found them.
  bool stamped = PlanStampHolds(stmt);
  if (!stamped && PlanFitsNewResult(stmt)) {
    TODBCStatement::TBoundPlanStamp& p = stmt.BoundPlanStamp;
    p.IRDChanges = stmt.IRD->Changes();
    p.CursorSerial = stmt.CursorSerial;
    stamped = true;
  }
  // A bound column whose converter cannot be chosen (07006) fails every row
  // the fetch reaches, and the fetch moves past them as past any other row
  // in error (a loop that fetches on after an error ends): nothing is moved
  // into the buffers, and the rows stay in the records.
  int32_t refused = 0;
  if (!stamped) {
    stmt.BoundPlanStamp.Valid = false;
    const size_t before = stmt.GetErrorCount();
    if (!SetBoundColumnConverters(stmt, &refused)) {
      if (before != 0 || refused == 0) return false;
      // Posted again for each row in error: past the last row the fetch
      // answers SQL_NO_DATA.
      stmt.ClearErrors();
    }
  }
  const bool unconvertible = refused != 0;
  const bool convertersSet = stamped || stmt.State() != S::ssPosDataComplete;
  stmt.CurrentRow = 0;

  const uint64_t n = std::max<uint64_t>(1, stmt.ARD->GetArraySize());
  TItemHeader* const previous = rs.GetCurrentItem();
  TItemHeader* first = nullptr;
  uint64_t available = n;
  bool blockMode = orientation == TFetchOrientation::foNext && stmt.FetchIntoBoundBuffers &&
                   rs.GetUniDirectional();
  // The record set on the first row of the current rowset that still
  // exists; the index of that row, RowsFetched when none does.
  auto toRowsetStart = [&]() -> uint64_t {
    for (uint64_t k = 0; k < stmt.RowsFetched && k < stmt.FetchedRowArray.size(); ++k) {
      TItemHeader* item = stmt.FetchedRowArray[k].Item;
      if (item && rs.SetToItem(item)) return k;
    }
    return stmt.RowsFetched;
  };
  // The number of the row where the current rowset starts, as numberOf
  // numbers rows (count of them): its first row, or where that row was
  // deleted, the next row still there (the rows of a rowset follow each
  // other, so a deleted row's place is taken by the row after it).
  auto rowsetStartNumber = [&](int64_t count, auto numberOf) -> int64_t {
    if (toRowsetStart() < stmt.RowsFetched) return std::max<int64_t>(1, numberOf(rs.GetCurrentItem()));
    if (rs.GetEOF()) return count + 1;
    return rs.GetBOF() ? 0 : numberOf(rs.GetCurrentItem());
  };

  stmt.ColumnsInBuffers.assign(static_cast<size_t>(std::max(0, stmt.IRD->GetCount())), 0);
  // Forward reading leaves earlier blocks behind: they go once nothing can
  // reach them any more.
  const bool referenced = rs.ClonedCount() > 0 || (stmt.Bookmarks && stmt.Bookmarks->Count() > 1);
  // A scroll of a static cursor whose rows are kept apart as stored rows,
  // while they may be reached by number (-1: the scroll works on records).
  const int64_t storedCount = orientation != TFetchOrientation::foNext &&
                                      orientation != TFetchOrientation::foBookmark && stmt.CursorKind == 1 &&
                                      !blockMode && !referenced && stmt.UseBookmarks == TUseBookmarks::ubOff &&
                                      rs.HoldsStoredRows()
                                  ? rs.StoredRowCount()
                                  : -1;
  // Rows the record set holds beyond the current one (the block read when
  // the cursor opened) are moved from their records before the next block
  // is fetched into the buffers.
  TItemHeader* held = nullptr;
  if (blockMode) held = rs.GetBOF() ? rs.GetFirstItem() : (previous ? ItemNext(previous) : nullptr);
  if (held) {
    uint64_t count = 0;
    for (TItemHeader* i = held; i && count < n; i = ItemNext(i)) ++count;
    if (count < n) {
      // The held rows do not fill the rowset (the rowset size changed):
      // the cursor goes on with the records, in blocks that stay.
      stmt.FetchIntoBoundBuffers = false;
      rs.SetProp(prUniDirectional, Variant(false));
      blockMode = false;
      held = nullptr;
    }
  }
  const bool clearedAlready = StampHolds(stmt, stmt.UnboundStamp);
  if ((!blockMode || (stmt.ReadingAhead && !held) || unconvertible) && !clearedAlready) {
    // No fetch may write into buffers linked for an earlier rowset; a block
    // read ahead stays in the records. (Done once while the descriptors,
    // the cursor and the fields stay and no column is linked again.)
    StampNow(stmt, stmt.UnboundStamp, true);
    for (int32_t c = 1; c <= stmt.IRD->GetCount(); ++c) {
      TIRDesc* ird = IRDRecord(stmt, c);
      if (auto* field = ird ? NXFieldOf(ird->FieldDesc) : nullptr) {
        field->BoundData = nullptr;
        field->BoundIndicator = nullptr;
        // The buffer type the column is bound as (0: none) tells the record
        // set which server texts are worth keeping for the rows read ahead.
        const TAppDesc* app = AppRecord(*stmt.ARD, c);
        field->BoundDataType = app && app->DataPtr ? app->InternalType : 0;
      }
    }
  }
  if (blockMode && held) {
    first = held;
    available = n;
    rs.SetToItem(first);
  } else if (blockMode) {
    if (!stmt.ReadingAhead && !unconvertible) stmt.LinkBoundColumns();
    // Text and binary buffers without a length word the record set writes
    // (one that is also the indicator) stay with the records: only a
    // reported length tells that a value was cut.
    for (int32_t c = 1; c <= std::min(stmt.IRD->GetCount(), stmt.ARD->GetCount()); ++c) {
      TAppDesc* app = AppRecord(*stmt.ARD, c);
      TIRDesc* ird = IRDRecord(stmt, c);
      auto* field = ird ? NXFieldOf(ird->FieldDesc) : nullptr;
      if (!app || !field || field->BoundIndicator) continue;
      if (TextUnit(app->InternalType) > 0 || app->InternalType == dtBytes) {
        field->BoundData = nullptr;
        field->BoundIndicator = nullptr;
      }
    }
    if (!rs.Fetch(false)) {
      rs.Eof = true;
      first = nullptr;
      available = 0;
      stmt.SetState(S::ssCursorAfterLast);
    } else {
      first = rs.GetFirstItem();
      available = first ? BlockUsedItems(ItemBlock(first)) : 0;
      if (first) rs.SetToItem(first);
      // The record set keeps the targets of the columns it wrote (none when
      // no column is bound: every target was cleared when they were linked).
      const int32_t linked = stmt.ARD->GetCount() > 0 ? stmt.IRD->GetCount() : 0;
      for (int32_t c = 1; c <= linked; ++c) {
        TIRDesc* ird = IRDRecord(stmt, c);
        auto* field = ird ? NXFieldOf(ird->FieldDesc) : nullptr;
        stmt.ColumnsInBuffers[static_cast<size_t>(c - 1)] = field && field->BoundData ? 1 : 0;
      }
    }
  } else if (storedCount >= 0) {
    // Rows kept apart as stored rows are reached by number: only the block
    // the cursor lands in becomes records (the records held go).
    const int64_t current =
        rowsetStartNumber(storedCount, [&](TItemHeader* item) { return rs.StoredRowNumberOf(item); });
    const int64_t size = static_cast<int64_t>(std::min<uint64_t>(n, INT32_MAX));
    const TScrollPosition to = orientation == TFetchOrientation::foFirst
                                   ? TScrollPosition{1, false}
                                   : ScrollPosition(orientation, offset, current, storedCount, size, 0);
    if (to.BeforeFirstRowset) stmt.AddError(TSQLState::ss01S06);
    // The rowset's records may go with the block they are in.
    for (TODBCStatement::TFetchedRow& entry : stmt.FetchedRowArray) entry.Item = nullptr;
    stmt.RowsFetched = 0;
    stmt.FetchFirstItem = stmt.FetchCurrentItem = nullptr;
    rs.SetToStoredRow(to.Row, size);
    first = rs.GetCurrentItem();
    available = n;
  } else {
    // Scrolling other than to the next rowset works on every row: rows
    // still kept apart as stored rows become records first.
    if (orientation != TFetchOrientation::foNext && stmt.CursorKind != 0 && rs.HoldsStoredRows()) rs.FetchAll();
    switch (orientation) {
      case TFetchOrientation::foNext:
        // Past the last rowset's last row: a rowset read record by record
        // that came out short left the record set past its end already; one
        // read through the records' links (a forward-only cursor under a row
        // limit) left it on its last row.
        if (rs.GetBOF() || stmt.FetchedRowArray.empty()) {
          rs.GetNextRecord(nullptr);
        } else if (stmt.RowsFetched != 0 && (stmt.FetchedRowArray.back().Item || stmt.FetchIntoBoundBuffers)) {
          rs.GetNextRecord(nullptr);
        }
        break;
      case TFetchOrientation::foFirst:
        rs.SetToBegin();
        rs.GetNextRecord(nullptr);
        break;
      case TFetchOrientation::foPrior:
      case TFetchOrientation::foLast:
      case TFetchOrientation::foAbsolute:
      case TFetchOrientation::foRelative:
      case TFetchOrientation::foBookmark: {
        TItemHeader* bookmarkItem = nullptr;
        if (orientation == TFetchOrientation::foBookmark) {
          if (stmt.FetchBookmarkPtr && stmt.Bookmarks)
            bookmarkItem = stmt.Bookmarks->FindItem(ReadBuffer<uint64_t>(stmt.FetchBookmarkPtr), rs);
          // (A row of the list is found by number first: only a hidden one
          // needs the walk through the list.)
          if (!bookmarkItem || (rs.RowNumberOf(bookmarkItem) == 0 && !rs.ItemIsValid(bookmarkItem)) ||
              !rs.SetToItem(bookmarkItem)) {
            stmt.AddError(TSQLState::ssHY111);
            return false;
          }
        }
        const std::vector<TItemHeader*>& rows = AllRows(rs);
        const auto count = static_cast<int64_t>(rows.size());
        const int64_t current = rowsetStartNumber(count, [&](TItemHeader* item) { return rs.RowNumberOf(item); });
        const int64_t size = static_cast<int64_t>(std::min<uint64_t>(n, INT32_MAX));
        const TScrollPosition to =
            ScrollPosition(orientation, offset, current, count, size, rs.RowNumberOf(bookmarkItem));
        if (to.BeforeFirstRowset) stmt.AddError(TSQLState::ss01S06);
        SetToRow(rs, rows, to.Row);
        break;
      }
    }
    first = rs.GetCurrentItem();
    available = n;
  }

  if (!stmt.FetchIntoBoundBuffers && stmt.CursorKind == 0 && !referenced && previous &&
      (!first || ItemBlock(first) != ItemBlock(previous)))
    rs.FreePrevBlocks();
  // A scrollable cursor whose rows are stored apart frees the records of
  // the rows it left once the rowset starts in a later block than the first
  // record's (a scroll back decodes them again, FetchAll brings them back).
  else if (stmt.CursorKind != 0 && (orientation == TFetchOrientation::foNext || storedCount >= 0) && !referenced &&
           stmt.UseBookmarks == TUseBookmarks::ubOff && first && first == rs.GetCurrentItem() &&
           rs.GetFirstItem() && ItemBlock(first) != ItemBlock(rs.GetFirstItem()))
    rs.LeaveRowsBehind();
  stmt.FetchFirstItem = first;
  stmt.FetchCurrentItem = first;

  stmt.FetchFirstRow = stmt.FetchedRows;
  stmt.RowsFetched = 0;
  stmt.RowsInError = 0;
  // (The same as assign, without its general steps when the size stays.)
  if (stmt.FetchedRowArray.size() != static_cast<size_t>(n)) stmt.FetchedRowArray.resize(static_cast<size_t>(n));
  std::fill(stmt.FetchedRowArray.begin(), stmt.FetchedRowArray.end(), TODBCStatement::TFetchedRow{});
  stmt.ExtendedFetchRowset = stmt.ExtendedFetchCall;
  stmt.ExtendedFetchStatus = stmt.ExtendedFetchCall ? stmt.ExtendedFetchCallStatus : nullptr;
  stmt.GetDataRowMark = -1;
  stmt.GetDataColumn = -1;
  stmt.GetDataOffset = 0;
  stmt.GetDataDone = false;
  // A value kept converted for pieces of the last row that were never read.
  if (stmt.GetDataKept.Source) stmt.GetDataKept = TODBCStatement::TGetDataKept();
  stmt.DataAtExecIndex = -1;
  stmt.DataAtExecPieces = 0;
  stmt.DataAtExecOffset = 0;

  uint8_t* statusArray = static_cast<uint8_t*>(stmt.IRD->ArrayStatusPtr);
  static const std::vector<TBoundMove> kNoMoves;
  const std::vector<TBoundMove>& plan = unconvertible ? kNoMoves : BoundColumnPlan(stmt, stamped, convertersSet);
  TItemHeader* item = first;
  for (uint64_t r = 0; r < n; ++r) {
    TODBCStatement::TFetchedRow& entry = stmt.FetchedRowArray[static_cast<size_t>(r)];
    if (item && r < available) {
      entry.Item = item;
      if (stmt.UseBookmarks != TUseBookmarks::ubOff) GetBookmarkColumn(stmt, item, r);
      if (unconvertible) {
        PostRowError(stmt, TSQLState::ss07006, r, refused);
        entry.Status = SQL_ROW_ERROR;
      } else {
        MovePlannedColumns(stmt, plan, item, r);
      }
      if (entry.Status == SQL_ROW_ERROR) ++stmt.RowsInError;
      ++stmt.RowsFetched;
      if (r + 1 < n) {
        if (stmt.FetchIntoBoundBuffers) {
          item = ItemNext(item);
        } else {
          rs.GetNextRecord(nullptr);
          item = rs.GetCurrentItem();
        }
      } else {
        item = nullptr;
      }
    } else {
      entry.Item = nullptr;
      entry.Status = SQL_ROW_NOROW;
    }
    if (statusArray) WriteBuffer<uint16_t>(statusArray + 2 * r, entry.Status);
  }
  // Reading on in the block: the record set stands on the rowset's last row.
  // (A rowset of one row served from the block stands there already.)
  if (stmt.FetchIntoBoundBuffers && stmt.RowsFetched > 0) {
    TItemHeader* last = stmt.FetchedRowArray[static_cast<size_t>(stmt.RowsFetched - 1)].Item;
    if (rs.GetCurrentItem() != last || rs.GetBOF() || rs.Eof) rs.SetToItem(last);
  }
  stmt.FetchedRows += static_cast<int64_t>(stmt.RowsFetched);
  if (stmt.IRD->RowsProcessedPtr) WriteBuffer<uint64_t>(stmt.IRD->RowsProcessedPtr, stmt.RowsFetched);
  return true;
}

// ---------------------------------------------------------------- SQLGetData

namespace {

// The kept server text in 4-byte characters: the 8-bit text (never above
// 64 characters) widened; its length in bytes, or INT64_MIN as
// WriteKeptText answers. Kept apart, so that the common path keeps no
// array on its stack.
[[gnu::noinline]] int64_t WriteKeptTextAs4Byte(TNXRecordSet& rs, void* recBuf, const TFieldDesc& field,
                                               uint8_t* dest, int64_t octets) {
  uint8_t text[72];
  const int64_t n =
      rs.WriteKeptText(recBuf, field, text, dtAStr, std::min<int64_t>(octets / 4, static_cast<int64_t>(sizeof text)));
  if (n == INT64_MIN) return n;
  for (int64_t k = 0; k < n; ++k) PutUnaligned<uint32_t>(dest + 4 * k, text[k]);
  PutUnaligned<uint32_t>(dest + 4 * n, 0);
  return 4 * n;
}

// The value's blob kept for its next pieces (see TGetDataColumn), or
// nothing kept: after a piece that the full move cut (01004), when the
// value lies in the record as a blob its converter copies a range at a
// time.
void KeepBlobPiece(TODBCStatement& stmt, TODBCStatement::TGetDataColumn& slot, TIRDesc& ird, void* recBuf,
                   TItemHeader* item, int32_t unit) {
  slot.PieceBlob = nullptr;
  TNXFieldDesc* field = NXFieldOf(ird.FieldDesc);
  // Only a value held as a blob is read by ranges (a text or bytes in the
  // record itself takes the full move each time).
  if (!field || !field->IsBlob() || !slot.Converter || field->TextReplaced || stmt.GetDataOffset <= 0) return;
  // The full move's own tests on a buffer too small for a character.
  if (unit > 0 && slot.OctetLength < unit) return;
  TNXRecordSet& rs = stmt.RecordSet();
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = rs.GetFieldBuf(recBuf, *field, len, blank, native);
  if (!native) {
    std::free(value);
    return;
  }
  if (!value) return;
  void* source = rs.GetBufForDataMappingConverter(value, field->DataType(), field->HasParent(), true);
  if (source != value) {
    std::free(source);
    return;
  }
  auto* blob = static_cast<TBlob*>(GetUnalignedPtr(source));
  int32_t copyUnit = 0;
  bool terminated = false;
  if (!blob || !CopiesBlobRanges(slot.Converter, *blob, copyUnit, terminated)) return;
  slot.PieceItem = item;
  slot.PieceSource = source;
  slot.PieceField = field;
  slot.PieceUnit = copyUnit;
  slot.PieceTerminated = terminated;
  slot.PieceBlob = blob;
}

// The next piece of a value KeepBlobPiece kept: the value's copy from the
// piece's offset, its remaining length, 01004 while it is cut, and the
// place of the next piece, as the full move gives them.
void ReadNextBlobPiece(TODBCStatement& stmt, TODBCStatement::TGetDataColumn& slot, int32_t column, void* target,
                       int64_t* lengthPtr) {
  const TAppDesc& rec = *slot.Record;
  TConvertInfo info;
  info.Source = slot.PieceSource;
  info.SourceOffset = ClampInt32(stmt.GetDataOffset);
  info.Dest = target;
  info.DestOffset = 0;
  info.DestLen = ClampInt32(rec.BufferLength);
  info.IgnoreConvertErrors = true;
  const TConvertStatus status = CopyBlobRange(info, *slot.PieceBlob, slot.PieceUnit, slot.PieceTerminated);
  const bool cut = status != TConvertStatus::csSuccess;
  if (cut) PostRowError(stmt, TSQLState::ss01004, 0, column);
  // The characters (or bytes) remaining from the piece's offset.
  const int64_t n = std::max<int32_t>(0, info.SourceLen);
  if (lengthPtr)
    WriteBuffer<int64_t>(lengthPtr, rec.InternalType == dtWStr ? 2 * n : rec.InternalType == dtODBCUCS4String ? 4 * n : n);
  if (cut) {
    if (rec.BufferLength > 0) stmt.GetDataOffset += rec.BufferLength;
  } else {
    stmt.GetDataDone = true;
    stmt.GetDataOffset += n;
  }
}

// Whether a field's values are text or bytes, which the converters read
// from any offset; the pieces of other values (numbers, dates, time
// stamps) come from their whole conversion (TGetDataColumn::WholeValue).
bool HoldsTextOrBytes(uint16_t fieldType) {
  switch (fieldType) {
    case dtAStr: case dtExtAStr: case dtWStr: case dtExtWStr: case dtFixedAStr: case dtFixedWStr:
    case dtMemo: case dtWideMemo: case dtBytes: case dtVarBytes: case dtExtBytes: case dtExtVarBytes:
    case dtBlob: return true;
    default: return false;
  }
}

// The whole conversion of the record's value into the buffer type of
// `app`, without terminator, into `out`; false when the converter does not
// write it whole (the pieces then take the full move as before).
bool ConvertWholeValue(TODBCStatement& stmt, const TAppDesc& app, TFieldDesc& field, void* recBuf,
                       TOnDemandConverter* converter, std::vector<uint8_t>& out) {
  TNXRecordSet& rs = stmt.RecordSet();
  // The zero date is its text, as the full move writes it.
  if (IsZeroDate(rs, field, recBuf)) converter = ZeroDateText(field.DataType(), app.InternalType);
  if (!converter || !converter->Converter) return false;
  const int32_t unit = TextUnit(app.InternalType);
  alignas(8) uint8_t whole[512];
  std::memset(whole, 0, sizeof whole);
  const int32_t room = unit > 0 ? static_cast<int32_t>(sizeof whole) / unit - 1 : static_cast<int32_t>(sizeof whole);
  int32_t units = 0;
  if (ConvertRecordValue(stmt, field, recBuf, *converter, whole, room, app.Scale, units) != TConvertStatus::csSuccess)
    return false;
  const int64_t bytes = static_cast<int64_t>(units) * (unit > 0 ? unit : 1);
  if (units < 0 || bytes > static_cast<int64_t>(sizeof whole)) return false;
  out.assign(whole, whole + bytes);
  return true;
}

// The characters (bytes) of the value kept whole that the first piece's
// full move wrote into `dest`, when they begin the kept value (a time
// stamp's text cut before its fraction leaves out the point); -1 when the
// piece is no beginning of it.
int64_t FirstPieceUnits(const TODBCStatement::TGetDataColumn& slot, const TAppDesc& rec, const uint8_t* dest) {
  const int64_t unitBytes = slot.WholeUnit ? slot.WholeUnit : 1;
  const auto total = static_cast<int64_t>(slot.WholeValue.size()) / unitBytes;
  const int64_t room = std::min(std::max<int64_t>(rec.BufferLength, 0), total);
  if (!dest) return -1;
  int64_t n = room;
  if (slot.WholeUnit) {
    // Up to the terminator the move wrote.
    for (n = 0; n < room; ++n) {
      uint32_t c = 0;
      std::memcpy(&c, dest + n * unitBytes, static_cast<size_t>(unitBytes));
      if (c == 0) break;
    }
  }
  if (n > 0 && std::memcmp(dest, slot.WholeValue.data(), static_cast<size_t>(n * unitBytes)) != 0) return -1;
  return n;
}

constexpr const char* SPieceTypeChanged =
    "SQLGetData: column %d is read in pieces as C type %d; its next piece cannot be read as C type %d";

// A piece of a value kept whole (TGetDataColumn::WholeValue) from the
// statement's offset into the buffer of `rec`: as many characters (bytes)
// as the buffer takes, the terminator, the length of what remained, 01004
// while it is cut, and the place of the next piece.
void ReadWholePiece(TODBCStatement& stmt, TODBCStatement::TGetDataColumn& slot, const TAppDesc& rec,
                    int32_t column, void* target, int64_t* lengthPtr, bool firstPiecePosted) {
  const int64_t unitBytes = slot.WholeUnit ? slot.WholeUnit : 1;
  const auto total = static_cast<int64_t>(slot.WholeValue.size()) / unitBytes;
  const int64_t offset = std::clamp<int64_t>(stmt.GetDataOffset, 0, total);
  const int64_t remaining = total - offset;
  const int64_t n = std::min(std::max<int64_t>(rec.BufferLength, 0), remaining);
  auto* dest = static_cast<uint8_t*>(target);
  if (dest) {
    if (n > 0) std::memcpy(dest, slot.WholeValue.data() + offset * unitBytes, static_cast<size_t>(n * unitBytes));
    if (slot.WholeUnit && slot.OctetLength >= unitBytes)
      std::memset(dest + n * unitBytes, 0, static_cast<size_t>(unitBytes));
  }
  if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, remaining * unitBytes);
  stmt.GetDataOffset = offset + n;
  stmt.GetDataDone = n >= remaining;
  if (!stmt.GetDataDone && !firstPiecePosted) PostRowError(stmt, TSQLState::ss01004, 0, column);
}

}  // namespace

void GetColumnData(TODBCStatement& stmt, int32_t column, int16_t targetType, void* target,
                   int64_t bufferLength, int64_t* lengthPtr, bool& noData) {
  noData = false;
  TItemHeader* current = stmt.FetchCurrentItem;
  if (!current) {
    stmt.AddError(TSQLState::ss24000);
    return;
  }
  if (column > stmt.IRD->GetCount()) {
    stmt.AddError(TSQLState::ss07009);
    return;
  }
  if (column == 0) {
    if (stmt.UseBookmarks == TUseBookmarks::ubOff) {
      stmt.AddError(TSQLState::ss07009);
      return;
    }
    const uint64_t bookmark = BookmarksOf(stmt).GetBookmark(current);
    stmt.StoreBookmark(static_cast<int64_t>(bookmark), targetType, target, bufferLength, nullptr, lengthPtr);
    return;
  }
  TIRDesc* ird = IRDRecord(stmt, column);
  if (!ird || !ird->FieldDesc) throw Exception(SNoFieldForColumn);
  if (column != stmt.GetDataColumn || stmt.ParamRow != stmt.GetDataRowMark) {
    stmt.GetDataRowMark = stmt.ParamRow;
    stmt.GetDataColumn = column;
    stmt.GetDataOffset = 0;
    stmt.GetDataDone = false;
  } else if (stmt.GetDataDone) {
    noData = true;
    return;
  } else if (stmt.GetDataOffset > 0 && targetType != SQL_ARD_TYPE &&
             static_cast<size_t>(column) <= stmt.GetDataColumns.size()) {
    // A piece after the first of a value copied from its blob a range at a
    // time, asked for as the piece before it (the same C type and buffer
    // length, so the same record set-up): what the full move below does
    // for it, without finding the value, its type and converter again.
    TODBCStatement::TGetDataColumn& slot = stmt.GetDataColumns[static_cast<size_t>(column - 1)];
    if (slot.PieceBlob && slot.Ready && slot.TargetType == targetType && !slot.TakesARD &&
        slot.BufferLength == bufferLength && slot.Field == ird->FieldDesc &&
        slot.IntoBoundBuffers == stmt.FetchIntoBoundBuffers && current == slot.PieceItem &&
        !slot.PieceField->TextReplaced && GetUnalignedPtr(slot.PieceSource) == slot.PieceBlob) {
      slot.Record->DataPtr = target;
      ReadNextBlobPiece(stmt, slot, column, target, lengthPtr);
      return;
    }
  }
  const uint16_t fieldType = ird->FieldDesc->DataType();
  // The column's ARD record matters only to SQL_ARD_TYPE: a numeric type
  // named by the call reads with the default precision and scale 0, whatever
  // the ARD's record holds (an application that wants another scale sets the
  // record and asks for SQL_ARD_TYPE).
  TAppDesc* ardRec = targetType == SQL_ARD_TYPE ? AppRecord(*stmt.ARD, column) : nullptr;
  int16_t concise;
  const bool takesARD = targetType == SQL_ARD_TYPE;
  if (takesARD) {
    if (!ardRec) {
      stmt.AddError(TSQLState::ss07009);
      return;
    }
    concise = AdjustIntegerType(ardRec->GetConciseType(), fieldType);
  } else {
    concise = AdjustIntegerType(targetType, fieldType);
  }
  const int16_t precision = takesARD ? ardRec->Precision : kDefaultNumericPrecision;
  const int16_t scale = takesARD ? ardRec->Scale : 0;
  if (stmt.GetDataColumns.size() < static_cast<size_t>(column))
    stmt.GetDataColumns.resize(static_cast<size_t>(column));
  TODBCStatement::TGetDataColumn& slot = stmt.GetDataColumns[static_cast<size_t>(column - 1)];
  if (!slot.Record) slot.Record = std::make_unique<TAppDesc>(stmt.IRD.get());
  TAppDesc& rec = *slot.Record;
  // The same request as the column's last one finds its record set up: the
  // record's type, lengths and converter follow from these alone.
  const bool same = slot.Ready && slot.ConciseType == concise && slot.BufferLength == bufferLength &&
                    slot.TakesARD == takesARD && slot.Precision == precision && slot.Scale == scale &&
                    slot.Field == ird->FieldDesc && slot.IntoBoundBuffers == stmt.FetchIntoBoundBuffers;
  if (same) {
    rec.DataPtr = target;
  } else {
    slot.Ready = false;
    slot.PieceBlob = nullptr;
    rec.SetConciseType(concise);
    // (Types without precision or scale ignore these.)
    rec.SetPrecision(precision);
    rec.SetScale(scale);
    rec.SetOctetLength(bufferLength);
    if (!rec.SetDataPtr(target)) {
      stmt.AddError(TSQLState::ssHY003);
      return;
    }
  }
  int64_t scratchLength = 0;
  rec.IndicatorPtr = lengthPtr;
  rec.OctetLengthPtr = lengthPtr ? static_cast<void*>(lengthPtr) : static_cast<void*>(&scratchLength);
  struct TRestore {
    TAppDesc& R;
    ~TRestore() {
      R.IndicatorPtr = nullptr;
      R.OctetLengthPtr = nullptr;
    }
  } restore{rec};
  if (!same) {
    // A column whose converter cannot be chosen is refused again on every
    // call: it keeps no set-up.
    const size_t before = stmt.GetErrorCount();
    if (!SetColumnConverter(stmt, rec, *ird, slot.Converter) || stmt.GetErrorCount() != before) return;
    slot.Field = ird->FieldDesc;
    slot.BufferLength = bufferLength;
    slot.ConciseType = concise;
    slot.TargetType = targetType;
    slot.Precision = precision;
    slot.Scale = scale;
    slot.TakesARD = takesARD;
    slot.IntoBoundBuffers = stmt.FetchIntoBoundBuffers;
    slot.OctetLength = rec.GetOctetLength();
    // A decimal into 4-byte characters goes through its UTF-16 text.
    slot.KeptText = slot.Converter && (ServerTextAsConverted(stmt, fieldType, rec) ||
                                       (rec.InternalType == dtODBCUCS4String && fieldType == dtODBCDecimal &&
                                        slot.OctetLength >= 8 && FormatSettingsOf(stmt).DecimalSeparator == '.' &&
                                        IsDecimalUCS4ViaUTF16(slot.Converter)));
    slot.KeptTextShift = rec.InternalType == dtODBCUCS4String ? 2 : rec.InternalType == dtWStr ? 1 : 0;
    slot.Ready = true;
  }
  // A piece after the first of a value read from its whole conversion.
  if (stmt.GetDataOffset > 0 && slot.WholeKept && slot.WholeItem == current && slot.WholeField == ird->FieldDesc) {
    if (slot.WholeType == concise) {
      ReadWholePiece(stmt, slot, rec, column, target, lengthPtr, false);
      return;
    }
    // Asked for in another C type: the value's converters write it from
    // its beginning, so the piece would come again at every call. The
    // pieces go on only in the C type they began in.
    stmt.AddError(TSQLState::ssHY000,
                  Utf8ToWide(Format(SPieceTypeChanged, {column, static_cast<int32_t>(slot.WholeType),
                                                        static_cast<int32_t>(concise)})));
    return;
  }
  slot.WholeKept = false;
  void* recBuf = stmt.RecordSet().ItemRecord(current);
  // The first piece of a number or time stamp of a row read ahead: the
  // server's text the record set kept for it where that is exactly the
  // converted text and fits whole (what MoveColumnValue writes first; a
  // zero date never has such a text). Anything else takes the full move.
  if (slot.KeptText && stmt.GetDataOffset == 0) {
    TNXRecordSet& rs = stmt.RecordSet();
    const TFieldDesc& field = *ird->FieldDesc;
    if (!rs.GetNull(field, recBuf)) {
      // The record's own buffer (its owner, the IRD, has no bind offset);
      // never null here.
      auto* dest = static_cast<uint8_t*>(target);
      const int64_t n = slot.KeptTextShift == 2 ? WriteKeptTextAs4Byte(rs, recBuf, field, dest, slot.OctetLength)
                                                : rs.WriteKeptText(recBuf, field, dest, rec.InternalType, slot.OctetLength);
      if (n != INT64_MIN) {
        if (lengthPtr) WriteBuffer<int64_t>(lengthPtr, n);
        stmt.GetDataDone = true;
        // The characters written (the offset was 0).
        stmt.GetDataOffset = static_cast<int64_t>(static_cast<uint64_t>(n) >> slot.KeptTextShift);
        return;
      }
    }
  }
  const TSQLState result =
      MoveColumnValue(stmt, rec, *ird, recBuf, 0, true, slot.Converter, stmt.GetDataOffset, column);
  if (IsError(result)) return;
  // A character or binary buffer without room for anything (not even the
  // terminator) learns the length only: the value, also an empty text,
  // stays to be read. Empty bytes need no room: nothing was cut.
  const int32_t unit = rec.InternalType == dtBytes ? 1 : TextUnit(rec.InternalType);
  const bool emptyBytes = rec.InternalType == dtBytes && ReadBuffer<int64_t>(rec.OctetLengthPtr) == 0;
  if (unit > 0 && slot.OctetLength < unit && !emptyBytes && !(lengthPtr && ReadBuffer<int64_t>(lengthPtr) == -1)) {
    if (result == TSQLState::ssSuccess) PostRowError(stmt, TSQLState::ss01004, 0, column);
    return;
  }
  stmt.GetDataDone = true;
  const int64_t written = ReadBuffer<int64_t>(rec.OctetLengthPtr);
  if (lengthPtr && ReadBuffer<int64_t>(lengthPtr) == -1) return;
  // A number, date or time stamp cut into a text or binary buffer: the
  // value converted whole, which this piece and the next ones are read
  // from (its converter reads no offset).
  const int32_t wholeUnit = rec.InternalType == dtBytes ? 0 : TextUnit(rec.InternalType);
  if (result == TSQLState::ss01004 && slot.Converter && stmt.GetDataOffset == 0 &&
      (wholeUnit > 0 || rec.InternalType == dtBytes) && !HoldsTextOrBytes(fieldType) &&
      ConvertWholeValue(stmt, rec, *ird->FieldDesc, recBuf, slot.Converter, slot.WholeValue)) {
    slot.WholeItem = current;
    slot.WholeField = ird->FieldDesc;
    slot.WholeType = concise;
    slot.WholeUnit = static_cast<uint8_t>(wholeUnit);
    slot.WholeKept = true;
    // The piece the move wrote stands where it begins the value; the next
    // piece goes on after it.
    const int64_t wrote = FirstPieceUnits(slot, rec, static_cast<const uint8_t*>(target));
    if (wrote > 0) {
      stmt.GetDataOffset = wrote;
      stmt.GetDataDone = wrote >= static_cast<int64_t>(slot.WholeValue.size()) / (wholeUnit > 0 ? wholeUnit : 1);
      return;
    }
    ReadWholePiece(stmt, slot, rec, column, target, lengthPtr, true);
    return;
  }
  if (result == TSQLState::ss01004) {
    if (rec.BufferLength > 0) stmt.GetDataOffset += rec.BufferLength;
    stmt.GetDataDone = false;
    KeepBlobPiece(stmt, slot, *ird, recBuf, current, unit);
  } else if (written > 0) {
    switch (rec.InternalType) {
      case dtWStr: stmt.GetDataOffset += written / 2; break;
      case dtODBCUCS4String: stmt.GetDataOffset += written / 4; break;
      default: stmt.GetDataOffset += written; break;
    }
  }
}

}  // namespace ombrix
