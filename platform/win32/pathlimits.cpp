// What the Windows file system can hold: a name of at most 255 characters,
// and, where long paths are not enabled for the process, a full path of at
// most MAX_PATH - 1 (259) characters. Long paths need Windows 10 version 1607
// or later, the manifest's longPathAware and the system's LongPathsEnabled;
// ntdll's RtlAreLongPathsEnabled tells whether all of them hold.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/tempname.h"

namespace {

// The length of n bytes of a name in characters, as the file system counts
// them (UTF-16 code units), from the process code page.
size_t characters(const char* s, size_t n) {
  if (n == 0)
    return 0;
  const int k = MultiByteToWideChar(CP_ACP, 0, s, static_cast<int>(n), nullptr, 0);
  return k > 0 ? static_cast<size_t>(k) : n;
}

bool longpathsenabled() {
  static const bool enabled = [] {
    typedef BOOLEAN(WINAPI * query)();
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    FARPROC f = ntdll ? GetProcAddress(ntdll, "RtlAreLongPathsEnabled") : nullptr;
    return f && reinterpret_cast<query>(reinterpret_cast<void*>(f))() != 0;
  }();
  return enabled;
}

}  // namespace

bool cannotexist(const char* path) {
  // The prefixes of the literal and the device forms are no names.
  const char* p = path;
  if ((strncmp(p, "\\\\?\\", 4) == 0 || strncmp(p, "\\\\.\\", 4) == 0))
    p += 4;
  // A drive's colon is the one a path may hold.
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':')
    p += 2;
  const char* lastsep = nullptr;
  for (const char* q = p; *q; ++q) {
    if (ispathsep(*q))
      lastsep = q;
  }
  const char* name = p;
  for (const char* q = p;; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '\0' || ispathsep(*q)) {
      if (characters(name, static_cast<size_t>(q - name)) > 255)
        return true;
      if (c == '\0')
        break;
      name = q + 1;
      continue;
    }
    if (c < 0x20 || strchr("<>\"|:", c))
      return true;
    // Wildcards count in the last name only.
    if ((c == '*' || c == '?') && lastsep && q < lastsep)
      return true;
  }
  return false;
}

bool snapshotpathfits(const char* path) {
  const char* name = path;
  for (const char* p = path;; ++p) {
    if (ispathsep(*p) || *p == '\0') {
      if (characters(name, static_cast<size_t>(p - name)) > 255)
        return false;
      if (*p == '\0')
        break;
      name = p + 1;
    }
  }
  if (longpathsenabled())
    return true;
  // The snapshot path is relative to the program folder, the current one.
  char cwd[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof cwd, cwd);
  if (n == 0 || n >= sizeof cwd)
    return false;
  const size_t folder = characters(cwd, n) + 1 + characters(path, static_cast<size_t>(name - path));
  const size_t longest = std::max(characters(name, strlen(name)), tempfilenamemax);
  return folder + longest < MAX_PATH;
}
