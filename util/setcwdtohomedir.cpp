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
      if (cut == 0) {
        free(buf);
        return nullptr;
      }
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

char* findhomedir(const char* cmdline) {
  char* home = programdir();
  // argv[0] tells only what the starter wrote, so it is the fallback.
  return home ? home : gethomedir(cmdline);
}

bool enterhomedir(const char* home) {
  // No folder part at all: started by bare name, from its own folder (a
  // scheduler that found it on PATH would have given its path), so the
  // current folder is the program's. No storage for the path: the same.
  if (!home || home[0] == '\0')
    return true;
  return SetCurrentDirectoryA(home) != FALSE;
}

bool setcwdtohomedir(const char* cmdline) {
  char* home = findhomedir(cmdline);
  const bool made = enterhomedir(home);
  free(home);
  return made;
}
