// Folders: making one, and the current one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "platform/posix/lasterror.h"
#include "platform/posix/longpath.h"

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES) {
  // Owner only, whatever the umask. A snapshot keeps its source's permission
  // bits, but not the folders that kept others out of the source: a file
  // readable by all inside a private folder would be readable by all in a
  // snapshot folder open to others. The umask could only take bits away,
  // and one that takes the owner's (0177, 0377) would leave a folder that
  // no later run can fill: for the mkdir the umask keeps the owner's bits,
  // so the folder is made with exactly 0700, with no chmod after it that a
  // link planted in between could redirect. A folder that exists already is
  // left as it is.
  // A path over PATH_MAX is made in the folder above it, reached in steps.
  atpath at;
  if (!reachpath(path, &at)) {
    setlasterrorfromerrno(errno, path);
    return FALSE;
  }
  const mode_t mask = umask(077);
  const bool made = mkdirat(at.fd, at.rest, 0700) == 0;
  const int err = errno;
  umask(mask);
  if (made)
    return TRUE;
  setlasterrorfromerrno(err, path);
  return FALSE;
}

BOOL SetCurrentDirectoryA(const char* path) {
  if (chdir(path) == 0)
    return TRUE;
  setlasterrorfromerrno(errno, path);
  return FALSE;
}

DWORD GetCurrentDirectoryA(DWORD size, char* buf) {
  // getcwd tells no length it would need, so the path is read into storage
  // that grows until it fits, and then copied out.
  std::string cwd(PATH_MAX, '\0');
  while (!getcwd(&cwd[0], cwd.size())) {
    if (errno != ERANGE || cwd.size() > (1u << 24)) {
      setlasterrorfromerrno(errno, nullptr);
      return 0;
    }
    cwd.resize(cwd.size() * 2);
  }
  const size_t n = strlen(cwd.c_str());
  if (n + 1 > size)
    return static_cast<DWORD>(n + 1);
  memcpy(buf, cwd.c_str(), n + 1);
  return static_cast<DWORD>(n);
}
