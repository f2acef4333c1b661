// Test hooks of the POSIX CopyFileA: which ways of moving a file's data it may
// use, and which one it used. The program itself never calls these.
#pragma once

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

// Limits CopyFileA to the given ways, so that a slower way can be exercised
// where a faster one works; a copy that none of them can make fails. Returns
// the previous set.
unsigned setcopyways(unsigned ways);

// The way the last successful CopyFileA of this process moved its data; 0
// before the first.
unsigned lastcopyway();
