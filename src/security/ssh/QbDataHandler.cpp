/*
 * Manages the space of the receive buffer: it grows behind the write position and is compacted
 * towards the front.
 */
#include "security/ssh/QbDataHandler.h"

#include <cstring>

#include "security/crypto/QbErrors.h"

namespace ombrix {

TDataPacket::TDataPacket() : Buffer(static_cast<size_t>(InitialSize)) {}

void TDataPacket::CheckAndRealloc(int32_t Count) {
  if (Count < 0) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (FreeCount() < Count) Buffer.resize(static_cast<size_t>(WritePos) + static_cast<size_t>(Count));
}

void TDataPacket::ReduceBuffer() {
  if (ReadPos >= WritePos) {
    ReadPos = WritePos = HeadRoom;
    return;
  }
  const int32_t unread = Unread();
  // Small remainders near the front stay in place, which saves a copy; memmove is needed because
  // the ranges can overlap.
  if (unread > 1024 || ReadPos > 1024) {
    std::memmove(Buffer.data() + HeadRoom, Buffer.data() + ReadPos, static_cast<size_t>(unread));
    ReadPos = HeadRoom;
    WritePos = HeadRoom + unread;
  }
}

}  // namespace ombrix
