/*
 * Turns a PEM bundle on disk into certificate objects and keeps one process-wide instance of that
 * storage. When the base class asks for the certificate names, the bundle is read whole, cut into
 * Base64 bodies, decoded and parsed, and each readable certificate is handed over with its subject
 * text. Saving, deleting or renaming an item raises an error. The shared instance is built on
 * demand and lives until it is explicitly freed, so a reference to it must not be used after that.
 */
#include "security/tls/QbCryptoAPIStorage.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "runtime/NXBase64.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

// The whole file; empty when it cannot be read.
AnsiString ReadFile(const AnsiString& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return AnsiString();
  return AnsiString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// The bodies come back still in Base64, stripped of white space; decoding is left to
// InternalGetNames.
std::vector<TBytes> PEMCertificateBlocks(std::string_view text) {
  std::vector<TBytes> blocks;
  for (size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    const size_t from = at + kBegin.size();
    const size_t to = text.find(kEnd, from);
    if (to == std::string_view::npos) break;
    TBytes body;
    for (char c : text.substr(from, to - from))
      if (c != '\r' && c != '\n' && c != ' ' && c != '\t') body.push_back(static_cast<uint8_t>(c));
    blocks.push_back(std::move(body));
    // The search goes on behind the end marker; from the old position it would find the same block
    // again and not end.
    at = to + kEnd.size();
  }
  return blocks;
}

namespace {

std::mutex& RootLock() {
  static std::mutex lock;
  return lock;
}
// Read without the lock on the fast path, but changed only while RootLock is held.
std::atomic<TQbCryptoAPIStorage*> GRootStorage{nullptr};

}  // namespace

TQbCryptoAPIStorage::TQbCryptoAPIStorage() { SetReadOnlyFlag(true); }

AnsiString TQbCryptoAPIStorage::GetKeychainPath() const {
  TLock lock(const_cast<std::recursive_mutex&>(FLock));
  return FKeychainPath;
}

void TQbCryptoAPIStorage::SetKeychainPath(const AnsiString& value) {
  TLock lock(FLock);
  if (value == FKeychainPath) return;
  // Path and lists change under one lock, and an equal path returns above, so setting it again
  // does not cost a reload.
  FKeychainPath = value;
  Invalidate();
}

void TQbCryptoAPIStorage::AssignTo(TQbCryptoAPIStorage& dest) const {
  if (&dest == this) return;
  dest.SetReadOnly(GetReadOnly());
  dest.SetKeychainPath(GetKeychainPath());
}

TQbCertificate* TQbCryptoAPIStorage::FindCertificateBySubject(const TQbDistinguishedName* name) {
  if (!name) return nullptr;
  return GetCertificates()->FindCertificateBySubject(name);
}

TQbUserList* TQbCryptoAPIStorage::GetUsers() { RaiseQbError(TQbErrorCode::seCryptoAPIStorageNotSupportUsers); }

TQbCRLList* TQbCryptoAPIStorage::GetCRLs() { RaiseQbError(TQbErrorCode::seCryptoAPIStorageNotSupportCRLs); }

void TQbCryptoAPIStorage::InternalLoad(TQbStorageItem* item) {
  if (item && item->InheritsFrom(TQbCertificate::StaticClass())) {
    // Every certificate arrives whole with the listing: one without data is
    // not in the bundle.
    if (!item->GetReady()) RaiseQbError(TQbErrorCode::seObjectNotFound);
    return;
  }
  // A null item ends here too, like an item of another class.
  RaiseQbError(TQbErrorCode::seNotOverriddenMethod);
}

void TQbCryptoAPIStorage::InternalSave(TQbStorageItem*) { RaiseQbError(TQbErrorCode::seNotOverriddenMethod); }

void TQbCryptoAPIStorage::InternalDelete(TQbStorageItem*) { RaiseQbError(TQbErrorCode::seNotOverriddenMethod); }

void TQbCryptoAPIStorage::InternalRename(TQbStorageItem*, const AnsiString&, bool) {
  RaiseQbError(TQbErrorCode::seNotOverriddenMethod);
}

void TQbCryptoAPIStorage::InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) {
  if (itemClass == TQbKey::StaticClass()) return;
  if (itemClass != TQbCertificate::StaticClass()) RaiseQbError(TQbErrorCode::seNotOverriddenMethod);
  const AnsiString path = FKeychainPath.empty() ? AnsiString(DefaultBundlePath) : FKeychainPath;
  for (const TBytes& body : PEMCertificateBlocks(ReadFile(path))) {
    auto certificate = std::make_unique<TQbCertificate>();
    try {
      certificate->SetRawData(nullptr, nullptr, TBase64::Decode(body));
      const AnsiString subject = certificate->GetSubject();
      certificate->SetItemName(subject);
      // The certificate leaves the unique_ptr only now, so a block that throws earlier frees its
      // half-built object. Two certificates with the same subject give two entries.
      names.push_back({subject, certificate.release()});
    } catch (const Exception&) {
      // A block this library cannot read anchors nothing.
    }
  }
}

void TQbCryptoAPIStorage::InternalDeleteStorage() { Invalidate(); }

TQbCryptoAPIStorage& SystemRootStorage() {
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished object.
  if (TQbCryptoAPIStorage* storage = GRootStorage.load(std::memory_order_acquire)) return *storage;
  std::lock_guard<std::mutex> lock(RootLock());
  // Another thread may have created the storage while this one waited for the lock.
  if (TQbCryptoAPIStorage* storage = GRootStorage.load(std::memory_order_acquire)) return *storage;
  auto* storage = new TQbCryptoAPIStorage();
  GRootStorage.store(storage, std::memory_order_release);
  return *storage;
}

void FreeSystemRootStorage() {
  std::lock_guard<std::mutex> lock(RootLock());
  // The pointer is null before the object goes, so a second call deletes nothing and a later
  // SystemRootStorage builds a new instance.
  delete GRootStorage.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace ombrix
