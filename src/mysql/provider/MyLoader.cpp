/*
 * Builds multi-row INSERT or REPLACE statements from values put one column at a time and sends
 * them over a MySQL connection. Prepare fixes the statement head and may lock the table. Values
 * then gather in one row's slots until the first value of the next row arrives, which turns the
 * finished row into literals and appends it to the statement text. DoLoad adds the last row, which
 * has no successor to trigger this, and sends what remains; Finish unlocks and resets. Text beyond
 * the head's length means that rows are waiting.
 */
#include "mysql/provider/MyLoader.h"

#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"
#include "runtime/MemData.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

class TMySQLLoaderClass : public TNXLoaderClass {
public:
  const char* ClassName() const override { return "TMySQLLoader"; }
  std::unique_ptr<TNXLoader> Create() const override { return std::make_unique<TMySQLLoader>(); }
};

// A by-reference variant can carry a blob object that is itself null, which the variant's own null
// test does not show. Objects other than TBlob count as values.
bool ValueIsNull(const Variant& value) {
  if (value.IsEmptyOrNull()) return true;
  if (value.IsByRef() && !value.IsArray())
    if (auto* blob = dynamic_cast<TBlob*>(value.SharedObject())) return blob->IsNull();
  return false;
}

}  // namespace

TMySQLLoader::TMySQLLoader() = default;

TMySQLLoader::~TMySQLLoader() = default;

const TNXLoaderClass* TMySQLLoader::ClassRef() {
  static const TMySQLLoaderClass cls;
  return &cls;
}

void TMySQLLoader::SetConnection(TNXConnection* value) {
  TNXLoader::SetConnection(value);
  // A connection of another class leaves this null, and Prepare then throws.
  FMyConnection = dynamic_cast<TMySQLConnection*>(value);
}

void TMySQLLoader::FillColumn(TNXLoaderColumn& column, const TFieldDesc& field) {
  TNXLoader::FillColumn(column, field);
  // Must follow the base call, which fills the column from the field. CalculateRowBuffer writes
  // boolean values as 1 or 0 to match.
  if (field.DataType() == dtBool) column.UpdateDataType(dtInt32);
}

bool TMySQLLoader::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prLoaderLockTables: LockTables = value.AsBoolean(); return true;
    case prLoaderDelayed: Delayed = value.AsBoolean(); return true;
    case prLoaderRowsPerStatement: RowsPerStatement = value.AsInteger(); return true;
    case prLoaderOnDuplicate: {
      const int32_t v = value.AsInteger();
      // Checked before the cast, so a value such as 3 throws and leaves the current mode
      // unchanged.
      if (v < 0 || v > 2) throw Exception(u"Invalid duplicate keys mode");
      DuplicateKeys = static_cast<_TMyDuplicateKeys>(v);
      return true;
    }
    default: return TNXLoader::SetProp(id, value);
  }
}

bool TMySQLLoader::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prLoaderLockTables: value = Variant(LockTables); return true;
    case prLoaderDelayed: value = Variant(Delayed); return true;
    case prLoaderRowsPerStatement: value = Variant(RowsPerStatement); return true;
    case prLoaderOnDuplicate: value = Variant(static_cast<int32_t>(DuplicateKeys)); return true;
    default: return TNXLoader::GetProp(id, value);
  }
}

void TMySQLLoader::Prepare() {
  TNXLoader::Prepare();
  if (!FMyConnection) throw Exception(u"Connection is not defined");
  const TMySQLInfo& rules = MySQLInfo();
  // Every name is written as an identifier: the table (each part of a
  // qualified name) and the columns quoted where they need it, or always
  // with the quote-all-names flag, backticks inside doubled.
  FTable = rules.NormalizeName(TableName, QuoteNames);
  AnsiString columns;
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) columns += ", ";
    const AnsiString& name = FColumns.GetColumn(i)->Name;
    columns += QuoteNames ? rules.Quote(name) : rules.QuoteIfNeed(name);
  }
  const char* verb;
  // The verb is fixed here, so changing DuplicateKeys or Delayed later has no effect until the
  // next Prepare.
  switch (DuplicateKeys) {
    case _TMyDuplicateKeys::_dkIgnore:
      verb = Delayed ? "INSERT DELAYED IGNORE INTO " : "INSERT IGNORE INTO ";
      break;
    case _TMyDuplicateKeys::_dkReplace:
      verb = Delayed ? "REPLACE DELAYED INTO " : "REPLACE INTO ";
      break;
    default:
      verb = Delayed ? "INSERT DELAYED INTO " : "INSERT INTO ";
  }
  // For table t with columns a and b in the default mode this gives "INSERT INTO t (a, b) VALUES
  // ".
  FHead = verb + FTable + " (" + columns + ") VALUES ";
  Clear();
  // One slot per column, starting as NULL, so a column not put in the first row is still written.
  FRowValues.assign(static_cast<size_t>(FColumns.Count()), Variant::Null());
  if (LockTables) {
    const AnsiString lock = "LOCK TABLES " + FTable + " WRITE";
    ExecSQL(FMyConnection->GetIsUtf8() ? AnsiToUTF8(lock) : lock);
    // Set after the lock statement returns, so an exception from it does not mark the table as
    // locked.
    FLocked = true;
  }
}

void TMySQLLoader::Clear() {
  FText.SetActualLength(0);
  if (!FHead.empty()) {
    const bool utf8 = FMyConnection && FMyConnection->GetIsUtf8();
    FText.Append(utf8 ? AnsiToUTF8(FHead) : FHead);
  }
  // Measured after the UTF-8 conversion, because it is compared with the length of the encoded
  // text.
  FHeadLength = FText.ActualLength();
}

void TMySQLLoader::PutColumnData(int32_t col, int32_t row, const Variant& value) {
  // FLastPutRow is one less than the number of the last row put: with row 1 in progress it is 0,
  // so row 2 passes the test, completes row 1, and row 3 would throw.
  if (FLastPutRow != -1 && row > FLastPutRow + 1) {
    if (row != FLastPutRow + 2) throw Exception(u"Invalid row number");
    // The previous row is complete.
    const int32_t completed = FLastPutRow + 1;
    CalculateRowBuffer();
    if (RowsPerStatement < 1) {
      // The 10 spare bytes cover the separator and parentheses. A row too big for the limit still
      // goes out, alone, because a statement holding just the head is not flushed.
      if (static_cast<int64_t>(FText.ActualLength()) + FRowText.ActualLength() + 10 >
              kStatementLimit &&
          FText.ActualLength() > FHeadLength)
        Flush();
      AppendRowBufferToBuffer();
    } else {
      AppendRowBufferToBuffer();
      // With RowsPerStatement at 100, statements go out after rows 100, 200 and so on.
      if (completed % RowsPerStatement == 0) Flush();
    }
  }
  TNXLoader::PutColumnData(col, row, value);
}

void TMySQLLoader::DoPutColumnData(int32_t col, int32_t, const Variant& value) {
  // The stored copy holds its own reference of an object value, so that the
  // value stays valid for as long as the row values keep it.
  FRowValues.at(static_cast<size_t>(col)) = value;
}

void TMySQLLoader::CalculateRowBuffer() {
  FRowText.SetActualLength(0);
  const bool utf8 = FMyConnection->GetIsUtf8();
  for (int32_t i = 0; i < FColumns.Count(); ++i) {
    if (i > 0) FRowText.Append(", ");
    Variant& v = FRowValues[static_cast<size_t>(i)];
    if (v.VarType() == varBoolean) {
      // Booleans are the integers 0 and 1 whatever the column.
      const Variant number(v.AsBoolean() ? 1 : 0);
      FMyConnection->AppendValueToSQL(FRowText, FColumns.GetColumn(i)->DataType, number, false, utf8);
    } else {
      FMyConnection->AppendValueToSQL(FRowText, FColumns.GetColumn(i)->DataType, v, ValueIsNull(v),
                                      utf8);
    }
    // Without this clearing, a column not put in the next row repeats its value from this one.
    if (ClearRowValues) v = Variant::Null();
  }
}

void TMySQLLoader::AppendRowBufferToBuffer() {
  if (FText.ActualLength() != FHeadLength) FText.Append(", ");
  FText.Append('(');
  FText.Append(&FRowText);
  FText.Append(')');
  ++FRowsLoaded;
}

void TMySQLLoader::Flush() {
  if (FText.ActualLength() == 0 || FText.ActualLength() <= FHeadLength) return;
  // Copied first because Clear empties the buffer.
  const AnsiString sql = FText.ToString();
  // A statement that fails loses its rows: they are not sent again.
  Clear();
  ExecSQL(sql);
}

void TMySQLLoader::ExecSQL(const AnsiString& sql) {
  if (!FMyConnection) throw Exception(u"Connection is not defined");
  if (TMySQLAPI* api = FMyConnection->GetMySQLAPI(); api && FMyConnection->GetMySQL())
    api->SetTimeout(FMyConnection->GetMySQL(), FMyConnection->GetConnectionTimeout());
  FMyConnection->ExecSQL(sql);
}

void TMySQLLoader::DoLoad() {
  // True while the last row put has not been appended. After one row FLastPutRow is 0 and
  // FRowsLoaded is 0; appending makes the count 1, so a repeated call does not add the row twice.
  if (FLastPutRow >= FRowsLoaded) {
    CalculateRowBuffer();
    if (RowsPerStatement < 1 &&
        static_cast<int64_t>(FText.ActualLength()) + FRowText.ActualLength() + 10 >
            kStatementLimit &&
        FText.ActualLength() > FHeadLength)
      Flush();
    AppendRowBufferToBuffer();
  }
  Flush();
}

void TMySQLLoader::Finish() {
  if (LockTables && FLocked) {
    // Cleared before sending, so a failed unlock is not tried again by another Finish.
    FLocked = false;
    ExecSQL("UNLOCK TABLES");
  }
  Reset();
}

void TMySQLLoader::Reset() {
  // The head must be emptied before Clear, which would otherwise write it back into the text. An
  // empty head also makes IsPutColumnDataAllowed refuse values until the next Prepare.
  FHead.clear();
  FHeadLength = 0;
  Clear();
  for (Variant& v : FRowValues) v = Variant::Null();
  TNXLoader::Reset();
}

}  // namespace ombrix
