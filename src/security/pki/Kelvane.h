// Start and stop of the key and certificate unit: its random source, the
// working directory that relative storage paths start from, and the
// process-wide storage of revocation lists.
#pragma once

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

class TQbFileStorage;

// InitKelvane records the working directory, creates the unit's random
// source and the revocation-list storage ("CRL" in the home folder: HOME,
// else the password database; none without either); FiniKelvane releases
// them in reverse.
void InitKelvane();
void FiniKelvane();

// The unit's random source: the operating system's generator, used where a
// key operation needs random bytes and the caller gives none. Null outside
// InitKelvane .. FiniKelvane.
IQbRandom* KelvaneRandom();

// The working directory when the unit started; empty outside
// InitKelvane .. FiniKelvane.
AnsiString KelvaneBaseDirectory();

// The user's home folder: HOME, else the password database's entry, without
// trailing slashes; empty when neither names one (a home of "/" counts as none).
AnsiString KelvaneHomeDirectory();

// The directory storage of downloaded revocation lists; null outside
// InitKelvane .. FiniKelvane.
TQbFileStorage* CRLStorage();

}  // namespace ombrix
