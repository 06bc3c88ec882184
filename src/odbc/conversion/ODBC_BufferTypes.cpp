#include "odbc/conversion/ODBC_BufferTypes.h"

#include <initializer_list>

#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/MemData.h"

namespace ombrix {

namespace {

struct TPairTable {
  std::vector<TODBCConverterPair> Pairs;
  // The pairs RegisterGuidConverters registers: [GuidFirst, GuidEnd).
  size_t GuidFirst = 0;
  size_t GuidEnd = 0;
};

bool IsNumericStruct(uint16_t c) { return c == dtODBCNumeric || c == dtODBCDecimal; }

// The word of one side of a pair: the Currency code borrows the Float
// converters next to the numeric structures and the bit buffer.
std::string WordFor(uint16_t code, uint16_t other) {
  if (code == dtCurrency && (IsNumericStruct(other) || other == dtODBCBit))
    return std::string(ConverterWord(dtFloat));
  return std::string(ConverterWord(code));
}

std::string RoutineName(uint16_t from, uint16_t to) {
  return WordFor(from, to) + "To" + WordFor(to, from);
}

class TBuilder {
public:
  explicit TBuilder(TPairTable& t) : T(t) {}
  void Add(uint16_t s, uint16_t d, bool size0 = false) {
    T.Pairs.push_back({s, d, RoutineName(s, d), RoutineName(d, s), size0});
  }
  // x <-> list: first every (x, p), then every (p, x).
  void Both(uint16_t x, std::initializer_list<uint16_t> list, bool size0For1920 = false) {
    for (uint16_t p : list) Add(x, p, size0For1920 && (p == dtBCD || p == dtFmtBCD));
    for (uint16_t p : list) Add(p, x, size0For1920 && (p == dtBCD || p == dtFmtBCD));
  }
  TPairTable& T;
};

TPairTable BuildTable() {
  TPairTable t;
  TBuilder b(t);
  // Intervals.
  for (uint16_t k = dtODBCIntervalYear; k <= dtODBCIntervalMinuteToSecond; ++k) {
    if (k <= dtODBCIntervalSecond)
      b.Both(k, {7, 11, 8, 12, 9, 13, 10, 14, 16, 15, 17, 19, 20, 26, 156, 153, 154}, true);
    b.Both(k, {22, 23, 1, 3, 2, 4, 27, 28, 29, 30});
    for (uint16_t l = dtODBCIntervalYear; l <= dtODBCIntervalMinuteToSecond; ++l)
      if (l != k) b.Add(k, l);
  }
  // Numeric structures.
  const std::initializer_list<uint16_t> numericPartners = {7,  11, 8,  12, 9, 13, 10, 14,
                                                           15, 16, 18, 17, 19, 20, 26, 156,
                                                           1,  3,  2,  4,  27, 28, 29, 30};
  auto size0 = [](uint16_t a, uint16_t c) {
    return IsNumericStruct(a) && (c == dtBCD || c == dtFmtBCD);
  };
  for (uint16_t n : {dtODBCNumeric, dtODBCDecimal}) {
    for (uint16_t p : numericPartners) b.Add(n, p, size0(n, p));
    if (n == dtODBCNumeric) {
      b.Add(n, dtODBCDecimal);
      b.Add(n, dtODBCNumeric);
    } else {
      b.Add(n, dtODBCNumeric);
      b.Add(n, dtODBCDecimal);
    }
  }
  for (uint16_t p : numericPartners) {
    b.Add(p, dtODBCNumeric, size0(dtODBCNumeric, p));
    b.Add(p, dtODBCDecimal, size0(dtODBCDecimal, p));
  }
  // Bit buffer.
  for (uint16_t p : {26, 7, 11, 8, 12, 9, 13, 10, 15, 16, 18, 17, 19, 20, 1, 2, 3, 4, 27, 28, 29,
                     30, 34})
    b.Add(dtODBCBit, p, p == dtBCD || p == dtFmtBCD);
  for (uint16_t p : {26, 7, 11, 8, 12, 9, 13, 10, 14, 15, 16, 18, 17, 19, 20, 1, 3, 2, 4, 31, 27,
                     28, 29, 30, 34})
    b.Add(p, dtODBCBit);
  // Date and time structures, GUID.
  b.Both(dtODBCDate, {21, 23, 24, 1, 3, 2, 4, 27, 28, 29, 30});
  b.Both(dtODBCTime, {22, 23, 24, 1, 3, 2, 4, 27, 28, 29, 30});
  b.Both(dtODBCGuid, {39, 27, 28, 29, 30});
  t.GuidFirst = t.Pairs.size();
  b.Both(dtODBCGuid, {1, 3, 2, 4});
  t.GuidEnd = t.Pairs.size();
  // Four-byte characters.
  b.Both(dtODBCUCS4String, {26, 7, 11, 8, 12, 9, 13, 10, 14, 15, 16, 17, 18, 19, 20, 21, 22, 24, 25,
                            151, 152, 1, 2, 3, 4, 31, 32, 33, 27, 28, 29, 30});
  // Pairs of two numeric structures and of two intervals use one routine
  // each way.
  for (auto& p : t.Pairs) {
    if (IsNumericStruct(p.Source) && IsNumericStruct(p.Dest))
      p.Forward = p.Reverse = "ODBCNumericToODBCNumeric";
    else if (IsODBCIntervalType(p.Source) && IsODBCIntervalType(p.Dest))
      p.Forward = p.Reverse = "ODBCIntervalToODBCInterval";
  }
  return t;
}

const TPairTable& Table() {
  static const TPairTable table = BuildTable();
  return table;
}

int32_t RegisterRange(TConverterManager& manager, TConverterRoutineLookup lookup, size_t first,
                      size_t end) {
  int32_t count = 0;
  const auto& pairs = Table().Pairs;
  for (size_t i = first; i < end; ++i) {
    const TODBCConverterPair& p = pairs[i];
    TConvertProcedure forward = lookup ? lookup(p.Forward) : nullptr;
    TConvertProcedure reverse = lookup ? lookup(p.Reverse) : nullptr;
    if (!forward || !reverse) continue;
    TCalcSizeFunc size = p.Size0 ? &TSizeConverters::Size0 : nullptr;
    manager.AddOnDemandConverter(p.Source, p.Dest, forward, reverse, size, size);
    ++count;
  }
  return count;
}

}  // namespace

std::string_view ConverterWord(uint16_t code) {
  switch (code) {
    case 1: return "AStr";
    case 2: return "ExtAStr";
    case 3: return "WStr";
    case 4: return "ExtWStr";
    case 7: return "Int8";
    case 8: return "Int16";
    case 9: return "Int32";
    case 10: return "Int64";
    case 11: return "UInt8";
    case 12: return "UInt16";
    case 13: return "UInt32";
    case 14: return "UInt64";
    case 15: return "Single";
    case 16: return "Float";
    case 17: return "Extended";
    case 18: return "Currency";
    case 19: return "BCD";
    case 20: return "FmtBCD";
    case 21: return "Date";
    case 22: return "Time";
    case 23: return "DateTime";
    case 24: return "SQLTimeStamp";
    case 25: return "SQLTimeStampOffset";
    case 26: return "Bool";
    case 27: return "Bytes";
    case 28: return "VarBytes";
    case 29: return "ExtBytes";
    case 30: return "ExtVarBytes";
    case 31: return "Blob";
    case 32: return "Memo";
    case 33: return "WideMemo";
    case 34: return "Variant";
    case 39: return "GUID";
    case dtODBCDate: return "ODBCDate";
    case dtODBCTime: return "ODBCTime";
    case dtODBCNumeric:
    case dtODBCDecimal: return "ODBCNumeric";
    case dtODBCGuid: return "ODBCGuid";
    case dtODBCBit: return "ODBCBit";
    case dtODBCUCS4String: return "ODBCUCS4String";
    default: return IsODBCIntervalType(code) ? "ODBCInterval" : "";
  }
}

const std::vector<TODBCConverterPair>& ODBCConverterPairs() { return Table().Pairs; }

TConvertProcedure FindODBCConverterRoutine(std::string_view name) {
  // Each converter family knows the names of its own routines.
  for (TConverterRoutineLookup family : {&FindODBCIntervalConverter, &FindODBCNumericConverter,
                                         &FindODBCBitConverter, &FindODBCDateTimeConverter,
                                         &FindODBCUCS4Converter})
    if (TConvertProcedure p = family(name)) return p;
  return nullptr;
}

int32_t TSQLODBCConverterManager::RegisterConverters(TConverterManager& manager,
                                                     TConverterRoutineLookup lookup) const {
  const TPairTable& t = Table();
  int32_t count = RegisterRange(manager, lookup, 0, t.GuidFirst);
  count += RegisterGuidConverters(manager, lookup);
  count += RegisterRange(manager, lookup, t.GuidEnd, t.Pairs.size());
  return count;
}

int32_t TSQLODBCConverterManager::RegisterGuidConverters(TConverterManager& manager,
                                                         TConverterRoutineLookup lookup) const {
  const TPairTable& t = Table();
  return RegisterRange(manager, lookup, t.GuidFirst, t.GuidEnd);
}

const TSQLODBCConverterManager& ODBCConverterManagerClass() {
  static const TSQLODBCConverterManager cls;
  return cls;
}

}  // namespace ombrix
