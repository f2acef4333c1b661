// A source that changes while its snapshot is copied (platform/posix/
// copydata.cpp, copyheldstill): a snapshot is put in place only as one whole
// version of its source, with that version's last-write time; a copy that
// met a writer is made again, and a source that never holds still gets no
// snapshot, the earlier one staying as it was. The writer strikes where the
// tests' copy hooks (tests/posix/copyways.h) let it, at the start or the end
// of a data copy, so that every change falls between the two readings of the
// source's status that the copy is checked by; two writers need more: one
// that strikes while the copy waits for the file to settle, and a truncation
// of a large file, whose times Linux moves only after its size.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/copydata.h"
#include "tests/posix/copyways.h"
#include "tests/posix/posixtest.h"
#include "tests/support/testfiles.h"

namespace fs = std::filesystem;

namespace {

// Puts functions at the start and the end of each data copy while it lives.
class copyhooks {
 public:
  copyhooks(std::function<void()> start, std::function<void()> end)
      : start_(setcopystart(std::move(start))), end_(setcopyend(std::move(end))) {}
  ~copyhooks() {
    setcopystart(std::move(start_));
    setcopyend(std::move(end_));
  }
  copyhooks(const copyhooks&) = delete;
  copyhooks& operator=(const copyhooks&) = delete;

 private:
  std::function<void()> start_, end_;
};

// The status that the copy's check compares: size and times.
struct status {
  off_t size = -1;
  struct timespec mtime = {}, ctime = {};
};

status statusof(const fs::path& p) {
  struct stat st;
  status s;
  if (stat(p.c_str(), &st) == 0)
    s = {st.st_size, st.st_mtim, st.st_ctim};
  return s;
}

bool same(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same(const status& a, const status& b) {
  return a.size == b.size && same(a.mtime, b.mtime) && same(a.ctime, b.ctime);
}

// How a writer turns the source into its next version.
enum class how {
  rewrite,    // truncated and written anew, as `cat new > file` does
  overwrite,  // written over in place, the size kept
  append,     // more written at its end
};

// Changes the file at p by one write of bytes, the way w says.
void writeas(const fs::path& p, how w, const std::string& bytes) {
  const int flags = w == how::rewrite ? O_TRUNC : w == how::append ? O_APPEND : 0;
  const int fd = open(p.c_str(), O_WRONLY | O_CLOEXEC | flags);
  ASSERT_GE(fd, 0) << p;
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << p;
  ASSERT_EQ(close(fd), 0) << p;
}

// The source's content after a write of bytes the way w says.
std::string after(const std::string& before, how w, const std::string& bytes) {
  return w == how::append ? before + bytes : bytes;
}

// A source of the given content, last written an hour ago, and an earlier
// snapshot of the day at dst.
const std::string earlier = "the morning's snapshot";

void prepare(const fs::path& src, const std::string& content, const fs::path& dst) {
  writefile(src, content);
  setage(src, 3600);
  fs::create_directories(dst.parent_path());
  writefile(dst, earlier);
}

// Whether dst holds content whole with the last-write time that src has
// now: the version of src that the writer left.
::testing::AssertionResult holdsversion(const fs::path& dst, const std::string& content,
                                        const fs::path& src) {
  const std::string got = readfile(dst);
  if (got.size() != content.size() || got != content)
    return ::testing::AssertionFailure()
           << "the snapshot holds " << got.size() << " bytes that are not the source's version of "
           << content.size();
  const status s = statusof(src), d = statusof(dst);
  if (!same(s.mtime, d.mtime))
    return ::testing::AssertionFailure()
           << "the snapshot has the last-write time " << d.mtime.tv_sec << "." << d.mtime.tv_nsec
           << ", its version " << s.mtime.tv_sec << "." << s.mtime.tv_nsec;
  return ::testing::AssertionSuccess();
}

class torncopy : public tempfolder {
 protected:
  fs::path src() const { return root / "log.txt"; }
  fs::path dst() const { return root / "out" / "log.20101110.txt"; }
  std::set<std::string> onlysnapshot() const { return {"log.20101110.txt"}; }
};

// The writer strikes once during the first copy, at its start (after the
// opener read the source's status, before the first byte: the copy reads
// the next version under the times of the one before, or ends where the
// file was truncated) or at its end (after the last byte, before the
// check). The copy is made again, into the temporary file emptied, and the
// snapshot is the next version, with its own last-write time. Each way of
// copying in turn.
TEST_F(torncopy, changeduringthecopyiscopiedagain) {
  const std::string old = pattern((3u << 20) + 7, 1);
  const struct {
    const char* name;
    how w;
    std::string bytes;
  } rows[] = {
      {"written over in place", how::overwrite, pattern(old.size(), 2)},
      {"rewritten longer", how::rewrite, pattern(old.size() * 2, 3)},
      {"rewritten shorter", how::rewrite, pattern(old.size() / 3, 4)},
      {"truncated to nothing", how::rewrite, ""},
      {"appended to", how::append, pattern(4096, 5)},
  };
  for (unsigned way : waysfor(root)) {
    forceways only(way);
    for (const bool atstart : {true, false}) {
      for (const auto& r : rows) {
        const std::string what = std::string(wayname(way)) + ", " + r.name +
                                 (atstart ? " at the copy's start" : " at the copy's end");
        prepare(src(), old, dst());
        const std::string next = after(old, r.w, r.bytes);
        int struck = 0, calls = 0;
        const std::function<void()> strike = [&] {
          if (++calls == 1) {
            const status before = statusof(src());
            writeas(src(), r.w, r.bytes);
            struck += !same(before, statusof(src()));
          }
        };
        copyhooks hooks(atstart ? strike : nullptr, atstart ? nullptr : strike);
        const unsigned copies = copiesmade();
        ASSERT_TRUE(stageandcommit(src(), dst())) << what << ": error " << GetLastError();
        EXPECT_EQ(struck, 1) << what << ": the writer did not change the source";
        EXPECT_EQ(copiesmade() - copies, 2u) << what;
        EXPECT_TRUE(holdsversion(dst(), next, src())) << what;
        EXPECT_EQ(names(dst().parent_path()), onlysnapshot()) << what;
      }
    }
  }
}

// A clone is one call, but a rewrite is many, and a clone can fall between
// them: it is checked as any copy is. On a file system that can clone, the
// writer strikes at the start or at the end of the first clone, and the
// snapshot is the next version with its own last-write time, cloned again.
TEST_F(torncopy, clonecopyischeckedtoo) {
#ifndef KESTROW_LINUX
  GTEST_SKIP() << "the portable code has no clone";
#endif
  std::string mounted, why;
  const fs::path mnt = mountreflinkfs(root, &mounted, &why);
  if (mnt.empty())
    GTEST_SKIP() << "clone path untested: " << why;
  struct unmount {
    std::string* at;
    ~unmount() { EXPECT_EQ(umount2(at->c_str(), 0), 0) << "could not unmount " << *at; }
  } later{&mounted};
  const fs::path from = mnt / "log.txt", to = mnt / "out" / "log.20101110.txt";
  const std::string old = pattern((2u << 20) + 5, 11), next = pattern(old.size(), 12);
  forceways only(copyway_clone);
  for (const bool atstart : {true, false}) {
    const std::string what = atstart ? "at the clone's start" : "at the clone's end";
    prepare(from, old, to);
    int struck = 0, calls = 0;
    const std::function<void()> strike = [&] {
      if (++calls == 1) {
        const status before = statusof(from);
        writeas(from, how::overwrite, next);
        struck += !same(before, statusof(from));
      }
    };
    copyhooks hooks(atstart ? strike : nullptr, atstart ? nullptr : strike);
    const unsigned copies = copiesmade();
    ASSERT_TRUE(stageandcommit(from, to)) << what << ": error " << GetLastError();
    EXPECT_EQ(lastcopyway(), unsigned{copyway_clone}) << what;
    EXPECT_EQ(struck, 1) << what << ": the writer did not change the source";
    EXPECT_EQ(copiesmade() - copies, 2u) << what;
    EXPECT_TRUE(holdsversion(to, next, from)) << what;
    EXPECT_EQ(names(to.parent_path()), onlysnapshot()) << what;
  }
}

// The writer strikes after the last byte of every copy, before its check:
// the source never holds still through one. After copyattempts copies the
// snapshot is refused, with a last error that no folder can mend, and the
// earlier snapshot stays as it was, with no temporary file beside it.
TEST_F(torncopy, sourcethatneverholdsstillgetsnosnapshot) {
  const std::string old = pattern((1u << 20) + 3, 6);
  const struct {
    const char* name;
    how w;
  } rows[] = {
      {"appended to after every copy", how::append},
      {"written over with its own bytes after every copy", how::overwrite},
      {"rewritten after every copy", how::rewrite},
  };
  for (unsigned way : waysfor(root)) {
    forceways only(way);
    for (const auto& r : rows) {
      const std::string what = std::string(wayname(way)) + ", " + r.name;
      prepare(src(), old, dst());
      int struck = 0;
      copyhooks hooks(nullptr, [&] {
        const status before = statusof(src());
        writeas(src(), r.w, r.w == how::append ? std::string("one more line\n") : old);
        struck += !same(before, statusof(src()));
      });
      const unsigned copies = copiesmade();
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(stageandcommit(src(), dst())) << what << ": a snapshot was put in place";
      const DWORD err = GetLastError();
      EXPECT_NE(err, static_cast<DWORD>(ERROR_SUCCESS)) << what;
      EXPECT_NE(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND))
          << what << ": the run would make the folders and copy again";
      EXPECT_EQ(copiesmade() - copies, static_cast<unsigned>(copyattempts)) << what;
      EXPECT_EQ(struck, copyattempts) << what << ": the writer did not change the source";
      EXPECT_EQ(readfile(dst()), earlier) << what << ": the earlier snapshot changed";
      EXPECT_EQ(names(dst().parent_path()), onlysnapshot()) << what;
    }
  }
}

// A source that no one writes is copied once: no copy is made again, and
// none waits. Files of every size class of the copy, an empty one, a
// pseudo-file whose size reads 0 and a sysfs file shorter than its size.
TEST_F(torncopy, filethatholdsstilliscopiedonce) {
  std::vector<fs::path> sources;
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{4096}, (size_t{1} << 20) + 1, (size_t{3} << 20) + 7}) {
    const fs::path p = root / ("file" + std::to_string(size));
    writefile(p, pattern(size, 7));
    setage(p, 3600);
    sources.push_back(p);
  }
  sources.push_back("/proc/self/stat");
  for (const char* p : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state"}) {
    struct stat st;
    if (stat(p, &st) == 0 && S_ISREG(st.st_mode) && access(p, R_OK) == 0)
      sources.push_back(p);
  }
  fs::create_directories(root / "out");
  for (unsigned way : waysfor(root)) {
    forceways only(way);
    for (const fs::path& p : sources) {
      // Between a pseudo-file and a disk copy_file_range does not work.
      const bool ownfile = p.parent_path() == root;
      if (way == copyway_range && !ownfile)
        continue;
      const std::string what = std::string(wayname(way)) + ", " + p.string();
      const unsigned copies = copiesmade();
      ASSERT_TRUE(stageandcommit(p, root / "out" / "copy")) << what;
      EXPECT_EQ(copiesmade() - copies, 1u) << what << ": copied more than once";
      if (ownfile) {
        EXPECT_TRUE(holdsversion(root / "out" / "copy", readfile(p), p)) << what;
      }
    }
  }
}

// Whether the thread tid of this process is in a sleep, as
// /proc/self/task/<tid>/syscall shows the call it is blocked in.
bool sleeping(pid_t tid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
  FILE* f = fopen(path, "r");
  if (!f)
    return false;
  long nr = -1;
  const bool read = fscanf(f, "%ld", &nr) == 1;
  fclose(f);
  return read && (nr == SYS_clock_nanosleep
#ifdef SYS_nanosleep
                  || nr == SYS_nanosleep
#endif
                 );
}

// A writer that truncates the file and writes its new content a moment
// later (cat, an editor that saves in place) leaves it empty in between,
// and an empty file is copied in no time: a copy made again in that gap
// holds still. It counts only once the file is still as it was after a
// pause, and the writer's second write falls into that pause here: a
// thread waits until the copy sleeps and writes then. The snapshot is the
// whole new content, never the empty file.
TEST_F(torncopy, copymadeagainwaitsforthewritertofinish) {
  const std::string old = pattern(64 << 10, 8), fresh = pattern(100 << 10, 9);
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (unsigned way : waysfor(root)) {
    forceways only(way);
    const std::string what = wayname(way);
    prepare(src(), old, dst());
    std::atomic<bool> stop(false), wrote(false);
    std::thread second;
    int ends = 0;
    copyhooks hooks(nullptr, [&] {
      ++ends;
      if (ends == 1) {
        writeas(src(), how::rewrite, "");
      } else if (ends == 2) {
        second = std::thread([&] {
          while (!stop && !sleeping(self)) {
          }
          if (stop)
            return;
          const int fd = open(src().c_str(), O_WRONLY | O_CLOEXEC);
          wrote = fd >= 0 &&
                  write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
          if (fd >= 0)
            close(fd);
        });
      }
    });
    const unsigned copies = copiesmade();
    const BOOL staged = stageandcommit(src(), dst());
    stop = true;
    if (second.joinable())
      second.join();
    EXPECT_TRUE(wrote) << what << ": the writer never wrote while the copy waited";
    ASSERT_TRUE(staged) << what << ": error " << GetLastError();
    EXPECT_EQ(copiesmade() - copies, 3u) << what;
    EXPECT_TRUE(holdsversion(dst(), fresh, src())) << what;
    EXPECT_EQ(names(dst().parent_path()), onlysnapshot()) << what;
  }
}

// Linux truncates a large file's cached data before it moves the file's
// times, so for a while the file reads as empty under the times it had when
// it was full. A copy made again in that while holds still, but under one
// set of times a file has one size: the snapshot is refused, or it is the
// empty file with the truncation's own last-write time, or (when the copy
// ended first) the whole old file, never the empty file under the old
// times. The truncation starts the moment the copy first reads the file
// (inotify reports the read), so that the copy meets the file's new end at
// once and is made again within that while. It lasts as long as the
// truncation, the longer the more of the file is cached: 256 MiB, just
// written, give tens of milliseconds, more than the copy made again and its
// pause take. Rounds go on until one has seen the file empty under its old
// times, 5 at most.
TEST_F(torncopy, truncatedfileisnotcopiedunderitsoldtimes) {
  const std::string piece = pattern(1 << 20, 10);
  std::vector<unsigned> ways = {copyway_readwrite};
#ifdef KESTROW_LINUX
  if (rangecopyworks(root))
    ways.push_back(copyway_range);
#endif
  for (unsigned way : ways) {
    forceways only(way);
    int seenrounds = 0;
    for (int round = 0; round < 5 && seenrounds == 0; ++round) {
      const std::string what = std::string(wayname(way)) + ", round " + std::to_string(round);
      prepare(src(), "", dst());
      {
        const int fd = open(src().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < 256; ++i)
          ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        ASSERT_EQ(close(fd), 0);
        setage(src(), 3600);
      }
      const status full = statusof(src());
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, src().c_str(), IN_ACCESS), 0);
      const int stop = eventfd(0, EFD_CLOEXEC);
      ASSERT_GE(stop, 0);
      std::atomic<bool> truncated(false), seen(false);
      // Truncates the file at the copy's first read; watches for the while.
      std::thread writer([&] {
        struct pollfd fds[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || !(fds[0].revents & POLLIN))
          return;
        std::thread looker([&] {
          while (!truncated && !seen) {
            const status now = statusof(src());
            seen = now.size == 0 && same(now.mtime, full.mtime) && same(now.ctime, full.ctime);
          }
        });
        const int fd = open(src().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0)
          close(fd);
        truncated = true;
        looker.join();
      });
      SetLastError(ERROR_SUCCESS);
      const BOOL staged = stageandcommit(src(), dst());
      const DWORD err = GetLastError();
      const uint64_t one = 1;
      EXPECT_EQ(write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
      writer.join();
      close(stop);
      close(watch);
      seenrounds += seen;
      if (!staged) {
        EXPECT_NE(err, static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << what;
        EXPECT_EQ(readfile(dst()), earlier) << what << ": the earlier snapshot changed";
      } else if (fs::file_size(dst()) != 0) {
        // The copy ended before the truncation: the whole old file.
        EXPECT_EQ(fs::file_size(dst()), size_t{256} << 20) << what;
        EXPECT_TRUE(same(statusof(dst()).mtime, full.mtime)) << what;
      } else {
        EXPECT_TRUE(holdsversion(dst(), "", src())) << what;
      }
      EXPECT_EQ(names(dst().parent_path()), onlysnapshot()) << what;
    }
    if (seenrounds == 0)
      GTEST_SKIP() << wayname(way) << ": the truncations moved the file's times with its size";
  }
}

}  // namespace
