// TQbSSHClient: the SSH-2 client that applications and the driver's SSH
// handler configure and connect. It opens the byte stream to the server (TCP,
// or the HTTP tunnel when HttpOptions is enabled and a tunnel factory is
// installed, either through a proxy), fills a fresh TSshConnectionParameters
// from its settings for every connection, connects a TSsh2Connection, relays
// the connection's events, and keeps the registry of the channel components
// (QbSSHChannel.h) that use it.
//
// Typical use:
//   TQbSSHClient client;  client.SetHostName(u"db-gateway"); client.SetUser(u"me");
//   client.SetPassword(u"..."); client.SetKeyStorage(&storage);  client.Connect();
//   TQbSSHChannel channel;  channel.SetClient(&client);  channel.SetDirect(true);
//   channel.SetDestHost(u"127.0.0.1");  channel.SetDestPort(3306);  channel.Connect();
//   channel.WriteBuffer(...);  channel.ReadBuffer(...);  channel.Disconnect();
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "security/ssh/QbSSHUtils.h"
#include "transport/NXVio.h"

namespace ombrix {

class TListRWFlows;
class TQbKey;
class TQbSSHChannel;
class TQbSSHClient;
class TQbStorage;
class TSsh2Connection;
struct TChannelRequest;

class TQbSSHClientOptions {
public:
  static constexpr const char* DefaultClientVersion = "SSH-2.0-Ombrix_10.5";

  explicit TQbSSHClientOptions(TQbSSHClient* Owner) : FOwner(Owner) {}
  TQbSSHClientOptions(const TQbSSHClientOptions&) = delete;
  TQbSSHClientOptions& operator=(const TQbSSHClientOptions&) = delete;
  // Copies every setting through the setters.
  void Assign(const TQbSSHClientOptions& Source);

  const AnsiString& RekeyLimit() const { return FRekeyLimit; }
  // Upper-cased and trimmed; a text that is not a size raises and keeps the
  // old value.
  void SetRekeyLimit(const AnsiString& Value);
  int32_t ServerAliveCountMax() const { return FServerAliveCountMax; }
  void SetServerAliveCountMax(int32_t Value);
  int32_t ServerAliveInterval() const { return FServerAliveInterval; }
  void SetServerAliveInterval(int32_t Value);
  const WideString& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const WideString& Value);
  bool TCPKeepAlive() const { return FTCPKeepAlive; }
  void SetTCPKeepAlive(bool Value);
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion Value);
  const AnsiString& ClientVersion() const { return FClientVersion; }
  void SetClientVersion(const AnsiString& Value);
  int32_t MsgIgnoreRate() const { return FMsgIgnoreRate; }
  // Stored as its absolute value modulo 101.
  void SetMsgIgnoreRate(int32_t Value);
  int32_t SocketReceiveBufferSize() const { return FSocketReceiveBufferSize; }
  void SetSocketReceiveBufferSize(int32_t Value);
  int32_t SocketSendBufferSize() const { return FSocketSendBufferSize; }
  void SetSocketSendBufferSize(int32_t Value);

private:
  void CheckInactive();

  TQbSSHClient* FOwner;
  AnsiString FRekeyLimit;
  int32_t FServerAliveCountMax = 3;
  int32_t FServerAliveInterval = 0;
  WideString FBindAddress;
  bool FTCPKeepAlive = true;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  AnsiString FClientVersion = DefaultClientVersion;
  int32_t FMsgIgnoreRate = 0;
  int32_t FSocketReceiveBufferSize = 32768;
  int32_t FSocketSendBufferSize = 32768;
};

// The HTTP tunnel's transport, installed by the HTTP module; without it an
// enabled HttpOptions makes connecting fail.
using TQbSSHHttpTunnelFactory = std::function<std::unique_ptr<TNXVio>(
    const THttpOptions& HttpOptions, const TProxyOptions& ProxyOptions, const WideString& Host, int32_t Port,
    TIPVersion IPVersion)>;

class TQbSSHClient {
public:
  using TNotifyEvent = std::function<void(TQbSSHClient* Sender)>;
  // Called for each registered object when the client connects or
  // disconnects; Detach when the client is destroyed.
  using TConnectChange = std::function<void(void* Object, TQbSSHClient* Client, bool Connecting)>;

  TQbSSHClient();
  // Detaches every registered channel component, then disconnects.
  virtual ~TQbSSHClient();
  TQbSSHClient(const TQbSSHClient&) = delete;
  TQbSSHClient& operator=(const TQbSSHClient&) = delete;

  // ---- settings (a change while connected raises seClientOpened)
  TQbSSHCiphers& CiphersClient() { return FCiphersClient; }
  TQbSSHCiphers& CiphersServer() { return FCiphersServer; }
  TQbSSHHMacAlgorithms& HMACAlgorithms() { return FHMACAlgorithms; }
  TQbSSHKeyExchangeAlgorithms& KeyExchangeAlgorithms() { return FKeyExchangeAlgorithms; }
  TQbSSHHostKeyAlgorithms& HostKeyAlgorithms() { return FHostKeyAlgorithms; }
  void SetCiphersClient(const TQbSSHCiphers& Value);
  void SetCiphersServer(const TQbSSHCiphers& Value);
  void SetHMACAlgorithms(const TQbSSHHMacAlgorithms& Value);
  void SetKeyExchangeAlgorithms(const TQbSSHKeyExchangeAlgorithms& Value);
  void SetHostKeyAlgorithms(const TQbSSHHostKeyAlgorithms& Value);
  TQbSSHAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TQbSSHAuthentication Value);
  const WideString& HostName() const { return FHostName; }
  void SetHostName(const WideString& Value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t Value);
  const WideString& User() const { return FUser; }
  void SetUser(const WideString& Value);
  const WideString& Password() const { return FPassword; }
  void SetPassword(const WideString& Value);
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  // A point on the monotonic clock (TNXVio::MonotonicNowMs; 0: none) that
  // bounds the next connects as a whole (TCP connect, key exchange and
  // authentication) besides Timeout.
  int64_t ConnectDeadline() const { return FConnectDeadline; }
  void SetConnectDeadline(int64_t MonotonicMs) { FConnectDeadline = MonotonicMs; }
  TQbSSHClientOptions& Options() { return FOptions; }
  THttpOptions& HttpOptions() { return FHttpOptions; }
  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  void SetHttpOptions(const THttpOptions& Value);
  void SetProxyOptions(const TProxyOptions& Value);
  TQbStorage* KeyStorage() const { return FKeyStorage; }
  // Not owned; changing it disconnects the client.
  void SetKeyStorage(TQbStorage* Value);
  const WideString& PrivateKeyName() const { return FPrivateKeyName; }
  void SetPrivateKeyName(const WideString& Value);
  const WideString& HostKeyName() const { return FHostKeyName; }
  void SetHostKeyName(const WideString& Value);
  // Copies the settings (not the events) into Dest.
  void AssignTo(TQbSSHClient& Dest) const;
  // Raises seClientOpened while connected.
  void CheckInactive();
  // Puts the options' socket buffer sizes on the live TCP socket.
  void ApplySocketBuffers();

  // ---- connecting
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }
  virtual bool GetConnected();
  virtual void SetConnected(bool Value);
  // The server's identification line, empty without a connection.
  AnsiString GetServerVersion();
  // The live connection or null.
  TSsh2Connection* Connection();
  TQbSSHClientInfo& ClientInfo() { return FClientInfo; }
  // The host key accepted by OnServerKeyValidate in the last connect, or null.
  TQbKey* AcceptedHostKey();

  // ---- channel components
  void RegisterClient(void* Object, TConnectChange OnConnectChange, std::function<void()> Detach = nullptr);
  void UnregisterClient(void* Object);
  int32_t GetChannelCount();
  // A new channel component without owner (forwarded connections use it).
  virtual std::unique_ptr<TQbSSHChannel> CreateSSHChannel();
  TListRWFlows& Flows() { return *FFlows; }

  static void SetHttpTunnelFactory(TQbSSHHttpTunnelFactory Factory);
  // The host-key names offered for Algorithms: the names of Expected's
  // type first (for RSA rsa-sha2-512, rsa-sha2-256, ssh-rsa), then
  // ssh-ed25519, the ecdsa-sha2 names (nistp256, 384, 521), rsa-sha2-512,
  // rsa-sha2-256, ssh-rsa and ssh-dss, each only when Algorithms has it.
  static AnsiString HostKeyOffer(const TQbSSHHostKeyAlgorithms& Algorithms, TQbKey* Expected);

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;
  std::function<void(TQbSSHClient* Sender, const WideString& Banner)> OnBanner;
  // NewServerKey is the server's key; Accept starts false.
  std::function<void(TQbSSHClient* Sender, TQbKey* NewServerKey, bool& Accept)> OnServerKeyValidate;
  std::function<void(TQbSSHClient* Sender, const WideString& Name, const WideString& Instruction,
                     const std::vector<WideString>& Prompts, std::vector<WideString>& Responses)>
      OnAuthenticationPrompt;

protected:
  virtual std::unique_ptr<TNXVio> CreateVio();
  virtual void DoConnect();
  virtual void DoDisconnect();
  // A direct channel component that confirms the server's channel.
  virtual std::unique_ptr<TQbSSHChannel> NewSSHChannel(const TChannelRequest& Request);
  // A channel the server opened for a remote forwarding: connects to its
  // destination and copies both ways (on the connection's receive thread).
  virtual void EstablishPortForwarding(TChannelRequest& Request);
  void SendConnectEvent(bool Connecting);

private:
  void DoServerKeyValidation(TQbKey* Key, bool& Accept);

  TQbSSHCiphers FCiphersClient;
  TQbSSHCiphers FCiphersServer;
  TQbSSHHMacAlgorithms FHMACAlgorithms;
  TQbSSHKeyExchangeAlgorithms FKeyExchangeAlgorithms;
  TQbSSHHostKeyAlgorithms FHostKeyAlgorithms;
  TQbSSHAuthentication FAuthentication = TQbSSHAuthentication::atPassword;
  WideString FHostName;
  int32_t FPort = 22;
  WideString FUser;
  WideString FPassword;
  int32_t FTimeout = 30;
  int64_t FConnectDeadline = 0;
  TQbSSHClientOptions FOptions{this};
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  TQbStorage* FKeyStorage = nullptr;
  WideString FPrivateKeyName;
  WideString FHostKeyName;

  TQbSSHClientInfo FClientInfo;
  std::recursive_mutex FLock;  // connecting, disconnecting, the connected test
  std::unique_ptr<TNXVio> FVio;
  std::unique_ptr<TSsh2Connection> FConnection;
  bool FHostKeyAccepted = false;
  std::unique_ptr<TQbKey> FAcceptedHostKey;

  struct TRegistered {
    void* Object;
    TConnectChange OnConnectChange;
    std::function<void()> Detach;
  };
  std::recursive_mutex FRegistryLock;
  std::vector<TRegistered> FRegistered;
  std::unique_ptr<TListRWFlows> FFlows;
};

}  // namespace ombrix
