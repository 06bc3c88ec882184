// The MySQL connection: options by property id, connect and disconnect over
// the client API facade, character-set choice, escaping mode, isolation
// level, current database and the error hook.
#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "mysql/client/MyCall.h"
#include "mysql/client/MySqlApiClient.h"
#include "mysql/client/MySqlApiDirect.h"
#include "mysql/client/MySqlApiEmbedded.h"
#include "mysql/client/MySqlErrors.h"
#include "mysql/client/MySqlSession.h"
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesCommand.h"
#include "mysql/provider/MyClassesInfo.h"
#include "mysql/provider/MyConnectionString.h"
#include "mysql/provider/MyLoader.h"
#include "mysql/provider/MyMetaData.h"
#include "runtime/NXFunctions.h"

namespace ombrix {

namespace {

// Set in a reply's status flags while the session's sql_mode holds
// NO_BACKSLASH_ESCAPES.
constexpr uint32_t kStatusNoBackslashEscapes = 0x0200;
// Set in a reply's status flags while a transaction is open on the session,
// and while the session runs in autocommit.
constexpr uint32_t kStatusInTransaction = 0x0001;
constexpr uint32_t kStatusAutoCommit = 0x0002;

// Handled by the ODBC connection, not here.
constexpr int32_t kMappingTimeStampAsVarChar = 1032;

constexpr const char* kEmbDirParams[] = {"--basedir", "--datadir", "--character-sets-dir",
                                         "--tmpdir", "--log-bin", "--log-bin-index"};

AnsiString TrimAscii(const AnsiString& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == AnsiString::npos) return AnsiString();
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

AnsiString& ProjectOutputDir() {
  static AnsiString dir;
  return dir;
}

class TMySQLConnectionClassRec : public TNXConnectionClass {
public:
  const char* ClassName() const override { return "TMySQLConnection"; }
  std::unique_ptr<TNXConnection> Create() const override {
    return std::make_unique<TMySQLConnection>();
  }
};

const TMySQLConnectionClassRec kConnectionClass;

[[noreturn]] void ClassNotAvailable(const char* what) {
  throw Exception(Format("The MySQL %s class is not available", {AnsiString(what)}));
}

const char* IsolationStatement(TNXIsolationLevel level) {
  switch (level) {
    case TNXIsolationLevel::ilReadCommitted:
      return "SET SESSION TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case TNXIsolationLevel::ilReadUnCommitted:
      return "SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case TNXIsolationLevel::ilRepeatableRead:
      return "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case TNXIsolationLevel::ilIsolated:
      return "SET SESSION TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
}

}  // namespace

TMySQLProviderClasses& MySQLProviderClasses() {
  static TMySQLProviderClasses classes;
  return classes;
}

void SetMyProjectOutputDir(const AnsiString& dir) { ProjectOutputDir() = dir; }

void CheckDirParam(TStringList& list, const AnsiString& name) {
  const int32_t index = list.IndexOfName(name);
  if (index < 0) return;
  AnsiString value = list.ValueFromIndex(index);
  if (value.empty()) return;
  // A leading backslash goes; a leading "/" starts an absolute path here.
  if (value[0] == '\\') value.erase(0, 1);
  const AnsiString& outDir = ProjectOutputDir();
  if (!value.empty() && value[0] == '.' && name != "--basedir" && !outDir.empty()) {
    AnsiString dir = outDir;
    if (dir.back() != '/' && dir.back() != '\\') dir += '/';
    value = dir + value;
  }
  std::replace(value.begin(), value.end(), '\\', '/');
  list.SetStrings(index, name + "=" + value);
}

// ---- life cycle -------------------------------------------------------------------

TMySQLConnection::TMySQLConnection() {
  SetMySQLAPI();
  SchemaMayHaveChanged();
}

void TMySQLConnection::SchemaMayHaveChanged() {
  static std::atomic<uint64_t> generations{0};
  FSchemaGeneration = ++generations;
}

TMySQLConnection::~TMySQLConnection() {
  try {
    Disconnect();
  } catch (...) {
  }
}

const TNXConnectionClass* TMySQLConnection::ClassInfo() { return &kConnectionClass; }

void TMySQLConnection::InitCommandProp(TNXCommand* command) {
  command->SetProp(prQueryTimeout, Variant(FConnectionTimeout));
}

const TNXCommandClass* TMySQLConnection::GetCommandClass() {
  if (!MySQLProviderClasses().Command) ClassNotAvailable("command");
  return MySQLProviderClasses().Command;
}

const TNXRecordSetClass* TMySQLConnection::GetRecordSetClass() {
  if (!MySQLProviderClasses().RecordSet) ClassNotAvailable("record set");
  return MySQLProviderClasses().RecordSet;
}

const TNXTransactionClass* TMySQLConnection::GetTransactionClass() {
  return TMySQLTransaction::ClassInfo();
}

const TNXLoaderClass* TMySQLConnection::GetLoaderClass() {
  if (!MySQLProviderClasses().Loader) return TMySQLLoader::ClassRef();
  return MySQLProviderClasses().Loader;
}

const TNXMetaDataClass* TMySQLConnection::GetMetaDataClass() {
  if (!MySQLProviderClasses().MetaData) return TMySQLMetaData::ClassRef();
  return MySQLProviderClasses().MetaData;
}

void TMySQLConnection::SetMySQLAPI() {
  if (FEmbedded)
    FMyAPI = &MyAPIEmbedded();
  else if (FDirect)
    FMyAPI = &MyAPIDirect();
  else
    FMyAPI = &MyAPIClient();
}

void TMySQLConnection::CheckMySQLLib() {
  if (FMyAPI == nullptr) throw Exception(SFacadeNotAvailable);
  if (FMyAPI == &MyAPIEmbedded()) {
    // The server starts with this connection's parameters.
    std::vector<AnsiString> params;
    for (int32_t i = 0; i < FEmbParams.Count(); ++i) params.push_back(FEmbParams.Strings(i));
    MyAPIEmbedded().CheckMySQLLib(params);
    return;
  }
  FMyAPI->CheckMySQLLib();
}

void TMySQLConnection::Lock() { FConnLock.lock(); }
void TMySQLConnection::Release() { FConnLock.unlock(); }

// ---- errors ----------------------------------------------------------------------

void TMySQLConnection::DoError(const Exception& e, bool& fail) {
  if (!FNoFailover) {
    TNXConnection::DoError(e, fail);
    return;
  }
  if (OnError) {
    bool reconnect = false;
    bool reexecute = false;
    TConnLostCause cause = TConnLostCause::clUnknown;
    OnError(e, fail, reconnect, reexecute, 0, cause);
  }
}

void TMySQLConnection::MySQLError() {
  int32_t code = CR_UNKNOWN_ERROR;
  AnsiString text = "Unknown MySQL error";
  AnsiString state;
  if (FMyAPI != nullptr && FMySQL != nullptr) {
    code = static_cast<int32_t>(FMyAPI->mysql_errno(FMySQL));
    // The server writes its messages in the session's character set.
    text = FromSessionText(FMyAPI->mysql_error(FMySQL));
    state = FMyAPI->mysql_sqlstate(FMySQL);
  }
  EMyError error(code, text);
  error.SetSQLState(state);
  RaiseMyError(error);
}

void TMySQLConnection::MySQLStmtError(MYSQL_STMT stmt) {
  EMyError error(static_cast<int32_t>(FMyAPI->mysql_stmt_errno(stmt)), FromSessionText(FMyAPI->mysql_stmt_error(stmt)));
  error.SetSQLState(FMyAPI->mysql_stmt_sqlstate(stmt));
  RaiseMyError(error);
}

bool TMySQLConnection::IsLinkFailureCode(int32_t code) {
  switch (code) {
    case 1053:  // server shutdown in progress
    case 1927:  // connection was killed
    case 2006:  // server has gone away
    case 2013:  // lost connection during query
    case 2055:  // lost connection (with system error)
      return true;
    default:
      return false;
  }
}

namespace {

// The error's text as one line: its lines joined, the socket error codes
// dropped.
WideString OneLine(const WideString& text) {
  WideString out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == WideString::npos) end = text.size();
    WideString line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == u'\r' || line.back() == u' ')) line.pop_back();
    if (!line.empty() && line.rfind(u"Socket Error Code", 0) != 0) {
      if (!out.empty()) out += out.back() == u':' ? u" " : u"; ";
      out += line;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

void TMySQLConnection::RaiseMyError(const EMyError& error) {
  bool fail = true;
  DoError(error, fail);
  if (!fail) throw EMyAbort("Operation aborted");
  if (error.ErrorCode() == CR_MALFORMED_PACKET || error.ErrorCode() == ER_NET_PACKETS_OUT_OF_ORDER) {
    // What the server sent could not be followed: the rest of its answer is
    // still on the wire, so nothing later on the session could be read in
    // step. The session is dropped; the error itself is reported as it is.
    if (FConnected && !GetLinkLost()) {
      if (FMySQL != nullptr)
        if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI)) direct->Abandon(FMySQL);
      FConnected = false;
      SetLinkLost(u"Connection to the server lost: " + OneLine(error.Message()));
    }
    throw error;
  }
  // A message of the server past the client's limit was refused as it came:
  // the rest of it is still on the wire, so the session is lost as if the
  // server had gone (a value too large to send leaves the session as it is).
  const bool outOfStep = error.ErrorCode() == CR_NET_PACKET_TOO_LARGE && FConnected && FMySQL != nullptr &&
                         FMyAPI == &MyAPIDirect() && MyAPIDirect().OutOfStep(FMySQL);
  if (!outOfStep && !IsLinkFailureCode(error.ErrorCode())) throw error;
  if (GetLinkLost()) throw ENXLinkFailure(error.ErrorCode(), GetLinkLostReason());
  // The server is gone or ended the session: the session is dropped without
  // a word to the server, and the connection stays lost until it connects
  // again (nothing is committed: the server rolls back what was open).
  const WideString reason = u"Connection to the server lost: " + OneLine(error.Message());
  if (FMySQL != nullptr)
    if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI)) direct->Abandon(FMySQL);
  FConnected = false;
  SetLinkLost(reason);
  throw ENXLinkFailure(error.ErrorCode(), reason);
}

void TMySQLConnection::CheckSessionAlive() const {
  if (GetLinkLost()) throw ENXLinkFailure(CR_SERVER_GONE_ERROR, GetLinkLostReason());
}

bool TMySQLConnection::ProbeAlive() {
  if (!FConnected || FMySQL == nullptr || GetLinkLost()) return false;
  if (FMyAPI != &MyAPIDirect()) return true;
  // A connection busy on another thread, or reading a result, is in use.
  std::unique_lock<std::recursive_mutex> guard(FConnLock, std::try_to_lock);
  if (!guard.owns_lock() || InFetchingProcess()) return true;
  auto* session = static_cast<TMySqlSession*>(FMySQL);
  const int32_t wait = FConnectionTimeout > 0 ? FConnectionTimeout : 15;
  if (session->ProbeAlive(1000, TNXVio::MonotonicNowMs() + int64_t(wait) * 1000)) return true;
  const AnsiString text = session->ErrorNumber != 0 ? session->ErrorText : AnsiString("the server closed the connection");
  const WideString reason = u"Connection to the server lost: " + OneLine(Utf8ToWide(text));
  MyAPIDirect().Abandon(FMySQL);
  FConnected = false;
  SetLinkLost(reason);
  return false;
}

int64_t TMySQLConnection::GetMaxAllowedPacket() {
  if (FMaxAllowedPacket >= 0) return FMaxAllowedPacket;
  // Asked on the session itself, which must be free for it.
  if (!FConnected || FMySQL == nullptr || GetLinkLost() || InFetchingProcess()) return 0;
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  bool isNull = false;
  const AnsiString value = QueryValue("SELECT @@max_allowed_packet", isNull);
  FMaxAllowedPacket = isNull ? 0 : std::max<int64_t>(std::strtoll(value.c_str(), nullptr, 10), 0);
  return FMaxAllowedPacket;
}

void TMySQLConnection::Check(MYSQL handle) {
  if (handle == nullptr) MySQLError();
}

void TMySQLConnection::Check(int32_t status) {
  if (status != 0) MySQLError();
}

void TMySQLConnection::Check() {
  if (FMySQL != nullptr && FMyAPI->mysql_errno(FMySQL) != 0) MySQLError();
}

void TMySQLConnection::CheckStmt(MYSQL_STMT stmt, int32_t status) {
  if (status != 0) MySQLStmtError(stmt);
}

// ---- connect -----------------------------------------------------------------------

bool TMySQLConnection::TriggersVisibleIn(const AnsiString& database) const {
  return FTriggersVisibleEverywhere ||
         std::find(FTriggersVisibleIn.begin(), FTriggersVisibleIn.end(), database) != FTriggersVisibleIn.end();
}

void TMySQLConnection::SetTriggersVisible(const AnsiString& database) {
  if (database.empty())
    FTriggersVisibleEverywhere = true;
  else if (!TriggersVisibleIn(database))
    FTriggersVisibleIn.push_back(database);
}

void TMySQLConnection::Connect(const AnsiString& connectString) {
  if (FConnected) return;
  FMaxAllowedPacket = -1;
  FSessionSelectLimit = 0;
  FOwnSelectLimit.clear();
  FTrackSeen = FSelectLimitSeen = FCharsetSeen = FDatabaseSeen = FSqlModeSeen = 0;
  FAnsiQuotes = false;
  SchemaMayHaveChanged();
  FTransactionalEngines.clear();
  FTriggersVisibleEverywhere = false;
  FTriggersVisibleIn.clear();
  FServerVersionFull.clear();
  FServerMajor = FServerMinor = FServerRelease = 0;
  FIsMariaDB = false;
  CheckMySQLLib();
  try {
    if (FMySQL != nullptr) {
      Disconnect();
      if (FMySQL != nullptr) AssertionFailed("MyClasses", __LINE__);
    }
    FMySQL = FMyAPI->mysql_init(nullptr);
    Check(FMySQL);
    // The handle is this connection's from here on: a connect that fails
    // closes it again.
    FNativeConnection = true;
    ApplyOptions();

    uint32_t flags = 2;  // found rows
    if (GetIsClient41()) flags |= 0x10000;  // multiple statements
    if (FCompress) flags |= 0x20;
    if (FInteractive) flags |= 0x400;

    const AnsiString server = WideToUtf8(FServer);
    AnsiString host = server.substr(0, server.find(','));
    if (host.empty()) host = "localhost";

    // The handshake's texts in the character set it announces.
    const AnsiString user = EncodeText(FUsername);
    const AnsiString password = EncodeText(FPassword);
    const AnsiString database = EncodeText(Database);
    const int64_t started = TNXVio::MonotonicNowMs();
    Check(FMyAPI->mysql_real_connect(FMySQL, host, user, password, database,
                                     static_cast<uint32_t>(FPort), AnsiString(), flags));
    FConnectMs = TNXVio::MonotonicNowMs() - started;
    FConnected = true;
    FNativeConnection = true;
    TNXConnection::Connect(connectString);

    FServerVersionFull = FMyAPI->mysql_get_server_info(FMySQL);
    DecodeVersion(FServerVersionFull, FServerMajor, FServerMinor, FServerRelease, FIsMariaDB);
    TryToApplyCharset();
    CheckNoBackslashEscapesMode();
    if (FIsolationLevelSet) SetIsolationLevel(FIsolationLevel);
    ApplyAutoCommit();
  } catch (const EFailOver&) {
    // The reconnect logic opened the connection again.
  } catch (...) {
    try {
      Disconnect();
    } catch (...) {
    }
    throw;
  }
}

void TMySQLConnection::ApplyOptions() {
  Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_OPT_CONNECT_TIMEOUT, FConnectionTimeout));
  Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_OPT_GET_SERVER_PUBLIC_KEY,
                              FAllowPublicKeyRetrieval ? 1 : 0));
  DetectUsedCharset();
  FIsUtf8 = FUsedCharset == "utf8" || FUsedCharset == "utf8mb4";
  ApplyCharsetConverter();
  if (FIsUtf8)
    Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_SET_CHARSET_NAME, AnsiString("utf8")));

  auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI);
  if (direct != nullptr) {
    if (!FIsUtf8 && !FUsedCharset.empty())
      Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_SET_CHARSET_NAME, FUsedCharset));
    direct->SetOnDialogAuthPlugin(FMySQL, OnDialogAuthPlugin);
    direct->SetIsUtf8(FMySQL, FIsUtf8);
    direct->SetIOHandler(FMySQL, FIOHandler);
    direct->SetOptions(FMySQL, FHttpOptions.get(), FProxyOptions.get(), FSSLOptions.get(),
                       FSSHOptions.get());
    direct->SetIPVersion(FMySQL, FIPVersion);
    direct->SetConnectDeadline(FMySQL, FConnectDeadlineMs);
  }

  switch (FProtocol) {
    case TMyProtocol::mpSSL:
    case TMyProtocol::mpSSLHttp: {
      TSSLOptions& ssl = *FSSLOptions;
      std::replace(ssl.Key.begin(), ssl.Key.end(), u'\\', u'/');
      std::replace(ssl.Cert.begin(), ssl.Cert.end(), u'\\', u'/');
      std::replace(ssl.CA.begin(), ssl.CA.end(), u'\\', u'/');
      FMyAPI->mysql_ssl_set(FMySQL, WideToUtf8(ssl.Key), WideToUtf8(ssl.Cert), WideToUtf8(ssl.CA),
                            AnsiString(), WideToUtf8(ssl.Cipher));
      break;
    }
    case TMyProtocol::mpHttp:
      if (direct == nullptr) throw Exception(SWrongProtocol);
      break;
    case TMyProtocol::mpTCP:
    case TMyProtocol::mpPipe:
    case TMyProtocol::mpMemory:
      if (GetIsClient41()) {
        const int32_t value = FProtocol == TMyProtocol::mpTCP ? 1 : FProtocol == TMyProtocol::mpPipe ? 3 : 4;
        Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_OPT_PROTOCOL, value));
        const AnsiString server = WideToUtf8(FServer);
        const size_t comma = server.find(',');
        if (FProtocol == TMyProtocol::mpMemory && comma != AnsiString::npos)
          Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_SHARED_MEMORY_BASE_NAME,
                                      server.substr(comma + 1)));
      } else if (FProtocol == TMyProtocol::mpPipe) {
        Check(FMyAPI->mysql_options(FMySQL, TMySqlOption::MYSQL_OPT_NAMED_PIPE, 0));
      }
      break;
    case TMyProtocol::mpDefault:
      break;
    default:
      throw Exception(SWrongProtocol);
  }
}

void TMySQLConnection::Disconnect() {
  if (FMySQL != nullptr && FNativeConnection && FMyAPI != nullptr) FMyAPI->mysql_close(FMySQL);
  FMySQL = nullptr;
  FConnected = false;
  FSessionSelectLimit = 0;
  FOwnSelectLimit.clear();
  FTrackSeen = FSelectLimitSeen = FCharsetSeen = FDatabaseSeen = FSqlModeSeen = 0;
  FAnsiQuotes = false;
  SchemaMayHaveChanged();
  // A transaction of a lost connection ended with it on the server.
  if (GetLinkLost() && FInternalTransaction) FInternalTransaction->Reset();
}

void TMySQLConnection::Open(const AnsiString& connectionString) {
  SetConnectionString(connectionString);
  Connect(AnsiString());
}

void TMySQLConnection::SetConnectionString(const AnsiString& connectionString) {
  TMyConnectionStringBuilder builder(
      [this](int32_t code) {
        Variant v(false);
        if (code != kMappingTimeStampAsVarChar) GetProp(code, v);
        return v;
      },
      [this](int32_t code, const Variant& value) {
        if (code != kMappingTimeStampAsVarChar) SetProp(code, value);
      });
  builder.SetConnectionString(connectionString);
}

// ---- character set and escaping mode -------------------------------------------------------

bool TMySQLConnection::IsUtf8mb4Supported() const {
  // Before the server has answered its version is not known; the choice is
  // made again after the connect.
  if (!FConnected && FServerMajor == 0) return true;
  return FServerMajor > 5 ||
         (FServerMajor == 5 && (FServerMinor > 5 || (FServerMinor == 5 && FServerRelease >= 3)));
}

void TMySQLConnection::DetectUsedCharset() {
  // utf8mb4 wherever the server has it and no key names the 3-byte utf8, so
  // that characters outside the BMP are not replaced.
  const AnsiString unicode = IsUtf8mb4Supported() ? "utf8mb4" : "utf8";
  if (FUseUnicode)
    FUsedCharset = FCharset == "utf8mb4" ? AnsiString("utf8mb4")
                   : FCharset == "utf8"  ? AnsiString("utf8")
                                         : unicode;
  else
    FUsedCharset = FCharset.empty() ? unicode : FCharset;
}

void TMySQLConnection::ApplyCharsetConverter() {
  FConverter = FIsUtf8 ? nullptr : CharsetConverter(FUsedCharset);
}

void TMySQLConnection::TryToApplyCharset() {
  if (FServerMajor < 4 || (FServerMajor == 4 && FServerMinor == 0)) {
    FUseUnicode = false;
    FIsUtf8 = false;
    FCharLength = 1;
    ApplyCharsetConverter();
    return;
  }
  DetectUsedCharset();
  if (FUsedCharset.empty()) return;
  if (!IsKnownCharset(FUsedCharset)) throw Exception(Format(SUnknownCharset, {FUsedCharset}));
  const AnsiString names = "SET NAMES '" + FUsedCharset + "'";
  const TMySqlSession* session = StatusSession();
  if (session != nullptr && session->TracksSession()) {
    // The server is also asked to report the variables that the driver
    // follows when the application's own statements change them.
    // MySQL names the isolation level transaction_isolation from 5.7.20 on.
    const bool transactionNames =
        !FIsMariaDB && (FServerMajor > 5 || (FServerMajor == 5 && (FServerMinor > 7 ||
                                                                   (FServerMinor == 7 && FServerRelease >= 20))));
    const AnsiString wanted = AnsiString("character_set_client,character_set_results,sql_select_limit,sql_mode,") +
                              (transactionNames ? "transaction_isolation,transaction_read_only"
                                                : "tx_isolation,tx_read_only");
    try {
      // The sql_mode set to itself is reported with this statement's answer:
      // its ANSI_QUOTES, which no status flag tells, is known without a query.
      ExecSQL(names + ", session_track_system_variables = IF(@@session_track_system_variables = '*', '*', "
                      "CONCAT_WS(',', NULLIF(@@session_track_system_variables, ''), '" + wanted +
              "')), sql_mode = @@session.sql_mode");
    } catch (const Exception&) {
      // A server that refuses the list still takes the character set.
      if (GetLinkLost()) throw;
      ExecSQL(names);
    }
  } else {
    ExecSQL(names);
  }
  FCharLength = static_cast<uint16_t>(GetCharsetWidth(FUsedCharset));
  // The texts sent follow the character set now in force.
  FIsUtf8 = FUsedCharset == "utf8" || FUsedCharset == "utf8mb4";
  ApplyCharsetConverter();
  if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI)) direct->SetIsUtf8(FMySQL, FIsUtf8);
  // What the server reported of this statement is the driver's own setting.
  if (const TMySqlSession* after = StatusSession()) FCharsetSeen = after->TrackSerial;
}

// ---- the session's state as the server reports it ------------------------------------------

namespace {

bool AllDigits(const AnsiString& text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a sql_mode value (names separated by commas) holds the mode.
bool SqlModeHas(const AnsiString& sqlMode, std::string_view mode) {
  const AnsiString upper = UpperAscii(sqlMode);
  size_t from = 0;
  while (from <= upper.size()) {
    size_t end = upper.find(',', from);
    if (end == AnsiString::npos) end = upper.size();
    if (std::string_view(upper).substr(from, end - from) == mode) return true;
    from = end + 1;
  }
  return false;
}

// The later of two reports (either may be missing).
const TMySqlTrackedVariable* Later(const TMySqlTrackedVariable* a, const TMySqlTrackedVariable* b) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  return a->Serial >= b->Serial ? a : b;
}

}  // namespace

bool TMySQLConnection::TracksSession() const {
  const TMySqlSession* session = StatusSession();
  return session != nullptr && session->TracksSession();
}

void TMySQLConnection::FollowSession() {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !session->TracksSession() || session->TrackSerial == FTrackSeen) return;
  const uint64_t serial = session->TrackSerial;
  if (session->DatabaseSerial > FDatabaseSeen) {
    FDatabaseSeen = session->DatabaseSerial;
    const WideString name = DecodeText(session->Database);
    if (name != Database) {
      Database = name;
      SchemaMayHaveChanged();
    }
  }
  // The driver takes the report of its own SET where it sends one: a later
  // report is the application's (its SET, a procedure's).
  if (const TMySqlTrackedVariable* limit = session->TrackedVariable("sql_select_limit");
      limit != nullptr && limit->Serial > FSelectLimitSeen) {
    FSelectLimitSeen = limit->Serial;
    // Also a value equal to the driver's limit in force is the
    // application's (a SET in a statement run under SQL_ATTR_MAX_ROWS). A
    // statement that sets the limit for itself (SET STATEMENT ... FOR) is
    // reported by no server: the session's limit after it is unchanged.
    FOwnSelectLimit = AllDigits(limit->Value) ? limit->Value : AnsiString();
    FSessionSelectLimit = 0;
  }
  // The texts exchanged follow a character set the application put in force
  // for both directions (character_set_client and character_set_results set
  // alike); a set the driver does not know, or two different sets, leave
  // its own. The server does not always report every variable of one SET,
  // so a report of any of them has the session asked for both (once the
  // session is free for it).
  uint64_t latest = 0;
  for (const char* name : {"character_set_client", "character_set_results", "character_set_connection"})
    if (const TMySqlTrackedVariable* v = session->TrackedVariable(name)) latest = std::max(latest, v->Serial);
  // Asked once the session is free for it: the reports are looked at again
  // then.
  if (latest > FCharsetSeen && (session->Status != TMySqlStatus::msReady || InFetchingProcess())) return;
  FTrackSeen = serial;
  if (latest > FCharsetSeen) {
    FCharsetSeen = latest;
    std::vector<std::vector<AnsiString>> rows;
    try {
      rows = QueryFirstRows("SELECT @@character_set_client, @@character_set_results");
    } catch (const Exception&) {
      if (GetLinkLost()) throw;
      return;
    }
    if (rows.empty() || rows[0].size() < 2) return;
    AnsiString charset = LowerAscii(rows[0][0]);
    if (charset == "utf8mb3") charset = "utf8";
    AnsiString other = LowerAscii(rows[0][1]);
    if (other == "utf8mb3") other = "utf8";
    if (other == charset && charset != FUsedCharset && IsKnownCharset(charset)) {
      FUsedCharset = charset;
      FCharLength = static_cast<uint16_t>(GetCharsetWidth(FUsedCharset));
      FIsUtf8 = FUsedCharset == "utf8" || FUsedCharset == "utf8mb4";
      ApplyCharsetConverter();
      if (auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI)) direct->SetIsUtf8(FMySQL, FIsUtf8);
    }
  }
}

const WideString& TMySQLConnection::GetDatabase() {
  FollowSession();
  return Database;
}

bool TMySQLConnection::SessionIsolation(TNXIsolationLevel& level) {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !session->TracksSession()) return false;
  const TMySqlTrackedVariable* reported =
      Later(session->TrackedVariable("transaction_isolation"), session->TrackedVariable("tx_isolation"));
  if (reported == nullptr) return false;
  AnsiString value = UpperAscii(reported->Value);
  std::replace(value.begin(), value.end(), ' ', '-');
  if (value == "READ-UNCOMMITTED")
    level = TNXIsolationLevel::ilReadUnCommitted;
  else if (value == "READ-COMMITTED")
    level = TNXIsolationLevel::ilReadCommitted;
  else if (value == "REPEATABLE-READ")
    level = TNXIsolationLevel::ilRepeatableRead;
  else if (value == "SERIALIZABLE")
    level = TNXIsolationLevel::ilIsolated;
  else
    return false;
  return true;
}

bool TMySQLConnection::SessionReadOnly(bool& readOnly) {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !session->TracksSession()) return false;
  const TMySqlTrackedVariable* reported =
      Later(session->TrackedVariable("transaction_read_only"), session->TrackedVariable("tx_read_only"));
  if (reported == nullptr) return false;
  const AnsiString value = UpperAscii(reported->Value);
  if (value == "ON" || value == "1")
    readOnly = true;
  else if (value == "OFF" || value == "0")
    readOnly = false;
  else
    return false;
  return true;
}

void TMySQLConnection::SettleSessionState() {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !InFetchingProcess() || (session->ServerStatus & SERVER_MORE_RESULTS_EXISTS) == 0) return;
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  FreeSession();
}

void TMySQLConnection::CheckNoBackslashEscapesMode() {
  // The built-in protocol's replies carry the mode in their status flags,
  // which decide it below in any case: no query is needed for it.
  // ANSI_QUOTES has no status flag: the server's report of the sql_mode
  // (asked for with the character set) tells it, else the session is asked.
  const uint64_t reportSeen = FSqlModeSeen;
  FollowSqlMode();
  if (FCheckNoBackslashEscapes && StatusShowsEscaping()) {
    UpdateEscapingFromStatus();
    if (FSqlModeSeen != reportSeen) return;
  }
  if (FCheckNoBackslashEscapes) {
    bool isNull = false;
    const AnsiString mode = QueryValue("SELECT @@session.sql_mode", isNull);
    FBackslashEscapes = !SqlModeHas(mode, "NO_BACKSLASH_ESCAPES");
    FAnsiQuotes = SqlModeHas(mode, "ANSI_QUOTES");
    // The query's own reply may carry a report: the value read is newer.
    FollowSqlMode();
  } else {
    FBackslashEscapes = true;
  }
  UpdateEscapingFromStatus();
}

bool TMySQLConnection::FollowSqlMode() {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !session->TracksSession()) return false;
  const TMySqlTrackedVariable* reported = session->TrackedVariable("sql_mode");
  if (reported == nullptr) return false;
  if (reported->Serial > FSqlModeSeen) {
    FSqlModeSeen = reported->Serial;
    FAnsiQuotes = SqlModeHas(reported->Value, "ANSI_QUOTES");
  }
  return true;
}

bool TMySQLConnection::GetAnsiQuotes() {
  FollowSqlMode();
  return FAnsiQuotes;
}

bool TMySQLConnection::StatusShowsEscaping() const {
  // Every reply of the built-in protocol carries the server's status flags,
  // which say whether NO_BACKSLASH_ESCAPES is in force; a statement that
  // changed the sql_mode is so followed at once. Flags are taken only from a
  // completed, successful reply (an error reply has none).
  if (FMySQL == nullptr || FMyAPI != &MyAPIDirect()) return false;
  const auto* session = static_cast<const TMySqlSession*>(FMySQL);
  return !session->Closed && session->Status == TMySqlStatus::msReady && session->ErrorNumber == 0;
}

void TMySQLConnection::UpdateEscapingFromStatus() {
  if (!StatusShowsEscaping()) return;
  const auto* session = static_cast<const TMySqlSession*>(FMySQL);
  FBackslashEscapes = (session->ServerStatus & kStatusNoBackslashEscapes) == 0;
}

bool TMySQLConnection::GetBackslashEscapes() {
  UpdateEscapingFromStatus();
  return FBackslashEscapes;
}

// ---- statements ------------------------------------------------------------------------

void TMySQLConnection::RunQuery(const AnsiString& sql, AnsiString* firstValue, bool* isNull,
                                std::vector<std::vector<AnsiString>>* firstRows) {
  CheckSessionAlive();
  if (FMySQL == nullptr || FMyAPI == nullptr) throw Exception(SNotConnected);
  // A result still being read (a cursor of the application, while a
  // COMMIT, a SET or a BEGIN of a connection attribute comes) is read on
  // from memory, so that the statement runs in step.
  if (!FreeSession()) throw Exception(SSessionBusy);
  if (isNull) *isNull = true;
  Check(FMyAPI->mysql_real_query(FMySQL, reinterpret_cast<const uint8_t*>(sql.data()),
                                 static_cast<uint32_t>(sql.size())));
  bool first = true;
  for (;;) {
    if (FMyAPI->mysql_field_count(FMySQL) > 0) {
      MYSQL_RES res = FMyAPI->mysql_use_result(FMySQL);
      Check(res);
      bool failed = false;
      if (firstRows != nullptr) firstRows->emplace_back();
      bool firstOfResult = true;
      try {
        while (MYSQL_ROW row = FMyAPI->mysql_fetch_row(res)) {
          if (first && firstValue != nullptr && FMyAPI->mysql_num_fields(res) > 0 &&
              !FMyAPI->_mysql_fetch_value_is_null(row, 0)) {
            *firstValue = FMyAPI->_mysql_fetch_value_str(row, 0);
            if (isNull) *isNull = false;
          }
          if (firstOfResult && firstRows != nullptr) {
            const auto columns = static_cast<int32_t>(FMyAPI->mysql_num_fields(res));
            for (int32_t i = 0; i < columns; ++i)
              firstRows->back().push_back(
                  FMyAPI->_mysql_fetch_value_is_null(row, i) ? AnsiString() : FMyAPI->_mysql_fetch_value_str(row, i));
          }
          firstOfResult = false;
          first = false;
        }
        failed = FMyAPI->mysql_errno(FMySQL) != 0;
      } catch (...) {
        FMyAPI->mysql_free_result(res);
        throw;
      }
      if (failed) {
        // The error text is read before the result is freed.
        EMyError error(static_cast<int32_t>(FMyAPI->mysql_errno(FMySQL)), FromSessionText(FMyAPI->mysql_error(FMySQL)));
        error.SetSQLState(FMyAPI->mysql_sqlstate(FMySQL));
        FMyAPI->mysql_free_result(res);
        RaiseMyError(error);
      }
      FMyAPI->mysql_free_result(res);
    }
    const int32_t next = FMyAPI->mysql_next_result(FMySQL);
    if (next == -1) break;
    Check(next);
  }
}

bool TMySQLConnection::FreeSession(const TMySQLCommand* asking) {
  if (!InFetchingProcess()) return true;
  TMySQLCommand* reader = FReadingCommand;
  // The command whose later results keep the session busy opens the next
  // of them itself.
  if (reader && reader == asking && asking->GetOpenNext()) return true;
  return reader && reader != asking && reader->StoreRest();
}

void TMySQLConnection::ExecSQL(const AnsiString& sql) {
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  RunQuery(sql, nullptr, nullptr);
}

void TMySQLConnection::UseSelectLimit(int64_t limit) {
  FollowSession();
  if (limit < 0) {
    // No limit at all: the default, also over the session's own.
    limit = FOwnSelectLimit.empty() ? 0 : -1;
  } else if (limit > 0 && !FOwnSelectLimit.empty() &&
             std::strtoull(FOwnSelectLimit.c_str(), nullptr, 10) <= static_cast<uint64_t>(limit)) {
    // The session's own limit (the application's SET), when it is as
    // strict, serves the statement as well.
    limit = 0;
  }
  if (limit == FSessionSelectLimit) return;
  // Without a limit of the driver's the session's own stands again.
  RunQuery(limit > 0                              ? "SET SESSION sql_select_limit=" + IntToStr(limit)
           : limit < 0 || FOwnSelectLimit.empty() ? AnsiString("SET SESSION sql_select_limit=DEFAULT")
                                                  : "SET SESSION sql_select_limit=" + FOwnSelectLimit,
           nullptr, nullptr);
  FSessionSelectLimit = limit;
  // The server's report of this SET is the driver's own.
  if (const TMySqlSession* session = StatusSession())
    if (const TMySqlTrackedVariable* reported = session->TrackedVariable("sql_select_limit"))
      FSelectLimitSeen = std::max(FSelectLimitSeen, reported->Serial);
}

AnsiString TMySQLConnection::QueryValue(const AnsiString& sql, bool& isNull) {
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  AnsiString value;
  RunQuery(sql, &value, &isNull);
  return value;
}

std::vector<std::vector<AnsiString>> TMySQLConnection::QueryFirstRows(const AnsiString& sql) {
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  std::vector<std::vector<AnsiString>> rows;
  RunQuery(sql, nullptr, nullptr, &rows);
  return rows;
}

std::unique_ptr<TMyErrors> TMySQLConnection::RequestWarnings() {
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  if (FMySQL == nullptr) throw Exception(SNotConnected);
  std::unique_ptr<TMyErrors> list;
  Check(FMyAPI->mysql_real_query(FMySQL, reinterpret_cast<const uint8_t*>("SHOW WARNINGS"), 13));
  MYSQL_RES res = FMyAPI->mysql_use_result(FMySQL);
  Check(res);
  try {
    const bool threeColumns = FMyAPI->mysql_num_fields(res) >= 3;
    while (MYSQL_ROW row = FMyAPI->mysql_fetch_row(res)) {
      if (!threeColumns) continue;
      auto column = [&](int32_t i) {
        if (FMyAPI->_mysql_fetch_value_is_null(row, i)) return Variant::Null();
        return Variant(FMyAPI->_mysql_fetch_value_str(row, i));
      };
      // The message is in the session's character set.
      const Variant message = column(2);
      AddWarningRow(list, column(0), column(1),
                    message.IsEmptyOrNull() ? message : Variant(FromSessionText(message.AsAnsiString())));
    }
  } catch (...) {
    FMyAPI->mysql_free_result(res);
    throw;
  }
  FMyAPI->mysql_free_result(res);
  Check();
  return list;
}

// ---- session operations ------------------------------------------------------------------

void TMySQLConnection::Ping() {
  CheckSessionAlive();
  if (FMySQL == nullptr || FMyAPI == nullptr) throw Exception(SNotConnected);
  FMyAPI->SetTimeout(FMySQL, FConnectionTimeout);
  if (FMyAPI->mysql_ping(FMySQL) != 0) MySQLError();
}

bool TMySQLConnection::CheckIsValid() {
  bool valid = false;
  if (FMyAPI != nullptr && FMySQL != nullptr) {
    try {
      valid = FMyAPI->mysql_ping(FMySQL) == 0 && FMyAPI->mysql_ping(FMySQL) == 0;
    } catch (...) {
      valid = false;
    }
  }
  FIsValid = valid;
  return valid;
}

void TMySQLConnection::SetIsolationLevel(TNXIsolationLevel value) {
  const char* sql = IsolationStatement(value);
  if (FConnected) ExecSQL(sql);
  FIsolationLevel = value;
  FIsolationLevelSet = true;
}

// ---- commit mode -------------------------------------------------------------------------

const TMySqlSession* TMySQLConnection::StatusSession() const {
  if (FMySQL == nullptr || FMyAPI != &MyAPIDirect()) return nullptr;
  const auto* session = static_cast<const TMySqlSession*>(FMySQL);
  return session->Closed ? nullptr : session;
}

void TMySQLConnection::ApplyAutoCommit() {
  // The server's default may be autocommit off (its configuration, an
  // init_connect): the session is put in the mode the connection stands for.
  // The connect's replies tell the session's mode; without them only a mode
  // other than the usual default is sent.
  const TMySqlSession* session = StatusSession();
  const bool sessionOn = session != nullptr ? (session->ServerStatus & kStatusAutoCommit) != 0 : true;
  if (sessionOn != FAutoCommit) ExecSQL(FAutoCommit ? "SET autocommit=1" : "SET autocommit=0");
}

void TMySQLConnection::SetAutoCommit(bool on) {
  if (FConnected && FMySQL != nullptr) {
    SettleSessionState();
    const TMySqlSession* session = StatusSession();
    if (session == nullptr || !LearnSessionStatus()) {
      // Without the session's flags: the mode is sent (switching on commits
      // what the session holds, the server does so).
      ExecSQL(on ? "SET autocommit=1" : "SET autocommit=0");
    } else {
      const bool sessionOn = (session->ServerStatus & kStatusAutoCommit) != 0;
      const bool open = (session->ServerStatus & kStatusInTransaction) != 0;
      if (sessionOn != on) {
        // From off to on the server commits what is open.
        ExecSQL(on ? "SET autocommit=1" : "SET autocommit=0");
      } else if (on && open) {
        // Autocommit already on, a transaction opened in text (START
        // TRANSACTION, BEGIN): "SET autocommit=1" would leave it open.
        ExecSQL("COMMIT");
      }
    }
    // Whatever was open is committed now, a transaction of the driver's own
    // included.
    if (on && FInternalTransaction) FInternalTransaction->Reset();
  }
  FAutoCommit = on;
}

bool TMySQLConnection::LearnSessionStatus() {
  const TMySqlSession* session = StatusSession();
  if (session == nullptr) return false;
  // A session read from memory keeps the flags its exchange ended with.
  if (session->StatusKnown() || session->FromMemory) return true;
  if (session->Status != TMySqlStatus::msReady || InFetchingProcess() || GetLinkLost()) return false;
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  Check(FMyAPI->mysql_ping(FMySQL));
  return session->StatusKnown();
}

bool TMySQLConnection::SessionAutoCommit() {
  if (!FConnected) return FAutoCommit;
  const TMySqlSession* session = StatusSession();
  if (session == nullptr || !LearnSessionStatus()) return FAutoCommit;
  return (session->ServerStatus & kStatusAutoCommit) != 0;
}

bool TMySQLConnection::SessionInTransaction() {
  if (!FConnected) return false;
  const TMySqlSession* session = StatusSession();
  if (session == nullptr) return !FAutoCommit;
  // Not known (a result still being read after an error): a transaction
  // may be open, and ending it is the safe answer.
  if (!LearnSessionStatus()) return true;
  return (session->ServerStatus & kStatusInTransaction) != 0;
}

bool TMySQLConnection::LostSessionHeldWork() const {
  // The dropped session keeps the flags of its last reply; after an error
  // reply they tell nothing (the failed statement may have opened a
  // transaction).
  if (FMySQL == nullptr || FMyAPI != &MyAPIDirect()) return !FAutoCommit;
  const auto* session = static_cast<const TMySqlSession*>(FMySQL);
  return !session->StatusKnown() || (session->ServerStatus & kStatusInTransaction) != 0 ||
         (session->ServerStatus & kStatusAutoCommit) == 0;
}

void TMySQLConnection::ClearIsolationLevel() {
  FIsolationLevelSet = false;
  FIsolationLevel = TNXIsolationLevel::ilReadCommitted;
}

void TMySQLConnection::ResetSession() {
  SchemaMayHaveChanged();
  FAutoCommit = true;
  ClearIsolationLevel();
  if (!FConnected || FMySQL == nullptr) return;
  std::lock_guard<std::recursive_mutex> guard(FConnLock);
  if (!FreeSession()) throw Exception(SSessionBusy);
  if (FInternalTransaction) FInternalTransaction->Reset();
  auto* direct = dynamic_cast<TMySQLAPIDirect*>(FMyAPI);
  // COM_RESET_CONNECTION: MariaDB 10.2.4 and MySQL 5.7.3 on.
  const bool hasReset = direct != nullptr &&
                        (FIsMariaDB ? FServerMajor > 10 || (FServerMajor == 10 && (FServerMinor > 2 ||
                                                                 (FServerMinor == 2 && FServerRelease >= 4)))
                                    : FServerMajor > 5 || (FServerMajor == 5 && (FServerMinor > 7 ||
                                                                 (FServerMinor == 7 && FServerRelease >= 3))));
  if (hasReset) {
    // Rolls back what is open, drops temporary tables, user variables and
    // prepared statements, and gives every session variable its global value.
    Check(direct->mysql_reset_connection(FMySQL));
    FSessionSelectLimit = 0;
    FOwnSelectLimit.clear();
  } else {
    // What a connect leaves, as far as statements can restore it.
    ExecSQL("ROLLBACK");
    ExecSQL("SET SESSION sql_mode = @@GLOBAL.sql_mode, SESSION time_zone = @@GLOBAL.time_zone, "
            "SESSION tx_isolation = @@GLOBAL.tx_isolation, SESSION autocommit = @@GLOBAL.autocommit");
    FOwnSelectLimit.clear();
    FSessionSelectLimit = std::numeric_limits<int64_t>::min();  // not known: put back below
    UseSelectLimit(0);
  }
  // What a connect applies after the handshake, in the database the
  // connection stands for.
  if (!Database.empty()) Check(FMyAPI->mysql_select_db(FMySQL, EncodeText(Database)));
  TryToApplyCharset();
  CheckNoBackslashEscapesMode();
  if (FIsolationLevelSet) SetIsolationLevel(FIsolationLevel);
  ApplyAutoCommit();
}

void TMySQLConnection::SetDatabase(const WideString& name) {
  // Against the database the session is in (the application may have
  // changed it in its text).
  FollowSession();
  if (name == Database) return;
  SchemaMayHaveChanged();
  if (FConnected && !name.empty()) {
    std::lock_guard<std::recursive_mutex> guard(FConnLock);
    if (!FreeSession()) throw Exception(SSessionBusy);
    Database = name;
    Check(FMyAPI->mysql_select_db(FMySQL, EncodeText(name)));
  } else {
    Database = name;
  }
}

AnsiString TMySQLConnection::GetServerVersion() {
  return Format("%d.%d.%d", {FServerMajor, FServerMinor, FServerRelease});
}

AnsiString TMySQLConnection::GetServerVersionFull() { return FServerVersionFull; }

AnsiString TMySQLConnection::GetClientVersion() {
  // A library loaded only to read its version is unloaded again.
  const bool loaded = FMyAPI != nullptr && FMyAPI->LoadedMySQLLib();
  CheckMySQLLib();
  AnsiString version = FMyAPI->mysql_get_client_info();
  if (!loaded) FMyAPI->FreeMySQLLib();
  return version;
}

bool TMySQLConnection::GetIsClient41() const {
  if (FMyAPI == nullptr) AssertionFailed("MyClasses", __LINE__);
  const TClientStructVer v = FMyAPI->ClientStructVer;
  return v == TClientStructVer::cvDirect || v == TClientStructVer::cv410 ||
         v == TClientStructVer::cv411;
}

bool TMySQLConnection::GetIsServer41() const {
  if (FMyAPI == nullptr) AssertionFailed("MyClasses", __LINE__);
  return FServerMajor > 4 || (FServerMajor == 4 && FServerMinor > 0);
}

bool TMySQLConnection::IsFractionSupported() const {
  if (FMyAPI == nullptr) AssertionFailed("MyClasses", __LINE__);
  return FServerMajor > 5 || (FServerMajor == 5 && FServerMinor > 5) ||
         (FIsMariaDB && FServerMajor == 5 && FServerMinor > 2);
}

uint32_t TMySQLConnection::GetThreadId() const {
  if (FMyAPI == nullptr || FMySQL == nullptr) AssertionFailed("MyClasses", __LINE__);
  return FMyAPI->mysql_thread_id(FMySQL);
}

uint32_t TMySQLConnection::GetLastWarningCount() const {
  if (FMyAPI == nullptr || FMySQL == nullptr) AssertionFailed("MyClasses", __LINE__);
  return FMyAPI->mysql_warning_count(FMySQL);
}

// ---- copying -----------------------------------------------------------------------------

void TMySQLConnection::Assign(TNXConnection* source) {
  TNXConnection::Assign(source);
  auto* src = dynamic_cast<TMySQLConnection*>(source);
  if (src == nullptr) return;
  Database = src->Database;
  FPort = src->FPort;
  FCompress = src->FCompress;
  FUseUnicode = src->FUseUnicode;
  FCharset = src->FCharset;
  FUsedCharset = src->FUsedCharset;
  FIsUtf8 = src->FIsUtf8;
  FConverter = src->FConverter;
  FConnectionTimeout = src->FConnectionTimeout;
  FProtocol = src->FProtocol;
  FOptimizedBigInt = src->FOptimizedBigInt;
  FNullForZeroSerialDate = src->FNullForZeroSerialDate;
  FEmbedded = src->FEmbedded;
  FDirect = src->FDirect;
  FIPVersion = src->FIPVersion;
  FSpare1019 = src->FSpare1019;
  FCheckNoBackslashEscapes = src->FCheckNoBackslashEscapes;
  FInteractive = src->FInteractive;
  FAllowPublicKeyRetrieval = src->FAllowPublicKeyRetrieval;
  FEmbParams.Assign(src->FEmbParams);
  FMyAPI = src->FMyAPI;
}

void TMySQLConnection::AssignConnect(TNXConnection* source) {
  if (source == this) return;
  Disconnect();
  if (source == nullptr) return;
  auto* src = dynamic_cast<TMySQLConnection*>(source);
  if (src == nullptr) AssertionFailed("MyClasses", __LINE__);
  Assign(src);
  FMySQL = src->FMySQL;
  GetInternalTransaction()->AssignConnect(src->GetInternalTransaction());
  FConnected = FMySQL != nullptr;
  FNativeConnection = false;
  // The session is the source's: what its connect found out holds here too.
  FServerVersionFull = src->FServerVersionFull;
  FServerMajor = src->FServerMajor;
  FServerMinor = src->FServerMinor;
  FServerRelease = src->FServerRelease;
  FIsMariaDB = src->FIsMariaDB;
  FBackslashEscapes = src->FBackslashEscapes;
  FAnsiQuotes = src->FAnsiQuotes;
  FCharLength = src->FCharLength;
  FConnectMs = src->FConnectMs;
}

// ---- properties ------------------------------------------------------------------------

void TMySQLConnection::SetEmbParamsStr(const AnsiString& text) {
  FEmbParams.Clear();
  const AnsiString trimmed = TrimAscii(text);
  size_t start = 0;
  while (start <= trimmed.size() && !trimmed.empty()) {
    size_t end = trimmed.find_first_of("\r\n", start);
    if (end == AnsiString::npos) end = trimmed.size();
    FEmbParams.Add(trimmed.substr(start, end - start));
    if (end < trimmed.size() && trimmed[end] == '\r' && end + 1 < trimmed.size() &&
        trimmed[end + 1] == '\n')
      ++end;
    start = end + 1;
  }
  for (const char* name : kEmbDirParams) CheckDirParam(FEmbParams, name);
}

bool TMySQLConnection::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prConnectionTimeout:
      FConnectionTimeout = value.AsInteger();
      if (FConnected && FMySQL != nullptr) FMyAPI->SetTimeout(FMySQL, FConnectionTimeout);
      return true;
    case prDatabase: SetDatabase(value.AsWideString()); return true;
    case prPort: FPort = value.AsInteger(); return true;
    case prIPVersion:
      FIPVersion = static_cast<TIPVersion>(value.AsInteger() & 0xFF);
      return true;
    case prUseUnicode: {
      const bool v = value.AsBoolean();
      if (v != FUseUnicode) {
        FUseUnicode = v;
        if (FConnected) TryToApplyCharset();
      }
      return true;
    }
    case prCompress: FCompress = value.AsBoolean(); return true;
    case prCharset: {
      AnsiString v = LowerAscii(TrimAscii(value.AsAnsiString()));
      // MariaDB 10.6 and MySQL 8 call the 3-byte utf8 by its long name.
      if (v == "utf8mb3") v = "utf8";
      // Only a character set the provider knows ever reaches SQL text, and
      // only one whose text it can convert (binary holds no text).
      if (!v.empty() && !IsKnownCharset(v)) throw Exception(Format(SUnknownCharset, {v}));
      if (!v.empty() && !CharsetConverter(v))
        throw Exception(Format(SCharsetNotConverted, {v}));
      if (v != FCharset) {
        FCharset = v;
        if (FConnected && !FUseUnicode) TryToApplyCharset();
      }
      return true;
    }
    case prProtocol: FProtocol = static_cast<TMyProtocol>(value.AsInteger() & 0xFF); return true;
    case prEmbParams: SetEmbParamsStr(value.AsAnsiString()); return true;
    case prEmbedded: FEmbedded = value.AsBoolean(); SetMySQLAPI(); return true;
    case prDirect: FDirect = value.AsBoolean(); SetMySQLAPI(); return true;
    case prSpare1019: FSpare1019 = value.AsBoolean(); return true;
    case prOptimizedBigInt: FOptimizedBigInt = value.AsBoolean(); return true;
    case prCheckNoBackslashEscapes: {
      const bool v = value.AsBoolean();
      if (v != FCheckNoBackslashEscapes) {
        FCheckNoBackslashEscapes = v;
        if (FConnected) CheckNoBackslashEscapesMode();
      }
      return true;
    }
    case prNullForZeroSerialDate: FNullForZeroSerialDate = value.AsBoolean(); return true;
    case prInteractive: FInteractive = value.AsBoolean(); return true;
    case prAllowPublicKeyRetrieval: FAllowPublicKeyRetrieval = value.AsBoolean(); return true;
    default: return TNXConnection::SetProp(id, value);
  }
}

bool TMySQLConnection::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prConnectionTimeout: value = Variant(FConnectionTimeout); return true;
    case prDatabase: value = Variant(GetDatabase()); return true;
    case prPort: value = Variant(FPort); return true;
    case prLastInsertId:
      value = Variant(FMySQL != nullptr && FMyAPI != nullptr ? FMyAPI->mysql_insert_id(FMySQL)
                                                             : int64_t(0));
      return true;
    case prIPVersion: value = Variant(static_cast<int32_t>(FIPVersion)); return true;
    case prUseUnicode: value = Variant(FUseUnicode); return true;
    case prCompress: value = Variant(FCompress); return true;
    case prCharset: value = Variant(FCharset); return true;
    case prProtocol: value = Variant(static_cast<int32_t>(FProtocol)); return true;
    case prEmbedded: value = Variant(FEmbedded); return true;
    case prDirect: value = Variant(FDirect); return true;
    case prCheckNoBackslashEscapes: value = Variant(FCheckNoBackslashEscapes); return true;
    case prBackslashEscapes: value = Variant(GetBackslashEscapes()); return true;
    case prAnsiQuotes: value = Variant(GetAnsiQuotes()); return true;
    case prInteractive: value = Variant(FInteractive); return true;
    case prAllowPublicKeyRetrieval: value = Variant(FAllowPublicKeyRetrieval); return true;
    default: return TNXConnection::GetProp(id, value);
  }
}

}  // namespace ombrix
