// kestrow: keeps a dated copy of every listed file written in the last 24
// hours. Started once a day, it reads files.txt beside its executable and
// copies each recent match into the snapshot tree files/ there. It prints
// nothing; the exit status tells a scheduler what happened:
//   0  every snapshot it tried was written (also when nothing was recent)
//   1  files.txt could not be opened; nothing was done
//   2  the list was read, but at least one snapshot could not be written
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kestrow/snapshotpath.h"
#include "util/util.h"

namespace {

// Takes a snapshot of one match, if it is recent. False when a snapshot was
// due and could not be written.
bool handlematch(const char* line, const char* name) {
  const std::string filestr = fullpath(line, name);
  if (!isrecent(fileage(filestr.c_str())))
    return true;
  SYSTEMTIME st;
  GetSystemTime(&st);
  std::string to = snapshotpath(filestr.c_str(), st);
  if (to.empty())
    return false;
  // After the first day a snapshot's folders exist already, so they are made
  // only when the copy finds one missing; then the copy is tried once more.
  if (copyover(filestr.c_str(), to.c_str()))
    return true;
  createdirchain(&to[0], 0);
  return copyover(filestr.c_str(), to.c_str()) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  setcwdtohomedir(argc > 0 && argv[0] ? argv[0] : "");
  FILE* in = fopen("files.txt", "rb");
  if (!in)
    return 1;
  bool failed = false;
  while (char* str = fgetline(in)) {
    std::unique_ptr<char, freedeleter> line(str);
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(str, &fd);
    if (h == INVALID_HANDLE_VALUE)
      continue;
    do {
      // Folders are not descended into; devices, FIFOs and sockets have
      // nothing to snapshot and could block a reader.
      if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        continue;
      if (!handlematch(str, fd.cFileName))
        failed = true;
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  fclose(in);
  return failed ? 2 : 0;
}
