#include "odbc/transport/ODBC_Transport.h"

#include "mysql/client/MySqlSession.h"
#include "odbc/transport/ODBC_SSHIOHandler.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"

namespace ombrix {

void InitODBCTransport() {
  TMySqlTransportHooks& hooks = MySqlTransportHooks();
  hooks.CreateSSLIOHandler = [] { return std::make_unique<TODBCSSLIOHandler>(); };
  hooks.CreateSSHIOHandler = [] { return std::make_unique<TODBCSSHIOHandler>(); };
  hooks.SetInternalIOHandler = [](TNXIOHandler& ssl, TNXIOHandler* inner) {
    dynamic_cast<TODBCSSLIOHandler&>(ssl).SetInternalIOHandler(inner);
  };
}

void FiniODBCTransport() {
  TMySqlTransportHooks& hooks = MySqlTransportHooks();
  hooks.CreateSSLIOHandler = nullptr;
  hooks.CreateSSHIOHandler = nullptr;
  hooks.SetInternalIOHandler = nullptr;
}

}  // namespace ombrix
