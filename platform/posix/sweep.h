// The sweep of the temporary files that killed runs left in a snapshot
// folder (sweep.cpp), by the rule of platform/tempname.h and the runs' lock
// of runlock.h.
#pragma once

#include <string>

// Removes the temporary files in folder that no run can still need, before
// this process's first copy into it; each folder is swept once per process.
// Files named after this process are left alone. A file named after a
// process id that is in use goes once its status last changed more than 24
// hours ago (after a restart another program may have that id). A file named
// after an id that no process here has goes when this process holds the
// runs' lock on the tree alone, so that no other run, in another pid
// namespace or on another machine, is going; when another run holds it too,
// or no lock is to be had, only by the same 24 hours.
//
// The lock is taken, shared, at every call until this process holds it, so
// that it is held before the process makes its first temporary file in the
// tree. False when another run kept it alone past the wait (runlock.h): then
// no temporary file is to be made now, since that run might take it for a
// dead run's.
//
// folder is relative to the program folder, as the run names its snapshots
// (files/...): its first component is the tree's top, which holds the lock
// file. A folder given by an absolute path (only the tests' copies name one)
// lies in no tree that runs share, and is swept by the process-id rule
// alone.
bool sweepfolder(const std::string& folder);

// The same for a folder of the tree whose top folder is tree; an empty tree
// is no tree.
bool sweepfolder(const std::string& tree, const std::string& folder);
