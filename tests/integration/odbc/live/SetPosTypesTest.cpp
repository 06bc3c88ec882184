// Positioned writes of every C type into every column kind of a table,
// against the harness's MariaDB, in process: each value goes through
// SQLSetPos(SQL_UPDATE), SQLSetPos(SQL_ADD) and SQLBulkOperations(SQL_ADD),
// and the server's table must then hold it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "integration/TestPeers.h"
#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Exports.h"
#include "odbc/mysql/ODBC_MySQL.h"
#include "integration/odbc/live/LiveSupport.h"

namespace ombrix {
namespace {

// Writes one value per table row of a case list through a bound column and compares what the
// server stored with the expected text. A case names the target column, the C type and the source
// value; Fill turns it into a typed buffer inside AppValue, and the test binds that buffer once
// for fetching and for the three writes. Because a fetch overwrites bound buffers, Fill has to run
// again before a write, on the same AppValue so that the bound addresses stay valid. The server's
// copy is read back as text by row id.
constexpr SQLSMALLINT C_CHAR = 1, C_WCHAR = -8, C_SLONG = -16, C_SSHORT = -15, C_SBIGINT = -25, C_DOUBLE = 8,
                      C_FLOAT = 7, C_BINARY = -2, C_DATE = 9, C_TIME = 10, C_TIMESTAMP = 11, C_TYPE_DATE = 91,
                      C_TYPE_TIME = 92, C_TYPE_TIMESTAMP = 93, C_STINYINT = -26, C_UTINYINT = -28, C_USHORT = -17,
                      C_ULONG = -18, C_UBIGINT = -27, C_BIT = -7, C_GUID = -11;
constexpr SQLINTEGER kCursorType = 6, kRowArraySize = 27;
constexpr SQLUSMALLINT kUpdate = 2, kAdd = 4;
constexpr SQLLEN kNTS = -3;

using test::Int;
using test::U;

// One application value: whichever member the case's C type reads.
struct AppValue {
  char Text[32];
  char16_t Wide[32];
  int8_t I8;
  uint8_t U8;
  int16_t I16;
  uint16_t U16;
  int32_t I32;
  uint32_t U32;
  int64_t I64;
  uint64_t U64;
  // Laid out like ODBC's SQLGUID, 16 bytes, since the driver reads the bound address as that
  // structure.
  struct {
    uint32_t D1;
    uint16_t D2, D3;
    uint8_t D4[8];
  } Guid;
  float F32;
  double F64;
  // Holds at most four bytes, so a binary case's text must not be longer; the longest one here has
  // two.
  uint8_t Bytes[4];
  struct {
    int16_t Year;
    uint16_t Month, Day;
  } Date;
  struct {
    uint16_t Hour, Minute, Second;
  } Time;
  // Six 16-bit fields take 12 bytes, so Fraction follows without padding and the whole matches
  // ODBC's 16-byte timestamp structure.
  struct {
    int16_t Year;
    uint16_t Month, Day, Hour, Minute, Second;
    uint32_t Fraction;
  } Stamp;
};

struct Case {
  const char* Column;
  SQLSMALLINT CType;
  const char* Text;  // for the character and binary types
  double Number;     // for the numeric types
  int Fields[6];     // for the date and time structures: Y M D h m s
  // The text the server gives for the column afterwards, in the column's own format: 12.5 written
  // to DECIMAL(10,2) is expected as "12.50", and binary as hex digits.
  const char* Stored;
};

// Fills the value for a case and answers its buffer and length.
void* Fill(AppValue& v, const Case& c, SQLLEN& length) {
  // Clears what a fetch or an earlier fill left. The wide case also depends on it for its
  // terminator, because only the characters themselves are copied.
  std::memset(&v, 0, sizeof v);
  length = 0;
  switch (c.CType) {
    case C_CHAR:
      std::strcpy(v.Text, c.Text);
      // The length tells the driver to look for the terminator, so the fetch's own length must not
      // survive here.
      length = kNTS;
      return v.Text;
    case C_WCHAR: {
      const std::u16string w = U(c.Text);
      std::memcpy(v.Wide, w.data(), w.size() * 2);
      length = kNTS;
      return v.Wide;
    }
    case C_BINARY:
      // Binary data has no terminator and needs its real byte count. strlen supplies it, so a
      // binary case cannot contain a zero byte.
      length = static_cast<SQLLEN>(std::strlen(c.Text));
      std::memcpy(v.Bytes, c.Text, static_cast<size_t>(length));
      return v.Bytes;
    case C_STINYINT: v.I8 = static_cast<int8_t>(c.Number); return &v.I8;
    case C_UTINYINT:
    case C_BIT: v.U8 = static_cast<uint8_t>(c.Number); return &v.U8;
    case C_USHORT: v.U16 = static_cast<uint16_t>(c.Number); return &v.U16;
    case C_ULONG: v.U32 = static_cast<uint32_t>(c.Number); return &v.U32;
    case C_UBIGINT: v.U64 = static_cast<uint64_t>(c.Number); return &v.U64;
    // Ignores the case's values: the fixed bytes 1 to 16 make any swapped field visible in the
    // expected 01020304-0506-0708-090A-0B0C0D0E0F10.
    case C_GUID: v.Guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}}; return &v.Guid;
    case C_SSHORT: v.I16 = static_cast<int16_t>(c.Number); return &v.I16;
    case C_SLONG: v.I32 = static_cast<int32_t>(c.Number); return &v.I32;
    case C_SBIGINT: v.I64 = static_cast<int64_t>(c.Number); return &v.I64;
    case C_FLOAT: v.F32 = static_cast<float>(c.Number); return &v.F32;
    case C_DOUBLE: v.F64 = c.Number; return &v.F64;
    case C_DATE:
    case C_TYPE_DATE:
      v.Date = {static_cast<int16_t>(c.Fields[0]), static_cast<uint16_t>(c.Fields[1]),
                static_cast<uint16_t>(c.Fields[2])};
      return &v.Date;
    case C_TIME:
    case C_TYPE_TIME:
      // Times sit at indexes 3 to 5, which is why the time cases start with three zeros.
      v.Time = {static_cast<uint16_t>(c.Fields[3]), static_cast<uint16_t>(c.Fields[4]),
                static_cast<uint16_t>(c.Fields[5])};
      return &v.Time;
    // Serves both timestamp types, and would also catch a C type that has no case above, so a new
    // type needs its own branch. The fraction stays 0, as DATETIME without a precision keeps whole
    // seconds.
    default:
      v.Stamp = {static_cast<int16_t>(c.Fields[0]), static_cast<uint16_t>(c.Fields[1]),
                 static_cast<uint16_t>(c.Fields[2]), static_cast<uint16_t>(c.Fields[3]),
                 static_cast<uint16_t>(c.Fields[4]), static_cast<uint16_t>(c.Fields[5]), 0};
      return &v.Stamp;
  }
}

class LiveSetPosTypesTest : public test::LiveOdbcTest {};

TEST_F(LiveSetPosTypesTest, EveryCTypeIsWrittenIntoEveryColumnKind) {
  const std::string table = "spt_kinds";
  // A failed ASSERT leaves the test before its final DROP, so a table from an earlier run may
  // still be there.
  Run("DROP TABLE IF EXISTS " + table);
  // Every column but id accepts NULL, so a row can be made from its id alone and a case can write
  // a single column.
  Run("CREATE TABLE " + table +
      " (id INT PRIMARY KEY, i INT, u BIGINT UNSIGNED, f DOUBLE, n DECIMAL(10,2), c VARCHAR(40), x TEXT, d DATE, "
      "t TIME, ts DATETIME, b VARBINARY(16)) CHARACTER SET utf8mb4");
  // A literal such as "\xC3\xA4" "bc" is split because b and c are hex digits and would otherwise
  // be taken into the escape.
  const Case cases[] = {
      {"i", C_SLONG, nullptr, 42, {}, "42"},
      {"i", C_SSHORT, nullptr, -7, {}, "-7"},
      {"i", C_SBIGINT, nullptr, 42, {}, "42"},
      {"i", C_DOUBLE, nullptr, 42, {}, "42"},
      {"i", C_STINYINT, nullptr, -5, {}, "-5"},
      {"i", C_UTINYINT, nullptr, 200, {}, "200"},
      {"i", C_USHORT, nullptr, 60000, {}, "60000"},
      {"i", C_ULONG, nullptr, 7, {}, "7"},
      {"i", C_BIT, nullptr, 1, {}, "1"},
      {"i", C_CHAR, "42", 0, {}, "42"},
      {"u", C_UBIGINT, nullptr, 4000000000.0, {}, "4000000000"},
      {"u", C_SBIGINT, nullptr, 5, {}, "5"},
      {"i", C_WCHAR, "42", 0, {}, "42"},
      {"f", C_DOUBLE, nullptr, 2.5, {}, "2.5"},
      {"f", C_FLOAT, nullptr, 2.5, {}, "2.5"},
      {"f", C_SLONG, nullptr, 3, {}, "3"},
      {"f", C_CHAR, "2.5", 0, {}, "2.5"},
      {"n", C_CHAR, "12.34", 0, {}, "12.34"},
      {"n", C_DOUBLE, nullptr, 12.5, {}, "12.50"},
      {"n", C_SLONG, nullptr, 7, {}, "7.00"},
      {"c", C_CHAR, "abc", 0, {}, "abc"},
      {"c", C_WCHAR, "\xC3\xA4" "bc", 0, {}, "\xC3\xA4" "bc"},
      {"c", C_SLONG, nullptr, 42, {}, "42"},
      {"c", C_TYPE_DATE, nullptr, 0, {2024, 5, 6}, "2024-05-06"},
      {"c", C_TYPE_TIMESTAMP, nullptr, 0, {2024, 5, 6, 7, 8, 9}, "2024-05-06 07:08:09"},
      {"c", C_DOUBLE, nullptr, 2.5, {}, "2.5"},
      {"c", C_GUID, nullptr, 0, {}, "01020304-0506-0708-090A-0B0C0D0E0F10"},
      {"x", C_CHAR, "long text", 0, {}, "long text"},
      {"x", C_WCHAR, "\xE4\xB8\xAD text", 0, {}, "\xE4\xB8\xAD text"},
      {"d", C_DATE, nullptr, 0, {2024, 5, 6}, "2024-05-06"},
      {"d", C_TYPE_DATE, nullptr, 0, {2024, 5, 6}, "2024-05-06"},
      {"d", C_TYPE_TIMESTAMP, nullptr, 0, {2024, 5, 6, 0, 0, 0}, "2024-05-06"},
      {"d", C_CHAR, "2024-05-06", 0, {}, "2024-05-06"},
      {"t", C_TIME, nullptr, 0, {0, 0, 0, 7, 8, 9}, "07:08:09"},
      {"t", C_TYPE_TIME, nullptr, 0, {0, 0, 0, 7, 8, 9}, "07:08:09"},
      {"t", C_CHAR, "07:08:09", 0, {}, "07:08:09"},
      {"ts", C_TIMESTAMP, nullptr, 0, {2024, 5, 6, 7, 8, 9}, "2024-05-06 07:08:09"},
      {"ts", C_TYPE_TIMESTAMP, nullptr, 0, {2024, 5, 6, 7, 8, 9}, "2024-05-06 07:08:09"},
      {"ts", C_DATE, nullptr, 0, {2024, 5, 6}, "2024-05-06 00:00:00"},
      {"ts", C_TYPE_DATE, nullptr, 0, {2024, 5, 6}, "2024-05-06 00:00:00"},
      {"ts", C_CHAR, "2024-05-06 07:08:09", 0, {}, "2024-05-06 07:08:09"},
      {"b", C_BINARY, "\x01\x02", 0, {}, "0102"},
      {"b", C_CHAR, "ab", 0, {}, "6162"},
  };
  int k = 0;
  for (const Case& c : cases) {
    ++k;
    SCOPED_TRACE(std::string(c.Column) + " bound as C type " + std::to_string(c.CType));
    // Each case starts from the single row 1 with NULL in the tested column, so a value left by
    // the previous case cannot pass for this one's.
    Exec("DELETE FROM " + table);
    Exec("INSERT INTO " + table + " (id) VALUES (1)");
    // The cursor must be closed before its type can be set again, and the unbinding drops
    // addresses of the previous pass's local variables.
    SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
    SQLFreeStmt(FStmt, 2 /* SQL_UNBIND */);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kCursorType, Int(3 /* static */), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(FStmt, kRowArraySize, Int(1), 0), SQL_SUCCESS);
    ASSERT_EQ(ExecDirect("SELECT id, " + std::string(c.Column) + " FROM " + table + " ORDER BY id"), SQL_SUCCESS)
        << D();
    SQLINTEGER id = 0;
    SQLLEN idLen = 0, length = 0;
    AppValue v;
    ASSERT_EQ(SQLBindCol(FStmt, 1, C_SLONG, &id, 0, &idLen), SQL_SUCCESS);
    void* buffer = Fill(v, c, length);
    // Only character and binary buffers need a size, in bytes: 32, 64 and 4. ODBC ignores it for
    // fixed-length types, hence 0.
    const SQLLEN capacity = c.CType == C_CHAR ? sizeof v.Text : c.CType == C_WCHAR ? sizeof v.Wide
                            : c.CType == C_BINARY ? sizeof v.Bytes : 0;
    ASSERT_EQ(SQLBindCol(FStmt, 2, c.CType, buffer, capacity, &length), SQL_SUCCESS) << D();
    ASSERT_EQ(SQLFetch(FStmt), SQL_SUCCESS) << D();
    // Bytes are compared as hex, so "ab" reads back as 6162 whatever the character set.
    const std::string read =
        std::string(c.Column) == "b" ? "HEX(b)" : "CAST(" + std::string(c.Column) + " AS CHAR)";
    auto stored = [&](int row) {
      // A column that was never written shows up as the word NULL in the failure message.
      return Value("SELECT IFNULL(" + read + ", 'NULL') FROM " + table + " WHERE id = " + std::to_string(row));
    };
    // Update of the fetched row.
    Fill(v, c, length);
    // The fetch replaced the buffer and its length with the row's NULL, so the refill above is
    // what gets written. Row 1 is the only row of the rowset; id still holds the fetched 1.
    EXPECT_EQ(SQLSetPos(FStmt, 1, kUpdate, 0), SQL_SUCCESS) << "update: " << D();
    EXPECT_EQ(stored(1), c.Stored) << "update";
    // A row added through SQLSetPos, and one through SQLBulkOperations.
    for (SQLUSMALLINT op : {kAdd, static_cast<SQLUSMALLINT>(kAdd + 100)}) {
      // kAdd + 100 merely marks the bulk pass and is never handed to the driver; both passes use
      // kAdd.
      const bool bulk = op != kAdd;
      // An add takes its key from the bound id as well. The first case adds rows 201 and 301,
      // clear of the fetched row 1 and of each other.
      id = (bulk ? 300 : 200) + k;
      idLen = 0;
      Fill(v, c, length);
      const SQLRETURN rc = bulk ? SQLBulkOperations(FStmt, kAdd) : SQLSetPos(FStmt, 1, kAdd, 0);
      EXPECT_EQ(rc, SQL_SUCCESS) << (bulk ? "bulk add: " : "add: ") << D();
      EXPECT_EQ(stored(id), c.Stored) << (bulk ? "bulk add" : "add");
    }
  }
  SQLFreeStmt(FStmt, 0 /* SQL_CLOSE */);
  Run("DROP TABLE " + table);
}

}  // namespace
}  // namespace ombrix
