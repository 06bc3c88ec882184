/*
 * Moves bytes through streams over file descriptors and memory, and adds a list of text lines and
 * a waitable event. The stream base class builds sizes, exact transfers and copies from the
 * virtual Read, Write and Seek, so a subclass supplies the primitive steps, and failed system
 * calls surface as stream exceptions with the errno text. A stream has one position, shared by
 * reading, writing and seeking. Assignment is a handshake: a target that does not know its source
 * asks the source to fill it, and an exception follows when neither can. The event guards its flag
 * with a mutex and lets waiters sleep on a condition variable.
 */
#include "runtime/NXClasses.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/NXFileUtils.h"

namespace ombrix {

AnsiString ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, possibly not in buf.
  const char* s = strerror_r(err, buf, sizeof buf);
  return s ? AnsiString(s) : AnsiString();
}

// ---- TStream ----

int64_t TStream::GetSize() {
  // The size is found by moving to the end and back, so the stream must be able to seek, and
  // nothing else may use its position meanwhile.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Read takes a 32-bit count, so a larger request goes in pieces of at most 1 GiB; 3 GiB takes
    // at least three calls.
    const int32_t chunk = static_cast<int32_t>(count > 0x40000000 ? 0x40000000 : count);
    const int32_t n = Read(p, chunk);
    // Zero means the end was reached too early; going on would loop forever. Bytes already read
    // stay in the buffer and the position stays advanced.
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int32_t chunk = static_cast<int32_t>(count > 0x40000000 ? 0x40000000 : count);
    const int32_t n = Write(p, chunk);
    if (n <= 0) throw EWriteError("Stream write error");
    p += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Zero stands for "the rest", so a caller with a computed length must handle zero itself if it
  // means nothing to copy.
  if (count == 0) count = source.GetSize() - source.GetPosition();
  // The buffer holds 1 to 65536 bytes. A copy of 150000 bytes runs as 65536, 65536 and 18928.
  std::vector<uint8_t> buf(static_cast<size_t>(count < 65536 ? (count > 0 ? count : 1) : 65536));
  int64_t done = 0;
  while (done < count) {
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(buf.size())));
    source.ReadBuffer(buf.data(), chunk);
    WriteBuffer(buf.data(), chunk);
    done += chunk;
  }
  return done;
}

// ---- THandleStream / TFileStream ----

int32_t THandleStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
    // A short read is a normal result, and 0 is the end. Only an interrupted call is repeated,
    // since it transferred nothing.
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) throw EReadError("Stream read error: " + ErrnoText(errno));
  }
}

int32_t THandleStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // The system may accept only part of the data, so the next call starts behind the bytes
    // already written.
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriteError("Stream write error: " + ErrnoText(errno));
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (r < 0) throw EStreamError("Stream seek error: " + ErrnoText(errno));
  return static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t newSize) {
  // As the platform's stream does: the position moves to the new size.
  Seek(newSize, TSeekOrigin::soBeginning);
  // The seek came first, so if truncating fails the position has already moved to newSize.
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError("Stream size error: " + ErrnoText(errno));
}

TFileStream::TFileStream(const AnsiString& fileName, uint16_t mode, uint32_t rights)
    : THandleStream(-1), FFileName(fileName) {
  // Close-on-exec keeps the descriptor from leaking into programs this process starts.
  int flags = O_CLOEXEC;
  if (mode == fm::fmCreate || (mode & 0xFF00) == fm::fmCreate) {
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    // The permissions matter only when the file is newly made, and the process's umask can still
    // remove bits from them.
    const mode_t perm = rights ? static_cast<mode_t>(rights) : static_cast<mode_t>(0600);
    FHandle = ::open(fileName.c_str(), flags, perm);
    if (FHandle < 0)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", {fileName, ErrnoText(errno)}));
    return;
  }
  // Only the two lowest bits select the access: 0x0042 gives 2, read and write. The value 3 falls
  // to read-only.
  switch (mode & 3) {
    case fm::fmOpenWrite: flags |= O_WRONLY; break;
    case fm::fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {fileName, ErrnoText(errno)}));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---- TBytesStream ----

int32_t TBytesStream::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  // A seek may leave the position behind the end; left is then negative and the read reports the
  // end.
  const int64_t left = static_cast<int64_t>(FBytes.size()) - FPosition;
  if (left <= 0) return 0;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, left));
  std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int32_t TBytesStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  // Writing 5 bytes at position 8 of a 10-byte array gives end 13: two bytes are overwritten and
  // the array grows by three.
  const size_t end = static_cast<size_t>(FPosition) + static_cast<size_t>(count);
  if (end > FBytes.size()) FBytes.resize(end);
  std::memcpy(FBytes.data() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = static_cast<int64_t>(end);
  return count;
}

int64_t TBytesStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: FPosition = offset; break;
    case TSeekOrigin::soCurrent: FPosition += offset; break;
    case TSeekOrigin::soEnd: FPosition = static_cast<int64_t>(FBytes.size()) + offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TBytesStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  FBytes.resize(static_cast<size_t>(newSize));
  if (FPosition > newSize) FPosition = newSize;
}

// ---- TPersistent / TStringList ----

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

// The end of the handshake: a source class that cannot fill dest lands here, and dest raises the
// error so that its own class name appears as the target.
void TPersistent::AssignTo(TPersistent& dest) const { dest.AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  throw EConvertError(Format("Cannot assign a %s to a %s",
                             {source ? source->ClassName() : "nil", ClassName()}));
}

void TStringList::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit)
    throw EListError(Format("List index out of bounds (%d)", {index}));
}

const AnsiString& TStringList::Strings(int32_t index) const {
  CheckIndex(index, Count());
  return FLines[static_cast<size_t>(index)];
}

void TStringList::SetStrings(int32_t index, const AnsiString& s) {
  CheckIndex(index, Count());
  FLines[static_cast<size_t>(index)] = s;
}

int32_t TStringList::Add(const AnsiString& s) {
  FLines.push_back(s);
  return Count() - 1;
}

void TStringList::Insert(int32_t index, const AnsiString& s) {
  // The limit is one higher than elsewhere, so index == Count() is valid and appends.
  CheckIndex(index, Count() + 1);
  FLines.insert(FLines.begin() + index, s);
}

void TStringList::Delete(int32_t index) {
  CheckIndex(index, Count());
  FLines.erase(FLines.begin() + index);
}

int32_t TStringList::IndexOf(const AnsiString& s) const {
  for (size_t i = 0; i < FLines.size(); ++i)
    if (FLines[i] == s) return static_cast<int32_t>(i);
  return -1;
}

AnsiString TStringList::Names(int32_t index) const {
  const AnsiString& s = Strings(index);
  const size_t p = s.find(NameValueSeparator);
  return p == AnsiString::npos ? AnsiString() : s.substr(0, p);
}

AnsiString TStringList::ValueFromIndex(int32_t index) const {
  const AnsiString& s = Strings(index);
  // Only the first separator splits the line: "a=b=c" has the name "a" and the value "b=c".
  const size_t p = s.find(NameValueSeparator);
  return p == AnsiString::npos ? AnsiString() : s.substr(p + 1);
}

int32_t TStringList::IndexOfName(const AnsiString& name) const {
  for (int32_t i = 0; i < Count(); ++i) {
    const AnsiString& s = FLines[static_cast<size_t>(i)];
    const size_t p = s.find(NameValueSeparator);
    // The whole name must match, with case: "a" does not find "ab=1". Among duplicates the first
    // line wins.
    if (p != AnsiString::npos && s.compare(0, p, name) == 0) return i;
  }
  return -1;
}

AnsiString TStringList::Values(const AnsiString& name) const {
  const int32_t i = IndexOfName(name);
  // A missing name and a name with an empty value both give an empty string; IndexOfName tells
  // them apart.
  return i < 0 ? AnsiString() : ValueFromIndex(i);
}

void TStringList::Assign(const TPersistent& source) {
  if (const auto* list = dynamic_cast<const TStringList*>(&source)) {
    if (list != this) {
      FLines = list->FLines;
      NameValueSeparator = list->NameValueSeparator;
    }
    return;
  }
  // An unknown source gets the chance to fill this list through its own AssignTo, which raises the
  // error if it cannot.
  TPersistent::Assign(source);
}

void TStringList::AssignTo(TPersistent& dest) const {
  if (auto* list = dynamic_cast<TStringList*>(&dest)) {
    list->Assign(*this);
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---- TEvent ----

void TEvent::SetEvent() {
  {
    // Changing the flag under the lock keeps a waiter from missing the signal between testing the
    // flag and going to sleep.
    std::lock_guard<std::mutex> g(FLock);
    FSignalled = true;
  }
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> g(FLock);
  FSignalled = false;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FLock);
  if (timeoutMs == INFINITE) {
    // The predicate is tested before sleeping and after each wake, so an earlier signal counts and
    // a spurious wake does not.
    FCond.wait(lock, [this] { return FSignalled; });
  } else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return FSignalled; })) {
    return TWaitResult::wrTimeout;
  }
  // With automatic reset the first waiter to get the lock consumes the signal; others woken by the
  // same notify_all find it cleared and sleep on.
  if (!FManualReset) FSignalled = false;
  return TWaitResult::wrSignaled;
}

}  // namespace ombrix
