// Opening the list on POSIX (platform/posix/openlist.cpp): files.txt is
// opened only when it is a regular file or a link to one; anything else is
// refused at once, without blocking and without being read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

#include "tests/posix/posixtest.h"

namespace fs = std::filesystem;

namespace {

class openlisttest : public tempfolder {};

// What the child of a case returns instead of the number of bytes read.
constexpr uint32_t refused = 0xffffffffu;
constexpr uint32_t othercontent = 0xfffffffeu;
constexpr uint32_t stayedroot = 0xfffffffdu;

// Each name is opened as the program opens its list, relative to the
// current folder, in a child process bounded in time: an open that waits for
// a FIFO's writer, or a read of a device that never ends, fails its case in
// seconds. An opened list must read as the file's content.
TEST_F(openlisttest, onlyregularfilesopen) {
  const std::string list = "/home/ann/notes/*.txt\r\nplan.txt\n";
  writefile(root / "files.txt", list);
  writefile(root / "empty.txt", "");
  writefile(root / "secret.txt", list);
  ASSERT_EQ(chmod((root / "secret.txt").c_str(), 0000), 0);
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const everykind kinds(root);
  ASSERT_TRUE(kinds.made()) << "cannot make a FIFO and a socket in " << root;
  // A FIFO that holds data and has a writer: a reader would get bytes.
  ASSERT_EQ(mkfifo((root / "fedfifo").c_str(), 0644), 0);
  const int writer = open((root / "fedfifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, list.data(), list.size()), static_cast<ssize_t>(list.size()));
  fs::create_symlink(root / "files.txt", root / "tolist");
  fs::create_symlink("files.txt", root / "relativetolist");
  struct onecase {
    std::string name;
    bool asother;
    bool opens;
    std::string content;
  };
  std::vector<onecase> cases = {
      // A regular file, or a link to one, is the list.
      {"files.txt", false, true, list},
      {"empty.txt", false, true, ""},
      {"tolist", false, true, list},
      {"relativetolist", false, true, list},
      // Nothing else is, nor what is not there or not ours to read.
      {"fedfifo", false, false, ""},
      {"missing", false, false, ""},
      {"dangling", false, false, ""},
      {"files.txt/below", false, false, ""},
      {"secret.txt", true, false, ""},
  };
  for (const fs::path& p : kinds.noregularfile())
    cases.push_back(
        {p.parent_path() == root ? p.filename().string() : p.string(), false, false, ""});
  for (const auto& c : cases) {
    const childresult r = inchild([&]() -> uint32_t {
      if (chdir(root.c_str()) != 0 || (c.asother && !becomeanotheruser()))
        return stayedroot;
      FILE* in = openlist(c.name.c_str());
      if (!in)
        return refused;
      // At most a little more than any case holds: /dev/zero never ends.
      std::string got(4096, '\0');
      got.resize(fread(&got[0], 1, got.size(), in));
      fclose(in);
      return got == c.content ? static_cast<uint32_t>(got.size()) : othercontent;
    });
    ASSERT_TRUE(r.returned) << c.name << ": " << r.why;
    ASSERT_NE(r.value, stayedroot) << c.name << ": cannot enter " << root << " as another user";
    EXPECT_NE(r.value, othercontent) << c.name << ": opened, with other content";
    if (c.opens) {
      EXPECT_EQ(r.value, c.content.size()) << c.name;
    } else {
      EXPECT_EQ(r.value, refused) << c.name << ": opened";
    }
  }
  close(writer);
}

}  // namespace
