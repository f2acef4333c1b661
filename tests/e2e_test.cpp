// End-to-end runs of the built executable. Each test copies it into a fresh
// temporary program directory, writes files.txt there, gives the source files
// last-write times relative to now, runs it and inspects the snapshot tree,
// the exit status and the (empty) output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testfiles.h"

namespace fs = std::filesystem;

namespace {

std::string utcdate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[16];
  strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

struct result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
  std::string date;  // the UTC date while it ran
};

struct runoptions {
  fs::path cwd;                  // where it is started; the root folder by default
  std::string argv0;             // argv[0]; the executable's path by default
  std::vector<std::string> env;  // extra environment
  bool bypath = false;           // start by bare name through PATH
  long fsizelimit = -1;          // largest file it may write, in bytes
};

class e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    root = maketempdir("kestrow-e2e-");
    ASSERT_FALSE(root.empty());
    setprogdir(root / "prog");
    src = root / "src";
    fs::create_directories(src);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  // Installs the executable into dir, which becomes the program directory.
  void setprogdir(const fs::path& dir) {
    prog = dir;
    fs::create_directories(prog);
    exe = prog / "kestrow";
    fs::copy_file(KESTROW_EXE, exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
  }

  void list(const std::string& bytes) { writefile(prog / "files.txt", bytes); }

  // A source file under src/ with the given content and age in seconds.
  fs::path make(const std::string& rel, const std::string& content, double age) {
    fs::path p = src / rel;
    fs::create_directories(p.parent_path());
    writefile(p, content);
    setage(p, age);
    return p;
  }

  // The snapshot path of an absolute source path on the given date.
  fs::path snap(const fs::path& source, const std::string& date) {
    return snapshotof(prog, source, date);
  }

  // Every file and folder under the snapshot tree, relative to it.
  std::set<std::string> tree() {
    std::set<std::string> names;
    fs::path files = prog / "files";
    if (!fs::exists(files))
      return names;
    for (auto& e : fs::recursive_directory_iterator(files)) {
      names.insert(fs::relative(e.path(), files).string() + (e.is_directory() ? "/" : ""));
    }
    return names;
  }

  // The files (not folders) of the snapshot tree.
  std::set<std::string> snapshots() {
    std::set<std::string> names;
    for (const std::string& n : tree()) {
      if (n.back() != '/')
        names.insert(n);
    }
    return names;
  }

  // Every path under root except the snapshot tree.
  std::set<std::string> outsidetree() {
    std::set<std::string> names;
    fs::path files = prog / "files";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      if (it->path() == files) {
        it.disable_recursion_pending();
        continue;
      }
      names.insert(it->path().string());
    }
    return names;
  }

  result run(const runoptions& o = runoptions()) {
    result r;
    int outp[2], errp[2];
    if (pipe(outp) != 0 || pipe(errp) != 0)
      return r;
    const fs::path cwd = o.cwd.empty() ? root : o.cwd;
    const std::string path = exe.string();
    const std::string argv0 = o.bypath ? "kestrow" : o.argv0.empty() ? path : o.argv0;
    time_t before = time(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(outp[1], 1);
      dup2(errp[1], 2);
      close(outp[0]);
      close(errp[0]);
      if (chdir(cwd.c_str()) != 0)
        _exit(126);
      if (o.bypath)
        setenv("PATH", prog.c_str(), 1);
      for (const std::string& kv : o.env)
        putenv(const_cast<char*>(kv.c_str()));
      if (o.fsizelimit >= 0) {
        // Writes past the limit fail with EFBIG instead of a signal, as a
        // full disk fails them with ENOSPC.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {static_cast<rlim_t>(o.fsizelimit), static_cast<rlim_t>(o.fsizelimit)};
        setrlimit(RLIMIT_FSIZE, &rl);
      }
      // A run that hangs is killed rather than hanging the tests.
      alarm(60);
      char* argv[] = {const_cast<char*>(argv0.c_str()), nullptr};
      if (o.bypath) {
        execvp("kestrow", argv);
      } else {
        execv(path.c_str(), argv);
      }
      _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    r.out = drainfd(outp[0]);
    r.err = drainfd(errp[0]);
    int ws = 0;
    waitpid(pid, &ws, 0);
    time_t after = time(nullptr);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    r.date = utcdate(after);
    // A run across midnight UTC cannot be told apart reliably; it is rare
    // enough to ignore but is reported plainly if it happens.
    EXPECT_EQ(utcdate(before), r.date) << "the run crossed midnight UTC";
    EXPECT_EQ(r.out, "") << "nothing may be printed";
    EXPECT_EQ(r.err, "") << "nothing may be printed";
    EXPECT_TRUE(notemporaryfiles()) << "a temporary file was left behind";
    return r;
  }

  bool notemporaryfiles() {
    for (const std::string& name : tree()) {
      if (name.find(".kestrow-tmp") != std::string::npos)
        return false;
    }
    return true;
  }

  fs::path root, prog, exe, src;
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
  EXPECT_EQ(snapshots().size(), 3u) << "only the three recent files";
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
  EXPECT_EQ(snapshots().size(), 1u);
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
  for (const std::string& n : snapshots())
    files.insert(fs::path(n).filename().string());
  // The file, and the link to it (copied as the file it points to).
  EXPECT_EQ(files, (std::set<std::string>{"file." + r.date + ".txt", "tofile." + r.date}));
  EXPECT_FALSE(fs::exists(prog / "files/dev"));
}

// The program directory is the executable's own, however it was started.
TEST_F(e2e, programdirectory) {
  fs::path p = make("pd.txt", "pd", 60);
  setprogdir(root / "my tools");
  list(p.string() + "\n");
  fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  writefile(elsewhere / "files.txt", (src / "pd.txt").string() + "\n");
  const struct {
    const char* how;
    runoptions o;
  } cases[] = {
      {"by full path with a space", {elsewhere, "", {}, false}},
      {"by bare name through PATH", {elsewhere, "", {}, true}},
      {"with a misleading argv[0]", {elsewhere, "/nowhere/at all/kestrow", {}, false}},
  };
  for (const auto& c : cases) {
    fs::remove_all(prog / "files");
    result r = run(c.o);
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
  const std::set<std::string> before = outsidetree();
  result r = run();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readfile(prog / "files/notes" / ("plan." + r.date + ".txt")), "rel");
  EXPECT_EQ(readfile(prog / "files/src" / ("up." + r.date + ".txt")), "up");
  EXPECT_EQ(readfile(snap(up, r.date)), "up");
  EXPECT_EQ(outsidetree(), before) << "nothing may be written outside files/";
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
  EXPECT_EQ(snapshots().size(), 2u) << "no temporary or partial file";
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
  list("");
  const std::set<std::string> before = outsidetree();
  for (int i = 0; i < 60; ++i) {
    std::string bytes;
    const int pieces = static_cast<int>(rng() % 40);
    for (int k = 0; k < pieces; ++k)
      bytes += alphabet[rng() % std::size(alphabet)];
    list(bytes);
    result r = run();
    EXPECT_TRUE(r.status == 0 || r.status == 2) << "status " << r.status;
  }
  EXPECT_EQ(outsidetree(), before);
}

}  // namespace
