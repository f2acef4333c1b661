// Prints lastwritetime for each argument, one line each: the FILETIME as a
// decimal tick count, or "none". The last-write time tests run it as another
// user, in a process of its own.
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    FILETIME t;
    if (!lastwritetime(INVALID_HANDLE_VALUE, argv[i], &t)) {
      printf("none\n");
    } else {
      printf("%llu\n", static_cast<unsigned long long>(
                           (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime));
    }
  }
  return 0;
}
