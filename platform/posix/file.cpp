// Reading a file's last-write time. POSIX has no share modes, so a file held
// open elsewhere still gives its real time, and the time can be read without
// opening the file at all. A FIFO or device is never opened: opening a FIFO
// blocks until a writer comes, and opening a device can have side effects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix.h"

namespace {

HANDLE handleoffd(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}
int fdofhandle(HANDLE h) {
  return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Whether opening the file (entry of the folder dirfd) for reading would be
// allowed. For the owner the kernel looks at the owner's bits alone (an ACL's
// owner entry is those bits), so our own file with its owner-read bit set
// needs no further system call; every other case (another owner, ACL
// entries, privileges) is left to faccessat, the kernel's own check.
bool mayread(int dirfd, const char* entry, const struct stat& st) {
  static const uid_t euid = geteuid();
  if (st.st_uid == euid && (st.st_mode & S_IRUSR))
    return true;
  return faccessat(dirfd, entry, R_OK, AT_EACCESS) == 0;
}

}  // namespace

bool readablefiletime(const char* name, FILETIME* write) {
  // An entry of the folder being searched is looked up in that folder's
  // open descriptor: a scan of a large folder then walks its path once, not
  // once for every entry.
  const char* entry;
  const int dirfd = searchfolder(name, &entry);
  struct stat st;
  if (fstatat(dirfd, entry, &st, 0) != 0 || !S_ISREG(st.st_mode) || !mayread(dirfd, entry, st))
    return false;
  return filetimefromtimespec(st.st_mtim, write);
}

HANDLE CreateFileA(const char* name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISREG(st.st_mode))
    return INVALID_HANDLE_VALUE;
  // O_NONBLOCK guards against the name being swapped for a FIFO after the
  // stat; the fstat below checks that what was opened is still a plain file.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return INVALID_HANDLE_VALUE;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return handleoffd(fd);
}

BOOL GetFileTime(HANDLE h, FILETIME* creation, FILETIME* access, FILETIME* write) {
  struct stat st;
  if (h == INVALID_HANDLE_VALUE || fstat(fdofhandle(h), &st) != 0)
    return FALSE;
  // POSIX keeps no creation time; the last status change is the nearest.
  if (creation && !filetimefromtimespec(st.st_ctim, creation))
    return FALSE;
  if (access && !filetimefromtimespec(st.st_atim, access))
    return FALSE;
  if (write && !filetimefromtimespec(st.st_mtim, write))
    return FALSE;
  return TRUE;
}

BOOL CloseHandle(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE)
    return FALSE;
  return close(fdofhandle(h)) == 0 ? TRUE : FALSE;
}
