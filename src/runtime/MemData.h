// The in-memory record store's foundations: data-type codes, field
// descriptors and the record-buffer layout, the record memory (item blocks,
// the string heap) and blob values kept as chains of pieces.
//
// Record buffers, item headers, string-heap buffers and blob pieces are byte
// layouts that other subsystems index directly. Values inside them may sit at
// any alignment, so they are read and written with GetUnaligned/PutUnaligned
// (NXUnaligned.h) and never through a cast pointer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <bitset>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "runtime/NXShared.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"
#include "runtime/NXUnaligned.h"
#include "runtime/Variant.h"

namespace ombrix {

// ---- errors and texts ----

// The record store's own failures (bad marks, sizes that do not fit, stale
// buffers). Internal consistency failures raise EAssertionFailed with the
// module name and line.
OMBRIX_DECLARE_EXCEPTION(EMemDataError, Exception);

inline constexpr const char* SFieldNotFound = "Field %s not found";
inline constexpr const char* SInvalidSharedObject = "Invalid SharedObject";
inline constexpr const char* SInvalidBlob = "Invalid BLOB";
inline constexpr const char* SBlobMustBeCached = "Blob must be in cached mode";
inline constexpr const char* SInvalidBlobPosition = "Invalid BLOB position";
inline constexpr const char* SMemoryCantBeAllocated =
    "Memory can't be allocated for %s rows, size of %s each";
inline constexpr const char* SInvalidStringHeapBuffer = "Invalid string heap buffer";
inline constexpr const char* STooManyBufferReferences = "Too many references to a string heap buffer";
inline constexpr const char* SBlobTooLarge = "BLOB value exceeds 4 GB";
inline constexpr const char* SValueTooLarge = "Value too large for a record buffer";

// Raises EAssertionFailed "Assertion failure (MemData, line <line>)".
[[noreturn]] void MemDataAssert(int line);

// ---- data-type codes ----

constexpr uint16_t dtUnknown = 0;
constexpr uint16_t dtAStr = 1;
constexpr uint16_t dtExtAStr = 2;
constexpr uint16_t dtWStr = 3;
constexpr uint16_t dtExtWStr = 4;
constexpr uint16_t dtInt8 = 7;
constexpr uint16_t dtInt16 = 8;
constexpr uint16_t dtInt32 = 9;
constexpr uint16_t dtInt64 = 10;
constexpr uint16_t dtUInt8 = 11;
constexpr uint16_t dtUInt16 = 12;
constexpr uint16_t dtUInt32 = 13;
constexpr uint16_t dtUInt64 = 14;
constexpr uint16_t dtSingle = 15;
constexpr uint16_t dtFloat = 16;
constexpr uint16_t dtExtended = 17;
constexpr uint16_t dtCurrency = 18;
constexpr uint16_t dtBCD = 19;
constexpr uint16_t dtFmtBCD = 20;
constexpr uint16_t dtDate = 21;
constexpr uint16_t dtTime = 22;
constexpr uint16_t dtDateTime = 23;
constexpr uint16_t dtSQLTimeStamp = 24;
constexpr uint16_t dtSQLTimeStampOffset = 25;
constexpr uint16_t dtBool = 26;
constexpr uint16_t dtBytes = 27;
constexpr uint16_t dtVarBytes = 28;
constexpr uint16_t dtExtBytes = 29;
constexpr uint16_t dtExtVarBytes = 30;
constexpr uint16_t dtBlob = 31;
constexpr uint16_t dtMemo = 32;
constexpr uint16_t dtWideMemo = 33;
constexpr uint16_t dtVariant = 34;
constexpr uint16_t dtGUID = 39;
// Structures of the outside interfaces kept in record buffers.
constexpr uint16_t dtDateStruct = 151;     // year, month, day as 16-bit values
constexpr uint16_t dtTimeStruct = 152;     // hour, minute, second as 16-bit values
constexpr uint16_t dtNumericStruct = 153;  // DB_NUMERIC
constexpr uint16_t dtNumericStruct2 = 154; // DB_NUMERIC
constexpr uint16_t dtGUIDStruct = 155;     // 16 bytes
constexpr uint16_t dtBitByte = 156;        // one byte
// A signed time span with hours past 24: hour, minute, second, a negative
// flag (16-bit values) and microseconds (32-bit); a MySQL TIME.
constexpr uint16_t dtTimeSpanStruct = 157;
// The ODBC structure codes double as storage types of DATE, TIME and DECIMAL
// columns of the MySQL record set.
constexpr uint16_t dtODBCDate = dtDateStruct;
constexpr uint16_t dtODBCTime = dtTimeStruct;
constexpr uint16_t dtODBCDecimal = dtNumericStruct2;

inline constexpr const char* SCannotConvertType = "Cannot convert type";

// Bytes of the length word that heads the area of a code with HasValueLen.
constexpr int32_t ValueLenSize = 2;

enum class TFieldDescKind : uint8_t { fdkData, fdkCached, fdkCalculated, fdkInternalCalc };
// How GetDateFromBuf/PutDateToBuf see the outside value.
enum class TDateFormat : uint8_t { dfMSecs, dfDateTime, dfTime, dfDate };

// Options of every comparison of field values (a set: one bit each).
using TCompareOptions = uint8_t;
constexpr TCompareOptions coCaseInsensitive = 1;   // text ignores letter case
constexpr TCompareOptions coPartialKey = 2;        // the value matches a prefix of the field value
constexpr TCompareOptions coPartialCompare = 4;    // the value matches anywhere in the field value
constexpr TCompareOptions coOrdinalCompare = 8;    // text by code units; wins over coCaseInsensitive
constexpr TCompareOptions coInvertNullOrder = 16;  // NULL sorts after every value

// The kind of a sort column.
enum class TSortType : uint8_t { stCaseSensitive, stCaseInsensitive, stBinary };

// Tolerances of floating-point comparisons (applied only above 0).
constexpr float SingleValueDelta = 0;
constexpr double DoubleValueDelta = 0;
constexpr double DateTimeValueDelta = 1.15e-8;  // days: about one millisecond

class TData;
class TDataClass;
class TStream;
class TFieldConstraint;
class TConstraint;
class TConstraintList;
class TFilter;
struct TExpressionNode;
class TFieldDesc;
class TStringHeap;
// The class reference of a record store: its class-level data-type predicates.
using TRecordSetClass = const TDataClass*;

// The class object of a descriptor class: its virtual constructor.
class TFieldDescClass {
public:
  virtual ~TFieldDescClass() = default;
  virtual std::unique_ptr<TFieldDesc> Create(TRecordSetClass recordSetClass) const;
};

// ---- field descriptors ----

// One column of a result set: its type, declared length and scale, and where
// its value lies in a record buffer. Providers derive their own descriptors.
class TFieldDesc {
public:
  explicit TFieldDesc(TRecordSetClass recordSetClass);
  virtual ~TFieldDesc();
  TFieldDesc(const TFieldDesc&) = delete;
  TFieldDesc& operator=(const TFieldDesc&) = delete;

  static const TFieldDescClass& Class();
  virtual const TFieldDescClass* ClassType() const { return &Class(); }

  // The type and length the application sees (a provider with mapping rules
  // overrides them); the base reports the stored ones.
  virtual int32_t GetMapLength() const { return Length; }
  virtual uint16_t GetMapDataType() const { return FDataType; }
  // Stores the code and refreshes the cached class predicates.
  virtual void SetDataType(uint16_t value);
  virtual void SetSubDataType(uint16_t value) { FSubDataType = value; }
  // Copies the identity, type, layout and type flags of another descriptor;
  // ownership, kind and editing flags stay as they are.
  virtual void Assign(const TFieldDesc& source);

  TRecordSetClass RecordSetClass() const { return FRecordSetClass; }
  uint16_t DataType() const { return FDataType; }
  uint16_t SubDataType() const { return FSubDataType; }
  // The object type of an object or array column (a shared object; one
  // reference is held). No change when equal.
  TSharedObject* ObjectType() const { return FObjectType; }
  void SetObjectType(TSharedObject* value);
  TFieldDesc* ParentField() const { return FParentField; }
  void SetParentField(TFieldDesc* value);
  bool HasParent() const { return FHasParent; }
  bool IsBlob() const { return FIsBlob; }
  bool IsObject() const { return FIsObject; }
  bool IsSharedObject() const { return FIsSharedObject; }
  bool IsComplex() const { return FIsComplex; }
  bool HasValueLen() const { return FHasValueLen; }

  bool Updateable = true;
  TFieldConstraint* FieldConstraint = nullptr;  // owned by the record store's constraint list
  AnsiString Name;
  AnsiString ActualName;
  uint16_t Length = 0;
  uint16_t Scale = 0;
  uint16_t FieldNo = 0;
  int32_t ActualFieldNo = -1;
  int32_t Size = 0;
  int32_t Offset = 0;
  int32_t DataOffset = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool IsKey = false;
  bool Fixed = false;
  bool DuplicateName = false;
  TFieldDescKind FieldDescKind = TFieldDescKind::fdkData;
  bool IsAutoIncrement = false;

private:
  TRecordSetClass FRecordSetClass;
  uint16_t FDataType = 0;
  uint16_t FSubDataType = 0;
  TSharedObject* FObjectType = nullptr;
  TFieldDesc* FParentField = nullptr;
  bool FIsBlob = false;
  bool FIsObject = false;
  bool FIsSharedObject = false;
  bool FIsComplex = false;
  bool FHasValueLen = false;
  bool FHasParent = false;
};

// The owning list of descriptors in column order; freeing an entry frees
// the descriptor.
class TFieldDescs : public TNXObjectList<TFieldDesc> {
public:
  // Top-level descriptors by Name first, then members by Name or any
  // descriptor by ActualName; names compare case-insensitively.
  TFieldDesc* FindField(const AnsiString& name) const;
  // As FindField; absence raises "Field %s not found".
  TFieldDesc* FieldByName(const AnsiString& name) const;
  TFieldDesc* FieldByActualFieldNo(int32_t actualFieldNo) const;
};

// ---- the record store's class object and layout ----

// Class-level data-type predicates of a record-store class. A provider's
// record-set class derives from it and extends the predicates.
class TDataClass {
public:
  virtual ~TDataClass() = default;
  virtual bool IsBlobDataType(uint16_t dataType) const;
  virtual bool IsObjectDataType(uint16_t dataType) const;
  virtual bool IsSharedObjectDataType(uint16_t dataType) const;
  virtual bool IsComplexDataType(uint16_t dataType) const;
  virtual bool HasValueLen(uint16_t dataType) const;
};

class TBlob;
struct TItemHeader;
using PItemHeader = TItemHeader*;

enum class TItemStatus : uint8_t { isUnmodified, isUpdated, isAppended, isDeleted };
enum class TUpdateRecAction : uint8_t { urFail, urAbort, urSkip, urRetry, urApplied, urNone, urSuspended };
enum class TItemFilterState : uint8_t { fsNotChecked, fsNotOmitted, fsOmitted };
enum class TUpdateRecKind : uint8_t { ukUpdate, ukInsert, ukDelete };
// A set of update kinds (bit k = TUpdateRecKind value k).
using TUpdateRecKinds = uint8_t;
constexpr TUpdateRecKinds UpdateRecKindBit(TUpdateRecKind k) {
  return static_cast<TUpdateRecKinds>(1u << static_cast<unsigned>(k));
}
constexpr TUpdateRecKinds UpdateRecKindsAll = 0x07;

// A set of item statuses (bit k = TItemStatus value k).
using TItemTypes = uint8_t;
constexpr TItemTypes ItemTypeBit(TItemStatus s) { return static_cast<TItemTypes>(1u << static_cast<unsigned>(s)); }
constexpr TItemTypes ItemTypesAll = 0x0F;

// A position in a record store: the data generation, the item and the record
// number when it was taken (-1 for none).
struct TRecBookmark {
  int32_t RefreshIteration = 0;
  PItemHeader Item = nullptr;
  int32_t Order = -1;
  uint32_t Serial = 0;  // the item's serial number when it was taken
};
using PRecBookmark = TRecBookmark*;

using TOnModifyRecord = std::function<void()>;
using TOnApplyRecord = std::function<void(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem)>;
using TFilterFunc = std::function<bool(void* recBuf)>;
using TOnGetCachedBuffer = std::function<void(void* buffer, void* source)>;

// The record store under every result set: the descriptors, the string heap
// and the record layout; opening and closing, clones that share another
// store's data, field access and record editing, and blob fields. The record
// operations themselves are the in-memory store's (TMemData, MemDataStore.h).
//
// Record buffer: the field areas of the non-calculated top-level descriptors
// (a dtWStr area starts even), one NULL byte per descriptor at DataSize +
// FieldNo - 1, a pad to RecordSize (even); then the calculated areas and
// their NULL bytes up to RecordSize + CalcRecordSize (even).
class TData {
public:
  TData();
  virtual ~TData();
  TData(const TData&) = delete;
  TData& operator=(const TData&) = delete;

  static const TDataClass& Class();
  virtual TRecordSetClass ClassType() const { return &Class(); }

  bool IsBlobDataType(uint16_t dt) const { return ClassType()->IsBlobDataType(dt); }
  bool IsObjectDataType(uint16_t dt) const { return ClassType()->IsObjectDataType(dt); }
  bool IsSharedObjectDataType(uint16_t dt) const { return ClassType()->IsSharedObjectDataType(dt); }
  bool IsComplexDataType(uint16_t dt) const { return ClassType()->IsComplexDataType(dt); }
  bool HasValueLen(uint16_t dt) const { return ClassType()->HasValueLen(dt); }

  // Bytes a value of the code takes in the field area. Raises EMemDataError
  // for a negative length or a size beyond 2 GB.
  virtual int32_t GetBufferSize(uint16_t dataType, int32_t length) const;
  virtual const TFieldDescClass* GetFieldDescType() const { return &TFieldDesc::Class(); }
  std::unique_ptr<TFieldDesc> CreateFieldDesc() const;

  // Lays out the non-calculated top-level fields and the NULL bytes; raises
  // EMemDataError when the record would exceed 2 GB.
  virtual void InitRecordSize();
  // Lays out the calculated fields after RecordSize (run after InitRecordSize).
  void InitCalcDataSize();
  virtual int32_t GetIndicatorItemSize() const { return 1; }
  virtual int32_t GetIndicatorSize() const;
  bool IsEqualDataType(const TFieldDesc& a, const TFieldDesc& b) const;

  // buf points at a TDateTime in a record, date at the outside value whose
  // form the format names. The Boolean is the descriptor's HasParent.
  virtual void GetDateFromBuf(const void* buf, void* date, bool hasParent, TDateFormat format) const;
  virtual void PutDateToBuf(void* buf, const void* date, bool hasParent, TDateFormat format) const;

  // Zeroes the pointer (and length word) of every string-heap field of a
  // record buffer that outlives a Clear of the string heap: after Clear the
  // pointers would point into freed blocks.
  void ClearStringHeapRefs(void* recBuf) const;

  TFieldDescs& Fields() const { return *FFields; }
  TStringHeap& StringHeap() const { return *FStringHeap; }

  int32_t DataSize = 0;
  int32_t RecordSize = 0;
  int32_t CalcDataSize = 0;
  int32_t CalcRecordSize = 0;

  // ---- lifecycle (MemDataStore.cpp) ----

  void Open();
  // Closes the clones first; always frees the records, also after a failure.
  void Close();
  virtual void Prepare();
  virtual void UnPrepare();
  virtual bool IsFullReopen() const { return true; }
  virtual void Reopen();
  bool Active() const { return FActive; }
  // Marks a store whose records its owner put in itself as open (nothing is
  // run or fetched); Close frees them as usual.
  void MarkActive() { FActive = true; }
  bool Prepared() const { return FPrepared; }

  // ---- fields ----

  virtual void InitFields();
  void ExplicitInitFields() { InitFields(); }
  virtual void ClearFields();
  bool CheckHasBlobFields();
  bool CheckHasComplexFields();
  // True when some descriptor's code (0..255) is in the set.
  bool HasFields(const std::bitset<256>& dataTypes) const;
  TFieldDesc* FindField(const AnsiString& name) const { return FFields->FindField(name); }
  TFieldDesc* FieldByName(const AnsiString& name) const { return FFields->FieldByName(name); }
  virtual AnsiString GetArrayFieldName(const TSharedObject* objectType, int32_t index) const;
  // The root column of an object member and the member's path below it.
  void GetChildFieldInfo(const TFieldDesc& field, TFieldDesc*& root, AnsiString& attrName) const;

  // ---- clones ----

  virtual void BindData(TData* source);
  virtual void UnBindData();
  void MoveData(TData& dest);
  void AddClonedData(TData* clone);
  void RemoveClonedData(TData* clone);
  void UpdateClonedData();
  void NotifyClonedData();
  void CloseClonedData();
  TData* Parent() const { return FParent; }
  int32_t ClonedCount() const { return static_cast<int32_t>(FClonedList.size()); }

  // ---- field access (MemDataAccess.cpp) ----

  void* GetDataBuf(void* recBuf, const TFieldDesc& field, uint8_t*& valueLenPtr) const;
  void* GetFieldBuf(void* recBuf, const TFieldDesc& field, uint16_t& len, bool& isBlank, bool& nativeBuffer);
  void* GetMappedFieldBuf(void* recBuf, const TFieldDesc& field, uint16_t& len, uint16_t& dataType,
                          bool& hasParent, bool& fixed, bool& isBlank, bool& nativeBuffer);
  virtual void* GetMappedDataBuf(const TFieldDesc& field, void* dataBuf, uint16_t& len, uint16_t& dataType,
                                 bool hasParent, bool fixed, bool& nativeBuffer);
  // Copies a value out; dest is nil for a NULL test only. The destination
  // must hold what the field's type needs: Length + 1 units for text (and
  // with line-break conversion), Length + 2 bytes for length-prefixed bytes,
  // Size bytes otherwise, a Variant for dtVariant.
  virtual void GetField(const TFieldDesc& field, void* recBuf, void* dest, uint16_t& len, bool needConvert,
                        bool& isBlank);
  virtual void GetFieldData(const TFieldDesc& field, void* dataBuf, uint16_t& len, void* dest, bool needConvert);
  // Stores a value (nil source: NULL). Text and bytes are cut to Length.
  virtual void PutField(const TFieldDesc& field, void* recBuf, const void* source, uint16_t len,
                        bool needConvert = false, bool isDatabaseValue = false);
  virtual void PutFieldData(const TFieldDesc& field, void* dataBuf, uint8_t* valueLenPtr, const void* source,
                            uint16_t len, bool needConvert, bool isDatabaseValue);
  virtual bool GetNull(const TFieldDesc& field, void* recBuf);
  bool GetNullByBlob(const TFieldDesc& field, void* recBuf);
  virtual void SetNull(const TFieldDesc& field, void* recBuf, bool value);
  virtual bool GetChanged(const TFieldDesc& /*field*/, void* /*recBuf*/) const { return false; }
  virtual void SetChanged(const TFieldDesc& /*field*/, void* /*recBuf*/, bool /*value*/) {}
  virtual bool NeedConvertEOL() const { return false; }

  // Members of object columns: the values live in the column's object. This
  // store has no object columns: a member reads blank and takes no value.
  virtual void GetChildField(const TFieldDesc& field, void* recBuf, void*& value, uint16_t& len, bool& isBlank,
                             bool& nativeBuffer);
  virtual void PutChildField(const TFieldDesc& field, void* recBuf, const void* value, uint16_t len);
  virtual bool GetChildFieldIsNull(const TFieldDesc& field, void* recBuf);

  // ---- field values as Variants (MemDataVariant.cpp) ----

  // The field's value (Null for a NULL field). UseRollback reads blobs from
  // their rollback copy when they have one.
  virtual void GetFieldAsVariant(const TFieldDesc& field, void* recBuf, Variant& value, bool useRollback = false);
  // The value at dataBuf by its code; pointer codes (dtExtAStr, dtExtWStr,
  // dtExtVarBytes) hold a pointer to the value.
  virtual void GetDataAsVariant(const void* dataBuf, uint16_t len, uint16_t dataType, uint16_t subDataType,
                                bool hasParent, bool isFixed, Variant& value, bool useRollback);
  virtual void GetMappedFieldAsVariant(const TFieldDesc& field, void* recBuf, Variant& value,
                                       bool useRollback = false, bool inlineCodes = false);
  virtual void GetMappedDataAsVariant(const TFieldDesc& field, void* dataBuf, uint16_t len, Variant& value,
                                      bool useRollback, bool inlineCodes);
  // Stores the Variant (empty or Null: the field becomes NULL) and marks the
  // field changed. With isDatabaseValue False floating-point values are
  // rounded to the field's scale.
  virtual void PutFieldAsVariant(const TFieldDesc& field, void* recBuf, const Variant& value,
                                 bool isDatabaseValue = false);
  // lenPtr (may be nil) receives the stored length for the codes that have
  // one; limit is the largest length the area takes.
  virtual void PutDataAsVariant(void* dataBuf, uint8_t* lenPtr, uint16_t dataType, uint16_t limit, uint16_t scale,
                                bool hasParent, const Variant& value, bool isDatabaseValue);

  // ---- comparison of field values (MemDataCompare.cpp) ----
  // Results are negative, 0 or positive; positive when the first operand
  // (the value, or the first record) is the greater. A value operand is laid
  // out as in a record buffer; its length counts bytes (8-bit text, binary)
  // or code units (UTF-16), 0 for codes without a length word.

  virtual int32_t InternalCompareFieldValue(const void* value, int32_t valueLen, uint16_t valueType,
                                            const void* fieldValue, int32_t fieldLen, uint16_t fieldType,
                                            bool hasParent, bool isFixed, TCompareOptions options);
  // The value against the field of the record; NULL is not looked at.
  int32_t CompareFieldValue(const void* value, uint16_t valueLen, uint16_t valueType, const TFieldDesc& field,
                            void* recBuf, TCompareOptions options, bool mapped);
  // The same with NULLs placed (before every value, or after with
  // coInvertNullOrder).
  int32_t InternalCompareFields(const void* value, uint16_t valueLen, bool isNullValue, uint16_t valueType,
                                const TFieldDesc& field, void* recBuf, TCompareOptions options, bool mapped);
  // The field of the first record against the same field of the second.
  int32_t CompareFields(void* recBuf1, void* recBuf2, const TFieldDesc& field, TCompareOptions options,
                        bool mapped);
  virtual TCompareOptions GetSortOptions(TSortType sortType) const;
  static int32_t InternalAnsiStrComp(const char* s1, const char* s2, TCompareOptions options);
  static int32_t InternalAnsiCompareText(const AnsiString& s1, const AnsiString& s2, TCompareOptions options);
  static int32_t InternalWStrComp(const WideString& s1, const WideString& s2, TCompareOptions options);
  static int32_t InternalWStrLComp(const WideString& s1, const WideString& s2, TCompareOptions options);
  static int32_t CompareStrValues(const AnsiString& value, const AnsiString& fieldValue, TCompareOptions options);
  static int32_t CompareWideStrValues(const WideString& value, const WideString& fieldValue,
                                      TCompareOptions options);
  static int32_t CompareBinValues(const void* value, int32_t valueLen, const void* fieldValue, int32_t fieldLen,
                                  TCompareOptions options);
  // ---- filter and constraint expressions (MemDataEval.cpp) ----

  // The value of an expression for the record at ExpressionRecBuf. A
  // constraint check passes the constrained field and the value being put
  // (nil: NULL), which is read in place of the field. calculated is set when
  // a calculated field was read.
  Variant Eval(const TExpressionNode* node);
  Variant Eval(const TExpressionNode* node, bool& calculated);
  Variant Eval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
               uint16_t valueLen);
  Variant Eval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
               uint16_t valueLen, bool& calculated);
  // Raises the constraint's message when it does not hold for the value.
  void CheckConstraint(const TFieldDesc& field, void* recBuf, const void* value, uint16_t valueLen,
                       TFieldConstraint* constraint);
  void CheckConstraints(void* recBuf, TConstraintList* constraints);
  bool Filtered() const;
  AnsiString GetFilterText() const;
  // Parses at once when open (a parse error reaches the caller and leaves
  // no expression), otherwise when the store opens. Ignored on a clone.
  void SetFilterText(const AnsiString& value);
  TExpressionNode* GetFilterExpression() const;
  TFilter* Filter() const { return FFilter.get(); }
  TConstraintList* RecordConstraints() const { return FRecordConstraints.get(); }
  TConstraintList* FieldConstraints() const { return FFieldConstraints.get(); }
  // Filter evaluation options: strings compared in upper case; "=", "<>",
  // IN and NOT IN compare strings by equality instead of as patterns.
  bool FilterCaseInsensitive = false;
  bool FilterExactEquality = false;

  void StartSearch() { Searching = true; }
  void EndSearch() { Searching = false; }
  void* GetExpressionRecBuf() const { return ExpressionRecBuf; }
  bool GetCloned() const { return FParent != nullptr; }

  // ---- record buffers and complex values ----

  // RecordSize + CalcRecordSize bytes, not cleared.
  void AllocRecBuf(void*& recBuf) const;
  static void FreeRecBuf(void* recBuf);
  virtual void InitRecord(void* recBuf);
  void CreateComplexFields(void* recBuf, bool withBlob);
  void FreeComplexFields(void* recBuf, bool withBlob);
  void CopyComplexFields(void* source, void* dest, bool withBlob);
  virtual void AddRefComplexFields(void* recBuf, bool withBlob);
  virtual void CreateComplexField(void* recBuf, const TFieldDesc& field);
  virtual void FreeComplexField(void* recBuf, const TFieldDesc& field);
  virtual void CopyComplexField(void* source, void* dest, const TFieldDesc& field);

  // ---- records (the in-memory store implements them) ----

  virtual void GetRecord(void* recBuf);
  virtual void GetNextRecord(void* recBuf);
  virtual void GetPriorRecord(void* recBuf);
  virtual void PutRecord(void* recBuf);
  virtual void AppendRecord(void* recBuf);
  virtual void InsertRecord(void* recBuf);
  virtual void UpdateRecord(void* recBuf);
  virtual void DeleteRecord();
  void AppendBlankRecord();
  virtual void EditRecord(void* recBuf);
  virtual void PostRecord(void* recBuf);
  virtual void CancelRecord(void* recBuf);
  virtual void AddRef(void* /*recBuf*/) {}
  virtual void ReleaseRef(void* /*recBuf*/) {}

  // ---- position ----

  virtual bool GetEOF() const { return Eof; }
  virtual bool GetBOF() const { return Bof; }
  virtual int32_t GetRecordCount() const { return RecordCount; }
  virtual int32_t GetRecordNo() const { return -1; }
  virtual void SetRecordNo(int32_t /*value*/) {}
  virtual void SetToBegin();
  virtual void SetToEnd();
  virtual void GetBookmark(TRecBookmark& bookmark);
  virtual void SetToBookmark(const TRecBookmark* bookmark);
  virtual bool BookmarkValid(const TRecBookmark* bookmark);
  virtual int32_t CompareBookmarks(const TRecBookmark* b1, const TRecBookmark* b2);
  virtual bool NeedGetRecordAfterGotoBookmark() const { return false; }

  // ---- cached updates (the base keeps nothing) ----

  virtual TItemStatus GetUpdateStatus() { return TItemStatus::isUnmodified; }
  virtual TUpdateRecAction GetUpdateResult() { return TUpdateRecAction::urNone; }
  virtual bool GetUpdatesPending() { return false; }
  virtual bool HasUpdatedOrDeletedRecords() { return false; }
  virtual void SetFilterItemTypes(TItemTypes value) { FilterItemTypes = value; }
  // Switching off cancels the pending changes; deleted records are hidden.
  void SetCachedUpdates(bool value);
  virtual void CancelUpdates() {}
  virtual void ApplyRecord(TUpdateRecKind kind, TUpdateRecAction& action, bool lastItem);
  virtual void FilterUpdated() {}
  virtual void SetExpressionRecBuf(void* /*recBuf*/) {}

  // ---- blob fields ----

  TSharedObject* InternalGetObject(const TFieldDesc& field, void* recBuf);
  static TSharedObject* InternalGetObject(const void* dataBuf);
  static void InternalSetObject(void* dataBuf, TSharedObject* obj);
  TBlob* GetBlob(const TFieldDesc& field, void* recBuf);
  void SetBlob(const TFieldDesc& field, void* recBuf, TBlob* blob);
  // Reads count bytes in the caller's text form (count 0: to the end). The
  // destination holds count bytes, or for count 0 GetBlobSize in the
  // caller's form minus the position; never more is written.
  uint32_t ReadBlob(TBlob& blob, uint32_t position, uint32_t count, void* dest, bool fromRollback,
                    bool trueUnicode);
  uint32_t ReadBlob(const TFieldDesc& field, void* recBuf, uint32_t position, uint32_t count, void* dest,
                    bool fromRollback, bool trueUnicode);
  void WriteBlob(TBlob& blob, uint32_t position, uint32_t count, const void* source, bool trueUnicode);
  void WriteBlob(const TFieldDesc& field, void* recBuf, uint32_t position, uint32_t count, const void* source,
                 bool trueUnicode);
  int32_t TruncateBlob(TBlob& blob, uint32_t size, bool trueUnicode);
  int32_t TruncateBlob(const TFieldDesc& field, void* recBuf, uint32_t size, bool trueUnicode);
  uint32_t GetBlobSize(TBlob& blob, bool fromRollback, bool trueUnicode);
  uint32_t GetBlobSize(const TFieldDesc& field, void* recBuf, bool fromRollback, bool trueUnicode);
  void SetBlobSize(TBlob& blob, uint32_t newSize, bool fromRollback, bool trueUnicode);
  void SetBlobSize(const TFieldDesc& field, void* recBuf, uint32_t newSize, bool fromRollback, bool trueUnicode);

  // ---- state ----

  bool CachedUpdates = false;
  bool LocalUpdate = false;
  bool InCacheProcessing = false;
  std::function<void()> OnParentClose;
  TOnModifyRecord OnAppend, OnDelete, OnUpdate;
  TOnApplyRecord OnApplyRecord;
  TOnModifyRecord OnCacheChanged, OnCacheApplied, OnCacheCanceled, OnAfterApplyUpdates;
  bool AutoInitFields = true;
  bool TrimFixedChar = false;
  bool TrimVarChar = false;
  std::function<void()> OnFieldsChanged;
  TFilterFunc FilterFunc, FilterRecordFunc, FilterExtraFunc;
  TItemTypes FilterItemTypes = ItemTypesAll;
  bool InPost = false;
  bool Searching = false;
  bool HasBlobFields = false;
  bool HasComplexFields = false;
  bool SingleArrayItem = false;
  std::function<void()> OnGetCachedFields;
  TOnGetCachedBuffer OnGetCachedBuffer;
  void* ExpressionRecBuf = nullptr;
  bool EmptyStrToNull = false;
  bool SetEmptyStrToNull = false;
  int32_t RecNoOffset = 0;
  int32_t RecordCount = 0;
  bool Bof = true;
  bool Eof = true;

protected:
  // Hooks of a descendant; the public methods around them keep the state.
  virtual void InternalPrepare() {}
  virtual void InternalUnPrepare() {}
  virtual void InternalOpen(bool /*disableInitFields*/) {}
  virtual void InternalClose() {}
  virtual void InitData();
  virtual void FreeData() { InitData(); }
  virtual void CreateDataObjects();
  virtual void FreeDataObjects();
  virtual void CheckFetched(void* /*recBuf*/, const TFieldDesc* /*field*/) {}
  virtual void InternalUpdateClonedData();
  virtual void InternalNotifyClonedData() { InternalUpdateClonedData(); }
  virtual void CreateFieldDescs() {}
  virtual void InternalInitFieldDescs();
  virtual void InternalAppend(void* recBuf);
  virtual void InternalDelete();
  virtual void InternalUpdate(void* recBuf);
  virtual void InternalCacheChanged();
  virtual void InternalCacheApplied();
  virtual void InternalCacheCanceled();
  // Runs by the destructor of the most derived class that has records.
  void DestroyData() noexcept;

  std::shared_ptr<TFieldDescs> FFields;
  std::shared_ptr<TStringHeap> FStringHeap;
  std::shared_ptr<TFilter> FFilter;
  std::shared_ptr<TConstraintList> FRecordConstraints;
  std::shared_ptr<TConstraintList> FFieldConstraints;
  bool FActive = false;
  bool FPrepared = false;
  TData* FParent = nullptr;
  std::vector<TData*> FClonedList;
  std::unique_ptr<std::recursive_mutex> FCloneLock;

private:
  void MakeUniqueNames();
  Variant InternalEval(const TExpressionNode* node, const TFieldDesc* constraintField, const void* value,
                       uint16_t valueLen, bool& calculated);
  Variant EvalFieldValue(const TFieldDesc& field, const TFieldDesc* constraintField, const void* value,
                         uint16_t valueLen, bool& calculated);
  std::recursive_mutex* AcquireCloneSection();
};

// The value of a dtVariant field: a shared object holding one Variant.
class TVariantObject : public TSharedObject {
public:
  TVariantObject() = default;
  explicit TVariantObject(Variant value) : Value(std::move(value)) {}
  Variant Value;

protected:
  ~TVariantObject() override = default;
};

// ---- record items and blocks ----

// A block: a 20-byte header (ItemCount Word, UsedItems Word, Prev, Next)
// followed by ItemCount item slots of RecordSize + 48 bytes. An item: a
// 48-byte header followed by its record buffer. The header's serial number
// tells a record apart from a later one that reuses its slot. Both are byte layouts at any
// alignment; use the accessors below.
struct TBlockHeader;
using PBlockHeader = TBlockHeader*;

constexpr int32_t BlockHeaderSize = 20;
constexpr int32_t ItemHeaderSize = 48;
constexpr uint8_t ItemMarkFree = 0xDD;
constexpr uint8_t ItemMarkUsed = 0xEE;


namespace BlockLayout {
constexpr int ItemCount = 0, UsedItems = 2, Prev = 4, Next = 12;
}
namespace ItemLayout {
constexpr int Block = 0, Prev = 8, Next = 16, Rollback = 24, Status = 32, UpdateResult = 33,
              Order = 34, SavedOrder = 38, Mark = 42, FilterResult = 43, Serial = 44;
}

inline uint16_t BlockItemCount(PBlockHeader b) { return GetUnaligned<uint16_t>(BytePtr(b, BlockLayout::ItemCount)); }
inline void SetBlockItemCount(PBlockHeader b, uint16_t v) { PutUnaligned(BytePtr(b, BlockLayout::ItemCount), v); }
inline uint16_t BlockUsedItems(PBlockHeader b) { return GetUnaligned<uint16_t>(BytePtr(b, BlockLayout::UsedItems)); }
inline void SetBlockUsedItems(PBlockHeader b, uint16_t v) { PutUnaligned(BytePtr(b, BlockLayout::UsedItems), v); }
inline PBlockHeader BlockPrev(PBlockHeader b) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(b, BlockLayout::Prev))); }
inline void SetBlockPrev(PBlockHeader b, PBlockHeader v) { PutUnalignedPtr(BytePtr(b, BlockLayout::Prev), v); }
inline PBlockHeader BlockNext(PBlockHeader b) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(b, BlockLayout::Next))); }
inline void SetBlockNext(PBlockHeader b, PBlockHeader v) { PutUnalignedPtr(BytePtr(b, BlockLayout::Next), v); }

inline PBlockHeader ItemBlock(PItemHeader i) { return static_cast<PBlockHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Block))); }
inline void SetItemBlock(PItemHeader i, PBlockHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Block), v); }
inline PItemHeader ItemPrev(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Prev))); }
inline void SetItemPrev(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Prev), v); }
inline PItemHeader ItemNext(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Next))); }
inline void SetItemNext(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Next), v); }
inline PItemHeader ItemRollback(PItemHeader i) { return static_cast<PItemHeader>(GetUnalignedPtr(BytePtr(i, ItemLayout::Rollback))); }
inline void SetItemRollback(PItemHeader i, PItemHeader v) { PutUnalignedPtr(BytePtr(i, ItemLayout::Rollback), v); }
inline TItemStatus ItemStatus(PItemHeader i) { return static_cast<TItemStatus>(*BytePtr(i, ItemLayout::Status)); }
inline void SetItemStatus(PItemHeader i, TItemStatus v) { *BytePtr(i, ItemLayout::Status) = static_cast<uint8_t>(v); }
inline TUpdateRecAction ItemUpdateResult(PItemHeader i) { return static_cast<TUpdateRecAction>(*BytePtr(i, ItemLayout::UpdateResult)); }
inline void SetItemUpdateResult(PItemHeader i, TUpdateRecAction v) { *BytePtr(i, ItemLayout::UpdateResult) = static_cast<uint8_t>(v); }
inline int32_t ItemOrder(PItemHeader i) { return GetUnaligned<int32_t>(BytePtr(i, ItemLayout::Order)); }
inline void SetItemOrder(PItemHeader i, int32_t v) { PutUnaligned(BytePtr(i, ItemLayout::Order), v); }
inline int32_t ItemSavedOrder(PItemHeader i) { return GetUnaligned<int32_t>(BytePtr(i, ItemLayout::SavedOrder)); }
inline void SetItemSavedOrder(PItemHeader i, int32_t v) { PutUnaligned(BytePtr(i, ItemLayout::SavedOrder), v); }
inline uint8_t ItemMark(PItemHeader i) { return *BytePtr(i, ItemLayout::Mark); }
inline void SetItemMark(PItemHeader i, uint8_t v) { *BytePtr(i, ItemLayout::Mark) = v; }
inline uint32_t ItemSerial(PItemHeader i) { return GetUnaligned<uint32_t>(BytePtr(i, ItemLayout::Serial)); }
inline void SetItemSerial(PItemHeader i, uint32_t v) { PutUnaligned(BytePtr(i, ItemLayout::Serial), v); }
inline TItemFilterState ItemFilterResult(PItemHeader i) { return static_cast<TItemFilterState>(*BytePtr(i, ItemLayout::FilterResult)); }
inline void SetItemFilterResult(PItemHeader i, TItemFilterState v) { *BytePtr(i, ItemLayout::FilterResult) = static_cast<uint8_t>(v); }

// Hands out record items from blocks of a fixed number of items and keeps
// the free items on a list. No lock: one record store uses it at a time.
class TBlockManager {
public:
  TBlockManager() = default;
  ~TBlockManager() { FreeAllBlocks(); }
  TBlockManager(const TBlockManager&) = delete;
  TBlockManager& operator=(const TBlockManager&) = delete;

  // A block of itemCount slots; a stand-alone block stays out of the chain
  // and belongs to the caller. Raises "Memory can't be allocated ..." when
  // the block would exceed 2 GB.
  void AllocBlock(PBlockHeader& block, uint16_t itemCount, bool standAlone = false);
  // Replaces a chained block by one of itemCount slots (slots not copied).
  void ReallocBlock(PBlockHeader& block, uint16_t itemCount);
  void FreeBlock(PBlockHeader block, bool standAlone = false);
  void FreeAllBlocks();
  void AllocItem(PItemHeader& item);
  void FreeItem(PItemHeader item);

  void PutRecord(PItemHeader item, const void* recBuf) const;
  void GetRecord(PItemHeader item, void* recBuf) const;
  static void* GetRecordPtr(PItemHeader item) { return BytePtr(item, ItemHeaderSize); }
  void CopyRecord(PItemHeader source, PItemHeader dest) const;
  // The slot of index i of a block.
  PItemHeader BlockItem(PBlockHeader block, int32_t i) const;

  int32_t RecordSize = 0;
  PItemHeader FirstFree = nullptr;
  PBlockHeader FirstBlock = nullptr;
  uint16_t DefaultItemCount = 25;

private:
  void AddFreeBlock();
  uint32_t FNextSerial = 0;  // the serial number of the last item handed out
};

// ---- the string heap ----

// Pooled buffers for variable-length record values. The pointer handed out
// points at the data; the 6 bytes before it hold the data size (Int32) and a
// reference mark (Word: 100 free, 100 + n for n references). Buffers up to
// 2000 bytes are carved from 16 KB blocks and reused per 8-byte size class;
// larger ones are separate allocations.
//
// Clear frees the blocks: every pointer into them is stale afterwards, so
// whoever clears the heap must first drop (or zero, TData::ClearStringHeapRefs)
// the pointers it still holds. DisposeBuf and AddRef refuse a pointer that
// lies in no live block and is no live large buffer.
class TStringHeap {
public:
  static constexpr int32_t BlockSize = 16384;
  static constexpr int32_t BlockDataSize = BlockSize - 8;
  static constexpr int32_t BufHeaderSize = 6;
  static constexpr int32_t SmallSizeLimit = 2000;
  static constexpr int32_t SmallTabCount = 250;
  static constexpr uint16_t MarkFree = 100;
  static constexpr uint16_t MarkUsed = 101;

  TStringHeap();
  ~TStringHeap();
  TStringHeap(const TStringHeap&) = delete;
  TStringHeap& operator=(const TStringHeap&) = delete;

  // A buffer of at least size bytes with one reference; nil for size <= 0.
  void* NewBuf(int32_t size);
  // Drops one reference; the last one frees the buffer (the result is then
  // True). Nil is ignored.
  bool DisposeBuf(void* buf);
  // Adds one reference. Nil is ignored; a mark that would pass 65535 is refused.
  void AddRef(void* buf);
  // The text and a NUL (len < 0: measured up to its NUL); nil for a nil text.
  char* AllocStr(const char* str, int32_t len = -1);
  // Trailing NUL and blank bytes dropped; len becomes what remains.
  char* AllocTrimmedStr(const char* str, int32_t& len);
  char16_t* AllocWideStr(const char16_t* str, int32_t len = -1);
  char16_t* AllocTrimmedWideStr(const char16_t* str, int32_t& len);
  static bool UseSmallTabs(int32_t sizeClass) { return sizeClass < 251; }
  void Clear();
  void SetThreadSafety(bool value);

  bool Empty() const { return FEmpty; }
  bool LargeAllocated() const { return FLargeAllocated; }
  bool ThreadSafety() const { return FLock != nullptr; }
  int32_t FreeInBlock() const { return FFreeInBlock; }
  // Counts the Clear calls that freed blocks.
  uint32_t Generation() const { return FGeneration; }

  static int32_t BufSize(const void* buf) { return GetUnaligned<int32_t>(BytePtr(buf, -6)); }
  static uint16_t BufMark(const void* buf) { return GetUnaligned<uint16_t>(BytePtr(buf, -2)); }

private:
  void* InternalNewBuf(int32_t size);
  void CheckBuf(const void* buf) const;
  void NewBlock();
  void PushFree(uint8_t* data, int32_t sizeClass);

  std::array<uint8_t*, SmallTabCount + 1> FSmallTab{};  // index = size class (1..250)
  int32_t FFreeInBlock = BlockDataSize;
  uint8_t* FRoot = nullptr;
  bool FEmpty = true;
  bool FLargeAllocated = false;
  uint32_t FGeneration = 0;
  std::map<uintptr_t, uint8_t*> FBlocks;  // block end address -> block start
  std::set<const void*> FLarge;           // live large buffers (data pointers)
  std::unique_ptr<std::mutex> FLock;
};

// ---- the blob piece chain ----

// A piece: a 34-byte header (owner chain, Size, Used, Prev, Next, reserved)
// immediately followed by Size data bytes, of which the first Used belong to
// the value. A byte layout at any alignment: use the accessors below.
struct TPieceHeader;
using PPieceHeader = TPieceHeader*;
class TNXBlobData;

constexpr int32_t PieceHeaderSize = 34;
constexpr int32_t DefaultPieceSize = 65536 - PieceHeaderSize;
constexpr int32_t DefaultLargePieceSize = 1114112 - PieceHeaderSize;
// The largest capacity one piece can have.
constexpr int32_t MaxPieceSize = INT32_MAX - PieceHeaderSize;

namespace PieceLayout {
constexpr int Owner = 0, Size = 8, Used = 12, Prev = 16, Next = 24, Reserved = 32;
}

inline PPieceHeader NextPiece(PPieceHeader p) {
  return p ? static_cast<PPieceHeader>(GetUnalignedPtr(BytePtr(p, PieceLayout::Next))) : nullptr;
}
inline uint8_t* PieceData(PPieceHeader p) { return p ? BytePtr(p, PieceHeaderSize) : nullptr; }
inline void* PieceUsedPtr(PPieceHeader p) { return p ? BytePtr(p, PieceLayout::Used) : nullptr; }
inline PPieceHeader PiecePrev(PPieceHeader p) { return static_cast<PPieceHeader>(GetUnalignedPtr(BytePtr(p, PieceLayout::Prev))); }
inline void SetPiecePrev(PPieceHeader p, PPieceHeader v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Prev), v); }
inline void SetPieceNext(PPieceHeader p, PPieceHeader v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Next), v); }
inline TNXBlobData* PieceOwner(PPieceHeader p) { return static_cast<TNXBlobData*>(GetUnalignedPtr(BytePtr(p, PieceLayout::Owner))); }
inline void SetPieceOwner(PPieceHeader p, const TNXBlobData* v) { PutUnalignedPtr(BytePtr(p, PieceLayout::Owner), v); }
inline int32_t PieceSize(PPieceHeader p) { return GetUnaligned<int32_t>(BytePtr(p, PieceLayout::Size)); }
inline void SetPieceSize(PPieceHeader p, int32_t v) { PutUnaligned(BytePtr(p, PieceLayout::Size), v); }
inline int32_t PieceUsed(PPieceHeader p) { return GetUnaligned<int32_t>(BytePtr(p, PieceLayout::Used)); }
inline void SetPieceUsed(PPieceHeader p, int32_t v) { PutUnaligned(BytePtr(p, PieceLayout::Used), v); }

// The 8-bit code page of blob text: how 8-bit text becomes UTF-16 and back,
// and whether one character can take several bytes. The default is the
// process's default 8-bit code page; tests may install another.
struct TAnsiCodec {
  bool MultiByte;
  WideString (*ToWide)(std::string_view s);
  AnsiString (*ToAnsi)(std::u16string_view s);
};
const TAnsiCodec& BlobAnsiCodec();
// Installs a codec (nil restores the default); the codec must outlive its use.
void SetBlobAnsiCodec(const TAnsiCodec* codec);

// The bytes of a blob value as a chain of pieces; shared (reference counted)
// by the blobs that hold it. Positions, counts and sizes are unsigned 32-bit;
// a value that would pass 4 GB is refused with EMemDataError.
class TNXBlobData : public TSharedObject {
public:
  TNXBlobData() = default;

  virtual uint32_t GetSize() const;
  uint32_t GetDataSize() const { return GetSize(); }
  virtual void SetSize(uint32_t value);
  virtual void Clear();
  virtual void Truncate(uint32_t newSize);
  bool IsEmpty() const;
  bool IsNull() const { return FIsNull && IsEmpty(); }
  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest) const;
  virtual void Write(uint32_t position, uint32_t count, const void* source);

  void Compress();
  void Defrag(int32_t minPieceSize = 0);
  // Hands the pieces over to dest and keeps one compact copy of the value.
  void CopyTo(TNXBlobData& dest);

  void AddCRString();
  void RemoveCRString();
  void AddCRUnicode();
  void RemoveCRUnicode();

  uint32_t TranslatePositionToAnsi(uint32_t position) const;
  uint32_t TranslatePositionToUni(uint32_t position) const;
  uint32_t GetSizeAnsi() const;
  uint32_t GetSizeUni() const;

  static void AllocPiece(PPieceHeader& piece, int32_t size);
  void ReallocPiece(PPieceHeader& piece, int32_t size);
  void FreePiece(PPieceHeader piece);
  void AppendPiece(PPieceHeader piece);
  void DeletePiece(PPieceHeader piece);
  void CompressPiece(PPieceHeader& piece);

  PPieceHeader FirstPiece() const { return FFirstPiece; }
  int32_t PieceSize = DefaultPieceSize;
  int32_t LargePieceSize = DefaultLargePieceSize;
  int32_t GetLargePieceSize() const { return PieceSize > LargePieceSize ? PieceSize : LargePieceSize; }

protected:
  ~TNXBlobData() override;

private:
  void FreeAllPieces();
  void ConvertLineEnds(bool add, int unit);
  PPieceHeader FFirstPiece = nullptr;
  bool FIsNull = true;
};

// ---- blob values ----

// A blob or memo value: a shared piece chain, the text flag (8-bit or
// UTF-16 little-endian), and an optional rollback copy of the value as it
// was before the first change.
class TBlob : public TSharedObject {
public:
  explicit TBlob(bool isUnicode = false);

  // A new blob of this class, empty, with the same text flag.
  virtual TBlob* CreateClone() const;
  virtual TNXBlobData* CreateBlobData() const;
  void CloneBlobData(const TBlob& source);
  // A new blob (one reference, the caller's): sharing the rollback copy (or
  // the current data) when fromRollback, the current data when cloneData,
  // else empty.
  TBlob* Clone(bool fromRollback = false, bool cloneData = true);

  TNXBlobData* GetData() const { return FData; }
  void SetData(TNXBlobData* value);

  void CheckValid() const;
  virtual void CheckValue() {}
  virtual void FreeBlob() {}

  virtual uint32_t Read(uint32_t position, uint32_t count, void* dest);
  virtual void Write(uint32_t position, uint32_t count, const void* source);
  virtual void Truncate(uint32_t newSize);
  virtual void Clear();
  bool IsEmpty();
  bool IsNull();
  void Compress() { FData->Compress(); }
  virtual void Defrag(int32_t minPieceSize = 0) { FData->Defrag(minPieceSize); }
  virtual uint32_t GetSize() const { return FData->GetSize(); }
  virtual void SetSize(uint32_t value) { FData->SetSize(value); }
  PPieceHeader FirstPiece() const { return FData->FirstPiece(); }

  static void AllocPiece(PPieceHeader& piece, int32_t size) { TNXBlobData::AllocPiece(piece, size); }
  void ReallocPiece(PPieceHeader& piece, int32_t size) { FData->ReallocPiece(piece, size); }
  void FreePiece(PPieceHeader piece) { FData->FreePiece(piece); }
  void AppendPiece(PPieceHeader piece) { FData->AppendPiece(piece); }
  void DeletePiece(PPieceHeader piece) { FData->DeletePiece(piece); }
  void CompressPiece(PPieceHeader& piece) { FData->CompressPiece(piece); }

  // Rollback.
  void EnableRollback() { FRollbackEnabled = true; }
  void CheckCached() const;
  virtual void SaveToRollback();
  virtual void Commit();
  virtual void Cancel();
  bool CanRollback() const { return FRollback != nullptr; }
  bool GetUseRollback() const { return FParked != nullptr; }
  void SetUseRollback(bool value);

  // Text.
  bool IsUnicode() const { return FIsUnicode; }
  virtual void SetIsUnicode(bool value);
  uint32_t TranslatePositionToAnsi(uint32_t position);
  uint32_t TranslatePositionToUni(uint32_t position);
  virtual uint32_t GetSizeAnsi();
  virtual uint32_t GetSizeUni();
  void AddCR();
  void RemoveCR();

  // Values.
  AnsiString AsString() { return AsAnsiString(); }
  void SetAsString(const AnsiString& value) { SetAsAnsiString(value); }
  AnsiString AsAnsiString();
  void SetAsAnsiString(const AnsiString& value);
  WideString AsWideString();
  void SetAsWideString(const WideString& value);
  TBytes AsBytes();
  void SetAsBytes(const TBytes& value);
  void Assign(TBlob& source);
  // The whole stream from its start, in chunks of PieceSize; a stream over
  // 4 GB is refused before anything changes.
  void LoadFromStream(TStream& stream);
  // Replaces the stream's content with the value, in chunks of PieceSize.
  void SaveToStream(TStream& stream);
  void LoadFromFile(const AnsiString& fileName);
  // Creates or overwrites the file (mode 0600 for a new one).
  void SaveToFile(const AnsiString& fileName);

  int32_t PieceSize() const { return FData->PieceSize; }
  void SetPieceSize(int32_t value) { FData->PieceSize = value; }
  int32_t LargePieceSize() const { return FData->LargePieceSize; }
  void SetLargePieceSize(int32_t value) { FData->LargePieceSize = value; }
  int32_t GetLargePieceSize() const { return FData->GetLargePieceSize(); }

protected:
  ~TBlob() override;

private:
  void BeforeChange();

  TNXBlobData* FData = nullptr;
  TNXBlobData* FRollback = nullptr;
  TNXBlobData* FParked = nullptr;
  bool FIsUnicode = false;
  bool FRollbackEnabled = false;
  uint8_t FValid = 0;
};

// A blob of a compressed blob field; behaves as TBlob.
class TCompressedBlob : public TBlob {
public:
  using TBlob::TBlob;

protected:
  ~TCompressedBlob() override = default;
};

}  // namespace ombrix
