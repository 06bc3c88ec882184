#include "http/NXVioHttp.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <thread>

#include "http/QbHttp.h"
#include "http/QbSecureConnection.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

namespace {

constexpr const char* SCannotEstablish = "Cannot establish HTTP connection";
constexpr const char* SInvalidConnectAnswer = "Invalid HTTP script response on connection";
constexpr const char* SInvalidFlag = "Invalid script response. Failed to read success flag";
constexpr const char* SScriptError = "HTTP script reported error";
constexpr const char* SUnknownError = "HTTP script unknown error: ";
constexpr const char* STunnelClosed = "The HTTP tunnel is closed";
constexpr const char* SReadTimedOut = "Read timed out";
constexpr const char* SCannotChangeIPVersion = "Cannot change TCP/IP version for the active connection";
// What a refusal of the credentials adds (401 of the web server, 407 of the
// proxy): which keys give them.
constexpr const char* SWebServerWantsCredentials =
    "; the web server of the Http Url wants a user name and password: give them as Http User Name and Http Password";
constexpr const char* SWebServerRefusedCredentials =
    "; the web server of the Http Url refused the user name and password given as Http User Name and Http Password "
    "(or in the Http Url)";
constexpr const char* SWebServerOrProxyRefused =
    "; the web server of the Http Url, or the proxy on the way, refused the request: check Http User Name and "
    "Http Password, and Proxy User Name and Proxy Password";
constexpr const char* SProxyWantsCredentials =
    "; the proxy wants a user name and password: give them as Proxy User Name and Proxy Password";
constexpr const char* SUrlCredentialsCutShort =
    ": the Http Url holds a user name or password with \"@\", \"/\", \"?\" or \"#\", where the URL's user "
    "information or host ends: give the user name and password as Http User Name and Http Password";
constexpr const char* SProxyRefusedCredentials =
    "; the proxy refused the user name and password given as Proxy User Name and Proxy Password";

// "host port N" of the web server a URL names (the scheme's port when it
// names none), for the message of a connect that failed; empty when the URL
// names no host.
AnsiString WebServerOfUrl(const AnsiString& url) {
  AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
  TQbHttpParser::ParseURL(url, scheme, user, password, host, port, path, resource, parameters, query, fragment);
  if (host.empty()) return {};
  return host + " port " + (port.size() < 2 ? TQbCustomHttpWebRequest::DefaultPort(scheme) : port.substr(1));
}

// Reads up to Count body bytes, as many as the answer gives before its end.
int32_t ReadFully(TQbHttpWebResponse& Answer, TBytes& Buffer, int32_t Offset, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const int32_t n = Answer.ReadBuffer(Buffer, Offset + done, Count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

bool SameTextAscii(const AnsiString& a, const char* b) {
  const size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool ParseInteger(const AnsiString& text, int64_t& value) {
  const AnsiString t = TrimBlanks(text);
  if (t.empty() || t.size() > 19) return false;
  size_t i = 0;
  const bool negative = t[0] == '-';
  if (t[0] == '-' || t[0] == '+') i = 1;
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// A new exception of the same kind with the same message.
std::unique_ptr<Exception> KeepException(const Exception& e) {
  if (auto* s = dynamic_cast<const SocketException*>(&e))
    return std::make_unique<SocketException>(s->Message(), s->ErrorCode());
  if (dynamic_cast<const HttpException*>(&e) != nullptr)
    return std::make_unique<HttpException>(WideToUtf8(e.Message()));
  return std::make_unique<Exception>(e.Message());
}

}  // namespace

// The keep-alive timer: calls back once the tunnel has been idle for its
// interval, checking ten times per interval.
class TNXVioHttpTimer {
public:
  TNXVioHttpTimer(int32_t Interval, std::function<void()> Callback)
      : FInterval(std::max(1, Interval)), FCallback(std::move(Callback)) {
    FLastActivity = TNXVio::MonotonicNowMs();
    FThread = std::thread([this] { Execute(); });
  }
  ~TNXVioHttpTimer() {
    Terminate();
    if (FThread.joinable()) FThread.join();
  }
  void Terminate() {
    std::lock_guard<std::mutex> g(FWakeLock);
    FTerminated = true;
    FWake.notify_all();
  }
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }
  void Restart() { FLastActivity = TNXVio::MonotonicNowMs(); }

private:
  void Execute() {
    const int64_t step = std::max<int64_t>(1, FInterval / 10);
    std::unique_lock<std::mutex> lock(FWakeLock);
    while (!FTerminated) {
      if (TNXVio::MonotonicNowMs() - FLastActivity.load() + step >= FInterval) {
        lock.unlock();
        FCallback();
        lock.lock();
      } else {
        FWake.wait_for(lock, std::chrono::milliseconds(step));
      }
    }
  }

  const int32_t FInterval;
  std::function<void()> FCallback;
  std::atomic<int64_t> FLastActivity{0};
  std::mutex FWakeLock;
  std::condition_variable FWake;
  bool FTerminated = false;
  std::thread FThread;
};

// The tunnel's writing thread: writes gather in a buffer, and this thread
// sends them in order, each request carrying all that gathered while the one
// before was on its way (at most MaxWriteRequest bytes). The first failure
// stays: every later call reports it.
class TNXVioHttpWriter {
public:
  using TSend = std::function<void(const TBytes& Data)>;
  explicit TNXVioHttpWriter(TSend Send) : FSend(std::move(Send)) {
    FThread = std::thread([this] { Execute(); });
  }
  ~TNXVioHttpWriter() {
    Stop();
    if (FThread.joinable()) FThread.join();
  }
  TNXVioHttpWriter(const TNXVioHttpWriter&) = delete;
  TNXVioHttpWriter& operator=(const TNXVioHttpWriter&) = delete;

  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }
  void Stop() {
    std::lock_guard<std::mutex> g(FLock);
    FStopped = true;
    FChanged.notify_all();
  }
  // Takes Count bytes, waiting while a full request's worth waits; false
  // (Error set) after a failure or once stopped.
  bool Append(const uint8_t* Data, int32_t Count, WideString& Error) {
    std::unique_lock<std::mutex> g(FLock);
    while (Count > 0) {
      if (!Usable(Error)) return false;
      const int32_t room = TNXVioHttp::MaxWriteRequest - static_cast<int32_t>(FPending.size());
      if (room <= 0) {
        FChanged.wait(g, [this] {
          return FFailed || FStopped || FPending.size() < static_cast<size_t>(TNXVioHttp::MaxWriteRequest);
        });
        continue;
      }
      const int32_t n = std::min(room, Count);
      FPending.insert(FPending.end(), Data, Data + n);
      Data += n;
      Count -= n;
      FChanged.notify_all();
    }
    return true;
  }
  // Waits until all that was taken has been sent; false (Error set) when
  // sending failed. With UntilMs (a point on the monotonic clock, 0: none)
  // the wait ends there: false, and TimedOut set.
  bool Flush(WideString& Error, int64_t UntilMs, bool& TimedOut) {
    TimedOut = false;
    std::unique_lock<std::mutex> g(FLock);
    const auto done = [this] { return FFailed || FStopped || (FPending.empty() && !FSending); };
    while (!done()) {
      if (UntilMs == 0) {
        FChanged.wait(g);
        continue;
      }
      const int64_t left = UntilMs - TNXVio::MonotonicNowMs();
      if (left <= 0) {
        TimedOut = true;
        return false;
      }
      FChanged.wait_for(g, std::chrono::milliseconds(left));
    }
    if (FFailed) {
      Error = FError;
      return false;
    }
    return true;
  }

private:
  bool Usable(WideString& Error) const {
    if (FFailed) Error = FError;
    else if (FStopped) Error = u"The HTTP tunnel is closed";
    return !FFailed && !FStopped;
  }
  void Execute() {
    TBytes batch;
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
      FChanged.wait(g, [this] { return FStopped || (!FPending.empty() && !FFailed); });
      if (FStopped) return;
      batch.clear();
      batch.swap(FPending);
      FSending = true;
      FChanged.notify_all();  // a writer waiting for room goes on
      g.unlock();
      WideString error;
      bool failed = false;
      try {
        FSend(batch);
      } catch (const Exception& e) {
        failed = true;
        error = e.Message();
      } catch (const std::exception& e) {
        failed = true;
        error = Utf8ToWide(e.what());
      }
      g.lock();
      FSending = false;
      if (failed) {
        FFailed = true;
        FError = error.empty() ? WideString(u"The HTTP tunnel is closed") : error;
        FPending.clear();
      }
      FChanged.notify_all();
    }
  }

  TSend FSend;
  std::mutex FLock;
  std::condition_variable FChanged;
  TBytes FPending;        // under FLock
  bool FSending = false;  // under FLock
  bool FStopped = false;  // under FLock
  bool FFailed = false;   // under FLock
  WideString FError;      // under FLock
  std::thread FThread;
};

namespace {

// Runs the start request on its own thread; its destructor aborts the
// request until the thread has finished, then waits for it.
class THttpConnector {
public:
  THttpConnector(std::function<void()> Work, std::function<void()> Abort) : FAbort(std::move(Abort)) {
    FThread = std::thread([this, work = std::move(Work)] {
      try {
        work();
      } catch (...) {
      }
      FFinished = true;
    });
  }
  ~THttpConnector() {
    // An abort that comes before the request holds its connection is lost:
    // it is repeated until the work has ended.
    while (!FFinished.load()) {
      try {
        FAbort();
      } catch (...) {
      }
      for (int i = 0; i < 10 && !FFinished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FThread.join();
  }
  bool Finished() const { return FFinished.load(); }

private:
  std::function<void()> FAbort;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

}  // namespace

// A request on its way, listed for the tunnel's close to break.
struct TNXVioHttp::TActiveRequest {
  // Once a close has broken off the requests on their way, no new one
  // starts but the close request itself.
  TActiveRequest(TNXVioHttp& Owner, TQbBaseHttpWebRequest& Request, char Letter)
      : FOwner(Owner), FRequest(&Request) {
    std::lock_guard<std::mutex> g(FOwner.FActiveLock);
    if (FOwner.FClosing && Letter != 'x') throw SocketException(STunnelClosed, 0);
    FOwner.FActive.push_back(FRequest);
  }
  ~TActiveRequest() {
    std::lock_guard<std::mutex> g(FOwner.FActiveLock);
    FOwner.FActive.erase(std::find(FOwner.FActive.begin(), FOwner.FActive.end(), FRequest));
  }
  TActiveRequest(const TActiveRequest&) = delete;
  TActiveRequest& operator=(const TActiveRequest&) = delete;

private:
  TNXVioHttp& FOwner;
  TQbBaseHttpWebRequest* FRequest;
};

void TNXVioHttp::AbortActiveRequests(bool Closing) {
  std::lock_guard<std::mutex> g(FActiveLock);
  if (Closing) FClosing = true;
  for (TQbBaseHttpWebRequest* request : FActive) {
    try {
      request->Abort();
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------
// Creation

TNXVioHttp::TNXVioHttp(TNXIOHandler* IOHandler, const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
                       const WideString& Host, int32_t Port, TIPVersion IPVersion)
    : TNXVioHttp(TRequestKind::rkIOHandler, IOHandler, HttpOptions, ProxyOptions, Host, Port, IPVersion) {}

TNXVioHttp::TNXVioHttp(TRequestKind Kind, TNXIOHandler* IOHandler, const THttpOptions* HttpOptions,
                       const TProxyOptions* ProxyOptions, const WideString& Host, int32_t Port,
                       TIPVersion IPVersion)
    : FKind(Kind), FIOHandler(IOHandler), FIPVersion(IPVersion) {
  if (HttpOptions) FHttpOptions.Assign(*HttpOptions);
  if (ProxyOptions) FProxyOptions.Assign(*ProxyOptions);
  // The session id names the session in every request: 128 bits from the
  // operating system's generator.
  FSessionId = LowerAscii(BytesToHexStr(SystemRandom()->RandomBytes(16)));
  FBaseUrl = ScriptUrl(FHttpOptions.Url);
  const AnsiString session = "&s=" + WWWUrlEncode(WideToUtf8(Host)) + "&p=" +
                             WWWUrlEncode(AnsiString(std::to_string(Port))) + "&id=" + WWWUrlEncode(FSessionId);
  FStartUrl = FBaseUrl + "?a=c" + session;
  FTestUrl = FBaseUrl + "?a=t" + session;
  FKeeper = std::make_shared<TQbConnectionKeeper>();
  FStartRequest = CreateRequest(FStartUrl, 'c');
  FStartRequest->OnConnected = [this](TQbBaseHttpWebRequest&) { FConnectedEvent.SetEvent(); };
}

TNXVioHttp::~TNXVioHttp() {
  try {
    Close();
  } catch (...) {
  }
  StopTimer();
  StopWriter(false);
  TakeReadResponse().reset();
  FKeeper->Close();
}

AnsiString TNXVioHttp::ScriptUrl(const WideString& Url) {
  AnsiString url = TrimBlanks(WideToUtf8(Url));
  if (url.empty()) return "/";
  const bool php = url.size() >= 4 && url.compare(url.size() - 4, 4, ".php") == 0;
  if (url.back() != '/' && !php) url += '/';
  return url;
}

int32_t TNXVioHttp::IntervalFor(int64_t ScriptTimeout, int32_t ReceiveTimeout) {
  const int64_t r = ReceiveTimeout > 0 ? ReceiveTimeout : 7;
  int64_t interval = ScriptTimeout > 2 * r ? ScriptTimeout - r : ScriptTimeout / 2;
  if (interval < 1) interval = 1;
  return static_cast<int32_t>(std::min<int64_t>(interval * 1000, INT32_MAX));
}

void TNXVioHttp::ParseTestAnswer(const TBytes& Body, int32_t& Port, int64_t& ScriptTimeout) {
  if (Body.size() < 4) throw HttpException(SInvalidConnectAnswer);
  const auto first = std::find(Body.begin() + 1, Body.end(), '\n');
  if (first == Body.end()) throw HttpException(SInvalidConnectAnswer);
  const auto second = std::find(first + 1, Body.end(), '\n');
  if (second == Body.end()) throw HttpException(SInvalidConnectAnswer);
  int64_t port = 0;
  if (!ParseInteger(AnsiString(Body.begin(), first), port) || port < INT32_MIN || port > INT32_MAX ||
      !ParseInteger(AnsiString(first + 1, second), ScriptTimeout))
    throw HttpException(SInvalidConnectAnswer);
  Port = static_cast<int32_t>(port);
}

// ---------------------------------------------------------------------------
// Requests

std::unique_ptr<TQbBaseHttpWebRequest> TNXVioHttp::CreateRequest(const AnsiString& Url, char Letter) {
  AnsiString url = Letter == 'c' || Letter == 't' ? Url : Url + "?a=" + AnsiString(1, Letter);
  url += "&port=" + AnsiString(std::to_string(FTunnelPort.load()));
  // Every request names the session by its id as well as by its port.
  if (Letter != 'c' && Letter != 't') url += "&id=" + WWWUrlEncode(FSessionId);
  std::unique_ptr<TQbBaseHttpWebRequest> request;
  if (FKind == TRequestKind::rkIOHandler) {
    auto r = std::make_unique<TNXHttpWebRequest>(url);
    r->SetIOHandler(FIOHandler);
    request = std::move(r);
  } else {
    request = std::make_unique<TQbHttpWebRequest>(url);
  }
  TSSLOptions tls;
  tls.IgnoreServerCertificateValidity = FHttpOptions.TrustServerCertificate;
  tls.IgnoreServerCertificateConstraints = FHttpOptions.TrustServerCertificate;
  tls.TrustServerCertificate = FHttpOptions.TrustServerCertificate;
  request->SetSSLOptions(tls);
  request->SetIPVersion(FIPVersion);
  request->SetConnectionKeeper(FKeeper);
  // A gateway's 502 or 504 may come after the script took the request: a
  // read (whose data would be lost), a write (forwarded to the server) or a
  // start is never sent again.
  if (Letter == 'r' || Letter == 'w' || Letter == 'c') request->SetMaximumAutomaticReconnections(0);
  // The owner's reads and writes end at its deadline (a statement's time-out
  // and grace) even when the script never answers, and not before: where
  // set, the deadline replaces the receive time-out. The requests with
  // time-outs of their own (start, test, keep-alive, close) set them
  // afterwards.
  const int64_t deadline = FDeadline.load();
  request->SetReadWriteTimeout(deadline != 0 ? SecondsWithin(0, deadline) : FReceiveTimeout.load());
  request->SetDeadline(deadline);
  request->SetContentType("application/octet-stream");
  request->SetCachePolicy(TQbRequestCachePolicy(TQbRequestCacheLevel::clNoCacheNoStore));
  TQbNetworkCredential credentials;
  credentials.UserName = WideToUtf8(FHttpOptions.Username);
  credentials.Password = WideToUtf8(FHttpOptions.Password);
  request->SetCredentials(credentials);
  // The script's server asked an earlier request for Basic credentials:
  // the later ones carry them from the start.
  if (FBasicChallenged.load()) request->SetBasicChallenged(true);
  if (FProxyBasicChallenged.load()) request->SetProxyBasicChallenged(true);
  if (!FProxyOptions.Hostname.empty()) {
    TQbWebProxy proxy;
    proxy.Address = WideToUtf8(FProxyOptions.Hostname);
    proxy.Port = FProxyOptions.Port;
    proxy.Credentials().UserName = WideToUtf8(FProxyOptions.Username);
    proxy.Credentials().Password = WideToUtf8(FProxyOptions.Password);
    request->SetProxy(proxy);
  }
  return request;
}

void TNXVioHttp::NoteChallenges(const TQbBaseHttpWebRequest& request) {
  if (request.BasicChallenged()) FBasicChallenged = true;
  if (request.ProxyBasicChallenged()) FProxyBasicChallenged = true;
}

AnsiString TNXVioHttp::HideTunnelCredentials(AnsiString Text) const {
  AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
  TQbHttpParser::ParseURL(TrimBlanks(WideToUtf8(FHttpOptions.Url)), scheme, user, password, host, port, path,
                          resource, parameters, query, fragment);
  Text = HideCredentials(std::move(Text), user, password);
  Text = HideCredentials(std::move(Text), WideToUtf8(FHttpOptions.Username), WideToUtf8(FHttpOptions.Password));
  Text = HideCredentials(std::move(Text), WideToUtf8(FProxyOptions.Username), WideToUtf8(FProxyOptions.Password));
  // A request shown back shows its cookies and its credentials in forms
  // other than Basic (a Digest answer) as well.
  return HideSecretHeaders(Text);
}

AnsiString TNXVioHttp::CredentialsHint(TQbHttpStatusCode Status) const {
  const bool viaProxy = !FProxyOptions.Hostname.empty();
  if (Status == TQbHttpStatusCode::scProxyAuthenticationRequired && viaProxy)
    return FProxyOptions.Username.empty() ? SProxyWantsCredentials : SProxyRefusedCredentials;
  if (Status != TQbHttpStatusCode::scUnauthorized) return AnsiString();
  // A proxy may answer 401 as well: both pairs are named then.
  if (viaProxy) return SWebServerOrProxyRefused;
  AnsiString scheme, user, password, host, port, path, resource, parameters, query, fragment;
  TQbHttpParser::ParseURL(TrimBlanks(WideToUtf8(FHttpOptions.Url)), scheme, user, password, host, port, path,
                          resource, parameters, query, fragment);
  return FHttpOptions.Username.empty() && user.empty() ? SWebServerWantsCredentials : SWebServerRefusedCredentials;
}

void TNXVioHttp::CheckResponseSuccess(TQbHttpWebResponse& Answer) {
  try {
    TBytes flag(3);
    if (ReadFully(Answer, flag, 0, 3) < 3) throw HttpException(SInvalidFlag);
    const AnsiString text(flag.begin(), flag.end());
    if (SameTextAscii(text, "OK:")) return;
    AnsiString message = SameTextAscii(text, "ER:") ? AnsiString() : AnsiString(SUnknownError) + text;
    TBytes rest(1024);
    const int32_t n = ReadFully(Answer, rest, 0, 1024);
    message.append(rest.begin(), rest.begin() + n);
    // The answer is the web server's text: one that shows the request it got
    // shows the credentials the request carried.
    message = HideTunnelCredentials(message);
    throw HttpException(message.empty() ? AnsiString(SScriptError) : message);
  } catch (...) {
    if (!FTunnelClosed.load()) {
      try {
        Close();
      } catch (...) {
      }
    }
    throw;
  }
}

void TNXVioHttp::CheckThreadException() {
  std::unique_ptr<Exception> e;
  {
    std::lock_guard<std::mutex> g(FLock);
    e = std::move(FThreadException);
  }
  if (e) e->Raise();
}

std::unique_ptr<TQbHttpWebResponse> TNXVioHttp::ExecuteGetRequest(const AnsiString& Url, char Letter, bool Check,
                                                                  int32_t Timeout, int64_t EndMs) {
  if (Check) CheckThreadException();
  std::unique_ptr<TQbBaseHttpWebRequest> request = CreateRequest(Url, Letter);
  if (Timeout >= 0) {
    request->SetReadWriteTimeout(Timeout);
    // The test of a connect in progress ends at the connect's deadline; the
    // keep-alive and the close are the tunnel's own, outside the owner's
    // operations.
    if (Letter != 't') request->SetDeadline(0);
  }
  if (EndMs > 0) {
    request->SetReadWriteTimeout(SecondsWithin(request->ReadWriteTimeout(), EndMs));
    request->SetDeadline(EndMs);
  }
  request->SetMethod(TQbRequestMethod::rmGET);
  TActiveRequest active(*this, *request, Letter);
  std::unique_ptr<TQbHttpWebResponse> answer = request->GetResponse();
  NoteChallenges(*request);
  CheckResponseSuccess(*answer);
  return answer;
}

void TNXVioHttp::CheckTestConnectionResponse(TQbHttpWebResponse& Answer) {
  TBytes body(64);
  body.resize(static_cast<size_t>(ReadFully(Answer, body, 0, 64)));
  int32_t port = 0;
  int64_t scriptTimeout = 0;
  ParseTestAnswer(body, port, scriptTimeout);
  FTunnelPort = port;
  FNotificationInterval = IntervalFor(scriptTimeout, FReceiveTimeout);
}

void TNXVioHttp::RestartNotification() {
  std::lock_guard<std::mutex> g(FTimerLock);
  if (FTimer) FTimer->Restart();
}

std::unique_ptr<TQbHttpWebResponse> TNXVioHttp::TakeReadResponse() {
  std::lock_guard<std::mutex> g(FReadLock);
  return std::move(FReadResponse);
}

void TNXVioHttp::StartServerScript() {
  const int32_t timeout = FConnectionTimeout.load();
  FStartRequest->SetReadWriteTimeout(timeout > 0 ? timeout : 30);
  FStartRequest->SetMethod(TQbRequestMethod::rmGET);
  struct TDisconnect {
    TQbBaseHttpWebRequest* Request;
    ~TDisconnect() { Request->Disconnect(); }
  } disconnect{FStartRequest.get()};
  FStartRequest->GetResponse().reset();
}

int64_t TNXVioHttp::EndOfWait(int64_t TimeoutMs) const {
  int64_t end = TimeoutMs > 0 ? MonotonicNowMs() + TimeoutMs : 0;
  const int64_t deadline = FDeadline.load();
  if (deadline > 0 && (end == 0 || deadline < end)) end = deadline;
  return end;
}

// ---------------------------------------------------------------------------
// Connect and close

void TNXVioHttp::Connect() {
  // The pieces of such a URL (its host, its port) would show a part of the
  // password in the messages of a failed connect.
  if (UrlCredentialsCutShort(TrimBlanks(WideToUtf8(FHttpOptions.Url)))) {
    const AnsiString text = AnsiString(SCannotEstablish) + SUrlCredentialsCutShort;
    SetLastError(Utf8ToWide(text), 0);
    throw HttpException(text);
  }
  TryConnect();
  ClearLastError();
  {
    std::lock_guard<std::mutex> g(FActiveLock);
    FClosing = false;
  }
  TakeReadResponse().reset();
  StopTimer();
  StopWriter(false);
  FKeeper->Open();
  const int64_t limit = std::min<int64_t>(int64_t{FConnectionTimeout.load()} * 1000, INT32_MAX);
  FStartRequest->SetIPVersion(FIPVersion);
  bool connected = false;
  AnsiString reason;
  // The connection time-out holds for the whole connect, every attempt and
  // every test request in it.
  const int64_t connectStart = MonotonicNowMs();
  auto connectEnd = [&] {
    const int64_t deadline = FDeadline.load();
    int64_t end = limit > 0 ? connectStart + limit : 0;
    if (deadline > 0 && (end == 0 || deadline < end)) end = deadline;
    return end;
  };
  try {
    for (int attempt = 0; attempt < ConnectAttempts && !connected; ++attempt) {
      FConnectedEvent.ResetEvent();
      auto overLimit = [&] {
        const int64_t end = connectEnd();
        return end > 0 && MonotonicNowMs() >= end;
      };
      if (overLimit()) break;
      THttpConnector connector([this] { StartServerScript(); }, [this] { FStartRequest->Abort(); });
      // The start request signals once it is sent (and again when it ends).
      while (FConnectedEvent.WaitFor(100) != TWaitResult::wrSignaled && !connector.Finished() && !overLimit()) {
      }
      AnsiString testError;
      for (;;) {
        if (overLimit()) break;
        try {
          std::unique_ptr<TQbHttpWebResponse> answer =
              ExecuteGetRequest(FTestUrl, 't', true, std::max(1, FConnectionTimeout.load()), connectEnd());
          CheckTestConnectionResponse(*answer);
          connected = true;
          break;
        } catch (const HttpException& e) {
          testError = WideToUtf8(e.Message());
        } catch (const Exception&) {
        }
        if (connector.Finished()) {
          if (FStartRequest->GetStatusCode() != TQbHttpStatusCode::scOK)
            reason = FStartRequest->StatusDescription();
          // The script's own words when the start request told nothing.
          if (reason.empty()) reason = testError;
          break;
        }
        // A script that refuses tests at once is not asked in a tight loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  } catch (const Exception& e) {
    SetLastError(e.Message(), 0);
    throw;
  }
  if (!connected) {
    // A web server that took the connection but never answered tells
    // nothing: the message names the time-out and the web server.
    const bool unanswered = reason.empty();
    if (unanswered && limit > 0 && MonotonicNowMs() >= connectStart + limit)
      reason = "no answer within the connection time-out (" + IntToStr(FConnectionTimeout.load()) + " s)";
    AnsiString text = reason.empty() ? AnsiString(SCannotEstablish) : AnsiString(SCannotEstablish) + ": " + reason;
    text += CredentialsHint(FStartRequest->GetStatusCode());
    // The hop the tunnel failed at: its web server.
    const AnsiString server = WebServerOfUrl(FBaseUrl);
    if (unanswered && !server.empty() && text.find(server) == AnsiString::npos)
      text += "\r\ntried " + server + " (the web server)";
    SetLastError(Utf8ToWide(text), 0);
    throw HttpException(text);
  }
  {
    std::lock_guard<std::mutex> g(FWriterLock);
    FWriter = std::make_shared<TNXVioHttpWriter>(
        [this](const TBytes& Data) { SendWriteRequest(Data, 0, static_cast<int32_t>(Data.size())); });
  }
  FTunnelClosed = false;
  {
    std::lock_guard<std::mutex> g(FTimerLock);
    FTimer = std::make_unique<TNXVioHttpTimer>(FNotificationInterval, [this] { OnScriptNotification(); });
  }
  RestartNotification();
}

bool TNXVioHttp::StopTimer() {
  // Waited for after the lock is released: until then the timer's thread
  // may still ask for the lock.
  std::unique_ptr<TNXVioHttpTimer> stopped;
  std::lock_guard<std::mutex> g(FTimerLock);
  if (!FTimer) return false;
  FTimer->Terminate();
  // A keep-alive answer with a failure flag closes the tunnel from the timer
  // thread: that thread is waited for later.
  if (FTimer->IsCurrentThread()) return true;
  stopped = std::move(FTimer);
  return false;
}

std::shared_ptr<TNXVioHttpWriter> TNXVioHttp::CurrentWriter() {
  std::lock_guard<std::mutex> g(FWriterLock);
  return FWriter;
}

void TNXVioHttp::StopWriter(bool Flush, int64_t FlushUntilMs) {
  std::shared_ptr<TNXVioHttpWriter> writer;
  {
    std::lock_guard<std::mutex> g(FWriterLock);
    if (!FWriter) return;
    // A failed send closes the tunnel from the writing thread: it is only
    // told to stop here, and waited for by a later connect or the end.
    if (FWriter->IsCurrentThread()) {
      FWriter->Stop();
      return;
    }
    writer = std::move(FWriter);
  }
  WideString ignored;
  bool timedOut = false;
  if (Flush) writer->Flush(ignored, FlushUntilMs, timedOut);
  writer->Stop();
  // The write on its way, unless it was waited for, is broken off: the
  // writing thread then ends at once.
  if (!Flush || timedOut) AbortActiveRequests(false);
}

bool TNXVioHttp::FlushWrites(int64_t UntilMs, bool* TimedOut) {
  if (TimedOut) *TimedOut = false;
  std::shared_ptr<TNXVioHttpWriter> writer = CurrentWriter();
  WideString error;
  bool timedOut = false;
  if (!writer || writer->IsCurrentThread() || writer->Flush(error, UntilMs, timedOut)) return true;
  if (timedOut) {
    // The write is still on its way: what it did is unknown.
    if (TimedOut) *TimedOut = true;
    SetLastError(Utf8ToWide(SReadTimedOut), ETIMEDOUT);
  } else {
    SetLastError(error, 0);
  }
  return false;
}

void TNXVioHttp::CloseAfterFailure() {
  if (FTunnelClosed.load()) return;
  const WideString text = LastError();
  const int32_t code = LastErrorCode();
  try {
    CloseTunnel(false);
  } catch (...) {
  }
  if (!text.empty()) SetLastError(text, code);
}

void TNXVioHttp::Close() { CloseTunnel(true); }

void TNXVioHttp::CloseTunnel(bool Flush) {
  {
    std::lock_guard<std::mutex> g(FCloseLock);
    if (FTunnelClosed.load()) {
      TNXVio::Close();
      return;
    }
  }
  // What was written goes to the server before the script is told to close,
  // within a bound: a web server that does not answer keeps no close
  // waiting (the write on its way is then broken off). After a failure the
  // stream has lost its place: nothing more is sent.
  if (Flush) StopWriter(true, MonotonicNowMs() + CloseWaitMs);
  {
    std::lock_guard<std::mutex> g(FCloseLock);
    if (FTunnelClosed.load()) {
      TNXVio::Close();
      return;
    }
    FTunnelClosed = true;
  }
  // A write, keep-alive, data check or read on its way on another thread
  // ends now, and none starts any more.
  AbortActiveRequests(true);
  StopWriter(false);
  try {
    // The close request keeps its one second, as a whole.
    ExecuteGetRequest(FBaseUrl, 'x', false, 1, MonotonicNowMs() + 1000).reset();
  } catch (...) {
  }
  TNXVio::Close();
  {
    std::lock_guard<std::mutex> g(FLock);
    FThreadException.reset();
  }
  if (!StopTimer()) TakeReadResponse().reset();
  FKeeper->Close();
}

void TNXVioHttp::OnScriptNotification() {
  if (FTunnelClosed.load()) {
    std::lock_guard<std::mutex> g(FTimerLock);
    if (FTimer) FTimer->Terminate();
    return;
  }
  try {
    ExecuteGetRequest(FBaseUrl, 'l', false, 30).reset();
  } catch (const Exception& e) {
    std::lock_guard<std::mutex> g(FLock);
    FThreadException = KeepException(e);
  } catch (...) {
  }
  RestartNotification();
}

void TNXVioHttp::SetIPVersion(TIPVersion Value) {
  if (GetConnected()) {
    SetLastError(Utf8ToWide(SCannotChangeIPVersion), 0);
    throw SocketException(SCannotChangeIPVersion, 0);
  }
  FIPVersion = Value;
}

// ---------------------------------------------------------------------------
// Reads, writes and waits

int32_t TNXVioHttp::ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count == 0) return 0;
  if (FTunnelClosed.load()) {
    if (!HasLastError()) SetLastError(Utf8ToWide(STunnelClosed), 0);
    return 0;
  }
  CheckRange(Buffer.size(), Offset, Count);
  ClearLastError();
  // The owner's deadline, where set, replaces the receive time-out; either
  // bounds the whole read and every request it sends. The writes before it
  // are waited for until the deadline; without one, a write request that
  // the web server leaves without a byte for the receive time-out fails on
  // its own, while a large one that goes on moving is not cut off.
  const int64_t deadline = FDeadline.load();
  const int64_t end = deadline != 0 ? deadline : EndOfWait(int64_t{FReceiveTimeout.load()} * 1000);
  bool flushTimedOut = false;
  if (!FlushWrites(deadline, &flushTimedOut)) {
    // A write still on its way at the deadline goes on; a failed one may
    // have reached the server.
    if (!flushTimedOut) CloseAfterFailure();
    return 0;
  }
  try {
    for (;;) {
      std::unique_ptr<TQbHttpWebResponse> answer = TakeReadResponse();
      if (!answer) {
        answer = ExecuteGetRequest(FBaseUrl, 'r', true, -1, end);
        RestartNotification();
      } else if (TQbSecureConnection* connection = answer->Connection()) {
        // An answer kept from an earlier read is read under this read's
        // end, not under the one it was asked with.
        connection->SetDeadline(end);
      }
      const int32_t n = answer->ReadBuffer(Buffer, Offset, Count);
      if (n > 0) {
        // Whatever the answer still holds is the next reads' data.
        if (answer->WaitForData(0)) {
          std::lock_guard<std::mutex> g(FReadLock);
          FReadResponse = std::move(answer);
        }
        return n;
      }
      answer.reset();
      // The script had nothing yet: ask again (it holds a read request a
      // while before answering with no data).
      if (FTunnelClosed.load()) {
        SetLastError(Utf8ToWide(STunnelClosed), 0);
        return 0;
      }
      if (end > 0 && MonotonicNowMs() >= end) {
        SetLastError(Utf8ToWide(SReadTimedOut), ETIMEDOUT);
        return 0;
      }
    }
  } catch (const Exception& e) {
    // A read request cut off at the deadline is a time-out: the owner
    // decides what becomes of the connection (a cancelled statement's
    // answer is still to come).
    if (end > 0 && MonotonicNowMs() >= end) {
      SetLastError(Utf8ToWide(SReadTimedOut), ETIMEDOUT);
      return 0;
    }
    SetLastError(e.Message(), 0);
    if (!HasLastError()) SetLastError(Utf8ToWide(STunnelClosed), 0);
    // The connection was lost, or the answer cut short or refused: data
    // may be lost with it, so the stream has lost its place.
    CloseAfterFailure();
    return 0;
  }
}

void TNXVioHttp::SendWriteRequest(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckThreadException();
  std::unique_ptr<TQbBaseHttpWebRequest> request = CreateRequest(FBaseUrl, 'w');
  // Without the owner's deadline the receive time-out bounds the whole
  // write request as it bounds a read (a silent web server keeps no call
  // waiting longer), with a second more for every 64 KiB of its body, so
  // that a large write over a slow link is not cut off.
  const int32_t receiveTimeout = FReceiveTimeout.load();
  if (FDeadline.load() == 0 && receiveTimeout > 0)
    request->SetDeadline(MonotonicNowMs() + int64_t{receiveTimeout} * 1000 + Count / 64);
  request->SetMethod(TQbRequestMethod::rmPOST);
  TActiveRequest active(*this, *request, 'w');
  request->SetContentLength(Count);
  request->WriteBuffer(Buffer, Offset, Count);
  std::unique_ptr<TQbHttpWebResponse> answer = request->GetResponse();
  NoteChallenges(*request);
  CheckResponseSuccess(*answer);
  RestartNotification();
}

int32_t TNXVioHttp::WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (FTunnelClosed.load()) {
    if (!HasLastError()) SetLastError(Utf8ToWide(STunnelClosed), 0);
    return 0;
  }
  CheckRange(Buffer.size(), Offset, Count);
  ClearLastError();
  std::shared_ptr<TNXVioHttpWriter> writer = CurrentWriter();
  WideString error;
  if (writer && writer->Append(Buffer.data() + Offset, Count, error)) return Count;
  SetLastError(error.empty() ? Utf8ToWide(STunnelClosed) : error, 0);
  CloseAfterFailure();
  return 0;
}

int32_t TNXVioHttp::Write(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return WriteNoWait(Buffer, Offset, Count);
}

bool TNXVioHttp::AskForData(int64_t EndMs) {
  while (!FTunnelClosed.load()) {
    if (EndMs > 0 && MonotonicNowMs() >= EndMs) return false;
    std::unique_ptr<TQbHttpWebResponse> answer;
    try {
      std::unique_ptr<TQbBaseHttpWebRequest> request = CreateRequest(FBaseUrl, 's');
      request->SetReadWriteTimeout(SecondsWithin(15, EndMs));
      request->SetDeadline(EndMs);
      request->SetMethod(TQbRequestMethod::rmGET);
      TActiveRequest active(*this, *request, 's');
      answer = request->GetResponse();
    } catch (const Exception&) {
      // A failed check is followed by the next one; a short pause keeps a
      // script that is gone from being asked in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    TBytes flag(3);
    int32_t got = 0;
    try {
      got = ReadFully(*answer, flag, 0, 3);
    } catch (const Exception&) {
      // An answer cut off at the end of the wait: nothing came in time; one
      // cut off before it is a failed check, followed by the next one.
      if (EndMs > 0 && MonotonicNowMs() >= EndMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (got < 3) {
      // An answer cut off at the end of the wait: nothing came in time.
      if (EndMs > 0 && MonotonicNowMs() >= EndMs) return false;
      throw HttpException(SInvalidFlag);
    }
    if (SameTextAscii(AnsiString(flag.begin(), flag.end()), "OK:")) {
      RestartNotification();
      return true;
    }
  }
  return true;
}

bool TNXVioHttp::WaitForData(int32_t Timeout) {
  {
    std::lock_guard<std::mutex> g(FReadLock);
    if (FReadResponse) return true;
  }
  if (Timeout == 0) return false;
  const int64_t end = EndOfWait(Timeout);
  // A failed write: the next read reports it; one still on its way at the
  // end of the wait: nothing came in time.
  bool timedOut = false;
  if (!FlushWrites(end, &timedOut)) return !timedOut;
  return AskForData(end);
}

}  // namespace ombrix
