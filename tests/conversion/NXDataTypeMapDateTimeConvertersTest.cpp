// Date and time converters, called through the converter manager by their
// pair of type codes.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapDateTime.h"
#include "runtime/MemData.h"
#include "runtime/NXFunctionsTime.h"

using namespace ombrix;
using CS = TConvertStatus;
namespace DC = DataConverters;

namespace {

// Built once, on the first call, and shared by the tests in this group.
TConverterManager& Manager() {
  static TConverterManager m;
  return m;
}

// A destination filled with a marker byte, large enough for a timestamp with offset and a length
// word. Untouched shows that a refused conversion wrote nothing at all, not just no value.
struct Buf {
  uint8_t b[48];
  Buf() { std::memset(b, 0xAB, sizeof b); }
  bool Untouched() const {
    for (uint8_t x : b)
      if (x != 0xAB) return false;
    return true;
  }
  template <class T>
  T As() const {
    // Copied out, because the byte array has no promised alignment for T.
    T v;
    std::memcpy(&v, b, sizeof v);
    return v;
  }
};

// Points at the global format settings instead of copying them, so a change made by IsoSettings
// reaches the converter.
TConvertInfo Info(const void* source, void* dest, bool ignore = false, int32_t destLen = 0) {
  TConvertInfo i;
  i.Source = source;
  i.Dest = dest;
  i.IgnoreConvertErrors = ignore;
  i.DestLen = destLen;
  i.FormatSettings = &FormatSettings();
  return i;
}

// Calls only the forward routine of an entry. Pairs that are registered the other way round, such
// as date to memo, cannot be run through it.
CS Convert(uint16_t s, uint16_t d, TConvertInfo& info) {
  const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
  EXPECT_NE(e, nullptr) << s << "->" << d;
  if (!e || !e->Converter) return CS::csInvalidDataMapping;
  return e->Converter(info);
}

// Fields are taken unchecked, so that impossible dates such as 29 February 2023 can be built on
// purpose.
TSQLTimeStamp Stamp(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, uint32_t f = 0) {
  TSQLTimeStamp t{};
  t.Year = static_cast<uint16_t>(y);
  t.Month = static_cast<uint16_t>(mo);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(mi);
  t.Second = static_cast<uint16_t>(s);
  t.Fractions = f;
  return t;
}

TSQLTimeStampOffset OffsetStamp(const TSQLTimeStamp& t, int16_t hour, int16_t minute) {
  TSQLTimeStampOffset o{};
  // Relies on the plain timestamp being the leading part of the one with offset, in the same
  // layout.
  std::memcpy(&o, &t, sizeof t);
  o.TimeZoneHour = hour;
  o.TimeZoneMinute = minute;
  return o;
}

// Compares the raw bytes, so the fractions have to match to the last digit.
bool Same(const TSQLTimeStamp& a, const TSQLTimeStamp& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Pins the local UTC offset, given in minutes, so that results do not depend on the machine's time
// zone, and puts the old one back at the end of the scope. The underlying functions count seconds,
// hence the factor of 60.
class LocalOffset {
public:
  explicit LocalOffset(int32_t minutes) : FOld(GetUtcOffset() / 60) { SetLocalUtcOffset(minutes * 60); }
  ~LocalOffset() { SetLocalUtcOffset(FOld * 60); }

private:
  int32_t FOld;
};

// The initializer copies the settings before the body changes them, and the destructor restores
// them even when an ASSERT leaves the test early. Without that, later tests would see the ISO
// formats.
class IsoSettings {
public:
  IsoSettings() : FOld(FormatSettings()) {
    FormatSettings().ShortDateFormat = "yyyy-mm-dd";
    FormatSettings().LongTimeFormat = "hh:nn:ss";
  }
  ~IsoSettings() { FormatSettings() = FOld; }

private:
  TFormatSettings FOld;
};

}  // namespace

TEST(DateConverters, ValuesOfOtherDateTypes) {
  LocalOffset pin(60);
  // Day 738000 times 86400000 ms gives 63763200000000. The value 59926521600000 is day 693594,
  // 1899-12-30: a time alone is placed on that day, and invalid input falls back to it when errors
  // are ignored. In the other direction, a time can be taken from that day or from day 0 without
  // loss, but not from a later day.
  struct Case {
    const char* name;
    uint16_t s, d;
    int64_t in;  // day number, milliseconds, or date-time milliseconds (as double)
    bool ignore;
    CS status;
    bool written;
    double out;  // checked for Date/Time/DateTime destinations
  } cases[] = {
      {"day to date-time", dtDate, dtDateTime, 738000, false, CS::csSuccess, true, 63763200000000.0},
      {"day 0", dtDate, dtDateTime, 0, false, CS::csInvalidDateTimeValue, false, 0},
      {"day 0 ignored", dtDate, dtDateTime, 0, true, CS::csInvalidDateTimeValue, true, 59926521600000.0},
      {"time to date-time", dtTime, dtDateTime, 1000, false, CS::csSuccess, true, 59926521601000.0},
      {"negative time", dtTime, dtDateTime, -1, true, CS::csInvalidDateTimeValue, true, 59926521600000.0},
      {"date-time with a time to date", dtDateTime, dtDate, 63763200001000, false, CS::csDataTruncated, false, 0},
      {"the same ignored", dtDateTime, dtDate, 63763200001000, true, CS::csDataTruncated, true, 738000},
      {"midnight to date", dtDateTime, dtDate, 63763200000000, false, CS::csSuccess, true, 738000},
      {"1899-12-30 plus a second to time", dtDateTime, dtTime, 59926521601000, false, CS::csSuccess, true, 1000},
      {"a later day to time", dtDateTime, dtTime, 63763200001000, false, CS::csDataTruncated, false, 0},
      {"day zero to time", dtDateTime, dtTime, 5000, false, CS::csSuccess, true, 5000},
      {"negative date-time", dtDateTime, dtDate, -86400001, true, CS::csInvalidDateTimeValue, true, 693594},
  };
  for (const auto& c : cases) {
    // Dates and times are read as 32-bit integers and date-times as doubles. Date-time values do
    // not fit this variable, but then src points at big.
    int32_t small = static_cast<int32_t>(c.in);
    double big = static_cast<double>(c.in);
    const void* src = c.s == dtDateTime ? static_cast<const void*>(&big) : static_cast<const void*>(&small);
    Buf b;
    TConvertInfo i = Info(src, b.b, c.ignore);
    EXPECT_EQ(Convert(c.s, c.d, i), c.status) << c.name;
    if (!c.written) {
      EXPECT_TRUE(b.Untouched()) << c.name;
    } else if (c.d == dtDateTime) {
      EXPECT_EQ(b.As<double>(), c.out) << c.name;
    } else {
      EXPECT_EQ(b.As<int32_t>(), static_cast<int32_t>(c.out)) << c.name;
    }
  }

  Buf b;
  // 12:34:56 is 45296 seconds, plus 500 ms; the timestamp counts fractions in nanoseconds.
  const int32_t t = 45296500;
  TConvertInfo i = Info(&t, b.b);
  EXPECT_EQ(Convert(dtTime, dtSQLTimeStamp, i), CS::csSuccess);
  EXPECT_TRUE(Same(b.As<TSQLTimeStamp>(), Stamp(1899, 12, 30, 12, 34, 56, 500000000)));
  const int32_t day = DC::DayNumber(2020, 5, 6);
  i = Info(&day, b.b);
  EXPECT_EQ(Convert(dtDate, dtSQLTimeStampOffset, i), CS::csSuccess);
  const TSQLTimeStampOffset o = b.As<TSQLTimeStampOffset>();
  EXPECT_EQ(o.Year, 2020);
  EXPECT_EQ(o.Hour, 0);
  // The pinned local offset of 60 minutes is attached, while the hour stays at 0.
  EXPECT_EQ(o.TimeZoneHour, 1);
  // 3723004 ms are 1 h, 2 min, 3 s and 4 ms.
  const double dt = DC::DayNumber(2020, 5, 6) * 86400000.0 + 3723004;
  i = Info(&dt, b.b);
  EXPECT_EQ(Convert(dtDateTime, dtSQLTimeStamp, i), CS::csSuccess);
  EXPECT_TRUE(Same(b.As<TSQLTimeStamp>(), Stamp(2020, 5, 6, 1, 2, 3, 4000000)));
  // Beyond the calendar: reported, not wrapped.
  const int32_t far = 4000000;
  Buf f;
  i = Info(&far, f.b);
  EXPECT_EQ(Convert(dtDate, dtSQLTimeStamp, i), CS::csInvalidDateTimeValue);
  EXPECT_TRUE(f.Untouched());
}

TEST(DateConverters, FromTimestamps) {
  LocalOffset pin(60);
  // A timestamp of 1 s and 5000000 ns adds 1005 ms to its day. Fractions must stay below a full
  // second, so 1000000000 is invalid. An all-zero date counts as a time alone, so 10:00 gives
  // 36000000 ms without truncation, while a real date in front of a time does not.
  struct Case {
    const char* name;
    TSQLTimeStamp t;
    uint16_t d;
    bool ignore;
    CS status;
    bool written;
    double out;
  } cases[] = {
      {"with a time to time", Stamp(2020, 1, 1, 10), dtTime, false, CS::csDataTruncated, false, 0},
      {"1899-12-30 10:00 to time", Stamp(1899, 12, 30, 10), dtTime, false, CS::csSuccess, true, 36000000},
      {"to date", Stamp(2020, 1, 1, 10), dtDate, true, CS::csDataTruncated, true, 737425},
      {"midnight to date", Stamp(2020, 1, 1), dtDate, false, CS::csSuccess, true, 737425},
      {"to date-time", Stamp(2020, 1, 1, 0, 0, 1, 5000000), dtDateTime, false, CS::csSuccess, true,
       737425 * 86400000.0 + 1005},
      {"invalid", Stamp(2023, 2, 29), dtDate, false, CS::csInvalidSQLTimeStampValue, false, 0},
      {"invalid ignored", Stamp(2023, 2, 29), dtDateTime, true, CS::csInvalidSQLTimeStampValue, true,
       693594 * 86400000.0},
      {"an empty date with a time", Stamp(0, 0, 0, 10), dtTime, false, CS::csSuccess, true, 36000000},
      {"a second of fractions", Stamp(2020, 1, 1, 0, 0, 0, 1000000000u), dtDateTime, false,
       CS::csInvalidSQLTimeStampValue, false, 0},
  };
  for (const auto& c : cases) {
    Buf b;
    TConvertInfo i = Info(&c.t, b.b, c.ignore);
    EXPECT_EQ(Convert(dtSQLTimeStamp, c.d, i), c.status) << c.name;
    if (!c.written) {
      EXPECT_TRUE(b.Untouched()) << c.name;
    } else if (c.d == dtDateTime) {
      EXPECT_EQ(b.As<double>(), c.out) << c.name;
    } else {
      EXPECT_EQ(b.As<int32_t>(), static_cast<int32_t>(c.out)) << c.name;
    }
  }

  // Into local time (60 minutes east of UTC here).
  Buf b;
  // 12:00 at +2 is 10:00 UTC, which is 11:00 at the pinned +1. The 77 ns pass through unchanged.
  const TSQLTimeStampOffset o = OffsetStamp(Stamp(2020, 1, 1, 12, 0, 0, 77), 2, 0);
  TConvertInfo i = Info(&o, b.b);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, i), CS::csSuccess);
  EXPECT_TRUE(Same(b.As<TSQLTimeStamp>(), Stamp(2020, 1, 1, 11, 0, 0, 77)));
  const TSQLTimeStampOffset bad = OffsetStamp(Stamp(2020, 1, 1, 12), 2, 75);
  Buf u;
  i = Info(&bad, u.b);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, i), CS::csInvalidSQLTimeStampValue);
  EXPECT_TRUE(u.Untouched());
  i = Info(&bad, u.b, true);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtSQLTimeStamp, i), CS::csInvalidSQLTimeStampValue);
  // The invalid 75 zone minutes are dropped and only the +2 hours count, which leads to 11:00
  // again.
  EXPECT_TRUE(Same(u.As<TSQLTimeStamp>(), Stamp(2020, 1, 1, 11)));
  // The minutes take the sign of the hour: -5 and 30 mean -5:30. So 10:00 is 15:30 UTC and 16:30
  // local, and the date in front makes the status a truncation.
  const TSQLTimeStampOffset west = OffsetStamp(Stamp(2020, 1, 1, 10), -5, 30);
  i = Info(&west, b.b);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtTime, i), CS::csDataTruncated);
  i = Info(&west, b.b, true);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtTime, i), CS::csDataTruncated);
  EXPECT_EQ(b.As<int32_t>(), (16 * 60 + 30) * 60000);
  const TSQLTimeStamp plain = Stamp(2020, 1, 1, 10);
  i = Info(&plain, b.b);
  EXPECT_EQ(Convert(dtSQLTimeStamp, dtSQLTimeStampOffset, i), CS::csSuccess);
  EXPECT_EQ(b.As<TSQLTimeStampOffset>().Hour, 10);  // not shifted
  EXPECT_EQ(b.As<TSQLTimeStampOffset>().TimeZoneHour, 1);
}

TEST(DateConverters, Text) {
  IsoSettings iso;
  // Text that does not fit gives csValueOverflow, but an explicit format is shortened to the room:
  // eight characters of "hh:nn:ss.zzz" leave "00:00:01" with success. An invalid date writes an
  // empty string even when errors are not ignored. A scale of 3 adds milliseconds to date-times
  // and timestamps, but not to a time alone.
  struct Case {
    const char* name;
    uint16_t s;
    double value;  // day, ms or date-time ms
    TSQLTimeStampOffset stamp;
    const char* format;
    int32_t sourceScale, destLen;
    bool ignore;
    CS status;
    const char* text;  // nullptr: nothing written
  } cases[] = {
      {"date", dtDate, 737791, {}, "", 0, 20, false, CS::csSuccess, "2021-01-01"},
      {"date, short room", dtDate, 737791, {}, "", 0, 5, false, CS::csValueOverflow, nullptr},
      {"date, short room ignored", dtDate, 737791, {}, "", 0, 5, true, CS::csValueOverflow, "2021-"},
      {"date with a format", dtDate, 737791, {}, "dd.mm.yyyy", 0, 20, false, CS::csSuccess, "01.01.2021"},
      {"invalid date: empty text", dtDate, 0, {}, "", 0, 20, false, CS::csInvalidDateTimeValue, ""},
      {"time", dtTime, 45296789, {}, "", 3, 20, false, CS::csSuccess, "12:34:56"},
      {"midnight date-time", dtDateTime, 737791 * 86400000.0, {}, "", 3, 30, false, CS::csSuccess,
       "2021-01-01 00:00:00.000"},
      {"midnight date-time with a format", dtDateTime, 737791 * 86400000.0, {}, "yyyy-mm-dd hh:nn:ss", 0, 30,
       false, CS::csSuccess, "2021-01-01 00:00:00"},
      {"format shortened to the room", dtDateTime, 737791 * 86400000.0 + 1234, {}, "hh:nn:ss.zzz", 0, 8, false,
       CS::csSuccess, "00:00:01"},
      {"timestamp offset", dtSQLTimeStampOffset, 0, OffsetStamp({2021, 1, 1, 10, 11, 12, 0}, -3, 30), "", 0, 40,
       false, CS::csSuccess, "2021-01-01 10:11:12 -03:30"},
      {"timestamp with fraction", dtSQLTimeStamp, 0, OffsetStamp({2021, 1, 1, 10, 11, 12, 5000000}, 0, 0), "", 3,
       40, false, CS::csSuccess, "2021-01-01 10:11:12.005"},
  };
  for (const auto& c : cases) {
    int32_t small = static_cast<int32_t>(c.value);
    double big = c.value;
    // One stamp field serves both timestamp types, since the plain one is the leading part of the
    // other.
    const void* src = c.s == dtDateTime ? static_cast<const void*>(&big)
                      : (c.s == dtDate || c.s == dtTime) ? static_cast<const void*>(&small)
                                                          : static_cast<const void*>(&c.stamp);
    char text[48];
    // The filler lets the check below tell "nothing written" from "empty text written".
    std::memset(text, '#', sizeof text);
    TConvertInfo i = Info(src, text, c.ignore, c.destLen);
    i.Format = c.format;
    i.SourceScale = c.sourceScale;
    EXPECT_EQ(Convert(c.s, dtAStr, i), c.status) << c.name;
    if (c.text) {
      EXPECT_EQ(std::string(text), c.text) << c.name;
    } else {
      EXPECT_EQ(text[0], '#') << c.name;
    }
    char16_t wtext[48];
    // Built anew, because the 8-bit run may have changed the lengths.
    i = Info(src, wtext, c.ignore, c.destLen);
    i.Format = c.format;
    i.SourceScale = c.sourceScale;
    EXPECT_EQ(Convert(c.s, dtWStr, i), c.status) << c.name;
    if (c.text) {
      EXPECT_EQ(WideToUtf8(wtext), c.text) << c.name;
    }
  }

  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  // The converter expects the address of a slot that holds the blob pointer.
  void* slot[1] = {blob.Get()};
  const int32_t day = 737791;
  TConvertInfo i = Info(&day, slot, false, 5);
  // Called directly, because the manager lists this routine only as the reverse of the memo entry.
  // A cut is csStringTruncated here, not csValueOverflow as for plain text.
  EXPECT_EQ(DC::DateToMemo(i), CS::csStringTruncated);
  i = Info(&day, slot, true, 5);
  EXPECT_EQ(DC::DateToMemo(i), CS::csStringTruncated);
  EXPECT_EQ(blob->AsAnsiString(), "2021-");
  // With DestLen 0 there is no limit, and the ten characters replace the five from before.
  i = Info(&day, slot);
  EXPECT_EQ(DC::DateToMemo(i), CS::csSuccess);
  EXPECT_EQ(blob->AsAnsiString(), "2021-01-01");

  TStringHeap heap;
  void* hslot[1] = {nullptr};
  i = Info(&day, hslot, false, 20);
  // The heap form takes its buffer from this heap, and the test has to release it afterwards.
  i.StringHeap = &heap;
  EXPECT_EQ(Convert(dtDate, dtExtAStr, i), CS::csSuccess);
  EXPECT_STREQ(static_cast<char*>(hslot[0]), "2021-01-01");
  heap.DisposeBuf(hslot[0]);
}

TEST(DateConverters, Bytes) {
  const int32_t day = 737791;
  Buf b;
  TConvertInfo i = Info(&day, b.b, false, 3);
  EXPECT_EQ(Convert(dtDate, dtBytes, i), CS::csBinaryTruncated);
  EXPECT_TRUE(b.Untouched());
  // The size of the source is reported even though the copy was refused.
  EXPECT_EQ(i.SourceLen, 4);
  i = Info(&day, b.b, true, 3);
  EXPECT_EQ(Convert(dtDate, dtBytes, i), CS::csBinaryTruncated);
  EXPECT_EQ(std::memcmp(b.b, &day, 3), 0);
  EXPECT_EQ(b.b[3], 0xAB);
  EXPECT_EQ(i.DestLen, 3);

  const TSQLTimeStampOffset o = OffsetStamp(Stamp(2020, 1, 1), 2, 0);
  Buf v;
  // The room counts the 20 data bytes only; the length word in front comes on top.
  i = Info(&o, v.b, false, 20);
  EXPECT_EQ(Convert(dtSQLTimeStampOffset, dtVarBytes, i), CS::csSuccess);
  EXPECT_EQ(v.As<uint16_t>(), 20);
  EXPECT_EQ(std::memcmp(v.b + 2, &o, 20), 0);

  TStringHeap heap;
  void* slot[1] = {nullptr};
  const double dt = 12345.0;
  i = Info(&dt, slot, false, 8);
  i.StringHeap = &heap;
  EXPECT_EQ(Convert(dtDateTime, dtExtVarBytes, i), CS::csSuccess);
  EXPECT_EQ(GetUnaligned<uint16_t>(slot[0]), 8);
  heap.DisposeBuf(slot[0]);

  auto blob = TSharedPtr<TBlob>::Adopt(new TBlob(false));
  // Longer than the new value, to show that the old content is replaced and not just overwritten
  // at the start.
  blob->SetAsAnsiString("something longer");
  void* bslot[1] = {blob.Get()};
  i = Info(&day, bslot);
  EXPECT_EQ(DC::DateToBlob(i), CS::csSuccess);
  EXPECT_EQ(blob->GetSize(), 4u);
}

TEST(DateConverters, Registered) {
  const uint16_t sources[] = {dtDate, dtTime, dtDateTime, dtSQLTimeStamp, dtSQLTimeStampOffset};
  const uint16_t text[] = {dtAStr, dtExtAStr, dtWStr, dtExtWStr, dtBytes, dtVarBytes, dtExtVarBytes};
  for (uint16_t s : sources) {
    for (uint16_t d : sources) {
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
      // No entry is expected from a type to itself, nor between date and time in either direction,
      // as neither holds anything of the other.
      const bool expected = s != d && !((s == dtDate && d == dtTime) || (s == dtTime && d == dtDate));
      EXPECT_EQ(e != nullptr, expected) << s << "->" << d;
      if (e) {
        EXPECT_NE(e->Converter, nullptr);
        EXPECT_NE(e->ReverseConverter, nullptr);
      }
    }
    for (uint16_t d : text) {
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(s, d);
      ASSERT_NE(e, nullptr) << s << "->" << d;
      EXPECT_NE(e->Converter, nullptr) << s << "->" << d;
    }
    for (uint16_t d : {dtMemo, dtWideMemo, dtBlob, dtExtBytes}) {
      // The arguments are swapped on purpose: these pairs are registered with the large or heap
      // type as the source, so writing a date into them is the reverse routine.
      const TOnDemandConverter* e = Manager().DetectOnDemandConverter(d, s);
      ASSERT_NE(e, nullptr) << d << "->" << s;
      EXPECT_NE(e->ReverseConverter, nullptr) << d << "->" << s;
    }
  }
  EXPECT_EQ(Manager().DetectOnDemandConverter(dtSQLTimeStamp, dtVariant), nullptr);
}

TEST(DateConverters, Variants) {
  auto holder = TSharedPtr<TVariantObject>::Adopt(new TVariantObject());
  void* slot[1] = {holder.Get()};
  // Used twice: as a time it is a valid midnight, as a day number it is invalid.
  const int32_t zero = 0;
  TConvertInfo i = Info(&zero, slot);
  EXPECT_EQ(Convert(dtTime, dtVariant, i), CS::csSuccess);
  EXPECT_EQ(holder->Value.VarType(), varDate);
  // Midnight alone is 0.0 in the variant's date, not an empty value.
  EXPECT_EQ(holder->Value.AsDateTime().Value, 0.0);
  const int32_t day = DC::DayNumber(2021, 1, 1);
  i = Info(&day, slot);
  EXPECT_EQ(Convert(dtDate, dtVariant, i), CS::csSuccess);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", holder->Value.AsDateTime()), "2021-01-01");
  // An invalid day is reported, not raised; the old value stays.
  i = Info(&zero, slot);
  EXPECT_EQ(Convert(dtDate, dtVariant, i), CS::csInvalidDateTimeValue);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", holder->Value.AsDateTime()), "2021-01-01");
  const double dt = day * 86400000.0 + 43200000;
  i = Info(&dt, slot);
  EXPECT_EQ(Convert(dtDateTime, dtVariant, i), CS::csSuccess);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", holder->Value.AsDateTime()), "2021-01-01 12:00");
  const double negative = -86400001.0;
  i = Info(&negative, slot, true);
  // With errors ignored the status is still reported, but the holder is now overwritten with 0.0.
  EXPECT_EQ(Convert(dtDateTime, dtVariant, i), CS::csInvalidDateTimeValue);
  EXPECT_EQ(holder->Value.AsDateTime().Value, 0.0);
  const double dayZero = 3600000.0;  // a time alone
  i = Info(&dayZero, slot);
  EXPECT_EQ(Convert(dtDateTime, dtVariant, i), CS::csSuccess);
  // One hour is 1/24 of a day. Day 0 is taken as "no date", so it is not refused like the zero day
  // number above.
  EXPECT_EQ(holder->Value.AsDateTime().Value, 1.0 / 24);
}
