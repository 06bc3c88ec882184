// The MySQL record set's columns: field descriptors from the server's column
// descriptions, type detection, the tables and aliases the columns come
// from, and the key, data, identity and timestamp fields of updates.
#include <algorithm>
#include <cstring>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Because the call cannot return, code after a failed test may rely on the tested value, as the
// pointers from dynamic_cast are used below without a second check.
[[noreturn]] void Check(int line) { AssertionFailed("MyClasses", line); }

constexpr uint32_t NOT_NULL = 1, PRI_KEY = 2, UNIQUE_KEY = 4, MULTIPLE_KEY = 8, UNSIGNED = 32, ZEROFILL = 64,
                   BINARY = 128, AUTO_INCREMENT = 512, TIMESTAMP = 1024, ON_UPDATE_NOW = 8192,
                   PART_KEY = 16384;

// Names of different length are rejected before two lowered copies are built.
bool SameNames(const AnsiString& a, const AnsiString& b) {
  return a.size() == b.size() && LowerAscii(a) == LowerAscii(b);
}

// True when at least one bit of the mask is set, so a joined mask such as PRI_KEY | UNIQUE_KEY
// asks for either. Where two bits must both be present, the caller makes two calls.
bool Has(uint32_t flags, uint32_t bit) { return (flags & bit) != 0; }

// The keyword occurs in the text (searched from the start).
bool Contains(TSQLParser& parser, const char* word) {
  parser.ToBegin();
  // The parser stays where the search ended. FillTablesAliases uses this to look for COLUMNS
  // behind a SHOW it has just found.
  return parser.ToLexem(AnsiString(word));
}

// k2 occurs after k1.
bool ContainsThen(TSQLParser& parser, const char* k1, const char* k2) {
  parser.ToBegin();
  return parser.ToLexem(AnsiString(k1)) && parser.ToLexem(AnsiString(k2));
}

// Column lengths arrive as unsigned 32-bit numbers. A length of 4294967295 becomes 2147483647
// here, where a plain cast would make it -1.
int32_t ClampLength(uint32_t v) { return v > 2147483647u ? 2147483647 : static_cast<int32_t>(v); }

}  // namespace

// ---- buffer sizes ----

int32_t TMySQLRecordSet::GetBufferSize(uint16_t dataType, int32_t length) const {
  // A dtFmtBCD value takes at least 34 bytes: length 10 gives 34 and length 40 gives 42. Above 64
  // digits the base class decides, as it does for the types not listed.
  switch (dataType) {
    case dtInt8:
    case dtUInt8: return 1;
    case dtFmtBCD:
      if (length <= 64) return length > 33 ? length + 2 : 34;
      break;
    default: break;
  }
  return TNXRecordSet::GetBufferSize(dataType, length);
}

void TMySQLRecordSet::GetDataAsVariant(const void* dataBuf, uint16_t len, uint16_t dataType,
                                       uint16_t subDataType, bool hasParent, bool isFixed, Variant& value,
                                       bool useRollback) {
  if (dataType != dtMyTime) {
    TNXRecordSet::GetDataAsVariant(dataBuf, len, dataType, subDataType, hasParent, isFixed, value, useRollback);
    return;
  }
  // The value is copied out instead of being read through a cast pointer, since a field inside a
  // row buffer need not be aligned for the structure.
  TMyTimeValue t;
  std::memcpy(&t, dataBuf, sizeof t);
  // The variant holds text, with six fractional digits when there are microseconds and none
  // otherwise.
  value = Variant(MyTimeText(t, t.Micro != 0 ? 6 : 0));
}

// The reverse of GetDataAsVariant for dtMyTime. The text is parsed into a local value first, so a
// text that is not a time raises EConvertError before the row buffer is touched. The length
// pointer, limit and scale play no part for this type.
void TMySQLRecordSet::PutDataAsVariant(void* dataBuf, uint8_t* lenPtr, uint16_t dataType, uint16_t limit,
                                       uint16_t scale, bool hasParent, const Variant& value,
                                       bool isDatabaseValue) {
  if (dataType != dtMyTime) {
    TNXRecordSet::PutDataAsVariant(dataBuf, lenPtr, dataType, limit, scale, hasParent, value, isDatabaseValue);
    return;
  }
  const AnsiString text = VarToStr(value);
  TMyTimeValue t;
  if (!TryParseMyTime(text, t)) throw EConvertError(Format("\"%s\" is not a valid time", {text}));
  std::memcpy(dataBuf, &t, sizeof t);
}

// Two dtMyTime values are ordered by signed duration, and the compare options do not matter for
// them. If just one side is dtMyTime, the base class compares.
int32_t TMySQLRecordSet::InternalCompareFieldValue(const void* value, int32_t valueLen, uint16_t valueType,
                                                   const void* fieldValue, int32_t fieldLen, uint16_t fieldType,
                                                   bool hasParent, bool isFixed, TCompareOptions options) {
  if (valueType != dtMyTime || fieldType != dtMyTime)
    return TNXRecordSet::InternalCompareFieldValue(value, valueLen, valueType, fieldValue, fieldLen, fieldType,
                                                   hasParent, isFixed, options);
  auto micros = [](const void* p) {
    TMyTimeValue t;
    std::memcpy(&t, p, sizeof t);
    // The cast on the hours makes the whole sum 64-bit, which it needs: one hour is already
    // 3600000000 microseconds. The sign is applied last, so minus one hour gives -3600000000 and
    // sorts before one second, 1000000.
    const int64_t m = (static_cast<int64_t>(t.Hour) * 3600 + t.Minute * 60 + t.Second) * 1000000 + t.Micro;
    return t.Negative != 0 ? -m : m;
  };
  const int64_t a = micros(value), b = micros(fieldValue);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// A DECIMAL column held as dtFloat is reported as dtBCD for servers from version 5 on. The
// descriptor itself is not changed. It must be a TMySQLFieldDesc, because the decision needs the
// server's own column type.
uint16_t TMySQLRecordSet::GetCorrectedDataType(const TFieldDesc& field) {
  const auto* f = dynamic_cast<const TMySQLFieldDesc*>(&field);
  if (!f) Check(__LINE__);
  if (f->DataType() == dtFloat && (f->MySQLType == myct::Decimal || f->MySQLType == myct::NewDecimal) &&
      FServerPrimaryVer > 4)
    return dtBCD;
  return f->DataType();
}

// ---- describing the columns ----

void TMySQLRecordSet::CreateFieldDescs() {
  // A new description of a result: the tables an earlier statement of this
  // record set named go with that statement's fields, so that the tables
  // (and the table data changes are written to) are this result's own. The
  // passes of smart fetch describe into a spare list while the fields stay.
  if (Fields().Count() == 0 && (SmartFetchState == TSmartFetchState::sfNone ||
                                SmartFetchState == TSmartFetchState::sfMetaInfo))
    TablesInfo().Clear();
  auto parser = FMyCommand->GetParserClass()->Create(FMyCommand->GetSQL());
  parser->SkipComments = true;
  // Blanks must come through as tokens: FillTablesAliases uses them to tell where a qualified
  // table name ends.
  parser->SkipBlanks = false;
  RefreshConnectionFacts();
  TMySQLCommand* cmd = FMyCommand;
  // The kind of statement is not known yet, so it is executed once, normally with a zero limit,
  // just to obtain a result whose columns can be described. The text and its pieces are saved
  // because SetLimit0 changes the command.
  if (cmd->GetCommandType() == TCommandType::ctUnknown) {
    const AnsiString savedSQL = cmd->GetSQL();
    const std::vector<AnsiString> savedPieces = cmd->SQLPieces();
    // Runs after success and after failure. Errors while draining are swallowed so that the
    // statement's text is still put back, and a prepared record set keeps its cursor state.
    auto restore = [&] {
      try {
        DrainResults();
      } catch (...) {
      }
      if (!GetPreparedRS()) cmd->SetCursorState(TCursorState::csInactive);
      // Parsing is off while the saved text is set, because it is the text the command already
      // had. The switch must go back on in both the normal and the failing path, or later
      // statements would not be parsed.
      cmd->SetProp(prDisableSQLParsing, Variant(true));
      try {
        cmd->SetSQL(savedSQL);
      } catch (...) {
        cmd->SetProp(prDisableSQLParsing, Variant(false));
        throw;
      }
      cmd->SetProp(prDisableSQLParsing, Variant(false));
      // The pieces are assigned after SetSQL, so that whatever setting the text did to them is
      // overwritten.
      cmd->SQLPieces() = savedPieces;
    };
    try {
      if (!cmd->GetReadOutParams()) {
        // Keep the parameter descriptors: only the text changes.
        const bool savedCreate = cmd->GetCreateParamsFromSQL();
        cmd->SetProp(prCreateParamsFromSQL, Variant(false));
        cmd->SetLimit0();
        cmd->SetProp(prCreateParamsFromSQL, Variant(savedCreate));
      }
      // The command must have no current or waiting result before it is executed for describing,
      // since Execute would otherwise run over a result still in use.
      if (cmd->GetResult() || cmd->GetNextResult()) Check(__LINE__);
      FOpenNextState = TMyOpenNextState::osNotChecked;
      cmd->Execute();
      // The first result may have no columns, so one step to the next result is tried. If that has
      // none either, no field is created and the check for an empty field list below raises the
      // error.
      if (!cmd->GetResult()) {
        FreeResult(true, true);
        cmd->UseNextResult();
      }
      if (cmd->GetResult()) InternalCreateFieldDescs(*parser);
    } catch (...) {
      restore();
      throw;
    }
    restore();
  } else if (cmd->GetCommandType() == TCommandType::ctCursor) {
    // A cursor command already has its result, so it is described as it stands, without executing
    // or changing the text.
    InternalCreateFieldDescs(*parser);
  }
  // Reached with no fields for other command types and for results without columns. A failure
  // while freeing the result is dropped so that the caller gets SNotRows.
  if (Fields().Count() == 0) {
    try {
      FreeResult(false, true);
    } catch (...) {
    }
    throw Exception(SNotRows);
  }
  // A prepared record set keeps its fields until the result changes; an
  // unprepared one only where its owner allows.
  FDescribedKey = SmartFetchState == TSmartFetchState::sfNone && (MayReuseFieldDescs || GetPreparedRS())
                      ? DescriptionKey()
                      : AnsiString();
}

// Receives the parts of a description key: appends them to Out, or compares
// them with Kept from where the last part ended.
struct TMySQLRecordSet::TDescriptionKeySink {
  // Set for writing a key. Otherwise Kept must be set, because Put then reads it.
  AnsiString* Out = nullptr;
  const AnsiString* Kept = nullptr;
  // The client's number for the kept key's column list (0: compare them).
  uint64_t ColumnsSerial = 0;
  // Offset in Kept of the next part to compare. It does not pass the end of Kept as long as Same
  // is true.
  size_t At = 0;
  bool Same = true;
  void Put(const void* p, size_t n) {
    if (Out) {
      Out->append(static_cast<const char*>(p), n);
      return;
    }
    if (!Same) return;
    // The size test comes first so that memcmp stays inside Kept. With 10 bytes kept, At 8 and a
    // part of 4, only 2 bytes are left: Same turns false and At becomes 12. Later calls return
    // early, so the unsigned subtraction cannot wrap round.
    Same = Kept->size() - At >= n && std::memcmp(Kept->data() + At, p, n) == 0;
    At += n;
  }
};

// One routine both writes and compares the key, so the order of the parts cannot differ between
// the two. It returns false without a connection or a result. DescriptionKey then gives an empty
// key, which the callers take as "nothing kept".
bool TMySQLRecordSet::WriteDescriptionKey(TDescriptionKeySink& sink) {
  TMySQLConnection* c = Connection();
  MYSQL_RES res = FMyCommand ? FMyCommand->GetResult() : nullptr;
  if (!c || !res) return false;
  const AnsiString& sql = FMyCommand->GetSQL();
  sink.Put(sql.data(), sql.size() + 1);  // with its terminating zero
  // These settings steer how columns are described. A further setting that affects FillFieldDesc
  // or DetectFieldType belongs in this list too, or fields described under its old value would be
  // reused.
  const bool flags[] = {ZeroDateAsNull, AllColumnsAsString, NumbersAndDatesAsString, TinyInt1AsBoolean,
                        BinaryColumnsAsString, UseHandler, FUseUnicode, FIsUTF8, FOptimizedBigInt,
                        FNullForZeroSerialDate, FIsClient41, FIsServer41, IsFractionSupported(),
                        PlainSelectText};
  char flagText[sizeof flags];
  for (size_t i = 0; i < sizeof flags; ++i) flagText[i] = flags[i] ? '1' : '0';
  sink.Put(flagText, sizeof flagText);
  const int32_t facts[] = {FServerPrimaryVer, FServerMinorVer, FServerReleaseVer, MyGlue::CharWidth(*c),
                           static_cast<int32_t>(FMyCommand->GetCommandType())};
  sink.Put(facts, sizeof facts);
  const TSQLParserClass parserClass = FMyCommand->GetParserClass();
  // The raw bytes of the class value go into the key, as those of the numbers do, so a key has
  // meaning only inside the running process.
  sink.Put(&parserClass, sizeof parserClass);
  TMySQLAPI& api = MyGlue::Api(*c);
  const uint32_t n = api.mysql_num_fields(res);
  sink.Put(&n, sizeof n);
  const uint64_t serial = api._mysql_field_list_serial(res);
  if (sink.Out) {
    // While writing, the serial is remembered beside the key, and a later comparison can use it to
    // skip the columns. Zero means there is no usable serial. The Same test is still needed,
    // because the serial says nothing about the SQL text, the settings or the server version.
    FDescribedColumnsSerial = serial;
  } else if (serial != 0 && serial == sink.ColumnsSerial && sink.Same) {
    // The same column list as the kept key's: its columns compare equal.
    sink.At = sink.Kept->size();
    return true;
  }
  for (uint32_t i = 0; i < n && sink.Same; ++i) {
    const TMYSQL_FIELD_VIEW column = api._mysql_fetch_field_view(res, i, FUseUnicode);
    for (std::string_view s : {column.Name, column.OrgName, column.Table, column.OrgTable, column.Db}) {
      // Each text is preceded by its length, so that "ab" followed by "c" gives other bytes than
      // "a" followed by "bc".
      const uint32_t len = static_cast<uint32_t>(s.size());
      sink.Put(&len, sizeof len);
      sink.Put(s.data(), s.size());
    }
    const uint32_t numbers[] = {column.Flags, static_cast<uint32_t>(column.FieldType), column.Length,
                                static_cast<uint32_t>(column.CharsetNr), column.Decimals};
    sink.Put(numbers, sizeof numbers);
  }
  return true;
}

AnsiString TMySQLRecordSet::DescriptionKey() {
  AnsiString key;
  TDescriptionKeySink sink;
  sink.Out = &key;
  WriteDescriptionKey(sink);
  return key;
}

bool TMySQLRecordSet::DescriptionKeyIs(const AnsiString& Kept, uint64_t KeptColumnsSerial) {
  TDescriptionKeySink sink;
  sink.Kept = &Kept;
  sink.ColumnsSerial = KeptColumnsSerial;
  // The last test catches a kept key that is longer than the present one. If the old result had
  // one more column, all compared parts could be equal while At stops short of the end.
  return WriteDescriptionKey(sink) && sink.Same && sink.At == Kept.size();
}

void TMySQLRecordSet::ClearFields() {
  // The request to keep the fields holds for one call: it is taken and reset here whether or not
  // it can be granted.
  const bool keep = FKeepFieldsOnClose;
  FKeepFieldsOnClose = false;
  if (keep && !FDescribedKey.empty() && Fields().Count() > 0) {
    // The fields stay for now. CheckFieldDescs decides at the next opening whether they still fit
    // the result.
    FKeptFields = true;
    return;
  }
  FKeptFields = false;
  // The key goes together with the fields it describes, since a key left behind could match a
  // later result that has no fields.
  FDescribedKey.clear();
  TNXRecordSet::ClearFields();
}

void TMySQLRecordSet::CheckFieldDescs() {
  // Both flags are consumed at once, so a kept description gets one chance to be reused, also when
  // a condition below fails.
  const bool kept = FKeptFields;
  FKeptFields = false;
  FKeepFieldsOnClose = false;
  if (kept && MayReuseFieldDescs && !FDescribedKey.empty() && SmartFetchState == TSmartFetchState::sfNone && !Prepared() &&
      Fields().Count() > 0 && FMyCommand->GetCommandType() == TCommandType::ctCursor) {
    // The connection facts are part of the key and must be current before the comparison. If the
    // keys differ, control falls through to the base class.
    RefreshConnectionFacts();
    if (DescriptionKeyIs(FDescribedKey, FDescribedColumnsSerial)) {
      // As after describing: the row buffers follow the result.
      FNullFlags.clear();
      FValueLengths.clear();
      return;
    }
  }
  TNXRecordSet::CheckFieldDescs();
}

// Creates one descriptor for each column of the current result. The tables are filled in on the
// way, and their aliases afterwards from the statement's text.
void TMySQLRecordSet::InternalCreateFieldDescs(TSQLParser& parser) {
  // A prepared record set that already has fields keeps them, and its value buffers are left alone
  // as well.
  if (GetPreparedRS() && Fields().Count() > 0) return;
  FNullFlags.clear();
  FValueLengths.clear();
  const bool showStatement = !PlainSelectText && Contains(parser, "SHOW");
  // Searching the text for keywords is skipped for plain selects. EXPLAIN and DESCRIBE matter only
  // for servers before version 5, whose type column gets its own length in
  // CorrectFieldDisplayLength.
  const bool describeOld = !PlainSelectText && FServerPrimaryVer < 5 &&
                           (Contains(parser, "EXPLAIN") || Contains(parser, "DESCRIBE"));
  MYSQL_RES res = FMyCommand->GetResult();
  if (!res) Check(__LINE__);
  TMySQLAPI& api = MyGlue::Api(*Connection());
  const uint32_t n = api.mysql_num_fields(res);
  if (ColumnsReplacedOnDescribe) {
    // What the replacing description keeps: where the value is in the row
    // and how the server sends it.
    for (uint32_t i = 0; i < n; ++i) {
      const TMYSQL_FIELD_VIEW column = api._mysql_fetch_field_view(res, i, FUseUnicode);
      std::unique_ptr<TFieldDesc> base = CreateFieldDesc();
      auto* field = dynamic_cast<TMySQLFieldDesc*>(base.get());
      if (!field) Check(__LINE__);
      // FieldNo counts from 1 and ActualFieldNo from 0, so the first column gets 1 and 0.
      // ActualFieldNo is the index used with the client library.
      field->FieldNo = static_cast<uint16_t>(i + 1);
      field->ActualFieldNo = static_cast<int32_t>(i);
      field->MySQLType = column.FieldType;
      field->IsBinary = Has(column.Flags, BINARY);
      Fields().Add(std::move(base));
    }
    return;
  }
  // The update bracket must be closed on both ways out, which is why the handler ends it before
  // passing the exception on.
  TablesInfo().BeginUpdate();
  try {
    for (uint32_t i = 0; i < n; ++i) {
      const TMYSQL_FIELD column = api._mysql_fetch_field_direct(res, i, FUseUnicode);
      std::unique_ptr<TFieldDesc> base = CreateFieldDesc();
      auto* field = dynamic_cast<TMySQLFieldDesc*>(base.get());
      if (!field) Check(__LINE__);
      field->FieldNo = static_cast<uint16_t>(i + 1);
      field->ActualFieldNo = static_cast<int32_t>(i);
      FillFieldDesc(*field, column, parser, showStatement, describeOld);
      // The field joins the list only once it is filled, so a failure leaves no half-described
      // field there. Moving the owning pointer does not move the object, so a pointer to it stored
      // by FillFieldDesc stays valid.
      Fields().Add(std::move(base));
    }
  } catch (...) {
    TablesInfo().EndUpdate();
    throw;
  }
  TablesInfo().EndUpdate();
  // This has to follow the loop, because it looks up and corrects fields that must already be in
  // the list.
  if (!PlainSelectText) FillTablesAliases(parser);
}

// Returns the length used for choosing the type and the buffer, and gives the length in characters
// through displayLength. The two differ for text that is kept in bytes.
int32_t TMySQLRecordSet::CorrectFieldDisplayLength(const TMYSQL_FIELD& column, TSQLParser& parser,
                                                   bool showStatement, bool describeOld,
                                                   int32_t& displayLength) {
  const TMySqlFieldType t = column.FieldType;
  // The last test relies on the order of the server's type codes: ENUM, SET, the blobs and the
  // string types are numbered from ENUM upwards.
  const bool textual = t == myct::Null || t == myct::Varchar || t == myct::Json || t >= myct::Enum;
  const bool perChar = textual && column.CharsetNr != 63 && !showStatement &&
                       !(column.OrgTable.empty() && column.Length == 1023);
  // At least 1, because the lengths below are divided by it.
  const int32_t width = std::max<int32_t>(MyGlue::CharWidth(*Connection()), 1);
  const int32_t length = ClampLength(column.Length);
  int32_t len;
  // The server reports text lengths in bytes. With three bytes for a character, VARCHAR(20)
  // arrives as 60: the Unicode case gives 20 for both lengths, and the 8-bit case gives 60 bytes
  // and 20 characters. Date and time columns are divided in both cases.
  if ((perChar && FUseUnicode) ||
      ((t == myct::Timestamp || t == myct::Date || t == myct::Time || t == myct::DateTime) &&
       column.CharsetNr != 63)) {
    len = length / width;
    displayLength = len;
  } else {
    len = length;
    displayLength = perChar ? length / width : length;
  }
  const AnsiString n = LowerAscii(column.Name);
  // Some columns of SHOW results get another length here, and the first matching rule wins. Only
  // the returned length changes, not displayLength. The cheap name tests stand before Contains,
  // which searches the statement again from its start on each call.
  if (showStatement) {
    const int major = FServerPrimaryVer, minor = FServerMinorVer, release = FServerReleaseVer;
    if (n == "status" && len <= 10 && Contains(parser, "STATUS"))
      len = 65535;
    else if ((n == "privilege" || n == "context") && len < 30 && Contains(parser, "PRIVILEGES"))
      len = 40;
    else if ((n == "state" || n == "command") && Contains(parser, "PROCESSLIST"))
      len = len * 3;
    else if (n == "slave_io_state" && len < 80 && ContainsThen(parser, "SLAVE", "STATUS"))
      len = 80;
    else if ((n == "slave_io_running" || n == "slave_sql_running") && len < 3 &&
             ContainsThen(parser, "SLAVE", "STATUS"))
      len = len * 3;
    else if ((n == "last_error" || n == "last_io_error" || n == "last_sql_error") && len < 80 &&
             ContainsThen(parser, "SLAVE", "STATUS"))
      len = 2048;
    else if (n == "create table" && ((major == 4 && minor == 0) || major == 5) && Contains(parser, "CREATE"))
      len = 65535;
    else if ((n == "create procedure" || n == "create function") && major == 5 && Contains(parser, "CREATE"))
      len = 65535;
    else if (n == "user" && major == 5 && release >= 52)
      len = 16;
    else if (n == "host" && major == 5 && release >= 52)
      len = 60;
    // Stands outside the chain, so it applies on top of the rule above: on a 5.0 server a length
    // of 10 becomes 31.
    if (major == 5 && minor == 0 && Contains(parser, "ENGINES")) len = len * 3 + 1;
  }
  if (describeOld && n == "type") len = 65534;
  return len;
}

// Turns one column description into a field. The order matters: the storage length must be in
// DBLength while the type is detected, the display length replaces it afterwards, and Size comes
// last because it needs the final type and length.
void TMySQLRecordSet::FillFieldDesc(TMySQLFieldDesc& field, const TMYSQL_FIELD& column, TSQLParser& parser,
                                    bool showStatement, bool describeOld) {
  AnsiString name = column.Name, orgName = column.OrgName, table = column.Table,
             orgTable = column.OrgTable;
  // Names are the driver's 8-bit text (UTF-8) from the session's bytes.
  name = MyGlue::FromServerText(*Connection(), name);
  orgName = MyGlue::FromServerText(*Connection(), orgName);
  table = MyGlue::FromServerText(*Connection(), table);
  orgTable = MyGlue::FromServerText(*Connection(), orgTable);
  field.Name = name;
  field.ActualName = orgName;
  TSQLInfo* info = FMyCommand->GetSQLInfo();
  // A computed column has no table, so its TableInfo stays unset. The update lists treat such
  // fields separately.
  if (!table.empty()) {
    // The entry is found by the name the query uses. For "orders o" the first column adds an entry
    // "o", which is then renamed to orders with alias o. The next column finds the same entry by
    // its alias.
    const int32_t idx = AddSQLObjectIfNeed(table, false);
    TNXTableInfo* ti = TablesInfo().GetItem(idx);
    if (!orgTable.empty()) {
      ti->SetTableName(info->NormalizeName(orgTable, false, true));
      ti->SetOrigin(MyGlue::FromServerText(*Connection(), AnsiString(column.Db)), orgTable);
    }
    ti->SetTableAlias(info->NormalizeName(table, false, true));
    field.TableInfo = ti;
  }
  int32_t displayLength = 0;
  int32_t len = CorrectFieldDisplayLength(column, parser, showStatement, describeOld, displayLength);
  field.IsUnsigned = Has(column.Flags, UNSIGNED);
  field.IsZeroFill = Has(column.Flags, ZEROFILL);
  // The reported length counts the sign and the point, while the precision is wanted.
  // DECIMAL(10,2) arrives as 12 and loses 2. Unsigned it arrives as 11, loses 2 and gets 1 back,
  // as it has no sign. When numbers are delivered as strings, that room is needed and the length
  // stays.
  if (!NumbersAndDatesAsString && (column.FieldType == myct::Decimal || column.FieldType == myct::NewDecimal)) {
    const int32_t d = column.Decimals > 0 ? 2 : 1;
    len -= d;
    displayLength -= d;
    if (field.IsUnsigned) {
      ++len;
      ++displayLength;
    }
    len = std::max(len, 1);
    displayLength = std::max(displayLength, 1);
  }
  field.MySQLType = column.FieldType;
  field.DBType = MyGlue::GetDBType(column.FieldType, column.Length, column.Flags, column.CharsetNr, FIsServer41);
  field.DBLength = std::max(len, 0);
  field.DBScale = static_cast<int32_t>(column.Decimals);
  uint16_t dataType = 0, subDataType = 0;
  int32_t detLen = 0, detScale = 0;
  bool fixed = false;
  DetectFieldType(name, field.DBType, field.DBLength, field.DBScale, field.DBLength, table, dataType,
                  subDataType, detLen, detScale, fixed);
  if (detLen <= 0) {
    // A string or byte column declared without a length (VARBINARY(0), or a
    // text column a mapping rule keeps as a string) has no room in the
    // record: its values are held as a blob or memo.
    switch (dataType) {
      case dtAStr: dataType = dtMemo; break;
      case dtWStr: dataType = dtWideMemo; break;
      case dtBytes:
      case dtVarBytes:
      case dtExtVarBytes:
        dataType = dtBlob;
        subDataType = 0;
        fixed = false;
        break;
      default: break;
    }
  }
  // From here on DBLength holds the display length. The detection above had to see the length used
  // for storage.
  field.DBLength = std::max(displayLength, 0);
  field.CharLength = field.DBLength;
  field.SetDataType(dataType);
  field.SetSubDataType(subDataType);
  // Text of a session whose character set is not UTF-8, kept as 8-bit
  // text, is held as UTF-8: up to three bytes for each of the session's.
  const bool eightBitText = dataType == dtAStr || dataType == dtExtAStr || dataType == dtMemo;
  field.SessionText =
      column.CharsetNr != 63 && eightBitText && Connection() && Connection()->GetTextConverter() != nullptr;
  // Tripled within the 16-bit limit: 100 becomes 300, and 30000 is first cut to 21845, which gives
  // 65535. A memo is left out because its length is not room in the record.
  if (field.SessionText && dataType != dtMemo) detLen = std::min(detLen, 65535 / 3) * 3;
  // Marks 8-bit text that arrives in a character set other than UTF-8 and has no session converter
  // to deal with it.
  field.ForeignText = eightBitText && FIsServer41 && column.CharsetNr != 63 && !field.SessionText &&
                      !MySQLCollationIsUtf8(column.CharsetNr);
  // Length is a 16-bit field. Without the limit, 65536 would be stored as 0.
  field.Length = static_cast<uint16_t>(std::clamp(detLen, 0, 65535));
  field.Scale = static_cast<uint16_t>(std::clamp(detScale, 0, 65535));
  field.Fixed = fixed;
  field.ReadOnly = column.FieldType == myct::Null;
  field.IsAutoIncrement = Has(column.Flags, AUTO_INCREMENT);
  field.Nullable = !Has(column.Flags, NOT_NULL);
  // A NOT NULL column that is auto-increment or TIMESTAMP is not required, so for it Nullable and
  // Required are both false.
  field.Required = Has(column.Flags, NOT_NULL) && !field.IsAutoIncrement && column.FieldType != myct::Timestamp;
  field.IsBinary = Has(column.Flags, BINARY);
  field.IsKey = Has(column.Flags, PRI_KEY | UNIQUE_KEY | MULTIPLE_KEY | PART_KEY);
  field.IsPrimaryKey = Has(column.Flags, PRI_KEY);
  // Versions from 5.1.23 on must report both flags, while for 5.1.22 and older the TIMESTAMP flag
  // alone is enough.
  const bool after5122 = FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 1) ||
                         (FServerPrimaryVer == 5 && FServerMinorVer == 1 && FServerReleaseVer >= 23);
  field.AutoUpdateTimestamp = after5122 ? (Has(column.Flags, TIMESTAMP) && Has(column.Flags, ON_UPDATE_NOW))
                                        : Has(column.Flags, TIMESTAMP);
  // The field is recorded with its table, from where GetTimestampField reads it when the table is
  // updated.
  if (field.AutoUpdateTimestamp && field.TableInfo) MyGlue::SetTimestampField(*field.TableInfo, &field);
  field.Size = GetBufferSize(field.DataType(), field.Length);
}

// Decides in stages: a mapping rule or else the string settings and the default mapping, then the
// subtype, then the extended types for long values, and finally length and scale. Later stages may
// replace what earlier ones set.
void TMySQLRecordSet::DetectFieldType(const AnsiString& fieldName, uint16_t dbType, int32_t dbLength,
                                      int32_t dbScale, int32_t length, const AnsiString& tableName,
                                      uint16_t& dataType, uint16_t& subDataType, int32_t& len,
                                      int32_t& scale, bool& fixed) {
  len = 0;
  scale = 0;
  subDataType = 0;
  fixed = false;
  dataType = 0;
  bool mapped = false;
  // A mapping rule goes before AllColumnsAsString and NumbersAndDatesAsString, and its type is
  // also spared the change of long strings to memos below.
  if (TFetchConverter* conv = GetMapFetchConverter(fieldName, dbType, dbLength, dbScale)) {
    dataType = conv->InternalDataType;
    if (dbType == myTime && dataType == dtDateTime) subDataType = dtTime;
    fixed = dbType == myChar || dbType == myBinary || dbType == myEnum || dbType == mySet;
    mapped = true;
  }
  if (!mapped) {
    // Both ranges depend on the numeric order of the type constants. Blob, text and JSON columns
    // keep their own type even when all columns are wanted as strings.
    const bool lob = (dbType >= myTinyBlob && dbType <= myText) ||
                     (dbType >= myLongBlob && dbType <= myJSON);
    if (AllColumnsAsString && !lob) {
      dataType = dtAStr;
    } else if (NumbersAndDatesAsString && dbType >= myBit && dbType <= myYear) {
      dataType = dtAStr;
    } else {
      MyGlue::MySQLTypeToDataType(dbType, length, TinyInt1AsBoolean, FOptimizedBigInt,
                                  BinaryColumnsAsString, FWideText, dataType, fixed);
      if (dbType == myFloat) subDataType = dtSingle;
    }
    if ((dbType == myVarchar || dbType == myVarbinary) && length == 65535 && Strings65535ToMemo &&
        tableName.empty())
      dataType = dbType == myVarbinary ? dtBlob : (FWideText ? dtWideMemo : dtMemo);
    // Strings over 255 become memos unless long strings are to be kept. Strings of length zero
    // become memos in either case, as they would have no room in the record.
    if ((!FKeepLongStrings && dbLength > 255) || dbLength == 0) {
      if (dataType == dtAStr) dataType = dtMemo;
      else if (dataType == dtWStr) dataType = dtWideMemo;
    }
  }
  // Set before the switch, so that a more exact subtype wins: a fixed ENUM ends as dtMyEnum.
  if (fixed) subDataType = dtFixedAStr;
  switch (dbType) {
    case myTinyintUnsigned: subDataType = dtUInt8; break;
    case mySmallintUnsigned: subDataType = dtUInt16; break;
    case myMediumint: subDataType = dtMyMediumInt; break;
    case myMediumintUnsigned: subDataType = dtMyMediumUInt; break;
    case myInteger: subDataType = dtInt32; break;
    case myIntegerUnsigned: subDataType = dtUInt32; break;
    case myBigint: subDataType = dtInt64; break;
    case myBigintUnsigned: subDataType = dtUInt64; break;
    case myFloat: subDataType = dtSingle; break;
    case myDouble: subDataType = dtFloat; break;
    case myDatetime:
      if (dataType == dtSQLTimeStamp) subDataType = dtDateTime;
      break;
    case myTimestamp: subDataType = dtSQLTimeStamp; break;
    case myYear: subDataType = dbLength == 2 ? dtMyYear2 : dtMyYear; break;
    case myTinyBlob:
    case myTinyText: subDataType = dtMyTinyLob; break;
    case myBlob:
    case myText: subDataType = dtMyLob; break;
    case myEnum: subDataType = dtMyEnum; break;
    case mySet: subDataType = dtMySet; break;
    case myMediumBlob:
    case myMediumText: subDataType = dtMyMediumLob; break;
    default: break;
  }
  // Length 31 still stays in the record, and 32 gets an extended type when FInRecordValues is off.
  // For bytes the subtype remembers whether the value was of fixed or variable length.
  if (!FInRecordValues && dbLength > 31) {
    switch (dataType) {
      case dtAStr: dataType = dtExtAStr; break;
      case dtWStr: dataType = dtExtWStr; break;
      case dtBytes:
        dataType = dtExtVarBytes;
        subDataType = dtBytes;
        break;
      case dtVarBytes:
        dataType = dtExtVarBytes;
        subDataType = dtVarBytes;
        break;
      default: break;
    }
  }
  len = (dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo) ? 0 : dbLength;
  // The declared length may be too short for the text of a number, so each type gets enough for
  // its longest value: -128 needs 4 characters, -32768 needs 6, -2147483648 needs 11, and the
  // longest BIGINT needs 20.
  if (dataType == dtAStr && (NumbersAndDatesAsString || AllColumnsAsString)) {
    switch (dbType) {
      case myTinyint:
      case myTinyintUnsigned: len = 4; break;
      case mySmallint:
      case mySmallintUnsigned: len = 6; break;
      case myMediumint:
      case myMediumintUnsigned: len = 9; break;
      case myInteger:
      case myIntegerUnsigned: len = 11; break;
      case myBigint:
      case myBigintUnsigned: len = 20; break;
      case myFloat: len = 24; break;
      case myDouble: len = 34; break;
      default: break;
    }
  }
  // The early return skips the limit of 64 further down. A 65-digit decimal held as text gets
  // length 67, and the test against INT32_MAX keeps the addition from overflowing.
  if (dbType == myDecimal && dbLength > 38) {
    // Held as text: the text needs room for the sign and the point too.
    if (dataType == dtAStr || dataType == dtWStr || dataType == dtExtAStr || dataType == dtExtWStr)
      len = dbLength > INT32_MAX - 2 ? INT32_MAX : dbLength + 2;
    scale = dbScale;
    return;
  }
  switch (dataType) {
    case dtExtAStr:
    case dtExtWStr:
      if (len == 0) len = SizeForFieldsWithZeroLength;
      break;
    case dtBCD: scale = dbScale; break;
    case dtFmtBCD:
      // Uses the same limit of 64 as GetBufferSize, so that the size rule there covers the field.
      len = std::min(len, 64);
      scale = dbScale;
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtODBCDate:
    case dtODBCTime:
    case dtMyTime:
      // Without support for fractional seconds the scale stays 0, whatever the column description
      // says.
      if (IsFractionSupported()) scale = dbScale;
      break;
    case dtODBCDecimal: scale = dbScale; break;
    default: break;
  }
}

// For a prepared statement with a result, true means that the kept fields no longer fit and must
// be described again. An empty key counts as a difference, since nothing is known about the old
// description.
bool TMySQLRecordSet::NeedInitFieldsOnFetch() {
  if (TNXRecordSet::NeedInitFieldsOnFetch()) return true;
  if (!GetPreparedRS() || !FMyCommand->GetResult()) return false;
  // A table changed since the fields were described (columns added, dropped
  // or altered) gives another column list.
  RefreshConnectionFacts();
  return FDescribedKey.empty() || !DescriptionKeyIs(FDescribedKey, FDescribedColumnsSerial);
}

// ---- tables and aliases ----

int32_t TMySQLRecordSet::GetSQLObjectIndex(const AnsiString& name, bool& isAlias) {
  // Finds a table entry by name, then by alias, then by a form without quotes. Returns -1 if none
  // matches. Names come before aliases, so an entry really called x wins over another entry with
  // the alias x.
  isAlias = false;
  TMySQLConnection* c = Connection();
  if (!c) return -1;
  TSQLInfo* info = FMyCommand->GetSQLInfo();
  TSQLObjectInfo parts;
  info->SplitObjectName(name, parts);
  const AnsiString db = info->NormalizeName(!parts.Schema.empty() ? parts.Schema : parts.Catalog, false, true);
  const AnsiString object = info->NormalizeName(parts.Name, false, true);
  AnsiString lookup;
  // The current database is left out of the lookup: with shop as the current database, shop.orders
  // finds the entry orders.
  if (!db.empty() && db != MyGlue::CurrentDatabase(*c))
    lookup = info->QuoteIfNeed(db) + "." + info->QuoteIfNeed(object);
  else
    lookup = info->QuoteIfNeed(object);
  int32_t idx = TablesInfo().IndexByName(lookup);
  if (idx >= 0) return idx;
  idx = TablesInfo().IndexByAlias(lookup);
  if (idx >= 0) {
    isAlias = true;
    return idx;
  }
  // Entries keep a name that needs quotes in either form (`my table` from
  // the statement's text, my table from the server's column description):
  // both stand for one table, so they are compared without their quotes. A
  // name without a dot is one name, whatever quote characters it holds.
  const AnsiString current = MyGlue::CurrentDatabase(*c);
  const bool caseSensitive = TablesInfo().GetCaseSensitive();
  auto canonical = [&](const AnsiString& value) {
    AnsiString d, o;
    // A name quoted as a whole is one name even with a dot inside, so it must not reach
    // SplitObjectName.
    if (TSQLInfo::IsProperlyQuoted(value, '`', '`')) {
      o = TSQLInfo::UnquoteWith(value, '`', '`');
    } else if (value.find('.') == AnsiString::npos) {
      o = value;
    } else {
      TSQLObjectInfo p;
      info->SplitObjectName(value, p);
      d = info->NormalizeName(!p.Schema.empty() ? p.Schema : p.Catalog, false, true);
      o = info->NormalizeName(p.Name, false, true);
    }
    if (d == current) d.clear();
    // The zero character separates database and table. Without it, database "a" with table "bc"
    // would equal "ab" with "c".
    AnsiString key = d + '\0' + o;
    return caseSensitive ? key : SQLInfoUpperCase(key);
  };
  const AnsiString wanted = canonical(name);
  for (int32_t i = 0; i < TablesInfo().GetCount(); ++i) {
    const TNXTableInfo* t = TablesInfo().GetItem(i);
    if (!t->GetTableName().empty() && canonical(t->GetTableName()) == wanted) return i;
  }
  for (int32_t i = 0; i < TablesInfo().GetCount(); ++i) {
    const TNXTableInfo* t = TablesInfo().GetItem(i);
    if (!t->GetTableAlias().empty() && canonical(t->GetTableAlias()) == wanted) {
      isAlias = true;
      return i;
    }
  }
  return -1;
}

// Returns the index of an entry that matches by name or alias, and adds one only if there is none.
// Repeated calls for the columns of one table therefore share an entry.
int32_t TMySQLRecordSet::AddSQLObjectIfNeed(const AnsiString& name, bool /*flag*/) {
  if (!FTablesInfo) Check(__LINE__);
  const AnsiString n = FMyCommand->GetSQLInfo()->NormalizeName(name, false, false);
  const int32_t idx = GetSQLObjectIndex(n);
  if (idx != -1) return idx;
  TNXTableInfo* ti = TablesInfo().Add();
  ti->SetTableName(n);
  return TablesInfo().IndexOf(ti);
}

// Reads the tables and aliases from the statement's text and matches them with the entries made
// from the column descriptions. A HANDLER statement names one table. SHOW COLUMNS and DESC just
// get their type column widened.
void TMySQLRecordSet::FillTablesAliases(TSQLParser& parser) {
  TSQLInfo* info = FMyCommand->GetSQLInfo();
  AnsiString text;
  auto next = [&]() { return parser.GetNext(text); };
  auto nextNonBlank = [&]() {
    int code;
    do {
      code = parser.GetNext(text);
    } while (code == tokBlank || code == tokComment);
    return code;
  };
  parser.ToBegin();
  const bool isHandler = UseHandler && Contains(parser, "HANDLER");
  parser.ToBegin();
  const bool hasSelect = !isHandler && parser.ToLexem(lxSELECT) != tokEnd;
  if (!isHandler && !hasSelect) {
    // SHOW COLUMNS and DESC: the type column is wide.
    bool describe = false;
    if (Contains(parser, "SHOW"))
      describe = parser.ToLexem(AnsiString("COLUMNS"));
    else
      describe = Contains(parser, "DESC") || Contains(parser, "DESCRIBE");
    if (describe) {
      if (TFieldDesc* f = FindField("Type")) {
        f->Length = 256;
        if (!FKeepLongStrings) f->SetDataType(dtMemo);
        // The size was computed for the old type and length, so it must be computed again.
        f->Size = GetBufferSize(f->DataType(), f->Length);
      }
    }
  } else if (isHandler || parser.ToLexem({lxFROM}, true) == lxFROM) {
    if (isHandler) {
      parser.ToBegin();
      parser.ToLexem(AnsiString("HANDLER"));
    }
    bool pendingAlias = false;
    int32_t depth = 0;
    int code = lxComma;
    // Each pass handles one table reference, and the start value lets the first pass in. In "FROM
    // a x JOIN b WHERE", the first pass reads a with alias x and turns JOIN into a comma. The
    // second reads b, finds WHERE and then no UNION, and the loop ends. The guard bounds the
    // number of passes.
    for (int guard = 0; (code == lxComma || code == lxRightParen) && guard < 10000; ++guard) {
      code = nextNonBlank();
      if (code == tokEnd) break;
      AnsiString name, alias;
      if (isHandler) {
        name = text;
      } else {
        // The previous pass closed a derived table, so the token just read is its alias or the AS
        // before it, not a table name.
        if (pendingAlias) {
          name.clear();
        } else {
          if (code == lxLeftParen && depth > 0) {
            name.clear();
            if (parser.ToLexem(std::vector<int>{}, true) == lxRightParen) {
              nextNonBlank();
              name = text;
            }
          } else if (code == lxLeftParen) {
            // A derived table: go on to the FROM inside it and count the level. The loop repeats
            // while that FROM is itself followed by a parenthesis.
            int read = code;
            do {
              name.clear();
              if (parser.ToLexem({lxFROM}, true) != lxFROM) break;
              ++depth;
              read = nextNonBlank();
              name = text;
            } while (read == lxLeftParen);
          } else {
            name = text;
          }
          // The rest of a qualified name.
          if (!name.empty()) {
            bool afterPoint = false;
            for (;;) {
              int c = next();
              if (c == tokBlank || c == tokComment) {
                // Blanks may stand around a point, as in "shop . orders". After a blank the name
                // goes on only if a point comes next or came just before. Otherwise the token is
                // put back to be read as a possible alias.
                const bool wasPoint = afterPoint;
                c = nextNonBlank();
                if (c != lxPoint && !wasPoint) {
                  parser.Back();
                  break;
                }
              }
              // Whatever its code, a token right after a point still belongs to the name, so a
              // keyword can serve as a table name there. The end and the separators stop the name
              // in every case.
              if (c == tokEnd || c == lxRightParen || c == lxComma || c == lxSemicolon ||
                  !(c < 100 || afterPoint)) {
                parser.Back();
                break;
              }
              name += text;
              afterPoint = c == lxPoint;
            }
          }
          code = nextNonBlank();
        }
        if (code != tokEnd && code != lxComma && code != lxSemicolon) {
          if (code == lxAS) {
            nextNonBlank();
            alias = text;
            code = next();
          } else if (code == tokIdent) {
            alias = text;
            code = next();
          } else {
            // The token is no alias but may be the JOIN or WHERE that the search below has to see,
            // so it is put back.
            parser.Back();
          }
          if (pendingAlias) {
            name = alias;
            pendingAlias = false;
          }
          if (code != lxComma) {
            if (!(code == lxRightParen && depth > 1)) {
              // Skips the rest of this reference, such as a join condition. After WHERE, GROUP,
              // HAVING or ORDER, only a UNION can bring more tables, and after a UNION or
              // semicolon the reading resumes at the next FROM.
              code = parser.ToLexem({lxSemicolon, lxComma, lxJOIN, lxWHERE, lxHAVING, lxGROUP, lxORDER, lxUNION},
                                    depth > 0);
              if (code == lxGROUP || code == lxHAVING || code == lxORDER || code == lxWHERE)
                code = parser.ToLexem({lxUNION}, depth > 0);
              if (code == lxSemicolon || code == lxUNION) code = parser.ToLexem({lxFROM}, true);
            }
            // The end of an inner select: the level is left, and the next pass reads the alias of
            // the derived table. Any other separator found counts as a comma, so the loop goes on.
            if (depth > 0 && code == lxRightParen) {
              --depth;
              pendingAlias = true;
            } else if (code != tokEnd) {
              code = lxComma;
            }
          }
        }
      }
      if (!name.empty()) {
        name = info->NormalizeName(name, false, true);
        const AnsiString fullName = name;
        const size_t dot = name.rfind('.');
        // Entries are matched by the bare table name, so shop.orders is cut to orders. The whole
        // name is kept in fullName for SetTableNameFull.
        if (dot != AnsiString::npos) name = name.substr(dot + 1, 1000);
        if (name.empty()) throw Exception(STableNameEmpty);
        int32_t i = -1;
        // The server describes an aliased table by its alias, so the alias finds the entry already
        // made for its columns.
        if (!alias.empty()) {
          i = AddSQLObjectIfNeed(alias, false);
          TNXTableInfo* ti = TablesInfo().GetItem(i);
          ti->SetTableName(info->NormalizeName(name, false, false));
          ti->SetTableAlias(info->NormalizeName(alias, false, true));
        } else {
          i = GetSQLObjectIndex(name);
          if (i >= 0) {
            TNXTableInfo* ti = TablesInfo().GetItem(i);
            if (!SameNames(ti->GetTableName(), ti->GetTableAlias()) && SameNames(ti->GetTableAlias(), name)) {
              // A derived table named by its alias: its fields are their own names.
              for (int32_t k = 0; k < Fields().Count(); ++k) {
                auto* f = dynamic_cast<TNXFieldDesc*>(Fields().Items(k));
                if (f && f->TableInfo == ti) f->ActualName = f->Name;
              }
            }
            // The statement gives no alias, so the one that FillFieldDesc took from the column
            // description is removed.
            ti->SetTableAlias(AnsiString());
          } else if (FServerPrimaryVer > 4) {
            i = AddSQLObjectIfNeed(name, true);
          }
        }
        if (i != -1) TablesInfo().GetItem(i)->SetTableNameFull(info->NormalizeName(fullName, false, false));
      }
      if (isHandler) break;
    }
  }
  // Entries that the text did not supply with a full name get their plain table name.
  for (int32_t i = 0; i < TablesInfo().GetCount(); ++i) {
    TNXTableInfo* ti = TablesInfo().GetItem(i);
    if (ti->GetTableNameFull().empty()) ti->SetTableNameFull(ti->GetTableName());
  }
}

// ---- update support ----

bool TMySQLRecordSet::CanUseAllKeyFields() { return GetUpdatingTableInfo() == nullptr || FRefreshByBaseSQL; }

TMySQLFieldDesc* TMySQLRecordSet::GetTimestampField() const {
  TNXTableInfo* t = GetUpdatingTableInfo();
  return t ? MyGlue::GetTimestampField(*t) : nullptr;
}

void TMySQLRecordSet::DetectIdentityField() {
  // Cleared first, so that no identity field of an earlier result remains when there is no table
  // to update.
  SetIdentityField(nullptr);
  IdentityIsPartOfKey = false;
  TNXTableInfo* table = GetUpdatingTableInfo();
  if (!table) return;
  int32_t keys = 0;
  TFieldDesc* identity = nullptr;
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    auto* f = dynamic_cast<TMySQLFieldDesc*>(Fields().Items(i));
    if (!f || f->FieldDescKind != TFieldDescKind::fdkData || f->TableInfo != table) continue;
    // The identity column may be selected twice. Skipping the repeat keeps it from being counted
    // as a second key column, which would make the key look composite.
    if (identity && SameNames(f->ActualName, identity->ActualName)) continue;
    if (f->IsAutoIncrement) identity = f;
    if (f->IsPrimaryKey) ++keys;
  }
  SetIdentityField(identity);
  // More than one primary key field means a composite key: with a key of id and line, keys is 2.
  IdentityIsPartOfKey = identity != nullptr && keys > 1;
}

// Collects the fields that identify a row. If there is a primary key field among them, the list is
// reduced to the primary key. Otherwise the unique and other indexed fields stay.
void TMySQLRecordSet::FillKeyFieldDescs(TFieldDescArray& list, bool forceAll) {
  list.clear();
  TNXTableInfo* table = GetUpdatingTableInfo();
  bool anyPrimary = false;
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    auto* f = dynamic_cast<TMySQLFieldDesc*>(Fields().Items(i));
    if (!f || f->FieldDescKind != TFieldDescKind::fdkData || !f->IsKey) continue;
    // Without forceAll, the fields of the updating table are taken, and those without a table
    // unless FFieldsReadOnly is set. Fields of other tables are left out.
    if (!forceAll && f->TableInfo != table && (f->TableInfo || FFieldsReadOnly)) continue;
    // The list was emptied above and takes only TMySQLFieldDesc objects, which the static_cast in
    // the filter below depends on.
    list.push_back(f);
    anyPrimary = anyPrimary || f->IsPrimaryKey;
  }
  if (anyPrimary)
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](TFieldDesc* f) { return !static_cast<TMySQLFieldDesc*>(f)->IsPrimaryKey; }),
               list.end());
}

// Follows the same table rule as FillKeyFieldDescs, but takes the fields that can be written.
// Columns of the server's NULL type drop out, because FillFieldDesc marks them read-only.
void TMySQLRecordSet::FillDataFieldDescs(TFieldDescArray& list, bool forceAll) {
  list.clear();
  TNXTableInfo* table = GetUpdatingTableInfo();
  for (int32_t i = 0; i < Fields().Count(); ++i) {
    auto* f = dynamic_cast<TMySQLFieldDesc*>(Fields().Items(i));
    if (!f || f->FieldDescKind != TFieldDescKind::fdkData || !f->Updateable || f->ReadOnly) continue;
    if (!forceAll && f->TableInfo != table && (f->TableInfo || FFieldsReadOnly)) continue;
    list.push_back(f);
  }
}

}  // namespace ombrix
