// The RSA block formats of PKCS#1 (RFC 8017): version 1.5 signature and
// encryption blocks, RSASSA-PSS and RSAES-OAEP with MGF1, and raw blocks.
// The keys' signing and encryption operations (TQbKey) build on these.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

enum class TQbPaddingMode : uint8_t { pmPKCS1, pmPKCS2, pmOAEP, pmPSS, pmNone };

// What PSS signatures take from a key's PSS parameters.
struct TQbPSSSettings {
  TQbHashAlgorithm MGFHashAlgorithm = TQbHashAlgorithm::haSHA1;
  int32_t SaltLength = 20;
};

// What OAEP encryption takes from a key's OAEP parameters (the label is empty).
struct TQbOAEPSettings {
  TQbHashAlgorithm HashAlgorithm = TQbHashAlgorithm::haSHA1;
  TQbHashAlgorithm MGFHashAlgorithm = TQbHashAlgorithm::haSHA1;
};

class TQbRSAScheme {
public:
  // Hash(seed || counter) for counter 0, 1, ... cut to length bytes.
  static TBytes MGF1(const TBytes& seed, int32_t length, TQbHashAlgorithm hash);
  // The DER DigestInfo up to the digest's OCTET STRING header; empty for haNone.
  static TBytes GetAlgASNId(TQbHashAlgorithm hash);

  // The signature block (pmPKCS1 or pmPSS) of a hash for a modulus of
  // modBits bits; the block has the modulus's byte length.
  static TBytes EncodeHashWithPad(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding,
                                  int32_t modBits, const TQbPSSSettings& pss, IQbRandom* random);
  // Whether block (the public operation on a signature) carries the hash.
  // Malformed blocks raise seIPCorruptData.
  static bool VerifyHashWithPad(const TBytes& hash, const TBytes& block, TQbHashAlgorithm hashAlgorithm,
                                TQbPaddingMode padding, int32_t modBits, const TQbPSSSettings& pss);
  // The encryption block (pmPKCS2, pmOAEP or pmNone) of data, k bytes.
  static TBytes EncodeWithPad(const TBytes& data, TQbPaddingMode padding, int32_t k, const TQbOAEPSettings& oaep,
                              IQbRandom* random);
  // The message of a decrypted block. The checks of pmPKCS2 and pmOAEP run in
  // time that does not depend on the block's bytes, and every failure is the
  // same seIPCorruptData.
  static TBytes DecodePad(const TBytes& block, TQbPaddingMode padding, const TQbOAEPSettings& oaep);
};

}  // namespace ombrix
