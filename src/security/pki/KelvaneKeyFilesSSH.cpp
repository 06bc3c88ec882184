// OpenSSH's private-key format "openssh-key-v1" (PROTOCOL.key of OpenSSH):
// plain, or encrypted under a key and IV from bcrypt-pbkdf.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/Kelvane.h"
#include "security/pki/KelvaneKDF.h"
#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvaneKeyFilesImpl.h"
#include "security/pki/KelvaneSSHKeys.h"

namespace ombrix {

using namespace keyfiles;

namespace {

constexpr char kMagic[] = "openssh-key-v1";  // written with its terminating zero byte
constexpr size_t kMagicSize = sizeof(kMagic);
constexpr int32_t kWriteRounds = 16;
constexpr int32_t kSaltSize = 16;

AnsiString AsText(const TBytes& b) { return AnsiString(b.begin(), b.end()); }
bool Same(const AnsiString& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

[[noreturn]] void WrongFormat() { Raise(TQbErrorCode::seWrongDataFormat); }

std::unique_ptr<TBigInteger> ReadNumber(TSSHDataReader& r) {
  auto v = std::make_unique<TBigInteger>(r.ReadAsBigInteger());
  if (v->BitCount() > QbMaxKeyFileBits) Raise(TQbErrorCode::seBrokenKey);
  return v;
}

void WriteNumber(TSSHDataStream& out, const std::unique_ptr<TBigInteger>& v) {
  if (!v) Raise(TQbErrorCode::seKeyNotReady);
  out.WriteBI(*v);
}

// The order of the numbers in the private section.
constexpr TKeyNumberOrder<TQbRSAData> kRsaNumbers = {&TQbRSAData::PubMod, &TQbRSAData::PubExp, &TQbRSAData::D,
                                                     &TQbRSAData::U,      &TQbRSAData::P,      &TQbRSAData::Q};
constexpr TKeyNumberOrder<TQbDSAData> kDsaNumbers = {&TQbDSAData::P, &TQbDSAData::Q, &TQbDSAData::G, &TQbDSAData::Y,
                                                     &TQbDSAData::X};

// The keyed cipher of a bcrypt-pbkdf output. OpenSSH takes the cipher's key
// and then its IV from the output; the split at byte 32 is that of older
// writers (the same for AES-256).
std::unique_ptr<TSymmetricAlgorithm> KeyedCipher(TQbSymmetricAlgorithm alg, const TBytes& derived, bool split32) {
  const size_t keySize = static_cast<size_t>(CipherFactory::GetKeySize(alg));
  const size_t ivSize = static_cast<size_t>(CipherFactory::GetBlockSize(alg));
  const size_t ivAt = split32 ? 32 : keySize;
  if (derived.size() < ivAt + ivSize) Raise(TQbErrorCode::seInternalError);
  TBytes key(derived.begin(), derived.begin() + static_cast<ptrdiff_t>(keySize));
  const TBytes iv(derived.begin() + static_cast<ptrdiff_t>(ivAt),
                  derived.begin() + static_cast<ptrdiff_t>(ivAt + ivSize));
  std::unique_ptr<TSymmetricAlgorithm> c = CipherFactory::CreateCipher(alg, key, iv);
  ct::SecureZero(key.data(), key.size());
  return c;
}

// bcrypt-pbkdf (OpenSSH) hashes 32-byte blocks b1, b2, ... and spreads them
// over an output of L bytes with stride s = ceil(L / 32): byte i s + (c - 1)
// of the output is byte i of block c. The blocks do not depend on L, so the
// outputs of several lengths come from one derivation of enough blocks.
// Answers the blocks needed for outputs up to maxLength bytes, interleaved
// with stride k = ceil(maxLength / 32) as the 32 k-byte output lays them.
TBytes BcryptPbkdfBlocks(const AnsiString& password, const TBytes& salt, int32_t rounds, int32_t maxLength) {
  const int32_t k = (maxLength + 31) / 32;
  return TQbKeyDerivationProcessor::OpenSSHBCrypt(password, salt, rounds, 32 * k);
}

// The L-byte output laid out from the blocks of BcryptPbkdfBlocks.
TBytes BcryptPbkdfLayout(const TBytes& blocks, int32_t length) {
  const size_t k = blocks.size() / 32;  // the blocks' stride
  const size_t n = static_cast<size_t>(length);
  const size_t stride = (n + 31) / 32;
  TBytes out(n);
  for (size_t dest = 0; dest < n; ++dest) {
    const size_t c = dest % stride, i = dest / stride;  // byte i of block c + 1
    out[dest] = blocks[i * k + c];
  }
  return out;
}

// The key of a (decrypted) private section; false when its check integers differ.
bool ReadPrivateSection(TQbKey& key, const TBytes& section, const TBytes& publicBlob, AnsiString* comment) {
  TSSHDataReader r(section);
  if (r.ReadUInt32() != r.ReadUInt32()) return false;
  const AnsiString type = AsText(r.ReadString());
  if (Same(type, "ssh-rsa")) {
    TakeRSA(key, ReadKeyNumbers(kRsaNumbers, [&] { return ReadNumber(r); }), true);
  } else if (Same(type, "ssh-dss")) {
    TakeDSA(key, ReadKeyNumbers(kDsaNumbers, [&] { return ReadNumber(r); }), true);
  } else if (Same(type, "ssh-ed25519")) {
    const TBytes pub = r.ReadString();
    TBytes secret = r.ReadString();
    if (pub.size() != 32 || secret.size() != 64) WrongFormat();
    TQbECData data;
    data.ECName = TQbECName::x25519;
    auto curve = std::make_unique<TQbECCryptographyX25519>();
    curve->PreHashType = TQbX25519PreHashType::phHash;
    auto koef = std::make_unique<T32BytesField>(secret);
    ct::SecureZero(secret.data(), secret.size());
    data.PublicPoint = curve->PublicFromPrivate(*koef);
    // The public half must be the one the seed gives.
    const TBytes derived = curve->EncodePointToOctetString(data.PublicPoint.get());
    if (derived != pub) Raise(TQbErrorCode::seBrokenKey);
    data.PrivateKoef = std::move(koef);
    data.ECCryptography = std::move(curve);
    TQbKeyUtils::SetECData(key, std::move(data));
  } else if (type.size() > 11 && strncasecmp(type.c_str(), "ecdsa-sha2-", 11) == 0) {
    TQbECData data;
    data.ECName = SshIdToECName(AsText(r.ReadString()));
    if (data.ECName == TQbECName::x25519 ||
        !Same(type, CipherFactory::PublicKeyAlgorithmToSSH2FullName(TQbAsymmetricAlgorithm::aaEC, data.ECName).c_str()))
      WrongFormat();
    data.ECCryptography = CreateECCryptography(data.ECName);
    auto* curve = CurveBI(data);
    if (!curve) WrongFormat();
    const TBytes point = r.ReadString();
    auto koef = std::make_unique<TBigIntegerField>(*ReadNumber(r));
    if (koef->Value.IsZero() || koef->Value.GreaterOrEqual(curve->Order)) Raise(TQbErrorCode::seBrokenKey);
    data.PublicPoint = curve->MulPoint(&curve->Base, koef.get());
    if (curve->EncodePointToOctetString(data.PublicPoint.get()) != point) Raise(TQbErrorCode::seBrokenKey);
    data.PrivateKoef = std::move(koef);
    TQbKeyUtils::SetECData(key, std::move(data));
  } else {
    WrongFormat();
  }
  const TBytes text = r.ReadString();
  if (comment) *comment = AsText(text);
  // The padding after the comment is not checked: readers stay tolerant.
  // The outer public key must be this key's.
  if (TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key) != publicBlob) {
    key.SetReady(false);
    Raise(TQbErrorCode::seBrokenKey);
  }
  return true;
}

}  // namespace

void TQbKeyFiles::DecodePrivateKeyFromOpenSSHFormat(TQbKey& key, const TBytes& data, const AnsiString& password,
                                                    AnsiString* comment, int32_t maxRounds) {
  TSSHDataReader r(data);
  const TBytes magic = r.Read(static_cast<int32_t>(kMagicSize));
  if (std::memcmp(magic.data(), kMagic, kMagicSize) != 0) WrongFormat();
  const AnsiString cipherName = AsText(r.ReadString());
  const AnsiString kdfName = AsText(r.ReadString());
  const TBytes kdfOptions = r.ReadString();
  if (r.ReadUInt32() != 1) WrongFormat();
  const TBytes publicBlob = r.ReadString();
  TBytes section = r.ReadString();
  if (Same(kdfName, "none")) {
    if (!ReadPrivateSection(key, section, publicBlob, comment)) WrongFormat();
    return;
  }
  if (!Same(kdfName, "bcrypt")) Raise(TQbErrorCode::seUnsupportedKeyEncryption);
  if (password.empty()) Raise(TQbErrorCode::sePasswordNotSpecified);
  const TQbSymmetricAlgorithm alg = CipherFactory::SSH2NameToCipherAlgorithm(cipherName);
  TSSHDataReader options(kdfOptions);
  const TBytes salt = options.ReadString();
  const uint32_t rounds = options.ReadUInt32();
  const uint32_t cap = static_cast<uint32_t>(std::clamp(maxRounds, 1, QbMaxBcryptRounds));
  if (rounds < 1 || rounds > cap) Raise(TQbErrorCode::seInvalidInputArgs);
  const size_t block = static_cast<size_t>(CipherFactory::GetBlockSize(alg));
  if (block == 0 || section.size() % block != 0) WrongFormat();
  // Key and IV are taken at the cipher's key size (OpenSSH) or at byte 32
  // (older writers) of a 48-byte output. Both lengths lay out the same
  // bcrypt-pbkdf blocks, so the costly blocks are derived once.
  const int32_t standard = CipherFactory::GetKeySize(alg) + static_cast<int32_t>(block);
  TBytes blocks = BcryptPbkdfBlocks(password, salt, static_cast<int32_t>(rounds), std::max(standard, 48));
  for (const bool split32 : {false, true}) {
    if (split32 && standard == 48) break;  // the same split
    TBytes derived = BcryptPbkdfLayout(blocks, split32 ? 48 : standard);
    TBytes plain = section;
    KeyedCipher(alg, derived, split32)->DecodeBuffer(plain.data(), plain.data(), static_cast<int32_t>(plain.size()));
    ct::SecureZero(derived.data(), derived.size());
    bool done = false;
    try {
      done = ReadPrivateSection(key, plain, publicBlob, comment);
    } catch (...) {
      ct::SecureZero(plain.data(), plain.size());
      ct::SecureZero(blocks.data(), blocks.size());
      throw;
    }
    ct::SecureZero(plain.data(), plain.size());
    if (done) {
      ct::SecureZero(blocks.data(), blocks.size());
      return;
    }
  }
  ct::SecureZero(blocks.data(), blocks.size());
  WrongFormat();  // the check integers differ: a wrong password
}

TBytes TQbKeyFiles::EncodePrivateKeyToOpenSSHFormat(const TQbKey& key, const AnsiString& password,
                                                    TQbSymmetricAlgorithm cipher, const AnsiString& comment,
                                                    IQbRandom* random) {
  CheckKeyReady(key);
  if (!key.GetIsPrivate()) Raise(TQbErrorCode::seKeyNotReady);
  if (!random) random = KelvaneRandom();
  if (!random) throw Exception("Internal Error");
  // Also refuses an X25519 key: it has no SSH form.
  const TBytes publicBlob = TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(key);
  TSSHDataStream section;
  const TBytes check = random->RandomBytes(4);
  section.WriteBuf(check);
  section.WriteBuf(check);
  switch (key.GetAlgorithm()) {
    case TQbAsymmetricAlgorithm::aaRSA: {
      section.WriteAStr("ssh-rsa");
      WriteKeyNumbers(key.RSAData(), kRsaNumbers, [&](const auto& v) { WriteNumber(section, v); });
      break;
    }
    case TQbAsymmetricAlgorithm::aaDSA: {
      section.WriteAStr("ssh-dss");
      WriteKeyNumbers(key.DSAData(), kDsaNumbers, [&](const auto& v) { WriteNumber(section, v); });
      break;
    }
    case TQbAsymmetricAlgorithm::aaEC: {
      const TQbECData& e = key.ECData();
      if (Curve25519(e)) {
        const auto* koef = dynamic_cast<const T32BytesField*>(e.PrivateKoef.get());
        if (!koef) Raise(TQbErrorCode::seKeyNotReady);
        const TBytes pub = e.ECCryptography->EncodePointToOctetString(e.PublicPoint.get());
        TBytes secret = koef->GetBytes();
        secret.insert(secret.end(), pub.begin(), pub.end());
        section.WriteAStr("ssh-ed25519");
        section.WriteAsString(pub);
        section.WriteAsString(secret);
        ct::SecureZero(secret.data(), secret.size());
      } else {
        const auto* koef = dynamic_cast<const TBigIntegerField*>(e.PrivateKoef.get());
        if (!koef || !e.ECCryptography) Raise(TQbErrorCode::seKeyNotReady);
        section.WriteAStr(CipherFactory::PublicKeyAlgorithmToSSH2FullName(TQbAsymmetricAlgorithm::aaEC, e.ECName));
        section.WriteAStr(ECNameToSshId(e.ECName));
        section.WriteAsString(e.ECCryptography->EncodePointToOctetString(e.PublicPoint.get()));
        section.WriteBI(koef->Value);
      }
      break;
    }
  }
  section.WriteAStr(comment);
  const bool encrypt = !password.empty();
  const int32_t block = encrypt ? CipherFactory::GetBlockSize(cipher) : 8;
  const int32_t pad = block - section.Length() % block;
  for (int32_t i = 1; i <= pad; ++i) section.WriteByte(static_cast<uint8_t>(i));
  TBytes body = section.ToBytes();
  section.Clear();

  TSSHDataStream out;
  out.WriteBuf(kMagic, 0, static_cast<int32_t>(kMagicSize));
  if (encrypt) {
    const TBytes salt = random->RandomBytes(kSaltSize);
    TBytes derived = TQbKeyDerivationProcessor::OpenSSHBCrypt(password, salt, kWriteRounds,
                                                              CipherFactory::GetKeySize(cipher) + block);
    KeyedCipher(cipher, derived, false)->EncodeBuffer(body.data(), body.data(), static_cast<int32_t>(body.size()));
    ct::SecureZero(derived.data(), derived.size());
    TSSHDataStream options;
    options.WriteAsString(salt);
    options.WriteInt32(kWriteRounds);
    out.WriteAStr(CipherFactory::CipherAlgorithmToSSH2Name(cipher));
    out.WriteAStr("bcrypt");
    out.WriteAsString(options.ToBytes());
  } else {
    out.WriteAStr("none");
    out.WriteAStr("none");
    out.WriteAsString(TBytes());
  }
  out.WriteInt32(1);
  out.WriteAsString(publicBlob);
  out.WriteAsString(body);
  ct::SecureZero(body.data(), body.size());
  return out.ToBytes();
}

void TQbKeyFiles::LoadKeyFromOpenSSHFormat(TQbKey& key, const TBytes& data, const AnsiString& password,
                                           AnsiString* comment, int32_t maxRounds) {
  LoadFrame(key, [&] { DecodePrivateKeyFromOpenSSHFormat(key, data, password, comment, maxRounds); });
}

}  // namespace ombrix
