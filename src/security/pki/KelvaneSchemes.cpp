/*
 * Signs, verifies, encrypts and decrypts with TQbKey, and builds and checks the padded blocks that
 * RSA needs for it. The public operations check availability, key kind and required numbers, take
 * the item lock and then branch on the algorithm. An RSA signature runs from hash to padded block
 * to private power and is verified before it is returned; encryption pads and applies the public
 * power, and decryption reverses this. DSA is computed here on big integers, while elliptic-curve
 * work is passed to the key's curve object. Encoder and decoder of each padding share one byte
 * layout and must change together.
 */
#include "security/pki/KelvaneSchemes.h"

#include <cstring>
#include <mutex>

#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKey.h"

namespace ombrix {
namespace {

using TLock = std::unique_lock<std::recursive_mutex>;

// Length failures while signing and decrypting are raised through this too, so the error code does
// not prove that the caller was encrypting.
[[noreturn]] void EncryptingError(const char* why) {
  RaiseQbErrorFmt(TQbErrorCode::seErrorEncryptingData, {why});
}

// One error without detail for every malformed padding, so the caller cannot tell which check
// failed.
[[noreturn]] void CorruptPadding() { RaiseQbError(TQbErrorCode::seIPCorruptData); }

IQbRandom* RequireRandom(IQbRandom* random) {
  if (!random) throw Exception("Internal Error");
  return random;
}

TBytes Digest(TQbHashAlgorithm alg, const TBytes& data) { return CipherFactory::CreateHash(alg)->ComputeHash(data); }

// H = Hash(8 zero bytes || mHash || salt) of RFC 8017 section 9.1.
TBytes PSSHash(TQbHashAlgorithm alg, const TBytes& mHash, const uint8_t* salt, size_t saltLen) {
  auto h = CipherFactory::CreateHash(alg);
  const uint8_t zeros[8] = {};
  h->HashCore(zeros, 0, 8);
  h->HashCore(mHash.data(), 0, static_cast<int32_t>(mHash.size()));
  h->HashCore(salt, 0, static_cast<int32_t>(saltLen));
  return h->HashFinal();
}

// The mask's length sets how many bytes change, so dst must have at least that many. Applying the
// same mask twice restores the data, which is how the decoders undo it.
void XorInto(uint8_t* dst, const TBytes& mask) {
  for (size_t i = 0; i < mask.size(); ++i) dst[i] ^= mask[i];
}

// The byte count of a modulus and of its PSS encoded message (emBits =
// modBits - 1): for a modulus of 8n + 1 bits the message is one byte shorter
// than the block, whose first byte is then zero.
int32_t ByteLen(int32_t bits) { return (bits + 7) / 8; }

// a * b mod m (ModMul needs a modulus prepared for Barrett reduction).
TBigInteger MulMod(const TBigInteger& a, const TBigInteger& b, const TBigInteger& m) { return a.Mul(b).Mod_(m); }

bool IsPresent(const std::unique_ptr<TBigInteger>& v) { return v != nullptr; }

}  // namespace

// ---------------------------------------------------------------- block formats

TBytes TQbRSAScheme::MGF1(const TBytes& seed, int32_t length, TQbHashAlgorithm hash) {
  // The output is Hash(seed || counter) for counters 0, 1, 2 and so on, joined and cut to length.
  // With a 32-byte hash and length 70, three rounds contribute 32, 32 and 6 bytes.
  TBytes out;
  if (length <= 0) return out;
  out.reserve(static_cast<size_t>(length));
  auto h = CipherFactory::CreateHash(hash);
  for (uint32_t counter = 0; out.size() < static_cast<size_t>(length); ++counter) {
    // The counter is hashed as four bytes, most significant first, whatever the byte order of the
    // machine.
    const uint8_t c[4] = {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                          static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
    h->Initialize();
    h->HashCore(seed.data(), 0, static_cast<int32_t>(seed.size()));
    h->HashCore(c, 0, 4);
    const TBytes d = h->HashFinal();
    const size_t take = std::min(d.size(), static_cast<size_t>(length) - out.size());
    out.insert(out.end(), d.begin(), d.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

TBytes TQbRSAScheme::GetAlgASNId(TQbHashAlgorithm hash) {
  // SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING header }.
  auto prefix = [](std::initializer_list<uint8_t> oid, uint8_t digestLen) {
    // The OID with its two-byte header plus the two-byte NULL. For SHA-256 that is 9 + 4 = 13, and
    // the outer length is 2 + 13 + 2 + 32 = 49. The largest outer length, 81 for SHA-512, still
    // fits the one-byte DER form, which ends at 127.
    const uint8_t algLen = static_cast<uint8_t>(oid.size() + 2 + 2);
    TBytes b{0x30, static_cast<uint8_t>(2 + algLen + 2 + digestLen), 0x30, algLen, 0x06,
             static_cast<uint8_t>(oid.size())};
    b.insert(b.end(), oid.begin(), oid.end());
    b.insert(b.end(), {0x05, 0x00, 0x04, digestLen});
    return b;
  };
  switch (hash) {
    // No prefix: a PKCS1 block then carries the caller's bytes as they are.
    case TQbHashAlgorithm::haNone: return {};
    case TQbHashAlgorithm::haSHA1: return prefix({0x2B, 0x0E, 0x03, 0x02, 0x1A}, 20);
    case TQbHashAlgorithm::haSHA2_256:
      return prefix({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 32);
    case TQbHashAlgorithm::haSHA2_512:
      return prefix({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 64);
    case TQbHashAlgorithm::haSHA2_224:
      return prefix({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 28);
    case TQbHashAlgorithm::haSHA2_384:
      return prefix({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 48);
    case TQbHashAlgorithm::haMD5: return prefix({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05}, 16);
    case TQbHashAlgorithm::haMD4: return prefix({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x04}, 16);
    case TQbHashAlgorithm::haMD2: return prefix({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02}, 16);
  }
  RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
}

TBytes TQbRSAScheme::EncodeHashWithPad(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding,
                                       int32_t modBits, const TQbPSSParams& pss, IQbRandom* random) {
  // Required even for PKCS1 padding, which draws no random bytes.
  RequireRandom(random);
  const int32_t k = ByteLen(modBits);
  if (padding == TQbPaddingMode::pmPKCS1) {
    TBytes t = GetAlgASNId(hashAlgorithm);
    t.insert(t.end(), hash.begin(), hash.end());
    // The 11 bytes are 00 01, at least eight FF and a 00 separator. With a 2048-bit modulus and
    // SHA-256, k is 256 and t is 51 bytes, which leaves 202 bytes of FF.
    if (k - static_cast<int32_t>(t.size()) < 11) EncryptingError("Message too long");
    TBytes block(static_cast<size_t>(k), 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    block[static_cast<size_t>(k) - t.size() - 1] = 0x00;
    std::memcpy(block.data() + (static_cast<size_t>(k) - t.size()), t.data(), t.size());
    return block;
  }
  if (padding != TQbPaddingMode::pmPSS) RaiseQbError(TQbErrorCode::seImproperPaddingMode);
  const int32_t emBits = modBits - 1;
  const int32_t emLen = ByteLen(emBits);
  const int32_t hLen = CipherFactory::GetHashSize(hashAlgorithm);
  const int32_t sLen = pss.SaltLength;
  CipherFactory::CreateHash(hashAlgorithm);  // haNone raises here
  // The two extra bytes are the 0x01 before the salt and the 0xBC at the end. A 1024-bit modulus
  // with a 64-byte hash and a 64-byte salt needs 130 bytes but has 128, so it is refused.
  if (sLen < 0 || emLen < sLen + hLen + 2) EncryptingError("Invalid salt length");
  const TBytes salt = random->RandomBytes(sLen);
  const TBytes h = PSSHash(hashAlgorithm, hash, salt.data(), salt.size());
  // With a 2048-bit modulus, a 32-byte hash and a 32-byte salt, dbLen is 223: zeros up to index
  // 189, 0x01 at 190, salt at 191 to 222, the hash h at 223 to 254 and 0xBC at 255.
  const int32_t dbLen = emLen - hLen - 1;
  TBytes block(static_cast<size_t>(k), 0);
  uint8_t* em = block.data() + (k - emLen);
  em[dbLen - sLen - 1] = 0x01;
  if (sLen > 0) std::memcpy(em + (dbLen - sLen), salt.data(), salt.size());
  XorInto(em, MGF1(h, dbLen, pss.MGFHashAlgorithm));
  // Must follow the masking, which fills these bits again. For 2048 bits the mask is 0x7F; the
  // cleared top bit keeps the block's value below the modulus.
  em[0] &= static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  std::memcpy(em + dbLen, h.data(), h.size());
  em[emLen - 1] = 0xBC;
  return block;
}

bool TQbRSAScheme::VerifyHashWithPad(const TBytes& hash, const TBytes& block, TQbHashAlgorithm hashAlgorithm,
                                     TQbPaddingMode padding, int32_t modBits, const TQbPSSParams& pss) {
  const int32_t k = ByteLen(modBits);
  if (padding == TQbPaddingMode::pmPKCS1) {
    // The length test comes first so that the two header bytes exist when they are read. A bad
    // header raises, whereas a block that merely differs returns false; RSAVerifyHash turns both
    // into false.
    if (block.size() < 12 || block[0] != 0x00 || block[1] != 0x01) CorruptPadding();
    // The block must be exactly the one this hash encodes to.
    TBytes t = GetAlgASNId(hashAlgorithm);
    t.insert(t.end(), hash.begin(), hash.end());
    if (k - static_cast<int32_t>(t.size()) < 11 || block.size() != static_cast<size_t>(k)) return false;
    TBytes expected(static_cast<size_t>(k), 0xFF);
    expected[0] = 0x00;
    expected[1] = 0x01;
    expected[static_cast<size_t>(k) - t.size() - 1] = 0x00;
    std::memcpy(expected.data() + (static_cast<size_t>(k) - t.size()), t.data(), t.size());
    // Comparing whole blocks instead of parsing the received one means that shortened padding or
    // extra bytes after the hash cannot pass.
    return ct::Equal(expected, block);
  }
  if (padding != TQbPaddingMode::pmPSS) RaiseQbError(TQbErrorCode::seImproperPaddingMode);
  const int32_t emBits = modBits - 1;
  const int32_t emLen = ByteLen(emBits);
  const int32_t hLen = CipherFactory::GetHashSize(hashAlgorithm);
  const int32_t sLen = pss.SaltLength;
  if (hLen == 0 || sLen < 0) return false;
  if (block.size() != static_cast<size_t>(k) || emLen < sLen + hLen + 2) CorruptPadding();
  // Runs once for a modulus of 8n + 1 bits, where the block has a leading zero byte, and otherwise
  // not at all.
  for (int32_t i = 0; i < k - emLen; ++i)
    if (block[static_cast<size_t>(i)] != 0) return false;
  const uint8_t* em = block.data() + (k - emLen);
  if (em[emLen - 1] != 0xBC) return false;
  const uint8_t topMask = static_cast<uint8_t>(0xFF >> (8 * emLen - emBits));
  // The encoder cleared these bits after masking, so a set bit shows the block was not made by
  // this format.
  if (em[0] & ~topMask) return false;
  const int32_t dbLen = emLen - hLen - 1;
  const TBytes h(em + dbLen, em + dbLen + hLen);
  TBytes db(em, em + dbLen);
  XorInto(db.data(), MGF1(h, dbLen, pss.MGFHashAlgorithm));
  // Unmasking puts mask bits into the positions the encoder had cleared; they are dropped before
  // the zero check below.
  db[0] &= topMask;
  // The position of the 0x01 follows from the configured salt length and is not searched for, so a
  // signature made with another salt length fails.
  for (int32_t i = 0; i < dbLen - sLen - 1; ++i)
    if (db[static_cast<size_t>(i)] != 0) return false;
  if (db[static_cast<size_t>(dbLen - sLen - 1)] != 0x01) return false;
  const TBytes h2 = PSSHash(hashAlgorithm, hash, db.data() + (dbLen - sLen), static_cast<size_t>(sLen));
  return ct::Equal(h, h2);
}

TBytes TQbRSAScheme::EncodeWithPad(const TBytes& data, TQbPaddingMode padding, int32_t k,
                                   TQbOAEPParams& oaep, IQbRandom* random) {
  RequireRandom(random);
  const int32_t mLen = static_cast<int32_t>(data.size());
  switch (padding) {
    case TQbPaddingMode::pmPKCS2: {
      // Leaves room for at least eight random bytes; a 256-byte modulus takes up to 245 bytes of
      // data.
      if (k - mLen < 11) EncryptingError("Message too long");
      TBytes block(static_cast<size_t>(k), 0);
      block[1] = 0x02;
      const int32_t psLen = k - mLen - 3;
      random->Random(block.data(), 2, psLen);
      // Each zero is redrawn because DecodePad takes the first zero byte after the header as the
      // separator. The byte at 2 + psLen stays zero from the initial fill and is that separator.
      for (int32_t i = 2; i < 2 + psLen; ++i)
        while (block[static_cast<size_t>(i)] == 0) random->Random(block.data(), i, 1);
      if (mLen > 0) std::memcpy(block.data() + (k - mLen), data.data(), data.size());
      return block;
    }
    case TQbPaddingMode::pmOAEP: {
      const int32_t hLen = CipherFactory::GetHashSize(oaep.GetHashAlgorithm());
      if (hLen == 0) RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
      // With a 256-byte modulus and a 32-byte hash the limit is 256 - 66 = 190 bytes.
      if (k - mLen < 2 * hLen + 2) EncryptingError("Message too long");
      const int32_t dbLen = k - hLen - 1;
      TBytes db(static_cast<size_t>(dbLen), 0);
      const TBytes lHash = oaep.GetEmptyStrHash();
      std::memcpy(db.data(), lHash.data(), lHash.size());
      // Zeros fill the gap between lHash and this marker. At the maximum message length the gap is
      // empty: 223 - 190 - 1 = 32, directly after a 32-byte lHash.
      db[static_cast<size_t>(dbLen - mLen - 1)] = 0x01;
      if (mLen > 0) std::memcpy(db.data() + (dbLen - mLen), data.data(), data.size());
      TBytes seed = random->RandomBytes(hLen);
      // The order matters: the data is masked with the plain seed, then the seed with the masked
      // data. DecodePad can therefore recover the seed first and the data from it.
      XorInto(db.data(), MGF1(seed, dbLen, oaep.MGFHashAlgorithm));
      XorInto(seed.data(), MGF1(db, hLen, oaep.MGFHashAlgorithm));
      // The first byte stays zero, which keeps the block's value below the modulus.
      TBytes block(static_cast<size_t>(k), 0);
      std::memcpy(block.data() + 1, seed.data(), seed.size());
      std::memcpy(block.data() + 1 + hLen, db.data(), db.size());
      return block;
    }
    case TQbPaddingMode::pmNone:
      // Without padding the data is the block itself, so it must fill it exactly; Encrypt still
      // refuses a value not below the modulus.
      if (mLen != k) EncryptingError("Invalid message length");
      return data;
    default: RaiseQbError(TQbErrorCode::seImproperPaddingMode);
  }
}

TBytes TQbRSAScheme::DecodePad(const TBytes& block, TQbPaddingMode padding, TQbOAEPParams& oaep) {
  const size_t n = block.size();
  switch (padding) {
    case TQbPaddingMode::pmPKCS2: {
      if (n < 12) CorruptPadding();
      // 0x00 0x02, at least eight non-zero padding bytes, a zero separator.
      uint32_t good = ct::IsZeroMask(block[0]) & ct::IsZeroMask(block[1] ^ 0x02u);
      // Masks are all ones for true and zero for false. The loop reads the whole block wherever
      // the separator lies, so its running time does not reveal the position.
      uint32_t looking = ~0u;
      uint32_t sep = 0;
      for (size_t i = 2; i < n; ++i) {
        const uint32_t zero = ct::IsZeroMask(block[i]);
        sep = ct::Select(looking & zero, static_cast<uint32_t>(i), sep);
        looking &= ~zero;
      }
      // A mask still set here means that no zero byte was found. The next step relies on unsigned
      // wraparound: a separator at 9 gives 0xFFFFFFFF, whose top bit clears good, while 10 gives 0
      // and passes.
      good &= ~looking;
      // sep >= 10: the separator follows at least eight padding bytes.
      good &= ~ct::IsZeroMask(((sep - 10u) >> 31) ^ 1u);
      if (!good) CorruptPadding();
      // A separator in the last byte gives an empty message.
      return TBytes(block.begin() + static_cast<std::ptrdiff_t>(sep) + 1, block.end());
    }
    case TQbPaddingMode::pmOAEP: {
      const size_t hLen = static_cast<size_t>(CipherFactory::GetHashSize(oaep.GetHashAlgorithm()));
      if (hLen == 0) RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
      if (n < 2 * hLen + 2) CorruptPadding();
      const TBytes lHash = oaep.GetEmptyStrHash();
      // The block is one zero byte, the masked seed of hLen bytes and the masked data. The seed's
      // mask comes from the still masked data, so the seed is restored first.
      const TBytes maskedDB(block.begin() + static_cast<std::ptrdiff_t>(1 + hLen), block.end());
      TBytes seed(block.begin() + 1, block.begin() + static_cast<std::ptrdiff_t>(1 + hLen));
      XorInto(seed.data(), MGF1(maskedDB, static_cast<int32_t>(hLen), oaep.MGFHashAlgorithm));
      TBytes db = maskedDB;
      XorInto(db.data(), MGF1(seed, static_cast<int32_t>(db.size()), oaep.MGFHashAlgorithm));
      uint32_t good = ct::IsZeroMask(block[0]);
      // A wrong hash is only recorded here. The scan still runs, and all failures end in the same
      // error after it.
      good &= ct::Equal(db.data(), lHash.data(), hLen) ? ~0u : 0u;
      // Zero bytes up to a 0x01; any other byte before it is an error.
      uint32_t looking = ~0u;
      uint32_t one = 0;
      uint32_t invalid = 0;
      for (size_t i = hLen; i < db.size(); ++i) {
        const uint32_t zero = ct::IsZeroMask(db[i]);
        const uint32_t isOne = ct::IsZeroMask(db[i] ^ 0x01u);
        one = ct::Select(looking & isOne, static_cast<uint32_t>(i), one);
        // looking drops at the first nonzero byte, so this catches the case where that byte is not
        // 0x01.
        invalid |= looking & ~zero & ~isOne;
        looking &= zero;
      }
      good &= ~looking & ~invalid;
      ct::SecureZero(seed.data(), seed.size());
      if (!good) {
        ct::SecureZero(db.data(), db.size());
        CorruptPadding();
      }
      // The message is copied out before the buffer that held it is cleared.
      TBytes m(db.begin() + static_cast<std::ptrdiff_t>(one) + 1, db.end());
      ct::SecureZero(db.data(), db.size());
      return m;
    }
    case TQbPaddingMode::pmNone: return block;
    default: RaiseQbError(TQbErrorCode::seImproperPaddingMode);
  }
}

// ---------------------------------------------------------------- key operations

TBytes TQbKey::Sign(const TBytes& data, TQbHashAlgorithm hash, TQbPaddingMode padding) {
  // With haNone the data is taken as an already computed hash.
  const TBytes h = hash == TQbHashAlgorithm::haNone ? data : Digest(hash, data);
  return SignHash(h, hash, padding);
}

bool TQbKey::VerifySign(const TBytes& data, const TBytes& signature, TQbHashAlgorithm hash,
                        TQbPaddingMode padding) {
  const TBytes h = hash == TQbHashAlgorithm::haNone ? data : Digest(hash, data);
  return VerifyHashSign(h, signature, hash, padding);
}

// Numbers handed in through TQbKeyUtils are not checked there: a key that
// lacks what an operation needs is broken.
void TQbKey::CheckNumbers(bool needPrivate) const {
  // Runs before the arithmetic dereferences these pointers. A Q of fewer than two bits would be 0
  // or 1 and leave no usable range for the DSA secret. Curve keys are checked in ECSignHash and
  // ECVerifyHash instead.
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaRSA:
      if (!FRSAData.PubExp || !FRSAData.PubMod || FRSAData.PubMod->IsNegativeOrZero()) RaiseError();
      // D is required even when the key has the prime factors and their exponents.
      if (needPrivate && !FRSAData.D) RaiseError();
      break;
    case TQbAsymmetricAlgorithm::aaDSA:
      if (!FDSAData.G || !FDSAData.P || !FDSAData.Q || !FDSAData.Y || FDSAData.Q->BitCount() < 2 ||
          FDSAData.P->IsNegativeOrZero())
        RaiseError();
      if (needPrivate && !FDSAData.X) RaiseError();
      break;
    case TQbAsymmetricAlgorithm::aaEC: break;
  }
}

TBytes TQbKey::SignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding) {
  CheckAvailable();
  // Tested before CheckNumbers, so a public key is reported as unable to sign and not as broken.
  if (!GetIsPrivate()) RaiseQbError(TQbErrorCode::seCannotSignData);
  CheckNumbers(true);
  TLock lock(ItemLock());
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: return DSASignHash(hash);
    case TQbAsymmetricAlgorithm::aaRSA: return RSASignHash(hash, hashAlgorithm, padding);
    case TQbAsymmetricAlgorithm::aaEC: return ECSignHash(hash);
  }
  // Reached only if the algorithm holds a value outside the three cases.
  RaiseQbError(TQbErrorCode::seInternalError);
}

bool TQbKey::VerifyHashSign(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                            TQbPaddingMode padding) {
  CheckAvailable();
  CheckNumbers(false);
  TLock lock(ItemLock());
  switch (FAlgorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: return DSAVerifyHash(hash, signature);
    case TQbAsymmetricAlgorithm::aaRSA: return RSAVerifyHash(hash, signature, hashAlgorithm, padding);
    case TQbAsymmetricAlgorithm::aaEC: return ECVerifyHash(hash, signature);
  }
  RaiseQbError(TQbErrorCode::seInternalError);
}

namespace {

// Signing and encryption accept separate padding modes; a mode of the other kind is refused before
// any computation. DSA and curve keys ignore the mode.
void CheckSignPadding(TQbPaddingMode padding) {
  if (padding != TQbPaddingMode::pmPKCS1 && padding != TQbPaddingMode::pmPSS)
    RaiseQbError(TQbErrorCode::seImproperPaddingMode);
}

void CheckEncryptionKey(TQbAsymmetricAlgorithm alg, TQbPaddingMode padding) {
  if (alg == TQbAsymmetricAlgorithm::aaDSA) RaiseQbError(TQbErrorCode::seDSACannotEncrypt);
  if (alg == TQbAsymmetricAlgorithm::aaEC) RaiseQbError(TQbErrorCode::seECCannotEncrypt);
  if (padding != TQbPaddingMode::pmPKCS2 && padding != TQbPaddingMode::pmOAEP && padding != TQbPaddingMode::pmNone)
    RaiseQbError(TQbErrorCode::seImproperPaddingMode);
}

}  // namespace

TBytes TQbKey::RSASignHash(const TBytes& hash, TQbHashAlgorithm hashAlgorithm, TQbPaddingMode padding) {
  CheckSignPadding(padding);
  const TBytes block = TQbRSAScheme::EncodeHashWithPad(hash, hashAlgorithm, padding, GetBitCount(), *FPSSParams,
                                                       KelvaneRandom());
  TBytes signature = RSAPrivateModPow(block);
  // A faulty private computation must never leave the key: every new
  // signature is checked with the public key.
  if (!RSAVerifyHash(hash, signature, hashAlgorithm, padding))
    RaiseQbErrorFmt(TQbErrorCode::seErrorSigningData, {"the signature does not verify"});
  return signature;
}

bool TQbKey::RSAVerifyHash(const TBytes& hash, const TBytes& signature, TQbHashAlgorithm hashAlgorithm,
                           TQbPaddingMode padding) {
  CheckSignPadding(padding);
  // Exactly k bytes, and a value below the modulus.
  if (signature.size() != static_cast<size_t>(GetKeySize())) return false;
  // A signature s and s + n give the same public power, so without this limit one signature would
  // have several accepted forms.
  if (!TBigInteger(signature).Less(*FRSAData.PubMod)) return false;
  // An EQbError while opening the block, such as corrupt padding, means an invalid signature and
  // is answered with false. An improper padding mode still raises, because it is checked before
  // the try.
  try {
    const TBytes block = RSAPublicModPow(signature);
    return TQbRSAScheme::VerifyHashWithPad(hash, block, hashAlgorithm, padding, GetBitCount(), *FPSSParams);
  } catch (const EQbError&) {
    return false;
  }
}

TBytes TQbKey::Encrypt(const TBytes& data, TQbPaddingMode padding) {
  CheckAvailable();
  CheckEncryptionKey(FAlgorithm, padding);
  CheckNumbers(false);
  TLock lock(ItemLock());
  const TBytes block = TQbRSAScheme::EncodeWithPad(data, padding, GetKeySize(), *FOAEPParams, KelvaneRandom());
  // Matters for pmNone, where the caller supplies every byte; the padded formats start with a zero
  // byte.
  if (!TBigInteger(block).Less(*FRSAData.PubMod)) EncryptingError("Message representative out of range");
  return RSAPublicModPow(block);
}

TBytes TQbKey::Decrypt(const TBytes& data, TQbPaddingMode padding) {
  CheckAvailable();
  CheckEncryptionKey(FAlgorithm, padding);
  if (!GetIsPrivate()) RaiseQbError(TQbErrorCode::seCannotDecryptData);
  CheckNumbers(true);
  // Ciphertext must have the full key size, leading zeros included: 256 bytes for a 2048-bit key.
  if (data.size() != static_cast<size_t>(GetKeySize())) EncryptingError("Invalid message length");
  TLock lock(ItemLock());
  if (!TBigInteger(data).Less(*FRSAData.PubMod)) EncryptingError("Message representative out of range");
  TBytes block = RSAPrivateModPow(data);
  TBytes m = TQbRSAScheme::DecodePad(block, padding, *FOAEPParams);
  // The block still holds the plaintext, so it is wiped once DecodePad has copied the message out.
  ct::SecureZero(block.data(), block.size());
  return m;
}

TBytes TQbKey::RSAPublicModPow(const TBytes& data) const {
  const TBigInteger c(data);
  // The result is written at full key size, because the block formats expect their leading zero
  // byte at index 0.
  return c.ModPow(*FRSAData.PubExp, *FRSAData.PubMod).GetBytes(GetKeySize());
}

TBytes TQbKey::RSAPrivateModPow(const TBytes& data) const {
  const TQbRSAData& k = FRSAData;
  const TBigInteger& n = *k.PubMod;
  // Blinding: the exponentiations see c * r^e for a fresh random r, never
  // the input itself, so their timing tells nothing about it.
  IQbRandom* random = RequireRandom(KelvaneRandom());
  TBigInteger r;
  TBigInteger rInv;
  // r needs an inverse modulo n to be removed again, so a value sharing a factor with n is drawn
  // anew.
  for (;;) {
    r = RandomBigIntegerBelow(n, random);
    if (r.GCD(n).Equal(TBigInteger(1))) break;
  }
  rInv = r.ModInverse(n);
  const TBigInteger c = MulMod(TBigInteger(data), r.ModPow(*k.PubExp, n), n);
  TBigInteger m;
  // The faster path through both primes needs all five values; if one is missing, the plain
  // exponent D is used.
  if (IsPresent(k.P) && IsPresent(k.Q) && IsPresent(k.U) && IsPresent(k.DP) && IsPresent(k.DQ)) {
    const TBigInteger m1 = c.ModPow(*k.DP, *k.P);
    const TBigInteger m2 = c.ModPow(*k.DQ, *k.Q);
    // Joins the two halves; U must be the inverse of Q modulo P. For P = 5, Q = 11, U = 1 and
    // halves 2 and 6, the difference -4 reduces to h = 1, and 6 + 1 * 11 = 17 has both remainders.
    // Mod_ has to give a non-negative result for this.
    const TBigInteger h = k.U->Mul(m1.Minus(m2)).Mod_(*k.P);
    m = m2.Add(h.Mul(*k.Q));
  } else {
    m = c.ModPow(*k.D, n);
  }
  // The power of c * r^e is the wanted result times r, so multiplying by rInv removes the
  // blinding.
  return MulMod(m, rInv, n).GetBytes(GetKeySize());
}

// DSA (FIPS 186-4 section 4.6): the leftmost bitlen(Q) bits of the hash, a
// uniform secret in 1 .. Q - 1 for every signature, and r || s with each
// half as long as the hash (at least as long as Q).
namespace {

TBigInteger DSAHashValue(const TBytes& hash, const TBigInteger& q) {
  TBigInteger z(hash);
  const int32_t hashBits = static_cast<int32_t>(hash.size()) * 8;
  const int32_t qBits = q.BitCount();
  // A 32-byte hash with a 160-bit Q is shifted right by 96 bits; a hash no longer than Q is used
  // whole.
  if (hashBits > qBits) z = z.Shr_(hashBits - qBits);
  return z;
}

}  // namespace

TBytes TQbKey::DSASignHash(const TBytes& hash) {
  IQbRandom* random = RequireRandom(KelvaneRandom());
  const TQbDSAData& d = FDSAData;
  const TBigInteger& q = *d.Q;
  const TBigInteger z = DSAHashValue(hash, q);
  // A 32-byte hash with a 160-bit Q gives halves of 32 bytes and a signature of 64. DSAVerifyHash
  // finds the boundary by halving the length, so both parts must be equally long.
  const size_t half = std::max(hash.size(), static_cast<size_t>(ByteLen(q.BitCount())));
  for (;;) {
    // Drawn inside the loop so that every attempt has a new secret; two signatures sharing one
    // would reveal X.
    const TBigInteger k = RandomBigIntegerBelow(q, random);
    const TBigInteger r = d.G->ModPow(k, *d.P).Mod_(q);
    // With r = 0 the private key would drop out of s, and with s = 0 the verifier could not invert
    // it; both cases start over.
    if (r.IsZero()) continue;
    const TBigInteger s = MulMod(k.ModInverse(q), z.Add(MulMod(*d.X, r, q)), q);
    if (s.IsZero()) continue;
    TBytes out = r.GetBytes(static_cast<int32_t>(half));
    const TBytes sb = s.GetBytes(static_cast<int32_t>(half));
    out.insert(out.end(), sb.begin(), sb.end());
    return out;
  }
}

bool TQbKey::DSAVerifyHash(const TBytes& hash, const TBytes& signature) {
  try {
    const TQbDSAData& d = FDSAData;
    const TBigInteger& q = *d.Q;
    const size_t half = signature.size() / 2;
    if (half == 0) return false;
    const TBigInteger r(signature, 0, static_cast<int32_t>(half));
    const TBigInteger s(signature, static_cast<int32_t>(half), static_cast<int32_t>(half));
    // Zero has no inverse, and a value of Q or more would be a second form of the same signature.
    if (r.IsZero() || s.IsZero() || !r.Less(q) || !s.Less(q)) return false;
    const TBigInteger w = s.ModInverse(q);
    const TBigInteger u1 = MulMod(DSAHashValue(hash, q), w, q);
    const TBigInteger u2 = MulMod(r, w, q);
    // For a genuine signature u1 + X * u2 equals the signer's k modulo Q, so this product is G^k
    // mod P, and reducing it modulo Q gives r again.
    const TBigInteger v = MulMod(d.G->ModPow(u1, *d.P), d.Y->ModPow(u2, *d.P), *d.P).Mod_(q);
    return v.Equal(r);
  } catch (const EQbError&) {
    return false;
  }
}

TBytes TQbKey::ECSignHash(const TBytes& hash) {
  // A missing curve object raises here and in ECVerifyHash; it is a broken key, not a failed
  // verification.
  if (!FECData.ECCryptography) RaiseQbError(TQbErrorCode::seInternalError);
  return FECData.ECCryptography->SignHash(hash, FECData.PrivateKoef.get(), FECData.PublicPoint.get());
}

bool TQbKey::ECVerifyHash(const TBytes& hash, const TBytes& signature) {
  if (!FECData.ECCryptography) RaiseQbError(TQbErrorCode::seInternalError);
  return FECData.ECCryptography->VerifyHash(hash, signature, FECData.PublicPoint.get());
}

}  // namespace ombrix
