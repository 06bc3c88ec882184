/*
 * Carries the messages of one SSH-2 channel: data in both directions under flow control, requests
 * with their replies, and the end of the channel. Transmit spends the window the peer granted and
 * sleeps on FWindowEvent when it is used up, until ProcessPacket raises it. Arriving data is
 * charged to FLocalWindowLeft, and consumed bytes gather in FUnacked until SendWindowAdjust gives
 * them back. FSendOrderLock keeps data, window returns and EOF from following a CLOSE; where
 * FLocalWindowLock is needed as well, FSendOrderLock is taken first.
 */
#include "security/ssh/QbSSH2Channel.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Connection.h"
#include "security/tls/QbReceiveBuffer.h"
#include "runtime/NXUnaligned.h"

namespace ombrix {

namespace {

constexpr uint8_t MsgWindowAdjust = 93;
constexpr uint8_t MsgData = 94;
constexpr uint8_t MsgExtendedData = 95;
constexpr uint8_t MsgEof = 96;
constexpr uint8_t MsgClose = 97;
constexpr uint8_t MsgRequest = 98;
constexpr uint8_t MsgSuccess = 99;
constexpr uint8_t MsgFailure = 100;
constexpr uint8_t MsgOpenConfirmation = 91;
constexpr uint8_t MsgOpenFailure = 92;

const char* const PuttySimpleRequest = "simple@putty.projects.tartarus.org";

AnsiString Lower(AnsiString Text) {
  for (char& c : Text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Text;
}

AnsiString TextOf(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

WideString OpenFailureText(uint32_t Reason, const WideString& Description) {
  if (!Description.empty()) return Description;
  switch (Reason) {
    case 1: return Utf8ToWide(QbErrorMessage(TQbErrorCode::seChannelFailedAdministrativelyProhibited));
    case 2: return u"Opening channel failed - connection failed";
    case 3: return u"Opening channel failed - unknown channel type";
    default: return Utf8ToWide("Opening channel failed with error code " + std::to_string(Reason));
  }
}

}  // namespace

// The base constructor runs first and raises for a null Connection, so the initialisers after it
// may use the pointer. For a channel this side opens, the confirmation later replaces the peer's
// number, window and packet limit.
TSsh2Channel::TSsh2Channel(TSsh2Connection* Connection, TQbChannelType ChannelType, uint32_t PeerChannel,
                           uint32_t RemoteWindow, uint32_t RemoteMaxPacket)
    : TSshChannel(Connection, ChannelType),
      FInitialWindow(Connection->Parameters().WindowSize > 0 ? Connection->Parameters().WindowSize : 1048576),
      FLocalWindowLeft(FInitialWindow),
      FRemoteWindow(RemoteWindow),
      FRemoteMaxPacket(RemoteMaxPacket) {
  PeerChannelNumber = PeerChannel;
}

TSsh2Channel::~TSsh2Channel() {
  try {
    Dispose();
  } catch (...) {
  }
  // Dispose returns at once when another thread has begun it; this waits until that thread has
  // finished calling the channel back.
  WaitForDisposal();
  ReceiveBuffer().SetOnReceiveData(nullptr);
}

bool TSsh2Channel::ConnectionOpen() {
  bool open = false;
  UseConnection([&](TSshConnection& c) { open = !c.GetClosed(); });
  return open;
}

void TSsh2Channel::TransmitPacket(const TBytes& Payload) {
  TransmitPacket(Payload, 0, static_cast<int32_t>(Payload.size()));
}

// The cast holds because the constructor accepts only a TSsh2Connection.
void TSsh2Channel::TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) {
  if (!UseConnection(
          [&](TSshConnection& c) { static_cast<TSsh2Connection&>(c).TransmitPacket(Payload, Offset, Count); }))
    RaiseQbError(TQbErrorCode::seConnectionNotDefined);
}

// ---- data

int32_t TSsh2Channel::Transmit(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return Transmit(Buffer.data() + Offset, Count);
}

// FWriteLock is held for the whole buffer, so the data of two writers never mixes, while
// FSendOrderLock is taken per message and lets a CLOSE or window return in between. With a window
// of 50000, a packet limit of 32768 and 60000 bytes to send, messages of 32768 and 17232 go out,
// then the last 10000 wait for a new grant. Returns fewer than Count when the channel closes on
// the way.
int32_t TSsh2Channel::Transmit(const void* Buffer, int32_t Count) {
  if (Count < 0 || (Count > 0 && !Buffer)) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  std::lock_guard<std::mutex> writer(FWriteLock);
  if (GetClosed()) return 0;
  const auto* bytes = static_cast<const uint8_t*>(Buffer);
  int32_t sent = 0;
  while (sent < Count) {
    while (FRemoteWindow.load() == 0) {
      if (FClosed.load()) return sent;
      if (FWindowEvent.WaitFor(WaitTime) != TWaitResult::wrSignaled) RaiseQbError(TQbErrorCode::seTimeoutSession);
      // Reset before the window is tested again, never after. ProcessPacket raises the window
      // before it sets the event, so a grant whose signal is wiped out here is still seen by the
      // loop condition.
      FWindowEvent.ResetEvent();
    }
    std::lock_guard<std::mutex> order(FSendOrderLock);
    // Asked again under the lock, because Close sets FClosed and sends its CLOSE under it: no data
    // can follow that message.
    if (FClosed.load()) return sent;
    const uint32_t maxPacket = FRemoteMaxPacket.load();
    // A peer that allows no bytes per message can never be sent data.
    if (maxPacket == 0) RaiseQbError(TQbErrorCode::seCannotSendData);
    const uint32_t block =
        std::min({maxPacket, FRemoteWindow.load(), static_cast<uint32_t>(Count - sent)});
    // The message (its number, the peer's channel, the data as a string)
    // is built in the channel's own buffer, which only grows to the largest
    // message sent: nothing is allocated or cleared per write.
    const size_t length = DataHeaderSize + block;
    if (FWritePayload.size() < length) FWritePayload.resize(length);
    uint8_t* p = FWritePayload.data();
    p[0] = MsgData;
    PutIntBE(PeerChannelNumber, p + 1);
    PutIntBE(block, p + 5);
    std::memcpy(p + DataHeaderSize, bytes + sent, block);
    // The length is passed on its own because the buffer may still hold the tail of a longer
    // earlier message.
    TransmitPacket(FWritePayload, 0, static_cast<int32_t>(length));
    sent += static_cast<int32_t>(block);
    // An atomic subtraction, so a grant that the receive thread adds meanwhile is not lost. A
    // failed send is not charged.
    FRemoteWindow -= block;
  }
  return Count;
}

// The peer gets window back for what the reader took out of the receive
// buffer, never for what merely arrived: the buffer then never holds more
// than the initial window. Returns are gathered to half a window per
// message.
int64_t TSsh2Channel::AdjustThreshold() const { return std::max<int64_t>(FInitialWindow / 2, 1); }

void TSsh2Channel::SendWindowAdjust() {
  bool rekeying = false, closed = false;
  if (!UseConnection([&](TSshConnection& c) {
        closed = c.GetClosed();
        rekeying = !closed && static_cast<TSsh2Connection&>(c).GetReexchangingKeys();
      }))
    return;
  if (closed || rekeying) return;  // asked again when the exchange is over
  std::lock_guard<std::mutex> order(FSendOrderLock);
  std::lock_guard<std::mutex> g(FLocalWindowLock);
  // Tested under the lock because the reader and the receive thread may both come here for the
  // same bytes; the second finds FUnacked at 0 and leaves. With an initial window of 1048576 a
  // return goes out from 524288 bytes on.
  if (FUnacked < AdjustThreshold() || FClosed.load() || GetEOF()) return;
  TSSH2DataStream s(32);
  s.WritePacketType(MsgWindowAdjust);
  s.WriteInt32(PeerChannelNumber);
  s.WriteInt32(static_cast<uint32_t>(FUnacked));
  TransmitPacket(s.ToBytes());
  // Still under FLocalWindowLock: data the peer sends on the strength of this grant has to pass
  // TakeWindow, which waits for the lock and then sees the larger window.
  FLocalWindowLeft += FUnacked;
  FUnacked = 0;
}

void TSsh2Channel::DataConsumed(int32_t Count) {
  bool adjust = false;
  {
    // The block ends before SendWindowAdjust is called, which locks the same non-recursive mutex.
    std::lock_guard<std::mutex> g(FLocalWindowLock);
    FUnacked += Count;
    adjust = FUnacked >= AdjustThreshold();
  }
  if (!adjust || FClosed.load() || GetEOF()) return;
  try {
    SendWindowAdjust();
  } catch (const Exception&) {
    // The connection has ended: what is buffered can still be read.
  }
}

int64_t TSsh2Channel::ReceiveCapacity() {
  // Buffered plus what the peer may still send is the window less what was
  // read and not yet given back.
  std::lock_guard<std::mutex> g(FLocalWindowLock);
  // With an initial window of 1048576 and 300000 bytes read but not given back, 748576 can still
  // come to be buffered.
  return std::max<int64_t>(FInitialWindow - FUnacked, 1);
}

void TSsh2Channel::TakeWindow(size_t Length) {
  // Under FLocalWindowLock. A peer that sends beyond what it was granted
  // breaks the protocol; its data is not kept.
  if (static_cast<int64_t>(Length) > FLocalWindowLeft)
    throw EQbError::CreateFmt("Protocol error: %d bytes of channel data where the window allows %d",
                              {static_cast<int64_t>(Length), FLocalWindowLeft}, TQbErrorCode::seInvalidMessage);
  FLocalWindowLeft -= static_cast<int64_t>(Length);
}

int64_t TSsh2Channel::GetRemainedWindowSize() {
  std::lock_guard<std::mutex> g(FLocalWindowLock);
  return FLocalWindowLeft;
}

void TSsh2Channel::SetOnReceiveData(std::function<void(TReceiveBuffer*)> Handler) {
  ReceiveBuffer().SetOnReceiveData(std::move(Handler));
}

// ---- closing

void TSsh2Channel::Close() {
  // An open that was never confirmed leaves nothing to close at the peer, so no CLOSE is sent for
  // it.
  const bool sendClose = Ready() && ConnectionOpen();
  {
    std::lock_guard<std::mutex> order(FSendOrderLock);
    // The exchange lets only the first call send: when the peer answers our CLOSE with its own,
    // ProcessPacket calls Close again and no second message goes out.
    if (!FClosed.exchange(true) && sendClose) {
      try {
        TSSH2DataStream s(16);
        s.WritePacketType(MsgClose);
        s.WriteInt32(PeerChannelNumber);
        TransmitPacket(s.ToBytes());
      } catch (...) {
        // Readers and writers are released even when the send fails, before the failure is passed
        // on.
        SetEOF();
        FWindowEvent.SetEvent();
        throw;
      }
    }
  }
  SetEOF();
  FWindowEvent.SetEvent();
  {
    // The empty block is needed. WaitForReply tests FClosed under this lock, so after passing
    // through it the waiter has either seen the flag or is already asleep; otherwise the
    // notification could fall between its test and its sleep and be lost.
    std::lock_guard<std::mutex> g(FReplyLock);
  }
  FReplyEvent.notify_all();
}

void TSsh2Channel::SendEOF() {
  // An EOF after the close would name a channel the peer may already have
  // given to another open: OpenSSH then ends the whole connection.
  std::lock_guard<std::mutex> order(FSendOrderLock);
  if (GetClosed()) return;
  TSSH2DataStream s(16);
  s.WritePacketType(MsgEof);
  s.WriteInt32(PeerChannelNumber);
  TransmitPacket(s.ToBytes());
}

void TSsh2Channel::SetOnAfterClosed(std::function<void(TSsh2Channel* Sender)> Handler) {
  std::lock_guard<std::mutex> g(FHandlerLock);
  FOnAfterClosed = std::move(Handler);
}

void TSsh2Channel::AfterChannelClosed() {
  // The handler runs under FHandlerLock, so SetOnAfterClosed returns only when a running handler
  // has finished. The handler itself must not call SetOnAfterClosed: the mutex is not recursive.
  std::lock_guard<std::mutex> g(FHandlerLock);
  if (FOnAfterClosed) FOnAfterClosed(this);
}

// ---- receiving

void TSsh2Channel::ProcessPacket(uint8_t Type, int32_t /*Length*/, TSSH2DataReader& Reader) {
  // Until the open is confirmed each message is taken as the answer to it, and one that is neither
  // confirmation nor failure counts as a failed open.
  if (!Ready()) {
    ProcessChannelOpenResponse(Type, Reader);
    return;
  }
  switch (Type) {
    case MsgWindowAdjust: {
      const uint32_t add = Reader.ReadUInt32();
      // The window never wraps: a peer may not grant more than 2^32-1 bytes.
      uint32_t now = FRemoteWindow.load();
      // A loop, because Transmit may subtract at the same moment; a failed exchange reloads now.
      // At 4294967000 a grant of 1000 gives 4294967295.
      while (!FRemoteWindow.compare_exchange_weak(now, now > UINT32_MAX - add ? UINT32_MAX : now + add)) {
      }
      FWindowEvent.SetEvent();
      break;
    }
    case MsgData: {
      // Checked against the message and the window before anything is
      // appended. The append runs without the lock: the buffer's arrival
      // event may read at once, which gives window back under the lock.
      // Only this thread appends, so the order stays.
      const TBytes data = Reader.ReadString();
      {
        std::lock_guard<std::mutex> g(FLocalWindowLock);
        TakeWindow(data.size());
      }
      ReceiveBuffer().Write(data.data(), 0, static_cast<int32_t>(data.size()));
      break;
    }
    case MsgExtendedData: {
      // Not kept (stderr of a session): its window is returned at once.
      bool adjust = false;
      {
        std::lock_guard<std::mutex> g(FLocalWindowLock);
        Reader.ReadUInt32();
        const TBytes data = Reader.ReadString();
        TakeWindow(data.size());
        // Counted as consumed straight away, since no reader will ever take these bytes out and
        // the peer's window would otherwise run dry.
        FUnacked += static_cast<int64_t>(data.size());
        adjust = FUnacked >= AdjustThreshold();
      }
      if (adjust) SendWindowAdjust();
      break;
    }
    case MsgEof:
      if (ChannelType() == TQbChannelType::ctSession) {
        // The exit status is asked for and sent before Close, because nothing may name the channel
        // after its CLOSE.
        if (OnEndOfData) OnEndOfData(this);
        int32_t code = 0;
        if (OnExitStatus) OnExitStatus(this, code);
        SendExitStatus(code);
      }
      Close();
      break;
    case MsgClose:
      Close();
      // Has to come last: when it finishes, a destructor waiting in WaitForDisposal may free the
      // channel.
      Dispose();
      break;
    case MsgRequest: ProcessRequest(Reader); break;
    case MsgFailure:
      // Recorded before the close, so WaitForReply reports rrFailure and not rrNone. On a session
      // channel a refused request ends the channel.
      RecordReply(false);
      if (ChannelType() == TQbChannelType::ctSession) Close();
      break;
    case MsgSuccess: RecordReply(true); break;
    default: break;
  }
}

void TSsh2Channel::ProcessChannelOpenResponse(uint8_t Type, TSSH2DataReader& Reader) {
  if (Ready()) return;
  if (Type == MsgOpenConfirmation) {
    PeerChannelNumber = Reader.ReadUInt32();
    FRemoteWindow = Reader.ReadUInt32();
    FRemoteMaxPacket = Reader.ReadUInt32();
    // Comes after the three values are stored, because a thread woken from WaitForReady may
    // transmit at once.
    SetReady();
    FWindowEvent.SetEvent();
    return;
  }
  WideString message;
  if (Type == MsgOpenFailure) {
    const uint32_t reason = Reader.ReadUInt32();
    WideString description;
    if (Reader.GetRest() > 0) description = Utf8ToWide(TextOf(Reader.ReadString()));
    message = OpenFailureText(reason, description);
  } else {
    message = Utf8ToWide("Opening channel failed; packet type = " + std::to_string(Type));
  }
  // Sets the message before Close wakes the other waiters. Ready is false by now, so Close sends
  // nothing.
  OnError(message);
  Close();
}

void TSsh2Channel::ProcessRequest(TSSH2DataReader& Reader) {
  const AnsiString name = Lower(TextOf(Reader.ReadString()));
  const bool wantReply = Reader.ReadBool();
  uint8_t reply = MsgFailure;
  if (name == "pty-req") {
    // Terminal requests come from a client to a server; this side records
    // the terminal but grants nothing.
    FTerminalInfo.TerminalType = TextOf(Reader.ReadString());
    FTerminalInfo.Cols = Reader.ReadInt32();
    FTerminalInfo.Rows = Reader.ReadInt32();
    FTerminalInfo.Width = Reader.ReadInt32();
    FTerminalInfo.Height = Reader.ReadInt32();
  } else if (name == "exit-status") {
    FExitStatus = Reader.ReadInt32();
  } else if (name.compare(0, 10, "keepalive@") == 0 || name == PuttySimpleRequest) {
    reply = MsgSuccess;
  }
  // Request names not handled above are answered with a failure, but only if the peer asked for a
  // reply.
  if (!wantReply) return;
  TSSH2DataStream s(16);
  s.WritePacketType(reply);
  s.WriteInt32(PeerChannelNumber);
  TransmitPacket(s.ToBytes());
}

// ---- requests of this side

void TSsh2Channel::RecordReply(bool Success) {
  {
    std::lock_guard<std::mutex> g(FReplyLock);
    FReplies.push_back(Success);
  }
  FReplyEvent.notify_all();
}

uint32_t TSsh2Channel::RepliesReceived() {
  std::lock_guard<std::mutex> g(FReplyLock);
  return static_cast<uint32_t>(FReplies.size());
}

// Replies carry no identifier and come in the order of the requests, so Count is the number of
// replies before the one wanted. If RepliesReceived gave 2 before a request was sent and none was
// outstanding, WaitForReply(2, ...) waits for a third and reads FReplies[2].
TSsh2Channel::TRequestReply TSsh2Channel::WaitForReply(uint32_t Count, uint32_t Milliseconds) {
  std::unique_lock<std::mutex> g(FReplyLock);
  const auto arrived = [&] { return FReplies.size() > Count; };
  const auto done = [&] { return arrived() || FClosed.load(); };
  if (Milliseconds == INFINITE)
    FReplyEvent.wait(g, done);
  else
    FReplyEvent.wait_for(g, std::chrono::milliseconds(Milliseconds), done);
  // A reply that has arrived counts even if the channel has closed meanwhile.
  if (!arrived()) return TRequestReply::rrNone;
  return FReplies[Count] ? TRequestReply::rrSuccess : TRequestReply::rrFailure;
}

// Data holds the fields of the particular request, already encoded, and is appended as it is.
void TSsh2Channel::SendRequest(const AnsiString& Name, bool WantReply, const TBytes& Data) {
  TSSH2DataStream s(static_cast<int32_t>(Name.size() + Data.size()) + 16);
  s.WritePacketType(MsgRequest);
  s.WriteInt32(PeerChannelNumber);
  s.WriteAStr(Name);
  s.WriteBool(WantReply);
  s.WriteBuf(Data);
  TransmitPacket(s.ToBytes());
}

void TSsh2Channel::SendEnvironmentVariable(const WideString& Name, const WideString& Value) {
  TSSH2DataStream d;
  d.WriteAStr(WideToUtf8(Name));
  d.WriteAStr(WideToUtf8(Value));
  // No reply is asked for, so a server that refuses the variable sends no failure, which would
  // close a session channel.
  SendRequest("env", false, d.ToBytes());
}

void TSsh2Channel::SendBreak(uint32_t Milliseconds) {
  TSSH2DataStream d(8);
  d.WriteInt32(Milliseconds);
  SendRequest("break", true, d.ToBytes());
}

// The answer, success or failure, takes a place in FReplies like that of any other request.
void TSsh2Channel::SendAlive() { SendRequest("keepalive@com", true, TBytes()); }

void TSsh2Channel::SendTerminalReq(const TQbTerminalInfo& Info) {
  TSSH2DataStream d;
  d.WriteAStr(Info.TerminalType);
  d.WriteInt32(static_cast<uint32_t>(Info.Cols));
  d.WriteInt32(static_cast<uint32_t>(Info.Rows));
  d.WriteInt32(static_cast<uint32_t>(Info.Width));
  d.WriteInt32(static_cast<uint32_t>(Info.Height));
  d.WriteAStr("");
  SendRequest("pty-req", false, d.ToBytes());
}

void TSsh2Channel::SendWindowChangeReq(const TQbTerminalInfo& Info) {
  TSSH2DataStream d;
  d.WriteInt32(static_cast<uint32_t>(Info.Cols));
  d.WriteInt32(static_cast<uint32_t>(Info.Rows));
  d.WriteInt32(static_cast<uint32_t>(Info.Width));
  d.WriteInt32(static_cast<uint32_t>(Info.Height));
  SendRequest("window-change", false, d.ToBytes());
}

void TSsh2Channel::SendShell() { SendRequest("shell", false, TBytes()); }

void TSsh2Channel::SendExec(const WideString& Command) {
  TSSH2DataStream d;
  d.WriteAStr(WideToUtf8(Command));
  SendRequest("exec", false, d.ToBytes());
}

void TSsh2Channel::SendSubsystem(const AnsiString& Name) {
  TSSH2DataStream d;
  d.WriteAStr(Name);
  // Asks for a reply, so that WaitForReply can tell whether the server accepted the subsystem.
  SendRequest("subsystem", true, d.ToBytes());
}

void TSsh2Channel::SendExitStatus(int32_t Code) {
  TSSH2DataStream d(8);
  d.WriteInt32(static_cast<uint32_t>(Code));
  SendRequest("exit-status", false, d.ToBytes());
  int32_t zero = 0;
  // Stored only while the status is still 0, so a non-zero one already received from the peer is
  // kept.
  FExitStatus.compare_exchange_strong(zero, Code);
}

}  // namespace ombrix
