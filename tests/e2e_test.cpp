// End-to-end runs of the built executable in a fresh program folder (see
// tests/programdir.h): files.txt there, source files with last-write times
// relative to now, then the snapshot tree, the exit status and the (empty)
// output.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/programdir.h"

namespace {

class e2e : public programdir {
 protected:
  // Every run here prints nothing and leaves no temporary file of its own.
  result run(const runoptions& o = runoptions()) {
    const std::set<std::string> before = temporaryfiles();
    result r = programdir::run(o);
    EXPECT_EQ(r.out, "") << "nothing may be printed";
    EXPECT_EQ(r.err, "") << "nothing may be printed";
    std::set<std::string> left;
    for (const std::string& n : temporaryfiles()) {
      if (!before.count(n))
        left.insert(n);
    }
    EXPECT_EQ(left, std::set<std::string>()) << "a temporary file was left behind";
    return r;
  }
};

TEST_F(e2e, mainpaths) {
  fs::path recent = make("work/notes/plan.txt", "plan v1", 3600);
  fs::path old = make("work/notes/old.txt", "old", 2 * 86400);
  fs::path justold = make("work/late/late.txt", "late", 86400 + 120);
  fs::path justrecent = make("work/early/early.txt", "early", 86400 - 120);
  fs::path future = make("work/future.txt", "ahead", -3600);
  ASSERT_EQ(chmod(recent.c_str(), 0640), 0);
  list(recent.string() + "\n" + old.string() + "\n" + justold.string() + "\n\n" +
       justrecent.string() + "\n" + future.string() + "\n" + (src / "work/notes").string() + "\n" +
       (src / "nothing-here.txt").string() + "\n");
  result r = run();
  EXPECT_EQ(r.status, 0);

  fs::path to = snap(recent, r.date);
  EXPECT_EQ(readfile(to), "plan v1");
  EXPECT_TRUE(fs::exists(snap(justrecent, r.date)));
  EXPECT_TRUE(fs::exists(snap(future, r.date)));
  EXPECT_FALSE(fs::exists(snap(old, r.date)));
  EXPECT_FALSE(fs::exists(snap(justold, r.date)));
  EXPECT_FALSE(fs::exists(snap(justold, r.date).parent_path())) << "no folder for an old file";
  // The copy keeps the last-write time and the permission bits.
  struct stat a, b;
  ASSERT_EQ(stat(recent.c_str(), &a), 0);
  ASSERT_EQ(stat(to.c_str(), &b), 0);
  EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
  EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec);
  EXPECT_EQ(b.st_mode & 07777, 0640u);
  EXPECT_EQ(snapshotfiles().size(), 3u) << "only the three recent files";
}

TEST_F(e2e, wildcards) {
  make("n/plan.txt", "p", 60);
  make("n/memo.txt", "m", 60);
  make("n/old.txt", "o", 3 * 86400);
  make("n/README", "r", 60);
  make("n/.hidden", "h", 60);
  make("n/[p]lan.txt", "bracket", 60);
  make("n/sub/inner.txt", "i", 60);
  make("n/plan.txt.bak", "b", 60);
  const std::string n = (src / "n").string();
  const std::string s = src.string().substr(1);  // the snapshot tree mirrors src here
  const struct {
    std::string line;
    std::set<std::string> names;  // files copied into files/<src>/n/; {D} is the date
  } cases[] = {
      {n + "/*.txt", {"plan.{D}.txt", "memo.{D}.txt", "[p]lan.{D}.txt"}},
      {n + "/pl*.txt", {"plan.{D}.txt"}},
      {n + "/pla?.txt", {"plan.{D}.txt"}},
      {n + "/*.*",
       {"plan.{D}.txt", "memo.{D}.txt", "[p]lan.{D}.txt", "README.{D}", ".{D}.hidden",
        "plan.txt.{D}.bak"}},
      {n + "/*",
       {"plan.{D}.txt", "memo.{D}.txt", "[p]lan.{D}.txt", "README.{D}", ".{D}.hidden",
        "plan.txt.{D}.bak"}},
      {n + "/[p]lan.txt", {"[p]lan.{D}.txt"}},
      {n + "/[p]*", {"[p]lan.{D}.txt"}},
      {n + "/PLAN.TXT", {}},
      {n + "/P*", {}},
      {n + "/?", {}},
      {src.string() + "/?/plan.txt", {}},
      {src.string() + "/*/plan.txt", {}},
      {n + "/", {}},
      {n + "/sub", {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(prog / "files");
    list(c.line + "\n");
    result r = run();
    EXPECT_EQ(r.status, 0) << c.line;
    std::set<std::string> want, got;
    for (std::string name : c.names)
      want.insert(name.replace(name.find("{D}"), 3, r.date));
    fs::path dir = prog / "files" / s / "n";
    if (fs::exists(dir)) {
      for (auto& e : fs::directory_iterator(dir)) {
        EXPECT_FALSE(e.is_directory()) << c.line << ": descended into " << e.path();
        got.insert(e.path().filename().string());
      }
    }
    EXPECT_EQ(got, want) << c.line;
    if (c.names.empty()) {
      EXPECT_EQ(tree(), std::set<std::string>()) << c.line;
    }
  }
}

TEST_F(e2e, lineends) {
  fs::path a = make("a.txt", "a", 60), b = make("b.txt", "b", 60), c = make("c.txt", "c", 60),
           d = make("d.txt", "d", 60), e = make("e.txt", "e", 60), t = make("t.txt", "t", 60);
  // CR LF, a lone CR, NUL, LF, empty lines between, and a last line without a
  // terminator; a line with a trailing space names another file.
  list(a.string() + "\r\n" + b.string() + "\r" + c.string() + std::string(1, '\0') + "\n" +
       d.string() + "\n\r\n\n" + t.string() + " \n" + e.string());
  result r = run();
  EXPECT_EQ(r.status, 0);
  for (const fs::path& p : {a, b, c, d, e})
    EXPECT_TRUE(fs::exists(snap(p, r.date))) << p;
  EXPECT_FALSE(fs::exists(snap(t, r.date))) << "spaces are part of the line";
}

TEST_F(e2e, samedayreplaces) {
  fs::path p = make("doc.txt", "first", 60);
  ASSERT_EQ(chmod(p.c_str(), 0444), 0);
  list(p.string() + "\n");
  result r1 = run();
  ASSERT_EQ(r1.status, 0);
  EXPECT_EQ(readfile(snap(p, r1.date)), "first");
  ASSERT_EQ(chmod(p.c_str(), 0644), 0);
  writefile(p, "second, longer than the first");
  setage(p, 30);
  result r2 = run();
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(readfile(snap(p, r2.date)), "second, longer than the first")
      << "a read-only snapshot of the same day is replaced too";
  EXPECT_EQ(snapshotfiles().size(), 1u);
}

TEST_F(e2e, utcdateunderfaroffzones) {
  fs::path p = make("z.txt", "z", 60);
  list(p.string() + "\n");
  // POSIX zone strings, so no time-zone database is needed: UTC+14 and UTC-12.
  for (const char* tz : {"TZ=XYZ-14", "TZ=ABC+12", "TZ=Pacific/Kiritimati"}) {
    fs::remove_all(prog / "files");
    runoptions o;
    o.env = {tz};
    result r = run(o);
    EXPECT_EQ(r.status, 0) << tz;
    EXPECT_TRUE(fs::exists(snap(p, r.date))) << tz << ": not dated " << r.date;
  }
}

TEST_F(e2e, specialfilesarepassedover) {
  make("sp/file.txt", "f", 60);
  fs::path fifo = src / "sp/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::path sock = src / "sp/sock";
  int sfd = bindsocket(sock);
  ASSERT_GE(sfd, 0) << "cannot bind a socket at " << sock;
  fs::create_symlink(src / "sp/missing", src / "sp/dangling");
  fs::create_symlink(fifo, src / "sp/tofifo");
  fs::create_symlink(src / "sp/file.txt", src / "sp/tofile");
  list((src / "sp/*").string() + "\n" + fifo.string() + "\n" + sock.string() + "\n" +
       (src / "sp/tofifo").string() + "\n/dev/*\n/dev/null\n/dev/zero\n");
  result r = run();
  close(sfd);
  EXPECT_EQ(r.status, 0);
  std::set<std::string> files;
  for (const std::string& n : snapshotfiles())
    files.insert(fs::path(n).filename().string());
  // The file, and the link to it (copied as the file it points to).
  EXPECT_EQ(files, (std::set<std::string>{"file." + r.date + ".txt", "tofile." + r.date}));
  EXPECT_FALSE(fs::exists(prog / "files/dev"));
}

// The program directory is the executable's own, however it was started.
TEST_F(e2e, programdirectory) {
  fs::path p = make("pd.txt", "pd", 60);
  setprogdir(base / "my tools");
  list(p.string() + "\n");
  fs::path elsewhere = base / "elsewhere";
  fs::create_directories(elsewhere);
  writefile(elsewhere / "files.txt", (src / "pd.txt").string() + "\n");
  const struct {
    const char* how;
    std::string argv0;
    bool bypath;
  } cases[] = {
      {"by full path with a space", "", false},
      {"by bare name through PATH", "", true},
      {"with a misleading argv[0]", "/nowhere/at all/kestrow", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(prog / "files");
    runoptions o;
    o.cwd = elsewhere;
    o.argv0 = c.argv0;
    o.bypath = c.bypath;
    result r = run(o);
    EXPECT_EQ(r.status, 0) << c.how;
    EXPECT_EQ(readfile(snap(p, r.date)), "pd") << c.how;
    EXPECT_FALSE(fs::exists(elsewhere / "files")) << c.how;
  }
}

TEST_F(e2e, relativelinesstayinside) {
  make("../prog/notes/plan.txt", "rel", 60);  // beside the executable
  fs::path up = make("up.txt", "up", 60);
  list("notes/plan.txt\n../src/up.txt\n../../../../../../../../" + up.relative_path().string() +
       "\nnotes/../notes/./plan.txt\n");
  const auto before = outside();
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(prog / "files/notes" / ("plan." + r.date + ".txt")), "rel");
  EXPECT_EQ(readfile(prog / "files/src" / ("up." + r.date + ".txt")), "up");
  EXPECT_EQ(readfile(snap(up, r.date)), "up");
  EXPECT_EQ(outside(), before) << "nothing may be written outside files/";
}

TEST_F(e2e, datebeforelastdotofname) {
  const struct {
    const char* rel;
    const char* snapname;  // {D} stands for the date
  } cases[] = {
      {"w/README", "w/README.{D}"},           {"w/old.notes/README", "w/old.notes/README.{D}"},
      {"w/data.tar.gz", "w/data.tar.{D}.gz"}, {"w/.profile", "w/.{D}.profile"},
      {"w/plan.txt", "w/plan.{D}.txt"},
  };
  std::string lines;
  for (const auto& c : cases)
    lines += make(c.rel, c.rel, 60).string() + "\n";
  list(lines);
  result r = run();
  EXPECT_EQ(r.status, 0);
  for (const auto& c : cases) {
    std::string name = c.snapname;
    name.replace(name.find("{D}"), 3, r.date);
    EXPECT_EQ(readfile(prog / "files" / src.relative_path() / name), c.rel) << c.rel;
  }
}

TEST_F(e2e, longpaths) {
  // A snapshot path far beyond 500 characters is written in full.
  std::string deep;
  for (int i = 0; i < 8; ++i)
    deep += std::string(90, static_cast<char>('a' + i)) + "/";
  fs::path longone = make(deep + "plan.txt", "deep", 60);
  ASSERT_GT(snap(longone, "20101110").string().size(), 700u);
  // A name that fits the file system but not once it carries the date.
  fs::path toolong = make(std::string(250, 'n') + ".txt", "refused", 60);
  fs::path fine = make("fine.txt", "fine", 60);
  list(longone.string() + "\n" + toolong.string() + "\n" + fine.string() + "\n");
  result r = run();
  EXPECT_EQ(r.status, 2) << "one snapshot could not be written";
  EXPECT_EQ(readfile(snap(longone, r.date)), "deep");
  EXPECT_EQ(readfile(snap(fine, r.date)), "fine") << "the run goes on after a failure";
}

TEST_F(e2e, exitstatus) {
  fs::path p = make("s.txt", "s", 60);
  fs::path q = make("q.txt", "q", 60);
  // No list: status 1, nothing created.
  result none = run();
  EXPECT_EQ(none.status, 1);
  EXPECT_FALSE(fs::exists(prog / "files"));
  // Nothing recent: status 0.
  list((src / "missing.txt").string() + "\n");
  EXPECT_EQ(run().status, 0);
  // A snapshot blocked by a folder of its name: status 2, the other is written.
  list(p.string() + "\n" + q.string() + "\n");
  result r = run();
  ASSERT_EQ(r.status, 0);
  fs::remove(snap(p, r.date));
  fs::create_directories(snap(p, r.date) / "blocker");
  result blocked = run();
  EXPECT_EQ(blocked.status, 2);
  EXPECT_TRUE(fs::is_directory(snap(p, r.date) / "blocker"));
  EXPECT_EQ(readfile(snap(q, r.date)), "q");
}

// A copy that fails halfway (the file system refuses further bytes, as a full
// disk does) keeps the earlier snapshot of the day whole and leaves no
// temporary file; the run reports it and still copies what fits.
TEST_F(e2e, failedcopykeepsearliersnapshot) {
  fs::path big = make("big.txt", "small first version", 60);
  fs::path small = make("small.txt", "fits", 60);
  list(big.string() + "\n" + small.string() + "\n");
  result first = run();
  ASSERT_EQ(first.status, 0);
  writefile(big, std::string(1 << 20, 'x'));
  setage(big, 30);
  writefile(small, "fits again");
  setage(small, 30);
  runoptions o;
  o.fsizelimit = 64 * 1024;
  result second = run(o);
  EXPECT_EQ(second.status, 2);
  // Compared as a flag: a partial copy would be 64 KiB of output.
  EXPECT_TRUE(readfile(snap(big, first.date)) == "small first version")
      << "the earlier snapshot was damaged";
  EXPECT_EQ(readfile(snap(small, second.date)), "fits again");
  EXPECT_EQ(snapshotfiles().size(), 2u) << "no temporary or partial file";
}

// Arbitrary bytes in the list: every run ends, prints nothing, leaves no
// temporary file and writes nothing outside files/.
TEST_F(e2e, arbitrarylists) {
  make("x/a.txt", "a", 60);
  make("x/b", "b", 60);
  std::mt19937 rng(20101110);
  const std::string alphabet[] = {
      "/", ".",    "..",   "*", "?", "\r", "\n", std::string(1, '\0'), "a", "b",
      "x", "\xff", "\x80", " ", ":", "\\", "[",  src.string()};
  for (int i = 0; i < 60; ++i) {
    std::string bytes;
    const int pieces = static_cast<int>(rng() % 40);
    for (int k = 0; k < pieces; ++k)
      bytes += alphabet[rng() % std::size(alphabet)];
    list(bytes);
    const auto before = outside();
    result r = run();
    EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status;
    EXPECT_EQ(outside(), before) << "list " << testing::PrintToString(bytes);
  }
}

// A link planted at the day's snapshot path is replaced by the snapshot and
// never written through: the file it points to, outside files/, stays as it
// was, and a link to no file creates none.
TEST_F(e2e, linkatsnapshotpathisreplaced) {
  const fs::path p = make("doc.txt", "the new snapshot", 60);
  list(p.string() + "\n");
  const fs::path target = base / "outside.txt";
  const struct {
    const char* how;
    bool targetexists;
  } cases[] = {
      {"a link to a file outside files/", true},
      {"a link to no file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    removetree(prog / "files");
    std::error_code ec;
    fs::remove(target, ec);
    if (c.targetexists)
      writefile(target, "outside, as it was");
    const fs::path to = snap(p, utcdate());
    fs::create_directories(to.parent_path());
    fs::create_symlink(target, to);
    const auto before = outside();
    result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(outside(), before) << "written through the link";
    if (c.targetexists)
      EXPECT_EQ(readfile(target), "outside, as it was");
    else
      EXPECT_FALSE(fs::exists(fs::symlink_status(target, ec))) << "the link's target was made";
    struct stat st;
    ASSERT_EQ(lstat(to.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the snapshot path is not a plain file";
    EXPECT_EQ(readfile(to), "the new snapshot");
  }
}

// Before its first copy into a snapshot folder a run removes the temporary
// files of runs that no longer exist, and leaves alone those named after a
// process that still runs (it may be a run at work) and names that a run
// does not give.
TEST_F(e2e, sweepremovesonlythetemporaryfilesofendedprocesses) {
  const fs::path p = make("doc.txt", "doc", 60);
  list(p.string() + "\n");
  const fs::path folder = snap(p, utcdate()).parent_path();
  fs::create_directories(folder);
  // A child that waits on a pipe until the run is over, and one that has
  // ended and been reaped.
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t alive = fork();
  if (alive == 0) {
    close(hold[1]);
    char c;
    _exit(read(hold[0], &c, 1) < 0 ? 1 : 0);
  }
  close(hold[0]);
  ASSERT_GT(alive, 0);
  const pid_t gone = fork();
  if (gone == 0)
    _exit(0);
  ASSERT_GT(gone, 0);
  int ws;
  ASSERT_EQ(waitpid(gone, &ws, 0), gone);
  EXPECT_EQ(kill(alive, 0), 0) << "the waiting child is not there";
  EXPECT_TRUE(kill(gone, 0) != 0 && errno == ESRCH) << "the ended child's pid is in use";

  const std::string self = std::to_string(getpid()), a = std::to_string(alive),
                    g = std::to_string(gone);
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {".kestrow-tmp-" + g + "-1", true},        // a process that has ended
      {".kestrow-tmp-" + g + "-23", true},       // the same, a later copy of its
      {".kestrow-tmp-" + self + "-1", false},    // the test process
      {".kestrow-tmp-" + a + "-2", false},       // a process that waits
      {".kestrow-tmp-" + g + "-1.keep", false},  // not a name a run gives
      {".kestrow-tmp-" + g, false},              // nor this
  };
  for (const auto& c : cases)
    writefile(folder / c.name, "left as " + c.name);
  result r = run();
  close(hold[1]);
  waitpid(alive, &ws, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(snap(p, r.date)), "doc");
  for (const auto& c : cases) {
    std::error_code ec;
    if (c.removed) {
      EXPECT_FALSE(fs::exists(folder / c.name, ec)) << c.name << " was left";
    } else {
      EXPECT_EQ(readfile(folder / c.name), "left as " + c.name) << c.name << " was not spared";
    }
  }
}

// Wildcards count in the last component of a line only, also where folders
// literally named "*" and "?" hold a recent file of the name the line ends
// in: such a line names nothing.
TEST_F(e2e, wildcardfoldersnamenothing) {
  make("*/plan.txt", "under a folder named *", 60);
  make("?/plan.txt", "under a folder named ?", 60);
  make("a/plan.txt", "under a", 60);
  const std::string s = src.string();
  for (const std::string& line :
       {s + "/*/plan.txt", s + "/?/plan.txt", s + "/*/pl?n.txt", s + "/?/*"}) {
    removetree(prog / "files");
    list(line + "\n");
    result r = run();
    EXPECT_EQ(r.status, 0) << line;
    EXPECT_EQ(tree(), std::set<std::string>()) << line;
  }
  // The files are there to be copied: through a link to their folder, a line
  // without wildcards reaches one.
  fs::create_symlink(src / "*", src / "star");
  removetree(prog / "files");
  list(s + "/star/plan.txt\n");
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(snap(src / "star/plan.txt", r.date)), "under a folder named *");
}

}  // namespace
