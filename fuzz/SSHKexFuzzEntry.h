// Entry point of the libFuzzer target ssh_kex_fuzz: arbitrary bytes as what
// an SSH server sends from its identification line through the key
// exchange, unencrypted as before the first NEWKEYS: its KEXINIT, the group
// of a group exchange, the Diffie-Hellman or ECDH reply with its host key and
// the signature over the exchange hash, NEWKEYS. The client connects over a
// transport that hands out the input; its own ephemeral keys are random, so
// the signature never verifies: what is fuzzed is every message read and
// checked on the way to it. The first byte chooses what the client offers:
// bits 0-2 the key exchange, bits 3-4 the host-key algorithms. EQbError (and
// the run time's errors for numbers and text) is the clean refusal; a crash,
// an overrun, a hang or any other exception is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ScriptVio.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/ssh/QbSSHConnectionParameter.h"

namespace ombrix::fuzz {

inline void SetUpSSHKexOffer(uint8_t mode, TSshConnectionParameters& p) {
  static const char* const kex[] = {
      "curve25519-sha256",
      "ecdh-sha2-nistp256",
      "ecdh-sha2-nistp384,ecdh-sha2-nistp521",
      "diffie-hellman-group14-sha256",
      "diffie-hellman-group-exchange-sha256",
      "diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1",
      "diffie-hellman-group1-sha1",
      "curve25519-sha256@libssh.org,ecdh-sha2-nistp256,diffie-hellman-group14-sha256",
  };
  static const char* const hostKeys[] = {
      "ssh-ed25519",
      "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521",
      "rsa-sha2-256,rsa-sha2-512",
      "ssh-rsa,ssh-dss",
  };
  p.KeyExchangeAlgorithms = kex[mode & 7];
  p.HostKeyAlgorithms = hostKeys[(mode >> 3) & 3];
  p.CompressionClient = p.CompressionServer = "none";
  p.User = u"fuzz";
}

inline void FuzzSSHKex(const uint8_t* data, size_t size) {
  if (size < 1) return;
  TSshConnectionParameters p;
  SetUpSSHKexOffer(data[0], p);
  TScriptVio vio(data + 1, size - 1);
  TSsh2Connection c(p);
  try {
    c.Connect(&vio);
  } catch (const Exception&) {
    // Refused (EQbError), or a number or text the run time's converters
    // refused: nothing is left open.
    if (c.Socket()) __builtin_trap();
    return;
  }
  c.Close();
}

}  // namespace ombrix::fuzz
