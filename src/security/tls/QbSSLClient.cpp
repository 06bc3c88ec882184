/*
 * Drives the client end of a TLS connection. Three ways of opening (own TCP socket, given
 * transport, pair of callbacks) meet in Open, which starts in plain text; SetIsSecure then gathers
 * the settings into one options object and runs the handshake on the calling thread, and from
 * there Receive and Write take the secure path. The security options and the hello share one
 * extension list, FOffered, so several switches are just the presence of an extension.
 * Certificates are found by name in a storage the client owns or borrows. Disconnect closes the
 * connection but keeps its object until the next opening.
 */
#include "security/tls/QbSSLClient.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>

#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneCRL.h"
#include "security/pki/KelvaneCertificate.h"
#include "security/pki/KelvaneKey.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbCertificateExtsNames.h"
#include "security/tls/QbClientHandshakeLayer.h"
#include "security/tls/QbCryptoAPIStorage.h"
#include "security/tls/QbHelloExtensions.h"
#include "security/tls/QbSecureController.h"
#include "security/tls/QbSecureSocket.h"
#include "runtime/CLRClasses.h"
#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"
#include "runtime/NXSysUtils.h"
#include "transport/NXVioTcp.h"

namespace ombrix {

namespace {

using CA = TQbSSLCipherAlgorithm;
using S = TQbCertificateStatus;

// The bytes of an IPv4 or IPv6 literal (brackets allowed around IPv6);
// empty when the text is neither.
TBytes AddressBytes(const AnsiString& text) {
  AnsiString t = text;
  // The brackets come off before either parse is tried: "[::1]" becomes "::1". The size test
  // leaves "[]" as it is, and that text then fails both parses and yields the empty result.
  if (t.size() > 2 && t.front() == '[' && t.back() == ']') t = t.substr(1, t.size() - 2);
  uint8_t buffer[16];
  // inet_pton returns 1 only when the whole text is a literal of the family, so a host name falls
  // through both tests. The length of the result, 4 or 16, tells the caller the family.
  if (::inet_pton(AF_INET, t.c_str(), buffer) == 1) return TBytes(buffer, buffer + 4);
  if (::inet_pton(AF_INET6, t.c_str(), buffer) == 1) return TBytes(buffer, buffer + 16);
  return TBytes();
}

// The hexadecimal digits of a text, upper case, without separators.
AnsiString HexDigits(const AnsiString& text) {
  AnsiString out;
  for (char c : text)
    if (std::isxdigit(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The value may hold the address as raw bytes or as hexadecimal text, and either form matches. For
// the bytes 10, 0, 0, 1 that is a four-character string with those codes, or "0A000001", also in
// lower case or with separators such as "0a:00:00:01".
bool SameAddress(const AnsiString& value, const TBytes& address) {
  // The sizes are compared first because this form of std::equal reads as many characters from
  // value as address has bytes. The cast matters where char is signed: byte 0xC0 would otherwise
  // be compared with -64 and never match.
  if (value.size() == address.size() && std::equal(address.begin(), address.end(), value.begin(),
                                                   [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
    return true;
  static const char digits[] = "0123456789ABCDEF";
  AnsiString hex;
  for (uint8_t b : address) {
    // High half first, to give the order of written hexadecimal: 0xAC yields 'A' (10) and then 'C'
    // (12).
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return HexDigits(value) == hex;
}

}  // namespace

namespace {

// The default list; the first kAeadSuites entries are the AEAD suites.
constexpr TQbSSLCipherAlgorithm kDefaultSuites[] = {
    CA::caAES_256_GCM_SHA384,               CA::caAES_128_GCM_SHA256,
    CA::caCHACHA20_POLY1305_SHA256,         CA::caECDHE_RSA_AES_256_GCM_SHA384,
    CA::caECDHE_RSA_AES_128_GCM_SHA256,     CA::caECDHE_RSA_CHACHA20_POLY1305_SHA256,
    CA::caECDHE_ECDSA_AES_256_GCM_SHA384,   CA::caECDHE_ECDSA_AES_128_GCM_SHA256,
    CA::caECDHE_ECDSA_CHACHA20_POLY1305_SHA256, CA::caDHE_RSA_AES_256_GCM_SHA384,
    CA::caDHE_RSA_AES_128_GCM_SHA256,       CA::caECDHE_RSA_AES_256_CBC_SHA,
    CA::caECDHE_RSA_AES_128_CBC_SHA,        CA::caECDHE_RSA_AES_256_CBC_SHA384,
    CA::caECDHE_RSA_AES_128_CBC_SHA256,     CA::caECDHE_ECDSA_AES_256_CBC_SHA,
    CA::caECDHE_ECDSA_AES_128_CBC_SHA,      CA::caECDHE_ECDSA_AES_256_CBC_SHA384,
    CA::caECDHE_ECDSA_AES_128_CBC_SHA256,   CA::caDHE_RSA_AES_256_CBC_SHA,
    CA::caDHE_RSA_AES_128_CBC_SHA,          CA::caDHE_RSA_AES_256_CBC_SHA256,
    CA::caDHE_RSA_AES_128_CBC_SHA256,       CA::caRSA_AES_256_GCM_SHA384,
    CA::caRSA_AES_128_GCM_SHA256,           CA::caRSA_AES_256_CBC_SHA,
    CA::caRSA_AES_128_CBC_SHA,              CA::caRSA_AES_256_CBC_SHA256,
    CA::caRSA_AES_128_CBC_SHA256};
// The number depends on the order of the table: entry 11 is caDHE_RSA_AES_128_GCM_SHA256 and entry
// 12 the first CBC suite. Adding or removing a suite in the leading group must change it too. The
// two caRSA GCM suites stand further down, so the short list does not contain them.
constexpr size_t kAeadSuites = 11;

size_t DefaultCount(bool aeadOnly) { return aeadOnly ? kAeadSuites : std::size(kDefaultSuites); }

}  // namespace

// Appends and does not clear: a caller that wants exactly the default list passes an empty array.
// With aeadOnly it adds the first 11 entries of the table, otherwise all 29.
void InitDefaultCipherSuites(TQbSSLCipherAlgorithmArray& suites, bool aeadOnly) {
  suites.insert(suites.end(), kDefaultSuites, kDefaultSuites + DefaultCount(aeadOnly));
}

void InitDefaultCipherSuites(TQbSSLCipherSuites& suites, bool aeadOnly) {
  for (size_t i = 0; i < DefaultCount(aeadOnly); ++i) suites.AddSuite(kDefaultSuites[i]);
}

// Order counts as well as content, since the order of the list is part of the default. The form of
// std::equal with both ends given also compares the lengths, so a shorter or longer list is
// unequal and nothing is read past either end.
bool CheckDefaultCipherSuites(const TQbSSLCipherAlgorithmArray& suites, bool aeadOnly) {
  return std::equal(suites.begin(), suites.end(), kDefaultSuites, kDefaultSuites + DefaultCount(aeadOnly));
}

bool CheckDefaultCipherSuites(const TQbSSLCipherSuites& suites, bool aeadOnly) {
  return CheckDefaultCipherSuites(suites.GetCipherSuites(), aeadOnly);
}

// Built on the first call and kept for the rest of the program, so the reference stays valid.
// Initialization of a local static runs once even when several threads arrive together, and it
// works from constructors that run before main.
const std::vector<TQbSSLCipherAlgorithm>& TQbSSLClient::DefaultCipherSuites() {
  static const std::vector<TQbSSLCipherAlgorithm> suites = [] {
    std::vector<TQbSSLCipherAlgorithm> all;
    InitDefaultCipherSuites(all, false);
    return all;
  }();
  return suites;
}

// ---------------------------------------------------------------------------
// TQbSSLSecurityOptions

TQbSSLSecurityOptions::TQbSSLSecurityOptions(TTLSHelloExtensions* extensions) : FExtensions(extensions) {
  // The extension list is borrowed and must outlive this object. The null test has to come before
  // Init, whose setters write to the list at once.
  if (!extensions) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  Init();
}

// The starting state puts three extensions into the list and takes the session ticket one out.
// Tickets therefore go out only after a caller switches them on, or after AssignSession does so
// for an older session.
void TQbSSLSecurityOptions::Init() {
  SetUseExtendedMasterSecret(true);
  SetUseSecureSessionResumption(false);
  SetUseSecureRenegotiation(true);
  SetUseSignatureAlgorithmsExtension(true);
  AllowLoadCRLByHttp = true;
}

namespace {

// There is no separate flag to keep in step: the extension's presence is the setting. Switching on
// something already present keeps the existing object with its contents, and switching off
// something absent changes nothing.
void SwitchExtension(TTLSHelloExtensions& list, TTLSHelloExtensionClassRef cls, bool on) {
  if (on)
    list.FindOrCreate(cls);
  else
    list.RemoveIfExists(cls);
}

}  // namespace

// Read from the list each time, like the three getters below. An extension that AssignOptions
// merges into the same list therefore changes the answer without its setter being called.
bool TQbSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return FExtensions->Find<TTLSExtendedMasterSecretExtension>() != nullptr;
}

void TQbSSLSecurityOptions::SetUseExtendedMasterSecret(bool value) {
  SwitchExtension(*FExtensions, TTLSExtendedMasterSecretExtension::ClassRef(), value);
}

bool TQbSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return FExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
}

void TQbSSLSecurityOptions::SetUseSecureSessionResumption(bool value) {
  SwitchExtension(*FExtensions, TTLSSessionTicketExtension::ClassRef(), value);
}

bool TQbSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return FExtensions->Find<TTLSRenegotiationIndicationExtension>() != nullptr;
}

void TQbSSLSecurityOptions::SetUseSecureRenegotiation(bool value) {
  SwitchExtension(*FExtensions, TTLSRenegotiationIndicationExtension::ClassRef(), value);
}

bool TQbSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return FExtensions->Find<TTLSSignatureAlgorithmsExtension>() != nullptr;
}

// Switching on twice leaves the present extension untouched, so algorithms a caller has put into
// it survive. Switching off drops them, and a later switching on starts again from the default
// contents.
void TQbSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool value) {
  if (!value) {
    FExtensions->RemoveIfExists(TTLSSignatureAlgorithmsExtension::ClassRef());
    return;
  }
  // An absent one comes with its class's default contents.
  if (!GetUseSignatureAlgorithmsExtension()) FExtensions->Add(TTLSSignatureAlgorithmsExtension::CreateDefault());
}

void TQbSSLSecurityOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TQbSSLSecurityOptions*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (d == this) return;
  // The setters work on the target's own list, so only presence is carried over. The contents of
  // an extension, such as the bytes of a ticket, stay with the source.
  d->SetUseExtendedMasterSecret(GetUseExtendedMasterSecret());
  d->SetUseSecureSessionResumption(GetUseSecureSessionResumption());
  d->SetUseSecureRenegotiation(GetUseSecureRenegotiation());
  d->SetUseSignatureAlgorithmsExtension(GetUseSignatureAlgorithmsExtension());
  // Assigns just the base part with the plain flags. The target's FExtensions pointer is left
  // alone, so each object keeps working on its own list.
  static_cast<TQbSSLSecurityFlags&>(*d) = *this;
  d->ServerName = ServerName;
  d->ServerCertDN = ServerCertDN;
}

// ---------------------------------------------------------------------------
// TQbSSLClientOptions

TQbSSLClientOptions::TQbSSLClientOptions()
    : CipherSuites(TQbSSLClient::DefaultCipherSuites()), FHelloExtensions(std::make_unique<TTLSHelloExtensions>()) {}

TQbSSLClientOptions::~TQbSSLClientOptions() = default;

void TQbSSLClientOptions::AssignTo(TPersistent& dest) const {
  auto* d = dynamic_cast<TQbSSLClientOptions*>(&dest);
  if (!d) {
    TPersistent::AssignTo(dest);
    return;
  }
  if (d == this) return;
  d->CipherSuites = CipherSuites;
  // The extensions are copied into the target's own list, while the next line copies only a
  // reference to the storage: both option objects then name the same storage.
  d->FHelloExtensions->Assign(*FHelloExtensions);
  d->Storage = Storage;
  d->Protocols = Protocols;
  d->ClientCertificateName = ClientCertificateName;
  d->CACertificateName = CACertificateName;
  static_cast<TQbSSLSecurityFlags&>(*d) = *this;
  d->ServerName = ServerName;
  d->UseSecureSessionResumption = UseSecureSessionResumption;
  d->DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  d->OnServerCertificateValidation = OnServerCertificateValidation;
  d->OnObtainCRL = OnObtainCRL;
}

// ---------------------------------------------------------------------------
// TQbSSLClient

TQbSSLClient::TQbSSLClient()
    : FOffered(std::make_unique<TTLSHelloExtensions>()),
      FReceived(std::make_unique<TTLSHelloExtensions>()),
      FCipherSuites(DefaultCipherSuites()),
      FSecurityOptions(FOffered.get()),
      FOptions(std::make_unique<TQbSecurityOptions>()),
      FSession(std::make_unique<TQbSSLSessionInfo>()) {
  // The HTTP options get the address of the client's own proxy options, so a later change made
  // through EditProxyOptions is seen there without setting it again.
  FHttpOptions.SetProxyOptions(&FProxyOptions);
}

void TQbSSLClient::AssignOptions(const TQbSSLClientOptions& options) {
  // Refused as a whole before the first assignment, so a secure connection does not end up with
  // half of the new settings. A plain connection passes this test, but a different storage below
  // still closes it through SetStorage.
  if (FSecure && Connected()) RaiseQbError(TQbErrorCode::seClientOpened);
  SetCipherSuites(options.CipherSuites);
  SetProtocols(options.Protocols);
  SetStorage(options.Storage);
  SetCertName(options.ClientCertificateName);
  SetCACertName(options.CACertificateName);
  TQbSSLSecurityOptions& s = FSecurityOptions;
  static_cast<TQbSSLSecurityFlags&>(s) = options;
  s.ServerName = options.ServerName;
  s.SetUseSecureSessionResumption(options.UseSecureSessionResumption);
  SetDisableInsertEmptyFragment(options.DisableInsertEmptyFragment);
  OnServerCertificateValidation = options.OnServerCertificateValidation;
  OnObtainCRL = options.OnObtainCRL;
  const TTLSHelloExtensions& given = options.HelloExtensions();
  // Merged last, so these win over the switches set above. If the options have
  // UseSecureSessionResumption off but carry a session ticket extension, the list ends up with
  // that extension and tickets count as switched on. Extensions of classes not given here stay as
  // they were.
  for (int32_t i = 0; i < given.Count(); ++i) {
    const TTLSHelloExtension* extension = given.Extensions(i);
    FOffered->FindOrCreate(extension->ClassType())->Assign(*extension);
  }
}

// Told when the storage the client uses is destroyed.
struct TQbSSLClient::TStorageWatch : TQbStorageFreeNotify {
  explicit TStorageWatch(TQbSSLClient& client) : Client(client) {}
  void StorageFreed(TQbStorage* storage) override {
    // The comparison ignores a storage the client no longer uses. Going through SetStorage closes
    // the connection, which may be using the certificates, and clears the pointer.
    if (Client.FStorage == storage) Client.SetStorage(nullptr);
  }
  TQbSSLClient& Client;
};

TQbSSLClient::~TQbSSLClient() {
  // Disconnect runs the BeforeDisconnect handler and Shutdown outside its own try block, so it can
  // raise. An exception leaving a destructor would end the program, hence the catch of everything.
  try {
    Disconnect();
  } catch (...) {
  }
  // The connection's receive thread ends with it; then no delivery is left.
  FConnection.reset();
  // Takes back notifications that DeliverAsyncReceive has queued with a pointer to this client. It
  // comes after the connection is gone, because a live connection could queue another one behind
  // it.
  DisposeAsyncEvent(TMethod::Of<&TQbSSLClient::NotifyOnAsyncReceive>(this));
  // The watch is removed before an owned storage is destroyed below; otherwise its destruction
  // would call StorageFreed and run SetStorage on a client that is itself being destroyed.
  if (FStorage) FStorage->RemoveFreeNotification(FStorageWatch.get());
  FStorage = nullptr;
  FOwnedStorage.reset();
}

// The looser of the two checks: it lets a change through while the connection is still plain,
// because BuildOptions reads these settings only when the handshake starts. FSecure alone would
// not do, as it stays true after Disconnect.
void TQbSSLClient::CheckSettable() const {
  if (FSecure && Connected()) RaiseQbError(TQbErrorCode::seClientOpened);
}

// For settings that the opening of the transport uses, such as host, port and proxy. They would
// have no effect on a connection that is already open, plain or secure.
void TQbSSLClient::CheckClosed() const {
  if (Connected()) RaiseQbError(TQbErrorCode::seClientOpened);
}

namespace {

// Stores value into field unless it is there already; check runs first.
template <typename T, typename Check>
void Settle(T& field, const T& value, Check check) {
  // An equal value returns before the check, so setting the same value again is allowed on an open
  // connection and raises nothing.
  if (field == value) return;
  check();
  field = value;
}

WideString Trimmed(const WideString& value) { return Utf8ToWide(TrimBlanks(WideToUtf8(value))); }

}  // namespace

void TQbSSLClient::SetHostName(const WideString& value) {
  // The raw value is compared with the trimmed one kept. " host " therefore differs from a stored
  // "host" and goes through CheckClosed, although the stored result would be the same.
  if (value == FHostName) return;
  CheckClosed();
  FHostName = Trimmed(value);
}

void TQbSSLClient::SetPort(int32_t value) { Settle(FPort, value, [this] { CheckClosed(); }); }

void TQbSSLClient::SetIPVersion(TIPVersion value) { Settle(FIPVersion, value, [this] { CheckClosed(); }); }

// The check is made when the reference is handed out, not when it is used. Ask for it anew for
// each change instead of keeping it across a connect.
TProxyOptions& TQbSSLClient::EditProxyOptions() {
  CheckClosed();
  return FProxyOptions;
}

THttpOptions& TQbSSLClient::EditHttpOptions() {
  CheckClosed();
  return FHttpOptions;
}

void TQbSSLClient::SetBindAddress(const WideString& value) {
  if (value == FBindAddress) return;
  CheckClosed();
  FBindAddress = Trimmed(value);
}

void TQbSSLClient::SetCipherSuites(const std::vector<TQbSSLCipherAlgorithm>& value) {
  Settle(FCipherSuites, value, [this] { CheckSettable(); });
}

void TQbSSLClient::SetProtocols(const TQbSSLProtocols& value) {
  Settle(FProtocols, value, [this] { CheckSettable(); });
}

void TQbSSLClient::SetCompression(TQbCompression value) {
  Settle(FCompression, value, [this] { CheckSettable(); });
}

void TQbSSLClient::SetDisableInsertEmptyFragment(bool value) {
  Settle(FDisableInsertEmptyFragment, value, [this] { CheckSettable(); });
}

void TQbSSLClient::SetMinDHEKeyLength(int32_t value) {
  Settle(FMinDHEKeyLength, value, [this] { CheckSettable(); });
}

TQbSSLSecurityOptions& TQbSSLClient::EditSecurityOptions() {
  CheckSettable();
  return FSecurityOptions;
}

void TQbSSLClient::SetStorage(TQbStorage* value) {
  if (value == FStorage) return;
  // The certificates of the old storage may be in use by the connection.
  Disconnect();
  if (!FStorageWatch) FStorageWatch = std::make_unique<TStorageWatch>(*this);
  // The old storage is unsubscribed while the pointer to it is still valid. It may be the owned
  // one, which is destroyed at the end of this method and must not report back by then.
  if (FStorage) FStorage->RemoveFreeNotification(FStorageWatch.get());
  FStorage = value;
  if (FStorage) FStorage->FreeNotification(FStorageWatch.get());
  // Destroys the former owned storage last, when FStorage already points elsewhere. The comparison
  // keeps the owned one alive when it is the storage being set again.
  if (FOwnedStorage && FOwnedStorage.get() != value) FOwnedStorage.reset();
}

// SetStorage first, with the bare pointer: it disconnects and frees the storage owned before. Only
// then does ownership move in. If the client was already using this very storage, SetStorage
// returns at once and just the ownership changes.
void TQbSSLClient::TakeStorage(std::unique_ptr<TQbStorage> value) {
  SetStorage(value.get());
  FOwnedStorage = std::move(value);
}

void TQbSSLClient::SetCertName(const AnsiString& value) {
  Settle(FCertName, value, [this] { CheckSettable(); });
}

void TQbSSLClient::SetCACertName(const AnsiString& value) {
  // Worked out before Settle, since afterwards the two names are equal. If the check inside Settle
  // raises, the list of further CA names is kept along with the old name.
  const bool changed = value != FCACertName;
  Settle(FCACertName, value, [this] { CheckSettable(); });
  // Another CA: the rest of the former one's file anchors no more.
  if (changed) FMoreCACertNames.clear();
}

// Certificates read from files go into the storage that is set, including one the caller owns.
// Only without any storage does the client make one in memory and own it.
TQbStorage& TQbSSLClient::FilesStorage() {
  if (!FStorage) TakeStorage(std::make_unique<TQbMemoryStorage>());
  return *FStorage;
}

namespace {

// A certificate added to the storage's list under prefix and the list's
// count; taken out again when its file cannot be read.
TQbCertificate* AddCertificate(TQbStorage& storage, const char* prefix, const AnsiString& certificateFile,
                               const AnsiString& keyFile) {
  TQbCertificateList* list = storage.GetCertificates();
  auto* certificate = new TQbCertificate(list);
  try {
    certificate->SetItemName(prefix + std::to_string(list->GetCount()));
    certificate->ImportFrom(certificateFile);
    if (!keyFile.empty()) {
      // The key is read into a temporary object and then assigned to the certificate. If either
      // file fails, the catch below drops the whole certificate, so no entry with a missing key
      // stays in the list.
      TQbKey key;
      key.ImportFrom(keyFile);
      certificate->GetKey()->Assign(key);
    }
  } catch (...) {
    // Out of the list first, then deleted, so that the list never holds a pointer to a dead
    // object. The error then goes on to the caller.
    list->Remove(certificate);
    delete certificate;
    throw;
  }
  return certificate;
}

}  // namespace

void TQbSSLClient::LoadCACertificate(const AnsiString& fileName) {
  CheckSettable();
  TQbCertificate* first = AddCertificate(FilesStorage(), "cacert", fileName, AnsiString());
  SetCACertName(first->GetItemName());
  // Needed although SetCACertName also clears the list: that one does so only when the name
  // changes. Without this line, names from an earlier bundle could remain beside the new ones.
  FMoreCACertNames.clear();
  // A bundle: the blocks after the first (read above), each once.
  std::ifstream in(fileName, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<TBytes> blocks = PEMCertificateBlocks(text);
  TQbCertificateList* list = FilesStorage().GetCertificates();
  // Starts at 1 because ImportFrom took the first block. A file with one block, or with none that
  // PEMCertificateBlocks finds, does not enter the loop at all.
  for (size_t i = 1; i < blocks.size(); ++i) {
    auto* certificate = new TQbCertificate(list);
    try {
      certificate->SetItemName("cacert" + std::to_string(list->GetCount()));
      certificate->SetRawData(nullptr, nullptr, TBase64::Decode(blocks[i]));
      // A repeat of the first certificate leaves by the same path as an unreadable block: the
      // catch takes it out of the list and deletes it, and the loop goes on. The name is noted
      // only after this test, so FMoreCACertNames names no deleted certificate.
      if (certificate->GetRawData() == first->GetRawData()) throw Exception("the same certificate again");
      FMoreCACertNames.push_back(certificate->GetItemName());
    } catch (const Exception&) {
      // A block that is no certificate anchors nothing.
      list->Remove(certificate);
      delete certificate;
    }
  }
}

// The name is set only after both files were read, so a failure leaves the former client
// certificate in force. An empty keyFile is accepted here, but CheckCertificates refuses the
// certificate at connect if its key is not private.
void TQbSSLClient::LoadClientCertificate(const AnsiString& certificateFile, const AnsiString& keyFile) {
  CheckSettable();
  SetCertName(AddCertificate(FilesStorage(), "cert", certificateFile, keyFile)->GetItemName());
}

TQbCertificate* TQbSSLClient::CACertificate() const {
  return FStorage && !FCACertName.empty() ? FStorage->GetCertificates()->FindCertificate(FCACertName) : nullptr;
}

TQbCertificate* TQbSSLClient::ClientCertificate() const {
  return FStorage && !FCertName.empty() ? FStorage->GetCertificates()->FindCertificate(FCertName) : nullptr;
}

// Called by each way of opening before the old connection is closed, so a bad certificate setting
// raises early and leaves that connection as it was.
void TQbSSLClient::CheckCertificates() {
  if ((!FCACertName.empty() || !FCertName.empty()) && !FStorage) RaiseQbError(TQbErrorCode::seStorageNoSet);
  if (TQbCertificate* ca = CACertificate()) ca->CheckAvailable();
  if (TQbCertificate* own = ClientCertificate()) {
    own->CheckAvailable();
    if (!own->GetKey()->GetIsPrivate()) RaiseQbError(TQbErrorCode::seCertificateMustBePrivate);
  }
}

// A configured name decides alone: the server's list of issuers is not consulted, and without a
// private key nothing is offered. With no name set, the first match in the order of the server's
// list wins. If it names A then B and the storage holds x issued by B and y issued by A, y is
// chosen. At most one certificate is added.
void TQbSSLClient::ChooseCertificate(TQbDistinguishedNameList* acceptable, std::vector<TQbCertificate*>& list) {
  if (!FStorage) return;
  if (!FCertName.empty()) {
    TQbCertificate* own = ClientCertificate();
    if (own && own->GetKey()->GetIsPrivate()) list.push_back(own);
    return;
  }
  if (!acceptable) return;
  TQbCertificateList* certificates = FStorage->GetCertificates();
  for (int32_t i = 0; i < acceptable->GetCount(); ++i) {
    const TQbDistinguishedName* name = acceptable->GetName(i);
    for (int32_t j = 0; j < certificates->GetCount(); ++j) {
      TQbCertificate* certificate = certificates->GetCertificate(j);
      if (certificate->GetIssuerName()->Equals(name) && certificate->GetKey()->GetIsPrivate()) {
        list.push_back(certificate);
        return;
      }
    }
  }
}

void TQbSSLClient::AssignTo(TQbSSLClient& target) const {
  if (&target == this) return;
  target.SetBindAddress(FBindAddress);
  target.SetHostName(FHostName);
  target.SetPort(FPort);
  target.Timeout = Timeout;
  target.SetIPVersion(FIPVersion);
  target.SetCipherSuites(FCipherSuites);
  target.SetCompression(FCompression);
  target.SetProtocols(FProtocols);
  target.SetDisableInsertEmptyFragment(FDisableInsertEmptyFragment);
  target.DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  target.SetMinDHEKeyLength(FMinDHEKeyLength);
  target.SetEventsCallMode(FEventsCallMode);
  target.SetStorage(FStorage);
  target.SetCertName(FCertName);
  target.SetCACertName(FCACertName);
  // Must follow SetCACertName, which clears this list in the target when the name changes. The
  // names mean the same there because both clients now use the same storage, which the target
  // borrows and does not own.
  target.FMoreCACertNames = FMoreCACertNames;
  // The three Edit calls check on each call, even if nothing would change, while the setters above
  // let equal values pass. A target with an open connection therefore raises here at the latest.
  target.EditHttpOptions().Assign(FHttpOptions);
  target.EditProxyOptions().Assign(FProxyOptions);
  target.EditSecurityOptions().Assign(FSecurityOptions);
}

// Null for a connection over callbacks as well as for none at all. The address getters then answer
// empty or 0, and code that gets a null Vio leaves out deadlines and socket waits.
TSecureSocket* TQbSSLClient::Socket() const { return dynamic_cast<TSecureSocket*>(FConnection.get()); }

WideString TQbSSLClient::LocalIP() const { return Socket() ? Socket()->GetLocalIP() : WideString(); }
int32_t TQbSSLClient::LocalPort() const { return Socket() ? Socket()->GetLocalPort() : 0; }
WideString TQbSSLClient::RemoteIP() const { return Socket() ? Socket()->GetRemoteIP() : WideString(); }
int32_t TQbSSLClient::RemotePort() const { return Socket() ? Socket()->GetRemotePort() : 0; }

TNXVio* TQbSSLClient::Vio() const { return Socket() ? Socket()->Vio() : nullptr; }

TSecureController* TQbSSLClient::Controller() const { return FConnection ? FConnection->Controller() : nullptr; }

void TQbSSLClient::Open(std::unique_ptr<TCustomSecureConnection> connection) {
  FConnection = std::move(connection);
  FConnection->SetPullReceive(PullReceive);
  FLastException.reset();
  FSecure = false;
  FConnectToken = nullptr;
  // AfterDisconnect is looked up when the close happens, so a handler set after opening is still
  // called. The lambda holds this client's address, one reason why the destructor ends the
  // connection before the members go.
  FConnection->SetOnClose([this](void*) {
    if (AfterDisconnect) AfterDisconnect(*this);
  });
  AttachAsyncReceive();
}

void TQbSSLClient::Connect(TQbCancellationToken* token) { SetConnected(true, token); }

void TQbSSLClient::SetConnected(bool value, TQbCancellationToken* token) {
  // Asking for the state that already holds does nothing and runs no events. A connection that has
  // been lost counts as not connected, so true opens a new one.
  if (value == Connected()) return;
  if (!value) {
    Disconnect();
    return;
  }
  if (BeforeConnect) BeforeConnect(*this);
  DoConnect(token);
  if (AfterConnect) AfterConnect(*this);
}

void TQbSSLClient::DoConnect(TQbCancellationToken* token) {
  if (FHostName.empty()) RaiseQbError(TQbErrorCode::seWrongHostname);
  if (FPort == 0) RaiseQbError(TQbErrorCode::seWrongPort);
  CheckCertificates();
  Disconnect();
  FConnection.reset();
  auto socket = std::make_unique<TSecureSocket>(&FHttpOptions, &FProxyOptions, WideString(), FHostName, FPort, FIPVersion);
  TNXVio* vio = socket->Vio();
  int32_t seconds = Timeout;
  if (Deadline != 0) {
    // The TCP connect counts whole seconds: what is left of the deadline,
    // rounded up (a proxy's negotiation then stops at the deadline itself).
    const int64_t left = std::max<int64_t>(Deadline - TNXVio::MonotonicNowMs(), 1);
    // With 2500 ms left, (2500 + 999) / 1000 gives 3 seconds. A Timeout of 10 then becomes 3 and
    // one of 2 stays 2. A passed deadline is held at 1 ms above and gives 1 second, not 0, which
    // the next line treats as no limit.
    const int32_t leftSeconds = static_cast<int32_t>(std::min<int64_t>((left + 999) / 1000, INT32_MAX));
    if (seconds <= 0 || leftSeconds < seconds) seconds = leftSeconds;
  }
  vio->SetTimeout(seconds);
  vio->SetDeadline(Deadline);
  socket->Bind(FBindAddress);
  socket->Connect(token);
  vio->SetDeadline(0);
  Open(std::move(socket));
  // Set after Open, which clears it. It is kept so that the handshake following this connect can
  // be canceled by the same token; plain traffic in between forgets it.
  FConnectToken = token;
}

void TQbSSLClient::SetIOHandler(TQbSSLReceiveEvent receive, TQbSSLSendEvent send) {
  if (BeforeConnect) BeforeConnect(*this);
  CheckCertificates();
  Disconnect();
  // Disconnect only closes the old connection; this destroys it, before the new one is made.
  FConnection.reset();
  auto connection = std::make_unique<TSecureConnection>();
  connection->OnReceiveDataFromSource = std::move(receive);
  connection->OnSendDataToTarget = std::move(send);
  connection->Connect();
  Open(std::move(connection));
  if (AfterConnect) AfterConnect(*this);
}

void TQbSSLClient::SetVio(std::unique_ptr<TNXVio> vio) {
  if (!vio) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  if (BeforeConnect) BeforeConnect(*this);
  CheckCertificates();
  Disconnect();
  FConnection.reset();
  Open(std::make_unique<TSecureSocket>(vio.release(), true));
  if (AfterConnect) AfterConnect(*this);
}

bool TQbSSLClient::Connected() const {
  if (!FConnection || !FConnection->GetConnected()) return false;
  // A controller that has closed counts as disconnected even while the socket is still open.
  // Receive does not ask Connected, so decrypted bytes left over can still be read.
  if (TSecureController* controller = Controller(); controller && controller->Closed()) return false;
  TNXVio* vio = Vio();
  return !vio || !vio->LastErrorCode();
}

void TQbSSLClient::SetEventsCallMode(TQbEventCallMode value) {
  Settle(FEventsCallMode, value, [this] { CheckClosed(); });
}

void TQbSSLClient::SetOnAsyncReceive(std::function<void(TQbSSLClient& sender)> handler) {
  FOnAsyncReceive = std::move(handler);
  AttachAsyncReceive();
}

// Called both when a connection opens and when the handler changes, so the two may come in either
// order. Without a handler the connection's callback is taken off again.
void TQbSSLClient::AttachAsyncReceive() {
  if (!FConnection) return;
  if (!FOnAsyncReceive) {
    FConnection->SetOnAsyncReceive(nullptr);
    return;
  }
  if (FEventsCallMode == TQbEventCallMode::ecAsynchronous) CheckIfAsyncEventProcessorStarted();
  FConnection->SetOnAsyncReceive([this](void*) { DeliverAsyncReceive(); });
}

void TQbSSLClient::DeliverAsyncReceive() {
  // The mode also decides what becomes of an error in the handler. Queued and synchronous delivery
  // go through NotifyOnAsyncReceive, which swallows it; direct delivery lets it pass on to the
  // thread that noticed the data.
  switch (FEventsCallMode) {
    case TQbEventCallMode::ecAsynchronous:
      HandleEventAsync(TMethod::Of<&TQbSSLClient::NotifyOnAsyncReceive>(this));
      break;
    case TQbEventCallMode::ecSynchronous:  // no main loop: the noticing thread
      NotifyOnAsyncReceive();
      break;
    case TQbEventCallMode::ecDirectly:
      NotifyOnAsyncReceiveDirectly();
      break;
  }
}

void TQbSSLClient::NotifyOnAsyncReceive() {
  try {
    NotifyOnAsyncReceiveDirectly();
  } catch (...) {
  }
}

void TQbSSLClient::NotifyOnAsyncReceiveDirectly() {
  if (!FOnAsyncReceive) return;
  try {
    FOnAsyncReceive(*this);
  } catch (const Exception& e) {
    // EAbort ends the handler quietly, with neither a report nor a rethrow. Any other Exception
    // goes to OnAsyncError first and is then raised again; an error inside OnAsyncError is dropped
    // and does not replace the original one.
    if (std::strcmp(e.ClassName(), "EAbort") == 0) return;
    if (OnAsyncError) {
      try {
        OnAsyncError(*this, e);
      } catch (...) {
      }
    }
    throw;
  }
}

// ServerName takes precedence over the host connected to. It serves both the SNI extension and the
// certificate's name check, so a client that connects by address or through a tunnel can still
// name the server it expects.
AnsiString TQbSSLClient::EffectiveServerName() const {
  return FSecurityOptions.ServerName.empty() ? WideToUtf8(FHostName) : FSecurityOptions.ServerName;
}

bool TQbSSLClient::IsAddressLiteral(const AnsiString& text) { return !AddressBytes(text).empty(); }

bool TQbSSLClient::CoversAddress(TQbCertificate* certificate, const AnsiString& address) {
  const TBytes bytes = AddressBytes(address);
  if (bytes.empty() || !certificate) return false;
  // Only subject alternative names are looked at; an address in the certificate's subject does not
  // count. Other kinds of extension fail the cast and are skipped.
  TQbExtensions* extensions = certificate->GetExtensions();
  for (int32_t i = 0; i < extensions->GetCount(); ++i) {
    auto* names = dynamic_cast<TQbCertSubjectAlternativeNameExtension*>(extensions->GetExtension(i));
    if (!names || !names->GeneralNames()) continue;
    for (int32_t j = 0; j < names->GeneralNames()->GetCount(); ++j) {
      const TQbGeneralName* name = names->GeneralNames()->GetGeneralName(j);
      if (valuetext::SameTextAscii(name->Name, "IPAddress") && SameAddress(name->Value, bytes)) return true;
    }
  }
  return false;
}

void TQbSSLClient::ValidateServerCertificate(TQbCertificate* remote, uint32_t& errors) {
  const uint32_t nameBit = 1u << static_cast<int>(S::csInvalidSubjectName);
  // A DNS name went out as SNI and the engine compared it; an address is
  // compared here, with the certificate's IP address names only.
  const AnsiString name = EffectiveServerName();
  if (IsAddressLiteral(name) && !CoversAddress(remote, name)) errors |= nameBit;
  // The event runs after the address test, so it sees the name error and can clear it or add
  // others through errors. The flag is applied last and removes the name bit even if the handler
  // has set it.
  if (OnServerCertificateValidation) OnServerCertificateValidation(*this, remote, errors);
  if (FSecurityOptions.IgnoreServerCertificateValidity) errors &= ~nameBit;
}

void TQbSSLClient::BuildOptions() {
  TQbSecurityOptions& o = *FOptions;
  // Starting from fresh defaults, nothing of an earlier handshake remains, such as a CA
  // certificate from a storage that has since been taken away.
  o = TQbSecurityOptions();
  o.Protocols = FProtocols;
  o.CipherAlgorithms = FCipherSuites;
  o.Compression = FCompression;
  o.DisableInsertEmptyFragment = FDisableInsertEmptyFragment;
  o.DisableCloseSocketOnShutdownAlert = DisableCloseSocketOnShutdownAlert;
  o.MinDHEKeyLength = FMinDHEKeyLength;
  o.UseClientInitiatedRenegotiation = FSecurityOptions.UseClientInitiatedRenegotiation;
  o.IgnoreServerCertificateValidity = FSecurityOptions.IgnoreServerCertificateValidity;
  o.IgnoreServerCertificateConstraints = FSecurityOptions.IgnoreServerCertificateConstraints;
  o.IgnoreServerCertificateInsecurity = FSecurityOptions.IgnoreServerCertificateInsecurity;
  o.TrustServerCertificate = FSecurityOptions.TrustServerCertificate;
  o.TrustSelfSignedCertificate = FSecurityOptions.TrustSelfSignedCertificate;
  o.RequestedHostName = EffectiveServerName();
  if (FStorage) {
    // Looked at again although opening has checked it: the certificate name may be changed on a
    // plain connection between the connect and the handshake.
    if (TQbCertificate* own = ClientCertificate(); own && !own->GetKey()->GetIsPrivate())
      RaiseQbError(TQbErrorCode::seCertificateMustBePrivate);
    o.OnCertificateRequest = [this](void*, TQbDistinguishedNameList* acceptable,
                                    std::vector<TQbCertificate*>& list) { ChooseCertificate(acceptable, list); };
    o.CACertificate = CACertificate();
    if (o.CACertificate)
      for (const AnsiString& name : FMoreCACertNames)
        if (TQbCertificate* more = FStorage->GetCertificates()->FindCertificate(name))
          o.MoreCACertificates.push_back(more);
    if (FSecurityOptions.TrustStorageCertificates) o.TrustedStorage = FStorage;
  }
  // Seconds to milliseconds, without overflow.
  o.Timeout = Timeout >= INT32_MAX / 1000 + 1 ? INT32_MAX : Timeout * 1000;
  o.SessionInfo = FSession.get();
  // A session of TLS 1.2 or older comes back only when tickets are offered
  // (AssignSession switches them on); a TLS 1.3 session by its tickets.
  if (FSession->Initialized() && FSession->Protocol != TQbSSLProtocol::spTls13 &&
      !FSecurityOptions.GetUseSecureSessionResumption())
    FSession->SetInitialized(false);
  o.ClientHelloExtensions = FOffered.get();
  o.ServerHelloExtensions = FReceived.get();
  o.OnServerCertificateValidation = [this](void*, TQbCertificate* remote, std::vector<TQbCertificate*>&,
                                           uint32_t& errors) { ValidateServerCertificate(remote, errors); };

  // Revocation lists: the cache, a download from the distribution point
  // (when allowed), then the client's own event.
  if (!FSecurityOptions.DisableCRLValidation)
    o.OnObtainCRL = [this](void*, const TQbGeneralNames* names, bool update, TQbCRL*& crl) {
      TQbCRLList::DoObtainCRL(this, FStorage, FSecurityOptions.AllowLoadCRLByHttp, &FProxyOptions, names, OnObtainCRL,
                              update, crl);
    };

  // What a former server answered must not be taken for this one's reply: AssignSession looks in
  // this list for the ticket extension of its source.
  FReceived->Clear();
  // One name at most (a list may not carry two host names): the current one.
  const AnsiString name = EffectiveServerName();
  if (!name.empty() && !IsAddressLiteral(name))
    FOffered->FindOrCreate<TTLSServerNameExtension>()->ServerNames = {name};
  else
    FOffered->RemoveIfExists(TTLSServerNameExtension::ClassRef());
}

// An absolute point on the monotonic clock in milliseconds, 0 meaning no limit. Deadline, when
// set, is shared by all calls until it passes; Timeout starts afresh at each call. With a Timeout
// of 30 and the clock at 5000 the result is 35000.
int64_t TQbSSLClient::WaitDeadline() const {
  if (Deadline != 0) return Deadline;
  return Timeout > 0 ? TNXVio::MonotonicNowMs() + int64_t(Timeout) * 1000 : 0;
}

void TQbSSLClient::SetIsSecure(bool value) {
  if (!FConnection) RaiseQbError(TQbErrorCode::seClientClosed);
  if (!value) {
    if (FSecure) throw SocketException("A secure connection cannot return to plain text");
    return;
  }
  if (FSecure) return;
  // The connect's token ends the handshake that follows it; later ones are
  // the owner's.
  TQbCancellationToken* token = std::exchange(FConnectToken, nullptr);
  BuildOptions();
  FConnection->SetOptions(*FOptions);
  // From here on no byte passes in plain text, whatever the handshake's end.
  FSecure = true;
  TNXVio* vio = Vio();
  // The handshake runs on this thread until the deadline; afterwards the
  // socket's receive thread takes the records and must never time out.
  if (vio) vio->SetDeadline(WaitDeadline());
  try {
    // The closer ties the token to the transport, so that a cancel can break a read on which the
    // handshake is blocked. Leave is called on both the good and the failing path, before the
    // token is looked at below.
    TConnectCloser closer(vio, token);
    closer.Enter();
    try {
      FConnection->SetIsSecure(true);
    } catch (...) {
      closer.Leave();
      throw;
    }
    closer.Leave();
  } catch (...) {
    // Asked before the error is kept: after a cancel, the handshake's own failure only reflects
    // the closed transport. The caller gets OperationCanceledException in its place.
    if (token && token->IsCancellationRequested()) DropCancelledConnection();
    // The client keeps the failure: closing forgets the connection's copy.
    try {
      // Raises the current exception again just to catch it by type. Clone is needed because the
      // exception object does not outlive its handlers. The last throw of the outer handler still
      // passes on the original.
      throw;
    } catch (const Exception& e) {
      FLastException.reset(e.Clone());
    } catch (...) {
    }
    // A failed handshake ends the connection: nothing more goes either way.
    if (vio) vio->SetDeadline(0);
    try {
      FConnection->Close();
    } catch (...) {
    }
    throw;
  }
  if (vio) vio->SetDeadline(0);
  // A cancel that came as the handshake ended has closed the transport.
  if (token && token->IsCancellationRequested()) DropCancelledConnection();
  if (FSession->PeerCertificate) FSession->PeerCertificate = nullptr;
}

// Destroys the connection where Disconnect would keep it, so the next read gives 0 and
// GetLastException gives null. It never returns normally; the code after its calls runs only if
// nothing was canceled.
void TQbSSLClient::DropCancelledConnection() {
  FConnection.reset();
  FSecure = false;
  throw OperationCanceledException("Operation canceled");
}

void TQbSSLClient::Renegotiate() {
  if (!FSecure || !Controller() || !Connected()) return;
  FConnection->QueueRenegotiate();
}

void TQbSSLClient::AssignSession(const TQbSSLClient* source) {
  if (!source) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  const TQbSSLSessionInfo* info = source->GetSessionInfo();
  if (!info) RaiseQbError(TQbErrorCode::seSourceConnectionNotSecure);
  // A session comes back by a ticket (TLS 1.3: the only way) or by its id.
  const bool resumable = info->Protocol == TQbSSLProtocol::spTls13
                             ? info->Tickets.Count() > 0
                             : !info->SessionId.empty() || source->FReceived->Find<TTLSSessionTicketExtension>();
  if (!resumable) RaiseQbError(TQbErrorCode::seSourceSessionTicketAbsent);
  AssignSession(info);
}

void TQbSSLClient::AssignSession(const TQbSSLSessionInfo* info) {
  if (!info) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  // The running session is the engine's: it is not replaced under it.
  CheckSettable();
  // The test allows a client to reuse its own session, for which copying the object onto itself is
  // left out.
  if (info != FSession.get()) FSession->Assign(*info);
  FSession->SetInitialized(true);
  // The peer certificate belongs to the other connection.
  FSession->PeerCertificate = nullptr;
  // Only what the session was made with is offered: a server that takes it
  // back cannot move it to another suite or version.
  FCipherSuites = {FSession->CipherAlgorithm};
  FCompression = FSession->Compression;
  FProtocols = TQbSSLProtocols{FSession->Protocol};
  FDisableInsertEmptyFragment = FSession->DisableInsertEmptyFragment;
  if (FSession->Protocol == TQbSSLProtocol::spTls13) return;
  // Puts the ticket extension into FOffered, which is where the next line finds it. The switch
  // must stay on until the handshake, as BuildOptions otherwise drops a session older than TLS
  // 1.3.
  FSecurityOptions.SetUseSecureSessionResumption(true);
  auto* extension = FOffered->Find<TTLSSessionTicketExtension>();
  if (!extension) RaiseQbError(TQbErrorCode::seMissingExtension);
  // The first stored ticket is offered. An empty one only tells the server that tickets are
  // supported, and the session is then resumed by its id.
  extension->Ticket = FSession->Tickets.Count() > 0 ? FSession->Tickets.Items(0)->Ticket : TBytes();
}

TQbSSLSessionInfo* TQbSSLClient::GetSessionInfo() const { return FConnection ? FConnection->GetSessionInfo() : nullptr; }

// The client's own session object, which exists without a connection and lives on across
// reconnects. GetSessionInfo asks the connection instead and is null when there is none.
const TQbSSLSessionInfo& TQbSSLClient::Session() const { return *FSession; }

bool TQbSSLClient::Resumed() const {
  TSecureController* controller = Controller();
  if (!controller) return false;
  return static_cast<TClientHandshakeLayer&>(controller->RecordLayer().HandshakeLayer()).IsResumption;
}

// A result of 0 means nothing at hand right now as well as no connection, so it must not be read
// as the end of the stream. Use Receive to tell these apart.
int32_t TQbSSLClient::ReadNoWait(uint8_t* data, int32_t offset, int32_t count) {
  // Plain traffic: the connect is over, its token no longer watched.
  FConnectToken = nullptr;
  if (count <= 0 || !FConnection) return 0;
  if (FSecure) {
    // Decrypted bytes only: a record still on its way is left to Receive.
    TSecureController* controller = Controller();
    if (!controller || controller->GetAvailable() == 0) return 0;
    return FConnection->ReadNoWait(data, offset, count);
  }
  // Plain: what the transport holds now (over callbacks, what they give).
  if (TNXVio* vio = Vio(); vio && !vio->WaitForData(0)) return 0;
  return FConnection->ReadNoWait(data, offset, count);
}

int32_t TQbSSLClient::Receive(uint8_t* data, int32_t offset, int32_t count) {
  // Plain traffic: the connect is over, its token no longer watched.
  FConnectToken = nullptr;
  if (count <= 0 || !FConnection) return 0;
  TNXVio* vio = Vio();
  if (!FSecure) {
    // A wait that runs out is a time-out, never the peer's end of the
    // stream: the owner decides what a time-out means for the connection.
    if (vio) vio->SetDeadline(WaitDeadline());
    const int32_t n = FConnection->ReadNoWait(data, offset, count);
    if (vio) vio->SetDeadline(0);
    return n;
  }
  TSecureController* controller = Controller();
  if (!controller) return 0;
  // A closed connection raises the error that closed it once, gives what is
  // left, then the end of the stream.
  // Taking the records on this thread, the transport's reads end at the
  // deadline itself: records that carry no data for the reader (a
  // renegotiation, alerts) never give the wait a new start.
  const bool pulling = vio && !FConnection->Options().AsyncReceive;
  int64_t deadline = 0;
  if (vio) {
    // Records arrive on the receive thread: wait for decrypted bytes until
    // the deadline (or for Timeout).
    deadline = WaitDeadline();
    // In Options().Timeout 0 stands for no limit, so a deadline already passed must not become 0.
    // With the deadline at 5000 and the clock at 5200 the difference is -200, which is raised to 1
    // ms.
    const int64_t left = deadline == 0 ? 0 : std::max<int64_t>(deadline - TNXVio::MonotonicNowMs(), 1);
    FConnection->Options().Timeout = static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
  }
  if (pulling) vio->SetDeadline(deadline);
  int32_t n;
  try {
    n = FConnection->ReadNoWait(data, offset, count);
  } catch (...) {
    // The deadline belongs to the transport, not to this call. It is lifted on both ways out, or a
    // later operation would fail at a moment that has nothing to do with it.
    if (pulling) vio->SetDeadline(0);
    throw;
  }
  if (pulling) vio->SetDeadline(0);
  // Over a socket, no bytes from an open controller can only be a wait that ran out, and this
  // raises ETIMEDOUT. With the controller closed, 0 is returned and means the end of the stream.
  if (n == 0 && vio && !controller->Closed())
    throw SocketException(u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)",
                          {SysErrorMessage(ETIMEDOUT), ETIMEDOUT, ETIMEDOUT}, ETIMEDOUT);
  return n;
}

// Repeats Receive until count bytes are there or the stream ends, so a short result means the end.
// With Timeout each round gets a full new wait; with Deadline all rounds end at the same moment. A
// time-out leaves as an exception.
int32_t TQbSSLClient::Read(uint8_t* data, int32_t offset, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t n = Receive(data, offset + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int32_t TQbSSLClient::Write(const uint8_t* data, int32_t offset, int32_t count) {
  // Plain traffic: the connect is over, its token no longer watched.
  FConnectToken = nullptr;
  if (count <= 0 || !FConnection) return 0;
  if (FSecure) {
    TSecureController* controller = Controller();
    // A closed secure connection answers 0 and raises nothing, so the caller has to look at the
    // result. The plain path below reports the full count once Send has returned.
    return !controller || controller->Closed() ? 0 : FConnection->Send(data, offset, count);
  }
  TNXVio* vio = Vio();
  if (vio) vio->SetDeadline(WaitDeadline());
  try {
    FConnection->Send(data, offset, count);
  } catch (...) {
    if (vio) vio->SetDeadline(0);
    throw;
  }
  if (vio) vio->SetDeadline(0);
  return count;
}

int32_t TQbSSLClient::InCount() const { return FConnection ? FConnection->GetAvailable() : 0; }

bool TQbSSLClient::SetSocketOption(int level, int name, int32_t value) {
  TSecureSocket* socket = Socket();
  return socket && Connected() && socket->SetSocketOption(level, name, value);
}

// The connection's own error comes first. The client's copy serves after a failed handshake, when
// closing has made the connection forget it. Without a connection object the answer is null.
const Exception* TQbSSLClient::GetLastException() const {
  if (!FConnection) return nullptr;
  const Exception* e = FConnection->GetLastException();
  return e ? e : FLastException.get();
}

bool TQbSSLClient::WaitForData(int32_t timeoutMs) {
  if (!FConnection) return false;
  // Decrypted bytes waiting, else (over a socket) protected bytes on their
  // way; over callbacks only a read can tell.
  TSecureController* controller = Controller();
  // A time-out of 0 only asks and does not wait. Bytes already decrypted must be noticed first,
  // since the socket may stay silent while they lie in the buffer.
  if (FSecure && controller && controller->WaitForData(1, 0)) return true;
  TNXVio* vio = Vio();
  // True here means that a read is worth trying, not that data is present: callbacks offer nothing
  // to wait on.
  if (!vio) return true;
  if (FSecure && controller) return FConnection->WaitForData(timeoutMs);
  return vio->WaitForData(timeoutMs);
}

void TQbSSLClient::Disconnect() {
  FConnectToken = nullptr;
  if (!FConnection) return;
  // The event runs only while the connection still reports itself connected, so disconnecting
  // again does not repeat it. The matching AfterDisconnect comes from the close handler installed
  // in Open.
  if (BeforeDisconnect && FConnection->GetConnected()) BeforeDisconnect(*this);
  TSecureController* controller = Controller();
  // Shutdown comes before Close because it still needs the open transport. A controller that has
  // closed already is not shut down a second time.
  if (controller && !controller->Closed()) FConnection->Shutdown();
  try {
    FConnection->Close();
  } catch (const Exception&) {
    // The peer may be gone already; closing goes on.
  }
}

}  // namespace ombrix
