// What the HTTP tests share: a web handler over the TCP transport that counts
// what it receives, and the python3 peers of scripts/ started on a loopback
// port and stopped by their pid.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/SourceDir.h"
#include "http/NXHttp.h"
#include "security/tls/OpenSSLPeer.h"
#include "transport/NXVioTcp.h"

namespace ombrix::test {

class TTcpWebHandler : public TNXWebHandler {
public:
  explicit TTcpWebHandler(int port) : FVio(nullptr, u"", u"127.0.0.1", port, TIPVersion::ivIPv4) {
    FVio.SetTimeout(30);
    FVio.Connect();
  }
  const char* ClassName() const override { return "TTcpWebHandler"; }
  int64_t Received() const { return FReceived.load(); }
  int Receives() const { return FReceives.load(); }
  void Send(const std::string& s) { Write(TBytes(s.begin(), s.end())); }

protected:
  int32_t DirectWrite(const TBytes& buffer, int32_t offset, int32_t count) override {
    return FVio.Write(buffer, offset, count);
  }
  bool IsValid() override { return FVio.GetConnected(); }
  [[noreturn]] void RaiseLastError() override {
    if (FVio.LastError().empty()) throw SocketException("The connection was closed by the peer");
    throw SocketException(FVio.LastError(), FVio.LastErrorCode());
  }
  int32_t ReadNoWait(TBytes& buffer, int32_t offset, int32_t count) override {
    const int32_t n = FVio.ReadNoWait(buffer, offset, count);
    if (n > 0) {
      FReceived += n;
      ++FReceives;
    }
    return n;
  }

private:
  TNXVioTcp FVio;
  std::atomic<int64_t> FReceived{0};
  std::atomic<int> FReceives{0};
};

// A python3 peer from scripts/ that writes its ports to a file once it
// listens (each perhaps after its listener's name); stopped by its pid when
// the object goes.
class TPythonPeer {
public:
  TPythonPeer(const std::string& script, std::vector<std::string> args = {}) {
    char tmpl[] = "/tmp/ombrix_http_XXXXXX";
    if (::mkdtemp(tmpl)) FDir = tmpl;
    if (FDir.empty()) return;
    std::vector<std::string> argv = {"python3", SourceDir() + "/scripts/" + script, "--ready",
                                     FDir + "/port"};
    argv.insert(argv.end(), args.begin(), args.end());
    FProcess = std::make_unique<TChildProcess>(argv, FDir + "/log");
    // The port file appears once the peer listens (bounded wait).
    for (int i = 0; i < 3000 && FPort == 0 && FProcess->Running(); ++i) {
      std::ifstream in(FDir + "/port");
      int port = 0;
      if (NextPort(in, port) && port > 0) FPort = port;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TPythonPeer() {
    FProcess.reset();
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  int Port() const { return FPort; }
  // The n-th port of a peer that listens on several (0: Port()).
  int Port(int n) const {
    std::ifstream in(FDir + "/port");
    int port = 0;
    for (int i = 0; i <= n; ++i)
      if (!NextPort(in, port)) return 0;
    return port;
  }
  std::string Log() const { return ReadFile(FDir + "/log"); }

private:
  // The next number of the port file (a listener's name before it is
  // passed over).
  static bool NextPort(std::istream& in, int& port) {
    for (std::string word; in >> word;)
      if (!word.empty() && word.size() < 6 && word.find_first_not_of("0123456789") == std::string::npos) {
        port = std::atoi(word.c_str());
        return true;
      }
    return false;
  }

  std::string FDir;
  std::unique_ptr<TChildProcess> FProcess;
  int FPort = 0;
};

// A test CA (RSA, as the driver's TLS handler offers only suites for RSA
// certificates) with two server certificates it signed: one for localhost
// and 127.0.0.1, one for another name; a revocation list of the CA and a
// file of 300000 bytes (big.crl). Made with openssl in a temporary folder.
class TTestCA {
public:
  TTestCA() {
    char tmpl[] = "/tmp/ombrix_httpca_XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    FDir = tmpl;
    const std::string d = FDir;
    FOk = Shell("cd " + d + " && openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                "-subj /CN=OmbrixTestCA -keyout ca.key -out ca.pem >/dev/null 2>&1") &&
          Leaf("localhost", "DNS:localhost,IP:127.0.0.1") && Leaf("other", "DNS:other.example") &&
          Shell("cd " + d + " && touch index.txt && echo 01 > crlnumber && printf '"
                "[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\ncrlnumber=crlnumber\\ndefault_md=sha256\\n"
                "default_crl_days=2\\n' > ca.cnf && openssl ca -config ca.cnf -gencrl -keyfile ca.key "
                "-cert ca.pem -out list.crl >/dev/null 2>&1 && head -c 300000 /dev/zero > big.crl");
  }
  ~TTestCA() {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  bool Ok() const { return FOk; }
  std::string Path(const std::string& name) const { return FDir + "/" + name; }

private:
  static bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
  bool Leaf(const std::string& name, const std::string& san) {
    const std::string d = FDir;
    return Shell("cd " + d + " && openssl req -new -newkey rsa:2048 -nodes -subj /CN=" +
                 name + " -keyout " + name + ".key -out " + name + ".csr >/dev/null 2>&1 && printf "
                 "'subjectAltName=" + san + "\\nbasicConstraints=CA:FALSE\\n' > " + name +
                 ".ext && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                 "-days 2 -sha256 -extfile " + name + ".ext -out " + name + ".pem >/dev/null 2>&1");
  }
  std::string FDir;
  bool FOk = false;
};

}  // namespace ombrix::test
