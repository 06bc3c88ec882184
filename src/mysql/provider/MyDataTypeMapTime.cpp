// MySQL TIME values held as spans (TMyTimeValue, dtMyTime): their text, and
// the converters between a span and text, the ODBC time structure and the
// SQL time stamp.
#include <cmath>
#include <cstring>

#include "conversion/NXDataTypeMapHelpers.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
namespace DC = DataConverters;

constexpr int64_t kMicrosPerDay = 86400000000LL;

TMyTimeValue ReadSpan(const void* p) {
  TMyTimeValue t;
  std::memcpy(&t, p, sizeof t);
  return t;
}

// ---- span as source ----

enum class TTextDest { tdAStr, tdExtAStr, tdWStr, tdExtWStr };

// The span's text from SourceOffset on (a value read in pieces continues
// where the last piece ended), with SourceScale fraction digits.
CS SpanToText(TConvertInfo& i, TTextDest d) {
  const AnsiString text = MyTimeText(ReadSpan(i.Source), i.SourceScale);
  const bool ign = i.IgnoreConvertErrors;
  const int32_t offset = i.SourceOffset < 0 ? 0 : i.SourceOffset;
  // The text is ASCII: its characters are its bytes and its code units.
  i.SourceLen = std::max(static_cast<int32_t>(text.size()), offset);
  switch (d) {
    case TTextDest::tdAStr:
      return DC::InternalWritePAChar(text.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TTextDest::tdExtAStr:
      return DC::InternalWriteExtPAChar(i.StringHeap, text.c_str(), offset, i.SourceLen, i.Dest,
                                        i.DestOffset, i.DestLen, ign);
    default: {
      const WideString w(text.begin(), text.end());
      if (d == TTextDest::tdWStr)
        return DC::InternalWritePWChar(w.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      return DC::InternalWriteExtPWChar(i.StringHeap, w.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, ign);
    }
  }
}

CS SpanToAStr(TConvertInfo& i) { return SpanToText(i, TTextDest::tdAStr); }
CS SpanToExtAStr(TConvertInfo& i) { return SpanToText(i, TTextDest::tdExtAStr); }
CS SpanToWStr(TConvertInfo& i) { return SpanToText(i, TTextDest::tdWStr); }
CS SpanToExtWStr(TConvertInfo& i) { return SpanToText(i, TTextDest::tdExtWStr); }

// The ODBC time structure holds a time of day: a negative span or one of a
// day or more does not fit; a fraction is cut with a warning.
CS SpanToODBCTime(TConvertInfo& i) {
  const TMyTimeValue t = ReadSpan(i.Source);
  if ((t.Negative != 0 && (t.Hour | t.Minute | t.Second | t.Micro) != 0) || t.Hour > 23)
    return CS::csInvalidDateTimeValue;
  std::memcpy(i.Dest, &t, 6);
  return t.Micro != 0 ? CS::csFractionTruncated : CS::csSuccess;
}

// A time stamp on the current date: the span counted from its midnight.
// A span outside one day (below zero, or of 24 hours and more) is no time
// of that day: csInvalidDateTimeValue, nothing written.
CS SpanToSQLTimeStamp(TConvertInfo& i) {
  const TMyTimeValue t = ReadSpan(i.Source);
  if ((t.Negative != 0 && (t.Hour | t.Minute | t.Second | t.Micro) != 0) || t.Hour > 23)
    return CS::csInvalidDateTimeValue;
  int64_t micros = (static_cast<int64_t>(t.Hour) * 3600 + t.Minute * 60 + t.Second) * 1000000 + t.Micro;
  if (t.Negative != 0) micros = -micros;
  int64_t days = micros / kMicrosPerDay;
  micros %= kMicrosPerDay;
  if (micros < 0) {
    micros += kMicrosPerDay;
    --days;
  }
  const double today = std::floor(Now().Value);
  uint16_t year, month, day;
  DecodeDate(TDateTime(today + static_cast<double>(days)), year, month, day);
  TSQLTimeStamp ts{};
  ts.Year = year;
  ts.Month = month;
  ts.Day = day;
  const int64_t seconds = micros / 1000000;
  ts.Hour = static_cast<uint16_t>(seconds / 3600);
  ts.Minute = static_cast<uint16_t>(seconds / 60 % 60);
  ts.Second = static_cast<uint16_t>(seconds % 60);
  ts.Fractions = static_cast<uint32_t>(micros % 1000000) * 1000u;
  std::memcpy(i.Dest, &ts, sizeof ts);
  return CS::csSuccess;
}

// The six bytes of the time structure, as a TIME column gave them before
// it kept its sign and fraction.
CS SpanToBytes(TConvertInfo& i) {
  i.SourceLen = 6;
  return DC::InternalExactCopyToBytes(i.Source, i.SourceLen, i.Dest, i.DestLen, i.IgnoreConvertErrors);
}
CS SpanToVarBytes(TConvertInfo& i) {
  i.SourceLen = 6;
  return DC::InternalExactCopyToVarBytes(i.Source, i.SourceLen, i.Dest, i.DestLen, i.IgnoreConvertErrors);
}

// ---- span as destination ----

CS TextToSpan(TConvertInfo& i, const AnsiString& text) {
  TMyTimeValue t;
  if (!TryParseMyTime(text, t)) return CS::csInvalidDateTimeValue;
  std::memcpy(i.Dest, &t, sizeof t);
  return CS::csSuccess;
}

CS AStrToSpan(TConvertInfo& i) {
  AnsiString s;
  DC::InternalReadAStr(i.Source, i.SourceLen, s);
  return TextToSpan(i, s);
}
CS ExtAStrToSpan(TConvertInfo& i) {
  AnsiString s;
  DC::InternalReadExtAStr(i.Source, i.SourceLen, s);
  return TextToSpan(i, s);
}
CS WStrToSpan(TConvertInfo& i) {
  WideString w;
  DC::InternalReadWStr(i.Source, i.SourceLen, w);
  return TextToSpan(i, WideToUtf8(w));
}
CS ExtWStrToSpan(TConvertInfo& i) {
  WideString w;
  DC::InternalReadExtWStr(i.Source, i.SourceLen, w);
  return TextToSpan(i, WideToUtf8(w));
}

CS ODBCTimeToSpan(TConvertInfo& i) {
  TMyTimeValue t;
  uint16_t hms[3];
  std::memcpy(hms, i.Source, sizeof hms);
  t.Hour = hms[0];
  t.Minute = hms[1];
  t.Second = hms[2];
  if (t.Minute > 59 || t.Second > 59) return CS::csInvalidDateTimeValue;
  std::memcpy(i.Dest, &t, sizeof t);
  return CS::csSuccess;
}

// The time of day of a time stamp (its date is not part of a TIME).
CS SQLTimeStampToSpan(TConvertInfo& i) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, i.Source, sizeof ts);
  if (ts.Hour > 23 || ts.Minute > 59 || ts.Second > 59 || ts.Fractions > 999999999u)
    return CS::csInvalidDateTimeValue;
  TMyTimeValue t;
  t.Hour = ts.Hour;
  t.Minute = ts.Minute;
  t.Second = ts.Second;
  t.Micro = ts.Fractions / 1000u;
  std::memcpy(i.Dest, &t, sizeof t);
  return ts.Fractions % 1000u != 0 ? CS::csFractionTruncated : CS::csSuccess;
}

}  // namespace

void AppendDigits(AnsiString& s, uint32_t v, int width) {
  char buf[16];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) s += '0';
  while (n > 0) s += buf[--n];
}

AnsiString MyTimeText(const TMyTimeValue& t, int32_t scale) {
  AnsiString s;
  s.reserve(20);
  if (t.Negative != 0) s += '-';
  AppendDigits(s, t.Hour, 2);
  s += ':';
  AppendDigits(s, t.Minute, 2);
  s += ':';
  AppendDigits(s, t.Second, 2);
  if (scale > 0) {
    const int digits = std::min(scale, 6);
    uint32_t f = t.Micro % 1000000u;
    for (int k = digits; k < 6; ++k) f /= 10;
    s += '.';
    AppendDigits(s, f, digits);
  }
  return s;
}

bool TryParseMyTime(std::string_view text, TMyTimeValue& t) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  size_t p = b;
  auto digit = [&](size_t at) { return at < e && text[at] >= '0' && text[at] <= '9'; };
  t = TMyTimeValue{};
  const bool neg = p < e && text[p] == '-';
  if (neg) ++p;
  if (!digit(p)) return false;
  uint32_t hours = 0;
  while (digit(p)) {
    hours = hours * 10 + static_cast<uint32_t>(text[p++] - '0');
    if (hours > 65535) return false;
  }
  uint32_t parts[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    if (p == e && k == 1) break;  // seconds may be left out
    if (p >= e || text[p] != ':' || !digit(p + 1) || !digit(p + 2)) return false;
    parts[k] = static_cast<uint32_t>((text[p + 1] - '0') * 10 + (text[p + 2] - '0'));
    if (parts[k] > 59) return false;
    p += 3;
  }
  uint32_t micro = 0;
  if (p < e && text[p] == '.') {
    ++p;
    int n = 0;
    if (!digit(p)) return false;
    while (digit(p)) {
      if (n < 6) {
        micro = micro * 10 + static_cast<uint32_t>(text[p] - '0');
        ++n;
      }
      ++p;
    }
    for (; n < 6; ++n) micro *= 10;
  }
  if (p != e) return false;
  t.Hour = static_cast<uint16_t>(hours);
  t.Minute = static_cast<uint16_t>(parts[0]);
  t.Second = static_cast<uint16_t>(parts[1]);
  t.Micro = micro;
  t.Negative = neg && (hours | parts[0] | parts[1] | micro) != 0 ? 1 : 0;
  return true;
}

void AddMyTimeConverters(TConverterManager& manager) {
  manager.AddOnDemandConverter(dtMyTime, dtAStr, &SpanToAStr, &AStrToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtExtAStr, &SpanToExtAStr, &ExtAStrToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtWStr, &SpanToWStr, &WStrToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtExtWStr, &SpanToExtWStr, &ExtWStrToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtODBCTime, &SpanToODBCTime, &ODBCTimeToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtSQLTimeStamp, &SpanToSQLTimeStamp, &SQLTimeStampToSpan);
  manager.AddOnDemandConverter(dtMyTime, dtBytes, &SpanToBytes, nullptr);
  manager.AddOnDemandConverter(dtMyTime, dtVarBytes, &SpanToVarBytes, nullptr);
}

}  // namespace ombrix
