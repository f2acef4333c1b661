// Reading a file's last-write time on Windows. The file is opened for reading
// with nothing shared, so a file that someone else has open (being written,
// say) yields no time, and the run counts it as recent.
#include "platform/platform.h"
#include "platform/win32/fileid.h"
#include "platform/win32/listfile.h"

namespace {

// The time of a file that the unshared open found open elsewhere, when that
// file is the list: the run holds it open itself, for the whole run, and a
// list that names itself (by name, or by a pattern over the program folder)
// would else be copied on every run. A handle on the attributes alone is
// granted whatever the sharing, and GetFileTime needs no more.
//
// Another program may hold the list open as well (an editor, say); that is
// not told apart from the run's own handle, and the list then has its time
// as it stands. That is acceptable: the list is the run's own configuration,
// which this run has just read through its own handle, and whatever the
// other program writes into it later gets a newer time that the next run
// sees. Any other file held open still yields no time.
bool ownlisttime(const char* name, FILETIME* write) {
  HANDLE file = openattributes(name);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  fileid id;
  const bool ok = handleidentity(file, &id) && isownlist(id) &&
                  GetFileTime(file, nullptr, nullptr, write) != FALSE;
  CloseHandle(file);
  return ok;
}

}  // namespace

bool lastwritetime(HANDLE, const char* name, FILETIME* write) {
  HANDLE file =
      CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION && ownlisttime(name, write);
  const bool ok = GetFileTime(file, nullptr, nullptr, write) != FALSE;
  CloseHandle(file);
  return ok;
}
