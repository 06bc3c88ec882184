/*
 * Fills the base storage's lists with keys, certificates and CRLs from one wallet file.
 * InternalGetNames loads the wallet through LoadSSOWallet when none is held, then moves matching
 * items out of the processor. The file-based class joins folder and file name for that load, and
 * its setters drop the loaded wallet so that the next request reads the new place.
 */
#include "odbc/transport/ODBC_SsoStorage.h"

#include <algorithm>
#include <cctype>

#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvanePKCS12.h"

namespace ombrix {

namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// The unsigned casts keep bytes from 0x80 up, as in UTF-8 text, from comparing as negative and
// being cut.
AnsiString Trimmed(const AnsiString& text) {
  size_t from = 0, to = text.size();
  while (from < to && static_cast<unsigned char>(text[from]) <= 0x20) ++from;
  while (to > from && static_cast<unsigned char>(text[to - 1]) <= 0x20) --to;
  return text.substr(from, to - from);
}

}  // namespace

TODBCSsoStorage::TODBCSsoStorage() = default;
TODBCSsoStorage::~TODBCSsoStorage() = default;

void TODBCSsoStorage::Invalidate() {
  std::unique_ptr<TQbPKCS12Processor> processor;
  {
    TLock lock(FLock);
    // Moved out so that the processor is destroyed after the lock is released and the base
    // Invalidate has returned.
    processor = std::move(FProcessor);
  }
  TQbStorage::Invalidate();
}

void TODBCSsoStorage::InternalGetNames(const TQbStorageItemClass* itemClass, TQbStorageNames& names) {
  // If the load throws, FProcessor stays null and the next request tries the wallet again.
  if (!FProcessor) FProcessor = LoadSSOWallet();
  TQbPKCS12BagList* bags = nullptr;
  AnsiString defName;
  if (itemClass->InheritsFrom(TQbKey::StaticClass())) {
    bags = &FProcessor->Keys();
    defName = "key";
  } else if (itemClass->InheritsFrom(TQbCertificate::StaticClass())) {
    bags = &FProcessor->Certificates();
    defName = "crt";
  } else if (itemClass->InheritsFrom(TQbCRL::StaticClass())) {
    bags = &FProcessor->CRLs();
    defName = "crl";
  } else {
    return;
  }
  for (auto& bag : *bags) {
    if (!bag->Item) continue;
    bool duplicate = false;
    for (const TQbStorageName& n : names) duplicate = duplicate || n.Item->Equals(bag->Item.get());
    if (duplicate) continue;
    const AnsiString name = PKCS12ItemName(bag->FriendlyName, defName, [&names](const AnsiString& candidate) {
      for (const TQbStorageName& n : names)
        if (n.Name.size() == candidate.size() &&
            std::equal(n.Name.begin(), n.Name.end(), candidate.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
          return true;
      return false;
    });
    bag->Item->SetItemName(name);
    // The list takes ownership and the bag is left empty, so a second call skips it; the item
    // comes back only after Invalidate and a new load.
    names.push_back({name, bag->Item.release()});
  }
}

void TODBCSsoStorage::InternalDeleteStorage() { Invalidate(); }

void TODBCSsoFileStorage::SetPath(const AnsiString& value) {
  const AnsiString trimmed = Trimmed(value);
  if (trimmed == FPath) return;
  FPath = trimmed;
  Invalidate();
}

void TODBCSsoFileStorage::SetFileName(const AnsiString& value) {
  const AnsiString trimmed = Trimmed(value);
  if (trimmed == FFileName) return;
  FFileName = trimmed;
  Invalidate();
}

AnsiString TODBCSsoFileStorage::GetFullPath() const {
  const AnsiString base = KelvaneBaseDirectory();
  // Only the first character is tested, so "../w" also goes below the base: "/opt/app" gives
  // "/opt/app/../w".
  if (FPath.empty() || FPath[0] != '.' || base.empty()) return FPath;
  return base + (base.back() == '/' ? "" : "/") + FPath;
}

// "/etc/w/my.sso" gives folder "/etc/w/" and file "my.sso"; "/etc/w", "/etc/.w" and "/etc/my.sso/"
// are folders, the last because nothing follows its final slash.
void TODBCSsoFileStorage::SetFullWalletPath(const AnsiString& text) {
  const size_t slash = text.find_last_of('/');
  const AnsiString last = slash == AnsiString::npos ? text : text.substr(slash + 1);
  const size_t dot = last.find_last_of('.');
  // An extension: a dot that is neither the first nor the last character.
  if (dot != AnsiString::npos && dot > 0 && dot + 1 < last.size()) {
    FPath = slash == AnsiString::npos ? AnsiString() : text.substr(0, slash + 1);
    FFileName = last;
  } else {
    FPath = text;
    FFileName = DefaultFileName;
  }
  Invalidate();
}

void TODBCSsoFileStorage::AssignTo(TODBCSsoFileStorage& target) const {
  target.SetPath(FPath);
  target.SetFileName(FFileName);
}

AnsiString TODBCSsoFileStorage::WalletFileName() const {
  AnsiString path = GetFullPath();
  if (!path.empty() && path.back() != '/') path += '/';
  return path + FFileName;
}

std::unique_ptr<TQbPKCS12Processor> TODBCSsoFileStorage::LoadSSOWallet() {
  TFileStream stream(WalletFileName(), fm::fmOpenRead);
  // The password record comes first; ImportFrom goes on in the same stream from where this call
  // stopped, so the two cannot be swapped.
  const AnsiString password = TQbPKCS12Processor::ImportPasswordFromSSO(stream);
  auto processor = std::make_unique<TQbPKCS12Processor>();
  processor->ImportFrom(stream, password);
  return processor;
}

}  // namespace ombrix
