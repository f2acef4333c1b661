// POSIX times as FILETIMEs (time.cpp, which also holds the UTC clock).
#pragma once

#include <ctime>

#include "platform/posix/win32api.h"

// A POSIX time as a FILETIME. False when it lies outside what a FILETIME holds.
bool filetimefromtimespec(const struct timespec& ts, FILETIME* ft);

// The broken-down time tm (gmtime_r, localtime_r) as a SYSTEMTIME, with
// milliseconds, which tm has none of.
void systemtimefromtm(const struct tm& tm, WORD milliseconds, SYSTEMTIME* st);
