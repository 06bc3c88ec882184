// UTF-8 encoding and decoding of single code points, without a locale: the
// one encoder and decoder the text conversions of the run time and the
// modules above share.
#pragma once

#include <cstdint>
#include <string>

namespace ombrix {

// Writes the UTF-8 form of cp (at most U+10FFFF) into out and answers its
// length (1 to 4 bytes).
int32_t EncodeUtf8(char32_t cp, char out[4]);

// Appends the UTF-8 form of cp (at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 sequence at s[i] (n bytes in all): answers its code point
// and sets len to the bytes it takes. A broken sequence (a byte that cannot
// start one, a missing or wrong continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF) answers U+FFFD with len set to its
// longest valid start (at least one byte), so every byte is either decoded
// or belongs to one replaced piece.
char32_t DecodeUtf8(const uint8_t* s, int32_t n, int32_t i, int32_t& len);

}  // namespace ombrix
