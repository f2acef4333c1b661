// File helpers for the Windows tests, on the Win32 API itself, so that what a
// test prepares and inspects is what kestrow.exe sees. Paths are UTF-8
// strings with backslashes, handed to the wide (W) calls, so that a test
// makes and sees every name exactly as it is stored, whatever code page the
// test program itself runs in.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/win32/win32.h"

namespace scratch {

// UTF-8 to UTF-16 and back, by the UTF-8 rules alone (not the process code
// page).
inline std::wstring wide(const std::string& utf8) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

inline std::string utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr,
                        nullptr);
  return s;
}

inline DWORD attributes(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str());
}

inline bool exists(const std::string& path) {
  return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

inline bool isdir(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool isreadonly(const std::string& path) {
  const DWORD a = attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY);
}

inline void setreadonly(const std::string& path, bool on) {
  SetFileAttributesW(wide(path).c_str(), on ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
}

// Creates path and every missing folder above it.
inline void makedirs(const std::string& path) {
  for (size_t i = 3; i < path.size(); ++i) {
    if (path[i] == '\\')
      CreateDirectoryW(wide(path.substr(0, i)).c_str(), nullptr);
  }
  CreateDirectoryW(wide(path).c_str(), nullptr);
}

// Calls visit with each entry of the folder dir ("." and ".." left out), as
// FindFirstFileW reports it.
template <typename F>
void foreachentry(const std::string& dir, F visit) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wide(dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE)
    return;
  do {
    const std::string name = utf8(fd.cFileName);
    if (name != "." && name != "..")
      visit(name, fd.dwFileAttributes);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

inline void removetree(const std::string& path);

// Removes everything inside dir, and keeps dir.
inline void cleardir(const std::string& dir) {
  foreachentry(dir, [&](const std::string& name, DWORD) { removetree(dir + "\\" + name); });
}

// Removes path and everything under it, read-only files included.
inline void removetree(const std::string& path) {
  const DWORD a = attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES)
    return;
  const std::wstring w = wide(path);
  SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (a & FILE_ATTRIBUTE_DIRECTORY) {
    cleardir(path);
    RemoveDirectoryW(w.c_str());
  } else {
    DeleteFileW(w.c_str());
  }
}

// A fresh, empty folder of the temporary directory, named for tag and this
// process.
inline std::string tempfolder(const std::string& tag) {
  wchar_t tmp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
  std::string dir = n > 0 && n <= MAX_PATH ? utf8(std::wstring(tmp, n)) : std::string("c:\\");
  if (dir.back() != '\\')
    dir += '\\';
  dir += "kestrow-" + tag + "-" + std::to_string(GetCurrentProcessId());
  removetree(dir);
  makedirs(dir);
  return dir;
}

inline bool writefile(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == bytes.size();
}

// The bytes of a file, or a marker that no file holds when it cannot be read.
inline std::string readfile(const std::string& path) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return "<cannot read " + path + ">";
  std::string bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0)
    bytes.append(buf, got);
  CloseHandle(h);
  return bytes;
}

inline bool copyfile(const std::string& from, const std::string& to) {
  return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) != 0;
}

inline uint64_t ticks(FILETIME t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The last-write time of a file in ticks, or 0 when it cannot be read.
inline uint64_t lastwrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &d))
    return 0;
  return ticks(d.ftLastWriteTime);
}

// Sets the last-write time, and the creation time unless created is null,
// each to now minus so many seconds (negative: in the future).
inline bool settimes(const std::string& path, double age, const double* created) {
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto ago = [&](double seconds) {
    const uint64_t t = ticks(now) - static_cast<int64_t>(seconds * 1e7);
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  };
  const FILETIME written = ago(age), made = ago(created ? *created : 0);
  const BOOL ok = SetFileTime(h, created ? &made : nullptr, nullptr, &written);
  CloseHandle(h);
  return ok != 0;
}

// Sets the last-write time to now minus age seconds (negative: in the future).
inline bool setage(const std::string& path, double age) {
  return settimes(path, age, nullptr);
}

// Every file and folder under dir, relative to it, as stored on disk; folders
// end in a backslash.
inline void listtree(const std::string& dir, const std::string& prefix,
                     std::set<std::string>* names) {
  foreachentry(dir, [&](const std::string& name, DWORD attrs) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      names->insert(prefix + name + "\\");
      listtree(dir + "\\" + name, prefix + name + "\\", names);
    } else {
      names->insert(prefix + name);
    }
  });
}

inline std::set<std::string> tree(const std::string& dir) {
  std::set<std::string> names;
  listtree(dir, "", &names);
  return names;
}

// The path without its drive: "c:\a\b" gives "\a\b".
inline std::string withoutdrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

}  // namespace scratch
