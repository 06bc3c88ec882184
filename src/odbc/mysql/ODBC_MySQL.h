// The connection class of MySQL connections: its internal connection is the
// MySQL provider's, with the MySQL answers of SQLGetInfo, the MySQL
// connection-string keys, type-mapping rules and read-only transactions.
#pragma once

#include "odbc/api/ODBC_Connection.h"
#include "odbc/api/ODBC_Statement.h"

namespace ombrix {

class TMySQLConnection;

constexpr int32_t prMappingTimeStampAsVarChar = 1032;

// It is also the host of its statements and descriptors: they run on its
// internal MySQL connection.
class TODBCMySQLConnection : public TODBCConnection, public TODBCStatementHost {
public:
  explicit TODBCMySQLConnection(THandleRef owner);

  // ---- statement host
  TNXConnection* GetInternalConnection() override { return &Internal(); }
  uint32_t StatementQueryTimeout() const override { return QueryTimeout(); }
  // The server's max_allowed_packet.
  int64_t StatementMaxValueBytes() override;
  // In the session's character set, exactly.
  bool SessionTextBytes(const WideString& text, AnsiString& bytes) override;
  WideString SessionBytesText(const AnsiString& bytes) override;
  // From a cheap check of the session: a closed socket, or a ping after a
  // second idle (a pool asks this before handing the connection out).
  bool IsConnectionDead() override;
  // 2006, the server has gone away.
  int32_t GoneAwayNativeError() const override { return 2006; }
  bool StatementMetadataId() const override { return MetadataID(); }
  bool StatementAutoIPD() const override { return GetAutoIPD(); }
  // With autocommit off the session runs with autocommit off: the server
  // opens the transaction of every statement itself, whatever ended the one
  // before, and the driver starts none and rolls back none. On a read-only
  // connection every command runs inside a read-only transaction, or inside
  // the one already open.
  bool StartTransactionIfNeeded() override;
  // The server's word (the status flags of its last reply), whatever the
  // commit mode: a transaction the application opened in its text under
  // autocommit is open as well. The read-only transaction the driver opened
  // for a statement is none of the application's.
  bool InTransaction() override;
  // Also the driver's own read-only transaction: under manual commit it is
  // the application's transaction, which SQLEndTran ends.
  bool TransactionToEnd() override;
  // The commit mode the session is in, which the application may have
  // switched in its text.
  bool AutoCommit() override;
  void RollbackImplicitTransaction() override;
  void CommitRetainingIfNeeded() override { TODBCConnection::CommitRetainingIfNeeded(); }
  // MySQL statements; their texts pass the MySQL escape rewrites.
  const TODBCStatementClass& StatementClass() const override;
  // MySQL descriptors: the MySQL answers of result-column descriptions.
  const TODBCDescriptorsClass& DescriptorsClass() const override;
  // The MySQL type table and catalog queries.
  const TODBCMetaDataClass& MetaDataClass() const override;
  bool GetSQLTextContext(TSQLTextContext& context) override;
  TSQLParserClass SQLTextParser() override;

  std::unique_ptr<TODBCConnectionStringBuilder> CreateConnectionStringBuilder() override;
  Variant GetConnectProperty(int32_t code) override;
  void SetConnectProperty(int32_t code, const Variant& value) override;
  bool MappingTimeStampAsVarChar() const { return FMappingTimeStampAsVarChar; }

  uint32_t GetInfoNumber(uint16_t infoType) override;
  WideString GetInfoString(uint16_t infoType) override;
  uint32_t GetInfoCursorValue(uint16_t infoType) override;
  bool GetInfoFlag(uint16_t infoType) override;
  bool SupportsSchemas() const override { return false; }
  bool SupportsReadOnly() const override { return true; }
  bool StartReadOnlyTransaction() override;
  bool RunsReadOnlyTransactions() override { return IsReadOnly(); }
  // After a statement: under autocommit its read-only transaction ends with
  // it; under manual commit the read-only transaction lasts, as any
  // transaction of the application's, until SQLEndTran (or a switch of the
  // commit or access mode) ends it.
  void EndReadOnlyTransaction() override;
  // The read-only transaction of the driver's ends; on a read-only
  // connection the transaction the statement opens is read-only (SET
  // TRANSACTION READ ONLY before it, after committing what is open, as the
  // statement would itself).
  void BeforeTransactionStatement(bool Starts) override;
  // Sends what puts the session in the mode when it is not already there
  // (its status flags tell, not the value last set): on commits what the
  // session holds open, a transaction opened in text under autocommit
  // included. The driver's own read-only transaction ends first. The
  // transactions the server opens under autocommit off run at the
  // connection's isolation level, applied to the session first when none
  // was set.
  void SetAutoCommit(bool on) override;
  // A switch ends the read-only transaction the driver holds open for the
  // last statement: the next statement runs in the new mode. (Refused inside
  // an open transaction of the application's, SQLSetConnectAttrW.)
  // Read-write also takes the session out of a read-only mode the
  // application put it in in its text (SET SESSION TRANSACTION READ ONLY).
  void SetAccessMode(int32_t v) override;
  // Read-only as set, or as the server reports the session's mode.
  bool AccessReadOnly() override;
  void SettleSessionState() override;
  void ResetSession() override;
  WideString GetDriverName() override;
  WideString GetDriverVersion() override;
  WideString GetIdentifierQuote() override { return u"`"; }
  WideString GetReservedKeywords() override;
  // The server's current database, which an application's USE changes.
  WideString GetDatabaseName() override;
  // The session's database itself: empty when it has none (no USE yet, or
  // its database dropped), where SQL_DATABASE_NAME names a system database.
  WideString GetCurrentCatalogName() override;
  void SetCurrentCatalog(const AnsiString& name) override;
  // The session's current database as the server says it (the connection
  // keeps it as its catalog); the one last known while the session is busy
  // reading a result.
  AnsiString FollowCurrentCatalog();
  WideString GetDbmsVersion() override;
  // The session's level where the server reported it (the application may
  // have set it in its text); else the one last set.
  int32_t TxnIsolation() override;
  AnsiString GetUserNameSQL() const override { return "SELECT USER()"; }
  AnsiString GetDefaultCollationSQL() const override { return "SELECT COLLATION('')"; }
  // The generic rules (none), then the MySQL type-mapping rules of the
  // TIMESTAMP mapping key, the String Types key and, for an application
  // recognised as signature 2, wider integer types for unsigned columns.
  void AfterConnect() override;
  // The server's major, minor and release numbers; 0 before the first connect.
  void GetServerVersion(int32_t& major, int32_t& minor, int32_t& release);
  // The internal MySQL connection.
  const TNXConnectionClass& InternalConnectionClass() const override;
  TMySQLConnection& MySQL();
  // Runs the query on the internal connection's own session.
  Variant QueryValue(const AnsiString& sql, int32_t column = 1) override;

  // For the escape rewrites, on a connection of any class: the character set
  // of a MySQL connection's session and its server's major version (0 before
  // the first connect); empty and 0 for other connections.
  static AnsiString GetServerCharset(TODBCConnection& connection);
  static int32_t GetServerMajorVersion(TODBCConnection& connection);

private:
  // Ends the driver's own read-only transaction when one is open (by
  // rollback; after a lost session only the mark goes).
  void EndOwnTransaction();
  // Whether the session treats the backslash as an escape in literals.
  bool BackslashEscapes();
  // Whether the session reads double quotes as name quotes (ANSI_QUOTES).
  bool AnsiQuotes();

  bool FMappingTimeStampAsVarChar = false;
  // The escape translator of the connection's statements (made on first use).
  std::unique_ptr<TODBCMacros> FMacros;
};

const TODBCConnectionClass& MySQLConnectionClass();

// Start and stop of the MySQL part of the driver: the MySQL client keys are
// chained to the ODBC keys of every MySQL connection from here on.
void InitODBCMySQL();
void FiniODBCMySQL();

// SQL_DBMS_VER of a server version: ##.##.#### (10.11.19 gives "10.11.0019").
WideString MySQLDbmsVersionText(int32_t major, int32_t minor, int32_t release);
// SQL_MAX_USER_NAME_LEN of a server (major 0: not known yet).
uint32_t MaxUserNameLength(bool mariaDB, int32_t major, int32_t minor);
// SQL_MAX_STATEMENT_LEN from the server's max_allowed_packet (0: no known
// limit).
uint32_t MaxStatementLength(int64_t maxAllowedPacket);
// The driver version as an application recognised as signature 4 reads it:
// major version 8.
WideString Signature4DriverVersion(const WideString& version);

}  // namespace ombrix
