// The TLS controller of a secure socket: after the handshake (or at once, for
// a server that waits for the client's hello) the records are received by the
// transport's receive thread, which decrypts them into the controller's
// receive buffer, answers what the handshake needs and closes the connection
// on the peer's close or on any failure. The application then only waits in
// the receive buffer.
#pragma once

#include "security/tls/QbSecureController.h"

namespace ombrix {

class TNXVio;
class IQbAsyncResult;

class TSecureSocketController : public TSecureController {
public:
  TSecureSocketController(TQbSecurityOptions& options, const THandshakeLayerClass* handshakeLayerClass);
  ~TSecureSocketController() override;

  // The transport the records come from (not owned).
  void SetVio(TNXVio* vio) { FVio = vio; }
  TNXVio* Vio() const { return FVio; }

  // Runs the handshake on the calling thread, then starts receiving on the
  // transport's receive thread. A failure closes the connection with it and
  // propagates.
  void StartTLS() override;

private:
  void BeginNextReceive();
  // The receive completion, on the transport's receive thread; never raises.
  void OnReceive(IQbAsyncResult* asyncResult);

  TNXVio* FVio = nullptr;
};

}  // namespace ombrix
