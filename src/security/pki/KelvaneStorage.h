// Storages of keys and certificates: the storage base with its lists, lock,
// read-only switch and the storage object format ("VKE1", "VKP1", "VKE2",
// "VKP2"); the memory storage; and the directory storage that keeps one file
// per item.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/pki/KelvaneSSHClientInfo.h"
#include "security/pki/KelvaneStorageItem.h"

namespace ombrix {

class TQbCertificateList;
class TQbCRLList;
class TQbKey;
class TQbKeyList;
class TQbPKCS12Processor;
class TQbUser;
class TQbUserList;
class TSymmetricAlgorithm;

class TQbStorage;

// An object that holds a storage without owning it and is told when the
// storage is destroyed.
class TQbStorageFreeNotify {
public:
  virtual ~TQbStorageFreeNotify() = default;
  virtual void StorageFreed(TQbStorage* storage) = 0;
};

using TQbCheckUserPass =
    std::function<void(TQbStorage* sender, IQbSSHClientInfo& clientInfo, const AnsiString& password, bool& accept)>;
using TQbCheckUserKey =
    std::function<void(TQbStorage* sender, IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept)>;

// The storage behind lists: serialises every access to its place behind one
// lock, refuses changes when read-only, and leaves the place itself to its
// descendants.
class TQbStorage {
public:
  TQbStorage();
  virtual ~TQbStorage();
  TQbStorage(const TQbStorage&) = delete;
  TQbStorage& operator=(const TQbStorage&) = delete;

  bool GetReadOnly() const { return FReadOnly.load(std::memory_order_acquire); }
  // A change frees the lists and their items.
  void SetReadOnly(bool value);
  void CheckReadOnly() const;
  bool GetStoreUserPassword() const { return FStoreUserPassword; }
  void SetStoreUserPassword(bool value) { FStoreUserPassword = value; }
  // Registers an object to be told when this storage is destroyed (once per
  // object); the object unregisters itself before it dies.
  void FreeNotification(TQbStorageFreeNotify* client);
  void RemoveFreeNotification(TQbStorageFreeNotify* client);
  // A memory storage's lists are its only record of its items.
  virtual bool IsMemoryStorage() const { return false; }

  // The lists, created and filled from the place on first use.
  virtual TQbKeyList* GetKeys();
  virtual TQbUserList* GetUsers();
  virtual TQbCertificateList* GetCertificates();
  virtual TQbCRLList* GetCRLs();
  // Frees the lists (and every loaded item); the next access refills them.
  virtual void Invalidate();

  void Load(TQbStorageItem* item);
  void Save(TQbStorageItem* item);
  void Delete(TQbStorageItem* item);
  void Rename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists);
  void DeleteStorage();
  // Fills names with the stored objects of an item class.
  void GetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names);
  virtual void Flush() { CheckReadOnly(); }

  // ---- PKCS#12 import
  // Adds the keys, certificates and revocation lists of a PKCS#12 file
  // (secret bags are not kept). Each item is named after its bag's friendly
  // name, else "key0", "crt0", "crl0"; a name already in the list becomes the
  // list's default name with the next number from 1. Items equal to one
  // already stored are skipped. A failure keeps what was added before it.
  void ImportFromPKCS12(const AnsiString& fileName, const AnsiString& password);
  void ImportFromPKCS12(TStream& stream, const AnsiString& password);
  // Takes the processor's items over (their bags are left empty).
  void ImportFromPKCS12(TQbPKCS12Processor& processor);
  // The name an imported item gets: friendlyName unless it is empty or taken
  // (exists), else defName with the first free number.
  static AnsiString PKCS12ItemName(const AnsiString& friendlyName, const AnsiString& defName,
                                   const std::function<bool(const AnsiString&)>& exists);

  // The SSH server's user checks: with accept true on entry, the user of the
  // client's name decides (no such user: refused); the events have the last
  // word.
  void CheckUserPass(IQbSSHClientInfo& clientInfo, const AnsiString& password, bool& accept);
  void CheckUserKey(IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept);
  TQbCheckUserPass OnCheckUserPass;
  TQbCheckUserKey OnCheckUserKey;

  // ---- the storage object format
  // The cipher of the format: key SHA-1(password) cut or zero-extended to
  // the algorithm's key size, zero IV.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TQbSymmetricAlgorithm algorithm,
                                                           const AnsiString& password);
  // The text of one object: "VKP2" (empty password) or "VKE2", then the
  // Base64 of the (encrypted) payload and the SHA-1 of the plain payload, in
  // lines of 64 characters.
  static AnsiString EncodeObject(const TBytes& payload, TQbSymmetricAlgorithm algorithm, const AnsiString& password);
  // The payload of an object of any of the four signatures; false when data
  // has no signature. A damaged object or a wrong password raises seWrongDataFormat.
  static bool DecodeObject(const TBytes& data, TQbSymmetricAlgorithm algorithm, const AnsiString& password,
                           TBytes& payload);
  // One item (key, user, certificate, revocation list) from the stream's
  // position to its end / at the stream's position.
  static void LoadObj(TStream& stream, TQbStorageItem* item, TQbSymmetricAlgorithm algorithm,
                      const AnsiString& password);
  static void SaveObj(TStream& stream, TQbStorageItem* item, TQbSymmetricAlgorithm algorithm,
                      const AnsiString& password);

protected:
  virtual void InternalLoad(TQbStorageItem* item) = 0;
  virtual void InternalSave(TQbStorageItem* item) = 0;
  virtual void InternalDelete(TQbStorageItem* item) = 0;
  virtual void InternalRename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) = 0;
  virtual void InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) = 0;
  virtual void InternalDeleteStorage() = 0;

  // Sets the switch without freeing the lists.
  void SetReadOnlyFlag(bool value) { FReadOnly.store(value, std::memory_order_release); }

  std::recursive_mutex FLock;

private:
  std::atomic<bool> FReadOnly{false};
  bool FStoreUserPassword = false;
  std::vector<TQbStorageFreeNotify*> FFreeNotifies;  // not owned
  std::unique_ptr<TQbKeyList> FKeys;
  std::unique_ptr<TQbUserList> FUsers;
  std::unique_ptr<TQbCertificateList> FCertificates;
  std::unique_ptr<TQbCRLList> FCRLs;
};

// Access of other units to the storage's user checks and Invalidate.
class TQbStorageUtils {
public:
  static void CheckUserPass(TQbStorage& storage, IQbSSHClientInfo& clientInfo, const AnsiString& password,
                            bool& accept) {
    storage.CheckUserPass(clientInfo, password, accept);
  }
  static void CheckUserKey(TQbStorage& storage, IQbSSHClientInfo& clientInfo, TQbKey* key, bool& accept) {
    storage.CheckUserKey(clientInfo, key, accept);
  }
  static void Invalidate(TQbStorage& storage) { storage.Invalidate(); }
};

// Items that live only in the storage's lists.
class TQbMemoryStorage : public TQbStorage {
public:
  bool IsMemoryStorage() const override { return true; }

protected:
  void InternalLoad(TQbStorageItem* item) override;
  void InternalSave(TQbStorageItem*) override {}
  void InternalDelete(TQbStorageItem*) override {}
  void InternalRename(TQbStorageItem*, const AnsiString&, bool) override {}
  void InternalGetNames(const TQbStorageItemClass*, TQbStorageNames&) override {}
  void InternalDeleteStorage() override;
};

// One file per item in a directory: keys as key files (encrypted PKCS#8 for
// private keys), certificates as PEM. Files are written to a temporary file,
// synced and renamed into place, with mode 0600; created folders get 0700.
class TQbFileStorage : public TQbStorage {
public:
  TQbFileStorage();

  const AnsiString& GetPassword() const { return FPassword; }
  void SetPassword(const AnsiString& value) { FPassword = value; }
  TQbSymmetricAlgorithm GetAlgorithm() const { return FAlgorithm; }
  void SetAlgorithm(TQbSymmetricAlgorithm value) { FAlgorithm = value; }
  // The setters store the value trimmed and invalidate the lists when it changes.
  const AnsiString& GetPath() const { return FPath; }
  void SetPath(const AnsiString& value);
  const AnsiString& GetKeyExt() const { return FKeyExt; }
  void SetKeyExt(const AnsiString& value);
  const AnsiString& GetUserExt() const { return FUserExt; }
  void SetUserExt(const AnsiString& value);
  const AnsiString& GetCertificateExt() const { return FCertificateExt; }
  void SetCertificateExt(const AnsiString& value);
  const AnsiString& GetCRLExt() const { return FCRLExt; }
  void SetCRLExt(const AnsiString& value);
  // Copies the read-only switch, algorithm, password, path and extensions.
  void AssignTo(TQbFileStorage& dest) const;

  // Path; one that begins with "." is taken below the working directory
  // recorded when the unit started. Empty means ".".
  AnsiString GetFullPath() const;
  AnsiString GetItemExt(const TQbStorageItemClass* itemClass) const;
  AnsiString GetFileName(const TQbStorageItem* item, bool forSave) const;
  // Writes every stored key under the new password, then replaces the files.
  void ChangePassword(const AnsiString& newPassword);

protected:
  void InternalLoad(TQbStorageItem* item) override;
  void InternalSave(TQbStorageItem* item) override;
  void InternalDelete(TQbStorageItem* item) override;
  void InternalRename(TQbStorageItem* item, const AnsiString& newName, bool checkIfExists) override;
  void InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) override;
  void InternalDeleteStorage() override;

private:
  AnsiString FileNameFor(const TQbStorageItemClass* itemClass, const AnsiString& name) const;
  void SetText(AnsiString& field, const AnsiString& value);

  AnsiString FPassword;
  TQbSymmetricAlgorithm FAlgorithm = TQbSymmetricAlgorithm::saTripleDES_cbc;
  AnsiString FPath = ".";
  AnsiString FKeyExt = "key";
  AnsiString FUserExt = "usr";
  AnsiString FCertificateExt = "crt";
  AnsiString FCRLExt = "crl";
};

}  // namespace ombrix
