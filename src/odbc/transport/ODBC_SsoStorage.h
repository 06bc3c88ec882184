// A read-only certificate storage filled from an auto-login wallet: a file
// that holds a PKCS#12 bundle behind a record with the password that opens it
// (the password is only obfuscated there: the file's permissions are its only
// protection). The wallet is read on the first access to the storage's
// lists; items added, renamed or deleted through the storage stay in memory
// and the wallet file is never written.
#pragma once

#include <memory>

#include "security/pki/KelvaneStorage.h"

namespace ombrix {

class TQbPKCS12Processor;

class TODBCSsoStorage : public TQbStorage {
public:
  TODBCSsoStorage();
  ~TODBCSsoStorage() override;

  // Also forgets the wallet read so far: the next access reads it again.
  void Invalidate() override;
  bool Loaded() const { return FProcessor != nullptr; }

protected:
  // Reads the wallet into a new processor (kept on success).
  virtual std::unique_ptr<TQbPKCS12Processor> LoadSSOWallet() = 0;

  void InternalLoad(TQbStorageItem*) override {}
  void InternalSave(TQbStorageItem*) override {}
  void InternalDelete(TQbStorageItem*) override {}
  void InternalRename(TQbStorageItem*, const AnsiString&, bool) override {}
  // Hands the wallet's items of the class to the list that asks.
  void InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) override;
  void InternalDeleteStorage() override;

private:
  std::unique_ptr<TQbPKCS12Processor> FProcessor;
};

// The wallet at Path/FileName ("./cwallet.sso" by default); a Path that
// begins with "." is taken below the working folder recorded at start-up.
class TODBCSsoFileStorage : public TODBCSsoStorage {
public:
  static constexpr const char* DefaultFileName = "cwallet.sso";

  const AnsiString& GetPath() const { return FPath; }
  const AnsiString& GetFileName() const { return FFileName; }
  // Store the value trimmed; a change forgets the lists and the wallet read.
  void SetPath(const AnsiString& value);
  void SetFileName(const AnsiString& value);
  AnsiString GetFullPath() const;
  // A path whose last part has an extension names the wallet file itself;
  // any other path is the wallet's folder, with the default file name.
  void SetFullWalletPath(const AnsiString& text);
  void AssignTo(TODBCSsoFileStorage& target) const;
  // The file that LoadSSOWallet reads.
  AnsiString WalletFileName() const;

protected:
  std::unique_ptr<TQbPKCS12Processor> LoadSSOWallet() override;

private:
  AnsiString FPath = ".";
  AnsiString FFileName = DefaultFileName;
};

}  // namespace ombrix
