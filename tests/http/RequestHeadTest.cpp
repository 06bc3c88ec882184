// The header block of a request on the wire: each head goes to a python3
// http.server on loopback that answers with the raw bytes it received, and
// must come back byte for byte as expected (and be parsed by that server).
#include <gtest/gtest.h>

#include <functional>

#include "http/HttpTestSupport.h"
#include "http/NXHttp.h"
#include "runtime/NXFunctionsTime.h"

namespace ombrix {
namespace {

using test::TPythonPeer;
using test::TTcpWebHandler;

class RequestHead : public ::testing::Test {
protected:
  static void SetUpTestSuite() { FPeer = new TPythonPeer("http_echo_peer.py"); }
  static void TearDownTestSuite() {
    delete FPeer;
    FPeer = nullptr;
  }
  static TPythonPeer* FPeer;
};
TPythonPeer* RequestHead::FPeer = nullptr;

struct TEcho {
  AnsiString Status;
  int ParsedHeaders = -1;
  AnsiString Body;
};

// Sends the request line, the header block, the empty line and the body;
// reads the answer (status line, headers, Content-Length bytes).
TEcho Exchange(int port, const AnsiString& head, const AnsiString& body) {
  TTcpWebHandler* h = new TTcpWebHandler(port);
  TEcho echo;
  try {
    h->Send(head + body);
    echo.Status = h->ReadLine();
    int64_t length = 0;
    for (AnsiString line = h->ReadLine(); !line.empty(); line = h->ReadLine()) {
      AnsiString name, value;
      TQbHttpParser::ParseKeyValue(line, name, value);
      if (LowerAscii(name) == "content-length") length = std::stoll(value);
      if (name == "X-Parsed-Headers") echo.ParsedHeaders = std::stoi(value);
    }
    TBytes buffer(static_cast<size_t>(length));
    int32_t got = 0;
    while (got < length) {
      const int32_t n = h->Read(&buffer, got, static_cast<int32_t>(length) - got);
      if (n <= 0) break;
      got += n;
    }
    echo.Body.assign(buffer.begin(), buffer.begin() + got);
  } catch (...) {
    TNXWebHandler::Release(h);
    throw;
  }
  TNXWebHandler::Release(h);
  return echo;
}

// An HTTP proxy on loopback, with or without credentials.
TQbWebProxy HttpProxy(const char* user = "", const char* password = "") {
  TQbWebProxy proxy;
  proxy.Address = "127.0.0.1";
  proxy.Credentials().UserName = user;
  proxy.Credentials().Password = password;
  return proxy;
}

int CountLines(const AnsiString& block) {
  int n = 0;
  for (size_t i = block.find("\r\n"); i != AnsiString::npos; i = block.find("\r\n", i + 2)) ++n;
  return n;
}

TEST_F(RequestHead, BlocksOnTheWireAreExact) {
  ASSERT_GT(FPeer->Port(), 0) << FPeer->Log();
  const AnsiString hostPort = "127.0.0.1:" + std::to_string(FPeer->Port());
  const AnsiString url = "http://" + hostPort + "/dir/a.txt?x=1";
  const TDateTime date(45000.25);
  struct TCase {
    const char* Name;
    std::function<void(TQbCustomHttpWebRequest&)> Setup;
    bool TunnelConnect;
    AnsiString Target;
    AnsiString Block;
    AnsiString Body;
  };
  const TCase cases[] = {
      {"GET with the defaults", [](TQbCustomHttpWebRequest&) {}, false, "/dir/a.txt?x=1",
       "Host: " + hostPort + "\r\nConnection: keep-alive\r\n", ""},
      {"POST of a form",
       [](TQbCustomHttpWebRequest& r) {
         r.SetMethod(TQbRequestMethod::rmPOST);
         r.SetContentType("application/x-www-form-urlencoded");
         r.SetContentLength(13);
         r.SetUserAgent("ombrix-test");
       },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort +
           "\r\nConnection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 13\r\nUser-Agent: ombrix-test\r\n",
       "a=" + WWWUrlEncode("1 2&b=3")},
      {"tunnel CONNECT through a proxy without credentials",
       [](TQbCustomHttpWebRequest& r) {
         r.SetProxy(HttpProxy());
         r.SetKeepAlive(false);
         r.SetUserAgent("ombrix-test");
         TQbNetworkCredential server;
         server.UserName = "server-user";
         server.Password = "server-password";
         r.SetCredentials(server);
         r.SetCachePolicy(TQbRequestCachePolicy(TQbRequestCacheLevel::clReload));
       },
       true, hostPort, "Host: " + hostPort + "\r\nPort: " + std::to_string(FPeer->Port()) +
                           "\r\nUser-Agent: ombrix-test\r\n",
       ""},
      {"tunnel CONNECT through a proxy with credentials, after its Basic challenge",
       [](TQbCustomHttpWebRequest& r) {
         r.SetProxy(HttpProxy("proxy-user", "proxy:pass"));
         r.SetProxyBasicChallenged(true);
       },
       true, hostPort,
       "Host: " + hostPort + "\r\nProxy-Connection: keep-alive\r\nPort: " + std::to_string(FPeer->Port()) +
           "\r\nProxy-Authorization: Basic cHJveHktdXNlcjpwcm94eTpwYXNz\r\n",
       ""},
      {"tunnel CONNECT through a proxy with credentials, before any challenge",
       [](TQbCustomHttpWebRequest& r) { r.SetProxy(HttpProxy("proxy-user", "proxy:pass")); },
       true, hostPort,
       "Host: " + hostPort + "\r\nProxy-Connection: keep-alive\r\nPort: " + std::to_string(FPeer->Port()) +
           "\r\n",
       ""},
      {"GET through the tunnel carries no proxy credentials",
       [](TQbCustomHttpWebRequest& r) { r.SetProxy(HttpProxy("proxy-user", "proxy-pass")); },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort + "\r\nProxy-Connection: keep-alive\r\nPort: " + std::to_string(FPeer->Port()) +
           "\r\nConnection: keep-alive\r\n",
       ""},
      {"CONNECT set by the caller without proxy",
       [](TQbCustomHttpWebRequest& r) { r.SetMethod(TQbRequestMethod::rmCONNECT); }, false, hostPort,
       "Host: " + hostPort + "\r\nConnection: keep-alive\r\n", ""},
      {"no cache, no store",
       [](TQbCustomHttpWebRequest& r) {
         r.SetCachePolicy(TQbRequestCachePolicy(TQbRequestCacheLevel::clNoCacheNoStore));
       },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort +
           "\r\nCache-Control: no-store,no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n",
       ""},
      {"reload",
       [](TQbCustomHttpWebRequest& r) { r.SetCachePolicy(TQbRequestCachePolicy(TQbRequestCacheLevel::clReload)); },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort + "\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nConnection: keep-alive\r\n", ""},
      {"Basic credentials are not sent unasked",
       [](TQbCustomHttpWebRequest& r) {
         TQbNetworkCredential c;
         c.UserName = "Aladdin";
         c.Password = "open sesame";
         r.SetCredentials(c);
       },
       false, "/dir/a.txt?x=1", "Host: " + hostPort + "\r\nConnection: keep-alive\r\n", ""},
      {"Basic credentials after a Basic challenge, and cookies",
       [](TQbCustomHttpWebRequest& r) {
         TQbNetworkCredential c;
         c.UserName = "Aladdin";
         c.Password = "open sesame";
         r.SetCredentials(c);
         r.SetBasicChallenged(true);
         r.Cookies().Add("a=1");
         r.Cookies().Add("b=x y");
         r.Cookies().Add("c=\"q\";d");
       },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort +
           "\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nConnection: keep-alive\r\n"
           "Cookie: a=1;\"b=x y\";\"c=\"\"q\"\";d\"\r\n",
       ""},
      {"Digest credentials are not sent unasked",
       [](TQbCustomHttpWebRequest& r) {
         TQbNetworkCredential c;
         c.UserName = "u";
         c.Password = "p";
         c.AuthenticationType = TQbWebAuthenticationType::watDigest;
         r.SetCredentials(c);
       },
       false, "/dir/a.txt?x=1", "Host: " + hostPort + "\r\nConnection: keep-alive\r\n", ""},
      {"every header property in its place",
       [date](TQbCustomHttpWebRequest& r) {
         r.SetMethod(TQbRequestMethod::rmOPTIONS);
         r.SetContentLength(0);
         r.SetHost("db.example");
         r.SetUpgrade("websocket");
         r.SetConnection("Upgrade");
         r.SetDate(date);
         r.SetTransferEncoding("gzip");
         r.SetAccept("*/*");
         r.SetExpect("100-continue");
         r.SetFrom("me@example.org");
         r.SetIfModifiedSince(date);
         r.SetRange("bytes=0-9");
         r.SetReferer("http://example.org/");
         r.SetContentType("text/plain");
         r.Headers().Add("X-Extra", "1");
         r.Headers().Add("Authorization", "Bearer t");
         r.SetUserAgent("ua");
       },
       false, "/dir/a.txt?x=1",
       "Host: db.example\r\nUpgrade: websocket\r\nConnection: Upgrade, keep-alive\r\nDate: " +
           DateTimeToHttpStr(date) +
           "\r\nTransfer-Encoding: gzip\r\nAccept: */*\r\nExpect: 100-continue\r\nFrom: me@example.org\r\n"
           "If-Modified-Since: " +
           DateTimeToHttpStr(date) +
           "\r\nRange: bytes=0-9\r\nReferer: http://example.org/\r\nContent-Type: text/plain\r\n"
           "Content-Length: 0\r\nX-Extra: 1\r\nAuthorization: Bearer t\r\nUser-Agent: ua\r\n",
       ""},
      {"chunked POST has no Content-Length",
       [](TQbCustomHttpWebRequest& r) {
         r.SetMethod(TQbRequestMethod::rmPOST);
         r.SetContentLength(5);
         r.SetSendChunked(true);
         r.SetTransferEncoding("chunked");
       },
       false, "/dir/a.txt?x=1",
       "Host: " + hostPort + "\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbCustomHttpWebRequest request(url);
    c.Setup(request);
    request.ParseAddress();
    if (c.TunnelConnect) request.BeginTunnelConnect();
    const AnsiString block = request.Headers().ToString();
    const AnsiString head =
        AnsiString(RequestMethodName(request.Method())) + " " + c.Target + " HTTP/1.1\r\n" + block + "\r\n";
    if (c.TunnelConnect) request.EndTunnelConnect();
    EXPECT_EQ(block, c.Block);
    const TEcho echo = Exchange(FPeer->Port(), head, c.Body);
    EXPECT_EQ(echo.Status, "HTTP/1.0 200 OK");
    EXPECT_EQ(echo.Body, head + c.Body);
    EXPECT_EQ(echo.ParsedHeaders, CountLines(block));
  }
}

TEST(RequestHeadText, LineBreaksInHeaderValuesAreRefused) {
  struct {
    const char* Name;
    std::function<void(TQbCustomHttpWebRequest&)> Setup;
  } cases[] = {
      {"user agent", [](TQbCustomHttpWebRequest& r) { r.SetUserAgent("a\r\nX-Injected: 1"); }},
      {"extra header", [](TQbCustomHttpWebRequest& r) { r.Headers().Add("X-A", "1\nX-B: 2"); }},
      {"extra header name", [](TQbCustomHttpWebRequest& r) { r.Headers().Add("X-A\r\nX-B", "2"); }},
      {"URL host", [](TQbCustomHttpWebRequest& r) { r.SetRequestUri("http://h\r\nX-Y/"); }},
  };
  for (const auto& c : cases) {
    TQbCustomHttpWebRequest request("http://h/");
    c.Setup(request);
    request.ParseAddress();
    EXPECT_THROW(request.Headers().ToString(), ArgumentException) << c.Name;
  }
  TQbCustomHttpWebRequest bad("http://h:99999/");
  EXPECT_THROW(bad.ParseAddress(), ArgumentException);
  TQbCustomHttpWebRequest letters("http://h:8x/");
  EXPECT_THROW(letters.ParseAddress(), ArgumentException);
  TQbCustomHttpWebRequest emptyPort("http://h:/");
  emptyPort.ParseAddress();
  EXPECT_EQ(emptyPort.Port(), 80);
  // A GET carries no body headers even when they are set.
  TQbCustomHttpWebRequest get("http://h/");
  get.SetContentType("text/plain");
  get.SetContentLength(3);
  get.ParseAddress();
  EXPECT_EQ(get.Headers().ToString(), "Host: h\r\nConnection: keep-alive\r\n");
  TQbCustomHttpWebRequest ipv6("https://[::1]/");
  ipv6.ParseAddress();
  EXPECT_EQ(ipv6.Port(), 443);
  EXPECT_EQ(ipv6.Headers().ToString(), "Host: [::1]\r\nConnection: keep-alive\r\n");
}

}  // namespace
}  // namespace ombrix
