// A library that the crash-state tests preload into kestrow (LD_PRELOAD). It
// records, in the order they are made, the calls that change the file
// system, with the data written, so that the tests can rebuild what a power
// cut after any of them could leave (crashmodel.cpp). A call is recorded only
// once it has succeeded. Calls are looked at through the C library; the
// library's own work goes through raw system calls, so it records nothing of
// its own.
//
// Each record is a line "<kind> <a> <b> <n>" followed by n bytes:
//   tmpfile  ino                  an unnamed file was made (O_TMPFILE)
//   create   ino, path            open made a new file at path
//   truncate ino, length          ftruncate, or open with O_TRUNC
//   write    ino, offset, data    write or copy_file_range into the file; a
//                                 clone is recorded as a truncation to 0
//                                 and the writes of the source's data
//   link     ino, path            a new name for the file
//   rename   path NUL path
//   unlink   path                 (rmdir for a folder)
//   mkdir    path
//   fsync    ino (b = 1 and the path for a folder)
//   fdatasync ino                 the file's data (and its size) flushed
//   barrier                       syncfs or sync: everything so far is on
//                                 stable storage
//   fault    which                a fault this library put in (KCR_FAILSYNCFS)
// Paths are absolute, as the call reached them.
//
// Set through the environment:
//   KCR_LOG=file       where the record goes
//   KCR_FAILSYNCFS=n   the n-th syncfs fails with EIO without being made
// and the file-system conditions KFS_NOTMPFILE and KFS_NOCOPYRANGE of
// tests/support/interpose.h, which the fault hook shares.
#include "tests/support/interpose.h"

#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using interpose::real;

struct settings {
  bool loaded = false;
  int logfd = -1;
  long failsyncfs = 0;
};

settings cfg;
long syncfscalls = 0;

void load() {
  if (cfg.loaded)
    return;
  cfg.loaded = true;
  cfg.logfd = interpose::rawopenlog(getenv("KCR_LOG"));
  cfg.failsyncfs = static_cast<long>(interpose::envnumber("KCR_FAILSYNCFS", 0));
}

void record(const char* kind, long long a, long long b, const std::string& payload) {
  load();
  if (cfg.logfd < 0)
    return;
  char head[128];
  const int n = snprintf(head, sizeof head, "%s %lld %lld %zu\n", kind, a, b, payload.size());
  std::string r(head, static_cast<size_t>(n));
  r += payload;
  interpose::rawwrite(cfg.logfd, r.data(), r.size());
}

bool rawfstat(int fd, struct stat* st) {
  return syscall(SYS_newfstatat, fd, "", st, AT_EMPTY_PATH) == 0;
}

bool rawstatat(int dirfd, const char* path, struct stat* st) {
  return syscall(SYS_newfstatat, dirfd, path, st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The path that descriptor fd stands for; empty when it cannot be read.
std::string pathof(int fd) {
  char buf[4096];
  return interpose::fdpath(fd, buf, sizeof buf) ? std::string(buf) : std::string();
}

// The absolute path that path, taken from dirfd, names.
std::string absolute(int dirfd, const char* path) {
  if (path[0] == '/')
    return path;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char buf[4096];
    if (syscall(SYS_getcwd, buf, sizeof buf) > 0)
      base = buf;
  } else {
    base = pathof(dirfd);
  }
  return base + "/" + path;
}

long long position(int fd) {
  return static_cast<long long>(syscall(SYS_lseek, fd, 0, SEEK_CUR));
}

// n bytes of fd from offset, as far as there are.
std::string readat(int fd, long long offset, size_t n) {
  std::string data(n, '\0');
  size_t got = 0;
  while (got < n) {
    long r = syscall(SYS_pread64, fd, &data[got], n - got, offset + static_cast<long long>(got));
    if (r <= 0)
      break;
    got += static_cast<size_t>(r);
  }
  data.resize(got);
  return data;
}

// The file that a clone made out an exact copy of in: its data regions as
// writes, then its size.
void recordclone(int in, int out) {
  struct stat src, dst;
  if (!rawfstat(in, &src) || !rawfstat(out, &dst))
    return;
  const long long ino = static_cast<long long>(dst.st_ino);
  record("truncate", ino, 0, "");
  long long pos = 0;
  while (pos < src.st_size) {
    long long data = static_cast<long long>(syscall(SYS_lseek, in, pos, SEEK_DATA));
    if (data < 0)
      break;
    long long hole = static_cast<long long>(syscall(SYS_lseek, in, data, SEEK_HOLE));
    if (hole <= data)
      hole = src.st_size;
    record("write", ino, data, readat(in, data, static_cast<size_t>(hole - data)));
    pos = hole;
  }
  record("truncate", ino, static_cast<long long>(src.st_size), "");
}

// Records the flush of fd when it succeeded (r is its result); kind is the
// record of a file's flush.
int recordflush(int fd, int r, const char* kind = "fsync") {
  struct stat st;
  if (r != 0 || !rawfstat(fd, &st))
    return r;
  if (S_ISDIR(st.st_mode) && strcmp(kind, "fsync") == 0)
    record("fsync", static_cast<long long>(st.st_ino), 1, pathof(fd));
  else
    record(kind, static_cast<long long>(st.st_ino), 0, "");
  return r;
}

}  // namespace

int interposedopen(int dirfd, const char* path, int flags, mode_t mode) {
  static auto realopenat = real<int (*)(int, const char*, int, ...)>("openat");
  load();
  if (interpose::notmpfile(flags))
    return -1;
  const bool tmpfile = (flags & O_TMPFILE) == O_TMPFILE;
  struct stat before;
  const bool existed = !tmpfile && rawstatat(dirfd, path, &before);
  const int fd = realopenat(dirfd, path, flags, mode);
  struct stat st;
  if (fd < 0 || !rawfstat(fd, &st) || !S_ISREG(st.st_mode))
    return fd;
  const long long ino = static_cast<long long>(st.st_ino);
  if (tmpfile)
    record("tmpfile", ino, 0, "");
  else if ((flags & O_CREAT) && !existed)
    record("create", ino, 0, absolute(dirfd, path));
  else if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY)
    record("truncate", ino, 0, "");
  return fd;
}

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static auto realwrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  struct stat st;
  const bool regular = rawfstat(fd, &st) && S_ISREG(st.st_mode);
  const long long at = regular ? position(fd) : 0;
  const ssize_t r = realwrite(fd, buf, n);
  if (regular && r > 0) {
    record("write", static_cast<long long>(st.st_ino), at,
           std::string(static_cast<const char*>(buf), static_cast<size_t>(r)));
  }
  return r;
}

ssize_t copy_file_range(int in, off64_t* inoff, int out, off64_t* outoff, size_t n,
                        unsigned int flags) {
  static auto realcopy =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
  if (interpose::nocopyrange(interpose::copycall::range))
    return -1;
  const long long from = inoff ? *inoff : position(in);
  const long long to = outoff ? *outoff : position(out);
  const ssize_t r = realcopy(in, inoff, out, outoff, n, flags);
  struct stat st;
  if (r > 0 && rawfstat(out, &st))
    record("write", static_cast<long long>(st.st_ino), to,
           readat(in, from, static_cast<size_t>(r)));
  return r;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  static auto realioctl = real<int (*)(int, unsigned long, ...)>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (interpose::nocopyrange(interpose::copycall::ioctl, request))
    return -1;
  const int r = realioctl(fd, request, arg);
  if (r == 0 && request == FICLONE)
    recordclone(static_cast<int>(reinterpret_cast<intptr_t>(arg)), fd);
  return r;
}

int ftruncate(int fd, off_t length) noexcept {
  static auto realftruncate = real<int (*)(int, off_t)>("ftruncate");
  const int r = realftruncate(fd, length);
  struct stat st;
  if (r == 0 && rawfstat(fd, &st))
    record("truncate", static_cast<long long>(st.st_ino), static_cast<long long>(length), "");
  return r;
}
int ftruncate64(int fd, off_t length) noexcept __attribute__((alias("ftruncate")));

int fsync(int fd) {
  static auto realfsync = real<int (*)(int)>("fsync");
  return recordflush(fd, realfsync(fd));
}

int fdatasync(int fd) {
  static auto realfdatasync = real<int (*)(int)>("fdatasync");
  return recordflush(fd, realfdatasync(fd), "fdatasync");
}

int syncfs(int fd) noexcept {
  static auto realsyncfs = real<int (*)(int)>("syncfs");
  load();
  if (++syncfscalls == cfg.failsyncfs) {
    record("fault", syncfscalls, 0, "syncfs");
    errno = EIO;
    return -1;
  }
  const int r = realsyncfs(fd);
  if (r == 0)
    record("barrier", 0, 0, "");
  return r;
}

void sync() noexcept {
  static auto realsync = real<void (*)()>("sync");
  realsync();
  record("barrier", 0, 0, "");
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) noexcept {
  static auto reallinkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int r = reallinkat(olddir, oldpath, newdir, newpath, flags);
  struct stat st;
  if (r == 0 && rawstatat(newdir, newpath, &st))
    record("link", static_cast<long long>(st.st_ino), 0, absolute(newdir, newpath));
  return r;
}

int link(const char* oldpath, const char* newpath) noexcept {
  return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int renameat2(int olddir, const char* oldpath, int newdir, const char* newpath,
              unsigned int flags) noexcept {
  static auto realrenameat2 =
      real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  const int r = realrenameat2(olddir, oldpath, newdir, newpath, flags);
  if (r == 0) {
    std::string both = absolute(olddir, oldpath);
    both += '\0';
    both += absolute(newdir, newpath);
    record("rename", 0, 0, both);
  }
  return r;
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) noexcept {
  return renameat2(olddir, oldpath, newdir, newpath, 0);
}

int rename(const char* oldpath, const char* newpath) noexcept {
  return renameat2(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0);
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static auto realunlinkat = real<int (*)(int, const char*, int)>("unlinkat");
  const std::string where = absolute(dirfd, path);
  const int r = realunlinkat(dirfd, path, flags);
  if (r == 0)
    record("unlink", 0, 0, where);
  return r;
}

int unlink(const char* path) noexcept {
  return unlinkat(AT_FDCWD, path, 0);
}

int rmdir(const char* path) noexcept {
  return unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  static auto realmkdirat = real<int (*)(int, const char*, mode_t)>("mkdirat");
  const int r = realmkdirat(dirfd, path, mode);
  if (r == 0)
    record("mkdir", 0, 0, absolute(dirfd, path));
  return r;
}

int mkdir(const char* path, mode_t mode) noexcept {
  return mkdirat(AT_FDCWD, path, mode);
}

}  // extern "C"
