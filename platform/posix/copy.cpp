// Copying a file so that the destination is replaced whole or not at all.
// The data goes to a temporary file in the destination's folder, which is
// renamed over the destination only once it is complete. On Linux the
// temporary file is unnamed (O_TMPFILE) until it is complete, so a run that is
// killed mid-copy leaves nothing behind; elsewhere it has a hidden name and is
// removed on every failure the process lives through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix/posix.h"

namespace {

constexpr size_t bufsize = 1 << 20;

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
std::string tempname(const std::string& folder) {
  static unsigned counter = 0;
  char tail[64];
  snprintf(tail, sizeof tail, "/.kestrow-tmp-%ld-%u-%ld", static_cast<long>(getpid()), ++counter,
           static_cast<long>(clock()));
  return folder + tail;
}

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

bool copydata(int in, int out) {
  char* buf = static_cast<char*>(malloc(bufsize));
  if (!buf)
    return false;
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, buf, bufsize);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      ok = false;
      break;
    }
    if (r == 0)
      break;
    if (!writeall(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  free(buf);
  return ok;
}

// Data, permission bits and times of the source onto out.
bool filltemp(int in, const struct stat& st, int out) {
  if (!copydata(in, out))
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
// Gives the unnamed temporary file out its place at dst. It goes straight to
// dst when dst does not exist yet; otherwise it is linked under a temporary
// name and renamed over dst.
bool publishunnamed(int out, const std::string& folder, const char* dst, bool failifexists) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", out);
  if (linkat(AT_FDCWD, self, AT_FDCWD, dst, AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != EEXIST || failifexists)
    return false;
  for (int tries = 0; tries < 16; ++tries) {
    std::string tmp = tempname(folder);
    if (linkat(AT_FDCWD, self, AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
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

bool copyopen(int in, const struct stat& st, const char* dst, bool failifexists) {
  const std::string folder = folderof(dst);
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

BOOL CopyFileA(const char* src, const char* dst, BOOL failIfExists) {
  int in = open(src, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0)
    return FALSE;
  struct stat st;
  bool ok =
      fstat(in, &st) == 0 && S_ISREG(st.st_mode) && copyopen(in, st, dst, failIfExists != FALSE);
  close(in);
  return ok ? TRUE : FALSE;
}

BOOL copyover(const char* src, const char* dst) {
  // CopyFileA here already replaces dst in one rename.
  return CopyFileA(src, dst, FALSE);
}
