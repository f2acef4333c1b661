// Lines in the prefixed forms of Windows paths: \\?\q:\... (taken
// literally) and \\.\q:\... (the device namespace) are searched as written
// and snapshot as q:\... does.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/win32/e2e.h"
#include "tests/win32/scratch.h"

namespace {

using namespace e2erun;

TEST_F(e2e, prefixedpaths) {
  make(R"(pf\sub\f.txt)", "f", 60);
  make(R"(pf\sub\g.txt)", "g", 60);
  make(R"(pf\sub\old.txt)", "old", 2 * day);
  const std::string dir = base + R"(\pf\sub\)";
  const std::string f = test + R"(\pf\sub\f.{D}.txt)", g = test + R"(\pf\sub\g.{D}.txt)";
  const struct {
    std::string line;
    std::set<std::string> snapshots;  // under files\; {D} is the date, {T} the test
  } cases[] = {
      {R"(\\?\)" + dir + "f.txt", {f}},    {R"(\\.\)" + dir + "g.txt", {g}},
      {R"(\\?\)" + dir + "*.txt", {f, g}}, {R"(\\.\)" + dir + "*.txt", {f, g}},
      {R"(\\?\)" + dir + "old.txt", {}},
  };
  int copied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    scratch::removetree(files());
    list({c.line});
    result r = run();
    EXPECT_EQ(r.status, 0u);
    std::set<std::string> want;
    for (const std::string& s : c.snapshots) {
      want.insert(fill(s, r.date, test));
      const std::string name = fill(s, r.date, test);
      EXPECT_EQ(readfile(files() + "\\" + name), name.find("f.") != std::string::npos ? "f" : "g");
    }
    EXPECT_EQ(snapshots(), want);
    copied += static_cast<int>(snapshots().size());
    EXPECT_FALSE(exists(files() + "\\?")) << "a folder named ?";
    EXPECT_FALSE(exists(files() + "\\q:")) << "a folder named for the drive";
  }
  EXPECT_EQ(copied, 6);
}

// A \\?\ line past 259 characters: the line is searched as written. Where
// the ANSI functions take such a path (Windows with long paths enabled) the
// file is found, and its snapshot, past the limit too, written or refused
// with status 2 as any long snapshot path is; Wine's ANSI functions refuse
// it (ERROR_FILENAME_EXCED_RANGE), and since the file may be there and due,
// that is status 2 too.
TEST_F(e2e, prefixedlinepastthepathlimit) {
  std::string deep = R"(\\?\)" + base;
  while (deep.size() < 280) {
    deep += "\\" + std::string(40, 'd');
    CreateDirectoryW(scratch::wide(deep).c_str(), nullptr);
  }
  const std::string file = deep + R"(\long.txt)";
  ASSERT_TRUE(scratch::writefile(file, "long")) << file;
  ASSERT_TRUE(scratch::setage(file, 60));
  ASSERT_GT(file.size(), 259u);
  list({file});
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(file.c_str(), &fd);
  const DWORD why = GetLastError();
  if (h != INVALID_HANDLE_VALUE)
    FindClose(h);
  result r = run();
  if (h == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(why, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(r.status, 2u) << "a line of names that fit, too long to search, may hide a file";
    EXPECT_FALSE(exists(files()));
  } else if (r.status == 0) {
    EXPECT_EQ(snapshots().size(), 1u);
  } else {
    EXPECT_EQ(r.status, 2u);
    EXPECT_TRUE(snapshots().empty());
  }
}

}  // namespace
