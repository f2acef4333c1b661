// createdirchain on a real Windows file system, in a scratch folder made
// current: the folders along a backslash path are made, the last component
// only with addlastslash, and the path holds its text again afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/scratch.h"
#include "util/util.h"

namespace {

class createdirchainwin : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch::tempfolder("chain");
    ASSERT_TRUE(scratch::isdir(dir));
    wchar_t cwd[MAX_PATH + 1];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH + 1, cwd), 0u);
    before = cwd;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch::wide(dir).c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(before.c_str());
    scratch::removetree(dir);
  }
  std::string dir;
  std::wstring before;
};

TEST_F(createdirchainwin, makesthefoldersalongthepath) {
  const std::string abs = dir + R"(\abs\x\y.txt)";
  const std::string rooted = scratch::withoutdrive(dir) + R"(\rooted\x\y.txt)";
  const struct {
    std::string path;
    char addlastslash;
    std::vector<std::string> made;  // folders, relative to the scratch folder
  } cases[] = {
      {R"(files\work\notes\plan.20101110.txt)",
       0,
       {"files\\", R"(files\work\)", R"(files\work\notes\)"}},
      {R"(a\b\c)", 0, {"a\\", R"(a\b\)"}},
      {R"(a\b\c)", 1, {"a\\", R"(a\b\)", R"(a\b\c\)"}},
      {R"(a\b\c\)", 1, {"a\\", R"(a\b\)", R"(a\b\c\)"}},
      // With a drive ("c:" is tried and fails) and from the drive's root.
      {abs, 0, {"abs\\", R"(abs\x\)"}},
      {rooted, 0, {"rooted\\", R"(rooted\x\)"}},
      // The run builds its paths with backslashes; a forward slash is not a
      // separator here, and "a" cannot be made from "a/b/c".
      {"a/b/c", 0, {}},
      {"a/b/c", 1, {}},
      {"", 1, {}},
  };
  for (const auto& c : cases) {
    scratch::cleardir(dir);
    std::string path = c.path;
    createdirchain(&path[0], c.addlastslash);
    EXPECT_EQ(path, c.path) << "the path must hold its text again";
    // Folders that already exist are passed over.
    createdirchain(&path[0], c.addlastslash);
    EXPECT_EQ(scratch::tree(dir), std::set<std::string>(c.made.begin(), c.made.end()))
        << c.path << " addlastslash " << int(c.addlastslash);
  }
}

}  // namespace
