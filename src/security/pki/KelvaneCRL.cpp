/*
 * Holds certificate revocation lists, looks certificates up in them and obtains them from storage
 * or over HTTP. A TQbCRL is read in stages: SetRawData parses the header, CheckRevokedCertificates
 * the entries on first need, and CheckSerialIndex builds the table FindCertificate searches.
 * DoObtainCRL picks an address, and FromCacheOrDownload takes a stored list or verifies a
 * downloaded one against the issuer in the thread's TQbCRLCheckContext. That context keeps lists
 * in use alive: Keep counts holds, and Retire puts off deletion until they end. Where the item
 * lock and the entry lock are both needed, the item lock comes first.
 */
#include "security/pki/KelvaneCRL.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbHash.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneStorage.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbCertificateExtsCRL.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;
using S = TQbCertificateStatus;

TBytes ToBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

void WriteText(TStream& stream, std::string_view text) {
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Changes the letters A to Z and nothing else, independently of the locale; bytes from 80 up pass
// through.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The shortest two's-complement form of an INTEGER's hexadecimal content
// octets, in lower case: two texts name the same integer exactly when their
// forms are equal (leading 00 before a byte below 80, and leading FF before
// a byte from 80, are dropped).
std::string CanonicalSerial(std::string_view hex) {
  // For example "0012" and "12" both become "12", while "00ab" stays as it is, because "ab" alone
  // would be a negative number.
  std::string bytes;
  bytes.reserve(hex.size() / 2 + 1);
  // With an odd number of digits the first one forms a byte of its own: "123" is read as 01 23.
  size_t i = hex.size() % 2;
  if (i == 1) {
    const int d = HexDigit(hex[0]);
    if (d < 0) return "?" + std::string(hex);
    bytes.push_back(static_cast<char>(d));
  }
  for (; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return "?" + std::string(hex);  // not hexadecimal: matches only itself
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  size_t from = 0;
  while (bytes.size() - from > 1) {
    const auto b0 = static_cast<uint8_t>(bytes[from]), b1 = static_cast<uint8_t>(bytes[from + 1]);
    if ((b0 == 0x00 && b1 < 0x80) || (b0 == 0xFF && b1 >= 0x80)) ++from;
    else break;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve((bytes.size() - from) * 2);
  for (size_t k = from; k < bytes.size(); ++k) {
    const auto b = static_cast<uint8_t>(bytes[k]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The DER of the certificate-issuer extension's OID, 2.5.29.29: entries
// whose extension bytes lack it need not be decoded to build the index.
constexpr uint8_t kCertificateIssuerOID[] = {0x06, 0x03, 0x55, 0x1D, 0x1D};

// A hit is just a hint, since the same five bytes can occur inside another value; CheckSerialIndex
// then decodes the entry and looks for the extension itself.
bool MayHoldCertificateIssuer(const TBytes& data) {
  return std::search(data.begin(), data.end(), std::begin(kCertificateIssuerOID), std::end(kCertificateIssuerOID)) !=
         data.end();
}

// The cast relies on FindExtensionByClass returning an object of the class asked for; null passes
// through as null.
template <class T>
T* FindExact(TQbExtensions* list) {
  return static_cast<T*>(list->FindExtensionByClass(T::StaticClass()));
}

// The lock of the entries' first-use parse and of the holds.
std::mutex& EntryLock() {
  static std::mutex lock;
  return lock;
}

// Guards FHolds and FRetired of all lists. They need one common lock because contexts of several
// threads can hold the same list.
std::mutex& HoldLock() {
  static std::mutex lock;
  return lock;
}

// The innermost open context of this thread; a context opened on another thread is not visible
// here.
thread_local TQbCRLCheckContext* GContext = nullptr;
// Set while this thread downloads: a supplier asked again from inside the
// download (an https handshake) does not download.
thread_local int GDownloading = 0;

std::mutex& HookLock() {
  static std::mutex lock;
  return lock;
}

TQbCRLDownloadHook& Hook() {
  static TQbCRLDownloadHook hook;
  return hook;
}

// One lock per address being fetched, dropped when nobody waits for it.
// Re-entrant: a check started inside a download on this thread (an https
// handshake that checks revocation although asked not to) only looks up.
struct TAddressLock {
  std::recursive_mutex Lock;
  // Counts the guards that hold or wait for this entry. It is protected by AddressTableLock, not
  // by Lock.
  int32_t Users = 0;
};

std::mutex& AddressTableLock() {
  static std::mutex lock;
  return lock;
}

// The nodes of a std::map stay in place, so the entry pointer of a guard remains valid while other
// addresses are added and erased.
std::map<AnsiString, TAddressLock>& AddressTable() {
  static std::map<AnsiString, TAddressLock> table;
  return table;
}

class TAddressGuard {
public:
  // wait false: only an address no other thread holds is taken (a check
  // inside a download must not wait for a download of another thread).
  TAddressGuard(const AnsiString& address, bool wait) : FAddress(address) {
    {
      // The user is counted before waiting, so the entry cannot be erased in the meantime. The
      // table lock is released before the wait; otherwise one slow download would hold up the
      // checks of all other addresses.
      std::lock_guard<std::mutex> lock(AddressTableLock());
      FEntry = &AddressTable()[address];
      ++FEntry->Users;
    }
    if (wait) FEntry->Lock.lock();
    FOwned = wait || FEntry->Lock.try_lock();
  }
  bool Owned() const { return FOwned; }
  ~TAddressGuard() {
    // The entry must be unlocked before it can be erased, since erasing destroys its mutex.
    if (FOwned) FEntry->Lock.unlock();
    std::lock_guard<std::mutex> lock(AddressTableLock());
    if (--FEntry->Users == 0) AddressTable().erase(FAddress);
  }
  TAddressGuard(const TAddressGuard&) = delete;
  TAddressGuard& operator=(const TAddressGuard&) = delete;

private:
  AnsiString FAddress;
  TAddressLock* FEntry;
  bool FOwned = false;
};

bool IsHttpAddress(const AnsiString& address) {
  const std::string_view a(address);
  return (a.size() > 7 && SameTextAscii(a.substr(0, 7), "http://")) ||
         (a.size() > 8 && SameTextAscii(a.substr(0, 8), "https://"));
}

// The list's CRL of that name, also one whose stored data cannot be read
// (a first failed load leaves the entry's item, not ready, in the list);
// null when there is none or the list cannot be read.
TQbCRL* FindEntry(TQbStorage* storage, const AnsiString& name) {
  if (!storage) return nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      return storage->GetCRLs()->FindCRL(name);
    } catch (const Exception&) {
    }
  }
  return nullptr;
}

// Reads the next-update date as well, because FromCacheOrDownload compares those dates; a list
// whose date cannot be read is then passed over instead of raising there.
bool Usable(TQbCRL* crl) {
  if (!crl) return false;
  try {
    crl->CheckAvailable();
    crl->GetNextUpdate();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Replaces old (when it is in the list) by crl; old is retired. crl moves
// into the list (leaving a copy in a list it was in).
void ReplaceInList(TQbCRLList* list, TQbCRL* old, TQbCRL* crl) {
  // old is retired just when it is still in the list, since retiring may delete it. It has to
  // leave the list first, or the list would keep a pointer to a deleted object.
  if (old && list->IndexOf(old) >= 0) {
    list->Remove(old);
    TQbCRLCheckContext::Retire(old);
  }
  list->Add(crl, false);
}

}  // namespace

struct TQbCRL::TSerialIndex {
  // Maps a canonical serial number to positions in the list. Several entries may share a number,
  // as an indirect list can cover certificates of different issuers.
  std::unordered_multimap<std::string, int32_t> Positions;
  // For each position, the position of the entry whose certificate-issuer extension applies to it,
  // or -1 when none came before.
  std::vector<int32_t> IssuerEntry;
};

// ---------------------------------------------------------------- TQbRevokedCertificate

QB_DEFINE_PERSISTENT_CLASS(TQbRevokedCertificate, TQbPersistent)

TQbRevokedCertificate::TQbRevokedCertificate() : FExtensions(std::make_unique<TQbExtensions>()) {}

TQbRevokedCertificate::~TQbRevokedCertificate() = default;

std::unique_ptr<TQbPersistent> TQbRevokedCertificate::Clone() const { return QbCloneByAssign(this); }

// One lock serves all entries, so two threads that assign a pair of entries to each other cannot
// deadlock. Extensions not yet decoded are copied as bytes and decoded by the copy when it needs
// them.
void TQbRevokedCertificate::Assign(const TQbPersistent* source) {
  if (!source || !source->ClassType()->InheritsFrom(StaticClass())) RaiseAssignError(source);
  if (source == this) return;
  const auto* src = static_cast<const TQbRevokedCertificate*>(source);
  std::lock_guard<std::mutex> lock(EntryLock());
  SerialNumber = src->SerialNumber;
  RevocationDate = src->RevocationDate;
  FExtensions->Assign(src->FExtensions.get());
  FPendingExtensions = src->FPendingExtensions;
}

// Decodes the stored bytes on the first call. The bytes are cleared after everything was added, so
// a malformed extension raises again on the next call instead of looking like an entry without
// extensions. EntryLock is not recursive: callers must not hold it.
TQbExtensions* TQbRevokedCertificate::GetExtensions() {
  std::lock_guard<std::mutex> lock(EntryLock());
  if (!FPendingExtensions.empty()) {
    TQbASN1Compiler c;
    if (!c.Parse(TQbASN1Description::asn1_EXTENSIONS_DESC, FPendingExtensions))
      RaiseQbError(TQbErrorCode::seWrongDataFormat);
    TQbExtensions parsed;
    TQbASNUtils::Parse(&parsed, c.GetRoot());
    // The parsed list is a local that goes away with this block, so its extensions are cloned into
    // the entry's own list.
    for (int32_t i = 0; i < parsed.GetCount(); ++i) FExtensions->Add(parsed.GetExtension(i)->Clone());
    FPendingExtensions.clear();
  }
  return FExtensions.get();
}

// An entry without a reason code counts as crUnspecified, as does one that states this reason.
TQbCRLReason TQbRevokedCertificate::GetReason() {
  auto* code = FindExact<TQbCRLReasonCodeExtension>(GetExtensions());
  return code ? code->Reason : TQbCRLReason::crUnspecified;
}

// ---------------------------------------------------------------- TQbCRL

const TQbStorageItemClass* TQbCRL::StaticClass() {
  static const TQbStorageItemClass cls{"TQbCRL", TQbStorageItem::StaticClass(),
                                       [](TQbStorageList* list) -> TQbStorageItem* { return new TQbCRL(list); }};
  return &cls;
}

TQbCRL::TQbCRL(TQbStorageList* list) : TQbStorageItem(list) {}

TQbCRL::~TQbCRL() {
  TLock lock(ItemLock());
  FreeData();
}

// Drops what was derived from the encoded bytes but keeps FRawData. Pointers handed out earlier by
// the getters for the issuer, extensions or entries are invalid afterwards.
void TQbCRL::FreeData() {
  TLock lock(ItemLock());
  FSignatureAlgorithm.reset();
  FIssuerName.reset();
  FExtensions.reset();
  FRevokedCertificates.reset();
  FSerialIndex.reset();
  FParseTree.reset();
}

// Parses with the partial description, which gives the issuer, algorithm, dates and extensions
// without building the entries; FPartial records that CheckRevokedCertificates still has to do the
// full parse. The callers hold the item lock.
void TQbCRL::ParseHeader(const TBytes& data) {
  FPartial = true;
  try {
    FParseTree = std::make_unique<TQbASN1Compiler>();
    if (data.empty() || !FParseTree->Parse(TQbASN1Description::asn1_PARTIAL_CERTIFICATE_LIST_DESC, data))
      RaiseQbError(TQbErrorCode::seWrongCRLContext);
    auto algorithm = std::make_unique<TQbSignatureAlgorithmIdentifier>();
    TQbASNUtils::Parse(algorithm.get(), FParseTree->GetValueByName("SignatureAlgorithm"));
    auto issuer = std::make_unique<TQbDistinguishedName>();
    TQbASNUtils::Parse(issuer.get(), Lexem("Issuer"));
    // The members are set after both parts were read, and the handler below clears them together
    // with the tree, so a failure leaves no mixture of old and new parts.
    FSignatureAlgorithm = std::move(algorithm);
    FIssuerName = std::move(issuer);
  } catch (...) {
    FParseTree.reset();
    FSignatureAlgorithm.reset();
    FIssuerName.reset();
    throw;
  }
}

// The item is marked not ready first and ready last, so a parse that raises leaves it not ready.
void TQbCRL::SetRawData(const TBytes& data) {
  TLock lock(ItemLock());
  SetReady(false);
  FRawData = data;
  ParseHeader(FRawData);
  // Bytes after the list are no part of it.
  const TQbLexemData& d = FParseTree->GetValueByName("TBSCertList")->Parent()->LexemData();
  // The end of the outer sequence: offset 0, InfoSize 4, Size 1000 and no trailer give 1004, and
  // 1006 bytes of input are cut to 1004. Equals compares these bytes, so two trailing line breaks
  // must not make a difference.
  const int64_t end = d.Offset + d.InfoSize + d.Size + d.TrailerSize;
  if (end > 0 && end < static_cast<int64_t>(FRawData.size())) FRawData.resize(static_cast<size_t>(end));
  SetReadyFlag(true);
}

TBytes TQbCRL::GetRawData() const {
  TLock lock(ItemLock());
  return FRawData;
}

void TQbCRL::InternalAssign(const TQbStorageItem& source) {
  if (!source.InheritsFrom(TQbCRL::StaticClass()))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {"TQbCRL", source.ClassName()});
  const auto& crl = static_cast<const TQbCRL&>(source);
  const bool ready = crl.GetReady();
  // Copied before the own lock is taken, so GetRawData has released the source's lock by then. The
  // copy also keeps the bytes intact when an item is assigned to itself.
  const TBytes data = crl.GetRawData();
  TLock lock(ItemLock());
  SetReady(false);
  FRawData = data;
  // A source that is not ready passes on its bytes unparsed, and this item stays not ready too.
  if (!ready) return;
  ParseHeader(FRawData);
  SetReadyFlag(true);
}

// Two lists are equal when their encoded bytes are; the same content encoded differently counts as
// different.
bool TQbCRL::Equals(const TQbStorageItem* item) const {
  if (!item || !item->InheritsFrom(TQbCRL::StaticClass())) return false;
  auto* self = const_cast<TQbCRL*>(this);
  auto* other = const_cast<TQbCRL*>(static_cast<const TQbCRL*>(item));
  self->CheckAvailable();
  other->CheckAvailable();
  return GetRawData() == other->GetRawData();
}

void TQbCRL::ImportFrom(const AnsiString& fileName, const AnsiString& password) {
  TFileStream stream(fileName, fm::fmOpenRead);
  ImportFrom(stream, password);
}

// Reads from the current position to the end. The PEM labels are tried in turn, and input without
// either is taken as binary. Empty input raises seWrongCRLContext in ParseHeader. Saving comes
// last, so data that cannot be parsed is not stored.
void TQbCRL::ImportFrom(TStream& stream, const AnsiString& /*password*/) {
  const int64_t size = stream.GetSize() - stream.GetPosition();
  TBytes bytes(static_cast<size_t>(size > 0 ? size : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  AnsiString body;
  for (const char* label : {"X509 CRL", "CRL"}) {
    body = ParsePEMString(text, label);
    if (!body.empty()) break;
  }
  SetRawData(body.empty() ? bytes : TBase64::Decode(ToBytes(body)));
  SaveToStorageIfPossible();
}

void TQbCRL::ExportTo(const AnsiString& fileName, TQbCertificateEncoding encoding) {
  TFileStream stream(fileName, fm::fmCreate);
  ExportTo(stream, encoding);
}

// cfCER writes the binary form; other encodings give PEM text with lines of 64 characters, under
// the label that ImportFrom tries first.
void TQbCRL::ExportTo(TStream& stream, TQbCertificateEncoding encoding) {
  if (!GetReady()) RaiseQbError(TQbErrorCode::seCRLNotReady);
  const TBytes data = GetRawData();
  if (encoding == TQbCertificateEncoding::cfCER) {
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    return;
  }
  const TBytes text = TBase64::Encode(data);
  WriteText(stream, "-----BEGIN X509 CRL-----\n");
  WriteBlockInPEMStyle(stream, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), 64,
                       false);
  WriteText(stream, "-----END X509 CRL-----\n");
}

TQbCRLList* TQbCRL::GetCRLList() const { return static_cast<TQbCRLList*>(GetStorageList()); }

void TQbCRL::SetCRLList(TQbCRLList* value) { SetStorageList(value); }

// ---- parts

TQbLexemInfo* TQbCRL::Lexem(const char* name) const {
  // Needs a parsed tree, so callers run CheckAvailable first and hold the item lock. The result
  // belongs to the tree and becomes invalid when CheckRevokedCertificates replaces the partial
  // tree.
  return FParseTree->GetValueByName("TBSCertList")->GetValueByName(name);
}

int32_t TQbCRL::GetVersion() {
  CheckAvailable();
  TLock lock(ItemLock());
  TQbLexemInfo* v = Lexem("Version");
  // The encoding counts versions from 0 and may omit the field: a missing value gives version 1, a
  // stored 1 gives version 2.
  return static_cast<int32_t>((v->GetIsNull() ? 0 : v->GetAsInteger()) + 1);
}

TBytes TQbCRL::GetSignature() {
  CheckAvailable();
  TLock lock(ItemLock());
  return FParseTree->GetValueByName("SignatureValue")->GetAsBytes();
}

// The object stays owned by the list; the pointer is valid until the list is freed or its header
// is parsed again.
TQbSignatureAlgorithmIdentifier* TQbCRL::GetSignatureAlgorithm() {
  CheckAvailable();
  return FSignatureAlgorithm.get();
}

TQbDistinguishedName* TQbCRL::GetIssuerDN() {
  CheckAvailable();
  return FIssuerName.get();
}

AnsiString TQbCRL::GetIssuer() { return TQbCertificate::GetDisplayName(GetIssuerDN()); }

TDateTime TQbCRL::GetThisUpdate() {
  CheckAvailable();
  TLock lock(ItemLock());
  return Lexem("ThisUpdate")->GetAsDateTime();
}

TDateTime TQbCRL::GetNextUpdate() {
  CheckAvailable();
  TLock lock(ItemLock());
  TQbLexemInfo* next = Lexem("NextUpdate");
  // A list that names no next update returns 0, so it loses against a dated list when
  // FromCacheOrDownload looks for the freshest.
  return next->GetIsNull() ? TDateTime(0) : next->GetAsDateTime();
}

// Built once and kept. Without extensions the result is an empty list rather than null, so callers
// can search it directly.
void TQbCRL::CheckExtensions() {
  TLock lock(ItemLock());
  if (FExtensions) return;
  auto list = std::make_unique<TQbExtensions>();
  TQbLexemInfo* ext = Lexem("CrlExtensions");
  if (!ext->GetIsNull()) TQbASNUtils::Parse(list.get(), ext);
  FExtensions = std::move(list);
}

TQbExtensions* TQbCRL::GetExtensions() {
  CheckAvailable();
  CheckExtensions();
  return FExtensions.get();
}

// Does the full parse the first time the entries are needed, then copies serial number and date of
// each entry. The result is stored at the end, so a malformed entry leaves no shortened list
// behind that would hide later revocations.
void TQbCRL::CheckRevokedCertificates() {
  CheckAvailable();
  TLock lock(ItemLock());
  if (FPartial) {
    auto full = std::make_unique<TQbASN1Compiler>();
    // A failure leaves the header's parse in place.
    if (!full->Parse(TQbASN1Description::asn1_CERTIFICATE_LIST_DESC, FRawData))
      RaiseQbError(TQbErrorCode::seWrongCRLContext);
    // The full reading must find the list's extensions where the header's
    // found them: an element in the place of the entries that neither
    // reading can name makes them disagree, and such a list is refused
    // (else its extensions would change with the reading in place).
    TQbLexemInfo* before = Lexem("CrlExtensions");
    TQbLexemInfo* after = full->GetValueByName("TBSCertList")->GetValueByName("CrlExtensions");
    if (before->GetIsNull() != after->GetIsNull() ||
        (!before->GetIsNull() && before->GetEncodedData() != after->GetEncodedData()))
      RaiseQbError(TQbErrorCode::seWrongCRLContext);
    // This destroys the partial tree, so before must not be used from here on.
    FParseTree = std::move(full);
    FPartial = false;
  }
  if (FRevokedCertificates) return;
  auto list = std::make_unique<TQbRevokedCertificates>();
  TQbLexemInfo* revoked = Lexem("RevokedCertificates");
  const int32_t count = revoked->GetIsNull() ? 0 : revoked->GetValueCount();
  for (int32_t i = 0; i < count; ++i) {
    TQbLexemInfo* element = revoked->GetValue(i);
    auto entry = std::make_unique<TQbRevokedCertificate>();
    entry->SerialNumber = element->GetValueByName("UserCertificate")->GetAsString();
    entry->RevocationDate = element->GetValueByName("RevocationDate")->GetAsDateTime();
    TQbLexemInfo* ext = element->LexemByName("CrlEntryExtensions");
    // Kept encoded until GetExtensions is called, which spares decoding the extensions of entries
    // nobody asks about.
    if (ext && !ext->GetIsNull()) entry->FPendingExtensions = ext->GetEncodedData();
    list->Add(std::move(entry));
  }
  FRevokedCertificates = std::move(list);
}

TQbRevokedCertificates* TQbCRL::GetRevokedCertificates() {
  CheckRevokedCertificates();
  return FRevokedCertificates.get();
}

// Walks the entries in list order, because a certificate-issuer extension also applies to the
// entries after it, up to the next such extension. With five entries and extensions at positions 2
// and 4, IssuerEntry becomes -1, -1, 2, 2, 4.
void TQbCRL::CheckSerialIndex() {
  CheckRevokedCertificates();
  TLock lock(ItemLock());
  if (FSerialIndex) return;
  auto index = std::make_unique<TSerialIndex>();
  const int32_t count = FRevokedCertificates->GetCount();
  index->Positions.reserve(static_cast<size_t>(count));
  index->IssuerEntry.resize(static_cast<size_t>(count), -1);
  int32_t issuer = -1;
  for (int32_t i = 0; i < count; ++i) {
    TQbRevokedCertificate* entry = FRevokedCertificates->GetRevokedCertificate(i);
    index->Positions.emplace(CanonicalSerial(entry->SerialNumber), i);
    bool decode;
    {
      // Held just for this look at the entry: GetExtensions below takes the same lock, which is
      // not recursive, so calling it inside this block would deadlock.
      std::lock_guard<std::mutex> entryLock(EntryLock());
      decode = MayHoldCertificateIssuer(entry->FPendingExtensions) ||
               (entry->FPendingExtensions.empty() && entry->FExtensions->GetCount() > 0);
    }
    if (decode && FindExact<TQbCRLCertificateIssuerExtension>(entry->GetExtensions())) issuer = i;
    index->IssuerEntry[static_cast<size_t>(i)] = issuer;
  }
  FSerialIndex = std::move(index);
}

// Finds the entries with the certificate's serial number, then accepts the first one whose issuer
// fits. The reason comes from that entry and is crUnspecified when nothing is found.
bool TQbCRL::FindCertificate(TQbCertificate* certificate, TQbCRLReason& reason) {
  if (!certificate) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  reason = TQbCRLReason::crUnspecified;
  const std::string serial = CanonicalSerial(certificate->GetSerialNumber());
  CheckSerialIndex();
  // An entry before any certificate-issuer extension belongs to the list's
  // issuer; in a list that is not indirect the serial number decides alone.
  auto* idp = FindExact<TQbCRLIssuingDistributionPointExtension>(GetExtensions());
  const bool indirect = idp && idp->IndirectCRL;
  TQbDistinguishedName* certIssuer = certificate->GetIssuerName();
  TLock lock(ItemLock());
  auto [from, to] = FSerialIndex->Positions.equal_range(serial);
  std::vector<int32_t> candidates;
  for (auto it = from; it != to; ++it) candidates.push_back(it->second);
  // The hash table returns equal keys in no defined order; sorting makes the earliest matching
  // entry in the list decide the reason.
  std::sort(candidates.begin(), candidates.end());
  for (const int32_t i : candidates) {
    TQbRevokedCertificate* entry = FRevokedCertificates->GetRevokedCertificate(i);
    const int32_t issuerAt = FSerialIndex->IssuerEntry[static_cast<size_t>(i)];
    bool found;
    if (issuerAt >= 0) {
      auto* ext = FindExact<TQbCRLCertificateIssuerExtension>(
          FRevokedCertificates->GetRevokedCertificate(issuerAt)->GetExtensions());
      // The entry belongs to a named issuer, so one of the names in that extension must equal the
      // certificate's issuer.
      found = ext && ext->CertificateIssuer()->HasEqual(certIssuer);
    } else {
      found = !indirect || certIssuer->Equals(FIssuerName.get());
    }
    if (found) {
      reason = entry->GetReason();
      return true;
    }
  }
  return false;
}

// Checks the signature over the exact bytes of the signed part, cut out of FRawData by its
// offsets, since encoding the parsed values again might give different bytes.
bool TQbCRL::CheckSignature(TQbCertificate* issuer) {
  if (!issuer) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  TBytes signedPart;
  TBytes signature;
  {
    TLock lock(ItemLock());
    TQbLexemInfo* tbs = FParseTree->GetValueByName("TBSCertList");
    // The algorithm is stated inside the signed part and again outside it. A difference means the
    // outer one is not covered by the signature, so the list is rejected.
    if (tbs->GetValueByName("Signature")->GetEncodedData() !=
        FParseTree->GetValueByName("SignatureAlgorithm")->GetEncodedData())
      return false;
    const TQbLexemData& d = tbs->LexemData();
    const int64_t end = d.Offset + d.InfoSize + d.Size + d.TrailerSize;
    // The offsets come from the parse tree and are compared with the size of FRawData before they
    // are used to copy from it.
    if (d.Offset < 0 || end > static_cast<int64_t>(FRawData.size())) RaiseQbError(TQbErrorCode::seWrongCRLContext);
    signedPart.assign(FRawData.begin() + d.Offset, FRawData.begin() + end);
    signature = FParseTree->GetValueByName("SignatureValue")->GetAsBytes();
  }
  return TQbCertificate::VerifyWithKeyOf(issuer, FSignatureAlgorithm.get(), signedPart, signature);
}

// Collects all problems instead of stopping at the first. It adds to status and clears nothing, so
// a caller that tests for an empty set has to pass in an empty one.
void TQbCRL::VerifyCRLChain(TQbCertificate* issuer, TQbCertificateStatusSet& status) {
  if (!issuer) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  if (!FIssuerName->Equals(issuer->GetSubjectName())) status.Include(S::csIssuerNotEqualSubject);
  // An issuer without a key-usage extension is not restricted; one that has the extension must
  // allow the signing of revocation lists.
  if (auto* usage = FindExact<TQbCertKeyUsageExtension>(issuer->GetExtensions()))
    if (!usage->KeyUsageFlags.Contains(TQbKeyUsageFlag::kfCRLSign)) status.Include(S::csInvalidKeyUsage);
  bool verified = false;
  try {
    verified = CheckSignature(issuer);
  } catch (const EQbError&) {
    verified = false;  // an issuer key that cannot verify this algorithm
  }
  if (!verified) status.Include(S::csInvalidSignature);
}

// Decides whether this list covers the certificate. Without an issuing-distribution-point
// extension, equal issuer names are enough; with it, the issuer, the kind of certificate and the
// distribution-point names must fit as well.
bool TQbCRL::CheckCompliance(TQbCertificate* certificate, const TQbCRLDistributionPoint* point) {
  if (!certificate || !point) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  auto* idp = FindExact<TQbCRLIssuingDistributionPointExtension>(GetExtensions());
  if (!idp) return certificate->GetIssuerName()->Equals(FIssuerName.get());
  // An indirect list is issued by someone other than the certificate's issuer, so the name comes
  // from the distribution point when that states a directory name.
  const TQbDistinguishedName* expected = certificate->GetIssuerName();
  if (idp->IndirectCRL && point->CRLIssuer()->GetCount() > 0 && point->CRLIssuer()->GetGeneralName(0)->DirectoryName())
    expected = point->CRLIssuer()->GetGeneralName(0)->DirectoryName();
  if (!expected->Equals(FIssuerName.get())) return false;
  const TQbCertBasicConstraintsExtension* bc = nullptr;
  TQbExtensions* own = certificate->GetExtensions();
  for (int32_t i = 0; i < own->GetCount() && !bc; ++i)
    bc = dynamic_cast<TQbCertBasicConstraintsExtension*>(own->GetExtension(i));
  // A certificate without basic constraints counts as a user certificate: it passes this test and
  // fails the next one.
  if (idp->OnlyContainsUserCerts && bc && bc->CA) return false;
  if (idp->OnlyContainsCACerts && (!bc || !bc->CA)) return false;
  if (idp->OnlyContainsAttributeCerts) return false;
  const TQbGeneralNames* names = idp->DistributionPointName();
  // A list that names no distribution point is not limited to one, so the checks above suffice.
  if (!names || names->GetCount() == 0) return true;
  TQbCertCRLDistributionPointsExtension* points = certificate->CheckCRLDistributionPointsExtension();
  if (!points) return false;
  // One common name is enough. A distribution point without a name of its own offers its CRL
  // issuer names instead.
  for (int32_t n = 0; n < names->GetCount(); ++n) {
    const AnsiString& value = names->GetGeneralName(n)->Value;
    for (int32_t p = 0; p < points->CRLDistributionPoints()->GetCount(); ++p) {
      const TQbCRLDistributionPoint* dp = points->CRLDistributionPoints()->GetCRLDistributionPoint(p);
      const TQbGeneralNames* offered =
          dp->DistributionPointName()->GetCount() > 0 ? dp->DistributionPointName() : dp->CRLIssuer();
      for (int32_t k = 0; k < offered->GetCount(); ++k)
        if (SameTextAscii(offered->GetGeneralName(k)->Value, value)) return true;
    }
  }
  return false;
}

// A delta list fits when it has the same issuer, the same scope and the same authority key as this
// one. An extension present in just one of the two lists counts as a difference.
bool TQbCRL::CheckCompliance(TQbCRL* delta) {
  if (!delta) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  CheckAvailable();
  delta->CheckAvailable();
  if (!FIssuerName->Equals(delta->GetIssuerDN())) return false;
  auto* ours = FindExact<TQbCRLIssuingDistributionPointExtension>(GetExtensions());
  auto* theirs = FindExact<TQbCRLIssuingDistributionPointExtension>(delta->GetExtensions());
  if (ours || theirs) {
    if (!ours || !theirs) return false;
    // When either side has no names the pointers are compared, which gives equal just when both
    // are null.
    const bool sameNames = (ours->DistributionPointName() && theirs->DistributionPointName())
                               ? ours->DistributionPointName()->Equals(theirs->DistributionPointName())
                               : ours->DistributionPointName() == theirs->DistributionPointName();
    if (!sameNames || !(ours->OnlySomeReasons == theirs->OnlySomeReasons) ||
        ours->OnlyContainsUserCerts != theirs->OnlyContainsUserCerts ||
        ours->OnlyContainsCACerts != theirs->OnlyContainsCACerts || ours->IndirectCRL != theirs->IndirectCRL ||
        ours->OnlyContainsAttributeCerts != theirs->OnlyContainsAttributeCerts)
      return false;
  }
  auto* ourKey = FindExact<TQbCertAuthorityKeyIdExtension>(GetExtensions());
  auto* theirKey = FindExact<TQbCertAuthorityKeyIdExtension>(delta->GetExtensions());
  if (!ourKey && !theirKey) return true;
  if (!ourKey || !theirKey) return false;
  return SameTextAscii(ourKey->KeyIdentifier, theirKey->KeyIdentifier) &&
         SameTextAscii(ourKey->SerialNumber, theirKey->SerialNumber) &&
         ourKey->CertificateIssuer()->Equals(theirKey->CertificateIssuer());
}

// ---- download

void SetCRLDownloadHook(TQbCRLDownloadHook hook) {
  // An empty hook switches downloads off: LoadByHTTP then raises seCRLNotFound.
  std::lock_guard<std::mutex> lock(HookLock());
  Hook() = std::move(hook);
}

std::unique_ptr<TQbCRL> TQbCRL::LoadByHTTP(const AnsiString& address, const TProxyOptions* proxy) {
  if (!IsHttpAddress(address))
    throw EQbError::CreateFmt("%s: a revocation list is fetched only over http or https", {"Invalid input arguments"},
                              TQbErrorCode::seInvalidInputArgs);
  TQbCRLDownloadHook hook;
  {
    std::lock_guard<std::mutex> lock(HookLock());
    // Works on a copy so that the lock is not held during the transfer, which may last until the
    // timeout.
    hook = Hook();
  }
  if (!hook)
    throw EQbError::CreateFmt("%s: no HTTP client is registered for revocation-list downloads",
                              {"The CRL is not found"}, TQbErrorCode::seCRLNotFound);
  TQbCRLDownloadRequest request;
  request.Address = address;
  request.Proxy = proxy;
  request.MaxSize = kCRLDownloadMaxSize;
  request.TimeoutMs = kCRLDownloadTimeoutMs;
  TBytes body;
  // Raised while the hook runs and lowered on both ways out. A count left behind would stop this
  // thread from downloading for good.
  ++GDownloading;
  try {
    body = hook(request);
  } catch (...) {
    --GDownloading;
    throw;
  }
  --GDownloading;
  // The limit is also passed to the hook, but the size of what it returns is checked here, before
  // parsing.
  if (static_cast<int64_t>(body.size()) > request.MaxSize) RaiseQbError(TQbErrorCode::seWrongCRLContext);
  auto crl = std::make_unique<TQbCRL>();
  // The name under which FromCacheOrDownload looks the list up again, so both must derive it from
  // the same address text.
  crl->SetItemName(TQbCRLList::GetHashedName(address));
  TBytesStream stream(body);
  crl->ImportFrom(stream);
  return crl;
}

// ---------------------------------------------------------------- TQbCRLCheckContext

TQbCRLCheckContext::TQbCRLCheckContext(TQbCertificate* issuer, bool allowDownload)
    : FIssuer(issuer), FAllowDownload(allowDownload && issuer), FOuter(GContext) {
  // Contexts nest like a stack through FOuter, so they have to be closed in reverse order on the
  // thread that opened them.
  GContext = this;
}

TQbCRLCheckContext::~TQbCRLCheckContext() {
  GContext = FOuter;
  std::vector<TQbCRL*> dead;
  {
    std::lock_guard<std::mutex> lock(HoldLock());
    for (TQbCRL* crl : FHeld)
      if (--crl->FHolds == 0 && crl->FRetired) dead.push_back(crl);
  }
  // Deleting happens after HoldLock is released, because the destructor of TQbCRL takes the item
  // lock.
  for (TQbCRL* crl : dead) delete crl;
}

TQbCRLCheckContext* TQbCRLCheckContext::Current() { return GContext; }

// Returns false when the thread has no open context; the list is then not held, and a Retire may
// delete it at once.
bool TQbCRLCheckContext::Keep(TQbCRL* crl) {
  if (!crl || !GContext) return false;
  std::lock_guard<std::mutex> lock(HoldLock());
  ++crl->FHolds;
  GContext->FHeld.push_back(crl);
  return true;
}

// Takes over a list that was removed from its storage. A held list is merely marked, and the last
// context that holds it deletes it; otherwise it is deleted here.
void TQbCRLCheckContext::Retire(TQbCRL* crl) {
  if (!crl) return;
  {
    std::lock_guard<std::mutex> lock(HoldLock());
    if (crl->FHolds > 0) {
      crl->FRetired = true;
      return;
    }
  }
  delete crl;
}

// ---------------------------------------------------------------- TQbCRLList

AnsiString TQbCRLList::GetHashedName(const AnsiString& address) {
  THash_SHA1 sha1;
  return BytesToHexStr(sha1.ComputeHash(TBytes(address.begin(), address.end())));
}

namespace {

// Steps of the supplier for an http address: the freshest stored list
// (without update), else a download that verifies against the check's
// issuer, kept in the cache and where the client's storage held one.
bool FromCacheOrDownload(const AnsiString& address, TQbStorage* storage, bool allowDownload,
                         const TProxyOptions* proxy, bool update, TQbCRL*& crl) {
  // Threads that want the same address queue up here, so one that waited can find the list the
  // first one downloaded instead of fetching it again. During a download the guard does not wait,
  // and an address in use counts as no result.
  TAddressGuard serialise(address, GDownloading == 0);
  if (!serialise.Owned()) return false;
  const AnsiString name = TQbCRLList::GetHashedName(address);
  TQbFileStorage* cache = CRLStorage();
  TQbCRL* cached = FindEntry(cache, name);
  TQbCRL* local = FindEntry(storage, name);
  if (!update) {
    TQbCRL* fromCache = Usable(cached) ? cached : nullptr;
    TQbCRL* fromLocal = Usable(local) ? local : nullptr;
    TQbCRL* taken = !fromCache ? fromLocal : !fromLocal ? fromCache : nullptr;
    // The later next update wins, and on equal dates the client's own list is taken.
    if (fromCache && fromLocal) taken = fromCache->GetNextUpdate() > fromLocal->GetNextUpdate() ? fromCache : fromLocal;
    if (taken) {
      TQbCRLCheckContext::Keep(taken);
      crl = taken;
      return true;
    }
  }
  TQbCRLCheckContext* context = TQbCRLCheckContext::Current();
  // Only a check whose certificate's signature verified downloads, and
  // never from inside another download on this thread.
  if (!allowDownload || !context || !context->AllowDownload() || GDownloading > 0 || !IsHttpAddress(address))
    return false;
  try {
    std::unique_ptr<TQbCRL> fresh = TQbCRL::LoadByHTTP(address, proxy);
    TQbCertificateStatusSet status;
    fresh->VerifyCRLChain(context->Issuer(), status);
    // A list with a problem is dropped here, before it can replace a stored one.
    if (!status.Empty()) return false;
    TQbCRL* received = fresh.get();
    // The cache takes the list; the client's storage keeps a copy where it
    // held an older one. A list kept nowhere lives until the check's
    // context closes.
    if (storage && local) {
      // The client's storage comes first: adding the list to the cache afterwards moves it there
      // and leaves a copy in this storage. The second release then acts on an empty pointer and
      // does nothing.
      ReplaceInList(storage->GetCRLs(), local, received);
      fresh.release();
    }
    if (cache) {
      ReplaceInList(cache->GetCRLs(), cached, received);
      fresh.release();
    }
    // Keep must precede Retire: with the hold in place Retire just marks the list, and it stays
    // usable until the context closes. In the reverse order the list would be deleted before it is
    // returned.
    TQbCRLCheckContext::Keep(received);
    if (fresh) TQbCRLCheckContext::Retire(fresh.release());
    crl = received;
    return true;
  } catch (const Exception&) {
  } catch (const std::bad_alloc&) {
  }
  // A failed download or verification counts as no list rather than an error, so DoObtainCRL can
  // still ask finalEvent.
  return false;
}

}  // namespace

void TQbCRLList::DoObtainCRL(void* sender, TQbStorage* storage, bool allowDownload, const TProxyOptions* proxy,
                             const TQbGeneralNames* names, const TQbObtainCRLEvent& finalEvent, bool update,
                             TQbCRL*& crl) {
  crl = nullptr;
  AnsiString address;
  for (int32_t i = 0; names && i < names->GetCount(); ++i) {
    const AnsiString& value = names->GetGeneralName(i)->Value;
    // Takes the first name that begins with "http" in lower case, which includes "https", and
    // tries no further address. A value shorter than four characters simply does not match.
    if (value.compare(0, 4, "http") == 0) {
      address = value;
      break;
    }
  }
  if (!address.empty() && FromCacheOrDownload(address, storage, allowDownload, proxy, update, crl)) return;
  // The last resort when there is no address or it gave no list; crl stays null unless the event
  // supplies one.
  if (finalEvent) finalEvent(sender, names, update, crl);
}

}  // namespace ombrix
