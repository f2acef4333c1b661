// Folders on POSIX (platform/posix/folders.cpp): the folders that the
// snapshot run makes are private to their owner, whatever the umask, and a
// folder that cannot be made or entered says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"

#include "tests/posix/posixtest.h"

namespace fs = std::filesystem;

namespace {

class folderstest : public tempfolder {};

TEST_F(folderstest, newfoldersareowneronly) {
  const mode_t before = umask(0);
  for (mode_t mask :
       {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0177}, mode_t{0377}, mode_t{0777}}) {
    umask(mask);
    const fs::path dir = root / ("new" + std::to_string(mask));
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << "umask " << std::oct << mask;
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "umask " << std::oct << mask;
    EXPECT_EQ(umask(mask), mask) << "the process's umask is left as it was";
  }
  // A folder that exists already keeps its mode, and the call fails as on
  // Windows.
  umask(0);
  const fs::path existing = root / "existing";
  ASSERT_EQ(mkdir(existing.c_str(), 0755), 0);
  EXPECT_FALSE(CreateDirectoryA(existing.c_str(), nullptr));
  struct stat st;
  ASSERT_EQ(stat(existing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  umask(before);
}

// A folder that cannot be made says why, in the codes Windows gives.
TEST_F(folderstest, failuresrecordthelasterror) {
  writefile(root / "file", "x");
  const struct {
    fs::path path;
    DWORD err;
  } cases[] = {
      {root, ERROR_ALREADY_EXISTS},
      {root / "file", ERROR_ALREADY_EXISTS},
      {root / "missing" / "new", ERROR_PATH_NOT_FOUND},
      {root / "file" / "new", ERROR_PATH_NOT_FOUND},
      {root / std::string(300, 'n'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CreateDirectoryA(c.path.c_str(), nullptr)) << c.path;
    EXPECT_EQ(GetLastError(), c.err) << c.path;
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetCurrentDirectoryA((root / "missing").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
