// A small in-memory provider for the framework tests: its connection keeps a
// log of what reached the "server", its commands execute by appending to
// that log (a text or a parameter value "bad" fails), its transaction logs
// its calls, and its record set reads the rows of a table held in memory.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"

namespace ombrix::test {

class FakeConnection;

struct FakeServer {
  std::vector<std::string> Log;
  std::vector<int> Table;  // the rows "SELECT" answers
  int FailAtRow = -1;      // a fetch that reaches this row fails
  int FetchCalls = 0;      // blocks asked for
};

class FakeTransaction : public TNXTransaction {
public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const AnsiString& name) override;
  void RollbackToSavepoint(const AnsiString& name) override;
  FakeServer* Server() const;
};

class FakeCommand : public TNXCommand {
public:
  FakeCommand() { ++Alive; }
  ~FakeCommand() override { --Alive; }
  const TNXCommandClass* GetClass() const override;
  bool GetPrepared() override { return FState >= TCursorState::csPrepared; }
  void Execute() override;
  // A SELECT returns rows: known once prepared.
  void Prepare() override;
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;
  bool NeedBatchTransaction() override { return WantTransaction; }
  bool NeedBatchSavepoint() override { return WantSavepoint; }

  bool WantTransaction = false;
  bool WantSavepoint = false;
  int32_t ProviderOption = 0;  // a provider-own property id 1000
  static inline std::atomic<int> Alive{0};

private:
  TCursorState FState = TCursorState::csInactive;
};

// Answers a SELECT with one integer column "v" holding the server's table,
// in blocks of FetchRows; with Scrollable it is a server cursor that also
// fetches backwards (one block reused).
class FakeRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<FakeCommand>()); }
  // Adds a data field of that name (the fields are then kept on open).
  TFieldDesc* AddField(const AnsiString& name, bool autoIncrement = false);
  // The value of field 0 of the current record.
  int CurrentValue();
  // The values of the records held, first to last.
  std::vector<int> HeldValues();
  int BlocksHeld();
  bool Scrollable = false;
  int FetchBufferAllocs = 0;

protected:
  void CreateFieldDescs() override;
  void InternalClose() override;
  void InternalOpen(bool disableInitFields) override;
  void AllocFetchBuffer() override;
  void FetchBlock(PBlockHeader block, bool fetchBack, int32_t& rows) override;
  bool CanFetchBack() override { return Scrollable; }

private:
  int FWinStart = 0;  // the server rows of the last block: [start, end)
  int FWinEnd = 0;
};

class FakeConnection : public TNXConnection {
public:
  ~FakeConnection() override { Disconnect(); }
  const TNXCommandClass* GetCommandClass() override;
  const TNXRecordSetClass* GetRecordSetClass() override;
  const TNXTransactionClass* GetTransactionClass() override;
  void Connect(const AnsiString& connectString) override;
  void Disconnect() override { FConnected = false; }
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;

  FakeServer Server;
  bool FailConnect = false;
  int ConnectCount = 0;
  AnsiString DatabaseName;
};

}  // namespace ombrix::test
