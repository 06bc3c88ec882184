// The connection-protocol operations of TSsh2Connection that open channels
// and manage TCP/IP forwarding (RFC 4254 sections 4, 5 and 7).
#include <algorithm>

#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSH2Connection.h"
#include "transport/NXVio.h"

namespace ombrix {

namespace {

constexpr uint8_t MsgOpenConfirmation = 91;
constexpr uint8_t MsgOpenFailure = 92;

// Open-failure reasons (RFC 4254 5.1).
constexpr uint32_t ReasonProhibited = 1;
// The code sent when the handler for a forwarded connection throws a SocketException; its other
// exceptions end in ReasonProhibited.
constexpr uint32_t ReasonConnectFailed = 2;
constexpr uint32_t ReasonUnknownType = 3;

AnsiString TextOf(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

}  // namespace

// One global request that waits for its reply. Keep-alive and cancel
// requests queue an entry nobody waits for, so that each reply is matched
// to its own request.
struct TSsh2Connection::TPortForwardingEvent {
  // OnGlobalRequestAnswer hands an rkKeepAlive answer back to its caller and consumes the other
  // two kinds. Of those, rkForward has a sender waiting on Event and rkOther has none.
  enum class TKind : uint8_t { rkForward, rkKeepAlive, rkOther };
  explicit TPortForwardingEvent(TKind Kind) : Kind(Kind) {}
  const TKind Kind;
  // Result and BoundPort are written where the answer is processed and read by the sender that
  // waits, so they are atomic. Both are set before Event is signalled.
  std::atomic<bool> Result{false};
  std::atomic<int32_t> BoundPort{0};  // the port a success reply names
  TEvent Event{true, false};
};

// ---- opening channels

std::unique_ptr<TSsh2Channel> TSsh2Connection::OpenSession() {
  // The channel is created before the packet because its number goes into it. UINT32_MAX, 0 and 0
  // hold the place of the server's channel number, window and packet size, which stay unknown
  // until the server confirms. The caller gets the channel back without waiting for that
  // confirmation.
  auto channel = std::make_unique<TSsh2Channel>(this, TQbChannelType::ctSession, UINT32_MAX, 0, 0);
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::ChannelOpen);
  s.WriteAStr("session");
  s.WriteInt32(channel->ChannelNumber());
  s.WriteInt32(static_cast<uint32_t>(Parameters().WindowSize));
  s.WriteInt32(static_cast<uint32_t>(Parameters().MaxPacketSize));
  TransmitPacket(s.ToBytes());  // a failure frees the channel on the way out
  return channel;
}

std::unique_ptr<TSsh2Channel> TSsh2Connection::ForwardPort(const WideString& Host, int32_t Port,
                                                           const WideString& OriginatorAddress,
                                                           int32_t OriginatorPort) {
  // Checked first, so that an empty host costs neither a channel nor a packet.
  if (Host.empty()) RaiseQbError(TQbErrorCode::seWrongHostname);
  auto channel = std::make_unique<TSsh2Channel>(this, TQbChannelType::ctForwardedLocalToRemote, UINT32_MAX, 0, 0);
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::ChannelOpen);
  s.WriteAStr("direct-tcpip");
  s.WriteInt32(channel->ChannelNumber());
  s.WriteInt32(static_cast<uint32_t>(Parameters().WindowSize));
  s.WriteInt32(static_cast<uint32_t>(Parameters().MaxPacketSize));
  // The fields of this channel type follow the common ones in a fixed order: target host and port,
  // then originator address and port.
  s.WriteWStr(Host);
  s.WriteInt32(static_cast<uint32_t>(Port));
  s.WriteWStr(OriginatorAddress);
  s.WriteInt32(static_cast<uint32_t>(OriginatorPort));
  TransmitPacket(s.ToBytes());
  return channel;
}

std::unique_ptr<TSsh2Channel> TSsh2Connection::ConfirmChannel(const TChannelRequest& Request) {
  // Unlike a channel opened from this side, the peer's number, window and packet size are known at
  // once, from the server's open request.
  auto channel = std::make_unique<TSsh2Channel>(this, Request.ChannelType, Request.RemoteChannel,
                                                Request.RemoteWindow, Request.RemoteMaxPacket);
  TSSH2DataStream s;
  s.WritePacketType(MsgOpenConfirmation);
  // The recipient's number comes first, which is the server's own; our number follows, and the
  // server will use it to address this channel.
  s.WriteInt32(Request.RemoteChannel);
  s.WriteInt32(channel->ChannelNumber());
  s.WriteInt32(static_cast<uint32_t>(Parameters().WindowSize));
  s.WriteInt32(static_cast<uint32_t>(Parameters().MaxPacketSize));
  TransmitPacket(s.ToBytes());
  // Reached only when the confirmation was sent. If TransmitPacket throws, the channel is freed
  // without ever being marked ready.
  channel->SetReady();
  return channel;
}

// ---- channels the server opens

bool TSsh2Connection::CheckPortForwardingRequest(bool ForwardedTcpip, const WideString& /*Host*/, int32_t Port,
                                                 WideString& DestHost, int32_t& DestPort) {
  DestHost.clear();
  // A "direct-tcpip" open is refused here, as is a port of 0 or less. The latter also keeps
  // cancelled entries from matching, since CancelForwardedPort sets their RemotePort to -1.
  if (!ForwardedTcpip || Port <= 0) return false;
  std::lock_guard<std::mutex> g(FForwardLock);
  for (const TForwardedPort& entry : FForwardedPorts) {
    // The first entry with the port wins. DestPort is written only on a match, while DestHost is
    // left empty on a refusal.
    if (entry.RemotePort != Port) continue;
    DestHost = entry.DestHost;
    DestPort = entry.DestPort;
    return true;
  }
  return false;
}

void TSsh2Connection::ProcessChannelOpenRequest(TSSH2DataReader& Reader) {
  const AnsiString type = TextOf(Reader.ReadString());
  // These numbers come before any type-specific field, so they can be read ahead of the type
  // check, and even an unknown type can be refused by its sender number.
  const uint32_t sender = Reader.ReadUInt32();
  const uint32_t window = Reader.ReadUInt32();
  const uint32_t maxPacket = Reader.ReadUInt32();
  uint32_t reason = ReasonUnknownType;
  if (type == "direct-tcpip" || type == "forwarded-tcpip") {
    const WideString host = Utf8ToWide(TextOf(Reader.ReadString()));
    const int32_t port = Reader.ReadInt32();
    Reader.ReadString();  // originator address
    Reader.ReadInt32();   // originator port
    TChannelRequest request;
    request.ChannelType = TQbChannelType::ctForwardedRemoteToLocal;
    request.RemoteChannel = sender;
    request.RemoteWindow = window;
    request.RemoteMaxPacket = maxPacket;
    request.Connection = this;
    reason = ReasonProhibited;
    // The destination comes from our own table of forwarded ports, filled by OpenForwardedPort,
    // and not from the host and port in the packet.
    if (CheckPortForwardingRequest(type == "forwarded-tcpip", host, port, request.DestHost, request.DestPort)) {
      reason = 0;
      if (Parameters().OnChannelOpenRequest) {
        try {
          Parameters().OnChannelOpenRequest(request);
        } catch (const SocketException&) {
          // Exceptions from the handler become a failure reply and do not leave this method. A
          // socket error is reported as a failed connection, anything else as prohibited.
          reason = ReasonConnectFailed;
        } catch (...) {
          reason = ReasonProhibited;
        }
      }
    }
  } else if (type == "session") {
    // Prohibited is the answer unless CheckSessionRequest agrees and the handler returns without
    // throwing.
    reason = ReasonProhibited;
    if (CheckSessionRequest()) {
      TChannelRequest request;
      request.ChannelType = TQbChannelType::ctSession;
      request.RemoteChannel = sender;
      request.RemoteWindow = window;
      request.RemoteMaxPacket = maxPacket;
      request.Connection = this;
      reason = 0;
      if (Parameters().OnSessionRequest) {
        try {
          Parameters().OnSessionRequest(request);
        } catch (...) {
          reason = ReasonProhibited;
        }
      }
    }
  }
  if (reason == 0) return;  // the handler confirmed the channel
  TSSH2DataStream s;
  s.WritePacketType(MsgOpenFailure);
  s.WriteInt32(sender);
  s.WriteInt32(reason);
  // The description and the language tag are part of the message and must be present, though both
  // are empty.
  s.WriteAStr("");
  s.WriteAStr("");
  TransmitPacket(s.ToBytes());
}

// ---- global requests

void TSsh2Connection::ProcessGlobalRequest(TSSH2DataReader& Reader) {
  const AnsiString name = TextOf(Reader.ReadString());
  const bool wantReply = Reader.ReadBool();
  // Failure is the default, so an unknown name, a missing check event, a denial or an exception
  // all answer with it. Success is set only after the forwarding handler has returned.
  PacketTypeSSH2 reply = SshMsg::RequestFailure;
  std::exception_ptr failure;
  try {
    TSshConnectionParameters& p = Parameters();
    if (name == "tcpip-forward") {
      const WideString address = Utf8ToWide(TextOf(Reader.ReadString()));
      const int32_t port = Reader.ReadInt32();
      if (p.OnCheckRemoteForwarding) {
        // The starting value is the connection's own permission, or false without connection
        // information; the event receives it before it is tested.
        bool allow = p.ConnectionInfo && p.ConnectionInfo->SSHChannelPermissions().Contains(
                                          TQbSSHChannelPermission::cpAllowRemoteForwarding);
        p.OnCheckRemoteForwarding(this, p.ConnectionInfo, address, port, allow);
        if (allow) {
          if (!p.OnRemoteForwarding) RaiseQbError(TQbErrorCode::seInternalError);
          p.OnRemoteForwarding(address, port);
          reply = SshMsg::RequestSuccess;
        }
      }
    } else if (name == "cancel-tcpip-forward") {
      const WideString address = Utf8ToWide(TextOf(Reader.ReadString()));
      const int32_t port = Reader.ReadInt32();
      if (p.OnCheckCancelRemoteForwarding) {
        p.OnCheckCancelRemoteForwarding(this, p.ConnectionInfo, address, port);
        if (!p.OnCancelRemoteForwarding) RaiseQbError(TQbErrorCode::seInternalError);
        p.OnCancelRemoteForwarding(address, port);
        reply = SshMsg::RequestSuccess;
      }
    }
  } catch (...) {
    // The exception is held back until the reply is out. Global replies carry no identifier and
    // are matched by order alone, so a skipped reply would shift the server's later ones.
    failure = std::current_exception();
  }
  if (wantReply) TransmitPacket(TBytes{reply});
  if (failure) std::rethrow_exception(failure);
}

void TSsh2Connection::SendGlobalRequest(const TBytes& Payload, const std::shared_ptr<TPortForwardingEvent>& Entry,
                                        bool Internal) {
  // Held across both the queueing and the sending, so that the queue order equals the order on the
  // wire. Without it two threads could queue A, B and send B, A, and each would get the other's
  // answer.
  std::lock_guard<std::mutex> order(FGlobalRequestLock);
  {
    std::lock_guard<std::mutex> g(FForwardLock);
    // Queued before sending, because the answer may be processed before the transmit call returns.
    // A null Entry stands for a keep-alive. FForwardLock is released before the send, so answers
    // can be taken from the queue meanwhile.
    FPendingRequests.push_back(
        Entry ? Entry : std::make_shared<TPortForwardingEvent>(TPortForwardingEvent::TKind::rkKeepAlive));
  }
  try {
    if (Internal)
      InternalTransmitPacket(Payload, 0, static_cast<int32_t>(Payload.size()));
    else
      TransmitPacket(Payload);
  } catch (...) {
    // Not sent: no reply will come for it.
    std::lock_guard<std::mutex> g(FForwardLock);
    // The last entry is the one added above, since FGlobalRequestLock keeps other senders from
    // adding behind it.
    if (!FPendingRequests.empty()) FPendingRequests.pop_back();
    throw;
  }
}

bool TSsh2Connection::OnGlobalRequestAnswer(bool Success, TSSH2DataReader& Reader) {
  std::shared_ptr<TPortForwardingEvent> entry;
  {
    std::lock_guard<std::mutex> g(FForwardLock);
    // With nothing outstanding the answer belongs to no request, and the caller is told that it
    // was not consumed.
    if (FPendingRequests.empty()) return false;
    entry = FPendingRequests.front();
    FPendingRequests.pop_front();
  }
  // A keep-alive's answer goes on as one (the caller counts it).
  if (entry->Kind == TPortForwardingEvent::TKind::rkKeepAlive) return false;
  // A server that chose the port for a request of port 0 names it.
  if (Success && Reader.GetRest() >= 4) entry->BoundPort = Reader.ReadInt32();
  // The event comes last: a waiter that wakes up reads Result and BoundPort at once.
  entry->Result = Success;
  entry->Event.SetEvent();
  return true;
}

size_t TSsh2Connection::PendingRequestCount() {
  std::lock_guard<std::mutex> g(FForwardLock);
  return FPendingRequests.size();
}

namespace {

// A "tcpip-forward" or "cancel-tcpip-forward" request that wants a reply.
TBytes ForwardingRequest(const char* Name, const WideString& Address, int32_t Port) {
  TSSH2DataStream s;
  s.WritePacketType(SshMsg::GlobalRequest);
  s.WriteAStr(Name);
  s.WriteBool(true);
  s.WriteWStr(Address);
  s.WriteInt32(static_cast<uint32_t>(Port));
  return s.ToBytes();
}

}  // namespace

void TSsh2Connection::RequestForwardedPort(const WideString& Address, int32_t Port) {
  // The answer is taken from the queue when it arrives, but its result reaches nobody.
  SendGlobalRequest(ForwardingRequest("tcpip-forward", Address, Port),
                    std::make_shared<TPortForwardingEvent>(TPortForwardingEvent::TKind::rkOther), false);
}

void TSsh2Connection::RequestCancelForwardedPort(const WideString& Address, int32_t Port) {
  SendGlobalRequest(ForwardingRequest("cancel-tcpip-forward", Address, Port),
                    std::make_shared<TPortForwardingEvent>(TPortForwardingEvent::TKind::rkOther), false);
}

bool TSsh2Connection::OpenForwardedPort(const WideString& Address, int32_t Port, const WideString& DestHost,
                                        int32_t DestPort, uint32_t Milliseconds, int32_t* BoundPort) {
  if (Address.empty()) RaiseQbError(TQbErrorCode::seWrongHostname);
  auto entry = std::make_shared<TPortForwardingEvent>(TPortForwardingEvent::TKind::rkForward);
  SendGlobalRequest(ForwardingRequest("tcpip-forward", Address, Port), entry, false);
  // A reply that comes after the time-out still takes this entry from the
  // queue, so it cannot be taken for the answer to a later request.
  if (entry->Event.WaitFor(Milliseconds) != TWaitResult::wrSignaled || !entry->Result.load()) return false;
  // For example, port 0 with a reply that names 40022 gives 40022, while a request for 8080 stays
  // 8080 whatever the reply holds. A reply to port 0 without a port leaves 0.
  const int32_t bound = Port == 0 && entry->BoundPort.load() > 0 ? entry->BoundPort.load() : Port;
  if (BoundPort) *BoundPort = bound;
  std::lock_guard<std::mutex> g(FForwardLock);
  // Recorded under the bound port, because this is the number CheckPortForwardingRequest looks up
  // when the server opens a channel.
  FForwardedPorts.push_back({bound, DestHost, DestPort});
  return true;
}

void TSsh2Connection::CancelForwardedPort(const WideString& Address, int32_t Port) {
  if (Address.empty()) RaiseQbError(TQbErrorCode::seWrongHostname);
  RequestCancelForwardedPort(Address, Port);
  std::lock_guard<std::mutex> g(FForwardLock);
  // Entries are disabled and not erased. This happens once the request is sent, without waiting
  // for the server's answer, and covers every entry with this port.
  for (TForwardedPort& entry : FForwardedPorts)
    if (entry.RemotePort == Port) entry.RemotePort = -1;
}

}  // namespace ombrix
