// The server's double-byte character sets (cp932, big5, gbk, euckr, gb2312)
// as the server converts them, both ways: the platform's code sets of the
// same names read and write other characters for some sequences.
#pragma once

#include <memory>
#include <string_view>

#include "runtime/NXCodePage.h"

namespace ombrix {

// The table of the set, null for a set that has none here.
std::unique_ptr<TCodePageTable> MySqlDoubleByteTable(std::string_view charset);

// The table an application's locale code set is read and written with
// (named as the locale names it: "SHIFT_JIS", "GBK", "BIG5", ...): that of
// the server's set of the same characters, so that the application's bytes
// mean what the server reads them as (Shift_JIS's 0x5C is the backslash, not
// iconv's U+00A5; GBK's 0x80 is no character). Null for other code sets.
std::unique_ptr<TCodePageTable> MySqlLocaleTable(std::string_view codeSet);

}  // namespace ombrix
