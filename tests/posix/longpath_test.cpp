// Reaching a path longer than the system calls take whole
// (platform/posix/longpath.cpp): a path that fits is left as it is, a longer
// one reaches the very file its whole path names, and a path that cannot be
// reached fails as its lookup would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/longpath.h"
#include "tests/posix/posixtest.h"
#include "tests/support/deeppaths.h"

namespace {

class longpathtest : public tempfolder {
 protected:
  void TearDown() override { removedeep(root.string()); }
};

TEST_F(longpathtest, pathsthatfitarelookedupwhole) {
  for (const char* path : {"", "x", "/", "a/b/c.txt", "/tmp/../etc"}) {
    atpath at;
    ASSERT_TRUE(reachpath(path, &at)) << path;
    EXPECT_EQ(at.fd, AT_FDCWD) << path;
    EXPECT_EQ(at.rest, path) << path;
  }
}

TEST_F(longpathtest, alongpathreachesthefileitnames) {
  const std::string rel = deeprelative(22, 200) + "/f.txt";
  ASSERT_TRUE(writedeep(root.string(), rel, "deep", 60));
  struct stat want;
  {
    std::string folder, name;
    splitdeep(rel, &folder, &name);
    const int dir = deepfolder(root.string(), folder, false);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(fstatat(dir, name.c_str(), &want, 0), 0);
    close(dir);
  }
  // Absolute, relative, with doubled separators and with a ".." that goes
  // down and up again across a step: each reaches the same file.
  const std::string abs = root.string() + "/" + rel;
  std::string dotdot = root.string() + "/" + deeprelative(12, 200) + "/zz/../" +
                       rel.substr(deeprelative(12, 200).size() + 1);
  std::string doubled = abs;
  doubled.replace(doubled.find('/', 4000), 1, "//");
  ASSERT_EQ(mkdir((root.string() + "/" + deeprelative(12, 200) + "/zz").c_str(), 0700), 0);
  ASSERT_EQ(chdir(root.c_str()), 0);
  for (const std::string& path : {abs, rel, dotdot, doubled}) {
    ASSERT_GE(path.size(), static_cast<size_t>(PATH_MAX));
    struct stat whole;
    EXPECT_EQ(stat(path.c_str(), &whole), -1);
    EXPECT_EQ(errno, ENAMETOOLONG) << "the whole path is refused";
    atpath at;
    ASSERT_TRUE(reachpath(path.c_str(), &at)) << strerror(errno);
    EXPECT_GE(at.fd, 0);
    EXPECT_LT(strlen(at.rest), static_cast<size_t>(PATH_MAX));
    struct stat got;
    ASSERT_EQ(fstatat(at.fd, at.rest, &got, 0), 0) << strerror(errno);
    EXPECT_EQ(got.st_ino, want.st_ino);
    EXPECT_EQ(got.st_dev, want.st_dev);
  }
  ASSERT_EQ(chdir("/"), 0);
}

TEST_F(longpathtest, whatcannotbereachedfailsasthewholelookupwould) {
  const std::string deep = deeprelative(22, 200);
  ASSERT_GE(deepfolder(root.string(), deep, true), 0);
  const std::string base = root.string() + "/";
  ASSERT_TRUE(writedeep(root.string(), deeprelative(3, 200) + "/file", "x", 60));
  struct row {
    std::string path;
    int err;
  } rows[] = {
      // a folder on the way is missing
      {base + deeprelative(2, 200) + "/missing/" + deep, ENOENT},
      // a file stands where a folder should
      {base + deeprelative(3, 200) + "/file/" + deep, ENOTDIR},
      // one name longer than any path
      {base + std::string(PATH_MAX, 'n'), ENAMETOOLONG},
      {base + deep + "/" + std::string(PATH_MAX + 10, 'n') + "/x", ENAMETOOLONG},
  };
  for (const row& r : rows) {
    atpath at;
    errno = 0;
    EXPECT_FALSE(reachpath(r.path.c_str(), &at) && faccessat(at.fd, at.rest, F_OK, 0) == 0);
    EXPECT_EQ(errno, r.err) << r.path.substr(0, 80);
  }
}

}  // namespace
