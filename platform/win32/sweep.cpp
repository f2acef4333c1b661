// Removing the temporary files that killed runs left behind. A run writes
// each snapshot to .kestrow-tmp-<pid>-<n> beside it and moves it over the
// snapshot once whole; a run stopped in between (killed, a power cut) leaves
// that file, and nothing else would ever remove it.
#include "platform/win32/sweep.h"

#include <cstring>
#include <set>
#include <string>

namespace {

const char prefix[] = ".kestrow-tmp-";

// 24 hours in FILETIME ticks: longer than any run takes.
constexpr uint64_t maxage = 864000000000ull;

uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Reads the decimal number at *s, up to stop, into *value; false when there
// is no digit, any other character, or more than fits.
bool decimal(const char** s, char stop, uint64_t limit, uint64_t* value) {
  const char* p = *s;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > limit)
      return false;
  }
  if (p == *s || *p != stop)
    return false;
  *s = p;
  *value = v;
  return true;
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

bool tempfilepid(const char* name, DWORD* pid) {
  if (strncmp(name, prefix, sizeof prefix - 1) != 0)
    return false;
  const char* p = name + sizeof prefix - 1;
  uint64_t id = 0, n = 0;
  // No run is process 0, the system's idle process.
  if (!decimal(&p, '-', 0xFFFFFFFFu, &id) || id == 0)
    return false;
  ++p;
  if (!decimal(&p, '\0', 0xFFFFFFFFu, &n))
    return false;
  *pid = static_cast<DWORD>(id);
  return true;
}

bool staletempfile(bool pidinuse, uint64_t newest, uint64_t now) {
  return !pidinuse || (now > newest && now - newest > maxage);
}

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
  HANDLE h = FindFirstFileA((folder + prefix + "*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    const DWORD self = GetCurrentProcessId();
    FILETIME nowft;
    GetSystemTimeAsFileTime(&nowft);
    const uint64_t now = ticks(nowft);
    do {
      DWORD pid = 0;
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
