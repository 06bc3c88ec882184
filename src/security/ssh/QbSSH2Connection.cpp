/*
 * Runs the client side of an SSH-2 connection over a caller's transport. Set-up reads packets
 * synchronously on the connecting thread: version, first key exchange, service request, user
 * authentication. After that the socket's receive thread hands packets to the dispatch, which
 * passes them to channels, registered handlers or a running key exchange. Senders on different
 * threads share one packet object and sequence number under FSendLock, while FLock guards the
 * dispatch state and the key exchanger. Closing has two one-time stages, first marking the
 * connection closed and dropping its channels, then closing the socket.
 */
#include "security/ssh/QbSSH2Connection.h"

#include <chrono>

#include "security/crypto/QbCipher.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"
#include "security/crypto/QbUtils.h"
#include "security/ssh/QbSSH2DataHandler.h"
#include "security/ssh/QbSSH2KeyExchange.h"
#include "security/tls/QbAsyncEvents.h"

namespace ombrix {

namespace {

// Only the first Length bytes of the buffer belong to the message. The copy keeps the payload
// valid when the packet object is used for the next one.
TBytes PayloadOf(const TSsh2Packet& Packet) {
  return TBytes(Packet.Buffer.begin(), Packet.Buffer.begin() + Packet.Length);
}

AnsiString TextOf(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

}  // namespace

// The receiving data handler: packets go to the connection's dispatch.
class TSsh2Connection::TPacketHandler final : public TSsh2DataHandler {
public:
  explicit TPacketHandler(TSsh2Connection& Connection) : FConnection(Connection) {}
  void OnPacket(TSsh2Packet& Packet) override { FConnection.AsyncReceivePacket(Packet); }
  void OnError(const Exception& E) override { FConnection.OnError(E); }
  void OnClosed() override {
    try {
      FConnection.PrepareConnectionClose();
    } catch (...) {
    }
    // During disposal DoAfterDisconnect returns without calling the user's handler.
    if (FConnection.Connected()) FConnection.DoAfterDisconnect();
  }

private:
  TSsh2Connection& FConnection;
};

TSsh2Connection::TSsh2Connection(const TSshConnectionParameters& Parameters)
    : TSshConnection(Parameters),
      FSendPacket(std::make_unique<TSsh2Packet>()),
      FPacketHandler(std::make_unique<TPacketHandler>(*this)) {}

TSsh2Connection::~TSsh2Connection() {
  // Set before anything is torn down: it silences the error and disconnect events, and makes Close
  // below wait for a socket close already running on another thread.
  FDisposing = true;
  // The timer ends first (a tick in progress finishes), then the socket.
  // The receive thread runs until the socket goes and may meanwhile stop
  // the timer at the server's disconnect: it is taken out under the lock.
  std::unique_ptr<TQbIntervalProcessor> timer;
  {
    std::lock_guard<std::mutex> g(FAliveTimerLock);
    timer = std::move(FAliveTimer);
  }
  // Destroyed outside FAliveTimerLock: a last tick may disconnect, and PrepareConnectionClose
  // takes that lock, so waiting for the tick while holding it would deadlock.
  timer.reset();
  try {
    Close();
  } catch (...) {
  }
  Dispose();
  FreeSocket();
  std::lock_guard<std::recursive_mutex> g(FLock);
  FKeyExchanger.reset();
}

// SessionId is empty for the first exchange and the established id for later ones, since the id
// stays the same for the life of the connection.
std::unique_ptr<TKeyExchanger> TSsh2Connection::NewKeyExchanger(const TBytes& SessionId) {
  if (FKeyExchangerFactory) return FKeyExchangerFactory(*this, SessionId);
  return std::make_unique<TKeyExchanger>(*this, SessionId);
}

// ---- connecting

void TSsh2Connection::Connect(TNXVio* Transport) {
  if (Socket()) RaiseQbError(TQbErrorCode::seClientOpened);
  SetSocket(std::make_unique<TPlainSocket>(Transport, FPacketHandler.get()));
  try {
    VersionNegotiation();
    {
      // This exchanger is a local, not FKeyExchanger, so the first exchange does not count as a
      // re-exchange. It is gone before the service request is sent.
      std::unique_ptr<TKeyExchanger> kex = NewKeyExchanger(TBytes());
      if (!kex->SyncKeyExchange()) RaiseQbError(TQbErrorCode::seAuthenticationFailed);
    }
    ++FKeyExchangeCount;
    ServiceNegotiation();
    DoUserAuthentication();
    SetClosedFlag(false);
    // Set after authentication and before the receive thread starts reading. Until then AddData
    // starts no re-exchange and delayed compressors are parked instead of installed.
    FConnected = true;
    Socket()->RepeatAsyncRead();
  } catch (...) {
    FreeSocketQuietly();
    throw;
  }
  DoAfterConnect();
  const int32_t interval = Parameters().ServerAliveInterval;
  // The AfterConnect handler has just run and may have closed the connection, hence the second
  // check. The interval is in seconds, so 30 gives a 30000 ms timer; zero or less means no
  // keep-alive.
  if (interval >= 1 && !GetClosed()) {
    std::lock_guard<std::mutex> g(FAliveTimerLock);
    if (!FAliveTimer) FAliveTimer = std::make_unique<TQbIntervalProcessor>();
    FAliveTimer->SetInterval(static_cast<uint32_t>(interval) * 1000u);
    FAliveTimer->SetOnTimer([this](TQbIntervalProcessor*) { OnTimer(); });
    FAliveTimer->SetEnabled(true);
  }
}

// Closing and freeing are guarded separately, so a failing close does not prevent the freeing, and
// Connect can rethrow the error that made it fail.
void TSsh2Connection::FreeSocketQuietly() {
  try {
    if (Socket()) Socket()->Close();
  } catch (...) {
  }
  try {
    FreeSocket();
  } catch (...) {
  }
}

void TSsh2Connection::DoUserAuthentication() { UserAuthentication(); }

void TSsh2Connection::ServiceNegotiation() {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::ServiceRequest);
  s.WriteAStr("ssh-userauth");
  TransmitPacket(s.ToBytes());
  TBytes payload = SyncReceivePacket();
  // The server may send one EXT_INFO ahead of its answer; a second one fails the ServiceAccept
  // check below. Indexing the first byte is valid because SyncReceivePacket raises on an empty
  // payload.
  if (payload[0] == SshMsg::ExtInfo) {
    TSSH2DataReader r(payload);
    r.ReadPacketType();
    const uint32_t count = r.ReadUInt32();
    for (uint32_t i = 0; i < count; ++i) {
      const AnsiString name = TextOf(r.ReadString());
      // Read for unknown extensions too, because the reader must pass the value to reach the next
      // name. If server-sig-algs is repeated, the last value stays.
      const TBytes value = r.ReadString();
      if (name == "server-sig-algs") {
        std::lock_guard<std::recursive_mutex> g(FLock);
        FServerSignatureAlgorithms = TextOf(value);
      }
    }
    payload = SyncReceivePacket();
  }
  if (payload[0] != SshMsg::ServiceAccept) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
  TSSH2DataReader r(payload);
  r.ReadPacketType();
  if (TextOf(r.ReadString()) != "ssh-userauth") RaiseQbError(TQbErrorCode::seInvalidMessage);
}

void TSsh2Connection::SetStrictKeyExchange(bool Strict, bool InitialExchange) {
  // Agreed (or not) once, in the first exchange; later KEXINITs change
  // nothing.
  if (!InitialExchange) return;
  // FStrictKex restarts the sequence numbers at each change of keys, while FStrictInitialKex makes
  // SyncReceivePacket refuse IGNORE and DEBUG.
  FStrictKex = Strict;
  FStrictInitialKex = Strict;
}

uint32_t TSsh2Connection::ReceiveSequence() const { return FPacketHandler->ReceiveSequence(); }

AnsiString TSsh2Connection::ServerSignatureAlgorithms() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FServerSignatureAlgorithms;
}

// ---- reading during set-up

TDataPacket& TSsh2Connection::ReadData(int32_t Count) {
  try {
    return TSshConnection::ReadData(Count);
  } catch (const SocketException& e) {
    // The text goes in as an argument of "%s", so a percent sign in the socket's message is not
    // taken as a format.
    throw EQbError::CreateFmt("%s", {std::string_view(e.what())}, TQbErrorCode::seSocketClosed);
  }
}

TSsh2Packet& TSsh2Connection::SyncReceiveRawPacket() {
  if (!Socket()) RaiseQbError(TQbErrorCode::seSocketClosed);
  int32_t needed = 0;
  for (;;) {
    // Yields a whole packet, or null with the number of bytes to read next in needed. Bytes
    // already buffered are therefore used up before the socket is read again.
    if (TSsh2Packet* packet = FPacketHandler->ProcessData(Socket()->Buffer(), needed)) return *packet;
    if (needed < 0) RaiseQbError(TQbErrorCode::seNoPacketReceived);
    ReadData(needed);
  }
}

// Returns the next message that set-up has to act on, with its type byte still in front. IGNORE
// and DEBUG are consumed here, and a DISCONNECT becomes an exception carrying the server's text.
TBytes TSsh2Connection::SyncReceivePacket() {
  for (;;) {
    TBytes payload = PayloadOf(SyncReceiveRawPacket());
    if (payload.empty()) RaiseQbError(TQbErrorCode::seInvalidMessageLength);
    TSSH2DataReader r(payload);
    switch (r.ReadPacketType()) {
      case SshMsg::Ignore:
        // Nothing may come between the messages of a strict first exchange:
        // a message slipped in there would shift the sequence numbers.
        if (FStrictInitialKex) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
        OnIgnoreMessage(r.GetRest() > 0 ? r.ReadString() : TBytes());
        continue;
      case SshMsg::Debug: {
        if (FStrictInitialKex) RaiseQbError(TQbErrorCode::seUnexpectedPacketType);
        r.ReadBool();
        const AnsiString message = TextOf(r.ReadString());
        if (r.GetRest() > 0) r.ReadString();
        OnDebugMessage(message);
        continue;
      }
      case SshMsg::Disconnect: {
        r.ReadUInt32();
        const AnsiString text = TextOf(r.ReadString());
        RaiseQbErrorFmt(TQbErrorCode::seConnectionClosedWithMessage, {text});
      }
      default: return payload;
    }
  }
}

// ---- sending

void TSsh2Connection::WritePayload(const TBytes& Payload, int32_t Offset, int32_t Count) {
  // The caller must hold FSendLock: the packet object, the sequence number and the order on the
  // wire have to agree. The number is advanced before the write, so it is used up even when the
  // write throws.
  FSendPacket->InitWithPayload(Payload, Offset, Count, FSendSequence, Parameters().Random.get());
  ++FSendSequence;
  FSendPacket->WriteTo(*Socket());
  if (OnPacketWritten) OnPacketWritten(Count > 0 ? Payload[static_cast<size_t>(Offset)] : 0);
}

void TSsh2Connection::InternalTransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) {
  // The sum is taken in size_t because it can exceed int32_t: an offset and a count of 2000000000
  // each give 4000000000, which is then correctly found to be too large.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Payload.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  {
    std::lock_guard<std::recursive_mutex> g(FSendLock);
    TPlainSocket* socket = Socket();
    // The closed flag counts only once FConnected is set, since Connect clears it just before
    // that; during set-up the state of the socket alone decides.
    if (!socket || socket->IsClosedFlagSet() || socket->GetClosed() || (FConnected && GetClosed()))
      RaiseQbError(TQbErrorCode::seConnectionClosed);
    const PacketTypeSSH2 type = Count > 0 ? Payload[static_cast<size_t>(Offset)] : 0;
    // From our KEXINIT until the new send keys, messages numbered from UserAuthRequest up are
    // copied into a queue, while the lower transport and key exchange messages still go out.
    // RefreshSendKeys empties the queue.
    if (FHoldMessages && type >= SshMsg::UserAuthRequest) {
      FHeldMessages.emplace_back(Payload.begin() + Offset, Payload.begin() + Offset + Count);
    } else {
      WritePayload(Payload, Offset, Count);
      if (type == SshMsg::KexInit) FHoldMessages = true;
    }
  }
  // Called after FSendLock is released: it may take FLock to start a re-exchange, and code holding
  // FLock may send, so nesting them here would reverse the lock order. A held message is counted
  // now, not when it is finally written.
  AddData(Count);
}

void TSsh2Connection::TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count) {
  InternalTransmitPacket(Payload, Offset, Count);
  const int32_t rate = Parameters().MsgIgnoreRate;
  if (rate > 0 && FKeysActive) {
    uint8_t b = 0;
    (Parameters().Random ? Parameters().Random : SystemRandom())->Random(&b, 0, 1);
    // The remainder runs from 0 to 100, so a rate of 100 or more follows each message with an
    // IGNORE, and a rate of 10 does so for 33 of the 256 byte values, about 13 percent. The IGNORE
    // goes through InternalTransmitPacket, so it cannot trigger another.
    if (rate >= b % 101) SendIgnorableData(Payload, Offset, Count);
  }
}

void TSsh2Connection::SendIgnorableData(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TSSH2DataStream s(Count + 8);
  s.WritePacketType(SshMsg::Ignore);
  s.WriteAsString(Buffer.data(), Offset, Count);
  const TBytes payload = s.ToBytes();
  InternalTransmitPacket(payload, 0, static_cast<int32_t>(payload.size()));
}

void TSsh2Connection::SendIgnorableData(const AnsiString& Text) {
  const TBytes bytes(Text.begin(), Text.end());
  SendIgnorableData(bytes, 0, static_cast<int32_t>(bytes.size()));
}

void TSsh2Connection::AddData(int64_t Count) {
  const int64_t limit = Parameters().RekeyLimit;
  const int64_t sent = FSentBytes += Count;
  if (limit < 1 || sent < limit || !FConnected) return;
  // With a limit of 1000000 and 999990 bytes counted, a 20 byte payload gives 1000010 and starts a
  // re-exchange. The count is cleared first, so messages sent by the exchange itself do not cross
  // the limit again.
  FSentBytes = 0;
  try {
    ReexchangeKeys();
  } catch (const Exception& e) {
    // The packet that crossed the limit has left; the failed re-exchange
    // ends the connection.
    FailAfterSetup(e);
  }
}

void TSsh2Connection::ReexchangeKeys() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // A non-null FKeyExchanger is what marks a re-exchange as running, so a second request does
  // nothing. FLock stays held through the start, so the receive thread cannot dispatch the
  // server's KEXINIT in between.
  if (FKeyExchanger || !FConnected || GetClosed()) return;
  FKeyExchanger = NewKeyExchanger(SessionId());
  FKeyExchanger->StartReexchange();
}

bool TSsh2Connection::GetReexchangingKeys() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FKeyExchanger != nullptr;
}

// ---- keys

void TSsh2Connection::RefreshSendKeys(const TBytes& SessionId, std::unique_ptr<ICryptoTransform> Encryptor,
                                      std::unique_ptr<IHashTransform> MAC, bool EncryptThenMAC,
                                      std::unique_ptr<IQbCompression> Compressor) {
  // Held for the whole switch, so no other thread can send between the new cipher, the sequence
  // reset and the held messages.
  std::lock_guard<std::recursive_mutex> g(FSendLock);
  SetSessionId(SessionId);
  FSendPacket->SetCipher(std::move(Encryptor), std::move(MAC), EncryptThenMAC);
  const TQbSSHConnectionInfo* info = Parameters().ConnectionInfo;
  const bool delayed = info && info->CompressionClient() == TQbCompressionAlgorithm::csaZLibOpenSSH;
  if (delayed && !FConnected) {
    FPendingSendCompressor = std::move(Compressor);
    FSendPacket->SetCompression(nullptr);
  } else {
    FPendingSendCompressor.reset();
    FSendPacket->SetCompression(std::move(Compressor));
  }
  FKeysActive = true;
  if (FStrictKex) FSendSequence = 0;
  // The messages held since KEXINIT leave now, under the new keys.
  FHoldMessages = false;
  std::vector<TBytes> held;
  held.swap(FHeldMessages);
  for (const TBytes& payload : held) WritePayload(payload, 0, static_cast<int32_t>(payload.size()));
}

void TSsh2Connection::RefreshRecvKeys(std::unique_ptr<ICryptoTransform> Decryptor, std::unique_ptr<IHashTransform> MAC,
                                      bool EncryptThenMAC, std::unique_ptr<IQbCompression> Compressor) {
  FPacketHandler->SetCipher(std::move(Decryptor), std::move(MAC), EncryptThenMAC);
  if (FStrictKex) FPacketHandler->ResetReceiveSequence();
  const TQbSSHConnectionInfo* info = Parameters().ConnectionInfo;
  // Each direction is negotiated separately, so receiving may be delayed while sending is not.
  const bool delayed = info && info->CompressionServer() == TQbCompressionAlgorithm::csaZLibOpenSSH;
  if (delayed && !FConnected) {
    FPendingRecvCompressor = std::move(Compressor);
    FPacketHandler->SetCompression(nullptr);
  } else {
    FPendingRecvCompressor.reset();
    FPacketHandler->SetCompression(std::move(Compressor));
  }
}

void TSsh2Connection::InstallPendingCompressors() {
  {
    std::lock_guard<std::recursive_mutex> g(FSendLock);
    // Acts only on a parked compressor; otherwise the compression set with the keys stays as it
    // is.
    if (FPendingSendCompressor) FSendPacket->SetCompression(std::move(FPendingSendCompressor));
  }
  if (FPendingRecvCompressor) FPacketHandler->SetCompression(std::move(FPendingRecvCompressor));
}

// ---- dispatch after set-up

void TSsh2Connection::SetMessageHandler(PacketTypeSSH2 Type, TMessageHandler Handler) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // An empty handler removes the entry, so the dispatch does not find a type with nothing to call.
  if (Handler)
    FHandlers[Type] = std::move(Handler);
  else
    FHandlers.erase(Type);
}

void TSsh2Connection::AsyncReceivePacket(TSsh2Packet& Packet) {
  try {
    // Exceptions stop here instead of unwinding into the receive thread, and each one ends the
    // connection.
    ProcessPacket(PayloadOf(Packet));
  } catch (const Exception& e) {
    FailAfterSetup(e);
  } catch (const std::exception& e) {
    FailAfterSetup(Exception(e.what()));
  }
}

void TSsh2Connection::FailAfterSetup(const Exception& E) {
  if (GetClosed()) return;
  // Reported before disconnecting, which sets the closed flag; later failures then return at the
  // check above and are not reported again.
  OnError(E);
  try {
    DisconnectWith(DisconnectProtocolError, u"Protocol error");
  } catch (...) {
  }
}

bool TSsh2Connection::ProcessPacket(const TBytes& Payload) {
  if (Payload.empty()) RaiseQbError(TQbErrorCode::seInvalidMessageLength);
  TSSH2DataReader r(Payload);
  const PacketTypeSSH2 type = r.ReadPacketType();
  if (type == SshMsg::Disconnect) {
    r.ReadUInt32();
    PrepareConnectionClose();
    return false;
  }
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto handler = FHandlers.find(type);
  if (type >= SshMsg::ChannelFirst && type <= SshMsg::ChannelLast) {
    const uint32_t number = r.ReadUInt32();
    if (TSshChannel* channel = FindChannel(number)) {
      // The reader has passed the type byte and the four byte channel number, so adding 5 restores
      // the full length: a 100 byte payload has 95 left.
      channel->ProcessPacket(type, r.GetRest() + 5, r);
    } else if (handler != FHandlers.end()) {
      // A handler expects the reader just behind the type byte, but r has already read the channel
      // number, so it gets a new one. With neither channel nor handler the message is dropped.
      TSSH2DataReader whole(Payload);
      whole.ReadPacketType();
      handler->second(type, whole);
    }
    return true;
  }
  if (type == SshMsg::Ignore) {
    OnIgnoreMessage(r.GetRest() > 0 ? r.ReadString() : TBytes());
    return true;
  }
  if (type == SshMsg::Debug) {
    // Allowed at any time, during a re-exchange too (RFC 4253 11.3).
    r.ReadBool();
    OnDebugMessage(TextOf(r.ReadString()));
    return true;
  }
  const bool transportLevel = type == SshMsg::GlobalRequest || type == SshMsg::ChannelOpen ||
                              type == SshMsg::RequestSuccess || type == SshMsg::RequestFailure;
  // While keys are exchanged, everything not handled above goes to the exchanger, even types with
  // a registered handler. Global requests, their answers and channel opens continue below.
  if (FKeyExchanger && !transportLevel) {
    FKeyExchanger->AsyncProcessPacket(Payload);
    if (FKeyExchanger->State() == TKeyExchanger::ksFinished) {
      // The exchanger must be gone before the windows are adjusted, because channels send no
      // window adjustment while a re-exchange is running.
      FKeyExchanger.reset();
      ++FKeyExchangeCount;
      SendWindowAdjustForAllChannels();
    }
    return true;
  }
  // Reached when the server starts the re-exchange; its answer to our own KEXINIT is taken by the
  // branch above.
  if (type == SshMsg::KexInit) {
    FKeyExchanger = NewKeyExchanger(SessionId());
    FKeyExchanger->AsyncProcessPacket(Payload);
    return true;
  }
  if (type == SshMsg::RequestSuccess || type == SshMsg::RequestFailure) {
    if (handler != FHandlers.end()) {
      handler->second(type, r);
      return true;
    }
    if (OnGlobalRequestAnswer(type == SshMsg::RequestSuccess, r)) return true;
    ResetAliveCount();
    OnUnknownMessage(type);
    return false;
  }
  // Registered handlers come first, so one for GlobalRequest or ChannelOpen replaces the built-in
  // processing below.
  if (handler != FHandlers.end()) {
    handler->second(type, r);
    return true;
  }
  if (type == SshMsg::GlobalRequest) {
    ProcessGlobalRequest(r);
    return true;
  }
  if (type == SshMsg::ChannelOpen) {
    ProcessChannelOpenRequest(r);
    return true;
  }
  OnUnknownMessage(type);
  return false;
}

// ---- keep-alive

void TSsh2Connection::SendAlive() {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::GlobalRequest);
  s.WriteAStr("keepalive@com");
  // Asks for a reply: a server that does not know the request still has to answer with a failure,
  // which is enough to show that it is alive.
  s.WriteBool(true);
  SendGlobalRequest(s.ToBytes(), nullptr, true);
}

void TSsh2Connection::OnTimer() {
  if (GetClosed()) return;
  const uint32_t count = ++FAliveCount;
  try {
    // With a maximum of 3 and a 30 second interval, ticks 1 to 3 send a request and the fourth,
    // after 120 seconds without a reset of the count, disconnects. A negative maximum counts as 0,
    // so the first tick disconnects.
    if (count <= static_cast<uint32_t>(std::max(Parameters().ServerAliveCountMax, 0))) {
      SendAlive();
    } else {
      Disconnect(u"Timeout expired, session has not responded");
      ResetAliveCount();
    }
  } catch (const Exception& e) {
    FailAfterSetup(e);
  }
}

// ---- closing

void TSsh2Connection::PrepareConnectionClose() {
  // The first caller does the work; others return at once, possibly before it is finished.
  // WaitForClose is there for those who need the end of it.
  if (FClosing.exchange(true)) return;
  {
    std::lock_guard<std::mutex> g(FAliveTimerLock);
    // Only disabled, not destroyed, because this may run on the timer's own thread when OnTimer
    // disconnects.
    if (FAliveTimer) FAliveTimer->SetEnabled(false);
  }
  try {
    UnregisterAllChannels();
  } catch (...) {
  }
  SetClosedFlag(true);
  {
    // Changed under the lock so that a waiter cannot miss the notification between testing the
    // condition and going to sleep.
    std::lock_guard<std::mutex> g(FCloseLock);
    FCloseDone = true;
  }
  FCloseChanged.notify_all();
}

bool TSsh2Connection::WaitForClose(uint32_t Milliseconds) {
  std::unique_lock<std::mutex> g(FCloseLock);
  // Closed, and a close or disconnect in progress on another thread is done.
  return FCloseChanged.wait_for(g, std::chrono::milliseconds(Milliseconds),
                                [this] { return FCloseDone && (!FShutdownStarted || FShutdownDone); });
}

// True goes to a single caller, who then owns the closing of the socket and must call EndShutdown
// on every path, or waiters hang.
bool TSsh2Connection::BeginShutdown(bool Wait) {
  if (!FShutdownStarted.exchange(true)) return true;
  // Another thread closes the socket. The destructor waits until it is
  // done, so that no two threads close the transport at once; any other
  // caller (possibly the receive thread, which that close joins) leaves.
  if (Wait) {
    std::unique_lock<std::mutex> g(FCloseLock);
    FCloseChanged.wait(g, [this] { return FShutdownDone; });
  }
  return false;
}

void TSsh2Connection::EndShutdown() {
  {
    std::lock_guard<std::mutex> g(FCloseLock);
    FShutdownDone = true;
  }
  FCloseChanged.notify_all();
}

void TSsh2Connection::Close() {
  PrepareConnectionClose();
  TPlainSocket* socket = Socket();
  // The socket is closed without a DISCONNECT message to the server; Disconnect sends one.
  if (!socket || !BeginShutdown(FDisposing)) return;
  try {
    socket->Close();
  } catch (...) {
    EndShutdown();
    throw;
  }
  EndShutdown();
}

void TSsh2Connection::Disconnect(const WideString& Reason) { DisconnectWith(0, Reason); }

void TSsh2Connection::DisconnectWith(uint32_t Code, const WideString& Reason) {
  TPlainSocket* socket = Socket();
  if (!socket) return;
  // From here on InternalTransmitPacket refuses messages of a connected session, which is why the
  // DISCONNECT is written directly with WritePayload.
  PrepareConnectionClose();
  if (!BeginShutdown(false)) return;
  try {
    TSSH2DataStream s;
    s.WritePacketType(SshMsg::Disconnect);
    s.WriteInt32(Code);
    s.WriteWStr(Reason);
    s.WriteAStr("");
    const TBytes payload = s.ToBytes();
    std::lock_guard<std::recursive_mutex> g(FSendLock);
    // Nothing may follow the DISCONNECT, so messages still waiting for new keys are dropped.
    FHeldMessages.clear();
    if (!socket->IsClosedFlagSet() && !socket->GetClosed())
      WritePayload(payload, 0, static_cast<int32_t>(payload.size()));
  } catch (...) {
  }
  try {
    // Runs even if the message could not be written, and after FSendLock is released, since
    // closing joins the receive thread, which may need that lock.
    socket->Close();
  } catch (...) {
  }
  EndShutdown();
}

// ---- events

void TSsh2Connection::OnError(const Exception& E) {
  if (FDisposing) return;
  if (Parameters().OnError) {
    try {
      Parameters().OnError(this, E);
    } catch (...) {
    }
  }
}

void TSsh2Connection::DoAfterConnect() {
  // An exception from this handler reaches the caller of Connect with the connection left open, as
  // the call is outside the try block there.
  if (Parameters().AfterConnect) Parameters().AfterConnect(this);
}

void TSsh2Connection::DoAfterDisconnect() {
  if (FDisposing) return;
  if (Parameters().AfterDisconnect) {
    try {
      Parameters().AfterDisconnect(this);
    } catch (...) {
    }
  }
}

}  // namespace ombrix
