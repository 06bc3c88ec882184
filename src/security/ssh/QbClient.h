// The protocol-independent bases of the SSH client: TSshConnection owns the
// parameter copy, the socket, the session identifier and the registry of
// open channels and exchanges identification lines; TSshChannel owns a
// channel's receive buffer, its ready, EOF and closed state and its place in
// the registry.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/NXClasses.h"
#include "security/ssh/QbSSHConnectionParameter.h"
#include "security/ssh/QbSSHSocket.h"

namespace ombrix {

class TReceiveBuffer;
class TSSH2DataReader;
class TSshChannel;

class TSshConnection {
public:
  // The identification line, pre-identification lines included, must arrive
  // within this many bytes (RFC 4253, 4.2).
  static constexpr int32_t MaxIdentificationBytes = 32768;

  explicit TSshConnection(const TSshConnectionParameters& Parameters);
  // Dispose: closes and unregisters every channel, then waits until no
  // channel is still unregistering itself.
  virtual ~TSshConnection();
  TSshConnection(const TSshConnection&) = delete;
  TSshConnection& operator=(const TSshConnection&) = delete;

  // Sends the client line and reads and checks the server's (the exchange
  // that the SSH-2 connection performs first).
  virtual void VersionNegotiation();
  // A blocking read of the socket (Count < 1: whatever is there or arrives).
  virtual TDataPacket& ReadData(int32_t Count);
  virtual void Close() = 0;
  virtual void Connect(TNXVio* Transport) = 0;
  virtual void Disconnect(const WideString& Reason) = 0;
  virtual void SendIgnorableData(const AnsiString& Text) = 0;

  bool GetClosed();
  // Under the lock: 0 when closed, else a new number (the first is 1).
  uint32_t RegisterChannel(TSshChannel* Channel);
  TSshChannel* FindChannel(uint32_t Number);
  void UnregisterChannel(uint32_t Number, bool CloseChannel);
  void UnregisterAllChannels();
  // In registry order (the numbers' decimal texts sorted).
  void SendWindowAdjustForAllChannels();
  size_t ChannelCount();

  void SendVersion(const AnsiString& Identification);
  // The server's identification line without its line end; lines before it
  // that do not start with "SSH-" are skipped. Bytes behind the line stay in
  // the socket's buffer for the packet layer.
  AnsiString ReadVersion();
  // Looks for the identification line in Data from Scan up to End, where
  // the lines began at Start; LineStart and Scan carry the search across
  // calls. True with Line (and its line end) when found; raises
  // seInvalidServerVersion when none was found within the limit.
  static bool FindVersionLine(const TBytes& Data, int32_t Start, int32_t End, int32_t& LineStart, int32_t& Scan,
                              AnsiString& Line);
  // Checks a line (with or without its line end) and returns it stripped.
  static AnsiString VerifyVersion(const AnsiString& Line);

  TSshConnectionParameters& Parameters() { return FParameters; }
  TPlainSocket* Socket() const { return FSocket.get(); }
  const TBytes& SessionId() const { return FSessionId; }

protected:
  friend class TSshChannel;
  uint32_t GetChannelSequence() { return ++FChannelSequence; }
  void SetSocket(std::unique_ptr<TPlainSocket> Socket) { FSocket = std::move(Socket); }
  // Closes and frees the socket while the data handler still exists.
  void FreeSocket() { FSocket.reset(); }
  void SetClosedFlag(bool Value) { FClosed = Value; }
  void SetSessionId(const TBytes& Value) { FSessionId = Value; }
  // Closes and unregisters every channel and waits for channels that are
  // unregistering themselves; derived destructors call it first.
  void Dispose();

  std::recursive_mutex FLock;
  std::atomic<int32_t> FUsers{0};

private:
  // Removes the entry without calling the channel (from its base destructor).
  void ForgetChannel(uint32_t Number);

  std::map<std::string, TSshChannel*> FChannels;
  uint32_t FChannelSequence = 0;
  bool FDisposed = false;
  std::atomic<bool> FClosed{true};
  TBytes FSessionId;
  AnsiString FReceivedLine;  // the last identification line read
  std::unique_ptr<TPlainSocket> FSocket;
  TSshConnectionParameters FParameters;
};

class TSshChannel {
public:
  static constexpr int32_t ReceiveBufferBlockSize = 65536;

  // Registers itself with Connection (which must not be null).
  TSshChannel(TSshConnection* Connection, TQbChannelType ChannelType);
  // Leaves the registry. Derived classes call Dispose in their own
  // destructors, while their overrides still exist.
  virtual ~TSshChannel();
  TSshChannel(const TSshChannel&) = delete;
  TSshChannel& operator=(const TSshChannel&) = delete;

  virtual int32_t Transmit(const TBytes& Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void Close() = 0;
  virtual void SendWindowAdjust() = 0;
  virtual void AfterChannelClosed() = 0;
  // A channel message (numbers 91 to 100) addressed to this channel, read on
  // the receive thread under the connection lock; Reader stands behind the
  // recipient channel number, Length is the bytes left plus 5.
  virtual void ProcessPacket(uint8_t /*Type*/, int32_t /*Length*/, TSSH2DataReader& /*Reader*/) {}
  // Count bytes left the receive buffer (read or skipped by the reader):
  // the SSH-2 channel gives the peer that much window back.
  virtual void DataConsumed(int32_t /*Count*/) {}
  // The most the receive buffer can come to hold before the reader takes
  // bytes out (the SSH-2 channel's receive window): the peer sends no more
  // until then.
  virtual int64_t ReceiveCapacity() { return INT32_MAX; }

  void SetReady();
  void OnError(const WideString& Message);
  bool WaitForReady(uint32_t Milliseconds);
  void SetEOF();
  bool GetClosed();
  int32_t Read(void* Buffer, int32_t Offset, int32_t Count);
  bool Readable(int32_t DataLength, uint32_t Milliseconds);
  int32_t GetDataLength();
  void ClearConnection();
  // Leaves the connection's registry, once, whichever thread comes first.
  void Dispose();
  // Returns when Dispose has finished on whichever thread ran it (at once
  // on that thread itself). Destructors call it after Dispose.
  void WaitForDisposal();

  uint32_t ChannelNumber() const { return FChannelNumber; }
  TQbChannelType ChannelType() const { return FChannelType; }
  bool Ready() const { return FReady.load(); }
  bool GetEOF() const { return FEOF.load(); }
  const WideString& ErrorMessage() const { return FErrorMessage; }
  uint32_t PeerChannelNumber = 0;
  uint32_t WaitTime = 0;

protected:
  TReceiveBuffer& ReceiveBuffer() { return *FReceiveBuffer; }
  // Runs Action with the connection, which cannot be freed meanwhile; false
  // (Action not run) when the channel has left its connection. The channel
  // lock is not held during Action.
  bool UseConnection(const std::function<void(TSshConnection& Connection)>& Action);
  std::atomic<bool> FClosed{false};

private:
  std::atomic<bool> FEOF{false};
  TEvent FReadyEvent{true, false};
  std::atomic<bool> FReady{false};
  WideString FErrorMessage;
  TQbChannelType FChannelType;
  uint32_t FChannelNumber = 0;
  TSshConnection* FConnection;
  std::recursive_mutex FLock;
  std::unique_ptr<TReceiveBuffer> FReceiveBuffer;
  // Set once: the receive thread (the peer's CLOSE) and a copy thread (the
  // local side ending) may dispose of a channel at the same time.
  std::atomic<bool> FDisposed{false};
  std::atomic<std::thread::id> FDisposingThread{};
  std::mutex FDisposalLock;
  std::condition_variable FDisposalDone;
  bool FDisposalFinished = false;  // under FDisposalLock
};

}  // namespace ombrix
