// A file's identity on Windows (fileid.cpp), read through a handle that
// asks for the file's attributes alone.
#pragma once

#include "platform/platform.h"

// Opens name for reading its attributes and nothing else. Such a handle is
// granted whatever share modes others hold the file with, and it keeps no
// one else from reading, writing or deleting it. INVALID_HANDLE_VALUE, with
// the last error set, when it cannot be opened.
HANDLE openattributes(const char* name);

// The identity of the file open as h.
bool handleidentity(HANDLE h, fileid* id);
