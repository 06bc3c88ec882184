// The SSH client's receive buffer (TDataPacket) and the abstract consumer
// that the SSH socket feeds with it (TDataHandler).
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// A growable receive buffer with a read and a write position. The 4 bytes in
// front of the read position are always free: the MAC check of a received
// packet writes the sequence number there.
class TDataPacket {
public:
  static constexpr int32_t InitialSize = 0x40800;  // 264192 bytes
  static constexpr int32_t HeadRoom = 4;

  TDataPacket();

  // Makes room for Count bytes after the write position.
  void CheckAndRealloc(int32_t Count);
  // Moves unread bytes to the front when that frees enough room.
  void ReduceBuffer();
  bool HasUnreadData() const { return ReadPos < WritePos; }
  int32_t Unread() const { return WritePos - ReadPos; }
  int32_t FreeCount() const { return static_cast<int32_t>(Buffer.size()) - WritePos; }

  TBytes Buffer;
  int32_t ReadPos = HeadRoom;
  int32_t WritePos = HeadRoom;
};

// What the SSH socket hands its arrivals, errors and end of stream to.
class TDataHandler {
public:
  virtual ~TDataHandler() = default;
  // Consumes what it can; Needed is set to the bytes still missing for the
  // packet at the read position (0 when none is started).
  virtual void OnData(TDataPacket& Data, int32_t& Needed) = 0;
  virtual void OnError(const Exception& E) = 0;
  virtual void OnClosed() = 0;
};

}  // namespace ombrix
