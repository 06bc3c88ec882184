// The TLS client component: one connection to a server that starts in plain
// text over its own TCP connection (or over two callbacks of another
// transport) and switches to TLS when asked, the way the MySQL protocol
// upgrades an open connection. It fills the engine's options from its own:
// the versions and suites offered, the server name (sent as SNI for a DNS
// name and checked against the certificate's DNS names; an address literal
// is checked against its IP address names and never sent), the trust
// switches, the CA certificate that anchors the chain and the client's own
// certificate with its key.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/NXClasses.h"
#include "security/tls/QbAsyncEvents.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLTypes.h"
#include "transport/NXVio.h"

namespace ombrix {

class TCustomSecureConnection;
class TQbCancellationToken;
class TQbCertificate;
class TQbDistinguishedNameList;
class TQbSecurityOptions;
class TQbStorage;
class TSecureController;
class TSecureSocket;

// The client's default suites, appended to a list (which is not cleared
// first), in preference order: the three TLS 1.3 suites; the AEAD suites with
// ECDHE (RSA, then ECDSA certificates) and DHE; the CBC suites with ECDHE and
// DHE; then RSA key exchange. No anonymous, RC4, DES or 3DES suite. With
// aeadOnly the list stops after the eleven AEAD suites.
void InitDefaultCipherSuites(TQbSSLCipherAlgorithmArray& suites, bool aeadOnly);
void InitDefaultCipherSuites(TQbSSLCipherSuites& suites, bool aeadOnly);
// Whether the list is exactly the default one: same suites, same order.
bool CheckDefaultCipherSuites(const TQbSSLCipherAlgorithmArray& suites, bool aeadOnly);
bool CheckDefaultCipherSuites(const TQbSSLCipherSuites& suites, bool aeadOnly);

// The nine plain switches of a TLS client, shared by its security options
// and the client options (copied as one).
struct TQbSSLSecurityFlags {
  bool AllowLoadCRLByHttp = true;    // from a certificate's distribution point
  bool DisableCRLValidation = false;  // no revocation check at all
  bool IgnoreServerCertificateConstraints = false;  // basic constraints, key usage
  bool IgnoreServerCertificateInsecurity = false;   // weak signature algorithms
  bool IgnoreServerCertificateValidity = false;     // dates, and the name
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;  // no judgement of the chain at all
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
};

// A TLS client's trust, revocation, renegotiation and resumption switches.
// The four Use... switches are no flags of their own: each is the presence
// of its extension in the hello-extension list the options are bound to.
class TQbSSLSecurityOptions : public TPersistent, public TQbSSLSecurityFlags {
public:
  // Bound to the list (not owned); null raises seInvalidInputArgs. Init runs.
  explicit TQbSSLSecurityOptions(TTLSHelloExtensions* extensions);
  TQbSSLSecurityOptions(const TQbSSLSecurityOptions&) = delete;
  TQbSSLSecurityOptions& operator=(const TQbSSLSecurityOptions&) = delete;
  const char* ClassName() const override { return "TQbSSLSecurityOptions"; }

  // Extended master secret, secure renegotiation and signature algorithms
  // offered, no session ticket; revocation lists may be downloaded.
  void Init();

  // The server's name: SNI (DNS names only) and the name the certificate
  // must carry. Empty: the client's HostName.
  AnsiString ServerName;
  // When set: the subject the server's certificate must have ("CN=db, O=Shop").
  AnsiString ServerCertDN;

  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool value);
  // The session_ticket extension (resumption by ticket).
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool value);

  TTLSHelloExtensions& Extensions() const { return *FExtensions; }

protected:
  // Into other security options: the four Use... values through the
  // target's setters (its own list gains or loses the extensions), the
  // flags and both names.
  void AssignTo(TPersistent& dest) const override;

private:
  TTLSHelloExtensions* FExtensions;
};

class TQbSSLClient;
using TQbSSLCertificateValidationEvent =
    std::function<void(TQbSSLClient& sender, TQbCertificate* remote, uint32_t& errors)>;

// All TLS settings of a client user, applied in one step (AssignOptions).
class TQbSSLClientOptions : public TPersistent, public TQbSSLSecurityFlags {
public:
  TQbSSLClientOptions();
  ~TQbSSLClientOptions() override;
  TQbSSLClientOptions(const TQbSSLClientOptions&) = delete;
  TQbSSLClientOptions& operator=(const TQbSSLClientOptions&) = delete;
  const char* ClassName() const override { return "TQbSSLClientOptions"; }

  std::vector<TQbSSLCipherAlgorithm> CipherSuites;  // the client's default list
  TQbSSLProtocols Protocols{TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls12};
  // Where the client looks its certificates up (not owned), and their names.
  TQbStorage* Storage = nullptr;
  AnsiString ClientCertificateName;
  AnsiString CACertificateName;
  TQbSSLCertificateValidationEvent OnServerCertificateValidation;
  TQbObtainCRLEvent OnObtainCRL;
  AnsiString ServerName;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  // Extensions copied into the client's list by class (created empty).
  TTLSHelloExtensions& HelloExtensions() const { return *FHelloExtensions; }

protected:
  void AssignTo(TPersistent& dest) const override;

private:
  std::unique_ptr<TTLSHelloExtensions> FHelloExtensions;
};

// Reads up to count bytes (0 or less: the transport ended); writes all.
using TQbSSLReceiveEvent = std::function<int32_t(uint8_t* data, int32_t offset, int32_t count)>;
using TQbSSLSendEvent = std::function<void(const uint8_t* data, int32_t offset, int32_t count)>;

class TQbSSLClient {
  // First: the security options are bound to the offered list.
  std::unique_ptr<TTLSHelloExtensions> FOffered;
  std::unique_ptr<TTLSHelloExtensions> FReceived;

public:
  TQbSSLClient();
  ~TQbSSLClient();
  TQbSSLClient(const TQbSSLClient&) = delete;
  TQbSSLClient& operator=(const TQbSSLClient&) = delete;

  // The suites offered by default (InitDefaultCipherSuites, all of them);
  // the TLS 1.3 suites go out only when TLS 1.3 is offered.
  static const std::vector<TQbSSLCipherAlgorithm>& DefaultCipherSuites();

  // Where Connect goes (HostName stored trimmed). Each of these settings is
  // refused while connected (seClientOpened); setting the value the client
  // has does nothing.
  const WideString& GetHostName() const { return FHostName; }
  void SetHostName(const WideString& value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t value);
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value);
  // The proxy, and the HTTP tunnel: when enabled, Connect reaches
  // HostName:Port through the tunnel script (its proxy is the client's proxy
  // options). Read them through Get...; Edit... gives them to change, and is
  // refused while connected: change them through it at once, never through
  // a reference kept across a connect.
  const TProxyOptions& GetProxyOptions() const { return FProxyOptions; }
  TProxyOptions& EditProxyOptions();
  const THttpOptions& GetHttpOptions() const { return FHttpOptions; }
  THttpOptions& EditHttpOptions();
  // The local address the client's own TCP connection is made from (stored
  // trimmed; empty: any). Refused while connected (seClientOpened).
  const WideString& GetBindAddress() const { return FBindAddress; }
  void SetBindAddress(const WideString& value);

  // The TLS settings: each is refused while connected and secure
  // (seClientOpened), taken while closed or still plain; setting the value
  // the client has does nothing.
  // The suites offered, in order (the list changes only as a whole).
  const std::vector<TQbSSLCipherAlgorithm>& GetCipherSuites() const { return FCipherSuites; }
  void SetCipherSuites(const std::vector<TQbSSLCipherAlgorithm>& value);
  const TQbSSLProtocols& GetProtocols() const { return FProtocols; }
  void SetProtocols(const TQbSSLProtocols& value);
  // The record compression wished for; the engine compresses no record, so
  // only csNone leads to a connection.
  TQbCompression GetCompression() const { return FCompression; }
  void SetCompression(TQbCompression value);
  // Off: an empty record goes before the first CBC application data (the
  // IV of TLS 1.0 is predictable otherwise).
  bool GetDisableInsertEmptyFragment() const { return FDisableInsertEmptyFragment; }
  void SetDisableInsertEmptyFragment(bool value);
  // The smallest DHE group the server may choose, in bits.
  int32_t GetMinDHEKeyLength() const { return FMinDHEKeyLength; }
  void SetMinDHEKeyLength(int32_t value);
  // The trust, revocation, renegotiation and resumption switches and the
  // server's name, bound to the extensions the client offers. Edit... is
  // refused while connected and secure, as the settings above.
  const TQbSSLSecurityOptions& GetSecurityOptions() const { return FSecurityOptions; }
  TQbSSLSecurityOptions& EditSecurityOptions();

  // The connection stays open after the server's close_notify.
  bool DisableCloseSocketOnShutdownAlert = false;
  // Over a socket: records are taken on the reading thread when it reads
  // (no receive thread; OnAsyncReceive keeps it). Read at Connect and SetVio.
  bool PullReceive = false;
  int32_t Timeout = 30;  // seconds, for every wait of the connection
  // When not 0: the point on the monotonic clock (TNXVio::MonotonicNowMs)
  // where every wait of the connection ends, in place of Timeout; the TCP
  // connect is bounded by it too. Set by the owner between operations.
  int64_t Deadline = 0;
  // Called after the client's own name checks with the findings so far.
  TQbSSLCertificateValidationEvent OnServerCertificateValidation;
  // Asked for a revocation list when neither the cache nor a download (when
  // allowed) had it; sender is the client.
  TQbObtainCRLEvent OnObtainCRL;

  // Takes the options' suites, versions, storage and certificate names,
  // switches, server name, events and hello extensions (by class: the
  // client's other extensions stay).
  // Refused while the connection is secure (seClientOpened).
  void AssignOptions(const TQbSSLClientOptions& options);
  // The extensions offered in the next handshake.
  TTLSHelloExtensions& HelloExtensions() const { return *FOffered; }

  // Where the certificates are: CACertName names the CA that anchors the
  // server's chain (else the system's roots; with TrustStorageCertificates
  // the storage's certificates anchor it too), CertName the client's own,
  // which must have its private key (else seCertificateMustBePrivate at the
  // connect; a name not found sends no certificate). Without CertName the
  // client answers a certificate request with the first storage certificate
  // that has its private key and was issued by a CA the server accepts.
  // The storage is not owned; the client forgets it when it is destroyed.
  // Changing it disconnects first.
  TQbStorage* GetStorage() const { return FStorage; }
  void SetStorage(TQbStorage* value);
  // A storage the client owns and uses from now on.
  void TakeStorage(std::unique_ptr<TQbStorage> value);
  // Item names in Storage; a name without a storage raises seStorageNoSet at
  // the connect. Refused while connected and secure (seClientOpened).
  const AnsiString& GetCertName() const { return FCertName; }
  void SetCertName(const AnsiString& value);
  const AnsiString& GetCACertName() const { return FCACertName; }
  void SetCACertName(const AnsiString& value);
  // The certificates from files (PEM or DER; any supported key format): each
  // is added to Storage (a memory storage of the client's own when none is
  // set) as "cacert<n>" or "cert<n>", n the storage's certificate count,
  // and named by CACertName or CertName. Every further certificate of a CA
  // file (a PEM bundle) is added as well and anchors chains as the first.
  void LoadCACertificate(const AnsiString& fileName);
  void LoadClientCertificate(const AnsiString& certificateFile, const AnsiString& keyFile);
  // The certificates the names find now; null when not found.
  TQbCertificate* CACertificate() const;
  TQbCertificate* ClientCertificate() const;

  // Copies the settings (not the events, not the session) into another
  // client through its setters: BindAddress, HostName, Port, Timeout,
  // IPVersion, the suites, versions and switches, EventsCallMode, Storage,
  // both certificate names (with the names of the rest of a CA file), and
  // the HTTP, proxy and security options.
  void AssignTo(TQbSSLClient& target) const;

  // Around Connect (also SetVio and SetIOHandler) and Disconnect;
  // AfterDisconnect comes when the channel closes, also when the peer closed
  // it (then on the thread that noticed).
  std::function<void(TQbSSLClient& sender)> BeforeConnect;
  std::function<void(TQbSSLClient& sender)> AfterConnect;
  std::function<void(TQbSSLClient& sender)> BeforeDisconnect;
  std::function<void(TQbSSLClient& sender)> AfterDisconnect;

  // The addresses of the client's own TCP connection; empty or 0 over any
  // other channel.
  WideString LocalIP() const;
  int32_t LocalPort() const;
  WideString RemoteIP() const;
  int32_t RemotePort() const;

  // Opens the connection to HostName:Port: TCP from BindAddress (through
  // ProxyOptions when they name a proxy), or the HTTP tunnel when
  // HttpOptions are enabled; the connection stays plain. An empty HostName
  // raises seWrongHostname, a Port of 0 seWrongPort; the certificate names
  // are checked first (all three ways of opening). Nothing happens while
  // connected. Cancelling the token ends a connect that waits (for TCP or
  // a proxy) at once, and so the TLS handshake that follows on the
  // connection (IsSecure := True before any read or write): the connection
  // is freed and OperationCanceledException raised. The token is watched
  // until that handshake ends, the first read or write, or the connection
  // closes; it must live that long.
  void Connect(TQbCancellationToken* token = nullptr);
  // True connects (as Connect), False disconnects; nothing happens when
  // the value is the state the client is in.
  void SetConnected(bool value, TQbCancellationToken* token = nullptr);
  // Runs the connection over the callbacks instead of a socket (records are
  // then pulled on the caller's thread).
  void SetIOHandler(TQbSSLReceiveEvent receive, TQbSSLSendEvent send);
  // Runs the connection over a transport that is already open.
  void SetVio(std::unique_ptr<TNXVio> vio);

  // How OnAsyncReceive is delivered (refused while connected:
  // seClientOpened): queued on the process-wide event processor, or on the
  // thread that decrypted the data (ecSynchronous: there is no main loop).
  TQbEventCallMode GetEventsCallMode() const { return FEventsCallMode; }
  void SetEventsCallMode(TQbEventCallMode value);
  // Decrypted data arrived (over a socket, noticed on its receive thread).
  // An EAbort from it is swallowed; any other failure goes to
  // OnAsyncError, and with ecDirectly it then closes the connection.
  void SetOnAsyncReceive(std::function<void(TQbSSLClient& sender)> handler);
  std::function<void(TQbSSLClient& sender, const Exception& e)> OnAsyncError;
  // True runs the handshake (errors propagate and leave the connection
  // closed); without a connection it raises seClientClosed. Once secure,
  // the connection never goes back to plain text: False is refused.
  void SetIsSecure(bool value);
  bool GetIsSecure() const { return FSecure; }
  // Starts a renegotiation when connected and secure; else nothing.
  void Renegotiate();
  // Takes over the TLS session of another client, for an abbreviated
  // handshake with the same server. Null raises seInvalidInputArgs; a
  // source without a TLS session seSourceConnectionNotSecure; a session that
  // cannot be resumed (TLS 1.3 without a ticket; an older one without a
  // session id from a server that did not offer tickets)
  // seSourceSessionTicketAbsent. Then as AssignSession of its session.
  void AssignSession(const TQbSSLClient* source);
  void AssignSession(const TQbSSLClient& source) { AssignSession(&source); }
  // Takes a copy of the session (null raises seInvalidInputArgs) and pins
  // the client to it: the session's suite alone, its protocol alone and its
  // empty-fragment setting; an older protocol than TLS 1.3 also offers the
  // session-ticket extension with the session's first ticket (none:
  // empty). Refused while the connection is secure (seClientOpened).
  void AssignSession(const TQbSSLSessionInfo* info);
  // The session of the client's TLS connection; null before TLS started.
  TQbSSLSessionInfo* GetSessionInfo() const;
  const TQbSSLSessionInfo& Session() const;
  // Whether the last handshake was an abbreviated one (a resumed session).
  bool Resumed() const;

  // What is there now, never waiting: decrypted bytes (plain: bytes the
  // transport holds); 0 when closed or when nothing is there.
  int32_t ReadNoWait(uint8_t* data, int32_t offset, int32_t count);
  // At least one byte (waiting up to Timeout or the Deadline); 0 when the
  // connection ended. A wait that runs out raises a time-out error.
  int32_t Receive(uint8_t* data, int32_t offset, int32_t count);
  // Count bytes unless the connection ended.
  int32_t Read(uint8_t* data, int32_t offset, int32_t count);
  int32_t Write(const uint8_t* data, int32_t offset, int32_t count);
  bool WaitForData(int32_t timeoutMs);
  // Decrypted bytes waiting (plain: bytes the transport holds); 0 without
  // a connection. Nothing is ever held back for sending: OutCount is 0.
  int32_t InCount() const;
  int32_t OutCount() const { return 0; }
  // A socket option of the client's own TCP connection while it is open;
  // false over any other channel or when the option is refused.
  bool SetSocketOption(int level, int name, int32_t value);
  // The connection's last failure (kept until the next call that succeeds);
  // null without a connection.
  const Exception* GetLastException() const;
  bool Connected() const;
  // close_notify when secure, then the transport closes.
  void Disconnect();

  // Whether text is an IPv4 or IPv6 address literal (never a DNS name).
  static bool IsAddressLiteral(const AnsiString& text);
  // Whether the certificate names the address in an IP address entry of its
  // subject alternative names.
  static bool CoversAddress(TQbCertificate* certificate, const AnsiString& address);

private:
  struct TStorageWatch;
  // The connect's certificate check: names without a storage, a client
  // certificate without its private key.
  void CheckCertificates();
  TQbStorage& FilesStorage();
  void ChooseCertificate(TQbDistinguishedNameList* acceptable, std::vector<TQbCertificate*>& list);
  // The guards: refused while connected, and while connected and secure.
  void CheckClosed() const;
  void CheckSettable() const;
  void DoConnect(TQbCancellationToken* token);
  // After a cancelled handshake: frees the connection and raises the cancel.
  [[noreturn]] void DropCancelledConnection();
  void BuildOptions();
  void ValidateServerCertificate(TQbCertificate* remote, uint32_t& errors);
  int64_t WaitDeadline() const;
  AnsiString EffectiveServerName() const;
  // The socket connection and its transport; null over callbacks.
  TSecureSocket* Socket() const;
  TNXVio* Vio() const;
  TSecureController* Controller() const;
  void Open(std::unique_ptr<TCustomSecureConnection> connection);
  void AttachAsyncReceive();
  void DeliverAsyncReceive();
  // The queued delivery (failures stay here) and the direct one.
  void NotifyOnAsyncReceive();
  void NotifyOnAsyncReceiveDirectly();

  WideString FHostName;
  int32_t FPort = 0;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  TProxyOptions FProxyOptions;
  THttpOptions FHttpOptions;
  WideString FBindAddress;
  std::vector<TQbSSLCipherAlgorithm> FCipherSuites;
  TQbSSLProtocols FProtocols{TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls12};
  bool FDisableInsertEmptyFragment = false;
  int32_t FMinDHEKeyLength = 2048;
  // Bound to FOffered (declared first, at the top of the class).
  TQbSSLSecurityOptions FSecurityOptions;
  TQbStorage* FStorage = nullptr;
  std::unique_ptr<TQbStorage> FOwnedStorage;
  std::unique_ptr<TStorageWatch> FStorageWatch;
  AnsiString FCertName;
  AnsiString FCACertName;
  // The names of the further certificates of the CA file.
  std::vector<AnsiString> FMoreCACertNames;
  std::unique_ptr<TQbSecurityOptions> FOptions;
  std::unique_ptr<TQbSSLSessionInfo> FSession;
  std::unique_ptr<TCustomSecureConnection> FConnection;
  // The token of the connect that opened the connection, watched through the
  // handshake that follows; null once that began, after a read or write, or
  // once the connection closed.
  TQbCancellationToken* FConnectToken = nullptr;
  // The failure that ended the handshake (closing forgets the connection's).
  std::unique_ptr<Exception> FLastException;
  bool FSecure = false;
  TQbCompression FCompression = TQbCompression::csNone;
  TQbEventCallMode FEventsCallMode = TQbEventCallMode::ecAsynchronous;
  std::function<void(TQbSSLClient& sender)> FOnAsyncReceive;
};

}  // namespace ombrix
