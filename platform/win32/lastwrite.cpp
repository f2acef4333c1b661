// Reading a file's last-write time on Windows. The file is opened for reading
// with nothing shared, so a file that someone else has open (being written,
// say) yields no time, and the run counts it as recent.
#include "platform/platform.h"

bool lastwritetime(HANDLE, const char* name, FILETIME* write) {
  HANDLE file =
      CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  const bool ok = GetFileTime(file, nullptr, nullptr, write) != FALSE;
  CloseHandle(file);
  return ok;
}
