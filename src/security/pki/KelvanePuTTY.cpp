// PuTTY private-key files of versions 2 and 3.
#include "security/pki/KelvanePuTTY.h"

#include <algorithm>

#include "runtime/NXBase64.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbCipher.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbECCurves.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbReaderWriter.h"
#include "security/pki/KelvaneArgon2.h"
#include "security/pki/KelvaneKeyFilesImpl.h"
#include "security/pki/KelvanePEM.h"
#include "security/pki/KelvaneSSH2Keys.h"
#include "security/pki/KelvaneSSHKeys.h"

namespace ombrix {

using namespace keyfiles;

namespace {

// Parses a key file in one pass over its header lines, then builds the key in two stages. The
// public blob is decoded into the key first, because the private blob holds only the fields that
// the public one lacks. The private blob is decrypted in place with keys derived from the
// passphrase, and the MAC over the headers and both blobs is compared before any private number is
// read. Finally ReadPrivate combines both halves and checks that they belong together. Secrets
// travel in TSecret holders, which wipe their bytes on normal exit and on exceptions.
constexpr char kMacKeyText[] = "putty-private-key-file-mac-key";
// Limits where a header may start, not the blob bodies: ReadBlob checks its count against the full
// number of lines. Headers from this index on are ignored without an error.
constexpr size_t kMaxLines = 0x100000;

TBytes AsBytes(std::string_view s) { return TBytes(s.begin(), s.end()); }

// Secret bytes that are overwritten when they go out of scope.
struct TSecret {
  TBytes Bytes;
  TSecret() = default;
  explicit TSecret(TBytes&& b) : Bytes(std::move(b)) {}
  // Without copying there is a single owner for the bytes, so no second holder is left to outlive
  // the wipe. Declaring these also removes the implicit move, so a TSecret is passed by reference.
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { ct::SecureZero(Bytes.data(), Bytes.size()); }
};

// What the header lines say.
struct THeaders {
  // Stays 0 until a version line is seen, which ParsePuTTYKey takes as a sign that this is no key
  // file.
  int32_t Version = 0;
  AnsiString Algorithm;
  AnsiString Encryption;
  AnsiString KeyDerivation;
  AnsiString Salt;
  int32_t Memory = 0, Passes = 0, Parallelism = 0;
  TBytes Public, Private, Mac;
  bool HasPublic = false;
};

// Text that is no number becomes 0, which the cost checks in Argon2Keys refuse. A version 2 file
// never gets that far, so bad Argon2 lines in it do no harm.
int32_t IntegerOrZero(const AnsiString& value) {
  int32_t v = 0;
  return TryStrToInt(value, v) ? v : 0;
}

// n lines after index i, concatenated and Base64-decoded; i moves past them.
TBytes ReadBlob(const std::vector<AnsiString>& lines, size_t& i, const AnsiString& count) {
  int32_t n = 0;
  if (!TryStrToInt(count, n) || n <= 0) Raise(TQbErrorCode::seBrokenKey);
  // The caller's i is a valid index, so the subtraction cannot wrap. With 10 lines and the count
  // on line index 3, at most 6 lines may follow.
  if (static_cast<size_t>(n) > lines.size() - i - 1) Raise(TQbErrorCode::seBrokenKey);
  AnsiString text;
  for (int32_t k = 0; k < n; ++k) text += lines[++i];
  return TBase64::Decode(AsBytes(text));
}

THeaders ReadHeaders(const std::vector<AnsiString>& lines, AnsiString& comment) {
  THeaders h;
  const size_t count = std::min(lines.size(), kMaxLines);
  // ReadBlob leaves i on the last line of the blob and the loop's increment moves to the next
  // header, so Base64 lines are never taken for headers. Headers may come in any order, and a
  // repeated one replaces the earlier value.
  for (size_t i = 0; i < count; ++i) {
    const AnsiString line = TrimBlanks(lines[i]);
    // Only the first colon separates, so a comment such as "a:b" keeps its own colon.
    const size_t colon = line.find(':');
    if (colon == AnsiString::npos) continue;
    const AnsiString name = LowerAscii(TrimBlanks(std::string_view(line).substr(0, colon)));
    const AnsiString value = TrimBlanks(std::string_view(line).substr(colon + 1));
    if (name == "putty-user-key-file-2" || name == "putty-user-key-file-3") {
      h.Version = name.back() - '0';
      const AnsiString lower = LowerAscii(value);
      if (lower != "ssh-dss" && lower != "ssh-rsa" && lower != "ssh-ed25519" && lower.rfind("ecdsa", 0) != 0)
        RaiseQbErrorFmt(TQbErrorCode::seUnknownAlgorithm, {value});
      // The name is kept as written, not in lower case, because its exact bytes go into the MAC.
      // The same holds for the encryption name below.
      h.Algorithm = value;
    } else if (name == "encryption") {
      h.Encryption = value;
    } else if (name == "comment") {
      comment = value;
    } else if (name == "key-derivation") {
      h.KeyDerivation = value;
    } else if (name == "argon2-salt") {
      h.Salt = value;
    } else if (name == "argon2-memory") {
      h.Memory = IntegerOrZero(value);
    } else if (name == "argon2-passes") {
      h.Passes = IntegerOrZero(value);
    } else if (name == "argon2-parallelism") {
      h.Parallelism = IntegerOrZero(value);
    } else if (name == "public-lines") {
      h.Public = ReadBlob(lines, i, value);
      h.HasPublic = true;
    } else if (name == "private-lines") {
      h.Private = ReadBlob(lines, i, value);
    } else if (name == "private-mac") {
      h.Mac = HexToBytes(value);
    }
  }
  return h;
}

// The cipher key (32 bytes), IV (16) and MAC key (32) of a version 3 file.
void Argon2Keys(const THeaders& h, const TBytes& password, const TQbPuTTYLimits& limits, TSecret& cipherKey,
                TBytes& iv, TSecret& macKey) {
  std::unique_ptr<TArgon2> argon;
  const AnsiString kdf = LowerAscii(h.KeyDerivation);
  if (kdf == "argon2i")
    argon = std::make_unique<TArgon2i>(80);
  else if (kdf == "argon2d")
    argon = std::make_unique<TArgon2d>(80);
  else if (kdf == "argon2id")
    argon = std::make_unique<TArgon2id>(80);
  else
    Raise(TQbErrorCode::seUnsupportedKeyEncryption);
  // Costs come from the file: checked before anything is allocated.
  if (h.Passes < 1 || h.Passes > limits.MaxPasses || h.Parallelism < 1 || h.Parallelism > limits.MaxParallelism ||
      h.Memory < 4 * h.Parallelism || h.Memory > limits.MaxMemory)
    Raise(TQbErrorCode::seInvalidInputArgs);
  argon->MemorySize = h.Memory;
  argon->Iterations = h.Passes;
  argon->DegreeOfParallelism = h.Parallelism;
  argon->Salt = HexToBytes(h.Salt);
  // The 80 bytes are cut as 0 to 31 for the cipher key, 32 to 47 for the IV and 48 to 79 for the
  // MAC key. The length passed to the constructors above must stay the sum of the three parts.
  TSecret out(argon->ComputeHash(password));
  cipherKey.Bytes.assign(out.Bytes.begin(), out.Bytes.begin() + 32);
  iv.assign(out.Bytes.begin() + 32, out.Bytes.begin() + 48);
  macKey.Bytes.assign(out.Bytes.begin() + 48, out.Bytes.end());
}

TBytes Sha1(const TBytes& data) {
  THash_SHA1 hash;
  return hash.ComputeHash(data);
}

// The cipher key of a version 2 file: SHA-1(0,0,0,0 || P) || SHA-1(0,0,0,1 || P), 32 bytes.
TBytes Version2CipherKey(const TBytes& password) {
  TBytes key;
  for (uint8_t n = 0; n < 2; ++n) {
    TSecret input;
    input.Bytes.resize(4 + password.size());
    // The counter is a four-byte big-endian number; resize has zeroed the other three bytes, so
    // setting the last one gives 0 and then 1.
    input.Bytes[3] = n;
    std::copy(password.begin(), password.end(), input.Bytes.begin() + 4);
    TSecret digest(Sha1(input.Bytes));
    key.insert(key.end(), digest.Bytes.begin(), digest.Bytes.end());
  }
  // Two digests give 40 bytes, of which the last 8 are dropped.
  key.resize(32);
  return key;
}

// Feeds a four-byte big-endian length and then the bytes, so "ssh-rsa" is preceded by 0, 0, 0, 7.
// The length keeps the borders between fields: moving a character from one field to the next
// changes the MAC.
void AddString(THashAlgorithm& mac, const TBytes& data) {
  const uint8_t length[4] = {static_cast<uint8_t>(data.size() >> 24), static_cast<uint8_t>(data.size() >> 16),
                             static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  mac.HashCore(length, 0, 4);
  mac.HashCore(data.data(), 0, static_cast<int32_t>(data.size()));
}

// The size limit also bounds the cost of the ModPow and multiplication checks made with these
// numbers later.
std::unique_ptr<TBigInteger> ReadNumber(TSSHDataReader& r) {
  auto v = std::make_unique<TBigInteger>(r.ReadAsBigInteger());
  if (v->BitCount() > QbMaxKeyFileBits) Raise(TQbErrorCode::seBrokenKey);
  return v;
}

// Makes a separate number, because the structure being filled must own its values while the key
// still holds the originals. A missing public number raises seBrokenKey instead of being
// dereferenced.
std::unique_ptr<TBigInteger> Copy(const std::unique_ptr<TBigInteger>& v) {
  if (!v) Raise(TQbErrorCode::seBrokenKey);
  return std::make_unique<TBigInteger>(*v);
}

// The private fields, checked against the public half the key holds.
void ReadPrivate(TQbKey& key, const TBytes& blob) {
  TSSHDataReader r(blob);
  switch (key.GetAlgorithm()) {
    case TQbAsymmetricAlgorithm::aaDSA: {
      const TQbDSAData& pub = key.DSAData();
      TQbDSAData d;
      d.P = Copy(pub.P);
      d.Q = Copy(pub.Q);
      d.G = Copy(pub.G);
      d.Y = Copy(pub.Y);
      d.X = ReadNumber(r);
      CheckDSANumbers(d, true);
      // The blob holds only x, so y = g^x mod p ties it to the public half. With p = 23, g = 4 and
      // x = 3, 64 mod 23 gives 18, and any other y is refused.
      if (!d.G->ModPow(*d.X, *d.P).Equal(*d.Y)) Raise(TQbErrorCode::seBrokenKey);
      TakeDSA(key, std::move(d), true);
      return;
    }
    case TQbAsymmetricAlgorithm::aaRSA: {
      const TQbRSAData& pub = key.RSAData();
      TQbRSAData d;
      d.PubExp = Copy(pub.PubExp);
      d.PubMod = Copy(pub.PubMod);
      // The blob's order is D, P, Q, U; the reads must stay in this sequence, as nothing in the
      // data names the fields.
      d.D = ReadNumber(r);
      d.P = ReadNumber(r);
      d.Q = ReadNumber(r);
      d.U = ReadNumber(r);
      CheckRSANumbers(d, true);
      CheckRSAExponents(d);
      TakeRSA(key, std::move(d), true);
      return;
    }
    case TQbAsymmetricAlgorithm::aaEC:
      break;
  }
  const TQbECData& pub = key.ECData();
  if (!pub.ECCryptography || !pub.PublicPoint) Raise(TQbErrorCode::seBrokenKey);
  // Encoded now, while pub still refers to the key's old data, and compared further down with the
  // point computed from the private value. SetECData runs only after that comparison.
  const TBytes publicOctets = pub.ECCryptography->EncodePointToOctetString(pub.PublicPoint.get());
  TQbECData data;
  data.ECName = pub.ECName;
  if (Curve25519(pub)) {
    TSecret secret(r.ReadString());
    // Shorter strings are refused here, before the 32-byte field is built from them.
    if (secret.Bytes.size() < 32) Raise(TQbErrorCode::seBrokenKey);
    auto curve = std::make_unique<TQbECCryptographyX25519>();
    curve->PreHashType = Curve25519(pub)->PreHashType;
    auto koef = std::make_unique<T32BytesField>(secret.Bytes);
    data.PublicPoint = curve->PublicFromPrivate(*koef);
    data.PrivateKoef = std::move(koef);
    data.ECCryptography = std::move(curve);
  } else {
    data.ECCryptography = CreateECCryptography(data.ECName);
    auto* curve = CurveBI(data);
    if (!curve) Raise(TQbErrorCode::seBrokenKey);
    auto koef = std::make_unique<TBigIntegerField>(*ReadNumber(r));
    // Accepts 1 to Order - 1 only; zero or the order itself would give the point at infinity,
    // which is no public key.
    if (koef->Value.IsZero() || koef->Value.GreaterOrEqual(curve->Order)) Raise(TQbErrorCode::seBrokenKey);
    data.PublicPoint = curve->MulPoint(&curve->Base, koef.get());
    data.PrivateKoef = std::move(koef);
  }
  // The public half must be the one the private value gives.
  if (data.ECCryptography->EncodePointToOctetString(data.PublicPoint.get()) != publicOctets)
    Raise(TQbErrorCode::seBrokenKey);
  TQbKeyUtils::SetECData(key, std::move(data));
}

}  // namespace

TQbPuTTYLimits TQbPuTTYLimits::Default() {
  // The values are matched to the fields by position, so reordering the fields of TQbPuTTYLimits
  // would swap limits without a compile error.
  return {TArgon2::MaxMemorySize, TArgon2::MaxIterations, TArgon2::MaxDegreeOfParallelism};
}

void TQbPuTTYKeys::ParsePuTTYKey(TQbKey& key, const std::vector<AnsiString>& lines, const AnsiString& password,
                                 AnsiString& comment, const TQbPuTTYLimits& limits) {
  comment.clear();
  THeaders h = ReadHeaders(lines, comment);
  if (h.Version == 0 || !h.HasPublic) Raise(TQbErrorCode::seBrokenKey);
  TQbSSH2Keys::DecodePublicKeyFromIETFFormat(key, h.Public);
  key.CheckReady();
  // Leaves the decoded public key as the result. No passphrase is asked for and no MAC is computed
  // on this path.
  if (h.Private.empty()) return;
  TSecret privateBlob(std::move(h.Private));
  TSecret pass(AsBytes(password));
  // Anything but "none" counts as encrypted, including a missing header, whose empty name then
  // goes to the cipher lookup.
  const bool encrypted = LowerAscii(h.Encryption) != "none";
  TSecret macKey;
  if (encrypted) {
    if (password.empty()) Raise(TQbErrorCode::sePasswordNotSpecified);
    TSecret cipherKey;
    // Version 2 uses this zero IV as it is; for version 3 Argon2Keys replaces it.
    TBytes iv(16, 0);
    if (h.Version == 3)
      Argon2Keys(h, pass.Bytes, limits, cipherKey, iv, macKey);
    else
      cipherKey.Bytes = Version2CipherKey(pass.Bytes);
    const TQbSymmetricAlgorithm alg = CipherFactory::SSH2NameToCipherAlgorithm(h.Encryption);
    const size_t keySize = static_cast<size_t>(CipherFactory::GetKeySize(alg));
    const size_t blockSize = static_cast<size_t>(CipherFactory::GetBlockSize(alg));
    // The derivation gives fixed sizes, 32 bytes of key and 16 of IV. A cipher that needs less
    // gets the leading bytes; one that needs more is refused, since resize would fill the gap with
    // zeros.
    if (keySize > cipherKey.Bytes.size() || blockSize > iv.size()) Raise(TQbErrorCode::seInvalidCipherAlgorithm);
    cipherKey.Bytes.resize(keySize);
    iv.resize(blockSize);
    CipherFactory::CreateCipher(alg, cipherKey.Bytes, iv)
        ->DecodeBuffer(privateBlob.Bytes.data(), privateBlob.Bytes.data(),
                       static_cast<int32_t>(privateBlob.Bytes.size()));
  }
  // For a version 3 file without encryption macKey stays empty, and the HMAC is computed with an
  // empty key.
  if (h.Version != 3) {
    // Version 2 keys its MAC with the passphrase; a file without encryption
    // was written with the empty one.
    TSecret input(AsBytes(kMacKeyText));
    if (encrypted) input.Bytes.insert(input.Bytes.end(), pass.Bytes.begin(), pass.Bytes.end());
    macKey.Bytes = Sha1(input.Bytes);
  }
  THMAC mac(h.Version == 3 ? THash_SHA2_256::ClassRef() : THash_SHA1::ClassRef(), macKey.Bytes);
  // The order and the exact text of the five fields are part of the format. The private blob goes
  // in decrypted, with its padding, so a wrong passphrase shows up as a different digest.
  AddString(mac, AsBytes(h.Algorithm));
  AddString(mac, AsBytes(h.Encryption));
  AddString(mac, AsBytes(comment));
  AddString(mac, h.Public);
  AddString(mac, privateBlob.Bytes);
  const TBytes digest = mac.HashFinal();
  // Must stay ahead of ReadPrivate, so that a wrong passphrase is reported here and not as some
  // odd failure while parsing random bytes.
  if (!ct::Equal(digest, h.Mac)) Raise(TQbErrorCode::seBrokenKey);
  ReadPrivate(key, privateBlob.Bytes);
}

void TQbPuTTYKeys::LoadKeyFromPuTTYFormat(TQbKey& key, const AnsiString& text, const AnsiString& password,
                                          AnsiString* comment, const TQbPuTTYLimits& limits) {
  // Collects the comment locally, so the caller's string changes only when the whole load
  // succeeds.
  AnsiString found;
  LoadFrame(key, [&] { ParsePuTTYKey(key, TQbPEMArmour::SplitLines(text), password, found, limits); });
  if (comment) *comment = found;
}

}  // namespace ombrix
