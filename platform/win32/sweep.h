// The sweep of temporary files that killed runs left in snapshot folders on
// Windows, with its rule and the names it knows exposed for the tests.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Removes, before the run's first copy into the folder of dst, the temporary
// files (.kestrow-tmp-<pid>-<n>) that other runs left there and that no run
// can still need. Each folder is swept once per run. The last error is kept.
void sweepfolderof(const char* dst);

// The process id in a name that a run gives its temporary files,
// .kestrow-tmp-<pid>-<n> in decimal; false for any other name.
bool tempfilepid(const char* name, DWORD* pid);

// Whether a temporary file named after another process (not this one) is to
// be removed: always when no process runs under that id; when one does (the
// id may have been given to another program since), only once the file was
// made and last written more than 24 hours before now. Times are FILETIME
// ticks (100 ns).
bool staletempfile(bool pidinuse, uint64_t newest, uint64_t now);
