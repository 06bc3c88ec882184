// Entry point shared by the libFuzzer target proxy_reply_fuzz and the replay
// test ProxyReplyFuzzReplay (label mysql_client): arbitrary bytes as a
// proxy's answer to the transport's HTTP CONNECT, SOCKS4 or SOCKS5
// negotiation. The proxy is a peer on a loopback port that, on each
// connection the transport opens (a second one after a proxy's challenge),
// sends the bytes, closes its sending side and reads until the transport
// closes, so every run ends. The only refusal is a SocketException; after a
// successful negotiation the bytes behind the reply are readable.
//
// Input: one option byte (bits 0-1: HTTP, SOCKS4, SOCKS5, SOCKS5 with a
// user; bit 2: resolve locally; bit 3: target given by name; bit 4: IPv6
// target; bit 5: user and agent for HTTP), then the proxy's bytes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "transport/NXVioTcp.h"

namespace ombrix::fuzz {

namespace proxy {

// A listening socket on a loopback port, made once per process.
class Listener {
public:
  Listener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(FSocket, 8) != 0)
      return;
    socklen_t len = sizeof(a);
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
  }
  ~Listener() { ::close(FSocket); }
  int Port() const { return FPort; }

  // Accepts the client's connections until it is done, on each sends the
  // bytes, closes the sending side and reads until the other side closes.
  void Serve(const std::string& bytes, const std::atomic<bool>& clientDone) const {
    for (;;) {
      for (;;) {
        pollfd p{FSocket, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) break;
        // A connection queued before the client finished is still served.
        if (clientDone && ::poll(&p, 1, 0) <= 0) return;
      }
      ServeOne(bytes);
    }
  }

private:
  void ServeOne(const std::string& bytes) const {
    int fd = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      char buf[4096];
      if (::recv(fd, buf, sizeof(buf), 0) <= 0) break;
    }
    ::close(fd);
  }

  int FSocket = -1;
  int FPort = 0;
};

inline const Listener& TheListener() {
  static const Listener listener;
  return listener;
}

}  // namespace proxy

inline void FuzzProxyReply(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const proxy::Listener& listener = proxy::TheListener();
  if (listener.Port() == 0) return;
  const uint8_t opt = data[0];
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  TProxyOptions options;
  options.Hostname = u"127.0.0.1";
  options.Port = listener.Port();
  switch (opt & 3) {
    case 0: options.SocksVersion = TNXSocksVersion::svNoSocks; break;
    case 1: options.SocksVersion = TNXSocksVersion::svSocks4; break;
    default: options.SocksVersion = TNXSocksVersion::svSocks5; break;
  }
  if ((opt & 3) == 3 || (opt & 0x20)) {
    options.Username = u"user";
    options.Password = u"secret";
  }
  options.ResolveDNS = opt & 0x04;
  const WideString host = (opt & 0x08) ? u"localhost" : (opt & 0x10) ? u"::1" : u"127.0.0.1";
  const WideString agent = (opt & 0x20) ? u"Fuzz/1" : u"";

  std::atomic<bool> done{false};
  std::thread peer([&] { listener.Serve(reply, done); });
  {
    TNXVioTcp vio(&options, agent, host, 3306, TIPVersion::ivIPv4);
    try {
      vio.Connect();
      // The bytes behind the reply stay for the application.
      TBytes buf(256);
      for (int i = 0; i < 64; ++i)
        if (vio.ReadNoWait(buf, 0, 256) <= 0) break;
    } catch (const SocketException&) {
    }
    vio.Close();
  }
  done = true;
  peer.join();
}

}  // namespace ombrix::fuzz
