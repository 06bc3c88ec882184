/*
 * Implements the Curve25519/Ed25519 curve object with its 32-byte key and point classes, and the
 * copying and comparison inherited from the curve base class. PreHashType decides which kind of
 * key a private value is, so it has to be set before a key is generated or used for signing. A
 * peer's bytes become a point in DecodePointFromOctetString, and MulPoint combines that point with
 * the private value. Arguments arrive as base-class pointers and are narrowed with dynamic_cast,
 * which also yields null for a null argument, so one test covers both cases.
 */
#include "security/pki/KelvaneEC.h"

#include <cstring>
#include <typeinfo>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

namespace {

[[noreturn]] void InvalidArgs() { throw EQbError(TQbErrorCode::seInvalidInputArgs); }

}  // namespace

// ---- TQbCustomECCryptography

void TQbCustomECCryptography::Assign(const TQbCustomECCryptography& source) {
  // Comparing the dynamic types lets an override cast the source to its own class once this call
  // has returned. SSHFormat is not copied.
  if (typeid(source) != typeid(*this)) InvalidArgs();
  NamedCurve = source.NamedCurve;
  Size = source.Size;
}

bool TQbCustomECCryptography::Equals(const TQbCustomECCryptography& other) const {
  return typeid(other) == typeid(*this) && other.Size == Size;
}

// ---- T32BytesField

T32BytesField::T32BytesField(const TBytes& bytes) {
  Value.fill(0);
  if (bytes.size() >= 32) std::memcpy(Value.data(), bytes.data(), 32);
}

// Wipes the private value before its memory is released.
T32BytesField::~T32BytesField() { ct::SecureZero(Value.data(), Value.size()); }

// Private values are compared without stopping at the first difference, which would reveal how
// many leading bytes match.
bool T32BytesField::Equal(const T32BytesField& other) const { return ct::Equal(Value.data(), other.Value.data(), 32); }

void T32BytesField::AssignTo(TPersistent& dest) const {
  if (auto* field = dynamic_cast<T32BytesField*>(&dest)) {
    field->Value = Value;
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---- TQbECPointX25519

void TQbECPointX25519::Assign(const TQbCustomECPoint* source) {
  if (!source) return;
  const auto* p = dynamic_cast<const TQbECPointX25519*>(source);
  if (!p) throw EConvertError(Format("Cannot assign a %s to a %s", {source->ClassName(), ClassName()}));
  Value = p->Value;
}

bool TQbECPointX25519::Equals(const TQbCustomECPoint* other) const {
  const auto* p = dynamic_cast<const TQbECPointX25519*>(other);
  return p && p->Value == Value;
}

// ---- TQbECCryptographyX25519

TQbECCryptographyX25519::TQbECCryptographyX25519() {
  NamedCurve = false;
  Size = 32;
}

std::unique_ptr<TQbCustomECCryptography> TQbECCryptographyX25519::NewInstance() const {
  return std::make_unique<TQbECCryptographyX25519>();
}

void TQbECCryptographyX25519::Assign(const TQbCustomECCryptography& source) {
  // Must come first: it rejects a source of another class, which makes the static_cast below
  // valid.
  TQbCustomECCryptography::Assign(source);
  PreHashType = static_cast<const TQbECCryptographyX25519&>(source).PreHashType;
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyX25519::NewPublicPoint() const {
  return std::make_unique<TQbECPointX25519>();
}

std::unique_ptr<TPersistent> TQbECCryptographyX25519::NewPrivateKoef() const {
  return std::make_unique<T32BytesField>();
}

std::unique_ptr<TQbECPointX25519> TQbECCryptographyX25519::PublicFromPrivate(const T32BytesField& privateKoef) const {
  auto point = std::make_unique<TQbECPointX25519>();
  switch (PreHashType) {
    case TQbX25519PreHashType::phPure: {
      // The base point of X25519 has u = 9; in little-endian order the 9 is the first byte and the
      // other 31 are zero.
      T32Bytes base{};
      base[0] = 9;
      X25519ScalarMult(point->Value, privateKoef.Value, base);
      break;
    }
    case TQbX25519PreHashType::phHash:
      X25519PublicFromPrivate(privateKoef.Value, point->Value);
      break;
    default:
      throw EQbError(TQbErrorCode::sePreHashTypeNotSupported);
  }
  return point;
}

void TQbECCryptographyX25519::GeneratePrivateKey(TQbECData& data, IQbRandom* random) {
  // Owns the system generator until the function returns, since random is only a raw pointer.
  std::shared_ptr<IQbRandom> system;
  if (!random) {
    system = SystemRandom();
    random = system.get();
  }
  auto koef = std::make_unique<T32BytesField>();
  random->Random(koef->Value.data(), 32);
  // Derived before data is touched, so an unsupported PreHashType raises and leaves the old key in
  // place.
  auto point = PublicFromPrivate(*koef);
  data.PrivateKoef = std::move(koef);
  data.PublicPoint = std::move(point);
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyX25519::MulPoint(const TQbCustomECPoint* point,
                                                                    const TPersistent* koef) {
  const auto* p = dynamic_cast<const TQbECPointX25519*>(point);
  const auto* k = dynamic_cast<const T32BytesField*>(koef);
  if (!p || !k) InvalidArgs();
  auto result = std::make_unique<TQbECPointX25519>();
  X25519ScalarMult(result->Value, k->Value, p->Value);
  return result;
}

std::unique_ptr<TQbCustomECPoint> TQbECCryptographyX25519::DecodePointFromOctetString(const TBytes& buffer,
                                                                                      int32_t offset, int32_t count) {
  if (count != Size) throw EQbError(TQbErrorCode::seWrongECPointFormat);
  // The sign is tested before the cast, which would turn a negative offset into a huge one. With a
  // 40-byte buffer offset 8 is the last one accepted: 8 + 32 = 40.
  if (offset < 0 || static_cast<size_t>(offset) + 32 > buffer.size()) InvalidArgs();
  auto point = std::make_unique<TQbECPointX25519>();
  std::memcpy(point->Value.data(), buffer.data() + offset, 32);
  return point;
}

TBytes TQbECCryptographyX25519::EncodePointToOctetString(const TQbCustomECPoint* point) {
  const auto* p = dynamic_cast<const TQbECPointX25519*>(point);
  if (!p) InvalidArgs();
  return TBytes(p->Value.begin(), p->Value.end());
}

TBytes TQbECCryptographyX25519::SignHash(const TBytes& hash, const TPersistent* privateKoef,
                                         const TQbCustomECPoint* publicPoint) {
  const auto* k = dynamic_cast<const T32BytesField*>(privateKoef);
  // The public point is checked for its class only; its value does not enter the signature.
  if (!k || !dynamic_cast<const TQbECPointX25519*>(publicPoint)) InvalidArgs();
  // An X25519 value is no signature key: signing with it would publish
  // signatures under a public key nobody holds.
  if (PreHashType != TQbX25519PreHashType::phHash) throw EQbError(TQbErrorCode::sePreHashTypeNotSupported);
  return X25519Sign(hash, k->Value);
}

bool TQbECCryptographyX25519::VerifyHash(const TBytes& hash, const TBytes& sign, const TQbCustomECPoint* publicPoint) {
  const auto* p = dynamic_cast<const TQbECPointX25519*>(publicPoint);
  // A null or foreign point raises here, whereas TQbECCryptographyBI::VerifyHash answers false.
  if (!p) InvalidArgs();
  return X25519VerifySign(hash, sign, p->Value);
}

}  // namespace ombrix
