// The system's trust anchors as a read-only certificate storage: the
// certificates of the system CA bundle (PEM "CERTIFICATE" blocks, one after
// the other). The bundle is read when the certificate list is first used; a
// bundle that is missing or unreadable gives an empty list (no anchors), and
// blocks that are no certificate are skipped. The storage keeps no keys, no
// users and no revocation lists and never writes.
#pragma once

#include <string_view>
#include <vector>

#include "security/pki/KelvaneStorage.h"

namespace ombrix {

class TQbCertificate;
class TQbDistinguishedName;

class TQbCryptoAPIStorage : public TQbStorage {
public:
  static constexpr const char* DefaultBundlePath = "/etc/ssl/certs/ca-certificates.crt";

  TQbCryptoAPIStorage();

  // The bundle file; empty means DefaultBundlePath. A different value frees
  // the lists, which the next use reads from the new file.
  AnsiString GetKeychainPath() const;
  void SetKeychainPath(const AnsiString& value);
  // Copies the read-only switch and the path.
  void AssignTo(TQbCryptoAPIStorage& dest) const;

  // The first certificate of the bundle whose subject equals name; null when
  // none (or for a null name). It stays the storage's.
  TQbCertificate* FindCertificateBySubject(const TQbDistinguishedName* name);

  // The storage has no user and no revocation-list items: both raise
  // (seCryptoAPIStorageNotSupportUsers, seCryptoAPIStorageNotSupportCRLs).
  [[noreturn]] TQbUserList* GetUsers() override;
  [[noreturn]] TQbCRLList* GetCRLs() override;

protected:
  // Certificates come whole from the listing: one without data raises
  // seObjNotReady; other items raise seNotOverriddenMethod.
  void InternalLoad(TQbStorageItem* item) override;
  void InternalSave(TQbStorageItem* item) override;
  void InternalDelete(TQbStorageItem* item) override;
  void InternalRename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) override;
  // Certificates: one name (the subject text) per bundle certificate, with
  // the certificate; keys: none.
  void InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) override;
  // Frees the lists; the bundle is left alone.
  void InternalDeleteStorage() override;

private:
  AnsiString FKeychainPath;
};

// The process-wide store of the system's trust anchors that the peer
// certificate chain check consults (created on first use, over
// DefaultBundlePath unless a test points it elsewhere); freed by
// FreeSystemRootStorage, which the TLS module's end calls.
TQbCryptoAPIStorage& SystemRootStorage();
// The Base64 body of every "CERTIFICATE" block of a PEM text, in file
// order; a block without its end line ends the search.
std::vector<TBytes> PEMCertificateBlocks(std::string_view text);
void FreeSystemRootStorage();

}  // namespace ombrix
