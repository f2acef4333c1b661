// A snapshot's copy in a temporary file beside it (tempfile.cpp), complete,
// before it is put in place (snapshot.cpp).
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/platform.h"

// A complete copy in folder, the folder of dst, on the file system dev; size
// is its source's size, source the source's identity. The copy is either
// still unnamed and held open by fd (Linux, until its batch is flushed), or
// closed under its temporary name tmp (fd is then -1).
struct tempcopy {
  std::string tmp, dst, folder;
  int fd = -1;
  dev_t dev = 0;
  long long size = 0;
  fileid source;
};

// Copies the regular file src into a temporary file beside dst, with the
// data, permission bits and times of one version of src (a copy that met a
// writer is made again; when src changed during each of copyattempts
// copies, none is made), and describes it in *copy; with flush set, its
// data is on stable storage before it gets its name. With holdunnamed set,
// an unnamed file is left unnamed and open (copy->fd), for putinplace to
// link straight to its final name once its data is durable; else it is
// given a temporary name and closed. The temporary files that killed runs
// left in that folder are swept first (sweep.h). False, with the last error
// set in the codes the run tells apart, when no copy was made; then nothing
// is left behind.
bool copytotemp(const char* src, const char* dst, bool flush, bool holdunnamed, tempcopy* copy);

// Puts the complete copy c in place at c->dst. An unnamed copy is linked to
// that name; where a file is there already (the day's earlier snapshot), it
// is given a temporary name and renamed over it, so that the name never
// goes missing. A named copy is renamed. A copy that cannot be put in place
// is removed, with the last error saying why. c is closed either way.
bool putinplace(tempcopy* c);

// Removes a copy that is not to be put in place, and closes it.
void discardtemp(tempcopy* c);

// Closes the folders held for the copies, at the end of a run's copies.
void releasefolders();

// The descriptors that tempfile.cpp holds of the folders it copies into, at
// most, besides the copies themselves.
constexpr int heldfolders = 8;
