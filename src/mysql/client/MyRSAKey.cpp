#include "mysql/client/MyRSAKey.h"

#include <algorithm>

#include "runtime/NXBase64.h"
#include "runtime/NXSpanReader.h"
#include "security/crypto/QbBigInteger.h"
#include "security/crypto/QbHash.h"
#include "security/crypto/QbRandom.h"

namespace ombrix::MyRSAKey {

namespace {

const char* const PEM_BEGIN = "-----BEGIN PUBLIC KEY-----";
const char* const PEM_END = "-----END PUBLIC KEY-----";
constexpr int32_t SHA1_SIZE = 20;
constexpr size_t MAX_MODULUS_BYTES = 1024;
constexpr size_t MAX_EXPONENT_BYTES = 64;

[[noreturn]] void RaiseEndOfData() { throw Exception("Unexpected end of data packet"); }
[[noreturn]] void RaiseTooLong() {
  throw Exception("An error occurred when encrypting data: Message too long");
}

// A random byte from 0 to 254 (from 1 with NonZero), from the operating
// system's generator; 255 (and 0) are drawn again.
class TPadRandom {
public:
  uint8_t Next(bool NonZero) {
    for (;;) {
      if (FPos == FPool.size()) {
        SystemRandomBytes(FPool.data(), FPool.size());
        FPos = 0;
      }
      uint8_t b = FPool[FPos++];
      if (b == 255 || (NonZero && b == 0)) continue;
      return b;
    }
  }
  ~TPadRandom() { std::fill(FPool.begin(), FPool.end(), 0); }

private:
  TBytes FPool = TBytes(256);
  size_t FPos = 256;
};

// The DER of the server's key, read through the checked span reader: every
// element's length must lie inside its parent, and what a structure
// declares it must hold exactly. A short read is "Unexpected end of data
// packet", any other fault "Key is broken".
class TKeyReader : public TSpanReader {
public:
  using TSpanReader::TSpanReader;
  TKeyReader(const TSpanReader& r) : TSpanReader(r) {}  // NOLINT: a nested element

protected:
  [[noreturn]] void Fail(const AnsiString& what) override {
    if (what.find(" truncated: ") != AnsiString::npos) RaiseEndOfData();
    TRSAKey::RaiseError();
  }
};

// The content of the next element, which must carry `tag`: a reader over
// exactly the bytes its length gives. Lengths are the one-byte short form,
// 81 with one byte from 128 or 82 with two bytes from 256 (DER's shortest
// form; a key never needs more).
TKeyReader Element(TKeyReader& r, uint8_t tag) {
  if (r.U8() != tag) TRSAKey::RaiseError();
  size_t len = r.U8();
  if (len == 0x81) {
    len = r.U8();
    if (len < 0x80) TRSAKey::RaiseError();
  } else if (len == 0x82) {
    len = r.U16BE();
    if (len < 0x100) TRSAKey::RaiseError();
  } else if (len > 0x7F) {
    TRSAKey::RaiseError();
  }
  return TKeyReader(r.Sub(len));
}

// A positive INTEGER's value without its leading zero bytes.
TBytes ReadIntegerField(TKeyReader& r) {
  TKeyReader v = Element(r, 0x02);
  if (v.AtEnd() || (*v.Current() & 0x80) != 0) TRSAKey::RaiseError();
  while (v.Remaining() > 1 && *v.Current() == 0) v.Skip(1);
  return v.Rest();
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataReader

void TDataReader::Need(int64_t Count) const {
  if (Count < 0 || Count > static_cast<int64_t>(FDataSize) - FReadPosition) RaiseEndOfData();
}

uint8_t TDataReader::ReadByte() {
  Need(1);
  return FData[static_cast<size_t>(FReadPosition++)];
}

uint8_t TDataReader::PeekByte() const {
  Need(1);
  return FData[static_cast<size_t>(FReadPosition)];
}

uint16_t TDataReader::ReadInt16() {
  Need(2);
  uint16_t v = static_cast<uint16_t>((FData[static_cast<size_t>(FReadPosition)] << 8) |
                                     FData[static_cast<size_t>(FReadPosition) + 1]);
  FReadPosition += 2;
  return v;
}

TBytes TDataReader::Read(int32_t Count) {
  Need(Count);
  auto start = FData.begin() + FReadPosition;
  FReadPosition += Count;
  return TBytes(start, start + Count);
}

// ---------------------------------------------------------------------------
// TRSAKey

TRSAKey::TRSAKey() = default;
TRSAKey::~TRSAKey() = default;

void TRSAKey::RaiseError() { throw Exception("Key is broken"); }

void TRSAKey::ImportFrom(const std::vector<AnsiString>& Lines) {
  if (Lines.size() < 2 || Lines.front() != PEM_BEGIN || Lines.back() != PEM_END) RaiseError();
  AnsiString body;
  for (size_t i = 1; i + 1 < Lines.size(); ++i) {
    const AnsiString& l = Lines[i];
    size_t a = l.find_first_not_of(" \t\r\n\f\v");
    if (a == AnsiString::npos) continue;
    size_t b = l.find_last_not_of(" \t\r\n\f\v");
    body.append(l, a, b - a + 1);
  }
  TBytes text(body.begin(), body.end());
  DecodeKey(TBase64::Decode(text));
}

void TRSAKey::DecodeKey(const TBytes& Data) {
  // SubjectPublicKeyInfo: SEQUENCE { SEQUENCE { rsaEncryption, NULL },
  // BIT STRING { 00, SEQUENCE { INTEGER modulus, INTEGER exponent } } }.
  static const uint8_t RSA_ALGORITHM[13] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7,
                                            0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  TKeyReader der(Data, "RSA key");
  // Keys are long enough for the long length form: shorter ones (a key of
  // 512 bits, 30 5C) are not taken.
  if (Data.size() < 2 || Data[1] < 0x81) RaiseError();
  TKeyReader info = Element(der, 0x30);
  der.ExpectEnd();
  TKeyReader alg = Element(info, 0x30);
  if (alg.Remaining() != sizeof RSA_ALGORITHM ||
      !std::equal(RSA_ALGORITHM, RSA_ALGORITHM + sizeof RSA_ALGORITHM, alg.Bytes(sizeof RSA_ALGORITHM)))
    RaiseError();
  TKeyReader bits = Element(info, 0x03);
  info.ExpectEnd();
  if (bits.U8() != 0) RaiseError();  // no unused bits
  TKeyReader key = Element(bits, 0x30);
  bits.ExpectEnd();
  TBytes modulus = ReadIntegerField(key);
  TBytes exponent = ReadIntegerField(key);
  key.ExpectEnd();
  // Keys beyond 8192 bits or with an exponent of more than 512 bits are not
  // used by servers; refusing them bounds the work a peer can ask for.
  if (modulus.size() > MAX_MODULUS_BYTES || exponent.size() > MAX_EXPONENT_BYTES) RaiseError();
  auto m = std::make_unique<TBigInteger>(modulus);
  // A zero modulus cannot encrypt anything (and must not reach ModPow).
  if (m->IsZero()) RaiseError();
  FModulus = std::move(m);
  FExponent = std::make_unique<TBigInteger>(exponent);
}

int32_t TRSAKey::KeySize() const {
  if (!FModulus) return 0;
  return (FModulus->BitCount() + 7) / 8;
}

void TRSAKey::CheckKey() const {
  if (!FModulus || !FExponent) throw Exception("Invalid input arguments");
}

const TBytes& TRSAKey::GetEmptyStrHash() {
  if (FEmptyStrHash.empty()) {
    THash_SHA1 h;
    FEmptyStrHash = h.ComputeHash(TBytes());
  }
  return FEmptyStrHash;
}

TBytes TRSAKey::MGF1(const TBytes& Seed, int32_t Length, THashAlgorithmType /*HashAlgorithm*/) {
  TBytes out;
  if (Length <= 0) return out;
  out.reserve(static_cast<size_t>(Length) + SHA1_SIZE);
  TBytes input(Seed);
  input.resize(Seed.size() + 4);
  THash_SHA1 h;
  for (uint32_t counter = 0; static_cast<int32_t>(out.size()) < Length; ++counter) {
    size_t p = Seed.size();
    input[p] = static_cast<uint8_t>(counter >> 24);
    input[p + 1] = static_cast<uint8_t>(counter >> 16);
    input[p + 2] = static_cast<uint8_t>(counter >> 8);
    input[p + 3] = static_cast<uint8_t>(counter);
    TBytes d = h.ComputeHash(input);
    out.insert(out.end(), d.begin(), d.end());
  }
  out.resize(static_cast<size_t>(Length));
  return out;
}

TBytes TRSAKey::EncodeWithPad(const TBytes& Message, TPaddingMode Padding) {
  CheckKey();
  const int32_t k = KeySize();
  const int32_t mLen = static_cast<int32_t>(Message.size());
  TPadRandom random;
  if (Padding == TPaddingMode::pmPKCS2) {
    if (k - mLen < 11) RaiseTooLong();
    TBytes block(static_cast<size_t>(k));
    block[0] = 0x00;
    block[1] = 0x02;
    int32_t ps = k - mLen - 3;
    for (int32_t i = 0; i < ps; ++i) block[static_cast<size_t>(2 + i)] = random.Next(true);
    block[static_cast<size_t>(2 + ps)] = 0x00;
    std::copy(Message.begin(), Message.end(), block.begin() + 3 + ps);
    return block;
  }
  if (Padding == TPaddingMode::pmOAEP) {
    if (k - mLen < 2 * SHA1_SIZE + 2) RaiseTooLong();
    const TBytes& lHash = GetEmptyStrHash();
    const int32_t dbLen = k - SHA1_SIZE - 1;
    TBytes db(static_cast<size_t>(dbLen), 0);
    std::copy(lHash.begin(), lHash.end(), db.begin());
    db[static_cast<size_t>(dbLen - mLen - 1)] = 0x01;
    std::copy(Message.begin(), Message.end(), db.begin() + (dbLen - mLen));
    TBytes seed(SHA1_SIZE);
    for (auto& b : seed) b = random.Next(false);
    TBytes dbMask = MGF1(seed, dbLen, MGFHashAlgorithm);
    for (int32_t i = 0; i < dbLen; ++i) db[static_cast<size_t>(i)] ^= dbMask[static_cast<size_t>(i)];
    TBytes seedMask = MGF1(db, SHA1_SIZE, MGFHashAlgorithm);
    for (int32_t i = 0; i < SHA1_SIZE; ++i) seed[static_cast<size_t>(i)] ^= seedMask[static_cast<size_t>(i)];
    TBytes block(static_cast<size_t>(k));
    block[0] = 0x00;
    std::copy(seed.begin(), seed.end(), block.begin() + 1);
    std::copy(db.begin(), db.end(), block.begin() + 1 + SHA1_SIZE);
    std::fill(seed.begin(), seed.end(), 0);
    std::fill(db.begin(), db.end(), 0);
    return block;
  }
  throw Exception("Invalid input arguments");
}

TBytes TRSAKey::RSAPublicModPow(const TBytes& Block) {
  CheckKey();
  TBigInteger m(Block);
  TBigInteger c = m.ModPow(*FExponent, *FModulus);
  return c.GetBytes(KeySize());
}

TBytes TRSAKey::Encrypt(const TBytes& Message, TPaddingMode Padding) {
  TBytes block = EncodeWithPad(Message, Padding);
  TBytes out = RSAPublicModPow(block);
  std::fill(block.begin(), block.end(), 0);
  return out;
}

std::vector<AnsiString> SplitLines(const AnsiString& Text) {
  std::vector<AnsiString> lines;
  size_t start = 0;
  while (start <= Text.size()) {
    size_t nl = Text.find('\n', start);
    size_t end = nl == AnsiString::npos ? Text.size() : nl;
    AnsiString line = Text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (nl == AnsiString::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

}  // namespace ombrix::MyRSAKey
