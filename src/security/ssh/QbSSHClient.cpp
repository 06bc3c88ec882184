/*
 * Builds, holds and tears down one SSH connection together with the transport under it.
 * SetConnected raises the events around DoConnect, which creates a transport, turns the settings
 * into connection parameters, runs the handshake and stores both objects only once that has
 * succeeded. DoDisconnect releases them in a fixed order: forwarding copies, connection, TCP
 * information, transport. FLock guards the connection and its transport, FRegistryLock the list of
 * components that are told about connects and disconnects. Channels opened by the server arrive on
 * the receive thread and keep clear of FLock.
 */
#include "security/ssh/QbSSHClient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClientStorage.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

namespace {

// Cuts off spaces and control characters such as tabs and line ends, so " 1g\n" becomes "1g". Text
// made of nothing else comes back empty, because b then runs up to e.
template <class S>
S Trimmed(const S& Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] <= ' ') ++b;
  while (e > b && Text[e - 1] <= ' ') --e;
  return Text.substr(b, e - b);
}

// A local static is built on first use, so a factory can be installed even while other global
// objects are still being initialised.
std::mutex& TunnelFactoryLock() {
  static std::mutex m;
  return m;
}

// The caller must hold TunnelFactoryLock while it uses the reference. The function is empty until
// SetHttpTunnelFactory stores one.
TQbSSHHttpTunnelFactory& TunnelFactory() {
  static TQbSSHHttpTunnelFactory f;
  return f;
}

TQbKey* FindStoredKey(TQbStorage* Storage, const WideString& Name) {
  return FindStoredSshKey(Storage, WideToUtf8(Name));
}

// Empty names are dropped. For "ab,,c" the commas found are 2 and 3, then the search fails and is
// capped at the length 5; at goes 0, 3, 4, 6 and the result is "ab" and "c". The cap is what lets
// the last name in and ends the loop.
std::vector<AnsiString> SplitNames(const AnsiString& List) {
  std::vector<AnsiString> out;
  size_t at = 0;
  while (at <= List.size()) {
    const size_t comma = std::min(List.find(',', at), List.size());
    if (comma > at) out.push_back(List.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

// The SSH type name of a key's blob ("ssh-ed25519", "ecdsa-sha2-nistp256",
// "ssh-rsa", "ssh-dss"); empty when the key has none.
AnsiString KeyTypeName(TQbKey& Key) {
  // The public key blob starts with its type as a length-prefixed string. A key that cannot be
  // written as such a blob gives an empty name, which makes HostKeyOffer fall back to its general
  // order instead of failing the connect.
  try {
    const TBytes blob = Key.GetSSHKeyData();
    TSSHDataReader r(blob);
    const TBytes name = r.ReadString();
    return AnsiString(name.begin(), name.end());
  } catch (const Exception&) {
    return AnsiString();
  }
}

}  // namespace

// Joins three rankings, the expected key's names, the fixed preference and the enabled names, then
// keeps the first occurrence of each enabled name. With ssh-ed25519 and ssh-rsa enabled the offer
// is "ssh-ed25519,ssh-rsa", but with an RSA key expected it is "ssh-rsa,ssh-ed25519". No enabled
// algorithm gives an empty offer.
AnsiString TQbSSHClient::HostKeyOffer(const TQbSSHHostKeyAlgorithms& Algorithms, TQbKey* Expected) {
  std::vector<AnsiString> names;
  for (int32_t i = 0; i < Algorithms.Count(); ++i)
    for (const AnsiString& n : SplitNames(CipherFactory::PublicKeyAlgorithmToSSH2ListName(Algorithms.Item(i)->Algorithm)))
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
  std::vector<AnsiString> first;
  if (Expected) {
    const AnsiString type = KeyTypeName(*Expected);
    // An RSA blob says "ssh-rsa" whichever hash signs with it, so the one type stands for three
    // algorithm names, the SHA-2 ones first.
    if (type == "ssh-rsa")
      first = {"rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"};
    else if (!type.empty())
      first = {type};
  }
  static const char* const preference[] = {"ssh-ed25519",  "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384",
                                           "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256",
                                           "ssh-rsa",      "ssh-dss"};
  std::vector<AnsiString> order = first;
  for (const char* n : preference) order.push_back(n);
  for (const AnsiString& n : names) order.push_back(n);  // names without a rank keep their place, last
  AnsiString offer;
  std::vector<AnsiString> taken;
  for (const AnsiString& n : order) {
    // The expected key's type and the preference list can only reorder what is enabled; a name
    // that is not enabled is dropped here.
    if (std::find(names.begin(), names.end(), n) == names.end()) continue;
    if (std::find(taken.begin(), taken.end(), n) != taken.end()) continue;
    taken.push_back(n);
    if (!offer.empty()) offer += ",";
    offer += n;
  }
  return offer;
}

// ---------------------------------------------------------------------------
// TQbSSHClientOptions

void TQbSSHClientOptions::CheckInactive() {
  // Options without an owner can be changed at any time.
  if (FOwner) FOwner->CheckInactive();
}

// Goes through the setters, so their checks apply. With a connected owner the first differing
// setting raises before anything has changed; if just the buffer sizes differ, they are taken over
// and applied to the open socket.
void TQbSSHClientOptions::Assign(const TQbSSHClientOptions& Source) {
  if (&Source == this) return;
  SetRekeyLimit(Source.FRekeyLimit);
  SetServerAliveCountMax(Source.FServerAliveCountMax);
  SetServerAliveInterval(Source.FServerAliveInterval);
  SetBindAddress(Source.FBindAddress);
  SetTCPKeepAlive(Source.FTCPKeepAlive);
  SetIPVersion(Source.FIPVersion);
  SetClientVersion(Source.FClientVersion);
  SetMsgIgnoreRate(Source.FMsgIgnoreRate);
  SetSocketReceiveBufferSize(Source.FSocketReceiveBufferSize);
  SetSocketSendBufferSize(Source.FSocketSendBufferSize);
}

void TQbSSHClientOptions::SetRekeyLimit(const AnsiString& Value) {
  AnsiString text = Trimmed(Value);
  // Compared and stored in upper case, so "1g" counts as equal to a stored "1G" and does not raise
  // on an open connection.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (text == FRekeyLimit) return;
  GetRekeyLimitSize(text);  // an invalid text raises before anything changes
  CheckInactive();
  FRekeyLimit = text;
}

void TQbSSHClientOptions::SetServerAliveCountMax(int32_t Value) {
  if (Value == FServerAliveCountMax) return;
  CheckInactive();
  FServerAliveCountMax = Value;
}

void TQbSSHClientOptions::SetServerAliveInterval(int32_t Value) {
  if (Value == FServerAliveInterval) return;
  CheckInactive();
  FServerAliveInterval = Value;
}

void TQbSSHClientOptions::SetBindAddress(const WideString& Value) {
  const WideString v = Trimmed(Value);
  if (v == FBindAddress) return;
  CheckInactive();
  FBindAddress = v;
}

void TQbSSHClientOptions::SetTCPKeepAlive(bool Value) {
  if (Value == FTCPKeepAlive) return;
  CheckInactive();
  FTCPKeepAlive = Value;
}

void TQbSSHClientOptions::SetIPVersion(TIPVersion Value) {
  if (Value == FIPVersion) return;
  CheckInactive();
  FIPVersion = Value;
}

void TQbSSHClientOptions::SetClientVersion(const AnsiString& Value) {
  if (Value == FClientVersion) return;
  CheckInactive();
  FClientVersion = Value;
}

void TQbSSHClientOptions::SetMsgIgnoreRate(int32_t Value) {
  // Brings the value into 0 to 100: -30 becomes 30, 100 stays, 150 becomes 49. Widening to 64 bits
  // first keeps the absolute value of the smallest int32_t from overflowing.
  const int32_t v = static_cast<int32_t>(std::llabs(static_cast<int64_t>(Value)) % 101);
  if (v == FMsgIgnoreRate) return;
  CheckInactive();
  FMsgIgnoreRate = v;
}

// May change while connected. The value is stored first because ApplySocketBuffers reads it back
// from the options; zero or less is stored but leaves an open socket as it is.
void TQbSSHClientOptions::SetSocketReceiveBufferSize(int32_t Value) {
  FSocketReceiveBufferSize = Value;
  if (FOwner && Value > 0) FOwner->ApplySocketBuffers();
}

void TQbSSHClientOptions::SetSocketSendBufferSize(int32_t Value) {
  FSocketSendBufferSize = Value;
  if (FOwner && Value > 0) FOwner->ApplySocketBuffers();
}

// ---------------------------------------------------------------------------
// TQbSSHClient

TQbSSHClient::TQbSSHClient() : FFlows(std::make_unique<TListRWFlows>()) {
  FCiphersClient.SetAlgorithms(DefaultSSHCiphers());
  FCiphersServer.SetAlgorithms(DefaultSSHCiphers());
  FHMACAlgorithms.SetAlgorithms(DefaultSSHHMacAlgorithms());
  FKeyExchangeAlgorithms.SetAlgorithms(DefaultSSHKeyExchangeAlgorithms());
  FHostKeyAlgorithms.SetAlgorithms(DefaultSSHHostKeyAlgorithms());
  // The HTTP options work with this client's own proxy options, so a later SetProxyOptions reaches
  // the tunnel as well.
  FHttpOptions.SetProxyOptions(&FProxyOptions);
}

TQbSSHClient::~TQbSSHClient() {
  // Channel components leave (each disconnects); others are only removed.
  for (;;) {
    std::function<void()> detach;
    {
      std::lock_guard<std::recursive_mutex> g(FRegistryLock);
      if (FRegistered.empty()) break;
      // Copied, because unregistering during the call erases the entry that holds the function.
      // The call itself is made after the registry lock is released.
      detach = FRegistered.back().Detach;
      if (!detach) FRegistered.pop_back();
    }
    if (detach) {
      try {
        detach();
      } catch (...) {
      }
      std::lock_guard<std::recursive_mutex> g(FRegistryLock);
      // A detach that did not unregister is not called again.
      if (!FRegistered.empty() && FRegistered.back().Detach) FRegistered.pop_back();
    }
  }
  // Goes straight to DoDisconnect, so BeforeDisconnect and the components' connect-change handlers
  // do not run during destruction.
  try {
    DoDisconnect();
  } catch (...) {
  }
}

void TQbSSHClient::CheckInactive() {
  if (GetConnected()) RaiseQbError(TQbErrorCode::seClientOpened);
}

// The algorithm lists are not compared first: while connected, even an equal list raises
// seClientOpened. The single-value setters below let an unchanged value pass.
void TQbSSHClient::SetCiphersClient(const TQbSSHCiphers& Value) {
  CheckInactive();
  FCiphersClient.Assign(Value);
}
void TQbSSHClient::SetCiphersServer(const TQbSSHCiphers& Value) {
  CheckInactive();
  FCiphersServer.Assign(Value);
}
void TQbSSHClient::SetHMACAlgorithms(const TQbSSHHMacAlgorithms& Value) {
  CheckInactive();
  FHMACAlgorithms.Assign(Value);
}
void TQbSSHClient::SetKeyExchangeAlgorithms(const TQbSSHKeyExchangeAlgorithms& Value) {
  CheckInactive();
  FKeyExchangeAlgorithms.Assign(Value);
}
void TQbSSHClient::SetHostKeyAlgorithms(const TQbSSHHostKeyAlgorithms& Value) {
  CheckInactive();
  FHostKeyAlgorithms.Assign(Value);
}

void TQbSSHClient::SetAuthentication(TQbSSHAuthentication Value) {
  if (Value == FAuthentication) return;
  CheckInactive();
  FAuthentication = Value;
}

void TQbSSHClient::SetHostName(const WideString& Value) {
  const WideString v = Trimmed(Value);
  if (v == FHostName) return;
  CheckInactive();
  FHostName = v;
}

void TQbSSHClient::SetPort(int32_t Value) {
  if (Value == FPort) return;
  CheckInactive();
  FPort = Value;
}

void TQbSSHClient::SetUser(const WideString& Value) {
  const WideString v = Trimmed(Value);
  if (v == FUser) return;
  CheckInactive();
  FUser = v;
}

void TQbSSHClient::SetPassword(const WideString& Value) {
  const WideString v = Trimmed(Value);
  if (v == FPassword) return;
  CheckInactive();
  // The old characters are overwritten before the assignment, which may release their buffer
  // without clearing it.
  std::fill(FPassword.begin(), FPassword.end(), u'\0');
  FPassword = v;
}

void TQbSSHClient::SetTimeout(int32_t Value) {
  if (Value == FTimeout) return;
  CheckInactive();
  FTimeout = Value;
}

// Copied field by field, which leaves the proxy options set by the constructor in place.
void TQbSSHClient::SetHttpOptions(const THttpOptions& Value) {
  CheckInactive();
  FHttpOptions.Enabled = Value.Enabled;
  FHttpOptions.Url = Value.Url;
  FHttpOptions.Username = Value.Username;
  FHttpOptions.Password = Value.Password;
  FHttpOptions.TrustServerCertificate = Value.TrustServerCertificate;
}

void TQbSSHClient::SetProxyOptions(const TProxyOptions& Value) {
  CheckInactive();
  FProxyOptions.Assign(Value);
}

// Ends an open connection instead of raising. Null is accepted here; the next DoConnect then
// raises seStorageNoSet.
void TQbSSHClient::SetKeyStorage(TQbStorage* Value) {
  if (Value == FKeyStorage) return;
  Disconnect();
  FKeyStorage = Value;
}

// Taken as given, without trimming. An empty name makes DoConnect look for a key stored under the
// user name, as an empty host key name makes it look under the host name.
void TQbSSHClient::SetPrivateKeyName(const WideString& Value) {
  if (Value == FPrivateKeyName) return;
  CheckInactive();
  FPrivateKeyName = Value;
}

void TQbSSHClient::SetHostKeyName(const WideString& Value) {
  if (Value == FHostKeyName) return;
  CheckInactive();
  FHostKeyName = Value;
}

// SetCiphersClient comes first and checks without comparing, so a connected Dest raises before any
// setting is copied. The key storage is shared by pointer; event handlers and registered
// components stay behind.
void TQbSSHClient::AssignTo(TQbSSHClient& Dest) const {
  if (&Dest == this) return;
  Dest.SetCiphersClient(FCiphersClient);
  Dest.SetCiphersServer(FCiphersServer);
  Dest.SetHMACAlgorithms(FHMACAlgorithms);
  Dest.SetKeyExchangeAlgorithms(FKeyExchangeAlgorithms);
  Dest.SetHostKeyAlgorithms(FHostKeyAlgorithms);
  Dest.SetAuthentication(FAuthentication);
  Dest.FOptions.Assign(FOptions);
  Dest.SetHttpOptions(FHttpOptions);
  Dest.SetProxyOptions(FProxyOptions);
  Dest.SetHostName(FHostName);
  Dest.SetPort(FPort);
  Dest.SetUser(FUser);
  Dest.SetPassword(FPassword);
  Dest.SetTimeout(FTimeout);
  Dest.SetKeyStorage(FKeyStorage);
  Dest.SetPrivateKeyName(FPrivateKeyName);
  Dest.SetHostKeyName(FHostKeyName);
}

// One factory serves all clients of the process. Storing an empty one makes CreateVio raise for
// clients with the HTTP tunnel enabled.
void TQbSSHClient::SetHttpTunnelFactory(TQbSSHHttpTunnelFactory Factory) {
  std::lock_guard<std::mutex> g(TunnelFactoryLock());
  TunnelFactory() = std::move(Factory);
}

// ---- connecting

bool TQbSSHClient::GetConnected() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // A connection that the server has ended still exists here until the next DoDisconnect, but no
  // longer counts as connected.
  return FConnection && !FConnection->GetClosed();
}

// The client keeps ownership: the pointer is valid until the next DoDisconnect, which a reconnect
// also runs.
TSsh2Connection* TQbSSHClient::Connection() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FConnection.get();
}

// Null unless the handler accepted a key since the last SetConnected(true) began. The key object
// belongs to the client and is overwritten by a later acceptance.
TQbKey* TQbSSHClient::AcceptedHostKey() { return FHostKeyAccepted ? FAcceptedHostKey.get() : nullptr; }

AnsiString TQbSSHClient::GetServerVersion() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FConnection ? FConnection->Parameters().ServerVersion : AnsiString();
}

void TQbSSHClient::SetConnected(bool Value) {
  // Held through the event handlers and the whole connect. The mutex is recursive, so handlers on
  // this thread can call back into the client, while GetConnected on another thread waits.
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!Value) {
    if (!GetConnected()) {
      DoDisconnect();  // a connection the server ended is freed here
      return;
    }
    if (BeforeDisconnect) BeforeDisconnect(this);
    // The components are told while the connection still stands, so they can close their channels
    // over it.
    SendConnectEvent(false);
    DoDisconnect();
    return;
  }
  if (GetConnected()) return;
  if (BeforeConnect) BeforeConnect(this);
  // Cleared once per connect and not between the two attempts below: the second one needs the key
  // accepted in the first, and a later connect must not inherit it.
  FHostKeyAccepted = false;
  try {
    DoConnect();
  } catch (const EQbError& e) {
    // A host key the application accepted during a failed attempt is
    // expected by one more attempt, which asks no second question.
    if (GetConnected() || !FHostKeyAccepted || e.ErrorCode() == TQbErrorCode::seAuthenticationFailed) throw;
    DoConnect();
  }
  // The components hear of the connection before the application's AfterConnect handler runs.
  SendConnectEvent(true);
  if (AfterConnect) AfterConnect(this);
}

void TQbSSHClient::DoDisconnect() {
  std::unique_ptr<TSsh2Connection> connection;
  std::unique_ptr<TNXVio> vio;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Moving both out empties the members, so GetConnected answers false during the rest of the
    // teardown and a second call finds nothing to release.
    connection = std::move(FConnection);
    vio = std::move(FVio);
  }
  // The copies end first, while their channels' connection still exists.
  FFlows->FreeAllThreads();
  // The connection works on the transport through a plain pointer, so it has to end before vio
  // does.
  connection.reset();
  // The information's TCP connection object hands the transport its close
  // event back: it goes before the transport.
  TQbSSHConnectionInfoUtils::SetTCPConnection(FClientInfo, nullptr);
  vio.reset();
}

// Answers a transport that is not connected yet, because DoConnect still sets time-outs and the
// bind address on it.
std::unique_ptr<TNXVio> TQbSSHClient::CreateVio() {
  const WideString host = FHostName.empty() ? WideString(u"localhost") : FHostName;
  if (FHttpOptions.Enabled) {
    TQbSSHHttpTunnelFactory factory;
    {
      std::lock_guard<std::mutex> g(TunnelFactoryLock());
      // Copied under the lock and called outside it, so creating a tunnel does not hold up another
      // client or a change of factory.
      factory = TunnelFactory();
    }
    if (!factory) throw SocketException("The HTTP tunnel is not available in this build");
    return factory(FHttpOptions, FProxyOptions, host, FPort, FOptions.IPVersion());
  }
  auto vio = std::make_unique<TNXVioTcp>(&FProxyOptions, WideString(), host, FPort, FOptions.IPVersion());
  vio->SetHopName(u"SSH server");
  return vio;
}

// Covers a connection that is already up; during DoConnect FVio is still empty, so DoConnect sets
// the same options itself. A transport that is not plain TCP gives a null cast and is left alone.
void TQbSSHClient::ApplySocketBuffers() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto* tcp = dynamic_cast<TNXVioTcp*>(FVio.get());
  if (!tcp || !FConnection || FConnection->GetClosed()) return;
  if (FOptions.SocketReceiveBufferSize() > 0)
    tcp->SetSocketOption(SOL_SOCKET, SO_RCVBUF, FOptions.SocketReceiveBufferSize());
  if (FOptions.SocketSendBufferSize() > 0)
    tcp->SetSocketOption(SOL_SOCKET, SO_SNDBUF, FOptions.SocketSendBufferSize());
}

void TQbSSHClient::DoConnect() {
  // The default is written back, so the port property reads 22 after a connect with 0.
  if (FPort == 0) FPort = 22;
  if (!FKeyStorage) RaiseQbError(TQbErrorCode::seStorageNoSet);
  if (FUser.empty()) RaiseQbError(TQbErrorCode::seEmptyUsername);
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Clears what a connection ended by the server has left behind, before a new one takes its
  // place.
  DoDisconnect();
  std::unique_ptr<TNXVio> vio = CreateVio();
  // A failed attempt drops the information's TCP connection object before
  // the transport it wraps.
  struct TInfoGuard {
    TQbSSHClientInfo& Info;
    bool Keep = false;
    ~TInfoGuard() {
      if (!Keep) TQbSSHConnectionInfoUtils::SetTCPConnection(Info, nullptr);
    }
  } infoGuard{FClientInfo};
  vio->SetTimeout(TNXVio::SecondsWithin(FTimeout, FConnectDeadline));
  // Limits the connect and the handshake together; zero means no deadline. It is lifted again once
  // the connection is up.
  vio->SetDeadline(FConnectDeadline);
  auto* tcp = dynamic_cast<TNXVioTcp*>(vio.get());
  // A socket has to be bound to its local address before it connects.
  if (tcp && !FOptions.BindAddress().empty()) tcp->SetBindAddress(FOptions.BindAddress());
  vio->Connect();
  if (tcp) {
    tcp->SetSocketOption(SOL_SOCKET, SO_KEEPALIVE, FOptions.TCPKeepAlive() ? 1 : 0);
    if (FOptions.SocketReceiveBufferSize() > 0)
      tcp->SetSocketOption(SOL_SOCKET, SO_RCVBUF, FOptions.SocketReceiveBufferSize());
    if (FOptions.SocketSendBufferSize() > 0)
      tcp->SetSocketOption(SOL_SOCKET, SO_SNDBUF, FOptions.SocketSendBufferSize());
  }

  TQbSSHConnectionInfoUtils::SetCiphersClient(FClientInfo, FCiphersClient);
  TQbSSHConnectionInfoUtils::SetCiphersServer(FClientInfo, FCiphersServer);
  TQbSSHConnectionInfoUtils::SetHMACAlgorithms(FClientInfo, FHMACAlgorithms);
  TQbSSHConnectionInfoUtils::SetUser(FClientInfo, FUser);
  // Set after Connect and just for plain TCP. From here until Keep is set, infoGuard takes it out
  // again on each way out.
  if (tcp) TQbSSHConnectionInfoUtils::SetTCPConnection(FClientInfo, tcp);

  TSshConnectionParameters p;
  // The connection gets the address of the member, the same one NewSSHChannel hands to channels,
  // so the information must outlive both.
  p.ConnectionInfo = &FClientInfo;
  p.Random = SystemRandom();
  if (!p.Random) throw Exception(QbErrorMessage(TQbErrorCode::seInternalError));
  // The order counts: SSH takes the first method of the client's list that the server supports
  // too.
  AnsiString kex;
  for (int32_t i = 0; i < FKeyExchangeAlgorithms.Count(); ++i) {
    if (!kex.empty()) kex += ",";
    kex += CipherFactory::KeyExchangeAlgorithmToSSH2Name(FKeyExchangeAlgorithms.Item(i)->Algorithm);
  }
  p.KeyExchangeAlgorithms = kex;
  p.CompressionClient = "none";
  p.CompressionServer = "none";
  p.Authentication = FAuthentication;
  p.User = FUser;
  p.Password = FPassword;
  const WideString host = FHostName.empty() ? WideString(u"localhost") : FHostName;
  // On the second attempt the key just accepted takes precedence over the storage, which does not
  // have it. Otherwise the key is looked up by FHostKeyName, or by the host name when that is
  // empty; with both empty the name is "localhost".
  p.HostKey = FHostKeyAccepted && FAcceptedHostKey
                  ? FAcceptedHostKey.get()
                  : FindStoredKey(FKeyStorage, FHostKeyName.empty() ? host : FHostKeyName);
  // With no key name set, user "deploy" gets the key stored as "deploy".
  p.PrivateKey = FindStoredKey(FKeyStorage, FPrivateKeyName.empty() ? FUser : FPrivateKeyName);
  // The expected key's algorithm first, so that a server with several host
  // keys shows the one that is known.
  p.HostKeyAlgorithms = HostKeyOffer(FHostKeyAlgorithms, p.HostKey);
  p.RekeyLimit = GetRekeyLimitSize(FOptions.RekeyLimit());
  p.ServerAliveCountMax = FOptions.ServerAliveCountMax();
  p.ServerAliveInterval = FOptions.ServerAliveInterval();
  p.ClientVersion = FOptions.ClientVersion();
  p.MsgIgnoreRate = FOptions.MsgIgnoreRate();
  // This handler looks at OnBanner when it is called, so one assigned later still works.
  // OnServerKeyValidate and OnAuthenticationPrompt are passed on only if set at this point;
  // assigning them later takes effect with the next connect.
  p.OnBanner = [this](void*, const WideString& Banner) {
    if (OnBanner) OnBanner(this, Banner);
  };
  // Without a handler nothing but the expected key passes, and a server
  // showing another key is refused before its signature is checked.
  if (OnServerKeyValidate)
    p.OnServerKeyValidate = [this](void*, TQbKey* Key, bool& Accept) { DoServerKeyValidation(Key, Accept); };
  p.AfterDisconnect = [this](void*) {
    if (AfterDisconnect) AfterDisconnect(this);
  };
  p.OnChannelOpenRequest = [this](TChannelRequest& Request) { EstablishPortForwarding(Request); };
  if (OnAuthenticationPrompt)
    p.OnAuthenticationPrompt = [this](void*, const WideString& Name, const WideString& Instruction,
                                      const std::vector<WideString>& Prompts, std::vector<WideString>& Responses) {
      OnAuthenticationPrompt(this, Name, Instruction, Prompts, Responses);
    };

  // Declared after vio and infoGuard, so a failed handshake destroys the connection first, then
  // clears the TCP information, then frees the transport, the same order as in DoDisconnect.
  auto connection = std::make_unique<TSsh2Connection>(p);
  // A server that takes the TCP connection and closes it before the
  // handshake ends (another service on that port, a server that refuses
  // this client) leaves only the socket's text, a clean close or a reset
  // as it happens to come: the hop that closed it is named after it.
  // A socket's text of several lines ends with its code line: the hop goes
  // on a line of its own after it.
  // A server that kept silent until the connect's deadline did not close
  // anything: it is named as the hop that did not answer in time.
  auto closedBy = [&](const char* text) {
    const std::string first(text);
    const bool late = vio->LastErrorCode() == ETIMEDOUT ||
                      (FConnectDeadline != 0 && TNXVio::MonotonicNowMs() >= FConnectDeadline);
    // "reset" becomes "reset; tried localhost port 22 (the SSH server), which closed the
    // connection during the SSH handshake".
    return first + (first.find('\n') != std::string::npos ? "\r\n" : "; ") + "tried " + WideToUtf8(host) +
           " port " + std::to_string(FPort) +
           (late ? " (the SSH server), which did not complete the SSH handshake within the connection time-out"
                 : " (the SSH server), which closed the connection during the SSH handshake");
  };
  try {
    connection->Connect(vio.get());
  } catch (const EQbError& e) {
    // Other errors, such as a failed authentication, already name their cause and pass unchanged.
    if (e.ErrorCode() != TQbErrorCode::seSocketClosed) throw;
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    throw EQbError::CreateFmt("%s", {std::string_view(closedBy(e.what()))}, TQbErrorCode::seSocketClosed);
  } catch (const SocketException& e) {
    throw SocketException(std::string_view(closedBy(e.what())), e.ErrorCode());
  }
  // Idle channels are normal: after set-up the receive loop waits without
  // limit (keep-alive, when asked for, finds a dead server).
  vio->SetDeadline(0);
  vio->SetReceiveTimeout(0);
  infoGuard.Keep = true;
  // Stored last: until here a failure leaves the client without a connection, and GetConnected
  // answers false to handlers called during the handshake.
  FVio = std::move(vio);
  FConnection = std::move(connection);
}

void TQbSSHClient::DoServerKeyValidation(TQbKey* Key, bool& Accept) {
  const bool before = Accept;
  if (OnServerKeyValidate) OnServerKeyValidate(this, Key, Accept);
  // Only a refusal turned into an acceptance is recorded. A key that arrives accepted needs no
  // second attempt on its account.
  if (Accept && !before && Key) {
    if (!FAcceptedHostKey) FAcceptedHostKey = std::make_unique<TQbKey>();
    // A copy is kept because the second attempt runs on a new connection, after the one that
    // delivered Key is gone.
    FAcceptedHostKey->Assign(*Key);
    FHostKeyAccepted = true;
  }
}

// ---- registry

void TQbSSHClient::RegisterClient(void* Object, TConnectChange OnConnectChange, std::function<void()> Detach) {
  std::lock_guard<std::recursive_mutex> g(FRegistryLock);
  // Later entries are notified first. Registering an object twice makes two entries, and
  // UnregisterClient removes one per call, the older first.
  FRegistered.push_back({Object, std::move(OnConnectChange), std::move(Detach)});
}

void TQbSSHClient::UnregisterClient(void* Object) {
  std::lock_guard<std::recursive_mutex> g(FRegistryLock);
  for (auto it = FRegistered.begin(); it != FRegistered.end(); ++it) {
    if (it->Object != Object) continue;
    FRegistered.erase(it);
    return;
  }
}

// Counts registry entries, not open channels; entries without a detach function are included.
int32_t TQbSSHClient::GetChannelCount() {
  std::lock_guard<std::recursive_mutex> g(FRegistryLock);
  return static_cast<int32_t>(FRegistered.size());
}

void TQbSSHClient::SendConnectEvent(bool Connecting) {
  std::lock_guard<std::recursive_mutex> g(FRegistryLock);
  // Walks backwards by index because a handler may unregister itself. With three entries, if the
  // one at 2 leaves, the next index 1 is still right; if its handler removes all three, the check
  // below skips the rest. The entry is copied since erasing it would destroy the handler while it
  // runs.
  for (size_t i = FRegistered.size(); i-- > 0;) {
    if (i >= FRegistered.size()) continue;
    const TRegistered entry = FRegistered[i];
    if (entry.OnConnectChange) entry.OnConnectChange(entry.Object, this, Connecting);
  }
}

// ---- channels the server opens

std::unique_ptr<TQbSSHChannel> TQbSSHClient::CreateSSHChannel() { return std::make_unique<TQbSSHChannel>(); }

std::unique_ptr<TQbSSHChannel> TQbSSHClient::NewSSHChannel(const TChannelRequest& Request) {
  // The channel uses the connection directly, not through the client: it is
  // opened on the connection's receive thread, which must never wait for
  // the client's lock (a disconnect holding it waits for that thread).
  std::unique_ptr<TQbSSHChannel> channel = CreateSSHChannel();
  channel->SetConnectionOf(Request.Connection, &FClientInfo);
  channel->SetDirect(true);
  channel->SetTimeout(FTimeout);
  channel->SetDestHost(Request.DestHost);
  channel->SetDestPort(Request.DestPort);
  channel->SetChannelRequest(Request);
  return channel;
}

// Runs on the connection's receive thread. The target is connected first, so an unreachable one
// raises before the channel is connected, and both objects are freed on the way out. The null
// proxy options mean that the target is reached without the client's proxy.
void TQbSSHClient::EstablishPortForwarding(TChannelRequest& Request) {
  std::unique_ptr<TQbSSHChannel> channel = NewSSHChannel(Request);
  auto socket =
      std::make_unique<TNXVioTcp>(nullptr, WideString(), Request.DestHost, Request.DestPort, FOptions.IPVersion());
  socket->SetTimeout(FTimeout);
  socket->Connect();
  // Reads of the copy wait without limit; the pair ends when either side does.
  socket->SetReceiveTimeout(0);
  channel->Connect();
  // FFlows takes over both ends here; DoDisconnect stops the copying through FreeAllThreads before
  // it frees the connection.
  FFlows->CreateSocketToChannelTransferring(std::move(channel), std::move(socket), nullptr);
}

}  // namespace ombrix
