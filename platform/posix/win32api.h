// Declarations of the Win32 records and operations that kestrow uses, for
// POSIX systems, where our own layer (the sources beside this header)
// provides them. Written from what the program relies on of each call; the
// values of the constants are those the Win32 API defines, so code and tests
// read the same on both platforms. On Windows <windows.h> declares them
// instead (platform/win32/win32.h).
#pragma once

#include <cstdint>

typedef int BOOL;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef void* HANDLE;
typedef void* HMODULE;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

#define FILE_ATTRIBUTE_DIRECTORY 0x10u
#define FILE_ATTRIBUTE_DEVICE 0x40u
#define FILE_ATTRIBUTE_NORMAL 0x80u

// The last-error codes that the run tells apart, with their Win32 values.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_DISK_FULL 112u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_DIRECTORY 267u
// Every other failure. Win32 leaves bit 29 to applications: no system error
// code has it set, so this one cannot be mistaken for any of those.
#define ERROR_POSIX_FAILED 0x20000000u

// 100-nanosecond ticks since 1601-01-01 00:00 UTC, in two unsigned halves.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Broken-down UTC time, as the Win32 clock delivers it.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// One entry found by a directory search. cFileName holds the entry's name
// without its directory; POSIX names are at most 255 bytes.
struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[256];
};

// Why the latest call of this layer that failed did so; calls that succeed
// may leave it as it was.
DWORD GetLastError();
void SetLastError(DWORD err);

// Directory search with Windows wildcard rules ("*", "?") in the last
// component only. Entries that are neither regular files nor directories
// (FIFOs, sockets, devices, dangling links) carry FILE_ATTRIBUTE_DEVICE.
HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* fd);
// A search that finds nothing fails with ERROR_FILE_NOT_FOUND (the folder
// exists) or ERROR_PATH_NOT_FOUND (it does not), and FindNextFileA fails with
// ERROR_NO_MORE_FILES at the end; any other code means the folder could not
// be read.
BOOL FindNextFileA(HANDLE search, WIN32_FIND_DATAA* fd);
BOOL FindClose(HANDLE search);

BOOL CreateDirectoryA(const char* path, LPSECURITY_ATTRIBUTES sa);
BOOL SetCurrentDirectoryA(const char* path);
// The current folder's absolute path into buf: its length when it fits
// (with its terminator), else the size it needs, terminator included; 0
// when it cannot be told.
DWORD GetCurrentDirectoryA(DWORD size, char* buf);

// Full path of the running executable (module must be null). Returns its
// length, or size when it did not fit (the buffer then holds a truncated,
// terminated path), or 0 when the platform cannot tell.
DWORD GetModuleFileNameA(HMODULE module, char* buf, DWORD size);

// Current UTC time, whatever TZ says.
void GetSystemTime(SYSTEMTIME* st);
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
