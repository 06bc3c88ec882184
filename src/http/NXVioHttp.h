// The HTTP tunnel: a byte-stream transport that carries a conversation with
// a database server through a script on a web server. Every exchange is one
// HTTP request naming an action by a letter (start, test, read, write, data
// check, keep-alive, close); every answer begins with a three-character flag
// ("OK:" or "ER:"). The script keeps the real connection to the server.
//
// TNXVioHttp sends its requests with TNXHttpWebRequest and runs https
// through the I/O handler it is given (the driver's TLS handler);
// TQbVioHttp sends them with TQbHttpWebRequest, which runs https through the
// security library's TLS client (the TLS socket and the SSH client use it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "http/NXHttp.h"
#include "transport/NXVio.h"

namespace ombrix {

class TQbBaseHttpWebRequest;
class TQbConnectionKeeper;
class TQbHttpWebResponse;
class TNXVioHttpTimer;
class TNXVioHttpWriter;

class TNXVioHttp : public TNXVio {
public:
  // The action letters and the answers' flags.
  static constexpr const char* TunnelCommandChars = "xrwslct";
  static constexpr int32_t MaxWriteRequest = 2097152;
  static constexpr int32_t ConnectAttempts = 3;
  // How long a close waits for what was written (milliseconds).
  static constexpr int32_t CloseWaitMs = 2000;

  // Host and Port name the database server the script is to reach; the
  // options may be null (empty copies are then used).
  TNXVioHttp(TNXIOHandler* IOHandler, const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions,
             const WideString& Host, int32_t Port, TIPVersion IPVersion);
  ~TNXVioHttp() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) override { FConnectionTimeout = Value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t Value) override { FSendTimeout = Value; }
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Value) override { FReceiveTimeout = Value; }
  bool GetConnected() override { return !FTunnelClosed.load(); }
  void Connect() override;
  void Close() override;
  // One read request's data; while the script has nothing yet, it asks
  // again until data comes, the tunnel closes, the receive time-out or the
  // deadline passes.
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override;
  // Writes are gathered and sent in order by the tunnel's writing thread:
  // each write request carries all that was written while the one before
  // was on its way, up to MaxWriteRequest bytes (a writer waits while that
  // much is waiting). A write answers its count once taken; a failure to
  // send is reported by the next write, read or wait, and reads and waits
  // first wait until what was written has been sent.
  int32_t WriteNoWait(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  // Asks the script until it has data (true), the tunnel is closed (true:
  // the next read reports it), or Timeout milliseconds or the deadline have
  // passed (false); -1 waits without limit, 0 asks nothing.
  bool WaitForData(int32_t Timeout) override;
  void SetIPVersion(TIPVersion Value);

  const AnsiString& BaseUrl() const { return FBaseUrl; }
  const AnsiString& SessionId() const { return FSessionId; }
  int32_t TunnelPort() const { return FTunnelPort.load(); }
  int32_t NotificationInterval() const { return FNotificationInterval; }
  // The script URL for a configured one: trimmed, "/" appended unless it
  // ends in "/" or ".php"; empty gives "/".
  static AnsiString ScriptUrl(const WideString& Url);
  // The keep-alive interval in milliseconds for the script's time-out (s)
  // and the receive time-out (s, 0 taken as 7).
  static int32_t IntervalFor(int64_t ScriptTimeout, int32_t ReceiveTimeout);
  // Reads a test answer's body after its flag: "port\ntime-out\n". Raises
  // HttpException "Invalid HTTP script response on connection".
  static void ParseTestAnswer(const TBytes& Body, int32_t& Port, int64_t& ScriptTimeout);

protected:
  enum class TRequestKind : uint8_t { rkIOHandler, rkOwnTls };
  TNXVioHttp(TRequestKind Kind, TNXIOHandler* IOHandler, const THttpOptions* HttpOptions,
             const TProxyOptions* ProxyOptions, const WideString& Host, int32_t Port, TIPVersion IPVersion);

private:
  friend class TNXVioHttpTimer;
  std::unique_ptr<TQbBaseHttpWebRequest> CreateRequest(const AnsiString& Url, char Letter);
  // EndMs (a point on the monotonic clock, 0: none) bounds the whole
  // exchange, connect included, within the time-out.
  std::unique_ptr<TQbHttpWebResponse> ExecuteGetRequest(const AnsiString& Url, char Letter, bool Check,
                                                        int32_t Timeout, int64_t EndMs = 0);
  void CheckResponseSuccess(TQbHttpWebResponse& Answer);
  // The text with the credentials of the tunnel's URL, its user and its
  // proxy hidden.
  AnsiString HideTunnelCredentials(AnsiString Text) const;
  // For a start request refused with 401 or 407: the keys that give the
  // credentials asked for; empty for any other status.
  AnsiString CredentialsHint(TQbHttpStatusCode Status) const;
  void NoteChallenges(const TQbBaseHttpWebRequest& request);
  void CheckThreadException();
  void CheckTestConnectionResponse(TQbHttpWebResponse& Answer);
  void SendWriteRequest(const TBytes& Buffer, int32_t Offset, int32_t Count);
  bool AskForData(int64_t EndMs);
  void OnScriptNotification();
  void RestartNotification();
  // Stops the keep-alive timer and waits for its thread; true (and not
  // waited for) when called on that thread.
  bool StopTimer();
  // Waits until what was written has been sent, at most until UntilMs (0:
  // no end); false (LastError set) when sending failed or the wait ended
  // first (TimedOut set).
  bool FlushWrites(int64_t UntilMs, bool* TimedOut = nullptr);
  // A read or write request failed: the byte stream has lost its place (a
  // request that may have arrived is never sent again), so the tunnel is
  // closed; the last error stays.
  void CloseAfterFailure();
  // The requests on their way, on any thread: a close breaks those that
  // would keep it waiting.
  // Closing set: from now on (until the next connect) no request but the
  // close request starts.
  struct TActiveRequest;
  void AbortActiveRequests(bool Closing);
  // Close, after sending what was written when Flush is set.
  void CloseTunnel(bool Flush);
  // Ends the writing thread, after sending what waits when Flush is set
  // (at most until FlushUntilMs, 0: no end; then the write on its way is
  // broken); called on that thread, it is only told to stop (and waited
  // for later).
  void StopWriter(bool Flush, int64_t FlushUntilMs = 0);
  std::shared_ptr<TNXVioHttpWriter> CurrentWriter();
  // The rest of the last read answer, taken from the reading side.
  std::unique_ptr<TQbHttpWebResponse> TakeReadResponse();
  void StartServerScript();
  // Milliseconds left before EndMs (0 = no end) and the deadline, -1 for none.
  int64_t EndOfWait(int64_t TimeoutMs) const;

  TRequestKind FKind;
  TNXIOHandler* FIOHandler;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  AnsiString FBaseUrl;
  AnsiString FStartUrl;
  AnsiString FTestUrl;
  AnsiString FSessionId;
  std::atomic<int32_t> FTunnelPort{0};
  std::atomic<bool> FTunnelClosed{true};
  // A request met the Basic challenge of the script's server, or of the
  // proxy, and answered it: later requests answer it from the start.
  std::atomic<bool> FBasicChallenged{false};
  std::atomic<bool> FProxyBasicChallenged{false};
  std::mutex FCloseLock;
  // The connections kept open between the requests of the tunnel.
  std::shared_ptr<TQbConnectionKeeper> FKeeper;
  std::mutex FWriterLock;
  std::shared_ptr<TNXVioHttpWriter> FWriter;  // under FWriterLock
  std::unique_ptr<TQbBaseHttpWebRequest> FStartRequest;
  // The reading thread, a closing one and WaitForData share it.
  std::mutex FReadLock;
  std::unique_ptr<TQbHttpWebResponse> FReadResponse;
  // Read by the keep-alive thread's requests too.
  std::atomic<int32_t> FConnectionTimeout{30};
  std::atomic<int32_t> FSendTimeout{0};
  std::atomic<int32_t> FReceiveTimeout{30};
  int32_t FNotificationInterval = 0;
  std::mutex FLock;
  std::unique_ptr<Exception> FThreadException;
  TIPVersion FIPVersion;
  TEvent FConnectedEvent{true, false};
  // The timer's own thread restarts it too, and a closing thread stops it.
  std::mutex FTimerLock;
  std::unique_ptr<TNXVioHttpTimer> FTimer;
  std::mutex FActiveLock;
  std::vector<TQbBaseHttpWebRequest*> FActive;  // under FActiveLock
  bool FClosing = false;                        // under FActiveLock
};

class TQbVioHttp : public TNXVioHttp {
public:
  TQbVioHttp(const THttpOptions* HttpOptions, const TProxyOptions* ProxyOptions, const WideString& Host,
             int32_t Port, TIPVersion IPVersion)
      : TNXVioHttp(TRequestKind::rkOwnTls, nullptr, HttpOptions, ProxyOptions, Host, Port, IPVersion) {}
};

}  // namespace ombrix
