// The snapshots kestrow has kept of one file: where they are and which of
// the names there are theirs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// One snapshot of a file.
struct version {
  std::string date;             // the UTC day of the run that wrote it, YYYYMMDD from its name
  uint64_t size = 0;            // in bytes
  FILETIME lastwrite = {0, 0};  // the file's last-write time, which the snapshot keeps
  std::string path;             // the snapshot's absolute path
};

enum class versionsfound {
  some,    // at least one version
  none,    // no version: no snapshot folder, or none of its names is one
  failed,  // the snapshot folder exists but could not be read; reason says why
};

// The versions of the file that path names as a line of files.txt would
// name it (absolute, or relative to the program folder, which is the
// current folder), newest first, into *versions. home is the program
// folder's absolute path, which the snapshots' paths start with. Only
// regular files whose names are snapshot names of the file (snapshotdate)
// count: no folder, no link, no name that merely looks like one. A snapshot
// folder reached through a link below files/ holds none: kestrow writes no
// snapshot through one.
versionsfound findversions(const char* path, const std::string& home,
                           std::vector<version>* versions, std::string* reason);
