// Helpers shared by the POSIX side of the platform layer, and exposed so that
// tests can check them directly.
#pragma once

#include <ctime>

#include "platform/posix/win32.h"

// Windows wildcard match of one name: "*" any run of characters (also none),
// "?" exactly one character, everything else literal and case-sensitive.
// "*.*" matches every name, as it does on Windows.
bool wildcardmatch(const char* pattern, const char* name);

// A POSIX time as a FILETIME. False when it lies outside what a FILETIME holds.
bool filetimefromtimespec(const struct timespec& ts, FILETIME* ft);
