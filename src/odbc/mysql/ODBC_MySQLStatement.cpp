#include "odbc/mysql/ODBC_MySQLStatement.h"

#include <algorithm>
#include <cstring>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_SQLText.h"
#include "odbc/api/ODBC_SQLTextLexer.h"
#include "odbc/api/ODBC_SetPos.h"
#include "mysql/provider/MySQLGenerator.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "odbc/mysql/ODBC_MySQLEscapes.h"
#include "odbc/mysql/ODBC_MySQLMacros.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXMetaData.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"

namespace ombrix {

namespace {

class TODBCMySQLStatementClass : public TODBCStatementClass {
public:
  std::shared_ptr<TODBCStatement> Create(THandleRef connection) const override {
    return CreateInitialized<TODBCMySQLStatement>(std::move(connection));
  }
};

const char SCharacterSetChangeRefused[] =
    "SET NAMES and SET CHARACTER SET are not allowed: the driver reads and writes text in the "
    "connection's character set (choose it with the Character Set connection key)";

// Whether the text holds "names", "charset" or "character" in any case
// (one pass: every statement the application executes is checked).
bool MentionsCharacterSet(const AnsiString& text) {
  auto at = [&text](size_t i, const char* word, size_t n) {
    if (i + n > text.size()) return false;
    for (size_t k = 0; k < n; ++k)
      if ((text[i + k] | 0x20) != word[k]) return false;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const int c = text[i] | 0x20;
    if (c == 'n' && at(i, "names", 5)) return true;
    if (c == 'c' && (at(i, "charset", 7) || at(i, "character", 9))) return true;
  }
  return false;
}

// Whether one of the text's statements is SET NAMES, SET CHARACTER SET or
// SET CHARSET, which would change the character set of the session's text
// behind the driver's back.
bool ChangesCharacterSet(const AnsiString& text, TSQLParserClass parserClass) {
  if (!MentionsCharacterSet(text)) return false;
  TSQLTextLexer lexer(text, parserClass);
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  bool start = true;
  for (int code = lexer.GetNextToken(); code != sqlTokEnd; code = lexer.GetNextToken()) {
    if (code == sqlLxSemicolon) {
      start = true;
      continue;
    }
    if (!start) continue;
    start = false;
    if (SQLTextUpper(lexer.TokenText()) != "SET") continue;
    lexer.GetNextToken();
    const AnsiString word = SQLTextUpper(lexer.TokenText());
    if (word == "NAMES" || word == "CHARSET") return true;
    if (word == "CHARACTER") {
      lexer.GetNextToken();
      if (SQLTextUpper(lexer.TokenText()) == "SET") return true;
    }
    lexer.Back();
  }
  return false;
}

// Whether one of the text's statements begins or ends a transaction itself:
// START TRANSACTION, BEGIN [WORK] (not BEGIN NOT ATOMIC, a compound
// statement), XA ..., COMMIT, ROLLBACK (not ROLLBACK TO a savepoint), SET
// TRANSACTION (which no open transaction takes) and a SET of autocommit.
// Starts: one of them opens a transaction. The statements inside a routine's
// body or a compound statement (from CREATE, ALTER or BEGIN NOT ATOMIC on)
// run when it runs, not here.
bool TransactionStatement(const AnsiString& text, TSQLParserClass parserClass, bool& starts) {
  starts = false;
  bool found = false;
  TSQLTextLexer lexer(text, parserClass);
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  int code = sqlTokEnd;
  // The next token's word in capitals; empty at the end of the statement.
  auto next = [&]() -> AnsiString {
    code = lexer.GetNextToken();
    if (code == sqlTokEnd || code == sqlLxSemicolon) return AnsiString();
    return TSQLTextLexer::IsWord(code) ? SQLTextUpper(lexer.TokenText()) : AnsiString("?");
  };
  for (;;) {
    const AnsiString word = next();
    if (word == "START") {
      if (next() == "TRANSACTION") found = starts = true;
    } else if (word == "BEGIN") {
      const AnsiString after = next();
      if (!after.empty() && after != "WORK") return found;
      found = starts = true;
    } else if (word == "CREATE" || word == "ALTER") {
      return found;
    } else if (word == "XA") {
      found = true;
      const AnsiString after = next();
      if (after == "START" || after == "BEGIN") starts = true;
    } else if (word == "COMMIT") {
      found = true;
    } else if (word == "ROLLBACK") {
      AnsiString after = next();
      if (after == "WORK") after = next();
      if (after != "TO") found = true;
    } else if (word == "SET") {
      AnsiString after = next();
      if (after == "TRANSACTION") found = true;
      for (; !after.empty(); after = next())
        if (after == "AUTOCOMMIT") found = true;
    }
    // The rest of the statement.
    while (code != sqlTokEnd && code != sqlLxSemicolon) code = lexer.GetNextToken();
    if (code == sqlTokEnd) return found;
  }
}

TParamDirection DirectionOf(int16_t parameterType) {
  switch (parameterType) {
    case SQL_PARAM_INPUT: return TParamDirection::pdInput;
    case SQL_PARAM_INPUT_OUTPUT: return TParamDirection::pdInputOutput;
    case SQL_PARAM_OUTPUT: return TParamDirection::pdOutput;
    case SQL_RETURN_VALUE: return TParamDirection::pdResult;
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
constexpr int32_t kAnsiQuotesProp = 1034;

// A Boolean of the provider session's mode, or the value given while the
// session does not know it.
bool SessionMode(TNXConnection& session, int32_t prop, bool unknown) {
  try {
    Variant v;
    if (session.GetProp(prop, v) && !v.IsEmptyOrNull()) return v.AsBoolean();
  } catch (const Exception&) {
  }
  return unknown;
}
}  // namespace

const TODBCStatementClass& TODBCMySQLConnection::StatementClass() const {
  return MySQLStatementClass();
}

// Backslashes in literals are escaped unless the session is known not to
// treat them as escape characters.
bool TODBCMySQLConnection::BackslashEscapes() { return SessionMode(Internal(), kBackslashEscapesProp, true); }

// Double quotes make strings unless the session is known to read them as
// name quotes.
bool TODBCMySQLConnection::AnsiQuotes() { return SessionMode(Internal(), kAnsiQuotesProp, false); }

bool TODBCMySQLConnection::GetSQLTextContext(TSQLTextContext& context) {
  if (!FMacros) FMacros = CreateMySQLMacros(this);
  const bool backslash = BackslashEscapes();
  const bool ansiQuotes = AnsiQuotes();
  FMacros->BackslashEscapes = backslash;
  FMacros->ParserClass = MySQLTextParserClass(backslash, ansiQuotes);
  context = MySQLSQLTextContext(FMacros.get(), backslash, ansiQuotes);
  return true;
}

TSQLParserClass TODBCMySQLConnection::SQLTextParser() {
  return MySQLTextParserClass(BackslashEscapes(), AnsiQuotes());
}

namespace {
TMySQLCommand* MySQLCommandOf(TODBCStatement& stmt) { return dynamic_cast<TMySQLCommand*>(&stmt.Command()); }
}  // namespace

void TODBCMySQLStatement::Initialize() {
  TODBCStatement::Initialize();
  // Every statement of a batch is a result of its own, a row count too.
  if (TMySQLCommand* cmd = MySQLCommandOf(*this)) cmd->SetKeepRowCounts(true);
  // Closing a result early does not kill the server thread.
  RecordSet().SetProp(myodbcprops::prKillOnClose, Variant(false));
  UsesOutVariables = false;
}

AnsiString TODBCMySQLStatement::GetParamPlaceholderName(int32_t number) {
  return MySQLParamPlaceholderName(number);
}

void TODBCMySQLStatement::InitRecordSetOptions() {
  TODBCStatement::InitRecordSetOptions();
  // BINARY columns stay bytes and TINYINT(1) stays a number.
  RecordSet().SetProp(myodbcprops::prBinaryColumnsAsString, Variant(false));
  RecordSet().SetProp(myodbcprops::prTinyInt1AsBoolean, Variant(false));
}

std::unique_ptr<TNXRecordSet> TODBCMySQLStatement::CreateRecordSet() {
  std::unique_ptr<TNXRecordSet> rs = TODBCStatement::CreateRecordSet();
  // The driver's own queries read every row they ask for, whatever row
  // limit the application set on the session (SET sql_select_limit): the
  // session's limit is put back before the application's next statement.
  if (auto* cmd = dynamic_cast<TMySQLCommand*>(rs->GetCommand())) cmd->SetSelectLimit(-1);
  return rs;
}

bool TODBCMySQLStatement::NeedsPrepareBeforeExecute() {
  for (int32_t i = 1; i <= IPD->GetCount(); ++i) {
    auto* rec = dynamic_cast<TIPDesc*>(IPD->GetRecord(i));
    if (rec && (rec->ParameterType == 2 || rec->ParameterType == 4)) return false;
  }
  // A call's sets run as text, one call at a time, so that each call's
  // results (the procedure's rows, then its own status) are read as a single
  // call's are before the next set is sent.
  if (IsCallEscape) return false;
  // Parameter sets reuse one prepared statement (a statement without
  // markers runs once).
  return (APD->GetArraySize() > 1 && GetParamCount() > 0) || IsDataChange;
}

void TODBCMySQLStatement::RebuildCall() {
  RestoreParamOrder();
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
      if (info.DataType == dtFmtBCD) {
        info.Size = rec->Precision;
        info.Scale = rec->Scale;
      }
    }
    params.push_back(info);
  }
  bool backslash = true;
  TSQLTextContext context;
  TSQLParserClass parserClass = nullptr;
  if (Host().GetSQLTextContext(context)) {
    backslash = context.BackslashEscapes;
    parserClass = SQLTextParserClass(context);
  }
  FCall = BuildMySQLCallWithOutParams(
      call, params, [backslash](const AnsiString& v) { return QuoteSQLLiteral(v, backslash); },
      parserClass, OutVariableTag());
  UsesOutVariables = FCall.UsesOutVariables;
  FOutValuesPending = false;
  const TCallStatement* main = MainCallStatement();
  TNXCommand& cmd = Command();
  Variant kept;
  cmd.GetProp(prDisableSQLParsing, kept);
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  try {
    RecordSet().SetSQL(main ? main->SQL : AnsiString());
  } catch (...) {
    cmd.SetProp(prDisableSQLParsing, kept);
    throw;
  }
  cmd.SetProp(prDisableSQLParsing, kept);
}

AnsiString TODBCMySQLStatement::OutVariableTag() {
  // The session's user variables are the connection's: each statement takes
  // the lowest number no other statement of the connection holds, so that
  // the variables of a call whose values are not read yet are never those
  // of another statement's call (nor the application's own), and a
  // connection that frees and allocates statements reuses the same few.
  if (FVariableSlot == 0) {
    TODBCObject* conn = Owner();
    std::vector<int32_t> taken;
    if (conn) {
      std::vector<TODBCObject*>& children = conn->LockChildren();
      for (TODBCObject* child : children)
        if (auto* other = dynamic_cast<TODBCMySQLStatement*>(child); other && other != this && other->FVariableSlot)
          taken.push_back(other->FVariableSlot);
      conn->UnlockChildren();
    }
    int32_t slot = 1;
    while (std::find(taken.begin(), taken.end(), slot) != taken.end()) ++slot;
    FVariableSlot = slot;
  }
  return "__ombrix" + std::to_string(FVariableSlot) + "_p";
}

const TCallStatement* TODBCMySQLStatement::MainCallStatement() const {
  if (FCall.Statements.empty()) return nullptr;
  // The SET of input-output values, when there is one, comes first.
  const bool hasSet = FCall.Statements.size() > 1 && FCall.Statements[0].SQL.rfind("SET ", 0) == 0;
  return &FCall.Statements[hasSet ? 1 : 0];
}

TODBCMySQLStatement::TODBCMySQLStatement(THandleRef connection)
    : TODBCStatement(std::move(connection)) {}

TODBCMySQLStatement::~TODBCMySQLStatement() {
  try {
    RestoreParamOrder();
  } catch (...) {
  }
  if (FCallHelper) {
    try {
      if (FCallHelper->Active()) FCallHelper->Close();
    } catch (...) {
    }
  }
}

TNXRecordSet& TODBCMySQLStatement::CallHelper() {
  if (!FCallHelper) {
    FCallHelper = RecordSetClass()->Create();
    FCallHelper->SetConnection(Host().GetInternalConnection());
    FCallHelper->SetProp(prFetchAll, Variant(true));
    FCallHelper->SetProp(prInRecordValues, Variant(false));
    if (TNXMapRules* rules = FCallHelper->GetDataTypeMap()) rules->ApplyRules = false;
  }
  return *FCallHelper;
}

namespace {

void SetHelperSQL(TNXRecordSet& rs, const AnsiString& sql) {
  if (rs.Active()) rs.Close();
  if (rs.Prepared()) rs.UnPrepare();
  TNXCommand& cmd = *rs.GetCommand();
  cmd.SetCommandType(TCommandType::ctUnknown);
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  rs.SetSQL(sql);
  cmd.ClearParams();
}

}  // namespace

void TODBCMySQLStatement::SetInOutVariables() {
  if (FCall.Statements.size() < 2) return;
  const TCallStatement& set = FCall.Statements[0];
  if (set.SQL.rfind("SET ", 0) != 0) return;
  TNXRecordSet& rs = CallHelper();
  SetHelperSQL(rs, set.SQL);
  TNXCommand& cmd = *rs.GetCommand();
  TParamDescs& own = Command().Params();
  for (int number : set.ParamNumbers) {
    if (number < 1 || number > own.Count()) continue;
    TParamDesc* from = own.GetItems(number - 1);
    TParamDesc* to = cmd.AddParam();
    to->Assign(*from);
    to->SetParamType(TParamDirection::pdInput);
    const Variant v = from->GetValue();
    const bool isNull = from->GetNull();
    if (isNull || v.IsEmptyOrNull())
      to->SetNull(true);
    else
      to->SetValue(v);
  }
  TRunning running(*this);
  rs.ExecCommand(1, 0);
}

void TODBCMySQLStatement::ReadOutVariables() {
  if (FCall.Statements.size() < 2) return;
  const TCallStatement& read = FCall.Statements.back();
  if (read.SQL.rfind("SELECT ", 0) != 0 || &read == MainCallStatement()) return;
  // The parameters whose variables the SELECT reads, in its column order.
  std::vector<TParamDesc*> targets;
  TParamDescs& params = Command().Params();
  for (int32_t i = 0; i < params.Count(); ++i) {
    const TParamDirection d = params.GetItems(i)->GetParamType();
    if (d == TParamDirection::pdOutput || d == TParamDirection::pdInputOutput ||
        d == TParamDirection::pdResult)
      targets.push_back(params.GetItems(i));
  }
  if (CallReturnsValue && !targets.empty()) targets.erase(targets.begin(), targets.end() - 1);
  TNXRecordSet& rs = CallHelper();
  SetHelperSQL(rs, read.SQL);
  {
    TRunning running(*this);
    rs.Open();
  }
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  struct TFree {
    void* P;
    ~TFree() { TData::FreeRecBuf(P); }
  } guard{rec};
  rs.SetToBegin();
  rs.GetNextRecord(rec);
  const bool haveRow = !rs.GetEOF();
  std::vector<TFieldDesc*> columns;
  TFieldDescs& fields = rs.Fields();
  for (int32_t i = 0; i < fields.Count(); ++i) {
    TFieldDesc* f = fields.Items(i);
    if (f->FieldDescKind == TFieldDescKind::fdkData && !f->HasParent()) columns.push_back(f);
  }
  for (size_t k = 0; k < targets.size(); ++k) {
    Variant v;
    if (haveRow && k < columns.size()) {
      rs.GetFieldAsVariant(*columns[k], rec, v);
      // An empty value of a long column (the variable's text) reads as no
      // value: the row tells it apart from NULL.
      if (v.IsEmptyOrNull() && !rs.GetNull(*columns[k], rec)) {
        const uint16_t t = columns[k]->DataType();
        if (t == dtBlob || t == dtBytes || t == dtVarBytes || t == dtExtVarBytes)
          v = Variant::FromBytes(TBytes());
        else if (t == dtWideMemo || t == dtWStr || t == dtExtWStr)
          v = Variant(WideString());
        else
          v = Variant(AnsiString());
      }
    }
    TParamDesc* p = targets[k];
    const auto* my = haveRow && k < columns.size() ? dynamic_cast<const TMySQLFieldDesc*>(columns[k]) : nullptr;
    p->ForeignText = my && my->ForeignText;
    if (v.IsEmptyOrNull()) {
      p->SetNull(true);
    } else {
      // (Clearing the NULL flag would clear the value as well.)
      p->SetValue(v);
    }
  }
  rs.Close();
}

void TODBCMySQLStatement::OrderParamsForCall() {
  const TCallStatement* main = MainCallStatement();
  if (!UsesOutVariables || !main) return;
  TParamDescs& params = Command().Params();
  if (!FParamsReordered) {
    FParamOrder.clear();
    for (int32_t i = 0; i < params.Count(); ++i) FParamOrder.push_back(params.GetItems(i));
  }
  int32_t pos = 0;
  for (int number : main->ParamNumbers) {
    if (number < 1 || number > static_cast<int>(FParamOrder.size())) continue;
    const int32_t at = params.IndexOf(FParamOrder[static_cast<size_t>(number - 1)]);
    if (at < 0) continue;
    if (at != pos) params.Move(at, pos);
    ++pos;
  }
  FParamsReordered = true;
}

void TODBCMySQLStatement::RestoreParamOrder() {
  if (!FParamsReordered) return;
  FParamsReordered = false;
  TParamDescs& params = Command().Params();
  for (size_t k = 0; k < FParamOrder.size(); ++k) {
    const int32_t at = params.IndexOf(FParamOrder[k]);
    if (at >= 0 && at != static_cast<int32_t>(k)) params.Move(at, static_cast<int32_t>(k));
  }
}

void TODBCMySQLStatement::BindCommandParams() {
  RestoreParamOrder();
  FOutValuesPending = false;
  TODBCStatement::BindCommandParams();
}

void TODBCMySQLStatement::PutParamValues() {
  RestoreParamOrder();
  TODBCStatement::PutParamValues();
  if (!IsCallEscape || !UsesOutVariables) return;
  if (State() == TStatementState::ssNeedData || ErrorLevel() > LastWarningLevel) return;
  SetInOutVariables();
  OrderParamsForCall();
}

void TODBCMySQLStatement::ConvertParamSet() {
  // The values only, in the parameters' own order: the call's variables are
  // set when the set runs.
  RestoreParamOrder();
  TODBCStatement::PutParamValues();
}

void TODBCMySQLStatement::ExecuteStatement() {
  // The last value sent at execution completed the set, whose other values
  // PutParamValues took when the execution began: the call's input-output
  // variables are set and its markers ordered now, before it runs.
  if (State() == TStatementState::ssParamDataComplete && IsCallEscape && UsesOutVariables && !FParamsReordered) {
    SetInOutVariables();
    OrderParamsForCall();
  }
  // SQL_ATTR_MAX_ROWS also stops the server at the limit (sql_select_limit
  // for this statement only), so that closing the cursor after the last
  // row has nothing left to read; the record set's own count stays the
  // guard. A catalog function's queries run without it, and without a
  // limit the application set on the session itself (the rows are filtered
  // after the query).
  if (TMySQLCommand* cmd = MySQLCommandOf(*this)) ApplySelectLimit(*cmd);
  TODBCStatement::ExecuteStatement();
}

void TODBCMySQLStatement::GetOutputParams() {
  RestoreParamOrder();
  if (IsCallEscape && UsesOutVariables) {
    if (RecordSet().Active()) {
      // The procedure's results come first; its output values follow them.
      FOutValuesPending = true;
      return;
    }
    ReadOutVariables();
  }
  TODBCStatement::GetOutputParams();
}

void TODBCMySQLStatement::AfterExecute() {
  // A call whose output values travel through variables runs the statements
  // around it itself: nothing of the call is left open.
  FPendingCounts.clear();
  FHeldCursor = false;
  TMySQLCommand* cmd = MySQLCommandOf(*this);
  if (!cmd) return;
  const std::vector<int64_t> counts = cmd->TakeRowCounts();
  // Only the application's own batch shows them: a call's statements around
  // it (its parameter variables) are the driver's.
  if (counts.empty() || !IsBatch || IsCallEscape) return;
  // The batch began with statements that give row counts: the first of them
  // is the execution's result, the others and the result set the execution
  // stopped at (held) follow through SQLMoreResults.
  FHeldCursor = State() == TStatementState::ssCursorOpen;
  FPendingCounts.assign(counts.begin() + 1, counts.end());
  if (FHeldCursor) {
    IRD->SetCount(0);
    SetState(TStatementState::ssExecuted);
  }
  SetRowCount(counts.front());
}

bool TODBCMySQLStatement::HasMoreResults() {
  if (!FPendingCounts.empty() || FHeldCursor) return true;
  // Counts of results passed over while the current result was read to its
  // end, or while it closes now, follow it.
  TMySQLCommand* cmd = MySQLCommandOf(*this);
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(true));
  bool more = false;
  try {
    CloseCursor();
    more = NextResultAnnounced();
    // Results with only a row count that the move passed over come first.
    if (cmd) {
      const std::vector<int64_t> counts = cmd->TakeRowCounts();
      FPendingCounts.assign(counts.begin(), counts.end());
      // A statement of the batch that failed is the last result.
      more = more || !FPendingCounts.empty() || cmd->ResultErrorPending();
    }
    // A result set announced behind those counts is opened now and held
    // until they are read, as after an execution that begins with counts:
    // the statement then has it open, so that closing it, executing it
    // again or another statement of the connection reads it as any open
    // result, instead of leaving it unread on the connection.
    if (!FPendingCounts.empty() && NextResultAnnounced()) {
      RecordSet().Open();
      IRD->SetCount(0);
      FHeldCursor = true;
    }
  } catch (...) {
    RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
    throw;
  }
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(false));
  // A connection lost under the results ends them with its error, not as
  // if they had all come.
  if (!more && cmd)
    if (TMySQLConnection* c = cmd->GetMyConnection()) c->CheckSessionAlive();
  if (!more && FOutValuesPending) {
    // The procedure's results have ended: its output values are read now,
    // for the row that ran.
    FOutValuesPending = false;
    const int64_t savedRow = ParamRow;
    ParamRow = ParamRow > 0 ? ParamRow - 1 : 0;
    try {
      ReadOutVariables();
      TODBCStatement::GetOutputParams();
    } catch (...) {
      ParamRow = savedRow;
      throw;
    }
    ParamRow = savedRow;
  }
  return more;
}

bool TODBCMySQLStatement::NextResultAnnounced() {
  auto* rs = dynamic_cast<TMySQLRecordSet*>(&RecordSet());
  return rs && rs->CheckNextResult();
}

void TODBCMySQLStatement::NextResult() {
  if (!FPendingCounts.empty()) {
    // A result with a row count and no columns.
    const int64_t count = FPendingCounts.front();
    FPendingCounts.pop_front();
    IRD->SetCount(0);
    SetState(TStatementState::ssExecuted);
    SetRowCount(count);
    return;
  }
  if (FHeldCursor) {
    FHeldCursor = false;
    FillIRD();
    SetState(TStatementState::ssCursorOpen);
    SetRowCount(-1);
    return;
  }
  TMySQLCommand* cmd = MySQLCommandOf(*this);
  if (cmd && cmd->ResultErrorPending() && !NextResultAnnounced()) {
    // The failed statement's error is its result; nothing follows it.
    IRD->SetCount(0);
    cmd->RaiseResultError();
  }
  RecordSet().SetProp(myodbcprops::prOpenNext, Variant(true));
  try {
    RecordSet().Open();
    // The row count of a result set is -1.
    SetRowCount(-1);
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
  if (TMySQLCommand* cmd = MySQLCommandOf(*this)) {
    cmd->SetExecuteBehindPrepare(ExecuteBehindPrepare);
    // The execution behind the prepare runs under the row limit it would
    // run under later: the limit is put in force before the prepare, and
    // nothing goes between the two.
    if (ExecuteBehindPrepare) ApplySelectLimit(*cmd);
  }
}

void TODBCMySQLStatement::StopAnswer() {
  // A single statement's rows are read on for a moment by the close and
  // stopped then; a CALL or a batch goes on with statements of its own.
  TMySQLCommand* cmd = MySQLCommandOf(*this);
  if (!cmd) return;
  if (!IsCallEscape && !IsBatch && !IsNativeCall(cmd->GetSQL(), Host().SQLTextParser())) return;
  EMyError refused;
  // A refused KILL leaves the statement running: its rest is read.
  if (!cmd->StopAnswer(&refused) && refused.ErrorCode() != 0) throw refused;
}

void TODBCMySQLStatement::ApplySelectLimit(TMySQLCommand& cmd) {
  cmd.SetSelectLimit(CatalogResult ? -1 : MaxRows >= 1 && MaxRows <= 2147483647 ? MaxRows : 0);
}

std::shared_ptr<TRKSQLGenerator> TODBCMySQLStatement::CreateSQLGenerator() {
  return MakeSQLGenerator<TCustomMySQLGenerator>(*this);
}

std::vector<std::vector<TNXFieldDesc*>> TODBCMySQLStatement::PositionedRowKeys() {
  TNXRecordSet& rs = RecordSet();
  TNXTableInfo* table = rs.GetUpdatingTableInfo();
  if (!table) return {};
  // The table the result's columns name, each part one identifier; a
  // result that names none, as its statement wrote it.
  AnsiString name;
  if (!table->GetOriginName().empty()) {
    name = MySQLInfo().TableIdentifier(table->GetOriginDatabase(), table->GetOriginName());
  } else {
    name = table->GetTableNameFull();
    if (name.empty()) name = table->GetTableName();
    name = MySQLInfo().NormalizeName(name, true);
  }
  struct TKey {
    AnsiString Name;
    std::vector<TNXFieldDesc*> Fields;
    bool Complete = true;
  };
  std::vector<TKey> keys;
  std::unique_ptr<TNXRecordSet> show = CreateRecordSet();
  show->SetProp(prFetchAll, Variant(true));
  show->SetSQL("SHOW INDEX FROM " + name);
  try {
    show->Open();
    TDataHelper reader(show.get());
    reader.AllocBuffer();
    // Non_unique, Key_name, Column_name; a key's columns come in key order.
    while (reader.NextRecord()) {
      const Variant nonUnique = reader.GetFieldValue(2);
      if (nonUnique.IsEmptyOrNull() || nonUnique.AsInt64() != 0) continue;
      const AnsiString keyName = WideToUtf8(reader.GetFieldValue(3).AsWideString());
      const AnsiString column = WideToUtf8(reader.GetFieldValue(5).AsWideString());
      auto key = std::find_if(keys.begin(), keys.end(), [&](const TKey& k) { return k.Name == keyName; });
      if (key == keys.end()) key = keys.insert(keys.end(), TKey{keyName, {}, true});
      TNXFieldDesc* field = nullptr;
      for (int32_t i = 0; i < rs.Fields().Count() && !field; ++i) {
        auto* f = dynamic_cast<TNXFieldDesc*>(rs.Fields().Items(i));
        if (f && f->FieldDescKind == TFieldDescKind::fdkData && !f->ParentField() && f->TableInfo == table &&
            valuetext::SameTextAscii(f->ActualName, column))
          field = f;
      }
      if (field)
        key->Fields.push_back(field);
      else
        key->Complete = false;
    }
    show->Close();
  } catch (const Exception&) {
    // No key known (a view, say): rows are named by their values.
    return {};
  }
  std::vector<std::vector<TNXFieldDesc*>> result;
  for (const TKey& k : keys)
    if (k.Complete && !k.Fields.empty()) {
      if (k.Name == "PRIMARY")
        result.insert(result.begin(), k.Fields);
      else
        result.push_back(k.Fields);
    }
  return result;
}

void TODBCMySQLStatement::SetRecordSetSQL(const AnsiString& text) {
  TODBCStatement::SetRecordSetSQL(text);
  const bool driverText = DriverSelectText();
  if (auto* my = dynamic_cast<TMySQLRecordSet*>(FRecordSet.get())) my->PlainSelectText = driverText;
  if (driverText) {
    // One SELECT whose values are all literals: no SET NAMES in it.
    FCharsetCheckedSQL = Command().GetSQL();
    FCharsetCheckedParser = Host().SQLTextParser();
  }
}

bool TODBCMySQLStatement::ControlsTransaction(bool& Starts) {
  Starts = false;
  const TSQLParserClass parser = Host().SQLTextParser();
  return parser != nullptr && TransactionStatement(Command().GetSQL(), parser, Starts);
}

void TODBCMySQLStatement::ApplyCursorOptions() {
  if (const TSQLParserClass parser = Host().SQLTextParser()) {
    const AnsiString& sql = Command().GetSQL();
    if (parser != FCharsetCheckedParser || sql != FCharsetCheckedSQL) {
      if (ChangesCharacterSet(sql, parser)) throw Exception(SCharacterSetChangeRefused);
      FCharsetCheckedSQL = sql;
      FCharsetCheckedParser = parser;
    }
  }
  if (IsCallEscape && !NeedsPrepareBeforeExecute()) RebuildCall();
  TODBCStatement::ApplyCursorOptions();
  if (IsCallEscape) {
    // A plain call reads the final answer of the procedure with its
    // result; a call with output variables reads them with a statement of
    // its own.
    Command().SetProp(prReadOutParams, Variant(!UsesOutVariables));
    FetchIntoBoundBuffers = false;
  }
}

}  // namespace ombrix
