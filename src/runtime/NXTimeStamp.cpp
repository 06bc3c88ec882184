/*
 * Checks, compares, converts, parses and formats SQL time stamps with and without a zone offset,
 * and lets a Variant carry them. The fields pass through TDateTime for most conversions, and the
 * zone moves them only in ConvertToUTC and ConvertFromUTC. In a Variant each value lives in a heap
 * holder that checks it, and two variant type objects copy, compare and free those holders.
 * InitNXTimeStamp must have run before such a Variant is created, and each call to it is paired
 * with FiniNXTimeStamp.
 */
#include "runtime/NXTimeStamp.h"

#include <cstdlib>
#include <mutex>

#include "runtime/NXFunctionsTime.h"

namespace ombrix {

namespace {

const char* const kInvalidValues = "Invalid SQL date/time values";

// The sign of the hour applies to the minutes as well: -5 and 30 give -330, not -270.
int OffsetMinutes(int hour, int minute) { return hour >= 0 ? hour * 60 + minute : hour * 60 - minute; }

AnsiString FieldsText(const TSQLTimeStamp& t) {
  return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", {t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second});
}

TSQLTimeStamp Head(const TSQLTimeStampOffset& t) {
  TSQLTimeStamp r{};
  r.Year = t.Year;
  r.Month = t.Month;
  r.Day = t.Day;
  r.Hour = t.Hour;
  r.Minute = t.Minute;
  r.Second = t.Second;
  r.Fractions = t.Fractions;
  return r;
}

// Moves the fields by `delta` minutes (at most one day either way).
TSQLTimeStamp ShiftMinutes(const TSQLTimeStampOffset& t, int delta) {
  // The time of day is counted in minutes, and an overflow or underflow moves the date by one day.
  // 23:30 at -05:00 goes to UTC with delta 300: 1410 + 300 = 1710, which becomes 270 on the next
  // day, 04:30. Seconds and fractions stay as they are.
  TSQLTimeStamp r = Head(t);
  // With a zero offset the fields return unchecked, so a blank stamp passes here instead of
  // failing in the date encoding.
  if (t.TimeZoneHour == 0 && t.TimeZoneMinute == 0) return r;
  TDateTime d;
  if (!TryEncodeDate(t.Year, t.Month, t.Day, d)) throw EConvertError("Invalid argument to date encode");
  int32_t day = static_cast<int32_t>(d.Value);
  int m = t.Hour * 60 + t.Minute + delta;
  // One correction is enough only while delta stays within a day; a larger one would leave m
  // outside 0..1439.
  if (m < 0) {
    --day;
    m += 1440;
  } else if (m >= 1440) {
    ++day;
    m -= 1440;
  }
  uint16_t y, mo, dd;
  DecodeDate(TDateTime(day), y, mo, dd);
  // A shift that leaves the dates DecodeDate can express as a year raises instead of returning
  // year 0.
  if (y == 0) throw EConvertError("Invalid argument to date encode");
  r.Year = y;
  r.Month = mo;
  r.Day = dd;
  r.Hour = static_cast<uint16_t>(m / 60);
  r.Minute = static_cast<uint16_t>(m % 60);
  return r;
}

int Cmp(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

bool IsSQLTimeStampBlank(const TSQLTimeStamp& t) {
  return t.Year == 0 && t.Month == 0 && t.Day == 0 && t.Hour == 0 && t.Minute == 0 && t.Second == 0 &&
         t.Fractions == 0;
}

bool IsSQLTimeStampOffsetBlank(const TSQLTimeStampOffset& t) {
  return IsSQLTimeStampBlank(Head(t)) && t.TimeZoneHour == 0 && t.TimeZoneMinute == 0;
}

// The first field that differs decides, from the year down. Both stamps must hold Fractions in the
// same unit, because nothing here scales milliseconds to nanoseconds.
int SQLTimeStampCompare(const TSQLTimeStamp& a, const TSQLTimeStamp& b) {
  if (int c = Cmp(a.Year, b.Year)) return c;
  if (int c = Cmp(a.Month, b.Month)) return c;
  if (int c = Cmp(a.Day, b.Day)) return c;
  if (int c = Cmp(a.Hour, b.Hour)) return c;
  if (int c = Cmp(a.Minute, b.Minute)) return c;
  if (int c = Cmp(a.Second, b.Second)) return c;
  // The unsigned difference read as signed has the right sign while the two counts are less than
  // 2^31 apart, which holds for milliseconds and for nanoseconds within a second.
  const int32_t diff = static_cast<int32_t>(a.Fractions - b.Fractions);
  return diff < 0 ? -1 : (diff > 0 ? 1 : 0);
}

// Compares the instants, not the written fields: 12:00 at +02:00 equals 10:00 at +00:00. The
// result is the difference of the first unequal field, so only its sign has meaning. A date that
// cannot be encoded raises when its offset is not zero.
int SQLTimeStampOffsetCompare(const TSQLTimeStampOffset& a, const TSQLTimeStampOffset& b) {
  const TSQLTimeStamp x = ConvertToUTC(a), y = ConvertToUTC(b);
  if (x.Year != y.Year) return x.Year - y.Year;
  if (x.Month != y.Month) return x.Month - y.Month;
  if (x.Day != y.Day) return x.Day - y.Day;
  if (x.Hour != y.Hour) return x.Hour - y.Hour;
  if (x.Minute != y.Minute) return x.Minute - y.Minute;
  if (x.Second != y.Second) return x.Second - y.Second;
  return static_cast<int32_t>(x.Fractions - y.Fractions);
}

// Raises EConvertError for fields out of range. A date part of all zeros is accepted, which allows
// a blank stamp or a time alone, but a partly zero date is not. Fractions is not checked.
void CheckSQLTimeStamp(const TSQLTimeStamp& t) {
  if (t.Year + t.Month + t.Day + t.Hour + t.Minute + t.Second == 0) return;
  if (t.Year + t.Month + t.Day > 0) {
    // The month is tested before DaysInAMonth is called, so that function only sees months 1 to
    // 12.
    if (t.Year == 0 || t.Month == 0 || t.Day == 0 || t.Month > 12 || t.Day > DaysInAMonth(t.Year, t.Month))
      throw EConvertError(Format("'%s' is not a valid SQL timestamp", {FieldsText(t)}));
  }
  if (t.Hour + t.Minute + t.Second > 0) {
    if (t.Hour > 23 || t.Minute > 59 || t.Second > 59) throw EConvertError(kInvalidValues);
  }
}

void CheckSQLTimeStampOffset(const TSQLTimeStampOffset& t) {
  const int tzh = std::abs(static_cast<int>(t.TimeZoneHour));
  const int tzm = t.TimeZoneMinute;
  if (t.Year + t.Month + t.Day + t.Hour + t.Minute + t.Second + tzh + tzm == 0) return;
  if (t.Year + t.Month + t.Day > 0) {
    if (t.Year == 0 || t.Month == 0 || t.Day == 0 || t.Month > 12 || t.Day > DaysInAMonth(t.Year, t.Month))
      throw EConvertError(kInvalidValues);
  }
  if (t.Hour + t.Minute + t.Second + tzh + tzm == 0) return;
  // The offset may reach 14:00 but not 14:01. The hour is tested by its absolute value, so -14
  // passes here, while IsValidSQLTimeStampOffset stops at -12.
  if (t.Hour > 23 || t.Second > 59 || t.Minute > 59 || tzh > 14 || (tzh == 14 && tzm > 0) || tzm > 59)
    throw EConvertError(kInvalidValues);
}

bool IsValidSQLTimeStamp(const TSQLTimeStamp& t) {
  return t.Month <= 12 && t.Day <= DaysInAMonth(t.Year, t.Month) && t.Hour <= 23 && t.Minute <= 59 &&
         t.Second <= 59;
}

bool IsValidSQLTimeStampOffset(const TSQLTimeStampOffset& t) {
  return IsValidSQLTimeStamp(Head(t)) && t.TimeZoneHour >= -12 && t.TimeZoneHour <= 14 &&
         t.TimeZoneMinute <= 59 && !(t.TimeZoneHour == 14 && t.TimeZoneMinute > 0);
}

// Fractions holds milliseconds in the result; DateTimeToSQLTimeStampNanos is the variant that
// gives nanoseconds.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  TSQLTimeStamp r{};
  uint16_t ms;
  DecodeDateTime(value, r.Year, r.Month, r.Day, r.Hour, r.Minute, r.Second, ms);
  r.Fractions = ms;
  return r;
}

// Expects Fractions in milliseconds; a stamp with nanoseconds has to go through
// SQLTimeStampNanosToDateTime, which scales it first.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& t) {
  if (IsSQLTimeStampBlank(t)) return TDateTime(0);
  const TDateTime d = EncodeDate(t.Year, t.Month, t.Day);
  const TDateTime f = EncodeTime(t.Hour, t.Minute, t.Second, static_cast<int>(t.Fractions & 0xFFFF));
  // In a TDateTime the time part is a magnitude even when the day is negative: day -1 at 06:00 is
  // -1.25, so the fraction is subtracted there.
  return TDateTime(d.Value >= 0 ? d.Value + f.Value : d.Value - f.Value);
}

// Only attaches the offset: the date and time fields are taken as local to that zone and are not
// shifted.
TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value, int32_t tzHour, int32_t tzMinute) {
  const TSQLTimeStamp h = DateTimeToSQLTimeStamp(value);
  TSQLTimeStampOffset r{};
  r.Year = h.Year;
  r.Month = h.Month;
  r.Day = h.Day;
  r.Hour = h.Hour;
  r.Minute = h.Minute;
  r.Second = h.Second;
  r.Fractions = h.Fractions;
  r.TimeZoneHour = static_cast<int16_t>(tzHour);
  r.TimeZoneMinute = static_cast<int16_t>(tzMinute);
  return r;
}

TSQLTimeStampOffset DateTimeToSQLTimeStampOffset(TDateTime value) {
  const int32_t l = GetLocalTimeZoneOffset();
  // The sign stays on the hour and the minutes are kept positive, as OffsetMinutes expects: -330
  // gives -5 and 30.
  return DateTimeToSQLTimeStampOffset(value, l / 60, std::abs(l) % 60);
}

// Gives the local fields and drops the zone. A blank date and time gives 0 whatever the offset; a
// caller who wants UTC must use ConvertToUTC first.
TDateTime SQLTimeStampOffsetToDateTime(const TSQLTimeStampOffset& t) {
  if (IsSQLTimeStampOffsetBlank(t)) return TDateTime(0);
  const TSQLTimeStamp h = Head(t);
  if (IsSQLTimeStampBlank(h)) return TDateTime(0);
  return SQLTimeStampToDateTime(h);
}

TSQLTimeStamp DateTimeToSQLTimeStampNanos(TDateTime value) {
  TSQLTimeStamp r = DateTimeToSQLTimeStamp(value);
  r.Fractions *= NanosPerMilli;  // at most 999 * 10^6, within 32 bits
  return r;
}

TDateTime SQLTimeStampNanosToDateTime(const TSQLTimeStamp& t) {
  TSQLTimeStamp m = t;
  // The integer division drops what is finer than a millisecond: 1999999 becomes 1.
  m.Fractions /= NanosPerMilli;
  return SQLTimeStampToDateTime(m);
}

// Local time is UTC plus the offset, so the offset is subtracted here.
TSQLTimeStamp ConvertToUTC(const TSQLTimeStampOffset& t) {
  return ShiftMinutes(t, -OffsetMinutes(t.TimeZoneHour, t.TimeZoneMinute));
}

// Takes the fields as UTC and the offset as that of the wanted zone; the result holds local time
// without the zone.
TSQLTimeStamp ConvertFromUTC(const TSQLTimeStampOffset& t) {
  return ShiftMinutes(t, OffsetMinutes(t.TimeZoneHour, t.TimeZoneMinute));
}

// ---- text ----------------------------------------------------------------------------

void DateTimeToString(AnsiString& result, std::string_view pattern, const TSQLTimeStamp& t,
                      const TFormatSettings& fs) {
  // The fields go to the formatter directly and not by way of a TDateTime, so Fractions is not cut
  // to milliseconds.
  TDateTimeFields f;
  f.Year = t.Year;
  f.Month = t.Month;
  f.Day = t.Day;
  f.Hour = t.Hour;
  f.Minute = t.Minute;
  f.Second = t.Second;
  f.Fractions = t.Fractions;
  result = FormatDateTimeFields(pattern, f, fs);
}

AnsiString SQLTimeStampToStr(std::string_view pattern, const TSQLTimeStamp& t, const TFormatSettings& fs) {
  AnsiString r;
  DateTimeToString(r, pattern, t, fs);
  return r;
}

// Finds the digits after the seconds by locating the hour, minute and second of the parsed time in
// the text, one after the other. For "10:05:07.123" it matches "10:", then "5:", then ":07", skips
// one character and reads 123. Text that cannot be parsed or has no such digits gives 0, the same
// as a true zero.
uint32_t ExtractMSecFromString(std::string_view s, const TFormatSettings& fs, int digits) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, FormatSettings())) return 0;
  uint16_t h, n, sec, ms;
  DecodeTime(dt, h, n, sec, ms);
  const char sep = fs.TimeSeparator;
  // The number is written without a leading zero, so "5:" is found in both "5:" and "05:".
  auto tag = [sep](unsigned v) { return IntToStr(v) + sep; };
  // The hour followed by the separator (a 12-hour text writes h - 12).
  AnsiString hourTag = tag(h);
  size_t p = s.find(hourTag);
  if (p == std::string_view::npos && h > 12) {
    hourTag = tag(h - 12u);
    p = s.find(hourTag);
  }
  if (p == std::string_view::npos) return 0;
  // The separator is kept at the front of the rest, because the search for the seconds begins with
  // it.
  std::string_view rest = s.substr(p + hourTag.size() - 1);  // from the separator on
  const AnsiString minuteTag = tag(n);
  p = rest.find(minuteTag);
  if (p == std::string_view::npos) return 0;
  rest = rest.substr(p + minuteTag.size() - 1);
  AnsiString t = AnsiString(1, sep) + IntToStr(sec);
  p = rest.find(t);
  if (p == std::string_view::npos && sec < 10) {
    t = AnsiString(1, sep) + "0" + IntToStr(sec);
    p = rest.find(t);
  }
  // For a zero second the text ":0" already matches the first half of ":00", so the tag is
  // lengthened; otherwise the second zero would be skipped as if it were the decimal point.
  if (p == 0 && sec == 0 && rest.substr(0, t.size() + 1) == t + "0") t += "0";
  if (p == std::string_view::npos) return 0;
  // The extra 1 steps over the character between seconds and fraction, whichever it is.
  const size_t after = p + t.size() + 1;
  if (after > rest.size()) return 0;
  rest = rest.substr(after);
  size_t k = 0;
  while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9') ++k;
  if (k == 0) return 0;
  AnsiString num(rest.substr(0, k));
  while (static_cast<int>(num.size()) < digits) num.push_back('0');
  // A run too long for the field (sub-millisecond noise) counts as none.
  int32_t value = 0;
  if (!TryStrToInt(num, value)) return 0;
  return static_cast<uint32_t>(value);
}

// Parses through TDateTime and, on failure, sets t to NullSQLTimeStamp and returns false.
bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& t, const TFormatSettings& fs, int digits) {
  TDateTime dt;
  if (!TryStrToDateTime(s, dt, fs)) {
    t = NullSQLTimeStamp;
    return false;
  }
  TSQLTimeStamp v = DateTimeToSQLTimeStamp(dt);
  // The text is searched only when the parsed value has no milliseconds; digits then sets the
  // unit, 3 for milliseconds.
  if (v.Fractions == 0) v.Fractions = ExtractMSecFromString(s, fs, digits);
  if (!IsValidSQLTimeStamp(v)) {
    t = NullSQLTimeStamp;
    return false;
  }
  t = v;
  return true;
}

bool TryStrToSQLTimeStamp(std::string_view s, TSQLTimeStamp& t, int digits) {
  // Empty text leaves t untouched, unlike other failures, which reset it.
  if (s.empty()) return false;
  return TryStrToSQLTimeStamp(s, t, FormatSettings(), digits);
}

TSQLTimeStamp StrToSQLTimeStamp(std::string_view s, int digits) {
  TSQLTimeStamp t{};
  if (!TryStrToSQLTimeStamp(s, t, digits)) throw EConvertError("Could not parse SQL TimeStamp string");
  return t;
}

// Splits the text at the blank that follows the time. In "1/2/2020 10:05:07 -05:30" the part
// before the blank is parsed as date and time, "-" is the sign, and "05:30" is read as a time
// whose hour and minute become the offset -5 and 30. Without a zone part the offset is 0.
bool TryStrToSQLTimeStampOffset(std::string_view s, TSQLTimeStampOffset& t, int digits) {
  if (s.empty()) return false;
  const TFormatSettings& fs = FormatSettings();
  // The search for the blank starts at the first time separator, so a blank between date and time
  // is not taken for the start of the zone.
  size_t p = s.find(fs.TimeSeparator);
  bool read;
  TDateTime dt;
  int zoneHour = 0, zoneMinute = 0;
  char sign = '+';
  if (p == std::string_view::npos) {
    read = TryStrToDateTime(s, dt, fs);
  } else {
    while (p + 1 < s.size() && s[p] != ' ') ++p;
    if (s[p] == ' ' && p + 1 < s.size()) {
      read = TryStrToDateTime(s.substr(0, p), dt, fs);
      while (p + 1 < s.size() && s[p] == ' ') ++p;
      // Only '-' makes the offset negative; this character is skipped in any case, since the zone
      // text starts after it.
      sign = s[p];
      const TDateTime zone = StrToTime(s.substr(p + 1), fs);  // raises for a bad zone
      uint16_t h, n, sec, ms;
      DecodeTime(zone, h, n, sec, ms);
      zoneHour = h;
      zoneMinute = n;
    } else {
      read = TryStrToDateTime(s, dt, fs);
    }
  }
  if (read) {
    // This call fills in the local zone of the machine, which the two assignments below replace
    // with the zone from the text.
    TSQLTimeStampOffset v = DateTimeToSQLTimeStampOffset(dt);
    if (v.Fractions == 0) v.Fractions = ExtractMSecFromString(s, fs, digits);
    v.TimeZoneHour = static_cast<int16_t>(sign == '-' ? -zoneHour : zoneHour);
    v.TimeZoneMinute = static_cast<int16_t>(zoneMinute);
    if (IsValidSQLTimeStampOffset(v)) {
      t = v;
      return true;
    }
  }
  t = NullSQLTimeStampOffset;
  return false;
}

TSQLTimeStampOffset StrToSQLTimeStampOffset(std::string_view s, int digits) {
  TSQLTimeStampOffset t{};
  if (!TryStrToSQLTimeStampOffset(s, t, digits)) throw EConvertError("Could not parse SQL TimeStamp Offset string");
  return t;
}

// ---- holders and Variant types ------------------------------------------------------------

TSQLTimeStampData::TSQLTimeStampData(const TSQLTimeStamp& value) : FValue(value) { CheckSQLTimeStamp(value); }

// The check comes before the assignment, so a value that is refused leaves the old one in place.
void TSQLTimeStampData::Assign(const TSQLTimeStamp& value) {
  CheckSQLTimeStamp(value);
  FValue = value;
}

// The parser has already checked the fields, so the body has nothing left to do. Three digits make
// Fractions milliseconds.
TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(std::string_view text)
    : FValue(StrToSQLTimeStampOffset(text, 3)) {}

TSQLTimeStampOffsetData::TSQLTimeStampOffsetData(const TSQLTimeStampOffset& value) : FValue(value) {
  // A throw here ends the construction, so no holder with a refused value comes into being.
  CheckSQLTimeStampOffset(value);
}

namespace {

// Gives a Variant value semantics over a heap-allocated Data: each Variant owns one holder, Copy
// duplicates it and Clear deletes it. Data is one of the two holder classes, and Compare picks the
// matching comparison at compile time.
template <class Data>
class TTimeStampVariantType final : public TCustomVariantType {
public:
  explicit TTimeStampVariantType(const char* name) : FName(name) {}
  const char* Name() const override { return FName; }

  // Casts without a check, so the Variant must already be known to carry this type's code.
  static const Data& Holder(const Variant& v) { return *static_cast<const Data*>(v.CustomData()); }

  void Clear(Variant& v) const override {
    delete static_cast<Data*>(v.CustomData());
    v.SetCustom(varEmpty, nullptr);
  }
  void Copy(Variant& dest, const Variant& source, bool) const override {
    // The copy is made before dest is cleared: if it throws, dest keeps its value, and if dest and
    // source are the same Variant, the holder is still there to read.
    Data* copy = new Data(Holder(source));
    dest.Clear();
    dest.SetCustom(VarType(), copy);
  }
  void Compare(const Variant& l, const Variant& r, TVarCompareResult& rel) const override {
    // Nothing is converted for a comparison; both sides must already have this type.
    if (l.VarType() != VarType() || r.VarType() != VarType()) VarInvalidOp();
    int c;
    if constexpr (std::is_same_v<Data, TSQLTimeStampData>)
      c = SQLTimeStampCompare(Holder(l).Value(), Holder(r).Value());
    else
      c = SQLTimeStampOffsetCompare(Holder(l).Value(), Holder(r).Value());
    rel = c < 0 ? TVarCompareResult::vrLessThan
                : (c > 0 ? TVarCompareResult::vrGreaterThan : TVarCompareResult::vrEqual);
  }

private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* FName;
};

using TSQLTimeStampVariantType = TTimeStampVariantType<TSQLTimeStampData>;
using TSQLTimeStampOffsetVariantType = TTimeStampVariantType<TSQLTimeStampOffsetData>;

// Shared by the whole process. Lock covers starting and stopping only; VarSQLTimeStamp and
// VarSQLTimeStampOffset read the pointers without it, so InitNXTimeStamp must be complete before
// other threads use them.
struct TModuleState {
  std::mutex Lock;
  int InitCount = 0;
  TSQLTimeStampVariantType* Plain = nullptr;
  TSQLTimeStampOffsetVariantType* Offset = nullptr;
};

TModuleState& State() {
  static TModuleState s;
  return s;
}

[[noreturn]] void NotRegistered() {
  throw EVariantError("The SQL timestamp variant types are not registered");
}

}  // namespace

void InitNXTimeStamp() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // The count rises on repeated calls too, so two calls here need two of FiniNXTimeStamp before
  // the types go.
  if (s.InitCount++ > 0) return;
  InitNXFunctionsTime();
  s.Plain = new TSQLTimeStampVariantType("SQLTimeStampVariantType");
  s.Offset = new TSQLTimeStampOffsetVariantType("SQLTimeStampOffsetVariantType");
}

void FiniNXTimeStamp() {
  auto& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // A call without a matching start does nothing, and only the last matching one deletes the type
  // objects.
  if (s.InitCount == 0 || --s.InitCount > 0) return;
  delete s.Offset;
  delete s.Plain;
  s.Offset = nullptr;
  s.Plain = nullptr;
}

// 0 stands for not registered; the functions below test for it before they use the code.
TVarType VarSQLTimeStamp() { return State().Plain ? State().Plain->VarType() : 0; }

TVarType VarSQLTimeStampOffset() { return State().Offset ? State().Offset->VarType() : 0; }

// A Variant that already holds a time stamp keeps its holder, and a refused value leaves it
// unchanged. On the other path dest is cleared first, so a failure there leaves it empty.
void VarSQLTimeStampCreate(Variant& dest, const TSQLTimeStamp& value) {
  const TVarType code = VarSQLTimeStamp();
  if (code != 0 && dest.VarType() == code) {
    // A time stamp already: its own holder takes the value.
    static_cast<TSQLTimeStampData*>(dest.CustomData())->Assign(value);
    return;
  }
  dest.Clear();
  if (code == 0) NotRegistered();
  dest.SetCustom(code, new TSQLTimeStampData(value));
}

Variant VarSQLTimeStampCreate(const TSQLTimeStamp& value) {
  Variant v;
  VarSQLTimeStampCreate(v, value);
  return v;
}

Variant VarSQLTimeStampCreate() { return VarSQLTimeStampCreate(NullSQLTimeStamp); }

// Makes a new holder even when dest already has one of this type; since dest is cleared first, a
// refused value leaves it empty.
void VarSQLTimeStampOffsetCreate(Variant& dest, const TSQLTimeStampOffset& value) {
  dest.Clear();
  const TVarType code = VarSQLTimeStampOffset();
  if (code == 0) NotRegistered();
  dest.SetCustom(code, new TSQLTimeStampOffsetData(value));
}

Variant VarSQLTimeStampOffsetCreate(const TSQLTimeStampOffset& value) {
  Variant v;
  VarSQLTimeStampOffsetCreate(v, value);
  return v;
}

Variant VarSQLTimeStampOffsetCreate() { return VarSQLTimeStampOffsetCreate(NullSQLTimeStampOffset); }

bool VarIsSQLTimeStamp(const Variant& v) {
  const TVarType code = VarSQLTimeStamp();
  // Without the test for 0, every Variant whose type code is 0 would pass while the types are not
  // registered.
  return code != 0 && v.VarType() == code;
}

bool VarIsSQLTimeStampOffset(const Variant& v) {
  const TVarType code = VarSQLTimeStampOffset();
  return code != 0 && v.VarType() == code;
}

// Empty and null give the null stamp, and a double is read as a TDateTime. Text is not parsed here
// and ends in the cast error, unlike in VarToSQLTimeStampOffset.
TSQLTimeStamp VarToSQLTimeStamp(const Variant& v) {
  const TVarType t = v.VarType();
  if (t == varEmpty || t == varNull) return NullSQLTimeStamp;
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStamp(TDateTime(v.RawDouble()));
  if (VarIsSQLTimeStamp(v)) return static_cast<const TSQLTimeStampData*>(v.CustomData())->Value();
  VarCastError();
}

TSQLTimeStampOffset VarToSQLTimeStampOffset(const Variant& v) {
  const TVarType t = v.VarType();
  if (t == varEmpty || t == varNull) return NullSQLTimeStampOffset;
  if (t == varString || t == varOleStr || t == varUString) {
    const TSQLTimeStampOffsetData tmp(v.AsAnsiString());
    return tmp.Value();
  }
  // A plain date has no zone of its own, so it gets the current local offset.
  if (t == varDouble || t == varDate) return DateTimeToSQLTimeStampOffset(TDateTime(v.RawDouble()));
  if (VarIsSQLTimeStampOffset(v)) return static_cast<const TSQLTimeStampOffsetData*>(v.CustomData())->Value();
  VarCastError();
}

}  // namespace ombrix
