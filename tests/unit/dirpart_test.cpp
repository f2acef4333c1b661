// dirpart (util/dirpart.cpp): how much of a list line is its folder.
#include <gtest/gtest.h>

#include "util/util.h"

namespace {

TEST(dirpart, lengthofthedirectorypart) {
  const struct {
    const char* path;
    size_t length;
  } cases[] = {
      {"", 0},
      {"plan.txt", 0},
      {"*.txt", 0},
      {"/", 1},
      {"/plan.txt", 1},
      {"/work/notes/plan.txt", 12},
      {"/work/notes/", 12},
      {"notes/pl*.txt", 6},
      {"//host/share/*", 13},
      {"a//b", 3},
#ifdef _WIN32
      // Both slashes separate, and a drive is the directory part of a bare
      // name after it.
      {R"(c:\work\notes\plan.txt)", 14},
      {R"(c:\work/notes\*)", 14},
      {R"(\\host\share\*.txt)", 13},
      {R"(c:\plan.txt)", 3},
      {"c:plan.txt", 2},
      {"c:*.txt", 2},
      {"c:", 2},
      {R"(a\b)", 2},
#else
      // ":" and "\" are ordinary characters.
      {"c:plan.txt", 0},
      {"c:", 0},
      {R"(a\b)", 0},
      {R"(c:\work\plan.txt)", 0},
      {"c:/work/plan.txt", 8},
#endif
  };
  for (const auto& c : cases)
    EXPECT_EQ(dirpart(c.path), c.length) << c.path;
}

}  // namespace
