// The Win32 last error on POSIX (platform/posix/lasterror.cpp): each errno
// value a call fails with becomes the code Windows gives for that failure,
// and a missing entry is told from a missing folder as Windows tells them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/posix/lasterror.h"

#include "tests/posix/posixtest.h"

namespace fs = std::filesystem;

namespace {

// Set before each call, so that a call that records nothing shows.
constexpr DWORD untouched = 0x1234u;

TEST(lasterror, win32errorof) {
  const struct {
    int err;
    DWORD want;
  } cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {ENOSPC, ERROR_DISK_FULL},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EEXIST, ERROR_ALREADY_EXISTS},
      // Failures that say nothing about whether a name exists: the run must
      // not take them for a line that names nothing.
      {EIO, ERROR_POSIX_FAILED},
      {EMFILE, ERROR_POSIX_FAILED},
      {ENFILE, ERROR_POSIX_FAILED},
      {ENOMEM, ERROR_POSIX_FAILED},
      {ELOOP, ERROR_POSIX_FAILED},
      {-1, ERROR_POSIX_FAILED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win32errorof(c.err), c.want) << c.err << " (" << strerror(c.err) << ")";
}

class lasterrortest : public tempfolder {};

// ENOENT is ERROR_FILE_NOT_FOUND where the folder that would hold the path
// exists, and ERROR_PATH_NOT_FOUND where it does not (or is no folder);
// every other errno value is translated alone, whatever the path.
TEST_F(lasterrortest, setlasterrorfromerrno) {
  fs::create_directories(root / "dir");
  writefile(root / "file.txt", "file");
  fs::create_symlink(root / "dir", root / "todir");
  fs::create_symlink(root / "missing", root / "dangling");
  const std::string r = root.string();
  const struct {
    int err;
    std::string path;
    bool nopath;
    DWORD want;
  } cases[] = {
      {ENOENT, r + "/dir/missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, r + "/missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, r + "/todir/missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, "/missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, "missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, "dir/missing", false, ERROR_FILE_NOT_FOUND},
      {ENOENT, "", true, ERROR_FILE_NOT_FOUND},
      {ENOENT, r + "/nofolder/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOENT, r + "/no/such/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOENT, r + "/file.txt/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOENT, r + "/dangling/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOENT, "nofolder/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOTDIR, r + "/file.txt/missing", false, ERROR_PATH_NOT_FOUND},
      {ENOTDIR, r + "/dir/missing", false, ERROR_PATH_NOT_FOUND},
      {EACCES, r + "/nofolder/missing", false, ERROR_ACCESS_DENIED},
      {ENAMETOOLONG, r + "/nofolder/missing", false, ERROR_FILENAME_EXCED_RANGE},
      {EIO, r + "/nofolder/missing", false, ERROR_POSIX_FAILED},
      {0, r + "/nofolder/missing", false, ERROR_SUCCESS},
  };
  // Relative paths are taken from the current folder, made root here.
  const fs::path before = fs::current_path();
  ASSERT_EQ(chdir(root.c_str()), 0);
  for (const auto& c : cases) {
    SetLastError(untouched);
    setlasterrorfromerrno(c.err, c.nopath ? nullptr : c.path.c_str());
    EXPECT_EQ(GetLastError(), c.want)
        << strerror(c.err) << " for " << (c.nopath ? "no path" : c.path);
  }
  ASSERT_EQ(chdir(before.c_str()), 0);
}

}  // namespace
