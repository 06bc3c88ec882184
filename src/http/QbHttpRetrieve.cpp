// The exchange of a request: connection (own or pooled), the tunnel through
// an HTTP proxy, redirects, gateway retries, Digest answers; and the module's
// start and stop with the revocation-list download it offers the key store.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "http/QbHttp.h"
#include "http/NXVioHttp.h"
#include "http/QbSecureConnection.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/KelvaneCRL.h"
#include "security/tls/QbSecureSocket.h"

namespace ombrix {

namespace {

bool IsSecureScheme(const AnsiString& scheme) {
  return SameHttpText(scheme, "https:") || SameHttpText(scheme, "wss:");
}

AnsiString EffectiveScheme(const AnsiString& scheme) { return scheme.empty() ? AnsiString("http:") : scheme; }

// A wait with a token goes through its Delay, so that cancelling the token can end the pause
// between retries; without one the thread simply sleeps.
void Wait(TQbCancellationToken* token, uint32_t milliseconds) {
  if (token) token->Delay(milliseconds);
  else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// The most of an error body kept as the exception's server message.
constexpr int32_t kMaxErrorText = 1 << 20;

AnsiString ReadErrorText(TQbHttpWebResponse& response) {
  TBytes text;
  TBytes piece(16384);
  // The size is tested before each read, so the last piece can carry the text past the cap: with
  // 1048575 bytes held, a full read of 16384 more gives 1064959. The resize after the loop cuts
  // that back to 1048576.
  while (text.size() < static_cast<size_t>(kMaxErrorText)) {
    const int32_t n = response.ReadBuffer(piece, 0, static_cast<int32_t>(piece.size()));
    if (n < 1) break;
    text.insert(text.end(), piece.begin(), piece.begin() + n);
  }
  if (text.size() > static_cast<size_t>(kMaxErrorText)) text.resize(static_cast<size_t>(kMaxErrorText));
  return AnsiString(text.begin(), text.end());
}

// The challenges in the response's headers of that name ("WWW-Authenticate"
// or "Proxy-Authenticate"), each as "scheme parameters". A header may hold
// several, separated by commas as their parameters are: an item whose first
// word holds no "=" starts a challenge.
std::vector<AnsiString> Challenges(TQbWebHeaderCollection& headers, const char* name) {
  std::vector<AnsiString> out;
  for (int32_t i = 0; i < headers.GetCount(); ++i) {
    if (!SameHttpText(headers.GetKey(i), name)) continue;
    const AnsiString& value = headers.GetValue(i);
    // The value is first cut at the commas outside quotes. The list starts with one empty item so
    // that items.back() exists for the first character.
    std::vector<AnsiString> items(1);
    bool quoted = false;
    for (size_t k = 0; k < value.size(); ++k) {
      const char c = value[k];
      // A backslash inside quotes takes the next character with it, so an escaped quote does not
      // end the quoted text and expose its commas. Both characters are kept, since the parameters
      // are parsed later.
      if (quoted && c == '\\' && k + 1 < value.size()) {
        items.back() += c;
        items.back() += value[++k];
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) items.emplace_back();
      else items.back() += c;
    }
    for (const AnsiString& raw : items) {
      const AnsiString item = TrimBlanks(raw);
      if (item.empty()) continue;
      // For example, Digest realm="a,b", qop="auth", Basic realm="x" is cut into three items.
      // "Digest" and "Basic" hold no "=" and start challenges, while qop="auth" is joined to the
      // Digest one, which gives two entries. A parameter that comes before the first challenge is
      // dropped.
      const AnsiString first = item.substr(0, item.find(' '));
      if (first.find('=') == AnsiString::npos) out.push_back(item);
      else if (!out.empty()) out.back() += ", " + item;
    }
  }
  return out;
}

bool IsScheme(const AnsiString& challenge, const char* scheme) {
  return SameHttpText(challenge.substr(0, challenge.find(' ')), scheme);
}

}  // namespace

bool TQbBaseHttpWebRequest::AnswerChallenge(TQbHttpWebResponse& response) {
  // True tells GetResponse to send the request again. Digest challenges are tried first, wherever
  // they stand in the headers, so the password goes out in Basic form only when no Digest
  // challenge could be answered.
  const std::vector<AnsiString> challenges = Challenges(response.Headers(), "WWW-Authenticate");
  for (const AnsiString& c : challenges)
    if (IsScheme(c, "Digest") && TryAuthentication(c)) return true;
  const TQbNetworkCredential& credentials = Credentials();
  // Basic needs both a name and a password, and credentials still set to Basic. TryAuthentication
  // changes the type to Digest, which closes this way for later answers until a redirect to
  // another origin resets it.
  if (credentials.AuthenticationType != TQbWebAuthenticationType::watBasic || credentials.UserName.empty() ||
      credentials.Password.empty())
    return false;
  for (const AnsiString& c : challenges)
    if (IsScheme(c, "Basic")) {
      // Nothing is sent from here: the flag records that the server asked for Basic, and the next
      // round of GetResponse writes the request anew.
      FBasicChallenged = true;
      return true;
    }
  return false;
}

bool TQbBaseHttpWebRequest::AnswerProxyChallenge(TQbHttpWebResponse& response) {
  // The proxy has credentials of its own, apart from those for the server, and Basic is the one
  // scheme answered here. Without a name or a password the 407 ends in GetResponse's exception.
  const TQbNetworkCredential& credentials = Proxy().Credentials();
  if (credentials.UserName.empty() || credentials.Password.empty()) return false;
  for (const AnsiString& c : Challenges(response.Headers(), "Proxy-Authenticate"))
    if (IsScheme(c, "Basic")) {
      FProxyBasicChallenged = true;
      return true;
    }
  return false;
}

void TQbBaseHttpWebRequest::OpenTunnel(TQbHttpWebResponse& response, TQbCancellationToken* token) {
  // SendRequest and RetrieveHeaders serve the tunnel request too, between BeginTunnelConnect and
  // EndTunnelConnect. The end must also run on a failure, or the request would stay in its tunnel
  // state. The proxy's status is left in the response, where GetResponse decides whether the real
  // request may follow.
  BeginTunnelConnect();
  try {
    SendRequest(token);
    response.RetrieveHeaders(token);
  } catch (...) {
    EndTunnelConnect();
    throw;
  }
  EndTunnelConnect();
}

bool TQbBaseHttpWebRequest::FollowRedirect(TQbHttpWebResponse& response) {
  const int32_t status = response.StatusNumber();
  const AnsiString location = response.Location();
  // Three answers cannot be followed: 305, which asks for the use of a proxy, a redirect that
  // names no target, and one that names the address just requested, which would only repeat
  // itself.
  if (status == 305 || location.empty() || location == FAddress)
    throw HttpException(status, response.StatusDescription());
  // The old origin is copied before ParseAddress below replaces the parts of the address; the
  // comparison further down needs both.
  const AnsiString oldScheme = EffectiveScheme(UrlScheme());
  const AnsiString oldHost = UrlHost();
  const int32_t oldPort = Port();
  AnsiString next = location;
  if (!next.empty() && next[0] == '/' && next.find("//") == AnsiString::npos)
    next = oldScheme + "//" + UrlHost() + UrlPortPart() + next;
  if (Method() == TQbRequestMethod::rmCONNECT) SetMethodValue(TQbRequestMethod::rmGET);
  FAddress = next;
  ParseAddress();
  const AnsiString newScheme = EffectiveScheme(UrlScheme());
  // A request that began under TLS must not go on in clear text, whatever host is named, so this
  // is tested before the origins are compared. Secure here means https or wss, and a target
  // without a scheme counts as http.
  if (IsSecureScheme(oldScheme) && !IsSecureScheme(newScheme))
    throw HttpException(status, "A redirect from https to http is refused");
  // Credentials and cookies belong to their origin: another scheme, host or
  // port gets none of them (neither the request's cookies nor those the
  // redirecting answer set).
  if (!SameHttpText(oldScheme, newScheme) || !SameHttpText(oldHost, UrlHost()) || oldPort != Port()) {
    // The authentication type and the Basic flag go back to their start together with the name and
    // password, so that the new origin has to issue a challenge of its own.
    TQbNetworkCredential& credentials = CredentialsRef();
    credentials.UserName.clear();
    credentials.Password.clear();
    credentials.AuthenticationType = TQbWebAuthenticationType::watBasic;
    FBasicChallenged = false;
    // The loop runs from the end because Delete moves the later headers down by one; counting
    // upwards would skip the header after a deleted one.
    for (int32_t i = Headers().GetCount(); i-- > 0;)
      if (SameHttpText(Headers().GetKey(i), "Authorization")) Headers().Delete(i);
    Cookies().Clear();
  } else if (response.Cookies().Count() > 0) {
    // Within the same origin, the cookies set by the redirecting answer take the place of the
    // request's list. An answer without cookies leaves that list as it was.
    Cookies().Clear();
    for (int32_t i = 0; i < response.Cookies().Count(); ++i) Cookies().Add(response.Cookies().Strings(i));
  }
  return true;
}

// Each round of the loop parses the address, obtains a connection, sends the request and judges
// the status. A gateway error, a redirect or an answered challenge drops the connection and starts
// another round; other statuses from 400 on throw, and the rest leave the loop with the response.
// The counters and the two "tried" flags live outside the loop, so they limit the whole exchange
// and not one round. On success the response keeps its reference to the connection.
std::unique_ptr<TQbHttpWebResponse> TQbBaseHttpWebRequest::GetResponse(TQbCancellationToken* token) {
  CheckInactive();
  CheckRequest();
  FStatus = 0;
  FStatusDescription.clear();
  std::unique_ptr<TQbHttpWebResponse> response = CreateResponse();
  int32_t reconnects = 0;
  int32_t redirects = 0;
  bool socketFailure = false;
  bool authenticationTried = false;
  bool proxyAuthenticationTried = false;
  AnsiString errorText;
  // The pointer is cleared before the reference is released, so the response does not name a
  // connection that this release may have freed.
  auto releaseResponseConnection = [&response] {
    if (TQbSecureConnection* c = response->Connection()) {
      response->SetConnection(nullptr);
      TNXWebHandler::Release(c);
    }
  };
  try {
    for (;;) {
      socketFailure = false;
      if (BeforeSendRequest) BeforeSendRequest(*this);
      // The address is parsed in every round, because BeforeSendRequest or a redirect may have
      // changed it. A user or password written in the address replaces the stored credentials.
      ParseAddress();
      if (!UrlUser().empty() || !UrlPassword().empty()) {
        CredentialsRef().UserName = UrlUser();
        CredentialsRef().Password = UrlPassword();
      }
      const bool viaHttpProxy = ThroughHttpProxy();
      const bool secure = IsSecureScheme(UrlScheme());

      TQbSecureConnectionParameters parameters;
      parameters.ConnectionGroupName = FConnectionGroupName;
      // Through an HTTP proxy the transport connects to the proxy, while the TLS server name below
      // stays that of the address. The TLS session inside the tunnel is therefore set up with the
      // origin server's name and not the proxy's.
      parameters.Hostname = viaHttpProxy ? Proxy().Address : UrlHost();
      parameters.Port = viaHttpProxy ? Proxy().Port : Port();
      parameters.IPVersion = FIPVersion;
      parameters.ReadWriteTimeout = FReadWriteTimeout;
      parameters.IsSecure = secure;
      parameters.SSLOptions.Assign(FSSLOptions);
      parameters.SSLOptions.ServerName = Utf8ToWide(UrlHost());
      if (!Proxy().Address.empty()) {
        TProxyOptions& p = parameters.ProxyOptions;
        p.Hostname = Utf8ToWide(Proxy().Address);
        p.Port = Proxy().Port;
        p.Username = Utf8ToWide(Proxy().Credentials().UserName);
        p.Password = Utf8ToWide(Proxy().Credentials().Password);
        p.SocksVersion = Proxy().SocksVersion;
        // The request itself talks to an HTTP proxy (the tunnel below).
        p.HostIsHttpProxy = true;
      }
      parameters.IOHandler = FIOHandler;
      // This kind of request has no TLS of its own and needs an IOHandler for a secure address. It
      // is refused before a connection is opened.
      if (secure && !FIOHandler && dynamic_cast<TNXHttpWebRequest*>(this))
        throw Exception("Secure connection is not available");
      // The keeper hands out only connections that are still open (an idle
      // connection the server closed has left its end of file to read).
      TQbSecureConnection* connection = FConnectionKeeper ? FConnectionKeeper->Take(parameters) : nullptr;
      const bool kept = connection != nullptr;
      if (kept) {
        connection->SetReadWriteTimeout(FReadWriteTimeout);
      } else if (!FConnectionGroupName.empty() && KeepAlive()) {
        connection = TQbConnectionPoolManager::GetConnection(parameters);
        connection->AddRef();
        connection->SetReadWriteTimeout(FReadWriteTimeout);
      } else {
        connection = new TQbSecureConnection();
        try {
          // The new connection is not yet stored in the request or the response, so a failure must
          // release it here; the handlers at the end would not find it.
          connection->CreateVio(parameters);
        } catch (...) {
          TNXWebHandler::Release(connection);
          throw;
        }
      }
      // A pooled connection keeps no earlier request's deadline.
      connection->SetDeadline(FDeadline);
      {
        // The pointer is set under the lock because other threads may act on a request while it
        // runs, as TDownloadWatchdog does with Abort.
        std::lock_guard<std::mutex> guard(FConnectionLock);
        FConnection = connection;
      }
      // The response holds a reference besides the request's own. releaseResponseConnection gives
      // it back when the round fails or is repeated.
      connection->AddRef();
      response->SetConnection(connection);
      if (FConnectionKeeper) response->SetKeeper(FConnectionKeeper, parameters);
      response->SetStatusNumber(0);
      // A cancellation that came while the connection was being obtained is noticed here, before
      // time is spent on connecting.
      if (token) token->ThrowIfCancellationRequested();

      const bool pooled = connection->Pool != nullptr;
      // A pooled connection that the server closed while it was idle is
      // found so before a byte of the request is written: the request goes
      // on another connection, as after a gateway time-out.
      bool closedBeforeWriting = false;
      if (pooled && connection->Connected() && !connection->CheckIsConnected()) {
        closedBeforeWriting = true;
        socketFailure = true;
        // No server sent this 504. It leads into the retry branch below, and socketFailure makes
        // that branch raise the connection's own error once the retries are used up.
        response->SetStatusNumber(504);
      } else if (!connection->Connected()) {
        connection->Connect(token);
        // The tunnel belongs to the connection, so it is opened straight after connecting; a
        // reused connection that is still open does not pass here again. A CONNECT request is
        // itself the request for a tunnel and gets no second one.
        if (viaHttpProxy && Method() != TQbRequestMethod::rmCONNECT) OpenTunnel(*response, token);
      }
      // Once the request is being written, any byte of it may have reached
      // the server, which may have acted on it (a tunnel write forwarded to
      // the database): a connection lost now, before or while the answer
      // comes, ends the exchange with its error. Such a request is never
      // sent again, on a kept, pooled or new connection alike.
      if (!closedBeforeWriting && (response->StatusNumber() == 0 || response->StatusNumber() == 200)) {
        response->SetStatusNumber(0);
        // TLS is switched on after the tunnel stands, since the proxy must read the CONNECT in
        // clear text. A reused connection that is already secure skips this. The session is
        // offered first, because it has to be in place when TLS starts.
        if (secure && !connection->GetIsSecure()) {
          OfferSecureSession(*connection);
          connection->SetIsSecure(true);
        }
        SendRequest(token);
        if (AfterSendRequest) AfterSendRequest(*this);
        if (OnConnected) OnConnected(*this);
        response->Method = Method();
        response->RetrieveHeaders(token);
        if (AfterRetrieveHeaders) AfterRetrieveHeaders(*this);
      }

      const int32_t status = response->StatusNumber();
      if (status >= 502 && status <= 504) {
        // With FMaxReconnections at 2, the first failure waits one second, the second two, and the
        // third throws.
        if (++reconnects > FMaxReconnections) {
          if (socketFailure) connection->RaiseLastError();
          throw HttpException(status, response->StatusDescription());
        }
        if (status == 503) {
          // A 503 is retried only if the server names a delay from 1 second up to the read/write
          // timeout; without one, or with a longer one, the request fails at once.
          if (response->RetryAfter() < 1 || response->RetryAfter() > FReadWriteTimeout)
            throw HttpException(status, response->StatusDescription());
          Wait(token, static_cast<uint32_t>(response->RetryAfter()) * 1000u);
        } else {
          Wait(token, static_cast<uint32_t>(reconnects) * 1000u);
        }
      } else if (status >= 300 && status <= 308) {
        if (++redirects > FMaxRedirections) throw HttpException(status, response->StatusDescription());
        FollowRedirect(*response);
      } else if (status >= 400) {
        // The body is read before the challenge is looked at, because the connection is dropped
        // afterwards and the exception below needs the text.
        if (response->ContentLength() > 0 || response->Chunked()) errorText = ReadErrorText(*response);
        // Each kind of challenge is answered once per exchange. A second 401 means that the answer
        // was not accepted, and it goes to OnAuthenticationNeeded or, without a handler, to the
        // exception.
        if (status == 401 && !authenticationTried && AnswerChallenge(*response)) {
          authenticationTried = true;
        } else if (status == 407 && ThroughHttpProxy() && !proxyAuthenticationTried &&
                   AnswerProxyChallenge(*response)) {
          proxyAuthenticationTried = true;
        } else if (status == 401 && OnAuthenticationNeeded) {
          OnAuthenticationNeeded(*this);
        } else {
          throw HttpException(status, response->StatusDescription(), errorText);
        }
      } else {
        break;
      }
      // Every repeated round starts on a connection obtained anew, so unread bytes of the old
      // answer cannot be taken for the next one.
      DropConnection();
      releaseResponseConnection();
    }
  } catch (const Exception& e) {
    if (OnConnected) OnConnected(*this);
    // Status and description are copied now, because the response is freed further down. A failure
    // without a status text is described by the exception's message.
    FStatus = response->StatusNumber();
    FStatusDescription = response->StatusDescription().empty() ? WideToUtf8(e.Message()) : response->StatusDescription();
    // A status the caller allows is no failure: the response is returned with its connection still
    // attached, so nothing is dropped or released on this path.
    if (AllowedStatuses.Contains(StatusCodeIndex(FStatus))) return response;
    DropConnection();
    releaseResponseConnection();
    response.reset();
    // A failure that is not an HttpException but came after the server had sent an error status is
    // reported as that status. If socketFailure is set, the status is the 504 made up above, and
    // the original error passes on unchanged.
    if (!socketFailure && FStatus != 0 && FStatus != 200 && !dynamic_cast<const HttpException*>(&e))
      throw HttpException(FStatus, FStatusDescription, errorText);
    throw;
  } catch (...) {
    DropConnection();
    releaseResponseConnection();
    throw;
  }
  if (OnConnected) OnConnected(*this);
  response->ResponseUri = FAddress;
  return response;
}

// Returns false, with the headers untouched, if the challenge is not Digest or asks for something
// not supported here; AnswerChallenge then tries the next one. On success the complete
// Authorization header is in the request and the caller only has to send it again.
bool TQbBaseHttpWebRequest::TryAuthentication(const AnsiString& challenge) {
  const AnsiString text = TrimBlanks(challenge);
  const size_t space = text.find(' ');
  if (space == AnsiString::npos || !SameHttpText(text.substr(0, space), "digest")) return false;
  const AnsiString rest = TrimBlanks(text.substr(space + 1));
  if (rest.empty()) return false;
  const std::unique_ptr<TStrValueStringList> pairs = TQbHttpParser::ParseJSONArray(rest);
  // A parameter the challenge does not hold reads as an empty string. A missing algorithm thus
  // means MD5 below, and a missing qop declines the challenge.
  auto value = [&pairs](const char* name) {
    for (int32_t i = 0; i < pairs->GetCount(); ++i)
      if (SameHttpText(TrimBlanks(pairs->GetKey(i)), name)) return pairs->GetValue(i);
    return AnsiString();
  };
  const AnsiString qop = TrimBlanks(TQbHttpParser::NthWord(value("qop"), ',', 1));
  if (!SameHttpText(qop, "auth")) return false;
  const AnsiString algorithm = UpperAscii(value("algorithm"));
  std::unique_ptr<THashAlgorithm> hash;
  if (algorithm == "SHA-256") hash = std::make_unique<THash_SHA2_256>();
  else if (algorithm == "SHA-512-256") hash = std::make_unique<THash_SHA2_512_256>();
  else if (algorithm == "MD5" || algorithm.empty()) hash = std::make_unique<THash_MD5>();
  else return false;
  // One hash object serves all the digests, so it must be initialized before each. The hex text is
  // lower-case because it is hashed again as text, where the case of a letter changes the result.
  auto H = [&hash](const AnsiString& s) {
    hash->Initialize();
    hash->HashCore(s.data(), 0, static_cast<int32_t>(s.size()));
    return LowerAscii(BytesToHexStr(hash->HashFinal()));
  };
  const TQbNetworkCredential& credentials = Credentials();
  const AnsiString realm = value("realm");
  const bool userhash = SameHttpText(value("userhash"), "true");
  const AnsiString username = userhash ? H(credentials.UserName + ":" + realm) : credentials.UserName;
  const AnsiString ha1 = H(credentials.UserName + ":" + realm + ":" + credentials.Password);
  // The same target goes into ha2 and into the header's uri. The server recomputes the digest from
  // what it receives, so the two must agree.
  const AnsiString uri = RequestTarget();
  const AnsiString ha2 = H(AnsiString(RequestMethodName(Method())) + ":" + uri);
  const AnsiString cnonce = H(LowerAscii(BytesToHexStr(SystemRandom()->RandomBytes(16))));
  const AnsiString nonce = value("nonce");
  // The count 00000001 stands both here and in the header as nc, and the two must match. It can
  // stay fixed because each answer uses a fresh cnonce and GetResponse answers once per exchange.
  const AnsiString response = H(ha1 + ":" + nonce + ":00000001:" + cnonce + ":" + qop + ":" + ha2);
  auto quoted = [](const char* name, const AnsiString& v) {
    // Such characters are refused and not escaped: a quote would end the parameter early, and a
    // line break would end the header and start another.
    for (char c : v)
      if (c == '"' || c == '\\' || c == '\r' || c == '\n')
        throw ArgumentException("A Digest parameter holds a quote or a line break");
    return AnsiString(name) + "=\"" + v + "\"";
  };
  AnsiString header = "Digest " + quoted("username", username) + ", " + quoted("realm", realm) + ", " +
                      quoted("uri", uri) + ", " + quoted("nonce", nonce) + ", qop=auth, nc=00000001, " +
                      quoted("cnonce", cnonce) + ", " + quoted("response", response) + ", " +
                      quoted("opaque", value("opaque"));
  if (userhash) header += ", userhash=true";
  TQbWebRequestHeaderCollection& headers = Headers();
  bool replaced = false;
  // An Authorization header from before is overwritten, so that the request does not carry two.
  for (int32_t i = 0; i < headers.GetCount(); ++i)
    if (SameHttpText(headers.GetKey(i), "Authorization")) {
      headers.SetValue(i, header);
      replaced = true;
      break;
    }
  if (!replaced) headers.Add("Authorization", header);
  CredentialsRef().AuthenticationType = TQbWebAuthenticationType::watDigest;
  return true;
}

// ---------------------------------------------------------------------------
// Revocation-list download

namespace {

// Appends to a byte array; more than the cap is refused.
class TCappedBytesStream : public TStream {
public:
  // The stream holds a reference to the array, which must outlive it.
  TCappedBytesStream(TBytes& bytes, int64_t cap) : FBytes(bytes), FCap(cap) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count < 1) return 0;
    // The size is tested before anything is appended, so the array never passes the cap. The sum
    // is made in 64 bits and cannot overflow for a 32-bit count.
    if (static_cast<int64_t>(FBytes.size()) + count > FCap)
      throw HttpException("The revocation list is larger than allowed");
    const auto* p = static_cast<const uint8_t*>(buffer);
    FBytes.insert(FBytes.end(), p, p + count);
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FBytes.size()); }
  void SetSize(int64_t) override {}

private:
  TBytes& FBytes;
  int64_t FCap;
};

// Ends a download that takes longer than its time: cancels the token (a
// wait between retries ends) and aborts the request (a blocked read or
// write fails).
class TDownloadWatchdog {
public:
  // The thread starts in the constructor and works on the request and the token by reference, so
  // both must be declared before the watchdog and outlive it.
  TDownloadWatchdog(TQbBaseHttpWebRequest& request, TQbCancellationToken& token, int32_t timeoutMs)
      : FThread([this, &request, &token, timeoutMs] {
          if (FDone.WaitFor(static_cast<uint32_t>(timeoutMs)) == TWaitResult::wrSignaled) return;
          // The flag is set before the download is disturbed, so that the error this causes finds
          // Fired() already true.
          FFired = true;
          // An exception that left the thread's function would end the program. It is swallowed
          // here so that the abort below still takes place.
          try {
            token.Cancel();
          } catch (...) {
          }
          request.Abort();
        }) {}
  ~TDownloadWatchdog() {
    // The event wakes the thread ahead of its time, and the join makes sure that it no longer
    // touches the request or the token once the scope is left.
    FDone.SetEvent();
    FThread.join();
  }
  bool Fired() const { return FFired.load(); }

private:
  // The event and the flag stand before the thread because members are constructed in the order of
  // their declaration, and the running thread uses both.
  TEvent FDone{true, false};
  std::atomic<bool> FFired{false};
  std::thread FThread;
};

}  // namespace

TBytes DownloadRevocationList(const TQbCRLDownloadRequest& r) {
  TQbHttpWebRequest request(r.Address);
  if (r.Proxy && !r.Proxy->Hostname.empty()) {
    TQbWebProxy proxy;
    proxy.Address = WideToUtf8(r.Proxy->Hostname);
    proxy.Port = r.Proxy->Port;
    proxy.SocksVersion = r.Proxy->SocksVersion;
    proxy.Credentials().UserName = WideToUtf8(r.Proxy->Username);
    proxy.Credentials().Password = WideToUtf8(r.Proxy->Password);
    request.SetProxy(proxy);
  }
  const int32_t timeoutMs = r.TimeoutMs > 0 ? r.TimeoutMs : kCRLDownloadTimeoutMs;
  // The timeout is rounded up to whole seconds: 1500 ms gives 2, and 1 ms gives 1 and not 0. The
  // exact limit is kept by the watchdog.
  request.SetReadWriteTimeout(std::max(1, (timeoutMs + 999) / 1000));
  // The TLS client of an https download runs no revocation check of its own
  // (r.CheckRevocation is always false): it would ask for lists in turn.
  TBytes body;
  TQbCancellationToken token;
  {
    TDownloadWatchdog watchdog(request, token, timeoutMs);
    try {
      std::unique_ptr<TQbHttpWebResponse> response = request.GetResponse(&token);
      // A stated length over the limit is refused before the body is read. The capped stream
      // covers answers that state no length, and also applies the default limit when MaxSize is
      // not set.
      if (r.MaxSize > 0 && response->ContentLength() > r.MaxSize)
        throw HttpException("The revocation list is larger than allowed");
      TCappedBytesStream stream(body, r.MaxSize > 0 ? r.MaxSize : kCRLDownloadMaxSize);
      response->ReadToStream(stream);
      response.reset();
      request.Disconnect();
    } catch (const Exception&) {
      request.Disconnect();
      // Once the watchdog has fired, the caught error is most likely the result of its abort, so
      // the timeout is reported in its place.
      if (watchdog.Fired()) throw HttpException("The download of the revocation list timed out");
      throw;
    }
  }
  return body;
}

void InitQbHttp() {
  // The pools are set up before the hooks that can lead to requests, and FiniQbHttp goes the
  // opposite way: it removes the tunnel factory and the download hook first, so that neither
  // starts new work while the pools are taken down.
  InitQbConnectionPools();
  SetCRLDownloadHook(&DownloadRevocationList);
  // TLS sockets with enabled HTTP options run through the tunnel, whose
  // requests use the security library's TLS client.
  TSecureSocket::SetHttpTunnelFactory([](const THttpOptions& http, const TProxyOptions* proxy,
                                         const WideString& host, int32_t port,
                                         TIPVersion ipVersion) -> std::unique_ptr<TNXVio> {
    return std::make_unique<TQbVioHttp>(&http, proxy, host, port, ipVersion);
  });
}

void FiniQbHttp() {
  TSecureSocket::SetHttpTunnelFactory(nullptr);
  SetCRLDownloadHook(nullptr);
  FiniQbConnectionPools();
}

}  // namespace ombrix
