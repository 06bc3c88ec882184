/*
 * Turns the source slot of a conversion into plain text or a byte range, and sends finished text
 * or a structure's raw bytes to the writer that matches the destination kind. All state travels in
 * the TConvertInfo: the readers leave it unchanged, while the writers set SourceLen before passing
 * it on with DestLen. Text is handled as UTF-8 in between, so the wide kinds are converted on the
 * way in and again on the way out.
 */
#include "odbc/conversion/ODBC_ConvSupport.h"

#include <cstring>

#include "runtime/MemDataTypes.h"
#include "runtime/NXUnaligned.h"

namespace ombrix::odbcconv {

using CS = TConvertStatus;
namespace DC = DataConverters;

const TFormatSettings& SettingsOf(const TConvertInfo& i) {
  return i.FormatSettings ? *i.FormatSettings : FormatSettings();
}

AnsiString SourceText(const TConvertInfo& i, TTextKind kind) {
  const void* p = i.Source;
  // For the string-heap kinds Source is the address of a pointer, so it is followed once; a null
  // at either level ends as empty text.
  if (kind == TTextKind::tkExtAStr || kind == TTextKind::tkExtWStr) p = p ? GetUnalignedPtr(p) : nullptr;
  if (!p) return AnsiString();
  int32_t len = i.SourceLen;
  if (kind == TTextKind::tkAStr || kind == TTextKind::tkExtAStr) {
    if (len < 0) len = static_cast<int32_t>(std::strlen(static_cast<const char*>(p)));
    AnsiString s;
    DC::InternalReadAStr(p, len, s);
    return s;
  }
  if (len < 0) {
    len = 0;
    while (GetUnaligned<char16_t>(BytePtr(p, 2 * static_cast<std::ptrdiff_t>(len))) != 0) ++len;
  }
  WideString w;
  DC::InternalReadWStr(p, len, w);
  return WideToUtf8(w);
}

const uint8_t* SourceBytes(const TConvertInfo& i, TBytesKind kind, int32_t& len) {
  const void* p = i.Source;
  if (kind == TBytesKind::bkExtBytes || kind == TBytesKind::bkExtVarBytes) p = p ? GetUnalignedPtr(p) : nullptr;
  if (!p) {
    len = 0;
    return nullptr;
  }
  // The count comes from the value's own length word here, and SourceLen is not consulted.
  if (kind == TBytesKind::bkVarBytes || kind == TBytesKind::bkExtVarBytes) {
    len = GetUnaligned<uint16_t>(p);
    return BytePtr(p, ValueLenSize);
  }
  // Raw bytes have no terminator to measure by, so a negative length counts as empty.
  len = i.SourceLen < 0 ? 0 : i.SourceLen;
  return BytePtr(p, 0);
}

CS BytesToStruct(TConvertInfo& i, TBytesKind kind, int32_t size) {
  int32_t len = 0;
  const uint8_t* b = SourceBytes(i, kind, len);
  if (len == size && b) {
    std::memcpy(i.Dest, b, static_cast<size_t>(size));
    return CS::csSuccess;
  }
  // With 10 bytes for a 16-byte structure, the first 10 are overwritten and the last 6 keep their
  // old content.
  if (i.IgnoreConvertErrors && len > 0 && b)
    std::memcpy(i.Dest, b, static_cast<size_t>(len < size ? len : size));
  return CS::csInvalidBinaryValue;
}

CS WriteText(TConvertInfo& i, TTextKind kind, const AnsiString& text) {
  const bool ign = i.IgnoreConvertErrors;
  const int32_t offset = i.SourceOffset < 0 ? 0 : i.SourceOffset;
  switch (kind) {
    case TTextKind::tkAStr:
      i.SourceLen = static_cast<int32_t>(text.size());
      // An offset past the end must not leave a negative remainder: for 5 characters and offset 8,
      // SourceLen becomes 8 and nothing remains.
      if (offset > i.SourceLen) i.SourceLen = offset;
      return DC::InternalWritePAChar(text.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
    case TTextKind::tkExtAStr:
      i.SourceLen = static_cast<int32_t>(text.size());
      if (offset > i.SourceLen) i.SourceLen = offset;
      return DC::InternalWriteExtPAChar(i.StringHeap, text.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, ign);
    default: {
      // The whole text is converted before the offset applies, because offset and SourceLen count
      // UTF-16 units here, not UTF-8 bytes.
      const WideString w = Utf8ToWide(text);
      i.SourceLen = static_cast<int32_t>(w.size());
      if (offset > i.SourceLen) i.SourceLen = offset;
      if (kind == TTextKind::tkWStr)
        return DC::InternalWritePWChar(w.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset, i.DestLen, ign);
      return DC::InternalWriteExtPWChar(i.StringHeap, w.c_str(), offset, i.SourceLen, i.Dest, i.DestOffset,
                                        i.DestLen, ign);
    }
  }
}

// SourceOffset and DestOffset are ignored, so a structure is not delivered in pieces.
CS WriteStructBytes(TConvertInfo& i, TBytesKind kind, int32_t size) {
  const bool ign = i.IgnoreConvertErrors;
  i.SourceLen = size;
  switch (kind) {
    case TBytesKind::bkBytes: return DC::InternalExactCopyToBytes(i.Source, i.SourceLen, i.Dest, i.DestLen, ign);
    case TBytesKind::bkVarBytes:
      return DC::InternalExactCopyToVarBytes(i.Source, i.SourceLen, i.Dest, i.DestLen, ign);
    case TBytesKind::bkExtBytes:
      return DC::InternalCopyToExtBytes(i.StringHeap, i.Source, 0, i.SourceLen, i.Dest, 0, i.DestLen, ign);
    default:
      return DC::InternalCopyToExtVarBytes(i.StringHeap, i.Source, 0, i.SourceLen, i.Dest, 0, i.DestLen, ign);
  }
}

}  // namespace ombrix::odbcconv
