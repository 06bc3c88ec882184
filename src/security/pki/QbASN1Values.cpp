// The value conversions of the ASN.1 codec: content octets to program values
// and back. The reader checks every position and size against the stream
// before it reads, and refuses content that does not form a value of its
// type (broken UTF-8, UCS-4 or UTF-16 text, non-digit times, more than seven
// unused bits, malformed object identifiers).
#include "runtime/CLRClasses.h"
#include "runtime/NXConvert.h"
#include "runtime/NXFunctionsBcd.h"
#include "security/crypto/QbErrors.h"
#include "security/pki/QbASN1.h"

namespace ombrix {

namespace {

using DT = TQbASN1DataType;

// Both helpers raise and never return, so the checks below need no return after them. BadData
// mostly answers content octets that break their encoding, CannotConvert a type, length or value
// the conversion does not take.
[[noreturn]] void BadData() { RaiseQbError(TQbErrorCode::seWrongDataFormat); }
[[noreturn]] void CannotConvert() { RaiseQbError(TQbErrorCode::seCannotConvert); }

// The reader and the writer both use this list to decide which types hold plain text octets.
// UTF8String stays out because its content is validated separately; a type missing here falls
// through to the hexadecimal form in GetAsString and SetAsString.
bool IsEightBitString(DT t) {
  switch (t) {
    case DT::dtNumericString:
    case DT::dtPrintableString:
    case DT::dtTeletexString:
    case DT::dtVideotexString:
    case DT::dtIA5String:
    case DT::dtGraphicString:
    case DT::dtVisibleString:
    case DT::dtGeneralString:
      return true;
    default:
      return false;
  }
}

// Limit in octets, applied both when decoding and when encoding, so EncodeOID never produces
// content too long for DecodeOID.
constexpr size_t kMaxOidContent = 128;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const TBytes& b) {
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int n;
    uint32_t cp;
    // Leads C0 and C1 could only start overlong forms of ASCII, and F5 upwards would exceed
    // U+10FFFF, so both ranges fall to the final else.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead and its n continuation octets must all be present. The loop condition keeps i below
    // the size, so the subtraction cannot wrap.
    if (b.size() - i <= static_cast<size_t>(n)) return false;
    for (int k = 1; k <= n; ++k) {
      const uint8_t x = b[i + static_cast<size_t>(k)];
      if ((x & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (x & 0x3F);
    }
    // The lead octet alone does not rule out every bad form: E0 80 80 gives 0, ED A0 80 gives the
    // surrogate D800 and F4 90 80 80 gives 110000.
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += static_cast<size_t>(n) + 1;
  }
  return true;
}

WideString Ucs4ToWide(const TBytes& b) {
  // Whole groups of four octets are required, which also keeps b[i + 3] inside the buffer in the
  // loop below.
  if (b.size() % 4 != 0) BadData();
  WideString w;
  w.reserve(b.size() / 4);
  for (size_t i = 0; i < b.size(); i += 4) {
    const uint32_t cp = (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3];
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) BadData();
    if (cp >= 0x10000) {
      // Code points above FFFF become a surrogate pair. For U+1F600 the remainder is F600: its
      // upper ten bits 3D give D83D, its lower ten bits 200 give DE00.
      w.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(cp));
    }
  }
  return w;
}

TBytes WideToUcs4(const WideString& w) {
  TBytes b;
  b.reserve(w.size() * 4);
  for (size_t i = 0; i < w.size(); ++i) {
    uint32_t cp = w[i];
    // A high surrogate directly followed by a low one is joined into one code point, and the extra
    // increment steps over the second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00u);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone surrogate is replaced by U+FFFD, because Ucs4ToWide refuses surrogate code points
      // and could not read it back.
      cp = 0xFFFD;
    }
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(cp >> s));
  }
  return b;
}

WideString Utf16BeToWide(const TBytes& b) {
  // An odd count would leave half a code unit. Octets 04 16 become the single unit 0416.
  if (b.size() % 2 != 0) BadData();
  WideString w(b.size() / 2, u'\0');
  for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<char16_t>((b[2 * i] << 8) | b[2 * i + 1]);
  return w;
}

// Writes each UTF-16 code unit high octet first, with no byte order mark. A surrogate pair simply
// takes four octets.
TBytes WideToUtf16Be(const WideString& w) {
  TBytes b;
  b.reserve(w.size() * 2);
  for (char16_t c : w) {
    b.push_back(static_cast<uint8_t>(c >> 8));
    b.push_back(static_cast<uint8_t>(c));
  }
  return b;
}

AnsiString UpperHex(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AnsiString s;
  s.reserve(n * 2);
  // With n equal to 0 the pointer is never read, so the data pointer of an empty buffer may be
  // passed.
  for (size_t i = 0; i < n; ++i) {
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 15]);
  }
  return s;
}

// Pairs of hexadecimal digits, each optionally followed by " " or ":"; any
// other character counts as the digit 0; a single character left is ignored.
TBytes HexPairsToBytes(const AnsiString& text) {
  auto digit = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
  };
  TBytes out;
  size_t i = 0;
  while (i + 1 < text.size()) {
    out.push_back(static_cast<uint8_t>((digit(text[i]) << 4) | digit(text[i + 1])));
    i += 2;
    // At most one separator is skipped after each pair. "0A:1B 2" yields 0A and 1B, and the last
    // "2" is dropped for want of a partner.
    if (i < text.size() && (text[i] == ' ' || text[i] == ':')) ++i;
  }
  return out;
}

// The caller must make sure that at + count lies within b; DecodeTime does so by checking the
// length first.
int Digits(const TBytes& b, size_t at, size_t count) {
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (b[i] < '0' || b[i] > '9') BadData();
    v = v * 10 + (b[i] - '0');
  }
  return v;
}

// Fills from the right and pads with zeros, so 7 in two places gives "07". Digits beyond count are
// lost, so callers must keep value in range and not negative.
void PutDigits(AnsiString& s, int value, int count) {
  AnsiString d(static_cast<size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i) {
    d[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  s += d;
}

}  // namespace

// ---------------------------------------------------------------- reader

TBytes TQbASN1Reader::ReadRange(TStream* stream, int64_t position, int64_t count) {
  // A missing stream counts as empty content rather than an error, so the getters built on this
  // return their empty results, such as false, 0 or an empty string.
  if (!stream) return TBytes();
  if (position < 0 || count < 0) BadData();
  const int64_t size = stream->GetSize();
  // Comparing count with the remaining length avoids position + count, which could overflow. The
  // first test must come first, so that size - position is not negative.
  if (position > size || count > size - position) BadData();
  TBytes b(static_cast<size_t>(count));
  if (count > 0) {
    // The read moves the position of the caller's stream, and it is not put back.
    stream->SetPosition(position);
    stream->ReadBuffer(b.data(), count);
  }
  return b;
}

TBytes TQbASN1Reader::ReadContent(TStream* stream, const TQbLexemData& data) {
  if (!stream) return TBytes();
  // The content starts InfoSize octets after Offset. This test keeps that sum from overflowing;
  // data.Size is checked later by ReadRange.
  if (data.InfoSize < 0 || data.Offset < 0 || data.Offset > INT64_MAX - data.InfoSize) BadData();
  return ReadRange(stream, data.Offset + data.InfoSize, data.Size);
}

// Content 2A 86 48 86 F7 0D decodes to 1.2.840.113549: 2A is 42, which splits into 1 and 2, while
// 86 48 is 6 * 128 + 72 = 840.
AnsiString TQbASN1Reader::DecodeOID(const uint8_t* content, size_t size) {
  if (size == 0) return AnsiString();
  if (size > kMaxOidContent) BadData();
  AnsiString text;
  size_t i = 0;
  bool first = true;
  while (i < size) {
    // A sub-identifier in base 128 without a redundant leading octet.
    if (content[i] == 0x80) BadData();
    uint64_t v = 0;
    for (;;) {
      // Reached when the last octet still has its continuation bit set, so the sub-identifier is
      // cut off.
      if (i >= size) BadData();
      const uint8_t b = content[i++];
      // Refuses a value whose top seven bits are in use, since the next shift would push them out.
      if (v > (UINT64_MAX >> 7)) BadData();
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    if (first) {
      // The first sub-identifier packs two arcs as 40 * x + y. Everything from 80 belongs to arc
      // 2, whose second arc may exceed 39: 88 37 is 1079 and gives 2.999.
      const uint64_t x = v < 40 ? 0 : v < 80 ? 1 : 2;
      text = std::to_string(x) + "." + std::to_string(v - 40 * x);
      first = false;
    } else {
      text += "." + std::to_string(v);
    }
  }
  return text;
}

TDateTime TQbASN1Reader::DecodeTime(TQbASN1DataType type, const TBytes& c) {
  if (c.empty()) return TDateTime(0);
  const bool utc = type == DT::dtUTCTime;
  // Only YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ fit these lengths, so forms without seconds are
  // refused. The fixed length also keeps the Digits calls below in bounds.
  if (c.size() != (utc ? 13u : 15u)) CannotConvert();
  if (c.back() != 'Z') BadData();
  size_t at = 0;
  int year;
  if (utc) {
    year = Digits(c, 0, 2);
    // 49 becomes 2049 and 50 becomes 1950, the same window that SetAsDateTime accepts.
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else {
    year = Digits(c, 0, 4);
    at = 4;
  }
  const int month = Digits(c, at, 2), day = Digits(c, at + 2, 2), hour = Digits(c, at + 4, 2),
            minute = Digits(c, at + 6, 2), second = Digits(c, at + 8, 2);
  return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

TBytes TQbASN1Reader::GetAsBytes(TStream* stream, const TQbLexemData& data) {
  TBytes c = ReadContent(stream, data);
  if (data.DataType == DT::dtBit) {
    if (c.empty()) return c;
    // The first octet of a bit string counts the unused bits at the end. It is checked and then
    // dropped, so the caller does not learn the count.
    if (c[0] > 7) BadData();
    return TBytes(c.begin() + 1, c.end());
  }
  return c;
}

AnsiString TQbASN1Reader::GetAsString(TStream* stream, const TQbLexemData& data) {
  const DT t = data.DataType;
  switch (t) {
    case DT::dtBoolean:
      return GetAsBoolean(stream, data) ? "True" : "False";
    // Gives the raw content in hexadecimal, not a decimal number, so a leading sign octet stays
    // visible: 255 stored as 00 FF reads "00FF".
    case DT::dtInteger:
    case DT::dtEnumerated: {
      const TBytes c = ReadContent(stream, data);
      return UpperHex(c.data(), c.size());
    }
    case DT::dtBit: {
      const TBytes c = GetAsBytes(stream, data);
      return UpperHex(c.data(), c.size());
    }
    case DT::dtNull:
      return AnsiString();
    case DT::dtObjectIdentifier:
      return GetAsOID(stream, data);
    case DT::dtUTF8String: {
      const TBytes c = ReadContent(stream, data);
      if (!IsValidUtf8(c)) BadData();
      return AnsiString(c.begin(), c.end());
    }
    case DT::dtUniversalString:
    case DT::dtBMPString:
      return WideToUtf8(GetAsWideString(stream, data));
    case DT::dtUTCTime:
    case DT::dtGeneralizedTime:
      return DateTimeToStr(GetAsDateTime(stream, data));
    default:
      if (IsEightBitString(t)) {
        const TBytes c = ReadContent(stream, data);
        return AnsiString(c.begin(), c.end());
      }
      return BytesToHexStr(ReadContent(stream, data), " ");
  }
}

WideString TQbASN1Reader::GetAsWideString(TStream* stream, const TQbLexemData& data) {
  const DT t = data.DataType;
  if (t == DT::dtUniversalString) return Ucs4ToWide(ReadContent(stream, data));
  if (t == DT::dtBMPString) return Utf16BeToWide(ReadContent(stream, data));
  if (t == DT::dtUTF8String || IsEightBitString(t)) {
    const TBytes c = ReadContent(stream, data);
    if (t == DT::dtUTF8String && !IsValidUtf8(c)) BadData();
    return Encoding::UTF8()->GetWideString(c);
  }
  // This cannot recurse without end: GetAsString calls back only for UniversalString and
  // BMPString, and both were handled above.
  return Utf8ToWide(GetAsString(stream, data));
}

bool TQbASN1Reader::GetAsBoolean(TStream* stream, const TQbLexemData& data) {
  if (data.DataType != DT::dtBoolean) CannotConvert();
  const TBytes c = ReadContent(stream, data);
  // Any nonzero first octet counts as true, not just the FF that the writer emits. Empty content
  // is false.
  return !c.empty() && c[0] != 0;
}

int64_t TQbASN1Reader::GetAsInteger(TStream* stream, const TQbLexemData& data) {
  if (data.DataType != DT::dtInteger && data.DataType != DT::dtEnumerated) CannotConvert();
  // Checked before the read, so oversized content is never loaded and the 64-bit accumulator below
  // cannot lose octets.
  if (data.Size > 8) CannotConvert();
  const TBytes c = ReadContent(stream, data);
  uint64_t v = 0;
  for (uint8_t b : c) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

TBytes TQbASN1Reader::GetAsBigInteger(TStream* stream, const TQbLexemData& data) {
  if (data.DataType != DT::dtInteger) CannotConvert();
  TBytes c = ReadContent(stream, data);
  // Strips leading zero octets but keeps the last one: 00 80 becomes 80, while a zero stays 00.
  size_t lead = 0;
  while (lead + 1 < c.size() && c[lead] == 0) ++lead;
  c.erase(c.begin(), c.begin() + static_cast<ptrdiff_t>(lead));
  return c;
}

AnsiString TQbASN1Reader::GetAsOID(TStream* stream, const TQbLexemData& data) {
  if (data.DataType != DT::dtObjectIdentifier) CannotConvert();
  // DecodeOID has the same limit, but testing here avoids reading long content from the stream
  // first.
  if (data.Size > static_cast<int64_t>(kMaxOidContent)) BadData();
  const TBytes c = ReadContent(stream, data);
  return DecodeOID(c.data(), c.size());
}

TDateTime TQbASN1Reader::GetAsDateTime(TStream* stream, const TQbLexemData& data) {
  if (data.DataType != DT::dtUTCTime && data.DataType != DT::dtGeneralizedTime) CannotConvert();
  // 15 octets is the longest form DecodeTime accepts; the exact length for the type is checked
  // there.
  if (data.Size > 15) CannotConvert();
  return DecodeTime(data.DataType, ReadContent(stream, data));
}

// ---------------------------------------------------------------- writer

TBytes TQbASN1Writer::EncodeOID(const AnsiString& oid) {
  std::vector<uint64_t> arcs(1, 0);
  for (char ch : oid) {
    if (ch == '.') {
      arcs.push_back(0);
    } else if (ch >= '0' && ch <= '9') {
      uint64_t& a = arcs.back();
      const uint64_t d = static_cast<uint64_t>(ch - '0');
      // Rearranged form of a * 10 + d <= UINT64_MAX, so that the test itself cannot overflow.
      if (a > (UINT64_MAX - d) / 10) CannotConvert();
      a = a * 10 + d;
    } else {
      CannotConvert();
    }
  }
  // The first two arcs share one sub-identifier, so a lone arc gets a second arc of 0: "2" is
  // encoded as 80, octet 50.
  if (arcs.size() == 1) arcs.push_back(0);
  // Under arcs 0 and 1 the second arc must stay below 40, or 1.40 and 2.0 would both become 80.
  // The last test leaves room for adding up to 2 * 40.
  if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40) || arcs[1] > UINT64_MAX - 80) CannotConvert();
  arcs[1] += 40 * arcs[0];
  TBytes out;
  for (size_t i = 1; i < arcs.size(); ++i) {
    // Ten groups of seven bits hold 70 bits, enough for any 64-bit arc.
    uint8_t group[10];
    int n = 0;
    uint64_t v = arcs[i];
    // Groups are collected lowest first and written out in reverse, with the high bit set on all
    // but the last: 840 gives 48, 06 and is written 86 48. Running the body once before the test
    // lets an arc of 0 yield one octet.
    do {
      group[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 0) {
      --n;
      out.push_back(static_cast<uint8_t>(group[n] | (n ? 0x80 : 0)));
    }
  }
  if (out.size() > kMaxOidContent) CannotConvert();
  return out;
}

void TQbASN1Writer::SetAsBytes(TQbLexemData& data, const TBytes& value) {
  if (data.DataType == DT::dtBit) {
    TBytes b;
    b.reserve(value.size() + 1);
    // The unused-bit count is 0 because only whole octets can be set here. An empty value still
    // yields this one octet, and GetAsBytes removes it again.
    b.push_back(0);
    b.insert(b.end(), value.begin(), value.end());
    data.Data = std::move(b);
  } else {
    data.Data = value;
  }
}

void TQbASN1Writer::SetAsString(TQbLexemData& data, const AnsiString& value) {
  const DT t = data.DataType;
  switch (t) {
    case DT::dtBoolean:
      SetAsBoolean(data, StrToBool(value));
      return;
    // The text is taken as hexadecimal content octets, matching what GetAsString returns, and not
    // as a decimal number.
    case DT::dtInteger:
    case DT::dtEnumerated:
      data.Data = HexToBytes(value);
      return;
    case DT::dtBit:
      SetAsBytes(data, HexToBytes(value));
      return;
    case DT::dtNull:
      data.Data.clear();
      return;
    case DT::dtObjectIdentifier:
      SetAsOID(data, value);
      return;
    case DT::dtUTF8String:
      data.Data.assign(value.begin(), value.end());
      return;
    case DT::dtUniversalString:
    case DT::dtBMPString:
      SetAsWideString(data, Utf8ToWide(value));
      return;
    case DT::dtUTCTime:
    case DT::dtGeneralizedTime:
      SetAsDateTime(data, StrToDateTime(value));
      return;
    default:
      if (IsEightBitString(t))
        data.Data = Encoding::Default()->GetBytes(value);
      else
        data.Data = HexPairsToBytes(value);
      return;
  }
}

void TQbASN1Writer::SetAsWideString(TQbLexemData& data, const WideString& value) {
  const DT t = data.DataType;
  if (t == DT::dtUniversalString) {
    data.Data = WideToUcs4(value);
  } else if (t == DT::dtBMPString) {
    data.Data = WideToUtf16Be(value);
  } else if (t == DT::dtUTF8String || IsEightBitString(t)) {
    data.Data = Encoding::UTF8()->GetBytes(value);
  } else {
    // SetAsString calls back into this method only for the two types handled first, so the detour
    // ends there.
    SetAsString(data, WideToUtf8(value));
  }
}

void TQbASN1Writer::SetAsBoolean(TQbLexemData& data, bool value) {
  if (data.DataType != DT::dtBoolean) CannotConvert();
  // DER writes TRUE as all bits set.
  data.Data.assign(1, value ? 0xFF : 0x00);
}

void TQbASN1Writer::SetAsInteger(TQbLexemData& data, int64_t value) {
  if (data.DataType != DT::dtInteger && data.DataType != DT::dtEnumerated) CannotConvert();
  // The shortest two's-complement form.
  TBytes b;
  // Working on the unsigned copy keeps the two's-complement bits and makes the right shifts fill
  // with zeros.
  const auto u = static_cast<uint64_t>(value);
  int n = 8;
  // A top octet is dropped while it only repeats the sign bit of the next one: 127 becomes 7F, 128
  // becomes 00 80, -128 becomes 80 and -129 becomes FF 7F. One octet always stays, so 0 is written
  // as 00.
  while (n > 1) {
    const uint8_t top = static_cast<uint8_t>(u >> (8 * (n - 1)));
    const uint8_t next = static_cast<uint8_t>(u >> (8 * (n - 2)));
    if ((top == 0x00 && !(next & 0x80)) || (top == 0xFF && (next & 0x80)))
      --n;
    else
      break;
  }
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(u >> (8 * i)));
  data.Data = std::move(b);
}

void TQbASN1Writer::SetAsBigInteger(TQbLexemData& data, const TBytes& magnitude) {
  if (data.DataType != DT::dtInteger) CannotConvert();
  TBytes b;
  // The magnitude is unsigned, so a set top bit needs a zero octet in front or the INTEGER would
  // read as negative: 80 becomes 00 80. An empty magnitude becomes a single 00.
  if (magnitude.empty() || (magnitude[0] & 0x80)) b.push_back(0);
  b.insert(b.end(), magnitude.begin(), magnitude.end());
  data.Data = std::move(b);
}

void TQbASN1Writer::SetAsOID(TQbLexemData& data, const AnsiString& oid) {
  if (data.DataType != DT::dtObjectIdentifier) CannotConvert();
  data.Data = EncodeOID(oid);
}

void TQbASN1Writer::SetAsDateTime(TQbLexemData& data, TDateTime value) {
  const DT t = data.DataType;
  if (t != DT::dtUTCTime && t != DT::dtGeneralizedTime) CannotConvert();
  uint16_t y, mo, d, h, mi, s, ms;
  // Milliseconds are decoded because the call returns them, but they are not written: the text
  // ends at whole seconds, the only form DecodeTime reads.
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  AnsiString text;
  if (t == DT::dtUTCTime) {
    // Two year digits stand for 1950 to 2049 only.
    if (y < 1950 || y > 2049) CannotConvert();
    PutDigits(text, y % 100, 2);
  } else {
    if (y < 1) CannotConvert();
    PutDigits(text, y, 4);
  }
  PutDigits(text, mo, 2);
  PutDigits(text, d, 2);
  PutDigits(text, h, 2);
  PutDigits(text, mi, 2);
  PutDigits(text, s, 2);
  // The fields are written as they stand, with no zone shift, so the caller must pass a value
  // already in UTC for the Z to be true.
  text += 'Z';
  data.Data.assign(text.begin(), text.end());
}

}  // namespace ombrix
