/*
 * Translates the driver's state indexes into SQLSTATE codes and default texts, and finds the index
 * for a code. The table is addressed by position, so its rows must stay in step with the TSQLState
 * enumeration: a row added to one of them alone shifts every later state to another state's code.
 * SQLStateEntry is the bounds-checked way in, GetSQLState picks the code for the ODBC version, and
 * RecordSQLState lets a record's own code come before both. ConvertStatusToSQLState supplies
 * states for the results of data conversions. The table is constant, so lookups need no lock.
 */
#include "odbc/api/ODBC_Errors.h"

namespace ombrix {

namespace {

// ODBC 2 state, ODBC 3 state and default text, in index order.
constexpr TSQLStateEntry SQLStateTable[SQLStateCount] = {
    {"", "", ""},
    {"", "01000", "General warning"},
    {"01S04", "01001", "Cursor operation conflict"},
    {"", "01002", "Disconnect error"},
    {"", "01003", "NULL value eliminated in set function"},
    {"", "01004", "String data, right-truncated"},
    {"", "01006", "Privilege not revoked"},
    {"", "01007", "Privilege not granted"},
    {"", "01S00", "Invalid connection string attribute"},
    {"", "01S01", "Error in row"},
    {"", "01S02", "Option value changed"},
    {"", "01S06", "Attempt to fetch before the result set returned the first rowset"},
    {"", "01S07", "Fractional truncation"},
    {"", "01S08", "Error saving File DSN"},
    {"", "01S09", "Invalid keyword"},
    {"", "02000", ""},
    {"", "07001", "Wrong number of parameters"},
    {"", "07002", "COUNT field incorrect"},
    {"24000", "07005", "Prepared statement not a cursor-specification"},
    {"", "07006", "Restricted data type attribute violation"},
    {"S1002", "07009", "Invalid descriptor index"},
    {"", "07S01", "Invalid use of default parameter"},
    {"", "08001", "Client unable to establish connection"},
    {"", "08002", "Connection name in use"},
    {"", "08003", "Connection not open"},
    {"", "08004", "Server rejected the connection"},
    {"", "08007", "Connection failure during transaction"},
    {"", "08S01", "Communication link failure"},
    {"", "21S01", "Insert value list does not match column list"},
    {"", "21S02", "Degree of derived table does not match column list"},
    {"", "22001", "String data, right-truncated"},
    {"", "22002", "Indicator variable required but not supplied"},
    {"", "22003", "Numeric value out of range"},
    {"22008", "22007", "Invalid datetime format"},
    {"", "22008", "Datetime field overflow"},
    {"", "22012", "Division by zero"},
    {"", "22015", "Interval field overflow"},
    {"22005", "22018", "Invalid character value for cast specification"},
    {"", "22019", "Invalid escape character"},
    {"", "22025", "Invalid escape sequence"},
    {"", "22026", "String data, length mismatch"},
    {"", "23000", "Integrity constraint violation"},
    {"", "24000", "Invalid cursor state"},
    {"", "25000", "Invalid transaction state"},
    {"", "25S01", "Transaction state"},
    {"", "25S02", "Transaction is still active"},
    {"", "25S03", "Transaction is rolled back"},
    {"", "28000", "Invalid authorization specification"},
    {"", "34000", "Invalid cursor name"},
    {"", "3C000", "Duplicate cursor name"},
    {"", "3D000", "Invalid catalog name"},
    {"", "3F000", "Invalid schema name"},
    {"", "40001", "Serialization failure"},
    {"", "40002", "Integrity constraint violation"},
    {"", "40003", "Statement completion unknown"},
    {"37000", "42000", "Syntax error or access violation"},
    {"S0001", "42S01", "Base table or view already exists"},
    {"S0002", "42S02", "Base table or view not found"},
    {"S0011", "42S11", "Index already exists"},
    {"S0012", "42S12", "Index not found"},
    {"S0021", "42S21", "Column already exists"},
    {"S0022", "42S22", "Column not found"},
    {"S0023", "42S23", ""},
    {"", "44000", "WITH CHECK OPTION violation"},
    {"S1000", "HY000", "General error"},
    {"S1001", "HY001", "Memory allocation error"},
    {"S1003", "HY003", "Invalid application buffer type"},
    {"S1004", "HY004", "Invalid SQL data type"},
    {"S1010", "HY007", "Associated statement is not prepared"},
    {"S1008", "HY008", "Operation canceled"},
    {"S1009", "HY009", "Invalid use of null pointer"},
    {"S1010", "HY010", "Function sequence error"},
    {"S1011", "HY011", "Attribute cannot be set now"},
    {"S1012", "HY012", "Invalid transaction operation code"},
    {"", "HY013", "Memory management error"},
    {"", "HY014", "Limit on the number of handles exceeded"},
    {"", "HY015", "No cursor name available"},
    {"", "HY016", "Cannot modify an implementation row descriptor"},
    {"", "HY017", "Invalid use of an automatically allocated descriptor handle"},
    {"70100", "HY018", "Server declined cancel request"},
    {"22003", "HY019", "Non-character and non-binary data sent in pieces"},
    {"", "HY020", "Attempt to concatenate a null value"},
    {"", "HY021", "Inconsistent descriptor information"},
    {"S1009", "HY024", "Invalid attribute value"},
    {"S1090", "HY090", "Invalid string or buffer length"},
    {"S1091", "HY091", "Invalid descriptor field identifier"},
    {"S1092", "HY092", "Invalid attribute/option identifier"},
    {"", "HY095", "Function type out of range"},
    {"S1096", "HY096", "Invalid information type"},
    {"S1097", "HY097", "Column type out of range"},
    {"S1098", "HY098", "Scope type out of range"},
    {"S1099", "HY099", "Nullable type out of range"},
    {"S1100", "HY100", "Uniqueness option type out of range"},
    {"S1101", "HY101", "Accuracy option type out of range"},
    {"S1103", "HY103", "Invalid retrieval code"},
    {"S1104", "HY104", "Invalid precision or scale value"},
    {"S1105", "HY105", "Invalid parameter type"},
    {"S1106", "HY106", "Fetch type out of range"},
    {"S1107", "HY107", "Row value out of range"},
    {"S1108", "HY108", ""},
    {"S1109", "HY109", "Invalid cursor position"},
    {"S1110", "HY110", "Invalid driver completion"},
    {"S1111", "HY111", "Invalid bookmark value"},
    {"S1C00", "HYC00", "Optional feature not implemented"},
    {"S1T00", "HYT00", "Timeout expired"},
    {"", "HYT01", "Connection timeout expired"},
    {"", "IM001", "Driver does not support this function"},
    {"", "IM002", "Data source name not found and no default driver specified"},
    {"", "IM003", "Specified driver could not be loaded"},
    {"", "IM004", "Driver's SQLAllocHandle on SQL_HANDLE_ENV failed"},
    {"", "IM005", "Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"},
    {"", "IM006", "Driver's SQLSetConnectAttr failed"},
    {"", "IM007", "No data source or driver specified; dialog prohibited"},
    {"", "IM008", "Dialog failed"},
    {"", "IM009", "Unable to load translation DLL"},
    {"", "IM010", "Data source name too long"},
    {"", "IM011", "Driver name too long"},
    {"", "IM012", "DRIVER keyword syntax error"},
    {"", "IM013", "Trace file error"},
    {"", "IM014", "Invalid name of File DSN"},
    {"", "IM015", "Corrupt file data source"},
};

}  // namespace

// The reference points into the static table and stays valid for the whole run of the program, so
// callers need not copy the entry.
const TSQLStateEntry& SQLStateEntry(TSQLState index) {
  auto i = static_cast<unsigned>(index);
  // Because the index is unsigned, one comparison covers all bad values. An index equal to
  // SQLStateCount, the first past the end, already answers the HY000 entry.
  if (i >= static_cast<unsigned>(SQLStateCount)) i = static_cast<unsigned>(TSQLState::ssHY000);
  return SQLStateTable[i];
}

std::string_view GetSQLState(TSQLState index, int32_t version) {
  const TSQLStateEntry& e = SQLStateEntry(index);
  // An empty ODBC 2 column means that the code is the same in both versions. For ss07009, version
  // 2 gives S1002 and version 3 gives 07009, while ss01004 gives 01004 for both.
  if (version < 3 && !e.ODBC2State.empty()) return e.ODBC2State;
  return e.ODBC3State;
}

std::string_view RecordSQLState(const TODBCError& record, int32_t version) {
  // A record that carries its own code keeps it, whatever the version. The returned view may refer
  // to the record's memory, so it must not be kept longer than the record.
  if (!record.StateText.empty()) return record.StateText;
  return GetSQLState(record.SQLState, version);
}

// Searches the ODBC 3 column only, with an exact match. "24000" therefore finds the invalid cursor
// state and not the 07005 row, which lists it as its ODBC 2 code, and "S1000" finds nothing.
TSQLState SQLStateByODBC3(std::string_view state) {
  // Starts at 1 because row 0 has an empty code, which would otherwise match an empty argument as
  // a real entry.
  for (int i = 1; i < SQLStateCount; ++i)
    if (SQLStateTable[i].ODBC3State == state) return static_cast<TSQLState>(i);
  // Doubles as the answer for an unknown code, so a caller has to treat ssSuccess as not found.
  return TSQLState::ssSuccess;
}

// Turns the result of one value conversion into the state to post. The direction matters only for
// truncated text and binary data.
TSQLState ConvertStatusToSQLState(TConvertStatus status, bool forParameter) {
  using S = TConvertStatus;
  switch (status) {
    case S::csSuccess: return TSQLState::ssSuccess;
    case S::csBinaryTruncated:
    // Cutting off a parameter would send incomplete data to the database, so it is the error
    // 22001. For fetched data it is the warning 01004, and the application still gets the part
    // that fits.
    case S::csStringTruncated: return forParameter ? TSQLState::ss22001 : TSQLState::ss01004;
    case S::csDataTruncated:
    // Losing fractional digits is the warning 01S07 in both directions, unlike the truncation
    // above.
    case S::csFractionTruncated: return TSQLState::ss01S07;
    case S::csInvalidBinaryValue:
    case S::csInvalidBlobValue:
    // These mean that the value does not suit the target type at all, so they share the restricted
    // data type state.
    case S::csInvalidDataMapping: return TSQLState::ss07006;
    case S::csInvalidValueScale:
    case S::csValueOverflow:
    // A scale that does not fit is treated like a number that is too large: all three report
    // 22003.
    case S::csValueOutOfRange: return TSQLState::ss22003;
    // Any status without a case of its own, including one added to the enumeration later, is
    // reported as an invalid character value. A new status that should be a success or a warning
    // needs its own case.
    default: return TSQLState::ss22018;
  }
}

}  // namespace ombrix
