/*
 * Plugs the ODBC driver's SSL, SSH and HTTP channel classes into the MySQL session and the SSH
 * client as factory functions. InitODBCTransport must run before a connection needs one of them;
 * FiniODBCTransport takes them all back.
 */
#include "odbc/transport/ODBC_Transport.h"

#include "http/NXVioHttp.h"
#include "mysql/client/MySqlSession.h"
#include "odbc/transport/ODBC_SSHIOHandler.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"
#include "security/ssh/QbSSHClient.h"

namespace ombrix {

void InitODBCTransport() {
  TMySqlTransportHooks& hooks = MySqlTransportHooks();
  hooks.CreateSSLIOHandler = [] { return std::make_unique<TODBCSSLIOHandler>(); };
  hooks.CreateSSHIOHandler = [] { return std::make_unique<TODBCSSHIOHandler>(); };
  hooks.SetInternalIOHandler = [](TNXIOHandler& ssl, TNXIOHandler* inner) {
    // Only a TODBCSSLIOHandler, as the first hook makes, is accepted; the reference cast throws
    // std::bad_cast for another class.
    dynamic_cast<TODBCSSLIOHandler&>(ssl).SetInternalIOHandler(inner);
  };
  hooks.CreateHttpVio = [](TNXIOHandler* ssl, THttpOptions* http, TProxyOptions* proxy, const WideString& host,
                           int32_t port, TIPVersion ipVersion) -> std::unique_ptr<TNXVio> {
    return std::make_unique<TNXVioHttp>(ssl, http, proxy, host, port, ipVersion);
  };
  // SSH through the HTTP tunnel: the tunnel's requests run https through the
  // security library's own TLS client.
  TQbSSHClient::SetHttpTunnelFactory([](const THttpOptions& http, const TProxyOptions& proxy, const WideString& host,
                                        int32_t port, TIPVersion ipVersion) -> std::unique_ptr<TNXVio> {
    return std::make_unique<TQbVioHttp>(&http, &proxy, host, port, ipVersion);
  });
}

// Clears what InitODBCTransport set, so a hook added there needs its line here too.
void FiniODBCTransport() {
  TMySqlTransportHooks& hooks = MySqlTransportHooks();
  hooks.CreateSSLIOHandler = nullptr;
  hooks.CreateSSHIOHandler = nullptr;
  hooks.SetInternalIOHandler = nullptr;
  hooks.CreateHttpVio = nullptr;
  TQbSSHClient::SetHttpTunnelFactory(nullptr);
}

}  // namespace ombrix
