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

// The snapshot paths of a full path, taken apart around their date: the
// folder they lie in ("files" and the folders of the relative part), the
// file's own name up to its last "." (stem), and from that "." on
// (extension, with its dot; empty for a name without one). The snapshot of
// a day is folder, the separator, stem, ".", the date as YYYYMMDD and
// extension: "plan" and ".txt" for plan.txt, "README" and "" for README,
// "" and ".profile" for .profile.
struct snapshotparts {
  std::string folder, stem, extension;
};

// Sets *parts for the full path; false, with *parts as it was, when the
// relative part is empty.
bool splitsnapshotpath(const char* full, snapshotparts* parts);

// Whether name, an entry of the folder parts.folder, is the name of one of
// the snapshots: stem, ".", exactly eight digits and extension, nothing
// more or less. Then *date is set to the eight digits. Names are compared
// as the file system tells them apart (pathkey): on Windows without regard
// to case.
bool snapshotdate(const std::string& name, const snapshotparts& parts, std::string* date);

// The snapshot path of a full path on the UTC day st: "files", the relative
// part, and the date as YYYYMMDD before the last "." of the file's own name
// (appended when the name has none). Empty when the relative part is.
std::string snapshotpath(const char* full, const SYSTEMTIME& st);
