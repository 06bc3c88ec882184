// The key files of the SSH2 (ssh.com) world: the RFC 4716 public-key block,
// whose body is the SSH public-key blob, and the encrypted private-key block,
// whose body is a binary blob (magic 0x3f6ff9eb) with an RSA or DSA key,
// plain ("none") or under Triple-DES ("3des-cbc"). The blobs also serve the
// storage object format without armour.
#pragma once

#include "runtime/NXSysUtils.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

class TQbSSH2Keys {
public:
  // The four-dash lines of the two blocks.
  static const char* const PublicBegin;
  static const char* const PublicEnd;
  static const char* const PrivateBegin;
  static const char* const PrivateEnd;

  // A blob of another structure (magic, key type or cipher name unknown)
  // leaves the key not ready and raises nothing. A field running past the
  // blob raises seUnexpectedEOP; numbers that do not form one key (RSA: n =
  // p·q and e·d ≡ 1 mod λ(n); DSA: y = g^x mod p), which is what a wrong
  // password gives, raise seBrokenKey. An encrypted blob read with an empty
  // password is decrypted with the key of the empty text.
  static void DecodePrivateKeyFromIETFFormat(TQbKey& key, const TBytes& blob, const AnsiString& password);
  // The private blob of an RSA or DSA key, "3des-cbc" with a non-empty
  // password, else "none". EC keys raise seNotCompatibleFormatWithECKey.
  static TBytes EncodePrivateKeyToIETFFormat(const TQbKey& key, const AnsiString& password);
  // The SSH public-key blob (the same as the OpenSSH one-line form's); RSA
  // and DSA numbers that cannot form a key raise seBrokenKey.
  static void DecodePublicKeyFromIETFFormat(TQbKey& key, const TBytes& blob);
  static TBytes EncodePublicKeyToIETFFormat(const TQbKey& key);

  // The entry point for importers: clears the key, decodes, raises
  // seBrokenKey when the key stays not ready, and saves the key through its
  // list. A failure leaves the key cleared.
  static void LoadKeyFromIETFFormat(TQbKey& key, const TBytes& blob, const AnsiString& password);
};

}  // namespace ombrix
