// The storage side of the SSH handler: key names, the keys of a connection
// in memory, and the learned host keys in their folder. Apart from the
// handler's connection code because the storage's header cannot share a
// translation unit with the SSH client's.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "odbc/transport/ODBC_SSHIOHandler.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"

namespace ombrix {

namespace {

// Learning a host key is one decision at a time per folder: among the
// threads of this process (a mutex) and among processes (an exclusive lock
// on the folder itself, where the file system has locks). The folder is read
// under the lock, so a key that another connection has just learned is
// compared, not written again beside a different one.
class TLearningLock {
public:
  explicit TLearningLock(const AnsiString& Folder) : FGuard(ProcessLock()) {
    FFolder = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (FFolder >= 0)
      while (::flock(FFolder, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TLearningLock() {
    if (FFolder >= 0) ::close(FFolder);
  }
  TLearningLock(const TLearningLock&) = delete;
  TLearningLock& operator=(const TLearningLock&) = delete;

private:
  static std::mutex& ProcessLock() {
    static std::mutex lock;
    return lock;
  }
  std::lock_guard<std::mutex> FGuard;
  int FFolder = -1;
};

WideString Trimmed(const WideString& text) {
  size_t from = 0, to = text.size();
  while (from < to && text[from] <= u' ') ++from;
  while (to > from && text[to - 1] <= u' ') --to;
  return text.substr(from, to - from);
}

}  // namespace

void TODBCSSHIOHandler::TKeyStorageDeleter::operator()(TQbStorage* Storage) const { delete Storage; }

TODBCSSHIOHandler::TKeyStoragePtr TODBCSSHIOHandler::NewKeyStorage() {
  return TKeyStoragePtr(new TQbMemoryStorage());
}

AnsiString TODBCSSHIOHandler::LoadKeyFile(TQbStorage& Storage, const AnsiString& Name, const WideString& File,
                                          const WideString& Password) {
  const AnsiString& name = Name;
  TQbKeyList* keys = Storage.GetKeys();
  TQbKey* key = keys->FindKey(name);
  std::unique_ptr<TQbKey> created;
  if (!key) {
    created = std::make_unique<TQbKey>();
    created->SetItemName(name);
    key = created.get();
  }
  // Read once: a missing file, a wrong pass phrase or a file that holds no
  // key gives the same answer however often it is read, so its error is
  // the connect's at once (the connection time-out is not spent waiting).
  try {
    key->ImportFrom(WideToUtf8(File), WideToUtf8(Password));
  } catch (const EQbError& e) {
    // The reader's own text, then what the user can do about it.
    AnsiString hint;
    if (e.ErrorCode() == TQbErrorCode::sePasswordNotSpecified)
      hint = "; the key file '" + WideToUtf8(File) + "' is encrypted and its pass phrase is missing";
    else if (!Password.empty())
      hint = "; the key file '" + WideToUtf8(File) +
             "' did not open with the pass phrase given: the pass phrase is wrong, or the file holds no key";
    if (hint.empty()) throw;
    throw EQbError::CreateFmt("%s%s", {WideToUtf8(e.Message()), hint}, e.ErrorCode());
  }
  if (created) keys->Add(created.release(), true);
  return name;
}

AnsiString TODBCSSHIOHandler::EscapeKeyName(const WideString& Name, bool IsHostName) {
  static const char hex[] = "0123456789ABCDEF";
  const AnsiString text = WideToUtf8(Name);
  AnsiString out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool keep = letter || (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i > 0);
    if (!keep) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(IsHostName && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
  return out;
}

AnsiString TODBCSSHIOHandler::HostKeyName(const WideString& HostName) {
  const WideString host = Trimmed(HostName);
  return EscapeKeyName(host.empty() ? WideString(u"localhost") : host, true) + KeyNameSuffix;
}

AnsiString TODBCSSHIOHandler::LearnedHostKeyName(const WideString& HostName, int32_t Port) {
  if (Port == 0 || Port == 22) return HostKeyName(HostName);
  const WideString host = Trimmed(HostName);
  const WideString bracketed =
      u"[" + (host.empty() ? WideString(u"localhost") : host) + u"]:" + Utf8ToWide(std::to_string(Port));
  return EscapeKeyName(bracketed, true) + KeyNameSuffix;
}

AnsiString TODBCSSHIOHandler::ClientKeyName(const WideString& FileName) {
  WideString name = Trimmed(FileName);
  const size_t slash = name.find_last_of(u"/\\");
  if (slash != WideString::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != WideString::npos && dot > 0) name.resize(dot);
  return EscapeKeyName(name, false) + KeyNameSuffix;
}

AnsiString TODBCSSHIOHandler::HostKeyFolder(const WideString& Path) {
  const WideString path = Trimmed(Path);
  if (!path.empty()) return WideToUtf8(path);
  const AnsiString home = KelvaneHomeDirectory();
  return home.empty() ? AnsiString() : home + "/.ombrix/ssh";
}

namespace {

// What is wrong with the store of learned host keys, as far as the file
// system tells.
AnsiString StoreFault(const AnsiString& folder, const AnsiString& file) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "cannot be written: the folder cannot be made";
  if (!S_ISDIR(st.st_mode)) return "cannot be written: the folder's path is no folder";
  if (::stat(file.c_str(), &st) != 0)
    return ::access(folder.c_str(), W_OK) != 0 ? "cannot be written: the folder is not writable" : "cannot be written";
  if (S_ISDIR(st.st_mode)) return "is a folder, not a key file";
  if (st.st_size == 0) return "is empty, not a key file";
  if (::access(file.c_str(), R_OK) != 0) return "cannot be read";
  return "holds no key that can be read";
}

}  // namespace

bool TODBCSSHIOHandler::CheckLearnedHostKey(const AnsiString& Folder, const AnsiString& Name, TQbKey& Received,
                                            AnsiString& Why) {
  if (Folder.empty()) {
    Why = "no folder for learned host keys (no home folder and no SSH Storage Path)";
    return false;
  }
  const AnsiString file = LearnedHostKeyFile(Folder, Name);
  try {
    TQbFileStorage storage;
    storage.SetPath(Folder);
    auto learned = std::make_unique<TQbKey>();
    learned->Assign(Received);
    learned->SetItemName(Name);
    // The folder is made (for the owner only) before it can be locked.
    storage.GetFileName(learned.get(), true);
    TLearningLock lock(storage.GetFullPath());
    TQbKeyList* keys = storage.GetKeys();
    if (TQbKey* known = keys->FindKey(Name)) {
      if (known->Equals(&Received)) return true;
      Why = "the server's host key differs from the one learned before, kept in '" + file + "'";
      return false;
    }
    keys->Add(learned.get(), true);
    learned.release();
    return true;
  } catch (const Exception& e) {
    Why = "the host key cannot be kept: the file '" + file + "' (in the folder '" + Folder +
          "', the store of learned host keys) " + StoreFault(Folder, file) + ": " + WideToUtf8(e.Message()) +
          "; repair or remove the file, or name another folder in SSH Storage Path";
    return false;
  }
}

AnsiString TODBCSSHIOHandler::LearnedHostKeyFile(const AnsiString& Folder, const AnsiString& Name) {
  try {
    TQbFileStorage storage;
    storage.SetPath(Folder);
    TQbKey key;
    key.SetItemName(Name);
    return storage.GetFileName(&key, false);
  } catch (const Exception&) {
    return Folder + "/" + Name;
  }
}

bool TODBCSSHIOHandler::LoadLearnedHostKey(const AnsiString& Folder, const AnsiString& Name, TQbStorage& Storage) {
  struct stat st {};
  if (Folder.empty() || ::stat(Folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  try {
    TQbFileStorage learned;
    learned.SetPath(Folder);
    TQbKey* known = learned.GetKeys()->FindKey(Name);
    if (!known) return false;
    auto copy = std::make_unique<TQbKey>();
    copy->Assign(*known);
    copy->SetItemName(Name);
    TQbKeyList* keys = Storage.GetKeys();
    if (TQbKey* old = keys->FindKey(Name)) {
      keys->Remove(old);
      delete old;
    }
    keys->Add(copy.get(), true);
    copy.release();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace ombrix
