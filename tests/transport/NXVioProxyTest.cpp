// Proxy negotiation (HTTP CONNECT, SOCKS4, SOCKS5) against scripted proxies
// on loopback: request bytes, replies split across segments, refusals, and the
// bytes after the reply left for the application.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "mysql/client/LoopbackPeer.h"
#include "transport/NXVioTcp.h"

using namespace ombrix;
using ombrix::test::LoopbackPeer;

namespace {

// Builds wire bytes from integers, one char per value, so the result may hold zeros: B({0, 90}) is
// a string of length 2, where a literal "\0Z" would end at its first byte when converted to
// std::string. Values are given as 0 to 255.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

// A port as both SOCKS versions send it, high byte first: 3306 is 0x0CEA, so the two bytes are 12
// and 234.
std::string Port(int port) { return B({(port >> 8) & 0xFF, port & 0xFF}); }

struct ProxyCase {
  TNXSocksVersion version = TNXSocksVersion::svNoSocks;
  WideString user, password, host = u"127.0.0.1", agent;
  int port = 3306;
  bool resolveDNS = true;
};

// Connects through a scripted proxy; answers the exception text ("" when the
// connect succeeded) and leaves the transport for further checks.
std::string ConnectVia(LoopbackPeer& peer, const ProxyCase& c, std::unique_ptr<TNXVioTcp>& out) {
  TProxyOptions proxy;
  proxy.Hostname = u"127.0.0.1";
  proxy.Port = peer.Port();
  proxy.Username = c.user;
  proxy.Password = c.password;
  proxy.SocksVersion = c.version;
  proxy.ResolveDNS = c.resolveDNS;
  // Stored in out before Connect runs, so the caller holds the transport even when the connect
  // throws and can still ask it for GetConnected.
  out = std::make_unique<TNXVioTcp>(&proxy, c.agent, c.host, c.port, TIPVersion::ivIPv4);
  // Only SocketException becomes an error text. An exception of another type leaves this function
  // and fails the test, so it can't pass for a refusal.
  try {
    out->Connect();
    return "";
  } catch (const SocketException& e) {
    EXPECT_FALSE(out->GetConnected()) << "a failed negotiation leaves the socket closed";
    return e.what();
  }
}

// Reads through the transport and keeps just the count that Read reports, so a short read shows up
// as a shorter string in the comparison.
std::string ReadAll(TNXVioTcp& v, int32_t n) {
  TBytes buf(n);
  int32_t got = v.Read(buf, 0, n);
  return std::string(reinterpret_cast<const char*>(buf.data()), got);
}

}  // namespace

// ---------------------------------------------------------------------------
// HTTP CONNECT

TEST(HttpNegotiate, RequestWithoutUserIsHttp10AndBytesAfterHeadStayUnread) {
  // Declared before the peer, because the script writes to it by reference: locals are destroyed
  // in reverse order, so the string outlives the peer. The tests below keep the same order.
  std::string request;
  LoopbackPeer peer([&](int fd) {
    request = LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
    LoopbackPeer::Send(fd, "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\nGREETING");
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  // The script fills request while the client runs, so it has to be finished before the string is
  // compared.
  peer.Join();
  EXPECT_EQ(request, "CONNECT 127.0.0.1:3306 HTTP/1.0\r\n\r\n");
  // GREETING was sent together with the reply head. A client that read ahead past the blank line
  // and dropped the surplus would lose these bytes, which in real use are the first ones from the
  // target server.
  EXPECT_EQ(ReadAll(*v, 8), "GREETING");
}

TEST(HttpNegotiate, RequestWithUserAndAgent) {
  std::string request;
  LoopbackPeer peer([&](int fd) {
    request = LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
    LoopbackPeer::Send(fd, "HTTP/1.1 200 OK\r\n\r\n");
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  // Having a user changes the request line to HTTP/1.1, although the user itself isn't sent yet.
  // The test above, with no user, expects HTTP/1.0.
  c.user = u"user";
  c.password = u"pass";
  c.agent = u"Agent/1";
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  peer.Join();
  // No credentials before the proxy asks for them.
  EXPECT_EQ(request, "CONNECT 127.0.0.1:3306 HTTP/1.1\r\nUser-Agent: Agent/1\r\n\r\n");
}

TEST(HttpNegotiate, SplitReplyIsReadUntilBlankLine) {
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
    // The cuts fall inside the protocol name, inside the status code and between the bytes of the
    // closing CR LF CR LF. The last piece joins the final LF to DATA, so the end of the head must
    // be found across reads and nothing after it consumed.
    for (const char* piece : {"HTT", "P/1.1 2", "00 Connection established\r", "\n", "\r", "\nDATA"}) {
      LoopbackPeer::Send(fd, piece);
      // Gives each piece time to arrive by itself; sent back to back, TCP could merge them and the
      // split would not be tested.
      LoopbackPeer::Pause(20);
    }
  });
  std::unique_ptr<TNXVioTcp> v;
  ASSERT_EQ(ConnectVia(peer, ProxyCase{}, v), "");
  EXPECT_EQ(ReadAll(*v, 4), "DATA");
}

TEST(HttpNegotiate, Refusals) {
  // A proxy's answer names the proxy after it (tried 1), and a demand for
  // credentials what to give (2); a closed or oversized answer stays as it is (0).
  struct Case {
    std::string reply;
    std::string error;
    int tail;
  };
  // An unknown version is quoted by the first 9 characters of the answer: "SSH-2.0-OpenSSH_9.2"
  // gives "SSH-2.0-O", and "HTTP/2.0 200 OK" gives "HTTP/2.0 " with its space. The oversized head
  // is 17 + 1100 + 4 = 1121 bytes. The last case shows that a 200 status line alone is no success:
  // without the blank line the head is incomplete.
  const Case cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n",
       "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"", 2},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", "HTTP error: 403 Forbidden", 1},
      {"HTTP/2.0 200 OK\r\n\r\n", "Unknown HTTP version: HTTP/2.0 ", 1},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "Unknown HTTP version: SSH-2.0-O", 1},
      {"HTTP/1.1 200 OK\r\n" + std::string(1100, 'x') + "\r\n\r\n", "HTTP response is too large", 0},
      {"", "The proxy server closed the connection", 0},
      {"HTTP/1.1 200 OK\r\n", "The proxy server closed the connection", 0},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer([&](int fd) {
      LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
      LoopbackPeer::Send(fd, c.reply);
    });
    // Put together inside the loop because the message contains the peer's port, which is known
    // only once this round's peer exists. The tails add up: a case with 2 gets the proxy's address
    // and then the hint about credentials.
    std::string want = c.error;
    if (c.tail > 0)
      want += "\r\ntried 127.0.0.1 port " + std::to_string(peer.Port()) +
              " (the proxy, on the way to the database server)";
    if (c.tail > 1) want += ": the proxy wants a user name and password: give them as Proxy User Name and Proxy Password";
    std::unique_ptr<TNXVioTcp> v;
    EXPECT_EQ(ConnectVia(peer, ProxyCase{}, v), want) << c.reply.substr(0, 40);
  }
}

TEST(HttpNegotiate, LineBreaksInHostUserOrAgentAreRefusedBeforeSending) {
  // The values that end up in the request head. The host case would otherwise turn one CONNECT
  // into two requests, and the agent case has a bare LF without CR, so checking for the pair alone
  // would not be enough.
  struct Case {
    WideString host, user, agent;
  };
  const Case cases[] = {
      {u"127.0.0.1:1 HTTP/1.0\r\nX-Injected: 1\r\n\r\nCONNECT 127.0.0.1", u"", u""},
      {u"127.0.0.1", u"user\r\nX-Injected: 1", u""},
      {u"127.0.0.1", u"", u"agent\nX-Injected: 1"},
  };
  for (const auto& c : cases) {
    // Starts as something other than the expected "", so the comparison below also proves that the
    // script ran and saw the connection end without a byte.
    std::string received = "unset";
    LoopbackPeer peer([&](int fd) { received = LoopbackPeer::Recv(fd, 1); });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase pc;
    pc.host = c.host;
    pc.user = c.user;
    pc.agent = c.agent;
    std::string error = ConnectVia(peer, pc, v);
    // Searches for a part of the message, because one check covers the host, the user and the
    // agent.
    EXPECT_NE(error.find("contains a line break"), std::string::npos) << error;
    peer.Join();
    EXPECT_EQ(received, "") << "nothing may reach the proxy";
  }
}

// With HostIsHttpProxy the target's own host and port are dialled and no CONNECT is sent. The peer
// plays the target: it speaks first, as a database server does, and then must receive "abc" as the
// first three bytes; a negotiation would have put "CON" there.
TEST(HttpNegotiate, HostIsHttpProxyConnectsDirectlyWithoutNegotiation) {
  std::string received;
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Send(fd, "X");
    received = LoopbackPeer::Recv(fd, 3);
  });
  TProxyOptions proxy;
  proxy.Hostname = u"127.0.0.1";
  proxy.Port = 1;  // would fail if it were used
  proxy.HostIsHttpProxy = true;
  TNXVioTcp v(&proxy, u"", u"127.0.0.1", peer.Port(), TIPVersion::ivIPv4);
  v.Connect();
  EXPECT_EQ(ReadAll(v, 1), "X");
  TBytes abc{'a', 'b', 'c'};
  v.Write(abc, 0, 3);
  peer.Join();
  EXPECT_EQ(received, "abc");
  // After the connect the transport no longer carries a proxy host name, so its options show a
  // direct connection.
  EXPECT_TRUE(v.ProxyOptions().Hostname.empty());
}

// ---------------------------------------------------------------------------
// HTTP CONNECT: credentials only in answer to a Basic challenge

namespace {

// The first request expected from ConnectUserPass: HTTP/1.1 because a user is set, no User-Agent
// because the agent is empty, and no Proxy-Authorization.
const char* const FirstWithUser = "CONNECT 127.0.0.1:3306 HTTP/1.1\r\n\r\n";
// "user:pass" in Base64.
const char* const SecondWithUser =
    "CONNECT 127.0.0.1:3306 HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n";

// A scripted proxy that answers the first CONNECT with Answer407, then, on
// the same connection or on the next one, answers the request that follows
// with Second (a 200 and the target's first bytes, or another refusal).
// Records the requests of each connection.
struct ChallengingProxy {
  // Guards requests while scripts run. Once All has stopped the peer, the tests read requests
  // without it.
  std::mutex lock;
  // A connection gets its entry as soon as it is accepted, even if no request follows, so the
  // outer size counts connections and not requests.
  std::vector<std::vector<std::string>> requests;  // per connection
  // Must stay the last member. Members are built in order and destroyed in reverse, so the lock
  // and the vector exist before a script can touch them and are still there while the peer shuts
  // down.
  LoopbackPeer peer;

  // The two texts are captured by value, since the scripts run after the constructor has returned
  // and its arguments may be temporaries. The script is run for each connection and tells by its
  // index which part to play.
  ChallengingProxy(const std::string& answer407, const std::string& second)
      : peer(
            [this, answer407, second](int fd) {
              size_t index;
              {
                // Held just long enough to claim an index. The block ends before the first read,
                // so a script waiting for its client does not keep the lock.
                std::lock_guard<std::mutex> g(lock);
                index = requests.size();
                requests.emplace_back();
              }
              // Reads one request up to its blank line and records it under this connection. An
              // empty result means that the client closed without sending more; it is not
              // recorded, and the caller takes false as the end of the script.
              auto take = [&] {
                std::string r = LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
                if (!r.empty()) {
                  std::lock_guard<std::mutex> g(lock);
                  requests[index].push_back(r);
                }
                return !r.empty();
              };
              if (!take()) return;
              // Only the first connection is challenged. If the client closes it and connects
              // again, index is 1 and the request there is answered with second at once.
              if (index == 0) {
                // The answer in pieces: the head, then the body.
                const size_t head = answer407.find("\r\n\r\n") + 4;
                // The answer has to contain a blank line, as head is the offset just past it. The
                // body follows after a pause, so a client that reuses the connection must wait for
                // the rest of the body instead of relying on what came with the head.
                LoopbackPeer::Send(fd, answer407.substr(0, head));
                LoopbackPeer::Pause(10);
                LoopbackPeer::Send(fd, answer407.substr(head));
                if (second.empty()) return;  // nothing more to say: close
                // The next request on this connection, or the client's close.
                if (!take()) return;
              }
              // Reached on the first connection after its second request, or on a later connection
              // after its first one.
              LoopbackPeer::Send(fd, second);
              // A further request would be recorded; a close ends the script.
              take();
            },
            false, 2) {}

  // All requests, in order, and how many connections carried them.
  std::vector<std::string> All() {
    // Ends the scripts first: from here on nothing writes to requests, which makes reading it
    // without the lock correct, both below and in tests that look at requests after calling All.
    peer.Stop();
    std::vector<std::string> out;
    for (const auto& c : requests) out.insert(out.end(), c.begin(), c.end());
    return out;
  }
};

// The credentials match SecondWithUser: "user:pass" is what its Base64 text encodes. Changing one
// means changing the other.
std::string ConnectUserPass(ChallengingProxy& proxy, std::unique_ptr<TNXVioTcp>& v) {
  ProxyCase c;
  c.user = u"user";
  c.password = u"pass";
  return ConnectVia(proxy.peer, c, v);
}

}  // namespace

TEST(HttpNegotiate, BasicChallengeIsAnsweredOnTheSameOrANewConnection) {
  // Each case puts its own HTTP version before this, because the version decides whether a
  // connection stays open by default.
  const std::string status = "407 Proxy Authentication Required\r\n";
  struct Case {
    const char* name;
    std::string answer;
    // True when the client can tell where the body ends and the connection stays open: one usable
    // Content-Length, and either HTTP/1.1 without "close" or HTTP/1.0 with "keep-alive". When the
    // end is unclear (no length, chunked, two different lengths) or reading 1000000 bytes would
    // cost more than a new connection, the credentials must go out on a second connection.
    bool sameConnection;
  };
  const Case cases[] = {
      {"keep-alive, body by length", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 5\r\n\r\nabcde", true},
      {"Digest first, basic in lower case in a second header", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Digest realm=\"a, Basic b\", nonce=\"1\"\r\n"
           "proxy-authenticate: basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n", true},
      {"two challenges in one header, body over several buffers", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Negotiate, BASIC realm=\"p\"\r\nContent-Length: 3000\r\n\r\n" +
           std::string(3000, 'b'), true},
      {"folded header line", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Digest realm=\"x\",\r\n Basic realm=\"y\"\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.0 with keep-alive", "HTTP/1.0 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection: keep-alive\r\nContent-Length: 3\r\n\r\nabc", true},
      {"HTTP/1.0, body up to the close", "HTTP/1.0 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection: close\r\n\r\n<html>denied</html>", false},
      {"Connection: close", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nConnection: close\r\nContent-Length: 2\r\n\r\nab", false},
      {"no length", "HTTP/1.1 " + status + "Proxy-Authenticate: Basic realm=\"p\"\r\n\r\nbody", false},
      {"chunked body", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", false},
      {"body too large to read off", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 1000000\r\n\r\npartial", false},
      {"two different lengths", "HTTP/1.1 " + status +
           "Proxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChallengingProxy proxy(c.answer, "HTTP/1.1 200 Connection established\r\n\r\nGREETING");
    std::unique_ptr<TNXVioTcp> v;
    ASSERT_EQ(ConnectUserPass(proxy, v), "");
    // On a reused connection this also shows that the body of the 407 was read off completely;
    // bytes left over would have been taken for the start of the next reply.
    EXPECT_EQ(ReadAll(*v, 8), "GREETING");
    // The script's last step waits for a further request or for the close. Closing here lets it
    // finish before All stops the peer.
    v->Close();
    const std::vector<std::string> all = proxy.All();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], FirstWithUser) << "the first request carries no credentials";
    EXPECT_EQ(all[1], SecondWithUser);
    EXPECT_EQ(proxy.requests.size(), c.sameConnection ? 1u : 2u) << "connections used";
  }
}

TEST(HttpNegotiate, ChallengesThatAreNotAnsweredFailWithTheProxysStatus) {
  const std::string basic407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    bool user;
    std::string answer, second;
    std::string error;
    // Shows whether the credentials went out: 1 means that the client gave up at the challenge, 2
    // that it answered once. A second 407 is not answered again, which keeps the exchange from
    // looping.
    size_t requests;  // the client's requests in all
    // A key for one of the two texts below: "wants" or "refused". Left empty, the end of the
    // message is not checked.
    const char* hint = "";  // what the message ends with
  };
  const std::string wants = ": the proxy wants a user name and password: give them as Proxy User Name and Proxy Password";
  const std::string refused = ": the proxy refused the user name and password given as Proxy User Name and Proxy Password";
  // The word Basic counts only as a whole scheme name: it does not as the quoted realm of a Digest
  // challenge, nor as the beginning of "Basicx". In the last case 3 of 10 body bytes arrive before
  // the close, so the error is the lost connection and not the 407.
  const Case cases[] = {
      {"Digest only", true,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"Basic\", "
       "nonce=\"n\"\r\nContent-Length: 0\r\n\r\n",
       "", "HTTP error: 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest", 1},
      {"no challenge at all", true,
       "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "",
       "HTTP error: 407 Proxy Authentication Required", 1},
      {"a scheme that only starts with Basic", true,
       "HTTP/1.1 407 Denied\r\nProxy-Authenticate: Basicx realm=\"p\"\r\nContent-Length: 0\r\n\r\n", "",
       "HTTP error: 407 Denied", 1},
      {"no user to answer with", false, basic407, "", "HTTP error: 407 Proxy Authentication Required", 1, "wants"},
      {"a second challenge", true, basic407,
       "HTTP/1.1 407 Still Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n",
       "HTTP error: 407 Still Required", 2},
      {"wrong credentials", true, basic407, "HTTP/1.1 401 Unauthorized\r\n\r\n", "HTTP error: 401 Unauthorized",
       2, "refused"},
      {"closed inside the body", true,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
       "Content-Length: 10\r\n\r\nabc",
       "", "The proxy server closed the connection", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChallengingProxy proxy(c.answer, c.second);
    std::unique_ptr<TNXVioTcp> v;
    std::string error;
    if (c.user) {
      error = ConnectUserPass(proxy, v);
    } else {
      error = ConnectVia(proxy.peer, ProxyCase{}, v);
    }
    // A prefix test: rfind with position 0 can match only at the start. The rest of the message
    // holds the peer's port, which differs from run to run.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // The proxy is named after its answer, and what to give after that.
    if (c.error.rfind("HTTP error", 0) == 0) {
      EXPECT_NE(error.find("(the proxy, on the way to the database server)"), std::string::npos) << error;
    }
    const std::string hint = std::string(c.hint) == "wants" ? wants : std::string(c.hint) == "refused" ? refused : "";
    if (!hint.empty()) {
      // The min keeps the subtraction from wrapping when the error is shorter than the hint: for
      // 10 characters against 80 it gives 10 - 10 = 0, so the whole error is compared and the
      // check fails with a readable message.
      EXPECT_EQ(error.substr(error.size() - std::min(error.size(), hint.size())), hint);
    }
    // No Close is needed before this: a failed connect has left the socket closed, which
    // ConnectVia checks, so the script's wait for another request has ended.
    const std::vector<std::string> all = proxy.All();
    ASSERT_EQ(all.size(), c.requests);
    EXPECT_EQ(all[0].find("Proxy-Authorization"), std::string::npos) << all[0];
    if (c.requests == 2) {
      EXPECT_EQ(all[1], SecondWithUser);
    }
  }
}

// A proxy whose refusal repeats the request it got, or sets a cookie: the
// head quoted in the error shows neither the credentials nor the cookie.
TEST(HttpNegotiate, RefusalThatRepeatsTheCredentialsIsQuotedWithThemHidden) {
  const std::string basic407 =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 0\r\n\r\n";
  // The refusal returns the secrets in several forms: the Base64 text inside an unrelated header
  // and in its own, the plain password as a header value, and a cookie. Masking by header name
  // alone would miss the first and the third.
  ChallengingProxy proxy(basic407,
                         "HTTP/1.1 403 Forbidden\r\nX-Request: Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"
                         "X-Password: pass\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n"
                         "Set-Cookie: session=cookie-4711\r\n\r\n");
  std::unique_ptr<TNXVioTcp> v;
  const std::string error = ConnectUserPass(proxy, v);
  EXPECT_EQ(error.rfind("HTTP error: 403 Forbidden\r\nX-Request: Proxy-Authorization: Basic ********\r\n"
                        "X-Password: ********\r\nProxy-Authorization: Basic ********\r\nSet-Cookie: ********",
                        0),
            0u)
      << error;
  // The password is searched for with the CR that followed it in the header, because the hint
  // texts contain the word "password" and a plain "pass" would match there.
  for (const char* secret : {"dXNlcjpwYXNz", "pass\r", "cookie-4711"})
    EXPECT_EQ(error.find(secret), std::string::npos) << secret << " in " << error;
  // The challenge was answered once, and the 403 ended the attempt without a third request.
  EXPECT_EQ(proxy.All().size(), 2u);
}

// ---------------------------------------------------------------------------
// SOCKS4

TEST(Socks4Negotiate, GrantedRequestBytesAndSplitReply) {
  std::string request;
  LoopbackPeer peer([&](int fd) {
    // 8 fixed bytes, the 3 of "bob" and the closing zero: 12 in all. The reply is 8 bytes, of
    // which 90 in the second means granted; it is cut in the middle, so the client must collect
    // all 8 before it goes on, and must leave DATA alone.
    request = LoopbackPeer::Recv(fd, 8 + 3 + 1);
    LoopbackPeer::Send(fd, B({0, 90, 0, 0}));
    LoopbackPeer::Pause(30);
    LoopbackPeer::Send(fd, B({0, 0, 0, 0}) + "DATA");
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  c.version = TNXSocksVersion::svSocks4;
  c.user = u"bob";
  c.host = u"127.0.0.1";
  c.port = 3306;
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  EXPECT_EQ(ReadAll(*v, 4), "DATA");
  peer.Join();
  // Version 4, command 1 (connect), port, IPv4 address, then the user id ended by a zero byte.
  // Unlike SOCKS5, the port comes before the address.
  EXPECT_EQ(request, B({4, 1}) + Port(3306) + B({127, 0, 0, 1}) + "bob" + B({0}));
}

TEST(Socks4Negotiate, RefusalsAndBadUserId) {
  {
    LoopbackPeer peer([&](int fd) {
      // 9 bytes because the user id is empty: the 8 fixed ones and the closing zero.
      LoopbackPeer::Recv(fd, 9);
      LoopbackPeer::Send(fd, B({0, 91, 0, 0, 0, 0, 0, 0}));
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase c;
    c.version = TNXSocksVersion::svSocks4;
    EXPECT_EQ(ConnectVia(peer, c, v), "Socks access denied");
  }
  {
    LoopbackPeer peer([&](int fd) {
      LoopbackPeer::Recv(fd, 9);
      // The granting code 90 is already in these 3 bytes, but a reply cut short of its 8 bytes
      // must not count as success.
      LoopbackPeer::Send(fd, B({0, 90, 0}));  // then closes
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase c;
    c.version = TNXSocksVersion::svSocks4;
    EXPECT_EQ(ConnectVia(peer, c, v), "The proxy server closed the connection");
  }
  {
    std::string received = "unset";
    LoopbackPeer peer([&](int fd) { received = LoopbackPeer::Recv(fd, 1); });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase c;
    c.version = TNXSocksVersion::svSocks4;
    // The zero is appended as a character, since a literal would end at it. On the wire a zero
    // ends the user id, so this one would be read as "bo" with a stray "b" after it; the client
    // refuses it before sending anything.
    c.user = WideString(u"bo") + u'\0' + u"b";
    EXPECT_NE(ConnectVia(peer, c, v).find("user name contains"), std::string::npos);
    peer.Join();
    EXPECT_EQ(received, "");
  }
}

// ---------------------------------------------------------------------------
// SOCKS5

TEST(Socks5Negotiate, NoAuthenticationAndReplyFollowedByData) {
  std::string greeting, request;
  LoopbackPeer peer([&](int fd) {
    // Version 5, a count of methods and the methods: 3 bytes when only "no authentication" (0) is
    // offered. The connect request after it has 10 bytes for an IPv4 address: 4 + 4 + 2.
    greeting = LoopbackPeer::Recv(fd, 3);
    LoopbackPeer::Send(fd, B({5, 0}));
    request = LoopbackPeer::Recv(fd, 10);
    // Reply and the target's first bytes in one segment.
    LoopbackPeer::Send(fd, B({5, 0, 0, 1, 127, 0, 0, 1, 0x0C, 0xEA}) + "GREETING");
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  c.version = TNXSocksVersion::svSocks5;
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  EXPECT_EQ(ReadAll(*v, 8), "GREETING");
  peer.Join();
  EXPECT_EQ(greeting, B({5, 1, 0}));
  EXPECT_EQ(request, B({5, 1, 0, 1, 127, 0, 0, 1}) + Port(3306));
}

TEST(Socks5Negotiate, UserOfferedButMethodZeroChosen) {
  std::string greeting, request;
  LoopbackPeer peer([&](int fd) {
    greeting = LoopbackPeer::Recv(fd, 4);
    LoopbackPeer::Send(fd, B({5, 0}));
    request = LoopbackPeer::Recv(fd, 10);
    LoopbackPeer::Send(fd, B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  c.version = TNXSocksVersion::svSocks5;
  c.user = u"u";
  c.password = u"p";
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  peer.Join();
  // With a user set, two methods are offered, 0 and 2 (user name and password). The proxy picks 0,
  // so the next message must be the connect request, which starts with 5; an authentication
  // message would start with 1.
  EXPECT_EQ(greeting, B({5, 2, 0, 2}));
  EXPECT_EQ(request.substr(0, 4), B({5, 1, 0, 1}));  // no sub-negotiation in between
}

TEST(Socks5Negotiate, UserPasswordAuthentication) {
  // The proxy's verdict on the credentials: 0 accepts, another value refuses. After a refusal the
  // script sends nothing more, as the client must stop without a connect request.
  for (int status : {0, 1}) {
    std::string auth;
    LoopbackPeer peer([&](int fd) {
      LoopbackPeer::Recv(fd, 4);
      LoopbackPeer::Send(fd, B({5, 2}));
      // Version 1, a length byte and "alice", a length byte and "secret": 1 + 1 + 5 + 1 + 6 = 14
      // bytes.
      auth = LoopbackPeer::Recv(fd, 1 + 1 + 5 + 1 + 6);
      LoopbackPeer::Send(fd, B({1, status}));
      if (status == 0) {
        LoopbackPeer::Recv(fd, 10);
        LoopbackPeer::Send(fd, B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
      }
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase c;
    c.version = TNXSocksVersion::svSocks5;
    c.user = u"alice";
    c.password = u"secret";
    EXPECT_EQ(ConnectVia(peer, c, v), status == 0 ? "" : "Socks access denied");
    peer.Join();
    EXPECT_EQ(auth, B({1, 5}) + "alice" + B({6}) + "secret");
  }
}

TEST(Socks5Negotiate, DomainNameRequestAndSplitDomainReply) {
  std::string request;
  const std::string boundName(20, 'n');
  LoopbackPeer peer([&](int fd) {
    LoopbackPeer::Recv(fd, 3);
    LoopbackPeer::Send(fd, B({5, 0}));
    request = LoopbackPeer::Recv(fd, 4 + 1 + 11 + 2);
    // A reply with a domain name has no fixed size: 5 bytes up to and including the length, 20 of
    // name and 2 of port make 27. It is cut after the length byte and again inside the name, so
    // the client has to work out the remaining 22 bytes from the length. The X after them belongs
    // to the application.
    std::string reply = B({5, 0, 0, 3, 20}) + boundName + Port(1);
    ASSERT_EQ(reply.size(), 27u);
    LoopbackPeer::Send(fd, reply.substr(0, 5));
    LoopbackPeer::Pause(30);
    LoopbackPeer::Send(fd, reply.substr(5, 10));
    LoopbackPeer::Pause(30);
    LoopbackPeer::Send(fd, reply.substr(15) + "X");
  });
  std::unique_ptr<TNXVioTcp> v;
  ProxyCase c;
  c.version = TNXSocksVersion::svSocks5;
  c.host = u"db.internal";
  // Leaves the lookup to the proxy, so the name travels as address type 3 with its length, 11, in
  // front. With true the client would try to resolve "db.internal" itself.
  c.resolveDNS = false;
  ASSERT_EQ(ConnectVia(peer, c, v), "");
  EXPECT_EQ(ReadAll(*v, 1), "X");
  peer.Join();
  EXPECT_EQ(request, B({5, 1, 0, 3, 11}) + "db.internal" + Port(3306));
}

TEST(Socks5Negotiate, Refusals) {
  struct Case {
    std::string methodReply, connectReply, error;
  };
  // The first two fail at the method reply: 255 means that no offered method is acceptable, and 4
  // is the wrong version. The next two fail at the connect reply and name the offending byte in
  // brackets. The last announces an IPv6 address, which needs 4 + 16 + 2 = 22 bytes, and closes
  // after 6.
  const Case cases[] = {
      {B({5, 255}), "", "Socks access denied"},
      {B({4, 0}), "", "Socks access denied"},
      {B({5, 0}), B({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), "Socks access denied [5]"},
      {B({5, 0}), B({5, 0, 0, 9, 0, 0, 0, 0, 0, 0}), "Unknown Socks address type [9]"},
      {B({5, 0}), B({5, 0, 0, 4, 0, 0}), "The proxy server closed the connection"},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer([&](int fd) {
      LoopbackPeer::Recv(fd, 3);
      LoopbackPeer::Send(fd, c.methodReply);
      if (!c.connectReply.empty()) {
        LoopbackPeer::Recv(fd, 10);
        LoopbackPeer::Send(fd, c.connectReply);
      }
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase pc;
    pc.version = TNXSocksVersion::svSocks5;
    EXPECT_EQ(ConnectVia(peer, pc, v), c.error);
  }
}

TEST(Socks5Negotiate, ValuesLongerThan255BytesAreRefusedNotCut) {
  struct Case {
    WideString user, password, host;
    const char* what;
  };
  // SOCKS5 gives each of these lengths in one byte. Cut to it, 256 would become 0 and 300 would
  // become 44, and the proxy would read the remaining bytes as something else. The limit applies
  // to the encoded bytes, not to the characters.
  const Case cases[] = {
      {WideString(256, u'u'), u"p", u"127.0.0.1", "Socks user name is too long: 256 bytes"},
      {u"u", WideString(300, u'p'), u"127.0.0.1", "Socks password is too long: 300 bytes"},
      // 128 two-byte characters: 256 bytes of UTF-8.
      {u"", u"", WideString(128, u'\u00e9'), "Socks host name is too long: 256 bytes"},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer([&](int fd) {
      // Answer the greeting so that a host name check after it is reached.
      if (LoopbackPeer::Recv(fd, 3).size() == 3) LoopbackPeer::Send(fd, B({5, 0}));
      LoopbackPeer::Recv(fd, 1);
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase pc;
    pc.version = TNXSocksVersion::svSocks5;
    pc.user = c.user;
    pc.password = c.password;
    pc.host = c.host;
    // Makes the client send the host as a name, so that the length check is reached without a DNS
    // lookup.
    pc.resolveDNS = false;
    std::string error = ConnectVia(peer, pc, v);
    EXPECT_EQ(error.rfind(c.what, 0), 0u) << error;
  }
}

// Calls the address writer directly on a transport that was never connected; it needs only the
// options and the IP version.
TEST(Socks5Negotiate, WriteSocks5AddressForms) {
  TNXVioTcp v;
  struct Case {
    WideString host;
    bool resolve;
    std::string expected;
  };
  const Case cases[] = {
      {u"127.0.0.1", false, B({1, 127, 0, 0, 1}) + Port(80)},  // a literal always goes as ATYP 1
      {u"localhost", true, B({1, 127, 0, 0, 1}) + Port(80)},   // resolved here (IPv4 transport)
      {u"localhost", false, B({3, 9}) + "localhost" + Port(80)},
  };
  for (const auto& c : cases) {
    v.ProxyOptions().ResolveDNS = c.resolve;
    TBytes buffer{5, 1, 0};
    int32_t position = 3;
    v.WriteSocks5Address(buffer, position, c.host, 80);
    EXPECT_EQ(position, static_cast<int32_t>(3 + c.expected.size()));
    EXPECT_EQ(std::string(buffer.begin() + 3, buffer.begin() + position), c.expected);
  }
  // The cases above ran on an IPv4 transport; an IPv6 literal needs one that allows both. It is
  // written as type 4, 16 address bytes and the port, 19 in all, so index 16 holds the final 1 of
  // ::1 and the port follows with its high byte first.
  v.SetIPVersion(TIPVersion::ivIPBoth);
  v.ProxyOptions().ResolveDNS = true;
  TBytes buffer;
  int32_t position = 0;
  v.WriteSocks5Address(buffer, position, u"::1", 0x1234);
  ASSERT_EQ(position, 19);
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(buffer[16], 1);
  EXPECT_EQ(buffer[17], 0x12);
  EXPECT_EQ(buffer[18], 0x34);
}

TEST(ProxyReplies, EveryTruncationFailsCleanly) {
  // Each proxy's complete answer, cut at every length: the connect must fail
  // with a clear error (never hang, never succeed on half a reply).
  struct Proxy {
    TNXSocksVersion version;
    // For HTTP, 35 is the exact length of the CONNECT request without a user. The script reads the
    // whole request before it answers, because closing a socket with unread bytes can reset the
    // connection and take the reply with it.
    size_t requestBytes;  // what the client sends before the proxy answers
    std::string answer;
  };
  const Proxy proxies[] = {
      {TNXSocksVersion::svSocks4, 9, B({0, 90, 0, 0, 0, 0, 0, 0})},
      {TNXSocksVersion::svSocks5, 3 + 10, B({5, 0}) + B({5, 0, 0, 3, 4}) + "name" + Port(1)},
      {TNXSocksVersion::svNoSocks, 35, "HTTP/1.0 200 OK\r\n\r\n"},
  };
  for (const auto& p : proxies) {
    // Runs up to and including the full length, so the last round is the one that must succeed and
    // proves that the shorter ones failed because of the cut.
    for (size_t cut = 0; cut <= p.answer.size(); ++cut) {
      LoopbackPeer peer([&](int fd) {
        // The SOCKS5 client sends its connect request only after the method
        // reply; read what arrives in the time the exchange needs.
        if (p.version == TNXSocksVersion::svSocks5) {
          LoopbackPeer::Recv(fd, 3);
          // The SOCKS5 answer is two replies in one string, 2 + 11 bytes. A cut of 1 sends half of
          // the method reply and ends; a cut of 7 sends both its bytes and, after the connect
          // request, the first 5 of the second reply.
          LoopbackPeer::Send(fd, p.answer.substr(0, std::min<size_t>(cut, 2)));
          if (cut >= 2) {
            LoopbackPeer::Recv(fd, 10);
            LoopbackPeer::Send(fd, p.answer.substr(2, cut - 2));
          }
        } else {
          LoopbackPeer::Recv(fd, p.requestBytes);
          LoopbackPeer::Send(fd, p.answer.substr(0, cut));
        }
      });
      std::unique_ptr<TNXVioTcp> v;
      ProxyCase c;
      c.version = p.version;
      std::string error = ConnectVia(peer, c, v);
      if (cut == p.answer.size()) {
        EXPECT_EQ(error, "") << "the whole answer must be accepted, version " << int(p.version);
        continue;
      }
      EXPECT_FALSE(error.empty()) << "version " << int(p.version) << " cut at " << cut;
      EXPECT_FALSE(v->GetConnected());
    }
  }

  // A challenge answered on the same connection: the 407 with its body, then
  // the 200 to the request with credentials, cut anywhere in either.
  const std::string challenge =
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
      "Content-Length: 4\r\n\r\nbody";
  const std::string granted = "HTTP/1.1 200 OK\r\n\r\n";
  // One cut position runs over both answers laid end to end. At exactly challenge.size() the
  // client has received the whole 407 and sends its credentials, but gets no reply to them, which
  // must be an error too.
  for (size_t cut = 0; cut <= challenge.size() + granted.size(); ++cut) {
    LoopbackPeer peer([&](int fd) {
      LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
      LoopbackPeer::Send(fd, challenge.substr(0, cut));
      // Ends the script inside the challenge. It also keeps the subtraction two lines on from
      // wrapping, as cut is at least challenge.size() there.
      if (cut < challenge.size()) return;
      LoopbackPeer::RecvUntil(fd, "\r\n\r\n");
      LoopbackPeer::Send(fd, granted.substr(0, cut - challenge.size()));
    });
    std::unique_ptr<TNXVioTcp> v;
    ProxyCase c;
    c.user = u"user";
    c.password = u"pass";
    const std::string error = ConnectVia(peer, c, v);
    if (cut == challenge.size() + granted.size()) {
      EXPECT_EQ(error, "") << "the whole exchange must be accepted";
    } else {
      EXPECT_FALSE(error.empty()) << "challenge exchange cut at " << cut;
      EXPECT_FALSE(v->GetConnected());
    }
  }
}
