/*
 * Computes keyed message authentication codes over a hash chosen by class reference. The
 * constructor derives two block-sized pads from the key; HashCore feeds the inner pad before the
 * first data, and HashFinal hashes the outer pad followed by the inner digest. One hash object
 * serves both passes, so each pass must begin from an initialised state.
 */
#include <cstring>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

namespace ombrix {

THMAC::THMAC(THashAlgorithmClassRef hashClass, const TBytes& key) {
  if (!hashClass || !hashClass->Create) throw Exception("Invalid input arguments");
  FHashAlgorithm = hashClass->Create();
  FBlockSize = FHashAlgorithm->Get_HashSize() > 32 ? 128 : 64;
  Key = key;
  FInnerPad.assign(static_cast<size_t>(FBlockSize), 0);
  FOuterPad.assign(static_cast<size_t>(FBlockSize), 0);
  TBytes work;
  if (key.size() > static_cast<size_t>(FBlockSize)) {
    FHashAlgorithm->Initialize();
    work = FHashAlgorithm->ComputeHash(key);
  } else {
    work = key;
  }
  // Zero-extends the key, or its digest, to a full block: a 20-byte key with a 64-byte block gains
  // 44 zeros.
  work.resize(static_cast<size_t>(FBlockSize), 0);
  for (int32_t i = 0; i < FBlockSize; ++i) {
    FInnerPad[static_cast<size_t>(i)] = work[static_cast<size_t>(i)] ^ 0x36;
    FOuterPad[static_cast<size_t>(i)] = work[static_cast<size_t>(i)] ^ 0x5C;
  }
  ct::SecureZero(work.data(), work.size());
  Initialize();
}

THMAC::~THMAC() {
  ct::SecureZero(FInnerPad.data(), FInnerPad.size());
  ct::SecureZero(FOuterPad.data(), FOuterPad.size());
  ct::SecureZero(Key.data(), Key.size());
}

int32_t THMAC::Get_HashSize() { return FHashAlgorithm->Get_HashSize(); }

THashAlgorithmClassRef THMAC::ClassType() const {
  static const THashAlgorithmClass cls{"THMAC", nullptr, nullptr};
  return &cls;
}

void THMAC::Initialize() {
  FHashAlgorithm->Initialize();
  FHashing = false;
  State = 0;
}

void THMAC::HashCore(const void* data, int32_t offset, int32_t count) {
  if (!FHashing) {
    FHashAlgorithm->TransformBlock(FInnerPad, 0, FBlockSize);
    FHashing = true;
  }
  // Output equals input at the same offset, so TransformBlock skips its copy and does not write
  // through the cast pointer.
  FHashAlgorithm->TransformBlock(data, offset, count, const_cast<void*>(data), offset);
}

TBytes THMAC::HashFinal() {
  if (!FHashing) {  // finishing without any HashCore call still keys the inner hash
    FHashAlgorithm->TransformBlock(FInnerPad, 0, FBlockSize);
  }
  FHashAlgorithm->TransformFinalBlock(nullptr, 0);
  TBytes inner = FHashAlgorithm->Hash;
  // TransformFinalBlock does not reset the hash, so without this call the outer pad would continue
  // the finished inner state.
  FHashAlgorithm->Initialize();
  FHashAlgorithm->TransformBlock(FOuterPad, 0, FBlockSize);
  FHashAlgorithm->TransformFinalBlock(inner, 0, static_cast<int32_t>(inner.size()));
  FHashing = false;
  return FHashAlgorithm->Hash;
}

}  // namespace ombrix
