// Converter helpers: numeric text, text parsing, the text, byte and blob
// copy writers, narrowing and BCD helpers.
#include "conversion/NXDataTypeMapHelpers.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/MemDataBlob.h"
#include "runtime/MemDataMemory.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctions.h"
#include "runtime/Variant.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;
const char* const kModuleName = "NXDataTypeMap";

// Goes through GetUnaligned because value slots are plain addresses inside a buffer, which need
// not be aligned for T; a direct dereference would require that alignment.
template <class T>
T Get(const void* p) {
  return GetUnaligned<T>(p);
}
template <class T>
void Put(void* p, T v) {
  PutUnaligned<T>(p, v);
}

// An Extended goes through NXBitConverter in both directions, so the stored form is the
// converter's byte layout and not the in-memory form of a long double, whose size and padding
// depend on the platform.
Extended ReadExtended(const void* p) { return NXBitConverter::BytesToExtended(static_cast<const uint8_t*>(p)); }
void WriteExtended(void* p, Extended v) { NXBitConverter::ExtendedToBytes(v, static_cast<uint8_t*>(p)); }

std::string_view Trim(std::string_view s) { return valuetext::TrimView(s); }

int32_t Len(const AnsiString& s) { return static_cast<int32_t>(s.size()); }

// 1-based position of the first `c`, 0 when absent.
int32_t PosOf(const AnsiString& s, char c) {
  // Callers rely on the 1-based result: p - 1 is the number of characters in front of the
  // separator and Len - p the number behind it. For "12.5" the position is 3, with 2 before and 1
  // after.
  const size_t p = s.find(c);
  return p == AnsiString::npos ? 0 : static_cast<int32_t>(p) + 1;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that IsHexDigit has accepted; anything else falls through to the upper-case
// branch and yields a meaningless number.
uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

// Stands in for an unreadable GUID when errors are ignored. It carries the braces, so its length
// is the 38 characters that InternalStrToGUID reports.
const char* const kZeroGUID = "{00000000-0000-0000-0000-000000000000}";

// Shared by the narrowing converters and the text parsers. An out-of-range value is reported in
// both modes; ignoreErrors merely adds a write of the nearest bound, so 300 stores 127 in an
// int8_t and -5 stores 0 in a uint8_t. Without ignoreErrors the destination stays untouched on
// failure.
template <class D, class S>
CS Narrow(S value, void* dest, bool ignoreErrors) {
  // std::in_range compares by mathematical value. An ordinary comparison would convert a negative
  // signed value to unsigned first and could let -1 pass as a huge number.
  if (std::in_range<D>(value)) {
    Put<D>(dest, static_cast<D>(value));
    return CS::csSuccess;
  }
  if (ignoreErrors)
    Put<D>(dest, std::cmp_less(value, 0) ? std::numeric_limits<D>::min()
                                         : std::numeric_limits<D>::max());
  return CS::csValueOutOfRange;
}

// Signed 64-bit integer part of a float (toward zero), with the range and
// fraction rules of the float narrowing helpers.
CS FloatToInt64Step(Extended v, int64_t& value) {
  // The range is tested before the cast because casting a float that does not fit is undefined
  // behaviour. The upper bound is 2^63 itself and is excluded, while -2^63 still fits and is
  // accepted.
  if (v >= 9223372036854775808.0L || v < -9223372036854775808.0L) {
    value = 0;
    return CS::csValueOutOfRange;
  }
  // NaN makes both comparisons above false and so arrives here. It must be caught before the cast;
  // it yields the smallest int64_t with the fraction status, not the range status.
  if (std::isnan(v)) {
    value = std::numeric_limits<int64_t>::min();
    return CS::csFractionTruncated;
  }
  // Truncation goes toward zero, so 2.7 gives 2 and -2.7 gives -2, both with csFractionTruncated.
  const Extended t = std::trunc(v);
  value = static_cast<int64_t>(t);
  return t != v ? CS::csFractionTruncated : CS::csSuccess;
}

// Unsigned twin of FloatToInt64Step. Values between -1 and 0 are out of range here and are not
// truncated to 0: -0.5 returns csValueOutOfRange. A negative zero is not below 0 and converts to
// 0.
CS FloatToUInt64Step(Extended v, uint64_t& value) {
  if (v >= 18446744073709551616.0L || v < 0) {
    value = 0;
    return CS::csValueOutOfRange;
  }
  if (std::isnan(v)) {
    value = 9223372036854775808ULL;
    return CS::csFractionTruncated;
  }
  const Extended t = std::trunc(v);
  value = static_cast<uint64_t>(t);
  return t != v ? CS::csFractionTruncated : CS::csSuccess;
}

// Text writers for 8-bit and UTF-16 characters.
template <class C>
int32_t MeasureText(const C* s) {
  // A null pointer counts as empty text. The scan has no upper limit, so a non-null source must be
  // terminated.
  int32_t n = 0;
  if (s)
    while (s[n] != 0) ++n;
  return n;
}

// The common first part of every writer: how many units to copy.
// Returns false for an early failure (nothing may be written).
bool PlanCopy(int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset, int32_t& destLen,
              bool ignoreErrors, CS failStatus, int32_t& count, CS& status) {
  // Both lengths are rewritten to what remains behind their offsets, even when the plan then
  // fails. With sourceLen 10 at offset 4 and destLen 8 at offset 3, 6 units meet room for 5: the
  // copy is refused, or count becomes 5 when errors are ignored. An offset past its length makes
  // the remainder negative, which is why callers test count before they copy.
  sourceLen -= sourceOffset;
  destLen -= destOffset;
  if (destLen >= sourceLen) {
    count = sourceLen;
    status = CS::csSuccess;
    return true;
  }
  status = failStatus;
  if (!ignoreErrors) return false;
  count = destLen;
  return true;
}

// Copies into a fixed buffer and terminates the text. Lengths and offsets count units of C, not
// bytes. The terminator lies behind the text and is not part of destLen, so the buffer has to hold
// destLen + 1 units.
template <class C>
CS WriteFixedText(const C* source, int32_t sourceOffset, int32_t& sourceLen, void* dest,
                  int32_t destOffset, int32_t& destLen, bool ignoreErrors) {
  // A negative length asks for the terminator to be searched. This has to happen before PlanCopy,
  // which subtracts the offset from the real length.
  if (sourceLen < 0) sourceLen = MeasureText(source);
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csStringTruncated,
                count, status))
    return status;
  if (count >= 0) {
    C* d = static_cast<C*>(dest);
    if (count > 0) std::memcpy(d + destOffset, source + sourceOffset, sizeof(C) * static_cast<size_t>(count));
    // The terminator is written with memcpy, like the text, because the destination may not be
    // aligned for a two-byte character.
    const C zero = 0;
    std::memcpy(d + destOffset + count, &zero, sizeof(C));
  }
  // On return destLen is the end of the text in the destination, prefix before destOffset
  // included. A caller that writes in pieces can use it as the next offset.
  destLen = count + destOffset;
  return status;
}

// A new heap buffer of `size` bytes holding the first `keep` bytes of the
// old buffer in the slot (never more than the old buffer holds), with the
// old buffer given back to the heap.
uint8_t* ReplaceHeapBuffer(TStringHeap* heap, void* slot, int32_t size, int32_t keep,
                           int32_t oldDataOffset = 0) {
  // The keep count covers data bytes alone. With a nonzero oldDataOffset the header in front of
  // the data is neither copied nor filled, so the caller has to write it afterwards.
  if (!heap) AssertionFailed(kModuleName, __LINE__);
  void* old = GetUnalignedPtr(slot);
  // The new buffer is obtained while the old one is still alive, since the kept prefix is copied
  // from old to new.
  auto* buf = static_cast<uint8_t*>(heap->NewBuf(size));
  if (buf && keep > 0) {
    int32_t have = 0;
    if (old) {
      // Limits the copy to what the old buffer really holds behind its header. If keep is 8 and
      // the old buffer has 3 data bytes, 3 are copied and the other 5 are zeroed below, so no
      // uninitialised heap bytes end up in the value.
      have = TStringHeap::BufSize(old) - oldDataOffset;
      if (have > keep) have = keep;
      if (have < 0) have = 0;
      if (have > 0) std::memcpy(buf + oldDataOffset, BytePtr(old, oldDataOffset), static_cast<size_t>(have));
    }
    if (have < keep) std::memset(buf + oldDataOffset + have, 0, static_cast<size_t>(keep - have));
  }
  // The old buffer goes back to the heap after the prefix was saved, and the slot is overwritten
  // right away so that it does not keep pointing at released memory.
  if (old) heap->DisposeBuf(old);
  PutUnalignedPtr(slot, buf);
  return buf;
}

// Here dest is a slot that holds a pointer to a heap buffer, not the buffer itself. A destOffset
// above 0 appends to the text already there. The source must not lie in the slot's old buffer,
// because that buffer is given back before the new text is copied.
template <class C>
CS WriteExtText(TStringHeap* heap, const C* source, int32_t sourceOffset, int32_t& sourceLen,
                void* dest, int32_t destOffset, int32_t& destLen, bool ignoreErrors) {
  if (sourceLen < 0) sourceLen = MeasureText(source);
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csStringTruncated,
                count, status))
    return status;
  if (count >= 0) {
    // Converts the prefix from units to bytes for ReplaceHeapBuffer. For char16_t with destOffset
    // 3 and count 5, keep is 6 bytes and the new buffer has 2 * (3 + 5 + 1) = 18 bytes, the last
    // unit being the terminator.
    const int32_t keep = destOffset > 0 ? destOffset * static_cast<int32_t>(sizeof(C)) : 0;
    uint8_t* buf = ReplaceHeapBuffer(heap, dest, static_cast<int32_t>(sizeof(C)) * (destOffset + count + 1), keep);
    C* d = reinterpret_cast<C*>(buf);
    if (count > 0) std::memcpy(buf + keep, source + sourceOffset, sizeof(C) * static_cast<size_t>(count));
    const C zero = 0;
    std::memcpy(d + destOffset + count, &zero, sizeof(C));
  }
  destLen = count + destOffset;
  return status;
}

void CheckBlob(const TBlob* blob) {
  if (!blob) AssertionFailed(kModuleName, __LINE__);
}

// The room rule of the blob readers into byte destinations.
bool PlanBlobRead(TBlob* blob, int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset,
                  int32_t destLen, bool ignoreErrors, int32_t& count, CS& status) {
  CheckBlob(blob);
  // The incoming sourceLen is ignored: the blob's own size decides. The result is set even when
  // the read is refused, so the caller learns how many bytes were waiting. Unlike PlanCopy,
  // destLen is left alone and the callers set it.
  sourceLen = static_cast<int32_t>(blob->GetSize()) - sourceOffset;
  const int32_t room = destLen - destOffset;
  // A blob of 10 bytes read from offset 4 leaves 6; with destLen 8 and destOffset 5 there is room
  // for 3, so this is a truncation and count becomes 3 if errors are ignored. An offset beyond the
  // blob's end or the destination's end is reported the same way.
  if (sourceLen > room || sourceLen < 0 || room < 0) {
    status = CS::csBinaryTruncated;
    if (!ignoreErrors) return false;
    // Nothing can be read beyond the blob's end: never claim bytes that
    // were not read.
    count = (sourceLen < 0 && room >= 0) ? 0 : room;
  } else {
    count = sourceLen;
    status = CS::csSuccess;
  }
  return true;
}

// Reads exactly count bytes as far as the caller can tell: if the blob delivers fewer, the rest is
// zeroed so that no stale bytes remain. With a count of zero or less, or a negative position, dest
// is not touched.
void ReadBlob(TBlob* blob, int32_t position, int32_t count, void* dest) {
  if (count <= 0 || position < 0) return;
  const uint32_t got = blob->Read(static_cast<uint32_t>(position), static_cast<uint32_t>(count), dest);
  if (got < static_cast<uint32_t>(count))
    std::memset(static_cast<uint8_t*>(dest) + got, 0, static_cast<size_t>(count) - got);
}

}  // namespace

// ---- numeric text ----------------------------------------------------------------

AnsiString DataConverters::InternalInt8ToStr(const void* s) { return IntToStr(Get<int8_t>(s)); }
AnsiString DataConverters::InternalUInt8ToStr(const void* s) { return UIntToStr(Get<uint8_t>(s)); }
AnsiString DataConverters::InternalInt16ToStr(const void* s) { return IntToStr(Get<int16_t>(s)); }
AnsiString DataConverters::InternalUInt16ToStr(const void* s) { return UIntToStr(Get<uint16_t>(s)); }
AnsiString DataConverters::InternalInt32ToStr(const void* s) { return IntToStr(Get<int32_t>(s)); }
AnsiString DataConverters::InternalUInt32ToStr(const void* s) { return UIntToStr(Get<uint32_t>(s)); }
AnsiString DataConverters::InternalInt64ToStr(const void* s) { return IntToStr(Get<int64_t>(s)); }
AnsiString DataConverters::InternalUInt64ToStr(const void* s) { return UIntToStr(Get<uint64_t>(s)); }
// A boolean is stored as a 16-bit word and any nonzero pattern counts as true, which includes the
// -1 that InternalStrToBool writes.
AnsiString DataConverters::InternalBoolToStr(const void* s) { return Get<uint16_t>(s) != 0 ? "1" : "0"; }

// The text is stored in str before it is checked, and the check does not shorten it. When the
// status reports overflow or truncation, str still holds the full text and the caller decides what
// to do with it.
CS DataConverters::InternalSingleToStr(const void* source, AnsiString& str, int32_t maxLen,
                                        const TFormatSettings& fs) {
  str = SingleToStr(Get<float>(source), fs);
  return CheckNumericStr(str, maxLen, fs);
}

// The overload for numeric columns: it judges the text by precision and scale instead of a
// character limit, and uses default format settings for both the formatting and the check, so that
// the two agree on the separator.
CS DataConverters::InternalSingleToStr(const void* source, AnsiString& str, int32_t precision,
                                        int32_t scale) {
  str = SingleToStr(Get<float>(source), FormatSettings());
  return CheckNumericStr(str, precision, scale, FormatSettings());
}

CS DataConverters::InternalFloatToStr(const void* source, AnsiString& str, int32_t maxLen,
                                       const TFormatSettings& fs) {
  str = FloatToStr(Get<double>(source), fs);
  return CheckNumericStr(str, maxLen, fs);
}

CS DataConverters::InternalFloatToStr(const void* source, AnsiString& str, int32_t precision,
                                       int32_t scale) {
  str = FloatToStr(Get<double>(source), FormatSettings());
  return CheckNumericStr(str, precision, scale, FormatSettings());
}

// The source is the byte form handled by ReadExtended, not a long double in memory, so the pointer
// must address a value written by WriteExtended or in the same layout.
CS DataConverters::InternalExtendedToStr(const void* source, AnsiString& str, int32_t maxLen,
                                          const TFormatSettings& fs) {
  str = ExtendedToStr(ReadExtended(source), fs);
  return CheckNumericStr(str, maxLen, fs);
}

CS DataConverters::InternalExtendedToStr(const void* source, AnsiString& str, int32_t precision,
                                          int32_t scale) {
  str = ExtendedToStr(ReadExtended(source), FormatSettings());
  return CheckNumericStr(str, precision, scale, FormatSettings());
}

// Turns an integer that counts ten-thousandths into text without trailing zeros. -12345 gives
// "-1.2345", 10500 gives "1.05" and 20000 gives "2" with no separator at all.
AnsiString DataConverters::BCDText(int64_t v, char separator) {
  if (v % 10000 == 0) return IntToStr(v / 10000);
  // The magnitude as unsigned, so that the most negative value works too.
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // The sign is written separately because the whole part can be zero: for -5000 the magnitude
  // gives 0 and 5000, and the result must be "-0.5".
  AnsiString s = v < 0 ? "-" : "";
  s += UIntToStr(mag / 10000);
  s += separator;
  AnsiString frac = UIntToStr(mag % 10000);
  // Restores the leading zeros that the integer conversion drops. For 10500 the remainder prints
  // as "500" and is padded to "0500"; unpadded, the result would read 1.5 instead of 1.05.
  frac.insert(0, 4 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return s + frac;
}

// BCDText drops trailing zeros, so this overload lets ExtendNumericStr add them back up to scale.
// The overload with precision and scale leaves the short form as it is.
CS DataConverters::InternalBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                     int32_t maxLen, const TFormatSettings& fs) {
  str = BCDText(Get<int64_t>(source), fs.DecimalSeparator);
  return ExtendNumericStr(str, scale, maxLen, fs);
}

CS DataConverters::InternalBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                     int32_t scale) {
  str = BCDText(Get<int64_t>(source), FormatSettings().DecimalSeparator);
  return CheckNumericStr(str, precision, scale, FormatSettings());
}

CS DataConverters::InternalFmtBCDToStr(const void* source, int32_t scale, AnsiString& str,
                                        int32_t maxLen, const TFormatSettings& fs) {
  str = BcdToStr(Get<TBcd>(source), fs);
  return ExtendNumericStr(str, scale, maxLen, fs);
}

CS DataConverters::InternalFmtBCDToStr(const void* source, AnsiString& str, int32_t precision,
                                        int32_t scale) {
  str = BcdToStr(Get<TBcd>(source), FormatSettings());
  return CheckNumericStr(str, precision, scale, FormatSettings());
}

// Decides whether a text that is too long loses digits behind the separator or digits that matter.
// For "123.456" and maxLen 5 the whole part still fits, which is csFractionTruncated; maxLen 2
// would cut into 123 and gives csValueOverflow. Without a separator a long text is an overflow.
CS DataConverters::CheckNumericStr(const AnsiString& str, int32_t maxLen, const TFormatSettings& fs) {
  if (maxLen >= Len(str)) return CS::csSuccess;
  const int32_t p = PosOf(str, fs.DecimalSeparator);
  if (p == 0 || maxLen < p - 1) return CS::csValueOverflow;
  return CS::csFractionTruncated;
}

// Here h counts the characters that use up no precision: a minus sign and one leading zero. For
// "-0.125" with precision 3 and scale 2, h is 2 and the separator is at 3. The whole part needs 0
// digits and has 1 available, but 3 fraction digits exceed scale 2, so the result is
// csFractionTruncated.
CS DataConverters::CheckNumericStr(const AnsiString& str, int32_t precision, int32_t scale,
                                    const TFormatSettings& fs) {
  const int32_t l = Len(str);
  int32_t h = 0;
  size_t i = 0;
  if (!str.empty() && str[0] == '-') {
    ++h;
    ++i;
  }
  if (i < str.size() && str[i] == '0') ++h;
  if (precision >= l) return CS::csSuccess;
  // The separator is still counted in l - h, so this is a quick acceptance and not the exact rule.
  // "123.45" with precision 5 and scale 2 fails here (5 against 6) and is then accepted by the
  // detailed checks below.
  if (precision >= l - h) return CS::csSuccess;
  const int32_t p = PosOf(str, fs.DecimalSeparator);
  if (p == 0) return CS::csValueOverflow;
  // p - h - 1 is the number of digits in front of the separator that need precision, and precision
  // - scale is what the column leaves for them. Testing this before the fraction makes an overflow
  // win over a mere truncation.
  if (precision - scale < p - h - 1) return CS::csValueOverflow;
  if (scale < l - p) return CS::csFractionTruncated;
  return CS::csSuccess;
}

// Pads the fraction with zeros up to scale: "7" with scale 2 becomes "7.00" and "1.5" with scale 4
// becomes "1.5000". Longer fractions are not cut. The length check comes last and sees the padded
// text, so "7.00" against maxLen 3 reports csFractionTruncated although "7" would have fitted.
CS DataConverters::ExtendNumericStr(AnsiString& str, int32_t scale, int32_t maxLen,
                                     const TFormatSettings& fs) {
  if (scale > 0) {
    const int32_t p = PosOf(str, fs.DecimalSeparator);
    if (p == 0) {
      str += fs.DecimalSeparator;
      str.append(static_cast<size_t>(scale), '0');
    } else {
      const int32_t have = Len(str) - p;
      if (have < scale) str.append(static_cast<size_t>(scale - have), '0');
    }
  }
  return CheckNumericStr(str, maxLen, fs);
}

void DataConverters::ChangeDecimalSeparator(AnsiString& str, char separator) {
  // Replaces the first comma or point and no other. Text with thousands separators is therefore
  // not turned into a plain number: "1,234.5" becomes "1.234.5" for a point separator.
  const size_t p = str.find_first_of(",.");
  if (p != AnsiString::npos) str[p] = separator;
}

void DataConverters::ChangeDecimalSeparator(AnsiString& str) {
  ChangeDecimalSeparator(str, FormatSettings().DecimalSeparator);
}

// ---- text parsing ------------------------------------------------------------------

namespace {

// The decimal grammar: a number whose mantissa has no digit at all (".",
// "-.", ".e5") is zero; an exponent needs digits, and something must
// follow the sign.
bool TryDecimalText(std::string_view t, Extended& e) {
  // The library parser has the first word. What follows handles just the forms without a digit in
  // the mantissa, so any text that contains such a digit and was refused above ends up false.
  if (t.size() <= 255 && TryStrToExtended(t, e, FormatSettings())) return true;
  if (t.size() > 255 || t.find(',') != std::string_view::npos) return false;
  size_t k = 0;
  while (k < t.size() && t[k] == ' ') ++k;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
  // Covers empty text, blanks and a lone sign: there is nothing after the sign to read.
  if (k == t.size()) return false;
  if (t[k] == '.') ++k;
  // Traced for ".e5": the point moves k to 1, the letter to 2 and the digit to 3, which is the
  // end, so the value is zero. For ".e" or ".e+" the text ends where a digit is required and the
  // result is false.
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) ++k;
    if (k == t.size()) return false;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  }
  if (k != t.size()) return false;
  e = 0;
  return true;
}

// A plain decimal text ("[sign]digits[.digits][e[sign]digits]", the
// separator a point) read exactly: its whole part's magnitude, its sign and
// whether a nonzero digit follows the point. A long double has too few bits
// to tell 9223372036854775807.5 from 2^63 or 18446744073709551614.5 from a
// whole number. False for any other text (the caller's general reading
// takes it); Overflow for a whole part beyond 64 bits.
struct TExactInteger {
  // Digits in front of the point once the exponent has been applied, without the sign. If Overflow
  // is set it holds just the leading digits read so far and must not be used.
  uint64_t Magnitude = 0;
  bool Negative = false;
  // Tells the callers to report csFractionTruncated although Magnitude itself is exact.
  bool Fraction = false;
  bool Overflow = false;
};

// Expects trimmed text and a freshly constructed r, because the digits are accumulated onto
// Magnitude. "12.345e2" splits into "12", "345" and exponent 2, so the point stands after 4
// digits: Magnitude is 1234 and the remaining 5 sets Fraction. After a false result r may be
// partly filled.
bool ReadExactInteger(std::string_view t, TExactInteger& r) {
  // (Longer texts are no number of the decimal grammar.)
  if (t.size() > 255) return false;
  size_t k = 0;
  if (k < t.size() && (t[k] == '+' || t[k] == '-')) r.Negative = t[k++] == '-';
  const size_t intStart = k;
  while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
  const std::string_view whole = t.substr(intStart, k - intStart);
  std::string_view frac;
  if (k < t.size() && t[k] == '.') {
    const size_t fracStart = ++k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
    frac = t.substr(fracStart, k - fracStart);
  }
  if (whole.empty() && frac.empty()) return false;
  int64_t exponent = 0;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    bool negExp = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) negExp = t[k++] == '-';
    const size_t expStart = k;
    while (k < t.size() && t[k] >= '0' && t[k] <= '9') {
      // The exponent stops growing at six digits, 999999 at most. That is far beyond any shift
      // that matters for 255 characters, it keeps the arithmetic from overflowing, and it bounds
      // the digit loop for texts such as "0e999999999".
      if (exponent < 100000) exponent = exponent * 10 + (t[k] - '0');
      ++k;
    }
    if (k == expStart) return false;
    if (negExp) exponent = -exponent;
  }
  if (k != t.size()) return false;
  // The digits of both parts with the point after `point` of them.
  const int64_t count = static_cast<int64_t>(whole.size() + frac.size());
  // May lie outside the digits on either side. "5e3" has one digit and point 4, so three zeros are
  // supplied; "5e-3" has point -2, so no digit belongs to the whole part.
  const int64_t point = static_cast<int64_t>(whole.size()) + exponent;
  auto digit = [&](int64_t i) -> int {
    return i < static_cast<int64_t>(whole.size()) ? whole[static_cast<size_t>(i)] - '0'
                                                  : frac[static_cast<size_t>(i - static_cast<int64_t>(whole.size()))] - '0';
  };
  for (int64_t i = 0; i < point; ++i) {
    const int d = i < count ? digit(i) : 0;
    // Tests before multiplying, since an unsigned product would wrap silently. At magnitude
    // 1844674407370955161 a next digit 5 is still accepted and gives UINT64_MAX, while a 6 is an
    // overflow.
    if (r.Magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / 10) {
      // (Leading zeros never get here: they keep the magnitude 0.)
      r.Overflow = true;
      break;
    }
    r.Magnitude = r.Magnitude * 10 + static_cast<uint64_t>(d);
  }
  // Starts at the first digit behind the point, or at digit 0 when the point lies in front of all
  // digits. Zeros do not count, so "12.000" is a whole number.
  for (int64_t i = point < 0 ? 0 : point; i < count && !r.Fraction; ++i) r.Fraction = digit(i) != 0;
  return true;
}

}  // namespace

// Tries three readings in turn: the plain integer parser, the exact decimal reading, then the
// floating-point reading. The exact one comes before the float so that values near the 64-bit
// limits are not rounded across them. Each return sets value, with 0 for invalid or out-of-range
// text; callers that ignore errors depend on that.
CS DataConverters::InternalStrToNumber(const AnsiString& str, int64_t& value) {
  if (TryStrToInt64(str, value)) return CS::csSuccess;
  TExactInteger x;
  if (ReadExactInteger(Trim(str), x)) {
    // The negative side reaches one further than the positive one: magnitude 2^63 is allowed with
    // a minus sign and refused without it.
    const uint64_t limit = x.Negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
    if (x.Overflow || x.Magnitude > limit) {
      value = 0;
      return CS::csValueOutOfRange;
    }
    // Negates in unsigned arithmetic and converts afterwards. Negating as int64_t would overflow
    // for the magnitude 2^63.
    value = x.Negative ? static_cast<int64_t>(0 - x.Magnitude) : static_cast<int64_t>(x.Magnitude);
    return x.Fraction ? CS::csFractionTruncated : CS::csSuccess;
  }
  // Reached by texts that the exact reading does not take, for example "." or "-.", which
  // TryDecimalText defines as zero.
  Extended e;
  if (!TryDecimalText(Trim(str), e) || std::isnan(e)) {
    value = 0;
    return CS::csInvalidIntegerValue;
  }
  if (e > 9223372036854775807.0L || e < -9223372036854775808.0L) {
    value = 0;
    return CS::csValueOutOfRange;
  }
  const Extended t = std::trunc(e);
  value = static_cast<int64_t>(t);
  return t != e ? CS::csFractionTruncated : CS::csSuccess;
}

// Unsigned counterpart of InternalStrToNumber with the same three steps. A minus sign is tolerated
// on zero alone: "-0.0" gives 0 with success, whereas "-0.5" is out of range and not a truncation
// to 0.
CS DataConverters::InternalStrToUNumber(const AnsiString& str, uint64_t& value) {
  if (TryStrToUInt64(str, value)) return CS::csSuccess;
  TExactInteger x;
  if (ReadExactInteger(Trim(str), x)) {
    // A negative value is out of range, also one above -1.
    if (x.Overflow || (x.Negative && (x.Magnitude != 0 || x.Fraction))) {
      value = 0;
      return CS::csValueOutOfRange;
    }
    value = x.Magnitude;
    return x.Fraction ? CS::csFractionTruncated : CS::csSuccess;
  }
  Extended e;
  if (!TryDecimalText(Trim(str), e) || std::isnan(e)) {
    value = 0;
    return CS::csInvalidIntegerValue;
  }
  if (e > 18446744073709551615.0L || e < 0) {
    value = 0;
    return CS::csValueOutOfRange;
  }
  const Extended t = std::trunc(e);
  value = static_cast<uint64_t>(t);
  return t != e ? CS::csFractionTruncated : CS::csSuccess;
}

namespace {

// Text to a signed 64-bit value by the rule of the integer parsers.
CS ParseSigned(const AnsiString& str, int64_t& v) {
  // Tries the trimmed text first, because InternalStrToNumber hands the text to the integer parser
  // with its blanks. On either path v is set, so callers may use it after an error.
  if (TryStrToInt64(Trim(str), v)) return CS::csSuccess;
  return DataConverters::InternalStrToNumber(str, v);
}

// Parses to 64 bits and then narrows, merging the two statuses with Max. With ignoreErrors,
// "300.5" for an int8_t parses to 300 with a lost fraction and is then clamped to 127. Text beyond
// the 64-bit range has already become 0 in the parser, so 0 is written and not a bound.
template <class D>
CS StrToNarrow(const AnsiString& str, void* dest, bool ignoreErrors) {
  int64_t v;
  const CS st = ParseSigned(str, v);
  if (st != CS::csSuccess && !ignoreErrors) return st;
  return DataConverters::Max(st, Narrow<D>(v, dest, ignoreErrors));
}

}  // namespace

CS DataConverters::InternalStrToInt8(const AnsiString& s, void* d, bool i) { return StrToNarrow<int8_t>(s, d, i); }
CS DataConverters::InternalStrToUInt8(const AnsiString& s, void* d, bool i) { return StrToNarrow<uint8_t>(s, d, i); }
CS DataConverters::InternalStrToInt16(const AnsiString& s, void* d, bool i) { return StrToNarrow<int16_t>(s, d, i); }
CS DataConverters::InternalStrToUInt16(const AnsiString& s, void* d, bool i) { return StrToNarrow<uint16_t>(s, d, i); }
CS DataConverters::InternalStrToInt32(const AnsiString& s, void* d, bool i) { return StrToNarrow<int32_t>(s, d, i); }
// Parsing as signed 64 bits is enough here, since int64_t covers the full uint32_t range.
// InternalStrToUInt64 needs the unsigned parser because values above INT64_MAX would be lost on
// this path.
CS DataConverters::InternalStrToUInt32(const AnsiString& s, void* d, bool i) { return StrToNarrow<uint32_t>(s, d, i); }

CS DataConverters::InternalStrToInt64(const AnsiString& str, void* dest, bool ignoreErrors) {
  int64_t v;
  const CS st = ParseSigned(str, v);
  if (st != CS::csSuccess && !ignoreErrors) return st;
  Put<int64_t>(dest, v);
  return st;
}

// Does not go through ParseSigned but follows the same order: trimmed integer first, then
// InternalStrToUNumber, which sets v to 0 on errors so that the write below is well defined.
CS DataConverters::InternalStrToUInt64(const AnsiString& str, void* dest, bool ignoreErrors) {
  uint64_t v;
  CS st = CS::csSuccess;
  if (!TryStrToUInt64(Trim(str), v)) st = InternalStrToUNumber(str, v);
  if (st != CS::csSuccess && !ignoreErrors) return st;
  Put<uint64_t>(dest, v);
  return st;
}

namespace {

// Works on a copy so the caller's text stays as it is. The first comma or point is changed to the
// default separator, which is the one TryDecimalText parses with, so both "1,5" and "1.5" are read
// as one and a half.
bool ReadFloatText(const AnsiString& str, Extended& e) {
  AnsiString s = str;
  DataConverters::ChangeDecimalSeparator(s);
  return TryDecimalText(Trim(s), e);
}

}  // namespace

CS DataConverters::InternalStrToSingle(const AnsiString& str, void* dest, bool ignoreErrors) {
  Extended e;
  if (!ReadFloatText(str, e)) {
    if (ignoreErrors) Put<float>(dest, 0.0f);
    return CS::csInvalidNumericValue;
  }
  // The range is the single's own: FLT_MAX (3.4028234663852886E38) is the
  // largest finite value, so 3.40282E38 fits.
  constexpr Extended kMax = std::numeric_limits<float>::max();
  // The comparison is made in Extended, before the cast could turn a large value into an infinity.
  // An infinite e is also beyond kMax and is reported or clamped, unlike in InternalStrToFloat,
  // where the isfinite test lets it pass.
  if (e < -kMax || e > kMax) {
    if (ignoreErrors) Put<float>(dest, static_cast<float>(e < 0 ? -kMax : kMax));
    return CS::csValueOutOfRange;
  }
  Put<float>(dest, static_cast<float>(e));
  return CS::csSuccess;
}

CS DataConverters::InternalStrToFloat(const AnsiString& str, void* dest, bool ignoreErrors) {
  Extended e;
  if (!ReadFloatText(str, e)) {
    if (ignoreErrors) Put<double>(dest, 0.0);
    return CS::csInvalidNumericValue;
  }
  // A finite value beyond the double range would become an infinity.
  if (std::isfinite(e) && std::fabs(e) > static_cast<Extended>(DBL_MAX)) {
    if (ignoreErrors) Put<double>(dest, e < 0 ? -DBL_MAX : DBL_MAX);
    return CS::csValueOutOfRange;
  }
  Put<double>(dest, static_cast<double>(e));
  return CS::csSuccess;
}

// Needs no range check, since the parsed value already has the type of the destination.
CS DataConverters::InternalStrToExtended(const AnsiString& str, void* dest, bool ignoreErrors) {
  Extended e;
  if (!ReadFloatText(str, e)) {
    if (ignoreErrors) WriteExtended(dest, 0);
    return CS::csInvalidNumericValue;
  }
  WriteExtended(dest, e);
  return CS::csSuccess;
}

namespace {

bool ReadDecimalText(const AnsiString& str, TBcd& bcd) {
  AnsiString s = str;
  DataConverters::ChangeDecimalSeparator(s);
  std::string_view t = Trim(s);
  if (t.size() > 255) t = t.substr(0, 255);
  // Empty text is zero.
  if (t.empty()) {
    bcd = BcdZero();
    return true;
  }
  return TryStrToBcd(t, bcd, FormatSettings());
}

}  // namespace

// Parses to TBcd and not to a float, so the decimal digits reach the scaled integer unchanged. For
// unreadable text with ignoreErrors a zero is sent down the same path, and the parse error is
// returned whatever that write reports.
CS DataConverters::InternalStrToBCD(const AnsiString& str, void* dest, int32_t precision,
                                     int32_t scale, bool ignoreErrors) {
  TBcd bcd{};
  if (ReadDecimalText(str, bcd)) return InternalFmtBCDToBCDAsInt64(bcd, dest, precision, scale, ignoreErrors);
  if (ignoreErrors) InternalFmtBCDToBCDAsInt64(BcdZero(), dest, precision, scale, true);
  return CS::csInvalidNumericValue;
}

CS DataConverters::InternalStrToFmtBCD(const AnsiString& str, void* dest, int32_t precision,
                                        int32_t scale, bool ignoreErrors) {
  TBcd bcd{};
  if (ReadDecimalText(str, bcd)) return InternalBCDToFmtBCD(bcd, dest, precision, scale, ignoreErrors);
  if (ignoreErrors) InternalBCDToFmtBCD(BcdZero(), dest, precision, scale, true);
  return CS::csInvalidNumericValue;
}

CS DataConverters::InternalStrToBool(const AnsiString& str, void* dest, bool ignoreErrors) {
  bool b;
  if (TryStrToBool(Trim(str), b, FormatSettings())) {
    // True is stored as -1, all 16 bits set. InternalBoolToStr treats any nonzero word as true and
    // reads it back as "1".
    Put<int16_t>(dest, b ? -1 : 0);
    return CS::csSuccess;
  }
  if (ignoreErrors) Put<int16_t>(dest, 0);
  return CS::csInvalidBooleanValue;
}

CS DataConverters::InternalStrToGUID(const AnsiString& str, int32_t& sourceLen, void* dest,
                                      int32_t& destLen, bool ignoreErrors) {
  AnsiString s(Trim(str));
  // Accepts the GUID with or without braces by adding a missing one on either side. The size test
  // leaves empty and one-character texts alone, which also keeps front and back valid.
  if (s.size() > 1) {
    if (s.front() != '{') s.insert(0, 1, '{');
    if (s.back() != '}') s.push_back('}');
  }
  CS status = CS::csSuccess;
  TGUID g;
  if (!TryStrToGUID(s, g)) {
    if (!ignoreErrors) return CS::csInvalidGUIDValue;
    s = kZeroGUID;
    status = CS::csInvalidGUIDValue;
  }
  sourceLen = Len(s);
  // 38 is 32 digits, 4 hyphens and 2 braces. The incoming destLen is replaced and not consulted,
  // so dest must have room for 39 bytes with the terminator.
  destLen = 38;
  const CS w = InternalWritePAChar(s.data(), 0, sourceLen, dest, 0, destLen, ignoreErrors);
  // The parse error takes priority; otherwise a successful write of the zero GUID would hide that
  // the input was invalid.
  return status != CS::csSuccess ? status : w;
}

CS DataConverters::InternalBytesToGUID(const void* source, int32_t& sourceLen, void* dest,
                                        int32_t& destLen, bool ignoreErrors) {
  // Binary GUIDs have exactly 16 bytes. The bytes are printed in their stored order, high half
  // first, with no swapping inside the groups. On success sourceLen is changed from 16 to the
  // length of the text.
  if (sourceLen == 16) {
    static const char digits[] = "0123456789ABCDEF";
    const auto* b = static_cast<const uint8_t*>(source);
    AnsiString hex;
    for (int i = 0; i < 16; ++i) {
      hex += digits[b[i] >> 4];
      hex += digits[b[i] & 15];
    }
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12. The start positions 0, 8, 12, 16 and 20
    // add up those lengths.
    const AnsiString text = "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) +
                            "-" + hex.substr(16, 4) + "-" + hex.substr(20, 12) + "}";
    return InternalStrToGUID(text, sourceLen, dest, destLen, ignoreErrors);
  }
  if (ignoreErrors) InternalStrToGUID(kZeroGUID, sourceLen, dest, destLen, true);
  return CS::csInvalidGUIDValue;
}

CS DataConverters::InternalGUIDToBytes(const void* source, int32_t sourceLen, void* dest,
                                        int32_t destLen, bool ignoreErrors) {
  // Binary GUIDs are not shortened: a small destination is an error, and ignoreErrors fills it
  // with zeros instead of a partial GUID.
  if (destLen < 16) {
    if (ignoreErrors && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return CS::csBinaryTruncated;
  }
  const char* src = static_cast<const char*>(source);
  if (sourceLen < 0) sourceLen = MeasureText(src);
  AnsiString text(src, static_cast<size_t>(sourceLen));
  // Skips the opening brace and takes the 36 characters behind it, which leaves the closing brace
  // out. Text without a brace is used as it stands.
  if (!text.empty() && text[0] == '{') text = text.substr(1, 36);
  AnsiString hex;
  for (char c : text)
    if (c != '-') hex += c;
  uint8_t buf[16] = {};
  int n = 0;
  // Stops at the first pair that is incomplete or not hexadecimal, so n tells how many whole bytes
  // were read. "AB12" gives n = 2.
  while (n < 16 && static_cast<size_t>(2 * n + 1) < hex.size() && IsHexDigit(hex[2 * n]) &&
         IsHexDigit(hex[2 * n + 1])) {
    buf[n] = static_cast<uint8_t>(HexValue(hex[2 * n]) << 4 | HexValue(hex[2 * n + 1]));
    ++n;
  }
  // Since buf starts out zeroed, ignoring the error delivers the bytes read so far followed by
  // zeros: "AB12" becomes AB 12 and fourteen zero bytes.
  if (n < 16) {
    if (ignoreErrors) std::memcpy(dest, buf, 16);
    return CS::csInvalidGUIDValue;
  }
  std::memcpy(dest, buf, 16);
  return CS::csSuccess;
}

// ---- text writers -----------------------------------------------------------------------

CS DataConverters::InternalWritePAChar(const char* source, int32_t sourceOffset, int32_t& sourceLen,
                                        void* dest, int32_t destOffset, int32_t& destLen,
                                        bool ignoreErrors) {
  return WriteFixedText<char>(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreErrors);
}

// For destinations that store a pointer: dest is the slot, and its buffer is replaced by one of
// exactly the needed size.
CS DataConverters::InternalWriteExtPAChar(TStringHeap* heap, const char* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* dest, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors) {
  return WriteExtText<char>(heap, source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreErrors);
}

// Lengths and offsets are UTF-16 units here, also on return; the byte size is twice that.
CS DataConverters::InternalWritePWChar(const char16_t* source, int32_t sourceOffset,
                                        int32_t& sourceLen, void* dest, int32_t destOffset,
                                        int32_t& destLen, bool ignoreErrors) {
  return WriteFixedText<char16_t>(source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreErrors);
}

CS DataConverters::InternalWriteExtPWChar(TStringHeap* heap, const char16_t* source,
                                           int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                           int32_t destOffset, int32_t& destLen, bool ignoreErrors) {
  return WriteExtText<char16_t>(heap, source, sourceOffset, sourceLen, dest, destOffset, destLen, ignoreErrors);
}

// ---- byte writers ---------------------------------------------------------------------------

CS DataConverters::InternalCopyToBytes(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                        void* dest, int32_t destOffset, int32_t& destLen,
                                        bool ignoreErrors) {
  // Binary data has no terminator, so sourceLen must be a real length and is not measured when
  // negative, and the destination needs no extra byte.
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csBinaryTruncated,
                count, status))
    return status;
  if (count > 0)
    std::memcpy(BytePtr(dest, destOffset), BytePtr(source, sourceOffset), static_cast<size_t>(count));
  destLen = count + destOffset;
  return status;
}

namespace {

// Clamps instead of casting, because a cast would wrap: a length of 65536 would be stored as 0.
void PutLengthWord(void* dest, int32_t length) {
  if (length < 0) length = 0;
  if (length > 0xFFFF) length = 0xFFFF;
  Put<uint16_t>(dest, static_cast<uint16_t>(length));
}

}  // namespace

// The destination starts with a length word and the data follows at ValueLenSize. Offsets and
// lengths count data bytes and leave that header out, so the buffer must be ValueLenSize bytes
// larger than destLen.
CS DataConverters::InternalCopyToVarBytes(const void* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* dest, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csBinaryTruncated,
                count, status))
    return status;
  if (count > 0)
    std::memcpy(BytePtr(dest, ValueLenSize + destOffset), BytePtr(source, sourceOffset),
                static_cast<size_t>(count));
  // The length covers the prefix as well, so a value written in pieces has a correct total after
  // each piece. The first destOffset bytes must already be in place.
  PutLengthWord(dest, destOffset + count);
  destLen = count + destOffset;
  return status;
}

CS DataConverters::InternalCopyToExtBytes(TStringHeap* heap, const void* source, int32_t sourceOffset,
                                           int32_t& sourceLen, void* dest, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csBinaryTruncated,
                count, status))
    return status;
  if (count >= 0) {
    // One byte more than the data is allocated and set to zero below. It is not counted in
    // destLen.
    uint8_t* buf = ReplaceHeapBuffer(heap, dest, destOffset + count + 1, destOffset > 0 ? destOffset : 0);
    if (count > 0) std::memcpy(buf + destOffset, BytePtr(source, sourceOffset), static_cast<size_t>(count));
    buf[destOffset + count] = 0;
  }
  destLen = count + destOffset;
  return status;
}

CS DataConverters::InternalCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                              int32_t sourceOffset, int32_t& sourceLen, void* dest,
                                              int32_t destOffset, int32_t& destLen,
                                              bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanCopy(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csBinaryTruncated,
                count, status))
    return status;
  if (count >= 0) {
    // Passing ValueLenSize as the last argument makes the old prefix move from behind the old
    // header to behind the new one.
    uint8_t* buf = ReplaceHeapBuffer(heap, dest, destOffset + count + ValueLenSize,
                                     destOffset > 0 ? destOffset : 0, ValueLenSize);
    // Has to follow ReplaceHeapBuffer, which does not carry the old length word over into the new
    // buffer.
    PutLengthWord(buf, destOffset + count);
    if (count > 0)
      std::memcpy(buf + ValueLenSize + destOffset, BytePtr(source, sourceOffset), static_cast<size_t>(count));
  }
  destLen = count + destOffset;
  return status;
}

CS DataConverters::InternalExactCopyToBytes(const void* source, int32_t& sourceLen, void* dest,
                                             int32_t& destLen, bool ignoreErrors) {
  return InternalCopyToBytes(source, 0, sourceLen, dest, 0, destLen, ignoreErrors);
}

CS DataConverters::InternalExactCopyToVarBytes(const void* source, int32_t& sourceLen, void* dest,
                                                int32_t& destLen, bool ignoreErrors) {
  return InternalCopyToVarBytes(source, 0, sourceLen, dest, 0, destLen, ignoreErrors);
}

CS DataConverters::InternalExactCopyToExtBytes(TStringHeap* heap, const void* source,
                                                int32_t& sourceLen, void* dest, int32_t& destLen,
                                                bool ignoreErrors) {
  return InternalCopyToExtBytes(heap, source, 0, sourceLen, dest, 0, destLen, ignoreErrors);
}

CS DataConverters::InternalExactCopyToExtVarBytes(TStringHeap* heap, const void* source,
                                                   int32_t& sourceLen, void* dest, int32_t& destLen,
                                                   bool ignoreErrors) {
  return InternalCopyToExtVarBytes(heap, source, 0, sourceLen, dest, 0, destLen, ignoreErrors);
}

// Unlike the exact copies into byte columns, both lengths must be equal here, and a shorter source
// is refused too. With ignoreErrors the common part is copied: 4 bytes into a destination of 8
// leave its last 4 as they were, and the error is still returned.
CS DataConverters::InternalExactCopyFromBytes(const void* source, int32_t sourceLen, void* dest,
                                               int32_t destLen, bool ignoreErrors) {
  if (sourceLen == destLen) {
    if (sourceLen > 0) std::memcpy(dest, source, static_cast<size_t>(sourceLen));
    return CS::csSuccess;
  }
  if (ignoreErrors) {
    const int32_t n = sourceLen < destLen ? sourceLen : destLen;
    if (n > 0) std::memcpy(dest, source, static_cast<size_t>(n));
  }
  return CS::csInvalidBinaryValue;
}

CS DataConverters::InternalExactCopyFromVarBytes(const void* source, void* dest, int32_t destLen,
                                                  bool ignoreErrors) {
  const int32_t len = Get<uint16_t>(source);
  return InternalExactCopyFromBytes(BytePtr(source, ValueLenSize), len, dest, destLen, ignoreErrors);
}

// ---- readers ------------------------------------------------------------------------------------

void DataConverters::InternalReadAStr(const void* source, int32_t len, AnsiString& str) {
  if (!source || len <= 0) {
    str.clear();
    return;
  }
  str.assign(static_cast<const char*>(source), static_cast<size_t>(len));
}

// The argument is the address of a slot that holds the pointer to the text. An empty slot gives an
// empty string, because InternalReadAStr checks for null.
void DataConverters::InternalReadExtAStr(const void* sourceVar, int32_t len, AnsiString& str) {
  InternalReadAStr(GetUnalignedPtr(sourceVar), len, str);
}

void DataConverters::InternalReadWStr(const void* source, int32_t len, WideString& str) {
  str.clear();
  if (!source || len <= 0) return;
  // The length is in UTF-16 units, so twice as many bytes are copied. Using memcpy avoids any
  // alignment demand on the source.
  str.resize(static_cast<size_t>(len));
  std::memcpy(str.data(), source, 2 * static_cast<size_t>(len));
}

void DataConverters::InternalReadExtWStr(const void* sourceVar, int32_t len, WideString& str) {
  InternalReadWStr(GetUnalignedPtr(sourceVar), len, str);
}

// Binary data as text keeps every byte (a BINARY column's zero padding
// included) and reads each byte as one character: nothing is lost and no
// byte pair is taken for a UTF-16 unit.
void DataConverters::InternalBytesToAStr(const void* source, int32_t& len, AnsiString& str) {
  InternalReadAStr(source, len, str);
  if (len < 0) len = 0;
}

// Each byte is widened to one UTF-16 unit, so byte E9 becomes U+00E9 and the character count
// equals the byte count. A negative len is returned as 0.
void DataConverters::InternalBytesToWStr(const void* source, int32_t& len, WideString& str) {
  str.clear();
  if (len <= 0) {
    len = 0;
    return;
  }
  const auto* b = static_cast<const uint8_t*>(source);
  str.assign(b, b + len);
}

void DataConverters::InternalVarBytesToAStr(const void* source, AnsiString& str, int32_t& len) {
  len = Get<uint16_t>(source);
  InternalReadAStr(BytePtr(source, ValueLenSize), len, str);
}

// The length comes from the header word and is returned in len; as bytes and characters correspond
// one to one, it serves for both.
void DataConverters::InternalVarBytesToWStr(const void* source, WideString& str, int32_t& len) {
  const int32_t bytes = Get<uint16_t>(source);
  const auto* b = BytePtr(source, ValueLenSize);
  str.assign(b, b + bytes);
  len = bytes;
}

// Copies the value in its native binary form, at the width of its variant type. Empty and Null
// succeed with no bytes, which the caller cannot tell from an empty byte array. Types without a
// case return csInvalidDataMapping, with data already cleared.
CS DataConverters::InternalVariantToBytes(const Variant& value, TBytes& data) {
  data.clear();
  auto put = [&data](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    data.assign(b, b + n);
  };
  const TVarType t = value.VarType();
  // Arrays are handled before the switch, whose cases cover single values. Byte arrays are the one
  // kind accepted.
  if (value.IsArray()) {
    if (!value.IsByteArray()) return CS::csInvalidDataMapping;
    data = VarToBytes(value);
    return CS::csSuccess;
  }
  switch (t) {
    case varEmpty:
    case varNull: return CS::csSuccess;
    case varSmallint: { const int16_t v = static_cast<int16_t>(value.AsInteger()); put(&v, 2); return CS::csSuccess; }
    case varWord: { const uint16_t v = static_cast<uint16_t>(value.AsInteger()); put(&v, 2); return CS::csSuccess; }
    case varInteger: { const int32_t v = value.AsInteger(); put(&v, 4); return CS::csSuccess; }
    case varLongWord: { const uint32_t v = static_cast<uint32_t>(value.AsInt64()); put(&v, 4); return CS::csSuccess; }
    case varSingle: { const float v = value.AsSingle(); put(&v, 4); return CS::csSuccess; }
    case varDouble:
    case varDate: { const double v = value.RawDouble(); put(&v, 8); return CS::csSuccess; }
    case varCurrency: { const int64_t v = value.AsCurrency(); put(&v, 8); return CS::csSuccess; }
    case varInt64: { const int64_t v = value.AsInt64(); put(&v, 8); return CS::csSuccess; }
    case varUInt64: { const uint64_t v = value.AsUInt64(); put(&v, 8); return CS::csSuccess; }
    // A boolean becomes a single byte, FF or 00, and not the 16-bit word that the boolean columns
    // use.
    case varBoolean: { const uint8_t v = value.AsBoolean() ? 0xFF : 0; put(&v, 1); return CS::csSuccess; }
    case varShortInt: { const int8_t v = static_cast<int8_t>(value.AsInteger()); put(&v, 1); return CS::csSuccess; }
    case varByte: { const uint8_t v = static_cast<uint8_t>(value.AsInteger()); put(&v, 1); return CS::csSuccess; }
    case varOleStr:
    case varUString: {
      // The characters and their terminator, counted in UTF-16 units.
      const WideString& w = value.RawWide();
      put(w.c_str(), 2 * (w.size() + 1));
      return CS::csSuccess;
    }
    case varString: {
      const AnsiString& a = value.RawAnsi();
      // The terminator is included, as in the wide case: "ab" gives 3 bytes here and 6 as wide
      // text.
      put(a.c_str(), a.size() + 1);
      return CS::csSuccess;
    }
    default: return CS::csInvalidDataMapping;
  }
}

// ---- blobs ---------------------------------------------------------------------------------------

namespace {

// The limit rule of the blob writers; returns false for an early failure.
bool PlanBlobWrite(int32_t sourceOffset, int32_t& sourceLen, int32_t destOffset, int32_t& destLen,
                   bool ignoreErrors, CS failStatus, int32_t& count, CS& status) {
  sourceLen -= sourceOffset;
  // A blob grows as needed, so a destLen of zero or less means that no limit was given. A positive
  // one is a limit on the whole value, of which the part before destOffset is already used: limit
  // 100 at offset 40 leaves 60.
  bool limited = destLen > 0;
  if (limited) destLen -= destOffset;
  if (!limited || destLen <= 0 || destLen >= sourceLen) {
    count = sourceLen;
    status = CS::csSuccess;
    return true;
  }
  status = failStatus;
  if (!ignoreErrors) return false;
  count = destLen;
  return true;
}

}  // namespace

CS DataConverters::InternalCopyToBlob(const void* source, int32_t sourceOffset, int32_t& sourceLen,
                                       TBlob* blob, int32_t destOffset, int32_t& destLen,
                                       bool ignoreErrors) {
  CheckBlob(blob);
  int32_t count;
  CS status;
  if (!PlanBlobWrite(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csBinaryTruncated,
                     count, status))
    return status;
  // Comes after the plan, so a refused copy leaves the blob as it was, and before Clear and Write,
  // which change its content.
  blob->EnableRollback();
  // Offset 0 starts a new value and drops the old content; otherwise a shorter value would keep
  // the tail of the longer one. Other offsets continue the present value.
  if (destOffset == 0) blob->Clear();
  if (count > 0)
    blob->Write(static_cast<uint32_t>(destOffset), static_cast<uint32_t>(count), BytePtr(source, sourceOffset));
  destLen = count + destOffset;
  return status;
}

CS DataConverters::InternalExactCopyToBlob(const void* source, int32_t& sourceLen, TBlob* blob,
                                            int32_t& destLen, bool ignoreErrors) {
  return InternalCopyToBlob(source, 0, sourceLen, blob, 0, destLen, ignoreErrors);
}

CS DataConverters::InternalAStrToMemo(const AnsiString& str, int32_t sourceOffset, int32_t& sourceLen,
                                       TBlob* blob, int32_t destOffset, int32_t& destLen,
                                       bool ignoreErrors) {
  CheckBlob(blob);
  // The length is taken from the string, so whatever the caller passes in sourceLen is
  // overwritten.
  sourceLen = Len(str);
  int32_t count;
  CS status;
  if (!PlanBlobWrite(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csStringTruncated,
                     count, status))
    return status;
  blob->EnableRollback();
  if (destOffset == 0) blob->Clear();
  // The character width is fixed while the blob is empty. A later piece has to match it, since
  // single-byte text appended to UTF-16 data would make the whole value unreadable; a mismatch is
  // treated as a programming error.
  if (blob->GetSize() == 0)
    blob->SetIsUnicode(false);
  else if (blob->IsUnicode())
    AssertionFailed(kModuleName, __LINE__);
  if (count > 0)
    blob->Write(static_cast<uint32_t>(destOffset), static_cast<uint32_t>(count), str.data() + sourceOffset);
  destLen = count + destOffset;
  return status;
}

// Offsets, lengths and the limit are in UTF-16 units, while the blob counts bytes. The doubling
// happens at the Write call and nowhere else.
CS DataConverters::InternalWStrToWideMemo(const WideString& str, int32_t sourceOffset,
                                           int32_t& sourceLen, TBlob* blob, int32_t destOffset,
                                           int32_t& destLen, bool ignoreErrors, bool checkUnicode) {
  CheckBlob(blob);
  sourceLen = static_cast<int32_t>(str.size());
  int32_t count;
  CS status;
  if (!PlanBlobWrite(sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, CS::csStringTruncated,
                     count, status))
    return status;
  blob->EnableRollback();
  if (destOffset == 0) blob->Clear();
  // With checkUnicode off, the blob's own flag is neither set nor tested, and the caller answers
  // for the content being UTF-16.
  if (checkUnicode) {
    if (blob->GetSize() == 0)
      blob->SetIsUnicode(true);
    else if (!blob->IsUnicode())
      AssertionFailed(kModuleName, __LINE__);
  }
  if (count > 0)
    blob->Write(static_cast<uint32_t>(destOffset) * 2, static_cast<uint32_t>(count) * 2,
                str.data() + sourceOffset);
  destLen = count + destOffset;
  return status;
}

CS DataConverters::InternalExactCopyFromBlob(TBlob* blob, void* dest, int32_t destLen, bool ignoreErrors) {
  CheckBlob(blob);
  const int64_t size = blob->GetSize();
  // An empty blob is accepted for any destLen and reads as zeros, so the size check below applies
  // to blobs with content.
  if (size == 0) {
    if (dest && destLen > 0) std::memset(dest, 0, static_cast<size_t>(destLen));
    return CS::csSuccess;
  }
  if (size == destLen) {
    ReadBlob(blob, 0, destLen, dest);
    return CS::csSuccess;
  }
  // Reads the smaller of the two sizes. When the blob is the shorter one, the end of dest keeps
  // its previous bytes, unlike the zero fill for an empty blob.
  if (ignoreErrors) ReadBlob(blob, 0, static_cast<int32_t>(size < destLen ? size : destLen), dest);
  return CS::csInvalidBlobValue;
}

CS DataConverters::InternalCopyFromBlobToBytes(TBlob* blob, int32_t sourceOffset, int32_t& sourceLen,
                                                void* dest, int32_t destOffset, int32_t& destLen,
                                                bool ignoreErrors) {
  int32_t count;
  CS status;
  // On a refused read destLen keeps its old value, but sourceLen already tells how many bytes the
  // blob holds behind the offset.
  if (!PlanBlobRead(blob, sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, count, status))
    return status;
  if (count > 0) ReadBlob(blob, sourceOffset, count, BytePtr(dest, destOffset));
  destLen = destOffset + count;
  return status;
}

CS DataConverters::InternalCopyFromBlobToVarBytes(TBlob* blob, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* dest, int32_t destOffset,
                                                   int32_t& destLen, bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanBlobRead(blob, sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, count, status))
    return status;
  if (count >= 0) {
    // Written for a count of 0 too, so that an empty read leaves a valid length and not the one of
    // the previous value.
    PutLengthWord(dest, destOffset + count);
    if (count > 0) ReadBlob(blob, sourceOffset, count, BytePtr(dest, ValueLenSize + destOffset));
  }
  destLen = destOffset + count;
  return status;
}

CS DataConverters::InternalCopyFromBlobToExtBytes(TStringHeap* heap, TBlob* blob, int32_t sourceOffset,
                                                   int32_t& sourceLen, void* dest, int32_t destOffset,
                                                   int32_t& destLen, bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanBlobRead(blob, sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, count, status))
    return status;
  if (count >= 0) {
    // Sized to the data exactly: unlike InternalCopyToExtBytes, this path adds no zero byte behind
    // it.
    uint8_t* buf = ReplaceHeapBuffer(heap, dest, destOffset + count, destOffset > 0 ? destOffset : 0);
    if (buf && count > 0) ReadBlob(blob, sourceOffset, count, buf + destOffset);
  }
  destLen = destOffset + count;
  return status;
}

CS DataConverters::InternalCopyFromBlobToExtVarBytes(TStringHeap* heap, TBlob* blob,
                                                      int32_t sourceOffset, int32_t& sourceLen,
                                                      void* dest, int32_t destOffset, int32_t& destLen,
                                                      bool ignoreErrors) {
  int32_t count;
  CS status;
  if (!PlanBlobRead(blob, sourceOffset, sourceLen, destOffset, destLen, ignoreErrors, count, status))
    return status;
  if (count >= 0) {
    uint8_t* buf = ReplaceHeapBuffer(heap, dest, destOffset + count + ValueLenSize,
                                     destOffset > 0 ? destOffset : 0, ValueLenSize);
    // Follows the buffer exchange because the old header is not copied. The length stands for the
    // kept prefix plus the bytes now read.
    PutLengthWord(buf, destOffset + count);
    if (count > 0) ReadBlob(blob, sourceOffset, count, buf + ValueLenSize + destOffset);
  }
  destLen = destOffset + count;
  return status;
}

// Reads from sourceOffset to the end or as far as the destination allows. There is no ignoreErrors
// here: the text is cut and csStringTruncated returned, and sourceLen still gives the full
// remaining length.
CS DataConverters::InternalMemoToAStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                       int32_t destOffset, int32_t destLen, AnsiString& str) {
  CheckBlob(blob);
  if (blob->IsUnicode()) AssertionFailed(kModuleName, __LINE__);
  sourceLen = static_cast<int32_t>(blob->GetSize()) - sourceOffset;
  const int32_t room = destLen - destOffset;
  int32_t n = sourceLen;
  CS status = CS::csSuccess;
  // A room of -1 stands for no limit and skips the cut.
  if (room != -1 && room < sourceLen) {
    n = room;
    status = CS::csStringTruncated;
  }
  str.clear();
  if (n > 0) {
    str.resize(static_cast<size_t>(n));
    ReadBlob(blob, sourceOffset, n, str.data());
  }
  // str already begins at the requested position, so the offset is reset; a writer that applied it
  // again would skip text twice.
  sourceOffset = 0;
  return status;
}

CS DataConverters::InternalWideMemoToWStr(TBlob* blob, int32_t& sourceOffset, int32_t& sourceLen,
                                           int32_t destOffset, int32_t destLen, WideString& str,
                                           bool checkUnicode) {
  CheckBlob(blob);
  if (checkUnicode && !blob->IsUnicode()) AssertionFailed(kModuleName, __LINE__);
  // The size is halved because everything here counts UTF-16 units. The ReadBlob call below turns
  // position and count back into bytes.
  sourceLen = static_cast<int32_t>(blob->GetSize() / 2) - sourceOffset;
  const int32_t room = destLen - destOffset;
  int32_t n = sourceLen;
  CS status = CS::csSuccess;
  if (room != -1 && room < sourceLen) {
    n = room;
    status = CS::csStringTruncated;
  }
  str.clear();
  if (n > 0) {
    str.resize(static_cast<size_t>(n));
    ReadBlob(blob, sourceOffset * 2, n * 2, str.data());
  }
  sourceOffset = 0;
  return status;
}

// The blob converts its whole content, so offsets and destination length are not applied, and
// truncation is left to whoever writes str. sourceLen is the length after conversion, which need
// not equal the stored byte count.
CS DataConverters::InternalMemoToWStr(TBlob* blob, int32_t& /*sourceOffset*/, int32_t& sourceLen,
                                       int32_t /*destOffset*/, int32_t /*destLen*/, WideString& str,
                                       bool checkUnicode) {
  CheckBlob(blob);
  if (!checkUnicode) AssertionFailed(kModuleName, __LINE__);
  str = blob->AsWideString();
  sourceLen = static_cast<int32_t>(str.size());
  return CS::csSuccess;
}

CS DataConverters::InternalWideMemoToAStr(TBlob* blob, int32_t& /*sourceOffset*/, int32_t& sourceLen,
                                           int32_t /*destOffset*/, int32_t /*destLen*/, AnsiString& str,
                                           bool checkUnicode) {
  CheckBlob(blob);
  // The conversion depends on the blob knowing its own character width, so a caller that has
  // switched that check off must not come here.
  if (!checkUnicode) AssertionFailed(kModuleName, __LINE__);
  str = blob->AsAnsiString();
  sourceLen = Len(str);
  return CS::csSuccess;
}

// ---- narrowing ---------------------------------------------------------------------------------

CS DataConverters::InternalInt32ToInt8(int32_t v, void* d, bool i) { return Narrow<int8_t>(v, d, i); }
CS DataConverters::InternalInt64ToInt8(int64_t v, void* d, bool i) { return Narrow<int8_t>(v, d, i); }
CS DataConverters::InternalInt32ToUInt8(int32_t v, void* d, bool i) { return Narrow<uint8_t>(v, d, i); }
CS DataConverters::InternalInt64ToUInt8(int64_t v, void* d, bool i) { return Narrow<uint8_t>(v, d, i); }
CS DataConverters::InternalInt32ToInt16(int32_t v, void* d, bool i) { return Narrow<int16_t>(v, d, i); }
CS DataConverters::InternalInt64ToInt16(int64_t v, void* d, bool i) { return Narrow<int16_t>(v, d, i); }
CS DataConverters::InternalInt32ToUInt16(int32_t v, void* d, bool i) { return Narrow<uint16_t>(v, d, i); }
CS DataConverters::InternalInt64ToUInt16(int64_t v, void* d, bool i) { return Narrow<uint16_t>(v, d, i); }
CS DataConverters::InternalInt64ToInt32(int64_t v, void* d, bool i) { return Narrow<int32_t>(v, d, i); }
CS DataConverters::InternalInt64ToUInt32(int64_t v, void* d, bool i) { return Narrow<uint32_t>(v, d, i); }
// The width is the same but the sign is not: negative values are out of range and clamp to 0,
// while values from 0 up pass unchanged.
CS DataConverters::InternalInt32ToUInt32(int32_t v, void* d, bool i) { return Narrow<uint32_t>(v, d, i); }
CS DataConverters::InternalInt32ToUInt64(int32_t v, void* d, bool i) { return Narrow<uint64_t>(v, d, i); }
CS DataConverters::InternalInt64ToUInt64(int64_t v, void* d, bool i) { return Narrow<uint64_t>(v, d, i); }
CS DataConverters::InternalUInt64ToInt8(uint64_t v, void* d, bool i) { return Narrow<int8_t>(v, d, i); }
CS DataConverters::InternalUInt64ToUInt8(uint64_t v, void* d, bool i) { return Narrow<uint8_t>(v, d, i); }
CS DataConverters::InternalUInt64ToInt16(uint64_t v, void* d, bool i) { return Narrow<int16_t>(v, d, i); }
CS DataConverters::InternalUInt64ToUInt16(uint64_t v, void* d, bool i) { return Narrow<uint16_t>(v, d, i); }
CS DataConverters::InternalUInt64ToInt32(uint64_t v, void* d, bool i) { return Narrow<int32_t>(v, d, i); }
CS DataConverters::InternalUInt64ToUInt32(uint64_t v, void* d, bool i) { return Narrow<uint32_t>(v, d, i); }
// Values above INT64_MAX are out of range and clamp to it instead of turning negative.
CS DataConverters::InternalUInt64ToInt64(uint64_t v, void* d, bool i) { return Narrow<int64_t>(v, d, i); }

// Float steps have no ignoreErrors switch: v is set on each path, and the caller judges the
// status. Widening a float or double to Extended loses nothing, so all three source types share
// one rule.
CS DataConverters::InternalSingleToInt64(const void* s, int64_t& v) { return FloatToInt64Step(Get<float>(s), v); }
CS DataConverters::InternalFloatToInt64(const void* s, int64_t& v) { return FloatToInt64Step(Get<double>(s), v); }
CS DataConverters::InternalExtendedToInt64(const void* s, int64_t& v) { return FloatToInt64Step(ReadExtended(s), v); }
CS DataConverters::InternalSingleToUInt64(const void* s, uint64_t& v) { return FloatToUInt64Step(Get<float>(s), v); }
CS DataConverters::InternalFloatToUInt64(const void* s, uint64_t& v) { return FloatToUInt64Step(Get<double>(s), v); }
CS DataConverters::InternalExtendedToUInt64(const void* s, uint64_t& v) { return FloatToUInt64Step(ReadExtended(s), v); }

// The source counts ten-thousandths. Division goes toward zero, so -15000, which is -1.5, gives -1
// with csFractionTruncated.
CS DataConverters::InternalBCDToInt64(const void* source, int64_t& value) {
  const int64_t v = Get<int64_t>(source);
  value = v / 10000;
  return v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
}

CS DataConverters::InternalBCDToUInt64(const void* source, uint64_t& value) {
  const int64_t v = Get<int64_t>(source);
  // Tested before the division, which would turn -5000 (-0.5) into 0 and hide that the value is
  // negative.
  if (v < 0) {
    value = 0;
    return CS::csValueOutOfRange;
  }
  value = static_cast<uint64_t>(v / 10000);
  return v % 10000 != 0 ? CS::csFractionTruncated : CS::csSuccess;
}

CS DataConverters::InternalFmtBCDToInt64(const void* source, int64_t& value) {
  const TBcd bcd = Get<TBcd>(source);
  if (!TryBcdToInt64(bcd, value)) {
    // Saturates at the bound on the side of the sign, whereas FloatToInt64Step returns 0 for
    // values out of range.
    value = bcd.IsNegative() ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return CS::csValueOutOfRange;
  }
  return IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
}

CS DataConverters::InternalFmtBCDToUInt64(const void* source, uint64_t& value) {
  const TBcd bcd = Get<TBcd>(source);
  if (!TryBcdToUInt64(bcd, value)) {
    value = bcd.IsNegative() ? 0 : std::numeric_limits<uint64_t>::max();
    return CS::csValueOutOfRange;
  }
  return IsBCDInt(bcd) ? CS::csSuccess : CS::csFractionTruncated;
}

// ---- into dtBCD and TBcd -----------------------------------------------------------------------

CS DataConverters::WriteInt64AsBCD(int64_t value, void* dest, int32_t precision, int32_t scale,
                                    bool ignoreErrors) {
  // Only scales 0 to 3 need the check: the stored integer has four decimals, so a scale of 4 or
  // more can lose nothing. Precision serves to switch the check on for scale 0; with both at 0 the
  // column counts as unconstrained.
  if ((precision > 0 || scale > 0) && scale >= 0 && scale <= 3) {
    const int64_t unit = DecValue[static_cast<size_t>(scale)];
    if (value % unit != 0) {
      if (!ignoreErrors) return CS::csInvalidValueScale;
      // Integer division followed by multiplication cuts toward zero to the nearest multiple of
      // unit. The scale error is returned although a value was written.
      Put<int64_t>(dest, unit * (value / unit));
      return CS::csInvalidValueScale;
    }
  }
  Put<int64_t>(dest, value);
  return CS::csSuccess;
}

CS DataConverters::WriteUInt64AsBCD(uint64_t value, void* dest, int32_t precision, int32_t scale,
                                     bool ignoreErrors) {
  // The scaled type is signed: a larger count cannot be held.
  if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    if (ignoreErrors) WriteInt64AsBCD(std::numeric_limits<int64_t>::max(), dest, precision, scale, true);
    return CS::csValueOutOfRange;
  }
  return WriteInt64AsBCD(static_cast<int64_t>(value), dest, precision, scale, ignoreErrors);
}

namespace {

// Splits the value into whole part and fraction, so that the whole part can be scaled in exact
// integer arithmetic. NaN is handled first, because it would pass the limit comparison and reach
// the integer casts.
CS FloatToScaledBCD(Extended value, void* dest, int32_t precision, int32_t scale, bool ignoreErrors,
                    bool currency) {
  // The largest whole number that still fits an int64_t when multiplied by 10000, since INT64_MAX
  // / 10000 is 922337203685477.
  const Extended limit = 922337203685477.0L;
  CS status = CS::csSuccess;
  if (std::isnan(value)) {
    if (ignoreErrors) Put<int64_t>(dest, 0);
    return CS::csValueOutOfRange;
  }
  if (value < -limit || value > limit) {
    status = CS::csValueOutOfRange;
    if (!ignoreErrors) return status;
    value = value < 0 ? -limit : limit;
  }
  const Extended ip = std::trunc(value);
  // Takes the fraction to eight decimals, rounded, so tiny binary errors vanish. The upper four
  // digits are kept and the lower four decide about loss: 1.23456 gives t = 23456000, which splits
  // into 2345 and a rest of 6000.
  const int64_t t = std::llround((value - ip) * 100000000.0L);
  // Currency tolerates a rest of up to 900 in the lower four digits. 1.23450005 leaves a rest of
  // 5, which is accepted for currency and reported as truncation otherwise.
  const bool dropped = currency ? (t < 0 ? -t : t) % 10000 > 900 : t % 10000 != 0;
  if (dropped && status == CS::csSuccess) {
    status = CS::csFractionTruncated;
    if (!ignoreErrors) return status;
  }
  // A fraction that was rounded up to 1 carries over by itself: 1.999999999 has t = 100000000, so
  // 10000 + 10000 gives 20000, which is 2.
  const int64_t scaled = static_cast<int64_t>(ip) * 10000 + t / 10000;
  const CS w = DataConverters::WriteInt64AsBCD(scaled, dest, precision, scale, ignoreErrors);
  // The earlier status wins, so a clamped or truncated value is not reported as a mere scale
  // problem.
  return status != CS::csSuccess ? status : w;
}

}  // namespace

CS DataConverters::InternalExtendedToBCD(Extended value, void* dest, int32_t precision, int32_t scale,
                                          bool ignoreErrors) {
  return FloatToScaledBCD(value, dest, precision, scale, ignoreErrors, false);
}

CS DataConverters::InternalCurrencyToBCD(Extended value, void* dest, int32_t precision, int32_t scale,
                                          bool ignoreErrors) {
  return FloatToScaledBCD(value, dest, precision, scale, ignoreErrors, true);
}

CS DataConverters::InternalFmtBCDToBCDAsInt64(const TBcd& bcd, void* dest, int32_t precision,
                                               int32_t scale, bool ignoreErrors) {
  TBcd v = bcd;
  CS status = CS::csSuccess;
  if (GetBCDScale(v) > 4) {
    status = CS::csFractionTruncated;
    if (!ignoreErrors) return status;
    // Places in front of the point stay, and four places behind it are kept: 123.45678 has 8
    // digits with 5 places, so 3 whole digits remain and the target has 7 digits. A pure fraction
    // still gets one whole digit.
    int intDigits = v.Precision - v.Places();
    if (intDigits < 1) intDigits = 1;
    TBcd cut{};
    NormalizeBCD(v, cut, intDigits + 4, 4);  // false only tells that digits were cut
    v = cut;
  }
  // value x 10000, exactly: every digit down to the fourth place.
  const int places = v.Places();
  const int intDigits = v.Precision - places;
  // The magnitude is held at 2^64 at most, so the next step of times ten plus a digit cannot wrap
  // in 128 bits.
  unsigned __int128 mag = 0;
  const unsigned __int128 cap = static_cast<unsigned __int128>(1) << 64;
  bool overflow = false;
  for (int k = 0; k < v.Precision && k < intDigits + 4; ++k) {
    mag = mag * 10 + v.Digit(k);
    if (mag > cap) overflow = true, mag = cap;
  }
  // Supplies the missing decimals. 1.5 has one place, so 15 is multiplied by ten three times and
  // becomes 15000.
  for (int k = places; k < 4; ++k) {
    mag *= 10;
    if (mag > cap) overflow = true, mag = cap;
  }
  // A negative zero is treated as plain zero.
  const bool neg = v.IsNegative() && mag != 0;
  int64_t scaled;
  if (!neg && mag > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max())) overflow = true;
  // Magnitude 2^63 is allowed for negative values, as it is exactly the smallest int64_t. The
  // negation below is therefore done unsigned.
  if (neg && mag > static_cast<unsigned __int128>(1) << 63) overflow = true;
  if (overflow) {
    if (status == CS::csSuccess) status = CS::csValueOutOfRange;
    scaled = neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  } else {
    const uint64_t m = static_cast<uint64_t>(mag);
    scaled = neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
  }
  const CS w = WriteInt64AsBCD(scaled, dest, precision, scale, ignoreErrors);
  return status != CS::csSuccess ? status : w;
}

CS DataConverters::InternalBCDToFmtBCD(const TBcd& bcd, void* dest, int32_t precision, int32_t scale,
                                        bool ignoreErrors) {
  // Neither precision nor scale given means no constraint, and the value is copied as it is.
  if (precision <= 0 && scale <= 0) {
    Put<TBcd>(dest, bcd);
    return CS::csSuccess;
  }
  TBcd v = bcd;
  CS status = CS::csSuccess;
  int p = GetBCDPrecision(v);
  const int s = GetBCDScale(v);
  // The scale is applied before the precision, because removing fraction digits lowers the digit
  // count that is compared next.
  if (scale >= 0 && scale < s) {
    status = CS::csInvalidValueScale;
    if (!ignoreErrors) return status;
    // Keeps the whole digits and the permitted places: 123.456 has p = 6 and s = 3, so scale 1
    // gives np = 4.
    int np = p - s + scale;
    if (np < 1) np = 1;
    TBcd cut{};
    NormalizeBCD(v, cut, np, scale);
    v = cut;
    p = GetBCDPrecision(v);
  }
  if (precision >= 0 && precision < p) {
    // Replaces a scale error found above, since a value that does not fit is the graver result.
    status = CS::csValueOutOfRange;
    if (!ignoreErrors) return status;
    if (precision == 0) {
      v = BcdZero();
    } else {
      // Builds the largest number the column can hold, with the sign of the value. Precision 5 and
      // scale 2 give "999.99". The text uses the default separator because it is parsed back with
      // the same settings.
      AnsiString text = v.IsNegative() ? "-" : "";
      text += scale >= precision ? AnsiString("0") : AnsiString(static_cast<size_t>(precision - scale), '9');
      if (scale > 0) {
        text += FormatSettings().DecimalSeparator;
        text.append(static_cast<size_t>(scale), '9');
      }
      TBcd big{};
      if (TryStrToBcd(text, big, FormatSettings())) v = big;
    }
  }
  Put<TBcd>(dest, v);
  return status;
}

// ---- plain copies -------------------------------------------------------------------------------

CS DataConverters::CopyByte(TConvertInfo& info) {
  // The plain copies move raw bytes of a fixed width without interpreting them, so types of equal
  // size can share one. memcpy keeps them independent of alignment.
  std::memcpy(info.Dest, info.Source, 1);
  return CS::csSuccess;
}
CS DataConverters::CopyInt16(TConvertInfo& info) {
  std::memcpy(info.Dest, info.Source, 2);
  return CS::csSuccess;
}
CS DataConverters::CopyInt32(TConvertInfo& info) {
  std::memcpy(info.Dest, info.Source, 4);
  return CS::csSuccess;
}
CS DataConverters::CopyInt64(TConvertInfo& info) {
  std::memcpy(info.Dest, info.Source, 8);
  return CS::csSuccess;
}
CS DataConverters::CopyPtr(TConvertInfo& info) {
  // Copies the pointer and not what it points to; afterwards both slots refer to the same memory.
  std::memcpy(info.Dest, info.Source, sizeof(void*));
  return CS::csSuccess;
}

}  // namespace ombrix
