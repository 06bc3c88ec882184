// The SSH2 (ssh.com) private-key blob and the RFC 4716 public-key blob.
#include "security/pki/KelvaneSSH2Keys.h"

#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKeyFilesImpl.h"
#include "security/pki/KelvaneSSHKeys.h"

namespace ombrix {

namespace keyfiles {

// e·d ≡ 1 mod lcm(p - 1, q - 1): the exponents belong to these primes.
void CheckRSAExponents(const TQbRSAData& d) {
  // Primes of at least 3 make both p - 1 and q - 1 at least 2, so the GCD is not zero and the
  // modulus is larger than 1.
  if (!d.P || !d.Q || !d.D || !d.PubExp || !d.P->Greater(TBigInteger(2)) || !d.Q->Greater(TBigInteger(2)))
    Raise(TQbErrorCode::seBrokenKey);
  const TBigInteger p1 = d.P->Minus(1);
  const TBigInteger q1 = d.Q->Minus(1);
  // With p = 11 and q = 7 this is 10 · 6 / 2 = 30. For e = 7, both d = 13 (91) and d = 43 (301)
  // leave 1, so an exponent computed modulo (p - 1)(q - 1) passes as well as the smaller one.
  const TBigInteger lambda = p1.Mul(q1).Div_(p1.GCD(q1));
  if (!d.PubExp->Mul(*d.D).Mod_(lambda).Equal(TBigInteger(1))) Raise(TQbErrorCode::seBrokenKey);
}

}  // namespace keyfiles

using namespace keyfiles;

const char* const TQbSSH2Keys::PublicBegin = "---- BEGIN SSH2 PUBLIC KEY ----";
const char* const TQbSSH2Keys::PublicEnd = "---- END SSH2 PUBLIC KEY ----";
const char* const TQbSSH2Keys::PrivateBegin = "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----";
const char* const TQbSSH2Keys::PrivateEnd = "---- END SSH2 ENCRYPTED PRIVATE KEY ----";

namespace {

// A private blob is this magic, the total length, the key type, the cipher name and a
// length-prefixed body. The body starts with the length of its numbers, followed by the numbers
// and, when encrypted, padding. The encoder and the decoder below must agree on this layout.
constexpr uint32_t kMagic = 0x3f6ff9eb;
constexpr char kRsaType[] = "if-modn{sign{rsa-pkcs1-sha1},encrypt{rsa-pkcs1v2-oaep}}";
constexpr char kDsaType[] = "dl-modp{sign{dsa-nist-sha1},dh{plain}}";
constexpr char kCipher[] = "3des-cbc";
constexpr char kNone[] = "none";

AnsiString AsText(const TBytes& b) { return AnsiString(b.begin(), b.end()); }

// Triple-DES CBC under MD5(P) || MD5(P || MD5(P)) and a zero IV.
std::unique_ptr<TSymmetricAlgorithm> BlobCipher(const AnsiString& password) {
  TBytes key = TQbKeyDerivationProcessor::PBKDF1FromPassword(TQbHashAlgorithm::haMD5, password, TBytes(), 24, 1, true);
  std::unique_ptr<TSymmetricAlgorithm> c =
      CipherFactory::CreateCipher(TQbSymmetricAlgorithm::saTripleDES_cbc, key, TBytes(8, 0));
  ct::SecureZero(key.data(), key.size());
  return c;
}

std::unique_ptr<TBigInteger> ReadNumber(TSSH2DataReader& r) {
  // A bit count beyond the key-file limit is refused before its bytes are read.
  const int32_t bits = r.ReadInt32();
  // A count with its top bit set comes out negative and must be stopped here, before it is turned
  // into a byte count.
  if (bits < 0) Raise(TQbErrorCode::seUnexpectedEOP);
  if (bits > QbMaxKeyFileBits) Raise(TQbErrorCode::seBrokenKey);
  // Rounds up to whole bytes: 1024 bits take 128 bytes and 1025 take 129. The limit above keeps
  // the addition from overflowing.
  return std::make_unique<TBigInteger>(r.Read((bits + 7) / 8));
}

void WriteNumber(TSSH2DataStream& out, const std::unique_ptr<TBigInteger>& v) {
  if (!v) Raise(TQbErrorCode::seKeyNotReady);
  out.WriteBigIntWithBits(*v);
}

// The order of the numbers in the blob.
constexpr TKeyNumberOrder<TQbRSAData> kRsaNumbers = {&TQbRSAData::PubExp, &TQbRSAData::D, &TQbRSAData::PubMod,
                                                     &TQbRSAData::U,      &TQbRSAData::Q, &TQbRSAData::P};
// Reading and writing walk the same table, so they cannot drift apart, but a change here makes
// existing blobs unreadable. G comes before Q, unlike in ReadPrivate's copy order for PuTTY files.
constexpr TKeyNumberOrder<TQbDSAData> kDsaNumbers = {&TQbDSAData::P, &TQbDSAData::G, &TQbDSAData::Q, &TQbDSAData::Y,
                                                     &TQbDSAData::X};

}  // namespace

void TQbSSH2Keys::DecodePrivateKeyFromIETFFormat(TQbKey& key, const TBytes& blob, const AnsiString& password) {
  TSSH2DataReader r(blob);
  // An unknown structure returns without touching the key, so a direct caller has to look at the
  // key's ready state and cannot rely on an exception.
  if (r.ReadUInt32() != kMagic) return;
  r.ReadUInt32();  // the total length
  const AnsiString type = AsText(r.ReadString());
  TQbAsymmetricAlgorithm algorithm;
  if (type == kRsaType)
    algorithm = TQbAsymmetricAlgorithm::aaRSA;
  else if (type == kDsaType)
    algorithm = TQbAsymmetricAlgorithm::aaDSA;
  else
    return;
  const AnsiString cipher = AsText(r.ReadString());
  if (cipher != kCipher && cipher != kNone) return;
  TBytes data = r.ReadString();
  // Declared after data, so it is destroyed first and wipes the buffer while it still exists, also
  // when a check below raises.
  struct TWipe {
    TBytes& Data;
    ~TWipe() { ct::SecureZero(Data.data(), Data.size()); }
  } wipe{data};
  if (cipher == kCipher)
    BlobCipher(password)->DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  TSSH2DataReader k(data);
  k.ReadUInt32();  // the length of the numbers; the padding after them is not read
  if (algorithm == TQbAsymmetricAlgorithm::aaRSA) {
    TQbRSAData d = ReadKeyNumbers(kRsaNumbers, [&] { return ReadNumber(k); });
    CheckRSANumbers(d, true);  // n = p·q
    CheckRSAExponents(d);
    TakeRSA(key, std::move(d), true);
  } else {
    // A DSA body has one more word before its numbers, which the encoder writes as 0. Its value is
    // not used, but skipping the read would shift every number by four bytes.
    k.ReadUInt32();
    TQbDSAData d = ReadKeyNumbers(kDsaNumbers, [&] { return ReadNumber(k); });
    CheckDSANumbers(d, true);
    // CheckDSANumbers comes first, and then the public value must follow from x. Numbers decrypted
    // with a wrong password fail here if they got this far.
    if (!d.Y || !d.G->ModPow(*d.X, *d.P).Equal(*d.Y)) Raise(TQbErrorCode::seBrokenKey);
    TakeDSA(key, std::move(d), true);
  }
}

TBytes TQbSSH2Keys::EncodePrivateKeyToIETFFormat(const TQbKey& key, const AnsiString& password) {
  CheckKeyReady(key);
  TSSH2DataStream data;
  // Reserves the first four bytes for the length, which is known only after the numbers are
  // written.
  data.WriteInt32(0);
  const char* type = nullptr;
  switch (key.GetAlgorithm()) {
    case TQbAsymmetricAlgorithm::aaRSA: {
      const TQbRSAData& d = key.RSAData();
      type = kRsaType;
      WriteKeyNumbers(d, kRsaNumbers, [&](const auto& v) { WriteNumber(data, v); });
      break;
    }
    case TQbAsymmetricAlgorithm::aaDSA: {
      const TQbDSAData& d = key.DSAData();
      type = kDsaType;
      data.WriteInt32(0);
      WriteKeyNumbers(d, kDsaNumbers, [&](const auto& v) { WriteNumber(data, v); });
      break;
    }
    case TQbAsymmetricAlgorithm::aaEC:
      Raise(TQbErrorCode::seNotCompatibleFormatWithECKey);
  }
  const bool encrypt = !password.empty();
  // Taken before the padding is added, so it counts neither the padding nor its own four bytes.
  const int32_t length = data.Length() - 4;
  if (encrypt) {
    // Fills the last 8-byte block of the cipher, each byte holding the pad count: 45 bytes get
    // three bytes of value 3. A body that already ends on a block gets none, and the reader finds
    // the end of the numbers by their order, not by the padding.
    const int32_t pad = 8 - data.Length() % 8;
    if (pad != 8)
      for (int32_t i = 0; i < pad; ++i) data.WriteByte(static_cast<uint8_t>(pad));
  }
  TBytes body = data.ToBytes();
  data.Clear();
  // Writes the length big-endian, so 300 becomes 0, 0, 1, 44. This has to precede the encryption,
  // which covers these bytes too.
  for (int i = 0; i < 4; ++i) body[static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  if (encrypt) BlobCipher(password)->EncodeBuffer(body.data(), body.data(), static_cast<int32_t>(body.size()));

  TSSH2DataStream out;
  out.WriteInt32(kMagic);
  out.WriteInt32(0);
  out.WriteAStr(type);
  out.WriteAStr(encrypt ? kCipher : kNone);
  out.WriteAsString(body);
  ct::SecureZero(body.data(), body.size());
  TBytes blob = out.ToBytes();
  const uint32_t total = static_cast<uint32_t>(blob.size());
  // Fills the zero word written after the magic, at offsets 4 to 7. The total counts the whole
  // blob, including the magic and this field.
  for (int i = 0; i < 4; ++i) blob[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (24 - 8 * i));
  return blob;
}

void TQbSSH2Keys::DecodePublicKeyFromIETFFormat(TQbKey& key, const TBytes& blob) {
  TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(key, blob);
  // The numbers must be able to form a key, as every other key-file reader asks.
  try {
    if (key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaRSA) CheckRSANumbers(key.RSAData(), false);
    if (key.GetAlgorithm() == TQbAsymmetricAlgorithm::aaDSA) CheckDSANumbers(key.DSAData(), false);
  } catch (...) {
    // The decoder may already have marked the key ready, so the mark is removed before rethrowing;
    // otherwise a caller that catches the error could go on with refused numbers. EC keys get no
    // check here.
    key.SetReady(false);
    throw;
  }
}

TBytes TQbSSH2Keys::EncodePublicKeyToIETFFormat(const TQbKey& key) {
  return TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key);
}

void TQbSSH2Keys::LoadKeyFromIETFFormat(TQbKey& key, const TBytes& blob, const AnsiString& password) {
  LoadFrame(key, [&] { DecodePrivateKeyFromIETFFormat(key, blob, password); });
}

}  // namespace ombrix
