// Entry points shared by the libFuzzer targets key_der_fuzz, key_pem_fuzz,
// openssh_key_fuzz, pvk_blob_fuzz, putty_key_fuzz and ssh2_key_fuzz and the
// replay test KeyFilesFuzzReplay (label pki): arbitrary bytes as a key file
// of each reader (raw DER of any key structure, a PEM text, the binary
// "openssh-key-v1" body, a CryptoAPI blob, a PuTTY key file, the binary SSH2
// private-key blob), read with the password "pw". PuTTY files may ask for
// small Argon2 costs only, OpenSSH keys for few bcrypt rounds, so that each
// input stays fast. EQbError is a clean refusal and
// leaves the key not ready; a key that is taken is ready and comes back
// equal through its PKCS#8 (private) or SubjectPublicKeyInfo (public) form.
// A breach is thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvanePEM.h"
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

// The bcrypt rounds an OpenSSH key may ask for here (files may ask for up to
// QbMaxBcryptRounds, seconds each): each input stays fast.
constexpr int32_t kFuzzBcryptRounds = 4;

enum class TKeyFileReader : uint8_t { krDER, krPEM, krOpenSSH, krPVK, krPuTTY, krSSH2 };

// The reader's Load function.
inline void LoadKeyFile(TKeyFileReader reader, TQbKey& key, const TBytes& bytes, const AnsiString& password,
                        int32_t maxRounds = kFuzzBcryptRounds) {
  switch (reader) {
    case TKeyFileReader::krDER: TQbKeyFiles::LoadKeyFromDER(key, bytes, password); return;
    case TKeyFileReader::krPEM: {
      const AnsiString text(bytes.begin(), bytes.end());
      // A text with an OpenSSH key block: that block goes to its reader with
      // the cap on its rounds (LoadKeyFromPEM allows the product's).
      if (text.find("OPENSSH PRIVATE KEY") != AnsiString::npos) {
        const std::vector<AnsiString> all = TQbPEMArmour::SplitLines(text);
        size_t at = 0;
        while (at < all.size() && all[at].find("-----BEGIN OPENSSH PRIVATE KEY-----") == AnsiString::npos) ++at;
        const std::vector<AnsiString> lines(all.begin() + static_cast<ptrdiff_t>(at), all.end());
        AnsiString comment;
        const TBytes body = TQbPEMArmour::ParsePEMKey(lines, "-----END OPENSSH PRIVATE KEY-----", comment);
        TQbKeyFiles::LoadKeyFromOpenSSHFormat(key, body, password, nullptr, maxRounds);
        return;
      }
      TQbKeyFiles::LoadKeyFromPEM(key, text, password);
      return;
    }
    case TKeyFileReader::krOpenSSH:
      TQbKeyFiles::LoadKeyFromOpenSSHFormat(key, bytes, password, nullptr, maxRounds);
      return;
    case TKeyFileReader::krPVK: TQbKeyFiles::LoadKeyFromPVKFormat(key, bytes); return;
    case TKeyFileReader::krPuTTY:
      TQbPuTTYKeys::LoadKeyFromPuTTYFormat(key, AnsiString(bytes.begin(), bytes.end()), password, nullptr,
                                           TQbPuTTYLimits{256, 4, 4});
      return;
    case TKeyFileReader::krSSH2: TQbSSH2Keys::LoadKeyFromIETFFormat(key, bytes, password); return;
  }
}

// Reads the bytes into key; false for a clean refusal. OpenSSH keys may ask
// for up to maxRounds bcrypt rounds (the product's cap for real files).
inline bool FuzzKeyFile(TKeyFileReader reader, const uint8_t* data, size_t size, TQbKey& key,
                        const AnsiString& password = "pw", int32_t maxRounds = QbMaxBcryptRounds) {
  try {
    LoadKeyFile(reader, key, TBytes(data, data + size), password, maxRounds);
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

// The fuzzing entry: few bcrypt rounds.
inline void FuzzKeyFile(TKeyFileReader reader, const uint8_t* data, size_t size) {
  TQbKey key;
  FuzzKeyFile(reader, data, size, key, "pw", kFuzzBcryptRounds);
}

// The entry of the target that reads with one reader.
template <TKeyFileReader Reader>
void FuzzKeyFileOf(const uint8_t* data, size_t size) {
  FuzzKeyFile(Reader, data, size);
}

}  // namespace ombrix::fuzz
