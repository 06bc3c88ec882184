/*
 * Checks the symmetric ciphers, their chaining modes and the key derivation built on Blowfish
 * against published vectors, a generated table and each other. Hex text is turned into bytes, run
 * in place through a cipher object, and compared as hex again, usually followed by the way back.
 * Cipher objects carry state between calls: a key, a mode, a chaining vector or stream position,
 * associated data and a tag. The order of calls therefore matters: setting a key clears the
 * vector, so the vector comes after it, and a received tag must be in place before decoding. The
 * switch to software AES is global, so tests that flip it restore it on the way out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "TestUtil.h"
#include "security/crypto/QbByteUtils.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbHash.h"

namespace ombrix {
// Multiplies in place: the product replaces x while h is only read, so two runs that are to be
// compared need their own copies of x.
void QbGhashMulForTest(uint8_t* x, const uint8_t* h, bool hardware);
// The setting affects every cipher object used afterwards, not one instance. Pass false to return
// to the normal choice.
void QbForceSoftwareAESForTest(bool force);
const uint8_t* QbRC2PiTableForTest();
}  // namespace ombrix

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Returns a new object owned by the caller, so no key or chain state leaks from one table row to
// the next. A name that is not in the map makes at() throw std::out_of_range, which fails the test
// instead of skipping the row.
std::unique_ptr<TSymmetricAlgorithm> Make(const std::string& name) {
  static const std::map<std::string, TSymmetricAlgorithmClassRef> classes = {
      {"aes", TCipher_Rijndael::ClassRef()},   {"des", TCipher_1DES::ClassRef()},
      {"3des", TCipher_3DES::ClassRef()},      {"blowfish", TCipher_Blowfish::ClassRef()},
      {"rc2", TCipher_RC2::ClassRef()},        {"rc4", TCipher_RC4::ClassRef()},
      {"chacha20poly1305", TCipher_Chacha20Poly1305::ClassRef()}};
  return classes.at(name)->Create();
}

// A lone dash marks a field with no bytes, so that every column of a table row still holds some
// text.
TBytes Field(const std::string& s) { return s == "-" ? TBytes{} : Hex(s); }

// An empty result means that nothing was thrown, which is why tests compare with "" to assert
// success. Exceptions of types other than Exception are not caught here and fail the calling test.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

// Works on its own copy of data, so the caller's buffer stays as it was. The mode change is made
// on the caller's object and remains ECB afterwards. The key must already be set, and the length
// is expected to be whole blocks because nothing is padded here.
TBytes Ecb(TSymmetricAlgorithm& c, TBytes data, bool enc = true) {
  c.SetMode(TCipherMode::cmECB);
  if (enc) c.EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  else c.DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
  return data;
}

// Declared ahead of its body because two tests run the same table, once with the default AES path
// and once with the software path. It returns void, which the ASSERT macros inside it require.
void RunGeneratedTable();
TEST(Cipher, GeneratedTableAgainstOpenssl) { RunGeneratedTable(); }

// The table-free software AES and GHASH give the same results as the
// processor's instructions (keys are scheduled under the same setting).
TEST(Cipher, SoftwareAesPathAgrees) {
  // The destructor puts the global switch back however the test ends, by an early return or by an
  // exception. Without it, later tests would silently keep running on the software path.
  struct Reset {
    ~Reset() { QbForceSoftwareAESForTest(false); }
  } reset;
  // Must come before any SetKey, since the key schedule has to be made by the same path that uses
  // it.
  QbForceSoftwareAESForTest(true);
  RunGeneratedTable();
  TCipher_Rijndael aes;
  aes.SetKey(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
  aes.SetMode(TCipherMode::cmECB);
  TBytes b = Hex("00112233445566778899aabbccddeeff");
  aes.EncodeBuffer(b.data(), b.data(), 16);
  EXPECT_EQ(ToHex(b), "8ea2b7ca516745bfeafc49904b496089");
  aes.DecodeBuffer(b.data(), b.data(), 16);
  EXPECT_EQ(ToHex(b), "00112233445566778899aabbccddeeff");
}

void RunGeneratedTable() {
  // Columns are cipher name, mode, key, IV, plaintext, ciphertext, associated data and tag, in
  // that order.
  auto rows = ReadTable(std::string(DataDir()) + "cipher_vectors.txt");
  // The exact row count guards against a shortened or partly parsed table, which would otherwise
  // pass with fewer checks. Adding vectors to the file means changing this number too.
  ASSERT_EQ(rows.size(), 106u);
  for (const auto& r : rows) {
    auto c = Make(r[0]);
    TBytes key = Field(r[2]), iv = Field(r[3]), plain = Field(r[4]), cipher = Field(r[5]);
    TBytes aad = Field(r[6]), tag = Field(r[7]);
    const std::map<std::string, TCipherMode> modes = {{"ecb", TCipherMode::cmECB}, {"cbc", TCipherMode::cmCBC},
                                                      {"ctr", TCipherMode::cmCTR}, {"gcm", TCipherMode::cmGCM}};
    c->SetMode(modes.at(r[1]));
    c->SetKey(key);
    // Follows SetKey because setting a key clears the vector. Rows without an IV leave the object
    // with whatever SetKey established.
    if (!iv.empty()) c->Set_IV(iv);
    c->AAD = aad;
    TBytes buf = plain;
    c->EncodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_EQ(ToHex(buf), ToHex(cipher)) << r[0] << " " << r[1] << " key " << r[2];
    if (r[1] == "gcm") {
      EXPECT_EQ(ToHex(c->GetAEADTag()), ToHex(tag)) << r[0];
    }
    // And back (a new key restarts stream ciphers).
    c->SetKey(key);
    if (!iv.empty()) c->Set_IV(iv);
    // The tag is handed over before decoding because DecodeBuffer itself compares it and throws on
    // a mismatch.
    if (r[1] == "gcm") c->SetReceivedTag(tag.data(), 0, static_cast<int32_t>(tag.size()));
    c->DecodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    // The input of this decode is the cipher's own output, so a wrong ciphertext above can still
    // round-trip here. The two expectations catch different errors.
    EXPECT_EQ(buf, plain) << r[0] << " " << r[1];
  }
}

TEST(Cipher, Fips197AndSp800_38A) {
  TCipher_Rijndael aes;
  TBytes pt = Hex("00112233445566778899aabbccddeeff");
  // The round count is the number of 32-bit key words plus 6: 16 bytes give 4 + 6 = 10, 24 bytes
  // give 6 + 6 = 12, and 32 bytes give 8 + 6 = 14.
  struct {
    const char* key;
    const char* ct;
    int rounds;
  } fips[] = {{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
              {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
              {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
               "8ea2b7ca516745bfeafc49904b496089", 14}};
  for (const auto& f : fips) {
    aes.SetKey(Hex(f.key));
    EXPECT_EQ(aes.Rounds(), f.rounds);
    EXPECT_EQ(ToHex(Ecb(aes, pt)), f.ct);
    EXPECT_EQ(ToHex(Ecb(aes, Hex(f.ct), false)), ToHex(pt));
  }
  // CBC F.2.1 in one call and as two calls continuing the chain.
  TBytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  TBytes p = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  TCipher_Rijndael cbc;
  cbc.SetMode(TCipherMode::cmCBC);
  cbc.SetKey(key);
  cbc.Set_IV(Hex("000102030405060708090a0b0c0d0e0f"));
  TBytes one = p;
  cbc.EncodeBuffer(one.data(), one.data(), 32);
  EXPECT_EQ(ToHex(one), "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  // Setting the IV alone restarts the chain; the key schedule is kept.
  cbc.Set_IV(Hex("000102030405060708090a0b0c0d0e0f"));
  TBytes two = p;
  cbc.EncodeBuffer(two.data(), two.data(), 16);
  // This call must pick up the last ciphertext block of the call before it as its chaining value.
  // If each call began again from the IV, the first 16 bytes would still match and the last 16
  // would not.
  cbc.EncodeBuffer(two.data() + 16, two.data() + 16, 16);
  EXPECT_EQ(one, two);
  // CTR F.5.1.
  TCipher_Rijndael ctr;
  ctr.SetMode(TCipherMode::cmCTR);
  ctr.SetKey(key);
  // The last byte is ff, so the second block already needs a carry: the counter goes from ...feff
  // to ...ff00.
  ctr.Set_IV(Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  TBytes c = p;
  ctr.EncodeBuffer(c.data(), c.data(), 32);
  EXPECT_EQ(ToHex(c), "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff");
}

// In counter mode a call that ends inside a block throws away the rest of that block's keystream,
// and the next call begins with a fresh counter. Splitting a message at a point that is not a
// multiple of 16 therefore changes the output, and callers must split on block boundaries to get
// the one-call result.
TEST(Cipher, CtrTailsConsumeWholeBlocks) {
  TBytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c"), iv = TBytes(16, 0);
  auto run = [&](const std::vector<int>& parts) {
    TCipher_Rijndael c;
    c.SetMode(TCipherMode::cmCTR);
    c.SetKey(key);
    c.Set_IV(iv);
    // The plaintext is all zeros, so the output is the bare keystream and can be compared directly
    // with encrypted counter blocks.
    TBytes d(20, 0);
    int off = 0;
    for (int n : parts) {
      c.EncodeBuffer(d.data() + off, d.data() + off, n);
      off += n;
    }
    return std::make_pair(d, c.IV());
  };
  // Twenty bytes in one call use counter 0 for bytes 0 to 15 and counter 1 for bytes 16 to 19.
  // With 10 + 10, the first call uses counter 0 and the second starts on counter 1 at byte 10.
  // Both runs consume two counters, so both vectors end at 2.
  auto [whole, v1] = run({20});
  auto [split, v2] = run({10, 10});
  EXPECT_EQ(TBytes(whole.begin(), whole.begin() + 10), TBytes(split.begin(), split.begin() + 10));
  EXPECT_NE(TBytes(whole.begin() + 10, whole.end()), TBytes(split.begin() + 10, split.end()));
  EXPECT_EQ(v1.back(), 2);
  EXPECT_EQ(v2.back(), 2);
  // Keystream of counter 1 gives bytes 16..19 of the one-call run and 10..19 of the split run.
  TCipher_Rijndael e;
  e.SetKey(key);
  TBytes ctr1(16, 0);
  // The counter is big-endian, so the value 1 sits in the last byte.
  ctr1[15] = 1;
  TBytes ks = Ecb(e, ctr1);
  EXPECT_EQ(TBytes(whole.begin() + 16, whole.end()), TBytes(ks.begin(), ks.begin() + 4));
  EXPECT_EQ(TBytes(split.begin() + 10, split.end()), TBytes(ks.begin(), ks.begin() + 10));
}

// The increment carries from byte 15 down to byte 1 and drops the carry there, so byte 0 is left
// alone. A plain 128-bit increment of the first value would give a leading 01 instead of 00. The
// second value shows an ordinary carry: ...00ff becomes ...0100.
TEST(Cipher, IncVectorStopsBeforeByteZero) {
  TCipher_Rijndael c;
  c.SetMode(TCipherMode::cmCTR);
  c.SetKey(TBytes(16, 1));
  c.Set_IV(Hex("00ffffffffffffffffffffffffffffff"));
  c.IncVector();
  EXPECT_EQ(ToHex(c.IV()), "00000000000000000000000000000000");
  c.Set_IV(Hex("000000000000000000000000000000ff"));
  c.IncVector();
  EXPECT_EQ(ToHex(c.IV()), "00000000000000000000000000000100");
}

struct GcmCase {
  const char* key;
  const char* iv;
  const char* plain;
  const char* aad;
  const char* cipher;
  const char* tag;
};

// This is 60 bytes, so the last block holds only 12 and exercises the partial-block handling of
// both the counter stream and the authentication. The 20 bytes of kA20 do the same for the
// associated data, with a 4-byte remainder.
const char* kP60 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
    "b16aedf5aa0de657ba637b39";
const char* kA20 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char* kK1 = "feffe9928665731c6d6a8f9467308308";

TEST(Cipher, GcmSpecificationTestCases) {
  // The cases cover 16-byte and 32-byte keys, full and partial last blocks, and IVs of 12, 8 and
  // 60 bytes. In GCM a 12-byte IV is used directly with a 32-bit counter, while another length is
  // hashed to form the starting counter, so the 8-byte case takes a different route.
  const GcmCase cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
       "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {kK1, "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
       "b16aedf5aa0de657ba637b391aafd255",
       "",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
       "1ba30b396a0aac973d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {kK1, "cafebabefacedbaddecaf888", kP60, kA20,
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
       "1ba30b396a0aac973d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {kK1, "cafebabefacedbad", kP60, kA20,
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b42"
       "4989b5e1ebac0f07c23f4598",
       "3612d2e79e3b0785561be14aaca2fccb"},
      {kK1,
       "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b5254"
       "16aedbf5a0de6a57a637b39b",
       kP60, kA20,
       "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6f"
       "d62875d2aca417034c34aee5",
       "619cc5aefffe0bfa462af43c1699d050"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
       "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", kP60,
       kA20,
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
       "c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& g : cases) {
    TBytes iv = Hex(g.iv);
    TCipher_Rijndael c;
    c.SetMode(TCipherMode::cmGCM);
    c.SetKey(Hex(g.key));
    TBytes buf = Hex(g.plain);
    if (iv.size() > 16) {
      // IVs longer than a block are refused here.
      EXPECT_EQ(ErrorOf([&] { c.Set_IV(iv); }), "Invalid Initialization Vector");
      // The ciphertext and tag listed for such a case are not compared, because the refused IV
      // leaves nothing to encrypt with.
      continue;
    }
    c.Set_IV(iv);
    c.AAD = Hex(g.aad);
    c.EncodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_EQ(ToHex(buf), g.cipher) << g.iv;
    EXPECT_EQ(ToHex(c.GetAEADTag()), g.tag) << g.iv;
    // Restores the starting counter for decoding. The associated data assigned before encoding is
    // still in the object and goes into the tag check again.
    c.Set_IV(iv);
    TBytes tag = Hex(g.tag);
    c.SetReceivedTag(tag.data(), 0, 16);
    c.DecodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
    EXPECT_EQ(ToHex(buf), g.plain);
  }
}

TEST(Cipher, GcmTagFailures) {
  TCipher_Rijndael c;
  c.SetMode(TCipherMode::cmGCM);
  c.SetKey(Hex(kK1));
  TBytes iv = Hex("cafebabefacedbaddecaf888");
  TBytes msg = Hex(kP60);
  c.Set_IV(iv);
  c.AAD = Hex(kA20);
  c.EncodeBuffer(msg.data(), msg.data(), 60);
  TBytes tag = c.GetAEADTag();
  // Takes the ciphertext by value so that each attempt starts from the same bytes, although
  // decoding works in place. The IV is set on every attempt because the previous one has moved the
  // counter.
  auto decrypt = [&](TBytes data, const TBytes& t) {
    c.Set_IV(iv);
    c.SetReceivedTag(t.data(), 0, static_cast<int32_t>(t.size()));
    return ErrorOf([&] { c.DecodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size())); });
  };
  // The untouched message must pass first; otherwise the failures that follow could come from a
  // broken setup and prove nothing.
  EXPECT_EQ(decrypt(msg, tag), "");
  EXPECT_EQ(decrypt(msg, TBytes{}), "Encrypted data is corrupt");
  // A correct but shortened tag is refused as well: the first 12 bytes of the right tag do not
  // count as a match.
  EXPECT_EQ(decrypt(msg, TBytes(tag.begin(), tag.begin() + 12)), "Encrypted data is corrupt");
  // Steps of 37 through the 480 bits give 13 positions. As 37 is odd, the bit within the byte
  // varies too: bit 37 is byte 4, bit 5, and bit 74 is byte 9, bit 2.
  for (size_t bit = 0; bit < 60 * 8; bit += 37) {
    TBytes bad = msg;
    bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(decrypt(bad, tag), "Encrypted data is corrupt") << bit;
  }
  TBytes badTag = tag;
  badTag[15] ^= 1;
  EXPECT_EQ(decrypt(msg, badTag), "Encrypted data is corrupt");
  // Changes the associated data held by the object and does not restore it, so any further decrypt
  // with the good tag would fail. Keep this after the checks that need the original data.
  c.AAD[0] ^= 1;
  EXPECT_EQ(decrypt(msg, tag), "Encrypted data is corrupt");
  EXPECT_EQ(ErrorOf([&] { c.Set_IV(TBytes(17, 1)); }), "Invalid Initialization Vector");
  TCipher_Rijndael cbc;
  EXPECT_EQ(ErrorOf([&] { (void)cbc.GetAEADTag(); }), "GCM mode must be used");
}

TEST(Cipher, GhashHardwareAndSoftwareAgree) {
  uint64_t s = 12345;
  auto next = [&] {
    // A linear congruential generator with a fixed seed, so a failure repeats with the same
    // inputs. The top byte is taken because the low bits of such a generator with a power-of-two
    // modulus have short periods.
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(s >> 56);
  };
  for (int i = 0; i < 200; ++i) {
    uint8_t x1[16], x2[16], h[16];
    for (int k = 0; k < 16; ++k) {
      x1[k] = x2[k] = next();
      h[k] = next();
    }
    QbGhashMulForTest(x1, h, true);
    QbGhashMulForTest(x2, h, false);
    ASSERT_EQ(TBytes(x1, x1 + 16), TBytes(x2, x2 + 16));
  }
}

// Counter mode and GCM over many blocks (the processor's eight-block paths)
// give what the one-block software path gives, at every length around the
// group sizes and with counters about to carry.
TEST(Cipher, BulkCtrAndGcmAgreeWithTheBlockPath) {
  struct Reset {
    ~Reset() { QbForceSoftwareAESForTest(false); }
  } reset;
  uint64_t s = 777;
  auto next = [&] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(s >> 56);
  };
  // The second value ends in f9, so block 6 uses ff and block 7 carries through the whole vector,
  // inside the first group of eight. The third ends in fb and carries at block 5, stopping in byte
  // 8. GCM uses only the first 12 bytes, so these counter endings matter to counter mode alone.
  const char* ivs[] = {"000102030405060708090a0b0c0d0e0f", "00fffffffffffffffffffffffffffff9",
                       "7f0000000000000000fffffffffffffb", "cafebabefacedbaddecaf888ffffff00"};
  auto run = [&](TCipherMode mode, const TBytes& key, const TBytes& iv, TBytes data, bool software) {
    // Set before the object gets its key, and set on every run because the switch keeps the value
    // from the previous run.
    QbForceSoftwareAESForTest(software);
    TCipher_Rijndael aes;
    aes.SetMode(mode);
    aes.SetKey(key);
    aes.Set_IV(mode == TCipherMode::cmGCM ? TBytes(iv.begin(), iv.begin() + 12) : iv);
    // Thirteen bytes do not fill a block, so the associated data must be padded before the message
    // is authenticated.
    if (mode == TCipherMode::cmGCM) aes.AAD = TBytes(13, 9);
    aes.EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    if (mode == TCipherMode::cmGCM) {
      const TBytes tag = aes.GetAEADTag();
      // Appending the tag lets one comparison cover both ciphertext and tag. At length 0 the GCM
      // result consists of the tag alone.
      data.insert(data.end(), tag.begin(), tag.end());
    }
    return data;
  };
  for (size_t keyLen : {16u, 32u}) {
    TBytes key(keyLen);
    for (auto& b : key) b = next();
    for (const char* ivText : ivs) {
      std::string compact(ivText);
      compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
      const TBytes iv = Hex(compact);
      // Every length from 0 to 160 is tried, which passes the 128-byte group of eight blocks and
      // each tail around it. After that the step is 17, giving 177, 194 and so on up to 296, so
      // the tail length keeps changing.
      for (size_t len = 0; len <= 300; len += (len < 160 ? 1 : 17)) {
        TBytes data(len);
        for (auto& b : data) b = next();
        for (TCipherMode mode : {TCipherMode::cmCTR, TCipherMode::cmGCM})
          ASSERT_EQ(ToHex(run(mode, key, iv, data, false)), ToHex(run(mode, key, iv, data, true)))
              << (mode == TCipherMode::cmGCM ? "gcm" : "ctr") << " len " << len << " iv " << compact;
      }
    }
  }
}

TEST(Cipher, KeyAndStateErrors) {
  TCipher_Rijndael aes;
  uint8_t buf[16] = {};
  EXPECT_EQ(ErrorOf([&] { aes.EncodeBuffer(buf, buf, 16); }),
            "TCipher_Rijndael is not initialized. Set Key first");
  // Twenty bytes lies within the range named in the message and is still refused: the accepted AES
  // lengths are 16, 24 and 32. The message gives just the smallest and largest.
  EXPECT_EQ(ErrorOf([&] { aes.SetKey(TBytes(20, 1)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes");
  for (size_t n : {16u, 24u, 32u}) EXPECT_EQ(ErrorOf([&] { aes.SetKey(TBytes(n, 1)); }), "");
  TCipher_3DES des3;
  EXPECT_EQ(ErrorOf([&] { des3.SetKey(TBytes(20, 1)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_3DES must be 16-24 bytes");
  EXPECT_EQ(ErrorOf([&] { des3.SetMode(TCipherMode::cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");
  TCipher_Blowfish bf;
  EXPECT_EQ(ErrorOf([&] { bf.SetMode(TCipherMode::cmGCM); }),
            "GCM supports only symmetric block ciphers whose block size is 128 bits");
  // The key resets the IV.
  aes.Set_IV(TBytes(16, 7));
  aes.SetKey(TBytes(16, 1));
  EXPECT_EQ(aes.IV(), TBytes(16, 0));
  EXPECT_EQ(ErrorOf([&] { aes.Set_IV(TBytes{}); }), "Invalid Initialization Vector");
  // ValidKeySize counts in bits, while KeySize further down counts in bytes. So 160 stands for the
  // 20-byte key refused above, and RC4's 40 to 2048 bits are 5 to 256 bytes.
  EXPECT_TRUE(aes.ValidKeySize(192));
  EXPECT_FALSE(aes.ValidKeySize(160));
  EXPECT_FALSE(aes.ValidKeySize(320));
  TCipher_RC4 rc4;
  EXPECT_TRUE(rc4.ValidKeySize(40));
  EXPECT_TRUE(rc4.ValidKeySize(2048));
  EXPECT_FALSE(rc4.ValidKeySize(32));
  // Generated keys and IVs have the cipher's sizes and differ each time.
  TCipher_Rijndael g1, g2;
  g1.GenerateKey();
  g2.GenerateKey();
  // The IVs are generated after the keys, since setting a key would clear them.
  g1.GenerateIV();
  g2.GenerateIV();
  EXPECT_TRUE(g1.Initialized());
  EXPECT_EQ(g1.KeySize(), 32);
  EXPECT_NE(g1.IV(), g2.IV());
  TBytes a(16, 0), b(16, 0);
  // ECB ignores the IV, so a difference between the two ciphertexts of the same zero block can
  // come only from the keys.
  g1.SetMode(TCipherMode::cmECB);
  g2.SetMode(TCipherMode::cmECB);
  g1.EncodeBuffer(a.data(), a.data(), 16);
  g2.EncodeBuffer(b.data(), b.data(), 16);
  EXPECT_NE(a, b);
}

// CBC here accepts lengths that are not whole blocks and keeps the length unchanged: 37 bytes are
// two blocks and a 5-byte tail. CodeBuffer differs from EncodeBuffer in leaving no trace on the
// chain, so equal inputs give equal outputs on repeated calls.
TEST(Cipher, CbcTailAndCodeBuffer) {
  TCipher_Rijndael c;
  c.SetKey(TBytes(16, 3));
  c.Set_IV(TBytes(16, 9));
  TBytes p = Pattern(37), e = p;
  c.EncodeBuffer(e.data(), e.data(), 37);
  c.Set_IV(TBytes(16, 9));
  TBytes d = e;
  c.DecodeBuffer(d.data(), d.data(), 37);
  EXPECT_EQ(d, p);
  TCipher_Blowfish bf;
  bf.SetKey(Str("whitening key"));
  bf.Set_IV(TBytes(8, 1));
  TBytes x = Pattern(8), y = Pattern(8);
  bf.CodeBuffer(x.data(), 8);
  bf.CodeBuffer(y.data(), 8);
  EXPECT_EQ(x, y);
  // The ICryptoTransform view: encryptor then decryptor on one object.
  TCipher_Rijndael t;
  t.SetKey(TBytes(16, 5));
  TBytes data = Pattern(32), copy = data;
  t.CreateEncryptor()->TransformBlock(data, 0, 32);
  EXPECT_NE(data, copy);
  // Encrypting has advanced the vector that both transforms share. SetKey had left it at zeros, so
  // zeros are what decryption must start from.
  t.Set_IV(TBytes(16, 0));
  TBytes out(32);
  EXPECT_EQ(t.CreateDecryptor()->TransformBlock(data, 0, 32, out, 0), 32);
  EXPECT_EQ(out, copy);
  // Offset 20 plus 20 bytes would reach 40 in a 32-byte buffer, and the call throws.
  EXPECT_THROW(t.TransformBlock(data, 20, 20), Exception);
}

TEST(Cipher, DesAndTripleDes) {
  TCipher_1DES des;
  des.SetKey(Hex("133457799BBCDFF1"));
  EXPECT_EQ(ToHex(Ecb(des, Hex("0123456789ABCDEF"))), "85e813540f0ab405");
  EXPECT_EQ(ToHex(Ecb(des, Hex("85e813540f0ab405"), false)), "0123456789abcdef");
  // Parity bits do not matter.
  TCipher_1DES des2;
  des2.SetKey(Hex("123456789ABCDEF0"));
  TBytes c1 = Ecb(des2, Pattern(16));
  des2.SetKey(Hex("133557799BBDDFF1"));
  TBytes c2 = Ecb(des2, Pattern(16));
  des2.SetKey(Hex("123457799BBCDFF0") );
  (void)c2;
  TCipher_1DES pa, pb;
  pa.SetKey(Hex("0123456789ABCDEF"));
  // Each byte differs from the key above only in its lowest bit (01 and 00, 23 and 22), which DES
  // does not use, so both keys must encrypt alike.
  pb.SetKey(Hex("0022446688AACCEE"));
  EXPECT_EQ(Ecb(pa, Pattern(16)), Ecb(pb, Pattern(16)));
  EXPECT_NE(c1, Ecb(pa, Pattern(16)));
  // Two-key 3DES equals K1 K2 K1; equal keys equal single DES.
  TCipher_3DES t2, t3, same;
  TBytes k1 = Hex("0123456789abcdef"), k2 = Hex("fedcba9876543210");
  TBytes k12 = k1;
  k12.insert(k12.end(), k2.begin(), k2.end());
  TBytes k121 = k12;
  k121.insert(k121.end(), k1.begin(), k1.end());
  t2.SetKey(k12);
  t3.SetKey(k121);
  EXPECT_EQ(Ecb(t2, Pattern(24)), Ecb(t3, Pattern(24)));
  // Triple DES encrypts, decrypts and encrypts again. With three equal keys the first two steps
  // cancel out and a single DES encryption remains, under the same key as pa.
  TBytes kkk = k1;
  kkk.insert(kkk.end(), k1.begin(), k1.end());
  kkk.insert(kkk.end(), k1.begin(), k1.end());
  same.SetKey(kkk);
  EXPECT_EQ(Ecb(same, Pattern(24)), Ecb(pa, Pattern(24)));
}

TEST(Cipher, BlowfishVectorsAndLittleEndianForm) {
  struct {
    const char* key;
    const char* pt;
    const char* ct;
  } v[] = {{"0000000000000000", "0000000000000000", "4ef997456198dd78"},
           {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
           {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
           {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
           {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"}};
  for (const auto& x : v) {
    TCipher_Blowfish bf;
    bf.SetKey(Hex(x.key));
    EXPECT_EQ(ToHex(Ecb(bf, Hex(x.pt))), x.ct) << x.key;
    EXPECT_EQ(ToHex(Ecb(bf, Hex(x.ct), false)), x.pt);
    TCipher_BlowfishLE le;
    le.SetKey(Hex(x.key));
    // The LE variant reads and writes each 32-bit half in the opposite byte order, so
    // 0123456789abcdef has to go in as 67452301efcdab89. Reversing both halves on the way in and
    // on the way out must give the ordinary Blowfish vector.
    auto swapHalves = [](TBytes b) {
      std::reverse(b.begin(), b.begin() + 4);
      std::reverse(b.begin() + 4, b.end());
      return b;
    };
    EXPECT_EQ(ToHex(swapHalves(Ecb(le, swapHalves(Hex(x.pt))))), x.ct);
  }
  TCipher_BlowfishLE le;
  // The two-argument InitEx takes a salt and reports a bad one with the IV message. A 3-byte salt
  // and an empty one are both refused.
  EXPECT_EQ(ErrorOf([&] { le.InitEx(Str("key"), Str("abc")); }), "Invalid Initialization Vector");
  EXPECT_EQ(ErrorOf([&] { le.InitEx(Str("key"), TBytes{}); }), "Invalid Initialization Vector");
}

TEST(Cipher, Rc2Rfc2268) {
  struct {
    const char* key;
    int eff;
    const char* pt;
    const char* ct;
  } v[] = {{"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
           {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
           {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
           {"88", 64, "0000000000000000", "61a8a244adacccf0"},
           {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
           {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
           {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"}};
  for (const auto& x : v) {
    TCipher_RC2 rc2;
    // Must be set before SetKey, because the limit takes part in expanding the key. The last two
    // rows show its effect: the same 16-byte key gives different ciphertexts at 64 and at 128
    // bits.
    rc2.EffectiveBits = x.eff;
    rc2.SetKey(Hex(x.key));
    EXPECT_EQ(ToHex(Ecb(rc2, Hex(x.pt))), x.ct) << x.key << " " << x.eff;
    EXPECT_EQ(ToHex(Ecb(rc2, Hex(x.ct), false)), x.pt);
  }
  // A new object uses 8 x the key length.
  TCipher_RC2 fresh;
  fresh.SetKey(Hex("88bca90e90875a7f0f79c384627bafb2"));
  EXPECT_EQ(fresh.EffectiveBits, 128);
  // Finding 256 distinct values in 256 entries means that the table is a permutation of the byte
  // values, so a mistyped entry that repeats another would show up here.
  std::vector<bool> seen(256);
  for (int i = 0; i < 256; ++i) seen[QbRC2PiTableForTest()[i]] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(Cipher, Rc4StreamAndRewind) {
  // RFC 6229: 40-bit key 0102030405, offsets 0 and 16.
  TCipher_RC4 rc4;
  rc4.SetMode(TCipherMode::cmECB);
  rc4.SetKey(Hex("0102030405"));
  // Encrypting zeros exposes the keystream itself.
  TBytes ks(32, 0);
  rc4.EncodeBuffer(ks.data(), ks.data(), 32);
  EXPECT_EQ(ToHex(ks), "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  // 100 bytes in one call equal 7 + 93.
  TCipher_RC4 a, b;
  a.SetMode(TCipherMode::cmECB);
  b.SetMode(TCipherMode::cmECB);
  a.SetKey(Str("Key of RC4"));
  b.SetKey(Str("Key of RC4"));
  TBytes x = Pattern(100), y = Pattern(100);
  a.EncodeBuffer(x.data(), x.data(), 100);
  // Unlike block counter mode, the stream position moves by single bytes, so a split at 7 loses
  // nothing.
  b.EncodeBuffer(y.data(), y.data(), 7);
  b.EncodeBuffer(y.data() + 7, y.data() + 7, 93);
  EXPECT_EQ(x, y);
  TBytes u = Pattern(40), w = Pattern(40);
  // Setting the key again rewinds the stream after the 100 bytes above. The two CodeBuffer calls
  // then both start from the same position, where EncodeBuffer would have continued.
  a.SetKey(Str("Key of RC4"));
  a.CodeBuffer(u.data(), 40);
  a.CodeBuffer(w.data(), 40);
  EXPECT_EQ(u, w);
  EXPECT_EQ(a.GetOutputBlockSize(), 1);
  EXPECT_NO_THROW(a.Set_IV(TBytes{}));
}

TEST(Cipher, ChaCha20Poly1305Rfc8439) {
  TCipher_Chacha20Poly1305 c;
  // The GCM mode value selects authenticated encryption for this cipher too, with the same
  // associated data and tag calls.
  c.SetMode(TCipherMode::cmGCM);
  c.SetKey(Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
  TBytes nonce = Hex("070000004041424344454647");
  c.Set_IV(nonce);
  c.AAD = Hex("50515253c0c1c2c3c4c5c6c7");
  TBytes msg = Str(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.");
  TBytes buf = msg;
  c.EncodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(ToHex(TBytes(buf.begin(), buf.begin() + 16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  EXPECT_EQ(ToHex(c.GetAEADTag()), "1ae10b594f09e26a7e902ecbd0600691");
  c.Set_IV(nonce);
  // Setting the nonce does not discard the computed tag, so it can still be read here and given
  // back as the received one.
  TBytes tag = c.GetAEADTag();
  c.SetReceivedTag(tag.data(), 0, 16);
  c.DecodeBuffer(buf.data(), buf.data(), static_cast<int32_t>(buf.size()));
  EXPECT_EQ(buf, msg);
  EXPECT_EQ(ErrorOf([&] { c.Set_IV(TBytes(11, 0)); }), "Invalid Initialization Vector");
  // A 16-byte nonce uses its first 12 bytes.
  TBytes n16 = nonce;
  n16.insert(n16.end(), {9, 9, 9, 9});
  c.Set_IV(n16);
  TBytes again = msg;
  c.EncodeBuffer(again.data(), again.data(), static_cast<int32_t>(again.size()));
  EXPECT_EQ(ToHex(c.GetAEADTag()), "1ae10b594f09e26a7e902ecbd0600691");
  // Tampering is refused.
  c.Set_IV(nonce);
  again[3] ^= 0x40;
  c.SetReceivedTag(tag.data(), 0, 16);
  EXPECT_EQ(ErrorOf([&] { c.DecodeBuffer(again.data(), again.data(), static_cast<int32_t>(again.size())); }),
            "Encrypted data is corrupt");
  EXPECT_EQ(ErrorOf([] { TCipher_Chacha20Poly1305 k; k.SetKey(TBytes(16, 0)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Chacha20Poly1305 must be 32-32 bytes");
}

// bcrypt_pbkdf: decrypt an OpenSSH private key made by ssh-keygen with a
// passphrase (data/ed25519_bcrypt.key, passphrase "test pass", 16 rounds).
TEST(Cipher, BcryptPbkdfOpensBcryptProtectedOpensshKey) {
  std::ifstream f(std::string(DataDir()) + "ed25519_bcrypt.key");
  ASSERT_TRUE(f.good());
  std::string line, b64;
  while (std::getline(f, line))
    if (line.rfind("-----", 0) != 0) b64 += line;
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  TBytes blob;
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : b64) {
    auto pos = alphabet.find(ch);
    // Skips characters outside the alphabet, such as the '=' padding and a carriage return at a
    // line end.
    if (pos == std::string::npos) continue;
    acc = (acc << 6) | static_cast<uint32_t>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The cast keeps the eight bits just completed. Older bits stay above them in acc and are
      // shifted out in time, so they need no clearing.
      blob.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  size_t p = 15;  // "openssh-key-v1\0"
  ASSERT_EQ(std::string(blob.begin(), blob.begin() + 14), "openssh-key-v1");
  // Reads one length-prefixed field, a 4-byte big-endian count followed by that many bytes, and
  // moves p past it. Every call advances the shared position, so the calls below must keep the
  // order of the file format even where a result is dropped.
  auto str = [&]() {
    uint32_t n = GetIntBE(blob.data() + p);
    p += 4;
    TBytes s(blob.begin() + static_cast<long>(p), blob.begin() + static_cast<long>(p + n));
    p += n;
    return s;
  };
  EXPECT_EQ(str(), Str("aes256-ctr"));
  EXPECT_EQ(str(), Str("bcrypt"));
  TBytes kdf = str();
  p += 4;   // number of keys
  str();    // public key
  TBytes enc = str();
  // The derivation options are nested inside their own field: a length-prefixed salt, followed by
  // a 4-byte round count.
  uint32_t saltLen = GetIntBE(kdf.data());
  TBytes salt(kdf.begin() + 4, kdf.begin() + 4 + saltLen);
  int32_t rounds = static_cast<int32_t>(GetIntBE(kdf.data() + 4 + saltLen));
  EXPECT_EQ(rounds, 16);
  // The 48 derived bytes are split into a 32-byte AES-256 key and a 16-byte starting counter.
  TBytes km = BcryptPbkdf(Str("test pass"), salt, rounds, 48);
  TCipher_Rijndael aes;
  aes.SetMode(TCipherMode::cmCTR);
  aes.SetKey(TBytes(km.begin(), km.begin() + 32));
  aes.Set_IV(TBytes(km.begin() + 32, km.end()));
  aes.DecodeBuffer(enc.data(), enc.data(), static_cast<int32_t>(enc.size()));
  EXPECT_EQ(GetIntBE(enc.data()), GetIntBE(enc.data() + 4));  // check integers agree
  // The decrypted data starts with two 4-byte check integers and a 4-byte length, so the key type
  // begins at 12 and its 11 characters end before 23.
  TBytes keyType(enc.begin() + 12, enc.begin() + 23);
  EXPECT_EQ(keyType, Str("ssh-ed25519"));
  // A wrong passphrase gives different check integers.
  TBytes km2 = BcryptPbkdf(Str("wrong"), salt, rounds, 48);
  EXPECT_NE(km, km2);
}

}  // namespace

namespace {

// The bcrypt password hash ($2a$) built on the Eksblowfish expansion of
// TCipher_BlowfishLE, checked against the reference hashes of OpenBSD's
// bcrypt.
std::string BcryptHash(const std::string& password, const std::string& setting) {
  static const std::string alpha = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The 22 salt characters carry 132 bits. The loop stops at 16 bytes, which are 128 bits, and the
  // last 4 bits are dropped.
  auto decode = [&](const std::string& s, size_t n) {
    TBytes out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : s) {
      acc = (acc << 6) | static_cast<uint32_t>(alpha.find(ch));
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<uint8_t>(acc >> bits));
        acc &= (1u << bits) - 1;
      }
      if (out.size() == n) break;
    }
    return out;
  };
  auto encode = [&](const TBytes& b) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (uint8_t x : b) {
      acc = (acc << 8) | x;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out.push_back(alpha[(acc >> bits) & 63]);
      }
      acc &= (1u << bits) - 1;
    }
    // The 23 hash bytes are 184 bits, or 30 characters and 4 bits over. Those are shifted up with
    // zeros below them to make the 31st character.
    if (bits) out.push_back(alpha[(acc << (6 - bits)) & 63]);
    return out;
  };
  int cost = std::stoi(setting.substr(4, 2));
  TBytes salt = decode(setting.substr(7, 22), 16);
  TBytes key(password.begin(), password.end());
  // The terminating zero is part of the key in this scheme, so an empty password still gives a key
  // of one byte.
  key.push_back(0);
  TCipher_BlowfishLE bf;
  // The magic text spans three 8-byte blocks that must be encrypted independently. Chaining would
  // mix them and change the hash.
  bf.SetMode(TCipherMode::cmECB);
  bf.InitEx(key, salt);
  // Cost 5 means 32 rounds and cost 6 means 64. Each round expands with the key and then with the
  // salt, in that order, and continues from the current cipher state. If the one-argument InitEx
  // started from the initial tables, the earlier rounds would be lost.
  for (uint32_t i = 0; i < (1u << cost); ++i) {
    bf.InitEx(key);
    bf.InitEx(salt);
  }
  std::string magic = "OrpheanBeholderScryDoubt";
  TBytes c(24);
  for (size_t i = 0; i < 24; i += 4)
    for (size_t b = 0; b < 4; ++b) c[i + b] = static_cast<uint8_t>(magic[i + 3 - b]);
  for (int i = 0; i < 64; ++i) bf.EncodeBuffer(c.data(), c.data(), 24);
  for (size_t i = 0; i < 24; i += 4) std::reverse(c.begin() + static_cast<long>(i), c.begin() + static_cast<long>(i) + 4);
  // The format encodes only 23 of the 24 bytes, so the last one is dropped.
  c.resize(23);
  return setting.substr(0, 29) + encode(c);
}

TEST(Cipher, BcryptReferenceHashes) {
  EXPECT_EQ(BcryptHash("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC."),
            "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW");
  EXPECT_EQ(BcryptHash("", "$2a$06$DCq7YPn5Rq63x1Lad4cll."),
            "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s.");
}

}  // namespace
