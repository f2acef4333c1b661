/*
 * Maps a path to its snapshot folder, reads that folder relative to the current one, and appends
 * the files whose names yield a date; home only builds the reported paths, so it must name the
 * current folder.
 */
#include "versions/findversions.h"

#include <algorithm>

#include "kestrow/snapshotpath.h"
#include "util/util.h"

versionsfound findversions(const char* path, const std::string& home,
                           std::vector<version>* versions, std::string* reason) {
  snapshotparts parts;
  // A path with nothing left to mirror ("/", "..") has no snapshot path.
  if (!splitsnapshotpath(path, &parts))
    return versionsfound::none;
  // The look stops at the last separator, so without the one added here the innermost folder
  // itself would go unchecked.
  if (!treefoldersplain((parts.folder + PATH_SEP).c_str()))
    return versionsfound::none;
  std::vector<regularfile> files;
  switch (regularfiles(parts.folder.c_str(), &files, reason)) {
    case folderread::read:
      break;
    case folderread::missing:
      return versionsfound::none;
    case folderread::failed:
      *reason = "cannot read " + parts.folder + ": " + *reason;
      return versionsfound::failed;
  }
  // A root home such as "/" already ends in a separator and gets no second.
  std::string folder = home;
  if (folder.empty() || !ispathsep(folder.back()))
    folder += PATH_SEP;
  folder += parts.folder;
  folder += PATH_SEP;
  // Entries the caller already had stay in front, neither sorted nor counted.
  const size_t first = versions->size();
  for (regularfile& f : files) {
    std::string date;
    if (!snapshotdate(f.name, parts, &date))
      continue;
    version v;
    v.date = date;
    v.size = f.size;
    v.lastwrite = f.lastwrite;
    v.path = folder + f.name;
    versions->push_back(std::move(v));
  }
  // Newest first; two names of one day (differing in case, where the file
  // system tells them apart) by name.
  std::sort(versions->begin() + static_cast<std::ptrdiff_t>(first), versions->end(),
            [](const version& a, const version& b) {
              // YYYYMMDD text sorts as dates do: "20240301" comes before "20240229".
              return a.date != b.date ? a.date > b.date : a.path < b.path;
            });
  return versions->size() > first ? versionsfound::some : versionsfound::none;
}
