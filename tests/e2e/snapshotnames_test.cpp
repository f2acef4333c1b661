// End to end: every snapshot is one whole version of one file. Two files
// that the tree mirrors to one snapshot path, a run's own temporary files
// under a line, the folders a run makes under any umask, and names the file
// system cannot hold.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/tempname.h"
#include "tests/e2e/e2e.h"

namespace {

class snapshotnames : public e2e {
 protected:
  // A file at p (not only under src/) with the given content, written an
  // hour ago.
  fs::path put(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    writefile(p, content);
    setage(p, 3600);
    return p;
  }

  // Every snapshot there is, with its content.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const std::string& n : snapshotfiles())
      all[n] = readfile(prog / "files" / n);
    return all;
  }

  // The name of a snapshot under files/, for contents().
  std::string under(const fs::path& snapshot) const {
    return snapshot.lexically_relative(prog / "files").string();
  }
};

// Two files whose snapshot path is the same: the first one the run writes
// stays, the second is not written over it, and the run says so. The same
// file reached twice is copied once and costs nothing.
TEST_F(snapshotnames, clashesandrepeats) {
  const fs::path s = src / "S";
  fs::create_directories(s / "app" / "v2");
  put(s / "log.txt", "S's own log");
  put(s / "app" / "log.txt", "the app's log");
  ASSERT_EQ(symlink("app/v2", (s / "cur").c_str()), 0);
  put(prog / "notes" / "todo.txt", "the program folder's notes");
  put(base / "notes" / "todo.txt", "the sibling folder's notes");
  put(s / "d" / "a.txt", "a");
  put(s / "d" / "b.txt", "b");
  const std::string S = s.string(), D = (s / "d").string();
  const std::string date = utcdate();
  const std::string log = under(snap(s / "log.txt", date));
  const std::string todo = "notes/todo." + date + ".txt";
  const std::string a = under(snap(s / "d" / "a.txt", date));
  const std::string b = under(snap(s / "d" / "b.txt", date));
  const struct {
    const char* what;
    std::string list;
    int status;
    std::map<std::string, std::string> snapshots;
  } cases[] = {
      {"a .. behind a link, after the plain path",
       S + "/log.txt\n" + S + "/cur/../log.txt\n",
       2,
       {{log, "S's own log"}}},
      {"a .. behind a link, before the plain path",
       S + "/cur/../log.txt\n" + S + "/log.txt\n",
       2,
       {{log, "the app's log"}}},
      {"a relative line and one from the folder beside",
       "notes/todo.txt\n../notes/todo.txt\n",
       2,
       {{todo, "the program folder's notes"}}},
      {"the same file by path and by pattern",
       D + "/a.txt\n" + D + "/*\n",
       0,
       {{a, "a"}, {b, "b"}}},
      {"the same file by two spellings",
       D + "/a.txt\n" + D + "/./a.txt\n" + D + "/../d/a.txt\n",
       0,
       {{a, "a"}}},
      {"the same pattern twice", D + "/*.txt\n" + D + "/*\n", 0, {{a, "a"}, {b, "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removetree(prog / "files");
    list(c.list);
    result r = run();
    ASSERT_EQ(r.date, date) << "the day changed during the test";
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(contents(), c.snapshots);
  }
}

// A line over a folder of the snapshot tree finds the run's own temporary
// files there (a live run's, or one a killed run left): they are never
// matches, whatever their name says, while every other file is.
TEST_F(snapshotnames, temporaryfilesarenevermatches) {
  const fs::path folder = prog / "files" / "x";
  const std::string live = tempfilename(static_cast<uint32_t>(getpid()), 1);
  put(folder / live, "a live run's copy");
  put(folder / ".kestrow-tmp-of-another-kind", "named like one");
  put(folder / "note.txt", "a note");
  const std::string date = utcdate();
  for (const std::string& line :
       {folder.string() + "/*", (folder / live).string(), folder.string() + "/.kestrow-tmp-*"}) {
    SCOPED_TRACE(line);
    list(line + "\n");
    result r = run();
    EXPECT_EQ(r.status, 0);
    std::set<std::string> want = {"x/" + live, "x/.kestrow-tmp-of-another-kind", "x/note.txt"};
    if (line == folder.string() + "/*")
      want.insert(under(snap(folder / "note.txt", date)));
    EXPECT_EQ(snapshotfiles(), want);
    removetree(prog / "files" / fs::path(prog).relative_path());
  }
}

// Every folder a run makes is the owner's alone, with every right the owner
// needs, under any umask: a umask that takes the owner's own bits must not
// leave a tree that this run and every later one cannot fill.
TEST_F(snapshotnames, foldersareowneronlyunderanyumask) {
  if (!root())
    GTEST_SKIP() << "needs root, to run as a plain user whose bits count";
  const fs::path file = make("deep/in/here/plan.txt", "plan", 60);
  giveaway();
  list(file.string() + "\n");
  for (int mask : {0177, 0377, 0777, 022}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    removetree(prog / "files");
    for (int again = 0; again < 2; ++again) {
      runoptions o;
      o.asuser = true;
      o.umask = mask;
      result r = run(o);
      EXPECT_EQ(r.status, 0) << (again ? "the second run" : "the first run");
      EXPECT_EQ(readfile(snap(file, r.date)), "plan");
    }
    int folders = 0;
    for (const std::string& n : tree()) {
      if (n.back() != '/')
        continue;
      struct stat st;
      ASSERT_EQ(lstat((prog / "files" / n).c_str(), &st), 0) << n;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << n;
      ++folders;
    }
    struct stat st;
    ASSERT_EQ(stat((prog / "files").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "files/";
    EXPECT_GT(folders, 3) << "the folders of the snapshot path";
  }
}

// A source name of 247 bytes or more gives a snapshot name over the 255
// bytes a name may have: that snapshot is refused before anything is
// copied (no folder made, no temporary file), the run says 2, and the
// others are copied. One byte less fits.
TEST_F(snapshotnames, namesthefilesystemcannotholdarerefused) {
  const fs::path fits = make("n/" + std::string(242, 'f') + ".txt", "fits", 60);
  const fs::path toolong = make("long/" + std::string(243, 'l') + ".txt", "too long", 60);
  const fs::path longest = make("long/" + std::string(251, 'm') + ".txt", "255 bytes", 60);
  const fs::path plain = make("p/plain.txt", "plain", 60);
  const struct {
    const char* what;
    std::vector<fs::path> listed;
    int status;
    std::vector<fs::path> copied;
  } cases[] = {
      {"a snapshot name of 255 bytes", {fits, plain}, 0, {fits, plain}},
      {"a snapshot name of 256 bytes", {toolong, plain}, 2, {plain}},
      {"a source name of 255 bytes", {longest, plain}, 2, {plain}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removetree(prog / "files");
    std::string l;
    for (const fs::path& p : c.listed)
      l += p.string() + "\n";
    list(l);
    result r = run();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(snapshotfiles(), expected(c.copied, r.date));
    EXPECT_FALSE(fs::exists(snap(toolong, r.date).parent_path()))
        << "a folder was made for a snapshot that was refused";
  }
}

}  // namespace
