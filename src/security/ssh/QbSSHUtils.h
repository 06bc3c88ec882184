// Small shared types of the SSH client: the ordered algorithm lists a client
// offers (ciphers, MACs, key exchange, host keys) with their defaults, the
// connection and channel information objects, the terminal description, the
// identification line and the rekey-limit parser.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/KelvaneSSHClientInfo.h"

namespace ombrix {

// Only names are needed here: the connection is held through a unique_ptr and the transport is
// passed by pointer, so includers do not pull in the socket headers. The price is that code which
// creates or destroys the held connection must sit where TQbTCPConnection is a complete type.
class TQbTCPConnection;
class TNXVioTcp;

enum class TQbSSHAuthentication : uint8_t { atPublicKey, atPassword, atKeyboardInteractive };
enum class TQbChannelType : uint8_t { ctForwardedLocalToRemote, ctForwardedRemoteToLocal, ctSession };
enum class TQbSSHProtocol : uint8_t { pSSH2 };

// ---- algorithm items and lists

class TQbSSHCipherItem final : public TQbCollectionItem {
public:
  // The value an item has when the collection's factory has just made it; the typed Add of the
  // list overwrites it at once.
  TQbSymmetricAlgorithm Algorithm = TQbSymmetricAlgorithm::saAES256_ctr;
  std::string GetAsString() const override;
  // Trimmed and lower-cased; an unknown name raises the factory's EQbError.
  void SetAsString(const std::string& value) override;
};

class TQbSSHHMacAlgorithmItem final : public TQbCollectionItem {
public:
  TQbHMACAlgorithm Algorithm = TQbHMACAlgorithm::hmacSHA2_256_etm;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
};

class TQbSSHKeyExchangeAlgorithmItem final : public TQbCollectionItem {
public:
  TQbKeyExchangeAlgorithm Algorithm = TQbKeyExchangeAlgorithm::keCurve25519Sha256;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
};

class TQbSSHHostKeyAlgorithmItem final : public TQbCollectionItem {
public:
  TQbAsymmetricAlgorithm Algorithm = TQbAsymmetricAlgorithm::aaRSA;
  std::string GetAsString() const override;
  void SetAsString(const std::string& value) override;
};

// An owned list of one item class. Assign copies the algorithms item by
// item; IsDefault compares count and values with the default content.
template <class TItem, class TAlg>
class TQbSSHAlgorithmList : public TQbCollection {
public:
  using ItemType = TItem;
  // The factory passed to the base makes TItem objects only. The static_casts in Add and Item rest
  // on this, so a list must not be given items of another class.
  explicit TQbSSHAlgorithmList(void* owner = nullptr)
      : TQbCollection(owner, [] { return std::make_unique<TItem>(); }) {}
  // The list keeps ownership of the item. The returned pointer is for immediate use and must not
  // be kept across Clear, Assign or SetAlgorithms, which all empty the list first.
  TItem* Add(TAlg alg) {
    auto* item = static_cast<TItem*>(TQbCollection::Add());
    item->Algorithm = alg;
    return item;
  }
  TItem* Item(int32_t index) const { return static_cast<TItem*>(Items(index)); }
  // The self check comes first because Clear would otherwise empty the source before anything was
  // copied. Only the Algorithm value of each item is carried over, into newly made items.
  void Assign(const TQbSSHAlgorithmList& source) {
    if (&source == this) return;
    Clear();
    for (int32_t i = 0; i < source.Count(); ++i) Add(source.Item(i)->Algorithm);
  }
  // Replaces the whole content and keeps the order and any duplicates of algs: a list of three
  // entries set from a vector of two ends with exactly those two.
  void SetAlgorithms(const std::vector<TAlg>& algs) {
    Clear();
    for (TAlg a : algs) Add(a);
  }
  // Order counts, because in SSH a client lists its algorithms by preference: {A, B} does not
  // equal {B, A}. The sizes are compared first, which keeps the index into algs within range.
  bool Equals(const std::vector<TAlg>& algs) const {
    if (Count() != static_cast<int32_t>(algs.size())) return false;
    for (int32_t i = 0; i < Count(); ++i)
      if (Item(i)->Algorithm != algs[static_cast<size_t>(i)]) return false;
    return true;
  }
  std::string AsString() const { return GetAsString(); }
};

using TQbSSHCiphers = TQbSSHAlgorithmList<TQbSSHCipherItem, TQbSymmetricAlgorithm>;
using TQbSSHHMacAlgorithms = TQbSSHAlgorithmList<TQbSSHHMacAlgorithmItem, TQbHMACAlgorithm>;
using TQbSSHKeyExchangeAlgorithms = TQbSSHAlgorithmList<TQbSSHKeyExchangeAlgorithmItem, TQbKeyExchangeAlgorithm>;
using TQbSSHHostKeyAlgorithms = TQbSSHAlgorithmList<TQbSSHHostKeyAlgorithmItem, TQbAsymmetricAlgorithm>;

// The default offers of a client. "cast128-cbc" stays a known name but is
// never offered: the cipher is not built.
const std::vector<TQbSymmetricAlgorithm>& DefaultSSHCiphers();
// The result has the vector type that SetAlgorithms and Equals take, so a list can be filled from
// the defaults or tested against them without conversion. It is a const reference; copy it before
// changing anything.
const std::vector<TQbHMACAlgorithm>& DefaultSSHHMacAlgorithms();
const std::vector<TQbKeyExchangeAlgorithm>& DefaultSSHKeyExchangeAlgorithms();
const std::vector<TQbAsymmetricAlgorithm>& DefaultSSHHostKeyAlgorithms();

// ---- connection and channel information

// The store's user checks (IQbSSHClientInfo) fill a record through the
// interface; everything else goes through TQbSSHConnectionInfoUtils.
class TQbSSHConnectionInfo : public IQbSSHClientInfo {
public:
  using TNotifyEvent = std::function<void(void* Sender)>;

  // Defined out of line, like the destructor, because TQbTCPConnection is incomplete in this
  // header.
  TQbSSHConnectionInfo();
  // Calls OnFree first, then frees the owned lists and the TCP connection.
  virtual ~TQbSSHConnectionInfo();
  // Not copyable: the record owns its TCP connection through a unique_ptr, and a copied OnFree
  // handler would be called once for each copy.
  TQbSSHConnectionInfo(const TQbSSHConnectionInfo&) = delete;
  TQbSSHConnectionInfo& operator=(const TQbSSHConnectionInfo&) = delete;

  // The string getters return references into the record, valid only while it lives and changed by
  // the next setter call. Copy the value to keep it longer.
  const AnsiString& UserExtData() const { return FUserExtData; }
  const AnsiString& Version() const { return FVersion; }
  const WideString& User() const { return FUser; }
  const WideString& Domain() const { return FDomain; }
  bool OSAuthentication() const { return FOSAuthentication; }
  const WideString& HomePath() const { return FHomePath; }
  TQbKeyExchangeAlgorithm KeyExchangeAlgorithm() const { return FKeyExchangeAlgorithm; }
  TQbAsymmetricAlgorithm HostKeyAlgorithm() const { return FHostKeyAlgorithm; }
  // Held apart from HostKeyAlgorithm. Setting one does not update the other, so code that records
  // a host key algorithm has to set both.
  const AnsiString& HostKeyAlgorithmName() const { return FHostKeyAlgorithmName; }
  // Hands out the record's own list, not a copy: a change made through the reference changes this
  // record. The same holds for CiphersServer and HMACAlgorithms.
  TQbSSHCiphers& CiphersClient() { return FCiphersClient; }
  TQbSSHCiphers& CiphersServer() { return FCiphersServer; }
  TQbSSHHMacAlgorithms& HMACAlgorithms() { return FHMACAlgorithms; }
  TQbSymmetricAlgorithm CipherClient() const { return FCipherClient; }
  TQbSymmetricAlgorithm CipherServer() const { return FCipherServer; }
  TQbHMACAlgorithm HMACClient() const { return FHMACClient; }
  TQbHMACAlgorithm HMACServer() const { return FHMACServer; }
  TQbCompressionAlgorithm CompressionClient() const { return FCompressionClient; }
  TQbCompressionAlgorithm CompressionServer() const { return FCompressionServer; }
  TQbSSHChannelPermissions SSHChannelPermissions() const { return FSSHChannelPermissions; }
  // Creates an unconnected TCP connection object on first use.
  TQbTCPConnection& GetTCPConnection();

  // The interface works with UTF-8 while the record stores wide text, so the name is converted on
  // each call and returned by value.
  AnsiString GetUser() const override { return WideToUtf8(FUser); }

private:
  // The overrides below are private here, yet callable through an IQbSSHClientInfo reference,
  // since access is checked against the static type. Code that holds the concrete class has to use
  // the utils struct instead.
  friend struct TQbSSHConnectionInfoUtils;
  void SetDomain(const AnsiString& value) override { FDomain = Utf8ToWide(value); }
  void SetOSAuthentication(bool value) override { FOSAuthentication = value; }
  void SetHomePath(const AnsiString& value) override { FHomePath = Utf8ToWide(value); }
  // Bits outside the known permissions are dropped before the value is narrowed to one byte. With
  // a mask of 0x0F, for example, 0x113 would be stored as 0x03. The setter in
  // TQbSSHConnectionInfoUtils takes the typed set and applies no mask.
  void SetSSHChannelPermissions(uint32_t value) override {
    FSSHChannelPermissions.Bits = static_cast<uint8_t>(value & AllSSHChannelPermissions.Bits);
  }
  void SetUserExtData(const AnsiString& value) override { FUserExtData = value; }

  AnsiString FUserExtData;
  AnsiString FVersion;
  WideString FUser;
  WideString FDomain;
  bool FOSAuthentication = false;
  WideString FHomePath;
  // This and the algorithm fields below start with fixed values and keep them until a setter runs,
  // so reading one does not show that a negotiation has taken place.
  TQbKeyExchangeAlgorithm FKeyExchangeAlgorithm = TQbKeyExchangeAlgorithm::keCurve25519Sha256;
  TQbAsymmetricAlgorithm FHostKeyAlgorithm = TQbAsymmetricAlgorithm::aaDSA;
  AnsiString FHostKeyAlgorithmName;
  // SSH negotiates each direction separately, hence a client and a server list of ciphers and,
  // further down, a client and a server value for cipher, MAC and compression. The MAC list is a
  // single one for both.
  TQbSSHCiphers FCiphersClient;
  TQbSSHCiphers FCiphersServer;
  TQbSSHHMacAlgorithms FHMACAlgorithms;
  TQbSymmetricAlgorithm FCipherClient = TQbSymmetricAlgorithm::saAES256_ctr;
  TQbSymmetricAlgorithm FCipherServer = TQbSymmetricAlgorithm::saAES256_ctr;
  TQbHMACAlgorithm FHMACClient = TQbHMACAlgorithm::hmacSHA2_256_etm;
  TQbHMACAlgorithm FHMACServer = TQbHMACAlgorithm::hmacSHA2_256_etm;
  TQbCompressionAlgorithm FCompressionClient = TQbCompressionAlgorithm::csaNone;
  TQbCompressionAlgorithm FCompressionServer = TQbCompressionAlgorithm::csaNone;
  // Holds the full set until a setter narrows it.
  TQbSSHChannelPermissions FSSHChannelPermissions = AllSSHChannelPermissions;
  TNotifyEvent FOnFree;
  // Empty until GetTCPConnection or SetTCPConnection creates the object.
  std::unique_ptr<TQbTCPConnection> FTCPConnection;
};

// Adds no members. It gives the channel and SFTP session records a distinct type to point to.
class TQbSSHClientInfo final : public TQbSSHConnectionInfo {};

// Other modules change a connection information's fields only here.
struct TQbSSHConnectionInfoUtils {
  // These setters store the value and do nothing else: no check, no event and no lock. A caller
  // that shares a record between threads must do its own locking.
  static void SetVersion(TQbSSHConnectionInfo& o, const AnsiString& v) { o.FVersion = v; }
  static void SetUser(TQbSSHConnectionInfo& o, const WideString& v) { o.FUser = v; }
  // Takes wide text and stores it unchanged, whereas the interface method of the same name takes
  // UTF-8 and converts it.
  static void SetDomain(TQbSSHConnectionInfo& o, const WideString& v) { o.FDomain = v; }
  static void SetOSAuthentication(TQbSSHConnectionInfo& o, bool v) { o.FOSAuthentication = v; }
  static bool GetOSAuthentication(const TQbSSHConnectionInfo& o) { return o.FOSAuthentication; }
  static void SetHomePath(TQbSSHConnectionInfo& o, const WideString& v) { o.FHomePath = v; }
  static void SetUserExtData(TQbSSHConnectionInfo& o, const AnsiString& v) { o.FUserExtData = v; }
  static void SetKeyExchangeAlgorithm(TQbSSHConnectionInfo& o, TQbKeyExchangeAlgorithm v) { o.FKeyExchangeAlgorithm = v; }
  static void SetHostKeyAlgorithm(TQbSSHConnectionInfo& o, TQbAsymmetricAlgorithm v) { o.FHostKeyAlgorithm = v; }
  static void SetHostKeyAlgorithmName(TQbSSHConnectionInfo& o, const AnsiString& v) { o.FHostKeyAlgorithmName = v; }
  static void SetCipherClient(TQbSSHConnectionInfo& o, TQbSymmetricAlgorithm v) { o.FCipherClient = v; }
  static void SetCipherServer(TQbSSHConnectionInfo& o, TQbSymmetricAlgorithm v) { o.FCipherServer = v; }
  static void SetHMACClient(TQbSSHConnectionInfo& o, TQbHMACAlgorithm v) { o.FHMACClient = v; }
  static void SetHMACServer(TQbSSHConnectionInfo& o, TQbHMACAlgorithm v) { o.FHMACServer = v; }
  static void SetCompressionClient(TQbSSHConnectionInfo& o, TQbCompressionAlgorithm v) { o.FCompressionClient = v; }
  static void SetCompressionServer(TQbSSHConnectionInfo& o, TQbCompressionAlgorithm v) { o.FCompressionServer = v; }
  static void SetSSHChannelPermissions(TQbSSHConnectionInfo& o, TQbSSHChannelPermissions v) { o.FSSHChannelPermissions = v; }
  // Assign makes new items from the source's algorithms, so the source list may be changed or
  // freed afterwards. Passing the record's own list is harmless, because Assign returns early for
  // it.
  static void SetCiphersClient(TQbSSHConnectionInfo& o, const TQbSSHCiphers& v) { o.FCiphersClient.Assign(v); }
  static void SetCiphersServer(TQbSSHConnectionInfo& o, const TQbSSHCiphers& v) { o.FCiphersServer.Assign(v); }
  static void SetHMACAlgorithms(TQbSSHConnectionInfo& o, const TQbSSHHMacAlgorithms& v) { o.FHMACAlgorithms.Assign(v); }
  // Replaces the TCP connection object by one around Vio (not owned).
  static void SetTCPConnection(TQbSSHConnectionInfo& o, TNXVioTcp* Vio);
  // Replaces an earlier handler rather than adding to it; an empty function removes it.
  static void SetOnFree(TQbSSHConnectionInfo& o, TQbSSHConnectionInfo::TNotifyEvent v) { o.FOnFree = std::move(v); }
};

// Describes one channel to the application. It is built empty and filled field by field through
// TQbSSHChannelInfoUtils, so ClientInfo is null and the port 0 until those setters have run.
class TQbSSHChannelInfo {
public:
  using TNotifyEvent = std::function<void(void* Sender)>;
  TQbSSHChannelInfo() = default;
  ~TQbSSHChannelInfo();
  // A copy would duplicate the raw pointers and the OnFree handler, so one channel has one
  // information object.
  TQbSSHChannelInfo(const TQbSSHChannelInfo&) = delete;
  TQbSSHChannelInfo& operator=(const TQbSSHChannelInfo&) = delete;

  TQbSSHClientInfo* ClientInfo() const { return FClientInfo; }
  bool Direct() const { return FDirect; }
  bool Remote() const { return FRemote; }
  const WideString& DestHost() const { return FDestHost; }
  int32_t DestPort() const { return FDestPort; }
  bool IsSession() const { return FIsSession; }
  bool IsShell() const { return FIsShell; }

private:
  friend struct TQbSSHChannelInfoUtils;
  // Untyped, like FSSHChannel: the type is known only to the code that stored the pointer, and
  // whoever reads it back must cast to that same type.
  void* FTmpObj = nullptr;
  TQbSSHClientInfo* FClientInfo = nullptr;
  bool FDirect = false;
  bool FRemote = false;
  WideString FDestHost;
  int32_t FDestPort = 0;
  void* FSSHChannel = nullptr;
  // Set independently of FIsShell. Nothing here ties the two flags together, so the caller has to
  // keep them consistent.
  bool FIsSession = false;
  bool FIsShell = false;
  TNotifyEvent FOnFree;
};

struct TQbSSHChannelInfoUtils {
  static void SetClientInfo(TQbSSHChannelInfo& o, TQbSSHClientInfo* v) { o.FClientInfo = v; }
  static void SetDestHost(TQbSSHChannelInfo& o, const WideString& v) { o.FDestHost = v; }
  // The number is stored as given, without a check against the port range of 0 to 65535.
  static void SetDestPort(TQbSSHChannelInfo& o, int32_t v) { o.FDestPort = v; }
  static void SetDirect(TQbSSHChannelInfo& o, bool v) { o.FDirect = v; }
  static void SetRemote(TQbSSHChannelInfo& o, bool v) { o.FRemote = v; }
  static void SetIsSession(TQbSSHChannelInfo& o, bool v) { o.FIsSession = v; }
  static void SetIsShell(TQbSSHChannelInfo& o, bool v) { o.FIsShell = v; }
  static bool GetIsShell(const TQbSSHChannelInfo& o) { return o.FIsShell; }
  static void SetSSHChannel(TQbSSHChannelInfo& o, void* v) { o.FSSHChannel = v; }
  static void* GetSSHChannel(const TQbSSHChannelInfo& o) { return o.FSSHChannel; }
  static void SetTmpObj(TQbSSHChannelInfo& o, void* v) { o.FTmpObj = v; }
  static void* GetTmpObj(const TQbSSHChannelInfo& o) { return o.FTmpObj; }
  static void SetOnFree(TQbSSHChannelInfo& o, TQbSSHChannelInfo::TNotifyEvent v) { o.FOnFree = std::move(v); }
};

class TQbSFTPSessionInfo {
public:
  // The home path is copied once, here. A later SetHomePath on the client information does not
  // reach a session that already exists, and a null ClientInfo gives an empty path instead of a
  // failure.
  explicit TQbSFTPSessionInfo(TQbSSHClientInfo* ClientInfo)
      : FClientInfo(ClientInfo), FHomePath(ClientInfo ? ClientInfo->HomePath() : WideString()) {}
  TQbSSHClientInfo* ClientInfo() const { return FClientInfo; }
  const WideString& HomePath() const { return FHomePath; }
  int32_t Version() const { return FVersion; }

private:
  friend struct TQbSFTPSessionInfoUtils;
  // Not owned. The client information must outlive any use of ClientInfo on this session.
  TQbSSHClientInfo* FClientInfo;
  WideString FHomePath;
  // Stays 0 until SetVersion is called.
  int32_t FVersion = 0;
};

struct TQbSFTPSessionInfoUtils {
  static void SetVersion(TQbSFTPSessionInfo& o, int32_t v) { o.FVersion = v; }
};

// An aggregate whose Height comes before Width, so positional initialisation runs Cols, Rows,
// Height, Width: the defaults are {80, 25, 480, 640}.
struct TQbTerminalInfo {
  int32_t Cols = 80;
  int32_t Rows = 25;
  int32_t Height = 480;
  int32_t Width = 640;
  AnsiString TerminalType = "vt100";
  // TerminalType is written by streaming only when it differs from "vt100".
  bool StoresTerminalType() const { return TerminalType != "vt100"; }
};

// "256M", "512M", "1G", "2G".
extern const char* const ListRekeyLimit[4];

struct TSshUtils {
  // pSSH2 is the only value TQbSSHProtocol has, so both functions serve a single protocol for now;
  // a new value in the enum has to be handled in each.
  static AnsiString ClientVersionString(TQbSSHProtocol Protocol);
  static AnsiString ServerVersionString(TQbSSHProtocol Protocol);
};

// Bytes of a rekey-limit text: "1G", "1.5M", "512K", a bare number of
// kilobytes; empty gives 0. A text that is not a number raises the run
// time's conversion error.
int64_t GetRekeyLimitSize(const std::string& Text);

}  // namespace ombrix
