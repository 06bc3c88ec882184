// TSsh2Connection: the client side of one SSH-2 connection (RFC 4253,
// 4252, 4254). Connect runs identification, key exchange, the service
// request and the user authentication on the calling thread with blocking
// reads; when it returns, the connection is ready and every later message is
// received and dispatched on the transport's receive thread. Sending is
// serialised by a send lock and may insert ignore messages; the sent volume
// starts key re-exchanges; a timer keeps the connection alive.
//
// What other modules build on:
// - TransmitPacket sends one payload (message number first) from any thread;
//   sending on a closed connection raises seConnectionClosed.
// - SyncReceivePacket returns the next payload during set-up (user
//   authentication runs there, on the connecting thread).
// - SetMessageHandler registers the handler of one message number for the
//   asynchronous phase (channel and global messages, or any number that the
//   dispatch below does not handle itself).
// - ServerSignatureAlgorithms is the server's "server-sig-algs" list (RFC
//   8308), SessionId the exchange hash of the first key exchange.
// - The host-key check runs in every key exchange: the parameters' HostKey,
//   when set, must equal the server's key, and OnServerKeyValidate (when
//   assigned) gets the received key and the verdict so far and may change
//   it; the final refusal raises seHostKeyNotVerifed.
// - From this side's KEXINIT to its NEWKEYS only transport and key-exchange
//   messages leave; everything else sent meanwhile (channel data, window
//   adjusts, requests) is held in order and sent under the new keys.
// - Strict key exchange (OpenSSH's "kex-strict-c-v00@openssh.com") is
//   offered in the first exchange; when the server has it too, that
//   exchange accepts no other message (IGNORE and DEBUG included) and the
//   sequence numbers restart at every NEWKEYS.
// - After set-up any failure (a bad packet or MAC, a failed re-exchange, a
//   failing handler, data beyond a channel's window) disconnects with a
//   protocol error: every registered channel is closed, which
//   wakes its readers and writers, and WaitForClose returns. The parameters'
//   OnError is told as well.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "security/crypto/QbReaderWriter.h"
#include "security/ssh/QbClient.h"

namespace ombrix {

class ICryptoTransform;
class IHashTransform;
class IQbCompression;
class TKeyExchanger;
class TQbIntervalProcessor;
class TSsh2Channel;
class TSsh2Connection;
class TSsh2DataHandler;
class TSsh2Packet;

// A channel the server wants to open: for a forwarded connection where the
// client is to connect, and the server's numbers for the confirmation.
struct TChannelRequest {
  TQbChannelType ChannelType = TQbChannelType::ctForwardedRemoteToLocal;
  WideString DestHost;
  int32_t DestPort = 0;
  uint32_t RemoteChannel = 0;
  uint32_t RemoteWindow = 0;
  uint32_t RemoteMaxPacket = 0;
  TSsh2Connection* Connection = nullptr;  // the connection it arrived on
};

// SSH-2 message numbers used by the transport and its users.
namespace SshMsg {
constexpr PacketTypeSSH2 Disconnect = 1;
constexpr PacketTypeSSH2 Ignore = 2;
constexpr PacketTypeSSH2 Unimplemented = 3;
constexpr PacketTypeSSH2 Debug = 4;
constexpr PacketTypeSSH2 ServiceRequest = 5;
constexpr PacketTypeSSH2 ServiceAccept = 6;
constexpr PacketTypeSSH2 ExtInfo = 7;
constexpr PacketTypeSSH2 KexInit = 20;
constexpr PacketTypeSSH2 NewKeys = 21;
constexpr PacketTypeSSH2 UserAuthRequest = 50;
constexpr PacketTypeSSH2 UserAuthFailure = 51;
constexpr PacketTypeSSH2 UserAuthSuccess = 52;
constexpr PacketTypeSSH2 UserAuthBanner = 53;
constexpr PacketTypeSSH2 UserAuthPkOk = 60;  // also USERAUTH_INFO_REQUEST
constexpr PacketTypeSSH2 UserAuthInfoResponse = 61;
constexpr PacketTypeSSH2 GlobalRequest = 80;
constexpr PacketTypeSSH2 RequestSuccess = 81;
constexpr PacketTypeSSH2 RequestFailure = 82;
constexpr PacketTypeSSH2 ChannelOpen = 90;
constexpr PacketTypeSSH2 ChannelFirst = 91;  // open confirmation
constexpr PacketTypeSSH2 ChannelLast = 100;  // channel failure
}  // namespace SshMsg

class TSsh2Connection : public TSshConnection {
public:
  // Called on the receive thread with the payload positioned behind the
  // message number. An exception disconnects the connection.
  using TMessageHandler = std::function<void(PacketTypeSSH2 Type, TSSH2DataReader& Reader)>;
  using TKeyExchangerFactory =
      std::function<std::unique_ptr<TKeyExchanger>(TSsh2Connection& Connection, const TBytes& SessionId)>;

  explicit TSsh2Connection(const TSshConnectionParameters& Parameters);
  ~TSsh2Connection() override;

  // Over an open transport (not owned; it must outlive the connection).
  // Returns when the connection is ready; raises on any failure and leaves
  // no socket behind.
  void Connect(TNXVio* Transport) override;
  // Sends SSH_MSG_DISCONNECT with Reason (when still open) and closes.
  void Disconnect(const WideString& Reason) override;
  // The same with a reason code of RFC 4253 11.1 (Disconnect sends 0).
  static constexpr uint32_t DisconnectProtocolError = 2;
  void DisconnectWith(uint32_t Code, const WideString& Reason);
  void Close() override;
  void SendIgnorableData(const AnsiString& Text) override;
  void SendIgnorableData(const TBytes& Buffer, int32_t Offset, int32_t Count);
  TDataPacket& ReadData(int32_t Count) override;

  // ---- sending (any thread)
  // One payload, message number first, with optional ignore insertion.
  void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count);
  void TransmitPacket(const TBytes& Payload) { TransmitPacket(Payload, 0, static_cast<int32_t>(Payload.size())); }
  // Without ignore insertion.
  void InternalTransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count);

  // ---- receiving during set-up (connecting thread only)
  // The next payload; ignore and debug messages are skipped, a disconnect
  // raises seConnectionClosedWithMessage with the server's text.
  TBytes SyncReceivePacket();

  // ---- dispatch after set-up
  // Replaces the handler of Type; an empty handler removes it. Handlers of
  // the numbers 91 to 100 get the messages of channels that are not
  // registered with the connection.
  void SetMessageHandler(PacketTypeSSH2 Type, TMessageHandler Handler);
  // Waits until the connection is closed; false when the time ran out.
  bool WaitForClose(uint32_t Milliseconds);

  // ---- state
  bool Connected() const { return FConnected.load(); }
  // The "server-sig-algs" value of the server's extension message, or empty.
  AnsiString ServerSignatureAlgorithms();
  // True while a key re-exchange runs (channels hold their data meanwhile).
  bool GetReexchangingKeys();
  // Starts a client re-exchange unless one runs.
  void ReexchangeKeys();
  // Completed key exchanges, the first included.
  uint32_t KeyExchangeCount() const { return FKeyExchangeCount.load(); }
  uint32_t AliveCount() const { return FAliveCount.load(); }

  // ---- called by the key exchanger
  // Installs the new send keys; the caller holds SendLock since it sent
  // NEWKEYS, so no packet leaves between NEWKEYS and the new keys.
  void RefreshSendKeys(const TBytes& SessionId, std::unique_ptr<ICryptoTransform> Encryptor,
                       std::unique_ptr<IHashTransform> MAC, bool EncryptThenMAC,
                       std::unique_ptr<IQbCompression> Compressor);
  void RefreshRecvKeys(std::unique_ptr<ICryptoTransform> Decryptor, std::unique_ptr<IHashTransform> MAC,
                       bool EncryptThenMAC, std::unique_ptr<IQbCompression> Compressor);
  std::recursive_mutex& SendLock() { return FSendLock; }
  bool ExtensionNegotiation() const { return FExtensionNegotiation; }
  // Strict key exchange ("kex-strict-c-v00@openssh.com"), agreed in the
  // first exchange: during that exchange any message it does not expect
  // ends the connection (IGNORE and DEBUG too), and both sequence numbers
  // start at 0 again after every NEWKEYS.
  bool StrictKeyExchange() const { return FStrictKex.load(); }
  void SetStrictKeyExchange(bool Strict, bool InitialExchange);
  // The initial exchange is over (its NEWKEYS arrived).
  void EndInitialExchange() { FStrictInitialKex = false; }
  // Packets received so far (since the last reset of the sequence).
  uint32_t ReceiveSequence() const;
  void SetKeyExchangerFactory(TKeyExchangerFactory Factory) { FKeyExchangerFactory = std::move(Factory); }

  // ---- keep-alive
  void OnTimer();
  void ResetAliveCount() { FAliveCount = 0; }
  void SendAlive();

  // Installs the compressors that wait for the authentication's success.
  void InstallPendingCompressors();

  // ---- channels and forwarding (QbSSH2ConnectionForward.cpp)
  // Open requests: the channel is returned at once and becomes ready (or
  // fails with the server's reason) when the answer arrives. A direct-tcpip
  // channel to an empty host raises seWrongHostname.
  std::unique_ptr<TSsh2Channel> OpenSession();
  std::unique_ptr<TSsh2Channel> ForwardPort(const WideString& Host, int32_t Port, const WideString& OriginatorAddress,
                                            int32_t OriginatorPort);
  // Confirms a channel the server opened; the channel is ready.
  std::unique_ptr<TSsh2Channel> ConfirmChannel(const TChannelRequest& Request);
  // Asks the server to listen on Address:Port for DestHost:DestPort; false
  // when refused or unanswered within Milliseconds. BoundPort gets the port
  // the server listens on (the one it chose for Port 0).
  bool OpenForwardedPort(const WideString& Address, int32_t Port, const WideString& DestHost, int32_t DestPort,
                         uint32_t Milliseconds, int32_t* BoundPort = nullptr);
  // Cancels without waiting for the answer.
  void CancelForwardedPort(const WideString& Address, int32_t Port);
  void RequestForwardedPort(const WideString& Address, int32_t Port);
  void RequestCancelForwardedPort(const WideString& Address, int32_t Port);
  // Requests sent and not yet answered.
  size_t PendingRequestCount();

protected:
  // Runs UserAuthentication (the step a derived class may replace).
  virtual void DoUserAuthentication();
  // The user authentication (TSsh2Authenticator, QbSSH2ConnectionAuth.h) on
  // the connecting thread over TransmitPacket and SyncReceivePacket.
  virtual void UserAuthentication();
  // SSH_MSG_SERVICE_REQUEST "ssh-userauth" and its accept, with the
  // server's extension message before it.
  virtual void ServiceNegotiation();
  // Dispatches one payload received after set-up; false for messages no one
  // handles.
  virtual bool ProcessPacket(const TBytes& Payload);
public:
  // Called under the send lock for every packet written to the socket, in
  // the order of writing (Type is its message number). A function, not a
  // virtual: the keep-alive timer writes from its own thread until the base
  // destructor stops it, after a derived class is gone.
  std::function<void(PacketTypeSSH2 Type)> OnPacketWritten;

protected:
  virtual void OnIgnoreMessage(const TBytes&) {}
  virtual void OnDebugMessage(const AnsiString&) {}
  virtual void OnUnknownMessage(PacketTypeSSH2) {}
  // Whether a channel the server opens is taken: a forwarded-tcpip channel
  // for a port this side forwards (DestHost and DestPort filled from the
  // table); sessions are not taken by a client.
  virtual bool CheckPortForwardingRequest(bool ForwardedTcpip, const WideString& Host, int32_t Port,
                                          WideString& DestHost, int32_t& DestPort);
  virtual bool CheckSessionRequest() { return false; }
  void ProcessChannelOpenRequest(TSSH2DataReader& Reader);
  void ProcessGlobalRequest(TSSH2DataReader& Reader);
  // The answer to the oldest pending request; false when none is pending
  // or it was a keep-alive's.
  bool OnGlobalRequestAnswer(bool Success, TSSH2DataReader& Reader);

  void AddData(int64_t Count);
  void PrepareConnectionClose();
  void AsyncReceivePacket(TSsh2Packet& Packet);
  // Reports E (unless closed) and disconnects.
  void FailAfterSetup(const Exception& E);
  void OnError(const Exception& E);
  void DoAfterConnect();
  void DoAfterDisconnect();

private:
  class TPacketHandler;
  friend class TPacketHandler;

  std::unique_ptr<TKeyExchanger> NewKeyExchanger(const TBytes& SessionId);
  TSsh2Packet& SyncReceiveRawPacket();
  void FreeSocketQuietly();
  // True for the one thread that closes the socket; others wait until it
  // is done and get false.
  bool BeginShutdown(bool Wait);
  void EndShutdown();

  // Writes one payload under FSendLock.
  void WritePayload(const TBytes& Payload, int32_t Offset, int32_t Count);

  std::recursive_mutex FSendLock;
  uint32_t FSendSequence = 0;
  // From this side's KEXINIT to its NEWKEYS no message above the transport
  // range (channel data, global and channel requests) may leave (RFC 4253
  // 7.1): they wait here, in order, and follow NEWKEYS under the new keys.
  bool FHoldMessages = false;             // under FSendLock
  std::vector<TBytes> FHeldMessages;      // under FSendLock
  std::atomic<bool> FStrictKex{false};
  std::atomic<bool> FStrictInitialKex{false};
  bool FKeysActive = false;
  std::unique_ptr<TSsh2Packet> FSendPacket;
  std::unique_ptr<TPacketHandler> FPacketHandler;
  std::unique_ptr<TKeyExchanger> FKeyExchanger;  // under FLock
  TKeyExchangerFactory FKeyExchangerFactory;
  std::atomic<int64_t> FSentBytes{0};
  std::atomic<uint32_t> FAliveCount{0};
  std::atomic<uint32_t> FKeyExchangeCount{0};
  std::mutex FAliveTimerLock;  // the destructor and the receive thread's close
  std::unique_ptr<TQbIntervalProcessor> FAliveTimer;
  std::atomic<bool> FConnected{false};
  bool FExtensionNegotiation = true;
  std::unique_ptr<IQbCompression> FPendingSendCompressor;
  std::unique_ptr<IQbCompression> FPendingRecvCompressor;
  std::map<PacketTypeSSH2, TMessageHandler> FHandlers;  // under FLock
  AnsiString FServerSignatureAlgorithms;               // under FLock
  std::mutex FCloseLock;
  std::condition_variable FCloseChanged;
  std::atomic<bool> FClosing{false};
  bool FCloseDone = false;  // under FCloseLock
  std::atomic<bool> FShutdownStarted{false};
  bool FShutdownDone = false;  // under FCloseLock
  std::atomic<bool> FDisposing{false};

  struct TPortForwardingEvent;
  struct TForwardedPort {
    int32_t RemotePort;
    WideString DestHost;
    int32_t DestPort;
  };
  // Sends a global request that wants a reply and queues Entry for the
  // reply, both under FGlobalRequestLock so that the queue keeps the order
  // of sending (replies come in that order, RFC 4254 4).
  void SendGlobalRequest(const TBytes& Payload, const std::shared_ptr<TPortForwardingEvent>& Entry, bool Internal);
  std::mutex FGlobalRequestLock;  // never taken by the receive thread
  std::mutex FForwardLock;
  std::deque<std::shared_ptr<TPortForwardingEvent>> FPendingRequests;  // under FForwardLock
  std::vector<TForwardedPort> FForwardedPorts;                         // under FForwardLock
};

}  // namespace ombrix
