// MySQL transactions and savepoints on the transaction's one connection.
#include "mysql/provider/MyClasses.h"
#include "mysql/provider/MyClassesInfo.h"

namespace ombrix {

namespace {

class TMySQLTransactionClassRec : public TNXTransactionClass {
public:
  const char* ClassName() const override { return "TMySQLTransaction"; }
  std::unique_ptr<TNXTransaction> Create() const override {
    return std::make_unique<TMySQLTransaction>();
  }
};

const TMySQLTransactionClassRec kTransactionClass;

const char* StartStatement(TNXIsolationLevel level) {
  switch (level) {
    case TNXIsolationLevel::ilReadCommitted: return "SET TRANSACTION ISOLATION LEVEL READ COMMITTED";
    case TNXIsolationLevel::ilReadUnCommitted:
      return "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED";
    case TNXIsolationLevel::ilRepeatableRead: return "SET TRANSACTION ISOLATION LEVEL REPEATABLE READ";
    case TNXIsolationLevel::ilIsolated: return "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
    default: throw Exception(SUnsupportedIsolationLevel);
  }
}

// A savepoint name as one quoted identifier; a name that no identifier can
// hold is refused before anything is sent.
AnsiString SavepointIdentifier(const AnsiString& name) {
  if (name.empty() || name.find('\0') != AnsiString::npos) throw Exception(SInvalidSavepointName);
  return TMySQLInfo::QuoteIdentifier(name);
}

}  // namespace

const TNXTransactionClass* TMySQLTransaction::ClassInfo() { return &kTransactionClass; }

TMySQLConnection* TMySQLTransaction::GetConnection() {
  if (FConnections.Count() == 0) throw Exception(SNoTransactionConnections);
  if (FConnections.Count() > 1) throw Exception(SMultipleTransactionConnections);
  TNXConnection* item = FConnections.GetItems(0);
  if (item == nullptr || !item->GetConnected()) throw Exception(STransactionConnectionInactive);
  auto* connection = dynamic_cast<TMySQLConnection*>(item);
  if (connection == nullptr) throw Exception("Invalid class typecast");
  return connection;
}

bool TMySQLTransaction::GetInTransaction() {
  if (FInTransaction) return true;
  if (FConnections.Count() != 1) return false;
  auto* connection = dynamic_cast<TMySQLConnection*>(FConnections.GetItems(0));
  if (connection == nullptr) return false;
  // A session lost holding work took it with it: a commit must fail, not
  // pass for one that stored it.
  if (connection->GetLinkLost()) return connection->LostSessionHeldWork();
  // The server's word, whatever the commit mode: a transaction the
  // application opened in its text under autocommit is open as well.
  return connection->GetConnected() && connection->SessionInTransaction();
}

void TMySQLTransaction::StartTransaction() {
  // Only the driver's own transaction counts here: under autocommit off the
  // server's is always there or about to be.
  if (FInTransaction) throw Exception(STransactionActive);
  TMySQLConnection* connection = GetConnection();
  AnsiString sql;
  if (FReadOnly) {
    const int32_t major = connection->GetServerMajor();
    const int32_t minor = connection->GetServerMinor();
    const int32_t release = connection->GetServerRelease();
    const bool supported =
        major > 5 || (major == 5 && minor > 6) || (major == 5 && minor == 6 && release > 4);
    if (!supported)
      throw Exception(AnsiString(SReadOnlyTransactionNotSupported) + ". Server version: " +
                      connection->GetServerVersion());
    sql = "SET TRANSACTION READ ONLY";
  } else {
    sql = StartStatement(FIsolationLevel);
  }
  // START TRANSACTION, not BEGIN: under sql_mode ORACLE BEGIN opens a block.
  if (connection->GetIsServer41()) {
    connection->ExecSQL(sql + "; START TRANSACTION");
  } else {
    connection->ExecSQL(sql);
    connection->ExecSQL("START TRANSACTION");
  }
  FInTransaction = true;
  FIsOwnTransaction = true;
}

void TMySQLTransaction::Commit() {
  CheckActive();
  if (FIsOwnTransaction) GetConnection()->ExecSQL("COMMIT");
  FInTransaction = false;
}

void TMySQLTransaction::Rollback() {
  CheckActive();
  if (FIsOwnTransaction) GetConnection()->ExecSQL("ROLLBACK");
  FInTransaction = false;
}

void TMySQLTransaction::Savepoint(const AnsiString& name) {
  CheckActive();
  GetConnection()->ExecSQL("SAVEPOINT " + SavepointIdentifier(name));
}

void TMySQLTransaction::ReleaseSavepoint(const AnsiString& name) {
  CheckActive();
  GetConnection()->ExecSQL("RELEASE SAVEPOINT " + SavepointIdentifier(name));
}

void TMySQLTransaction::RollbackToSavepoint(const AnsiString& name) {
  CheckActive();
  GetConnection()->ExecSQL("ROLLBACK TO SAVEPOINT " + SavepointIdentifier(name));
}

}  // namespace ombrix
