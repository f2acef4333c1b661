// The copy of a file's data into a snapshot's temporary file (copydata.cpp).
#pragma once

#include <sys/stat.h>

// Moves the data of in (described by st, its status when it was opened) into
// the empty file out, the cheapest way that the file systems allow and the
// hook allows (copyways.h): a clone where source and destination share a
// file system that can share blocks, else copy_file_range, else read and
// write. The last two move only the data regions, so a hole stays a hole.
// False, with errno set, when the data could not all be moved.
bool copydata(int in, const struct stat& st, int out);

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the process. Called before the first copy, this makes
// such a write fail with EFBIG instead, so that one file over the limit
// fails alone.
void ignorefilesizesignal();
