// Copying a file so that the destination is replaced whole or not at all.
// The data goes to a temporary file in the destination's folder, which is
// renamed over the destination only once it is complete. On Linux the
// temporary file is unnamed (O_TMPFILE) until it is complete, so a run that is
// killed mid-copy leaves nothing behind; elsewhere it has a hidden name and is
// removed on every failure the process lives through.
//
// The data itself is moved the cheapest way the file systems allow: a clone
// where source and temporary file share a file system that can share blocks
// (btrfs, XFS), so the copy costs no data at all; else copy_file_range, which
// keeps the data in the kernel (and lets a network file system copy on the
// server); else read and write through one buffer.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/posix/posix.h"

namespace {

constexpr size_t bufsize = 1 << 20;

unsigned allowedways = copyway_all;
unsigned usedway = 0;

// The folder that holds path, where its temporary file must be made for the
// final rename to stay within one file system.
std::string folderof(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash)
    return ".";
  if (slash == path)
    return "/";
  return std::string(path, slash - path);
}

// A name for a temporary file in folder; never the same twice in a process.
// A name left behind by an earlier process with the same id is skipped by the
// callers, which retry on EEXIST.
std::string tempname(const std::string& folder) {
  static const long pid = static_cast<long>(getpid());
  static unsigned counter = 0;
  char tail[64];
  snprintf(tail, sizeof tail, "/.kestrow-tmp-%ld-%u", pid, ++counter);
  return folder + tail;
}

enum class outcome { done, failed, notsupported };

#ifdef __linux__
// The errors with which a clone or an in-kernel copy says that it cannot be
// done for this pair of files (another file system, a file system without
// the feature, an old kernel), as opposed to failing while it was being done.
bool notsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EXDEV || err == EINVAL ||
         err == EBADF || err == ETXTBSY;
}

outcome clonedata(int in, int out) {
  if (ioctl(out, FICLONE, in) == 0)
    return outcome::done;
  return notsupported(errno) ? outcome::notsupported : outcome::failed;
}

// Copies from both files' current positions to the end of in. A kernel or
// file-system pair that cannot do it at all says so on the first call,
// before anything is copied; the positions then are where they were.
outcome rangedata(int in, int out) {
  bool first = true;
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (first && notsupported(errno))
        return outcome::notsupported;
      return outcome::failed;
    }
    if (n == 0) {
      // Nothing at all on the first call, though the file has a size: some
      // file systems answer so instead of failing; read it instead.
      return first ? outcome::notsupported : outcome::done;
    }
    first = false;
  }
}
#endif

bool writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

outcome readwritedata(int in, int out) {
  char* buf = static_cast<char*>(malloc(bufsize));
  if (!buf)
    return outcome::failed;
  outcome result = outcome::done;
  for (;;) {
    ssize_t r = read(in, buf, bufsize);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      result = outcome::failed;
      break;
    }
    if (r == 0)
      break;
    if (!writeall(out, buf, static_cast<size_t>(r))) {
      result = outcome::failed;
      break;
    }
  }
  free(buf);
  return result;
}

// Moves the data of in (described by st) into the empty file out, trying the
// allowed ways fastest first.
bool copydata(int in, const struct stat& st, int out) {
  struct attempt {
    unsigned way;
    outcome (*run)(int, int);
  };
  static const attempt attempts[] = {
#ifdef __linux__
      {copyway_clone, clonedata},
      {copyway_range, rangedata},
#endif
      {copyway_readwrite, readwritedata},
  };
  // A size of 0 is an empty file or a pseudo-file whose size is unknown
  // until it is read: only reading tells which.
  const unsigned ways = st.st_size > 0 ? allowedways : copyway_readwrite;
  for (const attempt& a : attempts) {
    if (!(ways & a.way))
      continue;
    outcome o = a.run(in, out);
    if (o == outcome::done) {
      usedway = a.way;
      return true;
    }
    if (o == outcome::failed)
      return false;
  }
  return false;
}

// Data, permission bits and times of the source onto out.
bool filltemp(int in, const struct stat& st, int out) {
  if (!copydata(in, st, out))
    return false;
  if (fchmod(out, st.st_mode & 0777) != 0)
    return false;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  return futimens(out, times) == 0;
}

// Puts the complete temporary file at dst: an existing dst is replaced in one
// rename, or, with failifexists, kept and the call fails.
bool publishnamed(const std::string& tmp, const char* dst, bool failifexists) {
  if (!failifexists)
    return rename(tmp.c_str(), dst) == 0;
  bool ok = link(tmp.c_str(), dst) == 0;
  unlink(tmp.c_str());
  return ok;
}

#ifdef O_TMPFILE
// Gives the unnamed file out the name path. Linking the descriptor itself
// (AT_EMPTY_PATH) needs Linux 6.10 or CAP_DAC_READ_SEARCH; where it is
// refused, the link is made through /proc from then on.
bool linkunnamed(int out, const char* path) {
  static bool emptypathrefused = false;
  if (!emptypathrefused) {
    if (linkat(out, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
      return false;
    emptypathrefused = true;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", out);
  return linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed temporary file out its place at dst. It goes straight to
// dst when dst does not exist yet; otherwise it is linked under a temporary
// name and renamed over dst.
bool publishunnamed(int out, const std::string& folder, const char* dst, bool failifexists) {
  if (linkunnamed(out, dst))
    return true;
  if (errno != EEXIST || failifexists)
    return false;
  for (int tries = 0; tries < 16; ++tries) {
    std::string tmp = tempname(folder);
    if (linkunnamed(out, tmp.c_str())) {
      if (rename(tmp.c_str(), dst) == 0)
        return true;
      unlink(tmp.c_str());
      return false;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}
#endif

// Removes the temporary files that killed runs left in folder: those named
// after a process that no longer exists. A run that is killed between
// linking its temporary file and renaming it (or at any time while it writes
// a named one) leaves one behind. Each folder is swept once per run, before
// the run's first copy into it.
void sweep(const std::string& folder) {
  static std::set<std::string> swept;
  if (!swept.insert(folder).second)
    return;
  DIR* d = opendir(folder.c_str());
  if (!d)
    return;
  const long self = static_cast<long>(getpid());
  while (struct dirent* e = readdir(d)) {
    long pid = 0;
    unsigned n = 0;
    char rest = 0;
    if (sscanf(e->d_name, ".kestrow-tmp-%ld-%u%c", &pid, &n, &rest) != 2 || pid <= 0 || pid == self)
      continue;
    // A process that still runs, or one we may not signal, is left alone.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
      continue;
    unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

bool copyopen(int in, const struct stat& st, const char* dst, bool failifexists) {
  const std::string folder = folderof(dst);
  sweep(folder);
#ifdef O_TMPFILE
  int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out >= 0) {
    bool ok = filltemp(in, st, out) && publishunnamed(out, folder, dst, failifexists);
    // Until it is linked the file has no name: closing it frees it.
    if (close(out) != 0)
      ok = false;
    return ok;
  }
  // The file system may not offer unnamed files; a named one does the job.
#endif
  for (int tries = 0; tries < 16; ++tries) {
    std::string tmp = tempname(folder);
    int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
    bool ok = filltemp(in, st, out);
    // close reports write errors that some file systems hold back.
    if (close(out) != 0)
      ok = false;
    if (ok && publishnamed(tmp, dst, failifexists))
      return true;
    unlink(tmp.c_str());
    return false;
  }
  return false;
}

}  // namespace

unsigned setcopyways(unsigned ways) {
  unsigned before = allowedways;
  allowedways = ways & copyway_all;
  return before;
}

unsigned lastcopyway() {
  return usedway;
}

BOOL CopyFileA(const char* src, const char* dst, BOOL failIfExists) {
  int in = open(src, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) {
    setlasterrorfromerrno(errno, src);
    return FALSE;
  }
  struct stat st;
  bool ok = fstat(in, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EACCES;
    ok = false;
  }
  ok = ok && copyopen(in, st, dst, failIfExists != FALSE);
  const int err = errno;
  close(in);
  if (!ok) {
    // A missing folder on the destination's side is told apart, as Windows
    // does: it is the one failure that making the folders can mend.
    setlasterrorfromerrno(err == ENOTDIR ? ENOENT : err, dst);
  }
  return ok ? TRUE : FALSE;
}

BOOL copyover(const char* src, const char* dst) {
  // CopyFileA here already replaces dst in one rename.
  return CopyFileA(src, dst, FALSE);
}
