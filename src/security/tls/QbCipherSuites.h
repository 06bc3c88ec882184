// The constant tables that tie the TLS engine's enumerations to wire codes,
// algorithm classes and names: the cipher-suite definitions (generated from
// scripts/tls/cipher_suites.txt), the named-group and curve-type codes, the
// look-ups over them, and TCipherSuite, the holder in which a key derivation
// hands its freshly keyed cipher and MAC objects on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"
#include "security/tls/QbSSLTypes.h"

namespace ombrix {

// One row of SSLCipherDefinitions.
struct TCipherDefinition {
  // The cipher's class reference; null for caNone.
  TSymmetricAlgorithmClassRef (*CipherClass)();
  TCipherMode CipherMode;  // cmECB: stream cipher, cmCBC: block cipher, cmGCM: AEAD
  int32_t KeySize;         // bytes
  int32_t IVSize;          // CBC block size or implicit AEAD nonce part
  TQbHashAlgorithm HashAlgorithm;
  TQbSSLProtocols AllowedProtocols;
};

// The definition of a suite; a value outside the enumeration raises
// seInvalidCipherAlgorithm.
const TCipherDefinition& SSLCipherDefinitions(TQbSSLCipherAlgorithm suite);
uint16_t CipherSuiteCode(TQbSSLCipherAlgorithm suite);

// The 16-bit code of each named group (RFC 8422, RFC 8446, RFC 7919).
extern const std::array<uint16_t, QbKExNamedGroupCount> KEX_NAMED_GROUP_CODES;
// The ServerKeyExchange curve types explicit_prime, explicit_char2, named_curve.
extern const std::array<uint8_t, 3> ELLIPTIC_CURVE_DOMAIN_CODES;

struct TCipherSuites {
  // caNone for an unknown code.
  static TQbSSLCipherAlgorithm ToCipherAlgorithm(uint16_t code);
  // Writes the code big-endian at offset; a buffer too short raises
  // seInvalidInputArgs.
  static void CipherAlgorithmToBuf(TQbSSLCipherAlgorithm suite, TBytes& buffer, int32_t offset);
  static AnsiString CipherAlgorithmToName(TQbSSLCipherAlgorithm suite);
  // Accepts the table names, the IANA names (TLS_..._WITH_...) and dashed
  // lower-case forms; unknown raises seInvalidCipherAlgorithm.
  static TQbSSLCipherAlgorithm NameToCipherAlgorithm(std::string_view name);
  // The scheme's ordinal, or 255 when the code is not one of the 15.
  static uint8_t ToSignatureScheme(uint16_t code);
  // The group of a code, false when the code is none of the 31.
  static bool ToKExNamedGroup(uint16_t code, TQbKExNamedGroupType& group);
  // The curve of a named-group code; a finite-field or unknown code raises
  // seInvalidEllipticCurveName.
  static TQbECName ToEllipticCurve(uint16_t code);
  static TQbECName OidToECName(std::string_view oid);
  static AnsiString ECNameToOid(TQbECName curve);
  static TQbECName SshIdToECName(std::string_view id);
  static AnsiString ECNameToSshId(TQbECName curve);
};

// The cipher set of one key change. The handshake layer takes the objects
// over (moving them out); whatever is left is freed with the holder.
class TCipherSuite {
public:
  TCipherSuite() = default;
  ~TCipherSuite();
  TCipherSuite(const TCipherSuite&) = delete;
  TCipherSuite& operator=(const TCipherSuite&) = delete;
  std::unique_ptr<TSymmetricAlgorithm> LocalCipher;
  std::unique_ptr<TSymmetricAlgorithm> RemoteCipher;
  std::unique_ptr<THashAlgorithm> LocalHMAC;   // null for AEAD suites
  std::unique_ptr<THashAlgorithm> RemoteHMAC;  // null for AEAD suites
  TBytes LocalIV;
  TBytes RemoteIV;
};

}  // namespace ombrix
