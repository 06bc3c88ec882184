// The connection handle: its connection-string keys, attributes, transaction
// settings and SQLGetInfo answers, over the provider connection (the internal
// connection) that talks to the server. A connection class names the class of
// its internal connection; every key the handle does not keep itself goes to
// that connection's properties.
#pragma once

#include <memory>
#include <mutex>

#include "odbc/api/ODBC_Base.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "odbc/api/ODBC_InfoOrder.h"
#include "provider/NXAccess.h"
#include "runtime/Variant.h"

namespace ombrix {

class TODBCConnection;
class TODBCEnvironment;
class TODBCMetaData;

// The class of a connection's catalog object (type table and catalog
// queries). The catalog classes live in the layer above the handles
// (odbc/catalog); a connection class names the one of its DBMS. Create builds
// the object and fills its type table.
class TODBCMetaDataClass {
public:
  virtual ~TODBCMetaDataClass() = default;
  virtual std::shared_ptr<TODBCMetaData> Create(TODBCConnection& connection) const = 0;
};

// The class of a connection handle; one constant instance per concrete class.
class TODBCConnectionClass {
public:
  virtual ~TODBCConnectionClass() = default;
  // Creates and registers a connection of this class under an environment.
  virtual std::shared_ptr<TODBCConnection> Create(THandleRef owner) const;
};

// The connection class of the ODBC layer itself. Its internal connection is a
// stand-in without a server: it keeps properties and never connects.
const TODBCConnectionClass& BaseConnectionClass();
// The class of that stand-in internal connection.
const TNXConnectionClass& StandInConnectionClass();

// How a connection was opened.
enum class TConnectType : uint8_t { ctDriver = 0, ctDSN = 1, ctFileDSN = 2, ctSaveFile = 3 };

// ODBC isolation values.
constexpr int32_t SQL_TXN_READ_UNCOMMITTED = 1;
constexpr int32_t SQL_TXN_READ_COMMITTED = 2;
constexpr int32_t SQL_TXN_REPEATABLE_READ = 4;
constexpr int32_t SQL_TXN_SERIALIZABLE = 8;

// The isolation level of an ODBC value; raises for any other value.
TNXIsolationLevel GetNXIsolationLevel(int32_t value);

// One SQLGetInfo answer.
struct TInfoAnswer {
  enum Kind : uint8_t { Unsupported, Int16, Int32, Text } Type = Unsupported;
  uint32_t Number = 0;
  WideString String;
};

class TODBCConnection : public TODBCObject {
public:
  explicit TODBCConnection(THandleRef owner);
  ~TODBCConnection() override;

  TODBCEnvironment* Environment() const;

  // ---- provider connection
  // The class of the internal connection; the base answers the stand-in.
  virtual const TNXConnectionClass& InternalConnectionClass() const;
  // The internal connection, made on first use: its no-implicit-transaction
  // flag set and its connect timeout the class default.
  TNXConnection& Internal();
  // Whether the internal connection is open.
  virtual bool GetConnected() const;
  // SQL_ATTR_CONNECTION_DEAD: the base answers from the connected flag; a
  // class may look at the connection's real state.
  virtual bool IsConnectionDead() { return !GetConnected(); }
  // Posts 08S01 for a connection whose server was lost, with the reason and
  // the native error of the connection's class (GoneAwayNativeError).
  void PostLinkLost();
  virtual int32_t GoneAwayNativeError() const { return 0; }
  // Whether the connection to the server was lost (a socket failure, the
  // session killed); the internal connection is then closed.
  bool GetLinkLost() const { return FInternal && FInternal->GetLinkLost(); }
  // The server name of the internal connection (the Server key as given).
  WideString GetServer();
  // Connects the internal connection with the applied keys, then fills the
  // format settings and runs AfterConnect; raises on failure (ENXError for
  // failures of the data-access core).
  virtual void OpenConnection();
  // Frees the statements and descriptors and disconnects the internal
  // connection.
  virtual void CloseConnection();
  virtual void BeforeDisconnect() {}
  // Clears the mapping rules the connection added to the internal connection.
  virtual void AfterConnect();
  // Adds a mapping rule for a database type (any length and scale) to the
  // internal connection.
  void AddMappingRule(uint16_t dbType, uint16_t fieldType);
  // Properties of the internal connection, by property id.
  Variant GetInternalProp(int32_t code);
  void SetInternalProp(int32_t code, const Variant& value);
  // The first column of the first row of a query, Null when there is none.
  virtual Variant QueryValue(const AnsiString& sql, int32_t column = 1);
  // The text format settings of the connection, filled at every connect.
  const TFormatSettings& ConnectionFormatSettings() const { return FFormatSettings; }
  virtual uint32_t GetDefaultConnectionTimeout() const { return 15; }
  virtual uint32_t GetDefaultQueryTimeout() const { return 0; }
  virtual AnsiString GetUserNameSQL() const { return {}; }
  virtual AnsiString GetDefaultCollationSQL() const;

  // ---- connection string
  TODBCConnectionStringBuilder& StringBuilder();
  virtual std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder();
  AnsiString GetConnectionString();
  // Applies a whole connection string; posts 01S00 for unknown keys; raises
  // when it cannot be parsed or applied (the previous keys then stay).
  void SetConnectionString(const AnsiString& text);
  // Why the keys applied last may not connect: a key asks for TLS that the
  // connection would not use, or for what the driver does not do
  // (KeyRefusal); empty when they may.
  const AnsiString& KeyRefusal() const { return FKeyRefusal; }
  virtual Variant GetConnectProperty(int32_t code);
  virtual void SetConnectProperty(int32_t code, const Variant& value);
  virtual void GetInternalOption(int32_t code, Variant& value);
  // The login of SQLConnectW, handed to the internal connection.
  void SetUserName(const AnsiString& name) { Internal().SetUsername(Utf8ToWide(name)); }
  void SetPassword(const AnsiString& text) { Internal().SetPassword(Utf8ToWide(text)); }
  // The user name: the server's answer to GetUserNameSQL when connected, else
  // the internal connection's user name.
  WideString GetUserName();

  TConnectType ConnectType() const { return FConnectType; }
  AnsiString DSN() const { return FDSN; }
  AnsiString FileDSN() const { return FFileDSN; }
  AnsiString Driver() const { return FDriver; }
  AnsiString SaveFile() const { return FSaveFile; }
  bool AllowNullStringsInMetadata() const { return FAllowNullStringsInMetadata; }
  bool EmptyStringsAsNullInMetadata() const { return FEmptyStringsAsNullInMetadata; }
  // Property 10011: whether SQLForeignKeysW may answer rows.
  bool Spare10011() const { return FSpare10011; }
  bool RegionalNumberSettings() const { return FRegionalNumberSettings; }
  bool RegionalDateTimeSettings() const { return FRegionalDateTimeSettings; }
  TStringTypesMode StringTypes() const { return FStringTypes; }

  // ---- ODBC version
  // The "ODBC Behavior" key; 0 means the environment's version applies.
  int32_t ODBCBehavior() const { return FODBCBehavior.load(std::memory_order_relaxed); }
  void SetODBCBehavior(int32_t v) { FODBCBehavior.store(v, std::memory_order_relaxed); }
  // The "ODBC Behavior" key when non-zero, else the environment's version.
  int32_t GetEffectiveODBCVersion() const;
  int32_t EffectiveODBCVersion() const override { return GetEffectiveODBCVersion(); }

  // ---- attributes
  uint32_t QueryTimeout() const { return FQueryTimeout; }
  void SetQueryTimeout(uint32_t v) { FQueryTimeout = v; }
  // The commit mode the connection is in (a connection class whose server
  // has a commit mode of the session answers the session's).
  virtual bool AutoCommit() { return FAutoCommit; }
  // The isolation level SQL_ATTR_TXN_ISOLATION reads: the one last set, or
  // what the session is known to be in.
  virtual int32_t TxnIsolation() { return FTxnIsolation; }
  bool MetadataID() const { return FMetadataID; }
  void SetMetadataID(bool v) { FMetadataID = v; }
  int32_t AccessMode() const { return FAccessMode; }
  virtual void SetAccessMode(int32_t v);
  bool IsReadOnly() { return ReadOnlySupported() && FReadOnly; }
  // The mode SQL_ATTR_ACCESS_MODE reads (true: read-only): the one last set
  // (a connection class whose server has a read-only mode of the session
  // answers read-only while the session is in it as well).
  virtual bool AccessReadOnly() { return IsReadOnly(); }
  // Before the connection answers or changes the session's current
  // database: a class whose session may still have to read the later
  // results of a text that changed it (a USE) reads them first.
  virtual void SettleSessionState() {}
  int32_t GetLoginTimeout();
  void SetLoginTimeout(int32_t seconds);
  // SQL_ATTR_CONNECTION_TIMEOUT, an attribute of its own (0: none).
  int32_t ConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t seconds) { FConnectionTimeout = seconds; }
  void SetPendingCatalog(const AnsiString& name) { FPendingCatalog = name; }
  AnsiString GetCatalog();
  void SetCatalog(const AnsiString& name);
  virtual void SetCurrentCatalog(const AnsiString& name);

  // ---- transactions
  // Whether the server opens a transaction itself whenever autocommit is off
  // (the driver then only tracks a pending flag), and whether a commit that
  // keeps the transaction open follows every execution under autocommit.
  virtual bool UsesImplicitTransactions() const { return false; }
  virtual bool UsesCommitRetaining() const { return false; }
  virtual bool InTransaction();
  // What SQLEndTran ends: the application's transaction, and a transaction
  // the driver opened on its behalf.
  virtual bool TransactionToEnd() { return InTransaction(); }
  // Starts a transaction before a prepare or execute when autocommit is off
  // and none is open; true when one was started for the caller, who then
  // rolls it back through RollbackImplicitTransaction when its work fails.
  virtual bool StartTransactionIfNeeded();
  // Commits and keeps the transaction open after an execution under
  // autocommit, when the connection class uses that.
  virtual void CommitRetainingIfNeeded();
  virtual void RollbackImplicitTransaction();
  // A read-only transaction around one command; true when the caller must end
  // it with EndReadOnlyTransaction.
  virtual bool StartReadOnlyTransaction();
  virtual void EndReadOnlyTransaction();
  void StartTransaction();
  void Commit();
  void Rollback();
  void CommitRetaining();
  // Switching on commits an open transaction; switching off starts nothing.
  // The session follows through ApplyAutoCommit.
  virtual void SetAutoCommit(bool on);
  // SQL_ATTR_RESET_CONNECTION: the connection's attributes as a new
  // connection of the same keys has them, and its session as the server
  // gives it to a new connection (ResetSession).
  void ResetConnection();
  // The value is checked before it is stored: an unsupported one raises and
  // changes nothing. Hands the level to the internal connection (which
  // applies it to the session when connected).
  void SetTxnIsolation(int32_t value);

  // ---- capabilities and SQLGetInfo answers
  virtual bool SupportsCatalogs() const { return true; }
  virtual bool SupportsSchemas() const { return true; }
  virtual bool SupportsProcedures() const { return true; }
  virtual bool SupportsReadOnly() const { return false; }
  virtual bool UsesPlaceholderCatalog() const { return false; }
  virtual bool UsesPlaceholderSchema() const { return false; }
  bool ReadOnlySupported() const { return SupportsReadOnly(); }
  virtual bool GetAutoIPD() const { return false; }
  virtual uint32_t GetInfoNumber(uint16_t infoType);
  virtual WideString GetInfoString(uint16_t infoType);
  virtual uint32_t GetInfoCursorValue(uint16_t infoType);
  virtual bool GetInfoFlag(uint16_t infoType);
  virtual WideString GetDriverName();
  virtual WideString GetDriverVersion();
  virtual WideString GetDbmsName();
  virtual WideString GetDbmsVersion();
  virtual WideString GetDatabaseName();
  // SQL_ATTR_CURRENT_CATALOG: the database in use, empty when there is none.
  virtual WideString GetCurrentCatalogName();
  virtual WideString GetIdentifierQuote() { return u"\""; }
  virtual WideString GetReservedKeywords();
  // The answer of the collation query, cached until the connection closes.
  WideString GetCollationName();
  // Identifier case for SQL_IDENTIFIER_CASE: SQL_IC_UPPER .. SQL_IC_MIXED.
  virtual uint16_t GetIdentifierCase() { return SQL_IC_MIXED; }
  // The full answer of SQLGetInfo for a type (without the tracker step).
  TInfoAnswer GetInfo(uint16_t infoType);
  // Follows the application's SQLGetInfo order and marks the environment.
  void TrackInfoOrder(uint16_t infoType);

  // ---- catalog object
  // The class of the connection's catalog object. The base connection has
  // no catalog: its class raises when asked for the object.
  virtual const TODBCMetaDataClass& MetaDataClass() const;
  // The catalog object, made on first use; it lives until the connection is
  // destroyed.
  TODBCMetaData& MetaData();

protected:
  // The internal connection's transaction object.
  TNXTransaction& Transaction() { return *Internal().GetInternalTransaction(); }
  // Puts the session in the commit mode given (the connection class whose
  // server has a commit mode of the session); raises when it cannot, and the
  // attribute then stays.
  virtual void ApplyAutoCommit(bool /*on*/) {}
  // The attribute's value, for a class that applies the mode itself.
  void StoreAutoCommit(bool on) { FAutoCommit = on; }
  // Ends what the session holds and gives it the server's settings again,
  // with the connection's own (ResetConnection); without a session, only the
  // settings the next connect would apply are forgotten.
  virtual void ResetSession() {}
  TInfoOrderTracker FInfoOrder;

private:
  bool ImplicitTransactionPending();
  void SetImplicitTransactionPending(bool value);
  void ApplyFormatSettings();
  // Whether mapping rules were added to the internal connection.
  bool FMappingRulesAdded = false;

  std::unique_ptr<TNXConnection> FInternal;
  // Shared so that the handles need not know the catalog classes.
  std::shared_ptr<TODBCMetaData> FMetaData;
  std::mutex FMetaDataLock;
  std::unique_ptr<TODBCConnectionStringBuilder> FStringBuilder;
  WideString FCollationCache;
  TFormatSettings FFormatSettings;
  AnsiString FDSN, FFileDSN, FDriver, FSaveFile, FSpare10005;
  AnsiString FKeyRefusal;
  TConnectType FConnectType = TConnectType::ctDriver;
  int32_t FTxnIsolation = SQL_TXN_READ_COMMITTED;
  bool FAutoCommit = true;
  bool FReadOnly = false;
  bool FMetadataID = false;
  uint32_t FQueryTimeout = 0;
  int32_t FAccessMode = 0;
  AnsiString FPendingCatalog;
  int32_t FLoginTimeout = 15;
  bool FLoginTimeoutSet = false;  // by SQL_ATTR_LOGIN_TIMEOUT
  int32_t FConnectionTimeout = 0;
  // What the keys gave when the connection opened, for ResetConnection.
  bool FConnectReadOnly = false;
  uint32_t FConnectQueryTimeout = 0;
  AnsiString FConnectCatalog;
  bool FAllowNullStringsInMetadata = true;
  bool FEmptyStringsAsNullInMetadata = false;
  bool FSpare10011 = true;
  bool FRegionalNumberSettings = false;
  bool FRegionalDateTimeSettings = false;
  int32_t FScrollableFetchRows = 25;
  TStringTypesMode FStringTypes = TStringTypesMode::stmDefault;
  std::atomic<int32_t> FODBCBehavior{0};
};

// Answers of SQLGetFunctions.
// SQL_API_ODBC3_ALL_FUNCTIONS: 250 words, bit (id mod 16) of word (id div 16).
void FillFunctionBitmap(uint16_t bitmap[250]);
// SQL_API_ALL_FUNCTIONS (FunctionId 0): 100 values; any other id: one value.
void FillFunctionArray(uint16_t values[100]);
bool GetFunctionSupport(uint16_t functionId);

// Turns a connection-string value into a Boolean: Boolean values as they are,
// "True"/"False" in any case, numbers (0 false), anything else the default.
bool VariantAsBool(const Variant& v, bool defaultValue);

}  // namespace ombrix
