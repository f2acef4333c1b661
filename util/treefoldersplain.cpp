// No snapshot is written through a link below files/: a link to a folder
// planted there would lead the copy to a folder anywhere on the system. (A
// link at the snapshot's own name is replaced by the move that puts the
// snapshot in place, never written through.)
//
// Each folder of the snapshot path below files/ is looked at by itself
// (folderkindof), from the top down; the first that cannot be looked at ends
// the look: the folders below a missing one are missing too, and the run
// makes them itself as plain folders, and the copy through one that cannot
// be looked at meets what made the look fail. A folder seen to be a plain
// folder is remembered for the rest of the run, so each is looked at once,
// however many snapshots go into it.
//
// What this guarantees: no snapshot goes into a folder that was a link when
// the run first looked at it. What it does not: a folder that is replaced by
// a link after that look (by someone who may write into the snapshot tree,
// at the very moment of the run), or a link planted in the place of a folder
// that was missing at the look and that the run then makes itself, is not
// seen. The tree is the user's own, and the look is there against links
// left or planted in it between runs.
#include <set>
#include <string>
#include <string_view>

#include "util/util.h"

bool treefoldersplain(const char* path) {
  // Looked up by view, so that a snapshot into a folder seen before costs
  // no allocation.
  static std::set<std::string, std::less<>> plain;
  const std::string_view p(path);
  const size_t last = p.rfind(PATH_SEP);
  if (last == std::string_view::npos || plain.count(p.substr(0, last)))
    return true;
  // files/ itself may be a link, made on purpose to keep the snapshots on
  // another disk; only the folders below it are the run's own.
  size_t at = p.find(PATH_SEP);
  while ((at = p.find(PATH_SEP, at + 1)) != std::string_view::npos) {
    const std::string_view folder = p.substr(0, at);
    if (plain.count(folder))
      continue;
    const std::string f(folder);
    const folderkind kind = folderkindof(f.c_str());
    if (kind == folderkind::unseen)
      break;
    if (kind == folderkind::link)
      return false;
    plain.insert(f);
  }
  return true;
}
