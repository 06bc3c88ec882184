// Pieces of filter evaluation shared by the record store's expressions.
#pragma once

#include <string_view>

namespace ombrix {

// The pattern test of filter expressions (LIKE, and "=" with patterns),
// case-sensitive on 8-bit text: "%" and "*" match any run of characters
// (also none), "_" any one character; a backslash before "%", "*", "_" or a
// backslash makes that character literal, before anything else it is an
// ordinary character. The whole value must be matched.
//
// Runs in time proportional to the value's length times the length of one
// literal segment of the pattern at most: a wildcard is never re-tried once
// a later one is reached, so patterns such as "%a%a%a%a%b" cannot backtrack
// exponentially.
bool MatchLikePattern(std::string_view value, std::string_view pattern);

}  // namespace ombrix
