// The byte queue between a producer that receives data (the TLS record layer
// after decryption, an SSH channel) and the consumer that reads it. It grows
// by fixed-size blocks, never moves a stored byte, lets the consumer wait for
// a number of bytes with a time-out, has a closed state that ends such waits
// and calls a data-arrived handler after each write.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/NXClasses.h"

namespace ombrix {

class TReceiveBuffer {
public:
  using TReceiveDataEvent = std::function<void(TReceiveBuffer* sender)>;

  // A block size below 1 raises ArgumentException "BlockSize".
  explicit TReceiveBuffer(int32_t blockSize);
  ~TReceiveBuffer();
  TReceiveBuffer(const TReceiveBuffer&) = delete;
  TReceiveBuffer& operator=(const TReceiveBuffer&) = delete;

  // Appends count bytes from buffer + offset (producer only), then calls
  // OnReceiveData; a count below 1 does nothing at all, a null buffer with
  // bytes to write raises ArgumentException "Buffer".
  void Write(const void* buffer, int32_t offset, int32_t count);
  // Moves up to count buffered bytes to buffer + offset and returns how many;
  // never waits. A null buffer discards the bytes.
  int32_t Read(void* buffer, int32_t offset, int32_t count);
  // Moves every buffered byte into the stream; returns how many.
  int32_t Read(TStream& stream);
  // True when at least count bytes are buffered, waiting up to timeoutMs
  // (INFINITE: without limit) for them. A closed buffer stops waiting.
  bool WaitForData(int32_t count, uint32_t timeoutMs);
  int32_t GetDataLength();
  // The byte index places after the next unread one, not consumed; an index
  // outside the data raises EQbError seNotEnoughData.
  uint8_t GetByte(int32_t index);
  // The distance from the next unread byte of the first byte equal to value
  // at or after distance index; -1 when there is none.
  int32_t SearchFromIndex(uint8_t value, int32_t index);
  // Marks the buffer closed for good and wakes every waiter; reads and
  // writes keep working.
  void CloseBuffer();
  bool Closed();

  // Called on the producer's thread after each whole write; replacing the
  // handler waits for a running call.
  void SetOnReceiveData(TReceiveDataEvent handler);

  int32_t BlockSize() const { return FBlockSize; }
  // The number of blocks holding data now (at least one; a drained block
  // kept for reuse is not counted).
  int32_t BlockCount();

private:
  int64_t DataLengthLocked() const;
  // A block for the write side (under the data lock).
  std::unique_ptr<uint8_t[]> NewBlock();
  // The bytes readable in the read block from position on (consumer side).
  int32_t Available(const uint8_t*& block, int32_t& position);
  // Advances the read position by n; frees a drained read block when a newer
  // one exists. False when the single block was drained.
  bool Consume(int32_t n);

  const int32_t FBlockSize;
  // Front: the newest block (written), back: the oldest (read).
  std::deque<std::unique_ptr<uint8_t[]>> FBlocks;
  std::unique_ptr<uint8_t[]> FSpare;  // a drained block, reused by the next write
  int32_t FReadPos = 0;
  int32_t FWritePos = 0;
  bool FClosed = false;
  std::mutex FDataLock;
  std::condition_variable FDataEvent;
  std::recursive_mutex FHandlerLock;
  TReceiveDataEvent FOnReceiveData;
};

}  // namespace ombrix
