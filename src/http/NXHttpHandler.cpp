// The buffered web handler: read-ahead buffer, line reading, one-receive
// reads and write coalescing over an abstract connection.
#include <algorithm>
#include <cstring>
#include <string>

#include "http/NXHttp.h"
#include "runtime/CLRClasses.h"

namespace ombrix {

namespace {

// The range [offset, offset + count) lies inside an array of size bytes.
void CheckRange(size_t size, int32_t offset, int32_t count) {
  // Both values are known to be non-negative before the cast, and the 64-bit sum cannot wrap as an
  // int32_t sum could. For an array of 10 bytes, offset 8 with count 2 passes, count 3 gives 11
  // and throws, and offset 10 with count 0 is still valid.
  if (offset < 0 || count < 0 || static_cast<uint64_t>(offset) + static_cast<uint64_t>(count) > size)
    throw ArgumentException("Buffer offset and count outside the buffer");
}

}  // namespace

TNXWebHandler::TNXWebHandler() : FReadBuffer(ReadBufferStep) {}

void TNXWebHandler::Release(TNXWebHandler* handler) {
  if (!handler) return;
  const int32_t count = handler->FRefCount.load(std::memory_order_acquire);
  if (count < 1)
    throw EAssertionFailed(AnsiString(handler->ClassName()) + ".Free RefCount = " + std::to_string(count));
  // fetch_sub returns the count before the decrement, so the caller that gets 1 gave up the last
  // reference and deletes.
  if (handler->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete handler;
}

// ---- writing ----

void TNXWebHandler::BeginWriteBuffering() {
  // Bytes already gathered stay: a repeated call neither resizes the block nor resets FWriteFill.
  if (FWriteBuffer.empty()) FWriteBuffer.resize(WriteBlockSize);
  FWriteBuffering = true;
}

void TNXWebHandler::EndWriteBuffering() {
  FWriteBuffering = false;
  if (FWriteFill > 0) {
    const int32_t fill = FWriteFill;
    // Emptied before the send, so a DirectWrite that throws does not leave the same bytes to be
    // sent again.
    FWriteFill = 0;
    DirectWrite(FWriteBuffer, 0, fill);
  }
}

int32_t TNXWebHandler::Write(const TBytes& buffer, int32_t offset, int32_t count) {
  CheckRange(buffer.size(), offset, count);
  if (!FWriteBuffering) return DirectWrite(buffer, offset, count);
  // Skipping the copy is allowed only while nothing is gathered; otherwise these bytes would
  // overtake the earlier ones.
  if (FWriteFill == 0 && count >= WriteBlockSize) {
    DirectWrite(buffer, offset, count);
    return count;
  }
  // Tops up the current block first. With 100 bytes free and a count of 300, n is 100, the full
  // block goes out, and the other 200 are handled below as rest.
  const int32_t n = FWriteFill + count <= WriteBlockSize ? count : WriteBlockSize - FWriteFill;
  if (n > 0) std::memcpy(FWriteBuffer.data() + FWriteFill, buffer.data() + offset, static_cast<size_t>(n));
  FWriteFill += n;
  if (FWriteFill < WriteBlockSize) return count;
  FWriteFill = 0;
  DirectWrite(FWriteBuffer, 0, WriteBlockSize);
  const int32_t rest = count - n;
  // A remainder within 2048 bytes of a full block is sent at once; a smaller one starts the next
  // block, where it is sure to fit.
  if (rest >= WriteBlockSize - 2048) {
    DirectWrite(buffer, offset + n, rest);
  } else if (rest > 0) {
    std::memcpy(FWriteBuffer.data(), buffer.data() + offset + n, static_cast<size_t>(rest));
    FWriteFill = rest;
  }
  return count;
}

void TNXWebHandler::WriteLine(const AnsiString& text, const Encoding* encoding) {
  const Encoding* enc = encoding ? encoding : Encoding::Default();
  Write(enc->GetBytes(text + "\r\n"));
}

// ---- reading ----

void TNXWebHandler::ClearBuffer() {
  // Drops unread bytes and brings a buffer that grew for a long line back to one step.
  FReadBuffer.assign(ReadBufferStep, 0);
  FReadPos = 0;
  FReadEnd = 0;
}

// Moves the unread bytes only once a full step has been consumed, so small reads do not each pay
// for a memmove. Positions taken before the call may be wrong after it.
void TNXWebHandler::DefragBuffer() {
  if (FReadPos == FReadEnd) {
    FReadPos = 0;
    FReadEnd = 0;
  } else if (FReadPos >= ReadBufferStep) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPos, static_cast<size_t>(FReadEnd - FReadPos));
    FReadEnd -= FReadPos;
    FReadPos = 0;
  }
}

bool TNXWebHandler::WaitForData(int32_t /*timeout*/) { return FReadEnd > FReadPos; }

// One receive; a count outside what the connection may report is refused
// rather than trusted.
int32_t TNXWebHandler::ReceiveInto(TBytes& buffer, int32_t offset, int32_t count) {
  const int32_t got = ReadNoWait(buffer, offset, count);
  if (got > count) throw InvalidDataException("The connection reported more bytes than were asked for");
  return got;
}

// Makes at most one receive, so the result may be below count. A negative timeout receives without
// asking WaitForData first.
int32_t TNXWebHandler::CheckForDataOnSource(int32_t count, int32_t timeout) {
  if (Unread() < count && (timeout < 0 || WaitForData(timeout))) {
    // Grows by one step per call, but not past the line cap: a caller that
    // keeps asking for a large count without reading cannot grow it forever.
    if (static_cast<int64_t>(FReadEnd) + count > static_cast<int64_t>(FReadBuffer.size()) &&
        FReadBuffer.size() < static_cast<size_t>(MaxLineBytes))
      FReadBuffer.resize(FReadBuffer.size() + ReadBufferStep);
    // The whole free tail is offered, not just count; it is 0 when the buffer is full and at its
    // cap, and then nothing is received.
    const int32_t room = static_cast<int32_t>(FReadBuffer.size()) - FReadEnd;
    if (room > 0) {
      const int32_t got = ReceiveInto(FReadBuffer, FReadEnd, room);
      if (got > 0) FReadEnd += got;
    }
  }
  return Unread();
}

int32_t TNXWebHandler::CopyData(TBytes* buffer, int32_t offset, int32_t count) {
  if (count < 1 || Unread() == 0) return 0;
  const int32_t n = std::min(count, Unread());
  // A null buffer discards the bytes: they are consumed without being copied.
  if (buffer) {
    CheckRange(buffer->size(), offset, n);
    std::memcpy(buffer->data() + offset, FReadBuffer.data() + FReadPos, static_cast<size_t>(n));
  }
  FReadPos += n;
  DefragBuffer();
  return n;
}

int32_t TNXWebHandler::CopyData(TStream* stream, int32_t count) {
  if (!stream) throw EAssertionFailed("CopyData needs a stream");
  if (count < 1 || Unread() == 0) return 0;
  const int32_t n = std::min(count, Unread());
  // Written before FReadPos moves, so the bytes stay unread if the stream throws.
  stream->WriteBuffer(FReadBuffer.data() + FReadPos, n);
  FReadPos += n;
  DefragBuffer();
  return n;
}

int32_t TNXWebHandler::Read(TBytes* buffer, int32_t offset, int32_t count) {
  // Checks the full range before any byte is consumed; a negative count is taken as 0 and ends
  // with a result of 0.
  if (buffer) CheckRange(buffer->size(), offset, std::max(count, 0));
  const int32_t c = CopyData(buffer, offset, count);
  if (c >= count) return c;
  // A short copy means the buffer is drained, and DefragBuffer has then rewound both positions.
  // The receives below rely on that, as they fill the buffer from index 0.
  if (FReadPos != 0 || FReadEnd != 0) throw Exception("ReadNoWait internal error");
  const int32_t wanted = count - c;
  // Large remainders go straight into the caller's array. With 1000 bytes buffered, a count of
  // 4000 leaves 3000 and takes this path; a count of 3000 leaves 2000 and goes through the read
  // buffer, which keeps any surplus for later reads.
  if (buffer && wanted >= 2048) {
    const int32_t got = ReceiveInto(*buffer, offset + c, wanted);
    return got > 0 ? c + got : c;
  }
  const int32_t got = ReceiveInto(FReadBuffer, 0, static_cast<int32_t>(FReadBuffer.size()));
  if (got < 1) return c;
  FReadEnd = got;
  return c + CopyData(buffer, offset + c, wanted);
}

// Like the array overload, but every receive goes through the read buffer.
int32_t TNXWebHandler::Read(TStream* stream, int32_t count) {
  const int32_t c = CopyData(stream, count);
  if (c >= count) return c;
  if (FReadPos != 0 || FReadEnd != 0) throw Exception("ReadNoWait internal error");
  const int32_t got = ReceiveInto(FReadBuffer, 0, static_cast<int32_t>(FReadBuffer.size()));
  if (got < 1) return c;
  FReadEnd = got;
  return c + CopyData(stream, count - c);
}

AnsiString TNXWebHandler::ReadLine(TQbCancellationToken* token) { return ReadLine(Encoding::Default(), token); }

AnsiString TNXWebHandler::ReadLine(const Encoding* encoding, TQbCancellationToken* token) {
  AnsiString line;
  if (!ReadLineWithin(encoding, MaxLineBytes, token, line)) throw Exception("Read string is too large to process");
  return line;
}

// False means the line is too long: line is empty and the bytes stay unread. A failed receive is
// still reported through RaiseLastError.
bool TNXWebHandler::TryReadLine(AnsiString& line, int32_t maxBytes, TQbCancellationToken* token) {
  return ReadLineWithin(Encoding::Default(), std::min(maxBytes, MaxLineBytes), token, line);
}

bool TNXWebHandler::ReadLineWithin(const Encoding* encoding, int32_t maxBytes, TQbCancellationToken* token,
                                   AnsiString& line) {
  line.clear();
  // An invalid connection gives an empty line and true, the same result as a blank line.
  if (!IsValid()) return true;
  const Encoding* enc = encoding ? encoding : Encoding::Default();
  // Kept across receives, so bytes already searched are not searched again; an index also survives
  // the resize below.
  int32_t i = FReadPos;
  for (;;) {
    // A line ends at an LF whose preceding unread byte is CR; a CR that
    // ended the previous receive counts.
    for (; i < FReadEnd; ++i)
      if (FReadBuffer[static_cast<size_t>(i)] == '\n' && i > FReadPos && FReadBuffer[static_cast<size_t>(i) - 1] == '\r')
        break;
    if (i < FReadEnd) break;
    if (FReadEnd - FReadPos >= maxBytes || FReadEnd >= MaxLineBytes) return false;
    if (FReadEnd >= static_cast<int32_t>(FReadBuffer.size())) FReadBuffer.resize(FReadBuffer.size() + ReadBufferStep);
    const int32_t got = ReceiveInto(FReadBuffer, FReadEnd, static_cast<int32_t>(FReadBuffer.size()) - FReadEnd);
    // Unlike in Read, getting nothing is an error here, because the line is still incomplete.
    if (got < 1) RaiseLastError();
    FReadEnd += got;
    if (token) token->ThrowIfCancellationRequested();
  }
  const int32_t length = i - FReadPos + 1;
  // Still needed after the check in the loop, since one receive can bring the line end from beyond
  // maxBytes. The limit includes CR and LF.
  if (length > maxBytes) return false;
  // For "OK" plus CR LF starting at 10, i is 13 and length 4, so 2 bytes are decoded and reading
  // goes on at 14.
  line = enc->GetString(FReadBuffer, FReadPos, length - 2);
  FReadPos = i + 1;
  DefragBuffer();
  return true;
}

}  // namespace ombrix
