// The TCP connection object and the listening thread that the SSH client
// puts the TCP transport behind: TQbTCPConnection wraps one TNXVioTcp with a
// close notification; TQbTCPServerThread listens on its own thread and hands
// every accepted transport to an event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "runtime/NXClasses.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

class TQbTCPConnection {
public:
  using TNotifyEvent = std::function<void(TQbTCPConnection* Sender)>;

  // A new, unconnected transport that the connection owns.
  TQbTCPConnection();
  // Wraps Vio (null raises seInvalidInputArgs); owns it when OwnsVio.
  TQbTCPConnection(TNXVioTcp* Vio, bool OwnsVio);
  explicit TQbTCPConnection(std::unique_ptr<TNXVioTcp> Vio);
  // Gives the transport its previous close event back (it may outlive us).
  virtual ~TQbTCPConnection();
  TQbTCPConnection(const TQbTCPConnection&) = delete;
  TQbTCPConnection& operator=(const TQbTCPConnection&) = delete;

  virtual bool IsClosed();
  bool GetConnected() { return FVio->GetConnected(); }
  void Bind() { FVio->Bind(); }
  void Connect() { FVio->Connect(); }
  void Close() { FVio->Close(); }
  // One receive attempt: the bytes delivered, possibly fewer than asked.
  int32_t Read(void* Buffer, int32_t Count);
  int32_t Read(TBytes& Buffer, int32_t Offset, int32_t Count) { return FVio->ReadNoWait(Buffer, Offset, Count); }
  // Writes all bytes unless a failure stops it; the count written.
  int32_t Write(const void* Buffer, int32_t Count);
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count) { return FVio->Write(Buffer, Offset, Count); }
  bool WaitForData(int32_t Timeout) { return FVio->WaitForData(Timeout); }

  const WideString& GetBindAddress() const { return FVio->GetBindAddress(); }
  void SetBindAddress(const WideString& Value) { FVio->SetBindAddress(Value); }
  const WideString& GetHost() const { return FVio->GetHost(); }
  void SetHost(const WideString& Value) { FVio->SetHost(Value); }
  int32_t GetPort() const { return FVio->GetPort(); }
  void SetPort(int32_t Value) { FVio->SetPort(Value); }
  TIPVersion GetIPVersion() const { return FVio->GetIPVersion(); }
  void SetIPVersion(TIPVersion Value) { FVio->SetIPVersion(Value); }
  int32_t GetConnectionTimeout() { return FVio->GetConnectionTimeout(); }
  void SetConnectionTimeout(int32_t Value) { FVio->SetConnectionTimeout(Value); }
  int32_t GetSendTimeout() { return FVio->GetSendTimeout(); }
  void SetSendTimeout(int32_t Value) { FVio->SetSendTimeout(Value); }
  int32_t GetReceiveTimeout() { return FVio->GetReceiveTimeout(); }
  void SetReceiveTimeout(int32_t Value) { FVio->SetReceiveTimeout(Value); }
  WideString GetLocalIP() { return FVio->GetLocalIP(); }
  int32_t GetLocalPort() { return FVio->GetLocalPort(); }
  WideString GetRemoteIP() { return FVio->GetRemoteIP(); }
  int32_t GetRemotePort() { return FVio->GetRemotePort(); }
  WideString LastError() const { return FVio->LastError(); }
  int32_t LastErrorCode() const { return FVio->LastErrorCode(); }
  TNXVioTcp& Vio() { return *FVio; }

  TNotifyEvent OnClose;
  TNotifyEvent BeforeClose;

private:
  void Install();
  void DoClose(TNXVio* Sender);

  TNXVioTcp* FVio;
  std::unique_ptr<TNXVioTcp> FOwnedVio;
  TNXVioNotifyEvent FPreviousOnClose;
  std::shared_ptr<std::atomic<bool>> FAlive = std::make_shared<std::atomic<bool>>(true);
};

// A connection that also owns a wrapper object; it counts as closed only
// when a wrapper is set and the transport is not connected.
class TQbTCPConnectionWithWrapper : public TQbTCPConnection {
public:
  using TQbTCPConnection::TQbTCPConnection;
  ~TQbTCPConnectionWithWrapper() override;
  bool IsClosed() override;
  std::shared_ptr<void> Wrapper;
};

class TQbTCPServerThread;

struct TQbTCPServerThreadEvents {
  std::function<void(TQbTCPServerThread* Sender)> OnBeforeBind;     // creating thread
  std::function<void(TQbTCPServerThread* Sender)> OnBeforeExecute;  // listening thread
  std::function<void(TQbTCPServerThread* Sender)> OnAfterExecute;   // listening thread
  // Takes ownership of each accepted transport.
  std::function<void(TQbTCPServerThread* Sender, std::unique_ptr<TNXVioTcp> Accepted)> OnAfterAccept;
  std::function<void(TQbTCPServerThread* Sender, bool& Stop)> OnCheckIfStopListen;
  std::function<void(TQbTCPServerThread* Sender, const Exception& E)> OnError;
};

class TQbTCPServerThread {
public:
  // Binds and listens on the creating thread (failures raise before any
  // thread starts), then starts the thread parked until StartListen. An
  // empty BindAddress means loopback; with GatewayPorts every interface.
  TQbTCPServerThread(const TQbTCPServerThreadEvents& Events, const WideString& BindAddress, int32_t Port,
                     TIPVersion IPVersion, int32_t ReceiveTimeout, bool KeepAlive, int32_t Backlog,
                     int32_t MaxConnections, bool GatewayPorts = false);
  // Terminates, wakes the thread (also one never started) and waits for it.
  ~TQbTCPServerThread();
  TQbTCPServerThread(const TQbTCPServerThread&) = delete;
  TQbTCPServerThread& operator=(const TQbTCPServerThread&) = delete;

  void StartListen() { FStartEvent.SetEvent(); }
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated.load(); }
  TNXVioTcp& Listener() { return *FListener; }
  bool Done() const { return FDone.load(); }
  int32_t AcceptedCount() const { return FAcceptedCount.load(); }

protected:
  bool IsStopped();

private:
  void Execute();

  TEvent FStartEvent{true, false};
  TQbTCPServerThreadEvents FEvents;
  int32_t FMaxConnections;
  std::atomic<int32_t> FAcceptedCount{0};
  std::unique_ptr<TNXVioTcp> FListener;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

}  // namespace ombrix
