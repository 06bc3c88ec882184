// The modules of the security library's test programs up to the key and
// certificate store, in the driver's order; the TLS and HTTP programs add
// theirs after them.
#pragma once

#include <vector>

#include "common/TestModules.h"
#include "runtime/NXModules.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbUtils.h"
#include "security/pki/Kelvane.h"
#include "security/pki/QbASN1.h"
#include "security/pki/QbOIDs.h"

namespace ombrix::test {

inline std::vector<TTestModule> PkiTestModules() {
  return {
      {InitRuntime, FiniRuntime},       {InitQbBigInteger, FiniQbBigInteger}, {InitQbUtils, FiniQbUtils},
      {InitQbASN1, FiniQbASN1},         {InitQbOIDs, FiniQbOIDs},             {InitKelvane, FiniKelvane},
  };
}

}  // namespace ombrix::test
