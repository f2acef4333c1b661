#include "kestrow/snapshotpath.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "util/util.h"

void fullpath(const char* line, const char* name, std::string* path) {
  // assign and append keep the storage path already has.
  path->assign(line, dirpart(line));
  path->append(name);
}

std::string relativepart(const char* full) {
  // The drive is not mirrored: c:\work and d:\work share files\work, and
  // so do \\?\c:\work and \\.\c:\work, which name the same folder.
  const char* s = full + rootpart(full);
  // Components are resolved by name only, never by asking the file system,
  // so the result depends on the text alone.
  std::vector<std::string> parts;
  while (*s) {
    while (ispathsep(*s))
      ++s;
    const char* start = s;
    while (*s && !ispathsep(*s))
      ++s;
    std::string part(start, s);
    if (part.empty() || part == ".")
      continue;
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string rel;
  for (const std::string& part : parts) {
    if (!rel.empty())
      rel += PATH_SEP;
    rel += part;
  }
  return rel;
}

std::string snapshotpath(const char* full, const SYSTEMTIME& st) {
  std::string rel = relativepart(full);
  if (rel.empty())
    return rel;
  char date[16];
  snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(st.wYear) % 10000,
           static_cast<unsigned>(st.wMonth) % 100, static_cast<unsigned>(st.wDay) % 100);
  // The date goes before the last "." of the file's own name, never into a
  // folder's name; a name without a "." gets it at its end.
  size_t name = rel.find_last_of(PATH_SEP);
  name = name == std::string::npos ? 0 : name + 1;
  size_t dot = rel.find_last_of('.');
  std::string to = "files";
  to += PATH_SEP;
  if (dot == std::string::npos || dot < name) {
    to += rel + "." + date;
  } else {
    to += rel.substr(0, dot) + "." + date + rel.substr(dot);
  }
  return to;
}
