// Helpers of the TLS codec tests: the error code an operation raises and
// bytes as lower-case hexadecimal.
#pragma once

#include <functional>
#include <string>

#include "runtime/NXFunctionsBcd.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbErrors.h"

namespace ombrix::test {

// The code of the EQbError fn raises; seSuccess when it raises none.
inline TQbErrorCode CodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EQbError& e) {
    return e.ErrorCode();
  }
  return TQbErrorCode::seSuccess;
}

inline std::string Hex(const TBytes& b) { return BytesToHexStr(b); }

}  // namespace ombrix::test
