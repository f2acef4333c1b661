// The ways the data copy (copydata.cpp) moves a file's data, and the hook
// through which it learns which ones it may use. The program allows them
// all (copyways.cpp). The POSIX tests link their own definition of the hook
// in place of that one (tests/posix/copyways.cpp), to force a slower way
// where a faster one works and to see which way a copy took; the program
// carries no such knob.
#pragma once

// Tried in this order: a clone that shares the source's blocks (FICLONE, on
// btrfs and XFS), an in-kernel copy (copy_file_range), then read and write
// through a buffer. The first two are Linux's (KESTROW_LINUX). A source
// that reports a size of 0 (empty, or a pseudo-file that has no size) is
// always read and written.
enum copyway : unsigned {
  copyway_clone = 1,
  copyway_range = 2,
  copyway_readwrite = 4,
  copyway_all = 7,
};

// The ways the data copy may use; a copy that none of them can make fails.
unsigned allowedcopyways();

// Told the way that each data copy that succeeded used.
void copywayused(unsigned way);
