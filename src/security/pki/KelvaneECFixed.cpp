#include "security/pki/KelvaneECFixed.h"

namespace ombrix {

std::unique_ptr<TQbECCryptographyFp::TFixed> TQbECCryptographyFp::TFixed::Create(const TQbECCryptographyFp&) {
  return nullptr;
}

std::unique_ptr<TQbECPointBI> TQbECCryptographyFp::MulPointSecret(const TQbECPointBI& point,
                                                                  const TBigInteger& k) const {
  if (!FFixed) return TQbECCryptographyBI::MulPointSecret(point, k);
  return FFixed->Mul(point, k);
}

TBigInteger TQbECCryptographyFp::SignatureS(const TBigInteger& k, const TBigInteger& e, const TBigInteger& d,
                                            const TBigInteger& r) const {
  if (!FFixed) return TQbECCryptographyBI::SignatureS(k, e, d, r);
  return FFixed->SignatureS(k, e, d, r);
}

}  // namespace ombrix
