#include "platform/tempname.h"

#include <cstring>

namespace {

// Reads the decimal number at *s, up to stop, into *value; false when there
// is no digit, any other character, or more than 32 bits hold.
bool decimal(const char** s, char stop, uint32_t* value) {
  const char* p = *s;
  uint64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX)
      return false;
  }
  if (p == *s || *p != stop)
    return false;
  *s = p;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

std::string tempfilename(uint32_t pid, uint32_t n) {
  return tempfileprefix + std::to_string(pid) + "-" + std::to_string(n);
}

bool tempfilepid(const char* name, uint32_t* pid) {
  const size_t prefix = sizeof tempfileprefix - 1;
  if (strncmp(name, tempfileprefix, prefix) != 0)
    return false;
  const char* p = name + prefix;
  uint32_t id = 0, n = 0;
  // No run is process 0 (on Windows the system's idle process).
  if (!decimal(&p, '-', &id) || id == 0)
    return false;
  ++p;
  if (!decimal(&p, '\0', &n))
    return false;
  *pid = id;
  return true;
}

bool staletempfile(bool pidinuse, uint64_t newest, uint64_t now) {
  return !pidinuse || (now > newest && now - newest > tempfilemaxage);
}

bool istempfilename(const char* name) {
  return strncmp(name, tempfileprefix, sizeof tempfileprefix - 1) == 0;
}
