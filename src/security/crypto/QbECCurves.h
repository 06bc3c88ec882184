// The named-curve table: the published SEC 2 domain parameters of every
// TQbECName and the conversions between curve names, object identifiers and
// SSH curve identifiers.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"

namespace ombrix {

// The kind of curve a row describes; the curve classes map it to a class.
enum class TQbECKind : uint8_t { Fp, F2m, x25519 };

// One row. The parameters are upper-case hexadecimal texts without leading
// zeros; for a binary curve P is the reduction polynomial as an integer.
struct TQbECParameters {
  TQbECName ECName;
  TQbECKind Kind;
  int32_t Size;  // bytes of one field element
  const char* Oid;
  const char* NistName;  // RFC 5656's SSH name, or "" when the curve has none
  const char* P;
  const char* A;
  const char* B;
  const char* Gx;
  const char* Gy;
  const char* N;
  int32_t H;  // cofactor
  const char* Name;
};

// The row of a curve; a value outside the enumeration raises EQbError
// seUnknownEllipticCurveId.
const TQbECParameters& EllipticCurvesParameters(TQbECName name);

// The curve of an object identifier (compared ignoring case).
TQbECName OidToECName(std::string_view oid);
AnsiString ECNameToOid(TQbECName name);
// The SSH identifier: "ssh-ed25519" for x25519, the NIST name where RFC 5656
// gives one, else the object identifier.
AnsiString ECNameToSshId(TQbECName name);
TQbECName SshIdToECName(std::string_view id);

}  // namespace ombrix
