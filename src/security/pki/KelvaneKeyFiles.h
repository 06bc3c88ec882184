// Key files: the DER structures of keys and their PEM armour. The
// algorithm-specific pieces (EC domain parameters, SEC 1 private keys, the
// Curve25519/Ed25519 private key and parameters, certificate public keys);
// PKCS#1 RSA keys, OpenSSL's traditional DSA keys, SEC 1 EC private keys and
// SubjectPublicKeyInfo (RFC 5280, RFC 5480, RFC 8410); PKCS#8 plain and
// encrypted private keys (RFC 5208, RFC 8018); OpenSSH's "openssh-key-v1"
// private keys; and Windows CryptoAPI key blobs (PVK bodies).
//
// Two kinds of functions:
// - Decode*: fill a key from bytes. Data of a structure they do not
//   recognise leaves the key not ready and raises nothing; data that is
//   recognised but wrong raises EQbError. They neither save the key nor tell
//   its clients.
// - Load*: the entry points for importers. They clear the key, decode, raise
//   seBrokenKey when the key stays not ready, and save the key through its
//   list (which tells its clients). On any failure the key is left cleared.
// Every size, count and number length taken from a file is capped.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

// The largest RSA modulus and DSA prime read from a file, in bits.
constexpr int32_t QbMaxKeyFileBits = 16384;
// The largest field of an explicit elliptic curve read from a key file, in bits.
constexpr int32_t QbMaxExplicitCurveBits = 1024;

// The selector of TQbKeyFiles::LoadKeyFromCryptoAPIFormat.
enum class TQbKeyExFormat : uint8_t { kefDefault = 0, kefPKCS8 = 1, kefOpenSSL = 2, kefPVK = 3 };

class TQbKeyFiles {
public:
  // ---- elliptic-curve and Curve25519 pieces

  // data gets the curve of DER domain parameters (RFC 3279 ECParameters).
  // A named curve, or explicit parameters equal to a named curve, gives that
  // curve (NamedCurve true). Other explicit prime or binary curves are
  // accepted only with allowExplicit (key files, never certificates), with
  // the field capped at QbMaxExplicitCurveBits. Anything else raises
  // seUnknownECParametersFormat (an unknown curve OID seUnknownEllipticCurveId).
  static void DecodeECParams(TQbECData& data, const TBytes& der, bool allowExplicit);
  // The DER domain parameters of a prime or binary curve: the OID of a named
  // curve, else the explicit form. seUnsupportedECParameters for others.
  static TBytes EncodeECParams(const TQbECData& data);
  // A SEC 1 ECPrivateKey (RFC 5915); its parameters come from the [0]
  // element or, without one, from params. The public point is computed from
  // the private value.
  static void DecodeKeyFromECFormat(TQbKey& key, const TBytes& der, const TBytes& params);
  // Without withParams the [0] parameters are left out (PKCS#8 carries them).
  static TBytes EncodeKeyToECFormat(const TQbKey& key, bool withParams = true);
  // An OCTET STRING of the 32-byte private value (RFC 8410 CurvePrivateKey).
  static void DecodeKeyFromX25519Format(TQbKey& key, const TBytes& der, TQbX25519PreHashType preHash);
  // The ENUMERATED parameters of the 1.3.101.100 identifier: 1 phPure, 2
  // phHash; empty data leaves preHash. Sets data's curve.
  static void DecodeX25519Params(TQbECData& data, const TBytes& der, TQbX25519PreHashType preHash);
  static TBytes EncodeX25519Params(const TQbECData& data);
  // The public keys that a SubjectPublicKeyInfo holds: subjectPublicKey's
  // contents and the algorithm's DER parameters. Certificates use named
  // curves only.
  static void DecodeDSAKeyFromCertificate(TQbKey& key, const TBytes& keyBytes, const TBytes& params);
  static void DecodeECKeyFromCertificate(TQbKey& key, const TBytes& keyBytes, const TBytes& params);
  static void DecodeX25519KeyFromCertificate(TQbKey& key, const TBytes& keyBytes, TQbX25519PreHashType preHash);

  // ---- PKCS#1, traditional DSA, SEC 1 and SubjectPublicKeyInfo

  // Which structure DER bytes hold: RSA private, DSA private, DSA public, RSA
  // public, SEC 1 private, SubjectPublicKeyInfo (of any algorithm).
  static bool DetectPKCS1Format(const TBytes& der, TQbAsymmetricAlgorithm& algorithm, bool& isPublic);
  // The structure of DetectPKCS1Format's rows for the algorithm; for EC the
  // private form is SEC 1 (or a Curve25519 private value), the public form a
  // SubjectPublicKeyInfo of any algorithm.
  static void DecodeKeyFromPKCS1Format(TQbKey& key, const TBytes& der, TQbAsymmetricAlgorithm algorithm,
                                       bool isPublic);
  // OpenSSL's older structures: RSA public keys in an OCTET STRING or a BIT
  // STRING, DSA public keys, and PKCS#8-like RSA and DSA private keys.
  static void DecodeKeyFromOpenSSLFormat(TQbKey& key, const TBytes& der, bool isPublic);
  // RSA: RSAPublicKey / RSAPrivateKey. DSA: the traditional public form
  // (P, Q, G, Y) / DSAPrivateKey. EC: SubjectPublicKeyInfo / SEC 1; a
  // Curve25519 or Ed25519 private key, which has no traditional form, gives
  // its PKCS#8 form (as OpenSSL writes it).
  static TBytes EncodeKeyToPKCS1Format(const TQbKey& key, bool publicOnly);
  // A SubjectPublicKeyInfo of any key: RSA (rsaEncryption, NULL), DSA (P, Q,
  // G parameters), EC (id-ecPublicKey with the curve), X25519 (1.3.101.110)
  // and Ed25519 (1.3.101.112). The reader takes these and the 1.3.101.100 and
  // id-ecDH restricted forms; a key that is no SubjectPublicKeyInfo leaves the
  // key not ready.
  static TBytes EncodePublicKeyInfo(const TQbKey& key);
  static void DecodePublicKeyInfo(TQbKey& key, const TBytes& der);

  // ---- PKCS#8

  static void DecodePrivateKeyFromPKCS8Format(TQbKey& key, const TBytes& der);
  // Tries the password with the scheme the file names (PBKDF2's PRF as
  // written, HMAC-SHA-1 when none is); a file without a PRF that does not
  // decrypt to a key is tried again with the PRF older writers used.
  static void DecodePrivateKeyFromPKCS8EncFormat(TQbKey& key, const TBytes& der, const AnsiString& password);
  static TBytes EncodePrivateKeyToPKCS8Format(const TQbKey& key);
  // PBES2 with PBKDF2 (the PRF written), 10000 iterations, a random salt and
  // IV of the block size, the DER padded with 1..block bytes. Ciphers:
  // AES-128/192/256-CBC and Triple-DES-CBC, else seCipherNotSupported.
  static TBytes EncodePrivateKeyToPKCS8EncFormat(const TQbKey& key, const AnsiString& password,
                                                 TQbSymmetricAlgorithm cipher,
                                                 TQbHashAlgorithm prf = TQbHashAlgorithm::haSHA2_256,
                                                 IQbRandom* random = nullptr);

  // ---- OpenSSH "openssh-key-v1"

  // RSA, DSA, ECDSA and Ed25519 keys, plain or encrypted with bcrypt-pbkdf.
  // The rounds a file asks for are capped at maxRounds (at most
  // QbMaxBcryptRounds; more raise seInvalidInputArgs before any derivation).
  // A wrong password raises seWrongDataFormat (the check integers differ); an
  // encrypted key without a password sePasswordNotSpecified; a key whose
  // public half is not the one its private half gives, seBrokenKey. comment,
  // when given, gets the key's.
  static void DecodePrivateKeyFromOpenSSHFormat(TQbKey& key, const TBytes& data, const AnsiString& password,
                                                AnsiString* comment = nullptr, int32_t maxRounds = QbMaxBcryptRounds);
  // Any private key with an SSH form (an X25519 key has none:
  // seInvalidPublicKeyAlgorithm); encrypted with bcrypt-pbkdf (16 rounds) and
  // the cipher when a password is given.
  static TBytes EncodePrivateKeyToOpenSSHFormat(const TQbKey& key, const AnsiString& password,
                                                TQbSymmetricAlgorithm cipher = TQbSymmetricAlgorithm::saAES256_ctr,
                                                const AnsiString& comment = AnsiString(),
                                                IQbRandom* random = nullptr);

  // ---- CryptoAPI blobs

  // A PUBLICKEYBLOB or PRIVATEKEYBLOB (little-endian) of an RSA or DSS key.
  // Blobs shorter than their headers raise seBrokenKey, other blob types and
  // algorithms seWrongDataFormat, a magic that does not fit seBrokenKey,
  // numbers past the blob's end seInvalidInputArgs; trailing bytes are ignored.
  static void DecodeKeyFromPVKFormat(TQbKey& key, const TBytes& blob);

  // ---- entry points for importers (see the top of this file)

  static void LoadKeyFromPKCS1Format(TQbKey& key, const TBytes& der, TQbAsymmetricAlgorithm algorithm,
                                     bool isPublic);
  static void LoadPublicKeyInfo(TQbKey& key, const TBytes& der);
  static void LoadKeyFromPKCS8Format(TQbKey& key, const TBytes& der);
  static void LoadKeyFromPKCS8EncFormat(TQbKey& key, const TBytes& der, const AnsiString& password);
  static void LoadKeyFromOpenSSHFormat(TQbKey& key, const TBytes& data, const AnsiString& password,
                                       AnsiString* comment = nullptr, int32_t maxRounds = QbMaxBcryptRounds);
  static void LoadKeyFromPVKFormat(TQbKey& key, const TBytes& blob);
  // By selector: kefDefault PKCS#1 DER of the algorithm (see
  // DecodeKeyFromPKCS1Format), kefPKCS8 PKCS#8 DER, kefOpenSSL OpenSSL's
  // older DER, kefPVK a CryptoAPI blob.
  static void LoadKeyFromCryptoAPIFormat(TQbKey& key, const TBytes& data, TQbKeyExFormat format,
                                         TQbAsymmetricAlgorithm algorithm, bool publicOnly);
  // The PKCS#1 DER of a ready key (its public form for a public key);
  // seKeyNotReady otherwise.
  static TBytes SaveKeyToCryptoAPIFormat(const TQbKey& key);
  // The first key block of a PEM text, by its label: "RSA PRIVATE KEY",
  // "RSA PUBLIC KEY", "DSA PRIVATE KEY", "DSA PUBLIC KEY", "EC PRIVATE KEY"
  // (after an optional "EC PARAMETERS" block), "PUBLIC KEY", "PRIVATE KEY",
  // "ENCRYPTED PRIVATE KEY" and "OPENSSH PRIVATE KEY". Traditional
  // encryption (Proc-Type/DEK-Info) is removed with the password. No key
  // block raises seWrongDataFormat.
  static void LoadKeyFromPEM(TQbKey& key, const AnsiString& text, const AnsiString& password);
  // Raw DER of a key in any of the forms above, recognised by structure;
  // the password serves encrypted PKCS#8.
  static void LoadKeyFromDER(TQbKey& key, const TBytes& der, const AnsiString& password);
};

}  // namespace ombrix
