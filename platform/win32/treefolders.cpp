// A folder of the snapshot tree by itself: GetFileAttributesA tells of a
// folder symbolic link or a junction itself, by its reparse point, rather
// than of where it leads.
#include "platform/platform.h"

folderkind folderkindof(const char* path) {
  const DWORD err = GetLastError();
  const DWORD attrs = GetFileAttributesA(path);
  SetLastError(err);
  if (attrs == INVALID_FILE_ATTRIBUTES)
    return folderkind::unseen;
  return attrs & FILE_ATTRIBUTE_REPARSE_POINT ? folderkind::link : folderkind::plain;
}
