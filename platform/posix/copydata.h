// The copy of a file's data into a snapshot's temporary file (copydata.cpp).
#pragma once

#include <sys/stat.h>

// Moves the data of in (described by st, its status when it was opened) into
// the empty file out, the cheapest way that the file systems allow and the
// hook allows (copyways.h): a clone where source and destination share a
// file system that can share blocks, else copy_file_range, else read and
// write. The last two move only the data regions, so a hole stays a hole.
// outdev is the device of out's file system: a clone that a pair of file
// systems refused is not tried again between them. False, with errno set,
// when the data could not all be moved.
bool copydata(int in, const struct stat& st, int out, dev_t outdev);

// How many copies of a file that changed while it was read are made, in
// all, before its snapshot is given up.
constexpr int copyattempts = 3;

// Moves the data of in into the empty file out (on outdev) as copydata does, as a copy
// of one version of the file: *st is in's status from before the first
// byte, and an fstat of in after the last byte must find the same size,
// last-write time and status-change time, else the copy met a writer and
// may be torn. Such a copy is made again from the start, into out emptied,
// up to copyattempts in all, each checked against the status that the check
// before it read. On success *st is the status of the version that out
// holds. False, with errno set, when the data could not be moved, and with
// EBUSY when the file changed during every attempt.
bool copyheldstill(int in, struct stat* st, int out, dev_t outdev);

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose
// default action ends the process. Called before the first copy, this makes
// such a write fail with EFBIG instead, so that one file over the limit
// fails alone.
void ignorefilesizesignal();
