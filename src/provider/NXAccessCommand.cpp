// The abstract command: parameter markers, statement kinds, properties and
// batch execution of parameter arrays.
#include <atomic>

#include "conversion/NXDataTypeMap.h"
#include "provider/NXAccess.h"

namespace ombrix {

namespace {

// Token codes compared with what the lexer returns; the marker search branches on them, so they
// must stay equal to the lexer's own numbering.
constexpr int lxColon = 16;
constexpr int lxQuestion = 21;
constexpr int lxAt = 22;

// Codes above 28 count as keywords, which lets a reserved word serve as a parameter name after a
// colon.
bool IsKeywordCode(int code) { return code > 28; }

// A lexer of the class over the text, set up for marker search: blanks
// come back as tokens, comments are skipped, string tokens keep their
// quotes, "." is the decimal separator.
std::unique_ptr<TSQLParser> CreateMarkerParser(TSQLParserClass cls, const AnsiString& text) {
  auto parser = cls->Create(text);
  // Blank tokens mark where a name ends: ":1 abc" gives the name "1", while ":1abc" is joined into
  // "1abc". With blanks skipped the two would look the same.
  parser->SkipBlanks = false;
  parser->SkipComments = true;
  parser->KeepQuotes = true;
  parser->DecimalSeparator = '.';
  return parser;
}

// 1-based position of the last token's first character, and the position
// after it.
int32_t TokenStart(const TParser& p) { return static_cast<int32_t>(p.PrevPos()) + 1; }
// The end is exclusive, so end minus start is the token's length, and callers subtract 1 again to
// index into the string.
int32_t TokenEnd(const TParser& p) { return static_cast<int32_t>(p.CurrPos()) + 1; }

}  // namespace

// ---- class reference defaults ----

TSQLParserClass TNXCommandClass::GetParserClass() const {
  // A provider must supply its lexer class.
  NXAccessCheckFailed("GetParserClass");
}

std::unique_ptr<TSQLInfo> TNXCommandClass::CreateSQLInfo(TSQLParserClass parserClass) const {
  return std::make_unique<TSQLInfo>(parserClass);
}

TTableInfoClass TNXCommandClass::GetTableInfoClass() const { return TNXTableInfo::ClassInfo(); }

const TParamDescClass* TNXCommandClass::GetParamDescClass() const { return TParamDescClass::Base(); }

// The shared static object lives until the program ends, so the returned pointer must not be
// deleted.
const TNXMapRulesClass* TNXCommandClass::GetMapRulesClass() const {
  static const TNXMapRulesClass base;
  return &base;
}

// ---- TNXCommand ----

TNXCommand::TNXCommand() = default;
TNXCommand::~TNXCommand() = default;

std::unique_ptr<TSQLInfo> TNXCommand::CreateSQLInfo() {
  return GetClass()->CreateSQLInfo(GetParserClass());
}

// A connection's info takes precedence. Without a connection the command creates its own on first
// use and keeps it.
TSQLInfo* TNXCommand::GetSQLInfo() {
  if (FConnection) return FConnection->GetSQLInfo();
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

// The counter is shared by the whole process, so names differ between commands and threads;
// relaxed ordering is enough because uniqueness is all that matters. The first name ends in
// 0000000000000001. Prefix and digits take 13 + 16 = 29 characters plus the terminator, which fits
// the 32-byte buffer.
AnsiString TNXCommand::NewBatchSavepointName() {
  static std::atomic<uint64_t> counter{0};
  const uint64_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "SAVEPOINT_BU_%016llX", static_cast<unsigned long long>(n));
  return buf;
}

void TNXCommand::Prepare() { SetCursorState(TCursorState::csPrepared); }

// The inner batch command holds a prepared state of its own, so it is released along with this
// one.
void TNXCommand::UnPrepare() {
  SetCursorState(TCursorState::csInactive);
  if (FBatchCommand && FBatchCommand->GetPrepared()) FBatchCommand->UnPrepare();
}

void TNXCommand::CreateProcCall(const AnsiString&, bool, bool) { NXAccessAbstractError(); }

void TNXCommand::SetCursor(TSharedObject*) { throw Exception(SOperationNotSupported); }

TParamDesc* TNXCommand::AddParam() {
  TParamDesc* p = FParams.Add(GetParamDescClass()->Create());
  p->SetOwner(this);
  return p;
}

// Positions are 1-based places in the rewritten text, not in the source SQL, with the end
// exclusive. The descriptor may be null when a marker has no matching parameter.
void TNXCommand::AddParamPosition(const AnsiString& name, int32_t startPos, int32_t endPos,
                                  TParamDesc* param) {
  TRKParamInfo* info = FParamsInfo.Add();
  info->MarkerName = name;
  info->MarkerStart = startPos;
  info->MarkerEnd = endPos;
  info->Param = param;
}

// Assigning a text resets the statement kind and the batch range to one row at offset 0, so a
// batch range has to be set after the text. With parsing disabled the text is taken as it stands,
// and neither parameters nor marker positions are touched.
void TNXCommand::SetSQL(const AnsiString& value) {
  FSQLType = TParsedSQLType::qtUnparsed;
  FBatchIters = 1;
  FBatchOffset = 0;
  FSQL = value;
  if (FDisableSQLParsing)
    FFinalSQL = value;
  else
    FFinalSQL = ParseSQL(value, &FParams, AnsiString());
}

// Copies the text in pieces and puts "?" in place of each parameter marker. For "a=:x+1" the colon
// is at 3, so "a=" is copied, "?" is appended and recorded at 3 to 4, copying resumes at 5, and
// the tail "+1" gives "a=?+1". With a null parameter list the marker becomes prefix plus name, and
// no position is recorded.
AnsiString TNXCommand::ParseSQL(const AnsiString& sql, TParamDescs* params,
                                const AnsiString& renamePrefix) {
  FParamsInfo.Clear();
  if (FCreateParamsFromSQL && params) params->Clear();
  // This shortcut leaves FSQLType alone. After SetSQL it is still qtUnparsed, and IsValidBatchSQL
  // then works out the kind on demand.
  if (sql.find(':') == AnsiString::npos && sql.find('?') == AnsiString::npos) return sql;

  FSQLType = TParsedSQLType::qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  const char leftQuote = info->LeftQuote();
  const char rightQuote = info->RightQuote();
  AnsiStringBuilder builder(static_cast<int32_t>(sql.size() + sql.size() / 2 + 1));
  auto parser = CreateMarkerParser(GetParserClass(), sql);

  int32_t copied = 1;  // 1-based position up to which the text is copied
  int prevCode = tokEnd;
  // The ordinal advances for each colon or question mark token handled here, even one that proves
  // not to be a parameter, so generated names can skip numbers.
  int ordinal = 0;
  AnsiString lexem;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == tokEnd) break;
    if (code == lxColon || code == lxQuestion) {
      const int32_t markerStart = TokenStart(*parser);
      // The text before the marker must be in the builder first, because ParseSQLParam takes the
      // marker's position from the builder's length.
      builder.Append(sql, copied - 1, markerStart - copied);
      copied = markerStart;
      const int32_t before = builder.ActualLength();
      ParseSQLParam(builder, *parser, params, leftQuote, rightQuote, renamePrefix, code,
                    prevCode, ordinal++);
      // An unchanged length means the colon was no parameter. The copy position then stays on the
      // colon, so it and the tokens read after it reach the output with the next piece.
      if (builder.ActualLength() != before) {
        // The marker was replaced: copying goes on after what it consumed.
        copied = TokenEnd(*parser);
      }
      prevCode = code;
      continue;
    }
    // The kind stays open until a token decides it; after that, RETURNING is the one keyword that
    // can still change it, and just for insert and update.
    if (FSQLType == TParsedSQLType::qtUnknown) {
      switch (code) {
        case lxDELETE: FSQLType = TParsedSQLType::qtDelete; break;
        case lxINSERT: FSQLType = TParsedSQLType::qtInsert; break;
        case lxSELECT:
        case lxWITH: FSQLType = TParsedSQLType::qtSelect; break;
        case lxUPDATE: FSQLType = TParsedSQLType::qtUpdate; break;
        default:
          if (code > 0 && info->IsCursorSQLType(code)) FSQLType = TParsedSQLType::qtCursor;
      }
    } else if (code == lxRETURNING && info->DetectReturningSQLType()) {
      if (FSQLType == TParsedSQLType::qtInsert)
        FSQLType = TParsedSQLType::qtInsertReturning;
      else if (FSQLType == TParsedSQLType::qtUpdate)
        FSQLType = TParsedSQLType::qtUpdateReturning;
    }
    // Blanks are left out so that the label check sees the last meaningful token before a colon.
    if (code != tokBlank) prevCode = code;
  }
  if (copied <= static_cast<int32_t>(sql.size()))
    builder.Append(sql, copied - 1, static_cast<int32_t>(sql.size()) - copied + 1);
  return builder.ToString();
}

void TNXCommand::ParseSQLParam(AnsiStringBuilder& builder, TSQLParser& parser,
                               TParamDescs* params, char leftQuote, char rightQuote,
                               const AnsiString& renamePrefix, int markerCode, int prevCode,
                               int ordinal) {
  AnsiString lexem;
  const AnsiString& text = parser.GetText();
  if (markerCode == lxQuestion) {
    // A "?" the lexer gives as a token is a marker whatever follows it (an
    // operator, ";", a bracket): the places found here are the ones the
    // statement counted its parameters by.
    if (params) {
      TParamDesc* param = nullptr;
      // Either a new descriptor is created, or an existing one is matched by order: the count of
      // positions recorded so far is the index of this marker's parameter. With two parameters, a
      // third marker finds 2 < 2 false and is recorded with a null descriptor.
      if (FCreateParamsFromSQL) {
        param = AddParam();
        param->SetName("p" + std::to_string(ordinal));
      } else if (FParamsInfo.Count() < params->Count()) {
        param = params->GetItems(FParamsInfo.Count());
      }
      builder.Append('?');
      const int32_t pos = builder.ActualLength();
      AddParamPosition("p" + std::to_string(ordinal), pos, pos + 1, param);
      CheckSQLParamType(builder, parser, param);
    } else {
      builder.Append(renamePrefix + "p" + std::to_string(ordinal));
    }
    return;
  }
  int code = parser.GetNext(lexem);
  bool at = false;
  if (code == lxAt) {
    at = true;
    code = parser.GetNext(lexem);
  }
  const bool nameToken = code == tokIdent || code == tokNumber || IsKeywordCode(code);
  // A colon with no name still counts as a marker: "(:, :)" yields p0 and p1, and the result is
  // "(?, ?)".
  const bool unnamed =
      code == tokEnd || code == lxRightParen || code == lxComma || code == tokBlank;
  // A second colon token right after the first ends here too, so "::" stays in the text and the
  // word after it is not taken for a parameter name.
  if ((!nameToken && !unnamed) || IsLabelSyntax(code, prevCode)) {
    // Not a parameter: the caller copies the text as it stands.
    return;
  }

  AnsiString name;
  if (!nameToken) {
    name = "p" + std::to_string(ordinal);
    // The token after a nameless marker belongs to the statement, so it is handed back; at the end
    // of the text there is nothing to return.
    if (code != tokEnd) parser.Back();
  } else {
    // The name is cut from the source text, which keeps the spelling used in the statement.
    name = text.substr(static_cast<size_t>(TokenStart(parser) - 1),
                       static_cast<size_t>(TokenEnd(parser) - TokenStart(parser)));
    if (code == tokNumber) {
      AnsiString next;
      const int nextCode = parser.GetNext(next);
      if (nextCode == tokIdent)
        name += text.substr(static_cast<size_t>(TokenStart(parser) - 1),
                            static_cast<size_t>(TokenEnd(parser) - TokenStart(parser)));
      else if (nextCode != tokEnd)
        parser.Back();
    }
    if (at) name = "@" + name;
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing quote.
    if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
      name = name.substr(1, name.size() - 2);
  }

  if (params) {
    TParamDesc* param = nullptr;
    if (FCreateParamsFromSQL) {
      param = AddParam();
      param->SetName(name);
    } else if (FParamsInfo.Count() < params->Count()) {
      param = params->GetItems(FParamsInfo.Count());
    }
    builder.Append('?');
    const int32_t pos = builder.ActualLength();
    AddParamPosition(name, pos, pos + 1, param);
    CheckSQLParamType(builder, parser, param);
  } else {
    builder.Append(renamePrefix + name);
  }
}

void TNXCommand::ParseSQLType() { ParseSQLType(FFinalSQL); }

// Judges the kind by the first token that is neither blank nor comment, and then scans further
// where that token leaves more than one kind open.
void TNXCommand::ParseSQLType(const AnsiString& sql) {
  FSQLType = TParsedSQLType::qtUnknown;
  TSQLInfo* info = GetSQLInfo();
  auto parser = GetParserClass()->Create(sql);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  AnsiString lexem;
  const int first = parser->GetNext(lexem);
  // The scan uses up the parser's remaining tokens, so it can run just once per parser.
  auto returningFollows = [&]() {
    if (!info->DetectReturningSQLType()) return false;
    int c;
    while ((c = parser->GetNext(lexem)) != tokEnd)
      if (c == lxRETURNING) return true;
    return false;
  };
  switch (first) {
    case lxDELETE: FSQLType = TParsedSQLType::qtDelete; break;
    case lxINSERT:
      FSQLType = returningFollows() ? TParsedSQLType::qtInsertReturning : TParsedSQLType::qtInsert;
      break;
    case lxUPDATE:
      FSQLType = returningFollows() ? TParsedSQLType::qtUpdateReturning : TParsedSQLType::qtUpdate;
      break;
    case lxWITH: FSQLType = TParsedSQLType::qtSelect; break;
    // Keywords count at parenthesis depth 0 alone. "SELECT (SELECT x FROM t)" has its FROM at
    // depth 1, so it is classed as qtSelectProc. INTO outranks FROM when both are present.
    case lxSELECT: {
      bool hasFrom = false, hasInto = false;
      int depth = 0;
      int c;
      while ((c = parser->GetNext(lexem)) != tokEnd) {
        if (c == lxLeftParen) {
          ++depth;
        } else if (c == lxRightParen) {
          // A stray closing parenthesis must not take the depth below 0, or later top-level
          // keywords would be missed.
          if (depth > 0) --depth;
        } else if (depth == 0) {
          if (c == lxFROM) hasFrom = true;
          if (c == lxINTO) hasInto = true;
        }
      }
      if (hasInto)
        FSQLType = TParsedSQLType::qtSelectInto;
      else if (!hasFrom)
        FSQLType = TParsedSQLType::qtSelectProc;
      else
        FSQLType = TParsedSQLType::qtSelect;
      break;
    }
    default:
      if (first > 0 && info->IsCursorSQLType(first)) FSQLType = TParsedSQLType::qtCursor;
  }
}

// The range test depends on the declaration order of TParsedSQLType: a kind inserted between
// qtInsert and qtUpdateReturning would become valid for batches.
bool TNXCommand::IsValidBatchSQL() {
  if (FSQLType == TParsedSQLType::qtUnparsed) ParseSQLType();
  return FSQLType >= TParsedSQLType::qtInsert && FSQLType <= TParsedSQLType::qtUpdateReturning;
}

// Counts markers by parsing FSQL again, then puts back the recorded positions, the statement kind
// and the creation flag, also when parsing throws. Creation is switched off because ParseSQL would
// otherwise clear and rebuild FParams.
int32_t TNXCommand::CountMarkerPlaces() {
  TRKParamsInfo kept = std::move(FParamsInfo);
  // A moved-from list has no guaranteed content, so it is emptied explicitly.
  FParamsInfo.Clear();
  const TParsedSQLType kind = FSQLType;
  const bool create = FCreateParamsFromSQL;
  FCreateParamsFromSQL = false;
  int32_t count = 0;
  try {
    (void)ParseSQL(FSQL, &FParams, AnsiString());
    count = FParamsInfo.Count();
  } catch (...) {
    FParamsInfo = std::move(kept);
    FSQLType = kind;
    FCreateParamsFromSQL = create;
    throw;
  }
  FParamsInfo = std::move(kept);
  FSQLType = kind;
  FCreateParamsFromSQL = create;
  return count;
}

// The inner command is created once and reused by later batches. Its parsing is disabled before it
// receives a text, so batch SQL goes through unchanged.
void TNXCommand::CreateBatchCommand() {
  if (FBatchCommand) return;
  const TNXCommandClass* cls = FConnection ? FConnection->GetCommandClass() : GetClass();
  FBatchCommand = cls->Create();
  FBatchCommand->FBatchOwner = this;
  FBatchCommand->SetConnection(FConnection);
  FBatchCommand->SetProp(prDisableSQLParsing, Variant(true));
  FBatchCommand->FTrimFixedChar = FTrimFixedChar;
}

void TNXCommand::SetBatchCommandText(int32_t iters, int32_t offset) {
  FBatchCommand->SetSQL(GetBatchSQL(iters, offset));
}

void TNXCommand::InternalExecuteBatch(int32_t iters, int32_t offset) {
  if (!FBatchCommand) NXAccessCheckFailed("BatchCommand");
  // The text goes first: SetSQL resets the inner command's batch range, which would wipe out
  // properties set before it.
  SetBatchCommandText(iters, offset);
  FBatchCommand->SetProp(prBatchIters, Variant(iters));
  FBatchCommand->SetProp(prBatchOffset, Variant(offset));
  FBatchCommand->FBatchRowsProcessed = 0;
  FBatchCommand->Execute();
}

// Runs the given range of parameter rows through the inner command. If the transaction was
// inactive, the batch may start its own; if it was active, it may set a savepoint, so that a
// failure leaves the application's earlier work in place.
void TNXCommand::ExecuteBatch(int32_t iters, int32_t offset) {
  // What a batch ran and refused is its own, known from nothing before it.
  FBatchRowsProcessed = 0;
  FBatchRowRefused = -1;
  if (!IsValidBatchSQL()) throw Exception(SInvalidBatchOperation);
  // The array size of the first parameter stands for the rest. With 10 rows, 5 iterations from
  // offset 6 need 11 and are refused. The sum is formed in 64 bits, so large values cannot wrap
  // around and pass.
  if (iters < 0 || offset < 0) throw Exception(SInvalidBatchParameters);
  // A text written by the caller holds its sets' values itself.
  if (!FBatchTextGiven && FParams.Count() > 0 &&
      static_cast<int64_t>(FParams.GetItems(0)->GetArraySize()) <
          static_cast<int64_t>(iters) + offset)
    throw Exception(SInvalidBatchParameters);

  CreateBatchCommand();
  if (!FConnection) NXAccessCheckFailed("Connection");
  TNXTransaction* t = FConnection->GetInternalTransaction();
  // Read before anything is started, since it decides between a transaction of its own and a
  // savepoint.
  const bool wasActive = t->GetInTransaction();
  bool locked = false;
  if (wasActive) {
    // Taken when a transaction was already active, and released on both the success and the
    // failure path.
    t->Lock();
    locked = true;
  }
  AnsiString savepoint;
  // Only a transaction the batch started itself is ended here: one the
  // batch's statements opened on the server (autocommit off) is the
  // application's.
  bool started = false;
  try {
    // A count that differs from the requested one calls for a transaction or savepoint even where
    // the two Need methods do not ask for it.
    const int32_t n = GetBatchIters(iters);
    if ((NeedBatchTransaction() || n != iters) && !wasActive) {
      t->StartTransaction();
      started = true;
    }
    // Testing wasActive keeps a transaction started just above from getting a savepoint as well.
    if ((NeedBatchSavepoint() || n != iters) && t->GetInTransaction() && wasActive) {
      savepoint = NewBatchSavepointName();
      t->Savepoint(savepoint);
    }
    InternalExecuteBatch(iters, offset);
    // A failed commit also lands in the handler below, which rolls back if the transaction is
    // still open.
    if (started && t->GetInTransaction()) t->Commit();
  } catch (...) {
    try {
      if (t->GetInTransaction()) {
        // Without a savepoint or a transaction of its own, the batch undoes nothing here.
        if (!savepoint.empty())
          t->RollbackToSavepoint(savepoint);
        else if (started)
          t->Rollback();
      }
    } catch (...) {
      // The batch's own failure is the one reported.
    }
    // The lock is released before the event fires, so the handler runs without this batch's lock.
    if (locked) t->Unlock();
    if (AfterExecute) AfterExecute(false);
    throw;
  }
  if (locked) t->Unlock();
  // The event is raised outside the try block, so an exception from the handler neither rolls back
  // the finished batch nor fires the event a second time.
  if (AfterExecute) AfterExecute(true);
}

bool TNXCommand::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prSpare5: FSpare5 = value.AsBoolean(); return true;
    case prCreateParamsFromSQL: {
      const bool v = value.AsBoolean();
      // Parsing runs again just on the change from off to on and with a text present; setting the
      // flag when it is already on keeps the existing parameters.
      const bool changedToTrue = v && !FCreateParamsFromSQL;
      FCreateParamsFromSQL = v;
      if (changedToTrue && !FSQL.empty()) ParseSQL();
      return true;
    }
    // Takes effect with the next SetSQL; the current final text is not rebuilt.
    case prDisableSQLParsing: FDisableSQLParsing = value.AsBoolean(); return true;
    case prQuoteNames: FQuoteNames = value.AsBoolean(); return true;
    case prSpare27: FSpare27 = value.AsBoolean(); return true;
    case prSpare28: FSpare28 = value.AsBoolean(); return true;
    // These are accepted without storing anything, so setting them raises no error and changes
    // nothing at this level.
    case prOutParamsRead:
    case prReadOutParams:
    case prBatchRowsProcessed:
    case prQueryTimeout:
    case prSpare92: return true;
    case prBatchIters: FBatchIters = value.AsInteger(); return true;
    case prBatchOffset: FBatchOffset = value.AsInteger(); return true;
    default: NXAccessUnknownProp(id);
  }
}

// Several properties answer with fixed values here: the query timeout reads as 0 whatever was set.
// The batch range can be set but not read, and asking for it ends in the unknown property call.
bool TNXCommand::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prCreateParamsFromSQL: value = Variant(FCreateParamsFromSQL); return true;
    case prDisableSQLParsing: value = Variant(FDisableSQLParsing); return true;
    case prQuoteNames: value = Variant(FQuoteNames); return true;
    case prOutParamsRead: value = Variant(true); return true;
    case prOutParamsReturned:
    case prSpare40:
    case prSpare92: value = Variant(false); return true;
    case prBatchRowsProcessed: value = Variant(FBatchRowsProcessed); return true;
    case prQueryTimeout: value = Variant(0); return true;
    default: NXAccessUnknownProp(id);
  }
}

}  // namespace ombrix
