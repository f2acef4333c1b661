// What the folder search (find.cpp) tells the other sources about a search.
#pragma once

#include "platform/posix/win32api.h"

// An open descriptor of the folder that the search (a handle that
// FindFirstFileA returned) reads, for looking path up relative to it
// (fstatat), or AT_FDCWD. Only a search over a folder with an absolute
// pattern has one. When path names an entry directly in that folder, *entry
// is set to the entry's name and the folder's descriptor returned; otherwise
// (also for INVALID_HANDLE_VALUE, or a search of one plain path) *entry is
// path and the result AT_FDCWD. The descriptor belongs to the search and is
// valid only until FindClose.
int searchfolderfd(HANDLE search, const char* path, const char** entry);

struct atpath;
// Where path is to be looked up by a call of the *at family for the search:
// in its open folder when path is an entry of it (searchfolderfd), else as
// a path of its own, reached in steps when it is too long (reachpath, with
// the folder it opens held by *at). Sets *dirfd and *entry; false, with
// errno set, when a folder on the way cannot be reached.
bool reachsearchentry(HANDLE search, const char* path, atpath* at, int* dirfd, const char** entry);

struct stat;
// The status (stat, a link followed) that a search of one plain path read
// when it found path, for a look at that same path through that search
// that would otherwise stat it again; null for any other search or path, or
// when the search found a dangling link. It belongs to the search and is
// valid only until FindClose.
const struct stat* searchstatus(HANDLE search, const char* path);
