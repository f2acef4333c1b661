#include <cstdlib>
#include <cstring>

#include "util/util.h"

namespace {

// The folder of the running executable, with its trailing separator (so that
// a program in the root gets the root, not the drive-relative "c:"), or null
// when the platform cannot tell.
char* programdir() {
  for (DWORD size = 1024; size <= (1u << 20); size *= 4) {
    char* buf = static_cast<char*>(malloc(size));
    if (!buf)
      return nullptr;
    DWORD n = GetModuleFileNameA(nullptr, buf, size);
    if (n > 0 && n < size) {
      size_t cut = dirpart(buf);
      if (cut == 0)
        break;
      buf[cut] = '\0';
      return buf;
    }
    free(buf);
    // A result equal to the size means the path was cut short: try bigger.
    if (n == 0)
      return nullptr;
  }
  return nullptr;
}

}  // namespace

void setcwdtohomedir(const char* cmdline) {
  char* home = programdir();
  // argv[0] tells only what the starter wrote, so it is the fallback.
  if (!home)
    home = gethomedir(cmdline);
  if (home)
    SetCurrentDirectoryA(home);
  free(home);
}
