/*
 * Exercises TNXEncryptor from both ends: values make the round trip, and stored bytes are also
 * taken apart, damaged or built by hand to pin their layout. A tagged value is a 16-byte tag, an
 * initialisation vector, an encrypted part (header with the plain length, data, padding) and a
 * 20-byte digest in the clear. Each test makes its own encryptors and sets a password or key
 * before using them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "provider/NXEncryption.h"
#include "runtime/MemDataBlob.h"
#include "runtime/MemDataTypes.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"

namespace ombrix {
namespace {

// Decrypt overwrites its input, so the stored text is copied first. The appended zero ends the
// text: callers pass 0 or a leftover value in len, which for dtAStr serves only as output.
AnsiString DecryptText(TNXEncryptor& e, const AnsiString& stored, uint32_t& len,
                       TNXDecryptedDataType& kind) {
  std::vector<char> buf(stored.begin(), stored.end());
  buf.push_back(0);
  e.Decrypt(buf.data(), dtAStr, len, kind);
  return AnsiString(buf.data(), len);
}

TEST(Encryption, TextRoundTripAndLayout) {
  for (auto alg : {TNXEncryptionAlgorithm::eaBlowfish, TNXEncryptionAlgorithm::eaTripleDES,
                   TNXEncryptionAlgorithm::eaAES128, TNXEncryptionAlgorithm::eaAES256,
                   TNXEncryptionAlgorithm::eaRC4}) {
    TNXEncryptor e;
    e.SetEncryptionAlgorithm(alg);
    e.SetPassword(u"secret");
    uint32_t len = 5;
    Variant v = e.Encrypt("hello", dtAStr, len);
    AnsiString hex = v.AsAnsiString();
    // For Blowfish: 5 data bytes + 8 header + 20 digest = 33, taken up to 40, plus 16 of tag and 8
    // of vector. That makes 64 bytes, or 128 hex digits, and Encrypt puts this length in len.
    if (alg == TNXEncryptionAlgorithm::eaBlowfish) {
      EXPECT_EQ(len, 128u);
      EXPECT_EQ(hex.size(), 128u);
    }
    EXPECT_EQ(hex.substr(0, 32), "C544E5292C9C42A5B94FE27912702901");
    TNXDecryptedDataType kind;
    uint32_t dlen = 0;
    EXPECT_EQ(DecryptText(e, hex, dlen, kind), "hello");
    EXPECT_EQ(kind, TNXDecryptedDataType::ddtDecrypted);
    // A second encryption of the same value differs (random IV and padding).
    uint32_t len2 = 5;
    EXPECT_NE(e.Encrypt("hello", dtAStr, len2).AsAnsiString(), hex);
  }
}

TEST(Encryption, RC4ValuesDoNotShareKeyStream) {
  TNXEncryptor e;
  e.SetEncryptionAlgorithm(TNXEncryptionAlgorithm::eaRC4);
  e.SetPassword(u"pw");
  // Over zero bytes a stream cipher's output is the key stream itself, so the comparison below
  // compares key streams directly.
  TBytes a(40, 0), b(40, 0);
  uint32_t la = 40, lb = 40;
  TBytes ea = e.EncryptBytes(a.data(), la), eb = e.EncryptBytes(b.data(), lb);
  // Equal plain bytes at offset 32: the ciphertexts differ when the key
  // streams differ.
  EXPECT_NE(TBytes(ea.begin() + 32, ea.begin() + 64), TBytes(eb.begin() + 32, eb.begin() + 64));
}

TEST(Encryption, ReadsValuesOfTheOlderForm) {
  // A value built as older writers did: bare key, plain digest.
  TNXEncryptor e;
  e.SetPassword(u"pw");
  const TBytes& pk = e.GetPasswordKey();
  ASSERT_EQ(pk.size(), 132u);
  TCipher_Blowfish bf;
  bf.SetMode(TCipherMode::cmCBC);
  bf.SetKey(TBytes(pk.begin(), pk.begin() + 32));
  const AnsiString plain = "legacy";
  // For L = 6 the sum is 34, and 34 / 8 + 1 = 5 blocks, so E = 40 and the value takes 64 bytes.
  // The 6 bytes left between data and digest are padding and keep the 0x11 fill.
  const size_t L = plain.size(), H = 20, B = 8, E = B * ((L + 8 + H) / B + 1);
  TBytes v(E + 24, 0x11);
  std::memcpy(v.data(), EncDataHeaderTag().data(), 16);
  uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(v.data() + 16, iv, 8);
  // The 8-byte header is a marker followed by the plain length, low byte first.
  v[24] = 0x0D; v[25] = 0xF0; v[26] = 0xAD; v[27] = 0xBA;
  v[28] = static_cast<uint8_t>(L); v[29] = v[30] = v[31] = 0;
  std::memcpy(v.data() + 32, plain.data(), L);
  THash_SHA1 sha;
  TBytes d = sha.ComputeHash(plain.data(), 0, static_cast<int32_t>(L));
  std::memcpy(v.data() + 24 + E - H, d.data(), H);
  bf.SetIV(iv, 0, 8);
  // Runs last because it encrypts header, data and padding in place. It stops before the digest,
  // which stays in the clear.
  bf.EncodeBuffer(v.data() + 24, v.data() + 24, static_cast<int32_t>(E - H));
  uint32_t len = static_cast<uint32_t>(v.size());
  TNXDecryptedDataType kind;
  // Trailing zero bytes of a fixed-length column are dropped.
  v.resize(v.size() + 5, 0);
  // Counts the five zeros too, 69 instead of 64, so Decrypt has to find the real end itself.
  len = static_cast<uint32_t>(v.size());
  e.Decrypt(v.data(), dtBytes, len, kind);
  EXPECT_EQ(kind, TNXDecryptedDataType::ddtDecrypted);
  EXPECT_EQ(AnsiString(reinterpret_cast<char*>(v.data()), len), plain);
}

TEST(Encryption, NonEncryptedAndBrokenValues) {
  TNXEncryptor e;
  e.SetPassword(u"pw");
  TNXDecryptedDataType kind;
  uint32_t len = 0;
  EXPECT_EQ(DecryptText(e, "plain text", len, kind), "plain text");
  EXPECT_EQ(kind, TNXDecryptedDataType::ddtNonEncrypted);
  EXPECT_EQ(len, 10u);

  uint32_t n = 20;
  AnsiString hex = e.Encrypt("0123456789abcdefghij", dtAStr, n).AsAnsiString();
  // Flip one encrypted byte after the first block: the digest check fails.
  AnsiString bad = hex;
  // Two digits make a byte, so this changes byte 40. Encrypted bytes start at 24, which puts it in
  // the third 8-byte block; the length in the first block still decrypts, and ihIgnoreError below
  // can return 20 characters.
  bad[2 * 40] = bad[2 * 40] == '0' ? '1' : '0';
  EXPECT_THROW(DecryptText(e, bad, len, kind), EInvalidHash);
  e.InvalidHashAction = TNXInvalidHashAction::ihSkipData;
  DecryptText(e, bad, len, kind);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(kind, TNXDecryptedDataType::ddtError);
  e.InvalidHashAction = TNXInvalidHashAction::ihIgnoreError;
  EXPECT_EQ(DecryptText(e, bad, len, kind).size(), 20u);
  // Truncated value.
  EXPECT_THROW(DecryptText(e, hex.substr(0, 60), len, kind), Exception);
  // A wrong key: the inner length no longer fits, or the digest fails.
  TNXEncryptor other;
  other.SetPassword(u"other");
  EXPECT_THROW(DecryptText(other, hex, len, kind), Exception);
}

TEST(Encryption, ColumnFormsKeysAndPasswords) {
  TNXEncryptor e;
  e.SetPassword(u"pw");
  uint32_t len = 3;
  // EXPECT_EQ binds len by reference, so it compares the length Encrypt has stored there, not the
  // 3 passed in.
  EXPECT_EQ(VarToBytes(e.Encrypt("abc", dtBytes, len)).size(), len);
  len = 3;
  Variant w = e.Encrypt("abc", dtWideMemo, len);
  EXPECT_EQ(VarToBytes(w).size(), len);
  len = 3;
  EXPECT_THROW(e.Encrypt("abc", dtInt32, len), Exception);
  try {
    e.SetPassword(u"");
    FAIL();
  } catch (const Exception& ex) {
    EXPECT_STREQ(ex.what(), "Key is invalid. Set Key or Password first");
  }
  EXPECT_EQ(e.DecryptFromHex(e.EncryptToHex(u"Pässword")), u"Pässword");
  TBytes b = {1, 2, 0xFF};
  EXPECT_EQ(e.EncryptPassword(e.EncryptPassword(b)), b);
  // ehNone: same length as the data.
  TNXEncryptor raw;
  raw.SetKey(TBytes(16, 7), 0, 16);
  // Without a header no tag, vector or digest is added, so nothing in the bytes tells Decrypt that
  // they are encrypted.
  raw.DataHeader = TNXEncDataHeader::ehNone;
  len = 11;
  TBytes enc = raw.EncryptBytes("hello world", len);
  EXPECT_EQ(enc.size(), 11u);
  TNXDecryptedDataType kind;
  raw.Decrypt(enc.data(), dtBytes, len, kind);
  EXPECT_EQ(AnsiString(reinterpret_cast<char*>(enc.data()), len), "hello world");
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(Encryption, BlobValuesDecryptWhole) {
  TNXEncryptor e;
  e.SetPassword(u"pw");
  std::string plain(3000, 'q');
  uint32_t len = static_cast<uint32_t>(plain.size());
  TBytes enc = e.EncryptBytes(plain.data(), len);
  TBlob* blob = new TBlob();
  // Written in uneven pieces.
  blob->Write(0, 7, enc.data());
  blob->Write(7, static_cast<uint32_t>(enc.size() - 7), enc.data() + 7);
  TNXDecryptedDataType kind;
  uint32_t outLen = 0;
  e.Decrypt(blob, dtBlob, outLen, kind);
  EXPECT_EQ(kind, TNXDecryptedDataType::ddtDecrypted);
  ASSERT_EQ(outLen, plain.size());
  std::string back(outLen, '\0');
  blob->Read(0, outLen, back.data());
  EXPECT_EQ(back, plain);
  // A blob without the tag is left as it is.
  e.Decrypt(blob, dtBlob, outLen, kind);
  EXPECT_EQ(kind, TNXDecryptedDataType::ddtNonEncrypted);
  blob->Release();
}

}  // namespace
}  // namespace ombrix

namespace ombrix {
namespace {

TEST(Encryption, StoredDigestDoesNotConfirmThePlainValue) {
  TNXEncryptor e;
  e.SetPassword(u"secret");
  const AnsiString plain = "guessable";
  uint32_t len = static_cast<uint32_t>(plain.size());
  const TBytes stored = e.EncryptBytes(plain.data(), len);
  // The clear digest at the end is keyed: an unkeyed SHA-1 of a guessed
  // value does not match it.
  THash_SHA1 sha1;
  const TBytes plainDigest = sha1.ComputeHash(TBytes(plain.begin(), plain.end()));
  ASSERT_EQ(plainDigest.size(), 20u);
  EXPECT_NE(TBytes(stored.end() - 20, stored.end()), plainDigest);
  // The initialisation vectors of two values differ.
  uint32_t len2 = static_cast<uint32_t>(plain.size());
  const TBytes stored2 = e.EncryptBytes(plain.data(), len2);
  EXPECT_NE(TBytes(stored.begin() + 16, stored.begin() + 24), TBytes(stored2.begin() + 16, stored2.begin() + 24));
}

}  // namespace
}  // namespace ombrix
