#include "odbc/transport/ODBC_SSLIOHandler.h"

#include "http/NXVioHttp.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "odbc/transport/ODBC_SsoStorage.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSSLClient.h"

namespace ombrix {

namespace {

// Whether the start of a PEM key file says that the key is encrypted.
bool KeyFileIsEncrypted(const AnsiString& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(65536, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return head.find("ENCRYPTED") != std::string::npos;
}

// What a failed client certificate or key adds to its error: an encrypted
// "SSL Key" needs a pass phrase that no key of the driver gives.
AnsiString ClientKeyHint(const WideString& keyFile) {
  if (keyFile.empty() || !KeyFileIsEncrypted(WideToUtf8(keyFile))) return AnsiString();
  return "; the key file '" + WideToUtf8(keyFile) +
         "' is encrypted and its pass phrase is missing (no key of this driver takes one): write the key "
         "without a pass phrase (openssl pkey -in KEY -out PLAIN-KEY) and name that file in \"SSL Key\"";
}

// What a TLS file that could not be read as such adds to its error.
const char SNoCertificateRead[] =
    "; the file '%s' given as \"%s\" holds no certificate the driver can read (PEM or DER)";
const char SNoKeyRead[] =
    "; the file '%s' given as \"SSL Key\" holds no private key the driver can read (PEM or DER, without a pass "
    "phrase)";
const char SCertificateWithoutKey[] =
    "; the certificate of the file '%s' given as \"SSL Cert\" came without its private key: name the file of "
    "that key in \"SSL Key\"";

// A file key that names a folder: refused naming the key, the folder and the
// file it wants (a folder would be read as if it were a file).
void RefuseFolder(const char* key, const WideString& path, const char* wanted) {
  std::error_code error;
  const AnsiString name = WideToUtf8(path);
  if (name.empty() || !std::filesystem::is_directory(std::filesystem::path(name), error)) return;
  throw EQbError::CreateFmt("\"%s\" names the folder '%s', not a file: name %s",
                            {AnsiString(key), name, AnsiString(wanted)}, TQbErrorCode::seWrongDataFormat);
}

// The per-connection state: the TLS client and, over an inner handler, the
// transport it runs on.
class TODBCSSLContext : public TNXIOContext {
public:
  ~TODBCSSLContext() override {
    Client.reset();
    Inner.reset();
  }
  // The transport TLS runs over: an inner handler's (SSH) or the HTTP tunnel.
  std::unique_ptr<TNXVio> Inner;
  std::unique_ptr<TQbSSLClient> Client;
  // Where the CA that anchors the server's chain comes from, for the
  // refusal of the server's certificate: the file of "SSL CA Cert", or the
  // system's bundle (neither: a wallet or the handler's storage).
  WideString CAFile;
  bool SystemBundle = false;
  // TLS that "Use SSL" did not ask for: the HTTP tunnel's to an https Http
  // Url, which reads none of the TLS keys but "Http Trust Server
  // Certificate".
  bool HttpTunnel = false;
};

AnsiString Trim(const AnsiString& text) {
  size_t from = 0, to = text.size();
  while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
  return text.substr(from, to - from);
}

// The trimmed parts of text between separators, in case-insensitive order.
std::vector<AnsiString> SortedParts(const AnsiString& text, char separator, bool stateAbbreviation) {
  std::vector<AnsiString> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(separator, from);
    AnsiString part = Trim(text.substr(from, at == AnsiString::npos ? AnsiString::npos : at - from));
    if (stateAbbreviation) {
      const size_t st = part.find("ST=");
      if (st != AnsiString::npos) part.replace(st, 3, "S=");
    }
    parts.push_back(std::move(part));
    if (at == AnsiString::npos) break;
    from = at + 1;
  }
  std::stable_sort(parts.begin(), parts.end(), [](const AnsiString& a, const AnsiString& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
  });
  return parts;
}

// The certificates of an auto-login wallet, copied into a storage of the
// client's own: the first one with a private key is the client's, the first
// one without is the CA that anchors the server's chain. Only what the option
// files do not name is taken.
void UseWallet(TQbSSLClient& client, const WideString& walletPath, bool takeCA, bool takeClient) {
  TODBCSsoFileStorage wallet;
  wallet.SetFullWalletPath(WideToUtf8(walletPath));
  TQbCertificateList* certificates = wallet.GetCertificates();
  auto storage = std::make_unique<TQbMemoryStorage>();
  AnsiString caName, clientName;
  for (int32_t i = 0; i < certificates->GetCount(); ++i) {
    TQbCertificate* certificate = certificates->GetCertificate(i);
    const bool isPrivate = certificate->GetKey()->GetIsPrivate();
    if (!(isPrivate ? takeClient : takeCA)) continue;
    auto* copy = new TQbCertificate(storage->GetCertificates());
    copy->SetItemName(certificate->GetItemName());
    copy->SetRawData(nullptr, nullptr, certificate->GetRawData());
    if (isPrivate) {
      copy->GetKey()->Assign(*certificate->GetKey());
      clientName = copy->GetItemName();
      takeClient = false;
    } else {
      caName = copy->GetItemName();
      takeCA = false;
    }
  }
  client.TakeStorage(std::move(storage));
  client.SetCACertName(caName);
  client.SetCertName(clientName);
}

}  // namespace

const std::vector<TQbSSLCipherAlgorithm>& TODBCSSLIOHandler::DefaultCipherSuites() {
  using CA = TQbSSLCipherAlgorithm;
  static const std::vector<TQbSSLCipherAlgorithm> suites = {
      CA::caECDHE_RSA_AES_256_GCM_SHA384, CA::caECDHE_RSA_AES_128_GCM_SHA256,
      CA::caECDHE_RSA_AES_256_CBC_SHA,    CA::caECDHE_RSA_AES_128_CBC_SHA,
      CA::caECDHE_RSA_AES_256_CBC_SHA384, CA::caECDHE_RSA_AES_128_CBC_SHA256,
      CA::caDHE_RSA_AES_256_GCM_SHA384,   CA::caDHE_RSA_AES_128_GCM_SHA256,
      CA::caDHE_RSA_AES_256_CBC_SHA,      CA::caDHE_RSA_AES_128_CBC_SHA,
      CA::caDHE_RSA_AES_256_CBC_SHA256,   CA::caDHE_RSA_AES_128_CBC_SHA256,
      CA::caRSA_AES_256_GCM_SHA384,       CA::caRSA_AES_128_GCM_SHA256,
      CA::caRSA_AES_256_CBC_SHA,          CA::caRSA_AES_128_CBC_SHA,
      CA::caRSA_AES_256_CBC_SHA256,       CA::caRSA_AES_128_CBC_SHA256};
  return suites;
}

// Told when the handler's storage is destroyed.
struct TODBCSSLIOHandler::TStorageWatch : TQbStorageFreeNotify {
  explicit TStorageWatch(TODBCSSLIOHandler& handler) : Handler(handler) {}
  void StorageFreed(TQbStorage* storage) override {
    if (Handler.FStorage == storage) Handler.SetStorage(nullptr);
  }
  TODBCSSLIOHandler& Handler;
};

TODBCSSLIOHandler::TODBCSSLIOHandler()
    : CipherSuites(DefaultCipherSuites()),
      FHelloExtensions(std::make_unique<TTLSHelloExtensions>()),
      FSecurityOptions(std::make_unique<TQbSSLSecurityOptions>(FHelloExtensions.get())),
      FStorageWatch(std::make_unique<TStorageWatch>(*this)) {}

TODBCSSLIOHandler::~TODBCSSLIOHandler() {
  if (FStorage) FStorage->RemoveFreeNotification(FStorageWatch.get());
}

void TODBCSSLIOHandler::SetSecurityOptions(const TQbSSLSecurityOptions& Value) { FSecurityOptions->Assign(Value); }

bool TODBCSSLIOHandler::CheckDefaultCipherSuites() const { return CipherSuites == DefaultCipherSuites(); }

void TODBCSSLIOHandler::SetStorage(TQbStorage* Value) {
  if (Value == FStorage) return;
  if (FStorage) FStorage->RemoveFreeNotification(FStorageWatch.get());
  FStorage = Value;
  if (FStorage) FStorage->FreeNotification(FStorageWatch.get());
}

TQbSSLClient& TODBCSSLIOHandler::Client(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSLContext*>(Context);
  if (!context || !context->Client) throw Exception("Invalid class typecast");
  return *context->Client;
}

bool TODBCSSLIOHandler::SubjectMatches(TQbCertificate* Certificate, const AnsiString& Expected) {
  if (Expected.empty()) return true;
  if (!Certificate) return false;
  return SortedParts(Certificate->GetSubjectName()->ToString(), ';', false) == SortedParts(Expected, ',', true);
}

WideString TODBCSSLIOHandler::GetHandlerType() { return u"SSL"; }

std::unique_ptr<TNXIOContext> TODBCSSLIOHandler::Connect(const WideString& Server, int32_t Port,
                                                         THttpOptions* HttpOptions, TProxyOptions* ProxyOptions,
                                                         TSSLOptions* SSLOptions, TSSHOptions* SSHOptions,
                                                         TIPVersion IPVersion) {
  auto context = std::make_unique<TODBCSSLContext>();
  if (FInternalIOHandler) {
    context->Inner = std::make_unique<TNXVioHandler>(Server, Port, FInternalIOHandler, HttpOptions, ProxyOptions,
                                                     SSLOptions, SSHOptions, IPVersion);
  } else if (HttpOptions && HttpOptions->Enabled) {
    // TLS to the server inside the HTTP tunnel.
    context->Inner = std::make_unique<TQbVioHttp>(HttpOptions, ProxyOptions, Server, Port, IPVersion);
  }
  if (context->Inner) {
    context->Inner->SetDeadline(FConnectDeadline);
    context->Inner->Connect();
  }
  context->Client = std::make_unique<TQbSSLClient>();
  TQbSSLClient& client = *context->Client;
  client.SetHostName(Server);
  client.SetPort(Port);
  client.SetIPVersion(IPVersion);
  client.Deadline = FConnectDeadline;
  if (ProxyOptions) client.EditProxyOptions().Assign(*ProxyOptions);
  // The offer is the handler's: suites, versions and hello extensions.
  client.SetCipherSuites(CipherSuites);
  client.SetProtocols(Protocols);
  client.SetDisableInsertEmptyFragment(DisableInsertEmptyFragment);
  client.HelloExtensions().Assign(*FHelloExtensions);
  client.SetEventsCallMode(TQbEventCallMode::ecDirectly);
  // The session reads its replies itself: records are decrypted on its
  // thread when it reads, without a hand-off from a receive thread.
  client.PullReceive = true;
  if (SSLOptions) {
    TQbSSLSecurityOptions& o = client.EditSecurityOptions();
    o.IgnoreServerCertificateValidity = SSLOptions->IgnoreServerCertificateValidity;
    o.IgnoreServerCertificateConstraints = SSLOptions->IgnoreServerCertificateConstraints;
    o.IgnoreServerCertificateInsecurity = SSLOptions->IgnoreServerCertificateInsecurity;
    o.TrustServerCertificate = SSLOptions->TrustServerCertificate;
    o.TrustSelfSignedCertificate = SSLOptions->TrustSelfSignedCertificate;
    // The name the certificate must carry: the one given, else the host the
    // connection goes to ("Data Source").
    o.ServerName = WideToUtf8(SSLOptions->ServerName.empty() ? Server : SSLOptions->ServerName);
    o.ServerCertDN = WideToUtf8(SSLOptions->ServerCertDN);
  }
  // Where the certificates are: an auto-login wallet, else the handler's
  // storage with its names; the option files fill the names left empty.
  if (SSLOptions && !SSLOptions->WalletPath.empty()) {
    UseWallet(client, SSLOptions->WalletPath, SSLOptions->CA.empty(), SSLOptions->Cert.empty());
  } else if (FStorage) {
    client.SetStorage(FStorage);
    client.SetCACertName(CACertName);
    client.SetCertName(CertName);
  }
  if (SSLOptions) {
    if (client.GetCACertName().empty() && !SSLOptions->CA.empty()) {
      RefuseFolder("SSL CA Cert", SSLOptions->CA,
                   "the file of the CA certificate (PEM or DER; several CAs go together into one PEM file: a "
                   "folder of CA files, as SSLCAPATH takes, is not read)");
      try {
        client.LoadCACertificate(WideToUtf8(SSLOptions->CA));
        context->CAFile = SSLOptions->CA;
      } catch (const EFOpenError& e) {
        throw EFOpenError(WideToUtf8(e.Message()) + "; it is the file given as \"SSL CA Cert\"");
      } catch (const EQbError& e) {
        throw EQbError::CreateFmt(
            "%s%s",
            {WideToUtf8(e.Message()), Format(SNoCertificateRead, {WideToUtf8(SSLOptions->CA), AnsiString("SSL CA Cert")})},
            e.ErrorCode());
      }
    }
    // A key without its certificate would go unused: the server would see
    // no client certificate, and a user created REQUIRE X509 a refusal that
    // does not say why.
    if (client.GetCertName().empty() && SSLOptions->Cert.empty() && !SSLOptions->Key.empty())
      throw EQbError::CreateFmt("\"SSL Key\" names the key file '%s' without \"SSL Cert\": name the file of the "
                                "client certificate that key belongs to in \"SSL Cert\" (or leave \"SSL Key\" out)",
                                {WideToUtf8(SSLOptions->Key)}, TQbErrorCode::seCertificateNotExists);
    if (client.GetCertName().empty() && !SSLOptions->Cert.empty()) {
      RefuseFolder("SSL Cert", SSLOptions->Cert, "the file of the client's certificate (PEM or DER)");
      RefuseFolder("SSL Key", SSLOptions->Key,
                   "the file of the client certificate's private key (PEM, without a pass phrase)");
      try {
        client.LoadClientCertificate(WideToUtf8(SSLOptions->Cert), WideToUtf8(SSLOptions->Key));
      } catch (const EFOpenError& e) {
        // The certificate is read first: when it opens, the key did not.
        const bool certificate = !std::ifstream(WideToUtf8(SSLOptions->Cert), std::ios::binary);
        throw EFOpenError(WideToUtf8(e.Message()) + "; it is the file given as " +
                          (certificate ? "\"SSL Cert\"" : "\"SSL Key\""));
      } catch (const EQbError& e) {
        if (e.ErrorCode() == TQbErrorCode::seCertKeyCannotBeChanged)
          throw EQbError::CreateFmt(
              "The key file '%s' (\"SSL Key\") does not belong to the certificate file '%s' (\"SSL Cert\"): its "
              "public key is not the certificate's; name the private key the certificate was made for",
              {WideToUtf8(SSLOptions->Key), WideToUtf8(SSLOptions->Cert)}, e.ErrorCode());
        AnsiString hint = ClientKeyHint(SSLOptions->Key);
        if (hint.empty() && e.ErrorCode() == TQbErrorCode::seWrongCertContext)
          hint = Format(SNoCertificateRead, {WideToUtf8(SSLOptions->Cert), AnsiString("SSL Cert")});
        else if (hint.empty() && e.ErrorCode() == TQbErrorCode::seBrokenKey)
          hint = Format(SNoKeyRead, {WideToUtf8(SSLOptions->Key)});
        throw EQbError::CreateFmt("%s%s", {WideToUtf8(e.Message()), hint}, e.ErrorCode());
      }
      // A certificate without its private key cannot sign the handshake.
      TQbCertificate* own = client.ClientCertificate();
      if (own && !own->GetKey()->GetIsPrivate())
        throw EQbError::CreateFmt("%s%s",
                                  {AnsiString(QbErrorMessage(TQbErrorCode::seCertificateMustBePrivate)),
                                   Format(SCertificateWithoutKey, {WideToUtf8(SSLOptions->Cert)})},
                                  TQbErrorCode::seCertificateMustBePrivate);
    }
  }
  context->SystemBundle = client.GetCACertName().empty();
  context->HttpTunnel = SSLOptions && !SSLOptions->Enabled;
  client.OnServerCertificateValidation = [this](TQbSSLClient& sender, TQbCertificate* remote, uint32_t& errors) {
    if (!SubjectMatches(remote, sender.GetSecurityOptions().ServerCertDN))
      errors |= 1u << static_cast<int>(TQbCertificateStatus::csInvalidSubjectName);
    if (OnServerCertificateValidation) OnServerCertificateValidation(*this, remote, errors);
  };
  if (TNXVio* inner = context->Inner.get()) {
    client.SetIOHandler(
        [inner](uint8_t* data, int32_t offset, int32_t count) -> int32_t {
          TBytes buffer(static_cast<size_t>(count));
          const int32_t n = inner->ReadNoWait(buffer, 0, count);
          if (n > 0) std::copy(buffer.begin(), buffer.begin() + n, data + offset);
          return n;
        },
        [inner](const uint8_t* data, int32_t offset, int32_t count) {
          const TBytes buffer(data + offset, data + offset + count);
          if (inner->Write(buffer, 0, count) != count) throw SocketException(inner->LastError(), inner->LastErrorCode());
        });
  } else {
    client.Connect();
  }
  return context;
}

void TODBCSSLIOHandler::Disconnect(TNXIOContext* Context) {
  auto* context = dynamic_cast<TODBCSSLContext*>(Context);
  if (!context) return;
  if (context->Client) context->Client->Disconnect();
  if (context->Inner) context->Inner->Close();
}

void TODBCSSLIOHandler::SetIsSecure(TNXIOContext* Context, bool Value) {
  try {
    Client(Context).SetIsSecure(Value);
  } catch (const EQbError& e) {
    // A server certificate refused: which key decides it.
    auto* context = dynamic_cast<TODBCSSLContext*>(Context);
    // The HTTP tunnel's TLS reads only "Http Trust Server Certificate".
    const bool tunnel = context && context->HttpTunnel;
    AnsiString hint;
    switch (e.ErrorCode()) {
      case TQbErrorCode::seCertSignatureNotValid:
      case TQbErrorCode::seCertNotTrusted:
        if (tunnel)
          hint = "; no CA of the system's bundle issued the certificate of the web server of the Http Url (the "
                 "tunnel reads no \"SSL CA Cert\"): give that server a certificate of such a CA, or accept it with "
                 "\"Http Trust Server Certificate=True\"";
        else if (context && !context->CAFile.empty())
          hint = "; the CA of the file '" + WideToUtf8(context->CAFile) +
                 "' given as \"SSL CA Cert\" did not issue it: name the CA that did";
        else if (context && context->SystemBundle)
          hint = "; no CA of the system's bundle issued it: name the CA that did in \"SSL CA Cert\"";
        break;
      case TQbErrorCode::seInvalidSubjectName:
        hint = tunnel ? "; give one of the certificate's names as the host of the Http Url"
                      : "; give one of the certificate's names as \"Data Source\"";
        break;
      case TQbErrorCode::seCertNotValidityPeriod:
        hint = tunnel ? "; \"Http Trust Server Certificate=True\" accepts it"
                      : "; \"Ignore Server Certificate Validity=True\" accepts it";
        break;
      default: break;
    }
    if (hint.empty()) throw;
    throw EQbError::CreateFmt("%s%s", {WideToUtf8(e.Message()), hint}, e.ErrorCode());
  }
}

bool TODBCSSLIOHandler::GetIsSecure(TNXIOContext* Context) { return Client(Context).GetIsSecure(); }

void TODBCSSLIOHandler::Renegotiate(TNXIOContext* Context) { Client(Context).Renegotiate(); }

int32_t TODBCSSLIOHandler::ReadNoWait(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  // The session's packet reader waits for its bytes, until the deadline.
  return Client(Context).Receive(Buffer.data(), Offset, Count);
}

int32_t TODBCSSLIOHandler::Read(TNXIOContext* Context, TBytes& Buffer, int32_t Offset, int32_t Count) {
  return Client(Context).Read(Buffer.data(), Offset, Count);
}

int32_t TODBCSSLIOHandler::Write(TNXIOContext* Context, const TBytes& Buffer, int32_t Offset, int32_t Count) {
  return Client(Context).Write(Buffer.data(), Offset, Count);
}

bool TODBCSSLIOHandler::WaitForData(TNXIOContext* Context, int32_t Timeout) {
  return Client(Context).WaitForData(Timeout);
}

int32_t TODBCSSLIOHandler::GetTimeout(TNXIOContext* Context) { return Client(Context).Timeout; }

void TODBCSSLIOHandler::SetTimeout(TNXIOContext* Context, int32_t Value) {
  Client(Context).Timeout = Value;
  auto* context = dynamic_cast<TODBCSSLContext*>(Context);
  if (auto* tunnel = dynamic_cast<TNXVioHttp*>(context->Inner.get())) tunnel->SetReceiveTimeout(Value);
}

void TODBCSSLIOHandler::SetDeadline(TNXIOContext* Context, int64_t MonotonicMs) {
  auto* context = dynamic_cast<TODBCSSLContext*>(Context);
  if (!context) {
    FConnectDeadline = MonotonicMs;
    return;
  }
  if (context->Client) context->Client->Deadline = MonotonicMs;
  if (context->Inner) context->Inner->SetDeadline(MonotonicMs);
}

}  // namespace ombrix
