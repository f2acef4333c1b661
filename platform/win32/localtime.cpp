// Local time, by the system's time zone and its daylight saving rules at
// that moment (not the bias in force now, which FileTimeToLocalFileTime
// would apply).
#include "platform/platform.h"

bool localtimeof(FILETIME utc, SYSTEMTIME* local) {
  SYSTEMTIME st;
  return FileTimeToSystemTime(&utc, &st) && SystemTimeToTzSpecificLocalTime(nullptr, &st, local);
}
