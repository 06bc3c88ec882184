/*
 * Turns a metadata kind name and a list of name=value restrictions into rows of an in-memory data
 * object. GetMetaData drops the previous result, readies the catalog record set where one is
 * needed, and hands the kind to InternalGetMetaData, which picks a virtual getter. The getters
 * written out here declare a layout, open the store, allocate the row buffer, then repeat
 * InitRecord, SetFieldValue and AppendRecord. The base class itself answers just the kind names
 * and the restriction names; its other getters raise until a provider overrides them. One result
 * store serves all requests, so a returned pointer shows the rows of the latest one.
 */
#include "provider/NXMetaData.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

constexpr const char* SUnsupportedMetaDataKind = "Unsupported metadata kind";

// Both raisers are marked as not returning, which lets a function with a result type consist of
// such a call alone, without a return statement.
[[noreturn]] void RaiseUnsupported() { throw Exception(Utf8ToWide(SUnsupportedMetaDataKind)); }
[[noreturn]] void RaiseAbstract() { throw Exception(u"Abstract method called"); }

AnsiString Lower(AnsiString s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold above 127.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool LessNoCase(const AnsiString& a, const AnsiString& b) { return UpperAscii(a) < UpperAscii(b); }

// Keeps empty parts: "a,,b" gives three strings, and an empty input gives one empty string.
// Callers trim the parts and decide what an empty one means.
std::vector<AnsiString> SplitCommas(const AnsiString& s) {
  std::vector<AnsiString> r;
  size_t start = 0;
  while (true) {
    size_t p = s.find(',', start);
    r.push_back(s.substr(start, p == AnsiString::npos ? AnsiString::npos : p - start));
    if (p == AnsiString::npos) break;
    start = p + 1;
  }
  return r;
}

}  // namespace

// ---- TDataHelper ---------------------------------------------------------------------------

void TDataHelper::AllocBuffer() {
  // The old buffer goes first, so a repeated call does not leak it.
  FreeBuffer();
  FData->AllocRecBuf(FRecordBuffer);
}

void TDataHelper::FreeBuffer() {
  if (FRecordBuffer != nullptr) TData::FreeRecBuf(FRecordBuffer);
  // Clearing the pointer makes a second call harmless, which matters because the destructor frees
  // again after an explicit FreeBuffer.
  FRecordBuffer = nullptr;
}

// Must run before the fields of each new row are set, since the same buffer is reused and would
// otherwise still hold the previous row's values. Complex fields need their own objects created in
// the buffer as a second step.
void TDataHelper::InitRecord() {
  FData->InitRecord(FRecordBuffer);
  if (FData->CheckHasComplexFields()) FData->CreateComplexFields(FRecordBuffer, true);
}

void TDataHelper::AppendRecord() { FData->AppendRecord(FRecordBuffer); }

// The fetch comes before the end test, so this suits a while loop: the buffer holds a row to read
// just when the result is true, and an empty source gives no pass at all.
bool TDataHelper::NextRecord() {
  FData->GetNextRecord(FRecordBuffer);
  return !FData->GetEOF();
}

const TFieldDesc& TDataHelper::Field(int32_t fieldNo) const {
  // Field numbers run from 1 while Items counts from 0, so field 1 is Items(0). Zero, negative
  // numbers and numbers past the last field raise.
  if (fieldNo < 1 || fieldNo > FData->Fields().Count())
    throw Exception(u"Invalid field number");
  return *FData->Fields().Items(fieldNo - 1);
}

// Reads the current buffer in three steps: the null test, then blob types through the blob calls,
// then the remaining types through a raw byte area that is reinterpreted by data type.
Variant TDataHelper::GetFieldValue(int32_t fieldNo) {
  const TFieldDesc& f = Field(fieldNo);
  if (FData->GetNull(f, FRecordBuffer)) return Variant::Null();
  const uint16_t t = f.DataType();
  if (t == dtMemo || t == dtWideMemo || t == dtBlob) {
    const uint32_t size = FData->GetBlobSize(f, FRecordBuffer, false, t == dtWideMemo);
    TBytes b(size);
    if (size > 0) FData->ReadBlob(f, FRecordBuffer, 0, size, b.data(), false, t == dtWideMemo);
    if (t == dtMemo) return Variant(AnsiString(b.begin(), b.end()));
    if (t == dtWideMemo) {
      // Two bytes make one character, so an odd last byte is dropped: 7 bytes give 3 characters.
      WideString w(b.size() / 2, u'\0');
      if (!w.empty()) std::memcpy(w.data(), b.data(), w.size() * 2);
      return Variant(w);
    }
    return Variant::FromBytes(b);
  }
  // The area is deliberately larger than the value and filled with zeros, so strings find a
  // terminator behind them. For a dtAStr field with Length 100 and Size 101 it is 101 + 204 + 16 =
  // 321 bytes. The max guards against a negative Size, which would turn into a huge size_t.
  std::vector<uint8_t> dest(static_cast<size_t>(std::max<int32_t>(f.Size, 0)) + 2 * (f.Length + 2u) + 16, 0);
  uint16_t len = 0;
  bool blank = false;
  FData->GetField(f, FRecordBuffer, dest.data(), len, false, blank);
  if (blank) return Variant::Null();
  // Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
  // The argument serves just to select the type and thus the number of bytes.
  auto load = [&](auto v) {
    std::memcpy(&v, dest.data(), sizeof v);
    return v;
  };
  switch (t) {
    case dtAStr: return Variant(AnsiString(reinterpret_cast<const char*>(dest.data())));
    case dtWStr: {
      WideString w;
      // Builds each character from its low byte and then its high byte, and stops at the first
      // zero character. The test on i + 1 keeps the pair inside the area.
      for (size_t i = 0; i + 1 < dest.size(); i += 2) {
        char16_t c = static_cast<char16_t>(dest[i] | dest[i + 1] << 8);
        if (c == 0) break;
        w.push_back(c);
      }
      return Variant(w);
    }
    case dtInt8: return Variant(load(int8_t()));
    case dtInt16: return Variant(load(int16_t()));
    case dtInt32: return Variant(load(int32_t()));
    case dtInt64: return Variant(static_cast<long long>(load(int64_t())));
    case dtUInt8: return Variant(load(uint8_t()));
    case dtUInt16: return Variant(load(uint16_t()));
    case dtUInt32: return Variant(load(uint32_t()));
    case dtUInt64: return Variant(static_cast<unsigned long long>(load(uint64_t())));
    case dtSingle: return Variant(load(float()));
    case dtFloat: return Variant(load(double()));
    case dtBool: return Variant(load(uint16_t()) != 0);
    default: throw Exception(u"Unsupported field type");
  }
}

// Converts the value to the exact width of the field's type before storing it, because PutField
// receives raw bytes and a length. An empty Variant is treated like a null one.
void TDataHelper::SetFieldValue(int32_t fieldNo, const Variant& value) {
  const TFieldDesc& f = Field(fieldNo);
  if (value.IsNull() || value.IsEmpty()) {
    FData->SetNull(f, FRecordBuffer, true);
    return;
  }
  const uint16_t t = f.DataType();
  auto put = [&](auto v) { FData->PutField(f, FRecordBuffer, &v, sizeof v); };
  switch (t) {
    case dtAStr: {
      const AnsiString s = value.AsAnsiString();
      // The text is clipped to the declared length, so 120 characters put into a field of length
      // 100 store the first 100. Taking the minimum before the cast also keeps a long string from
      // wrapping in 16 bits.
      FData->PutField(f, FRecordBuffer, s.data(),
                      static_cast<uint16_t>(std::min<size_t>(s.size(), f.Length)));
      break;
    }
    case dtWStr: {
      const WideString s = value.AsWideString();
      FData->PutField(f, FRecordBuffer, s.data(),
                      static_cast<uint16_t>(std::min<size_t>(s.size(), f.Length)));
      break;
    }
    case dtMemo: {
      const AnsiString s = value.AsAnsiString();
      FData->WriteBlob(f, FRecordBuffer, 0, static_cast<uint32_t>(s.size()), s.data(), false);
      // GetFieldValue tests the null mark before it looks at the blob, so the mark is cleared
      // explicitly after the write.
      FData->SetNull(f, FRecordBuffer, false);
      break;
    }
    case dtInt8: put(static_cast<int8_t>(value.AsInteger())); break;
    case dtInt16: put(static_cast<int16_t>(value.AsInteger())); break;
    case dtInt32: put(value.AsInteger()); break;
    case dtInt64: put(value.AsInt64()); break;
    case dtUInt8: put(static_cast<uint8_t>(value.AsInteger())); break;
    case dtUInt16: put(static_cast<uint16_t>(value.AsInteger())); break;
    // Goes through a 64-bit integer because values above 2147483647 do not fit the signed 32-bit
    // one.
    case dtUInt32: put(static_cast<uint32_t>(value.AsInt64())); break;
    case dtUInt64: put(value.AsUInt64()); break;
    case dtSingle: put(value.AsSingle()); break;
    case dtFloat: put(value.AsDouble()); break;
    // A Boolean is a 16-bit word here, 0xFFFF for true; GetFieldValue takes a nonzero word as
    // true. AddField reserves two bytes to match.
    case dtBool: put(static_cast<uint16_t>(value.AsBoolean() ? 0xFFFF : 0)); break;
    default: throw Exception(u"Unsupported field type");
  }
}

// ---- TNXMetaData ---------------------------------------------------------------------------

TNXMetaData::TNXMetaData()
    : FResultData(std::make_unique<TMetaResultData>()),
      FResultRows(std::make_unique<TDataHelper>(FResultData.get())) {}

// The order is deliberate: each row helper holds a plain pointer to its data object and goes
// before it. FQueryRows reads rows that belong to the query record set, and FResultRows those of
// FResultData.
TNXMetaData::~TNXMetaData() {
  FQueryRows.reset();
  FResultRows.reset();
  FQueryRecordSet.reset();
  FResultData.reset();
}

std::unique_ptr<TNXRecordSet> TNXMetaData::CreateRecordSet() { RaiseAbstract(); }

// Created on first use and then kept, so the two properties are set once and apply to later
// requests as well. CreateRecordSet is virtual and raises in the base, so a provider with catalog
// queries must override it.
TNXRecordSet* TNXMetaData::QueryRecordSet() {
  if (!FQueryRecordSet) {
    FQueryRecordSet = CreateRecordSet();
    FQueryRecordSet->SetProp(prFetchAll, Variant(true));
    FQueryRecordSet->SetProp(prInRecordValues, Variant(false));
  }
  return FQueryRecordSet.get();
}

// The helper is bound to the data object that QueryData returns at the first call and is not
// rebound later. A provider must therefore override QueryData and keep returning the same object
// for the life of its record set.
TDataHelper& TNXMetaData::QueryRows() {
  if (!FQueryRows) {
    TData* d = QueryData();
    if (d == nullptr) AssertionFailed("NXMetaData", __LINE__);
    FQueryRows = std::make_unique<TDataHelper>(d);
  }
  return *FQueryRows;
}

// The result stays owned by this object and is closed and refilled by the next call, so callers
// must finish with it first and must not delete it.
TData* TNXMetaData::GetMetaData(TNXConnection* connection, TNXTransaction* transaction,
                                const AnsiString& metaDataKind, const TStrings& restrictions) {
  // The row buffer is released while the old layout is still in place, before the store is closed
  // and given new fields.
  FResultRows->FreeBuffer();
  FResultData->Close();
  // The dispatch and the restriction lists compare with lower-case literals, so " Tables " has to
  // become "tables" here.
  const AnsiString kind = Lower(TrimBlanks(metaDataKind));
  // The kinds answered from fixed lists need no catalog query.
  if (!kind.empty() && kind != "metadatakinds" && kind != "restrictions") {
    TNXRecordSet* rs = QueryRecordSet();
    // The record set is reused between requests, so it is closed before it gets another connection
    // and transaction.
    rs->Close();
    rs->SetConnection(connection);
    rs->SetTransaction(transaction);
  }
  return InternalGetMetaData(kind, restrictions);
}

// Expects a kind already trimmed and in lower case. An empty kind lists the kinds; an unknown one
// raises. A provider with further kinds can override this and pass the rest on to the base.
TData* TNXMetaData::InternalGetMetaData(const AnsiString& kind, const TStrings& r) {
  if (kind.empty() || kind == "metadatakinds") return GetMetaDataKinds();
  if (kind == "restrictions") return GetRestrictions(r);
  if (kind == "tables") return GetTables(r);
  if (kind == "columns") return GetColumns(r);
  if (kind == "procedures") return GetProcedures(r);
  if (kind == "procedureparameters") return GetProcedureParameters(r);
  if (kind == "indexes") return GetIndexes(r);
  if (kind == "indexcolumns") return GetIndexColumns(r);
  if (kind == "constraints") return GetConstraints(r);
  if (kind == "constraintcolumns") return GetConstraintColumns(r);
  if (kind == "databases") return GetDatabases(r);
  if (kind == "datatypes") return GetDataTypes(r);
  if (kind == "users") return GetUsers(r);
  if (kind == "roles") return GetRoles(r);
  if (kind == "userdefinedtypes") return GetUDTs(r);
  if (kind == "packages") return GetPackages(r);
  RaiseUnsupported();
}

// Appends one column to the result layout. Text sizes include a terminator: length 100 gives 101
// bytes for dtAStr and 202 for dtWStr.
void TNXMetaData::AddField(const AnsiString& name, uint16_t dataType, int32_t length) {
  std::unique_ptr<TFieldDesc> f = FResultData->CreateFieldDesc();
  f->Name = name;
  f->ActualName = name;
  f->SetDataType(dataType);
  switch (dataType) {
    case dtAStr: f->Size = length + 1; break;
    case dtWStr: f->Size = 2 * length + 2; break;
    case dtInt8: case dtUInt8: case dtBool: f->Size = 1; break;
    case dtInt16: case dtUInt16: f->Size = 2; break;
    case dtInt32: f->Size = 4; break;
    default: f->Size = 8; break;
  }
  // The store keeps a 16-bit word for a Boolean.
  if (dataType == dtBool) f->Size = 2;
  // A length of zero or below, such as kInt, means the type has no length, so the descriptor's own
  // value stays.
  if (length > 0) f->Length = static_cast<uint16_t>(length);
  // Numbers follow the order of adding, from 1, and are the ones SetFieldValue and CopyRecord use.
  f->FieldNo = static_cast<uint16_t>(FResultData->Fields().Count() + 1);
  FResultData->Fields().Add(std::move(f));
}

// Replaces the whole layout. The store does not build its fields by itself (AutoInitFields is
// off), so ExplicitInitFields has to follow once all columns are added. The order of the columns
// is a contract: getters address them by number, so inserting one in the middle shifts the numbers
// after it.
void TNXMetaData::CreateLayout(std::initializer_list<TLayoutColumn> columns) {
  FResultData->Close();
  FResultData->ClearFields();
  for (const TLayoutColumn& c : columns) AddField(c.Name, c.DataType, c.Length);
  FResultData->ExplicitInitFields();
}

namespace {
// Fills the length column of a layout for types that have none.
constexpr int32_t kInt = -1;
}

void TNXMetaData::CreateMetaDataKindsFields() { CreateLayout({{"METADATA_NAME", dtAStr, 50}}); }
void TNXMetaData::CreateRestrictionsFields() {
  CreateLayout({{"METADATA_NAME", dtAStr, 50}, {"RESTRICTION_NAME", dtAStr, 50}});
}
void TNXMetaData::CreateTablesFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"TABLE_TYPE", dtAStr, 50}});
}
void TNXMetaData::CreateColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"COLUMN_NAME", dtAStr, 100},
                {"POSITION", dtInt32, kInt}, {"DATA_TYPE", dtAStr, 50},
                {"DATA_LENGTH", dtInt32, kInt}, {"DATA_PRECISION", dtInt32, kInt},
                {"DATA_SCALE", dtInt32, kInt}, {"NULLABLE", dtInt32, kInt},
                {"DEFAULT_VALUE", dtMemo, kInt}});
}
void TNXMetaData::CreateProceduresFields() {
  CreateLayout({{"PROCEDURE_CATALOG", dtAStr, 100}, {"PROCEDURE_SCHEMA", dtAStr, 100},
                {"PROCEDURE_NAME", dtAStr, 100}, {"PROCEDURE_TYPE", dtAStr, 50}});
}
void TNXMetaData::CreateProcedureParametersFields() {
  CreateLayout({{"PROCEDURE_CATALOG", dtAStr, 100}, {"PROCEDURE_SCHEMA", dtAStr, 100},
                {"PROCEDURE_NAME", dtAStr, 100}, {"PARAMETER_NAME", dtAStr, 100},
                {"POSITION", dtInt32, kInt}, {"DIRECTION", dtAStr, 10},
                {"DATA_TYPE", dtAStr, 50}, {"DATA_LENGTH", dtInt32, kInt},
                {"DATA_PRECISION", dtInt32, kInt}, {"DATA_SCALE", dtInt32, kInt}});
}
void TNXMetaData::CreateIndexesFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"INDEX_CATALOG", dtAStr, 100},
                {"INDEX_SCHEMA", dtAStr, 100}, {"INDEX_NAME", dtAStr, 100},
                {"UNIQUE", dtInt32, kInt}});
}
void TNXMetaData::CreateIndexColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"INDEX_CATALOG", dtAStr, 100},
                {"INDEX_SCHEMA", dtAStr, 100}, {"INDEX_NAME", dtAStr, 100},
                {"COLUMN_NAME", dtAStr, 100}, {"COLUMN_POSITION", dtInt32, kInt},
                {"SORT_ORDER", dtAStr, 4}});
}
void TNXMetaData::CreateConstraintsFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"CONSTRAINT_NAME", dtAStr, 100},
                {"CONSTRAINT_TYPE", dtAStr, 100}, {"INDEX_CATALOG", dtAStr, 100},
                {"INDEX_SCHEMA", dtAStr, 100}, {"INDEX_NAME", dtAStr, 100}});
}
void TNXMetaData::CreateConstraintColumnsFields() {
  CreateLayout({{"TABLE_CATALOG", dtAStr, 100}, {"TABLE_SCHEMA", dtAStr, 100},
                {"TABLE_NAME", dtAStr, 100}, {"CONSTRAINT_NAME", dtAStr, 100},
                {"COLUMN_NAME", dtAStr, 100}, {"COLUMN_POSITION", dtInt32, kInt}});
}
void TNXMetaData::CreateDatabasesFields() { CreateLayout({{"DATABASE_NAME", dtAStr, 100}}); }

// These kinds are expected from a provider, so the base reports a missing override rather than an
// unsupported kind.
TData* TNXMetaData::GetTables(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetColumns(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetProcedures(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetProcedureParameters(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetIndexes(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetIndexColumns(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetConstraints(const TStrings&) { RaiseAbstract(); }
TData* TNXMetaData::GetConstraintColumns(const TStrings&) { RaiseUnsupported(); }
// Optional kinds: without an override the caller learns that the kind is unsupported.
TData* TNXMetaData::GetDatabases(const TStrings&) { RaiseUnsupported(); }
TData* TNXMetaData::GetDataTypes(const TStrings&) { RaiseUnsupported(); }
TData* TNXMetaData::GetUsers(const TStrings&) { RaiseUnsupported(); }
TData* TNXMetaData::GetRoles(const TStrings&) { RaiseUnsupported(); }
TData* TNXMetaData::GetUDTs(const TStrings&) { RaiseUnsupported(); }
TData* TNXMetaData::GetPackages(const TStrings&) { RaiseUnsupported(); }

void TNXMetaData::InternalGetMetaDataKindsList(TStrings& list) {
  list = {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Procedures",
          "ProcedureParameters", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns"};
  // Sorted without regard to case, which puts ConstraintColumns before Constraints and
  // IndexColumns before Indexes. A provider that adds names has to sort again to keep this order.
  std::stable_sort(list.begin(), list.end(), LessNoCase);
}

void TNXMetaData::GetMetaDataKindsList(TStrings& list) {
  // Works on a temporary list, so the caller's list stays unchanged if an override raises.
  TStrings tmp;
  InternalGetMetaDataKindsList(tmp);
  list = tmp;
}

// Expects the kind in lower case. A kind without restrictions, or an unknown one, leaves the list
// empty instead of raising.
void TNXMetaData::InternalGetRestrictionsList(TStrings& list, const AnsiString& kind) {
  list.clear();
  if (kind == "restrictions") list = {"METADATA_NAME"};
  else if (kind == "tables") list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"};
  else if (kind == "columns") list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"};
  else if (kind == "procedures")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PROCEDURE_TYPE"};
  else if (kind == "procedureparameters")
    list = {"PROCEDURE_CATALOG", "PROCEDURE_SCHEMA", "PROCEDURE_NAME", "PARAMETER_NAME"};
  else if (kind == "indexes" || kind == "indexcolumns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME"};
  else if (kind == "constraints")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (kind == "constraintcolumns")
    list = {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
}

void TNXMetaData::GetRestrictionsList(TStrings& list, const AnsiString& metaDataKind) {
  TStrings tmp;
  InternalGetRestrictionsList(tmp, Lower(TrimBlanks(metaDataKind)));
  list = tmp;
}

// The order of the calls counts: the layout must exist before Open, and the buffer is allocated
// after it. SetToBegin finally puts the reader before the rows that were just appended.
TData* TNXMetaData::GetMetaDataKinds() {
  TStrings kinds;
  GetMetaDataKindsList(kinds);
  CreateMetaDataKindsFields();
  FResultData->Open();
  FResultRows->AllocBuffer();
  for (const AnsiString& k : kinds) {
    FResultRows->InitRecord();
    FResultRows->SetFieldValue(1, Variant(k));
    FResultRows->AppendRecord();
  }
  FResultData->SetToBegin();
  return FResultData.get();
}

// The first matching line wins, and the value is all text after the first equals sign, so "A=b=c"
// gives "b=c" for A. Blanks around the name are not trimmed. A missing name and an empty value
// both give an empty string, which AddWhere by default takes as no condition.
AnsiString TNXMetaData::RestrictionValue(const TStrings& restrictions, const AnsiString& name) {
  const AnsiString key = UpperAscii(name);
  for (const AnsiString& line : restrictions) {
    size_t eq = line.find('=');
    if (eq == AnsiString::npos) continue;
    if (UpperAscii(line.substr(0, eq)) == key) return line.substr(eq + 1);
  }
  return AnsiString();
}

TData* TNXMetaData::GetRestrictions(const TStrings& restrictions) {
  const AnsiString kind = Lower(TrimBlanks(RestrictionValue(restrictions, "METAINFO_NAME")));
  CreateRestrictionsFields();
  FResultData->Open();
  FResultRows->AllocBuffer();
  // Adds one row per restriction name. The shown kind goes into the result as given, while the
  // lookup kind must be in lower case.
  auto addRows = [&](const AnsiString& shownKind, const AnsiString& lookupKind) {
    TStrings names;
    InternalGetRestrictionsList(names, lookupKind);
    for (const AnsiString& n : names) {
      FResultRows->InitRecord();
      FResultRows->SetFieldValue(1, Variant(shownKind));
      FResultRows->SetFieldValue(2, Variant(n));
      FResultRows->AppendRecord();
    }
  };
  if (!kind.empty()) {
    addRows(kind, kind);
  } else {
    TStrings kinds;
    GetMetaDataKindsList(kinds);
    // With the base lists this gives 35 rows; MetaDataKinds has no restrictions and adds none.
    for (const AnsiString& k : kinds) addRows(k, Lower(k));
  }
  FResultData->SetToBegin();
  return FResultData.get();
}

// Copies values from the current catalog row to the row being built, pairing the two lists by
// position. If one list is longer its extra entries are ignored: three sources and two targets
// copy two fields. The caller must have fetched a query row and called InitRecord on the result
// row.
void TNXMetaData::CopyRecord(const std::vector<int32_t>& sourceFields,
                             const std::vector<int32_t>& destFields) {
  const size_t n = std::min(sourceFields.size(), destFields.size());
  for (size_t i = 0; i < n; ++i)
    FResultRows->SetFieldValue(destFields[i], QueryRows().GetFieldValue(sourceFields[i]));
}

// Returns the names in upper case, sorted and without duplicates: " view,TABLE,,View" becomes
// TABLE, VIEW.
TStrings TNXMetaData::ParseTypes(const AnsiString& types) {
  TStrings r;
  for (const AnsiString& part : SplitCommas(types)) {
    AnsiString t = UpperAscii(TrimBlanks(part));
    if (t.empty()) continue;
    // The list is kept sorted while it grows, so one binary search finds both a duplicate and the
    // place to insert.
    auto it = std::lower_bound(r.begin(), r.end(), t, LessNoCase);
    if (it != r.end() && UpperAscii(*it) == t) continue;
    r.insert(it, t);
  }
  // The result has at least one entry, so a caller that loops over the types still makes one pass
  // when no type was given.
  if (r.empty()) r.push_back(AnsiString());
  return r;
}

// Marks which of the given names occur in the list: for TABLE and VIEW, the text "view,other"
// gives false, true. Unknown types are ignored.
TBooleanArray TNXMetaData::ParseTypes(const AnsiString& types, const std::vector<AnsiString>& names) {
  // No text at all selects everything, whereas text made of blanks or commas alone matches no
  // ordinary name and selects nothing.
  if (types.empty()) return TBooleanArray(names.size(), true);
  TBooleanArray r(names.size(), false);
  for (const AnsiString& part : SplitCommas(types)) {
    const AnsiString t = UpperAscii(TrimBlanks(part));
    for (size_t i = 0; i < names.size(); ++i)
      if (UpperAscii(names[i]) == t) {
        r[i] = true;
        break;
      }
  }
  return r;
}

// Joins conditions with AND, so a clause can be built by repeated calls starting from an empty
// string. Only the value is quoted; column and CompareOperator go in exactly as they are.
void TNXMetaData::AddWhere(AnsiString& clause, const AnsiString& column, const AnsiString& value,
                           bool nullForm) {
  if (!nullForm && value.empty()) return;
  AnsiString n = value;
  // The name is normalised by the rules of the query's SQL info when a command exists; otherwise
  // the value is used as given.
  if (FQueryRecordSet && FQueryRecordSet->GetCommand() != nullptr &&
      FQueryRecordSet->GetCommand()->GetSQLInfo() != nullptr)
    n = FQueryRecordSet->GetCommand()->GetSQLInfo()->NormalizeName(value, false, true);
  if (!nullForm && n.empty()) return;
  if (!clause.empty()) clause += " AND ";
  if (!value.empty()) {
    // A string literal in the server's safe form: quotes doubled, and
    // backslashes doubled where the server reads them as escapes.
    AnsiString lit = "'";
    // The value it's becomes 'it''s', and with BackslashEscapes a\b becomes 'a\\b'.
    for (char c : n) {
      lit.push_back(c);
      if (c == '\'') lit.push_back('\'');
      else if (c == '\\' && BackslashEscapes()) lit.push_back('\\');
    }
    lit.push_back('\'');
    clause += column + " " + CompareOperator + " " + lit;
  } else {
    clause += column + " IS NULL";
  }
}

}  // namespace ombrix
