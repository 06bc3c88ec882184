// A web server on loopback for the fuzz targets of the HTTP client: it
// answers the requests it reads with the answers of the current script, in
// the order the requests arrive, and acts as the HTTP proxy the client is
// pointed at, so that no request leaves the machine whatever host an answer
// redirects to (a CONNECT is answered "200" at once and the connection then
// carries the request). Each connection gets one answer and is then closed,
// as the client opens a connection per request. Requests whose line holds a
// held marker (the tunnel's start request) get no answer until the script
// ends. When the answers run out, a connection is closed unanswered. Run
// serves one script: it closes every connection and waits for their threads
// before it returns, so no answer of one input reaches the next.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::fuzz {

class TScriptHttpServer {
public:
  // The server of this process, listening from its first use.
  static TScriptHttpServer& Get() {
    static TScriptHttpServer* server = new TScriptHttpServer();
    return *server;
  }

  int Port() const { return FPort; }

  // Serves answers (and holds requests whose line contains held, when not
  // empty) while client runs.
  void Run(std::vector<std::string> answers, const std::string& held, const std::function<void()>& client) {
    {
      std::lock_guard<std::mutex> g(FLock);
      FAnswers.assign(answers.begin(), answers.end());
      FHeld = held;
      FServing = true;
    }
    client();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> g(FLock);
      FServing = false;
      for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
      threads.swap(FThreads);
    }
    FEnded.notify_all();
    for (std::thread& t : threads) t.join();
    std::lock_guard<std::mutex> g(FLock);
    for (int fd : FOpen) ::close(fd);
    FOpen.clear();
  }

private:
  TScriptHttpServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 64) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      __builtin_trap();
    FPort = ntohs(a.sin_port);
    std::thread([this] { Accept(); }).detach();
  }

  void Accept() {
    for (;;) {
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> g(FLock);
      if (!FServing) {
        ::close(fd);
        continue;
      }
      FOpen.push_back(fd);
      FThreads.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // One request's head (up to the blank line) and its body by
  // Content-Length; false when the connection ends first.
  static bool ReadRequest(int fd, std::string& buffer, std::string& head) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > 65536 || !ReadMore(fd, buffer)) return false;
    }
    head = buffer.substr(0, end + 4);
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    if (length > (size_t{4} << 20)) return false;
    while (buffer.size() < end + 4 + length)
      if (!ReadMore(fd, buffer)) return false;
    buffer.erase(0, end + 4 + length);
    return true;
  }

  static bool ReadMore(int fd, std::string& buffer) {
    char piece[16384];
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return false;
    buffer.append(piece, static_cast<size_t>(n));
    return true;
  }

  static void Send(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Serve(int fd) {
    std::string buffer, head;
    while (ReadRequest(fd, buffer, head)) {
      if (head.rfind("CONNECT ", 0) == 0) {
        Send(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        continue;
      }
      std::string answer;
      {
        std::unique_lock<std::mutex> g(FLock);
        const std::string line = head.substr(0, head.find("\r\n"));
        if (!FHeld.empty() && line.find(FHeld) != std::string::npos) {
          // Answered by the end of the script only.
          FEnded.wait(g, [this] { return !FServing; });
          return;
        }
        if (FAnswers.empty()) break;
        answer = std::move(FAnswers.front());
        FAnswers.pop_front();
      }
      // One answer per connection (the client opens one per request): the
      // end of the answer is the end of the stream, so that an answer
      // without a length, or with a wrong one, ends at once.
      Send(fd, answer);
      break;
    }
    // The connection ends; its number stays taken until Run closes it, so
    // that no shutdown there reaches a number reused meanwhile.
    ::shutdown(fd, SHUT_RDWR);
  }

  int FListen = -1;
  int FPort = 0;
  std::mutex FLock;
  std::condition_variable FEnded;
  std::deque<std::string> FAnswers;
  std::string FHeld;
  bool FServing = false;
  std::vector<int> FOpen;
  std::vector<std::thread> FThreads;
};

}  // namespace ombrix::fuzz
