/*
 * Plays a database server for tests out of a TTestServer that the test fills in and reads back.
 * TProvConnection holds a reference to it and hands the framework static class objects, through
 * which commands, record sets and transactions are created. A command chooses its behaviour from
 * the statement text, compared with case, and finds the server through its connection. The record
 * set describes its fields from the scripted columns and copies the rows into fetch blocks. FState
 * of the command ties the two together: Execute sets csExecuted, and FetchBlock sets csFetched
 * once the last row is delivered.
 */
#include "common/TestProvider.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXTypes.h"

namespace ombrix::test {

namespace {

// The property id under which GetProp hands out FRowsAffected.
constexpr int32_t kRowsAffected = 9;

class TProvConnection;

// Searching backwards from position 0 can match only at the start, so this is a prefix test. A
// leading blank or lower-case letters do not match.
bool StartsWith(const AnsiString& s, const char* p) { return s.rfind(p, 0) == 0; }
bool ReturnsRows(const AnsiString& sql) { return StartsWith(sql, "SELECT") || StartsWith(sql, "SHOW"); }

class TProvCommand : public TNXCommand {
public:
  // Defined at the end of the namespace, as is Server(), because they need kCommandClass and the
  // complete TProvConnection.
  const TNXCommandClass* GetClass() const override;
  // Relies on the order of TCursorState: every state from csPrepared upwards counts as prepared.
  bool GetPrepared() override { return FState >= TCursorState::csPrepared; }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  TTestServer& Server() const;

  void Prepare() override {
    TNXCommand::Prepare();
    ++Server().Prepares;
    // The type is settled before execution because CreateFieldDescs asks for it and creates no
    // fields for anything but a cursor.
    SetCommandType(ReturnsRows(FFinalSQL) ? TCommandType::ctCursor : TCommandType::ctStatement);
  }
  void Execute() override {
    // A statement that already ran and left a result is not run again.
    if (FState == TCursorState::csExecuted && GetCommandType() == TCommandType::ctCursor) return;
    TTestServer& server = Server();
    // Counted and logged before the WAIT and FAIL checks, so statements that end in an exception
    // appear in both. FState is left as it was by such a statement, which can therefore be run
    // again.
    ++server.Executions;
    server.Log.push_back(FFinalSQL);
    // The word may stand anywhere in the text, even inside a name. WAIT is tested first, so a
    // statement with both words raises 1317 and not 1064.
    if (FFinalSQL.find("WAIT") != AnsiString::npos) {
      // Tells the test's other thread that the statement is now held and can be cancelled.
      server.Waiting = true;
      // Bounded: a test that forgets to cancel fails instead of hanging.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Nothing here resets CancelRequested. After one cancel the next WAIT statement ends at once
      // unless the test clears the flag.
      while (!server.CancelRequested && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server.Waiting = false;
      throw ENXError(1317, u"Query execution was interrupted");
    }
    if (FFinalSQL.find("FAIL") != AnsiString::npos) throw ENXError(1064, u"You have an error");
    FRowsAffected = 0;
    if (ReturnsRows(FFinalSQL)) {
      SetCommandType(TCommandType::ctCursor);
    } else {
      SetCommandType(TCommandType::ctStatement);
      // Any statement without rows uses up a scripted count, not just the three kinds below. With
      // {5, 0} the first statement reports 5 and the second 0; after that an INSERT reports 1 and
      // a CREATE 0.
      if (!server.Affected.empty()) {
        FRowsAffected = server.Affected.front();
        server.Affected.erase(server.Affected.begin());
      } else if (StartsWith(FFinalSQL, "INSERT") || StartsWith(FFinalSQL, "UPDATE") ||
                 StartsWith(FFinalSQL, "DELETE")) {
        FRowsAffected = 1;
      }
    }
    FState = TCursorState::csExecuted;
  }
  bool GetProp(int32_t id, Variant& value) override {
    if (id == kRowsAffected) {
      value = Variant(static_cast<int64_t>(FRowsAffected));
      return true;
    }
    if (id == prQueryTimeout) {
      value = Variant(static_cast<int64_t>(FTimeout));
      return true;
    }
    return TNXCommand::GetProp(id, value);
  }
  bool SetProp(int32_t id, const Variant& value) override {
    if (id == prQueryTimeout) {
      // The timeout is stored to be read back; the WAIT loop does not look at it.
      FTimeout = value.AsInt64();
      return true;
    }
    return TNXCommand::SetProp(id, value);
  }
  // Meant to be called while another thread sits in Execute, hence the atomic members of the
  // server. The call is counted even when no statement is waiting.
  void BreakExec() override {
    ++Server().BreakCalls;
    Server().CancelRequested = true;
  }

private:
  TCursorState FState = TCursorState::csInactive;
  long long FRowsAffected = 0;
  int64_t FTimeout = 0;
};

class TProvRecordSet : public TNXRecordSet {
public:
  // The casts of GetCommand() to TProvCommand in this class depend on this being the command type.
  void CreateCommand() override { SetCommand(std::make_unique<TProvCommand>()); }
  bool SetProp(int32_t id, const Variant& value) override {
    // These ids are recorded for the test to inspect and do not reach the base class. Setting one
    // again overwrites its earlier value.
    if (id == 43 || id == 1007 || id == 1008 || id == 1021) {
      static_cast<TProvCommand*>(GetCommand())->Server().Options[id] = value.AsBoolean();
      return true;
    }
    return TNXRecordSet::SetProp(id, value);
  }

protected:
  void CreateFieldDescs() override {
    if (GetCommand()->GetCommandType() != TCommandType::ctCursor) return;
    const TFetchTable& typed = Server().Typed;
    // Without scripted columns the result is a single integer field, matching the four bytes
    // FetchBlock writes from Table.
    if (typed.Columns.empty()) {
      auto field = std::make_unique<TNXFieldDesc>(ClassType());
      field->Name = "v";
      field->ActualName = "v";
      field->SetDataType(dtInt32);
      field->Size = 4;
      field->FieldNo = 1;
      Fields().Add(std::move(field));
      return;
    }
    for (size_t i = 0; i < typed.Columns.size(); ++i) {
      const TFetchColumn& c = typed.Columns[i];
      auto field = std::make_unique<TNXFieldDesc>(ClassType());
      field->Name = c.Name;
      field->ActualName = c.Name;
      field->SetDataType(c.DataType);
      field->Length = static_cast<uint16_t>(c.Length);
      field->Size = GetBufferSize(c.DataType, c.Length);
      // FieldNo counts from 1 and ActualFieldNo from 0, so the first column gets 1 and 0.
      field->FieldNo = static_cast<uint16_t>(i + 1);
      field->ActualFieldNo = static_cast<int32_t>(i);
      Fields().Add(std::move(field));
    }
  }
  void InternalOpen(bool disableInitFields) override {
    // Reset before the base class opens, so that a fetch made during opening starts at the first
    // row and a reopened set reads from the top.
    FNext = 0;
    TNXRecordSet::InternalOpen(disableInitFields);
  }
  void InternalClose() override {
    TNXRecordSet::InternalClose();
    CloseCommand();
  }
  void AllocFetchBuffer() override { AllocFetchBufferOf(GetFetchRows() * 4); }
  void FetchBlock(PBlockHeader block, bool, int32_t& rows) override {
    rows = 0;
    auto* cmd = static_cast<TProvCommand*>(GetCommand());
    if (cmd->GetCommandType() != TCommandType::ctCursor || Fields().Count() == 0) {
      cmd->SetCursorState(TCursorState::csFetched);
      return;
    }
    const TFetchTable& typed = cmd->Server().Typed;
    const auto& table = cmd->Server().Table;
    const int size = static_cast<int>(typed.Columns.empty() ? table.size() : typed.Rows.size());
    // With 3 rows and blocks of 2, the first call delivers rows 0 and 1 and the second stops at 3
    // with rows = 1. That second call also sets csFetched, so no empty block is needed to find the
    // end.
    const int end = std::min(size, FNext + BlockItemCount(block));
    for (int r = FNext; r < end; ++r) {
      // The record index is relative to the block, while r counts through the whole table.
      void* rec = BlockRecord(block, r - FNext);
      if (typed.Columns.empty()) {
        const TFieldDesc& field = *Fields().Items(0);
        PutUnaligned<int32_t>(BytePtr(rec, field.DataOffset), table[static_cast<size_t>(r)]);
        SetNull(field, rec, false);
      } else {
        // Fields and cells are paired by position without a check, so each scripted row needs at
        // least as many cells as there are columns.
        for (int32_t f = 0; f < Fields().Count(); ++f)
          Put(*Fields().Items(f), rec, typed.Rows[static_cast<size_t>(r)][static_cast<size_t>(f)]);
      }
      ClearChangedIndicators(rec);
    }
    rows = end - FNext;
    FNext = end;
    if (end >= size) cmd->SetCursorState(TCursorState::csFetched);
  }

private:
  TTestServer& Server() { return static_cast<TProvCommand*>(GetCommand())->Server(); }

  // A cell of the scripted table into its field of the record.
  void Put(const TFieldDesc& field, void* rec, const TFetchCell& cell) {
    uint8_t* lenPtr = nullptr;
    uint8_t* data = static_cast<uint8_t*>(GetDataBuf(rec, field, lenPtr));
    // A NULL cell sets just the indicator; the data bytes of the field keep what they held.
    if (!cell) {
      SetNull(field, rec, true);
      return;
    }
    const std::string& v = *cell;
    uint16_t len = 0;
    switch (field.DataType()) {
      case dtInt32: PutUnaligned<int32_t>(data, static_cast<int32_t>(std::stol(v))); break;
      // The number is narrowed without a range check, so "300" is stored as 44. Text that is no
      // number makes the std functions throw.
      case dtUInt8: PutUnaligned<uint8_t>(data, static_cast<uint8_t>(std::stoul(v))); break;
      case dtInt64: PutUnaligned<int64_t>(data, std::stoll(v)); break;
      case dtFloat: PutUnaligned<double>(data, std::stod(v)); break;
      case dtAStr:
        // Longer text is cut to the field's Length. The zero goes behind it, so the field needs
        // room for Length + 1 characters.
        len = static_cast<uint16_t>(std::min<size_t>(v.size(), field.Length));
        std::memcpy(data, v.data(), len);
        data[len] = 0;
        break;
      case dtWStr: {
        WideString w = Utf8ToWide(v);
        len = static_cast<uint16_t>(std::min<size_t>(w.size(), field.Length));
        // len counts UTF-16 units and the copy counts bytes: two characters take 4 bytes and the
        // terminator goes to offset 4.
        std::memcpy(data, w.data(), 2u * len);
        PutUnaligned<char16_t>(data + 2 * len, u'\0');
        break;
      }
      case dtSQLTimeStamp: {
        // "yyyy-mm-dd hh:nn:ss": year, month, day, hour, minute, second,
        // then the fraction.
        uint16_t parts[6] = {};
        // Parts that are missing from the text stay 0, so a date alone gets midnight.
        std::sscanf(v.c_str(), "%hu-%hu-%hu %hu:%hu:%hu", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]);
        // The six parts fill 12 of the 16 bytes; clearing first leaves the fraction at zero.
        std::memset(data, 0, 16);
        std::memcpy(data, parts, sizeof parts);
        break;
      }
      case dtBytes:
        len = static_cast<uint16_t>(std::min<size_t>(v.size(), field.Length));
        std::memcpy(data, v.data(), len);
        break;
      default: throw std::runtime_error("test provider: unsupported column type");
    }
    // lenPtr stays null unless GetDataBuf supplies a place for the length, so fields without a
    // stored length skip this.
    if (lenPtr) PutUnaligned<uint16_t>(lenPtr, len);
    SetNull(field, rec, false);
  }

  // Index of the next table row to deliver, carried from one FetchBlock call to the next.
  int FNext = 0;
};

class TProvCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "TProvCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return std::make_unique<TProvCommand>(); }
  TSQLParserClass GetParserClass() const override { return TSQLParser::ClassInfo(); }
};

class TProvTransaction : public TNXTransaction {};
class TProvTransactionClass : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "TProvTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override {
    return std::make_unique<TProvTransaction>();
  }
};

// The framework receives the addresses of these objects, so they have static lifetime and hold no
// state of a test.
const TProvCommandClass kCommandClass;
const TProvTransactionClass kTransactionClass;
const TNXRecordSetClassOf<TProvRecordSet> kRecordSetClass("TProvRecordSet");

class TProvConnection : public TNXConnection {
public:
  // Counts as connected from the start; there is nothing to log on to.
  explicit TProvConnection(TTestServer& server) : Server(server) { FConnected = true; }
  const TNXCommandClass* GetCommandClass() override { return &kCommandClass; }
  const TNXRecordSetClass* GetRecordSetClass() override { return &kRecordSetClass; }
  const TNXTransactionClass* GetTransactionClass() override { return &kTransactionClass; }
  void Disconnect() override { FConnected = false; }
  TTestServer& Server;
};

const TNXCommandClass* TProvCommand::GetClass() const { return &kCommandClass; }
TTestServer& TProvCommand::Server() const { return static_cast<TProvConnection*>(GetConnection())->Server; }

}  // namespace

TNXConnection* NewTestProviderConnection(TTestServer& server) { return new TProvConnection(server); }
// Deletion happens here because the header only declares TNXConnection, and a caller cannot
// properly delete an incomplete type.
void FreeTestProviderConnection(TNXConnection* connection) { delete connection; }

}  // namespace ombrix::test
