// Windows' matching of one name against a pattern (wildcardmatch.cpp), which
// the folder search uses.
#pragma once

// "*" any run of characters (also none), "?" exactly one character,
// everything else literal and case-sensitive. "*.*" matches every name, as
// it does on Windows.
bool wildcardmatch(const char* pattern, const char* name);
