// Entry point shared by the libFuzzer target param_text_fuzz and the replay
// test ParamTextFuzzReplay (label odbc): an application's text parameter (8-
// bit, UTF-16 or 4-byte characters, counted or NUL-terminated) converted into
// every structure a parameter can need: the ODBC date, time, numeric and
// decimal structures, SQL timestamps, dates, times, date-times, BCDs, the
// GUID structure and the thirteen interval structures, through the
// converters the ODBC layer registers (with and without ignoring errors).
// Properties: a converter stores a value or refuses it with a message, and
// none writes past its destination
// (guard bytes after the largest structure). A failed property throws
// std::logic_error.
//
// Input: one byte picking the destination, one byte of precision and scale,
// one flag byte (bits 0-1: source form 8-bit, UTF-16, UCS-4; bit 2:
// NUL-terminated; bit 3: ignore errors), then the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "conversion/NXDataTypeMap.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/api/ODBC_Common.h"
#include "runtime/MemData.h"

namespace ombrix::fuzz {

namespace paramtext {

inline void Require(bool ok, const std::string& what) {
  if (!ok) throw std::logic_error("parameter text property: " + what);
}

// The driver's registry: the MySQL provider's converters with the ODBC
// pairs added, as the driver's start-up makes it (once).
inline TConverterManager& Converters() {
  static TConverterManager* manager = [] {
    InitMyDataTypeMap();  // counted: the driver's own start-up may have run it
    TConverterManager* m = &MyConverterManager();
    // A test program whose driver start-up ran has them already.
    if (m->DetectOnDemandConverter(dtAStr, dtODBCDate) == nullptr)
      ODBCConverterManagerClass().RegisterConverters(*m);
    return m;
  }();
  return *manager;
}

constexpr uint16_t kDestinations[] = {
    dtODBCDate,          dtODBCTime,          dtNumericStruct,     dtODBCDecimal,
    dtSQLTimeStamp,      dtDate,              dtTime,              dtDateTime,
    dtBCD,               dtFmtBCD,            dtODBCGuid,          dtODBCIntervalYear,
    dtODBCIntervalMonth, dtODBCIntervalDay,   dtODBCIntervalHour,  dtODBCIntervalMinute,
    dtODBCIntervalSecond, dtODBCIntervalYearToMonth, dtODBCIntervalDayToHour,
    dtODBCIntervalDayToMinute, dtODBCIntervalDayToSecond, dtODBCIntervalHourToMinute,
    dtODBCIntervalHourToSecond, dtODBCIntervalMinuteToSecond};
constexpr uint16_t kSources[] = {dtAStr, dtWStr, dtODBCUCS4String};
// Larger than every destination structure (a BCD is 34 bytes).
constexpr size_t kRoom = 40;
constexpr size_t kGuardBytes = 16;
constexpr uint8_t kGuard = 0x5A;

}  // namespace paramtext

inline void FuzzParamText(const uint8_t* data, size_t size) {
  using namespace paramtext;
  if (size < 3) return;
  const uint16_t dest = kDestinations[data[0] % (sizeof(kDestinations) / sizeof(kDestinations[0]))];
  const uint8_t sizes = data[1];
  const uint8_t flags = data[2];
  const uint16_t source = kSources[(flags & 3) % 3];
  const bool terminated = (flags & 4) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  const TOnDemandConverter* entry = Converters().DetectOnDemandConverter(source, dest);
  if (entry == nullptr || entry->Converter == nullptr) return;

  // The text in the source's form, in a buffer of exactly its size.
  std::vector<uint8_t> src;
  int32_t units = 0;
  if (source == dtAStr) {
    src.assign(text.begin(), text.end());
    units = static_cast<int32_t>(text.size());
    if (terminated) src.push_back(0);
  } else if (source == dtWStr) {
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      src.push_back(static_cast<uint8_t>(text[i]));
      src.push_back(static_cast<uint8_t>(text[i + 1]));
    }
    units = static_cast<int32_t>(src.size() / 2);
    if (terminated) src.insert(src.end(), 2, 0);
  } else {
    for (size_t i = 0; i + 3 < text.size(); i += 4)
      for (size_t k = 0; k < 4; ++k) src.push_back(static_cast<uint8_t>(text[i + k]));
    units = static_cast<int32_t>(src.size() / 4);
    if (terminated) src.insert(src.end(), 4, 0);
  }
  if (src.empty()) src.push_back(0);

  std::vector<uint8_t> out(kRoom + kGuardBytes, kGuard);
  std::fill(out.begin(), out.begin() + kRoom, 0);
  TConvertInfo info;
  info.Source = src.data();
  info.SourceLen = terminated ? -1 : units;
  info.Dest = out.data();
  info.IgnoreConvertErrors = (flags & 8) != 0;
  info.FormatSettings = &DriverFormatSettings();
  if (dest >= dtODBCIntervalYear && dest <= dtODBCIntervalMinuteToSecond) {
    info.DestScale = dest - 159;  // the interval's kind
  } else {
    info.DestLen = 1 + sizes % 38;        // precision
    info.DestScale = (sizes >> 5) * 5;    // scale 0 .. 35
    if (info.DestScale > info.DestLen) info.DestScale = info.DestLen;
  }
  try {
    (void)entry->Converter(info);
  } catch (const Exception&) {
    // A run-time conversion the converter calls refused the value; the
    // statement reports it with its message.
  }
  for (size_t i = kRoom; i < out.size(); ++i) Require(out[i] == kGuard, "written past the structure");
}

}  // namespace ombrix::fuzz
