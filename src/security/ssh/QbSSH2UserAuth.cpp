// The user authentication of TSsh2Connection (RFC 4252) on the connecting
// thread: the "none" method; the other methods take this place.
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Connection.h"

namespace ombrix {

// The "none" request: a server that accepts it ends the authentication; a
// refusal ends it with seAuthenticationFailed and the server's method list.
void TSsh2Connection::UserAuthentication() {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::UserAuthRequest);
  s.WriteWStr(Parameters().User);
  s.WriteAStr("ssh-connection");
  s.WriteAStr("none");
  TransmitPacket(s.ToBytes());
  for (;;) {
    const TBytes payload = SyncReceivePacket();
    TSSH2DataReader r(payload);
    switch (r.ReadPacketType()) {
      case SshMsg::UserAuthSuccess:
        InstallPendingCompressors();
        return;
      case SshMsg::UserAuthBanner: {
        const TBytes banner = r.ReadString();
        if (Parameters().OnBanner)
          Parameters().OnBanner(this, Utf8ToWide(std::string_view(reinterpret_cast<const char*>(banner.data()), banner.size())));
        continue;
      }
      case SshMsg::UserAuthFailure: {
        const TBytes methods = r.ReadString();
        throw EQbError::CreateFmt("%s", {std::string(EQbError(TQbErrorCode::seAuthenticationFailed).what()) +
                                             "\r\n" + AnsiString(methods.begin(), methods.end())},
                                  TQbErrorCode::seAuthenticationFailed);
      }
      default: RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
    }
  }
}

}  // namespace ombrix
