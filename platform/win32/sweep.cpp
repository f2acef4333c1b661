// Removing the temporary files that killed runs left behind. A run writes
// each snapshot to a temporary file beside it (platform/tempname.h) and moves
// it over the snapshot once whole; a run stopped in between (killed, a power
// cut) leaves that file, and nothing else would ever remove it.
//
// A file's process is judged by its id on this machine alone. The POSIX
// sweep also asks the lock that live runs hold on the snapshot tree
// (platform/posix/runlock.h), since a run in another pid namespace or on
// another machine that shares the program folder has an id that means
// nothing here; this one takes and asks no such lock. A run on another
// machine that keeps the program folder on the same share can therefore
// lose a copy under way to this sweep (Windows deletes no file while it is
// open, but the copy closes and opens its file between its steps), and that
// snapshot fails alone.
#include "platform/win32/sweep.h"

#include <cstdint>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/tempname.h"

namespace {

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Whether a process runs under the id pid. An id that names no process
// fails with ERROR_INVALID_PARAMETER; a process that we may not open runs
// all the same. One that has ended while someone still holds a handle to it
// keeps its id until the last handle goes, but it runs no more.
bool processruns(DWORD pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h)
    return GetLastError() != ERROR_INVALID_PARAMETER;
  const bool runs = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return runs;
}

// The folder part of path, with its separator ("" for a bare name).
std::string folderof(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (ispathsep(*p) || *p == ':')
      name = p + 1;
  }
  return std::string(path, name);
}

}  // namespace

// A temporary file's age is told by the later of its creation time and its
// last-write time. CopyFileA gives the file its source's last-write time,
// which may be old (a file held open is copied whatever its age), but the
// creation time is the copy's own.
void sweepfolderof(const char* dst) {
  static std::set<std::string> swept;
  const std::string folder = folderof(dst);
  if (!swept.insert(folder).second)
    return;
  const DWORD err = GetLastError();
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + tempfileprefix + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD self = GetCurrentProcessId();
    FILETIME nowft;
    GetSystemTimeAsFileTime(&nowft);
    const uint64_t now = ticks(nowft);
    do {
      uint32_t pid = 0;
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !tempfilepid(fd.cFileName, &pid) ||
          pid == self)
        continue;
      const uint64_t made = ticks(fd.ftCreationTime), written = ticks(fd.ftLastWriteTime);
      if (!staletempfile(processruns(pid), made > written ? made : written, now))
        continue;
      // It is read-only when its source was (CopyFileA copies the
      // attributes), and Windows deletes no read-only file. A file that
      // stays (held open by a process that hangs) keeps its attributes.
      const std::string path = folder + fd.cFileName;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!DeleteFileA(path.c_str()))
        SetFileAttributesA(path.c_str(), fd.dwFileAttributes);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  SetLastError(err);
}
