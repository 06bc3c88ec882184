/*
 * Helpers for MySQL column descriptions, character sets, server version texts and date values. The
 * functions keep no state between calls: they work from their arguments and one constant table of
 * character sets. Filling a column description also derives its numeric flag from the type and
 * length, while the flag tests just read bits already stored. Lookups that find nothing return a
 * neutral value instead of raising an error.
 */
#include "mysql/client/MyCall.h"

#include <cmath>
#include <string_view>

namespace ombrix {

namespace {

// Width is the largest number of bytes one character takes, such as 3 for utf8 and 4 for utf8mb4.
// Name views a string literal, so it needs no owner.
struct TCharsetEntry {
  uint16_t Id;
  std::string_view Name;
  int32_t Width;
};

// Searched from the first entry to the last.
constexpr TCharsetEntry CHARSET[40] = {
    {1, "big5", 2},     {3, "dec8", 1},      {4, "cp850", 1},    {6, "hp8", 1},
    {7, "koi8r", 1},    {8, "latin1", 1},    {9, "latin2", 1},   {10, "swe7", 1},
    {11, "ascii", 1},   {12, "ujis", 3},     {13, "sjis", 2},    {16, "hebrew", 1},
    {18, "tis620", 1},  {19, "euckr", 2},    {22, "koi8u", 1},   {24, "gb2312", 2},
    {25, "greek", 1},   {26, "cp1250", 1},   {28, "gbk", 2},     {30, "latin5", 1},
    {32, "armscii8", 1}, {33, "utf8", 3},    {35, "ucs2", 2},    {36, "cp866", 1},
    {37, "keybcs2", 1}, {38, "macce", 1},    {39, "macroman", 1}, {40, "cp852", 1},
    {41, "latin7", 1},  {45, "utf8mb4", 4},  {51, "cp1251", 1},  {54, "utf16", 4},
    {56, "utf16le", 4}, {57, "cp1256", 1},   {59, "cp1257", 1},  {60, "utf32", 4},
    {63, "binary", 1},  {92, "geostd8", 1},  {95, "cp932", 2},   {97, "eucjpms", 3},
};

// A plain range test, because std::isdigit is undefined for the negative values a char can hold.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of the digit run at Pos (advancing Pos past it); 0 when there
// is none. Values beyond the 32-bit range stop growing.
int32_t DigitRun(std::string_view s, size_t& pos) {
  // 64 bits leave room for the step that crosses the limit: 2147483646 * 10 + 9 still fits. Later
  // digits are consumed without being added, so pos always ends after the whole run.
  int64_t v = 0;
  while (pos < s.size() && IsDigit(s[pos])) {
    if (v < 0x7FFFFFFF) v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(v);
}

}  // namespace

void MySQLFieldInfo(TMySqlFieldInfo& Info, std::string_view Name, std::string_view BaseName,
                    std::string_view Table, std::string_view BaseTable,
                    std::string_view Database, std::string_view Default, uint32_t Length,
                    int32_t Decimals, int32_t MaxLength, int32_t Flags, int32_t CharsetNr,
                    TMySqlFieldType Type) {
  Info.Name = Name;
  Info.BaseName = BaseName;
  Info.Table = Table;
  Info.BaseTable = BaseTable;
  Info.Database = Database;
  Info.Default = Default;
  Info.Length = Length;
  Info.Decimals = Decimals;
  Info.MaxLength = MaxLength;
  Info.Flags = Flags;
  Info.CharsetNr = CharsetNr;
  Info.Type = Type;
  // Must follow the assignments above, since it reads Type and Length and adds to Flags. The bit
  // is only added: one already passed in Flags stays.
  if (IsNumField(Info)) Info.Flags |= NUM_FLAG;
}

bool IsNumField(const TMySqlFieldInfo& Info) {
  // Types 0 to 9 count as numeric, except a Timestamp whose length is neither 14 nor 8.
  if (Info.Type <= myct::Int24)
    return Info.Type != myct::Timestamp || Info.Length == 14 || Info.Length == 8;
  return Info.Type == myct::Year;
}

bool IsNotNull(const TMySqlFieldInfo& Info) { return (Info.Flags & NOT_NULL_FLAG) != 0; }
bool IsPrimaryKey(const TMySqlFieldInfo& Info) { return (Info.Flags & PRI_KEY_FLAG) != 0; }
bool IsUniqueKey(const TMySqlFieldInfo& Info) { return (Info.Flags & UNIQUE_KEY_FLAG) != 0; }
bool IsMultipleKey(const TMySqlFieldInfo& Info) { return (Info.Flags & MULTIPLE_KEY_FLAG) != 0; }
bool IsUnsigned(const TMySqlFieldInfo& Info) { return (Info.Flags & UNSIGNED_FLAG) != 0; }
bool IsZeroFill(const TMySqlFieldInfo& Info) { return (Info.Flags & ZEROFILL_FLAG) != 0; }
bool IsBinary(const TMySqlFieldInfo& Info) { return (Info.Flags & BINARY_FLAG) != 0; }
bool IsAutoIncrement(const TMySqlFieldInfo& Info) { return (Info.Flags & AUTO_INCREMENT_FLAG) != 0; }

int32_t GetCharsetId(const AnsiString& Name) {
  if (Name.empty()) return 0;
  for (const auto& e : CHARSET)
    if (e.Name == Name) return e.Id;
  // No entry has id 0, so 0 can only mean an empty or unknown name.
  return 0;
}

// The table holds one id per character set, so an id it lacks, such as 46, gives an empty name.
AnsiString GetCharsetName(int32_t Id) {
  if (Id == 0) return AnsiString();
  for (const auto& e : CHARSET)
    if (e.Id == Id) return AnsiString(e.Name);
  return AnsiString();
}

int32_t GetCharsetWidth(const AnsiString& Name) {
  if (Name.empty()) return 1;
  for (const auto& e : CHARSET)
    if (e.Name == Name) return e.Width;
  // With 1 as the fallback, scaling a length by the width leaves it unchanged.
  return 1;
}

void DecodeVersion(const AnsiString& Version, int32_t& Major, int32_t& Minor, int32_t& Release,
                   bool& IsMariaDB) {
  std::string_view s(Version);
  // The digit test keeps a real 5.5.5 server intact: "5.5.5-log" stays 5, 5, 5, while
  // "5.5.5-10.6.12-MariaDB" becomes 10, 6, 12.
  if (s.find("5.5.5-") != std::string_view::npos && s.size() > 6 && IsDigit(s[6]))
    s.remove_prefix(6);
  Major = Minor = Release = 0;
  size_t pos = 0;
  Major = DigitRun(s, pos);
  size_t dot = s.find('.');
  if (dot != std::string_view::npos) {
    pos = dot + 1;
    Minor = DigitRun(s, pos);
    // The separator after the minor number is skipped whatever it is.
    if (pos < s.size()) {
      ++pos;
      Release = DigitRun(s, pos);
    }
  }
  IsMariaDB = s.find("MariaDB") != std::string_view::npos;
}

MYSQL_TIME DateTimeToMYSQL_TIME(double DateTime) {
  MYSQL_TIME t;
  double dayPart = std::trunc(DateTime);
  // The fraction counts forward from midnight even for negative values: -1.25 is day -1 at 06:00,
  // or 21600000 ms.
  int64_t ms = std::llround(std::fabs(DateTime - dayPart) * 86400000.0);
  int64_t days = static_cast<int64_t>(dayPart);
  if (ms >= 86400000) {  // rounding reached the next day
    ms -= 86400000;
    days += DateTime < 0 ? -1 : 1;
  }
  // Days from 1899-12-30 to civil date (proleptic Gregorian).
  int64_t z = days - 25569 + 719468;  // 25569: 1970-01-01
  // An era is 400 years, 146097 days, counted from 1 March of year 0. Division truncates toward
  // zero, so a negative z is shifted first to round down.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years start in March here, which puts the leap day last; five months from March span 153 days.
  // Day 25569 gives doy 306, mp 10, d 1, m 1, and the year step below turns 1969 into 1970.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  t.year = static_cast<uint32_t>(y);
  t.month = static_cast<uint32_t>(m);
  t.day = static_cast<uint32_t>(d);
  t.hour = static_cast<uint32_t>(ms / 3600000);
  t.minute = static_cast<uint32_t>(ms / 60000 % 60);
  t.second = static_cast<uint32_t>(ms / 1000 % 60);
  t.second_part = static_cast<uint32_t>(ms % 1000) * 1000;
  t.neg = 0;
  t.time_type = 1;
  return t;
}

}  // namespace ombrix
