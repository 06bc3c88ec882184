/*
 * Implements the storage form of a signed big integer and the constructors, arithmetic,
 * comparisons and conversions built on it. Most operations split their operands into sign and
 * magnitude with Magnitude, run the unsigned routines of bigmag on the magnitudes, and rebuild the
 * result with FromMag, which fixes the word layout. The in-place methods, the single-bit queries
 * and the bitwise operators work on the stored words directly, so they see two's complement words
 * for a negative value. Stored words are zeroed on destruction and before an assignment replaces
 * them. Bad arguments and negative values where none are allowed end in RaiseQbError.
 */
#include "security/crypto/QbBigInteger.h"

#include <algorithm>
#include <cstring>

#include "security/crypto/QbBigIntegerMag.h"
#include "security/crypto/QbConstTime.h"
#include "security/crypto/QbErrors.h"

namespace ombrix {

using bigmag::Mag;

namespace {
[[noreturn]] void InvalidArgs() { RaiseQbError(TQbErrorCode::seInvalidInputArgs); }
[[noreturn]] void NegativeUnderflow() { RaiseQbError(TQbErrorCode::seNegativeUnderflow); }
}  // namespace

// ---------------------------------------------------------------- form

TBigInteger::Mag TBigInteger::Magnitude(bool* negative) const {
  // Returns the absolute value as trimmed words, least significant first; zero comes back as an
  // empty vector. The copy lets callers modify or move the result freely.
  bool neg = IsNegative();
  if (negative) *negative = neg;
  size_t k = static_cast<size_t>(std::max(FDataLength, 0));
  k = std::min(k, FData.size());
  Mag m(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(k));
  if (neg) {
    // b^k minus the k words.
    uint64_t carry = 1;
    for (size_t i = 0; i < k; ++i) {
      uint64_t t = uint64_t(~m[i]) + carry;
      m[i] = uint32_t(t);
      carry = t >> 32;
    }
    // A carry remains only when all k words were zero, which stands for -b^k. The words {0} below
    // an all-ones sign word are -2^32, and the magnitude becomes {0, 1}.
    if (carry) m.push_back(1);
  }
  bigmag::Trim(m);
  if (negative && m.empty()) *negative = false;
  return m;
}

TBigInteger TBigInteger::FromMag(Mag mag, bool negative) {
  TBigInteger r;
  bigmag::Trim(mag);
  // Zero takes one fixed form whatever sign was asked for, so no negative zero is ever built and
  // callers may pass a sign computed from the operands alone.
  if (mag.empty()) {
    r.SetToZero();
    return r;
  }
  size_t k = mag.size();
  if (!negative) {
    // The word above the significant ones carries the sign. 4294967295 is stored as {FFFFFFFF, 0}
    // and -1 as {FFFFFFFF, FFFFFFFF}, both with a length of 1, so without the zero word the two
    // could not be told apart.
    mag.push_back(0);
    r.FData = std::move(mag);
    r.FDataLength = static_cast<int32_t>(k);
    return r;
  }
  // Two's complement over k words: b^k - magnitude.
  uint64_t carry = 1;
  // For -5 the single word 5 inverts to FFFFFFFA and the carry makes it FFFFFFFB; the sign word is
  // then appended above it and is not counted in FDataLength.
  for (size_t i = 0; i < k; ++i) {
    uint64_t t = uint64_t(~mag[i]) + carry;
    mag[i] = uint32_t(t);
    carry = t >> 32;
  }
  // Fewest words whose top word is non-zero.
  while (k > 1 && mag[k - 1] == 0xFFFFFFFFu && mag[k - 2] != 0) --k;
  mag.resize(k);
  if (mag[k - 1] == 0) {
    mag.push_back(0xFFFFFFFFu);
    ++k;
  }
  mag.push_back(0xFFFFFFFFu);
  r.FData = std::move(mag);
  r.FDataLength = static_cast<int32_t>(k);
  return r;
}

// ---------------------------------------------------------------- construction

TBigInteger::TBigInteger() = default;

TBigInteger::TBigInteger(int64_t value, bool isUnsigned) {
  uint64_t u = static_cast<uint64_t>(value);
  bool neg = !isUnsigned && value < 0;
  if (neg) u = 0 - u;  // modulo 2^64: -2^63 stays 2^63
  Mag m{uint32_t(u), uint32_t(u >> 32)};
  *this = FromMag(std::move(m), neg);
}

// A copy takes the words only. Its reduction caches start empty and unprepared, and the mutex is
// not copyable, which rules out a defaulted copy constructor.
TBigInteger::TBigInteger(const TBigInteger& source)
    : FData(source.FData), FDataLength(source.FDataLength) {}

TBigInteger::TBigInteger(TBigInteger&& source) noexcept
    : FData(std::move(source.FData)), FDataLength(source.FDataLength) {
  // The source is left as the empty value, which reads as zero; a length without words behind it
  // would make accessors such as IntValue read out of range.
  source.FData.clear();
  source.FDataLength = 0;
}

TBigInteger& TBigInteger::operator=(const TBigInteger& source) {
  // Wiping comes first because assigning the vector may free the old buffer with its contents
  // still in it. The self-assignment check is therefore essential: without it the value would zero
  // itself.
  if (this != &source) {
    WipeData();
    FData = source.FData;
    FDataLength = source.FDataLength;
  }
  return *this;
}

TBigInteger& TBigInteger::operator=(TBigInteger&& source) noexcept {
  if (this != &source) {
    WipeData();
    FData = std::move(source.FData);
    FDataLength = source.FDataLength;
    source.FData.clear();
    source.FDataLength = 0;
  }
  return *this;
}

// Zeroes the words but leaves the size of FData and FDataLength alone, so a caller that keeps
// using the object must set both afterwards.
void TBigInteger::WipeData() {
  if (!FData.empty()) ct::SecureZero(FData.data(), FData.size() * sizeof(uint32_t));
}

TBigInteger::~TBigInteger() { WipeData(); }

TBigInteger::TBigInteger(std::string_view text, int32_t radix) {
  // Blanks and control characters are trimmed at both ends, then one minus sign and leading zeros
  // are skipped. Text with no digits left gives zero, but with a minus sign in front, as in "-" or
  // "-0", it raises seNegativeUnderflow.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  bool neg = false;
  if (b < e && text[b] == '-') {
    neg = true;
    ++b;
  }
  while (b < e && text[b] == '0') ++b;
  auto digit = [radix](char c) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else d = 9999999;
    // The radix is checked with each digit, before the loops below multiply by it.
    if (radix <= 0 || d >= radix) InvalidArgs();
    return d;
  };
  // Only digit widths of 4, 2 and 1 bits qualify, because they divide 32 and so no digit straddles
  // two words. Radix 8 and 32 take the multiplying path.
  const unsigned bits = radix == 16 ? 4 : radix == 4 ? 2 : radix == 2 ? 1 : 0;
  Mag acc;
  if (bits != 0) {
    // A radix of a power of two: every digit has bits of its own, filled
    // from the last digit on (no multiplication).
    acc.assign((e - b) * bits / 32 + 1, 0);
    size_t at = 0;
    // For "1F" in radix 16, F lands at bit 0 and 1 at bit 4, giving 15 + 16 = 31.
    for (size_t i = e; i > b; --i, at += bits)
      acc[at / 32] |= uint32_t(digit(text[i - 1])) << (at % 32);
    bigmag::Trim(acc);
    if (neg && acc.empty()) NegativeUnderflow();
    *this = FromMag(std::move(acc), neg);
    return;
  }
  // Digits are folded in chunks so that one multiply-add serves several.
  uint32_t chunkMul = 1, chunkVal = 0;
  // Appends the pending digits to acc: acc = acc * chunkMul + chunkVal, where chunkMul is the
  // radix raised to the number of pending digits. A chunkMul of 1 means nothing is pending.
  auto flush = [&]() {
    if (chunkMul == 1) return;
    Mag t = acc.empty() ? Mag{} : bigmag::Mul(acc, Mag{chunkMul});
    acc = bigmag::Add(t, Mag{chunkVal});
    bigmag::Trim(acc);
    chunkMul = 1;
    chunkVal = 0;
  };
  for (size_t i = b; i < e; ++i) {
    const int d = digit(text[i]);
    // Flushes before chunkMul would outgrow 32 bits, which in radix 10 is after nine digits.
    // "1234567890123" is folded as 123456789, then 123456789 * 10^4 + 123.
    if (uint64_t(chunkMul) * uint64_t(radix) > 0xFFFFFFFFull) flush();
    chunkVal = chunkVal * uint32_t(radix) + uint32_t(d);
    chunkMul *= uint32_t(radix);
  }
  flush();
  if (neg && acc.empty()) NegativeUnderflow();
  *this = FromMag(std::move(acc), neg);
}

TBigInteger::TBigInteger(const TBytes& bytes)
    : TBigInteger(bytes, 0, static_cast<int32_t>(bytes.size())) {}

TBigInteger::TBigInteger(const TBytes& bytes, int32_t offset, int32_t count) {
  // The sum is formed in 64 bits so that a large offset and count cannot overflow and slip past
  // the check.
  if (offset < 0 || count < 0 || static_cast<int64_t>(bytes.size()) < int64_t(offset) + count)
    InvalidArgs();
  // Rounds up to whole words; a count of 0 gives no words and hence zero. The bytes 01 02 03 04 05
  // become m[0] = 02030405 and m[1] = 01, the last byte being the least significant.
  Mag m((static_cast<size_t>(count) + 3) / 4, 0);
  const uint8_t* p = bytes.data() + offset;
  for (int32_t i = 0; i < count; ++i) {
    size_t fromEnd = static_cast<size_t>(count - 1 - i);
    m[fromEnd / 4] |= uint32_t(p[i]) << (8 * (fromEnd % 4));
  }
  *this = FromMag(std::move(m), false);
}

TBigInteger::TBigInteger(const TLongWordArr& wordsMsFirst) {
  Mag m(wordsMsFirst.rbegin(), wordsMsFirst.rend());
  *this = FromMag(std::move(m), false);
}

TBigInteger TBigInteger::FromBcdDigits(int32_t precision, const uint8_t* digits,
                                       size_t digitBytes) {
  // The buffer must hold precision digits rounded up to whole bytes. With an odd precision the low
  // nibble of the last byte is not read: 12 34 with precision 3 gives 123.
  if (precision < 0 || (precision > 0 && !digits) ||
      static_cast<size_t>((precision + 1) / 2) > digitBytes)
    InvalidArgs();
  Mag acc;
  int32_t pos = 0;
  while (pos < precision) {
    // One chunk: up to 18 digits (nine bytes).
    int32_t n = std::min(18, precision - pos);
    // 10^18 is below 2^64, so both the chunk and its multiplier fit 64 bits. An even digit count
    // also makes each chunk start on a byte boundary.
    uint64_t c = 0, mul = 1;
    for (int32_t i = 0; i < n; ++i, ++pos) {
      uint8_t byte = digits[pos / 2];
      uint8_t d = (pos % 2 == 0) ? byte >> 4 : byte & 0x0F;
      // Nibbles A to F are no decimal digits and raise instead of being folded in.
      if (d > 9) InvalidArgs();
      c = c * 10 + d;
      mul *= 10;
    }
    Mag mm{uint32_t(mul), uint32_t(mul >> 32)};
    bigmag::Trim(mm);
    Mag cc{uint32_t(c), uint32_t(c >> 32)};
    bigmag::Trim(cc);
    acc = bigmag::Add(bigmag::Mul(acc, mm), cc);
  }
  return FromMag(std::move(acc), false);
}

// ---------------------------------------------------------------- in place

void TBigInteger::SetToZero() {
  // Leaves an explicit zero: one significant zero word plus a zero sign word. This differs from
  // the empty value with no words, which ToString renders as an empty string instead of "0".
  WipeData();
  FData.assign(2, 0);
  FDataLength = 1;
}

void TBigInteger::Truncate() {
  // The high words of a negative value are not padding, so it is left alone. For others only the
  // length shrinks; the word just above the new length is one of the dropped zeros and serves as
  // the sign word.
  if (IsNegative()) return;
  while (FDataLength > 1 && FData[static_cast<size_t>(FDataLength - 1)] == 0) --FDataLength;
}

void TBigInteger::SetBit(int32_t n) {
  if (n < 0) InvalidArgs();
  int32_t w = n / 32;
  // Room is needed for word w and a sign word above it. The size is compared as a signed number so
  // that an empty FData gives -1 instead of wrapping. Setting bit 40 in an empty value makes three
  // words, a length of 2, and sets bit 8 of word 1.
  if (static_cast<int64_t>(w) >= static_cast<int64_t>(FData.size()) - 1)
    FData.resize(static_cast<size_t>(w) + 2, 0);
  if (w >= FDataLength) FDataLength = w + 1;
  FData[static_cast<size_t>(w)] |= 1u << (n % 32);
}

void TBigInteger::XorSelf(const TBigInteger& value) {
  // Only significant words are combined, never the sign words. If value is longer, its extra words
  // are copied in as they are and a zero sign word is put above them.
  int32_t common = std::min(FDataLength, value.FDataLength);
  for (int32_t i = 0; i < common; ++i)
    FData[static_cast<size_t>(i)] ^= value.FData[static_cast<size_t>(i)];
  if (value.FDataLength > FDataLength) {
    FData.resize(static_cast<size_t>(value.FDataLength) + 1, 0);
    for (int32_t i = FDataLength; i < value.FDataLength; ++i)
      FData[static_cast<size_t>(i)] = value.FData[static_cast<size_t>(i)];
    FDataLength = value.FDataLength;
    FData[static_cast<size_t>(FDataLength)] = 0;
  }
  // Equal high words cancel to zero, so the length may have to shrink.
  Truncate();
}

void TBigInteger::Shr_1() {
  // Goes upward because each word takes its new top bit from the next word before that one is
  // shifted. The sign word takes no part: the highest significant word gets a zero bit at the top.
  for (int32_t i = 0; i < FDataLength; ++i) {
    uint32_t hi = (i + 1 < FDataLength) ? FData[static_cast<size_t>(i + 1)] << 31 : 0;
    FData[static_cast<size_t>(i)] = (FData[static_cast<size_t>(i)] >> 1) | hi;
  }
  Truncate();
}

// ---------------------------------------------------------------- queries

bool TBigInteger::IsNegative() const {
  // The bounds test makes the empty value, which has no sign word, read as non-negative.
  return FDataLength >= 0 && static_cast<size_t>(FDataLength) < FData.size() &&
         FData[static_cast<size_t>(FDataLength)] == 0xFFFFFFFFu;
}

bool TBigInteger::IsNegativeOrZero() const {
  // Recognises zero as the empty value or a single zero word, the forms that FromMag and Truncate
  // leave behind. IsZero goes through Magnitude and so accepts any number of zero words.
  return IsNegative() || FDataLength == 0 || (FDataLength == 1 && FData[0] == 0);
}

bool TBigInteger::IsZero() const { return !IsNegative() && Magnitude().empty(); }

// Two's complement keeps the parity, so the lowest bit also answers for negative values.
bool TBigInteger::IsOdd() const { return FDataLength > 0 && (FData[0] & 1u) != 0; }

int32_t TBigInteger::GetBit(int32_t n) const {
  // Positions outside the significant words read as 0, for negative values too, as the sign is not
  // extended.
  if (n < 0) return 0;
  int32_t w = n / 32;
  if (w >= FDataLength || static_cast<size_t>(w) >= FData.size()) return 0;
  return int32_t((FData[static_cast<size_t>(w)] >> (n % 32)) & 1u);
}

int32_t TBigInteger::BitCount() {
  if (IsNegative()) NegativeUnderflow();
  Truncate();
  // The cast selects the const overload; a plain call would resolve to this method again and
  // recurse without end.
  return static_cast<const TBigInteger*>(this)->BitCount();
}

int32_t TBigInteger::BitCount() const {
  if (IsNegative()) NegativeUnderflow();
  return static_cast<int32_t>(bigmag::BitLength(Magnitude()));
}

// Yields the low 32 bits of the stored words, so -1 gives FFFFFFFF.
uint32_t TBigInteger::IntValue() const { return FDataLength <= 0 ? 0 : FData[0]; }

uint64_t TBigInteger::LongValue() const {
  if (FDataLength <= 0) return 0;
  // A one-word value is widened with zeros, not with its sign: -1 gives 00000000FFFFFFFF.
  if (FDataLength == 1) return FData[0];
  return uint64_t(FData[0]) | uint64_t(FData[1]) << 32;
}

TLongWordArr TBigInteger::GetData() const {
  // Leaves out the sign word, so whoever takes these words loses the sign.
  size_t k = static_cast<size_t>(std::max(FDataLength, 0));
  return TLongWordArr(FData.begin(), FData.begin() + static_cast<std::ptrdiff_t>(k));
}

namespace {
// Signed order of two values: -1, 0 or 1.
int SignedCmp(const TBigInteger& a, const TBigInteger& b) {
  bool na, nb;
  Mag ma = a.Magnitude(&na), mb = b.Magnitude(&nb);
  // Different signs settle the order at once. For two negatives the magnitude order is reversed:
  // -5 against -3 compares 5 with 3, gets a positive result and negates it.
  if (na != nb) return na ? -1 : 1;
  int c = bigmag::Cmp(ma, mb);
  return na ? -c : c;
}
}  // namespace

bool TBigInteger::Equal(const TBigInteger* value) const {
  return value && SignedCmp(*this, *value) == 0;
}
bool TBigInteger::Greater(const TBigInteger& v) const { return SignedCmp(*this, v) > 0; }
bool TBigInteger::Less(const TBigInteger& v) const { return SignedCmp(*this, v) < 0; }
bool TBigInteger::GreaterOrEqual(const TBigInteger& v) const { return SignedCmp(*this, v) >= 0; }
bool TBigInteger::LessOrEqual(const TBigInteger& v) const { return SignedCmp(*this, v) <= 0; }

// ---------------------------------------------------------------- arithmetic

TBigInteger TBigInteger::Add(const TBigInteger& value) const {
  bool na, nb;
  Mag a = Magnitude(&na), b = value.Magnitude(&nb);
  if (na == nb) return FromMag(bigmag::Add(a, b), na);
  // With opposite signs the smaller magnitude is taken from the larger, whose sign wins: -7 + 3
  // gives 7 - 3 = 4 with the sign of -7, so -4.
  int c = bigmag::Cmp(a, b);
  if (c == 0) return FromMag({}, false);
  return c > 0 ? FromMag(bigmag::Sub(a, b), na) : FromMag(bigmag::Sub(b, a), nb);
}

TBigInteger TBigInteger::Add(int64_t value) const { return Add(TBigInteger(value)); }

TBigInteger TBigInteger::Minus(const TBigInteger& value) const { return Add(value.Negate()); }

TBigInteger TBigInteger::Minus(int64_t value) const { return Minus(TBigInteger(value)); }

TBigInteger TBigInteger::Mul(const TBigInteger& value) const {
  bool na, nb;
  Mag a = Magnitude(&na), b = value.Magnitude(&nb);
  // Squaring is chosen by address, so only x.Mul(x) on the same object uses Sqr; an equal value
  // held elsewhere goes through Mul.
  return FromMag(&value == this ? bigmag::Sqr(a) : bigmag::Mul(a, b), na != nb);
}

TBigInteger TBigInteger::Mul(int64_t value) const { return Mul(TBigInteger(value)); }

TBigInteger TBigInteger::Negate() const {
  bool n;
  Mag a = Magnitude(&n);
  return FromMag(std::move(a), !n);
}

TBigInteger TBigInteger::Abs() const { return FromMag(Magnitude(), false); }

TBigInteger TBigInteger::Div_(const TBigInteger& value) const {
  // Divides the magnitudes, so the quotient is cut toward zero: -7 / 2 gives -3. Mod_ never
  // returns a negative remainder and gives 1 for the same operands, so quotient * value +
  // remainder does not restore a negative dividend.
  bool na, nb;
  Mag a = Magnitude(&na), b = value.Magnitude(&nb);
  Mag q;
  bigmag::DivMod(a, b, &q, nullptr);
  return FromMag(std::move(q), na != nb);
}

TBigInteger TBigInteger::Mod_(const TBigInteger& value) const {
  bool na;
  Mag a = Magnitude(&na), b = value.Magnitude();
  Mag r;
  bigmag::DivMod(a, b, nullptr, &r);
  // Lifts the remainder of a negative dividend into range: for -7 mod 3 the magnitudes leave 1,
  // and 3 - 1 = 2. A zero remainder must stay zero, otherwise the result would equal the divisor.
  if (na && !r.empty()) r = bigmag::Sub(b, r);
  return FromMag(std::move(r), false);
}

TBigInteger TBigInteger::Mod_(int64_t value) const { return Mod_(TBigInteger(value)); }

TBigInteger TBigInteger::Shl_(int32_t bits) const {
  bool n;
  Mag a = Magnitude(&n);
  // A shift count of zero or less returns an unchanged copy. Shifting the magnitude and keeping
  // the sign multiplies negative values by 2^bits as well.
  if (bits <= 0) return FromMag(std::move(a), n);
  return FromMag(bigmag::Shl(a, static_cast<unsigned>(bits)), n);
}

TBigInteger TBigInteger::Shr_(int32_t bits) const {
  bool n;
  Mag a = Magnitude(&n);
  if (bits <= 0) return FromMag(std::move(a), n);
  if (!n) return FromMag(bigmag::Shr(a, static_cast<unsigned>(bits)), false);
  // floor(-a / 2^bits) = -(((a - 1) >> bits) + 1)
  Mag t = bigmag::Shr(bigmag::Sub(a, Mag{1}), static_cast<unsigned>(bits));
  // For -5 shifted by 1 this is ((5 - 1) >> 1) + 1 = 3, hence -3; for -4 it is (3 >> 1) + 1 = 2,
  // hence -2.
  return FromMag(bigmag::Add(t, Mag{1}), true);
}

namespace {
// Combines the significant words, reading the missing words of the shorter operand as zero. The
// result is always non-negative: -1 is the single word FFFFFFFF here, so -1 OR 0 gives 4294967295.
template <class Op>
TBigInteger BitwiseOp(const TLongWordArr& a, const TLongWordArr& b, Op op) {
  size_t n = std::max(a.size(), b.size());
  Mag r(n);
  for (size_t i = 0; i < n; ++i)
    r[i] = op(i < a.size() ? a[i] : 0u, i < b.size() ? b[i] : 0u);
  return TBigInteger::FromMag(std::move(r), false);
}
}  // namespace

TBigInteger TBigInteger::Or_(const TBigInteger& v) const {
  return BitwiseOp(GetData(), v.GetData(), [](uint32_t x, uint32_t y) { return x | y; });
}
TBigInteger TBigInteger::And_(const TBigInteger& v) const {
  return BitwiseOp(GetData(), v.GetData(), [](uint32_t x, uint32_t y) { return x & y; });
}
TBigInteger TBigInteger::Xor_(const TBigInteger& v) const {
  return BitwiseOp(GetData(), v.GetData(), [](uint32_t x, uint32_t y) { return x ^ y; });
}

TBigInteger TBigInteger::Max_(const TBigInteger& v) const {
  return Greater(v) ? TBigInteger(*this) : TBigInteger(v);
}
TBigInteger TBigInteger::Min_(const TBigInteger& v) const {
  return Less(v) ? TBigInteger(*this) : TBigInteger(v);
}

TBigInteger TBigInteger::GCD(const TBigInteger& value) const {
  // Euclid's algorithm on the absolute values. If x is the smaller, the first round merely swaps
  // the two: 12 and 18 go to (18, 12), (12, 6), (6, 0) and give 6. With one operand zero the
  // result is the magnitude of the other.
  Mag x = Magnitude(), y = value.Magnitude();
  while (!y.empty()) {
    Mag r;
    bigmag::DivMod(x, y, nullptr, &r);
    x = std::move(y);
    y = std::move(r);
  }
  return FromMag(std::move(x), false);
}

TBigInteger TBigInteger::ModInverse(const TBigInteger& modulus) const {
  if (FDataLength == 1 && FData[0] == 1 && !IsNegative()) return TBigInteger(1);
  Mag m = modulus.Magnitude();
  if (m.empty()) bigmag::RaiseDivisionByZero();
  if (m.size() == 1 && m[0] == 1) return FromMag({}, false);
  // Extended Euclid on (m, a mod m), tracking the coefficient of a with its sign.
  Mag r0 = m, r1 = Mod_(modulus).Magnitude();
  // In every round r0 and r1 are congruent to t0 * a and t1 * a modulo m, starting from m = 0 * a
  // and a = 1 * a. For a = 3 and m = 7 the coefficient of the remainder 1 comes out as -2, which
  // the final reduction turns into 5, and 3 * 5 = 15 is 1 modulo 7.
  Mag t0, t1{1};
  bool s0 = false, s1 = false;  // signs of t0, t1
  while (!r1.empty()) {
    Mag q, r;
    bigmag::DivMod(r0, r1, &q, &r);
    // t2 = t0 - q * t1
    Mag qt = bigmag::Mul(q, t1);
    bool sq = s1;
    Mag t2;
    bool s2;
    // Magnitudes carry no sign, so the subtraction is split: different signs add up under the sign
    // of t0, equal signs subtract the smaller from the larger, and the sign flips when q * t1 is
    // the larger.
    if (s0 != sq) {
      t2 = bigmag::Add(t0, qt);
      s2 = s0;
    } else if (bigmag::Cmp(t0, qt) >= 0) {
      t2 = bigmag::Sub(t0, qt);
      s2 = s0;
    } else {
      t2 = bigmag::Sub(qt, t0);
      s2 = !s0;
    }
    if (t2.empty()) s2 = false;
    r0 = std::move(r1);
    r1 = std::move(r);
    t0 = std::move(t1);
    s0 = s1;
    t1 = std::move(t2);
    s1 = s2;
  }
  // r0 now holds the greatest common divisor; an inverse exists only if it is 1. A value divisible
  // by the modulus ends here as well, with r0 equal to the modulus.
  if (!(r0.size() == 1 && r0[0] == 1)) RaiseQbError(TQbErrorCode::seValueHasNoInverse);
  return FromMag(std::move(t0), s0).Mod_(modulus);
}

// ---------------------------------------------------------------- conversions

std::string TBigInteger::ToString(int32_t radix) const {
  if (radix < 2 || radix > 36) RaiseQbError(TQbErrorCode::seInvalidBigIntegerRadix);
  if (FDataLength <= 0) return std::string();
  bool neg;
  Mag m = Magnitude(&neg);
  if (m.empty()) return "0";
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Divide by the largest power of the radix that fits a word, then split.
  uint32_t chunk = uint32_t(radix);
  int per = 1;
  // In radix 10 this stops at 10^9 with per = 9, so one long division yields nine digits.
  while (uint64_t(chunk) * uint32_t(radix) <= 0xFFFFFFFFull) {
    chunk *= uint32_t(radix);
    ++per;
  }
  std::string out;
  while (!m.empty()) {
    uint32_t rem = bigmag::DivModWord(m, chunk);
    for (int i = 0; i < per; ++i) {
      // Stops only in the topmost chunk, where leading zeros must not be printed; lower chunks
      // keep theirs. 1000000005 first leaves 5, written as 5 and eight zeros, and then 1.
      if (m.empty() && rem == 0) break;
      out.push_back(digits[rem % uint32_t(radix)]);
      rem /= uint32_t(radix);
    }
  }
  if (neg) out.push_back('-');
  std::reverse(out.begin(), out.end());
  return out;
}

TBytes TBigInteger::GetBytes(int32_t length) const {
  // Here -1 asks for the shortest form, with one zero byte for zero. A positive length pads with
  // zeros in front, so 1234 hex in 4 bytes is 00 00 12 34, and a length too small for the value
  // raises instead of cutting it.
  if (length == 0 || length < -1) InvalidArgs();
  if (IsNegative()) NegativeUnderflow();
  Mag m = Magnitude();
  if (m.empty()) return TBytes(length == -1 ? 1 : static_cast<size_t>(length), 0);
  size_t n = (bigmag::BitLength(m) + 7) / 8;
  size_t len = length == -1 ? n : static_cast<size_t>(length);
  if (len < n) InvalidArgs();
  TBytes out(len, 0);
  for (size_t i = 0; i < n; ++i) out[len - 1 - i] = uint8_t(m[i / 4] >> (8 * (i % 4)));
  return out;
}

TBytes TBigInteger::GetBytesLE() const {
  if (IsNegative()) NegativeUnderflow();
  Mag m = Magnitude();
  if (m.empty()) return TBytes(1, 0);
  size_t n = (bigmag::BitLength(m) + 7) / 8;
  TBytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(m[i / 4] >> (8 * (i % 4)));
  return out;
}

int32_t TBigInteger::PutBigIntegerLE(const TBigInteger& value, TBytes& dest, int32_t offset) {
  TBytes be = value.GetBytes();
  // Checked before anything is written, so dest is unchanged on failure. The buffer is not grown;
  // the return value tells how many bytes were used.
  if (offset < 0 || dest.size() < static_cast<size_t>(offset) + be.size()) InvalidArgs();
  for (size_t i = 0; i < be.size(); ++i)
    dest[static_cast<size_t>(offset) + i] = be[be.size() - 1 - i];
  return static_cast<int32_t>(be.size());
}

TBytes TBigInteger::GetBigIntegerLE(const TBytes& source, int32_t offset, int32_t count) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(source.size()) < int64_t(offset) + count)
    InvalidArgs();
  // Takes little-endian bytes and returns them in big-endian order without the high zero bytes,
  // which sit at the end of the source: 34 12 00 gives 12 34. One byte is kept for zero, and a
  // count of 0 gives an empty array.
  int32_t n = count;
  while (n > 1 && source[static_cast<size_t>(offset + n - 1)] == 0) --n;
  TBytes out(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    out[static_cast<size_t>(i)] = source[static_cast<size_t>(offset + n - 1 - i)];
  return out;
}

TBytes TBigInteger::GetBigIntegerLE(const TBytes& source) {
  return GetBigIntegerLE(source, 0, static_cast<int32_t>(source.size()));
}

// ---------------------------------------------------------------- division primitives

void TBigInteger::SingleByteDivide(const TBigInteger& x, const TBigInteger& y, TBigInteger& q,
                                   TBigInteger& r) {
  // Only the lowest 32-bit word of y is used, so y must fit in one word. Both operands are read
  // before q and r are assigned, so a result object may also be an operand.
  Mag a = x.Magnitude();
  uint32_t d = y.IntValue();
  if (d == 0) bigmag::RaiseDivisionByZero();
  uint32_t rem = bigmag::DivModWord(a, d);
  q = FromMag(std::move(a), false);
  r = FromMag(Mag{rem}, false);
}

void TBigInteger::MultiByteDivide(const TBigInteger& x, const TBigInteger& y, TBigInteger& q,
                                  TBigInteger& r) {
  Mag qq, rr;
  bigmag::DivMod(x.Magnitude(), y.Magnitude(), &qq, &rr);
  q = FromMag(std::move(qq), false);
  r = FromMag(std::move(rr), false);
}

int32_t TBigInteger::ShiftLeft(TLongWordArr& buffer, int32_t count, int32_t bits) {
  // The buffer holds words least significant first, and the return value is the new count of used
  // words, at least 1 unless nothing was passed in. Shifting {80000000} by 1 grows the buffer to
  // {0, 1} and returns 2.
  count = std::min<int32_t>(count, static_cast<int32_t>(buffer.size()));
  while (count > 1 && buffer[static_cast<size_t>(count - 1)] == 0) --count;
  if (bits <= 0 || count <= 0) return count;
  Mag a(buffer.begin(), buffer.begin() + count);
  Mag s = bigmag::Shl(a, static_cast<unsigned>(bits));
  if (s.empty()) s.push_back(0);
  if (buffer.size() < s.size()) buffer.resize(s.size(), 0);
  std::copy(s.begin(), s.end(), buffer.begin());
  for (size_t i = s.size(); i < static_cast<size_t>(count); ++i) buffer[i] = 0;
  return static_cast<int32_t>(s.size());
}

int32_t TBigInteger::ShiftRight(TLongWordArr& buffer, int32_t bits) {
  // Works on the whole buffer and keeps its size, filling the vacated high words with zeros. The
  // returned count is at least 1, even when the value has become zero.
  Mag a(buffer.begin(), buffer.end());
  Mag s = bits > 0 ? bigmag::Shr(a, static_cast<unsigned>(bits)) : (bigmag::Trim(a), a);
  std::fill(buffer.begin(), buffer.end(), 0u);
  std::copy(s.begin(), s.end(), buffer.begin());
  return std::max<int32_t>(1, static_cast<int32_t>(s.size()));
}

}  // namespace ombrix
