// The sweep of the temporary files that killed runs left in a snapshot
// folder on Windows (sweep.cpp), by the rule of platform/tempname.h.
#pragma once

// Removes, before the run's first copy into the folder of dst, the temporary
// files that other runs left there and that no run can still need, by the
// process ids of this machine (runs on other machines that share the folder
// are not seen). Each folder is swept once per run. The last error is kept.
void sweepfolderof(const char* dst);
