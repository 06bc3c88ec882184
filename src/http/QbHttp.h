// The HTTP exchange: the request (its body, the request line and the
// retrieval with redirects, retries, tunnels through an HTTP proxy and
// Basic and Digest authentication), the response (status line, headers and
// a body by length, chunked or to the end) and the client's error class.
//
// Two request classes share the code: TNXHttpWebRequest runs TLS through an
// I/O handler given in its IOHandler field (the driver's TLS handler);
// TQbHttpWebRequest runs it through the security library's TLS client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "http/NXHttp.h"

namespace ombrix {

class TQbSecureConnection;
class TQbSecureConnectionParameters;
class TQbCancellationToken;
class TQbSSLSessionInfo;

// Connections kept open between the requests of one owner, as HTTP/1.1
// allows: a request given a keeper takes an open connection of the same
// parameters from it before it opens a new one, and its response gives the
// connection back once the answer was read to its end and the server keeps
// the connection (no "Connection: close", and HTTP/1.1 or an HTTP/1.0
// "keep-alive"). Unlike the process-wide pool it belongs to its owner, which
// closes what is left with Close. Its calls may come from any thread.
class TQbConnectionKeeper {
public:
  static constexpr size_t MaxIdle = 4;
  // The longest a connection may have been idle to be taken again, below
  // the keep-alive time-outs of common web servers (5 s and more).
  static constexpr int64_t MaxIdleMs = 3000;

  TQbConnectionKeeper();
  ~TQbConnectionKeeper();  // Close
  TQbConnectionKeeper(const TQbConnectionKeeper&) = delete;
  TQbConnectionKeeper& operator=(const TQbConnectionKeeper&) = delete;

  // An idle connection for the parameters that is still open, the keeper's
  // reference handed over; null when there is none. Idle connections found
  // closed meanwhile are freed.
  TQbSecureConnection* Take(const TQbSecureConnectionParameters& parameters);
  // Keeps an open connection (adding a reference of its own); one beyond
  // MaxIdle, or any after Close, is closed instead.
  void Keep(TQbSecureConnection* connection, const TQbSecureConnectionParameters& parameters);
  // Closes and frees the idle connections and keeps none from now on.
  void Close();
  // Keeps connections again after Close.
  void Open();
  size_t IdleCount();

private:
  struct TIdle;
  std::mutex FLock;
  std::vector<TIdle> FIdle;  // under FLock
  bool FClosed = false;      // under FLock
};

class HttpException : public Exception {
public:
  HttpException() = default;
  explicit HttpException(const AnsiString& message) : Exception(std::string_view(message)) {}
  HttpException(int32_t status, const AnsiString& message)
      : Exception(std::string_view(message)), FStatus(status) {}
  HttpException(TQbHttpStatusCode code, const AnsiString& message);
  HttpException(int32_t status, const AnsiString& message, const AnsiString& serverMessage)
      : Exception(std::string_view(message)), FStatus(status), FServerMessage(serverMessage) {}
  const char* ClassName() const noexcept override { return "HttpException"; }
  Exception* Clone() const override { return new HttpException(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  // The status number (0 when the failure is no status).
  int32_t Status() const { return FStatus; }
  TQbHttpStatusCode GetStatusCode() const { return StatusCodeIndex(FStatus); }
  // The body of the failed response, when it was read.
  const AnsiString& ServerMessage() const { return FServerMessage; }

private:
  int32_t FStatus = 0;
  AnsiString FServerMessage;
};

class TQbHttpWebResponse {
public:
  using TQbOnProgressEvent =
      std::function<void(TQbHttpWebResponse& sender, int64_t total, int64_t current, bool& cancel)>;
  // The longest chunk a chunked body may announce.
  static constexpr int64_t MaxChunkSize = int64_t{1} << 40;

  TQbHttpWebResponse();
  // Skips the rest of the body, gives the connection back to its pool and
  // releases it.
  virtual ~TQbHttpWebResponse();
  TQbHttpWebResponse(const TQbHttpWebResponse&) = delete;
  TQbHttpWebResponse& operator=(const TQbHttpWebResponse&) = delete;

  TStringList& Cookies() { return FCookies; }
  TQbWebResponseHeaderCollection& Headers() { return FHeaders; }
  TQbRequestMethod Method = TQbRequestMethod::rmGET;
  const TQbVersion& ProtocolVersion() const { return FProtocolVersion; }
  const AnsiString& Location() const { return FLocation; }
  const AnsiString& WWWAuthenticate() const { return FWWWAuthenticate; }
  int32_t StatusNumber() const { return FStatus; }
  void SetStatusNumber(int32_t status) { FStatus = status; }
  const AnsiString& StatusDescription() const { return FStatusDescription; }
  AnsiString ResponseUri;
  int32_t RetryAfter() const { return FRetryAfter; }
  int64_t ContentLength() const { return FContentLength; }
  int64_t BytesRead() const { return FBytesRead; }
  bool Chunked() const { return FChunked; }
  TQbOnProgressEvent OnProgress;

  TQbHttpStatusCode GetStatusCode() const { return StatusCodeIndex(FStatus); }
  bool GetIsSecure();
  AnsiString GetContentType() const;
  AnsiString GetContentEncoding() const;
  AnsiString GetServer() const;

  void Abort();
  // Reads the status line and the header block.
  void RetrieveHeaders(TQbCancellationToken* token);
  // The first header of that name; raises when there is none.
  AnsiString GetResponseHeader(const AnsiString& name) const;
  // One body read; 0 at the end of the body.
  int32_t ReadBuffer(TBytes& buffer, int32_t offset, int32_t count);
  AnsiString ReadAsString();
  TBytes ReadAsBytes();
  // The whole rest of the body into the stream; the byte count.
  int64_t ReadToStream(TStream& stream);
  void SkipAll();
  bool WaitForData(int32_t timeout);

  // The connection the body comes from (no reference is taken or dropped).
  TQbSecureConnection* Connection() const { return FConnection; }
  void SetConnection(TQbSecureConnection* connection) { FConnection = connection; }
  // The keeper the connection goes back to when the answer was read to its
  // end and the server keeps the connection open.
  void SetKeeper(std::shared_ptr<TQbConnectionKeeper> keeper, const TQbSecureConnectionParameters& parameters);
  // The server keeps the connection open after this answer.
  bool KeepsConnection() const;

private:
  int32_t InternalRead(TBytes* buffer, int32_t offset, int32_t count);
  int32_t ReadChunk(TBytes* buffer, int32_t offset, int32_t count);
  void ReadTrailer();

  TStringList FCookies;
  TQbWebResponseHeaderCollection FHeaders;
  TQbVersion FProtocolVersion;
  AnsiString FLocation;
  AnsiString FWWWAuthenticate;
  int32_t FStatus = 0;
  AnsiString FStatusDescription;
  int32_t FRetryAfter = 0;
  int64_t FContentLength = -1;
  int64_t FBytesRead = 0;
  bool FChunked = false;
  TBytes FReadBuffer;
  TQbSecureConnection* FConnection = nullptr;
  std::shared_ptr<TQbConnectionKeeper> FKeeper;
  std::unique_ptr<TQbSecureConnectionParameters> FKeeperParameters;
};

// The response of a request that runs TLS through an I/O handler.
class TNXHttpWebResponse : public TQbHttpWebResponse {};

// What both request classes share.
class TQbBaseHttpWebRequest : public TQbCustomHttpWebRequest {
public:
  using TQbBeforeSendDataEvent =
      std::function<void(TQbBaseHttpWebRequest& sender, int64_t offset, int64_t count, bool& cancel)>;
  using TQbOnGetNextChunkDataEvent =
      std::function<void(TQbBaseHttpWebRequest& sender, const uint8_t*& buffer, int32_t& count)>;
  using TQbNotifyEvent = std::function<void(TQbBaseHttpWebRequest& sender)>;

  explicit TQbBaseHttpWebRequest(const AnsiString& url);
  ~TQbBaseHttpWebRequest() override;

  const AnsiString& ConnectionGroupName() const { return FConnectionGroupName; }
  void SetConnectionGroupName(const AnsiString& v) { CheckInactive(); FConnectionGroupName = v; }
  int32_t ReadWriteTimeout() const { return FReadWriteTimeout; }
  void SetReadWriteTimeout(int32_t v) { CheckInactive(); FReadWriteTimeout = v; }
  // A point on the monotonic clock (TNXVio::MonotonicNowMs) where the
  // exchange's connect, reads and writes stop waiting, within the
  // ReadWriteTimeout; 0: none.
  int64_t Deadline() const { return FDeadline; }
  void SetDeadline(int64_t monotonicMs) { CheckInactive(); FDeadline = monotonicMs; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion v) { CheckInactive(); FIPVersion = v; }
  int32_t MaximumAutomaticRedirections() const { return FMaxRedirections; }
  void SetMaximumAutomaticRedirections(int32_t v) { CheckInactive(); FMaxRedirections = v; }
  int32_t MaximumAutomaticReconnections() const { return FMaxReconnections; }
  void SetMaximumAutomaticReconnections(int32_t v) { CheckInactive(); FMaxReconnections = v; }
  // Where connections are taken from and go back to between requests (see
  // TQbConnectionKeeper); null: each request opens its own (or uses the
  // pool of its ConnectionGroupName).
  void SetConnectionKeeper(std::shared_ptr<TQbConnectionKeeper> keeper) {
    CheckInactive();
    FConnectionKeeper = std::move(keeper);
  }
  int32_t SendBlockSize() const { return FSendBlockSize; }
  void SetSendBlockSize(int32_t v) { CheckInactive(); FSendBlockSize = v; }
  const TSSLOptions& SSLOptions() const { return FSSLOptions; }
  void SetSSLOptions(const TSSLOptions& v) { CheckInactive(); FSSLOptions.Assign(v); }

  TStream* RequestStream = nullptr;  // not owned
  TQbHttpStatusCodes AllowedStatuses;
  TQbOnGetNextChunkDataEvent OnGetNextChunkData;
  TQbNotifyEvent OnConnected, OnAuthenticationNeeded, BeforeSendRequest, AfterSendRequest, AfterRetrieveHeaders;
  TQbBeforeSendDataEvent BeforeSendData;

  TQbHttpStatusCode GetStatusCode() const { return StatusCodeIndex(FStatus); }
  const AnsiString& StatusDescription() const { return FStatusDescription; }
  bool GetIsSecure();
  bool Executing() const { return FConnection != nullptr; }

  void WriteBuffer(const TBytes& buffer, int32_t offset, int32_t count);
  void WriteBuffer(const TBytes& bytes) { WriteBuffer(bytes, 0, static_cast<int32_t>(bytes.size())); }
  void WriteData(TStream& stream);
  void WriteAsStringParams(const TStringList& strings, const Encoding* encoding = nullptr);
  TBytes ReadBuffer() const;

  void CheckRequest();
  void SendRequest(TQbCancellationToken* token);
  // The exchange; the caller owns the response.
  std::unique_ptr<TQbHttpWebResponse> GetResponse(TQbCancellationToken* token = nullptr);
  // The Digest answer to a WWW-Authenticate value; false when it has none.
  bool TryAuthentication(const AnsiString& challenge);
  // Breaks a running exchange (from another thread).
  void Abort();
  // Drops the held connection; the request can run again.
  void Disconnect();

protected:
  void CheckInactive() override;
  virtual std::unique_ptr<TQbHttpWebResponse> CreateResponse() = 0;
  // Called before TLS starts on a new connection of an https attempt.
  virtual void OfferSecureSession(TQbSecureConnection& connection) { (void)connection; }
  // The connection the request holds (null when it is not executing).
  TQbSecureConnection* HeldConnection() const { return FConnection; }
  TNXIOHandler* FIOHandler = nullptr;

private:
  void InternalWriteData(TQbCancellationToken* token);
  void WritePiece(const uint8_t* data, int32_t count, TQbCancellationToken* token);
  void DropConnection();
  void OpenTunnel(TQbHttpWebResponse& response, TQbCancellationToken* token);
  bool FollowRedirect(TQbHttpWebResponse& response);
  // The answer to a 401 (a Digest answer, or Basic after a Basic challenge)
  // and to a proxy's 407 (Basic after a Basic challenge); false when the
  // response holds no challenge this request can answer.
  bool AnswerChallenge(TQbHttpWebResponse& response);
  bool AnswerProxyChallenge(TQbHttpWebResponse& response);

  AnsiString FConnectionGroupName;
  int32_t FReadWriteTimeout = 15;
  int64_t FDeadline = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  int32_t FMaxRedirections = 50;
  int32_t FMaxReconnections = 10;
  int32_t FSendBlockSize = 16384;
  TSSLOptions FSSLOptions;
  int32_t FStatus = 0;
  AnsiString FStatusDescription;
  TBytes FBody;
  int64_t FSent = 0;
  std::shared_ptr<TQbConnectionKeeper> FConnectionKeeper;
  TQbSecureConnection* FConnection = nullptr;
  // Guards FConnection against an Abort from another thread.
  std::mutex FConnectionLock;
};

class TNXHttpWebRequest : public TQbBaseHttpWebRequest {
public:
  explicit TNXHttpWebRequest(const AnsiString& url) : TQbBaseHttpWebRequest(url) {}
  // The handler that runs TLS (not owned); an https address needs one.
  TNXIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TNXIOHandler* handler) { CheckInactive(); FIOHandler = handler; }

protected:
  std::unique_ptr<TQbHttpWebResponse> CreateResponse() override;
};

class TQbHttpWebRequest : public TQbBaseHttpWebRequest {
public:
  explicit TQbHttpWebRequest(const AnsiString& url);
  ~TQbHttpWebRequest() override;

  // Takes a copy of the TLS session of the connection the source request
  // holds (between its GetResponse and its Disconnect); every https
  // connection this request makes from now on offers it for resumption. A
  // source without such a connection raises HttpException.
  void AssignSecureSession(const TQbHttpWebRequest& source);
  // The session offered; null until AssignSecureSession.
  const TQbSSLSessionInfo* SecureSession() const { return FSecureSession.get(); }

protected:
  std::unique_ptr<TQbHttpWebResponse> CreateResponse() override;
  void OfferSecureSession(TQbSecureConnection& connection) override;

private:
  std::unique_ptr<TQbSSLSessionInfo> FSecureSession;
};

struct TQbCRLDownloadRequest;
// The download the key store asks for: the body at the address, within the
// request's time and size; raises on any failure.
TBytes DownloadRevocationList(const TQbCRLDownloadRequest& request);

// Module start and stop: the pool registries, and the download of
// certificate revocation lists that the key store asks for.
void InitQbHttp();
void FiniQbHttp();

}  // namespace ombrix
