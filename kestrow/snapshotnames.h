// The snapshot paths that a run has written, each with the file it was
// copied from. Two matches can lead to one snapshot path: the same file
// reached again (by another line, or by a path and a pattern), which is
// copied once, and two files whose paths the snapshot tree mirrors to the
// same place (a ".." behind a symbolic link, a relative line beside an
// absolute one, names that differ only in case in a folder that tells them
// apart), where the first snapshot that the run wrote stays and the second
// file is not written.
//
// Paths are compared as the file system compares them (pathkey: without
// regard to case on Windows). Each is kept as two independent 64-bit
// hashes, not as text, so that a run of a million snapshots holds a few tens
// of MiB at most: two paths are taken for one only when both hashes agree,
// which for any two different paths happens with odds of about one in 2^128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct snapshotnames {
  struct slot {
    uint64_t h1 = 0, h2 = 0;  // both 0: an empty slot
    fileid source{};
  };
  std::vector<slot> slots;  // open addressing, a power of two in size
  size_t used = 0;
};

// The file whose snapshot the run wrote under the path to, or null when it
// wrote none there.
const fileid* snapshotsource(const snapshotnames& names, const std::string& to);

// Records that the run wrote the snapshot to from the file source.
void recordsnapshot(snapshotnames* names, const std::string& to, const fileid& source);
