// The path of the running executable, from the kernel rather than from
// argv[0], which holds only what the starter wrote (a bare name when started
// through PATH).
#include <unistd.h>

#include <cstring>

#include "platform/posix/flavour.h"
#include "platform/posix/win32api.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <cstdint>
#elif defined(__FreeBSD__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif

DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size) {
  if (module || size == 0)
    return 0;
#if defined(KESTROW_LINUX)
  // readlink does not terminate and truncates silently: a result that fills
  // the buffer may be cut short, which is reported as such.
  ssize_t n = readlink("/proc/self/exe", buf, size);
  if (n <= 0)
    return 0;
  if (static_cast<size_t>(n) >= size) {
    buf[size - 1] = '\0';
    return size;
  }
  buf[n] = '\0';
  return static_cast<DWORD>(n);
#elif defined(__APPLE__)
  uint32_t n = size;
  if (_NSGetExecutablePath(buf, &n) != 0) {
    buf[size - 1] = '\0';
    return size;
  }
  return static_cast<DWORD>(strlen(buf));
#elif defined(__FreeBSD__)
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PATHNAME, -1};
  size_t n = size;
  if (sysctl(mib, 4, buf, &n, nullptr, 0) != 0) {
    buf[size - 1] = '\0';
    return size;
  }
  return static_cast<DWORD>(strlen(buf));
#else
  (void)buf;
  return 0;
#endif
}
