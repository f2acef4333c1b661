/*
 * Runs wildcardmatch over a table of patterns, names and expected results, in which a star takes
 * any run of characters, even an empty one, and a question mark takes exactly one.
 */
#include <gtest/gtest.h>

#include "platform/posix/wildcardmatch.h"

namespace {

// "*.*" also takes a name without a dot, so README matches, while brackets and backslashes stand
// for themselves and case counts: "*.TXT" does not take plan.txt.
TEST(wildcardmatch, windowsrules) {
  const struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "plan.txt", true},
      {"*", ".profile", true},
      {"*.txt", "plan.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "plan.txt.bak", false},
      {"pl*.txt", "plan.txt", true},
      {"pl*.txt", "pl.txt", true},
      {"pla?.txt", "plan.txt", true},
      {"pla?.txt", "pla.txt", false},
      {"pla?.txt", "plann.txt", false},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"*.*", "README", true},
      {"*.*", "plan.txt", true},
      {"*.*", ".profile", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcb", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"[ab].txt", "[ab].txt", true},
      {"[ab].txt", "a.txt", false},
      {"a\\*", "a\\bc", true},
      {"a\\?", "ab", false},
      {"Plan.txt", "plan.txt", false},
      {"*.TXT", "plan.txt", false},
      {"**", "", true},
      {"x*", "x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardmatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

}  // namespace
