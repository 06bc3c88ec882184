/*
 * Converts between ODBC interval structures and the other data types, in both directions:
 * integers, floats, BCD, booleans, times, text and raw bytes. The public converters at the end are
 * mostly thin: they hand a TConvertInfo to a shared helper, which calls one of the Internal
 * routines or a text routine, and these work on a TFields copy of the structure. The interval kind
 * comes from SourceScale when the interval is read and from DestScale when it is written, not from
 * the Type stored in the structure. Statuses of successive steps are combined with
 * DataConverters::Max, and where IgnoreConvertErrors is honoured, a failed step still stores a
 * substitute value.
 */
#include "odbc/conversion/ODBC_ConvInterval.h"

#include <cmath>
#include <cstring>

#include "conversion/NXDataTypeMapNumeric.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_ConvSupport.h"
#include "odbc/conversion/ODBC_TypeCodes.h"
#include "runtime/NXConvert.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
using IC = TODBCIntervalConverters;
using odbcconv::TBytesKind;
using odbcconv::TTextKind;

constexpr int32_t kIntervalSize = static_cast<int32_t>(sizeof(TSQLIntervalStruct));
// The first magnitude that does not fit a 32-bit field; InternalInt64ToInterval clamps to one
// less.
constexpr uint64_t kFieldLimit = 0x100000000ull;  // 2^32

// The interval structure by field place: F[0] = F1 (year or day), F[1] =
// F2 (month or hour), F[2] = F3 (minute), F[3] = F4 (second), F[4] = F5
// (fraction).
struct TFields {
  int32_t Type = 0;
  int16_t Sign = 0;
  uint32_t F[5] = {0, 0, 0, 0, 0};
};

// Copies by memcpy at fixed offsets, so p need not be aligned. Type takes bytes 0 to 3 and Sign
// bytes 4 and 5; the two bytes after it are skipped, and the five fields start at offset 8.
TFields ReadFields(const void* p) {
  TFields f;
  std::memcpy(&f.Type, BytePtr(p, 0), 4);
  std::memcpy(&f.Sign, BytePtr(p, 4), 2);
  std::memcpy(f.F, BytePtr(p, 8), 20);
  return f;
}

// Builds the structure in a zeroed local first, so the two gap bytes after Sign are stored as zero
// and not as stray memory. The full structure size is written to p, which may be unaligned.
void WriteFields(void* p, const TFields& f) {
  TSQLIntervalStruct s{};
  std::memcpy(BytePtr(&s, 0), &f.Type, 4);
  std::memcpy(BytePtr(&s, 4), &f.Sign, 2);
  std::memcpy(BytePtr(&s, 8), f.F, 20);
  std::memcpy(p, &s, sizeof s);
}

// Only the value 1 counts as negative; any other Sign reads as positive.
bool Negative(const TFields& f) { return f.Sign == 1; }

// The fields a kind uses, one bit per place (bit 0 = F1 ... bit 4 = F5).
unsigned FieldMask(int32_t kind) {
  // Year and day share bit 0, month and hour share bit 1, so a mask alone cannot tell YEAR TO
  // MONTH from DAY TO HOUR (both 0x03). SECOND is 0x18 because it covers the seconds and their
  // fraction.
  switch (kind) {
    case SQL_CODE_YEAR: case SQL_CODE_DAY: return 0x01;
    case SQL_CODE_MONTH: case SQL_CODE_HOUR: return 0x02;
    case SQL_CODE_MINUTE: return 0x04;
    case SQL_CODE_SECOND: return 0x18;
    case SQL_CODE_YEAR_TO_MONTH: case SQL_CODE_DAY_TO_HOUR: return 0x03;
    case SQL_CODE_DAY_TO_MINUTE: return 0x07;
    case SQL_CODE_DAY_TO_SECOND: return 0x1F;
    case SQL_CODE_HOUR_TO_MINUTE: return 0x06;
    case SQL_CODE_HOUR_TO_SECOND: return 0x1E;
    case SQL_CODE_MINUTE_TO_SECOND: return 0x1C;
    default: return 0;
  }
}

// The place of a single-field kind's value; -1 for the other kinds.
int SingleFieldPlace(int32_t kind) {
  // For SECOND this is the place of the whole seconds; callers that care about the fraction must
  // handle F[4] themselves.
  switch (kind) {
    case SQL_CODE_YEAR: case SQL_CODE_DAY: return 0;
    case SQL_CODE_MONTH: case SQL_CODE_HOUR: return 1;
    case SQL_CODE_MINUTE: return 2;
    case SQL_CODE_SECOND: return 3;
    default: return -1;
  }
}

// Needed beside FieldMask, since the year-month kinds use the same places as days and hours.
bool IsYearMonthKind(int32_t kind) {
  return kind == SQL_CODE_YEAR || kind == SQL_CODE_MONTH || kind == SQL_CODE_YEAR_TO_MONTH;
}
// Relies on the kind codes being consecutive from SQL_CODE_YEAR to SQL_CODE_MINUTE_TO_SECOND.
bool IsKind(int32_t kind) { return kind >= SQL_CODE_YEAR && kind <= SQL_CODE_MINUTE_TO_SECOND; }

// ---- out of the interval --------------------------------------------------------------------

template <class T>
CS IntervalToInt(TConvertInfo& i, int64_t lo, int64_t hi) {
  // The value goes through int64_t so that the range is checked before narrowing to T. When the
  // first step fails and errors are ignored, v may be 0, as for a kind with several fields, and
  // that is what gets stored.
  int64_t v = 0;
  const CS st = IC::InternalIntervalToInt64(i.Source, i.SourceScale, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  if (v < lo || v > hi) {
    // The nearest bound is stored: -5 days into an unsigned 8-bit target gives 0, and 300 days
    // gives 255. Without IgnoreConvertErrors the destination stays untouched.
    if (i.IgnoreConvertErrors) PutUnaligned<T>(i.Dest, static_cast<T>(v < lo ? lo : hi));
    return DataConverters::Max(st, CS::csValueOutOfRange);
  }
  PutUnaligned<T>(i.Dest, static_cast<T>(v));
  return st;
}

enum class TFloatKind { fkSingle, fkDouble, fkExtended };

// The value is computed as a double and only then brought to the target format, so all three
// targets share one reading of the interval.
CS IntervalToFloat(TConvertInfo& i, TFloatKind kind) {
  double v = 0;
  const CS st = IC::InternalIntervalToFloat(i.Source, i.SourceScale, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  switch (kind) {
    case TFloatKind::fkDouble: PutUnaligned<double>(i.Dest, v); break;
    case TFloatKind::fkSingle: PutUnaligned<float>(i.Dest, static_cast<float>(v)); break;
    case TFloatKind::fkExtended:
      NXBitConverter::ExtendedToBytes(static_cast<Extended>(v), static_cast<uint8_t*>(i.Dest));
      break;
  }
  return st;
}

// The value as a double handed to the core's double converters.
CS IntervalToBCD(TConvertInfo& i, bool fmt) {
  double v = 0;
  const CS st = IC::InternalIntervalToFloat(i.Source, i.SourceScale, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // A copy is redirected to the local double, leaving the caller's record alone while destination
  // and error settings carry over. SourceScale must be cleared because here it holds the interval
  // kind, which means nothing for a double.
  TConvertInfo d = i;
  d.Source = &v;
  d.SourceLen = 0;
  d.SourceScale = 0;
  const CS w = fmt ? DataConverters::FloatToFmtBCD(d) : DataConverters::FloatToBCD(d);
  return DataConverters::Max(st, w);
}

CS IntervalText(TConvertInfo& i, TTextKind kind) {
  AnsiString text;
  // The text is built in full even when it is longer than DestLen; the status tells about the
  // length. With errors ignored the full text still goes to WriteText.
  const CS st = IC::IntervalToText(i.Source, i.SourceScale, text, i.DestLen);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return DataConverters::Max(st, odbcconv::WriteText(i, kind, text));
}

CS IntervalTime(TConvertInfo& i, bool dateTime) {
  int32_t ms = 0;
  const CS st = IC::InternalIntervalToTime(i.Source, i.SourceScale, ms);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // A datetime is the time of day on the day DateDelta, which InternalTimeStampToInterval accepts
  // as carrying no date. When errors are ignored after a failure, ms is 0 and midnight is stored.
  if (dateTime)
    PutUnaligned<double>(i.Dest, TimeStampToMSecs(TTimeStamp{ms, DateDelta}));
  else
    PutUnaligned<int32_t>(i.Dest, ms);
  return st;
}

// ---- into the interval ----------------------------------------------------------------------

// A whole number, possibly after a step with its own status.
CS WholeToInterval(TConvertInfo& i, CS st, int64_t value, bool ignoreErrors) {
  // The status of the earlier step is judged by i.IgnoreConvertErrors, while the separate
  // ignoreErrors parameter governs only the store. UInt64ToODBCInterval relies on that difference.
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return DataConverters::Max(st, IC::InternalInt64ToInterval(value, i.Dest, i.DestScale, ignoreErrors));
}

// Used for sources of at most 32 bits, whose magnitude always fits a field. What can fail is the
// mapping to a kind with several fields, and since false is passed, the destination then stays
// untouched even if errors are ignored.
template <class S>
CS IntToInterval(TConvertInfo& i) {
  return IC::InternalInt64ToInterval(static_cast<int64_t>(GetUnaligned<S>(i.Source)), i.Dest, i.DestScale, false);
}

// A floating-point value outside the signed 64-bit range (or NaN) is out of
// range and taken as 0; a fraction is cut.
CS FloatingToInterval(TConvertInfo& i, Extended e) {
  constexpr Extended kLimit = 9223372036854775808.0L;  // 2^63
  int64_t v = 0;
  CS st = CS::csSuccess;
  // Written as a negated range test because every comparison with NaN is false, so NaN lands here
  // too. The lower limit is included and the upper is not, exactly as int64_t can hold them.
  if (!(e >= -kLimit && e < kLimit)) {
    st = CS::csValueOutOfRange;
  } else {
    // Cuts toward zero: -2.5 becomes -2 with csFractionTruncated, which WholeToInterval treats as
    // a failure unless errors are ignored.
    const Extended t = std::trunc(e);
    v = static_cast<int64_t>(t);
    if (t != e) st = CS::csFractionTruncated;
  }
  return WholeToInterval(i, st, v, i.IgnoreConvertErrors);
}

CS TimeStampToInterval(TConvertInfo& i, CS st, const TTimeStamp& ts) {
  // A bad source value ends the conversion before anything is written; with errors ignored, ts
  // already holds the caller's replacement.
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return DataConverters::Max(st, IC::InternalTimeStampToInterval(ts, i.Dest, i.DestScale, i.IgnoreConvertErrors));
}

CS TextToIntervalDest(TConvertInfo& i, TTextKind kind) {
  TSQLIntervalStruct iv{};
  const CS st = IC::TextToInterval(odbcconv::SourceText(i, kind), iv, i.DestScale);
  // TextToInterval fills iv only on success, so ignoring errors stores an all-zero structure, Type
  // included.
  if (st == CS::csSuccess || i.IgnoreConvertErrors) WriteBuffer(i.Dest, iv);
  return st;
}

// ---- the interval text ----------------------------------------------------------------------

AnsiString U(uint32_t v) { return UIntToStr(v); }

// A zero fraction drops the point as well: 7 seconds read "7", and with F[4] = 25 they read
// "7.25".
AnsiString SecondsText(const TFields& f) { return f.F[4] != 0 ? U(f.F[3]) + "." + U(f.F[4]) : U(f.F[3]); }

// Upper case, ASCII only.
bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }
// Lower-case letters are not recognised, so text has to pass through UpperAscii before it is split
// into tokens.
bool IsLetterChar(char c) { return c >= 'A' && c <= 'Z'; }

// One token of upper-cased interval text: a quoted or bracketed run with
// its delimiters (empty when it is not closed), a run of digits, a run of
// letters, or one other character; empty at the end.
AnsiString NextIntervalToken(const AnsiString& s, size_t& pos) {
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) <= ' ') ++pos;
  // An empty token is also what an unclosed quote or bracket yields, so callers cannot tell the
  // two apart and treat both as the end.
  if (pos >= s.size()) return AnsiString();
  const size_t start = pos;
  const char c = s[pos];
  char close = 0;
  switch (c) {
    case '"': close = '"'; break;
    case '\'': close = '\''; break;
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    default: break;
  }
  if (close) {
    // The first matching closing character ends the run; there is no nesting and no doubling of
    // quotes.
    const size_t end = s.find(close, start + 1);
    if (end == AnsiString::npos) {
      // Moving to the end keeps the rest of an unclosed run from being read as further tokens.
      pos = s.size();
      return AnsiString();
    }
    pos = end + 1;
    return s.substr(start, end + 1 - start);
  }
  if (IsDigitChar(c)) {
    while (pos < s.size() && IsDigitChar(s[pos])) ++pos;
  } else if (IsLetterChar(c)) {
    while (pos < s.size() && IsLetterChar(s[pos])) ++pos;
  } else {
    ++pos;
  }
  return s.substr(start, pos - start);
}

// A field number: a signed 32-bit integer (the tokens are digit runs, so
// in effect 0 to 2147483647).
bool TryStrToIntervalField(const AnsiString& token, uint32_t& value) {
  // Checking the first character refuses separators, words and quoted runs before the number
  // conversion sees them.
  if (token.empty() || !IsDigitChar(token[0])) return false;
  int32_t v = 0;
  if (!TryStrToInt(token, v) || v < 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// An empty part passes, so "DAY()" is accepted and so is a missing fraction precision. The number
// is only checked for form and then dropped; it does not limit the value.
bool IsPrecisionPart(std::string_view part) {
  part = valuetext::TrimView(part);
  if (part.empty()) return true;
  int32_t v = 0;
  return TryStrToInt(part, v);
}

// A field word (YEAR 1 ... SECOND 6) with an optional precision in
// parentheses; 0 when the current token is no field word (it stays the
// current token), -1 for a field word with a precision that is no number.
// On return `token` is the token after what was read.
int ParseIntervalFieldWord(const AnsiString& s, size_t& pos, AnsiString& token) {
  int field = 0;
  if (token == "YEAR") field = SQL_CODE_YEAR;
  else if (token == "MONTH") field = SQL_CODE_MONTH;
  else if (token == "DAY") field = SQL_CODE_DAY;
  else if (token == "HOUR") field = SQL_CODE_HOUR;
  else if (token == "MINUTE") field = SQL_CODE_MINUTE;
  else if (token == "SECOND") field = SQL_CODE_SECOND;
  if (field == 0) return 0;
  token = NextIntervalToken(s, pos);
  if (!token.empty() && token[0] == '(') {
    // NextIntervalToken returns a bracketed run only when it is closed, so the token has at least
    // two characters and the subtraction cannot wrap.
    const std::string_view inner = std::string_view(token).substr(1, token.size() - 2);
    std::string_view lead = inner, fraction;
    const size_t comma = inner.find(',');
    // A comma right before the closing parenthesis belongs to the leading
    // precision (and makes it no number).
    if (field == SQL_CODE_SECOND && comma != std::string_view::npos && comma + 1 < inner.size()) {
      // "SECOND(2,6)" splits into "2" and "6". "DAY(2,6)" is never split, so "2,6" is checked as
      // one number and refused.
      lead = inner.substr(0, comma);
      fraction = inner.substr(comma + 1);
    }
    if (!IsPrecisionPart(lead) || !IsPrecisionPart(fraction)) return -1;
    token = NextIntervalToken(s, pos);
  }
  return field;
}

// A lone number into the field of a single-field kind, the rest cleared.
void PlaceIntervalNumber(TFields& f, int32_t kind) {
  // The number sits in F[0], where ParseValueShape puts it, and must be saved before the clearing.
  // For SQL_CODE_MINUTE, 5 moves from F[0] to F[2].
  const uint32_t v = f.F[0];
  for (uint32_t& x : f.F) x = 0;
  const int place = SingleFieldPlace(kind);
  if (place >= 0) f.F[place] = v;
}

// Hours and minutes read again as minutes and seconds.
void HourMinuteAsMinuteSecond(TFields& f) {
  // The order matters: each field is read before it is overwritten. "10:30" arrives as F[1] = 10,
  // F[2] = 30 and leaves as F[2] = 10, F[3] = 30.
  f.F[3] = f.F[2];
  f.F[2] = f.F[1];
  f.F[1] = 0;
}

// The value part of an interval text: the fields and the kind its shape
// gives (a lone number, in the first field, gives SQL_CODE_YEAR); 0 for a
// shape that is none.
int32_t ParseValueShape(const AnsiString& v, TFields& f) {
  // Blanks only separate tokens and are not counted, so "1 2:30" gives the four tokens 1, 2, : and
  // 30. The token count picks the candidate shapes and the separators decide among them.
  AnsiString tk[8];
  size_t n = 0, pos = 0;
  while (n < 8) {
    AnsiString t = NextIntervalToken(v, pos);
    if (t.empty()) break;
    tk[n++] = t;
  }
  // No shape has more than eight tokens: a ninth makes the text no value.
  if (n == 8 && !NextIntervalToken(v, pos).empty()) return 0;
  // Writes straight into f, so a shape that fails halfway leaves some fields set. The caller must
  // discard f when the result is 0.
  auto num = [&](size_t k, int place) { return TryStrToIntervalField(tk[k], f.F[place]); };
  auto sep = [&](size_t k, const char* s) { return tk[k] == s; };
  switch (n) {
    case 1:
      return num(0, 0) ? SQL_CODE_YEAR : 0;
    case 2:
      return num(0, 0) && num(1, 1) ? SQL_CODE_DAY_TO_HOUR : 0;
    case 3:
      if (sep(1, "-")) return num(0, 0) && num(2, 1) ? SQL_CODE_YEAR_TO_MONTH : 0;
      // "10:30" is ambiguous and is taken as hours and minutes here; TextToInterval turns it into
      // minutes and seconds when the qualifier or the wanted kind asks for that.
      if (sep(1, ":")) return num(0, 1) && num(2, 2) ? SQL_CODE_HOUR_TO_MINUTE : 0;
      if (sep(1, ".")) return num(0, 3) && num(2, 4) ? SQL_CODE_SECOND : 0;
      return 0;
    case 4:
      return num(0, 0) && num(1, 1) && sep(2, ":") && num(3, 2) ? SQL_CODE_DAY_TO_MINUTE : 0;
    case 5:
      if (sep(1, ":") && sep(3, ":")) return num(0, 1) && num(2, 2) && num(4, 3) ? SQL_CODE_HOUR_TO_SECOND : 0;
      // With a point as the last separator the colon pair can only be minutes and seconds:
      // "10:30.5" sets F[2] = 10, F[3] = 30, F[4] = 5.
      if (sep(1, ":") && sep(3, ".")) return num(0, 2) && num(2, 3) && num(4, 4) ? SQL_CODE_MINUTE_TO_SECOND : 0;
      return 0;
    case 6:
      return num(0, 0) && num(1, 1) && sep(2, ":") && num(3, 2) && sep(4, ":") && num(5, 3) ? SQL_CODE_DAY_TO_SECOND
                                                                                                : 0;
    case 7:
      return num(0, 1) && sep(1, ":") && num(2, 2) && sep(3, ":") && num(4, 3) && sep(5, ".") && num(6, 4)
                 ? SQL_CODE_HOUR_TO_SECOND
                 : 0;
    case 8:
      return num(0, 0) && num(1, 1) && sep(2, ":") && num(3, 2) && sep(4, ":") && num(5, 3) && sep(6, ".") &&
                     num(7, 4)
                 ? SQL_CODE_DAY_TO_SECOND
                 : 0;
    default:
      return 0;
  }
}

// The kind of a field range (YEAR TO MONTH ...); 0 for a range that is none.
int32_t RangeKind(int q1, int q2) {
  // The field codes run from 1 to 6, so the two digits are unique: DAY (3) TO SECOND (6) is 36.
  // Reversed or repeated fields such as 63 or 33 fall to the default.
  switch (q1 * 10 + q2) {
    case 12: return SQL_CODE_YEAR_TO_MONTH;
    case 34: return SQL_CODE_DAY_TO_HOUR;
    case 35: return SQL_CODE_DAY_TO_MINUTE;
    case 36: return SQL_CODE_DAY_TO_SECOND;
    case 45: return SQL_CODE_HOUR_TO_MINUTE;
    case 46: return SQL_CODE_HOUR_TO_SECOND;
    case 56: return SQL_CODE_MINUTE_TO_SECOND;
    default: return 0;
  }
}

}  // namespace

// ---- internal routines ------------------------------------------------------------------------

CS IC::InternalIntervalToInt64(const void* interval, int32_t kind, int64_t& value) {
  // Set before any return, so that callers which ignore errors have a defined value to store.
  value = 0;
  const TFields f = ReadFields(interval);
  const int place = SingleFieldPlace(kind);
  if (place < 0) return CS::csInvalidDataMapping;
  // A 32-bit field widened to int64_t can be negated without overflow.
  const int64_t v = f.F[place];
  value = Negative(f) ? -v : v;
  // The whole seconds are delivered even with this status: minus 7 seconds with a nonzero fraction
  // gives -7 and csFractionTruncated.
  return kind == SQL_CODE_SECOND && f.F[4] != 0 ? CS::csFractionTruncated : CS::csSuccess;
}

CS IC::InternalIntervalToFloat(const void* interval, int32_t kind, double& value) {
  value = 0;
  const TFields f = ReadFields(interval);
  const int place = SingleFieldPlace(kind);
  if (place < 0) return CS::csInvalidDataMapping;
  double v = f.F[place];
  if (kind == SQL_CODE_SECOND) {
    // The fraction field is read as the digits after the point and divided down until below 1: 25
    // becomes 2.5, then 0.25, so 7 seconds give 7.25. The sign is applied last, to the sum.
    double fraction = f.F[4];
    while (fraction >= 1) fraction /= 10;
    v += fraction;
  }
  value = Negative(f) ? -v : v;
  return CS::csSuccess;
}

CS IC::InternalInt64ToInterval(int64_t value, void* interval, int32_t kind, bool ignoreErrors) {
  TFields f;
  f.Sign = value < 0 ? 1 : 0;
  // Negating in unsigned arithmetic keeps the lowest int64_t value defined; its magnitude is 2^63.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  CS st = CS::csSuccess;
  if (magnitude >= kFieldLimit) {
    st = CS::csValueOutOfRange;
    if (!ignoreErrors) return st;
    // With errors ignored the value is clamped to 4294967295 and the sign is kept.
    magnitude = kFieldLimit - 1;
  }
  int place = SingleFieldPlace(kind);
  if (place < 0) {
    st = DataConverters::Max(st, CS::csInvalidDataMapping);
    if (!ignoreErrors) return st;
    // A kind with several fields, or an unknown one, has no place for a lone number; when errors
    // are ignored it goes to the first field, and the status still reports the mapping.
    place = 0;
  }
  f.F[place] = static_cast<uint32_t>(magnitude);
  f.Type = kind;
  WriteFields(interval, f);
  return st;
}

CS IC::InternalIntervalToTime(const void* interval, int32_t kind, int32_t& msecs) {
  msecs = 0;
  const TFields f = ReadFields(interval);
  uint32_t h = 0, m = 0, s = 0, ms = 0;
  switch (kind) {
    // Day fields are not fetched here; the check for whole days further down deals with them.
    case SQL_CODE_HOUR: case SQL_CODE_DAY_TO_HOUR: h = f.F[1]; break;
    case SQL_CODE_MINUTE: m = f.F[2]; break;
    case SQL_CODE_SECOND: s = f.F[3]; ms = f.F[4]; break;
    case SQL_CODE_DAY_TO_MINUTE: case SQL_CODE_HOUR_TO_MINUTE: h = f.F[1]; m = f.F[2]; break;
    case SQL_CODE_DAY_TO_SECOND: case SQL_CODE_HOUR_TO_SECOND: h = f.F[1]; m = f.F[2]; s = f.F[3]; ms = f.F[4]; break;
    case SQL_CODE_MINUTE_TO_SECOND: m = f.F[2]; s = f.F[3]; ms = f.F[4]; break;
    // Kinds without a time part end here with msecs at 0, which IntervalTime stores when errors
    // are ignored.
    default: return CS::csInvalidDataMapping;
  }
  // Whole fields are checked: 65537 hours is not one hour.
  if (h >= 24 || m >= 60 || s >= 60 || ms >= 1000) return CS::csInvalidDateTimeValue;
  // Neither is a span of whole days nor one before midnight: dropping the
  // days or the sign would store another time than the application gave.
  const bool days =
      (kind == SQL_CODE_DAY_TO_HOUR || kind == SQL_CODE_DAY_TO_MINUTE || kind == SQL_CODE_DAY_TO_SECOND) && f.F[0] != 0;
  if (days || (Negative(f) && h + m + s + ms != 0)) return CS::csInvalidDateTimeValue;
  // The checks above keep the result below 86400000, so neither the unsigned arithmetic nor the
  // cast can overflow. 1:02:03 with fraction 4 gives (62 * 60 + 3) * 1000 + 4 = 3723004. A
  // negative sign on an all-zero time is accepted as 0.
  msecs = static_cast<int32_t>(((h * 60 + m) * 60 + s) * 1000 + ms);
  return CS::csSuccess;
}

CS IC::InternalTimeStampToInterval(const TTimeStamp& ts, void* interval, int32_t kind, bool ignoreErrors) {
  CS st = CS::csSuccess;
  // A date of 0 or DateDelta counts as no date. Any other date would be lost in the interval,
  // which is reported as truncation.
  if (ts.Date != 0 && ts.Date != DateDelta) {
    st = CS::csDataTruncated;
    if (!ignoreErrors) return st;
  }
  // Negative times count as midnight, so the unsigned parts below cannot wrap. 3723004 splits into
  // h = 1, m = 62 % 60 = 2, s = 3 and ms = 4.
  const int64_t t = ts.Time < 0 ? 0 : ts.Time;
  const auto h = static_cast<uint32_t>(t / 3600000);
  const auto m = static_cast<uint32_t>((t / 60000) % 60);
  const auto s = static_cast<uint32_t>((t % 60000) / 1000);
  const auto ms = static_cast<uint32_t>(t % 1000);
  TFields f;
  // Set when a nonzero hour, minute or second has no field in the wanted kind. Milliseconds alone
  // never set it: 1:00:00.500 fits SQL_CODE_HOUR with success.
  bool lost = false;
  switch (kind) {
    case SQL_CODE_HOUR: case SQL_CODE_DAY_TO_HOUR: f.F[1] = h; lost = m != 0 || s != 0; break;
    case SQL_CODE_MINUTE: f.F[2] = m; lost = h != 0 || s != 0; break;
    case SQL_CODE_SECOND: f.F[3] = s; f.F[4] = ms; lost = h != 0 || m != 0; break;
    case SQL_CODE_DAY_TO_MINUTE: case SQL_CODE_HOUR_TO_MINUTE: f.F[1] = h; f.F[2] = m; lost = s != 0; break;
    case SQL_CODE_DAY_TO_SECOND: case SQL_CODE_HOUR_TO_SECOND: f.F[1] = h; f.F[2] = m; f.F[3] = s; f.F[4] = ms; break;
    case SQL_CODE_MINUTE_TO_SECOND: f.F[2] = m; f.F[3] = s; f.F[4] = ms; lost = h != 0; break;
    default:
      // With errors ignored an unsupported kind yields a structure whose fields are all zero but
      // whose Type is set.
      st = DataConverters::Max(st, CS::csInvalidDataMapping);
      if (!ignoreErrors) return st;
      break;
  }
  if (lost) {
    st = DataConverters::Max(st, CS::csValueOutOfRange);
    if (!ignoreErrors) return st;
  }
  f.Type = kind;
  f.Sign = 0;
  WriteFields(interval, f);
  return st;
}

// Fields are written without padding, and the sign leads the value: minus 1 day, 2 hours, 3
// minutes gives "-1 2:3" with the qualifier "DAY TO MINUTE". An unknown kind gives the first field
// and an empty qualifier. qualifierOut may be null.
AnsiString IC::IntervalValueText(const void* interval, int32_t kind, AnsiString* qualifierOut) {
  const TFields f = ReadFields(interval);
  AnsiString value, qualifier;
  switch (kind) {
    case SQL_CODE_YEAR: value = U(f.F[0]); qualifier = "YEAR"; break;
    case SQL_CODE_MONTH: value = U(f.F[1]); qualifier = "MONTH"; break;
    case SQL_CODE_DAY: value = U(f.F[0]); qualifier = "DAY"; break;
    case SQL_CODE_HOUR: value = U(f.F[1]); qualifier = "HOUR"; break;
    case SQL_CODE_MINUTE: value = U(f.F[2]); qualifier = "MINUTE"; break;
    case SQL_CODE_SECOND: value = SecondsText(f); qualifier = "SECOND"; break;
    case SQL_CODE_YEAR_TO_MONTH: value = U(f.F[0]) + "-" + U(f.F[1]); qualifier = "YEAR TO MONTH"; break;
    case SQL_CODE_DAY_TO_HOUR: value = U(f.F[0]) + " " + U(f.F[1]); qualifier = "DAY TO HOUR"; break;
    case SQL_CODE_DAY_TO_MINUTE: value = U(f.F[0]) + " " + U(f.F[1]) + ":" + U(f.F[2]); qualifier = "DAY TO MINUTE"; break;
    case SQL_CODE_DAY_TO_SECOND:
      value = U(f.F[0]) + " " + U(f.F[1]) + ":" + U(f.F[2]) + ":" + SecondsText(f);
      qualifier = "DAY TO SECOND";
      break;
    case SQL_CODE_HOUR_TO_MINUTE: value = U(f.F[1]) + ":" + U(f.F[2]); qualifier = "HOUR TO MINUTE"; break;
    case SQL_CODE_HOUR_TO_SECOND: value = U(f.F[1]) + ":" + U(f.F[2]) + ":" + SecondsText(f); qualifier = "HOUR TO SECOND"; break;
    case SQL_CODE_MINUTE_TO_SECOND: value = U(f.F[2]) + ":" + SecondsText(f); qualifier = "MINUTE TO SECOND"; break;
    default: value = U(f.F[0]); break;
  }
  if (qualifierOut) *qualifierOut = qualifier;
  return (Negative(f) ? "-" : "") + value;
}

CS IC::IntervalToText(const void* interval, int32_t kind, AnsiString& text, int32_t maxLen) {
  AnsiString qualifier;
  AnsiString value = IntervalValueText(interval, kind, &qualifier);
  // In the literal the sign stands before the quotes, so it is taken off the value and put back
  // outside: {INTERVAL -'1 2:3' DAY TO MINUTE}. TextToInterval reads this form back and refuses a
  // sign inside the quotes.
  const bool negative = !value.empty() && value[0] == '-';
  if (negative) value.erase(0, 1);
  text = AnsiString("{INTERVAL ") + (negative ? "-" : "") + "'" + value + "' " + qualifier + "}";
  if (static_cast<int64_t>(text.size()) <= maxLen) return CS::csSuccess;
  // A limit that still reaches the decimal point costs only the fraction; a shorter one loses
  // whole digits. "{INTERVAL '7.25' SECOND}" has 24 characters with the point at index 12, so
  // limits from 12 to 23 give csFractionTruncated and smaller ones csValueOverflow.
  const size_t point = text.find('.');
  if (point != AnsiString::npos && static_cast<int64_t>(point) <= maxLen) return CS::csFractionTruncated;
  return CS::csValueOverflow;
}

// Reads, in order, optional braces, an optional INTERVAL word, an optional sign, the value and,
// after a quoted value only, a qualifier. The result is cleared first and filled only on success,
// so a failed parse leaves it all zero.
CS IC::TextToInterval(const AnsiString& text, TSQLIntervalStruct& interval, int32_t kind) {
  interval = TSQLIntervalStruct{};
  constexpr CS kBad = CS::csInvalidIntervalValue;
  if (text.empty()) return kBad;
  AnsiString s = UpperAscii(text);
  size_t pos = 0;
  AnsiString t = NextIntervalToken(s, pos);
  if (!t.empty() && t[0] == '{') {
    // The whole braced run is one token, so parsing restarts on its inside with a fresh position.
    // An unclosed brace gives an empty token and ends as an empty value below.
    s = t.substr(1, t.size() - 2);
    pos = 0;
    t = NextIntervalToken(s, pos);
  }
  if (t == "INTERVAL") t = NextIntervalToken(s, pos);
  TFields f;
  if (t == "-") {
    f.Sign = 1;
    t = NextIntervalToken(s, pos);
  } else if (t == "+") {
    t = NextIntervalToken(s, pos);
  }
  AnsiString value;
  const bool quoted = !t.empty() && t[0] == '\'';
  // An unquoted value has already lost its first token, so that token is joined with the rest:
  // "5:30" is rebuilt from "5" and ":30". Everything left belongs to the value, so "5 DAY" without
  // quotes fails as a shape.
  if (quoted)
    value = t.substr(1, t.size() - 2);
  else
    value = t + s.substr(pos);
  if (value.empty()) return kBad;
  int32_t parsed = ParseValueShape(value, f);
  if (parsed == 0) return kBad;

  int q1 = 0, q2 = 0;
  if (quoted) {
    t = NextIntervalToken(s, pos);
    q1 = ParseIntervalFieldWord(s, pos, t);
    if (q1 < 0) return kBad;
    if (!t.empty()) {
      // Whatever follows the first field word must be TO, and TO needs a field word before it;
      // stray words are refused here.
      if (t != "TO" || q1 == 0) return kBad;
      t = NextIntervalToken(s, pos);
      q2 = ParseIntervalFieldWord(s, pos, t);
      if (q2 <= 0) return kBad;
    }
    // Nothing may follow the qualifier.
    if (!t.empty()) return kBad;
  }

  if (q1 == 0) {
    // Without a qualifier the wanted kind settles the meaning: a lone "90" for SQL_CODE_MINUTE
    // becomes 90 minutes in F[2].
    if (parsed == SQL_CODE_YEAR && kind >= SQL_CODE_YEAR && kind <= SQL_CODE_SECOND) {
      PlaceIntervalNumber(f, kind);
      parsed = kind;
    } else if (parsed == SQL_CODE_HOUR_TO_MINUTE && kind == SQL_CODE_MINUTE_TO_SECOND) {
      HourMinuteAsMinuteSecond(f);
      parsed = SQL_CODE_MINUTE_TO_SECOND;
    }
  } else if (q2 == 0) {
    // One field word takes a lone number, so '5' HOUR moves 5 to F[1]. The exception is SECOND
    // with a fraction, '7.25' SECOND, whose fields are already in place.
    if (parsed == SQL_CODE_YEAR) {
      PlaceIntervalNumber(f, q1);
      parsed = q1;
    } else if (!(parsed == SQL_CODE_SECOND && q1 == SQL_CODE_SECOND)) {
      return kBad;
    }
  } else {
    const int32_t range = RangeKind(q1, q2);
    if (range == 0) return kBad;
    // Only the qualifier can show that '10:30' means minutes and seconds, so the fields are moved
    // before the shape is compared with the range.
    if (range == SQL_CODE_MINUTE_TO_SECOND && parsed == SQL_CODE_HOUR_TO_MINUTE) {
      HourMinuteAsMinuteSecond(f);
      parsed = SQL_CODE_MINUTE_TO_SECOND;
    }
    if (parsed != range) return kBad;
  }
  // The kind found in the text must be exactly the wanted one; nothing is converted between kinds,
  // so '5' HOUR is refused for a DAY destination.
  if (parsed != kind) return kBad;
  f.Type = kind;
  WriteFields(&interval, f);
  return CS::csSuccess;
}

// ---- out of the interval ------------------------------------------------------------------------

CS IC::ODBCIntervalToInt8(TConvertInfo& i) { return IntervalToInt<int8_t>(i, INT8_MIN, INT8_MAX); }
// The unsigned targets have 0 as lower bound, so a negative interval is out of range and becomes 0
// when errors are ignored.
CS IC::ODBCIntervalToUInt8(TConvertInfo& i) { return IntervalToInt<uint8_t>(i, 0, UINT8_MAX); }
CS IC::ODBCIntervalToInt16(TConvertInfo& i) { return IntervalToInt<int16_t>(i, INT16_MIN, INT16_MAX); }
CS IC::ODBCIntervalToUInt16(TConvertInfo& i) { return IntervalToInt<uint16_t>(i, 0, UINT16_MAX); }
CS IC::ODBCIntervalToInt32(TConvertInfo& i) { return IntervalToInt<int32_t>(i, INT32_MIN, INT32_MAX); }
CS IC::ODBCIntervalToUInt32(TConvertInfo& i) { return IntervalToInt<uint32_t>(i, 0, UINT32_MAX); }
CS IC::ODBCIntervalToInt64(TConvertInfo& i) { return IntervalToInt<int64_t>(i, INT64_MIN, INT64_MAX); }
// Interval values have at most 32 bits of magnitude: INT64_MAX bounds them.
CS IC::ODBCIntervalToUInt64(TConvertInfo& i) { return IntervalToInt<uint64_t>(i, 0, INT64_MAX); }
CS IC::ODBCIntervalToFloat(TConvertInfo& i) { return IntervalToFloat(i, TFloatKind::fkDouble); }
CS IC::ODBCIntervalToSingle(TConvertInfo& i) { return IntervalToFloat(i, TFloatKind::fkSingle); }
CS IC::ODBCIntervalToExtended(TConvertInfo& i) { return IntervalToFloat(i, TFloatKind::fkExtended); }
CS IC::ODBCIntervalToBCD(TConvertInfo& i) { return IntervalToBCD(i, false); }
CS IC::ODBCIntervalToFmtBCD(TConvertInfo& i) { return IntervalToBCD(i, true); }

CS IC::ODBCIntervalToBool(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = InternalIntervalToInt64(i.Source, i.SourceScale, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  // True as the core stores it, for every value that is not zero.
  PutUnaligned<int16_t>(i.Dest, v != 0 ? -1 : 0);
  return st;
}

// Goes through a whole number, so a fraction of seconds is cut, with csFractionTruncated, before
// the numeric is built.
CS IC::ODBCIntervalToODBCNumeric(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = InternalIntervalToInt64(i.Source, i.SourceScale, v);
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  return DataConverters::Max(st, TODBCNumericConverters::InternalInt64ToNumeric(v, i.Dest, i.DestLen, i.DestScale,
                                                                i.IgnoreConvertErrors));
}

CS IC::ODBCIntervalToODBCInterval(TConvertInfo& i) {
  const int32_t from = i.SourceScale, to = i.DestScale;
  const TFields src = ReadFields(i.Source);
  const unsigned have = FieldMask(from), want = FieldMask(to);
  // Both kinds must be known, belong to the same family and share a field. DAY to MINUTE fails
  // because 0x01 and 0x04 have no common bit; YEAR to DAY share bit 0 but differ in family.
  const bool mapped = IsKind(from) && IsKind(to) && IsYearMonthKind(from) == IsYearMonthKind(to) &&
                      (have & want) != 0;
  if (!mapped) {
    if (!i.IgnoreConvertErrors) return CS::csInvalidDataMapping;
    // Starts from what the destination already holds: type and sign are replaced, a single-field
    // target takes the source field at its own place, and a known kind with several fields keeps
    // its old field values.
    TFields d = ReadFields(i.Dest);
    d.Type = to;
    d.Sign = src.Sign;
    const int place = SingleFieldPlace(to);
    if (place >= 0) {
      d.F[place] = src.F[place];
      if (to == SQL_CODE_SECOND) d.F[4] = src.F[4];
    } else if (!IsKind(to)) {
      for (uint32_t& x : d.F) x = 0;
    }
    WriteFields(i.Dest, d);
    return CS::csInvalidDataMapping;
  }
  TFields d;
  d.Type = to;
  d.Sign = src.Sign;
  CS st = CS::csSuccess;
  for (int k = 0; k < 5; ++k) {
    const unsigned bit = 1u << k;
    // Fields are copied place by place and never carried over into one another. Two days and 3
    // hours to SQL_CODE_HOUR gives 3 hours and csValueOutOfRange for the lost days, not 51 hours;
    // DAY to DAY TO HOUR gets 0 hours.
    if (want & bit) {
      d.F[k] = (have & bit) ? src.F[k] : 0;
    } else if ((have & bit) && k != 4 && src.F[k] != 0) {
      // A field the destination cannot hold; a fraction alone is dropped.
      st = CS::csValueOutOfRange;
    }
  }
  if (st != CS::csSuccess && !i.IgnoreConvertErrors) return st;
  WriteFields(i.Dest, d);
  return st;
}

CS IC::ODBCIntervalToTime(TConvertInfo& i) { return IntervalTime(i, false); }
CS IC::ODBCIntervalToDateTime(TConvertInfo& i) { return IntervalTime(i, true); }
CS IC::ODBCIntervalToAStr(TConvertInfo& i) { return IntervalText(i, TTextKind::tkAStr); }
CS IC::ODBCIntervalToWStr(TConvertInfo& i) { return IntervalText(i, TTextKind::tkWStr); }
CS IC::ODBCIntervalToExtAStr(TConvertInfo& i) { return IntervalText(i, TTextKind::tkExtAStr); }
CS IC::ODBCIntervalToExtWStr(TConvertInfo& i) { return IntervalText(i, TTextKind::tkExtWStr); }
// The byte forms treat the structure as one block of kIntervalSize bytes and skip the field
// handling of the other converters.
CS IC::ODBCIntervalToBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkBytes, kIntervalSize);
}
CS IC::ODBCIntervalToVarBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkVarBytes, kIntervalSize);
}
CS IC::ODBCIntervalToExtBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkExtBytes, kIntervalSize);
}
CS IC::ODBCIntervalToExtVarBytes(TConvertInfo& i) {
  return odbcconv::WriteStructBytes(i, TBytesKind::bkExtVarBytes, kIntervalSize);
}

// ---- into the interval ----------------------------------------------------------------------------

CS IC::Int8ToODBCInterval(TConvertInfo& i) { return IntToInterval<int8_t>(i); }
CS IC::UInt8ToODBCInterval(TConvertInfo& i) { return IntToInterval<uint8_t>(i); }
CS IC::Int16ToODBCInterval(TConvertInfo& i) { return IntToInterval<int16_t>(i); }
CS IC::UInt16ToODBCInterval(TConvertInfo& i) { return IntToInterval<uint16_t>(i); }
CS IC::Int32ToODBCInterval(TConvertInfo& i) { return IntToInterval<int32_t>(i); }
CS IC::UInt32ToODBCInterval(TConvertInfo& i) { return IntToInterval<uint32_t>(i); }

// Unlike the narrower integers, this source can exceed a field, so the error flag is passed on and
// an ignored overflow is clamped.
CS IC::Int64ToODBCInterval(TConvertInfo& i) {
  return InternalInt64ToInterval(GetUnaligned<int64_t>(i.Source), i.Dest, i.DestScale, i.IgnoreConvertErrors);
}

CS IC::UInt64ToODBCInterval(TConvertInfo& i) {
  const uint64_t u = GetUnaligned<uint64_t>(i.Source);
  CS st = CS::csSuccess;
  int64_t v = static_cast<int64_t>(u);
  // Values above INT64_MAX would turn negative in the cast, so v is replaced by 0, which is what
  // an ignored error stores.
  if (u > static_cast<uint64_t>(INT64_MAX)) {
    st = CS::csValueOutOfRange;
    v = 0;
  }
  // Because false is passed, a value from 2^32 up to INT64_MAX returns csValueOutOfRange without
  // touching the destination.
  return WholeToInterval(i, st, v, false);
}

CS IC::FloatToODBCInterval(TConvertInfo& i) { return FloatingToInterval(i, GetUnaligned<double>(i.Source)); }
CS IC::SingleToODBCInterval(TConvertInfo& i) { return FloatingToInterval(i, GetUnaligned<float>(i.Source)); }
CS IC::ExtendedToODBCInterval(TConvertInfo& i) {
  return FloatingToInterval(i, NXBitConverter::BytesToExtended(static_cast<const uint8_t*>(i.Source)));
}

CS IC::BCDToODBCInterval(TConvertInfo& i) {
  const int64_t v = GetUnaligned<int64_t>(i.Source);
  // The source is an integer scaled by 10000: 123456 stands for 12.3456 and gives 12 with
  // csFractionTruncated. Division cuts toward zero, so -15000 gives -1.
  const CS st = v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
  return WholeToInterval(i, st, v / 10000, i.IgnoreConvertErrors);
}

CS IC::FmtBCDToODBCInterval(TConvertInfo& i) {
  const TBcd bcd = GetUnaligned<TBcd>(i.Source);
  int64_t v = 0;
  CS st = IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
  // A value too large for int64_t replaces the fraction status set above, and v is reset so that
  // an ignored error stores 0.
  if (!TryBcdToInt64(bcd, v)) {
    st = CS::csValueOutOfRange;
    v = 0;
  }
  return WholeToInterval(i, st, v, i.IgnoreConvertErrors);
}

CS IC::BoolToODBCInterval(TConvertInfo& i) {
  // The stored 16-bit number is used as it is, so a True of -1 becomes a negative interval of 1.
  return InternalInt64ToInterval(GetUnaligned<int16_t>(i.Source), i.Dest, i.DestScale, false);
}

CS IC::ODBCNumericToODBCInterval(TConvertInfo& i) {
  int64_t v = 0;
  const CS st = TODBCNumericConverters::InternalNumericToInt64(ReadBuffer<TSQLNumericStruct>(i.Source), v);
  return WholeToInterval(i, st, v, i.IgnoreConvertErrors);
}

CS IC::TimeToODBCInterval(TConvertInfo& i) {
  const int32_t ms = GetUnaligned<int32_t>(i.Source);
  CS st = CS::csSuccess;
  // DateDelta marks the stamp as having no date, which avoids the truncation status in
  // InternalTimeStampToInterval.
  TTimeStamp ts{ms, DateDelta};
  if (ms < 0) {
    st = CS::csInvalidDateTimeValue;
    ts.Time = 0;
  }
  return TimeStampToInterval(i, st, ts);
}

CS IC::DateTimeToODBCInterval(TConvertInfo& i) {
  const double stored = GetUnaligned<double>(i.Source);
  CS st = CS::csSuccess;
  TTimeStamp ts{0, DateDelta};
  // Bounds the value so that the day number below fits int32_t; NaN and infinities are refused by
  // the same test, leaving ts at midnight without a date.
  constexpr double kLimit = 2147483647.0 * MSecsPerDay;
  if (!(std::isfinite(stored) && stored > -kLimit && stored < kLimit)) {
    st = CS::csInvalidDateTimeValue;
  } else {
    const auto ms = static_cast<int64_t>(std::trunc(stored));
    // Both results take the sign of ms, so a negative value shows up in either or both: -1 gives
    // day 0 and time -1, which is why the two are checked separately.
    int64_t day = ms / MSecsPerDay, time = ms % MSecsPerDay;
    if (day < 0) {
      st = CS::csInvalidDateTimeValue;
      // Falling back to DateDelta keeps the replaced day from being reported as a lost date as
      // well.
      day = DateDelta;
    }
    if (time < 0) {
      st = CS::csInvalidDateTimeValue;
      time = 0;
    }
    ts = TTimeStamp{static_cast<int32_t>(time), static_cast<int32_t>(day)};
  }
  return TimeStampToInterval(i, st, ts);
}

CS IC::AStrToODBCInterval(TConvertInfo& i) { return TextToIntervalDest(i, TTextKind::tkAStr); }
CS IC::WStrToODBCInterval(TConvertInfo& i) { return TextToIntervalDest(i, TTextKind::tkWStr); }
CS IC::ExtAStrToODBCInterval(TConvertInfo& i) { return TextToIntervalDest(i, TTextKind::tkExtAStr); }
CS IC::ExtWStrToODBCInterval(TConvertInfo& i) { return TextToIntervalDest(i, TTextKind::tkExtWStr); }
// The counterpart of the byte forms above: the bytes are handed over as a block of kIntervalSize,
// with no parsing into TFields.
CS IC::BytesToODBCInterval(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkBytes, kIntervalSize);
}
CS IC::VarBytesToODBCInterval(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkVarBytes, kIntervalSize);
}
CS IC::ExtBytesToODBCInterval(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkExtBytes, kIntervalSize);
}
CS IC::ExtVarBytesToODBCInterval(TConvertInfo& i) {
  return odbcconv::BytesToStruct(i, TBytesKind::bkExtVarBytes, kIntervalSize);
}

}  // namespace ombrix
