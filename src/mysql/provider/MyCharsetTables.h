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

}  // namespace ombrix
