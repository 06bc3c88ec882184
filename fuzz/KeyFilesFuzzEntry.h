// Entry points shared by the libFuzzer targets key_der_fuzz, key_pem_fuzz,
// openssh_key_fuzz, pvk_blob_fuzz, putty_key_fuzz and ssh2_key_fuzz and the
// replay test KeyFilesFuzzReplay (label pki): arbitrary bytes as a key file
// of each reader (raw DER of any key structure, a PEM text, the binary
// "openssh-key-v1" body, a CryptoAPI blob, a PuTTY key file, the binary SSH2
// private-key blob), read with the password "pw". PuTTY files may ask for
// small Argon2 costs only, so that each input stays fast. EQbError is a clean refusal and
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
#include "security/pki/KelvanePuTTY.h"
#include "security/pki/KelvaneSSH2Keys.h"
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

enum class TKeyFileReader : uint8_t { krDER, krPEM, krOpenSSH, krPVK, krPuTTY, krSSH2 };

// The reader's Load function.
inline void LoadKeyFile(TKeyFileReader reader, TQbKey& key, const TBytes& bytes, const AnsiString& password) {
  switch (reader) {
    case TKeyFileReader::krDER: TQbKeyFiles::LoadKeyFromDER(key, bytes, password); return;
    case TKeyFileReader::krPEM: TQbKeyFiles::LoadKeyFromPEM(key, AnsiString(bytes.begin(), bytes.end()), password); return;
    case TKeyFileReader::krOpenSSH: TQbKeyFiles::LoadKeyFromOpenSSHFormat(key, bytes, password); return;
    case TKeyFileReader::krPVK: TQbKeyFiles::LoadKeyFromPVKFormat(key, bytes); return;
    case TKeyFileReader::krPuTTY:
      TQbPuTTYKeys::LoadKeyFromPuTTYFormat(key, AnsiString(bytes.begin(), bytes.end()), password, nullptr,
                                           TQbPuTTYLimits{256, 4, 4});
      return;
    case TKeyFileReader::krSSH2: TQbSSH2Keys::LoadKeyFromIETFFormat(key, bytes, password); return;
  }
}

// Reads the bytes into key; false for a clean refusal.
inline bool FuzzKeyFile(TKeyFileReader reader, const uint8_t* data, size_t size, TQbKey& key,
                        const AnsiString& password = "pw") {
  try {
    LoadKeyFile(reader, key, TBytes(data, data + size), password);
  } catch (const EQbError&) {
    if (key.GetReady()) throw std::logic_error("a refused key file left the key ready");
    return false;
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
  return true;
}

inline void FuzzKeyFile(TKeyFileReader reader, const uint8_t* data, size_t size) {
  TQbKey key;
  FuzzKeyFile(reader, data, size, key);
}

// The entry of the target that reads with one reader.
template <TKeyFileReader Reader>
void FuzzKeyFileOf(const uint8_t* data, size_t size) {
  FuzzKeyFile(Reader, data, size);
}

}  // namespace ombrix::fuzz
