// Snapshots in batches (snapshotbatch.cpp): a copy is staged, complete under
// a temporary name beside its snapshot (copy.cpp), and put in place with the
// rest of its batch once their data is on stable storage. Exposed so that
// tests can build runs that cross a batch's bounds.
#pragma once

#include <sys/types.h>

#include <string>

// A batch is put in place once it holds this many copies or this many bytes
// (by the sources' sizes), whichever comes first. It bounds the memory, the
// temporary space in use at once and the work a power cut can undo, and the
// flushes per run stay about one per batch.
constexpr unsigned batchfiles = 1000;
constexpr long long batchbytes = 256ll << 20;

// A complete copy under its temporary name tmp in folder, the folder of dst,
// on the file system dev; size is its source's size.
struct stagedcopy {
  std::string tmp, dst, folder;
  dev_t dev = 0;
  long long size = 0;
};

// Copies the regular file src to a temporary file beside dst, with the data,
// permission bits and times of src, and describes it in *staged; with
// durable set, its data is flushed to stable storage first. False, with the
// last error set as CopyFileA sets it, when nothing was staged; then nothing
// is left behind.
bool stagecopy(const char* src, const char* dst, bool durable, stagedcopy* staged);
