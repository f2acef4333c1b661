// What the libraries that the tests preload into kestrow (LD_PRELOAD) share:
// the fault hook (tests/fault/faulthook.cpp) and the crash-state recorder
// (tests/crash/recorder.cpp). Each of them intercepts calls of the C library
// and does work of its own around them; that work must not pass through the
// calls it intercepts, or it would see and count itself. So it goes through
// raw system calls, and the calls themselves reach the C library through
// real().
//
// Besides the helpers, the header defines the file-system conditions that
// both libraries can put a run under, each set by one environment variable:
//   KFS_NOTMPFILE=1    the file system has no unnamed files: an open with
//                      O_TMPFILE fails with EOPNOTSUPP
//   KFS_NOCOPYRANGE=1  the kernel copies no ranges and the file system
//                      shares no blocks: copy_file_range fails with ENOSYS,
//                      as before Linux 4.5, and the clone ioctl (FICLONE)
//                      with EOPNOTSUPP, so that the data goes through read
//                      and write
//
// It also defines the entry points of open (open, open64, openat), which
// take their mode argument only with the flags that create a file, and hand
// every open to the library's interposedopen(). That makes the header one
// that each library includes from exactly one source.
#pragma once

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace interpose {

// The C library's function of that name: the one the interposer hides.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Writes all of s to fd by the raw system call; gives up quietly on an
// error, as a log has nowhere to report it.
inline void rawwrite(int fd, const char* s, size_t n) {
  while (n > 0) {
    const long w = syscall(SYS_write, fd, s, n);
    if (w <= 0)
      return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Opens path (a log) for appending, by the raw system call; -1 for a null
// path or when it cannot be opened.
inline int rawopenlog(const char* path) {
  if (!path)
    return -1;
  return static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

// The path that descriptor fd stands for, as /proc/self/fd shows it (an
// unnamed or removed file ends in " (deleted)"), read by the raw system
// call into out; false, with "fd:<n>" in out, when it cannot be read.
inline bool fdpath(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  if (n < 0) {
    snprintf(out, size, "fd:%d", fd);
    return false;
  }
  out[n] = '\0';
  return true;
}

// Whether the environment sets name to 1.
inline bool envflag(const char* name) {
  const char* v = getenv(name);
  return v && strcmp(v, "1") == 0;
}

// The number the environment sets name to; fallback when it is not set.
inline long long envnumber(const char* name, long long fallback) {
  const char* v = getenv(name);
  if (!v || !*v)
    return fallback;
  return strtoll(v, nullptr, 10);
}

// The condition "no unnamed files" (KFS_NOTMPFILE=1): true, with errno set
// to EOPNOTSUPP, when it refuses an open with these flags.
inline bool notmpfile(int flags) {
  static const bool on = envflag("KFS_NOTMPFILE");
  if (!on || (flags & O_TMPFILE) != O_TMPFILE)
    return false;
  errno = EOPNOTSUPP;
  return true;
}

// The calls that the condition "no in-kernel copy" concerns.
enum class copycall { range, ioctl };

// The condition "no in-kernel copy" (KFS_NOCOPYRANGE=1): true, with errno
// set, when it refuses the call: every copy_file_range, with ENOSYS, and an
// ioctl whose request is FICLONE, with EOPNOTSUPP. Other ioctls are made.
inline bool nocopyrange(copycall call, unsigned long request = 0) {
  static const bool on = envflag("KFS_NOCOPYRANGE");
  if (!on)
    return false;
  if (call == copycall::range) {
    errno = ENOSYS;
    return true;
  }
  if (request == FICLONE) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

// The mode argument of an open with these flags, from its variable
// arguments ap: only the flags that may create a file come with one, and the
// C library's own open reads it only then; 0 otherwise.
inline mode_t modearg(int flags, va_list ap) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE)
    return 0;
  return static_cast<mode_t>(va_arg(ap, int));
}

}  // namespace interpose

// Defined by the library: every open of the run, open and open64 as from the
// current folder (AT_FDCWD), with its mode (0 when the flags take none).
__attribute__((visibility("hidden"))) int interposedopen(int dirfd, const char* path, int flags,
                                                         mode_t mode);

extern "C" {

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = interpose::modearg(flags, ap);
  va_end(ap);
  return interposedopen(dirfd, path, flags, mode);
}

// open64 is the same call under the name that builds with large-file
// offsets use.
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = interpose::modearg(flags, ap);
  va_end(ap);
  return interposedopen(AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

}  // extern "C"
