// One end of a TLS connection in the handshake tests: a secure controller
// whose records travel over a connected socket the endpoint owns.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "mysql/client/LoopbackPeer.h"
#include "security/tls/QbSecureController.h"

namespace ombrix::test {

class TControllerEndpoint {
public:
  explicit TControllerEndpoint(int socket) : FSocket(socket) {}
  TControllerEndpoint(const TControllerEndpoint&) = delete;
  TControllerEndpoint& operator=(const TControllerEndpoint&) = delete;
  ~TControllerEndpoint() {
    Controller.reset();
    if (FSocket >= 0) ::close(FSocket);
  }

  // Makes the controller; records go out with send and come in as soon as
  // the socket has them (nothing after 20 seconds reads as the end).
  void Start(TQbSecurityOptions& options, const THandshakeLayerClass* layer) {
    Controller = std::make_unique<TSecureController>(options, layer);
    Controller->OnSendData = [this](const uint8_t* data, int32_t offset, int32_t count) {
      LoopbackPeer::Send(FSocket, std::string(reinterpret_cast<const char*>(data) + offset, size_t(count)));
    };
    Controller->OnReceiveRemoteData = [this](uint8_t* data, int32_t offset, int32_t count) -> int32_t {
      pollfd p{FSocket, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) return 0;
      const ssize_t n = ::recv(FSocket, data + offset, size_t(count), 0);
      return n > 0 ? int32_t(n) : 0;
    };
  }

  void Write(const std::string& text) {
    Controller->WriteData(reinterpret_cast<const uint8_t*>(text.data()), 0, int32_t(text.size()));
  }
  // Reads until the text ends with a line feed; what came, or less at the end.
  std::string ReadLine() {
    std::string line;
    uint8_t buffer[4096];
    while (line.empty() || line.back() != '\n') {
      const int32_t n = Controller->ReadData(buffer, 0, sizeof buffer);
      if (n <= 0) break;
      line.append(reinterpret_cast<char*>(buffer), size_t(n));
    }
    return line;
  }

  std::unique_ptr<TSecureController> Controller;

protected:
  int FSocket;
};

}  // namespace ombrix::test
