// The lock by which the runs that share a snapshot tree know of each other
// (runlock.cpp). A process id tells nothing across pid namespaces (a
// container that shares the program folder) or across machines (a program
// folder on a network share): there a run that is still going looks like a
// dead one to the sweep (sweep.cpp). So every run holds a shared lock on one
// file at the top of the tree from before its first temporary file to its
// end, and a sweep removes a temporary file that the process-id rule alone
// would take for a dead run's only while it holds that lock alone.
#pragma once

#include <string>

// The lock file's name, at the top of the tree (files/). It begins with
// tempfileprefix, so that no line ever matches it, but it is no temporary
// file's name (tempfilepid takes none): no sweep removes it. It stays.
constexpr char runlockname[] = ".kestrow-tmp-lock";

// How long a run waits, at most, for a sweep of another run to hand the lock
// back: a sweep holds it alone for one folder's sweep only. In milliseconds.
constexpr int runlockwait = 30000;

enum class runlock {
  held,     // this process holds the tree's lock, shared
  none,     // no lock to be had: the lock file cannot be made or opened (a
            // read-only tree, no inode left, the tree not made yet), or the
            // file system takes no locks; the run goes on without it
  refused,  // another run held it alone for longer than the wait
};

// Takes the shared lock of the tree whose top folder is tree, unless this
// process holds it already; made or opened at the first call that finds
// the tree. While another run sweeps (it holds the lock alone) the call
// waits, up to waitms. After one wait in vain, later calls only try. A
// process holds the lock until it ends.
runlock holdrunlock(const std::string& tree, int waitms = runlockwait);

// Turns the shared lock that this process holds on tree into an exclusive
// one, without waiting: true when no other process holds it, that is, no
// other run that shares the tree is going. Runs that start meanwhile wait
// (holdrunlock) until sharerunlock.
bool takerunlockalone(const std::string& tree);

// Turns the exclusive lock of takerunlockalone back into a shared one.
void sharerunlock(const std::string& tree);
