// The directory search on POSIX (platform/posix/find.cpp), by the last
// error it leaves: the run passes over a line that names nothing
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE,
// ERROR_INVALID_NAME) and counts every other failure as files possibly
// missed, so each failure must be told by the right one of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tests/posix/posixtest.h"

namespace fs = std::filesystem;

namespace {

// What the child of a case returns instead of a last error.
constexpr uint32_t found = 0xffffffffu;
constexpr uint32_t stayedroot = 0xfffffffeu;
// Set before each call, so that a call that records nothing shows.
constexpr DWORD untouched = 0x1234u;

class findtest : public tempfolder {
 protected:
  void SetUp() override {
    tempfolder::SetUp();
    if (HasFatalFailure())
      return;
    writefile(root / "file.txt", "file");
    fs::create_directories(root / "dir");
    writefile(root / "dir" / "a.txt", "a");
    writefile(root / "dir" / "b.txt", "b");
    fs::create_directories(root / "empty");
    fs::create_directories(root / "closed");
    writefile(root / "closed" / "x.txt", "x");
    fs::create_directories(root / "unreadable");
    writefile(root / "unreadable" / "x.txt", "x");
    fs::create_symlink(root / "missing", root / "dangling");
    // Another user may enter root, but not closed, and may search
    // unreadable without listing it.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root / "closed").c_str(), 0000), 0);
    ASSERT_EQ(chmod((root / "unreadable").c_str(), 0311), 0);
  }

  // FindFirstFileA(pattern) in a child process whose current folder is root,
  // bounded in time and, with asother, run as another user: found, or the
  // last error of its failure.
  childresult findfirst(const std::string& pattern, bool asother) {
    return inchild([&]() -> uint32_t {
      if (chdir(root.c_str()) != 0 || (asother && !becomeanotheruser()))
        return stayedroot;
      SetLastError(untouched);
      WIN32_FIND_DATAA fd;
      HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
      if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
      FindClose(h);
      return found;
    });
  }
};

TEST_F(findtest, firstfilelasterrors) {
  const std::string r = root.string();
  const std::string longname(300, 'n');
  std::string longpath = r;
  while (longpath.size() < 5000)
    longpath += "/dir/..";
  longpath += "/file.txt";
  const struct {
    std::string pattern;
    bool asother;
    DWORD want;  // found for a search that finds something
  } cases[] = {
      {r + "/file.txt", false, found},
      {r + "/dir/*", false, found},
      {r + "/dangling", false, found},
      {r + "/unreadable/x.txt", true, found},
      {"file.txt", false, found},
      // A path over PATH_MAX whose names all fit is looked up in steps.
      {longpath, false, found},
      {longpath.substr(0, longpath.size() - 8) + "dir/*", false, found},
      // Nothing by that name in a folder that exists.
      {r + "/missing.txt", false, ERROR_FILE_NOT_FOUND},
      {r + "/dir/*.md", false, ERROR_FILE_NOT_FOUND},
      {r + "/dir/?.md", false, ERROR_FILE_NOT_FOUND},
      {r + "/empty/*", false, ERROR_FILE_NOT_FOUND},
      {"missing.txt", false, ERROR_FILE_NOT_FOUND},
      // An empty line, or one ending in a separator, names nothing.
      {"", false, ERROR_FILE_NOT_FOUND},
      {r + "/dir/", false, ERROR_FILE_NOT_FOUND},
      {r + "/nofolder/", false, ERROR_FILE_NOT_FOUND},
      // No such folder, or a file in its place.
      {r + "/nofolder/x.txt", false, ERROR_PATH_NOT_FOUND},
      {r + "/nofolder/*", false, ERROR_PATH_NOT_FOUND},
      {r + "/no/such/x.txt", false, ERROR_PATH_NOT_FOUND},
      {r + "/dangling/*", false, ERROR_PATH_NOT_FOUND},
      {r + "/file.txt/x", false, ERROR_PATH_NOT_FOUND},
      {r + "/file.txt/*", false, ERROR_PATH_NOT_FOUND},
      {"nofolder/*", false, ERROR_PATH_NOT_FOUND},
      // Wildcards count in the last component only.
      {r + "/*/a.txt", false, ERROR_INVALID_NAME},
      {r + "/d?r/*", false, ERROR_INVALID_NAME},
      {"*/a.txt", false, ERROR_INVALID_NAME},
      // Names no file system here can hold.
      {r + "/" + longname, false, ERROR_FILENAME_EXCED_RANGE},
      {r + "/" + longname + "/x.txt", false, ERROR_FILENAME_EXCED_RANGE},
      {r + "/" + longname + "/*", false, ERROR_FILENAME_EXCED_RANGE},
      {longpath.substr(0, longpath.size() - 8) + longname + "/x.txt", false,
       ERROR_FILENAME_EXCED_RANGE},
      // Nothing there, far down a path over PATH_MAX.
      {longpath.substr(0, longpath.size() - 8) + "missing.txt", false, ERROR_FILE_NOT_FOUND},
      {longpath.substr(0, longpath.size() - 8) + "nofolder/*", false, ERROR_PATH_NOT_FOUND},
      // Folders another user may not search or list: the files in them may
      // exist, so these are no "names nothing".
      {r + "/closed/x.txt", true, ERROR_ACCESS_DENIED},
      {r + "/closed/missing.txt", true, ERROR_ACCESS_DENIED},
      {r + "/closed/*", true, ERROR_ACCESS_DENIED},
      {r + "/closed/sub/*", true, ERROR_ACCESS_DENIED},
      {r + "/unreadable/*", true, ERROR_ACCESS_DENIED},
      {longpath.substr(0, longpath.size() - 8) + "closed/x.txt", true, ERROR_ACCESS_DENIED},
      {longpath.substr(0, longpath.size() - 8) + "closed/*", true, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    const std::string what =
        "\"" + c.pattern.substr(0, 120) + "\"" + (c.asother ? " as another user" : "");
    const childresult got = findfirst(c.pattern, c.asother);
    ASSERT_TRUE(got.returned) << what << ": " << got.why;
    ASSERT_NE(got.value, stayedroot) << what << ": cannot run as another user";
    EXPECT_EQ(got.value, c.want) << what;
  }
}

// A search that runs out of descriptors has not looked at the folder: its
// files may be there, so it must not fail as if the line named nothing.
TEST_F(findtest, outofdescriptorsisnonamesnothing) {
  constexpr uint32_t notexhausted = 0xfffffffdu;
  constexpr uint32_t notrefused = 0xfffffffcu;
  constexpr uint32_t failswithroom = 0xfffffffbu;
  const std::string pattern = (root / "dir" / "*").string();
  const childresult got = inchild([&]() -> uint32_t {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
      return notexhausted;
    rl.rlim_cur = 32;
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
      return notexhausted;
    // Every descriptor below the limit is taken; the count shows that the
    // fault was put in, the failing open that it holds.
    std::vector<int> taken;
    for (int fd; (fd = open("/", O_RDONLY | O_CLOEXEC)) >= 0;)
      taken.push_back(fd);
    if (taken.empty() || errno != EMFILE)
      return notexhausted;
    SetLastError(untouched);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    const uint32_t err = h == INVALID_HANDLE_VALUE ? GetLastError() : notrefused;
    if (h != INVALID_HANDLE_VALUE)
      FindClose(h);
    for (int t : taken)
      close(t);
    // With descriptors to spare, the same search works.
    h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE)
      return failswithroom;
    FindClose(h);
    return err;
  });
  ASSERT_TRUE(got.returned) << got.why;
  ASSERT_NE(got.value, notexhausted) << "the descriptors could not all be taken";
  ASSERT_NE(got.value, notrefused) << "the search worked without a descriptor to spare";
  ASSERT_NE(got.value, failswithroom) << "the search fails with descriptors to spare too";
  for (DWORD nothing : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_FILENAME_EXCED_RANGE,
                        ERROR_INVALID_NAME, ERROR_SUCCESS, ERROR_NO_MORE_FILES, untouched})
    EXPECT_NE(got.value, nothing) << "the search out of descriptors failed with " << got.value;
}

// FindNextFileA after the last entry fails with ERROR_NO_MORE_FILES, for a
// pattern and for a plain path's one entry, and goes on failing so; "." and
// ".." are never entries.
TEST_F(findtest, nextfileattheend) {
  const struct {
    std::string pattern;
    std::set<std::string> entries;
  } cases[] = {
      {(root / "dir" / "*").string(), {"a.txt", "b.txt"}},
      {(root / "dir" / "a.*").string(), {"a.txt"}},
      {(root / "dir" / "?.txt").string(), {"a.txt", "b.txt"}},
      {(root / "*").string(), {"file.txt", "dir", "empty", "closed", "unreadable", "dangling"}},
      {(root / "dir" / "a.txt").string(), {"a.txt"}},
      {(root / "dir").string(), {"dir"}},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(c.pattern.c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.pattern;
    std::set<std::string> seen = {fd.cFileName};
    for (;;) {
      SetLastError(untouched);
      if (!FindNextFileA(h, &fd))
        break;
      EXPECT_TRUE(seen.insert(fd.cFileName).second)
          << c.pattern << ": " << fd.cFileName << " twice";
      ASSERT_LE(seen.size(), c.entries.size() + 2) << c.pattern << ": the search does not end";
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << c.pattern;
    EXPECT_EQ(seen, c.entries) << c.pattern;
    SetLastError(untouched);
    EXPECT_FALSE(FindNextFileA(h, &fd)) << c.pattern << ", once more";
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << c.pattern << ", once more";
    FindClose(h);
  }
}

}  // namespace
