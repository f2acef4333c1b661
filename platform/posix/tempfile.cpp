// The temporary file that a snapshot's copy is written to, in the snapshot's
// own folder, so that the rename that puts it in place (snapshot.cpp) stays
// within one file system. On Linux the file is unnamed (O_TMPFILE) while it
// is filled, so a run that is killed mid-copy leaves nothing behind; it is
// given its temporary name only once it is complete. Elsewhere it has that
// name from the start, and is removed on every failure the process lives
// through; the sweep (sweep.cpp) removes what a killed run leaves.
#include "platform/posix/tempfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/posix/copydata.h"
#include "platform/posix/fileid.h"
#include "platform/posix/flavour.h"
#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"
#include "platform/posix/openregular.h"
#include "platform/posix/sweep.h"
#include "platform/tempname.h"

namespace {

// The folder that holds path.
std::string folderof(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash)
    return ".";
  if (slash == path)
    return "/";
  return std::string(path, slash - path);
}

// A path for a temporary file in folder; never the same twice in a process.
// A name left behind by an earlier process with the same id is skipped by the
// callers, which take the next on EEXIST.
std::string tempname(const std::string& folder) {
  static const uint32_t pid = static_cast<uint32_t>(getpid());
  static uint32_t counter = 0;
  return folder + "/" + tempfilename(pid, ++counter);
}

// A temporary file open for writing; name is empty while it has none.
struct tempfile {
  int fd = -1;
  std::string name;
};

// Creates an empty temporary file in folder: unnamed where the file system
// offers it, else under a fresh temporary name.
bool createtemp(const std::string& folder, tempfile* t) {
#ifdef KESTROW_LINUX
  atpath at;
  t->fd = reachpath(folder.c_str(), &at)
              ? openat(at.fd, at.rest, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600)
              : -1;
  if (t->fd >= 0)
    return true;
    // The file system may not offer unnamed files; a named one does the job.
#endif
  for (int tries = 0; tries < 16; ++tries) {
    const std::string name = tempname(folder);
    atpath at;
    if (!reachpath(name.c_str(), &at))
      return false;
    t->fd = openat(at.fd, at.rest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t->fd >= 0) {
      t->name = name;
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Data, permission bits and times of one version of the source onto the
// empty file out; *st, the source's status when it was opened, ends as that
// of the version copied, whose last-write time the copy takes.
bool copycontent(int in, struct stat* st, int out) {
  if (!copyheldstill(in, st, out))
    return false;
  if (fchmod(out, st->st_mode & 0777) != 0)
    return false;
  const struct timespec times[2] = {st->st_atim, st->st_mtim};
  return futimens(out, times) == 0;
}

#ifdef KESTROW_LINUX
// Gives the unnamed file out the name path. Linking the descriptor itself
// (AT_EMPTY_PATH) needs Linux 6.10 or CAP_DAC_READ_SEARCH; where it is
// refused, the link is made through /proc from then on.
bool linkunnamed(int out, const char* path) {
  atpath at;
  if (!reachpath(path, &at))
    return false;
  static bool emptypathrefused = false;
  if (!emptypathrefused) {
    if (linkat(out, "", at.fd, at.rest, AT_EMPTY_PATH) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
      return false;
    emptypathrefused = true;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", out);
  return linkat(AT_FDCWD, self, at.fd, at.rest, AT_SYMLINK_FOLLOW) == 0;
}
#endif

// Gives the complete file t a temporary name in folder, unless it has one.
bool nametemp(const std::string& folder, tempfile* t) {
#ifdef KESTROW_LINUX
  for (int tries = 0; t->name.empty() && tries < 16; ++tries) {
    const std::string name = tempname(folder);
    if (linkunnamed(t->fd, name.c_str())) {
      t->name = name;
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
#else
  (void)folder;
#endif
  return !t->name.empty();
}

// Closes t; close reports write errors that some file systems hold back, so
// a close that fails fails the copy too. The file of a copy that failed is
// removed. errno is that of the first failure.
bool closetemp(tempfile* t, bool ok) {
  int err = errno;
  if (close(t->fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  atpath at;
  if (!ok && !t->name.empty() && reachpath(t->name.c_str(), &at))
    unlinkat(at.fd, at.rest, 0);
  errno = err;
  return ok;
}

}  // namespace

bool copytotemp(const char* src, const char* dst, bool flush, tempcopy* copy) {
  ignorefilesizesignal();
  struct stat st;
  const int in = openregular(src, &st);
  if (in < 0) {
    setlasterrorfromerrno(errno, src);
    return false;
  }
  copy->dst = dst;
  copy->folder = folderof(dst);
  copy->size = static_cast<long long>(st.st_size);
  copy->source = fileidof(st);
  if (!sweepfolder(copy->folder)) {
    // Another run sweeps the tree: a file made now could be taken for a dead
    // run's.
    close(in);
    setlasterrorfromerrno(EAGAIN, dst);
    return false;
  }
  tempfile t;
  bool ok = createtemp(copy->folder, &t);
  if (ok) {
    // Until it is named, an unnamed file is freed by its close: a failure or
    // a kill while it is filled leaves nothing behind.
    struct stat placed;
    ok = copycontent(in, &st, t.fd) && fstat(t.fd, &placed) == 0 && (!flush || fsync(t.fd) == 0) &&
         nametemp(copy->folder, &t);
    if (ok) {
      copy->dev = placed.st_dev;
      copy->size = static_cast<long long>(st.st_size);
    }
    ok = closetemp(&t, ok);
    copy->tmp = t.name;
  }
  const int err = errno;
  close(in);
  if (!ok) {
    // A missing folder on the destination's side is told apart, as Windows
    // does: it is the one failure that making the folders can mend.
    setlasterrorfromerrno(err == ENOTDIR ? ENOENT : err, dst);
  }
  return ok;
}
