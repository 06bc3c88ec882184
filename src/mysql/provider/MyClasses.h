// The MySQL connection and transaction of the data-access provider.
//
// TMySQLConnection owns one session of a MySQL client API facade and does
// everything on it through the facade: it applies the connection options,
// connects, chooses and announces the character set, follows the server's
// escaping mode (backslash escapes or doubled quotes only), keeps the
// session's isolation level and current database, turns the facade's error
// state into EMyError, and writes values into SQL text as literals.
// TMySQLTransaction writes the statements of transactions and savepoints.
//
// Options arrive as property ids (the framework's ids and the MySQL ones
// below) through SetProp before Connect; a connection string goes through
// TMyConnectionStringBuilder (MyConnectionString.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "mysql/client/MySqlApi.h"
#include "transport/NXVio.h"
#include "mysql/provider/MyDataTypeMap.h"
#include "provider/NXAccess.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXClasses.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

class EMyError;
class TMyErrors;
class TMySQLCommand;
class TMySQLRecordSet;
class TMySqlSession;

// ---- property ids of the MySQL connection ---------------------------------------------
constexpr int32_t prIPVersion = 80;
constexpr int32_t prUseUnicode = 90;
constexpr int32_t prCompress = 1002;
constexpr int32_t prCharset = 1003;
constexpr int32_t prProtocol = 1005;
constexpr int32_t prEmbParams = 1013;
constexpr int32_t prEmbedded = 1017;
constexpr int32_t prDirect = 1018;
constexpr int32_t prSpare1019 = 1019;
constexpr int32_t prOptimizedBigInt = 1020;
constexpr int32_t prCheckNoBackslashEscapes = 1022;
constexpr int32_t prBackslashEscapes = 1023;
// Whether the session reads double quotes as name quotes (sql_mode
// ANSI_QUOTES, also part of ANSI and ORACLE); read only.
constexpr int32_t prAnsiQuotes = 1034;
constexpr int32_t prNullForZeroSerialDate = 1028;
constexpr int32_t prInteractive = 1029;
constexpr int32_t prEmbBaseDir = 1030;
constexpr int32_t prEmbDataDir = 1031;
// Without TLS, may the SHA-256 login methods fetch the server's RSA key?
constexpr int32_t prAllowPublicKeyRetrieval = 1033;

enum class TMyProtocol : uint8_t {
  mpDefault = 0, mpTCP = 1, mpPipe = 2, mpMemory = 3, mpSSL = 4, mpHttp = 5, mpSSLHttp = 6
};

// ---- messages ------------------------------------------------------------------------
inline constexpr const char* SUnsupportedIsolationLevel = "Unsupported transaction isolation level";
inline constexpr const char* SWrongProtocol = "Wrong protocol";
inline constexpr const char* SUnknownCharset = "Unknown character set: %s";
inline constexpr const char* SCharsetNotConverted = "The character set %s cannot be converted on this system";
inline constexpr const char* SCharacterNotInCharset =
    "The character U+%.4X cannot be represented in the connection's character set %s";
inline constexpr const char* SFacadeNotAvailable =
    "This MySQL client interface is not available; only the built-in protocol is";
inline constexpr const char* SNoTransactionConnections = "There are no connections in the transaction";
inline constexpr const char* SMultipleTransactionConnections =
    "There are more than one connection in the transaction";
inline constexpr const char* STransactionConnectionInactive =
    "One of the connections in the transaction is not active";
inline constexpr const char* SReadOnlyTransactionNotSupported =
    "Readonly transactions are not supported by the database";
inline constexpr const char* SInvalidSavepointName = "Invalid savepoint name";
inline constexpr const char* SNotConnected = "The connection is not open";

// The silent abort: raised in place of an error that the connection's error
// handler chose not to report (it answered fail = False), and by a statement
// that was cancelled, instead of the server's error.
OMBRIX_DECLARE_EXCEPTION(EMyAbort, Exception);

// ---- character sets and escaping ---------------------------------------------------------

// The byte structure of a character set, as far as escaping must know it:
// sets in which a byte 0x5C can be the second byte of a character.
enum class TMyMultiByteKind : uint8_t { mbNone, mbBig5, mbCp932, mbGb18030, mbGbk, mbSjis };

// The kind of a MySQL character-set name (lower case); mbNone for UTF-8,
// single-byte sets and unknown names.
TMyMultiByteKind MultiByteKindOf(std::string_view charset);

// True when the name (lower case) is one of the MySQL character sets the
// provider knows; only such names are written into SQL.
bool IsKnownCharset(std::string_view charset);

// The code page converter between UTF-16 and a MySQL character set (lower
// case), shared by the process; none for a set the platform cannot convert.
const TCodePageConverter* CharsetConverter(std::string_view charset);

// A quoted MySQL string literal of the bytes: single quote, escaped bytes,
// single quote. Backslash mode escapes NUL, LF, CR, ^Z, the quotes and the
// backslash; quote mode only doubles single quotes. In backslash mode a
// complete multi-byte character of the kind's set is copied unchanged, and a
// byte that can only begin one but is not followed by a valid continuation
// is written with a backslash before it.
AnsiString MyEscapeAndQuote(const char* data, size_t length, bool backslashEscapes,
                            TMyMultiByteKind kind);
// The same literal written at the end of out.
void MyEscapeAndQuoteInto(AnsiStringBuilder& out, const char* data, size_t length, bool backslashEscapes,
                          TMyMultiByteKind kind);
// The longest literal PutDoubleLiteral writes: a sign and 65 digits.
constexpr size_t kDoubleLiteralMax = 72;
// Writes the literal of a finite double at out (kDoubleLiteralMax bytes of
// room) and returns its length: the shortest digits that read back as the
// same value, written out as the exact decimal numeral they are where it
// has at most 65 digits and 38 of them after the point (the server's
// DECIMAL, which it stores as the number into every column and as this
// text into a text column), else as digits, "E" and the exponent; zero of
// either sign is "0".
size_t PutDoubleLiteral(char* out, double value);
// The same, always from the shortest digits std::to_chars finds.
size_t PutDoubleLiteralByChars(char* out, double value);
// The longest time stamp literal: a year of up to 11 characters, the other
// fields of up to 11 each as the structure may hold them, six fraction
// digits, the quotes and separators.
constexpr size_t kTimeStampLiteralMax = 96;

// The same on UTF-16 units (no multi-byte walk: units below 0x80 are ASCII).
WideString MyEscapeAndQuoteWide(const char16_t* data, size_t length, bool backslashEscapes);

// The directory check of an embedded-server parameter: a leading "/" or
// "\" is removed, a relative value (starting with ".") of any parameter but
// "--basedir" is placed under the output directory when one is set, and
// every "\" becomes "/".
void CheckDirParam(TStringList& list, const AnsiString& name);
// The output directory that CheckDirParam uses; empty unless set.
void SetMyProjectOutputDir(const AnsiString& dir);

// ---- class references of the command-side classes ---------------------------------------------
// The modules that define the MySQL command, record set, loader and metadata
// classes register them here; the connection hands them to the framework.
struct TMySQLProviderClasses {
  const TNXCommandClass* Command = nullptr;
  const TNXRecordSetClass* RecordSet = nullptr;
  const TNXLoaderClass* Loader = nullptr;
  const TNXMetaDataClass* MetaData = nullptr;
};
TMySQLProviderClasses& MySQLProviderClasses();

// ---- connection ------------------------------------------------------------------------

class TMySQLConnection : public TNXConnection {
public:
  TMySQLConnection();
  ~TMySQLConnection() override;

  static const TNXConnectionClass* ClassInfo();

  void InitCommandProp(TNXCommand* command) override;
  const TNXCommandClass* GetCommandClass() override;
  const TNXRecordSetClass* GetRecordSetClass() override;
  const TNXTransactionClass* GetTransactionClass() override;
  const TNXLoaderClass* GetLoaderClass() override;
  const TNXMetaDataClass* GetMetaDataClass() override;
  void DoError(const Exception& e, bool& fail) override;
  // Opens the session; the argument is not used (options come as properties).
  void Connect(const AnsiString& connectString) override;
  void Disconnect() override;
  void Ping() override;
  void Assign(TNXConnection* source) override;
  void AssignConnect(TNXConnection* source) override;
  void SetIsolationLevel(TNXIsolationLevel value) override;
  bool CheckIsValid() override;
  AnsiString GetServerVersion() override;
  AnsiString GetServerVersionFull() override;
  AnsiString GetClientVersion() override;
  bool SetProp(int32_t id, const Variant& value) override;
  bool GetProp(int32_t id, Variant& value) override;

  // Raise the session's error: when the handle is nil, when the status is
  // not 0, when the session reports an error number.
  virtual void Check(MYSQL handle);
  virtual void Check(int32_t status);
  virtual void Check();
  virtual void CheckStmt(MYSQL_STMT stmt, int32_t status);
  [[noreturn]] void MySQLError();
  [[noreturn]] void MySQLStmtError(MYSQL_STMT stmt);
  // Raises a MySQL error after the failover hook. An error that means the
  // connection to the server is gone (a socket failure, the session killed)
  // closes the session and raises ENXLinkFailure instead; so does every later
  // use of the connection until it connects again.
  [[noreturn]] void RaiseMyError(const EMyError& error);
  static bool IsLinkFailureCode(int32_t code);
  // Raises ENXLinkFailure with client error 2006 (gone away) when the
  // connection to the server was lost earlier.
  void CheckSessionAlive() const;
  // Whether the connection still reaches its server, from a cheap check: an
  // idle session's closed socket, or a ping after more than a second idle.
  // A connection found gone is closed and marked lost; nothing is raised.
  bool ProbeAlive();
  // The largest packet the server accepts (its max_allowed_packet), asked
  // once per connect; 0 when it is not known.
  int64_t GetMaxAllowedPacket();
  // What the engine check of a batched INSERT learns about the session and
  // keeps until the next connect: the engines that take a failed statement
  // back (",INNODB,SEQUENCE," as the server lists them; empty while not
  // known), and where the user holds the TRIGGER privilege, so that the
  // triggers of a table are listed to it (for every database, or the
  // databases named, in the server's letters; only a privilege found is
  // kept: one not found is asked again).
  const AnsiString& TransactionalEngines() const { return FTransactionalEngines; }
  void SetTransactionalEngines(const AnsiString& engines) { FTransactionalEngines = engines; }
  bool TriggersVisibleIn(const AnsiString& database) const;
  void SetTriggersVisible(const AnsiString& database);
  // Bounds the next connect by a point on the monotonic clock as well as by
  // the connection time-out (0: the time-out alone).
  void SetConnectDeadline(int64_t monotonicMs) { FConnectDeadlineMs = monotonicMs; }
  // How long the last connect of the session took (milliseconds): what a
  // second connection to the same server over the same route may take.
  int64_t GetConnectMs() const { return FConnectMs; }

  // Serialise statement work on the session.
  void Lock();
  void Release();
  // Held while a KILL QUERY for the session is on its way (taken without
  // the lock above); a statement starts only once it is free, so that the
  // cancel of one statement never stops the next one of the session.
  std::recursive_mutex& KillLock() { return FKillLock; }

  // Opens the session from a connection string of the MySQL keys: resets
  // every key to its default, applies the string, connects.
  void Open(const AnsiString& connectionString);
  // Applies a connection string of the MySQL keys without connecting.
  void SetConnectionString(const AnsiString& connectionString);

  // Runs a text (several statements are allowed) and discards any rows.
  void ExecSQL(const AnsiString& sql);
  // Puts the session's sql_select_limit at limit rows (0: the session's own
  // value, the server's default unless the application set one; -1: the
  // server's default whatever the session's own) unless it is there
  // already; the caller holds the lock. Every
  // statement a command executes comes here first, so a limit set for one
  // statement never reaches another's (a catalog query, another handle's).
  void UseSelectLimit(int64_t limit);
  // Changes whenever the tables the session resolves names to may have
  // changed (a new or reset session, another current database, a statement
  // that is no plain SELECT, INSERT, UPDATE, DELETE or REPLACE, a statement
  // that failed other than on a value): what was learnt about a table is
  // good while it stays. Values are unique in the process.
  uint64_t SchemaGeneration() const { return FSchemaGeneration; }
  void SchemaMayHaveChanged();
  // The first column of the first row of a query as text in the
  // connection's encoding; isNull tells a NULL or a missing row.
  AnsiString QueryValue(const AnsiString& sql, bool& isNull);
  // The columns of the first row of each result of a text of statements,
  // as text in the connection's encoding (a NULL as an empty text); a
  // result without rows gives an empty row.
  std::vector<std::vector<AnsiString>> QueryFirstRows(const AnsiString& sql);

  void SetDatabase(const WideString& name);
  // The session's current database: the one the server last reported (a USE
  // in the application's text included) where it reports it, else the one
  // the connection last selected.
  const WideString& GetDatabase();
  // Takes what the server reported of the session's state since the last
  // look (session tracking): the current database, the application's own
  // sql_select_limit, the isolation level and the character set of the texts
  // exchanged (followed when character_set_client and character_set_results
  // name one known set). Cheap when nothing was reported.
  void FollowSession();
  // Whether the server reports the session's state (the current database
  // included) in its replies.
  bool TracksSession() const;
  // The session's isolation level as the server last reported it (a SET
  // TRANSACTION ISOLATION LEVEL of the application included); false while
  // none was reported since the connect or the last reset.
  bool SessionIsolation(TNXIsolationLevel& level);
  // Whether the session's transactions are read-only (SET SESSION
  // TRANSACTION READ ONLY in the application's text) as the server last
  // reported it; false while none was reported since the connect or the
  // last reset.
  bool SessionReadOnly(bool& readOnly);
  // A result of the application's is being read and its exchange has more
  // results (a batch, a CALL): they may change the session's state (SET
  // autocommit, START TRANSACTION, SET SESSION TRANSACTION ...), so the rest
  // is read into memory first, as for a statement run beside it, and the
  // status flags and reports are those of the session the server holds.
  // Nothing is read otherwise.
  void SettleSessionState();

  // ---- commit mode and the session's transaction
  // The session's autocommit: with it off the server opens a transaction
  // before every statement that none is open for, whatever ended the last
  // one (a COMMIT in the application's text, a statement that commits
  // implicitly, a deadlock). Sent at once when connected, else at connect;
  // only what the session is not already in is sent (its status flags tell):
  // on commits what the session holds open (by "SET autocommit=1" from off,
  // by COMMIT for a transaction the application opened in its text under
  // autocommit), off leaves an open transaction open.
  void SetAutoCommit(bool on);
  // The commit mode the connection stands for: applied at every connect and
  // session reset.
  bool GetAutoCommit() const { return FAutoCommit; }
  // The commit mode the session is in, from the status flags of the
  // server's last reply: the application may have changed it in its text
  // ("SET autocommit=0"). Without those flags: the mode the connection
  // stands for.
  bool SessionAutoCommit();
  // Whether a transaction is open on the session, from the status flags of
  // the server's last reply, whatever the commit mode: also one the
  // application opened in its text (START TRANSACTION, BEGIN) under
  // autocommit. Without those flags: whenever autocommit is off.
  bool SessionInTransaction();
  // After an error reply (which carries no status flags) the session's
  // autocommit mode and open transaction are not known: a statement that
  // failed may have opened a transaction (a CALL that wrote, any statement
  // under autocommit off), switched autocommit (a CALL) or ended one. The
  // server is asked (a ping, whose OK packet carries the flags) when the
  // session is free for it; answers whether the flags are known.
  bool LearnSessionStatus();
  // After the session was lost: whether it held work that the server rolled
  // back with it (a transaction open, or autocommit off, in its last reply;
  // or a statement failed after it, with no reply to tell).
  bool LostSessionHeldWork() const;
  // Puts the open session back as a new connection finds it: rolls back an
  // open transaction, resets the session on the server (COM_RESET_CONNECTION
  // where it has it, else the settings a connect leaves) and applies again
  // what the connect applies (character set, escaping mode, commit mode).
  void ResetSession();
  bool GetIsolationLevelSet() const { return FIsolationLevelSet; }
  // Forgets a level set before: the next connect leaves the server's.
  void ClearIsolationLevel();
  void DetectUsedCharset();
  void TryToApplyCharset();
  void CheckNoBackslashEscapesMode();
  std::unique_ptr<TMyErrors> RequestWarnings();
  void SetMySQLAPI();
  void SetEmbParamsStr(const AnsiString& text);
  void CheckMySQLLib();

  // ---- literals
  void AppendValueToSQL(AnsiStringBuilder& sql, uint16_t dataType, const Variant& value,
                        bool isNull, bool utf8Values);
  void AppendValueToSQL(WideStringBuilder& sql, uint16_t dataType, const Variant& value,
                        bool isNull, bool utf8Values);
  // A batch value as AppendValueToSQL writes the same value held by a
  // parameter of its type (utf8Values as the session is UTF-8); false, with
  // nothing written, for a kind that type is not written from here.
  bool AppendBatchValue(AnsiStringBuilder& sql, const TBatchValue& value);
  // The most bytes PutBatchValue writes for value, or -1 for a value it
  // leaves to AppendBatchValue (text put into another character set, an
  // unusual decimal separator).
  int64_t BatchValueRoom(const TBatchValue& value) const {
    switch (value.Kind) {
      case TBatchValueKind::bvNull: return 4;
      case TBatchValueKind::bvInteger:
      case TBatchValueKind::bvUnsigned: return 20;
      case TBatchValueKind::bvTimeStamp: return int64_t{kTimeStampLiteralMax};
      default: return BatchTextValueRoom(value);
    }
  }
  // BatchValueRoom of the kinds whose room depends on the value or the
  // session.
  int64_t BatchTextValueRoom(const TBatchValue& value) const;
  // Writes value's literal at out (BatchValueRoom bytes of room), the bytes
  // AppendBatchValue appends; the end of what it wrote, or nullptr, with
  // nothing of it to keep, for a value refused.
  char* PutBatchValue(char* out, const TBatchValue& value);
  // A text, byte or blob value as a quoted literal in the bytes sent: UTF-8
  // when utf8 is set, else the connection's character set.
  AnsiString EscapeAndQuoteVar(const Variant& value, bool utf8);
  // A text value as a quoted literal in the session's character set.
  AnsiString EscapeAndQuoteText(const Variant& value);
  // Bytes already in the connection's character set.
  AnsiString EscapeAndQuoteStr(const char* data, int32_t length);
  // The same literal written at the end of sql (a long value is escaped
  // straight into the statement's text).
  void AppendQuotedStr(AnsiStringBuilder& sql, const char* data, size_t length);
  AnsiString EscapeAndQuoteStr(const AnsiString& value, int32_t length);
  WideString EscapeAndQuoteWideStr(const char16_t* data, int32_t length);
  WideString EscapeAndQuoteWideStr(const WideString& value, int32_t length);

  // ---- text on the wire
  // UTF-16 text as the session's bytes (UTF-8, or the character set's code
  // page; characters it cannot hold become "?") and back.
  AnsiString EncodeText(const WideString& text) const;
  WideString DecodeText(std::string_view bytes) const;
  // The same without replacing: a character the session's set cannot hold
  // raises EMyError with SQLSTATE 22018.
  AnsiString EncodeTextExact(const WideString& text) const;
  // The driver's 8-bit text (UTF-8; bytes that are no UTF-8 are the
  // application's own and pass unchanged) as the session's bytes, exactly,
  // and the session's bytes back as that text.
  AnsiString ToSessionText(const AnsiString& text) const;
  AnsiString FromSessionText(const AnsiString& bytes) const;

  // ---- state
  MYSQL GetMySQL() const { return FMySQL; }
  TMySQLAPI* GetMySQLAPI() const { return FMyAPI; }
  bool GetIsClient41() const;
  bool GetIsServer41() const;
  bool IsFractionSupported() const;
  // utf8mb4 exists on the server (MySQL 5.5.3 and later, every MariaDB 10).
  bool IsUtf8mb4Supported() const;
  uint32_t GetThreadId() const;
  uint32_t GetLastWarningCount() const;
  bool InFetchingProcess() const { return FFetchingCount > 0; }
  bool IsPreparedStatement() const { return FPreparedCount > 0; }
  // Frees the session for another request while a result is still being
  // read on it: the command reading it (other than asking) reads the rest of
  // its exchange into memory and goes on from there; the reading command
  // itself may open its next result. True when the session is free; false
  // when the rest cannot be read ahead (a client library).
  bool FreeSession(const TMySQLCommand* asking = nullptr);
  // The escaping mode in force, taken from the server's status flags of the
  // last reply when the session reports them.
  bool GetBackslashEscapes();
  // Whether the session's sql_mode holds ANSI_QUOTES, as last read or
  // reported by the server.
  bool GetAnsiQuotes();
  bool GetUseUnicode() const { return FUseUnicode; }
  bool GetIsUtf8() const { return FIsUtf8; }
  // The converter of the session's character set; none when it is UTF-8.
  const TCodePageConverter* GetTextConverter() const { return FIsUtf8 ? nullptr : FConverter; }
  const AnsiString& GetCharset() const { return FCharset; }
  const AnsiString& GetUsedCharset() const { return FUsedCharset; }
  uint16_t GetCharLength() const { return FCharLength; }
  int32_t GetPort() const { return FPort; }
  int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
  TMyProtocol GetProtocol() const { return FProtocol; }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  bool GetOptimizedBigInt() const { return FOptimizedBigInt; }
  bool GetNullForZeroSerialDate() const { return FNullForZeroSerialDate; }
  bool GetSpare1019() const { return FSpare1019; }
  bool GetOwnsSession() const { return FNativeConnection; }
  int32_t GetServerMajor() const { return FServerMajor; }
  int32_t GetServerMinor() const { return FServerMinor; }
  int32_t GetServerRelease() const { return FServerRelease; }
  bool GetIsMariaDB() const { return FIsMariaDB; }
  // The I/O handler that carries the session (TLS or SSH); none: the
  // session chooses its transport from the option objects.
  void SetIOHandler(TNXIOHandler* handler) { FIOHandler = handler; }
  // Errors on this connection do not start the reconnect logic.
  void SetNoFailover(bool value) { FNoFailover = value; }
  bool GetNoFailover() const { return FNoFailover; }

  TMyDialogAuthPluginEvent OnDialogAuthPlugin;
  std::function<void(TMyErrors&)> OnWarning;

protected:
  friend class TMySQLCommand;
  friend class TMySQLRecordSet;

  void ApplyOptions();
  void ApplyCharsetConverter();
  // Puts the open session in the commit mode of FAutoCommit.
  void ApplyAutoCommit();
  // The built-in protocol's session, whose status flags are read; null with
  // a client library.
  const TMySqlSession* StatusSession() const;
  void UpdateEscapingFromStatus();
  // Takes a newer report of the session's sql_mode; false when the server
  // has reported none since connect.
  bool FollowSqlMode();
  // Whether the last reply's status flags tell the escaping mode (a
  // completed, successful reply of the built-in protocol).
  bool StatusShowsEscaping() const;
  void AppendValue(AnsiStringBuilder* ansi, WideStringBuilder* wide, uint16_t dataType,
                   const Variant& value, bool isNull, bool utf8Values);
  // Runs the text and reads every result; the caller holds the lock.
  void RunQuery(const AnsiString& sql, AnsiString* firstValue, bool* isNull,
                std::vector<std::vector<AnsiString>>* firstRows = nullptr);

  std::recursive_mutex FConnLock;
  std::recursive_mutex FKillLock;
  int64_t FMaxAllowedPacket = -1;
  AnsiString FTransactionalEngines;
  bool FTriggersVisibleEverywhere = false;
  std::vector<AnsiString> FTriggersVisibleIn;
  int64_t FConnectDeadlineMs = 0;
  int64_t FConnectMs = 0;
  TMySQLAPI* FMyAPI = nullptr;
  MYSQL FMySQL = nullptr;
  int32_t FFetchingCount = 0;
  // The command whose result is being read on the session (counted in
  // FFetchingCount), if any.
  TMySQLCommand* FReadingCommand = nullptr;
  int32_t FPreparedCount = 0;
  int32_t FPort = 3306;
  bool FCompress = false;
  bool FUseUnicode = false;
  AnsiString FCharset;
  AnsiString FUsedCharset;
  bool FIsUtf8 = false;
  int32_t FConnectionTimeout = 15;
  TMyProtocol FProtocol = TMyProtocol::mpDefault;
  bool FOptimizedBigInt = false;
  bool FNullForZeroSerialDate = false;
  bool FEmbedded = false;
  bool FDirect = true;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  bool FSpare1019 = false;
  bool FCheckNoBackslashEscapes = true;
  bool FBackslashEscapes = true;
  bool FAnsiQuotes = false;
  bool FInteractive = false;
  bool FAllowPublicKeyRetrieval = false;
  TStringList FEmbParams;
  uint16_t FCharLength = 1;
  AnsiString FServerVersionFull;
  int32_t FServerMajor = 0;
  int32_t FServerMinor = 0;
  int32_t FServerRelease = 0;
  bool FIsMariaDB = false;
  bool FNoFailover = false;
  // The isolation level was set, so each connect applies it (the first
  // level, READ COMMITTED, is a level like any other).
  bool FIsolationLevelSet = false;
  bool FAutoCommit = true;
  // The sql_select_limit this driver last put in force on the session (0:
  // the session's own, the server's default as every new or reset session
  // has it; -1: the default over the session's own).
  int64_t FSessionSelectLimit = 0;
  // The session's own sql_select_limit (the application's SET), as the
  // server reported it: what stands when no row limit of the driver does
  // (empty: the session's default).
  AnsiString FOwnSelectLimit;
  // The session's report serials already taken (TMySqlSession::TrackSerial).
  uint64_t FTrackSeen = 0;
  uint64_t FSelectLimitSeen = 0;
  uint64_t FCharsetSeen = 0;
  uint64_t FDatabaseSeen = 0;
  uint64_t FSqlModeSeen = 0;
  uint64_t FSchemaGeneration = 0;
  const TCodePageConverter* FConverter = nullptr;
  TNXIOHandler* FIOHandler = nullptr;
};

// ---- transaction ------------------------------------------------------------------------

class TMySQLTransaction : public TNXTransaction {
public:
  static const TNXTransactionClass* ClassInfo();

  // Open while the driver's own transaction is (a read-only one), while the
  // session holds one (under autocommit off, or opened in the application's
  // text), and after the session was lost holding work (until the next
  // connect).
  bool GetInTransaction() override;
  // The driver's own transaction (started by StartTransaction) is open.
  bool GetOwnTransactionActive() const { return FInTransaction; }
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  // The name is written as a quoted identifier.
  void Savepoint(const AnsiString& name) override;
  void ReleaseSavepoint(const AnsiString& name) override;
  void RollbackToSavepoint(const AnsiString& name) override;

  TMySQLConnection* GetConnection();
};

}  // namespace ombrix
