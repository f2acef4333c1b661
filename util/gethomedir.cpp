#include <cstdlib>
#include <cstring>

#include "util/util.h"

char* gethomedir(const char* cmdline) {
  // The first token ends at a space outside double quotes; every quote on the
  // way flips the quoting, and a tab does not end the token.
  size_t l = 0;
  bool inquotes = false;
  for (; cmdline[l] != '\0' && (inquotes || cmdline[l] != ' '); ++l) {
    if (cmdline[l] == '"')
      inquotes = !inquotes;
  }
  char* first = static_cast<char*>(malloc(l + 1));
  if (!first)
    return static_cast<char*>(calloc(1, 1));
  memcpy(first, cmdline, l);
  first[l] = '\0';

  // Quotes around the whole token are dropped; any other quote stays.
  char* kept = first;
  // A lone quote is both first and last: nothing is kept.
  if (l >= 1 && first[0] == '"' && first[l - 1] == '"') {
    first[l - 1] = '\0';
    kept = first + 1;
  }

  // Cut at the last separator of either kind; the first character is never
  // taken as one, and without a separator nothing is left.
  size_t n = strlen(kept);
  size_t cut = 0;
  for (size_t i = n; i-- > 1;) {
    if (kept[i] == '\\' || kept[i] == '/') {
      cut = i;
      break;
    }
  }
  kept[cut] = '\0';

  char* ret = nullptr;
  streqi(&ret, kept);
  free(first);
  return ret ? ret : static_cast<char*>(calloc(1, 1));
}
