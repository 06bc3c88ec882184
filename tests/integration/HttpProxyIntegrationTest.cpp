// The HTTP client through the fixture's tinyproxy as CONNECT proxy, to http
// and https targets of scripts/http_test_server.py: without and with Basic
// proxy credentials (407 without), in both configurations of TLS (the
// security library's client and the driver's TLS handler).
#include <gtest/gtest.h>

#include "TestPeers.h"
#include "http/HttpTestSupport.h"
#include "http/QbHttp.h"
#include "odbc/transport/ODBC_SSLIOHandler.h"

namespace ombrix {
namespace {

using test::TPythonPeer;
using test::TTestCA;

// Walks a table of targets and proxies. Each pass builds one request, sends it through the proxy
// and keeps the outcome in local variables, which are checked only after the request is
// disconnected. The peer echoes the request it received, so the body shows what passed the proxy.
TEST(HttpProxyIntegration, TunnelsThroughTinyproxy) {
  test::TestProxies px;
  OMBRIX_REQUIRE_PROXIES(px);
  test::StartSecurityModules();
  TTestCA ca;
  ASSERT_TRUE(ca.Ok()) << "openssl could not make the test certificates";
  TPythonPeer peer("http_test_server.py", {"--tls", ca.Path("localhost.pem"), ca.Path("localhost.key")});
  // The first port serves plain HTTP and the second TLS; both must be known before the cases build
  // their addresses.
  ASSERT_GT(peer.Port(), 0) << peer.Log();
  ASSERT_GT(peer.Port(1), 0) << peer.Log();
  TODBCSSLIOHandler handler;
  TSSLOptions trust;
  trust.CA = Utf8ToWide(ca.Path("ca.pem"));

  // In each row just one of Status and ErrorStatus is nonzero: 200 and 0 for a tunnel that opens,
  // 0 and 407 for one the proxy refuses.
  struct TCase {
    const char* Name;
    bool Secure;
    bool DriverHandler;  // TLS through the driver's handler
    int ProxyPort;
    std::string User, Password;
    int32_t Status, ErrorStatus;
  } cases[] = {
      {"http", false, false, px.HttpPort, "", "", 200, 0},
      {"https", true, false, px.HttpPort, "", "", 200, 0},
      {"https, driver's handler", true, true, px.HttpPort, "", "", 200, 0},
      {"http, proxy credentials", false, false, px.HttpAuthPort, px.HttpUser, px.HttpPassword, 200, 0},
      {"https, proxy credentials", true, false, px.HttpAuthPort, px.HttpUser, px.HttpPassword, 200, 0},
      {"https, driver's handler, proxy credentials", true, true, px.HttpAuthPort, px.HttpUser, px.HttpPassword, 200,
       0},
      {"http without proxy credentials", false, false, px.HttpAuthPort, "", "", 0, 407},
      {"https without proxy credentials", true, false, px.HttpAuthPort, "", "", 0, 407},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string url = c.Secure ? "https://localhost:" + std::to_string(peer.Port(1)) + "/echo/tunnel"
                                     : "http://127.0.0.1:" + std::to_string(peer.Port()) + "/echo/tunnel";
    std::unique_ptr<TQbBaseHttpWebRequest> request;
    if (c.DriverHandler) {
      // SetIOHandler is called before the move into the base pointer. The handler is declared
      // outside the loop and so outlives each request that refers to it.
      auto nx = std::make_unique<TNXHttpWebRequest>(url);
      nx->SetIOHandler(&handler);
      request = std::move(nx);
    } else {
      request = std::make_unique<TQbHttpWebRequest>(url);
    }
    request->SetSSLOptions(trust);
    TQbWebProxy proxy;
    proxy.Address = px.HttpHost;
    proxy.Port = c.ProxyPort;
    proxy.Credentials().UserName = c.User;
    proxy.Credentials().Password = c.Password;
    request->SetProxy(proxy);
    // Both start at 0, so the one that is not reached matches the 0 in the table.
    int32_t status = 0, errorStatus = 0;
    AnsiString body, error;
    // Exceptions end here so that a failing case still disconnects and the later cases run.
    // Handlers are tried in order, so the one that can read a status comes first.
    try {
      std::unique_ptr<TQbHttpWebResponse> response = request->GetResponse();
      status = response->StatusNumber();
      EXPECT_EQ(response->GetIsSecure(), c.Secure);
      body = response->ReadAsString();
    } catch (const HttpException& e) {
      errorStatus = e.Status();
      error = e.what();
    } catch (const Exception& e) {
      // Such an error leaves both numbers at 0, which matches no row; the class name and text then
      // explain the failure.
      error = AnsiString(e.ClassName()) + ": " + e.what();
    }
    request->Disconnect();
    EXPECT_EQ(status, c.Status) << error;
    EXPECT_EQ(errorStatus, c.ErrorStatus) << error;
    if (c.Status == 200) {
      // The server got the request itself; the proxy credentials went to
      // the proxy only.
      EXPECT_EQ(body.substr(0, body.find("\r\n")), "GET /echo/tunnel HTTP/1.1") << body;
      EXPECT_EQ(body.find("Proxy-Authorization"), AnsiString::npos) << body;
    }
  }
}

}  // namespace
}  // namespace ombrix
