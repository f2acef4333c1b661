// End-to-end runs of kestrow.exe on Windows paths. The sources live on a
// drive of their own (KESTROW_TEST_DRIVE, q: by default; scripts/wine-tests.sh maps
// it to a scratch folder, on Windows `subst q: <folder>` does), each test in
// a folder named for it, except the one that owns q:\work. Each test installs
// the executable into a fresh program folder, writes files.txt (with CR LF,
// as Windows editors do), gives the sources last-write times relative to now,
// starts it with CreateProcessA and inspects the snapshot tree, the exit
// status and the (empty) output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/win32/scratch.h"

namespace {

using scratch::exists;
using scratch::isdir;
using scratch::readfile;

const double hour = 3600, day = 86400;

std::string utcdate() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  char buf[16];
  snprintf(buf, sizeof buf, "%04u%02u%02u", st.wYear, st.wMonth, st.wDay);
  return buf;
}

std::string envor(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

// The path of kestrow.exe, which the build puts beside this program.
std::string kestrowexe() {
  char self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string dir(self, n < sizeof self ? n : 0);
  dir.erase(dir.find_last_of('\\') + 1);
  return dir + KESTROW_EXE_NAME;
}

// Replaces {D} by the date and {T} by the test's folder name.
std::string fill(std::string s, const std::string& date, const std::string& test) {
  for (size_t at; (at = s.find("{D}")) != std::string::npos;)
    s.replace(at, 3, date);
  for (size_t at; (at = s.find("{T}")) != std::string::npos;)
    s.replace(at, 3, test);
  return s;
}

// An environment block of this process's variables, with the given
// NAME=value pairs in place of those of the same name.
std::string environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> vars;
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; *p; p += strlen(p) + 1)
    vars.emplace_back(p);
  FreeEnvironmentStringsA(block);
  for (const std::string& o : overrides) {
    const std::string name = o.substr(0, o.find('=') + 1);
    for (auto it = vars.begin(); it != vars.end();) {
      it = _strnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? vars.erase(it) : it + 1;
    }
    vars.push_back(o);
  }
  std::string env;
  for (const std::string& v : vars)
    env += v + '\0';
  return env + '\0';
}

struct result {
  DWORD status = 0xffffffff;  // exit status; unchanged when it could not be started
  std::string date;           // the UTC date while it ran
};

struct runoptions {
  std::string cwd;               // where it is started; the test's scratch folder by default
  std::string app;               // the program CreateProcessA starts; none: from the command line
  std::string cmdline;           // the quoted path of the executable by default
  std::vector<std::string> env;  // variables to set
};

class e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    drive = envor("KESTROW_TEST_DRIVE", "q:");
    ASSERT_TRUE(isdir(drive + "\\"))
        << "drive " << drive
        << " is not mapped: run the tests with scripts/wine-tests.sh, or on Windows "
        << "map it first (subst " << drive << " %TEMP%)";
    base = drive + "\\" + test;
    scratch::removetree(base);
    scratch::makedirs(base);
    root = scratch::tempfolder(test);
    setprogdir(root + "\\prog");
  }
  void TearDown() override {
    scratch::removetree(base);
    scratch::removetree(root);
    if (!progroot.empty())
      scratch::removetree(progroot);
  }

  // Installs the executable into dir, which becomes the program folder.
  void setprogdir(const std::string& dir) {
    prog = dir;
    scratch::makedirs(prog);
    exe = prog + "\\kestrow.exe";
    ASSERT_TRUE(CopyFileA(kestrowexe().c_str(), exe.c_str(), FALSE)) << kestrowexe();
  }

  void list(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& l : lines)
      bytes += l + "\r\n";
    ASSERT_TRUE(scratch::writefile(prog + "\\files.txt", bytes));
  }

  // A source file with the given content and age in seconds; rel is taken
  // from the test's folder on the drive.
  std::string make(const std::string& rel, const std::string& content, double age) {
    const std::string p = base + "\\" + rel;
    scratch::makedirs(p.substr(0, p.find_last_of('\\')));
    EXPECT_TRUE(scratch::writefile(p, content)) << p;
    EXPECT_TRUE(scratch::setage(p, age)) << p;
    return p;
  }

  std::string files() const { return prog + "\\files"; }

  // The files (not folders) of the snapshot tree.
  std::set<std::string> snapshots() const {
    std::set<std::string> names;
    for (const std::string& n : scratch::tree(files())) {
      if (n.back() != '\\')
        names.insert(n);
    }
    return names;
  }

  result run(const runoptions& o = runoptions()) {
    result r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    const std::string outname = root + "\\stdout.txt", errname = root + "\\stderr.txt";
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileA(outname.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(errname.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    std::string cmdline = o.cmdline.empty() ? "\"" + exe + "\"" : o.cmdline;
    const std::string env = environment(o.env);
    const std::string cwd = o.cwd.empty() ? root : o.cwd;
    PROCESS_INFORMATION pi;
    const std::string before = utcdate();
    const BOOL started =
        CreateProcessA(o.app.empty() ? nullptr : o.app.c_str(), &cmdline[0], nullptr, nullptr, TRUE,
                       0, const_cast<char*>(env.c_str()), cwd.c_str(), &si, &pi);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started) << cmdline << ": error " << GetLastError();
    if (!started)
      return r;
    // A run that hangs is ended rather than hanging the tests.
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << cmdline << " did not end within 60 s";
      TerminateProcess(pi.hProcess, 255);
      WaitForSingleObject(pi.hProcess, 10000);
    }
    GetExitCodeProcess(pi.hProcess, &r.status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.date = utcdate();
    // A run across midnight UTC cannot be told apart reliably; it is rare
    // enough to ignore but is reported plainly if it happens.
    EXPECT_EQ(before, r.date) << "the run crossed midnight UTC";
    EXPECT_EQ(readfile(outname), "") << "nothing may be printed";
    EXPECT_EQ(readfile(errname), "") << "nothing may be printed";
    DeleteFileA(outname.c_str());
    DeleteFileA(errname.c_str());
    for (const std::string& name : scratch::tree(files()))
      EXPECT_EQ(name.find(".kestrow-tmp"), std::string::npos) << "left behind: " << name;
    return r;
  }

  std::string test, drive, base, root, prog, exe;
  std::string progroot;  // a program folder elsewhere, removed at the end
};

// q:\work\notes\plan.txt gives files\work\notes\plan.<date>.txt; lines with
// wildcards, forward slashes and other cases find what Windows finds.
TEST_F(e2e, drivepaths) {
  scratch::removetree(base);
  base = drive + "\\work";
  scratch::removetree(base);
  const std::string plan = make(R"(notes\plan.txt)", "plan", hour);
  make(R"(notes\memo.txt)", "memo", 60);
  make(R"(notes\early.txt)", "early", day - 120);
  make(R"(notes\ahead.txt)", "ahead", -hour);
  make(R"(notes\late.txt)", "late", day + 120);
  make(R"(notes\old.txt)", "old", 2 * day);
  make(R"(notes\README)", "readme", 60);
  make(R"(notes\sub\inner.txt)", "inner", 60);
  const std::set<std::string> txt = {R"(work\notes\plan.{D}.txt)", R"(work\notes\memo.{D}.txt)",
                                     R"(work\notes\early.{D}.txt)", R"(work\notes\ahead.{D}.txt)"};
  std::set<std::string> all = txt;
  all.insert(R"(work\notes\README.{D})");
  const struct {
    std::string line;
    std::set<std::string> snapshots;  // under files\; {D} is the date
  } cases[] = {
      {R"(q:\work\notes\plan.txt)", {R"(work\notes\plan.{D}.txt)"}},
      {R"(q:\work\notes\*.txt)", txt},
      {R"(q:\work\notes)", {}},
      {R"(q:\work\notes\)", {}},
      {R"(q:\work\notes\.)", {}},
      {R"(q:\work\notes\..)", {}},
      {R"(q:\work\*\plan.txt)", {}},
      {R"(q:\work\notes\old.txt)", {}},
      // Win32 takes forward slashes too; the snapshot path has backslashes,
      // and its folders are made.
      {"q:/work/notes/plan.txt", {R"(work\notes\plan.{D}.txt)"}},
      {"q:/work/notes/*.txt", txt},
      {R"(q:\work/notes\pl*.txt)", {R"(work\notes\plan.{D}.txt)"}},
      {R"(q:\work\notes\pla?.txt)", {R"(work\notes\plan.{D}.txt)"}},
      // Matching ignores case; the found name is spelled as stored.
      {R"(Q:\WORK\NOTES\PLAN.TXT)", {R"(WORK\NOTES\plan.{D}.txt)"}},
      {R"(q:\work\notes\*.TXT)", txt},
      {R"(q:\work\notes\P*)", {R"(work\notes\plan.{D}.txt)"}},
      // "*.*" matches names without a dot; "." and ".." are never copied.
      {R"(q:\work\notes\*.*)", all},
      {R"(q:\work\notes\*)", all},
      // Drive-relative: a new process's current folder of q: is its root.
      {R"(q:work\notes\plan.txt)", {R"(work\notes\plan.{D}.txt)"}},
  };
  std::string date;
  for (const auto& c : cases) {
    scratch::removetree(files());
    const std::string line = drive + c.line.substr(2);
    list({line});
    result r = run();
    date = r.date;
    EXPECT_EQ(r.status, 0u) << line;
    std::set<std::string> want;
    for (const std::string& s : c.snapshots)
      want.insert(fill(s, r.date, test));
    EXPECT_EQ(snapshots(), want) << line;
    if (c.snapshots.empty()) {
      EXPECT_FALSE(exists(files())) << line << ": nothing to copy, nothing made";
    }
  }
  // The copy has the source's contents and last-write time.
  const std::string to = files() + "\\work\\notes\\plan." + date + ".txt";
  EXPECT_EQ(readfile(to), "plan");
  EXPECT_EQ(scratch::lastwrite(to), scratch::lastwrite(plan));
}

// The relative part drops the drive and leading backslashes, resolves "."
// and ".." by name and never leaves files\; the date goes before the last
// "." of the file's own name.
TEST_F(e2e, snapshotnames) {
  make(R"(a\plan.txt)", "plan", 60);
  make("README", "readme", 60);
  make(R"(old.notes\README)", "old notes", 60);
  make("data.tar.gz", "tarball", 60);
  make(".profile", "profile", 60);
  scratch::makedirs(prog + "\\notes");
  ASSERT_TRUE(scratch::writefile(prog + R"(\notes\here.txt)", "beside the program"));
  const std::string progpath = scratch::withoutdrive(prog);
  const struct {
    std::string line;
    std::string snapshot;  // under files\; {D} is the date, {T} the test's folder
    std::string content;
  } cases[] = {
      {base + R"(\x\..\a\.\plan.txt)", R"({T}\a\plan.{D}.txt)", "plan"},
      {drive + R"(\..\..\)" + test + R"(\README)", R"({T}\README.{D})", "readme"},
      {base + R"(\old.notes\README)", R"({T}\old.notes\README.{D})", "old notes"},
      {base + R"(\data.tar.gz)", R"({T}\data.tar.{D}.gz)", "tarball"},
      {base + R"(\.profile)", R"({T}\.{D}.profile)", "profile"},
      // Relative lines resolve against the program folder and keep all
      // their characters; a ".." at the top is dropped.
      {R"(notes\here.txt)", R"(notes\here.{D}.txt)", "beside the program"},
      {R"(..\prog\notes\here.txt)", R"(prog\notes\here.{D}.txt)", "beside the program"},
      // From the root of the program's drive: the leading backslash goes.
      {progpath + R"(\notes\here.txt)", progpath.substr(1) + R"(\notes\here.{D}.txt)",
       "beside the program"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases)
    lines.push_back(c.line);
  list(lines);
  const std::set<std::string> sources = scratch::tree(base), besideprog = scratch::tree(prog);
  result r = run();
  EXPECT_EQ(r.status, 0u);
  std::set<std::string> want;
  for (const auto& c : cases) {
    const std::string to = fill(c.snapshot, r.date, test);
    want.insert(to);
    EXPECT_EQ(readfile(files() + "\\" + to), c.content) << c.line;
  }
  EXPECT_EQ(snapshots(), want);
  // Nothing is written outside files\.
  EXPECT_EQ(scratch::tree(base), sources);
  std::set<std::string> now = scratch::tree(prog);
  for (auto it = now.begin(); it != now.end();)
    it = it->compare(0, 6, "files\\") == 0 ? now.erase(it) : std::next(it);
  EXPECT_EQ(now, besideprog);
}

// The list is read as bytes: CR LF, lone CR, LF and NUL end lines, and a
// Ctrl-Z (which ends a file read in text mode) is an ordinary byte.
TEST_F(e2e, listisreadasbytes) {
  std::vector<std::string> p;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
    p.push_back(make(name, name, 60));
  const std::string bytes =
      p[0] + "\r\n\x1a\r\n" + p[1] + "\r" + p[2] + std::string(1, '\0') + p[3] + "\n\r\n" + p[4];
  ASSERT_TRUE(scratch::writefile(prog + "\\files.txt", bytes));
  result r = run();
  EXPECT_EQ(r.status, 0u);
  std::set<std::string> want;
  for (const char* name : {"a", "b", "c", "d", "e"})
    want.insert(test + "\\" + name + "." + r.date + ".txt");
  EXPECT_EQ(snapshots(), want);
}

// The program folder is the executable's own (GetModuleFileNameA), however
// it was started.
TEST_F(e2e, programdirectory) {
  const std::string p = make("pd.txt", "pd", 60);
  setprogdir(root + "\\my tools");
  list({p});
  const std::string elsewhere = root + "\\elsewhere";
  scratch::makedirs(elsewhere);
  ASSERT_TRUE(scratch::writefile(elsewhere + "\\files.txt", p + "\r\n"));
  const struct {
    const char* how;
    runoptions o;
  } cases[] = {
      {"by its quoted full path, from another folder", {elsewhere, "", "", {}}},
      // cmd looks in the current folder and then along PATH.
      {"by bare name through PATH", {elsewhere, "", "cmd /c kestrow", {"PATH=" + prog}}},
      {"with a misleading argv[0]", {elsewhere, exe, R"("x:\nowhere\at all\kestrow.exe")", {}}},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    result r = run(c.o);
    EXPECT_EQ(r.status, 0u) << c.how;
    EXPECT_EQ(readfile(files() + "\\" + test + "\\pd." + r.date + ".txt"), "pd") << c.how;
    EXPECT_FALSE(exists(elsewhere + "\\files")) << c.how;
  }
}

// A file that another process holds open so that kestrow's unshared open
// fails has no readable time: it counts as recent (age -1), whatever its real
// age, and the copy succeeds or fails as the holder's sharing allows. The
// run goes on with the next line either way.
TEST_F(e2e, heldopenfile) {
  const std::string held = make("held.txt", "held", 2 * day);
  const std::string other = make("other.txt", "other", 60);
  list({held, other});
  const struct {
    const char* how;
    DWORD access, share;
    bool copied;
    DWORD status;
  } cases[] = {
      {"held without sharing", GENERIC_READ | GENERIC_WRITE, 0, false, 2},
      {"held for reading, shared for reading", GENERIC_READ, FILE_SHARE_READ, true, 0},
  };
  for (const auto& c : cases) {
    scratch::removetree(files());
    HANDLE h = CreateFileA(held.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.how;
    result r = run();
    CloseHandle(h);
    EXPECT_EQ(r.status, c.status) << c.how;
    const std::string to = files() + "\\" + test + "\\held." + r.date + ".txt";
    EXPECT_EQ(exists(to), c.copied) << c.how;
    if (c.copied) {
      EXPECT_EQ(readfile(to), "held") << c.how;
    }
    EXPECT_EQ(readfile(files() + "\\" + test + "\\other." + r.date + ".txt"), "other") << c.how;
  }
  // Not held, it is as old as it is: not copied.
  scratch::removetree(files());
  result r = run();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(snapshots(), (std::set<std::string>{test + "\\other." + r.date + ".txt"}));
}

// A second run on the same day replaces the snapshot, also when it is
// read-only (CopyFileA copies the source's attributes, and Windows replaces
// no read-only file by itself).
TEST_F(e2e, samedayreplaces) {
  const std::string p = make("doc.txt", "first", 60);
  scratch::setreadonly(p, true);
  list({p});
  result r1 = run();
  ASSERT_EQ(r1.status, 0u);
  const std::string to = files() + "\\" + test + "\\doc." + r1.date + ".txt";
  EXPECT_EQ(readfile(to), "first");
  EXPECT_TRUE(scratch::isreadonly(to));
  scratch::setreadonly(p, false);
  ASSERT_TRUE(scratch::writefile(p, "second, longer than the first"));
  ASSERT_TRUE(scratch::setage(p, 30));
  scratch::setreadonly(p, true);
  result r2 = run();
  EXPECT_EQ(r2.status, 0u);
  EXPECT_EQ(readfile(to), "second, longer than the first");
  EXPECT_TRUE(scratch::isreadonly(to));
  EXPECT_EQ(snapshots().size(), 1u);
}

// When the day's snapshot cannot be replaced (another process has it open),
// it stays as it was, and the temporary copy beside it is removed, read-only
// as it is; the run reports it and goes on.
TEST_F(e2e, failedreplacekeepssnapshot) {
  const std::string p = make("doc.txt", "first", 60);
  const std::string q = make("next.txt", "next", 60);
  scratch::setreadonly(p, true);
  list({p, q});
  result r1 = run();
  ASSERT_EQ(r1.status, 0u);
  const std::string to = files() + "\\" + test + "\\doc." + r1.date + ".txt";
  scratch::setreadonly(p, false);
  ASSERT_TRUE(scratch::writefile(p, "second"));
  ASSERT_TRUE(scratch::setage(p, 30));
  scratch::setreadonly(p, true);
  ASSERT_TRUE(scratch::writefile(q, "next again"));
  ASSERT_TRUE(scratch::setage(q, 30));
  HANDLE h = CreateFileA(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  result r2 = run();
  CloseHandle(h);
  EXPECT_EQ(r2.status, 2u);
  EXPECT_EQ(readfile(to), "first");
  EXPECT_TRUE(scratch::isreadonly(to)) << "the snapshot keeps its attributes";
  EXPECT_EQ(readfile(files() + "\\" + test + "\\next." + r2.date + ".txt"), "next again");
  EXPECT_EQ(snapshots().size(), 2u) << "no temporary file is left";
}

// A copy that fills the disk halfway keeps the day's earlier snapshot whole
// and leaves no temporary file; the run reports it and still copies what
// fits. The program folder is on a small drive of its own
// (KESTROW_TEST_SMALLDRIVE).
TEST_F(e2e, fulldiskkeepssnapshot) {
  const std::string small = envor("KESTROW_TEST_SMALLDRIVE", "");
  if (small.empty())
    GTEST_SKIP()
        << "needs KESTROW_TEST_SMALLDRIVE, a drive of a few MiB (scripts/wine-tests.sh maps one)";
  progroot = small + "\\" + test;
  scratch::removetree(progroot);
  setprogdir(progroot + "\\prog");
  const std::string big = make("big.txt", "small first version", 60);
  const std::string fits = make("fits.txt", "fits", 60);
  list({big, fits});
  result first = run();
  ASSERT_EQ(first.status, 0u);
  const std::string to = files() + "\\" + test + "\\big." + first.date + ".txt";
  ASSERT_EQ(readfile(to), "small first version");
  // Larger than the whole drive.
  ASSERT_TRUE(scratch::writefile(big, std::string(24 << 20, 'x')));
  ASSERT_TRUE(scratch::setage(big, 30));
  ASSERT_TRUE(scratch::writefile(fits, "fits again"));
  ASSERT_TRUE(scratch::setage(fits, 30));
  result second = run();
  EXPECT_EQ(second.status, 2u);
  // Compared as a flag: a partial copy would be megabytes of output.
  EXPECT_TRUE(readfile(to) == "small first version") << "the earlier snapshot was damaged";
  EXPECT_EQ(readfile(files() + "\\" + test + "\\fits." + second.date + ".txt"), "fits again");
  EXPECT_EQ(snapshots().size(), 2u) << "no temporary or partial file";
}

TEST_F(e2e, exitstatus) {
  const std::string p = make("s.txt", "s", 60);
  const std::string q = make("q.txt", "q", 60);
  // No list: status 1, nothing made.
  result none = run();
  EXPECT_EQ(none.status, 1u);
  EXPECT_FALSE(exists(files()));
  // A snapshot blocked by a folder of its name: status 2, the other is made.
  list({p, q});
  result r = run();
  ASSERT_EQ(r.status, 0u);
  const std::string to = files() + "\\" + test + "\\s." + r.date + ".txt";
  ASSERT_TRUE(DeleteFileA(to.c_str()));
  scratch::makedirs(to + "\\blocker");
  ASSERT_TRUE(scratch::setage(q, 30));
  result blocked = run();
  EXPECT_EQ(blocked.status, 2u);
  EXPECT_TRUE(isdir(to + "\\blocker"));
  EXPECT_EQ(readfile(files() + "\\" + test + "\\q." + r.date + ".txt"), "q");
}

}  // namespace
