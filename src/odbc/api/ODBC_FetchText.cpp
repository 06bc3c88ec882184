/*
 * Converts fetched text between 8-bit and 16-bit characters when the source and the destination
 * differ in width. A converter first collects the whole source text, converts it, and then has
 * TDataConverters write the part from SourceOffset on into Dest. On the way it rewrites SourceLen
 * and SourceOffset in the TConvertInfo, so that both count units of the converted text, not of the
 * stored one. TextTranscoder picks the converter for a pair of types.
 */
#include "odbc/api/ODBC_FetchText.h"

#include "conversion/NXDataTypeMap.h"
#include "conversion/NXDataTypeMapHelpers.h"
#include "runtime/MemData.h"
#include "runtime/NXCodePage.h"

namespace ombrix {

namespace {

using CS = TConvertStatus;

// The source value's whole text. A negative length of an in-place text is
// measured up to its terminator.
AnsiString Source8(const TConvertInfo& i, uint16_t type) {
  // For a memo, Source holds a possibly unaligned pointer to a TBlob, and SourceLen plays no part.
  // A null blob gives an empty text.
  if (type == dtMemo) {
    auto* blob = static_cast<TBlob*>(GetUnalignedPtr(i.Source));
    return blob ? blob->AsAnsiString() : AnsiString();
  }
  // dtExtAStr stores a pointer to the text, dtAStr the characters themselves, hence the extra
  // indirection for the former.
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
  // The units are fetched through GetUnaligned because the text may start at an odd address, where
  // a direct char16_t read is undefined.
  if (i.SourceLen < 0) {
    for (size_t k = 0;; ++k) {
      char16_t c = GetUnaligned<char16_t>(BytePtr(p, static_cast<std::ptrdiff_t>(2 * k)));
      if (c == 0) break;
      w.push_back(c);
    }
    return w;
  }
  // SourceLen counts 16-bit units here: a length of 5 copies 10 bytes.
  w.resize(static_cast<size_t>(i.SourceLen));
  if (!w.empty()) std::memcpy(w.data(), p, 2 * w.size());
  return w;
}

CS Write16(TConvertInfo& i, const WideString& text) {
  i.SourceLen = static_cast<int32_t>(text.size());
  // An offset past the end is pulled back to it, so offset 12 in a text of 10 units leaves nothing
  // to write instead of a negative rest.
  if (i.SourceOffset > i.SourceLen) i.SourceOffset = i.SourceLen;
  return TDataConverters::InternalWritePWChar(text.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                              i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

CS Write8(TConvertInfo& i, const AnsiString& text) {
  i.SourceLen = static_cast<int32_t>(text.size());
  if (i.SourceOffset > i.SourceLen) i.SourceOffset = i.SourceLen;
  return TDataConverters::InternalWritePAChar(text.c_str(), i.SourceOffset, i.SourceLen, i.Dest,
                                              i.DestOffset, i.DestLen, i.IgnoreConvertErrors);
}

CS AStrTo16(TConvertInfo& i) { return Write16(i, DefaultAnsiToWide(Source8(i, dtAStr))); }
CS ExtAStrTo16(TConvertInfo& i) { return Write16(i, DefaultAnsiToWide(Source8(i, dtExtAStr))); }
CS MemoTo16(TConvertInfo& i) { return Write16(i, DefaultAnsiToWide(Source8(i, dtMemo))); }
CS WStrTo8(TConvertInfo& i) { return Write8(i, DefaultWideToAnsi(Source16(i, dtWStr))); }
CS ExtWStrTo8(TConvertInfo& i) { return Write8(i, DefaultWideToAnsi(Source16(i, dtExtWStr))); }
CS WideMemoTo8(TConvertInfo& i) { return Write8(i, DefaultWideToAnsi(Source16(i, dtWideMemo))); }

}  // namespace

// Answers null for a pair it has no converter for, such as two types of equal width. The
// converters are shared statics, so the caller must not delete the result.
TOnDemandConverter* TextTranscoder(uint16_t sourceType, uint16_t destType) {
  // Read-only after construction; the reverse direction is never used.
  static TOnDemandConverter aStr(dtAStr, dtWStr, &AStrTo16, nullptr, nullptr, nullptr);
  static TOnDemandConverter extAStr(dtExtAStr, dtWStr, &ExtAStrTo16, nullptr, nullptr, nullptr);
  static TOnDemandConverter memo(dtMemo, dtWStr, &MemoTo16, nullptr, nullptr, nullptr);
  static TOnDemandConverter wStr(dtWStr, dtAStr, &WStrTo8, nullptr, nullptr, nullptr);
  static TOnDemandConverter extWStr(dtExtWStr, dtAStr, &ExtWStrTo8, nullptr, nullptr, nullptr);
  static TOnDemandConverter wideMemo(dtWideMemo, dtAStr, &WideMemoTo8, nullptr, nullptr, nullptr);
  if (destType == dtWStr) {
    switch (sourceType) {
      case dtAStr: return &aStr;
      case dtExtAStr: return &extAStr;
      case dtMemo: return &memo;
      default: return nullptr;
    }
  }
  if (destType == dtAStr) {
    switch (sourceType) {
      case dtWStr: return &wStr;
      case dtExtWStr: return &extWStr;
      case dtWideMemo: return &wideMemo;
      default: return nullptr;
    }
  }
  return nullptr;
}

}  // namespace ombrix
