// Entry point of the libFuzzer target ssh_connection_fuzz: arbitrary bytes
// as what an SSH server sends after the login, read on the connection's
// receive thread: channel open confirmations and failures, window
// adjustments, data and extended data, EOF, close, channel requests and
// their answers, global requests and their answers, channels the server
// opens, a new KEXINIT, disconnect, ignore and debug messages. The key
// exchange and the login are left out (the connection takes the first
// exchange as done, without keys, and logs in without asking), so every
// packet is read unencrypted.
//
// Input: one byte choosing what the client does first (bit 0: open a
// session and ask for a shell; bit 1: open a direct-tcpip channel; bit 2:
// ask the server to forward a port; bit 3: send a request and EOF on the
// open channels while the server's messages arrive),
// then the server's identification line, then its packets. The packets are
// held back until the client has done what the first byte asks. The
// connection ends when the input does. EQbError is the clean refusal; a
// crash, an overrun, a hang or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ScriptVio.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix::fuzz {

namespace sshconnection {

// The first key exchange is taken as done: no keys are set.
class TNoKeyExchange final : public TKeyExchanger {
public:
  using TKeyExchanger::TKeyExchanger;
  bool SyncKeyExchange() override { return true; }
};

// A connection that neither asks for the user-authentication service nor
// logs in, and whose session id is a fixed pattern.
class TLoggedInConnection final : public TSsh2Connection {
public:
  explicit TLoggedInConnection(const TSshConnectionParameters& p) : TSsh2Connection(p) {
    SetKeyExchangerFactory([](TSsh2Connection& c, const TBytes& sessionId) -> std::unique_ptr<TKeyExchanger> {
      if (sessionId.empty()) {
        static_cast<TLoggedInConnection&>(c).SetSessionId(TBytes(32, 0x5a));
        return std::make_unique<TNoKeyExchange>(c, sessionId);
      }
      return std::make_unique<TKeyExchanger>(c, sessionId);
    });
  }

protected:
  void ServiceNegotiation() override {}
  void DoUserAuthentication() override {}
};

// The end of the identification line (CR LF or LF) within the input.
inline size_t IdentificationEnd(const uint8_t* data, size_t size) {
  const void* lf = std::memchr(data, '\n', std::min<size_t>(size, 255));
  return lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - data) + 1 : size;
}

}  // namespace sshconnection

inline void FuzzSSHConnection(const uint8_t* data, size_t size) {
  using namespace sshconnection;
  if (size < 1) return;
  const uint8_t mode = data[0];
  ++data;
  --size;
  TSshConnectionParameters p;
  p.KeyExchangeAlgorithms = "curve25519-sha256";
  p.HostKeyAlgorithms = "ssh-ed25519";
  p.CompressionClient = p.CompressionServer = "none";
  p.User = u"fuzz";
  TScriptVio vio(data, size, IdentificationEnd(data, size));
  TLoggedInConnection c(p);
  try {
    c.Connect(&vio);
  } catch (const Exception&) {
    if (c.Socket()) __builtin_trap();
    return;
  }
  std::vector<std::unique_ptr<TSsh2Channel>> channels;
  try {
    if (mode & 1) {
      channels.push_back(c.OpenSession());
      channels.back()->SendShell();
    }
    if (mode & 2) channels.push_back(c.ForwardPort(u"db.example", 3306, u"127.0.0.1", 50000));
    if (mode & 4) c.RequestForwardedPort(u"127.0.0.1", 33060);
  } catch (const Exception&) {
  }
  vio.Release();
  if (mode & 8) {
    // Requests and EOF while the server's messages arrive (data would wait
    // for the server's window).
    for (auto& ch : channels) {
      try {
        ch->SendEnvironmentVariable(u"LANG", u"C");
        ch->SendEOF();
      } catch (const Exception&) {
      }
    }
  }
  // The end of the input closes the connection from the receive thread.
  if (!c.WaitForClose(10000)) __builtin_trap();
  for (auto& ch : channels) {
    try {
      ch->Close();
    } catch (const Exception&) {
    }
  }
  channels.clear();
  c.Close();
}

}  // namespace ombrix::fuzz
