// The provider-independent transaction and the module's failure helpers.
#include "provider/NXAccess.h"

namespace ombrix {

// Raises the module's assertion failure and does not return. SetProp and GetProp rely on that:
// their default branches end in a call that leads here and return no value of their own.
void NXAccessCheckFailed(const AnsiString& text) {
  throw EAssertionFailed(text + " (NXAccess)");
}

void NXAccessUnknownProp(int32_t id) { NXAccessCheckFailed(std::to_string(id)); }

void NXAccessAbstractError() { throw EAbstractError(SAbstractMethodCalled); }

TNXTransaction::TNXTransaction() = default;
TNXTransaction::~TNXTransaction() = default;

// A connection is held at most once: adding one that is already in the list changes nothing and
// returns false.
bool TNXTransaction::AddConnection(TNXConnection* connection) {
  if (FConnections.IndexOf(connection) >= 0) return false;
  FConnections.Add(connection);
  return true;
}

bool TNXTransaction::RemoveConnection(TNXConnection* connection) {
  const int32_t i = FConnections.IndexOf(connection);
  if (i < 0) return false;
  FConnections.Remove(i);
  return true;
}

bool TNXTransaction::SetProp(int32_t id, const Variant& value) {
  switch (id) {
    case prIsolationLevel: {
      // The mask keeps the low byte of the number, so 258 is stored as level 2.
      FIsolationLevel = static_cast<TNXIsolationLevel>(value.AsInteger() & 0xFF);
      return true;
    }
    case prTransactionReadOnly:
      FReadOnly = value.AsBoolean();
      return true;
    default:
      NXAccessUnknownProp(id);
  }
}

bool TNXTransaction::GetProp(int32_t id, Variant& value) {
  switch (id) {
    case prIsolationLevel:
      value = Variant(static_cast<int64_t>(FIsolationLevel));
      return true;
    case prTransactionReadOnly:
      value = Variant(FReadOnly);
      return true;
    default:
      NXAccessUnknownProp(id);
  }
}

void TNXTransaction::AssignConnect(TNXTransaction* source) {
  FInTransaction = source->GetInTransaction();
  // When the source is not in a transaction, FIsOwnTransaction keeps whatever value it had.
  if (FInTransaction) FIsOwnTransaction = false;
}

// Starting and finishing have no default behaviour here and raise an assertion failure, while the
// retaining and savepoint calls below raise an ordinary exception for an unsupported operation.
void TNXTransaction::StartTransaction() { NXAccessCheckFailed(SMustBeOverrided); }
void TNXTransaction::Commit() { NXAccessCheckFailed(SMustBeOverrided); }
void TNXTransaction::Rollback() { NXAccessCheckFailed(SMustBeOverrided); }
void TNXTransaction::CommitRetaining() { throw Exception(SOperationNotSupported); }
void TNXTransaction::RollbackRetaining() { throw Exception(SOperationNotSupported); }
void TNXTransaction::Savepoint(const AnsiString&) { throw Exception(SOperationNotSupported); }
void TNXTransaction::ReleaseSavepoint(const AnsiString&) { throw Exception(SOperationNotSupported); }
void TNXTransaction::RollbackToSavepoint(const AnsiString&) {
  throw Exception(SOperationNotSupported);
}

// The state is asked through GetInTransaction, as in AssignConnect, and not read from the field.
void TNXTransaction::CheckActive() {
  if (!GetInTransaction()) throw Exception(STransactionInactive);
}

void TNXTransaction::CheckInactive() {
  if (GetInTransaction()) throw Exception(STransactionActive);
}

}  // namespace ombrix
