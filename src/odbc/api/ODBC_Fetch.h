// Fetching: bound columns (SQLBindCol), rowsets of the statement's record
// set with their row statuses (SQLFetch, SQLFetchScroll, SQLExtendedFetch),
// the transfer of one column value into an application buffer, the
// converters chosen for bound columns, the statement's bookmarks, and
// SQLGetData on result columns.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "odbc/api/ODBC_Errors.h"
#include "odbc/api/ODBC_Consts.h"

namespace ombrix {

class TODBCStatement;
class TConverterManager;
struct TFormatSettings;
class TAppDesc;
class TIRDesc;
class TOnDemandConverter;
class TFieldDesc;
class TNXFieldDesc;
struct TItemHeader;
class TMemData;
enum class TConvertStatus : uint8_t;

// The record items whose bookmarks the application was given. Entry 0 is
// always empty, so bookmarks start at 1; a bookmark is the 8-byte index.
// Each entry keeps its item's serial number as well: a slot freed by a
// deleted row and taken by a later one is another row, with a bookmark of
// its own, and the old bookmark names no row any more.
class TODBCBookmarks {
public:
  struct TEntry {
    TItemHeader* Item = nullptr;
    uint32_t Serial = 0;
  };
  TODBCBookmarks() { Clear(); }
  // The bookmark of a live item; an item not yet in the list (or a new row
  // in a slot the list knew) is appended.
  uint64_t GetBookmark(TItemHeader* item);
  // The entry of a bookmark; an empty one when the value names none.
  TEntry Find(uint64_t bookmark) const;
  // The item of a bookmark when it is still the row the bookmark was given
  // for (a live item of `store` with the same serial number); null else.
  TItemHeader* FindItem(uint64_t bookmark, const TMemData& store) const;
  // The item's row was deleted: its bookmark names no row from now on.
  void Forget(TItemHeader* item);
  void Clear();
  size_t Count() const { return FItems.size(); }

private:
  std::vector<TEntry> FItems;
  // Each item's latest bookmark.
  std::unordered_map<TItemHeader*, uint64_t> FNumbers;
};

// Orientation codes of FetchRows.
enum class TFetchOrientation : uint8_t {
  foNext = 0, foPrior = 1, foFirst = 2, foLast = 3, foAbsolute = 4, foRelative = 5, foBookmark = 6
};

// Row status values.
constexpr uint16_t SQL_ROW_SUCCESS = 0;
constexpr uint16_t SQL_ROW_DELETED = 1;
constexpr uint16_t SQL_ROW_UPDATED = 2;
constexpr uint16_t SQL_ROW_NOROW = 3;
constexpr uint16_t SQL_ROW_ADDED = 4;
constexpr uint16_t SQL_ROW_ERROR = 5;
constexpr uint16_t SQL_ROW_SUCCESS_WITH_INFO = 6;

// The result column's descriptor as the record set's own descriptor class,
// null when it is not one: a checked cast that remembers the last class it
// checked, since fetching asks it for every column of every fetch.
TNXFieldDesc* NXFieldOf(TFieldDesc* field);

// The process-wide converter manager as the statement reaches it, and the
// format settings of its connection (the driver's without one).
TConverterManager* ConverterManagerOf(TODBCStatement& stmt);
const TFormatSettings& FormatSettingsOf(TODBCStatement& stmt);

// The value of `field` in record `recBuf` (not NULL) converted from its
// start by `converter` into `dest` (room destLen, scale destScale) with the
// connection's format settings, converter errors ignored; `sourceLen`
// receives the length the converter reports.
TConvertStatus ConvertRecordValue(TODBCStatement& stmt, TFieldDesc& field, void* recBuf,
                                  TOnDemandConverter& converter, void* dest, int32_t destLen, int32_t destScale,
                                  int32_t& sourceLen);

// SQLBindCol's work (after the frame): posts its conditions.
void BindColumn(TODBCStatement& stmt, uint16_t column, int16_t targetType, void* target,
                int64_t bufferLength, void* lengthOrIndicator);

// Fetches one rowset and moves its bound columns; false when the call ended
// with a diagnostic that concerns no row (HY106, HY111, a converter that
// could not be chosen). Row diagnostics carry their row and column.
bool FetchRows(TODBCStatement& stmt, TFetchOrientation orientation, int64_t offset);

// The bound columns of one fetched row into row `row` of the ARD buffers;
// sets that row's status in the fetched-row array.
void MoveBoundColumns(TODBCStatement& stmt, TItemHeader* item, uint64_t row);

// One column value (column `column`, 1-based) of a record buffer into row
// `row` of the application record. `converter` is the column's converter
// (null: the value is copied); the value is read from `sourceOffset` on
// (characters, or bytes for binary data). Answers the SQLSTATE it posted
// (ssSuccess when none).
TSQLState MoveColumnValue(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird, void* recBuf,
                          uint64_t row, bool copyValue, TOnDemandConverter* converter,
                          int64_t sourceOffset, int32_t column);

// Chooses the converter between a result column and the application record
// (none when the value can be copied as it is); false with 07006 or HY021
// posted when the record cannot take the column.
bool SetColumnConverter(TODBCStatement& stmt, TAppDesc& app, TIRDesc& ird,
                        TOnDemandConverter*& converter);
// The same for every bound column whose record asks for it; false on the
// first diagnostic, with the column refused in `refused` when given.
bool SetBoundColumnConverters(TODBCStatement& stmt, int32_t* refused = nullptr);
// Whether a column bound to an 8-bit or UTF-16 text buffer (with room for
// a character and the terminator) lets the record set write the server's
// text there while fetching: integers, decimals when the statement's
// decimal separator is ".", time stamps when its formats are
// "yyyy-mm-dd" and "hh:mm:ss". The record set writes the text only where it
// is what converting the value writes, and otherwise leaves the buffer's
// first character 0 for the value to be converted from the record.
bool ServerTextAsConverted(TODBCStatement& stmt, uint16_t fieldType, const TAppDesc& app);
// Whether a column's value can be copied into the record's buffer as it is.
bool ColumnTypesCompatible(const TAppDesc& app, uint16_t fieldType, int32_t fieldLength,
                           int32_t fieldScale, bool fetchIntoBoundBuffers, bool dataAtExec);

// SQLGetData on a result column (column 0: the bookmark). Posts its
// conditions; noData is set when the whole value was already returned.
void GetColumnData(TODBCStatement& stmt, int32_t column, int16_t targetType, void* target,
                   int64_t bufferLength, int64_t* lengthPtr, bool& noData);

// The answers of the exported fetch functions (run inside the call frame).
SQLRETURN DoFetch(TODBCStatement& stmt);
SQLRETURN DoFetchScroll(TODBCStatement& stmt, int16_t orientation, int64_t offset);
SQLRETURN DoExtendedFetch(TODBCStatement& stmt, uint16_t orientation, int64_t offset,
                          uint64_t* rowCount, uint16_t* rowStatus);
SQLRETURN DoGetData(TODBCStatement& stmt, uint16_t column, int16_t targetType, void* target,
                    int64_t bufferLength, int64_t* lengthPtr);

}  // namespace ombrix
