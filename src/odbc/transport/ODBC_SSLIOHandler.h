// The driver's TLS I/O handler: the MySQL session runs its byte stream
// through it when "Use SSL" is on. Each connection gets one TLS client over
// its own TCP connection (or over the inner handler, the SSH tunnel, when one
// is set); the stream starts plain and turns to TLS when the session sets it
// secure after its SSL request.
#pragma once

#include <vector>

#include "security/tls/QbSSLTypes.h"
#include "transport/NXVio.h"

namespace ombrix {

class TQbCertificate;
class TQbSSLClient;

class TODBCSSLIOHandler : public TNXIOHandler {
public:
  TODBCSSLIOHandler();
  ~TODBCSSLIOHandler() override;

  // The inner handler to run TLS over (not owned).
  void SetInternalIOHandler(TNXIOHandler* Value) { FInternalIOHandler = Value; }
  TNXIOHandler* InternalIOHandler() const { return FInternalIOHandler; }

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

  // The suites the handler offers: ECDHE, DHE, then RSA key exchange, all
  // with RSA certificates; no 3DES suite.
  static const std::vector<TQbSSLCipherAlgorithm>& CipherSuites();

  // The TLS client of a context this handler made.
  static TQbSSLClient& Client(TNXIOContext* Context);

  // Whether the certificate's subject is the expected distinguished name
  // ("CN=db, O=Shop, ST=North"): the same attributes in any order, values
  // compared with case. An empty expectation accepts every certificate.
  static bool SubjectMatches(TQbCertificate* Certificate, const AnsiString& Expected);

private:
  TNXIOHandler* FInternalIOHandler = nullptr;
  int64_t FConnectDeadline = 0;  // for the connect about to start
};

}  // namespace ombrix
