// A TCP peer on a free loopback port for the forwarding tests: each accepted
// connection is served on its own thread as an echo, a generator of N
// pattern bytes, or a sink that answers the byte count it read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::test {

// The byte at Index of the generator's stream.
inline uint8_t PatternByte(uint64_t Index) { return static_cast<uint8_t>((Index * 131 + (Index >> 13)) & 0xFF); }

// The constructor listens and starts an acceptor thread; that thread hands each connection to a
// Serve thread, and the destructor ends and joins them all. Counters are atomic, so a test can
// poll them while connections run. Sockets and server threads are kept until destruction, even for
// connections that have ended.
class TTcpPeer {
public:
  enum class TMode : uint8_t { tmEcho, tmGenerator, tmSink };

  explicit TTcpPeer(TMode Mode, uint64_t GeneratorBytes = 0) : FMode(Mode), FGeneratorBytes(GeneratorBytes) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
    // On failure Port() stays 0 and no acceptor starts.
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FListen, 64) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~TTcpPeer() {
    FStop = true;
    if (FListen >= 0) ::shutdown(FListen, SHUT_RDWR);
    // Once the acceptor is joined, no new socket or server thread can appear, so the loops below
    // see the final lists.
    if (FAcceptor.joinable()) FAcceptor.join();
    if (FListen >= 0) ::close(FListen);
    std::lock_guard<std::mutex> g(FLock);
    // Shutdown wakes threads blocked in recv or send; the descriptors are closed only after the
    // joins, so no thread uses a reused number.
    for (int s : FSockets) ::shutdown(s, SHUT_RDWR);
    for (std::thread& t : FServers) t.join();
    for (int s : FSockets) ::close(s);
  }
  TTcpPeer(const TTcpPeer&) = delete;
  TTcpPeer& operator=(const TTcpPeer&) = delete;

  int Port() const { return FPort; }
  int Accepted() const { return FAccepted.load(); }
  // Connections whose peer has ended (the server side saw EOF).
  int Ended() const { return FEnded.load(); }

  // A port nothing listens on (bound once, then closed).
  static int ClosedPort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

private:
  void AcceptLoop() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      // The 200 ms limit makes the loop look at FStop again even when nobody connects.
      if (::poll(&p, 1, 200) <= 0) continue;
      const int s = ::accept(FListen, nullptr, nullptr);
      if (s < 0) continue;
      ++FAccepted;
      std::lock_guard<std::mutex> g(FLock);
      FSockets.push_back(s);
      FServers.emplace_back([this, s] { Serve(s); });
    }
  }
  static bool SendAll(int s, const uint8_t* b, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
      // end the process; send may also take only part of the block.
      const ssize_t w = ::send(s, b, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      b += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  void Serve(int s) {
    std::vector<uint8_t> buf(65536);
    if (FMode == TMode::tmGenerator) {
      for (uint64_t sent = 0; sent < FGeneratorBytes;) {
        // For 300000 bytes this gives four blocks of 65536 and a last one of 37856.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), FGeneratorBytes - sent));
        for (size_t i = 0; i < n; ++i) buf[i] = PatternByte(sent + i);
        if (!SendAll(s, buf.data(), n)) break;
        sent += n;
      }
      ::shutdown(s, SHUT_WR);
    }
    uint64_t total = 0;
    // A generator comes here too, after ending its sending side, so Ended() counts it only when
    // the peer has finished.
    for (;;) {
      const ssize_t r = ::recv(s, buf.data(), buf.size(), 0);
      if (r <= 0) break;
      total += static_cast<uint64_t>(r);
      if (FMode == TMode::tmEcho && !SendAll(s, buf.data(), static_cast<size_t>(r))) break;
    }
    // The count goes out only after the read loop ends, so a client must shut down its sending
    // side and keep reading to get it.
    if (FMode == TMode::tmSink) {
      const std::string answer = std::to_string(total) + "\n";
      SendAll(s, reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
    }
    ++FEnded;
    ::shutdown(s, SHUT_RDWR);
  }

  TMode FMode;
  uint64_t FGeneratorBytes;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::atomic<int> FEnded{0};
  std::thread FAcceptor;
  std::mutex FLock;
  std::vector<int> FSockets;
  std::vector<std::thread> FServers;
};

}  // namespace ombrix::test
