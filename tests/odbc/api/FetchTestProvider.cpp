#include "odbc/api/FetchTestProvider.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "odbc/api/ODBC_Statement.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXParser.h"

namespace ombrix::test {

namespace {

bool Selects(const AnsiString& sql) { return sql.rfind("SELECT", 0) == 0; }

class TFetchCommand : public TNXCommand {
public:
  const TNXCommandClass* GetClass() const override;
  bool GetPrepared() override { return FState >= TCursorState::csPrepared; }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  void Prepare() override {
    TNXCommand::Prepare();
    SetCommandType(Selects(FFinalSQL) ? TCommandType::ctCursor : TCommandType::ctStatement);
  }
  void Execute() override {
    SetCommandType(Selects(FFinalSQL) ? TCommandType::ctCursor : TCommandType::ctStatement);
    FState = TCursorState::csExecuted;
  }
  TFetchTable& Table() const;

private:
  TCursorState FState = TCursorState::csInactive;
};

class TFetchRecordSet : public TNXRecordSet {
public:
  void CreateCommand() override { SetCommand(std::make_unique<TFetchCommand>()); }

protected:
  void CreateFieldDescs() override {
    if (GetCommand()->GetCommandType() != TCommandType::ctCursor) return;
    const TFetchTable& table = static_cast<TFetchCommand*>(GetCommand())->Table();
    for (size_t i = 0; i < table.Columns.size(); ++i) {
      const TFetchColumn& c = table.Columns[i];
      auto field = std::make_unique<TNXFieldDesc>(ClassType());
      field->Name = c.Name;
      field->ActualName = c.Name;
      field->SetDataType(c.DataType);
      field->Length = static_cast<uint16_t>(c.Length);
      field->Size = GetBufferSize(c.DataType, c.Length);
      field->FieldNo = static_cast<uint16_t>(i + 1);
      field->ActualFieldNo = static_cast<int32_t>(i);
      Fields().Add(std::move(field));
    }
  }
  void InternalOpen(bool disableInitFields) override {
    FNext = 0;
    TNXRecordSet::InternalOpen(disableInitFields);
  }
  void InternalClose() override {
    TNXRecordSet::InternalClose();
    CloseCommand();
  }
  void FetchBlock(PBlockHeader block, bool, int32_t& rows) override {
    rows = 0;
    auto* cmd = static_cast<TFetchCommand*>(GetCommand());
    if (cmd->GetCommandType() != TCommandType::ctCursor || Fields().Count() == 0) {
      cmd->SetCursorState(TCursorState::csFetched);
      return;
    }
    const TFetchTable& table = cmd->Table();
    const int size = static_cast<int>(table.Rows.size());
    const int end = std::min(size, FNext + BlockItemCount(block));
    for (int r = FNext; r < end; ++r) {
      void* rec = BlockRecord(block, r - FNext);
      for (int32_t f = 0; f < Fields().Count(); ++f) Put(*Fields().Items(f), rec, table.Rows[r][f]);
      ClearChangedIndicators(rec);
    }
    rows = end - FNext;
    FNext = end;
    if (end >= size) cmd->SetCursorState(TCursorState::csFetched);
  }

private:
  void Put(const TFieldDesc& field, void* rec, const TFetchCell& cell) {
    uint8_t* lenPtr = nullptr;
    uint8_t* data = static_cast<uint8_t*>(GetDataBuf(rec, field, lenPtr));
    if (!cell) {
      SetNull(field, rec, true);
      return;
    }
    const std::string& v = *cell;
    uint16_t len = 0;
    switch (field.DataType()) {
      case dtInt32: PutUnaligned<int32_t>(data, static_cast<int32_t>(std::stol(v))); break;
      case dtUInt8: PutUnaligned<uint8_t>(data, static_cast<uint8_t>(std::stoul(v))); break;
      case dtInt64: PutUnaligned<int64_t>(data, std::stoll(v)); break;
      case dtFloat: PutUnaligned<double>(data, std::stod(v)); break;
      case dtAStr:
        len = static_cast<uint16_t>(std::min<size_t>(v.size(), field.Length));
        std::memcpy(data, v.data(), len);
        data[len] = 0;
        break;
      case dtWStr: {
        WideString w = Utf8ToWide(v);
        len = static_cast<uint16_t>(std::min<size_t>(w.size(), field.Length));
        std::memcpy(data, w.data(), 2u * len);
        PutUnaligned<char16_t>(data + 2 * len, u'\0');
        break;
      }
      case dtSQLTimeStamp: {
        // "yyyy-mm-dd hh:nn:ss": year, month, day, hour, minute, second,
        // then the fraction.
        uint16_t parts[6] = {};
        std::sscanf(v.c_str(), "%hu-%hu-%hu %hu:%hu:%hu", &parts[0], &parts[1], &parts[2], &parts[3], &parts[4],
                    &parts[5]);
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
    if (lenPtr) PutUnaligned<uint16_t>(lenPtr, len);
    SetNull(field, rec, false);
  }

  int FNext = 0;
};

class TFetchCommandClass : public TNXCommandClass {
public:
  const char* ClassName() const override { return "TFetchCommand"; }
  std::unique_ptr<TNXCommand> Create() const override { return std::make_unique<TFetchCommand>(); }
  TSQLParserClass GetParserClass() const override { return TSQLParser::ClassInfo(); }
};

class TFetchTransaction : public TNXTransaction {};
class TFetchTransactionClass : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "TFetchTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override { return std::make_unique<TFetchTransaction>(); }
};

const TFetchCommandClass kCommandClass;
const TFetchTransactionClass kTransactionClass;
const TNXRecordSetClassOf<TFetchRecordSet> kRecordSetClass("TFetchRecordSet");

class TFetchProvConnection : public TNXConnection {
public:
  explicit TFetchProvConnection(TFetchTable& table) : Table(table) { FConnected = true; }
  const TNXCommandClass* GetCommandClass() override { return &kCommandClass; }
  const TNXRecordSetClass* GetRecordSetClass() override { return &kRecordSetClass; }
  const TNXTransactionClass* GetTransactionClass() override { return &kTransactionClass; }
  void Disconnect() override { FConnected = false; }
  TFetchTable& Table;
};

const TNXCommandClass* TFetchCommand::GetClass() const { return &kCommandClass; }
TFetchTable& TFetchCommand::Table() const {
  return static_cast<TFetchProvConnection*>(GetConnection())->Table;
}

class TFetchTestConnection : public TODBCConnection, public TODBCStatementHost {
public:
  explicit TFetchTestConnection(THandleRef owner)
      : TODBCConnection(std::move(owner)), FInternal(std::make_unique<TFetchProvConnection>(Table)) {}
  bool GetConnected() const override { return true; }
  TNXConnection* GetInternalConnection() override { return FInternal.get(); }
  TFetchTable Table;

private:
  std::unique_ptr<TFetchProvConnection> FInternal;
};

class TFetchTestConnectionClass : public TODBCConnectionClass {
public:
  std::shared_ptr<TODBCConnection> Create(THandleRef owner) const override {
    return TODBCObject::NewHandle<TFetchTestConnection>(std::move(owner));
  }
};

class TFetchTestEnvironmentClass : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override {
    static const TFetchTestConnectionClass cls;
    return cls;
  }
  WideString DbmsName() const override { return u"MySQL"; }
  TConverterManager* ProcessConverterManager() const override { return &FetchConverterManager(); }
};

}  // namespace

// The converters of a driver: the core's pairs and the ODBC buffer pairs.
TConverterManager& FetchConverterManager() {
  static TConverterManager* manager = [] {
    auto* m = new TConverterManager();
    ODBCConverterManagerClass().RegisterConverters(*m);
    return m;
  }();
  return *manager;
}

SQLHANDLE NewFetchTestEnvironment() {
  static const TFetchTestEnvironmentClass cls;
  auto env = cls.Create(nullptr);
  env->SetODBCVersion(3);
  return env->Handle();
}

TFetchTable& FetchTableOf(SQLHANDLE dbc) {
  THandleRef ref = IsValidHandle(dbc, THandleType::htConnection, false);
  if (!ref) throw std::runtime_error("not a connection");
  return dynamic_cast<TFetchTestConnection&>(*ref).Table;
}

}  // namespace ombrix::test
