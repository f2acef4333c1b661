// A library that the fault tests preload into kestrow (LD_PRELOAD) to see and
// steer every file-system call it makes. Each intercepted call is an event
// with a number, counted from 1 in the order the calls happen; a run with the
// same files makes the same calls, so a first run that only logs tells the
// tests which moments exist, and later runs act at one of them.
//
// Set through the environment:
//   KFH_LOG=file     append "<number> <call> <path>" for each event; an open
//                    is logged as open-tmpfile or open-dir by its flags, and
//                    an open of /proc/self/fd/N under the path that N names,
//                    so that the reopening of a file is an event on it
//   KFH_AT=n         the event to act at
//   KFH_WHEN=w       before, after, or instead (the call is not made)
//   KFH_DO=a         kill         SIGKILL this process
//                    fail         the call fails with errno KFH_ERRNO
//                                 (logged as "action fail")
//                    unlink       remove KFH_PATH
//                    swap         put KFH_FROM in the place of KFH_PATH
//   KFH_PERSIST=1    with KFH_WHEN=instead and KFH_DO=fail: the failure lasts
//                    for the rest of the run; every later call of the same
//                    name on the same path (the same log line but for its
//                    number) fails too, as a broken disk or a refused folder
//                    would go on failing
//   KFH_STREAMS=1    a stream that fdopen makes reads and closes its
//                    descriptor through read and close here, so that the
//                    reads of the list are events (the C library's own
//                    stream reads are made inside it and cannot be seen);
//                    KFH_STREAMBUF=n gives such a stream a buffer of n bytes,
//                    so that a short list takes many reads
//   KFH_KILLBYTES=n  SIGKILL once n bytes have been written to files; the
//                    write that crosses n is cut short at n first
//   KFH_CLOCK=s      the wall clock (clock_gettime of CLOCK_REALTIME, and
//                    time) stands still one second before s, a time in
//                    seconds since 1970, say a midnight; each reading is
//                    logged as "action clock <seconds>"
//   KFH_CLOCKAT=n    with KFH_CLOCK: from event n on, the clock reads one
//                    second after s, so that a run passes s at a moment of
//                    the test's choice
// and the file-system conditions KFS_NOTMPFILE and KFS_NOCOPYRANGE of
// tests/support/interpose.h, which the crash-state recorder shares.
//
// Every file-system call that kestrow makes through the C library is an
// event, from the readlink and chdir that find the program folder to the
// syncfs that flushes its snapshots, and so is the setrlimit by which it
// raises its open-files limit (logged with the limit it asks for). What it calls besides is no
// file-system call (the clock, which KFH_CLOCK can pin; kill, to ask whether a process lives) or
// works inside the C library (the list's stream; see KFH_STREAMS).
//
// Paths of descriptors are read back from /proc/self/fd. The library's own
// file work goes through raw system calls, so it makes no events of its own.
#include "tests/support/interpose.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <initializer_list>

namespace {

using interpose::fdpath;
using interpose::real;

enum class when { none, before, after, instead };
enum class action { none, kill, fail, unlink, swap };

struct settings {
  bool loaded = false;
  int logfd = -1;
  long at = 0;
  when moment = when::none;
  action what = action::none;
  int err = EIO;
  const char* path = nullptr;
  const char* from = nullptr;
  long long killbytes = -1;
  bool persist = false;
  bool streams = false;
  long streambuf = 0;
  long long clock = -1;
  long clockat = 0;
};

settings cfg;
long counter = 0;
long long written = 0;

void load() {
  if (cfg.loaded)
    return;
  cfg.loaded = true;
  cfg.logfd = interpose::rawopenlog(getenv("KFH_LOG"));
  cfg.at = static_cast<long>(interpose::envnumber("KFH_AT", 0));
  const char* w = getenv("KFH_WHEN");
  if (w && strcmp(w, "before") == 0)
    cfg.moment = when::before;
  else if (w && strcmp(w, "after") == 0)
    cfg.moment = when::after;
  else if (w && strcmp(w, "instead") == 0)
    cfg.moment = when::instead;
  const char* d = getenv("KFH_DO");
  if (d && strcmp(d, "kill") == 0)
    cfg.what = action::kill;
  else if (d && strcmp(d, "fail") == 0)
    cfg.what = action::fail;
  else if (d && strcmp(d, "unlink") == 0)
    cfg.what = action::unlink;
  else if (d && strcmp(d, "swap") == 0)
    cfg.what = action::swap;
  cfg.err = static_cast<int>(interpose::envnumber("KFH_ERRNO", EIO));
  cfg.path = getenv("KFH_PATH");
  cfg.from = getenv("KFH_FROM");
  cfg.killbytes = interpose::envnumber("KFH_KILLBYTES", -1);
  cfg.persist = interpose::envflag("KFH_PERSIST");
  cfg.streams = interpose::envflag("KFH_STREAMS");
  cfg.streambuf = static_cast<long>(interpose::envnumber("KFH_STREAMBUF", 0));
  cfg.clock = interpose::envnumber("KFH_CLOCK", -1);
  cfg.clockat = static_cast<long>(interpose::envnumber("KFH_CLOCKAT", 0));
}

// Joins pieces into out, cut short to fit.
void join(char* out, size_t size, std::initializer_list<const char*> pieces) {
  size_t len = 0;
  for (const char* piece : pieces) {
    for (const char* c = piece; c && *c && len + 1 < size; ++c)
      out[len++] = *c;
  }
  out[len] = '\0';
}

// The path that path names relative to the folder dirfd, for the log: from
// that folder on, so that a call names the folder it goes into (the folder
// itself for "."); path itself when it is absolute or dirfd is AT_FDCWD.
void atname(int dirfd, const char* path, char* out, size_t size) {
  if (dirfd == AT_FDCWD || path[0] == '/') {
    join(out, size, {path});
    return;
  }
  char folder[4096];
  if (!fdpath(dirfd, folder, sizeof folder))
    folder[0] = '\0';
  const bool itself = strcmp(path, ".") == 0;
  join(out, size, {folder, itself ? "" : "/", itself ? "" : path});
}

void logline(const char* text) {
  if (cfg.logfd >= 0)
    interpose::rawwrite(cfg.logfd, text, strlen(text));
}

void diesilently() {
  syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  for (;;) {
  }
}

void act() {
  char note[64];
  switch (cfg.what) {
    case action::kill:
      logline("action kill\n");
      diesilently();
      break;
    case action::unlink:
      if (cfg.path) {
        long r = syscall(SYS_unlinkat, AT_FDCWD, cfg.path, 0);
        if (r != 0)
          r = syscall(SYS_unlinkat, AT_FDCWD, cfg.path, AT_REMOVEDIR);
        snprintf(note, sizeof note, "action unlink %ld\n", r);
        logline(note);
      }
      break;
    case action::swap:
      if (cfg.path && cfg.from) {
        // A folder cannot be renamed over a file: the file goes first.
        long r = syscall(SYS_renameat, AT_FDCWD, cfg.from, AT_FDCWD, cfg.path);
        if (r != 0) {
          syscall(SYS_unlinkat, AT_FDCWD, cfg.path, 0);
          r = syscall(SYS_renameat, AT_FDCWD, cfg.from, AT_FDCWD, cfg.path);
        }
        snprintf(note, sizeof note, "action swap %ld\n", r);
        logline(note);
      }
      break;
    default:
      break;
  }
}

// The call and path of the event that a lasting failure began at (KFH_PERSIST),
// as they appear in the log: the later events that match fail too.
char persisting[8400];
bool persistarmed = false;

// One intercepted call. The constructor numbers and logs it and acts when
// the moment is "before"; failnow() tells whether the call is to fail
// without being made; done() acts when the moment is "after".
class event {
 public:
  event(const char* call, const char* a, const char* b = nullptr) {
    load();
    seq_ = ++counter;
    char what[8400];
    join(what, sizeof what, {call, " ", a, b ? " " : "", b});
    ours_ = cfg.at == seq_;
    if (cfg.persist && cfg.moment == when::instead && cfg.what == action::fail) {
      if (ours_) {
        join(persisting, sizeof persisting, {what});
        persistarmed = true;
      } else if (persistarmed && strcmp(what, persisting) == 0) {
        ours_ = true;
      }
    }
    if (cfg.logfd >= 0) {
      char num[32], line[8500];
      snprintf(num, sizeof num, "%ld", seq_);
      join(line, sizeof line, {num, " ", what, "\n"});
      logline(line);
    }
    if (ours_ && cfg.moment == when::before) {
      int saved = errno;
      act();
      errno = saved;
    }
  }
  bool failnow() const {
    const bool fail = ours_ && cfg.moment == when::instead && cfg.what == action::fail;
    if (fail)
      logline("action fail\n");
    return fail;
  }
  int err() const { return cfg.err; }
  void done() const {
    if (ours_ && cfg.moment == when::after) {
      int saved = errno;
      act();
      errno = saved;
    }
  }

 private:
  long seq_ = 0;
  bool ours_ = false;
};

// The bytes a write may put down before the byte budget runs out; the
// process is killed once the budget is spent.
size_t allowance(size_t n) {
  if (cfg.killbytes < 0)
    return n;
  long long left = cfg.killbytes - written;
  if (left <= 0)
    diesilently();
  return static_cast<long long>(n) > left ? static_cast<size_t>(left) : n;
}

void count(long long n) {
  if (n <= 0 || cfg.killbytes < 0)
    return;
  written += n;
  if (written >= cfg.killbytes) {
    logline("action killbytes\n");
    diesilently();
  }
}

// One intercepted call that needs nothing but the event: fails in place of
// the real call when that is asked for, else makes it, then acts "after".
template <typename R, typename F, typename... A>
R passthrough(R failed, const char* call, const char* a, const char* b, F realcall, A... args) {
  event e(call, a, b);
  if (e.failnow()) {
    errno = e.err();
    return failed;
  }
  R r = realcall(args...);
  e.done();
  return r;
}

// The wall clock under KFH_CLOCK: a second before its time until event
// KFH_CLOCKAT, a second after it from then on; each reading is logged.
// Without KFH_CLOCK the clock is the system's.
bool pinnedclock(time_t* now) {
  load();
  if (cfg.clock < 0)
    return false;
  const bool passed = cfg.clockat > 0 && counter >= cfg.clockat;
  *now = static_cast<time_t>(cfg.clock + (passed ? 1 : -1));
  char note[64];
  snprintf(note, sizeof note, "action clock %lld\n", static_cast<long long>(*now));
  logline(note);
  return true;
}

}  // namespace

int interposedopen(int dirfd, const char* path, int flags, mode_t mode) {
  static auto realopenat = real<int (*)(int, const char*, int, ...)>("openat");
  const char* name = "open";
  if ((flags & O_TMPFILE) == O_TMPFILE)
    name = "open-tmpfile";
  else if (flags & O_DIRECTORY)
    name = "open-dir";
  // A reopening through /proc/self/fd concerns the file that the descriptor
  // holds, not the descriptor's number, which any file may have.
  // A path relative to a folder descriptor is logged from that folder on,
  // so that the open names the folder it goes into.
  char p[4096];
  if (strncmp(path, "/proc/self/fd/", 14) == 0)
    fdpath(atoi(path + 14), p, sizeof p);
  else
    atname(dirfd, path, p, sizeof p);
  event e(name, p);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  if (interpose::notmpfile(flags))
    return -1;
  int r = realopenat(dirfd, path, flags, mode);
  e.done();
  return r;
}

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  static auto realfopen = real<FILE* (*)(const char*, const char*)>("fopen");
  return passthrough<FILE*>(nullptr, "fopen", path, nullptr, realfopen, path, mode);
}

ssize_t read(int fd, void* buf, size_t n) {
  static auto realread = real<ssize_t (*)(int, void*, size_t)>("read");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<ssize_t>(-1, "read", p, nullptr, realread, fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  static auto realwrite = real<ssize_t (*)(int, const void*, size_t)>("write");
  char p[4096];
  fdpath(fd, p, sizeof p);
  event e("write", p);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  ssize_t r = realwrite(fd, buf, allowance(n));
  count(r);
  e.done();
  return r;
}

ssize_t copy_file_range(int in, off64_t* inoff, int out, off64_t* outoff, size_t n,
                        unsigned int flags) {
  static auto realcopy =
      real<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned int)>("copy_file_range");
  char a[4096], b[4096];
  fdpath(in, a, sizeof a);
  fdpath(out, b, sizeof b);
  event e("copy_file_range", a, b);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  if (interpose::nocopyrange(interpose::copycall::range))
    return -1;
  ssize_t r = realcopy(in, inoff, out, outoff, allowance(n), flags);
  count(r);
  e.done();
  return r;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
  static auto realioctl = real<int (*)(int, unsigned long, ...)>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  char p[4096];
  fdpath(fd, p, sizeof p);
  event e("ioctl", p);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  if (interpose::nocopyrange(interpose::copycall::ioctl, request))
    return -1;
  int r = realioctl(fd, request, arg);
  e.done();
  return r;
}

int fchmod(int fd, mode_t mode) noexcept {
  static auto realfchmod = real<int (*)(int, mode_t)>("fchmod");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "fchmod", p, nullptr, realfchmod, fd, mode);
}

int futimens(int fd, const struct timespec times[2]) noexcept {
  static auto realfutimens = real<int (*)(int, const struct timespec*)>("futimens");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "futimens", p, nullptr, realfutimens, fd, times);
}

int fstat(int fd, struct stat* st) noexcept {
  static auto realfstat = real<int (*)(int, struct stat*)>("fstat");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "fstat", p, nullptr, realfstat, fd, st);
}

int close(int fd) {
  static auto realclose = real<int (*)(int)>("close");
  char p[4096];
  fdpath(fd, p, sizeof p);
  event e("close", p);
  // A failing close still releases the descriptor, as on NFS, where it
  // reports a write error that was held back.
  int r = realclose(fd);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  e.done();
  return r;
}

// The flushes. On Linux a run flushes its snapshots with syncfs, once per
// batch and once at the end, or, when it has only a few, each with
// fdatasync and each folder with fsync; fsync is the flush of the other
// POSIX systems.
int syncfs(int fd) noexcept {
  static auto realsyncfs = real<int (*)(int)>("syncfs");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "syncfs", p, nullptr, realsyncfs, fd);
}

int fsync(int fd) {
  static auto realfsync = real<int (*)(int)>("fsync");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "fsync", p, nullptr, realfsync, fd);
}

// A small run flushes each copy's data on its own.
int fdatasync(int fd) {
  static auto realfdatasync = real<int (*)(int)>("fdatasync");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "fdatasync", p, nullptr, realfdatasync, fd);
}

// The start of a write-out, which a large copy asks for as it goes.
int sync_file_range(int fd, off64_t offset, off64_t n, unsigned int flags) {
  static auto realsyncrange = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "sync_file_range", p, nullptr, realsyncrange, fd, offset, n, flags);
}

// The calls of a sparse copy: the search for data and holes and the seeks
// between them, and the truncation that gives a copy ending in a hole its
// size. The names with 64 are the same calls in builds with large-file
// offsets, where off_t has 64 bits as here.
off_t lseek(int fd, off_t offset, int whence) noexcept {
  static auto reallseek = real<off_t (*)(int, off_t, int)>("lseek");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<off_t>(-1, "lseek", p, nullptr, reallseek, fd, offset, whence);
}
off_t lseek64(int fd, off_t offset, int whence) noexcept __attribute__((alias("lseek")));

int ftruncate(int fd, off_t length) noexcept {
  static auto realftruncate = real<int (*)(int, off_t)>("ftruncate");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<int>(-1, "ftruncate", p, nullptr, realftruncate, fd, length);
}
int ftruncate64(int fd, off_t length) noexcept __attribute__((alias("ftruncate")));

// The program folder: the executable's path, and the change into its folder.
ssize_t readlink(const char* path, char* buf, size_t n) noexcept {
  static auto realreadlink = real<ssize_t (*)(const char*, char*, size_t)>("readlink");
  return passthrough<ssize_t>(-1, "readlink", path, nullptr, realreadlink, path, buf, n);
}

int chdir(const char* path) noexcept {
  static auto realchdir = real<int (*)(const char*)>("chdir");
  return passthrough<int>(-1, "chdir", path, nullptr, realchdir, path);
}

// Like close, a failing closedir has released the folder all the same.
int closedir(DIR* dir) {
  static auto realclosedir = real<int (*)(DIR*)>("closedir");
  char p[4096];
  fdpath(dirfd(dir), p, sizeof p);
  event e("closedir", p);
  int r = realclosedir(dir);
  if (e.failnow()) {
    errno = e.err();
    return -1;
  }
  e.done();
  return r;
}

int clock_gettime(clockid_t clk, struct timespec* ts) noexcept {
  static auto realclockgettime = real<int (*)(clockid_t, struct timespec*)>("clock_gettime");
  time_t now = 0;
  if (clk != CLOCK_REALTIME || !pinnedclock(&now))
    return realclockgettime(clk, ts);
  ts->tv_sec = now;
  ts->tv_nsec = 0;
  return 0;
}

time_t time(time_t* t) noexcept {
  static auto realtime = real<time_t (*)(time_t*)>("time");
  time_t now = 0;
  if (!pinnedclock(&now))
    return realtime(t);
  if (t)
    *t = now;
  return now;
}

// The stream that fdopen makes under KFH_STREAMS: its cookie is the
// descriptor. Reads and the close go through read and close above, so they
// are events; a seek is no event and is made as a raw call.
ssize_t streamread(void* cookie, char* buf, size_t n) {
  return read(static_cast<int>(reinterpret_cast<intptr_t>(cookie)), buf, n);
}

int streamseek(void* cookie, off64_t* pos, int whence) {
  const long r =
      syscall(SYS_lseek, static_cast<int>(reinterpret_cast<intptr_t>(cookie)), *pos, whence);
  if (r < 0)
    return -1;
  *pos = r;
  return 0;
}

int streamclose(void* cookie) {
  return close(static_cast<int>(reinterpret_cast<intptr_t>(cookie)));
}

FILE* fdopen(int fd, const char* mode) {
  static auto realfdopen = real<FILE* (*)(int, const char*)>("fdopen");
  char p[4096];
  fdpath(fd, p, sizeof p);
  event e("fdopen", p);
  if (e.failnow()) {
    errno = e.err();
    return nullptr;
  }
  FILE* f = nullptr;
  if (!cfg.streams) {
    f = realfdopen(fd, mode);
  } else {
    cookie_io_functions_t io = {streamread, nullptr, streamseek, streamclose};
    f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), mode, io);
    if (f && cfg.streambuf > 0)
      setvbuf(f, nullptr, _IOFBF, static_cast<size_t>(cfg.streambuf));
  }
  e.done();
  return f;
}

int linkat(int olddir, const char* oldpath, int newdir, const char* newpath, int flags) noexcept {
  static auto reallinkat = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  char p[4096];
  if ((flags & AT_EMPTY_PATH) && oldpath[0] == '\0')
    fdpath(olddir, p, sizeof p);
  else if (strncmp(oldpath, "/proc/self/fd/", 14) == 0)
    fdpath(atoi(oldpath + 14), p, sizeof p);
  else
    join(p, sizeof p, {oldpath});
  return passthrough<int>(-1, "linkat", p, newpath, reallinkat, olddir, oldpath, newdir, newpath,
                          flags);
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit* rl) noexcept {
  // Other limits are set by the sanitizers' runtime as the process starts,
  // before the hook may read its settings: those go straight through.
  if (resource != RLIMIT_NOFILE)
    return static_cast<int>(syscall(SYS_prlimit64, 0, resource, rl, nullptr));
  static auto realsetrlimit = real<int (*)(__rlimit_resource_t, const struct rlimit*)>("setrlimit");
  char what[64];
  snprintf(what, sizeof what, "nofile:%llu", static_cast<unsigned long long>(rl->rlim_cur));
  return passthrough<int>(-1, "setrlimit", what, nullptr, realsetrlimit, resource, rl);
}

int link(const char* oldpath, const char* newpath) noexcept {
  static auto reallink = real<int (*)(const char*, const char*)>("link");
  return passthrough<int>(-1, "link", oldpath, newpath, reallink, oldpath, newpath);
}

int rename(const char* oldpath, const char* newpath) noexcept {
  static auto realrename = real<int (*)(const char*, const char*)>("rename");
  return passthrough<int>(-1, "rename", oldpath, newpath, realrename, oldpath, newpath);
}

int renameat(int olddir, const char* oldpath, int newdir, const char* newpath) noexcept {
  static auto realrenameat = real<int (*)(int, const char*, int, const char*)>("renameat");
  return passthrough<int>(-1, "rename", oldpath, newpath, realrenameat, olddir, oldpath, newdir,
                          newpath);
}

int unlink(const char* path) noexcept {
  static auto realunlink = real<int (*)(const char*)>("unlink");
  return passthrough<int>(-1, "unlink", path, nullptr, realunlink, path);
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  static auto realunlinkat = real<int (*)(int, const char*, int)>("unlinkat");
  return passthrough<int>(-1, "unlink", path, nullptr, realunlinkat, dirfd, path, flags);
}

int mkdir(const char* path, mode_t mode) noexcept {
  static auto realmkdir = real<int (*)(const char*, mode_t)>("mkdir");
  return passthrough<int>(-1, "mkdir", path, nullptr, realmkdir, path, mode);
}

// A folder made in the folder dirfd, as a path too long to take whole is.
int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  static auto realmkdirat = real<int (*)(int, const char*, mode_t)>("mkdirat");
  char p[4096];
  atname(dirfd, path, p, sizeof p);
  return passthrough<int>(-1, "mkdir", p, nullptr, realmkdirat, dirfd, path, mode);
}

int stat(const char* path, struct stat* st) noexcept {
  static auto realstat = real<int (*)(const char*, struct stat*)>("stat");
  return passthrough<int>(-1, "stat", path, nullptr, realstat, path, st);
}

int lstat(const char* path, struct stat* st) noexcept {
  static auto reallstat = real<int (*)(const char*, struct stat*)>("lstat");
  return passthrough<int>(-1, "lstat", path, nullptr, reallstat, path, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) noexcept {
  static auto realfstatat = real<int (*)(int, const char*, struct stat*, int)>("fstatat");
  char p[4096];
  atname(dirfd, path, p, sizeof p);
  return passthrough<int>(-1, "fstatat", p, nullptr, realfstatat, dirfd, path, st, flags);
}

int faccessat(int dirfd, const char* path, int mode, int flags) noexcept {
  static auto realfaccessat = real<int (*)(int, const char*, int, int)>("faccessat");
  return passthrough<int>(-1, "faccessat", path, nullptr, realfaccessat, dirfd, path, mode, flags);
}

int access(const char* path, int mode) noexcept {
  static auto realaccess = real<int (*)(const char*, int)>("access");
  return passthrough<int>(-1, "access", path, nullptr, realaccess, path, mode);
}

DIR* opendir(const char* path) {
  static auto realopendir = real<DIR* (*)(const char*)>("opendir");
  return passthrough<DIR*>(nullptr, "opendir", path, nullptr, realopendir, path);
}

DIR* fdopendir(int fd) {
  static auto realfdopendir = real<DIR* (*)(int)>("fdopendir");
  char p[4096];
  fdpath(fd, p, sizeof p);
  return passthrough<DIR*>(nullptr, "fdopendir", p, nullptr, realfdopendir, fd);
}

// The entry is known only once the call has returned, so the event names
// the folder; a second line tells what was returned.
struct dirent* readdir(DIR* dir) {
  static auto realreaddir = real<struct dirent* (*)(DIR*)>("readdir");
  char p[4096];
  fdpath(dirfd(dir), p, sizeof p);
  event e("readdir", p);
  if (e.failnow()) {
    errno = e.err();
    return nullptr;
  }
  struct dirent* r = realreaddir(dir);
  if (cfg.logfd >= 0) {
    char line[4400];
    join(line, sizeof line, {"entry ", p, "/", r ? r->d_name : "", "\n"});
    logline(line);
  }
  e.done();
  return r;
}

}  // extern "C"
