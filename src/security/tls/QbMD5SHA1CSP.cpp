/*
 * Feeds the same input to an MD5 and a SHA-1 state and joins both results into one digest. IsTLS
 * is read only when the digest is finished: if true, the plain hashes are taken, otherwise each
 * half goes through a keyed inner and outer hash using the stored master key. In that keyed mode
 * the key must be set before HashFinal, while the data can be hashed before the key is known.
 */
#include "security/tls/QbMD5SHA1CSP.h"

#include <memory>

namespace ombrix {

namespace {

// The SSL 3.0 handshake MAC of a running hash: H(key + pad2 + H(data + key + pad1)),
// the pads being 48 bytes for MD5 and 40 for SHA-1.
TBytes Ssl3HandshakeMac(THashAlgorithm& running, THashAlgorithm& outer, const TBytes& key, int32_t padLength) {
  const TBytes pad1(static_cast<size_t>(padLength), 0x36);
  const TBytes pad2(static_cast<size_t>(padLength), 0x5C);
  running.HashCore(key.data(), 0, static_cast<int32_t>(key.size()));
  running.HashCore(pad1.data(), 0, padLength);
  // The running state already holds the data, so key and pad1 land after it, as the inner hash
  // requires.
  const TBytes inner = running.HashFinal();
  outer.Initialize();
  outer.HashCore(key.data(), 0, static_cast<int32_t>(key.size()));
  outer.HashCore(pad2.data(), 0, padLength);
  outer.HashCore(inner.data(), 0, static_cast<int32_t>(inner.size()));
  return outer.HashFinal();
}

int32_t Size36() { return 36; }
std::unique_ptr<THashAlgorithm> Make() { return std::make_unique<TMD5SHA1CryptoServiceProvider>(); }

}  // namespace

THashAlgorithmClassRef TMD5SHA1CryptoServiceProvider::ClassRef() {
  static const THashAlgorithmClass cls{"TMD5SHA1CryptoServiceProvider", Size36, Make};
  return &cls;
}

TMD5SHA1CryptoServiceProvider::~TMD5SHA1CryptoServiceProvider() {
  // Writing through a volatile pointer keeps the compiler from dropping the wipe as dead stores.
  volatile uint8_t* p = FMasterKey.data();
  for (size_t i = 0; i < FMasterKey.size(); ++i) p[i] = 0;
}

void TMD5SHA1CryptoServiceProvider::SetMasterKey(const TBytes& key) { FMasterKey = key; }

void TMD5SHA1CryptoServiceProvider::Initialize() {
  FMD5.Initialize();
  FSHA1.Initialize();
}

void TMD5SHA1CryptoServiceProvider::HashCore(const void* data, int32_t offset, int32_t count) {
  FMD5.HashCore(data, offset, count);
  FSHA1.HashCore(data, offset, count);
}

TBytes TMD5SHA1CryptoServiceProvider::HashFinal() {
  TBytes md5, sha1;
  if (IsTLS) {
    md5 = FMD5.HashFinal();
    sha1 = FSHA1.HashFinal();
  } else {
    THash_MD5 outerMD5;
    THash_SHA1 outerSHA1;
    md5 = Ssl3HandshakeMac(FMD5, outerMD5, FMasterKey, 48);
    sha1 = Ssl3HandshakeMac(FSHA1, outerSHA1, FMasterKey, 40);
  }
  // MD5 comes first: 16 + 20 = 36 bytes, matching Size36.
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  return md5;
}

}  // namespace ombrix
