// Replacing a snapshot on Windows. CopyFileA writes into its destination in
// place, so a copy that fails halfway (a full disk, say) would leave the day's
// earlier snapshot cut short. The data goes to a temporary file beside the
// destination instead, which is moved over it only once the copy is whole.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/win32/sweep.h"

namespace {

// A name in the folder of dst that no other file has yet: the temporary file
// is made with CopyFileA's fail-if-exists, and a taken name gives the next.
std::string tempname(const char* dst, unsigned n) {
  const char* name = dst + strlen(dst);
  while (name > dst && !ispathsep(name[-1]) && name[-1] != ':')
    --name;
  char tail[64];
  snprintf(tail, sizeof tail, ".kestrow-tmp-%lu-%u",
           static_cast<unsigned long>(GetCurrentProcessId()), n);
  return std::string(dst, name) + tail;
}

// Removes a temporary file of ours. It is read-only when its source is
// (CopyFileA copies the attributes), and Windows deletes no read-only file.
// The last error stays that of the failure which led here, for the caller.
void discard(const std::string& tmp) {
  const DWORD err = GetLastError();
  SetFileAttributesA(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(tmp.c_str());
  SetLastError(err);
}

}  // namespace

BOOL copyover(const char* src, const char* dst) {
  sweepfolderof(dst);
  static unsigned counter = 0;
  std::string tmp;
  for (int tries = 0;; ++tries) {
    tmp = tempname(dst, ++counter);
    if (CopyFileA(src, tmp.c_str(), TRUE))
      break;
    const DWORD err = GetLastError();
    const bool taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    if (taken && tries < 16)
      continue;
    // A copy that failed halfway can leave part of the file behind, under a
    // name that was free and so is ours.
    if (!taken)
      discard(tmp);
    return FALSE;
  }
  if (MoveFileExA(tmp.c_str(), dst, MOVEFILE_REPLACE_EXISTING))
    return TRUE;
  // Windows replaces no read-only file, and a snapshot of a read-only source
  // is one. Only that flag is lifted, and it is put back if the move still
  // fails.
  DWORD err = GetLastError();
  const DWORD attrs = GetFileAttributesA(dst);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
      !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
      SetFileAttributesA(dst, attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (MoveFileExA(tmp.c_str(), dst, MOVEFILE_REPLACE_EXISTING))
      return TRUE;
    err = GetLastError();
    SetFileAttributesA(dst, attrs);
  }
  SetLastError(err);
  discard(tmp);
  return FALSE;
}
