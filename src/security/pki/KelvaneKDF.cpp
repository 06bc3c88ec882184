/*
 * Turns a password, a salt and an iteration count into key bytes, and those into a cipher with key
 * and IV set. CreateCipherByOID drives the reading side: it chooses a scheme by OID, takes the
 * fixed properties of the older schemes from constant tables, parses the DER parameters, runs the
 * matching derivation and passes the result to CipherFactory. BuildPBES2Params is the writing side
 * and produces parameters that the PBES2 branch reads back. Nothing is kept between calls. The
 * derivations raise on a count beyond its limit, while the parameter readers test it first and
 * report failure.
 */
#include "security/pki/KelvaneKDF.h"

#include <algorithm>
#include <string_view>

#include "runtime/CLRClasses.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"
#include "security/crypto/QbHash.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

namespace {

using D = TQbASN1Description;

constexpr std::string_view kPBES2 = "1.2.840.113549.1.5.13";
// Neither prefix ends in a dot, so CreateCipherByOID checks the next character itself. Without
// that check "1.2.840.113549.1.51.1" would pass for a child of "1.2.840.113549.1.5".
constexpr std::string_view kPKCS5Prefix = "1.2.840.113549.1.5";
constexpr std::string_view kPKCS12PbePrefix = "1.2.840.113549.1.12.1";

// Searched in both directions, by OID when reading and by hash when writing, with the first match
// winning. Each OID and each hash must therefore stay unique in the table.
struct PrfRow {
  const char* Oid;
  TQbHashAlgorithm Hash;
};
constexpr PrfRow kPrfs[] = {
    {"1.2.840.113549.2.7", TQbHashAlgorithm::haSHA1},      {"1.2.840.113549.2.8", TQbHashAlgorithm::haSHA2_224},
    {"1.2.840.113549.2.9", TQbHashAlgorithm::haSHA2_256},  {"1.2.840.113549.2.10", TQbHashAlgorithm::haSHA2_384},
    {"1.2.840.113549.2.11", TQbHashAlgorithm::haSHA2_512},
};

// The PKCS#5 v1.5 schemes: PBKDF1 gives 16 bytes, key 8 and IV 8.
struct Pbes1Row {
  const char* Oid;
  TQbHashAlgorithm Hash;
  TQbSymmetricAlgorithmEx Cipher;
};
constexpr Pbes1Row kPbes1[] = {
    {"1.2.840.113549.1.5.1", TQbHashAlgorithm::haMD2, TQbSymmetricAlgorithmEx::sa_DES},
    {"1.2.840.113549.1.5.4", TQbHashAlgorithm::haMD2, TQbSymmetricAlgorithmEx::sa_RC2},
    {"1.2.840.113549.1.5.3", TQbHashAlgorithm::haMD5, TQbSymmetricAlgorithmEx::sa_DES},
    {"1.2.840.113549.1.5.6", TQbHashAlgorithm::haMD5, TQbSymmetricAlgorithmEx::sa_RC2},
    {"1.2.840.113549.1.5.10", TQbHashAlgorithm::haSHA1, TQbSymmetricAlgorithmEx::sa_DES},
    {"1.2.840.113549.1.5.11", TQbHashAlgorithm::haSHA1, TQbSymmetricAlgorithmEx::sa_RC2},
};

// The PKCS#12 schemes: SHA-1 derivation, IV of 8 bytes where the mode has one.
struct Pkcs12Row {
  const char* Oid;
  TQbSymmetricAlgorithmEx Cipher;
  // Also decides whether an IV is derived: only cmCBC rows get one. The RC4 rows carry cmECB
  // because a stream cipher has no IV.
  TCipherMode Mode;
  // In bytes: 5 is a 40-bit key, and 16 with Triple-DES is the two-key form.
  int32_t KeyLength;
};
constexpr Pkcs12Row kPkcs12[] = {
    {"1.2.840.113549.1.12.1.1", TQbSymmetricAlgorithmEx::sa_RC4, TCipherMode::cmECB, 16},
    {"1.2.840.113549.1.12.1.2", TQbSymmetricAlgorithmEx::sa_RC4, TCipherMode::cmECB, 5},
    {"1.2.840.113549.1.12.1.3", TQbSymmetricAlgorithmEx::sa_TripleDES, TCipherMode::cmCBC, 24},
    {"1.2.840.113549.1.12.1.4", TQbSymmetricAlgorithmEx::sa_TripleDES, TCipherMode::cmCBC, 16},
    {"1.2.840.113549.1.12.1.5", TQbSymmetricAlgorithmEx::sa_RC2, TCipherMode::cmCBC, 16},
    {"1.2.840.113549.1.12.1.6", TQbSymmetricAlgorithmEx::sa_RC2, TCipherMode::cmCBC, 5},
};

// Wipes a byte array when the scope ends, on every path.
class TWipe {
public:
  // Only the reference is stored, and data and size are read in the destructor, so a guard may be
  // set on an empty array that is filled later. Declare it after its array: locals are destroyed
  // in reverse order, and the array must still exist when the guard runs.
  explicit TWipe(TBytes& bytes) : FBytes(bytes) {}
  ~TWipe() { ct::SecureZero(FBytes.data(), FBytes.size()); }
  TWipe(const TWipe&) = delete;
  TWipe& operator=(const TWipe&) = delete;

private:
  TBytes& FBytes;
};

// Copies the bytes unchanged; nothing is converted or checked for valid UTF-8.
TBytes Utf8Bytes(const AnsiString& text) { return TBytes(text.begin(), text.end()); }

// Clamps at the bottom but raises at the top: 0 and -5 both become 1, while 10000001 raises.
int32_t CheckedIterations(int32_t iterations) {
  if (iterations > QbMaxKdfIterations) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  return std::max(iterations, 1);
}

// Tests the upper bound only. PBKDF1, PBKDF2 and the PKCS#12 derivation handle a length below 1
// themselves by returning an empty array.
void CheckKeyLength(int32_t keyLength) {
  if (keyLength > QbMaxDerivedKeyLength) RaiseQbError(TQbErrorCode::seInvalidInputArgs);
}

int32_t Int32Of(const TBytes& b) { return static_cast<int32_t>(b.size()); }

// The salt and count of PBES1 and PKCS#12 parameters; false when they do not
// parse or the count is beyond the limit.
bool ReadSaltAndIterations(D description, const TBytes& params, TBytes& salt, int32_t& iterations) {
  TQbASN1Compiler c;
  if (!c.Parse(description, params)) return false;
  salt = c.GetValueByName("Salt")->GetAsBytes();
  const int64_t iters = c.GetValueByName("Iters")->GetAsInteger();
  // Tested in 64 bits before the narrowing cast; otherwise a count of 4294967297 would be cut to 1
  // and accepted. The salt is already filled when this fails, so callers must go by the return
  // value.
  if (iters < 1 || iters > QbMaxKdfIterations) return false;
  iterations = static_cast<int32_t>(iters);
  return true;
}

std::unique_ptr<TSymmetricAlgorithm> KeyedCipher(TQbSymmetricAlgorithmEx alg, TCipherMode mode, const TBytes& key,
                                                 const TBytes& iv) {
  std::unique_ptr<TSymmetricAlgorithm> c = CipherFactory::CreateCipherEx(alg, mode);
  c->SetKey(key);
  // An empty IV marks a scheme without one, as in the RC4 rows of kPkcs12.
  if (!iv.empty()) c->Set_IV(iv);
  return c;
}

// Checks every parameter before the costly derivation starts. Malformed or inconsistent parameters
// give null, but a well-formed cipher choice outside the supported set raises, so a caller can
// tell the two apart.
std::unique_ptr<TSymmetricAlgorithm> CreatePBES2Cipher(const TBytes& params, const AnsiString& password,
                                                       bool legacyPrf) {
  TQbASN1Compiler c;
  if (!c.Parse(D::asn1_PBES2_PARAMS_DESC, params)) return nullptr;
  const TBytes salt = c.GetValueByName("Salt")->GetAsBytes();
  const int64_t iters = c.GetValueByName("Iters")->GetAsInteger();
  if (iters < 1 || iters > QbMaxKdfIterations) return nullptr;
  const TQbSymmetricAlgorithm alg = CipherFactory::OidToEncryptionAlgorithm(c.GetValueByName("Algo")->GetAsOID());
  switch (alg) {
    case TQbSymmetricAlgorithm::saAES256_cbc:
    case TQbSymmetricAlgorithm::saAES192_cbc:
    case TQbSymmetricAlgorithm::saAES128_cbc:
    case TQbSymmetricAlgorithm::saTripleDES_cbc:
      break;
    default:
      RaiseQbError(TQbErrorCode::seCipherNotSupported);
  }
  const int32_t keySize = CipherFactory::GetKeySize(alg);
  TQbLexemInfo* keyLength = c.GetValueByName("KeyLength");
  // The cipher fixes the key size, and the optional KeyLength may only confirm it. AES-256 with a
  // stated length of 16 gives null instead of a shorter key.
  if (!keyLength->GetIsNull() && keyLength->GetAsInteger() != keySize) return nullptr;
  const TBytes iv = c.GetValueByName("IV")->GetAsBytes();
  // CBC needs an IV of exactly one block: 16 bytes for AES, 8 for Triple-DES.
  if (Int32Of(iv) != CipherFactory::GetBlockSize(alg)) return nullptr;
  TQbLexemInfo* prfOid = c.GetValueByName("Prf")->LexemByName("Algorithm");
  TQbHashAlgorithm prf;
  if (!prfOid->GetIsNull()) {
    prf = TQbKeyDerivationProcessor::PrfOidToHashAlgorithm(prfOid->GetAsOID());
    if (prf == TQbHashAlgorithm::haNone) return nullptr;
  } else {
    // With legacyPrf, AES-256 at 10000 iterations takes HMAC-SHA-256, while AES-128 at the same
    // count stays with HMAC-SHA-1 because its key is shorter than 32 bytes.
    prf = legacyPrf ? TQbKeyDerivationProcessor::LegacyPBKDF2Prf(keySize, static_cast<int32_t>(iters))
                    : TQbHashAlgorithm::haSHA1;
  }
  TBytes key = TQbKeyDerivationProcessor::PBKDF2FromPassword(password, salt, keySize, static_cast<int32_t>(iters), prf);
  TWipe wipeKey(key);
  return CipherFactory::CreateCipher(alg, key, iv);
}

}  // namespace

TBytes TQbKeyDerivationProcessor::PBKDF1FromPassword(TQbHashAlgorithm hashAlgorithm, const AnsiString& password,
                                                     const TBytes& salt, int32_t keyLength, int32_t iterations,
                                                     bool digestLast) {
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(hashAlgorithm);
  CheckKeyLength(keyLength);
  iterations = CheckedIterations(iterations);
  TBytes result;
  if (keyLength < 1) return result;
  result.reserve(static_cast<size_t>(keyLength));
  TBytes pwdSalt = Utf8Bytes(password);
  TWipe wipePwdSalt(pwdSalt);
  // At most 8 salt bytes take part; a shorter salt is used whole.
  pwdSalt.insert(pwdSalt.end(), salt.begin(), salt.begin() + static_cast<ptrdiff_t>(std::min<size_t>(salt.size(), 8)));
  TBytes d, input;
  TWipe wipeD(d), wipeInput(input);
  bool first = true;
  while (Int32Of(result) < keyLength) {
    input.clear();
    // The previous digest is copied into input here, before the loop below wipes and replaces d.
    // The first block has no previous digest and hashes password and salt alone.
    if (first) {
      input = pwdSalt;
    } else if (digestLast) {
      input = pwdSalt;
      input.insert(input.end(), d.begin(), d.end());
    } else {
      input = d;
      input.insert(input.end(), pwdSalt.begin(), pwdSalt.end());
    }
    first = false;
    for (int32_t i = 0; i < iterations; ++i) {
      // Only the first pass hashes the full input; later ones hash the bare digest, so three
      // iterations give H(H(H(input))). The old digest is wiped after the call because it is the
      // argument of that call, and the swap then leaves the new one in d.
      TBytes next = hash->ComputeHash(i == 0 ? input : d);
      ct::SecureZero(d.data(), d.size());
      d.swap(next);
    }
    // The last block is cut to fit: 32 bytes from SHA-1 take 20 from the first block and 12 from
    // the second.
    const size_t take = std::min(d.size(), static_cast<size_t>(keyLength) - result.size());
    result.insert(result.end(), d.begin(), d.begin() + static_cast<ptrdiff_t>(take));
  }
  return result;
}

TBytes TQbKeyDerivationProcessor::PBKDF2FromPassword(const AnsiString& password, const TBytes& salt,
                                                     int32_t keyLength, int32_t iterations, TQbHashAlgorithm prf) {
  CheckKeyLength(keyLength);
  iterations = CheckedIterations(iterations);
  TBytes pwd = Utf8Bytes(password);
  TWipe wipePwd(pwd);
  THMAC hmac(CipherFactory::HashClass(prf), pwd);
  TBytes result;
  if (keyLength < 1) return result;
  result.reserve(static_cast<size_t>(keyLength));
  TBytes u, t;
  TWipe wipeU(u), wipeT(t);
  // Block numbers start at 1, as PBKDF2 requires. The limit on keyLength keeps them small: 1024
  // bytes with HMAC-SHA-1 need 52 blocks.
  for (uint32_t block = 1; Int32Of(result) < keyLength; ++block) {
    TBytes first = salt;
    // Appends the block number as four big-endian bytes, so block 1 adds 00 00 00 01 after the
    // salt.
    for (int shift = 24; shift >= 0; shift -= 8) first.push_back(static_cast<uint8_t>(block >> shift));
    u = hmac.ComputeHash(first);
    t = u;
    // Starts at 2 because u already holds the first HMAC result. Each round replaces u by its HMAC
    // and folds it into t, so t ends as the XOR of all rounds; with one iteration t is simply the
    // first result.
    for (int32_t j = 2; j <= iterations; ++j) {
        TBytes next = hmac.ComputeHash(u);
      ct::SecureZero(u.data(), u.size());
      u.swap(next);
      for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    // For 48 bytes with HMAC-SHA-256 the first block gives 32 and the second 16.
    const size_t take = std::min(t.size(), static_cast<size_t>(keyLength) - result.size());
    result.insert(result.end(), t.begin(), t.begin() + static_cast<ptrdiff_t>(take));
  }
  return result;
}

TQbHashAlgorithm TQbKeyDerivationProcessor::LegacyPBKDF2Prf(int32_t keyLength, int32_t iterations) {
  return keyLength >= 32 && iterations >= 2049 ? TQbHashAlgorithm::haSHA2_256 : TQbHashAlgorithm::haSHA1;
}

TBytes TQbKeyDerivationProcessor::PKCS12KeyDeriveFromPassword(TQbHashAlgorithm hashAlgorithm,
                                                              const AnsiString& password, const TBytes& salt,
                                                              TKeyPurpose keyPurpose, int32_t iterations,
                                                              int32_t keyLength) {
  std::unique_ptr<THashAlgorithm> hash = CipherFactory::CreateHash(hashAlgorithm);
  const size_t u = static_cast<size_t>(hash->HashSize());
  // v is the input block size of the hash: 64 bytes for digests up to 32 bytes, such as SHA-1 and
  // SHA-256, and 128 for SHA-384 and SHA-512.
  const size_t v = u <= 32 ? 64 : 128;
  uint8_t id;
  // The ID fills the diversifier block at the front of the hash input, so one password and salt
  // give unrelated bytes for key, IV and MAC key.
  switch (keyPurpose) {
    case TKeyPurpose::kpEncKey: id = 1; break;
    case TKeyPurpose::kpIV: id = 2; break;
    case TKeyPurpose::kpMacKey: id = 3; break;
    default: throw ArgumentException("KeyPurpose");
  }
  CheckKeyLength(keyLength);
  iterations = CheckedIterations(iterations);
  TBytes result;
  if (keyLength < 1) return result;

  // P: the UTF-16 big-endian password with its two-byte terminator; nothing
  // at all for an empty password.
  TBytes pwd;
  TWipe wipePwd(pwd);
  if (!password.empty()) {
    WideString wide = Utf8ToWide(password);
    for (char16_t ch : wide) {
      pwd.push_back(static_cast<uint8_t>(ch >> 8));
      pwd.push_back(static_cast<uint8_t>(ch));
    }
    std::fill(wide.begin(), wide.end(), u'\0');
    pwd.push_back(0);
    pwd.push_back(0);
  }
  // Repeats the source up to the next whole multiple of v: with v = 64, 20 bytes become 64 and 70
  // become 128. Empty input stays empty and must return early, since the index below is taken
  // modulo its size.
  auto repeatTo = [v](const TBytes& src) {
    TBytes out;
    if (src.empty()) return out;
    const size_t len = v * ((src.size() + v - 1) / v);
    out.resize(len);
    for (size_t i = 0; i < len; ++i) out[i] = src[i % src.size()];
    return out;
  };
  TBytes I = repeatTo(salt);
  TWipe wipeI(I);
  {
    TBytes p = repeatTo(pwd);
    I.insert(I.end(), p.begin(), p.end());
    ct::SecureZero(p.data(), p.size());
  }
  const TBytes diversifier(v, id);
  TBytes a, input;
  TWipe wipeA(a), wipeInput(input);
  result.reserve(static_cast<size_t>(keyLength));
  for (;;) {
    input = diversifier;
    input.insert(input.end(), I.begin(), I.end());
    a = hash->ComputeHash(input);
    for (int32_t i = 1; i < iterations; ++i) {
      TBytes next = hash->ComputeHash(a);
      a.swap(next);
      // After the swap next holds the previous digest, so this wipes the old value and not the
      // current one.
      ct::SecureZero(next.data(), next.size());
    }
    const size_t remaining = static_cast<size_t>(keyLength) - result.size();
    const size_t take = std::min(u, remaining);
    result.insert(result.end(), a.begin(), a.begin() + static_cast<ptrdiff_t>(take));
    if (take == remaining) break;
    // Ij := (Ij + B + 1) mod 2^(8v), B being A repeated to v bytes.
    for (size_t j = 0; j < I.size(); j += v) {
      // The starting carry supplies the + 1. Bytes are added from the last to the first, as the
      // block is a big-endian number, and a carry out of its first byte is dropped, which is the
      // reduction modulo 2^(8v). One step is at most 255 + 255 + 1 = 511, so the carry never
      // exceeds 1.
      unsigned carry = 1;
      for (size_t k = v; k-- > 0;) {
        carry += static_cast<unsigned>(I[j + k]) + a[k % u];
        I[j + k] = static_cast<uint8_t>(carry);
        carry >>= 8;
      }
    }
  }
  return result;
}

TBytes TQbKeyDerivationProcessor::OpenSSHBCrypt(const AnsiString& password, const TBytes& salt, int32_t rounds,
                                                int32_t keyLength) {
  // Stricter than the other derivations: a length or round count below 1 raises here instead of
  // giving an empty array or counting as 1.
  if (rounds < 1 || rounds > QbMaxBcryptRounds || keyLength < 1 || keyLength > QbMaxDerivedKeyLength || salt.empty())
    RaiseQbError(TQbErrorCode::seInvalidInputArgs);
  TBytes pwd = Utf8Bytes(password);
  TWipe wipePwd(pwd);
  return BcryptPbkdf(pwd, salt, rounds, keyLength);
}

std::unique_ptr<TSymmetricAlgorithm> TQbKeyDerivationProcessor::CreateCipherByOID(const AnsiString& oid,
                                                                                  const TBytes& params,
                                                                                  const AnsiString& password,
                                                                                  bool legacyPrf) {
  const std::string_view o = oid;
  // Must come before the PKCS#5 prefix test: this OID has the same prefix but no row in kPbes1, so
  // it would end as null there.
  if (o == kPBES2) return CreatePBES2Cipher(params, password, legacyPrf);
  TBytes salt;
  int32_t iterations = 0;
  // The size test guards the index after it: an OID equal to the bare prefix has no next
  // character.
  if (o.starts_with(kPKCS5Prefix) && o.size() > kPKCS5Prefix.size() && o[kPKCS5Prefix.size()] == '.') {
    const Pbes1Row* row = nullptr;
    for (const Pbes1Row& r : kPbes1)
      if (o == r.Oid) row = &r;
    if (!row || !ReadSaltAndIterations(D::asn1_PBES1_PARAMS_DESC, params, salt, iterations)) return nullptr;
    // MD2 and MD5 give exactly 16 bytes and SHA-1 gives 20, so one block is enough and the
    // chaining never runs for these schemes.
    TBytes dk = PBKDF1FromPassword(row->Hash, password, salt, 16, iterations, false);
    TWipe wipeDk(dk);
    // Bytes 0 to 7 are the key and bytes 8 to 15 the IV.
    TBytes key(dk.begin(), dk.begin() + 8), iv(dk.begin() + 8, dk.end());
    TWipe wipeKey(key);
    return KeyedCipher(row->Cipher, TCipherMode::cmCBC, key, iv);
  }
  if (o.starts_with(kPKCS12PbePrefix) && o.size() > kPKCS12PbePrefix.size() && o[kPKCS12PbePrefix.size()] == '.') {
    const Pkcs12Row* row = nullptr;
    for (const Pkcs12Row& r : kPkcs12)
      if (o == r.Oid) row = &r;
    if (!row || !ReadSaltAndIterations(D::asn1_PKCS12_PBE_PARAMS_DESC, params, salt, iterations)) return nullptr;
    TBytes key = PKCS12KeyDeriveFromPassword(TQbHashAlgorithm::haSHA1, password, salt, TKeyPurpose::kpEncKey,
                                             iterations, row->KeyLength);
    TWipe wipeKey(key);
    TBytes iv;
    // The IV comes from a second full derivation with its own purpose, not from bytes left over
    // from the key.
    if (row->Mode == TCipherMode::cmCBC)
      iv = PKCS12KeyDeriveFromPassword(TQbHashAlgorithm::haSHA1, password, salt, TKeyPurpose::kpIV, iterations, 8);
    return KeyedCipher(row->Cipher, row->Mode, key, iv);
  }
  return nullptr;
}

TBytes TQbKeyDerivationProcessor::BuildPBES2Params(const TBytes& salt, int32_t iterations, TQbHashAlgorithm prf,
                                                   TQbSymmetricAlgorithm cipher, const TBytes& iv) {
  TQbASN1Compiler c;
  // No data is passed: the description alone provides the named elements that are filled in below.
  if (!c.Parse(D::asn1_PBES2_PARAMS_DESC)) RaiseQbError(TQbErrorCode::seWrongDataFormat);
  c.GetValueByName("Salt")->SetAsBytes(salt);
  c.GetValueByName("Iters")->SetAsInteger(iterations);
  // HMAC-SHA-1 is the default of this field, and DER leaves defaults out. CreatePBES2Cipher reads
  // the absent field as SHA-1 unless legacyPrf is set.
  if (prf != TQbHashAlgorithm::haSHA1) {
    TQbLexemInfo* prfSeq = c.GetValueByName("Prf");
    prfSeq->LexemByName("Algorithm")->SetAsOID(HashAlgorithmToPrfOid(prf));
    // 05 00 is the DER encoding of NULL.
    prfSeq->LexemByName("Parameters")->SetEncodedData(TBytes{0x05, 0x00});
  }
  // KeyLength is not set; CreatePBES2Cipher accepts its absence and takes the size from the
  // cipher.
  c.GetValueByName("Algo")->SetAsOID(CipherFactory::EncryptionAlgorithmToOid(cipher));
  c.GetValueByName("IV")->SetAsBytes(iv);
  return c.Build();
}

TQbHashAlgorithm TQbKeyDerivationProcessor::PrfOidToHashAlgorithm(std::string_view oid) {
  for (const PrfRow& r : kPrfs)
    if (oid == r.Oid) return r.Hash;
  return TQbHashAlgorithm::haNone;
}

// The reverse search over kPrfs. A hash without a row, such as MD5, raises, so BuildPBES2Params
// cannot write a PRF that the reader would refuse.
AnsiString TQbKeyDerivationProcessor::HashAlgorithmToPrfOid(TQbHashAlgorithm prf) {
  for (const PrfRow& r : kPrfs)
    if (prf == r.Hash) return r.Oid;
  RaiseQbError(TQbErrorCode::seInvalidHashAlgorithm);
}

}  // namespace ombrix
