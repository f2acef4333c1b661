// End-to-end runs of the built executable in a fresh program folder (see
// tests/support/programdir.h): files.txt there, source files with last-write times
// relative to now, then the snapshot tree, the exit status and the (empty)
// output.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/flavour.h"
#include "platform/tempname.h"
#include "tests/e2e/e2e.h"
#include "tests/support/programdir.h"

namespace {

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

// A UTF-8 byte-order mark (EF BB BF, which Notepad's "UTF-8 with BOM" puts
// first) is no part of the first line. The same bytes anywhere else belong
// to their line: a later line that begins with them names a file whose name
// begins with them, and so does a first line after the mark. Such names are
// relative lines here, files beside the executable, since a full path
// begins with "/"; a file of the name without the mark lies beside each, for
// a line that lost its mark to reach.
TEST_F(e2e, byteordermark) {
  const std::string bom = "\xEF\xBB\xBF";
  const fs::path first = make("bom/first.txt", "first", 60);
  make("../prog/" + bom + "marked.txt", "marked", 60);
  make("../prog/marked.txt", "not marked", 60);
  make("../prog/\xEF\xBBpart.txt", "two bytes of the mark", 60);
  make("../prog/part.txt", "no part of the mark", 60);
  const std::string firstsnap = snap(first, "{D}").lexically_relative(prog / "files").string();
  const std::pair<std::string, std::string> one = {firstsnap, "first"},
                                            marked = {bom + "marked.{D}.txt", "marked"},
                                            part = {"\xEF\xBBpart.{D}.txt",
                                                    "two bytes of the mark"};
  const struct {
    const char* what;
    std::string list;
    // The snapshots under files/ ({D} is the date) and what each holds.
    std::map<std::string, std::string> snapshots;
  } cases[] = {
      {"the mark before the first line", bom + first.string() + "\n", {one}},
      {"the mark before the first line, and a later line beginning with it",
       bom + first.string() + "\r\n" + bom + "marked.txt\r\n",
       {one, marked}},
      {"no mark, and a later line beginning with it",
       first.string() + "\n" + bom + "marked.txt\n",
       {one, marked}},
      {"the mark twice: the second begins the first line's name",
       bom + bom + "marked.txt\n" + first.string() + "\n",
       {marked, one}},
      {"two bytes of the mark: they begin the first line", "\xEF\xBBpart.txt\n", {part}},
      {"the mark alone", bom, {}},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(prog / "files", ec);
    list(c.list);
    result r = run();
    EXPECT_EQ(r.status, 0) << c.what;
    std::map<std::string, std::string> want, got;
    for (const auto& [name, content] : c.snapshots) {
      std::string dated = name;
      want[dated.replace(dated.find("{D}"), 3, r.date)] = content;
    }
    for (const std::string& name : snapshotfiles())
      got[name] = readfile(prog / "files" / name);
    EXPECT_EQ(got, want) << c.what;
  }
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
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable POSIX code cannot learn the executable's path (there is no "
                  "/proc/self/exe), and the program folder comes from argv[0] alone";
#endif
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

// A file over the file-size limit (RLIMIT_FSIZE) fails alone. The run starts
// with SIGXFSZ at its default action, which ends a process at its first write
// past the limit: the run must come through that with status 2, the earlier
// snapshot of the day as it was and the file listed after it copied.
TEST_F(e2e, fileoversizelimitfailsalone) {
  const std::string first = pattern(300 * 1000, 1), second = pattern(300 * 1000, 2);
  const fs::path big = make("big.bin", first, 60);
  const fs::path small = make("small.txt", "fits", 60);
  list(big.string() + "\n" + small.string() + "\n");
  result r1 = run();
  ASSERT_EQ(r1.status, 0);
  const fs::path earlier = snap(big, r1.date);
  // Compared as flags: a failure would print 300 KB.
  ASSERT_TRUE(readfile(earlier) == first);
  struct stat before;
  ASSERT_EQ(stat(earlier.c_str(), &before), 0);
  writefile(big, second);
  setage(big, 30);
  writefile(small, "fits again");
  setage(small, 30);
  runoptions o;
  o.fsizelimit = 100 * 1024;
  result r2 = run(o);
  EXPECT_EQ(r2.signal, 0) << "the run was ended by " << strsignal(r2.signal);
  EXPECT_EQ(r2.status, 2);
  EXPECT_TRUE(readfile(earlier) == first) << "the earlier snapshot was damaged";
  struct stat after;
  ASSERT_EQ(stat(earlier.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the earlier snapshot was replaced";
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(readfile(snap(small, r2.date)), "fits again");
  EXPECT_EQ(snapshotfiles(), expected({big, small}, r2.date)) << "no temporary or partial file";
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

// A link planted at a folder of a snapshot's path below files/ (the
// snapshot's own folder, or one higher up, to a folder outside the tree that
// has the rest of the path or none of it) fails that snapshot with status 2
// before anything is copied: nothing is written or made where it leads. The
// other snapshot of the run, in a plain folder, is written. files/ itself
// may be a link (the tree kept on another disk): its snapshots are written.
TEST_F(e2e, linkatsnapshotfolderisrefused) {
  const fs::path p = make("sub/doc.txt", "the doc", 60);
  const fs::path other = make("other.txt", "the other", 60);
  list(p.string() + "\n" + other.string() + "\n");
  const fs::path away = base / "away";
  const std::string date = utcdate();
  const fs::path own = snap(p, date).parent_path();
  const fs::path top = prog / "files" / *std::next(p.begin());
  const struct {
    const char* how;
    fs::path link;       // where the link is planted
    fs::path continued;  // what is made below away beforehand
    bool otherwritten;   // other's snapshot is not behind the link
  } cases[] = {
      {"a link at the snapshot's own folder", own, ".", true},
      {"a link at a folder higher up, to a copy of the rest of the path", top,
       own.lexically_relative(top), false},
      {"a link at a folder higher up, to an empty folder", top, ".", false},
  };
  int refused = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    removetree(prog / "files");
    removetree(away);
    fs::create_directories(away / c.continued);
    fs::create_directories(c.link.parent_path());
    fs::create_symlink(away, c.link);
    const auto before = outside();
    result r = run();
    EXPECT_EQ(r.date, date);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(outside(), before) << "written or made through the link";
    if (c.otherwritten) {
      EXPECT_EQ(readfile(snap(other, date)), "the other");
    }
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link was replaced";
    refused += r.status == 2 && outside() == before;
  }
  EXPECT_EQ(refused, 3);

  removetree(prog / "files");
  const fs::path elsewhere = base / "scratch" / "tree";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, prog / "files");
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(elsewhere / snap(p, r.date).lexically_relative(prog / "files")), "the doc");
  EXPECT_EQ(readfile(elsewhere / snap(other, r.date).lexically_relative(prog / "files")),
            "the other");
  fs::remove(prog / "files");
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
  int release = -1;
  const pid_t alive = waitingchild(&release);
  ASSERT_GT(alive, 0);
  const pid_t gone = freepid();
  ASSERT_GT(gone, 0);
  EXPECT_EQ(kill(alive, 0), 0) << "the waiting child is not there";
  EXPECT_TRUE(kill(gone, 0) != 0 && errno == ESRCH) << "the ended child's pid is in use";

  const uint32_t self = static_cast<uint32_t>(getpid()), a = static_cast<uint32_t>(alive),
                 g = static_cast<uint32_t>(gone);
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {tempfilename(g, 1), true},                   // a process that has ended
      {tempfilename(g, 23), true},                  // the same, a later copy of its
      {tempfilename(self, 1), false},               // the test process
      {tempfilename(a, 2), false},                  // a process that waits
      {tempfilename(g, 1) + ".keep", false},        // not a name a run gives
      {tempfileprefix + std::to_string(g), false},  // nor this
  };
  for (const auto& c : cases)
    writefile(folder / c.name, "left as " + c.name);
  result r = run();
  close(release);
  waitpid(alive, nullptr, 0);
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

// A line that cannot be searched because of the file system (no right to
// search or read its folder) may hide files that were due: status 2. A line
// that names nothing (no such folder or file, a name too long for any file
// system to hold, a wildcard outside the last component) is passed over with
// status 0. Either way the line after it is still copied. The runs are the
// unprivileged user's, for whom the folders' modes count.
TEST_F(e2e, searchfailures) {
  const fs::path good = make("there/good.txt", "good", 60);
  make("there/plan.txt", "plan", 60);
  make("nosearch/plan.txt", "behind a folder without search right", 60);
  const fs::path byname = make("noread/plan.txt", "found by name alone", 60);
  giveaway();
  ASSERT_EQ(chmod((src / "nosearch").c_str(), 0600), 0);
  ASSERT_EQ(chmod((src / "noread").c_str(), 0300), 0);
  const std::string s = src.string(), longname(300, 'n');
  const struct {
    const char* what;
    std::string line;
    int status;
    std::vector<fs::path> copied;  // besides the good file
  } cases[] = {
      {"a file in a folder without search right", s + "/nosearch/plan.txt", 2, {}},
      {"a pattern in a folder without search right", s + "/nosearch/*.txt", 2, {}},
      {"a pattern in a folder without read right", s + "/noread/*.txt", 2, {}},
      {"a file by name in a folder without read right", byname.string(), 0, {byname}},
      {"a file in a folder that does not exist", s + "/nofolder/plan.txt", 0, {}},
      {"a pattern in a folder that does not exist", s + "/nofolder/*.txt", 0, {}},
      {"a missing file", s + "/there/missing.txt", 0, {}},
      {"a pattern that matches nothing", s + "/there/*.none", 0, {}},
      {"a file where a folder should be", s + "/there/plan.txt/x.txt", 0, {}},
      {"a pattern under a file", s + "/there/plan.txt/*", 0, {}},
      {"a file name of 300 characters", s + "/there/" + longname + ".txt", 0, {}},
      {"a folder name of 300 characters", s + "/" + longname + "/*.txt", 0, {}},
      {"a pattern of 300 characters", s + "/there/" + longname + "*", 0, {}},
      {"a * in a folder name", s + "/th*re/plan.txt", 0, {}},
      {"a ? in a folder name", s + "/th?re/*.txt", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removetree(prog / "files");
    list(c.line + "\n" + good.string() + "\n");
    runoptions o;
    o.asuser = true;
    result r = run(o);
    EXPECT_EQ(r.status, c.status);
    std::vector<fs::path> want = c.copied;
    want.push_back(good);
    EXPECT_EQ(snapshotfiles(), expected(want, r.date));
  }
}

// Under an open-files limit (RLIMIT_NOFILE) too low for its work, a run
// either cannot open the list (status 1, nothing made) or reports every
// snapshot it could not write (status 2); status 0 only with every snapshot
// written. Every limit from one at which the list cannot be opened up to one
// at which everything fits is tried, so that the lowest limits at which the
// list still opens, where only some descriptors are left for the copies, are
// among them whatever the run needs exactly.
TEST_F(e2e, openfileslimit) {
  const fs::path inpattern = make("fd/a.txt", "a", 60);
  const fs::path plain = make("plain.txt", "p", 60);
  list((src / "fd/*.txt").string() + "\n" + plain.string() + "\n");
  int unopened = 0, missed = 0, whole = 0;
  for (long limit = 4; limit <= 16; ++limit) {
    SCOPED_TRACE("open-files limit " + std::to_string(limit));
    removetree(prog / "files");
    runoptions o;
    o.nofile = limit;
    result r = run(o);
    const std::set<std::string> got = snapshotfiles(), all = expected({inpattern, plain}, r.date);
    if (r.status == 1) {
      ++unopened;
      EXPECT_FALSE(fs::exists(prog / "files")) << "status 1, but files/ was made";
    } else if (r.status == 2) {
      missed += got != all;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(got, all) << "a snapshot is missing, yet the status is 0";
      whole += got == all;
    }
  }
  // The Linux opener holds the list's name (O_PATH) while it opens it, one
  // descriptor more; the portable one needs only the list's own, which the
  // lowest limit a program can start under still leaves.
#ifdef KESTROW_LINUX
  EXPECT_GT(unopened, 0) << "no limit was low enough to keep the list from opening";
#endif
  EXPECT_GT(missed, 0) << "no limit let the list open and kept a copy from working";
  EXPECT_GT(whole, 0) << "no limit was high enough for the whole run";
}

// files.txt that is no regular file is no list: the run ends at once with
// status 1 and makes nothing, rather than reading a FIFO that has no writer
// or a device that never ends. A link to a regular list is a list.
TEST_F(e2e, listthatisnoregularfile) {
  const fs::path p = make("listed.txt", "listed", 60);
  const fs::path scratch = base / "scratch";
  const fs::path fifo = scratch / "fifo", regular = scratch / "list.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  writefile(regular, p.string() + "\n");
  const fs::path l = prog / "files.txt";
  // Each makes files.txt, and gives back a descriptor to close after the run.
  const struct {
    const char* what;
    std::function<int()> make;
  } cases[] = {
      {"a folder",
       [&] {
         fs::create_directory(l);
         return -1;
       }},
      {"a FIFO without a writer",
       [&] {
         EXPECT_EQ(mkfifo(l.c_str(), 0644), 0);
         return -1;
       }},
      {"a link to /dev/zero",
       [&] {
         fs::create_symlink("/dev/zero", l);
         return -1;
       }},
      {"a link to a FIFO",
       [&] {
         fs::create_symlink(fifo, l);
         return -1;
       }},
      {"a socket",
       [&] {
         const int fd = bindsocket(l);
         EXPECT_GE(fd, 0) << "cannot bind a socket at " << l;
         return fd;
       }},
      {"a link to nothing",
       [&] {
         fs::create_symlink(scratch / "none", l);
         return -1;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(l);
    const int fd = c.make();
    runoptions o;
    o.timeout = 10;
    result r = run(o);
    if (fd >= 0)
      close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(prog / "files"))) << "files/ was made";
  }
  fs::remove_all(l);
  fs::create_symlink(regular, l);
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(snap(p, r.date)), "listed");
}

// The snapshot tree is its owner's alone, whatever the umask: every folder a
// run makes there is 0700, files/ among them; a files/ the user made keeps
// its mode. The snapshots themselves keep their sources' permission bits.
TEST_F(e2e, snapshotfoldersareprivate) {
  const struct {
    const char* rel;
    mode_t mode;
  } sources[] = {
      {"priv/a/shared.txt", 0640},
      {"priv/b/own.txt", 0600},
      {"priv/b/deep/tool.sh", 0755},
  };
  std::string lines;
  for (const auto& f : sources) {
    const fs::path p = make(f.rel, f.rel, 60);
    ASSERT_EQ(chmod(p.c_str(), f.mode), 0);
    lines += p.string() + "\n";
  }
  list(lines);
  const fs::path files = prog / "files";
  const struct {
    const char* what;
    bool premade;
  } cases[] = {
      {"a fresh program folder", false},
      {"files/ made beforehand as 0755", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    removetree(files);
    if (c.premade) {
      ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
      ASSERT_EQ(chmod(files.c_str(), 0755), 0);
    }
    runoptions o;
    o.umask = 0;
    result r = run(o);
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(files.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.premade ? 0755u : 0700u) << files;
    int folders = 0;
    walktree(files, [&](const fs::directory_entry& e) {
      struct stat est;
      if (lstat(e.path().c_str(), &est) == 0 && S_ISDIR(est.st_mode)) {
        ++folders;
        EXPECT_EQ(est.st_mode & 07777, 0700u) << e.path();
      }
      return true;
    });
    EXPECT_GE(folders, 4) << "the run made no folders below files/";
    for (const auto& f : sources) {
      const fs::path to = snap(src / f.rel, r.date);
      ASSERT_EQ(stat(to.c_str(), &st), 0) << to;
      EXPECT_EQ(st.st_mode & 07777, f.mode) << to;
    }
  }
}

// The offset of the first byte at which two files differ, of the shorter
// one's end when one is a prefix of the other, or -1 when they are the same;
// read a buffer at a time, so that files of any size can be compared.
long long firstdifference(const fs::path& a, const fs::path& b) {
  const int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  long long at = fa < 0 || fb < 0 ? 0 : -1;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (long long pos = 0; at < 0;) {
    const ssize_t na = read(fa, ba.data(), ba.size()), nb = read(fb, bb.data(), bb.size());
    if (na < 0 || nb < 0) {
      at = pos;
      break;
    }
    const size_t n = static_cast<size_t>(std::min(na, nb));
    for (size_t i = 0; i < n && at < 0; ++i) {
      if (ba[i] != bb[i])
        at = pos + static_cast<long long>(i);
    }
    if (at < 0 && na != nb)
      at = pos + static_cast<long long>(n);
    if (na == 0 && nb == 0)
      break;
    pos += na;
  }
  if (fa >= 0)
    close(fa);
  if (fb >= 0)
    close(fb);
  return at;
}

// A sparse file keeps its holes in its snapshot: 1 GiB with a few KiB of data
// at two places gives a snapshot of the same size and bytes that takes no
// more room on the disk than the source.
TEST_F(e2e, sparsefilestayssparse) {
  const fs::path p = src / "sparse.img";
  const off_t size = off_t(1) << 30;
  const std::string one = pattern(3000, 1), two = pattern(5000, 2);
  // Unaligned, so that each region spans a block boundary; a hole before,
  // between and after them.
  const off_t at1 = 123 * (off_t(1) << 20) + 4567, at2 = 900 * (off_t(1) << 20) + 1234;
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool written = ftruncate(fd, size) == 0 &&
                       pwrite(fd, one.data(), one.size(), at1) == ssize_t(one.size()) &&
                       pwrite(fd, two.data(), two.size(), at2) == ssize_t(two.size());
  close(fd);
  ASSERT_TRUE(written) << "cannot make " << p;
  setage(p, 60);
  struct stat from;
  ASSERT_EQ(stat(p.c_str(), &from), 0);
  if (from.st_blocks * 512 >= (1 << 20))
    GTEST_SKIP() << "the file system of " << base << " keeps no holes: " << p << " takes "
                 << from.st_blocks * 512 << " bytes";
  list(p.string() + "\n");
  result r = run();
  EXPECT_EQ(r.status, 0);
  const fs::path to = snap(p, r.date);
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, size);
  // Slack for a file system that allocates a little around the data.
  EXPECT_LE(st.st_blocks, from.st_blocks + 256) << "the source takes " << from.st_blocks * 512
                                                << " bytes, its snapshot " << st.st_blocks * 512;
  EXPECT_EQ(firstdifference(p, to), -1) << "the snapshot's bytes differ from the source's";
}

// A last-write time before 1601, where Windows' file times begin, is old
// too: such a file is passed over (status 0), while one written an hour ago
// in the same folder is copied. So is the very first instant of 1601, whose
// file time is zero: a time that was read, not the absence of one. ext4
// cannot keep such times, tmpfs can.
TEST_F(e2e, filesdatedbefore1601areold) {
  fs::path dir = src / "tmpfs";
  std::string why = mounttmpfs(dir, "size=1m");
  std::unique_ptr<const fs::path, void (*)(const fs::path*)> shm(nullptr, [](const fs::path* d) {
    removetree(*d);
    delete d;
  });
  if (!why.empty()) {
    // Unprivileged: a folder on /dev/shm, which is a tmpfs on most Linux
    // systems, removed after the test.
    std::string tmpl = "/dev/shm/kestrow-old-XXXXXX";
    if (!mkdtemp(&tmpl[0]))
      GTEST_SKIP() << why << ", and no folder can be made on /dev/shm";
    dir = tmpl;
    shm.reset(new fs::path(dir));
  }
  // 1601-01-01 00:00:00 UTC, in POSIX seconds.
  const time_t y1601 = -11644473600;
  const struct {
    const char* name;
    time_t when;
    bool copied;
  } cases[] = {
      {"year1500.txt", -14831769600, false},
      {"lastsecondof1600.txt", y1601 - 1, false},
      {"first1601.txt", y1601, false},
      {"hourago.txt", time(nullptr) - 3600, true},
  };
  std::string lines = (dir / "*").string() + "\n";
  std::vector<fs::path> copied;
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    writefile(p, c.name);
    const struct timespec times[2] = {{c.when, 0}, {c.when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    if (st.st_mtim.tv_sec != c.when)
      GTEST_SKIP() << "the file system of " << dir << " keeps " << st.st_mtim.tv_sec << " for "
                   << c.when;
    lines += p.string() + "\n";
    if (c.copied)
      copied.push_back(p);
  }
  list(lines);
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshotfiles(), expected(copied, r.date));
}

}  // namespace
