// The packet layer of the built-in MySQL client: frames outgoing payloads
// into packets (splitting at the 16 MiB packet limit), keeps the sequence
// counter that both directions share, joins incoming multi-packet messages,
// keeps a ring of row buffers, classifies packets, turns error packets into
// EMySqlException and offers the little-endian and length-encoded readers
// and writers of the protocol. Every read of a received message is bounds
// checked; a message larger than the packet size cap is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "mysql/client/MySqlErrors.h"
#include "transport/NXVio.h"
#include "runtime/NXSpanReader.h"

namespace ombrix {

constexpr int32_t NET_HEADER_SIZE = 4;
constexpr int32_t BUFFER_LENGTH = 8192;
constexpr int32_t MAX_ALLOWED_PACKET = 0x40000000;
constexpr int32_t MAX_PACKET_LENGTH = 0xFFFFFF;
constexpr int32_t NULL_LENGTH = -1;
// Row buffers that grew past this keep their storage only while rows are
// read (see TMySqlNet::ReleaseLongRowStorage).
constexpr int32_t LONG_ROW_STORAGE = 1 << 20;
// How long a read waits for a silent server when nothing else bounds it: the
// transport's receive time-out (30 s).
constexpr int32_t DEFAULT_READ_IDLE_LIMIT_MS = 30000;

enum class TMyPacketType : uint8_t {
  ptOK,
  ptERR,
  ptEOF,
  ptAuthSwitchResponse,
  ptAuthMoreData,
  ptOldAuthSwitchRequest,
  ptUnknown
};

// A checked reader over received packet bytes: a short read is a malformed
// packet (EMySqlException 2027) naming what was being read.
class TMySqlPacketReader : public TSpanReader {
public:
  using TSpanReader::TSpanReader;

protected:
  [[noreturn]] void Fail(const AnsiString& what) override;
};

// One growable byte buffer with a position and a length.
class TMySqlBuffer {
public:
  int32_t GetLength() const { return FLength; }
  int32_t GetPosition() const { return FPosition; }
  // Grows the storage when needed; new bytes read as zero.
  void SetLength(int32_t Value);
  // Beyond the length extends the length.
  void SetPosition(int32_t Value);
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }
  TBytes& Bytes() { return FData; }
  int32_t Capacity() const { return static_cast<int32_t>(FData.size()); }
  void Reserve(int32_t Capacity);
  void Release();
  // Storage of at most Capacity bytes (never less than the length) in
  // place of a larger one, the bytes up to the length kept.
  void Shrink(int32_t Capacity);

private:
  TBytes FData;
  int32_t FPosition = 0;
  int32_t FLength = 0;
};

class TMySqlNet {
public:
  TMySqlNet();
  ~TMySqlNet();
  TMySqlNet(const TMySqlNet&) = delete;
  TMySqlNet& operator=(const TMySqlNet&) = delete;

  // ---- frame and transport
  void Close();
  // Frees the transport held so far and takes the given one.
  void SetVio(std::unique_ptr<TNXVio> Vio);
  TNXVio* GetVio() const { return FVio.get(); }
  // Hands the transport over; the packet layer is then without one.
  std::unique_ptr<TNXVio> TakeVio() { return std::move(FVio); }
  // When the transport last moved bytes (TNXVio::MonotonicNowMs; 0: never).
  int64_t GetLastIoMs() const { return FLastIoMs.load(std::memory_order_relaxed); }
  // Bounds each read by a wait of at most this long for the peer's bytes
  // (0: DEFAULT_READ_IDLE_LIMIT_MS while no deadline is in force, else the
  // deadline alone).
  void SetReadIdleLimit(int32_t Milliseconds) { FReadIdleLimitMs = Milliseconds; }
  int32_t GetReadIdleLimit() const { return FReadIdleLimitMs; }
  // The four bytes of the last packet header read: for a peer that is no
  // MySQL server, the first bytes it sent.
  const TBytes& LastHeader() const { return FHeader; }
  // While a statement executes on a plain TCP transport, the wait for the
  // server's next packet goes in short slices (Sliced), so that a cut-off
  // set from another thread ends a wait already begun. The cut-off is the
  // point (monotonic clock; 0: none) after which a wait for the rest of an
  // answer is given up (CR_SERVER_LOST): set once a statement was cancelled,
  // so that a server that leaves the rest unanswered costs a few seconds,
  // not the read time-out. Both may be set from another thread.
  void SetSlicedWait(bool Value) { FSlicedWait.store(Value); }
  void SetCutOff(int64_t MonotonicMs) { FCutOffMs.store(MonotonicMs); }
  int64_t GetCutOff() const { return FCutOffMs.load(); }
  // The next packet begins the first of Count answers that are known to come
  // (the statements of a text after the one read), each of at least an OK
  // packet's bytes unless one is an error: a sliced wait for it first waits
  // a short time for the bytes of that many answers, so that one wake-up
  // takes several. Counts for the next packet only.
  void SetAnswersAhead(int32_t Count) {
    FAnswersAhead = Count;
    FAnswersAheadSized = true;
  }
  // The same for the first answer of a text, whose answers' size is not
  // known yet: each is counted as the smallest (the mark then wakes the
  // wait when about a fifth of them has come, never after they all have).
  void SetFirstAnswersAhead(int32_t Count) {
    FAnswersAhead = Count;
    FAnswersAheadSized = false;
  }
  void NewCommand();
  // NewCommand, then the command byte.
  void StartCommand(uint8_t Command);
  void Clear();
  void WriteHeader(int32_t Length);
  void Send();
  void SendEmpty();
  // Appends Count bytes of Buffer from Offset to the outgoing message,
  // splitting it into packets at MAX_PACKET_LENGTH and flushing as it goes.
  void WriteOrSendBytes(const TBytes& Buffer, int32_t Offset, int32_t Count);
  // The same for bytes the caller holds: they go packet by packet through
  // one buffer of at most a packet, never copied whole.
  void WriteOrSendBytes(const uint8_t* Data, int32_t Count);
  void RealSend(const TBytes& Buffer, int32_t Offset, int32_t Count);
  void RealReceive(TBytes& Buffer, int32_t Offset, int32_t Count);
  void VioWrite(const TBytes& Buffer, int32_t Offset, int32_t Count);
  void VioRead(TBytes& Buffer, int32_t Offset, int32_t Count);
  int32_t ReceiveHeader();
  void ReceiveRow();
  int32_t SkipRow(uint8_t& FirstByte);
  // Reads one packet as it came, its header and its payload, onto the end of
  // To (its sequence number checked); answers the payload's length.
  int32_t CopyPacket(TBytes& To);
  TMyPacketType GetPacketType(bool AuthPhase);
  void SetEOF() { --FRowCount; }
  // The bytes the transport holds already, read in place without a wait
  // (Count: how many; none without a transport). Whole packets found there
  // are handed out by TakeHeldPackets as ReceiveRow would take them: Bytes
  // in all, Packets of them (their sequence numbers counted), the last one
  // LastPacketBytes long with its header. Nothing is copied into the row
  // buffers.
  const uint8_t* HeldBytes(int32_t& Count) const;
  void TakeHeldPackets(int32_t Bytes, int32_t Packets, int32_t LastPacketBytes);

  bool GetIsUTF8() const { return FIsUTF8; }
  void SetIsUTF8(bool Value) { FIsUTF8 = Value; }
  uint8_t GetSequence() const { return FSequence; }
  void SetSequence(uint8_t Value) { FSequence = Value; }

  // The largest message accepted from the peer (max_allowed_packet); a
  // larger one raises EMySqlException 2020 before it is read, and the rest
  // of it is left on the wire: the stream is then out of step (below).
  int32_t GetMaxPacketSize() const { return FMaxPacketSize; }
  // A message refused while it was received left the stream out of step with
  // the server: nothing later on this transport can be read. Cleared when a
  // transport is set.
  bool GetOutOfStep() const { return FOutOfStep; }
  void SetMaxPacketSize(int32_t Value);

  // ---- row buffers
  uint8_t* GetRow();
  uint8_t* GetRows(int32_t Index);
  int32_t GetRowLength(int32_t Index) const;
  int32_t GetRowCount() const { return FRowsInUse; }
  int32_t GetReceivedCount() const { return FRowCount; }
  // Sets the number of row buffers in the ring and empties it. Buffers left
  // over by a smaller ring keep their storage for the next larger one, up to
  // a small total; the rest is freed.
  void SetRowCount(int32_t Count);
  // Gives back the storage that long rows made the row buffers grow to
  // (beyond LONG_ROW_STORAGE bytes), keeping the bytes of the current
  // message: for a caller that has copied every row it read and holds none
  // of them (a result read whole into storage of its own), so that the
  // connection does not keep a long value's room beside that copy.
  void ReleaseLongRowStorage();
  // The bytes of storage the row buffers hold.
  size_t RowStorage() const;
  int32_t GetLength() const { return Cur().GetLength(); }
  void SetLength(int32_t Value) { Cur().SetLength(Value); }
  int32_t GetPosition() const { return Cur().GetPosition(); }
  void SetPosition(int32_t Value) { Cur().SetPosition(Value); }
  // A checked reader over the unread part of the current message.
  TMySqlPacketReader Reader() const;

  // ---- writers
  // Makes room for Count bytes at the position and returns where they go
  // (the caller fills them; a message past 2 GiB raises 2020).
  uint8_t* Reserve(int32_t Count);
  void WriteByte(uint8_t Value);
  void WriteBool(bool Value) { WriteByte(Value ? 1 : 0); }
  void WriteInt16(int32_t Value);
  void WriteInt24(int32_t Value);
  void WriteInt32(int32_t Value);
  void WriteInt64(int64_t Value);
  void WriteDouble(double Value);
  void WriteString(const AnsiString& Value);
  void WriteFieldLength(int32_t Value);
  void Fill(uint8_t Value, int32_t Count);
  void WriteBytes(const TBytes& Value);
  void WriteBytes(const TBytes& Value, int32_t Offset, int32_t Count);
  void WriteBytes(const void* Value, int32_t Offset, int32_t Count);

  // ---- readers (a read past the end of the message raises 2027)
  uint8_t ReadByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt24();
  int32_t ReadInt32();
  int64_t ReadInt64();  // fewer than 8 bytes left: ArgumentException
  double ReadDouble();  // fewer than 8 bytes left: ArgumentException
  // Copies up to Count bytes (no more than remain); answers how many.
  int32_t ReadBytes(TBytes& Buffer, int32_t Offset, int32_t Count);
  AnsiString ReadString(int32_t Length);
  // Text up to the next 0 byte (consumed), or the rest of the message.
  AnsiString ReadString();
  // A length-encoded integer; 0xFB gives NULL_LENGTH, 0xFF raises
  // ArgumentException.
  int64_t ReadFieldLength();
  // At an error packet (first byte 0xFF) raises the server's error.
  void ReadError();
  // How many error packets ReadError has raised: an error reply carries no
  // status flags, so what the session knew of its state before may no
  // longer hold.
  uint32_t ErrorReplies() const { return FErrorReplies; }

private:
  TMySqlBuffer& Cur() { return FRows[static_cast<size_t>(FIndex)]; }
  const TMySqlBuffer& Cur() const { return FRows[static_cast<size_t>(FIndex)]; }
  // Checks that Count bytes remain and consumes them.
  const uint8_t* Take(int32_t Count, const char* What);
  void Put(const TBytes& Buffer, int32_t& Offset, int32_t N, int32_t PacketLength);
  // First's FirstCount bytes, then Count of Second's from Offset, in one
  // write where the transport can.
  void VioWritePair(const TBytes& First, int32_t FirstCount, const TBytes& Second, int32_t Offset, int32_t Count);

  std::unique_ptr<TNXVio> FVio;
  std::atomic<int64_t> FLastIoMs{0};
  int32_t FReadIdleLimitMs = 0;
  std::atomic<bool> FSlicedWait{false};
  std::atomic<int64_t> FCutOffMs{0};
  // When the wait for the packet now read began (0: it began with the read).
  int64_t FWaitStartMs = 0;
  int32_t FAnswersAhead = 0;
  bool FAnswersAheadSized = true;
  // The bytes of the last packet received, header included: the answers
  // of a text of like statements come in packets of about that size.
  int32_t FLastPacketBytes = 0;
  // How long the next wait for answers ahead gathers them (0: the first
  // wait's time).
  int32_t FGatherMs = 0;
  // Waits in slices until the next packet's bytes are there, the cut-off
  // passes (raises) or the read's own limit is near.
  void AwaitPacket();
  // Takes what has come into the transport's read-ahead without waiting:
  // true when a packet header is there.
  bool TakeArrived();
  bool FIsUTF8 = false;
  void KeepSpareRows(int32_t Count);

  std::vector<TMySqlBuffer> FRows;
  int32_t FRowsInUse = 1;
  int32_t FRowCount = 0;
  uint32_t FErrorReplies = 0;
  int32_t FIndex = 0;
  bool FKeepIndex = true;
  TBytes FSkipBuffer;
  uint8_t FSequence = 0;
  TBytes FHeader;
  int32_t FMaxPacketSize = MAX_ALLOWED_PACKET;
  bool FOutOfStep = false;
};

}  // namespace ombrix
