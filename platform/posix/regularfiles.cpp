// A folder's regular files, looked at by themselves: the entries are read
// with fstatat and AT_SYMLINK_NOFOLLOW, so that a link is seen as a link and
// never followed to what it names.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/time.h"

folderread regularfiles(const char* folder, std::vector<regularfile>* files, std::string* reason) {
  DIR* d = opendir(folder);
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR)
      return folderread::missing;
    *reason = strerror(errno);
    return folderread::failed;
  }
  for (;;) {
    // readdir tells its end from its failure only by errno.
    errno = 0;
    const struct dirent* e = readdir(d);
    if (!e)
      break;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    regularfile f;
    f.name = e->d_name;
    f.size = static_cast<uint64_t>(st.st_size);
    if (!filetimefromtimespec(st.st_mtim, &f.lastwrite))
      f.lastwrite = FILETIME{0, 0};
    files->push_back(std::move(f));
  }
  const int err = errno;
  closedir(d);
  if (err != 0) {
    *reason = strerror(err);
    return folderread::failed;
  }
  return folderread::read;
}
