// The RSA block formats of PKCS#1 (RFC 8017): version 1.5 signature and
// encryption blocks, RSASSA-PSS and RSAES-OAEP with MGF1, and raw blocks.
// The keys' signing and encryption operations (TQbKey) build on these.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbRandom.h"
#include "security/pki/QbCertificateExts.h"

namespace ombrix {

class TQbRSAScheme {
public:
  // Hash(seed || counter) for counter 0, 1, ... cut to length bytes.
  static TBytes MGF1(const TBytes& seed, int32_t length, TQbHashAlgorithm hash);
  // The DER DigestInfo up to the digest's OCTET STRING header; empty for haNone.
  static TBytes GetAlgASNId(TQbHashAlgorithm hash);

  // The signature block (pmPKCS1 or pmPSS) of a hash for a modulus of
  // modBits bits; the block has the modulus's byte length. PSS takes the MGF1
  // hash and the salt length from pss.
  static TBytes EncodeHashWithPad(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding,
                                  int32_t modBits, const TQbPSSParams& pss, IQbRandom* random);
  // Whether block (the public operation on a signature) carries the hash.
  // Malformed blocks raise seIPCorruptData.
  static bool VerifyHashWithPad(const TBytes& hash, const TBytes& block, TQbHashAlgorithm hashAlgorithm,
                                TQbPaddingMode padding, int32_t modBits, const TQbPSSParams& pss);
  // The encryption block (pmPKCS2, pmOAEP or pmNone) of data, k bytes. OAEP
  // takes its hashes from oaep; the label is empty.
  static TBytes EncodeWithPad(const TBytes& data, TQbPaddingMode padding, int32_t k, TQbOAEPParams& oaep,
                              IQbRandom* random);
  // The message of a decrypted block. The checks of pmPKCS2 and pmOAEP run in
  // time that does not depend on the block's bytes, and every failure is the
  // same seIPCorruptData.
  static TBytes DecodePad(const TBytes& block, TQbPaddingMode padding, TQbOAEPParams& oaep);
};

}  // namespace ombrix
