// The SQLSTATE table and the ODBC 2/3 states.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "odbc/api/ODBC_Errors.h"

namespace ombrix {
namespace {

// Walks the table by index and then pins a few entries and index numbers that other code can rely
// on.
TEST(SQLStateTable, OrderAndSeverity) {
  // Warnings, then "no data", then errors, in the table's own order.
  std::set<std::string_view> seen;
  // Starts at 1, so entry 0 is outside these checks.
  for (int i = 1; i < SQLStateCount; ++i) {
    const auto& e = SQLStateEntry(static_cast<TSQLState>(i));
    ASSERT_EQ(e.ODBC3State.size(), 5u) << i;
    // The second member of insert's result is false for a duplicate, so two entries with the same
    // ODBC 3 state fail here; SQLStateByODBC3 needs them distinct to have one answer.
    EXPECT_TRUE(seen.insert(e.ODBC3State).second) << e.ODBC3State;
    // LastWarningLevel is itself still a warning, hence the inclusive comparison.
    if (i <= LastWarningLevel) {
      EXPECT_EQ(e.ODBC3State.substr(0, 2), "01") << i;
    }
    // An entry may leave its ODBC 2 state empty; a filled one must have the full five characters.
    if (!e.ODBC2State.empty()) {
      EXPECT_EQ(e.ODBC2State.size(), 5u) << i;
    }
  }
  EXPECT_EQ(SQLStateEntry(static_cast<TSQLState>(NoDataLevel)).ODBC3State, "02000");
  // Pinned numbers: an enumerator inserted before index 64 would shift all three values.
  EXPECT_EQ(static_cast<int>(TSQLState::ssHY010), 71);
  EXPECT_EQ(static_cast<int>(TSQLState::ssHY000), 64);
  EXPECT_EQ(static_cast<int>(TSQLState::ssHYC00), 103);
  EXPECT_EQ(SQLStateEntry(TSQLState::ssHY010).DefaultText, "Function sequence error");
  EXPECT_EQ(SQLStateEntry(TSQLState::ss02000).DefaultText, "");
  EXPECT_EQ(SQLStateEntry(TSQLState::ssIM015).DefaultText, "Corrupt file data source");
}

TEST(SQLStateTable, StatesByODBCVersion) {
  struct TCase {
    TSQLState Index;
    const char* Odbc3;
    const char* Odbc2;
  } cases[] = {
      {TSQLState::ssHY000, "HY000", "S1000"}, {TSQLState::ssHY007, "HY007", "S1010"},
      {TSQLState::ssHY010, "HY010", "S1010"}, {TSQLState::ss07005, "07005", "24000"},
      {TSQLState::ss07009, "07009", "S1002"}, {TSQLState::ssHY013, "HY013", "HY013"},
      {TSQLState::ss01S00, "01S00", "01S00"}, {TSQLState::ss01001, "01001", "01S04"},
      {TSQLState::ssHY019, "HY019", "22003"}, {TSQLState::ss42S02, "42S02", "S0002"},
      {TSQLState::ssHYC00, "HYC00", "S1C00"}, {TSQLState::ssHY024, "HY024", "S1009"},
  };
  for (const TCase& c : cases) {
    // Versions 3 and 380 must read the same state; 2 and 0 share the other one. HY007 and HY010
    // both become S1010, so an ODBC 2 state does not lead back to one index.
    EXPECT_EQ(GetSQLState(c.Index, 3), c.Odbc3);
    EXPECT_EQ(GetSQLState(c.Index, 380), c.Odbc3);
    EXPECT_EQ(GetSQLState(c.Index, 2), c.Odbc2);
    // An application that never set a version reads ODBC 2 states.
    EXPECT_EQ(GetSQLState(c.Index, 0), c.Odbc2);
  }
  EXPECT_EQ(SQLStateByODBC3("HY010"), TSQLState::ssHY010);
  // An unknown state is answered with ssSuccess, so a caller can't tell it from a real success
  // entry.
  EXPECT_EQ(SQLStateByODBC3("XX999"), TSQLState::ssSuccess);
}

TEST(ConvertStatusStates, EveryStatusMapsToItsState) {
  using C = TConvertStatus;
  // The column state is what the call gives without its second argument, the parameter state what
  // it gives with true.
  struct Case {
    C status;
    const char* column;
    const char* parameter;
  };
  const Case cases[] = {
      {C::csSuccess, "00000", "00000"},
      {C::csBinaryTruncated, "01004", "22001"},
      {C::csStringTruncated, "01004", "22001"},
      {C::csDataTruncated, "01S07", "01S07"},
      {C::csFractionTruncated, "01S07", "01S07"},
      {C::csInvalidBinaryValue, "07006", "07006"},
      {C::csInvalidBlobValue, "07006", "07006"},
      {C::csInvalidDataMapping, "07006", "07006"},
      {C::csInvalidValueScale, "22003", "22003"},
      {C::csValueOverflow, "22003", "22003"},
      {C::csValueOutOfRange, "22003", "22003"},
      {C::csInvalidBooleanValue, "22018", "22018"},
      {C::csInvalidGUIDValue, "22018", "22018"},
      {C::csInvalidIntervalValue, "22018", "22018"},
      {C::csInvalidDateTimeValue, "22018", "22018"},
      {C::csInvalidSQLTimeStampValue, "22018", "22018"},
      {C::csInvalidIntegerValue, "22018", "22018"},
      {C::csInvalidNumericValue, "22018", "22018"},
  };
  // A status added without a row here stops the build.
  static_assert(std::size(cases) == ConvertStatusCount);
  for (const Case& c : cases) {
    // Success is spelled out as 00000 here instead of being looked up.
    auto name = [](TSQLState s) {
      return s == TSQLState::ssSuccess ? std::string("00000") : std::string(GetSQLState(s, 3));
    };
    EXPECT_EQ(name(ConvertStatusToSQLState(c.status)), c.column) << int(c.status);
    // Truncation is where the directions differ: csStringTruncated is the warning 01004 for a
    // column but the error 22001 for a parameter.
    EXPECT_EQ(name(ConvertStatusToSQLState(c.status, true)), c.parameter) << int(c.status);
  }
}

}  // namespace
}  // namespace ombrix
