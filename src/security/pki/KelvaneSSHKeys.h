// OpenSSH public keys: the SSH public-key blob (RFC 4253 section 6.6,
// RFC 5656 section 3.1, RFC 8709), the one-line public-key file
// ("type base64 comment") and the fingerprints that ssh-keygen prints.
#pragma once

#include "runtime/NXClasses.h"
#include "runtime/NXSysUtils.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {

// Caps of the public-key blob besides the 16384 bits of every number
// (QbMaxKeyFileBits): an RSA public exponent of at most 64 bits (as OpenSSL
// verifies), a DSA group order of at most 512 bits (FIPS 186 uses 160 to
// 256). They bound what checking a signature with such a key can cost.
constexpr int32_t QbMaxSSHPublicExponentBits = 64;
constexpr int32_t QbMaxSSHPublicDSAGroupOrderBits = 512;

class TQbOpenSSHKeys {
public:
  // The Base64 text between the first and the second space of a public line,
  // decoded; comment gets everything after the second space, untrimmed (empty
  // when there is none). A trailing line break is not part of the comment.
  static TBytes ParseOpenSSHPublicKey(const AnsiString& line, AnsiString& comment);
  // The key becomes the blob's public key. An unknown type, a curve name
  // that does not match the type, a field running past the blob
  // (seUnexpectedEOP), bytes after the fields, a number beyond the caps
  // above or out of its range (seBrokenKey) or a point not on its curve
  // (seWrongECPointFormat) raise EQbError and leave the key untouched.
  static void DecodePublicKeyFromOpenSSHFormat(TQbKey& key, const TBytes& blob);
  // The blob of a ready key's public half. An X25519 key (not an Ed25519
  // one) has no SSH form: seInvalidPublicKeyAlgorithm.
  static TBytes EncodePublicKeyToOpenSSHFormat(const TQbKey& key);
  // "type base64 comment" and a line feed; the space before the comment is
  // written even when the comment is empty.
  static AnsiString OpenSSHPublicKeyLine(const TBytes& blob, const AnsiString& comment);
  static void WriteOpenSSHPublicKey(TStream& stream, const TBytes& blob, const AnsiString& comment);

  // The digest of the key's blob.
  static TBytes GetFingerprint(const TQbKey& key, TQbHashAlgorithm hash);
  // As "ssh-keygen -l -E md5" and "-E sha256" print them: lower-case hex
  // pairs joined by ":" for MD5, "SHA256:" and unpadded Base64 for SHA-256.
  static AnsiString GetFingerprintMD5Text(const TQbKey& key);
  static AnsiString GetFingerprintSHA256Text(const TQbKey& key);
};

}  // namespace ombrix
