// lastwritetime on POSIX (platform/posix/lastwrite.cpp): the last-write time
// of a regular file we may read, no time for everything else, read without
// opening anything.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/find.h"
#include "util/util.h"

#include "tests/posix/posixtest.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// The last-write time every test file gets: 2010-11-10 03:25:45.987654321 UTC.
const struct timespec stamp = {1289359545, 987654321};
const uint64_t stampticks = (1289359545ull + 11644473600ull) * 10000000ull + 9876543;

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The time lastwritetime reads, or FILETIME_none when it reads none; search
// is the open search that found path, if any.
FILETIME timeof(const char* path, HANDLE search = INVALID_HANDLE_VALUE) {
  FILETIME t;
  return lastwritetime(search, path, &t) ? t : FILETIME_none;
}

class lastwrite : public tempfolder {
 protected:
  fs::path make(const std::string& rel, mode_t mode = 0644, time_t later = 0) {
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    const struct timespec t = {stamp.tv_sec + later, stamp.tv_nsec};
    const struct timespec times[2] = {t, t};
    EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    EXPECT_EQ(chmod(p.c_str(), mode), 0);
    return p;
  }
};

TEST_F(lastwrite, onlyregularfileshaveatime) {
  make("file.txt");
  const everykind kinds(root);
  ASSERT_TRUE(kinds.made()) << "cannot make a FIFO and a socket in " << root;
  struct onecase {
    fs::path path;
    bool hastime;
  };
  std::vector<onecase> cases = {
      {root / "missing", false},
      {root / "dangling", false},
      {root / "file.txt/below", false},
      {"", false},
  };
  for (const fs::path& p : kinds.regularfile())
    cases.push_back({p, true});
  for (const fs::path& p : kinds.noregularfile())
    cases.push_back({p, false});
  for (const auto& c : cases) {
    const FILETIME t = timeof(c.path.c_str());
    if (c.hastime) {
      EXPECT_EQ(ticks(t), stampticks) << c.path;
    } else {
      EXPECT_TRUE(t == FILETIME_none) << c.path << ": " << ticks(t);
    }
  }
}

// Reading a time opens nothing: not the file, and never a FIFO, whose open
// could block. inotify reports every open of a watched folder's entries.
TEST_F(lastwrite, opensnothing) {
  const fs::path file = make("file.txt");
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
  fs::create_symlink(root / "fifo", root / "tofifo");
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, root.c_str(), IN_OPEN | IN_ACCESS), 0);
  for (const fs::path& p : {file, root / "fifo", root / "tofifo"})
    timeof(p.c_str());
  EXPECT_GE(fileage(INVALID_HANDLE_VALUE, file.c_str()), 0.0);
  alignas(struct inotify_event) char buf[4096];
  EXPECT_LT(read(in, buf, sizeof buf), 0) << "something was opened";
  // The watch itself sees an open.
  close(open(file.c_str(), O_RDONLY));
  EXPECT_GT(read(in, buf, sizeof buf), 0) << "the watch missed an open";
  close(in);
}

// Given the search over a folder, its entries' times are read relative to
// the folder; they must be the same as read by full path, and a path
// outside the folder, or below it, must not be taken for an entry. Only the
// search named decides: not another one open at the same time, nor the one
// opened last.
TEST_F(lastwrite, entriesofanopensearch) {
  make("a/x.txt");
  make("b/x.txt", 0644, 1);
  make("a/sub/y.txt", 0644, 2);
  make("ab/x.txt", 0644, 3);
  ASSERT_EQ(mkfifo((root / "a/fifo").c_str(), 0644), 0);
  const std::string a = (root / "a").string() + "/";
  const struct {
    std::string path;
    long later;  // seconds after the stamp; -1 for no time
    bool entry;  // an entry of the searched folder
  } cases[] = {
      {a + "x.txt", 0, true},
      {a + "sub", -1, true},
      {a + "fifo", -1, true},
      {a + "missing", -1, true},
      {a + "sub/y.txt", 2, false},
      {a + "../b/x.txt", 1, false},
      {(root / "b/x.txt").string(), 1, false},
      {(root / "ab/x.txt").string(), 3, false},
      {a, -1, false},
      {"a/x.txt", -1, false},  // relative: nothing of that name in the current folder
  };
  // folderofa: the search is the one over a, so a's entries are relative.
  auto check = [&](const char* when, HANDLE search, bool folderofa) {
    for (const auto& c : cases) {
      const FILETIME t = timeof(c.path.c_str(), search);
      if (c.later < 0) {
        EXPECT_TRUE(t == FILETIME_none) << when << ": " << c.path;
      } else {
        EXPECT_EQ(ticks(t), stampticks + c.later * 10000000ull) << when << ": " << c.path;
      }
      const char* entry = nullptr;
      const bool relative = searchfolderfd(search, c.path.c_str(), &entry) != AT_FDCWD;
      EXPECT_EQ(relative, folderofa && c.entry) << when << ": " << c.path;
      EXPECT_STREQ(entry, relative ? c.path.c_str() + a.size() : c.path.c_str()) << c.path;
    }
  };
  check("with no search", INVALID_HANDLE_VALUE, false);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((a + "*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  check("with the search of the folder", h, true);
  HANDLE plain = FindFirstFileA((root / "b/x.txt").c_str(), &fd);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  check("with the search of one plain path", plain, false);
  check("with the folder's search, a plain one opened after it", h, true);
  // A search of another folder, opened last, has its own folder only.
  const std::string b = (root / "b").string() + "/";
  HANDLE other = FindFirstFileA((b + "*").c_str(), &fd);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  check("with the folder's search, another folder's opened after it", h, true);
  const char* entry = nullptr;
  const std::string inb = b + "x.txt", ina = a + "x.txt";
  EXPECT_NE(searchfolderfd(other, inb.c_str(), &entry), AT_FDCWD);
  EXPECT_STREQ(entry, "x.txt");
  EXPECT_EQ(searchfolderfd(other, ina.c_str(), &entry), AT_FDCWD);
  EXPECT_EQ(ticks(timeof((b + "x.txt").c_str(), other)), stampticks + 10000000ull);
  EXPECT_EQ(ticks(timeof((a + "x.txt").c_str(), other)), stampticks);
  // A search whose pattern is relative has no folder that is certain.
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  HANDLE relative = FindFirstFileA("a/*", &fd);
  ASSERT_NE(relative, INVALID_HANDLE_VALUE);
  EXPECT_EQ(searchfolderfd(relative, "a/x.txt", &entry), AT_FDCWD);
  EXPECT_EQ(ticks(timeof("a/x.txt", relative)), stampticks);
  fs::current_path(cwd);
  FindClose(relative);
  FindClose(other);
  FindClose(plain);
  FindClose(h);
}

// The search of one plain path keeps the status it read, and the time of
// that path through that search comes from it, with no stat of its own: a
// change after the search is not seen through it, and is through no search.
// Any other path, a search of a folder, and a dangling link (which has no
// status of its own) are looked up as before. The rest of the test (a
// regular file we may read) holds for the kept status as for a fresh one.
TEST_F(lastwrite, aplainpathsearchkeepsitsstatus) {
  const fs::path x = make("x.txt");
  const fs::path y = make("y.txt", 0644, 7);
  const fs::path shut = make("shut.txt", 0244);
  fs::create_directory(root / "folder");
  fs::create_symlink(root / "gone", root / "dangling");
  auto settime = [](const fs::path& p, time_t later) {
    const struct timespec t = {stamp.tv_sec + later, stamp.tv_nsec};
    const struct timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  };
  WIN32_FIND_DATAA fd;
  const struct {
    fs::path path;
    bool kept;   // the search keeps a status for it
    long later;  // the time through the search, seconds after the stamp; -1 for none
  } cases[] = {
      {x, true, 0},
      {root / "folder", true, -1},
      // Unreadable by its owner's bits; root may read it all the same.
      {shut, true, geteuid() == 0 ? 0 : -1},
      {root / "dangling", false, -1},
  };
  int keptseen = 0;
  for (const auto& c : cases) {
    HANDLE h = FindFirstFileA(c.path.c_str(), &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.path;
    EXPECT_EQ(searchstatus(h, c.path.c_str()) != nullptr, c.kept) << c.path;
    // Changed after the search: a later time, and for the unreadable file
    // the owner's read bit.
    if (fs::is_regular_file(c.path))
      settime(c.path, 5);
    if (c.path == shut) {
      ASSERT_EQ(chmod(shut.c_str(), 0644), 0);
    }
    const FILETIME t = timeof(c.path.c_str(), h);
    if (c.later < 0) {
      EXPECT_TRUE(t == FILETIME_none) << c.path;
    } else {
      EXPECT_EQ(ticks(t), stampticks + c.later * 10000000ull) << c.path;
      keptseen += ticks(t) == stampticks + c.later * 10000000ull;
    }
    // Without the search the change is seen.
    if (fs::is_regular_file(c.path)) {
      EXPECT_EQ(ticks(timeof(c.path.c_str())), stampticks + 5 * 10000000ull) << c.path;
    }
    // Another path through the same search is its own.
    EXPECT_EQ(searchstatus(h, y.c_str()), nullptr) << c.path;
    EXPECT_EQ(ticks(timeof(y.c_str(), h)), stampticks + 7 * 10000000ull) << c.path;
    FindClose(h);
    if (fs::is_regular_file(c.path))
      settime(c.path, 0);
    if (c.path == shut) {
      ASSERT_EQ(chmod(shut.c_str(), 0244), 0);
    }
  }
  EXPECT_EQ(keptseen, geteuid() == 0 ? 2 : 1);
  // A search of a folder keeps nothing: its entries are looked up in it.
  HANDLE folder = FindFirstFileA((root.string() + "/*.txt").c_str(), &fd);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(searchstatus(folder, x.c_str()), nullptr);
  EXPECT_EQ(searchstatus(INVALID_HANDLE_VALUE, x.c_str()), nullptr);
  FindClose(folder);
}

// Whether a file may be read decides, not just whether it is there: run as
// another user, in a fresh process, since the effective user is looked up
// once per process.
TEST_F(lastwrite, unreadablefileshavenotime) {
  const bool privileged = geteuid() == 0;
  // As root the cases run as "nobody", with files chowned to it; otherwise
  // as ourselves, and the cases that need a file of another owner are left
  // out.
  const uid_t self = privileged ? otheruser : geteuid();
  const gid_t selfgroup = privileged ? othergroup : getegid();
  const struct {
    const char* rel;
    bool own;
    mode_t mode;
    bool hastime;
  } cases[] = {
      {"own-0644", true, 0644, true},
      {"own-0400", true, 0400, true},
      {"own-0244", true, 0244, false},  // the owner's bits decide for the owner
      {"own-0000", true, 0000, false},
      {"other-0644", false, 0644, true},
      {"other-0604", false, 0604, true},
      {"other-0640", false, 0640, false},
      {"other-0600", false, 0600, false},
      {"closed/other-0644", false, 0644, false},  // in a folder we may not search
  };
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  std::vector<std::string> args = {LASTWRITE_PROBE};
  std::vector<bool> expected;
  int left = 0;
  for (const auto& c : cases) {
    if (!c.own && !privileged) {
      ++left;
      continue;
    }
    const fs::path p = make(c.rel, c.mode);
    if (c.own) {
      ASSERT_EQ(chown(p.c_str(), self, selfgroup), 0);
    }
    args.push_back(p.string());
    expected.push_back(c.hastime);
  }
  if (fs::exists(root / "closed")) {
    ASSERT_EQ(chmod((root / "closed").c_str(), 0700), 0);
  }

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    if (!becomeanotheruser())
      _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  const std::string text = drainfd(out[0]);
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0) << "the probe did not run: " << ws;

  std::vector<std::string> lines;
  for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
    lines.push_back(text.substr(pos, nl - pos));
  ASSERT_EQ(lines.size(), expected.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], expected[i] ? std::to_string(stampticks) : "none") << args[i + 1];
  }
  if (left > 0)
    GTEST_SKIP() << left << " cases need root, to own files as another user";
}

}  // namespace

// A time that a FILETIME cannot hold is still a time: one before 1601 is
// older than any threshold (tmpfs keeps such times), one past the FILETIME
// range lies in the future. Only a time that cannot be read counts as
// recent for want of one.
TEST(lastwritetimes, outsidethefiletimerange) {
  const fs::path dir = maketempdir("/dev/shm/kestrow-range-");
  if (dir.empty())
    GTEST_SKIP() << "no tmpfs at /dev/shm";
  const struct {
    long long sec;
    uint64_t ticks;
    bool recent;
  } cases[] = {
      {-14831769600ll, 1, false},  // 1500-01-01
      {-11644473601ll, 1, false},  // a second before 1601
      {-11644473600ll, 0, false},  // 1601-01-01 itself
      {1289359545ll, (1289359545ull + 11644473600ull) * 10000000ull, false},  // 2010
      {915148800000ll, UINT64_MAX, true},                                     // the year 30970
  };
  int kept = 0;
  for (const auto& c : cases) {
    const fs::path p = dir / ("t" + std::to_string(c.sec));
    writefile(p, "x");
    const struct timespec times[2] = {{static_cast<time_t>(c.sec), 0},
                                      {static_cast<time_t>(c.sec), 0}};
    struct stat st;
    if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0 || stat(p.c_str(), &st) != 0 ||
        st.st_mtim.tv_sec != c.sec)
      continue;  // this file system cannot keep that time
    ++kept;
    FILETIME t;
    const bool read = lastwritetime(INVALID_HANDLE_VALUE, p.c_str(), &t);
    EXPECT_TRUE(read) << c.sec;
    if (!read)
      continue;
    // The epoch of FILETIME itself is read as what it is; filemodified then
    // takes it for the oldest time, not for no time.
    EXPECT_EQ(ticks(t), c.ticks) << c.sec;
    EXPECT_TRUE(filemodified(INVALID_HANDLE_VALUE, p.c_str()) != FILETIME_none) << c.sec;
    EXPECT_EQ(isrecent(fileage(INVALID_HANDLE_VALUE, p.c_str())), c.recent) << c.sec;
  }
  removetree(dir);
  if (kept == 0)
    GTEST_SKIP() << "/dev/shm keeps none of these times";
  EXPECT_GE(kept, 3);
}
