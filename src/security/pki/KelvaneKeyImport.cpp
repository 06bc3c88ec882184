// Key files in and out: ImportFrom tells the kind of a key file by its first
// line and hands it to that kind's reader; ExportTo checks the combination
// of options and writes the chosen form.
#include <algorithm>

#include "runtime/NXBase64.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvanePEM.h"
#include "security/pki/KelvanePuTTY.h"
#include "security/pki/KelvaneSSH2Keys.h"
#include "security/pki/KelvaneSSHKeys.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// At most 1 MiB is read from the stream's position; the text and DER readers see nothing beyond
// it.
constexpr int64_t kMaxKeyFile = 0x100000;

AnsiString Begin(const char* label) { return AnsiString("-----BEGIN ") + label + "-----"; }
AnsiString End(const char* label) { return AnsiString("-----END ") + label + "-----"; }

// Folds ASCII letters only, so the result does not depend on the locale.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Goes by the type of the curve object, not by ECName; a key without a curve object answers false.
bool IsX25519(const TQbKey& key) {
  return key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaEC &&
         dynamic_cast<const TQbECCryptographyX25519*>(key.ECData().ECCryptography.get()) != nullptr;
}

void WriteLine(TStream& stream, const AnsiString& text) {
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  stream.WriteBuffer("\n", 1);
}

// RFC 4716 allows a header value in double quotes; the comment is the text inside.
AnsiString Unquoted(const AnsiString& value) {
  // The length test keeps a lone quote from counting as both the opening and the closing one; two
  // quotes alone give an empty comment.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
  return value;
}

// A PEM block kind: its label, and whether the key inside is private.
struct TBlock {
  const char* Label;
  TQbAsymmetricAlgorithm Algorithm;
  bool Private;
};

}  // namespace

void TQbKey::ImportFrom(const AnsiString& fileName, const AnsiString& password, AnsiString& comment) {
  TFileStream stream(fileName, fm::fmOpenRead);
  ImportFrom(stream, password, comment);
}

void TQbKey::ImportFrom(const AnsiString& fileName, const AnsiString& password) {
  AnsiString comment;
  ImportFrom(fileName, password, comment);
}

void TQbKey::ImportFrom(TStream& stream, const AnsiString& password) {
  AnsiString comment;
  ImportFrom(stream, password, comment);
}

// The other overloads end here. The bytes from the current position are read, the first line picks
// one decoder, and that decoder fills this key. Any exception that escapes frees the key's data
// and leaves it not ready, so a failed import also loses the key held before.
void TQbKey::ImportFrom(TStream& stream, const AnsiString& password, AnsiString& comment) {
  {
    TLock lock(ItemLock());
    // Besides withdrawing the old key, this matters to the branches below that try several
    // decoders: they test GetReady to learn whether an earlier attempt succeeded, and a flag left
    // from the old key would make them skip the rest.
    SetReady(false);
    comment.clear();
    const int64_t start = stream.GetPosition();
    const int64_t size = stream.GetSize();
    if (start >= size)
      throw EQbError::CreateFmt("%s: Stream.Position = Stream.Size", {QbErrorMessage(TQbErrorCode::seBrokenKey)},
                                TQbErrorCode::seBrokenKey);
    TBytes raw(static_cast<size_t>(std::min(size - start, kMaxKeyFile)));
    stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    AnsiString text(raw.begin(), raw.end());
    // Text in front of the armour, such as a mail header or a note, is dropped so that the BEGIN
    // line becomes the first line. The five-dash form is looked for first; the four-dash form
    // differs by the space before BEGIN. The raw bytes stay untouched for the binary formats.
    size_t at = text.find("-----BEGIN ");
    if (at == AnsiString::npos) at = text.find("---- BEGIN ");
    if (at != AnsiString::npos && at > 0) text.erase(0, at);
    const std::vector<AnsiString> lines = TQbPEMArmour::SplitLines(text);
    const AnsiString first = lines.empty() ? AnsiString() : lines[0];
    try {
      static constexpr TBlock kTraditional[] = {
          {"RSA PRIVATE KEY", TQbAsymmetricAlgorithm::aaRSA, true},
          {"RSA PUBLIC KEY", TQbAsymmetricAlgorithm::aaRSA, false},
          {"DSA PRIVATE KEY", TQbAsymmetricAlgorithm::aaDSA, true},
          {"DSA PUBLIC KEY", TQbAsymmetricAlgorithm::aaDSA, false},
          {"EC PRIVATE KEY", TQbAsymmetricAlgorithm::aaEC, true},
      };
      // Stays null unless the whole first line equals one of these BEGIN lines; case and trailing
      // text count.
      const TBlock* block = nullptr;
      for (const TBlock& b : kTraditional)
        if (first == Begin(b.Label)) block = &b;
      if (StartsWithNoCase(first, "PuTTY-User-Key-File-3") || StartsWithNoCase(first, "PuTTY-User-Key-File-2")) {
        TQbPuTTYKeys::ParsePuTTYKey(*this, lines, password, comment);
      } else if (first == TQbSSH2Keys::PrivateBegin) {
        // The comment comes back as it stood in the header, so it is unquoted before the caller
        // sees it.
        const TBytes blob = TQbPEMArmour::ParsePEMKey(lines, TQbSSH2Keys::PrivateEnd, comment);
        comment = Unquoted(comment);
        TQbSSH2Keys::DecodePrivateKeyFromIETFFormat(*this, blob, password);
      } else if (first == TQbSSH2Keys::PublicBegin) {
        const TBytes blob = TQbPEMArmour::ParsePEMKey(lines, TQbSSH2Keys::PublicEnd, comment);
        comment = Unquoted(comment);
        TQbSSH2Keys::DecodePublicKeyFromIETFFormat(*this, blob);
      } else if (StartsWithNoCase(first, "ssh-rsa") || StartsWithNoCase(first, "ssh-dss") ||
          StartsWithNoCase(first, "ecdsa") || StartsWithNoCase(first, "ssh-ed25519")) {
        // This form is one line with no armour, so only the first line is parsed and later ones
        // are ignored. The ecdsa prefix covers the curve names that follow it.
        TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(*this, TQbOpenSSHKeys::ParseOpenSSHPublicKey(first, comment));
      } else if (block) {
        // Only a private block is given the password, since traditional PEM encryption is
        // announced in the block's headers and undone with the armour. The decoder's last argument
        // means public, hence the negation.
        const TBytes der = block->Private
                               ? TQbPEMArmour::ParsePrivatePEMKey(lines, password, End(block->Label), comment)
                               : TQbPEMArmour::ParsePEMKey(lines, End(block->Label), comment);
        TQbKeyFiles::DecodeKeyFromPKCS1Format(*this, der, block->Algorithm, !block->Private);
      } else if (first == Begin("OPENSSH PRIVATE KEY")) {
        // The password goes both to the armour and to the decoder, as this format carries its own
        // encryption inside the Base64 body. The comment reported is the one from the armour; the
        // one stored in the private section is not asked for here.
        TQbKeyFiles::DecodePrivateKeyFromOpenSSHFormat(
            *this, TQbPEMArmour::ParsePrivatePEMKey(lines, password, End("OPENSSH PRIVATE KEY"), comment), password);
      } else if (first == Begin("EC PARAMETERS")) {
        // Such a file holds two blocks: the curve parameters, then the private key. The first is
        // decoded here and handed to the key decoder along with the second.
        const TBytes params = TQbPEMArmour::ParsePEMKey(lines, End("EC PARAMETERS"), comment);
        auto it = std::find_if(lines.begin(), lines.end(),
                               [](const AnsiString& l) { return StartsWithNoCase(l, End("EC PARAMETERS")) &&
                                                                l.size() == End("EC PARAMETERS").size(); });
        // The private block must begin on the line right after the parameters end; a blank line
        // between them is refused. Testing for the end of the list first keeps it + 1 valid.
        if (it == lines.end() || it + 1 == lines.end() || *(it + 1) != Begin("EC PRIVATE KEY")) RaiseError();
        const std::vector<AnsiString> rest(it + 1, lines.end());
        const TBytes der = TQbPEMArmour::ParsePrivatePEMKey(rest, password, End("EC PRIVATE KEY"), comment);
        TQbKeyFiles::DecodeKeyFromECFormat(*this, der, params);
      } else if (first == Begin("PUBLIC KEY")) {
        const TBytes der = TQbPEMArmour::ParsePEMKey(lines, End("PUBLIC KEY"), comment);
        TQbKeyFiles::DecodeKeyFromOpenSSLFormat(*this, der, true);
        // Reached with the key not ready only when the first decoder returns without throwing. The
        // bytes are then tried as each algorithm's traditional structure, until one makes the key
        // ready. ExportTo puts this label on an EC public key that it encodes with the PKCS#1
        // writer, so the label alone does not settle the structure.
        for (auto alg : {TQbAsymmetricAlgorithm::aaRSA, TQbAsymmetricAlgorithm::aaDSA, TQbAsymmetricAlgorithm::aaEC})
          if (!GetReady()) TQbKeyFiles::DecodeKeyFromPKCS1Format(*this, der, alg, true);
      } else if (first == Begin("PRIVATE KEY")) {
        TQbKeyFiles::DecodePrivateKeyFromPKCS8Format(*this,
                                                     TQbPEMArmour::ParsePEMKey(lines, End("PRIVATE KEY"), comment));
      } else if (first == Begin("ENCRYPTED PRIVATE KEY")) {
        TQbKeyFiles::DecodePrivateKeyFromPKCS8EncFormat(
            *this, TQbPEMArmour::ParsePEMKey(lines, End("ENCRYPTED PRIVATE KEY"), comment), password);
      } else if (first.rfind("-----BEGIN ", 0) != 0 && first.rfind("---- BEGIN ", 0) != 0 &&
                 !StartsWithNoCase(first, "PuTTY-User-Key-File-")) {
        // No armour: DER of a traditional structure, of PKCS#8, or a storage object.
        TQbAsymmetricAlgorithm alg;
        bool isPublic = false;
        // The binary forms carry no label, so they are tried in turn and a failure only means that
        // the next one gets its chance. The flag is cleared after each failure because a decoder
        // may have set it before throwing, which would end the search with a broken key.
        try {
          if (TQbKeyFiles::DetectPKCS1Format(raw, alg, isPublic))
            TQbKeyFiles::DecodeKeyFromPKCS1Format(*this, raw, alg, isPublic);
        } catch (const Exception&) {
          SetReadyFlag(false);
        }
        if (!GetReady()) try {
            TQbKeyFiles::DecodePrivateKeyFromPKCS8Format(*this, raw);
          } catch (const Exception&) {
            SetReadyFlag(false);
          }
        if (!GetReady()) {
          // Reading moved the stream, so the storage loader is put back to where the import began;
          // it reads from the stream itself and is not bound by the size limit above. As the last
          // attempt it has no handler of its own, and its exception goes to the outer one.
          stream.SetPosition(start);
          TQbStorage::LoadObj(stream, this, TQbSymmetricAlgorithm::saTripleDES_cbc, AnsiString());
        }
      }
    } catch (...) {
      FreeData();
      SetReadyFlag(false);
      throw;
    }
  }
  // An armour label or PuTTY version that no branch knows gets here without an exception and with
  // the key still not ready, so this check must come before the save.
  CheckReady();
  SaveToStorageIfPossible();
}

void TQbKey::ExportTo(const AnsiString& fileName, bool publicKeyOnly, const AnsiString& password,
                      TQbSymmetricAlgorithm cipher, TQbKeyFormat format, const AnsiString& comment) {
  TFileStream stream(fileName, fm::fmCreate);
  ExportTo(stream, publicKeyOnly, password, cipher, format, comment);
}

// Settles first whether the options fit together, then picks a label and a body, and writes them
// in one shared tail. The four-dash form and the one-line public key have layouts of their own and
// return early. A null label means bare binary output.
void TQbKey::ExportTo(TStream& stream, bool publicKeyOnly, const AnsiString& password, TQbSymmetricAlgorithm cipher,
                      TQbKeyFormat format, const AnsiString& comment) {
  using F = TQbKeyFormat;
  if (!GetReady()) RaiseQbError(TQbErrorCode::seKeyNotReady);
  // From here on, a public key that is neither in the default form nor in the IETF form must be
  // PKCS#1, which the branches below rely on.
  if (publicKeyOnly && format != F::kfDefault && format != F::kfIETF && format != F::kfPKCS1)
    RaiseQbError(TQbErrorCode::seNotCompatibleFormatWithPublicKeyOnly);
  if (publicKeyOnly && !password.empty()) RaiseQbError(TQbErrorCode::seNotCompatibleFormatWithPassphrase);
  if (!publicKeyOnly && !GetIsPrivate()) RaiseQbError(TQbErrorCode::seKeyNotPrivate);
  if (!password.empty() && (format == F::kfDER || format == F::kfPKCS8))
    RaiseQbError(TQbErrorCode::seNotCompatibleFormatWithPassphrase);
  // For private keys only the IETF form has a place for a comment here; the others refuse it, so
  // that it is not dropped silently.
  if (!comment.empty() && !publicKeyOnly && format != F::kfIETF)
    RaiseQbError(TQbErrorCode::seNotCompatibleFormatWithComment);

  const char* label = nullptr;
  TBytes body;
  bool encryptPEM = false;
  if (format == F::kfIETF) {
    // Four-dash blocks: the public key in lines of 64, the private blob in lines of 70.
    if (!publicKeyOnly && !password.empty() && cipher != TQbSymmetricAlgorithm::saTripleDES_cbc)
      RaiseQbError(TQbErrorCode::seCipherNotSupported);
    // The private encoder takes no cipher argument, which is why another choice was refused above
    // and not ignored.
    body = publicKeyOnly ? TQbSSH2Keys::EncodePublicKeyToIETFFormat(*this)
                         : TQbSSH2Keys::EncodePrivateKeyToIETFFormat(*this, password);
    const int32_t width = publicKeyOnly ? 64 : 70;
    WriteLine(stream, publicKeyOnly ? TQbSSH2Keys::PublicBegin : TQbSSH2Keys::PrivateBegin);
    if (!comment.empty()) WriteBlockInPEMStyle(stream, "Comment: " + comment, width, true);
    const TBytes text = TBase64::Encode(body);
    WriteBlockInPEMStyle(stream, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), width,
                         false);
    WriteLine(stream, publicKeyOnly ? TQbSSH2Keys::PublicEnd : TQbSSH2Keys::PrivateEnd);
    return;
  }
  if (publicKeyOnly && format == F::kfDefault) {
    TQbOpenSSHKeys::WriteOpenSSHPublicKey(stream, TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(*this), comment);
    return;
  }
  if (publicKeyOnly) {
    label = GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA   ? "RSA PUBLIC KEY"
            : GetAlgorithm() == TQbAsymmetricAlgorithm::aaDSA ? "DSA PUBLIC KEY"
                                                              : "PUBLIC KEY";
    // For an EC key the label is the generic one, and the import reads it back through its
    // fallback over the traditional structures.
    body = TQbKeyFiles::EncodeKeyToPKCS1Format(*this, true);
  } else if (format == F::kfDefault || format == F::kfPKCS1) {
    if (IsX25519(*this)) {
      // The OpenSSH writer encrypts with its own scheme.
      label = "OPENSSH PRIVATE KEY";
      // encryptPEM stays false on this path; otherwise the body, already encrypted under the
      // password, would be encrypted a second time by the armour.
      body = TQbKeyFiles::EncodePrivateKeyToOpenSSHFormat(*this, password, cipher, AnsiString(), KelvaneRandom());
    } else {
    label = GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA   ? "RSA PRIVATE KEY"
            : GetAlgorithm() == TQbAsymmetricAlgorithm::aaDSA ? "DSA PRIVATE KEY"
                                                              : "EC PRIVATE KEY";
    body = TQbKeyFiles::EncodeKeyToPKCS1Format(*this, false);
    // Encryption waits until the BEGIN line is written, because it also yields the header lines
    // that belong between that line and the body.
    encryptPEM = !password.empty();
    }
  } else if (format == F::kfDER || format == F::kfPKCS8) {
    // Both forms share the same PKCS#8 bytes; they differ only in whether the armour is put around
    // them.
    label = format == F::kfDER ? nullptr : "PRIVATE KEY";
    body = TQbKeyFiles::EncodePrivateKeyToPKCS8Format(*this);
  } else {
    label = "ENCRYPTED PRIVATE KEY";
    // The encryption is part of the PKCS#8 structure itself, so no PEM encryption headers are
    // needed.
    body = TQbKeyFiles::EncodePrivateKeyToPKCS8EncFormat(*this, password, cipher);
  }
  if (!label) {
    stream.WriteBuffer(body.data(), static_cast<int64_t>(body.size()));
    return;
  }
  WriteLine(stream, Begin(label));
  if (encryptPEM) {
    // Has to come before the Base64 step, which encodes the body as this call leaves it; the
    // returned headers tell a reader how to decrypt it.
    const AnsiString headers = TQbPEMArmour::CryptPrivatePEMKey(password, cipher, body, KelvaneRandom());
    stream.WriteBuffer(headers.data(), static_cast<int64_t>(headers.size()));
  }
  // Only a PKCS#1 public key can arrive here with a comment: private keys were refused one above,
  // and the other public forms have returned.
  if (!comment.empty()) {
    const AnsiString header = "Comment: " + comment;
    WriteBlockInPEMStyle(stream, header, 64, true);
  }
  // The text is broken into lines of 64 characters, each standing for 48 bytes: a body of 100
  // bytes gives 136 characters, in lines of 64, 64 and 8.
  const TBytes text = TBase64::Encode(body);
  WriteBlockInPEMStyle(stream, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), 64, false);
  WriteLine(stream, End(label));
}

}  // namespace ombrix
