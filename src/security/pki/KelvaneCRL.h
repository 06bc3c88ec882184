// Certificate revocation lists: the CRL item with its entries, the storage
// list of CRLs, the download of a CRL from its distribution point through the
// HTTP client's hook, and the supplier that the TLS client's revocation
// checks ask (own storage, the process-wide cache, a download, the client's
// own event).
//
// Lifetime. A CRL handed to a revocation check stays alive while the check
// uses it: the check opens a TQbCRLCheckContext on its thread, the supplier
// holds the CRL it returns in that context, and a CRL replaced by a newer
// download is freed only when the last context holding it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/pki/KelvaneCertificate.h"

namespace ombrix {

class TProxyOptions;
class TQbCRL;
class TQbCRLList;
class TQbStorage;

// One entry of a revocation list.
class TQbRevokedCertificate : public TQbPersistent {
public:
  TQbRevokedCertificate();
  ~TQbRevokedCertificate() override;
  static const TQbPersistentClass* StaticClass();
  const TQbPersistentClass* ClassType() const override { return StaticClass(); }
  std::unique_ptr<TQbPersistent> Clone() const override;
  void Assign(const TQbPersistent* source) override;

  // The entry extensions, read on first use; unreadable ones raise seWrongDataFormat.
  TQbExtensions* GetExtensions();
  // The reason of the entry's reason-code extension; crUnspecified without one.
  TQbCRLReason GetReason();

  // Upper-case hexadecimal of the serial number's content octets.
  AnsiString SerialNumber;
  TDateTime RevocationDate{0};  // UTC

private:
  friend class TQbCRL;
  std::unique_ptr<TQbExtensions> FExtensions;
  TBytes FPendingExtensions;
};

class TQbRevokedCertificates : public TQbPersistentObjectList {
public:
  const TQbPersistentClass* GetItemClassType() const override { return TQbRevokedCertificate::StaticClass(); }
  TQbRevokedCertificate* GetRevokedCertificate(int32_t index) const {
    return static_cast<TQbRevokedCertificate*>(Get(index));
  }
  void SetRevokedCertificate(int32_t index, std::unique_ptr<TQbRevokedCertificate> entry) {
    Put(index, std::move(entry));
  }
};

class TQbCRL : public TQbStorageItem {
public:
  explicit TQbCRL(TQbStorageList* list = nullptr);
  ~TQbCRL() override;

  static const TQbStorageItemClass* StaticClass();
  const TQbStorageItemClass* ClassType() const override { return StaticClass(); }

  // ---- data
  // Replaces the list; empty or unparsable DER raises seWrongCRLContext and
  // leaves the item not ready. Only the header is decoded here.
  void SetRawData(const TBytes& data);
  TBytes GetRawData() const;
  bool Equals(const TQbStorageItem* item) const override;
  // PEM ("X509 CRL" or "CRL") or DER, from the stream's position to its end;
  // the password is not used.
  void ImportFrom(const AnsiString& fileName, const AnsiString& password = AnsiString());
  void ImportFrom(TStream& stream, const AnsiString& password = AnsiString());
  // PEM is always labelled "X509 CRL".
  void ExportTo(const AnsiString& fileName, TQbCertificateEncoding encoding);
  void ExportTo(TStream& stream, TQbCertificateEncoding encoding);
  TQbCRLList* GetCRLList() const;
  void SetCRLList(TQbCRLList* value);

  // ---- parts
  int32_t GetVersion();
  TBytes GetSignature();
  TQbSignatureAlgorithmIdentifier* GetSignatureAlgorithm();
  TQbDistinguishedName* GetIssuerDN();
  AnsiString GetIssuer();
  TDateTime GetThisUpdate();  // UTC
  TDateTime GetNextUpdate();  // UTC; 0 when the list names none
  TQbExtensions* GetExtensions();
  // All entries, decoded on first use.
  TQbRevokedCertificates* GetRevokedCertificates();

  // ---- checks
  // Whether the list revokes the certificate: an entry with its serial
  // number (compared as integers) for its issuer (the entry's certificate
  // issuer in an indirect list). reason is the entry's reason.
  bool FindCertificate(TQbCertificate* certificate, TQbCRLReason& reason);
  // Whether issuer's key verifies the list's signature; the algorithm inside
  // the signed part must equal the outer one.
  bool CheckSignature(TQbCertificate* issuer);
  // Issuer name, the issuer's cRLSign key usage and the signature; the
  // dates are not checked here.
  void VerifyCRLChain(TQbCertificate* issuer, TQbCertificateStatusSet& status);
  // Whether this list covers the certificate for the given point of its
  // distribution-points extension.
  bool CheckCompliance(TQbCertificate* certificate, const TQbCRLDistributionPoint* point);
  // Whether delta is a delta list of this base list.
  bool CheckCompliance(TQbCRL* delta);

  // Downloads the list at address (http or https only) through the
  // registered download hook; the new list is named GetHashedName(address)
  // and belongs to the caller. Errors of the hook and of the import pass on.
  static std::unique_ptr<TQbCRL> LoadByHTTP(const AnsiString& address, const TProxyOptions* proxy);

protected:
  void InternalAssign(const TQbStorageItem& source) override;
  void FreeData() override;

private:
  friend class TQbCRLCheckContext;
  friend class TQbCRLList;
  TQbLexemInfo* Lexem(const char* name) const;
  void CheckExtensions();
  void CheckRevokedCertificates();
  void CheckSerialIndex();
  void ParseHeader(const TBytes& data);

  std::unique_ptr<TQbASN1Compiler> FParseTree;
  TBytes FRawData;
  bool FPartial = true;
  std::unique_ptr<TQbSignatureAlgorithmIdentifier> FSignatureAlgorithm;
  std::unique_ptr<TQbDistinguishedName> FIssuerName;
  std::unique_ptr<TQbExtensions> FExtensions;
  std::unique_ptr<TQbRevokedCertificates> FRevokedCertificates;
  // The serial index: entry positions by canonical serial number, and for
  // each entry the position of the entry whose certificate-issuer extension
  // applies to it (-1: none).
  struct TSerialIndex;
  std::unique_ptr<TSerialIndex> FSerialIndex;
  // Holds of running checks (guarded by the holds' lock); a retired list is
  // freed by the last release.
  int32_t FHolds = 0;
  bool FRetired = false;
};

// What a CRL download asks of the HTTP client.
struct TQbCRLDownloadRequest {
  AnsiString Address;                  // http:// or https://
  const TProxyOptions* Proxy = nullptr;  // may be null
  int64_t MaxSize = 0;                 // a longer body is a failure
  int32_t TimeoutMs = 0;               // the whole request, connect to last byte
  // Always false: the TLS handshake of an https download starts no
  // revocation check of its own (it would ask for lists in turn).
  bool CheckRevocation = false;
};

// Fetches the body at the request's address; raises on connection failure,
// an error status, a time-out or a body over MaxSize.
using TQbCRLDownloadHook = std::function<TBytes(const TQbCRLDownloadRequest& request)>;

inline constexpr int64_t kCRLDownloadMaxSize = 64 * 1024 * 1024;
inline constexpr int32_t kCRLDownloadTimeoutMs = 30000;

// The HTTP module registers its download at start-up (and null at stop);
// without a hook LoadByHTTP raises.
void SetCRLDownloadHook(TQbCRLDownloadHook hook);

// The revocation checks of one certificate on this thread: the issuer that
// a downloaded list must be signed by (null: no download), and the lists
// handed to the check, held until the context closes. Contexts nest.
class TQbCRLCheckContext {
public:
  TQbCRLCheckContext(TQbCertificate* issuer, bool allowDownload);
  ~TQbCRLCheckContext();
  TQbCRLCheckContext(const TQbCRLCheckContext&) = delete;
  TQbCRLCheckContext& operator=(const TQbCRLCheckContext&) = delete;

  // Holds crl in this thread's innermost context; false without one.
  static bool Keep(TQbCRL* crl);
  // The innermost context of this thread, or null.
  static TQbCRLCheckContext* Current();
  TQbCertificate* Issuer() const { return FIssuer; }
  bool AllowDownload() const { return FAllowDownload; }

  // Frees crl now when no context holds it, else when the last one closes.
  static void Retire(TQbCRL* crl);

private:
  TQbCertificate* FIssuer;
  bool FAllowDownload;
  TQbCRLCheckContext* FOuter;
  std::vector<TQbCRL*> FHeld;
};

class TQbCRLList : public TQbStorageList {
public:
  explicit TQbCRLList(TQbStorage* storage) : TQbStorageList(storage) {}
  const TQbStorageItemClass* GetItemClassType() const override { return TQbCRL::StaticClass(); }
  AnsiString GetItemDefName() const override { return "crl"; }

  TQbCRL* GetCRL(int32_t index) { return static_cast<TQbCRL*>(GetItem(index)); }
  void SetCRL(int32_t index, const TQbCRL& crl) { SetItem(index, crl); }
  void CheckCRLName(const AnsiString& name) { CheckItemName(name, true); }
  TQbCRL* FindCRL(const AnsiString& name) { return static_cast<TQbCRL*>(FindItem(name)); }
  TQbCRL* CRLByName(const AnsiString& name) { return static_cast<TQbCRL*>(ItemByName(name)); }
  void GetCRLNames(TStringList& list) const { GetItemNames(list); }

  // The SHA-1 of the address's bytes as 40 lower-case hexadecimal digits.
  static AnsiString GetHashedName(const AnsiString& address);

  // The list of a distribution point: the freshest of the client's storage
  // and the cache (without update), else a download (allowed, only for a
  // check whose certificate's signature verified, and kept only when it
  // verifies against that issuer), else the final event. Raises nothing.
  // The result belongs to a list (or to the final event's supplier).
  static void DoObtainCRL(void* sender, TQbStorage* storage, bool allowDownload, const TProxyOptions* proxy,
                          const TQbGeneralNames* names, const TQbObtainCRLEvent& finalEvent, bool update,
                          TQbCRL*& crl);
};

}  // namespace ombrix
