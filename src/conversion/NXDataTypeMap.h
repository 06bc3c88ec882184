// The data-type conversion core: the converter calling convention
// (TConvertInfo, TConvertStatus, TConvertProcedure), the converter registry
// (on-demand converters keyed by source and destination type, fetch entries
// mapping a database type with length and scale ranges to a field type),
// the process-wide database-type registry, the mapping rules and the
// conversion module's own state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

class TStringHeap;

// ---- statuses ----------------------------------------------------------------

// The result of every converter. Ordinals are fixed: callers compare them and
// index the message table with them.
enum class TConvertStatus : uint8_t {
  csSuccess = 0,
  csBinaryTruncated = 1,
  csStringTruncated = 2,
  csDataTruncated = 3,
  csFractionTruncated = 4,
  csInvalidBinaryValue = 5,
  csInvalidBlobValue = 6,
  csInvalidDataMapping = 7,
  csInvalidValueScale = 8,
  csValueOverflow = 9,
  csValueOutOfRange = 10,
  csInvalidBooleanValue = 11,
  csInvalidGUIDValue = 12,
  csInvalidIntervalValue = 13,
  csInvalidDateTimeValue = 14,
  csInvalidSQLTimeStampValue = 15,
  csInvalidIntegerValue = 16,
  csInvalidNumericValue = 17,
};
constexpr int ConvertStatusCount = 18;

// The message of each status, in status order; the value's text (or the
// column name) goes in place of "%s". csSuccess has an empty text.
extern const std::array<const char*, ConvertStatusCount> ConvertStatusErrors;
const char* ConvertStatusMessage(TConvertStatus status);
// The status's message with `value` in place of "%s".
AnsiString FormatConvertStatus(TConvertStatus status, std::string_view value);

// ---- the calling convention ------------------------------------------------------

// Where a converter finds its source and puts its result. Every converter
// reads and writes only the fields its contract names.
struct TConvertInfo {
  // Heap from which string-heap destinations (ExtAStr, ExtWStr, ExtBytes,
  // ExtVarBytes) get their new buffers.
  TStringHeap* StringHeap = nullptr;
  // The source value in the converter form of its type.
  const void* Source = nullptr;
  int32_t SourceOffset = 0;
  // Characters or bytes of the source; -1 for NUL-terminated text.
  // Converters that first produce text overwrite it with that text's length.
  int32_t SourceLen = 0;
  int32_t SourceScale = 0;
  // The destination value, or the record slot holding a string-heap buffer
  // pointer, a blob or a Variant object.
  void* Dest = nullptr;
  int32_t DestOffset = 0;
  // In: room (numeric destinations: the precision). Out, for text and
  // binary writers: DestOffset plus what was written.
  int32_t DestLen = 0;
  int32_t DestScale = 0;
  // Store the truncated, clamped or substitute value despite a problem
  // (still returning the problem's status).
  bool IgnoreConvertErrors = false;
  // Date/time pattern; empty selects the formats of FormatSettings.
  AnsiString Format;
  const TFormatSettings* FormatSettings = nullptr;
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& info);
using TCalcSizeFunc = int32_t (*)(int32_t value);

// Size functions of on-demand entries: the mapped field's length or scale
// from the source field's.
struct TSizeConverters {
  static int32_t CopySize(int32_t value) { return value; }
  // UTF-16 characters to bytes.
  static int32_t SizeX2(int32_t value) { return value * 2; }
  // Bytes to UTF-16 characters.
  static int32_t SizeDiv2(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) >> 1);
  }
  static int32_t Size0(int32_t) { return 0; }
  // A GUID in braces.
  static int32_t GUIDSize(int32_t) { return 38; }
};

// ---- errors ------------------------------------------------------------------------

// The conversion subsystem's errors.
class EDataTypeMappingError : public Exception {
public:
  using Exception::Exception;
  EDataTypeMappingError();
  const char* ClassName() const noexcept override { return "EDataTypeMappingError"; }
  Exception* Clone() const override { return new EDataTypeMappingError(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};
OMBRIX_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
OMBRIX_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// The error of a mapped column whose converter failed: "Field: <name>",
// CR LF, and the status's message with the value's text.
EDataMappingError MakeDataMappingError(std::string_view fieldName, TConvertStatus status,
                                       std::string_view valueText);

inline constexpr const char* SUnexpectedMapping = "Unexpected data type mapping error";
inline constexpr const char* SNotDefinedDBType = "Database type is not defined";
inline constexpr const char* SUnsupportedDBType = "Unsupported database type: %s";
inline constexpr const char* SInvalidDBLength = "Length can't be specified for the \"%s\" database type";
inline constexpr const char* SInvalidDBScale = "Scale can't be specified for the \"%s\" database type";
inline constexpr const char* SListCapacityError = "List capacity out of bounds";
inline constexpr const char* SListDuplicatesError = "List does not allow duplicates";

// ---- registry entries -----------------------------------------------------------------

// Common base of the entries a dictionary owns.
class TConverterEntry {
public:
  virtual ~TConverterEntry() = default;
};

// One ordered pair of data-type codes with the routines for both directions.
class TOnDemandConverter : public TConverterEntry {
public:
  TOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType, TConvertProcedure converter,
                     TConvertProcedure reverseConverter, TCalcSizeFunc calcLength,
                     TCalcSizeFunc calcScale)
      : SourceDataType(sourceDataType), DestDataType(destDataType), CalcLength(calcLength),
        CalcScale(calcScale), Converter(converter), ReverseConverter(reverseConverter) {}
  std::unique_ptr<TOnDemandConverter> Clone() const {
    return std::make_unique<TOnDemandConverter>(*this);
  }

  uint16_t SourceDataType;
  uint16_t DestDataType;
  TCalcSizeFunc CalcLength;
  TCalcSizeFunc CalcScale;
  // Source type -> destination type.
  TConvertProcedure Converter;
  // Destination type -> source type.
  TConvertProcedure ReverseConverter;
};

// A database type with length and scale ranges (-1 leaves an end open)
// mapped to a field type, and the type in which the column is fetched.
class TFetchConverter : public TConverterEntry {
public:
  TFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax, int32_t dbScaleMin,
                  int32_t dbScaleMax, uint16_t destDataType, uint16_t internalDataType,
                  TConvertProcedure converter = nullptr, TCalcSizeFunc calcSize = nullptr)
      : DBType(dbType), DBLengthMin(dbLengthMin), DBLengthMax(dbLengthMax),
        DBScaleMin(dbScaleMin), DBScaleMax(dbScaleMax), DestDataType(destDataType),
        InternalDataType(internalDataType), Converter(converter), CalcSize(calcSize) {}

  uint16_t DBType;
  int32_t DBLengthMin;
  int32_t DBLengthMax;
  int32_t DBScaleMin;
  int32_t DBScaleMax;
  uint16_t DestDataType;
  uint16_t InternalDataType;
  // Kept with the entry; nothing calls them.
  TConvertProcedure Converter;
  TCalcSizeFunc CalcSize;
};

// ---- dictionaries -------------------------------------------------------------------------

struct TConverterDictionaryItem {
  uint32_t HashCode = 0;  // 0 marks an empty slot
  std::unique_ptr<TConverterEntry> Item;
};
using TConverterDictionaryItemArray = std::vector<TConverterDictionaryItem>;

// An open-addressing hash table of owned entries keyed by a pair of 16-bit
// codes. The slot count is 0 or a power of two (at least 4); the table grows
// at half occupancy, so a probe always meets an empty slot.
class TConverterDictionary {
public:
  TConverterDictionary() : TConverterDictionary(0) {}
  // A negative capacity raises EDataTypeMappingError "List capacity out of bounds".
  explicit TConverterDictionary(int32_t capacity);
  virtual ~TConverterDictionary();
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  // The stored hash of a key pair (never 0).
  static uint32_t Hash(uint16_t a, uint16_t b);

  void SetCapacity(int32_t capacity);
  void Grow();
  virtual void Rehash(int32_t slotCount);
  void Clear();
  // The first empty slot from the home slot of the hash.
  int32_t GetRehashBucketIndex(uint32_t hashCode) const;

  int32_t Count() const { return FCount; }
  int32_t SlotCount() const { return static_cast<int32_t>(FItems.size()); }
  int32_t GrowThreshold() const { return FGrowThreshold; }
  const TConverterDictionaryItemArray& Items() const { return FItems; }

protected:
  // Puts an entry into the empty slot ~bucket (a negative GetBucketIndex
  // result); a non-negative bucket raises "List does not allow duplicates".
  void InternalAdd(std::unique_ptr<TConverterEntry> entry, uint32_t hashCode, int32_t bucket);
  // Grows when the next Add would pass the threshold.
  void PrepareAdd();

  TConverterDictionaryItemArray FItems;
  int32_t FCount = 0;
  int32_t FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  // Raises "List does not allow duplicates" for an entry with the same types
  // and the same four range bounds.
  void Add(std::unique_ptr<TFetchConverter> entry);
  // Exact key: types and all four bounds.
  int32_t GetBucketIndex(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                         int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType) const;
  // Range match: the first entry in probe order whose ranges admit the
  // length and scale (-1 admits any range).
  int32_t GetBucketIndex(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                         uint16_t destDataType) const;
  TFetchConverter* FindItem(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                            uint16_t destDataType) const;
  TFetchConverter* ItemAt(int32_t slot) const;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
public:
  using TConverterDictionary::TConverterDictionary;
  // Raises "List does not allow duplicates" for a pair already registered.
  void Add(std::unique_ptr<TOnDemandConverter> entry);
  int32_t GetBucketIndex(uint16_t sourceDataType, uint16_t destDataType) const;
  TOnDemandConverter* FindItem(uint16_t sourceDataType, uint16_t destDataType) const;
  TOnDemandConverter* ItemAt(int32_t slot) const;
  // (NewSource, Dest) gets the routines of (Source, Dest), when that exists.
  void CloneSourceConverter(uint16_t source, uint16_t dest, uint16_t newSource);
  // (Source, NewDest) gets the routines of (Source, Dest), when that exists.
  void CloneDestConverter(uint16_t source, uint16_t dest, uint16_t newDest);
  // Every entry with OldType as source (or, failing that, as destination)
  // is cloned with that code replaced by NewType.
  void CloneConverters(uint16_t oldType, uint16_t newType);
};

// ---- the converter manager ------------------------------------------------------------------

// The registry of one provider. The constructor registers the built-in
// on-demand converters; a provider derives from it, adds its fetch entries
// and names the default date and time formats of its mapping rules.
class TConverterManager {
public:
  TConverterManager();
  virtual ~TConverterManager();
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  void AddFetchConverter(std::unique_ptr<TFetchConverter> entry);
  void AddFetchConverter(uint16_t dbType, uint16_t destDataType);
  void AddFetchConverter(uint16_t dbType, uint16_t destDataType, uint16_t internalDataType,
                         TConvertProcedure converter, TCalcSizeFunc calcSize);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                         int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType);
  void AddFetchConverter(uint16_t dbType, int32_t dbLengthMin, int32_t dbLengthMax,
                         int32_t dbScaleMin, int32_t dbScaleMax, uint16_t destDataType,
                         uint16_t internalDataType, TConvertProcedure converter,
                         TCalcSizeFunc calcSize);

  void AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> entry);
  void AddOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType,
                            TConvertProcedure converter, TConvertProcedure reverseConverter,
                            TCalcSizeFunc calcLength = nullptr, TCalcSizeFunc calcScale = nullptr);

  void ClearFetchMappers() { FFetchConverters->Clear(); }
  void ClearOnDemandConverters() { FOnDemandConverters->Clear(); }

  // A length or scale of -1 is unknown and matches any range.
  TFetchConverter* DetectFetchConverter(uint16_t dbType, int32_t dbLength, int32_t dbScale,
                                        uint16_t destDataType) const;
  // nullptr: the pair cannot be converted.
  TOnDemandConverter* DetectOnDemandConverter(uint16_t sourceDataType, uint16_t destDataType) const;

  void CloneOnDemandSourceConverter(uint16_t source, uint16_t dest, uint16_t newSource) {
    FOnDemandConverters->CloneSourceConverter(source, dest, newSource);
  }
  void CloneOnDemandDestConverter(uint16_t source, uint16_t dest, uint16_t newDest) {
    FOnDemandConverters->CloneDestConverter(source, dest, newDest);
  }
  void CloneOnDemandConverters(uint16_t oldType, uint16_t newType) {
    FOnDemandConverters->CloneConverters(oldType, newType);
  }

  // The formats of mapping rules to dtDate, dtTime and the date-time types
  // that name none; empty in the base.
  virtual AnsiString GetDateFormat() const { return AnsiString(); }
  virtual AnsiString GetTimeFormat() const { return AnsiString(); }
  virtual AnsiString GetDateTimeFormat() const { return AnsiString(); }
  // The provider's block of database type codes; 0 in the base.
  virtual uint16_t GetDBProvider() const { return 0; }

  TFetchConverterDictionary& FetchConverters() const { return *FFetchConverters; }
  TOnDemandConverterDictionary& OnDemandConverters() const { return *FOnDemandConverters; }

private:
  std::unique_ptr<TFetchConverterDictionary> FFetchConverters;
  std::unique_ptr<TOnDemandConverterDictionary> FOnDemandConverters;
};

// Registers the built-in on-demand converters into a new manager, in the
// order of the built-in table. An entry may lack the routine of one
// direction while that routine is not part of the build (nullptr): callers
// treat a missing routine as a pair that cannot be converted that way.
void RegisterBuiltInConverters(TConverterManager& manager);
// The number of rows of the built-in table (registered or not).
int32_t BuiltInConverterCount();

// The class reference of a converter manager.
class TConverterManagerClass {
public:
  virtual ~TConverterManagerClass() = default;
  virtual std::unique_ptr<TConverterManager> Create() const {
    return std::make_unique<TConverterManager>();
  }
};

// ---- database types ----------------------------------------------------------------------

// A database type code's provider block: 201-299 belong to provider 200.
inline uint16_t DBProviderOf(uint16_t dbType) { return static_cast<uint16_t>(dbType / 100 * 100); }

class TDBTypeInfo {
public:
  TDBTypeInfo(uint16_t dbType, AnsiString name, bool hasLength, bool hasScale)
      : DBType(dbType), Name(std::move(name)), HasLength(hasLength), HasScale(hasScale) {}
  uint16_t DBType;
  AnsiString Name;
  bool HasLength;
  bool HasScale;
};

// The registered database types, in registration order.
class TDBTypeInfos {
public:
  TDBTypeInfos() = default;
  TDBTypeInfos(const TDBTypeInfos&) = delete;
  TDBTypeInfos& operator=(const TDBTypeInfos&) = delete;

  // Nothing changes when the code is already registered.
  void Add(uint16_t dbType, const AnsiString& name, bool hasLength, bool hasScale);
  TDBTypeInfo* FindTypeInfo(uint16_t dbType) const;
  // By name (trimmed; letter case ignored) within a provider's block (any
  // block for provider 0).
  TDBTypeInfo* FindTypeInfo(std::string_view name, uint16_t dbProvider) const;
  // The error a rule with these arguments deserves, or nullptr when they
  // are acceptable. The caller decides whether to raise it.
  std::unique_ptr<EInvalidDBTypeMapping> Check(uint16_t dbType, int32_t dbLengthMin,
                                               int32_t dbLengthMax, int32_t dbScaleMin,
                                               int32_t dbScaleMax, bool dbTypeRequired) const;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TDBTypeInfo* TypeInfos(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  void Delete(int32_t index);
  void Clear() { FItems.clear(); }

private:
  std::vector<std::unique_ptr<TDBTypeInfo>> FItems;
};

// ---- mapping rules ---------------------------------------------------------------------------

class TMapRules;
class TNXMapRules;

// One rule: a column by name, or a database type with length and scale
// ranges, and what the column becomes.
class TMapRule {
public:
  explicit TMapRule(TMapRules* collection = nullptr) : FCollection(collection) {}
  virtual ~TMapRule() = default;
  TMapRule(const TMapRule&) = delete;
  TMapRule& operator=(const TMapRule&) = delete;

  // Copies the rule's fields into dest (nothing for a null destination).
  virtual void AssignTo(TMapRule* dest) const;
  uint16_t GetDBProvider() const { return DBProviderOf(DBType); }
  TMapRules* Collection() const { return FCollection; }

  AnsiString FieldName;
  uint16_t DBType = 0;
  int32_t DBLengthMin = -1;
  int32_t DBLengthMax = -1;
  int32_t DBScaleMin = -1;
  int32_t DBScaleMax = -1;
  int32_t FieldLength = -1;
  int32_t FieldScale = -1;
  AnsiString Format;
  bool IgnoreErrors = false;

protected:
  void AssignToRule(TMapRule& dest) const;

private:
  TMapRules* FCollection;
};

class TNXMapRule : public TMapRule {
public:
  using TMapRule::TMapRule;
  void AssignTo(TMapRule* dest) const override;
  uint16_t FieldType = 0;
};

// The class reference of a rule class: its virtual constructor.
class TNXMapRuleClass {
public:
  virtual ~TNXMapRuleClass() = default;
  virtual std::unique_ptr<TNXMapRule> Create(TNXMapRules* collection) const;
};

// An owning collection of rules in insertion order.
class TMapRules {
public:
  TMapRules() = default;
  virtual ~TMapRules() = default;
  TMapRules(const TMapRules&) = delete;
  TMapRules& operator=(const TMapRules&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TMapRule* Rule(int32_t index) const { return FItems.at(static_cast<size_t>(index)).get(); }
  TMapRule* Add(std::unique_ptr<TMapRule> rule);
  void Delete(int32_t index);
  void Clear() { FItems.clear(); }

protected:
  std::vector<std::unique_ptr<TMapRule>> FItems;
};

// The rules of a connection or record set.
class TNXMapRules : public TMapRules {
public:
  TNXMapRules() = default;

  // The class of the rules this collection makes.
  virtual const TNXMapRuleClass& GetMapRuleClass() const;
  // The manager whose default formats CheckFormat uses. A provider's rules
  // override it; the base fails its consistency check.
  virtual TConverterManager* GetConverterManager() const;

  TNXMapRule* Items(int32_t index) const { return static_cast<TNXMapRule*>(Rule(index)); }

  // A new rule, or nullptr when the arguments are invalid and
  // IgnoreInvalidRules is set (otherwise EInvalidDBTypeMapping is raised).
  TNXMapRule* AddRule(const AnsiString& fieldName, uint16_t dbType, int32_t dbLengthMin,
                      int32_t dbLengthMax, int32_t dbScaleMin, int32_t dbScaleMax,
                      uint16_t fieldType, int32_t fieldLength, int32_t fieldScale,
                      bool ignoreErrors, const AnsiString& format);
  static bool CheckSQLType(const TMapRule& rule, int32_t dbType, int32_t dbLength, int32_t dbScale);
  TNXMapRule* DetectFieldNameMapRule(std::string_view fieldName, int32_t dbType, int32_t dbLength,
                                     int32_t dbScale) const;
  TNXMapRule* DetectDBTypeMapRule(int32_t dbType, int32_t dbLength, int32_t dbScale) const;
  AnsiString CheckFormat(const TNXMapRule& rule, const AnsiString& format) const;

  bool ApplyRules = true;
  bool IgnoreInvalidRules = false;
};

// The class reference of a rules class: creation with no arguments.
class TNXMapRulesClass {
public:
  virtual ~TNXMapRulesClass() = default;
  virtual std::unique_ptr<TNXMapRules> Create() const { return std::make_unique<TNXMapRules>(); }
};

// ---- module state --------------------------------------------------------------------------

// Creates the empty database-type registry and the module's format settings
// (copied from the process's default record as it stands). Calls nest: only
// the first Init and the last Fini act.
void InitNXDataTypeMap();
void FiniNXDataTypeMap();

// The process-wide database-type registry (between Init and Fini).
TDBTypeInfos& DBTypeInfos();
// The module's format settings: short date and long time formats, date,
// time and decimal separators, AM and PM texts. Read only after start.
const TFormatSettings& InternalFormatSettings();

// Divisors of the scaled BCD type by destination scale 0..3.
inline constexpr std::array<int32_t, 4> DecValue = {10000, 1000, 100, 10};

}  // namespace ombrix
