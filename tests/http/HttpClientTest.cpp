// Whole exchanges of the HTTP client against scripts/http_test_server.py on
// loopback (plain and https with a test CA): request lines and bodies,
// status lines, chunked bodies, redirects, gateway retries, Basic and Digest,
// pooled connections, and the revocation-list download of the key store.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "http/HttpTestSupport.h"
#include "http/QbHttp.h"
#include "http/QbSecureConnection.h"
#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbCertificateExts.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {
namespace {

using test::TPythonPeer;
using test::TTestCA;

class HttpClient : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    FCA = new TTestCA();
    if (!FCA->Ok()) return;
    // One process: plain http, https as localhost, https as another name.
    FPeer = new TPythonPeer("http_test_server.py",
                            {"--files", FCA->Path(""), "--tls", FCA->Path("localhost.pem"), FCA->Path("localhost.key"),
                             "--tls", FCA->Path("other.pem"), FCA->Path("other.key")});
    FSecure = FPeer->Port(1);
    FOther = FPeer->Port(2);
  }
  static void TearDownTestSuite() {
    delete FPeer;
    delete FCA;
    FPeer = nullptr;
    FCA = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(FCA->Ok()) << "openssl could not make the test certificates";
    ASSERT_GT(FPeer->Port(), 0) << FPeer->Log();
    ASSERT_GT(FSecure, 0);
    ASSERT_GT(FOther, 0);
  }
  static std::string Url(const std::string& path, const std::string& host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(FPeer->Port()) + path;
  }
  static std::string SecureUrl(int port, const std::string& path) {
    return "https://localhost:" + std::to_string(port) + path;
  }
  static TSSLOptions TrustTestCA() {
    TSSLOptions options;
    options.CA = Utf8ToWide(FCA->Path("ca.pem"));
    return options;
  }

  static TTestCA* FCA;
  static TPythonPeer* FPeer;
  static int FSecure, FOther;
};
TTestCA* HttpClient::FCA = nullptr;
TPythonPeer* HttpClient::FPeer = nullptr;
int HttpClient::FSecure = 0;
int HttpClient::FOther = 0;

struct TResult {
  int32_t Status = 0;
  AnsiString Body;
  AnsiString Error;  // class and message of a failure
  int32_t ErrorStatus = 0;
};

TResult Exchange(TQbBaseHttpWebRequest& request) {
  TResult r;
  try {
    std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse();
    r.Status = response->StatusNumber();
    r.Body = response->ReadAsString();
  } catch (const HttpException& e) {
    r.Error = AnsiString("HttpException: ") + e.what();
    r.ErrorStatus = e.Status();
    r.Body = e.ServerMessage();
  } catch (const Exception& e) {
    r.Error = AnsiString(e.ClassName()) + ": " + e.what();
  }
  request.Disconnect();
  return r;
}

TResult Get(const std::string& url, const std::function<void(TQbHttpWebRequest&)>& setup = nullptr) {
  TQbHttpWebRequest request(url);
  if (setup) setup(request);
  return Exchange(request);
}

void SetCredentials(TQbBaseHttpWebRequest& request, const char* user, const char* password) {
  TQbNetworkCredential credentials;
  credentials.UserName = user;
  credentials.Password = password;
  request.SetCredentials(credentials);
}

bool Contains(const AnsiString& text, const AnsiString& part) { return text.find(part) != AnsiString::npos; }

TEST_F(HttpClient, RequestLinesBodiesAndStatusLines) {
  // The request as the server received it.
  TResult r = Get(Url("/echo/a b+c?q=x y+z"));
  EXPECT_EQ(r.Status, 200) << r.Error;
  const AnsiString host = "Host: 127.0.0.1:" + std::to_string(FPeer->Port()) + "\r\n";
  EXPECT_EQ(r.Body.substr(0, r.Body.find("\r\n") + 2), "GET /echo/a%20b+c?q=x+y+z HTTP/1.1\r\n");
  EXPECT_TRUE(Contains(r.Body, host + "Connection: keep-alive\r\n")) << r.Body;

  // POST by length.
  {
    TQbHttpWebRequest request(Url("/echo"));
    request.SetMethod(TQbRequestMethod::rmPOST);
    request.SetContentType("text/plain");
    request.SetContentLength(5);
    request.WriteBuffer(TBytes{'h', 'e', 'l', 'l', 'o'});
    r = Exchange(request);
    EXPECT_EQ(r.Status, 200) << r.Error;
    EXPECT_TRUE(Contains(r.Body, "POST /echo HTTP/1.1\r\n" + host)) << r.Body;
    EXPECT_TRUE(Contains(r.Body, "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello")) << r.Body;
  }
  // POST chunked from a stream, in pieces of 4 bytes.
  {
    TQbHttpWebRequest request(Url("/echo"));
    request.SetMethod(TQbRequestMethod::rmPOST);
    request.SetSendChunked(true);
    request.SetSendBlockSize(4);
    TBytesStream body(TBytes{'h', 'e', 'l', 'l', 'o', '!'});
    request.RequestStream = &body;
    r = Exchange(request);
    EXPECT_EQ(r.Status, 200) << r.Error;
    EXPECT_TRUE(Contains(r.Body, "Transfer-Encoding: chunked\r\n")) << r.Body;
    EXPECT_FALSE(Contains(r.Body, "Content-Length")) << r.Body;
    EXPECT_TRUE(Contains(r.Body, "\r\n\r\n4\r\nhell\r\n2\r\no!\r\n0\r\n\r\n")) << r.Body;
  }
  // A status line without a reason phrase.
  r = Get(Url("/noreason"));
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_EQ(r.Body, "ok");

  // A chunked body with a chunk extension ("gzip, chunked") and a trailer.
  TQbHttpWebRequest request(Url("/chunked"));
  std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse();
  EXPECT_TRUE(response->Chunked());
  EXPECT_EQ(response->ReadAsString(), "abcdefghijklmnopqrstuvwxyzhello");
  EXPECT_EQ(response->GetResponseHeader("X-Trailer"), "done");
  TBytes more(8);
  EXPECT_EQ(response->ReadBuffer(more, 0, 8), 0);
  response.reset();
  request.Disconnect();
}

TEST_F(HttpClient, AnswerCutShortIsAnError) {
  // A body that ends before its Content-Length, and chunked bodies that end
  // inside a chunk or before the last chunk: the read fails at once, the
  // part that came is not passed off as the whole answer.
  for (const char* path : {"/cut", "/cutchunked?at=data", "/cutchunked?at=size"}) {
    const auto started = std::chrono::steady_clock::now();
    const TResult r = Get(Url(path), [](TQbHttpWebRequest& q) { q.SetReadWriteTimeout(20); });
    EXPECT_FALSE(r.Error.empty()) << path << ": read as " << r.Body.size() << " bytes";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << path;
  }
}

TEST_F(HttpClient, ARequestThatMayHaveArrivedIsNotSentAgain) {
  // The server takes the request and closes the connection unanswered: on a
  // kept connection, on a pooled one and on a new one alike the exchange
  // fails, and the server saw the request once.
  auto keeper = std::make_shared<TQbConnectionKeeper>();
  const std::function<void(TQbHttpWebRequest&)> setups[] = {
      [keeper](TQbHttpWebRequest& q) { q.SetConnectionKeeper(keeper); },
      [](TQbHttpWebRequest& q) { q.SetConnectionGroupName("drop-test"); },
      nullptr,
  };
  int n = 0;
  for (const auto& setup : setups) {
    const std::string key = "drop" + std::to_string(++n);
    // A first exchange leaves its connection idle, kept or pooled.
    EXPECT_EQ(Get(Url("/port"), setup).Status, 200);
    TQbHttpWebRequest request(Url("/drop?key=" + key));
    if (setup) setup(request);
    request.SetMethod(TQbRequestMethod::rmPOST);
    request.SetContentLength(3);
    request.WriteBuffer(TBytes{'o', 'n', 'e'});
    const TResult r = Exchange(request);
    EXPECT_FALSE(r.Error.empty()) << key;
    EXPECT_EQ(Get(Url("/count?key=" + key)).Body, "1") << key;
  }
  // The pool this made goes, with its connections.
  TQbConnectionPoolManager::Clear(true);
  if (TQbConnectionPoolManager* manager = TQbConnectionPoolManager::Current(true)) manager->ValidateNow();
}

TEST_F(HttpClient, AConnectionIdleTooLongIsNotTakenAgain) {
  auto keeper = std::make_shared<TQbConnectionKeeper>();
  const auto kept = [keeper](TQbHttpWebRequest& q) { q.SetConnectionKeeper(keeper); };
  const TResult first = Get(Url("/port"), kept);
  const TResult second = Get(Url("/port"), kept);
  EXPECT_EQ(first.Body, second.Body) << "the idle connection was not taken again";
  std::this_thread::sleep_for(std::chrono::milliseconds(TQbConnectionKeeper::MaxIdleMs + 500));
  const TResult third = Get(Url("/port"), kept);
  EXPECT_EQ(third.Status, 200) << third.Error;
  EXPECT_NE(third.Body, second.Body) << "a connection idle past the servers' keep-alive time-outs was taken";
}

TEST_F(HttpClient, RedirectsRetriesAndErrorStatuses) {
  const std::string echo = Url("/echo");
  struct TCase {
    const char* Name;
    std::string Url;
    TQbRequestMethod Method;
    int32_t Status;         // of the answer, 0 for a failure
    int32_t ErrorStatus;    // of the HttpException
    const char* BodyPart;   // in the body (or the server message)
  } cases[] = {
      {"absolute 301", Url("/redirect?code=301&to=" + echo), TQbRequestMethod::rmGET, 200, 0, "GET /echo HTTP/1.1"},
      {"bare path 302", Url("/redirect?code=302&to=/echo/bare"), TQbRequestMethod::rmGET, 200, 0, "GET /echo/bare "},
      {"303", Url("/redirect?code=303&to=/echo/see"), TQbRequestMethod::rmGET, 200, 0, "GET /echo/see "},
      {"307 keeps the POST and its body", Url("/redirect?code=307&to=/echo/post"), TQbRequestMethod::rmPOST, 200, 0,
       "POST /echo/post HTTP/1.1"},
      {"redirect to itself", Url("/redirect?code=302"), TQbRequestMethod::rmGET, 0, 302, ""},
      {"305 ends with its status", Url("/redirect?code=305&to=http://127.0.0.1:9/"), TQbRequestMethod::rmGET, 0, 305,
       ""},
      {"two 502 then 200", Url("/flaky?key=a&count=2&code=502"), TQbRequestMethod::rmGET, 200, 0, "3"},
      {"503 with Retry-After 1", Url("/flaky?key=b&count=1&code=503&retry_after=1"), TQbRequestMethod::rmGET, 200, 0,
       "2"},
      {"503 with Retry-After above the time-out", Url("/flaky?key=c&count=1&code=503&retry_after=20"),
       TQbRequestMethod::rmGET, 0, 503, ""},
      {"503 without Retry-After", Url("/flaky?key=d&count=1&code=503"), TQbRequestMethod::rmGET, 0, 503, ""},
      {"404 with its body", Url("/status?code=404&body=gone"), TQbRequestMethod::rmGET, 0, 404, "gone"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQbHttpWebRequest request(c.Url);
    request.SetMethod(c.Method);
    if (c.Method == TQbRequestMethod::rmPOST) {
      request.SetContentLength(4);
      request.WriteBuffer(TBytes{'d', 'a', 't', 'a'});
    }
    const TResult r = Exchange(request);
    EXPECT_EQ(r.Status, c.Status) << r.Error;
    EXPECT_EQ(r.ErrorStatus, c.ErrorStatus) << r.Error;
    EXPECT_TRUE(Contains(r.Body, c.BodyPart)) << r.Body;
    if (c.Method == TQbRequestMethod::rmPOST) {
      EXPECT_TRUE(Contains(r.Body, "\r\n\r\ndata")) << r.Body;
    }
    EXPECT_EQ(request.GetStatusCode(), c.ErrorStatus ? StatusCodeIndex(c.ErrorStatus) : TQbHttpStatusCode::scUnknown);
  }
  // An allowed status returns the response.
  TQbHttpWebRequest request(Url("/status?code=404&body=gone"));
  request.AllowedStatuses.Include(TQbHttpStatusCode::scNotFound);
  std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse();
  EXPECT_EQ(response->StatusNumber(), 404);
  response.reset();
  request.Disconnect();
  // Redirects are limited.
  TQbHttpWebRequest limited(Url("/redirect?code=302&to=/echo"));
  limited.SetMaximumAutomaticRedirections(0);
  EXPECT_EQ(Exchange(limited).ErrorStatus, 302);
}

TEST_F(HttpClient, BasicAndDigestAuthentication) {
  struct TCase {
    const char* Path;
    const char* Password;
    int32_t Status;
    int32_t ErrorStatus;
  } cases[] = {
      {"/basic", "secret", 200, 0},
      {"/basic", "wrong", 0, 401},
      {"/digest?alg=MD5", "secret", 200, 0},
      {"/digest?alg=SHA-256", "secret", 200, 0},
      {"/digest?alg=SHA-512-256", "secret", 200, 0},
      {"/digest?alg=SHA-256&userhash=1", "secret", 200, 0},
      {"/digest?alg=SHA-512-256&userhash=1&a=b c+d", "secret", 200, 0},
      // One answer only: a wrong password ends with the second 401.
      {"/digest?alg=MD5", "wrong", 0, 401},
      // A Digest challenge that cannot be answered, then a Basic one.
      {"/basic?both=1", "secret", 200, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Path) + " " + c.Password);
    const TResult r = Get(Url(c.Path), [&](TQbHttpWebRequest& q) { SetCredentials(q, "user", c.Password); });
    EXPECT_EQ(r.Status, c.Status) << r.Error;
    EXPECT_EQ(r.ErrorStatus, c.ErrorStatus) << r.Error;
  }
  // A path with a space: the Digest uri is the request target as sent.
  TResult r = Get(Url("/digest/a b+c?alg=SHA-256"), [](TQbHttpWebRequest& q) { SetCredentials(q, "user", "secret"); });
  EXPECT_EQ(r.Status, 200) << r.Error;
  // User information in the address.
  r = Get("http://user:secret@127.0.0.1:" + std::to_string(FPeer->Port()) + "/basic");
  EXPECT_EQ(r.Status, 200) << r.Error;
}

// Credentials go out only in answer to a challenge of their scheme: never
// before one, and never as Basic to a Digest challenge.
TEST_F(HttpClient, CredentialsOnlyInAnswerToTheirChallenge) {
  const auto basic = [](TQbHttpWebRequest& q) { SetCredentials(q, "user", "secret"); };
  TResult r = Get(Url("/echo/unasked"), basic);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_FALSE(Contains(r.Body, "Authorization")) << r.Body;
  r = Get(SecureUrl(FSecure, "/echo/unasked"), [&](TQbHttpWebRequest& q) {
    basic(q);
    q.SetSSLOptions(TrustTestCA());
  });
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_FALSE(Contains(r.Body, "Authorization")) << r.Body;
  // A Digest server sees the Digest answer only, and the exchange is
  // request, 401, answer: the first request carried nothing.
  int sends = 0;
  AnsiString first;
  r = Get(Url("/digest?alg=SHA-256"), [&](TQbHttpWebRequest& q) {
    basic(q);
    q.AfterSendRequest = [&](TQbBaseHttpWebRequest& sent) {
      if (sends++ == 0) first = sent.Headers().ToString();
    };
  });
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_EQ(sends, 2);
  EXPECT_FALSE(Contains(first, "Authorization")) << first;
}

TEST_F(HttpClient, CredentialsStayWithTheirOrigin) {
  const auto basic = [](TQbHttpWebRequest& q) { SetCredentials(q, "user", "secret"); };
  // Same origin: the Basic answer to the challenge is sent again after the
  // redirect.
  TResult r = Get(Url("/basic?to=/echo/same"), basic);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "GET /echo/same ")) << r.Body;
  EXPECT_TRUE(Contains(r.Body, "Authorization: Basic")) << r.Body;
  // Another origin after the challenge: none.
  r = Get(Url("/basic?to=" + Url("/echo/other", "localhost")), basic);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "GET /echo/other ")) << r.Body;
  EXPECT_FALSE(Contains(r.Body, "Authorization")) << r.Body;
  // Another host (localhost for 127.0.0.1): no credentials follow.
  r = Get(Url("/redirect?code=302&to=" + Url("/echo/other", "localhost")), basic);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "GET /echo/other ")) << r.Body;
  EXPECT_FALSE(Contains(r.Body, "Authorization")) << r.Body;
  // Cookies too: the request's own and those the redirecting answer sets
  // go to the same origin only.
  const auto cookie = [](TQbHttpWebRequest& q) { q.Cookies().Add("mine=1"); };
  r = Get(Url("/redirect?code=302&cookie=theirs%3D2&to=/echo/same"), cookie);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "Cookie: theirs=2\r\n")) << r.Body;
  r = Get(Url("/redirect?code=302&to=/echo/same"), cookie);
  EXPECT_TRUE(Contains(r.Body, "Cookie: mine=1\r\n")) << r.Body;
  // Each Set-Cookie gives back its name=value pair only, never its
  // attributes; one without a pair sets nothing.
  r = Get(Url("/redirect?code=302&cookie=sid%3Dabc%3B%20Path%3D%2F%3B%20HttpOnly&cookie=lang%3Den%3BMax-Age%3D60"
              "&cookie=Secure%3B%20Path%3D%2F&to=/echo/same"),
          cookie);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "Cookie: sid=abc;lang=en\r\n")) << r.Body;
  for (const char* query : {"code=302&cookie=theirs%3D2&to=", "code=307&to="}) {
    SCOPED_TRACE(query);
    r = Get(Url(std::string("/redirect?") + query + Url("/echo/other", "localhost")), cookie);
    EXPECT_EQ(r.Status, 200) << r.Error;
    EXPECT_TRUE(Contains(r.Body, "GET /echo/other ")) << r.Body;
    EXPECT_FALSE(Contains(r.Body, "Cookie")) << r.Body;
  }
  // https to http is refused.
  r = Get(SecureUrl(FSecure, "/redirect?code=302&to=" + Url("/echo")),
          [](TQbHttpWebRequest& q) { q.SetSSLOptions(TrustTestCA()); });
  EXPECT_EQ(r.ErrorStatus, 302) << r.Error;
  EXPECT_TRUE(Contains(r.Error, "https to http")) << r.Error;
}

// A response's header block is bounded as a whole, not only per line and
// by its number of lines.
TEST_F(HttpClient, HeaderBlockIsBounded) {
  const struct {
    int Count;
    int Size;
    bool Accepted;
  } cases[] = {{1000, 200, true}, {1400, 200, false}, {1, 250000, true}, {1, 300000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Count) + " x " + std::to_string(c.Size));
    const TResult r = Get(Url("/headers?count=" + std::to_string(c.Count) + "&size=" + std::to_string(c.Size)));
    if (c.Accepted) {
      EXPECT_EQ(r.Status, 200) << r.Error;
      EXPECT_EQ(r.Body, "filled");
    } else {
      EXPECT_EQ(r.Status, 0);
      EXPECT_TRUE(Contains(r.Error, "header block is larger than 262144 bytes")) << r.Error;
    }
  }
}

TEST_F(HttpClient, HttpsIsVerified) {
  const auto trust = [](TQbHttpWebRequest& q) { q.SetSSLOptions(TrustTestCA()); };
  TResult r = Get(SecureUrl(FSecure, "/echo/tls"), trust);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "GET /echo/tls HTTP/1.1\r\nHost: localhost:")) << r.Body;
  // A bare-path redirect stays on https, same host and port.
  r = Get(SecureUrl(FSecure, "/redirect?code=302&to=/echo/again"), trust);
  EXPECT_EQ(r.Status, 200) << r.Error;
  EXPECT_TRUE(Contains(r.Body, "GET /echo/again ")) << r.Body;
  // A certificate for another name, and a chain the client does not trust.
  r = Get(SecureUrl(FOther, "/echo"), trust);
  EXPECT_EQ(r.Status, 0);
  EXPECT_FALSE(r.Error.empty());
  r = Get(SecureUrl(FSecure, "/echo"));
  EXPECT_EQ(r.Status, 0);
  EXPECT_FALSE(r.Error.empty());
  // The first configuration without an I/O handler makes no TLS.
  TNXHttpWebRequest nx(SecureUrl(FSecure, "/echo"));
  r = Exchange(nx);
  EXPECT_TRUE(Contains(r.Error, "Secure connection is not available")) << r.Error;
}

TEST_F(HttpClient, PooledConnectionsAreReusedAndReplaced) {
  const auto pooled = [](TQbHttpWebRequest& q) { q.SetConnectionGroupName("pool-test"); };
  const TResult first = Get(Url("/port"), pooled);
  const TResult second = Get(Url("/port"), pooled);
  ASSERT_EQ(first.Status, 200) << first.Error;
  EXPECT_EQ(first.Body, second.Body) << "the second request did not reuse the connection";
  // The server closes the connection after this answer without saying so:
  // the next request fails on it and is retried on a new connection.
  EXPECT_EQ(Get(Url("/close"), pooled).Status, 200);
  const TResult third = Get(Url("/port"), pooled);
  EXPECT_EQ(third.Status, 200) << third.Error;
  EXPECT_NE(third.Body, first.Body);
  // Other TLS options make another pool.
  TQbSecureConnectionParameters a, b;
  a.Hostname = b.Hostname = "h";
  b.SSLOptions.TrustServerCertificate = true;
  EXPECT_FALSE(a.Equals(&b));
  b.SSLOptions.TrustServerCertificate = false;
  b.ReadWriteTimeout = 7;
  EXPECT_TRUE(a.Equals(&b));
  // An idle connection that stays unused is closed by the ninth validation
  // pass (the eighth when the manager's own thread ran one meanwhile), and
  // the pool without connections goes with it.
  TQbConnectionPoolManager* manager = TQbConnectionPoolManager::Current(true);
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->SecureClient());
  ASSERT_EQ(manager->PoolCount(), 1);
  int passes = 0;
  while (manager->PoolCount() > 0 && passes < 20) {
    manager->ValidateNow();
    ++passes;
  }
  EXPECT_GE(passes, 8);
  EXPECT_LE(passes, 9);
}

// A second https request on a new connection resumes the first one's TLS
// session: openssl s_server -www tells on its status page whether the
// session was new or reused. Only a request that holds a TLS connection has
// a session to give.
TEST_F(HttpClient, HttpsRequestResumesAnEarlierSession) {
  test::TOpenSSLServer server({"-cert", FCA->Path("localhost.pem"), "-key", FCA->Path("localhost.key"), "-www"},
                              FCA->Path("s_server_www.txt"));
  ASSERT_TRUE(server.Started());
  const std::string url = SecureUrl(server.Port, "/");
  auto page = [](TQbHttpWebRequest& request) {
    std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse();
    return response->ReadAsString();
  };
  // The state line of the page: "New, TLSv1.2, Cipher is ..." or "Reused, ...".
  auto state = [](const AnsiString& text) {
    for (const char* word : {"\nNew, ", "\nReused, "}) {
      const size_t at = text.find(word);
      if (at != AnsiString::npos) return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    return AnsiString("no state line in: ") + text;
  };

  TQbHttpWebRequest first(url);
  first.SetSSLOptions(TrustTestCA());
  const AnsiString firstState = state(page(first));
  ASSERT_EQ(firstState.rfind("New, TLSv1.2, Cipher is ", 0), 0u) << firstState;

  TQbHttpWebRequest second(url);
  second.SetSSLOptions(TrustTestCA());
  EXPECT_EQ(second.SecureSession(), nullptr);
  second.AssignSecureSession(first);
  ASSERT_NE(second.SecureSession(), nullptr);
  first.Disconnect();
  EXPECT_EQ(state(page(second)), "Reused" + firstState.substr(3));
  second.Disconnect();
  // The session stays with the request: its next connection resumes too.
  EXPECT_EQ(state(page(second)), "Reused" + firstState.substr(3));
  second.Disconnect();

  // Without a session: a full handshake.
  TQbHttpWebRequest third(url);
  third.SetSSLOptions(TrustTestCA());
  EXPECT_EQ(state(page(third)).rfind("New, ", 0), 0u);
  third.Disconnect();

  // The TLS client's own offer: a server of TLS 1.0 only is refused.
  test::TOpenSSLServer old({"-cert", FCA->Path("localhost.pem"), "-key", FCA->Path("localhost.key"), "-www", "-tls1",
                            "-cipher", "DEFAULT:@SECLEVEL=0"},
                           FCA->Path("s_server_tls1.txt"));
  ASSERT_TRUE(old.Started());
  TQbHttpWebRequest legacy(SecureUrl(old.Port, "/"));
  legacy.SetSSLOptions(TrustTestCA());
  const TResult refused = Exchange(legacy);
  EXPECT_EQ(refused.Status, 0) << refused.Body;
  EXPECT_FALSE(refused.Error.empty());

  // Not executing, or executing over plain http: nothing to take.
  EXPECT_THROW(third.AssignSecureSession(first), HttpException);
  TQbHttpWebRequest plain(Url("/echo"));
  std::unique_ptr<TQbHttpWebResponse> response = plain.GetResponse();
  EXPECT_THROW(third.AssignSecureSession(plain), HttpException);
  response.reset();
  plain.Disconnect();
}

// One connection of the HTTP client over TLS: its addresses, bind address
// and socket options are the TLS client's TCP connection's; the disconnect and
// data-arrived notifications; its TLS session, which another connection
// takes over (the server takes it back: the same session id).
TEST_F(HttpClient, SecureConnectionAddressesEventsAndSessions) {
  TQbSecureConnectionParameters parameters;
  parameters.Hostname = "localhost";
  parameters.Port = FSecure;
  parameters.IsSecure = true;
  parameters.ReadWriteTimeout = 20;
  parameters.SSLOptions.Assign(TrustTestCA());
  TQbSecureConnectionParameters plainParameters;
  plainParameters.Hostname = "127.0.0.1";
  plainParameters.Port = FPeer->Port();

  struct TConnection {
    TQbSecureConnection* C = new TQbSecureConnection();
    ~TConnection() { TNXWebHandler::Release(C); }
  } first, second, plain;
  std::atomic<int> closed{0}, arrived{0};
  first.C->SetAfterDisconnect([&](TQbSecureConnection&) { ++closed; });
  EXPECT_FALSE(first.C->GetAfterDisconnect()) << "kept without a client or transport";
  first.C->CreateVio(parameters);
  first.C->SetAfterDisconnect([&](TQbSecureConnection& sender) {
    EXPECT_EQ(&sender, first.C);
    ++closed;
  });
  EXPECT_TRUE(first.C->GetAfterDisconnect());
  first.C->Connect(nullptr);
  EXPECT_EQ(first.C->LocalIP(), "127.0.0.1");
  EXPECT_GT(first.C->LocalPort(), 0);
  EXPECT_EQ(first.C->RemoteIP(), "127.0.0.1");
  EXPECT_EQ(first.C->RemotePort(), FSecure);
  EXPECT_TRUE(first.C->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  EXPECT_FALSE(first.C->SetSocketOption(SOL_SOCKET, 0x7fff, 1));
  EXPECT_EQ(first.C->GetSessionInfo(), nullptr);
  first.C->SetIsSecure(true);
  ASSERT_NE(first.C->GetSessionInfo(), nullptr);
  EXPECT_EQ(first.C->GetSessionInfo()->Protocol, TQbSSLProtocol::spTls12);
  const TBytes sessionId = first.C->GetSessionInfo()->SessionId;
  EXPECT_FALSE(sessionId.empty());
  first.C->SetOnAsyncReceive([&](TQbSecureConnection&) { ++arrived; });
  const std::string request = "GET /echo HTTP/1.1\r\nHost: localhost\r\n\r\n";
  first.C->Write(TBytes(request.begin(), request.end()));
  for (int i = 0; i < 2000 && arrived == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(arrived.load(), 0);

  // The checks of a session take-over.
  plain.C->CreateVio(plainParameters);
  plain.C->Connect(nullptr);
  // The second one from another loopback address.
  parameters.BindAddress = "127.0.0.2";
  second.C->CreateVio(parameters);
  const TQbSSLSessionInfo* none = nullptr;
  struct {
    const char* Name;
    std::function<void()> Step;
    TQbErrorCode Error;
  } cases[] = {
      {"null source", [&] { second.C->AssignSession(static_cast<const TQbSecureConnection*>(nullptr)); },
       TQbErrorCode::seInvalidInputArgs},
      {"null session", [&] { second.C->AssignSession(none); }, TQbErrorCode::seInvalidInputArgs},
      {"plain taker", [&] { plain.C->AssignSession(first.C); }, TQbErrorCode::seConnectionNotSecure},
      {"plain taker of a session", [&] { plain.C->AssignSession(first.C->GetSessionInfo()); },
       TQbErrorCode::seConnectionNotSecure},
      {"plain source", [&] { second.C->AssignSession(plain.C); }, TQbErrorCode::seSourceConnectionNotSecure},
  };
  for (const auto& c : cases) {
    TQbErrorCode error = TQbErrorCode::seSuccess;
    try {
      c.Step();
    } catch (const EQbError& e) {
      error = e.ErrorCode();
    }
    EXPECT_EQ(error, c.Error) << c.Name;
  }
  EXPECT_EQ(plain.C->LocalIP(), "127.0.0.1");
  EXPECT_EQ(plain.C->RemotePort(), FPeer->Port());
  EXPECT_TRUE(plain.C->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, 1));
  // A plain connection's transport announces arriving data itself.
  std::atomic<int> plainArrived{0};
  plain.C->SetOnAsyncReceive([&](TQbSecureConnection&) { ++plainArrived; });
  plain.C->Write(TBytes(request.begin(), request.end()));
  for (int i = 0; i < 2000 && plainArrived == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(plainArrived.load(), 0);

  second.C->AssignSession(first.C);
  second.C->Connect(nullptr);
  second.C->SetIsSecure(true);
  EXPECT_EQ(second.C->LocalIP(), "127.0.0.2");
  ASSERT_NE(second.C->GetSessionInfo(), nullptr);
  EXPECT_EQ(second.C->GetSessionInfo()->SessionId, sessionId) << "the session was not resumed";
  EXPECT_EQ(second.C->GetSessionInfo()->CipherAlgorithm, first.C->GetSessionInfo()->CipherAlgorithm);

  first.C->Disconnect();
  for (int i = 0; i < 2000 && closed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(closed.load(), 1);
  second.C->Disconnect();
  plain.C->Disconnect();
}

// The key store's download: a list served over http reaches DoObtainCRL; a
// body over the size cap and an answer later than the time are failures.
TEST_F(HttpClient, RevocationListDownload) {
  TQbCRLDownloadRequest big;
  big.Address = Url("/files/big.crl");
  big.MaxSize = 200000;
  big.TimeoutMs = 30000;
  EXPECT_THROW(DownloadRevocationList(big), HttpException);
  TQbCRLDownloadRequest late;
  late.Address = Url("/stall?seconds=20");
  late.MaxSize = 1000;
  late.TimeoutMs = 300;
  EXPECT_THROW(DownloadRevocationList(late), Exception);
  TQbCRLDownloadRequest list;
  list.Address = Url("/files/list.crl");
  list.MaxSize = kCRLDownloadMaxSize;
  list.TimeoutMs = kCRLDownloadTimeoutMs;
  const TBytes body = DownloadRevocationList(list);
  EXPECT_EQ(AnsiString(body.begin(), body.end()), test::ReadFile(FCA->Path("list.crl")));

  // Through the key store, with its cache in a temporary home.
  char tmpl[] = "/tmp/ombrix_httphome_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  ::setenv("HOME", home.c_str(), 1);
  FiniKelvane();
  InitKelvane();
  {
    TQbCertificate issuer;
    issuer.ImportFrom(AnsiString(FCA->Path("ca.pem")));
    TQbCRL expected;
    expected.ImportFrom(AnsiString(FCA->Path("list.crl")));
    TQbGeneralNames names;
    TQbGeneralName* name = names.AddNew();
    name->Name = "URL";
    name->Value = Url("/files/list.crl");
    TQbCRLCheckContext context(&issuer, true);
    TQbCRL* crl = nullptr;
    TQbCRLList::DoObtainCRL(nullptr, nullptr, true, nullptr, &names, nullptr, false, crl);
    ASSERT_NE(crl, nullptr);
    EXPECT_EQ(crl->GetRawData(), expected.GetRawData());
  }
  if (oldHome) ::setenv("HOME", saved.c_str(), 1);
  else ::unsetenv("HOME");
  FiniKelvane();
  InitKelvane();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

// A TLS connection whose handshake failed: a later write reports the TLS
// client's own failure, not a generic closed-connection text.
TEST_F(HttpClient, SecureConnectionReportsTheTlsClientsFailure) {
  TQbSecureConnectionParameters parameters;
  parameters.Hostname = "localhost";
  parameters.Port = FSecure;
  parameters.IsSecure = true;
  parameters.ReadWriteTimeout = 20;  // no CA given: the test CA's chain is not trusted
  struct TConnection {
    TQbSecureConnection* C = new TQbSecureConnection();
    ~TConnection() { TNXWebHandler::Release(C); }
  } connection;
  connection.C->CreateVio(parameters);
  connection.C->Connect(nullptr);
  std::string handshake;
  try {
    connection.C->SetIsSecure(true);
  } catch (const Exception& e) {
    handshake = e.what();
  }
  ASSERT_FALSE(handshake.empty()) << "the untrusted chain was accepted";
  std::string write;
  try {
    connection.C->Write(TBytes{'x'});
  } catch (const Exception& e) {
    write = e.what();
  }
  EXPECT_EQ(write, handshake);
}

}  // namespace
}  // namespace ombrix
