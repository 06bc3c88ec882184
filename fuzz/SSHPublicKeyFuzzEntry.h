// Entry point of the libFuzzer target ssh_public_key_fuzz: arbitrary text as
// an SSH public key as users keep them. The first byte chooses the form:
// bit 0 clear, an OpenSSH public-key line ("type base64 comment") read by
// ParseOpenSSHPublicKey and decoded from its blob; bit 0 set, an RFC 4716
// block ("---- BEGIN SSH2 PUBLIC KEY ----", headers with continuation lines,
// the Base64 body) read as a key file (texts of other forms are skipped, so
// that no private-key reader runs). The rest is the text. An exception of
// the library's classes is the clean refusal and leaves the key not ready;
// a key that is taken writes its blob and line and reads them back equal.
// A breach is thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "runtime/NXClasses.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneSSH2Keys.h"
#include "security/pki/KelvaneSSHKeys.h"

namespace ombrix::fuzz {

namespace sshpublic {

inline void Require(bool ok, const char* what) {
  if (!ok) throw std::logic_error(std::string("SSH public key property: ") + what);
}

// The key's blob reads back to an equal key; its line gives the blob and the
// comment back.
inline void CheckRoundTrip(TQbKey& key, const AnsiString& comment) {
  Require(key.GetReady(), "a key was taken without a key");
  TBytes blob;
  try {
    blob = TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key);
  } catch (const EQbError& e) {
    // An X25519 key has no SSH form; no SSH text gives one.
    throw std::logic_error(std::string("a key that was taken has no blob: ") + e.what());
  }
  TQbKey back;
  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(back, blob);
  Require(back.Equals(&key), "the blob does not read back equal");
  if (comment.find_first_of("\r\n") != AnsiString::npos) return;
  AnsiString again;
  const TBytes parsed = TQbOpenSSHKeys::ParseOpenSSHPublicKey(TQbOpenSSHKeys::OpenSSHPublicKeyLine(blob, comment), again);
  Require(parsed == blob, "the written line does not give the blob back");
  Require(again == comment, "the written line does not give the comment back");
}

}  // namespace sshpublic

inline void FuzzSSHPublicKey(const uint8_t* data, size_t size) {
  using namespace sshpublic;
  if (size == 0) return;
  const AnsiString text(reinterpret_cast<const char*>(data + 1), size - 1);
  TQbKey key;
  AnsiString comment;
  if ((data[0] & 1) == 0) {
    try {
      const TBytes blob = TQbOpenSSHKeys::ParseOpenSSHPublicKey(text, comment);
      TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, blob);
    } catch (const Exception&) {
      Require(!key.GetReady(), "a refused line left the key ready");
      return;
    }
  } else {
    if (text.rfind(TQbSSH2Keys::PublicBegin, 0) != 0) return;
    TBytesStream stream(TBytes(text.begin(), text.end()));
    try {
      key.ImportFrom(stream, AnsiString(), comment);
    } catch (const Exception&) {
      Require(!key.GetReady(), "a refused block left the key ready");
      return;
    }
  }
  CheckRoundTrip(key, comment);
}

}  // namespace ombrix::fuzz
