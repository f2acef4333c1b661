// The file utilities the snapshot run is built on. Strings that these
// functions return or store are fresh malloc storage owned by the caller, who
// releases them with free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

// The next line of in (opened "rb"), without its terminator (CR LF, or a lone
// CR, LF or NUL); an empty line as an empty string; null once the list ends.
char* fgetline(FILE* in);

// The next line of a UTF-16 list (opened "rb", standing after its mark), in
// the given byte order, converted to UTF-8; null once the list ends (or a
// read error ends it: ferror tells). CR, LF and NUL code units end a line as
// those bytes do for fgetline, and CR LF is one terminator. A line that is no
// valid UTF-16 (a surrogate without its pair, a code unit that the end of
// the list cuts in half), or that no storage was left to hold, comes as an
// empty string with *invalid set; *invalid is cleared for every other line.
char* fgetline16(FILE* in, bool bigendian, bool* invalid);

// The encodings a list can be in, told by its start.
enum class listencoding {
  bytes,    // no mark, or the UTF-8 mark EF BB BF: lines of bytes (fgetline)
  utf16le,  // FF FE, Notepad's "Unicode" (UTF-16 LE)
  utf16be,  // FE FF, Notepad's "Unicode big endian"
};

// Reads the start of the list just opened and tells its encoding: a UTF-8
// or UTF-16 byte-order mark is passed over, so that the first line begins
// after it; any other start is left to be read as bytes. Only the very start
// of the file is looked at. False when the stream could not be put back to
// its start, so that the first line may come cut short.
bool skiplistmark(FILE* in, listencoding* encoding);

// Passes over a UTF-8 byte-order mark (EF BB BF) at the start of the list
// just opened, so that the first line begins after it; any other start (a
// UTF-16 mark too) is left to be read. False as for skiplistmark.
bool skipbom(FILE* in);

// Reads the next line of a list in the given encoding and stores in *name the
// name the file functions are to take for it (linetofsname for a byte list,
// utf16linetofsname for a UTF-16 one), which the caller frees. False once
// the list ends. *name is null for a line that names no file that could be
// searched for: no valid UTF-16, a name the process code page cannot
// express, or no storage left for it; the files it was meant to name are
// missed.
bool readlistline(FILE* in, listencoding encoding, char** name);

// Stores a fresh copy of s in *ps (whatever *ps held is not released) and
// returns the length of s.
int streqi(char** ps, const char* s);

// The directory part of the first token of a command line: quotes honoured,
// the last separator of either kind and what follows it dropped. Never null;
// empty when there is no directory part.
char* gethomedir(const char* cmdline);

// The directory of the running executable, as setcwdtohomedir goes to it:
// from the platform (with its trailing separator), or where it cannot tell,
// gethomedir of cmdline (empty for a bare name). Null when no storage was
// left for it.
char* findhomedir(const char* cmdline);

// Makes the directory of the running executable current. The executable's
// path comes from the platform; only when it cannot tell is the first token
// of cmdline (argv[0]) used, through gethomedir. When neither tells a folder
// (argv[0] is a bare name), the program was started from its own folder and
// the current folder is taken as it: true, and nothing changes. False when
// the program folder is known but could not be made current (a path too
// long for the call, a folder the user may not enter): the current folder is
// then some other folder, whose list is not the program's.
bool setcwdtohomedir(const char* cmdline);

// The second half of setcwdtohomedir, for a caller that has the folder from
// findhomedir already: makes home current, and takes a null or empty home
// for the current folder, as setcwdtohomedir does.
bool enterhomedir(const char* home);

// The length of the directory part of path: everything up to and including
// its last separator (on Windows also a drive's ":"); 0 for a bare name.
size_t dirpart(const char* path);

// A time that could not be read.
extern const FILETIME FILETIME_none;

int operator==(FILETIME a, FILETIME b);
int operator!=(FILETIME a, FILETIME b);
int operator>=(FILETIME a, FILETIME b);

// The last-write time of a file, or FILETIME_none when it cannot be read
// (missing, unreadable, a directory, held open without sharing on Windows).
// search is the open search that found the file, or INVALID_HANDLE_VALUE
// (see lastwritetime in platform/platform.h).
FILETIME filemodified(HANDLE search, const char* filename);

// Seconds from mod to now, exact to the tick before rounding to a double:
// 864,000,000,000 ticks are exactly 86400 seconds. Negative when mod is later.
double filetimeage(FILETIME mod, FILETIME now);

// Seconds since the file's last write, by the current UTC clock; negative for
// a last write in the future; exactly -1.0 when the time cannot be read.
// search as for filemodified.
double fileage(HANDLE search, const char* filename);

// Whether a file of the given age (as fileage gives it) is due for a
// snapshot: written less than 24 hours (86400 seconds) ago, or at a time that
// could not be read (-1) or lies in the future.
bool isrecent(double age);

// isrecent(fileage(search, filename)), for a run that asks about one file
// after another: *now keeps the latest reading of the clock between the
// calls (FILETIME_none before the first). A file that was 24 hours old or
// older by that reading is not recent without the clock being read again;
// for any other file the clock is read and *now updated. The same answers as
// isrecent(fileage(search, filename)) as long as the clock is not set back
// during the run.
bool isrecentfile(HANDLE search, const char* filename, FILETIME* now);

// Whether no folder of the snapshot path path (relative to the program
// folder) below the tree's top, files itself, is a link (folderkindof). A
// snapshot whose path has one is refused before anything is copied, so that
// no snapshot is written outside the tree. Each folder is looked at once per
// run; a folder that does not exist yet is no link.
bool treefoldersplain(const char* path);

// Creates every directory along filename up to its last separator, and with
// addlastslash set the whole path too. Failures are passed over. filename is
// written during the call and holds its text again on return.
void createdirchain(char* filename, char addlastslash);

// Releases malloc storage; for std::unique_ptr.
struct freedeleter {
  void operator()(void* p) const { free(p); }
};
