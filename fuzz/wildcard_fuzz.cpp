// The folder search's name matcher against a plain table matcher written
// from the rules: "*" any run of characters (also none), "?" exactly one,
// everything else itself, and "*.*" every name. Input: a pattern, a NUL, and
// a name as a folder holds it (no separator, at most 255 bytes).
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/posix/wildcardmatch.h"

namespace {

bool tablematch(const std::string& p, const std::string& n) {
  if (p == "*.*")
    return true;
  // can[j]: the pattern so far matches the first j characters of the name.
  std::vector<char> can(n.size() + 1, 0), next(n.size() + 1, 0);
  can[0] = 1;
  for (char c : p) {
    if (c == '*') {
      next[0] = can[0];
      for (size_t j = 1; j <= n.size(); ++j)
        next[j] = can[j] || next[j - 1];
    } else {
      next[0] = 0;
      for (size_t j = 1; j <= n.size(); ++j)
        next[j] = can[j - 1] && (c == '?' || c == n[j - 1]);
    }
    can.swap(next);
  }
  return can[n.size()] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nul = in.find('\0');
  if (nul == std::string::npos)
    return 0;
  const std::string pattern = in.substr(0, nul);
  const std::string name = in.substr(nul + 1, in.find('\0', nul + 1) - nul - 1);
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos ||
      pattern.size() > 4096)
    return 0;
  FUZZ_REQUIRE(wildcardmatch(pattern.c_str(), name.c_str()) == tablematch(pattern, name),
               "the matcher and the table disagree");
  return 0;
}
