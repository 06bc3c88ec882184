// The block-chained receive queue. Bytes are copied outside the data lock:
// the producer publishes each chunk's new write position under the lock after
// copying, and the consumer reads only what was published; the block list and
// both positions change only under the lock.
#include "security/tls/QbReceiveBuffer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

TReceiveBuffer::TReceiveBuffer(int32_t blockSize) : FBlockSize(blockSize) {
  if (blockSize < 1) throw ArgumentException("BlockSize");
  FBlocks.push_front(NewBlock());
}

std::unique_ptr<uint8_t[]> TReceiveBuffer::NewBlock() {
  // The drained block kept back, else a fresh one: its bytes are written
  // before they are read, so it is not cleared.
  if (FSpare) return std::move(FSpare);
  return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(FBlockSize));
}

TReceiveBuffer::~TReceiveBuffer() = default;

int64_t TReceiveBuffer::DataLengthLocked() const {
  if (FBlocks.empty()) return 0;
  return static_cast<int64_t>(FBlocks.size() - 1) * FBlockSize + FWritePos - FReadPos;
}

int32_t TReceiveBuffer::GetDataLength() {
  std::lock_guard<std::mutex> g(FDataLock);
  return static_cast<int32_t>(std::min<int64_t>(DataLengthLocked(), INT32_MAX));
}

int32_t TReceiveBuffer::BlockCount() {
  std::lock_guard<std::mutex> g(FDataLock);
  return static_cast<int32_t>(FBlocks.size());
}

bool TReceiveBuffer::Closed() {
  std::lock_guard<std::mutex> g(FDataLock);
  return FClosed;
}

void TReceiveBuffer::Write(const void* buffer, int32_t offset, int32_t count) {
  if (count < 1) return;
  if (!buffer) throw ArgumentException("Buffer");
  const uint8_t* source = static_cast<const uint8_t*>(buffer) + offset;
  int32_t remaining = count;
  while (remaining > 0) {
    uint8_t* block;
    int32_t position;
    {
      std::lock_guard<std::mutex> g(FDataLock);
      if (FWritePos == FBlockSize) {
        FBlocks.push_front(NewBlock());
        FWritePos = 0;
      }
      block = FBlocks.front().get();
      position = FWritePos;
    }
    // The bytes from the write position on belong to the producer until the
    // new position is published.
    const int32_t n = std::min(FBlockSize - position, remaining);
    std::memcpy(block + position, source, static_cast<size_t>(n));
    source += n;
    remaining -= n;
    {
      std::lock_guard<std::mutex> g(FDataLock);
      FWritePos += n;
    }
    FDataEvent.notify_all();
  }
  std::lock_guard<std::recursive_mutex> h(FHandlerLock);
  if (FOnReceiveData) FOnReceiveData(this);
}

int32_t TReceiveBuffer::Available(const uint8_t*& block, int32_t& position) {
  std::lock_guard<std::mutex> g(FDataLock);
  const int32_t limit = FBlocks.size() == 1 ? FWritePos : FBlockSize;
  block = FBlocks.back().get();
  position = FReadPos;
  return limit - position;
}

bool TReceiveBuffer::Consume(int32_t n) {
  std::lock_guard<std::mutex> g(FDataLock);
  FReadPos += n;
  if (FReadPos < FBlockSize) return true;
  if (FBlocks.size() < 2) {
    // The single block is reused once both sides reached its end.
    if (FWritePos == FBlockSize) FReadPos = FWritePos = 0;
    return false;
  }
  // One drained block is kept for the next write; the queue never holds
  // more than the unread bytes and that block.
  if (!FSpare) FSpare = std::move(FBlocks.back());
  FBlocks.pop_back();
  FReadPos = 0;
  return true;
}

int32_t TReceiveBuffer::Read(void* buffer, int32_t offset, int32_t count) {
  uint8_t* dest = buffer ? static_cast<uint8_t*>(buffer) + offset : nullptr;
  int32_t remaining = count;
  while (remaining > 0) {
    const uint8_t* block;
    int32_t position;
    const int32_t n = std::min(Available(block, position), remaining);
    if (n < 1) break;
    if (dest) {
      std::memcpy(dest, block + position, static_cast<size_t>(n));
      dest += n;
    }
    remaining -= n;
    if (!Consume(n)) break;
  }
  return count > 0 ? count - remaining : 0;
}

int32_t TReceiveBuffer::Read(TStream& stream) {
  int32_t total = 0;
  for (;;) {
    const uint8_t* block;
    int32_t position;
    const int32_t n = Available(block, position);
    if (n < 1) break;
    stream.WriteBuffer(block + position, n);
    total += n;
    if (!Consume(n)) break;
  }
  return total;
}

bool TReceiveBuffer::WaitForData(int32_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FDataLock);
  const auto enough = [&] { return DataLengthLocked() >= count; };
  if (timeoutMs == 0) return enough();
  const auto ready = [&] { return FClosed || enough(); };
  if (timeoutMs == INFINITE) {
    FDataEvent.wait(lock, ready);
  } else {
    FDataEvent.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs), ready);
  }
  return enough();
}

uint8_t TReceiveBuffer::GetByte(int32_t index) {
  std::lock_guard<std::mutex> g(FDataLock);
  if (index < 0 || index >= DataLengthLocked()) RaiseQbError(TQbErrorCode::seNotEnoughData);
  const int64_t place = static_cast<int64_t>(FReadPos) + index;
  const int64_t number = place / FBlockSize;  // counted from the oldest block
  return FBlocks[FBlocks.size() - 1 - static_cast<size_t>(number)][place - number * FBlockSize];
}

int32_t TReceiveBuffer::SearchFromIndex(uint8_t value, int32_t index) {
  if (index < 0) return -1;
  std::lock_guard<std::mutex> g(FDataLock);
  const int64_t start = static_cast<int64_t>(FReadPos) + index;
  const int64_t count = static_cast<int64_t>(FBlocks.size());
  for (int64_t number = start / FBlockSize; number < count; ++number) {
    const uint8_t* block = FBlocks[static_cast<size_t>(count - 1 - number)].get();
    const int32_t from = number == start / FBlockSize ? static_cast<int32_t>(start % FBlockSize) : 0;
    const int32_t to = number == count - 1 ? FWritePos : FBlockSize;
    if (from >= to) continue;
    const void* hit = std::memchr(block + from, value, static_cast<size_t>(to - from));
    if (hit) {
      const int64_t offset = static_cast<const uint8_t*>(hit) - block;
      return static_cast<int32_t>(number * FBlockSize + offset - FReadPos);
    }
  }
  return -1;
}

void TReceiveBuffer::CloseBuffer() {
  {
    std::lock_guard<std::mutex> g(FDataLock);
    FClosed = true;
  }
  FDataEvent.notify_all();
}

void TReceiveBuffer::SetOnReceiveData(TReceiveDataEvent handler) {
  std::lock_guard<std::recursive_mutex> h(FHandlerLock);
  FOnReceiveData = std::move(handler);
}

}  // namespace ombrix
