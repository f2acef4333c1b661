// Snapshots on Windows. CopyFileA writes into its destination in
// place, so a copy that fails halfway (a full disk, say) would leave the day's
// earlier snapshot cut short. The data goes to a temporary file beside the
// destination instead, which is moved over it only once the copy is whole
// and flushed to stable storage, by a move that returns only once it is on
// the disk itself: after a power cut the snapshot's name never points at data
// that was still in the cache. So each snapshot is in place once staged,
// and there is nothing left to commit.
#include "platform/win32/snapshot.h"

#include <cstring>
#include <string>

#include "platform/tempname.h"
#include "platform/win32/fileid.h"
#include "platform/win32/sweep.h"

snapshotapi snapshotcalls = {::CopyFileA,   ::CreateFileA,        ::FlushFileBuffers,
                             ::MoveFileExA, ::GetFileAttributesA, ::SetFileAttributesA};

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

// Copies src over dst by way of a temporary file: dst is replaced only by the
// whole copy, flushed, or stays as it was.
bool copyover(const char* src, const char* dst) {
  sweepfolderof(dst);
  static unsigned counter = 0;
  std::string tmp;
  for (int tries = 0;; ++tries) {
    tmp = tempname(dst, ++counter);
    if (snapshotcalls.copyfile(src, tmp.c_str(), TRUE))
      break;
    const DWORD err = GetLastError();
    const bool taken = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS;
    if (taken && tries < 16)
      continue;
    // A copy that failed halfway can leave part of the file behind, under a
    // name that was free and so is ours.
    if (!taken)
      discard(tmp);
    return false;
  }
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
  // The source's identity comes from a handle that asks for its attributes
  // alone, so that it is the file the copy reads, and no one else's open or
  // write is refused for it.
  HANDLE h = openattributes(src);
  if (h == INVALID_HANDLE_VALUE)
    return FALSE;
  const bool ok = handleidentity(h, source) && copyover(src, dst);
  const DWORD err = GetLastError();
  CloseHandle(h);
  SetLastError(err);
  return ok ? TRUE : FALSE;
}

BOOL commitsnapshots() {
  // Each stagesnapshot has flushed its copy and moved it through to the disk.
  return TRUE;
}
