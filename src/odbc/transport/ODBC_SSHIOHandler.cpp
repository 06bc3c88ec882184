#include "odbc/transport/ODBC_SSHIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "security/ssh/QbSSH2Channel.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClient.h"

namespace ombrix {

namespace {

const char SServerKeyUnreadable[] =
    "%s; the file '%s' given as SSH Server Key holds no public key the driver can read: give the server's "
    "OpenSSH public key line (ssh-ed25519 AAAA...), as ssh-keyscan or the server's /etc/ssh/ssh_host_*_key.pub "
    "show it";
const char SHostKeyNotGiven[] =
    "%s; tried %s port %d (the SSH server): its host key is not the one in the SSH Server Key file '%s'. "
    "If the server's key really changed, put its new public key in that file";
const char SHostKeyNotLearned[] =
    "%s; tried %s port %d (the SSH server): its host key is not the one learned at an earlier connect, kept "
    "in '%s'. If the server's key really changed, remove that file: the next connect learns the new key";
const char SHostKeyStoreRefused[] =
    "%s; tried %s port %d (the SSH server): its host key was not checked against the store of learned host "
    "keys: %s";
// The SSH server's refusal of the login (its text lists the methods it
// takes), then what was refused.
const char SLoginRefusedPassword[] =
    "%s; tried %s port %d (the SSH server): it refused the login of '%s' given as SSH User Name with the "
    "password given as SSH Password";
const char SLoginRefusedNothing[] =
    "%s; tried %s port %d (the SSH server): it refused the login of '%s' given as SSH User Name, for which neither "
    "SSH Password nor SSH Client Key is given: give one of them";
const char SLoginRefusedKey[] =
    "%s; tried %s port %d (the SSH server): it refused the login of '%s' given as SSH User Name with the key "
    "of the file '%s' given as SSH Client Key";
const char SChannelNotOpened[] =
    "; the SSH server did not open its channel to %s port %d (the database server, as the SSH server reaches it)";

// One connection: the key storages, the SSH client and the channel to the
// MySQL server (freed in this order's reverse).
class TODBCSSHContext : public TNXIOContext {
public:
  ~TODBCSSHContext() override {
    Channel.reset();
    Client.reset();
  }
  TODBCSSHIOHandler::TKeyStoragePtr Keys = TODBCSSHIOHandler::NewKeyStorage();
  AnsiString LearnedFolder;
  AnsiString LearnedName;
  AnsiString LearningRefusal;  // why the store of learned keys refused the server's key
  std::unique_ptr<TQbSSHClient> Client;
  std::unique_ptr<TQbSSHChannel> Channel;
  int64_t Deadline = 0;  // the owner's, 0 when none
};

TODBCSSHContext& ContextOf(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSHContext*>(Context);
  if (!context || !context->Channel) throw Exception("Invalid class typecast");
  return *context;
}

// Milliseconds left until the context's deadline (0 when it has passed).
uint32_t MillisecondsLeft(const TODBCSSHContext& Context) {
  const int64_t left = Context.Deadline - TNXVio::MonotonicNowMs();
  return left <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(left, INT32_MAX));
}

// With a deadline: waits for Count bytes until it passes. Nothing there
// then on a channel that is still open is a time-out, never the end of the
// stream: the owner decides what the time-out means for the connection.
void WaitWithinDeadline(TODBCSSHContext& Context, int32_t Count) {
  if (Context.Deadline == 0 || Count <= 0) return;
  TQbSSHChannel& channel = *Context.Channel;
  if (channel.Readable(Count, MillisecondsLeft(Context)) || channel.GetInCount() > 0) return;
  if (!channel.GetConnected()) return;
  throw SocketException("Reading through the SSH channel timed out", ETIMEDOUT);
}

}  // namespace

TODBCSSHIOHandler::TODBCSSHIOHandler() = default;
TODBCSSHIOHandler::~TODBCSSHIOHandler() = default;

WideString TODBCSSHIOHandler::GetHandlerType() { return u"ssh"; }

std::unique_ptr<TNXIOContext> TODBCSSHIOHandler::Connect(const WideString& Server, int32_t Port,
                                                         THttpOptions* HttpOptions, TProxyOptions* ProxyOptions,
                                                         TSSLOptions*, TSSHOptions* SSHOptions, TIPVersion) {
  TSSHOptions none;
  const TSSHOptions& o = SSHOptions ? *SSHOptions : none;
  auto context = std::make_unique<TODBCSSHContext>();
  TODBCSSHContext* ctx = context.get();
  ctx->Client = std::make_unique<TQbSSHClient>();
  TQbSSHClient& client = *ctx->Client;

  // The keys, only in memory.
  if (!o.ServerKey.empty()) {
    try {
      client.SetHostKeyName(
          Utf8ToWide(LoadKeyFile(*ctx->Keys, HostKeyName(o.Hostname), o.ServerKey, WideString())));
    } catch (const EQbError& e) {
      throw EQbError::CreateFmt(SServerKeyUnreadable, {WideToUtf8(e.Message()), WideToUtf8(o.ServerKey)},
                                e.ErrorCode());
    } catch (const EFOpenError& e) {
      throw EFOpenError(WideToUtf8(e.Message()) + "; it is the file given as SSH Server Key");
    }
  }
  if (!o.ClientKey.empty()) {
    try {
      client.SetPrivateKeyName(
          Utf8ToWide(LoadKeyFile(*ctx->Keys, ClientKeyName(o.ClientKey), o.ClientKey, o.ClientKeyPassword)));
    } catch (const EFOpenError& e) {
      throw EFOpenError(WideToUtf8(e.Message()) + "; it is the file given as SSH Client Key");
    }
  }
  client.SetKeyStorage(ctx->Keys.get());
  ctx->LearnedFolder = HostKeyFolder(o.Path);
  ctx->LearnedName = LearnedHostKeyName(o.Hostname, o.Port);

  // Older servers' ciphers after the defaults, and DSA host keys last.
  for (TQbSSHCiphers* ciphers : {&client.CiphersClient(), &client.CiphersServer()})
    for (TQbSymmetricAlgorithm a : {TQbSymmetricAlgorithm::saAES192_cbc, TQbSymmetricAlgorithm::saAES256_cbc,
                                    TQbSymmetricAlgorithm::saAES192_ctr, TQbSymmetricAlgorithm::saAES256_ctr})
      ciphers->Add(a);
  client.HostKeyAlgorithms().Add(TQbAsymmetricAlgorithm::aaDSA);

  client.SetHostName(o.Hostname);
  client.SetPort(o.Port);
  client.SetUser(o.Username);
  client.SetPassword(o.Password);
  if (HttpOptions) client.HttpOptions().Assign(*HttpOptions);
  if (ProxyOptions) client.ProxyOptions().Assign(*ProxyOptions);

  // A key learned before is expected like a given one: its algorithm is
  // offered first and any other key is refused before its signature is
  // checked. Only an unknown server's key goes to the learning step.
  if (o.ServerKey.empty() && LoadLearnedHostKey(ctx->LearnedFolder, ctx->LearnedName, *ctx->Keys))
    client.SetHostKeyName(Utf8ToWide(ctx->LearnedName));
  if (client.HostKeyName().empty()) {
    client.OnServerKeyValidate = [ctx](TQbSSHClient*, TQbKey* key, bool& accept) {
      if (!key) return;
      AnsiString why;
      accept = CheckLearnedHostKey(ctx->LearnedFolder, ctx->LearnedName, *key, why);
      if (!accept) ctx->LearningRefusal = why;
    };
  }
  // Keyboard-interactive: the client answers a single prompt that is not
  // echoed with the password, and nothing else.

  const bool withKey = !o.ClientKey.empty();
  client.SetAuthentication(withKey ? TQbSSHAuthentication::atPublicKey : TQbSSHAuthentication::atPassword);
  // The connection time-out bounds the whole connect instead of the
  // client's own time-out.
  client.SetConnectDeadline(FConnectDeadline);
  auto connect = [&] {
    try {
      client.Connect();
    } catch (const EQbError& e) {
      // A refused host key: which server, and the key it was compared with
      // (or why the store of learned keys could not decide).
      if (e.ErrorCode() != TQbErrorCode::seHostKeyNotVerifed) throw;
      const AnsiString host = WideToUtf8(o.Hostname.empty() ? WideString(u"localhost") : o.Hostname);
      const int port = o.Port == 0 ? 22 : o.Port;
      if (client.HostKeyName().empty()) {
        if (ctx->LearningRefusal.empty()) throw;
        throw EQbError::CreateFmt(SHostKeyStoreRefused, {WideToUtf8(e.Message()), host, port, ctx->LearningRefusal},
                                  e.ErrorCode());
      }
      if (!o.ServerKey.empty())
        throw EQbError::CreateFmt(SHostKeyNotGiven, {WideToUtf8(e.Message()), host, port, WideToUtf8(o.ServerKey)},
                                  e.ErrorCode());
      throw EQbError::CreateFmt(SHostKeyNotLearned,
                                {WideToUtf8(e.Message()), host, port,
                                 LearnedHostKeyFile(ctx->LearnedFolder, ctx->LearnedName)},
                                e.ErrorCode());
    }
  };
  // A refused login names the user and what it was refused with.
  auto refused = [&](const EQbError& e) {
    const AnsiString host = WideToUtf8(o.Hostname.empty() ? WideString(u"localhost") : o.Hostname);
    const int port = o.Port == 0 ? 22 : o.Port;
    if (withKey)
      return EQbError::CreateFmt(SLoginRefusedKey,
                                 {WideToUtf8(e.Message()), host, port, WideToUtf8(o.Username), WideToUtf8(o.ClientKey)},
                                 e.ErrorCode());
    return EQbError::CreateFmt(o.Password.empty() ? SLoginRefusedNothing : SLoginRefusedPassword,
                               {WideToUtf8(e.Message()), host, port, WideToUtf8(o.Username)}, e.ErrorCode());
  };
  try {
    connect();
  } catch (const EQbError& e) {
    if (e.ErrorCode() != TQbErrorCode::seAuthenticationFailed) throw;
    if (withKey) throw refused(e);
    client.SetAuthentication(TQbSSHAuthentication::atKeyboardInteractive);
    try {
      connect();
    } catch (const EQbError& again) {
      if (again.ErrorCode() != TQbErrorCode::seAuthenticationFailed) throw;
      throw refused(again);
    }
  }

  ctx->Channel = std::make_unique<TQbSSHChannel>();
  TQbSSHChannel& channel = *ctx->Channel;
  channel.SetDirect(true);
  channel.SetClient(&client);
  channel.SetDestHost(Server);
  channel.SetDestPort(Port);
  channel.SetTimeout(TNXVio::SecondsWithin(client.Timeout(), FConnectDeadline));
  // The SSH server's own text ("open failed"), then which hop it is about.
  const AnsiString hop = Format(SChannelNotOpened, {WideToUtf8(Server), static_cast<int>(Port)});
  try {
    channel.Connect();
  } catch (const EQbError& e) {
    throw EQbError::CreateFmt("%s%s", {WideToUtf8(e.Message()), hop}, e.ErrorCode());
  } catch (const SocketException& e) {
    throw SocketException(e.Message() + Utf8ToWide(hop), e.ErrorCode());
  }
  return context;
}

void TODBCSSHIOHandler::Disconnect(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSHContext*>(Context);
  if (!context) return;
  // The SSH connection ends even when closing the channel fails (a
  // connection that broke first).
  try {
    if (context->Channel) context->Channel->SetConnected(false);
  } catch (const Exception&) {
    if (context->Client) context->Client->SetConnected(false);
    throw;
  }
  if (context->Client) context->Client->SetConnected(false);
}

int32_t TODBCSSHIOHandler::ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  TODBCSSHContext& context = ContextOf(Context);
  WaitWithinDeadline(context, std::min(Count, 1));
  return context.Channel->ReadNoWait(Buffer, Offset, Count);
}

int32_t TODBCSSHIOHandler::Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  TODBCSSHContext& context = ContextOf(Context);
  if (context.Deadline == 0) return context.Channel->ReadBuffer(Buffer, Offset, Count);
  WaitWithinDeadline(context, Count);
  // What came by the deadline (all of it, or what was there at the end).
  return context.Channel->ReadNoWait(Buffer, Offset, Count);
}

int32_t TODBCSSHIOHandler::Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return ContextOf(Context).Channel->WriteBuffer(Buffer, Offset, Count);
}

bool TODBCSSHIOHandler::WaitForData(TNXIOContext* Context, int32_t Timeout) {
  TODBCSSHContext& context = ContextOf(Context);
  uint32_t wait = Timeout < 0 ? uint32_t(INT32_MAX) : uint32_t(Timeout);
  if (context.Deadline != 0) wait = std::min(wait, MillisecondsLeft(context));
  // The end of the channel (an EOF or a close that has arrived) waits as
  // data does: a read answers it at once.
  auto ended = [&] {
    TSsh2Channel* channel = context.Channel->ProtocolChannel();
    return channel == nullptr || channel->GetEOF() || channel->GetClosed();
  };
  if (ended()) return true;
  return context.Channel->Readable(1, wait) || ended();
}

int32_t TODBCSSHIOHandler::GetTimeout(TNXIOContext* Context) { return ContextOf(Context).Channel->Timeout(); }

void TODBCSSHIOHandler::SetTimeout(TNXIOContext* Context, int32_t Value) {
  ContextOf(Context).Channel->SetTimeout(Value == 0 ? INT32_MAX : Value);
}

void TODBCSSHIOHandler::SetDeadline(TNXIOContext* Context, int64_t MonotonicMs) {
  auto* context = dynamic_cast<TODBCSSHContext*>(Context);
  if (!context) {
    FConnectDeadline = MonotonicMs;
    return;
  }
  context->Deadline = MonotonicMs;
}

}  // namespace ombrix
