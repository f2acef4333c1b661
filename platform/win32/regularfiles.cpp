// A folder's regular files, as its search tells them: a reparse point (a
// symbolic link, a junction, a mount point) is passed over with the folders
// and devices, never followed.
#include <string>

#include "platform/platform.h"

namespace {

// The system's own words for an error code, without the line end that
// FormatMessageA puts after them; the code itself when it has none.
std::string systemtext(DWORD err) {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err,
                           0, buf, sizeof buf, nullptr);
  while (n > 0 &&
         (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.'))
    --n;
  if (n == 0)
    return "error " + std::to_string(err);
  return std::string(buf, n);
}

}  // namespace

folderread regularfiles(const char* folder, std::vector<regularfile>* files, std::string* reason) {
  std::string pattern = folder;
  pattern += "\\*";
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD err = GetLastError();
    // No such folder, an empty one, or a file where the folder would be
    // (ERROR_DIRECTORY).
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY ||
        err == ERROR_INVALID_NAME)
      return folderread::missing;
    *reason = systemtext(err);
    return folderread::failed;
  }
  do {
    if (fd.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      continue;
    regularfile f;
    f.name = fd.cFileName;
    f.size = (static_cast<uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
    f.lastwrite = fd.ftLastWriteTime;
    files->push_back(std::move(f));
  } while (FindNextFileA(h, &fd));
  const DWORD err = GetLastError();
  FindClose(h);
  if (err != ERROR_NO_MORE_FILES) {
    *reason = systemtext(err);
    return folderread::failed;
  }
  return folderread::read;
}
