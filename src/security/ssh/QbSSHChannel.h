// The channel components of the SSH client: TQbSSHCustomChannel reads and
// writes one protocol channel (TSsh2Channel) of a TQbSSHClient with
// time-outs; TQbSSHChannel adds the four uses of a TCP-like channel: a direct
// channel to DestHost:DestPort, local forwarding (a listener on SourcePort
// whose connections are each carried by a new direct channel, or, with
// Dynamic, a SOCKS server), and remote forwarding (the server listens on
// SourcePort and opens channels back). TQbSSHStream is a stream view of a
// direct channel. TRWThread and TListRWFlows copy the bytes of forwarded
// connections, one thread per direction, and run the server-role threads
// (a channel drained for its data events, a subsystem processor).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSHUtils.h"
#include "security/tls/QbAsyncEvents.h"
#include "transport/NXVio.h"

namespace ombrix {

class TNXVioTcp;
class TQbSSHClient;
class TQbSSHStream;
class TQbTCPServerThread;
class TSsh2Channel;

class TQbSSHCustomChannel {
public:
  using TNotifyEvent = std::function<void(TQbSSHCustomChannel* Sender)>;
  using TErrorEvent = std::function<void(TQbSSHCustomChannel* Sender, const Exception& E)>;
  using TDataEvent = std::function<void(TQbSSHCustomChannel* Sender, TQbSSHChannelInfo& Info, const void* Buffer,
                                        int32_t Offset, int32_t Count)>;

  TQbSSHCustomChannel();
  virtual ~TQbSSHCustomChannel();
  TQbSSHCustomChannel(const TQbSSHCustomChannel&) = delete;
  TQbSSHCustomChannel& operator=(const TQbSSHCustomChannel&) = delete;

  TQbSSHClient* Client() const { return FClient; }
  // Leaves the old client (disconnecting) and registers with the new one.
  void SetClient(TQbSSHClient* Value);
  int32_t Timeout() const { return FTimeout.load(); }
  // Seconds; applies to the open channel at once.
  void SetTimeout(int32_t Value);
  TQbEventCallMode EventsCallMode() const { return FEventsCallMode; }
  void SetEventsCallMode(TQbEventCallMode Value);
  // "name=value" lines sent as "env" requests after opening.
  const std::vector<WideString>& Environment() const { return FEnvironment; }
  void SetEnvironment(const std::vector<WideString>& Value);
  bool UseUnicode() const { return FUseUnicode; }
  void SetUseUnicode(bool Value) { FUseUnicode = Value; }
  virtual void AssignTo(TQbSSHCustomChannel& Dest) const;

  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }
  virtual bool GetConnected() { return false; }
  virtual void SetConnected(bool Value);

  // True when Count bytes are buffered within Milliseconds.
  bool Readable(int32_t Count, uint32_t Milliseconds);
  int32_t GetInCount();
  int32_t GetOutCount();
  int64_t GetRemainedWindowSize();
  int32_t GetExitStatusCode();

  // Waits up to the time-out for Count bytes; answers what is there then
  // (0 when nothing came).
  int32_t ReadBuffer(void* Buffer, int32_t Count);
  int32_t ReadBuffer(TBytes& Buffer, int32_t Offset, int32_t Count);
  // Waits up to the time-out for one byte; answers what is there.
  int32_t ReadNoWait(void* Buffer, int32_t Count);
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t ReadNoWait(TStream& Stream);
  // Waits without limit for one byte (or the end of the channel).
  int32_t ReadAllData(TBytes& Buffer);
  int32_t SkipBuffer(int32_t Count);
  // Everything buffered now, decoded.
  WideString ReadString();
  int32_t WriteBuffer(const void* Buffer, int32_t Count);
  int32_t WriteBuffer(const TBytes& Buffer, int32_t Offset, int32_t Count);
  // Raises seCannotSendData on a short write.
  void WriteString(const WideString& Text);
  // Disconnects when the channel has ended and nothing is buffered.
  void CloseIfDisconnected();
  WideString DecodeBytes(const TBytes& Bytes, int32_t Offset, int32_t Count);
  TBytes EncodeString(const WideString& Text);

  TSsh2Connection* GetConnection();
  TQbSSHClientInfo* GetClientInfo();
  bool GetClientConnected();
  TSsh2Channel* ProtocolChannel() const { return FChannel.get(); }
  TQbSSHChannelInfo& ChannelInfo() { return FChannelInfo; }
  // Without a client (a server's side, or a forwarded connection's channel).
  void SetConnectionOf(TSsh2Connection* Connection, TQbSSHClientInfo* Info);
  // A channel the server opened, to be confirmed by the next open.
  void SetChannelRequest(const TChannelRequest& Request);
  // Reports an error of a thread working for the channel: OnChannelError,
  // else OnAsyncError.
  virtual void DoError(const Exception& E);

  TNotifyEvent OnAsyncReceive;
  TErrorEvent OnAsyncError;
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TDataEvent OnDataFromClient;
  TDataEvent OnDataToClient;
  std::function<void(TQbSSHCustomChannel* Sender, TQbSSHChannelInfo& Info, const Exception& E)> OnChannelError;
  std::function<void(TQbSSHCustomChannel* Sender, TQbSSHChannelInfo& Info, bool& Direct)> BeforeChannelConnect;
  std::function<void(TQbSSHCustomChannel* Sender, TQbSSHChannelInfo& Info)> AfterChannelDisconnect;

protected:
  virtual void CheckReadingAbility() {}
  virtual void CheckWritingAbility() {}
  virtual void DoConnect();
  virtual void DoDisconnect() {}
  void CheckInactive();
  // Opens the protocol channel: confirms the pending channel request, or a
  // direct-tcpip channel to Host:Port, or a session (empty host, port -1).
  void OpenChannel(const WideString& Host, int32_t Port);
  void DoAfterChannelDisconnect();
  // Closes and leaves the protocol channel (nothing when there is none); a
  // connection that ended meanwhile counts as closed.
  void CloseProtocolChannel();
  // A protocol channel exists and has not ended.
  bool ProtocolChannelOpen() const;
  uint32_t WaitTime() const;
  int32_t InternalReadBuffer(void* Buffer, int32_t Count);
  int32_t InternalReadNoWait(void* Buffer, int32_t Count);
  int32_t DirectWrite(const void* Buffer, int32_t Count);
  std::unique_ptr<TSsh2Channel> FChannel;
  std::atomic<bool> FDestroying{false};

private:
  void DoReceiveData();
  void NotifyOnAsyncReceive();
  void ReportRead(const void* Buffer, int32_t Count);

  TQbSSHClient* FClient = nullptr;
  TSsh2Connection* FConnection = nullptr;
  TQbSSHClientInfo* FClientInfo = nullptr;
  std::atomic<int32_t> FTimeout{30};
  TQbEventCallMode FEventsCallMode = TQbEventCallMode::ecAsynchronous;
  std::vector<WideString> FEnvironment;
  bool FUseUnicode = false;
  bool FHasChannelRequest = false;
  TChannelRequest FChannelRequest;
  TQbSSHChannelInfo FChannelInfo;
};

class TListRWFlows;

class TQbSSHChannel : public TQbSSHCustomChannel {
public:
  // Forwarded connections a local-forwarding listener carries at once.
  static constexpr int32_t MAX_CONNECTIONS = 32;
  using TSocketEvent = std::function<void(TQbSSHChannel* Sender, const WideString& Address)>;

  TQbSSHChannel();
  ~TQbSSHChannel() override;

  int32_t SourcePort() const { return FSourcePort; }
  void SetSourcePort(int32_t Value);
  const WideString& DestHost() const { return FDestHost; }
  void SetDestHost(const WideString& Value);
  int32_t DestPort() const { return FDestPort; }
  void SetDestPort(int32_t Value);
  bool Remote() const { return FRemote; }
  void SetRemote(bool Value);
  bool Direct() const { return FDirect; }
  void SetDirect(bool Value);
  bool Dynamic() const { return FDynamic; }
  void SetDynamic(bool Value);
  bool GatewayPorts() const { return FGatewayPorts; }
  void SetGatewayPorts(bool Value);
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);
  void AssignTo(TQbSSHCustomChannel& Dest) const override;

  bool GetConnected() override;
  // The stream view of a direct channel (created on first use).
  TQbSSHStream& GetSSHStream();
  // The local listener's port (-1 without one); with Remote the port the
  // server listens on (the one it chose for SourcePort 0).
  int32_t GetListenedPort();
  TListRWFlows& Flows() { return *FFlows; }
  // Reports an error of a forwarding thread or the listener: OnChannelError,
  // else OnError.
  void DoError(const Exception& E) override;

  std::function<void(TQbSSHChannel* Sender, const Exception& E)> OnError;
  TSocketEvent OnSocketConnect;
  TSocketEvent OnSocketDisconnect;

protected:
  void CheckReadingAbility() override;
  void CheckWritingAbility() override;
  void DoConnect() override;
  void DoDisconnect() override;

private:
  void StartLocalForwarding();
  void AcceptSocketConnection(std::unique_ptr<TNXVioTcp> Accepted);

  int32_t FSourcePort = 0;
  WideString FDestHost;
  int32_t FDestPort = 0;
  bool FRemote = false;
  bool FDirect = false;
  bool FDynamic = false;
  bool FGatewayPorts = false;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  std::atomic<bool> FRemoteForwarding{false};
  int32_t FRemoteBoundPort = -1;
  std::unique_ptr<TQbTCPServerThread> FListener;
  std::unique_ptr<TListRWFlows> FFlows;
  std::unique_ptr<TQbSSHStream> FStream;
};

class TQbSSHStream final : public TStream {
public:
  // Channel must be direct (seNotDirectChannel otherwise).
  explicit TQbSSHStream(TQbSSHChannel& Channel);
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Raise: a channel has no position.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  void SetSize(int64_t NewSize) override;

private:
  TQbSSHChannel& FChannel;
};

// ---- copying forwarded connections

class TQbSSHSubSystemProcessor;

// One direction of a copy (or a server-side reader) driven by TRWThread.
class TRWHandler {
public:
  explicit TRWHandler(TQbSSHCustomChannel* Channel) : FChannel(Channel) {}
  virtual ~TRWHandler() = default;
  virtual void CheckObjects();
  virtual void Initialize() { FData.resize(32768); }
  virtual bool Connected() { return true; }
  virtual bool WaitForData() { return true; }
  virtual int32_t ReadData() = 0;
  virtual void WriteData(int32_t Count) = 0;
  virtual void ProcessError(const Exception& E);
  virtual void Close() {}
  // Unblocks the thread's wait (closes its socket or channel).
  virtual void TryTerminate() {}
  virtual void Disconnect() {}

protected:
  TQbSSHCustomChannel* FChannel;
  TBytes FData;
};

// Reads the accepted socket and writes the channel.
class TSocketToChannelTransfer final : public TRWHandler {
public:
  TSocketToChannelTransfer(TQbSSHCustomChannel* Channel, TNXVioTcp* Socket, TQbSSHChannel* Reporter)
      : TRWHandler(Channel), FSocket(Socket), FReporter(Reporter) {}
  bool Connected() override;
  bool WaitForData() override;
  int32_t ReadData() override;
  void WriteData(int32_t Count) override;
  void ProcessError(const Exception& E) override;
  void TryTerminate() override;
  void Disconnect() override;

private:
  TNXVioTcp* FSocket;
  TQbSSHChannel* FReporter;  // told of the socket's end (may be null)
  std::atomic<bool> FEndOfSocket{false};
};

// Reads the channel and writes the socket; owns both.
class TChannelToSocketTransfer final : public TRWHandler {
public:
  TChannelToSocketTransfer(std::unique_ptr<TQbSSHCustomChannel> Channel, std::unique_ptr<TNXVioTcp> Socket);
  ~TChannelToSocketTransfer() override;
  bool Connected() override;
  int32_t ReadData() override;
  void WriteData(int32_t Count) override;
  void TryTerminate() override;

private:
  std::unique_ptr<TQbSSHCustomChannel> FOwnedChannel;
  std::unique_ptr<TNXVioTcp> FSocket;
};

// Server role: drains a channel so that its data events (OnDataFromClient)
// see every byte; owns the channel. Ends when the channel has ended and
// nothing is buffered.
class TReadChannelHandler final : public TRWHandler {
public:
  explicit TReadChannelHandler(std::unique_ptr<TQbSSHCustomChannel> Channel);
  ~TReadChannelHandler() override;
  bool Connected() override;
  int32_t ReadData() override;
  void WriteData(int32_t) override {}
  void TryTerminate() override;

private:
  std::unique_ptr<TQbSSHCustomChannel> FOwnedChannel;
};

// Server role: a subsystem processor answers what arrives on its channel;
// owns the processor and the channel. Init runs first, ProcessRequest each
// time data is buffered, Close at the end.
class TSubSystemHandler final : public TRWHandler {
public:
  TSubSystemHandler(std::unique_ptr<TQbSSHCustomChannel> Channel,
                    std::unique_ptr<TQbSSHSubSystemProcessor> Processor);
  ~TSubSystemHandler() override;
  void CheckObjects() override;
  void Initialize() override;
  bool Connected() override;
  // Waits without limit for one buffered byte (the wait ends with the
  // channel); true when one is there.
  bool WaitForData() override;
  int32_t ReadData() override { return 0; }
  void WriteData(int32_t) override;
  void TryTerminate() override;
  void Disconnect() override;

private:
  std::unique_ptr<TQbSSHSubSystemProcessor> FProcessor;
  std::unique_ptr<TQbSSHCustomChannel> FOwnedChannel;
};

class TRWThread {
public:
  // Starts at once. Partner (may be null) is ended and freed with this one.
  TRWThread(std::unique_ptr<TRWHandler> Handler, std::unique_ptr<TRWThread> Partner);
  // Waits for the thread, then frees the partner and the handler.
  ~TRWThread();
  TRWThread(const TRWThread&) = delete;
  TRWThread& operator=(const TRWThread&) = delete;

  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated.load(); }
  bool Finished() const { return FFinished.load(); }
  void WaitFor();
  TRWHandler& Handler() { return *FHandler; }

private:
  void Execute();

  std::unique_ptr<TRWHandler> FHandler;
  std::unique_ptr<TRWThread> FPartner;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

class TListRWFlows {
public:
  TListRWFlows() = default;
  ~TListRWFlows();
  TListRWFlows(const TListRWFlows&) = delete;
  TListRWFlows& operator=(const TListRWFlows&) = delete;

  // Two copy threads for one forwarded connection; the pair owns Channel
  // and Socket. Reporter (may be null) hears of the socket's end. The
  // finished pairs are freed afterwards.
  void CreateSocketToChannelTransferring(std::unique_ptr<TQbSSHCustomChannel> Channel,
                                         std::unique_ptr<TNXVioTcp> Socket, TQbSSHChannel* Reporter);
  // Server role: a thread with a TReadChannelHandler or a TSubSystemHandler
  // in the channel flows (which own the channel and the processor); the
  // finished channel flows are freed afterwards.
  void CreateReadChannelThread(std::unique_ptr<TQbSSHCustomChannel> Channel);
  void CreateSubsystemThread(std::unique_ptr<TQbSSHCustomChannel> Channel,
                             std::unique_ptr<TQbSSHSubSystemProcessor> Processor);
  // Ends and frees every thread: the socket flows, then the channel flows.
  // Each is ended (its handler unblocks its wait) and waited for; an
  // exception stops the work after the thread at hand is freed.
  void FreeAllThreads();
  // Frees the threads that have ended, of both lists.
  void FreeFinishedThreads();
  int32_t SocketFlowCount();
  int32_t ChannelFlowCount();

private:
  using TFlows = std::vector<std::unique_ptr<TRWThread>>;
  void AddFlow(TFlows& List, std::unique_ptr<TRWThread> Thread);
  void FreeThreads(TFlows& List);
  void FreeFinishedThreads(TFlows& List);

  std::mutex FLock;
  TFlows FSocketFlows;   // under FLock
  TFlows FChannelFlows;  // under FLock
};

}  // namespace ombrix
