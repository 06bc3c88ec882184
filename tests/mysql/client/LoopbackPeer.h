// A scripted peer on a loopback port for the transport tests: it accepts one
// connection and runs a script on it (reading what the client sent, answering
// bytes, possibly in pieces), on a thread of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::test {

class LoopbackPeer {
public:
  using Script = std::function<void(int fd)>;

  // Serves `connections` connections one after the other, each with the
  // script; `concurrent` serves each on a thread of its own as it comes.
  explicit LoopbackPeer(Script script, bool ipv6 = false, int connections = 1, bool concurrent = false)
      : FScript(std::move(script)), FConnections(connections), FConcurrent(concurrent) {
    FListener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      FOk = ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      FOk = ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    FOk = FOk && ::listen(FListener, 4) == 0;
    sockaddr_storage s{};
    socklen_t len = sizeof(s);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&s), &len);
    FPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&s)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&s)->sin_port);
    FThread = std::thread([this] { Run(); });
  }

  ~LoopbackPeer() {
    Stop();
    ::close(FListener);
  }

  bool Ok() const { return FOk; }
  // Waits until the script has run (or the peer gave up waiting).
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  // Stops waiting for a connection that will never come.
  void Stop() {
    FStop = true;
    Join();
  }
  int Port() const { return FPort; }

  // Helpers for scripts.
  static void Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads exactly n bytes (or what arrives before the peer closes / 5 s pass).
  static std::string Recv(int fd, size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      ssize_t got = ::recv(fd, buf, std::min(sizeof(buf), n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // Reads until the text ends with `terminator`.
  static std::string RecvUntil(int fd, const std::string& terminator) {
    std::string out;
    while (out.size() < 65536 &&
           (out.size() < terminator.size() ||
            out.compare(out.size() - terminator.size(), terminator.size(), terminator) != 0)) {
      std::string c = Recv(fd, 1);
      if (c.empty()) break;
      out += c;
    }
    return out;
  }
  static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Whether ::1 can be bound here (IPv6 on the loopback interface).
  static bool HaveIPv6Loopback() {
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
  }
  // Whether 127.0.0.2 can be bound: every address of 127/8 is the loopback
  // interface's on Linux, so a client can connect from a second address.
  static bool HaveSecondIPv4Loopback() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000002);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(s);
    return ok;
  }
  // Waits for the condition, at most 20 s.
  template <class F>
  static bool WaitUntil(F&& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

private:
  void Run() {
    std::vector<std::thread> served;
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(FListener, nullptr, nullptr);
      if (fd < 0) continue;
      if (FConcurrent) {
        served.emplace_back([this, fd] {
          FScript(fd);
          ::close(fd);
        });
      } else {
        FScript(fd);
        ::close(fd);
      }
      if (--FConnections == 0) break;
    }
    for (auto& t : served) t.join();
  }

  Script FScript;
  int FConnections;
  bool FConcurrent = false;
  int FListener = -1;
  int FPort = 0;
  bool FOk = false;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace ombrix::test
