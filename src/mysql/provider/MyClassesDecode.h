// The MySQL record set's field descriptor and the decoders that turn one
// column value of a received row (text protocol or binary protocol) into the
// representation the descriptor chose, written into a record of the
// in-memory store.
//
// A value arrives as its bytes and byte length, located inside the received
// row by the result-set reader; the decoders never read outside those bytes
// and never write past the field's area in the record: a text or byte value
// longer than its field is cut to the field's length.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlApi.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "provider/NXAccessFieldDesc.h"
#include "runtime/MemData.h"
#include "runtime/NXCodePage.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

class TBlob;

// The MySQL field descriptor: the framework's descriptor plus the protocol
// column type and the column flags the provider needs.
class TMySQLFieldDesc : public TNXFieldDesc {
public:
  explicit TMySQLFieldDesc(TRecordSetClass recordSetClass);

  static const TFieldDescClass& MyClass();
  const TFieldDescClass* ClassType() const override { return &MyClass(); }
  void Assign(const TFieldDesc& source) override;

  TMySqlFieldType MySQLType = 0;
  bool IsUnsigned = false;
  bool IsPrimaryKey = false;
  bool IsBinary = false;
  bool AutoUpdateTimestamp = false;
  bool IsZeroFill = false;
  // Characters of a fixed-length text column (its length counts bytes when
  // a character can take several): padding stops there.
  int32_t CharLength = 0;
  // The column's values are text of a session whose character set is not
  // UTF-8, kept in an 8-bit field: the field holds them as the driver's
  // 8-bit text (UTF-8), with room for three bytes per byte of the session.
  bool SessionText = false;
  // The server describes the column's text in a character set other than
  // UTF-8 (as after the application's own SET character_set_results) in a
  // session whose 8-bit text is UTF-8 as it comes: its values may hold
  // bytes that are no UTF-8.
  bool ForeignText = false;
  // The bytes a value takes in a bound element of type BoundCopyFor when it
  // is the record's fixed-size value copied (TMyValueDecoder::BoundCopySize);
  // worked out again whenever the bound type is another.
  uint16_t BoundCopyFor = 0xFFFF;
  int32_t BoundCopyBytes = 0;
};

// What a decoder needs to know about the record set and the connection.
struct TMyDecodeOptions {
  bool UseUnicode = false;
  bool TrimFixedChar = false;
  bool ZeroDateAsNull = true;
  bool NullForZeroSerialDate = false;
  // Values of integer, float and temporal columns are binary (a prepared
  // statement's rows).
  bool Prepared = false;
  // 8-bit text of this connection is UTF-8.
  bool Utf8Text = false;
  // Otherwise the converter of the session's character set (none: UTF-8).
  const TCodePageConverter* Converter = nullptr;
};

// Messages of the decoders.
inline constexpr const char* SInvalidTimestampLength = "Invalid FIELD_TYPE_TIMESTAMP Field.Length (%d)";
inline constexpr const char* SWrongTimeFormat = "Wrong time format at field %s";
inline constexpr const char* SInvalidDateTimeLength = "Invalid FIELD_TYPE_DATETIME Length = %d";
inline constexpr const char* SInvalidTimeLength = "Invalid FIELD_TYPE_TIME Length = %d";
inline constexpr const char* SInvalidDateLength = "Invalid FIELD_TYPE_DATE Length = %d";
inline constexpr const char* SInvalidFloat = "\"%s\" is an invalid float";
inline constexpr const char* SInvalidInteger = "\"%s\" is an invalid integer";

// An application's buffers for one field of a block: the element of row r
// and its 64-bit length or indicator. Addresses are computed in 64 bits.
struct TMyBoundTarget {
  uint8_t* Data = nullptr;
  uint8_t* Indicator = nullptr;
  int64_t DataStride = 0;
  int64_t IndicatorStride = 0;
  uint16_t Type = 0;
  int64_t Capacity = 0;

  static TMyBoundTarget Of(const TNXFieldDesc& field);
  uint8_t* DataAt(int32_t row) const { return Data ? Data + DataStride * row : nullptr; }
  uint8_t* IndicatorAt(int32_t row) const {
    return Indicator ? Indicator + IndicatorStride * row : nullptr;
  }
};

// Decodes column values into records. One decoder serves one result: it
// keeps its scratch buffers between rows.
class TMyValueDecoder {
public:
  TMyValueDecoder() = default;
  TMyValueDecoder(const TMyValueDecoder&) = delete;
  TMyValueDecoder& operator=(const TMyValueDecoder&) = delete;
  ~TMyValueDecoder();

  TMyDecodeOptions Options;
  // The heap that receives the values of heap-held string and byte fields.
  TStringHeap* Heap = nullptr;
  // Called with each converted date-time value of a field that is its
  // table's auto-update timestamp column.
  std::function<void(const TMySQLFieldDesc& field, double value)> OnTimestamp;

  // A client library's MYSQL_TIME value into a date-time field; answers
  // whether the field is NULL afterwards.
  bool PutMySQLTime(const TMySQLFieldDesc& field, void* recBuf, const MYSQL_TIME& t);

  // Writes the value of one column (bytes v, length len; isNull from the row)
  // into the field's area of recBuf. Answers whether the field is NULL
  // afterwards (a NULL value, or a zero date read as NULL).
  bool ReadValue(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len,
                 bool isNull);
  // A reader of a non-NULL value (len 0 or more) of a text row into the
  // record: what ReadValue does for it, TextIsPlain included, without the
  // choice by type (ReadValue answers false for such values: they never
  // read as NULL). TextReaderOf chooses it once for a field under the
  // options in force: integers, doubles, decimals and time stamps read from
  // text; nullptr for the others, which ReadValue reads.
  using TTextReader = void (*)(TMyValueDecoder& decoder, const TMySQLFieldDesc& field, void* recBuf,
                               const uint8_t* v, int32_t len);
  TTextReader TextReaderOf(const TMySQLFieldDesc& field) const;

  // Whether values of the field can be written straight into an
  // application element of form bufType: the element holds what the record
  // holds (8-bit text, UTF-16 text, bytes, or the same fixed-size value).
  static bool CanWriteBound(const TFieldDesc& field, uint16_t bufType);
  // Whether values of the field can also go into an 8-bit or UTF-16 text
  // element as the server's own text, read in the text protocol: integers
  // (not BIT, ZEROFILL or boolean), decimals held as numeric structures,
  // doubles and DATETIME/TIMESTAMP time stamps. WriteBound writes the text
  // only where it is what converting the record's value writes: the plain
  // decimal form of the integer; the decimal's digits with exactly its scale
  // after "." (the caller converts with "." as the separator); the double's
  // general form (the shortest digits that read back as it) where that is
  // plain (no exponent; "." as the separator); "yyyy-mm-dd hh:mm:ss" with
  // the field's fraction digits (the caller's formats are those).
  bool CanWriteNumberText(const TMySQLFieldDesc& field, uint16_t bufType) const;
  // The bytes WriteBound copies from the record for a non-NULL value of the
  // field into an element of form bufType (a fixed-size value of the
  // field's own type); 0 when it writes such elements otherwise.
  static int32_t BoundCopySize(const TFieldDesc& field, uint16_t bufType);
  // Either of the two above.
  bool CanWriteBoundValue(const TMySQLFieldDesc& field, uint16_t bufType) const {
    return CanWriteBound(field, bufType) || CanWriteNumberText(field, bufType);
  }
  // WriteBound's answer when it wrote no length: a number's text that is
  // not the plain form of the value the record holds, or that does not fit
  // whole with its terminator. The element's first character is then 0 and
  // its length word untouched: the caller converts the record's value.
  static constexpr int64_t LengthLeft = INT64_MIN;
  // Writes the value into the element dest of form bufType and capacity
  // bytes (checked with CanWriteBoundValue before), exactly as the record
  // would hold it: text is cut to the capacity less its terminator, bytes
  // to the capacity, and never more is written; the record is not touched.
  // Answers the octet length to report: the full length when the element
  // was too small, -1 for NULL (LengthLeft for a number's text, see above).
  // knownPlain as for WriteNumberText. recordHolds: ReadValue has just
  // read this value into recBuf (isNull being its answer), so a fixed-size
  // value is copied from the record instead of being read again.
  int64_t WriteBound(const TMySQLFieldDesc& field, void* recBuf, uint8_t* dest, uint16_t bufType,
                     int64_t capacity, const uint8_t* v, int32_t len, bool isNull, bool knownPlain = false,
                     bool recordHolds = false);
  // WriteBound for a non-NULL value of a field CanWriteNumberText admits
  // for bufType, into an element with room for one character at least.
  // knownPlain: the caller knows the text to be the plain form of the value
  // the record holds (TextIsPlain of the read that decoded it, with the
  // record's value unchanged since); only the fit is checked then.
  int64_t WriteNumberText(const TMySQLFieldDesc& field, const void* recBuf, uint8_t* dest,
                          uint16_t bufType, int64_t capacity, const uint8_t* v, int32_t len,
                          bool knownPlain = false);
  // Whether the text is what WriteNumberText writes for the value the record
  // holds (a field CanWriteNumberText admits), whatever the element's size.
  static bool IsPlainNumberText(const TMySQLFieldDesc& field, const void* recBuf, const uint8_t* v,
                                int32_t len);
  // Bytes of the record's value a number text's plainness depends on (the
  // integer's size, the double, the numeric structure, the time stamp); 0
  // for other types.
  static constexpr int32_t NumberValueSize(uint16_t dataType) {
    switch (dataType) {
      case dtInt8:
      case dtUInt8: return 1;
      case dtInt16:
      case dtUInt16: return 2;
      case dtInt32:
      case dtUInt32: return 4;
      case dtInt64:
      case dtUInt64:
      case dtFloat: return 8;
      case dtODBCDecimal: return 19;  // DB_NUMERIC
      case dtSQLTimeStamp: return 16;  // TSQLTimeStamp
      default: return 0;
    }
  }
  // Set by ReadValue: the text protocol value just read was recognised, while
  // it was decoded, as the plain form of the value it put into the record
  // (integers, doubles and DATETIME values in their plain layout), so that
  // IsPlainNumberText holds for them without another look. False when not
  // known (the value may still be plain).
  bool TextIsPlain = false;
  // Blob values of new records become packed blobs (TBlob::NewPacked, up to
  // kPackedBlobBytes): set for rows the record store keeps (scrollable
  // cursors); a forward-only cursor's blobs serve again as spares instead.
  bool PackBlobs = false;
  static constexpr uint32_t kPackedBlobBytes = DefaultPieceSize;

  // Spare blobs: a blob of a record about to be cleared, held by nothing
  // else (TBlob::Recycle), is taken back here and serves a later value of a
  // blob field instead of a new blob; True when taken (the caller drops its
  // pointer without releasing it). At most a few are kept, each with at
  // most one small piece.
  bool TakeBackBlob(TBlob* blob);
  void ReleaseSpareBlobs();

  // ---- single decoders (also used by tests) ----
  // The text float procedure: decimal text with optional exponent.
  static double TextToDouble(const uint8_t* v, int32_t len);
  // A decimal text integer ("-" and digits) stored in the field's size.
  static void TextToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest);
  // A little-endian binary integer of 1, 2, 4 or 8 bytes.
  static void BinaryToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest);
  // A BIT value (big-endian bytes).
  static void BitToInt(uint16_t dataType, const uint8_t* v, int32_t len, void* dest);
  // Text or binary temporal value to a date-time value; False when it does
  // not convert (zero or impossible dates).
  bool TextToDateTime(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, double& value);
  bool BinaryToDateTime(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, double& value);
  void TextToSQLTimeStamp(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, void* dest);
  void BinaryToSQLTimeStamp(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len, void* dest);
  // Hands the SQL time stamp at stamp to OnTimestamp as a date-time value
  // (which must be assigned); nothing for a zero or impossible one.
  void NoteSQLTimeStamp(const TMySQLFieldDesc& field, const void* stamp);

private:
  // Fixed-size values (numbers, temporal values) into dest; answers
  // whether the value reads as NULL (a zero date under the options).
  bool ReadScalar(const TMySQLFieldDesc& field, void* dest, const uint8_t* v, int32_t len);
  // ReadScalar's steps for the text of an integer (not boolean or BIT), a
  // double or single, a decimal held as numeric structure and a time stamp
  // held as SQL time stamp (OnTimestamp aside), and the text readers made
  // of them.
  void ReadIntText(uint16_t dataType, void* dest, const uint8_t* v, int32_t len);
  void ReadFloatText(uint16_t dataType, void* dest, const uint8_t* v, int32_t len);
  void ReadDecimalText(const TMySQLFieldDesc& field, void* dest, const uint8_t* v, int32_t len);
  void ReadTimeStampText(const TMySQLFieldDesc& field, void* dest, const uint8_t* v, int32_t len);
  // ReadIntText for one integer type (its range known at compile time).
  template <uint16_t DataType>
  static void IntTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v,
                            int32_t len);
  static void FloatTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v,
                              int32_t len);
  static void DecimalTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                const uint8_t* v, int32_t len);
  static void TimeStampTextReader(TMyValueDecoder& d, const TMySQLFieldDesc& field, void* recBuf,
                                  const uint8_t* v, int32_t len);
  // The stored length of a text value of n bytes (padding of fixed-length
  // columns included); n is cut to what the field holds.
  int32_t TextLayout(const TMySQLFieldDesc& field, const uint8_t* v, int32_t& n) const;
  // The same for the UTF-16 text in FWide (n in code units).
  int32_t WideLayout(const TMySQLFieldDesc& field, int32_t& n) const;
  void PutText(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len, bool heap);
  // A value of a SessionText field as UTF-8 (into FAnsi, v and len then
  // pointing at it); other values stay as they are.
  void SessionTextToUtf8(const TMySQLFieldDesc& field, const uint8_t*& v, int32_t& len);
  // A text value of the session as UTF-16; bytes it cannot decode become
  // U+FFFD and mark the field (TextReplaced).
  WideString TextToWide(const TMySQLFieldDesc& field, const uint8_t* v, int32_t len) const;
  void PutWideText(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len,
                   bool heap);
  void PutBytes(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len, bool heap);
  void PutBlob(const TMySQLFieldDesc& field, void* recBuf, const uint8_t* v, int32_t len);
  // The zero-date rules; answers whether the field is NULL.
  bool PutDateTime(const TMySQLFieldDesc& field, void* dest, bool converted, double value);
  // A spare blob of the text flag, made ready for a value of bytes bytes
  // (empty and NULL as a new one, its kept piece only when the value fits
  // it), or a new blob.
  TBlob* NewBlob(bool isUnicode, uint32_t bytes);

  WideString FWide;
  AnsiString FAnsi;
  std::vector<TBlob*> FSpareBlobs;
};

// ---- caller-allocated binds of a client-library facade ----

// The data types whose values a client library delivers into a slot of the
// shared fetch buffer (text, decimals, temporal values, bytes, blobs);
// other fields are written by the library into the record itself.
bool IsNeedFetchBlock(uint16_t dataType);
// Advances a fetch-buffer offset by the field's slot size (4 bytes, then
// the value area); charWidth is the connection's bytes per character.
void IncFetchBlockOffset(int32_t& offset, const TMySQLFieldDesc& field, uint16_t dataType,
                         int32_t charWidth);

// The bind records of a prepared statement's columns on a client-library
// facade, and the fetch buffer whose slots receive the values that need one.
class TMyClientBinds {
public:
  // One zero-filled bind per field; dataTypes holds each field's corrected
  // data type (GetCorrectedDataType).
  void Alloc(const TFieldDescs& fields, const std::vector<uint16_t>& dataTypes, int32_t charWidth);
  void Clear();
  bool Empty() const { return Binds.empty(); }
  // Points the NULL indicators at the record's NULL bytes (after dataSize)
  // and the buffers of fields without a slot at their place in the record.
  void PointAtRecord(const TFieldDescs& fields, void* recBuf, int32_t dataSize);
  // The value area and reported length of field i's slot.
  uint8_t* SlotValue(size_t i) { return FetchBuffer.data() + SlotOffset[i] + 4; }
  unsigned long& SlotLength(size_t i) { return Lengths[i]; }

  // Reads a piece of a column again (the facade's fetch-column call):
  // (column, offset into the value) into the column's slot.
  using TFetchColumn = std::function<int32_t(uint32_t column, unsigned long offset)>;
  // Decodes one fetched row: the slot values into the record; fields
  // without a slot were written by the library (a boolean is then
  // normalised to -1 or 0).
  void GetDataFromRowPrepClient(TMyValueDecoder& decoder, const TFieldDescs& fields, void* recBuf,
                                int32_t dataSize, const TFetchColumn& fetchColumn);

  TMYSQL_BINDS Binds;
  std::vector<uint16_t> DataTypes;
  std::vector<int32_t> SlotOffset;   // -1: no slot
  std::vector<unsigned long> Lengths;  // the library's length words
  std::vector<uint8_t> FetchBuffer;
  int32_t FetchBufferSize = 0;

private:
  TBytes FScratch;
};

}  // namespace ombrix
