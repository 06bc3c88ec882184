// The pattern test of filter expressions: wildcards, escapes, whole-value
// matching, and patterns that would backtrack exponentially in a naive
// matcher.
#include <gtest/gtest.h>

#include <string>

#include "runtime/MemDataFilter.h"

using namespace ombrix;

namespace {

TEST(MemDataFilter, LikePatterns) {
  struct Case {
    const char* Value;
    const char* Pattern;
    bool Want;
  } cases[] = {
      {"John", "Jo%", true},     {"Jo", "Jo%", true},        {"Jane", "Jo%", false},
      {"abc", "abc", true},      {"abcd", "abc", false},     {"ab", "abc", false},
      {"", "%", true},           {"", "", true},             {"a", "", false},
      {"axb", "a_b", true},      {"ab", "a_b", false},       {"a_b", "a\\_b", true},
      {"axb", "a\\_b", false},   {"50%", "50\\%", true},     {"500", "50\\%", false},
      {"a*", "a\\*", true},      {"a\\b", "a\\\\b", true},   {"a\\x", "a\\x", true},
      {"xyz", "*y*", true},      {"xyz", "%%z", true},       {"abcabd", "%ab_", true},
      {"abcabc", "%ab_d", false}, {"ABC", "abc", false},     {"mississippi", "m%iss%pi", true},
      {"mississippi", "m%iss%ppx", false}, {"aXbXc", "a%b%c", true}, {"a%", "a%%", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchLikePattern(c.Value, c.Pattern), c.Want) << c.Value << " / " << c.Pattern;
}

// A naive backtracking matcher takes exponential time here; this one
// finishes at once.
TEST(MemDataFilter, NoExponentialBacktracking) {
  const std::string value(20000, 'a');
  EXPECT_FALSE(MatchLikePattern(value, "%a%a%a%a%a%a%a%a%a%a%b"));
  EXPECT_TRUE(MatchLikePattern(value + "b", "%a%a%a%a%a%a%a%a%a%a%b"));
  EXPECT_FALSE(MatchLikePattern(value, "%_%_%_%_%_%_%_%_%_%_%b"));
}

}  // namespace
