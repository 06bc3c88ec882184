#include <cstring>

#include "runtime/NXTypes.h"

namespace ombrix {

namespace {

// Reads until count bytes or the end of the file.
int32_t ReadFully(THandleStream& s, uint8_t* p, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t n = s.THandleStream::Read(p + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

}  // namespace

TBufferedFileStream::TBufferedFileStream(const AnsiString& fileName, uint16_t mode, int32_t bufferSize)
    : TBufferedFileStream(fileName, mode, 0, bufferSize) {}

TBufferedFileStream::TBufferedFileStream(const AnsiString& fileName, uint16_t mode, uint32_t rights,
                                         int32_t bufferSize)
    : TFileStream(fileName, mode, rights), FBufferSize(bufferSize > 0 ? bufferSize : 1) {
  FBuffer = std::make_unique<uint8_t[]>(static_cast<size_t>(FBufferSize));
  FBuffered = true;
  SyncBuffer(true);
}

TBufferedFileStream::~TBufferedFileStream() {
  // Pending bytes reach the file here at the latest; a caller that must see
  // a failure calls FlushBuffer first.
  try {
    SyncBuffer(false);
  } catch (...) {
  }
}

void TBufferedFileStream::SyncBuffer(bool reRead) {
  if (FModified) {
    THandleStream::Seek(FBufStart, TSeekOrigin::soBeginning);
    const int32_t len = static_cast<int32_t>(FBufEnd - FBufStart);
    if (THandleStream::Write(FBuffer.get(), len) != len) throw EWriteError("Stream write error");
    FModified = false;
  }
  THandleStream::Seek(FPosition, TSeekOrigin::soBeginning);
  FBufStart = FPosition;
  FBufEnd = FPosition;
  if (reRead) FBufEnd = FBufStart + ReadFully(*this, FBuffer.get(), FBufferSize);
}

int32_t TBufferedFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (count >= FBufferSize) {
    SyncBuffer(false);
    const int32_t n = ReadFully(*this, static_cast<uint8_t*>(buffer), count);
    FPosition += n;
    FBufStart = FBufEnd = FPosition;
    return n;
  }
  if (FPosition < FBufStart || FBufEnd < FPosition + count) SyncBuffer(true);
  const int64_t avail = FBufEnd - FPosition;
  if (count >= avail) count = static_cast<int32_t>(avail > 0 ? avail : 0);
  if (count > 0) std::memcpy(buffer, FBuffer.get() + (FPosition - FBufStart), static_cast<size_t>(count));
  FPosition += count;
  return count;
}

int32_t TBufferedFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (count >= FBufferSize) {
    SyncBuffer(false);
    const int32_t n = THandleStream::Write(buffer, count);
    FPosition += n;
    FBufStart = FBufEnd = FPosition;
    return n;
  }
  // The window must hold every byte between its start and the written range:
  // a position past the window's end would leave a gap of buffer bytes that
  // are not the file's, and they would be written over the file on flush.
  if (FPosition < FBufStart || FPosition > FBufEnd || FBufStart + FBufferSize < FPosition + count)
    SyncBuffer(true);
  std::memcpy(FBuffer.get() + (FPosition - FBufStart), buffer, static_cast<size_t>(count));
  FModified = true;
  FPosition += count;
  if (FBufEnd < FPosition) FBufEnd = FPosition;
  return count;
}

int64_t TBufferedFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (!FBuffered) {
    FPosition = THandleStream::Seek(offset, origin);
    return FPosition;
  }
  int64_t target = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: target = offset; break;
    case TSeekOrigin::soCurrent: target = FPosition + offset; break;
    case TSeekOrigin::soEnd:
      SyncBuffer(false);
      FPosition = THandleStream::Seek(offset, TSeekOrigin::soEnd);
      FBufStart = FBufEnd = FPosition;
      return FPosition;
  }
  if (target < 0) throw EStreamError("Stream seek error: negative position");
  if (target < FBufStart || target > FBufEnd) SyncBuffer(false);
  FPosition = target;
  return FPosition;
}

void TBufferedFileStream::SetSize(int64_t newSize) {
  if (newSize < FBufEnd) SyncBuffer(false);
  FBuffered = false;
  try {
    TFileStream::SetSize(newSize);
  } catch (...) {
    FBuffered = true;
    throw;
  }
  FBuffered = true;
}

}  // namespace ombrix
