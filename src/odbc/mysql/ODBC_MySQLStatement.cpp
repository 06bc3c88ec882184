#include "odbc/mysql/ODBC_MySQLStatement.h"

#include "odbc/api/ODBC_BufferTypes.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

const char SCallOutParamsNotRunnable[] =
    "A procedure call with output parameters needs statements run one after another, which "
    "this connection cannot do";

class TODBCMySQLStatementClass : public TODBCStatementClass {
public:
  std::shared_ptr<TODBCStatement> Create(THandleRef connection) const override {
    auto s = TODBCObject::NewHandle<TODBCMySQLStatement>(std::move(connection));
    try {
      s->Initialize();
    } catch (...) {
      FreeHandleObject(s);
      throw;
    }
    return s;
  }
};

TParamDirection DirectionOf(int16_t parameterType) {
  switch (parameterType) {
    case 1: return TParamDirection::pdInput;
    case 2: return TParamDirection::pdInputOutput;
    case 4: return TParamDirection::pdOutput;
    case 5: return TParamDirection::pdResult;
    default: return TParamDirection::pdUnknown;
  }
}

}  // namespace

const TODBCStatementClass& MySQLStatementClass() {
  static const TODBCMySQLStatementClass cls;
  return cls;
}

// ---------------------------------------------------------------- the connection's part

namespace {
constexpr int32_t kBackslashEscapesProp = 1023;
}  // namespace

const TODBCStatementClass& TODBCMySQLConnection::StatementClass() const {
  return MySQLStatementClass();
}

bool TODBCMySQLConnection::GetSQLTextContext(TSQLTextContext& context) {
  if (!FMacros) FMacros = CreateMySQLMacros(this);
  // Backslashes in literals are escaped unless the session is known not to
  // treat them as escape characters.
  bool backslash = true;
  try {
    Variant v;
    if (Internal().GetProp(kBackslashEscapesProp, v) && !v.IsEmptyOrNull()) backslash = v.AsBoolean();
  } catch (const Exception&) {
    backslash = true;
  }
  FMacros->BackslashEscapes = backslash;
  context = MySQLSQLTextContext(FMacros.get(), backslash);
  return true;
}

void TODBCMySQLStatement::Initialize() {
  TODBCStatement::Initialize();
  // Closing a result early does not kill the server thread.
  RecordSet().SetProp(myodbcprops::prKillOnClose, Variant(false));
  UsesOutVariables = false;
}

AnsiString TODBCMySQLStatement::GetParamPlaceholderName(int32_t number) {
  return MySQLParamPlaceholderName(number);
}

void TODBCMySQLStatement::SetNullValue(TAppDesc& record, uint64_t row) {
  TODBCStatement::SetNullValue(record, row);
  uint8_t* data = record.GetDataAddress(row);
  if (!data) return;
  switch (record.InternalType) {
    case dtAStr:
    case dtBytes:
      if (record.BufferLength > 0) data[0] = 0;
      break;
    case dtWStr:
      if (record.BufferLength > 1) WriteBuffer<uint16_t>(data, 0);
      break;
    default: break;
  }
}

void TODBCMySQLStatement::InitRecordSetOptions() {
  TODBCStatement::InitRecordSetOptions();
  // BINARY columns stay bytes and TINYINT(1) stays a number.
  RecordSet().SetProp(myodbcprops::prBinaryColumnsAsString, Variant(false));
  RecordSet().SetProp(myodbcprops::prTinyInt1AsBoolean, Variant(false));
}

bool TODBCMySQLStatement::NeedsPrepareBeforeExecute() {
  for (int32_t i = 1; i <= IPD->GetCount(); ++i) {
    auto* rec = dynamic_cast<TIPDesc*>(IPD->GetRecord(i));
    if (rec && (rec->ParameterType == 2 || rec->ParameterType == 4)) return false;
  }
  return APD->GetArraySize() > 1 || IsDataChange;
}

void TODBCMySQLStatement::RebuildCall() {
  TCallEscapeInfo call;
  call.IsCallEscape = IsCallEscape;
  call.CallReturnsValue = CallReturnsValue;
  call.CallProcName = CallProcName;
  call.CallArgs = CallArgs;
  std::vector<TCallParamInfo> params;
  for (int32_t i = 1; i <= IPD->GetCount(); ++i) {
    auto* rec = dynamic_cast<TIPDesc*>(IPD->GetRecord(i));
    TCallParamInfo info;
    if (rec) {
      info.Name = rec->Name;
      info.Direction = DirectionOf(rec->ParameterType);
      info.DataType = rec->InternalType == 255 ? 0 : rec->InternalType;
      info.Size = static_cast<int32_t>(rec->GetLength());
      info.Scale = rec->GetScale();
    }
    params.push_back(info);
  }
  bool backslash = true;
  TSQLTextContext context;
  if (Host().GetSQLTextContext(context)) backslash = context.BackslashEscapes;
  TMySQLCallRewrite rewrite = BuildMySQLCallWithOutParams(
      call, params, [backslash](const AnsiString& v) { return QuoteSQLLiteral(v, backslash); });
  UsesOutVariables = rewrite.UsesOutVariables;
  if (rewrite.Statements.size() != 1) throw Exception(SCallOutParamsNotRunnable);
  TNXCommand& cmd = Command();
  Variant kept;
  cmd.GetProp(prDisableSQLParsing, kept);
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  try {
    RecordSet().SetSQL(rewrite.Statements[0].SQL);
  } catch (...) {
    cmd.SetProp(prDisableSQLParsing, kept);
    throw;
  }
  cmd.SetProp(prDisableSQLParsing, kept);
}

void TODBCMySQLStatement::AfterExecute() {
  if (IsCallEscape && UsesOutVariables && !HasMoreResults()) CloseCursor();
}

bool TODBCMySQLStatement::HasMoreResults() {
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(true));
  bool more = false;
  try {
    CloseCursor();
    more = NextResultAnnounced();
  } catch (...) {
    RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
    throw;
  }
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
  return more;
}

bool TODBCMySQLStatement::NextResultAnnounced() {
  auto* rs = dynamic_cast<TMySQLRecordSet*>(&RecordSet());
  return rs && rs->CheckNextResult();
}

void TODBCMySQLStatement::NextResult() {
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(true));
  try {
    RecordSet().Open();
    SetRowCount(CommandRowsAffected());
    FillIRD();
    SetState(TStatementState::ssCursorOpen);
  } catch (...) {
    RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
    throw;
  }
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
}

void TODBCMySQLStatement::BeforePrepare() {
  if (IsCallEscape && NeedsPrepareBeforeExecute()) RebuildCall();
}

void TODBCMySQLStatement::ApplyCursorOptions() {
  if (IsCallEscape && !NeedsPrepareBeforeExecute()) RebuildCall();
  TODBCStatement::ApplyCursorOptions();
  if (IsCallEscape) {
    Command().SetProp(prReadOutParams, Variant(true));
    FetchIntoBoundBuffers = false;
  }
}

}  // namespace ombrix
