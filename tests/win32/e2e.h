// The fixture of the end-to-end runs of kestrow.exe on Windows paths. The
// sources live on a drive of their own (KESTROW_TEST_DRIVE, q: by default;
// scripts/wine-tests.sh maps it to a scratch folder, on Windows `subst q:
// <folder>` does), each test in a folder named for it. Each test installs the
// executable into a fresh program folder, writes files.txt (with CR LF, as
// Windows editors do), gives the sources last-write times relative to now,
// starts it with CreateProcessW and inspects the snapshot tree, the exit
// status and the (empty) output.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/tempname.h"
#include "tests/win32/scratch.h"

namespace e2erun {

using scratch::exists;
using scratch::isdir;
using scratch::readfile;

const double hour = 3600, day = 86400;

inline std::string utcdate() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  char buf[16];
  snprintf(buf, sizeof buf, "%04u%02u%02u", st.wYear, st.wMonth, st.wDay);
  return buf;
}

inline std::string envor(const char* name, const char* fallback) {
  const char* v = getenv(name);
  return v && *v ? v : fallback;
}

// The path of kestrow.exe, which the build puts beside this program.
inline std::string kestrowexe() {
  wchar_t self[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
  std::string dir = scratch::utf8(std::wstring(self, n <= MAX_PATH ? n : 0));
  dir.erase(dir.find_last_of('\\') + 1);
  return dir + KESTROW_EXE_NAME;
}

// Replaces {D} by the date and {T} by the test's folder name.
inline std::string fill(std::string s, const std::string& date, const std::string& test) {
  for (size_t at; (at = s.find("{D}")) != std::string::npos;)
    s.replace(at, 3, date);
  for (size_t at; (at = s.find("{T}")) != std::string::npos;)
    s.replace(at, 3, test);
  return s;
}

// A wide environment block of this process's variables, with the given
// NAME=value pairs (UTF-8) in place of those of the same name.
inline std::wstring environment(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> vars;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
    vars.emplace_back(p);
  FreeEnvironmentStringsW(block);
  for (const std::string& o : overrides) {
    const std::wstring w = scratch::wide(o), name = w.substr(0, w.find(L'=') + 1);
    for (auto it = vars.begin(); it != vars.end();) {
      it = _wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? vars.erase(it) : it + 1;
    }
    vars.push_back(w);
  }
  std::wstring env;
  for (const std::wstring& v : vars)
    env += v + L'\0';
  return env + L'\0';
}

struct result {
  DWORD status = 0xffffffff;  // exit status; unchanged when it could not be started
  std::string date;           // the UTC date while it ran
  DWORD pid = 0;              // its process id
  std::string out, err;       // what it printed
};

struct runoptions {
  std::string cwd;               // where it is started; the test's scratch folder by default
  std::string app;               // the program CreateProcessW starts; none: from the command line
  std::string cmdline;           // the quoted path of the executable by default
  std::vector<std::string> env;  // variables to set
  bool printing = false;         // it may print (kestrow-versions): out and err are kept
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
    ASSERT_TRUE(scratch::copyfile(kestrowexe(), exe)) << kestrowexe();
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

  // A snapshot a run is to write: its name, with {T} and {D} as fill takes
  // them, and its content.
  struct snapshotcopy {
    std::string snapshot, content;
  };

  // Checks that the snapshot tree holds the copies and nothing else, each
  // with its content, as a run on date wrote them.
  void expectcopies(const std::vector<snapshotcopy>& copies, const std::string& date) const {
    std::set<std::string> want;
    for (const snapshotcopy& c : copies) {
      const std::string to = fill(c.snapshot, date, test);
      want.insert(to);
      EXPECT_EQ(readfile(files() + "\\" + to), c.content) << to;
    }
    EXPECT_EQ(snapshots(), want);
  }

  result run(const runoptions& o = runoptions()) {
    result r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    const std::string outname = root + "\\stdout.txt", errname = root + "\\stderr.txt";
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(scratch::wide(outname).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(scratch::wide(errname).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    const std::string cmdline = o.cmdline.empty() ? "\"" + exe + "\"" : o.cmdline;
    std::wstring wcmdline = scratch::wide(cmdline);
    const std::wstring app = scratch::wide(o.app), env = environment(o.env),
                       cwd = scratch::wide(o.cwd.empty() ? root : o.cwd);
    PROCESS_INFORMATION pi;
    const std::set<std::string> placed = scratch::tree(files());
    const std::string before = utcdate();
    const BOOL started = CreateProcessW(app.empty() ? nullptr : app.c_str(), &wcmdline[0], nullptr,
                                        nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        const_cast<wchar_t*>(env.c_str()), cwd.c_str(), &si, &pi);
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
    r.pid = pi.dwProcessId;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.date = utcdate();
    // A run across midnight UTC cannot be told apart reliably; it is rare
    // enough to ignore but is reported plainly if it happens.
    EXPECT_EQ(before, r.date) << "the run crossed midnight UTC";
    r.out = readfile(outname);
    r.err = readfile(errname);
    if (!o.printing) {
      EXPECT_EQ(r.out, "") << "nothing may be printed";
      EXPECT_EQ(r.err, "") << "nothing may be printed";
    }
    DeleteFileW(scratch::wide(outname).c_str());
    DeleteFileW(scratch::wide(errname).c_str());
    // No temporary file is left but those that the test put there itself.
    for (const std::string& name : scratch::tree(files())) {
      if (!placed.count(name)) {
        EXPECT_EQ(name.find(tempfileprefix), std::string::npos) << "left behind: " << name;
      }
    }
    return r;
  }

  std::string test, drive, base, root, prog, exe;
  std::string progroot;  // a program folder elsewhere, removed at the end
};

}  // namespace e2erun
