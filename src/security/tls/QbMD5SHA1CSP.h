// The combined MD5 + SHA-1 digest of the SSL 3.0 to TLS 1.1 signatures and
// handshake hashes: 16 bytes of MD5 followed by 20 bytes of SHA-1. In SSL 3.0
// mode (IsTLS false) each half is finished through the SSL 3.0 handshake MAC
// with the master key.
#pragma once

#include <cstdint>

#include "runtime/NXSysUtils.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

class TMD5SHA1CryptoServiceProvider final : public THashAlgorithm {
public:
  TMD5SHA1CryptoServiceProvider() = default;
  ~TMD5SHA1CryptoServiceProvider() override;
  void SetMasterKey(const TBytes& key);
  void Initialize() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  int32_t GetHashSize() const override { return 36; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

  bool IsTLS = true;

private:
  THash_MD5 FMD5;
  THash_SHA1 FSHA1;
  TBytes FMasterKey;
};

}  // namespace ombrix
