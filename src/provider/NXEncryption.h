// Encryption of field and parameter values: each value is stored in its own
// column type, as upper-case hexadecimal text in character columns and as
// raw bytes in byte-string columns.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/NXAccess.h"

namespace ombrix {

class TSymmetricAlgorithm;
class THashAlgorithm;
class IQbRandom;

enum class TNXEncryptionAlgorithm : uint8_t {
  eaTripleDES = 0, eaBlowfish = 1, eaAES128 = 2, eaAES192 = 3, eaAES256 = 4, eaCast128 = 5, eaRC4 = 6
};
enum class TNXHashAlgorithm : uint8_t { haSHA1 = 0, haMD5 = 1, haSHA2_256 = 2, haSHA2_512 = 3 };
enum class TNXEncDataHeader : uint8_t { ehTagAndHash = 0, ehTag = 1, ehNone = 2 };
enum class TNXInvalidHashAction : uint8_t { ihFail = 0, ihSkipData = 1, ihIgnoreError = 2 };
enum class TNXDecryptedDataType : uint8_t { ddtDecrypted = 0, ddtNonEncrypted = 1, ddtError = 2 };

OMBRIX_DECLARE_EXCEPTION(EInvalidEncData, Exception);
OMBRIX_DECLARE_EXCEPTION(EInvalidHash, Exception);

using TDecryptionMethod = std::function<void(void* data, uint16_t dataType, uint32_t& length,
                                             TNXDecryptedDataType& decryptedDataType)>;
using TBytesEncryptionMethod = std::function<TBytes(const void* data, uint32_t& length)>;

// The 16 bytes that open every value written with a header.
const TBytes& EncDataHeaderTag();
// The random source of initialisation vectors and padding: the operating
// system's generator.
std::shared_ptr<IQbRandom> GetRandomGenerator();
// When set, values written with a 2-byte digest are accepted as well.
extern bool IgnoreInvalidHashLength;

class TNXEncryptor {
public:
  TNXEncryptor();
  virtual ~TNXEncryptor();
  TNXEncryptor(const TNXEncryptor&) = delete;
  TNXEncryptor& operator=(const TNXEncryptor&) = delete;

  TNXEncDataHeader DataHeader = TNXEncDataHeader::ehTagAndHash;
  TNXHashAlgorithm HashAlgorithm = TNXHashAlgorithm::haSHA1;
  TNXInvalidHashAction InvalidHashAction = TNXInvalidHashAction::ihFail;

  TNXEncryptionAlgorithm GetEncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  void SetEncryptionAlgorithm(TNXEncryptionAlgorithm value);
  const WideString& GetPassword() const { return FPassword; }
  void SetPassword(const WideString& value);
  void SetKey(const TBytes& key, size_t offset, size_t count);
  void SetKey(const void* key, size_t count);
  const TBytes& GetPasswordKey() const { return FPasswordKey; }

  virtual TBytes EncryptPassword(const TBytes& value);
  virtual TBytes DecryptPassword(const TBytes& value);
  AnsiString EncryptToHex(const WideString& value);
  WideString DecryptFromHex(const AnsiString& value);

  TBytes EncryptBytes(const void* data, uint32_t& length);
  Variant Encrypt(const void* data, uint16_t dataType, uint32_t& length);
  void Decrypt(void* data, uint16_t dataType, uint32_t& length,
               TNXDecryptedDataType& decryptedDataType);

protected:
  void Password2Key();
  void CheckEncryptor();
  // The key material the cipher takes (Key, else the head of PasswordKey).
  TBytes CipherKey() const;
  int32_t BlockSize() const;
  TBytes Digest(const TBytes& key, const uint8_t* data, size_t count, bool keyed);
  void KeyCipherForValue(const uint8_t* iv, bool perValueKey);
  bool DecryptHeaderValue(TBytes& buf, uint16_t dataType, uint32_t& length,
                          TNXDecryptedDataType& decryptedDataType);

  TNXEncryptionAlgorithm FEncryptionAlgorithm = TNXEncryptionAlgorithm::eaBlowfish;
  std::unique_ptr<TSymmetricAlgorithm> FCipher;
  WideString FPassword;
  TBytes FPasswordKey;
  TBytes FKey;
};

struct TNXEncryptorUtils {
  static TBytesEncryptionMethod BytesEncryptor(TNXEncryptor* encryptor);
  static TEncryptionMethod Encryptor(TNXEncryptor* encryptor);
  static TDecryptionMethod Decryptor(TNXEncryptor* encryptor);
};

}  // namespace ombrix
