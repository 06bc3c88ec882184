// The user authentication step of TSsh2Connection: the authenticator runs
// on the connecting thread over the connection's set-up reads and sends.
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSH2ConnectionAuth.h"

namespace ombrix {

namespace {

class TConnectionAuthenticationLink final : public ISsh2AuthenticationLink {
public:
  explicit TConnectionAuthenticationLink(TSsh2Connection& Connection) : FConnection(Connection) {}
  void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) override {
    FConnection.TransmitPacket(Payload, Offset, Count);
  }
  TBytes ReceivePayload() override { return FConnection.SyncReceivePacket(); }
  const TBytes& AuthSessionId() override { return FConnection.SessionId(); }
  AnsiString AuthServerSignatureAlgorithms() override { return FConnection.ServerSignatureAlgorithms(); }
  void AuthSucceeded() override { FConnection.InstallPendingCompressors(); }

private:
  TSsh2Connection& FConnection;
};

}  // namespace

void TSsh2Connection::UserAuthentication() {
  TConnectionAuthenticationLink link(*this);
  TSsh2Authenticator authenticator(link, Parameters(), this);
  authenticator.UserAuthentication();
}

}  // namespace ombrix
