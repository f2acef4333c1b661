// The bounds of a batch of snapshots (snapshot.cpp), exposed so that tests
// can build runs that cross them.
#pragma once

// A batch is put in place once it holds this many copies or this many bytes
// (by the sources' sizes), whichever comes first. It bounds the memory, the
// temporary space in use at once and the work a power cut can undo, and the
// flushes per run stay about one per batch. On Linux a batch's copies wait
// unnamed and open, a descriptor each, so a batch is also bounded by the
// descriptors the run has (snapshot.cpp). 10,000 small files in one batch
// cost about 15 us a file less than in ten batches of 1,000: a syncfs costs
// some 20 ms whatever it writes.
constexpr unsigned batchfiles = 10000;
constexpr long long batchbytes = 256ll << 20;

// On Linux the descriptors a run keeps for itself, besides the copies that
// a batch holds open: its list, the lock, the folders of a search and of
// the copies, a source, the flushes. A soft open-files limit of this many
// more than a batch's count holds a whole batch open.
constexpr long reserveddescriptors = 64;

// On Linux a run with no more snapshots than this, all held open in its one
// batch, flushes each copy (fdatasync) and each changed folder (fsync) on
// its own instead of the whole file system (syncfs): measured with
// bench/flushstudy.cpp, see README, "Performance".
constexpr unsigned smallrunfiles = 4;
