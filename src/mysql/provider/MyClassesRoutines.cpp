// Stored routines of the MySQL command: the server has no request that
// describes a routine's parameters, so the command reads the routine's
// definition, parses its parameter list and return type into parameter
// descriptors, and writes the text that calls it. OUT and INOUT values come
// back through user variables that a trailing SELECT returns.
#include <algorithm>
#include <cctype>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyParser.h"
#include "provider/NXAccessRecordSet.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// The server's code for a routine that does not exist under the given kind. GetSPParams relies on
// it to tell "not a procedure, try a function" from errors that must reach the caller.
constexpr int32_t kMySQLRoutineNotFound = 1305;
constexpr int64_t kNoPosition = 2147483647;

[[noreturn]] void RoutineCheckFailed(const AnsiString& text) {
  throw EAssertionFailed(text + " (MyClasses)");
}

AnsiString ToAnsi(const WideString& s) { return Variant(s).AsAnsiString(); }

// A value of the record set as text (large objects through their blob).
AnsiString FieldText(TNXRecordSet& rs, const TFieldDesc& field, void* rec, bool& isNull) {
  // Null is settled first, then large objects, then raw bytes; what is left goes through the
  // variant's own text conversion. An empty result with isNull false is therefore a real empty
  // string.
  Variant v;
  rs.GetFieldAsVariant(field, rec, v);
  isNull = v.IsEmptyOrNull();
  if (isNull) return AnsiString();
  if (v.IsByRef()) {
    if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject())) {
      // The variant can hold a blob object that is itself null, so this second test reports it the
      // same way as a null variant.
      if (blob->IsNull()) {
        isNull = true;
        return AnsiString();
      }
      return blob->IsUnicode() ? ToAnsi(blob->AsWideString()) : blob->AsAnsiString();
    }
  }
  if (v.IsByteArray()) {
    // The bytes are copied one for one, so zero bytes and non-ASCII characters keep their values
    // and the length is preserved.
    const TBytes b = VarToBytes(v);
    return AnsiString(b.begin(), b.end());
  }
  return v.AsAnsiString();
}

// Reads columns of the first row of a query (none when it has no rows) and
// releases the record set on every path.
bool ReadFirstRow(TNXConnection& c, const AnsiString& sql, std::initializer_list<int32_t> columns,
                  std::vector<AnsiString>& values, std::vector<bool>& nulls) {
  std::unique_ptr<TNXRecordSet> rs = c.OpenRecordSet(sql);
  if (!rs) return false;
  // Declared outside the try block so that the handler can tell whether a buffer was allocated and
  // has to be freed.
  void* rec = nullptr;
  bool found = false;
  try {
    rs->AllocRecBuf(rec);
    rs->SetToBegin();
    rs->GetNextRecord(rec);
    // The end flag is meaningful only after the first fetch, so an empty result shows up here and
    // returns false with both vectors untouched.
    if (!rs->GetEOF()) {
      found = true;
      for (int32_t col : columns) {
        bool isNull = true;
        AnsiString text;
        // A column the result does not have still adds an empty text marked as null. Both vectors
        // thus gain one entry per requested column, and callers index them by place in the
        // request: for {2}, the value is values[0].
        if (col < rs->Fields().Count()) text = FieldText(*rs, *rs->Fields().Items(col), rec, isNull);
        values.push_back(text);
        nulls.push_back(isNull);
      }
    }
  } catch (...) {
    if (rec) TData::FreeRecBuf(rec);
    // An error while releasing is dropped here so that the rethrow below delivers the one that
    // broke the read.
    try {
      c.ReleaseRecordSet(rs);
    } catch (...) {
    }
    throw;
  }
  if (rec) TData::FreeRecBuf(rec);
  c.ReleaseRecordSet(rs);
  return found;
}

// The comparison is exact, so the word must already be upper case. DescribeParams refines the
// answer afterwards: TINYINT(1) may become dtBool, and dtAStr and dtMemo become their wide forms
// on a Unicode connection.
uint16_t DataTypeOfWord(const AnsiString& word, bool& known) {
  struct TEntry {
    const char* Word;
    uint16_t DataType;
  };
  static constexpr TEntry kTypes[] = {
      {"BIT", dtBool},         {"TINYINT", dtInt8},       {"BOOL", dtInt8},
      {"BOOLEAN", dtInt8},     {"SMALLINT", dtInt16},     {"MEDIUMINT", dtInt32},
      {"INT", dtInt32},        {"INTEGER", dtInt32},      {"BIGINT", dtInt64},
      {"DOUBLE", dtFloat},     {"FLOAT", dtFloat},        {"DECIMAL", dtFloat},
      {"NUMERIC", dtFloat},    {"CHAR", dtAStr},          {"NCHAR", dtAStr},
      {"VARCHAR", dtAStr},     {"NVARCHAR", dtAStr},      {"VARCHARACTER", dtAStr},
      {"ENUM", dtAStr},        {"SET", dtAStr},           {"DATE", dtDate},
      {"TIME", dtTime},        {"TIMESTAMP", dtDateTime}, {"DATETIME", dtDateTime},
      {"YEAR", dtUInt16},      {"BINARY", dtBytes},       {"VARBINARY", dtVarBytes},
      {"TINYBLOB", dtBlob},    {"BLOB", dtBlob},          {"MEDIUMBLOB", dtBlob},
      {"LONGBLOB", dtBlob},    {"GEOMETRY", dtBlob},      {"POINT", dtBlob},
      {"LINESTRING", dtBlob},  {"POLYGON", dtBlob},       {"GEOMETRYCOLLECTION", dtBlob},
      {"MULTIPOINT", dtBlob},  {"MULTILINESTRING", dtBlob}, {"MULTIPOLYGON", dtBlob},
      {"TINYTEXT", dtMemo},    {"TEXT", dtMemo},          {"MEDIUMTEXT", dtMemo},
      {"LONGTEXT", dtMemo},    {"JSON", dtMemo},
  };
  for (const TEntry& e : kTypes)
    if (word == e.Word) {
      known = true;
      return e.DataType;
    }
  known = false;
  return dtUnknown;
}

// A token that can name a parameter or a type: an identifier, or a word of
// the keyword list (MySQL takes many of them as plain names: SET, STATUS,
// END, OFFSET, ...).
bool IsNameToken(int code) { return code == tokIdent || code >= lxALL; }

}  // namespace

// ---- the definition ----

void SplitRoutineDefinition(const AnsiString& definition, TSQLParserClass parserClass,
                            AnsiString& paramList, AnsiString& returnType) {
  // Cleared up front because the early returns below rely on it: a definition that breaks off
  // leaves an empty text, not one from an earlier call.
  paramList.clear();
  returnType.clear();
  std::unique_ptr<TSQLParser> parser = parserClass->Create(definition);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  parser->UpperCaseKeywords = true;
  AnsiString lexem;
  // Reads lexem by reference, so it judges the token fetched last and must be called right after
  // GetNext.
  auto isReturns = [&](int code) {
    return (code == tokIdent || code > 0) && UpperAscii(lexem) == "RETURNS";
  };
  // After a "(": reads up to its matching ")"; false when the text ends
  // first.
  auto skipToClose = [&]() {
    // Depth starts at 1 because the caller has already consumed the opening parenthesis. In "a
    // DECIMAL(10,2))" it goes 1, 2, 1, 0, so the inner pair does not end the list.
    for (int depth = 1;;) {
      const int c = parser->GetNext(lexem);
      if (c == tokEnd) return false;
      if (c == lxLeftParen) ++depth;
      if (c == lxRightParen && --depth == 0) return true;
    }
  };
  // The parameter list: from the first "(" to its match. RETURNS before it
  // means there is none.
  int code;
  int64_t returnsPos = kNoPosition;
  for (;;) {
    code = parser->GetNext(lexem);
    if (code == tokEnd || code == lxLeftParen) break;
    if (isReturns(code)) {
      returnsPos = parser->CurrPos();
      break;
    }
  }
  if (code == lxLeftParen) {
    // The position just behind "(" is the index of the first character inside the list. The cut
    // ends where the closing parenthesis token began, so "p(IN a INT, OUT b DECIMAL(10,2))" gives
    // "IN a INT, OUT b DECIMAL(10,2)".
    const int64_t open = parser->CurrPos();
    if (!skipToClose()) return;
    paramList = TrimBlanks(
        definition.substr(static_cast<size_t>(open), static_cast<size_t>(parser->PrevPos() - open)));
    // RETURNS follows the parameter list.
    for (;;) {
      code = parser->GetNext(lexem);
      if (code == tokEnd) return;
      if (isReturns(code)) {
        returnsPos = parser->CurrPos();
        break;
      }
    }
  }
  // The position serves only as a found flag. When it is set, the parser stands right behind
  // RETURNS, so the next token is the type word.
  if (returnsPos == kNoPosition) return;
  // The type word, and its parenthesised part as written.
  code = parser->GetNext(lexem);
  if (!IsNameToken(code)) return;
  // The token's start (the position the lexer reports includes the blanks
  // and comments it skipped before it).
  const int64_t typeStart = parser->CurrPos() - static_cast<int64_t>(lexem.size());
  AnsiString type = lexem;
  code = parser->GetNext(lexem);
  // With a closed parenthesis the type is cut from the source, as in "VARCHAR(20)"; otherwise the
  // bare word stands.
  if (code == lxLeftParen && skipToClose())
    type = definition.substr(static_cast<size_t>(typeStart),
                             static_cast<size_t>(parser->CurrPos() - typeStart));
  returnType = type;
}

void TMySQLCommand::GetSPParams(const AnsiString& name, bool& isFunction, AnsiString& paramList,
                                AnsiString& returnType) {
  // The outputs are reset before anything can return, so a routine that is not described leaves
  // empty texts and isFunction false unless a later step sets it.
  isFunction = false;
  paramList.clear();
  returnType.clear();
  TMySQLConnection* c = FMyConnection;
  if (!c) RoutineCheckFailed("GetSPParams without a connection");
  const TSQLInfo& info = *GetSQLInfo();
  AnsiString database, object;
  MySQLInfo().SplitObjectName(name, database, object);
  // A database written in the routine name wins over the connection's current one.
  if (!database.empty())
    database = info.NormalizeName(database, false, true);
  else
    database = ToAnsi(c->GetDatabase());
  object = info.NormalizeName(object, false, true);

  Variant embedded;
  c->GetProp(prEmbedded, embedded);
  // Embedded servers and releases 5.0.0 to 5.0.3 are read from the mysql.proc table; 5.0.4 and
  // later use SHOW CREATE.
  const bool systemTable = embedded.AsBoolean() ||
                           (c->GetServerMajor() == 5 && c->GetServerMinor() == 0 &&
                            c->GetServerRelease() < 4);
  std::vector<AnsiString> values;
  std::vector<bool> nulls;
  if (systemTable) {
    if (c->GetServerMajor() <= 4) return;
    auto literal = [&](const AnsiString& s) {
      return c->EscapeAndQuoteStr(s, static_cast<int32_t>(s.size()));
    };
    const AnsiString head = "SELECT type, returns, param_list FROM mysql.proc WHERE name = " +
                            literal(object);
    // The database name is tried as given first, and in lower case only when that finds no row, so
    // an exact match takes precedence.
    bool found = ReadFirstRow(*c, head + " AND db = " + literal(database), {0, 1, 2}, values, nulls);
    if (!found) {
      // ReadFirstRow appends, so the vectors must be empty before another query or the indexes
      // below would point at older values.
      values.clear();
      nulls.clear();
      found = ReadFirstRow(*c, head + " AND LOWER(db) = " + literal(SQLInfoLowerCase(database)),
                           {0, 1, 2}, values, nulls);
    }
    if (!found) return;
    isFunction = UpperAscii(TrimBlanks(values[0])) == "FUNCTION";
    if (!nulls[1]) returnType = values[1];
    if (!nulls[2]) paramList = values[2];
    return;
  }
  // Every part is one identifier: quoted where it needs it, backticks
  // inside doubled.
  const TMySQLInfo& rules = MySQLInfo();
  AnsiString qualified = rules.QuoteIdentifierIfNeed(object);
  if (!database.empty()) qualified = rules.QuoteIdentifierIfNeed(database) + "." + qualified;
  bool found;
  try {
    // Procedures are tried first, so when a procedure and a function share the name, the procedure
    // is described. Column 2 of the answer holds the CREATE text.
    found = ReadFirstRow(*c, "SHOW CREATE PROCEDURE " + qualified, {2}, values, nulls);
  } catch (const EMyError& e) {
    if (e.ErrorCode() != kMySQLRoutineNotFound) throw;
    values.clear();
    nulls.clear();
    // If this query fails too, its error goes to the caller; isFunction is set only once it has
    // succeeded.
    found = ReadFirstRow(*c, "SHOW CREATE FUNCTION " + qualified, {2}, values, nulls);
    isFunction = true;
  }
  // MySQL returns a null definition when the account may not see the routine's text. The lists
  // then stay empty.
  if (!found || nulls[0]) return;
  SplitRoutineDefinition(values[0], GetParserClass(), paramList, returnType);
}

// ---- parameters ----

void TMySQLCommand::DescribeParams(const AnsiString& text, bool isResult, TParamInfos& infos,
                                   TParamDescs* params) {
  // Each pass of the loop reads one parameter: optional direction, name, type word, optional
  // parentheses, then attributes up to a comma. With params null only infos is filled, which
  // leaves the caller's own descriptors alone.
  std::unique_ptr<TSQLParser> parser = GetParserClass()->Create(text);
  parser->SkipBlanks = true;
  parser->SkipComments = true;
  // Names must keep the case they were written in, so keywords are compared through UpperAscii
  // instead.
  parser->UpperCaseKeywords = false;
  // 10,2 is one number token: only the first whole number is a size.
  parser->DecimalSeparator = ',';
  const bool useUnicode = FMyConnection && FMyConnection->GetUseUnicode();
  const TSQLInfo& info = *GetSQLInfo();
  AnsiString lexem;
  int code = parser->GetNext(lexem);
  while (code != tokEnd) {
    // Entries are appended, never reset: for a function the caller describes the return type
    // first, which makes the result entry 0.
    infos.emplace_back();
    const size_t n = infos.size() - 1;
    TParamDesc* desc = nullptr;
    if (params) {
      desc = params->Add(GetParamDescClass()->Create());
      desc->SetOwner(this);
    }
    TParamDirection direction = TParamDirection::pdInput;
    AnsiString name;
    if (isResult) {
      direction = TParamDirection::pdResult;
      name = "Result";
    } else {
      const AnsiString word = UpperAscii(lexem);
      // A parameter without a direction word is an input, as in function definitions. For "a INT"
      // no word matches, so the current token is kept as the name.
      bool hasDirection = true;
      if (word == "IN")
        direction = TParamDirection::pdInput;
      else if (word == "OUT")
        direction = TParamDirection::pdOutput;
      else if (word == "INOUT")
        direction = TParamDirection::pdInputOutput;
      else
        hasDirection = false;
      if (hasDirection) code = parser->GetNext(lexem);
      // The lexer delivers a leading "$" as a separate symbol, so "$" and "id" are joined again to
      // "$id".
      if (code == tokSymbol && lexem == "$") {
        code = parser->GetNext(lexem);
        lexem = "$" + lexem;
      }
      if (!IsNameToken(code)) RoutineCheckFailed(lexem + " in " + text + ", Name = " + name);
      name = lexem;
      code = parser->GetNext(lexem);
    }
    name = info.NormalizeName(name, false, true);
    if (!isResult) infos[n].Name = name;
    if (desc) {
      desc->SetName(name);
      desc->SetParamType(direction);
    }
    infos[n].Direction = direction;
    if (!IsNameToken(code)) RoutineCheckFailed(lexem + " in " + text + ", Name = " + name);
    const AnsiString typeName = UpperAscii(lexem);
    infos[n].TypeName = typeName;
    infos[n].IsUnsigned = false;
    uint16_t dataType = dtUnknown;
    if (desc) {
      bool known = false;
      dataType = DataTypeOfWord(typeName, known);
      // An unknown type is an error only when descriptors are being built; for the caller's own
      // descriptors it just gets no cast in the call text.
      if (!known)
        throw Exception(Format("Unknown column type \"%s\" in \"%s\"", {typeName, text}));
      if (typeName == "YEAR") infos[n].IsUnsigned = true;
      desc->SetDataType(dataType);
    }
    const bool decimal = typeName == "DECIMAL" || typeName == "NUMERIC";
    // -1 means no size yet, so only the first number that converts is taken. VARCHAR(20) gives 20,
    // while the single token "10,2" is not a whole number and leaves -1.
    infos[n].Size = -1;
    for (;;) {
      code = parser->GetNext(lexem);
      // Only commas outside parentheses reach this test, because the inner loop consumes the
      // others; ENUM('a','b') stays one parameter.
      if (code == tokEnd || code == lxComma) break;
      if (code == lxLeftParen) {
        AnsiString inner;
        int depth = 1;
        for (;;) {
          code = parser->GetNext(lexem);
          if (code == tokEnd) break;
          if (code == lxLeftParen) ++depth;
          if (code == lxRightParen && --depth == 0) break;
          // Precision and scale are numbers; nothing else of the definition
          // is written into the call text.
          if (code == tokNumber || code == lxComma) inner += lexem;
          if (code == tokNumber && infos[n].Size == -1) {
            int32_t size;
            if (TryStrToInt(lexem, size)) {
              infos[n].Size = size;
              // This tests for dtAStr, so it has to run before the Unicode step below turns the
              // type into dtWStr.
              if (desc && desc->GetDataType() == dtAStr) desc->SetSize(size);
              // TINYINT(1) becomes a boolean when the option is on; TINYINT(4) stays dtInt8.
              if (desc && desc->GetDataType() == dtInt8 && FTinyInt1AsBoolean && lexem == "1")
                desc->SetDataType(dtBool);
            }
          }
        }
        // The type name then reads "DECIMAL(10,2)" and is used as it stands as the target of a
        // CAST in the call text.
        if (decimal) infos[n].TypeName += "(" + inner + ")";
        if (code == tokEnd) break;
        continue;
      }
      // Other words after the type, such as a character set, are passed over.
      if (UpperAscii(lexem) == "UNSIGNED") infos[n].IsUnsigned = true;
    }
    if (desc && useUnicode) {
      if (desc->GetDataType() == dtAStr) desc->SetDataType(dtWStr);
      else if (desc->GetDataType() == dtMemo) desc->SetDataType(dtWideMemo);
    }
    if (code == lxComma) code = parser->GetNext(lexem);
  }
}

// ---- call text ----

void TMySQLCommand::CreateProcCall(const AnsiString& name, bool needDescribe, bool /*isQuery*/) {
  bool isFunction = false;
  AnsiString paramList, returnType;
  // Without describing and without parameters the definition is not needed, so the server is not
  // asked.
  if (needDescribe || FParams.Count() > 0) GetSPParams(name, isFunction, paramList, returnType);
  // Cleared only after the definition was read, so a failure there leaves the existing descriptors
  // in place.
  if (needDescribe) FParams.Clear();
  TParamInfos infos;
  if (needDescribe || FParams.Count() > 0) {
    TParamDescs* target = needDescribe ? &FParams : nullptr;
    // The result goes first so that a position in FParams means the same entry in infos, which
    // CreateProcCallByParams depends on.
    if (isFunction) DescribeParams(returnType, true, infos, target);
    DescribeParams(paramList, false, infos, target);
  }
  // Matching is by position, so each descriptor needs a declared entry; fewer descriptors than
  // declared pass.
  if (static_cast<size_t>(FParams.Count()) > infos.size())
    RoutineCheckFailed("More parameters than the routine declares");
  AnsiString markerText, namedText;
  CreateProcCallByParams(name, isFunction, infos, markerText, namedText);
  // The texts are complete: no marker parsing, the descriptors stay.
  FSQLType = TParsedSQLType::qtUnparsed;
  // FSQL keeps the readable ":name" form, while FFinalSQL holds the same call with "?" markers.
  FSQL = namedText;
  FFinalSQL = markerText;
  FParamsInfo.Clear();
  FSQLPieces.clear();
}

// For IN a, INOUT b INT, OUT c DATE the marker text is a SET of @b to ?, then CALL p(?, @b, @c),
// then a SELECT of both variables, cast to SIGNED and DATE. The first "?" thus belongs to b and
// the second to a: markers follow the text, not the parameter order.
void TMySQLCommand::CreateProcCallByParams(const AnsiString& name, bool isFunction,
                                           const TParamInfos& infos, AnsiString& markerText,
                                           AnsiString& namedText) {
  const TSQLInfo& info = *GetSQLInfo();
  const AnsiString head =
      AnsiString(isFunction ? "SELECT " : "CALL ") + info.NormalizeName(name, FQuoteNames) + "(";
  // A user variable names one identifier: quoted as a whole (backticks
  // inside doubled) when asked for or needed, never split at dots.
  auto variable = [&](const AnsiString& paramName) {
    const bool quote = FQuoteNames || info.QuotesNeeded(paramName);
    return "@" + (quote ? TMySQLInfo::QuoteIdentifier(paramName) : paramName);
  };
  // The column alias of an OUT value is a string literal of the
  // connection's escaping rules.
  auto literal = [&](const AnsiString& s) {
    if (FMyConnection) return FMyConnection->EscapeAndQuoteStr(s, static_cast<int32_t>(s.size()));
    return MyEscapeAndQuote(s.data(), s.size(), true, TMyMultiByteKind::mbNone);
  };
  AnsiString args, namedArgs, assigns, namedAssigns, outVars, selects;
  bool first = true;
  // For a function, entry 0 is the result, which is the value of the SELECT and not an argument.
  for (int32_t i = isFunction ? 1 : 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams.GetItems(i);
    if (!first) {
      args += ", ";
      namedArgs += ", ";
    }
    first = false;
    switch (p->GetParamType()) {
      case TParamDirection::pdUnknown:
      case TParamDirection::pdInput:
        args += "?";
        namedArgs += ":" + p->GetName();
        break;
      case TParamDirection::pdOutput:
      case TParamDirection::pdInputOutput: {
        const AnsiString v = variable(p->GetName());
        args += v;
        namedArgs += v;
        if (p->GetParamType() == TParamDirection::pdInputOutput) {
          if (!assigns.empty()) {
            assigns += ", ";
            namedAssigns += ", ";
          }
          // The server writes back only into a variable, so an INOUT value is loaded into it
          // beforehand instead of being passed as a marker.
          assigns += v + " = ?";
          namedAssigns += v + " = :" + p->GetName();
        }
        if (!outVars.empty()) {
          outVars += ", ";
          selects += ", ";
        }
        outVars += v;
        AnsiString item = v;
        if (static_cast<size_t>(i) < infos.size()) {
          const TParamInfo& pi = infos[static_cast<size_t>(i)];
          // User variables keep only a few basic types, so a DATE would come back as text. The
          // cast restores the declared type; types not listed here, such as VARCHAR or DOUBLE, are
          // selected as they are.
          const AnsiString& t = pi.TypeName;
          if (t == "TINYINT" || t == "SMALLINT" || t == "MEDIUMINT" || t == "INT" ||
              t == "INTEGER" || t == "BIGINT")
            item = "CAST(" + v + (pi.IsUnsigned ? " AS UNSIGNED)" : " AS SIGNED)");
          else if (t == "YEAR")
            item = "CAST(" + v + " AS UNSIGNED)";
          else if (t == "DATE")
            item = "CAST(" + v + " AS DATE)";
          else if (t == "TIME")
            item = "CAST(" + v + " AS TIME)";
          else if (t == "DATETIME")
            item = "CAST(" + v + " AS DATETIME)";
          else if (t == "TINYBLOB" || t == "BLOB" || t == "MEDIUMBLOB" || t == "LONGBLOB")
            item = "CAST(" + v + " AS BINARY)";
          else if (t.compare(0, 7, "DECIMAL") == 0 || t.compare(0, 7, "NUMERIC") == 0)
            item = "CAST(" + v + " AS " + t + ")";
        }
        // The alias is built from the plain name, so the column is called "@" plus the name even
        // where the variable itself had to be quoted.
        selects += item + " AS " + literal("@" + p->GetName());
        break;
      }
      case TParamDirection::pdResult:
        break;
    }
  }
  markerText = head + args + ")";
  namedText = head + namedArgs + ")";
  // SET has to run before the call that reads the variables, and SELECT after the call that fills
  // them. The text may therefore hold up to three statements, which MySQL accepts in one request
  // only with multiple statements enabled.
  if (!assigns.empty()) {
    markerText = "SET " + assigns + "; " + markerText;
    namedText = "SET " + namedAssigns + "; " + namedText;
  }
  if (!outVars.empty()) {
    markerText += "; SELECT " + selects;
    namedText += "; SELECT " + selects;
  }
}

}  // namespace ombrix
