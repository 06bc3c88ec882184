/*
 * Keeps an X.509 certificate as its DER bytes plus a parse tree over them, and serves names,
 * dates, extensions and the public key from that tree. Data comes in through SetRawData, which
 * import and assignment from a ready source both use; the part getters rely on the tree it builds.
 * Names, extensions, signature algorithm and key are decoded on first use and cached until
 * FreeData drops them, all under the item's recursive lock. Signing, verifying and encryption go
 * to the key from GetKey, and KeyChanged undoes changes to that key which no longer fit the
 * certificate. The self-signed verdict is remembered per object and, by DER bytes, for the whole
 * process.
 */
#include "security/pki/KelvaneCertificate.h"

#include <cstring>
#include <mutex>

#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbHash.h"
#include "security/pki/KelvaneEC.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/QbASN1.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

TBytes ToBytes(std::string_view text) { return TBytes(text.begin(), text.end()); }

void WriteText(TStream& stream, std::string_view text) {
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The public key of a SubjectPublicKeyInfo, by its algorithm.
void DecodeSubjectPublicKey(TQbKey& key, const AnsiString& oid, const TBytes& keyBits, const TBytes& params) {
  // The algorithm identifier alone picks the decoder. Only the DSA and EC branches use params,
  // because those key types keep their domain parameters or curve beside the key bits. An
  // identifier not named here raises instead of leaving the key empty.
  if (oid == "1.2.840.113549.1.1.1" || oid == "1.2.840.113549.1.1")
    TQbKeyFiles::DecodeKeyFromPKCS1Format(key, keyBits, TQbAsymmetricAlgorithm::aaRSA, true);
  else if (oid == "1.2.840.10040.4.1")
    TQbKeyFiles::DecodeDSAKeyFromCertificate(key, keyBits, params);
  else if (oid == "1.3.101.110")
    TQbKeyFiles::DecodeX25519KeyFromCertificate(key, keyBits, TQbX25519PreHashType::phPure);
  else if (oid == "1.3.101.112")
    TQbKeyFiles::DecodeX25519KeyFromCertificate(key, keyBits, TQbX25519PreHashType::phHash);
  else if (oid == "1.2.840.10045.2.1")
    TQbKeyFiles::DecodeECKeyFromCertificate(key, keyBits, params);
  else
    RaiseQbError(TQbErrorCode::seInvalidPublicKeyAlgorithm);
  key.CheckReady();
}

}  // namespace

// Entries are tied to their meaning by position alone, so a new one must not shift the others. The
// size is fixed at 16: an initialiser too many does not compile, but one too few would silently
// leave a zero value at the end.
const std::array<TQbErrorCode, 16> CERTIFICATE_STATUS_ERROR_CODE = {
    TQbErrorCode::seSuccess,
    TQbErrorCode::seCertificateNotValid,
    TQbErrorCode::seCertNotValidityPeriod,
    TQbErrorCode::seInsecureSignature,
    TQbErrorCode::seForbiddenSignature,
    TQbErrorCode::seInvalidPolicies,
    TQbErrorCode::seUnknownCriticalExtension,
    TQbErrorCode::seCRLNotFound,
    TQbErrorCode::seCRLIsNotValid,
    TQbErrorCode::seCertificateIsRevoked,
    TQbErrorCode::seCertCANotValid,
    TQbErrorCode::seCertKeyUsageNotValid,
    TQbErrorCode::seIssuerNotEqualSubject,
    TQbErrorCode::seInvalidSubjectName,
    TQbErrorCode::seCertNotTrusted,
    TQbErrorCode::seCertSignatureNotValid,
};

// ---------------------------------------------------------------- TQbCertificate

const TQbStorageItemClass* TQbCertificate::StaticClass() {
  // Built once, on the first call, so later calls return the same address.
  static const TQbStorageItemClass cls{"TQbCertificate", TQbStorageItem::StaticClass(),
                                       [](TQbStorageList* list) -> TQbStorageItem* {
                                         return new TQbCertificate(list);
                                       }};
  return &cls;
}

TQbCertificate::TQbCertificate(TQbStorageList* list) : TQbStorageItem(list) {}

TQbCertificate::~TQbCertificate() {
  // FreeData takes the same lock again, which works because the mutex is recursive. It has to be
  // called here: once this destructor has finished, a virtual call would no longer reach this
  // class's version.
  TLock lock(ItemLock());
  FreeData();
}

void TQbCertificate::FreeKeys() {
  FKey.reset();
  FAcceptedKey.reset();
}

void TQbCertificate::FreeData() {
  // Drops what was decoded from the data but leaves FRawData alone. Pointers handed out earlier by
  // GetKey, GetIssuerName, GetExtensions and the like are dangling afterwards.
  TLock lock(ItemLock());
  SetHandle(nullptr, nullptr);
  FDistributionPoints = nullptr;
  FParseTree.reset();
  FIssuerName.reset();
  FSubjectName.reset();
  FExtensions.reset();
  FSignatureAlgorithm.reset();
  FreeKeys();
  // -1 means not determined. Without this reset, new data would inherit the verdict of the old
  // certificate.
  FSelfSigned.store(-1, std::memory_order_release);
}

void TQbCertificate::SetHandle(void* handle, TQbFreeHandleEvent release) {
  TLock lock(ItemLock());
  // The same handle is kept, not released: releasing it would leave the
  // certificate holding a freed handle.
  if (FHandle && FRelease && FHandle != handle) FRelease(FHandle);
  FHandle = handle;
  // The callback is replaced even when the handle stays the same, so the latest one given is the
  // one that will run.
  FRelease = std::move(release);
}

void TQbCertificate::SetRawData(void* handle, TQbFreeHandleEvent release, const TBytes& data) {
  TLock lock(ItemLock());
  // The item is marked not ready first and ready only in the last step. When parsing raises, it
  // therefore stays not ready, although FRawData already holds the rejected bytes.
  SetReady(false);
  SetHandle(handle, std::move(release));
  FRawData = data;
  auto tree = std::make_unique<TQbASN1Compiler>();
  if (data.empty() || !tree->Parse(TQbASN1Description::asn1_CERTIFICATE_DESC, data))
    RaiseQbError(TQbErrorCode::seWrongCertContext);
  // Bytes after the certificate (the trust settings of a "TRUSTED
  // CERTIFICATE" block) are no part of it: not of its fingerprint, its
  // export or its comparison.
  const TQbLexemData& d = tree->GetValueByName("TBSCertificate")->Parent()->LexemData();
  // The end of the outer sequence is its offset plus header, content and trailer. With offset 0, a
  // 4-byte header, 1000 content bytes and no trailer, end is 1004, and an input of 1100 bytes is
  // cut to 1004.
  const int64_t end = d.Offset + d.InfoSize + d.Size + d.TrailerSize;
  if (end > 0 && end < static_cast<int64_t>(FRawData.size())) FRawData.resize(static_cast<size_t>(end));
  FParseTree = std::move(tree);
  SetReadyFlag(true);
}

TBytes TQbCertificate::GetRawData() const {
  TLock lock(ItemLock());
  return FRawData;
}

void TQbCertificate::InternalAssign(const TQbStorageItem& source) {
  if (!source.InheritsFrom(TQbCertificate::StaticClass()))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {"TQbCertificate", source.ClassName()});
  const auto& cert = static_cast<const TQbCertificate&>(source);
  // The source is read before this item's own lock is taken, so this method does not itself hold
  // both locks together; otherwise two items assigned to each other on two threads could deadlock.
  const bool ready = cert.GetReady();
  const TBytes data = cert.GetRawData();
  // A source that is not ready passes on its bytes unparsed, so copying it does not raise over bad
  // data.
  if (!ready) {
    TLock lock(ItemLock());
    SetReady(false);
    FRawData = data;
    return;
  }
  // The copy parses the bytes afresh and gets no handle. Its key will be decoded from the
  // certificate, so a private key attached to the source is not carried over here.
  SetRawData(nullptr, nullptr, data);
}

bool TQbCertificate::Equals(const TQbStorageItem* item) const {
  if (!item || !item->InheritsFrom(TQbCertificate::StaticClass())) return false;
  auto* self = const_cast<TQbCertificate*>(this);
  auto* other = const_cast<TQbCertificate*>(static_cast<const TQbCertificate*>(item));
  self->CheckAvailable();
  other->CheckAvailable();
  if (GetRawData() != other->GetRawData()) return false;
  // Identical bytes are not enough: a certificate whose key has its private half differs from one
  // with only the public key. Both keys are decoded for this, so an unreadable key raises here.
  return self->GetKey()->GetIsPrivate() == other->GetKey()->GetIsPrivate();
}

void TQbCertificate::ImportFrom(const AnsiString& fileName, const AnsiString& password) {
  TFileStream stream(fileName, fm::fmOpenRead);
  ImportFrom(stream, password);
}

void TQbCertificate::ImportFrom(TStream& stream, const AnsiString& /*password*/) {
  // Only the rest of the stream from its current position is read. When nothing is left, the
  // buffer is empty and SetRawData raises seWrongCertContext.
  const int64_t size = stream.GetSize() - stream.GetPosition();
  TBytes bytes(static_cast<size_t>(size > 0 ? size : 0));
  if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  AnsiString body;
  // The first label that yields a body wins, whatever the order of blocks in the text. When none
  // does, the bytes are taken to be DER as they stand.
  for (const char* label : {"CERTIFICATE", "X509 CERTIFICATE", "TRUSTED CERTIFICATE"}) {
    body = ParsePEMString(text, label);
    if (!body.empty()) break;
  }
  SetRawData(nullptr, nullptr, body.empty() ? bytes : TBase64::Decode(ToBytes(body)));
  // Reached only after a successful parse, since SetRawData raises otherwise; bad input is never
  // saved.
  SaveToStorageIfPossible();
}

void TQbCertificate::ExportTo(const AnsiString& fileName, TQbCertificateEncoding encoding) {
  TFileStream stream(fileName, fm::fmCreate);
  ExportTo(stream, encoding);
}

void TQbCertificate::ExportTo(TStream& stream, TQbCertificateEncoding encoding) {
  if (!GetReady()) RaiseQbError(TQbErrorCode::seCertificateNotReady);
  const TBytes data = GetRawData();
  // cfCER writes the bare DER. Any other encoding gives PEM with 64-character lines and the plain
  // CERTIFICATE label, even if the import came from a block labelled otherwise.
  if (encoding == TQbCertificateEncoding::cfCER) {
    stream.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    return;
  }
  const TBytes text = TBase64::Encode(data);
  WriteText(stream, "-----BEGIN CERTIFICATE-----\n");
  WriteBlockInPEMStyle(stream, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), 64,
                       false);
  WriteText(stream, "-----END CERTIFICATE-----\n");
}

TQbCertificateList* TQbCertificate::GetCertificateList() const {
  return static_cast<TQbCertificateList*>(GetStorageList());
}

void TQbCertificate::SetCertificateList(TQbCertificateList* value) { SetStorageList(value); }

// ---- parts

TQbLexemInfo* TQbCertificate::Lexem(const char* name) const {
  // Names are looked up inside the signed part, so "Signature" here means the algorithm named
  // there, not the outer one. The tree must exist, so callers run CheckAvailable first and hold
  // the item lock.
  TQbLexemInfo* tbs = FParseTree->GetValueByName("TBSCertificate");
  return tbs->GetValueByName(name);
}

int32_t TQbCertificate::GetVersion() {
  CheckAvailable();
  TLock lock(ItemLock());  // the parse tree reads through one stream
  TQbLexemInfo* v = Lexem("Version");
  // The encoded number is one below the version, and version 1 leaves the field out: absent gives
  // 0 + 1 = 1, an encoded 2 gives 3.
  return static_cast<int32_t>((v->GetIsNull() ? 0 : v->GetAsInteger()) + 1);
}

AnsiString TQbCertificate::GetSerialNumber() {
  CheckAvailable();
  TLock lock(ItemLock());
  return Lexem("SerialNumber")->GetAsString();
}

TDateTime TQbCertificate::GetNotBefore() {
  CheckAvailable();
  TLock lock(ItemLock());
  return Lexem("NotBefore")->GetAsDateTime();
}

TDateTime TQbCertificate::GetNotAfter() {
  CheckAvailable();
  TLock lock(ItemLock());
  return Lexem("NotAfter")->GetAsDateTime();
}

TBytes TQbCertificate::GetSignature() {
  CheckAvailable();
  TLock lock(ItemLock());
  return FParseTree->GetValueByName("SignatureValue")->GetAsBytes();
}

AnsiString TQbCertificate::GetOuterSignatureAlgorithmOID() {
  CheckAvailable();
  TLock lock(ItemLock());
  return FParseTree->GetValueByName("SignatureAlgorithm")->GetValueByName("Algorithm")->GetAsOID();
}

TBytes TQbCertificate::GetTBSCertificate() {
  CheckAvailable();
  TLock lock(ItemLock());
  const TQbLexemData& d = FParseTree->GetValueByName("TBSCertificate")->LexemData();
  // The slice includes the element's own header, because the signature covers the full encoding.
  // With offset 4, a 4-byte header and 700 content bytes it is bytes 4 up to, but not including,
  // 708.
  const int64_t end = d.Offset + d.InfoSize + d.Size + d.TrailerSize;
  if (d.Offset < 0 || end > static_cast<int64_t>(FRawData.size())) RaiseQbError(TQbErrorCode::seWrongCertContext);
  return TBytes(FRawData.begin() + d.Offset, FRawData.begin() + end);
}

TQbSignatureAlgorithmIdentifier* TQbCertificate::GetSignatureAlgorithm() {
  CheckAvailable();
  TLock lock(ItemLock());
  if (!FSignatureAlgorithm) {
    FSignatureAlgorithm = std::make_unique<TQbSignatureAlgorithmIdentifier>();
    TQbASNUtils::Parse(FSignatureAlgorithm.get(), Lexem("Signature"));
  }
  return FSignatureAlgorithm.get();
}

void TQbCertificate::CheckIssuerName() {
  TLock lock(ItemLock());
  if (FIssuerName) return;
  FIssuerName = std::make_unique<TQbDistinguishedName>();
  TQbASNUtils::Parse(FIssuerName.get(), Lexem("Issuer"));
}

void TQbCertificate::CheckSubjectName() {
  TLock lock(ItemLock());
  if (FSubjectName) return;
  FSubjectName = std::make_unique<TQbDistinguishedName>();
  TQbASNUtils::Parse(FSubjectName.get(), Lexem("Subject"));
}

void TQbCertificate::CheckExtensions() {
  TLock lock(ItemLock());
  if (FExtensions) return;
  FExtensions = std::make_unique<TQbExtensions>();
  TQbLexemInfo* ext = Lexem("Extensions");
  // A certificate without extensions gets an empty list, so callers can loop over the result
  // without a null check.
  if (!ext->GetIsNull()) TQbASNUtils::Parse(FExtensions.get(), ext);
}

TQbDistinguishedName* TQbCertificate::GetIssuerName() {
  CheckAvailable();
  CheckIssuerName();
  return FIssuerName.get();
}

TQbDistinguishedName* TQbCertificate::GetSubjectName() {
  CheckAvailable();
  CheckSubjectName();
  return FSubjectName.get();
}

AnsiString TQbCertificate::GetIssuer() { return GetDisplayName(GetIssuerName()); }

AnsiString TQbCertificate::GetSubject() { return GetDisplayName(GetSubjectName()); }

TQbExtensions* TQbCertificate::GetExtensions() {
  CheckAvailable();
  CheckExtensions();
  return FExtensions.get();
}

AnsiString TQbCertificate::GetSubjectKeyIdentifier() {
  TQbExtensions* list = GetExtensions();
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (auto* e = dynamic_cast<TQbCertSubjectKeyIdExtension*>(list->GetExtension(i))) return e->KeyIdentifier;
  return AnsiString();
}

AnsiString TQbCertificate::GetDisplayName(const TQbDistinguishedName* name) {
  if (!name || name->GetValueCount() == 0) return AnsiString();
  // Tried in order: common name, organisational unit, organisation, e-mail address. A name with
  // just a country and an organisation shows the organisation; one with none of the four shows its
  // first value.
  for (const char* oid : {"2.5.4.3", "2.5.4.11", "2.5.4.10", "1.2.840.113549.1.9.1"}) {
    const int32_t index = name->IndexOfOID(oid);
    if (index >= 0) return name->GetValueFromIndex(index);
  }
  return name->GetValueFromIndex(0);
}

TQbKey* TQbCertificate::GetKey() {
  TLock lock(ItemLock());
  CheckAvailable();
  // A key that has lost its data is thrown away and decoded again from the certificate, together
  // with its accepted copy.
  if (FKey && !FKey->GetReady()) FreeKeys();
  if (!FKey) {
    try {
      FKey = std::make_unique<TQbKey>(nullptr);
      FAcceptedKey = std::make_unique<TQbKey>(nullptr);
      TQbLexemInfo* info = Lexem("SubjectPublicKeyInfo");
      TQbLexemInfo* alg = info->GetValueByName("Algorithm");
      const AnsiString oid = alg->GetValueByName("Algorithm")->GetAsOID();
      TQbLexemInfo* params = alg->LexemByName("Parameters");
      const TBytes paramBytes = params->GetIsNull() ? TBytes() : params->GetEncodedData();
      DecodeSubjectPublicKey(*FKey, oid, info->GetValueByName("SubjectPublicKey")->GetAsBytes(), paramBytes);
      // FAcceptedKey is the reference that KeyChanged compares with and restores from. The
      // certificate registers as a client only once both copies agree, so a change notice finds a
      // complete reference.
      FAcceptedKey->Assign(*FKey);
      FKey->RegisterClient(this);
    } catch (...) {
      // Both keys go together, so a failed decoding leaves no half-built pair and the next call
      // starts over.
      FreeKeys();
      throw;
    }
  }
  return FKey.get();
}

void TQbCertificate::KeyChanged() {
  TLock lock(ItemLock());
  // Assigning to FKey during a restore can notify this method again on the same thread;
  // FRestoringKey makes that nested call return at once.
  if (!FKey || !FAcceptedKey || FRestoringKey) return;
  auto restore = [this] {
    FRestoringKey = true;
    try {
      // A failure here is swallowed so that the flag is always cleared and the caller still gets
      // the error that led to the restore.
      FKey->Assign(*FAcceptedKey);
    } catch (...) {
    }
    FRestoringKey = false;
  };
  try {
    // A change passes only if the key is ready, private and equal to the accepted one, as when the
    // matching private key is attached. Anything else is rolled back first and then reported.
    if (!FKey->GetReady() || !FKey->GetIsPrivate() || !FKey->Equals(FAcceptedKey.get())) {
      restore();
      RaiseQbError(TQbErrorCode::seCertKeyCannotBeChanged);
    }
    // The first private key accepted also becomes the reference, so a later rollback brings back
    // the private key and not just the public one.
    if (!FAcceptedKey->GetIsPrivate()) FAcceptedKey->Assign(*FKey);
  } catch (const EQbError& e) {
    // The rejection above has already restored the key; only errors from elsewhere, such as the
    // comparison, still need it.
    if (e.ErrorCode() != TQbErrorCode::seCertKeyCannotBeChanged) restore();
    throw;
  } catch (...) {
    restore();
    throw;
  }
}

namespace {

// The self-signature verdicts of the certificates checked in the process,
// by their whole DER encoding: the verdict depends on those bytes alone (the
// names and the signature by the certificate's own key). A trust anchor read
// from its file for every connection is then verified once, not on every
// connect (a P-384 signature is millions of instructions).
class TSelfSignedVerdicts {
public:
  // Never destroyed: a certificate may still be checked while the process
  // ends.
  static TSelfSignedVerdicts& Instance() {
    static TSelfSignedVerdicts* const verdicts = new TSelfSignedVerdicts;
    return *verdicts;
  }

  // -1 when the bytes were not checked yet.
  int32_t Find(const TBytes& der) {
    // A linear scan comparing whole encodings, bounded by the 32 entries that Keep allows.
    std::lock_guard<std::mutex> lock(FLock);
    for (const TEntry& e : FEntries)
      if (e.Der == der) return e.Verdict;
    return -1;
  }

  void Keep(const TBytes& der, int32_t verdict) {
    // Together the two limits cap the stored encodings at 32 times 16384 bytes, or 512 KiB. A
    // larger certificate is simply checked again for each new object.
    if (der.empty() || der.size() > kMaxDer) return;
    std::lock_guard<std::mutex> lock(FLock);
    // Two threads can both miss in Find and check the same certificate; the second to arrive finds
    // the entry and adds no duplicate.
    for (const TEntry& e : FEntries)
      if (e.Der == der) return;
    // The entry stored first goes first, however often it was found, since Find does not reorder.
    // The 33rd certificate pushes out the 1st.
    if (FEntries.size() >= kMaxEntries) FEntries.erase(FEntries.begin());
    FEntries.push_back({der, verdict});
  }

private:
  struct TEntry {
    TBytes Der;
    int32_t Verdict;
  };
  static constexpr size_t kMaxEntries = 32;
  static constexpr size_t kMaxDer = 16384;
  std::mutex FLock;
  std::vector<TEntry> FEntries;
};

// Counts signature checks that were started, not answers taken from a cache. Relaxed order is
// enough because no other data depends on the counter.
std::atomic<uint64_t> SelfSignatureChecks{0};

}  // namespace

uint64_t TQbCertificate::SelfSignatureChecksRun() { return SelfSignatureChecks.load(std::memory_order_relaxed); }

bool TQbCertificate::GetIsSelfSigned() {
  CheckAvailable();
  // -1 is undecided, 0 no, 1 yes. No lock is held across the check, so two threads may both do the
  // work and store their results.
  int32_t state = FSelfSigned.load(std::memory_order_acquire);
  if (state < 0) {
    const TBytes der = GetRawData();
    TSelfSignedVerdicts& verdicts = TSelfSignedVerdicts::Instance();
    state = verdicts.Find(der);
    if (state < 0) {
      bool settled = true;
      try {
        state = 0;
        // The names are compared first because it is cheap: a certificate with a different issuer
        // gets 0 without any signature arithmetic, and that verdict is remembered too.
        if (GetIssuerName()->Equals(GetSubjectName())) {
          SelfSignatureChecks.fetch_add(1, std::memory_order_relaxed);
          state = CheckSignature(this) ? 1 : 0;
        }
      } catch (const Exception&) {
        // A check that failed on the way (a key that cannot be read) is
        // not remembered for other objects.
        state = 0;
        settled = false;
      }
      if (settled) verdicts.Keep(der, state);
    }
    // A failed check is stored as 0 in this object as well, so it is not repeated here until
    // FreeData resets the state.
    FSelfSigned.store(state, std::memory_order_release);
  }
  return state == 1;
}

TBytes TQbCertificate::GetFingerprint(TQbHashAlgorithm hash) {
  CheckAvailable();
  // The hash runs over the stored DER, from which SetRawData has already cut trailing bytes, so
  // the same certificate gives the same value with or without them.
  return CipherFactory::CreateHash(hash)->ComputeHash(GetRawData());
}

AnsiString TQbCertificate::GetFingerprintText(TQbHashAlgorithm hash) {
  return BytesToHexStr(GetFingerprint(hash), ":");
}

// ---- key operations

TBytes TQbCertificate::Sign(const TBytes& data, TQbHashAlgorithm hash, TQbPaddingMode padding) {
  CheckAvailable();
  // The certificate itself carries only the public key, so signing, like Decrypt below, needs the
  // private half to have been attached to the key from GetKey.
  return GetKey()->Sign(data, hash, padding);
}

TBytes TQbCertificate::SignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding) {
  CheckAvailable();
  return GetKey()->SignHash(hash, hashAlgorithm, padding);
}

bool TQbCertificate::VerifySign(const TBytes& data, const TBytes& signature, TQbHashAlgorithm hash,
                                TQbPaddingMode padding) {
  CheckAvailable();
  return GetKey()->VerifySign(data, signature, hash, padding);
}

bool TQbCertificate::VerifyHashSign(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                                    TQbPaddingMode padding) {
  CheckAvailable();
  return GetKey()->VerifyHashSign(hash, signature, hashAlgorithm, padding);
}

TBytes TQbCertificate::Encrypt(const TBytes& data) {
  CheckAvailable();
  // Encrypt and Decrypt fix the same padding mode; changing it in one alone would make them unable
  // to read each other's output.
  return GetKey()->Encrypt(data, TQbPaddingMode::pmPKCS2);
}

TBytes TQbCertificate::Decrypt(const TBytes& data) {
  CheckAvailable();
  return GetKey()->Decrypt(data, TQbPaddingMode::pmPKCS2);
}

// ---------------------------------------------------------------- TQbCertificateList

TQbCertificate* TQbCertificateList::FindCertificateBySubject(const TQbDistinguishedName* name) {
  if (!name) return nullptr;
  // The list lock is held for the whole scan so that count and indexes stay in step. With several
  // certificates for one subject the lowest index wins, and the result still belongs to the list.
  TLock lock(ListLock());
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQbCertificate* cert = GetCertificate(i);
    if (name->Equals(cert->GetSubjectName())) return cert;
  }
  return nullptr;
}

}  // namespace ombrix
