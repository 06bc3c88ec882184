// A client component logged in to a test sshd (SshdPeer.h), and a read of
// an exact byte count from a channel component.
#pragma once

#include <memory>

#include "SshdPeer.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClient.h"
#include "security/ssh/QbSSHClientStorage.h"

namespace ombrix::test {

// A client logged in with the server's Ed25519 client key, expecting the
// server's RSA host key (the one the default offer agrees on).
class TClientFor {
public:
  explicit TClientFor(TSshd& Server) : FStorage(NewMemoryKeyStorage()) {
    const AnsiString user = Server.Value("OMBRIX_SSHD_USER");
    TQbKey key;
    key.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_CLIENT_KEY")));
    StoreSshKey(FStorage.get(), user, key);
    TQbKey host;
    host.ImportFrom(AnsiString(Server.Value("OMBRIX_SSHD_HOST_KEYS") + "/ssh_host_rsa_key.pub"));
    StoreSshKey(FStorage.get(), "127.0.0.1", host);
    Client.SetHostName(u"127.0.0.1");
    Client.SetPort(Server.Port());
    Client.SetUser(Utf8ToWide(user));
    Client.SetAuthentication(TQbSSHAuthentication::atPublicKey);
    Client.SetKeyStorage(FStorage.get());
    Client.SetTimeout(20);
  }
  TQbSSHClient Client;

private:
  TQbStoragePtr FStorage;
};

// Count bytes, or fewer when a read with the channel's time-out gets none.
inline TBytes ReadExactly(TQbSSHCustomChannel& Channel, size_t Count) {
  TBytes out(Count);
  size_t got = 0;
  while (got < Count) {
    const int32_t n = Channel.ReadBuffer(out.data() + got, static_cast<int32_t>(Count - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace ombrix::test
