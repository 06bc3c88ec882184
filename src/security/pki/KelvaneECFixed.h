// Constant-time arithmetic of the prime curves: field elements modulo p and
// scalars modulo n as fixed-size limb arrays, and multiplication by a secret
// scalar with complete addition formulas. Internal to the curve classes.
#pragma once

#include <memory>

#include "security/pki/KelvaneEC.h"

namespace ombrix {

struct TQbECCryptographyFp::TFixed {
  // The arithmetic of the curve, or null when the curve does not qualify (a
  // cofactor other than 1, or a field or order too large).
  static std::unique_ptr<TFixed> Create(const TQbECCryptographyFp& curve);
  virtual ~TFixed() = default;
  // k.P in affine form; P affine, 1 <= k < n.
  virtual std::unique_ptr<TQbECPointBI> Mul(const TQbECPointBI& point, const TBigInteger& k) const = 0;
  // The affine x of u1.G + u2.Q by interleaved wNAF (public scalars and
  // points, not in constant time); false when the sum is the point at
  // infinity.
  virtual bool LinearCombinationX(const TBigInteger& u1, const TQbECPointBI& g, const TBigInteger& u2,
                                  const TQbECPointBI& q, TBigInteger& x) const = 0;
  // k^-1 (e + d r) mod n.
  virtual TBigInteger SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                                 const TBigInteger& r) const = 0;
};

}  // namespace ombrix
