// UTF-8 encoding of single code points, without a locale: the one encoder the
// text conversions of the run time and the modules above share.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// Writes the UTF-8 form of cp (at most U+10FFFF) into out and answers its
// length (1 to 4 bytes).
int32_t EncodeUtf8(char32_t cp, char out[4]);

// Appends the UTF-8 form of cp (at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace ombrix
