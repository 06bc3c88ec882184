// One connection of the built-in MySQL client: its settings and state, the
// choice of transport (plain TCP, or the TLS, SSH and HTTP-tunnel layers
// through the hooks they register), the server greeting, the capability
// flags, the switch to TLS, the handshake response and the authentication
// exchange with every supported method.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "mysql/client/MyCall.h"
#include "mysql/client/MyRSAKey.h"
#include "mysql/client/MySqlNet.h"
#include "transport/NXVio.h"

namespace ombrix {

class TMySqlStmt;

// Capability flags.
constexpr uint32_t CLIENT_LONG_PASSWORD = 0x00000001;
constexpr uint32_t CLIENT_LONG_FLAG = 0x00000004;
constexpr uint32_t CLIENT_CONNECT_WITH_DB = 0x00000008;
constexpr uint32_t CLIENT_COMPRESS = 0x00000020;
constexpr uint32_t CLIENT_LOCAL_FILES = 0x00000080;
constexpr uint32_t CLIENT_PROTOCOL_41 = 0x00000200;
constexpr uint32_t CLIENT_SSL = 0x00000800;
constexpr uint32_t CLIENT_TRANSACTIONS = 0x00002000;
constexpr uint32_t CLIENT_SECURE_CONNECTION = 0x00008000;
constexpr uint32_t CLIENT_MULTI_STATEMENTS = 0x00010000;
constexpr uint32_t CLIENT_MULTI_RESULTS = 0x00020000;
constexpr uint32_t CLIENT_PLUGIN_AUTH = 0x00080000;
constexpr uint32_t CLIENT_SESSION_TRACK = 0x00800000;
constexpr uint32_t CLIENT_DEFAULT_FLAGS = 0x3A205;

constexpr uint32_t SERVER_STATUS_IN_TRANS = 0x0001;
constexpr uint32_t SERVER_STATUS_AUTOCOMMIT = 0x0002;
constexpr uint32_t SERVER_MORE_RESULTS_EXISTS = 0x0008;
constexpr uint32_t SERVER_SESSION_STATE_CHANGED = 0x4000;

// A system variable of the session as the server last reported it.
struct TMySqlTrackedVariable {
  AnsiString Value;
  // The session's TrackSerial when it was reported.
  uint64_t Serial = 0;
};

// Refusal of the 3.23 method while MYSQL_SECURE_AUTH is set.
constexpr int32_t CR_SECURE_AUTH = 2049;
// Refusal to fetch the server's RSA key without TLS unless allowed.
constexpr int32_t CR_AUTH_PLUGIN_ERR = 2061;

enum class TMyPluginType : uint8_t {
  plOldPasword,
  plNative,
  plSha2_256,
  plCachingSha2,
  plWindows,
  plGSSAPI,
  plDialog,
  plClearText,
  plOther
};

// How a session reaches the TLS, SSH and HTTP-tunnel layers. Those layers
// fill the process-wide record at start-up (MySqlTransportHooks); a session
// copies it when created, and tests may replace a session's copy. A hook
// left empty makes the transport that needs it unavailable (2046).
struct TMySqlTransportHooks {
  // A new TLS I/O handler (no owner; the session owns it).
  std::function<std::unique_ptr<TNXIOHandler>()> CreateSSLIOHandler;
  // A new SSH I/O handler (no owner; the session owns it).
  std::function<std::unique_ptr<TNXIOHandler>()> CreateSSHIOHandler;
  // Makes Inner the transport under the TLS handler.
  std::function<void(TNXIOHandler& SSLHandler, TNXIOHandler* Inner)> SetInternalIOHandler;
  // The HTTP-tunnel transport; the TLS handler serves https tunnel URLs.
  std::function<std::unique_ptr<TNXVio>(TNXIOHandler* SSLHandler, THttpOptions* HttpOptions,
                                        TProxyOptions* ProxyOptions, const WideString& Host,
                                        int32_t Port, TIPVersion IPVersion)>
      CreateHttpVio;
};

TMySqlTransportHooks& MySqlTransportHooks();

class TMySqlSession {
public:
  TMySqlSession();
  ~TMySqlSession();
  TMySqlSession(const TMySqlSession&) = delete;
  TMySqlSession& operator=(const TMySqlSession&) = delete;

  void Close();
  void Connect(const AnsiString& Host, const AnsiString& User, const AnsiString& Password,
               const AnsiString& Database, int32_t Port, uint32_t ClientFlags);
  void SetIsUTF8(bool Value) { FNet->SetIsUTF8(Value); }
  bool IsProtocol41() const {
    return (ServerCapabilities & CLIENT_PROTOCOL_41) && (ClientFlags & CLIENT_PROTOCOL_41);
  }
  TMySqlNet& Net() { return *FNet; }
  // Bounds the transport's later reads and writes by a point on the monotonic
  // clock (TNXVio::MonotonicNowMs); 0 removes the bound.
  void SetDeadline(int64_t MonotonicMs);
  // Drops the transport without a word to the server; later exchanges fail
  // with client error 2013, and Close sends nothing.
  void Abandon();
  // Whether the peer of an idle session is still there, cheaply: on a plain
  // TCP transport a closed stream, or bytes the server sent unasked (which
  // only come before it closes the session), are seen without a round trip;
  // a session idle for longer than PingAfterIdleMs is asked with a ping that
  // must answer by PingDeadlineMs (monotonic clock). A session reading a
  // result counts as alive. Raises nothing: a failed ping leaves its error
  // in the session.
  bool ProbeAlive(int64_t PingAfterIdleMs, int64_t PingDeadlineMs);
  // The transport is a TCP connection of its own (perhaps through a proxy),
  // without TLS, SSH or the HTTP tunnel on it.
  bool IsPlainTcp() const;
  TNXIOHandler* Handler() const { return FHandler.get(); }
  TNXIOHandler* InnerHandler() const { return FInnerHandler.get(); }

  // ---- authentication (runs inside Connect)
  void Authenticate(const AnsiString& Password);
  TMyPacketType GetPacketType();
  TMyPluginType GetPluginType() const;
  static TMyPluginType PluginTypeOf(const AnsiString& PluginName);
  bool UsedNativeAuth() const { return GetPluginType() == TMyPluginType::plNative; }
  bool UsedOldPasswordAuth() const { return GetPluginType() == TMyPluginType::plOldPasword; }
  bool UsedClearTextAuth() const { return GetPluginType() == TMyPluginType::plClearText; }
  bool UsedSha256Auth() const { return GetPluginType() == TMyPluginType::plSha2_256; }
  bool UsedCachingSha2Auth() const { return GetPluginType() == TMyPluginType::plCachingSha2; }
  bool UsedWindowsAuth() const { return GetPluginType() == TMyPluginType::plWindows; }
  bool UsedGSSAPIAuth() const { return GetPluginType() == TMyPluginType::plGSSAPI; }
  bool UsedDialogAuth() const { return GetPluginType() == TMyPluginType::plDialog; }

  void NativeAuthenticate(const AnsiString& Password);
  void OldPasswordAuthenticate(const AnsiString& Password, bool ReadScramble);
  void ClearTextAuthenticate(const AnsiString& Password);
  void Sha256Authenticate(const AnsiString& Password);
  void CachingSha2Authenticate(const AnsiString& Password);
  void PamAuthenticate(const AnsiString& Password);
  void ProcessSha256(const AnsiString& Password);
  void ProcessCachingSha2(const AnsiString& Password);

  // Write the 3.23, native and caching scrambles into the current packet.
  void Scramble(const AnsiString& Password);
  void Scramble41(const AnsiString& Password);
  void ScrambleSha2(const AnsiString& Password);
  void EncryptPasswordSha2(const AnsiString& Password, const AnsiString& PublicKey,
                           MyRSAKey::TPaddingMode Padding);
  void WriteClearPassword(const AnsiString& Password, bool WithLength);
  void WritePasswordSha256(const AnsiString& Password);

  // The computations of the methods (also used by tests as oracles).
  static TBytes ComputeScramble41(const AnsiString& Password, const uint8_t* Scramble20);
  static TBytes ComputeScrambleSha2(const AnsiString& Password, const uint8_t* Scramble20);
  static TBytes ComputeScramble323(const AnsiString& Password, const uint8_t* Scramble8);
  static void HashPassword(const uint8_t* Data, size_t Length, uint32_t Result[2]);
  static TBytes PasswordHashStage1(const AnsiString& Password);
  static TBytes PasswordHashStage2(const TBytes& Data, int32_t Position, const TBytes& Hash);
  static void PasswordXor(const uint8_t* Data, const uint8_t* Key, uint8_t* Destination,
                          int32_t Length);
  static TBytes PasswordXorSha2(const AnsiString& Password, const uint8_t* Scramble20);

  // ---- commands and query results (MySqlSessionCommand.cpp)
  // Starts a command packet; 2014 unless the session is ready.
  void WriteCommand(TServerCommand Command);
  // Sends one command with its payload and, unless SkipCheck, receives the
  // answer (an error packet raises; any other stays in the buffer).
  void SimpleCommand(TServerCommand Command, const uint8_t* Payload, int32_t Length,
                     bool SkipCheck);
  void SimpleCommand(TServerCommand Command, const TBytes& Payload, bool SkipCheck);
  // Reads the answer to a query, or the next result of a multi-statement one.
  void ReadQueryResult();
  // Reads and discards what is left of a pending result.
  void FreeQuery();
  // Frees the session for another command while a result is still being
  // read: what is left of the exchange (the rows of the result being read
  // and every further result up to the final reply) is read into memory,
  // and a new session answers for it. The result being read and later
  // results of its exchange read from that session, with the rows already
  // received, exactly as they would have read from this one; this session is
  // ready for the next command. A failure of the transport, or a request
  // that cannot be answered from memory, drops the connection.
  std::unique_ptr<TMySqlSession> StoreRest();
  void SelectDB(const AnsiString& Name);
  AnsiString Statistics();
  void Ping();
  // COM_RESET_CONNECTION: the server ends what the session holds (transaction,
  // temporary tables, variables, prepared statements) and keeps the login.
  void ResetConnection();
  // The files named by LOAD DATA LOCAL in a statement text (the literal
  // after INFILE, unescaped); exposed for tests.
  static std::vector<AnsiString> LocalInfileNames(const uint8_t* Sql, size_t Length,
                                                  bool NoBackslashEscapes);
  // Whether a text may name a file for LOAD DATA LOCAL at all: False when
  // the word LOCAL is nowhere in it (in any case).
  static bool MayNameLocalFile(const uint8_t* Sql, size_t Length);
  // The next query sent is known to name no file for LOAD DATA LOCAL (a
  // text of statements that all repeat one without the word LOCAL): its
  // text is not scanned for names, and a request for a file is refused as
  // for any text that names none. Counts for the next query only.
  bool NextQueryNamesNoFile = false;
  // The next query sent is a text of statements that answer this many
  // times: its first answer is waited for as the first of them
  // (TMySqlNet::SetAnswersAhead). Counts for the next query only.
  int32_t NextQueryAnswers = 0;
  // Takes, without a wait, the further answers of the exchange that are
  // plain OK packets lying whole among the bytes the transport holds
  // already, each announced by the one before (more results exist), up to
  // Max: what mysql_next_result would read for each, and stops before
  // anything else it must process (an error, a result set, a request for a
  // file, an OK that reports changes of the session's state or that it
  // would refuse, a packet not all there). Affected receives the affected
  // rows of each answer taken; the session then holds the last one's
  // figures (insert id, status, warnings, info text) as ReadQueryResult
  // leaves them. Answers how many it took.
  int32_t TakeHeldOks(uint64_t* Affected, int32_t Max);

  // ---- the session's state as the server reports it
  // Whether the server reports changes of the session's state in its OK
  // packets (CLIENT_SESSION_TRACK was agreed): the current database, and the
  // system variables its session_track_system_variables names.
  bool TracksSession() const { return (ClientFlags & CLIENT_SESSION_TRACK) != 0; }
  // The last value the server reported for a system variable (name in lower
  // case); null while it reported none since the connect.
  const TMySqlTrackedVariable* TrackedVariable(const AnsiString& Name) const;
  // Counts the reports of the session's state; Database changes with a
  // report of the schema (also by SelectDB and the connect).
  uint64_t TrackSerial = 0;
  uint64_t DatabaseSerial = 0;
  // Reads the part of an OK packet after its warning count (the info text
  // and, with session tracking, the changes of the session's state); p is the
  // body from there to the end of the packet. Answers the bytes read.
  size_t ReadOkTail(const uint8_t* p, size_t n);
  // Takes the changes of the session's state reported in an OK packet that
  // is stored for later reading (the whole packet body).
  void TrackStoredOk(const uint8_t* p, size_t n);

  // ---- state
  // Held while a query is written and for a whole prepare, so that another
  // thread using the same session (a cancel) cannot interleave its packets.
  std::recursive_mutex CommandLock;
  // The files that the last query sent asked to load with LOAD DATA LOCAL;
  // a server request for any other file is refused.
  std::vector<AnsiString> RequestedInfiles;
  bool ProcedureCall = false;
  int32_t ErrorNumber = 0;
  AnsiString ErrorText;
  bool ServerError = false;
  AnsiString SqlState;  // the server's SQLSTATE of the last error; may be empty
  uint32_t ClientFlags = 0;
  uint32_t ServerCharset = 0;
  uint8_t ScrambleBuf[20] = {};
  AnsiString PluginName;
  TMyPacketType AuthPacketType = TMyPacketType::ptUnknown;
  bool Closed = false;
  TIPVersion IPVersion = TIPVersion::ivIPv4;
  void* CurrentResult = nullptr;  // the result set the facade handed out
  // The result set whose rows are pending on the wire (null: none handed
  // out yet). Freeing another result or closing another statement must not
  // read them away.
  const void* PendingResult = nullptr;
  // Statements closed while another result's rows were pending: closed on
  // the server (COM_STMT_CLOSE has no answer) before the next command.
  std::vector<uint32_t> PendingStmtCloses;
  // The statement whose execution went behind its prepare and whose answer
  // is not read yet: read and dropped before any other command.
  TMySqlStmt* DirectPending = nullptr;
  // Whether rows pending on the wire belong to Result (or to nobody yet).
  bool RowsPendingFor(const void* Result) const {
    return Status != TMySqlStatus::msReady && (PendingResult == nullptr || PendingResult == Result);
  }
  THttpOptions* HttpOptions = nullptr;  // not owned
  TProxyOptions* ProxyOptions = nullptr;
  TSSLOptions* SSLOptions = nullptr;
  TSSHOptions* SSHOptions = nullptr;
  TMyDialogAuthPluginEvent DialogCallback;
  AnsiString Host;
  AnsiString User;
  AnsiString Password;
  AnsiString Database;
  AnsiString ServerVersion;
  AnsiString HostInfo;
  AnsiString Info;
  AnsiString CharsetName;
  int32_t Port = 0;
  int32_t ConnectTimeout = 0;
  // A point on the monotonic clock by which a connect must be done, besides
  // ConnectTimeout (0: none).
  int64_t ConnectDeadlineMs = 0;
  int32_t CommandTimeout = 0;
  uint32_t ThreadId = 0;
  // The status flags of the last reply that carried them (OK and EOF
  // packets; an error reply carries none).
  uint32_t ServerStatus = 0;
  // Takes the status flags of a reply: the session's autocommit mode and
  // open transaction are known from them again.
  void TakeStatus(uint32_t Flags);
  // Whether ServerStatus still tells the session's autocommit mode and open
  // transaction: not after an error reply (a statement that failed may have
  // opened a transaction, switched autocommit or ended what was open) until
  // a reply brings new flags.
  bool StatusKnown() const;
  // A session that answers from the rest of an exchange read into memory
  // (StoreRest): it has no server to ask.
  bool FromMemory = false;
  uint32_t WarningCount = 0;
  TMySqlStatus Status = TMySqlStatus::msReady;
  MYSQL_PROTOCOL_TYPE Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_DEFAULT;
  bool LocalInfileAllowed = false;
  // MYSQL_SECURE_AUTH: refuse the 3.23 password method (on unless the
  // caller turns it off: that method's hash is easily broken).
  bool SecureAuth = true;
  // MYSQL_OPT_GET_SERVER_PUBLIC_KEY: without TLS, the SHA-256 methods may ask
  // the server for its RSA key; otherwise they fail with 2061.
  bool AllowPublicKeyRetrieval = false;
  uint32_t ServerCapabilities = 0;
  TMySqlSharedFieldInfos FieldInfos;
  // Names the reading of FieldInfos: equal for results that share the list.
  uint64_t FieldInfosSerial = 0;
  // The column definitions of the last result read, as they came (per
  // column its length in 4 bytes, then its bytes), and the descriptions read
  // from them: a result whose definitions are the same bytes, read in the
  // same protocol, shares those descriptions instead of reading its own.
  struct TColumnDefsSeen {
    TBytes Bytes;
    TMySqlSharedFieldInfos Infos;
    uint64_t Serial = 0;
    uint32_t Shape = 0;
  } ColumnDefsSeen;
  uint64_t AffectedRows = 0;
  uint64_t InsertId = 0;
  uint64_t Extra = 0;
  uint32_t FieldCount = 0;
  TMySqlTransportHooks TransportHooks;

private:
  void CreateTransport();
  void ReadSessionState(const uint8_t* p, size_t n);
  std::map<AnsiString, TMySqlTrackedVariable> FTrackedVariables;
  // Reads the received answer when it is an OK packet whose numbers take
  // one byte each (the usual answer); false, with nothing read, otherwise.
  bool ReadShortOk();
  // Answers a LOAD DATA LOCAL request; a failure to be raised after the
  // server's answer is returned in Deferred.
  void SendLocalInfile(const AnsiString& FileName, std::unique_ptr<Exception>& Deferred);
  // Greeting, the client's answer and authentication on a connected
  // transport; Greeted is set once the greeting has come.
  void Handshake(const AnsiString& User, const AnsiString& Password, const AnsiString& Database,
                 uint32_t ClientFlags, bool& Greeted);
  void ReadGreeting();
  uint32_t ComputeClientFlags(uint32_t CallerFlags) const;
  void WriteResponseHeader();
  void WriteAuthData(const AnsiString& Password);
  // The transport runs TLS: the SSL kind was asked for and negotiated.
  bool IsSecure() const;
  void TakeScramble();
  void ReceiveNext();
  void SendClearText(const AnsiString& Password);
  [[noreturn]] void RaiseUnsupported() const;
  // A method that sends the password as it is, asked for without TLS.
  [[noreturn]] void RaiseNeedsTLS() const;
  [[noreturn]] void RaiseSecureAuth() const;
  // Fails with 2061 unless the server's RSA key may be taken without TLS.
  void CheckPublicKeyRetrieval() const;

  // Destroyed in reverse order: the packet layer (and its transport) first,
  // then the TLS or SSH handler, then the SSH handler under TLS.
  std::unique_ptr<TNXIOHandler> FInnerHandler;
  std::unique_ptr<TNXIOHandler> FHandler;
  std::unique_ptr<TMySqlNet> FNet;
  // The packet layer's error replies counted when the flags were last taken;
  // set when an exchange read into memory ended in an error reply.
  uint32_t FStatusErrors = 0;
  bool FStatusLost = false;
};

}  // namespace ombrix
