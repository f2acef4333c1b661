// Paths as the Windows file system tells them apart.
#include <string>

#include "platform/platform.h"

std::string pathkey(const std::string& path) {
  // Upper case as the file system compares names: through UTF-16, since the
  // process code page may be UTF-8, where a byte-wise upper case would miss
  // every letter outside ASCII.
  const int n =
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  if (n <= 0)
    return path;
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &w[0], n);
  CharUpperBuffW(&w[0], static_cast<DWORD>(n));
  for (wchar_t& c : w) {
    if (c == L'/')
      c = L'\\';
  }
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}
