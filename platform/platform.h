// The platform the program is written against: the Win32 names, the path
// rules, and the few operations that each platform does its own way. On
// Windows the Win32 names come from <windows.h> (through
// platform/win32/win32.h); everywhere else our own POSIX layer
// (platform/posix/) provides the same operations with the behaviour the
// program relies on. This block is the one place where the two differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32.h"

// The separator the program writes into paths it builds.
constexpr char PATH_SEP = '\\';

// True for a character that separates path components (Win32 also accepts
// the forward slash).
inline bool ispathsep(char c) {
  return c == '\\' || c == '/';
}

// The length of a path's drive part: 2 for "c:..." ("c:plan.txt" lies in the
// current directory of drive c:), else 0.
inline size_t drivepart(const char* path) {
  return path[0] != '\0' && path[1] == ':' ? 2 : 0;
}

// The length of the part of a path that names where its folders are rather
// than a folder: the drive part, and in the two prefixed forms of a path,
// "\\?\" (taken literally, which also lifts the 259-character limit) and
// "\\.\" (the device namespace), the prefix with its drive ("\\?\c:", 6)
// or with its "UNC" ("\\?\UNC", 7; "host\share" follows as in
// "\\host\share"). Any other name after a prefix ("\\?\Volume{...}") is
// not taken as a root.
inline size_t rootpart(const char* path) {
  if (ispathsep(path[0]) && ispathsep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      ispathsep(path[3])) {
    const char* p = path + 4;
    if (p[0] != '\0' && p[1] == ':')
      return 6;
    if ((p[0] == 'U' || p[0] == 'u') && (p[1] == 'N' || p[1] == 'n') &&
        (p[2] == 'C' || p[2] == 'c') && (p[3] == '\0' || ispathsep(p[3])))
      return 7;
  }
  return drivepart(path);
}

// A line of the list as the ANSI file functions are to take it. Where the
// process code page is UTF-8 (kestrow.manifest asks for it, and Windows 10
// version 1903 and later grant it), a line that is no valid UTF-8 was saved
// in the system's legacy ANSI code page by an older editor, and is converted
// to UTF-8; every other line, and every line where the process code page is
// not UTF-8, is the line itself. Takes line (malloc storage) and returns
// the one to use, which the caller frees; null, with line freed, when no
// storage was left for the conversion.
char* linetofsname(char* line);

// A line of a UTF-16 list, converted to UTF-8 (fgetline16), as the ANSI file
// functions are to take it: the line itself where the process code page is
// UTF-8; elsewhere the line in the process code page, and null (with line
// freed) when a character of it has no exact form there, since a name with
// another character in its place could name another file. Null too when no
// storage was left. Takes line (malloc storage); the caller frees the result.
char* utf16linetofsname(char* line);

// A path in the form under which the file system tells paths apart: names
// on Windows are compared without regard to case, so two paths that differ
// only in case are one file there.
std::string pathkey(const std::string& path);

// The next byte of the list's stream (fgetc). The Windows C runtime's own
// stream functions are what it has.
inline int listgetc(FILE* in) {
  return fgetc(in);
}
#else
#include "platform/posix/win32api.h"

constexpr char PATH_SEP = '/';

inline bool ispathsep(char c) {
  return c == '/';
}

// POSIX paths have no drives: ":" is an ordinary character.
inline size_t drivepart(const char*) {
  return 0;
}

// Nor roots: "\\?\c:\x" is a name of the folder "/" like any other.
inline size_t rootpart(const char*) {
  return 0;
}

// POSIX file names are bytes: a line names what its bytes name.
inline char* linetofsname(char* line) {
  return line;
}

// POSIX names are bytes, and UTF-8 is what a name in another script is
// written as: a line of a UTF-16 list names what its UTF-8 names.
inline char* utf16linetofsname(char* line) {
  return line;
}

// POSIX names are compared byte by byte.
inline const std::string& pathkey(const std::string& path) {
  return path;
}

// The next byte of the list's stream (fgetc), taken from its buffer without
// the stream's lock: a run reads its list from one thread, and so a byte
// costs no call of the C library, only a refill of the buffer does.
inline int listgetc(FILE* in) {
  return getc_unlocked(in);
}
#endif

// Opens the list file for reading as bytes ("rb"). Null when it cannot be
// opened or is no regular file (or link to one): a folder, a FIFO, a device
// or a socket is refused without blocking and without being read.
FILE* openlist(const char* name);

// A file's identity: two names with the same one name the same file. A
// device and an inode on POSIX; a volume's serial number and a file index on
// Windows.
struct fileid {
  uint64_t volume = 0, index = 0;
};

inline bool samefile(const fileid& a, const fileid& b) {
  return a.volume == b.volume && a.index == b.index;
}

// Whether the file system can hold a snapshot at path, relative to the
// program folder, and the temporary file it is written to beside it: every
// name within the name limit, and the whole path within the path limit that
// the system calls take (on Windows without long paths; POSIX reaches a
// longer path in steps). A snapshot that cannot be held is refused before
// any of its data is copied.
bool snapshotpathfits(const char* path);

// Whether no file can have the path: a name in it (what lies between
// separators) is longer than the file system's name limit, or holds a
// character that no name holds where it stands (a wildcard before the last
// name; on Windows also < > " | and control characters, or a ':' past the
// drive). A path whose names all fit may exist, however long it is.
bool cannotexist(const char* path);

// What the folder path is by itself, not following it when it is a link:
// unseen when it cannot be looked at (missing, an I/O error, no right to),
// link for a symbolic link on POSIX or a reparse point (a symbolic link, a
// junction, a mount point) on Windows, plain otherwise. The last error (and
// on POSIX errno) is left as it was.
enum class folderkind { unseen, plain, link };
folderkind folderkindof(const char* path);

// A snapshot is made in two steps: stagesnapshot writes the copy, and
// commitsnapshots, once at the end of the run, makes sure that every copy
// staged is in place and on stable storage. Whatever happens in between, a
// power cut included, an existing dst is replaced only by a complete copy
// whose data is on stable storage, and stays as it was when the copy fails.
//
// stagesnapshot copies src to a temporary file beside dst, with the
// source's last-write time, and sets *source to the identity of the file it
// copied; FALSE when dst will not be written (with the last error
// ERROR_PATH_NOT_FOUND when a folder of dst is missing).
// When it returns TRUE:
//   - Windows: the copy is in place, its data and its name flushed to disk.
//   - Linux: a day's snapshot that provably holds the source's current
//     content already is kept as it is (platform/posix/unchanged.cpp), and
//     only its folders are flushed at the end of the run. Otherwise the copy
//     waits for its batch (up to 10,000 copies or 256 MiB, and no more than
//     the run's descriptors let it hold open), unnamed and open where it can
//     be, else under a temporary name: once the batch is full, one syncfs
//     makes the data of all its copies durable, and each is linked to its
//     final name, or renamed over the snapshot it replaces. A run of at most
//     a few copies flushes each one (fdatasync) and its folders instead. A
//     batch put in place here costs its snapshots, not this one's result,
//     when it fails; commitsnapshots reports it.
//   - other POSIX systems: the copy's data is flushed (fsync) before it is
//     given its temporary name, and it waits for its batch too; a batch is
//     renamed into place and then each folder that changed is flushed.
BOOL stagesnapshot(const char* src, const char* dst, fileid* source);

// Puts every copy still staged in place and makes the names of all the
// snapshots staged durable: once it returns TRUE, each of them survives a
// power cut. FALSE when a staged copy, of this batch or of one put in place
// earlier, could not be flushed or put in place (its snapshot stays as it
// was), or the names could not be flushed; the last error then says why one
// of them failed. On Windows, where each snapshot
// is in place once staged, it has nothing left to do. Called once, at the
// end of the run.
BOOL commitsnapshots();

// The last-write time of the file name, as the snapshot run may use it: false
// for anything that is not a regular file we may read (a directory, a
// device, a missing file) and, on Windows, for a file that someone else
// holds open, since it is opened with nothing shared. POSIX has no share
// modes, and there the time is read without opening the file. search is the
// handle of the open search (FindFirstFileA) that found name, or
// INVALID_HANDLE_VALUE for a name from no search: on POSIX an entry of the
// folder that the search reads is looked up relative to that open folder,
// at the cost of one stat. Windows has no use for it.
bool lastwritetime(HANDLE search, const char* name, FILETIME* write);

// The identity of the file name (a link is followed), into *id; false when
// it cannot be told (the file is gone, say). search is as for lastwritetime.
bool fileidentity(HANDLE search, const char* name, fileid* id);

// What kestrow-versions asks of the platform besides the above (its sources
// are built into that program alone: versions/CMakeLists.txt).

// A regular file of a folder, as regularfiles finds it.
struct regularfile {
  std::string name;
  uint64_t size = 0;
  FILETIME lastwrite = {0, 0};
};

// How a folder's regular files could be read.
enum class folderread {
  read,     // read to its end
  missing,  // no such folder, or something that is no folder in its place
  failed,   // it exists but could not be read (no right to, an I/O error)
};

// Appends to *files the regular files of folder, each with its size and
// last-write time ({0, 0} when it cannot be told): no folder, device, FIFO
// or socket, and no symbolic link (on Windows no reparse point) whatever it
// points to. The links are never followed. When the folder could not be
// read, *reason says why, in the system's words.
folderread regularfiles(const char* folder, std::vector<regularfile>* files, std::string* reason);

// The local time (the time zone the system or TZ sets, with its daylight
// saving time at that moment) of a UTC time; false when it cannot be told.
bool localtimeof(FILETIME utc, SYSTEMTIME* local);
