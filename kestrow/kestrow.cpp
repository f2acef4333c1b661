// kestrow: keeps a dated copy of every listed file written in the last 24
// hours. Started once a day, it reads files.txt beside its executable and
// copies each recent match into the snapshot tree files/ there. It prints
// nothing; the exit status tells a scheduler what happened:
//   0  every snapshot it tried was written and is on stable storage (also
//      when nothing was recent)
//   1  the program folder could not be made current, or files.txt there
//      could not be opened or is no regular file; nothing was done
//   2  at least one snapshot that was due could not be written or flushed to
//      stable storage, or a folder or the list could not be read whole, so
//      some may have been missed
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kestrow/snapshotnames.h"
#include "kestrow/snapshotpath.h"
#include "platform/tempname.h"
#include "util/util.h"

namespace {

// What one run keeps from one match to the next. One path buffer and one
// reading of the clock serve every match, so a match that is not recent
// costs no allocation and, most of the time, no look at the clock: its stat
// is all it costs.
struct runstate {
  std::string filestr;           // the full path of the current match
  FILETIME now = FILETIME_none;  // the latest reading of the clock
  snapshotnames written;         // the snapshots staged so far, by path
};

// Takes a snapshot of one match of the search, if it is recent. False when
// a snapshot was due and could not be written.
bool handlematch(runstate* run, HANDLE search, const char* line, const char* name) {
  std::string& filestr = run->filestr;
  fullpath(line, name, &filestr);
  if (!isrecentfile(search, filestr.c_str(), &run->now))
    return true;
  SYSTEMTIME st;
  GetSystemTime(&st);
  std::string to = snapshotpath(filestr.c_str(), st);
  // A snapshot the file system cannot hold, or one whose path leads through
  // a link out of the tree, is refused before any of its data is copied.
  if (to.empty() || !snapshotpathfits(to.c_str()) || !treefoldersplain(to.c_str()))
    return false;
  // The first snapshot the run writes under a path stays: the same file
  // reached again has its snapshot already, and another file that the tree
  // mirrors to the same path (by a ".." behind a link, say) is not written
  // over it.
  if (const fileid* first = snapshotsource(run->written, to)) {
    fileid id;
    return fileidentity(search, filestr.c_str(), &id) && samefile(id, *first);
  }
  // After the first day a snapshot's folders exist already, so they are made
  // only when the copy finds one missing; then the copy is tried once more.
  // Any other failure (a full disk, say) would only fail again.
  fileid source;
  bool staged = stagesnapshot(filestr.c_str(), to.c_str(), &source);
  if (!staged && GetLastError() == ERROR_PATH_NOT_FOUND) {
    createdirchain(&to[0], 0);
    staged = stagesnapshot(filestr.c_str(), to.c_str(), &source);
  }
  if (staged)
    recordsnapshot(&run->written, to, source);
  return staged;
}

// Whether a search of line that found nothing failed only because the line
// names nothing: no such folder or entry, a file where the line has a folder
// (Windows may say ERROR_DIRECTORY for "notes.txt\*"), or no name the file
// system could hold. A line that is too long or ill-formed for the system
// calls (ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME) names nothing only
// when no file could have it; a long path of names that fit may hold a file
// that is due, which Windows without long paths cannot reach. Anything else
// (no right to read the folder, an I/O error, no descriptor or memory left)
// may hide files that were due too.
bool namesnothing(DWORD err, const char* line) {
  if (err == ERROR_FILENAME_EXCED_RANGE || err == ERROR_INVALID_NAME)
    return cannotexist(line);
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY;
}

}  // namespace

int main(int argc, char** argv) {
  // Elsewhere than in the program folder, files.txt would be another
  // folder's list, and its snapshots would land in that folder.
  if (!setcwdtohomedir(argc > 0 && argv[0] ? argv[0] : ""))
    return 1;
  FILE* in = openlist("files.txt");
  if (!in)
    return 1;
  runstate run;
  listencoding encoding;
  bool failed = !skiplistmark(in, &encoding);
  char* name;
  while (readlistline(in, encoding, &name)) {
    std::unique_ptr<char, freedeleter> line(name);
    char* const str = line.get();
    // The line could not be made a name to search for (no valid UTF-16, a
    // character the code page lacks, no memory left): the files it names
    // are missed.
    if (!str) {
      failed = true;
      continue;
    }
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA(str, &fd);
    if (h == INVALID_HANDLE_VALUE) {
      if (!namesnothing(GetLastError(), str))
        failed = true;
      continue;
    }
    do {
      // Folders are not descended into; devices, FIFOs and sockets have
      // nothing to snapshot and could block a reader.
      if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        continue;
      // A run's own temporary files, in a folder of the snapshot tree that a
      // line lists, are no versions of anything.
      if (istempfilename(fd.cFileName))
        continue;
      if (!handlematch(&run, h, str, fd.cFileName))
        failed = true;
    } while (FindNextFileA(h, &fd));
    // A search that stops before its end may have left files unseen.
    if (GetLastError() != ERROR_NO_MORE_FILES)
      failed = true;
    FindClose(h);
  }
  // A read error ends the list early: the lines after it were never seen.
  if (ferror(in))
    failed = true;
  fclose(in);
  // The copies still staged go in place once their data is on stable
  // storage, and then every snapshot name of the run is made durable.
  if (!commitsnapshots())
    failed = true;
  return failed ? 2 : 0;
}
