/*
 * Shapes the base generator's statements for MySQL, mostly by overriding the hooks it calls while
 * it builds them. Table reads and emptying return their text at once, while counts and locks are
 * written into the shared builders (HeadText, MiddleText, ConditionText, TailText). Row conditions
 * pass through GenerateConditions, which picks the fields, and AddFieldToCondition, which writes
 * one comparison; both leave cases without a MySQL peculiarity to the base class. The connection
 * is found through the bound record set, so some methods need one to be set first.
 */
#include "mysql/provider/MySQLGenerator.h"

#include <algorithm>
#include <set>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

constexpr TMySqlFieldType kTimestampType = 7;
// Stands in for a missing row count, because MySQL's LIMIT cannot give an offset alone: Offset 20
// with Limit -1 becomes "LIMIT 20, 2147483647".
constexpr int32_t kNoLimit = 2147483647;

// Does not return, so the code behind a check may use the tested pointer without testing it again.
[[noreturn]] void GeneratorCheckFailed(int line) { AssertionFailed("MySQLGenerator", line); }

// Cuts control characters as well as blanks from both ends; text made only of them gives an empty
// string. The unsigned casts keep bytes from 0x80 up, such as parts of UTF-8 letters, from
// counting as negative and being cut.
AnsiString Trim(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Gives null for a field descriptor of another class, so callers test the result before reading
// MySQL attributes.
const TMySQLFieldDesc* AsMyField(const TNXFieldDesc* field) {
  return dynamic_cast<const TMySQLFieldDesc*>(field);
}

}  // namespace

TCustomMySQLGenerator::TCustomMySQLGenerator(TSQLGeneratorServiceFactory serviceFactory)
    : TRKSQLGenerator(std::move(serviceFactory)) {}

std::unique_ptr<TRKSQLGenerator> TCustomMySQLGenerator::CloneGenerator() const {
  auto r = std::make_unique<TCustomMySQLGenerator>(FServiceFactory);
  if (FOwnSource)
    r->TRKSQLGenerator::SetRecordSet(FOwnRecordSet);
  else
    r->SetRecordSet(FRecordSet);
  // Options are copied one by one: a new one has to be added here too, or clones will run with its
  // default.
  r->Limit = Limit;
  r->Offset = Offset;
  r->UseHandler = UseHandler;
  r->HandlerIndex = HandlerIndex;
  r->CheckRowVersion = CheckRowVersion;
  r->LockType = LockType;
  r->QuoteEveryName = QuoteEveryName;
  return r;
}

// Null when there is no record set, no command or a connection of another class. CurrentDatabase
// then answers an empty name and table reads leave out the HANDLER open and close, but a quick
// refresh stops with a failed check.
TMySQLConnection* TCustomMySQLGenerator::GetMyConnection() const {
  if (!FRecordSet || !FRecordSet->GetCommand()) return nullptr;
  return dynamic_cast<TMySQLConnection*>(FRecordSet->GetCommand()->GetConnection());
}

AnsiString TCustomMySQLGenerator::CurrentDatabase() const {
  TMySQLConnection* c = GetMyConnection();
  return c ? MyGlue::CurrentDatabase(*c) : AnsiString();
}

// ---- table reads, counts, emptying ----

AnsiString TCustomMySQLGenerator::GenerateTableSQL(const AnsiString& tableName,
                                                   const AnsiString& orderFields) {
  const AnsiString t = MySQLInfo().NormalizeName(tableName, GetQuoteNames());
  const AnsiString count = IntToStr(Limit == -1 ? kNoLimit : Limit);
  // orderFields matters only in this branch; a HANDLER read follows the index named in
  // HandlerIndex.
  if (!UseHandler) {
    AnsiString r = "SELECT * FROM " + t;
    if (!orderFields.empty()) r += " ORDER BY " + orderFields;
    if (Limit != -1 || Offset != 0) r += " LIMIT " + IntToStr(Offset) + ", " + count;
    return r;
  }
  AnsiString r;
  TMySQLConnection* c = GetMyConnection();
  // Opening, reading and closing go out as one text of three statements, which needs protocol 4.1
  // on both sides. Otherwise only the READ is written, and the handler must be open already.
  const bool open = c && c->GetIsClient41() && c->GetIsServer41();
  if (open) r = "HANDLER " + t + " OPEN; ";
  r += "HANDLER " + t + " READ";
  // Trims the public property itself, not a copy.
  HandlerIndex = Trim(HandlerIndex);
  bool first = true;
  if (!HandlerIndex.empty()) {
    r += " " + HandlerIndex;
    std::unique_ptr<TSQLParser> parser = TMyParser::ClassInfo()->Create(HandlerIndex);
    parser->SkipBlanks = true;
    parser->SkipComments = true;
    AnsiString lexem;
    parser->GetNext(lexem);
    parser->GetNext(lexem);
    // The second token tells whether the clause carries key values: "idx = (5)" is complete as it
    // stands, while a bare "idx" needs a direction and becomes "idx FIRST".
    first = lexem != "=" && lexem != "<" && lexem != ">";
  }
  if (first) r += " FIRST";
  const AnsiString filter = FService->GetFilterSQL();
  if (!filter.empty()) r += " WHERE " + filter;
  r += " LIMIT " + IntToStr(Offset) + ", " + count;
  if (open) r += "; HANDLER " + t + " CLOSE";
  return r;
}

// Finds the cut points by tokens, so that words inside strings or comments are not taken for
// keywords, and then splices the count into the original text. Apart from spacing, "SELECT a FROM
// t" becomes "SELECT COUNT(*) FROM t", and "SELECT DISTINCT a FROM t" becomes "SELECT
// COUNT(DISTINCT a) FROM t".
AnsiString TCustomMySQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  // The result is appended to HeadText, so text of an earlier statement has to go first.
  Clear();
  if (!FRecordSet) GeneratorCheckFailed(__LINE__);
  const TSQLParserClass parserClass = GetParserClass();
  const AnsiString sql =
      _SetOrderBy(useBaseSQL ? FRecordSet->GetBaseSQL() : FRecordSet->GetSQL(), AnsiString(),
                  parserClass);
  std::unique_ptr<TSQLParser> parser = parserClass->Create(sql);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  AnsiString lexem;
  int code;
  do {
    code = parser->GetNext(lexem);
  } while (code != tokEnd && code != lxSELECT);
  if (code != lxSELECT) return AnsiString();
  const auto p1 = static_cast<size_t>(parser->CurrPos());
  bool distinct = false, aliased = false, atFrom = false;
  code = parser->GetNext(lexem);
  if (code == lxDISTINCT || code == lxMyDISTINCTROW) {
    distinct = true;
    for (;;) {
      code = parser->GetNext(lexem);
      // An AS inside an expression, as in CAST(a AS CHAR), stops the scan too; it only leads to
      // the wrapped form below, which counts the same rows.
      if (code == tokEnd || code == lxAS || code == lxFROM) break;
    }
    if (code == tokEnd) return AnsiString();
    aliased = code == lxAS;
    // The FROM of the statement is the one at depth 0 (a FROM met above
    // may belong to a subquery of the select list): count again from the
    // first token behind SELECT.
    parser->ToBegin();
    do {
      code = parser->GetNext(lexem);
    } while (code != tokEnd && code != lxSELECT);
    code = parser->GetNext(lexem);
  }
  int depth = 0;
  // Starts with the token already read. In "SELECT (SELECT MAX(x) FROM u), b FROM t" the first
  // FROM is met at depth 1 and passed over.
  for (; code != tokEnd; code = parser->GetNext(lexem)) {
    if (code == lxLeftParen) {
      ++depth;
    } else if (code == lxRightParen) {
      --depth;
    } else if (code == lxFROM && depth == 0) {
      atFrom = true;
      break;
    }
  }
  if (!atFrom) return AnsiString();
  const auto fromStart = static_cast<size_t>(parser->PrevPos());
  // LIMIT after FROM, and the end of the statement.
  bool limit = false;
  size_t p3 = sql.size();
  for (;;) {
    code = parser->GetNext(lexem);
    if (code == tokEnd) break;
    if (code == lxLIMIT) limit = true;
    if (code == lxSemicolon) {
      // The wrapped form must close its parenthesis before the semicolon, so the statement is cut
      // here and the rest is put back behind it.
      p3 = static_cast<size_t>(parser->PrevPos());
      break;
    }
  }
  AnsiString text;
  // Aliases are not allowed inside COUNT(), and a LIMIT beside COUNT would bound the single result
  // row instead of the rows counted. Both cases therefore count over the whole statement as a
  // derived table q.
  if (aliased || limit)
    text = sql.substr(0, p1) + " COUNT(*) FROM (SELECT " + sql.substr(p1, p3 - p1) + ") q" +
           sql.substr(p3);
  else if (distinct)
    text = sql.substr(0, p1) + " COUNT(" + sql.substr(p1, fromStart - p1) + ")" +
           sql.substr(fromStart);
  else
    text = sql.substr(0, p1) + " COUNT(*)" + sql.substr(fromStart);
  HeadText.Append(text);
  return AssembleSQL();
}

// Needs no bound record set, unlike the count; without one the name is normalized with quoting
// off.
AnsiString TCustomMySQLGenerator::GenerateEmptyTableSQL(const AnsiString& tableName) {
  // The name is written as an identifier (each part quoted where it needs
  // it), so that no table name can change the statement.
  const bool quote = FRecordSet != nullptr && GetQuoteNames();
  return "TRUNCATE TABLE " + MySQLInfo().NormalizeName(tableName, quote);
}

AnsiString TCustomMySQLGenerator::GenerateSmartFetchMetaInfoSQL() {
  if (!FRecordSet) GeneratorCheckFailed(__LINE__);
  return FRecordSet->GetSQL();
}

// ---- fields ----

void TCustomMySQLGenerator::AddFieldToUpdateSQL(TRKParamsInfo& paramsInfo, TNXFieldDesc* field,
                                                int index) {
  if (field->TableInfo == nullptr) return;
  TRKSQLGenerator::AddFieldToUpdateSQL(paramsInfo, field, index);
}

void TCustomMySQLGenerator::AddFieldToRefreshSQL(TNXFieldDesc* field) {
  if (field->TableInfo == nullptr) return;
  TRKSQLGenerator::AddFieldToRefreshSQL(field);
}

namespace {

// Whether a row-matching statement finds field's fetched value as ''.
bool FetchedEmpty(const TRowMatching& m, const TNXFieldDesc* field) {
  // Fields are compared by pointer, so the caller must pass the same descriptor object that was
  // entered in EmptyText.
  return m.On && std::find(m.EmptyText.begin(), m.EmptyText.end(), field) != m.EmptyText.end();
}

}  // namespace

void TCustomMySQLGenerator::AddFieldToCondition(TRKParamsInfo& paramsInfo,
                                                AnsiStringBuilder& builder, TNXFieldDesc* field,
                                                _TStatementType kind, int index) {
  if (field == nullptr) GeneratorCheckFailed(__LINE__);
  if (field->TableInfo == nullptr) return;
  const TMySQLFieldDesc* my = AsMyField(field);
  // A comparison with NULL is never true in SQL, so a parameter holding it would find no row. The
  // literal is written directly, and no parameter is added for this field.
  if (kind == _TStatementType::_stRefresh && my && my->MySQLType == kTimestampType &&
      FieldIsNull(field, true)) {
    if (builder.ActualLength() > 0) builder.Append(" AND ");
    builder.Append(GetActualFieldName(field, FRecordSet->UseBaseSQLForRefresh()));
    builder.Append(" = '00000000'");
    return;
  }
  if (kind != _TStatementType::_stRefresh && FetchedEmpty(RowMatching, field)) {
    // The empty string as an empty hexadecimal literal: sql_mode
    // EMPTY_STRING_IS_NULL reads a '' literal as NULL, which matches no
    // row. The bytes compare exactly, as the text condition would.
    if (builder.ActualLength() > 0) builder.Append(" AND ");
    builder.Append(GetActualFieldName(field, false));
    builder.Append(" = x''");
    return;
  }
  TRKSQLGenerator::AddFieldToCondition(paramsInfo, builder, field, kind, index);
}

void TCustomMySQLGenerator::AddExactTextCondition(TRKParamsInfo& paramsInfo, TNXFieldDesc* field,
                                                  _TStatementType kind, int index) {
  if (field->TableInfo == nullptr) return;
  // An empty value is matched byte for byte already (AddFieldToCondition).
  if (FetchedEmpty(RowMatching, field)) return;
  // A CHAR column stores no trailing blanks, yet reads with them to its full
  // length under sql_mode PAD_CHAR_TO_FULL_LENGTH (so a fetched value may
  // hold them too): its bytes are compared without them on both sides.
  const uint16_t t = field->DataType();
  const bool fixed = field->Fixed || t == dtFixedAStr || t == dtFixedWStr;
  // Written to ConditionText with a leading AND, so another condition must already stand there.
  // The three choices on fixed belong together: each RTRIM( opened here is closed by the extra
  // parenthesis in the matching later piece.
  ConditionText.Append(fixed ? " AND CAST(CONVERT(RTRIM(" : " AND CAST(CONVERT(");
  ConditionText.Append(GetActualFieldName(field, false));
  ConditionText.Append(fixed ? ") USING utf8mb4) AS BINARY) = CAST(CONVERT(RTRIM("
                             : " USING utf8mb4) AS BINARY) = CAST(CONVERT(");
  AddParamInfo(paramsInfo, ConditionText, field, kind, TParamDirection::pdInput, index, true);
  ConditionText.Append(fixed ? ") USING utf8mb4) AS BINARY)" : " USING utf8mb4) AS BINARY)");
}

// ---- lock and conditions ----

void TCustomMySQLGenerator::GenerateLockSQL(TRKParamsInfo& paramsInfo,
                                            const TFieldDescList& keyFields,
                                            const TFieldDescList& dataFields, int index) {
  GenerateRefreshSelectHead(keyFields, dataFields);
  MiddleText.Append(" FROM ");
  MiddleText.Append(TableSQL(FTableInfo));
  MiddleText.Append("\nWHERE\n  ");
  // _stLock meets neither special case in GenerateConditions, so the base class chooses these
  // conditions.
  GenerateConditions(paramsInfo, ConditionText, _TStatementType::_stLock, keyFields, dataFields,
                     index);
  TailText.Append("\n");
  // FOR UPDATE keeps other transactions from locking or changing the row, while the shared mode
  // still lets them take shared locks. MySQL expects this clause at the end of the SELECT.
  TailText.Append(LockType == TLockRecordTypeI::ilrImmediately ? "FOR UPDATE"
                                                               : "LOCK IN SHARE MODE");
}

void TCustomMySQLGenerator::GenerateConditions(TRKParamsInfo& paramsInfo,
                                               AnsiStringBuilder& builder, _TStatementType kind,
                                               const TFieldDescList& keyFields,
                                               const TFieldDescList& dataFields, int index) {
  if (kind == _TStatementType::_stRefreshQuick) {
    TNXFieldDesc* stamp = nullptr;
    for (TNXFieldDesc* f : dataFields)
      if (const TMySQLFieldDesc* my = AsMyField(f); my && my->AutoUpdateTimestamp) stamp = f;
    if (!stamp) FService->RaiseError(STimestampFieldRequired);
    TMySQLConnection* c = GetMyConnection();
    if (!c) GeneratorCheckFailed(__LINE__);
    double maxStamp = 0;
    AnsiString qualifier;
    if (auto* table = dynamic_cast<TMyTableInfo*>(stamp->TableInfo)) {
      maxStamp = table->MaxTimestamp;
      // Once a table has an alias, MySQL no longer accepts its real name as a qualifier, so the
      // alias comes first.
      qualifier = table->GetTableAlias().empty() ? table->GetTableName() : table->GetTableAlias();
    }
    if (!qualifier.empty()) {
      builder.Append(QuoteName(qualifier));
      builder.Append(".");
    }
    builder.Append(QuoteName(stamp->ActualName));
    // Not a plain ">": a row changed in the same clock tick as the highest stamp read would be
    // missed. The price is that rows with that stamp are fetched again.
    builder.Append(" >= ");
    c->AppendValueToSQL(builder, dtDateTime, Variant(TDateTime(maxStamp)), false, false);
    return;
  }
  // Keys identify the row and the remaining conditions prove it unchanged: the table's timestamp
  // alone if a value was fetched, otherwise the data fields.
  if (CheckRowVersion &&
      (kind == _TStatementType::_stUpdate || kind == _TStatementType::_stDelete)) {
    std::set<int32_t> keyNumbers;
    for (TNXFieldDesc* f : keyFields) {
      AddFieldToCondition(paramsInfo, builder, f, kind, index);
      keyNumbers.insert(f->FieldNo);
    }
    TNXFieldDesc* stamp = nullptr;
    if (auto* table = dynamic_cast<TMyTableInfo*>(FTableInfo)) stamp = table->TimestampField;
    if (stamp && !FieldIsNull(stamp, false)) {
      AddFieldToCondition(paramsInfo, builder, stamp, kind, index);
      return;
    }
    if (dataFields.empty()) GeneratorCheckFailed(__LINE__);
    // Key fields are already in the condition and BLOBs are left out. With key field 1 and data
    // fields 1, 2 and 3, where 3 is a BLOB, only field 2 is added here.
    for (TNXFieldDesc* f : dataFields)
      if (!f->IsBlob() && keyNumbers.count(f->FieldNo) == 0)
        AddFieldToCondition(paramsInfo, builder, f, kind, index);
    return;
  }
  TRKSQLGenerator::GenerateConditions(paramsInfo, builder, kind, keyFields, dataFields, index);
}

}  // namespace ombrix
