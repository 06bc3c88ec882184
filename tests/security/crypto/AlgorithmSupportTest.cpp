/*
 * Checks the CipherFactory functions that translate between enum values, SSH names, OIDs, sizes
 * and implementation classes, and the cipher, hash and HMAC objects it creates. Most tests walk a
 * local table whose rows pair an enum value with the expected answers, and run the mapping in both
 * directions where both exist. Inputs that must be refused follow as single checks, where CodeOf
 * runs a call and yields the error code to compare. The hash and HMAC tests also compare results
 * with the openssl command line tool, so they start a shell. No test leaves state behind for
 * another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestUtil.h"
#include "common/OracleShell.h"
#include "security/crypto/QbAlgorithmSupport.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbErrors.h"

using namespace ombrix;
using namespace ombrix::test;

namespace {

// Shifts ASCII letters by 32, the distance from 'a' (97) to 'A' (65), and leaves digits and
// hyphens alone: "aes256-ctr" becomes "AES256-CTR". It works on its own copy, so the table's text
// stays as written.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

using SA = TQbSymmetricAlgorithm;

// Takes each cipher through name, sizes, OID and creation. The steps run in that order because a
// row without a class ends early, after its name, size and OID checks are done.
TEST(CipherFactory, SymmetricCiphers) {
  // Two fields switch a row to its refusal branch: a null cls means that CreateCipher must throw,
  // and an oid without characters means that EncryptionAlgorithmToOid must throw.
  struct Row {
    SA alg;
    const char* ssh;
    // A pointer to the ClassRef function, not its result, so the class reference is fetched only
    // when the row is checked.
    TSymmetricAlgorithmClassRef (*cls)();
    TCipherMode mode;
    // Both sizes are in bytes, so the 256-bit AES rows hold 32 and 16.
    int key, block;
    const char* oid;
  };
  // Sizes belong to the cipher and mode together: blowfish-ctr expects a 32-byte key where
  // blowfish-cbc expects 16. The cast128-cbc row has a name and sizes but no class, so it can be
  // looked up and not created.
  const Row rows[] = {
      {SA::saAES256_ctr, "aes256-ctr", &TCipher_Rijndael::ClassRef, TCipherMode::cmCTR, 32, 16, ""},
      {SA::saAES192_ctr, "aes192-ctr", &TCipher_Rijndael::ClassRef, TCipherMode::cmCTR, 24, 16, ""},
      {SA::saAES128_ctr, "aes128-ctr", &TCipher_Rijndael::ClassRef, TCipherMode::cmCTR, 16, 16, ""},
      {SA::saBlowfish_ctr, "blowfish-ctr", &TCipher_Blowfish::ClassRef, TCipherMode::cmCTR, 32, 8, ""},
      {SA::saAES256_cbc, "aes256-cbc", &TCipher_Rijndael::ClassRef, TCipherMode::cmCBC, 32, 16, "2.16.840.1.101.3.4.1.42"},
      {SA::saAES192_cbc, "aes192-cbc", &TCipher_Rijndael::ClassRef, TCipherMode::cmCBC, 24, 16, "2.16.840.1.101.3.4.1.22"},
      {SA::saAES128_cbc, "aes128-cbc", &TCipher_Rijndael::ClassRef, TCipherMode::cmCBC, 16, 16, "2.16.840.1.101.3.4.1.2"},
      {SA::saBlowfish_cbc, "blowfish-cbc", &TCipher_Blowfish::ClassRef, TCipherMode::cmCBC, 16, 8, ""},
      {SA::saCast128_cbc, "cast128-cbc", nullptr, TCipherMode::cmCBC, 16, 8, ""},
      {SA::saTripleDES_cbc, "3des-cbc", &TCipher_3DES::ClassRef, TCipherMode::cmCBC, 24, 8, "1.2.840.113549.3.7"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CipherFactory::CipherAlgorithmToSSH2Name(r.alg), r.ssh);
    // The lookup from a name must ignore case, so it gets the upper-case form, while the line
    // above requires the exact lower-case spelling when a name is produced.
    EXPECT_EQ(CipherFactory::SSH2NameToCipherAlgorithm(Upper(r.ssh)), r.alg) << r.ssh;
    EXPECT_EQ(CipherFactory::GetKeySize(r.alg), r.key) << r.ssh;
    EXPECT_EQ(CipherFactory::GetBlockSize(r.alg), r.block) << r.ssh;
    // Tests the first character, which is the terminating zero when the row has no OID.
    if (r.oid[0]) {
      EXPECT_EQ(CipherFactory::EncryptionAlgorithmToOid(r.alg), r.oid);
      EXPECT_EQ(CipherFactory::OidToEncryptionAlgorithm(r.oid), r.alg);
    } else {
      EXPECT_EQ(CodeOf([&] { CipherFactory::EncryptionAlgorithmToOid(r.alg); }), TQbErrorCode::seCipherNotSupported);
    }
    // Key and IV take their lengths from the row. The fill values are arbitrary, because this test
    // encrypts nothing. The parentheses matter: braces would build a two-byte list instead of a
    // repeated byte.
    const TBytes key(static_cast<size_t>(r.key), 0x42), iv(static_cast<size_t>(r.block), 0x24);
    // With no class there is no object to inspect, so the row ends once the refusal has been
    // checked.
    if (!r.cls) {
      EXPECT_EQ(CodeOf([&] { CipherFactory::CreateCipher(r.alg, key, iv); }), TQbErrorCode::seCipherNotSupported);
      continue;
    }
    const auto c = CipherFactory::CreateCipher(r.alg, key, iv);
    EXPECT_EQ(c->ClassType(), r.cls()) << r.ssh;
    EXPECT_EQ(c->Mode(), r.mode) << r.ssh;
  }
  // An unknown SSH name and an unknown OID are reported with different codes:
  // seInvalidCipherAlgorithm for the name, seCipherNotSupported for the OID. Callers that tell
  // errors apart depend on this.
  EXPECT_EQ(CodeOf([] { CipherFactory::SSH2NameToCipherAlgorithm("aes128-gcm"); }),
            TQbErrorCode::seInvalidCipherAlgorithm);
  // Differs from the AES-128-CBC OID in its last number only, so a lookup that compared just the
  // common prefix would fail here.
  EXPECT_EQ(CodeOf([] { CipherFactory::OidToEncryptionAlgorithm("2.16.840.1.101.3.4.1.6"); }),
            TQbErrorCode::seCipherNotSupported);
  // A value cast from a plain number must raise an error and not come back with some size.
  EXPECT_EQ(CodeOf([] { CipherFactory::GetKeySize(static_cast<SA>(10)); }), TQbErrorCode::seInvalidCipherAlgorithm);
}

// The keyed AES-128-CBC cipher encrypts the FIPS 197 block as AES does (a
// zero IV makes the first CBC block the plain block cipher).
TEST(CipherFactory, CreatedCipherIsKeyed) {
  auto c = CipherFactory::CreateCipher(SA::saAES128_cbc, Hex("000102030405060708090a0b0c0d0e0f"), TBytes(16, 0));
  // TransformBlock works in place: the same buffer goes in as plaintext and is compared as
  // ciphertext. The arguments 0 and 16 cover its single AES block.
  TBytes block = Hex("00112233445566778899aabbccddeeff");
  c->TransformBlock(block, 0, 16);
  EXPECT_EQ(ToHex(block), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

// CreateCipherEx takes a mode but no key or IV, so only the class and mode of the new object can
// be checked. ECB is passed for the whole table, RC4 included, and must be reported back
// unchanged.
TEST(CipherFactory, CipherEx) {
  using EX = TQbSymmetricAlgorithmEx;
  // The three AES entries share TCipher_Rijndael, so the class alone does not tell the key length.
  const std::pair<EX, TSymmetricAlgorithmClassRef (*)()> rows[] = {
      {EX::sa_DES, &TCipher_1DES::ClassRef},       {EX::sa_TripleDES, &TCipher_3DES::ClassRef},
      {EX::sa_Blowfish, &TCipher_Blowfish::ClassRef}, {EX::sa_AES128, &TCipher_Rijndael::ClassRef},
      {EX::sa_AES192, &TCipher_Rijndael::ClassRef}, {EX::sa_AES256, &TCipher_Rijndael::ClassRef},
      {EX::sa_RC2, &TCipher_RC2::ClassRef},         {EX::sa_RC4, &TCipher_RC4::ClassRef}};
  for (const auto& [alg, cls] : rows) {
    const auto c = CipherFactory::CreateCipherEx(alg, TCipherMode::cmECB);
    EXPECT_EQ(c->ClassType(), cls());
    EXPECT_EQ(c->Mode(), TCipherMode::cmECB);
  }
  // The two refusals carry different codes: sa_Cast128 is a known algorithm without an
  // implementation here, while the number 9 is not accepted as an algorithm.
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateCipherEx(EX::sa_Cast128, TCipherMode::cmCBC); }),
            TQbErrorCode::seCipherNotSupported);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateCipherEx(static_cast<EX>(9), TCipherMode::cmCBC); }),
            TQbErrorCode::seInvalidCipherAlgorithm);
}

using HA = TQbHashAlgorithm;

// Expected answers for one hash. The size is in bytes and is checked twice, against GetHashSize
// and against the length of a computed digest: SHA224 gives 224 / 8 = 28.
struct HashRow {
  HA alg;
  const char* name;
  int size;
  const char* oid;
  const char* openssl;  // digest name for openssl dgst
};

const HashRow kHashRows[] = {
    {HA::haSHA1, "SHA1", 20, "1.3.14.3.2.26", "sha1"},
    {HA::haSHA2_256, "SHA256", 32, "2.16.840.1.101.3.4.2.1", "sha256"},
    {HA::haSHA2_512, "SHA512", 64, "2.16.840.1.101.3.4.2.3", "sha512"},
    {HA::haSHA2_224, "SHA224", 28, "2.16.840.1.101.3.4.2.4", "sha224"},
    {HA::haSHA2_384, "SHA384", 48, "2.16.840.1.101.3.4.2.2", "sha384"},
    {HA::haMD5, "MD5", 16, "1.2.840.113549.2.5", "md5"},
    {HA::haMD4, "MD4", 16, "1.2.840.113549.2.4", "md4"},
    {HA::haMD2, "MD2", 16, "1.2.840.113549.2.2", "md2"},
};

// openssl's digest (or HMAC) of the RFC 2104 message, or "" when its build
// lacks the digest.
std::string OpenSslDigest(const std::string& name, const std::string& extra = "") {
  bool ok = false;
  // printf adds no newline, so openssl hashes exactly the 28 bytes of the message. Both parameters
  // become part of the command text, which lets extra carry whole options such as "-hmac Jefe".
  const std::string out = ShellOutput("printf 'what do ya want for nothing?' | openssl dgst -" + name + " " + extra + " -r", &ok);
  // With -r, openssl prints the hex digest, a space and the input's name, so cutting at the first
  // space leaves the digest alone.
  return ok ? out.substr(0, out.find(' ')) : "";
}

// Checks the mappings of each hash, then computes a real digest of the same message that
// OpenSslDigest feeds to openssl. The two copies of the text have to stay identical.
TEST(CipherFactory, Hashes) {
  const TBytes msg = Str("what do ya want for nothing?");
  for (const HashRow& r : kHashRows) {
    EXPECT_EQ(CipherFactory::HashAlgorithmToName(r.alg), r.name);
    // The MD5 row alone is looked up in lower case, which shows that hash names are matched
    // without regard to case. The other rows use the spelling that HashAlgorithmToName returns.
    EXPECT_EQ(CipherFactory::NameToHashAlgorithm(std::string(r.name) == "MD5" ? "md5" : r.name), r.alg);
    EXPECT_EQ(CipherFactory::GetHashSize(r.alg), r.size) << r.name;
    EXPECT_EQ(CipherFactory::HashAlgorithmToOid(r.alg), r.oid);
    EXPECT_EQ(CipherFactory::OidToHashAlgorithm(r.oid), r.alg);
    auto h = CipherFactory::CreateHash(r.alg);
    EXPECT_EQ(h->ClassType(), CipherFactory::HashClass(r.alg));
    const TBytes digest = h->ComputeHash(msg);
    EXPECT_EQ(static_cast<int>(digest.size()), r.size) << r.name;
    const std::string theirs = OpenSslDigest(r.openssl);
    // Older digests such as MD2 can be absent from an openssl build. Then just this comparison
    // drops out, as the length check above has already run.
    if (!theirs.empty()) {
      EXPECT_EQ(ToHex(digest), theirs) << r.name;
    }
  }
  // haNone is a value with limits: it has a size of 0 and a name that converts both ways, but no
  // class, no object and no OID.
  EXPECT_EQ(CipherFactory::GetHashSize(HA::haNone), 0);
  EXPECT_EQ(CipherFactory::HashAlgorithmToName(HA::haNone), "NONE");
  EXPECT_EQ(CipherFactory::NameToHashAlgorithm("none"), HA::haNone);
  EXPECT_EQ(CipherFactory::OidToHashAlgorithm(""), HA::haNone);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateHash(HA::haNone); }), TQbErrorCode::seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::HashClass(HA::haNone); }), TQbErrorCode::seInvalidHashAlgorithm);
  // OID conversions report seUnknownHashAlgorithm in both directions, whereas failures by name,
  // class or size report seInvalidHashAlgorithm.
  EXPECT_EQ(CodeOf([] { CipherFactory::HashAlgorithmToOid(HA::haNone); }), TQbErrorCode::seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::OidToHashAlgorithm("1.2.3"); }), TQbErrorCode::seUnknownHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::NameToHashAlgorithm("SHA3"); }), TQbErrorCode::seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashSize(static_cast<HA>(9)); }), TQbErrorCode::seInvalidHashAlgorithm);
}

// The etm entries and their plain counterparts differ in SSH name alone: for the same key and
// message both must produce the same HMAC, so they name the same openssl digest.
TEST(CipherFactory, HMACs) {
  using HM = TQbHMACAlgorithm;
  const struct {
    HM alg;
    const char* ssh;
    const char* openssl;
    int size;
  } rows[] = {
      {HM::hmacSHA2_256_etm, "hmac-sha2-256-etm@openssh.com", "sha256", 32},
      {HM::hmacSHA2_512_etm, "hmac-sha2-512-etm@openssh.com", "sha512", 64},
      {HM::hmacSHA2_224_etm, "hmac-sha2-224-etm@openssh.com", "sha224", 28},
      {HM::hmacSHA2_384_etm, "hmac-sha2-384-etm@openssh.com", "sha384", 48},
      {HM::hmacSHA2_256, "hmac-sha2-256", "sha256", 32},
      {HM::hmacSHA2_512, "hmac-sha2-512", "sha512", 64},
      {HM::hmacSHA2_224, "hmac-sha2-224", "sha224", 28},
      {HM::hmacSHA2_384, "hmac-sha2-384", "sha384", 48},
      {HM::hmacSHA1_etm, "hmac-sha1-etm@openssh.com", "sha1", 20},
      {HM::hmacSHA1, "hmac-sha1", "sha1", 20},
      {HM::hmacMD5, "hmac-md5", "md5", 16},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(CipherFactory::HMACAlgorithmToSSH2Name(r.alg), r.ssh);
    EXPECT_EQ(CipherFactory::SSH2NameToHMACAlgorithm(r.ssh), r.alg);
    EXPECT_EQ(CipherFactory::GetHMACSize(r.alg), r.size) << r.ssh;
    auto mac = CipherFactory::CreateHMAC(r.alg, Str("Jefe"));
    // Unlike the plain hash test, nothing is skipped here. If openssl gives no answer, the
    // comparison with an empty text fails, so this test needs an openssl with these digests.
    EXPECT_EQ(ToHex(mac->ComputeHash(Str("what do ya want for nothing?"))), OpenSslDigest(r.openssl, "-hmac Jefe"))
        << r.ssh;
  }
  // HMAC names are matched with case, unlike the cipher names above: "hmac-sha1" is found and
  // "HMAC-SHA1" is refused.
  EXPECT_EQ(CodeOf([] { CipherFactory::SSH2NameToHMACAlgorithm("HMAC-SHA1"); }), TQbErrorCode::seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHMACSize(static_cast<HM>(11)); }), TQbErrorCode::seInvalidHashAlgorithm);
}

TEST(CipherFactory, KeyExchangeAndCompression) {
  using KE = TQbKeyExchangeAlgorithm;
  // Algorithms with one SSH name, which convert both ways. keCurve25519Sha256 has two names and is
  // therefore checked separately below.
  const std::pair<KE, const char*> rows[] = {
      {KE::keECDHSha2Nistp521, "ecdh-sha2-nistp521"},
      {KE::keECDHSha2Nistp384, "ecdh-sha2-nistp384"},
      {KE::keECDHSha2Nistp256, "ecdh-sha2-nistp256"},
      {KE::keDHExchSha256, "diffie-hellman-group-exchange-sha256"},
      {KE::keDHGroup16Sha512, "diffie-hellman-group16-sha512"},
      {KE::keDHGroup18Sha512, "diffie-hellman-group18-sha512"},
      {KE::keDHGroup14Sha256, "diffie-hellman-group14-sha256"},
      {KE::keDHGroup14Sha1, "diffie-hellman-group14-sha1"},
      {KE::keDHGroup1Sha1, "diffie-hellman-group1-sha1"},
      {KE::keDHExchSha1, "diffie-hellman-group-exchange-sha1"}};
  for (const auto& [alg, name] : rows) {
    EXPECT_EQ(CipherFactory::KeyExchangeAlgorithmToSSH2Name(alg), name);
    EXPECT_EQ(CipherFactory::SSH2NameToKeyExchangeAlgorithm(name), alg);
  }
  // Writing yields both names joined by a comma, ready for an SSH name list. Reading takes one
  // name at a time, so the joined text is refused while either half finds the algorithm. A caller
  // has to split a list before the lookup.
  const AnsiString both = CipherFactory::KeyExchangeAlgorithmToSSH2Name(KE::keCurve25519Sha256);
  EXPECT_EQ(both, "curve25519-sha256,curve25519-sha256@libssh.org");
  EXPECT_EQ(CodeOf([&] { CipherFactory::SSH2NameToKeyExchangeAlgorithm(both); }),
            TQbErrorCode::seInvalidKeyExchangeAlgorithm);
  EXPECT_EQ(CipherFactory::SSH2NameToKeyExchangeAlgorithm("curve25519-sha256"), KE::keCurve25519Sha256);
  EXPECT_EQ(CipherFactory::SSH2NameToKeyExchangeAlgorithm("curve25519-sha256@libssh.org"), KE::keCurve25519Sha256);
  // Key exchange names are matched with case, and so are the compression names below.
  EXPECT_EQ(CodeOf([] { CipherFactory::SSH2NameToKeyExchangeAlgorithm("ECDH-SHA2-NISTP256"); }),
            TQbErrorCode::seInvalidKeyExchangeAlgorithm);

  using CA = TQbCompressionAlgorithm;
  const std::pair<CA, const char*> comp[] = {
      {CA::csaNone, "none"}, {CA::csaZLib, "zlib"}, {CA::csaZLibOpenSSH, "zlib@openssh.com"}};
  for (const auto& [alg, name] : comp) {
    EXPECT_EQ(CipherFactory::CompressionAlgorithmToSSH2Name(alg), name);
    EXPECT_EQ(CipherFactory::SSH2NameToCompressionAlgorithm(name), alg);
  }
  EXPECT_EQ(CodeOf([] { CipherFactory::SSH2NameToCompressionAlgorithm("ZLIB"); }),
            TQbErrorCode::seInvalidCompressionAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::CompressionAlgorithmToSSH2Name(static_cast<CA>(3)); }),
            TQbErrorCode::seInvalidCompressionAlgorithm);
}

TEST(CipherFactory, PublicKeyAlgorithms) {
  using AA = TQbAsymmetricAlgorithm;
  using EC = TQbECName;
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2Name(AA::aaDSA), "ssh-dss");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2Name(AA::aaRSA), "ssh-rsa");
  // For EC this is only the common prefix. The curve is needed for a complete name, which
  // PublicKeyAlgorithmToSSH2FullName builds.
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2Name(AA::aaEC), "ecdsa");
  // The EC hash follows the curve size: up to 256 bits SHA-256, up to 384 SHA-384, above that
  // SHA-512. So sect283r1, with 283 bits, expects SHA-384. Some curves are named by their OID, as
  // in "ecdsa-sha2-1.3.132.0.17", and x25519 yields the Ed25519 name with no separate hash. RSA
  // and DSA expect SHA-1 although a 256-bit curve is passed.
  const struct {
    AA alg;
    EC curve;
    const char* full;
    HA hash;
  } rows[] = {
      {AA::aaRSA, EC::secp256r1, "ssh-rsa", HA::haSHA1},
      {AA::aaDSA, EC::secp256r1, "ssh-dss", HA::haSHA1},
      {AA::aaEC, EC::secp256r1, "ecdsa-sha2-nistp256", HA::haSHA2_256},
      {AA::aaEC, EC::secp384r1, "ecdsa-sha2-nistp384", HA::haSHA2_384},
      {AA::aaEC, EC::secp521r1, "ecdsa-sha2-nistp521", HA::haSHA2_512},
      {AA::aaEC, EC::sect283r1, "ecdsa-sha2-1.3.132.0.17", HA::haSHA2_384},
      {AA::aaEC, EC::sect571k1, "ecdsa-sha2-nistt571", HA::haSHA2_512},
      {AA::aaEC, EC::secp256k1, "ecdsa-sha2-1.3.132.0.10", HA::haSHA2_256},
      {AA::aaEC, EC::x25519, "ssh-ed25519", HA::haNone},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2FullName(r.alg, r.curve), r.full);
    EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToHashAlgorithm(r.alg, r.curve), r.hash) << r.full;
  }
  // The order inside the list matters, since SSH name lists run from most to least preferred: the
  // SHA-2 signatures come before ssh-rsa.
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2ListName(AA::aaRSA), "rsa-sha2-256,rsa-sha2-512,ssh-rsa");
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToSSH2ListName(AA::aaEC),
            "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519");
  // Several names lead to one algorithm, so this lookup cannot be reversed, and it ignores case.
  const std::pair<const char*, AA> names[] = {{"SSH-DSS", AA::aaDSA},      {"ssh-rsa", AA::aaRSA},
                                              {"rsa-sha2-512", AA::aaRSA}, {"ssh-ed25519", AA::aaEC},
                                              {"ECDSA-sha2-nistp256", AA::aaEC}};
  for (const auto& [name, alg] : names) EXPECT_EQ(CipherFactory::SSH2NameToPublicKeyAlgorithm(name), alg) << name;
  // One letter short of the "ecdsa" prefix, which must not be enough for a match.
  EXPECT_EQ(CodeOf([] { CipherFactory::SSH2NameToPublicKeyAlgorithm("ecds"); }),
            TQbErrorCode::seInvalidPublicKeyAlgorithm);
  // This lookup does not reject unknown names: "anything" yields SHA-1, the same answer as
  // "ssh-rsa". A caller cannot use it to validate a name.
  const std::pair<const char*, HA> hashes[] = {
      {"rsa-sha2-256", HA::haSHA2_256}, {"ECDSA-SHA2-NISTP384", HA::haSHA2_384}, {"rsa-sha2-512", HA::haSHA2_512},
      {"ecdsa-sha2-nistp521", HA::haSHA2_512}, {"ssh-ed25519", HA::haNone}, {"ssh-rsa", HA::haSHA1},
      {"anything", HA::haSHA1}};
  for (const auto& [name, hash] : hashes) EXPECT_EQ(CipherFactory::SSH2NameToHashAlgorithm(name), hash) << name;
  // The plain name is "EC" and not the SSH prefix "ecdsa", which is why NameToPublicKeyAlgorithm
  // refuses "ECDSA" below.
  EXPECT_EQ(CipherFactory::PublicKeyAlgorithmToName(AA::aaEC), "EC");
  EXPECT_EQ(CipherFactory::NameToPublicKeyAlgorithm("rsa"), AA::aaRSA);
  EXPECT_EQ(CodeOf([] { CipherFactory::NameToPublicKeyAlgorithm("ECDSA"); }), TQbErrorCode::seInvalidPublicKeyAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::PublicKeyAlgorithmToSSH2Name(static_cast<AA>(3)); }),
            TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

TEST(CipherFactory, SignatureAlgorithms) {
  using SG = TQbSignatureAlgorithm;
  // A row with writable false has an OID that can be read but not produced. The five EC signature
  // rows are of this kind, and GetHashAlgFromSignAlg gives haNone for them, so their digest has to
  // be found another way.
  const struct {
    SG alg;
    const char* oid;
    HA hash;
    bool writable;
  } rows[] = {
      {SG::saRSA_Encryption, "1.2.840.113549.1.1.1", HA::haNone, true},
      {SG::saRSA_PSS_Encryption, "1.2.840.113549.1.1.10", HA::haNone, true},
      {SG::saSHA1_RSA_Encryption, "1.2.840.113549.1.1.5", HA::haSHA1, true},
      {SG::saSHA256_RSA_Encryption, "1.2.840.113549.1.1.11", HA::haSHA2_256, true},
      {SG::saSHA224_RSA_Encryption, "1.2.840.113549.1.1.14", HA::haSHA2_224, true},
      {SG::saSHA512_RSA_Encryption, "1.2.840.113549.1.1.13", HA::haSHA2_512, true},
      {SG::saSHA384_RSA_Encryption, "1.2.840.113549.1.1.12", HA::haSHA2_384, true},
      {SG::saMD5_RSA_Encryption, "1.2.840.113549.1.1.4", HA::haMD5, true},
      {SG::saMD4_RSA_Encryption, "1.2.840.113549.1.1.3", HA::haMD4, true},
      {SG::saMD2_RSA_Encryption, "1.2.840.113549.1.1.2", HA::haMD2, true},
      {SG::saDSA_Encryption, "1.2.840.10040.4.1", HA::haNone, true},
      {SG::saDSA_SHA1, "1.2.840.10040.4.3", HA::haSHA1, true},
      {SG::saDSA_SHA256, "2.16.840.1.101.3.4.3.2", HA::haSHA2_256, true},
      {SG::saDSA_SHA224, "2.16.840.1.101.3.4.3.1", HA::haSHA2_224, true},
      {SG::saEC_SHA1, "1.2.840.10045.4.1", HA::haNone, false},
      {SG::saEC_SHA224, "1.2.840.10045.4.3.1", HA::haNone, false},
      {SG::saEC_SHA256, "1.2.840.10045.4.3.2", HA::haNone, false},
      {SG::saEC_SHA384, "1.2.840.10045.4.3.3", HA::haNone, false},
      {SG::saEC_SHA512, "1.2.840.10045.4.3.4", HA::haNone, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(CipherFactory::OidToSignatureAlgorithm(r.oid), r.alg) << r.oid;
    EXPECT_EQ(CipherFactory::GetHashAlgFromSignAlg(r.alg), r.hash) << r.oid;
    if (r.writable) {
      EXPECT_EQ(CipherFactory::SignatureAlgorithmToOid(r.alg), r.oid);
    } else {
      EXPECT_EQ(CodeOf([&] { CipherFactory::SignatureAlgorithmToOid(r.alg); }),
                TQbErrorCode::seUnknownSignatureAlgorithm);
    }
  }
  EXPECT_EQ(CipherFactory::OidToSignatureAlgorithm(""), SG::saUnknown);
  // saUnknown can come out of a lookup but has no OID of its own, so writing it raises an error.
  EXPECT_EQ(CodeOf([] { CipherFactory::SignatureAlgorithmToOid(SG::saUnknown); }),
            TQbErrorCode::seUnknownSignatureAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::OidToSignatureAlgorithm("1.2.840.113549.1.1.99"); }),
            TQbErrorCode::seUnknownSignatureAlgorithm);
  // An unlisted value gives haNone without an exception, unlike GetHashSize, which throws for one.
  EXPECT_EQ(CipherFactory::GetHashAlgFromSignAlg(static_cast<SG>(200)), HA::haNone);
}

}  // namespace
