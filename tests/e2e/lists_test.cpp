// End-to-end runs over lists in the encodings Notepad saves, and over a
// program folder that the run cannot enter.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/support/programdir.h"
#include "tests/support/utf16text.h"

namespace {

const bool byteorders[] = {false, true};

// Names in Greek, Cyrillic and Japanese, by name and by a pattern, in a list
// in either byte order: each recent one is copied under its own name, an old
// one is not, and nothing of the program folder is (which the lines of a
// list read as bytes, cut at every NUL byte into "*" and others, copied).
TEST_F(e2e, notepadutf16lists) {
  const fs::path greek =
      make("\xcf\x83\xce\xb7\xce\xbc\xce\xb5\xce\xaf\xcf\x89\xcf\x83\xce\xb7.txt", "greek", 60);
  const fs::path cyrillic =
      make("\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0/\xd0\xbf\xd0\xbb\xd0\xb0\xd0\xbd.txt",
           "cyrillic", 3600);
  const std::string japanese = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // the folder
  const fs::path memo = make(japanese + "/\xe3\x83\xa1\xe3\x83\xa2.txt", "memo", 60);
  const fs::path notes = make(japanese + "/\xe8\xa8\x98\xe9\x8c\xb2.txt", "notes", 120);
  const fs::path old = make(japanese + "/\xe5\x8f\xa4\xe3\x81\x84.txt", "old", 3 * 86400);
  make(japanese + "/\xe7\x94\xbb\xe5\x83\x8f.png", "not listed", 60);
  for (bool be : byteorders) {
    SCOPED_TRACE(be ? "big endian" : "little endian");
    removetree(prog / "files");
    list(notepad16({utf16(greek.string()), utf16(cyrillic.string()),
                    utf16((src / japanese).string() + "/*.txt")},
                   be));
    result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshotfiles(), expected({greek, cyrillic, memo, notes}, r.date));
    EXPECT_EQ(readfile(snap(memo, r.date)), "memo");
    EXPECT_FALSE(fs::exists(snap(old, r.date)));
  }
}

// A line that is no valid UTF-16 names nothing and makes the status 2; the
// lines around it are still copied.
TEST_F(e2e, invalidutf16lines) {
  const fs::path before = make("before.txt", "b", 60);
  const fs::path after = make("after.txt", "a", 60);
  const fs::path named = make("named.txt", "n", 60);
  const std::u16string n = utf16(named.string());
  const struct {
    const char* what;
    std::u16string line;
  } cases[] = {
      {"a high surrogate without its low one", n + char16_t(0xD83D)},
      {"a low surrogate without its high one", std::u16string(1, char16_t(0xDE00)) + n},
      {"a high surrogate before an ordinary character",
       n.substr(0, n.size() - 4) + char16_t(0xD83D) + n.substr(n.size() - 4)},
  };
  for (bool be : byteorders) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (be ? ", big endian" : ", little endian"));
      removetree(prog / "files");
      list(notepad16({utf16(before.string()), c.line, utf16(after.string())}, be));
      result r = run();
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(snapshotfiles(), expected({before, after}, r.date));
    }
    // A list cut in the middle of its last code unit: the lines before it
    // are copied, and the half unit makes its line invalid.
    SCOPED_TRACE(be ? "odd length, big endian" : "odd length, little endian");
    removetree(prog / "files");
    list(notepad16({utf16(before.string()), utf16(after.string())}, be) + units(n, be) + "x");
    result r = run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(snapshotfiles(), expected({before, after}, r.date));
  }
}

// A program folder that the run's user may not enter (no search right),
// the run started from another folder that holds a list of its own: the run
// ends with status 1, and neither that folder's list is read nor anything
// written anywhere. Started by a copy of env that holds the capability to
// search any folder (CAP_DAC_READ_SEARCH), which the run itself does not
// inherit: it can then be started from a folder it cannot enter.
TEST_F(e2e, programfolderthatcannotbeentered) {
  if (!root())
    GTEST_SKIP() << "needs root, to give a starter the capability to search any folder";
  const fs::path recent = make("recent.txt", "r", 60);
  const fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);
  writefile(elsewhere / "files.txt", recent.string() + "\n");
  list(recent.string() + "\n");
  runoptions o;
  if (!searchingstarter(elsewhere, &o))
    GTEST_SKIP() << "file capabilities cannot be set here";

  // With search right, the run started this way copies the program's list.
  result r = run(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshotfiles(), expected({recent}, r.date));
  removetree(prog / "files");

  ASSERT_EQ(chmod(prog.c_str(), 0600), 0);
  r = run(o);
  ASSERT_EQ(chmod(prog.c_str(), 0700), 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(fs::exists(elsewhere / "files")) << "the other folder's list was read";
  EXPECT_FALSE(fs::exists(prog / "files"));
}

}  // namespace
