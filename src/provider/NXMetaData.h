// Metadata requests (kind name and restrictions) answered with in-memory
// result sets of fixed layouts, and the row helper the results are built with.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "provider/NXAccess.h"
#include "runtime/MemDataStore.h"

namespace ombrix {

class TNXRecordSet;
class TNXConnection;
class TNXTransaction;

// Reads, fills and appends rows of a data object through one record buffer,
// by 1-based field number.
class TDataHelper {
public:
  explicit TDataHelper(TData* data) : FData(data) {}
  ~TDataHelper() { FreeBuffer(); }
  TDataHelper(const TDataHelper&) = delete;
  TDataHelper& operator=(const TDataHelper&) = delete;

  void AllocBuffer();
  void FreeBuffer();
  void InitRecord();
  void AppendRecord();
  // Reads the next row; False when the data object is then at its end.
  bool NextRecord();
  // Null for a null field.
  Variant GetFieldValue(int32_t fieldNo);
  // Null stores NULL.
  void SetFieldValue(int32_t fieldNo, const Variant& value);
  void* RecordBuffer() const { return FRecordBuffer; }

private:
  const TFieldDesc& Field(int32_t fieldNo) const;
  TData* FData;
  void* FRecordBuffer = nullptr;
};

using TBooleanArray = std::vector<bool>;
// name=value lines.
using TStrings = std::vector<AnsiString>;

// The store that receives metadata rows; its fields are the ones added by
// the layout operations and survive opening.
class TMetaResultData : public TMemData {
public:
  TMetaResultData() { AutoInitFields = false; }
  ~TMetaResultData() override { DestroyData(); }
  using TData::CreateFieldDesc;
};

class TNXMetaData {
public:
  TNXMetaData();
  virtual ~TNXMetaData();
  TNXMetaData(const TNXMetaData&) = delete;
  TNXMetaData& operator=(const TNXMetaData&) = delete;

  // The entry point. The kind is trimmed and compared in lower case.
  TData* GetMetaData(TNXConnection* connection, TNXTransaction* transaction,
                     const AnsiString& metaDataKind, const TStrings& restrictions);
  void GetMetaDataKindsList(TStrings& list);
  void GetRestrictionsList(TStrings& list, const AnsiString& metaDataKind);

  static TStrings ParseTypes(const AnsiString& types);
  static TBooleanArray ParseTypes(const AnsiString& types, const std::vector<AnsiString>& names);
  // Appends "Column = 'value'" (or "Column IS NULL" with nullForm and an
  // empty value) to a WHERE clause under construction.
  void AddWhere(AnsiString& clause, const AnsiString& column, const AnsiString& value,
                bool nullForm = false);
  // Whether string constants must double their backslashes (the server
  // reads a backslash as an escape). True unless a provider says otherwise.
  virtual bool BackslashEscapes() const { return true; }

  TMetaResultData& ResultData() { return *FResultData; }
  TDataHelper& ResultRows() { return *FResultRows; }
  AnsiString CompareOperator = "=";

protected:
  // The provider's record set for catalog queries (created on first use).
  virtual std::unique_ptr<TNXRecordSet> CreateRecordSet();
  // The rows of the query record set as a data object; none in the base.
  virtual TData* QueryData() { return nullptr; }
  TNXRecordSet* QueryRecordSet();
  TDataHelper& QueryRows();

  virtual TData* InternalGetMetaData(const AnsiString& kind, const TStrings& restrictions);
  virtual void CreateMetaDataKindsFields();
  virtual void InternalGetMetaDataKindsList(TStrings& list);
  virtual TData* GetMetaDataKinds();
  virtual void CreateRestrictionsFields();
  virtual void InternalGetRestrictionsList(TStrings& list, const AnsiString& kind);
  virtual TData* GetRestrictions(const TStrings& restrictions);
  virtual void CreateTablesFields();
  virtual TData* GetTables(const TStrings& restrictions);
  virtual void CreateColumnsFields();
  virtual TData* GetColumns(const TStrings& restrictions);
  virtual void CreateProceduresFields();
  virtual TData* GetProcedures(const TStrings& restrictions);
  virtual void CreateProcedureParametersFields();
  virtual TData* GetProcedureParameters(const TStrings& restrictions);
  virtual void CreateIndexesFields();
  virtual TData* GetIndexes(const TStrings& restrictions);
  virtual void CreateIndexColumnsFields();
  virtual TData* GetIndexColumns(const TStrings& restrictions);
  virtual void CreateConstraintsFields();
  virtual TData* GetConstraints(const TStrings& restrictions);
  virtual void CreateConstraintColumnsFields();
  virtual TData* GetConstraintColumns(const TStrings& restrictions);
  virtual TData* GetDatabases(const TStrings& restrictions);
  virtual void CreateDatabasesFields();
  virtual TData* GetDataTypes(const TStrings& restrictions);
  virtual TData* GetUsers(const TStrings& restrictions);
  virtual TData* GetRoles(const TStrings& restrictions);
  virtual TData* GetUDTs(const TStrings& restrictions);
  virtual TData* GetPackages(const TStrings& restrictions);

  void AddField(const AnsiString& name, uint16_t dataType, int32_t length);
  void CopyRecord(const std::vector<int32_t>& sourceFields, const std::vector<int32_t>& destFields);
  // The value of a name=value line (names compare case-insensitively).
  static AnsiString RestrictionValue(const TStrings& restrictions, const AnsiString& name);

private:
  struct TLayoutColumn {
    const char* Name;
    uint16_t DataType;
    int32_t Length;
  };
  void CreateLayout(std::initializer_list<TLayoutColumn> columns);

  std::unique_ptr<TMetaResultData> FResultData;
  std::unique_ptr<TDataHelper> FResultRows;
  std::unique_ptr<TNXRecordSet> FQueryRecordSet;
  std::unique_ptr<TDataHelper> FQueryRows;
};

// The class reference of a provider's metadata class.
class TNXMetaDataClass {
public:
  virtual ~TNXMetaDataClass() = default;
  virtual const char* ClassName() const = 0;
  virtual std::unique_ptr<TNXMetaData> Create() const = 0;
};

}  // namespace ombrix
