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

// Passes over a UTF-8 byte-order mark (EF BB BF) at the start of the list
// just opened, so that the first line begins after it; any other start is
// left to be read. Only the very start of the file is looked at. False when
// the stream could not be put back to its start, so that the first line may
// come cut short.
bool skipbom(FILE* in);

// Stores a fresh copy of s in *ps (whatever *ps held is not released) and
// returns the length of s.
int streqi(char** ps, const char* s);

// The directory part of the first token of a command line: quotes honoured,
// the last separator of either kind and what follows it dropped. Never null;
// empty when there is no directory part.
char* gethomedir(const char* cmdline);

// Makes the directory of the running executable current. The executable's
// path comes from the platform; only when it cannot tell is the first token
// of cmdline (argv[0]) used, through gethomedir.
void setcwdtohomedir(const char* cmdline);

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

// Creates every directory along filename up to its last separator, and with
// addlastslash set the whole path too. Failures are passed over. filename is
// written during the call and holds its text again on return.
void createdirchain(char* filename, char addlastslash);

// Releases malloc storage; for std::unique_ptr.
struct freedeleter {
  void operator()(void* p) const { free(p); }
};
