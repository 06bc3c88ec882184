/*
 * Implements the provider interfaces over a FakeServer kept inside the connection. The framework
 * gets class objects from the connection and creates commands, transactions and record sets
 * through them; these find their way back to the server through ServerOf. Commands and
 * transactions append to its Log, while FetchBlock copies rows of its Table straight into record
 * blocks. A transaction needs a connection before it can start, and a command must be known as a
 * SELECT before its rows can be fetched.
 */
#include "FakeProvider.h"

#include <algorithm>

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

// One shared object per class, living as long as the program, so the pointers handed out stay
// valid and the command's GetClass agrees with the connection's GetCommandClass.
const FakeCommandClass kCommandClass;
const FakeTransactionClass kTransactionClass;
const TNXRecordSetClassOf<FakeRecordSet> kRecordSetClass("FakeRecordSet");

// Gives null for a null pointer as well as for a connection of another provider.
FakeServer* ServerOf(TNXConnection* c) {
  auto* fc = dynamic_cast<FakeConnection*>(c);
  return fc ? &fc->Server : nullptr;
}

}  // namespace

FakeServer* FakeTransaction::Server() const {
  return FConnections.Count() ? ServerOf(FConnections.GetItems(0)) : nullptr;
}

// Needs at least one connection in the list, since Server() is null without one. The state check
// comes first, so a refused call leaves no log entry; the other methods here keep the same order.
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

// Failures are raised before the log entry is made, so a failed statement leaves no trace. A batch
// fails row by row instead: with "bad" in the second of three rows, the first is already logged
// and counted in FBatchRowsProcessed, and the third is not reached. The cursor state changes only
// on success.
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
  // Matches at position 0 only and in upper case; " SELECT" or "select" counts as a plain
  // statement.
  SetCommandType(FFinalSQL.rfind("SELECT", 0) == 0 ? TCommandType::ctCursor
                                                   : TCommandType::ctStatement);
  FState = TCursorState::csExecuted;
}

void FakeCommand::Prepare() {
  TNXCommand::Prepare();
  // The final text may not be built yet at this point, so the SQL as set stands in for it.
  const AnsiString sql = FFinalSQL.empty() ? GetSQL() : FFinalSQL;
  SetCommandType(sql.rfind("SELECT", 0) == 0 ? TCommandType::ctCursor : TCommandType::ctStatement);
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
  AutoInitFields = false;
  auto field = std::make_unique<TNXFieldDesc>(ClassType());
  field->Name = name;
  field->ActualName = name;
  field->SetDataType(dtInt32);
  field->Size = 4;
  field->IsAutoIncrement = autoIncrement;
  field->FieldNo = static_cast<uint16_t>(Fields().Count() + 1);
  // Taken before the move, which hands ownership to Fields() and empties the unique_ptr.
  TFieldDesc* result = field.get();
  Fields().Add(std::move(field));
  return result;
}

void FakeRecordSet::CreateFieldDescs() {
  auto field = std::make_unique<TNXFieldDesc>(ClassType());
  field->Name = "v";
  field->ActualName = "v";
  field->SetDataType(dtInt32);
  field->Size = 4;
  field->FieldNo = 1;
  Fields().Add(std::move(field));
}

void FakeRecordSet::InternalOpen(bool disableInitFields) {
  // Must precede the first fetch, or a reopened record set would continue where the last one
  // stopped.
  FWinStart = FWinEnd = 0;
  TNXRecordSet::InternalOpen(disableInitFields);
}

void FakeRecordSet::InternalClose() {
  TNXRecordSet::InternalClose();
  CloseCommand();
}

void FakeRecordSet::AllocFetchBuffer() {
  ++FetchBufferAllocs;
  AllocFetchBufferOf(GetFetchRows() * 4);
}

// FWinStart and FWinEnd bound the rows last delivered. With 10 rows and blocks of 3, forward calls
// give [0,3), [3,6), [6,9) and [9,10). Going back from [3,6) gives [0,3), and once more gives no
// rows.
void FakeRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int32_t& rows) {
  rows = 0;
  FakeServer* server = ServerOf(GetConnection());
  if (!server || GetCommand()->GetCommandType() != TCommandType::ctCursor) {
    GetCommand()->SetCursorState(TCursorState::csFetched);
    return;
  }
  ++server->FetchCalls;
  const int size = static_cast<int>(server->Table.size());
  const int capacity = BlockItemCount(block);
  int start;
  int end;
  if (fetchBack) {
    end = FWinStart;
    start = std::max(0, end - capacity);
  } else {
    start = FWinEnd;
    end = std::min(size, start + capacity);
  }
  // Thrown before a record is written or the window moves, so a repeated call would ask for the
  // same rows. The default of -1 is never in range.
  if (server->FailAtRow >= start && server->FailAtRow < end) throw Exception("fetch failed");
  const TFieldDesc& field = *Fields().Items(0);
  for (int r = start; r < end; ++r) {
    void* rec = BlockRecord(block, r - start);
    PutUnaligned<int32_t>(BytePtr(rec, field.DataOffset), server->Table[static_cast<size_t>(r)]);
    // Only field 0 has a value; further fields made with AddField are null.
    for (int32_t f = 0; f < Fields().Count(); ++f) SetNull(*Fields().Items(f), rec, f != 0);
    ClearChangedIndicators(rec);
  }
  rows = end - start;
  // An empty fetch keeps the old window, so the other direction still starts from the right row.
  if (rows > 0) {
    FWinStart = start;
    FWinEnd = end;
  }
  // A forward-only result ends at its last row; a server cursor stays open.
  if (!Scrollable && !fetchBack && end >= size) GetCommand()->SetCursorState(TCursorState::csFetched);
}

int FakeRecordSet::CurrentValue() {
  if (!CurrentItem) throw Exception("no current record");
  return GetUnaligned<int32_t>(BytePtr(ItemRecord(CurrentItem), Fields().Items(0)->DataOffset));
}

std::vector<int> FakeRecordSet::HeldValues() {
  std::vector<int> values;
  for (PItemHeader i = FirstItem; i; i = ItemNext(i))
    values.push_back(GetUnaligned<int32_t>(BytePtr(ItemRecord(i), Fields().Items(0)->DataOffset)));
  return values;
}

int FakeRecordSet::BlocksHeld() {
  int n = 0;
  for (PBlockHeader b = BlockMan().FirstBlock; b; b = BlockNext(b)) ++n;
  return n;
}

const TNXCommandClass* FakeConnection::GetCommandClass() { return &kCommandClass; }
const TNXRecordSetClass* FakeConnection::GetRecordSetClass() { return &kRecordSetClass; }
const TNXTransactionClass* FakeConnection::GetTransactionClass() { return &kTransactionClass; }

void FakeConnection::Connect(const AnsiString& connectString) {
  // Counts failed attempts too.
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
