/*
 * Answers the SQL generator's questions about a record set by passing them on to FRecordSet or its
 * command and adapting the result. Field lists go through a dynamic_cast, so the generator is
 * given only TNXFieldDesc objects. The command is looked up again on each call that needs it, and
 * a record set without one gets default answers. No state is kept here besides the record set
 * pointer.
 */
#include "provider/RKSQLGeneratorSource.h"

#include "provider/NXAccessFieldDesc.h"

namespace ombrix {

namespace {

// The identifier rules when the record set has no command.
const TSQLInfo& FallbackSQLInfo() {
  // Built on first use and kept until exit, so the returned reference stays valid.
  static const TSQLInfo info(TSQLParser::ClassInfo());
  return info;
}

}  // namespace

// Keeps the order but drops every entry that is not a TNXFieldDesc, so the result can be shorter
// than the input. The pointers are the same ones, not copied objects.
TFieldDescList ToGeneratorFields(const TFieldDescArray& fields) {
  TFieldDescList r;
  r.reserve(fields.size());
  for (TFieldDesc* f : fields)
    if (auto* nx = dynamic_cast<TNXFieldDesc*>(f)) r.push_back(nx);
  return r;
}

void TNXRecordSetGeneratorSource::GetKeyAndDataFields(TFieldDescList& keyFields,
                                                      TFieldDescList& dataFields,
                                                      bool forceUseAllFields) {
  TNXRecordSet::TKeyAndDataFields fields;
  FRecordSet->GetKeyAndDataFields(fields, forceUseAllFields);
  keyFields = ToGeneratorFields(fields.KeyFieldDescs);
  dataFields = ToGeneratorFields(fields.DataFieldDescs);
}

TNXFieldDesc* TNXRecordSetGeneratorSource::GetIdentityField() const {
  return dynamic_cast<TNXFieldDesc*>(FRecordSet->GetIdentityField());
}

TFieldDescList TNXRecordSetGeneratorSource::GetKeyFieldDescs() {
  TFieldDescArray keys;
  FRecordSet->GetKeyFieldDescs(keys, false);
  return ToGeneratorFields(keys);
}

// The index counts all of the record set's fields, including those GetFields leaves out. With a
// plain field at 0 and a TNXFieldDesc at 1, this returns 1 while GetFields has that field at
// position 0.
int TNXRecordSetGeneratorSource::IndexOfField(const TNXFieldDesc* field) const {
  TFieldDescs& fields = FRecordSet->GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (fields.Items(i) == field) return i;
  return -1;
}

TFieldDescList TNXRecordSetGeneratorSource::GetFields() const {
  TFieldDescList r;
  TFieldDescs& fields = FRecordSet->GetFieldDescs();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (auto* nx = dynamic_cast<TNXFieldDesc*>(fields.Items(i))) r.push_back(nx);
  return r;
}

bool TNXRecordSetGeneratorSource::UseBaseSQLForRefresh() const {
  return FRecordSet->GetRefreshByBaseSQL() || FRecordSet->GetReadOnly();
}

bool TNXRecordSetGeneratorSource::GetQuoteNames() const {
  TNXCommand* command = FRecordSet->GetCommand();
  return command != nullptr && command->GetQuoteNames();
}

const TSQLInfo& TNXRecordSetGeneratorSource::GetSQLInfo() const {
  TNXCommand* command = FRecordSet->GetCommand();
  if (command != nullptr) return *command->GetSQLInfo();
  return FallbackSQLInfo();
}

TSQLParserClass TNXRecordSetGeneratorSource::GetParserClass() const {
  TNXCommand* command = FRecordSet->GetCommand();
  return command != nullptr ? command->GetParserClass() : TSQLParser::ClassInfo();
}

bool TNXRecordSetGeneratorSource::GetNull(const TNXFieldDesc* field, void* recBuf) const {
  return FRecordSet->GetNull(*field, recBuf);
}

bool TNXRecordSetGeneratorSource::GetChanged(const TNXFieldDesc* field, void* recBuf) const {
  return FRecordSet->GetChanged(*field, recBuf);
}

int TNXRecordSetGeneratorSource::CompareFieldValue(const TNXFieldDesc* field, void* newBuf,
                                                   void* oldBuf) const {
  return FRecordSet->CompareFields(newBuf, oldBuf, *field, coOrdinalCompare, false);
}

// A null blob counts as nothing to roll back.
bool TNXRecordSetGeneratorSource::BlobCanRollback(const TNXFieldDesc* field, void* recBuf) const {
  TBlob* blob = FRecordSet->GetBlob(*field, recBuf);
  return blob != nullptr && blob->CanRollback();
}

}  // namespace ombrix
