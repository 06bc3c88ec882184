// TSsh2Channel: one channel of the SSH-2 connection protocol (RFC 4254).
// Outgoing data is cut into CHANNEL_DATA messages within the peer's window
// and maximum packet; the local receive window is reopened by WINDOW_ADJUST
// messages as the reader consumes the data, so the receive buffer never
// holds more than the initial window, and data beyond the window breaks the
// connection; EOF and CLOSE end the channel; the peer's answer to an open
// request makes it ready or failed.
//
// Threads: ProcessPacket runs on the connection's receive thread, Transmit
// and the requests on the caller's. No lock of the channel is held while a
// packet is sent, so a sender never blocks the receive thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "security/crypto/QbReaderWriter.h"
#include "security/ssh/QbClient.h"

namespace ombrix {

class TSsh2Connection;

class TSsh2Channel : public TSshChannel {
public:
  // The peer values are filled by the open confirmation when this side
  // opens the channel.
  TSsh2Channel(TSsh2Connection* Connection, TQbChannelType ChannelType, uint32_t PeerChannel, uint32_t RemoteWindow,
               uint32_t RemoteMaxPacket);
  ~TSsh2Channel() override;

  // Sends Count bytes (raises EQbError seTimeoutSession when the peer's
  // window stays shut for the wait time, seCannotSendData when the peer
  // allows no data per packet; any sending failure propagates). A channel
  // closed before or during the call answers the bytes sent so far.
  int32_t Transmit(const TBytes& Buffer, int32_t Offset, int32_t Count) override;
  int32_t Transmit(const void* Buffer, int32_t Count);
  // Sends CHANNEL_CLOSE when still open and ready; ends reading after the
  // buffered data and wakes a waiting Transmit.
  void Close() override;
  void SendEOF();
  // Returns the window the reader has freed once it reaches half the
  // initial window (nothing while keys are re-exchanged).
  void SendWindowAdjust() override;
  void DataConsumed(int32_t Count) override;
  int64_t ReceiveCapacity() override;
  void AfterChannelClosed() override;
  void ProcessPacket(uint8_t Type, int32_t Length, TSSH2DataReader& Reader) override;
  void ProcessChannelOpenResponse(uint8_t Type, TSSH2DataReader& Reader);

  int64_t GetRemainedWindowSize();
  uint32_t RemoteWindow() const { return FRemoteWindow.load(); }
  uint32_t RemoteMaxPacket() const { return FRemoteMaxPacket.load(); }
  int32_t ExitStatus() const { return FExitStatus.load(); }
  TQbTerminalInfo& TerminalInfo() { return FTerminalInfo; }
  // The receive buffer's data-arrival handler (called on the receive thread).
  void SetOnReceiveData(std::function<void(TReceiveBuffer*)> Handler);

  // ---- requests of this side
  void SendEnvironmentVariable(const WideString& Name, const WideString& Value);
  void SendBreak(uint32_t Milliseconds);
  void SendAlive();
  void SendTerminalReq(const TQbTerminalInfo& Info);
  void SendWindowChangeReq(const TQbTerminalInfo& Info);
  void SendShell();
  void SendExec(const WideString& Command);
  void SendSubsystem(const AnsiString& Name);
  void SendExitStatus(int32_t Code);

  // The answers (SUCCESS or FAILURE) to this side's requests that want one
  // arrive in the order of the requests: RepliesReceived counts them so
  // far, WaitForReply waits up to Milliseconds for the answer after the
  // first Count; rrNone when the channel ended or nothing came in time.
  enum class TRequestReply { rrNone, rrSuccess, rrFailure };
  uint32_t RepliesReceived();
  TRequestReply WaitForReply(uint32_t Count, uint32_t Milliseconds);

  // Called when the channel leaves its connection (any thread).
  void SetOnAfterClosed(std::function<void(TSsh2Channel* Sender)> Handler);
  std::function<void(TSsh2Channel* Sender)> OnEndOfData;
  std::function<void(TSsh2Channel* Sender, int32_t& Code)> OnExitStatus;

private:
  void TransmitPacket(const TBytes& Payload);
  void TransmitPacket(const TBytes& Payload, int32_t Offset, int32_t Count);
  void SendRequest(const AnsiString& Name, bool WantReply, const TBytes& Data);
  void ProcessRequest(TSSH2DataReader& Reader);
  void RecordReply(bool Success);
  bool ConnectionOpen();
  int64_t AdjustThreshold() const;
  void TakeWindow(size_t Length);

  const int64_t FInitialWindow;
  int64_t FLocalWindowLeft;  // under FLocalWindowLock: what the peer may still send
  int64_t FUnacked = 0;      // under FLocalWindowLock: read, not yet given back
  std::mutex FLocalWindowLock;
  std::atomic<uint32_t> FRemoteWindow;
  std::atomic<uint32_t> FRemoteMaxPacket;
  TEvent FWindowEvent{true, false};
  std::mutex FWriteLock;  // one Transmit at a time
  // Under FWriteLock: the data message being sent (number, channel, length,
  // data), kept from one Transmit to the next.
  static constexpr size_t DataHeaderSize = 9;
  TBytes FWritePayload;
  // Held from the closed check to the sending of each channel message (data,
  // window adjust, EOF, close): once the close is sent nothing follows it,
  // since the peer may give the channel's number to a new channel.
  std::mutex FSendOrderLock;
  std::atomic<int32_t> FExitStatus{0};
  TQbTerminalInfo FTerminalInfo;
  std::mutex FHandlerLock;
  std::function<void(TSsh2Channel* Sender)> FOnAfterClosed;  // under FHandlerLock
  std::mutex FReplyLock;
  std::condition_variable FReplyEvent;
  std::vector<bool> FReplies;  // under FReplyLock: true for SUCCESS
};

}  // namespace ombrix
