// A listed file that another process writes while the built kestrow copies
// it: rewritten in place (truncated and written anew, as `cat new > file`,
// logrotate's copytruncate or an editor that saves in place does), appended
// to, or rewritten over and over for as long as the run reads it. The
// writer strikes the moment the run first reads the file (inotify reports
// the read), so it meets the copy halfway. A run may only end with the whole
// old version in the snapshot (with its last-write time), the whole new
// version (with its own), or status 2 with the day's earlier snapshot as it
// was; a file that never holds still gets status 2. The events of each round
// show whether the writer began to write between the run's first read of the
// file and its close of it, and a row whose writer never did so fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/e2e.h"
#include "tests/support/programdir.h"

namespace {

// The events on one file that a round watches for, in the order they came:
// the run's reads of it and its close.
class filewatch {
 public:
  explicit filewatch(const fs::path& p) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ok_ = fd_ >= 0 && inotify_add_watch(fd_, p.c_str(), IN_ACCESS | IN_CLOSE_NOWRITE) >= 0;
  }
  ~filewatch() {
    if (fd_ >= 0)
      close(fd_);
  }
  filewatch(const filewatch&) = delete;
  filewatch& operator=(const filewatch&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  // Takes in the events that have come.
  void drain() {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0)
        return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        events_.push_back(e->mask);
        at += static_cast<ssize_t>(sizeof *e + e->len);
      }
    }
  }

  // Whether the run has read the file, and whether it has closed it since.
  bool read() const { return firstread() < events_.size(); }
  bool closedafterread() const { return next(IN_CLOSE_NOWRITE, firstread()) < events_.size(); }

 private:
  size_t next(uint32_t mask, size_t from) const {
    size_t i = from;
    while (i < events_.size() && !(events_[i] & mask))
      ++i;
    return i;
  }
  size_t firstread() const { return next(IN_ACCESS, 0); }

  int fd_ = -1;
  bool ok_ = false;
  std::vector<uint32_t> events_;
};

// The run's process, as a descriptor that polls readable once it has ended.
class runprocess {
 public:
  explicit runprocess(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ~runprocess() {
    if (fd_ >= 0)
      close(fd_);
  }
  runprocess(const runprocess&) = delete;
  runprocess& operator=(const runprocess&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool ended() const {
    struct pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }

 private:
  int fd_;
};

// Waits until the file has been read or the run has ended; false when it
// ended first. The poll's bound only keeps a broken round from hanging: the
// run's own alarm ends it sooner.
bool waitforread(filewatch* w, const runprocess& run) {
  for (;;) {
    w->drain();
    if (w->read())
      return true;
    struct pollfd fds[2] = {{w->fd(), POLLIN, 0}, {run.fd(), POLLIN, 0}};
    const int n = poll(fds, 2, 120 * 1000);
    if (n <= 0 || (fds[1].revents & POLLIN)) {
      w->drain();
      return w->read();
    }
  }
}

// Writes bytes at offset of fd in pieces of 1 MiB, as a program that writes
// a large file does.
bool writeat(int fd, const std::string& bytes, off_t offset) {
  constexpr size_t piece = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    if (pwrite(fd, bytes.data() + at, n, offset + static_cast<off_t>(at)) !=
        static_cast<ssize_t>(n))
      return false;
  }
  return true;
}

// One version of the file: its bytes and its last-write time.
struct version {
  std::string bytes;
  struct timespec mtime = {};
};

bool sametime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

enum class writer {
  rewrite,   // truncated, then written anew
  append,    // more written at its end
  restless,  // written over in place again and again while the run reads it
};

const char* nameof(writer w) {
  switch (w) {
    case writer::rewrite:
      return "rewritten";
    case writer::append:
      return "appended to";
    case writer::restless:
      return "never holding still";
  }
  return "?";
}

// What the rounds of a row ended with.
struct tally {
  int old = 0, fresh = 0, refused = 0, struck = 0;
};

class torncopy : public e2e {
 protected:
  static constexpr size_t size = 16u << 20;
  static constexpr int rounds = 20;

  // One round: the file at its old version, an earlier snapshot of the day,
  // a run with the writer striking at its first read of the file.
  void round(writer kind, int n, tally* t) {
    const std::string what = std::string(nameof(kind)) + ", round " + std::to_string(n);
    const fs::path file = base / "scratch" / "w" / "log.txt";
    fs::create_directories(file.parent_path());
    version old{pattern(size, 3 * n + 1)};
    writefile(file, old.bytes);
    setage(file, 3600);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    old.mtime = st.st_mtim;
    const fs::path to = snap(file, utcdate());
    fs::create_directories(to.parent_path());
    const std::string earlier = "the snapshot of the morning";
    writefile(to, earlier);
    list(file.string() + "\n");

    filewatch watch(file);
    ASSERT_TRUE(watch.ok()) << "inotify: " << strerror(errno);
    // The writer's versions are made before the run, so that it writes at
    // once when it strikes.
    const std::string next[2] = {pattern(size + (kind == writer::rewrite ? 4096 : 0), 3 * n + 2),
                                 pattern(size, 3 * n + 3)};
    const std::string more = kind == writer::append ? pattern(size / 4, 3 * n + 2) : "";
    version fresh;
    bool wrote = false, watched = true, duringcopy = false;
    runoptions o;
    o.during = [&](pid_t pid) {
      const runprocess run(pid);
      watched = run.ok();
      if (!watched || !waitforread(&watch, run))
        return;
      // The writer meets the copy when it starts before the run has closed
      // the file: a truncation's event comes only once it is done, and the
      // copy may have ended at the file's new end by then.
      watch.drain();
      duringcopy = !watch.closedafterread();
      const int fd =
          open(file.c_str(), O_WRONLY | O_CLOEXEC | (kind == writer::rewrite ? O_TRUNC : 0));
      if (fd < 0)
        return;
      bool ok = true;
      if (kind == writer::rewrite) {
        ok = writeat(fd, next[0], 0);
        fresh.bytes = next[0];
      } else if (kind == writer::append) {
        ok = writeat(fd, more, static_cast<off_t>(old.bytes.size()));
        fresh.bytes = old.bytes + more;
      } else {
        // Over and over, each time another version, until the run has closed
        // the file or has ended; bounded all the same.
        for (int k = 0; ok && k < 200; ++k) {
          ok = writeat(fd, next[k % 2], 0);
          fresh.bytes = next[k % 2];
          watch.drain();
          if (watch.closedafterread() || run.ended())
            break;
        }
      }
      struct stat now;
      wrote = ok && fstat(fd, &now) == 0;
      if (wrote)
        fresh.mtime = now.st_mtim;
      close(fd);
    };
    result r = run(o);
    watch.drain();
    ASSERT_TRUE(watched) << "pidfd_open: " << strerror(errno);
    ASSERT_TRUE(wrote) << what << ": the writer did not write";
    if (duringcopy)
      ++t->struck;

    if (r.status == 2) {
      ++t->refused;
      EXPECT_EQ(readfile(to), earlier) << what << ": status 2, and the earlier snapshot changed";
      return;
    }
    EXPECT_EQ(r.status, 0) << what;
    EXPECT_NE(kind, writer::restless) << what << ": a snapshot of a file that never held still";
    ASSERT_EQ(stat(to.c_str(), &st), 0) << what << ": status 0 and no snapshot";
    const std::string got = readfile(to);
    if (got.size() == old.bytes.size() && got == old.bytes) {
      ++t->old;
      EXPECT_TRUE(sametime(st.st_mtim, old.mtime))
          << what << ": the old version under another last-write time";
    } else if (got.size() == fresh.bytes.size() && got == fresh.bytes) {
      ++t->fresh;
      EXPECT_TRUE(sametime(st.st_mtim, fresh.mtime))
          << what << ": the new version under another last-write time";
    } else {
      ADD_FAILURE() << what << ": status 0 and a torn snapshot of " << got.size() << " bytes (old "
                    << old.bytes.size() << ", new " << fresh.bytes.size() << ")";
    }
  }

  void rows(writer kind) {
    tally t;
    for (int n = 0; n < rounds && !HasFatalFailure(); ++n)
      round(kind, n, &t);
    figure("rounds in which the writer wrote during the copy", t.struck);
    figure("old version", t.old);
    figure("new version", t.fresh);
    figure("status 2", t.refused);
    EXPECT_GT(t.struck, 0) << "in no round did the writer write while the run copied the file";
  }
};

TEST_F(torncopy, rewrittenwhilecopied) {
  rows(writer::rewrite);
}

TEST_F(torncopy, appendedtowhilecopied) {
  rows(writer::append);
}

TEST_F(torncopy, neverholdingstill) {
  rows(writer::restless);
}

}  // namespace
