// The snapshot path of arbitrary paths on arbitrary dates. Input: year,
// month and day as three little-endian 16-bit numbers, then a path; when the
// path holds a NUL, what comes before it is a list line and what comes after
// it an entry name that a search of that line returned.
//
// Checked: the path never leaves the snapshot tree (it is "files/" and then
// components none of which is empty, "." or ".."); it mirrors the path's own
// components as resolved by name; the date, as eight digits, goes before the
// last dot of the file's name and nowhere else; the snapshot lies in the
// folder of the path's parts (splitsnapshotpath), and its name is the one
// name of that day that snapshotdate takes for the file's; and a found
// entry's snapshot ends in that entry's name.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "kestrow/snapshotpath.h"

namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find(PATH_SEP, i);
    if (j == std::string::npos)
      j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// The components of a path resolved by name: empty ones and "." dropped, a
// ".." taking back the one before it, if any.
std::vector<std::string> resolved(const std::string& path) {
  std::vector<std::string> parts;
  for (const std::string& c : components(path)) {
    if (c.empty() || c == ".")
      continue;
    if (c == "..") {
      if (!parts.empty())
        parts.pop_back();
      continue;
    }
    parts.push_back(c);
  }
  return parts;
}

void checksnapshot(const std::string& full, const SYSTEMTIME& st) {
  const std::vector<std::string> want = resolved(full);
  const std::string rel = relativepart(full.c_str());
  const std::string to = snapshotpath(full.c_str(), st);
  FUZZ_REQUIRE(want.empty() ? rel.empty() : components(rel) == want,
               "the relative part is not the path resolved by name");
  if (want.empty()) {
    FUZZ_REQUIRE(to.empty(), "a path with nothing left has a snapshot");
    return;
  }
  const std::vector<std::string> parts = components(to);
  FUZZ_REQUIRE(parts.size() == want.size() + 1 && parts[0] == "files",
               "the snapshot is not in files/ at the path's depth");
  for (size_t i = 1; i < parts.size(); ++i) {
    FUZZ_REQUIRE(!parts[i].empty() && parts[i] != "." && parts[i] != "..",
                 "a component of the snapshot path climbs or is empty");
    if (i + 1 < parts.size())
      FUZZ_REQUIRE(parts[i] == want[i - 1], "a folder of the snapshot path differs");
  }
  char date[16];
  snprintf(date, sizeof date, "%04u%02u%02u", st.wYear % 10000u, st.wMonth % 100u, st.wDay % 100u);
  const std::string& name = want.back();
  const size_t dot = name.rfind('.');
  const std::string dated = dot == std::string::npos
                                ? name + "." + date
                                : name.substr(0, dot) + "." + date + name.substr(dot);
  FUZZ_REQUIRE(parts.back() == dated, "the date is not before the last dot of the name");
  snapshotparts split;
  FUZZ_REQUIRE(splitsnapshotpath(full.c_str(), &split), "a path with a snapshot has no parts");
  FUZZ_REQUIRE(split.folder == to.substr(0, to.size() - parts.back().size() - 1),
               "the parts' folder is not the snapshot's");
  std::string found;
  FUZZ_REQUIRE(snapshotdate(parts.back(), split, &found) && found == date,
               "the snapshot's name is not taken for a version of its day");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6)
    return 0;
  SYSTEMTIME st;
  memset(&st, 0, sizeof st);
  st.wYear = static_cast<WORD>(data[0] | data[1] << 8);
  st.wMonth = static_cast<WORD>(data[2] | data[3] << 8);
  st.wDay = static_cast<WORD>(data[4] | data[5] << 8);
  const std::string rest(reinterpret_cast<const char*>(data) + 6, size - 6);
  const size_t nul = rest.find('\0');
  if (nul == std::string::npos) {
    checksnapshot(rest, st);
    return 0;
  }
  // A search returns names without a separator, never "." or "..".
  const std::string line = rest.substr(0, nul);
  const std::string name = rest.substr(nul + 1, rest.find('\0', nul + 1) - nul - 1);
  if (name.empty() || name == "." || name == ".." || name.find(PATH_SEP) != std::string::npos)
    return 0;
  // One string for every input, as a run builds every path in one.
  static std::string full;
  fullpath(line.c_str(), name.c_str(), &full);
  const size_t cut = line.rfind(PATH_SEP);
  FUZZ_REQUIRE(full == (cut == std::string::npos ? "" : line.substr(0, cut + 1)) + name,
               "the full path is not the line's folder and the name");
  checksnapshot(full, st);
  FUZZ_REQUIRE(resolved(full).back() == name, "the snapshot is not named after the entry");
  return 0;
}
