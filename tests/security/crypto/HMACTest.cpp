/*
 * Checks HMAC over six hash functions against published vectors and a table of openssl results,
 * then the reuse of one THMAC object and the constant-time helpers. Test data names its hash as
 * text, which ClassOf turns into the class reference that THMAC is built from. Results are
 * compared as lower-case hex strings.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestUtil.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbHash.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// An unknown name makes at() throw, so a misspelt row fails the test instead of being passed over.
THashAlgorithmClassRef ClassOf(const std::string& name) {
  static const std::map<std::string, THashAlgorithmClassRef> classes = {
      {"md5", THash_MD5::ClassRef()},         {"sha1", THash_SHA1::ClassRef()},
      {"sha224", THash_SHA2_224::ClassRef()}, {"sha256", THash_SHA2_256::ClassRef()},
      {"sha384", THash_SHA2_384::ClassRef()}, {"sha512", THash_SHA2_512::ClassRef()}};
  return classes.at(name);
}

struct RfcCase {
  const char* alg;
  TBytes key;
  std::string data;
  const char* mac;
};

const std::string kLargeKeyMsg = "Test Using Larger Than Block-Size Key - Hash Key First";
// At 152 bytes this is longer than the 128-byte block of SHA-384 and SHA-512 as well as the
// 64-byte block of the others.
const std::string kLargeBoth =
    "This is a test using a larger than block-size key and a larger than block-size data. The key "
    "needs to be hashed before being used by the HMAC algorithm.";

TEST(HMAC, Rfc4231AndRfc2202) {
  // Key lengths cover both ways HMAC prepares a key. Short ones are padded with zeros to the block
  // size; 131 bytes exceeds even the 128-byte block and 80 exceeds SHA-1's 64, so those keys are
  // hashed first.
  const RfcCase cases[] = {
      {"sha224", TBytes(20, 0x0b), "Hi There", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {"sha256", TBytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"sha384", TBytes(20, 0x0b), "Hi There",
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
      {"sha512", TBytes(20, 0x0b), "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
       "be9d914eeb61f1702e696c203a126854"},
      {"sha256", Str("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"sha512", Str("Jefe"), "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
       "caeab1a34d4a6b4b636e070a38bce737"},
      {"sha256", TBytes(131, 0xaa), kLargeKeyMsg,
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"sha512", TBytes(131, 0xaa), kLargeKeyMsg,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
       "95e64f73f63f0aec8b915a985d786598"},
      {"sha256", TBytes(131, 0xaa), kLargeBoth,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"sha512", TBytes(131, 0xaa), kLargeBoth,
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
       "134676fb6de0446065c97440fa8c6a58"},
      {"md5", TBytes(16, 0x0b), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
      {"md5", Str("Jefe"), "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
      {"sha1", TBytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"sha1", Str("Jefe"), "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {"sha1", TBytes(80, 0xaa), kLargeKeyMsg, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) {
    THMAC mac(ClassOf(c.alg), c.key);
    EXPECT_EQ(ToHex(mac.ComputeHash(Str(c.data))), c.mac) << c.alg << " " << c.data;
  }
}

TEST(HMAC, OpensslVectorsAroundBlockSize) {
  // Columns are hash name, key length, message length and expected MAC. Keys and messages are not
  // stored but rebuilt from their lengths.
  auto rows = ReadTable(std::string(DataDir()) + "hmac_vectors.txt");
  // Without the fixed count, an empty table would let the loop pass with nothing checked.
  ASSERT_EQ(rows.size(), 180u);
  for (const auto& r : rows) {
    TBytes key(std::stoul(r[1]));
    // The expected MACs depend on this exact formula: bytes run 1, 14, 27 and wrap at 256, so byte
    // 20 is 261 & 255 = 5. Changing it means regenerating the table.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>((i * 13 + 1) & 255);
    THMAC mac(ClassOf(r[0]), key);
    EXPECT_EQ(ToHex(mac.ComputeHash(Pattern(std::stoul(r[2])))), r[3])
        << r[0] << " key " << r[1] << " msg " << r[2];
  }
}

TEST(HMAC, ObjectLifecycle) {
  THMAC mac(THash_SHA2_256::ClassRef(), Str("key"));
  EXPECT_EQ(mac.Get_HashSize(), 32);
  EXPECT_EQ(mac.BlockSize(), 64);
  // The block size follows the hash, not the digest length: SHA-384 gives 48 bytes but works on
  // 128-byte blocks.
  EXPECT_EQ(THMAC(THash_SHA2_384::ClassRef(), Str("k")).BlockSize(), 128);
  TBytes msg = Str("The quick brown fox");
  TBytes one = mac.ComputeHash(msg);
  // A second call on the same object must start from the key again, with nothing left over from
  // the first message.
  EXPECT_EQ(mac.ComputeHash(msg), one);
  // The same 19 bytes fed as 4 + 15, then closed by a final block of length 0; the result is read
  // from Hash and must equal the one-call value.
  mac.TransformBlock(msg, 0, 4);
  mac.TransformBlock(msg, 4, static_cast<int32_t>(msg.size()) - 4);
  mac.TransformFinalBlock(msg, 0, 0);
  EXPECT_EQ(mac.Hash, one);
  mac.Initialize();
  // Empty message: H(opad || H(ipad)), as openssl computes it.
  THMAC empty(THash_SHA2_256::ClassRef(), TBytes{});
  EXPECT_EQ(ToHex(empty.ComputeHash(TBytes{})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_THROW(THMAC(nullptr, Str("k")), Exception);
}

TEST(ConstTime, EqualAndHelpers) {
  TBytes a = Hex("00112233"), b = Hex("00112233"), c = Hex("00112234"), d = Hex("001122");
  EXPECT_TRUE(ct::Equal(a, b));
  EXPECT_FALSE(ct::Equal(a, c));
  // Different lengths compare as unequal, even though d is a prefix of a.
  EXPECT_FALSE(ct::Equal(a, d));
  // The pointer form looks only at the given length: the first three bytes agree, and the
  // differing 33 and 34 lie outside it.
  EXPECT_TRUE(ct::Equal(a.data(), c.data(), 3));
  EXPECT_EQ(ct::IsZeroMask(0), 0xFFFFFFFFu);
  EXPECT_EQ(ct::IsZeroMask(5), 0u);
  // Masks are all ones or all zeros, as IsZeroMask returns them: all ones picks the second
  // argument, zero the third.
  EXPECT_EQ(ct::Select(0xFFFFFFFFu, 1, 2), 1u);
  EXPECT_EQ(ct::Select(0, 1, 2), 2u);
}

}  // namespace
