#include "odbc/api/ODBC_Connection.h"

namespace ombrix {

std::shared_ptr<TODBCConnection> TODBCConnectionClass::Create(THandleRef owner) const {
  return TODBCObject::NewHandle<TODBCConnection>(std::move(owner));
}

const TODBCConnectionClass& BaseConnectionClass() {
  static const TODBCConnectionClass cls;
  return cls;
}

TODBCConnection::TODBCConnection(THandleRef owner)
    : TODBCObject(THandleType::htConnection, std::move(owner)) {}

int32_t TODBCConnection::GetEffectiveODBCVersion() const {
  int32_t behavior = ODBCBehavior();
  if (behavior != 0) return behavior;
  return Owner() ? Owner()->EffectiveODBCVersion() : 0;
}

void TODBCConnection::CloseConnection() { FreeChildren(); }

}  // namespace ombrix
