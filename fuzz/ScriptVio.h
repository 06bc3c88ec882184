// A transport for the fuzz targets of the SSH client: it hands out what a
// server sends (the fuzz input) and takes whatever the client writes. The
// bytes from Held on wait until Release, so that a target can set up its
// side (open channels) before the server's later messages arrive on the
// receive thread. After the last byte a read answers nothing and reports
// the end, so that the client sees the server hang up; so does a read of the
// held bytes before the release (reads never wait: WaitForData does).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "transport/NXVio.h"

namespace ombrix::fuzz {

class TScriptVio final : public TNXVio {
public:
  TScriptVio(const uint8_t* data, size_t size, size_t held = SIZE_MAX)
      : FData(data), FSize(size), FHeld(std::min(held, size)) {}
  ~TScriptVio() override {
    try {
      Close();
    } catch (...) {
    }
  }

  void Connect() override { TryConnect(); }
  bool GetConnected() override { return true; }

  // Lets the held bytes through.
  void Release() {
    {
      std::lock_guard<std::mutex> g(FMutex);
      FHeld = FSize;
    }
    FChanged.notify_all();
  }

  bool WaitForData(int32_t timeout) override {
    std::unique_lock<std::mutex> g(FMutex);
    auto ready = [this] { return FPos < FHeld || FHeld == FSize || FStopped; };
    if (timeout < 0)
      FChanged.wait(g, ready);
    else
      FChanged.wait_for(g, std::chrono::milliseconds(timeout), ready);
    // At the end (or once closed) the next read reports it.
    return ready();
  }

  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    std::lock_guard<std::mutex> g(FMutex);
    // Never waits: a read of the held part before the release finds the
    // end, as a server that hung up.
    const size_t n = std::min(FHeld - FPos, static_cast<size_t>(std::max(count, 0)));
    if (n == 0) {
      SetLastError(u"end of the server's script", 104);
      return 0;
    }
    ClearLastError();
    std::memcpy(buffer.data() + offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }

  int32_t WriteNoWait(const TBytes&, int32_t, int32_t count) override {
    if (IsClosedFlagSet()) {
      SetLastError(u"closed", 32);
      return 0;
    }
    Written += static_cast<size_t>(count);
    return count;
  }

  size_t Written = 0;

protected:
  void BeforeClosing() override {
    {
      std::lock_guard<std::mutex> g(FMutex);
      FStopped = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  const uint8_t* FData;
  size_t FSize;
  size_t FHeld;
  size_t FPos = 0;
  bool FStopped = false;
};

}  // namespace ombrix::fuzz
