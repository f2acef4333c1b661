#include "kestrow/snapshotnames.h"

namespace {

// The two hashes of a path: FNV-1a, and a multiplicative hash with another
// multiplier, each finished by a 64-bit mix so that paths that differ in a
// few bytes spread over the whole table.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

void hashes(const std::string& s, uint64_t* h1, uint64_t* h2) {
  uint64_t a = 0xcbf29ce484222325ull, b = s.size();
  for (unsigned char c : s) {
    a = (a ^ c) * 0x100000001b3ull;
    b = (b + c) * 0x9e3779b97f4a7c15ull;
  }
  *h1 = mix(a);
  *h2 = mix(b ^ 0x2545f4914f6cdd1dull);
  // 0 and 0 marks an empty slot.
  if (*h1 == 0 && *h2 == 0)
    *h2 = 1;
}

// The slot that holds the path with these hashes, or the empty one where it
// would go.
size_t find(const std::vector<snapshotnames::slot>& slots, uint64_t h1, uint64_t h2) {
  const size_t mask = slots.size() - 1;
  size_t i = static_cast<size_t>(h1) & mask;
  while ((slots[i].h1 != 0 || slots[i].h2 != 0) && (slots[i].h1 != h1 || slots[i].h2 != h2))
    i = (i + 1) & mask;
  return i;
}

}  // namespace

const fileid* snapshotsource(const snapshotnames& names, const std::string& to) {
  if (names.slots.empty())
    return nullptr;
  uint64_t h1, h2;
  hashes(pathkey(to), &h1, &h2);
  const snapshotnames::slot& s = names.slots[find(names.slots, h1, h2)];
  return s.h1 == h1 && s.h2 == h2 ? &s.source : nullptr;
}

void recordsnapshot(snapshotnames* names, const std::string& to, const fileid& source) {
  // Kept at most four fifths full, where linear probing still finds a path
  // in a few steps.
  if ((names->used + 1) * 5 > names->slots.size() * 4) {
    std::vector<snapshotnames::slot> bigger(names->slots.empty() ? 1024 : names->slots.size() * 2);
    for (const snapshotnames::slot& s : names->slots) {
      if (s.h1 != 0 || s.h2 != 0)
        bigger[find(bigger, s.h1, s.h2)] = s;
    }
    names->slots.swap(bigger);
  }
  uint64_t h1, h2;
  hashes(pathkey(to), &h1, &h2);
  snapshotnames::slot& s = names->slots[find(names->slots, h1, h2)];
  if (s.h1 == 0 && s.h2 == 0)
    ++names->used;
  s.h1 = h1;
  s.h2 = h2;
  s.source = source;
}
