// The Win32 calls through which a snapshot is written, flushed and moved into
// place (snapshot.cpp), and the pause in which a source that a writer was
// seen at must hold still. They default to the system's own; the Windows
// tests put recorders in their place to see what a snapshot asks of the
// system, which no file on a disk that Wine emulates can show (a flush, a
// move written through), and to write to the source at set moments.
#pragma once

#include "platform/platform.h"

struct snapshotapi {
  BOOL(WINAPI* copyfile)(LPCSTR, LPCSTR, BOOL);
  HANDLE(WINAPI* createfile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* flushfilebuffers)(HANDLE);
  BOOL(WINAPI* movefileex)(LPCSTR, LPCSTR, DWORD);
  DWORD(WINAPI* getfileattributes)(LPCSTR);
  BOOL(WINAPI* setfileattributes)(LPCSTR, DWORD);
  VOID(WINAPI* sleep)(DWORD);
};

extern snapshotapi snapshotcalls;

// How many copies of a source that changed while it was copied are made, in
// all, before its snapshot is given up.
constexpr int copyattempts = 3;
