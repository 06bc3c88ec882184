// The in-memory record store's foundations: field descriptors, the
// record-buffer layout and the record store's base class. The data-type codes
// are in MemDataTypes.h, the record memory (item blocks, the string heap) in
// MemDataMemory.h and blob values in MemDataBlob.h; this header includes
// them. A file that needs only codes, blobs or the record memory includes
// that header alone.
//
// Record buffers, item headers, string-heap buffers and blob pieces are byte
// layouts that other subsystems index directly. Values inside them may sit at
// any alignment, so they are read and written with GetUnaligned/PutUnaligned
// (NXUnaligned.h) and never through a cast pointer.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/MemDataBlob.h"
#include "runtime/MemDataMemory.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXShared.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"
#include "runtime/NXUnaligned.h"
#include "runtime/Variant.h"

namespace ombrix {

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
  // The name the result gave the column, where the store made Name unique
  // (Renamed); applications see this one.
  AnsiString GivenName;
  bool Renamed = false;
  const AnsiString& ResultName() const { return Renamed ? GivenName : Name; }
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
  // Changes (to a number unique in the process) whenever the field list may
  // lose descriptors: a descriptor found under the same number is the one
  // seen then, not another one at its address.
  uint64_t FieldsGeneration() const { return FFieldsGeneration; }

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
  void NewFieldsGeneration();

  uint64_t FFieldsGeneration = 0;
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

}  // namespace ombrix
