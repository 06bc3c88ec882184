// openssl s_server and s_client as peers of the hello tests: a throwaway
// certificate or test CA in a temporary folder, a process started on a free
// loopback port and stopped by its pid, and record-level reads and writes on
// a socket.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "mysql/client/LoopbackPeer.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix::test {

// A temporary folder, removed with everything in it, where openssl commands
// make the files a test needs. Run executes a shell script inside it with its
// output discarded and tells whether every step succeeded.
class TOpenSSLFolder {
public:
  explicit TOpenSSLFolder(const char* prefix) {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    if (::mkdtemp(tmpl.data())) FDir = tmpl;
  }
  ~TOpenSSLFolder() {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  TOpenSSLFolder(const TOpenSSLFolder&) = delete;
  TOpenSSLFolder& operator=(const TOpenSSLFolder&) = delete;
  bool Run(const std::string& script) {
    FOk = !FDir.empty() && std::system(("(cd " + FDir + " && " + script + ") >/dev/null 2>&1").c_str()) == 0;
    return FOk;
  }
  bool Ok() const { return FOk; }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }

private:
  std::string FDir;
  bool FOk = false;
};

// A temporary folder with a self-signed P-256 certificate and its key.
class TOpenSSLCertificate : public TOpenSSLFolder {
public:
  TOpenSSLCertificate() : TOpenSSLFolder("ombrix_tls") {
    Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost "
        "-keyout key.pem -out cert.pem");
  }
  std::string Cert() const { return Path("cert.pem"); }
  std::string Key() const { return Path("key.pem"); }
};

// A leaf certificate a test CA signs: its file stem (Name.pem, Name.key),
// the key argument of `openssl req -newkey`, the subject's common name and
// the extension file it is signed with.
struct TLeafCertificate {
  std::string Name, NewKey, CommonName, Extensions;
};

// A throwaway RSA CA (ca.pem, ca.key) with the given common name and the
// leaves it signs, in a temporary folder. setup: shell steps run first (they
// write the extension files); extra: steps run last.
class TOpenSSLTestCA : public TOpenSSLFolder {
public:
  TOpenSSLTestCA(const char* prefix, const std::string& caName, const std::string& setup,
          const std::vector<TLeafCertificate>& leaves, const std::string& extra = "")
      : TOpenSSLFolder(prefix) {
    std::string script = setup + " && openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj '/CN=" + caName +
                         "' -keyout ca.key -out ca.pem -addext basicConstraints=critical,CA:TRUE "
                         "-addext keyUsage=critical,keyCertSign,cRLSign && ";
    for (const TLeafCertificate& l : leaves)
      script += "openssl req -newkey " + l.NewKey + " -nodes -subj /CN=" + l.CommonName + " -keyout " + l.Name +
                ".key -out " + l.Name + ".csr && openssl x509 -req -in " + l.Name +
                ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + l.Extensions + " -out " + l.Name +
                ".pem && ";
    Run(script + (extra.empty() ? "" : extra + " && ") + "true");
  }
  // The certificate Name.pem with the private key of Name.key.
  std::unique_ptr<TQbCertificate> LoadCertificate(const std::string& name) const {
    auto certificate = std::make_unique<TQbCertificate>();
    certificate->ImportFrom(AnsiString(Path(name + ".pem")));
    TQbKey key;
    key.ImportFrom(AnsiString(Path(name + ".key")));
    certificate->GetKey()->Assign(key);
    return certificate;
  }
};

// A loopback port free at the time of asking.
inline int FreeLoopbackPort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
    socklen_t len = sizeof(a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

// A child process with both outputs into a file, stopped (and reaped) by its
// pid. Its stdin is a pipe that stays open and silent until Stop (openssl's
// s_server quits at the end of its input).
class TChildProcess {
public:
  TChildProcess(const std::vector<std::string>& args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int input[2] = {-1, -1};
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    FInput = input[1];
    FPid = ::fork();
    if (FPid == 0) {
      int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(input[0], 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(input[0]);
  }
  ~TChildProcess() { Stop(); }
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  bool Started() const { return FPid > 0; }
  // Writes text to the process's standard input.
  bool WriteInput(const std::string& text) {
    return FInput >= 0 && ::write(FInput, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // True while the process runs.
  bool Running() {
    if (FPid <= 0) return false;
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    return true;
  }
  // Sends a signal to the process while it runs.
  void Signal(int signal) {
    if (FPid > 0) ::kill(FPid, signal);
  }
  // SIGTERM, then SIGKILL when it has not ended within two seconds.
  void Stop() {
    if (FInput >= 0) ::close(FInput);
    FInput = -1;
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (!Running()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

private:
  pid_t FPid = -1;
  int FInput = -1;
};

// Connects to 127.0.0.1:port, retrying while the peer starts (at most
// timeoutMs); -1 when it never accepted.
inline int ConnectLoopback(int port, int timeoutMs = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return s;
    ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

inline void SendAll(int fd, const std::vector<uint8_t>& bytes) {
  LoopbackPeer::Send(fd, std::string(bytes.begin(), bytes.end()));
}

// Exactly n bytes, or fewer when the peer closes or stays silent.
inline std::vector<uint8_t> RecvExactly(int fd, size_t n) {
  const std::string s = LoopbackPeer::Recv(fd, n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// One TLS record: its 5-byte header, then the fragment (empty type 0 when
// the peer closed first).
struct TRecord {
  uint8_t Type = 0;
  uint8_t Major = 0, Minor = 0;
  std::vector<uint8_t> Fragment;
};

inline TRecord RecvRecord(int fd) {
  TRecord r;
  const std::vector<uint8_t> h = RecvExactly(fd, 5);
  if (h.size() != 5) return r;
  const size_t length = (size_t(h[3]) << 8) | h[4];
  r.Fragment = RecvExactly(fd, length);
  if (r.Fragment.size() != length) return r;
  r.Type = h[0];
  r.Major = h[1];
  r.Minor = h[2];
  return r;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// openssl s_server with the given arguments after its accept address and
// its output in outputFile, on a loopback port the system gives it when it
// binds: port is the one of its "ACCEPT 127.0.0.1:<port>" line, 0 when that
// line did not come within timeoutMs (the process is then stopped). A port
// picked free before the start may be taken by another process before
// s_server binds it; s_server then fails, and a connection to that port
// reaches the other process's server instead.
inline std::unique_ptr<TChildProcess> StartSServer(const std::vector<std::string>& options,
                                                   const std::string& outputFile, int& port,
                                                   int timeoutMs = 20000) {
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0"};
  args.insert(args.end(), options.begin(), options.end());
  // Emptied first: the output of an earlier server in the same file must
  // not be read as this one's before the child truncates it.
  const int emptied = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (emptied >= 0) ::close(emptied);
  auto process = std::make_unique<TChildProcess>(args, outputFile);
  port = 0;
  const std::string accept = "ACCEPT 127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (process->Running() && std::chrono::steady_clock::now() < until) {
    const std::string text = ReadFile(outputFile);
    const size_t at = text.find(accept);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port = std::atoi(text.c_str() + at + accept.size());
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port <= 0) {
    port = 0;
    process->Stop();
  }
  return process;
}

// openssl s_server on a loopback port of its own (three tries), with the
// given arguments after the accept address and its output in outputFile. A
// first connection proves it listens: it is closed at once, or with
// keepFirst kept for the test's first Connect.
class TOpenSSLServer {
public:
  TOpenSSLServer(const std::vector<std::string>& options, const std::string& outputFile, bool keepFirst = false)
      : FOutput(outputFile) {
    for (int attempt = 0; attempt < 3 && !FProcess; ++attempt) {
      FProcess = StartSServer(options, FOutput, Port);
      const int probe = Port > 0 ? ConnectLoopback(Port, 5000) : -1;
      if (probe < 0) {
        FProcess.reset();
      } else if (keepFirst) {
        FSocket = probe;
      } else {
        ::close(probe);
      }
    }
  }
  ~TOpenSSLServer() {
    if (FSocket >= 0) ::close(FSocket);
  }
  TOpenSSLServer(const TOpenSSLServer&) = delete;
  TOpenSSLServer& operator=(const TOpenSSLServer&) = delete;

  bool Started() const { return FProcess != nullptr; }
  // The connection kept at start, then fresh ones (-1 when none came).
  int Connect() {
    if (FSocket >= 0) {
      const int s = FSocket;
      FSocket = -1;
      return s;
    }
    return ConnectLoopback(Port, 5000);
  }
  std::string Output() const { return ReadFile(FOutput); }
  bool Input(const std::string& text) { return FProcess->WriteInput(text); }
  void Signal(int signal) { FProcess->Signal(signal); }

  int Port = 0;

private:
  std::unique_ptr<TChildProcess> FProcess;
  std::string FOutput;
  int FSocket = -1;
};

}  // namespace ombrix::test
