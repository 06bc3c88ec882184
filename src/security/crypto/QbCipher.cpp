/*
 * Runs ECB, CBC, CTR and GCM over a block function supplied by the derived cipher. A key comes
 * first: InitBegin wipes the old state, the cipher expands its key, and InitEnd settles the IV and
 * marks the cipher ready. Data then passes through InternalEncodeBuffer or InternalDecodeBuffer,
 * which work in place and share FVector (IV or counter), FFeedback (CBC chain) and FScratch
 * (keystream block). In GCM the AAD hooks build FTag around the data loop, and the bulk hooks may
 * take over the leading whole blocks.
 */
#include "security/crypto/QbCipher.h"

#include <cstring>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

namespace {
void XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}
}  // namespace

TSymmetricAlgorithm::TSymmetricAlgorithm(TSymmetricAlgorithmClassRef cls) {
  // The class reference is an argument because the virtual ClassType cannot reach the derived
  // class while the base is being constructed.
  cls->GetContext(FBlockSize, FContextSize, FKeySizes);
  FKeySize = FKeySizes.MaxBits / 8;
  FVector.assign(static_cast<size_t>(FBlockSize), 0);
  FFeedback.assign(static_cast<size_t>(FBlockSize), 0);
  FScratch.assign(static_cast<size_t>(FBlockSize), 0);
  FTag.assign(16, 0);
}

TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  ct::SecureZero(FVector.data(), FVector.size());
  ct::SecureZero(FFeedback.data(), FFeedback.size());
  ct::SecureZero(FScratch.data(), FScratch.size());
  ct::SecureZero(FTag.data(), FTag.size());
}

void TSymmetricAlgorithm::Protect() {
  // The IV is wiped with the rest, so an IV set before InitBegin runs is lost. The mode, AAD and
  // received tag stay.
  ct::SecureZero(FVector.data(), FVector.size());
  ct::SecureZero(FFeedback.data(), FFeedback.size());
  ct::SecureZero(FScratch.data(), FScratch.size());
  ct::SecureZero(FTag.data(), FTag.size());
  FInitialized = false;
}

void TSymmetricAlgorithm::RaiseNotInitialized() const {
  throw Exception(Format("%s is not initialized. Set Key first", {ClassName()}));
}

void TSymmetricAlgorithm::SetMode(TCipherMode value) {
  if (value == FMode) return;
  if (value == TCipherMode::cmGCM) {
    if (FBlockSize % 16 != 0)
      throw Exception("GCM supports only symmetric block ciphers whose block size is 128 bits");
    FMode = value;
    if (FInitialized) InitAEAD();
    return;
  }
  FMode = value;
}

void TSymmetricAlgorithm::SetKey(const TBytes& key) {
  FKeySize = static_cast<int32_t>(key.size());
  // InitBegin has cleared FVector by the time InitEnd sees this pointer, so the cipher starts from
  // a zero IV until SetIV is called.
  Init(key, FVector.data());
}

bool TSymmetricAlgorithm::ValidKeySize(int32_t bits) const {
  // With 128 to 256 in steps of 64, 160 fails when v reaches 192, and 320 fails when v reaches
  // 320, one step past the maximum. A step of 0 allows the minimum alone.
  int32_t v = FKeySizes.MinBits;
  for (;;) {
    if (bits == v) return true;
    if (FKeySizes.StepBits <= 0) return false;
    v += FKeySizes.StepBits;
    if (v > bits || v >= FKeySizes.MaxBits + FKeySizes.StepBits) return false;
  }
}

void TSymmetricAlgorithm::InitBegin(int32_t size) {
  FInitialized = false;
  // Protect is virtual and so wipes the derived key schedule too. It runs before the length check,
  // which leaves the cipher unkeyed, not on its old key, when the length is refused.
  Protect();
  if (!ValidKeySize(size * 8))
    throw Exception(Format("Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes",
                           {ClassName(), FKeySizes.MinBits / 8, FKeySizes.MaxBits / 8}));
}

void TSymmetricAlgorithm::InitEnd(const uint8_t* iv) {
  // A null iv makes the encrypted zero block the IV, so the key schedule must be complete before
  // this call. An iv equal to FVector is already in place.
  if (!iv) {
    std::memset(FVector.data(), 0, FVector.size());
    Encode(FVector.data(), 0);
  } else if (iv != FVector.data()) {
    std::memcpy(FVector.data(), iv, FVector.size());
  }
  FFeedback = FVector;
  // InitAEAD may raise while this flag is false, so it is set first.
  FInitialized = true;
  if (FMode == TCipherMode::cmGCM) InitAEAD();
}

void TSymmetricAlgorithm::SetIV(const uint8_t* iv, int32_t offset, int32_t count) {
  if (GetOutputBlockSize() == 1 && count == 0) return;
  if (count <= 0 || count > FBlockSize || !iv) throw Exception("Invalid Initialization Vector");
  std::memcpy(FVector.data(), iv + offset, static_cast<size_t>(count));
  FFeedback = FVector;
}

void TSymmetricAlgorithm::ClearIV() {
  std::fill(FVector.begin(), FVector.end(), 0);
  std::fill(FFeedback.begin(), FFeedback.end(), 0);
  std::fill(FTag.begin(), FTag.end(), 0);
}

void TSymmetricAlgorithm::GenerateKey() {
  TBytes key(static_cast<size_t>(FKeySize));
  SystemRandomBytes(key.data(), key.size());
  SetKey(key);
  ct::SecureZero(key.data(), key.size());
}

void TSymmetricAlgorithm::GenerateIV() {
  TBytes iv(static_cast<size_t>(FBlockSize));
  SystemRandomBytes(iv.data(), iv.size());
  Set_IV(iv);
}

TBytes TSymmetricAlgorithm::GetAEADTag() const {
  if (FMode != TCipherMode::cmGCM) throw Exception("GCM mode must be used");
  return TBytes(FTag.begin(), FTag.begin() + 16);
}

void TSymmetricAlgorithm::SetReceivedTag(const uint8_t* data, int32_t offset, int32_t count) {
  if (count <= 0 || !data) FReceivedTag.clear();
  else FReceivedTag.assign(data + offset, data + offset + count);
}

void TSymmetricAlgorithm::IncVector() {
  // Big-endian step: 00 .. 01 FF becomes 00 .. 02 00. Byte 0 takes no carry, and a CtrBulk
  // override has to count the same way or its blocks would not match the plain loop.
  for (int32_t i = FBlockSize - 1; i >= 1; --i)
    if (++FVector[static_cast<size_t>(i)] != 0) break;
}

void TSymmetricAlgorithm::Done() {
  // CBC starts the next buffer from the IV again. In counter mode FVector is itself the counter,
  // so it stays where the last block left it.
  FScratch = FFeedback;
  FFeedback = FVector;
}

void TSymmetricAlgorithm::EncryptVectorIntoScratch() {
  std::memcpy(FScratch.data(), FVector.data(), FVector.size());
  Encode(FScratch.data(), 0);
}

void TSymmetricAlgorithm::InternalEncodeBuffer(uint8_t* data, int32_t count) {
  if (!FInitialized) RaiseNotInitialized();
  if (count <= 0 && FMode != TCipherMode::cmGCM) return;
  if (count < 0) count = 0;
  const size_t bs = static_cast<size_t>(FBlockSize);
  size_t n = static_cast<size_t>(count);
  // With 16-byte blocks, 20 bytes split into whole = 16 and tail = 4.
  size_t whole = n - n % bs, tail = n % bs;
  uint8_t* p = data;
  switch (FMode) {
    case TCipherMode::cmECB:
      for (size_t i = 0; i < whole; i += bs) Encode(p + i, 0);
      if (tail) {
        std::memcpy(FScratch.data(), p + whole, tail);
        Encode(FScratch.data(), static_cast<int32_t>(tail));
        std::memcpy(p + whole, FScratch.data(), tail);
      }
      break;
    case TCipherMode::cmCBC: {
      for (size_t i = 0; i < whole; i += bs) {
        XorInto(p + i, FFeedback.data(), bs);
        Encode(p + i, 0);
        std::memcpy(FFeedback.data(), p + i, bs);
      }
      if (tail) {
        // A short tail is XORed with the encrypted chain value, which keeps the length unchanged.
        // The new chain value does not depend on the tail's data, so decoding arrives at the same
        // one.
        FScratch = FFeedback;
        Encode(FScratch.data(), 0);
        XorInto(p + whole, FScratch.data(), tail);
        XorInto(FFeedback.data(), FScratch.data(), bs);
      }
      break;
    }
    case TCipherMode::cmCTR:
      for (size_t i = CtrBulk(p, whole / bs) * bs; i < whole; i += bs) {
        EncryptVectorIntoScratch();
        XorInto(p + i, FScratch.data(), bs);
        IncVector();
      }
      if (tail) {
        // The unused end of this keystream block is dropped, so a stream spread over several calls
        // must be cut at block boundaries.
        EncryptVectorIntoScratch();
        XorInto(p + whole, FScratch.data(), tail);
        IncVector();
      }
      break;
    case TCipherMode::cmGCM:
      // One call is one whole message. PrepareAAD must see the counter as SetIV left it, since
      // that value masks the tag; this is why the loop steps the counter before use, not after.
      PrepareAAD();
      for (size_t i = GcmBulk(p, whole / bs, true) * bs; i < whole; i += bs) {
        IncVector();
        EncryptVectorIntoScratch();
        XorInto(p + i, FScratch.data(), bs);
        // The hash covers ciphertext, so it follows the XOR here and comes before it when
        // decoding.
        CalcAAD(p + i, FBlockSize);
      }
      if (tail) {
        IncVector();
        EncryptVectorIntoScratch();
        XorInto(p + whole, FScratch.data(), tail);
        CalcAAD(p + whole, static_cast<int32_t>(tail));
      }
      EmitAAD(count);
      break;
  }
}

void TSymmetricAlgorithm::InternalDecodeBuffer(uint8_t* data, int32_t count) {
  if (!FInitialized) RaiseNotInitialized();
  if (count <= 0 && FMode != TCipherMode::cmGCM) return;
  if (count < 0) count = 0;
  const size_t bs = static_cast<size_t>(FBlockSize);
  size_t n = static_cast<size_t>(count);
  size_t whole = n - n % bs, tail = n % bs;
  uint8_t* p = data;
  switch (FMode) {
    case TCipherMode::cmECB:
      for (size_t i = 0; i < whole; i += bs) Decode(p + i, 0);
      if (tail) {
        std::memcpy(FScratch.data(), p + whole, tail);
        Encode(FScratch.data(), static_cast<int32_t>(tail));
        std::memcpy(p + whole, FScratch.data(), tail);
      }
      break;
    case TCipherMode::cmCBC: {
      TBytes c(bs);
      for (size_t i = 0; i < whole; i += bs) {
        // Decode overwrites the ciphertext that the next block needs as its chain value, so a copy
        // is kept.
        std::memcpy(c.data(), p + i, bs);
        Decode(p + i, 0);
        XorInto(p + i, FFeedback.data(), bs);
        std::memcpy(FFeedback.data(), c.data(), bs);
      }
      if (tail) {
        FScratch = FFeedback;
        // The tail is undone with the same keystream that encoding used, hence Encode and not
        // Decode.
        Encode(FScratch.data(), 0);
        XorInto(p + whole, FScratch.data(), tail);
        XorInto(FFeedback.data(), FScratch.data(), bs);
      }
      break;
    }
    case TCipherMode::cmCTR:
      InternalEncodeBuffer(data, count);
      break;
    case TCipherMode::cmGCM: {
      PrepareAAD();
      for (size_t i = GcmBulk(p, whole / bs, false) * bs; i < whole; i += bs) {
        CalcAAD(p + i, FBlockSize);
        IncVector();
        EncryptVectorIntoScratch();
        XorInto(p + i, FScratch.data(), bs);
      }
      if (tail) {
        CalcAAD(p + whole, static_cast<int32_t>(tail));
        IncVector();
        EncryptVectorIntoScratch();
        XorInto(p + whole, FScratch.data(), tail);
      }
      EmitAAD(count);
      // The length test comes first, so a missing or short tag fails without being read. The
      // buffer is already decrypted by now; on the exception the caller must discard it.
      bool ok = FReceivedTag.size() == 16 && ct::Equal(FReceivedTag.data(), FTag.data(), 16);
      if (!ok) throw Exception("Encrypted data is corrupt");
      break;
    }
  }
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* source, uint8_t* dest, int32_t size) {
  if (size > 0 && source != dest) std::memmove(dest, source, static_cast<size_t>(size));
  InternalEncodeBuffer(dest, size);
}

void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* source, int32_t srcOffset, int32_t dataSize,
                                       uint8_t* dest, int32_t dstOffset) {
  EncodeBuffer(source + srcOffset, dest + dstOffset, dataSize);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* source, uint8_t* dest, int32_t size) {
  if (size > 0 && source != dest) std::memmove(dest, source, static_cast<size_t>(size));
  InternalDecodeBuffer(dest, size);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* source, int32_t srcOffset, int32_t dataSize,
                                       uint8_t* dest, int32_t dstOffset) {
  DecodeBuffer(source + srcOffset, dest + dstOffset, dataSize);
}

void TSymmetricAlgorithm::CodeBuffer(uint8_t* buffer, int32_t size) {
  EncodeBuffer(buffer, buffer, size);
  Done();
}

ICryptoTransform* TSymmetricAlgorithm::CreateEncryptor() {
  // The result is this object, not a new one: it must not be deleted separately, and a later
  // CreateDecryptor changes the direction of pointers handed out before.
  FEncrypting = true;
  return this;
}

ICryptoTransform* TSymmetricAlgorithm::CreateDecryptor() {
  FEncrypting = false;
  return this;
}

namespace {
void CheckSlice(size_t size, int32_t offset, int32_t count) {
  // Signs are tested before the casts, and two non-negative 32-bit values cannot overflow the sum
  // in size_t.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) + static_cast<size_t>(count) > size)
    throw Exception("Invalid input arguments");
}
}  // namespace

void TSymmetricAlgorithm::TransformBlock(TBytes& data, int32_t offset, int32_t count) {
  CheckSlice(data.size(), offset, count);
  if (FEncrypting) InternalEncodeBuffer(data.data() + offset, count);
  else InternalDecodeBuffer(data.data() + offset, count);
}

int32_t TSymmetricAlgorithm::TransformBlock(const TBytes& input, int32_t inputOffset,
                                            int32_t inputCount, TBytes& output,
                                            int32_t outputOffset) {
  CheckSlice(input.size(), inputOffset, inputCount);
  CheckSlice(output.size(), outputOffset, inputCount);
  if (FEncrypting) EncodeBuffer(input.data(), inputOffset, inputCount, output.data(), outputOffset);
  else DecodeBuffer(input.data(), inputOffset, inputCount, output.data(), outputOffset);
  return inputCount;
}

void TSymmetricAlgorithm::TransformFinalBlock(TBytes& data, int32_t offset, int32_t count) {
  TransformBlock(data, offset, count);
}

}  // namespace ombrix
