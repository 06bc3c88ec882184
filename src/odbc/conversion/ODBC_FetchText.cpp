#include "odbc/conversion/ODBC_FetchText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <array>
#include <atomic>
#include <string_view>

#include "conversion/NXDataTypeMap.h"
#include "odbc/conversion/ODBC_BufferTypes.h"
#include "odbc/conversion/ODBC_WideChar4.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemDataBlob.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;

// The source value's whole text. A negative length of an in-place text is
// measured up to its terminator.
AnsiString Source8(const TConvertInfo& i, uint16_t type) {
  if (type == dtMemo) {
    auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Source));
    return blob ? blob->AsAnsiString() : AnsiString();
  }
  const char* p = static_cast<const char*>(type == dtExtAStr ? GetUnalignedPtr(i.Source) : i.Source);
  if (!p) return {};
  if (i.SourceLen < 0) return AnsiString(p);
  return AnsiString(p, static_cast<size_t>(i.SourceLen));
}

WideString Source16(const TConvertInfo& i, uint16_t type) {
  if (type == dtWideMemo) {
    auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Source));
    return blob ? blob->AsWideString() : WideString();
  }
  const void* p = type == dtExtWStr ? GetUnalignedPtr(i.Source) : i.Source;
  if (!p) return {};
  WideString w;
  if (i.SourceLen < 0) {
    for (size_t k = 0;; ++k) {
      char16_t c = GetUnaligned<char16_t>(BytePtr(p, static_cast<std::ptrdiff_t>(2 * k)));
      if (c == 0) break;
      w.push_back(c);
    }
    return w;
  }
  w.resize(static_cast<size_t>(i.SourceLen));
  if (!w.empty()) std::memcpy(w.data(), p, 2 * w.size());
  return w;
}

CS Write16(TConvertInfo& i, const WideString& text) {
  i.SourceLen = static_cast<int32_t>(text.size());
  if (i.SourceOffset > i.SourceLen) i.SourceOffset = i.SourceLen;
  return DataConverters::InternalWritePWChar(text.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                              i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

CS Write8(TConvertInfo& i, const AnsiString& text) {
  i.SourceLen = static_cast<int32_t>(text.size());
  if (i.SourceOffset > i.SourceLen) i.SourceOffset = i.SourceLen;
  return DataConverters::InternalWritePAChar(text.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                              i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

// The driver's 8-bit text (UTF-8) as UTF-16.
CS Utf8To16(TConvertInfo& i, uint16_t type) {
  bool replaced = false;
  const WideString wide = Utf8ToWide(Source8(i, type), replaced);
  return ReplacedStatus(Write16(i, wide), replaced);
}

CS WideTo8(TConvertInfo& i, const WideString& text) {
  bool replaced = false;
  const AnsiString bytes = DefaultWideToAnsi(text, replaced);
  return ReplacedStatus(Write8(i, bytes), replaced);
}

// The driver's 8-bit text (UTF-8) in the application's code page, where
// that is not UTF-8.
CS Utf8To8(TConvertInfo& i, uint16_t type) {
  bool invalid = false, replaced = false;
  const AnsiString bytes = DefaultWideToAnsi(Utf8ToWide(Source8(i, type), invalid), replaced);
  return ReplacedStatus(Write8(i, bytes), replaced || invalid);
}

// A large value in the destination's own form, `total` units of `unit`
// bytes that `read(offset, count, dest)` copies, written only where it is
// written: from SourceOffset on, at most the destination's room. SourceLen
// receives the units remaining from SourceOffset, also when the value is
// cut; `whole` is the answer when it is not.
template <class Read>
CS RangedCopy(TConvertInfo& i, int64_t total, int32_t unit, bool terminated, CS whole, Read read) {
  const int64_t offset = std::clamp<int64_t>(i.SourceOffset, 0, total);
  const int64_t remaining = total - offset;
  const int64_t room = std::max<int32_t>(0, i.DestLen - i.DestOffset);
  const int64_t n = std::min(remaining, room);
  uint8_t* dest = static_cast<uint8_t*>(i.Dest) + static_cast<int64_t>(i.DestOffset) * unit;
  if (n > 0) read(offset * unit, n * unit, dest);
  if (terminated) std::memset(dest + n * unit, 0, static_cast<size_t>(unit));
  i.SourceLen = static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX));
  i.DestLen = static_cast<int32_t>(i.DestOffset + n);
  if (remaining <= room) return whole;
  return terminated ? CS::csStringTruncated : CS::csBinaryTruncated;
}

// A blob read from SourceOffset (in units of `unit` bytes) on.
CS RangedBlobCopy(TConvertInfo& i, TBlob& blob, int32_t unit, bool terminated) {
  return RangedCopy(i, static_cast<int64_t>(blob.GetSize()) / unit, unit, terminated, CS::csSuccess,
                    [&blob](int64_t from, int64_t bytes, uint8_t* dest) {
                      blob.Read(static_cast<uint32_t>(from), static_cast<uint32_t>(bytes), dest);
                    });
}

TBlob* SourceBlob(const TConvertInfo& i) { return static_cast<TBlob*>(GetUnalignedPtr(i.Source)); }

// A BLOB read into an 8-bit character buffer gives its bytes as they are.
CS BlobTo8(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  if (blob && !blob->IsUnicode()) return RangedBlobCopy(i, *blob, 1, true);
  return Write8(i, Source8(i, dtMemo));
}

CS BlobToBytes(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  if (blob && !blob->IsUnicode()) return RangedBlobCopy(i, *blob, 1, false);
  AnsiString bytes = blob ? blob->AsAnsiString() : AnsiString();
  i.SourceLen = static_cast<int32_t>(bytes.size());
  if (i.SourceOffset > i.SourceLen) i.SourceOffset = i.SourceLen;
  return DataConverters::InternalCopyToBytes(bytes.data(), i.SourceOffset, i.SourceLen, i.Dest, i.DestOffset,
                                              i.DestLen, i.IgnoreConvertErrors);
}

CS MemoTo8(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  if (DefaultCodePage() != CP_UTF8) return blob && blob->IsUnicode() ? WideTo8(i, Source16(i, dtWideMemo))
                                                                     : Utf8To8(i, dtMemo);
  if (blob && !blob->IsUnicode()) return RangedBlobCopy(i, *blob, 1, true);
  return Write8(i, Source8(i, dtMemo));
}

CS WideMemoTo16(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  if (blob && blob->IsUnicode()) return RangedBlobCopy(i, *blob, 2, true);
  return Write16(i, Source16(i, dtWideMemo));
}

CS AStrTo16(TConvertInfo& i) { return Utf8To16(i, dtAStr); }
CS ExtAStrTo16(TConvertInfo& i) { return Utf8To16(i, dtExtAStr); }
CS MemoTo16(TConvertInfo& i) { return Utf8To16(i, dtMemo); }
CS WStrTo8(TConvertInfo& i) { return WideTo8(i, Source16(i, dtWStr)); }
CS ExtWStrTo8(TConvertInfo& i) { return WideTo8(i, Source16(i, dtExtWStr)); }
CS WideMemoTo8(TConvertInfo& i) { return WideTo8(i, Source16(i, dtWideMemo)); }
CS AStrToLocale8(TConvertInfo& i) { return Utf8To8(i, dtAStr); }
CS ExtAStrToLocale8(TConvertInfo& i) { return Utf8To8(i, dtExtAStr); }
// A long value's 8-bit text decoded and written again, as Utf8To8 does for
// a short one (MemoTo8 copies it in a UTF-8 code page).
CS MemoDecodedTo8(TConvertInfo& i) {
  TBlob* blob = SourceBlob(i);
  return blob && blob->IsUnicode() ? WideTo8(i, Source16(i, dtWideMemo)) : Utf8To8(i, dtMemo);
}

// Whether the converter decodes 8-bit text that a UTF-8 application's
// buffer would otherwise take as it is (CheckedUtf8Text's converters).
bool DecodesUtf8(const TOnDemandConverter* converter) {
  const TConvertProcedure f = converter->Converter;
  return DefaultCodePage() == CP_UTF8 && (f == &AStrToLocale8 || f == &ExtAStrToLocale8 || f == &MemoDecodedTo8);
}

// The registry's routine into UTF-16 text, per source type.
std::array<std::atomic<TConvertProcedure>, 256>& ToUTF16Routines() {
  static std::array<std::atomic<TConvertProcedure>, 256> routines{};
  return routines;
}

// Short texts only: numbers, GUIDs, bits and intervals.
constexpr int32_t kViaTextUnits = 255;

template <uint16_t Src>
CS ViaUTF16(TConvertInfo& i) {
  TConvertProcedure toWide = ToUTF16Routines()[Src].load();
  if (!toWide) return CS::csInvalidDataMapping;
  std::array<char16_t, kViaTextUnits + 1> buf{};
  TConvertInfo w = i;
  w.SourceOffset = 0;
  w.Dest = buf.data();
  w.DestOffset = 0;
  w.DestLen = kViaTextUnits;
  const CS first = toWide(w);
  if (first != CS::csSuccess && first != CS::csStringTruncated) return first;
  const int32_t units = std::clamp(w.DestLen, 0, kViaTextUnits);
  // The UTF-16 text written as 4-byte characters from the piece's offset
  // on (what the UTF-16 to 4-byte converter does with it, without copies).
  i.SourceLen = units;
  const int64_t room = static_cast<int64_t>(i.DestLen) - (i.DestOffset > 0 ? i.DestOffset : 0);
  const bool firstPiece = i.SourceOffset == 0;
  const CS second = TODBCUCS4Converters::InternalWritePUCS4Char(
      UTF16ToUCS4(std::u16string_view(buf.data(), static_cast<size_t>(units))), i.SourceOffset, i.SourceLen, i.Dest,
      i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
  if constexpr (Src == dtODBCNumeric || Src == dtODBCDecimal) {
    // A number is cut only in its fraction, as in UTF-16: a buffer without
    // room for its whole digits (and sign) is an overflow.
    if (first == CS::csSuccess && second == CS::csStringTruncated && firstPiece) {
      int64_t whole = 0;
      while (whole < units && (buf[static_cast<size_t>(whole)] == u'-' ||
                               (buf[static_cast<size_t>(whole)] >= u'0' && buf[static_cast<size_t>(whole)] <= u'9')))
        ++whole;
      if (whole > room) return CS::csValueOverflow;
    }
  }
  return first != CS::csSuccess ? first : second;
}

// ASCII text into a character buffer of the destination's unit (1: 8-bit,
// 2: UTF-16, 4: 4-byte characters).
template <int Unit>
CS WriteAscii(TConvertInfo& i, const AnsiString& text) {
  if constexpr (Unit == 1) {
    return Write8(i, text);
  } else {
    const WideString wide(text.begin(), text.end());
    if constexpr (Unit == 2) {
      return Write16(i, wide);
    } else {
      TConvertInfo u = i;
      u.Source = wide.c_str();
      u.SourceLen = static_cast<int32_t>(wide.size());
      const CS status = TODBCUCS4Converters::WStrToODBCUCS4String(u);
      i.SourceLen = u.SourceLen;
      i.DestLen = u.DestLen;
      return status;
    }
  }
}

// MySQL's zero date (a date with a zero year, month or day) as the text the
// server shows for it, from the fields of its date or timestamp structure: a
// timestamp with its time and the fraction digits of its column (the source
// scale).
template <bool Timestamp, int Unit>
CS ZeroDateTo(TConvertInfo& i) {
  const auto* p = static_cast<const uint8_t*>(i.Source);
  auto u16 = [p](int at) {
    uint16_t v;
    std::memcpy(&v, p + at, sizeof v);
    return static_cast<unsigned>(v);
  };
  int16_t year;
  std::memcpy(&year, p, sizeof year);
  char text[48];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(year), u16(2), u16(4));
  if (Timestamp) {
    n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " %02u:%02u:%02u", u16(6), u16(8), u16(10));
    const int scale = std::clamp(i.SourceScale, 0, 6);
    if (scale > 0) {
      uint32_t fraction;
      std::memcpy(&fraction, p + 12, sizeof fraction);
      uint32_t divisor = 1000000000u;
      for (int k = 0; k < scale; ++k) divisor /= 10;
      n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%0*u", scale,
                         static_cast<unsigned>(fraction / divisor));
    }
  }
  return WriteAscii<Unit>(i, AnsiString(text, static_cast<size_t>(std::max(n, 0))));
}

// Whether the bytes [from, from + count) of `text` in the application's
// code page hold a character replaced there: one the code page cannot
// hold, or (with `undecoded`, when the text came from bytes that were no
// UTF-8) a U+FFFD standing for such bytes. Each character is converted on
// its own, so that its bytes' place is known.
bool ReplacedWithin(std::u16string_view text, bool undecoded, int64_t from, int64_t count) {
  int64_t at = 0;
  for (size_t k = 0; k < text.size() && at < from + count;) {
    const bool pair = text[k] >= 0xD800 && text[k] <= 0xDBFF && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
                      text[k + 1] <= 0xDFFF;
    const size_t n = pair ? 2 : 1;
    bool replaced = false;
    const AnsiString bytes = DefaultWideToAnsi(text.substr(k, n), replaced);
    const int64_t end = at + static_cast<int64_t>(bytes.size());
    if ((replaced || (undecoded && text[k] == u'\uFFFD')) && end > from) return true;
    at = end;
    k += n;
  }
  return false;
}

}  // namespace

TOnDemandConverter* ZeroDateText(uint16_t sourceType, uint16_t destType) {
  static TOnDemandConverter date8{dtODBCDate, dtAStr, &ZeroDateTo<false, 1>, nullptr, nullptr, nullptr};
  static TOnDemandConverter date16{dtODBCDate, dtWStr, &ZeroDateTo<false, 2>, nullptr, nullptr, nullptr};
  static TOnDemandConverter date32{dtODBCDate, dtODBCUCS4String, &ZeroDateTo<false, 4>, nullptr, nullptr, nullptr};
  static TOnDemandConverter stamp8{dtSQLTimeStamp, dtAStr, &ZeroDateTo<true, 1>, nullptr, nullptr, nullptr};
  static TOnDemandConverter stamp16{dtSQLTimeStamp, dtWStr, &ZeroDateTo<true, 2>, nullptr, nullptr, nullptr};
  static TOnDemandConverter stamp32{dtSQLTimeStamp, dtODBCUCS4String, &ZeroDateTo<true, 4>, nullptr, nullptr,
                                    nullptr};
  const bool stamp = sourceType != dtODBCDate;
  switch (destType) {
    case dtAStr: return stamp ? &stamp8 : &date8;
    case dtWStr: return stamp ? &stamp16 : &date16;
    case dtODBCUCS4String: return stamp ? &stamp32 : &date32;
    default: return nullptr;
  }
}

TOnDemandConverter* UCS4ViaUTF16(uint16_t sourceType, TConverterManager& manager) {
  TOnDemandConverter* toWide = manager.DetectOnDemandConverter(sourceType, dtWStr);
  if (!toWide || !toWide->Converter) return nullptr;
#define OMBRIX_VIA(code)                                                                        \
  case code: {                                                                                  \
    static TOnDemandConverter c(code, dtODBCUCS4String, &ViaUTF16<code>, nullptr, nullptr, nullptr); \
    ToUTF16Routines()[code].store(toWide->Converter);                                           \
    return &c;                                                                                  \
  }
  switch (sourceType) {
    OMBRIX_VIA(dtGUID)
    OMBRIX_VIA(dtODBCNumeric)
    OMBRIX_VIA(dtODBCDecimal)
    OMBRIX_VIA(dtODBCGuid)
    OMBRIX_VIA(dtODBCBit)
    OMBRIX_VIA(dtTimeSpanStruct)
    OMBRIX_VIA(dtODBCIntervalYear)
    OMBRIX_VIA(dtODBCIntervalMonth)
    OMBRIX_VIA(dtODBCIntervalDay)
    OMBRIX_VIA(dtODBCIntervalHour)
    OMBRIX_VIA(dtODBCIntervalMinute)
    OMBRIX_VIA(dtODBCIntervalSecond)
    OMBRIX_VIA(dtODBCIntervalYearToMonth)
    OMBRIX_VIA(dtODBCIntervalDayToHour)
    OMBRIX_VIA(dtODBCIntervalDayToMinute)
    OMBRIX_VIA(dtODBCIntervalDayToSecond)
    OMBRIX_VIA(dtODBCIntervalHourToMinute)
    OMBRIX_VIA(dtODBCIntervalHourToSecond)
    OMBRIX_VIA(dtODBCIntervalMinuteToSecond)
    default: return nullptr;
  }
#undef OMBRIX_VIA
}

bool IsDecimalUCS4ViaUTF16(const TOnDemandConverter* converter) {
  return converter && converter->Converter == &ViaUTF16<dtODBCDecimal>;
}

bool IsBlobBytesCopy(const TOnDemandConverter* converter) {
  return converter && converter->Converter == &BlobToBytes;
}

bool CopiesBlobRanges(const TOnDemandConverter* converter, TBlob& blob, int32_t& unit, bool& terminated) {
  if (!converter) return false;
  const TConvertProcedure f = converter->Converter;
  // The ways BlobToBytes, BlobTo8, MemoTo8 and WideMemoTo16 choose.
  if (f == &BlobToBytes || f == &BlobTo8 || (f == &MemoTo8 && DefaultCodePage() == CP_UTF8)) {
    if (blob.IsUnicode()) return false;
    unit = 1;
    terminated = f != &BlobToBytes;
    return true;
  }
  if (f == &WideMemoTo16 && blob.IsUnicode()) {
    unit = 2;
    terminated = true;
    return true;
  }
  return false;
}

TConvertStatus CopyBlobRange(TConvertInfo& info, TBlob& blob, int32_t unit, bool terminated) {
  return RangedBlobCopy(info, blob, unit, terminated);
}

TConvertStatus CopyTextRange(TConvertInfo& info, const uint8_t* value, size_t bytes, int32_t unit, bool terminated,
                             TConvertStatus whole) {
  return RangedCopy(info, static_cast<int64_t>(bytes) / unit, unit, terminated, whole,
                    [value](int64_t from, int64_t count, uint8_t* dest) {
                      std::memcpy(dest, value + from, static_cast<size_t>(count));
                    });
}

bool CutPieceHoldsReplacement(const TOnDemandConverter* converter, const TConvertInfo& source, int64_t from,
                              std::string_view piece, std::string_view converted, bool sessionReplaced,
                              int8_t& ownMarks) {
  if (!converter || converter->DestDataType != dtAStr || piece.empty()) return false;
  const bool utf8 = DefaultCodePage() == CP_UTF8;
  // Outside UTF-8 a replaced character is written as '?' (U+FFFD too);
  // in UTF-8 only a U+FFFD can be one, standing for bytes of the session
  // that did not decode.
  const bool marks = !utf8 && piece.find('?') != std::string_view::npos;
  // Text the converter decoded has a U+FFFD where its bytes were no UTF-8.
  const bool decoded = utf8 && DecodesUtf8(converter);
  if (!marks && !sessionReplaced && !decoded) return false;
  const uint16_t type = converter->SourceDataType;
  const bool wide = type == dtWStr || type == dtExtWStr || type == dtWideMemo ||
                    (type == dtMemo && SourceBlob(source) && SourceBlob(source)->IsUnicode());
  if (!wide && type != dtAStr && type != dtExtAStr && type != dtMemo) return false;
  const int64_t count = static_cast<int64_t>(piece.size());
  if (utf8) {
    // The piece is the bytes [from, from + count) of the value's UTF-8: a
    // U+FFFD (EF BF BD) with a byte among them, also one the cut split.
    auto holds = [&](std::string_view bytes, int64_t offset) {
      for (size_t at = bytes.find("\xEF\xBF\xBD"); at != std::string_view::npos;
           at = bytes.find("\xEF\xBF\xBD", at + 1)) {
        const int64_t p = offset + static_cast<int64_t>(at);
        if (p < from + count && p + 3 > from) return true;
      }
      return false;
    };
    if (!converted.empty()) return holds(converted, 0);
    if (decoded && !wide) return holds(WideToUtf8(Utf8ToWide(Source8(source, type))), 0);
    if (wide) return holds(WideToUtf8(Source16(source, type == dtMemo ? dtWideMemo : type)), 0);
    if (type != dtMemo) return holds(Source8(source, type), 0);
    // A long value: only the bytes around the piece are read.
    TBlob* blob = SourceBlob(source);
    const int64_t size = blob ? static_cast<int64_t>(blob->GetSize()) : 0;
    const int64_t first = std::clamp<int64_t>(from - 2, 0, size);
    const int64_t last = std::clamp<int64_t>(from + count + 2, first, size);
    AnsiString window(static_cast<size_t>(last - first), '\0');
    if (!window.empty()) blob->Read(static_cast<uint32_t>(first), static_cast<uint32_t>(window.size()), window.data());
    return holds(window, first);
  }
  if (!marks) {
    // A piece without '?' holds a U+FFFD only where the code page has one
    // (GB18030).
    AnsiString written;
    if (!DefaultConverter().TryFromWide(u"\uFFFD", written)) return false;
  } else if (ownMarks == 0) {
    return true;
  }
  // The value's text, read only when its own '?' are not known yet or
  // there are some.
  bool undecoded = false;
  const WideString whole = wide ? Source16(source, type == dtMemo ? dtWideMemo : type)
                                : Utf8ToWide(Source8(source, type), undecoded);
  if (ownMarks < 0) ownMarks = whole.find(u'?') != WideString::npos ? 1 : 0;
  // Without a '?' of its own, each '?' of the piece is a replacement.
  if (marks && ownMarks == 0) return true;
  return ReplacedWithin(whole, undecoded || sessionReplaced, from, count);
}

namespace {

// Read-only after construction; the reverse direction is never used. One
// object, so that a call (one for every SQLGetData) checks one guard.
struct TTranscoders {
  TOnDemandConverter aStr{dtAStr, dtWStr, &AStrTo16, nullptr, nullptr, nullptr};
  TOnDemandConverter extAStr{dtExtAStr, dtWStr, &ExtAStrTo16, nullptr, nullptr, nullptr};
  TOnDemandConverter memo{dtMemo, dtWStr, &MemoTo16, nullptr, nullptr, nullptr};
  TOnDemandConverter wStr{dtWStr, dtAStr, &WStrTo8, nullptr, nullptr, nullptr};
  TOnDemandConverter extWStr{dtExtWStr, dtAStr, &ExtWStrTo8, nullptr, nullptr, nullptr};
  TOnDemandConverter wideMemo{dtWideMemo, dtAStr, &WideMemoTo8, nullptr, nullptr, nullptr};
  TOnDemandConverter memo8{dtMemo, dtAStr, &MemoTo8, nullptr, nullptr, nullptr};
  TOnDemandConverter wideMemo16{dtWideMemo, dtWStr, &WideMemoTo16, nullptr, nullptr, nullptr};
  TOnDemandConverter blobBytes{dtBlob, dtBytes, &BlobToBytes, nullptr, nullptr, nullptr};
  TOnDemandConverter blob8{dtBlob, dtAStr, &BlobTo8, nullptr, nullptr, nullptr};
  TOnDemandConverter aStr8{dtAStr, dtAStr, &AStrToLocale8, nullptr, nullptr, nullptr};
  TOnDemandConverter extAStr8{dtExtAStr, dtAStr, &ExtAStrToLocale8, nullptr, nullptr, nullptr};
  TOnDemandConverter memoDecoded8{dtMemo, dtAStr, &MemoDecodedTo8, nullptr, nullptr, nullptr};
};

TTranscoders& Transcoders() {
  static TTranscoders t;
  return t;
}

}  // namespace

TOnDemandConverter* CheckedUtf8Text(uint16_t sourceType, uint16_t destType) {
  if (destType != dtAStr || DefaultCodePage() != CP_UTF8) return nullptr;
  TTranscoders& t = Transcoders();
  switch (sourceType) {
    case dtAStr: return &t.aStr8;
    case dtExtAStr: return &t.extAStr8;
    case dtMemo: return &t.memoDecoded8;
    default: return nullptr;
  }
}

TOnDemandConverter* TextTranscoder(uint16_t sourceType, uint16_t destType) {
  // Only text and byte buffers have transcoders.
  if (destType != dtWStr && destType != dtAStr && destType != dtBytes) return nullptr;
  TTranscoders& t = Transcoders();
  if (sourceType == dtBlob && destType == dtAStr) return &t.blob8;
  if (sourceType == dtMemo && destType == dtAStr) return &t.memo8;
  if (sourceType == dtWideMemo && destType == dtWStr) return &t.wideMemo16;
  if (sourceType == dtBlob && destType == dtBytes) return &t.blobBytes;
  if (destType == dtWStr) {
    switch (sourceType) {
      case dtAStr: return &t.aStr;
      case dtExtAStr: return &t.extAStr;
      case dtMemo: return &t.memo;
      default: return nullptr;
    }
  }
  if (destType == dtAStr) {
    switch (sourceType) {
      // The driver's 8-bit text is UTF-8; another application code page
      // takes it converted.
      case dtAStr: return DefaultCodePage() != CP_UTF8 ? &t.aStr8 : nullptr;
      case dtExtAStr: return DefaultCodePage() != CP_UTF8 ? &t.extAStr8 : nullptr;
      case dtWStr: return &t.wStr;
      case dtExtWStr: return &t.extWStr;
      case dtWideMemo: return &t.wideMemo;
      default: return nullptr;
    }
  }
  return nullptr;
}

}  // namespace ombrix
