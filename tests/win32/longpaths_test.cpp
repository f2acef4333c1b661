// Lines past the Windows path limit (259 characters) whose names all fit:
// absolute, relative (..\...) and literal (\\?\). Where the ANSI functions
// take such a path (Windows 10 1607 and later with long paths enabled, and
// the manifest's longPathAware), the file is found and copied, its snapshot
// past the limit too. Where they refuse it (ERROR_FILENAME_EXCED_RANGE, as
// Wine does), the file may be there and due, so the run says status 2,
// never 0. A line with a name over 255 characters names nothing: status 0
// either way. In every run a short line names a recent file as well, which
// is copied, so the run is seen to go on past the long line. The fixtures
// reach the deep folders through \\?\ paths and the wide functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/e2e.h"
#include "tests/win32/scratch.h"

namespace {

using namespace e2erun;

// The literal form of an absolute path, which the wide functions take past
// the path limit.
std::string literal(const std::string& path) {
  return R"(\\?\)" + path;
}

// Whether the ANSI functions of this process take the path: FindFirstFileA
// finds it, or fails for another reason than its length. *why is the error
// of a search that failed.
bool ansitakes(const std::string& path, DWORD* why) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path.c_str(), &fd);
  *why = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE)
    FindClose(h);
  return *why != ERROR_FILENAME_EXCED_RANGE;
}

bool underwine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A deep folder under top of names that fit (40 characters each) whose path
// passes length characters, made through the wide functions.
std::string deepfolder(const std::string& top, size_t length) {
  std::string deep = top;
  CreateDirectoryW(scratch::wide(literal(deep)).c_str(), nullptr);
  char letter = 'a';
  while (deep.size() < length) {
    deep += "\\" + std::string(40, letter++);
    CreateDirectoryW(scratch::wide(literal(deep)).c_str(), nullptr);
  }
  return deep;
}

TEST_F(e2e, linespastthepathlimit) {
  const std::string deep = deepfolder(base + "\\deep", 300);
  const std::string file = deep + "\\long.txt";
  ASSERT_TRUE(scratch::writefile(literal(file), "long bytes"));
  ASSERT_TRUE(scratch::setage(literal(file), 60));
  ASSERT_GT(file.size(), 259u);
  ASSERT_LT(file.size(), 400u);
  const std::string shortone = make("short.txt", "short bytes", 60);
  // A relative line: the deep tree beside the program folder, reached from it
  // by "..", the line past the limit by itself.
  const std::string reldeep = deepfolder(root + "\\reldeep", 300);
  ASSERT_TRUE(scratch::writefile(literal(reldeep + "\\rel.txt"), "rel bytes"));
  ASSERT_TRUE(scratch::setage(literal(reldeep + "\\rel.txt"), 60));
  const std::string relline = "..\\" + reldeep.substr(root.size() + 1) + "\\rel.txt";
  ASSERT_GT(relline.size(), 259u);
  const std::string over = std::string(300, 'n');

  // What holds under Wine: its ANSI functions refuse a path past the limit,
  // literal or not, whatever the manifest says. On Windows this process has
  // no manifest of its own, so whether kestrow.exe takes long paths is seen
  // from its runs alone: each long row is copied with status 0, or refused
  // with status 2, and never passed over with status 0.
  const bool wine = underwine();
  if (wine) {
    DWORD why = 0;
    EXPECT_FALSE(ansitakes(file, &why));
    EXPECT_EQ(why, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_FALSE(ansitakes(literal(file), &why));
    EXPECT_EQ(why, static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  }

  const std::string deepsnap = "{T}\\deep" + deep.substr(base.size() + 5) + "\\long.{D}.txt";
  const std::string relsnap = reldeep.substr(root.size() + 1) + "\\rel.{D}.txt";
  const struct {
    const char* what;
    std::string line;
    bool nothing;                      // names nothing: status 0 wherever it runs
    std::vector<snapshotcopy> copies;  // where the ANSI functions take the line
  } cases[] = {
      {"the deep file by its path", file, false, {{deepsnap, "long bytes"}}},
      {"the deep folder by *", deep + "\\*", false, {{deepsnap, "long bytes"}}},
      {"the deep file by its literal path", literal(file), false, {{deepsnap, "long bytes"}}},
      {"the deep file by a relative line", relline, false, {{relsnap, "rel bytes"}}},
      {"a missing file in the deep folder", deep + "\\missing.txt", false, {}},
      {"a name of 300 characters in a short line", base + "\\" + over + "\\long.txt", true, {}},
      {"a name of 300 characters in the deep folder", deep + "\\" + over, true, {}},
      {"a folder of 300 characters on a long way", deep + "\\" + over + "\\long.txt", true, {}},
  };
  int copied = 0, refused = 0, nothing = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scratch::removetree(literal(files()));
    list({c.line, shortone});
    const result r = run();
    std::vector<snapshotcopy> want = {{"{T}\\short.{D}.txt", "short bytes"}};
    if (c.nothing) {
      EXPECT_EQ(r.status, 0u) << "a line with a name over 255 characters names nothing";
      ++nothing;
    } else if (r.status == 0 && !wine) {
      want.insert(want.end(), c.copies.begin(), c.copies.end());
      copied += static_cast<int>(c.copies.size());
    } else {
      EXPECT_EQ(r.status, 2u) << "a line of names that fit may name a file that is due";
      refused += r.status == 2;
    }
    std::set<std::string> wantnames;
    for (const snapshotcopy& s : want) {
      const std::string name = fill(s.snapshot, r.date, test);
      wantnames.insert(name);
      EXPECT_EQ(scratch::readfile(literal(files() + "\\" + name)), s.content) << name;
    }
    std::set<std::string> got;
    for (const std::string& n : scratch::tree(literal(files()))) {
      if (n.back() != '\\')
        got.insert(n);
    }
    EXPECT_EQ(got, wantnames);
  }
  EXPECT_EQ(nothing, 3);
  // The long rows went one way: all copied, or all refused.
  EXPECT_TRUE((copied == 4 && refused == 0) || (copied == 0 && refused == 5))
      << copied << " copied, " << refused << " refused";
  if (wine) {
    EXPECT_EQ(refused, 5);
  }
  scratch::removetree(literal(base + "\\deep"));
  scratch::removetree(literal(root + "\\reldeep"));
  scratch::removetree(literal(files()));
}

}  // namespace
