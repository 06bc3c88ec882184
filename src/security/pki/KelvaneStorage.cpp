/*
 * Keeps keys, users, certificates and revocation lists in lists that are filled on demand from a
 * backing place, either memory or a folder with one file per item. Public calls check the
 * read-only switch where they change something, take the recursive lock and pass the work to the
 * Internal methods of the concrete storage. The folder storage turns an item's class and name into
 * a path, and LoadObj and SaveObj convert between the item and the file's bytes. Changing the
 * path, an extension or the read-only switch drops the lists, so pointers to lists and items
 * obtained earlier must not be used after that.
 */
#include "security/pki/KelvaneStorage.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/NXBase64.h"
#include "runtime/NXFileUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvanePKCS12.h"
#include "security/pki/KelvaneSSH2Keys.h"
#include "security/pki/KelvaneUsers.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// Length of a SHA-1 digest, which closes the body of each storage object.
constexpr size_t kDigestSize = 20;

TBytes Sha1(const TBytes& data) { return CipherFactory::CreateHash(TQbHashAlgorithm::haSHA1)->ComputeHash(data); }

// Reads from the current position, not from the start. A position at or past the end gives an
// empty result.
TBytes ReadToEnd(TStream& stream) {
  const int64_t left = stream.GetSize() - stream.GetPosition();
  TBytes bytes(static_cast<size_t>(left > 0 ? left : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// The item supplies the class name for the message, so it must not be null.
[[noreturn]] void RaiseNotFound(const TQbStorageItem* item, const AnsiString& name) {
  throw EQbError::CreateFmt("%s \"%s\" not found", {TQbStorageItem::GetObjDefName(item->ClassType()), name},
                            TQbErrorCode::seObjectNotFound);
}

// The error code comes in as an argument because building the message or cleaning up first could
// overwrite errno.
[[noreturn]] void RaiseOSError(const char* what, const AnsiString& path, int err) {
  throw EFCreateError(AnsiString(what) + " \"" + path + "\". " + ErrnoText(err));
}

[[noreturn]] void RaiseInternal(const char* what) {
  throw EQbError(std::string_view(AnsiString("Internal error in the storage: ") + what));
}

// Leading and trailing blanks and control characters go.
AnsiString TrimText(const AnsiString& text) {
  // The range from..to is half open. For text made up of blanks, from runs up to the end, the
  // second loop stops at once and the result is empty.
  size_t from = 0, to = text.size();
  while (from < to && static_cast<unsigned char>(text[from]) <= 0x20) ++from;
  while (to > from && static_cast<unsigned char>(text[to - 1]) <= 0x20) --to;
  return text.substr(from, to - from);
}

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and bytes of UTF-8 sequences must match exactly.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// An item name must stay one file in the storage's folder.
void CheckFileName(const AnsiString& name) {
  if (name.empty()) RaiseQbError(TQbErrorCode::seNullName);
  bool bad = name == "." || name == "..";
  // The cast to unsigned matters where char is signed: without it, bytes from 0x80 up would be
  // negative, count as control characters and rule out UTF-8 names.
  for (char c : name) bad = bad || c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  if (bad)
    throw EQbError::CreateFmt("The name \"%s\" cannot be used as a file name", {name},
                              TQbErrorCode::seInvalidInputArgs);
}

// Uses lstat, so a symbolic link counts as present even when its target is missing. Callers that
// look for a free name will not pick one that a dangling link occupies.
bool PathExists(const AnsiString& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates path and its missing parents, for the owner only.
void ForceDirectories(const AnsiString& path) {
  if (path.empty()) return;
  // Stops at each "/" and at the end, making one prefix at a time: "/a/b" gives "/a" at pos 2 and
  // "/a/b" at pos 4. Starting at 1 keeps a leading "/" from yielding an empty prefix.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos < path.size() && path[pos] != '/') continue;
    const AnsiString part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) RaiseOSError("Cannot create folder", part, errno);
  }
  // EEXIST above also covers a plain file of that name, so the final path is checked to be a
  // folder. stat follows links, which lets a link to a folder pass.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) RaiseOSError("Cannot create folder", path, ENOTDIR);
}

}  // namespace

// ---------------------------------------------------------------- TQbStorage

TQbStorage::TQbStorage() = default;

// Clients are told before the lists are freed. The descendant's part of the object is already
// destroyed by then, so a client must not call anything in StorageFreed that needs the Internal
// methods.
TQbStorage::~TQbStorage() {
  std::vector<TQbStorageFreeNotify*> clients;
  {
    TLock lock(FLock);
    // Swapping the clients out lets the calls run without the lock, and a client that unregisters
    // itself during its call changes the emptied member instead of the vector being walked.
    clients.swap(FFreeNotifies);
  }
  for (TQbStorageFreeNotify* c : clients) c->StorageFreed(this);
  TQbStorage::Invalidate();
}

void TQbStorage::FreeNotification(TQbStorageFreeNotify* client) {
  if (!client) return;
  TLock lock(FLock);
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), client) == FFreeNotifies.end())
    FFreeNotifies.push_back(client);
}

// Removing a client that was never registered, or was already swapped out by the destructor, does
// nothing.
void TQbStorage::RemoveFreeNotification(TQbStorageFreeNotify* client) {
  TLock lock(FLock);
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), client), FFreeNotifies.end());
}

void TQbStorage::CheckReadOnly() const {
  if (GetReadOnly()) RaiseQbError(TQbErrorCode::seChangingReadOnlyStorage);
}

void TQbStorage::SetReadOnly(bool value) {
  // The exchange reads and sets in one step, so of several threads setting the same new value just
  // one sees a change and drops the lists.
  if (FReadOnly.exchange(value) != value) Invalidate();
}

// A list made on first use and filled from the place; a failed refresh
// leaves no list behind. The list is filled outside the storage's lock, as
// lists come before the storage in the lock order; of two threads that
// make one at once, the first to finish publishes it.
template <class TList>
TList* ListOnFirstUse(std::unique_ptr<TList>& list, TQbStorage* storage, std::recursive_mutex& storageLock) {
  {
    TLock lock(storageLock);
    if (list) return list.get();
  }
  // made is declared before the second lock, so a list that lost the race is destroyed after that
  // lock is released, which keeps to the lock order. If Refresh throws, nothing has been published
  // and the next call tries again.
  auto made = std::make_unique<TList>(storage);
  made->Refresh();
  TLock lock(storageLock);
  if (!list) list = std::move(made);
  // The caller gets a plain pointer that the storage still owns; it is valid until Invalidate or
  // the storage's destruction.
  return list.get();
}

TQbKeyList* TQbStorage::GetKeys() { return ListOnFirstUse(FKeys, this, FLock); }

TQbUserList* TQbStorage::GetUsers() { return ListOnFirstUse(FUsers, this, FLock); }

TQbCertificateList* TQbStorage::GetCertificates() { return ListOnFirstUse(FCertificates, this, FLock); }

TQbCRLList* TQbStorage::GetCRLs() { return ListOnFirstUse(FCRLs, this, FLock); }

void TQbStorage::Invalidate() {
  // The lists are freed after the storage's lock is left (lists come first
  // in the lock order).
  std::unique_ptr<TQbKeyList> keys;
  std::unique_ptr<TQbUserList> users;
  std::unique_ptr<TQbCertificateList> certificates;
  std::unique_ptr<TQbCRLList> crls;
  TLock lock(FLock);
  // Under the lock the lists are just moved into the locals. Their destructors run when the
  // function returns, after the unlock below.
  keys = std::move(FKeys);
  users = std::move(FUsers);
  certificates = std::move(FCertificates);
  crls = std::move(FCRLs);
  lock.unlock();
}

// The lock is recursive because Internal methods call back into public ones on the same thread, as
// the folder storage's InternalDeleteStorage does with GetNames.
void TQbStorage::Load(TQbStorageItem* item) {
  TLock lock(FLock);
  InternalLoad(item);
}

void TQbStorage::Save(TQbStorageItem* item) {
  // The read-only check comes before the lock, so a refused change neither waits for other work
  // nor touches the place.
  CheckReadOnly();
  TLock lock(FLock);
  InternalSave(item);
}

void TQbStorage::Delete(TQbStorageItem* item) {
  CheckReadOnly();
  TLock lock(FLock);
  InternalDelete(item);
}

void TQbStorage::Rename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) {
  CheckReadOnly();
  TLock lock(FLock);
  InternalRename(item, newName, checkIfExists);
}

void TQbStorage::DeleteStorage() {
  CheckReadOnly();
  TLock lock(FLock);
  InternalDeleteStorage();
}

void TQbStorage::GetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) {
  TLock lock(FLock);
  // The names vector owns its Item pointers, so leftovers from an earlier call are freed before
  // the refill. Callers must start with null or owned pointers and delete the items when done.
  for (auto& n : names) delete n.Item;
  names.clear();
  InternalGetNames(itemClass, names);
}

void TQbStorage::CheckUserPass(IQbSSHClientInfo& clientInfo, const AnsiString& password, bool& accept) {
  TLock lock(FLock);
  // When the caller has already refused, the user is not looked up and accept stays false up to
  // the event.
  if (accept) {
    TQbUser* user = GetUsers()->FindUser(clientInfo.GetUser());
    if (user)
      user->CheckUserPass(clientInfo, password, accept);
    else
      accept = false;
  }
  // Runs after a refusal too, so a handler can turn the result either way. It is called with the
  // storage's lock held: it may use the storage from the same thread, but long work here blocks
  // other threads.
  if (OnCheckUserPass) OnCheckUserPass(this, clientInfo, password, accept);
}

void TQbStorage::CheckUserKey(IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept) {
  TLock lock(FLock);
  if (accept) {
    TQbUser* user = GetUsers()->FindUser(clientInfo.GetUser());
    if (user)
      user->CheckUserKey(clientInfo, key, accept);
    else
      accept = false;
  }
  // The same rules as for the password event: it is called whatever the result so far, under the
  // lock, and what it leaves in accept is final.
  if (OnCheckUserKey) OnCheckUserKey(this, clientInfo, key, accept);
}

// ---- the storage object format

std::unique_ptr<TSymmetricAlgorithm> TQbStorage::CreateCipher(TQbSymmetricAlgorithm algorithm,
                                                              const AnsiString& password) {
  TBytes key = Sha1(TBytes(password.begin(), password.end()));
  // SHA-1 gives 20 bytes: a 16-byte key keeps the first 16, and a 32-byte key gets all 20 followed
  // by 12 zeros. Changing this derivation makes objects already encrypted unreadable.
  key.resize(static_cast<size_t>(CipherFactory::GetKeySize(algorithm)), 0);
  const TBytes iv(static_cast<size_t>(CipherFactory::GetBlockSize(algorithm)), 0);
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  try {
    cipher = CipherFactory::CreateCipher(algorithm, key, iv);
  } catch (...) {
    // The key buffer is cleared on the failing path as well as on the normal one below.
    std::fill(key.begin(), key.end(), 0);
    throw;
  }
  std::fill(key.begin(), key.end(), 0);
  return cipher;
}

AnsiString TQbStorage::EncodeObject(const TBytes& payload, TQbSymmetricAlgorithm algorithm,
                                    const AnsiString& password) {
  // The digest is taken before encryption, since the version 2 signatures promise a digest of the
  // plain payload. It is appended after encryption and so is stored unencrypted.
  const TBytes digest = Sha1(payload);
  TBytes body = payload;
  if (!password.empty() && !body.empty())
    CreateCipher(algorithm, password)->CreateEncryptor()->TransformBlock(body, 0, static_cast<int32_t>(body.size()));
  body.insert(body.end(), digest.begin(), digest.end());
  const TBytes text = TBase64::Encode(body);
  AnsiString all = password.empty() ? "VKP2" : "VKE2";
  all.append(text.begin(), text.end());
  AnsiString out;
  // The signature counts towards the first line, which holds 4 signature and 60 Base64 characters.
  // With no password, a 30-byte payload and its digest make 50 bytes, 68 Base64 characters and 72
  // in all: one line of 64 and one of 8.
  for (size_t pos = 0; pos < all.size(); pos += 64) out += all.substr(pos, 64) + "\n";
  return out;
}

bool TQbStorage::DecodeObject(const TBytes& data, TQbSymmetricAlgorithm algorithm, const AnsiString& password,
                              TBytes& payload) {
  if (data.size() < 5) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  const std::string_view sig(reinterpret_cast<const char*>(data.data()), 4);
  // False means "some other format" and lets LoadObj try a key's own import. Once a signature has
  // matched, damage raises an error instead.
  if (sig != "VKE1" && sig != "VKP1" && sig != "VKE2" && sig != "VKP2") return false;
  TBytes body = TBase64::Decode(data, 4, static_cast<int32_t>(data.size() - 4));
  // At least 25 decoded bytes are needed: the 20 of the digest and more than 4 of payload. This
  // also keeps the subtractions below from running past the start.
  if (body.size() <= kDigestSize + 4) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  const TBytes digest(body.end() - kDigestSize, body.end());
  body.resize(body.size() - kDigestSize);
  // Version 1 digests cover the body as stored, so they are compared before decryption. Version 2
  // digests cover the plain payload and are compared after it, which is how a wrong password is
  // noticed there.
  if (sig[3] == '1' && Sha1(body) != digest) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  if (!password.empty() && sig[2] == 'E')
    CreateCipher(algorithm, password)->CreateDecryptor()->TransformBlock(body, 0, static_cast<int32_t>(body.size()));
  if (sig[3] == '2' && Sha1(body) != digest) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  payload = std::move(body);
  return true;
}

void TQbStorage::LoadObj(TStream& stream, TQbStorageItem* item, TQbSymmetricAlgorithm algorithm,
                         const AnsiString& password) {
  if (!item) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (stream.GetSize() - stream.GetPosition() < 5) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  // An item that is already being loaded is left alone, so a load that leads back to the same item
  // ends here instead of recursing.
  if (item->GetLoading()) return;
  item->SetLoading(true);
  // Resets the loading flag on every way out, exceptions included; otherwise the guard above would
  // make later loads of the item do nothing.
  struct TClearLoading {
    TQbStorageItem* Item;
    ~TClearLoading() { Item->SetLoading(false); }
  } clear{item};
  // Certificates and revocation lists have their own import and never use the storage object
  // format, so they branch off before the stream is read.
  if (item->InheritsFrom(TQbCertificate::StaticClass())) {
    static_cast<TQbCertificate*>(item)->ImportFrom(stream, password);
    return;
  }
  if (item->InheritsFrom(TQbCRL::StaticClass())) {
    static_cast<TQbCRL*>(item)->ImportFrom(stream, password);
    return;
  }
  const int64_t start = stream.GetPosition();
  const TBytes data = ReadToEnd(stream);
  TBytes payload;
  if (!DecodeObject(data, algorithm, password, payload)) {
    if (!item->InheritsFrom(TQbKey::StaticClass())) RaiseQbError(TQbErrorCode::seWrongDataFormat);
    // Reading the data moved the stream to its end, so it goes back to where the object began
    // before the key's own import reads it. This is the path for keys written by SaveObj, which
    // exports them in key formats.
    stream.SetPosition(start);
    static_cast<TQbKey*>(item)->ImportFrom(stream, password);
    return;
  }
  if (item->InheritsFrom(TQbUser::StaticClass())) {
    static_cast<TQbUser*>(item)->LoadFromBytes(payload);
    std::fill(payload.begin(), payload.end(), 0);
    return;
  }
  if (!item->InheritsFrom(TQbKey::StaticClass())) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  auto* key = static_cast<TQbKey*>(item);
  // Cleared before parsing, so a key whose payload is rejected is not left marked ready from an
  // earlier load.
  key->SetReady(false);
  if (payload.size() < 2) RaiseQbError(TQbErrorCode::seUnexpectedEOP);
  // The payload of a key is a byte that must be 1, a byte that is nonzero for a private key, and
  // then the key blob. For example 1, 0 and the rest means a public key in SSH form.
  if (payload[0] != 1) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  const bool isPrivate = payload[1] != 0;
  const TBytes blob(payload.begin() + 2, payload.end());
  if (isPrivate)
    TQbSSH2Keys::LoadKeyFromIETFFormat(*key, blob, AnsiString());
  else
    TQbKeyUtils::SetSSHKeyData(*key, blob);
  key->CheckReady();
}

void TQbStorage::SaveObj(TStream& stream, TQbStorageItem* item, TQbSymmetricAlgorithm algorithm,
                         const AnsiString& password) {
  if (!item) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // Refuses an item that is not ready before any byte reaches the stream.
  if (!item->GetReady()) RaiseQbErrorFmt(TQbErrorCode::seObjNotReady, {item->ClassName()});
  if (item->InheritsFrom(TQbCertificate::StaticClass())) {
    static_cast<TQbCertificate*>(item)->ExportTo(stream, TQbCertificateEncoding::cfPEM);
    return;
  }
  if (item->InheritsFrom(TQbCRL::StaticClass())) {
    static_cast<TQbCRL*>(item)->ExportTo(stream, TQbCertificateEncoding::cfPEM);
    return;
  }
  if (item->InheritsFrom(TQbKey::StaticClass())) {
    auto* key = static_cast<TQbKey*>(item);
    // The password and algorithm apply to private keys; a public key is exported with an empty
    // password. Certificates and revocation lists above are written as PEM without one.
    if (key->GetIsPrivate())
      key->ExportTo(stream, false, password, algorithm, TQbKeyFormat::kfPKCS8enc, AnsiString());
    else
      key->ExportTo(stream, true, AnsiString(), algorithm, TQbKeyFormat::kfPKCS1, AnsiString());
    return;
  }
  if (item->InheritsFrom(TQbUser::StaticClass())) {
    // Users are the only items written in the storage object format here. The serialised record is
    // cleared once it has been encoded.
    TBytes payload = static_cast<TQbUser*>(item)->SaveToBytes();
    const AnsiString text = EncodeObject(payload, algorithm, password);
    std::fill(payload.begin(), payload.end(), 0);
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    return;
  }
  RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

// ---------------------------------------------------------------- PKCS#12 import

AnsiString TQbStorage::PKCS12ItemName(const AnsiString& friendlyName, const AnsiString& defName,
                                      const std::function<bool(const AnsiString&)>& exists) {
  // Trimmed first, so that a name of blanks counts as none.
  AnsiString candidate = TrimText(friendlyName);
  if (candidate.empty()) candidate = defName + "0";
  // Numbering starts at 1 whatever the first candidate was. With defName "key", a blank name gives
  // "key0", or "key1" if that is taken; a taken name "id" goes straight to "key1". The loop ends
  // only when exists returns false.
  for (int32_t n = 1; exists(candidate); ++n) candidate = defName + std::to_string(n);
  return candidate;
}

void TQbStorage::ImportFromPKCS12(const AnsiString& fileName, const AnsiString& password) {
  TFileStream stream(fileName, fm::fmOpenRead);
  ImportFromPKCS12(stream, password);
}

void TQbStorage::ImportFromPKCS12(TStream& stream, const AnsiString& password) {
  TQbPKCS12Processor processor;
  processor.ImportFrom(stream, password);
  ImportFromPKCS12(processor);
}

void TQbStorage::ImportFromPKCS12(TQbPKCS12Processor& processor) {
  const auto importInto = [](TQbStorageList* list, TQbPKCS12BagList& bags) {
    for (auto& bag : bags) {
      // Bags without an item are passed over. A skipped duplicate stays in its bag, so the
      // processor still owns it.
      if (!bag->Item || list->FindEqualItem(bag->Item.get())) continue;
      const AnsiString name = PKCS12ItemName(bag->FriendlyName, list->GetItemDefName(),
                                             [list](const AnsiString& n) { return list->FindItem(n) != nullptr; });
      bag->Item->SetItemName(name);
      list->Add(bag->Item.get(), true);
      // Ownership leaves the bag only after Add has returned. If Add throws, the bag still frees
      // the item.
      bag->Item.release();
    }
  };
  importInto(GetKeys(), processor.Keys());
  importInto(GetCertificates(), processor.Certificates());
  importInto(GetCRLs(), processor.CRLs());
}

// ---------------------------------------------------------------- TQbMemoryStorage

void TQbMemoryStorage::InternalLoad(TQbStorageItem* item) { RaiseNotFound(item, item->GetItemName()); }

// The lists are the storage itself here, so they are emptied and not dropped.
void TQbMemoryStorage::InternalDeleteStorage() {
  GetKeys()->Clear();
  GetUsers()->Clear();
  GetCertificates()->Clear();
  GetCRLs()->Clear();
}

// ---------------------------------------------------------------- TQbFileStorage

TQbFileStorage::TQbFileStorage() = default;

// The comparison uses the value as given, before trimming. An equal value returns early and keeps
// the lists and their loaded items.
void TQbFileStorage::SetText(AnsiString& field, const AnsiString& value) {
  if (field == value) return;
  field = TrimText(value);
  Invalidate();
}

void TQbFileStorage::SetPath(const AnsiString& value) { SetText(FPath, value); }
void TQbFileStorage::SetKeyExt(const AnsiString& value) { SetText(FKeyExt, value); }
void TQbFileStorage::SetUserExt(const AnsiString& value) { SetText(FUserExt, value); }
void TQbFileStorage::SetCertificateExt(const AnsiString& value) { SetText(FCertificateExt, value); }
void TQbFileStorage::SetCRLExt(const AnsiString& value) { SetText(FCRLExt, value); }

void TQbFileStorage::AssignTo(TQbFileStorage& dest) const {
  // Sets the flag directly, so the switch alone does not drop dest's lists; the setters below do
  // that when a path or extension differs.
  dest.SetReadOnlyFlag(GetReadOnly());
  dest.FAlgorithm = FAlgorithm;
  dest.FPassword = FPassword;
  dest.SetPath(FPath);
  dest.SetKeyExt(FKeyExt);
  dest.SetUserExt(FUserExt);
  dest.SetCertificateExt(FCertificateExt);
  dest.SetCRLExt(FCRLExt);
}

AnsiString TQbFileStorage::GetFullPath() const {
  const AnsiString path = FPath.empty() ? AnsiString(".") : FPath;
  const AnsiString base = KelvaneBaseDirectory();
  // With the base "/srv", "./keys" becomes "/srv/./keys". A path that does not begin with ".",
  // such as "/data" or "keys", is returned as it is, as is any path when no base is known.
  if (path[0] != '.' || base.empty()) return path;
  return base + (base.back() == '/' ? "" : "/") + path;
}

AnsiString TQbFileStorage::GetItemExt(const TQbStorageItemClass* itemClass) const {
  if (itemClass && itemClass->InheritsFrom(TQbCertificate::StaticClass())) return FCertificateExt;
  if (itemClass && itemClass->InheritsFrom(TQbKey::StaticClass())) return FKeyExt;
  if (itemClass && itemClass->InheritsFrom(TQbUser::StaticClass())) return FUserExt;
  if (itemClass && itemClass->InheritsFrom(TQbCRL::StaticClass())) return FCRLExt;
  // Reached for a null class or one outside the four kinds; this call does not return, so no value
  // is needed after it.
  RaiseInternal("no file extension for this item class");
}

AnsiString TQbFileStorage::FileNameFor(const TQbStorageItemClass* itemClass, const AnsiString& name) const {
  // The name is checked before it is joined to the folder, so each path built here stays directly
  // inside it. Path "/data", name "id" and extension "key" give "/data/id.key".
  CheckFileName(name);
  const AnsiString ext = GetItemExt(itemClass);
  if (ext.empty()) RaiseInternal("empty file extension");
  AnsiString path = GetFullPath();
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  return path + name + "." + ext;
}

AnsiString TQbFileStorage::GetFileName(const TQbStorageItem* item, bool forSave) const {
  const AnsiString file = FileNameFor(item->ClassType(), item->GetItemName());
  if (forSave) {
    // The folder is created only for a save; loads, deletes and renames leave the disk as it is.
    // Trailing "/" and a final "/." are cut first, so "/srv/." creates "/srv", and a bare "." or
    // ".." needs no folder at all.
    AnsiString dir = GetFullPath();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir == "." || dir == "..") dir.clear();
    else if (dir.size() >= 2 && dir.substr(dir.size() - 2) == "/.") {
      dir.resize(dir.size() - 2);
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    }
    ForceDirectories(dir);
  }
  return file;
}

void TQbFileStorage::InternalLoad(TQbStorageItem* item) {
  const AnsiString file = GetFileName(item, false);
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(file, fm::fmOpenRead);
  } catch (const EStreamError&) {
    // Any failure to open, whatever its cause, is reported as the item not being found, and so is
    // an empty file below.
    RaiseNotFound(item, item->GetItemName());
  }
  if (stream->GetSize() == 0) RaiseNotFound(item, item->GetItemName());
  LoadObj(*stream, item, FAlgorithm, FPassword);
}

void TQbFileStorage::InternalSave(TQbStorageItem* item) {
  const AnsiString file = GetFileName(item, true);
  // The item is built in memory first, so a failure in SaveObj leaves the existing file as it was.
  TBytesStream body;
  SaveObj(body, item, FAlgorithm, FPassword);
  if (const int err = ReplaceFileContents(file, body.Bytes().data(), body.Bytes().size()))
    RaiseOSError("Cannot write file", file, err);
}

void TQbFileStorage::InternalDelete(TQbStorageItem* item) {
  const AnsiString file = GetFileName(item, false);
  // A file that is already gone counts as deleted, so an item that was never written can be
  // removed too.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) RaiseOSError("Cannot delete file", file, errno);
}

void TQbFileStorage::InternalRename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) {
  if (item->GetItemName().empty() || newName.empty()) RaiseQbError(TQbErrorCode::seNullName);
  const AnsiString from = GetFileName(item, false);
  const AnsiString to = FileNameFor(item->ClassType(), newName);
  // checkIfExists concerns the source: when its file is missing, true raises "not found" and false
  // returns quietly. A file already at the target is an error in both cases, checked first because
  // rename would replace it.
  if (PathExists(from)) {
    if (PathExists(to)) RaiseQbErrorFmt(TQbErrorCode::seObjectAlreadyExists, {newName});
    if (::rename(from.c_str(), to.c_str()) != 0) RaiseOSError("Cannot rename file", from, errno);
  } else if (checkIfExists) {
    RaiseNotFound(item, item->GetItemName());
  }
}

void TQbFileStorage::InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) {
  const AnsiString ext = "." + GetItemExt(itemClass);
  const AnsiString path = GetFullPath();
  DIR* dir = ::opendir(path.empty() ? "/" : path.c_str());
  // A folder that cannot be opened, such as one not created yet, reads as a storage without items.
  if (!dir) return;
  // Closes the folder on every exit, including an exception while names grows.
  struct TCloser {
    DIR* D;
    ~TCloser() { ::closedir(D); }
  } closer{dir};
  const AnsiString prefix = path.empty() || path.back() == '/' ? path : path + "/";
  while (dirent* e = ::readdir(dir)) {
    const AnsiString entry = e->d_name;
    // "*.ext", matched byte by byte; the extension is the text after the last ".".
    if (entry.size() <= ext.size() || entry.compare(entry.size() - ext.size(), ext.size(), ext) != 0) continue;
    const size_t dot = entry.rfind('.');
    // Skips files when the configured extension itself contains a dot: for "a.b" the text after
    // the last dot is just "b". For "x.y.key" with extension "key" the item name is "x.y".
    if (!SameTextIgnoringCase(std::string_view(entry).substr(dot), ext)) continue;
    struct stat st {};
    if (::stat((prefix + entry).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const AnsiString name = entry.substr(0, dot);
    // Names that differ only in case count as one item; the first one the folder returns is kept.
    // Item stays null, as only the name is known here.
    if (std::none_of(names.begin(), names.end(),
                     [&](const TQbStorageName& n) { return SameTextIgnoringCase(n.Name, name); }))
      names.push_back({name, nullptr});
  }
}

void TQbFileStorage::InternalDeleteStorage() {
  for (const TQbStorageItemClass* cls :
       {TQbKey::StaticClass(), TQbUser::StaticClass(), TQbCertificate::StaticClass(), TQbCRL::StaticClass()}) {
    TQbStorageNames names;
    GetNames(cls, names);
    for (const auto& n : names) {
      // A file whose name CheckFileName refuses, for instance one with a control character, raises
      // here; it is left in place and the loop goes on.
      try {
        ::unlink(FileNameFor(cls, n.Name).c_str());
      } catch (const Exception&) {
      }
      delete n.Item;
    }
  }
  const AnsiString path = GetFullPath();
  // rmdir removes only an empty folder, so one that holds other files stays, and that is not
  // reported.
  if (!path.empty()) ::rmdir(path.c_str());
  Invalidate();
}

void TQbFileStorage::ChangePassword(const AnsiString& newPassword) {
  CheckReadOnly();
  if (newPassword == FPassword) return;
  // Held to the end, so no load or save through this storage sees a mix of old and new files.
  // GetNames takes it again on the same thread.
  TLock lock(FLock);
  // Every key and user is first written under the new password into a file
  // of its own; only when all of them are written do they replace the old
  // files. A user record is carried over byte for byte, so a plain password
  // stored in it stays.
  TQbStorageNames keyNames, userNames;
  GetNames(TQbKey::StaticClass(), keyNames);
  GetNames(TQbUser::StaticClass(), userNames);
  struct TPending {
    AnsiString Target, Temporary;
  };
  std::vector<TPending> pending;
  auto freeNames = [&] {
    for (auto* names : {&keyNames, &userNames})
      for (auto& n : *names) delete n.Item;
  };
  auto discard = [&] {
    for (const TPending& p : pending) ::unlink(p.Temporary.c_str());
    freeNames();
  };
  auto writePending = [&](const AnsiString& target, const TBytes& body) {
    AnsiString temporary = target + ".new";
    // Looks for a name not in use: "id.key.new", then "id.key.new1", "id.key.new2" and so on.
    // Files already in the folder are not overwritten.
    for (int i = 1; PathExists(temporary); ++i) temporary = target + ".new" + std::to_string(i);
    // Recorded before the write, so that discard also removes a file whose writing failed.
    pending.push_back({target, temporary});
    if (const int err = ReplaceFileContents(temporary, body.data(), body.size()))
      RaiseOSError("Cannot write file", temporary, err);
  };
  try {
    for (const TQbStorageName& n : keyNames) {
      // A key without a list, used only to decode the file under the old password and encode it
      // under the new one; the items in the storage's lists are not touched.
      TQbKey key(nullptr);
      key.SetItemName(n.Name);
      const AnsiString target = FileNameFor(TQbKey::StaticClass(), n.Name);
      {
        TFileStream in(target, fm::fmOpenRead);
        LoadObj(in, &key, FAlgorithm, FPassword);
      }
      TBytesStream body;
      SaveObj(body, &key, FAlgorithm, newPassword);
      writePending(target, body.Bytes());
    }
    for (const TQbStorageName& n : userNames) {
      const AnsiString target = FileNameFor(TQbUser::StaticClass(), n.Name);
      TBytes data;
      {
        TFileStream in(target, fm::fmOpenRead);
        data = ReadToEnd(in);
      }
      TBytes payload;
      if (!DecodeObject(data, FAlgorithm, FPassword, payload)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
      // The record is written with a version 2 signature whichever version it was read from, and
      // as "VKP2" when the new password is empty.
      const AnsiString text = EncodeObject(payload, FAlgorithm, newPassword);
      std::fill(payload.begin(), payload.end(), 0);
      writePending(target, TBytes(text.begin(), text.end()));
    }
  } catch (...) {
    discard();
    throw;
  }
  for (const TPending& p : pending)
    if (::rename(p.Temporary.c_str(), p.Target.c_str()) != 0) {
      // errno is saved first because the unlink calls in discard can change it.
      const int err = errno;
      discard();
      RaiseOSError("Cannot replace file", p.Target, err);
    }
  freeNames();
  // Set last, after every file has been replaced; on any error above, the storage keeps the old
  // password.
  FPassword = newPassword;
}

}  // namespace ombrix
