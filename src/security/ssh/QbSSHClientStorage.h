// The client's look-up of keys in its key storage. The storage's header
// cannot share a translation unit with the SSH connection information (both
// name a class TQbSSHConnectionInfo), so the look-up lives apart.
#pragma once

#include <memory>

#include "runtime/NXTypes.h"

namespace ombrix {

class TQbKey;
class TQbStorage;

// The storage's key named Name, or null (also for a null storage or an
// empty name).
TQbKey* FindStoredSshKey(TQbStorage* Storage, const AnsiString& Name);

struct TQbStorageDeleter {
  void operator()(TQbStorage* Storage) const;
};
using TQbStoragePtr = std::unique_ptr<TQbStorage, TQbStorageDeleter>;

// A storage whose items live in memory only (nothing is written anywhere).
TQbStoragePtr NewMemoryKeyStorage();
// A copy of Key under Name in Storage's keys, replacing a key of that name.
void StoreSshKey(TQbStorage* Storage, const AnsiString& Name, const TQbKey& Key);

}  // namespace ombrix
