/*
 * Translates algorithm enumeration values into SSH names, OIDs, sizes and ready cipher, hash or
 * HMAC objects, and translates names and OIDs back. The work rests on constant tables in which a
 * row's position is the numeric value of its enumerator. Forward lookups index a table through
 * RowOf, while reverse lookups mostly scan a table and cast the matching index back to the
 * enumeration, so a table and its enumeration must be reordered or extended together. A failed
 * lookup normally ends in Raise with the error code of its group, but GetHashAlgFromSignAlg and
 * SSH2NameToHashAlgorithm return a default instead. The tables are read-only, so calls leave no
 * state behind for later ones.
 */
#include "security/crypto/QbAlgorithmSupport.h"

#include "runtime/NXConvert.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

using valuetext::SameTextAscii;

namespace {

// Being [[noreturn]], this can stand as the last statement of a value-returning lookup without a
// dummy return after it.
[[noreturn]] void Raise(TQbErrorCode code) { throw EQbError(code); }

// The row of an enumeration value, or the group's error for a value outside
// the table.
template <typename Row, size_t N, typename E>
const Row& RowOf(const Row (&rows)[N], E value, TQbErrorCode code) {
  // A negative enumeration value becomes a huge size_t, so the single comparison below rejects
  // both ends of the range. With the ten rows of kCiphers, 9 is the last accepted value and 10
  // raises.
  const auto i = static_cast<size_t>(value);
  if (i >= N) Raise(code);
  return rows[i];
}

// Names the implementation family only. Mode and key length live elsewhere, so several SSH
// algorithms can share one entry.
enum class CipherClass : uint8_t { AES, Blowfish, Cast128, DES, TripleDES, RC2, RC4 };

// Returns a bare cipher object; the callers set the mode. The switch has no default, and a value
// without an implementation leaves it and reaches the Raise at the end.
std::unique_ptr<TSymmetricAlgorithm> NewCipher(CipherClass c) {
  switch (c) {
    case CipherClass::AES: return std::make_unique<TCipher_Rijndael>();
    case CipherClass::Blowfish: return std::make_unique<TCipher_Blowfish>();
    case CipherClass::DES: return std::make_unique<TCipher_1DES>();
    case CipherClass::TripleDES: return std::make_unique<TCipher_3DES>();
    case CipherClass::RC2: return std::make_unique<TCipher_RC2>();
    case CipherClass::RC4: return std::make_unique<TCipher_RC4>();
    case CipherClass::Cast128: break;  // no CAST-128 implementation in this library
  }
  Raise(TQbErrorCode::seCipherNotSupported);
}

// KeySize and BlockSize are in bytes: aes256 has 32, which is 256 bits. An empty Oid marks a
// cipher that the OID lookups in both directions treat as having none.
struct CipherRow {
  const char* SshName;
  CipherClass Class;
  TCipherMode Mode;
  int32_t KeySize;
  int32_t BlockSize;
  const char* Oid;
};

// In the order of TQbSymmetricAlgorithm.
constexpr CipherRow kCiphers[] = {
    {"aes256-ctr", CipherClass::AES, TCipherMode::cmCTR, 32, 16, ""},
    {"aes192-ctr", CipherClass::AES, TCipherMode::cmCTR, 24, 16, ""},
    {"aes128-ctr", CipherClass::AES, TCipherMode::cmCTR, 16, 16, ""},
    {"blowfish-ctr", CipherClass::Blowfish, TCipherMode::cmCTR, 32, 8, ""},
    {"aes256-cbc", CipherClass::AES, TCipherMode::cmCBC, 32, 16, "2.16.840.1.101.3.4.1.42"},
    {"aes192-cbc", CipherClass::AES, TCipherMode::cmCBC, 24, 16, "2.16.840.1.101.3.4.1.22"},
    {"aes128-cbc", CipherClass::AES, TCipherMode::cmCBC, 16, 16, "2.16.840.1.101.3.4.1.2"},
    {"blowfish-cbc", CipherClass::Blowfish, TCipherMode::cmCBC, 16, 8, ""},
    {"cast128-cbc", CipherClass::Cast128, TCipherMode::cmCBC, 16, 8, ""},
    {"3des-cbc", CipherClass::TripleDES, TCipherMode::cmCBC, 24, 8, "1.2.840.113549.3.7"},
};

// The order in which SSH names are searched.
constexpr TQbSymmetricAlgorithm kCipherSearch[] = {
    TQbSymmetricAlgorithm::saAES256_ctr,  TQbSymmetricAlgorithm::saAES192_ctr,   TQbSymmetricAlgorithm::saAES128_ctr,
    TQbSymmetricAlgorithm::saAES256_cbc,  TQbSymmetricAlgorithm::saAES192_cbc,   TQbSymmetricAlgorithm::saAES128_cbc,
    TQbSymmetricAlgorithm::saBlowfish_ctr, TQbSymmetricAlgorithm::saBlowfish_cbc, TQbSymmetricAlgorithm::saCast128_cbc,
    TQbSymmetricAlgorithm::saTripleDES_cbc};

// Indexed by TQbSymmetricAlgorithmEx, a different enumeration from the one behind kCiphers. Three
// values map to the same AES class, so the choice among them does not reach the created object.
constexpr CipherClass kCipherEx[] = {CipherClass::DES, CipherClass::TripleDES, CipherClass::Blowfish,
                                     CipherClass::AES, CipherClass::AES,       CipherClass::AES,
                                     CipherClass::Cast128, CipherClass::RC2,   CipherClass::RC4};

// Class is a function pointer rather than a stored class reference, which lets the table be
// constexpr and defers the ClassRef call until a hash is requested. Size is the digest length in
// bytes.
struct HashRow {
  THashAlgorithmClassRef (*Class)();  // null for haNone
  int32_t Size;
  const char* Name;
  const char* Oid;
};

// Row order follows TQbHashAlgorithm, not digest size: SHA512 sits before SHA224.
// NameToHashAlgorithm and OidToHashAlgorithm cast the row index straight to the enumeration, so
// sorting these rows would change their results.
constexpr HashRow kHashes[] = {
    {nullptr, 0, "NONE", ""},
    {&THash_SHA1::ClassRef, 20, "SHA1", "1.3.14.3.2.26"},
    {&THash_SHA2_256::ClassRef, 32, "SHA256", "2.16.840.1.101.3.4.2.1"},
    {&THash_SHA2_512::ClassRef, 64, "SHA512", "2.16.840.1.101.3.4.2.3"},
    {&THash_SHA2_224::ClassRef, 28, "SHA224", "2.16.840.1.101.3.4.2.4"},
    {&THash_SHA2_384::ClassRef, 48, "SHA384", "2.16.840.1.101.3.4.2.2"},
    {&THash_MD5::ClassRef, 16, "MD5", "1.2.840.113549.2.5"},
    {&THash_MD4::ClassRef, 16, "MD4", "1.2.840.113549.2.4"},
    {&THash_MD2::ClassRef, 16, "MD2", "1.2.840.113549.2.2"},
};

// Several rows may share one Hash, so the hash does not identify the HMAC algorithm; the row index
// does.
struct HmacRow {
  TQbHashAlgorithm Hash;
  const char* SshName;
};

// The etm and plain variants of a hash are separate enumeration values with the same digest. The
// distinction is carried only by the row and its name, since CreateHMAC builds the same kind of
// object for both.
constexpr HmacRow kHmacs[] = {
    {TQbHashAlgorithm::haSHA2_256, "hmac-sha2-256-etm@openssh.com"},
    {TQbHashAlgorithm::haSHA2_512, "hmac-sha2-512-etm@openssh.com"},
    {TQbHashAlgorithm::haSHA2_224, "hmac-sha2-224-etm@openssh.com"},
    {TQbHashAlgorithm::haSHA2_384, "hmac-sha2-384-etm@openssh.com"},
    {TQbHashAlgorithm::haSHA2_256, "hmac-sha2-256"},
    {TQbHashAlgorithm::haSHA2_512, "hmac-sha2-512"},
    {TQbHashAlgorithm::haSHA2_224, "hmac-sha2-224"},
    {TQbHashAlgorithm::haSHA2_384, "hmac-sha2-384"},
    {TQbHashAlgorithm::haSHA1, "hmac-sha1-etm@openssh.com"},
    {TQbHashAlgorithm::haSHA1, "hmac-sha1"},
    {TQbHashAlgorithm::haMD5, "hmac-md5"},
};

// This key exchange has two accepted names, which is why it is kept out of the one-name-per-row
// table below.
constexpr const char* kCurve25519Name = "curve25519-sha256";
constexpr const char* kCurve25519LibsshName = "curve25519-sha256@libssh.org";

// Row 0 only holds the place of keCurve25519Sha256 so that later indexes still equal their
// enumeration values. Both conversion functions handle that value separately.
constexpr const char* kKeyExchanges[] = {
    "",  // keCurve25519Sha256: the two names above
    "ecdh-sha2-nistp521",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp256",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group14-sha256",
    "diffie-hellman-group14-sha1",
    "diffie-hellman-group1-sha1",
    "diffie-hellman-group-exchange-sha1",
};

// The position is the TQbCompressionAlgorithm value, in both directions.
constexpr const char* kCompressions[] = {"none", "zlib", "zlib@openssh.com"};

// This table and the next two are indexed by TQbAsymmetricAlgorithm and must keep the same DSA,
// RSA, EC order. This one holds a single short name, kPublicKeyList holds comma-separated name
// lists, and kPublicKeyNames holds plain names.
constexpr const char* kPublicKeySsh[] = {"ssh-dss", "ssh-rsa", "ecdsa"};
constexpr const char* kPublicKeyList[] = {"ssh-dss", "rsa-sha2-256,rsa-sha2-512,ssh-rsa",
                                          "ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,ssh-ed25519"};
constexpr const char* kPublicKeyNames[] = {"DSA", "RSA", "EC"};

// Writable separates reading from writing: an OID whose row has it false is still recognised by
// OidToSignatureAlgorithm, but SignatureAlgorithmToOid refuses to produce it.
struct SignatureRow {
  const char* Oid;
  TQbHashAlgorithm Hash;
  bool Writable;
};

// Rows follow TQbSignatureAlgorithm. haNone in the Hash column means the row supplies no hash, and
// GetHashAlgFromSignAlg passes that on as is.
constexpr SignatureRow kSignatures[] = {
    {"", TQbHashAlgorithm::haNone, false},  // saUnknown
    {"1.2.840.113549.1.1.1", TQbHashAlgorithm::haNone, true},
    {"1.2.840.113549.1.1.10", TQbHashAlgorithm::haNone, true},
    {"1.2.840.113549.1.1.5", TQbHashAlgorithm::haSHA1, true},
    {"1.2.840.113549.1.1.11", TQbHashAlgorithm::haSHA2_256, true},
    {"1.2.840.113549.1.1.14", TQbHashAlgorithm::haSHA2_224, true},
    {"1.2.840.113549.1.1.13", TQbHashAlgorithm::haSHA2_512, true},
    {"1.2.840.113549.1.1.12", TQbHashAlgorithm::haSHA2_384, true},
    {"1.2.840.113549.1.1.4", TQbHashAlgorithm::haMD5, true},
    {"1.2.840.113549.1.1.3", TQbHashAlgorithm::haMD4, true},
    {"1.2.840.113549.1.1.2", TQbHashAlgorithm::haMD2, true},
    {"1.2.840.10040.4.1", TQbHashAlgorithm::haNone, true},
    {"1.2.840.10040.4.3", TQbHashAlgorithm::haSHA1, true},
    {"2.16.840.1.101.3.4.3.2", TQbHashAlgorithm::haSHA2_256, true},
    {"2.16.840.1.101.3.4.3.1", TQbHashAlgorithm::haSHA2_224, true},
    {"1.2.840.10045.4.1", TQbHashAlgorithm::haNone, false},
    {"1.2.840.10045.4.3.1", TQbHashAlgorithm::haNone, false},
    {"1.2.840.10045.4.3.2", TQbHashAlgorithm::haNone, false},
    {"1.2.840.10045.4.3.3", TQbHashAlgorithm::haNone, false},
    {"1.2.840.10045.4.3.4", TQbHashAlgorithm::haNone, false},
};

}  // namespace

// ---- symmetric ciphers

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TQbSymmetricAlgorithm alg, const TBytes& key,
                                                                 const TBytes& iv) {
  // The row decides class and mode, while key and iv are handed on as given. For aes128-cbc this
  // makes a Rijndael object in CBC mode. The row for cast128-cbc exists, so its name and sizes can
  // be queried, but NewCipher raises seCipherNotSupported for it.
  const CipherRow& row = RowOf(kCiphers, alg, TQbErrorCode::seInvalidCipherAlgorithm);
  std::unique_ptr<TSymmetricAlgorithm> c = NewCipher(row.Class);
  c->SetMode(row.Mode);
  c->SetKey(key);
  c->Set_IV(iv);
  return c;
}

int32_t CipherFactory::GetKeySize(TQbSymmetricAlgorithm alg) {
  return RowOf(kCiphers, alg, TQbErrorCode::seInvalidCipherAlgorithm).KeySize;
}

int32_t CipherFactory::GetBlockSize(TQbSymmetricAlgorithm alg) {
  return RowOf(kCiphers, alg, TQbErrorCode::seInvalidCipherAlgorithm).BlockSize;
}

AnsiString CipherFactory::CipherAlgorithmToSSH2Name(TQbSymmetricAlgorithm alg) {
  return RowOf(kCiphers, alg, TQbErrorCode::seInvalidCipherAlgorithm).SshName;
}

TQbSymmetricAlgorithm CipherFactory::SSH2NameToCipherAlgorithm(std::string_view name) {
  // Matches are found in kCipherSearch order, yet the name is read from the row at the
  // enumerator's own index, so this order is free to differ from that of kCiphers.
  for (TQbSymmetricAlgorithm alg : kCipherSearch)
    if (SameTextAscii(name, kCiphers[static_cast<size_t>(alg)].SshName)) return alg;
  Raise(TQbErrorCode::seInvalidCipherAlgorithm);
}

AnsiString CipherFactory::EncryptionAlgorithmToOid(TQbSymmetricAlgorithm alg) {
  // Here a value outside the table gives seCipherNotSupported, the same error as a cipher without
  // an OID, whereas the name and size lookups use seInvalidCipherAlgorithm.
  const char* oid = RowOf(kCiphers, alg, TQbErrorCode::seCipherNotSupported).Oid;
  if (!oid[0]) Raise(TQbErrorCode::seCipherNotSupported);
  return oid;
}

TQbSymmetricAlgorithm CipherFactory::OidToEncryptionAlgorithm(std::string_view oid) {
  // Rows with an empty Oid are skipped; otherwise an empty input would match the first of them and
  // return a cipher instead of raising.
  for (size_t i = 0; i < std::size(kCiphers); ++i)
    if (kCiphers[i].Oid[0] && SameTextAscii(oid, kCiphers[i].Oid)) return static_cast<TQbSymmetricAlgorithm>(i);
  Raise(TQbErrorCode::seCipherNotSupported);
}

// Unlike CreateCipher, this sets only the mode; key and IV remain for the caller to supply on the
// returned object.
std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipherEx(TQbSymmetricAlgorithmEx alg, TCipherMode mode) {
  std::unique_ptr<TSymmetricAlgorithm> c = NewCipher(RowOf(kCipherEx, alg, TQbErrorCode::seInvalidCipherAlgorithm));
  c->SetMode(mode);
  return c;
}

// ---- hashes

THashAlgorithmClassRef CipherFactory::HashClass(TQbHashAlgorithm alg) {
  // haNone is a valid row but has no class, so it raises here, and therefore also in CreateHash,
  // although GetHashSize and HashAlgorithmToName accept it and return 0 and "NONE".
  const HashRow& row = RowOf(kHashes, alg, TQbErrorCode::seInvalidHashAlgorithm);
  if (!row.Class) Raise(TQbErrorCode::seInvalidHashAlgorithm);
  return row.Class();
}

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TQbHashAlgorithm alg) { return HashClass(alg)->Create(); }

int32_t CipherFactory::GetHashSize(TQbHashAlgorithm alg) {
  return RowOf(kHashes, alg, TQbErrorCode::seInvalidHashAlgorithm).Size;
}

AnsiString CipherFactory::HashAlgorithmToName(TQbHashAlgorithm alg) {
  return RowOf(kHashes, alg, TQbErrorCode::seInvalidHashAlgorithm).Name;
}

TQbHashAlgorithm CipherFactory::NameToHashAlgorithm(std::string_view name) {
  for (size_t i = 0; i < std::size(kHashes); ++i)
    if (SameTextAscii(name, kHashes[i].Name)) return static_cast<TQbHashAlgorithm>(i);
  Raise(TQbErrorCode::seInvalidHashAlgorithm);
}

AnsiString CipherFactory::HashAlgorithmToOid(TQbHashAlgorithm alg) {
  const char* oid = RowOf(kHashes, alg, TQbErrorCode::seUnknownHashAlgorithm).Oid;
  if (!oid[0]) Raise(TQbErrorCode::seUnknownHashAlgorithm);
  return oid;
}

TQbHashAlgorithm CipherFactory::OidToHashAlgorithm(std::string_view oid) {
  // An absent OID means no hash and is not an error. The scan then starts at 1, past the haNone
  // row; a non-empty OID that matches nothing raises.
  if (oid.empty()) return TQbHashAlgorithm::haNone;
  for (size_t i = 1; i < std::size(kHashes); ++i)
    if (SameTextAscii(oid, kHashes[i].Oid)) return static_cast<TQbHashAlgorithm>(i);
  Raise(TQbErrorCode::seUnknownHashAlgorithm);
}

// ---- HMACs

std::unique_ptr<THMAC> CipherFactory::CreateHMAC(TQbHMACAlgorithm alg, const TBytes& key) {
  // The hash class comes from the row and is passed on with the key. Both lookups, the HMAC row
  // and the hash class, report seInvalidHashAlgorithm on failure.
  return std::make_unique<THMAC>(HashClass(RowOf(kHmacs, alg, TQbErrorCode::seInvalidHashAlgorithm).Hash), key);
}

int32_t CipherFactory::GetHMACSize(TQbHMACAlgorithm alg) {
  // The size is the full digest length of the underlying hash: 32 for both hmac-sha2-256 and its
  // etm variant.
  return GetHashSize(RowOf(kHmacs, alg, TQbErrorCode::seInvalidHashAlgorithm).Hash);
}

AnsiString CipherFactory::HMACAlgorithmToSSH2Name(TQbHMACAlgorithm alg) {
  return RowOf(kHmacs, alg, TQbErrorCode::seInvalidHashAlgorithm).SshName;
}

TQbHMACAlgorithm CipherFactory::SSH2NameToHMACAlgorithm(std::string_view name) {
  // Names are compared exactly with ==, as in the key exchange and compression lookups, not
  // through SameTextAscii as for ciphers.
  for (size_t i = 0; i < std::size(kHmacs); ++i)
    if (name == kHmacs[i].SshName) return static_cast<TQbHMACAlgorithm>(i);
  Raise(TQbErrorCode::seInvalidHashAlgorithm);
}

// ---- key exchange

AnsiString CipherFactory::KeyExchangeAlgorithmToSSH2Name(TQbKeyExchangeAlgorithm alg) {
  // The range check comes first, even for the curve25519 case, which then ignores the row. That
  // case returns both names joined by a comma, ready for a name list;
  // SSH2NameToKeyExchangeAlgorithm accepts either name alone, but not the joined text.
  const char* name = RowOf(kKeyExchanges, alg, TQbErrorCode::seInvalidKeyExchangeAlgorithm);
  if (alg == TQbKeyExchangeAlgorithm::keCurve25519Sha256)
    return AnsiString(kCurve25519Name) + "," + kCurve25519LibsshName;
  return name;
}

TQbKeyExchangeAlgorithm CipherFactory::SSH2NameToKeyExchangeAlgorithm(std::string_view name) {
  if (name == kCurve25519Name || name == kCurve25519LibsshName) return TQbKeyExchangeAlgorithm::keCurve25519Sha256;
  // Starts at 1 because row 0 is a placeholder, not a name that may be matched.
  for (size_t i = 1; i < std::size(kKeyExchanges); ++i)
    if (name == kKeyExchanges[i]) return static_cast<TQbKeyExchangeAlgorithm>(i);
  Raise(TQbErrorCode::seInvalidKeyExchangeAlgorithm);
}

// ---- compression

AnsiString CipherFactory::CompressionAlgorithmToSSH2Name(TQbCompressionAlgorithm alg) {
  return RowOf(kCompressions, alg, TQbErrorCode::seInvalidCompressionAlgorithm);
}

TQbCompressionAlgorithm CipherFactory::SSH2NameToCompressionAlgorithm(std::string_view name) {
  for (size_t i = 0; i < std::size(kCompressions); ++i)
    if (name == kCompressions[i]) return static_cast<TQbCompressionAlgorithm>(i);
  Raise(TQbErrorCode::seInvalidCompressionAlgorithm);
}

// ---- public-key algorithms

AnsiString CipherFactory::PublicKeyAlgorithmToSSH2Name(TQbAsymmetricAlgorithm alg) {
  return RowOf(kPublicKeySsh, alg, TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

AnsiString CipherFactory::PublicKeyAlgorithmToSSH2FullName(TQbAsymmetricAlgorithm alg, TQbECName curve) {
  // curve matters only for EC keys; for others the short name is returned. An ECDSA id gets a
  // prefix, so nistp256 becomes ecdsa-sha2-nistp256, while the id for x25519 is already the whole
  // name.
  if (alg != TQbAsymmetricAlgorithm::aaEC) return PublicKeyAlgorithmToSSH2Name(alg);
  const AnsiString id = ECNameToSshId(curve);
  if (id.empty()) Raise(TQbErrorCode::seUnknownEllipticCurveId);
  return curve == TQbECName::x25519 ? id : "ecdsa-sha2-" + id;
}

AnsiString CipherFactory::PublicKeyAlgorithmToSSH2ListName(TQbAsymmetricAlgorithm alg) {
  return RowOf(kPublicKeyList, alg, TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

TQbHashAlgorithm CipherFactory::PublicKeyAlgorithmToHashAlgorithm(TQbAsymmetricAlgorithm alg, TQbECName curve) {
  // Called only for its range check; the row is discarded. Without it, an invalid value would fall
  // into the non-EC branch and return SHA1.
  RowOf(kPublicKeySsh, alg, TQbErrorCode::seInvalidPublicKeyAlgorithm);
  if (alg != TQbAsymmetricAlgorithm::aaEC) return TQbHashAlgorithm::haSHA1;
  if (curve == TQbECName::x25519) return TQbHashAlgorithm::haNone;
  // The hash grows with the curve's Size: 32 or less gives SHA256, 33 to 48 gives SHA384, and
  // anything larger, such as 66, gives SHA512. x25519 has already returned haNone, so it never
  // reaches these limits.
  const int32_t size = EllipticCurvesParameters(curve).Size;
  if (size <= 32) return TQbHashAlgorithm::haSHA2_256;
  if (size <= 48) return TQbHashAlgorithm::haSHA2_384;
  return TQbHashAlgorithm::haSHA2_512;
}

TQbAsymmetricAlgorithm CipherFactory::SSH2NameToPublicKeyAlgorithm(std::string_view name) {
  if (SameTextAscii(name, "ssh-dss")) return TQbAsymmetricAlgorithm::aaDSA;
  if (SameTextAscii(name, "ssh-rsa") || SameTextAscii(name, "rsa-sha2-256") || SameTextAscii(name, "rsa-sha2-512"))
    return TQbAsymmetricAlgorithm::aaRSA;
  // Only the first five characters are compared, so the bare "ecdsa" returned by
  // PublicKeyAlgorithmToSSH2Name maps back to aaEC just as "ecdsa-sha2-nistp256" does. The curve
  // part is not examined.
  if (SameTextAscii(name, "ssh-ed25519") || (name.size() >= 5 && SameTextAscii(name.substr(0, 5), "ecdsa")))
    return TQbAsymmetricAlgorithm::aaEC;
  Raise(TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

TQbHashAlgorithm CipherFactory::SSH2NameToHashAlgorithm(std::string_view name) {
  if (SameTextAscii(name, "rsa-sha2-256") || SameTextAscii(name, "ecdsa-sha2-nistp256")) return TQbHashAlgorithm::haSHA2_256;
  if (SameTextAscii(name, "ecdsa-sha2-nistp384")) return TQbHashAlgorithm::haSHA2_384;
  if (SameTextAscii(name, "rsa-sha2-512") || SameTextAscii(name, "ecdsa-sha2-nistp521")) return TQbHashAlgorithm::haSHA2_512;
  if (SameTextAscii(name, "ssh-ed25519")) return TQbHashAlgorithm::haNone;
  // The fallback covers ssh-rsa and ssh-dss, and also a name that is not recognised, since this
  // lookup does not raise.
  return TQbHashAlgorithm::haSHA1;
}

AnsiString CipherFactory::PublicKeyAlgorithmToName(TQbAsymmetricAlgorithm alg) {
  return RowOf(kPublicKeyNames, alg, TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

TQbAsymmetricAlgorithm CipherFactory::NameToPublicKeyAlgorithm(std::string_view name) {
  for (size_t i = 0; i < std::size(kPublicKeyNames); ++i)
    if (SameTextAscii(name, kPublicKeyNames[i])) return static_cast<TQbAsymmetricAlgorithm>(i);
  Raise(TQbErrorCode::seInvalidPublicKeyAlgorithm);
}

// ---- signature algorithms

TQbSignatureAlgorithm CipherFactory::OidToSignatureAlgorithm(std::string_view oid) {
  // An empty OID is reported as saUnknown, while a non-empty one missing from the table raises.
  // The scan skips row 0, which belongs to saUnknown.
  if (oid.empty()) return TQbSignatureAlgorithm::saUnknown;
  for (size_t i = 1; i < std::size(kSignatures); ++i)
    if (SameTextAscii(oid, kSignatures[i].Oid)) return static_cast<TQbSignatureAlgorithm>(i);
  Raise(TQbErrorCode::seUnknownSignatureAlgorithm);
}

AnsiString CipherFactory::SignatureAlgorithmToOid(TQbSignatureAlgorithm alg) {
  const SignatureRow& row = RowOf(kSignatures, alg, TQbErrorCode::seUnknownSignatureAlgorithm);
  // Rows marked not writable raise the same error as values outside the table, so saUnknown never
  // yields an OID.
  if (!row.Writable) Raise(TQbErrorCode::seUnknownSignatureAlgorithm);
  return row.Oid;
}

TQbHashAlgorithm CipherFactory::GetHashAlgFromSignAlg(TQbSignatureAlgorithm alg) {
  // Does its own bounds check instead of using RowOf, because an out-of-range value must give
  // haNone rather than raise. A caller cannot tell that result from a row whose Hash is haNone.
  const auto i = static_cast<size_t>(alg);
  return i < std::size(kSignatures) ? kSignatures[i].Hash : TQbHashAlgorithm::haNone;
}

}  // namespace ombrix
