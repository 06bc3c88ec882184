// Message digests: the hash base THashAlgorithm with its IHashTransform
// interface, MD2, MD4, MD5, SHA-1, SHA-224/256/384/512, BLAKE2b, and the
// RFC 2104 HMAC over any of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/NXSysUtils.h"

namespace ombrix {

// What callers that hash whole buffers see of a digest or HMAC object.
class IHashTransform {
public:
  virtual ~IHashTransform() = default;
  virtual TBytes ComputeHash(const TBytes& data) = 0;
  virtual TBytes ComputeHash(const void* data, int32_t offset, int32_t count) = 0;
  virtual int32_t Get_HashSize() = 0;
  int32_t HashSize() { return Get_HashSize(); }
};

class THashAlgorithm;

// The class reference of a digest: its name, its class-level digest size and
// its virtual constructor.
struct THashAlgorithmClass {
  const char* Name;
  int32_t (*GetHashSize)();
  std::unique_ptr<THashAlgorithm> (*Create)();
};
using THashAlgorithmClassRef = const THashAlgorithmClass*;

class THashAlgorithm : public IHashTransform {
public:
  ~THashAlgorithm() override;

  // Absorbs count bytes at data + offset; a null pointer or a count below 1
  // absorbs nothing.
  virtual void HashCore(const void* data, int32_t offset, int32_t count) = 0;
  // Pads, finishes and returns the digest (does not reset the state).
  virtual TBytes HashFinal() = 0;
  int32_t Get_HashSize() override { return GetHashSize(); }
  virtual void Initialize() = 0;
  virtual int32_t GetHashSize() const { return 0; }
  virtual THashAlgorithmClassRef ClassType() const = 0;

  void TransformBlock(const TBytes& data, int32_t offset, int32_t count);
  int32_t TransformBlock(const void* input, int32_t inputOffset, int32_t inputCount,
                         void* output, int32_t outputOffset);
  void TransformFinalBlock(const TBytes& data, int32_t offset, int32_t count);
  void TransformFinalBlock(const void* data, int32_t count);
  TBytes ComputeHash(const TBytes& data) override;
  TBytes ComputeHash(const void* data, int32_t offset, int32_t count) override;

  // The class reference of the base itself (digest size 0, no constructor).
  static THashAlgorithmClassRef ClassRef();

  TBytes Hash;      // the digest of the last finishing operation
  int32_t State = 0;  // 1 while blocks are being fed
};

class THash_MD2 final : public THashAlgorithm {
public:
  THash_MD2() { Initialize(); }
  ~THash_MD2() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int32_t GetHashSize() const override { return 16; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

private:
  void Transform(const uint8_t* block);
  uint8_t FBuffer[16];
  uint8_t FChecksum[16];
  uint8_t FX[48];
  uint32_t FCount;
};

// The 64-byte-block family (MD4, MD5, SHA-1, SHA-224, SHA-256). The byte
// counter is 64 bits wide, so inputs of 4 GiB and more are hashed correctly.
class THash_MD4 : public THashAlgorithm {
public:
  THash_MD4() { THash_MD4::Initialize(); }
  ~THash_MD4() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int32_t GetHashSize() const override { return 16; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

protected:
  virtual void Transform(const uint8_t* block);
  // The compression function over count consecutive 64-byte blocks.
  virtual void TransformBlocks(const uint8_t* blocks, size_t count);
  virtual TBytes Done();
  void ResetCounters();
  uint8_t FBuffer[64];
  uint64_t FCount;
  uint32_t FState[8];
};

class THash_MD5 : public THash_MD4 {
public:
  THash_MD5() { Initialize(); }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

protected:
  void Transform(const uint8_t* block) override;
};

// The big-endian padding and output shared by SHA-1 and SHA-2 (32-bit).
class THash_SHA : public THash_MD4 {
protected:
  TBytes Done() override;
};

class THash_SHA1 : public THash_SHA {
public:
  THash_SHA1() { THash_SHA1::Initialize(); }
  void Initialize() override;
  int32_t GetHashSize() const override { return 20; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

protected:
  void Transform(const uint8_t* block) override;
};

class THash_SHA2_256 : public THash_SHA {
public:
  THash_SHA2_256() { THash_SHA2_256::Initialize(); }
  void Initialize() override;
  int32_t GetHashSize() const override { return 32; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

protected:
  void Transform(const uint8_t* block) override;
  // The processor's SHA instructions where it has them.
  void TransformBlocks(const uint8_t* blocks, size_t count) override;

private:
  void PortableTransform(const uint8_t* block);
};

class THash_SHA2_224 : public THash_SHA2_256 {
public:
  THash_SHA2_224() { THash_SHA2_224::Initialize(); }
  void Initialize() override;
  int32_t GetHashSize() const override { return 28; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();
};

class THash_SHA2_512 : public THashAlgorithm {
public:
  THash_SHA2_512() { THash_SHA2_512::Initialize(); }
  ~THash_SHA2_512() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  int32_t GetHashSize() const override { return 64; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

protected:
  void Transform(const uint8_t* block);
  uint8_t FBuffer[128];
  uint64_t FState[8];
  uint64_t FCount;
};

class THash_SHA2_384 : public THash_SHA2_512 {
public:
  THash_SHA2_384() { THash_SHA2_384::Initialize(); }
  void Initialize() override;
  int32_t GetHashSize() const override { return 48; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();
};

// SHA-512/256 (FIPS 180-4): the SHA-512 rounds from their own initial
// values, cut to 32 bytes.
class THash_SHA2_512_256 : public THash_SHA2_512 {
public:
  THash_SHA2_512_256() { THash_SHA2_512_256::Initialize(); }
  void Initialize() override;
  int32_t GetHashSize() const override { return 32; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();
};

class THash_Blake2b : public THashAlgorithm {
public:
  THash_Blake2b() { THash_Blake2b::Initialize(); }
  ~THash_Blake2b() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  void Initialize() override;
  // The class answers 64 whatever DigestLength is.
  int32_t GetHashSize() const override { return 64; }
  THashAlgorithmClassRef ClassType() const override { return ClassRef(); }
  static THashAlgorithmClassRef ClassRef();

  // Sets the digest length (1 to 64 bytes) and reinitialises.
  void InitSize(int32_t length);
  // Keyed hashing: call after Initialize/InitSize and before any data. A key
  // longer than 64 bytes raises "Invalid input arguments".
  void SetKey(const TBytes& key);
  int32_t DigestLength() const { return FDigestLength; }

private:
  void Transform(const uint8_t* block, bool last);
  uint8_t FBuffer[128];
  int32_t FBufLen;
  uint64_t FCount;
  uint64_t FH[8];
  int32_t FDigestLength = 64;
};

// Keyed digests: the key as the caller gave it.
class TKeyedHashAlgorithm : public THashAlgorithm {
public:
  TBytes Key;
};

class THMAC final : public TKeyedHashAlgorithm {
public:
  // A null class raises "Invalid input arguments".
  THMAC(THashAlgorithmClassRef hashClass, const TBytes& key);
  ~THMAC() override;
  void HashCore(const void* data, int32_t offset, int32_t count) override;
  TBytes HashFinal() override;
  int32_t Get_HashSize() override;
  void Initialize() override;
  THashAlgorithmClassRef ClassType() const override;
  int32_t BlockSize() const { return FBlockSize; }

private:
  std::unique_ptr<THashAlgorithm> FHashAlgorithm;
  bool FHashing = false;
  TBytes FInnerPad;
  TBytes FOuterPad;
  int32_t FBlockSize = 64;
};

}  // namespace ombrix
