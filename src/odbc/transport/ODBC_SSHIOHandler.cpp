#include "odbc/transport/ODBC_SSHIOHandler.h"

#include <chrono>
#include <climits>
#include <thread>

#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/ssh/QbSSHChannel.h"
#include "security/ssh/QbSSHClient.h"

namespace ombrix {

namespace {

// One connection: the key storages, the SSH client and the channel to the
// MySQL server (freed in this order's reverse).
class TODBCSSHContext : public TNXIOContext {
public:
  ~TODBCSSHContext() override {
    Channel.reset();
    Client.reset();
  }
  TQbMemoryStorage Keys;
  AnsiString LearnedFolder;
  AnsiString LearnedName;
  std::unique_ptr<TQbSSHClient> Client;
  std::unique_ptr<TQbSSHChannel> Channel;
};

TODBCSSHContext& ContextOf(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSHContext*>(Context);
  if (!context || !context->Channel) throw Exception("Invalid class typecast");
  return *context;
}

WideString Trimmed(const WideString& text) {
  size_t from = 0, to = text.size();
  while (from < to && text[from] <= u' ') ++from;
  while (to > from && text[to - 1] <= u' ') --to;
  return text.substr(from, to - from);
}

// A key file read into a new or existing key of the storage; a file being
// written by someone else gets a few more tries.
TQbKey* LoadKey(TQbStorage& storage, const AnsiString& name, const WideString& file, const WideString& password) {
  TQbKeyList* keys = storage.GetKeys();
  TQbKey* key = keys->FindKey(name);
  std::unique_ptr<TQbKey> created;
  if (!key) {
    created = std::make_unique<TQbKey>();
    created->SetItemName(name);
    key = created.get();
  }
  for (int attempt = 1;; ++attempt) {
    try {
      key->ImportFrom(WideToUtf8(file), WideToUtf8(password));
      break;
    } catch (const Exception&) {
      if (attempt == 10) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  if (created) keys->Add(created.release(), true);
  return key;
}

}  // namespace

TODBCSSHIOHandler::TODBCSSHIOHandler() = default;
TODBCSSHIOHandler::~TODBCSSHIOHandler() = default;

WideString TODBCSSHIOHandler::GetHandlerType() { return u"ssh"; }

AnsiString TODBCSSHIOHandler::EscapeKeyName(const WideString& Name, bool IsHostName) {
  static const char hex[] = "0123456789ABCDEF";
  const AnsiString text = WideToUtf8(Name);
  AnsiString out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool keep = letter || (c >= '0' && c <= '9') || c == '-' || c == '_' || (c == '.' && i > 0);
    if (!keep) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(IsHostName && c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
  }
  return out;
}

AnsiString TODBCSSHIOHandler::HostKeyName(const WideString& HostName) {
  const WideString host = Trimmed(HostName);
  return EscapeKeyName(host.empty() ? WideString(u"localhost") : host, true) + KeyNameSuffix;
}

AnsiString TODBCSSHIOHandler::ClientKeyName(const WideString& FileName) {
  WideString name = Trimmed(FileName);
  const size_t slash = name.find_last_of(u"/\\");
  if (slash != WideString::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != WideString::npos && dot > 0) name.resize(dot);
  return EscapeKeyName(name, false) + KeyNameSuffix;
}

AnsiString TODBCSSHIOHandler::HostKeyFolder(const WideString& Path) {
  const WideString path = Trimmed(Path);
  if (!path.empty()) return WideToUtf8(path);
  const AnsiString home = KelvaneHomeDirectory();
  return home.empty() ? AnsiString() : home + "/.ombrix/ssh";
}

bool TODBCSSHIOHandler::CheckLearnedHostKey(const AnsiString& Folder, const AnsiString& Name, TQbKey& Received,
                                            AnsiString& Why) {
  if (Folder.empty()) {
    Why = "no folder for learned host keys (no home folder and no SSH Storage Path)";
    return false;
  }
  try {
    TQbFileStorage storage;
    storage.SetPath(Folder);
    TQbKeyList* keys = storage.GetKeys();
    if (TQbKey* known = keys->FindKey(Name)) {
      if (known->Equals(&Received)) return true;
      Why = "the server's host key differs from the one learned before";
      return false;
    }
    auto learned = std::make_unique<TQbKey>();
    learned->Assign(Received);
    learned->SetItemName(Name);
    keys->Add(learned.get(), true);
    learned.release();
    return true;
  } catch (const Exception& e) {
    Why = "the host key cannot be kept: " + WideToUtf8(e.Message());
    return false;
  }
}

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
    TQbKey* key = LoadKey(ctx->Keys, HostKeyName(o.Hostname), o.ServerKey, WideString());
    client.SetHostKeyName(Utf8ToWide(key->GetItemName()));
  }
  if (!o.ClientKey.empty()) {
    TQbKey* key = LoadKey(ctx->Keys, ClientKeyName(o.ClientKey), o.ClientKey, o.ClientKeyPassword);
    client.SetPrivateKeyName(Utf8ToWide(key->GetItemName()));
  }
  client.SetKeyStorage(&ctx->Keys);
  ctx->LearnedFolder = HostKeyFolder(o.Path);
  ctx->LearnedName = HostKeyName(o.Hostname);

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

  client.OnServerKeyValidate = [ctx](TQbSSHClient* sender, TQbKey* key, bool& accept) {
    // An expected key was given: nothing else passes.
    if (!sender->HostKeyName().empty() || !key) return;
    AnsiString why;
    accept = CheckLearnedHostKey(ctx->LearnedFolder, ctx->LearnedName, *key, why);
  };
  // Keyboard-interactive: the first prompt is answered with the password.
  client.OnAuthenticationPrompt = [](TQbSSHClient* sender, const WideString&, const WideString&,
                                     const std::vector<WideString>& prompts, std::vector<WideString>& responses) {
    if (prompts.empty()) return;
    if (responses.size() < prompts.size()) responses.resize(prompts.size());
    responses[0] = sender->Password();
  };

  const bool withKey = !o.ClientKey.empty();
  client.SetAuthentication(withKey ? TQbSSHAuthentication::atPublicKey : TQbSSHAuthentication::atPassword);
  try {
    client.Connect();
  } catch (const EQbError& e) {
    if (withKey || e.ErrorCode() != TQbErrorCode::seAuthenticationFailed) throw;
    client.SetAuthentication(TQbSSHAuthentication::atKeyboardInteractive);
    client.Connect();
  }

  ctx->Channel = std::make_unique<TQbSSHChannel>();
  TQbSSHChannel& channel = *ctx->Channel;
  channel.SetDirect(true);
  channel.SetClient(&client);
  channel.SetDestHost(Server);
  channel.SetDestPort(Port);
  channel.SetTimeout(client.Timeout());
  channel.Connect();
  return context;
}

void TODBCSSHIOHandler::Disconnect(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSHContext*>(Context);
  if (!context) return;
  if (context->Channel) context->Channel->SetConnected(false);
  if (context->Client) context->Client->SetConnected(false);
}

int32_t TODBCSSHIOHandler::ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  return ContextOf(Context).Channel->ReadNoWait(Buffer, Offset, Count);
}

int32_t TODBCSSHIOHandler::Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  return ContextOf(Context).Channel->ReadBuffer(Buffer, Offset, Count);
}

int32_t TODBCSSHIOHandler::Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return ContextOf(Context).Channel->WriteBuffer(Buffer, Offset, Count);
}

bool TODBCSSHIOHandler::WaitForData(TNXIOContext* Context, int32_t Timeout) {
  return ContextOf(Context).Channel->Readable(1, Timeout < 0 ? uint32_t(INT32_MAX) : uint32_t(Timeout));
}

int32_t TODBCSSHIOHandler::GetTimeout(TNXIOContext* Context) { return ContextOf(Context).Channel->Timeout(); }

void TODBCSSHIOHandler::SetTimeout(TNXIOContext* Context, int32_t Value) {
  ContextOf(Context).Channel->SetTimeout(Value == 0 ? INT32_MAX : Value);
}

}  // namespace ombrix
