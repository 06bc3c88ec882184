// Application strings: every wide string that crosses the call interface
// passes through these routines, in the application's width (2-byte UTF-16 or
// 4-byte UCS-4 units, per environment) and length unit. Inside the driver all
// text is UTF-16.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "odbc/api/ODBC_Errors.h"
#include "odbc/api/ODBC_Types.h"

namespace ombrix {

// Application buffer -> driver text. Length is a count, or SQL_NTS; InBytes
// means the caller knows the length counts bytes. Answers ssSuccess, ssHY009
// (null buffer) or ssHY090 (negative length other than SQL_NTS); Text is empty
// on failure.
TSQLState AppStringToString(TUnicodeInfo& info, const void* buffer, int32_t length,
                            WideString& text, bool inBytes = false);

// Driver text -> application buffer, with truncation and a terminator.
// BufferLength counts characters (bytes when InBytes or when the environment's
// unit is bytes); Length receives the full length of Text in characters of the
// application's width (times the unit size when InBytes). Answers ssSuccess,
// ss01004 (truncated or no room) or ssHY090 (negative BufferLength).
TSQLState StringToAppBuffer(const TUnicodeInfo& info, std::u16string_view text, void* buffer,
                            int32_t bufferLength, int32_t& length, bool inBytes = false);

// Decides the length unit of an environment while it is undecided. Both driver
// managers pass lengths in characters, so the decision is characters; the text
// itself is never scanned to guess a byte count.
void DetectCharLength(TUnicodeInfo& info);

// The bounded width trial for an application whose driver manager could not be
// identified: looks at no more than the first 4 bytes of a string, and only at
// bytes that lie inside the string whatever its width. A UTF-16 string of two
// or more characters read as one 32-bit unit is above U+10FFFF: utUTF16. What
// a UCS-4 string begins with, a one-character UTF-16 string may be, and the
// bytes that would tell them apart lie past the end of the latter: such a
// string is UCS-4 only when the manager announced 4-byte characters
// (ucs4Manager), else utUnknown (read as UTF-16, which stays inside it). Also
// utUnknown for an empty string and for an explicit length below 2.
TUnicodeType DetectUnicodeTypeByFirstUnits(const void* buffer, int32_t length, bool ucs4Manager = false);

}  // namespace ombrix
