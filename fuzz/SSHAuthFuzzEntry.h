// Entry point shared by the libFuzzer target ssh_auth_fuzz and the replay
// tests SSHAuthFuzzReplay (label ssh): arbitrary bytes as a server's answers
// during user authentication. The first byte chooses the client: bits 0-1
// the method (public key with an ECDSA key, password, keyboard-interactive),
// bit 2 a password, bit 3 a prompt handler, bit 4 a "server-sig-algs" list.
// The rest is a sequence of answers, each a 16-bit big-endian length and
// that many bytes (at most 32 answers). EQbError is the clean refusal; a
// crash, an overrun, a hang or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"
#include "security/ssh/QbSSH2ConnectionAuth.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix::fuzz {

class TSSHAuthFuzzLink final : public ISsh2AuthenticationLink {
public:
  void TransmitPacket(const TBytes&, int32_t, int32_t) override { ++Sent; }
  TBytes ReceivePayload() override {
    if (Answers.empty()) throw EQbError(TQbErrorCode::seNoPacketReceived);
    TBytes a = std::move(Answers.front());
    Answers.pop_front();
    return a;
  }
  const TBytes& AuthSessionId() override { return SessionId; }
  AnsiString AuthServerSignatureAlgorithms() override { return SigAlgs; }
  void AuthSucceeded() override {}

  std::deque<TBytes> Answers;
  TBytes SessionId = TBytes(32, 0x5a);
  AnsiString SigAlgs;
  int Sent = 0;
};

inline TQbKey& SSHAuthFuzzKey() {
  static TQbKey* key = [] {
    auto* k = new TQbKey();
    k->GenerateEC(TQbECName::secp256r1);
    return k;
  }();
  return *key;
}

// The client and the server's answers that an input stands for.
inline void SetUpSSHAuth(const uint8_t* data, size_t size, TSSHAuthFuzzLink& link, TSshConnectionParameters& p) {
  const uint8_t mode = data[0];
  if (mode & 0x10) link.SigAlgs = "rsa-sha2-256,rsa-sha2-512,ecdsa-sha2-nistp256";
  size_t at = 1;
  while (at + 2 <= size && link.Answers.size() < 32) {
    const size_t n = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
    link.Answers.emplace_back(data + at + 2, data + at + 2 + n);
    at += 2 + n;
  }
  p.User = u"fuzz";
  static const TQbSSHAuthentication methods[] = {TQbSSHAuthentication::atPublicKey, TQbSSHAuthentication::atPassword,
                                                 TQbSSHAuthentication::atKeyboardInteractive,
                                                 TQbSSHAuthentication::atPassword};
  p.Authentication = methods[mode & 3];
  if (mode & 0x04) p.Password = u"pw";
  if (mode & 0x08)
    p.OnAuthenticationPrompt = [](void*, const WideString&, const WideString&, const std::vector<WideString>& prompts,
                                  std::vector<WideString>& responses) { responses.assign(prompts.size(), u"x"); };
  p.PrivateKey = &SSHAuthFuzzKey();
}

inline void FuzzSSHAuth(const uint8_t* data, size_t size) {
  if (size == 0) return;
  TSSHAuthFuzzLink link;
  TSshConnectionParameters p;
  SetUpSSHAuth(data, size, link, p);
  TSsh2Authenticator a(link, p, nullptr);
  try {
    a.UserAuthentication();
  } catch (const EQbError&) {
  }
}

}  // namespace ombrix::fuzz
