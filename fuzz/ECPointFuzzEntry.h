// Entry point shared by the libFuzzer target ec_point_fuzz and the replay test
// ECPointFuzzReplay (label pki): arbitrary bytes as the elliptic-curve values
// a peer or a key file supplies. Byte 0 picks a curve, bit 0 of byte 1 the
// SSH signature form; the rest is read as a SEC 1 point and as a signature of
// a fixed digest under the generator as public key. EQbError from decoding a
// point is a clean refusal; VerifyHash must answer without raising; a point
// that is taken lies on the curve and encodes back to itself. A breach is
// thrown as std::logic_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "security/crypto/QbErrors.h"
#include "security/pki/KelvaneEC.h"

namespace ombrix::fuzz {

inline TQbECCryptographyBI& FuzzCurve(uint8_t selector) {
  static const TQbECName names[] = {TQbECName::secp256r1, TQbECName::secp384r1, TQbECName::secp521r1,
                                    TQbECName::secp224r1, TQbECName::secp256k1, TQbECName::sect163r1,
                                    TQbECName::sect163k1, TQbECName::sect233k1};
  constexpr size_t count = sizeof names / sizeof names[0];
  static std::unique_ptr<TQbCustomECCryptography> curves[count];
  const size_t i = selector % count;
  if (!curves[i]) curves[i] = CreateECCryptography(names[i]);
  return static_cast<TQbECCryptographyBI&>(*curves[i]);
}

inline void FuzzECPoint(const uint8_t* data, size_t size) {
  if (size < 2) return;
  TQbECCryptographyBI& curve = FuzzCurve(data[0]);
  const TBytes rest(data + 2, data + size);
  std::unique_ptr<TQbCustomECPoint> point;
  try {
    point = curve.DecodePointFromOctetString(rest, 0, static_cast<int32_t>(rest.size()));
  } catch (const EQbError&) {
  }
  if (point) {
    const auto& p = static_cast<const TQbECPointBI&>(*point);
    if (p.IsInfinity() || !curve.IsPointBelongTo(p)) throw std::logic_error("a point off the curve was taken");
    const TBytes encoded = curve.EncodePointToOctetString(point.get());
    if (!curve.DecodePointFromOctetString(encoded, 0, static_cast<int32_t>(encoded.size()))->Equals(point.get()))
      throw std::logic_error("a point does not encode back to itself");
  }
  curve.SSHFormat = (data[1] & 1) != 0;
  const TBytes digest(32, 0x5A);
  bool verified = false;
  try {
    verified = curve.VerifyHash(digest, rest, &curve.Base);
  } catch (...) {
    curve.SSHFormat = false;
    throw std::logic_error("VerifyHash raised");
  }
  curve.SSHFormat = false;
  (void)verified;
}

}  // namespace ombrix::fuzz
