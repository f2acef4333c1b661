// A snapshot's copy in a temporary file beside it (tempfile.cpp), complete,
// before it is put in place (snapshot.cpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/platform.h"

// A complete copy under its temporary name tmp in folder, the folder of dst,
// on the file system dev; size is its source's size, source the source's
// identity.
struct tempcopy {
  std::string tmp, dst, folder;
  dev_t dev = 0;
  long long size = 0;
  fileid source;
};

// Copies the regular file src into a temporary file beside dst, with the
// data, permission bits and times of one version of src (a copy that met a
// writer is made again; when src changed during each of copyattempts
// copies, none is made), and describes it in *copy; with
// flush set, its data is on stable storage before it gets its name. The
// temporary files that killed runs left in that folder are swept first
// (sweep.h). False, with the last error set in the codes the run tells
// apart, when no copy was made; then nothing is left behind.
bool copytotemp(const char* src, const char* dst, bool flush, tempcopy* copy);
