// A file's identity on POSIX: its device and inode.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/fileid.h"
#include "platform/posix/find.h"
#include "platform/posix/longpath.h"

fileid fileidof(const struct stat& st) {
  fileid id;
  id.volume = static_cast<uint64_t>(st.st_dev);
  id.index = static_cast<uint64_t>(st.st_ino);
  return id;
}

bool fileidentity(HANDLE search, const char* name, fileid* id) {
  const char* entry;
  int dirfd;
  // Holds any folder opened to reach a long path; dirfd may be its descriptor, so it must live
  // until the fstatat is done.
  atpath at;
  if (!reachsearchentry(search, name, &at, &dirfd, &entry))
    return false;
  struct stat st;
  // Flag 0 follows links, so a link gets its target's identity; on failure *id is left unwritten.
  if (fstatat(dirfd, entry, &st, 0) != 0)
    return false;
  *id = fileidof(st);
  return true;
}
