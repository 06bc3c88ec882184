// Symmetric ciphers: the base TSymmetricAlgorithm with the ECB, CBC, CTR and
// authenticated (GCM) modes, and the concrete ciphers AES (TCipher_Rijndael),
// DES, Triple-DES, Blowfish (with the bcrypt key schedule), RC2, RC4 and
// ChaCha20-Poly1305. Failures are plain exceptions with fixed texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/NXSysUtils.h"

namespace ombrix {

enum class TCipherMode : uint8_t { cmECB = 0, cmCBC = 1, cmCTR = 2, cmGCM = 3 };
enum class TPaddingMode : uint8_t { pmNone = 0, pmPKCS7 = 1, pmZeros = 2 };

struct TKeySizes {
  int32_t MaxBits = 0;
  int32_t MinBits = 0;
  int32_t StepBits = 0;
};

// What the layers that stream data through a keyed cipher see of it.
class ICryptoTransform {
public:
  virtual ~ICryptoTransform() = default;
  virtual void TransformBlock(TBytes& data, int32_t offset, int32_t count) = 0;
  virtual int32_t TransformBlock(const TBytes& input, int32_t inputOffset, int32_t inputCount,
                                 TBytes& output, int32_t outputOffset) = 0;
  virtual void TransformFinalBlock(TBytes& data, int32_t offset, int32_t count) = 0;
  virtual void SetIV(const uint8_t* iv, int32_t offset, int32_t count) = 0;
  virtual int32_t GetOutputBlockSize() = 0;
};

class TSymmetricAlgorithm;

// The class reference of a cipher: name, sizes and virtual constructor.
struct TSymmetricAlgorithmClass {
  const char* Name;
  void (*GetContext)(int32_t& blockSize, int32_t& contextSize, TKeySizes& keySizes);
  std::unique_ptr<TSymmetricAlgorithm> (*Create)();
};
using TSymmetricAlgorithmClassRef = const TSymmetricAlgorithmClass*;

class TSymmetricAlgorithm : public ICryptoTransform {
public:
  ~TSymmetricAlgorithm() override;
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;

  // ---- keying and IV
  void SetMode(TCipherMode value);
  TCipherMode Mode() const { return FMode; }
  void SetKey(const TBytes& key);
  void Set_IV(const TBytes& iv) { SetIV(iv.data(), 0, static_cast<int32_t>(iv.size())); }
  void SetIV(const uint8_t* iv, int32_t offset, int32_t count) override;
  void ClearIV();
  // A random key of KeySize bytes and a random IV of BlockSize bytes from
  // the operating system's generator.
  virtual void GenerateKey();
  virtual void GenerateIV();
  bool ValidKeySize(int32_t bits) const;
  bool Initialized() const { return FInitialized; }
  int32_t BlockSize() const { return FBlockSize; }
  int32_t KeySize() const { return FKeySize; }
  int32_t ContextSize() const { return FContextSize; }
  const TKeySizes& KeySizes() const { return FKeySizes; }
  TPaddingMode Padding = TPaddingMode::pmNone;
  TBytes IV() const { return TBytes(FVector.begin(), FVector.end()); }

  // ---- authenticated mode
  TBytes GetAEADTag() const;
  void SetReceivedTag(const uint8_t* data, int32_t offset, int32_t count);
  TBytes AAD;

  // ---- data (in place on the destination)
  void EncodeBuffer(const uint8_t* source, uint8_t* dest, int32_t size);
  void EncodeBuffer(const uint8_t* source, int32_t srcOffset, int32_t dataSize, uint8_t* dest,
                    int32_t dstOffset);
  void DecodeBuffer(const uint8_t* source, uint8_t* dest, int32_t size);
  void DecodeBuffer(const uint8_t* source, int32_t srcOffset, int32_t dataSize, uint8_t* dest,
                    int32_t dstOffset);
  // Encrypts in place and returns the chaining to the IV (CBC restarts from
  // the IV on every call).
  void CodeBuffer(uint8_t* buffer, int32_t size);
  ICryptoTransform* CreateEncryptor();
  ICryptoTransform* CreateDecryptor();

  // ---- ICryptoTransform
  void TransformBlock(TBytes& data, int32_t offset, int32_t count) override;
  int32_t TransformBlock(const TBytes& input, int32_t inputOffset, int32_t inputCount,
                         TBytes& output, int32_t outputOffset) override;
  void TransformFinalBlock(TBytes& data, int32_t offset, int32_t count) override;
  int32_t GetOutputBlockSize() override { return FBlockSize; }

  virtual TSymmetricAlgorithmClassRef ClassType() const = 0;
  const char* ClassName() const { return ClassType()->Name; }

  // ---- cipher hooks
  virtual void IncVector();
  virtual void Done();
  // Transforms the block at data in place; stream ciphers transform count
  // bytes (0 meaning BlockSize), block ciphers ignore count.
  virtual void Encode(uint8_t* data, int32_t count) = 0;
  virtual void Decode(uint8_t* data, int32_t count) = 0;
  virtual void Init(const TBytes& key, const uint8_t* iv) = 0;
  virtual void Protect();

protected:
  explicit TSymmetricAlgorithm(TSymmetricAlgorithmClassRef cls);
  virtual void InitAEAD() {}
  virtual void PrepareAAD() {}
  virtual void CalcAAD(const uint8_t* /*data*/, int32_t /*count*/) {}
  virtual void EmitAAD(int32_t /*count*/) {}
  // Processes whole blocks of one authenticated message in a faster way when
  // the cipher has one; returns the number of blocks done (0: none).
  virtual size_t GcmBulk(uint8_t* /*data*/, size_t /*blocks*/, bool /*encrypt*/) { return 0; }
  // The same for counter mode: whole blocks XORed with the encrypted
  // counters, the counter stepped after each (IncVector's steps).
  virtual size_t CtrBulk(uint8_t* /*data*/, size_t /*blocks*/) { return 0; }
  void InitBegin(int32_t size);
  void InitEnd(const uint8_t* iv);
  void InternalEncodeBuffer(uint8_t* data, int32_t count);
  void InternalDecodeBuffer(uint8_t* data, int32_t count);
  [[noreturn]] void RaiseNotInitialized() const;
  void EncryptVectorIntoScratch();

  TCipherMode FMode = TCipherMode::cmCBC;
  TKeySizes FKeySizes;
  int32_t FBlockSize = 0;
  int32_t FContextSize = 0;
  int32_t FKeySize = 0;
  bool FInitialized = false;
  TBytes FVector, FFeedback, FScratch, FTag, FReceivedTag;
  bool FEncrypting = true;
};

// AES of FIPS 197 (AES-NI when the processor has it, else a table-free
// constant-time software path) with the GCM hooks of SP 800-38D.
class TCipher_Rijndael final : public TSymmetricAlgorithm {
public:
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
  void Protect() override;
  void SetIV(const uint8_t* iv, int32_t offset, int32_t count) override;
  void IncVector() override;
  int32_t Rounds() const { return FRounds; }

protected:
  void InitAEAD() override;
  void PrepareAAD() override;
  void CalcAAD(const uint8_t* data, int32_t count) override;
  void EmitAAD(int32_t count) override;
  size_t GcmBulk(uint8_t* data, size_t blocks, bool encrypt) override;
  size_t CtrBulk(uint8_t* data, size_t blocks) override;

private:
  void GHashBlock(const uint8_t* block);  // X := (X ^ block) * H
  int32_t FRounds = 0;
  alignas(16) uint8_t FEncKeys[15 * 16];
  alignas(16) uint8_t FDecKeys[15 * 16];
  alignas(16) uint8_t FH[16];
  alignas(16) uint8_t FX[16];
  bool FHasAEAD = false;
};

class TCipher_Blowfish : public TSymmetricAlgorithm {
public:
  TCipher_Blowfish();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
  void Protect() override;

protected:
  explicit TCipher_Blowfish(TSymmetricAlgorithmClassRef cls);
  void LoadInitialTables();
  void XorKeyIntoP(const TBytes& key);
  void EncryptPair(uint32_t& l, uint32_t& r) const;
  void DecryptPair(uint32_t& l, uint32_t& r) const;
  uint32_t FS[4][256];
  uint32_t FP[18];
};

// Blowfish with little-endian block halves and the Eksblowfish key
// expansion of bcrypt.
class TCipher_BlowfishLE final : public TCipher_Blowfish {
public:
  TCipher_BlowfishLE();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
  void InitEx(const TBytes& key);
  void InitEx(const TBytes& key, const TBytes& salt);
};

// OpenSSH's bcrypt_pbkdf key derivation over TCipher_BlowfishLE and SHA-512.
TBytes BcryptPbkdf(const TBytes& password, const TBytes& salt, int32_t rounds, int32_t keyLength);

class TCipher_1DES : public TSymmetricAlgorithm {
public:
  TCipher_1DES();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
  void Protect() override;
  // The 16 round keys (as 32 words) of the DES key at key[keyOffset..+7].
  static void MakeKey(const uint8_t* key, uint32_t* schedule, bool reverse);
  static void DES_Func(uint8_t* block, const uint32_t* schedule);

protected:
  explicit TCipher_1DES(TSymmetricAlgorithmClassRef cls);
  uint32_t FSchedule[6][32];
};

class TCipher_3DES final : public TCipher_1DES {
public:
  TCipher_3DES();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
};

class TCipher_RC2 final : public TSymmetricAlgorithm {
public:
  TCipher_RC2();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override;
  void Init(const TBytes& key, const uint8_t* iv) override;
  void Protect() override;
  int32_t EffectiveBits = 0;

private:
  uint16_t FK[64];
};

class TCipher_RC4 final : public TSymmetricAlgorithm {
public:
  TCipher_RC4();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override { Encode(data, count); }
  void Init(const TBytes& key, const uint8_t* iv) override;
  void Done() override;
  void Protect() override;
  int32_t GetOutputBlockSize() override { return 1; }

private:
  uint8_t FS[256], FInitialS[256];
  uint8_t FI = 0, FJ = 0, FInitialI = 0, FInitialJ = 0;
};

class TCipher_Chacha20Poly1305 final : public TSymmetricAlgorithm {
public:
  TCipher_Chacha20Poly1305();
  static TSymmetricAlgorithmClassRef ClassRef();
  TSymmetricAlgorithmClassRef ClassType() const override { return ClassRef(); }
  void Encode(uint8_t* data, int32_t count) override;
  void Decode(uint8_t* data, int32_t count) override { Encode(data, count); }
  void Init(const TBytes& key, const uint8_t* iv) override;
  void SetIV(const uint8_t* iv, int32_t offset, int32_t count) override;
  void IncVector() override;
  void Protect() override;

protected:
  void PrepareAAD() override;
  void CalcAAD(const uint8_t* data, int32_t count) override;
  void EmitAAD(int32_t count) override;

private:
  void PolyBlocks(const uint8_t* data, size_t count);
  uint32_t FR[5], FH[5], FPad[4];
};

}  // namespace ombrix
