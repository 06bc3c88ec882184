/*
 * Builds code page tables for double-byte character sets from constant data. One function copies
 * the data of the set with the given name into a new table that the caller owns. The other reduces
 * a locale's code-set name to a bare upper-case form, maps it to a set name and hands that to the
 * first. Both return null for a name they do not find, and neither keeps a table between calls.
 */
#include "mysql/provider/MyCharsetTables.h"

#include <cstdint>
#include <span>

namespace ombrix {

namespace {

struct TMyByteRange {
  uint8_t From, To;
};

struct TMyCharCode {
  char16_t Char;
  uint16_t Code;
};

struct TMyDoubleByteSet {
  std::string_view Name;
  const char16_t* High;  // the bytes 0x80-0xFF
  std::span<const TMyByteRange> Leads, Trails;
  // Every row holds TrailTo - TrailFrom + 1 units, gaps between the Trails ranges included,
  // because it is indexed by trail - TrailFrom.
  uint8_t TrailFrom, TrailTo;
  std::span<const char16_t* const> Rows;  // one for each lead byte, in order
  std::span<const TMyCharCode> Writes;
};

#include "mysql/provider/MyCharsetTables.inc"

}  // namespace

std::unique_ptr<TCodePageTable> MySqlDoubleByteTable(std::string_view charset) {
  for (const TMyDoubleByteSet& set : kDoubleByteSets) {
    // The match is exact, so the name must be spelled and cased as in the data.
    if (set.Name != charset) continue;
    auto table = std::make_unique<TCodePageTable>();
    for (uint16_t b = 0; b < 0x80; ++b) table->Single[b] = b;
    for (uint16_t b = 0x80; b < 0x100; ++b) table->Single[b] = set.High[b - 0x80];
    for (const TMyByteRange& r : set.Trails)
      for (uint16_t b = r.From; b <= r.To; ++b) table->Trail[b] = true;
    // Runs on across the lead ranges: with leads 0x81-0x9F and 0xE0-0xFC, lead 0xE0 would take row
    // 31.
    size_t row = 0;
    for (const TMyByteRange& r : set.Leads) {
      // The counter is wider than a byte so that a range ending at 0xFF still ends the loop.
      for (uint16_t lead = r.From; lead <= r.To; ++lead, ++row) {
        table->Lead[lead] = true;
        const char16_t* chars = set.Rows[row];
        for (uint16_t trail = set.TrailFrom; trail <= set.TrailTo; ++trail) {
          const char16_t c = chars[trail - set.TrailFrom];
          if (c != TCodePageTable::kNoChar)
            table->SetPair(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), c);
        }
      }
    }
    for (const TMyCharCode& w : set.Writes) table->Writes.push_back({w.Char, w.Code});
    return table;
  }
  return nullptr;
}

std::unique_ptr<TCodePageTable> MySqlLocaleTable(std::string_view codeSet) {
  // Locale code-set names without case, '-' and '_', and the server's set.
  static constexpr struct {
    std::string_view CodeSet, Charset;
  } kLocaleSets[] = {
      // Shift_JIS is read as cp932, whose double-byte sequences are never
      // ASCII (sjis reads 0x815F as the backslash).
      {"SHIFTJIS", "cp932"}, {"SJIS", "cp932"}, {"MSKANJI", "cp932"}, {"CP932", "cp932"}, {"WINDOWS31J", "cp932"},
      {"GBK", "gbk"},        {"CP936", "gbk"},  {"BIG5", "big5"},     {"EUCKR", "euckr"}, {"GB2312", "gb2312"},
      {"EUCCN", "gb2312"},
  };
  std::string name;
  for (char c : codeSet) {
    if (c == '-' || c == '_') continue;
    // Folds ASCII letters only, whatever the process locale: "Shift_JIS" becomes "SHIFTJIS" and
    // finds cp932.
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  for (const auto& s : kLocaleSets)
    if (s.CodeSet == name) return MySqlDoubleByteTable(s.Charset);
  return nullptr;
}

}  // namespace ombrix
