// The temporary file that a snapshot's copy is written to, in the snapshot's
// own folder, so that the link or rename that puts it in place
// (snapshot.cpp) stays within one file system. On Linux the file is unnamed
// (O_TMPFILE) while it is filled, so a run that is killed mid-copy leaves
// nothing behind; it stays unnamed and open until its batch is durable and
// is then linked straight to its final name, or, where it is not held open,
// is given its temporary name once it is complete. Elsewhere it has that
// name from the start, and is removed on every failure the process lives
// through; the sweep (sweep.cpp) removes what a killed run leaves.
//
// Every call that takes a path reaches it through reachpath (longpath.h) or
// through a folder descriptor held here, so a snapshot path over PATH_MAX
// is copied like any other.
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
#include "platform/posix/folderof.h"
#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"
#include "platform/posix/openregular.h"
#include "platform/posix/sweep.h"
#include "platform/tempname.h"

#ifdef KESTROW_LINUX
#include <sys/xattr.h>
#endif

namespace {

// A fresh temporary file name; never the same twice in a process. A name
// left behind by an earlier process with the same id is skipped by the
// callers, which take the next on EEXIST.
std::string templeaf() {
  static const uint32_t pid = static_cast<uint32_t>(getpid());
  static uint32_t counter = 0;
  return tempfilename(pid, ++counter);
}

// A folder that copies go into, held open: the temporary files are made
// relative to it, and its device, read once, is that of every copy made in
// it. fixmode: the permission bits asked of an open in it are not what the
// file gets beyond the umask's (a default ACL decides them there).
struct folder {
  std::string path;
  int fd = -1;
  dev_t dev = 0;
  bool fixmode = true;
};
folder held[heldfolders];
unsigned nextheld = 0;

// The held folder at path, opened when it is not held yet (in place of the
// one held longest). Null, with errno set, when it cannot be opened.
const folder* holdfolder(const std::string& path) {
  for (const folder& f : held) {
    if (f.fd >= 0 && f.path == path)
      return &f;
  }
  atpath at;
  if (!reachpath(path.c_str(), &at))
    return nullptr;
  const int fd = openat(at.fd, at.rest, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  folder f;
  f.path = path;
  f.fd = fd;
#ifdef KESTROW_LINUX
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return nullptr;
  }
  f.dev = st.st_dev;
  // Without a default ACL a new file gets the bits asked of its open less
  // the umask's. With one, or where that cannot be told, the bits are set
  // after the copy.
  f.fixmode = fgetxattr(fd, "system.posix_acl_default", nullptr, 0) >= 0 ||
              (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP);
#endif
  folder& slot = held[nextheld++ % heldfolders];
  if (slot.fd >= 0)
    close(slot.fd);
  slot = f;
  return &slot;
}

// A folder held open that turned out to be gone (a copy in it met ENOENT):
// the next copy opens the folder anew, which may have been made again since.
void forgetfolder(const std::string& path) {
  for (folder& f : held) {
    if (f.fd >= 0 && f.path == path) {
      close(f.fd);
      f = folder();
    }
  }
}

// The run's umask, read once; the folders' own umask (folders.cpp) is set
// only for the moment of their mkdir.
mode_t runumask() {
  static const mode_t mask = [] {
    const mode_t m = umask(077);
    umask(m);
    return m;
  }();
  return mask;
}

// A temporary file open for writing; name is empty while it has none.
struct tempfile {
  int fd = -1;
  std::string name;
  bool unnamed = false;
};

// Creates an empty temporary file in f: unnamed where the file system offers
// it, with the permission bits mode (the umask takes its own), else under a
// fresh temporary name, with the owner's bits alone until it is complete.
bool createtemp(const folder& f, mode_t mode, tempfile* t) {
#ifdef KESTROW_LINUX
  t->fd = openat(f.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (t->fd >= 0) {
    t->unnamed = true;
    return true;
  }
  // The file system may not offer unnamed files; a named one does the job.
#else
  (void)mode;
#endif
  for (int tries = 0; tries < 16; ++tries) {
    const std::string leaf = templeaf();
    t->fd = openat(f.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (t->fd >= 0) {
      t->name = f.path + "/" + leaf;
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
  return false;
}

// Data, permission bits and times of one version of the source onto the
// empty file out, made in folder f; *st, the source's status when it was
// opened, ends as that of the version copied, whose last-write time the
// copy takes. The bits are set by a call of their own only where the open
// could not give them: the file is named, the umask takes some of them, or
// the folder has a default ACL.
bool copycontent(int in, struct stat* st, const folder& f, const tempfile& t) {
  if (!copyheldstill(in, st, t.fd, f.dev))
    return false;
  const mode_t mode = st->st_mode & 0777;
  if ((!t.unnamed || f.fixmode || (mode & runumask()) != 0) && fchmod(t.fd, mode) != 0)
    return false;
  const struct timespec times[2] = {st->st_atim, st->st_mtim};
  return futimens(t.fd, times) == 0;
}

#ifdef KESTROW_LINUX
// Gives the unnamed file fd the name path. Linking the descriptor itself
// (AT_EMPTY_PATH) needs Linux 6.10 or CAP_DAC_READ_SEARCH; where it is
// refused, the link is made through /proc from then on.
bool linkunnamed(int fd, const char* path) {
  static bool emptypathrefused = false;
  atpath at;
  if (!reachpath(path, &at))
    return false;
  if (!emptypathrefused) {
    if (linkat(fd, "", at.fd, at.rest, AT_EMPTY_PATH) == 0)
      return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
      return false;
    emptypathrefused = true;
  }
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, self, at.fd, at.rest, AT_SYMLINK_FOLLOW) == 0;
}
#endif

// Gives the complete unnamed file fd a temporary name in folder, set in
// *name. Elsewhere there are no unnamed files, and nothing to do.
bool nametemp(const std::string& folder, int fd, std::string* name) {
#ifdef KESTROW_LINUX
  for (int tries = 0; tries < 16; ++tries) {
    const std::string path = folder + "/" + templeaf();
    if (linkunnamed(fd, path.c_str())) {
      *name = path;
      return true;
    }
    if (errno != EEXIST)
      return false;
  }
#else
  (void)folder, (void)fd, (void)name;
#endif
  return false;
}

bool unlinkpath(const std::string& path) {
  atpath at;
  return reachpath(path.c_str(), &at) && unlinkat(at.fd, at.rest, 0) == 0;
}

bool renamepath(const std::string& from, const std::string& to) {
  atpath a, b;
  return reachpath(from.c_str(), &a) && reachpath(to.c_str(), &b) &&
         renameat(a.fd, a.rest, b.fd, b.rest) == 0;
}

// Closes fd; close reports write errors that some file systems hold back,
// so a close that fails fails the copy too, and then the file is removed
// from name (none when empty). errno is that of the first failure.
bool closetemp(int fd, const std::string& name, bool ok) {
  int err = errno;
  if (close(fd) != 0 && ok) {
    err = errno;
    ok = false;
  }
  if (!ok && !name.empty())
    unlinkpath(name);
  errno = err;
  return ok;
}

}  // namespace

bool copytotemp(const char* src, const char* dst, bool flush, bool holdunnamed, tempcopy* copy) {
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
  const folder* f = holdfolder(copy->folder);
  tempfile t;
  bool ok = f && createtemp(*f, st.st_mode & 0777, &t);
  if (ok) {
    // Until it is named, an unnamed file is freed by its close: a failure or
    // a kill while it is filled leaves nothing behind.
    ok = copycontent(in, &st, *f, t) && (!flush || fsync(t.fd) == 0);
    if (ok) {
      copy->dev = f->dev;
      copy->size = static_cast<long long>(st.st_size);
    }
    if (ok && t.unnamed && holdunnamed) {
      copy->fd = t.fd;
    } else {
      ok = ok && (!t.unnamed || nametemp(copy->folder, t.fd, &t.name));
      ok = closetemp(t.fd, t.name, ok);
      copy->tmp = t.name;
    }
  }
  const int err = errno;
  close(in);
  if (!ok && err == ENOENT)
    forgetfolder(copy->folder);
  if (!ok) {
    // A missing folder on the destination's side is told apart, as Windows
    // does: it is the one failure that making the folders can mend.
    setlasterrorfromerrno(err == ENOTDIR ? ENOENT : err, dst);
  }
  return ok;
}

bool putinplace(tempcopy* c) {
  bool ok = true;
#ifdef KESTROW_LINUX
  if (c->fd >= 0) {
    const int fd = c->fd;
    c->fd = -1;
    // A new snapshot takes its final name at once: the data it names is on
    // stable storage already. A name taken meanwhile is kept until the copy
    // is renamed over it.
    if (linkunnamed(fd, c->dst.c_str())) {
      if (closetemp(fd, "", true))
        return true;
      const int err = errno;
      unlinkpath(c->dst);
      setlasterrorfromerrno(err, c->dst.c_str());
      return false;
    }
    ok = errno == EEXIST && nametemp(c->folder, fd, &c->tmp);
    ok = closetemp(fd, c->tmp, ok);
  }
#endif
  if (ok && renamepath(c->tmp, c->dst))
    return true;
  const int err = errno;
  if (ok)
    unlinkpath(c->tmp);
  setlasterrorfromerrno(err, c->dst.c_str());
  return false;
}

void discardtemp(tempcopy* c) {
  if (c->fd >= 0) {
    close(c->fd);
    c->fd = -1;
  } else if (!c->tmp.empty()) {
    unlinkpath(c->tmp);
  }
}

void releasefolders() {
  for (folder& f : held) {
    if (f.fd >= 0)
      close(f.fd);
    f = folder();
  }
}
