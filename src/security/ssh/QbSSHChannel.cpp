/*
 * Connects an application to SSH channels, either by reading and writing one channel directly or
 * by forwarding TCP connections through a pool of copy threads. DoConnect picks the mode: a direct
 * channel goes through OpenChannel, a remote forwarding asks the connection to listen, and a local
 * or dynamic one starts a listener thread. An accepted socket gets its own direct channel, and the
 * pair is handed to TListRWFlows, where two TRWThread objects copy one direction apiece. Teardown
 * follows one pattern throughout: set a flag, unblock the waiting thread through TryTerminate,
 * join it, then free the channel and socket it used.
 */
#include "security/ssh/QbSSHChannel.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "runtime/NXCodePage.h"
#include "security/crypto/QbErrors.h"
#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSHChannelShell.h"
#include "security/ssh/QbSSHClient.h"
#include "security/ssh/QbUtilsTCP.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

namespace {

// Strips spaces and also control characters, since anything up to the space character counts as
// blank. Text of blanks alone leaves b equal to e and gives an empty string.
WideString Trim(const WideString& Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] <= u' ') ++b;
  while (e > b && Text[e - 1] <= u' ') --e;
  return Text.substr(b, e - b);
}

// The message is passed as an argument to "%s" and not as the format itself, so a percent sign in
// the channel's error text is not read as a format directive.
[[noreturn]] void RaiseOpenError(const WideString& Message) {
  throw EQbError::CreateFmt("%s", {std::string_view(WideToUtf8(Message))}, TQbErrorCode::seOpenChannelError);
}

}  // namespace

// ---------------------------------------------------------------------------
// TQbSSHCustomChannel

TQbSSHCustomChannel::TQbSSHCustomChannel() { TQbSSHChannelInfoUtils::SetSSHChannel(FChannelInfo, this); }

// FDestroying is set first so that the handlers installed by OpenChannel raise no more events on a
// half-destroyed object. A notification already queued is withdrawn before the channel goes, and
// the client is left last.
TQbSSHCustomChannel::~TQbSSHCustomChannel() {
  FDestroying = true;
  DisposeAsyncEvent(TMethod::Of<&TQbSSHCustomChannel::NotifyOnAsyncReceive>(this));
  // Leaving the connection waits for a message being delivered to it.
  FChannel.reset();
  if (FClient) FClient->UnregisterClient(this);
}

// FClient keeps its old value while SetConnected(false) runs, because DoDisconnect finds the
// connection through GetConnection, which asks FClient. The callback given to RegisterClient
// detaches this channel by coming back here with null.
void TQbSSHCustomChannel::SetClient(TQbSSHClient* Value) {
  if (Value == FClient) return;
  if (FClient) {
    FClient->UnregisterClient(this);
    SetConnected(false);
  }
  FClient = Value;
  if (FClient) FClient->RegisterClient(this, nullptr, [this] { SetClient(nullptr); });
}

// Gives the channel a connection without a client. Both pointers are borrowed, and they are
// ignored while FClient is set, as GetConnection and GetClientInfo prefer the client.
void TQbSSHCustomChannel::SetConnectionOf(TSsh2Connection* Connection, TQbSSHClientInfo* Info) {
  FConnection = Connection;
  FClientInfo = Info;
}

// Once a request is stored, OpenChannel looks at its type before it looks at host and port.
void TQbSSHCustomChannel::SetChannelRequest(const TChannelRequest& Request) {
  FChannelRequest = Request;
  FHasChannelRequest = true;
}

// Converts the timeout from seconds to milliseconds. 30 gives 30000; zero or a negative value
// gives 0. The largest value multiplied is 2147483, giving 2147483000; one second more would pass
// the signed 32-bit maximum, so it is capped at 2147483647.
uint32_t TQbSSHCustomChannel::WaitTime() const {
  const int32_t t = FTimeout.load();
  if (t <= 0) return 0;
  if (t > 2147483) return 2147483647u;
  return static_cast<uint32_t>(t) * 1000u;
}

// Also updates a channel that is already open, so a new timeout applies without reconnecting.
void TQbSSHCustomChannel::SetTimeout(int32_t Value) {
  FTimeout = Value;
  if (FChannel) FChannel->WaitTime = WaitTime();
}

// Guards settings that must not change under a live channel. The setters compare first, so
// assigning the current value to a connected channel does not raise.
void TQbSSHCustomChannel::CheckInactive() {
  if (GetConnected()) RaiseQbError(TQbErrorCode::seClientOpened);
}

void TQbSSHCustomChannel::SetEventsCallMode(TQbEventCallMode Value) {
  if (Value == FEventsCallMode) return;
  CheckInactive();
  FEventsCallMode = Value;
}

void TQbSSHCustomChannel::SetEnvironment(const std::vector<WideString>& Value) {
  if (Value == FEnvironment) return;
  CheckInactive();
  FEnvironment = Value;
}

// Copies settings but not event handlers, the stored channel request or a connection given by
// SetConnectionOf. The client goes first: replacing an existing one disconnects Dest, after which
// the guarded settings can change. If Dest stays connected, a differing guarded value raises.
void TQbSSHCustomChannel::AssignTo(TQbSSHCustomChannel& Dest) const {
  if (&Dest == this) return;
  Dest.SetClient(FClient);
  Dest.SetTimeout(FTimeout.load());
  Dest.SetEventsCallMode(FEventsCallMode);
  Dest.SetUseUnicode(FUseUnicode);
  Dest.SetEnvironment(FEnvironment);
}

// Disconnecting runs even when GetConnected is false, so a half-open channel is cleaned up too;
// connecting twice does nothing the second time.
void TQbSSHCustomChannel::SetConnected(bool Value) {
  if (!Value)
    DoDisconnect();
  else if (!GetConnected())
    DoConnect();
}

// OnConnect fires before the connection is attempted, so a handler can still adjust settings. With
// a client the connection is opened on demand; without one, SetConnectionOf must have supplied it
// beforehand.
void TQbSSHCustomChannel::DoConnect() {
  if (OnConnect) OnConnect(this);
  if (FClient)
    FClient->Connect();
  else if (!FConnection)
    RaiseQbError(TQbErrorCode::seClientNotDefined);
}

TSsh2Connection* TQbSSHCustomChannel::GetConnection() { return FClient ? FClient->Connection() : FConnection; }

TQbSSHClientInfo* TQbSSHCustomChannel::GetClientInfo() { return FClient ? &FClient->ClientInfo() : FClientInfo; }

// Tells whether the underlying connection is up, which is separate from GetConnected, the state of
// this channel or forwarding.
bool TQbSSHCustomChannel::GetClientConnected() {
  if (FClient) return FClient->GetConnected();
  return FConnection && !FConnection->GetClosed();
}

// Opens the protocol channel and returns once the server has accepted it and the environment has
// been sent. Any earlier channel is closed and released first, so the handlers below belong to the
// new one.
void TQbSSHCustomChannel::OpenChannel(const WideString& Host, int32_t Port) {
  TSsh2Connection* connection = GetConnection();
  if (!connection) RaiseQbError(TQbErrorCode::seConnectionNotDefined);
  DoDisconnect();
  FChannel.reset();

  // The channel information is filled in before BeforeChannelConnect, so the handler sees the
  // target about to be opened.
  TQbSSHChannelInfoUtils::SetClientInfo(FChannelInfo, GetClientInfo());
  TQbSSHChannelInfoUtils::SetDestHost(FChannelInfo, Host);
  TQbSSHChannelInfoUtils::SetDestPort(FChannelInfo, Port);
  TQbSSHChannelInfoUtils::SetRemote(
      FChannelInfo, FHasChannelRequest && FChannelRequest.ChannelType == TQbChannelType::ctForwardedRemoteToLocal);
  // An empty host with port -1 is the convention for "no target", which means a session. The
  // choice of ForwardPort or OpenSession below uses the same test.
  TQbSSHChannelInfoUtils::SetIsSession(
      FChannelInfo, (FHasChannelRequest && FChannelRequest.ChannelType == TQbChannelType::ctSession) ||
                        (Host.empty() && Port == -1));
  TQbSSHChannelInfoUtils::SetDirect(FChannelInfo, false);
  if (BeforeChannelConnect) {
    bool direct = false;
    BeforeChannelConnect(this, FChannelInfo, direct);
    TQbSSHChannelInfoUtils::SetDirect(FChannelInfo, direct);
  }
  // Checked before the channel is created, because in this mode DoReceiveData queues its
  // notifications instead of calling the handler itself.
  if (FEventsCallMode == TQbEventCallMode::ecAsynchronous) CheckIfAsyncEventProcessorStarted();

  // A stored request of any type but local-to-remote confirms that request's channel. Otherwise a
  // host or a port selects forwarding: "" with port 22 still goes to ForwardPort, while "" with -1
  // opens a session.
  if (FHasChannelRequest && FChannelRequest.ChannelType != TQbChannelType::ctForwardedLocalToRemote)
    FChannel = connection->ConfirmChannel(FChannelRequest);
  else if (!Host.empty() || Port != -1)
    FChannel = connection->ForwardPort(Host, Port, u"localhost", 4000);
  else
    FChannel = connection->OpenSession();
  FChannel->SetOnReceiveData([this](TReceiveBuffer*) { DoReceiveData(); });
  FChannel->SetOnAfterClosed([this](TSsh2Channel*) {
    if (!FDestroying) DoAfterChannelDisconnect();
  });
  FChannel->WaitTime = WaitTime();

  // Two outcomes are told apart here: no answer in time raises a timeout, while an answer that
  // leaves the channel not ready raises the channel's own error text.
  if (!FChannel->WaitForReady(WaitTime())) RaiseQbError(TQbErrorCode::seConnectionTimeout);
  if (!FChannel->Ready()) RaiseOpenError(FChannel->ErrorMessage());

  // Splits at the first equals sign, so "A = b=c" sends name "A" with value "b=c". A line without
  // one is sent with an empty value, and a line such as "=x" is skipped for lack of a name.
  for (const WideString& line : FEnvironment) {
    const size_t eq = line.find(u'=');
    const WideString name = Trim(eq == WideString::npos ? line : line.substr(0, eq));
    const WideString value = eq == WideString::npos ? WideString() : Trim(line.substr(eq + 1));
    if (!name.empty()) FChannel->SendEnvironmentVariable(name, value);
  }
}

// Closes the protocol channel but keeps FChannel set; OpenChannel or the destructor releases it.
// Socket failures are ignored, as the link is gone in that case; other errors than a closed
// connection reach the caller.
void TQbSSHCustomChannel::CloseProtocolChannel() {
  if (!FChannel) return;
  try {
    FChannel->Close();
    FChannel->Dispose();
  } catch (const SocketException&) {
  } catch (const EQbError& e) {
    // The connection ended meanwhile: the channel is closed all the same.
    if (e.ErrorCode() != TQbErrorCode::seConnectionClosed) throw;
  }
}

bool TQbSSHCustomChannel::ProtocolChannelOpen() const { return FChannel && !FChannel->GetClosed(); }

// For a direct channel this is called from the closed handler that OpenChannel installs; the
// forwarding modes call it from DoDisconnect.
void TQbSSHCustomChannel::DoAfterChannelDisconnect() {
  if (OnDisconnect) OnDisconnect(this);
  if (AfterChannelDisconnect) AfterChannelDisconnect(this, FChannelInfo);
}

// ---- reading

bool TQbSSHCustomChannel::Readable(int32_t Count, uint32_t Milliseconds) {
  return FChannel && FChannel->Readable(Count, Milliseconds);
}

// Raises if this kind of channel cannot be read directly, so a forwarding channel does not report
// a misleading 0.
int32_t TQbSSHCustomChannel::GetInCount() {
  CheckReadingAbility();
  return FChannel ? FChannel->GetDataLength() : 0;
}

// No output is held back in this class, so the count is 0 once the writing check has passed.
int32_t TQbSSHCustomChannel::GetOutCount() {
  CheckWritingAbility();
  return 0;
}

int64_t TQbSSHCustomChannel::GetRemainedWindowSize() { return FChannel ? FChannel->GetRemainedWindowSize() : 0; }

int32_t TQbSSHCustomChannel::GetExitStatusCode() { return FChannel ? FChannel->ExitStatus() : 0; }

// Tells OnDataFromClient about bytes already taken from the channel. Empty reads are not reported.
void TQbSSHCustomChannel::ReportRead(const void* Buffer, int32_t Count) {
  if (OnDataFromClient && Count > 0) OnDataFromClient(this, FChannelInfo, Buffer, 0, Count);
}

// Waits for the full Count up to the timeout, but does not look at the result of the wait. If 100
// bytes are asked for and 40 have arrived by then, those 40 are read and the caller must check the
// count.
int32_t TQbSSHCustomChannel::InternalReadBuffer(void* Buffer, int32_t Count) {
  CheckReadingAbility();
  if (!Buffer) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!FChannel || Count <= 0) return 0;
  FChannel->Readable(Count, WaitTime());
  const int32_t n = FChannel->Read(Buffer, 0, Count);
  ReportRead(Buffer, n);
  return n;
}

// Differs from InternalReadBuffer in waiting for a single byte, not for Count. It can therefore
// still block up to the timeout when nothing has arrived.
int32_t TQbSSHCustomChannel::InternalReadNoWait(void* Buffer, int32_t Count) {
  CheckReadingAbility();
  if (!Buffer) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (!FChannel || Count <= 0) return 0;
  FChannel->Readable(1, WaitTime());
  const int32_t n = FChannel->Read(Buffer, 0, Count);
  ReportRead(Buffer, n);
  return n;
}

int32_t TQbSSHCustomChannel::ReadBuffer(void* Buffer, int32_t Count) { return InternalReadBuffer(Buffer, Count); }

int32_t TQbSSHCustomChannel::ReadBuffer(TBytes& Buffer, int32_t Offset, int32_t Count) {
  // The sum is formed in size_t because two large int32_t values would overflow: 2147483647 + 1
  // must be refused, not wrap to a negative number. Negatives are rejected first, since the cast
  // would turn them into huge values.
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return InternalReadBuffer(Buffer.data() + Offset, Count);
}

int32_t TQbSSHCustomChannel::ReadNoWait(void* Buffer, int32_t Count) { return InternalReadNoWait(Buffer, Count); }

int32_t TQbSSHCustomChannel::ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return InternalReadNoWait(Buffer.data() + Offset, Count);
}

// The buffer is sized after the wait, so it covers what has arrived by then. The event gets a null
// buffer and the count alone, as the data went to the stream.
int32_t TQbSSHCustomChannel::ReadNoWait(TStream& Stream) {
  CheckReadingAbility();
  if (!FChannel) return 0;
  FChannel->Readable(1, WaitTime());
  TBytes data(static_cast<size_t>(FChannel->GetDataLength()));
  const int32_t n = FChannel->Read(data.data(), 0, static_cast<int32_t>(data.size()));
  if (n > 0) Stream.WriteBuffer(data.data(), n);
  if (OnDataFromClient && n > 0) OnDataFromClient(this, FChannelInfo, nullptr, 0, n);
  return n;
}

// Waits without limit for the first byte, then takes at most Buffer.size() bytes; the buffer is
// not grown. Copy threads sit in this wait, and their TryTerminate ends it by disconnecting the
// channel. A result of 0 means the wait ended without data.
int32_t TQbSSHCustomChannel::ReadAllData(TBytes& Buffer) {
  CheckReadingAbility();
  if (!FChannel || Buffer.empty()) return 0;
  FChannel->Readable(1, INFINITE);
  const int32_t n = FChannel->Read(Buffer.data(), 0, static_cast<int32_t>(Buffer.size()));
  ReportRead(Buffer.data(), n);
  return n;
}

// Read gets a null buffer, so the bytes are dropped and OnDataFromClient is not told about them.
int32_t TQbSSHCustomChannel::SkipBuffer(int32_t Count) {
  CheckReadingAbility();
  if (!FChannel || Count <= 0) return 0;
  FChannel->Readable(1, WaitTime());
  return FChannel->Read(nullptr, 0, Count);
}

// Does not wait: it decodes what is buffered at this moment and returns an empty string if that is
// nothing.
WideString TQbSSHCustomChannel::ReadString() {
  CheckReadingAbility();
  if (!FChannel) return WideString();
  TBytes data(static_cast<size_t>(FChannel->GetDataLength()));
  const int32_t n = FChannel->Read(data.data(), 0, static_cast<int32_t>(data.size()));
  ReportRead(data.data(), n);
  return DecodeBytes(data, 0, n);
}

// A range outside Bytes yields an empty string instead of an exception, which also covers a read
// that returned 0 or less.
WideString TQbSSHCustomChannel::DecodeBytes(const TBytes& Bytes, int32_t Offset, int32_t Count) {
  if (Offset < 0 || Count <= 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Bytes.size())
    return WideString();
  const std::string_view text(reinterpret_cast<const char*>(Bytes.data() + Offset), static_cast<size_t>(Count));
  return FUseUnicode ? Utf8ToWide(text) : DefaultAnsiToWide(text);
}

// Counterpart of DecodeBytes: FUseUnicode selects UTF-8, otherwise the default ANSI code page is
// used. Both ends of the conversation must agree on it.
TBytes TQbSSHCustomChannel::EncodeString(const WideString& Text) {
  if (Text.empty()) return TBytes();
  const AnsiString bytes = FUseUnicode ? WideToUtf8(Text) : DefaultWideToAnsi(Text);
  return TBytes(bytes.begin(), bytes.end());
}

// ---- writing

int32_t TQbSSHCustomChannel::DirectWrite(const void* Buffer, int32_t Count) {
  // A null buffer is accepted with a count of 0, which is what writing an empty string can
  // produce.
  if (!Buffer && Count > 0) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // A channel that is not open gives 0 and no exception. Callers that need delivery must compare
  // the result with Count, as WriteString and the copy threads do.
  if (!FChannel || !GetConnected() || !FChannel->Ready()) return 0;
  // Raised before the transmission, so it announces bytes about to be sent and not bytes known to
  // have left.
  if (OnDataToClient) OnDataToClient(this, FChannelInfo, Buffer, 0, Count);
  return FChannel->Transmit(Buffer, Count);
}

int32_t TQbSSHCustomChannel::WriteBuffer(const void* Buffer, int32_t Count) {
  CheckWritingAbility();
  return DirectWrite(Buffer, Count);
}

int32_t TQbSSHCustomChannel::WriteBuffer(const TBytes& Buffer, int32_t Offset, int32_t Count) {
  CheckWritingAbility();
  if (Offset < 0 || Count < 0 || static_cast<size_t>(Offset) + static_cast<size_t>(Count) > Buffer.size())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return DirectWrite(Buffer.data() + Offset, Count);
}

// Turns a short write into an exception, because a partly sent string cannot be resumed by the
// caller. An empty string passes, as 0 is not less than 0.
void TQbSSHCustomChannel::WriteString(const WideString& Text) {
  const TBytes bytes = EncodeString(Text);
  if (WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size())) < static_cast<int32_t>(bytes.size()))
    RaiseQbError(TQbErrorCode::seCannotSendData);
}

// End of file alone is not enough: data received before it stays readable, and the channel closes
// once that has been drained.
void TQbSSHCustomChannel::CloseIfDisconnected() {
  if (FChannel && FChannel->GetEOF() && FChannel->GetDataLength() == 0) DoDisconnect();
}

// ---- data-arrival events

void TQbSSHCustomChannel::DoReceiveData() {
  if (!OnAsyncReceive || FDestroying) return;
  switch (FEventsCallMode) {
    case TQbEventCallMode::ecAsynchronous:
      // Queues the notification under the same method and object that the destructor passes to
      // DisposeAsyncEvent; the two must stay identical or a queued call could outlive the channel.
      HandleEventAsync(TMethod::Of<&TQbSSHCustomChannel::NotifyOnAsyncReceive>(this));
      break;
    case TQbEventCallMode::ecSynchronous:  // no main loop: the noticing thread
    case TQbEventCallMode::ecDirectly: NotifyOnAsyncReceive(); break;
  }
}

// No exception leaves this method, since it may run on the thread that delivers the channel's
// data. An EAbort ends the handler silently, others go to OnAsyncError, and whatever that handler
// throws is dropped.
void TQbSSHCustomChannel::NotifyOnAsyncReceive() {
  // Checked again because the handler may have been removed between queuing and delivery.
  if (!OnAsyncReceive) return;
  try {
    OnAsyncReceive(this);
  } catch (const Exception& e) {
    if (std::strcmp(e.ClassName(), "EAbort") == 0) return;
    if (OnAsyncError) {
      try {
        OnAsyncError(this, e);
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// TQbSSHChannel

TQbSSHChannel::TQbSSHChannel() : FFlows(std::make_unique<TListRWFlows>()) {}

// Disconnecting happens here and not in the base destructor, where the overrides of this class are
// no longer reached. The listener ends before the flows, as it is what adds new ones, and the
// stream goes after the threads.
TQbSSHChannel::~TQbSSHChannel() {
  FDestroying = true;
  try {
    DoDisconnect();
  } catch (...) {
  }
  FListener.reset();
  FFlows->FreeAllThreads();
  FStream.reset();
}

// This setter and those below refuse a change while connected. Disconnecting relies on that:
// DoDisconnect picks its branch from FDirect and FRemote and must find the values DoConnect used.
void TQbSSHChannel::SetSourcePort(int32_t Value) {
  if (Value == FSourcePort) return;
  CheckInactive();
  FSourcePort = Value;
}
void TQbSSHChannel::SetDestHost(const WideString& Value) {
  if (Value == FDestHost) return;
  CheckInactive();
  FDestHost = Value;
}
void TQbSSHChannel::SetDestPort(int32_t Value) {
  if (Value == FDestPort) return;
  CheckInactive();
  FDestPort = Value;
}
void TQbSSHChannel::SetRemote(bool Value) {
  if (Value == FRemote) return;
  CheckInactive();
  FRemote = Value;
}
void TQbSSHChannel::SetDirect(bool Value) {
  if (Value == FDirect) return;
  CheckInactive();
  FDirect = Value;
}
void TQbSSHChannel::SetDynamic(bool Value) {
  if (Value == FDynamic) return;
  CheckInactive();
  FDynamic = Value;
}
void TQbSSHChannel::SetGatewayPorts(bool Value) {
  if (Value == FGatewayPorts) return;
  CheckInactive();
  FGatewayPorts = Value;
}
void TQbSSHChannel::SetIPVersion(TIPVersion Value) {
  if (Value == FIPVersion) return;
  CheckInactive();
  FIPVersion = Value;
}

// The forwarding settings are copied when Dest is of this class as well; any other channel gets
// the common ones. They precede the client, so a Dest that is connected with different settings
// raises before its client is touched.
void TQbSSHChannel::AssignTo(TQbSSHCustomChannel& Dest) const {
  if (auto* d = dynamic_cast<TQbSSHChannel*>(&Dest); d && d != this) {
    d->SetSourcePort(FSourcePort);
    d->SetDestHost(FDestHost);
    d->SetDestPort(FDestPort);
    d->SetRemote(FRemote);
    d->SetDirect(FDirect);
    d->SetDynamic(FDynamic);
    d->SetGatewayPorts(FGatewayPorts);
    d->SetIPVersion(FIPVersion);
  }
  TQbSSHCustomChannel::AssignTo(Dest);
}

// A forwarding channel carries no data itself; the bytes travel through the separate direct
// channels made for accepted sockets.
void TQbSSHChannel::CheckReadingAbility() {
  if (!FDirect) RaiseQbError(TQbErrorCode::seNotDirectChannel);
}

void TQbSSHChannel::CheckWritingAbility() {
  if (!FDirect) RaiseQbError(TQbErrorCode::seNotDirectChannel);
}

// The stream is made on first use and owned by the channel, so the reference must not outlive it.
TQbSSHStream& TQbSSHChannel::GetSSHStream() {
  if (!FDirect) RaiseQbError(TQbErrorCode::seNotDirectChannel);
  if (!FStream) FStream = std::make_unique<TQbSSHStream>(*this);
  return *FStream;
}

// Gives the port in actual use, which can differ from the requested source port, or -1 when
// nothing is listening. A direct channel has no listener and so gives -1.
int32_t TQbSSHChannel::GetListenedPort() {
  if (FRemote) return FRemoteForwarding.load() ? FRemoteBoundPort : -1;
  return FListener ? FListener->Listener().GetLocalPort() : -1;
}

// The meaning follows the mode: an open protocol channel, a forwarding accepted by the server, or
// a listener thread still running.
bool TQbSSHChannel::GetConnected() {
  if (FDirect) {
    if (!FChannel || FChannel->GetClosed()) return false;
    // A channel still being opened is waited for, so this query can block up to the timeout.
    if (!FChannel->Ready()) FChannel->WaitForReady(WaitTime());
    return FChannel->Ready() && !FChannel->GetClosed();
  }
  if (FRemote) return FRemoteForwarding.load();
  return FListener && !FListener->Terminated() && !FListener->Done();
}

void TQbSSHChannel::DoConnect() {
  // The connection is brought up first; the combination of modes is checked afterwards, and at
  // most one of direct, remote and dynamic may be set.
  TQbSSHCustomChannel::DoConnect();
  if (FDirect && FRemote) RaiseQbError(TQbErrorCode::seRemoteAndDirectSet);
  if (FDirect && FDynamic) RaiseQbError(TQbErrorCode::seDynamicAndDirectSet);
  if (FRemote && FDynamic) RaiseQbError(TQbErrorCode::seRemoteAndDynamicSet);
  if (FDirect) {
    OpenChannel(FDestHost, FDestPort);
  } else if (FRemote) {
    TSsh2Connection* connection = GetConnection();
    if (!connection) RaiseQbError(TQbErrorCode::seConnectionNotDefined);
    // DoDisconnect must cancel with the same bind address. It computes it again from FIPVersion,
    // which cannot change while the forwarding is active.
    const WideString bind = FIPVersion == TIPVersion::ivIPv6 ? u"::" : u"0.0.0.0";
    int32_t bound = FSourcePort;
    if (!connection->OpenForwardedPort(bind, FSourcePort, FDestHost, FDestPort, WaitTime(), &bound))
      RaiseQbError(TQbErrorCode::seCannotListenPF);
    // The port is stored before the flag is raised, so a thread that sees the flag set in
    // GetListenedPort also finds the port.
    FRemoteBoundPort = bound;
    FRemoteForwarding = true;
  } else {
    StartLocalForwarding();
  }
}

void TQbSSHChannel::DoDisconnect() {
  // No event is raised in this branch, because the closed handler installed by OpenChannel does
  // it.
  if (FDirect) {
    CloseProtocolChannel();
    return;
  }
  if (FRemote) {
    // The exchange lets one caller through when several disconnect at once, so the cancellation
    // and the event happen once.
    if (!FRemoteForwarding.exchange(false)) return;
    if (TSsh2Connection* connection = GetConnection(); connection && !connection->GetClosed()) {
      try {
        connection->CancelForwardedPort(FIPVersion == TIPVersion::ivIPv6 ? u"::" : u"0.0.0.0", FRemoteBoundPort);
      } catch (const EQbError& e) {
        if (e.ErrorCode() != TQbErrorCode::seConnectionClosed) throw;
      }
    }
    if (!FDestroying) DoAfterChannelDisconnect();
    return;
  }
  if (!FListener) return;
  FListener->Terminate();
  FListener.reset();  // wakes the listener, waits for it; its end frees the copies
  if (!FDestroying) DoAfterChannelDisconnect();
}

// Starts the listener for local and dynamic forwarding. The callbacks capture this and run for the
// listener thread, so the destructor ends the listener before the members they use are gone.
void TQbSSHChannel::StartLocalForwarding() {
  FListener.reset();
  TQbTCPServerThreadEvents events;
  events.OnAfterExecute = [this](TQbTCPServerThread*) { FFlows->FreeAllThreads(); };
  events.OnAfterAccept = [this](TQbTCPServerThread*, std::unique_ptr<TNXVioTcp> Accepted) {
    AcceptSocketConnection(std::move(Accepted));
  };
  // Stops accepting once the connection is lost, since no channel could be opened for a new
  // socket.
  events.OnCheckIfStopListen = [this](TQbTCPServerThread*, bool& Stop) { Stop = !GetClientConnected(); };
  events.OnError = [this](TQbTCPServerThread*, const Exception& E) { DoError(E); };
  // An empty address is the loopback address; GatewayPorts listens on all.
  FListener = std::make_unique<TQbTCPServerThread>(events, WideString(), FSourcePort, FIPVersion, Timeout(), true,
                                                   MAX_CONNECTIONS, 0, FGatewayPorts);
  FListener->StartListen();
}

void TQbSSHChannel::AcceptSocketConnection(std::unique_ptr<TNXVioTcp> Accepted) {
  // Finished pairs still count in SocketFlowCount until removed, so they are cleared before the
  // limit is checked.
  FFlows->FreeFinishedThreads();
  WideString address;
  try {
    address = Accepted->GetRemoteIP();
  } catch (...) {
  }
  if (OnSocketConnect) OnSocketConnect(this, address);
  // Returning here destroys Accepted and so closes the socket. The disconnect event is raised to
  // match the connect event just given.
  if (FFlows->SocketFlowCount() >= MAX_CONNECTIONS || !GetClientConnected()) {
    if (OnSocketDisconnect) OnSocketDisconnect(this, address);
    return;
  }
  std::unique_ptr<TQbSSHChannel> channel;
  try {
    WideString host = FDestHost;
    int32_t port = FDestPort;
    // In dynamic mode the target comes from the client's SOCKS request and replaces FDestHost and
    // FDestPort. The receive timeout keeps a silent client from holding up the accepting thread.
    if (FDynamic) {
      Accepted->SetReceiveTimeout(Timeout());
      Accepted->ReadSocksRequest(host, port);
    }
    channel = Client() ? Client()->CreateSSHChannel() : std::make_unique<TQbSSHChannel>();
    // The new channel is direct whatever this one is: it carries a single socket's data and does
    // no listening.
    channel->SetDirect(true);
    channel->SetDestHost(host);
    channel->SetDestPort(port);
    channel->SetIPVersion(FIPVersion);
    channel->SetTimeout(Timeout());
    if (Client())
      channel->SetClient(Client());
    else
      channel->SetConnectionOf(GetConnection(), GetClientInfo());
    channel->OnChannelError = OnChannelError;
    // The SOCKS answer follows Connect, so the client is told of success after the channel has
    // really opened. A failure takes the catch path and no success answer is written.
    channel->Connect();
    if (FDynamic) Accepted->WriteSocksResponse(host, port);
    // The copy waits without limit; either side's end ends the pair.
    Accepted->SetReceiveTimeout(0);
  } catch (...) {
    if (OnSocketDisconnect) OnSocketDisconnect(this, address);
    throw;
  }
  // Ownership of both objects passes to the flow. From here on the disconnect event comes from
  // TSocketToChannelTransfer::TryTerminate.
  FFlows->CreateSocketToChannelTransferring(std::move(channel), std::move(Accepted), this);
}

// One handler gets the error: OnChannelError if set, otherwise OnAsyncError. With neither, the
// error is dropped.
void TQbSSHCustomChannel::DoError(const Exception& E) {
  if (OnChannelError)
    OnChannelError(this, ChannelInfo(), E);
  else if (OnAsyncError)
    OnAsyncError(this, E);
}

// Same order as the base method, but the fallback is this class's OnError and not OnAsyncError.
void TQbSSHChannel::DoError(const Exception& E) {
  if (OnChannelError)
    OnChannelError(this, ChannelInfo(), E);
  else if (OnError)
    OnError(this, E);
}

// ---------------------------------------------------------------------------
// TQbSSHStream

TQbSSHStream::TQbSSHStream(TQbSSHChannel& Channel) : FChannel(Channel) {
  if (!Channel.Direct()) RaiseQbError(TQbErrorCode::seNotDirectChannel);
}

int32_t TQbSSHStream::Read(void* Buffer, int32_t Count) { return FChannel.ReadBuffer(Buffer, Count); }

int32_t TQbSSHStream::Write(const void* Buffer, int32_t Count) { return FChannel.WriteBuffer(Buffer, Count); }

// A channel is a one-way flow of bytes without position or size, so seeking and resizing raise.
int64_t TQbSSHStream::Seek(int64_t, TSeekOrigin) { throw Exception("Seek not implemented"); }

void TQbSSHStream::SetSize(int64_t) { throw Exception("SetSize not implemented"); }

// ---------------------------------------------------------------------------
// Copy threads

void TRWHandler::CheckObjects() {
  // Called from TRWThread::Execute, so the exception ends the copy thread and does not reach the
  // code that created it.
  if (!FChannel) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

void TRWHandler::ProcessError(const Exception& E) {
  if (FChannel) FChannel->DoError(E);
}

// FEndOfSocket ends the copy loop on the next pass after ReadData has seen the end.
bool TSocketToChannelTransfer::Connected() { return !FEndOfSocket.load() && FSocket->GetConnected(); }

bool TSocketToChannelTransfer::WaitForData() { return FSocket->WaitForData(-1); }

int32_t TSocketToChannelTransfer::ReadData() {
  const int32_t n = FSocket->ReadNoWait(FData, 0, static_cast<int32_t>(FData.size()));
  // Nothing read means the peer closed or the read failed, and LastError tells which. An orderly
  // close returns n, which WriteData ignores; a failure is raised with its code.
  if (n < 1) {
    FEndOfSocket = true;
    if (!FSocket->LastError().empty()) throw SocketException(FSocket->LastError(), FSocket->LastErrorCode());
  }
  return n;
}

void TSocketToChannelTransfer::WriteData(int32_t Count) {
  if (Count <= 0) return;
  // WriteBuffer answers 0 on a closed channel, so a short count is treated as the end of this
  // direction and not retried.
  if (FChannel->WriteBuffer(FData, 0, Count) < Count) RaiseQbError(TQbErrorCode::seCannotSendData);
}

void TSocketToChannelTransfer::ProcessError(const Exception& E) {
  // The socket closed under the read by the other direction's end.
  if (const auto* s = dynamic_cast<const SocketException*>(&E)) {
    // These codes arise when the socket was closed locally, which is a normal way for the pair to
    // end. Other socket errors, such as a connection reset, are reported.
    const int32_t code = s->ErrorCode();
    if (code == 0 || code == EBADF || code == ENOTSOCK) return;
  }
  TRWHandler::ProcessError(E);
}

// Called from another thread, normally the channel-to-socket side as it ends. The address is read
// before the shutdown, and if that fails the event carries an empty one.
void TSocketToChannelTransfer::TryTerminate() {
  if (FReporter && FReporter->OnSocketDisconnect) {
    WideString address;
    try {
      address = FSocket->GetRemoteIP();
    } catch (...) {
    }
    FReporter->OnSocketDisconnect(FReporter, address);
  }
  // Shutting the socket down wakes the wait of the reading thread.
  FSocket->Shutdown(SHUT_RDWR);
}

void TSocketToChannelTransfer::Disconnect() {
  if (FEndOfSocket.load() && FSocket->LastError().empty()) {
    // The local side finished sending: the server gets EOF and the answer
    // still on its way is delivered before the channel closes.
    try {
      if (TSsh2Channel* c = FChannel->ProtocolChannel()) {
        c->SendEOF();
        return;
      }
    } catch (...) {
    }
  }
  // Reached after a socket error, when the loop was stopped from outside, or when EOF could not be
  // sent. Closing the whole channel also ends the opposite direction.
  FChannel->Disconnect();
}

// The base is initialised before the members, so it receives the raw pointer while Channel still
// owns the object; the move comes after.
TChannelToSocketTransfer::TChannelToSocketTransfer(std::unique_ptr<TQbSSHCustomChannel> Channel,
                                                   std::unique_ptr<TNXVioTcp> Socket)
    : TRWHandler(Channel.get()), FOwnedChannel(std::move(Channel)), FSocket(std::move(Socket)) {}

// The two releases have separate handlers so that trouble with the channel does not keep the
// socket from being freed.
TChannelToSocketTransfer::~TChannelToSocketTransfer() {
  try {
    FOwnedChannel.reset();
  } catch (...) {
  }
  try {
    FSocket.reset();
  } catch (...) {
  }
}

// Unread data keeps the loop going after the channel has closed, so the tail of the server's
// answer still reaches the socket.
bool TChannelToSocketTransfer::Connected() { return FChannel->GetConnected() || FChannel->GetInCount() > 0; }

int32_t TChannelToSocketTransfer::ReadData() {
  const int32_t n = FChannel->ReadAllData(FData);
  // An empty read may mean the server sent EOF. Closing the drained channel makes Connected false,
  // and the loop ends instead of reading again.
  if (n < 1) FChannel->CloseIfDisconnected();
  return n;
}

void TChannelToSocketTransfer::WriteData(int32_t Count) {
  if (Count <= 0) return;
  if (FSocket->Write(FData, 0, Count) < Count) throw SocketException(FSocket->LastError(), FSocket->LastErrorCode());
}

// Disconnecting wakes the unlimited wait inside ReadAllData.
void TChannelToSocketTransfer::TryTerminate() { FChannel->Disconnect(); }

TReadChannelHandler::TReadChannelHandler(std::unique_ptr<TQbSSHCustomChannel> Channel)
    : TRWHandler(Channel.get()), FOwnedChannel(std::move(Channel)) {}

TReadChannelHandler::~TReadChannelHandler() {
  try {
    FOwnedChannel.reset();
  } catch (...) {
  }
}

// The zero wait makes this a poll: data left after the close is still read, without blocking when
// there is none.
bool TReadChannelHandler::Connected() { return FChannel->GetConnected() || FChannel->Readable(1, 0); }

int32_t TReadChannelHandler::ReadData() {
  // The data events of the channel see what is read here.
  return FChannel->ReadAllData(FData);
}

void TReadChannelHandler::TryTerminate() { FChannel->Disconnect(); }

TSubSystemHandler::TSubSystemHandler(std::unique_ptr<TQbSSHCustomChannel> Channel,
                                     std::unique_ptr<TQbSSHSubSystemProcessor> Processor)
    : TRWHandler(Channel.get()), FProcessor(std::move(Processor)), FOwnedChannel(std::move(Channel)) {}

// The processor goes before the channel, so that it is not left behind without the channel it
// serves.
TSubSystemHandler::~TSubSystemHandler() {
  try {
    FProcessor.reset();
    FOwnedChannel.reset();
  } catch (...) {
  }
}

void TSubSystemHandler::CheckObjects() {
  TRWHandler::CheckObjects();
  if (!FProcessor) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

// Runs on the copy thread, so a failure of Init is handled by Execute like any later error.
void TSubSystemHandler::Initialize() {
  TRWHandler::Initialize();
  FProcessor->Init();
}

bool TSubSystemHandler::Connected() { return FChannel->GetConnected() || FChannel->Readable(1, 0); }

bool TSubSystemHandler::WaitForData() { return FChannel->Readable(1, INFINITE); }

// The count is not used; a wake-up simply hands control to the processor for one request.
void TSubSystemHandler::WriteData(int32_t) { FProcessor->ProcessRequest(); }

void TSubSystemHandler::TryTerminate() { FChannel->Disconnect(); }

// Ends the processor and leaves the channel alone, which is closed by TryTerminate or when the
// handler is freed.
void TSubSystemHandler::Disconnect() { FProcessor->Close(); }

// The thread is started in the body, after handler and partner are in place, because Execute uses
// both at once. A partner passed in is already running.
TRWThread::TRWThread(std::unique_ptr<TRWHandler> Handler, std::unique_ptr<TRWThread> Partner)
    : FHandler(std::move(Handler)), FPartner(std::move(Partner)) {
  FThread = std::thread([this] { Execute(); });
}

// Unblocking precedes the join, which could otherwise wait forever on a blocked read. The partner
// is freed before the handler because its own handler holds plain pointers to the channel and
// socket that this handler owns.
TRWThread::~TRWThread() {
  if (!FFinished.load()) {
    Terminate();
    try {
      FHandler->TryTerminate();
    } catch (...) {
    }
  }
  WaitFor();
  FPartner.reset();
  FHandler.reset();
}

void TRWThread::WaitFor() {
  // A thread cannot join itself, so a call from its own thread returns at once.
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

// Body of a copy thread: check, initialise, then wait, read and write until the source ends or
// Terminate is called. Exceptions stay inside, since one leaving a thread function would end the
// program. Disconnect runs after success and failure alike.
void TRWThread::Execute() {
  TRWHandler& h = *FHandler;
  try {
    h.CheckObjects();
    h.Initialize();
    while (!FTerminated.load()) {
      if (!h.Connected()) break;
      // The flag is tested again after the wait, because Terminate is often what ended it.
      if (h.WaitForData() && !FTerminated.load()) h.WriteData(h.ReadData());
    }
    h.Close();
  } catch (const Exception& e) {
    try {
      h.ProcessError(e);
    } catch (...) {
    }
  } catch (...) {
  }
  FTerminated = true;
  try {
    h.Disconnect();
  } catch (...) {
  }
  // The side that has a partner ends the pair: it flags the partner, unblocks it and waits, so
  // when FFinished is set both directions have stopped.
  if (FPartner) {
    FPartner->Terminate();
    try {
      FPartner->Handler().TryTerminate();
    } catch (...) {
    }
    FPartner->WaitFor();
  }
  // Set last, as FreeFinishedThreads takes it as permission to free this object; the destructor
  // then joins the thread's few remaining steps.
  FFinished = true;
}

TListRWFlows::~TListRWFlows() {
  try {
    FreeAllThreads();
  } catch (...) {
  }
}

// The thread is already running when it arrives here. The lock is released before the cleanup,
// which takes the same non-recursive mutex.
void TListRWFlows::AddFlow(TFlows& List, std::unique_ptr<TRWThread> Thread) {
  {
    std::lock_guard<std::mutex> g(FLock);
    List.push_back(std::move(Thread));
  }
  FreeFinishedThreads(List);
}

void TListRWFlows::CreateSocketToChannelTransferring(std::unique_ptr<TQbSSHCustomChannel> Channel,
                                                     std::unique_ptr<TNXVioTcp> Socket, TQbSSHChannel* Reporter) {
  // The plain pointers are taken before the moves below empty both parameters.
  TQbSSHCustomChannel* channel = Channel.get();
  TNXVioTcp* socket = Socket.get();
  // The channel-to-socket side owns both objects; it is made first so that
  // nothing is left without an owner when a thread cannot start.
  auto toSocket = std::make_unique<TChannelToSocketTransfer>(std::move(Channel), std::move(Socket));
  auto toChannel = std::make_unique<TSocketToChannelTransfer>(channel, socket, Reporter);
  // The socket-to-channel thread starts first and becomes the partner of the other one. The list
  // holds one entry per pair, so SocketFlowCount counts connections and not threads.
  auto a = std::make_unique<TRWThread>(std::move(toChannel), nullptr);
  AddFlow(FSocketFlows, std::make_unique<TRWThread>(std::move(toSocket), std::move(a)));
}

// These threads go to FChannelFlows and do not count towards the limit on forwarded sockets.
void TListRWFlows::CreateReadChannelThread(std::unique_ptr<TQbSSHCustomChannel> Channel) {
  auto handler = std::make_unique<TReadChannelHandler>(std::move(Channel));
  AddFlow(FChannelFlows, std::make_unique<TRWThread>(std::move(handler), nullptr));
}

void TListRWFlows::CreateSubsystemThread(std::unique_ptr<TQbSSHCustomChannel> Channel,
                                         std::unique_ptr<TQbSSHSubSystemProcessor> Processor) {
  auto handler = std::make_unique<TSubSystemHandler>(std::move(Channel), std::move(Processor));
  AddFlow(FChannelFlows, std::make_unique<TRWThread>(std::move(handler), nullptr));
}

// Takes threads out one at a time and holds the lock just for the removal. Joining under it would
// block other users of the lists until the thread ended.
void TListRWFlows::FreeThreads(TFlows& List) {
  for (;;) {
    std::unique_ptr<TRWThread> t;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (List.empty()) return;
      t = std::move(List.back());
      List.pop_back();
    }
    // Ended and waited for (with its partner) when freed; an exception of
    // the handler's unblocking propagates after the thread is gone.
    std::exception_ptr failure;
    if (!t->Terminated()) {
      t->Terminate();
      try {
        t->Handler().TryTerminate();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    t.reset();
    if (failure) std::rethrow_exception(failure);
  }
}

void TListRWFlows::FreeAllThreads() {
  FreeThreads(FSocketFlows);
  FreeThreads(FChannelFlows);
}

// Finished threads are moved to a local list that is destroyed after the lock is released, so the
// joins happen outside it. Walking from the end keeps erase from shifting entries not yet visited:
// removing index 1 of 3 moves index 2, which was already checked.
void TListRWFlows::FreeFinishedThreads(TFlows& List) {
  TFlows finished;
  {
    std::lock_guard<std::mutex> g(FLock);
    for (size_t i = List.size(); i-- > 0;) {
      if (!List[i]->Finished()) continue;
      finished.push_back(std::move(List[i]));
      List.erase(List.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

void TListRWFlows::FreeFinishedThreads() {
  FreeFinishedThreads(FSocketFlows);
  FreeFinishedThreads(FChannelFlows);
}

// Includes pairs that have finished but are not yet removed, so callers wanting live connections
// call FreeFinishedThreads first.
int32_t TListRWFlows::SocketFlowCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FSocketFlows.size());
}

int32_t TListRWFlows::ChannelFlowCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FChannelFlows.size());
}

}  // namespace ombrix
