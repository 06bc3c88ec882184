// The security library's algorithm enumerations and the factory that turns
// them into cipher, hash and HMAC objects and into the names and object
// identifiers that SSH, X.509 and CMS carry.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

enum class TQbSymmetricAlgorithm : uint8_t {
  saAES256_ctr, saAES192_ctr, saAES128_ctr, saBlowfish_ctr, saAES256_cbc,
  saAES192_cbc, saAES128_cbc, saBlowfish_cbc, saCast128_cbc, saTripleDES_cbc
};

enum class TQbSymmetricAlgorithmEx : uint8_t {
  sa_DES, sa_TripleDES, sa_Blowfish, sa_AES128, sa_AES192, sa_AES256, sa_Cast128, sa_RC2, sa_RC4
};

enum class TQbHashAlgorithm : uint8_t {
  haNone, haSHA1, haSHA2_256, haSHA2_512, haSHA2_224, haSHA2_384, haMD5, haMD4, haMD2
};

enum class TQbHMACAlgorithm : uint8_t {
  hmacSHA2_256_etm, hmacSHA2_512_etm, hmacSHA2_224_etm, hmacSHA2_384_etm, hmacSHA2_256, hmacSHA2_512,
  hmacSHA2_224, hmacSHA2_384, hmacSHA1_etm, hmacSHA1, hmacMD5
};

enum class TQbKeyExchangeAlgorithm : uint8_t {
  keCurve25519Sha256, keECDHSha2Nistp521, keECDHSha2Nistp384, keECDHSha2Nistp256, keDHExchSha256,
  keDHGroup16Sha512, keDHGroup18Sha512, keDHGroup14Sha256, keDHGroup14Sha1, keDHGroup1Sha1, keDHExchSha1
};

enum class TQbAsymmetricAlgorithm : uint8_t { aaDSA, aaRSA, aaEC };

enum class TQbSignatureAlgorithm : uint8_t {
  saUnknown, saRSA_Encryption, saRSA_PSS_Encryption, saSHA1_RSA_Encryption, saSHA256_RSA_Encryption,
  saSHA224_RSA_Encryption, saSHA512_RSA_Encryption, saSHA384_RSA_Encryption, saMD5_RSA_Encryption,
  saMD4_RSA_Encryption, saMD2_RSA_Encryption, saDSA_Encryption, saDSA_SHA1, saDSA_SHA256, saDSA_SHA224,
  saEC_SHA1, saEC_SHA224, saEC_SHA256, saEC_SHA384, saEC_SHA512
};

enum class TQbCompressionAlgorithm : uint8_t { csaNone, csaZLib, csaZLibOpenSSH };

// The named curves, in the order of the curve table.
enum class TQbECName : uint8_t {
  x25519, secp160r1, secp160r2, secp160k1, secp192r1, secp192k1, secp224r1, secp224k1, secp256r1,
  secp256k1, secp384r1, secp521r1, sect163r1, sect163r2, sect163k1, sect193r1, sect193r2, sect233r1,
  sect233k1, sect239k1, sect283r1, sect283k1, sect409r1, sect409k1, sect571r1, sect571k1
};
constexpr int QbECNameCount = 26;

// Every function raises EQbError with the code its group names when its
// argument has no mapping (values outside an enumeration included).
// Case-insensitive comparisons ignore the case of ASCII letters only.
struct CipherFactory {
  // ---- symmetric ciphers (seInvalidCipherAlgorithm)
  // A cipher of the algorithm's class with its mode, key and IV set. CAST-128
  // has no implementation here: it raises seCipherNotSupported.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TQbSymmetricAlgorithm alg, const TBytes& key,
                                                           const TBytes& iv);
  static int32_t GetKeySize(TQbSymmetricAlgorithm alg);
  static int32_t GetBlockSize(TQbSymmetricAlgorithm alg);
  static AnsiString CipherAlgorithmToSSH2Name(TQbSymmetricAlgorithm alg);
  static TQbSymmetricAlgorithm SSH2NameToCipherAlgorithm(std::string_view name);
  // seCipherNotSupported for the ciphers without an identifier and unknown texts.
  static AnsiString EncryptionAlgorithmToOid(TQbSymmetricAlgorithm alg);
  static TQbSymmetricAlgorithm OidToEncryptionAlgorithm(std::string_view oid);
  // An unkeyed cipher in the given mode.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipherEx(TQbSymmetricAlgorithmEx alg, TCipherMode mode);

  // ---- hashes (seInvalidHashAlgorithm; object identifiers seUnknownHashAlgorithm)
  static std::unique_ptr<THashAlgorithm> CreateHash(TQbHashAlgorithm alg);
  static THashAlgorithmClassRef HashClass(TQbHashAlgorithm alg);
  static int32_t GetHashSize(TQbHashAlgorithm alg);  // 0 for haNone
  static AnsiString HashAlgorithmToName(TQbHashAlgorithm alg);
  static TQbHashAlgorithm NameToHashAlgorithm(std::string_view name);
  static AnsiString HashAlgorithmToOid(TQbHashAlgorithm alg);
  static TQbHashAlgorithm OidToHashAlgorithm(std::string_view oid);  // "" gives haNone

  // ---- HMACs (seInvalidHashAlgorithm)
  static std::unique_ptr<THMAC> CreateHMAC(TQbHMACAlgorithm alg, const TBytes& key);
  static int32_t GetHMACSize(TQbHMACAlgorithm alg);
  static AnsiString HMACAlgorithmToSSH2Name(TQbHMACAlgorithm alg);
  static TQbHMACAlgorithm SSH2NameToHMACAlgorithm(std::string_view name);  // exact

  // ---- key exchange (seInvalidKeyExchangeAlgorithm)
  // For keCurve25519Sha256 a comma list of the method's two names.
  static AnsiString KeyExchangeAlgorithmToSSH2Name(TQbKeyExchangeAlgorithm alg);
  static TQbKeyExchangeAlgorithm SSH2NameToKeyExchangeAlgorithm(std::string_view name);  // exact

  // ---- compression (seInvalidCompressionAlgorithm)
  static AnsiString CompressionAlgorithmToSSH2Name(TQbCompressionAlgorithm alg);
  static TQbCompressionAlgorithm SSH2NameToCompressionAlgorithm(std::string_view name);  // exact

  // ---- public-key algorithms (seInvalidPublicKeyAlgorithm)
  static AnsiString PublicKeyAlgorithmToSSH2Name(TQbAsymmetricAlgorithm alg);
  // seUnknownEllipticCurveId for a curve without an SSH identifier.
  static AnsiString PublicKeyAlgorithmToSSH2FullName(TQbAsymmetricAlgorithm alg, TQbECName curve);
  static AnsiString PublicKeyAlgorithmToSSH2ListName(TQbAsymmetricAlgorithm alg);
  static TQbHashAlgorithm PublicKeyAlgorithmToHashAlgorithm(TQbAsymmetricAlgorithm alg, TQbECName curve);
  static TQbAsymmetricAlgorithm SSH2NameToPublicKeyAlgorithm(std::string_view name);
  static TQbHashAlgorithm SSH2NameToHashAlgorithm(std::string_view name);  // never fails
  static AnsiString PublicKeyAlgorithmToName(TQbAsymmetricAlgorithm alg);
  static TQbAsymmetricAlgorithm NameToPublicKeyAlgorithm(std::string_view name);

  // ---- signature algorithms (seUnknownSignatureAlgorithm)
  static TQbSignatureAlgorithm OidToSignatureAlgorithm(std::string_view oid);  // "" gives saUnknown
  // The EC identifiers are read only: those values raise here.
  static AnsiString SignatureAlgorithmToOid(TQbSignatureAlgorithm alg);
  static TQbHashAlgorithm GetHashAlgFromSignAlg(TQbSignatureAlgorithm alg);  // never fails
};

}  // namespace ombrix
