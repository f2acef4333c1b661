// Helpers shared by the POSIX side of the platform layer, and exposed so that
// tests can check them directly.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include "platform/posix/win32.h"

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

// The last-write time of a regular file (or a link to one) that we may read,
// without opening it: one stat, and a permission check only when the mode
// bits do not already show that our own file is readable by us. False for a
// directory, a FIFO, a device, a socket, a missing or an unreadable file. The
// effective user is looked up once per process.
bool readablefiletime(const char* name, FILETIME* write);

// When path names an entry of the folder that the latest open directory
// search reads (one given by an absolute pattern), the folder's descriptor,
// with *entry set to the entry's name; else AT_FDCWD, with *entry set to path.
int searchfolder(const char* path, const char** entry);

// The ways CopyFileA moves a file's data, tried in this order: a clone that
// shares the source's blocks (FICLONE, on btrfs and XFS), an in-kernel copy
// (copy_file_range), then read and write through a buffer. A source that
// reports a size of 0 (empty, or a pseudo-file that has no size) is always
// read and written.
enum copyway : unsigned {
  copyway_clone = 1,
  copyway_range = 2,
  copyway_readwrite = 4,
  copyway_all = 7,
};

// For tests: limits CopyFileA to the given ways, so that a slower way can be
// exercised where a faster one works; a copy that none of them can make
// fails. Returns the previous set.
unsigned setcopyways(unsigned ways);

// The way the last successful CopyFileA of this process moved its data; 0
// before the first.
unsigned lastcopyway();
