// Helpers shared by the converter families of the application's structure
// buffers (numeric structures, bit bytes, intervals): reading a text or
// byte source of any of the core's text and byte kinds, and writing a
// produced text or a structure's bytes into any of those kinds. Everything
// is bounded by the lengths of the conversion; nothing raises.
#pragma once

#include <cstdint>

#include "conversion/NXDataTypeMapHelpers.h"

namespace ombrix::odbcconv {

enum class TTextKind : uint8_t { tkAStr, tkWStr, tkExtAStr, tkExtWStr };
enum class TBytesKind : uint8_t { bkBytes, bkVarBytes, bkExtBytes, bkExtVarBytes };

// The conversion's format settings, the process default when it has none.
const TFormatSettings& SettingsOf(const TConvertInfo& i);

// The source text as 8-bit (UTF-8) text: SourceLen bytes or UTF-16 units
// (a negative length means a terminated text); the string-heap kinds read
// the buffer the source slot points to.
AnsiString SourceText(const TConvertInfo& i, TTextKind kind);

// The bytes of a byte source and their count (VarBytes kinds: the 16-bit
// length word before the bytes).
const uint8_t* SourceBytes(const TConvertInfo& i, TBytesKind kind, int32_t& len);

// Exactly `size` bytes of a byte source into the structure at Dest; any
// other length gives csInvalidBinaryValue and, when errors are ignored,
// copies the first min(length, size) bytes.
TConvertStatus BytesToStruct(TConvertInfo& i, TBytesKind kind, int32_t size);

// Writes a produced text from its character SourceOffset on with the core's
// text writers; SourceLen becomes the text's length.
TConvertStatus WriteText(TConvertInfo& i, TTextKind kind, const AnsiString& text);

// Copies the `size` bytes at Source (a structure) into a byte destination;
// SourceLen becomes `size`.
TConvertStatus WriteStructBytes(TConvertInfo& i, TBytesKind kind, int32_t size);

}  // namespace ombrix::odbcconv
