// Small helpers of the ASN.1 tests, beside the crypto tests' Hex and ToHex.
#pragma once

#include <functional>

#include "security/crypto/QbErrors.h"
#include "security/crypto/TestUtil.h"  // Hex, ToHex, CodeOf

namespace ombrix::test {

// CodeOf (the code of the EQbError a call raises) comes from TestUtil.h.

}  // namespace ombrix::test
