// Password-based key derivation for the key files: PBKDF1 with OpenSSL's
// digest chaining (EVP_BytesToKey), PBKDF2 (RFC 8018), the PKCS#12 key
// derivation (RFC 7292 B.2), OpenSSH's bcrypt-pbkdf, and the keyed cipher of a
// password-based encryption AlgorithmIdentifier.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"

namespace ombrix {

// The PKCS#12 diversifier: ID 1, 2 or 3.
enum class TKeyPurpose : uint8_t { kpEncKey = 0, kpIV = 1, kpMacKey = 2 };

// Limits on the counts that files carry: a larger one raises
// seInvalidInputArgs (CreateCipherByOID gives nil).
constexpr int32_t QbMaxKdfIterations = 10000000;
constexpr int32_t QbMaxBcryptRounds = 2000;
constexpr int32_t QbMaxDerivedKeyLength = 1024;

// Passwords are 8-bit text taken as UTF-8: its bytes as they are for PBKDF1,
// PBKDF2 and bcrypt-pbkdf, UTF-16 big-endian for the PKCS#12 derivation.
// Every function returns a new array or object owned by the caller and wipes
// the password bytes and intermediate secrets it made.
class TQbKeyDerivationProcessor {
public:
  // PBKDF1 with the chaining extension: block 1 is H^n(pwd || salt[0..8));
  // each next block hashes D || pwd || salt (digestLast false, OpenSSL's
  // EVP_BytesToKey) or pwd || salt || D (digestLast true), D being the last
  // block's digest. Iterations below 1 count as 1.
  static TBytes PBKDF1FromPassword(TQbHashAlgorithm hashAlgorithm, const AnsiString& password, const TBytes& salt,
                                   int32_t keyLength, int32_t iterations, bool digestLast);
  // PBKDF2 with HMAC over prf (HMAC-SHA-1 when none is given). keyLength < 1
  // gives an empty array; iterations below 1 count as 1.
  static TBytes PBKDF2FromPassword(const AnsiString& password, const TBytes& salt, int32_t keyLength,
                                   int32_t iterations, TQbHashAlgorithm prf = TQbHashAlgorithm::haSHA1);
  // The PRF that files without a PRF element were written with by older
  // writers of this key store: HMAC-SHA-256 for 32-byte keys or longer with
  // more than 2048 iterations, HMAC-SHA-1 otherwise. Readers retry with it
  // when the standard default (HMAC-SHA-1) does not decrypt.
  static TQbHashAlgorithm LegacyPBKDF2Prf(int32_t keyLength, int32_t iterations);
  // RFC 7292 appendix B.2. A purpose outside the enumeration raises
  // ArgumentException "KeyPurpose"; iterations below 1 count as 1.
  static TBytes PKCS12KeyDeriveFromPassword(TQbHashAlgorithm hashAlgorithm, const AnsiString& password,
                                            const TBytes& salt, TKeyPurpose keyPurpose, int32_t iterations,
                                            int32_t keyLength);
  // OpenSSH's bcrypt-pbkdf. Rounds outside 1..QbMaxBcryptRounds, an empty
  // salt or a length outside 1..QbMaxDerivedKeyLength raise seInvalidInputArgs.
  static TBytes OpenSSHBCrypt(const AnsiString& password, const TBytes& salt, int32_t rounds, int32_t keyLength);

  // The keyed cipher (mode, key and IV set) of a PBES2, PKCS#5 v1.5 or
  // PKCS#12 AlgorithmIdentifier: its OID and DER parameters. An unknown
  // scheme, parameters that do not parse, counts beyond the limits or an
  // unknown PBKDF2 PRF give nil; a PBES2 cipher other than AES-CBC or
  // Triple-DES-CBC raises seCipherNotSupported. legacyPrf takes
  // LegacyPBKDF2Prf for PBES2 parameters that name no PRF.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipherByOID(const AnsiString& oid, const TBytes& params,
                                                                const AnsiString& password, bool legacyPrf = false);
  // DER PBES2 parameters (PBKDF2 with the PRF written unless it is the
  // HMAC-SHA-1 default, then the cipher's OID and IV).
  static TBytes BuildPBES2Params(const TBytes& salt, int32_t iterations, TQbHashAlgorithm prf,
                                 TQbSymmetricAlgorithm cipher, const TBytes& iv);

  // PBKDF2's PRF identifiers (hmacWithSHA1 .. hmacWithSHA512); haNone for others.
  static TQbHashAlgorithm PrfOidToHashAlgorithm(std::string_view oid);
  static AnsiString HashAlgorithmToPrfOid(TQbHashAlgorithm prf);  // seInvalidHashAlgorithm when none
};

}  // namespace ombrix
