// The sweep of the temporary files that killed runs left in a snapshot
// folder (sweep.cpp), by the rule of platform/tempname.h.
#pragma once

#include <string>

// Removes the temporary files in folder that no run can still need: those
// named after a process that no longer exists, and those named after a
// process id that is in use again (after a restart another program may have
// it) once their status last changed more than 24 hours ago. Files named
// after this process are left alone. Each folder is swept once per process,
// before its first copy into it.
void sweepfolder(const std::string& folder);
