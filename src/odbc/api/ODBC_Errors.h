// The SQLSTATE table and the diagnostic record. Code reports a condition by
// posting a table index (TSQLState), never an SQLSTATE text; the index order is
// also the order of severity: 1-14 warnings, 15 "no data", 16 and above errors.
#pragma once

#include <cstdint>
#include <string_view>

#include "conversion/NXDataTypeMap.h"
#include "runtime/NXSysUtils.h"

namespace ombrix {

enum class TSQLState : uint8_t {
  ssSuccess,
  ss01000, ss01001, ss01002, ss01003, ss01004, ss01006, ss01007, ss01S00,
  ss01S01, ss01S02, ss01S06, ss01S07, ss01S08, ss01S09,
  ss02000,
  ss07001, ss07002, ss07005, ss07006, ss07009, ss07S01,
  ss08001, ss08002, ss08003, ss08004, ss08007, ss08S01,
  ss21S01, ss21S02,
  ss22001, ss22002, ss22003, ss22007, ss22008, ss22012, ss22015, ss22018,
  ss22019, ss22025, ss22026,
  ss23000, ss24000, ss25000, ss25S01, ss25S02, ss25S03, ss28000, ss34000,
  ss3C000, ss3D000, ss3F000, ss40001, ss40002, ss40003,
  ss42000, ss42S01, ss42S02, ss42S11, ss42S12, ss42S21, ss42S22, ss42S23,
  ss44000,
  ssHY000, ssHY001, ssHY003, ssHY004, ssHY007, ssHY008, ssHY009, ssHY010,
  ssHY011, ssHY012, ssHY013, ssHY014, ssHY015, ssHY016, ssHY017, ssHY018,
  ssHY019, ssHY020, ssHY021, ssHY024, ssHY090, ssHY091, ssHY092, ssHY095,
  ssHY096, ssHY097, ssHY098, ssHY099, ssHY100, ssHY101, ssHY103, ssHY104,
  ssHY105, ssHY106, ssHY107, ssHY108, ssHY109, ssHY110, ssHY111, ssHYC00,
  ssHYT00, ssHYT01,
  ssIM001, ssIM002, ssIM003, ssIM004, ssIM005, ssIM006, ssIM007, ssIM008,
  ssIM009, ssIM010, ssIM011, ssIM012, ssIM013, ssIM014, ssIM015,
};

constexpr int SQLStateCount = 121;
static_assert(static_cast<int>(TSQLState::ssIM015) == SQLStateCount - 1);

// Highest index that is still a warning, and the "no data" index.
constexpr uint8_t LastWarningLevel = 14;
constexpr uint8_t NoDataLevel = 15;

struct TSQLStateEntry {
  std::string_view ODBC2State;   // empty: the ODBC 3 state is reported
  std::string_view ODBC3State;
  std::string_view DefaultText;  // may be empty
};

// The table entry of an index.
const TSQLStateEntry& SQLStateEntry(TSQLState index);

// The state reported for an index under an effective ODBC version: the ODBC 2
// state when the version is below 3 and the entry has one, else the ODBC 3 one.
std::string_view GetSQLState(TSQLState index, int32_t version);

// The index of an ODBC 3 state text, or ssSuccess when the table has none.
TSQLState SQLStateByODBC3(std::string_view state);

// One diagnostic record.
struct TODBCError {
  int64_t RowNumber = -1;
  int32_t ColumnNumber = -1;
  TSQLState SQLState = TSQLState::ssSuccess;
  WideString Message;  // empty: the table's default text
  int32_t NativeError = 0;  // the server's error number, or the client's (2000 on)
  AnsiString StateText;     // a server's SQLSTATE the table has no index for
};

// The SQLSTATE a record reports under an effective ODBC version: its own
// state text when it has one, else the table's state of its index.
std::string_view RecordSQLState(const TODBCError& record, int32_t version);

// The SQLSTATE of a converter's status: truncations 01004 (22001 for a
// parameter value, which must not be cut), lost fractions 01S07, values
// that cannot be mapped 07006, out-of-range values 22003, unreadable values
// 22018; ssSuccess for csSuccess.
TSQLState ConvertStatusToSQLState(TConvertStatus status, bool forParameter = false);

}  // namespace ombrix
