// The driver's TLS I/O handler: the MySQL session runs its byte stream
// through it when "Use SSL" is on. Each connection gets one TLS client over
// its own TCP connection (or over the inner handler, the SSH tunnel, when one
// is set); the stream starts plain and turns to TLS when the session sets it
// secure after its SSL request.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "security/tls/QbSSLTypes.h"
#include "transport/NXVio.h"

namespace ombrix {

class TQbCertificate;
class TQbSSLClient;
class TQbSSLSecurityOptions;
class TQbStorage;
class TTLSHelloExtensions;

class TODBCSSLIOHandler : public TNXIOHandler {
public:
  TODBCSSLIOHandler();
  ~TODBCSSLIOHandler() override;

  // The inner handler to run TLS over (not owned).
  void SetInternalIOHandler(TNXIOHandler* Value) { FInternalIOHandler = Value; }
  TNXIOHandler* InternalIOHandler() const { return FInternalIOHandler; }

  // What every connection offers: the suites in order (DefaultCipherSuites
  // at first), the versions (TLS 1.0 to 1.2), no empty record before CBC
  // data, and the hello extensions SecurityOptions switches on in the
  // handler's own list (extended master secret, secure renegotiation and
  // signature algorithms at first). The trust switches of SecurityOptions
  // are not used: they come from each connection's SSL options.
  std::vector<TQbSSLCipherAlgorithm> CipherSuites;
  TQbSSLProtocols Protocols{TQbSSLProtocol::spTls1, TQbSSLProtocol::spTls11, TQbSSLProtocol::spTls12};
  bool DisableInsertEmptyFragment = true;
  TQbSSLSecurityOptions& SecurityOptions() const { return *FSecurityOptions; }
  // Takes the extension switches, flags and names of the given options.
  void SetSecurityOptions(const TQbSSLSecurityOptions& Value);
  TTLSHelloExtensions& HelloExtensions() const { return *FHelloExtensions; }
  // Whether CipherSuites is the default list (same suites, same order).
  bool CheckDefaultCipherSuites() const;

  // A storage to take the certificates from instead of files (not owned; the
  // handler forgets it when it is destroyed), with the item names of the CA
  // that anchors the server's chain and of the client's own certificate. An
  // "SSL CA Cert" or "SSL Cert" file is added to it only when the name is
  // empty. An auto-login wallet in the SSL options comes first.
  TQbStorage* GetStorage() const { return FStorage; }
  void SetStorage(TQbStorage* Value);
  AnsiString CertName;
  AnsiString CACertName;
  // Called after the handler's own check of the subject's distinguished
  // name, with the findings so far (which it may change).
  std::function<void(TODBCSSLIOHandler& Sender, TQbCertificate* Remote, uint32_t& Errors)>
      OnServerCertificateValidation;

  void SetIsSecure(TNXIOContext* Context, bool Value) override;
  bool GetIsSecure(TNXIOContext* Context) override;
  void Renegotiate(TNXIOContext* Context) override;
  WideString GetHandlerType() override;
  std::unique_ptr<TNXIOContext> Connect(const WideString& Server, int32_t Port, THttpOptions* HttpOptions,
                                        TProxyOptions* ProxyOptions, TSSLOptions* SSLOptions,
                                        TSSHOptions* SSHOptions, TIPVersion IPVersion) override;
  void Disconnect(TNXIOContext* Context) override;
  int32_t ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  bool WaitForData(TNXIOContext* Context, int32_t Timeout) override;
  int32_t GetTimeout(TNXIOContext* Context) override;
  void SetTimeout(TNXIOContext* Context, int32_t Value) override;
  void SetDeadline(TNXIOContext* Context, int64_t MonotonicMs) override;

  // The suites the handler offers by default: ECDHE, DHE, then RSA key
  // exchange, all with RSA certificates; no 3DES suite.
  static const std::vector<TQbSSLCipherAlgorithm>& DefaultCipherSuites();

  // The TLS client of a context this handler made.
  static TQbSSLClient& Client(TNXIOContext* Context);

  // Whether the certificate's subject is the expected distinguished name
  // ("CN=db, O=Shop, ST=North"): the same attributes in any order, values
  // compared with case. An empty expectation accepts every certificate.
  static bool SubjectMatches(TQbCertificate* Certificate, const AnsiString& Expected);

private:
  struct TStorageWatch;
  TNXIOHandler* FInternalIOHandler = nullptr;
  int64_t FConnectDeadline = 0;  // for the connect about to start
  std::unique_ptr<TTLSHelloExtensions> FHelloExtensions;
  std::unique_ptr<TQbSSLSecurityOptions> FSecurityOptions;
  TQbStorage* FStorage = nullptr;
  std::unique_ptr<TStorageWatch> FStorageWatch;
};

}  // namespace ombrix
