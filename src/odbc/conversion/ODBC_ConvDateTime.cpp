/*
 * Moves values between the six-byte date and time structures, the 16-byte GUID structure and the
 * forms the core stores: day numbers, milliseconds of a day, millisecond date-times, SQL
 * timestamps, text and bytes. Most date and time paths meet in a TDateTime, whose whole part is
 * the day counted from 1899-12-30 and whose fraction is the time of day; the SQL timestamp and
 * byte paths copy fields or raw bytes instead. The public converters are thin: they pick a text or
 * byte kind and call a shared helper, which checks the value, decides on a status and then writes.
 * Where a check fails, the usual pattern is to return before touching Dest unless
 * IgnoreConvertErrors is set, and otherwise to write a substitute and still return the status. No
 * state is kept between calls except the one static converter object at the end.
 */
#include "odbc/conversion/ODBC_ConvDateTime.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "odbc/conversion/ODBC_ConvSupport.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXTimeStamp.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
using DC = TODBCDateTimeConverters;
using namespace odbcconv;

constexpr int32_t kStructSize = 6;     // SQL_DATE_STRUCT, SQL_TIME_STRUCT
constexpr int32_t kGuidSize = 16;      // SQLGUID
// Day numbers count 0001-01-01 as 1, so this is the last accepted day. Millisecond limits are
// built as (kMaxDayNumber + 1) * MSecsPerDay and compared with >=, which keeps the whole of the
// last day in range.
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

// Year is signed while Month and Day are not, matching the ODBC structure, so a negative year
// survives the read and has to be rejected by the code that validates.
struct TDateFields {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
};
struct TTimeFields {
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
};

// Copies the raw fields without judging them; callers must check for the all-zero date and for
// impossible days themselves.
TDateFields ReadDate(const void* p) {
  TDateFields f;
  std::memcpy(&f.Year, BytePtr(p, 0), 2);
  std::memcpy(&f.Month, BytePtr(p, 2), 2);
  std::memcpy(&f.Day, BytePtr(p, 4), 2);
  return f;
}
// Narrows the int arguments to 16 bits without a range check, so callers pass either decoded
// calendar fields, zeros or values that were 16-bit already.
void WriteDate(void* p, int year, int month, int day) {
  auto y = static_cast<int16_t>(year);
  auto m = static_cast<uint16_t>(month), d = static_cast<uint16_t>(day);
  std::memcpy(BytePtr(p, 0), &y, 2);
  std::memcpy(BytePtr(p, 2), &m, 2);
  std::memcpy(BytePtr(p, 4), &d, 2);
}
TTimeFields ReadTime(const void* p) {
  TTimeFields f;
  std::memcpy(&f.Hour, BytePtr(p, 0), 2);
  std::memcpy(&f.Minute, BytePtr(p, 2), 2);
  std::memcpy(&f.Second, BytePtr(p, 4), 2);
  return f;
}
void WriteTime(void* p, int hour, int minute, int second) {
  auto h = static_cast<uint16_t>(hour), m = static_cast<uint16_t>(minute),
       s = static_cast<uint16_t>(second);
  std::memcpy(BytePtr(p, 0), &h, 2);
  std::memcpy(BytePtr(p, 2), &m, 2);
  std::memcpy(BytePtr(p, 4), &s, 2);
}

// The time of day is simply left out here. Callers test HasTimeOfDay first when losing it must be
// reported.
void WriteDateOf(void* dest, TDateTime value) {
  uint16_t y, m, d;
  DecodeDate(value, y, m, d);
  WriteDate(dest, y, m, d);
}
// The structure has no field for milliseconds, so they are dropped; the statuses the callers
// compute concern lost days, not lost milliseconds.
void WriteTimeOf(void* dest, TDateTime value) {
  uint16_t h, n, s, ms;
  DecodeTime(value, h, n, s, ms);
  WriteTime(dest, h, n, s);
}

// ---- structures as sources -----------------------------------------------------------

CS DateText(TConvertInfo& i, TTextKind kind) {
  // The zero date is written as the server writes it (it is no day of the
  // calendar, and never the day the calendar starts from).
  const TDateFields f = ReadDate(i.Source);
  // This test must come before the conversion below, which turns the zero date into value 0 and
  // would print it as 1899-12-30.
  if (f.Year == 0 && f.Month == 0 && f.Day == 0) return WriteText(i, kind, "0000-00-00");
  TDateTime value;
  CS st = DC::InternalODBCDateToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // An invalid date gets here only when errors are ignored; value is then 0, so the text is that
  // of 1899-12-30. Max merges the validation status with that of the text writer, so a good write
  // does not hide a bad date.
  return DataConverters::Max(st, WriteText(i, kind, DateToStr(value, SettingsOf(i))));
}

// Needs no special case for zero, because an all-zero time structure really is midnight. An
// invalid time is written as midnight when errors are ignored, with its status kept through Max.
CS TimeText(TConvertInfo& i, TTextKind kind) {
  TDateTime value;
  CS st = DC::InternalODBCTimeToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return DataConverters::Max(st, WriteText(i, kind, TimeToStr(value, SettingsOf(i))));
}

CS GuidText(TConvertInfo& i, TTextKind kind) { return WriteText(i, kind, DC::ODBCGuidText(i.Source)); }

// ---- structures as destinations ----------------------------------------------------------

// A stored date-time (day number x 86400000 + milliseconds) taken apart. A
// value that is no date gives 1899-12-30 midnight and csInvalidDateTimeValue.
CS SplitDateTime(double stored, TDateTime& value) {
  // Set before any check, so each failing return leaves the substitute in place for callers that
  // ignore errors.
  value = TDateTime(0);
  if (!std::isfinite(stored)) return CS::csInvalidDateTimeValue;
  // Any fraction of a millisecond is discarded. The range test that follows has to precede the
  // casts to int32_t, since converting an out-of-range double to an integer is undefined.
  const double ms = std::trunc(stored);
  if (ms < 0 || ms >= (static_cast<double>(kMaxDayNumber) + 1) * MSecsPerDay)
    return CS::csInvalidDateTimeValue;
  // For example 90000000 gives day 1 and a remainder of 3600000 ms, which is 0001-01-01 01:00. A
  // stored value of 43200000 gives day 0 and is refused below.
  const auto day = static_cast<int32_t>(ms / MSecsPerDay);
  const auto time = static_cast<int32_t>(ms - static_cast<double>(day) * MSecsPerDay);
  // Day 0 lies before 0001-01-01: no date either.
  if (day < 1) return CS::csInvalidDateTimeValue;
  value = TimeStampToDateTime(TTimeStamp{time, day});
  return CS::csSuccess;
}

// True when the value has a fraction: 2.25 is 1900-01-01 06:00 and has a time of day, 2.0 does
// not.
bool HasTimeOfDay(TDateTime v) { return v.Value != std::trunc(v.Value); }
// True for a value on a day other than 1899-12-30: 0.75 is a plain 18:00, while 2.75 carries a
// date that a time structure would lose.
bool HasWholeDays(TDateTime v) { return std::trunc(v.Value) != 0; }

// The format that text parsing into a structure uses: the short date
// format, a blank and the long time format.
AnsiString ParseFormat(const TConvertInfo& i) {
  const TFormatSettings& fs = SettingsOf(i);
  return fs.ShortDateFormat + " " + fs.LongTimeFormat;
}

CS TextToDate(TConvertInfo& i, TTextKind kind) {
  return DC::InternalStrToODBCDate(SourceText(i, kind), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}

CS TextToTime(TConvertInfo& i, TTextKind kind) {
  return DC::InternalStrToODBCTime(SourceText(i, kind), ParseFormat(i), i.Dest, i.IgnoreConvertErrors);
}

CS TextToGuid(TConvertInfo& i, TTextKind kind) {
  return DC::InternalStrToODBCGuid(SourceText(i, kind), i.Dest, i.IgnoreConvertErrors);
}

// The cast matters where char is signed: bytes from 128 up would otherwise compare as negative and
// be trimmed as if they were blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

// Text made up of nothing but blanks and control characters comes back empty, as the first loop
// then stops at the end and the length is 0.
AnsiString TrimControl(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlankOrControl(s[b])) ++b;
  while (e > b && IsBlankOrControl(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// ---- validating routines and GUID text -------------------------------------------------------

CS DC::InternalODBCDateToDateTime(const void* source, TDateTime& value) {
  const TDateFields f = ReadDate(source);
  value = TDateTime(0);
  if (f.Year == 0 && f.Month == 0 && f.Day == 0) return CS::csSuccess;
  // The year as an unsigned number: a negative year is no date.
  if (!TryEncodeDate(static_cast<uint16_t>(f.Year), f.Month, f.Day, value)) {
    // Reset again so that the result after a failure is 0 whatever the encoder left in value.
    value = TDateTime(0);
    return CS::csInvalidDateTimeValue;
  }
  return CS::csSuccess;
}

// Hour, minute and second are encoded as a fraction of a day with day part 0, so 06:00:00 gives
// 0.25. Failure gives 0 as well, so only the status separates midnight from an invalid time.
CS DC::InternalODBCTimeToDateTime(const void* source, TDateTime& value) {
  const TTimeFields f = ReadTime(source);
  value = TDateTime(0);
  if (f.Hour == 0 && f.Minute == 0 && f.Second == 0) return CS::csSuccess;
  if (!TryEncodeTime(f.Hour, f.Minute, f.Second, 0, value)) {
    value = TDateTime(0);
    return CS::csInvalidDateTimeValue;
  }
  return CS::csSuccess;
}

// There are two separate failures. Text that cannot be parsed leaves dest alone, or writes
// 1899-12-30 when errors are ignored. Text that parses but has a time of day, say 5 March 2024
// 10:30, gives csDataTruncated, and the date is written only when errors are ignored.
CS DC::InternalStrToODBCDate(const AnsiString& text, const AnsiString& format, void* dest,
                              bool ignoreErrors) {
  TDateTime value;
  CS parse = CS::csSuccess;
  if (!DataConverters::ConvertStrToDate(text, format, value)) {
    if (!ignoreErrors) return CS::csInvalidDateTimeValue;
    parse = CS::csInvalidDateTimeValue;
    value = TDateTime(0);
  }
  CS st = HasTimeOfDay(value) ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || ignoreErrors) WriteDateOf(dest, value);
  // The parse failure takes precedence. The substitute value 0 has no time of day, so st alone
  // would report success for unreadable text.
  return parse != CS::csSuccess ? parse : st;
}

// The mirror of the date routine: here a day other than 1899-12-30 is what gets lost. Text with
// such a date and a time returns csDataTruncated, and its time is written only when errors are
// ignored.
CS DC::InternalStrToODBCTime(const AnsiString& text, const AnsiString& format, void* dest,
                              bool ignoreErrors) {
  TDateTime value;
  CS parse = CS::csSuccess;
  if (!DataConverters::ConvertStrToTime(text, format, value)) {
    if (!ignoreErrors) return CS::csInvalidDateTimeValue;
    parse = CS::csInvalidDateTimeValue;
    value = TDateTime(0);
  }
  CS st = HasWholeDays(value) ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || ignoreErrors) WriteTimeOf(dest, value);
  return parse != CS::csSuccess ? parse : st;
}

// The fields are copied one at a time at offsets 0, 4, 6 and 8, because the first three are
// numbers in memory order while the last eight bytes are a plain array.
AnsiString DC::ODBCGuidText(const void* source) {
  TGUID g{};
  std::memcpy(&g.D1, BytePtr(source, 0), 4);
  std::memcpy(&g.D2, BytePtr(source, 4), 2);
  std::memcpy(&g.D3, BytePtr(source, 6), 2);
  std::memcpy(g.D4, BytePtr(source, 8), 8);
  return ConvertGUIDToString(g, false);
}

CS DC::InternalStrToODBCGuid(const AnsiString& text, void* dest, bool ignoreErrors) {
  AnsiString t = TrimControl(text);
  // Adds whichever brace is missing, so 36 characters of bare GUID text become the 38-character
  // form before parsing. Empty or one-character text is passed on unchanged and left to the
  // parser.
  if (t.size() > 1) {
    if (t.front() != '{') t.insert(t.begin(), '{');
    if (t.back() != '}') t.push_back('}');
    t = TrimControl(t);
  }
  TGUID g{};
  if (TryStrToGUID(t, g)) {
    std::memcpy(BytePtr(dest, 0), &g.D1, 4);
    std::memcpy(BytePtr(dest, 4), &g.D2, 2);
    std::memcpy(BytePtr(dest, 6), &g.D3, 2);
    std::memcpy(BytePtr(dest, 8), g.D4, 8);
    return CS::csSuccess;
  }
  // The substitute is the all-zero GUID. Without ignoreErrors dest keeps its previous contents.
  if (ignoreErrors) std::memset(dest, 0, kGuidSize);
  return CS::csInvalidGUIDValue;
}

// ---- date structure as source --------------------------------------------------------------

namespace {

// The zero date {0,0,0} into a date value: the first day (0001-01-01), the
// value the server's zero date 0000-00-00 is read as and written from, not
// day 0 (1899-12-30).
CS DateValueOf(const void* source, TDateTime& value) {
  const TDateFields f = ReadDate(source);
  if (f.Year == 0 && f.Month == 0 && f.Day == 0) {
    value = TDateTime(MinDateTime);
    return CS::csSuccess;
  }
  return DC::InternalODBCDateToDateTime(source, value);
}

}  // namespace

// Stores the day number alone: the zero structure becomes day 1, and an invalid date becomes the
// day number of 1899-12-30 when errors are ignored.
CS DC::ODBCDateToDate(TConvertInfo& i) {
  TDateTime value;
  CS st = DateValueOf(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  PutUnaligned<int32_t>(i.Dest, DateTimeToTimeStamp(value).Date);
  return st;
}

// Stores day number x 86400000 as a double, the form SplitDateTime takes apart. The zero structure
// therefore becomes 86400000, midnight of 0001-01-01.
CS DC::ODBCDateToDateTime(TConvertInfo& i) {
  TDateTime value;
  CS st = DateValueOf(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  PutUnaligned<double>(i.Dest, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  return st;
}

// Copies the fields without validation, so a zero date stays zero and success is returned whatever
// they hold. A negative year is kept as its 16-bit pattern, which SQLTimeStampToODBCDate casts
// back to signed. The time fields stay 0 from the initializer.
CS DC::ODBCDateToSQLTimeStamp(TConvertInfo& i) {
  const TDateFields f = ReadDate(i.Source);
  TSQLTimeStamp ts{};
  ts.Year = static_cast<uint16_t>(f.Year);
  ts.Month = f.Month;
  ts.Day = f.Day;
  std::memcpy(i.Dest, &ts, sizeof ts);
  return CS::csSuccess;
}

CS DC::ODBCDateToAStr(TConvertInfo& i) { return DateText(i, TTextKind::tkAStr); }
CS DC::ODBCDateToWStr(TConvertInfo& i) { return DateText(i, TTextKind::tkWStr); }
CS DC::ODBCDateToExtAStr(TConvertInfo& i) { return DateText(i, TTextKind::tkExtAStr); }
CS DC::ODBCDateToExtWStr(TConvertInfo& i) { return DateText(i, TTextKind::tkExtWStr); }
// The byte forms hand over the structure as it lies in memory, with no calendar check in this
// file; the kind selects only how the destination holds its bytes.
CS DC::ODBCDateToBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkBytes, kStructSize); }
CS DC::ODBCDateToVarBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkVarBytes, kStructSize); }
CS DC::ODBCDateToExtBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkExtBytes, kStructSize); }
CS DC::ODBCDateToExtVarBytes(TConvertInfo& i) {
  return WriteStructBytes(i, TBytesKind::bkExtVarBytes, kStructSize);
}

// ---- time structure as source ---------------------------------------------------------------

CS DC::ODBCTimeToTime(TConvertInfo& i) {
  TDateTime value;
  CS st = InternalODBCTimeToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  PutUnaligned<int32_t>(i.Dest, DateTimeToTimeStamp(value).Time);
  return st;
}

// A time has day part 0, so the stored number includes the days up to 1899-12-30.
// DateTimeToODBCTime accepts exactly that day as having no date to lose.
CS DC::ODBCTimeToDateTime(TConvertInfo& i) {
  TDateTime value;
  CS st = InternalODBCTimeToDateTime(i.Source, value);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  PutUnaligned<double>(i.Dest, TimeStampToMSecs(DateTimeToTimeStamp(value)));
  return st;
}

// The time fields are copied unchecked and success is always returned. The date comes from the
// clock at the moment of conversion, so the same structure gives different timestamps on different
// days.
CS DC::ODBCTimeToSQLTimeStamp(TConvertInfo& i) {
  const TTimeFields f = ReadTime(i.Source);
  // A time becomes a timestamp on the current date (a server refuses the
  // zero date that year, month and day 0 would give).
  uint16_t year, month, day;
  DecodeDate(Now(), year, month, day);
  TSQLTimeStamp ts{};
  ts.Year = year;
  ts.Month = month;
  ts.Day = day;
  ts.Hour = f.Hour;
  ts.Minute = f.Minute;
  ts.Second = f.Second;
  std::memcpy(i.Dest, &ts, sizeof ts);
  return CS::csSuccess;
}

CS DC::ODBCTimeToAStr(TConvertInfo& i) { return TimeText(i, TTextKind::tkAStr); }
CS DC::ODBCTimeToWStr(TConvertInfo& i) { return TimeText(i, TTextKind::tkWStr); }
CS DC::ODBCTimeToExtAStr(TConvertInfo& i) { return TimeText(i, TTextKind::tkExtAStr); }
CS DC::ODBCTimeToExtWStr(TConvertInfo& i) { return TimeText(i, TTextKind::tkExtWStr); }
CS DC::ODBCTimeToBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkBytes, kStructSize); }
CS DC::ODBCTimeToVarBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkVarBytes, kStructSize); }
CS DC::ODBCTimeToExtBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkExtBytes, kStructSize); }
CS DC::ODBCTimeToExtVarBytes(TConvertInfo& i) {
  return WriteStructBytes(i, TBytesKind::bkExtVarBytes, kStructSize);
}

// ---- GUID structure as source ---------------------------------------------------------------

CS DC::ODBCGuidToAStr(TConvertInfo& i) { return GuidText(i, TTextKind::tkAStr); }
CS DC::ODBCGuidToWStr(TConvertInfo& i) { return GuidText(i, TTextKind::tkWStr); }
CS DC::ODBCGuidToExtAStr(TConvertInfo& i) { return GuidText(i, TTextKind::tkExtAStr); }
CS DC::ODBCGuidToExtWStr(TConvertInfo& i) { return GuidText(i, TTextKind::tkExtWStr); }

// The core holds a GUID as text, not as 16 bytes. Both lengths in the caller's info are
// overwritten with the length of the text, so the destination must have room for all 38 characters
// whatever DestLen said before.
CS DC::ODBCGuidToGUID(TConvertInfo& i) {
  const AnsiString text = ODBCGuidText(i.Source);
  i.DestLen = static_cast<int32_t>(text.size());
  i.SourceLen = i.DestLen;
  return DataConverters::InternalWritePAChar(text.c_str(), 0, i.SourceLen, i.Dest, 0, i.DestLen,
                             i.IgnoreConvertErrors);
}

CS DC::ODBCGuidToBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkBytes, kGuidSize); }
CS DC::ODBCGuidToVarBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkVarBytes, kGuidSize); }
CS DC::ODBCGuidToExtBytes(TConvertInfo& i) { return WriteStructBytes(i, TBytesKind::bkExtBytes, kGuidSize); }
CS DC::ODBCGuidToExtVarBytes(TConvertInfo& i) {
  return WriteStructBytes(i, TBytesKind::bkExtVarBytes, kGuidSize);
}

// ---- into the date structure ------------------------------------------------------------------

CS DC::DateToODBCDate(TConvertInfo& i) {
  const int32_t day = GetUnaligned<int32_t>(i.Source);
  // A day number that is no date (the zero date among them) is reported for
  // this value; it never aborts the fetch.
  if (day < 1 || day > kMaxDayNumber) {
    // The substitute here is the all-zero structure, unlike DateTimeToODBCDate, which substitutes
    // 1899-12-30.
    if (i.IgnoreConvertErrors) WriteDate(i.Dest, 0, 0, 0);
    return CS::csInvalidDateTimeValue;
  }
  WriteDateOf(i.Dest, TimeStampToDateTime(TTimeStamp{0, day}));
  return CS::csSuccess;
}

// The checks run in two stages: whether the number is a date at all, then whether dropping its
// time of day loses anything. After a failed split value is midnight, so the second stage adds no
// status of its own.
CS DC::DateTimeToODBCDate(TConvertInfo& i) {
  TDateTime value;
  CS split = SplitDateTime(GetUnaligned<double>(i.Source), value);
  if (split != CS::csSuccess && !i.IgnoreConvertErrors) return split;
  CS st = HasTimeOfDay(value) ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteDateOf(i.Dest, value);
  // A substituted value is reported too, also when errors are ignored.
  return DataConverters::Max(split, st);
}

// Works on the fields directly, without going through TDateTime, so a zero date passes through as
// zero and the date is not validated.
CS DC::SQLTimeStampToODBCDate(TConvertInfo& i) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, i.Source, sizeof ts);
  CS st = (ts.Hour || ts.Minute || ts.Second) ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteDate(i.Dest, static_cast<int16_t>(ts.Year), ts.Month, ts.Day);
  return st;
}

CS DC::AStrToODBCDate(TConvertInfo& i) { return TextToDate(i, TTextKind::tkAStr); }
CS DC::WStrToODBCDate(TConvertInfo& i) { return TextToDate(i, TTextKind::tkWStr); }
CS DC::ExtAStrToODBCDate(TConvertInfo& i) { return TextToDate(i, TTextKind::tkExtAStr); }
CS DC::ExtWStrToODBCDate(TConvertInfo& i) { return TextToDate(i, TTextKind::tkExtWStr); }
// From bytes, the size tells BytesToStruct which structure is being filled; the date fields are
// not checked here.
CS DC::BytesToODBCDate(TConvertInfo& i) { return BytesToStruct(i, TBytesKind::bkBytes, kStructSize); }
CS DC::VarBytesToODBCDate(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkVarBytes, kStructSize);
}
CS DC::ExtBytesToODBCDate(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtBytes, kStructSize);
}
CS DC::ExtVarBytesToODBCDate(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtVarBytes, kStructSize);
}

// ---- into the time structure ------------------------------------------------------------------

CS DC::TimeToODBCTime(TConvertInfo& i) {
  const int32_t ms = GetUnaligned<int32_t>(i.Source);
  // Must come before the remainder below, since in C++ the remainder of a negative number is
  // negative or zero and would not be a time of day.
  if (ms < 0) {
    if (i.IgnoreConvertErrors) WriteTime(i.Dest, 0, 0, 0);
    return CS::csInvalidDateTimeValue;
  }
  // A value of a day or more is reduced to its time of day: 90061000 ms (25:01:01) leaves 3661000,
  // or 01:01:01, and is reported as csDataTruncated. Using DateDelta as the day makes the
  // TDateTime a pure fraction.
  const TDateTime value = TimeStampToDateTime(TTimeStamp{ms % MSecsPerDay, DateDelta});
  CS st = ms >= MSecsPerDay ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteTimeOf(i.Dest, value);
  return st;
}

// Any day other than 1899-12-30 counts as lost data, so an ordinary date-time is written only when
// errors are ignored. A number that is no date gives midnight in that case, with the split status
// returned.
CS DC::DateTimeToODBCTime(TConvertInfo& i) {
  TDateTime value;
  CS split = SplitDateTime(GetUnaligned<double>(i.Source), value);
  if (split != CS::csSuccess && !i.IgnoreConvertErrors) return split;
  CS st = HasWholeDays(value) ? CS::csDataTruncated : CS::csSuccess;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteTimeOf(i.Dest, value);
  return DataConverters::Max(split, st);
}

CS DC::SQLTimeStampToODBCTime(TConvertInfo& i) {
  TSQLTimeStamp ts;
  std::memcpy(&ts, i.Source, sizeof ts);
  // Two dates mean that there is no date to lose: the all-zero one, and 1899-12-30, the day that a
  // bare time has as a TDateTime.
  const bool zeroDate = ts.Year == 0 && ts.Month == 0 && ts.Day == 0;
  const bool baseDate = ts.Year == 1899 && ts.Month == 12 && ts.Day == 30;
  CS st = (zeroDate || baseDate) ? CS::csSuccess : CS::csDataTruncated;
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteTime(i.Dest, ts.Hour, ts.Minute, ts.Second);
  return st;
}

CS DC::AStrToODBCTime(TConvertInfo& i) { return TextToTime(i, TTextKind::tkAStr); }
CS DC::WStrToODBCTime(TConvertInfo& i) { return TextToTime(i, TTextKind::tkWStr); }
CS DC::ExtAStrToODBCTime(TConvertInfo& i) { return TextToTime(i, TTextKind::tkExtAStr); }
CS DC::ExtWStrToODBCTime(TConvertInfo& i) { return TextToTime(i, TTextKind::tkExtWStr); }
CS DC::BytesToODBCTime(TConvertInfo& i) { return BytesToStruct(i, TBytesKind::bkBytes, kStructSize); }
CS DC::VarBytesToODBCTime(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkVarBytes, kStructSize);
}
CS DC::ExtBytesToODBCTime(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtBytes, kStructSize);
}
CS DC::ExtVarBytesToODBCTime(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtVarBytes, kStructSize);
}

// ---- into the GUID structure ------------------------------------------------------------------

CS DC::AStrToODBCGuid(TConvertInfo& i) { return TextToGuid(i, TTextKind::tkAStr); }
CS DC::WStrToODBCGuid(TConvertInfo& i) { return TextToGuid(i, TTextKind::tkWStr); }
CS DC::ExtAStrToODBCGuid(TConvertInfo& i) { return TextToGuid(i, TTextKind::tkExtAStr); }
CS DC::ExtWStrToODBCGuid(TConvertInfo& i) { return TextToGuid(i, TTextKind::tkExtWStr); }
// Reads its source as 8-bit text because that is how the core holds a GUID, the counterpart of
// ODBCGuidToGUID.
CS DC::GUIDToODBCGuid(TConvertInfo& i) { return TextToGuid(i, TTextKind::tkAStr); }
CS DC::BytesToODBCGuid(TConvertInfo& i) { return BytesToStruct(i, TBytesKind::bkBytes, kGuidSize); }
CS DC::VarBytesToODBCGuid(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkVarBytes, kGuidSize);
}
CS DC::ExtBytesToODBCGuid(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtBytes, kGuidSize);
}
CS DC::ExtVarBytesToODBCGuid(TConvertInfo& i) {
  return BytesToStruct(i, TBytesKind::bkExtVarBytes, kGuidSize);
}

// ---- TIME columns as timestamps -----------------------------------------------------------

namespace {

// Moves the stored value from its base day to today, keeping whole days: 25 hours after the base
// midnight becomes 01:00 tomorrow, and a value before it falls on an earlier day. Today is read
// for each value, so rows converted on either side of midnight get different dates. Failures write
// nothing, even when errors are ignored.
CS TimeColumnToSQLTimeStamp(TConvertInfo& i) {
  const double stored = GetUnaligned<double>(i.Source);
  if (!std::isfinite(stored)) return CS::csInvalidDateTimeValue;
  // Milliseconds from the midnight that starts the column's base day.
  const double base = static_cast<double>(DateDelta) * MSecsPerDay;
  const double today = static_cast<double>(DateTimeToTimeStamp(Now()).Date) * MSecsPerDay;
  const double ms = today + (std::trunc(stored) - base);
  // The lower limit is one full day because day 0 is no date. Checking here keeps the conversions
  // below within 0001-01-01 to 9999-12-31.
  if (ms < MSecsPerDay || ms >= (static_cast<double>(kMaxDayNumber) + 1) * MSecsPerDay)
    return CS::csInvalidDateTimeValue;
  const TSQLTimeStamp ts = DateTimeToSQLTimeStamp(TimeStampToDateTime(MSecsToTimeStamp(ms)));
  std::memcpy(i.Dest, &ts, sizeof ts);
  return CS::csSuccess;
}

}  // namespace

TOnDemandConverter* TimeColumnToSQLTimeStampConverter() {
  // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
  // Callers get a pointer to a static object and must not delete it.
  static TOnDemandConverter converter(dtDateTime, dtSQLTimeStamp, &TimeColumnToSQLTimeStamp, nullptr,
                                      nullptr, nullptr);
  return &converter;
}

}  // namespace ombrix
