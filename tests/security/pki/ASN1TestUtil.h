// Small helpers of the ASN.1 tests, beside the crypto tests' Hex and ToHex.
#pragma once

#include <functional>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // Hex, ToHex

namespace ombrix::test {

// The code of the EQbError the call raises; seSuccess when it raises none.
inline TQbErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

}  // namespace ombrix::test
