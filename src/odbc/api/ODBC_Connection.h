// The connection handle: its connection-string keys, attributes, transaction
// settings and SQLGetInfo answers. The provider connection that talks to the
// server is reached through OpenConnection, the internal properties and the
// transaction operations, which a connection class with a provider overrides.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "odbc/api/ODBC_Base.h"
#include "odbc/api/ODBC_ConnectionString.h"
#include "odbc/api/ODBC_InfoOrder.h"
#include "runtime/Variant.h"

namespace ombrix {

class TODBCConnection;
class TODBCEnvironment;

// The class of a connection handle; one constant instance per concrete class.
class TODBCConnectionClass {
public:
  virtual ~TODBCConnectionClass() = default;
  // Creates and registers a connection of this class under an environment.
  virtual std::shared_ptr<TODBCConnection> Create(THandleRef owner) const;
};

// The connection class of the ODBC layer itself. It has no provider connection
// behind it: it never becomes connected.
const TODBCConnectionClass& BaseConnectionClass();

// How a connection was opened.
enum class TConnectType : uint8_t { ctDriver = 0, ctDSN = 1, ctFileDSN = 2, ctSaveFile = 3 };

// Provider property ids the connection hands on.
constexpr int32_t prUsername = 1;
constexpr int32_t prServer = 3;

// ODBC isolation values.
constexpr int32_t SQL_TXN_READ_UNCOMMITTED = 1;
constexpr int32_t SQL_TXN_READ_COMMITTED = 2;
constexpr int32_t SQL_TXN_REPEATABLE_READ = 4;
constexpr int32_t SQL_TXN_SERIALIZABLE = 8;

enum class TNXIsolationLevel : uint8_t { ilReadUnCommitted, ilReadCommitted, ilRepeatableRead, ilIsolated };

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
  // Whether the provider connection is open.
  virtual bool GetConnected() const { return false; }
  // The server name of the provider connection.
  virtual WideString GetServer() const;
  // Opens the provider connection with the applied keys; raises on failure
  // (ENXError for failures of the data-access core).
  virtual void OpenConnection();
  // Closes the provider connection and frees the statements and descriptors.
  virtual void CloseConnection();
  virtual void BeforeDisconnect() {}
  virtual void AfterConnect() {}
  // Properties of the provider connection, by property id.
  virtual Variant GetInternalProp(int32_t code) const;
  virtual void SetInternalProp(int32_t code, const Variant& value);

  // ---- connection string
  TODBCConnectionStringBuilder& StringBuilder();
  virtual std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder();
  AnsiString GetConnectionString();
  // Applies a whole connection string; posts 01S00 for unknown keys; raises
  // when it cannot be parsed or applied (the previous keys then stay).
  void SetConnectionString(const AnsiString& text);
  virtual Variant GetConnectProperty(int32_t code);
  virtual void SetConnectProperty(int32_t code, const Variant& value);
  virtual void GetInternalOption(int32_t code, Variant& value);
  void SetUserName(const AnsiString& name) { SetInternalProp(prUsername, Variant(name)); }
  void SetPassword(const AnsiString& text) { SetInternalProp(prPassword, Variant(text)); }
  WideString GetUserName();

  TConnectType ConnectType() const { return FConnectType; }
  AnsiString DSN() const { return FDSN; }
  AnsiString FileDSN() const { return FFileDSN; }
  AnsiString Driver() const { return FDriver; }
  AnsiString SaveFile() const { return FSaveFile; }
  bool AllowNullStringsInMetadata() const { return FAllowNullStringsInMetadata; }
  bool EmptyStringsAsNullInMetadata() const { return FEmptyStringsAsNullInMetadata; }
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
  bool AutoCommit() const { return FAutoCommit; }
  int32_t TxnIsolation() const { return FTxnIsolation; }
  bool MetadataID() const { return FMetadataID; }
  void SetMetadataID(bool v) { FMetadataID = v; }
  int32_t AccessMode() const { return FAccessMode; }
  void SetAccessMode(int32_t v);
  bool IsReadOnly() { return ReadOnlySupported() && FReadOnly; }
  int32_t GetLoginTimeout() const;
  void SetLoginTimeout(int32_t seconds);
  void SetPendingCatalog(const AnsiString& name) { FPendingCatalog = name; }
  AnsiString GetCatalog() const;
  void SetCatalog(const AnsiString& name);
  virtual void SetCurrentCatalog(const AnsiString& name);

  // ---- transactions
  virtual bool InTransaction() { return false; }
  virtual void Commit();
  virtual void Rollback();
  // Switching on commits an open transaction.
  void SetAutoCommit(bool on);
  // The value is checked before it is stored: an unsupported one raises and
  // changes nothing.
  void SetTxnIsolation(int32_t value);
  // Hands the isolation level to the provider connection.
  virtual void ApplyIsolationLevel(TNXIsolationLevel) {}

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
  virtual WideString GetDbmsVersion() { return {}; }
  virtual WideString GetDatabaseName();
  virtual WideString GetIdentifierQuote() { return u"\""; }
  virtual WideString GetReservedKeywords();
  virtual WideString GetCollationName() { return {}; }
  // Identifier case for SQL_IDENTIFIER_CASE: 1 upper, 2 lower, 3 sensitive, 4 mixed.
  virtual uint16_t GetIdentifierCase() { return 4; }
  // The full answer of SQLGetInfo for a type (without the tracker step).
  TInfoAnswer GetInfo(uint16_t infoType);
  // Follows the application's SQLGetInfo order and marks the environment.
  void TrackInfoOrder(uint16_t infoType);

protected:
  TInfoOrderTracker FInfoOrder;

private:
  std::unique_ptr<TODBCConnectionStringBuilder> FStringBuilder;
  std::map<int32_t, Variant> FInternalProps;
  AnsiString FDSN, FFileDSN, FDriver, FSaveFile, FSpare10005;
  TConnectType FConnectType = TConnectType::ctDriver;
  int32_t FTxnIsolation = SQL_TXN_READ_COMMITTED;
  bool FAutoCommit = true;
  bool FReadOnly = false;
  bool FMetadataID = false;
  uint32_t FQueryTimeout = 0;
  int32_t FAccessMode = 0;
  AnsiString FPendingCatalog;
  int32_t FLoginTimeout = 15;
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
