// PuTTY private-key files ("PuTTY-User-Key-File-2" and "-3"), read only:
// header lines, a Base64 public blob, a Base64 private blob that may be
// encrypted (version 2: key from SHA-1 of the passphrase; version 3: from
// Argon2), and an HMAC over both that checks the passphrase and the file.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/NXSysUtils.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

// The largest Argon2 costs a file may ask for; larger ones raise
// seInvalidInputArgs before anything is allocated.
struct TQbPuTTYLimits {
  int32_t MaxMemory;       // KiB
  int32_t MaxPasses;
  int32_t MaxParallelism;
  static TQbPuTTYLimits Default();
};

class TQbPuTTYKeys {
public:
  // Fills the key from the lines of a PuTTY key file and comment from its
  // "Comment" header. A file without a private blob gives the public key.
  // A wrong passphrase or a damaged file raises seBrokenKey (the MAC
  // differs); an encrypted file without a passphrase sePasswordNotSpecified.
  // A version 2 file without encryption is checked with the empty
  // passphrase whatever passphrase is given. A private half that does not
  // give the public one raises seBrokenKey.
  static void ParsePuTTYKey(TQbKey& key, const std::vector<AnsiString>& lines, const AnsiString& password,
                            AnsiString& comment, const TQbPuTTYLimits& limits = TQbPuTTYLimits::Default());
  // The entry point for importers: the text of a file; clears the key,
  // parses, saves the key through its list. A failure leaves the key cleared.
  static void LoadKeyFromPuTTYFormat(TQbKey& key, const AnsiString& text, const AnsiString& password,
                                     AnsiString* comment = nullptr,
                                     const TQbPuTTYLimits& limits = TQbPuTTYLimits::Default());
};

}  // namespace ombrix
