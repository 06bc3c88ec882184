// The TLS client's read paths against OpenSSL (Python's ssl module over
// libssl, scripts/tls_stream_peer.py): about 6.4 MB in records of every size
// from 1 to 256 bytes, from 16129 to 16384 and every 61st size between,
// shuffled, in TLS 1.2 and TLS 1.3. The client's transport hands the bytes
// over in random pieces (single bytes, pieces of a record header, and up to
// 40000 bytes), over a socket (records taken on the transport's receive
// thread) and over callbacks (records pulled on the reading thread, as inside
// an SSH channel), and the reader asks for random amounts: the stream must
// arrive whole and in order, then end with the peer's close_notify.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "integration/TestPeers.h"
#include "security/tls/OpenSSLPeer.h"
#include "security/tls/QbSSLClient.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

constexpr int kPeriod = 65521;

int64_t PlanBytes() {
  int64_t total = 0;
  for (int s = 1; s <= 256; ++s) total += s;
  for (int s = 16129; s <= 16384; ++s) total += s;
  for (int s = 257; s < 16129; s += 61) total += s;
  return total;
}

uint8_t PatternByte(int64_t i) {
  const int64_t j = i % kPeriod;
  return static_cast<uint8_t>(((7 * j) ^ (j >> 8)) & 255);
}

// How many bytes one receive may hand over: a quarter single bytes, some
// pieces of a record header, the rest anything up to 40000.
class TPieces {
public:
  explicit TPieces(uint32_t seed) : FRandom(seed) {}
  int32_t Next(int32_t count) {
    const int kind = int(FRandom() % 20);
    int32_t n = kind < 5 ? 1 : kind < 8 ? 2 + int32_t(FRandom() % 4) : 1 + int32_t(FRandom() % 40000);
    return std::max(1, std::min(n, count));
  }

private:
  std::mt19937 FRandom;
};

// TCP whose receives hand over random pieces.
class TPieceVio : public TNXVioTcp {
public:
  TPieceVio(int port, uint32_t seed) : TNXVioTcp(nullptr, u"", u"127.0.0.1", port, TIPVersion::ivIPv4), FPieces(seed) {}
  ~TPieceVio() override { Close(); }
  int32_t ReadNoWait(TBytes& Buffer, int32_t Offset, int32_t Count) override {
    return TNXVioTcp::ReadNoWait(Buffer, Offset, FPieces.Next(Count));
  }

protected:
  int32_t ReadNoWaitInto(uint8_t* Data, int32_t Count) override {
    return TNXVioTcp::ReadNoWaitInto(Data, FPieces.Next(Count));
  }

private:
  TPieces FPieces;
};

class TStreamPeer {
public:
  TStreamPeer(const std::string& cert, const std::string& key, const std::string& version) {
    const std::string stem = "/tmp/ombrix_tlsstream_" + std::to_string(::getpid()) + "_" + version;
    FReady = stem + ".port";
    FOutput = stem + ".txt";
    std::remove(FReady.c_str());
    FProcess = std::make_unique<TChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", "scripts/tls_stream_peer.py", "--cert", cert, "--key", key,
                                 "--ready", FReady, "--version", version},
        FOutput);
    for (int i = 0; i < 200 && Port == 0; ++i) {
      std::ifstream in(FReady);
      if (!(in >> Port)) Port = 0;
      if (Port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~TStreamPeer() {
    FProcess.reset();
    std::remove(FReady.c_str());
    std::remove(FOutput.c_str());
  }
  std::string Output() const {
    std::ifstream in(FOutput);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int Port = 0;

private:
  std::string FReady, FOutput;
  std::unique_ptr<TChildProcess> FProcess;
};

// A reader that spins never comes back: after the limit the program ends
// with the case's name instead of hanging until the test's time-out.
class TWatchdog {
public:
  TWatchdog(int seconds, std::string what) : FThread([this, seconds, what = std::move(what)] {
      std::unique_lock<std::mutex> lock(FLock);
      if (FWake.wait_for(lock, std::chrono::seconds(seconds), [this] { return FDone; })) return;
      std::fprintf(stderr, "FAIL: %s did not finish within %d s\n", what.c_str(), seconds);
      std::_Exit(1);
    }) {}
  ~TWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FDone = true;
    }
    FWake.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  std::thread FThread;
};

}  // namespace

TEST(TlsRecordStream, EveryRecordSizeInRandomPieces) {
  MariaDbServer db;
  OMBRIX_REQUIRE_MARIADB(db);
  StartSecurityModules();
  const std::string ca = PeerValue("OMBRIX_MYSQL_SSL_CA");
  const std::string cert = PeerValue("OMBRIX_MYSQL_SSL_SERVER_CERT");
  const std::string key = PeerValue("OMBRIX_MYSQL_SSL_SERVER_KEY");
  ASSERT_FALSE(cert.empty()) << "the harness's MariaDB runs without its test certificates";
  const int64_t total = PlanBytes();
  ASSERT_GT(total, 6000000);
  for (const char* version : {"1.2", "1.3"}) {
    TStreamPeer peer(cert, key, version);
    ASSERT_NE(peer.Port, 0) << "the stream peer did not start: " << peer.Output();
    for (const char* way : {"receive thread", "reading thread", "callbacks"}) {
      const bool callbacks = std::strcmp(way, "callbacks") == 0;
      const std::string name = std::string("TLS ") + version + ", " + way;
      SCOPED_TRACE(name);
      TWatchdog watchdog(60, name);
      TQbSSLClient client;
      client.SetHostName(u"localhost");
      client.SetPort(peer.Port);
      client.Timeout = 30;
      client.SetProtocols(TQbSSLProtocols{TQbSSLProtocol::spTls12, TQbSSLProtocol::spTls13});
      std::vector<TQbSSLCipherAlgorithm> suites = client.GetCipherSuites();
      suites.insert(suites.begin(), TQbSSLCipherAlgorithm::caAES_128_GCM_SHA256);
      client.SetCipherSuites(suites);
      client.LoadCACertificate(AnsiString(ca));
      client.PullReceive = std::strcmp(way, "reading thread") == 0;
      int fd = -1;
      TPieces pieces(callbacks ? 7 : 11);
      if (callbacks) {
        fd = ConnectLoopback(peer.Port);
        ASSERT_GE(fd, 0);
        client.SetIOHandler(
            [&](uint8_t* data, int32_t offset, int32_t count) -> int32_t {
              const ssize_t n = ::recv(fd, data + offset, size_t(pieces.Next(count)), 0);
              return n < 0 ? 0 : int32_t(n);
            },
            [&](const uint8_t* data, int32_t offset, int32_t count) {
              if (::send(fd, data + offset, size_t(count), MSG_NOSIGNAL) != count) throw SocketException("send failed");
            });
      } else {
        auto vio = std::make_unique<TPieceVio>(peer.Port, 3);
        vio->Connect();
        client.SetVio(std::move(vio));
      }
      try {
        client.SetIsSecure(true);
      } catch (const Exception& e) {
        FAIL() << e.what() << "\n" << peer.Output();
      }
      std::vector<uint8_t> buffer(50000);
      int64_t at = 0;
      int64_t firstWrong = -1;
      std::mt19937 asks(5);
      while (at < total) {
        const int32_t want = int32_t(std::min<int64_t>(1 + asks() % 50000, total - at));
        int32_t n = 0;
        try {
          n = client.Receive(buffer.data(), 0, want);
        } catch (const Exception& e) {
          ADD_FAILURE() << "after " << at << " bytes: " << e.what();
          break;
        }
        if (n <= 0) break;
        for (int32_t i = 0; i < n && firstWrong < 0; ++i)
          if (buffer[size_t(i)] != PatternByte(at + i)) firstWrong = at + i;
        at += n;
      }
      EXPECT_EQ(at, total);
      EXPECT_EQ(firstWrong, -1) << "the first wrong byte";
      // Then the peer's close_notify: the end of the stream.
      EXPECT_EQ(client.Receive(buffer.data(), 0, 1), 0);
      client.Disconnect();
      if (fd >= 0) ::close(fd);
    }
  }
}
