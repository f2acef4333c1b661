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

bool splitsnapshotpath(const char* full, snapshotparts* parts) {
  const std::string rel = relativepart(full);
  if (rel.empty())
    return false;
  // The date goes before the last "." of the file's own name, never into a
  // folder's name; a name without a "." gets it at its end.
  const size_t sep = rel.find_last_of(PATH_SEP);
  const size_t name = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = rel.find_last_of('.');
  if (dot == std::string::npos || dot < name)
    dot = rel.size();
  parts->folder = "files";
  if (name > 0) {
    parts->folder += PATH_SEP;
    parts->folder.append(rel, 0, name - 1);
  }
  parts->stem.assign(rel, name, dot - name);
  parts->extension.assign(rel, dot, std::string::npos);
  return true;
}

bool snapshotdate(const std::string& name, const snapshotparts& parts, std::string* date) {
  const std::string& stem = parts.stem;
  const std::string& extension = parts.extension;
  const size_t digits = 8;
  if (name.size() != stem.size() + 1 + digits + extension.size())
    return false;
  if (name[stem.size()] != '.')
    return false;
  const size_t from = stem.size() + 1;
  for (size_t i = from; i < from + digits; ++i) {
    if (name[i] < '0' || name[i] > '9')
      return false;
  }
  // The stem and the extension as the file system compares names: a
  // snapshot takes its file's name as it is on disk, which on Windows may
  // differ in case from the path asked for.
  if (pathkey(name.substr(0, stem.size())) != pathkey(stem) ||
      pathkey(name.substr(from + digits)) != pathkey(extension))
    return false;
  date->assign(name, from, digits);
  return true;
}

std::string snapshotpath(const char* full, const SYSTEMTIME& st) {
  snapshotparts parts;
  if (!splitsnapshotpath(full, &parts))
    return std::string();
  char date[16];
  snprintf(date, sizeof date, "%04u%02u%02u", static_cast<unsigned>(st.wYear) % 10000,
           static_cast<unsigned>(st.wMonth) % 100, static_cast<unsigned>(st.wDay) % 100);
  std::string to = std::move(parts.folder);
  to += PATH_SEP;
  to += parts.stem;
  to += '.';
  to += date;
  to += parts.extension;
  return to;
}
