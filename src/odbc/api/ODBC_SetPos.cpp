#include "odbc/api/ODBC_SetPos.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Fetch.h"
#include "odbc/api/ODBC_Params.h"
#include "provider/NXAccess.h"
#include "provider/NXAccessFieldDesc.h"
#include "provider/NXAccessProps.h"
#include "provider/NXAccessRecordSet.h"
#include "provider/NXMetaData.h"
#include "runtime/MemData.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXConvert.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

using S = TStatementState;

constexpr uint16_t kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4;
constexpr uint16_t kUpdateByBookmark = 5, kDeleteByBookmark = 6, kFetchByBookmark = 7;
constexpr uint16_t kRowIgnore = 1;  // SQL_ROW_IGNORE in the row operation array
constexpr int64_t kNullData = -1, kDataAtExec = -2, kNTS = -3, kColumnIgnore = -6;
constexpr int32_t prRowsAffected = 9;
// The most a column supplied at execution may collect.
constexpr size_t kMaxColumnBytes = size_t{1} << 30;
// Room for the text form of a number, a date or an interval.
constexpr int32_t kTextRoom = 1024;
// A wide value supplied at execution that ends inside a character.
constexpr char16_t SCutUTF16[] = u"The value holds a character that is not valid: UTF-16";
constexpr char16_t SCutUCS4[] = u"The value holds a character that is not valid: UCS-4";

bool IsDataAtExecLength(int64_t n) { return n == kDataAtExec || n <= -100; }

bool IsError(TSQLState s) { return static_cast<uint8_t>(s) > NoDataLevel; }

struct FreeBuf {
  void operator()(void* p) const { std::free(p); }
};

TAppDesc* AppRecord(TODBCDescriptors& d, int32_t i) {
  if (i == 0) return dynamic_cast<TAppDesc*>(d.BookmarkRecord());
  if (i < 1 || i > d.GetCount()) return nullptr;
  return dynamic_cast<TAppDesc*>(d.GetRecord(i));
}

TNXFieldDesc* ColumnField(TODBCStatement& stmt, int32_t c) {
  if (c < 1 || c > stmt.IRD->GetCount()) return nullptr;
  auto* ird = dynamic_cast<TIRDesc*>(stmt.IRD->GetRecord(c));
  return ird ? dynamic_cast<TNXFieldDesc*>(ird->FieldDesc) : nullptr;
}

// Every column of the result as a data field of `table`; false when one is
// not (a column of another table, an expression), as a row read back from
// the table could not fill it.
bool ColumnsOfTable(TODBCStatement& stmt, TNXTableInfo* table, std::vector<TNXFieldDesc*>& fields) {
  fields.clear();
  for (int32_t c = 1; c <= stmt.IRD->GetCount(); ++c) {
    TNXFieldDesc* f = ColumnField(stmt, c);
    if (!f || f->FieldDescKind != TFieldDescKind::fdkData || f->ParentField() || f->TableInfo != table) return false;
    fields.push_back(f);
  }
  return true;
}

// The unique keys the result holds, asked once per result.
void KnowRowKeys(TODBCStatement& stmt) {
  if (stmt.PosRowKeysRead) return;
  stmt.PosRowKeys = stmt.PositionedRowKeys();
  stmt.PosRowKeysRead = true;
}

// The SQL type the column is described with (0 without a record).
int16_t ColumnConciseType(TODBCStatement& stmt, int32_t c) {
  if (c < 1 || c > stmt.IRD->GetCount()) return 0;
  auto* ird = dynamic_cast<TIRDesc*>(stmt.IRD->GetRecord(c));
  return ird ? ird->GetConciseType() : static_cast<int16_t>(0);
}

// Decimal text for an integer column of field type ft, as a parameter of an
// integer SQL type reaches it: its whole part (a fraction cut toward zero,
// with 01S07 in `state`), or 22003 when the whole part lies outside the
// field's range. False when the text is no plain decimal number or ft no
// integer type (the value goes as before).
bool IntegerFieldText(uint16_t ft, const AnsiString& decimal, AnsiString& whole, TSQLState& state) {
  uint64_t most = 0;  // the largest magnitude of the sign
  const bool negative = !decimal.empty() && decimal[0] == '-';
  switch (ft) {
    case dtInt8: most = negative ? 128 : 127; break;
    case dtInt16: most = negative ? 32768 : 32767; break;
    case dtInt32: most = negative ? 2147483648ULL : 2147483647ULL; break;
    case dtInt64: most = negative ? 9223372036854775808ULL : 9223372036854775807ULL; break;
    case dtUInt8: most = negative ? 0 : 255; break;
    case dtUInt16: most = negative ? 0 : 65535; break;
    case dtUInt32: most = negative ? 0 : 4294967295ULL; break;
    case dtUInt64: most = negative ? 0 : UINT64_MAX; break;
    default: return false;
  }
  const size_t first = negative ? 1 : 0;
  const size_t point = decimal.find('.');
  const size_t end = point == AnsiString::npos ? decimal.size() : point;
  bool cut = false;
  for (size_t i = end + 1; i < decimal.size(); ++i)
    if (decimal[i] != '0') cut = true;
  uint64_t magnitude = 0;
  for (size_t i = first; i < end; ++i) {
    const auto d = static_cast<uint64_t>(decimal[i] - '0');
    if (decimal[i] < '0' || decimal[i] > '9') return false;
    if (magnitude > (UINT64_MAX - d) / 10) {
      state = TSQLState::ss22003;
      return true;
    }
    magnitude = magnitude * 10 + d;
  }
  if (magnitude > most) {
    state = TSQLState::ss22003;
    return true;
  }
  whole = (negative && magnitude != 0 ? "-" : "") + std::to_string(magnitude);
  state = cut ? TSQLState::ss01S07 : TSQLState::ssSuccess;
  return true;
}

// The bookmark column the application bound (with a buffer), or null.
TAppDesc* BoundBookmarkRecord(TODBCStatement& stmt) {
  TAppDesc* rec = AppRecord(*stmt.ARD, 0);
  return rec && rec->DataPtr ? rec : nullptr;
}

// A scrollable cursor keeps its rows in memory, where changes are mirrored.
// Every cursor kind puts the record set on a row before it is read or
// written, so that the row's own values name it (a forward-only cursor
// with bookmarks reaches rows behind its position).
bool Scrollable(const TODBCStatement& stmt) { return stmt.CursorKind != 0; }

void PostRow(TODBCStatement& stmt, TSQLState state, uint64_t row, int32_t column = -1,
             WideString message = {}) {
  stmt.InsertError(static_cast<int64_t>(row) + 1, column, state, std::move(message));
}

// The exception being handled, as an error of one row (a query time-out
// with HYT00 and a lost connection with 08S01, as any statement answers
// them).
void PostRowException(TODBCStatement& stmt, uint64_t row) {
  try {
    throw;
  } catch (const ENXLinkFailure& e) {
    TODBCError record;
    record.SQLState = TSQLState::ss08S01;
    record.Message = e.Message();
    record.NativeError = e.ErrorCode();
    record.RowNumber = static_cast<int64_t>(row) + 1;
    stmt.InsertRecord(std::move(record));
  } catch (const ENXTimeoutExpired& e) {
    PostRow(stmt, TSQLState::ssHYT00, row, -1, e.Message());
  } catch (const Exception& e) {
    TODBCError record = ExceptionRecord(TSQLState::ssHY000, e);
    record.RowNumber = static_cast<int64_t>(row) + 1;
    stmt.InsertRecord(std::move(record));
  } catch (const std::bad_alloc&) {
    PostRow(stmt, TSQLState::ssHY001, row);
  } catch (...) {
    PostRow(stmt, TSQLState::ssHY000, row);
  }
}

bool IsTextField(uint16_t t) {
  return t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr || t == dtMemo || t == dtWideMemo;
}
bool IsBinaryField(uint16_t t) {
  return t == dtBytes || t == dtVarBytes || t == dtExtBytes || t == dtExtVarBytes || t == dtBlob;
}

bool IsNumberField(uint16_t t) {
  switch (t) {
    case dtInt8: case dtInt16: case dtInt32: case dtInt64: case dtUInt8: case dtUInt16: case dtUInt32:
    case dtUInt64: case dtSingle: case dtFloat: case dtExtended: case dtCurrency: case dtBCD: case dtFmtBCD:
      return true;
    default: return false;
  }
}

// Whether column c holds numbers: a number field, or a DECIMAL kept as a
// numeric structure or as text (more digits than a structure holds). Such
// a column takes what a parameter of its SQL type takes.
bool NumberColumn(TODBCStatement& stmt, int32_t c, uint16_t ft) {
  if (IsNumberField(ft) || ft == dtODBCDecimal) return true;
  const int16_t t = ColumnConciseType(stmt, c);
  return t == SQL_DECIMAL || t == SQL_NUMERIC;
}

// Date, time and timestamp fields that the record set keeps in the form of
// the application's structures.
bool IsStructField(uint16_t t) { return t == dtODBCDate || t == dtODBCTime || t == dtSQLTimeStamp; }

// The type in which a parameter carries a field's value.
uint16_t ParamTypeOf(uint16_t t) {
  switch (t) {
    case dtExtAStr: return dtAStr;
    case dtExtWStr: return dtWStr;
    case dtExtBytes: return dtBytes;
    case dtExtVarBytes: return dtVarBytes;
    default: return t;
  }
}

// The length of a terminated text of `unit`-byte characters, looked for
// within `room` characters (the bound buffer's, terminator included; below
// 0: no limit known): a buffer without a terminator holds a text of its
// whole length.
int64_t TerminatedUnits(const uint8_t* p, int32_t unit, int64_t room) {
  const int64_t most = room >= 0 ? room : INT64_MAX;
  int64_t n = 0;
  for (; n < most; ++n) {
    bool zero = true;
    for (int32_t k = 0; k < unit; ++k)
      if (p[n * unit + k] != 0) zero = false;
    if (zero) return n;
  }
  return n;
}

// The characters a bound character buffer holds, its terminator's place
// included (BufferLength counts them without it); -1 when the application
// bound it with no length, whose text then runs to its terminator.
int64_t TextRoom(const TAppDesc& a) { return a.OctetLength > 0 ? std::max<int64_t>(a.BufferLength + 1, 0) : -1; }

// The units (characters of `unit` bytes, or bytes for binary data: unit 1)
// of a bound text or binary value whose length is `length` bytes. A
// terminated text runs to its terminator within the bound buffer; binary
// data given by SQL_NTS is the whole buffer. A length beyond the buffer the
// application bound (the whole length of a value the fetch cut) reads no
// further than the buffer: text to its terminator there, bytes the whole
// buffer. A value as long as its buffer is whole. `room` as for
// TerminatedUnits; below 0 the length is taken as it is (a value supplied
// at execution).
int64_t BoundUnits(const TAppDesc& a, const uint8_t* src, int64_t length, int32_t unit, int64_t room, bool text) {
  if (length == kNTS) return text ? TerminatedUnits(src, unit, room) : std::max<int64_t>(a.BufferLength, 0);
  if (room >= 0 && a.OctetLength > 0 && length > a.OctetLength)
    return text ? TerminatedUnits(src, unit, room) : a.OctetLength;
  return length / unit;
}

bool UCS4Text(const uint8_t* p, int64_t units, WideString& out) {
  out.clear();
  out.reserve(static_cast<size_t>(units));
  for (int64_t i = 0; i < units; ++i) {
    uint32_t c;
    std::memcpy(&c, p + 4 * i, 4);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return true;
}

// ---------------------------------------------------------------- rows

TODBCStatement::TFetchedRow& Entry(TODBCStatement& stmt, uint64_t r) {
  return stmt.FetchedRowArray[static_cast<size_t>(r)];
}

void ClearPieceStates(TODBCStatement& stmt) {
  stmt.GetDataRowMark = -1;
  stmt.GetDataColumn = -1;
  stmt.GetDataOffset = 0;
  stmt.GetDataDone = false;
}

void ClearDataAtExecProgress(TODBCStatement& stmt) {
  stmt.DataAtExecIndex = -1;
  stmt.DataAtExecRow = -1;
  stmt.DataAtExecPieces = 0;
  stmt.DataAtExecOffset = 0;
  stmt.DataAtExecValue.clear();
  stmt.OutParamIndex = -1;
  stmt.OutParamOffset = 0;
  stmt.OutParamDone = false;
}

void ResizeFetchedRows(TODBCStatement& stmt, uint64_t rows) {
  const auto n = static_cast<size_t>(std::max<uint64_t>(1, rows));
  stmt.FetchedRowArray.resize(n);
  if (stmt.PosIgnoredColumns.size() < n) stmt.PosIgnoredColumns.resize(n);
  if (stmt.PosSentValues.size() < n) stmt.PosSentValues.resize(n);
}

// Makes row r current when it can take the operation; posts why not.
bool PositionOnRow(TODBCStatement& stmt, uint64_t r, uint16_t operation) {
  if (r >= stmt.FetchedRowArray.size()) {
    stmt.AddError(TSQLState::ssHY109);
    return false;
  }
  TODBCStatement::TFetchedRow& e = Entry(stmt, r);
  if (static_cast<uint64_t>(stmt.CurrentRow) != r || stmt.FetchCurrentItem != e.Item) {
    stmt.CurrentRow = static_cast<int64_t>(r);
    stmt.FetchCurrentItem = e.Item;
  }
  if (operation == kAdd || operation == kUpdateByBookmark) return true;
  if (!e.Item) {
    stmt.AddError(TSQLState::ss24000);
    return false;
  }
  if (e.Status == SQL_ROW_DELETED || e.Status == SQL_ROW_NOROW) {
    stmt.AddError(TSQLState::ssHY109);
    return false;
  }
  return true;
}

// Whether a row of a whole-rowset loop has a row to work on: rows without
// one (past the rows fetched, deleted) are passed over without a
// diagnostic. A single-row operation answers as PositionOnRow.
bool AcceptRow(TODBCStatement& stmt, uint64_t r, uint16_t operation) {
  if (stmt.PendingPosOp.AllRows && operation != kAdd && operation != kUpdateByBookmark &&
      r < stmt.FetchedRowArray.size()) {
    const TODBCStatement::TFetchedRow& e = Entry(stmt, r);
    if (!e.Item || e.Status == SQL_ROW_DELETED || e.Status == SQL_ROW_NOROW) return false;
  }
  return PositionOnRow(stmt, r, operation);
}

// A row the row operation array excludes from a whole-rowset operation: it
// is not worked on and its status is left as it is.
bool RowIgnored(TODBCStatement& stmt, uint64_t r) {
  if (!stmt.PendingPosOp.AllRows || !stmt.ARD->ArrayStatusPtr) return false;
  // The operation array holds SQL_ATTR_ROW_ARRAY_SIZE entries: a rowset of
  // SQLExtendedFetch (SQL_ROWSET_SIZE rows) may have rows past its end.
  if (stmt.ExtendedFetchRowset && r >= stmt.ARD->GetArraySize()) return false;
  const auto* ops = static_cast<const uint8_t*>(stmt.ARD->ArrayStatusPtr);
  return ReadBuffer<uint16_t>(ops + 2 * r) == kRowIgnore;
}

// The status of row r into the application's row status array. A row the
// operation worked on (`touched`) gets the status the operation gave it; a
// row it passed over keeps SQL_ROW_DELETED where the array says so.
// The statuses of a rowset of SQLExtendedFetch go to the array that call
// was given.
void CopyRowStatus(TODBCStatement& stmt, uint64_t r, bool touched = false) {
  void* const array = stmt.ExtendedFetchRowset ? stmt.ExtendedFetchStatus : stmt.IRD->ArrayStatusPtr;
  if (!array || r >= stmt.FetchedRowArray.size()) return;
  auto* status = static_cast<uint8_t*>(array) + 2 * r;
  if (!touched && ReadBuffer<uint16_t>(status) == SQL_ROW_DELETED) return;
  WriteBuffer<uint16_t>(status, Entry(stmt, r).Status);
}

// Reads the bookmark of array row r from the bound bookmark column and makes
// its record current; answers whether there is one.
bool PositionOnBookmark(TODBCStatement& stmt, uint64_t r, TAppDesc& rec) {
  if (r >= stmt.FetchedRowArray.size()) {
    stmt.AddError(TSQLState::ssHY109);
    return false;
  }
  int64_t bookmark = 0;
  if (!stmt.ReadBookmarkArgument(rec.GetConciseType(), rec.GetDataAddress(r),
                                 rec.OctetLengthPtr ? rec.GetOctetLengthAddress(r) : nullptr,
                                 rec.IndicatorPtr ? rec.GetIndicatorAddress(r) : nullptr, bookmark))
    return false;
  TODBCStatement::TFetchedRow& e = Entry(stmt, r);
  TItemHeader* item = nullptr;
  if (bookmark != 0) {
    // A deleted row's bookmark names no row, also once a later row took
    // its place in memory.
    item = stmt.Bookmarks ? stmt.Bookmarks->FindItem(static_cast<uint64_t>(bookmark), stmt.RecordSet()) : nullptr;
    if (!item) {
      e.Status = SQL_ROW_ERROR;
      PostRow(stmt, TSQLState::ss01S01, r);
    }
  } else {
    e.Status = SQL_ROW_NOROW;
    PostRow(stmt, TSQLState::ss01S01, r);
  }
  e.Item = item;
  if (static_cast<uint64_t>(stmt.CurrentRow) != r || stmt.FetchCurrentItem != item) {
    ClearPieceStates(stmt);
    stmt.CurrentRow = static_cast<int64_t>(r);
    stmt.FetchCurrentItem = item;
  }
  return item != nullptr;
}

// The current row, the current item and the record set's position, kept
// across an operation. The record set's position is where the next fetch
// goes on from; a record the operation deleted gives way to the one that
// followed it.
class TSavedRow {
public:
  explicit TSavedRow(TODBCStatement& stmt)
      : F(stmt), FRow(stmt.CurrentRow), FItem(stmt.FetchCurrentItem),
        FRecord(stmt.RecordSet().GetCurrentItem()), FAtEnd(stmt.RecordSet().GetEOF()),
        FAtBegin(stmt.RecordSet().GetBOF()) {}
  ~TSavedRow() { Restore(); }
  TSavedRow(const TSavedRow&) = delete;
  TSavedRow& operator=(const TSavedRow&) = delete;

  // The operation is about to delete item: remember what takes its place.
  void Deleting(TItemHeader* item) {
    if (item == FRecord) {
      FRecord = nullptr;
      FRecordFollower = ItemNext(item);
      FRecordGone = true;
    } else if (item == FRecordFollower) {
      FRecordFollower = ItemNext(item);
    }
    if (item == FItem) {
      FItem = nullptr;
      FRow = 0;
    }
  }

private:
  void Restore() noexcept {
    TNXRecordSet& rs = F.RecordSet();
    if (FItem && !rs.IsLiveItem(FItem)) FItem = nullptr;
    F.CurrentRow = FItem ? FRow : 0;
    F.FetchCurrentItem = FItem;
    try {
      if (FRecord && rs.IsLiveItem(FRecord)) {
        rs.SetToItem(FRecord);
      } else if (FRecordGone) {
        if (FRecordFollower && rs.IsLiveItem(FRecordFollower))
          rs.SetToItem(FRecordFollower);
        else
          rs.SetToEnd();
      } else if (!FRecord && FAtEnd) {
        rs.SetToEnd();
      } else if (!FRecord && FAtBegin) {
        rs.SetToBegin();
      }
    } catch (...) {
      // The position stays where the operation left it.
    }
    F.DataAtExecIndex = -1;
    F.DataAtExecRow = -1;
    F.DataAtExecPieces = 0;
    F.DataAtExecOffset = 0;
    F.OutParamIndex = -1;
    F.OutParamOffset = 0;
    F.OutParamDone = false;
  }

  TODBCStatement& F;
  int64_t FRow;
  TItemHeader* FItem;
  TItemHeader* FRecord;
  bool FAtEnd, FAtBegin;
  TItemHeader* FRecordFollower = nullptr;
  bool FRecordGone = false;
};

// What the row loop of an operation did: whether it changed rows on the
// server, and how many rows it worked on with success.
struct TRowsOutcome {
  bool Changed = false;
  uint64_t Succeeded = 0;
  // An error of the session or the server ended the operation before its
  // last row: it answers SQL_ERROR whatever rows succeeded before.
  bool Stopped = false;
  // Rows whose bookmark named no row (SQL_ROW_ERROR with the warning
  // 01S01): rows that failed, as rows with an error of their own.
  uint64_t Unnamed = 0;
};

void WriteRowsProcessed(TODBCStatement& stmt, uint64_t count) {
  stmt.RowsProcessed = count;
  if (stmt.IRD->RowsProcessedPtr) WriteBuffer<uint64_t>(stmt.IRD->RowsProcessedPtr, count);
}

// ---------------------------------------------------------------- values into the row buffer

// Converts an application value (sourceLen units for text, else 0) into
// `dest` with the converter from the application's type into the field's,
// and posts a status other than success for the row; destLen gives the room
// and receives the length written. False when the value cannot be stored.
bool ConvertIntoField(TODBCStatement& stmt, uint64_t r, int32_t c, TOnDemandConverter& conv, const TAppDesc& a,
                      const TNXFieldDesc& f, const uint8_t* src, int32_t sourceLen, void* dest, int32_t& destLen) {
  TConvertInfo info;
  info.StringHeap = &stmt.RecordSet().StringHeap();
  info.Source = const_cast<uint8_t*>(src);
  info.SourceOffset = 0;
  info.SourceLen = sourceLen;
  info.SourceScale = IsODBCIntervalType(a.InternalType) ? a.DatetimeIntervalCode : a.Scale;
  // A time stamp written as text keeps its fraction, as a parameter's does.
  if (IsTextField(f.DataType()))
    info.SourceScale = std::max<int32_t>(info.SourceScale, StructFractionDigits(a.InternalType, src));
  info.Dest = dest;
  info.DestOffset = 0;
  info.DestLen = destLen;
  info.DestScale = f.Scale;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &FormatSettingsOf(stmt);
  const TConvertStatus status = conv.ReverseConverter(info);
  destLen = info.DestLen;
  if (status == TConvertStatus::csSuccess) return true;
  TSQLState st = ConvertStatusToSQLState(status, true);
  // Text in the form of a date whose parts are no date is 22007, as for a
  // parameter.
  if (st == TSQLState::ss22018 && IsStructField(f.DataType()) && DateTimeShapedText(a.InternalType, src, sourceLen))
    st = TSQLState::ss22007;
  // Text of a time stamp whose time is not midnight is no DATE (22008), as
  // for a parameter, never a date with the time dropped.
  if (st == TSQLState::ss01S07 && f.DataType() == dtODBCDate && sourceLen > 0) st = TSQLState::ss22008;
  PostRow(stmt, st, r, c);
  return !IsError(st);
}

// One application value of column c into a structure field of row r's row
// buffer: as it is when the application bound that structure, else through
// the converter from the application's type.
void PutStructColumn(TODBCStatement& stmt, uint64_t r, int32_t c, TAppDesc& a, TNXFieldDesc& f, void* rowBuf,
                     const uint8_t* src, int64_t length, int32_t unit, int64_t room) {
  const uint16_t ft = f.DataType();
  const uint16_t at = a.InternalType;
  const int32_t size = ft == dtSQLTimeStamp ? 16 : 6;
  alignas(8) uint8_t value[16] = {};
  if (at == ft) {
    std::memcpy(value, src, static_cast<size_t>(size));
  } else {
    TConverterManager* manager = ConverterManagerOf(stmt);
    TOnDemandConverter* conv = manager ? manager->DetectOnDemandConverter(ft, at) : nullptr;
    if (!conv || !conv->ReverseConverter) return PostRow(stmt, TSQLState::ss07006, r, c);
    int64_t units = 0;
    // A terminated text runs to its terminator, within the bound buffer.
    if (unit > 0) units = length == kNTS ? TerminatedUnits(src, unit, room) : length / unit;
    int32_t written = size;
    if (!ConvertIntoField(stmt, r, c, *conv, a, f, src, static_cast<int32_t>(std::clamp<int64_t>(units, 0, INT32_MAX)),
                          value, written))
      return;
    // A time alone for a time stamp is today's date at that time, as for a
    // parameter (never the day the parser starts from).
    if (ft == dtSQLTimeStamp && TimeOnlyText(at, src, units)) {
      TodayAsDate(value);
      TimeTextFraction(at, src, units, value);
    }
  }
  stmt.RecordSet().PutField(f, rowBuf, value, static_cast<uint16_t>(size));
}

// The bytes a date, time or time stamp structure field takes.
uint16_t StructSize(uint16_t t) { return t == dtSQLTimeStamp ? 16 : 6; }

// The text of a DATE or DATETIME value with a zero part (0000-00-00,
// 2020-00-00 00:00:00), which the server keeps as it is but no date value
// holds: it goes to the server as this text, which the server reads as the
// same value. Empty for any other value.
AnsiString ZeroPartDateText(TNXRecordSet& rs, TNXFieldDesc& f, void* buf) {
  const uint16_t t = f.DataType();
  if ((t != dtODBCDate && t != dtSQLTimeStamp) || rs.GetNull(f, buf)) return {};
  alignas(8) uint8_t v[16] = {};
  uint16_t len = 0;
  bool blank = false;
  rs.GetField(f, buf, v, len, false, blank);
  TSQLTimeStamp ts{};
  std::memcpy(&ts, v, StructSize(t));
  TDateTime date;
  if (TryEncodeDate(ts.Year, ts.Month, ts.Day, date)) return {};
  const auto part = [](uint32_t value, int digits) {
    AnsiString text = std::to_string(value);
    return AnsiString(static_cast<size_t>(std::max<int>(0, digits - static_cast<int>(text.size()))), '0') + text;
  };
  AnsiString text = part(ts.Year, 4) + "-" + part(ts.Month, 2) + "-" + part(ts.Day, 2);
  if (t == dtSQLTimeStamp) {
    text += " " + part(ts.Hour, 2) + ":" + part(ts.Minute, 2) + ":" + part(ts.Second, 2);
    if (ts.Fractions != 0) text += "." + part(ts.Fractions / 1000, 6);
  }
  return text;
}

// A field's value for a parameter of its type (SetFieldParamType): a date
// or time stamp with its fields as they are, as a parameter's structure
// goes (0001-01-01 is a day, never the zero date), any other as a Variant.
// Fixed-length text goes whole but for the blanks at its end: the zero
// bytes there are the value's, as a parameter sends them.
Variant FieldParamValue(TNXRecordSet& rs, TNXFieldDesc& f, void* buf) {
  const uint16_t t = f.DataType();
  if ((t == dtODBCDate || t == dtSQLTimeStamp) && !rs.GetNull(f, buf)) {
    alignas(8) uint8_t v[16] = {};
    uint16_t len = 0;
    bool blank = false;
    rs.GetField(f, buf, v, len, false, blank);
    TSQLTimeStamp ts{};
    std::memcpy(&ts, v, StructSize(t));
    return VarSQLTimeStampCreate(ts);
  }
  Variant v;
  const bool text = t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr;
  if (!text || !f.Fixed || !rs.TrimFixedChar) {
    rs.GetFieldAsVariant(f, buf, v);
    return v;
  }
  rs.TrimFixedChar = false;
  try {
    rs.GetFieldAsVariant(f, buf, v);
  } catch (...) {
    rs.TrimFixedChar = true;
    throw;
  }
  rs.TrimFixedChar = true;
  if (!v.IsText()) return v;
  if (t == dtAStr || t == dtExtAStr) {
    AnsiString s = v.AsAnsiString();
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return Variant(s);
  }
  WideString s = v.AsWideString();
  while (!s.empty() && s.back() == u' ') s.pop_back();
  return Variant(s);
}

// Field f's value in buf as the value of parameter p, whose type is the
// field's (SetFieldParamType): a date with a zero part goes as its text.
void SetFieldParamValue(TNXRecordSet& rs, TNXFieldDesc& f, void* buf, TParamDesc& p) {
  const AnsiString zero = ZeroPartDateText(rs, f, buf);
  if (!zero.empty()) {
    p.SetDataType(dtAStr);
    p.SetSize(static_cast<int32_t>(zero.size()));
    p.SetScale(0);
    p.SetValue(Variant(zero));
    return;
  }
  p.SetValue(FieldParamValue(rs, f, buf));
}

// A field's value taken from one record buffer to be put into another: the
// date, time and time stamp structures as their bytes (a date with a zero
// part, such as 0000-00-00, has no Variant, and a Variant does not go back
// into a date structure), any other value as a Variant.
struct TKeptValue {
  bool Null = true;
  Variant Value;
  uint16_t StructType = 0;
  alignas(8) uint8_t Struct[16] = {};
};

// The value of a field the record holds as not NULL. A long value (TEXT,
// BLOB) that holds nothing is the empty value of its type: whether it is
// NULL is the record's word, as the row came from the server, not its
// blob's.
void ValueOfNonNull(TNXRecordSet& rs, TNXFieldDesc& f, void* buf, Variant& value) {
  rs.GetFieldAsVariant(f, buf, value);
  if (!value.IsNull()) return;
  switch (f.DataType()) {
    case dtBlob: value = Variant::FromBytes(TBytes()); break;
    case dtMemo: value = Variant(AnsiString()); break;
    case dtWideMemo: value = Variant(WideString()); break;
    default: break;
  }
}

TKeptValue KeepValue(TNXRecordSet& rs, TNXFieldDesc& f, void* buf) {
  TKeptValue k;
  if (rs.GetNull(f, buf)) return k;
  k.Null = false;
  if (IsStructField(f.DataType())) {
    uint16_t len = 0;
    bool blank = false;
    rs.GetField(f, buf, k.Struct, len, false, blank);
    k.StructType = f.DataType();
  } else {
    ValueOfNonNull(rs, f, buf, k.Value);
  }
  return k;
}

void PutKeptValue(TNXRecordSet& rs, TNXFieldDesc& f, void* buf, const TKeptValue& k) {
  if (k.Null) {
    rs.SetNull(f, buf, true);
  } else if (k.StructType == 0) {
    rs.PutFieldAsVariant(f, buf, k.Value);
  } else if (k.StructType == f.DataType()) {
    rs.PutField(f, buf, k.Struct, StructSize(k.StructType));
  } else {
    Variant v;
    rs.GetDataAsVariant(k.Struct, 0, k.StructType, 0, false, false, v, false);
    rs.PutFieldAsVariant(f, buf, v);
  }
}

// Plain decimal text ([-]digits[.digits]) rounded half away from zero to
// `scale` places after the point; any other text as it is.
AnsiString RoundedToScale(AnsiString text, int32_t scale) {
  const size_t point = text.find('.');
  if (point == AnsiString::npos || scale < 0 || text.size() - point - 1 <= static_cast<size_t>(scale)) return text;
  const size_t keep = point + 1 + static_cast<size_t>(scale);
  const bool up = text[keep] >= '5' && text[keep] <= '9';
  text.resize(scale == 0 ? point : keep);
  if (up) {
    size_t k = text.size();
    for (;;) {
      if (k == 0 || text[k - 1] == '-') {
        text.insert(k, 1, '1');
        break;
      }
      --k;
      if (text[k] == '.') continue;
      if (text[k] < '0' || text[k] > '9') return text;
      if (text[k] != '9') {
        ++text[k];
        break;
      }
      text[k] = '0';
    }
  }
  // No negative zero (-0.001 at two places is 0.00).
  if (!text.empty() && text[0] == '-' && text.find_first_of("123456789") == AnsiString::npos) text.erase(0, 1);
  return text;
}

// Keeps the value column c of row r goes to the server in (a parameter of
// `type`), in place of its field's.
void KeepSentValue(TODBCStatement& stmt, uint64_t r, int32_t c, uint16_t type, const Variant& value) {
  if (r >= stmt.PosSentValues.size()) return;
  std::vector<TODBCStatement::TPosSentValue>& sent = stmt.PosSentValues[static_cast<size_t>(r)];
  std::erase_if(sent, [c](const TODBCStatement::TPosSentValue& v) { return v.Column == c; });
  sent.push_back({c, type, value});
}

// The value column c of row r goes to the server in, or null: its field's.
const TODBCStatement::TPosSentValue* SentValueOf(const TODBCStatement& stmt, uint64_t r, int32_t c) {
  if (r >= stmt.PosSentValues.size()) return nullptr;
  for (const TODBCStatement::TPosSentValue& v : stmt.PosSentValues[static_cast<size_t>(r)])
    if (v.Column == c) return &v;
  return nullptr;
}

// Column c (of field type ft) as a parameter describing it.
TColumnAsParam ColumnAsParam(TODBCStatement& stmt, int32_t c, uint16_t ft) {
  TColumnAsParam column;
  column.ConciseType = ColumnConciseType(stmt, c);
  bool isSigned = true;
  if (auto* ird = dynamic_cast<TIRDesc*>(stmt.IRD->GetRecord(c))) {
    column.Precision = ird->GetPrecision();
    column.Scale = ird->GetScale();
    column.Length = ird->GetLength();
    isSigned = ird->IsSigned();
  }
  // An integer column's range is its SQL type's, signed or unsigned as the
  // column is; an approximate one's its field's.
  switch (column.ConciseType) {
    case SQL_TINYINT: column.RecordType = isSigned ? dtInt8 : dtUInt8; break;
    case SQL_SMALLINT: column.RecordType = isSigned ? dtInt16 : dtUInt16; break;
    case SQL_INTEGER: column.RecordType = isSigned ? dtInt32 : dtUInt32; break;
    case SQL_BIGINT: column.RecordType = isSigned ? dtInt64 : dtUInt64; break;
    default:
      if (ft == dtFloat || ft == dtSingle) column.RecordType = ft;
      break;
  }
  return column;
}

// One application value of column c as the value of its field in row r's
// row buffer. `length` is the octet length (SQL_NTS, SQL_NULL_DATA or a
// count); `room` caps the search for a terminator (the bound buffer's
// characters; -1: none, a value supplied at execution whose length is
// known).
void PutColumnValue(TODBCStatement& stmt, uint64_t r, int32_t c, const void* data, int64_t length, int64_t room) {
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  TNXFieldDesc* f = ColumnField(stmt, c);
  void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
  if (!a || !f || !rowBuf) return;
  if (r < stmt.PosSentValues.size())
    std::erase_if(stmt.PosSentValues[static_cast<size_t>(r)],
                  [c](const TODBCStatement::TPosSentValue& v) { return v.Column == c; });
  TNXRecordSet& rs = stmt.RecordSet();
  if (length == kNullData) {
    rs.SetNull(*f, rowBuf, true);
    return;
  }
  const uint16_t at = a->InternalType;
  const int32_t unit = at == dtAStr ? 1 : at == dtWStr ? 2 : at == dtODBCUCS4String ? 4 : 0;
  static const uint8_t kEmpty[4] = {0, 0, 0, 0};
  const auto* src = static_cast<const uint8_t*>(data);
  if (!src) {
    if (!(unit > 0 && length == 0)) {
      PostRow(stmt, TSQLState::ssHY009, r, c);
      return;
    }
    src = kEmpty;
  }
  if (length < 0 && length != kNTS) {
    PostRow(stmt, TSQLState::ssHY090, r, c);
    return;
  }
  if (at == dtBytes) {
    if (const uint16_t structType = TemporalStructOfSQLType(ColumnConciseType(stmt, c))) {
      // Bytes for a DATE, TIME or time stamp column are the structure of
      // its SQL type when exactly as many (22003 otherwise), written as
      // that structure bound with its own C type is, as a parameter's
      // bytes are: the record's type stands for the structure's meanwhile.
      const int64_t bytes = BoundUnits(*a, src, length, 1, room, false);
      if (bytes != TemporalStructBytes(structType)) return PostRow(stmt, TSQLState::ss22003, r, c);
      alignas(8) uint8_t value[16] = {};
      std::memcpy(value, src, static_cast<size_t>(bytes));
      struct TRestore {
        TAppDesc& A;
        uint16_t Type;
        ~TRestore() { A.InternalType = Type; }
      } restore{*a, a->InternalType};
      a->InternalType = structType;
      return PutColumnValue(stmt, r, c, value, bytes, room);
    }
  }
  TSQLNumericStruct numeric;
  // A numeric structure has its record's precision and scale, as for a
  // parameter.
  if (at == dtODBCNumeric) src = NumericWithDescScale(src, *a, numeric);
  Variant value;
  const uint16_t ft = f->DataType();
  {
    // A date or time structure is checked as a parameter's is.
    const uint16_t target = ft == dtODBCDate ? dtDate : ft == dtODBCTime ? dtTime : ft == dtSQLTimeStamp ? dtSQLTimeStamp : dtAStr;
    const TSQLState st = StructValueState(at, target, src);
    if (st != TSQLState::ssSuccess) {
      PostRow(stmt, st, r, c);
      if (IsError(st)) return;
    }
  }
  if ((at == dtFloat || at == dtSingle) && !IsBinaryField(ft)) {
    // NaN and the infinities are no value of a number or text column, as
    // for a parameter (never the text "Nan" or "+Inf").
    if (!FloatValueIsFinite(at, src)) return PostRow(stmt, TSQLState::ss22003, r, c);
  }
  if (IsStructField(ft)) return PutStructColumn(stmt, r, c, *a, *f, rowBuf, src, length, unit, room);
  if (ColumnConciseType(stmt, c) == SQL_BIT && at != dtBytes) {
    // A one-bit column takes a number, number text or numeric structure as
    // a parameter of SQL_BIT does: 0 or 1 (a fraction cut with 01S07; below
    // 0 or from 2 on 22003).
    const int64_t units = unit == 0 ? 0 : BoundUnits(*a, src, length, unit, room, true);
    TSQLState st = TSQLState::ssSuccess;
    int32_t bit = 0;
    if (BitValue(at, src, units, st, bit)) {
      if (st != TSQLState::ssSuccess) PostRow(stmt, st, r, c);
      if (IsError(st)) return;
      rs.PutFieldAsVariant(*f, rowBuf, Variant(bit));
      return;
    }
  }
  if (unit > 0) {
    const int64_t units = BoundUnits(*a, src, length, unit, room, true);
    if (NumberColumn(stmt, c, ft) && !NumberShapedText(at, src, units)) {
      // Text that is no number is no value of a number column (22018),
      // as for a parameter.
      PostRow(stmt, TSQLState::ss22018, r, c);
      return;
    }
    AnsiString decimal, whole;
    TSQLState cutState = TSQLState::ssSuccess;
    if (ColumnConciseType(stmt, c) != SQL_BIT && PlainDecimalText(at, src, units, decimal) &&
        IntegerFieldText(ft, decimal, whole, cutState)) {
      // Number text for an integer column: its whole part, as for a
      // parameter of an integer type (a fraction cut with 01S07, 22003
      // outside the column's range).
      if (cutState != TSQLState::ssSuccess) PostRow(stmt, cutState, r, c);
      if (IsError(cutState)) return;
      rs.PutFieldAsVariant(*f, rowBuf, Variant(whole));
      return;
    }
    WideString wide;
    if (unit == 2) {
      wide.resize(static_cast<size_t>(units));
      if (units) std::memcpy(wide.data(), src, static_cast<size_t>(units) * 2);
      if (HasUnpairedSurrogate(wide)) {
        PostRow(stmt, TSQLState::ss22018, r, c);
        return;
      }
    } else if (unit == 4 && !UCS4Text(src, units, wide)) {
      PostRow(stmt, TSQLState::ss22018, r, c);
      return;
    }
    if (IsBinaryField(ft) && unit == 1) {
      value = Variant::FromBytes(src, static_cast<size_t>(units));
    } else if (IsBinaryField(ft)) {
      // Characters go into a binary column as their text in the session's
      // character set, as a parameter's do.
      AnsiString bytes;
      if (!stmt.Host().SessionTextBytes(wide, bytes)) {
        PostRow(stmt, TSQLState::ss22018, r, c);
        return;
      }
      value = Variant::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } else if (unit == 1) {
      // The locale's text, converted as a parameter's is: bytes that are
      // no text of it are never replaced. An 8-bit field keeps them as
      // they are; a wide field cannot hold them.
      int64_t chars = 0;
      AnsiString ansi(reinterpret_cast<const char*>(src), static_cast<size_t>(units));
      value = AppTextValue(ansi, chars);
      const bool wideField = ft == dtWStr || ft == dtExtWStr || ft == dtWideMemo;
      if (wideField && value.VarType() == varString && !IsValidUtf8(ansi)) {
        PostRow(stmt, TSQLState::ss22018, r, c);
        return;
      }
    } else {
      value = Variant(std::move(wide));
    }
    if (ft == dtTimeSpanStruct) {
      // A TIME column keeps the span and fraction its text gives (as the
      // fetch gave them); text that is no time is refused as for a
      // parameter of a time type (22018, or 22008 for a date with a time),
      // not as a failure.
      try {
        rs.PutFieldAsVariant(*f, rowBuf, value);
      } catch (const Exception&) {
        const TSQLState st = TimeTextState(at, src, units);
        PostRow(stmt, st == TSQLState::ssSuccess ? TSQLState::ss22018 : st, r, c);
      }
      return;
    }
  } else if (at == dtBytes) {
    const int64_t bytes = BoundUnits(*a, src, length, 1, room, false);
    const bool numberColumn = NumberColumn(stmt, c, ft);
    if (IsBinaryField(ft) || !(IsTextField(ft) || numberColumn || ft == dtBool)) {
      value = Variant::FromBytes(src, static_cast<size_t>(bytes));
    } else if (IsTextField(ft) && !numberColumn) {
      // Bytes for a character column are its text as the server reads them
      // in the session's character set, as a parameter's bytes are.
      const AnsiString raw(reinterpret_cast<const char*>(src), static_cast<size_t>(bytes));
      const bool wideField = ft == dtWStr || ft == dtExtWStr || ft == dtWideMemo;
      if (wideField)
        value = Variant(stmt.Host().SessionBytesText(raw));
      else
        value = Variant(raw);
    } else if (ft == dtBool || ColumnConciseType(stmt, c) == SQL_BIT) {
      // A one-bit column takes one byte of 0 or 1 (22003 otherwise), as the
      // server reads those bytes sent for it.
      if (bytes != 1 || src[0] > 1) return PostRow(stmt, TSQLState::ss22003, r, c);
      alignas(8) uint8_t number[8] = {};
      if (ft == dtBool) {
        const uint16_t flag = src[0] != 0 ? 0xFFFF : 0;
        std::memcpy(number, &flag, sizeof flag);
      } else {
        number[0] = src[0];  // the low byte of the field's integer
      }
      if (ft != dtBool && NumberBytes(ft) == 0) return PostRow(stmt, TSQLState::ss07006, r, c);
      rs.GetDataAsVariant(number, 0, ft, 0, false, false, value, false);
    } else if (const TColumnAsParam column = ColumnAsParam(stmt, c, ft);
               column.ConciseType == SQL_BIGINT && BitStringBytes(column.Length) > 0) {
      // A BIT column takes its bytes the most significant first, as it
      // gives them and as its parameter does.
      if (!ParamValueOfColumn(stmt, *a, column, static_cast<int64_t>(r), c, src, bytes, value)) return;
    } else {
      // A number column takes the number in the bytes of its C type, when
      // exactly as many (22003 otherwise), as a parameter does.
      if (NumberBytes(ft) == 0) return PostRow(stmt, TSQLState::ss07006, r, c);
      if (bytes != NumberBytes(ft)) return PostRow(stmt, TSQLState::ss22003, r, c);
      alignas(8) uint8_t number[8];
      std::memcpy(number, src, static_cast<size_t>(bytes));
      rs.GetDataAsVariant(number, 0, ft, 0, false, false, value, false);
    }
  } else if (IsBinaryField(ft)) {
    // A binary column takes text and bytes only, as a parameter of a binary
    // type does: a number, date or other structure is refused (never its
    // bytes padded into the column). A GUID is its 16 bytes, as for a
    // parameter.
    if (at != dtODBCGuid) {
      PostRow(stmt, TSQLState::ss07006, r, c);
      return;
    }
    value = Variant::FromBytes(src, 16);
  } else {
    // A date, time, time stamp or GUID is no value of a DECIMAL kept as
    // text, as for a parameter of a DECIMAL type (07006).
    if (IsTextField(ft) && NumberColumn(stmt, c, ft) &&
        (at == dtODBCDate || at == dtODBCTime || at == dtSQLTimeStamp || at == dtODBCGuid ||
         (IsODBCIntervalType(at) && at - 159 > 6))) {
      PostRow(stmt, TSQLState::ss07006, r, c);
      return;
    }
    if (IsODBCIntervalType(at) &&
        ((IsTextField(ft) && NumberColumn(stmt, c, ft)) || ft == dtODBCDecimal || ft == dtFloat || ft == dtSingle)) {
      // A single-field interval for a DECIMAL or an approximate number is
      // the number of its field (a second's with its fraction), as for a
      // parameter.
      const AnsiString number = TODBCIntervalConverters::IntervalValueText(src, at - 159);
      rs.PutFieldAsVariant(*f, rowBuf, Variant(number));
      return;
    }
    // A number, numeric structure or bit for a number or text column:
    // converted and checked as a parameter of the column's SQL type is (out
    // of the column's range 22003, a fraction cut 01S07, a float for a
    // DECIMAL or a text column as its digits), so that every write path
    // stores the same value.
    const uint16_t target = IsTextField(ft) ? dtWStr : ft;
    if ((NumberColumn(stmt, c, ft) || IsTextField(ft)) && ColumnConciseType(stmt, c) != SQL_BIT &&
        (NumberBytes(at) > 0 || at == dtODBCNumeric || at == dtODBCBit)) {
      const TColumnAsParam column = ColumnAsParam(stmt, c, ft);
      uint16_t sentType = 0;
      if (!ParamValueOfColumn(stmt, *a, column, static_cast<int64_t>(r), c, src, 0, value, &sentType)) return;
      if (value.IsEmptyOrNull()) return PostRow(stmt, TSQLState::ss07006, r, c);
      if (IsTextField(ft) && !NumberColumn(stmt, c, ft)) {
        // The number goes to the server as the parameter sends it (an ENUM
        // takes it as an index, a SET as its bits); the row keeps its text.
        KeepSentValue(stmt, r, c, sentType, value);
        if (value.VarType() == varDouble || value.VarType() == varSingle) {
          // A double beyond a decimal's digits reads as the server writes
          // it: its exponent in lower case (-1e300).
          WideString text = value.AsWideString();
          for (char16_t& ch : text)
            if (ch == u'E') ch = u'e';
          value = Variant(text);
        }
      }
      if ((column.ConciseType == SQL_DECIMAL || column.ConciseType == SQL_NUMERIC) && value.IsText()) {
        // The digits a parameter sends, rounded to the column's scale as
        // the server rounds them (a tiny double into a DECIMAL(10,2) is
        // 0.00), never more digits than the column's field holds.
        value = Variant(RoundedToScale(value.AsAnsiString(), column.Scale));
      }
    } else if (target == at) {
      rs.GetDataAsVariant(src, 0, at, 0, false, false, value, false);
    } else {
      TConverterManager* manager = ConverterManagerOf(stmt);
      TOnDemandConverter* conv = manager ? manager->DetectOnDemandConverter(target, at) : nullptr;
      if (!conv || !conv->ReverseConverter) {
        PostRow(stmt, TSQLState::ss07006, r, c);
        return;
      }
      const int32_t destLen = target == dtWStr ? kTextRoom : f->Length;
      const int32_t size = std::max(rs.GetBufferSize(target, std::max(destLen, 0)), 64);
      std::vector<uint8_t> record(static_cast<size_t>(size) + 16, 0);
      void* work = rs.GetBufForDataMappingConverter(record.data(), target, false, false);
      std::unique_ptr<void, FreeBuf> owned(work != record.data() ? work : nullptr);
      int32_t converted = destLen;
      if (!ConvertIntoField(stmt, r, c, *conv, *a, *f, src, 0, work, converted)) return;
      rs.PutBufAfterDataMappingConverter(work, record.data(), target, false);
      const int32_t written = std::clamp<int32_t>(converted, 0, UINT16_MAX);
      rs.GetDataAsVariant(record.data(), static_cast<uint16_t>(written), target, 0, false, false, value, false);
    }
  }
  // A value longer than the column would be cut: the row is not written.
  const bool limited = ft == dtAStr || ft == dtExtAStr || ft == dtWStr || ft == dtExtWStr ||
                       ft == dtBytes || ft == dtVarBytes || ft == dtExtBytes || ft == dtExtVarBytes;
  if (limited && f->Length > 0) {
    int64_t n = 0;
    if (value.IsByteArray())
      n = static_cast<int64_t>(VarToBytes(value).size());
    else if (ft == dtAStr || ft == dtExtAStr)
      n = static_cast<int64_t>(value.AsAnsiString().size());  // the field's own 8-bit text
    else
      n = static_cast<int64_t>(value.AsWideString().size());
    if (n > f->Length) {
      PostRow(stmt, TSQLState::ss22001, r, c);
      return;
    }
  }
  rs.PutFieldAsVariant(*f, rowBuf, value);
}

// The bound columns of the current row into its row buffer. Columns the
// application did not bind, or bound with SQL_COLUMN_IGNORE, are left out of
// the row's statement; columns supplied at execution set state 8.
void PutBoundColumns(TODBCStatement& stmt, uint64_t r) {
  const int32_t n = stmt.IRD->GetCount();
  std::vector<uint8_t>& ignored = stmt.PosIgnoredColumns[static_cast<size_t>(r)];
  ignored.assign(static_cast<size_t>(n) + 1, 1);
  if (r < stmt.PosSentValues.size()) stmt.PosSentValues[static_cast<size_t>(r)].clear();
  for (int32_t c = 1; c <= n; ++c) {
    TAppDesc* a = AppRecord(*stmt.ARD, c);
    if (!a || (!a->DataPtr && !a->IndicatorPtr && !a->OctetLengthPtr)) continue;
    const uint8_t* octets = a->OctetLengthPtr ? a->GetOctetLengthAddress(r) : nullptr;
    const uint8_t* indicator = a->IndicatorPtr ? a->GetIndicatorAddress(r) : nullptr;
    if (octets && ReadBuffer<int64_t>(octets) == kColumnIgnore) continue;
    ignored[static_cast<size_t>(c)] = 0;
    int64_t length;
    if (indicator && ReadBuffer<int64_t>(indicator) == kNullData) {
      length = kNullData;
    } else if (octets) {
      length = ReadBuffer<int64_t>(octets);
      if (IsDataAtExecLength(length)) {
        stmt.SetState(S::ssPosNeedData);
        continue;
      }
    } else {
      const uint16_t t = a->InternalType;
      const bool character = (t >= 1 && t <= 4) || t == 32 || t == 33 || t == 180;
      length = character ? kNTS : a->BufferLength;
    }
    stmt.DataAtExecOffset = 0;
    PutColumnValue(stmt, r, c, a->DataPtr ? a->GetDataAddress(r) : nullptr, length, TextRoom(*a));
  }
}

// ---------------------------------------------------------------- generated statements

constexpr uint32_t kConcurValues = 4;  // SQL_CONCUR_VALUES
constexpr const char* SColumnNotWritable =
    "Column \"%s\" cannot be changed: positioned changes write only the columns of table \"%s\"";

// Whether the row buffer holds another value for a field than the record
// it was fetched into.
bool ValueChanged(TNXRecordSet& rs, TNXFieldDesc& f, void* rowBuf, void* recordBuf) {
  const bool rowNull = rs.GetNull(f, rowBuf);
  if (rowNull != rs.GetNull(f, recordBuf)) return true;
  if (rowNull) return false;
  if (!f.IsBlob()) return rs.CompareFields(rowBuf, recordBuf, f, coOrdinalCompare, false) != 0;
  Variant a, b;
  ValueOfNonNull(rs, f, rowBuf, a);
  ValueOfNonNull(rs, f, recordBuf, b);
  if (a.IsByteArray() || b.IsByteArray()) return VarToBytes(a) != VarToBytes(b);
  return a.AsWideString() != b.AsWideString();
}

// An approximate number bound as text reads back as the text the fetch gave
// the application, which holds fewer digits than the value: when the
// application's text is still that text, the value is the fetched one.
bool TextAsFetched(TODBCStatement& stmt, uint64_t r, int32_t c, TNXFieldDesc& f, void* recordBuf) {
  const uint16_t ft = f.DataType();
  if ((ft != dtFloat && ft != dtSingle) || stmt.RecordSet().GetNull(f, recordBuf)) return false;
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  if (!a || !a->DataPtr) return false;
  const uint16_t at = a->InternalType;
  const int32_t unit = at == dtAStr ? 1 : at == dtWStr ? 2 : at == dtODBCUCS4String ? 4 : 0;
  if (unit == 0) return false;
  const uint8_t* src = a->GetDataAddress(r);
  const uint8_t* octets = a->OctetLengthPtr ? a->GetOctetLengthAddress(r) : nullptr;
  const int64_t length = octets ? ReadBuffer<int64_t>(octets) : kNTS;
  if (length != kNTS && length < 0) return false;
  // A number's text is short: anything longer is no fetched text.
  const int64_t limit = std::min<int64_t>(a->BufferLength > 0 ? a->BufferLength / unit : 64, 64);
  int64_t units = 0;
  if (length == kNTS) {
    while (units < limit) {
      bool zero = true;
      for (int32_t k = 0; k < unit; ++k)
        if (src[units * unit + k] != 0) zero = false;
      if (zero) break;
      ++units;
    }
    if (units == limit) return false;
  } else {
    units = length / unit;
    if (units > limit) return false;
  }
  AnsiString text;
  for (int64_t i = 0; i < units; ++i) {
    uint32_t ch = 0;
    std::memcpy(&ch, src + i * unit, static_cast<size_t>(unit));
    if (ch == 0 || ch > 0x7F) return false;
    text.push_back(static_cast<char>(ch));
  }
  Variant fetched;
  stmt.RecordSet().GetFieldAsVariant(f, recordBuf, fetched);
  const TFormatSettings& fs = FormatSettingsOf(stmt);
  const double v = fetched.AsDouble();
  return text == (ft == dtSingle ? SingleToStr(static_cast<float>(v), fs) : FloatToStr(v, fs));
}

// Binary data read as wide characters gets one character a byte: when the
// application's wide text (within its bound buffer) is still exactly those
// characters, compared in the C type it bound, the value is the fetched one
// (its characters as session text would be other bytes).
bool BytesAsFetched(TODBCStatement& stmt, uint64_t r, int32_t c, TNXFieldDesc& f, void* recordBuf) {
  TNXRecordSet& rs = stmt.RecordSet();
  if (!IsBinaryField(f.DataType()) || rs.GetNull(f, recordBuf)) return false;
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  if (!a || !a->DataPtr) return false;
  const uint16_t at = a->InternalType;
  const int32_t unit = at == dtWStr ? 2 : at == dtODBCUCS4String ? 4 : 0;
  if (unit == 0) return false;
  const uint8_t* src = a->GetDataAddress(r);
  const uint8_t* octets = a->OctetLengthPtr ? a->GetOctetLengthAddress(r) : nullptr;
  const int64_t length = octets ? ReadBuffer<int64_t>(octets) : kNTS;
  const int64_t room = TextRoom(*a);
  int64_t units = 0;
  if (length == kNTS)
    units = TerminatedUnits(src, unit, room);
  else if (length >= 0 && length / unit <= room)
    units = length / unit;
  else
    return false;
  Variant fetched;
  rs.GetFieldAsVariant(f, recordBuf, fetched);
  const TBytes bytes = VarToBytes(fetched);
  if (static_cast<int64_t>(bytes.size()) != units) return false;
  for (int64_t i = 0; i < units; ++i) {
    uint32_t ch = 0;
    if (unit == 2)
      ch = ReadBuffer<uint16_t>(src + 2 * i);
    else
      ch = ReadBuffer<uint32_t>(src + 4 * i);
    if (ch != bytes[static_cast<size_t>(i)]) return false;
  }
  return true;
}

// Text the fetch cut to fit the bound buffer (its length the whole value's,
// more than the buffer holds): when the buffer and the length are still
// what the fetch left, compared in the C type the application bound, the
// value is the fetched one (the cut text is never written back).
bool CutTextAsFetched(TODBCStatement& stmt, uint64_t r, int32_t c, TNXFieldDesc& f, void* recordBuf) {
  TNXRecordSet& rs = stmt.RecordSet();
  if (!IsTextField(f.DataType()) || rs.GetNull(f, recordBuf)) return false;
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  if (!a || !a->DataPtr || !a->OctetLengthPtr || a->BufferLength <= 0) return false;
  const uint16_t at = a->InternalType;
  const int32_t unit = at == dtAStr ? 1 : at == dtWStr ? 2 : at == dtODBCUCS4String ? 4 : 0;
  if (unit == 0) return false;
  const int64_t length = ReadBuffer<int64_t>(a->GetOctetLengthAddress(r));
  // The text before the terminator the fetch wrote, within the buffer's
  // room (BufferLength characters and the terminator).
  const uint8_t* given = a->GetDataAddress(r);
  const int64_t room = a->BufferLength * unit;
  const int64_t kept = TerminatedUnits(given, unit, a->BufferLength + 1) * unit;
  if (length < 0 || length <= kept || kept > room) return false;
  Variant fetched;
  rs.GetFieldAsVariant(f, recordBuf, fetched);
  AnsiString bytes;
  if (unit == 1) {
    if (fetched.VarType() == varOleStr || fetched.VarType() == varUString)
      bytes = DefaultWideToAnsi(fetched.AsWideString());
    else
      bytes = fetched.AsAnsiString();
  } else {
    const WideString wide = fetched.AsWideString();
    if (unit == 2) {
      bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    } else {
      for (size_t i = 0; i < wide.size(); ++i) {
        char32_t ch = wide[i];
        if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < wide.size()) {
          ch = 0x10000 + ((ch - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
          ++i;
        }
        bytes.append(reinterpret_cast<const char*>(&ch), 4);
      }
    }
  }
  if (static_cast<int64_t>(bytes.size()) != length) return false;
  // Exactly what the fetch wrote: the value's start in whole characters,
  // with no room left for the value's next character (a text the
  // application ended early is written too), so that a character the
  // application changed anywhere in the buffer is written. The next
  // character's bytes: a UTF-16 surrogate pair 4, another UTF-16 unit 2,
  // a UCS-4 one 4, an 8-bit text's as its first byte leads a UTF-8
  // sequence (1 to 4).
  const auto lead = static_cast<uint8_t>(bytes[static_cast<size_t>(kept)]);
  int64_t next = unit;
  if (unit == 2) {
    char16_t u = 0;
    std::memcpy(&u, bytes.data() + kept, 2);
    if (u >= 0xD800 && u <= 0xDBFF) next = 4;
  } else if (unit == 1) {
    next = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  }
  if (room - kept >= next) return false;
  return std::memcmp(given, bytes.data(), static_cast<size_t>(kept)) == 0;
}

// A number or a date, time or time stamp structure bound for a column of
// another type: when the buffer still holds what the fetch gave (the
// fetched value in the C type the application bound), the value is the
// fetched one, so that digits or parts the C type cannot hold (a DECIMAL's
// digits beyond a double, a time stamp's time read as a date) are never
// lost by writing it back.
bool FixedAsFetched(TODBCStatement& stmt, uint64_t r, int32_t c, TNXFieldDesc& f, void* recordBuf) {
  TNXRecordSet& rs = stmt.RecordSet();
  const uint16_t ft = f.DataType();
  if (rs.GetNull(f, recordBuf) || IsBinaryField(ft)) return false;
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  if (!a || !a->DataPtr) return false;
  const uint16_t at = a->InternalType;
  if (at == ft) return false;
  const uint8_t* src = a->GetDataAddress(r);
  if (!src) return false;
  try {
    Variant fetched;
    rs.GetFieldAsVariant(f, recordBuf, fetched);
    if (at == dtFloat || at == dtSingle) {
      const double d = fetched.AsDouble();
      if (at == dtFloat) return std::memcmp(src, &d, sizeof d) == 0;
      const auto fl = static_cast<float>(d);
      return std::memcmp(src, &fl, sizeof fl) == 0;
    }
    if (const int32_t n = NumberBytes(at)) {
      const int64_t v = (at == dtUInt64) ? static_cast<int64_t>(fetched.AsUInt64()) : fetched.AsInt64();
      return std::memcmp(src, &v, static_cast<size_t>(n)) == 0;  // the low bytes (little-endian)
    }
    if (at == dtODBCDate || at == dtODBCTime || at == dtSQLTimeStamp) {
      const TSQLTimeStamp ts =
          VarIsSQLTimeStamp(fetched) ? VarToSQLTimeStamp(fetched) : DateTimeToSQLTimeStamp(fetched.AsDateTime());
      if (at == dtODBCDate) {
        const int16_t date[3] = {static_cast<int16_t>(ts.Year), static_cast<int16_t>(ts.Month),
                                 static_cast<int16_t>(ts.Day)};
        return std::memcmp(src, date, sizeof date) == 0;
      }
      if (at == dtODBCTime) {
        const uint16_t time[3] = {ts.Hour, ts.Minute, ts.Second};
        return std::memcmp(src, time, sizeof time) == 0;
      }
      TSQLTimeStamp given;
      std::memcpy(&given, src, sizeof given);
      return given.Year == ts.Year && given.Month == ts.Month && given.Day == ts.Day && given.Hour == ts.Hour &&
             given.Minute == ts.Minute && given.Second == ts.Second && given.Fractions == ts.Fractions;
    }
  } catch (const Exception&) {
    return false;
  }
  return false;
}

// A number, numeric structure, GUID, bit or interval bound for a column of
// another type: whether the buffer still holds what the fetch gave (the
// fetched value converted again as the fetch converts it, with the
// record's precision, scale or interval kind): 1 when it does, so that the
// value is the fetched one (a fraction the fetch cut from a DOUBLE or
// DECIMAL read as an integer, a DECIMAL's fraction that a numeric structure
// of scale 0 dropped, a GUID's letters in another case, a number cut to a
// bit are never written back); 0 when the application put another value
// there (written, even where it equals the fetched value rounded); -1 when
// the conversion cannot tell.
int ConvertedAsFetched(TODBCStatement& stmt, uint64_t r, int32_t c, TNXFieldDesc& f, void* recordBuf) {
  TNXRecordSet& rs = stmt.RecordSet();
  if (rs.GetNull(f, recordBuf)) return -1;
  TAppDesc* a = AppRecord(*stmt.ARD, c);
  if (!a || !a->DataPtr) return -1;
  const uint16_t at = a->InternalType;
  const bool interval = IsODBCIntervalType(at);
  const bool number = NumberBytes(at) > 0 && NumberColumn(stmt, c, f.DataType());
  if (at == f.DataType() || !(at == dtODBCNumeric || at == dtODBCGuid || at == dtODBCBit || interval || number))
    return -1;
  const uint8_t* given = a->GetDataAddress(r);
  if (!given) return -1;
  TOnDemandConverter* conv = f.MapConverter;
  if (!conv) {
    TConverterManager* manager = ConverterManagerOf(stmt);
    conv = manager ? manager->DetectOnDemandConverter(f.DataType(), at) : nullptr;
  }
  if (!conv || !conv->Converter) return -1;
  alignas(8) uint8_t fetched[64] = {};
  int32_t fetchedLen = 0;
  const TConvertStatus status =
      ConvertRecordValue(stmt, f, recordBuf, *conv, fetched,
                         at == dtODBCNumeric ? a->Precision : static_cast<int32_t>(sizeof fetched),
                         interval ? a->DatetimeIntervalCode : a->Scale, fetchedLen);
  if (status != TConvertStatus::csSuccess && status != TConvertStatus::csFractionTruncated &&
      status != TConvertStatus::csDataTruncated)
    return -1;
  if (interval) {
    // The kind, the sign and the fields (not the padding after the sign).
    return std::memcmp(given, fetched, 6) == 0 && std::memcmp(given + 8, fetched + 8, 20) == 0 ? 1 : 0;
  }
  const size_t size = number                ? static_cast<size_t>(NumberBytes(at))
                      : at == dtODBCNumeric ? 19
                      : at == dtODBCGuid    ? 16
                                            : 1;
  return std::memcmp(given, fetched, size) == 0 ? 1 : 0;
}

// The columns an UPDATE of row r writes: only those whose value differs
// from the one fetched, so that a value the application did not change is
// never written back (an approximate number read as text, say). A changed
// column outside the updating table (another table of a join, an
// expression) refuses the row before any statement is sent. Answers the
// fields to leave out.
std::vector<TNXFieldDesc*> UnchangedColumns(TODBCStatement& stmt, uint64_t r,
                                            const std::vector<uint8_t>* ignored) {
  std::vector<TNXFieldDesc*> unchanged;
  TNXRecordSet& rs = stmt.RecordSet();
  void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
  void* recordBuf = stmt.CurrentRecordBuffer();
  TNXTableInfo* table = rs.GetUpdatingTableInfo();
  if (!rowBuf || !recordBuf || !table) return unchanged;
  TNXRecordSet::TKeyAndDataFields writable;
  rs.GetKeyAndDataFields(writable);
  for (int32_t c = 1; c <= stmt.IRD->GetCount(); ++c) {
    TNXFieldDesc* f = ColumnField(stmt, c);
    if (!f || (ignored && static_cast<size_t>(c) < ignored->size() && (*ignored)[static_cast<size_t>(c)])) continue;
    if (!ValueChanged(rs, *f, rowBuf, recordBuf)) {
      unchanged.push_back(f);
      continue;
    }
    // What the fetch's own conversion wrote decides where it can tell.
    const int converted = rs.GetNull(*f, rowBuf) ? 0 : ConvertedAsFetched(stmt, r, c, *f, recordBuf);
    if (converted == 1 ||
        (converted < 0 &&
         (TextAsFetched(stmt, r, c, *f, recordBuf) || BytesAsFetched(stmt, r, c, *f, recordBuf) ||
          CutTextAsFetched(stmt, r, c, *f, recordBuf) || FixedAsFetched(stmt, r, c, *f, recordBuf)))) {
      // The in-memory row keeps the fetched value too.
      Variant v;
      rs.GetFieldAsVariant(*f, recordBuf, v);
      rs.PutFieldAsVariant(*f, rowBuf, v);
      unchanged.push_back(f);
      continue;
    }
    const auto& data = writable.DataFieldDescs;
    if (f->TableInfo != table || std::find(data.begin(), data.end(), f) == data.end())
      throw Exception(Utf8ToWide(Format(SColumnNotWritable, {f->Name, table->GetTableName()})));
  }
  return unchanged;
}

// A parameter's type, size and scale for the value of field f.
void SetFieldParamType(TParamDesc& p, const TNXFieldDesc& f) {
  const uint16_t ft = f.DataType();
  uint16_t pt = ParamTypeOf(ft);
  // A date goes as a date parameter of its fields (FieldParamValue).
  if (ft == dtODBCDate) pt = dtDate;
  if (ft == dtMemo) pt = dtAStr;
  if (ft == dtWideMemo) pt = dtWStr;
  if (ft == dtBlob) pt = dtVarBytes;
  p.SetDataType(pt);
  p.SetSize(f.IsBlob() ? 0 : f.Size);
  p.SetScale(f.Scale);
}

// The markers' places in the whole text of a generated statement (the
// generator counts them in the part of the text that holds them).
void PlaceMarkers(TNXCommand& cmd, TRKSQLGenerator& gen, TRKParamsInfo& infos) {
  cmd.ParamsInfo().Clear();
  for (int32_t i = 0; i < infos.Count(); ++i) {
    TRKParamInfo& placed = *cmd.ParamsInfo().Add();
    placed = *infos.GetItem(i);
    const int32_t offset = gen.GetParamOffset(placed);
    placed.MarkerStart += offset;
    placed.MarkerEnd += offset;
    placed.TextBuilder = nullptr;
  }
}

// Builds the statement of one row (1 insert, 2 update, 3 delete) on the
// generator record set with one parameter per marker; false when there is
// nothing to write, with `unchanged` set when that is because an update
// changes no column. `fields` receives the field of each marker whose value
// is the row's own (null for any other marker).
bool GenerateRowSQL(TODBCStatement& stmt, uint64_t r, _TStatementType kind, bool* unchanged = nullptr,
                    std::vector<TNXFieldDesc*>* fields = nullptr) {
  TNXRecordSet& rs = stmt.RecordSet();
  rs.InitExtFieldsInfo();
  if (!stmt.PosGenerator) stmt.PosGenerator = stmt.CreateSQLGenerator();
  TRKSQLGenerator& gen = *stmt.PosGenerator;
  // The columns the row leaves out.
  const int32_t n = stmt.IRD->GetCount();
  const std::vector<uint8_t>* ignored =
      r < stmt.PosIgnoredColumns.size() ? &stmt.PosIgnoredColumns[static_cast<size_t>(r)] : nullptr;
  std::vector<TNXFieldDesc*> marked;
  struct TUnmark {
    std::vector<TNXFieldDesc*>& Fields;
    ~TUnmark() {
      for (TNXFieldDesc* f : Fields) f->Ignored = false;
    }
  } unmark{marked};
  if (kind != _TStatementType::_stDelete && ignored) {
    for (int32_t c = 1; c <= n; ++c) {
      TNXFieldDesc* f = ColumnField(stmt, c);
      if (!f || static_cast<size_t>(c) >= ignored->size() || !(*ignored)[static_cast<size_t>(c)]) continue;
      f->Ignored = true;
      marked.push_back(f);
    }
  }
  gen.RowMatching = {};
  if (kind == _TStatementType::_stUpdate || kind == _TStatementType::_stDelete) {
    KnowRowKeys(stmt);
    gen.RowMatching.On = true;
    gen.RowMatching.Keys = stmt.PosRowKeys;
    gen.RowMatching.CheckWrittenValues = stmt.Concurrency == kConcurValues;
    // The text columns the row fetched as '' (matched by a form that no
    // sql_mode reads as NULL).
    if (void* fetched = stmt.CurrentRecordBuffer()) {
      for (int32_t i = 0; i < rs.Fields().Count(); ++i) {
        auto* f = dynamic_cast<TNXFieldDesc*>(rs.Fields().Items(i));
        if (!f || f->FieldDescKind != TFieldDescKind::fdkData || f->IsBlob() || !IsTextField(f->DataType()) ||
            rs.GetNull(*f, fetched))
          continue;
        Variant v;
        rs.GetFieldAsVariant(*f, fetched, v);
        if (v.IsText() && v.AsWideString().empty()) gen.RowMatching.EmptyText.push_back(f);
      }
    }
  }
  if (kind == _TStatementType::_stUpdate) {
    for (TNXFieldDesc* f : UnchangedColumns(stmt, r, ignored)) {
      if (f->Ignored) continue;
      f->Ignored = true;
      marked.push_back(f);
    }
  }
  AnsiString sql;
  TRKParamsInfo infos;
  gen.GenerateSQL(sql, infos, kind, false, -1);
  if (sql.empty()) {
    if (unchanged) *unchanged = kind == _TStatementType::_stUpdate && rs.GetUpdatingTableInfo() != nullptr;
    return false;
  }

  TNXRecordSet& g = stmt.GeneratorRecordSet();
  if (g.Active()) g.Close();
  if (g.Prepared()) g.UnPrepare();
  TNXCommand& cmd = *g.GetCommand();
  cmd.SetCommandType(TCommandType::ctUnknown);
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  // Rows that go together are written as one row is.
  cmd.SetProp(prBatchValuesInText, Variant(true));
  g.SetSQL(sql);
  cmd.ClearParams();
  void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
  void* recordBuf = stmt.CurrentRecordBuffer();
  if (fields) fields->clear();
  for (int32_t i = 0; i < infos.Count(); ++i) {
    TRKParamInfo& info = *infos.GetItem(i);
    auto* f = dynamic_cast<TNXFieldDesc*>(info.FieldDesc);
    if (fields) {
      const TParamDirection d = info.Direction;
      const bool input = d == TParamDirection::pdUnknown || d == TParamDirection::pdInput;
      fields->push_back(f && input && !info.UsesOldValue ? f : nullptr);
    }
    TParamDesc* p = cmd.AddParam();
    info.Param = p;
    p->SetName(info.MarkerName);
    if (!f) {
      p->SetNull(true);
      continue;
    }
    SetFieldParamType(*p, *f);
    p->SetParamType(info.Direction == TParamDirection::pdUnknown ? TParamDirection::pdInput : info.Direction);
    const TParamDirection d = info.Direction;
    if (d != TParamDirection::pdUnknown && d != TParamDirection::pdInput && d != TParamDirection::pdInputOutput)
      continue;
    void* buf = info.UsesOldValue ? recordBuf : rowBuf;
    if (!buf || rs.GetNull(*f, buf)) {
      p->SetNull(true);
      continue;
    }
    SetFieldParamValue(rs, *f, buf, *p);
    if (buf != rowBuf) continue;
    for (int32_t c = 1; c <= n; ++c) {
      if (ColumnField(stmt, c) != f) continue;
      if (const TODBCStatement::TPosSentValue* sent = SentValueOf(stmt, r, c)) {
        p->SetDataType(sent->DataType);
        p->SetValue(sent->Value);
      }
      break;
    }
  }
  PlaceMarkers(cmd, gen, infos);
  return true;
}

// Runs the generated statement (with value arrays, `iters` of their rows
// from `offset`); the rows it affected.
int64_t ExecGenerated(TODBCStatement& stmt, int32_t iters = 1, int32_t offset = 0) {
  TNXRecordSet& g = stmt.GeneratorRecordSet();
  {
    TODBCStatement::TRunning running(stmt);
    g.ExecCommand(iters, offset);
  }
  Variant v;
  try {
    if (!g.GetCommand()->GetProp(prRowsAffected, v) || v.IsEmptyOrNull()) return 0;
  } catch (const Exception&) {
    return 0;
  }
  return std::max<int64_t>(0, v.AsInt64());
}

// The values of the columns a row left out, from the record it changes, so
// that the in-memory record keeps them.
void KeepLeftOutColumns(TODBCStatement& stmt, uint64_t r, void* rowBuf, void* recordBuf) {
  if (r >= stmt.PosIgnoredColumns.size() || !recordBuf) return;
  const std::vector<uint8_t>& ignored = stmt.PosIgnoredColumns[static_cast<size_t>(r)];
  TNXRecordSet& rs = stmt.RecordSet();
  for (int32_t c = 1; c <= stmt.IRD->GetCount(); ++c) {
    if (static_cast<size_t>(c) < ignored.size() && !ignored[static_cast<size_t>(c)]) continue;
    TNXFieldDesc* f = ColumnField(stmt, c);
    if (!f) continue;
    PutKeptValue(rs, *f, rowBuf, KeepValue(rs, *f, recordBuf));
  }
}

// The bookmark of an item into row r of the bound bookmark column.
void WriteBookmark(TODBCStatement& stmt, TItemHeader* item, uint64_t r) {
  TAppDesc* rec = BoundBookmarkRecord(stmt);
  if (!rec || stmt.UseBookmarks == TUseBookmarks::ubOff) return;
  if (!stmt.Bookmarks) stmt.Bookmarks = std::make_shared<TODBCBookmarks>();
  const uint64_t bookmark = stmt.Bookmarks->GetBookmark(item);
  stmt.StoreBookmark(static_cast<int64_t>(bookmark), rec->GetConciseType(), rec->GetDataAddress(r),
                     rec->GetOctetLength(), rec->IndicatorPtr ? rec->GetIndicatorAddress(r) : nullptr,
                     rec->OctetLengthPtr ? rec->GetOctetLengthAddress(r) : nullptr);
}

// ---------------------------------------------------------------- row loops

// Moves the record of rowset row r into the bound buffers again; false (the
// row marked in error) when the record set cannot reach it.
bool ReloadRow(TODBCStatement& stmt, TNXRecordSet& rs, uint64_t r) {
  TODBCStatement::TFetchedRow& e = Entry(stmt, r);
  e.Status = SQL_ROW_ERROR;
  try {
    if (!rs.SetToItem(e.Item)) {
      stmt.AddError(TSQLState::ss24000);
      return false;
    }
    MoveBoundColumns(stmt, e.Item, r);
    return true;
  } catch (...) {
    e.Status = SQL_ROW_ERROR;
    PostRowException(stmt, r);
    return false;
  }
}

TRowsOutcome RefreshRows(TODBCStatement& stmt) {
  TNXRecordSet& rs = stmt.RecordSet();
  uint64_t count = 0;
  for (uint64_t r = stmt.PendingPosOp.FirstRow; r <= stmt.PendingPosOp.LastRow; ++r) {
    if (RowIgnored(stmt, r)) continue;
    const bool accepted = AcceptRow(stmt, r, kRefresh);
    if (accepted && ReloadRow(stmt, rs, r)) ++count;
    CopyRowStatus(stmt, r, accepted);
  }
  WriteRowsProcessed(stmt, count);
  return {false, count};
}

void PrepareRows(TODBCStatement& stmt, uint16_t operation) {
  for (uint64_t r = stmt.PendingPosOp.FirstRow; r <= stmt.PendingPosOp.LastRow; ++r) {
    if (RowIgnored(stmt, r)) continue;
    if (!AcceptRow(stmt, r, operation)) continue;
    const size_t before = stmt.GetErrorCount();
    stmt.LoadRowBuffer(static_cast<size_t>(r));
    PutBoundColumns(stmt, r);
    const bool failed = stmt.GetErrorCount() != before && stmt.ErrorLevel() > LastWarningLevel;
    Entry(stmt, r).Status = failed ? SQL_ROW_ERROR : SQL_ROW_SUCCESS;
    // A row that cannot be written says so now: the operation ends here.
    if (failed) CopyRowStatus(stmt, r, true);
  }
}

// The result column that field f is (0 when none is).
int32_t ColumnOf(TODBCStatement& stmt, const TNXFieldDesc* f) {
  for (int32_t c = 1; c <= stmt.IRD->GetCount(); ++c)
    if (ColumnField(stmt, c) == f) return c;
  return 0;
}

// Whether the row buffer of added row r holds the values of a unique key:
// each sent by the row, or the auto-increment value the server gave it
// (`insertId`, put into the row buffer). An auto-increment value of 0 asks
// the server for a number; when the statement added this row alone
// (`alone`) and the server gave none, it stored the 0 itself (sql_mode
// NO_AUTO_VALUE_ON_ZERO).
bool KeyKnown(TODBCStatement& stmt, uint64_t r, const std::vector<TNXFieldDesc*>& key, uint64_t insertId,
              bool alone) {
  TNXRecordSet& rs = stmt.RecordSet();
  void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
  const std::vector<uint8_t>& ignored = stmt.PosIgnoredColumns[static_cast<size_t>(r)];
  for (TNXFieldDesc* f : key) {
    const int32_t c = ColumnOf(stmt, f);
    if (c == 0 || static_cast<size_t>(c) >= ignored.size()) return false;
    bool sent = !ignored[static_cast<size_t>(c)] && !rs.GetNull(*f, rowBuf);
    if (sent && f->IsAutoIncrement) {
      Variant v;
      rs.GetFieldAsVariant(*f, rowBuf, v);
      sent = v.AsWideString() != u"0" || (alone && insertId == 0);
    }
    if (sent) continue;
    if (!f->IsAutoIncrement || insertId == 0) return false;
    rs.PutFieldAsVariant(*f, rowBuf, Variant(insertId));
  }
  return !key.empty();
}

// Ends a query the driver wrote itself to read rows back: the session's
// sql_select_limit cuts no answer that names its LIMIT.
constexpr const char* kEveryRow = " LIMIT 18446744073709551615";

// A record set that reads the whole answer of a query the driver wrote
// itself (its text taken as it is), its markers still to be bound.
std::unique_ptr<TNXRecordSet> FetchAllQuery(TODBCStatement& stmt, const AnsiString& sql) {
  std::unique_ptr<TNXRecordSet> query = stmt.CreateRecordSet();
  // Fixed-length text as the cursor holds it: as the server sends it,
  // without the padding of fixed-length record fields, and compared
  // without trailing blanks.
  query->SetTrimFixedChar(true);
  query->TrimFixedChar = true;
  query->SetProp(prFetchAll, Variant(true));
  TNXCommand& cmd = *query->GetCommand();
  cmd.SetCommandType(TCommandType::ctUnknown);
  cmd.SetProp(prDisableSQLParsing, Variant(true));
  query->SetSQL(sql);
  cmd.ClearParams();
  return query;
}

// An input parameter of the command named `name` holding the value of field
// f in the row buffer buf.
TParamDesc* AddFieldParam(TODBCStatement& stmt, TNXCommand& cmd, const AnsiString& name, TNXFieldDesc& f,
                          void* buf) {
  TNXRecordSet& rs = stmt.RecordSet();
  TParamDesc* p = cmd.AddParam();
  p->SetName(name);
  SetFieldParamType(*p, f);
  p->SetParamType(TParamDirection::pdInput);
  if (rs.GetNull(f, buf))
    p->SetNull(true);
  else
    SetFieldParamValue(rs, f, buf, *p);
  return p;
}

// A record set for a query the generator made (`sql`, `infos`), its
// markers bound to the values of their fields in buf; null when a marker
// has no field.
std::unique_ptr<TNXRecordSet> GeneratedQuery(TODBCStatement& stmt, TRKSQLGenerator& gen, const AnsiString& sql,
                                             TRKParamsInfo& infos, void* buf) {
  std::unique_ptr<TNXRecordSet> read = FetchAllQuery(stmt, sql);
  TNXCommand& cmd = *read->GetCommand();
  for (int32_t i = 0; i < infos.Count(); ++i) {
    TRKParamInfo& info = *infos.GetItem(i);
    auto* f = dynamic_cast<TNXFieldDesc*>(info.FieldDesc);
    if (!f) return nullptr;
    info.Param = AddFieldParam(stmt, cmd, info.MarkerName, *f, buf);
  }
  PlaceMarkers(cmd, gen, infos);
  return read;
}

// Reads an added row back from the server into its row buffer, by a unique
// key whose values the row holds (sent, or the auto-increment value of the
// INSERT that added the row by itself): the columns the server filled in
// then hold what it stored. False, with the row buffer as it was but for
// the key, when no key names the row surely or the server shows not
// exactly one row.
bool ReadBackAddedRow(TODBCStatement& stmt, uint64_t r, uint64_t insertId) {
  TNXRecordSet& rs = stmt.RecordSet();
  TNXTableInfo* table = rs.GetUpdatingTableInfo();
  void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
  if (!table || !rowBuf || r >= stmt.PosIgnoredColumns.size()) return false;
  std::vector<TNXFieldDesc*> fields;
  if (!ColumnsOfTable(stmt, table, fields)) return false;
  KnowRowKeys(stmt);
  const std::vector<TNXFieldDesc*>* key = nullptr;
  for (const std::vector<TNXFieldDesc*>& k : stmt.PosRowKeys)
    if (KeyKnown(stmt, r, k, insertId, true)) {
      key = &k;
      break;
    }
  if (!key) return false;
  if (!stmt.PosGenerator) stmt.PosGenerator = stmt.CreateSQLGenerator();
  TRKSQLGenerator& gen = *stmt.PosGenerator;
  AnsiString sql;
  TRKParamsInfo infos;
  gen.GenerateRowByKeySQL(sql, infos, *key, fields);
  sql += kEveryRow;
  std::unique_ptr<TNXRecordSet> read = GeneratedQuery(stmt, gen, sql, infos, rowBuf);
  if (!read) return false;
  std::vector<TKeptValue> values;
  {
    TODBCStatement::TRunning running(stmt);
    read->Open();
    // The values go into the cursor's rows as the server sent them (with
    // the blanks of sql_mode PAD_CHAR_TO_FULL_LENGTH).
    read->TrimFixedChar = false;
    if (read->Fields().Count() != static_cast<int32_t>(fields.size())) return false;
    TDataHelper reader(read.get());
    reader.AllocBuffer();
    if (!reader.NextRecord()) return false;
    for (int32_t i = 0; i < read->Fields().Count(); ++i) {
      auto* f = dynamic_cast<TNXFieldDesc*>(read->Fields().Items(i));
      if (!f) return false;
      values.push_back(KeepValue(*read, *f, reader.RecordBuffer()));
    }
    // A second row: the key does not name the row surely.
    if (reader.NextRecord()) return false;
  }
  read->Close();
  for (size_t i = 0; i < fields.size(); ++i) PutKeptValue(rs, *fields[i], rowBuf, values[i]);
  return true;
}

constexpr const char* SRowNotToldApart =
    "The row cannot be told apart: other rows of table \"%s\" hold its values in every column "
    "compared and other values in a BLOB, TEXT, FLOAT or DOUBLE column; select a key of the table";

// Whether a field's fetched value finds a row without a key (as the
// generator compares them): BLOB/TEXT, FLOAT and DOUBLE values do not.
bool FieldCompared(const TNXFieldDesc& f) {
  const uint16_t t = f.DataType();
  return !f.IsBlob() && t != dtSingle && t != dtFloat && t != dtExtended;
}

// Whether two values of a field, one of the cursor and one read again, are
// the same.
bool SameValue(const TKeptValue& a, const TKeptValue& b) {
  if (a.Null || b.Null) return a.Null == b.Null;
  if (a.StructType || b.StructType)
    return a.StructType == b.StructType && std::memcmp(a.Struct, b.Struct, StructSize(a.StructType)) == 0;
  if (a.Value.IsByteArray() || b.Value.IsByteArray()) return VarToBytes(a.Value) == VarToBytes(b.Value);
  if (a.Value.IsText() || b.Value.IsText()) return a.Value.AsWideString() == b.Value.AsWideString();
  return a.Value.AsDouble() == b.Value.AsDouble();
}

// The most rows one read-back query asks for.
constexpr size_t kReadBackRows = 1000;

// Reads the rows an operation added back from the server, by the unique
// key whose values each row sent, in one query for up to kReadBackRows
// rows: a row the server shows exactly once, with the key it sent, gets
// what the server stored in its row buffer. The answer tells, a row at a
// time, whether it was read.
std::vector<bool> ReadBackAddedRows(TODBCStatement& stmt, const std::vector<uint64_t>& rows) {
  std::vector<bool> read(rows.size(), false);
  TNXRecordSet& rs = stmt.RecordSet();
  TNXTableInfo* table = rs.GetUpdatingTableInfo();
  if (!table) return read;
  std::vector<TNXFieldDesc*> fields;
  if (!ColumnsOfTable(stmt, table, fields)) return read;
  KnowRowKeys(stmt);
  if (!stmt.PosGenerator) stmt.PosGenerator = stmt.CreateSQLGenerator();
  TRKSQLGenerator& gen = *stmt.PosGenerator;
  std::vector<bool> tried(rows.size(), false);
  for (const std::vector<TNXFieldDesc*>& key : stmt.PosRowKeys) {
    std::vector<size_t> group;
    for (size_t i = 0; i < rows.size(); ++i)
      if (!tried[i] && stmt.GetRowBuffer(static_cast<size_t>(rows[i])) && KeyKnown(stmt, rows[i], key, 0, false)) {
        tried[i] = true;
        group.push_back(i);
      }
    for (size_t from = 0; from < group.size(); from += kReadBackRows) {
      const size_t count = std::min(kReadBackRows, group.size() - from);
      AnsiString one;
      TRKParamsInfo infos;
      gen.GenerateRowByKeySQL(one, infos, key, fields);
      // The select and its key condition, the condition once a row.
      const AnsiString condition = gen.ConditionText.ToString();
      if (condition.size() > one.size()) return read;
      AnsiString text = one.substr(0, one.size() - condition.size());
      std::vector<int32_t> starts;
      for (size_t k = 0; k < count; ++k) {
        text += k ? " OR (" : "(";
        starts.push_back(static_cast<int32_t>(text.size()));
        text += condition + ")";
      }
      text += kEveryRow;
      std::unique_ptr<TNXRecordSet> query = FetchAllQuery(stmt, text);
      TNXCommand& cmd = *query->GetCommand();
      cmd.ParamsInfo().Clear();
      for (size_t k = 0; k < count; ++k) {
        void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(rows[group[from + k]]));
        for (int32_t i = 0; i < infos.Count(); ++i) {
          const TRKParamInfo& info = *infos.GetItem(i);
          auto* f = dynamic_cast<TNXFieldDesc*>(info.FieldDesc);
          if (!f) return read;
          TParamDesc* p = AddFieldParam(stmt, cmd, info.MarkerName, *f, rowBuf);
          TRKParamInfo& placed = *cmd.ParamsInfo().Add();
          placed = info;
          placed.Param = p;
          placed.MarkerStart += starts[k];
          placed.MarkerEnd += starts[k];
          placed.TextBuilder = nullptr;
        }
      }
      // The values each row of the chunk reads, and how often the server
      // showed a row with its key.
      std::vector<std::vector<TKeptValue>> values(count);
      std::vector<int32_t> shown(count, 0);
      {
        TODBCStatement::TRunning running(stmt);
        query->Open();
        // As the server sent them (see ReadBackAddedRow).
        query->TrimFixedChar = false;
        if (query->Fields().Count() != static_cast<int32_t>(fields.size())) return read;
        TDataHelper reader(query.get());
        reader.AllocBuffer();
        while (reader.NextRecord()) {
          std::vector<TKeptValue> row;
          for (int32_t i = 0; i < query->Fields().Count(); ++i) {
            auto* f = dynamic_cast<TNXFieldDesc*>(query->Fields().Items(i));
            if (!f) return read;
            row.push_back(KeepValue(*query, *f, reader.RecordBuffer()));
          }
          for (size_t k = 0; k < count; ++k) {
            void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(rows[group[from + k]]));
            bool same = true;
            for (size_t i = 0; i < fields.size() && same; ++i)
              if (std::find(key.begin(), key.end(), fields[i]) != key.end())
                same = SameValue(KeepValue(rs, *fields[i], rowBuf), row[i]);
            if (!same) continue;
            ++shown[k];
            values[k] = row;
          }
        }
      }
      query->Close();
      for (size_t k = 0; k < count; ++k) {
        if (shown[k] != 1) continue;
        void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(rows[group[from + k]]));
        for (size_t i = 0; i < fields.size(); ++i) PutKeptValue(rs, *fields[i], rowBuf, values[k][i]);
        read[group[from + k]] = true;
      }
    }
  }
  return read;
}

// Makes sure a change of the current record (its fetched values in
// recordBuf) reaches that row, or throws. Without a key the row is found
// by the values of its compared columns only, one row at most: another row
// with the same values there and other BLOB/TEXT, FLOAT or DOUBLE values
// could take the change in its place. The rows those values find are read,
// and the change goes on only when each holds the record's values in the
// other columns too (rows equal in every column are one and the same to
// change).
void CheckRowToldApart(TODBCStatement& stmt, void* recordBuf) {
  TNXRecordSet& rs = stmt.RecordSet();
  TNXTableInfo* table = rs.GetUpdatingTableInfo();
  if (!table || !recordBuf) return;
  for (const std::vector<TNXFieldDesc*>& k : stmt.PosRowKeys)
    if (!k.empty() && std::none_of(k.begin(), k.end(), [&](TNXFieldDesc* f) { return rs.GetNull(*f, recordBuf); }))
      return;
  std::vector<TNXFieldDesc*> others;
  for (int32_t i = 0; i < rs.Fields().Count(); ++i) {
    auto* f = dynamic_cast<TNXFieldDesc*>(rs.Fields().Items(i));
    if (f && f->FieldDescKind == TFieldDescKind::fdkData && !f->ParentField() && f->TableInfo == table &&
        !FieldCompared(*f))
      others.push_back(f);
  }
  if (others.empty()) return;
  if (!stmt.PosGenerator) stmt.PosGenerator = stmt.CreateSQLGenerator();
  TRKSQLGenerator& gen = *stmt.PosGenerator;
  AnsiString sql;
  TRKParamsInfo infos;
  gen.GenerateRowMatchSQL(sql, infos, others);
  sql += kEveryRow;
  std::unique_ptr<TNXRecordSet> read = GeneratedQuery(stmt, gen, sql, infos, recordBuf);
  if (!read) return;
  std::vector<TKeptValue> held;
  for (TNXFieldDesc* f : others) held.push_back(KeepValue(rs, *f, recordBuf));
  bool apart = true;
  {
    TODBCStatement::TRunning running(stmt);
    read->Open();
    if (read->Fields().Count() != static_cast<int32_t>(others.size())) return;
    TDataHelper reader(read.get());
    reader.AllocBuffer();
    while (apart && reader.NextRecord()) {
      for (int32_t i = 0; i < read->Fields().Count() && apart; ++i) {
        auto* f = dynamic_cast<TNXFieldDesc*>(read->Fields().Items(i));
        if (f && !SameValue(held[static_cast<size_t>(i)], KeepValue(*read, *f, reader.RecordBuffer()))) apart = false;
      }
    }
  }
  read->Close();
  if (!apart) throw Exception(Utf8ToWide(Format(SRowNotToldApart, {table->GetTableName()})));
}

// The most value bytes the rows of one multi-row INSERT carry, well within
// the server's packet limit.
constexpr int64_t kMaxBatchBytes = int64_t{1} << 20;
// The most markers one statement of the server takes.
constexpr int64_t kMaxStatementMarkers = 65535;

// Rows added to a static cursor whose rows are kept apart as stored rows,
// reached by number (no bookmark, nothing else refers to the records), are
// kept after the stored rows (numbered on from the last one) instead of
// every row becoming a record.
bool AddsApart(TODBCStatement& stmt) {
  TNXRecordSet& rs = stmt.RecordSet();
  return stmt.CursorKind == 1 && stmt.UseBookmarks == TUseBookmarks::ubOff && rs.Active() &&
         rs.HoldsStoredRows() && rs.ClonedCount() == 0 && !(stmt.Bookmarks && stmt.Bookmarks->Count() > 1) &&
         rs.StoredRowCount() >= 0;
}

// The rows of an SQL_ADD whose statements have the same text (the same
// columns), gathered to go as one multi-row INSERT.
struct TInsertGroup {
  AnsiString SQL;
  int32_t Markers = 0;
  std::vector<uint8_t> LeftOut;        // the columns its rows leave out
  std::vector<TNXFieldDesc*> Fields;  // the field of each marker
  std::vector<uint64_t> Rows;
  std::vector<Variant> Values;  // row after row, one a marker
  int64_t Bytes = 0;
};

class TRowInserter {
 public:
  explicit TRowInserter(TODBCStatement& stmt) : FStmt(stmt), FRs(stmt.RecordSet()) {}

  uint64_t Count = 0;
  bool Inserted = false;
  // An error of the session or the server (a lock wait time-out, a
  // deadlock, the query time-out, a cancel, a lost connection) ended the
  // operation: nothing after it runs, as in a parameter array. Only an
  // error of one row's values sends the rows of a statement again, in
  // halves: another error would come again, and wait again.
  bool Stopped = false;

  void Row(uint64_t r) {
    if (Stopped) return NotRun(r);
    if (!PositionOnRow(FStmt, r, kAdd) || !FStmt.GetRowBuffer(static_cast<size_t>(r))) {
      Flush();
      CopyRowStatus(FStmt, r);
      return;
    }
    TODBCStatement::TFetchedRow& e = Entry(FStmt, r);
    e.Status = SQL_ROW_ERROR;
    try {
      FStmt.SetState(S::ssCursorOpen);
      const std::vector<uint8_t> none;
      const std::vector<uint8_t>& leftOut =
          r < FStmt.PosIgnoredColumns.size() ? FStmt.PosIgnoredColumns[static_cast<size_t>(r)] : none;
      // A date with a zero part goes as text, not as the date values of
      // the other rows, and a value sent as its parameter sends it in its
      // own type: the row goes by itself.
      if (HoldsZeroPartDate(r, leftOut) ||
          (r < FStmt.PosSentValues.size() && !FStmt.PosSentValues[static_cast<size_t>(r)].empty())) {
        Flush();
        One(r);
        return;
      }
      // A row that leaves out the same columns as the group's rows has the
      // same statement: its values join the group's.
      if (!FGroup.Rows.empty() && leftOut == FGroup.LeftOut && Fits()) {
        Gather(r);
        return;
      }
      std::vector<TNXFieldDesc*> fields;
      if (!GenerateRowSQL(FStmt, r, _TStatementType::_stInsert, nullptr, &fields)) {
        Flush();
        PostRow(FStmt, TSQLState::ss01001, r);
        Done(r);
        return;
      }
      // A copy: the group's statement takes the generator's place when it is sent.
      const AnsiString sql = FStmt.GeneratorRecordSet().GetCommand()->GetSQL();
      if (!FGroup.Rows.empty() && (sql != FGroup.SQL || !Fits())) Flush();
      if (std::find(fields.begin(), fields.end(), nullptr) != fields.end()) {
        // A marker without a value of the row's own: the row goes by itself.
        Flush();
        One(r);
        return;
      }
      if (FGroup.Rows.empty()) {
        FGroup.SQL = sql;
        FGroup.Markers = static_cast<int32_t>(fields.size());
        FGroup.LeftOut = leftOut;
        FGroup.Fields = std::move(fields);
        FGroup.Bytes = 0;
      }
      Gather(r);
    } catch (...) {
      Flush();
      e.Status = SQL_ROW_ERROR;
      PostRowException(FStmt, r);
      Done(r);
    }
  }

  // Sends the gathered rows: as one multi-row INSERT into a table whose
  // engine takes back a failed statement whole; a failing statement runs
  // again in halves, down to the row that fails, so that the rows before
  // it are added and the rows after it still run, as one by one.
  void Flush() {
    if (FGroup.Rows.empty()) return;
    TInsertGroup group = std::move(FGroup);
    FGroup = TInsertGroup();
    if (Stopped) {
      for (const uint64_t r : group.Rows) NotRun(r);
      return;
    }
    const auto n = static_cast<int32_t>(group.Rows.size());
    // The statement of the group's first row on the generator; its values
    // become arrays of the rows' values.
    bool ready = false;
    try {
      ready = GenerateRowSQL(FStmt, group.Rows.front(), _TStatementType::_stInsert);
    } catch (...) {
    }
    TNXCommand& cmd = *FStmt.GeneratorRecordSet().GetCommand();
    TParamDescs& params = cmd.Params();
    if (ready && (params.Count() != group.Markers || cmd.GetSQL() != group.SQL)) ready = false;
    if (ready && n > 1) {
      FChecks.Keep(&cmd);
      if (group.SQL != FCheckedSQL) {
        FCheckedSQL = group.SQL;
        try {
          FBatchable = cmd.IsValidBatchSQL();
        } catch (...) {
          FBatchable = false;
        }
      }
      ready = FBatchable;
    }
    if (!ready) {
      // One statement a row, as generated for each.
      for (int32_t k = 0; k < n; ++k) One(group.Rows[static_cast<size_t>(k)]);
      return;
    }
    TOneValueEach restore{params};
    const int32_t markers = group.Markers;
    for (int32_t i = 0; i < markers; ++i) {
      TParamDesc* p = params.GetItems(i);
      p->SetArraySize(n);
      for (int32_t k = 0; k < n; ++k)
        p->SetItemValue(k, group.Values[static_cast<size_t>(k) * static_cast<size_t>(markers) + static_cast<size_t>(i)]);
    }
    group.Values.clear();
    Run(group.Rows, 0, n);
  }

 private:
  TODBCStatement& FStmt;
  TNXRecordSet& FRs;
  TInsertGroup FGroup;

  // Whether row r writes a date with a zero part.
  bool HoldsZeroPartDate(uint64_t r, const std::vector<uint8_t>& leftOut) {
    void* rowBuf = FStmt.GetRowBuffer(static_cast<size_t>(r));
    for (int32_t c = 1; c <= FStmt.IRD->GetCount(); ++c) {
      if (static_cast<size_t>(c) < leftOut.size() && leftOut[static_cast<size_t>(c)]) continue;
      TNXFieldDesc* f = ColumnField(FStmt, c);
      if (f && !ZeroPartDateText(FRs, *f, rowBuf).empty()) return true;
    }
    return false;
  }

  // Whether one more row fits in the group's statement.
  bool Fits() const {
    const auto rows = static_cast<int64_t>(FGroup.Rows.size());
    return static_cast<int64_t>(FGroup.Markers) * (rows + 1) <= kMaxStatementMarkers && FGroup.Bytes <= kMaxBatchBytes;
  }

  // Row r's values, read from its row buffer as its statement reads them,
  // into the group.
  void Gather(uint64_t r) {
    void* rowBuf = FStmt.GetRowBuffer(static_cast<size_t>(r));
    std::vector<Variant> values;
    values.reserve(FGroup.Fields.size());
    int64_t bytes = 0;
    for (TNXFieldDesc* f : FGroup.Fields) {
      if (FRs.GetNull(*f, rowBuf)) {
        values.push_back(Variant::Null());
        bytes += 4;
        continue;
      }
      Variant v = FieldParamValue(FRs, *f, rowBuf);
      bytes += v.IsByteArray() ? (v.Array() ? static_cast<int64_t>(v.Array()->Bytes().size()) : 0) + 4
               : v.IsText()    ? 2 * static_cast<int64_t>(v.AsWideString().size()) + 4
                               : 24;
      values.push_back(std::move(v));
    }
    FGroup.Values.insert(FGroup.Values.end(), std::make_move_iterator(values.begin()),
                         std::make_move_iterator(values.end()));
    FGroup.Bytes += bytes;
    FGroup.Rows.push_back(r);
  }
  AnsiString FCheckedSQL;
  bool FBatchable = false;
  // The engine check runs once for the call.
  TBatchChecksKept FChecks;

  // Rows [from, from + count) of the group as one statement.
  void Run(const std::vector<uint64_t>& rows, int32_t from, int32_t count) {
    if (Stopped) {
      for (int32_t k = 0; k < count; ++k) NotRun(rows[static_cast<size_t>(from + k)]);
      return;
    }
    int64_t affected = 0;
    try {
      affected = ExecGenerated(FStmt, count, from);
    } catch (...) {
      const bool ends = EndsOperation(std::current_exception());
      if (count == 1 || ends) {
        // The statement's first row answers for it. The others of an
        // operation that ends were not added (a multi-row INSERT that
        // fails stores none of its rows); after a lost connection their
        // outcome is unknown: in error, never passed for not run.
        const uint64_t r = rows[static_cast<size_t>(from)];
        Entry(FStmt, r).Status = SQL_ROW_ERROR;
        PostRowException(FStmt, r);
        Done(r);
        if (ends) {
          Stopped = true;
          const bool lost = LinkLost();
          for (int32_t k = 1; k < count; ++k) {
            const uint64_t other = rows[static_cast<size_t>(from + k)];
            if (!lost) {
              NotRun(other);
              continue;
            }
            Entry(FStmt, other).Status = SQL_ROW_ERROR;
            Done(other);
          }
        }
        return;
      }
      const int32_t half = count / 2;
      Run(rows, from, half);
      Run(rows, from + half, count - half);
      return;
    }
    // A multi-row INSERT adds each of its rows (a count that says
    // otherwise is told on its first row).
    if (affected != count) PostRow(FStmt, TSQLState::ss01001, rows[static_cast<size_t>(from)]);
    if (count == 1) return Added(rows[static_cast<size_t>(from)], 1, true);
    for (int32_t k = 0; k < count; ++k) Added(rows[static_cast<size_t>(from + k)], 1);
  }

  // Row r by itself (its statement generated again).
  void One(uint64_t r) {
    if (Stopped) return NotRun(r);
    TODBCStatement::TFetchedRow& e = Entry(FStmt, r);
    e.Status = SQL_ROW_ERROR;
    try {
      if (!GenerateRowSQL(FStmt, r, _TStatementType::_stInsert)) {
        PostRow(FStmt, TSQLState::ss01001, r);
        Done(r);
        return;
      }
      Added(r, ExecGenerated(FStmt), true);
    } catch (...) {
      e.Status = SQL_ROW_ERROR;
      PostRowException(FStmt, r);
      if (EndsOperation(std::current_exception())) Stopped = true;
      Done(r);
    }
  }

  // Whether an error ends the operation: an error of the server or the
  // session that is not about one row's values.
  bool EndsOperation(const std::exception_ptr& error) {
    try {
      std::rethrow_exception(error);
    } catch (const ENXError&) {
      try {
        return !FStmt.GeneratorRecordSet().GetCommand()->IsRowError(error);
      } catch (...) {
        return true;
      }
    } catch (...) {
      // A value that did not convert, memory: the row's own.
      return false;
    }
  }

  bool LinkLost() {
    try {
      TNXConnection* link = FStmt.Host().GetInternalConnection();
      return link && link->GetLinkLost();
    } catch (...) {
      return false;
    }
  }

  // Row r was not sent: the operation ended before it.
  void NotRun(uint64_t r) {
    if (r >= FStmt.FetchedRowArray.size()) return;
    Entry(FStmt, r).Status = SQL_ROW_NOROW;
    Done(r);
  }

  // The auto-increment value the last statement gave its row (0: none).
  uint64_t LastInsertId() {
    try {
      Variant v;
      TNXConnection* c = FStmt.GeneratorRecordSet().GetConnection();
      if (c && c->GetProp(prLastInsertId, v) && !v.IsEmptyOrNull()) return v.AsUInt64();
    } catch (const Exception&) {
    }
    return 0;
  }

  // Whether the one row an operation added joins the cursor's rows: only
  // as the server holds it (a value sent may be stored otherwise: rounded,
  // cased, cut), read back by a unique key whose values the row sent or
  // whose auto-increment value the server gave. A row no key names stays
  // out of the cursor.
  bool Shown(uint64_t r) {
    try {
      return ReadBackAddedRow(FStmt, r, LastInsertId());
    } catch (...) {
      // The row is stored; the cursor does not show it.
      return false;
    }
  }

  // Row r after its statement affected `affected` rows; `alone` when the
  // statement added that row only. The rows of an operation on several
  // rows wait for the read-back of them all (ReadBack).
  void Added(uint64_t r, int64_t affected, bool alone = false) {
    TODBCStatement::TFetchedRow& e = Entry(FStmt, r);
    try {
      if (affected > 0) Count += static_cast<uint64_t>(affected);
      if (affected != 1) PostRow(FStmt, TSQLState::ss01001, r);
      if (affected > 0) {
        Inserted = true;
        e.Status = SQL_ROW_ADDED;
        const bool single = FStmt.PendingPosOp.FirstRow == FStmt.PendingPosOp.LastRow;
        if (Scrollable(FStmt) && FRs.Active() && !(alone && single)) {
          FReadBack.push_back(r);
          return;
        }
        if (Scrollable(FStmt) && FRs.Active() && Shown(r)) Join(r);
      }
    } catch (...) {
      e.Status = SQL_ROW_ERROR;
      PostRowException(FStmt, r);
    }
    Done(r);
  }

 public:
  // The rows added by statements of several rows, read back together, join
  // the cursor in the order they were added.
  void ReadBack() {
    if (FReadBack.empty()) return;
    std::vector<uint64_t> rows = std::move(FReadBack);
    FReadBack.clear();
    std::vector<bool> read(rows.size(), false);
    try {
      read = ReadBackAddedRows(FStmt, rows);
    } catch (...) {
      // The rows are stored; the cursor does not show them.
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      try {
        if (read[i]) Join(rows[i]);
      } catch (...) {
        Entry(FStmt, rows[i]).Status = SQL_ROW_ERROR;
        PostRowException(FStmt, rows[i]);
      }
      Done(rows[i]);
    }
  }

 private:
  std::vector<uint64_t> FReadBack;

  // Added row r, as its row buffer holds it, joins the cursor: after the
  // result's rows, never among them.
  void Join(uint64_t r) {
    // A static cursor over stored rows keeps the row after them.
    if (AddsApart(FStmt)) {
      bool taken = false;
      try {
        taken = FRs.AddStoredRecord(FStmt.GetRowBuffer(static_cast<size_t>(r)));
      } catch (...) {
        // (Taken over all the same.)
        FStmt.DetachRowBuffer(static_cast<size_t>(r));
        throw;
      }
      if (taken) {
        FStmt.DetachRowBuffer(static_cast<size_t>(r));
        return;
      }
    }
    FRs.SetToEnd();
    FRs.AddRecord(FStmt.GetRowBuffer(static_cast<size_t>(r)));
    // The record took the row buffer's values over.
    TData::FreeRecBuf(FStmt.DetachRowBuffer(static_cast<size_t>(r)));
    WriteBookmark(FStmt, FRs.GetCurrentItem(), r);
  }

  void Done(uint64_t r) {
    FStmt.FreeRowBuffer(static_cast<size_t>(r));
    CopyRowStatus(FStmt, r, true);
  }
};

TRowsOutcome InsertRows(TODBCStatement& stmt) {
  TRowInserter inserter(stmt);
  for (uint64_t r = stmt.PendingPosOp.FirstRow; r <= stmt.PendingPosOp.LastRow; ++r) {
    if (RowIgnored(stmt, r)) continue;
    inserter.Row(r);
  }
  inserter.Flush();
  inserter.ReadBack();
  WriteRowsProcessed(stmt, inserter.Count);
  stmt.SetRowCount(static_cast<int64_t>(inserter.Count));
  return {inserter.Inserted, inserter.Count, inserter.Stopped};
}

// Whether row r of an update has a column to write: one bound and not
// marked SQL_COLUMN_IGNORE.
bool WritesAColumn(TODBCStatement& stmt, uint64_t r) {
  if (r >= stmt.PosIgnoredColumns.size()) return false;
  const std::vector<uint8_t>& ignored = stmt.PosIgnoredColumns[static_cast<size_t>(r)];
  for (size_t c = 1; c < ignored.size(); ++c)
    if (!ignored[c]) return true;
  return false;
}

// Updates (delete false) or deletes the rows of the operation, found by
// their rowset position or, with a bookmark record, by the bookmarks bound.
TRowsOutcome ChangeRows(TODBCStatement& stmt, TAppDesc* bookmarkRec, bool del, TSavedRow& saved) {
  TNXRecordSet& rs = stmt.RecordSet();
  uint64_t count = 0, unnamed = 0;
  bool changed = false, conflict = false;
  const uint16_t op = del ? kDelete : kUpdate;
  for (uint64_t r = stmt.PendingPosOp.FirstRow; r <= stmt.PendingPosOp.LastRow; ++r) {
    if (RowIgnored(stmt, r)) continue;
    const bool ok = bookmarkRec ? PositionOnBookmark(stmt, r, *bookmarkRec) : AcceptRow(stmt, r, op);
    if (!ok || (!del && !stmt.GetRowBuffer(static_cast<size_t>(r)))) {
      // A bookmark that names no row gave the row its status.
      const bool named = r < stmt.FetchedRowArray.size();
      if (bookmarkRec && named && Entry(stmt, r).Status == SQL_ROW_ERROR) ++unnamed;
      CopyRowStatus(stmt, r, bookmarkRec && named);
      continue;
    }
    TODBCStatement::TFetchedRow& e = Entry(stmt, r);
    e.Status = SQL_ROW_ERROR;
    try {
      if (!del && !WritesAColumn(stmt, r)) {
        // Every column unbound or bound with SQL_COLUMN_IGNORE: nothing to
        // write, and nothing is sent.
        PostRow(stmt, TSQLState::ss21S02, r);
      } else if (!rs.SetToItem(e.Item)) {
        stmt.AddError(TSQLState::ss24000);
      } else {
        if (!del) stmt.SetState(S::ssCursorOpen);
        void* recordBuf = stmt.LoadRecordBuffer();
        bool unchanged = false;
        if (!GenerateRowSQL(stmt, r, del ? _TStatementType::_stDelete : _TStatementType::_stUpdate, &unchanged)) {
          // An update that changes no column has nothing to send: the row
          // already holds the application's values.
          if (unchanged) {
            ++count;
            e.Status = SQL_ROW_UPDATED;
          } else {
            PostRow(stmt, TSQLState::ss01001, r);
          }
        } else {
          CheckRowToldApart(stmt, recordBuf);
          const int64_t affected = ExecGenerated(stmt);
          if (affected > 0) count += static_cast<uint64_t>(affected);
          if (affected != 1 && !conflict) {
            conflict = true;
            PostRow(stmt, TSQLState::ss01001, r);
          }
          // A row that no longer matches was not changed.
          if (affected > 0) {
            changed = true;
            if (del) {
              if (stmt.Bookmarks) stmt.Bookmarks->Forget(e.Item);
              if (Scrollable(stmt)) {
                rs.HoldRowsAround(e.Item);
                saved.Deleting(e.Item);
                rs.DeleteRecord();
              }
              e.Item = nullptr;
              e.Status = SQL_ROW_DELETED;
            } else {
              void* rowBuf = stmt.GetRowBuffer(static_cast<size_t>(r));
              if (Scrollable(stmt)) {
                KeepLeftOutColumns(stmt, r, rowBuf, recordBuf);
                // The old record's values are released once the record
                // holds the new ones.
                void* scratch = nullptr;
                rs.AllocRecBuf(scratch);
                std::unique_ptr<void, void (*)(void*)> own(scratch, TData::FreeRecBuf);
                std::memcpy(scratch, rs.ItemRecord(e.Item), static_cast<size_t>(rs.RecordSize));
                rs.UpdateRecord(rowBuf);
                // (A row kept apart as a stored row keeps the new values.)
                rs.KeepChangedRecord(e.Item);
                TData::FreeRecBuf(stmt.DetachRowBuffer(static_cast<size_t>(r)));
                rs.FreeComplexFields(scratch, true);
              }
              e.Status = SQL_ROW_UPDATED;
            }
          }
        }
      }
    } catch (...) {
      e.Status = SQL_ROW_ERROR;
      PostRowException(stmt, r);
    }
    if (!del) stmt.FreeRowBuffer(static_cast<size_t>(r));
    CopyRowStatus(stmt, r, true);
  }
  WriteRowsProcessed(stmt, count);
  stmt.SetRowCount(static_cast<int64_t>(count));
  TRowsOutcome outcome{changed, count};
  outcome.Unnamed = unnamed;
  return outcome;
}

TRowsOutcome FetchByBookmark(TODBCStatement& stmt, TAppDesc& bookmarkRec) {
  TNXRecordSet& rs = stmt.RecordSet();
  stmt.RowsFetched = 0;
  stmt.RowsInError = 0;
  for (uint64_t r = stmt.PendingPosOp.FirstRow; r <= stmt.PendingPosOp.LastRow; ++r) {
    if (RowIgnored(stmt, r)) continue;
    if (PositionOnBookmark(stmt, r, bookmarkRec) && ReloadRow(stmt, rs, r)) ++stmt.RowsFetched;
    if (r < stmt.FetchedRowArray.size() && Entry(stmt, r).Status == SQL_ROW_ERROR) ++stmt.RowsInError;
    // The slot holds what the bookmark named now, whatever it held before.
    CopyRowStatus(stmt, r, r < stmt.FetchedRowArray.size());
  }
  if (stmt.IRD->RowsProcessedPtr) WriteBuffer<uint64_t>(stmt.IRD->RowsProcessedPtr, stmt.RowsFetched);
  TRowsOutcome outcome{false, stmt.RowsFetched};
  outcome.Unnamed = stmt.RowsInError;
  return outcome;
}

// ---------------------------------------------------------------- ends of operations

void FreeOperationBuffers(TODBCStatement& stmt) {
  stmt.FreeRowBuffers();
  stmt.FreeRecordBuffer();
  stmt.PosIgnoredColumns.clear();
}

// Steps after the row loops: the answer, the commit of changed rows, the
// buffers freed. An operation in which rows failed (also by a bookmark that
// names no row) answers SQL_ERROR unless it covers several rows and some of
// them succeeded (then SQL_SUCCESS_WITH_INFO); one that an error of the
// session or the server ended before its last row answers SQL_ERROR.
SQLRETURN FinishOperation(TODBCStatement& stmt, const TRowsOutcome& outcome) {
  const bool changed = outcome.Changed;
  const bool failed = stmt.ErrorLevel() > LastWarningLevel || outcome.Unnamed > 0;
  const bool withInfo = failed && stmt.PendingPosOp.AllRows && outcome.Succeeded > 0 && !outcome.Stopped;
  if (changed && (!failed || withInfo)) {
    try {
      stmt.Host().CommitRetainingIfNeeded();
    } catch (...) {
      PostCurrentException(stmt);
      FreeOperationBuffers(stmt);
      return SQL_ERROR;
    }
  }
  FreeOperationBuffers(stmt);
  if (stmt.State() == S::ssPosDataComplete || stmt.State() == S::ssPosNeedData) stmt.SetState(S::ssCursorOpen);
  return withInfo ? SQL_SUCCESS_WITH_INFO : failed ? SQL_ERROR : ErrorLevelResult(stmt);
}

// After the prepare phase: ends the call on an error, suspends it for data
// at execution, or answers nothing (the operation goes on).
bool PreparedFailedOrPending(TODBCStatement& stmt, SQLRETURN& result) {
  if (stmt.ErrorLevel() > LastWarningLevel) {
    if (stmt.State() == S::ssPosNeedData) stmt.SetState(S::ssCursorOpen);
    FreeOperationBuffers(stmt);
    result = SQL_ERROR;
    return true;
  }
  if (stmt.State() == S::ssPosNeedData) {
    stmt.DataAtExecIndex = -1;
    stmt.DataAtExecRow = -1;
    result = SQL_NEED_DATA;
    return true;
  }
  return false;
}

// Keeps the rowset's rows and counters across an operation by bookmark.
class TRowsetKeeper {
public:
  TRowsetKeeper(TODBCStatement& stmt, bool active)
      : F(stmt), FActive(active), FRows(stmt.FetchedRowArray), FFetched(stmt.RowsFetched),
        FInError(stmt.RowsInError) {}
  ~TRowsetKeeper() {
    if (!FActive) return;
    TNXRecordSet& rs = F.RecordSet();
    for (TODBCStatement::TFetchedRow& row : FRows) {
      if (row.Item && !rs.IsLiveItem(row.Item)) {
        row.Item = nullptr;
        row.Status = SQL_ROW_DELETED;
      }
    }
    FRows.resize(F.FetchedRowArray.size());
    F.FetchedRowArray = FRows;
    F.RowsFetched = FFetched;
    F.RowsInError = FInError;
  }
  TRowsetKeeper(const TRowsetKeeper&) = delete;
  TRowsetKeeper& operator=(const TRowsetKeeper&) = delete;

private:
  TODBCStatement& F;
  bool FActive;
  std::vector<TODBCStatement::TFetchedRow> FRows;
  uint64_t FFetched, FInError;
};

// The result of a catalog function is read-only: a change to it is refused
// before anything is sent, with the state ODBC gives a read-only cursor.
bool RefuseCatalogChange(TODBCStatement& stmt) {
  if (!stmt.CatalogResult) return false;
  stmt.AddError(TSQLState::ssHY092,
                u"Invalid attribute/option identifier: the result of a catalog function is read-only");
  return true;
}

// `rows`: the rows of the rowset the operation works on.
void StartOperation(TODBCStatement& stmt, uint16_t operation, bool allRows, uint64_t first, uint64_t last,
                    uint64_t rows) {
  // What a cancelled operation left behind goes first.
  FreeOperationBuffers(stmt);
  stmt.PendingPosOp = {operation, allRows, first, last};
  stmt.PosRowKeysRead = false;
  stmt.PosRowKeys.clear();
  ResizeFetchedRows(stmt, rows);
}

}  // namespace

// ---------------------------------------------------------------- statement members

std::shared_ptr<TRKSQLGenerator> TODBCStatement::CreateSQLGenerator() {
  return MakeSQLGenerator<TRKSQLGenerator>(*this);
}

void* TODBCStatement::DetachRowBuffer(size_t row) {
  if (row >= FRowBuffers.size()) return nullptr;
  void* buf = FRowBuffers[row];
  FRowBuffers[row] = nullptr;
  return buf;
}

void* TODBCSQLGeneratorService::GetNewRecBuf() { return FStatement.CurrentRecordBuffer(); }

void* TODBCSQLGeneratorService::GetOldRecBuf() {
  return FStatement.GetRowBuffer(static_cast<size_t>(std::max<int64_t>(0, FStatement.CurrentRow)));
}

// ---------------------------------------------------------------- SQLSetPos

namespace {

// Positioned operations work on every row of a scrollable cursor (a row
// added goes after the last one, numbers count from the first): rows still
// kept apart as stored rows become records first, but for rows added to a
// static cursor that keeps them after its stored rows (AddsApart). The
// rowset's records stay where they are.
void HoldEveryRow(TODBCStatement& stmt, bool adding) {
  if (stmt.CursorKind == 0) return;
  TNXRecordSet& rs = stmt.RecordSet();
  if (rs.Active() && rs.HoldsStoredRows() && !(adding && AddsApart(stmt))) rs.FetchAll();
}

}  // namespace

SQLRETURN DoSetPos(TODBCStatement& stmt, uint64_t rowNumber, uint16_t operation) {
  const S s = stmt.State();
  if (s == S::ssAllocated || s == S::ssNeedData || s == S::ssOutputData || s == S::ssPosNeedData) {
    stmt.AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (s != S::ssCursorOpen) {
    stmt.AddError(TSQLState::ss24000);
    return SQL_ERROR;
  }
  // A row added goes after the last row: every row becomes a record first.
  // Positioning and refreshing change no record, a record updated in place
  // keeps its values as a stored row's and a deleted row is left out of
  // them (see ChangeRows): stored rows stay as they are.
  if (operation == kAdd) HoldEveryRow(stmt, true);
  if (operation != kAdd && rowNumber > stmt.RowsFetched) {
    stmt.AddError(TSQLState::ssHY107);
    return SQL_ERROR;
  }
  if (stmt.CursorKind == 0) {
    stmt.AddError(TSQLState::ssHY109);
    return SQL_ERROR;
  }
  if (operation > kAdd) {
    stmt.AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  if (operation >= kUpdate && RefuseCatalogChange(stmt)) return SQL_ERROR;
  if (!SetBoundColumnConverters(stmt)) return SQL_ERROR;
  // The rowset is the one the last fetch made: SQLExtendedFetch fetches
  // SQL_ROWSET_SIZE rows, and a new SQL_ATTR_ROW_ARRAY_SIZE counts from the
  // next fetch on.
  const uint64_t arraySize = stmt.FetchedRowArray.empty() ? std::max<uint64_t>(1, stmt.ARD->GetArraySize())
                                                          : stmt.FetchedRowArray.size();
  if (rowNumber > arraySize) {
    stmt.AddError(TSQLState::ssHY107);
    return SQL_ERROR;
  }
  const bool all = rowNumber == 0;
  StartOperation(stmt, operation, all, all ? 0 : rowNumber - 1, all ? arraySize - 1 : rowNumber - 1, arraySize);

  if (operation == kPosition) {
    if (all) {
      stmt.AddError(TSQLState::ssHY109);
      return SQL_ERROR;
    }
    // Positioning stays in force: it is what the call is for.
    if (PositionOnRow(stmt, rowNumber - 1, kPosition)) {
      ClearPieceStates(stmt);
      ClearDataAtExecProgress(stmt);
    }
    return ErrorLevelResult(stmt);
  }

  TRowsOutcome outcome;
  SQLRETURN pending = SQL_SUCCESS;
  {
    TSavedRow saved(stmt);
    try {
      switch (operation) {
        case kRefresh:
          outcome = RefreshRows(stmt);
          // A column read part way starts again in the refreshed row.
          ClearPieceStates(stmt);
          break;
        case kUpdate:
          PrepareRows(stmt, kUpdate);
          if (PreparedFailedOrPending(stmt, pending)) return pending;
          outcome = ChangeRows(stmt, nullptr, false, saved);
          break;
        case kDelete:
          outcome = ChangeRows(stmt, nullptr, true, saved);
          break;
        case kAdd:
          PrepareRows(stmt, kAdd);
          if (PreparedFailedOrPending(stmt, pending)) return pending;
          outcome = InsertRows(stmt);
          break;
        default:
          break;
      }
    } catch (...) {
      PostCurrentException(stmt);
    }
  }
  return FinishOperation(stmt, outcome);
}

// ---------------------------------------------------------------- SQLBulkOperations

SQLRETURN DoBulkOperations(TODBCStatement& stmt, int16_t operation) {
  const S s = stmt.State();
  // Rows need a result, and no data at execution may be pending.
  if (s != S::ssCursorOpen && s != S::ssCursorAfterLast) {
    stmt.AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  if (operation < kAdd || operation > kFetchByBookmark) {
    stmt.AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  if (operation != kFetchByBookmark && RefuseCatalogChange(stmt)) return SQL_ERROR;
  HoldEveryRow(stmt, operation == kAdd);
  TAppDesc* bookmarkRec = BoundBookmarkRecord(stmt);
  if (operation != kAdd && !bookmarkRec) {
    stmt.AddError(TSQLState::ssHY092);
    return SQL_ERROR;
  }
  if (!SetBoundColumnConverters(stmt)) return SQL_ERROR;
  const uint64_t arraySize = std::max<uint64_t>(1, stmt.ARD->GetArraySize());
  StartOperation(stmt, static_cast<uint16_t>(operation), true, 0, arraySize - 1, arraySize);
  if (s == S::ssCursorAfterLast) stmt.SetState(S::ssCursorOpen);
  // Rows found by bookmark leave the cursor's rowset as it was (the next
  // fetch goes on from it), except for its rows the operation deleted.
  TRowsetKeeper keeper(stmt, operation != kAdd);

  TRowsOutcome outcome;
  SQLRETURN pending = SQL_SUCCESS;
  {
    TSavedRow saved(stmt);
    try {
      switch (operation) {
        case kAdd:
          PrepareRows(stmt, kAdd);
          if (PreparedFailedOrPending(stmt, pending)) return pending;
          outcome = InsertRows(stmt);
          break;
        case kUpdateByBookmark:
          PrepareRows(stmt, kUpdateByBookmark);
          if (PreparedFailedOrPending(stmt, pending)) return pending;
          outcome = ChangeRows(stmt, bookmarkRec, false, saved);
          break;
        case kDeleteByBookmark:
          outcome = ChangeRows(stmt, bookmarkRec, true, saved);
          break;
        case kFetchByBookmark:
          outcome = FetchByBookmark(stmt, *bookmarkRec);
          break;
        default:
          break;
      }
    } catch (...) {
      PostCurrentException(stmt);
    }
  }
  return FinishOperation(stmt, outcome);
}

// ---------------------------------------------------------------- data at execution

namespace {

// Stores the value collected for the column being supplied.
void FlushColumnValue(TODBCStatement& stmt) {
  if (stmt.DataAtExecIndex < 0 || stmt.DataAtExecRow < 0) return;
  const auto r = static_cast<uint64_t>(stmt.DataAtExecRow);
  const int32_t c = stmt.DataAtExecIndex + 1;
  if (stmt.DataAtExecPieces == 0) {
    PutColumnValue(stmt, r, c, nullptr, kNullData, -1);
  } else if (stmt.DataAtExecOffset < 0) {
    PutColumnValue(stmt, r, c, nullptr, kNullData, -1);
  } else {
    static const uint8_t kEmpty[4] = {0, 0, 0, 0};
    const uint8_t* src = stmt.DataAtExecValue.empty() ? kEmpty : stmt.DataAtExecValue.data();
    const TAppDesc* a = AppRecord(*stmt.ARD, c);
    const size_t unit = a && a->InternalType == dtWStr ? 2 : a && a->InternalType == dtODBCUCS4String ? 4 : 1;
    if (stmt.DataAtExecValue.size() % unit != 0)
      // The wide value ends inside a character: nothing of it is stored.
      PostRow(stmt, TSQLState::ss22018, r, c, unit == 4 ? SCutUCS4 : SCutUTF16);
    else
      PutColumnValue(stmt, r, c, src, static_cast<int64_t>(stmt.DataAtExecValue.size()), -1);
  }
  stmt.DataAtExecValue.clear();
  stmt.DataAtExecPieces = 0;
  stmt.DataAtExecOffset = 0;
}

// The next column of the pending rows that waits for its value.
bool NextDataAtExecColumn(TODBCStatement& stmt, void*& token) {
  token = nullptr;
  const int32_t n = std::min(stmt.IRD->GetCount(), stmt.ARD->GetCount());
  uint64_t r = stmt.DataAtExecRow < 0 ? stmt.PendingPosOp.FirstRow : static_cast<uint64_t>(stmt.DataAtExecRow);
  int32_t from = stmt.DataAtExecRow < 0 ? 0 : stmt.DataAtExecIndex + 1;
  for (; r <= stmt.PendingPosOp.LastRow; ++r, from = 0) {
    if (!stmt.GetRowBuffer(static_cast<size_t>(r))) continue;
    const std::vector<uint8_t>* ignored =
        r < stmt.PosIgnoredColumns.size() ? &stmt.PosIgnoredColumns[static_cast<size_t>(r)] : nullptr;
    for (int32_t i = from; i < n; ++i) {
      TAppDesc* a = AppRecord(*stmt.ARD, i + 1);
      if (!a || !a->OctetLengthPtr) continue;
      if (ignored && static_cast<size_t>(i + 1) < ignored->size() && (*ignored)[static_cast<size_t>(i + 1)]) continue;
      const uint8_t* indicator = a->IndicatorPtr ? a->GetIndicatorAddress(r) : nullptr;
      if (indicator && ReadBuffer<int64_t>(indicator) == kNullData) continue;
      if (!IsDataAtExecLength(ReadBuffer<int64_t>(a->GetOctetLengthAddress(r)))) continue;
      stmt.DataAtExecRow = static_cast<int64_t>(r);
      stmt.DataAtExecIndex = i;
      stmt.DataAtExecPieces = 0;
      stmt.DataAtExecOffset = 0;
      stmt.DataAtExecValue.clear();
      token = a->DataPtr ? static_cast<void*>(a->GetDataAddress(r)) : nullptr;
      return true;
    }
  }
  stmt.SetState(S::ssPosDataComplete);
  return false;
}

SQLRETURN CompletePendingOperation(TODBCStatement& stmt) {
  const uint16_t op = stmt.PendingPosOp.Operation;
  const uint64_t first = stmt.PendingPosOp.FirstRow;
  if (!PositionOnRow(stmt, first, op == kUpdate ? kUpdate : kAdd)) {
    CopyRowStatus(stmt, first);
    FreeOperationBuffers(stmt);
    stmt.SetState(S::ssCursorOpen);
    return ErrorLevelResult(stmt);
  }
  TRowsOutcome outcome;
  TRowsetKeeper keeper(stmt, op == kUpdateByBookmark);
  {
    TSavedRow saved(stmt);
    try {
      switch (op) {
        case kUpdate:
          outcome = ChangeRows(stmt, nullptr, false, saved);
          break;
        case kAdd:
          outcome = InsertRows(stmt);
          break;
        case kUpdateByBookmark:
          if (TAppDesc* rec = BoundBookmarkRecord(stmt))
            outcome = ChangeRows(stmt, rec, false, saved);
          else
            stmt.AddError(TSQLState::ssHY092);
          break;
        default:
          stmt.AddError(TSQLState::ssHY010);
          break;
      }
    } catch (...) {
      PostCurrentException(stmt);
    }
  }
  stmt.SetState(S::ssCursorOpen);
  return FinishOperation(stmt, outcome);
}

}  // namespace

SQLRETURN PositionedParamData(TODBCStatement& stmt, void** valuePtrPtr) {
  if (stmt.State() == S::ssPosNeedData) {
    const size_t before = stmt.GetErrorCount();
    FlushColumnValue(stmt);
    if (stmt.GetErrorCount() != before && stmt.ErrorLevel() > LastWarningLevel) {
      // The value cannot be stored: the operation ends here.
      const uint64_t r = static_cast<uint64_t>(std::max<int64_t>(0, stmt.DataAtExecRow));
      if (r < stmt.FetchedRowArray.size()) {
        Entry(stmt, r).Status = SQL_ROW_ERROR;
        CopyRowStatus(stmt, r, true);
      }
      FreeOperationBuffers(stmt);
      ClearDataAtExecProgress(stmt);
      stmt.SetState(S::ssCursorOpen);
      return SQL_ERROR;
    }
    void* token = nullptr;
    if (NextDataAtExecColumn(stmt, token)) {
      if (valuePtrPtr) *valuePtrPtr = token;
      return SQL_NEED_DATA;
    }
  }
  if (stmt.State() != S::ssPosDataComplete) {
    stmt.AddError(TSQLState::ssHY010);
    return SQL_ERROR;
  }
  ClearDataAtExecProgress(stmt);
  return CompletePendingOperation(stmt);
}

void PositionedPutData(TODBCStatement& stmt, const void* data, int64_t strLenOrInd) {
  const int32_t c = stmt.DataAtExecIndex + 1;
  TAppDesc* a = stmt.DataAtExecRow >= 0 ? AppRecord(*stmt.ARD, c) : nullptr;
  if (!a) {
    stmt.AddError(TSQLState::ssHY010);
    return;
  }
  const auto r = static_cast<uint64_t>(stmt.DataAtExecRow);
  const uint16_t at = a->InternalType;
  const int32_t unit = at == dtAStr ? 1 : at == dtWStr ? 2 : at == dtODBCUCS4String ? 4 : at == dtBytes ? 1 : 0;
  if (stmt.DataAtExecPieces > 0 && (stmt.DataAtExecOffset < 0 || strLenOrInd == kNullData || unit == 0)) {
    // NULL comes alone (HY020), and a value of a fixed size in one call
    // (HY019): the operation ends here, without the row.
    PostRow(stmt, unit == 0 && strLenOrInd != kNullData && stmt.DataAtExecOffset >= 0 ? TSQLState::ssHY019
                                                                                       : TSQLState::ssHY020,
            r, c);
    if (r < stmt.FetchedRowArray.size()) {
      Entry(stmt, r).Status = SQL_ROW_ERROR;
      CopyRowStatus(stmt, r);
    }
    FreeOperationBuffers(stmt);
    ClearDataAtExecProgress(stmt);
    stmt.SetState(S::ssCursorOpen);
    return;
  }
  if (strLenOrInd == kNullData) {
    stmt.DataAtExecValue.clear();
    stmt.DataAtExecPieces = 1;
    stmt.DataAtExecOffset = -1;
    return;
  }
  const auto* piece = static_cast<const uint8_t*>(data);
  if (!piece && strLenOrInd != 0) {
    PostRow(stmt, TSQLState::ssHY009, r, c);
    return;
  }
  size_t bytes;
  if (unit > 0) {
    if (strLenOrInd == kNTS && at != dtBytes) {
      bytes = static_cast<size_t>(piece ? TerminatedUnits(piece, unit, -1) : 0) * static_cast<size_t>(unit);
    } else if (strLenOrInd < 0) {
      PostRow(stmt, TSQLState::ssHY090, r, c);
      return;
    } else {
      // Every byte: a piece may end inside a character, which the next
      // piece completes.
      bytes = static_cast<size_t>(strLenOrInd);
    }
  } else {
    // A fixed-size value comes whole.
    bytes = static_cast<size_t>(std::max(GetCTypeOctetLength(a->GetConciseType()), 0));
    if (bytes == 0 && strLenOrInd > 0) bytes = static_cast<size_t>(strLenOrInd);
    stmt.DataAtExecValue.clear();
  }
  if (stmt.DataAtExecOffset < 0) stmt.DataAtExecOffset = 0;
  if (stmt.DataAtExecValue.size() + bytes > kMaxColumnBytes) {
    PostRow(stmt, TSQLState::ssHY001, r, c);
    return;
  }
  if (bytes) stmt.DataAtExecValue.insert(stmt.DataAtExecValue.end(), piece, piece + bytes);
  ++stmt.DataAtExecPieces;
  stmt.DataAtExecOffset = static_cast<int64_t>(stmt.DataAtExecValue.size());
}

}  // namespace ombrix
