// The bounds of a batch of snapshots (snapshot.cpp), exposed so that tests
// can build runs that cross them.
#pragma once

// A batch is put in place once it holds this many copies or this many bytes
// (by the sources' sizes), whichever comes first. It bounds the memory, the
// temporary space in use at once and the work a power cut can undo, and the
// flushes per run stay about one per batch.
constexpr unsigned batchfiles = 1000;
constexpr long long batchbytes = 256ll << 20;
