/*
 * Lets statement tests run on real ODBC handles with no database behind them, and lets them reach
 * the objects behind those handles. An environment, with or without converters, supplies the
 * connection class; each connection holds its own TTestServer and a provider connection bound to
 * it. Through overrides, the connection answers questions about transactions, SQL translation and
 * catalogs from plain public fields. The free functions resolve a handle to its object and set or
 * expose those fields, so a changed setting takes effect the next time an override reads it.
 */
#include "odbc/api/StatementTestSupport.h"

#include <stdexcept>

#include "odbc/api/ODBC_Common.h"
#include "odbc/api/ODBC_Connection.h"
#include "odbc/catalog/ODBC_MetaData.h"
#include "odbc/api/FetchTestProvider.h"
#include "odbc/api/TestSupport.h"

namespace ombrix::test {

namespace {

// The generic translator, failing on {fn BOOM(...)}.
class TTestMacros : public TODBCMacros {
public:
  AnsiString TranslateFunction(const AnsiString& name, const AnsiString& args) override {
    if (name == "BOOM") throw Exception("cannot translate");
    return TODBCMacros::TranslateFunction(name, args);
  }
};

class TStmtTestConnection : public TODBCConnection, public TODBCStatementHost {
public:
  // The body runs after the member initializers, so Server is already built when the provider
  // connection receives a reference to it.
  explicit TStmtTestConnection(THandleRef owner) : TODBCConnection(std::move(owner)) {
    FInternal = NewTestProviderConnection(Server);
  }
  // Freed in the body because members are destroyed afterwards; the provider connection must not
  // outlive Server.
  ~TStmtTestConnection() override { FreeTestProviderConnection(FInternal); }

  bool GetConnected() const override { return true; }
  TNXConnection* GetInternalConnection() override { return FInternal; }
  uint32_t StatementQueryTimeout() const override { return QueryTimeout(); }
  bool StatementMetadataId() const override { return MetadataID(); }
  // True means that this call opened the transaction. In manual-commit mode the first call logs
  // "start" and returns true, and a second returns false and logs nothing until
  // RollbackImplicitTransaction clears InTx.
  bool StartTransactionIfNeeded() override {
    if (!ManualCommit || InTx) return false;
    InTx = true;
    TxLog.push_back("start");
    return true;
  }
  // On false the context is left untouched. On true it points at this connection's own Macros
  // member, so it must not be used after the connection is gone.
  bool GetSQLTextContext(TSQLTextContext& context) override {
    if (!Translate) return false;
    context.Macros = &Macros;
    context.SupportsBracketIdentifiers = true;
    context.IdentifierQuote = "`";
    return true;
  }
  bool StartReadOnlyTransaction() override {
    if (!ReadOnly) return false;
    TxLog.push_back("start read-only");
    return true;
  }
  void EndReadOnlyTransaction() override { TxLog.push_back("end read-only"); }
  bool SupportsCatalogs() const override { return Catalog.Catalogs; }
  bool SupportsSchemas() const override { return Catalog.Schemas; }
  bool SupportsProcedures() const override { return Catalog.Procedures; }
  bool UsesPlaceholderCatalog() const override { return Catalog.PlaceholderCatalog; }
  bool UsesPlaceholderSchema() const override { return Catalog.PlaceholderSchema; }
  const TODBCMetaDataClass& MetaDataClass() const override {
    return Catalog.MetaDataClass ? *Catalog.MetaDataClass : BaseMetaDataClass();
  }
  // Logs without looking at InTx, so a rollback requested with nothing open still shows up in
  // TxLog.
  void RollbackImplicitTransaction() override {
    InTx = false;
    TxLog.push_back("rollback");
  }

  TTestServer Server;
  TCatalogTraits Catalog;
  std::vector<std::string> TxLog;
  bool ManualCommit = false;
  bool Translate = false;
  bool ReadOnly = false;
  TTestMacros Macros;
  bool InTx = false;

private:
  TNXConnection* FInternal = nullptr;
};

class TStmtTestConnectionClass : public TODBCConnectionClass {
public:
  std::shared_ptr<TODBCConnection> Create(THandleRef owner) const override {
    return TODBCObject::NewHandle<TStmtTestConnection>(std::move(owner));
  }
};

class TStmtTestEnvironmentClass : public TODBCEnvironmentClass {
public:
  const TODBCConnectionClass& ConnectionClass() const override {
    static const TStmtTestConnectionClass cls;
    return cls;
  }
  WideString DbmsName() const override { return u"MySQL"; }
};

// Differs from its base in the converter manager alone; connections and the DBMS name are
// inherited.
class TStmtTestConvertingEnvironmentClass : public TStmtTestEnvironmentClass {
public:
  TConverterManager* ProcessConverterManager() const override { return &FetchConverterManager(); }
};

// The cast is checked: a connection handle of another class throws std::bad_cast instead of being
// misread. The result is a plain reference, so the handle must stay allocated while it is used.
TStmtTestConnection& Conn(SQLHANDLE dbc) {
  THandleRef ref = IsValidHandle(dbc, THandleType::htConnection, false);
  if (!ref) throw std::runtime_error("not a connection");
  return dynamic_cast<TStmtTestConnection&>(*ref);
}

}  // namespace

SQLHANDLE NewStatementTestEnvironment(int32_t odbcVersion, bool converters) {
  static const TStmtTestEnvironmentClass plain;
  static const TStmtTestConvertingEnvironmentClass converting;
  auto env = converters ? converting.Create(nullptr) : plain.Create(nullptr);
  // Version 0 leaves the environment without a version set here, for tests that need that state.
  if (odbcVersion) env->SetODBCVersion(odbcVersion);
  return env->Handle();
}

TTestServer& ServerOf(SQLHANDLE dbc) { return Conn(dbc).Server; }
TCatalogTraits& CatalogTraits(SQLHANDLE dbc) { return Conn(dbc).Catalog; }
std::vector<std::string>& TransactionLog(SQLHANDLE dbc) { return Conn(dbc).TxLog; }
void SetManualCommit(SQLHANDLE dbc, bool on) { Conn(dbc).ManualCommit = on; }
void SetODBCBehavior(SQLHANDLE dbc, int32_t value) { Conn(dbc).SetODBCBehavior(value); }
void SetTranslateSQL(SQLHANDLE dbc, bool on) { Conn(dbc).Translate = on; }
void SetReadOnly(SQLHANDLE dbc, bool on) { Conn(dbc).ReadOnly = on; }

void SetUCS4(SQLHANDLE env) {
  THandleRef ref = IsValidHandle(env, THandleType::htEnvironment, false);
  static_cast<TODBCEnvironment&>(*ref).UnicodeInfo().SetType(TUnicodeType::utUCS4);
}

TODBCStatement& Stmt(SQLHANDLE h) {
  THandleRef ref = IsValidHandle(h, THandleType::htStatement, false);
  if (!ref) throw std::runtime_error("not a statement");
  return static_cast<TODBCStatement&>(*ref);
}

// The sizes allow for either character width: 1000 units of 4 bytes take 4000 of the 4096 bytes.
// The state itself is read back in 2-byte units.
std::string FirstState(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<uint8_t> state(64, 0), text(4096, 0);
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLGetDiagRecW(type, h, 1, state.data(), &native, text.data(), 1000, &length);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return {};
  return AppText(state.data(), 2);
}

// Asks for records 1, 2, 3 and so on until a call fails. With two records, the request for the
// third fails while n is 2, and 2 is returned.
int DiagCount(SQLSMALLINT type, SQLHANDLE h) {
  int n = 0;
  std::vector<uint8_t> state(64, 0), text(4096, 0);
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  while (true) {
    SQLRETURN rc = SQLGetDiagRecW(type, h, static_cast<SQLSMALLINT>(n + 1), state.data(), &native,
                                  text.data(), 1000, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return n;
    ++n;
  }
}

}  // namespace ombrix::test
