// Entry point shared by the libFuzzer target row_values_fuzz and the replay
// test RowValuesFuzzReplay (label odbc): one column value of a MySQL row, in
// the text protocol or the binary protocol of a prepared statement, decoded
// by the record set's value decoder into a field of a MySQL record set
// (numbers, decimals, dates, times, time stamps, bits, 8-bit and UTF-16 text,
// bytes), and from the record, as a fetch moves it, into every C buffer type
// an application can bind (text in the three widths, integers, floats,
// numeric, date, time and timestamp structures, GUID, bit, bytes and the
// thirteen intervals), into buffers of the room the input chooses.
// Properties: decoding either stores the value or refuses it with the
// provider's message; a converter stores a value or refuses it with a
// message, and nothing is written outside the
// field's area of the record or past a buffer's room (guard bytes). A
// failed property throws std::logic_error.
//
// Input: one byte choosing the column (protocol type and field type), one
// flag byte (bit 0: binary protocol; bit 1: Unicode text; bit 2: UTF-8 text;
// bit 3: zero dates are values; bits 4-7: the room of text buffers), then the
// value's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ParamTextFuzzEntry.h"
#include "mysql/provider/MyClassesDecode.h"
#include "mysql/provider/MyClassesRecordSet.h"
#include "runtime/MemData.h"

namespace ombrix::fuzz {

namespace rowvalues {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("row value property: " + what);
}

struct TColumn {
  TMySqlFieldType MySQLType;
  uint16_t DataType;
  uint16_t Length;
  uint16_t Scale;
  bool Fixed;
};

constexpr TColumn kColumns[] = {
    {myct::Tiny, dtInt8, 0, 0, false},          {myct::Short, dtInt16, 0, 0, false},
    {myct::Long, dtInt32, 0, 0, false},         {myct::Int24, dtInt32, 0, 0, false},
    {myct::LongLong, dtInt64, 0, 0, false},     {myct::LongLong, dtUInt64, 0, 0, false},
    {myct::Year, dtInt16, 0, 0, false},         {myct::Float, dtSingle, 0, 0, false},
    {myct::Double, dtFloat, 0, 0, false},       {myct::NewDecimal, dtBCD, 10, 2, false},
    {myct::NewDecimal, dtFmtBCD, 30, 10, false}, {myct::Decimal, dtFloat, 0, 0, false},
    {myct::Date, dtDate, 0, 0, false},          {myct::NewDate, dtDate, 0, 0, false},
    {myct::Time, dtTime, 0, 0, false},          {myct::DateTime, dtDateTime, 0, 0, false},
    {myct::Timestamp, dtSQLTimeStamp, 0, 6, false}, {myct::DateTime, dtSQLTimeStamp, 0, 0, false},
    {myct::Bit, dtInt64, 0, 0, false},          {myct::Bit, dtBool, 0, 0, false},
    {myct::VarString, dtAStr, 40, 0, false},    {myct::VarString, dtWStr, 40, 0, false},
    {myct::String, dtAStr, 10, 0, true},        {myct::String, dtWStr, 10, 0, true},
    {myct::Blob, dtBytes, 40, 0, false},        {myct::Json, dtWStr, 60, 0, false},
    {myct::Enum, dtAStr, 20, 0, false},         {myct::Set, dtAStr, 30, 0, false},
};

constexpr uint16_t kTextTypes[] = {dtAStr, dtWStr, dtODBCUCS4String};
constexpr uint16_t kFixedTypes[] = {
    dtInt8,  dtUInt8,  dtInt16,  dtUInt16,  dtInt32,   dtUInt32,   dtInt64,   dtUInt64,
    dtSingle, dtFloat, dtNumericStruct, dtODBCDate, dtODBCTime, dtSQLTimeStamp, dtODBCGuid,
    dtODBCBit, dtBytes, dtODBCIntervalYear, dtODBCIntervalMonth, dtODBCIntervalDay,
    dtODBCIntervalHour, dtODBCIntervalMinute, dtODBCIntervalSecond, dtODBCIntervalYearToMonth,
    dtODBCIntervalDayToHour, dtODBCIntervalDayToMinute, dtODBCIntervalDayToSecond,
    dtODBCIntervalHourToMinute, dtODBCIntervalHourToSecond, dtODBCIntervalMinuteToSecond};
constexpr uint8_t kRecordPattern = 0xAB;

struct TFree {
  void operator()(void* p) const { std::free(p); }
};
constexpr uint8_t kGuard = 0x5A;
constexpr size_t kGuardBytes = 16;

// Moves the field's value into one C buffer of `room` bytes, as a fetch does.
inline void MoveInto(TNXRecordSet& data, TFieldDesc& field, void* rec, uint16_t cType, int32_t room) {
  const TOnDemandConverter* entry = paramtext::Converters().DetectOnDemandConverter(field.DataType(), cType);
  if (entry == nullptr || entry->Converter == nullptr) return;
  uint16_t len = 0;
  bool blank = false, native = true;
  void* value = data.GetFieldBuf(rec, field, len, blank, native);
  std::unique_ptr<void, TFree> ownValue(native ? nullptr : value);
  if (value == nullptr || blank) return;
  void* source = data.GetBufForDataMappingConverter(value, field.DataType(), field.HasParent(), true);
  std::unique_ptr<void, TFree> ownSource(source != value ? source : nullptr);
  // Text converters take their room in characters and write a terminator
  // after them (the converter contract): the buffer has room for both.
  const int32_t unit = cType == dtAStr ? 1 : cType == dtWStr ? 2 : cType == dtODBCUCS4String ? 4 : 0;
  const int32_t bytes = unit > 0 ? room + unit : room;
  std::vector<uint8_t> out(static_cast<size_t>(bytes) + kGuardBytes, kGuard);
  std::fill(out.begin(), out.begin() + bytes, 0);
  TConvertInfo info;
  info.StringHeap = &data.StringHeap();
  info.Source = source;
  info.SourceLen = field.HasValueLen() ? len : field.Length;
  info.SourceScale = field.Scale;
  info.Dest = out.data();
  const bool interval = cType >= dtODBCIntervalYear && cType <= dtODBCIntervalMinuteToSecond;
  info.DestLen = cType == dtNumericStruct ? 38 : unit > 0 ? room / unit : room;
  info.DestScale = interval ? cType - 159 : cType == dtNumericStruct ? 4 : 0;
  info.IgnoreConvertErrors = true;
  info.FormatSettings = &DriverFormatSettings();
  try {
    (void)entry->Converter(info);
  } catch (const Exception&) {
    // A run-time conversion the converter calls refused the value (a date
    // far out of range): the fetch reports it as the row's error.
  }
  for (size_t i = static_cast<size_t>(bytes); i < out.size(); ++i)
    Require(out[i] == kGuard, "a converter from type " + std::to_string(field.DataType()) + " to " +
                                  std::to_string(cType) + " wrote past its " + std::to_string(room) +
                                  " bytes");
}

}  // namespace rowvalues

inline void FuzzRowValues(const uint8_t* data, size_t size) {
  using namespace rowvalues;
  if (size < 2) return;
  const TColumn& column = kColumns[data[0] % (sizeof(kColumns) / sizeof(kColumns[0]))];
  const uint8_t flags = data[1];
  const uint8_t* v = data + 2;
  const auto len = static_cast<int32_t>(size - 2);

  TMySQLRecordSet store;
  auto owned = std::make_unique<TMySQLFieldDesc>(&TData::Class());
  owned->Name = "f";
  owned->SetDataType(column.DataType);
  owned->Length = column.Length;
  owned->Scale = column.Scale;
  owned->Fixed = column.Fixed;
  owned->MySQLType = column.MySQLType;
  owned->FieldNo = 1;
  owned->ActualFieldNo = 0;
  owned->Size = store.GetBufferSize(column.DataType, column.Length);
  TMySQLFieldDesc& field = *owned;
  store.Fields().Add(std::move(owned));
  store.InitRecordSize();
  std::vector<uint8_t> rec(static_cast<size_t>(store.RecordSize) + 64, kRecordPattern);

  TMyValueDecoder decoder;
  decoder.Heap = &store.StringHeap();
  decoder.Options.Prepared = (flags & 1) != 0;
  decoder.Options.UseUnicode = (flags & 2) != 0;
  decoder.Options.Utf8Text = (flags & 4) != 0;
  decoder.Options.ZeroDateAsNull = (flags & 8) == 0;
  bool isNull = true;
  try {
    isNull = decoder.ReadValue(field, rec.data(), v, len, false);
  } catch (const Exception&) {
    // A value the decoder refuses, with its message (an invalid number, a
    // temporal value of a wrong length).
    return;
  }
  for (size_t i = 0; i < rec.size(); ++i) {
    const bool inside = static_cast<int32_t>(i) >= field.Offset &&
                        static_cast<int32_t>(i) < field.Offset + field.Size;
    Require(inside || rec[i] == kRecordPattern, "the decoder wrote outside its field");
  }
  if (isNull) return;
  store.SetNull(field, rec.data(), false);

  const int32_t textRoom = 1 + (flags >> 4) * 5;
  try {
    for (uint16_t t : kTextTypes) {
      const int32_t unit = t == dtAStr ? 1 : t == dtWStr ? 2 : 4;
      MoveInto(store, field, rec.data(), t, textRoom * unit);
    }
    for (uint16_t t : kFixedTypes) MoveInto(store, field, rec.data(), t, t == dtBytes ? textRoom : 40);
  } catch (const Exception&) {
    // The record's date-time value has no date form (a day count far out of
    // range): reading it raises with a message, which a fetch reports.
  }
}

}  // namespace ombrix::fuzz
