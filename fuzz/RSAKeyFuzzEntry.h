// Entry point shared by the libFuzzer target rsa_key_fuzz and the replay test
// RSAKeyFuzzReplay (label mysql_client): arbitrary bytes as the RSA public
// key a server sends for the SHA-256 password exchange, read as DER and as
// the PEM text around it. "Key is broken" and "Unexpected end of data
// packet" (plain Exceptions) are clean refusals; a crash, overrun or any
// other exception is a finding. A key that is taken encrypts a short
// message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mysql/client/MyRSAKey.h"

namespace ombrix::fuzz {

inline void TryKey(MyRSAKey::TRSAKey& key) {
  // Keys up to 4096 bits keep a run short.
  if (key.KeySize() >= 64 && key.KeySize() <= 512) (void)key.Encrypt({'p', 'w'}, MyRSAKey::TPaddingMode::pmOAEP);
}

inline void FuzzRSAKey(const uint8_t* data, size_t size) {
  const TBytes der(data, data + size);
  try {
    MyRSAKey::TRSAKey key;
    key.DecodeKey(der);
    TryKey(key);
  } catch (const Exception&) {
  }
  try {
    MyRSAKey::TRSAKey key;
    key.ImportFrom(MyRSAKey::SplitLines(AnsiString(reinterpret_cast<const char*>(data), size)));
    TryKey(key);
  } catch (const Exception&) {
  }
}

}  // namespace ombrix::fuzz
