/*
 * Answers requests for a MySQL server's schema information as TData result sets. A getter turns
 * its restrictions into a WHERE clause or a SHOW statement and hands the text to OpenQuery, which
 * runs it on the one record set shared between requests. SELECT results are that live record set;
 * SHOW results are copied through SourceValue into the base class's result store. Running another
 * query therefore closes an answer that was returned directly. Major version 5 is the dividing
 * line, as information_schema first appeared there.
 */
#include "mysql/provider/MyMetaData.h"

#include <cctype>

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "runtime/MemData.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

class TMySQLMetaDataClass : public TNXMetaDataClass {
public:
  const char* ClassName() const override { return "TMySQLMetaData"; }
  std::unique_ptr<TNXMetaData> Create() const override { return std::make_unique<TMySQLMetaData>(); }
};

// Cuts bytes up to 32 from both ends: "  t1 " gives b = 2 and e = 4, so substr(2, 2) is "t1". The
// casts matter where char is signed, because bytes from 128 up would turn negative and be cut as
// blanks, damaging names with non-ASCII letters.
AnsiString Trim(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

AnsiString ToAnsi(const WideString& s) { return Variant(s).AsAnsiString(); }

[[noreturn]] void RestrictionRequired(const char* name) {
  throw Exception(Format(SRestrictionMustBeSet, {AnsiString(name)}));
}

// A name for a SHOW statement: one identifier, quoted when it needs it. A
// name already enclosed in backticks stays as it is only when every backtick
// inside is doubled; otherwise it is quoted again as a whole.
AnsiString ShowName(const AnsiString& name) { return MySQLInfo().QuoteIfNeed(name); }

}  // namespace

const TNXMetaDataClass* TMySQLMetaData::ClassRef() {
  static const TMySQLMetaDataClass cls;
  return &cls;
}

// FRecordSet is a plain pointer kept beside the returned owner and is valid only while that owner
// keeps the object alive. The static_cast relies on the class record creating a TMySQLRecordSet.
std::unique_ptr<TNXRecordSet> TMySQLMetaData::CreateRecordSet() {
  std::unique_ptr<TNXRecordSet> rs = TMySQLRecordSet::ClassRef()->Create();
  rs->SetTrimFixedChar(true);
  FRecordSet = static_cast<TMySQLRecordSet*>(rs.get());
  return rs;
}

// FRecordSet is set only by CreateRecordSet, so the check after QueryRecordSet stops the request
// if that step did not create the record set here.
TMySQLRecordSet& TMySQLMetaData::RecordSet() {
  QueryRecordSet();
  if (!FRecordSet) AssertionFailed("MyMetaData", __LINE__);
  return *FRecordSet;
}

TMySQLConnection& TMySQLMetaData::Connection() {
  auto* c = dynamic_cast<TMySQLConnection*>(RecordSet().GetConnection());
  if (!c) throw Exception(u"Connection is not defined");
  return *c;
}

AnsiString TMySQLMetaData::Restriction(const TStrings& restrictions, const char* name) {
  return Trim(RestrictionValue(restrictions, name));
}

AnsiString TMySQLMetaData::Literal(const AnsiString& value) {
  return Connection().EscapeAndQuoteStr(value, static_cast<int32_t>(value.size()));
}

AnsiString TMySQLMetaData::Unquoted(const AnsiString& value) {
  return MySQLInfo().NormalizeName(value, false, true);
}

// A missing restriction adds nothing and so widens the result instead of matching empty names.
// Quotes are removed first because information_schema holds bare names: with where already filled,
// t1 in backticks appends AND TABLE_NAME = 't1'. The column text goes in unescaped, so callers
// must pass constants.
void TMySQLMetaData::AddCondition(AnsiString& where, const AnsiString& column,
                                  const AnsiString& value) {
  if (value.empty()) return;
  const AnsiString name = Unquoted(value);
  if (!where.empty()) where += " AND ";
  where += column + " = " + Literal(name);
}

AnsiString TMySQLMetaData::SchemaOf(const AnsiString& restriction) {
  if (!restriction.empty()) return Unquoted(restriction);
  return ToAnsi(Connection().GetDatabase());
}

// "view,table" gives 'TABLE', 'VIEW'. An empty result means no type filter, and the callers then
// leave out the IN condition, since IN () is not valid SQL.
AnsiString TMySQLMetaData::GetTypesForSQL(const AnsiString& list) {
  AnsiString r;
  for (const AnsiString& t : ParseTypes(list)) {
    if (t.empty()) continue;
    if (!r.empty()) r += ", ";
    r += Literal(t);
  }
  return r;
}

// The answer is the record set itself, not a copy, so its rows last only until the next statement
// runs on this object.
TData* TMySQLMetaData::OpenQuery(const AnsiString& sql) {
  TMySQLRecordSet& rs = RecordSet();
  rs.Close();
  rs.SetSQL(sql);
  rs.Open();
  return &rs;
}

// Only the word WHERE and one blank are put in between, so head must end with a blank and tail
// must begin with one.
TData* TMySQLMetaData::QueryWithCondition(const AnsiString& head, const AnsiString& where,
                                          const AnsiString& tail) {
  return OpenQuery(head + (where.empty() ? AnsiString() : "WHERE " + where) + tail);
}

// The copy methods read SHOW rows through this and so deal with plain values whatever form the
// column arrived in. Asking for a column the server did not send gives NULL, not an index error.
Variant TMySQLMetaData::SourceValue(void* rec, int32_t column) {
  TMySQLRecordSet& rs = RecordSet();
  if (column < 1 || column > rs.Fields().Count()) return Variant::Null();
  Variant v;
  rs.GetFieldAsVariant(*rs.Fields().Items(column - 1), rec, v);
  // Blob text is taken out of its shared object, so a result row does not depend on an object of
  // the record set, which ShowAndCopy closes after the copy.
  if (v.IsByRef() && !v.IsArray()) {
    if (auto* blob = dynamic_cast<TBlob*>(v.SharedObject())) {
      if (blob->IsNull()) return Variant::Null();
      return blob->IsUnicode() ? Variant(blob->AsWideString()) : Variant(blob->AsAnsiString());
    }
  }
  if (v.IsByteArray()) {
    const TBytes b = VarToBytes(v);
    return Variant(AnsiString(b.begin(), b.end()));
  }
  return v;
}

// Fetches before it tests for the end, so an empty source adds no rows. A row reaches the store
// only after fill returns; an exception in fill leaves that row out and ends the copy.
void TMySQLMetaData::ForEachSourceRow(const std::function<void(void* rec, int32_t rowNo)>& fill) {
  TMySQLRecordSet& rs = RecordSet();
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  try {
    rs.SetToBegin();
    int32_t n = 0;
    for (rs.GetNextRecord(rec); !rs.GetEOF(); rs.GetNextRecord(rec)) {
      ResultRows().InitRecord();
      fill(rec, n++);
      ResultRows().AppendRecord();
    }
  } catch (...) {
    TData::FreeRecBuf(rec);
    throw;
  }
  TData::FreeRecBuf(rec);
}

// The source must stay open until copy returns, because copy reads its rows from the record set.
// The layout has to exist before the store is opened, and the row buffer before copy fills it.
TData* TMySQLMetaData::ShowAndCopy(const AnsiString& sql, const std::function<void()>& createFields,
                                   const std::function<void()>& copy) {
  OpenQuery(sql);
  try {
    createFields();
    ResultData().Open();
    ResultRows().AllocBuffer();
    copy();
    ResultData().SetToBegin();
  } catch (...) {
    // An error while closing is swallowed here so that the caller sees the first exception, the
    // one that explains the failure.
    try {
      RecordSet().Close();
    } catch (...) {
    }
    throw;
  }
  RecordSet().Close();
  return &ResultData();
}

// For requests the server cannot answer: the caller gets the usual fields and no rows, and no
// statement is sent.
TData* TMySQLMetaData::EmptyLayout(const std::function<void()>& createFields) {
  createFields();
  ResultData().Open();
  ResultData().SetToBegin();
  return &ResultData();
}

// ---- tables ----

TData* TMySQLMetaData::GetTables(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "TABLE_SCHEMA");
  const AnsiString name = Restriction(restrictions, "TABLE_NAME");
  const AnsiString types = Restriction(restrictions, "TABLE_TYPE");
  const AnsiString scope = Restriction(restrictions, "SCOPE");
  TMySQLConnection& c = Connection();
  if (c.GetServerMajor() >= 5) {
    AnsiString where;
    // LOCAL limits the search to the current database and takes the place of a TABLE_SCHEMA
    // restriction, which is then ignored.
    if (UpperAscii(scope) == "LOCAL")
      where = "TABLE_SCHEMA = DATABASE()";
    else
      AddCondition(where, "TABLE_SCHEMA", schema);
    AddCondition(where, "TABLE_NAME", name);
    AnsiString list;
    // "view,table" becomes TABLE_TYPE IN ('BASE TABLE', 'VIEW'); GetTypesForSQL is not used here
    // because it would keep the name TABLE.
    for (const AnsiString& t : ParseTypes(types)) {
      if (t.empty()) continue;
      if (!list.empty()) list += ", ";
      // The server calls a table a BASE TABLE.
      list += Literal(t == "TABLE" ? AnsiString("BASE TABLE") : t);
    }
    if (!list.empty()) {
      if (!where.empty()) where += " AND ";
      where += "TABLE_TYPE IN (" + list + ")";
    }
    return QueryWithCondition(
        "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE FROM "
        "information_schema.TABLES ",
        where, " ORDER BY TABLE_SCHEMA, TABLE_NAME COLLATE utf8_unicode_ci ");
  }
  if (c.GetDatabase().empty()) return EmptyLayout([this] { CreateTablesFields(); });
  AnsiString sql = "SHOW TABLES";
  if (!schema.empty()) sql += " FROM " + ShowName(schema);
  return ShowAndCopy(sql, [this] { CreateTablesFields(); }, [&] { CopyTablesData(schema); });
}

// SHOW TABLES sends only the name, so the schema is worked out once and repeated in the rows.
// Field numbers match the SELECT in GetTables: 2 is TABLE_SCHEMA, 3 is TABLE_NAME.
void TMySQLMetaData::CopyTablesData(const AnsiString& schema) {
  const AnsiString s = SchemaOf(schema);
  ForEachSourceRow([&](void* rec, int32_t) {
    ResultRows().SetFieldValue(2, Variant(s));
    ResultRows().SetFieldValue(3, SourceValue(rec, 1));
  });
}

// ---- columns ----

TData* TMySQLMetaData::GetColumns(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "TABLE_SCHEMA");
  const AnsiString table = Restriction(restrictions, "TABLE_NAME");
  const AnsiString column = Restriction(restrictions, "COLUMN_NAME");
  const AnsiString scope = Restriction(restrictions, "SCOPE");
  TMySQLConnection& c = Connection();
  const int32_t major = c.GetServerMajor(), minor = c.GetServerMinor();
  if (major >= 5) {
    AnsiString where;
    if (scope == "LOCAL")
      where = "TABLE_SCHEMA = DATABASE()";
    else
      AddCondition(where, "TABLE_SCHEMA", schema);
    AddCondition(where, "TABLE_NAME", table);
    AddCondition(where, "COLUMN_NAME", column);
    // True from 5.6 on: 5.5 gives false, 5.6 true by the minor number, and 8.0 true by the major
    // one. On a server whose COLUMNS table lacks DATETIME_PRECISION, naming it would fail the
    // whole query.
    const bool fractions = major > 5 || minor > 5;
    return QueryWithCondition(
        AnsiString("SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, "
                   "COLUMN_NAME, ORDINAL_POSITION POSITION, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH "
                   "DATA_LENGTH, ") +
            (fractions ? "IF(DATETIME_PRECISION IS NULL, NUMERIC_PRECISION, DATETIME_PRECISION) "
                         "DATA_PRECISION, "
                       : "NUMERIC_PRECISION DATA_PRECISION, ") +
            "NUMERIC_SCALE DATA_SCALE, (case IS_NULLABLE when 'YES' then 1 else 0 end) NULLABLE, "
            "COLUMN_DEFAULT DEFAULT_VALUE FROM information_schema.COLUMNS ",
        where, " ORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION ");
  }
  if (table.empty()) RestrictionRequired("TABLE_NAME");
  AnsiString sql = "SHOW COLUMNS FROM " + ShowName(table);
  if (!schema.empty()) sql += " FROM " + ShowName(schema);
  return ShowAndCopy(sql, [this] { CreateColumnsFields(); },
                     [&] { CopyColumnsData(schema, table); });
}

// SHOW COLUMNS sends Field, Type, Null, Key, Default and Extra, hence source columns 1, 2, 3 and
// 5. Fields 7 to 9, which are length, precision and scale in the SELECT of GetColumns, are not
// set; the type text goes to field 6 as sent, for example int(11).
void TMySQLMetaData::CopyColumnsData(const AnsiString& schema, const AnsiString& table) {
  const AnsiString s = SchemaOf(schema);
  const AnsiString t = Unquoted(table);
  ForEachSourceRow([&](void* rec, int32_t rowNo) {
    ResultRows().SetFieldValue(2, Variant(s));
    ResultRows().SetFieldValue(3, Variant(t));
    ResultRows().SetFieldValue(4, SourceValue(rec, 1));
    // SHOW COLUMNS has no ordinal but lists columns in table order, so the 0-based row number plus
    // one is the position.
    ResultRows().SetFieldValue(5, Variant(rowNo + 1));
    ResultRows().SetFieldValue(6, SourceValue(rec, 2));
    const Variant nullable = SourceValue(rec, 3);
    const AnsiString n = nullable.IsEmptyOrNull() ? AnsiString() : UpperAscii(nullable.AsAnsiString());
    ResultRows().SetFieldValue(10, Variant(n == "Y" || n == "YES" ? 1 : 0));
    ResultRows().SetFieldValue(11, SourceValue(rec, 5));
  });
}

// ---- procedures ----

TData* TMySQLMetaData::GetProcedures(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "PROCEDURE_SCHEMA");
  const AnsiString name = Restriction(restrictions, "PROCEDURE_NAME");
  const AnsiString types = Restriction(restrictions, "PROCEDURE_TYPE");
  const AnsiString scope = Restriction(restrictions, "SCOPE");
  if (Connection().GetServerMajor() < 5) return EmptyLayout([this] { CreateProceduresFields(); });
  AnsiString where;
  if (UpperAscii(scope) == "LOCAL")
    where = "ROUTINE_SCHEMA = DATABASE()";
  else
    AddCondition(where, "ROUTINE_SCHEMA", schema);
  AddCondition(where, "ROUTINE_NAME", name);
  const AnsiString list = GetTypesForSQL(types);
  if (!list.empty()) {
    if (!where.empty()) where += " AND ";
    where += "ROUTINE_TYPE IN (" + list + ")";
  }
  return QueryWithCondition(
      "SELECT cast('' as char(1)) PROCEDURE_CATALOG, ROUTINE_SCHEMA PROCEDURE_SCHEMA, ROUTINE_NAME "
      "PROCEDURE_NAME, ROUTINE_TYPE PROCEDURE_TYPE FROM information_schema.ROUTINES ",
      where, " ORDER BY ROUTINE_SCHEMA, ROUTINE_NAME ");
}

// Parameters are not queried as rows: the command fetches the routine's parameter list as text,
// DescribeParams parses it, and the store is filled from the parsed list. That is why this method
// opens the store itself instead of using ShowAndCopy.
TData* TMySQLMetaData::GetProcedureParameters(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "PROCEDURE_SCHEMA");
  const AnsiString name = Restriction(restrictions, "PROCEDURE_NAME");
  if (Connection().GetServerMajor() < 5)
    return EmptyLayout([this] { CreateProcedureParametersFields(); });
  if (name.empty()) RestrictionRequired("PROCEDURE_NAME");
  auto* command = dynamic_cast<TMySQLCommand*>(RecordSet().GetCommand());
  if (!command) AssertionFailed("MyMetaData", __LINE__);
  const AnsiString s = SchemaOf(schema);
  const AnsiString routine = Unquoted(name);
  // The routine of the schema asked for (the current database when none),
  // each part one identifier.
  AnsiString qualified = TMySQLInfo::QuoteIdentifier(routine);
  if (!s.empty()) qualified = TMySQLInfo::QuoteIdentifier(s) + "." + qualified;
  // The command belongs to the record set, so a result still open from an earlier request is
  // closed before the command is used again.
  RecordSet().Close();
  bool isFunction = false;
  AnsiString paramList, returnType;
  command->GetSPParams(qualified, isFunction, paramList, returnType);
  TParamInfos infos;
  if (isFunction) command->DescribeParams(returnType, true, infos, nullptr);
  command->DescribeParams(paramList, false, infos, nullptr);
  CreateProcedureParametersFields();
  ResultData().Open();
  ResultRows().AllocBuffer();
  // A function's return value is described first and takes position 0, so its arguments start at 1
  // as a procedure's do: f(a, b) gives 0, 1, 2 and p(a, b) gives 1, 2.
  int32_t position = isFunction ? 0 : 1;
  for (const TParamInfo& p : infos) {
    ResultRows().InitRecord();
    ResultRows().SetFieldValue(2, Variant(s));
    ResultRows().SetFieldValue(3, Variant(routine));
    ResultRows().SetFieldValue(4, Variant(p.Name));
    ResultRows().SetFieldValue(5, Variant(position++));
    const char* direction = "IN";
    if (p.Direction == TParamDirection::pdOutput || p.Direction == TParamDirection::pdResult)
      direction = "OUT";
    else if (p.Direction == TParamDirection::pdInputOutput)
      direction = "IN/OUT";
    ResultRows().SetFieldValue(6, Variant(AnsiString(direction)));
    ResultRows().SetFieldValue(7, Variant(p.TypeName));
    if (p.Size >= 0) ResultRows().SetFieldValue(8, Variant(p.Size));
    ResultRows().AppendRecord();
  }
  ResultData().SetToBegin();
  return &ResultData();
}

// ---- indexes ----

TData* TMySQLMetaData::GetIndexes(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "TABLE_SCHEMA");
  const AnsiString table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) RestrictionRequired("TABLE_NAME");
  AnsiString sql = "SHOW INDEX FROM " + ShowName(table);
  if (!schema.empty()) sql += " FROM " + ShowName(schema);
  return ShowAndCopy(sql, [this] { CreateIndexesFields(); }, [&] { CopyIndexesData(schema); });
}

TData* TMySQLMetaData::GetIndexColumns(const TStrings& restrictions) {
  const AnsiString schema = Restriction(restrictions, "TABLE_SCHEMA");
  const AnsiString table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) RestrictionRequired("TABLE_NAME");
  AnsiString sql = "SHOW INDEX FROM " + ShowName(table);
  if (!schema.empty()) sql += " FROM " + ShowName(schema);
  return ShowAndCopy(sql, [this] { CreateIndexColumnsFields(); },
                     [&] { CopyIndexColumnsData(schema); });
}

// SHOW INDEX sends one row per indexed column, so an index on (b, c) arrives as two rows and must
// give one. ForEachSourceRow appends a row for each source row, which is why the loop is written
// out here.
void TMySQLMetaData::CopyIndexesData(const AnsiString& schema) {
  const AnsiString s = SchemaOf(schema);
  TMySQLRecordSet& rs = RecordSet();
  void* rec = nullptr;
  rs.AllocRecBuf(rec);
  try {
    rs.SetToBegin();
    AnsiString previous;
    // Without this flag, a first key name that is empty would equal the initial value of previous
    // and be skipped.
    bool first = true;
    for (rs.GetNextRecord(rec); !rs.GetEOF(); rs.GetNextRecord(rec)) {
      const Variant key = SourceValue(rec, 3);
      const AnsiString keyName = key.IsEmptyOrNull() ? AnsiString() : key.AsAnsiString();
      // The rows of one index follow each other: one result row per index.
      if (!first && keyName == previous) continue;
      first = false;
      previous = keyName;
      ResultRows().InitRecord();
      ResultRows().SetFieldValue(2, Variant(s));
      ResultRows().SetFieldValue(3, SourceValue(rec, 1));
      ResultRows().SetFieldValue(5, Variant(s));
      ResultRows().SetFieldValue(6, key);
      // The source says Non_unique and field 7 says the reverse: "0" gives 1, while "1" or NULL
      // gives 0.
      const Variant nonUnique = SourceValue(rec, 2);
      ResultRows().SetFieldValue(
          7, Variant(!nonUnique.IsEmptyOrNull() && nonUnique.AsAnsiString() == "0" ? 1 : 0));
      ResultRows().AppendRecord();
    }
  } catch (...) {
    TData::FreeRecBuf(rec);
    throw;
  }
  TData::FreeRecBuf(rec);
}

// Source columns 5, 4 and 6 of SHOW INDEX are the column name, its place in the index counted from
// 1, and the collation. The schema goes in twice because a MySQL index lives in its table's
// schema.
void TMySQLMetaData::CopyIndexColumnsData(const AnsiString& schema) {
  const AnsiString s = SchemaOf(schema);
  ForEachSourceRow([&](void* rec, int32_t) {
    ResultRows().SetFieldValue(2, Variant(s));
    ResultRows().SetFieldValue(3, SourceValue(rec, 1));
    ResultRows().SetFieldValue(5, Variant(s));
    ResultRows().SetFieldValue(6, SourceValue(rec, 3));
    ResultRows().SetFieldValue(7, SourceValue(rec, 5));
    ResultRows().SetFieldValue(8, SourceValue(rec, 4));
    const Variant collation = SourceValue(rec, 6);
    AnsiString order = collation.IsEmptyOrNull() ? AnsiString() : collation.AsAnsiString();
    // SHOW INDEX marks sort order as A or D; NULL, meaning not sorted, stays an empty string, and
    // other values pass unchanged.
    if (order == "A") order = "ASC";
    else if (order == "D") order = "DESC";
    ResultRows().SetFieldValue(9, Variant(order));
  });
}

// ---- constraints ----

TData* TMySQLMetaData::GetConstraints(const TStrings& restrictions) {
  if (Connection().GetServerMajor() < 5) return EmptyLayout([this] { CreateConstraintsFields(); });
  AnsiString where;
  AddCondition(where, "TABLE_SCHEMA", Restriction(restrictions, "TABLE_SCHEMA"));
  AddCondition(where, "TABLE_NAME", Restriction(restrictions, "TABLE_NAME"));
  AddCondition(where, "CONSTRAINT_NAME", Restriction(restrictions, "CONSTRAINT_NAME"));
  const AnsiString list = GetTypesForSQL(Restriction(restrictions, "CONSTRAINT_TYPE"));
  if (!list.empty()) {
    if (!where.empty()) where += " AND ";
    where += "CONSTRAINT_TYPE IN (" + list + ")";
  }
  return QueryWithCondition(
      "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
      "CONSTRAINT_TYPE, cast('' as char(1)) INDEX_CATALOG, cast('' as char(1)) INDEX_OWNER, "
      "cast('' as char(1)) INDEX_NAME FROM information_schema.table_constraints ",
      where, " ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME");
}

TData* TMySQLMetaData::GetConstraintColumns(const TStrings& restrictions) {
  if (Connection().GetServerMajor() < 5)
    return EmptyLayout([this] { CreateConstraintColumnsFields(); });
  AnsiString where;
  AddCondition(where, "TABLE_SCHEMA", Restriction(restrictions, "TABLE_SCHEMA"));
  AddCondition(where, "TABLE_NAME", Restriction(restrictions, "TABLE_NAME"));
  AddCondition(where, "CONSTRAINT_NAME", Restriction(restrictions, "CONSTRAINT_NAME"));
  AddCondition(where, "COLUMN_NAME", Restriction(restrictions, "COLUMN_NAME"));
  // In KEY_COLUMN_USAGE, ORDINAL_POSITION is the column's place inside the constraint, not inside
  // the table.
  return QueryWithCondition(
      "SELECT cast('' as char(1)) TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, "
      "COLUMN_NAME, ORDINAL_POSITION AS COLUMN_POSITION FROM information_schema.KEY_COLUMN_USAGE ",
      where, " ORDER BY TABLE_SCHEMA, TABLE_NAME, CONSTRAINT_NAME");
}

// ---- databases ----

TData* TMySQLMetaData::GetDatabases(const TStrings&) {
  // SHOW DATABASES does not need information_schema, so no version test is made; restrictions are
  // ignored.
  return ShowAndCopy("SHOW DATABASES", [this] { CreateDatabasesFields(); },
                     [this] { CopyDatabasesData(); });
}

void TMySQLMetaData::CopyDatabasesData() {
  ForEachSourceRow([&](void* rec, int32_t) { ResultRows().SetFieldValue(1, SourceValue(rec, 1)); });
}

}  // namespace ombrix
