// Entry points shared by the libFuzzer targets key_der_fuzz, key_pem_fuzz,
// openssh_key_fuzz and pvk_blob_fuzz and the replay test KeyFilesFuzzReplay
// (label pki): arbitrary bytes as a key file of each reader (raw DER of any
// key structure, a PEM text, the binary "openssh-key-v1" body, a CryptoAPI
// blob), read with the password "pw". EQbError is a clean refusal and
// leaves the key not ready; a key that is taken is ready and comes back
// equal through its PKCS#8 (private) or SubjectPublicKeyInfo (public) form.
// A breach is thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"

namespace ombrix::fuzz {

// The modules the readers use, started once by each libFuzzer target.
inline void InitKeyFileModules() {
  InitRuntime();
  InitQbBigInteger();
  InitQbUtils();
  InitQbASN1();
  InitQbOIDs();
  InitKelvane();
}

enum class TKeyFileReader : uint8_t { krDER, krPEM, krOpenSSH, krPVK };

inline void FuzzKeyFile(TKeyFileReader reader, const uint8_t* data, size_t size) {
  const TBytes bytes(data, data + size);
  TQbKey key;
  try {
    switch (reader) {
      case TKeyFileReader::krDER: TQbKeyFiles::LoadKeyFromDER(key, bytes, "pw"); break;
      case TKeyFileReader::krPEM: TQbKeyFiles::LoadKeyFromPEM(key, AnsiString(bytes.begin(), bytes.end()), "pw"); break;
      case TKeyFileReader::krOpenSSH: TQbKeyFiles::LoadKeyFromOpenSSHFormat(key, bytes, "pw"); break;
      case TKeyFileReader::krPVK: TQbKeyFiles::LoadKeyFromPVKFormat(key, bytes); break;
    }
  } catch (const EQbError&) {
    if (key.GetReady()) throw std::logic_error("a refused key file left the key ready");
    return;
  }
  if (!key.GetReady()) throw std::logic_error("a key file was taken without a key");
  // The key writes and reads back (an X25519 key has no traditional form).
  TQbKey back;
  try {
    if (key.GetIsPrivate())
      TQbKeyFiles::LoadKeyFromPKCS8Format(back, TQbKeyFiles::EncodePrivateKeyToPKCS8Format(key));
    else
      TQbKeyFiles::LoadPublicKeyInfo(back, TQbKeyFiles::EncodePublicKeyInfo(key));
  } catch (const EQbError& e) {
    throw std::logic_error(std::string("a key that was taken does not write and read back: ") + e.what());
  }
  if (!back.Equals(&key)) throw std::logic_error("a key does not read back equal");
}

}  // namespace ombrix::fuzz
