// Copying a file so that the destination is replaced whole or not at all.
// The data goes to a temporary file in the destination's folder, which is
// renamed over the destination only once it is complete: by CopyFileA at
// once, and for a snapshot (copyover, snapshotbatch.cpp) once its data is on
// stable storage. On Linux the temporary file is unnamed (O_TMPFILE) while it
// is filled, so a run that is killed mid-copy leaves nothing behind; it is
// given its temporary name once complete. Elsewhere it has that name from the
// start and is removed on every failure the process lives through.
//
// The data itself is moved the cheapest way the file systems allow: a clone
// where source and temporary file share a file system that can share blocks
// (btrfs, XFS), so the copy costs no data at all; else copy_file_range, which
// keeps the data in the kernel (and lets a network file system copy on the
// server); else read and write through one buffer. The last two move only the
// data regions of the source, so a hole in a sparse file stays a hole in its
// snapshot; a clone shares the holes as it shares the data.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/posix/copyways.h"
#include "platform/posix/posix.h"
#include "platform/posix/snapshotbatch.h"
#include "platform/posix/sweep.h"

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

// Whether the copy of the file st describes asks where its holes are. A small
// file with all of its blocks allocated has none, and is copied as one data
// region without a map of its holes; one that shares the count with a few
// blocks of its own (an extended attribute, blocks reserved past its end) at
// worst gets its holes copied as zeros, its data the same. A larger file is
// always asked: a sparse image often has space reserved past its end, and
// there the few calls cost nothing next to the copy.
constexpr off_t smallfile = 1 << 20;

bool mayhaveholes(const struct stat& st) {
  return st.st_size > smallfile ||
         static_cast<long long>(st.st_blocks) * 512 < static_cast<long long>(st.st_size);
}

// Moves the data of in, as far as the size bytes it held when it was opened,
// to the same offsets in the empty file out, one data region at a time: the
// holes between them are skipped, and out is given its size at the end, so a
// hole at the end stays a hole too. Where the file system cannot tell holes
// from data (lseek refuses SEEK_DATA), all of it counts as data, and so it
// does when holes says the file has none. A file of one region then costs no
// lseek and no ftruncate: both descriptors start at 0, and the data that
// reaches the end gives out its size.
//
// move(len, &moved) moves up to len bytes from in's position to out's and
// adds to moved what it moved: fewer than len only at the end of in, when
// the file has shrunk since it was opened or holds less than its size says
// (a sysfs file says a page); the copy then ends there, unpadded. Nothing
// past size is read, so a file that keeps growing still gives a copy that
// ends, and every turn of the loop moves on past a region or stops.
template <typename Move>
outcome copyregions(int in, int out, off_t size, bool holes, Move move) {
  off_t pos = 0;
  off_t end = size;
  off_t at = 0;  // the end of what out holds, where its position stands
  while (pos < size) {
    off_t data = holes ? lseek(in, pos, SEEK_DATA) : pos;
    off_t hole = size;
    if (data < 0 && errno == ENXIO) {
      // No data after pos: a hole up to the end, or the file has shrunk.
      struct stat now;
      if (fstat(in, &now) != 0)
        return outcome::failed;
      end = std::min(end, now.st_size);
      break;
    }
    if (data < 0) {
      if (errno != EINVAL)
        return outcome::failed;
      data = pos;
      holes = false;
    } else if (holes) {
      if (data >= size)
        break;
      data = std::max(data, pos);
      hole = lseek(in, data, SEEK_HOLE);
      if (hole < 0)
        return outcome::failed;
      // A region that changed between the two calls is taken to the end.
      if (hole <= data || hole > size)
        hole = size;
    }
    // Asking for the holes moves in's position; out stands where it last
    // wrote.
    if ((holes || data != at) && lseek(in, data, SEEK_SET) < 0)
      return outcome::failed;
    if (data != at && lseek(out, data, SEEK_SET) < 0)
      return outcome::failed;
    off_t moved = 0;
    const outcome o = move(hole - data, &moved);
    if (o != outcome::done)
      return o;
    at = data + moved;
    if (moved < hole - data) {
      end = at;
      break;
    }
    pos = hole;
  }
  return end == at || ftruncate(out, end) == 0 ? outcome::done : outcome::failed;
}

// Starts the disk's write-out of out each time another writeoutstep bytes
// have gone into it (written counts them, kicked is where the last start
// was), so that on a large file the disk writes while the copy goes on, and
// the flush that makes a batch of snapshots durable (snapshotbatch.cpp) finds
// little left to do. It only starts the writing and makes nothing durable.
// Smaller files are left to that flush, which writes them out together.
constexpr off_t writeoutstep = 8 << 20;

void startwriteout(int out, off_t written, off_t* kicked) {
#ifdef __linux__
  if (written - *kicked >= writeoutstep) {
    sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    *kicked = written;
  }
#else
  (void)out, (void)written, (void)kicked;
#endif
}

#ifdef __linux__
// The errors with which a clone or an in-kernel copy says that it cannot be
// done for this pair of files (another file system, a file system without
// the feature, an old kernel), as opposed to failing while it was being done.
bool notsupported(int err) {
  return err == EOPNOTSUPP || err == ENOTTY || err == ENOSYS || err == EXDEV || err == EINVAL ||
         err == EBADF || err == ETXTBSY;
}

outcome clonedata(int in, int out, const struct stat&) {
  if (ioctl(out, FICLONE, in) == 0)
    return outcome::done;
  return notsupported(errno) ? outcome::notsupported : outcome::failed;
}

// Copies the data regions of in by copy_file_range. A kernel or file-system
// pair that cannot do it at all says so on the first call, before anything
// is copied; out then is still empty, for the next way to fill.
outcome rangedata(int in, int out, const struct stat& st) {
  bool first = true;
  off_t written = 0, kicked = 0;
  return copyregions(in, out, st.st_size, mayhaveholes(st), [&](off_t len, off_t* moved) {
    while (*moved < len) {
      const size_t want = static_cast<size_t>(std::min<off_t>(len - *moved, writeoutstep));
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (first && notsupported(errno))
          return outcome::notsupported;
        return outcome::failed;
      }
      if (n == 0) {
        // Nothing at all on the first call, though the file has data: some
        // file systems answer so instead of failing; read it instead.
        return first ? outcome::notsupported : outcome::done;
      }
      first = false;
      *moved += n;
      written += n;
      startwriteout(out, written, &kicked);
    }
    return outcome::done;
  });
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

// Copies the data regions of in through one buffer; a source of size 0 (a
// pseudo-file whose size is unknown until it is read) is read to its end.
outcome readwritedata(int in, int out, const struct stat& st) {
  char* buf = static_cast<char*>(malloc(bufsize));
  if (!buf)
    return outcome::failed;
  off_t written = 0, kicked = 0;
  auto move = [&](off_t len, off_t* moved) {
    while (*moved < len) {
      const size_t want = static_cast<size_t>(std::min<off_t>(len - *moved, bufsize));
      ssize_t r = read(in, buf, want);
      if (r < 0) {
        if (errno == EINTR)
          continue;
        return outcome::failed;
      }
      if (r == 0)
        break;
      if (!writeall(out, buf, static_cast<size_t>(r)))
        return outcome::failed;
      *moved += r;
      written += r;
      startwriteout(out, written, &kicked);
    }
    return outcome::done;
  };
  off_t moved = 0;
  const outcome result = st.st_size > 0 ? copyregions(in, out, st.st_size, mayhaveholes(st), move)
                                        : move(std::numeric_limits<off_t>::max(), &moved);
  free(buf);
  return result;
}

// Moves the data of in (described by st) into the empty file out, trying the
// allowed ways fastest first.
bool copydata(int in, const struct stat& st, int out) {
  struct attempt {
    unsigned way;
    outcome (*run)(int, int, const struct stat&);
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
    outcome o = a.run(in, out, st);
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

// Gives the complete unnamed file out a temporary name in folder.
bool nameunnamed(int out, const std::string& folder, std::string* tmp) {
  for (int tries = 0; tries < 16; ++tries) {
    *tmp = tempname(folder);
    if (linkunnamed(out, tmp->c_str()))
      return true;
    if (errno != EEXIST)
      return false;
  }
  return false;
}
#endif

// Removes the temporary files that killed runs left in folder: those named
// after a process that no longer exists, and those named after a process id
// that is in use again (after a restart another program may have it) once
// they are too old to belong to a run still going. A run that is killed, or
// loses its power, while its complete copies wait under their temporary names
// for their batch to be put in place (or at any time while it writes a named
// one) leaves them behind. Each folder is swept once per run, before the
// run's first copy into it. Files named after this process are left alone.
void sweep(const std::string& folder) {
  static std::set<std::string> swept;
  if (!swept.insert(folder).second)
    return;
  DIR* d = opendir(folder.c_str());
  if (!d)
    return;
  const long self = static_cast<long>(getpid());
  const time_t now = time(nullptr);
  while (struct dirent* e = readdir(d)) {
    long pid = 0;
    unsigned n = 0;
    char rest = 0;
    if (sscanf(e->d_name, ".kestrow-tmp-%ld-%u%c", &pid, &n, &rest) != 2 || pid <= 0 || pid == self)
      continue;
    // A process we may not signal exists all the same.
    const bool inuse = kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
    time_t changed = 0;
    if (inuse) {
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      changed = st.st_ctime;
    }
    if (staletempfile(inuse, changed, now))
      unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// Data, permission bits and times of the source onto out, which lies on the
// file system *dev; with durable set, flushed to stable storage.
bool finishtemp(int in, const struct stat& st, int out, bool durable, dev_t* dev) {
  struct stat placed;
  if (!filltemp(in, st, out) || fstat(out, &placed) != 0)
    return false;
  *dev = placed.st_dev;
  return !durable || fsync(out) == 0;
}

// Fills a temporary file in folder from in and leaves it complete under a
// temporary name, *tmp, on the file system *dev. On every failure nothing is
// left.
bool filltempfile(int in, const struct stat& st, const std::string& folder, bool durable,
                  std::string* tmp, dev_t* dev) {
  sweep(folder);
#ifdef O_TMPFILE
  int out = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (out >= 0) {
    // Until it is named the file has no name: closing it frees it, so a
    // failure or a kill while it is being filled leaves nothing behind.
    bool ok = finishtemp(in, st, out, durable, dev) && nameunnamed(out, folder, tmp);
    int err = errno;
    // close reports write errors that some file systems hold back.
    if (close(out) != 0 && ok) {
      err = errno;
      ok = false;
      unlink(tmp->c_str());
    }
    errno = err;
    return ok;
  }
  // The file system may not offer unnamed files; a named one does the job.
#endif
  for (int tries = 0; tries < 16; ++tries) {
    *tmp = tempname(folder);
    int out = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST)
        continue;
      return false;
    }
    bool ok = finishtemp(in, st, out, durable, dev);
    // close reports write errors that some file systems hold back.
    if (close(out) != 0)
      ok = false;
    if (ok)
      return true;
    const int err = errno;
    unlink(tmp->c_str());
    errno = err;
    return false;
  }
  return false;
}

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the process: one file over the limit would end the run
// and leave every later file uncopied. Ignored, the signal is replaced by a
// write that fails with EFBIG, and only that snapshot fails. Done once, before
// the first copy, and only over the default action: a handler or an ignore
// that the process chose itself is kept, and the write fails with EFBIG just
// the same after a handler returns.
void ignorefilesizesignal() {
  static const bool once = [] {
    struct sigaction sa;
    if (sigaction(SIGXFSZ, nullptr, &sa) == 0 && !(sa.sa_flags & SA_SIGINFO) &&
        sa.sa_handler == SIG_DFL) {
      sa.sa_handler = SIG_IGN;
      sigaction(SIGXFSZ, &sa, nullptr);
    }
    return true;
  }();
  (void)once;
}

}  // namespace

bool staletempfile(bool pidinuse, time_t changed, time_t now) {
  return !pidinuse || now - changed > 24 * 60 * 60;
}

unsigned setcopyways(unsigned ways) {
  unsigned before = allowedways;
  allowedways = ways & copyway_all;
  return before;
}

unsigned lastcopyway() {
  return usedway;
}

bool stagecopy(const char* src, const char* dst, bool durable, stagedcopy* staged) {
  ignorefilesizesignal();
  struct stat st;
  int in = openregular(src, &st);
  if (in < 0) {
    setlasterrorfromerrno(errno, src);
    return false;
  }
  staged->dst = dst;
  staged->folder = folderof(dst);
  staged->size = static_cast<long long>(st.st_size);
  const bool ok = filltempfile(in, st, staged->folder, durable, &staged->tmp, &staged->dev);
  const int err = errno;
  close(in);
  if (!ok) {
    // A missing folder on the destination's side is told apart, as Windows
    // does: it is the one failure that making the folders can mend.
    setlasterrorfromerrno(err == ENOTDIR ? ENOENT : err, dst);
  }
  return ok;
}

BOOL CopyFileA(const char* src, const char* dst, BOOL failIfExists) {
  stagedcopy c;
  if (!stagecopy(src, dst, false, &c))
    return FALSE;
  // An existing dst is replaced in one rename, or, with failIfExists, kept
  // and the call fails.
  bool ok = failIfExists ? link(c.tmp.c_str(), dst) == 0 : rename(c.tmp.c_str(), dst) == 0;
  const int err = errno;
  if (failIfExists || !ok)
    unlink(c.tmp.c_str());
  if (!ok)
    setlasterrorfromerrno(err == ENOTDIR ? ENOENT : err, dst);
  return ok ? TRUE : FALSE;
}
