#include "mysql/client/MySqlNet.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "runtime/CLRClasses.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

constexpr int32_t SKIP_BUFFER_SIZE = 65536;

// Runs a call on the transport. A failure of the transport or of a layer on
// it (TLS, a tunnel) is a lost connection: the stream is no longer in step
// with the server.
template <class TCall>
auto OnTransport(TCall&& call) {
  try {
    return call();
  } catch (const EMySqlException&) {
    throw;
  } catch (const Exception& e) {
    throw EMySqlException(CR_SERVER_LOST, WideToUtf8(e.Message()));
  }
}

}  // namespace

void TMySqlPacketReader::Fail(const AnsiString& what) {
  throw EMySqlException(CR_MALFORMED_PACKET, what);
}

// ---------------------------------------------------------------------------
// TMySqlBuffer

void TMySqlBuffer::SetLength(int32_t Value) {
  if (Value < 0) Value = 0;
  if (static_cast<size_t>(Value) > FData.size()) {
    // Grows by half, but never more than one packet beyond what is asked.
    size_t grown = std::min(FData.size() + FData.size() / 2,
                            static_cast<size_t>(Value) + MAX_PACKET_LENGTH);
    FData.resize(std::max(static_cast<size_t>(Value), grown));
  }
  FLength = Value;
  if (FPosition > FLength) FPosition = FLength;
}

void TMySqlBuffer::SetPosition(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value > FLength) SetLength(Value);
  FPosition = Value;
}

void TMySqlBuffer::Reserve(int32_t Capacity) {
  // Storage only: the bytes are cleared as the length grows into them (the
  // room of every new connection is not cleared ahead).
  if (Capacity > 0) FData.reserve(static_cast<size_t>(Capacity));
}

void TMySqlBuffer::Release() {
  TBytes().swap(FData);
  FPosition = 0;
  FLength = 0;
}

void TMySqlBuffer::Shrink(int32_t Capacity) {
  const size_t keep = static_cast<size_t>(std::max(Capacity, FLength));
  if (FData.size() <= keep) return;
  TBytes(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(keep)).swap(FData);
}

// ---------------------------------------------------------------------------
// TMySqlNet: frame and transport

TMySqlNet::TMySqlNet() : FRows(1), FHeader(NET_HEADER_SIZE) {
  FRows[0].Reserve(BUFFER_LENGTH);
}

TMySqlNet::~TMySqlNet() {
  try {
    Close();
  } catch (...) {
  }
}

void TMySqlNet::Close() {
  for (auto& b : FRows) b.Release();
  FRowCount = 0;
  FIndex = 0;
  FVio.reset();
}

void TMySqlNet::SetVio(std::unique_ptr<TNXVio> Vio) {
  FVio = std::move(Vio);
  FOutOfStep = false;
}

void TMySqlNet::SetMaxPacketSize(int32_t Value) {
  FMaxPacketSize = Value > 0 ? Value : MAX_ALLOWED_PACKET;
}

void TMySqlNet::NewCommand() {
  FSequence = 0;
  Clear();
}

void TMySqlNet::StartCommand(uint8_t Command) {
  FSequence = 0;
  SetRowCount(1);
  TMySqlBuffer& b = Cur();
  b.SetLength(NET_HEADER_SIZE + 1);
  b.SetPosition(NET_HEADER_SIZE + 1);
  b.Data()[NET_HEADER_SIZE] = Command;
}

void TMySqlNet::Clear() {
  SetRowCount(1);
  Cur().SetLength(NET_HEADER_SIZE);
  Cur().SetPosition(NET_HEADER_SIZE);
}

void TMySqlNet::WriteHeader(int32_t Length) {
  TMySqlBuffer& b = Cur();
  if (b.GetLength() < NET_HEADER_SIZE) b.SetLength(NET_HEADER_SIZE);
  uint8_t* p = b.Data();
  p[0] = static_cast<uint8_t>(Length);
  p[1] = static_cast<uint8_t>(Length >> 8);
  p[2] = static_cast<uint8_t>(Length >> 16);
  p[3] = FSequence++;
}

void TMySqlNet::Send() {
  TMySqlBuffer& b = Cur();
  int32_t payload = b.GetLength() - NET_HEADER_SIZE;
  if (payload <= 0) return;
  if (payload < MAX_PACKET_LENGTH) {
    WriteHeader(payload);
    VioWrite(b.Bytes(), 0, b.GetLength());
  } else {
    // A message gathered with the plain writers that reached the packet
    // limit goes out as full packets and a shorter (possibly empty) last one.
    int32_t offset = NET_HEADER_SIZE;
    int32_t remaining = payload;
    TBytes header(NET_HEADER_SIZE);
    for (;;) {
      int32_t n = std::min(remaining, MAX_PACKET_LENGTH);
      header[0] = static_cast<uint8_t>(n);
      header[1] = static_cast<uint8_t>(n >> 8);
      header[2] = static_cast<uint8_t>(n >> 16);
      header[3] = FSequence++;
      VioWrite(header, 0, NET_HEADER_SIZE);
      if (n > 0) VioWrite(b.Bytes(), offset, n);
      offset += n;
      remaining -= n;
      if (n < MAX_PACKET_LENGTH) break;
    }
  }
  Clear();
}

void TMySqlNet::SendEmpty() {
  TMySqlBuffer& b = Cur();
  if (b.GetLength() != NET_HEADER_SIZE) return;
  WriteHeader(0);
  VioWrite(b.Bytes(), 0, NET_HEADER_SIZE);
}

void TMySqlNet::Put(const TBytes& Buffer, int32_t& Offset, int32_t N, int32_t PacketLength) {
  TMySqlBuffer& b = Cur();
  if (b.GetLength() < NET_HEADER_SIZE || b.GetPosition() != b.GetLength())
    throw EMySqlException(CR_UNKNOWN_ERROR, AnsiString("Packet buffer out of place"));
  if (N <= 0) return;
  if (b.GetLength() < BUFFER_LENGTH && N <= BUFFER_LENGTH - b.GetLength()) {
    // Stays buffered; a later Send writes the header.
    WriteBytes(Buffer, Offset, N);
    Offset += N;
    return;
  }
  // Else what is buffered goes out with the bytes, from where they are.
  WriteHeader(PacketLength);
  VioWritePair(b.Bytes(), b.GetLength(), Buffer, Offset, N);
  b.SetLength(NET_HEADER_SIZE);
  b.SetPosition(NET_HEADER_SIZE);
  Offset += N;
}

void TMySqlNet::WriteOrSendBytes(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    throw ArgumentException("WriteOrSendBytes: range outside the buffer");
  int32_t p = Cur().GetLength() - NET_HEADER_SIZE;
  int64_t total = static_cast<int64_t>(p) + Count;
  if (total < MAX_PACKET_LENGTH) {
    Put(Buffer, Offset, Count, static_cast<int32_t>(total));
    return;
  }
  Put(Buffer, Offset, MAX_PACKET_LENGTH - p, MAX_PACKET_LENGTH);
  int64_t remaining = total - MAX_PACKET_LENGTH;
  while (remaining >= MAX_PACKET_LENGTH) {
    Put(Buffer, Offset, MAX_PACKET_LENGTH, MAX_PACKET_LENGTH);
    remaining -= MAX_PACKET_LENGTH;
  }
  if (remaining > 0)
    Put(Buffer, Offset, static_cast<int32_t>(remaining), static_cast<int32_t>(remaining));
  else
    SendEmpty();
}

void TMySqlNet::WriteOrSendBytes(const uint8_t* Data, int32_t Count) {
  if (Count < 0 || (!Data && Count > 0)) throw ArgumentException("WriteOrSendBytes: no bytes");
  TBytes part;
  int64_t done = 0;
  auto put = [&](int32_t n, int32_t packetLength) {
    part.assign(Data + done, Data + done + n);
    int32_t offset = 0;
    Put(part, offset, n, packetLength);
    done += n;
  };
  const int32_t p = Cur().GetLength() - NET_HEADER_SIZE;
  const int64_t total = static_cast<int64_t>(p) + Count;
  if (total < MAX_PACKET_LENGTH) {
    put(Count, static_cast<int32_t>(total));
    return;
  }
  put(MAX_PACKET_LENGTH - p, MAX_PACKET_LENGTH);
  int64_t remaining = total - MAX_PACKET_LENGTH;
  while (remaining >= MAX_PACKET_LENGTH) {
    put(MAX_PACKET_LENGTH, MAX_PACKET_LENGTH);
    remaining -= MAX_PACKET_LENGTH;
  }
  if (remaining > 0)
    put(static_cast<int32_t>(remaining), static_cast<int32_t>(remaining));
  else
    SendEmpty();
}

void TMySqlNet::RealSend(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  VioWrite(Buffer, Offset, Count);
}

void TMySqlNet::RealReceive(TBytes& Buffer, int32_t Offset, int32_t Count) {
  VioRead(Buffer, Offset, Count);
}

void TMySqlNet::VioWrite(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return;
  if (!FVio) throw EMySqlException(CR_SERVER_LOST);
  // A command sent now would be answered behind the rest of the refused
  // message: it is not sent.
  if (FOutOfStep) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  const int32_t done = OnTransport([&] { return FVio->Write(Buffer, Offset, Count); });
  if (done != Count) throw EMySqlException(CR_SERVER_LOST, WideToUtf8(FVio->LastError()));
  FLastIoMs.store(TNXVio::MonotonicNowMs(), std::memory_order_relaxed);
}

void TMySqlNet::VioWritePair(const TBytes& First, int32_t FirstCount, const TBytes& Second, int32_t Offset,
                             int32_t Count) {
  if (!FVio) throw EMySqlException(CR_SERVER_LOST);
  if (FOutOfStep) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  const int32_t done =
      OnTransport([&] { return FVio->WritePair(First.data(), FirstCount, Second.data() + Offset, Count); });
  if (done < 0) {
    // The transport writes them one after the other.
    VioWrite(First, 0, FirstCount);
    VioWrite(Second, Offset, Count);
    return;
  }
  if (done != FirstCount + Count) throw EMySqlException(CR_SERVER_LOST, WideToUtf8(FVio->LastError()));
  FLastIoMs.store(TNXVio::MonotonicNowMs(), std::memory_order_relaxed);
}

void TMySqlNet::VioRead(TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0) return;
  if (!FVio) throw EMySqlException(CR_SERVER_LOST);
  // A limit on the wait: the earlier of it and the deadline in force, which
  // is put back afterwards.
  struct TIdleLimit {
    TNXVio* Vio = nullptr;
    int64_t Kept = 0;
    ~TIdleLimit() {
      if (Vio) Vio->SetDeadline(Kept);
    }
  } limit;
  // Bytes the transport holds already are copied without a wait: no limit
  // to set, and no network read to note the time of.
  const bool held = FVio->BufferedCount() >= Count;
  // Every wait for the server is bounded: by the limit set, else by the
  // deadline in force (a query or connection time-out), else by the
  // default read time-out; and after a cancel by the cut-off.
  const int64_t deadline = held ? 0 : FVio->GetDeadline();
  const int32_t idle = FReadIdleLimitMs > 0 ? FReadIdleLimitMs : deadline == 0 ? DEFAULT_READ_IDLE_LIMIT_MS : 0;
  const int64_t cutOff = held ? 0 : FCutOffMs.load();
  const int64_t waitStart = std::exchange(FWaitStartMs, 0);
  if ((idle > 0 || cutOff != 0) && !held) {
    limit.Vio = FVio.get();
    limit.Kept = deadline;
    int64_t until = idle > 0 ? (waitStart != 0 ? waitStart : TNXVio::MonotonicNowMs()) + idle : 0;
    if (limit.Kept != 0 && (until == 0 || limit.Kept < until)) until = limit.Kept;
    // Past the cut-off, what is on its way still gets a moment.
    const int64_t cutAt = cutOff != 0 ? std::max(cutOff, TNXVio::MonotonicNowMs() + 1000) : 0;
    if (cutAt != 0 && (until == 0 || cutAt < until)) until = cutAt;
    FVio->SetDeadline(until);
  }
  const int32_t done = OnTransport([&] { return FVio->Read(Buffer, Offset, Count); });
  if (done != Count) throw EMySqlException(CR_SERVER_LOST, WideToUtf8(FVio->LastError()));
  if (!held) FLastIoMs.store(TNXVio::MonotonicNowMs(), std::memory_order_relaxed);
}

void TMySqlNet::AwaitPacket() {
  constexpr int32_t kSliceMs = 200;
  // The smallest answer (an OK packet with its header), the answers waited
  // for together at most, and how long: a wait for them never delays an
  // answer by more than kGatherMs (an error ends the answers, a statement
  // may take long), or, once a wait of the same text's answers ended with
  // fewer than expected (they come slower than the wait), by more than
  // twice the wait before, up to kLongestGatherMs: the wake-ups of a text
  // of statements that runs long then stay few.
  constexpr int32_t kSmallestAnswer = NET_HEADER_SIZE + 7;
  // Each answer still to come is counted as large as the last one (the
  // OK packets of like statements are alike: an UPDATE's carries its
  // "Rows matched" text, about 50 bytes), at least the smallest and at
  // most kLargestCounted (counted as the smallest, the mark woke the wait
  // when about a fifth of them had come).
  constexpr int32_t kLargestCounted = 256;
  constexpr int32_t kGatheredAnswers = 1024;
  constexpr int32_t kGatherMs = 20;
  constexpr int32_t kLongestGatherMs = 80;
  FWaitStartMs = 0;
  int32_t ahead = std::exchange(FAnswersAhead, 0);
  const bool sized = std::exchange(FAnswersAheadSized, true);
  if (ahead <= 1) FGatherMs = 0;
  if (!FVio || !FSlicedWait.load() || FVio->BufferedCount() >= NET_HEADER_SIZE) return;
  const int64_t start = TNXVio::MonotonicNowMs();
  const int64_t deadline = FVio->GetDeadline();
  const int32_t idle = FReadIdleLimitMs > 0 ? FReadIdleLimitMs : deadline == 0 ? DEFAULT_READ_IDLE_LIMIT_MS : 0;
  int64_t limit = idle > 0 ? start + idle : 0;
  if (deadline != 0 && (limit == 0 || deadline < limit)) limit = deadline;
  for (;;) {
    const int64_t now = TNXVio::MonotonicNowMs();
    const int64_t cutOff = FCutOffMs.load();
    const bool late = cutOff != 0 && now >= cutOff;
    int64_t slice = kSliceMs;
    if (late)
      slice = 0;
    else if (cutOff != 0)
      slice = std::min<int64_t>(slice, cutOff - now);
    // The last part of the wait is the read's own, which reports its end.
    if (!late && limit != 0 && now + slice >= limit) break;
    // Only the first slice of a wait without a cut-off gathers answers.
    int32_t gathered = -1;
    const bool ready = OnTransport([&] {
      if (ahead > 1 && cutOff == 0 && slice > kGatherMs) {
        const int32_t each =
            sized ? std::clamp(FLastPacketBytes, kSmallestAnswer, kLargestCounted) : kSmallestAnswer;
        // No more than the read-ahead takes at once (the read after the
        // wait takes no more): the socket's mark then stays the same from
        // one such wait to the next.
        const int32_t bytes =
            std::min(std::min(ahead, kGatheredAnswers) * each, TNXVio::ReadAheadSize) - FVio->BufferedCount();
        const int32_t gatherMs = FGatherMs > 0 ? FGatherMs : kGatherMs;
        gathered = FVio->WaitForBytes(bytes, gatherMs);
        if (gathered == 0) FGatherMs = std::min(2 * gatherMs, kLongestGatherMs);
      }
      ahead = 0;
      return gathered > 0 || (gathered < 0 && FVio->WaitForData(static_cast<int32_t>(slice)));
    });
    // What has come is taken at once (the read then needs no wait of its
    // own); after a gathering wait that ran out, only what is there.
    if ((ready || gathered == 0) && TakeArrived()) break;
    if (ready) break;
    if (late)
      throw EMySqlException(CR_SERVER_LOST,
                            AnsiString("Lost connection to server during query: the server did not answer "
                                       "in time after the statement was cancelled"));
  }
  FWaitStartMs = start;
}

bool TMySqlNet::TakeArrived() {
  if (FVio->ReadAheadNoWait() <= 0) return false;
  FLastIoMs.store(TNXVio::MonotonicNowMs(), std::memory_order_relaxed);
  return FVio->BufferedCount() >= NET_HEADER_SIZE;
}

int32_t TMySqlNet::ReceiveHeader() {
  // After a message refused part way its rest is still on the wire: nothing
  // read from there would be the answer it seems to be.
  if (FOutOfStep) throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  AwaitPacket();
  RealReceive(FHeader, 0, NET_HEADER_SIZE);
  uint8_t expected = FSequence++;
  if (FHeader[3] != expected)
    throw EMySqlException(
        ER_NET_PACKETS_OUT_OF_ORDER,
        Format("ReceiveHeader: Net packets out of order: received[%d], expected[%d]",
               {static_cast<int>(FHeader[3]), static_cast<int>(expected)}));
  const int32_t length = static_cast<int32_t>(FHeader[0]) | (static_cast<int32_t>(FHeader[1]) << 8) |
                         (static_cast<int32_t>(FHeader[2]) << 16);
  FLastPacketBytes = NET_HEADER_SIZE + length;
  return length;
}

void TMySqlNet::ReceiveRow() {
  if (FKeepIndex) {
    FKeepIndex = false;
  } else if (++FIndex >= GetRowCount()) {
    FIndex = 0;
    FRowCount = 0;
  }
  TMySqlBuffer& b = Cur();
  b.SetPosition(0);
  b.SetLength(0);
  int64_t total = 0;
  int32_t len;
  do {
    len = ReceiveHeader();
    // Storage grows only by what one packet announces, and the whole
    // message never beyond the cap.
    if (total + len > FMaxPacketSize) {
      b.SetLength(0);
      FOutOfStep = true;
      throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
    }
    b.SetLength(static_cast<int32_t>(total + len));
    RealReceive(b.Bytes(), static_cast<int32_t>(total), len);
    total += len;
  } while (len == MAX_PACKET_LENGTH);
  b.SetPosition(0);
  if (total > 0 && b.Data()[0] == 0xFF) ReadError();
  ++FRowCount;
}

const uint8_t* TMySqlNet::HeldBytes(int32_t& Count) const {
  Count = 0;
  return FVio ? FVio->PeekReadAhead(Count) : nullptr;
}

void TMySqlNet::TakeHeldPackets(int32_t Bytes, int32_t Packets, int32_t LastPacketBytes) {
  if (Packets <= 0) return;
  FVio->TakeReadAhead(Bytes);
  FSequence = static_cast<uint8_t>(FSequence + Packets);
  FLastPacketBytes = LastPacketBytes;
  // As a read of them would: the next read waits for what is announced then.
  FAnswersAhead = 0;
  FWaitStartMs = 0;
}

int32_t TMySqlNet::CopyPacket(TBytes& To) {
  const int32_t len = ReceiveHeader();
  const size_t at = To.size();
  if (at > static_cast<size_t>(INT32_MAX) - NET_HEADER_SIZE - static_cast<size_t>(len)) {
    FOutOfStep = true;
    throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  }
  To.resize(at + NET_HEADER_SIZE + static_cast<size_t>(len));
  std::memcpy(To.data() + at, FHeader.data(), NET_HEADER_SIZE);
  RealReceive(To, static_cast<int32_t>(at) + NET_HEADER_SIZE, len);
  return len;
}

int32_t TMySqlNet::SkipRow(uint8_t& FirstByte) {
  if (FSkipBuffer.empty()) FSkipBuffer.resize(SKIP_BUFFER_SIZE);
  FirstByte = 0;
  bool first = true;
  int32_t len;
  do {
    len = ReceiveHeader();
    int32_t left = len;
    while (left > 0) {
      int32_t chunk = std::min(left, SKIP_BUFFER_SIZE);
      RealReceive(FSkipBuffer, 0, chunk);
      if (first) {
        first = false;
        FirstByte = FSkipBuffer[0];
        if (FirstByte == 0xFF) {
          TMySqlBuffer& b = Cur();
          b.SetLength(chunk);
          std::memcpy(b.Data(), FSkipBuffer.data(), static_cast<size_t>(chunk));
          b.SetPosition(0);
          ReadError();
        }
      }
      left -= chunk;
    }
    first = false;
  } while (len == MAX_PACKET_LENGTH);
  return len;
}

TMyPacketType TMySqlNet::GetPacketType(bool AuthPhase) {
  const TMySqlBuffer& b = Cur();
  if (b.GetLength() < 1) return TMyPacketType::ptUnknown;
  switch (b.Data()[0]) {
    case 0x00:
      return TMyPacketType::ptOK;
    case 0x01:
      return TMyPacketType::ptAuthMoreData;
    case 0xFE:
      if (AuthPhase && b.GetLength() == 1) return TMyPacketType::ptOldAuthSwitchRequest;
      if (b.GetLength() > 8) return TMyPacketType::ptAuthSwitchResponse;
      return TMyPacketType::ptEOF;
    case 0xFF:
      return TMyPacketType::ptERR;
    default:
      return TMyPacketType::ptUnknown;
  }
}

// ---------------------------------------------------------------------------
// Row buffers

uint8_t* TMySqlNet::GetRow() { return Cur().Data(); }

uint8_t* TMySqlNet::GetRows(int32_t Index) {
  if (Index < 0 || Index >= FRowCount || Index >= GetRowCount())
    throw ArgumentException("Invalid record number");
  return FRows[static_cast<size_t>(Index)].Data();
}

int32_t TMySqlNet::GetRowLength(int32_t Index) const {
  if (Index < 0 || Index >= FRowCount || Index >= GetRowCount())
    throw ArgumentException("Invalid record number");
  return FRows[static_cast<size_t>(Index)].GetLength();
}

void TMySqlNet::SetRowCount(int32_t Count) {
  if (Count != FRowsInUse) {
    if (Count < 1) throw ArgumentException("SetRowCount: the count must be at least 1");
    if (static_cast<size_t>(Count) > FRows.size())
      FRows.resize(static_cast<size_t>(Count));
    else if (Count < FRowsInUse)
      KeepSpareRows(Count);
    FRowsInUse = Count;
  }
  FIndex = 0;
  FRowCount = 0;
  FKeepIndex = true;
}

void TMySqlNet::ReleaseLongRowStorage() {
  for (TMySqlBuffer& b : FRows)
    if (b.Capacity() > LONG_ROW_STORAGE) b.Shrink(BUFFER_LENGTH);
}

size_t TMySqlNet::RowStorage() const {
  size_t bytes = 0;
  for (const TMySqlBuffer& b : FRows) bytes += static_cast<size_t>(b.Capacity());
  return bytes;
}

// A result's column definitions take one buffer each and are read on every
// execute: the buffers beyond the ring keep their storage (a few hundred
// bytes each) instead of being freed and allocated again. Large or many
// spare buffers are freed as before.
void TMySqlNet::KeepSpareRows(int32_t Count) {
  constexpr size_t kSpareRows = 256;
  constexpr size_t kSpareBytes = 64 * 1024;
  const size_t first = static_cast<size_t>(Count);
  if (FRows.size() > first + kSpareRows) FRows.resize(first + kSpareRows);
  size_t kept = 0;
  for (size_t i = first; i < FRows.size(); ++i) {
    TMySqlBuffer& b = FRows[i];
    const size_t size = static_cast<size_t>(b.Capacity());
    if (kept + size > kSpareBytes)
      b.Release();
    else
      kept += size;
  }
}

TMySqlPacketReader TMySqlNet::Reader() const {
  const TMySqlBuffer& b = Cur();
  int32_t pos = std::min(b.GetPosition(), b.GetLength());
  return TMySqlPacketReader(b.Data() + pos, static_cast<size_t>(b.GetLength() - pos), "MySQL packet");
}

// ---------------------------------------------------------------------------
// Writers

uint8_t* TMySqlNet::Reserve(int32_t Count) {
  TMySqlBuffer& b = Cur();
  int32_t pos = b.GetPosition();
  if (static_cast<int64_t>(pos) + Count > 0x7FFFFFFF)
    throw EMySqlException(CR_NET_PACKET_TOO_LARGE);
  if (pos + Count > b.GetLength()) b.SetLength(pos + Count);
  b.SetPosition(pos + Count);
  return b.Data() + pos;
}

void TMySqlNet::WriteByte(uint8_t Value) { *Reserve(1) = Value; }

void TMySqlNet::WriteInt16(int32_t Value) {
  StoreLE(Reserve(2), static_cast<uint16_t>(Value));
}

void TMySqlNet::WriteInt24(int32_t Value) {
  uint8_t* p = Reserve(3);
  p[0] = static_cast<uint8_t>(Value);
  p[1] = static_cast<uint8_t>(Value >> 8);
  p[2] = static_cast<uint8_t>(Value >> 16);
}

void TMySqlNet::WriteInt32(int32_t Value) {
  StoreLE(Reserve(4), static_cast<uint32_t>(Value));
}

void TMySqlNet::WriteInt64(int64_t Value) {
  StoreLE(Reserve(8), static_cast<uint64_t>(Value));
}

void TMySqlNet::WriteDouble(double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  WriteInt64(static_cast<int64_t>(bits));
}

void TMySqlNet::WriteString(const AnsiString& Value) {
  int32_t n = static_cast<int32_t>(Value.size());
  uint8_t* p = Reserve(n + 1);
  if (n > 0) std::memcpy(p, Value.data(), static_cast<size_t>(n));
  p[n] = 0;
}

void TMySqlNet::WriteFieldLength(int32_t Value) {
  if (Value >= 0 && Value <= 250) {
    WriteByte(static_cast<uint8_t>(Value));
  } else if (Value >= 0 && Value <= 0xFFFF) {
    WriteByte(0xFC);
    WriteInt16(Value);
  } else if (Value < 0 || Value > 0xFFFFFF) {
    WriteByte(0xFE);
    WriteInt64(static_cast<int64_t>(Value));
  } else {
    WriteByte(0xFD);
    WriteInt24(Value);
  }
}

void TMySqlNet::Fill(uint8_t Value, int32_t Count) {
  if (Count <= 0) return;
  std::memset(Reserve(Count), Value, static_cast<size_t>(Count));
}

void TMySqlNet::WriteBytes(const TBytes& Value) {
  WriteBytes(Value.data(), 0, static_cast<int32_t>(Value.size()));
}

void TMySqlNet::WriteBytes(const TBytes& Value, int32_t Offset, int32_t Count) {
  if (Count <= 0) return;
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Value.size())
    throw ArgumentException("WriteBytes: range outside the buffer");
  WriteBytes(Value.data(), Offset, Count);
}

void TMySqlNet::WriteBytes(const void* Value, int32_t Offset, int32_t Count) {
  if (Count <= 0 || Value == nullptr) return;
  uint8_t* p = Reserve(Count);
  std::memcpy(p, static_cast<const uint8_t*>(Value) + Offset, static_cast<size_t>(Count));
}

// ---------------------------------------------------------------------------
// Readers

const uint8_t* TMySqlNet::Take(int32_t Count, const char* What) {
  TMySqlBuffer& b = Cur();
  TMySqlPacketReader r = Reader();
  if (Count < 0) r.Raise(Format("%s: negative length %d", {What, Count}));
  if (static_cast<size_t>(Count) > r.Remaining())
    r.Raise(Format("%s: %d bytes needed, %d left in the packet",
                   {What, Count, static_cast<int>(r.Remaining())}));
  const uint8_t* p = r.Bytes(static_cast<size_t>(Count));
  b.SetPosition(b.GetPosition() + Count);
  return p;
}

uint8_t TMySqlNet::ReadByte() { return *Take(1, "ReadByte"); }

int16_t TMySqlNet::ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }

uint16_t TMySqlNet::ReadUInt16() {
  return LoadLE<uint16_t>(Take(2, "ReadInt16"));
}

int32_t TMySqlNet::ReadInt24() {
  const uint8_t* p = Take(3, "ReadInt24");
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

int32_t TMySqlNet::ReadInt32() {
  return static_cast<int32_t>(LoadLE<uint32_t>(Take(4, "ReadInt32")));
}

int64_t TMySqlNet::ReadInt64() {
  return static_cast<int64_t>(LoadLE<uint64_t>(Take(8, "ReadInt64")));
}

double TMySqlNet::ReadDouble() {
  int64_t bits = ReadInt64();
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

int32_t TMySqlNet::ReadBytes(TBytes& Buffer, int32_t Offset, int32_t Count) {
  int32_t left = GetLength() - GetPosition();
  int32_t n = std::min(Count, left);
  if (n <= 0) return 0;
  if (Offset < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(n) > Buffer.size())
    throw ArgumentException("ReadBytes: range outside the buffer");
  const uint8_t* p = Take(n, "ReadBytes");
  std::memcpy(Buffer.data() + Offset, p, static_cast<size_t>(n));
  return n;
}

AnsiString TMySqlNet::ReadString(int32_t Length) {
  if (Length <= 0) return AnsiString();
  const uint8_t* p = Take(Length, "ReadString");
  return AnsiString(reinterpret_cast<const char*>(p), static_cast<size_t>(Length));
}

AnsiString TMySqlNet::ReadString() {
  TMySqlBuffer& b = Cur();
  int32_t pos = b.GetPosition();
  int32_t len = b.GetLength();
  if (pos >= len) return AnsiString();
  const uint8_t* start = b.Data() + pos;
  const void* nul = std::memchr(start, 0, static_cast<size_t>(len - pos));
  if (nul == nullptr) {
    b.SetPosition(len);
    return AnsiString(reinterpret_cast<const char*>(start), static_cast<size_t>(len - pos));
  }
  int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - start);
  b.SetPosition(pos + n + 1);
  return AnsiString(reinterpret_cast<const char*>(start), static_cast<size_t>(n));
}

int64_t TMySqlNet::ReadFieldLength() {
  uint8_t first = ReadByte();
  if (first <= 250) return first;
  switch (first) {
    case 0xFB:
      return NULL_LENGTH;
    case 0xFC:
      return ReadUInt16();
    case 0xFD:
      return ReadInt24();
    case 0xFE:
      return ReadInt64();
    default:
      // 0xFF (an error packet) or a byte no length starts with: the answer
      // does not fit the exchange.
      Reader().Raise(Format("ReadFieldLength: no length starts with 0x%.2X", {static_cast<int>(first)}));
  }
}

void TMySqlNet::ReadError() {
  if (ReadByte() != 0xFF) return;
  ++FErrorReplies;
  int32_t code = ReadInt16();
  // Protocol 4.1 servers put '#' and the SQLSTATE before the text.
  AnsiString state;
  if (GetLength() - GetPosition() >= 6 && GetRow()[GetPosition()] == '#') {
    SetPosition(GetPosition() + 1);
    state = ReadString(5);
  }
  AnsiString text;
  int32_t left = GetLength() - GetPosition();
  if (left > 0) text = ReadString(left);
  EMySqlException e(code, text, true);
  e.SetSqlState(state);
  throw e;
}

}  // namespace ombrix
