// The TCP transport switched to TLS through the OpenSSL library loaded at
// run time, against openssl s_server on loopback with certificates made
// here: the handshake with the host name sent and checked, data both ways,
// a wrong CA and a wrong host name refused, and a write to a peer that went
// away failing without SIGPIPE.
#include <gtest/gtest.h>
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
#include <string>
#include <thread>
#include <vector>

#include "transport/NXVioTcpSSL.h"

namespace ombrix {
namespace {

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveOpenSSL() {
  return Run("command -v openssl") && TNXVioTcpSSL::InitSSLLib(true);
}

// Certificates of a test CA, a server certificate that names "localhost"
// only, and an unrelated CA.
class Certificates {
public:
  Certificates() {
    char tmpl[] = "/tmp/ombrix-tls-XXXXXX";
    Dir = ::mkdtemp(tmpl);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    Ok = Run("cd " + Dir + " && openssl req -x509" + ec + "-keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA") &&
         Run("cd " + Dir + " && openssl req -x509" + ec +
             "-keyout other.key -out other.pem -days 2 -subj /CN=OtherCA") &&
         Run("cd " + Dir + " && openssl req" + ec + "-keyout srv.key -out srv.csr -subj /CN=localhost") &&
         Run("cd " + Dir + " && printf 'subjectAltName=DNS:localhost\\n' > ext.cnf && openssl x509 -req "
             "-in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf");
  }
  ~Certificates() { std::filesystem::remove_all(Dir); }
  std::string Path(const char* name) const { return Dir + "/" + name; }

  std::string Dir;
  bool Ok = false;
};

int FreePort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// openssl s_server in the line-reversing mode, its output (stdout and
// stderr) collected; stopped by its own process id.
class SServer {
public:
  SServer(const Certificates& certs, int port) : Port(port) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      const std::string accept = "127.0.0.1:" + std::to_string(port);
      const std::string cert = certs.Path("srv.pem"), key = certs.Path("srv.key");
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(), "-key",
               key.c_str(), "-rev", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    FOut = fds[0];
    // Ready when it says so (bounded wait).
    Ready = WaitFor("ACCEPT");
  }
  ~SServer() { Stop(); }
  void Stop() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      int status;
      ::waitpid(Pid, &status, 0);
      Pid = -1;
    }
    if (FOut >= 0) ::close(FOut);
    FOut = -1;
  }
  // Reads the server's output until it holds text (at most 10 seconds).
  bool WaitFor(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Output.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || FOut < 0) return false;
      pollfd p{FOut, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n <= 0) return false;
      Output.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  int Port;
  pid_t Pid = -1;
  bool Ready = false;
  std::string Output;

private:
  int FOut = -1;
};

struct Handshake {
  const char* Name;
  const char* Host;
  const char* CA;
  bool Accepted;
};

TEST(NXVioTcpSSL, HandshakesWithOpenSslServer) {
  if (!HaveOpenSSL()) GTEST_SKIP() << "openssl or libssl.so.3 is not available";
  Certificates certs;
  ASSERT_TRUE(certs.Ok);
  const Handshake cases[] = {
      {"the CA and the name", "localhost", "ca.pem", true},
      {"another CA", "localhost", "other.pem", false},
      // The certificate names "localhost" only, not the address.
      {"a name the certificate lacks", "127.0.0.1", "ca.pem", false},
  };
  for (const Handshake& c : cases) {
    SCOPED_TRACE(c.Name);
    SServer server(certs, FreePort());
    ASSERT_TRUE(server.Ready) << server.Output;
    TNXVioTcpSSL vio(Utf8ToWide(c.Host), server.Port, u"", u"", Utf8ToWide(certs.Path(c.CA)), u"", u"",
                     TIPVersion::ivIPv4);
    vio.Connect();
    if (!c.Accepted) {
      try {
        vio.SetIsSecure(true);
        ADD_FAILURE() << "the handshake was accepted";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("SSL_do_handshake = "), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Server certificate not accepted"), std::string::npos) << e.what();
      }
      EXPECT_FALSE(vio.GetIsSecure());
      continue;
    }
    vio.SetIsSecure(true);
    EXPECT_TRUE(vio.GetIsSecure());
    void* cert = vio.GetPeerCertificate();
    EXPECT_NE(cert, nullptr);
    TNXVioTcpSSL::FreePeerCertificate(cert);
    // Data both ways: the server answers each line reversed.
    const std::string line = "hello over tls\n";
    TBytes out(line.begin(), line.end());
    ASSERT_EQ(vio.Write(out, 0, static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
    TBytes in(out.size());
    ASSERT_EQ(vio.Read(in, 0, static_cast<int32_t>(in.size())), static_cast<int32_t>(in.size()));
    EXPECT_EQ(std::string(in.begin(), in.end()), "slt revo olleh\n");
    vio.Close();
  }
}

// The first bytes a client sends to a plain listener: its hello.
std::string ClientHello(const char* host) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(l);
    return std::string();
  }
  TNXVioTcpSSL vio(Utf8ToWide(host), ntohs(a.sin_port), u"", u"", u"", u"", u"", TIPVersion::ivIPv4);
  vio.Connect();
  std::string hello;
  std::thread peer([&] {
    int s = ::accept(l, nullptr, nullptr);
    pollfd p{s, POLLIN, 0};
    char buf[4096];
    if (s >= 0 && ::poll(&p, 1, 10000) > 0) {
      const ssize_t n = ::recv(s, buf, sizeof buf, 0);
      if (n > 0) hello.assign(buf, static_cast<size_t>(n));
    }
    if (s >= 0) ::close(s);  // the handshake ends here
  });
  EXPECT_THROW(vio.SetIsSecure(true), Exception);
  peer.join();
  ::close(l);
  return hello;
}

TEST(NXVioTcpSSL, TheHelloNamesTheHostButNoAddress) {
  if (!HaveOpenSSL()) GTEST_SKIP() << "openssl or libssl.so.3 is not available";
  const std::string named = ClientHello("localhost");
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named[0], '\x16');  // a handshake record
  EXPECT_NE(named.find("localhost"), std::string::npos);
  const std::string address = ClientHello("127.0.0.1");
  ASSERT_FALSE(address.empty());
  EXPECT_EQ(address.find("127.0.0.1"), std::string::npos);
}

TEST(NXVioTcpSSL, WritingToAPeerThatWentAwayFailsWithoutSigPipe) {
  if (!HaveOpenSSL()) GTEST_SKIP() << "openssl or libssl.so.3 is not available";
  Certificates certs;
  ASSERT_TRUE(certs.Ok);
  SServer server(certs, FreePort());
  ASSERT_TRUE(server.Ready) << server.Output;
  TNXVioTcpSSL vio(u"localhost", server.Port, u"", u"", Utf8ToWide(certs.Path("ca.pem")), u"", u"",
                   TIPVersion::ivIPv4);
  vio.Connect();
  vio.SetIsSecure(true);
  server.Stop();
  struct sigaction dfl {}, old {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);
  // The default action of SIGPIPE would end this process; the writes must
  // fail instead, within a bounded number of attempts.
  TBytes data(16384, 'x');
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i)
    failed = vio.WriteNoWait(data, 0, static_cast<int32_t>(data.size())) == 0;
  ::sigaction(SIGPIPE, &old, nullptr);
  EXPECT_TRUE(failed);
  EXPECT_NE(vio.LastError(), u"");
}

}  // namespace
}  // namespace ombrix
