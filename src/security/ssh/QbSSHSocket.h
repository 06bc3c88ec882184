// TPlainSocket: the SSH client's place between an open byte-stream transport
// and the packet layer. It owns the receive buffer, offers blocking reads
// while the connection is set up, and afterwards runs an asynchronous read
// loop that hands every arrival to a TDataHandler until the transport closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "security/ssh/QbDataHandler.h"
#include "transport/NXVio.h"

namespace ombrix {

class TPlainSocket {
public:
  // Takes over the transport's close event (the previous handler is chained
  // and given back when the socket is destroyed). Neither object is owned.
  TPlainSocket(TNXVio* Transport, TDataHandler* DataHandler);
  ~TPlainSocket();
  TPlainSocket(const TPlainSocket&) = delete;
  TPlainSocket& operator=(const TPlainSocket&) = delete;

  // Writes all bytes or raises SocketException with the transport's error.
  int32_t Write(const TBytes& Buffer, int32_t Offset, int32_t Count);
  // Blocking read for the set-up phase: Count < 1 returns unread data at
  // once or whatever one receive brings; Count >= 1 reads exactly Count more
  // bytes. Raises SocketException or seSocketClosed when nothing arrives.
  TDataPacket& SyncRead(int32_t Count);
  // Arms one asynchronous receive; the completion re-arms itself.
  void RepeatAsyncRead();
  void Close();
  bool GetClosed();
  bool IsClosedFlagSet() const { return FClosed.load(); }

  TDataPacket& Buffer() { return FBuffer; }
  TNXVio* Transport() const { return FTransport; }
  void SetDataHandler(TDataHandler* Handler) { FDataHandler = Handler; }

private:
  void RepeatCallback();
  void DoOnClose(TNXVio* Sender);
  // Reads Count bytes after the write position with repeated receive
  // attempts; raises SocketException when one brings nothing.
  void ReadExactly(int32_t Count);
  [[noreturn]] void RaiseTransportError();

  TDataPacket FBuffer;
  std::recursive_mutex FLock;
  TNXVio* FTransport;
  TNXVioNotifyEvent FPreviousOnClose;
  std::atomic<bool> FOwnCloseHandlerRan{false};
  TDataHandler* FDataHandler;
  std::atomic<bool> FClosed{false};
};

}  // namespace ombrix
