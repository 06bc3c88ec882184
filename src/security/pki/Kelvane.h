// Start and stop of the key and certificate unit, and its random source.
#pragma once

#include "security/crypto/QbRandom.h"

namespace ombrix {

// InitKelvane creates the unit's random source, FiniKelvane releases it.
void InitKelvane();
void FiniKelvane();

// The unit's random source: the operating system's generator, used where a
// key operation needs random bytes and the caller gives none. Null outside
// InitKelvane .. FiniKelvane.
IQbRandom* KelvaneRandom();

}  // namespace ombrix
