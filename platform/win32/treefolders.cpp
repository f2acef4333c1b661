// No snapshot is written through a reparse point below files\: a folder
// symbolic link or a junction planted there would lead the copy to a folder
// anywhere on the system.
#include <set>
#include <string>

#include "platform/platform.h"

// Each folder of the snapshot path below files\ is looked at with
// GetFileAttributesA, which tells of the link itself rather than of where it
// leads, from the top down; the first missing folder ends the look, since the
// folders below it are missing too and the run makes them itself as plain
// folders. A folder seen to be a plain folder is remembered for the rest of
// the run, so each is looked at once, however many snapshots go into it.
//
// What this guarantees: no snapshot goes into a folder that was a reparse
// point when the run first looked at it. What it does not: a folder that is
// replaced by a link after that look (by someone who may write into the
// snapshot tree, at the very moment of the run), or a link planted in the
// place of a folder that was missing at the look and that the run then makes
// itself, is not seen. The tree is the user's own, and the look is there
// against links left or planted in it between runs.
bool treefoldersplain(const char* path) {
  static std::set<std::string> plain;
  const std::string p(path);
  const size_t last = p.rfind(PATH_SEP);
  if (last == std::string::npos || plain.count(p.substr(0, last)))
    return true;
  const DWORD err = GetLastError();
  // files\ itself may be a link, made on purpose to keep the snapshots on
  // another drive; only the folders below it are the run's own.
  size_t at = p.find(PATH_SEP);
  while ((at = p.find(PATH_SEP, at + 1)) != std::string::npos) {
    const std::string folder = p.substr(0, at);
    if (plain.count(folder))
      continue;
    const DWORD attrs = GetFileAttributesA(folder.c_str());
    // A folder that cannot be looked at (missing, or no right to) ends the
    // look, and is not remembered: the copy through it meets what made the
    // look fail, and the folders below a missing one are missing too.
    if (attrs == INVALID_FILE_ATTRIBUTES)
      break;
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT)
      return false;
    plain.insert(folder);
  }
  SetLastError(err);
  return true;
}
