#include "odbc/api/ODBC_AppStrings.h"

#include <cstring>

#include "odbc/api/ODBC_Consts.h"
#include "odbc/conversion/ODBC_WideChar4.h"

namespace ombrix {

namespace {

uint32_t ReadUnit32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

char16_t ReadUnit16(const uint8_t* p) {
  char16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

size_t UTF16Length(const uint8_t* p) {
  size_t n = 0;
  while (ReadUnit16(p + 2 * n) != 0) ++n;
  return n;
}

WideString ReadUTF16(const uint8_t* p, size_t count) {
  WideString s(count, u'\0');
  if (count) std::memcpy(s.data(), p, count * 2);
  return s;
}

WideString ReadUCS4(const uint8_t* p, size_t count) {
  std::vector<uint32_t> units(count);
  if (count) std::memcpy(units.data(), p, count * 4);
  return UCS4ToUTF16(units.data(), count);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

void DetectCharLength(TUnicodeInfo& info) {
  if (info.Unit() == TUnicodeCharLength::ulUnknown) info.SetUnit(TUnicodeCharLength::ulInChars);
}

TUnicodeType DetectUnicodeTypeByFirstUnits(const void* buffer, int32_t length, bool ucs4Manager) {
  if (!buffer) return TUnicodeType::utUnknown;
  auto p = static_cast<const uint8_t*>(buffer);
  if (length == SQL_NTS) {
    // An empty UTF-16 string may be only 2 bytes long: nothing more to read.
    // Otherwise the string holds at least one UTF-16 unit and its terminator,
    // or one UCS-4 unit: its first 4 bytes are inside it in either width.
    if (ReadUnit16(p) == 0) return TUnicodeType::utUnknown;
  } else if (length < 2) {
    // An explicit length of 2 or more characters covers 4 bytes in both widths.
    return TUnicodeType::utUnknown;
  }
  if (ReadUnit32(p) > 0x10FFFF) return TUnicodeType::utUTF16;
  // A UTF-16 string of one character (or whose second character is a control
  // character below U+0011) reads the same as UCS-4 text; telling them apart
  // would read past the end of such a string. Only a manager known to pass
  // 4-byte characters makes it UCS-4.
  return ucs4Manager ? TUnicodeType::utUCS4 : TUnicodeType::utUnknown;
}

TSQLState AppStringToString(TUnicodeInfo& info, const void* buffer, int32_t length,
                            WideString& text, bool inBytes) {
  text.clear();
  if (!buffer) return TSQLState::ssHY009;
  if (length < 0 && length != SQL_NTS) return TSQLState::ssHY090;
  auto p = static_cast<const uint8_t*>(buffer);
  bool ucs4 = info.Type() == TUnicodeType::utUCS4;
  if (length == SQL_NTS) {
    text = ucs4 ? ReadUCS4(p, UCS4Length(p)) : ReadUTF16(p, UTF16Length(p));
    return TSQLState::ssSuccess;
  }
  if (info.Type() != TUnicodeType::utUnknown && length >= 1) DetectCharLength(info);
  bool bytes = inBytes || info.Unit() == TUnicodeCharLength::ulInBytes;
  size_t count;
  if (ucs4) {
    count = bytes ? static_cast<size_t>(length) / 4 : static_cast<size_t>(length);
    // A final zero unit is the terminator counted in by the application.
    bool mayDrop = bytes ? length > 3 : length > 0;
    if (mayDrop && count > 0 && ReadUnit32(p + 4 * (count - 1)) == 0) --count;
    text = ReadUCS4(p, count);
  } else {
    count = bytes ? static_cast<size_t>(length) / 2 : static_cast<size_t>(length);
    text = ReadUTF16(p, count);
  }
  return TSQLState::ssSuccess;
}

TSQLState StringToAppBuffer(const TUnicodeInfo& info, std::u16string_view text, void* buffer,
                            int32_t bufferLength, int32_t& length, bool inBytes) {
  const bool ucs4 = info.Type() == TUnicodeType::utUCS4;
  const unsigned unit = ucs4 ? 4 : 2;
  std::vector<uint32_t> wide;
  size_t n;
  if (ucs4) {
    wide = UTF16ToUCS4(text);
    n = wide.size() - 1;
  } else {
    n = text.size();
  }
  int64_t reported = static_cast<int64_t>(n) * (inBytes ? unit : 1);
  length = reported > INT32_MAX ? INT32_MAX : static_cast<int32_t>(reported);

  if (!buffer) return TSQLState::ssSuccess;
  if (bufferLength < 0) return TSQLState::ssHY090;
  if (bufferLength == 0) return TSQLState::ss01004;
  int64_t room = (!inBytes && info.Unit() != TUnicodeCharLength::ulInBytes)
                     ? static_cast<int64_t>(bufferLength) * unit
                     : bufferLength;
  size_t capacity = static_cast<size_t>(room / unit);
  if (capacity == 0) return TSQLState::ss01004;

  auto out = static_cast<uint8_t*>(buffer);
  size_t count = n;
  TSQLState result = TSQLState::ssSuccess;
  if (capacity - 1 < n) {
    count = capacity - 1;
    // Never leave the first half of a surrogate pair at the cut.
    if (!ucs4 && count > 0 && IsHighSurrogate(text[count - 1])) --count;
    result = TSQLState::ss01004;
  }
  if (ucs4) {
    if (count) std::memcpy(out, wide.data(), count * 4);
  } else {
    if (count) std::memcpy(out, text.data(), count * 2);
  }
  std::memset(out + count * unit, 0, unit);
  return result;
}

}  // namespace ombrix
