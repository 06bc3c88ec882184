// The built-in converter table: every pair of the table is registered with
// both of its routines, and the naming rules and their exceptions hold.
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "conversion/NXDataTypeMapHelpers.h"
#include "conversion/NXDataTypeMapBinary.h"
#include "conversion/NXDataTypeMapBlob.h"
#include "conversion/NXDataTypeMapDateTime.h"
#include "conversion/NXDataTypeMapNumeric.h"
#include "conversion/NXDataTypeMapText.h"
#include "conversion/NXDataTypeMapVariant.h"
#include "runtime/MemDataTypes.h"

using namespace ombrix;
namespace DC = DataConverters;

namespace {

// Registered pairs per source, in the table's order of sources.
struct Line {
  // Type code used as the first key of the lookup, so it must stay below the scan limit of 64.
  uint16_t source;
  // Number of destination codes in 0..63 that have an entry under this source.
  int count;
};

// These sources make up 13 * 22 + 2 * 23 + 11 = 343 of the 748 pairs. The other 405 are covered
// only by the total, so a change under an unlisted source shows up there alone.
const Line kLines[] = {
    {dtBool, 22},   {dtInt8, 22},     {dtUInt8, 22},      {dtInt16, 22},   {dtUInt16, 22},   {dtInt32, 22},
    {dtUInt32, 22}, {dtInt64, 22},    {dtUInt64, 22},     {dtSingle, 22},  {dtFloat, 22},    {dtCurrency, 22},
    {dtExtended, 22}, {dtBCD, 23},    {dtFmtBCD, 23},     {dtDate, 11},
};

}  // namespace

// Scans all 64 * 64 code pairs instead of a list of expected ones, so an entry added by mistake is
// noticed as well as one that is lost.
TEST(BuiltInTable, RegistersEveryPairWithBothRoutines) {
  TConverterManager m;
  int total = 0;
  // Gathers the incomplete pairs into one text, so a single run names them all. A pair lacking
  // both routines is listed once, as forward.
  std::string missing;
  for (uint16_t s = 0; s < 64; ++s) {
    for (uint16_t d = 0; d < 64; ++d) {
      const TOnDemandConverter* e = m.DetectOnDemandConverter(s, d);
      // A null entry only means that the pair is not registered; most combinations of codes have
      // none.
      if (!e) continue;
      ++total;
      if (!e->Converter || !e->ReverseConverter)
        missing += std::to_string(s) + "->" + std::to_string(d) + (e->Converter ? " (reverse)" : " (forward)") + "\n";
    }
  }
  // An exact count: adding or removing a table entry means changing this number, and the line in
  // kLines if the source is listed there.
  EXPECT_EQ(total, 748);
  EXPECT_EQ(missing, "") << "entries without a routine";
  // Counting per source catches two changes that cancel out in the total, such as a pair moved
  // from one source to another.
  for (const Line& l : kLines) {
    int n = 0;
    for (uint16_t d = 0; d < 64; ++d)
      if (m.DetectOnDemandConverter(l.source, d)) ++n;
    EXPECT_EQ(n, l.count) << "source " << l.source;
  }
}

// Compares routine addresses, not results. An entry is keyed by (s, d): conv turns s into d and
// rev turns d back into s. The two need not mirror each other: dtCurrency to dtBCD goes through
// CurrencyToBCD but comes back through BCDToFloat.
TEST(BuiltInTable, NamingRuleAndItsExceptions) {
  TConverterManager m;
  struct Case {
    uint16_t s, d;
    TConvertProcedure conv, rev;
  } cases[] = {
      {dtBool, dtInt8, &DC::BoolToInt8, &DC::Int8ToBool},
      {dtAStr, dtAStr, &DC::AStrToAStr, &DC::AStrToAStr},
      {dtAStr, dtInt32, &DC::AStrToInt32, &DC::Int32ToAStr},
      {dtExtWStr, dtSQLTimeStamp, &DC::ExtWStrToSQLTimeStamp, &DC::SQLTimeStampToExtWStr},
      // Currency is held as a Float.
      {dtInt8, dtCurrency, &DC::Int8ToFloat, &DC::FloatToInt8},
      {dtCurrency, dtAStr, &DC::FloatToAStr, &DC::AStrToFloat},
      {dtVariant, dtCurrency, &DC::VariantToFloat, &DC::FloatToVariant},
      {dtCurrency, dtBCD, &DC::CurrencyToBCD, &DC::BCDToFloat},
      {dtFloat, dtCurrency, &DC::CopyInt64, &DC::CopyInt64},
      // Large objects.
      {dtMemo, dtWideMemo, &DC::CopyPtr, &DC::CopyPtr},
      {dtBlob, dtMemo, &DC::CopyPtr, &DC::CopyPtr},
      {dtMemo, dtBytes, &DC::BlobToBytes, &DC::BytesToBlob},
      {dtWideMemo, dtExtVarBytes, &DC::BlobToExtVarBytes, &DC::ExtVarBytesToBlob},
      {dtBlob, dtAStr, &DC::MemoToAStr, &DC::AStrToMemo},
      {dtBlob, dtExtAStr, &DC::MemoToExtAStr, &DC::ExtAStrToMemo},
      {dtMemo, dtInt64, &DC::MemoToInt64, &DC::Int64ToMemo},
      // Binary, Variant and GUID.
      {dtBytes, dtBytes, &DC::BytesToBytes, &DC::BytesToBytes},
      {dtVarBytes, dtGUID, &DC::VarBytesToGUID, &DC::GUIDToVarBytes},
      {dtExtBytes, dtVariant, &DC::ExtBytesToVariant, &DC::VariantToExtBytes},
      {dtBlob, dtVariant, &DC::BlobToVariant, &DC::VariantToBlob},
      {dtGUID, dtAStr, &DC::GUIDToAStr, &DC::AStrToGUID},
  };
  for (const Case& c : cases) {
    const TOnDemandConverter* e = m.DetectOnDemandConverter(c.s, c.d);
    // Stops the test here, because the next checks dereference the entry.
    ASSERT_NE(e, nullptr) << c.s << "->" << c.d;
    EXPECT_EQ(e->Converter, c.conv) << c.s << "->" << c.d;
    EXPECT_EQ(e->ReverseConverter, c.rev) << c.s << "->" << c.d;
  }
}
