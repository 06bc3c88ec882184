// Binds the SQL generator to a provider record set: the record set's fields,
// key and data fields, updating table, statement, options and record buffers.
#pragma once

#include "provider/NXAccessRecordSet.h"
#include "provider/RKSQLGenerator.h"

namespace ombrix {

class TNXRecordSetGeneratorSource : public TRKGeneratorSource {
public:
  explicit TNXRecordSetGeneratorSource(TNXRecordSet* recordSet) : FRecordSet(recordSet) {}

  TNXRecordSet* RecordSet() const { return FRecordSet; }

  int GetUpdatingTableIndex() const override { return FRecordSet->GetUpdatingTableIdx(); }
  TNXTableInfo* GetUpdatingTableInfo() const override { return FRecordSet->GetUpdatingTableInfo(); }
  void GetKeyAndDataFields(TFieldDescList& keyFields, TFieldDescList& dataFields,
                           bool forceUseAllFields) override;
  TNXFieldDesc* GetIdentityField() const override;
  TFieldDescList GetKeyFieldDescs() override;
  int GetTablesCount() const override { return FRecordSet->TablesInfo().GetCount(); }
  int IndexOfField(const TNXFieldDesc* field) const override;
  TFieldDescList GetFields() const override;
  // The user's statement (smart fetch replaces the command's text meanwhile).
  AnsiString GetSQL() const override { return FRecordSet->GetUserSQL(); }
  bool UseBaseSQLForRefresh() const override;
  bool GetCachedUpdates() const override { return FRecordSet->CachedUpdates; }
  bool InCacheProcessing() const override { return FRecordSet->InCacheProcessing; }
  bool GetQuoteNames() const override;
  const TSQLInfo& GetSQLInfo() const override;
  TSQLParserClass GetParserClass() const override;
  TNXCommand* GetCommand() const override { return FRecordSet->GetCommand(); }
  bool GetNull(const TNXFieldDesc* field, void* recBuf) const override;
  bool GetChanged(const TNXFieldDesc* field, void* recBuf) const override;
  int CompareFieldValue(const TNXFieldDesc* field, void* newBuf, void* oldBuf) const override;
  bool BlobCanRollback(const TNXFieldDesc* field, void* recBuf) const override;
  const void* GetBlobObject(const TNXFieldDesc* field, void* recBuf) const override {
    return TData::InternalGetObject(BytePtr(recBuf, field->DataOffset));
  }

private:
  TNXRecordSet* FRecordSet;
};

// Field lists between the record set's form and the generator's.
TFieldDescList ToGeneratorFields(const TFieldDescArray& fields);

}  // namespace ombrix
