// Descriptor handles: a header with the ODBC header fields and a list of
// records, one per column or parameter, and the four type mappings between
// the application's C types, SQL types and the internal buffer types.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "odbc/api/ODBC_Base.h"
#include "odbc/api/ODBC_ColumnRules.h"

namespace ombrix {

class TFieldDesc;
class TOnDemandConverter;
class TODBCDescriptors;
class TODBCStatement;

// The kinds of descriptor objects.
enum class TDescriptorKind : uint8_t { dkExplicit = 0, dkARD = 1, dkAPD = 2, dkIRD = 3, dkIPD = 4 };

constexpr int16_t SQL_DESC_ALLOC_AUTO = 1;
constexpr int16_t SQL_DESC_ALLOC_USER = 2;

// ---- records ----

class TODBCBaseDescriptor {
public:
  explicit TODBCBaseDescriptor(TODBCDescriptors* owner) : FOwner(owner) {}
  virtual ~TODBCBaseDescriptor() = default;
  TODBCBaseDescriptor(const TODBCBaseDescriptor&) = delete;
  TODBCBaseDescriptor& operator=(const TODBCBaseDescriptor&) = delete;

  TODBCDescriptors* Owner() const { return FOwner; }
  virtual bool Assign(const TODBCBaseDescriptor& /*source*/) { return true; }
  virtual int16_t GetConciseType() const = 0;
  virtual int16_t GetDatetimeIntervalCode() const = 0;
  virtual int64_t GetLength() const = 0;
  virtual int32_t GetNumPrecRadix() const = 0;
  virtual int64_t GetOctetLength() const = 0;
  virtual int16_t GetPrecision() const = 0;
  virtual int16_t GetScale() const = 0;
  virtual bool IsSigned() const = 0;
  virtual int32_t GetDatetimeIntervalPrecision() const = 0;
  virtual int16_t GetType() const = 0;

protected:
  // Tells the owner that this record changed (see TODBCDescriptors::Changes).
  void NoteChange() const;

  TODBCDescriptors* FOwner;
};

// The stored fields shared by application and parameter records.
class TODBCDescriptor : public TODBCBaseDescriptor {
public:
  explicit TODBCDescriptor(TODBCDescriptors* owner) : TODBCBaseDescriptor(owner) {}

  bool Assign(const TODBCBaseDescriptor& source) override;
  int16_t GetConciseType() const override;
  int16_t GetDatetimeIntervalCode() const override { return DatetimeIntervalCode; }
  int64_t GetLength() const override;
  int32_t GetNumPrecRadix() const override;
  int64_t GetOctetLength() const override;
  int16_t GetPrecision() const override;
  int16_t GetScale() const override;
  bool IsSigned() const override;
  int32_t GetDatetimeIntervalPrecision() const override;
  int16_t GetType() const override { return Type; }

  // Called before any change of a typed field.
  virtual void Invalidate() {}
  virtual bool IsValidType(int16_t type) const = 0;
  // Whether an octet length set stays when the length is set: an
  // application buffer's size is its octet length alone, whatever
  // character length the application sets beside it.
  virtual bool KeepsOctetLength() const { return false; }
  // Binds the record's data; false when the record is inconsistent or its
  // type has no buffer type.
  virtual bool SetDataPtr(void* p);
  virtual void SetOctetLength(int64_t value);

  void SetType(int16_t t);
  void SetConciseType(int16_t c);
  void SetDatetimeIntervalCode(int16_t c);
  void SetLength(int64_t value);
  void SetLengths(int64_t length, int64_t octetLength);
  void SetPrecision(int16_t p);
  void SetScale(int16_t s);
  void SetDatetimeIntervalPrecision(int32_t p);
  bool IsValidVerboseType(int16_t t) const;
  bool CheckConsistency() const;
  // Stores the internal type and computes BufferLength, the capacity of the
  // application's buffer in its own units (characters without terminator
  // for character buffers), from the buffer's real octet length.
  void SetInternalType(uint16_t internalType, uint16_t subType);

  int64_t BufferLength = 0;
  int16_t Type = SQL_C_DEFAULT;
  int16_t DatetimeIntervalCode = 0;
  int64_t Length = -1;
  int64_t OctetLength = 0;
  int16_t Precision = 0;
  int16_t Scale = 0;
  // The application set the precision or the scale itself (SQLSetDescField,
  // SQLSetDescRec) since the record's type was last set.
  bool PrecisionScaleSet = false;
  int32_t DatetimeIntervalPrecision = 0;
  uint16_t InternalType = 0;
  uint16_t InternalSubType = 0;
};

// A record of an application descriptor (ARD, APD or explicit).
class TAppDesc : public TODBCDescriptor {
public:
  explicit TAppDesc(TODBCDescriptors* owner);

  void Invalidate() override;
  bool Assign(const TODBCBaseDescriptor& source) override;
  bool IsValidType(int16_t type) const override;
  bool KeepsOctetLength() const override { return true; }
  bool SetDataPtr(void* p) override;
  int64_t GetOctetLength() const override;
  void SetOctetLength(int64_t value) override;
  // Whether this is its descriptor's record 0, the bookmark column's.
  bool IsBookmarkRecord() const;

  // Addresses of row r (0-based) of an array binding.
  uint8_t* GetDataAddress(uint64_t row) const;
  // The same with the record's GetOctetLength() already at hand.
  uint8_t* GetDataAddress(uint64_t row, int64_t octetLength) const;
  uint8_t* GetIndicatorAddress(uint64_t row) const;
  uint8_t* GetOctetLengthAddress(uint64_t row) const;
  // The distance in bytes between two rows of the data array, and of the
  // indicator and octet-length arrays (the bind type's record size in
  // row-wise binding).
  int64_t DataElementSize() const;
  int64_t LengthElementSize() const;
  // SQL_C_DEFAULT takes the C type of the column (InternalType once a fetch
  // chose it): a fixed-size one's element is that size, whatever
  // BufferLength said (ODBC ignores it for fixed-size data); 0 otherwise.
  int64_t DefaultTypeElementSize() const;
  // Resizes the per-row array (zeroed when its length changes).
  void ResizeRowFlags(uint64_t rows);
  // SQL_DESC_INDICATOR_PTR and SQL_DESC_OCTET_LENGTH_PTR together.
  void SetLengthPointers(void* indicator, void* octetLength);

  bool NeedsConverter = true;
  // The converter the record's column got when it was last chosen, with
  // what the choice read besides this record: the column's field (under the
  // record set's field generation) and the fetch mode. A closed cursor asks
  // for a new choice; where all of these are still the same the choice is
  // kept. Any change of this record drops it.
  struct TKeptConverter {
    const TFieldDesc* Field = nullptr;
    uint64_t FieldsGeneration = 0;
    TOnDemandConverter* Converter = nullptr;
    bool FetchIntoBoundBuffers = false;
    // Whether the record was bound (data, indicator or octet-length
    // pointer) when the choice was made.
    bool Bound = false;
    bool Valid = false;
  } KeptConverter;
  // Written through SetDataPtr and SetLengthPointers (or Invalidate), so
  // that the owner learns of every change.
  void* DataPtr = nullptr;
  void* IndicatorPtr = nullptr;
  void* OctetLengthPtr = nullptr;
  std::vector<uint8_t> RowFlags;

private:
  uint8_t* Address(void* base, uint64_t row, int64_t elementSize) const;
};

// A record of an implementation parameter descriptor.
class TIPDesc : public TODBCDescriptor {
public:
  explicit TIPDesc(TODBCDescriptors* owner);
  ~TIPDesc() override;

  void Invalidate() override;
  bool Assign(const TODBCBaseDescriptor& source) override;
  bool IsValidType(int16_t type) const override;
  bool SetDataPtr(void* p) override;
  void SetParameterType(int16_t t);
  void SetName(const AnsiString& name) {
    NoteChange();
    Name = name;
  }
  void SetUnnamed(int16_t v) {
    if (v != 1) return;
    NoteChange();
    Name.clear();
  }

  int32_t TypeInfoIndex = -1;
  AnsiString Name;
  // ODBC's default for a record the driver or the application makes.
  int16_t ParameterType = SQL_PARAM_INPUT;
  TOnDemandConverter* Converter = nullptr;
  std::vector<uint8_t> ValueBuffer;
};

// A record of an implementation row descriptor: every answer is computed
// from the result column's field descriptor.
class TIRDesc : public TODBCBaseDescriptor {
public:
  explicit TIRDesc(TODBCDescriptors* owner) : TODBCBaseDescriptor(owner) {}

  int16_t GetConciseType() const override;
  int16_t GetDatetimeIntervalCode() const override;
  int64_t GetLength() const override;
  int32_t GetNumPrecRadix() const override;
  int64_t GetOctetLength() const override;
  int16_t GetPrecision() const override;
  int16_t GetScale() const override;
  bool IsSigned() const override;
  int32_t GetDatetimeIntervalPrecision() const override;
  int16_t GetType() const override;

  // ---- column description (every answer from FieldDesc and the rules of
  // the descriptor's class)
  int64_t GetDisplaySize() const;
  // SQL_NULLABLE (1) or SQL_NO_NULLS (0).
  int16_t GetNullable() const;
  bool IsAutoUnique() const;
  bool IsFixedPrecScale() const;
  // SQL_ATTR_READONLY (0) or SQL_ATTR_WRITE (1).
  int16_t GetUpdatable() const;
  AnsiString GetName() const;
  // Empty for an expression (see IsExpression).
  AnsiString GetBaseColumnName() const;
  // Whether the column is an expression, a literal or a function's value:
  // a column of a statement's result that no table holds.
  bool IsExpression() const;
  // The parts of the name of the table the column comes from; empty when
  // the column comes from no table.
  AnsiString GetTableName() const;
  AnsiString GetCatalogName() const;
  AnsiString GetSchemaName() const;
  TODBCTypeFacts GetTypeFacts() const;
  // A converter of the column's own from the record's type into a buffer's
  // type, for values that read otherwise than the record's type says (a
  // bit string as binary data, a year as its digits); null: the registry's
  // converter.
  virtual TOnDemandConverter* ColumnConverter(uint16_t /*sourceType*/, uint16_t /*bufferType*/) const {
    return nullptr;
  }
  // The converter that decodes the column's 8-bit text into a buffer that
  // would otherwise take it as it is, for a column whose bytes may be no
  // UTF-8 (the server describes them in another character set); null for
  // every other column and buffer.
  virtual TOnDemandConverter* CheckedTextConverter(uint16_t /*sourceType*/, uint16_t /*bufferType*/) const {
    return nullptr;
  }

  int32_t TypeInfoIndex = -1;
  TFieldDesc* FieldDesc = nullptr;
  // A column of a result the driver builds itself (a catalog result), not
  // one of a statement's result.
  bool OwnColumn = false;

  // As new: describes no column.
  void Reset() {
    TypeInfoIndex = -1;
    FieldDesc = nullptr;
    OwnColumn = false;
    NoteChange();
  }
  // Describes a result column (`own`: of a result the driver builds).
  void SetFieldDesc(TFieldDesc* field, bool own = false) {
    FieldDesc = field;
    OwnColumn = own;
    NoteChange();
  }

private:
  // Splits the table name of the column: false when there is none.
  bool SplitTableName(AnsiString& catalog, AnsiString& schema, AnsiString& table) const;
};

// The bookmark column of an IRD.
class TIBookmarkDesc : public TIRDesc {
public:
  explicit TIBookmarkDesc(TODBCDescriptors* owner) : TIRDesc(owner) {}
  int16_t GetConciseType() const override { return SQL_BINARY; }
  int16_t GetDatetimeIntervalCode() const override { return 0; }
  int64_t GetLength() const override { return 8; }
  int32_t GetNumPrecRadix() const override { return 0; }
  int64_t GetOctetLength() const override { return 8; }
  int16_t GetPrecision() const override { return 0; }
  int16_t GetScale() const override { return 0; }
  bool IsSigned() const override { return false; }
  int32_t GetDatetimeIntervalPrecision() const override { return 0; }
  int16_t GetType() const override { return SQL_BINARY; }
};

// ---- the descriptor handle ----

class TODBCDescriptors : public TODBCObject {
public:
  // The owner is always the connection.
  TODBCDescriptors(THandleRef connection, TDescriptorKind kind);
  ~TODBCDescriptors() override;

  bool IsImplicitDescriptor() const override { return FKind != TDescriptorKind::dkExplicit; }

  TDescriptorKind Kind() const { return FKind; }
  int16_t AllocType() const { return FAllocType; }
  TODBCStatement* Statement() const { return FStatement; }
  void SetStatement(TODBCStatement* s) { FStatement = s; }

  int32_t GetCount() const { return static_cast<int32_t>(FRecords.size()) - 1; }
  void SetCount(int32_t n);
  TODBCBaseDescriptor* GetRecord(int32_t i) const;
  TODBCBaseDescriptor* BookmarkRecord() const { return FBookmarkRecord.get(); }
  void CreateBookmarkRecord();
  void FreeBookmarkRecord() {
    FBookmarkRecord.reset();
    NoteChange();
  }
  // A number that changes with every change of the descriptor's records or
  // header: a record's type, lengths, precision, scale, data, indicator or
  // octet-length pointer, its internal type, its converter flag, a result
  // column it describes, the record count, the bookmark record, the array
  // size, the bind type and offset pointer. Numbers are unique in the
  // process, so that no other descriptor ever shows the same one. Fetching
  // keeps what it worked out from the records until the number changes.
  uint64_t Changes() const { return FChanges.load(std::memory_order_relaxed); }
  void NoteChange();
  void SetBindType(int32_t type) {
    BindType = type;
    NoteChange();
  }
  void SetBindOffsetPtr(void* p) {
    BindOffsetPtr = p;
    NoteChange();
  }
  // SQL_DESC_ARRAY_SIZE. Every change goes through SetArraySize, which
  // resizes every record's per-row array (so that no array is shorter than
  // the rows it is used for) and fixes the octet lengths of fixed-length
  // records.
  uint64_t GetArraySize() const { return FArraySize; }
  void SetArraySize(uint64_t n);
  // The largest row or parameter array accepted: every bound record keeps a
  // byte per row, allocated when the size is set.
  static constexpr uint64_t MaxArraySize = uint64_t{1} << 20;
  // Posts HY024 on Target and answers false when n is above MaxArraySize.
  static bool AcceptArraySize(TODBCObject& Target, uint64_t n);
  bool CopyFrom(const TODBCDescriptors& source);

  virtual int16_t GetMaxPrecision() const { return 64; }
  // The server's largest DECIMAL scale.
  virtual int16_t GetMaxScale() const { return 38; }
  virtual void AdjustParameterType(TODBCStatement* /*statement*/, int16_t& /*internalType*/,
                                   uint16_t& /*subType*/) {}
  virtual uint16_t GetFieldSubType(const TFieldDesc& field) const;
  // The column-attribute rules and type facts of the descriptor's DBMS.
  virtual const TODBCColumnRules& ColumnRules() const { return BaseColumnRules(); }
  // A new IRD record (a provider may answer its own class).
  virtual std::unique_ptr<TIRDesc> CreateIRDRecord();

  // ---- type mappings ----
  // The internal buffer type of a C type; -1 when it has none.
  int16_t CTypeToInternalType(int16_t cType) const;
  virtual int16_t InternalTypeToCType(uint16_t internalType) const;
  // The internal type of a SQL type (-1 when none), with its sub type.
  virtual int16_t SQLTypeToInternalType(int16_t sqlType, uint16_t& subType) const;
  virtual int16_t InternalTypeToSQLType(uint16_t internalType, uint16_t subType) const;
  int16_t AdjustDateTimeType(int16_t code) const;

  // Header fields.
  uint64_t RowsetSize = 1;
  void* ArrayStatusPtr = nullptr;
  // Set through SetBindOffsetPtr and SetBindType.
  void* BindOffsetPtr = nullptr;
  int32_t BindType = 0;
  void* RowsProcessedPtr = nullptr;

private:
  std::unique_ptr<TODBCBaseDescriptor> NewRecord();

  uint64_t FArraySize = 1;
  std::atomic<uint64_t> FChanges{0};
  TDescriptorKind FKind;
  int16_t FAllocType;
  TODBCStatement* FStatement = nullptr;
  std::vector<std::unique_ptr<TODBCBaseDescriptor>> FRecords;
  // IRD records dropped by SetCount, kept for the next result.
  std::vector<std::unique_ptr<TODBCBaseDescriptor>> FSpareRecords;
  std::unique_ptr<TODBCBaseDescriptor> FBookmarkRecord;
};

inline void TODBCBaseDescriptor::NoteChange() const {
  if (FOwner) FOwner->NoteChange();
}

// Type helpers that need no descriptor.
// The fixed octet length of a buffer of a C type; 0 for variable ones.
int32_t GetCTypeOctetLength(int16_t cType);
// The octets a value of an application buffer type (an internal type)
// takes; 0 for the variable-length ones.
int32_t FixedOctets(uint16_t internalType);
// The verbose type and interval code of a concise type; the code is 0 when
// there is none.
void SplitConciseType(int16_t concise, int16_t& verbose, int16_t& code, bool& hasCode);
// The column size of any record (SQL_DESC_LENGTH as the column
// descriptions report it): the rules' column size of its concise type,
// length and scale; never negative.
int64_t ColumnSizeOf(const TODBCBaseDescriptor& record);
// The sign-less C integer types take the column's signedness.
int16_t AdjustIntegerType(int16_t cType, uint16_t columnInternalType);

// The bookmark column (record 0 of a row descriptor) takes its 8-byte
// bookmark into a buffer of SQL_C_BOOKMARK, or of SQL_C_VARBOOKMARK
// (SQL_C_DEFAULT reads as that) of at least 8 bytes. BookmarkBufferState
// answers ssSuccess for such a buffer, 07006 for a C type that takes no
// bookmark and HY090 for a shorter variable buffer: SQLBindCol posts it,
// and a record 0 bound through the descriptor functions is inconsistent
// (HY021) unless it answers ssSuccess.
bool IsBookmarkCType(int16_t cType);
TSQLState BookmarkBufferState(int16_t cType, int64_t octetLength);
inline bool TakesBookmark(int16_t cType, int64_t octetLength) {
  return BookmarkBufferState(cType, octetLength) == TSQLState::ssSuccess;
}

// The class of descriptor objects a connection creates.
class TODBCDescriptorsClass {
public:
  virtual ~TODBCDescriptorsClass() = default;
  virtual std::shared_ptr<TODBCDescriptors> Create(THandleRef connection, TDescriptorKind kind) const;
};
const TODBCDescriptorsClass& BaseDescriptorsClass();

}  // namespace ombrix
