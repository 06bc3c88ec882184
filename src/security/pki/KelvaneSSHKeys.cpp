/*
 * Converts public keys between TQbKey, the SSH wire blob and the one-line text form, and derives
 * fingerprints from the blob. Decoding reads the type name first, collects size-limited numbers or
 * a curve point in a local record, and hands that record to TQbKeyUtils only once the checks have
 * passed. Encoding writes the same fields in the same order, so the two must change together. The
 * TQbKey accessors at the end wrap both directions; the setter decodes under the item lock and
 * saves after releasing it.
 */
#include "security/pki/KelvaneSSHKeys.h"

#include <strings.h>

#include <mutex>

#include "runtime/NXBase64.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneKeyFiles.h"

namespace ombrix {

namespace {

AnsiString AsText(const TBytes& bytes) { return AnsiString(bytes.begin(), bytes.end()); }

// A number of a public key: never negative, at most maxBits long. A host
// key comes from a server nobody has authenticated yet: its size decides
// what a signature check costs, so it is bounded before anything is
// computed with it.
std::unique_ptr<TBigInteger> ReadNumber(TSSHDataReader& reader, int32_t maxBits = QbMaxKeyFileBits) {
  auto value = std::make_unique<TBigInteger>(reader.ReadAsBigInteger());
  if (value->IsNegative() || value->BitCount() > maxBits) throw EQbError(TQbErrorCode::seBrokenKey);
  return value;
}

// Strictly greater: Above(x, 1) accepts 2 and up, Above(x, 0) refuses only zero once ReadNumber
// has ruled out negatives.
bool Above(const std::unique_ptr<TBigInteger>& value, int64_t low) { return value->Greater(TBigInteger(low)); }

// Null when the key uses another curve class or has no curve object at all.
const TQbECCryptographyX25519* AsX25519(const TQbECData& data) {
  return dynamic_cast<const TQbECCryptographyX25519*>(data.ECCryptography.get());
}

// A ready key may still lack a number, so the pointer is tested before it is dereferenced.
void WriteNumber(TSSHDataStream& out, const std::unique_ptr<TBigInteger>& value) {
  if (!value) throw EQbError(TQbErrorCode::seBrokenKey);
  out.WriteBI(*value);
}

}  // namespace

TBytes TQbOpenSSHKeys::ParseOpenSSHPublicKey(const AnsiString& line, AnsiString& comment) {
  AnsiString text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  comment.clear();
  const size_t first = text.find(' ');
  // A line without a space yields an empty blob and an empty comment, not an exception; the caller
  // has to test for it.
  if (first == AnsiString::npos) return TBytes();
  const size_t second = text.find(' ', first + 1);
  // For "ssh-rsa AAAA me@host" the spaces are at 7 and 12, so 12 - 7 - 1 = 4 characters are taken
  // from position 8. Without a second space the Base64 text runs to the end.
  const AnsiString base64 = text.substr(first + 1, second == AnsiString::npos ? AnsiString::npos : second - first - 1);
  if (second != AnsiString::npos) comment = text.substr(second + 1);
  return TBase64::Decode(TBytes(base64.begin(), base64.end()));
}

void TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(TQbKey& key, const TBytes& blob) {
  TSSHDataReader reader(blob);
  const AnsiString name = AsText(reader.ReadString());
  const TQbAsymmetricAlgorithm algorithm = CipherFactory::SSH2NameToPublicKeyAlgorithm(name);
  switch (algorithm) {
    case TQbAsymmetricAlgorithm::aaDSA: {
      TQbDSAData data;
      data.P = ReadNumber(reader);
      data.Q = ReadNumber(reader, QbMaxSSHPublicDSAGroupOrderBits);
      data.G = ReadNumber(reader);
      data.Y = ReadNumber(reader);
      if (reader.GetRest() != 0) throw EQbError(TQbErrorCode::seBrokenKey);
      // Accepts an odd P above 2, Q and G from 2 to P - 1, and Y from 1 to P - 1. The later
      // modular arithmetic counts on a nonzero modulus and reduced operands.
      if (!Above(data.P, 2) || !data.P->IsOdd() || !Above(data.Q, 1) || !Above(data.G, 1) || !Above(data.Y, 0) ||
          data.Q->GreaterOrEqual(*data.P) || data.G->GreaterOrEqual(*data.P) || data.Y->GreaterOrEqual(*data.P))
        throw EQbError(TQbErrorCode::seBrokenKey);
      TQbKeyUtils::SetDSAData(key, std::move(data));
      return;
    }
    case TQbAsymmetricAlgorithm::aaRSA: {
      TQbRSAData data;
      // The exponent precedes the modulus in the blob; swapping the two reads would apply the
      // 64-bit cap to the modulus.
      data.PubExp = ReadNumber(reader, QbMaxSSHPublicExponentBits);
      data.PubMod = ReadNumber(reader);
      if (reader.GetRest() != 0) throw EQbError(TQbErrorCode::seBrokenKey);
      if (!Above(data.PubExp, 1) || !data.PubExp->IsOdd() || !Above(data.PubMod, 1) || !data.PubMod->IsOdd() ||
          data.PubExp->GreaterOrEqual(*data.PubMod))
        throw EQbError(TQbErrorCode::seBrokenKey);
      TQbKeyUtils::SetRSAData(key, std::move(data));
      return;
    }
    // Both elliptic-curve forms leave the switch here and share the point handling below.
    case TQbAsymmetricAlgorithm::aaEC:
      break;
  }
  TQbECData data;
  // An Ed25519 blob goes straight from the type name to the point, while the other curves carry a
  // curve name in between.
  if (strcasecmp(name.c_str(), "ssh-ed25519") == 0) {
    data.ECName = TQbECName::x25519;
    auto curve = std::make_unique<TQbECCryptographyX25519>();
    // This value marks the curve object as a signature key; EncodePublicKeyToOpenSSHFormat refuses
    // an X25519 object without it.
    curve->PreHashType = TQbX25519PreHashType::phHash;
    data.ECCryptography = std::move(curve);
  } else {
    data.ECName = SshIdToECName(AsText(reader.ReadString()));
    // The type names the curve a second time; both must agree.
    if (data.ECName == TQbECName::x25519 ||
        strcasecmp(CipherFactory::PublicKeyAlgorithmToSSH2FullName(algorithm, data.ECName).c_str(), name.c_str()) != 0)
      throw EQbError(TQbErrorCode::seBrokenKey);
    data.ECCryptography = CreateECCryptography(data.ECName);
  }
  const TBytes point = reader.ReadString();
  // Leftover bytes are refused before the point is decoded, so the curve arithmetic runs only on a
  // blob of the right shape.
  if (reader.GetRest() != 0) throw EQbError(TQbErrorCode::seBrokenKey);
  data.PublicPoint = data.ECCryptography->DecodePointFromOctetString(point, 0, static_cast<int32_t>(point.size()));
  TQbKeyUtils::SetECData(key, std::move(data));
}

TBytes TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(const TQbKey& key) {
  key.CheckReady();
  TSSHDataStream out;
  switch (key.GetAlgorithm()) {
    case TQbAsymmetricAlgorithm::aaDSA: {
      const TQbDSAData& d = key.DSAData();
      out.WriteAStr(CipherFactory::PublicKeyAlgorithmToSSH2FullName(key.GetAlgorithm(), TQbECName::x25519));
      WriteNumber(out, d.P);
      WriteNumber(out, d.Q);
      WriteNumber(out, d.G);
      WriteNumber(out, d.Y);
      break;
    }
    case TQbAsymmetricAlgorithm::aaRSA: {
      const TQbRSAData& r = key.RSAData();
      out.WriteAStr(CipherFactory::PublicKeyAlgorithmToSSH2FullName(key.GetAlgorithm(), TQbECName::x25519));
      WriteNumber(out, r.PubExp);
      WriteNumber(out, r.PubMod);
      break;
    }
    case TQbAsymmetricAlgorithm::aaEC: {
      const TQbECData& e = key.ECData();
      if (!e.ECCryptography || !e.PublicPoint) throw EQbError(TQbErrorCode::seBrokenKey);
      if (const auto* x = AsX25519(e)) {
        // An X25519 key agreement key is not a signature key.
        if (x->PreHashType != TQbX25519PreHashType::phHash)
          throw EQbError(TQbErrorCode::seInvalidPublicKeyAlgorithm);
        out.WriteAStr("ssh-ed25519");
      } else {
        // Type name first, then the curve name, as the decoder reads and cross-checks them.
        out.WriteAStr(CipherFactory::PublicKeyAlgorithmToSSH2FullName(key.GetAlgorithm(), e.ECName));
        out.WriteAStr(ECNameToSshId(e.ECName));
      }
      out.WriteAsString(e.ECCryptography->EncodePointToOctetString(e.PublicPoint.get()));
      break;
    }
  }
  return out.ToBytes();
}

AnsiString TQbOpenSSHKeys::OpenSSHPublicKeyLine(const TBytes& blob, const AnsiString& comment) {
  TSSHDataReader reader(blob);
  // The type is taken from the blob itself, so the text before the Base64 cannot disagree with the
  // encoded key.
  const AnsiString name = AsText(reader.ReadString());
  CipherFactory::SSH2NameToPublicKeyAlgorithm(name);  // refuses an unknown type
  return name + " " + AsText(TBase64::Encode(blob)) + " " + comment + "\n";
}

void TQbOpenSSHKeys::WriteOpenSSHPublicKey(TStream& stream, const TBytes& blob, const AnsiString& comment) {
  const AnsiString line = OpenSSHPublicKeyLine(blob, comment);
  stream.Write(line.data(), static_cast<int32_t>(line.size()));
}

// Hashes the binary blob, not the text line, so the comment has no influence on the fingerprint.
TBytes TQbOpenSSHKeys::GetFingerprint(const TQbKey& key, TQbHashAlgorithm hash) {
  return CipherFactory::CreateHash(hash)->ComputeHash(EncodePublicKeyToOpenSSHFormat(key));
}

AnsiString TQbOpenSSHKeys::GetFingerprintMD5Text(const TQbKey& key) {
  return BytesToHexStr(GetFingerprint(key, TQbHashAlgorithm::haMD5), ":");
}

AnsiString TQbOpenSSHKeys::GetFingerprintSHA256Text(const TQbKey& key) {
  // A 32-byte digest encodes to 44 characters with one "=" at the end; 43 remain after the loop.
  AnsiString text = AsText(TBase64::Encode(GetFingerprint(key, TQbHashAlgorithm::haSHA2_256)));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return "SHA256:" + text;
}

TBytes TQbKey::GetSSHKeyData() {
  CheckAvailable();
  return TQbOpenSSHKeys::EncodePublicKeyToOpenSSHFormat(*this);
}

void TQbKey::SetSSHKeyData(const TBytes& data) {
  {
    // The lock covers clearing the ready state and decoding, so other holders of it do not see the
    // key halfway through. An exception from decoding releases it and skips the save.
    std::unique_lock<std::recursive_mutex> lock(ItemLock());
    SetReady(false);
    TQbOpenSSHKeys::DecodePublicKeyFromOpenSSHFormat(*this, data);
  }
  SaveToStorageIfPossible();
}

}  // namespace ombrix
