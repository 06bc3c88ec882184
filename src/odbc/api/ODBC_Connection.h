// The connection handle.
#pragma once

#include "odbc/api/ODBC_Base.h"

namespace ombrix {

class TODBCConnection;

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

class TODBCConnection : public TODBCObject {
public:
  explicit TODBCConnection(THandleRef owner);

  // Whether the provider connection is open.
  virtual bool GetConnected() const { return false; }
  // The server name of the provider connection.
  virtual WideString GetServer() const { return {}; }
  // The "ODBC Behavior" key; 0 means the environment's version applies.
  int32_t ODBCBehavior() const { return FODBCBehavior.load(std::memory_order_relaxed); }
  void SetODBCBehavior(int32_t v) { FODBCBehavior.store(v, std::memory_order_relaxed); }
  // The "ODBC Behavior" key when non-zero, else the environment's version.
  int32_t GetEffectiveODBCVersion() const;
  int32_t EffectiveODBCVersion() const override { return GetEffectiveODBCVersion(); }
  // Closes the provider connection and frees the statements and descriptors.
  virtual void CloseConnection();

private:
  std::atomic<int32_t> FODBCBehavior{0};
};

}  // namespace ombrix
