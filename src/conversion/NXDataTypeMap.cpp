// The converter registry, the database-type registry, the mapping rules and
// the conversion module's state.
#include "conversion/NXDataTypeMap.h"

#include <mutex>

#include "runtime/MemDataTypes.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

const char* const kModuleName = "NXDataTypeMap";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool SameTextUpper(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

// ---- statuses ----------------------------------------------------------------

const std::array<const char*, ConvertStatusCount> ConvertStatusErrors = {
    "",
    "Binary value is too long: %s",
    "String value is too long: %s",
    "Date or time value was truncated: %s",
    "Fractional part was truncated: %s",
    "Invalid binary value: %s",
    "Invalid blob value: %s",
    "Value can't be converted: %s",
    "%s has invalid scale",
    "Value is too long: %s",
    "Value is out of range: %s",
    "%s is an invalid boolean value",
    "%s is an invalid GUID value",
    "%s is an invalid Interval value",
    "%s is an invalid date or time value",
    "%s is an invalid SQLTimeStamp value",
    "%s is an invalid integer value",
    "%s is an invalid numeric value",
};

const char* ConvertStatusMessage(TConvertStatus status) {
  const auto i = static_cast<size_t>(status);
  return i < ConvertStatusErrors.size() ? ConvertStatusErrors[i] : "";
}

AnsiString FormatConvertStatus(TConvertStatus status, std::string_view value) {
  return Format(std::string_view(ConvertStatusMessage(status)), {value});
}

// ---- errors ------------------------------------------------------------------

EDataTypeMappingError::EDataTypeMappingError() : Exception(SUnexpectedMapping) {}

EDataMappingError MakeDataMappingError(std::string_view fieldName, TConvertStatus status,
                                       std::string_view valueText) {
  AnsiString msg = "Field: ";
  msg.append(fieldName);
  msg += "\r\n";
  msg += FormatConvertStatus(status, valueText);
  return EDataMappingError(std::string_view(msg));
}

// ---- dictionaries -------------------------------------------------------------

TConverterDictionary::TConverterDictionary(int32_t capacity) {
  if (capacity < 0) throw EDataTypeMappingError(SListCapacityError);
  SetCapacity(capacity);
}

TConverterDictionary::~TConverterDictionary() { Clear(); }

uint32_t TConverterDictionary::Hash(uint16_t a, uint16_t b) {
  uint32_t h;
  if (a == 0 && b == 0) {
    h = 42;
  } else {
    const uint32_t A = a, B = b;
    h = A ^ B ^ (B << 3) ^ (A << 6) ^ (B << 9) ^ (A << 12);
  }
  return ((h & 0x7FFFFFFFu) + 1) & 0x7FFFFFFFu;
}

void TConverterDictionary::SetCapacity(int32_t capacity) {
  if (capacity == SlotCount()) return;
  if (capacity < FCount) throw EDataTypeMappingError(SListCapacityError);
  if (capacity == 0) {
    Clear();
    return;
  }
  int32_t n = 4;
  while (n < capacity) {
    if (n > (INT32_MAX >> 2)) throw EDataTypeMappingError(SListCapacityError);
    n *= 2;
  }
  if (n / 2 + n / 4 < capacity) n *= 2;
  Rehash(n);
}

void TConverterDictionary::Grow() {
  if (FItems.empty())
    Rehash(4);
  else
    Rehash(SlotCount() * 2);
}

int32_t TConverterDictionary::GetRehashBucketIndex(uint32_t hashCode) const {
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  uint32_t i = hashCode & mask;
  while (FItems[i].HashCode != 0) i = (i + 1) & mask;
  return static_cast<int32_t>(i);
}

void TConverterDictionary::Rehash(int32_t slotCount) {
  TConverterDictionaryItemArray old;
  old.swap(FItems);
  FItems.resize(static_cast<size_t>(slotCount));
  FGrowThreshold = slotCount / 2;
  for (auto& slot : old) {
    if (slot.HashCode == 0) continue;
    const int32_t i = GetRehashBucketIndex(slot.HashCode);
    FItems[static_cast<size_t>(i)] = std::move(slot);
  }
}

void TConverterDictionary::Clear() {
  FItems.clear();
  FItems.shrink_to_fit();
  FCount = 0;
  FGrowThreshold = 0;
}

void TConverterDictionary::PrepareAdd() {
  if (FCount >= FGrowThreshold) Grow();
}

void TConverterDictionary::InternalAdd(std::unique_ptr<TConverterEntry> entry, uint32_t hashCode,
                                       int32_t bucket) {
  if (bucket >= 0) throw EDataTypeMappingError(SListDuplicatesError);
  auto& slot = FItems[static_cast<size_t>(~bucket)];
  slot.HashCode = hashCode;
  slot.Item = std::move(entry);
  ++FCount;
}

// Fetch entries.

void TFetchConverterDictionary::Add(std::unique_ptr<TFetchConverter> entry) {
  PrepareAdd();
  const int32_t bucket = GetBucketIndex(entry->DBType, entry->DBLengthMin, entry->DBLengthMax,
                                        entry->DBScaleMin, entry->DBScaleMax, entry->DestDataType);
  const uint32_t h = Hash(entry->DBType, entry->DestDataType);
  InternalAdd(std::move(entry), h, bucket);
}

TFetchConverter* TFetchConverterDictionary::ItemAt(int32_t slot) const {
  return static_cast<TFetchConverter*>(FItems[static_cast<size_t>(slot)].Item.get());
}

int32_t TFetchConverterDictionary::GetBucketIndex(uint16_t dbType, int32_t dbLengthMin,
                                                  int32_t dbLengthMax, int32_t dbScaleMin,
                                                  int32_t dbScaleMax, uint16_t destDataType) const {
  if (FItems.empty()) return INT32_MIN;
  const uint32_t h = Hash(dbType, destDataType);
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    const auto& slot = FItems[i];
    if (slot.HashCode == 0) return ~static_cast<int32_t>(i);
    if (slot.HashCode != h) continue;
    const auto* e = static_cast<const TFetchConverter*>(slot.Item.get());
    if (e->DBType == dbType && e->DestDataType == destDataType && e->DBLengthMin == dbLengthMin &&
        e->DBLengthMax == dbLengthMax && e->DBScaleMin == dbScaleMin && e->DBScaleMax == dbScaleMax)
      return static_cast<int32_t>(i);
  }
}

int32_t TFetchConverterDictionary::GetBucketIndex(uint16_t dbType, int32_t dbLength,
                                                  int32_t dbScale, uint16_t destDataType) const {
  if (FItems.empty()) return INT32_MIN;
  const uint32_t h = Hash(dbType, destDataType);
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    const auto& slot = FItems[i];
    if (slot.HashCode == 0) return ~static_cast<int32_t>(i);
    if (slot.HashCode != h) continue;
    const auto* e = static_cast<const TFetchConverter*>(slot.Item.get());
    if (e->DBType != dbType || e->DestDataType != destDataType) continue;
    const bool lengthOk = dbLength == -1 ||
                          ((e->DBLengthMin == -1 || e->DBLengthMin <= dbLength) &&
                           (e->DBLengthMax == -1 || e->DBLengthMax >= dbLength));
    const bool scaleOk = dbScale == -1 || ((e->DBScaleMin == -1 || e->DBScaleMin <= dbScale) &&
                                           (e->DBScaleMax == -1 || e->DBScaleMax >= dbScale));
    if (lengthOk && scaleOk) return static_cast<int32_t>(i);
  }
}

TFetchConverter* TFetchConverterDictionary::FindItem(uint16_t dbType, int32_t dbLength,
                                                     int32_t dbScale, uint16_t destDataType) const {
  const int32_t i = GetBucketIndex(dbType, dbLength, dbScale, destDataType);
  return i >= 0 ? ItemAt(i) : nullptr;
}

// On-demand entries.

void TOnDemandConverterDictionary::Add(std::unique_ptr<TOnDemandConverter> entry) {
  PrepareAdd();
  const int32_t bucket = GetBucketIndex(entry->SourceDataType, entry->DestDataType);
  const uint32_t h = Hash(entry->SourceDataType, entry->DestDataType);
  InternalAdd(std::move(entry), h, bucket);
}

TOnDemandConverter* TOnDemandConverterDictionary::ItemAt(int32_t slot) const {
  return static_cast<TOnDemandConverter*>(FItems[static_cast<size_t>(slot)].Item.get());
}

int32_t TOnDemandConverterDictionary::GetBucketIndex(uint16_t sourceDataType,
                                                     uint16_t destDataType) const {
  if (FItems.empty()) return INT32_MIN;
  const uint32_t h = Hash(sourceDataType, destDataType);
  const uint32_t mask = static_cast<uint32_t>(FItems.size()) - 1;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    const auto& slot = FItems[i];
    if (slot.HashCode == 0) return ~static_cast<int32_t>(i);
    if (slot.HashCode != h) continue;
    const auto* e = static_cast<const TOnDemandConverter*>(slot.Item.get());
    if (e->SourceDataType == sourceDataType && e->DestDataType == destDataType)
      return static_cast<int32_t>(i);
  }
}

TOnDemandConverter* TOnDemandConverterDictionary::FindItem(uint16_t sourceDataType,
                                                           uint16_t destDataType) const {
  const int32_t i = GetBucketIndex(sourceDataType, destDataType);
  return i >= 0 ? ItemAt(i) : nullptr;
}

void TOnDemandConverterDictionary::CloneSourceConverter(uint16_t source, uint16_t dest,
                                                        uint16_t newSource) {
  const TOnDemandConverter* e = FindItem(source, dest);
  if (!e) return;
  auto clone = e->Clone();
  clone->SourceDataType = newSource;
  Add(std::move(clone));
}

void TOnDemandConverterDictionary::CloneDestConverter(uint16_t source, uint16_t dest,
                                                      uint16_t newDest) {
  const TOnDemandConverter* e = FindItem(source, dest);
  if (!e) return;
  auto clone = e->Clone();
  clone->DestDataType = newDest;
  Add(std::move(clone));
}

void TOnDemandConverterDictionary::CloneConverters(uint16_t oldType, uint16_t newType) {
  // Collect first: the adds below may grow and reorder the slots.
  std::vector<std::unique_ptr<TOnDemandConverter>> clones;
  for (const auto& slot : FItems) {
    if (slot.HashCode == 0) continue;
    const auto* e = static_cast<const TOnDemandConverter*>(slot.Item.get());
    if (e->SourceDataType == oldType) {
      auto c = e->Clone();
      c->SourceDataType = newType;
      clones.push_back(std::move(c));
    } else if (e->DestDataType == oldType) {
      auto c = e->Clone();
      c->DestDataType = newType;
      clones.push_back(std::move(c));
    }
  }
  for (auto& c : clones) Add(std::move(c));
}

// ---- the manager ---------------------------------------------------------------

TConverterManager::TConverterManager()
    : FFetchConverters(std::make_unique<TFetchConverterDictionary>(256)),
      FOnDemandConverters(std::make_unique<TOnDemandConverterDictionary>(2048)) {
  RegisterBuiltInConverters(*this);
}

TConverterManager::~TConverterManager() {
  ClearFetchMappers();
  FFetchConverters.reset();
  ClearOnDemandConverters();
  FOnDemandConverters.reset();
}

void TConverterManager::AddFetchConverter(std::unique_ptr<TFetchConverter> entry) {
  FFetchConverters->Add(std::move(entry));
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t destDataType) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, -1, -1, -1, -1, destDataType, destDataType));
}

void TConverterManager::AddFetchConverter(uint16_t dbType, uint16_t destDataType,
                                          uint16_t internalDataType, TConvertProcedure converter,
                                          TCalcSizeFunc calcSize) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, -1, -1, -1, -1, destDataType,
                                                      internalDataType, converter, calcSize));
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax,
                                          uint16_t destDataType) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, dbLengthMin, dbLengthMax, dbScaleMin,
                                                      dbScaleMax, destDataType, destDataType));
}

void TConverterManager::AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                                          int32_t dbScaleMin, int32_t dbScaleMax,
                                          uint16_t destDataType, uint16_t internalDataType,
                                          TConvertProcedure converter, TCalcSizeFunc calcSize) {
  AddFetchConverter(std::make_unique<TFetchConverter>(dbType, dbLengthMin, dbLengthMax, dbScaleMin,
                                                      dbScaleMax, destDataType, internalDataType,
                                                      converter, calcSize));
}

void TConverterManager::AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> entry) {
  FOnDemandConverters->Add(std::move(entry));
}

void TConverterManager::AddOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType,
                                             TConvertProcedure converter,
                                             TConvertProcedure reverseConverter,
                                             TCalcSizeFunc calcLength, TCalcSizeFunc calcScale) {
  AddOnDemandConverter(std::make_unique<TOnDemandConverter>(
      sourceDataType, destDataType, converter, reverseConverter, calcLength, calcScale));
}

TFetchConverter* TConverterManager::DetectFetchConverter(uint16_t dbType, int32_t dbLength,
                                                         int32_t dbScale,
                                                         uint16_t destDataType) const {
  return FFetchConverters->FindItem(dbType, dbLength, dbScale, destDataType);
}

TOnDemandConverter* TConverterManager::DetectOnDemandConverter(uint16_t sourceDataType,
                                                               uint16_t destDataType) const {
  return FOnDemandConverters->FindItem(sourceDataType, destDataType);
}

// ---- database types --------------------------------------------------------------

void TDBTypeInfos::Add(uint16_t dbType, const AnsiString& name, bool hasLength, bool hasScale) {
  if (FindTypeInfo(dbType)) return;
  FItems.push_back(std::make_unique<TDBTypeInfo>(dbType, name, hasLength, hasScale));
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(uint16_t dbType) const {
  for (const auto& i : FItems)
    if (i->DBType == dbType) return i.get();
  return nullptr;
}

TDBTypeInfo* TDBTypeInfos::FindTypeInfo(std::string_view name, uint16_t dbProvider) const {
  const std::string_view wanted = valuetext::TrimView(name);
  for (const auto& i : FItems) {
    if (dbProvider != 0 && DBProviderOf(i->DBType) != dbProvider) continue;
    if (SameTextUpper(i->Name, wanted)) return i.get();
  }
  return nullptr;
}

std::unique_ptr<EInvalidDBTypeMapping> TDBTypeInfos::Check(uint16_t dbType, int32_t dbLengthMin,
                                                           int32_t dbLengthMax, int32_t dbScaleMin,
                                                           int32_t dbScaleMax,
                                                           bool dbTypeRequired) const {
  if (dbType == 0) {
    if (dbTypeRequired) return std::make_unique<EInvalidDBTypeMapping>(SNotDefinedDBType);
    return nullptr;
  }
  const TDBTypeInfo* info = FindTypeInfo(dbType);
  if (!info)
    return std::make_unique<EInvalidDBTypeMapping>(
        std::string_view(Format(std::string_view(SUnsupportedDBType), {static_cast<int>(dbType)})));
  if (!info->HasLength && (dbLengthMin != -1 || dbLengthMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        std::string_view(Format(std::string_view(SInvalidDBLength), {info->Name})));
  if (!info->HasScale && (dbScaleMin != -1 || dbScaleMax != -1))
    return std::make_unique<EInvalidDBTypeMapping>(
        std::string_view(Format(std::string_view(SInvalidDBScale), {info->Name})));
  return nullptr;
}

void TDBTypeInfos::Delete(int32_t index) {
  FItems.erase(FItems.begin() + index);
}

// ---- mapping rules ---------------------------------------------------------------

void TMapRule::AssignToRule(TMapRule& dest) const {
  dest.FieldName = FieldName;
  dest.DBType = DBType;
  dest.DBLengthMin = DBLengthMin;
  dest.DBLengthMax = DBLengthMax;
  dest.DBScaleMin = DBScaleMin;
  dest.DBScaleMax = DBScaleMax;
  dest.FieldLength = FieldLength;
  dest.FieldScale = FieldScale;
  dest.Format = Format;
  dest.IgnoreErrors = IgnoreErrors;
}

void TMapRule::AssignTo(TMapRule* dest) const {
  if (dest) AssignToRule(*dest);
}

void TNXMapRule::AssignTo(TMapRule* dest) const {
  if (auto* nx = dynamic_cast<TNXMapRule*>(dest)) {
    AssignToRule(*nx);
    nx->FieldType = FieldType;
  } else {
    TMapRule::AssignTo(dest);
  }
}

std::unique_ptr<TNXMapRule> TNXMapRuleClass::Create(TNXMapRules* collection) const {
  return std::make_unique<TNXMapRule>(collection);
}

TMapRule* TMapRules::Add(std::unique_ptr<TMapRule> rule) {
  FItems.push_back(std::move(rule));
  return FItems.back().get();
}

void TMapRules::Delete(int32_t index) { FItems.erase(FItems.begin() + index); }

const TNXMapRuleClass& TNXMapRules::GetMapRuleClass() const {
  static const TNXMapRuleClass cls;
  return cls;
}

TConverterManager* TNXMapRules::GetConverterManager() const {
  AssertionFailed(kModuleName, __LINE__);
}

TNXMapRule* TNXMapRules::AddRule(const AnsiString& fieldName, uint16_t dbType, int32_t dbLengthMin,
                                 int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                                 uint16_t fieldType, int32_t fieldLength, int32_t fieldScale,
                                 bool ignoreErrors, const AnsiString& format) {
  auto error = DBTypeInfos().Check(dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                                   fieldName.empty());
  if (error) {
    if (IgnoreInvalidRules) return nullptr;
    error->Raise();
  }
  auto rule = GetMapRuleClass().Create(this);
  rule->FieldName = fieldName;
  rule->DBType = dbType;
  rule->DBLengthMin = dbLengthMin;
  rule->DBLengthMax = dbLengthMax;
  rule->DBScaleMin = dbScaleMin;
  rule->DBScaleMax = dbScaleMax;
  rule->FieldType = fieldType;
  rule->FieldLength = fieldLength;
  rule->FieldScale = fieldScale;
  rule->IgnoreErrors = ignoreErrors;
  // The format is settled before the rule joins the collection, so that a
  // failing lookup of the default format leaves the collection unchanged.
  rule->Format = CheckFormat(*rule, format);
  auto* result = rule.get();
  Add(std::move(rule));
  return result;
}

bool TNXMapRules::CheckSQLType(const TMapRule& rule, int32_t dbType, int32_t dbLength,
                               int32_t dbScale) {
  if (rule.DBType != dbType) return false;
  if (dbLength != -1) {
    if (rule.DBLengthMin != -1 && dbLength < rule.DBLengthMin) return false;
    if (rule.DBLengthMax != -1 && dbLength > rule.DBLengthMax) return false;
  }
  if (dbScale == -1) return true;
  return (rule.DBScaleMin == -1 || dbScale >= rule.DBScaleMin) &&
         (rule.DBScaleMax == -1 || dbScale <= rule.DBScaleMax);
}

TNXMapRule* TNXMapRules::DetectFieldNameMapRule(std::string_view fieldName, int32_t dbType,
                                                int32_t dbLength, int32_t dbScale) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TNXMapRule* r = Items(i);
    if (r->FieldName.empty() || !SameTextUpper(r->FieldName, fieldName)) continue;
    if (r->DBType == 0 || CheckSQLType(*r, dbType, dbLength, dbScale)) return r;
  }
  return nullptr;
}

TNXMapRule* TNXMapRules::DetectDBTypeMapRule(int32_t dbType, int32_t dbLength,
                                             int32_t dbScale) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TNXMapRule* r = Items(i);
    if (r->DBType != 0 && CheckSQLType(*r, dbType, dbLength, dbScale)) return r;
  }
  return nullptr;
}

AnsiString TNXMapRules::CheckFormat(const TNXMapRule& rule, const AnsiString& format) const {
  if (!format.empty()) return format;
  switch (rule.FieldType) {
    case dtDate: return GetConverterManager()->GetDateFormat();
    case dtTime: return GetConverterManager()->GetTimeFormat();
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset: return GetConverterManager()->GetDateTimeFormat();
    default: return AnsiString();
  }
}

// ---- module state ---------------------------------------------------------------

namespace {

struct ModuleState {
  std::mutex Lock;
  int InitCount = 0;
  std::unique_ptr<TDBTypeInfos> TypeInfos;
  TFormatSettings Settings;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

}  // namespace

void InitNXDataTypeMap() {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.InitCount++ > 0) return;
  const TFormatSettings& def = FormatSettings();
  TFormatSettings fs;
  // Only these fields come from the default record; the rest stays empty.
  fs.ShortDateFormat = def.ShortDateFormat;
  fs.LongTimeFormat = def.LongTimeFormat;
  fs.DateSeparator = def.DateSeparator;
  fs.TimeSeparator = def.TimeSeparator;
  fs.DecimalSeparator = def.DecimalSeparator;
  fs.TimeAMString = def.TimeAMString;
  fs.TimePMString = def.TimePMString;
  fs.ThousandSeparator = 0;
  fs.LongDateFormat.clear();
  fs.ShortTimeFormat.clear();
  s.Settings = fs;
  s.TypeInfos = std::make_unique<TDBTypeInfos>();
}

void FiniNXDataTypeMap() {
  ModuleState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  if (s.InitCount == 0 || --s.InitCount > 0) return;
  s.TypeInfos.reset();
  s.Settings = TFormatSettings();
}

TDBTypeInfos& DBTypeInfos() {
  ModuleState& s = State();
  if (!s.TypeInfos) AssertionFailed(kModuleName, __LINE__);
  return *s.TypeInfos;
}

const TFormatSettings& InternalFormatSettings() { return State().Settings; }

}  // namespace ombrix
