// The text layer of the HTTP client: URL and header-item parsing, form
// encoding, the protocol version, credentials and proxy values, the buffered
// web handler that every HTTP connection reads and writes through, the status
// codes, request methods, cache policy and the header collections with the
// exact header block of a request.
//
// Both builds of the HTTP client (over the core transports and over the
// security library's TLS client) use this one module.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXDateTime.h"
#include "runtime/NXSysUtils.h"
#include "runtime/NXTypes.h"
#include "transport/NXVio.h"
#include "transport/NXVioSecrets.h"

namespace ombrix {

class Encoding;
class TQbCancellationToken;

// ---------------------------------------------------------------------------
// URL and header-item parsing. Positions are 1-based where the comments say
// so; a piece that is not found comes back empty; nothing is percent-decoded.

class TQbHttpParser {
public:
  static void ParseURL(const AnsiString& url, AnsiString& scheme, AnsiString& user, AnsiString& password,
                       AnsiString& host, AnsiString& port, AnsiString& path, AnsiString& resource,
                       AnsiString& parameters, AnsiString& query, AnsiString& fragment);
  // "http:" (with its colon) cut off the front when a letter/digit/+-. run
  // ends in ":/".
  static AnsiString ParseScheme(AnsiString& text);
  // The pieces keep their leading '#', '?' and ';'.
  static AnsiString ParseFragment(AnsiString& text);
  static AnsiString ParseQuery(AnsiString& text);
  static AnsiString ParseParameters(AnsiString& text);
  static AnsiString ParseNetworkLocation(AnsiString& text);
  static AnsiString ParseResource(AnsiString& path);
  // User information before the first '@'; the location keeps the rest.
  static AnsiString ParseUserPassword(AnsiString& location);
  // The password after the first ':' (without it); user keeps the name.
  static AnsiString ParsePassword(AnsiString& user);
  // The port with its colon; the location keeps the host. A bracketed IPv6
  // literal stays whole: its port is what follows "]:".
  static AnsiString ParsePort(AnsiString& location);
  // From the first delimiter to the end (the delimiter dropped unless keep);
  // text keeps what stood before it. Empty and unchanged without delimiter.
  static AnsiString GetToEnd(char delimiter, AnsiString& text, bool keepDelimiter);
  // The n-th (1-based) word between delimiters.
  static AnsiString NthWord(const AnsiString& text, char delimiter, int32_t n);
  static int32_t WordsCount(const AnsiString& text, char delimiter);
  // "Name: value": the name untrimmed, the value trimmed.
  static void ParseKeyValue(const AnsiString& line, AnsiString& name, AnsiString& value);
  static std::vector<AnsiString> ParseTokens(const AnsiString& text, char delimiter);
  // Whether the comma-separated list holds the item (case-insensitive).
  static bool ContainsItem(const AnsiString& item, const AnsiString& list);
  // Replaces, removes (new item empty) or appends an item of a
  // comma-separated header value.
  static AnsiString AppendOrReplaceHeaderItem(const AnsiString& list, const AnsiString& oldItem,
                                              const AnsiString& newItem);
  // The key/value pairs of an authentication challenge or of a flat JSON
  // object, in order, duplicates kept. The caller owns the list.
  static std::unique_ptr<TStrValueStringList> ParseJSONArray(const AnsiString& text);
};

// Whether a URL holds credentials that its pieces cannot carry whole: an
// "@" in the host or its port (a user name or password that holds "@": the user
// information ends at the first one), or an "@" in the URL while it gives no
// user and the host's port is no number (a password that holds "/", "?" or
// "#" ends the network location there, leaving the user name as the host and
// the start of the password as the port). Such a URL is refused before its
// pieces can show up in a message.
bool UrlCredentialsCutShort(const AnsiString& url);

// Equal when the texts differ at most in the case of ASCII letters.
bool SameHttpText(std::string_view a, std::string_view b);

// Form encoding of text (UTF-8) in the given encoding (null: UTF-8). A
// space becomes '+', letters, digits and "*-._" stay, every other character
// is written as %XX of its bytes in the encoding; a character the encoding
// cannot hold is written as "&#N;" (N its code point in decimal), itself
// percent-encoded, so no '&', '#' or ';' ever appears raw.
AnsiString WWWUrlEncode(const AnsiString& text, const Encoding* encoding = nullptr);

// ---------------------------------------------------------------------------
// Values

// A protocol version; Build and Revision are absent when negative.
class TQbVersion : public TPersistent {
public:
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Build = -1;
  int32_t Revision = -1;

  TQbVersion() = default;
  TQbVersion(int32_t major, int32_t minor) : Major(major), Minor(minor) {}
  TQbVersion(int32_t major, int32_t minor, int32_t build) : Major(major), Minor(minor), Build(build) {}
  TQbVersion(int32_t major, int32_t minor, int32_t build, int32_t revision)
      : Major(major), Minor(minor), Build(build), Revision(revision) {}
  const char* ClassName() const override { return "TQbVersion"; }

  // "1.1", "1.2.3", "1.2.3.4". Raises EConvertError "Invalid version
  // format"; numbers stored before the failing character stay changed.
  void Parse(const AnsiString& text);
  AnsiString ToString() const;
  bool IsEqual(const TQbVersion& other) const;

protected:
  void AssignTo(TPersistent& dest) const override;
};

enum class TQbWebAuthenticationType : uint8_t { watBasic, watDigest, watOther };

class TQbNetworkCredential : public TPersistent {
public:
  TQbWebAuthenticationType AuthenticationType = TQbWebAuthenticationType::watBasic;
  AnsiString Domain;
  AnsiString Password;
  AnsiString UserName;
  const char* ClassName() const override { return "TQbNetworkCredential"; }

protected:
  void AssignTo(TPersistent& dest) const override;
};

class TQbWebProxy : public TPersistent {
public:
  AnsiString Address;
  int32_t Port = 8080;
  TNXSocksVersion SocksVersion = TNXSocksVersion::svNoSocks;
  const char* ClassName() const override { return "TQbWebProxy"; }
  TQbNetworkCredential& Credentials() { return FCredentials; }
  const TQbNetworkCredential& Credentials() const { return FCredentials; }
  // Copies the credential into the proxy's own.
  void SetCredentials(const TQbNetworkCredential& credential) { FCredentials.Assign(credential); }

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  TQbNetworkCredential FCredentials;
};

// ---------------------------------------------------------------------------
// Buffered web handler: the read-ahead and write-coalescing buffers between
// the HTTP code and a connection. Reference-counted: every holder AddRefs and
// Releases. Used by one thread at a time.

class TNXWebHandler {
public:
  static constexpr int32_t ReadBufferStep = 32768;
  static constexpr int32_t WriteBlockSize = 16384;
  static constexpr int32_t MaxLineBytes = 3276800;

  TNXWebHandler();
  virtual ~TNXWebHandler() = default;
  TNXWebHandler(const TNXWebHandler&) = delete;
  TNXWebHandler& operator=(const TNXWebHandler&) = delete;
  virtual const char* ClassName() const { return "TNXWebHandler"; }

  void AddRef() { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the handler when the count is 1, else drops it; does nothing
  // for null. A count below 1 raises EAssertionFailed and frees nothing.
  static void Release(TNXWebHandler* handler);
  int32_t RefCount() const { return FRefCount.load(std::memory_order_relaxed); }

  void BeginWriteBuffering();
  void EndWriteBuffering();
  bool WriteBuffering() const { return FWriteBuffering; }
  int32_t WriteFill() const { return FWriteFill; }
  int32_t Write(const TBytes& buffer, int32_t offset, int32_t count);
  int32_t Write(const TBytes& bytes) { return Write(bytes, 0, static_cast<int32_t>(bytes.size())); }
  // The text and CR LF, encoded (null: UTF-8).
  void WriteLine(const AnsiString& text, const Encoding* encoding = nullptr);

  void ClearBuffer();
  void DefragBuffer();
  // Reads once from the connection when fewer than count bytes are buffered
  // (after WaitForData unless the time-out is negative); the unread count.
  int32_t CheckForDataOnSource(int32_t count, int32_t timeout);
  // Buffered bytes only; a null buffer discards them.
  int32_t CopyData(TBytes* buffer, int32_t offset, int32_t count);
  int32_t CopyData(TStream* stream, int32_t count);
  // Buffered bytes and, when short, at most one receive.
  int32_t Read(TBytes* buffer, int32_t offset, int32_t count);
  int32_t Read(TStream* stream, int32_t count);
  // One line ended by CR LF, without it (a lone LF is part of the line).
  // Raises Exception "Read string is too large to process" when 3276800
  // buffered bytes hold no line end; the token is checked between receives.
  AnsiString ReadLine(TQbCancellationToken* token = nullptr);
  AnsiString ReadLine(const Encoding* encoding, TQbCancellationToken* token);
  // The same within a budget: false, with nothing consumed, when the line
  // with its CR LF would take more than maxBytes (at most 3276800).
  bool TryReadLine(AnsiString& line, int32_t maxBytes, TQbCancellationToken* token = nullptr);
  // True when unread bytes are buffered; a connection also waits on its socket.
  virtual bool WaitForData(int32_t timeout);

  int32_t Unread() const { return FReadEnd - FReadPos; }
  int32_t ReadPosition() const { return FReadPos; }
  int32_t ReadEnd() const { return FReadEnd; }
  int32_t ReadBufferSize() const { return static_cast<int32_t>(FReadBuffer.size()); }

protected:
  // Sends count bytes from buffer + offset.
  virtual int32_t DirectWrite(const TBytes& buffer, int32_t offset, int32_t count) = 0;
  virtual bool IsValid() = 0;
  [[noreturn]] virtual void RaiseLastError() = 0;
  // At most count bytes into buffer + offset; 0 or less when nothing came.
  virtual int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) = 0;

private:
  int32_t ReceiveInto(TBytes& buffer, int32_t offset, int32_t count);
  bool ReadLineWithin(const Encoding* encoding, int32_t maxBytes, TQbCancellationToken* token, AnsiString& line);
  std::atomic<int32_t> FRefCount{1};
  TBytes FWriteBuffer;
  int32_t FWriteFill = 0;
  bool FWriteBuffering = false;
  TBytes FReadBuffer;
  int32_t FReadPos = 0;
  int32_t FReadEnd = 0;
};

// ---------------------------------------------------------------------------
// Status codes, request methods, cache policy

enum class TQbHttpStatusCode : uint8_t {
  scAccepted, scAlreadyReported, scBadGateway, scBadRequest, scConflict, scContinue, scCreated,
  scEarlyHints, scExpectationFailed, scFailedDependency, scForbidden, scFound, scGatewayTimeout,
  scGone, scHttpVersionNotSupported, scIMUsed, scInsufficientStorage, scInternalServerError,
  scLengthRequired, scLocked, scLoopDetected, scMethodNotAllowed, scMisdirectedRequest,
  scMovedPermanently, scMultipleChoices, scMultiStatus, scNetworkAuthenticationRequired,
  scNoContent, scNonAuthoritativeInformation, scNotAcceptable, scNotExtended, scNotFound,
  scNotImplemented, scNotModified, scOK, scPartialContent, scPaymentRequired, scPermanentRedirect,
  scPreconditionFailed, scPreconditionRequired, scProcessing, scProxyAuthenticationRequired,
  scRedirect, scRedirectKeepVerb, scRedirectMethod, scRequestedRangeNotSatisfiable,
  scRequestEntityTooLarge, scRequestHeaderFieldsTooLarge, scRequestTimeout, scRequestUriTooLong,
  scResetContent, scSeeOther, scServiceUnavailable, scSwitchingProtocols, scTemporaryRedirect,
  scTooManyRequests, scUnauthorized, scUnavailableForLegalReasons, scUnprocessableEntity,
  scUnsupportedMediaType, scUnused, scUpgradeRequired, scUseProxy, scVariantAlsoNegotiates,
  scUnknown
};
constexpr int32_t HttpStatusCodeCount = 65;
// The numeric status of each code, same index.
extern const int32_t HTTP_STATUS_CODES[HttpStatusCodeCount];
// The first code whose number equals status; scUnknown for none (and 0).
TQbHttpStatusCode StatusCodeIndex(int32_t status);

// A set of status codes.
class TQbHttpStatusCodes {
public:
  bool Contains(TQbHttpStatusCode code) const;
  void Include(TQbHttpStatusCode code);
  void Exclude(TQbHttpStatusCode code);
  bool Empty() const;

private:
  uint8_t FBits[9] = {};
};

enum class TQbRequestMethod : uint8_t { rmGET, rmHEAD, rmOPTIONS, rmPOST, rmPUT, rmDELETE, rmTRACE, rmCONNECT, rmPATCH };
constexpr int32_t RequestMethodCount = 9;
extern const char* const REQUEST_METHOD_STR[RequestMethodCount];
const char* RequestMethodName(TQbRequestMethod method);
// OPTIONS, POST, PUT, DELETE, TRACE and PATCH carry a body.
bool MethodHasBody(TQbRequestMethod method);

enum class TQbRequestCacheLevel : uint8_t { clDefault, clNoCacheNoStore, clReload };

class TQbRequestCachePolicy : public TPersistent {
public:
  TQbRequestCacheLevel Level = TQbRequestCacheLevel::clDefault;
  TQbRequestCachePolicy() = default;
  explicit TQbRequestCachePolicy(TQbRequestCacheLevel level) : Level(level) {}
  const char* ClassName() const override { return "TQbRequestCachePolicy"; }

protected:
  void AssignTo(TPersistent& dest) const override;
};

// ---------------------------------------------------------------------------
// Header collections

class TQbWebHeaderCollection : public TStrValueStringList {
public:
  const char* ClassName() const override { return "TQbWebHeaderCollection"; }
  // Every entry as name + separator + value + CR LF.
  AnsiString SaveToString(const AnsiString& separator) const;
  AnsiString GetText() const { return SaveToString("="); }
  // One entry per line (CR LF, CR or LF); "name=..." takes the value of the
  // text's first line of that name.
  void SetText(const AnsiString& text);
  virtual AnsiString ToString() { return SaveToString(": "); }
};

class TQbCustomHttpWebRequest;

// The further headers of a request; ToString writes the request's whole
// header block (without the empty line that ends the head).
class TQbWebRequestHeaderCollection : public TQbWebHeaderCollection {
public:
  explicit TQbWebRequestHeaderCollection(TQbCustomHttpWebRequest* request) : FRequest(request) {}
  const char* ClassName() const override { return "TQbWebRequestHeaderCollection"; }
  AnsiString ToString() override;

protected:
  // Refuses the names that have their own request property.
  void CheckNewValue(const AnsiString& key, const AnsiString& value) override;

private:
  TQbCustomHttpWebRequest* FRequest;
};

// The headers of a response, written as "Name: value" lines.
class TQbWebResponseHeaderCollection : public TQbWebHeaderCollection {
public:
  const char* ClassName() const override { return "TQbWebResponseHeaderCollection"; }
};

// ---------------------------------------------------------------------------
// What both builds of the HTTP request share: the properties that go into a
// request's head, the address and its parsed parts. Setters call
// CheckInactive, which a request overrides to refuse changes while it runs.

class TQbCustomHttpWebRequest {
public:
  explicit TQbCustomHttpWebRequest(const AnsiString& url);
  virtual ~TQbCustomHttpWebRequest();
  TQbCustomHttpWebRequest(const TQbCustomHttpWebRequest&) = delete;
  TQbCustomHttpWebRequest& operator=(const TQbCustomHttpWebRequest&) = delete;

  const AnsiString& Accept() const { return FAccept; }
  void SetAccept(const AnsiString& v) { CheckInactive(); FAccept = v; }
  const TQbRequestCachePolicy& CachePolicy() const { return FCachePolicy; }
  void SetCachePolicy(const TQbRequestCachePolicy& v) { CheckInactive(); FCachePolicy.Assign(v); }
  const AnsiString& Connection() const { return FConnection; }
  void SetConnection(const AnsiString& v) { CheckInactive(); FConnection = v; }
  int64_t ContentLength() const { return FContentLength; }
  void SetContentLength(int64_t v) { CheckInactive(); FContentLength = v; }
  const AnsiString& ContentType() const { return FContentType; }
  void SetContentType(const AnsiString& v) { CheckInactive(); FContentType = v; }
  TStringList& Cookies() { return FCookies; }
  const TQbNetworkCredential& Credentials() const { return FCredentials; }
  void SetCredentials(const TQbNetworkCredential& v) { CheckInactive(); FCredentials.Assign(v); }
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime v) { CheckInactive(); FDate = v; }
  const AnsiString& Expect() const { return FExpect; }
  void SetExpect(const AnsiString& v) { CheckInactive(); FExpect = v; }
  const AnsiString& From() const { return FFrom; }
  void SetFrom(const AnsiString& v) { CheckInactive(); FFrom = v; }
  TQbWebRequestHeaderCollection& Headers() { return FHeaders; }
  const AnsiString& Host() const { return FHost; }
  void SetHost(const AnsiString& v) { CheckInactive(); FHost = v; }
  TDateTime IfModifiedSince() const { return FIfModifiedSince; }
  void SetIfModifiedSince(TDateTime v) { CheckInactive(); FIfModifiedSince = v; }
  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool v);
  TQbRequestMethod Method() const { return FMethod; }
  void SetMethod(TQbRequestMethod v) { CheckInactive(); FMethod = v; }
  const TQbVersion& ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(const TQbVersion& v) { CheckInactive(); FProtocolVersion.Assign(v); }
  const TQbWebProxy& Proxy() const { return FProxy; }
  void SetProxy(const TQbWebProxy& v) { CheckInactive(); FProxy.Assign(v); }
  const AnsiString& Range() const { return FRange; }
  void SetRange(const AnsiString& v) { CheckInactive(); FRange = v; }
  const AnsiString& Referer() const { return FReferer; }
  void SetReferer(const AnsiString& v) { CheckInactive(); FReferer = v; }
  const AnsiString& RequestUri() const { return FRequestUri; }
  // Trimmed; also the address of the next attempt.
  void SetRequestUri(const AnsiString& v);
  bool SendChunked() const { return FSendChunked; }
  void SetSendChunked(bool v);
  const AnsiString& TransferEncoding() const { return FTransferEncoding; }
  void SetTransferEncoding(const AnsiString& v);
  const AnsiString& Upgrade() const { return FUpgrade; }
  void SetUpgrade(const AnsiString& v) { CheckInactive(); FUpgrade = v; }
  const AnsiString& UserAgent() const { return FUserAgent; }
  void SetUserAgent(const AnsiString& v) { CheckInactive(); FUserAgent = v; }

  // Connection := the keep-alive or close item, other items kept.
  void CheckKeepAliveHeader();

  // The address of the next attempt and its pieces from the last
  // ParseAddress; the port number is that of the port part or the scheme's.
  const AnsiString& Address() const { return FAddress; }
  void ParseAddress();
  const AnsiString& UrlScheme() const { return FUrlScheme; }
  const AnsiString& UrlHost() const { return FUrlHost; }
  const AnsiString& UrlPortPart() const { return FUrlPortPart; }
  const AnsiString& UrlUser() const { return FUrlUser; }
  const AnsiString& UrlPassword() const { return FUrlPassword; }
  int32_t Port() const { return FPort; }
  // The target of the request line: "host:port" for CONNECT, else path
  // ("/" when none), resource, parameters, query and fragment. A space in the
  // path goes as "%20" (a '+' there is a plus sign); in the query a space
  // goes as '+', as form encoding writes it.
  AnsiString RequestTarget() const;
  static AnsiString DefaultPort(const AnsiString& scheme);

  // While a tunnel CONNECT goes to an HTTP proxy on behalf of this request,
  // the method is CONNECT and the head carries only the proxy lines.
  void BeginTunnelConnect();
  void EndTunnelConnect();
  bool OpeningTunnel() const { return FOpeningTunnel; }
  // Through an HTTP proxy: a proxy address without SOCKS.
  bool ThroughHttpProxy() const;

  // Basic credentials go out only in answer to a Basic challenge: of the
  // origin (a 401) for "Authorization", of the proxy (a 407 to CONNECT) for
  // "Proxy-Authorization". The exchange sets these when it meets one; a
  // caller that met the origin's Basic challenge on an earlier request of
  // the same address may set them (RFC 7617, 2.2). A redirect to another
  // origin clears the first.
  bool BasicChallenged() const { return FBasicChallenged; }
  void SetBasicChallenged(bool v) { CheckInactive(); FBasicChallenged = v; }
  bool ProxyBasicChallenged() const { return FProxyBasicChallenged; }
  void SetProxyBasicChallenged(bool v) { CheckInactive(); FProxyBasicChallenged = v; }

protected:
  virtual void CheckInactive() {}
  // What an exchange changes while the request runs (setters would refuse).
  TQbNetworkCredential& CredentialsRef() { return FCredentials; }
  TQbWebProxy& ProxyRef() { return FProxy; }
  void SetMethodValue(TQbRequestMethod v) { FMethod = v; }
  void SetTransferEncodingValue(const AnsiString& v) { FTransferEncoding = v; }
  AnsiString FAddress;
  bool FBasicChallenged = false;
  bool FProxyBasicChallenged = false;

private:
  AnsiString FAccept;
  TQbRequestCachePolicy FCachePolicy;
  AnsiString FConnection;
  int64_t FContentLength = -1;
  AnsiString FContentType;
  TStringList FCookies;
  TQbNetworkCredential FCredentials;
  TDateTime FDate;
  AnsiString FExpect;
  AnsiString FFrom;
  TQbWebRequestHeaderCollection FHeaders;
  AnsiString FHost;
  TDateTime FIfModifiedSince;
  bool FKeepAlive = true;
  TQbRequestMethod FMethod = TQbRequestMethod::rmGET;
  TQbVersion FProtocolVersion{1, 1};
  TQbWebProxy FProxy;
  AnsiString FRange;
  AnsiString FReferer;
  AnsiString FRequestUri;
  bool FSendChunked = false;
  AnsiString FTransferEncoding;
  AnsiString FUpgrade;
  AnsiString FUserAgent;

  AnsiString FUrlScheme, FUrlUser, FUrlPassword, FUrlHost, FUrlPortPart, FUrlPath, FUrlResource,
      FUrlParameters, FUrlQuery, FUrlFragment;
  int32_t FPort = 0;
  bool FOpeningTunnel = false;
  TQbRequestMethod FSavedMethod = TQbRequestMethod::rmGET;
};

}  // namespace ombrix
