/*
 * Builds one table of converter pairs between the ODBC buffer codes and their partner codes, and
 * hands slices of it to a converter manager. The constant partner lists name a routine for each
 * direction; TBuilder expands them into (source, destination) pairs, BuildTable fixes their order,
 * and Table keeps the single result. RegisterRange walks a slice of that table, applies the
 * optional filter and adds each accepted pair to the manager. The GUID string pairs sit in a
 * contiguous range of their own, because RegisterConverters reaches them through a separate
 * virtual method.
 */
#include "odbc/conversion/ODBC_BufferTypes.h"

#include <initializer_list>
#include <span>

#include "odbc/conversion/ODBC_ConvBit.h"
#include "odbc/conversion/ODBC_ConvDateTime.h"
#include "odbc/conversion/ODBC_ConvInterval.h"
#include "odbc/conversion/ODBC_ConvNumeric.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataTypes.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

using BC = TODBCBitConverters;
using DC = TODBCDateTimeConverters;
using IC = TODBCIntervalConverters;
using NC = TODBCNumericConverters;
using UC = TODBCUCS4Converters;

struct TPairTable {
  // Position matters: GuidFirst and GuidEnd are indexes into this vector, so inserting, removing
  // or sorting pairs after BuildTable has set them would make RegisterGuidConverters pick up the
  // wrong pairs.
  std::vector<TODBCConverterPair> Pairs;
  // The pairs RegisterGuidConverters registers: [GuidFirst, GuidEnd).
  size_t GuidFirst = 0;
  // One past the last GUID string pair. While both bounds are still 0 the range is empty.
  size_t GuidEnd = 0;
};

// One partner of a buffer code: the partner's code, the routine from the
// buffer code to the partner and the routine back. Each entry names its
// routines, so a routine missing from the build fails the compile. Next to
// the numeric structures and the bit buffer the Currency code borrows the
// Float routines.
struct TPartner {
  // In the Pairs table this code is the destination when TBuilder::Out uses the entry and the
  // source when TBuilder::In does.
  uint16_t Code;
  // Becomes the forward routine in Out and the reverse routine in In.
  TConvertProcedure To;
  // Becomes the reverse routine in Out and the forward routine in In.
  TConvertProcedure From;
};

// Numeric partners for the single-field intervals only, codes 160 to 165; BuildTable does not
// apply this list to compound kinds such as year-to-month. The pairs of an interval with the bit
// buffer and with the numeric structures come from here, so kBitPartners and kNumericPartners
// carry no interval codes; adding them there would produce the same key twice.
constexpr TPartner kIntervalNumbers[] = {
    {dtInt8, &IC::ODBCIntervalToInt8, &IC::Int8ToODBCInterval},
    {dtUInt8, &IC::ODBCIntervalToUInt8, &IC::UInt8ToODBCInterval},
    {dtInt16, &IC::ODBCIntervalToInt16, &IC::Int16ToODBCInterval},
    {dtUInt16, &IC::ODBCIntervalToUInt16, &IC::UInt16ToODBCInterval},
    {dtInt32, &IC::ODBCIntervalToInt32, &IC::Int32ToODBCInterval},
    {dtUInt32, &IC::ODBCIntervalToUInt32, &IC::UInt32ToODBCInterval},
    {dtInt64, &IC::ODBCIntervalToInt64, &IC::Int64ToODBCInterval},
    {dtUInt64, &IC::ODBCIntervalToUInt64, &IC::UInt64ToODBCInterval},
    {dtFloat, &IC::ODBCIntervalToFloat, &IC::FloatToODBCInterval},
    {dtSingle, &IC::ODBCIntervalToSingle, &IC::SingleToODBCInterval},
    {dtExtended, &IC::ODBCIntervalToExtended, &IC::ExtendedToODBCInterval},
    {dtBCD, &IC::ODBCIntervalToBCD, &IC::BCDToODBCInterval},
    {dtFmtBCD, &IC::ODBCIntervalToFmtBCD, &IC::FmtBCDToODBCInterval},
    {dtBool, &IC::ODBCIntervalToBool, &IC::BoolToODBCInterval},
    {dtODBCBit, &BC::ODBCIntervalToODBCBit, &BC::ODBCBitToODBCInterval},
    {dtODBCNumeric, &IC::ODBCIntervalToODBCNumeric, &IC::ODBCNumericToODBCInterval},
    {dtODBCDecimal, &IC::ODBCIntervalToODBCNumeric, &IC::ODBCNumericToODBCInterval},
};
// Partners that suit all thirteen interval kinds, single-field and compound alike.
constexpr TPartner kIntervalOthers[] = {
    {dtTime, &IC::ODBCIntervalToTime, &IC::TimeToODBCInterval},
    {dtDateTime, &IC::ODBCIntervalToDateTime, &IC::DateTimeToODBCInterval},
    {dtAStr, &IC::ODBCIntervalToAStr, &IC::AStrToODBCInterval},
    {dtWStr, &IC::ODBCIntervalToWStr, &IC::WStrToODBCInterval},
    {dtExtAStr, &IC::ODBCIntervalToExtAStr, &IC::ExtAStrToODBCInterval},
    {dtExtWStr, &IC::ODBCIntervalToExtWStr, &IC::ExtWStrToODBCInterval},
    {dtBytes, &IC::ODBCIntervalToBytes, &IC::BytesToODBCInterval},
    {dtVarBytes, &IC::ODBCIntervalToVarBytes, &IC::VarBytesToODBCInterval},
    {dtExtBytes, &IC::ODBCIntervalToExtBytes, &IC::ExtBytesToODBCInterval},
    {dtExtVarBytes, &IC::ODBCIntervalToExtVarBytes, &IC::ExtVarBytesToODBCInterval},
};
// Shared by dtODBCNumeric and dtODBCDecimal, which use the same routines. The two codes themselves
// are absent because BuildTable adds their mutual pairs by hand. The pairs with the bit buffer
// come from this list, not from kBitPartners.
constexpr TPartner kNumericPartners[] = {
    {dtInt8, &NC::ODBCNumericToInt8, &NC::Int8ToODBCNumeric},
    {dtUInt8, &NC::ODBCNumericToUInt8, &NC::UInt8ToODBCNumeric},
    {dtInt16, &NC::ODBCNumericToInt16, &NC::Int16ToODBCNumeric},
    {dtUInt16, &NC::ODBCNumericToUInt16, &NC::UInt16ToODBCNumeric},
    {dtInt32, &NC::ODBCNumericToInt32, &NC::Int32ToODBCNumeric},
    {dtUInt32, &NC::ODBCNumericToUInt32, &NC::UInt32ToODBCNumeric},
    {dtInt64, &NC::ODBCNumericToInt64, &NC::Int64ToODBCNumeric},
    {dtUInt64, &NC::ODBCNumericToUInt64, &NC::UInt64ToODBCNumeric},
    {dtSingle, &NC::ODBCNumericToSingle, &NC::SingleToODBCNumeric},
    {dtFloat, &NC::ODBCNumericToFloat, &NC::FloatToODBCNumeric},
    {dtCurrency, &NC::ODBCNumericToFloat, &NC::FloatToODBCNumeric},
    {dtExtended, &NC::ODBCNumericToExtended, &NC::ExtendedToODBCNumeric},
    {dtBCD, &NC::ODBCNumericToBCD, &NC::BCDToODBCNumeric},
    {dtFmtBCD, &NC::ODBCNumericToFmtBCD, &NC::FmtBCDToODBCNumeric},
    {dtBool, &NC::ODBCNumericToBool, &NC::BoolToODBCNumeric},
    {dtODBCBit, &BC::ODBCNumericToODBCBit, &BC::ODBCBitToODBCNumeric},
    {dtAStr, &NC::ODBCNumericToAStr, &NC::AStrToODBCNumeric},
    {dtWStr, &NC::ODBCNumericToWStr, &NC::WStrToODBCNumeric},
    {dtExtAStr, &NC::ODBCNumericToExtAStr, &NC::ExtAStrToODBCNumeric},
    {dtExtWStr, &NC::ODBCNumericToExtWStr, &NC::ExtWStrToODBCNumeric},
    {dtBytes, &NC::ODBCNumericToBytes, &NC::BytesToODBCNumeric},
    {dtVarBytes, &NC::ODBCNumericToVarBytes, &NC::VarBytesToODBCNumeric},
    {dtExtBytes, &NC::ODBCNumericToExtBytes, &NC::ExtBytesToODBCNumeric},
    {dtExtVarBytes, &NC::ODBCNumericToExtVarBytes, &NC::ExtVarBytesToODBCNumeric},
};
// Partners the bit buffer converts to and from. UInt64 and Blob are kept out, since Both or Out
// over this list would also register them as destinations of the bit buffer.
constexpr TPartner kBitPartners[] = {
    {dtBool, &BC::ODBCBitToBool, &BC::BoolToODBCBit},
    {dtInt8, &BC::ODBCBitToInt8, &BC::Int8ToODBCBit},
    {dtUInt8, &BC::ODBCBitToUInt8, &BC::UInt8ToODBCBit},
    {dtInt16, &BC::ODBCBitToInt16, &BC::Int16ToODBCBit},
    {dtUInt16, &BC::ODBCBitToUInt16, &BC::UInt16ToODBCBit},
    {dtInt32, &BC::ODBCBitToInt32, &BC::Int32ToODBCBit},
    {dtUInt32, &BC::ODBCBitToUInt32, &BC::UInt32ToODBCBit},
    {dtInt64, &BC::ODBCBitToInt64, &BC::Int64ToODBCBit},
    {dtSingle, &BC::ODBCBitToSingle, &BC::SingleToODBCBit},
    {dtFloat, &BC::ODBCBitToFloat, &BC::FloatToODBCBit},
    {dtCurrency, &BC::ODBCBitToFloat, &BC::FloatToODBCBit},
    {dtExtended, &BC::ODBCBitToExtended, &BC::ExtendedToODBCBit},
    {dtBCD, &BC::ODBCBitToBCD, &BC::BCDToODBCBit},
    {dtFmtBCD, &BC::ODBCBitToFmtBCD, &BC::FmtBCDToODBCBit},
    {dtAStr, &BC::ODBCBitToAStr, &BC::AStrToODBCBit},
    {dtExtAStr, &BC::ODBCBitToExtAStr, &BC::ExtAStrToODBCBit},
    {dtWStr, &BC::ODBCBitToWStr, &BC::WStrToODBCBit},
    {dtExtWStr, &BC::ODBCBitToExtWStr, &BC::ExtWStrToODBCBit},
    {dtBytes, &BC::ODBCBitToBytes, &BC::BytesToODBCBit},
    {dtVarBytes, &BC::ODBCBitToVarBytes, &BC::VarBytesToODBCBit},
    {dtExtBytes, &BC::ODBCBitToExtBytes, &BC::ExtBytesToODBCBit},
    {dtExtVarBytes, &BC::ODBCBitToExtVarBytes, &BC::ExtVarBytesToODBCBit},
    {dtVariant, &BC::ODBCBitToVariant, &BC::VariantToODBCBit},
};
// The codes the bit buffer is only a destination of.
constexpr TPartner kBitSourcesOnly[] = {
    {dtUInt64, &BC::ODBCBitToUInt64, &BC::UInt64ToODBCBit},
    {dtBlob, &BC::ODBCBitToBlob, &BC::BlobToODBCBit},
};
// The pairs of the date structure with four-byte strings are not listed here; they come from
// kUCS4Partners, which names dtODBCDate as a partner.
constexpr TPartner kDatePartners[] = {
    {dtDate, &DC::ODBCDateToDate, &DC::DateToODBCDate},
    {dtDateTime, &DC::ODBCDateToDateTime, &DC::DateTimeToODBCDate},
    {dtSQLTimeStamp, &DC::ODBCDateToSQLTimeStamp, &DC::SQLTimeStampToODBCDate},
    {dtAStr, &DC::ODBCDateToAStr, &DC::AStrToODBCDate},
    {dtWStr, &DC::ODBCDateToWStr, &DC::WStrToODBCDate},
    {dtExtAStr, &DC::ODBCDateToExtAStr, &DC::ExtAStrToODBCDate},
    {dtExtWStr, &DC::ODBCDateToExtWStr, &DC::ExtWStrToODBCDate},
    {dtBytes, &DC::ODBCDateToBytes, &DC::BytesToODBCDate},
    {dtVarBytes, &DC::ODBCDateToVarBytes, &DC::VarBytesToODBCDate},
    {dtExtBytes, &DC::ODBCDateToExtBytes, &DC::ExtBytesToODBCDate},
    {dtExtVarBytes, &DC::ODBCDateToExtVarBytes, &DC::ExtVarBytesToODBCDate},
};
// Same shape as kDatePartners, with dtTime in place of dtDate. The pairs with four-byte strings
// again come from kUCS4Partners.
constexpr TPartner kTimePartners[] = {
    {dtTime, &DC::ODBCTimeToTime, &DC::TimeToODBCTime},
    {dtDateTime, &DC::ODBCTimeToDateTime, &DC::DateTimeToODBCTime},
    {dtSQLTimeStamp, &DC::ODBCTimeToSQLTimeStamp, &DC::SQLTimeStampToODBCTime},
    {dtAStr, &DC::ODBCTimeToAStr, &DC::AStrToODBCTime},
    {dtWStr, &DC::ODBCTimeToWStr, &DC::WStrToODBCTime},
    {dtExtAStr, &DC::ODBCTimeToExtAStr, &DC::ExtAStrToODBCTime},
    {dtExtWStr, &DC::ODBCTimeToExtWStr, &DC::ExtWStrToODBCTime},
    {dtBytes, &DC::ODBCTimeToBytes, &DC::BytesToODBCTime},
    {dtVarBytes, &DC::ODBCTimeToVarBytes, &DC::VarBytesToODBCTime},
    {dtExtBytes, &DC::ODBCTimeToExtBytes, &DC::ExtBytesToODBCTime},
    {dtExtVarBytes, &DC::ODBCTimeToExtVarBytes, &DC::ExtVarBytesToODBCTime},
};
// The GUID partners that are not text. They are registered with the ordinary pairs, outside the
// GuidFirst to GuidEnd range.
constexpr TPartner kGuidPartners[] = {
    {dtGUID, &DC::ODBCGuidToGUID, &DC::GUIDToODBCGuid},
    {dtBytes, &DC::ODBCGuidToBytes, &DC::BytesToODBCGuid},
    {dtVarBytes, &DC::ODBCGuidToVarBytes, &DC::VarBytesToODBCGuid},
    {dtExtBytes, &DC::ODBCGuidToExtBytes, &DC::ExtBytesToODBCGuid},
    {dtExtVarBytes, &DC::ODBCGuidToExtVarBytes, &DC::ExtVarBytesToODBCGuid},
};
// Split from kGuidPartners because these four codes, in both directions, make up the eight pairs
// of the GuidFirst to GuidEnd range. A code moved between the two lists also changes which method
// registers it.
constexpr TPartner kGuidStrings[] = {
    {dtAStr, &DC::ODBCGuidToAStr, &DC::AStrToODBCGuid},
    {dtWStr, &DC::ODBCGuidToWStr, &DC::WStrToODBCGuid},
    {dtExtAStr, &DC::ODBCGuidToExtAStr, &DC::ExtAStrToODBCGuid},
    {dtExtWStr, &DC::ODBCGuidToExtWStr, &DC::ExtWStrToODBCGuid},
};
// Holds the only entries that join four-byte strings with the date and time structures, so
// dtODBCUCS4String must not be added to kDatePartners or kTimePartners as well, or those keys
// would occur twice.
constexpr TPartner kUCS4Partners[] = {
    {dtBool, &UC::ODBCUCS4StringToBool, &UC::BoolToODBCUCS4String},
    {dtInt8, &UC::ODBCUCS4StringToInt8, &UC::Int8ToODBCUCS4String},
    {dtUInt8, &UC::ODBCUCS4StringToUInt8, &UC::UInt8ToODBCUCS4String},
    {dtInt16, &UC::ODBCUCS4StringToInt16, &UC::Int16ToODBCUCS4String},
    {dtUInt16, &UC::ODBCUCS4StringToUInt16, &UC::UInt16ToODBCUCS4String},
    {dtInt32, &UC::ODBCUCS4StringToInt32, &UC::Int32ToODBCUCS4String},
    {dtUInt32, &UC::ODBCUCS4StringToUInt32, &UC::UInt32ToODBCUCS4String},
    {dtInt64, &UC::ODBCUCS4StringToInt64, &UC::Int64ToODBCUCS4String},
    {dtUInt64, &UC::ODBCUCS4StringToUInt64, &UC::UInt64ToODBCUCS4String},
    {dtSingle, &UC::ODBCUCS4StringToSingle, &UC::SingleToODBCUCS4String},
    {dtFloat, &UC::ODBCUCS4StringToFloat, &UC::FloatToODBCUCS4String},
    {dtExtended, &UC::ODBCUCS4StringToExtended, &UC::ExtendedToODBCUCS4String},
    {dtCurrency, &UC::ODBCUCS4StringToCurrency, &UC::CurrencyToODBCUCS4String},
    {dtBCD, &UC::ODBCUCS4StringToBCD, &UC::BCDToODBCUCS4String},
    {dtFmtBCD, &UC::ODBCUCS4StringToFmtBCD, &UC::FmtBCDToODBCUCS4String},
    {dtDate, &UC::ODBCUCS4StringToDate, &UC::DateToODBCUCS4String},
    {dtTime, &UC::ODBCUCS4StringToTime, &UC::TimeToODBCUCS4String},
    {dtSQLTimeStamp, &UC::ODBCUCS4StringToSQLTimeStamp, &UC::SQLTimeStampToODBCUCS4String},
    {dtSQLTimeStampOffset, &UC::ODBCUCS4StringToSQLTimeStampOffset, &UC::SQLTimeStampOffsetToODBCUCS4String},
    {dtODBCDate, &UC::ODBCUCS4StringToODBCDate, &UC::ODBCDateToODBCUCS4String},
    {dtODBCTime, &UC::ODBCUCS4StringToODBCTime, &UC::ODBCTimeToODBCUCS4String},
    {dtAStr, &UC::ODBCUCS4StringToAStr, &UC::AStrToODBCUCS4String},
    {dtExtAStr, &UC::ODBCUCS4StringToExtAStr, &UC::ExtAStrToODBCUCS4String},
    {dtWStr, &UC::ODBCUCS4StringToWStr, &UC::WStrToODBCUCS4String},
    {dtExtWStr, &UC::ODBCUCS4StringToExtWStr, &UC::ExtWStrToODBCUCS4String},
    {dtBlob, &UC::ODBCUCS4StringToBlob, &UC::BlobToODBCUCS4String},
    {dtMemo, &UC::ODBCUCS4StringToMemo, &UC::MemoToODBCUCS4String},
    {dtWideMemo, &UC::ODBCUCS4StringToWideMemo, &UC::WideMemoToODBCUCS4String},
    {dtBytes, &UC::ODBCUCS4StringToBytes, &UC::BytesToODBCUCS4String},
    {dtVarBytes, &UC::ODBCUCS4StringToVarBytes, &UC::VarBytesToODBCUCS4String},
    {dtExtBytes, &UC::ODBCUCS4StringToExtBytes, &UC::ExtBytesToODBCUCS4String},
    {dtExtVarBytes, &UC::ODBCUCS4StringToExtVarBytes, &UC::ExtVarBytesToODBCUCS4String},
};

// A long text (TEXT, LONGTEXT, JSON) converts like a text: its whole value
// as 8-bit text (UTF-8 for a wide one) through the text routine.
template <TConvertProcedure TextRule>
TConvertStatus LongTextAs(TConvertInfo& i) {
  // Source points at a slot that holds the blob's pointer, not at the text. A null Source and a
  // slot holding null both end in csInvalidBlobValue.
  auto* blob = static_cast<TBlob*>(i.Source ? GetUnalignedPtr(i.Source) : nullptr);
  if (!blob) return TConvertStatus::csInvalidBlobValue;
  // The blob itself says whether it is wide, not the type code, which is why dtMemo and dtWideMemo
  // can share this routine. The local string has to live until TextRule returns, because t.Source
  // points into it.
  const AnsiString text = blob->IsUnicode() ? WideToUtf8(blob->AsWideString()) : blob->AsAnsiString();
  // A copy, so that pointing the source at the local text does not leave the caller's TConvertInfo
  // with a pointer that dies on return. The destination fields carry over unchanged.
  TConvertInfo t = i;
  t.Source = text.c_str();
  // The text was fetched whole, so an offset meant for the blob slot must not be applied to it.
  t.SourceOffset = 0;
  // Length in bytes, not characters: a wide text holding one "é" becomes two bytes of UTF-8 and
  // counts as 2.
  t.SourceLen = static_cast<int32_t>(text.size());
  return TextRule(t);
}

// A structure is not written into a long text through these pairs.
TConvertStatus NotIntoLongText(TConvertInfo&) { return TConvertStatus::csInvalidDataMapping; }

// The structures a long text converts into, with the text routine of each.
constexpr TPartner kLongTextTargets[] = {
    {dtODBCBit, &LongTextAs<&BC::AStrToODBCBit>, &NotIntoLongText},
    {dtODBCDate, &LongTextAs<&DC::AStrToODBCDate>, &NotIntoLongText},
    {dtODBCTime, &LongTextAs<&DC::AStrToODBCTime>, &NotIntoLongText},
    {dtODBCGuid, &LongTextAs<&DC::AStrToODBCGuid>, &NotIntoLongText},
    {dtODBCNumeric, &LongTextAs<&NC::AStrToODBCNumeric>, &NotIntoLongText},
    {dtODBCDecimal, &LongTextAs<&NC::AStrToODBCNumeric>, &NotIntoLongText},
};

// The two codes whose pairs get the Size0 size function where a list is added with size0ForBCD
// set.
bool IsBCDCode(uint16_t c) { return c == dtBCD || c == dtFmtBCD; }

// Turns partner lists into rows of a TPairTable. Rows are appended in call order, and nothing
// checks for a key that is already there, so the lists and the calls in BuildTable have to keep
// keys distinct.
class TBuilder {
public:
  explicit TBuilder(TPairTable& t) : T(t) {}
  void Add(uint16_t s, uint16_t d, TConvertProcedure forward, TConvertProcedure reverse,
           bool size0 = false) {
    // The braces fill TODBCConverterPair by position: source, destination, forward, reverse,
    // Size0. Forward and reverse have the same type, so swapping them would compile and silently
    // convert the wrong way.
    T.Pairs.push_back({s, d, forward, reverse, size0});
  }
  // (x, p) for every partner p; size0ForBCD marks the pairs with the BCD codes.
  void Out(uint16_t x, std::span<const TPartner> list, bool size0ForBCD = false) {
    // The flag alone marks nothing: with size0ForBCD set, a pair with dtBCD gets Size0 and a pair
    // with dtInt32 does not.
    for (const TPartner& p : list) Add(x, p.Code, p.To, p.From, size0ForBCD && IsBCDCode(p.Code));
  }
  // (p, x) for every partner p.
  void In(uint16_t x, std::span<const TPartner> list, bool size0ForBCD = false) {
    // The routines change places along with the codes. For dtODBCDate and the dtAStr entry this
    // yields the key (dtAStr, dtODBCDate) with AStrToODBCDate forward and ODBCDateToAStr in
    // reverse.
    for (const TPartner& p : list) Add(p.Code, x, p.From, p.To, size0ForBCD && IsBCDCode(p.Code));
  }
  // First every (x, p), then every (p, x).
  void Both(uint16_t x, std::span<const TPartner> list, bool size0ForBCD = false) {
    Out(x, list, size0ForBCD);
    In(x, list, size0ForBCD);
  }
  // A reference, so rows go straight into the caller's table, which must outlive the builder.
  TPairTable& T;
};

// Fills the table in registration order. The loops over the intervals rely on their codes being
// consecutive from 160 to 172, with the six single-field kinds first.
TPairTable BuildTable() {
  TPairTable t;
  TBuilder b(t);
  // Intervals; pairs of two intervals use one routine each way.
  for (uint16_t k = dtODBCIntervalYear; k <= dtODBCIntervalMinuteToSecond; ++k) {
    // True for codes 160 to 165. A compound kind has more than one field and gets no pairs with
    // plain numbers.
    if (k <= dtODBCIntervalSecond) b.Both(k, kIntervalNumbers, true);
    b.Both(k, kIntervalOthers);
    // Each ordered pair of different kinds is added, 13 times 12 or 156 rows; a kind is not paired
    // with itself.
    for (uint16_t l = dtODBCIntervalYear; l <= dtODBCIntervalMinuteToSecond; ++l)
      if (l != k) b.Add(k, l, &IC::ODBCIntervalToODBCInterval, &IC::ODBCIntervalToODBCInterval);
  }
  // Numeric structures; pairs of two of them use one routine each way.
  const TConvertProcedure numToNum = &NC::ODBCNumericToODBCNumeric;
  // After both passes the two numeric codes are joined in all four combinations, including each
  // with itself, which the interval loop leaves out.
  for (uint16_t n : {dtODBCNumeric, dtODBCDecimal}) {
    b.Out(n, kNumericPartners, true);
    const uint16_t other = n == dtODBCNumeric ? dtODBCDecimal : dtODBCNumeric;
    b.Add(n, other, numToNum, numToNum);
    b.Add(n, n, numToNum, numToNum);
  }
  // Written out instead of two calls of In so that the rows run partner by partner: first dtInt8
  // to dtODBCNumeric, then dtInt8 to dtODBCDecimal, then the next partner.
  for (const TPartner& p : kNumericPartners) {
    b.Add(p.Code, dtODBCNumeric, p.From, p.To, IsBCDCode(p.Code));
    b.Add(p.Code, dtODBCDecimal, p.From, p.To, IsBCDCode(p.Code));
  }
  // Bit buffer: UInt64 and Blob only towards it.
  b.Out(dtODBCBit, kBitPartners, true);
  // Size0 is left off in this direction, while the pairs out of the bit buffer carry it for the
  // BCD codes.
  b.In(dtODBCBit, kBitPartners);
  // Only the key (partner, dtODBCBit) is added. The routine out of the bit buffer is still stored,
  // as the reverse of that pair.
  b.In(dtODBCBit, kBitSourcesOnly);
  // Date and time structures, GUID.
  b.Both(dtODBCDate, kDatePartners);
  b.Both(dtODBCTime, kTimePartners);
  b.Both(dtODBCGuid, kGuidPartners);
  // Must be read right before the GUID strings are added, with GuidEnd right after. Any pair added
  // between the two would be registered by RegisterGuidConverters.
  t.GuidFirst = t.Pairs.size();
  b.Both(dtODBCGuid, kGuidStrings);
  t.GuidEnd = t.Pairs.size();
  // Four-byte characters.
  b.Both(dtODBCUCS4String, kUCS4Partners);
  // Long texts into the structures, as texts go.
  b.Out(dtMemo, kLongTextTargets);
  // The same list serves both long text codes, since LongTextAs asks the blob whether it is wide.
  b.Out(dtWideMemo, kLongTextTargets);
  // And into the interval structures, as a VARCHAR's text goes.
  for (uint16_t k = dtODBCIntervalYear; k <= dtODBCIntervalMinuteToSecond; ++k) {
    // One-way pairs: the reverse slot is filled with a routine that only answers
    // csInvalidDataMapping. All thirteen kinds are covered, compound ones too.
    b.Add(dtMemo, k, &LongTextAs<&IC::AStrToODBCInterval>, &NotIntoLongText);
    b.Add(dtWideMemo, k, &LongTextAs<&IC::AStrToODBCInterval>, &NotIntoLongText);
  }
  return t;
}

// Built on the first call, which C++ makes thread-safe for a local static, and never changed
// afterwards. References into it stay valid until static objects are destroyed at program exit.
const TPairTable& Table() {
  static const TPairTable table = BuildTable();
  return table;
}

// Registers the pairs with index first up to but not including end; an empty range adds nothing.
// Both bounds must lie within the table, as the index is not checked. The result counts the pairs
// handed to the manager, not those looked at.
int32_t RegisterRange(TConverterManager& manager, TConverterPairFilter filter, size_t first,
                      size_t end) {
  int32_t count = 0;
  const auto& pairs = Table().Pairs;
  for (size_t i = first; i < end; ++i) {
    const TODBCConverterPair& p = pairs[i];
    // A null filter accepts every pair; a rejected pair is left out of the count too.
    if (filter && !filter(p)) continue;
    // The same function, or null, is passed for both directions of the pair.
    TCalcSizeFunc size = p.Size0 ? &TSizeConverters::Size0 : nullptr;
    manager.AddOnDemandConverter(p.Source, p.Dest, p.Forward, p.Reverse, size, size);
    ++count;
  }
  return count;
}

}  // namespace

// Gives out the shared table itself, in registration order and without any filter applied.
const std::vector<TODBCConverterPair>& ODBCConverterPairs() { return Table().Pairs; }

// Goes through the table in three slices: before the GUID strings, the GUID strings, and after
// them. Together they cover each pair once and keep the table's order.
int32_t TSQLODBCConverterManager::RegisterConverters(TConverterManager& manager,
                                                     TConverterPairFilter filter) const {
  const TPairTable& t = Table();
  int32_t count = RegisterRange(manager, filter, 0, t.GuidFirst);
  // A virtual call, so a derived class that overrides RegisterGuidConverters replaces just these
  // pairs and its count enters the total.
  count += RegisterGuidConverters(manager, filter);
  count += RegisterRange(manager, filter, t.GuidEnd, t.Pairs.size());
  return count;
}

// Can be called alone to get only the GUID string pairs. RegisterConverters already includes this
// call, so using both hands these pairs to the manager twice.
int32_t TSQLODBCConverterManager::RegisterGuidConverters(TConverterManager& manager,
                                                         TConverterPairFilter filter) const {
  const TPairTable& t = Table();
  return RegisterRange(manager, filter, t.GuidFirst, t.GuidEnd);
}

// The class has no data members, so one shared constant instance serves all callers.
const TSQLODBCConverterManager& ODBCConverterManagerClass() {
  static const TSQLODBCConverterManager cls;
  return cls;
}

}  // namespace ombrix
