/*
 * Keeps one DSA, RSA or EC key as a storage item and provides copying, comparison and size queries
 * for it. FAlgorithm selects which of the three data members counts, and the ready flag tells
 * whether it may be used; the size and privacy queries answer 0 or false until it is set.
 * TQbKeyUtils installs key material by freeing the old data, moving in the new, setting the
 * algorithm and raising the flag last. Registered clients are told after a save, and a certificate
 * among them keeps the key from moving to another storage list.
 */
#include "security/pki/KelvaneKey.h"

#include <algorithm>
#include <mutex>

#include "security/crypto/QbErrors.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// Makes a separate number, so that source and copy never share one; an absent number stays absent,
// which keeps a public key public.
std::unique_ptr<TBigInteger> CopyNumber(const std::unique_ptr<TBigInteger>& v) {
  return v ? std::make_unique<TBigInteger>(*v) : nullptr;
}

// Both absent, or both present with one value.
bool SameNumber(const std::unique_ptr<TBigInteger>& a, const std::unique_ptr<TBigInteger>& b) {
  if (!a || !b) return !a && !b;
  return a->Equal(*b);
}

int32_t Bits(const std::unique_ptr<TBigInteger>& v) { return v ? v->BitCount() : 0; }

}  // namespace

// The descriptor is built on the first call and every later call returns the same address. Its
// lambda lets code that holds only the descriptor create a TQbKey for a list.
const TQbStorageItemClass* TQbKey::StaticClass() {
  static const TQbStorageItemClass cls{"TQbKey", TQbStorageItem::StaticClass(),
                                       [](TQbStorageList* list) -> TQbStorageItem* { return new TQbKey(list); }};
  return &cls;
}

TQbKey::TQbKey(TQbStorageList* list)
    : TQbStorageItem(list), FPSSParams(std::make_unique<TQbPSSParams>()),
      FOAEPParams(std::make_unique<TQbOAEPParams>()) {}

// The qualified name pins the call to this class's FreeData; parts of a derived class are already
// gone at this point.
TQbKey::~TQbKey() { TQbKey::FreeData(); }

void TQbKey::RaiseError() const { RaiseQbError(TQbErrorCode::seBrokenKey); }

void TQbKey::CheckReady() const {
  if (!GetReady()) RaiseError();
}

// A null client or one of another kind is ignored without an error. Duplicates are not filtered: a
// client registered twice is told twice and has to unregister twice.
void TQbKey::RegisterClient(TQbKeyClient* client) {
  if (!client) return;
  const auto kind = client->KeyClientKind();
  if (kind == TQbKeyClient::TKind::kcUser || kind == TQbKeyClient::TKind::kcCertificate)
    FClients.push_back(client);
}

// Removes one entry at most; an unknown client is ignored.
void TQbKey::UnregisterClient(TQbKeyClient* client) {
  auto it = std::find(FClients.begin(), FClients.end(), client);
  if (it != FClients.end()) FClients.erase(it);
}

void TQbKey::SaveToStorageIfPossible() {
  // Saving comes first, so clients hear of the change only after the base class has done its part.
  TQbStorageItem::SaveToStorageIfPossible();
  // A copy: a client may unregister itself while it is told.
  const std::vector<TQbKeyClient*> clients = FClients;
  for (TQbKeyClient* c : clients) c->KeyChanged();
}

void TQbKey::SetStorageList(TQbStorageList* value) {
  // Setting the current list again is allowed. The check runs before the base call, so a refused
  // move leaves the key where it was. Clients of kind kcUser do not block a move.
  if (value != GetStorageList())
    for (const TQbKeyClient* c : FClients)
      if (c->KeyClientKind() == TQbKeyClient::TKind::kcCertificate)
        RaiseQbError(TQbErrorCode::seCertStorageCannotBeChanged);
  TQbStorageItem::SetStorageList(value);
}

// The cast is not checked at run time; it relies on the list being a TQbKeyList, as it is when set
// through SetKeyList.
TQbKeyList* TQbKey::GetKeyList() const { return static_cast<TQbKeyList*>(GetStorageList()); }

void TQbKey::SetKeyList(TQbKeyList* value) { SetStorageList(value); }

// Drops the material of all three algorithms under the item lock, which is recursive, so a thread
// already holding it may call this. FAlgorithm, ECName and the ready flag are left as they are; a
// caller that refills the key has to set them, as InternalAssign and TQbKeyUtils do.
void TQbKey::FreeData() {
  TLock lock(ItemLock());
  FDSAData = TQbDSAData();
  FRSAData = TQbRSAData();
  FECData.ECCryptography.reset();
  FECData.PublicPoint.reset();
  FECData.PrivateKoef.reset();
}

void TQbKey::InternalAssign(const TQbStorageItem& source) {
  // Tested before FreeData, so a source of the wrong class raises while this key is still intact.
  if (!source.InheritsFrom(TQbKey::StaticClass()))
    RaiseQbErrorFmt(TQbErrorCode::seInvalidObjectClass, {"TQbKey", source.ClassName()});
  const TQbKey& src = static_cast<const TQbKey&>(source);
  FreeData();
  FAlgorithm = src.FAlgorithm;
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: {
      const TQbDSAData& s = src.FDSAData;
      FDSAData.G = CopyNumber(s.G);
      FDSAData.P = CopyNumber(s.P);
      FDSAData.Q = CopyNumber(s.Q);
      FDSAData.Y = CopyNumber(s.Y);
      FDSAData.X = CopyNumber(s.X);
      break;
    }
    case TQbAsymmetricAlgorithm::aaRSA: {
      const TQbRSAData& s = src.FRSAData;
      FRSAData.PubExp = CopyNumber(s.PubExp);
      FRSAData.PubMod = CopyNumber(s.PubMod);
      FRSAData.D = CopyNumber(s.D);
      FRSAData.P = CopyNumber(s.P);
      FRSAData.Q = CopyNumber(s.Q);
      FRSAData.U = CopyNumber(s.U);
      FRSAData.DP = CopyNumber(s.DP);
      FRSAData.DQ = CopyNumber(s.DQ);
      break;
    }
    case TQbAsymmetricAlgorithm::aaEC: {
      const TQbECData& s = src.FECData;
      FECData.ECName = s.ECName;
      // The curve object creates the point and the coefficient, so without one only the name is
      // copied. Creating them through the new curve gives them the classes that this curve works
      // with.
      if (s.ECCryptography) {
        FECData.ECCryptography = s.ECCryptography->NewInstance();
        FECData.ECCryptography->Assign(*s.ECCryptography);
        if (s.PublicPoint) {
          FECData.PublicPoint = FECData.ECCryptography->NewPublicPoint();
          FECData.PublicPoint->Assign(s.PublicPoint.get());
        }
        if (s.PrivateKoef) {
          FECData.PrivateKoef = FECData.ECCryptography->NewPrivateKoef();
          FECData.PrivateKoef->Assign(*s.PrivateKoef);
        }
      }
      break;
    }
  }
  // Set after the data is in place, and copied from the source: a copy of a key that is not ready
  // is not ready either.
  SetReadyFlag(src.GetReady());
}

bool TQbKey::CompareDSAData(const TQbDSAData& a, const TQbDSAData& b, bool publicOnly) {
  return SameNumber(a.G, b.G) && SameNumber(a.P, b.P) && SameNumber(a.Q, b.Q) && SameNumber(a.Y, b.Y) &&
         (publicOnly || SameNumber(a.X, b.X));
}

// DP and DQ are not compared, since they follow from D, P and Q.
bool TQbKey::CompareRSAData(const TQbRSAData& a, const TQbRSAData& b, bool publicOnly) {
  return SameNumber(a.PubExp, b.PubExp) && SameNumber(a.PubMod, b.PubMod) &&
         (publicOnly ||
          (SameNumber(a.D, b.D) && SameNumber(a.P, b.P) && SameNumber(a.Q, b.Q) && SameNumber(a.U, b.U)));
}

bool TQbKey::CompareECData(const TQbECData& a, const TQbECData& b, bool publicOnly) {
  // Unlike SameNumber, a part missing on both sides does not count as a match: two EC keys without
  // a public point compare unequal.
  if (!a.ECCryptography || !b.ECCryptography || !a.PublicPoint || !b.PublicPoint) return false;
  if (!a.ECCryptography->Equals(*b.ECCryptography) || !a.PublicPoint->Equals(b.PublicPoint.get())) return false;
  if (publicOnly) return true;
  if (!a.PrivateKoef || !b.PrivateKoef) return false;
  const TPersistent& pa = *a.PrivateKoef;
  const TPersistent& pb = *b.PrivateKoef;
  // The class names must agree before the static casts below, which would otherwise read one class
  // as another. Wrapping one side in string_view compares the text and not the pointers.
  if (std::string_view(pa.ClassName()) != pb.ClassName()) return false;
  if (std::string_view(pa.ClassName()) == "T32BytesField")
    return static_cast<const T32BytesField&>(pa).Equal(static_cast<const T32BytesField&>(pb));
  if (std::string_view(pa.ClassName()) == "TBigIntegerField")
    return static_cast<const TBigIntegerField&>(pa).Value.Equal(static_cast<const TBigIntegerField&>(pb).Value);
  return false;  // a coefficient of any other class compares unequal
}

bool TQbKey::Equals(const TQbStorageItem* item) const {
  if (!item || !item->InheritsFrom(TQbKey::StaticClass())) return false;
  const TQbKey& other = *static_cast<const TQbKey*>(item);
  // CheckAvailable is not const, hence the casts; it runs on both keys before their data is read.
  const_cast<TQbKey*>(this)->CheckAvailable();
  const_cast<TQbKey&>(other).CheckAvailable();
  if (FAlgorithm != other.FAlgorithm) return false;
  // The private parts are compared only when both keys have one, so a public key equals the
  // private key it belongs to.
  const bool publicOnly = !(GetIsPrivate() && other.GetIsPrivate());
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: return CompareDSAData(FDSAData, other.FDSAData, publicOnly);
    case TQbAsymmetricAlgorithm::aaRSA: return CompareRSAData(FRSAData, other.FRSAData, publicOnly);
    case TQbAsymmetricAlgorithm::aaEC: return CompareECData(FECData, other.FECData, publicOnly);
  }
  return false;
}

int32_t TQbKey::GetBitCount() const {
  if (!GetReady()) return 0;
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: return Bits(FDSAData.P);
    case TQbAsymmetricAlgorithm::aaRSA: return Bits(FRSAData.PubMod);
    case TQbAsymmetricAlgorithm::aaEC: return FECData.ECCryptography ? FECData.ECCryptography->GetBitCount() : 0;
  }
  return 0;
}

int32_t TQbKey::GetKeySize() const {
  if (!GetReady()) return 0;
  if (FAlgorithm == TQbAsymmetricAlgorithm::aaEC) return FECData.ECCryptography ? FECData.ECCryptography->Size : 0;
  // Rounds up to whole bytes: 2048 bits give 256 and 1025 bits give 129. EC keys took their size
  // from the curve above.
  return (GetBitCount() + 7) / 8;
}

// One private member decides: X for DSA, D for RSA, the coefficient for EC. An RSA key with primes
// but no D counts as public.
bool TQbKey::GetIsPrivate() const {
  if (!GetReady()) return false;
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: return FDSAData.X != nullptr;
    case TQbAsymmetricAlgorithm::aaRSA: return FRSAData.D != nullptr;
    case TQbAsymmetricAlgorithm::aaEC: return FECData.PrivateKoef != nullptr;
  }
  return false;
}

// ---------------------------------------------------------------- TQbKeyUtils

void TQbKeyUtils::SetRSAData(TQbKey& key, TQbRSAData&& data) {
  // Frees the material of any earlier algorithm first, so that an EC key turned into an RSA key
  // does not keep its old coefficient.
  key.FreeData();
  key.FRSAData = std::move(data);
  key.FAlgorithm = TQbAsymmetricAlgorithm::aaRSA;
  key.SetReadyFlag(true);
}

void TQbKeyUtils::SetECData(TQbKey& key, TQbECData&& data) {
  key.FreeData();
  key.FECData.ECName = data.ECName;
  // Ownership of curve, point and coefficient passes to the key, leaving these pointers null in
  // the caller's data. A null coefficient makes it a public key.
  key.FECData.ECCryptography = std::move(data.ECCryptography);
  key.FECData.PublicPoint = std::move(data.PublicPoint);
  key.FECData.PrivateKoef = std::move(data.PrivateKoef);
  key.FAlgorithm = TQbAsymmetricAlgorithm::aaEC;
  key.SetReadyFlag(true);
}

void TQbKeyUtils::SetDSAData(TQbKey& key, TQbDSAData&& data) {
  key.FreeData();
  // The numbers are taken as given, without a check; a null X makes GetIsPrivate answer false.
  key.FDSAData = std::move(data);
  key.FAlgorithm = TQbAsymmetricAlgorithm::aaDSA;
  key.SetReadyFlag(true);
}

}  // namespace ombrix
