// Snapshots on Windows. CopyFileA writes into its destination in
// place, so a copy that fails halfway (a full disk, say) would leave the day's
// earlier snapshot cut short. The data goes to a temporary file beside the
// destination instead, which is moved over it only once the copy is whole
// and flushed to stable storage, by a move that returns only once it is on
// the disk itself: after a power cut the snapshot's name never points at data
// that was still in the cache. So each snapshot is in place once staged,
// and there is nothing left to commit.
//
// CopyFileA reads a source that others may hold open for writing, so a
// writer can change it halfway through the copy. A copy is moved into
// place only when the source's size, last-write time and change time, read
// before it and after it, are the same; else it is discarded and made
// again, as on POSIX (platform/posix/copydata.cpp).
#include "platform/win32/snapshot.h"

#include <cstring>
#include <string>

#include "platform/tempname.h"
#include "platform/win32/fileid.h"
#include "platform/win32/sweep.h"

snapshotapi snapshotcalls = {::CopyFileA,   ::CreateFileA,        ::FlushFileBuffers,
                             ::MoveFileExA, ::GetFileAttributesA, ::SetFileAttributesA,
                             ::Sleep};

namespace {

// A name in the folder of dst that no other file has yet: the temporary file
// is made with CopyFileA's fail-if-exists, and a taken name gives the next.
std::string tempname(const char* dst, unsigned n) {
  const char* name = dst + strlen(dst);
  while (name > dst && !ispathsep(name[-1]) && name[-1] != ':')
    --name;
  return std::string(dst, name) + tempfilename(GetCurrentProcessId(), n);
}

// Removes a temporary file of ours. It is read-only when its source is
// (CopyFileA copies the attributes), and Windows deletes no read-only file.
// The last error stays that of the failure which led here, for the caller.
void discard(const std::string& tmp) {
  const DWORD err = GetLastError();
  snapshotcalls.setfileattributes(tmp.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(tmp.c_str());
  SetLastError(err);
}

// Puts the data of the temporary file tmp on stable storage. FlushFileBuffers
// needs a handle with write access, which Windows refuses on a read-only
// file, and the copy of a read-only source is one: that flag is lifted for
// the flush and put back after it.
bool flushtemp(const std::string& tmp) {
  const DWORD attrs = snapshotcalls.getfileattributes(tmp.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return false;
  const bool readonly = (attrs & FILE_ATTRIBUTE_READONLY) != 0;
  if (readonly && !snapshotcalls.setfileattributes(
                      tmp.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return false;
  HANDLE h = snapshotcalls.createfile(tmp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = h != INVALID_HANDLE_VALUE && snapshotcalls.flushfilebuffers(h);
  DWORD err = GetLastError();
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  if (readonly && !snapshotcalls.setfileattributes(tmp.c_str(), attrs) && ok) {
    ok = false;
    err = GetLastError();
  }
  SetLastError(err);
  return ok;
}

// Copies src to a fresh temporary file beside dst, *tmp. A copy that failed
// halfway is removed.
bool copytotemp(const char* src, const char* dst, std::string* tmp) {
  static unsigned counter = 0;
  for (int tries = 0;; ++tries) {
    *tmp = tempname(dst, ++counter);
    if (snapshotcalls.copyfile(src, tmp->c_str(), TRUE))
      return true;
    const DWORD err = GetLastError();
    const bool taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    if (taken && tries < 16)
      continue;
    // A copy that failed halfway can leave part of the file behind, under a
    // name that was free and so is ours.
    if (!taken)
      discard(*tmp);
    return false;
  }
}

// What a copy must find again after its last byte: the source's size,
// last-write time and change time, which every write, truncation and change
// of attributes moves.
struct sourcestate {
  LONGLONG size, lastwrite, change;
};

bool readstate(HANDLE h, sourcestate* s) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard))
    return false;
  s->size = standard.EndOfFile.QuadPart;
  s->lastwrite = basic.LastWriteTime.QuadPart;
  s->change = basic.ChangeTime.QuadPart;
  return true;
}

bool sametimes(const sourcestate& a, const sourcestate& b) {
  return a.lastwrite == b.lastwrite && a.change == b.change;
}

// A copy made again, after one met a writer, counts only when the source is
// still as it was after this pause: a writer may stand between two of its
// writes (a truncation done, the new data not yet written), where the copy
// of a file that holds still is quickly made.
constexpr DWORD settlemilliseconds = 10;

// Copies the source, open as h for its attributes, to a temporary file
// beside dst, *tmp, as one version of it: the copy is made again while the
// source changes during it, up to copyattempts in all. FALSE when no copy
// was kept, with ERROR_BUSY when the source changed during every one.
bool copyheldstill(HANDLE h, const char* src, const char* dst, std::string* tmp) {
  sourcestate before = {};
  if (!readstate(h, &before))
    return false;
  // The first reading with the times that before has: under one set of
  // times a file has one size once its change is done.
  sourcestate first = before;
  for (int attempt = 1;; ++attempt) {
    if (!copytotemp(src, dst, tmp))
      return false;
    sourcestate after = {};
    bool read = readstate(h, &after);
    bool still =
        read && sametimes(before, after) && before.size == after.size && first.size == after.size;
    if (still && attempt > 1) {
      snapshotcalls.sleep(settlemilliseconds);
      read = readstate(h, &after);
      still = read && sametimes(before, after) && before.size == after.size;
    }
    if (still)
      return true;
    discard(*tmp);
    if (!read)
      return false;
    if (attempt == copyattempts) {
      SetLastError(ERROR_BUSY);
      return false;
    }
    if (!sametimes(before, after))
      first = after;
    before = after;
  }
}

// Copies the source, open as h for its attributes, over dst by way of a
// temporary file: dst is replaced only by the whole copy of one version of
// the source, flushed, or stays as it was.
bool copyover(HANDLE h, const char* src, const char* dst) {
  sweepfolderof(dst);
  std::string tmp;
  if (!copyheldstill(h, src, dst, &tmp))
    return false;
  if (!flushtemp(tmp)) {
    discard(tmp);
    return false;
  }
  const DWORD move = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (snapshotcalls.movefileex(tmp.c_str(), dst, move))
    return true;
  // Windows replaces no read-only file, and a snapshot of a read-only source
  // is one. Only that flag is lifted, and it is put back if the move still
  // fails.
  DWORD err = GetLastError();
  const DWORD attrs = snapshotcalls.getfileattributes(dst);
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) &&
      !(attrs & FILE_ATTRIBUTE_DIRECTORY) &&
      snapshotcalls.setfileattributes(dst, attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    if (snapshotcalls.movefileex(tmp.c_str(), dst, move))
      return true;
    err = GetLastError();
    snapshotcalls.setfileattributes(dst, attrs);
  }
  SetLastError(err);
  discard(tmp);
  return false;
}

}  // namespace

BOOL stagesnapshot(const char* src, const char* dst, fileid* source) {
  // The source's identity, and the state that each copy must find
  // unchanged, come from a handle that asks for its attributes alone, so
  // that it is the file the copy reads, and no one else's open or write is
  // refused for it.
  HANDLE h = openattributes(src);
  if (h == INVALID_HANDLE_VALUE)
    return FALSE;
  const bool ok = handleidentity(h, source) && copyover(h, src, dst);
  const DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return ok ? TRUE : FALSE;
}

BOOL commitsnapshots() {
  // Each stagesnapshot has flushed its copy and moved it through to the disk.
  return TRUE;
}
