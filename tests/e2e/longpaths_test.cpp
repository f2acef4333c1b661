// Lines longer than the system calls take whole (PATH_MAX): a recent file
// under 22 folders of 200-byte names, listed by its path and by a pattern
// over its folder, is found and copied, its snapshot deeper still. A line
// with a name over the name limit names nothing (status 0); a deep line whose
// names all fit but whose file does not exist names nothing too (ENOENT); a
// deep line behind a folder that cannot be searched may hide a file that is
// due (status 2). In every run the deep file itself is there and listed as
// well, so a line that names nothing cannot pass for one that was too long
// to look at, and a run that could not look at all shows in the copy. The
// trees are made, read and removed one folder at a time (deeppaths.h);
// std::filesystem cannot reach them.
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/tempname.h"
#include "tests/e2e/e2e.h"
#include "tests/support/deeppaths.h"

namespace {

class longpaths : public e2e {
 protected:
  void SetUp() override {
    e2e::SetUp();
    if (HasFatalFailure())
      return;
    deep = "deep/" + deeprelative(22, 200);
    ASSERT_TRUE(writedeep(src.string(), deep + "/deep.txt", "deep bytes", 60));
    ASSERT_TRUE(writedeep(src.string(), deep + "/old.txt", "two days old", 2 * 86400));
    ASSERT_TRUE(writedeep(src.string(), deep + "/other.txt", "other bytes", 60));
    ASSERT_GT((src.string() + "/" + deep).size(), static_cast<size_t>(PATH_MAX));
    // The runs are an unprivileged user's, for whom the folders' modes
    // count; giveaway() cannot reach the deep folders by path.
    giveaway();
    if (root()) {
      ASSERT_TRUE(chowndeep((src / "deep").string(), unprivileged, unprivileged));
    }
  }
  void TearDown() override {
    removedeep((prog / "files").string());
    removedeep((src / "deep").string());
    e2e::TearDown();
  }

  // A snapshot's folder below files/, relative to it, for a folder rel
  // below src/, and the snapshot name of a file name there.
  std::string snapfolder(const std::string& rel) const {
    return src.relative_path().string() + "/" + rel;
  }
  static std::string snapname(const std::string& name, const std::string& date) {
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + "." + date + name.substr(dot);
  }

  std::string deep;  // the deep folder, relative to src/
};

TEST_F(longpaths, deeplines) {
  const std::string s = src.string() + "/", file = s + deep + "/deep.txt";
  const std::string over = std::string(300, 'n');
  // The folder a row closes (mode 0): one within the first PATH_MAX bytes of
  // the line, and one in the rest reached from there.
  const std::string early = "deep/" + deeprelative(5, 200), late = "deep/" + deeprelative(21, 200);
  ASSERT_LT((s + early).size(), static_cast<size_t>(PATH_MAX));
  ASSERT_GT((s + late).size(), static_cast<size_t>(PATH_MAX));
  const struct {
    const char* what;
    std::string line;
    std::string closed;  // the folder made unsearchable for the run, if any
    int status;
    std::vector<std::string> copied;  // names in the deep folder
    std::string elsewhere;            // the folder below files/ of other.txt's snapshot, if any
  } cases[] = {
      {"the deep file by its path", file, "", 0, {"deep.txt"}, ""},
      {"the old deep file by its path", s + deep + "/old.txt", "", 0, {"deep.txt"}, ""},
      {"the deep folder by *", s + deep + "/*", "", 0, {"deep.txt", "other.txt"}, ""},
      {"the deep folder by *.txt", s + deep + "/*.txt", "", 0, {"deep.txt", "other.txt"}, ""},
      // A ".." at the top is dropped: the snapshot goes under files/src/.
      {"the deep file by a relative line",
       "../src/" + deep + "/other.txt",
       "",
       0,
       {"deep.txt"},
       "src/" + deep},
      {"a name of 300 bytes last", s + deep + "/" + over, "", 0, {"deep.txt"}, ""},
      {"a name of 300 bytes on the way",
       s + deep + "/" + over + "/deep.txt",
       "",
       0,
       {"deep.txt"},
       ""},
      {"a pattern under a name of 300 bytes",
       s + deep + "/" + over + "/*",
       "",
       0,
       {"deep.txt"},
       ""},
      {"a missing file in the deep folder", s + deep + "/missing.txt", "", 0, {"deep.txt"}, ""},
      {"a missing deep folder", s + deep + "/nofolder/*", "", 0, {"deep.txt"}, ""},
      {"the deep file behind an unsearchable folder near the top", file, early, 2, {}, ""},
      {"the deep folder behind an unsearchable folder near the top",
       s + deep + "/*",
       early,
       2,
       {},
       ""},
      {"the deep file behind an unsearchable folder deep down", file, late, 2, {}, ""},
      {"the deep folder behind an unsearchable folder deep down", s + deep + "/*", late, 2, {}, ""},
  };
  int copies = 0, failures = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removedeep((prog / "files").string());
    // The deep file by its path, as well, unless the row closes its way.
    list(c.line + "\n" + (c.closed.empty() ? file + "\n" : ""));
    if (!c.closed.empty()) {
      ASSERT_TRUE(chmoddeep(src.string(), c.closed, 0));
    }
    runoptions o;
    o.asuser = true;
    const result r = run(o);
    if (!c.closed.empty()) {
      ASSERT_TRUE(chmoddeep(src.string(), c.closed, 0700));
    }
    EXPECT_EQ(r.status, c.status);
    failures += r.status == 2;
    bool found = false;
    std::vector<std::string> names = deepnames((prog / "files").string(), snapfolder(deep), &found);
    std::sort(names.begin(), names.end());
    std::vector<std::string> want;
    for (const std::string& n : c.copied)
      want.push_back(snapname(n, r.date));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want) << "the deep snapshot folder holds what was copied, nothing else";
    for (const std::string& n : c.copied) {
      bool read = false;
      const std::string bytes =
          readdeep((prog / "files").string(), snapfolder(deep) + "/" + snapname(n, r.date), &read);
      EXPECT_TRUE(read) << n;
      EXPECT_EQ(bytes, n == "deep.txt" ? "deep bytes" : "other bytes") << n;
      copies += read;
    }
    if (!c.elsewhere.empty()) {
      bool read = false;
      EXPECT_EQ(readdeep((prog / "files").string(),
                         c.elsewhere + "/" + snapname("other.txt", r.date), &read),
                "other bytes");
      EXPECT_TRUE(read) << "the relative line's snapshot";
      copies += read;
    }
  }
  EXPECT_EQ(copies, 13);
  EXPECT_EQ(failures, 4);
}

// The same deep file listed by its path and by a pattern is copied once; a
// second run on the same day replaces the snapshot with the file's new
// content, over the same deep path.
TEST_F(longpaths, deepfileagainthesameday) {
  const std::string file = src.string() + "/" + deep + "/deep.txt";
  // The pattern first: the path then finds its snapshot written, and the
  // file's identity is read through the whole deep path.
  list(src.string() + "/" + deep + "/deep.*\n" + file + "\n");
  runoptions o;
  o.asuser = true;
  result r = run(o);
  EXPECT_EQ(r.status, 0);
  const std::string snapshot = snapfolder(deep) + "/" + snapname("deep.txt", r.date);
  bool read = false;
  EXPECT_EQ(readdeep((prog / "files").string(), snapshot, &read), "deep bytes");
  EXPECT_TRUE(read);
  ASSERT_TRUE(writedeep(src.string(), deep + "/deep.txt", "deep bytes, again", 30));
  r = run(o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readdeep((prog / "files").string(), snapshot, &read), "deep bytes, again");
  EXPECT_TRUE(read);
  bool found = false;
  const std::vector<std::string> names =
      deepnames((prog / "files").string(), snapfolder(deep), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(names, std::vector<std::string>{snapname("deep.txt", r.date)})
      << "one snapshot, no temporary file left";
}

// The snapshot tree below files/ is as deep as the source's: a link planted
// at a folder of it past PATH_MAX fails the snapshot (status 2) with nothing
// written through it, and a dead run's temporary file in the deep snapshot
// folder is swept by the next run that copies into it.
TEST_F(longpaths, deepsnapshottree) {
  const std::string files = (prog / "files").string(),
                    file = src.string() + "/" + deep + "/deep.txt";
  const std::string target = (base / "scratch" / "elsewhere").string();
  fs::create_directories(target);
  fs::create_directories(files);
  list(file + "\n");
  {
    // The deep snapshot folder's last folder, a link to a folder elsewhere.
    std::string above, last;
    splitdeep(snapfolder(deep), &above, &last);
    const int dir = deepfolder(files, above, true);
    ASSERT_GE(dir, 0);
    ASSERT_GT((files + "/" + above).size(), static_cast<size_t>(PATH_MAX));
    ASSERT_EQ(symlinkat(target.c_str(), dir, last.c_str()), 0);
    close(dir);
  }
  result r = run();
  EXPECT_EQ(r.status, 2) << "a link below files/ fails the snapshot";
  EXPECT_TRUE(fs::is_empty(target)) << "a snapshot was written through the link";

  removedeep(files);
  fs::create_directories(files);
  const std::string stale = snapfolder(deep) + "/" + tempfilename(999999999u, 1);
  ASSERT_TRUE(writedeep(files, stale, "a dead run's copy", 2 * 86400));
  bool found = false;
  readdeep(files, stale, &found);
  ASSERT_TRUE(found);
  r = run();
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> names = deepnames(files, snapfolder(deep), &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(names, std::vector<std::string>{snapname("deep.txt", r.date)})
      << "the dead run's temporary file is swept";
}

}  // namespace
