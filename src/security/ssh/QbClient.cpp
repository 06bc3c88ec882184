/*
 * Keeps the registry of a connection's open channels, exchanges the identification lines and runs
 * a channel's life from registration to disposal. A channel enters the registry in its constructor
 * and leaves it through UnregisterChannel or ForgetChannel. Connection and channel may end on
 * different threads: a channel raises FUsers under its own lock before it uses the connection, and
 * the connection's Dispose waits for that count to reach zero. Locks are taken in the order
 * connection, then channel, so a channel releases its own lock before it calls into the registry.
 */
#include "security/ssh/QbClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/NXConvert.h"
#include "security/crypto/QbErrors.h"
#include "security/tls/QbReceiveBuffer.h"

namespace ombrix {

namespace {

[[noreturn]] void RaiseInvalidVersion(const AnsiString& line) {
  RaiseQbErrorFmt(TQbErrorCode::seInvalidServerVersion, {line});
}

}  // namespace

// ---------------------------------------------------------------------------
// TSshConnection

TSshConnection::TSshConnection(const TSshConnectionParameters& Parameters) : FParameters(Parameters) {}

TSshConnection::~TSshConnection() {
  try {
    Dispose();
  } catch (...) {
  }
}

void TSshConnection::Dispose() {
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (FDisposed) return;
    FDisposed = true;
    // Set before the channels are unregistered: RegisterChannel then returns 0, so no new entry
    // appears while UnregisterAllChannels empties the registry.
    FClosed = true;
  }
  UnregisterAllChannels();
  while (FUsers.load() > 0) {
    { std::lock_guard<std::recursive_mutex> g(FLock); }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// FClosed starts out true, so a connection counts as closed until SetClosedFlag(false) is called.
// Takes no lock, which lets a channel ask while it holds its own.
bool TSshConnection::GetClosed() { return !FSocket || FClosed.load() || FSocket->GetClosed(); }

uint32_t TSshConnection::RegisterChannel(TSshChannel* Channel) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (GetClosed()) return 0;
  const uint32_t number = GetChannelSequence();
  const std::string key = std::to_string(number);
  if (!FChannels.emplace(key, Channel).second) RaiseQbError(TQbErrorCode::seInternalError);
  return number;
}

// The pointer is borrowed: once FLock is free another thread may unregister the channel, so a
// caller that goes on using it has to hold FLock around the call; the mutex is recursive.
TSshChannel* TSshConnection::FindChannel(uint32_t Number) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (GetClosed()) return nullptr;
  auto it = FChannels.find(std::to_string(Number));
  return it == FChannels.end() ? nullptr : it->second;
}

// Close runs while the channel can still reach the connection, since it may have a message to
// send; its socket failure is kept and raised only when the entry is gone. An unknown number
// returns quietly, so channel and connection may both ask for the removal.
void TSshConnection::UnregisterChannel(uint32_t Number, bool CloseChannel) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FChannels.find(std::to_string(Number));
  if (it == FChannels.end()) return;
  TSshChannel* channel = it->second;
  std::exception_ptr socketFailure;
  if (CloseChannel) {
    try {
      channel->Close();
    } catch (const SocketException&) {
      socketFailure = std::current_exception();
    } catch (...) {
    }
  }
  channel->AfterChannelClosed();
  channel->ClearConnection();
  // Erased by key, not through the iterator: the callbacks above can re-enter under the recursive
  // lock and may have removed the entry already.
  FChannels.erase(std::to_string(Number));
  if (socketFailure) std::rethrow_exception(socketFailure);
}

void TSshConnection::ForgetChannel(uint32_t Number) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FChannels.erase(std::to_string(Number));
}

void TSshConnection::UnregisterAllChannels() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  while (!FChannels.empty()) {
    // Starts again from the first entry each round and copies its key, because the removal and its
    // callbacks change the map.
    const std::string key = FChannels.begin()->first;
    UnregisterChannel(static_cast<uint32_t>(std::stoul(key)), true);
  }
}

void TSshConnection::SendWindowAdjustForAllChannels() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (GetClosed()) return;
  for (auto& entry : FChannels) entry.second->SendWindowAdjust();
}

size_t TSshConnection::ChannelCount() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FChannels.size();
}

TDataPacket& TSshConnection::ReadData(int32_t Count) {
  if (!FSocket) RaiseQbError(TQbErrorCode::seSocketClosed);
  return FSocket->SyncRead(Count);
}

void TSshConnection::SendVersion(const AnsiString& Identification) {
  if (!FSocket) RaiseQbError(TQbErrorCode::seSocketClosed);
  AnsiString line = Identification + (FParameters.LineFeedOnly ? "\n" : "\r\n");
  TBytes bytes(line.begin(), line.end());
  FSocket->Write(bytes, 0, static_cast<int32_t>(bytes.size()));
}

// With Start 4 and the bytes "Hi\r\nSSH-2.0-x\r\n", the line feed at 7 ends a skipped line and
// LineStart becomes 8; the one at 18 ends the match and leaves Scan at 19, the first byte behind
// the line. The limit counts from Start, so skipped lines use it up too.
bool TSshConnection::FindVersionLine(const TBytes& Data, int32_t Start, int32_t End, int32_t& LineStart,
                                     int32_t& Scan, AnsiString& Line) {
  while (Scan < End && Scan - Start < MaxIdentificationBytes) {
    if (Data[static_cast<size_t>(Scan)] != '\n') {
      ++Scan;
      continue;
    }
    AnsiString line(reinterpret_cast<const char*>(Data.data() + LineStart), static_cast<size_t>(Scan + 1 - LineStart));
    ++Scan;
    if (line.compare(0, 4, "SSH-") == 0) {
      Line = std::move(line);
      return true;
    }
    LineStart = Scan;  // a line before the identification: skipped
  }
  if (Scan - Start >= MaxIdentificationBytes) RaiseInvalidVersion(AnsiString());
  return false;
}

AnsiString TSshConnection::ReadVersion() {
  TDataPacket* data = &ReadData(0);
  const int32_t start = data->ReadPos;
  int32_t lineStart = start;
  int32_t scan = start;
  AnsiString line;
  for (;;) {
    bool found;
    try {
      found = FindVersionLine(data->Buffer, start, data->WritePos, lineStart, scan, line);
    } catch (...) {
      data->ReadPos = data->WritePos;
      data->ReduceBuffer();
      throw;
    }
    if (found) {
      // Bytes behind the line (the first binary packet) stay buffered.
      data->ReadPos = scan;
      data->ReduceBuffer();
      // Recorded before the check, so that VersionNegotiation can still report a line that
      // VerifyVersion refuses.
      FReceivedLine = line;
      while (!FReceivedLine.empty() && (FReceivedLine.back() == '\n' || FReceivedLine.back() == '\r'))
        FReceivedLine.pop_back();
      return VerifyVersion(line);
    }
    // Marks everything as read so that the next read brings new bytes. ReduceBuffer is not called
    // here: it would rewind both positions to HeadRoom, and start, lineStart and scan would no
    // longer fit the data.
    data->ReadPos = data->WritePos;
    data = &ReadData(0);
  }
}

// The version is the text between the first two dashes: in "SSH-2.0-x" they stand at 3 and 7,
// giving "2.0", major 2 and minor 0. "1.99" also passes, as servers that speak both SSH-1 and
// SSH-2 announce it; "1.5" is refused.
AnsiString TSshConnection::VerifyVersion(const AnsiString& Line) {
  AnsiString line = Line;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const size_t first = line.find('-');
  const size_t second = first == AnsiString::npos ? AnsiString::npos : line.find('-', first + 1);
  if (second == AnsiString::npos) RaiseInvalidVersion(line);
  const AnsiString version = line.substr(first + 1, second - first - 1);
  const size_t dot = version.find('.');
  if (dot == AnsiString::npos) RaiseInvalidVersion(line);
  const int32_t major = StrToInt(std::string_view(version).substr(0, dot));
  const int32_t minor = StrToInt(std::string_view(version).substr(dot + 1));
  if (!(major == 2 || (major == 1 && minor == 99)))
    RaiseQbErrorFmt(TQbErrorCode::seNotCompatibleServerVersion, {2});
  return line;
}

void TSshConnection::VersionNegotiation() {
  if (FParameters.ClientVersion.empty())
    FParameters.ClientVersion = TSshUtils::ClientVersionString(TQbSSHProtocol::pSSH2);
  SendVersion(FParameters.ClientVersion);
  FReceivedLine.clear();
  AnsiString received;
  try {
    received = ReadVersion();
  } catch (...) {
    // The line as received is recorded, also when it is refused.
    if (FParameters.ConnectionInfo)
      TQbSSHConnectionInfoUtils::SetVersion(*FParameters.ConnectionInfo, FReceivedLine);
    throw;
  }
  if (FParameters.ConnectionInfo) TQbSSHConnectionInfoUtils::SetVersion(*FParameters.ConnectionInfo, received);
  FParameters.ServerVersion = received;
}

// ---------------------------------------------------------------------------
// TSshChannel

TSshChannel::TSshChannel(TSshConnection* Connection, TQbChannelType ChannelType)
    : FChannelType(ChannelType), FConnection(Connection) {
  if (!FConnection) RaiseQbError(TQbErrorCode::seConnectionNotDefined);
  // Created before the channel registers, because from then on FindChannel can hand it to another
  // thread. On a closed connection the number is 0 and the registry has no entry.
  FReceiveBuffer = std::make_unique<TReceiveBuffer>(ReceiveBufferBlockSize);
  FChannelNumber = FConnection->RegisterChannel(this);
}

TSshChannel::~TSshChannel() {
  if (FDisposed) {
    WaitForDisposal();
    return;
  }
  // The derived part is gone: leave the registry without calling back.
  TSshConnection* connection = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    connection = FConnection;
    FConnection = nullptr;
    // Counted while the channel lock is held. The connection's Dispose clears FConnection under
    // this same lock before it waits for FUsers, so a pointer seen here stays valid until the
    // count is dropped.
    if (connection) ++connection->FUsers;
  }
  if (connection) {
    connection->ForgetChannel(FChannelNumber);
    --connection->FUsers;
  }
}

void TSshChannel::Dispose() {
  if (FDisposed.exchange(true)) return;
  FDisposingThread = std::this_thread::get_id();
  // Whatever happens below, a destructor waiting for this disposal goes on.
  // It is told under the lock: it frees the channel as soon as it is free.
  struct Done {
    TSshChannel* C;
    ~Done() {
      std::lock_guard<std::mutex> g(C->FDisposalLock);
      C->FDisposalFinished = true;
      C->FDisposalDone.notify_all();
    }
  } done{this};
  TSshConnection* connection = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    connection = FConnection;
    if (connection) ++connection->FUsers;
  }
  if (!connection) return;
  // Declared after done and therefore destroyed before it: the count on the connection is dropped
  // before a waiting destructor is told to go on.
  struct Release {
    TSshConnection* C;
    ~Release() { --C->FUsers; }
  } release{connection};
  connection->UnregisterChannel(FChannelNumber, false);
}

void TSshChannel::WaitForDisposal() {
  // The receive thread disposes of a channel at the peer's close, calling
  // the channel back meanwhile; the owner's thread must not free it until
  // then. The disposing thread itself does not wait (a handler of its own
  // may free the channel).
  if (FDisposingThread.load() == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> g(FDisposalLock);
  FDisposalDone.wait(g, [this] { return FDisposalFinished; });
}

bool TSshChannel::UseConnection(const std::function<void(TSshConnection& Connection)>& Action) {
  TSshConnection* connection = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    connection = FConnection;
    if (connection) ++connection->FUsers;
  }
  if (!connection) return false;
  struct Release {
    TSshConnection* C;
    ~Release() { --C->FUsers; }
  } release{connection};
  Action(*connection);
  return true;
}

void TSshChannel::SetReady() {
  FErrorMessage.clear();
  FReady = true;
  FReadyEvent.SetEvent();
}

void TSshChannel::OnError(const WideString& Message) {
  FErrorMessage = Message;
  FReady = false;
  FReadyEvent.SetEvent();
}

// True only means that the open was answered: SetReady and OnError set the same event, so the
// caller has to ask Ready() for the outcome.
bool TSshChannel::WaitForReady(uint32_t Milliseconds) {
  return FReadyEvent.WaitFor(Milliseconds) == TWaitResult::wrSignaled;
}

void TSshChannel::SetEOF() {
  FEOF = true;
  FReceiveBuffer->CloseBuffer();
}

bool TSshChannel::GetClosed() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return FClosed.load() || !FConnection || FConnection->GetClosed();
}

int32_t TSshChannel::Read(void* Buffer, int32_t Offset, int32_t Count) {
  const int32_t n = FReceiveBuffer->Read(Buffer, Offset, Count);
  if (n > 0) DataConsumed(n);
  return n;
}

bool TSshChannel::Readable(int32_t DataLength, uint32_t Milliseconds) {
  // More than the receive capacity cannot arrive before the reader takes
  // bytes out: the wait ends there instead of waiting out its time.
  const int64_t reachable = std::min<int64_t>(DataLength, ReceiveCapacity());
  // For 100000 bytes wanted and a capacity of 65536 the wait ends at 65536, and the answer is
  // false unless more has arrived by then.
  if (reachable >= DataLength) return FReceiveBuffer->WaitForData(DataLength, Milliseconds);
  FReceiveBuffer->WaitForData(static_cast<int32_t>(reachable), Milliseconds);
  return FReceiveBuffer->GetDataLength() >= DataLength;
}

int32_t TSshChannel::GetDataLength() { return FReceiveBuffer->GetDataLength(); }

void TSshChannel::ClearConnection() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  FConnection = nullptr;
}

}  // namespace ombrix
