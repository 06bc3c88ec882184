// The value types and enumerations shared by the built-in protocol, the client
// API facade and the MySQL provider: command numbers, session status,
// protocol kinds and client options, the column description, MYSQL_TIME, the
// character-set table, and the helpers for server versions, column flags and
// character sets.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// The command byte that starts every command packet is the ordinal.
enum class TServerCommand : uint8_t {
  scSleep = 0, scQuit, scInitDb, scQuery, scFieldList, scCreateDb, scDropDb, scRefresh,
  scShutdown, scStatistics, scProcessInfo, scConnect, scProcessKill, scDebug, scPing, scTime,
  scDelayedInsert, scChangeUser, scBunLogDump, scTableDump, scConnectOut, scRegisterSlave,
  scPrepare, scExecute, scLongData, scCloseStmt, scResetStmt, scSetOption, scFetch, scDaemon,
  scBinlogDumpGtid, scResetConnection
};

enum class TMySqlStatus : uint8_t { msReady, msGetResult, msUseResult };

enum class MYSQL_PROTOCOL_TYPE : uint8_t {
  MYSQL_PROTOCOL_DEFAULT = 0,
  MYSQL_PROTOCOL_TCP,
  MYSQL_PROTOCOL_SOCKET,
  MYSQL_PROTOCOL_PIPE,
  MYSQL_PROTOCOL_MEMORY,
  MYSQL_PROTOCOL_SSL
};

enum class TMySqlOption : uint8_t {
  MYSQL_OPT_CONNECT_TIMEOUT = 0,
  MYSQL_OPT_COMPRESS,
  MYSQL_OPT_NAMED_PIPE,
  MYSQL_INIT_COMMAND,
  MYSQL_READ_DEFAULT_FILE,
  MYSQL_READ_DEFAULT_GROUP,
  MYSQL_SET_CHARSET_DIR,
  MYSQL_SET_CHARSET_NAME,
  MYSQL_OPT_LOCAL_INFILE,
  MYSQL_OPT_PROTOCOL,
  MYSQL_SHARED_MEMORY_BASE_NAME,
  MYSQL_OPT_READ_TIMEOUT,
  MYSQL_OPT_WRITE_TIMEOUT,
  MYSQL_OPT_USE_RESULT,
  MYSQL_OPT_USE_REMOTE_CONNECTION,
  MYSQL_OPT_USE_EMBEDDED_CONNECTION,
  MYSQL_OPT_GUESS_CONNECTION,
  MYSQL_SET_CLIENT_IP,
  MYSQL_SECURE_AUTH,
  // May the client ask the server for its RSA key over a connection without
  // TLS (and encrypt the password to a key no certificate vouches for)?
  MYSQL_OPT_GET_SERVER_PUBLIC_KEY
};

// A MySQL column type number as the protocol carries it.
using TMySqlFieldType = uint8_t;

// The protocol's column type numbers (the one list every layer uses).
namespace myct {
constexpr TMySqlFieldType Decimal = 0, Tiny = 1, Short = 2, Long = 3, Float = 4, Double = 5,
                          Null = 6, Timestamp = 7, LongLong = 8, Int24 = 9, Date = 10, Time = 11,
                          DateTime = 12, Year = 13, NewDate = 14, Varchar = 15, Bit = 16,
                          Json = 245, NewDecimal = 246, Enum = 247, Set = 248, TinyBlob = 249,
                          MediumBlob = 250, LongBlob = 251, Blob = 252, VarString = 253,
                          String = 254, Geometry = 255;
}  // namespace myct

// Column flag bits.
constexpr int32_t NOT_NULL_FLAG = 0x0001;
constexpr int32_t PRI_KEY_FLAG = 0x0002;
constexpr int32_t UNIQUE_KEY_FLAG = 0x0004;
constexpr int32_t MULTIPLE_KEY_FLAG = 0x0008;
constexpr int32_t UNSIGNED_FLAG = 0x0020;
constexpr int32_t ZEROFILL_FLAG = 0x0040;
constexpr int32_t BINARY_FLAG = 0x0080;
constexpr int32_t AUTO_INCREMENT_FLAG = 0x0200;
constexpr int32_t NUM_FLAG = 0x8000;

struct TMySqlFieldInfo {
  AnsiString Name;
  AnsiString BaseName;
  AnsiString Table;
  AnsiString BaseTable;
  AnsiString Database;
  AnsiString Default;
  uint32_t Length = 0;
  int32_t Decimals = 0;
  int32_t MaxLength = 0;
  int32_t Flags = 0;
  int32_t CharsetNr = 0;
  TMySqlFieldType Type = 0;
};
using TMySqlFieldInfos = std::vector<TMySqlFieldInfo>;
// Column descriptions, read-only once made: results whose column
// definitions came as the same bytes share one list.
using TMySqlSharedFieldInfos = std::shared_ptr<const TMySqlFieldInfos>;

struct MYSQL_TIME {
  uint32_t year = 0;
  uint32_t month = 0;
  uint32_t day = 0;
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t second_part = 0;  // microseconds
  uint8_t neg = 0;
  int32_t time_type = 0;     // 1: date and time
};

// Answers a question of the dialog authentication: (question, out answer).
using TMyDialogAuthPluginEvent = std::function<void(const AnsiString& Question, AnsiString& Answer)>;

void MySQLFieldInfo(TMySqlFieldInfo& Info, std::string_view Name, std::string_view BaseName,
                    std::string_view Table, std::string_view BaseTable,
                    std::string_view Database, std::string_view Default, uint32_t Length,
                    int32_t Decimals, int32_t MaxLength, int32_t Flags, int32_t CharsetNr,
                    TMySqlFieldType Type);

bool IsNumField(const TMySqlFieldInfo& Info);
bool IsNotNull(const TMySqlFieldInfo& Info);
bool IsPrimaryKey(const TMySqlFieldInfo& Info);
bool IsUniqueKey(const TMySqlFieldInfo& Info);
bool IsMultipleKey(const TMySqlFieldInfo& Info);
bool IsUnsigned(const TMySqlFieldInfo& Info);
bool IsZeroFill(const TMySqlFieldInfo& Info);
bool IsBinary(const TMySqlFieldInfo& Info);
bool IsAutoIncrement(const TMySqlFieldInfo& Info);

int32_t GetCharsetId(const AnsiString& Name);
AnsiString GetCharsetName(int32_t Id);
int32_t GetCharsetWidth(const AnsiString& Name);

// Splits a server version text into its numbers. A replication prefix
// "5.5.5-" before the real version is dropped. Missing parts read as 0, so
// "8.0" gives 8, 0, 0; a text that does not start with digits gives zeros.
void DecodeVersion(const AnsiString& Version, int32_t& Major, int32_t& Minor, int32_t& Release,
                   bool& IsMariaDB);

// DateTime counts days from 1899-12-30 (fraction: time of day).
MYSQL_TIME DateTimeToMYSQL_TIME(double DateTime);

}  // namespace ombrix
