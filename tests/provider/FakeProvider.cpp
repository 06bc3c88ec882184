#include "FakeProvider.h"

#include "provider/NXAccessFieldDesc.h"

namespace ombrix::test {

namespace {

class FakeCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "FakeCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return std::make_unique<FakeCommand>(); }
  TSQLParserClass GetParserClass() const override { return TSQLParser::ClassInfo(); }
};

class FakeTransactionClass : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "FakeTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override {
    return std::make_unique<FakeTransaction>();
  }
};

const FakeCommandClass kCommandClass;
const FakeTransactionClass kTransactionClass;
const TNXRecordSetClassOf<FakeRecordSet> kRecordSetClass("FakeRecordSet");

FakeServer* ServerOf(TNXConnection* c) {
  auto* fc = dynamic_cast<FakeConnection*>(c);
  return fc ? &fc->Server : nullptr;
}

}  // namespace

FakeServer* FakeTransaction::Server() const {
  return FConnections.Count() ? ServerOf(FConnections.GetItems(0)) : nullptr;
}

void FakeTransaction::StartTransaction() {
  CheckInactive();
  Server()->Log.push_back("START TRANSACTION");
  FInTransaction = true;
  FIsOwnTransaction = true;
}

void FakeTransaction::Commit() {
  CheckActive();
  Server()->Log.push_back("COMMIT");
  FInTransaction = false;
}

void FakeTransaction::Rollback() {
  CheckActive();
  Server()->Log.push_back("ROLLBACK");
  FInTransaction = false;
}

void FakeTransaction::Savepoint(const AnsiString& name) {
  CheckActive();
  Server()->Log.push_back("SAVEPOINT " + name);
}

void FakeTransaction::RollbackToSavepoint(const AnsiString& name) {
  CheckActive();
  Server()->Log.push_back("ROLLBACK TO SAVEPOINT " + name);
}

const TNXCommandClass* FakeCommand::GetClass() const { return &kCommandClass; }

void FakeCommand::Execute() {
  FakeServer* server = ServerOf(GetConnection());
  if (!server) throw Exception("not connected");
  if (FFinalSQL.find("FAIL") != AnsiString::npos) throw Exception("statement failed");
  if (TNXCommand* owner = GetBatchOwner()) {
    // One statement for the parameter rows offset .. offset + iters - 1.
    for (int32_t row = FBatchOffset; row < FBatchOffset + FBatchIters; ++row) {
      AnsiString line = FFinalSQL + " <-";
      for (int32_t i = 0; i < owner->Params().Count(); ++i) {
        const Variant v = owner->Params().GetItems(i)->GetItemValue(row);
        if (VarToStr(v) == "bad") throw Exception("bad row");
        line += " " + VarToStr(v);
      }
      server->Log.push_back(line);
      ++FBatchRowsProcessed;
    }
  } else {
    server->Log.push_back(FFinalSQL);
  }
  FState = TCursorState::csExecuted;
}

bool FakeCommand::SetProp(int32_t id, const Variant& value) {
  if (id == 1000) {
    ProviderOption = value.AsInteger();
    return true;
  }
  return TNXCommand::SetProp(id, value);
}

bool FakeCommand::GetProp(int32_t id, Variant& value) {
  if (id == 1000) {
    value = Variant(ProviderOption);
    return true;
  }
  return TNXCommand::GetProp(id, value);
}

TFieldDesc* FakeRecordSet::AddField(const AnsiString& name, bool autoIncrement) {
  auto field = std::make_unique<TNXFieldDesc>(nullptr);
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dtInt32);
  field->IsAutoIncrement = autoIncrement;
  field->FieldNo = static_cast<uint16_t>(Fields.Count() + 1);
  TFieldDesc* result = field.get();
  Fields.Add(std::move(field));
  return result;
}

void FakeRecordSet::Open() {
  ExecCommand();
  Rows.clear();
  if (FakeServer* s = ServerOf(GetConnection())) Rows = s->Table;
  FActive = true;
}

void FakeRecordSet::Close() {
  Rows.clear();
  FActive = false;
}

const TNXCommandClass* FakeConnection::GetCommandClass() { return &kCommandClass; }
const TNXRecordSetClass* FakeConnection::GetRecordSetClass() { return &kRecordSetClass; }
const TNXTransactionClass* FakeConnection::GetTransactionClass() { return &kTransactionClass; }

void FakeConnection::Connect(const AnsiString& connectString) {
  ++ConnectCount;
  if (FailConnect) throw Exception("cannot connect");
  FConnected = true;
  TNXConnection::Connect(connectString);
}

bool FakeConnection::SetProp(int32_t id, const Variant& value) {
  if (id == prDatabase) {
    DatabaseName = value.AsAnsiString();
    return true;
  }
  return TNXConnection::SetProp(id, value);
}

bool FakeConnection::GetProp(int32_t id, Variant& value) {
  if (id == prDatabase) {
    value = Variant(DatabaseName);
    return true;
  }
  return TNXConnection::GetProp(id, value);
}

}  // namespace ombrix::test
