/*
 * Connects a client to a MySQL server over TCP, TLS, SSH or an HTTP tunnel, carries out the login,
 * and keeps and probes the state of the session. Connect lets CreateTransport choose the
 * transport, sets one deadline over the whole attempt and runs Handshake, which reads the
 * greeting, settles the capability flags, writes the login packet and hands over to Authenticate.
 * Authenticate classifies reply after reply, and the handlers it calls return with the next packet
 * already received. They share ScrambleBuf and PluginName, which must be current before an answer
 * is computed, and replies and answers both pass through FNet, so a reply is read before Clear.
 */
#include "mysql/client/MySqlSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <typeinfo>

#include <poll.h>
#include <sys/socket.h>

#include "transport/NXVioTcp.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

namespace {

// Equals the size of a SHA-1 digest, which ComputeScramble41 relies on when it XORs the two, and
// is made up of the greeting's two parts, 8 and 12 bytes.
constexpr int32_t SCRAMBLE_LENGTH = 20;
// The first part of the greeting's scramble, and all that the old password method uses of it.
constexpr int32_t SCRAMBLE_LENGTH_323 = 8;
// Rounds of switch and more-data requests a server may ask for before the
// exchange is given up (a real server needs at most three).
constexpr int MAX_AUTH_ROUNDS = 16;
// PamAuthenticate counts from 0, so sixteen questions are answered and the seventeenth ends the
// login.
constexpr int MAX_DIALOG_QUESTIONS = 16;
// 1 MiB. Handshake applies it as an upper bound, so a smaller limit already set on the session
// stays in force.
constexpr int32_t HANDSHAKE_MAX_PACKET = 1 << 20;

const char* const SHandshakeTimedOut =
    "Cannot connect to server on host '%s': the server did not complete the handshake within "
    "the connection time-out of %d seconds";
// With "Connection Timeout" 0 nothing bounds the whole connect: what ended it
// is the limit of each read.
const char* const SHandshakeReadIdle =
    "Cannot connect to server on host '%s': the server did not complete the handshake: it sent "
    "nothing for %d seconds, the limit of each read (Connection Timeout=0 sets no limit for the "
    "whole connect)";
// A connection lost before the login ended (the server, or a tunnel, proxy
// or SSH server on the way, closed or reset it): a connect that failed, as
// on every transport, with what the transport said.
const char* const SHandshakeLost =
    "Cannot connect to server on host '%s': the connection was lost %s: %s";
// This and the next text fill the second place of SHandshakeLost. The greeted flag in Connect
// decides between them.
const char* const SBeforeGreeting = "before the server's greeting";
const char* const SDuringLogin = "during the login";
// The same when the transport had nothing to say: a clean close.
const char* const SClosedByPeer = "the server, or a proxy, tunnel or SSH server on the way, closed it";
// After any of them: which server and port (through any SSH server, tunnel
// or proxy, the handshake is the database server's).
const char* const SHandshakeTried = "; tried %s port %d (the database server)";
// A peer that spoke first with bytes no MySQL greeting starts with (an SSH
// server's banner, say): what it sent, then which server and port.
const char* const SNotAMySqlServer =
    "Cannot connect to server on host '%s': the service on that port is not a MySQL server: it sent '%s' "
    "first (an SSH server's banner starts 'SSH-'): check the host and Port";

// What "Wrong or unknown protocol" adds: the Protocol key of a connection
// string never connects in clear text when it asked for more.
const char* const SProtocolTLSHint =
    "; the Protocol key asks for TLS (mpSSL, mpSSLHttp, 4 or 6), which only \"Use SSL=True\" "
    "starts: set it (with \"SSL CA Cert\"), or leave Protocol out";
const char* const SProtocolLocalHint =
    "the Protocol key asks for a named pipe or shared memory (mpPipe, mpMemory, 2 or 3), which "
    "this driver does not have: leave Protocol out (the connection is TCP, with \"Use SSL\", "
    "\"Use SSH\" or \"Use Http\" for the others)";

// Raised by Handshake when TLS was asked for but the server's capabilities lack CLIENT_SSL, before
// any answer has been written.
const char* const SServerWithoutTLS =
    "the server does not offer TLS (it runs without a certificate and key of its own): give it "
    "them, or connect without \"Use SSL\"";

const char* const SECURE_AUTH_TEXT =
    "Connection using old (pre-4.1.1) authentication protocol refused (client option "
    "'secure_auth' enabled)";

const char* const SECURE_CONNECTION_TEXT = "Authentication requires secure connection.";

// Takes the characters without a closing 0. The hashes need it that way, and PasswordXorSha2 adds
// the 0 itself.
TBytes ToBytes(const AnsiString& s) { return TBytes(s.begin(), s.end()); }

// What the transport said of a lost connection: the message without the
// client's "Lost connection to MySQL server during query" before it.
AnsiString LostTransportText(const EMySqlException& e) {
  AnsiString text(e.what());
  // The lead is taken from GetError and not written out here, so the two texts cannot drift apart.
  // A message that starts otherwise is kept whole.
  const AnsiString lead = GetError(CR_SERVER_LOST);
  if (text.compare(0, lead.size(), lead) == 0) {
    text.erase(0, lead.size());
    // Drops the separators left behind by the lead: ": reset" becomes "reset". If nothing is left,
    // the peer closed without an error and SClosedByPeer is used.
    while (!text.empty() && (text.front() == ':' || text.front() == ' ' || text.front() == '\r' ||
                             text.front() == '\n'))
      text.erase(0, 1);
  }
  text = OneLineTransportText(text);
  return text.empty() ? AnsiString(SClosedByPeer) : text;
}

TBytes Sha1(const TBytes& data) {
  THash_SHA1 h;
  return h.ComputeHash(data);
}

TBytes Sha256(const TBytes& data) {
  THash_SHA2_256 h;
  return h.ComputeHash(data);
}

void Wipe(TBytes& b) { std::fill(b.begin(), b.end(), 0); }

// Folds ASCII letters only, so the result does not depend on the locale and bytes above 0x7F pass
// unchanged.
AnsiString Lower(AnsiString s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The number generator of the pre-4.1 password scramble. The server runs the same sequence to
// check the answer, so the modulus, the constant 33 and the order of the steps are part of the
// protocol.
struct TRandom323 {
  int64_t Seed1, Seed2, MaxValue;
  double MaxValueDbl;
  TRandom323(int64_t s1, int64_t s2) : MaxValue(0x3FFFFFFF), MaxValueDbl(0x3FFFFFFF) {
    // Both seeds are kept below MaxValue. Seed1 * 3 + Seed2 can still pass the range of a signed
    // 32-bit integer, hence the 64-bit fields.
    Seed1 = s1 % MaxValue;
    Seed2 = s2 % MaxValue;
  }
  // Seed2 is computed from the new Seed1, so the two lines cannot be swapped. From seeds 1 and 2,
  // Seed1 becomes 5, Seed2 becomes 5 + 2 + 33 = 40, and the result is 5 / 0x3FFFFFFF. The result
  // is at least 0 and below 1.
  double Next() {
    Seed1 = (Seed1 * 3 + Seed2) % MaxValue;
    Seed2 = (Seed1 + Seed2 + 33) % MaxValue;
    return static_cast<double>(Seed1) / MaxValueDbl;
  }
};

}  // namespace

// One set of hooks for the process, created on first use. Callers get a reference and can fill in
// the factories through it. CreateTransport refuses TLS, SSH or HTTP when the factory it needs is
// empty.
TMySqlTransportHooks& MySqlTransportHooks() {
  static TMySqlTransportHooks hooks;
  return hooks;
}

// ---------------------------------------------------------------------------
// Life cycle

TMySqlSession::TMySqlSession()
    : TransportHooks(MySqlTransportHooks()), FNet(std::make_unique<TMySqlNet>()) {}

// Close may throw from the transport, and an exception must not leave a destructor, so it ends
// here.
TMySqlSession::~TMySqlSession() {
  try {
    Close();
  } catch (...) {
  }
  // Released from the outside in: FNet owns the transport, which holds a bare pointer to FHandler,
  // and FHandler may in turn have been given a bare pointer to FInnerHandler.
  FNet.reset();
  FHandler.reset();
  FInnerHandler.reset();
}

// Does its work once. Closed is set before anything is sent, so a failure on the way does not make
// a second call, such as the destructor's, send the quit command again.
void TMySqlSession::Close() {
  if (Closed) return;
  Closed = true;
  Status = TMySqlStatus::msReady;
  // There is no transport before CreateTransport or after Abandon, and then no quit command can be
  // sent. No reply is awaited, since the server answers a quit by closing the connection.
  if (FNet->GetVio() != nullptr) {
    try {
      FNet->NewCommand();
      FNet->WriteByte(static_cast<uint8_t>(TServerCommand::scQuit));
      FNet->Send();
    } catch (const Exception&) {
      // The server may be gone already; closing goes on.
    }
  }
  FNet->Close();
}

// Takes a point on the monotonic clock in milliseconds, not a duration; 0 stands for no deadline,
// as in Connect. Without a transport the call does nothing.
void TMySqlSession::SetDeadline(int64_t MonotonicMs) {
  if (TNXVio* vio = FNet->GetVio()) vio->SetDeadline(MonotonicMs);
}

// Drops the transport without sending the quit command. With Closed set, a later Close returns at
// once.
void TMySqlSession::Abandon() {
  Closed = true;
  Status = TMySqlStatus::msReady;
  FNet->SetVio(nullptr);
}

// Stores the flags together with the number of error replies seen so far. StatusKnown compares
// that number later to tell whether the flags still hold.
void TMySqlSession::TakeStatus(uint32_t Flags) {
  ServerStatus = Flags;
  FStatusErrors = FNet ? FNet->ErrorReplies() : 0;
  FStatusLost = false;
}

// An error packet carries no status flags, so an error received after TakeStatus leaves
// ServerStatus out of date. If the status was taken after 3 error replies, a fourth makes it
// unknown until TakeStatus runs again.
bool TMySqlSession::StatusKnown() const {
  return !FStatusLost && (!FNet || FNet->ErrorReplies() == FStatusErrors);
}

// Compares the exact type, so a transport derived from TNXVioTcp does not count as plain.
// ProbeAlive depends on this before it looks at the raw socket.
bool TMySqlSession::IsPlainTcp() const {
  const TNXVio* vio = FNet->GetVio();
  return vio != nullptr && typeid(*vio) == typeid(TNXVioTcp);
}

// Tells whether an idle session can still be used, trying the cheap checks first: a look at the
// socket or the secure layer, then the time of the last traffic, and a ping only if these do not
// settle it. The errors caught on the way become False.
bool TMySqlSession::ProbeAlive(int64_t PingAfterIdleMs, int64_t PingDeadlineMs) {
  TNXVio* vio = FNet->GetVio();
  if (Closed || vio == nullptr) return false;
  // A session in the middle of a result is reported alive without a look: unread rows are expected
  // on the wire there, and a ping would break the order of the exchange.
  if (Status != TMySqlStatus::msReady) return true;
  // Only on plain TCP is every byte on the socket the server's word (TLS
  // and SSH send records of their own).
  if (IsPlainTcp()) {
    auto* tcp = static_cast<TNXVioTcp*>(vio);
    const int fd = tcp->GetSocket();
    if (fd == -1) return false;
    // A wait for answers together may have left the socket waking for more
    // than one byte: a lone error packet must wake this look.
    tcp->RestoreReceiveLowWater();
    pollfd p{};
    p.fd = fd;
    p.events = POLLIN;
    // With a wait of 0 this only asks for the present state. Nothing pending is the normal case
    // for an idle connection and leads on to the idle-time check.
    if (::poll(&p, 1, 0) > 0) {
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
      uint8_t byte;
      // The byte is peeked at and stays in the socket, so a later reader would still find it.
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // End of stream: the server has closed its side.
      if (n == 0) return false;
      // An idle session has asked for nothing, so data here is unsolicited, for example the error
      // a server sends before it drops the connection. Reading it as the reply to the next command
      // would put the session out of step.
      if (n > 0) return false;
      // These three mean that there was nothing to read after all, or that a signal came in
      // between; neither says anything about the connection.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    }
  }
  // Over TLS and SSH, whatever arrived while the session was idle (a
  // close_notify, the end of the channel, the server's last error, or only
  // a record of the secure layer's own) is looked at by a ping at once.
  bool arrived = false;
  if (!IsPlainTcp()) {
    try {
      arrived = vio->WaitForData(0);
    } catch (const Exception&) {
      return false;
    }
  }
  // Recent traffic counts as proof of life and saves a round trip. With PingAfterIdleMs at 5000, a
  // session last used 3000 ms ago returns True here, while one idle for 6000 ms is pinged.
  if (!arrived && TNXVio::MonotonicNowMs() - FNet->GetLastIoMs() <= PingAfterIdleMs) return true;
  // The ping runs under its own deadline, and the caller's is put back afterwards whether the ping
  // succeeds or fails.
  const int64_t saved = vio->GetDeadline();
  vio->SetDeadline(PingDeadlineMs);
  bool alive = true;
  try {
    Ping();
  } catch (const EMySqlException& e) {
    // Kept on the session so that the caller can still read why the probe failed.
    ErrorNumber = e.ErrorCode();
    ErrorText = e.MessageBytes();
    alive = false;
  } catch (...) {
    alive = false;
  }
  // The transport is fetched again instead of using vio, because it may be gone after a failed
  // ping.
  if (FNet->GetVio() != nullptr) FNet->GetVio()->SetDeadline(saved);
  return alive;
}

// Needs both signs: Protocol says that TLS was asked for, and CLIENT_SSL in ClientFlags that it
// was agreed with the server. An SSH tunnel or HTTP tunnel without TLS does not count, so the
// methods that send the password as it is are refused there.
bool TMySqlSession::IsSecure() const {
  return Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL && (ClientFlags & CLIENT_SSL) != 0;
}

void TMySqlSession::RaiseUnsupported() const {
  throw EMySqlException(Format("Unsupported auth method: %s", {PluginName}));
}

void TMySqlSession::RaiseNeedsTLS() const {
  throw EMySqlException(
      CR_AUTH_PLUGIN_ERR,
      Format("The server asks for the authentication method %s, which sends the password as it is: the driver "
             "uses it only over TLS. Connect with Use SSL=True (the server must offer TLS), or give the account "
             "another method",
             {PluginName}));
}

void TMySqlSession::RaiseSecureAuth() const {
  throw EMySqlException(CR_SECURE_AUTH, AnsiString(SECURE_AUTH_TEXT));
}

// Without TLS nothing ties a key received on the connection to the server, so it is accepted only
// if the user has allowed it through AllowPublicKeyRetrieval.
void TMySqlSession::CheckPublicKeyRetrieval() const {
  if (!IsSecure() && !AllowPublicKeyRetrieval)
    throw EMySqlException(CR_AUTH_PLUGIN_ERR, AnsiString(SECURE_CONNECTION_TEXT));
}

// ---------------------------------------------------------------------------
// Connect

void TMySqlSession::CreateTransport() {
  const WideString host = Utf8ToWide(Host);
  // Turns an empty factory into a clear error before it is called; calling an empty std::function
  // would throw something that says nothing of the transport.
  auto needHook = [](bool present, const char* what) {
    if (!present)
      throw EMySqlException(CR_WRONG_PROTOCOL,
                            Format("%s support is not available in this build", {what}));
  };
  // Takes ownership for the session and refuses a second handler, since replacing FHandler would
  // free one that a transport may still point to.
  auto newHandler = [this](std::unique_ptr<TNXIOHandler> h) {
    if (FHandler) throw EMySqlException(CR_UNKNOWN_ERROR, AnsiString("A transport handler exists already"));
    if (!h) throw EMySqlException(CR_WRONG_PROTOCOL, AnsiString("No transport handler was created"));
    FHandler = std::move(h);
  };
  // The order of the branches below is the precedence: TLS first, with SSH beneath it if both are
  // enabled, then SSH alone, then the HTTP tunnel, and plain TCP last.
  const bool ssl = SSLOptions != nullptr && SSLOptions->Enabled;
  const bool ssh = SSHOptions != nullptr && SSHOptions->Enabled;
  const bool http = HttpOptions != nullptr && HttpOptions->Enabled;
  // TLS asked for by the Protocol key alone is refused on every transport
  // (through an SSH server as well): only "Use SSL" starts it.
  if (!ssl && Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL)
    throw EMySqlException(CR_WRONG_PROTOCOL, AnsiString("Can't create SSL connection") + SProtocolTLSHint);
  if (ssl) {
    needHook(static_cast<bool>(TransportHooks.CreateSSLIOHandler), "TLS");
    newHandler(TransportHooks.CreateSSLIOHandler());
    // ComputeClientFlags and IsSecure go by Protocol, so it must say SSL even if only the TLS
    // options asked for it.
    Protocol = MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL;
    if (ssh) {
      needHook(TransportHooks.CreateSSHIOHandler && TransportHooks.SetInternalIOHandler, "SSH");
      // FInnerHandler keeps ownership of the SSH handler, and the TLS handler receives a bare
      // pointer to it. The inner one must therefore live at least as long as the outer one.
      FInnerHandler = TransportHooks.CreateSSHIOHandler();
      TransportHooks.SetInternalIOHandler(*FHandler, FInnerHandler.get());
    }
    FNet->SetVio(std::make_unique<TNXVioHandler>(host, Port, FHandler.get(), HttpOptions,
                                                 ProxyOptions, SSLOptions, SSHOptions, IPVersion));
    HostInfo = Host + " via SSL";
  } else if (ssh) {
    needHook(static_cast<bool>(TransportHooks.CreateSSHIOHandler), "SSH");
    newHandler(TransportHooks.CreateSSHIOHandler());
    FNet->SetVio(std::make_unique<TNXVioHandler>(host, Port, FHandler.get(), HttpOptions,
                                                 ProxyOptions, SSLOptions, SSHOptions, IPVersion));
    HostInfo = Host + " via SSH";
  } else if (http) {
    needHook(TransportHooks.CreateSSLIOHandler && TransportHooks.CreateHttpVio, "HTTP tunnel");
    newHandler(TransportHooks.CreateSSLIOHandler());
    auto vio = TransportHooks.CreateHttpVio(FHandler.get(), HttpOptions, ProxyOptions, host, Port,
                                            IPVersion);
    if (!vio) throw EMySqlException(CR_WRONG_PROTOCOL);
    FNet->SetVio(std::move(vio));
    HostInfo = Host + " via HTTP";
  } else if (Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_DEFAULT ||
             Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_TCP) {
    FNet->SetVio(std::make_unique<TNXVioTcp>(ProxyOptions, WideString(), host, Port, IPVersion));
    HostInfo = Host + " via TCP/IP";
  } else if (FNet->GetVio() == nullptr) {
    // Reached for the remaining protocols when FNet has no transport yet; one that was already set
    // is kept and used.
    throw EMySqlException(CR_WRONG_PROTOCOL, AnsiString(SProtocolLocalHint));
  }
}

void TMySqlSession::Connect(const AnsiString& AHost, const AnsiString& AUser,
                            const AnsiString& APassword, const AnsiString& ADatabase, int32_t APort,
                            uint32_t AClientFlags) {
  // An empty argument, or port 0, falls back to the value on the session. The fallbacks after that
  // are port 3306 and "localhost".
  AnsiString host = AHost.empty() ? Host : AHost;
  AnsiString user = AUser.empty() ? User : AUser;
  AnsiString password = APassword.empty() ? Password : APassword;
  AnsiString database = ADatabase.empty() ? Database : ADatabase;
  int32_t port = APort == 0 ? Port : APort;
  if (port == 0) port = 3306;
  if (host.empty()) host = "localhost";
  // A new MySQL session starts in autocommit mode. This stands until the greeting brings the
  // server's own flags, and remains if a short greeting carries none.
  TakeStatus(SERVER_STATUS_AUTOCOMMIT);
  Host = host;
  Port = port;

  CreateTransport();

  TNXVio* vio = FNet->GetVio();
  vio->SetTimeout(ConnectTimeout);
  // The connection time-out bounds the whole connect: TCP connect, greeting
  // and authentication. A server that accepts and never answers fails here.
  struct TDeadlineGuard {
    // Runs on success and on every throw below. A connect deadline left in place would later cut
    // off ordinary queries.
    TNXVio* Vio;
    ~TDeadlineGuard() { Vio->SetDeadline(0); }
  } deadlineGuard{vio};
  // Seconds become a point on the monotonic clock: a time-out of 15 gives now + 15000. The value
  // is widened to 64 bits before it is multiplied.
  int64_t deadline = ConnectTimeout > 0 ? TNXVio::MonotonicNowMs() + int64_t(ConnectTimeout) * 1000 : 0;
  // The earlier limit wins, and 0 means none on either side. Without a time-out, ConnectDeadlineMs
  // alone applies.
  if (ConnectDeadlineMs != 0 && (deadline == 0 || ConnectDeadlineMs < deadline)) deadline = ConnectDeadlineMs;
  if (deadline != 0) vio->SetDeadline(deadline);
  // A handler transport (TLS, SSH) keeps its errors to itself: a failure
  // once the connection time-out has passed is that time-out, reported as
  // over plain TCP.
  const bool handler = dynamic_cast<TNXVioHandler*>(vio) != nullptr;
  // Judges by the clock, because a handler transport does not report ETIMEDOUT as plain TCP does.
  auto timedOut = [&] { return handler && deadline != 0 && TNXVio::MonotonicNowMs() >= deadline; };
  try {
    vio->Connect();
  } catch (const EMySqlException&) {
    throw;
  } catch (const Exception& e) {
    // A connection that cannot be made is the same failure on every
    // transport (a refused connect, a TLS or SSH peer that is not there, a
    // forward that the SSH server refuses): a handler's own text is kept.
    AnsiString text = handler && !timedOut() ? AnsiString() : WideToUtf8(vio->LastError());
    // A handler's failure, or a transport without a text of its own, is reported with the message
    // of the exception.
    if (text.empty()) text = WideToUtf8(e.Message());
    // A peer that took the connection and reset it at once (seen while the
    // connect was being confirmed) lost it before its greeting, as when the
    // reset comes with the first read.
    const int32_t lostCode = handler ? 0 : vio->LastErrorCode();
    if (lostCode == ECONNRESET || lostCode == EPIPE)
      throw EMySqlException(
          CR_CONN_HOST_ERROR,
          Format(SHandshakeLost, {host, SBeforeGreeting, Format("%s (%d)", {SysErrorMessage(lostCode), lostCode})}) +
              Format(SHandshakeTried, {host, static_cast<int>(port)}));
    throw EMySqlException(CR_CONN_HOST_ERROR, {host, 10061}, OneLineTransportText(text));
  }
  // Handshake sets this through its reference as soon as the first packet is in, so it is valid in
  // the catch block even though the call threw.
  bool greeted = false;
  try {
    Handshake(user, password, database, AClientFlags, greeted);
  } catch (const Exception& e) {
    const auto* mysql = dynamic_cast<const EMySqlException*>(&e);
    // How plain TCP shows an expired limit: a lost connection whose last system error is
    // ETIMEDOUT.
    const bool lostByTimeOut =
        mysql && vio->LastErrorCode() == ETIMEDOUT && mysql->ErrorCode() == CR_SERVER_LOST;
    // The server's own answer (a refused login, say) stays what it is.
    if (!lostByTimeOut && (!timedOut() || (mysql && mysql->ServerError()))) {
      // A TLS handshake that fails (a certificate refused, an alert) is a
      // connection that cannot be made, as on every other transport: its
      // own text is kept.
      if (!mysql && dynamic_cast<const EQbError*>(&e) != nullptr)
        throw EMySqlException(CR_CONN_HOST_ERROR, {host, 10061}, OneLineTransportText(WideToUtf8(e.Message())));
      // So is a connection lost before the login ended: never "during
      // query", which no query was.
      if (mysql && !greeted && mysql->ErrorCode() == ER_NET_PACKETS_OUT_OF_ORDER) {
        // A MySQL packet starts with a three-byte length and a sequence number. A banner starting
        // "SSH-" is thus read with "-" (0x2D) as its number, which is out of order, and the header
        // bytes are the text to show. Bytes outside 0x20 to 0x7E become dots.
        AnsiString first;
        for (uint8_t b : FNet->LastHeader()) first.push_back(b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
        throw EMySqlException(CR_CONN_HOST_ERROR, Format(SNotAMySqlServer, {host, first}) +
                                                      Format(SHandshakeTried, {host, static_cast<int>(port)}));
      }
      if (mysql && !mysql->ServerError() && mysql->ErrorCode() == CR_SERVER_LOST)
        throw EMySqlException(CR_CONN_HOST_ERROR,
                              Format(SHandshakeLost, {host, greeted ? SDuringLogin : SBeforeGreeting,
                                                      LostTransportText(*mysql)}) +
                                  Format(SHandshakeTried, {host, static_cast<int>(port)}));
      throw;
    }
    // Separates the limit on the whole connect from the limit on a single read, so that the
    // message names the one that applied.
    const bool overall = deadline != 0 && TNXVio::MonotonicNowMs() >= deadline;
    AnsiString text = overall || ConnectTimeout > 0
                          ? Format(SHandshakeTimedOut, {host, static_cast<int>(ConnectTimeout)})
                          : Format(SHandshakeReadIdle, {host, static_cast<int>(FNet->GetReadIdleLimit() > 0
                                                                                  ? FNet->GetReadIdleLimit() / 1000
                                                                                  : DEFAULT_READ_IDLE_LIMIT_MS / 1000)});
    throw EMySqlException(CR_CONN_HOST_ERROR, text + Format(SHandshakeTried, {host, static_cast<int>(port)}));
  }
}

// Runs from the greeting to the final OK. The order matters: capabilities are settled first,
// unacceptable methods are refused next, TLS is started after that, and only then do the user name
// and the password data go out.
void TMySqlSession::Handshake(const AnsiString& user, const AnsiString& password,
                              const AnsiString& database, uint32_t AClientFlags, bool& greeted) {

  // Greeting and authentication messages are small; until the exchange is
  // over, a peer cannot make the client take in more than this.
  struct TCapGuard {
    // Restores the caller's packet limit on every way out, including a refused login.
    TMySqlNet& Net;
    int32_t Saved;
    ~TCapGuard() { Net.SetMaxPacketSize(Saved); }
  } capGuard{*FNet, FNet->GetMaxPacketSize()};
  FNet->SetMaxPacketSize(std::min(capGuard.Saved, HANDSHAKE_MAX_PACKET));

  FNet->NewCommand();
  FNet->ReceiveRow();
  greeted = true;
  ReadGreeting();

  uint32_t flags = ComputeClientFlags(AClientFlags);
  if (Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL && (flags & CLIENT_SSL) == 0)
    throw EMySqlException(CR_SSL_CONNECTION_ERROR, AnsiString(SServerWithoutTLS));
  const TMyPluginType kind = GetPluginType();
  // The greeting already names a method, so this refusal comes before any byte is sent in answer.
  if (kind == TMyPluginType::plClearText && Protocol != MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL)
    RaiseNeedsTLS();
  // With secure_auth on, a password is not answered to a server that knows only the old scheme or
  // names it as its method. An empty password passes, as it has nothing to protect.
  if (SecureAuth && !password.empty() &&
      ((ServerCapabilities & CLIENT_SECURE_CONNECTION) == 0 || kind == TMyPluginType::plOldPasword))
    RaiseSecureAuth();

  // Stored before the header is written, because WriteResponseHeader, and IsSecure inside
  // WriteAuthData, read ClientFlags.
  ClientFlags = flags;
  FNet->Clear();
  WriteResponseHeader();
  if (flags & CLIENT_SSL) {
    FNet->Send();  // the SSL request: the header alone
    auto* handlerVio = dynamic_cast<TNXVioHandler*>(FNet->GetVio());
    if (handlerVio == nullptr) throw EMySqlException(CR_SSL_CONNECTION_ERROR);
    // From here on the traffic is encrypted. The server then expects the complete response from
    // its start, so the header is written a second time.
    handlerVio->SetIsSecure(true);
    FNet->Clear();
    WriteResponseHeader();
  }
  FNet->WriteString(user);
  WriteAuthData(password);
  if (ServerCapabilities & CLIENT_CONNECT_WITH_DB) {
    // Written even when empty, since the CLIENT_CONNECT_WITH_DB flag sent in the header tells the
    // server to expect the field.
    FNet->WriteString(database);
    Database = database;
  }
  if ((ServerCapabilities & CLIENT_PLUGIN_AUTH) && !PluginName.empty())
    FNet->WriteString(PluginName);
  FNet->Send();
  User = user;

  Authenticate(password);
}

// Reads the greeting front to back: protocol version, server version, thread id, first part of the
// scramble, then fields that older servers leave out. The length is compared before the optional
// parts, and what is absent keeps its default.
void TMySqlSession::ReadGreeting() {
  TMySqlNet& n = *FNet;
  n.SetPosition(0);
  const int32_t L = n.GetLength();
  uint8_t version = n.ReadByte();
  if (version != 10) throw EMySqlException(CR_VERSION_ERROR, {static_cast<int>(version), 10}, AnsiString());
  {
    TMySqlPacketReader r = n.Reader();
    // The version text must end with its 0 byte inside the packet.
    ServerVersion = r.NulTerminated(r.Remaining());
    // The reader works on its own position, so the packet's position is moved by hand past the
    // text and its closing 0: for "8.0.36" that is 7 bytes.
    n.SetPosition(n.GetPosition() + static_cast<int32_t>(ServerVersion.size()) + 1);
  }
  ThreadId = static_cast<uint32_t>(n.ReadInt32());
  TBytes part1(SCRAMBLE_LENGTH_323);
  if (n.ReadBytes(part1, 0, SCRAMBLE_LENGTH_323) != SCRAMBLE_LENGTH_323)
    throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("Greeting: scramble too short"));
  std::memcpy(ScrambleBuf, part1.data(), SCRAMBLE_LENGTH_323);
  // The position after the first scramble part. The tests below compare it with L to see which
  // later fields the server sent.
  const int32_t P = n.GetPosition();
  ServerCapabilities = 0;
  if (P < L) n.ReadByte();  // filler
  if (P + 2 < L) ServerCapabilities = n.ReadUInt16();
  if (P + 18 <= L) {
    ServerCharset = n.ReadByte();
    // The cast through uint16_t stops sign extension: 0x8002 read as a signed value would
    // otherwise become 0xFFFF8002.
    TakeStatus(static_cast<uint32_t>(static_cast<uint16_t>(n.ReadInt16())));
    // The upper 16 capability bits come apart from the lower ones, so CLIENT_PLUGIN_AUTH can be
    // tested only after this line.
    ServerCapabilities |= static_cast<uint32_t>(n.ReadUInt16()) << 16;
    // The auth-data length byte is always present (0 without plugin
    // authentication); it only counts with plugin authentication.
    uint8_t a = n.ReadByte();
    int32_t authLen = (ServerCapabilities & CLIENT_PLUGIN_AUTH) ? a : 21;
    n.Reader().Bytes(10);  // checks that the reserved bytes are there
    n.SetPosition(n.GetPosition() + 10);
    // Size of the second scramble part with its closing 0, at least 13. An announced length of 21
    // gives 21 - 8 = 13, of which 12 bytes are scramble; a length of 0 also gives 13.
    const int32_t N = std::max(13, authLen - 8);
    if (L - n.GetPosition() >= N - 1) {
      TBytes part2(static_cast<size_t>(N - 1));
      n.ReadBytes(part2, 0, N - 1);
      // Copies 12 bytes, which completes the 20. Since N is at least 13, part2 holds that many,
      // and bytes beyond them are ignored.
      std::memcpy(ScrambleBuf + SCRAMBLE_LENGTH_323, part2.data(),
                  SCRAMBLE_LENGTH - SCRAMBLE_LENGTH_323);
      if (n.GetPosition() < L) n.ReadByte();
      // The method assumed when the server names none. A name in the packet replaces it only if it
      // is not empty.
      PluginName = "mysql_native_password";
      if ((ServerCapabilities & CLIENT_PLUGIN_AUTH) && n.GetPosition() < L) {
        AnsiString name = n.ReadString();
        if (!name.empty()) PluginName = name;
      }
    }
  }
}

// Builds the flags from the caller's, the session's and the driver's defaults, then removes what
// the server cannot do. The result decides the layout of the login packet.
uint32_t TMySqlSession::ComputeClientFlags(uint32_t CallerFlags) const {
  uint32_t f = CallerFlags & ~CLIENT_COMPRESS;
  // Several statements in one command bring back several results, so the server must be told that
  // the client can take them.
  if (f & CLIENT_MULTI_STATEMENTS) f |= CLIENT_MULTI_RESULTS;
  f |= ClientFlags | CLIENT_DEFAULT_FLAGS;
  if (LocalInfileAllowed)
    f |= CLIENT_LOCAL_FILES;
  else
    f &= ~CLIENT_LOCAL_FILES;
  if (Protocol == MYSQL_PROTOCOL_TYPE::MYSQL_PROTOCOL_SSL) f |= CLIENT_SSL;
  f |= CLIENT_PLUGIN_AUTH | CLIENT_CONNECT_WITH_DB | CLIENT_SESSION_TRACK;
  const uint32_t negotiated = CLIENT_SSL | CLIENT_PROTOCOL_41 | CLIENT_COMPRESS | CLIENT_SESSION_TRACK;
  // Of the negotiated flags, those the server also offers survive; the others are sent regardless.
  // If TLS is wanted and the server lacks it, CLIENT_SSL drops out here and Handshake refuses to
  // go on.
  f = (f & ~negotiated) | (f & negotiated & ServerCapabilities);
  // Repeated because ClientFlags or the defaults may have brought the flag back since it was
  // removed from the caller's flags.
  f &= ~CLIENT_COMPRESS;
  return f;
}

// Writes the fixed start of the login packet: 4 + 4 + 1 + 23 = 32 bytes in the 4.1 form, 2 + 3 = 5
// bytes in the older one. Over TLS it is sent alone first, as the SSL request.
void TMySqlSession::WriteResponseHeader() {
  TMySqlNet& n = *FNet;
  if (ClientFlags & CLIENT_PROTOCOL_41) {
    n.WriteInt32(static_cast<int32_t>(ClientFlags));
    n.WriteInt32(MAX_ALLOWED_PACKET);
    int32_t cs = GetCharsetId(CharsetName);
    // GetCharsetId gives 0 when it has no id for the name, and 8 is sent in its place.
    n.WriteByte(static_cast<uint8_t>(cs == 0 ? 8 : cs));
    n.Fill(0, 23);
  } else {
    // The older header has room for the low 16 capability bits only.
    n.WriteInt16(static_cast<int32_t>(ClientFlags));
    n.WriteInt24(MAX_ALLOWED_PACKET & 0xFFFF);
  }
}

void TMySqlSession::WriteAuthData(const AnsiString& Password) {
  TMySqlNet& n = *FNet;
  if ((ServerCapabilities & CLIENT_SECURE_CONNECTION) == 0) {
    // The older protocol has no length in front of the answer; the 0 byte that Scramble appends
    // ends it.
    Scramble(Password);
    return;
  }
  if (Password.empty()) {
    // A length of 0, whatever the method, tells the server that there is no password.
    n.WriteByte(0);
    return;
  }
  switch (GetPluginType()) {
    case TMyPluginType::plNative:
      n.WriteByte(SCRAMBLE_LENGTH);
      Scramble41(Password);
      break;
    case TMyPluginType::plCachingSha2:
      // The size of a SHA-256 digest, which is what ScrambleSha2 writes next. Length and data must
      // agree, or the server misreads the fields that follow.
      n.WriteByte(32);
      ScrambleSha2(Password);
      break;
    case TMyPluginType::plSha2_256:
      // Writes its own length, since the content depends on whether the connection is secure.
      WritePasswordSha256(Password);
      break;
    case TMyPluginType::plOldPasword:
      // Length-prefixed like every answer to a server with secure connection.
      n.WriteByte(SCRAMBLE_LENGTH_323 + 1);
      Scramble(Password);
      break;
    case TMyPluginType::plClearText:
      if (!IsSecure()) RaiseNeedsTLS();
      WriteClearPassword(Password, true);
      break;
    default:
      // A placeholder that makes the server switch to its method.
      n.WriteByte(SCRAMBLE_LENGTH_323 + 1);
      n.Fill(0x78, SCRAMBLE_LENGTH_323);
      n.WriteByte(0);
      break;
  }
}

// ---------------------------------------------------------------------------
// Authentication

TMyPluginType TMySqlSession::PluginTypeOf(const AnsiString& Name) {
  const AnsiString s = Lower(Name);
  static const struct {
    const char* Word;
    TMyPluginType Type;
  } words[] = {{"native", TMyPluginType::plNative},
               {"old", TMyPluginType::plOldPasword},
               {"clear", TMyPluginType::plClearText},
               {"sha256", TMyPluginType::plSha2_256},
               {"caching_sha2", TMyPluginType::plCachingSha2},
               {"windows", TMyPluginType::plWindows},
               {"gssapi", TMyPluginType::plGSSAPI},
               {"dialog", TMyPluginType::plDialog}};
  if (s.empty()) return TMyPluginType::plOther;
  // Searches for a word inside the name, so "mysql_native_password" matches "native". The first
  // hit in the table wins, and a new word must not occur in the names meant for a later entry.
  for (const auto& w : words)
    if (s.find(w.Word) != AnsiString::npos) return w.Type;
  return TMyPluginType::plOther;
}

TMyPluginType TMySqlSession::GetPluginType() const { return PluginTypeOf(PluginName); }

// Besides classifying the packet, takes the new method's name from a switch request. The position
// is then just after the name, where TakeScramble and PamAuthenticate go on reading.
TMyPacketType TMySqlSession::GetPacketType() {
  TMyPacketType t = FNet->GetPacketType(true);
  if (t == TMyPacketType::ptAuthSwitchResponse) {
    FNet->SetPosition(1);
    PluginName = FNet->ReadString();
  }
  return t;
}

void TMySqlSession::ReceiveNext() { FNet->ReceiveRow(); }

// Loops until the server sends OK. A handler answers the packet in the buffer and receives the
// next one, which the following round classifies; failures leave by exception.
void TMySqlSession::Authenticate(const AnsiString& APassword) {
  ReceiveNext();
  for (int round = 0;; ++round) {
    AuthPacketType = GetPacketType();
    // Only an OK packet ends the exchange as a success.
    if (AuthPacketType == TMyPacketType::ptOK) return;
    // A server without secure connection has no switch or more-data step, so anything but OK ends
    // the login there.
    if ((ServerCapabilities & CLIENT_SECURE_CONNECTION) == 0 || round >= MAX_AUTH_ROUNDS ||
        FNet->GetLength() == 0)
      throw EMySqlException(
          Format("Unknown packet type: %s",
                 {FNet->GetLength() > 0 ? static_cast<int>(FNet->GetRow()[0]) : -1}));
    // A switch request starts a method over with a new scramble, while more data continues the
    // method named last. The old-style request carries neither name nor scramble, so it is
    // answered with the scramble already held.
    switch (AuthPacketType) {
      case TMyPacketType::ptAuthSwitchResponse:
        switch (GetPluginType()) {
          case TMyPluginType::plNative: NativeAuthenticate(APassword); break;
          case TMyPluginType::plOldPasword: OldPasswordAuthenticate(APassword, true); break;
          case TMyPluginType::plClearText: ClearTextAuthenticate(APassword); break;
          case TMyPluginType::plSha2_256: Sha256Authenticate(APassword); break;
          case TMyPluginType::plCachingSha2: CachingSha2Authenticate(APassword); break;
          case TMyPluginType::plDialog: PamAuthenticate(APassword); break;
          default: RaiseUnsupported();
        }
        break;
      case TMyPacketType::ptAuthMoreData:
        if (GetPluginType() == TMyPluginType::plCachingSha2)
          ProcessCachingSha2(APassword);
        else if (GetPluginType() == TMyPluginType::plSha2_256)
          ProcessSha256(APassword);
        else
          throw EMySqlException(Format("Unknown packet type: %s", {1}));
        break;
      case TMyPacketType::ptOldAuthSwitchRequest:
        OldPasswordAuthenticate(APassword, false);
        break;
      default:
        throw EMySqlException(
            Format("Unknown packet type: %s", {static_cast<int>(FNet->GetRow()[0])}));
    }
  }
}

void TMySqlSession::TakeScramble() {
  TMySqlNet& n = *FNet;
  int32_t pos = n.GetPosition();
  int32_t end = n.GetLength();
  // The scramble in a switch request usually ends in a 0 byte that is not part of it: 21 bytes
  // give 20.
  if (end > pos && n.GetRow()[end - 1] == 0) --end;
  // Limited to 20 bytes, however much the server sent. If nothing follows the name, the scramble
  // held before stays.
  int32_t count = std::min(end - pos, SCRAMBLE_LENGTH);
  if (count > 0) std::memcpy(ScrambleBuf, n.GetRow() + pos, static_cast<size_t>(count));
}

void TMySqlSession::NativeAuthenticate(const AnsiString& APassword) {
  // Must come before Clear, because the scramble is read out of the packet just received.
  TakeScramble();
  FNet->Clear();
  if (APassword.empty()) {
    // An empty packet is the answer for an empty password; a scramble of the empty string would
    // not match.
    FNet->SendEmpty();
  } else {
    Scramble41(APassword);
    FNet->Send();
  }
  ReceiveNext();
}

void TMySqlSession::OldPasswordAuthenticate(const AnsiString& APassword, bool ReadScramble) {
  // Handshake checks only the method in the greeting. This catches a server that switches to the
  // old one afterwards.
  if (SecureAuth) RaiseSecureAuth();
  if (ReadScramble) TakeScramble();
  FNet->Clear();
  Scramble(APassword);
  FNet->Send();
  ReceiveNext();
}

void TMySqlSession::SendClearText(const AnsiString& APassword) {
  FNet->Clear();
  // Without a length in front: the password and its closing 0 are the whole packet.
  WriteClearPassword(APassword, false);
  FNet->Send();
  ReceiveNext();
}

void TMySqlSession::ClearTextAuthenticate(const AnsiString& APassword) {
  if (!IsSecure()) RaiseNeedsTLS();
  SendClearText(APassword);
}

// Has three answers: a single 0 for an empty password, the password itself inside TLS, and
// otherwise a request for the server's key. The key arrives as more data, and Authenticate passes
// it to ProcessSha256.
void TMySqlSession::Sha256Authenticate(const AnsiString& APassword) {
  if (APassword.empty()) {
    FNet->Clear();
    FNet->WriteByte(0);
    FNet->Send();
    ReceiveNext();
  } else if (IsSecure()) {
    SendClearText(APassword);
  } else {
    CheckPublicKeyRetrieval();
    // Not used in this packet, but ProcessSha256 needs this scramble when it masks the password.
    TakeScramble();
    FNet->Clear();
    FNet->WriteByte(1);  // request for the public key
    FNet->Send();
    ReceiveNext();
  }
}

void TMySqlSession::CachingSha2Authenticate(const AnsiString& APassword) {
  TakeScramble();
  FNet->Clear();
  ScrambleSha2(APassword);
  FNet->Send();
  ReceiveNext();
}

void TMySqlSession::ProcessSha256(const AnsiString& APassword) {
  // A key the server sends unasked is taken on the same terms as one asked for.
  CheckPublicKeyRetrieval();
  // Skips the byte that marks the packet as more data; the key text follows. It is copied out
  // before Clear.
  FNet->SetPosition(1);
  AnsiString key = FNet->ReadString();
  FNet->Clear();
  EncryptPasswordSha2(APassword, key, MyRSAKey::TPaddingMode::pmOAEP);
  FNet->Send();
  ReceiveNext();
}

// Handles the server's verdict on the hash sent before: 3 means that it matched the server's cache
// and an OK follows, 4 that the server needs the password itself, inside TLS or encrypted with its
// key.
void TMySqlSession::ProcessCachingSha2(const AnsiString& APassword) {
  TMySqlNet& n = *FNet;
  // A packet of another length gives 0, which is refused below as an unexpected status.
  uint8_t status = n.GetLength() == 2 ? n.GetRow()[1] : 0;
  if (status == 3) {  // fast authentication succeeded
    ReceiveNext();
    return;
  }
  if (status != 4)
    throw EMySqlException(CR_MALFORMED_PACKET,
                          AnsiString("Unexpected caching_sha2_password status from the server"));
  // Full authentication.
  if (IsSecure()) {
    SendClearText(APassword);
    return;
  }
  CheckPublicKeyRetrieval();
  n.Clear();
  n.WriteByte(2);  // request for the public key
  n.Send();
  ReceiveNext();
  // Another kind of packet is left in the buffer for Authenticate to judge in its next round.
  if (n.GetPacketType(true) != TMyPacketType::ptAuthMoreData) return;
  n.SetPosition(1);
  AnsiString key = n.ReadString();
  int32_t major, minor, release;
  bool mariadb;
  DecodeVersion(ServerVersion, major, minor, release, mariadb);
  // The padding must be the one the server decrypts with. OAEP is chosen from 8.0.5 on: 8.0.4
  // gives pmPKCS2, while 8.0.5, 8.4.0 and 9.0.0 give pmOAEP.
  bool oaep = major > 8 || (major == 8 && minor > 0) || (major == 8 && minor == 0 && release >= 5);
  n.Clear();
  EncryptPasswordSha2(APassword, key, oaep ? MyRSAKey::TPaddingMode::pmOAEP : MyRSAKey::TPaddingMode::pmPKCS2);
  n.Send();
  ReceiveNext();
}

// Answers the server's questions one by one until it sends a packet that starts with 0. Answers
// travel as they are, hence the demand for TLS first.
void TMySqlSession::PamAuthenticate(const AnsiString& APassword) {
  if (!IsSecure()) RaiseNeedsTLS();
  TMySqlNet& n = *FNet;
  // The switch request holds the first question right after the method name, where GetPacketType
  // left the position.
  uint8_t q = n.ReadByte();
  for (int asked = 0;; ++asked) {
    if ((q != 4 && q != 5) || asked >= MAX_DIALOG_QUESTIONS)
      throw EMySqlException(
          Format("Authentication plugin %s reported error: %s",
                 {PluginName, Format("Unsupported dialog plugin question: %d", {static_cast<int>(q)})}));
    AnsiString question = n.ReadString();
    AnsiString answer = APassword;
    if (DialogCallback) {
      // With a callback the stored password is not offered as an answer; what the callback leaves
      // in answer is sent, even if empty.
      answer.clear();
      DialogCallback(question, answer);
    }
    n.Clear();
    n.WriteString(answer);
    n.Send();
    ReceiveNext();
    if (n.GetLength() == 0)
      throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("Empty dialog packet"));
    n.SetPosition(0);
    q = n.ReadByte();
    if (q == 0) {
      // The 0 is the first byte of an OK packet. The position goes back so that Authenticate sees
      // the packet from its start.
      n.SetPosition(0);
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Scrambles

TBytes TMySqlSession::ComputeScramble41(const AnsiString& Pw, const uint8_t* S) {
  // Computes SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))). The server stores the
  // double hash, so it can undo the XOR, hash the result once more and compare, without the
  // password crossing the connection.
  TBytes h1 = Sha1(ToBytes(Pw));
  TBytes h2 = Sha1(h1);
  TBytes buf(SCRAMBLE_LENGTH + h2.size());
  std::memcpy(buf.data(), S, SCRAMBLE_LENGTH);
  std::memcpy(buf.data() + SCRAMBLE_LENGTH, h2.data(), h2.size());
  TBytes h3 = Sha1(buf);
  TBytes out(SCRAMBLE_LENGTH);
  for (int i = 0; i < SCRAMBLE_LENGTH; ++i) out[i] = h1[i] ^ h3[i];
  Wipe(h1);
  Wipe(h2);
  return out;
}

TBytes TMySqlSession::ComputeScrambleSha2(const AnsiString& Pw, const uint8_t* S) {
  TBytes h1 = Sha256(ToBytes(Pw));
  TBytes h2 = Sha256(h1);
  TBytes buf(h2.size() + SCRAMBLE_LENGTH);
  // The double hash comes first and the scramble second, the reverse of ComputeScramble41. With
  // the order swapped the server would refuse the login.
  std::memcpy(buf.data(), h2.data(), h2.size());
  std::memcpy(buf.data() + h2.size(), S, SCRAMBLE_LENGTH);
  TBytes h3 = Sha256(buf);
  TBytes out(32);
  for (int i = 0; i < 32; ++i) out[i] = h1[i] ^ h3[i];
  Wipe(h1);
  Wipe(h2);
  return out;
}

// The password hash from before 4.1, on unsigned 32-bit values whose wrap-around is part of the
// result. Server and client must agree bit for bit.
void TMySqlSession::HashPassword(const uint8_t* Data, size_t Length, uint32_t Result[2]) {
  uint32_t nr = 1345345333u, add = 7, nr2 = 0x12345671u;
  for (size_t i = 0; i < Length; ++i) {
    uint32_t b = Data[i];
    // Blanks and tabs do not count, so "a b" hashes like "ab".
    if (b == ' ' || b == '\t') continue;
    nr ^= (((nr & 63) + add) * b) + (nr << 8);
    // Uses the nr just updated by the line above, so the order of the two lines is fixed.
    nr2 += (nr2 << 8) ^ nr;
    add += b;
  }
  // The top bit is cleared, which keeps both halves within 31 bits.
  Result[0] = nr & 0x7FFFFFFFu;
  Result[1] = nr2 & 0x7FFFFFFFu;
}

TBytes TMySqlSession::ComputeScramble323(const AnsiString& Pw, const uint8_t* S) {
  // Without a password there is nothing to scramble, and Scramble then writes just the closing 0.
  if (Pw.empty()) return TBytes();
  uint32_t hp[2], hs[2];
  HashPassword(reinterpret_cast<const uint8_t*>(Pw.data()), Pw.size(), hp);
  HashPassword(S, SCRAMBLE_LENGTH_323, hs);
  TRandom323 rnd(static_cast<int64_t>(hp[0] ^ hs[0]), static_cast<int64_t>(hp[1] ^ hs[1]));
  TBytes out(SCRAMBLE_LENGTH_323);
  // Next() * 31 cut to an integer gives 0 to 30, so the bytes lie between 64 and 94.
  for (auto& b : out) b = static_cast<uint8_t>(static_cast<int>(rnd.Next() * 31) + 64);
  // Drawn after the eight bytes, as the ninth number of the sequence. It is at most 30, so the XOR
  // changes only the low five bits and the results stay within 64 to 95. None can be 0 and end the
  // answer early.
  uint8_t extra = static_cast<uint8_t>(static_cast<int>(rnd.Next() * 31));
  for (auto& b : out) b ^= extra;
  return out;
}

void TMySqlSession::Scramble(const AnsiString& APassword) {
  TBytes s = ComputeScramble323(APassword, ScrambleBuf);
  FNet->WriteBytes(s);
  FNet->WriteByte(0);
}

void TMySqlSession::Scramble41(const AnsiString& APassword) {
  FNet->WriteBytes(ComputeScramble41(APassword, ScrambleBuf));
}

void TMySqlSession::ScrambleSha2(const AnsiString& APassword) {
  FNet->WriteBytes(ComputeScrambleSha2(APassword, ScrambleBuf));
}

TBytes TMySqlSession::PasswordXorSha2(const AnsiString& Pw, const uint8_t* S) {
  TBytes b = ToBytes(Pw);
  // The closing 0 belongs to the message and is masked too, so an empty password still gives one
  // byte.
  b.push_back(0);
  // The scramble repeats when the password is longer: byte 20 is masked with S[0] again.
  for (size_t i = 0; i < b.size(); ++i) b[i] ^= S[i % SCRAMBLE_LENGTH];
  return b;
}

void TMySqlSession::EncryptPasswordSha2(const AnsiString& APassword, const AnsiString& PublicKey,
                                        MyRSAKey::TPaddingMode Padding) {
  // Masking with the scramble ties the encrypted password to this login. ScrambleBuf must hold the
  // scramble of the current exchange.
  TBytes x = PasswordXorSha2(APassword, ScrambleBuf);
  MyRSAKey::TRSAKey key;
  key.ImportFrom(MyRSAKey::SplitLines(PublicKey));
  TBytes encrypted = key.Encrypt(x, Padding);
  Wipe(x);
  FNet->WriteBytes(encrypted);
}

void TMySqlSession::WriteClearPassword(const AnsiString& APassword, bool WithLength) {
  if (WithLength) {
    // Counts the closing 0 that WriteString adds, so 254 characters is the longest password that
    // fits.
    size_t n = APassword.size() + 1;
    // The server reads a one-byte length here; a longer value would be
    // misread as a different password.
    if (n > 255)
      throw EMySqlException(CR_UNKNOWN_ERROR,
                            AnsiString("The password is too long for the handshake response"));
    FNet->WriteByte(static_cast<uint8_t>(n));
  }
  FNet->WriteString(APassword);
}

void TMySqlSession::WritePasswordSha256(const AnsiString& APassword) {
  if (IsSecure()) {
    WriteClearPassword(APassword, true);
  } else if (!APassword.empty()) {
    CheckPublicKeyRetrieval();
    // A length of 1, then the value 1, which asks for the server's public key. The reply goes
    // through Authenticate to ProcessSha256.
    FNet->WriteByte(1);
    FNet->WriteByte(1);
  } else {
    FNet->WriteByte(0);
  }
}

// Leaves out blanks and tabs before hashing, as HashPassword does, but the hash here is SHA-1.
TBytes TMySqlSession::PasswordHashStage1(const AnsiString& APassword) {
  TBytes b;
  for (char c : APassword)
    if (c != ' ' && c != '\t') b.push_back(static_cast<uint8_t>(c));
  return Sha1(b);
}

TBytes TMySqlSession::PasswordHashStage2(const TBytes& Data, int32_t Position, const TBytes& Hash) {
  // Four bytes are needed from Position on. The sum is formed as size_t after the test for a
  // negative value, so it cannot wrap past the check.
  if (Position < 0 || static_cast<size_t>(Position) + 4 > Data.size())
    throw EMySqlException(CR_MALFORMED_PACKET, AnsiString("Password hash data too short"));
  TBytes b(4 + Hash.size());
  std::memcpy(b.data(), Data.data() + Position, 4);
  if (!Hash.empty()) std::memcpy(b.data() + 4, Hash.data(), Hash.size());
  return Sha1(b);
}

void TMySqlSession::PasswordXor(const uint8_t* Data, const uint8_t* Key, uint8_t* Destination,
                                int32_t Length) {
  // Data and Key must both hold Length bytes. Destination may be the same buffer as Data, since a
  // byte is read before it is overwritten.
  for (int32_t i = 0; i < Length; ++i) Destination[i] = Data[i] ^ Key[i];
}

}  // namespace ombrix
