/*
 * Encrypts values with a block or stream cipher and decrypts them again, in raw bytes or
 * hexadecimal text. A key or password becomes the cipher key through CipherKey, and CheckEncryptor
 * builds and keys the shared cipher before each value is handled. With a data header, a value is
 * stored as clear tag and IV, then enciphered magic, length, plain bytes and random padding, then
 * an optional clear digest. Decrypt uses the tag to leave unencrypted values alone and passes
 * tagged ones to DecryptHeaderValue. The cipher's key and IV state belong to the encryptor, so
 * values must be processed one at a time.
 */
#include "provider/NXEncryption.h"

#include <algorithm>
#include <cstring>

#include "runtime/MemDataBlob.h"
#include "runtime/NXFunctions.h"
#include "runtime/NXUnaligned.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"

namespace ombrix {

// Process-wide, so it affects each encryptor at once. When set, DecryptHeaderValue also accepts
// values whose stored digest is cut to two bytes.
bool IgnoreInvalidHashLength = false;

namespace {

// First word of the enciphered part. After decryption it shows whether an RC4 value was read with
// its per-value key.
constexpr uint32_t kInnerMagic = 0xBAADF00Du;
constexpr size_t kTagSize = 16;
constexpr size_t kIVSize = 8;
constexpr size_t kHeadSize = kTagSize + kIVSize;  // clear part in front
constexpr const char* SKeyInvalid = "Key is invalid. Set Key or Password first";
constexpr const char* SInvalidSize = "Invalid encrypted data size";
constexpr const char* SCorrupt = "Encrypted data is corrupt";
constexpr const char* SInvalidHash = "Encrypted data is corrupt - Invalid hash";

[[noreturn]] void RaiseType(uint16_t dataType) {
  throw Exception(Utf8ToWide("Data type can't be encrypted: " + std::to_string(dataType)));
}

int HexVal(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

const char kHexDigits[] = "0123456789ABCDEF";

// Decodes hexadecimal pairs of a character run up to the first pair that is
// not hexadecimal.
template <typename C>
TBytes HexDecode(const C* text, size_t count) {
  // A text of odd length loses its last character, and trailing blanks simply end the decoding:
  // "C544  " gives two bytes. A negative char turns into a huge unsigned number, which HexVal
  // answers with -1.
  TBytes r;
  r.reserve(count / 2);
  for (size_t i = 0; i + 1 < count; i += 2) {
    int hi = HexVal(static_cast<uint32_t>(text[i])), lo = HexVal(static_cast<uint32_t>(text[i + 1]));
    if (hi < 0 || lo < 0) break;
    r.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return r;
}

template <typename C>
bool HexStartsWithTag(const C* text, size_t count) {
  // The tag takes 32 digits. If one of them is not hexadecimal, the decoded head is shorter than
  // the tag and the comparison fails, so ordinary text is recognised without an error.
  if (count < 2 * kTagSize) return false;
  TBytes head = HexDecode(text, 2 * kTagSize);
  return head == EncDataHeaderTag();
}

template <typename C>
size_t StrLen(const C* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Runs through the full length even after a difference, so the time taken doesn't tell where two
// digests part.
bool ConstEqual(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= static_cast<uint8_t>(a[i] ^ b[i]);
  return d == 0;
}

// SHA-1 serves as the fallback for values without a case of their own. The chosen class also fixes
// the digest length in the stored layout, so reading needs the same setting as writing.
THashAlgorithmClassRef HashClass(TNXHashAlgorithm a) {
  switch (a) {
    case TNXHashAlgorithm::haMD5: return THash_MD5::ClassRef();
    case TNXHashAlgorithm::haSHA2_256: return THash_SHA2_256::ClassRef();
    case TNXHashAlgorithm::haSHA2_512: return THash_SHA2_512::ClassRef();
    default: return THash_SHA1::ClassRef();
  }
}

TBytes HmacSha256(const TBytes& key, const TBytes& data) {
  THMAC mac(THash_SHA2_256::ClassRef(), key);
  return mac.ComputeHash(data);
}

// The label keeps keys derived from one cipher key for different uses apart. Its text is part of
// the stored format: with another label, existing digests and RC4 values no longer match.
TBytes ConcatLabel(const char* label, const uint8_t* extra, size_t n) {
  TBytes r(label, label + std::strlen(label));
  if (n > 0) r.insert(r.end(), extra, extra + n);
  return r;
}

}  // namespace

std::shared_ptr<IQbRandom> GetRandomGenerator() { return SystemRandom(); }

// Marks a value as encrypted. Stored data carries these bytes, so a changed tag would make Decrypt
// take existing values for plain ones and return them untouched.
const TBytes& EncDataHeaderTag() {
  static const TBytes tag = {0xc5, 0x44, 0xe5, 0x29, 0x2c, 0x9c, 0x42, 0xa5,
                             0xb9, 0x4f, 0xe2, 0x79, 0x12, 0x70, 0x29, 0x01};
  return tag;
}

TNXEncryptor::TNXEncryptor() = default;
TNXEncryptor::~TNXEncryptor() {
  std::fill(FPasswordKey.begin(), FPasswordKey.end(), 0);
  std::fill(FKey.begin(), FKey.end(), 0);
}

// Only drops the cipher; the next CheckEncryptor builds the new one. No key is needed yet, so the
// algorithm may be set before or after the key.
void TNXEncryptor::SetEncryptionAlgorithm(TNXEncryptionAlgorithm value) {
  if (value == FEncryptionAlgorithm) return;
  FEncryptionAlgorithm = value;
  FCipher.reset();
}

// Password and explicit key exclude each other, the last one set winning. An unchanged password
// returns early, so passing an empty one after SetKey keeps the key, while emptying a password
// that was set ends in the invalid key exception from CheckEncryptor.
void TNXEncryptor::SetPassword(const WideString& value) {
  if (value == FPassword) return;
  FPassword = value;
  FKey.clear();
  Password2Key();
  FCipher.reset();
  CheckEncryptor();
}

void TNXEncryptor::SetKey(const TBytes& key, size_t offset, size_t count) {
  // Comparing count with the remaining size avoids the overflow that offset + count could have.
  // With 10 bytes and offset 4, a count of 7 exceeds the 6 left and throws.
  if (offset > key.size() || count > key.size() - offset) throw Exception(u"Key is out of range");
  FKey.assign(key.begin() + static_cast<ptrdiff_t>(offset),
              key.begin() + static_cast<ptrdiff_t>(offset + count));
  FPassword.clear();
  FCipher.reset();
  CheckEncryptor();
}

void TNXEncryptor::SetKey(const void* key, size_t count) {
  const auto* p = static_cast<const uint8_t*>(key);
  SetKey(TBytes(p, p + count), 0, count);
}

// Flipping the bits is its own inverse, which is why DecryptPassword can call this method: 0x41
// becomes 0xBE and 0xBE becomes 0x41.
TBytes TNXEncryptor::EncryptPassword(const TBytes& value) {
  TBytes r(value);
  for (auto& b : r) b = static_cast<uint8_t>(~b);
  return r;
}

TBytes TNXEncryptor::DecryptPassword(const TBytes& value) { return EncryptPassword(value); }

// Takes each UTF-16 unit low byte first, whatever the platform's byte order. "A" is 41 00, flipped
// to BE FF, and gives "BEFF".
AnsiString TNXEncryptor::EncryptToHex(const WideString& value) {
  TBytes raw;
  for (char16_t c : value) {
    raw.push_back(static_cast<uint8_t>(c & 0xFF));
    raw.push_back(static_cast<uint8_t>(c >> 8));
  }
  AnsiString r;
  for (uint8_t b : EncryptPassword(raw)) {
    r.push_back(kHexDigits[b >> 4]);
    r.push_back(kHexDigits[b & 15]);
  }
  return r;
}

// Decoding stops at the first pair that isn't hexadecimal, and a single byte left at the end is
// dropped, so damaged text gives a shorter result rather than an exception.
WideString TNXEncryptor::DecryptFromHex(const AnsiString& value) {
  TBytes raw = DecryptPassword(HexDecode(value.data(), value.size()));
  WideString r;
  for (size_t i = 0; i + 1 < raw.size(); i += 2)
    r.push_back(static_cast<char16_t>(raw[i] | raw[i + 1] << 8));
  return r;
}

void TNXEncryptor::Password2Key() {
  if (FPassword.empty()) {
    FPasswordKey.clear();
    return;
  }
  TBytes pw;
  for (char16_t c : FPassword) {
    pw.push_back(static_cast<uint8_t>(c & 0xFF));
    pw.push_back(static_cast<uint8_t>(c >> 8));
  }
  FPasswordKey.clear();
  THash_SHA1 sha1;
  THash_MD5 md5;
  THash_SHA2_256 sha256;
  THash_SHA2_512 sha512;
  // The order of the digests is part of the key format, because CipherKey cuts its key from the
  // front. The sizes are 20, 16, 32 and 64 bytes, 132 in all; a 32-byte key is the whole SHA-1
  // digest plus the first 12 bytes of the MD5 one.
  for (THashAlgorithm* h : std::initializer_list<THashAlgorithm*>{&sha1, &md5, &sha256, &sha512}) {
    TBytes d = h->ComputeHash(pw);
    FPasswordKey.insert(FPasswordKey.end(), d.begin(), d.end());
  }
  std::fill(pw.begin(), pw.end(), 0);
}

TBytes TNXEncryptor::CipherKey() const {
  // An explicit key is used at its full length, whatever the algorithm; only a password-derived
  // key is cut to the size chosen below.
  if (!FKey.empty()) return FKey;
  if (FPassword.empty() || FPasswordKey.empty()) throw Exception(Utf8ToWide(SKeyInvalid));
  size_t n;
  switch (FEncryptionAlgorithm) {
    case TNXEncryptionAlgorithm::eaAES128: n = 16; break;
    case TNXEncryptionAlgorithm::eaAES192: n = 24; break;
    case TNXEncryptionAlgorithm::eaAES256: n = 32; break;
    case TNXEncryptionAlgorithm::eaTripleDES: n = 24; break;
    case TNXEncryptionAlgorithm::eaCast128: n = 16; break;
    default: n = 32; break;
  }
  return TBytes(FPasswordKey.begin(), FPasswordKey.begin() + static_cast<ptrdiff_t>(n));
}

void TNXEncryptor::CheckEncryptor() {
  // Built on first use and after a change of algorithm, key or password. If the algorithm has no
  // cipher, the exception leaves FCipher null and the next call tries again.
  if (!FCipher) {
    switch (FEncryptionAlgorithm) {
      case TNXEncryptionAlgorithm::eaTripleDES: FCipher = std::make_unique<TCipher_3DES>(); break;
      case TNXEncryptionAlgorithm::eaBlowfish: FCipher = std::make_unique<TCipher_Blowfish>(); break;
      case TNXEncryptionAlgorithm::eaAES128:
      case TNXEncryptionAlgorithm::eaAES192:
      case TNXEncryptionAlgorithm::eaAES256: FCipher = std::make_unique<TCipher_Rijndael>(); break;
      case TNXEncryptionAlgorithm::eaRC4: FCipher = std::make_unique<TCipher_RC4>(); break;
      case TNXEncryptionAlgorithm::eaCast128:
        throw Exception(u"CAST-128 is not available in this build");
    }
    FCipher->SetMode(TCipherMode::cmCBC);
  }
  // RC4 is keyed anew on each call, since the previous value may have left its own per-value key
  // and a used-up key stream. Block ciphers keep their key and only have the IV reset per value.
  if (!FCipher->Initialized() || FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4)
    FCipher->SetKey(CipherKey());
}

// Needs a cipher, so CheckEncryptor must have run first.
int32_t TNXEncryptor::BlockSize() const { return FCipher->BlockSize(); }

TBytes TNXEncryptor::Digest(const TBytes& key, const uint8_t* data, size_t count, bool keyed) {
  if (keyed) {
    // The digest key is derived from the cipher key, so the stored digest
    // tells nothing about the plain value to anyone without the key.
    THMAC mac(HashClass(HashAlgorithm), HmacSha256(key, ConcatLabel("NXEncryption digest", nullptr, 0)));
    return mac.ComputeHash(data, 0, static_cast<int32_t>(count));
  }
  // Plain digest, needed only to verify older stored values; EncryptBytes asks for the keyed one.
  std::unique_ptr<THashAlgorithm> h = HashClass(HashAlgorithm)->Create();
  return h->ComputeHash(data, 0, static_cast<int32_t>(count));
}

// Must run right before each encoding or decoding of a value with a header. The iv pointer must
// give 8 readable bytes, and perValueKey matters for RC4 only.
void TNXEncryptor::KeyCipherForValue(const uint8_t* iv, bool perValueKey) {
  const TBytes key = CipherKey();
  if (FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4) {
    // A stream cipher keyed alike for every value would reuse its key
    // stream; new values take a key bound to their random IV.
    FCipher->SetKey(perValueKey ? HmacSha256(key, ConcatLabel("NXEncryption RC4", iv, kIVSize)) : key);
    return;
  }
  // Clears the chaining state left by the previous value before the new IV goes in; otherwise the
  // result would depend on what was processed earlier.
  FCipher->ClearIV();
  FCipher->SetIV(iv, 0, static_cast<int32_t>(kIVSize));
}

TBytes TNXEncryptor::EncryptBytes(const void* data, uint32_t& length) {
  CheckEncryptor();
  // Null data is accepted for an empty value only.
  if (length > 0 && data == nullptr) AssertionFailed("NXEncryption", __LINE__);
  const auto* src = static_cast<const uint8_t*>(data);
  // Without a header the result has the length of the input, so length stays as it is. No IV is
  // stored, so both directions start from the cleared one.
  if (DataHeader == TNXEncDataHeader::ehNone) {
    if (length == 0) return TBytes();
    TBytes r(src, src + length);
    FCipher->ClearIV();
    if (FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4) FCipher->SetKey(CipherKey());
    FCipher->EncodeBuffer(r.data(), r.data(), static_cast<int32_t>(r.size()));
    return r;
  }
  const size_t B = static_cast<size_t>(BlockSize());
  const size_t H = DataHeader == TNXEncDataHeader::ehTagAndHash
                       ? static_cast<size_t>(HashClass(HashAlgorithm)->GetHashSize())
                       : 0;
  const size_t L = length;
  // Later sizes are passed as int32_t. The limit leaves 255 bytes below the maximum, enough for 24
  // bytes of head, 8 of inner header, a 64-byte digest and a padding block.
  if (L > 0x7FFFFF00u) throw Exception(u"Value is too long to encrypt");
  // Rounds up to whole blocks and always adds at least one padding byte. With L = 5, B = 16 and H
  // = 20, 33 / 16 + 1 = 3 blocks, so E = 48, padLen = 15 and the result has 72 bytes.
  const size_t E = B * ((L + 8 + H) / B + 1);
  TBytes r(E + kHeadSize);
  std::memcpy(r.data(), EncDataHeaderTag().data(), kTagSize);
  std::shared_ptr<IQbRandom> random = GetRandomGenerator();
  random->Random(r.data(), static_cast<int32_t>(kTagSize), static_cast<int32_t>(kIVSize));
  StoreLE<uint32_t>(r.data() + 24, kInnerMagic);
  StoreLE(r.data() + 28, static_cast<uint32_t>(L));
  if (L > 0) std::memcpy(r.data() + 32, src, L);
  const size_t padLen = E - L - 8 - H;
  if (padLen > 0) random->Random(r.data(), static_cast<int32_t>(32 + L), static_cast<int32_t>(padLen));
  const TBytes key = CipherKey();
  if (H > 0) {
    // Computed over the plain bytes without the padding and stored behind the enciphered part. It
    // stays outside the encoding below, which covers E - H bytes, 28 in the example above.
    TBytes d = Digest(key, src, L, true);
    std::memcpy(r.data() + kHeadSize + E - H, d.data(), H);
  }
  KeyCipherForValue(r.data() + kTagSize, true);
  FCipher->EncodeBuffer(r.data() + kHeadSize, r.data() + kHeadSize, static_cast<int32_t>(E - H));
  length = static_cast<uint32_t>(r.size());
  return r;
}

Variant TNXEncryptor::Encrypt(const void* data, uint16_t dataType, uint32_t& length) {
  if (dataType != dtAStr && dataType != dtWStr && dataType != dtBytes && dataType != dtMemo &&
      dataType != dtWideMemo)
    RaiseType(dataType);
  TBytes enc = EncryptBytes(data, length);
  const size_t n = enc.size();
  // Binary values are returned raw; the text types get hexadecimal digits, so that the result
  // survives in a character column. 72 bytes become 144 digits.
  if (dataType == dtBytes) {
    length = static_cast<uint32_t>(n);
    return Variant::FromBytes(enc);
  }
  AnsiString hex;
  hex.reserve(2 * n);
  for (uint8_t b : enc) {
    hex.push_back(kHexDigits[b >> 4]);
    hex.push_back(kHexDigits[b & 15]);
  }
  switch (dataType) {
    case dtAStr:
      length = static_cast<uint32_t>(2 * n);
      return Variant(hex);
    case dtWStr:
      length = static_cast<uint32_t>(2 * n);
      return Variant(WideString(hex.begin(), hex.end()));
    case dtMemo:
      length = static_cast<uint32_t>(2 * n);
      return Variant::FromBytes(reinterpret_cast<const uint8_t*>(hex.data()), hex.size());
    default: {
      // Writes the digits as UTF-16 with the low byte first, so each encrypted byte takes four
      // bytes here.
      TBytes w;
      w.reserve(4 * n);
      for (char c : hex) {
        w.push_back(static_cast<uint8_t>(c));
        w.push_back(0);
      }
      length = static_cast<uint32_t>(4 * n);
      return Variant::FromBytes(w);
    }
  }
}

// Decrypts a value laid out with a header (the tag already checked). buf is
// a copy of the stored bytes; on success it holds the plain bytes.
bool TNXEncryptor::DecryptHeaderValue(TBytes& buf, uint16_t dataType, uint32_t& length,
                                      TNXDecryptedDataType& decryptedDataType) {
  const size_t B = static_cast<size_t>(BlockSize());
  size_t H = DataHeader == TNXEncDataHeader::ehTagAndHash
                 ? static_cast<size_t>(HashClass(HashAlgorithm)->GetHashSize())
                 : 0;
  size_t len = buf.size();
  // The smallest value is 24 bytes of head, 8 of inner header and the digest. In lenient mode 34
  // bytes are enough, which leaves room for a two-byte digest.
  if (len < H + 32) {
    if (!(IgnoreInvalidHashLength && len >= 34 && H > 0)) throw Exception(Utf8ToWide(SInvalidSize));
    H = 2;
  }
  len -= kHeadSize;
  // A fixed-width binary column may pad a value with zeros or lose its trailing ones. Zeros are
  // stripped, then the length is rounded up to a block: 48 bytes ending in a zero digest byte
  // shrink to 47 and return to 48. If the stored bytes end before that, the missing zeros are
  // added.
  if (dataType == dtBytes) {
    while (len > B && buf[kHeadSize + len - 1] == 0) --len;
    len = (len + B - 1) / B * B;
    if (len + kHeadSize > buf.size()) buf.resize(len + kHeadSize, 0);
  }
  if (len % B != 0 || len < H) throw Exception(Utf8ToWide(SInvalidSize));
  const TBytes key = CipherKey();
  // Taken only after the possible resize above, which could move the buffer and leave the pointer
  // dangling.
  const uint8_t* iv = buf.data() + kTagSize;

  // Values written by this module key RC4 per value; older ones used the
  // bare key. The inner header tells which one fits.
  const bool rc4 = FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4;
  // Decodes into a separate buffer, so a failed try leaves the stored bytes intact for the next
  // one. The final length test keeps the later copy of L bytes inside the decoded part.
  auto attempt = [&](size_t h, bool perValue, TBytes& out, uint32_t& L) -> bool {
    if (len < h + 8) return false;
    const size_t encLen = len - h;
    out.assign(buf.begin() + kHeadSize, buf.begin() + static_cast<ptrdiff_t>(kHeadSize + encLen));
    KeyCipherForValue(iv, perValue);
    FCipher->DecodeBuffer(out.data(), out.data(), static_cast<int32_t>(encLen));
    L = LoadLE<uint32_t>(out.data() + 4);
    if (rc4 && perValue && LoadLE<uint32_t>(out.data()) != kInnerMagic) return false;
    return encLen - 8 >= L;
  };
  TBytes plain;
  uint32_t L = 0;
  // The per-value key goes first because only that try compares the magic; the bare-key try checks
  // the length alone and could accept a value meant for the other key.
  bool ok = (rc4 && attempt(H, true, plain, L)) || attempt(H, false, plain, L);
  // Lenient second round: the last two bytes count as the digest and what precedes them as cipher
  // text. The cap keeps the enlarged length within the stored bytes.
  if (!ok && IgnoreInvalidHashLength && H > 2) {
    len = len + H - 2;
    H = 2;
    len = std::min(len, buf.size() - kHeadSize);
    ok = (rc4 && attempt(H, true, plain, L)) || attempt(H, false, plain, L);
  }
  if (!ok) throw EInvalidEncData(Utf8ToWide(SCorrupt));
  const size_t encLen = len - H;
  TBytes result(plain.begin() + 8, plain.begin() + 8 + static_cast<ptrdiff_t>(L));
  decryptedDataType = TNXDecryptedDataType::ddtDecrypted;
  if (H > 0) {
    const uint8_t* stored = buf.data() + kHeadSize + encLen;
    bool match = false;
    // H may have been reduced to 2 above, in which case a full-length comparison would read past
    // the stored bytes.
    if (H == static_cast<size_t>(HashClass(HashAlgorithm)->GetHashSize())) {
      // Keyed digest of new values, or the plain digest of older ones.
      TBytes d = Digest(key, result.data(), L, true);
      match = ConstEqual(d.data(), stored, H);
      if (!match) {
        d = Digest(key, result.data(), L, false);
        match = ConstEqual(d.data(), stored, H);
      }
    }
    if (!match && IgnoreInvalidHashLength) {
      for (bool keyed : {true, false}) {
        TBytes d = Digest(key, result.data(), L, keyed);
        if (ConstEqual(d.data(), buf.data() + kHeadSize + len - 2, 2)) match = true;
      }
    }
    if (!match) {
      // Skipping returns an empty value marked ddtError, which the caller writes back like a
      // normal result. Ignoring goes on with the decrypted bytes and reports them as ddtDecrypted.
      switch (InvalidHashAction) {
        case TNXInvalidHashAction::ihFail: throw EInvalidHash(Utf8ToWide(SInvalidHash));
        case TNXInvalidHashAction::ihSkipData:
          length = 0;
          decryptedDataType = TNXDecryptedDataType::ddtError;
          buf.clear();
          return true;
        case TNXInvalidHashAction::ihIgnoreError: break;
      }
    }
  }
  buf = std::move(result);
  length = L;
  return true;
}

void TNXEncryptor::Decrypt(void* data, uint16_t dataType, uint32_t& length,
                           TNXDecryptedDataType& decryptedDataType) {
  // Comes before the tag check, so a missing key raises an exception even if the value turns out
  // not to be encrypted.
  CheckEncryptor();
  if (data == nullptr) AssertionFailed("NXEncryption", __LINE__);
  decryptedDataType = TNXDecryptedDataType::ddtNonEncrypted;
  auto* bytes = static_cast<uint8_t*>(data);
  TBytes buf;
  const bool header = DataHeader != TNXEncDataHeader::ehNone;
  switch (dataType) {
    case dtAStr:
    case dtMemo: {
      const char* text = static_cast<const char*>(data);
      const size_t n = dataType == dtAStr ? StrLen(text) : length;
      // No tag means the value was stored unencrypted: the data stays untouched and
      // decryptedDataType remains ddtNonEncrypted. Only the NUL-terminated types get a length,
      // because theirs was measured here.
      if (header && !HexStartsWithTag(text, n)) {
        if (dataType == dtAStr) length = static_cast<uint32_t>(n);
        return;
      }
      buf = HexDecode(text, n);
      break;
    }
    case dtWStr:
    case dtWideMemo: {
      const char16_t* text = static_cast<const char16_t*>(data);
      const size_t n = dataType == dtWStr ? StrLen(text) : length;
      if (header && !HexStartsWithTag(text, n)) {
        if (dataType == dtWStr) length = static_cast<uint32_t>(n);
        return;
      }
      buf = HexDecode(text, n);
      break;
    }
    case dtBytes:
      if (header && (length < kTagSize || std::memcmp(bytes, EncDataHeaderTag().data(), kTagSize) != 0))
        return;
      buf.assign(bytes, bytes + length);
      break;
    case dtBlob: {
      // The whole object is read, decrypted and written back: the same
      // result as decrypting its pieces in place one after the other.
      auto* blob = static_cast<TBlob*>(data);
      const uint32_t size = blob->GetSize();
      TBytes all(size);
      if (size > 0) blob->Read(0, size, all.data());
      if (header && (size < kTagSize || std::memcmp(all.data(), EncDataHeaderTag().data(), kTagSize) != 0)) {
        length = size;
        return;
      }
      if (!header) {
        FCipher->ClearIV();
        if (FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4) FCipher->SetKey(CipherKey());
        FCipher->DecodeBuffer(all.data(), all.data(), static_cast<int32_t>(all.size()));
        decryptedDataType = TNXDecryptedDataType::ddtDecrypted;
      } else {
        // Throws before the blob is truncated, so a corrupt value leaves the stored object as it
        // was.
        DecryptHeaderValue(all, dataType, length, decryptedDataType);
      }
      // The plain value is shorter than the stored one, and without the truncation the end of the
      // old cipher text would remain behind it.
      blob->Truncate(0);
      if (!all.empty()) blob->Write(0, static_cast<uint32_t>(all.size()), all.data());
      length = static_cast<uint32_t>(all.size());
      return;
    }
    default:
      RaiseType(dataType);
  }
  if (!header) {
    FCipher->ClearIV();
    if (FEncryptionAlgorithm == TNXEncryptionAlgorithm::eaRC4) FCipher->SetKey(CipherKey());
    FCipher->DecodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    decryptedDataType = TNXDecryptedDataType::ddtDecrypted;
    length = static_cast<uint32_t>(buf.size());
  } else {
    DecryptHeaderValue(buf, dataType, length, decryptedDataType);
  }
  // The plain bytes are never longer than the stored form (text or bytes).
  if (!buf.empty()) std::memcpy(bytes, buf.data(), buf.size());
  // Text columns read back NUL-terminated.
  if (dataType == dtAStr) bytes[buf.size()] = 0;
  // A UTF-16 terminator takes two bytes. They fit because the hexadecimal text used four bytes for
  // each stored byte.
  if (dataType == dtWStr) {
    bytes[buf.size()] = 0;
    bytes[buf.size() + 1] = 0;
  }
}

// The returned callbacks hold the bare pointer, so the encryptor must outlive them. Later changes
// to its key or settings apply to them too.
TBytesEncryptionMethod TNXEncryptorUtils::BytesEncryptor(TNXEncryptor* e) {
  return [e](const void* data, uint32_t& length) { return e->EncryptBytes(data, length); };
}
TEncryptionMethod TNXEncryptorUtils::Encryptor(TNXEncryptor* e) {
  return [e](const void* data, uint16_t dataType, uint32_t& length) {
    return e->Encrypt(data, dataType, length);
  };
}
TDecryptionMethod TNXEncryptorUtils::Decryptor(TNXEncryptor* e) {
  return [e](void* data, uint16_t dataType, uint32_t& length, TNXDecryptedDataType& d) {
    e->Decrypt(data, dataType, length, d);
  };
}

}  // namespace ombrix
