// Opening the list. Windows opens no folder as a stream, and a pipe or a
// device needs a name of its own (\\.\...), so the plain open serves. The
// identity of the file opened is kept for the age test (listfile.h).
#include <io.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/win32/fileid.h"
#include "platform/win32/listfile.h"

namespace {

bool listknown = false;
fileid listid;

}  // namespace

FILE* openlist(const char* name) {
  FILE* f = fopen(name, "rb");
  if (f) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    // A file system that numbers no files (some network servers give every
    // file index 0) cannot tell the list from another file: there the list
    // stays unknown, and a held file keeps counting as recent.
    listknown = h != INVALID_HANDLE_VALUE && handleidentity(h, &listid) && listid.index != 0;
  }
  return f;
}

bool isownlist(const fileid& id) {
  return listknown && samefile(listid, id);
}
