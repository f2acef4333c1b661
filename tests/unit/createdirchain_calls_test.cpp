// createdirchain against a stand-in for CreateDirectoryA that records each
// call, so that the calls themselves, failed ones included, can be checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/util.h"

namespace {

std::vector<std::string> calls;

// Writes the test's paths with the platform's separator.
std::string native(std::string s) {
  for (char& c : s) {
    if (c == '\\')
      c = PATH_SEP;
  }
  return s;
}

}  // namespace

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
  calls.emplace_back(path);
  return TRUE;
}

namespace {

TEST(createdirchain, calls) {
  const struct {
    const char* path;
    char addlastslash;
    std::vector<std::string> calls;
  } cases[] = {
      {R"(c:\a\b)", 0, {"c:", R"(c:\a)"}},
      {R"(c:\a\b)", 1, {"c:", R"(c:\a)", R"(c:\a\b)"}},
      {R"(c:\a\b)", 7, {"c:", R"(c:\a)", R"(c:\a\b)"}},
      {R"(c:\a\b\)", 1, {"c:", R"(c:\a)", R"(c:\a\b)"}},
      {R"(\a\b)", 0, {"", R"(\a)"}},
      {"", 0, {}},
      {"", 1, {}},
      {R"(files\work\notes\plan.20101110.txt)",
       0,
       {"files", R"(files\work)", R"(files\work\notes)"}},
  };
  for (const auto& c : cases) {
    calls.clear();
    std::string path = native(c.path);
    std::string before = path;
    createdirchain(&path[0], c.addlastslash);
    std::vector<std::string> want;
    for (const std::string& w : c.calls)
      want.push_back(native(w));
    EXPECT_EQ(calls, want) << c.path << " addlastslash " << int(c.addlastslash);
    EXPECT_EQ(path, before) << "the path must hold its text again";
  }
}

// Only the platform's separator counts: the other slash is part of a name.
TEST(createdirchain, otherslashisordinary) {
  const std::string other = PATH_SEP == '/' ? "a\\b\\c" : "a/b/c";
  std::string path = other;
  calls.clear();
  createdirchain(&path[0], 0);
  EXPECT_TRUE(calls.empty());
  createdirchain(&path[0], 1);
  EXPECT_EQ(calls, std::vector<std::string>{other});
}

}  // namespace
