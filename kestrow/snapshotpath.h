// Where a match is found and where its snapshot goes.
#pragma once

#include <string>

#include "platform/platform.h"

// Sets *path to the full path of an entry that a search for line found: the
// line's directory part followed by the entry's name. The string's storage is
// reused, so a scan that builds one path per match in the same string
// allocates only for a path longer than any before it.
void fullpath(const char* line, const char* name, std::string* path);

// The part of a full path that the snapshot tree mirrors: without a drive
// (also one after the prefix "\\?\" or "\\.\", and the "\\?\UNC" of a UNC
// path in that form) or leading separators, with "." and ".." resolved by name (a ".." at the top
// is dropped), joined with the platform's separator. It never climbs out of
// the tree; empty when nothing is left.
std::string relativepart(const char* full);

// The snapshot path of a full path on the UTC day st: "files", the relative
// part, and the date as YYYYMMDD before the last "." of the file's own name
// (appended when the name has none). Empty when the relative part is.
std::string snapshotpath(const char* full, const SYSTEMTIME& st);
