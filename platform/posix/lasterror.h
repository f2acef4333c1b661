// The Win32 last error on POSIX (lasterror.cpp): errno translated to the
// codes Windows uses, in this one place.
#pragma once

#include "platform/posix/win32api.h"

// The Win32 error code for an errno value.
DWORD win32errorof(int err);

// Records err as the last error of a call about path. A missing entry
// (ENOENT) whose folder is missing too is ERROR_PATH_NOT_FOUND, as on
// Windows; path may be null when that does not matter.
void setlasterrorfromerrno(int err, const char* path);
