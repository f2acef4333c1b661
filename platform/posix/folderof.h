// The folder that holds a path, by the text of the path alone.
#pragma once

#include <cstring>
#include <string>

// The folder that holds path: the part before its last "/", "/" for a name
// in the root, "." for a bare name.
inline std::string folderof(const char* path) {
  const char* slash = strrchr(path, '/');
  if (!slash)
    return ".";
  if (slash == path)
    return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}
