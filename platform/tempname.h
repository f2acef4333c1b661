// The temporary files that snapshots are written to before they are put in
// place: their names and the rule by which a later run removes one that a
// killed run left. Only generic code here, with no POSIX or Win32 call, so
// that both sides of the platform layer, and the tests, name and judge these
// files the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Every temporary file's name begins with this.
constexpr char tempfileprefix[] = ".kestrow-tmp-";

// Whether name is named like a temporary file of a run, of any version:
// it begins with tempfileprefix. No such entry is ever a match of a line.
bool istempfilename(const char* name);

// The name of the n-th temporary file of process pid:
// .kestrow-tmp-<pid>-<n>, both in decimal. Folders that earlier versions
// wrote to may hold such files, so the format never changes.
std::string tempfilename(uint32_t pid, uint32_t n);

// The length of the longest name tempfilename gives: the prefix, two
// numbers of up to 10 digits and the dash between them.
constexpr size_t tempfilenamemax = sizeof tempfileprefix - 1 + 10 + 1 + 10;

// The process id in a name that tempfilename gives, into *pid; false for any
// other name: anything more, less or else than the prefix, a process id
// above 0 and a counter, each in plain decimal digits that fit 32 bits.
bool tempfilepid(const char* name, uint32_t* pid);

// How long a temporary file named after a process id that is in use may
// stay: 24 hours, longer than any run takes. In FILETIME ticks (100 ns).
constexpr uint64_t tempfilemaxage = 24ull * 60 * 60 * 10000000;

// Whether a temporary file named after another process (not this one) is to
// be removed: always when no process runs under that id; when one does (the
// id may have been given to another program since), only once the file's
// own time, newest, lies more than tempfilemaxage before now. Each side
// takes as that time the latest one that a copy of its own sets, never the
// last-write time alone, which a copy takes from its source. Both are
// FILETIME ticks; a time after now keeps the file.
bool staletempfile(bool pidinuse, uint64_t newest, uint64_t now);
