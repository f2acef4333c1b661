// File helpers shared by the tests that work on a real disk.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// The whole content of a file; empty when it cannot be read.
inline std::string readfile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces a file's content with bytes.
inline void writefile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  ASSERT_FALSE(out.fail()) << "cannot write " << p;
}

// Sets the last-write (and access) time to now minus age seconds; a negative
// age lies in the future. A link gets its own time, not its target's.
inline void setage(const std::filesystem::path& p, double age) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const double when = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - age;
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(when);
  times[0].tv_nsec = static_cast<long>((when - static_cast<double>(times[0].tv_sec)) * 1e9);
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A fresh, empty folder under the system's temporary folder, its name
// beginning with prefix; empty when none could be made.
inline std::filesystem::path maketempdir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!mkdtemp(&tmpl[0]))
    return std::filesystem::path();
  return tmpl;
}

// Visits every entry under top (top itself left out), each folder before
// what it holds; visit returns false to keep the walk out of a folder. Links
// are not followed. What cannot be read ends the walk quietly: the callers
// look at what they can see.
inline void walktree(const std::filesystem::path& top,
                     const std::function<bool(const std::filesystem::directory_entry&)>& visit) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!visit(*it))
      it.disable_recursion_pending();
  }
}

// Removes top and everything under it. Every folder is first opened up to
// its owner again, since a test may have left one read-only or unreadable,
// which would keep what it holds from going.
inline void removetree(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto openup = [&ec](const fs::path& p, fs::file_status st) {
    if (fs::is_directory(st))
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
  };
  openup(top, fs::symlink_status(top, ec));
  walktree(top, [&](const fs::directory_entry& e) {
    openup(e.path(), e.symlink_status(ec));
    return true;
  });
  fs::remove_all(top, ec);
}

// Content of a given size that differs from any other seed's at every
// 8-byte block, so that a copy which mixes two versions or loses a block
// shows.
inline std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < size; ++k)
      s[i + k] = static_cast<char>(x >> (8 * k));
  }
  return s;
}

// Where kestrow in the folder prog puts the snapshot of source on the UTC
// day date: source's path, normalized and without its root, under files/,
// with the date before the last dot of the file's own name.
inline std::filesystem::path snapshotof(const std::filesystem::path& prog,
                                        const std::filesystem::path& source,
                                        const std::string& date) {
  std::string rel = source.lexically_normal().relative_path().string();
  size_t name = rel.rfind('/');
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = rel.rfind('.');
  if (dot == std::string::npos || dot < name)
    return prog / "files" / (rel + "." + date);
  return prog / "files" / (rel.substr(0, dot) + "." + date + rel.substr(dot));
}

// Everything left to read on fd, from where it stands to its end; closes fd.
inline std::string drainfd(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// A Unix socket bound at p, which makes p a socket in the file system; its
// descriptor, or -1 when it cannot be made there.
inline int bindsocket(const std::filesystem::path& p) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (p.string().size() >= sizeof addr.sun_path)
    return -1;
  strcpy(addr.sun_path, p.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Counts the opens of file-system objects through inotify. Opens made with
// O_PATH, which read nothing and reach no device or FIFO, are not reported.
class openwatch {
 public:
  openwatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~openwatch() {
    if (fd_ >= 0)
      close(fd_);
  }
  openwatch(const openwatch&) = delete;
  openwatch& operator=(const openwatch&) = delete;

  // Watches what p names (through a symbolic link).
  bool watch(const std::filesystem::path& p) {
    return fd_ >= 0 && inotify_add_watch(fd_, p.c_str(), IN_OPEN) >= 0;
  }
  // The opens reported since the last call. The kernel queues them as the
  // opens happen, so once a run has ended all of its opens are there.
  int opens() {
    int n = 0;
    alignas(struct inotify_event) char buf[4096];
    ssize_t r;
    while ((r = read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < r;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + i);
        n += (ev->mask & IN_OPEN) != 0;
        i += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
      }
    }
    return n;
  }

 private:
  int fd_;
};

// A process id that no process has: a child that has ended and been reaped;
// 0 when none could be had.
inline pid_t freepid() {
  const pid_t pid = fork();
  if (pid == 0)
    _exit(0);
  if (pid < 0 || waitpid(pid, nullptr, 0) != pid)
    return 0;
  return kill(pid, 0) != 0 && errno == ESRCH ? pid : 0;
}

// A child that waits until the test closes *release, the write end of a
// pipe it reads; its pid, or -1 when none could be started.
inline pid_t waitingchild(int* release) {
  int hold[2];
  if (pipe(hold) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(hold[1]);
    char c;
    _exit(read(hold[0], &c, 1) < 0 ? 1 : 0);
  }
  close(hold[0]);
  *release = hold[1];
  return pid;
}
