/*
 * Finds and replaces named keys in a key storage, whose key list takes ownership of each stored
 * copy.
 */
#include "security/ssh/QbSSHClientStorage.h"

#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix {

TQbKey* FindStoredSshKey(TQbStorage* Storage, const AnsiString& Name) {
  if (!Storage || Name.empty()) return nullptr;
  TQbKeyList* keys = Storage->GetKeys();
  return keys ? keys->FindKey(Name) : nullptr;
}

// The delete sits here because the header only declares TQbStorage, and deleting needs the
// complete type.
void TQbStorageDeleter::operator()(TQbStorage* Storage) const { delete Storage; }

TQbStoragePtr NewMemoryKeyStorage() { return TQbStoragePtr(new TQbMemoryStorage()); }

void StoreSshKey(TQbStorage* Storage, const AnsiString& Name, const TQbKey& Key) {
  TQbKeyList* keys = Storage->GetKeys();
  if (TQbKey* old = keys->FindKey(Name)) {
    keys->Remove(old);
    delete old;
  }
  auto copy = std::make_unique<TQbKey>();
  copy->Assign(Key);
  copy->SetItemName(Name);
  // The copy is released only after Add returns, so a throwing Add does not leak it.
  keys->Add(copy.get(), true);
  copy.release();
}

}  // namespace ombrix
