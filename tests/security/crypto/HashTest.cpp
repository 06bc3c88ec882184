/*
 * Checks the hash classes against fixed digests and against themselves. MakeHash turns the
 * algorithm name of a table row into a hash object, so one loop can serve several classes.
 * RunVectorTable does this for the rows of a data file and runs twice, once in the default mode
 * and once with the portable SHA code forced. That switch is shared state outside the hash
 * objects, so a test that sets it has to clear it again. The remaining tests feed one message in
 * different cuts and check the state, size and argument rules of the objects.
 */
#include <gtest/gtest.h>

#include <map>

#include "TestUtil.h"
#include "security/crypto/QbHash.h"

using namespace ombrix;
using namespace ombrix::test;

namespace ombrix {
// Declared by hand here, so the signature has to stay equal to the definition; a mismatch shows up
// only when linking.
void QbForceSoftwareSHAForTest(bool force);
}

namespace {

// The map is built on the first call and then reused. An unknown name makes at() throw
// std::out_of_range, so a table row with a new algorithm fails the test instead of being skipped.
std::unique_ptr<THashAlgorithm> MakeHash(const std::string& name) {
  static const std::map<std::string, THashAlgorithmClassRef> classes = {
      {"md2", THash_MD2::ClassRef()},         {"md4", THash_MD4::ClassRef()},
      {"md5", THash_MD5::ClassRef()},         {"sha1", THash_SHA1::ClassRef()},
      {"sha224", THash_SHA2_224::ClassRef()}, {"sha256", THash_SHA2_256::ClassRef()},
      {"sha384", THash_SHA2_384::ClassRef()}, {"sha512", THash_SHA2_512::ClassRef()},
      {"sha512_256", THash_SHA2_512_256::ClassRef()}, {"blake2b", THash_Blake2b::ClassRef()}};
  return classes.at(name)->Create();
}

// The hashed message is the text written repeat times, so "a" with 1000000 stands for a million
// letters without storing them. The digest is lower-case hex and is compared as text.
struct KnownVector {
  const char* alg;
  const char* message;
  int repeat;
  const char* digest;
};

// Published vectors: RFC 1319/1320/1321 appendices, FIPS 180-4 examples,
// RFC 7693 appendix A.
const KnownVector kKnown[] = {
    {"md2", "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {"md2", "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {"md2", "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {"md2", "12345678901234567890123456789012345678901234567890123456789012345678901234567890", 1,
     "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {"md4", "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"md4", "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {"md4", "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {"md5", "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {"md5", "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {"md5", "12345678901234567890123456789012345678901234567890123456789012345678901234567890", 1,
     "57edf4a22be3c955ac49da2e2107b67a"},
    {"sha1", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"sha1", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"sha1", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {"sha224", "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {"sha256", "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"sha256", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"sha256", "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {"sha512_256", "abc", 1, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    {"sha512_256",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsm"
     "nopqrstnopqrstu",
     1, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
    {"sha384", "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"sha512", "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
     "454d4423643ce80e2a9ac94fa54ca49f"},
    {"sha512",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsm"
     "nopqrstnopqrstu",
     1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
     "c7d329eeb6dd26545e96e55b874be909"},
    {"blake2b", "abc", 1,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc95"
     "18d38aa8dbf1925ab92386edd4009923"},
    {"blake2b", "", 1,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b"
     "903a685b1448b755d56f701afe9be2ce"},
};

TEST(Hash, PublishedVectors) {
  for (const auto& v : kKnown) {
    auto h = MakeHash(v.alg);
    std::string msg;
    for (int i = 0; i < v.repeat; ++i) msg += v.message;
    EXPECT_EQ(ToHex(h->ComputeHash(Str(msg))), v.digest) << v.alg << " '" << v.message << "'";
  }
}

// Declared ahead because two tests call it before its definition further down in the same
// namespace.
void RunVectorTable();
TEST(Hash, OpensslVectorsAtBlockBoundaries) { RunVectorTable(); }

// The portable SHA-256 compression gives the same digests as the
// processor's SHA instructions (where it has them), messages fed whole and
// in pieces.
TEST(Hash, PortableSha256PathAgrees) {
  // The destructor clears the switch on each way out, an exception included; otherwise later tests
  // would go on with the portable code.
  struct Reset {
    ~Reset() { QbForceSoftwareSHAForTest(false); }
  } reset;
  QbForceSoftwareSHAForTest(true);
  RunVectorTable();
  // The reference digest is made with the switch off. The 70000 bytes are 1093 blocks of 64 plus
  // 48 over, so the partial last block is covered too.
  QbForceSoftwareSHAForTest(false);
  const TBytes m = Pattern(70000);
  THash_SHA2_256 fast;
  const TBytes whole = fast.ComputeHash(m);
  // Set before the object is made, so the check holds whether the code path is picked at
  // construction or with each block.
  QbForceSoftwareSHAForTest(true);
  THash_SHA2_256 portable;
  EXPECT_EQ(ToHex(portable.ComputeHash(m)), ToHex(whole));
  // Sizes around the 64-byte block: 63 and 65 shift the block boundary a little with each call, 64
  // stays on it, 191 is one short of three blocks and 4096 is 64 blocks in one call.
  for (size_t piece : {1u, 63u, 64u, 65u, 191u, 4096u}) {
    for (bool software : {false, true}) {
      QbForceSoftwareSHAForTest(software);
      THash_SHA2_256 h;
      for (size_t off = 0; off < m.size(); off += piece)
        h.TransformBlock(m, static_cast<int32_t>(off), static_cast<int32_t>(std::min(piece, m.size() - off)));
      // All bytes are already in, so the empty final call adds only the padding and produces Hash.
      h.TransformFinalBlock(m, 0, 0);
      EXPECT_EQ(ToHex(h.Hash), ToHex(whole)) << "piece " << piece << (software ? " portable" : "");
    }
  }
}

// Columns are the algorithm, message length, expected hex and, for keyed rows, the key in hex ("-"
// for none) and the digest size in bytes. Messages are not stored: Pattern rebuilds them from the
// length, so changing Pattern invalidates the table.
void RunVectorTable() {
  auto rows = ReadTable(std::string(DataDir()) + "hash_vectors.txt");
  // Without this a short or empty table would pass, as the loop would have little or nothing to
  // compare.
  ASSERT_GT(rows.size(), 200u);
  int checked = 0;
  for (const auto& r : rows) {
    if (r[0] == "blake2b-keyed") {
      THash_Blake2b h;
      // BLAKE2b mixes the digest length and key length into its starting state, so both have to be
      // set before the first data byte.
      h.InitSize(std::stoi(r[4]));
      if (r[3] != "-") h.SetKey(Hex(r[3]));
      TBytes m = Pattern(std::stoul(r[1]));
      h.TransformFinalBlock(m, 0, static_cast<int32_t>(m.size()));
      EXPECT_EQ(ToHex(h.Hash), r[2]) << "keyed blake2b n=" << r[1] << " key=" << r[3];
      // GetHashSize stays at 64 whatever length InitSize was given; the real length is that of
      // Hash.
      EXPECT_EQ(h.GetHashSize(), 64);
    } else {
      auto h = MakeHash(r[0]);
      EXPECT_EQ(ToHex(h->ComputeHash(Pattern(std::stoul(r[1])))), r[2]) << r[0] << " n=" << r[1];
    }
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(rows.size()));
}

// Pieces of 1 to 200 bytes go past the largest block here, 128 bytes, so the internal buffer is
// left partly filled, exactly filled and overrun within one call.
TEST(Hash, PiecewiseFeedingMatchesOneCall) {
  TBytes m = Pattern(1000);
  for (const char* alg : {"md2", "md4", "md5", "sha1", "sha224", "sha256", "sha384", "sha512", "blake2b"}) {
    auto h = MakeHash(alg);
    TBytes whole = h->ComputeHash(m);
    for (int piece = 1; piece <= 200; ++piece) {
      for (size_t off = 0; off < m.size(); off += static_cast<size_t>(piece)) {
        int32_t n = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), m.size() - off));
        h->TransformBlock(m, static_cast<int32_t>(off), n);
      }
      h->TransformFinalBlock(m, 0, 0);
      // ASSERT ends the whole test at the first mismatch, so one broken algorithm does not print
      // up to 200 failures.
      ASSERT_EQ(h->Hash, whole) << alg << " piece " << piece;
      // One object serves all the piece sizes, so it has to be reset before the next message
      // begins.
      h->Initialize();
    }
  }
}

TEST(Hash, BaseBehaviour) {
  THash_SHA1 sha1;
  TBytes empty;
  EXPECT_EQ(ToHex(sha1.ComputeHash(empty)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // Ready again after ComputeHash; equal results.
  EXPECT_EQ(sha1.ComputeHash(Str("abc")), sha1.ComputeHash(Str("abc")));
  // ab then c equals abc.
  TBytes ab = Str("ab"), c = Str("c");
  sha1.TransformBlock(ab, 0, 2);
  // State is 1 while a message is open and returns to 0 with the final block.
  EXPECT_EQ(sha1.State, 1);
  sha1.TransformFinalBlock(c, 0, 1);
  EXPECT_EQ(sha1.State, 0);
  EXPECT_EQ(ToHex(sha1.Hash), "a9993e364706816aba3e25717850c26c9cd0d89d");
  sha1.Initialize();
  // Output equal to input: nothing copied, count returned.
  TBytes buf = Str("abc");
  EXPECT_EQ(sha1.TransformBlock(buf.data(), 0, 3, buf.data(), 0), 3);
  // Output elsewhere receives a copy.
  TBytes out(5, 0);
  // Two bytes are read from offset 1 and written at offset 3, so the first three bytes of out keep
  // their zeros.
  EXPECT_EQ(sha1.TransformBlock(buf.data(), 1, 2, out.data(), 3), 2);
  EXPECT_EQ(out, (TBytes{0, 0, 0, 'b', 'c'}));
  // Null or empty input leaves the digest alone.
  THash_SHA2_256 a, b;
  // The three calls try a null pointer with a positive count, a zero count and a negative count.
  // As b is never fed, equal results mean a still holds the empty message.
  a.HashCore(nullptr, 0, 10);
  a.HashCore(buf.data(), 0, 0);
  a.HashCore(buf.data(), 0, -5);
  EXPECT_EQ(a.HashFinal(), b.HashFinal());
  THash_SHA2_384 s384;
  // Sizes are in bytes: 384 bits give 48 and 224 bits give 28. The base class has no digest of its
  // own and reports 0.
  EXPECT_EQ(s384.Get_HashSize(), 48);
  EXPECT_EQ(THashAlgorithm::ClassRef()->GetHashSize(), 0);
  EXPECT_EQ(THash_SHA2_224::ClassRef()->GetHashSize(), 28);
}

TEST(Hash, Blake2bOptions) {
  THash_Blake2b h;
  h.InitSize(32);
  EXPECT_EQ(h.GetHashSize(), 64);
  TBytes d = h.ComputeHash(Str("abc"));
  // A 32-byte digest is not the first half of the 64-byte one, which for "abc" starts with
  // ba80a53f, because the length is part of the starting state.
  EXPECT_EQ(ToHex(d), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_THROW(h.SetKey(TBytes(65, 1)), Exception);
  // Repeated only to read the text; the line above has already failed the test if nothing was
  // thrown.
  try {
    h.SetKey(TBytes(65, 1));
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
  // 65 and 0 lie just outside the accepted digest lengths of 1 to 64 bytes.
  EXPECT_THROW(h.InitSize(65), Exception);
  EXPECT_THROW(h.InitSize(0), Exception);
}

// The byte counter of the 64-byte-block family is 64 bits wide: lengths past
// 4 GiB reach the padding intact. Checked on the counter arithmetic through a
// hash fed 4 GiB + 3 bytes would be slow, so the finishing length field is
// checked instead for a length whose bit count needs more than 32 bits.
TEST(Hash, LengthFieldIsSixtyFourBits) {
  // 2^29 + 1 bytes have a bit length of 2^32 + 8, which a 32-bit bit counter
  // would cut; the digest agrees with the openssl-computed value.
  TBytes block(1 << 20, 'a');
  THash_MD5 md5;
  // 512 rounds of 2^20 bytes make 2^29, and the final call adds one. A bit count kept in 32 bits
  // would wrap to 8 here, the length of a single byte.
  for (int i = 0; i < 512; ++i) md5.TransformBlock(block, 0, static_cast<int32_t>(block.size()));
  md5.TransformFinalBlock(block, 0, 1);
  // openssl: head -c 536870913 /dev/zero | tr '\0' a | openssl md5
  EXPECT_EQ(ToHex(md5.Hash), "078bda7798db94df0cbf9700c4029912");
}

}  // namespace
