// Helpers shared by the sources of the POSIX side of the platform layer, and
// exposed so that tests can check them directly.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include "platform/posix/win32api.h"

// The Win32 error code for an errno value: the one place where they are
// translated.
DWORD win32errorof(int err);

// Records err as the last error of a call about path. A missing entry
// (ENOENT) whose folder is missing too is ERROR_PATH_NOT_FOUND, as on
// Windows; path may be null when that does not matter.
void setlasterrorfromerrno(int err, const char* path);

// Opens path for reading if it is a regular file (or a link to one), with
// its status in *st; -1 with errno set otherwise. Nothing else is ever
// opened for reading, even when the name is swapped for a FIFO or a device
// at any moment (on Linux; elsewhere such an object may be opened without
// blocking, never read).
int openregular(const char* path, struct stat* st);

// Windows wildcard match of one name: "*" any run of characters (also none),
// "?" exactly one character, everything else literal and case-sensitive.
// "*.*" matches every name, as it does on Windows.
bool wildcardmatch(const char* pattern, const char* name);

// A POSIX time as a FILETIME. False when it lies outside what a FILETIME holds.
bool filetimefromtimespec(const struct timespec& ts, FILETIME* ft);

// An open descriptor of the folder that path lies in, for looking path up
// relative to it (fstatat), or AT_FDCWD. There is at most one such folder:
// that of the latest directory search that is still open, and only when its
// pattern was absolute. When path names an entry directly in that folder,
// *entry is set to the entry's name and the folder's descriptor returned;
// otherwise *entry is path and the result AT_FDCWD. The descriptor belongs to
// the search and is valid only until FindClose.
int opensearchfolderfd(const char* path, const char** entry);
