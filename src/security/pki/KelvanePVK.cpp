// Windows CryptoAPI key blobs (the PUBLICKEYBLOB and PRIVATEKEYBLOB bodies
// of PVK files, RSA and DSS) and the CryptoAPI-style loading of DER keys.
#include <algorithm>

#include "security/pki/KelvaneKeyFiles.h"
#include "security/pki/KelvaneKeyFilesImpl.h"

namespace ombrix {

using namespace keyfiles;

namespace {

// Reads little-endian key blobs into RSA or DSA keys and sends data of four formats to the
// matching decoder. A 16-byte header gives the blob type, algorithm, magic and bit length; each
// number is then cut out at an offset computed from that length, checked against the blob's end
// and handed to the key by TakeRSA or TakeDSA. The Load methods run a decoder inside LoadFrame, so
// the decoder must not be a Load method itself.
constexpr uint8_t kPublicBlob = 6;
constexpr uint8_t kPrivateBlob = 7;
constexpr uint32_t kAlgRsaSign = 0x2400;
constexpr uint32_t kAlgRsaKeyX = 0xA400;
constexpr uint32_t kAlgDss = 0x2200;
constexpr uint32_t kMagicRsa1 = 0x31415352, kMagicRsa2 = 0x32415352;
constexpr uint32_t kMagicDss1 = 0x31535344, kMagicDss2 = 0x32535344;
constexpr int64_t kHeaderSize = 16;
constexpr int64_t kDssSubprimeSize = 20;

// Does no bounds check: the caller must have at least four bytes from at. Each byte is widened
// before its shift, since a top byte of 0x80 or more would otherwise be shifted into the sign bit
// of an int.
uint32_t LE32(const TBytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The little-endian number of count bytes at offset; a range past the blob
// raises seInvalidInputArgs. Offsets are 64-bit: a bit length from the blob
// cannot wrap them.
std::unique_ptr<TBigInteger> NumberLE(const TBytes& blob, int64_t offset, int64_t count) {
  if (offset < 0 || count < 1 || offset > static_cast<int64_t>(blob.size()) ||
      count > static_cast<int64_t>(blob.size()) - offset)
    Raise(TQbErrorCode::seInvalidInputArgs);
  TBytes be(blob.begin() + offset, blob.begin() + offset + count);
  std::reverse(be.begin(), be.end());
  return std::make_unique<TBigInteger>(be);
}

}  // namespace

void TQbKeyFiles::DecodeKeyFromPVKFormat(TQbKey& key, const TBytes& blob) {
  // This must come before the LE32 reads, the last of which covers bytes 12 to 15.
  if (static_cast<int64_t>(blob.size()) < kHeaderSize) Raise(TQbErrorCode::seBrokenKey);
  const uint8_t type = blob[0];
  if (type != kPublicBlob && type != kPrivateBlob) Raise(TQbErrorCode::seWrongDataFormat);
  const bool isPrivate = type == kPrivateBlob;
  const uint32_t algorithm = LE32(blob, 4), magic = LE32(blob, 8);
  const int64_t bits = LE32(blob, 12);
  if (algorithm == kAlgRsaSign || algorithm == kAlgRsaKeyX) {
    if (magic != (isPrivate ? kMagicRsa2 : kMagicRsa1)) Raise(TQbErrorCode::seBrokenKey);
    if (bits < 16 || bits > QbMaxKeyFileBits) Raise(TQbErrorCode::seBrokenKey);
    // For 1024 bits, b is 128, h is 64 and at is 148: P starts at 148, Q at 212, U at 404 and D at
    // 468, so the blob ends at 596. The lower limit of 16 bits keeps h at 1 or more, which
    // NumberLE needs.
    const int64_t b = bits / 8, h = bits / 16, at = kHeaderSize + 4 + b;
    TQbRSAData d;
    d.PubExp = NumberLE(blob, kHeaderSize, 4);
    d.PubMod = NumberLE(blob, kHeaderSize + 4, b);
    if (isPrivate) {
      d.P = NumberLE(blob, at, h);
      d.Q = NumberLE(blob, at + h, h);
      d.U = NumberLE(blob, at + 4 * h, h);  // the two CRT exponents before it are recomputed
      d.D = NumberLE(blob, at + 5 * h, b);
    }
    TakeRSA(key, std::move(d), isPrivate);
    return;
  }
  if (algorithm == kAlgDss) {
    if (magic != (isPrivate ? kMagicDss2 : kMagicDss1)) Raise(TQbErrorCode::seBrokenKey);
    if (bits < 64 || bits > QbMaxKeyFileBits) Raise(TQbErrorCode::seBrokenKey);
    const int64_t a = bits / 8;
    TQbDSAData d;
    d.P = NumberLE(blob, kHeaderSize, a);
    d.Q = NumberLE(blob, kHeaderSize + a, kDssSubprimeSize);
    d.G = NumberLE(blob, kHeaderSize + a + kDssSubprimeSize, a);
    // With 1024 bits, a is 128 and this is 292. A private blob has the 20-byte X here and no Y; a
    // public blob has Y, as long as P.
    const int64_t at = kHeaderSize + 2 * a + kDssSubprimeSize;
    if (isPrivate)
      d.X = NumberLE(blob, at, kDssSubprimeSize);
    else
      d.Y = NumberLE(blob, at, a);
    // The seed structure after the numbers is not read.
    TakeDSA(key, std::move(d), isPrivate);
    return;
  }
  Raise(TQbErrorCode::seWrongDataFormat);
}

void TQbKeyFiles::LoadKeyFromPVKFormat(TQbKey& key, const TBytes& blob) {
  LoadFrame(key, [&] { DecodeKeyFromPVKFormat(key, blob); });
}

void TQbKeyFiles::LoadKeyFromCryptoAPIFormat(TQbKey& key, const TBytes& data, TQbKeyExFormat format,
                                             TQbAsymmetricAlgorithm algorithm, bool publicOnly) {
  LoadFrame(key, [&] {
    // The returns leave only the lambda, so LoadFrame still completes its work. Only kefDefault
    // uses algorithm, and publicOnly has no effect on PKCS#8 and PVK data. A format value outside
    // the enumeration reaches the Raise below.
    switch (format) {
      case TQbKeyExFormat::kefDefault: DecodeKeyFromPKCS1Format(key, data, algorithm, publicOnly); return;
      case TQbKeyExFormat::kefPKCS8: DecodePrivateKeyFromPKCS8Format(key, data); return;
      case TQbKeyExFormat::kefOpenSSL: DecodeKeyFromOpenSSLFormat(key, data, publicOnly); return;
      case TQbKeyExFormat::kefPVK: DecodeKeyFromPVKFormat(key, data); return;
    }
    Raise(TQbErrorCode::seWrongDataFormat);
  });
}

TBytes TQbKeyFiles::SaveKeyToCryptoAPIFormat(const TQbKey& key) {
  CheckKeyReady(key);
  return EncodeKeyToPKCS1Format(key, !key.GetIsPrivate());
}

}  // namespace ombrix
