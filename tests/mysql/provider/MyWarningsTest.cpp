// SHOW WARNINGS read through the framework connection: a small in-memory
// provider answers it with the rows a test gives.
#include <gtest/gtest.h>

#include <optional>

#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/Variant.h"

namespace ombrix {
namespace {

struct WarningRow {
  std::optional<AnsiString> level, code, message;
};

struct WarningServer {
  std::vector<WarningRow> Rows;
  std::vector<AnsiString> Log;
  int Columns = 3;
};

WarningServer* ServerOf(TNXConnection* c);

class WarningCommand : public TNXCommand {
public:
  const TNXCommandClass* GetClass() const override;
  bool GetPrepared() override { return FState >= TCursorState::csPrepared; }
  void Prepare() override {
    TNXCommand::Prepare();
    SetCommandType(TCommandType::ctCursor);
  }
  void Execute() override {
    ServerOf(GetConnection())->Log.push_back(FFinalSQL);
    SetCommandType(TCommandType::ctCursor);
    FState = TCursorState::csExecuted;
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }

private:
  TCursorState FState = TCursorState::csInactive;
};

class WarningCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "WarningCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return std::make_unique<WarningCommand>(); }
  TSQLParserClass GetParserClass() const override { return TMyParser::ClassInfo(); }
};
const WarningCommandClass kCommandClass;
const TNXCommandClass* WarningCommand::GetClass() const { return &kCommandClass; }

// Columns Level, Code and Message as 8-bit strings.
class WarningRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<WarningCommand>()); }

protected:
  void CreateFieldDescs() override {
    const char* names[] = {"Level", "Code", "Message"};
    const int columns = ServerOf(GetConnection())->Columns;
    for (int i = 0; i < columns; ++i) {
      auto field = std::make_unique<TNXFieldDesc>(ClassType());
      field->Name = names[i];
      field->ActualName = names[i];
      field->SetDataType(dtAStr);
      field->Length = 64;
      field->Size = GetBufferSize(dtAStr, 64);
      field->FieldNo = static_cast<uint16_t>(i + 1);
      Fields().Add(std::move(field));
    }
  }
  void InternalClose() override {
    TNXRecordSet::InternalClose();
    CloseCommand();
  }
  void AllocFetchBuffer() override { AllocFetchBufferOf(GetFetchRows() * 256); }
  void FetchBlock(PBlockHeader block, bool, int32_t& rows) override {
    WarningServer* server = ServerOf(GetConnection());
    const int size = static_cast<int>(server->Rows.size());
    const int end = std::min(size, FNext + static_cast<int>(BlockItemCount(block)));
    rows = 0;
    for (int r = FNext; r < end; ++r) {
      void* rec = BlockRecord(block, r - FNext);
      const WarningRow& row = server->Rows[static_cast<size_t>(r)];
      const std::optional<AnsiString>* values[] = {&row.level, &row.code, &row.message};
      for (int32_t f = 0; f < Fields().Count(); ++f) {
        const TFieldDesc& field = *Fields().Items(f);
        if (*values[f])
          PutFieldAsVariant(field, rec, Variant(**values[f]), true);
        else
          SetNull(field, rec, true);
      }
      ClearChangedIndicators(rec);
      ++rows;
    }
    FNext = end;
    if (FNext >= size) GetCommand()->SetCursorState(TCursorState::csFetched);
  }

private:
  int FNext = 0;
};
const TNXRecordSetClassOf<WarningRecordSet> kRecordSetClass("WarningRecordSet");

class WarningTransaction : public TNXTransaction {
public:
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
};
class WarningTransactionClass : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "WarningTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override {
    return std::make_unique<WarningTransaction>();
  }
};
const WarningTransactionClass kTransactionClass;

class WarningConnection : public TNXConnection {
public:
  ~WarningConnection() override { Disconnect(); }
  const TNXCommandClass* GetCommandClass() override { return &kCommandClass; }
  const TNXRecordSetClass* GetRecordSetClass() override { return &kRecordSetClass; }
  const TNXTransactionClass* GetTransactionClass() override { return &kTransactionClass; }
  void Disconnect() override { FConnected = false; }
  WarningServer Server;
};

WarningServer* ServerOf(TNXConnection* c) { return &dynamic_cast<WarningConnection&>(*c).Server; }

TEST(RequestWarnings, NoRowsGivesNoList) {
  WarningConnection c;
  EXPECT_EQ(RequestWarningsFrom(c), nullptr);
  EXPECT_EQ(c.Server.Log, (std::vector<AnsiString>{"SHOW WARNINGS"}));
  EXPECT_TRUE(c.HasSpareRecordSet());  // released, not leaked
}

TEST(RequestWarnings, RowsBecomeErrorsInOrder) {
  WarningConnection c;
  c.Server.Rows = {
      {AnsiString("Warning"), AnsiString("1265"), AnsiString("Data truncated for column 'a' at row 1")},
      {AnsiString("Note"), AnsiString("1051"), std::nullopt},  // no message: skipped
      {std::nullopt, std::nullopt, AnsiString("no level, no code")},
      {AnsiString("Error"), AnsiString("1366"), AnsiString("Incorrect integer value")},
  };
  std::unique_ptr<TMyErrors> list = RequestWarningsFrom(c);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(list->GetError(0)->ErrorCode(), 1265);
  EXPECT_EQ(list->GetError(0)->Level(), "Warning");
  EXPECT_STREQ(list->GetError(0)->what(), "Data truncated for column 'a' at row 1");
  EXPECT_EQ(list->GetError(1)->ErrorCode(), 0);
  EXPECT_EQ(list->GetError(1)->Level(), "Warning");
  EXPECT_EQ(list->GetError(2)->ErrorCode(), 1366);
  EXPECT_EQ(list->GetError(2)->Level(), "Error");
  EXPECT_TRUE(c.HasSpareRecordSet());
}

TEST(RequestWarnings, ManyRowsAreAllRead) {
  WarningConnection c;
  for (int i = 0; i < 150; ++i)
    c.Server.Rows.push_back({AnsiString("Note"), std::to_string(1000 + i), "m" + std::to_string(i)});
  std::unique_ptr<TMyErrors> list = RequestWarningsFrom(c);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Count(), 150);
  EXPECT_EQ(list->GetError(149)->ErrorCode(), 1149);
  EXPECT_STREQ(list->GetError(149)->what(), "m149");
}

TEST(RequestWarnings, OnlyNullMessagesGiveNoList) {
  WarningConnection c;
  c.Server.Rows = {{AnsiString("Note"), AnsiString("1"), std::nullopt}};
  EXPECT_EQ(RequestWarningsFrom(c), nullptr);
}

TEST(RequestWarnings, FailuresReachTheCallerAfterTheRecordSetIsReleased) {
  WarningConnection c;
  c.Server.Rows = {{AnsiString("Warning"), AnsiString("12x"), AnsiString("bad code")}};
  EXPECT_THROW(RequestWarningsFrom(c), Exception);
  EXPECT_TRUE(c.HasSpareRecordSet());

  WarningConnection d;
  d.Server.Columns = 2;
  d.Server.Rows = {{AnsiString("Warning"), AnsiString("1"), AnsiString("m")}};
  EXPECT_THROW(RequestWarningsFrom(d), Exception);
  EXPECT_TRUE(d.HasSpareRecordSet());
}

}  // namespace
}  // namespace ombrix
